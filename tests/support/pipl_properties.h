// The effect's PiPL as a host reads it out of the module (the ELF section ".pipl" or the
// Windows resource "PIPL"): the property list taken apart, and the list the effect must carry.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct PiplProperty {
  std::string vendor;  // four-character codes as text
  std::string key;
  std::uint32_t id = 0;
  std::vector<unsigned char> value;  // without the padding to four bytes
  bool operator==(const PiplProperty&) const = default;
};

// The properties of a list of version 1. `error` says what is malformed (another version, a
// property past the end, padding that is not zero, bytes after the last property); the
// properties read up to there are returned.
std::vector<PiplProperty> read_pipl(const std::vector<unsigned char>& bytes, std::string& error);

// The effect's thirteen properties in their order; `support_url` is the build's maker address.
std::vector<PiplProperty> expected_pipl(const std::string& support_url);

std::ostream& operator<<(std::ostream& out, const PiplProperty& p);
