#include "echo_image.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "soc/access.h"

namespace host {
namespace {

using soc::Mailbox128;

constexpr uint64_t kInboxStatus = EchoImage::kMailboxBase + Mailbox128::kInboxStatus;
constexpr uint64_t kInboxData = EchoImage::kMailboxBase + Mailbox128::kInboxData;
constexpr uint64_t kOutboxData = EchoImage::kMailboxBase + Mailbox128::kOutboxData;
constexpr uint64_t kTextLimit = 256;

constexpr uint32_t Tag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint8_t(t[3]);
}

uint8_t* PutRecord(uint8_t* at, uint32_t tag, const void* value, uint32_t size) {
  std::memcpy(at, &tag, 4);
  std::memcpy(at + 4, &size, 4);
  std::memcpy(at + 8, value, size);
  return at + 8 + size;
}

}  // namespace

EchoImage::EchoImage() {
  const uint64_t xork = 0;
  const uint32_t rtsz = 0x114000;
  uint8_t* at = PutRecord(patchbay_, Tag("XORK"), &xork, sizeof xork);
  PutRecord(at, Tag("RTSZ"), &rtsz, sizeof rtsz);
}

EchoImage::~EchoImage() { Stop(); }

std::vector<soc::ArenaRegion> EchoImage::MemoryLayout() const {
  return {{"ram", kRamBase, 1 << 20, false, false}, {"shared", kSharedBase, 4 << 20, true, true}};
}

void EchoImage::Attach(ImagePlatform& platform) {
  platform_ = &platform;
  bus_.AttachMemory(&platform.arena());
  bus_.Attach(kMailboxBase, platform.mailbox());
  platform.mailbox().irq(Mailbox128::kIrqInboxData).Connect(this, 0);
  bus_.SetAbortHook([this](const soc::Abort& abort) {
    char reason[160];
    snprintf(reason, sizeof reason, "data abort (%s) at %#llx", soc::AbortReasonName(abort.reason),
             static_cast<unsigned long long>(abort.address));
    {
      std::lock_guard lock(mutex_);
      halted_ = true;
    }
    platform_->ReportCoreState(CoreState::kHalted, reason);
  });
}

LinkStatus EchoImage::Start(std::string* why) {
  (void)why;
  Stop();
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
    halted_ = false;
  }
  ring_ = platform_->host_ring();
  if (HostRing* ring = ring_) {
    ring->SetWaker(
        [](void* self) {
          auto* image = static_cast<EchoImage*>(self);
          image->wakes_.fetch_add(1, std::memory_order_seq_cst);
          image->Nudge();
        },
        this);
  }
  core_ = std::thread([this] { Run(); });
  return LinkStatus::kOk;
}

void EchoImage::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  Nudge();
  if (core_.joinable()) core_.join();
  ring_ = nullptr;
}

void EchoImage::SetInterruptLevel(unsigned line, bool asserted) {
  (void)line;
  if (ring_.load() != nullptr) {
    // The core sleeps on the ring's doorbell word, never on wake_.
    receive_pending_.store(asserted, std::memory_order_seq_cst);
    if (asserted) Nudge();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    receive_pending_ = asserted;
  }
  wake_.notify_all();
}

// The change's store before the flag's load, against the sleeper's flag
// store before its look: either the sleeper sees the change or this side
// rings the word.
void EchoImage::Nudge() {
  if (!asleep_.load(std::memory_order_seq_cst)) return;
  if (HostRing* ring = ring_) {
    ring->doorbell().fetch_add(1, std::memory_order_seq_cst);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&ring->doorbell()), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
  }
}

template <typename Woken>
bool EchoImage::Wait(const Woken& woken) {
  constexpr std::chrono::microseconds kSpin{50};
  HostRing* const ring = ring_;
  const uint64_t wakes = wakes_.load(std::memory_order_seq_cst);
  // In the spin by the next entry's stamp alone (one cache line); before
  // and after a sleep also by the host's tail.
  const auto next_written = [&] { return ring->Written(ring->consumed().load(std::memory_order_acquire)); };
  const auto ring_moved = [&] {
    return ring != nullptr && (next_written() ||
                               ring->produced().load(std::memory_order_seq_cst) !=
                                   ring->consumed().load(std::memory_order_acquire) ||
                               wakes_.load(std::memory_order_seq_cst) != wakes);
  };
  const auto ring_written = [&] {
    return ring != nullptr && (next_written() || wakes_.load(std::memory_order_seq_cst) != wakes);
  };
  const auto spin_end = std::chrono::steady_clock::now() + kSpin;
  for (unsigned round = 1;; ++round) {
    if (woken()) return true;
    if (ring_written()) return false;
    if ((round & 63) == 0 && std::chrono::steady_clock::now() >= spin_end) break;
  }
  if (ring == nullptr) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, woken);
    return true;
  }
  // On the ring's doorbell word: the host's push rings it when the
  // sleeping flag is up, the image's own wake-ups when asleep_ is.
  for (;;) {
    const uint32_t rung = ring->doorbell().load(std::memory_order_seq_cst);
    asleep_.store(true, std::memory_order_seq_cst);
    ring->sleeping().fetch_add(1, std::memory_order_seq_cst);
    const bool now = woken() || ring_moved();
    if (!now) {
      timespec patience{0, 100'000'000};  // a safety net: the word ends the sleep
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&ring->doorbell()), FUTEX_WAIT, rung, &patience, nullptr, 0);
    }
    ring->sleeping().fetch_sub(1, std::memory_order_seq_cst);
    asleep_.store(false, std::memory_order_seq_cst);
    if (woken()) return true;
    if (ring_moved()) return false;
  }
}

// The firmware: unmask the receive interrupt, then take every message the
// interrupt announces, until stopped or halted by a fault. As the simulated
// core does, it watches for the interrupt (and with version 2 the host's
// ring, which it takes itself) a short while after each message before it
// sleeps: a host that sends the next message soon after an answer wakes no
// thread.
void EchoImage::Run() {
  RunFirmware();
  // Stopped or halted: the link's ring thread takes the ring again.
  if (HostRing* ring = ring_) ring->SetWaker(nullptr, nullptr);
}

void EchoImage::RunFirmware() {
  soc::Bus::Install(&bus_);
  soc::Write32(kMailboxBase + Mailbox128::kMaskClear, Mailbox128::kIrqInboxData);
  const auto woken = [&] { return stop_.load() || halted_.load() || receive_pending_.load(); };
  for (;;) {
    if (!Wait(woken)) {
      // Entries on the ring: into the mailbox, whose line then rises. One
      // another thread is taking wakes this one again once it is done.
      ring_.load()->DrainFromCore(false);
      continue;
    }
    if (stop_ || halted_) return;
    while ((soc::Read32(kInboxStatus) & Mailbox128::kStatusEmpty) == 0) {
      soc::Reg128 m = soc::Read128(kInboxData);
      Handle(Mailbox128::PayloadOf(m), Mailbox128::EndpointOf(m));
      if (halted_) return;
    }
  }
}

void EchoImage::Handle(uint64_t payload, uint32_t endpoint) {
  if (endpoint == kUpperEndpoint) return Upper(payload);
  if (endpoint == kFaultEndpoint) {
    soc::Read32(payload);
    return;
  }
  uint64_t key;
  std::memcpy(&key, patchbay_ + 8, sizeof key);
  soc::Write128(kOutboxData, Mailbox128::Message(payload ^ key, endpoint));
}

void EchoImage::Upper(uint64_t physical) {
  soc::CacheMaintain(soc::CacheOp::kInvalidate, physical, kTextLimit);
  uint64_t n = 0;
  while (n < kTextLimit) {
    uint8_t c = soc::Read8(physical + n);
    if (c == 0) break;
    soc::Write8(physical + n, static_cast<uint8_t>(std::toupper(c)));
    ++n;
  }
  soc::CacheMaintain(soc::CacheOp::kClean, physical, n);
  soc::Write128(kOutboxData, Mailbox128::Message(n, kUpperEndpoint));
}

}  // namespace host
