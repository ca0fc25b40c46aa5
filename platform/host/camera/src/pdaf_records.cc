/*
 * Decodes phase-detection results, debug records and log text into plain host structs. The binary
 * readers pick fields at fixed byte offsets after a size check, and the line readers take text
 * apart with sscanf. PdafTraceReader gathers a header line and the data lines after it, turns
 * their base64 text into bytes and keeps the finished traces. Each reader that returns bool fills
 * a local first and writes its output only on success, so a refused input leaves the caller's
 * object as it was.
 */
#include "host/camera/pdaf_records.h"

#include <cstdio>
#include <cstring>

namespace host::camera {

namespace {

template <typename T>
T At(uint8_t const* p, size_t offset) {
  T v;
  // Copied rather than cast, since the offset need not be aligned for T; the caller must have
  // checked the size.
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

constexpr char kHeaderStart[] = ":pdaf:{\"ch\":";
constexpr char kDataStart[] = ":pdaf:..";

bool StartsWith(std::string const& s, char const* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }
bool EndsWith(std::string const& s, char const* suffix) {
  size_t const n = std::strlen(suffix);
  // The length test comes first because s.size() - n would wrap for a string shorter than the
  // suffix.
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

bool ReadPdafResult(uint8_t const* p, size_t size, PdafResult* out) {
  if (!p || !out || size < PdafResult::kSize) return false;
  PdafResult r;
  r.channel = At<uint64_t>(p, 0);
  r.flow = At<uint32_t>(p, 8);
  r.frame = At<uint32_t>(p, 12);
  r.weight = At<float>(p, 16);
  r.focusPos = At<uint16_t>(p, 20);
  r.focusPosGoal = At<uint16_t>(p, 22);
  r.targetPos = At<float>(p, 24);
  r.focusNowTag = At<uint32_t>(p, 100 + 40);
  r.validPercent = At<uint16_t>(p, 144);
  r.focusStable = p[148];
  r.muteFocusHint = p[184];
  r.regionType = p[188];
  r.regionIndex = At<int32_t>(p, 192);
  // Three regions of four 32-bit values, 16 bytes apart: the last is read at 196 + 32 + 12 = 240,
  // right before the tag at 244.
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 4; ++j) r.regions[k][j] = At<int32_t>(p, 196 + 16 * k + 4 * j);
  r.debugTag = At<uint16_t>(p, 244);
  r.focusMapValid = p[26156];
  for (int j = 0; j < 4; ++j) r.focusRect[j] = At<uint32_t>(p, 30300 + 4 * j);
  r.verticalMode = At<uint16_t>(p, 30316);
  *out = r;
  return true;
}

bool ParsePdafSummary(std::string const& line, PdafSummary* out) {
  if (!out || !StartsWith(line, "PDAF:CH")) return false;
  PdafSummary s;
  char label[8] = {}, flow[16] = {}, region[8] = {};
  int consumed = 0;
  // The fields up to the region name and the lux, then the time at the end.
  int const n = std::sscanf(line.c_str(), "PDAF:CH%u %7s #%lld %15s %d > %d (%lf) %d%% %*s [%*f:%*d:%*d] %7s %dlx%n",
                            &s.channel, label, &s.frame, flow, &s.focusPos, &s.focusPosGoal, &s.targetPos,
                            &s.validPercent, region, &s.lux, &consumed);
  // Ten conversions fill a variable; sscanf counts neither the skipped %* fields nor %n.
  if (n != 10) return false;
  s.label = label, s.flow = flow, s.region = region;
  if (s.label != "OUT" && s.label != "CAF") return false;
  // The time is the number between the last "ms" and the space before it, so the text between lux
  // and time does not matter.
  size_t const ms = line.rfind("ms");
  size_t const space = line.rfind(' ', ms == std::string::npos ? 0 : ms);
  if (ms == std::string::npos || space == std::string::npos ||
      std::sscanf(line.c_str() + space, "%lldms", &s.timeMs) != 1)
    return false;
  *out = s;
  return true;
}

bool DecodeBase64(std::string const& text, std::vector<uint8_t>* out) {
  static char const kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (!out || text.size() % 4) return false;
  std::vector<uint8_t> bytes;
  for (size_t k = 0; k < text.size(); k += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char const c = text[k + j];
      // The shift also runs for padding, so the digits before it keep their places: "TQ==" leaves
      // 0x4D0000 and yields the single byte 0x4D.
      v <<= 6;
      if (c == '=') {
        // Padding only in the last group's last two places.
        if (k + 4 != text.size() || j < 2) return false;
        ++pad;
        continue;
      }
      if (pad) return false;
      // strchr also matches the string's terminator, so without the test a NUL would pass as digit
      // 64.
      char const* const at = c ? std::strchr(kAlphabet, c) : nullptr;
      if (!at) return false;
      v |= static_cast<uint32_t>(at - kAlphabet);
    }
    bytes.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) bytes.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) bytes.push_back(static_cast<uint8_t>(v));
  }
  *out = std::move(bytes);
  return true;
}

void PdafTraceReader::Line(std::string const& line) {
  if (StartsWith(line, kHeaderStart)) {
    // A header that comes before the last data line gives up the trace in progress; if the new
    // header is malformed too, dropped_ grows by two.
    if (open_) ++dropped_;
    current_ = {};
    data_.clear();
    char type[16] = {};
    // The count of three is reached at the type, whatever follows it, so the end of the line is
    // checked separately.
    open_ = std::sscanf(line.c_str(), ":pdaf:{\"ch\":%d,\"index\":%lld,\"type\":\"%15[a-z]\",\"data\":\"..",
                        &current_.channel, &current_.index, type) == 3 &&
            EndsWith(line, "\"data\":\"..");
    if (!open_) {
      ++dropped_;
      return;
    }
    current_.type = type;
    return;
  }
  if (!StartsWith(line, kDataStart)) return;
  // Once a malformed data line has closed a trace, its remaining lines land here and each adds one
  // to dropped_.
  if (!open_) {
    ++dropped_;
    return;
  }
  std::string body = line.substr(std::strlen(kDataStart));
  bool const last = EndsWith(body, "\"}");
  if (last)
    body.resize(body.size() - 2);
  else if (EndsWith(body, ".."))
    body.resize(body.size() - 2);
  else {
    open_ = false, ++dropped_;
    return;
  }
  data_ += body;
  if (!last) return;
  open_ = false;
  // Decoded only when complete, since a group of four characters may be split between two lines.
  if (!DecodeBase64(data_, &current_.bytes)) {
    ++dropped_;
    return;
  }
  traces_.push_back(current_);
}

// A last line without a newline is handled at once, so a line split between two calls is seen as
// two lines.
void PdafTraceReader::Text(std::string const& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t const end = text.find('\n', at);
    Line(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

bool ReadPdafTraceRecord(std::vector<uint8_t> const& b, PdafTraceRecord* out) {
  constexpr size_t kHeader = 992;
  // The header is followed by 8-byte cells: 992 bytes hold none, 1,000 hold one.
  if (!out || b.size() < kHeader || (b.size() - kHeader) % 8) return false;
  PdafTraceRecord r;
  r.camera = b[0];
  r.tag = At<uint16_t>(b.data(), 2);
  r.frame = At<uint64_t>(b.data(), 4);
  r.mode = b[12];
  r.lensPos = At<uint16_t>(b.data(), 28);
  r.focusPos = b[944], r.focusPosGoal = b[945];
  // Only the low six bits of each count are used, so a region has at most 63 * 63 = 3,969 tiles.
  // The third region's y ends at byte 992, the end of the header.
  for (int k = 0; k < 3; ++k) {
    uint16_t const x = At<uint16_t>(b.data(), 950 + 14 * k + 10), y = At<uint16_t>(b.data(), 950 + 14 * k + 12);
    r.regionTiles[k] = (x & 63u) * (y & 63u);
  }
  r.cells = static_cast<unsigned>((b.size() - kHeader) / 8);
  *out = r;
  return true;
}

bool ReadPdafDebugRecord(uint8_t const* p, size_t size, PdafDebugRecord* out) {
  constexpr size_t kFlow = 12, kHistory = 8220, kEntries = 288, kEntry = 40;
  if (!p || !out || size < PdafDebugRecord::kSize) return false;
  PdafDebugRecord r;
  r.tag = At<uint16_t>(p, 0);
  r.test = At<uint32_t>(p, 4);
  r.frame = At<uint32_t>(p, kFlow);
  r.lensPos = At<uint16_t>(p, kFlow + 14);
  r.historyIndex = At<uint16_t>(p, kHistory + kEntries * kEntry);
  r.historyCount = At<uint16_t>(p, kHistory + kEntries * kEntry + 2);
  // The index must be below 288 because it picks the entry read next; the count may equal 288, a
  // full history.
  if (r.tag == 0 || r.historyIndex >= kEntries || r.historyCount > kEntries) return false;
  uint8_t const* e = p + kHistory + kEntry * r.historyIndex;
  r.newestFrame = At<uint16_t>(e, 0);
  r.newestFlowCode = static_cast<uint8_t>(At<uint16_t>(e, 2) & 7);
  r.newestFocusPos = e[4];
  r.newestTarget16 = At<int16_t>(e, 6);
  *out = r;
  return true;
}

bool ReadPdafFocusMap(std::vector<uint8_t> const& b, PdafFocusMap* out) {
  constexpr size_t kSize = 4144, kCells = 48;
  if (!out || b.size() != kSize) return false;
  PdafFocusMap m;
  m.valid = b[0];
  m.index = At<int32_t>(b.data(), 4);
  m.lensPosition = At<uint16_t>(b.data(), 8);
  m.columns = b[34], m.rows = b[35];
  unsigned const n = unsigned{m.columns} * m.rows;
  // The exact size leaves room for (4144 - 48) / 8 = 512 cells, so the loop stops there even if
  // columns times rows is larger.
  for (unsigned k = 0; k < n && k < 512; ++k) m.defocus.push_back(At<int16_t>(b.data(), kCells + 8 * k));
  *out = m;
  return true;
}

}  // namespace host::camera
