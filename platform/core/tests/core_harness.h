// A firmware stand-in for the core's tests: the boot context runs a test's
// lambda, and the interrupt entry records what it saw and clears the line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "simcore/core.h"

namespace simcore::testing {

struct Taken {
  int line;
  ContextKind kind;
  bool masked;
  uint64_t time;
  bool operator==(const Taken&) const = default;
};

class Harness {
 public:
  explicit Harness(const CoreConfig& config = {}) : core(config) {}

  void Boot(std::function<void()> body) {
    body_ = std::move(body);
    core.Boot(&Harness::BootEntry, this);
  }

  // Waits for interrupts for ever, as an idle loop does.
  void IdleForever() {
    for (;;) core.WaitForInterrupt();
  }

  Core core;
  std::vector<Taken> taken;
  std::vector<std::string> log;
  std::function<void(int line)> on_interrupt;

 private:
  static void BootEntry(void* self) {
    auto* h = static_cast<Harness*>(self);
    h->core.SetInterruptEntry(&Harness::InterruptEntry, h);
    h->body_();
    h->IdleForever();
  }
  static void InterruptEntry(void* self) {
    auto* h = static_cast<Harness*>(self);
    const int line = h->core.NextPendingLine();
    h->taken.push_back({line, h->core.context_kind(), h->core.irq_masked(), h->core.Now()});
    if (line >= 0) h->core.LowerLine(static_cast<unsigned>(line));
    if (h->on_interrupt) h->on_interrupt(line);
  }

  std::function<void()> body_;
};

}  // namespace simcore::testing
