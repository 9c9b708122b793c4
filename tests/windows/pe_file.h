// A small reader of 64-bit Windows PE files, enough to check a built module: its machine and
// characteristics, the names it exports, the DLLs it imports and its resources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeResource {
  std::string type;  // a named type as its name, a numbered one as "#<number>"
  std::string name;  // likewise
  std::uint16_t language = 0;
  std::vector<unsigned char> data;
};

struct PeFile {
  std::string error;  // empty when the file was read
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t optional_magic = 0;
  std::vector<std::string> exports;  // by name, in the table's order
  std::uint32_t unnamed_exports = 0;  // address table entries without a name
  std::vector<std::string> imports;  // DLL names
  std::vector<PeResource> resources;
};

PeFile read_pe_file(const std::string& path);

// The first resource of that type and name, or null.
const PeResource* pe_resource(const PeFile& pe, const std::string& type, const std::string& name);

// A version resource (VS_VERSIONINFO) taken apart.
struct PeVersionInfo {
  std::string error;
  std::uint32_t signature = 0;
  std::uint32_t file_version_ms = 0, file_version_ls = 0;
  std::uint32_t product_version_ms = 0, product_version_ls = 0;
  std::uint32_t file_os = 0, file_type = 0;
  std::string string_table_key;  // language and code page, "040904B0"
  std::vector<std::pair<std::string, std::string>> strings;
  std::vector<std::uint16_t> translation;
};

PeVersionInfo read_version_info(const std::vector<unsigned char>& data);
