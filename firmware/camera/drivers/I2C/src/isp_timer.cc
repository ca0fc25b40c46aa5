// The ISP hardware timers: a period in nanoseconds turned into a tick
// target, started, counted down in the interrupt and stopped after the
// last one.
#include "camera/isp_timer.h"

#include "soc/access.h"
#include "yomble/rtxc/isr_manager.h"

namespace {
constexpr uint64_t kConfig = 0x00, kControl = 0x04, kValue = 0x08, kTarget = 0x0C, kIntEn = 0x10, kIntStatus = 0x14;
constexpr uint32_t kEnable = 1u, kClear = 1u << 4, kAutoReloadBit = 1u << 8, kTriggerMode = 1u << 16;
}  // namespace

CISPTimer::CISPTimer(char const* name, CObject* parent, uint64_t base, int irqLine, uint32_t hz)
    : CDeviceDriver(name, parent, reinterpret_cast<void*>(static_cast<uintptr_t>(base))),
      line(irqLine),
      clockHz(hz ? hz : 1) {
  if (CISRManager::instance) handle = CISRManager::instance->Register(line, &CISPTimer::Isr, this, false);
  minPeriod = ((4000000000u / clockHz) + 2) >> 2;
  uint64_t const max = 1000000000ull * (1ull << 32) / clockHz;
  maxPeriod = max > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(max);
  ClockDivisorSet(0);
  SetReg(kControl, Reg(kControl) & ~kEnable);
  SetReg(kIntEn, 0);
  ClearAllInt();
}

CISPTimer::~CISPTimer() {
  if (CISRManager::instance && handle) CISRManager::instance->Unregister(handle);
}

uint32_t CISPTimer::Reg(uint64_t offset) const { return soc::Read32(reinterpret_cast<uintptr_t>(registerBase) + offset); }
void CISPTimer::SetReg(uint64_t offset, uint32_t value) {
  soc::Write32(reinterpret_cast<uintptr_t>(registerBase) + offset, value);
}

uint32_t CISPTimer::TargetOf(uint32_t periodNs) const {
  uint64_t const q = uint64_t{periodNs} * clockHz * 4 / 1000000000ull + 2;
  return q < 0x3FFFFFFFCull ? static_cast<uint32_t>(q >> 2) : 0xFFFFFFFFu;
}

int CISPTimer::Start(uint32_t periodNs, int count, Callback cb, void* ctx, eTrigger trigger,
                     eExternalTriggerSource source, eExternalTriggerEdge edge) {
  if (count == 0 || started) return -1;
  callback = cb;
  context = ctx;
  sinceStart = 0;
  interruptCount = 0;
  period = periodNs < minPeriod ? minPeriod : periodNs > maxPeriod ? maxPeriod : periodNs;
  remaining = count;
  ModeConfig(trigger, eAutoReloadOn);
  TriggerSelect(source, edge);
  SetTarget(TargetOf(period));
  InterruptEnable(eTimerIntTarget);
  started = true;
  Enable(true);
  return 0;
}

void CISPTimer::Finish() {
  Enable(false);
  InterruptDisable(eTimerIntAll);
  ClearAllInt();
  callback = nullptr;
  remaining = 0;
  started = false;
}

void CISPTimer::Stop() {
  if (started) Finish();
}

int CISPTimer::Isr(void* ctx) {
  auto* t = static_cast<CISPTimer*>(ctx);
  t->ClearInt();
  t->interruptCount = t->interruptCount + 1;
  uint64_t const n = ++t->sinceStart;
  if (t->callback) t->callback(static_cast<unsigned long>(n), t->context);
  if (t->remaining < 1) return 0;
  t->remaining = t->remaining - 1;
  if (t->remaining == 0 && t->started) t->Finish();
  return 0;
}

void CISPTimer::Clear() { SetReg(kControl, Reg(kControl) | kClear); }

int CISPTimer::Enable(bool on) {
  if (CISRManager::instance) on ? CISRManager::instance->Unmask(line) : CISRManager::instance->Mask(line);
  SetReg(kControl, on ? Reg(kControl) | kEnable : Reg(kControl) & ~kEnable);
  return 0;
}

void CISPTimer::ModeConfig(eTrigger trigger, eAutoReload reload) {
  uint32_t v = Reg(kConfig) & ~(kTriggerMode | kAutoReloadBit);
  if (trigger == eTriggerExternal) v |= kTriggerMode;
  if (reload == eAutoReloadOn) v |= kAutoReloadBit;
  SetReg(kConfig, v);
}

void CISPTimer::TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge) {
  uint32_t v = Reg(kConfig);
  if (source == eExtTriggerSource0 || source == eExtTriggerSource1 || source == eExtTriggerSource2 ||
      source == eExtTriggerSource3)
    v = (v & ~0x300000u) | static_cast<uint32_t>(source);
  if (edge == 1) v |= 1u << 24;
  else if (edge == 0) v &= ~(1u << 24);
  SetReg(kConfig, v);
}

void CISPTimer::ClockDivisorSet(uint8_t divisor) { SetReg(kConfig, (Reg(kConfig) & ~0xFu) | (divisor & 0xFu)); }

uint32_t CISPTimer::TickGet() { return Reg(kValue); }

void CISPTimer::SetTarget(uint32_t target) {
  SetReg(kTarget, target);
  Clear();
}

uint32_t CISPTimer::InterruptBits(eTimerInterruptSource source) const { return static_cast<uint32_t>(source); }

void CISPTimer::InterruptEnable(eTimerInterruptSource source) { SetReg(kIntEn, Reg(kIntEn) | InterruptBits(source)); }

void CISPTimer::InterruptDisable(eTimerInterruptSource source) {
  SetReg(kIntEn, Reg(kIntEn) & ~InterruptBits(source));
}

void CISPTimer::ClearInt() { SetReg(kIntStatus, Reg(kIntStatus)); }

void CISPTimer::ClearAllInt() { SetReg(kIntStatus, AllInterruptBits()); }

int CISPTimer::Info() const {
  tOutputter out = Outputter();
  int n = CDeviceDriver::Info();
  n += out("  Interrupt line = %lu [handle = %lu]\n", static_cast<unsigned long>(line),
           static_cast<unsigned long>(handle));
  n += out("  Interrupt Cnt = %d\n", static_cast<int>(interruptCount));
  if (!started) n += out("  started = NO\n");
  else if (remaining < 0 || !callback) n += out("  started = %s\n", "YES [indefinite]");
  else n += out("  started = YES [%ld to go]\n", static_cast<long>(remaining));
  if (callback) n += out("  call-back = %p\n", reinterpret_cast<void*>(callback));
  n += out("  max period [ns] = %ld\n", static_cast<long>(maxPeriod));
  n += out("  min period [ns] = %ld\n", static_cast<long>(minPeriod));
  n += out("  cur period [ns] = %ld\n", static_cast<long>(period));
  return n;
}

// --- The newest generation -----------------------------------------------------------

CISPTimerWendo::CISPTimerWendo(char const* name, CObject* parent, uint64_t base, int irqLine, uint32_t hz)
    : CISPTimer(name, parent, base, irqLine, hz) {
  // The base's construction used the first generation's divisor field and
  // interrupt bits: clear all of this generation's.
  ClockDivisorSet(0);
  ClearAllInt();
}

uint32_t CISPTimerWendo::InterruptBits(eTimerInterruptSource source) const {
  switch (source) {
    case eTimerIntTarget: return 1u << 4;
    case eTimerIntSource16: return 1u << 8;
    case eTimerIntSource256: return 1u << 12;
    case eTimerIntAll: return 0x1111;
    case eTimerIntSource274: return 1u;
  }
  return 0;
}

void CISPTimerWendo::TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge) {
  uint32_t v = Reg(0x00);
  int field = -1;
  switch (source) {
    case eExtTriggerSource2: field = 1; break;
    case eExtTriggerSource3: field = 0; break;
    case eExtTriggerSource4: field = 2; break;
    case eExtTriggerSource5: field = 3; break;
    default: break;
  }
  if (field >= 0) v = (v & ~0xF00000u) | (static_cast<uint32_t>(field) << 20);
  if (edge == 1) v |= 1u << 25;
  else if (edge == 0) v &= ~(1u << 25);
  SetReg(0x00, v);
}

void CISPTimerWendo::ClockDivisorSet(uint8_t divisor) { SetReg(0x00, (Reg(0x00) & ~0xFFu) | divisor); }

int CISPTimerWendo::Info() const {
  tOutputter out = Outputter();
  int n = CISPTimer::Info();
  n += out("  CONFIG REG = 0x%x\n", Reg(0x00));
  n += out("  CONTROL REG = 0x%x\n", Reg(0x04));
  n += out("  TIMER VAL REG = 0x%x\n", Reg(0x08));
  n += out("  TARGET REG = 0x%x\n", Reg(0x0C));
  n += out("  INT EN REG = 0x%x\n", Reg(0x10));
  n += out("  INT STATUS REG = 0x%x\n", Reg(0x14));
  return n;
}
