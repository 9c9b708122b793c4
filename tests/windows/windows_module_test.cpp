// The Windows module Vireloom.aex as built by scripts/build-windows.sh: its file read here (PE
// export table, imports, the PiPL and version resources), and the module run under wine through
// the reference host, against the same session with the native module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "module_facts.h"
#include "pe_file.h"
#include "pipl.h"
#include "run_command.h"

namespace {

bool windows_build_required() {
  const char* v = std::getenv("VIRELOOM_REQUIRE_WINDOWS");
  return v && *v && std::string(v) != "0";
}

// The built file, or skips (fails when the Windows build is required).
#define REQUIRE_FILE(path)                                                                       \
  do {                                                                                           \
    if (!std::filesystem::exists(path)) {                                                        \
      if (windows_build_required()) FAIL() << path << " is missing";                            \
      GTEST_SKIP() << path << " is not built (scripts/build-windows.sh)";                        \
    }                                                                                            \
  } while (0)

std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// A four-character code as the Windows PiPL stores it: its 32-bit number, little-endian.
std::string code_at(const std::vector<unsigned char>& b, std::size_t at) {
  return {static_cast<char>(b[at + 3]), static_cast<char>(b[at + 2]), static_cast<char>(b[at + 1]),
          static_cast<char>(b[at])};
}
std::vector<unsigned char> u32_bytes(std::uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 24)};
}
std::vector<unsigned char> code_bytes(const char* c) {
  return u32_bytes(static_cast<std::uint32_t>(c[0]) << 24 | static_cast<std::uint32_t>(c[1]) << 16 |
                   static_cast<std::uint32_t>(c[2]) << 8 | static_cast<std::uint32_t>(c[3]));
}
std::vector<unsigned char> pascal_bytes(const std::string& s) {
  std::vector<unsigned char> v{static_cast<unsigned char>(s.size())};
  v.insert(v.end(), s.begin(), s.end());
  return v;
}
std::vector<unsigned char> c_string_bytes(const std::string& s) {
  std::vector<unsigned char> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}
std::vector<unsigned char> version_bytes(unsigned major, unsigned minor) {
  return {static_cast<unsigned char>(major), static_cast<unsigned char>(major >> 8), static_cast<unsigned char>(minor),
          static_cast<unsigned char>(minor >> 8)};
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::map<std::string, std::string> parse_lines(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(WindowsModuleFile, IsA64BitDllExportingExactlyTheTwoEntryPoints) {
  REQUIRE_FILE(VL_WINDOWS_MODULE);
  const PeFile pe = read_pe_file(VL_WINDOWS_MODULE);
  ASSERT_TRUE(pe.error.empty()) << pe.error;
  EXPECT_EQ(pe.machine, 0x8664) << "x86-64";
  EXPECT_TRUE(pe.characteristics & 0x2000) << "IMAGE_FILE_DLL";
  std::vector<std::string> names = pe.exports;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"EffectMain", "PluginDataEntryFunction2"}));
  EXPECT_EQ(pe.unnamed_exports, 0u);
}

TEST(WindowsModuleFile, NeedsNoDllBesideTheSystems) {
  REQUIRE_FILE(VL_WINDOWS_MODULE);
  const PeFile pe = read_pe_file(VL_WINDOWS_MODULE);
  ASSERT_TRUE(pe.error.empty()) << pe.error;
  const std::vector<std::string> system = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll",
                                           "advapi32.dll", "ntdll.dll"};
  ASSERT_FALSE(pe.imports.empty());
  for (const std::string& dll : pe.imports) {
    EXPECT_NE(std::find(system.begin(), system.end(), lower(dll)), system.end()) << dll << " is not a system DLL";
  }
}

TEST(WindowsModuleFile, CarriesThePiplResourcePropertyByProperty) {
  REQUIRE_FILE(VL_WINDOWS_MODULE);
  const PeFile pe = read_pe_file(VL_WINDOWS_MODULE);
  ASSERT_TRUE(pe.error.empty()) << pe.error;
  const PeResource* r = pe_resource(pe, "PIPL", "#16000");
  ASSERT_NE(r, nullptr) << "no resource of type PIPL with id 16000";
  const std::vector<unsigned char>& b = r->data;
  EXPECT_EQ(b, std::vector<unsigned char>(kPipl.begin(), kPipl.end())) << "not the bytes of the effect's PiPL data";

  ASSERT_GE(b.size(), 8u);
  EXPECT_EQ(le32(b, 0), 1u) << "list version";
  ASSERT_EQ(le32(b, 4), 13u);
  const struct {
    const char* key;
    std::vector<unsigned char> value;
  } expected[] = {
      {"kind", code_bytes("eFKT")},
      {"name", pascal_bytes("Vireloom")},
      {"catg", pascal_bytes("Generate")},
      {"8664", c_string_bytes("EffectMain")},
      {"ePVR", version_bytes(2, 0)},
      {"eSVR", version_bytes(13, 28)},
      {"eVER", u32_bytes(0x00080601)},
      {"eINF", {0, 0}},
      {"eGLO", u32_bytes(0x06088004)},
      {"eGL2", u32_bytes(0x0A00140A)},
      {"eMNA", pascal_bytes("VRLM Vireloom")},
      {"aeFL", u32_bytes(8)},
      {"eURL", pascal_bytes(VL_MAKER_URL)},
  };
  std::size_t at = 8;
  for (const auto& want : expected) {
    SCOPED_TRACE(want.key);
    ASSERT_LE(at + 16, b.size());
    EXPECT_EQ(code_at(b, at), "8BIM");
    EXPECT_EQ(code_at(b, at + 4), want.key);
    EXPECT_EQ(le32(b, at + 8), 0u) << "property id";
    const std::uint32_t length = le32(b, at + 12);
    at += 16;
    const std::size_t padded = (length + 3) / 4 * 4;
    ASSERT_LE(at + padded, b.size());
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + at, b.begin() + at + length), want.value);
    for (std::size_t k = at + length; k < at + padded; ++k) EXPECT_EQ(b[k], 0) << "padding";
    at += padded;
  }
  EXPECT_EQ(at, b.size()) << "bytes after the last property";
}

TEST(WindowsModuleFile, CarriesTheVersionBlock) {
  REQUIRE_FILE(VL_WINDOWS_MODULE);
  const PeFile pe = read_pe_file(VL_WINDOWS_MODULE);
  ASSERT_TRUE(pe.error.empty()) << pe.error;
  const PeResource* r = pe_resource(pe, "#16", "#1");
  ASSERT_NE(r, nullptr) << "no version resource";
  EXPECT_EQ(r->language, 0x0409);
  const PeVersionInfo v = read_version_info(r->data);
  ASSERT_TRUE(v.error.empty()) << v.error;
  EXPECT_EQ(v.signature, 0xFEEF04BDu);
  EXPECT_EQ(v.file_version_ms, 0x00010000u);
  EXPECT_EQ(v.file_version_ls, 0x00000001u);
  EXPECT_EQ(v.product_version_ms, 0x00010000u);
  EXPECT_EQ(v.product_version_ls, 0x00000001u);
  EXPECT_EQ(v.file_type, 2u) << "VFT_DLL";
  EXPECT_EQ(v.file_os, 0x00040004u) << "VOS_NT_WINDOWS32";
  EXPECT_EQ(v.string_table_key, "040904B0");
  EXPECT_EQ(v.translation, (std::vector<std::uint16_t>{0x0409, 0x04B0}));

  std::map<std::string, std::string> strings(v.strings.begin(), v.strings.end());
  const std::string legal = strings["LegalCopyright"];
  EXPECT_NE(legal.find("Oxtarn"), std::string::npos) << "legal notice: " << legal;
  strings.erase("LegalCopyright");
  EXPECT_EQ(strings, (std::map<std::string, std::string>{
                         {"CompanyName", "Oxtarn"},
                         {"FileDescription", "Vireloom - After Effects plug-in"},
                         {"FileVersion", "1.0.0"},
                         {"InternalName", "Vireloom"},
                         {"OriginalFilename", "Vireloom.aex"},
                         {"ProductName", "Vireloom"},
                         {"ProductVersion", "1.0.0"},
                     }));
}

// The Windows loader loads the module through the reference host under wine; every answer and
// the rendered frame must be the native module's.
TEST(WindowsModuleUnderWine, AnswersAndRendersLikeTheNativeModule) {
  REQUIRE_FILE(VL_WINDOWS_MODULE);
  REQUIRE_FILE(VL_WINE_CHECK);
  if (!std::filesystem::exists(VL_WINE64)) {
    if (windows_build_required()) FAIL() << "wine64 is not installed (Debian package wine64)";
    GTEST_SKIP() << "wine64 is not installed";
  }
  const std::filesystem::path dir = scratch_dir("wine");
  const std::filesystem::path frame_file = dir / "frame.raw";
  const CommandResult run =
      run_command("WINEPREFIX=" + quoted((dir / "prefix").string()) + " WINEDEBUG=-all " + quoted(VL_WINE64) + " " +
                  quoted(VL_WINE_CHECK) + " " + quoted(VL_WINDOWS_MODULE) + " " + quoted(frame_file.string()));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  std::map<std::string, std::string> windows = parse_lines(run.out);
  std::cout << "OpenCL platforms seen through OpenCL.dll under wine: " << windows["opencl.platforms"] << "\n";
  windows.erase("opencl.platforms");

  ModuleFacts native;
  std::string error;
  ASSERT_TRUE(collect_module_facts(VL_NATIVE_MODULE, native, error)) << error;
  const std::map<std::string, std::string> expected = parse_lines(facts_text(native));
  EXPECT_EQ(expected.at("global_setup.out_flags2"), "0x0A00140A");
  EXPECT_EQ(expected.at("render.result"), "0");
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(windows[key], value) << key;
  }
  EXPECT_EQ(windows.size(), expected.size());

  std::ifstream in(frame_file, std::ios::binary);
  const std::vector<unsigned char> frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(frame.size(), native.frame.size());
  ASSERT_GT(std::count_if(native.frame.begin(), native.frame.end(), [](unsigned char c) { return c != 0; }), 1000)
      << "the compared frame is almost empty";
  // The C runtimes' exp2f and log2f (glibc here, mingw-w64's there) may round a result one unit in
  // the last place apart, so a few floats may differ by that much; nothing more is allowed.
  const std::size_t floats = frame.size() / 4;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < floats; ++i) {
    std::int32_t a = 0, b = 0;
    std::memcpy(&a, &frame[4 * i], 4);
    std::memcpy(&b, &native.frame[4 * i], 4);
    if (a == b) continue;
    ++differing;
    EXPECT_LE(std::abs(static_cast<long long>(a) - b), 4) << "float " << i << " differs by more than 4 ulp";
  }
  std::cout << differing << " of " << floats << " floats differ from the native frame (by at most 4 ulp)\n";
  EXPECT_LE(differing, floats / 1000) << "too many floats differ from the native frame";
}
