// Ordering on the host's OpenCL queue, which may execute out of order.
#pragma once

#include "gpu_api.h"

// Whether the queue was created out of order (a failed query counts as in order).
inline bool queue_is_out_of_order(const OpenCLApi& cl, cl_command_queue queue) {
  cl_command_queue_properties properties = 0;
  cl.clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof properties, &properties, nullptr);
  return (properties & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) != 0;
}

// A barrier with whichever entry the runtime has; none when it has neither. Its result is not
// examined: the calls it orders report their own failures.
inline void enqueue_barrier(const OpenCLApi& cl, cl_command_queue queue) {
  if (cl.clEnqueueBarrierWithWaitList)
    cl.clEnqueueBarrierWithWaitList(queue, 0, nullptr, nullptr);
  else if (cl.clEnqueueBarrier)
    cl.clEnqueueBarrier(queue);
}
