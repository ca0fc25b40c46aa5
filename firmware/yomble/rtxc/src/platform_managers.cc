/*
 * Drives the processor's interrupt bits, a small bank of shared registers and two ARM timers.
 * CTimerManager holds the timer policy (period limits, iterations, call-backs, interrupt line) and
 * leaves the hardware to the HW methods of CPlatformTimerManager. A period is turned into a reload
 * value by Compute, loaded by HWStart and written again by HWClearIRQ on every interrupt. One
 * timer may serve as the kernel tick; it is started with the Start that takes no arguments, after
 * PeriodSet. Elapsed time is kept in units of 256 clock ticks.
 */
#include "yomble/rtxc/platform_managers.h"

#include <algorithm>

#include "bsp/arm.h"
#include "bsp/irqs_off.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/rtxc_port.h"

CIPIManager* CIPIManager::instance;
CGPIOManager* CGPIOManager::instance;
CTimerManager* CTimerManager::rtosInstance;

namespace {
uint64_t gSystemClock = 24000000;

}  // namespace

uint64_t YombleSystemClock() { return gSystemClock; }
// A new clock reaches a timer's reload value only at its next Compute, that is on the next
// HWReset; CountsToMs uses it at once.
void YombleSystemClockSet(uint64_t hz) { gSystemClock = hz; }

// --- IPI ---------------------------------------------------------------------

CIPIManager::CIPIManager(char const* name, CObject* parent) : CObject(name, parent) { instance = this; }
CIPIManager::~CIPIManager() { instance = nullptr; }

CPlatformIPIManager::CPlatformIPIManager(char const* name, CObject* parent, bool) : CIPIManager(name, parent) {}
// Bits from 32 up are ignored, since shifting a 32-bit value that far is undefined. Clear does the
// same.
void CPlatformIPIManager::Set(unsigned int bit) {
  if (bit < 32) soc::Write32(kBase + 0xA08, 1u << bit);
}
void CPlatformIPIManager::Clear(unsigned int bit) {
  if (bit < 32) soc::Write32(kBase + 0xA04, 1u << bit);
}

// --- Shared registers --------------------------------------------------------

CGPIOManager::CGPIOManager(char const* name, CObject* parent, unsigned long count_)
    : CObject(name, parent), count(count_) {
  instance = this;
}
CGPIOManager::~CGPIOManager() { instance = nullptr; }

int CGPIOManager::Info() const { return CObject::Info() + Outputter()("  GPIO registers = %zu\n", count); }

CPlatformGPIOManager::CPlatformGPIOManager(char const* name, CObject* parent) : CGPIOManager(name, parent, 8) {}

// The index counts 32-bit registers, so index 3 is at kBase + 12. An index outside the bank reads
// as 0, and Write drops it.
unsigned long CPlatformGPIOManager::Read(unsigned long index) {
  return index < count ? soc::Read32(kBase + 4 * index) : 0;
}

void CPlatformGPIOManager::Write(unsigned long index, unsigned long value) {
  if (index < count) soc::Write32(kBase + 4 * index, static_cast<uint32_t>(value));
}

int CPlatformGPIOManager::Info() const {
  return CGPIOManager::Info() + Outputter()("  base address = %p\n", reinterpret_cast<void*>(kBase));
}

// --- CTimerManager -----------------------------------------------------------

CTimerManager::CTimerManager(char const* name, CObject* parent, unsigned int minNs, unsigned int maxNs, int line_,
                             bool kernelTick_)
    : CObject(name, parent), minPeriod(minNs), maxPeriod(maxNs), line(line_), kernelTick(kernelTick_) {
  if (kernelTick) {
    rtosInstance = this;
    rtxc_logger_timestamp_register(RTOSCountInISRTimestamp);
    rtxc_logger_timestamp_within_isr_register(RTOSCountInISRTimestamp);
  }
}

// Called at the end of the derived constructor rather than in the base one: the handlers use the
// HW methods and the reload value, which have to be ready first.
void CTimerManager::Attach() {
  if (CISRManager::instance)
    handle = CISRManager::instance->Register(line, kernelTick ? ServiceRoutine : TimerIteration, this, false);
}

CTimerManager::~CTimerManager() {
  if (CISRManager::instance) CISRManager::instance->Unregister(handle);
  // The instance test keeps a timer that has been replaced from removing its successor's
  // registration.
  if (kernelTick && rtosInstance == this) {
    rtosInstance = nullptr;
    rtxc_logger_timestamp_register(nullptr);
    rtxc_logger_timestamp_within_isr_register(nullptr);
  }
}

unsigned int CTimerManager::RTOSCountInISRTimestamp() { return rtosInstance ? rtosInstance->CountInISRGet() : 0; }

// Refused while the timer runs, because HWReset would stop it. The kernel learns the new rate
// here: a period of 1000000 ns gives 1000 ticks per second.
int CTimerManager::PeriodSet(unsigned int p) {
  if (running || p < minPeriod || p > maxPeriod) return -1;
  period = p;
  HWReset();
  if (kernelTick) rtxc_timer_ticks_per_second_set(1000000000u / p);
  return 0;
}

// A positive count stops the timer by itself after that many interrupts; a negative one runs until
// Stop, because TimerIteration counts down only from 1 or more. Zero is refused, and so is the
// kernel tick timer.
int CTimerManager::Start(unsigned int p, int iterations, CallBack cb, void* arg) {
  if (iterations == 0 || kernelTick || running || p < minPeriod || p > maxPeriod) return -1;
  period = p;
  HWReset();
  remaining = iterations;
  iteration = 0;
  callBack = cb;
  argument = arg;
  // The period, counters and call-back are in place before the line is unmasked, as the first
  // interrupt uses them.
  if (CISRManager::instance) CISRManager::instance->Unmask(line);
  HWStart();
  running = true;
  return 0;
}

// Runs with the period and reload value left by an earlier PeriodSet or Start, and fails if no
// period was ever set.
int CTimerManager::Start() {
  if (running || period == 0) return -1;
  if (CISRManager::instance) CISRManager::instance->Unmask(line);
  HWStart();
  running = true;
  return 0;
}

void CTimerManager::Stop() {
  if (!running) return;
  HWStop();
  if (CISRManager::instance) CISRManager::instance->Mask(line);
  callBack = nullptr;
  remaining = 0;
  // CountGet starts from zero again after a stop.
  accumulated = 0;
  running = false;
}

int CTimerManager::ServiceRoutine(void* self) {
  auto* t = static_cast<CTimerManager*>(self);
  t->HWClearIRQ();
  KS_ISRtick();
  return 1;
}

int CTimerManager::TimerIteration(void* self) {
  auto* t = static_cast<CTimerManager*>(self);
  t->HWClearIRQ();
  // Counted before the call, so the call-back sees 1 on the first interrupt.
  t->iteration++;
  if (t->callBack) t->callBack(t->iteration, t->argument);
  // With a count of 3 this goes 2, 1, 0 and then stops. If the call-back has already called Stop,
  // remaining is 0 and the test fails.
  if (t->remaining >= 1 && --t->remaining == 0) t->Stop();
  return 1;
}

int CTimerManager::Info() const {
  tOutputter out = Outputter();
  int n = CObject::Info();
  n += out("  RTOS timer = %s\n", kernelTick ? "YES" : "NO");
  n += out("  Interrupt line = %lu [handle = %lu]\n", static_cast<unsigned long>(line),
           static_cast<unsigned long>(handle));
  if (running) {
    if (remaining != -1 && callBack)
      n += out("  started = YES [%ld to go]\n", static_cast<long>(remaining));
    else
      n += out("  started = %s\n", "YES [indefinite]");
    if (callBack) n += out("  call-back = %p\n", reinterpret_cast<void*>(callBack));
  } else {
    n += out("  started = NO\n");
  }
  n += out("  max period [ns] = %ld\n", static_cast<long>(maxPeriod));
  n += out("  min period [ns] = %ld\n", static_cast<long>(minPeriod));
  return n + out("  cur period [ns] = %ld\n", static_cast<long>(period));
}

// --- CPlatformTimerManager ---------------------------------------------------

CPlatformTimerManager::CPlatformTimerManager(char const* name, CObject* parent, unsigned int minNs,
                                             unsigned int maxNs, int line_, bool kernelTick_)
    : CTimerManager(name, parent, minNs, maxNs, line_, kernelTick_),
      base(line_ == 105 ? 0x22B400000ull : 0x22B400004ull),
      timer(line_ == 105 ? 0 : 1) {
  // Quiet the timer before Attach registers its handler, whatever state it was left in.
  ArmTimerWriteControl(timer, 2);
  soc::Write32(0x22B400C18ull + 4 * timer, 2);
  Compute();
  Attach();
}

// The hardware has to be stopped here: once this destructor ends, the base destructor can no
// longer reach the derived HW methods.
CPlatformTimerManager::~CPlatformTimerManager() {
  if (running) {
    HWStop();
    if (CISRManager::instance) CISRManager::instance->Mask(line);
    running = false;
  }
}

uint32_t CPlatformTimerManager::ReloadFor(uint64_t clockHz, unsigned int periodNs) {
  // The product of a 64-bit clock and a 32-bit period can pass 64 bits, hence the wider type. At
  // 24 MHz, 1000000 ns gives 24000 ticks; 1 ns gives 0, which the clamp raises to 1.
  uint64_t r = static_cast<uint64_t>(static_cast<unsigned __int128>(clockHz) * periodNs / 1000000000u);
  return static_cast<uint32_t>(std::clamp<uint64_t>(r, 1, UINT32_MAX));
}

void CPlatformTimerManager::Compute() {
  reload = ReloadFor(YombleSystemClock(), period);
  // Rounds to the nearest 256 ticks: 24000 becomes 24128 >> 8 = 94.
  countUnit = (reload + 128) >> 8;
}

void CPlatformTimerManager::HWReset() {
  HWStop();
  HWClearIRQ();
  // Compute comes last, so HWClearIRQ above still accounts with the old period; HWStart then loads
  // the new value.
  Compute();
}

void CPlatformTimerManager::HWStart() {
  IrqsOff irqs;
  ArmTimerWriteControl(timer, 2);
  soc::Write32(0x22B400C18ull + 4 * timer, 2);
  const uint64_t control = 0x22B400C00ull + 4 * timer;
  soc::Write32(control, (soc::Read32(control) | 0xE) & ~0x30u);
  // Load the count before enabling, or the timer could fire at once on an old value.
  ArmTimerWriteValue(timer, static_cast<int32_t>(reload));
  ArmTimerWriteControl(timer, 1);
}

void CPlatformTimerManager::HWStop() {
  IrqsOff irqs;
  ArmTimerWriteControl(timer, 2);
}

void CPlatformTimerManager::HWClearIRQ() {
  IrqsOff irqs;
  accumulated += countUnit;
  // The hardware does not restart the period by itself, so without this write there would be no
  // next period.
  ArmTimerWriteValue(timer, static_cast<int32_t>(reload));
  soc::Write32(0x22B400C18ull + 4 * timer, 2);
}

unsigned int CPlatformTimerManager::CountGet() {
  const int32_t down = ArmTimerReadValue(timer);
  // Once expired, the down counter is negative and reads as a huge unsigned value, which counts as
  // one full period. With reload 24000, a reading of 12000 gives 12000 elapsed, or 47 units.
  const uint64_t elapsed = static_cast<uint32_t>(down) <= reload ? reload - static_cast<uint32_t>(down) : reload;
  return static_cast<unsigned int>(accumulated + ((elapsed + 128) >> 8));
}

unsigned long long CPlatformTimerManager::CountsToMs(unsigned long long counts) {
  const uint64_t clock = YombleSystemClock();
  // One count is 256 ticks, and the 1000 for milliseconds is folded in: 94 counts at 24 MHz give
  // 24064000 / 24000000 = 1 ms.
  return clock ? counts * 256000ull / clock : 0;
}

int CPlatformTimerManager::Info() const {
  int n = CTimerManager::Info();
  n += Outputter()("  Base address = %p\n", reinterpret_cast<void*>(base));
  return n + Outputter()("  Reload mechanism = %s\n", "Manual");
}
