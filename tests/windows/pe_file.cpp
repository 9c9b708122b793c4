/*
 * Reads a 64-bit PE image straight from its bytes, without loading it, and unpacks a version
 * resource in a second, separate step. read_pe_file takes in the whole file, checks the headers in
 * turn and builds the section table before anything else, because the export, import and resource
 * tables hold addresses that offset_of must turn into file offsets. A header check that fails sets
 * the error text and ends the read early. A caller then finds a resource with pe_resource and
 * hands its bytes to read_version_info, which walks nested nodes, each held within its parent's
 * end.
 */
#include "pe_file.h"

#include <fstream>
#include <iterator>

namespace {

// Little-endian view that borrows the vector, so the vector must outlive it. A read that does not
// fit gives 0, which looks the same as a stored zero; call ok where the difference matters.
struct Bytes {
  const std::vector<unsigned char>& b;
  // Subtracting only once at <= size is known avoids wrap-around. With 10 bytes, at = 8 and n = 4
  // compares 4 with 2 and fails.
  bool ok(std::size_t at, std::size_t n) const { return at <= b.size() && n <= b.size() - at; }
  std::uint16_t u16(std::size_t at) const { return ok(at, 2) ? static_cast<std::uint16_t>(b[at] | b[at + 1] << 8) : 0; }
  std::uint32_t u32(std::size_t at) const {
    // All four bytes are checked together, so a value cut off by the end reads as 0, not as its
    // low half.
    return ok(at, 4) ? static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16 : 0;
  }
};

struct Section {
  std::uint32_t rva, virtual_size, raw_offset, raw_size;
};

// File offset of an address, or 0 when no section holds it.
std::size_t offset_of(const std::vector<Section>& sections, std::uint32_t rva) {
  for (const Section& s : sections) {
    const std::uint32_t size = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    // The first test keeps the unsigned subtraction from wrapping. A section at 0x1000 with raw
    // offset 0x400 maps 0x1010 to 0x410.
    if (rva >= s.rva && rva - s.rva < size) return s.raw_offset + (rva - s.rva);
  }
  return 0;
}

std::string c_string_at(const Bytes& f, std::size_t at) {
  std::string s;
  while (f.ok(at, 1) && f.b[at]) s += static_cast<char>(f.b[at++]);
  return s;
}

// A UTF-16 string of ASCII characters (anything else becomes '?').
std::string narrow(const Bytes& f, std::size_t at, std::size_t units) {
  std::string s;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t c = f.u16(at + 2 * i);
    s += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return s;
}

std::string entry_label(const Bytes& f, std::size_t resource_base, std::uint32_t name_field) {
  // The high bit marks a name: the other 31 bits are an offset from the resource base to a 16-bit
  // length and then that many UTF-16 units. Without it the field is the number itself, so 16
  // becomes "#16".
  if (name_field & 0x80000000u) {
    const std::size_t at = resource_base + (name_field & 0x7FFFFFFFu);
    return narrow(f, at + 2, f.u16(at));
  }
  return "#" + std::to_string(name_field);
}

}  // namespace

PeFile read_pe_file(const std::string& path) {
  PeFile pe;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    pe.error = "cannot open " + path;
    return pe;
  }
  // The extra parentheses around the first iterator keep this a variable; without them it would
  // declare a function.
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes f{data};
  if (f.u16(0) != 0x5A4D) {
    pe.error = "no MZ header";
    return pe;
  }
  const std::size_t nt = f.u32(0x3C);
  if (f.u32(nt) != 0x00004550) {
    pe.error = "no PE signature";
    return pe;
  }
  pe.machine = f.u16(nt + 4);
  const std::uint16_t section_count = f.u16(nt + 6);
  const std::uint16_t optional_size = f.u16(nt + 20);
  pe.characteristics = f.u16(nt + 22);
  const std::size_t opt = nt + 24;
  pe.optional_magic = f.u16(opt);
  if (pe.optional_magic != 0x20B) {
    pe.error = "not a PE32+ file";
    return pe;
  }
  const std::uint32_t directory_count = f.u32(opt + 108);
  auto directory = [&](std::uint32_t index) -> std::pair<std::uint32_t, std::uint32_t> {
    if (index >= directory_count) return {0, 0};
    return {f.u32(opt + 112 + 8 * index), f.u32(opt + 116 + 8 * index)};
  };
  std::vector<Section> sections;
  // The sections start after the optional header, whose size is read from the file header rather
  // than assumed.
  for (std::size_t i = 0, at = opt + optional_size; i < section_count; ++i, at += 40) {
    sections.push_back({f.u32(at + 12), f.u32(at + 8), f.u32(at + 20), f.u32(at + 16)});
  }

  if (const auto [rva, size] = directory(0); rva && size) {
    const std::size_t e = offset_of(sections, rva);
    const std::uint32_t functions = f.u32(e + 20);
    const std::uint32_t names = f.u32(e + 24);
    const std::size_t name_table = offset_of(sections, f.u32(e + 32));
    for (std::uint32_t i = 0; i < names; ++i) pe.exports.push_back(c_string_at(f, offset_of(sections, f.u32(name_table + 4 * i))));
    // Unsigned, so guarded: 5 functions and 3 names leave 2, and several names for one function
    // cannot wrap the result.
    pe.unnamed_exports = functions > names ? functions - names : 0;
  }
  if (const auto [rva, size] = directory(1); rva && size) {
    // A descriptor whose name address is zero ends the list, and so does the end of the data.
    for (std::size_t d = offset_of(sections, rva); f.ok(d, 20) && f.u32(d + 12); d += 20) {
      pe.imports.push_back(c_string_at(f, offset_of(sections, f.u32(d + 12))));
    }
  }
  if (const auto [rva, size] = directory(2); rva && size) {
    const std::size_t base = offset_of(sections, rva);
    // Three levels: type, name, language; each directory is 16 bytes and then its entries.
    auto entries = [&](std::size_t dir, auto&& each) {
      // Named and numbered entries have separate counts but lie in one run, so the sum covers
      // both.
      const std::size_t count = static_cast<std::size_t>(f.u16(dir + 12)) + f.u16(dir + 14);
      for (std::size_t i = 0; i < count; ++i) each(f.u32(dir + 16 + 8 * i), f.u32(dir + 20 + 8 * i));
    };
    entries(base, [&](std::uint32_t type_name, std::uint32_t type_to) {
      if (!(type_to & 0x80000000u)) return;
      entries(base + (type_to & 0x7FFFFFFFu), [&](std::uint32_t name, std::uint32_t name_to) {
        if (!(name_to & 0x80000000u)) return;
        entries(base + (name_to & 0x7FFFFFFFu), [&](std::uint32_t language, std::uint32_t leaf) {
          if (leaf & 0x80000000u) return;
          const std::size_t entry = base + leaf;
          // The leaf is an offset from the resource base, but the data entry it leads to holds an
          // address, which has to go through the sections.
          const std::size_t at = offset_of(sections, f.u32(entry));
          const std::uint32_t length = f.u32(entry + 4);
          PeResource r;
          r.type = entry_label(f, base, type_name);
          r.name = entry_label(f, base, name);
          r.language = static_cast<std::uint16_t>(language);
          // A resource whose bytes cannot be located or do not fit is still listed, with empty
          // data.
          if (at && f.ok(at, length)) r.data.assign(data.begin() + at, data.begin() + at + length);
          pe.resources.push_back(std::move(r));
        });
      });
    });
  }
  return pe;
}

// The result points into pe.resources, so it lasts only as long as pe and that list stay
// unchanged.
const PeResource* pe_resource(const PeFile& pe, const std::string& type, const std::string& name) {
  for (const PeResource& r : pe.resources) {
    if (r.type == type && r.name == name) return &r;
  }
  return nullptr;
}

namespace {

// One node of the version tree: length, value length, type, key, then the value and the
// children, each aligned to 4 bytes.
struct VersionNode {
  std::size_t at = 0, end = 0, value_at = 0, children_at = 0;
  std::uint16_t value_length = 0, type = 0;
  std::string key;
};

bool version_node(const Bytes& f, std::size_t at, std::size_t limit, VersionNode& n) {
  const std::uint16_t length = f.u16(at);
  // Six bytes hold the three header fields. The minimum also makes the sibling walks advance,
  // since a zero length would keep them on one node.
  if (length < 6 || at + length > limit) return false;
  n.at = at;
  n.end = at + length;
  n.value_length = f.u16(at + 2);
  n.type = f.u16(at + 4);
  std::size_t k = at + 6;
  n.key.clear();
  while (k + 1 < n.end && f.u16(k)) {
    n.key += static_cast<char>(f.u16(k));
    k += 2;
  }
  k += 2;
  // Offsets count from the start of the data. The key "Translation" in a node at 0 ends at 28, its
  // terminator at 30, and the value starts at 32.
  n.value_at = (k + 3) & ~std::size_t{3};
  // Text values give their length in UTF-16 units, others in bytes.
  const std::size_t value_bytes = n.type == 1 ? 2u * n.value_length : n.value_length;
  n.children_at = (n.value_at + value_bytes + 3) & ~std::size_t{3};
  return true;
}

}  // namespace

PeVersionInfo read_version_info(const std::vector<unsigned char>& data) {
  PeVersionInfo v;
  const Bytes f{data};
  VersionNode root;
  if (!version_node(f, 0, data.size(), root) || root.key != "VS_VERSION_INFO" || root.value_length < 52) {
    v.error = "no VS_VERSION_INFO";
    return v;
  }
  v.signature = f.u32(root.value_at);
  v.file_version_ms = f.u32(root.value_at + 8);
  v.file_version_ls = f.u32(root.value_at + 12);
  v.product_version_ms = f.u32(root.value_at + 16);
  v.product_version_ls = f.u32(root.value_at + 20);
  v.file_os = f.u32(root.value_at + 32);
  v.file_type = f.u32(root.value_at + 36);
  for (std::size_t at = root.children_at; at < root.end;) {
    VersionNode block;
    if (!version_node(f, at, root.end, block)) break;
    if (block.key == "StringFileInfo") {
      VersionNode table;
      if (version_node(f, block.children_at, block.end, table)) {
        v.string_table_key = table.key;
        for (std::size_t s = table.children_at; s < table.end;) {
          VersionNode str;
          if (!version_node(f, s, table.end, str)) break;
          std::string value = narrow(f, str.value_at, str.value_length);
          while (!value.empty() && value.back() == '\0') value.pop_back();
          v.strings.emplace_back(str.key, value);
          // A node's length leaves out the padding behind it, so an end of 46 puts the next
          // sibling at 48.
          s = (str.end + 3) & ~std::size_t{3};
        }
      }
    } else if (block.key == "VarFileInfo") {
      VersionNode var;
      if (version_node(f, block.children_at, block.end, var) && var.key == "Translation") {
        for (std::size_t i = 0; i + 1 < var.value_length; i += 2) v.translation.push_back(f.u16(var.value_at + i));
      }
    }
    at = (block.end + 3) & ~std::size_t{3};
  }
  return v;
}
