// The host's reading of what the camera image's phase-detection filter
// produces: the 30,320-byte result record a channel posts towards contrast
// focus (read by byte offset, little-endian), its per-frame summary lines
// ("PDAF:CH0 OUT #0000012 TRACKING ..."), and the ":pdaf:" trace lines,
// whose Base64 data (108 characters a line) go back to the bytes of the
// channel's trace or focus map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::camera {

struct PdafResult {
  static constexpr size_t kSize = 30320;
  uint64_t channel = 0;
  uint32_t flow = 0, frame = 0;
  float weight = 0, targetPos = 0;
  uint16_t focusPos = 0, focusPosGoal = 0, validPercent = 0, verticalMode = 0;
  uint8_t focusStable = 0, muteFocusHint = 0;
  uint8_t regionType = 0;
  int32_t regionIndex = 0;
  int32_t regions[3][4] = {};  // thousandths of the sensor: x, y, width, height
  uint32_t focusNowTag = 0;
  uint16_t debugTag = 0;       // 0x021D when the debug record is in
  uint8_t focusMapValid = 0;
  uint32_t focusRect[4] = {};
};
// False for a record shorter than its 30,320 bytes.
bool ReadPdafResult(uint8_t const* bytes, size_t size, PdafResult* out);

struct PdafSummary {
  unsigned channel = 0;
  std::string label;  // "OUT" or "CAF"
  long long frame = 0;
  std::string flow;   // "NO_DATA", "TRACKING", ..., or "DROPPED"
  int focusPos = 0, focusPosGoal = 0;
  double targetPos = 0;
  int validPercent = 0;
  std::string region;  // "N/SET", "DEFLT", "HFACE", ...
  int lux = 0;
  long long timeMs = 0;
};
// False when the line is not a summary line.
bool ParsePdafSummary(std::string const& line, PdafSummary* out);

// One trace as printed: its header line's channel, index and type, and the
// bytes its data lines carried.
struct PdafTrace {
  int channel = 0;
  long long index = 0;
  std::string type;  // "channel" or "focusmap"
  std::vector<uint8_t> bytes;
};

// Gathers traces from log lines in order: a header line opens one, data
// lines follow, the line ending with "\"}" closes it. Other lines are
// passed over; a data line without an open trace, a malformed header or
// Base64 outside the alphabet drops that trace (counted).
class PdafTraceReader {
 public:
  void Line(std::string const& line);
  void Text(std::string const& text);  // every line of `text`
  std::vector<PdafTrace> const& Traces() const { return traces_; }
  unsigned Dropped() const { return dropped_; }

 private:
  bool open_ = false;
  PdafTrace current_;
  std::string data_;
  std::vector<PdafTrace> traces_;
  unsigned dropped_ = 0;
};

// Standard Base64 back to bytes; false for a length that is no multiple of
// 4 or a character outside the alphabet.
bool DecodeBase64(std::string const& text, std::vector<uint8_t>* out);

// The fields of a channel trace (4,064 bytes at most; 992 of header).
struct PdafTraceRecord {
  uint8_t camera = 0, mode = 0;
  uint16_t tag = 0;
  uint64_t frame = 0;
  uint16_t lensPos = 0;
  uint8_t focusPos = 0, focusPosGoal = 0;
  unsigned regionTiles[3] = {};  // tiles across x down, from each region header
  unsigned cells = 0;            // the tile cells the trace carried
};
bool ReadPdafTraceRecord(std::vector<uint8_t> const& bytes, PdafTraceRecord* out);

// The channel's debug record (25,912 bytes, at byte 244 of a result): its
// tag and test word, the main snapshot's frame, and the history ring with
// its newest entry's output fields.
struct PdafDebugRecord {
  static constexpr size_t kSize = 25912;
  uint16_t tag = 0;  // 0x021D once saved
  uint32_t test = 0;
  uint32_t frame = 0;
  uint16_t lensPos = 0;
  uint16_t historyIndex = 0, historyCount = 0;
  // The newest history entry's output record.
  uint16_t newestFrame = 0;
  uint8_t newestFlowCode = 0;  // 1 no data, 4 tracking, 2 pending, 3 locked, 0 none
  uint8_t newestFocusPos = 0;
  int16_t newestTarget16 = 0;  // the target position x 16
};
// False for fewer than 25,912 bytes, a record never saved (tag 0) or a
// history index or count outside the ring's 288 entries.
bool ReadPdafDebugRecord(uint8_t const* bytes, size_t size, PdafDebugRecord* out);

// The header of a focus map (4,144 bytes).
struct PdafFocusMap {
  uint8_t valid = 0;
  int32_t index = 0;
  uint16_t lensPosition = 0;
  uint8_t columns = 0, rows = 0;
  std::vector<int16_t> defocus;  // each cell's, columns x rows of them
};
bool ReadPdafFocusMap(std::vector<uint8_t> const& bytes, PdafFocusMap* out);

}  // namespace host::camera
