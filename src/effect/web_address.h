// Opening the maker's web address from the header control.
#pragma once

// Hands a zero-terminated UTF-8 address to the system's browser. Refuses (false, nothing
// started) a null address, one that does not begin with "https://" or "http://" exactly, and one
// longer than 2047 bytes. True when the system accepted the address.
bool open_web_address(const char* address);
