#include "effect_glyphs.h"

#include <mutex>
#include <string>
#include <vector>

#include "host_suite.h"
#include "log_file.h"

namespace {

// Packs by the host's serial. A host keeps one pack for as long as it keeps the effect, so
// few are ever read; the oldest of more than a handful are let go (a render still holding
// one keeps it alive).
struct KnownPack {
  uint64_t serial;
  std::shared_ptr<const GlyphPack> pack;  // null: the bytes were refused
};
constexpr size_t kKeptPacks = 4;

std::mutex known_lock;
// Freed when the module is unloaded, with the packs no render holds any more.
std::vector<KnownPack>& known_packs() {
  static std::vector<KnownPack> known;
  return known;
}

}  // namespace

std::shared_ptr<const GlyphPack> effect_glyph_pack(const PF_InData* in_data) {
  if (!in_data) return nullptr;
  const HostSuite<VireloomGlyphPackSuite1> suite(in_data->pica_basicP, kVireloomGlyphPackSuite,
                                                 kVireloomGlyphPackSuiteVersion1);
  if (!suite || !suite->GetGlyphPack) return nullptr;
  uint64_t serial = 0, size = 0;
  const void* bytes = nullptr;
  if (suite->GetGlyphPack(in_data->effect_ref, &serial, &bytes, &size) != PF_Err_NONE || serial == 0 || !bytes)
    return nullptr;
  std::lock_guard<std::mutex> guard(known_lock);
  std::vector<KnownPack>& known = known_packs();
  for (const KnownPack& k : known) {
    if (k.serial == serial) return k.pack;
  }
  std::string error;
  std::shared_ptr<const GlyphPack> pack;
  if (size > kPackMaxFileBytes)
    error = "larger than a glyph pack may be";
  else
    pack = read_glyph_pack(static_cast<const unsigned char*>(bytes), static_cast<size_t>(size), error);
  if (!pack) log_message("the host's glyph pack is not used, drawing the built-in sets: %s", error.c_str());
  if (known.size() >= kKeptPacks) known.erase(known.begin());
  known.push_back(KnownPack{serial, pack});
  return pack;
}

const GlyphSet& effect_glyph_set(const std::shared_ptr<const GlyphPack>& pack) {
  return pack ? pack->set() : *glyph_set();
}
