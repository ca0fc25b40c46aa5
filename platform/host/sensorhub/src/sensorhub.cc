// The host's side of the sensor hub's endpoint protocol (host/sensorhub.h).
#include "host/sensorhub.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace host::sensorhub {

namespace {

// Turns the endpoint traffic into bytes and back on two levels: 64-bit message words, and
// shared-memory rings whose entries carry buffers of sub-packets. An outgoing buffer is built by
// one of the buffer functions and placed with HostRing::Push. An incoming entry comes out of
// HostRing::Take, goes through ParseBuffer, and its sub-packets are then offered to the Of
// functions, which accept them by type, kind or size. A ring's two ends meet only in its control
// block: the writer moves the write index and the reader the read index, each after it has
// finished with the bytes.
constexpr uint32_t kMarker = 0x2052424C;  // "LBR "
constexpr uint32_t kHeader = 16;

// Copied rather than cast because fields lie at unaligned offsets (a buffer's sequence starts at
// byte 1). The value is taken in the host's own byte order.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Put(std::vector<uint8_t>* out, const void* data, size_t n) {
  const auto* b = static_cast<const uint8_t*>(data);
  out->insert(out->end(), b, b + n);
}
template <typename T>
void PutValue(std::vector<uint8_t>* out, T v) {
  Put(out, &v, sizeof v);
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text past 511 characters is cut off, so long dumps are better appended to the result than passed
// through here.
std::string Printf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// 16 bytes: the version, the sequence at byte 1, then 13 zero bytes. ParseBuffer starts on the
// sub-packets at byte 16 and so relies on this size.
void PutHeader(std::vector<uint8_t>* out, uint16_t sequence) {
  out->push_back(2);
  PutValue<uint16_t>(out, sequence);
  out->insert(out->end(), 5, 0);
  PutValue<uint64_t>(out, 0);
}

// 24 bytes, at the offsets ParseBuffer reads: length 0, kind 5 (high four bits), type 6, tag 8,
// time 10, flags 18, room 20. The length counts only the payload that the caller appends next.
void PutPacket(std::vector<uint8_t>* out, uint32_t length, uint8_t kind, uint16_t type, uint16_t tag, uint32_t room) {
  PutValue<uint32_t>(out, length);
  out->push_back(2);
  out->push_back(static_cast<uint8_t>(kind << 4));
  PutValue<uint16_t>(out, type);
  PutValue<uint16_t>(out, tag);
  PutValue<uint64_t>(out, 0);
  PutValue<uint16_t>(out, 0);
  PutValue<uint32_t>(out, room);
}

}  // namespace

// SensorHubHost sets a message handler for each entry and its boot waits until each one has
// finished its handshake, so a name added here for an endpoint the image does not start makes the
// boot fail.
const std::vector<EndpointName>& Endpoints() {
  static const std::vector<EndpointName> kEndpoints = {
      {6, "misc"},         {7, "accel"},      {8, "gyro"},       {9, "compass"},      {10, "pressure"},
      {11, "aggregate1"},  {12, "zvl"},       {13, "devmotion"}, {14, "aggregate2"},  {15, "lumbre-audio"},
      {16, "profile"},     {18, "prox"},      {19, "als"},       {20, "lumbre-voicetrigger"},
      {21, "devmotion6"},  {22, "devmotion10"}, {23, "ttw"},     {26, "wireless_chrg"}, {27, "als2"},
  };
  return kEndpoints;
}

std::string EndpointNameOf(uint32_t number) {
  for (const EndpointName& e : Endpoints()) {
    if (e.number == number) return e.name;
  }
  return "";
}

uint32_t TypeOf(uint64_t m) { return static_cast<uint32_t>(m >> 48) & 0xFF; }
uint64_t PayloadOf(uint64_t m) { return m & 0xFFFFFFFFFFFFull; }
// The type sits in bits 48 to 55 above a 48-bit payload; higher payload bits are dropped so that
// they cannot change the type. Type 0x20 with payload 0x1000 gives 0x0020000000001000.
uint64_t Message(uint32_t type, uint64_t payload) { return uint64_t{type & 0xFF} << 48 | PayloadOf(payload); }
// Sizes and offsets are counted in units of 64 bytes. A payload of 0x00040010CAFE means 0x10 * 64
// = 1024 bytes at offset 4 * 64 = 256.
uint64_t RegionSize(uint64_t m) { return (m >> 16 & 0xFFFF) * 64; }
uint64_t RegionOffset(uint64_t m) { return (m >> 32 & 0xFFFF) * 64; }

std::string EndpointDecoder::Describe(Direction, uint64_t m) const {
  const uint64_t p = PayloadOf(m);
  switch (TypeOf(m)) {
    case kHello: return "hello";
    case kDoorbell: return p == 0 ? "doorbell: new entries" : p == 2 ? "doorbell: above half" : Printf("doorbell: wake reason %llu", static_cast<unsigned long long>(p));
    case kAwakeAck: return "awake";
    case kAsleepAck: return "asleep";
    case kRegion: return Printf("region of %llu bytes wanted", static_cast<unsigned long long>(RegionSize(m)));
    case kToFirmwareRing:
    case kToHostRing:
    case kHistoricalRing:
      return Printf("%s ring: %llu bytes at offset %llu",
                    TypeOf(m) == kToFirmwareRing ? "to-firmware" : TypeOf(m) == kToHostRing ? "to-host" : "historical",
                    static_cast<unsigned long long>(RegionSize(m)), static_cast<unsigned long long>(RegionOffset(m)));
    case kReady: return "ready";
    case kGrant: return "region granted";
    case kEntries: return "new entries";
    case kAwake: return "host awake";
    case kAsleep: return "host going to sleep";
    default: return Printf("type %#x payload %#llx", TypeOf(m), static_cast<unsigned long long>(p));
  }
}

HostRing::HostRing(uint64_t size, uint32_t cell, Read read, Write write)
    : size_(size), cell_(cell), read_(std::move(read)), write_(std::move(write)) {
  const uint32_t o1 = cell_ >= 8 ? cell_ : 8;
  const uint64_t d = o1 + 2ull * cell_;
  // The indices are 32-bit words, and a ring needs at least one byte after its control block; a
  // size outside that range is set to 0.
  if (size_ <= d || size_ > 0xFFFFFFFFull) {
    size_ = 0;
    return;
  }
  capacity_ = static_cast<uint32_t>(size_ - d);
}

bool HostRing::Word(uint64_t offset, uint32_t* value) const { return read_(offset, value, 4); }
bool HostRing::SetWord(uint64_t offset, uint32_t value) { return write_(offset, &value, 4); }

// Zeroing the whole ring leaves both indices at 0, which means empty. The capacity goes in
// afterwards, as Take refuses a ring whose first word differs from its own capacity.
bool HostRing::Create() {
  if (!valid()) return false;
  std::vector<uint8_t> zero(size_, 0);
  if (!write_(0, zero.data(), zero.size())) return false;
  return SetWord(0, capacity_) && SetWord(4, 0x00070006);
}

// Takes entries until the read index meets the write index. A ring that is not valid counts as
// empty, not as an error. Entries appended before an error stay in the list, and their space has
// already been given back.
bool HostRing::Take(std::vector<RingEntry>* entries, std::string* error) {
  if (!valid()) return true;
  // The capacity word is at 0, the read index at o1, the write index at o2 and the data at d. With
  // 64-byte cells these are 64, 128 and 192, so a 1024-byte ring holds 832 bytes of data.
  const uint32_t o1 = cell_ >= 8 ? cell_ : 8, o2 = o1 + cell_, d = o2 + cell_;
  const uint64_t c = capacity_;
  for (;;) {
    uint32_t cap, r, w;
    if (!Word(0, &cap) || !Word(o1, &r) || !Word(o2, &w)) return *error = "ring unreadable", false;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (cap != capacity_ || r >= c || w >= c) return *error = "ring control block corrupt", false;
    if (r == w) return true;
    uint64_t x = r;
    // With less than a header's room before the end, Push leaves no header copy there, so the
    // entry can only be at the start.
    if (c - x < kHeader) x = 0;
    uint8_t h[kHeader];
    if (!read_(d + x, h, kHeader)) return *error = "ring unreadable", false;
    uint64_t length = Get32(h + 4);
    if (Get32(h) != kMarker || length == 0 || length > c - kHeader) return *error = "ring entry corrupt", false;
    // An entry takes whole cells, header included: 100 bytes of payload with 64-byte cells take
    // (100 + 16 + 63) / 64 * 64 = 128.
    uint64_t e = (length + kHeader + cell_ - 1) / cell_ * cell_;
    // The header found here is the copy Push left at the tail for an entry that did not fit; the
    // entry itself is at the start. At 768 of 832 bytes, an entry of 128 would end at 896, so it
    // is read from 0, and its header is checked afresh.
    if (x + e > c) {
      x = 0;
      if (!read_(d, h, kHeader)) return *error = "ring unreadable", false;
      length = Get32(h + 4);
      if (Get32(h) != kMarker || length == 0 || length > c - kHeader) return *error = "ring entry corrupt", false;
      e = (length + kHeader + cell_ - 1) / cell_ * cell_;
    }
    // Entries lie between the read and the write index: an entry the
    // writer cannot have written there (one past the write index, or a
    // wrap the writer has not made) is corruption, not a way round the
    // ring for ever.
    if ((r < w && x != r) || x + e > (r < w || x != r ? w : c)) return *error = "ring entry corrupt", false;
    RingEntry entry;
    entry.connection = Get32(h + 8);
    entry.extra = Get32(h + 12);
    entry.payload.resize(length);
    if (!read_(d + x + kHeader, entry.payload.data(), length)) return *error = "ring unreadable", false;
    entries->push_back(std::move(entry));
    // An entry that ends exactly at the capacity moves the index to 0, since an index equal to the
    // capacity is refused as corrupt. The index moves only after the payload is copied out,
    // because the writer may reuse the space from then on.
    const uint32_t next = x + e == c ? 0 : static_cast<uint32_t>(x + e);
    if (!SetWord(o1, next)) return *error = "ring unwritable", false;
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// False when the ring has no room or its indices are out of range; the write index is then left
// alone, so the reader sees nothing new.
bool HostRing::Push(uint32_t connection, uint32_t extra, const std::vector<uint8_t>& payload) {
  if (!valid() || payload.size() > capacity_) return false;
  const uint32_t o1 = cell_ >= 8 ? cell_ : 8, o2 = o1 + cell_, d = o2 + cell_;
  const uint64_t c = capacity_;
  uint32_t r, w;
  if (!Word(o1, &r) || !Word(o2, &w) || r >= c || w >= c) return false;
  const uint64_t e = (payload.size() + kHeader + cell_ - 1) / cell_ * cell_;
  // Wraps only when the entry would pass the end and the reader has left the start. With the read
  // index at 0 the start is not free.
  const uint64_t x = (r != 0 && c < w + e && w >= r) ? 0 : w;
  const uint64_t v = x + e;
  // The write index must not catch up with the read index, as equal indices mean empty. Behind the
  // reader the entry has to end before it; otherwise it may end at the capacity only if the read
  // index is not 0. With a capacity of 832, write index 768 and an entry of 128, a read index of
  // 256 lets it wrap to 0..128, while 64 refuses it.
  if ((v >= r || v > c) && (x < r || (v >= c && (r == 0 || v != c)))) return false;
  std::vector<uint8_t> bytes;
  PutValue<uint32_t>(&bytes, kMarker);
  PutValue<uint32_t>(&bytes, static_cast<uint32_t>(payload.size()));
  PutValue<uint32_t>(&bytes, connection);
  PutValue<uint32_t>(&bytes, extra);
  const std::vector<uint8_t> header = bytes;
  bytes.reserve(e);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  bytes.resize(e, 0);
  if (!write_(d + x, bytes.data(), bytes.size())) return false;
  // A wrapped entry leaves its header at the old write index too, where the reader looks first;
  // the length in it tells the reader to go to the start.
  if (x == 0 && w != 0 && c - w >= kHeader && !write_(d + w, header.data(), header.size())) return false;
  // The entry's bytes have to be in place before the index that announces them.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return SetWord(o2, v == c ? 0 : static_cast<uint32_t>(v));
}

bool ParseBuffer(const std::vector<uint8_t>& bytes, Buffer* buffer, std::string* error) {
  if (bytes.size() < 16) return *error = "buffer shorter than its header", false;
  buffer->version = bytes[0];
  buffer->sequence = Get16(bytes.data() + 1);
  buffer->packets.clear();
  size_t at = 16;
  // The length check below keeps at within the buffer, so the unsigned subtraction cannot wrap.
  // Fewer than 24 bytes left over at the end are ignored.
  while (bytes.size() - at >= 24) {
    const uint8_t* p = bytes.data() + at;
    SubPacket s;
    s.length = Get32(p);
    if (s.length > bytes.size() - at - 24) return *error = "sub-packet longer than its buffer", false;
    s.kind = p[5] >> 4;
    s.type = Get16(p + 6);
    s.tag = Get16(p + 8);
    s.flags = Get16(p + 18);
    s.time = uint64_t(Get32(p + 10)) | uint64_t(Get32(p + 14)) << 32;
    s.payload.assign(p + 24, p + 24 + s.length);
    buffer->packets.push_back(std::move(s));
    at += 24 + buffer->packets.back().length;
  }
  return true;
}

std::vector<uint8_t> CommandBuffer(uint16_t sequence, uint16_t type, uint16_t tag, const std::vector<uint8_t>& input) {
  std::vector<uint8_t> out;
  PutHeader(&out, sequence);
  // The payload is a zero word followed by the input, hence the 4 added to the length.
  PutPacket(&out, static_cast<uint32_t>(4 + input.size()), 1, type, tag, 228);
  PutValue<uint32_t>(&out, 0);
  out.insert(out.end(), input.begin(), input.end());
  return out;
}

std::vector<uint8_t> HostBuffersCommand(uint16_t sequence, uint16_t type, uint16_t tag, uint64_t output,
                                        uint32_t output_size, uint64_t input, uint32_t input_size) {
  std::vector<uint8_t> out;
  PutHeader(&out, sequence);
  // 28 is the sum of the fields that follow, 4 + 8 + 8 + 4 + 4, and has to change with them.
  // Output comes before input in both addresses and sizes.
  PutPacket(&out, 28, 3, type, tag, 0);
  PutValue<uint32_t>(&out, 0);
  PutValue<uint64_t>(&out, output);
  PutValue<uint64_t>(&out, input);
  PutValue<uint32_t>(&out, output_size);
  PutValue<uint32_t>(&out, input_size);
  return out;
}

std::vector<uint8_t> RawBuffer(uint16_t sequence, const std::vector<SubPacket>& packets) {
  std::vector<uint8_t> out;
  PutHeader(&out, sequence);
  for (const SubPacket& p : packets) {
    // The length is the one the caller set, not a count of the payload. Time and flags are not
    // carried over; PutPacket writes them as 0.
    PutPacket(&out, p.length, p.kind, p.type, p.tag, p.kind == 1 ? 228 : 0);
    out.insert(out.end(), p.payload.begin(), p.payload.end());
  }
  return out;
}

bool ReplyOf(const SubPacket& p, uint32_t* status, std::vector<uint8_t>* payload) {
  if (p.kind != 2 || (p.type & 0x80) == 0 || p.payload.size() < 4) return false;
  *status = Get32(p.payload.data());
  payload->assign(p.payload.begin() + 4, p.payload.end());
  return true;
}

bool AnnouncementOf(const SubPacket& p, Announcement* a) {
  if (p.type != 192 || p.payload.size() != 44) return false;
  const char* name = reinterpret_cast<const char*>(p.payload.data());
  // A name that fills all 32 bytes has no terminator, so the search for one is bounded.
  a->name.assign(name, strnlen(name, 32));
  a->id = Get32(p.payload.data() + 32);
  a->flags = Get32(p.payload.data() + 36);
  return true;
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t most) {
  std::string s;
  for (size_t i = 0; i < bytes.size() && i < most; ++i) s += Printf(i == 0 ? "%02x" : " %02x", bytes[i]);
  if (bytes.size() > most) s += Printf(" ... (%zu bytes)", bytes.size());
  return s;
}

std::string StatusName(uint32_t status) {
  switch (status) {
    case 0: return "ok";
    case 0xE00002BC: return "error";
    case 0xE00002BD: return "no memory";
    case 0xE00002C2: return "bad argument";
    case 0xE00002C7: return "unsupported";
    case 0xE00002C9: return "not mapped";
    case 0xE00002D5: return "busy";
    case 0xE00002D8: return "not ready";
    case 0xE00002DB: return "too long";
    case 0xE00002F0: return "not found";
    default: return Printf("%#x", status);
  }
}

bool AxisSampleOf(const SubPacket& p, AxisSample* s) {
  if ((p.type != 0xC1 && p.type != 0xC2 && p.type != 0xC3) || p.kind != 0 || p.payload.size() != 22) return false;
  const uint8_t* d = p.payload.data();
  s->type = p.type;
  s->time = p.time;
  s->index = Get32(d + 2);
  s->x = int32_t(Get32(d + 6));
  s->y = int32_t(Get32(d + 10));
  s->z = int32_t(Get32(d + 14));
  s->temperature = int32_t(Get32(d + 18));
  return true;
}

bool PressureSampleOf(const SubPacket& p, PressureSample* s) {
  // AttitudeRecordOf accepts the same type (0xC4 is 196); the payload size, 10 here against 52 or
  // 92 there, tells the two apart.
  if (p.type != 0xC4 || p.kind != 0 || p.payload.size() != 10) return false;
  s->time = p.time;
  s->pressure = int32_t(Get32(p.payload.data() + 2));
  s->temperature = int32_t(Get32(p.payload.data() + 6));
  return true;
}

// A kind 3 record sets neither level, field, heading nor accuracy; these keep what the caller had
// in them.
bool AttitudeRecordOf(const SubPacket& p, AttitudeRecord* r) {
  if (p.type != 196 || p.kind != 0 || p.payload.empty()) return false;
  const uint8_t* d = p.payload.data();
  // The quaternion, time, sequence and user acceleration follow each other
  // in both kinds, from 12 (kind 3) or 28 (kind 2).
  size_t at = 0;
  if (p.payload.size() == 52 && d[0] == 3) {
    std::memcpy(&r->status, d + 1, 2);
    at = 12;
  } else if (p.payload.size() == 92 && d[0] == 2) {
    r->level = d[1];
    std::memcpy(&r->status, d + 2, 2);
    std::memcpy(r->field, d + 16, 12);
    std::memcpy(&r->heading, d + 68, 4);
    std::memcpy(&r->accuracy, d + 72, 4);
    at = 28;
  } else {
    return false;
  }
  r->kind = d[0];
  std::memcpy(r->q, d + at, 16);
  std::memcpy(&r->time, d + at + 16, 8);
  std::memcpy(&r->sequence, d + at + 24, 4);
  std::memcpy(r->user, d + at + 28, 12);
  return true;
}

std::string DescribeEntry(const RingEntry& entry) {
  Buffer b;
  std::string error;
  if (!ParseBuffer(entry.payload, &b, &error)) return Printf("conn %u: %s", entry.connection, error.c_str());
  std::string s = Printf("conn %u seq %u%s:", entry.connection, b.sequence, entry.extra & 4 ? " reply" : "");
  for (const SubPacket& p : b.packets) {
    uint32_t status;
    std::vector<uint8_t> payload;
    Announcement a;
    // Tested first because AnnouncementOf does not look at the kind, and its type 192 has the
    // reply bit 0x80 set as well.
    if (ReplyOf(p, &status, &payload)) {
      s += Printf(" reply to type %u tag %u: %s", p.type & ~0x80u, p.tag, StatusName(status).c_str());
      if (!payload.empty()) s += " [" + Hex(payload) + "]";
    } else if (AnnouncementOf(p, &a)) {
      s += Printf(" announce \"%s\" id %#x flags %#x", a.name.c_str(), a.id, a.flags);
    } else if (p.type == 243 && p.payload.size() == 48) {
      s += Printf(" profile queue pushed: %u records", Get32(p.payload.data() + 16));
    } else {
      s += Printf(" data type %u kind %u tag %u%s [%s]", p.type, p.kind, p.tag, p.flags & 0x8000 ? " woke the host" : "",
                  Hex(p.payload).c_str());
    }
  }
  return s;
}

}  // namespace host::sensorhub
