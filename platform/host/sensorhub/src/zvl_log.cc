// The motion log's host decoder (host/zvl_log.h).
#include "host/zvl_log.h"

#include <cstdio>
#include <cstring>

#include "motion/zvlog_formats.h"

namespace host_sensorhub {

namespace {

// Rebuilds the motion log from its batches and turns it into text. ZvlBatchCollector::Add joins
// the words of successive batches into a drain until a batch closes it; ZvlDecode then splits a
// drain's words into records, looks up each record's format by its tag and has ZvlFormatRecord
// print the arguments. Records end with their header, so a drain can only be read from its last
// word backwards, and needs to be complete at that end.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

bool ZvlBatchCollector::Add(const uint8_t* payload, size_t length) {
  // 8 bytes of header and room for 16 words make 72, whatever the count. A refused batch changes
  // nothing, so the sequence check on the next good one can show it as a gap.
  if (length != 72 || payload[0] != 2) return false;
  uint16_t count;
  std::memcpy(&count, payload + 2, 2);
  if (count > 16) return false;
  const uint8_t flags = payload[1];
  const uint32_t sequence = U32(payload + 4);
  if (have_sequence_ && sequence != next_sequence_) current_.sequence_gap = true;
  have_sequence_ = true;
  next_sequence_ = sequence + 1;
  // The lost flag is heeded only while the drain has no words yet.
  if (current_.words.empty() && (flags & 2) != 0) current_.lost = true;
  for (uint16_t i = 0; i < count; ++i) current_.words.push_back(U32(payload + 8 + 4 * i));
  if ((flags & 1) != 0) {
    drains_.push_back(current_);
    current_ = ZvlDrain{};
  }
  return true;
}

std::string ZvlFormatRecord(const char* format, const uint32_t* args, size_t n) {
  std::string out;
  size_t used = 0;
  for (const char* p = format; *p != 0;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    const char* start = p++;
    while (*p != 0 && std::strchr("-+ #0", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // The loop below tests for the end of the string itself, because strchr also matches the
    // terminating zero.
    const char* length = p;
    while (*p != 0 && std::strchr("hlzjtL", *p) != nullptr) ++p;
    const bool wide = p > length && (*length == 'l' || *length == 'z' || *length == 'j' || *length == 't');
    const char conversion = *p;
    if (conversion == 0) break;
    ++p;
    const size_t words = wide ? 2 : 1;
    // A conversion without enough words left prints a mark and uses none, and the rest of the
    // format still runs.
    if (used + words > n) {
      out += "<missing>";
      continue;
    }
    // The same conversion with the length the host passes.
    std::string pattern(start, static_cast<size_t>(length - start));
    char text[128];
    if (std::strchr("fFeEgGaA", conversion) != nullptr) {
      float f;
      std::memcpy(&f, &args[used], 4);
      pattern += conversion;
      std::snprintf(text, sizeof text, pattern.c_str(), static_cast<double>(f));
    } else if (wide) {
      // Two words, the low one first: 1 and 2 give 8589934593. The length becomes ll to match the
      // 64-bit value passed, whatever the format had.
      const uint64_t v = uint64_t{args[used]} | uint64_t{args[used + 1]} << 32;
      pattern += "ll";
      pattern += conversion;
      if (conversion == 'd' || conversion == 'i') {
        std::snprintf(text, sizeof text, pattern.c_str(), static_cast<long long>(v));
      } else {
        std::snprintf(text, sizeof text, pattern.c_str(), static_cast<unsigned long long>(v));
      }
    } else {
      pattern.append(length, static_cast<size_t>(p - 1 - length));
      pattern += conversion == 'p' ? 'x' : conversion;
      if (conversion == 's') {
        // The argument is a single word with no text behind it here, so a string prints as a
        // question mark.
        std::snprintf(text, sizeof text, "%s", "?");
      } else if (conversion == 'd' || conversion == 'i' || conversion == 'c') {
        std::snprintf(text, sizeof text, pattern.c_str(), static_cast<int>(args[used]));
      } else {
        std::snprintf(text, sizeof text, pattern.c_str(), static_cast<unsigned>(args[used]));
      }
    }
    out += text;
    used += words;
  }
  return out;
}

std::vector<std::string> ZvlDecode(const std::vector<uint32_t>& words) {
  std::vector<std::string> reversed;
  size_t end = words.size();
  while (end > 0) {
    const uint32_t header = words[end - 1];
    // The top 8 bits count the argument words before the header, the low 24 are the tag. For the
    // words 7 and 0x01000123, the tag is 0x123 with the one argument 7.
    const size_t n = header >> 24;
    const uint32_t tag = header & 0xFFFFFF;
    // With the count running past the start, no earlier header can be found, so decoding stops;
    // after the reversal the mark is the first line.
    if (n > end - 1) {
      reversed.push_back("<truncated record>");
      break;
    }
    const uint32_t* args = words.data() + (end - 1 - n);
    const char* format = zvl_format_text(tag);
    if (format == nullptr) {
      char text[48];
      std::snprintf(text, sizeof text, "<unknown format 0x%06x>", tag);
      reversed.push_back(text);
    } else if (!(n == 0 && *format == 0)) {
      reversed.push_back(ZvlFormatRecord(format, args, n));
    }
    end -= n + 1;
  }
  return {reversed.rbegin(), reversed.rend()};
}

}  // namespace host_sensorhub
