// The host's decoder of the motion log: the words of one drain's batches
// parsed backwards into text lines with the firmware's own format table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_sensorhub {

// One drain's words, from its first batch to the one flagged last.
struct ZvlDrain {
  std::vector<uint32_t> words;
  bool lost = false;         // the first batch said records were lost
  bool sequence_gap = false;  // a batch sequence number was skipped
};

// Collects the batches (72-byte "zvl" reports of type 2) of drains.
class ZvlBatchCollector {
 public:
  // false for a payload that is not a well-formed batch (kept out).
  bool Add(const uint8_t* payload, size_t length);
  // The drains completed so far (a batch with the last flag ends one).
  const std::vector<ZvlDrain>& drains() const { return drains_; }

 private:
  std::vector<ZvlDrain> drains_;
  ZvlDrain current_;
  bool have_sequence_ = false;
  uint32_t next_sequence_ = 0;
};

// Text of every record in order (oldest first); records with no argument
// and an empty format print nothing. A header whose count runs past the
// start gives a "<truncated record>" line; an unknown tag a line naming it.
std::vector<std::string> ZvlDecode(const std::vector<uint32_t>& words);

// One record's text from its format and argument words.
std::string ZvlFormatRecord(const char* format, const uint32_t* args, size_t n);

}  // namespace host_sensorhub
