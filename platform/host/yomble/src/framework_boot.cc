/*
 * Carries out the host's half of the image's start-up, suspend and resume handshakes, using a few
 * shared registers and shared memory reached through a BootPort. ColdBoot runs the steps in their
 * one working order: read the request, answer it with a parameter block, learn where the channel
 * table is, prepare the inbound rings, acknowledge, and wait for the end. The same registers
 * change meaning from step to step, so a step taken early or twice reads a value that belongs to
 * another. Each wait ends in WaitRegister, which knows both ports that step the image's clock and
 * ports that leave it running.
 */
#include "host/yomble/framework_boot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "yomble/rtxc/boot_protocol.h"

namespace host::yomble {

using namespace ::yomble::boot;

bool BootPort::Pass() { return false; }

FunctionPort::FunctionPort(std::function<uint32_t(unsigned)> read, std::function<void(unsigned, uint32_t)> write,
                           std::function<uint8_t*(uint64_t, uint64_t)> memory, std::function<void()> powerOn,
                           std::function<void()> settle, std::function<void()> step)
    : settle_(std::move(settle)),
      step_(std::move(step)),
      read_(std::move(read)),
      write_(std::move(write)),
      memory_(std::move(memory)),
      powerOn_(std::move(powerOn)) {}
FunctionPort::~FunctionPort() = default;
uint32_t FunctionPort::ReadRegister(unsigned index) { return read_(index); }
void FunctionPort::WriteRegister(unsigned index, uint32_t value) { write_(index, value); }
uint8_t* FunctionPort::Memory(uint64_t physical, uint64_t length) { return memory_(physical, length); }
void FunctionPort::PowerOn() { powerOn_(); }
void FunctionPort::Settle() {
  if (settle_) settle_();
}
// Without a step function the answer is that no clock was moved, and WaitRegister then does its
// own sleeping.
bool FunctionPort::Pass() {
  if (!step_) return BootPort::Pass();
  step_();
  return true;
}

FrameworkBoot::FrameworkBoot(BootPort& port, std::chrono::milliseconds patience) : port_(port), patience_(patience) {}

// The register is looked at before the limits, so a value already there counts even if the image
// is gone. Patience is measured in real time and, on a stepping port, also in steps: 500 ms allows
// about 500 of them.
bool FrameworkBoot::WaitRegister(unsigned index, uint32_t value) {
  const auto deadline = std::chrono::steady_clock::now() + patience_;
  int64_t steps = 0;  // of 1 ms of the image's clock, on a port that steps it
  // An image on its own writes the register without ringing anything: the
  // first looks follow one another at once (each is a read from the
  // image), then the wait sleeps between looks, from kFirstLookSleep
  // doubling up to kLongestLookSleep. It never yields: on a machine whose
  // processors are all busy a yield hands the processor to another task
  // for the rest of its slice.
  unsigned looks = 0;
  std::chrono::microseconds sleep = kFirstLookSleep;
  port_.Settle();
  while (port_.ReadRegister(index) != value) {
    if (port_.Gone() || std::chrono::steady_clock::now() > deadline || steps > patience_.count()) return false;
    if (port_.Pass()) {
      ++steps;
    } else if (++looks > kLooksBeforeSleep) {
      // The sleep is cut to the time left plus a microsecond, so the last look comes just after
      // the deadline instead of a whole doubled sleep later.
      std::this_thread::sleep_for(std::min<std::chrono::microseconds>(
          sleep, std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()) +
                     std::chrono::microseconds(1)));
      sleep = std::min(2 * sleep, kLongestLookSleep);
    }
  }
  return true;
}

bool FrameworkBoot::WaitRequest(BootRequest* out) {
  if (!WaitRegister(kRegStatus, kHandshakeWord)) return false;
  // These values have to be picked up now: AnswerRequest overwrites kRegChannels and Acknowledge
  // overwrites kRegExtraHeap.
  if (out) {
    out->channels = port_.ReadRegister(kRegChannels);
    out->tableSize = port_.ReadRegister(kRegTableSize);
    out->rowSize = port_.ReadRegister(kRegRowSize);
    out->extraHeap = port_.ReadRegister(kRegExtraHeap);
    out->hostFlag = port_.ReadRegister(kRegHostFlag);
  }
  return true;
}

bool FrameworkBoot::AnswerRequest(BootLayout const& l) {
  const uint64_t bytes = kBlockHeader + 4ull * l.args.size();
  uint8_t* block = port_.Memory(l.block, bytes);
  // The block's address is passed in a 32-bit register, so a higher one cannot be announced.
  if (!block || l.block > UINT32_MAX) return false;
  std::memset(block, 0, bytes);
  auto put = [block](uint32_t offset, uint64_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    std::memcpy(block + offset, &v, sizeof(v));
  };
  put(kBlockPhysicalBase, l.physicalBase);
  put(kBlockTable, l.table);
  put(kBlockSharedBase, l.sharedBase);
  put(kBlockSharedSize, l.sharedSize);
  put(kBlockExtraBase, l.extraSize ? l.extraBase : 0);
  put(kBlockExtraSize, l.extraSize);
  put(kBlockBoardId, l.boardId);
  put(kBlockLogBase, l.logBase);
  put(kBlockLogSize, l.logSize);
  put(kBlockLogOffset, l.logOffset);
  put(kBlockTableRegion, l.tableRegion);
  put(kBlockArgCount, l.args.size());
  for (size_t i = 0; i < l.args.size(); ++i) put(kBlockArgs + 4 * static_cast<uint32_t>(i), l.args[i]);
  // The fence orders the block's contents before the registers that announce it, and the status
  // comes after the address. Writing the complement also removes the handshake word left by the
  // request; otherwise WaitTable, which waits for that same word, would succeed at once.
  std::atomic_thread_fence(std::memory_order_release);
  port_.WriteRegister(kRegChannels, static_cast<uint32_t>(l.block));
  port_.WriteRegister(kRegStatus, ~kHandshakeWord);
  return true;
}

bool FrameworkBoot::WaitTable(uint64_t* table) {
  if (!WaitRegister(kRegStatus, kHandshakeWord)) return false;
  // The register that gave the channel count and then took the block's address now holds the
  // address of the table.
  table_ = port_.ReadRegister(kRegChannels);
  if (table) *table = table_;
  return true;
}

// Sets the control word of each inbound slot to 1, the owner bit HostChannel::Send looks for; with
// the bit clear Send would refuse the slot. Rows of other types are left as the image wrote them.
bool FrameworkBoot::PrepareInbound(uint64_t table) {
  uint8_t* rows = port_.Memory(table, kTableSize - 64);
  if (!rows) return false;
  for (uint32_t i = 0; i < kChannels; ++i) {
    uint32_t type, slots, ring;
    std::memcpy(&type, rows + i * kRowSize + kRowType, 4);
    std::memcpy(&slots, rows + i * kRowSize + kRowSlots, 4);
    std::memcpy(&ring, rows + i * kRowSize + kRowRing, 4);
    if (type != kInbound) continue;
    uint8_t* slot = port_.Memory(ring, uint64_t{slots} * kSlotSize);
    if (!slot) return false;
    for (uint32_t s = 0; s < slots; ++s) {
      const uint32_t owned = 1;
      std::memcpy(slot + s * kSlotSize, &owned, 4);
    }
  }
  std::atomic_thread_fence(std::memory_order_release);
  return true;
}

void FrameworkBoot::Acknowledge() { port_.WriteRegister(kRegExtraHeap, kHandshakeWord); }

// Acknowledge has to come first: the register could still hold a requested extra heap of 0, which
// would pass for the end of the boot.
bool FrameworkBoot::WaitBootDone() { return WaitRegister(kRegExtraHeap, 0); }

bool FrameworkBoot::ColdBoot(BootLayout const& layout, BootRequest* request, uint64_t* table) {
  uint64_t t = 0;
  if (!WaitRequest(request) || !AnswerRequest(layout) || !WaitTable(&t) || !PrepareInbound(t)) return false;
  // Handed out before the last wait, so the caller can have a table address although the result is
  // false.
  if (table) *table = t;
  Acknowledge();
  return WaitBootDone();
}

bool FrameworkBoot::WaitSuspended() { return WaitRegister(kRegChannels, kHandshakeWord); }

bool FrameworkBoot::Resume(uint32_t status) {
  // 0 is what ColdRestart writes to ask for a fresh start, and the handshake word would satisfy
  // the wait below before the image had done anything.
  if (status == 0 || status == kHandshakeWord) return false;
  port_.WriteRegister(kRegStatus, status);
  port_.PowerOn();
  return WaitRegister(kRegStatus, kHandshakeWord);
}

void FrameworkBoot::ColdRestart() {
  port_.WriteRegister(kRegStatus, 0);
  port_.PowerOn();
}

}  // namespace host::yomble
