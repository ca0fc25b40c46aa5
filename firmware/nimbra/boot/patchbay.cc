// The patch bay with every boot parameter at its build default.
#include "nimbra/patchbay.h"

#include <array>
#include <cstring>

namespace {

struct Default {
  const char tag[5];
  uint32_t size;
  uint64_t value;
};

// The stack guard's placeholder is replaced by the loader.
constexpr Default kDefaults[] = {
    {"STKG", 8, 0x5354414B47554152ull}, {"SOC_", 4, 0xFFFFFFFF}, {"SOCR", 4, 0xFFFFFFFF}, {"CpAd", 8, 0},
    {"WrAd", 8, 0},                    {"IGNT", 1, 0},          {"DSRL", 1, 0},          {"DSVS", 8, 0},
    {"DSCL", 8, 0},                    {"RTSZ", 4, 0x114000},   {"v8Fq", 4, 0},          {"PTPB", 8, 0},
    {"PTPS", 8, 0},                    {"PTVB", 8, 0},          {"T1Ps", 8, 0},          {"GptB", 8, 0},
    {"GptS", 8, 0x4000},               {"PplB", 8, 0},          {"DSZS", 8, 0},          {"DSZL", 8, 0},
    {"McRA", 4, 0x4000},
    // The random-number generator's seed, nonce and chip identifier (the
    // loader gives the chip's own; the build's identifier is a placeholder
    // that is not 0, so an unpatched image still seeds).
    {"PRNG", 32, 0},                   {"NONC", 8, 0},          {"ECID", 8, 1},
    // The audio controller's debug word (bit 31: every audio node out of
    // service for the life of the image).
    {"adbg", 4, 0},
    // The sensor hub's baseband modem is fitted (the loader writes 0 on a
    // board without one).
    {"bbOn", 4, 1},
};

constexpr size_t Size() {
  size_t n = 0;
  for (const Default& d : kDefaults) n += 8 + d.size;
  return n;
}

constexpr std::array<uint8_t, Size()> Build() {
  std::array<uint8_t, Size()> bytes{};
  size_t at = 0;
  auto put = [&](uint64_t value, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) bytes[at++] = i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
  };
  for (const Default& d : kDefaults) {
    put(NBRK_PATCH_TAG(d.tag), 4);
    put(d.size, 4);
    put(d.value, d.size);
  }
  return bytes;
}

// Written by the loader before the core starts, read by the boot code.
__attribute__((section("_nbrk_patchbay"), used)) constinit std::array<uint8_t, Size()> g_bay = Build();

}  // namespace

uint8_t* _nbrk_patchbay_base() { return g_bay.data(); }

size_t _nbrk_patchbay_size() { return g_bay.size(); }

bool nbrk_patch_entry(uint32_t tag, void* out, size_t size) {
  std::memset(out, 0, size);
  size_t at = 0;
  while (g_bay.size() - at >= 8) {
    uint32_t t, n;
    std::memcpy(&t, g_bay.data() + at, 4);
    std::memcpy(&n, g_bay.data() + at + 4, 4);
    if (n > g_bay.size() - at - 8) return false;
    if (t == tag) {
      std::memcpy(out, g_bay.data() + at + 8, n < size ? n : size);
      return true;
    }
    at += 8 + n;
  }
  return false;
}
