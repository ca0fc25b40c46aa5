// A firmware stand-in for the core's tests: the boot context runs a test's
// lambda, and the interrupt and FIQ entries record what they saw and clear
// the line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "simcore/core.h"

namespace simcore::testing {

struct Taken {
  int line;
  ContextKind kind;
  bool masked;  // IRQ and FIQ both masked in the entry
  uint64_t time;
  bool fiq = false;  // taken through the FIQ entry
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
    h->core.SetFiqEntry(&Harness::InterruptEntry, h);
    h->body_();
    h->IdleForever();
  }
  static void InterruptEntry(void* self) {
    auto* h = static_cast<Harness*>(self);
    Core& c = h->core;
    const int line = c.NextPendingLine();
    h->taken.push_back({line, c.context_kind(), c.irq_masked() && c.fiq_masked(), c.Now(), c.in_fiq()});
    if (line >= 0) c.LowerLine(static_cast<unsigned>(line));
    if (h->on_interrupt) h->on_interrupt(line);
  }

  std::function<void()> body_;
};

}  // namespace simcore::testing
