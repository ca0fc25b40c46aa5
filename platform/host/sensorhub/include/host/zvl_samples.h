// The host's decoder of the motion service's sample chunks (type-25
// reports of "zvl"): chunks joined into blocks per stream, each block's
// bits read back into samples (time and fixed-point values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host_sensorhub {

// Streams: 0 accelerometer (3 values x 4096 per g), 1 gyroscope (3 values
// x 16 per degree a second), 2 pressure ((Pa / 1000 - 90) x 4096 and
// 409.6 per degree Celsius).
struct ZvlSample {
  uint64_t time = 0;
  int32_t values[3] = {};
};

struct ZvlSampleBlock {
  uint8_t stream = 0;
  uint64_t time = 0;  // the block's first sample time
  std::vector<uint8_t> bytes;
};

// Collects 218-byte chunks; a chunk with its last flag ends its stream's
// block. False for a chunk that is malformed (kept out).
class ZvlChunkCollector {
 public:
  bool Add(const uint8_t* payload, size_t length);
  const std::vector<ZvlSampleBlock>& blocks() const { return blocks_; }
  bool sequenceGap() const { return gap_; }

 private:
  std::vector<ZvlSampleBlock> blocks_;
  ZvlSampleBlock open_[3];
  bool have_sequence_ = false, gap_ = false;
  uint32_t next_ = 0;
};

// The samples of one block; false when its bits do not parse (a bad start
// field, an unknown stream).
bool ZvlDecodeBlock(const ZvlSampleBlock& block, std::vector<ZvlSample>* samples);

}  // namespace host_sensorhub
