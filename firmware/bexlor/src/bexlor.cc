/*
 * Routes 64-bit endpoint 6 messages to per-channel endpoint objects through a table, and runs the
 * main loop pass that lets active endpoints retire and service their work. Host buffers arrive in
 * two halves, a page and a size; once both are in, the memory is mapped and put into effect, and
 * the device count table among them is what creates the DMA channels. Init must come first,
 * because it sets the port, the table and the register windows the rest relies on. Endpoints sit
 * on an active or an inactive list, and both the pass and the crash dump walk these lists. Log
 * rings, performance counters and the shared text buffer feed the snapshot and the crash sections.
 */
#include "bexlor/bexlor.h"

#include <cstdarg>
#include <cstring>

#include "nimbra/format.h"
#include "nimbra/mgmt.h"
#include "soc/access.h"

namespace bexlor {
namespace {

// ChannelState values index this directly, so kConfigured (2) prints as kStateInactive and
// kRunning (3) as kStateActive. StateName's bound of 5 must follow the length of this list.
const char* const kStateNames[] = {"kStateUninitialized", "kStateException", "kStateInactive", "kStateActive",
                                   "kStatePaused"};

constexpr uint32_t kTraceSleep = 0x81000008;
constexpr uint32_t kTraceWake = 0x8100000c;

// Copying byte by byte lets the host's tables be read at any alignment.
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

const char* StateName(uint32_t state) { return state < 5 ? kStateNames[state] : "Unknown"; }

namespace {

// The channel map: each run of devices of one shim type, with the shim
// index and the transmit and receive channels of its first device (each
// further device two channels on; kChannels for a direction it lacks).
struct DeviceRun {
  ShimType type;
  const char* name;
  // Lets one type be split over several runs: MCA devices 10 and 11 are in a run of their own,
  // whose channels do not follow on from the first ten.
  uint32_t first;  // the run's first device index of its type
  uint32_t count;
  uint32_t shim;
  uint32_t tx;
  uint32_t rx;
};

// Runs of one type must stand in rising order of first index, since ChannelsOf keeps the last one
// that matches. MCA needs its second run because device 10 at a step of two from 40 would land on
// 60, which is UART's first channel.
constexpr DeviceRun kDeviceRuns[] = {
    {kSpi, "SPI", 0, 5, 0, 20, 21},
    {kUart, "UART", 0, 9, 5, 60, 61},
    {kMca, "MCA", 0, 10, 14, 40, 41},
    {kMca, "MCA", 10, 2, 24, 120, 121},
    {kDpa, "DPA", 0, 2, 26, 100, kChannels},
    {kAudioLink, "LUMBRE_DREPPA", 0, 13, 28, 140, 141},
    {kPdm, "LUMBRE_PDM", 0, 1, 48, kChannels, 211},
};

// Channels of no device run.
struct NamedChannel {
  uint32_t channel;
  const char* name;
};
constexpr NamedChannel kNamedChannels[] = {
    {kControlChannel, "Control"}, {kPerfChannel, "Perf"}, {19, "AES"}, {91, "PDM0_RX"}};

// A missing direction stays kChannels whatever the device number, so callers can test for it after
// the step.
uint32_t Nth(uint32_t base, uint32_t n) { return base == kChannels ? kChannels : base + 2 * n; }

}  // namespace

// The names are formatted into a static table on the first call and later calls only index it. The
// longest, LUMBRE_DREPPA12_TX, takes 19 bytes with its terminator, within the 24 of a slot; a
// longer run name has to keep to that.
const char* ChannelName(uint32_t c) {
  static char names[kChannels][24];
  static bool built = false;
  if (!built) {
    // Every slot gets the fallback first, so channels that neither table below covers still have
    // text.
    for (uint32_t i = 0; i < kChannels; ++i) _nbrk_format(names[i], sizeof names[i], "Unknown");
    for (const NamedChannel& n : kNamedChannels) _nbrk_format(names[n.channel], 24, "%s", n.name);
    for (const DeviceRun& r : kDeviceRuns) {
      for (uint32_t i = 0; i < r.count; ++i) {
        const uint32_t device = r.first + i;
        if (r.tx != kChannels) _nbrk_format(names[Nth(r.tx, i)], 24, "%s%u_TX", r.name, device);
        if (r.rx != kChannels) _nbrk_format(names[Nth(r.rx, i)], 24, "%s%u_RX", r.name, device);
      }
    }
    built = true;
  }
  return c < kChannels ? names[c] : "Unknown";
}

// Adds up the runs of a type, so MCA gives 10 + 2 = 12 and a type without a run gives 0.
// CreateChannels cuts the host's counts to this.
uint32_t MaxDevices(uint32_t type) {
  uint32_t n = 0;
  for (const DeviceRun& r : kDeviceRuns) {
    if (r.type == type) n += r.count;
  }
  return n;
}

// Finds the run that holds device i and steps from its first device. MCA device 11 matches both
// MCA runs and keeps the second: n = 11 - 10 = 1, hence shim 25, transmit 122 and receive 123.
DeviceChannels ChannelsOf(uint32_t type, uint32_t i) {
  // A device past the last run of its type takes that run's step on.
  const DeviceRun* run = nullptr;
  for (const DeviceRun& r : kDeviceRuns) {
    if (r.type == type && i >= r.first) run = &r;
  }
  // All three values are one past their valid range, so a caller has to check the channel numbers
  // before it uses the shim index.
  if (run == nullptr) return {kShimIndices, kChannels, kChannels};
  const uint32_t n = i - run->first;
  return {run->shim + n, Nth(run->tx, n), Nth(run->rx, n)};
}

// log_index_ is the slot written next, and logged_ stops at kLogEntries. Once the ring is full,
// each new message replaces the oldest.
void BexlorEndpoint::Log(const Message& m) {
  log_[log_index_] = Encode(m);
  log_index_ = (log_index_ + 1) % kLogEntries;
  if (logged_ < kLogEntries) ++logged_;
}

// Each reply is logged before it is sent. Send waits for room without limit, which is why Pass
// takes no message while the outbox is full. The channel byte is a parameter so that Error can
// answer on channel 0 instead of its own.
void BexlorEndpoint::Post(uint8_t channel_byte, uint8_t tag, uint8_t code, uint8_t detail, uint32_t arg) {
  const Message r{channel_byte, tag, code, detail, arg};
  Log(r);
  owner_->port().Send(Encode(r));
}

void BexlorEndpoint::Reply(uint8_t tag, uint8_t code, uint8_t detail, uint32_t arg) {
  Post(static_cast<uint8_t>(channel), tag, code, detail, arg);
}

// Only the two success codes pass; another code is a firmware error and stops the image. Errors go
// through Error, which has its own checks.
void BexlorEndpoint::Acknowledge(uint8_t tag, uint8_t code, uint8_t detail, uint32_t arg) {
  if (code != kAck && code != kValueReply) return owner_->Fatal("attempted to send unsupported reply %d", code);
  Reply(tag, code, detail, arg);
}

// A channel error goes out on channel 0 with this endpoint's channel number as the argument. Other
// errors go out on the endpoint's own channel, and their argument is dropped to 0 unless the code
// is kErrState.
void BexlorEndpoint::Error(uint8_t tag, uint8_t code, uint32_t arg) {
  if (code == 0 || code > kErrNoSlot) return owner_->Fatal("attempt to send unsupported error %d", code);
  if (code == kErrChannel) return Post(0, tag, kError, code, channel);
  Reply(tag, kError, code, code == kErrState ? arg : 0);
}

void BexlorEndpoint::DumpLog() {
  owner_->Print("EP Message Log\n");
  for (uint32_t i = 0; i < logged_; ++i) {
    // Starts at the oldest entry; kLogEntries is added first so that the unsigned subtraction
    // cannot wrap. With 3 messages logged and log_index_ at 3, the slots read are 0, 1 and 2.
    const Message m = Decode(log_[(log_index_ + kLogEntries - logged_ + i) % kLogEntries]);
    owner_->Print("T:%d O: %d P: %d D: 0x%08X\n", m.tag, m.type, m.flags, m.arg);
  }
}

// The port is stored first because Now, the mappings and Fatal all go through it. Interrupt setup
// comes last, after the windows are mapped.
void Bexlor::Init(Port* port, const BlockWindows& blocks) {
  port_ = port;
  blocks_ = blocks;
  // No entry is left null: each points at the default endpoint until a real channel takes it over,
  // here or in CreateChannels.
  for (BexlorEndpoint*& e : table_) e = &default_;
  default_.owner_ = this;
  default_.channel = kChannels;
  control_.owner_ = this;
  control_.channel = kControlChannel;
  perf_.owner_ = this;
  perf_.channel = kPerfChannel;
  table_[kControlChannel] = &control_;
  table_[kPerfChannel] = &perf_;
  // The inactive list starts as control, then perf. The default endpoint is on neither list, so
  // the dumps do not show it.
  control_.next = &perf_;
  inactive_ = &control_;
  perf_.reset_time = port_->Now();
  for (uint32_t b = 0; b < 5; ++b) {
    if (!port_->MapDevice(blocks_.physical[b], 0x100000, &block_va[b])) Fatal("cannot map shim block %u", b);
  }
  if (!port_->MapDevice(blocks_.wrapper, blocks_.wrapper_size, &wrapper_va) ||
      !port_->MapDevice(blocks_.shim_controller, blocks_.shim_controller_size, &shim_controller_va)) {
    return Fatal("cannot map the wrapper or the shim controller");
  }
  ShimIrqSetup();
}

// Acts only on the step from SLEEP_8 to RUNNING, and writes the tunables again from the host's
// still mapped buffers. A table the host never gave is skipped.
void Bexlor::ShimPower(uint32_t from, uint32_t to) {
  if (to != NBRK_POWER_RUNNING || from != NBRK_POWER_SLEEP_8) return;
  if (tunables[0].mapped) ApplyTunables(tunables[0], wrapper_va, blocks_.wrapper_size);
  if (tunables[1].mapped) ApplyTunables(tunables[1], shim_controller_va, blocks_.shim_controller_size);
}

// On the same power step as ShimPower, sets the interrupts up again, the audio ones only where
// they had been set up before. The final wake makes the main thread run a pass even if no message
// arrives.
void Bexlor::ChannelPower(uint32_t from, uint32_t to) {
  if (to != NBRK_POWER_RUNNING || from != NBRK_POWER_SLEEP_8) return;
  ShimIrqSetup();
  for (uint32_t which = 0; which < 2; ++which) {
    if (audio_set_up_[which]) AudioIrqSetup(which);
  }
  Wake();
}

// Searches only the channels made so far, so control, perf and channels not created give null.
DmaEndpoint* Bexlor::dma(uint32_t n) {
  for (uint32_t i = 0; i < dma_count_; ++i) {
    if (dma_[i].channel == n) return &dma_[i];
  }
  return nullptr;
}

void Bexlor::Dispatch(uint64_t payload) {
  const Message m = Decode(payload);
  channel(m.channel)->handle(m);
}

// One turn of the main loop: retire finished work, take at most one message, then service the
// active endpoints. It sleeps only when nothing set work_, so a queue of messages is drained one
// per pass before the thread rests.
void Bexlor::Pass() {
  const uint64_t start = port_->Now();
  for (BexlorEndpoint* e = active_; e != nullptr;) {
    // Read before the call, because an endpoint that gets deactivated has its next pointer moved
    // to the inactive list, and the walk would carry on there.
    BexlorEndpoint* next = e->next;
    e->retire();
    e = next;
  }
  if (port_->OutboxFull()) {
    // No replies while the host is not draining them: wait for room (or
    // for the shims) instead of spinning.
    Sleep(true);
  } else {
    uint64_t m;
    if (port_->Receive(&m)) {
      // Prevents the sleep below, so the next pass looks at the receive queue again.
      work_ = true;
      Dispatch(m);
    }
    for (BexlorEndpoint* e = active_; e != nullptr;) {
      BexlorEndpoint* next = e->next;
      e->service();
      e = next;
    }
    // Taken before the sleep so that busy and sleep time do not overlap. Passes that find the
    // outbox full add to neither busy nor passes.
    perf_.busy += port_->Now() - start;
    ++perf_.passes;
    if (!work_) Sleep(false);
  }
  work_ = false;
}

// Both kinds of sleep come through here, so the sleep count and time cover waiting for outbox room
// as well as idling.
void Bexlor::Sleep(bool outbox_full) {
  ++perf_.sleeps;
  const uint64_t start = port_->Now();
  port_->Trace(kTraceSleep, 0);
  port_->Sleep(outbox_full);
  port_->Trace(kTraceWake, 0);
  perf_.sleep += port_->Now() - start;
}

// Unlinks the endpoint through the pointer that leads to it, so the list head needs no special
// case, then pushes it on the front of the active list. One activated while a message is
// dispatched is serviced in the same pass; one pushed during the service walk waits for the next.
// Repeated calls do nothing.
void Bexlor::Activate(BexlorEndpoint* e) {
  if (e->active) return;
  for (BexlorEndpoint** p = &inactive_; *p != nullptr; p = &(*p)->next) {
    if (*p == e) {
      *p = e->next;
      break;
    }
  }
  e->next = active_;
  active_ = e;
  e->active = true;
}

// The mirror of Activate; the endpoint goes to the front of the inactive list, so creation order
// is not kept.
void Bexlor::Deactivate(BexlorEndpoint* e) {
  if (!e->active) return;
  for (BexlorEndpoint** p = &active_; *p != nullptr; p = &(*p)->next) {
    if (*p == e) {
      *p = e->next;
      break;
    }
  }
  e->next = inactive_;
  inactive_ = e;
  e->active = false;
}

// Gives a pointer to the entry at index if the whole range lies in the host's list, otherwise
// null. With 10 entries the list is 120 bytes: index 9 is at offset 108, so 12 bytes fit and 13 do
// not. Testing the offset first keeps list - offset from wrapping.
const uint8_t* Bexlor::SegmentBytes(uint64_t index, uint64_t bytes) const {
  if (!segments.mapped) return nullptr;
  const uint64_t list = segments.size * kSegmentEntry;
  const uint64_t offset = index * kSegmentEntry;
  if (offset > list || bytes > list - offset) return nullptr;
  return reinterpret_cast<const uint8_t*>(segments.va) + offset;
}

// Tags count from 1 and each channel owns kTags entries in a row: channel 2 with tag 5 is 2 * 32 +
// 5 - 1 = 68. A tag or channel out of range stops the image, and false covers a port whose Stop
// returns.
bool Bexlor::ResponseEntry(uint32_t c, uint8_t tag, uint32_t* entry) {
  if (tag < 1 || tag > kTags) return Fatal("Endpoint Tag %d Overflows Response Buffer.", tag), false;
  if (c >= kChannels) return Fatal("Endpoint Index %d Overflows Response Buffer.", c), false;
  *entry = c * kTags + tag - 1;
  return true;
}

// The size here counts entries, not bytes. Entry 68 starts at byte 1088 and holds start, then end.
void Bexlor::WriteResponse(uint32_t entry, uint64_t start, uint64_t end) {
  if (!responses.mapped || entry >= responses.size) return;  // outside what the host gave
  uint8_t* p = reinterpret_cast<uint8_t*>(responses.va) + uint64_t{entry} * kResponseEntry;
  std::memcpy(p, &start, 8);
  std::memcpy(p + 8, &end, 8);
  // Without the clean the times could stay in the processor's cache, unseen by the host.
  port_->Clean(responses.va + uint64_t{entry} * kResponseEntry, kResponseEntry);
}

// Stores one half of a buffer's description and returns 0, or an error code. Each half is accepted
// once; a repeat is refused even with the same value. A size over the limit leaves the half unset,
// so it may be sent again.
uint8_t Bexlor::SetBuffer(HostBuffer& b, bool page, uint32_t arg, uint64_t max_size) {
  if (page ? b.page_set : b.size_set) return kErrRefused;
  if (page) {
    // Widened before the multiplication, so page numbers whose address lies above 4 GiB are kept
    // whole.
    b.page = uint64_t{arg} * kPage;
    b.page_set = true;
  } else {
    if (arg > max_size) return kErrRefused;
    b.size = arg;
    b.size_set = true;
  }
  return 0;
}

// A setting whose buffer is refused (too small, or no memory there) is
// not used up: the host may give a correct one next.
void Bexlor::ForgetSetting(HostBuffer& b, bool page) {
  // Only the half that came last is cleared. The other stays set, and a second setting for it is
  // still refused.
  if (page) {
    b.page = 0;
    b.page_set = false;
  } else {
    b.size = 0;
    b.size_set = false;
  }
}

// Runs once a buffer is mapped and tells the buffers apart by their address. Segments, responses
// and crash text need nothing more than the mapping.
void Bexlor::OnMapped(HostBuffer& b) {
  if (&b == &device_counts) {
    CreateChannels();
  } else if (&b == &device_addresses) {
    // Three entries of 16 bytes, a base and a size each; a shorter table is ignored as a whole.
    if (b.size < 48) return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.va);
    for (uint32_t d = 0; d < 3; ++d) {
      const uint64_t base = Load64(p + 16 * d), size = Load64(p + 16 * d + 8);
      if (base == 0) continue;
      // Recorded before the mapping is tried, so that the crash section can name the address of a
      // device that did not map.
      device_pa[d] = base;
      uint64_t va;
      if (d == 0) {  // the always-on power manager: only its registers are dumped
        if (size >= kPmgrWindow && port_->MapDevice(base, kPmgrWindow, &va)) pmgr_va = va;
      } else if (size >= 0x100000 && port_->MapDevice(base, 0x100000, &va)) {
        // Entries 1 and 2 go to block_va[3] and block_va[4], which Init also maps. If the size is
        // too small or the mapping fails, the earlier address stays.
        block_va[2 + d] = va;
      }
    }
  } else if (&b == &tunables[0] || &b == &tunables[1]) {
    if (&b == &tunables[0]) {
      ApplyTunables(b, wrapper_va, blocks_.wrapper_size);
    } else {
      ApplyTunables(b, shim_controller_va, blocks_.shim_controller_size);
    }
  }
}

// Each 24-byte entry holds offset, width, mask and value, and changes only the bits in its mask:
// old 0xF0, mask 0x0F and value 0x05 give 0xF5. Entries are applied in table order.
void Bexlor::ApplyTunables(const HostBuffer& b, uint64_t window, uint64_t window_size) {
  if (b.size % kTunableEntry != 0) return Fatal("Invalid tunable buffer size: %lu\n", static_cast<unsigned long>(b.size));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(b.va);
  for (uint64_t at = 0; at < b.size; at += kTunableEntry) {
    const uint32_t offset = Load32(p + at), width = Load32(p + at + 4);
    const uint64_t mask = Load64(p + at + 8), value = Load64(p + at + 16);
    if (width == 0) continue;
    // Stops at the first bad width, with the entries before it already written. Width 0 merely
    // skips its entry.
    if (width != 4 && width != 8) return Fatal("Invalid tunable size: %u\n", width);
    // Only registers inside the block's own window, at their alignment.
    if (offset % width != 0 || offset > window_size - width) continue;
    const uint64_t old = width == 4 ? soc::Read32(window + offset) : soc::Read64(window + offset);
    const uint64_t next = (value & mask) | (old & ~mask);
    // A register that already holds the result is read but not written, so applying a table twice
    // causes no second write.
    if (next == old) continue;
    if (width == 4) {
      soc::Write32(window + offset, static_cast<uint32_t>(next));
    } else {
      soc::Write64(window + offset, next);
    }
  }
}

// Builds the DMA endpoints from the host's eight 32-bit counts, and does so once. A table that is
// too short leaves the flag clear.
void Bexlor::CreateChannels() {
  if (channels_created_ || device_counts.size < kShimTypes * 4) return;
  channels_created_ = true;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(device_counts.va);
  // New channels join the inactive list at its end, in the order they are
  // made.
  BexlorEndpoint** tail = &inactive_;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (uint32_t type = 0; type < kShimTypes; ++type) {
    const uint32_t count = Load32(p + 4 * type);
    // A count over 30 stops the image, while one between the hardware's number and 30 is cut down:
    // 7 SPI devices become 5.
    if (count > 30) return Fatal("Device count for type %d is too large: %d\n", type, count);
    if ((type == 4 || type == kAudioLink2) && count != 0) return Fatal("Unknown device type: %d\n", type);
    const uint32_t n = count < MaxDevices(type) ? count : MaxDevices(type);  // the hardware has no more
    for (uint32_t i = 0; i < n; ++i) {
      const DeviceChannels dc = ChannelsOf(type, i);
      // Direction 0 is receive and 1 is transmit, so a device's receive channel is made first.
      for (uint32_t dir = 0; dir < 2; ++dir) {
        const uint32_t number = dir == 1 ? dc.tx : dc.rx;
        // Drops a direction the device lacks, and also channels beyond the fixed array.
        if (number >= kChannels || dma_count_ >= kMaxDmaChannels) continue;
        DmaEndpoint& e = dma_[dma_count_++];
        if (!e.Init(this, number, type, dc.shim, dir)) return;
        shims_[dc.shim][dir] = &e.shim;
        *tail = &e;
        tail = &e.next;
        // From here on messages for this number reach the new endpoint instead of the default one.
        table_[number] = &e;
      }
    }
  }
}

// Handles ping, the value request and the buffer settings. Each setting gets exactly one answer,
// and a failed mapping is reported on the message that completed the pair.
void BexlorControlEndpoint::handle(const Message& m) {
  Log(m);
  Bexlor& b = *owner_;
  if (m.type == kPing) return Acknowledge(m.tag, kAck, 0, m.type);
  if (m.type == kValue) return m.flags != 0 ? Error(m.tag, kErrRefused) : Acknowledge(m.tag, kValueReply, m.flags, 8);
  if (m.type != kSet) return Error(m.tag, kErrUnknownType);
  HostBuffer* buffer = nullptr;
  // The limit unless a case lowers it: whatever fits the 32-bit argument.
  uint64_t max = ~uint32_t{0};
  switch (m.flags) {
    case kSegmentPage: case kSegmentCount: buffer = &b.segments, max = kMaxSegments; break;
    case kResponsePage: case kResponseCount: buffer = &b.responses, max = kMaxResponses; break;
    case kCrashTextPage: case kCrashTextSize: buffer = &b.crash_text; break;
    case kDeviceAddressPage: case kDeviceAddressSize: buffer = &b.device_addresses; break;
    case kDeviceCountPage: case kDeviceCountSize: buffer = &b.device_counts; break;
    case kWrapperTunablePage: case kWrapperTunableSize: buffer = &b.tunables[0]; break;
    case kShimTunablePage: case kShimTunableSize: buffer = &b.tunables[1]; break;
    default: return Error(m.tag, kErrRefused);
  }
  // From kDeviceAddressPage up, even commands carry pages and odd ones sizes (26 page, 27 size);
  // the lower ones do not follow that, so they are listed. A new command has to fit this test.
  const bool is_page = m.flags == kSegmentPage || m.flags == kResponsePage || m.flags == kCrashTextPage ||
                       (m.flags >= kDeviceAddressPage && m.flags % 2 == 0);
  if (b.SetBuffer(*buffer, is_page, m.arg, max) != 0) return Error(m.tag, kErrRefused);
  // The halves may come in either order; whichever arrives second triggers the mapping.
  if (buffer->page_set && buffer->size_set && !buffer->mapped) {
    // Segment and response sizes count entries, the others bytes. The largest response table is
    // 65536 * 16 bytes, or 1 MiB.
    const uint64_t unit = buffer == &b.segments ? kSegmentEntry : buffer == &b.responses ? kResponseEntry : 1;
    const uint64_t bytes = buffer->size * unit;
    if (bytes == 0 || !b.port().MapMemory(buffer->page, bytes, &buffer->va)) {
      b.ForgetSetting(*buffer, is_page);
      return Error(m.tag, kErrRefused);
    }
    buffer->mapped = true;
    b.OnMapped(*buffer);  // in effect before the acknowledgement
  }
  Acknowledge(m.tag, kAck, 0, m.type);
}

void BexlorPerfEndpoint::handle(const Message& m) {
  Log(m);
  Bexlor& b = *owner_;
  switch (m.type) {
    // Acknowledged even when no buffer is mapped, in which case nothing is written.
    case kPerfSnapshot: b.WriteSnapshot(); return Acknowledge(m.tag, kAck, 0, m.type);
    case kPerfReset:
      busy = sleep = irq = 0, passes = sleeps = 0;
      for (uint64_t& t : shim_time) t = 0;
      // Snapshots report elapsed time from this point, so it restarts together with the counters.
      reset_time = b.port().Now();
      return Acknowledge(m.tag, kAck, 0, m.type);
    case kSet: {
      if (m.flags != kPerfPage && m.flags != kPerfSize) return Error(m.tag, kErrRefused);
      HostBuffer& p = b.perf_buffer;
      if (b.SetBuffer(p, m.flags == kPerfPage, m.arg, ~uint32_t{0}) != 0) return Error(m.tag, kErrRefused);
      if (p.page_set && p.size_set && !p.mapped) {
        // The buffer must hold a full snapshot before it is accepted; WriteSnapshot always cleans
        // that many bytes.
        if (p.size < kPerfSnapshotBytes || !b.port().MapMemory(p.page, p.size, &p.va)) {
          b.ForgetSetting(p, m.flags == kPerfPage);
          return Error(m.tag, kErrRefused);
        }
        p.mapped = true;
      }
      return Acknowledge(m.tag, kAck, 0, m.type);
    }
    default: return Error(m.tag, kErrUnknownType);
  }
}

// Five 64-bit values fill bytes 0 to 39, the two 32-bit counts sit at 40 and 44, and the shim
// times start at 48. That leaves 800 of the 848 bytes, room for kPerfSlots 8-byte times.
void Bexlor::WriteSnapshot() {
  if (!perf_buffer.mapped || perf_buffer.size < kPerfSnapshotBytes) return;
  uint8_t* p = reinterpret_cast<uint8_t*>(perf_buffer.va);
  const uint64_t head[5] = {port_->Now() - perf_.reset_time, perf_.busy, perf_.sleep, 0, perf_.irq};
  std::memcpy(p, head, sizeof head);
  std::memcpy(p + 40, &perf_.passes, 4);
  std::memcpy(p + 44, &perf_.sleeps, 4);
  std::memcpy(p + 48, perf_.shim_time, sizeof perf_.shim_time);
  port_->Clean(perf_buffer.va, kPerfSnapshotBytes);
}

// Appends to the text buffer and copies just the new part to the host's. Text printed before the
// host gave its buffer is not copied later.
void Bexlor::Print(const char* format, ...) {
  const uint32_t from = text_length_;
  va_list args;
  va_start(args, format);
  text_length_ += static_cast<uint32_t>(_nbrk_vformat(text_ + text_length_, sizeof text_ - text_length_, format, args));
  // Keeps the length on the last byte when the text did not fit, so the remaining size passed to
  // the next call cannot wrap.
  if (text_length_ >= sizeof text_) text_length_ = sizeof text_ - 1;
  va_end(args);
  // The host's crash text buffer, once it gave one, holds the same text.
  if (!crash_text.mapped || from + 1 >= crash_text.size) return;
  // Keeps one byte for the terminator. With a 16-byte host buffer, from at 10 and the text now 40
  // long, end is 15: five bytes are copied and the zero goes to byte 15.
  const uint64_t end = text_length_ + 1 < crash_text.size ? text_length_ : crash_text.size - 1;
  char* host = reinterpret_cast<char*>(crash_text.va);
  std::memcpy(host + from, text_ + from, end - from);
  host[end] = 0;
  port_->Clean(crash_text.va + from, end - from + 1);
}

// Formats into its own line and leaves the collected text alone. The flag is set before Stop,
// which may return under a test's port.
void Bexlor::Fatal(const char* format, ...) {
  char line[320];
  va_list args;
  va_start(args, format);
  _nbrk_vformat(line, sizeof line, format, args);
  va_end(args);
  stopped = true;
  port_->Stop(line);
}

void Bexlor::PrintPage(const PageRecord& p) {
  Print("\tStyle: %d\n", p.style);
  Print("\tData VA: 0x%08llx\n", static_cast<unsigned long long>(p.va));
  Print("\tData PA: 0x%016llx\n", static_cast<unsigned long long>(p.pa));
  Print("\tLength: 0x%08x\n", p.length);
  Print("\tCompTime: 0x%016llx\n", static_cast<unsigned long long>(p.comp_time));
  Print("\tOwner: 0x%08llx\n", static_cast<unsigned long long>(p.owner));
}

// Builds one crash section in the shared text buffer and returns the bytes copied. Types 3 and 4
// add shim state, 4 and 10 add device mappings and power manager registers, and each type ends
// with the endpoint dump. Text collected before the call leads the section.
uint64_t Bexlor::CrashSection(uint32_t type, void* buffer, uint64_t space) {
  const uint32_t collected = text_length_;
  if (type == 3 || type == 4) {
    PrintShimStatus();
    const uint64_t axi = block_va[kShimBlocks - 1];
    Print("Shim machine check: AXI_Error_Status 0x%08x  AWADDR 0x%08x AWID 0x%08x ARADDR 0x%08x ARID 0x%08x",
          soc::Read32(axi + 0xFC004), soc::Read32(axi + 0xFC008), soc::Read32(axi + 0xFC00C),
          soc::Read32(axi + 0xFC010), soc::Read32(axi + 0xFC014));
  }
  if (type == 4 || type == 10) {
    const uint64_t mapped[3] = {pmgr_va, block_va[kAudioBlock], block_va[kAudioBlock + 1]};
    for (uint32_t d = 0; d < 3; ++d) {
      if (mapped[d] == 0) {
        Print("WARNING: device %d is not mapped, pbase=%p\n", d, reinterpret_cast<void*>(device_pa[d]));
      }
    }
    if (pmgr_va == 0) {
      Print("PMGR_AON not mapped; skipping PS reg dump\n");
    } else {
      for (uint32_t r = 0; r < kPmgrRegisters; ++r) Print("PMGR_AON[0x%x] = 0x%x\n", 4 * r, soc::Read32(pmgr_va + 4 * r));
    }
  }
  DumpText();
  // Cut to the caller's space and copied without a terminator, so the caller must use the returned
  // length.
  const uint64_t n = text_length_ < space ? text_length_ : space;
  std::memcpy(buffer, text_, n);
  // Rolls the buffer back to what was there on entry, so the next section does not repeat this
  // one. The host's copy is not rolled back.
  text_length_ = collected;
  text_[collected] = 0;
  return n;
}

// Active endpoints print their log and their own state, inactive ones only the log. It follows the
// live lists, so they must not change during the dump.
void Bexlor::DumpText() {
  Print("---Active Endpoints---\n");
  for (BexlorEndpoint* e = active_; e != nullptr; e = e->next) {
    Print("Endpoint(%d) : %s\n", e->channel, ChannelName(e->channel));
    e->DumpLog();
    e->dump();
  }
  Print("---Inactive Endpoints---\n");
  for (BexlorEndpoint* e = inactive_; e != nullptr; e = e->next) {
    Print("Endpoint(%d) : %s\n", e->channel, ChannelName(e->channel));
    e->DumpLog();
  }
  Print("Shim states:\n");
  for (uint32_t i = 0; i < dma_count_; ++i) {
    // Direction 1, the transmit side in CreateChannels, is labelled M2D.
    Print(dma_[i].shim.direction() == 1 ? "Index %d: M2D\n" : "Index %d: D2M\n", dma_[i].shim.index());
    dma_[i].shim.Dump();
  }
}

}  // namespace bexlor
