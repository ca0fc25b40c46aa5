// What the audio pipeline's tests share: each case's body runs as the
// image's main on a booted kernel (a fresh machine for every case after
// the first), the audio code's log lines are kept, and a fake device node
// records the hooks the state machine calls and can be told to leave a
// hook pending or fail it.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../Kavren/tests/kernel_case.h"
#include "audio/chain.h"
#include "audio/node.h"
#include "audio/soc.h"
#include "nimbra/services.h"
#include "sensorhub/audio_clock.h"

namespace lumbre_test {

using namespace lumbre;

inline std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void KeepLine(const char* text) { Lines().push_back(text); }
inline int CountLines(const std::string& part) {
  int n = 0;
  for (const std::string& l : Lines()) n += l.find(part) != std::string::npos;
  return n;
}

// A run loop only stored by the nodes.
inline RunLoop* SomeLoop() {
  static uint64_t loop;
  return reinterpret_cast<RunLoop*>(&loop);
}

class AudioCase : public kavren_test::KernelCaseTest {
 protected:
  void RunCase(std::function<void()> body) {
    body_ = std::move(body);
    const bool fresh = BootCase([this] {
      BecomeMainThread(15);
      Lines().clear();
      LUMBRE_set_log_hook(&KeepLine);
      LUMBRE_callback_reset();
      body_();
      LUMBRE_set_log_hook(nullptr);
    });
    if (fresh) AttachBlocks();
    Run();
    ASSERT_FALSE(stopped()) << StopText();
  }
  // A fresh machine's bus: the test's device models attached again.
  virtual void AttachBlocks() {}
  std::function<void()> body_;
};

// A device node whose hooks are recorded by name ("up", "down", "start",
// "stop", "perform:<type>") into a shared journal.
// The node's table is built before the node (a base before AudioNode).
struct OwnTable {
  SizedPropertyTable<24> table_;
};
class FakeNode : private OwnTable, public AudioNode {
 public:
  FakeNode(uint32_t id, std::vector<std::string>* journal)
      : AudioNode(id, FourCC("fake"), &table_, 1, nullptr, nullptr, 0, nullptr, 0), journal_(journal) {}

  bool pend_up = false, pend_down = false;
  uint32_t fail_perform = 0;                 // a transition type that fails with kNotPermitted
  std::function<void()> during_perform;      // runs inside each _performStateChange

  using AudioNode::_performStateChange;
  uint32_t perform(uint32_t type, bool* pending) { return _performStateChange(type, pending); }

 protected:
  uint32_t _performStateChange(uint32_t type, bool* pending) override {
    note("perform:" + std::to_string(type));
    if (during_perform) during_perform();
    if (type == fail_perform) return kNotPermitted;
    return AudioNode::_performStateChange(type, pending);
  }
  uint32_t _powerUp(bool* pending) override {
    note("up");
    *pending = pend_up;
    return kSuccess;
  }
  uint32_t _powerDown(bool* pending) override {
    note("down");
    *pending = pend_down;
    return kSuccess;
  }
  uint32_t _startAudio(bool*) override {
    note("start");
    return kSuccess;
  }
  uint32_t _stopAudio(bool*) override {
    note("stop");
    return kSuccess;
  }

 private:
  void note(const std::string& what) {
    if (journal_ != nullptr) journal_->push_back(FourCCString(getIdentifier()).text + std::string(" ") + what);
  }
  std::vector<std::string>* journal_;
};

// On the image: the audio power manager initialised with its instances
// off, the clock generator's window (its model at `clock_physical`) mapped
// and the DSP clock cleared.
inline void BringAudioPower(uint64_t clock_physical) {
  NBRK_dev_control(&NBRK_AUD_PMGR_DEVICE, NBRK_DEV_CTRL_INIT, 0, nullptr);
  PMGR::resetAll();
  uint64_t base = 0;
  NBRK_vm_map_device(clock_physical, sensorhub::AudioClockGen::kSize, &base);
  PMGRCLKGEN_AON.base = base;
  PMGRClkGenClock* c = nullptr;
  PMGRClkGenClock::getInstance(&c, kDreppaClockOffset);
  c->clear();
}

inline std::string Code(uint32_t v) { return FourCCString(v).text; }

}  // namespace lumbre_test
