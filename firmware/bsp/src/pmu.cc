#include "bsp/pmu.h"

#include "bsp/arm.h"
#include "soc/access.h"

namespace {

constexpr uint64_t kEnable = kPmuBase + 0x008;
constexpr uint64_t kRun = kPmuBase + 0x018;
constexpr uint64_t kEvents26 = kPmuBase + 0x050;
constexpr uint64_t kEvents69 = kPmuBase + 0x060;
constexpr uint64_t kOverflow = kPmuBase + 0x0D0;
uint64_t Count(unsigned n) { return kPmuBase + 0x100 + 8 * n; }

// The Arm architectural common events 0x00-0x30.
char const* const kEventNames[] = {
    "SW Increment",
    "Level 1 instruction cache refill",
    "Level 1 instruction TLB refill",
    "Level 1 data cache refill",
    "Level 1 data cache access",
    "Level 1 data TLB refill",
    "Instruction architecturally executed, condition code check pass, load",
    "Instruction architecturally executed, condition code check pass, store",
    "Instruction architecturally executed",
    "Exception taken",
    "Instruction architecturally executed, condition code check pass, exception return",
    "Instruction architecturally executed, condition code check pass, write to CONTEXTIDR",
    "Instruction architecturally executed, condition code check pass, software change of the PC",
    "Instruction architecturally executed, immediate branch",
    "Instruction architecturally executed, condition code check pass, procedure return",
    "Instruction architecturally executed, condition code check pass, unaligned load or store",
    "Mispredicted or not predicted branch speculatively executed",
    "Cycle",
    "Predictable branch speculatively executed",
    "Data memory access",
    "Level 1 instruction cache access",
    "Level 1 data cache write-back",
    "Level 2 data cache access",
    "Level 2 data cache refill",
    "Level 2 data cache write-back",
    "Bus access",
    "Local memory error",
    "Operation speculatively executed",
    "Instruction architecturally executed, condition code check pass, write to TTBR",
    "Bus cycle",
    "Odd performance counter chain mode",
    "Level 1 data cache allocation without refill",
    "Level 2 data cache allocation without refill",
    "Instruction architecturally executed, branch",
    "Instruction architecturally executed, mispredicted branch",
    "No operation issued because of the frontend",
    "No operation issued because of the backend",
    "Attributable Level 1 data or unified TLB access",
    "Attributable Level 1 instruction TLB access",
    "Attributable Level 2 instruction cache access",
    "Attributable Level 2 instruction cache refill",
    "Attributable Level 3 data or unified cache allocation without refill",
    "Attributable Level 3 data or unified cache refill",
    "Attributable Level 3 data or unified cache access",
    "Attributable Level 3 data or unified cache write-back",
    "Attributable Level 2 data or unified TLB refill",
    "Attributable Level 2 instruction TLB refill",
    "Attributable Level 2 data or unified TLB access",
    "Attributable Level 2 instruction TLB access",
};
static_assert(sizeof(kEventNames) / sizeof(kEventNames[0]) == 49);

// The two run bits of counter n.
uint64_t RunBits(unsigned n) {
  return n <= 7 ? (1ull << (8 + n)) | (1ull << (16 + n)) : (1ull << (32 + n)) | (1ull << (40 + n));
}

bool EventField(unsigned counter, uint64_t* reg, unsigned* shift) {
  if (counter >= 2 && counter <= 5) {
    *reg = kEvents26;
    *shift = 8 * (counter - 2);
  } else if (counter >= 6 && counter <= 9) {
    *reg = kEvents69;
    *shift = 8 * (counter - 6);
  } else {
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void pmuEnable(void) { soc::Write64(kEnable, soc::Read64(kEnable) | 0xFF); }
void pmuDisable(void) { soc::Write64(kEnable, soc::Read64(kEnable) & ~uint64_t{0xFF}); }

void pmuCounterCycleStart(void) {
  soc::Write64(kRun, soc::Read64(kRun) | RunBits(0));
  ArmInstructionSynchronizationBarrier();
}
void pmuCounterCycleStop(void) { soc::Write64(kRun, soc::Read64(kRun) & ~RunBits(0)); }
uint32_t pmuCounterCycleRead(void) { return soc::Read32(Count(0)); }
void pmuCounterCycleReset(void) { soc::Write32(Count(0), 0); }
unsigned pmuCounterProgrammableTotal(void) { return 8; }

void pmuCounterProgrammableConfig(unsigned counter, uint32_t event) {
  uint64_t reg;
  unsigned shift;
  if (!EventField(counter, &reg, &shift)) return;
  uint32_t v = soc::Read32(reg) & ~(0xFFu << shift);
  soc::Write32(reg, v | ((event & 0xFF) << shift));
}

uint32_t pmuCounterProgrammableEventCurrent(unsigned counter) {
  uint64_t reg;
  unsigned shift;
  if (!EventField(counter, &reg, &shift)) return 0;
  return (soc::Read32(reg) >> shift) & 0xFF;
}

char const* pmuCounterProgrammableString(unsigned counter) {
  uint32_t event = pmuCounterProgrammableEventCurrent(counter);
  return event > 0x30 ? "NOT AVAILABLE" : kEventNames[event];
}

void pmuCounterProgrammableStart(unsigned counter) {
  if (counter > 9) return;
  soc::Write64(kRun, soc::Read64(kRun) | RunBits(counter));
  ArmInstructionSynchronizationBarrier();
}

void pmuCounterProgrammableStop(unsigned counter) {
  if (counter > 9) return;
  soc::Write64(kRun, soc::Read64(kRun) & ~RunBits(counter));
}

uint32_t pmuCounterProgrammableRead(unsigned counter) { return counter <= 9 ? soc::Read32(Count(counter)) : 0; }

void pmuCounterProgrammableReset(void) {
  for (unsigned n = 0; n <= 9; ++n) soc::Write32(Count(n), 0);
}

uint32_t pmuOverflowRead(void) { return soc::Read32(kOverflow); }
void pmuCycleDivider(void) {}
}
