/*
 * Checks an address for null, scheme and length, in that order, before the platform layer opens
 * it.
 */
#include "web_address.h"

#include <cstring>

#include "platform_web.h"

namespace {

constexpr std::size_t kMaxAddressBytes = 2047;

bool begins_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

bool open_web_address(const char* address) {
  if (!address) return false;
  if (!begins_with(address, "https://") && !begins_with(address, "http://")) return false;
  // The count stops at 2048: 2047 bytes pass, 2048 do not.
  if (strnlen(address, kMaxAddressBytes + 1) > kMaxAddressBytes) return false;
  return open_address_in_browser(address);
}
