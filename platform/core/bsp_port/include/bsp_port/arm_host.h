// The host port's view of the core's system registers and caches, for the
// code that runs the image (suspend and resume save and restore the record)
// and for tests.
#pragma once

#include <cstdint>

namespace bsp::host {

struct SysRegs {
  uint64_t sctlr = 0;
  uint64_t actlr = 0;
  uint64_t cpacr = 0;
  uint64_t tcr = 0;
  uint64_t mair = 0;
  uint64_t ttbr0 = 0;
  uint64_t ttbr1 = 0;
  uint64_t vbar = 0;
  uint64_t tlbInvalidations = 0;
};

// SCTLR_EL1 bits the port models.
constexpr uint64_t kSctlrMmu = 1u << 0;
constexpr uint64_t kSctlrDataCache = 1u << 2;
constexpr uint64_t kSctlrInstructionCache = 1u << 12;

SysRegs& Regs();
// The SError mask ArmEnableAsynchExceptions and ArmDisableAsynchExceptions
// keep (set from reset).
extern bool gSErrorMasked;

enum class CacheOp {
  kInvalidate,
  kClean,
  kCleanPoU,
  kCleanInvalidate,
  kWholeInvalidate,
  kWholeClean,
  kWholeCleanInvalidate,
};

// Called for every line operation (address = the line) and every whole-cache
// operation (address 0). Null by default.
using CacheObserver = void (*)(CacheOp op, uintptr_t address, void* context);
void SetCacheObserver(CacheObserver observer, void* context);

// Where the processor port's generic-timer accesses go (the board's timer
// model); without one, timers read as disabled.
class TimerPort {
 public:
  virtual void WriteControl(unsigned timer, uint32_t value) = 0;
  virtual uint32_t ReadControl(unsigned timer) const = 0;
  virtual void WriteValue(unsigned timer, int32_t value) = 0;
  virtual int32_t ReadValue(unsigned timer) const = 0;

 protected:
  ~TimerPort() = default;
};
void SetTimerPort(TimerPort* port);

}  // namespace bsp::host
