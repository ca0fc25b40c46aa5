// The engine's reports: errors at debug level 10 or more under the engine's
// source name; small helpers shared by the engine's sources.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "yomble/dbg_level.h"
#include "yomble/logger.h"

#define AWB_ENGINE_SOURCE "./tovraisp/drivers/Algorithm/3A/CAWBAFE"
#define AWB_ERR(...) \
  (DbgLevelGet() >= kDbgLevelError ? CLogger::Error("ERR: ", AWB_ENGINE_SOURCE, __LINE__, __VA_ARGS__) : 0)

namespace awb {

// Float results turned into integers: NaN and negative values 0, values
// past the type's range its largest value.
template <typename T>
inline T Saturate(double v) {
  constexpr T kMax = std::numeric_limits<T>::max();
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(kMax)) return kMax;
  return static_cast<T>(v);
}

// round(v) as the engine rounds: v + 0.5 truncated toward zero.
// NaN and values beyond 2^62 are returned as they are.
inline double Round(double v) {
  if (!(v > -4.6e18 && v < 4.6e18)) return v;
  return static_cast<double>(static_cast<int64_t>(v + 0.5));
}

// Not a number clamps to lo.
inline double Clamp(double v, double lo, double hi) { return !(v >= lo) ? lo : v > hi ? hi : v; }

// A 4.12 gain within lo..65535 (a gain that is not a number, from host
// settings that make the ratios meaningless, is lo).
inline uint32_t Gain(double g, double lo) { return static_cast<uint32_t>(Clamp(Round(4096.0 * g), lo, 65535)); }

// Bin i of a u32 histogram at any alignment.
inline uint32_t Bin(uint8_t const* hist, unsigned i) {
  uint32_t v;
  std::memcpy(&v, hist + 4u * i, 4);
  return v;
}

// A tile record: 16 u32 (R of PF0-3, G of PF0-3, B of PF0-3, counts).
struct sTile {
  uint32_t r[4], g[4], b[4], n[4];
};
inline sTile TileAt(uint8_t const* tiles, unsigned i) {
  sTile t;
  std::memcpy(&t, tiles + 64u * i, sizeof t);
  return t;
}

}  // namespace awb
