/*
 * Finds the module file, checks an optional glyph pack and starts the module in a host session.
 * open_effect_module gives the host the pack first, then loads, registers and runs global setup,
 * stopping at the first failure; a bad pack fails with the usage exit code, a module with the
 * render one.
 */
#include "effect_module.h"

#include <filesystem>

#include "cli_common.h"
#include "input_file.h"
#include "module_library.h"

std::string effect_module_path(const std::string& module_option) {
  if (!module_option.empty()) return module_option;
  const std::string self = running_executable_path();
  if (!self.empty()) {
    const std::filesystem::path beside = std::filesystem::path(self).parent_path() / VL_MODULE_FILE_NAME;
    // The error_code form does not throw: a file that cannot be examined counts as absent, and the
    // built path is used.
    std::error_code ec;
    if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
  }
  return VL_BUILT_MODULE_PATH;
}

bool read_glyph_pack_file(const std::string& path, GlyphPackFile& out, std::string& error) {
  std::string text;
  if (!read_input_file(path, text, error, kPackMaxFileBytes)) {
    error = "--glyphs " + error;
    return false;
  }
  out.bytes.assign(text.begin(), text.end());
  std::string why;
  out.pack = read_glyph_pack(out.bytes.data(), out.bytes.size(), why);
  if (!out.pack) {
    error = "--glyphs " + path + ": " + why;
    return false;
  }
  return true;
}

bool open_effect_module(HostSession& host, const std::string& module_option, const std::string& glyph_pack) {
  const std::string path = effect_module_path(module_option);
  std::string error;
  if (!glyph_pack.empty()) {
    GlyphPackFile file;
    if (!read_glyph_pack_file(glyph_pack, file, error)) {
      fail(kExitUsage, error);
      return false;
    }
    // Only the bytes move on to the host; the parsed pack served as the check and is dropped with
    // file.
    host_use_glyph_pack(host, std::move(file.bytes));
  }
  if (!host_load(host, path, error)) {
    fail(kExitRenderError, "cannot load the effect module: " + error);
    return false;
  }
  PF_Err err = host_register(host);
  if (err == PF_Err_NONE) err = host_global_setup(host);
  if (err != PF_Err_NONE) {
    fail(kExitRenderError, path + ": the module refused to start (error " + std::to_string(err) + ")");
    return false;
  }
  return true;
}
