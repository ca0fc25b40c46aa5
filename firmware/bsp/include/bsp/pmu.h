// The memory-mapped performance counters: counter 0 counts cycles,
// counters 2-9 count a programmable event each.
#pragma once

#include <cstdint>

extern "C" {

constexpr uint64_t kPmuBase = 0x210030000ull;

void pmuEnable(void);
void pmuDisable(void);
void pmuCounterCycleStart(void);
void pmuCounterCycleStop(void);
uint32_t pmuCounterCycleRead(void);
void pmuCounterCycleReset(void);
unsigned pmuCounterProgrammableTotal(void);  // 8
// Sets the counter's event (counters 2-9; others are ignored). The field is
// replaced, so a counter can be given another event.
void pmuCounterProgrammableConfig(unsigned counter, uint32_t event);
uint32_t pmuCounterProgrammableEventCurrent(unsigned counter);
// The name of the counter's event, "NOT AVAILABLE" above 0x30.
char const* pmuCounterProgrammableString(unsigned counter);
void pmuCounterProgrammableStart(unsigned counter);
void pmuCounterProgrammableStop(unsigned counter);
uint32_t pmuCounterProgrammableRead(unsigned counter);
void pmuCounterProgrammableReset(void);
uint32_t pmuOverflowRead(void);
void pmuCycleDivider(void);
}
