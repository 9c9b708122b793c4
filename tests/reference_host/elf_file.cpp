/*
 * Reads a whole ELF file into memory and answers from those bytes: a section's contents by name,
 * or the sorted names of the dynamic symbols it defines. read_elf_file reports a bad file through
 * the error field; the lookups do not consult that field, so checking it is up to the caller. Each
 * lookup parses the section headers afresh.
 */
#include "elf_file.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

template <class T>
bool read_at(const ElfFile& elf, std::size_t offset, T& out) {
  // Subtracting after the offset check avoids a sum that could wrap: with 100 bytes, offset 60 and
  // a 64-byte header, 40 < 64 fails.
  if (offset > elf.bytes.size() || elf.bytes.size() - offset < sizeof(T)) return false;
  // Copied because the offset need not be aligned for T.
  std::memcpy(&out, elf.bytes.data() + offset, sizeof(T));
  return true;
}

std::vector<Elf64_Shdr> sections(const ElfFile& elf) {
  std::vector<Elf64_Shdr> out;
  Elf64_Ehdr eh;
  if (!read_at(elf, 0, eh)) return out;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    // One header out of range drops the whole table, so callers get e_shnum entries or none.
    if (!read_at(elf, eh.e_shoff + static_cast<std::size_t>(i) * eh.e_shentsize, sh)) return {};
    out.push_back(sh);
  }
  return out;
}

std::string string_at(const ElfFile& elf, const Elf64_Shdr& table, std::size_t index) {
  const std::size_t at = table.sh_offset + index;
  if (at >= elf.bytes.size()) return {};
  const char* s = reinterpret_cast<const char*>(elf.bytes.data() + at);
  // The length is capped at the end of the bytes, in case no terminator follows.
  return std::string(s, strnlen(s, elf.bytes.size() - at));
}

}  // namespace

ElfFile read_elf_file(const std::string& path) {
  ElfFile elf;
  std::ifstream in(path, std::ios::binary);
  elf.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  Elf64_Ehdr eh;
  // A file that cannot be opened leaves no bytes and ends here too.
  if (!read_at(elf, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
    elf.error = path + " is not a 64-bit ELF file";
  }
  return elf;
}

bool elf_section(const ElfFile& elf, const std::string& name, std::vector<unsigned char>& out) {
  Elf64_Ehdr eh;
  if (!read_at(elf, 0, eh)) return false;
  const std::vector<Elf64_Shdr> all = sections(elf);
  if (eh.e_shstrndx >= all.size()) return false;
  for (const Elf64_Shdr& sh : all) {
    if (string_at(elf, all[eh.e_shstrndx], sh.sh_name) != name) continue;
    // A SHT_NOBITS section has a size but no bytes in the file.
    if (sh.sh_type == SHT_NOBITS || sh.sh_offset + sh.sh_size > elf.bytes.size()) return false;
    out.assign(elf.bytes.begin() + sh.sh_offset, elf.bytes.begin() + sh.sh_offset + sh.sh_size);
    return true;
  }
  return false;
}

std::vector<std::string> elf_defined_dynamic_symbols(const ElfFile& elf) {
  std::vector<std::string> names;
  const std::vector<Elf64_Shdr> all = sections(elf);
  for (const Elf64_Shdr& sh : all) {
    if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= all.size() || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
    // Entry 0 is the reserved null symbol.
    for (std::size_t i = 1; i < sh.sh_size / sizeof(Elf64_Sym); ++i) {
      Elf64_Sym sym;
      if (!read_at(elf, sh.sh_offset + i * sizeof(Elf64_Sym), sym)) break;
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      const bool visible = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
      // SHN_UNDEF marks a symbol the file imports.
      if (visible && sym.st_shndx != SHN_UNDEF) names.push_back(string_at(elf, all[sh.sh_link], sym.st_name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}
