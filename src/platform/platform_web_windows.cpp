#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include "platform_web.h"

bool open_address_in_browser(const char* address) {
  if (!address) return false;
  // Callers pass at most 2047 bytes; each UTF-8 byte gives at most one UTF-16 unit.
  wchar_t wide[2048];
  const int length = MultiByteToWideChar(CP_UTF8, 0, address, -1, wide, 2048);
  if (length <= 0) return false;
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide, nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}
