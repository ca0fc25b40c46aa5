#include "board/camera_board.h"

#include "bsp_port/arm_host.h"
#include "simcore/core.h"

namespace board {

namespace {
constexpr uint64_t kEvent = 0x81C;
constexpr uint64_t kMaskSet = 0xA00;
constexpr uint64_t kMaskClear = 0xA80;
constexpr uint64_t kExternalClear = 0x980;
constexpr uint64_t kTimerMask = 0xC10;
constexpr uint64_t kTimerUnmask = 0xC18;
constexpr uint64_t kIpiPending = 0xA04;
constexpr uint64_t kIpiToHost = 0xA08;
constexpr uint32_t kTimerNumbers[2] = {1, 9};
}  // namespace

// --- Interrupt controller ----------------------------------------------------

InterruptController::InterruptController() : soc::Device("interrupt-controller", 0x5000) {
  for (unsigned k = 0; k < 4; ++k) SetReg<uint32_t>(kMaskSet + 4 * k, 0xFFFFFFFFu);
  OnRead(kEvent, [this](soc::Access& a) { a.SetValue(NextEvent()); });
  for (unsigned k = 0; k < 4; ++k) {
    OnWrite(kMaskSet + 4 * k, [this, k](soc::Access& a) {
      SetReg<uint32_t>(kMaskSet + 4 * k, Reg<uint32_t>(kMaskSet + 4 * k) | static_cast<uint32_t>(a.Value()));
      Update();
    });
    OnWrite(kMaskClear + 4 * k, [this, k](soc::Access& a) {
      SetReg<uint32_t>(kMaskSet + 4 * k, Reg<uint32_t>(kMaskSet + 4 * k) & ~static_cast<uint32_t>(a.Value()));
      Update();
    });
  }
  // A doorbell from another processor holds its line until the firmware's
  // handler acknowledges it here (write one to clear).
  for (unsigned k = 0; k < 4; ++k)
    OnWrite(kExternalClear + 4 * k, [this, k](soc::Access& a) {
      external_[k] &= ~static_cast<uint32_t>(a.Value());
      Update();
    });
  for (unsigned t = 0; t < 2; ++t) {
    OnWrite(kTimerMask + 4 * t, [this, t](soc::Access& a) {
      if (a.Value() & 2) timerMasked_[t] = true;
      Update();
    });
    OnWrite(kTimerUnmask + 4 * t, [this, t](soc::Access& a) {
      if (a.Value() & 2) timerMasked_[t] = false;
      Update();
    });
  }
}

InterruptController::~InterruptController() = default;

void InterruptController::Connect(simcore::Core* core) {
  std::lock_guard lock(mutex());
  core_ = core;
  Update();
}

void InterruptController::SetExternal(unsigned line, bool asserted) {
  if (line >= 128) return;
  std::lock_guard lock(mutex());
  uint32_t bit = 1u << (line % 32);
  external_[line / 32] = asserted ? external_[line / 32] | bit : external_[line / 32] & ~bit;
  Update();
}

void InterruptController::SetTimer(unsigned timer, bool asserted) {
  if (timer >= 2) return;
  std::lock_guard lock(mutex());
  timer_[timer] = asserted;
  Update();
}

bool InterruptController::ExternalMasked(unsigned line) const {
  std::lock_guard lock(mutex());
  return line >= 128 || (Reg<uint32_t>(kMaskSet + 4 * (line / 32)) >> (line % 32)) & 1;
}

bool InterruptController::ExternalAsserted(unsigned line) const {
  std::lock_guard lock(mutex());
  return line < 128 && (external_[line / 32] >> (line % 32)) & 1;
}

bool InterruptController::TimerMasked(unsigned timer) const {
  std::lock_guard lock(mutex());
  return timer >= 2 || timerMasked_[timer];
}

// The next source to deliver, masked as it is delivered; 0 when none.
uint32_t InterruptController::NextEvent() {
  for (unsigned t = 0; t < 2; ++t) {
    if (timer_[t] && !timerMasked_[t]) {
      timerMasked_[t] = true;
      Update();
      return (7u << 16) | kTimerNumbers[t];
    }
  }
  for (unsigned line = 0; line < 128; ++line) {
    uint64_t word = kMaskSet + 4 * (line / 32);
    uint32_t bit = 1u << (line % 32);
    if ((external_[line / 32] & bit) && !(Reg<uint32_t>(word) & bit)) {
      SetReg<uint32_t>(word, Reg<uint32_t>(word) | bit);
      Update();
      return (1u << 16) | line;
    }
  }
  return 0;
}

void InterruptController::Update() {
  bool any = false;
  for (unsigned t = 0; t < 2; ++t) any |= timer_[t] && !timerMasked_[t];
  for (unsigned k = 0; k < 4; ++k) any |= (external_[k] & ~Reg<uint32_t>(kMaskSet + 4 * k)) != 0;
  if (core_) core_->SetLineLevel(kCoreIrqLine, any);
}

// --- IPI block -----------------------------------------------------------------

IpiBlock::IpiBlock(InterruptController& irqc) : soc::Device("ipi", 0x4000), irqc_(irqc) {
  OnWrite(kIpiPending, [this](soc::Access& a) {
    SetReg<uint32_t>(kIpiPending, Reg<uint32_t>(kIpiPending) & ~static_cast<uint32_t>(a.Value()));
    Drive();
  });
  OnWrite(kIpiToHost, [this](soc::Access& a) {
    SetReg<uint32_t>(kIpiToHost, Reg<uint32_t>(kIpiToHost) | static_cast<uint32_t>(a.Value()));
    if (notify_ && a.Value()) notify_(static_cast<uint32_t>(a.Value()));
  });
}

void IpiBlock::Drive() {
  uint32_t pending = Reg<uint32_t>(kIpiPending);
  for (unsigned bit = 0; bit < 4; ++bit) irqc_.SetExternal(4 + bit, (pending >> bit) & 1);
}

void IpiBlock::RaiseIpi(unsigned bit) {
  if (bit >= 4) return;
  std::lock_guard lock(mutex());
  SetReg<uint32_t>(kIpiPending, Reg<uint32_t>(kIpiPending) | (1u << bit));
  Drive();
}

uint32_t IpiBlock::Register(unsigned index) const { return index < 8 ? Peek<uint32_t>(0x100 + 4 * index) : 0; }

void IpiBlock::SetRegister(unsigned index, uint32_t value) {
  if (index < 8) Poke<uint32_t>(0x100 + 4 * index, value);
}

void IpiBlock::MapLowWindow(soc::Device* window) {
  std::lock_guard lock(mutex());
  low_ = window && window->size() <= 0x100 ? window : nullptr;
  if (!low_) return;
  for (uint64_t offset = 0; offset < low_->size(); offset += 4) {
    OnRead(offset, [this](soc::Access& a) {
      if (a.offset + a.size <= low_->size()) low_->BusRead(a);
    });
    OnWrite(offset, [this](soc::Access& a) {
      if (a.offset + a.size <= low_->size()) low_->BusWrite(a);
    });
  }
}

uint32_t IpiBlock::TakeHostBits() {
  std::lock_guard lock(mutex());
  uint32_t bits = Reg<uint32_t>(kIpiToHost);
  SetReg<uint32_t>(kIpiToHost, 0);
  return bits;
}

// --- Generic timers --------------------------------------------------------------

GenericTimers::GenericTimers(InterruptController& irqc) : irqc_(irqc) {}

void GenericTimers::Connect(simcore::Core* core) { core_ = core; }

void GenericTimers::WriteControl(unsigned timer, uint32_t value) {
  if (timer >= 2) return;
  control_[timer] = value & 3;
  Update(timer);
}

uint32_t GenericTimers::ReadControl(unsigned timer) const {
  if (timer >= 2) return 0;
  uint32_t c = control_[timer];
  if (core_ && (c & 1) && core_->Now() >= compare_[timer]) c |= 4;  // ISTATUS
  return c;
}

void GenericTimers::WriteValue(unsigned timer, int32_t value) {
  if (timer >= 2 || !core_) return;
  compare_[timer] = core_->Now() + static_cast<uint64_t>(static_cast<int64_t>(value));
  Update(timer);
}

int32_t GenericTimers::ReadValue(unsigned timer) const {
  if (timer >= 2 || !core_) return 0;
  return static_cast<int32_t>(compare_[timer] - core_->Now());
}

// Asserts the timer's source while it is enabled, unmasked and reached, and
// schedules the check for the compare point otherwise.
void GenericTimers::Update(unsigned timer) {
  const uint64_t generation = ++generation_[timer];
  const uint32_t c = control_[timer];
  const bool armed = (c & 1) && !(c & 2);
  if (!core_ || !armed) {
    irqc_.SetTimer(timer, false);
    return;
  }
  const uint64_t at = compare_[timer];
  if (core_->Now() >= at) {
    irqc_.SetTimer(timer, true);
    return;
  }
  irqc_.SetTimer(timer, false);
  core_->ScheduleAt(at, [this, timer, generation] {
    if (generation_[timer] == generation) irqc_.SetTimer(timer, true);
  });
}

// --- Power ---------------------------------------------------------------------

PowerBlock::PowerBlock() : soc::Device("core-power", 0x1000) {
  OnWrite(0x10, [this](soc::Access& a) {
    Store(a);
    if (a.Value() == 0 && core_) core_->LowerLine(kCoreRestartLine);
  });
}

void PowerBlock::Connect(simcore::Core* core) { core_ = core; }

void PowerBlock::PowerOn() {
  Poke<uint32_t>(0x10, 1);
  if (core_) core_->RaiseLine(kCoreRestartLine);
}

// --- Board -----------------------------------------------------------------------

namespace {
class TimerPortAdapter final : public bsp::host::TimerPort {
 public:
  explicit TimerPortAdapter(GenericTimers& t) : t_(t) {}
  void WriteControl(unsigned timer, uint32_t value) override { t_.WriteControl(timer, value); }
  uint32_t ReadControl(unsigned timer) const override { return t_.ReadControl(timer); }
  void WriteValue(unsigned timer, int32_t value) override { t_.WriteValue(timer, value); }
  int32_t ReadValue(unsigned timer) const override { return t_.ReadValue(timer); }

 private:
  GenericTimers& t_;
};
std::unique_ptr<TimerPortAdapter> gPort;
}  // namespace

CameraBoard::CameraBoard() { clock.Poke<uint32_t>(0x20, 24); }

CameraBoard::~CameraBoard() {
  bsp::host::SetTimerPort(nullptr);
  gPort.reset();
}

void CameraBoard::Attach(soc::Bus& bus) {
  bus.Attach(kIrqcBase, irqc);
  bus.Attach(kIpiBase, ipi);
  bus.Attach(kPinBase, pins);
  bus.Attach(kPmuBase, pmu);
  bus.Attach(kCorePowerBase, power);
  bus.Attach(kClockBase, clock);
  gPort = std::make_unique<TimerPortAdapter>(timers);
  bsp::host::SetTimerPort(gPort.get());
}

void CameraBoard::Connect(simcore::Core* core) {
  irqc.Connect(core);
  timers.Connect(core);
  power.Connect(core);
}

}  // namespace board
