#include "simcore/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define SIMCORE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIMCORE_ASAN 1
#endif
#endif
#ifndef SIMCORE_ASAN
#define SIMCORE_ASAN 0
#endif
#if SIMCORE_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" void simcore_fiber_swap(void** save_sp, void* new_sp);
extern "C" void simcore_fiber_trampoline();

namespace simcore {

namespace {

#if SIMCORE_ASAN
// The fiber that was left by the switch now completing on this host thread;
// the fiber that resumes tells AddressSanitizer where that stack was.
thread_local Fiber* t_switching_from = nullptr;
#endif

// Layout of the frame simcore_fiber_swap keeps at the saved stack pointer.
constexpr std::size_t kFrameFpcw = 0;
constexpr std::size_t kFrameMxcsr = 8;
constexpr std::size_t kFrameR12 = 40;
constexpr std::size_t kFrameRbx = 48;
constexpr std::size_t kFrameRbp = 56;
constexpr std::size_t kFrameReturn = 64;
constexpr std::size_t kFrameBytes = 72;

// Control words a fresh fiber starts with: all floating-point exceptions
// masked, round to nearest, 64-bit x87 precision (the ABI's defaults).
constexpr uint32_t kDefaultMxcsr = 0x1F80;
constexpr uint16_t kDefaultFpcw = 0x037F;

// Each fiber's stack starts at its own offset within a page, cache lines
// apart: with every stack top page aligned, the frames of two contexts that
// switch to each other share their addresses' low 12 bits, so the
// processor takes the loads of one for stores of the other (4 KiB
// aliasing), and every switch pays for it.
constexpr std::size_t kStaggerStep = 17 * 64;
constexpr std::size_t kStaggerSpan = 4096;
std::atomic<std::size_t> g_fibers_made{0};

template <typename T>
void Store(unsigned char* at, T value) {
  __builtin_memcpy(at, &value, sizeof value);
}

}  // namespace

// Called by simcore_fiber_trampoline on a fresh fiber's own stack.
void FiberStartTrampoline(Fiber* self) { Fiber::Start(self); }

}  // namespace simcore

extern "C" void simcore_fiber_start(simcore::Fiber* self) { simcore::FiberStartTrampoline(self); }

namespace simcore {

Fiber::~Fiber() {
  if (stack_ == nullptr) return;
#if SIMCORE_ASAN
  // Frames left on an abandoned stack keep their redzones poisoned; clear
  // them so that a later mapping at this address starts clean.
  __asan_unpoison_memory_region(stack_, mapped_);
#endif
  munmap(stack_, mapped_);
}

bool Fiber::Init(std::size_t stack_bytes, Entry entry, void* argument) {
  if (stack_ != nullptr || entry == nullptr) return false;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t stagger = g_fibers_made.fetch_add(1, std::memory_order_relaxed) * kStaggerStep % kStaggerSpan;
  const std::size_t usable = (stack_bytes + stagger + page - 1) / page * page;
  void* map = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return false;
  mprotect(map, page, PROT_NONE);
  stack_ = static_cast<unsigned char*>(map);
  mapped_ = usable + page;
  guard_ = page;
  entry_ = entry;
  argument_ = argument;

  unsigned char* top = stack_ + mapped_ - stagger;  // 16-aligned
  unsigned char* sp = top - kFrameBytes;
  __builtin_memset(sp, 0, kFrameBytes);
  Store<uint16_t>(sp + kFrameFpcw, kDefaultFpcw);
  Store<uint32_t>(sp + kFrameMxcsr, kDefaultMxcsr);
  Store<uintptr_t>(sp + kFrameR12, reinterpret_cast<uintptr_t>(this));
  Store<uintptr_t>(sp + kFrameRbx, reinterpret_cast<uintptr_t>(&simcore_fiber_start));
  Store<uintptr_t>(sp + kFrameRbp, 0);
  Store<uintptr_t>(sp + kFrameReturn, reinterpret_cast<uintptr_t>(&simcore_fiber_trampoline));
  saved_sp_ = sp;
  return true;
}

uintptr_t Fiber::saved_frame_pointer() const {
  if (saved_sp_ == nullptr) return 0;
  uintptr_t fp;
  __builtin_memcpy(&fp, static_cast<const unsigned char*>(saved_sp_) + kFrameRbp, sizeof fp);
  return fp;
}

void Fiber::Switch(Fiber* from, Fiber* to) { Transfer(from, to, true); }

void Fiber::SwitchForGood(Fiber* from, Fiber* to) {
  Transfer(from, to, false);
  __builtin_trap();  // nothing switches back to a fiber left for good
}

void Fiber::Transfer(Fiber* from, Fiber* to, bool from_survives) {
#if SIMCORE_ASAN
  t_switching_from = from;
  const void* bottom = to->has_stack() ? to->stack_low() : to->asan_bottom_;
  const std::size_t size = to->has_stack() ? to->stack_size() : to->asan_size_;
  __sanitizer_start_switch_fiber(from_survives ? &from->asan_fake_stack_ : nullptr, bottom, size);
#else
  (void)from_survives;
#endif
  simcore_fiber_swap(&from->saved_sp_, to->saved_sp_);
  // Back on `from`, resumed by whichever fiber switched to it.
#if SIMCORE_ASAN
  const void* left_bottom = nullptr;
  std::size_t left_size = 0;
  __sanitizer_finish_switch_fiber(from->asan_fake_stack_, &left_bottom, &left_size);
  Fiber* left = t_switching_from;
  if (!left->has_stack()) {
    left->asan_bottom_ = left_bottom;
    left->asan_size_ = left_size;
  }
#endif
}

void Fiber::Start(Fiber* self) {
#if SIMCORE_ASAN
  const void* left_bottom = nullptr;
  std::size_t left_size = 0;
  __sanitizer_finish_switch_fiber(nullptr, &left_bottom, &left_size);
  Fiber* left = t_switching_from;
  if (!left->has_stack()) {
    left->asan_bottom_ = left_bottom;
    left->asan_size_ = left_size;
  }
#endif
  self->entry_(self->argument_);
  // Entries end by switching away for good; returning has nowhere to go.
  std::abort();
}

}  // namespace simcore
