// gfxhost: the runner's steps on the gfx image, one function a step, in
// files by subject (fixture.cc, jobs.cc, recovery.cc, power.cc), and the
// player of scenario files (play.cc); main.cc holds the table of steps.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gfx_scenario.h"
#include "host/gfx_host.h"

namespace gfxhost {

using host::gfx::Hex;
using host::gfx::World;

// A line of the transcript.
void Out(const std::string& line);
// A step's title.
void Step(const std::string& title);

// The host's side on one booted image.
class Session {
 public:
  explicit Session(host::gfx::GfxHost& host) : host_(host), w_(host.world()) {}

  // "image gfx died: ..." once the image's process has ended; empty while
  // it runs.
  std::string EndLine() { return host_.driver().end_line(); }

  // fixture.cc
  void Note(const std::string& text);
  uint32_t Word(uint64_t va);
  uint64_t Submit(World::Channel& ch, uint32_t type, uint32_t row, uint32_t value, uint64_t group, uint64_t word);
  void Announce(World::Channel& ch, uint32_t type, uint32_t row);
  void Boot();

  // jobs.cc
  void MapQueue();
  void ControlCommands();
  void ComputeJob();
  void VertexToPixel();
  void BadStream();
  void Barriers();
  void HaltedChannel();
  void OutOfMemory();
  void AttachedBuffer();
  void TraceDrops();
  void Refusals();

  // recovery.cc
  void Acknowledge();
  void NextJobRuns(uint32_t id, uint32_t row);
  void Hang();
  void PageFault();

  // power.cc
  void PowerCycle();
  uint8_t* PowerRecord();
  std::string PerfState();
  uint64_t VetoedJob(uint32_t id, uint32_t row, uint32_t value, uint32_t group);
  void Performance();
  void SampledJob(uint32_t id);
  std::string Ring(uint64_t ring);
  void Sampling();
  void OsSleep();
  void OsSleepWhileOn();

  // play.cc: a scenario file's steps (gfx_scenario.h); `heard` gathers
  // the lines the host prints. False at the first step that fails.
  bool Play(const std::vector<GfxStep>& steps, std::vector<std::string>& heard);

 private:
  bool PlayStep(const GfxStep& st, std::vector<std::string>& heard);

  host::gfx::GfxHost& host_;
  World& w_;
  uint64_t stream_stamp_ = 0, stream_ = 0;
  // A scenario's channels and words by name, and its jobs' groups.
  std::map<std::string, World::Channel> channels_;
  std::map<std::string, uint64_t> words_;
  uint32_t groups_ = 0;
};

// The images the steps run on: gfx plain, with the progress check and
// hang detection, and with power management; each booted (and its banner
// taken) at the first step that needs it, all kept until the end.
enum class Boot { kPlain, kProgress, kManaged };
class Bench {
 public:
  // Where the images are, and what takes the lines the host prints.
  void Use(std::string image_dir, host::gfx::GfxHost::Print print = &Out) {
    image_dir_ = std::move(image_dir);
    print_ = std::move(print);
  }
  // The session on that boot, or nullptr when the boot failed.
  Session* Booted(Boot which);
  // Closes every booted image: how each ended (HostDriver::Close; empty
  // for a clean exit or a boot never made).
  std::vector<std::string> Close() {
    std::vector<std::string> ended;
    for (auto& host : hosts_) ended.push_back(host != nullptr ? host->driver().Close() : std::string());
    return ended;
  }

 private:
  std::string image_dir_;
  host::gfx::GfxHost::Print print_ = &Out;
  std::unique_ptr<host::gfx::GfxHost> hosts_[3];
  std::unique_ptr<Session> sessions_[3];
  bool failed_[3] = {};
};

}  // namespace gfxhost
