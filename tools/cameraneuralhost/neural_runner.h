// cameraneuralhost: what the steps and the --peer run share: the run (its
// lines, the camera's log shown as it matters) and the two images started
// together (the fixture); the steps in link.cc, the peer run in peer.cc,
// their table in main.cc.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/camera/camera_host.h"

namespace cameraneuralhost {

using host::camera::CameraHost;

struct Run {
  std::mutex mutex;
  std::vector<std::string> camera;  // the camera's log lines, as they come
  size_t shown = 0;
  bool log = false, peer = false;
  std::unique_ptr<CameraHost> host;
  std::vector<std::string> traffic;

  void Say(std::string const& line) {
    std::lock_guard lock(mutex);
    if (line.rfind("host: ", 0) == 0) {
      std::fputs(line.c_str(), stdout);
      return;
    }
    camera.push_back(line);
    if (log) std::fputs(line.c_str(), stderr);
  }
  // The camera's lines since the last call that name the endpoint command
  // or an error.
  void CameraLines() {
    std::lock_guard lock(mutex);
    for (; shown < camera.size(); ++shown) {
      std::string const& l = camera[shown];
      if (l.find("IPC") != std::string::npos || l.find("0x300a") != std::string::npos ||
          l.find("0x300b") != std::string::npos || l.find("ERR:") != std::string::npos ||
          l.find("network test") != std::string::npos || l.find("Network done") != std::string::npos ||
          l.find("NuvoClient") != std::string::npos || l.find("NUVO") != std::string::npos)
        std::printf("  camera %s", l.c_str() + (l.rfind("| ", 0) == 0 ? 2 : 0));
    }
  }
  // The camera's command lines ("[ISP] CMD = 0x.... [NAME] -> status N"),
  // one for every command it has answered.
  size_t answered = 0;
  size_t Answered() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (auto const& l : camera) n += l.find("[ISP] CMD = ") != std::string::npos && l.find("-> status") != std::string::npos;
    return n;
  }
  // Whether the neural image has ended (its process is gone).
  bool NeuralGone() { return host->neural() != nullptr && host->neural()->Gone(); }
  // Waits until `done` holds; false at once once the neural image is gone:
  // what the steps wait for passes through it. (The camera host's own
  // waits go on without it: the camera goes on without its accelerator.)
  bool Wait(std::function<bool()> const& done) {
    bool held = false;
    host->WaitFor([&] {
      held = done();
      return held || NeuralGone();
    });
    return held;
  }
  uint16_t Command(char const* what, std::vector<uint8_t> const& record) {
    std::vector<host::camera::CommandReply> replies;
    std::string error;
    uint16_t status = 0xFFFF;
    if (host->Send(record, static_cast<uint32_t>(record.size()), &error) && host->Collect(&replies, &error) &&
        !replies.empty())
      status = replies[0].Status();
    std::printf("%-52s status %u\n", what, status);
    // The camera's last line of the command ends what is shown of it.
    Wait([&] { return Answered() > answered; });
    answered = Answered();
    CameraLines();
    return status;
  }
  void Follow() {
    for (auto& l : host->MediaBusTraffic()) traffic.push_back(std::move(l));
  }
  size_t Count(std::string const& text) const {
    size_t n = 0;
    for (auto const& l : traffic) n += l.find(text) != std::string::npos;
    return n;
  }
  // Follows the rings until `count` lines hold `text` (the images' clocks
  // moving on meanwhile).
  bool Until(std::string const& text, size_t count) {
    return Wait([&] {
      Follow();
      return Count(text) >= count;
    });
  }
  // What passed on the rings since the last call, as counts of each kind.
  void Traffic() {
    std::map<std::string, size_t> kinds;
    for (auto const& l : traffic) {
      // The kind of message, without its handles, requests and sequence.
      std::string kind = l.substr(0, std::min({l.find(" handle"), l.find(" ["), l.find(" (")}));
      if (l.find(" size 0xb18") != std::string::npos) kind += " of 2,840 bytes";
      if (l.find(", done)") != std::string::npos) kind += ", done";
      kinds[kind]++;
    }
    for (auto const& [kind, n] : kinds) std::printf("  %2zu x %s\n", n, kind.c_str());
    traffic.clear();
  }
};

// The two images started, one media bus between them, at the first step
// that needs them, with a fixture folder of their own.
class Bench {
 public:
  explicit Bench(Run& run) : run_(run) {}
  // Stops the images and removes the fixture folder; false when it stays.
  bool Finish() {
    run_.host.reset();
    // The scratch folder goes without a shell: a fork of this process
    // (its sanitizers' mappings included) would cost more than the rest.
    std::error_code ec;
    return folder_.empty() || std::filesystem::remove_all(folder_, ec) != static_cast<std::uintmax_t>(-1);
  }
  void Use(std::string dir) { dir_ = std::move(dir); }
  const std::string& folder() const { return folder_; }
  bool started() const { return started_; }
  // False when the images did not start.
  bool Started() {
    if (!started_ && !failed_) Start();
    return started_;
  }

 private:
  void Start() {
    failed_ = true;
    host::camera::CameraOptions options;
    options.neuralImage = dir_ + "/VelmorNuvoFW";
    // Both images on the host's clock: what passes between them, and when,
    // is the same in every run.
    options.hostClock = true;
    char folder[] = "/tmp/cameraneuralhost-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    options.fixtureFolder = folder_;
    std::string error;
    std::printf("== the camera image and the neural-accelerator image, one media bus between them\n");
    if (!run_.host->Start(dir_ + "/tovraisp", options, &error) || !run_.host->NeuralEndpointSet(&error)) {
      std::printf("host: FAILED: %s\n", error.c_str());
      return;
    }
    std::fflush(stdout);
    started_ = true;
    failed_ = false;
  }

  Run& run_;
  std::string dir_, folder_;
  bool started_ = false, failed_ = false;
};

// link.cc
// The face filter's network self-test, 0x18b3 on channel 3: the back
// channel served while its reply is due (the filter writes "output.raw").
uint16_t SelfTest(Run& run);
bool EndpointUp(Run& run, Bench&);
bool EndpointDownAndUp(Run& run, Bench&);
bool Malformed(Run& run, Bench&);
bool FaceFilterSelfTest(Run& run, Bench& bench);
bool EndpointDown(Run& run, Bench&);

// peer.cc: --peer, the far end as the host's stand-in; the exit status.
int PeerScenario(Run& run, std::string const& dir);

// faces.cc: --faces, faces placed in the infrared camera's scene and found
// by the face network on the neural image, each frame's records printed;
// with `frames` a folder, the last frame with its boxes as faces-ir.png
// there; then board 196's wide camera as the AI camera before two faces
// (its module files from `fixtures`), each result's objects, and the last
// preview with its boxes as faces-ai-camera.png. The exit status.
int FacesScenario(Run& run, std::string const& dir, std::string const& frames, std::string const& fixtures);

}  // namespace cameraneuralhost
