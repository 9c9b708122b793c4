// The effect's log: one time-stamped line per message in "Vireloom.log" in the user's temporary
// directory. The only place where the reasons of GPU trouble (which never reach the host as
// errors) can be read.
#pragma once

#if defined(__GNUC__)
#define VL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VL_PRINTF_FORMAT(fmt, args)
#endif

constexpr char kLogFileName[] = "Vireloom.log";
// A log longer than this is emptied before the next message is written.
constexpr long kLogSizeLimit = 1048576;
// The longest temporary directory path (separator included) the log accepts.
constexpr unsigned kLogMaxDirectoryLength = 992;

// Appends "[YYYY-MM-DD HH:MM:SS] " + the printf-formatted message + a line feed. Any thread may
// call it; messages never interleave. Never fails towards the caller: a message that cannot be
// written is dropped.
void log_message(const char* format, ...) noexcept VL_PRINTF_FORMAT(1, 2);
