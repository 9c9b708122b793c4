// The few operating-system calls the effect needs, one source file per system.
#pragma once

// Number of logical processors the system reports for this process (on Linux those it may run
// on); may be below 1 when it cannot tell.
int logical_processor_count();
