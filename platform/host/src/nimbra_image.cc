#include "host/nimbra_image.h"

#include "host/core_image.h"

#include <cstring>

#include "nimbra/mailbox128.h"
#include "nimbra/patchbay.h"
#include "nimbra_port/machine.h"
#include "nimbra_port/wrapper_icu_model.h"
#include "soc/mailbox128.h"

namespace host {
namespace {

constexpr uint64_t kMailboxOffset = 0x4000;
// The kernel's own memory (its heap regions and the boot stack) lies in a
// region of the image's memory map of its own, as the image's linker would
// place it: kernel objects, thread records and stacks then have the same
// address in every run.
constexpr uint64_t kKernelMemory = 0x1100'0000;
constexpr uint64_t kKernelAlign = 64;

uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

struct Wire {
  uint32_t bit;
  uint32_t source;
};
constexpr Wire kWires[] = {
    {soc::Mailbox128::kIrqInboxData, NBRK_MBOX_SOURCE_RECEIVE},
    {soc::Mailbox128::kIrqOutboxSpace, NBRK_MBOX_SOURCE_SEND_SPACE},
};

}  // namespace

NimbraImage::NimbraImage(std::string name, const nbrk_image_config* config)
    : name_(std::move(name)), config_(config), placed_(*config) {}

uint64_t NimbraImage::KernelMemorySize() const {
  uint64_t size = AlignUp(config_->init_stack_size, kKernelAlign);
  for (size_t i = 0; i < config_->heap_region_count; ++i) size += AlignUp(config_->heap_regions[i].size, kKernelAlign);
  return AlignUp(size, soc::Arena::kPageSize);
}

// The image's heap regions and boot stack, placed in its kernel memory
// with the contents the image gave them (what a loader copies in).
void NimbraImage::PlaceKernelMemory() {
  soc::Arena& arena = platform_->arena();
  uint64_t at = kKernelMemory;
  const auto place = [&](const void* from, uint64_t size) {
    uint8_t* to = arena.HostAddress(at, size);
    if (to != nullptr && from != nullptr) std::memcpy(to, from, size);
    at += AlignUp(size, kKernelAlign);
    return to;
  };
  placed_ = *config_;
  placed_.init_stack = place(config_->init_stack, config_->init_stack_size);
  heaps_.assign(config_->heap_regions, config_->heap_regions + config_->heap_region_count);
  for (nbrk_heap_region& h : heaps_) h.base = place(h.base, h.size);
  placed_.heap_regions = heaps_.data();
}

NimbraImage::~NimbraImage() { Stop(); }

// The image's memory sits below 1 GiB, inside the kernel's translation
// region of 2^30 bytes.
std::vector<soc::ArenaRegion> NimbraImage::MemoryLayout() const {
  return {{"ram", 0x1000'0000, 1 << 20, false, false},
          {"kernel", kKernelMemory, KernelMemorySize(), false, false},
          {"shared", 0x2000'0000, 8 << 20, true, false}};
}

std::span<uint8_t> NimbraImage::BootParameters() { return {_nbrk_patchbay_base(), _nbrk_patchbay_size()}; }

void NimbraImage::Attach(ImagePlatform& platform) { platform_ = &platform; }

LinkStatus NimbraImage::Start(std::string* why) {
  (void)why;
  if (ResumeWarm()) return LinkStatus::kOk;
  Stop();
  soc::Mailbox128& mailbox = platform_->mailbox();
  nimbra_port::Machine* machine;
  {
    std::lock_guard lock(mutex_);
    machine_ = std::make_unique<nimbra_port::Machine>();
    machine = machine_.get();
    machine->bus().AttachMemory(&platform_->arena());
    machine->bus().Attach(config_->wrapper_base + kMailboxOffset, mailbox);
    AttachDevices(*machine);
  }
  for (const Wire& w : kWires) mailbox.irq(w.bit).Connect(this, nimbra_port::WrapperIcuModel::kWrapperLineBase + w.source);
  mailbox.error_irq().Connect(this, nimbra_port::WrapperIcuModel::kWrapperLineBase + NBRK_MBOX_SOURCE_ERROR);
  PlaceKernelMemory();
  if (platform_->host_clock()) machine->core().HoldClock(machine->core().Now());
  machine->Boot(&placed_);
  Run(machine);
  return LinkStatus::kOk;
}

// A core that powered down with its context saved (a sleep state) keeps
// its machine: the restart runs boot on it again, which resumes the saved
// context. Any other stop, and the host's STOP, start the next run cold.
bool NimbraImage::ResumeWarm() {
  nimbra_port::Machine* machine;
  {
    std::lock_guard lock(mutex_);
    machine = machine_.get();
  }
  if (machine == nullptr || !machine->core().stopped()) return false;
  if (watcher_.joinable()) watcher_.join();
  if (!machine->Restart()) return false;
  Run(machine);
  return true;
}

void NimbraImage::Run(nimbra_port::Machine* machine) {
  if (ring_ == nullptr) ring_ = AttachHostRing(*platform_, machine->core());
  machine->core().StartThread();
  watcher_ = std::thread([this, machine] {
    machine->core().WaitUntilStopped();
    DetachHostRing(ring_);  // a stopped core takes nothing more
    const simcore::StopInfo info = machine->core().stop_info();
    if (info.reason != simcore::StopReason::kHostRequest) platform_->ReportCoreState(CoreState::kHalted, info.text);
  });
}

// Start and Stop run on the link's thread only; the lock keeps the
// mailbox's interrupt outputs, raised from any thread, off a machine that
// is being replaced. The core is shut down outside it, since its own
// register accesses may raise lines on the way.
void NimbraImage::Stop() {
  nimbra_port::Machine* machine;
  {
    std::lock_guard lock(mutex_);
    machine = machine_.get();
  }
  if (machine == nullptr) return;
  machine->core().Shutdown();
  if (watcher_.joinable()) watcher_.join();
  DetachHostRing(ring_);
  soc::Mailbox128& mailbox = platform_->mailbox();
  for (const Wire& w : kWires) mailbox.irq(w.bit).Connect(nullptr, 0);
  mailbox.error_irq().Connect(nullptr, 0);
  std::lock_guard lock(mutex_);
  machine_->bus().Detach(mailbox);
  machine_.reset();
}

// The machine is replaced only on the link's thread, which also serves
// the requests below; events run outside the lock.
simcore::Core* NimbraImage::present_core() {
  std::lock_guard lock(mutex_);
  return machine_ != nullptr ? &machine_->core() : nullptr;
}

void NimbraImage::Settle() { SettleCore(present_core(), watcher_); }

LinkStatus NimbraImage::AdvanceClock(uint64_t ticks, uint64_t* now) {
  return AdvanceCoreClock(present_core(), ticks, now);
}

LinkStatus NimbraImage::BeginClockStep(uint64_t ticks, ClockStepDone done, void* argument) {
  return BeginCoreClockStep(present_core(), ticks, done, argument);
}

void NimbraImage::FinishClockStep() { FinishCoreClockStep(present_core()); }

uint64_t NimbraImage::CoreProgress() { return CoreProgressOf(present_core()); }

void NimbraImage::HostWrote() {
  std::lock_guard lock(mutex_);
  if (machine_ != nullptr) machine_->core().HostWrote();
}

void NimbraImage::SetInterruptLevel(unsigned line, bool asserted) {
  std::lock_guard lock(mutex_);
  if (machine_ != nullptr) machine_->core().SetLineLevel(line, asserted);
}

}  // namespace host
