// Just enough of a 64-bit ELF reader to check what a built module exports and carries.
#pragma once

#include <string>
#include <vector>

struct ElfFile {
  std::vector<unsigned char> bytes;
  std::string error;  // set when the file is not a readable 64-bit ELF file
};

ElfFile read_elf_file(const std::string& path);

// The bytes of the named section; false when there is none.
bool elf_section(const ElfFile& elf, const std::string& name, std::vector<unsigned char>& out);

// Names the dynamic symbol table defines with global or weak binding (what other modules can
// bind to), whatever their type.
std::vector<std::string> elf_defined_dynamic_symbols(const ElfFile& elf);
