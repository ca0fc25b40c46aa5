// gfxhost: the fixture: the transcript's lines, the three boots the steps run on
// (plain, with the progress check, with power management), the host's
// submissions and the banner.
#include <cstdio>

#include "session.h"

namespace gfxhost {

void Out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Step(const std::string& title) { Out("== " + title); }

void Session::Note(const std::string& text) { Out("host   : " + text); }

uint32_t Session::Word(uint64_t va) { return World::Get<uint32_t>(w_.At(va), 0); }

// A work command on `ch` whose command stream starts the data master,
// waits for its event and finishes with a stream stamp (value + 0x100 at
// a word of its own, in stream_stamp_), announced on its data master's
// queue.
uint64_t Session::Submit(World::Channel& ch, uint32_t type, uint32_t row, uint32_t value, uint64_t group,
                         uint64_t word) {
  const uint64_t item = w_.NewWork(type, row, value, group, word);
  stream_stamp_ = w_.NewWord();
  const World::StreamJob job = w_.JobStream(type, stream_stamp_, value + 0x100, 0x1000 + row);
  w_.UseStream(type, item, job.stream, job.bytes);
  stream_ = job.stream;
  w_.Append(ch, item);
  Announce(ch, type, row);
  return item;
}

void Session::Announce(World::Channel& ch, uint32_t type, uint32_t row) {
  const uint32_t dm = type == 0 ? 0 : type == 3 ? 2 : 1;
  w_.PutWork(dm, ch.va, ch.write, row, dm);
  w_.Publish(dm);
}

void Session::Boot() {
  Step("boot: init data, banner, the ready word");
  Note("firmware ready word " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a28)) +
       ", GPU register window at VA " + Hex(World::Get<uint64_t>(w_.config(), 0x1c0 + 3 * 24 + 8)));
}

namespace {

// The progress timer at 1 ms, the main check at every tick, hang detection.
void WithProgressCheck(World& w) {
  World::Set<uint32_t>(w.config(), 0x328, 24000);  // the progress timer: 1 ms
  World::Set<uint32_t>(w.config(), 0x324, 1);      // the main check at every tick
  World::Set<uint32_t>(w.config(), 0x2fc, 1);      // hang detection
}

// Power management and power gating on, idle power-down enabled.
void WithPowerManagement(World& w) {
  World::Set<uint32_t>(w.config(), 0x2f8, 1);         // power management enables
  World::Set<uint32_t>(w.config(), 0x300, 1);
  World::Set<uint32_t>(w.config(), 0x334, 1);         // power gating
  World::Set<uint32_t>(w.host_control(), 0x28, 1);    // idle power-down
  // Three performance states, their values and energy coefficients, the
  // controller every 10 ms aiming at 60% utilisation.
  World::Set<uint32_t>(w.config(), 0x3e0, 3);
  uint8_t* pr = w.At(World::Get<uint64_t>(w.root(), 0xe8));
  for (uint32_t i = 1; i <= 3; ++i) {
    World::Set<uint32_t>(w.config(), 0x3e8 + 4 * i, 400 * i);
    World::Set<float>(pr, 0x190 + 4 * i, 2.0f * static_cast<float>(i));
    World::Set<uint32_t>(w.config(), 0x568 + 4 * (i - 1), 30 * (i - 1));
  }
  World::Set<uint32_t>(pr, 0x4, 10);
  World::Set<uint32_t>(pr, 0x250, 1);
  World::Set<uint32_t>(pr, 0x7e8, 60);
  World::Set<float>(pr, 0x7f8, 0.5f);
  World::Set<float>(pr, 0x800, 0.5f);
  World::Set<float>(pr, 0x808, 0.1f);
  World::Set<float>(pr, 0x814, 3.0f);
  World::Set<float>(pr, 0x818, 0.5f);
  World::Set<float>(pr, 0x820, 100.0f);
  World::Set<uint32_t>(pr, 0x828, 300);
  // The host pins performance state 1 (request 100) outside the
  // performance step: the controller's catch-up after a power-up would
  // otherwise find no work in the periods the GPU was off and choose a
  // duty cycle.
  World::Set<uint32_t>(w.host_control(), 0x5918, 100);
  World::Set<uint32_t>(w.host_control(), 0, World::Get<uint32_t>(w.host_control(), 0) | 4);  // power traces
}

struct BootKind {
  const char* title;
  void (*configure)(World&);
};

constexpr BootKind kBoots[] = {
    {"gfx: the GPU control image under the host driver", nullptr},
    {"gfx booted again with the progress check every 1 ms and hang detection on", WithProgressCheck},
    {"gfx booted again with power management and power gating on, idle power-down enabled", WithPowerManagement},
};

}  // namespace

Session* Bench::Booted(Boot which) {
  const size_t i = static_cast<size_t>(which);
  if (sessions_[i] != nullptr || failed_[i]) return sessions_[i].get();
  Step(kBoots[i].title);
  std::string error;
  hosts_[i] = host::gfx::GfxHost::Boot(image_dir_, print_, &error, kBoots[i].configure);
  if (hosts_[i] == nullptr) {
    Out("boot failed: " + error);
    failed_[i] = true;
    return nullptr;
  }
  sessions_[i] = std::make_unique<Session>(*hosts_[i]);
  sessions_[i]->Boot();
  return sessions_[i].get();
}

}  // namespace gfxhost
