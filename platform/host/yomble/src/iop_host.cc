/*
 * Reads the image's channel table and moves messages through the rings it describes, with no lock,
 * only ordered access to each slot's control word. A slot holds that word, a size and an argument;
 * the control word combines an address with two flag bits. On an inbound ring the host calls Send
 * and later Reply, on an outbound one Take and later Answer. next_ is the slot to use next, and
 * held_ keeps the unfinished ones in order, so completion is strictly oldest first.
 */
#include "host/yomble/iop_host.h"

#include <cstdio>
#include <cstring>

#include "yomble/rtxc/boot_protocol.h"

namespace host::yomble {

using namespace ::yomble::boot;

namespace {

// Set while the slot is with the ring's sending side: the host on an inbound ring, the image on
// the others. Both flags fit below the address because addresses are multiples of 4: 0x1000 handed
// over is 0x1000, handed back 0x1001.
constexpr uint32_t kOwner = 1;
constexpr uint32_t kOneWay = 2;

uint32_t Load(uint8_t const* at) {
  // Acquire order makes the size and argument read after a control word at least as new as that
  // word.
  return __atomic_load_n(reinterpret_cast<uint32_t const*>(at), __ATOMIC_ACQUIRE);
}

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool ReadChannelTable(BootPort& port, uint64_t table, std::vector<ChannelRow>* rows, std::string* error) {
  uint8_t const* base = port.Memory(table, kTableSize - 64);
  if (!base) return Fail(error, "the table is not in shared memory");
  std::vector<ChannelRow> out;
  uint64_t lowest = table + kFirstRing;
  for (uint32_t i = 0; i < kChannels; ++i) {
    uint8_t const* row = base + uint64_t{i} * kRowSize;
    // The name has to end before the type field, or building the string below would run on into
    // the numbers.
    if (!std::memchr(row, 0, kRowType)) return Fail(error, "row " + std::to_string(i) + ": name without NUL");
    ChannelRow r;
    r.name = reinterpret_cast<char const*>(row);
    std::memcpy(&r.type, row + kRowType, 4);
    std::memcpy(&r.group, row + kRowGroup, 4);
    std::memcpy(&r.slots, row + kRowSlots, 4);
    std::memcpy(&r.ring, row + kRowRing, 4);
    if (r.type > kTerminal) return Fail(error, r.name + ": unknown type " + std::to_string(r.type));
    // Computed in 64 bits so that a huge slot count cannot wrap. Each ring must start at or after
    // the end of the previous row's, which rules out overlaps but also demands that rings lie in
    // row order.
    const uint64_t end = uint64_t{r.ring} + uint64_t{r.slots} * kSlotSize;
    if (r.slots == 0 || r.ring < lowest || end > table + kTableSize - 64)
      return Fail(error, r.name + ": ring outside the table or overlapping the one before");
    lowest = end;
    out.push_back(std::move(r));
  }
  if (rows) *rows = std::move(out);
  return true;
}

HostChannel::HostChannel(BootPort& port, ChannelRow row) : port_(port), row_(std::move(row)) {}

bool HostChannel::Open(bool initialise) {
  ring_ = port_.Memory(row_.ring, uint64_t{row_.slots} * kSlotSize);
  if (!ring_) return false;
  // On an inbound ring the host sends first: its slots are its own.
  if (row_.type == kInbound && initialise)
    for (uint32_t s = 0; s < row_.slots; ++s) Write(s, kOwner, 0, 0);
  // Both sides have to begin at slot 0, so opening forgets the position and any message in flight.
  next_ = 0;
  held_.clear();
  return true;
}

uint32_t HostChannel::Control(uint32_t slot) const { return Load(ring_ + uint64_t{slot} * kSlotSize); }

void HostChannel::Write(uint32_t slot, uint32_t control, uint32_t size, uint32_t argument) {
  uint8_t* at = ring_ + uint64_t{slot} * kSlotSize;
  // The control word is stored last, with release order, so whoever sees it also sees the size and
  // argument. The full fence keeps later reads from overtaking that store, which release alone
  // does not.
  __atomic_store_n(reinterpret_cast<uint32_t*>(at + 4), size, __ATOMIC_RELAXED);
  __atomic_store_n(reinterpret_cast<uint32_t*>(at + 8), argument, __ATOMIC_RELAXED);
  __atomic_store_n(reinterpret_cast<uint32_t*>(at), control, __ATOMIC_RELEASE);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// The count of held slots matters besides the owner bit: an answered slot has the bit set again,
// and without the count Send could overwrite it before Reply had read the answer.
bool HostChannel::Send(uint32_t address, uint32_t size, uint32_t argument, uint32_t* slot) {
  if (!ring_ || row_.type != kInbound || held_.size() >= row_.slots) return false;
  if ((Control(next_) & kOwner) != kOwner) return false;  // still the firmware's
  // Clearing the low bits clears the owner bit too, and that hands the slot to the image.
  Write(next_, address & ~3u, size, argument);
  held_.push_back(next_);
  if (slot) *slot = next_;
  next_ = (next_ + 1) % row_.slots;
  return true;
}

bool HostChannel::Reply(SlotMessage* out) {
  if (!ring_ || row_.type != kInbound || held_.empty()) return false;
  // Only the oldest message is looked at: if slot 1 is answered before slot 0, its reply waits.
  // The ring is not written, as the slot is already the host's again.
  const uint32_t slot = held_.front();
  const uint32_t control = Control(slot);
  if ((control & kOwner) != kOwner) return false;
  uint8_t const* at = ring_ + uint64_t{slot} * kSlotSize;
  if (out) *out = {slot, control & ~3u, Load(at + 4), Load(at + 8), (control & kOneWay) != 0};
  held_.pop_front();
  return true;
}

bool HostChannel::Take(SlotMessage* out) {
  if (!ring_ || row_.type == kInbound) return false;
  // Taken slots keep a clear owner bit until answered, so without this limit next_ would come
  // round and take the same message twice.
  if (row_.type == kOutbound && held_.size() >= row_.slots) return false;
  const uint32_t control = Control(next_);
  if ((control & kOwner) != 0) return false;  // not handed over yet
  uint8_t const* at = ring_ + uint64_t{next_} * kSlotSize;
  SlotMessage m{next_, control & ~3u, Load(at + 4), Load(at + 8), (control & kOneWay) != 0};
  if (row_.type == kTerminal)
    Write(next_, kOwner, m.size, m.argument);  // the slot goes straight back
  else
    held_.push_back(next_);
  next_ = (next_ + 1) % row_.slots;
  if (out) *out = m;
  return true;
}

bool HostChannel::Answer(uint32_t address, uint32_t size, uint32_t argument) {
  if (!ring_ || row_.type != kOutbound || held_.empty()) return false;
  // Setting the owner bit returns the slot to the image: an answer with address 0x2000 is stored
  // as 0x2001.
  Write(held_.front(), (address & ~3u) | kOwner, size, argument);
  held_.pop_front();
  return true;
}

// The type is the index into the names, so their order matters. Larger types give null, which
// DecodeTerminalRecord uses to reject a record before its label is printed.
char const* TerminalTypeName(uint32_t type) {
  static char const* const kNames[] = {"print", "debug", "error", "assert", "log"};
  return type < 5 ? kNames[type] : nullptr;
}

bool DecodeTerminalRecord(uint32_t type, uint8_t const* bytes, uint32_t length, std::string* text,
                          std::string* error) {
  if (!TerminalTypeName(type)) return Fail(error, "unknown record type " + std::to_string(type));
  if (length == 0 || length > kTerminalRecordSize || !bytes)
    return Fail(error, "record length " + std::to_string(length) + " outside 1.." +
                           std::to_string(kTerminalRecordSize));
  std::string out;
  // Text ends at the first NUL or at the length. Bytes other than newline, tab and printable ASCII
  // become escapes, so 0x1B turns into the four characters \x1B and cannot act on a terminal.
  for (uint32_t i = 0; i < length && bytes[i]; ++i) {
    const uint8_t c = bytes[i];
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof(esc), "\\x%02X", c);
      out += esc;
    }
  }
  if (text) *text = std::move(out);
  return true;
}

}  // namespace host::yomble
