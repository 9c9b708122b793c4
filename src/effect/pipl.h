// The PiPL: the effect's identity and flags as the property list a host reads from the module
// file before it runs any code. Built at compile time from effect_identity.h, so the list and the
// entry points cannot drift apart.
//
// Layout, little-endian throughout (the host's Windows format):
//   32-bit list version (1), 32-bit property count (13), then per property:
//   vendor code, key code, 32-bit property id (0), 32-bit value length, the value, and zero bytes
//   up to the next multiple of 4. The length counts the value without that padding.
// A four-character code is stored as its 32-bit number, so its characters appear reversed
// ("kind" as the bytes "dnik"). Strings carry a leading length byte, except the entry point,
// which is zero-terminated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "effect_identity.h"

constexpr A_long kPiplListVersion = 1;
constexpr A_long kPiplVendor = HOST_FOURCC('8', 'B', 'I', 'M');

namespace pipl_detail {

struct Writer {
  unsigned char bytes[1024] = {};
  std::size_t size = 0;

  constexpr void u8(unsigned v) { bytes[size++] = static_cast<unsigned char>(v); }
  constexpr void u16(unsigned v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  constexpr void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  constexpr void pad() {
    while (size % 4) u8(0);
  }
  // Starts a property and returns where its length goes.
  constexpr std::size_t begin(A_long key) {
    u32(static_cast<std::uint32_t>(kPiplVendor));
    u32(static_cast<std::uint32_t>(key));
    u32(0);
    const std::size_t at = size;
    u32(0);
    return at;
  }
  constexpr void end(std::size_t length_at) {
    const std::uint32_t length = static_cast<std::uint32_t>(size - length_at - 4);
    for (int i = 0; i < 4; ++i) bytes[length_at + i] = static_cast<unsigned char>(length >> (8 * i));
    pad();
  }
  constexpr void code(A_long key, A_long value) {
    const std::size_t at = begin(key);
    u32(static_cast<std::uint32_t>(value));
    end(at);
  }
  constexpr void number32(A_long key, std::uint32_t value) { code(key, static_cast<A_long>(value)); }
  constexpr void number16(A_long key, unsigned value) {
    const std::size_t at = begin(key);
    u16(value);
    end(at);
  }
  constexpr void version(A_long key, unsigned major, unsigned minor) {
    const std::size_t at = begin(key);
    u16(major);
    u16(minor);
    end(at);
  }
  constexpr void pascal_string(A_long key, const char* text) {
    const std::size_t at = begin(key);
    std::size_t n = 0;
    while (text[n]) ++n;
    u8(static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; ++i) u8(static_cast<unsigned char>(text[i]));
    end(at);
  }
  constexpr void c_string(A_long key, const char* text) {
    const std::size_t at = begin(key);
    for (std::size_t i = 0; text[i]; ++i) u8(static_cast<unsigned char>(text[i]));
    u8(0);
    end(at);
  }
};

constexpr Writer write_pipl() {
  Writer w;
  w.u32(kPiplListVersion);
  w.u32(13);
  w.code(HOST_FOURCC('k', 'i', 'n', 'd'), kEffectKind);
  w.pascal_string(HOST_FOURCC('n', 'a', 'm', 'e'), kEffectName);
  w.pascal_string(HOST_FOURCC('c', 'a', 't', 'g'), kEffectCategory);
  w.c_string(HOST_FOURCC('8', '6', '6', '4'), kEffectEntryPoint);
  w.version(HOST_FOURCC('e', 'P', 'V', 'R'), kPiplVersionMajor, kPiplVersionMinor);
  w.version(HOST_FOURCC('e', 'S', 'V', 'R'), kEffectApiVersionMajor, kEffectApiVersionMinor);
  w.number32(HOST_FOURCC('e', 'V', 'E', 'R'), kEffectVersion);
  w.number16(HOST_FOURCC('e', 'I', 'N', 'F'), 0);
  w.number32(HOST_FOURCC('e', 'G', 'L', 'O'), static_cast<std::uint32_t>(kGlobalOutFlags));
  w.number32(HOST_FOURCC('e', 'G', 'L', '2'), static_cast<std::uint32_t>(kGlobalOutFlags2));
  w.pascal_string(HOST_FOURCC('e', 'M', 'N', 'A'), kEffectMatchName);
  w.number32(HOST_FOURCC('a', 'e', 'F', 'L'), kEffectReservedInfo);
  w.pascal_string(HOST_FOURCC('e', 'U', 'R', 'L'), kMakerUrl);
  return w;
}

inline constexpr Writer kWritten = write_pipl();

template <std::size_t N>
constexpr std::array<unsigned char, N> exact(const Writer& w) {
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = w.bytes[i];
  return out;
}

}  // namespace pipl_detail

// The PiPL bytes. The module carries them (an ELF section ".pipl" here, the "PIPL" resource on
// Windows); tests read them from the module file.
inline constexpr std::array<unsigned char, pipl_detail::kWritten.size> kPipl =
    pipl_detail::exact<pipl_detail::kWritten.size>(pipl_detail::kWritten);
