/*
 * Puts endpoint 6 payloads into words for transcripts and drives Bexlor's channels over a
 * HostDriver. Requests share one path: Expect calls Request, which calls Send and then Await, so a
 * reply is simply the next message on the endpoint. SetUp has to come before the Add calls, Slot
 * and Snapshot, because they work out addresses from the buffer bases it stores. The index an Add
 * call returns then travels as the argument of a configure or queue request.
 */
#include "host/bexlor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace host::bexlor {
namespace {

using namespace ::bexlor;

// Names request types only, as Describe words the replies itself. An unlisted number becomes
// "type", and the request line prints the number after it.
const char* TypeName(uint8_t t) {
  switch (t) {
    case kPing: return "ping";
    case kValue: return "value";
    case kSet: return "set";
    case kConfigure: return "configure";
    case kQueue: return "queue";
    case kQuery: return "query";
    case kStop: return "stop";
    case kPause: return "pause";
    case kResume: return "resume";
    case kPerfReset: return "perf reset";
    case kPerfSnapshot: return "perf snapshot";
    default: return "type";
  }
}

const char* ErrorName(uint8_t e) {
  switch (e) {
    case kErrUnknownType: return "unknown request type";
    case kErrRefused: return "refused";
    case kErrNoTag: return "no tag";
    case kErrState: return "wrong state";
    case kErrNoSlot: return "no free buffer slot";
    default: return "error";
  }
}

// Declared apart from its definition to carry the printf attribute, which lets the compiler check
// arguments against the format. Text beyond 199 characters is cut, since vsnprintf keeps one of
// the 200 bytes for the terminating zero.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

// The direction selects which set of type codes applies, requests or replies. Channel and tag lead
// each line, so a queue request on channel 20 with tag 1, the repeat flag and argument 4 reads
// "SPI0_TX(20) tag 1 queue descriptor 4 repeat".
std::string Decoder::Describe(Direction direction, uint64_t payload) const {
  const Message m = ::bexlor::Decode(payload);
  const std::string ch = Format("%s(%u) tag %u", ChannelName(m.channel), m.channel, m.tag);
  if (direction == Direction::kToImage) {
    if (m.type == kSet) return Format("%s set %u = 0x%x", ch.c_str(), m.flags, m.arg);
    if (m.type == kQueue) {
      return Format("%s queue descriptor %u%s%s", ch.c_str(), m.arg, m.flags & kQueueRepeat ? " repeat" : "",
                    m.flags & kQueueClearNoSlot ? " clear-no-slot" : "");
    }
    if (m.type == kConfigure) return Format("%s configure from entry %u", ch.c_str(), m.arg);
    return Format("%s %s %u (flags 0x%x, arg 0x%x)", ch.c_str(), TypeName(m.type), m.type, m.flags, m.arg);
  }
  switch (m.type) {
    // An acknowledgement carries the type of the request it answers in its argument.
    case kAck: return Format("%s ack of %s", ch.c_str(), TypeName(static_cast<uint8_t>(m.arg)));
    case kError:
      // For this error the argument is the channel's state, so it is printed; the other errors
      // show only their code and name.
      if (m.flags == kErrState) return Format("%s error 5 wrong state, state %u", ch.c_str(), m.arg);
      return Format("%s error %u %s", ch.c_str(), m.flags, ErrorName(m.flags));
    case kValueReply: return Format("%s value %u", ch.c_str(), m.arg);
    case kComplete:
      if (m.flags == kCompleteFlag) return Format("%s buffer complete, %u bytes", ch.c_str(), m.arg);
      return Format("%s stop finished", ch.c_str());
    case kPosition: return Format("%s position: buffer tag %u at byte %u", ch.c_str(), m.flags, m.arg);
    default: return Format("%s reply %u (0x%016llx)", ch.c_str(), m.type, static_cast<unsigned long long>(payload));
  }
}

// Returns false so that a caller can record the reason and fail in one expression. A later success
// does not clear error_.
bool Client::Fail(const std::string& why) {
  error_ = why;
  return false;
}

// The observer hears of the message before it is sent, so a transcript also shows one whose
// sending fails.
bool Client::Send(const Message& m) {
  const uint64_t payload = ::bexlor::Encode(m);
  if (observer_) observer_(Direction::kToImage, payload);
  const Reply r = driver_.SendMessage(kEndpoint, payload);
  return r.ok() || Fail("send: " + r.error());
}

// Waits at most patience_ for one message; on a timeout *message is left as it was.
bool Client::Await(Message* message) {
  const std::optional<Event> e = driver_.WaitMessage(patience_, kEndpoint);
  if (!e) return Fail("no message on endpoint 6");
  if (observer_) observer_(Direction::kToHost, e->payload);
  *message = ::bexlor::Decode(e->payload);
  return true;
}

// Replies are appended to *out, which is not cleared first. If a wait fails, those that did arrive
// stay there.
bool Client::Request(Message request, size_t replies, std::vector<Message>* out) {
  if (!Send(request)) return false;
  for (size_t i = 0; i < replies; ++i) {
    Message m;
    if (!Await(&m)) return false;
    out->push_back(m);
  }
  return true;
}

// The reply is copied out before it is checked, so the caller can look at an unexpected one too.
// Type and channel must match; the tag is not compared.
bool Client::Expect(Message request, uint8_t code, Message* reply) {
  std::vector<Message> r;
  if (!Request(request, 1, &r)) return false;
  if (reply != nullptr) *reply = r[0];
  if (r[0].type != code || r[0].channel != request.channel) {
    return Fail(Format("%s: reply %u, expected %u", ChannelName(request.channel), r[0].type, code));
  }
  return true;
}

bool Client::Set(uint8_t channel, uint8_t command, uint32_t arg) {
  return Expect({channel, 0, kSet, command, arg}, kAck);
}

// Allocates everything first and fills the tables before announcing them, so the image is never
// pointed at a table that is still unwritten. Missing counts stay 0 and those beyond kShimTypes
// are ignored.
bool Client::SetUp(const std::vector<uint32_t>& counts) {
  const uint64_t list_bytes = uint64_t{kListEntries} * kSegmentEntry;
  const uint64_t response_entries = uint64_t{kChannels} * kTags;
  auto list = driver_.AllocShared(list_bytes), responses = driver_.AllocShared(response_entries * kResponseEntry);
  auto addresses = driver_.AllocShared(4096), table = driver_.AllocShared(4096), perf = driver_.AllocShared(4096);
  if (!list || !responses || !addresses || !table || !perf) return Fail("no shared memory");
  list_ = *list, responses_ = *responses, addresses_ = *addresses, counts_ = *table, perf_ = *perf;
  std::vector<uint8_t> zeros(response_entries * kResponseEntry, 0);
  driver_.WriteShared(responses_, zeros.data(), zeros.size());
  driver_.WriteShared(addresses_, zeros.data(), 48);
  std::vector<uint32_t> c(kShimTypes, 0);
  for (size_t i = 0; i < counts.size() && i < c.size(); ++i) c[i] = counts[i];
  driver_.WriteShared(counts_, c.data(), c.size() * 4);
  // Buffers are announced by page number: 0x12345000 is sent as 0x12345. The division drops the
  // low 12 bits, so the buffers must start on a 4096-byte boundary. The chain ends at the first
  // setting that is not acknowledged.
  return Set(0, kSegmentPage, static_cast<uint32_t>(list_ / 4096)) && Set(0, kSegmentCount, kListEntries) &&
         Set(0, kResponsePage, static_cast<uint32_t>(responses_ / 4096)) &&
         Set(0, kResponseCount, static_cast<uint32_t>(response_entries)) &&
         Set(0, kDeviceAddressPage, static_cast<uint32_t>(addresses_ / 4096)) && Set(0, kDeviceAddressSize, 48) &&
         Set(0, kDeviceCountPage, static_cast<uint32_t>(counts_ / 4096)) &&
         Set(0, kDeviceCountSize, kShimTypes * 4) && Set(kPerfChannel, kPerfPage, static_cast<uint32_t>(perf_ / 4096)) &&
         Set(kPerfChannel, kPerfSize, 4096);
}

// Takes whole entries from the list, rounding up: with 12-byte entries, 20 bytes take (20 + 11) /
// 12 = 2. Entries are not given back, so the list only fills. As next_entry_ never passes
// kListEntries, the subtraction cannot wrap.
uint32_t Client::Reserve(uint32_t bytes) {
  const uint32_t entries = (bytes + kSegmentEntry - 1) / kSegmentEntry;
  if (entries > kListEntries - next_entry_) return ~uint32_t{0};
  const uint32_t index = next_entry_;
  next_entry_ += entries;
  return index;
}

uint32_t Client::AddConfiguration(uint64_t mode, uint32_t fifo_size, uint32_t trigger, uint32_t limit) {
  const uint32_t index = Reserve(kShimConfigBytes);
  if (index == ~uint32_t{0}) return index;
  // Zeroed first, so that bytes past the four fields do not carry stack contents into shared
  // memory.
  uint8_t c[kShimConfigBytes] = {};
  std::memcpy(c, &mode, 8);
  std::memcpy(c + 8, &fifo_size, 4);
  std::memcpy(c + 12, &trigger, 4);
  std::memcpy(c + 16, &limit, 4);
  driver_.WriteShared(list_ + uint64_t{index} * kSegmentEntry, c, sizeof c);
  return index;
}

// Lays out a header holding the segment count, then one packed entry per segment, and writes it
// all in one go.
uint32_t Client::AddDescriptor(const std::vector<Segment>& segments) {
  const uint32_t bytes = kDescriptorHeader + static_cast<uint32_t>(segments.size()) * kSegmentEntry;
  const uint32_t index = Reserve(bytes);
  if (index == ~uint32_t{0}) return index;
  std::vector<uint8_t> d(bytes, 0);
  const uint32_t count = static_cast<uint32_t>(segments.size());
  std::memcpy(d.data() + kDescriptorCount, &count, 4);
  for (size_t i = 0; i < segments.size(); ++i) {
    // Copied field by field because an entry is 12 bytes, an 8-byte address and a 4-byte length,
    // while a Segment in memory is usually padded to 16.
    std::memcpy(d.data() + kDescriptorHeader + i * kSegmentEntry, &segments[i].address, 8);
    std::memcpy(d.data() + kDescriptorHeader + i * kSegmentEntry + 8, &segments[i].length, 4);
  }
  driver_.WriteShared(list_ + uint64_t{index} * kSegmentEntry, d.data(), d.size());
  return index;
}

// Tags count from 1, so channel 20 with tag 1 and 32 tags a channel is entry 20 * 32 + 0 = 640. A
// channel or tag out of range returns false without touching error_.
bool Client::Slot(uint32_t channel, uint8_t tag, uint64_t* start, uint64_t* end) const {
  if (channel >= kChannels || tag < 1 || tag > kTags) return false;
  uint64_t slot[2];
  if (!driver_.ReadShared(responses_ + (uint64_t{channel} * kTags + tag - 1) * kResponseEntry, slot, 16)) return false;
  *start = slot[0];
  *end = slot[1];
  return true;
}

bool Client::Snapshot(std::vector<uint8_t>* bytes) {
  // The acknowledgement must come before the read, or the buffer could still hold older contents.
  if (!Expect({kPerfChannel, 0, kPerfSnapshot, 0, 0}, kAck)) return false;
  bytes->resize(kPerfSnapshotBytes);
  return driver_.ReadShared(perf_, bytes->data(), bytes->size()) || Fail("cannot read the performance buffer");
}

// Each wait gets the full patience_ anew, so the total time grows with the number of messages.
bool Client::Completions(std::vector<std::pair<uint8_t, uint8_t>> want, std::vector<Message>* got) {
  while (!want.empty()) {
    Message m;
    if (!Await(&m)) return false;
    // Other messages, such as positions or errors, are dropped here and do not reach the caller.
    if (m.type != kComplete) continue;
    got->push_back(m);
    // Removes every equal pair, so a pair listed twice is satisfied by one completion. A
    // completion nobody asked for still goes to *got.
    std::erase(want, std::make_pair(m.channel, m.tag));
  }
  return true;
}

// For 100 bytes this allocates 64 + 100 + 64 = 228 and returns base + 64. Returns 0 when there is
// no shared memory.
uint64_t Client::Buffer(uint32_t size, const std::vector<uint8_t>* content) {
  const std::optional<uint64_t> base = driver_.AllocShared(uint64_t{size} + 2 * kGuardBytes);
  if (!base) return 0;
  std::vector<uint8_t> bytes(uint64_t{size} + 2 * kGuardBytes, kGuard);
  // Longer content is cut to size; after shorter content, the rest of the buffer keeps the guard
  // value.
  if (content != nullptr) std::memcpy(bytes.data() + kGuardBytes, content->data(), std::min<size_t>(size, content->size()));
  driver_.WriteShared(*base, bytes.data(), bytes.size());
  return *base + kGuardBytes;
}

// Needs the address and size exactly as given to Buffer, as the guards are found from them. A
// failed read also counts as not intact.
bool Client::GuardsIntact(uint64_t at, uint32_t size) const {
  std::vector<uint8_t> before(kGuardBytes), after(kGuardBytes);
  const auto guard = [](uint8_t b) { return b == kGuard; };
  return driver_.ReadShared(at - kGuardBytes, before.data(), kGuardBytes) &&
         driver_.ReadShared(at + size, after.data(), kGuardBytes) && std::all_of(before.begin(), before.end(), guard) &&
         std::all_of(after.begin(), after.end(), guard);
}

std::vector<uint8_t> Client::Read(uint64_t at, uint32_t size) const {
  std::vector<uint8_t> bytes(size);
  driver_.ReadShared(at, bytes.data(), size);
  return bytes;
}

}  // namespace host::bexlor
