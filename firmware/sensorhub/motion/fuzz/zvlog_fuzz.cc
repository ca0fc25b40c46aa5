// The motion log's ring under any sequence of records and drains, read
// back by the host's decoder: every drain holds whole records, in order,
// a run of consecutive records ending with the newest; without the lost
// flag it starts right after the previous drain's last record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/zvl_log.h"
#include "motion/zvlog.h"

namespace {

class Collect : public ZVLogSink {
 public:
  host_sensorhub::ZvlBatchCollector collector;
  bool logStreaming() override { return true; }
  int8_t logLevelSetting() override { return 1; }
  void sendLogBatch(const uint8_t* batch, uint32_t length) override {
    if (!collector.Add(batch, length)) __builtin_trap();
  }
};

}  // namespace

// Each byte: below 0xF0, a record of (byte % 17) argument words, each the
// record's serial number; 0xF0 and above, a drain.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvl_log_reset();
  Collect sink;
  uint32_t serial = 0;           // the next record's number
  uint32_t after_last_drain = 0;  // the first record not drained yet
  size_t drains_seen = 0;
  for (size_t i = 0; i <= size; ++i) {
    const bool drain = i == size || data[i] >= 0xF0;
    if (!drain) {
      const uint32_t n = data[i] % 17;
      uint32_t* words = zvl_log_alloc(n);
      for (uint32_t k = 0; k < n; ++k) words[k] = serial;
      zvl_log_commit(ZvlFormat::Ping);
      ++serial;
      continue;
    }
    zvl_log_drain(&sink);
    const auto& drains = sink.collector.drains();
    if (drains.size() == drains_seen) {
      // Nothing pending: nothing may have been written since.
      if (serial != after_last_drain && zvl_log_ring().readIndex != zvl_log_ring().writeIndex) __builtin_trap();
      continue;
    }
    if (drains.size() != drains_seen + 1) __builtin_trap();
    const host_sensorhub::ZvlDrain& d = drains.back();
    drains_seen = drains.size();
    // Parse backwards: headers with their argument words.
    std::vector<uint32_t> serials;  // newest first
    std::vector<uint32_t> counts;
    size_t end = d.words.size();
    while (end > 0) {
      const uint32_t header = d.words[end - 1];
      const uint32_t n = header >> 24;
      if (n > end - 1) __builtin_trap();  // a record cut at the drain's start
      const uint32_t tag = header & 0xFFFFFF;
      if (tag == kZvlFillerWord && n == 0) {
        --end;
        continue;
      }
      if (tag != zvl_format_offset(ZvlFormat::Ping)) __builtin_trap();
      for (uint32_t k = 0; k < n; ++k) {
        if (d.words[end - 1 - n + k] != d.words[end - 1 - n]) __builtin_trap();
      }
      serials.push_back(n != 0 ? d.words[end - 1 - n] : UINT32_MAX);
      counts.push_back(n);
      end -= n + 1;
    }
    // The newest record is the last one written; the records are
    // consecutive (records without words carry no number to check).
    if (serials.empty()) {
      if (serial != after_last_drain && !d.lost) __builtin_trap();
    } else {
      uint32_t expect = serial - 1;
      for (size_t k = 0; k < serials.size(); ++k, --expect) {
        if (serials[k] != UINT32_MAX && serials[k] != expect) __builtin_trap();
      }
      const uint32_t first = expect + 1;
      if (!d.lost && first != after_last_drain) __builtin_trap();
      if (first < after_last_drain) __builtin_trap();
    }
    after_last_drain = serial;
  }
  return 0;
}
