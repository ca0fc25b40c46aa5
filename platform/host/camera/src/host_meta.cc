/*
 * Parses a metadata buffer with a fixed header and a table of section offsets into a HostMeta, and
 * prints a parsed one as a line of text. A section that is absent or does not fit leaves its flag
 * unset rather than failing the read, so check the flag before using its fields.
 */
#include "host/camera/host_meta.h"

#include <cstdio>
#include <cstring>

namespace host::camera {

namespace {

// The offset table fills the header exactly: 20 + 62 * 4 = 268, so any section number below 62 has
// its entry inside it.
constexpr size_t kHeaderSize = 268, kSections = 62, kOffsetsAt = 20;
constexpr uint16_t kVersion = 0x0A03;

template <typename T>
T At(uint8_t const* bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}

// Section `n`'s offset when `need` bytes of it lie inside the buffer, else 0.
size_t Section(uint8_t const* bytes, size_t size, uint32_t n, size_t need) {
  uint32_t const offset = At<uint32_t>(bytes, kOffsetsAt + 4 * n);
  // Testing offset > size first keeps the subtraction from wrapping. With size 300, offset 290 and
  // need 18, only 10 bytes remain, so the result is 0. No accepted offset is below 268, which
  // leaves 0 free to mean failure.
  if (offset < kHeaderSize || offset > size || size - offset < need) return 0;
  return offset;
}

}  // namespace

bool ReadHostMeta(uint8_t const* bytes, size_t size, HostMeta* out) {
  if (!bytes || !out || size < kHeaderSize) return false;
  HostMeta m;
  m.version = At<uint16_t>(bytes, 0);
  m.chip = At<uint16_t>(bytes, 2);
  m.timeStamp = At<uint32_t>(bytes, 4) | uint64_t{At<uint32_t>(bytes, 8)} << 32;
  m.frame = At<uint32_t>(bytes, 12);
  m.sections = At<uint32_t>(bytes, 16);
  if (m.version != kVersion || m.sections > kSections) return false;
  if (m.sections > 0) {
    if (size_t const s0 = Section(bytes, size, 0, 460)) {
      m.main = true;
      m.sensor = At<uint32_t>(bytes, s0);
      m.config = At<uint8_t>(bytes, s0 + 46);
      m.channel = At<uint16_t>(bytes, s0 + 458);
    }
  }
  if (m.sections > 2) {
    if (size_t const s2 = Section(bytes, size, 2, 10)) {
      m.exposure = true;
      m.exposureUs = At<uint32_t>(bytes, s2);
      m.analogGain = At<uint16_t>(bytes, s2 + 4);
      m.digitalGain = At<uint16_t>(bytes, s2 + 6);
      m.sensorDigitalGain = At<uint16_t>(bytes, s2 + 8);
    }
  }
  if (m.sections > 4) {
    // The section counts only if its first byte is 1; the gains are three 16-bit values at offsets
    // 12, 14 and 16.
    size_t const s4 = Section(bytes, size, 4, 18);
    if (s4 && bytes[s4] == 1) {
      m.whiteBalance = true;
      m.colourTemperature = At<uint32_t>(bytes, s4 + 8);
      for (unsigned k = 0; k < 3; ++k) m.whiteBalanceGains[k] = At<uint16_t>(bytes, s4 + 12 + 2 * k);
    }
  }
  *out = m;
  return true;
}

std::string DescribeHostMeta(HostMeta const& m) {
  char text[200];
  int n = std::snprintf(text, sizeof text, "frame %u", m.frame);
  if (m.main)
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", sensor %#x on channel %u", m.sensor,
                       m.channel);
  // Gains are in units of 1/256, so 384 prints as 1.50.
  if (m.exposure)
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", exposure %u us, gains %.2f / %.2f / %.2f",
                  m.exposureUs, m.analogGain / 256.0, m.digitalGain / 256.0, m.sensorDigitalGain / 256.0);
  return text;
}

}  // namespace host::camera
