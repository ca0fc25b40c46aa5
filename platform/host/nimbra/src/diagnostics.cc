// Readers of a Nimbra image's diagnostics in host memory.
#include "host/nimbra/diagnostics.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace host::nimbra {
namespace {

constexpr uint32_t kCrashMagic = 0x434C4845;
constexpr size_t kCrashHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 16;
// The low 48 bits of a kdebug message are its argument; the message type sits above them.
constexpr uint64_t kKdebugArgument = (uint64_t{1} << 48) - 1;
constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kKdebugFilterSize = 8192;

// Copies through memcpy because fields in an image's buffers need not be aligned for T. The value
// is taken in the host's byte order, and nothing is checked here, so the caller must know that
// sizeof(T) bytes are available at p.
template <typename T>
T Read(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // Text beyond 255 characters is cut, so strings whose length the image decides, such as syslog
  // text or section strings, are joined by appending instead of being passed through here.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// A terminated string within [p, p + size), or all of it when unterminated.
std::string Bounded(const uint8_t* p, size_t size) {
  const void* nul = memchr(p, 0, size);
  return std::string(reinterpret_cast<const char*>(p), nul ? static_cast<const uint8_t*>(nul) - p : size);
}

std::string Quoted(const uint8_t* p, size_t size) {
  std::string out = "\"";
  out.append(Bounded(p, size)).append("\"");
  return out;
}

// Needs 32 readable bytes at p. Bytes 6 and 7 are skipped: the version takes two bytes, and the
// length starts at offset 8.
CrashLogHeader ReadCrashHeader(const uint8_t* p) {
  CrashLogHeader h;
  h.magic = Read<uint32_t>(p);
  h.version = Read<uint16_t>(p + 4);
  h.length = Read<uint32_t>(p + 8);
  h.flags = Read<uint32_t>(p + 12);
  h.pc = Read<uint64_t>(p + 16);
  h.second_type = Read<uint32_t>(p + 24);
  h.end = Read<uint32_t>(p + 28);
  return h;
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t max) {
  std::string s;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) s += Printf("%02x", bytes[i]);
  return s;
}

// Each known tag is tied to the least payload its fields need. A section that is too short for its
// tag, or a "Cstr" whose first word is not 1, falls through to the plain byte count at the end.
std::string SectionText(const CrashSection& s) {
  const std::vector<uint8_t>& p = s.payload;
  const std::string tag = TagText(s.tag);
  if (tag == "Cstr" && p.size() >= 4 && Read<uint32_t>(p.data()) == 1) return Quoted(p.data() + 4, p.size() - 4);
  if (tag == "Cver" && p.size() >= 16) {
    std::string out = "uuid ";
    out.append(Hex(p, 16)).append(" ").append(Quoted(p.data() + 16, p.size() - 16));
    return out;
  }
  if (tag == "Ctim" && p.size() >= 8) return Printf("counter %" PRIu64, Read<uint64_t>(p.data()));
  if (tag == "Crg8" && p.size() >= 8) {
    // The low 16 bits are the type and bit 16 marks a missing frame, so 0x10002 prints as "type 2
    // (no frame)".
    const uint32_t type = Read<uint32_t>(p.data());
    return Printf("type %u%s, frame %u bytes", type & 0xFFFF, (type & 0x10000) ? " (no frame)" : "",
                  Read<uint32_t>(p.data() + 4));
  }
  if (tag == "Ccst" && p.size() >= 8) {
    std::string out = Printf("flags 0x%08x:", Read<uint32_t>(p.data() + 4));
    for (size_t i = 8; i + 8 <= p.size(); i += 8) {
      const uint64_t e = Read<uint64_t>(p.data() + i);
      // The list ends at an entry whose upper 32 bits are zero and whose next 24 bits are all
      // ones; the low byte is printed as the end code. For example 0xFFFFFF03 gives " end 3".
      // Without such an entry the list runs to the last full 8 bytes of the payload.
      if ((e & ~uint64_t{0xFF}) == 0xFFFFFF00) return out + Printf(" end %u", static_cast<unsigned>(e & 0xFF));
      out += Printf(" 0x%" PRIx64, e);
    }
    return out;
  }
  if (tag == "Ccdp") {
    const std::vector<MemoryMapRecord> records = DecodeMemoryMap(s);
    std::string out = Printf("%zu records", records.size());
    for (const MemoryMapRecord& r : records)
      out += Printf("\n    va 0x%09" PRIx64 " pa 0x%09" PRIx64 " size 0x%x", r.virtual_address, r.physical, r.size);
    return out;
  }
  if (tag == "Csta" && p.size() >= 17)
    return Printf("sleeps %" PRIu64 ", wakes %" PRIu64 ", duty cycle %u%%", Read<uint64_t>(p.data()),
                  Read<uint64_t>(p.data() + 8), p[16]);
  return Printf("%zu bytes", p.size());
}

std::string FlagsText(uint32_t flags) {
  std::string s;
  if (flags & 0x100) s += " in-progress";
  if (flags & 0x200) s += " second-crash";
  if (flags & 0x800) s += " cut";
  if (flags & 0x1000) s += " cut-2";
  return s;
}

// The events the peripheral I/O firmware records.
const char* KdebugEventName(uint32_t code) {
  switch (code) {
    case 0x81000008: return "main loop sleeps";
    case 0x8100000C: return "main loop wakes";
    case 0x81000010: return "channel activated";
    case 0x81000014: return "channel deactivated";
    case 0x8100002C: return "shim configured";
    // Null tells FormatKdebugRecord to print the code's parts instead of a name.
    default: return nullptr;
  }
}

}  // namespace

std::string TagText(uint32_t tag) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(tag >> shift);
    // Unprintable bytes become '?', so the text is four characters long for any tag, but two
    // different tags can give the same text.
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

std::string PackedName(uint64_t name) {
  std::string s;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(name >> shift);
    // The first zero byte ends the name and whatever follows is dropped; a name of 0 gives an
    // empty string, which FormatIoReporting uses to spot unnamed values.
    if (c == 0) break;
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

uint64_t PackName(const std::string& name) {
  uint64_t v = 0;
  // Runs eight times whatever the length, so short names are padded with zeros below and longer
  // ones lose everything after the eighth character. "ab" becomes 0x6162000000000000.
  for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  return v;
}

// Compares the printable text, not the raw number. The pointer refers into `sections` and is
// invalid once that vector changes or the log is destroyed.
const CrashSection* CrashLog::Find(const std::string& tag) const {
  for (const CrashSection& s : sections)
    if (TagText(s.tag) == tag) return &s;
  return nullptr;
}

// Walks the sections from the end of the header to the header's length, then looks for a trailer
// behind them. On failure, `out` keeps the header and the sections decoded up to that point.
bool DecodeCrashLog(const uint8_t* data, size_t size, CrashLog* out, std::string* error) {
  *out = CrashLog{};
  if (size < kCrashHeaderSize) {
    *error = "shorter than a header";
    return false;
  }
  out->header = ReadCrashHeader(data);
  if (out->header.magic != kCrashMagic) {
    *error = Printf("no crash log (magic 0x%08x)", out->header.magic);
    return false;
  }
  const size_t length = out->header.length;
  // The length counts the header itself, so 32 is a log without sections. Later subtractions from
  // `length` and `size` rely on this check.
  if (length < kCrashHeaderSize || length > size) {
    *error = Printf("length %zu outside the buffer of %zu", length, size);
    return false;
  }
  for (size_t at = kCrashHeaderSize; at < length;) {
    if (length - at < kSectionHeaderSize) {
      *error = Printf("section header at %zu runs past the length", at);
      return false;
    }
    const uint32_t section_size = Read<uint32_t>(data + at + 12);
    // A section's size includes its own 16-byte header: 48 means 32 bytes of payload, 16 an empty
    // one. The lower bound also keeps the loop moving, since a size of 0 would leave `at` where it
    // is. Comparing with `length - at` avoids a sum that could wrap.
    if (section_size < kSectionHeaderSize || section_size % 16 != 0 || section_size > length - at) {
      *error = Printf("section at %zu has a bad size %u", at, section_size);
      return false;
    }
    CrashSection s;
    s.tag = Read<uint32_t>(data + at);
    s.value = Read<uint32_t>(data + at + 8);
    s.payload.assign(data + at + kSectionHeaderSize, data + at + section_size);
    out->sections.push_back(std::move(s));
    at += section_size;
  }
  // The trailer has the header's layout and starts right at `length`. A missing one is not an
  // error. Its fields are filled in before it is judged, so `has_trailer` must be checked before
  // they are used.
  if (size - length >= kCrashHeaderSize) {
    out->trailer = ReadCrashHeader(data + length);
    out->has_trailer = out->trailer.magic == kCrashMagic && out->trailer.end == 0;
  }
  return true;
}

std::string CrashTypeName(uint32_t type) {
  switch (type) {
    case 1: return "undefined instruction";
    case 2: return "supervisor call";
    case 3: return "instruction abort";
    case 4: return "data abort";
    case 9: return "exception";
    case 10: return "SError";
    case 32: return "abort";
    case 33: return "FIQ";
    case 34: return "host-requested crash";
    case 64: return "host-requested log";
    default: return "type " + std::to_string(type);
  }
}

std::vector<MemoryMapRecord> DecodeMemoryMap(const CrashSection& section) {
  std::vector<MemoryMapRecord> out;
  const std::vector<uint8_t>& p = section.payload;
  // `at` moves on only after a whole record fitted, so the subtraction cannot wrap. A 48-byte
  // payload holds two records of 20 bytes, and the 8 bytes left over end the loop.
  for (size_t at = 0; p.size() - at >= kMemoryMapRecordSize; at += kMemoryMapRecordSize) {
    MemoryMapRecord r{Read<uint64_t>(p.data() + at), Read<uint64_t>(p.data() + at + 8),
                      Read<uint32_t>(p.data() + at + 16)};
    if (r.size == 0) break;
    out.push_back(r);
  }
  return out;
}

std::string FormatCrashLog(const CrashLog& log) {
  // Type, flags, pc and second type come from the trailer when there is one; version and length
  // are still printed from the header.
  const CrashLogHeader& h = log.has_trailer ? log.trailer : log.header;
  std::string out = Printf("crash log v%x: %s, %u bytes, %zu sections%s", log.header.version,
                           CrashTypeName(h.type()).c_str(), log.header.length, log.sections.size(),
                           FlagsText(h.flags).c_str());
  if (h.flags & 0x200) out += Printf(" (second: %s, pc 0x%" PRIx64 ")", CrashTypeName(h.second_type).c_str(), h.pc);
  if (!log.has_trailer) out += " (no trailer)";
  out += "\n";
  for (const CrashSection& s : log.sections)
    out += "  " + TagText(s.tag) + Printf(" (%u) ", s.value) + SectionText(s) + "\n";
  return out;
}

// Returns true for an unused entry too, so callers check `unused()`. When it returns false, `out`
// is left as it was.
bool DecodeSyslogEntry(const uint8_t* ring, size_t size, uint32_t count, uint32_t text_size, uint32_t index,
                       SyslogEntry* out) {
  const size_t entry_size = 32 + size_t{text_size};
  // The entry's last byte must lie within `size`. With 80 bytes of text an entry takes 112, so
  // index 2 starts at 224 and needs 336 bytes.
  if (index >= count || entry_size * (size_t{index} + 1) > size) return false;
  const uint8_t* e = ring + entry_size * index;
  out->flags = Read<uint32_t>(e);
  out->location = Bounded(e + 8, 24);
  out->text = Bounded(e + 32, text_size);
  return true;
}

std::string FormatSyslogEntry(const SyslogEntry& e) {
  // Must come before the flag tests: the unused value has every bit set and would otherwise print
  // as cut and non-blocking as well.
  if (e.unused()) return "(unused)";
  std::string s = "[" + e.location + "] " + e.text;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  if (e.flags & kSyslogCut) s += " (cut)";
  if (e.flags & kSyslogNonBlocking) s += " (non-blocking)";
  return s;
}

bool DecodeKdebugRing(const uint8_t* ring, size_t size, uint32_t slots, uint32_t read, uint32_t write,
                      std::vector<KdebugRecord>* out) {
  out->clear();
  // Both indices must be below `slots`: the loop ends only on meeting `write`, which the wrapped
  // index could not reach if it lay outside the ring.
  if (slots == 0 || read >= slots || write >= slots || size_t{slots} * kKdebugRecordSize > size) return false;
  // Equal indices mean an empty ring, so one call yields at most slots - 1 records. With 4 slots,
  // read 3 and write 1, it takes slots 3 and 0. Slots with time 0 are passed on like the others.
  for (uint32_t i = read; i != write; i = (i + 1) % slots) {
    const uint8_t* p = ring + size_t{i} * kKdebugRecordSize;
    KdebugRecord r;
    r.time = Read<uint64_t>(p);
    r.code = Read<uint32_t>(p + 8);
    r.thread = Read<uint32_t>(p + 12);
    memcpy(r.arguments, p + 16, sizeof r.arguments);
    out->push_back(r);
  }
  return true;
}

std::string FormatKdebugRecord(const KdebugRecord& r) {
  const char* name = KdebugEventName(r.code);
  // An unnamed code is split into class, sub and event: 0x01020003 prints as class 0x01, sub 0x02,
  // event 0x0003.
  const std::string what = name != nullptr ? Printf("\"%s\"", name)
                                           : Printf("(class 0x%02x sub 0x%02x event 0x%04x)", r.code >> 24,
                                                    (r.code >> 16) & 0xFF, r.code & 0xFFFF);
  return Printf("t=%" PRIu64 " code 0x%08x %s thread 0x%08x args %x %x %x %x", r.time, r.code, what.c_str(), r.thread,
                r.arguments[0], r.arguments[1], r.arguments[2], r.arguments[3]);
}

std::string FormatKdebugMessage(uint64_t m) {
  const uint64_t argument = m & kKdebugArgument;
  switch (m >> 48) {
    case 0x0301: return Printf("ring of %" PRIu64 " slots wanted", argument);
    case 0x0302:
      // The argument packs a page number above a 24-bit slot count: page 0x20010 with a count of
      // 64 is a ring at 0x20010000 with 64 slots. Take() unpacks it the same way.
      return Printf("ring at 0x%" PRIx64 ", %" PRIu64 " slots", (argument >> 24) * kPage, argument & 0xFFFFFF);
    case 0x0303: return Printf("filter at 0x%" PRIx64, argument);
    case 0x0304: return Printf("write index %" PRIu64, argument);
    case 0x0306: return Printf("time type %" PRIu64, argument);
    default: return Printf("unknown message 0x%04" PRIx64, m >> 48);
  }
}

uint64_t KdebugHost::Message(uint32_t type, uint64_t argument) {
  // Both parts are masked so that an oversized argument cannot spill into the type. Message(3, 5)
  // is 0x0003000000000005.
  return uint64_t{type & 0xFF} << 48 | (argument & kKdebugArgument);
}

// Only the host's index changes here; the caller must send the returned message so that the image
// restarts at slot 0 too. Ring, filter and slot count stay.
uint64_t KdebugHost::Reset() {
  consumed_ = 0;
  return Message(4);
}

std::string FormatKdebugHostMessage(uint64_t m) {
  const uint64_t argument = m & kKdebugArgument;
  // Host types are read from 8 bits, whereas image messages are told apart by all 16 top bits.
  switch ((m >> 48) & 0xFF) {
    case 1: return Printf("ring at 0x%" PRIx64, argument);
    case 2: return Printf("filter at 0x%" PRIx64, argument);
    case 3: return Printf("consumed up to %" PRIu64, argument);
    case 4: return "reset the ring";
    case 5: return "stop recording";
    case 6: return "start recording";
    case 7: return "host ready";
    case 8: return "describe the ring";
    case 9: return "filter changed";
    default: return Printf("unknown message 0x%02" PRIx64, (m >> 48) & 0xFF);
  }
}

std::vector<uint64_t> KdebugHost::Take(uint64_t m, std::vector<KdebugRecord>* records, std::string* error) {
  // Cleared before anything else, so after any message other than a readable notice the caller
  // finds no records from an earlier one. `error` is not cleared here.
  records->clear();
  const uint64_t argument = m & kKdebugArgument;
  switch (m >> 48) {
    case 0x0301: return Supply(argument, error);
    case 0x0302:
      ring_ = (argument >> 24) * kPage;
      slots_ = static_cast<uint32_t>(argument & 0xFFFFFF);
      // A newly described ring is read from slot 0. This also keeps the consumed index below the
      // new slot count, which the decoding of a notice relies on.
      consumed_ = 0;
      return {};
    case 0x0303: filter_ = argument; return {};
    case 0x0306: time_type_ = static_cast<uint32_t>(argument); return {};
    case 0x0304: break;
    default: return {};
  }
  const uint64_t write = argument;
  // Compared as a 64-bit value before it is narrowed below; cut to 32 bits first, an index of 2^32
  // would pass as 0. A zero slot count means no ring is known yet.
  if (slots_ == 0 || write >= slots_) {
    *error = Printf("write index %" PRIu64 " outside a ring of %u slots", write, slots_);
    return {};
  }
  // The whole ring is copied in one read, and the records are decoded from that copy.
  std::vector<uint8_t> bytes(size_t{slots_} * kKdebugRecordSize);
  if (!read_(ring_, bytes.data(), bytes.size())) {
    *error = Printf("the ring at 0x%" PRIx64 " cannot be read", ring_);
    return {};
  }
  // The result can be dropped: the write index was just checked, the copy is exactly the ring's
  // size, and the consumed index is reset whenever the slot count is set. With 8 slots, consumed 6
  // and a notice of 1, this decodes slots 6, 7 and 0.
  DecodeKdebugRing(bytes.data(), bytes.size(), slots_, consumed_, static_cast<uint32_t>(write), records);
  // Moves on only after a successful read, so records behind a failed one are still covered by the
  // next notice.
  consumed_ = static_cast<uint32_t>(write);
  return {Message(3, write)};
}

// The ring as the image counts it (at most the 24 bits a description
// holds), page rounded, and the filter.
std::vector<uint64_t> KdebugHost::Supply(uint64_t slots, std::string* error) {
  if (!supply_) {
    *error = "the image wants host memory for its ring; this host gives none";
    return {};
  }
  if (slots == 0 || slots > 0xFFFFFF) {
    *error = Printf("a ring of %" PRIu64 " slots cannot be given", slots);
    return {};
  }
  // Memory is asked for when there is no ring yet or the count differs. Otherwise the same
  // addresses are answered again and the consumed index stays.
  if (ring_ == 0 || slots != slots_) {
    // Rounds up to whole pages: 200 slots need 6400 bytes and get 8192. The 24-bit limit above
    // keeps the product far from overflow.
    const std::optional<uint64_t> ring = supply_((slots * kKdebugRecordSize + kPage - 1) & ~(kPage - 1), 0);
    // A filter that is already known is kept when the ring is replaced. A new one is filled with
    // 0xFF, which sets every class bit.
    const std::optional<uint64_t> filter = filter_ != 0 ? filter_ : supply_(kKdebugFilterSize, 0xFF);
    if (!ring || !filter) {
      *error = Printf("no host memory for a ring of %" PRIu64 " slots", slots);
      return {};
    }
    // The members change only once both addresses are there, so a failed request leaves the
    // earlier ring in use.
    ring_ = *ring;
    filter_ = *filter;
    slots_ = static_cast<uint32_t>(slots);
    consumed_ = 0;
  }
  return {Message(1, ring_), Message(2, filter_)};
}

const IoReport* IoReportingBuffer::Find(const std::string& key) const {
  for (const IoReport& r : reports)
    if (PackedName(r.key) == key) return &r;
  return nullptr;
}

// Reads a 16-byte header, then reports of 80 bytes each followed by their values. A failure part
// way leaves the complete reports before it in `out`, so `count` equals the number of reports only
// on success.
bool DecodeIoReporting(const uint8_t* data, size_t size, IoReportingBuffer* out, std::string* error) {
  *out = IoReportingBuffer{};
  if (size < 16 || Read<uint32_t>(data) != kIoReportingMagic) {
    *error = "no I/O-reporting header";
    return false;
  }
  out->count = Read<uint32_t>(data + 4);
  out->time = Read<uint64_t>(data + 8);
  size_t at = 16;
  for (uint32_t n = 0; n < out->count; ++n) {
    if (size - at < kIoReportHeaderSize) {
      *error = Printf("report %u runs past the buffer", n);
      return false;
    }
    const uint8_t* p = data + at;
    IoReport r;
    r.key = Read<uint64_t>(p);
    r.type = Read<uint32_t>(p + 8);
    r.unit_class = Read<uint32_t>(p + 12);
    r.group = Bounded(p + 16, 16);
    r.subgroup = Bounded(p + 32, 16);
    r.unit = Read<uint64_t>(p + 48);
    r.count = Read<uint32_t>(p + 72);
    r.flags = Read<uint32_t>(p + 76);
    size_t entry = 0;
    size_t entries = 0;
    switch (r.type) {
      // A simple report has exactly one 8-byte value whatever its count field says; the other two
      // types take the count from the report.
      case 1: entry = 8, entries = 1; break;
      case 2: entry = 24, entries = r.count; break;
      case 3: entry = 16, entries = r.count; break;
      default: *error = Printf("report %u has an unknown type %u", n, r.type); return false;
    }
    at += kIoReportHeaderSize;
    // Dividing the space left avoids multiplying a count chosen by the image. With 100 bytes left,
    // 4 state values of 24 bytes fit and a count of 5 is refused. `entry` is not zero here, as
    // unknown types have already returned.
    if (entries > (size - at) / entry) {
      *error = Printf("report %u's values run past the buffer", n);
      return false;
    }
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* v = data + at + i * entry;
      IoReportValue value;
      value.value = Read<uint64_t>(v);
      // The name comes last in both layouts: after two numbers in a state value, after one in a
      // histogram value.
      if (r.type == 2) value.second = Read<uint64_t>(v + 8), value.name = Read<uint64_t>(v + 16);
      if (r.type == 3) value.name = Read<uint64_t>(v + 8);
      r.values.push_back(value);
    }
    at += entries * entry;
    out->reports.push_back(std::move(r));
  }
  return true;
}

std::string FormatIoReporting(const IoReportingBuffer& b) {
  std::string out = Printf("I/O reporting: %u reports, updated at %" PRIu64 " us\n", b.count, b.time);
  for (const IoReport& r : b.reports) {
    out += "  " + PackedName(r.key) + " \"" + r.subgroup + "\" (" + r.group + "):";
    if (r.type == 1 && !r.values.empty()) {
      out += Printf(" %" PRIu64, r.values[0].value);
    } else {
      size_t empty = 0;  // unnamed states holding nothing (unused thread slots)
      for (const IoReportValue& v : r.values) {
        const std::string name = PackedName(v.name);
        // Only a value with no name and both numbers zero is folded into the empty count; an
        // unnamed one that holds something is printed under "-".
        if (name.empty() && v.value == 0 && v.second == 0) {
          ++empty;
          continue;
        }
        out += " " + (name.empty() ? std::string("-") : name) + Printf("=%" PRIu64, v.value);
        // The second number appears only when it is not zero, so a state reads "RUN=12/3" or just
        // "RUN=12".
        if (r.type == 2 && v.second != 0) out += Printf("/%" PRIu64, v.second);
      }
      if (empty != 0) out += Printf(" (%zu empty)", empty);
    }
    out += "\n";
  }
  return out;
}

}  // namespace host::nimbra
