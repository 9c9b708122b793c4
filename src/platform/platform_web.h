// Handing a web address to the desktop, which opens it in the user's browser. One source file
// per system.
#pragma once

// Opens address (zero-terminated UTF-8, already checked by the caller to be an http or https
// address) with the system's handler. The address travels as data only: no shell or command
// line ever reads it. True when the system accepted it.
bool open_address_in_browser(const char* address);
