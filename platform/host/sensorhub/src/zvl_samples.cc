// The sample chunks' decoder (host/zvl_samples.h).
#include "host/zvl_samples.h"

#include <cstring>

namespace host_sensorhub {

namespace {

constexpr uint8_t kWidths[3][8] = {
    {5, 6, 7, 8, 9, 10, 13, 24},  // accelerometer
    {4, 5, 6, 7, 8, 9, 11, 20},   // gyroscope
    {4, 5, 6, 7, 8, 10, 13, 17},  // pressure
};
constexpr uint32_t kValues[3] = {3, 3, 2};

// Bits in the order the firmware appended them: each byte from its top
// bit down; a field's value from its bit 0 up.
class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& b) : bytes_(b) {}
  size_t left() const { return bytes_.size() * 8 - at_; }
  uint64_t take(uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++at_) v |= uint64_t((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1) << i;
    return v;
  }
  int64_t takeSigned(uint32_t n) {
    const uint64_t v = take(n);
    return n < 64 && (v >> (n - 1)) & 1 ? int64_t(v) - (int64_t(1) << n) : int64_t(v);
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

}  // namespace

bool ZvlChunkCollector::Add(const uint8_t* p, size_t length) {
  if (p == nullptr || length != 218 || p[0] != 25 || p[1] != 0 || p[9] > 2) return false;
  uint32_t sequence;
  uint16_t n;
  std::memcpy(&sequence, p + 2, 4);
  std::memcpy(&n, p + 6, 2);
  if (n > 200) return false;
  if (have_sequence_ && sequence != next_) gap_ = true;
  have_sequence_ = true;
  next_ = sequence + 1;
  ZvlSampleBlock& b = open_[p[9]];
  if (b.bytes.empty()) {
    b.stream = p[9];
    std::memcpy(&b.time, p + 10, 8);
  }
  b.bytes.insert(b.bytes.end(), p + 18, p + 18 + n);
  if (p[8] != 0) {
    blocks_.push_back(b);
    b = ZvlSampleBlock{};
  }
  return true;
}

bool ZvlDecodeBlock(const ZvlSampleBlock& block, std::vector<ZvlSample>* samples) {
  if (block.stream > 2) return false;
  const uint8_t* widths = kWidths[block.stream];
  const uint32_t values = kValues[block.stream];
  BitReader r(block.bytes);
  if (r.left() < 7 || r.take(7) != 0) return false;
  // The shortest sample: a time step, a width code and the narrowest
  // values; what is left below it is the last byte's padding.
  const size_t shortest = 4 + 3 + values * widths[0];
  uint64_t previous = 0;
  int64_t step = 0;
  int64_t value[3] = {};
  while (r.left() >= shortest) {
    const int64_t change = r.takeSigned(4);
    uint64_t time;
    if (change == -8) {
      if (r.left() < 64) return false;
      time = r.take(64);
    } else {
      // The encoder's step and change are differences of 64-bit times
      // modulo 2^64: so is their sum here.
      time = previous + uint64_t(step) + uint64_t(change);
    }
    step = previous != 0 ? int64_t(time - previous) : 0;
    previous = time;
    if (r.left() < 3) return false;
    const uint32_t w = widths[r.take(3)];
    if (r.left() < size_t(values) * w) return false;
    ZvlSample s;
    s.time = time;
    for (uint32_t i = 0; i < values; ++i) {
      value[i] += r.takeSigned(w);
      s.values[i] = int32_t(value[i]);
    }
    samples->push_back(s);
  }
  return true;
}

}  // namespace host_sensorhub
