// The shim blocks' interrupts: set-up, and the trigger, time-out and error
// handlers. Bit n of the 64-bit masks is shim index n; each block's status
// registers count from its first index.
#include "bexlor/bexlor.h"
#include "nimbra/format.h"
#include "soc/access.h"

namespace bexlor {
namespace {

// Block registers by direction (receive, transmit); the audio blocks have
// them 0x100 higher, except the raw error status.
constexpr uint64_t kTriggerStatus[2] = {0xFD11C, 0xFD118};
constexpr uint64_t kTimeoutStatus[2] = {0xFD19C, 0xFD198};
constexpr uint64_t kErrorMask[2] = {0xFD144, 0xFD140};
constexpr uint64_t kMaskedError[2] = {0xFD15C, 0xFD158};
constexpr uint64_t kRawError[2] = {0xFD00C, 0xFD008};
constexpr uint32_t kShimControllerSetup = 0x1000f02;
// One past the last shim index of each block: block 3 ends at 41, so its last shim is 40.
constexpr uint32_t kBlockEnd[kShimBlocks] = {5, 14, 28, 41, 49};
// Re-reads of the trigger status in one interrupt: each pass moves bytes
// or disables a shim that has none to move, so this only bounds a
// peripheral that keeps up with the copy loop.
constexpr uint32_t kTriggerPasses = 64;

// The context is the Bexlor that SetUpBlockInterrupts passes when it attaches the handler.
void Trigger(void* context) { static_cast<Bexlor*>(context)->OnTrigger(); }
void TimedOut(void* context) { static_cast<Bexlor*>(context)->OnTimeout(); }
void Failed(void* context) { static_cast<Bexlor*>(context)->OnError(); }

}  // namespace

// Reads one block's status and moves it to the global shim indexes. Block 3, starting at 28 and
// ending at 41, keeps 13 bits (mask 0x1fff), and its bit 2 becomes bit 30. The arithmetic is in 64
// bits because indexes go up to 48.
uint64_t Bexlor::BlockBits(uint32_t block, uint64_t offset) {
  // The raw error registers lie below 0xFD100 and so keep their offset in the audio blocks.
  if (block >= kAudioBlock && offset >= 0xFD100) offset += 0x100;
  const uint64_t bits = soc::Read32(block_va[block] + offset);
  const uint32_t shims = kBlockEnd[block] - block_first[block];
  return (bits & ((uint64_t{1} << shims) - 1)) << block_first[block];
}

// Attaches the handlers first, then reprograms the shims, and enables the lines last, so no
// interrupt is let through by this call before its handler and shims are ready.
void Bexlor::SetUpBlockInterrupts(uint32_t first, uint32_t last) {
  soc::Write32(shim_controller_va, kShimControllerSetup);
  for (uint32_t block = first; block <= last; ++block) {
    port_->AttachInterrupt(kShimLines[block][kErrorLine], &Failed, this);
    port_->AttachInterrupt(kShimLines[block][kTimeoutLine], &TimedOut, this);
    port_->AttachInterrupt(kShimLines[block][kTriggerLine], &Trigger, this);
  }
  {
    InterruptMask masked(*port_);
    for (uint32_t n = block_first[first]; n < kBlockEnd[last]; ++n) {
      for (BexlorShimDma* shim : shims_[n]) {
        if (shim == nullptr) continue;
        // Program rewrites the shim's registers, so it is disabled meanwhile and enabled again
        // only if it was before. A shim without a FIFO placement is just left switched off by
        // Program.
        const bool was = shim->Disable();
        shim->Program();
        if (was) shim->Enable();
      }
    }
  }
  for (uint32_t block = first; block <= last; ++block) {
    for (uint32_t line : kShimLines[block]) port_->EnableInterrupt(line);
  }
}

// The audio blocks are left out; a shim's Configure sets them up through AudioIrqSetup when no
// shim of that group is enabled.
void Bexlor::ShimIrqSetup() { SetUpBlockInterrupts(0, kAudioBlock - 1); }

// Can run more than once for a block: after its shims have been disabled, the next Configure calls
// it again. Here 0 stands for the two audio link types and 1 for PDM.
void Bexlor::AudioIrqSetup(uint32_t which) {
  audio_set_up_[which] = true;
  SetUpBlockInterrupts(kAudioBlock + which, kAudioBlock + which);
}

// Serves the shims of each block that is set up, whichever line fired, and reads the status again
// after each round to catch triggers that came in meanwhile. Within one index, receive goes before
// transmit.
void Bexlor::OnTrigger() {
  const uint64_t start = port_->Now();
  auto status = [this](uint32_t direction) {
    uint64_t bits = 0;
    for (uint32_t block = 0; block < kShimBlocks; ++block) {
      if (BlockSetUp(block)) bits |= BlockBits(block, kTriggerStatus[direction]);
    }
    return bits & enabled_mask[direction];  // a disabled shim waits for its channel
  };
  uint64_t d2m = status(0), m2d = status(1);
  for (uint32_t pass = 0; (d2m | m2d) != 0 && pass < kTriggerPasses; ++pass) {
    for (uint32_t n = 0; n < kShimIndices; ++n) {
      if (((d2m >> n) & 1) != 0 && shims_[n][0] != nullptr) shims_[n][0]->Service();
      if (((m2d >> n) & 1) != 0 && shims_[n][1] != nullptr) shims_[n][1]->Service();
    }
    d2m = status(0);
    m2d = status(1);
  }
  perf_.irq += port_->Now() - start;
  // The trigger lines are enabled again after the last status read, for each block polled above
  // and not just the one that interrupted.
  for (uint32_t block = 0; block < kShimBlocks; ++block) {
    if (BlockSetUp(block)) port_->EnableInterrupt(kShimLines[block][kTriggerLine]);
  }
}

// The first time-out found is fatal and ends the search: receive shims before transmit ones,
// lowest index first. With no status bit set it returns without a report.
void Bexlor::OnTimeout() {
  for (uint32_t direction = 0; direction < 2; ++direction) {
    uint64_t bits = 0;
    for (uint32_t block = 0; block < kShimBlocks; ++block) {
      if (BlockSetUp(block)) bits |= BlockBits(block, kTimeoutStatus[direction]);
    }
    for (uint32_t n = 0; n < kShimIndices; ++n) {
      if (((bits >> n) & 1) == 0) continue;
      if (shims_[n][direction] != nullptr) return shims_[n][direction]->Timeout();
      // A bit without a shim behind it is still fatal, reported by its index alone.
      return Fatal("Shim %s(%d) Timeout!\n", "Unknown", n);
    }
  }
}

// The error registers of the blocks in [first, last] that are set up.
Bexlor::ErrorStatus Bexlor::ReadErrorStatus(uint32_t first, uint32_t last) {
  ErrorStatus s;
  for (uint32_t block = first; block <= last; ++block) {
    if (!BlockSetUp(block)) continue;
    for (uint32_t direction = 0; direction < 2; ++direction) {
      // Blocks cover separate index ranges, so their bits fit side by side in one 64-bit word per
      // direction.
      s.mask[direction] |= BlockBits(block, kErrorMask[direction]);
      s.raw[direction] |= BlockBits(block, kRawError[direction]);
      s.masked[direction] |= BlockBits(block, kMaskedError[direction]);
    }
  }
  return s;
}

// Transmit (index 1) is printed before receive (index 0). Eight digits are a minimum width: a bit
// for shim 40 prints as 0x10000000000.
void Bexlor::FormatErrorStatus(const ErrorStatus& s, char* out, uint32_t size) {
  _nbrk_format(out, size,
               "MASK tx: 0x%08llx MASK rx: 0x%08llx RAW tx: 0x%08llx RAW rx: 0x%08llx MASKED tx: 0x%08llx "
               "MASKED rx: 0x%08llx",
               static_cast<unsigned long long>(s.mask[1]), static_cast<unsigned long long>(s.mask[0]),
               static_cast<unsigned long long>(s.raw[1]), static_cast<unsigned long long>(s.raw[0]),
               static_cast<unsigned long long>(s.masked[1]), static_cast<unsigned long long>(s.masked[0]));
}

void Bexlor::PrintShimStatus() {
  for (uint32_t block = 0; block < kShimBlocks; ++block) {
    if (!BlockSetUp(block)) continue;
    char values[256];
    // The bits keep their global positions even for a single block, so shim 30 shows as 0x40000000
    // and not as bit 2 of block 3.
    FormatErrorStatus(ReadErrorStatus(block, block), values, sizeof values);
    Print("Shim block %d: %s\n", block, values);
  }
}

void Bexlor::OnError() {
  // Read once, so the printed values and the shims named below come from the same snapshot.
  const ErrorStatus s = ReadErrorStatus(0, kShimBlocks - 1);
  char values[256];
  FormatErrorStatus(s, values, sizeof values);
  Print("%s", values);
  for (uint32_t n = 0; n < kShimIndices; ++n) {
    for (uint32_t direction = 0; direction < 2; ++direction) {
      // Goes by the masked status, so an error present only in the raw register is printed above
      // but names no shim. The Fatal below follows in either case.
      if (((s.masked[direction] >> n) & 1) != 0 && shims_[n][direction] != nullptr) {
        shims_[n][direction]->ReportUnavailable();
      }
    }
  }
  Fatal("Shim DMA unavailable error: %s\n", values);
}

}  // namespace bexlor
