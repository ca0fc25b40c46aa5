// Depth filter files a host test hands the image: the synthetic
// calibration of the depth filter's own tests and a reference picture in
// its container (one LZ4 block, then the footer that names its slot,
// group and temperature).
#pragma once

#include <lz4.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "depth_fixture.h"
#include "pde/data_files.h"

namespace host::camera::testing {

inline std::vector<uint8_t> DepthCalibrationFile() {
  auto cal = std::make_unique<sCIspCmdChGlimraCalibration>();
  pde::testing::BuildCalibration(pde::testing::CalibrationA(), cal.get());
  return std::vector<uint8_t>(cal->bytes, cal->bytes + pde::kCalibrationBytes);
}

// A `width` x `height` reference of 16-bit samples whose bytes count up
// from `seed`.
inline std::vector<uint8_t> DepthReferenceFile(uint16_t width, uint16_t height, uint8_t seed, uint32_t slot,
                                               uint32_t group, double temperature) {
  std::vector<uint8_t> image(uint32_t(width) * height * 2);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 3 + seed);
  std::vector<char> packed(size_t(LZ4_compressBound(int(image.size()))));
  int const n = LZ4_compress_default(reinterpret_cast<char const*>(image.data()), packed.data(), int(image.size()),
                                     int(packed.size()));
  std::vector<uint8_t> f(64 + size_t(n) + 20, 0);
  uint32_t const h[4] = {pde::kContainerMagic, 1, uint32_t(image.size()), uint32_t(n)};
  std::memcpy(f.data(), h, 16);
  std::memcpy(f.data() + 64, packed.data(), size_t(n));
  size_t const e = f.size() - 20;
  uint32_t const index = 0x100 + slot;
  std::memcpy(f.data() + e, &slot, 4);
  std::memcpy(f.data() + e + 4, &group, 4);
  std::memcpy(f.data() + e + 8, &temperature, 8);
  std::memcpy(f.data() + e + 16, &index, 4);
  return f;
}

}  // namespace host::camera::testing
