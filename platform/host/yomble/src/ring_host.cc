/*
 * Reads and writes a one-way message ring in memory shared with an image: a control block with
 * capacity, format and two offsets, then the data area. Write puts a message in and moves the
 * write offset, Read takes one out and moves the read offset, and Follow decodes from a position
 * its caller keeps, leaving the ring as it was. These three check the control block through Load
 * on each call, since the other side can change it. Equal offsets mean an empty ring, so a writer
 * may never fill it completely.
 */
#include "host/yomble/ring_host.h"

#include <atomic>
#include <cstring>

#include "yomble/rtxc/iop_ring_format.h"

namespace host::yomble {

using namespace iopring;

namespace {
uint64_t Span(uint32_t length) { return MessageSpan(length); }
}  // namespace

bool RingInitialise(uint8_t* region, size_t size, uint32_t format) {
  uint32_t const capacity = CapacityFor(size);
  if (region == nullptr || capacity == 0 || (format != 6 && format != 7)) return false;
  uint32_t const word = format << 16;
  // Zeroes both offsets, which makes the ring empty; the data area keeps its old bytes, but no
  // offset leads to them.
  std::memset(region, 0, kControlSize);
  std::memcpy(region + kCapacityWord, &capacity, 4);
  std::memcpy(region + kFormatWord, &word, 4);
  std::atomic_thread_fence(std::memory_order_release);
  return true;
}

// The acquire load pairs with the release store in SetWord: whoever sees a new write offset also
// sees the message bytes stored before it.
uint32_t HostRing::Word(uint64_t offset) const {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(region_ + offset)).load(std::memory_order_acquire);
}

void HostRing::SetWord(uint64_t offset, uint32_t value) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(region_ + offset)).store(value, std::memory_order_release);
}

bool HostRing::Load(uint32_t* capacity, uint32_t* read, uint32_t* write) {
  if (region_ == nullptr || size_ < kControlSize) {
    error_ = "no region";
    return false;
  }
  *capacity = Word(kCapacityWord);
  *read = Word(kReadWord);
  *write = Word(kWriteWord);
  // The subtraction cannot wrap, because a region smaller than the control block was refused
  // above.
  if (FormatNumber(Word(kFormatWord)) != format_ || *capacity == 0 || *capacity % kAlignment != 0 ||
      *capacity > size_ - kControlSize) {
    error_ = "control block malformed";
    return false;
  }
  if (*read >= *capacity || *write >= *capacity || *read % kAlignment != 0 || *write % kAlignment != 0) {
    error_ = "offsets out of range";
    return false;
  }
  return true;
}

// A full ring returns false without setting error_; a bad control block sets it.
bool HostRing::Write(uint32_t type, uint32_t argument, uint8_t const* payload, uint32_t length) {
  uint32_t c, r, w;
  if (!Load(&c, &r, &w)) return false;
  uint64_t const n = Span(length);
  // Where the message goes and where the write offset lands; the write
  // offset may never catch up with the read offset.
  uint64_t at = w, next;
  // With capacity 256, w = 192 and r = 128, a span of 64 ends exactly at 256 and next becomes 0. A
  // span of 96 does not fit there, so it goes to 0 and next is 96, which is allowed because 96 <
  // 128.
  if (w < r) {
    if (w + n >= r) return false;
    next = w + n;
  } else if (w + n <= c) {
    if (w + n == c && r == 0) return false;
    next = (w + n) % c;
  } else {
    if (n >= r) return false;
    at = 0;
    next = n;
  }
  uint8_t* data = region_ + kControlSize;
  // Format 6 has the length alone.
  uint32_t const header[3] = {format_ == 6 ? length : type, format_ == 6 ? 0 : length, format_ == 6 ? 0 : argument};
  // The marker is the new message's own header, whose length does not fit before the end; that
  // sends the reader to 0. With no room for a header, the reader wraps without one.
  if (at != w && w + kHeaderSize <= c) std::memcpy(data + w, header, sizeof header);  // wrap marker
  std::memcpy(data + at, header, sizeof header);
  if (length != 0) std::memcpy(data + at + kHeaderSize, payload, length);
  // Stored last, since this is what shows the message to the reader.
  SetWord(kWriteWord, static_cast<uint32_t>(next));
  return true;
}

bool HostRing::Drained() const {
  return region_ != nullptr && size_ >= kControlSize && FormatNumber(Word(kFormatWord)) == format_ &&
         Word(kReadWord) == Word(kWriteWord);
}

bool HostRing::Read(RingMessage* out) {
  uint32_t c, r, w, next;
  error_.clear();
  if (!Load(&c, &r, &w) || r == w || !Next(c, r, w, out, &next)) return false;
  // Moved only after Next has copied the payload, as the writer may then reuse the space.
  SetWord(kReadWord, next);
  return true;
}

// *position changes only on success, so a message that failed is tried again from the same place.
bool HostRing::Follow(uint32_t* position, RingMessage* out) {
  uint32_t c, r, w;
  error_.clear();
  if (!Load(&c, &r, &w) || *position == w) return false;
  if (*position >= c || *position % kAlignment != 0) {
    error_ = "position out of range";
    return false;
  }
  return Next(c, *position, w, out, position);
}

bool HostRing::Next(uint32_t c, uint32_t r, uint32_t w, RingMessage* out, uint32_t* next) {
  uint8_t const* data = region_ + kControlSize;
  uint32_t const lengthAt = format_ == 6 ? 0 : 4;
  auto length = [&](uint64_t at) {
    uint32_t v;
    std::memcpy(&v, data + at + lengthAt, 4);
    return v;
  };
  uint64_t at = r;
  // Past the write offset the writer has wrapped: a header at r that does
  // not fit before the end is the wrap marker.
  if (r > w && (r + kHeaderSize > c || r + Span(length(r)) > c)) at = 0;
  uint64_t const end = at + Span(length(at));
  // A message that starts at r while r > w may run up to the end of the data area; in the other
  // cases it must end by the write offset.
  if (at == r && r > w ? end > c : end > w) {
    error_ = "message beyond what was written";
    return false;
  }
  uint32_t header[3];
  std::memcpy(header, data + at, sizeof header);
  bool const six = format_ == 6;
  out->type = six ? 0 : header[0];
  out->argument = six ? 0 : header[2];
  out->payload.assign(data + at + kHeaderSize, data + at + kHeaderSize + (six ? header[0] : header[1]));
  *next = static_cast<uint32_t>(end % c);
  return true;
}

}  // namespace host::yomble
