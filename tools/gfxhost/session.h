// gfxhost: the runner's steps on the gfx image, one function a step, in
// files by subject (fixture.cc, jobs.cc, recovery.cc, power.cc); main.cc
// holds the table of steps.
#pragma once

#include <memory>
#include <string>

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

 private:
  host::gfx::GfxHost& host_;
  World& w_;
  uint64_t stream_stamp_ = 0, stream_ = 0;
};

// The images the steps run on: gfx plain, with the progress check and
// hang detection, and with power management; each booted (and its banner
// taken) at the first step that needs it, all kept until the end.
enum class Boot { kPlain, kProgress, kManaged };
class Bench {
 public:
  void Use(std::string image_dir) { image_dir_ = std::move(image_dir); }
  // The session on that boot, or nullptr when the boot failed.
  Session* Booted(Boot which);

 private:
  std::string image_dir_;
  std::unique_ptr<host::gfx::GfxHost> hosts_[3];
  std::unique_ptr<Session> sessions_[3];
  bool failed_[3] = {};
};

}  // namespace gfxhost
