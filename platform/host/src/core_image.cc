#include "host/core_image.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

namespace host {
namespace {

// Data fault status codes of the syndrome (ISS bits 5..0), bit 6 for a
// write.
uint32_t FaultStatus(soc::AbortReason reason) {
  switch (reason) {
    case soc::AbortReason::kTranslationFault: return 0x07;  // level 3
    case soc::AbortReason::kPermissionFault: return 0x0F;   // level 3
    case soc::AbortReason::kAlignmentFault: return 0x21;
    case soc::AbortReason::kNotDeviceMapping:
    case soc::AbortReason::kNoTarget: return 0x10;  // synchronous external abort
  }
  return 0x10;
}

// The core's settle, waited for as long as the core makes progress: a
// request served, or a step answered, while the core still works would
// fall where a loaded machine happens to have run it to.
void WaitSettledWhileWorking(simcore::Core* core) {
  for (uint64_t seen = core->progress(); !core->WaitSettled(kStepPatience);) {
    const uint64_t progress = core->progress();
    if (progress == seen) return;  // firmware spinning without waiting
    seen = progress;
  }
}

}  // namespace

// A running core moves its own clock while it waits for an interrupt,
// deadline by deadline: the host's step is one more deadline, at its
// target, so every timer on the way falls due at its own time and no
// thread is charged the time while it still runs. A clock the host holds
// is let go as far as the target and held there again. A core that no
// longer runs has its clock moved directly, and so does one that makes no
// progress towards the target for kStepPatience (it never waits).
namespace {

// Whether the host may move this core's clock on by `ticks`; *target is
// where it would go.
LinkStatus StepTarget(simcore::Core* core, uint64_t ticks, uint64_t* target) {
  if (core == nullptr) return LinkStatus::kBadState;
  if (core->config().clock_mode != simcore::ClockMode::kVirtual) return LinkStatus::kNotSupported;
  const uint64_t from = core->Now();
  if (ticks > UINT64_MAX - from) return LinkStatus::kBadArgument;
  *target = from + ticks;
  return LinkStatus::kOk;
}

}  // namespace

LinkStatus AdvanceCoreClock(simcore::Core* core, uint64_t ticks, uint64_t* now) {
  uint64_t target = 0;
  const LinkStatus status = StepTarget(core, ticks, &target);
  if (status != LinkStatus::kOk) return status;
  if (!core->stopped()) {
    const bool held = core->clock_hold() != UINT64_MAX;
    if (held) core->HoldClock(target);
    // The host's own step moves the clock even where it owes the image an
    // answer (an image's time-out runs then).
    core->LetClockRunWhileOwed(target);
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    core->ScheduleAt(target, [reached] { reached->set_value(); });
    // Given up on only once the core has stood still for the patience.
    uint64_t seen = core->progress();
    auto give_up = std::chrono::steady_clock::now() + kStepPatience;
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && !core->stopped()) {
      const auto now = std::chrono::steady_clock::now();
      if (const uint64_t progress = core->progress(); progress != seen) {
        seen = progress;
        give_up = now + kStepPatience;
      } else if (now >= give_up) {
        break;
      }
    }
    if (held) WaitSettledWhileWorking(core);
  }
  core->AdvanceClockTo(target);
  *now = core->Now();
  return LinkStatus::kOk;
}

LinkStatus BeginCoreClockStep(simcore::Core* core, uint64_t ticks, Image::ClockStepDone done, void* argument) {
  uint64_t target = 0;
  const LinkStatus status = StepTarget(core, ticks, &target);
  if (status == LinkStatus::kOk) core->BeginHostStep(target, done, argument);
  return status;
}

void FinishCoreClockStep(simcore::Core* core) {
  if (core != nullptr) core->FinishHostStep();
}

uint64_t CoreProgressOf(simcore::Core* core) { return core != nullptr ? core->progress() : 0; }

HostRing* AttachHostRing(ImagePlatform& platform, simcore::Core& core) {
  HostRing* ring = platform.host_ring();
  if (ring == nullptr) return nullptr;
  using Take = simcore::Core::HostQueueTake;
  core.SetHostQueue(
      &ring->produced(), &ring->consumed(),
      [](void* r, bool one) {
        switch (static_cast<HostRing*>(r)->DrainFromCore(one)) {
          case HostRing::Took::kEntry: return Take::kTook;
          case HostRing::Took::kBusy: return Take::kBusy;
          case HostRing::Took::kNothing: break;
        }
        return Take::kNothing;
      },
      ring, platform.host_clock(), &ring->doorbell(), &ring->sleeping(),
      [](void* r, uint32_t index) { return static_cast<HostRing*>(r)->Written(index); }, &ring->producer_cpu());
  ring->SetWaker([](void* c) { static_cast<simcore::Core*>(c)->HostQueueChanged(); }, &core);
  return ring;
}

void DetachHostRing(HostRing*& ring) {
  if (ring != nullptr) ring->SetWaker(nullptr, nullptr);
  ring = nullptr;
}

void SettleCore(simcore::Core* core, std::thread& watcher) {
  if (core == nullptr) return;
  WaitSettledWhileWorking(core);
  // A core that stopped on its own is reported by its watcher: the host
  // hears of it before the answer to its next request.
  if (core->stopped() && watcher.joinable()) watcher.join();
}

CoreImage::CoreImage(simcore::CoreConfig config) : config_(config) {}

CoreImage::~CoreImage() { Stop(); }

void CoreImage::Attach(ImagePlatform& platform) {
  platform_ = &platform;
  bus_.AttachMemory(&platform.arena());
  soc::Bus::Install(&bus_);
  bus_.SetAccessHook([] {
    if (simcore::Core* core = simcore::Core::Current()) core->DeliveryPoint();
  });
  bus_.SetAbortHook([this](const soc::Abort& abort) { Abort(abort); });
  AttachDevices(platform);
}

void CoreImage::Abort(const soc::Abort& abort) {
  simcore::Core* core = simcore::Core::Current();
  snprintf(abort_text_, sizeof abort_text_, "data abort (%s) at %#llx", soc::AbortReasonName(abort.reason),
           static_cast<unsigned long long>(abort.address));
  if (core == nullptr) {
    // Not the firmware: a host-side caller used the accessor.
    platform_->Console(abort_text_);
    return;
  }
  simcore::Exception e;
  e.exception_class = simcore::ExceptionClass::kDataAbort;
  e.syndrome = FaultStatus(abort.reason) | (abort.write ? 1u << 6 : 0);
  e.fault_address = abort.address;
  e.is_write = abort.write;
  e.description = abort_text_;
  core->TakeException(e);
}

LinkStatus CoreImage::Start(std::string* why) {
  (void)why;
  Stop();
  simcore::Core* core;
  {
    std::lock_guard lock(mutex_);
    core_ = std::make_unique<simcore::Core>(config_);
    core = core_.get();
    for (unsigned line = 0; line < simcore::Core::kLineCount; ++line)
      if (levels_[line].load()) core->RaiseLine(line);
    if (platform_->host_clock()) core->HoldClock(core->Now());
  }
  Boot(*core);
  ring_ = AttachHostRing(*platform_, *core);
  core->StartThread();
  watcher_ = std::thread([this, core] {
    core->WaitUntilStopped();
    DetachHostRing(ring_);  // a stopped core takes nothing more
    simcore::StopInfo info = core->stop_info();
    if (info.reason != simcore::StopReason::kHostRequest) platform_->ReportCoreState(CoreState::kHalted, info.text);
  });
  return LinkStatus::kOk;
}

void CoreImage::Stop() {
  simcore::Core* core;
  {
    std::lock_guard lock(mutex_);
    core = core_.get();
  }
  if (core != nullptr) core->Shutdown();
  if (watcher_.joinable()) watcher_.join();
  DetachHostRing(ring_);
}

// The core is replaced only on the link's thread, which also serves the
// requests below; the lock is not held while events run, as they may raise
// lines.
simcore::Core* CoreImage::present_core() {
  std::lock_guard lock(mutex_);
  return core_.get();
}

void CoreImage::Settle() { SettleCore(present_core(), watcher_); }

LinkStatus CoreImage::AdvanceClock(uint64_t ticks, uint64_t* now) {
  return AdvanceCoreClock(present_core(), ticks, now);
}

LinkStatus CoreImage::BeginClockStep(uint64_t ticks, ClockStepDone done, void* argument) {
  return BeginCoreClockStep(present_core(), ticks, done, argument);
}

void CoreImage::FinishClockStep() { FinishCoreClockStep(present_core()); }

uint64_t CoreImage::CoreProgress() { return CoreProgressOf(present_core()); }

void CoreImage::HostWrote() {
  std::lock_guard lock(mutex_);
  if (core_ != nullptr) core_->HostWrote();
}

void CoreImage::SetInterruptLevel(unsigned line, bool asserted) {
  if (line >= simcore::Core::kLineCount) return;
  std::lock_guard lock(mutex_);
  levels_[line].store(asserted);
  if (core_ != nullptr) core_->SetLineLevel(line, asserted);
}

}  // namespace host
