// The channel layer on the simulated bus: the five shim blocks with their
// peripherals, an arena for host memory, and a port that records what the
// image sends, stops with and traces. The blocks' lines go to the port,
// which stands in for the interrupt controller: an enabled line that is
// asserted runs its handler whenever the main thread has interrupts
// unmasked and reads the clock or unmasks them, and between main-loop
// passes. Time moves only when a test says.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bexlor/bexlor.h"
#include "pio/peripherals.h"
#include "pio/shim_block.h"
#include "soc/arena.h"
#include "soc/bus.h"
#include "soc/interrupt.h"

namespace bexlor::testing {

inline constexpr uint64_t kBlockBase[5] = {0x3'0000'0000, 0x3'0010'0000, 0x3'0020'0000, 0x3'0030'0000,
                                           0x3'0040'0000};
inline constexpr uint64_t kHost = 0x2000'0000;
inline constexpr uint64_t kWrapperBase = 0x3'1000'0000;
inline constexpr uint64_t kControllerBase = 0x3'1010'0000;

class TestPort final : public Port, public soc::InterruptSink {
 public:
  explicit TestPort(soc::Arena& arena) : arena_(arena) {}
  bool MapMemory(uint64_t physical, uint64_t size, uint64_t* address) override {
    uint8_t* p = arena_.HostAddress(physical, size);
    if (p == nullptr) return false;
    *address = reinterpret_cast<uint64_t>(p);
    ++maps;
    return true;
  }
  void Unmap(uint64_t) override { ++unmaps; }
  bool MapDevice(uint64_t physical, uint64_t, uint64_t* address) override {
    *address = physical;
    return true;
  }
  bool OutboxFull() override { return outbox_full; }
  void Send(uint64_t payload) override {
    sent.push_back(payload);
    if (on_send) on_send(payload);
  }
  bool Receive(uint64_t* payload) override {
    if (inbox.empty()) return false;
    *payload = inbox.front();
    inbox.pop_front();
    return true;
  }
  void Sleep(bool full) override { ++(full ? outbox_waits : sleeps); }
  void Wake() override { ++wakes; }
  void AttachInterrupt(uint32_t number, InterruptHandler handler, void* context) override {
    Line& l = lines_[number & 0x3ff];
    l.handler = handler;
    l.context = context;
  }
  void EnableInterrupt(uint32_t number) override { lines_[number & 0x3ff].enabled = true; }
  uint32_t MaskInterrupts() override {
    const bool was = masked_;
    masked_ = true;
    return was;
  }
  void RestoreInterrupts(uint32_t previous) override {
    masked_ = previous != 0;
    Deliver();
  }
  uint64_t Now() override {
    Deliver();
    now += tick;
    return now;
  }
  void Clean(uint64_t address, uint64_t length) override { cleaned.push_back({address, length}); }
  void CleanInvalidate(uint64_t address, uint64_t length) override { cleaned.push_back({address, length}); }
  void Invalidate(uint64_t, uint64_t) override {}
  void Trace(uint32_t code, uint64_t arg) override { traces.push_back({code, arg}); }
  void Stop(const char* text) override { stops.push_back(text); }

  void SetInterruptLevel(unsigned line, bool asserted) override { lines_[line].asserted = asserted; }
  // Runs the handlers of asserted, enabled lines (lowest first) as the
  // processor takes them: not inside a handler, not while masked, and not
  // once the image has stopped.
  void Deliver() {
    if (masked_ || in_handler_ || !stops.empty()) return;
    for (int taken = 0; taken < 1000 && stops.empty(); ++taken) {
      Line* next = nullptr;
      for (Line& l : lines_) {
        if (l.asserted && l.enabled && l.handler != nullptr) {
          next = &l;
          break;
        }
      }
      if (next == nullptr) return;
      in_handler_ = masked_ = true;
      ++interrupts;
      next->handler(next->context);
      in_handler_ = masked_ = false;
    }
  }
  bool enabled(uint32_t number) const { return lines_[number & 0x3ff].enabled; }
  bool attached(uint32_t number) const { return lines_[number & 0x3ff].handler != nullptr; }

  struct Range {
    uint64_t address, length;
  };
  struct Event {
    uint32_t code;
    uint64_t arg;
    bool operator==(const Event&) const = default;
  };
  std::deque<uint64_t> sent;
  std::deque<uint64_t> inbox;
  std::vector<Range> cleaned;
  std::vector<Event> traces;
  std::vector<std::string> stops;
  uint64_t now = 1000;
  uint64_t tick = 0;  // added at every reading, for durations that are not 0
  bool outbox_full = false;
  std::function<void(uint64_t)> on_send;  // called after each message the image sends
  int maps = 0, unmaps = 0;
  int sleeps = 0, outbox_waits = 0, wakes = 0, interrupts = 0;

 private:
  struct Line {
    InterruptHandler handler = nullptr;
    void* context = nullptr;
    bool enabled = false;
    bool asserted = false;
  };
  soc::Arena& arena_;
  Line lines_[1024];
  bool masked_ = false;
  bool in_handler_ = false;
};

class Harness {
 public:
  Harness() {
    std::string error;
    arena_ = soc::Arena::Create({{"shared", kHost, 8 << 20, true, false}}, soc::Arena::Placement::kAnywhere, &error);
    bus_.AttachMemory(arena_.get());
    const uint32_t first[5] = {0, 5, 14, 28, 41}, count[5] = {5, 9, 14, 13, 8};
    for (int b = 0; b < 5; ++b) {
      blocks_.push_back(std::make_unique<pio::ShimBlock>("shim" + std::to_string(b), first[b], count[b], b >= 3));
      bus_.Attach(kBlockBase[b], *blocks_.back());
    }
    soc::Bus::Install(&bus_);
    port = std::make_unique<TestPort>(*arena_);
    for (int b = 0; b < 5; ++b) {
      blocks_[b]->error_line().Connect(port.get(), kShimLines[b][kErrorLine] & 0x3ff);
      blocks_[b]->timeout_line().Connect(port.get(), kShimLines[b][kTimeoutLine] & 0x3ff);
      blocks_[b]->trigger_line().Connect(port.get(), kShimLines[b][kTriggerLine] & 0x3ff);
    }
    image = std::make_unique<Bexlor>();
    BlockWindows w;
    for (int b = 0; b < 5; ++b) w.physical[b] = kBlockBase[b];
    bus_.Attach(kWrapperBase, wrapper);
    bus_.Attach(kControllerBase, controller);
    w.wrapper = kWrapperBase;
    w.wrapper_size = wrapper.size();
    w.shim_controller = kControllerBase;
    w.shim_controller_size = controller.size();
    image->Init(port.get(), w);
  }
  ~Harness() {
    for (auto& b : blocks_) {
      b->error_line().Connect(nullptr, 0);
      b->timeout_line().Connect(nullptr, 0);
      b->trigger_line().Connect(nullptr, 0);
    }
    soc::Bus::Install(nullptr);
  }

  pio::ShimBlock& block(int b) { return *blocks_[b]; }
  uint8_t* host(uint64_t physical) { return arena_->HostAddress(physical, 1); }
  template <typename T>
  void Put(uint64_t physical, T v) {
    std::memcpy(host(physical), &v, sizeof v);
  }

  // Sends a request and returns the replies it produced.
  std::vector<uint64_t> Send(uint8_t channel, uint8_t tag, uint8_t type, uint8_t flags, uint32_t arg) {
    port->sent.clear();
    image->Dispatch(Encode({channel, tag, type, flags, arg}));
    return {port->sent.begin(), port->sent.end()};
  }
  uint64_t Reply1(uint8_t channel, uint8_t tag, uint8_t type, uint8_t flags, uint32_t arg) {
    const std::vector<uint64_t> r = Send(channel, tag, type, flags, arg);
    return r.size() == 1 ? r[0] : ~uint64_t{0};
  }

  // Runs main-loop passes with the peripherals and the blocks' time-outs
  // advancing `ticks` each, the interrupts they raise taken before each
  // pass; collects what the image sends.
  std::vector<uint64_t> Run(std::vector<pio::Peripheral*> devices, int passes, uint64_t ticks = 10) {
    port->sent.clear();
    for (int i = 0; i < passes; ++i) {
      port->now += ticks;
      for (pio::Peripheral* d : devices) d->Advance(ticks);
      for (auto& b : blocks_) b->Elapse(ticks);
      port->Deliver();
      image->Pass();
    }
    return {port->sent.begin(), port->sent.end()};
  }

  // Host set-up: segment list at kList (count entries), responses at
  // kResponses, device counts.
  static constexpr uint64_t kList = kHost;             // 1 MB of list
  static constexpr uint64_t kResponses = kHost + 0x100000;
  static constexpr uint64_t kCounts = kHost + 0x200000;
  static constexpr uint64_t kData = kHost + 0x300000;
  void SetUp(uint32_t list_entries = 80000, std::vector<uint32_t> counts = {5, 9, 12, 2, 0, 13, 0, 1}) {
    Send(0, 0, kSet, kSegmentPage, kList / 4096);
    Send(0, 0, kSet, kSegmentCount, list_entries);
    Send(0, 0, kSet, kResponsePage, kResponses / 4096);
    Send(0, 0, kSet, kResponseCount, 7040);
    for (uint32_t i = 0; i < counts.size(); ++i) Put<uint32_t>(kCounts + 4 * i, counts[i]);
    Send(0, 0, kSet, kDeviceCountPage, kCounts / 4096);
    Send(0, 0, kSet, kDeviceCountSize, 32);
  }
  void WriteConfig(uint32_t index, uint32_t size, uint32_t trigger, uint32_t limit, uint64_t mode = 0) {
    const uint64_t at = kList + uint64_t{index} * 12;
    Put(at, mode);
    Put<uint32_t>(at + 8, size);
    Put<uint32_t>(at + 12, trigger);
    Put<uint32_t>(at + 16, limit);
    Put<uint32_t>(at + 20, 0);
  }
  struct Seg {
    uint64_t address;
    uint32_t length;
  };
  void WriteDescriptor(uint32_t index, const std::vector<Seg>& segs, uint32_t flags = 0) {
    const uint64_t at = kList + uint64_t{index} * 12;
    std::memset(host(at), 0, 72);
    Put<uint32_t>(at + 56, flags);
    Put<uint32_t>(at + 60, static_cast<uint32_t>(segs.size()));
    for (size_t i = 0; i < segs.size(); ++i) {
      Put<uint64_t>(at + 72 + 12 * i, segs[i].address);
      Put<uint32_t>(at + 80 + 12 * i, segs[i].length);
    }
  }

  // Plain register files for the tunable tables' blocks.
  soc::Device wrapper{"wrapper", 0x10000};
  soc::Device controller{"shim-controller", 0x10000};
  std::unique_ptr<TestPort> port;
  std::unique_ptr<Bexlor> image;

 private:
  std::unique_ptr<soc::Arena> arena_;
  soc::Bus bus_;
  std::vector<std::unique_ptr<pio::ShimBlock>> blocks_;
};

inline uint64_t R(uint8_t channel, uint8_t tag, uint8_t code, uint8_t detail, uint32_t arg) {
  return Encode({channel, tag, code, detail, arg});
}

}  // namespace bexlor::testing
