// Interrupt outputs of device models.
//
// A model drives its interrupt outputs as levels; whoever receives them (the
// simulated core, or an interrupt-controller model in front of it) implements
// InterruptSink. Models call the sink from whatever thread changed their
// state (the core's, or the host driver's), so a sink must be thread-safe and
// must not block: the core takes a raised line at its next delivery point.
#pragma once

namespace soc {

class InterruptSink {
 public:
  virtual void SetInterruptLevel(unsigned line, bool asserted) = 0;

 protected:
  ~InterruptSink() = default;
};

// One output pin of a model, wired to a line of a sink. Unconnected pins
// only remember their level. Tells the sink about changes only.
class InterruptLine {
 public:
  void Connect(InterruptSink* sink, unsigned line);
  void Set(bool asserted) {
    if (asserted != asserted_) Change(asserted);
  }
  bool asserted() const { return asserted_; }

 private:
  void Change(bool asserted);

  InterruptSink* sink_ = nullptr;
  unsigned line_ = 0;
  bool asserted_ = false;
};

}  // namespace soc
