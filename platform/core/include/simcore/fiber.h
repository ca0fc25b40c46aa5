// Fibers: execution contexts that share one host thread.
//
// A fiber is a host stack and the callee-saved registers of the code that
// last ran on it. Switching is a plain register swap (a few dozen
// instructions, no system call, no lock), so one host thread can stand for a
// coprocessor core whose kernel switches between its own threads.
//
// AddressSanitizer is told about every switch, so it tracks which stack is
// live and keeps working inside fibers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace simcore {

class Fiber {
 public:
  using Entry = void (*)(void* argument);

  // A fiber that stands for the calling host thread's own stack: it can be
  // switched away from and back to, but has no entry of its own.
  Fiber() = default;
  ~Fiber();

  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Gives the fiber a fresh stack of at least stack_bytes (rounded up to
  // whole pages, with an inaccessible guard page below) and an entry that
  // runs the first time the fiber is switched to. Returns false when the
  // stack cannot be mapped. An entry must never return: it ends by
  // switching away for good (SwitchForGood).
  bool Init(std::size_t stack_bytes, Entry entry, void* argument);

  bool has_stack() const { return stack_ != nullptr; }
  // The usable stack range (empty for a host-thread fiber).
  const void* stack_low() const { return stack_ != nullptr ? stack_ + guard_ : nullptr; }
  std::size_t stack_size() const { return stack_ != nullptr ? mapped_ - guard_ : 0; }
  // The saved frame pointer of a suspended fiber: where a backtrace of it
  // starts (0 for a fiber that never ran).
  uintptr_t saved_frame_pointer() const;

  // Saves the caller's registers in `from` and resumes `to`. Returns when
  // some fiber switches back to `from`.
  static void Switch(Fiber* from, Fiber* to);
  // Resumes `to` and never comes back to `from`, whose stack may then be
  // released (once no code runs on it).
  [[noreturn]] static void SwitchForGood(Fiber* from, Fiber* to);

 private:
  static void Start(Fiber* self);
  static void Transfer(Fiber* from, Fiber* to, bool from_survives);

  void* saved_sp_ = nullptr;
  unsigned char* stack_ = nullptr;  // mapping, guard page first
  std::size_t mapped_ = 0;
  std::size_t guard_ = 0;
  Entry entry_ = nullptr;
  void* argument_ = nullptr;
  // AddressSanitizer's bookkeeping: the fake-stack handle while suspended,
  // and the bounds of a host-thread stack, learnt when first left.
  [[maybe_unused]] void* asan_fake_stack_ = nullptr;
  [[maybe_unused]] const void* asan_bottom_ = nullptr;
  [[maybe_unused]] std::size_t asan_size_ = 0;

  friend void FiberStartTrampoline(Fiber* self);
};

}  // namespace simcore
