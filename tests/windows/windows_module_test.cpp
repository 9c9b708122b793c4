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
#include "pipl_properties.h"
#include "run_command.h"

namespace {

bool windows_build_required() {
  // Unset, empty and "0" all mean not required; any other value turns the skips for missing files
  // into failures.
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

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::map<std::string, std::string> parse_lines(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A Windows program's text output ends its lines with "\r\n"; a "\r" left in place would make
    // each value differ from the native one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    // Splitting at the first '=' lets a value hold further ones. Lines without '=' are dropped,
    // and a repeated key keeps its last value.
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(WindowsModuleFile, IsA64BitDllExportingExactlyTheTwoEntryPoints) {
  // The macro has to stand in the test body itself, because FAIL and GTEST_SKIP return from the
  // function they are expanded in.
  REQUIRE_FILE(VL_WINDOWS_MODULE);
  const PeFile pe = read_pe_file(VL_WINDOWS_MODULE);
  ASSERT_TRUE(pe.error.empty()) << pe.error;
  EXPECT_EQ(pe.machine, 0x8664) << "x86-64";
  EXPECT_TRUE(pe.characteristics & 0x2000) << "IMAGE_FILE_DLL";
  std::vector<std::string> names = pe.exports;
  std::sort(names.begin(), names.end());
  // Comparing the whole sorted list ignores the table's order but still fails on an extra export
  // as well as a missing one.
  EXPECT_EQ(names, (std::vector<std::string>{"EffectMain", "PluginDataEntryFunction2"}));
  // Entries exported by ordinal alone do not appear in the list of names, so they need their own
  // check.
  EXPECT_EQ(pe.unnamed_exports, 0u);
}

TEST(WindowsModuleFile, NeedsNoDllBesideTheSystems) {
  REQUIRE_FILE(VL_WINDOWS_MODULE);
  const PeFile pe = read_pe_file(VL_WINDOWS_MODULE);
  ASSERT_TRUE(pe.error.empty()) << pe.error;
  const std::vector<std::string> system = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll",
                                           "advapi32.dll", "ntdll.dll"};
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(pe.imports.empty());
  for (const std::string& dll : pe.imports) {
    // Windows ignores case in DLL names, so "KERNEL32.dll" has to match the lower-case list.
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

  std::string error;
  const std::vector<PiplProperty> props = read_pipl(b, error);
  EXPECT_TRUE(error.empty()) << error;
  // The byte comparison shows only that the resource equals kPipl; this one checks the properties
  // read from those bytes against the expected list.
  EXPECT_EQ(props, expected_pipl(VL_MAKER_URL));
}

TEST(WindowsModuleFile, CarriesTheVersionBlock) {
  REQUIRE_FILE(VL_WINDOWS_MODULE);
  const PeFile pe = read_pe_file(VL_WINDOWS_MODULE);
  ASSERT_TRUE(pe.error.empty()) << pe.error;
  // Type 16 is the standard number for version resources, and entry_label writes numbers with a
  // leading "#".
  const PeResource* r = pe_resource(pe, "#16", "#1");
  ASSERT_NE(r, nullptr) << "no version resource";
  EXPECT_EQ(r->language, 0x0409);
  const PeVersionInfo v = read_version_info(r->data);
  ASSERT_TRUE(v.error.empty()) << v.error;
  EXPECT_EQ(v.signature, 0xFEEF04BDu);
  // Each word packs two 16-bit parts: 0x00010000 is 1.0 and the low word 0x00000001 is 0.1,
  // together 1.0.0.1.
  EXPECT_EQ(v.file_version_ms, 0x00010000u);
  EXPECT_EQ(v.file_version_ls, 0x00000001u);
  EXPECT_EQ(v.product_version_ms, 0x00010000u);
  EXPECT_EQ(v.product_version_ls, 0x00000001u);
  EXPECT_EQ(v.file_type, 2u) << "VFT_DLL";
  EXPECT_EQ(v.file_os, 0x00040004u) << "VOS_NT_WINDOWS32";
  EXPECT_EQ(v.string_table_key, "040904B0");
  // The same language and code page as in the string table key, here as two numbers.
  EXPECT_EQ(v.translation, (std::vector<std::uint16_t>{0x0409, 0x04B0}));

  std::map<std::string, std::string> strings(v.strings.begin(), v.strings.end());
  const std::string legal = strings["LegalCopyright"];
  EXPECT_NE(legal.find("Oxtarn"), std::string::npos) << "legal notice: " << legal;
  // The legal notice is checked only for the name it must contain. Taking it out lets the other
  // strings be compared as a whole, so an extra one fails too.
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
  // The prefix inside the scratch folder keeps the run apart from the user's own wine setup, and
  // WINEDEBUG=-all silences wine's debug messages.
  const CommandResult run =
      run_command("WINEPREFIX=" + quoted((dir / "prefix").string()) + " WINEDEBUG=-all " + quoted(VL_WINE64) + " " +
                  quoted(VL_WINE_CHECK) + " " + quoted(VL_WINDOWS_MODULE) + " " + quoted(frame_file.string()));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  std::map<std::string, std::string> windows = parse_lines(run.out);
  std::cout << "OpenCL platforms seen through OpenCL.dll under wine: " << windows["opencl.platforms"] << "\n";
  // Only the wine program prints this line, and its value depends on the machine, so it must go
  // before the maps are compared.
  windows.erase("opencl.platforms");

  ModuleFacts native;
  std::string error;
  ASSERT_TRUE(collect_module_facts(VL_NATIVE_MODULE, native, error)) << error;
  const std::map<std::string, std::string> expected = parse_lines(facts_text(native));
  // Two answers are pinned to fixed values, so the test cannot pass merely because both modules
  // fail in the same way.
  EXPECT_EQ(expected.at("global_setup.out_flags2"), "0x0A00140A");
  EXPECT_EQ(expected.at("render.result"), "0");
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(windows[key], value) << key;
  }
  // The lookups above insert any missing key, so the sizes can differ here only when the Windows
  // side printed keys the native side lacks.
  EXPECT_EQ(windows.size(), expected.size());

  std::ifstream in(frame_file, std::ios::binary);
  const std::vector<unsigned char> frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The loop below indexes both buffers with one counter, so unequal sizes must stop the test
  // here.
  ASSERT_EQ(frame.size(), native.frame.size());
  ASSERT_GT(std::count_if(native.frame.begin(), native.frame.end(), [](unsigned char c) { return c != 0; }), 1000)
      << "the compared frame is almost empty";
  // The C runtimes' exp2f and log2f (glibc here, mingw-w64's there) may round a result one unit in
  // the last place apart, so a few floats may differ by that much; nothing more is allowed.
  const std::size_t floats = frame.size() / 4;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < floats; ++i) {
    // Read as integers, neighbouring floats of one sign differ by 1: 1.0f is 0x3F800000 and the
    // next float 0x3F800001. The difference therefore counts ulps. Zeros of opposite sign lie far
    // apart and fail.
    std::int32_t a = 0, b = 0;
    std::memcpy(&a, &frame[4 * i], 4);
    std::memcpy(&b, &native.frame[4 * i], 4);
    if (a == b) continue;
    ++differing;
    // Widened before subtracting, because the difference of two 32-bit values may not fit in 32
    // bits.
    EXPECT_LE(std::abs(static_cast<long long>(a) - b), 4) << "float " << i << " differs by more than 4 ulp";
  }
  std::cout << differing << " of " << floats << " floats differ from the native frame (by at most 4 ulp)\n";
  // Whole-number division: 100000 floats allow 100 differences, and fewer than 1000 allow none.
  EXPECT_LE(differing, floats / 1000) << "too many floats differ from the native frame";
}
