// The engine's reports: errors at debug level 10 or more, warnings at 20 or
// more, under the engine's source name.
#pragma once

#include "yomble/dbg_level.h"
#include "yomble/logger.h"

#define AE_ENGINE_SOURCE "drivers/Algorithm/3A/CAEAFE"
#define AE_ERR(...) \
  (DbgLevelGet() >= kDbgLevelError ? CLogger::Error("ERR: ", AE_ENGINE_SOURCE, __LINE__, __VA_ARGS__) : 0)
#define AE_WRN(...) \
  (DbgLevelGet() >= kDbgLevelWarning ? CLogger::Error("WRN: ", AE_ENGINE_SOURCE, __LINE__, __VA_ARGS__) : 0)

#include <cmath>
#include <cstdint>
#include <limits>

// Float results turned into integers: NaN and negative values become 0,
// values past the type's range its largest value (host-given settings can
// take the engine's ratios anywhere).
template <typename T>
inline T AESaturate(double v) {
  constexpr T kMax = std::numeric_limits<T>::max();
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(kMax)) return kMax;
  return static_cast<T>(v);
}

// A float of a face record as an integer; what does not fit (or is not a
// number) gives 0.
inline int32_t ToSigned(float v) {
  return std::isfinite(v) && v > -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : 0;
}
inline uint32_t ToUnsigned(float v) {
  return std::isfinite(v) && v >= 0.0f && v < 4294967296.0f ? static_cast<uint32_t>(v) : 0;
}
