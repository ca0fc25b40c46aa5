// cameraneuralhost: the camera host driver with the neural-accelerator
// image beside the camera image, one media bus between them. The host sets
// the program server's endpoint, then sends the camera's global endpoint
// commands: the camera's accelerator client announces its 16 program
// blocks, which the program server remaps; malformed endpoint commands are
// refused; the unset withdraws the blocks and the link comes up again.
// Both images run on the host's clock in one group; then the link up
// again, the face filter's network self-test (0x18b3) on the neural image,
// and the unset. The host follows both rings; the transcript gives what
// passed as counts and sizes, and of the camera's log only the lines about
// the link, the accelerator client and the self-test, so it is the same on
// every run.
//
// With --peer the far end is the program server's stand-in, played by the
// host on the camera image's clock (the image on the host's clock): the
// link, the face filter's network self-test (describe, load and call of
// program 0, at their virtual times), the stand-in's faults and the AI
// camera's enable (programs 4-7), every request and reply at the same
// virtual time in every run.
//
//   cameraneuralhost [--image-dir DIR] [--log] [--peer]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/peer_programs.h"
#include "host/camera/records.h"
#include "nuvo/nuvo_ipc_format.h"
#include "runner.h"

namespace {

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
  size_t answered = 0;
  size_t Answered() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (auto const& l : camera) n += l.find("[CISP_CMD_IPC_ENDPOINT_") != std::string::npos && l.find("-> status") != std::string::npos;
    return n;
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
    host->WaitFor([&] { return Answered() > answered; });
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
    return host->WaitFor([&] {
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

// The face filter's network self-test, 0x18b3 on channel 3: the back
// channel served while its reply is due (the filter writes "output.raw").
uint16_t SelfTest(Run& run) {
  std::vector<uint8_t> r = host::camera::Record(CISP_CMD_CH_PROPERTY_WRITE, 20, 3);
  host::camera::Put<uint32_t>(&r, 12, 0x18b3);
  host::camera::Put<uint32_t>(&r, 16, 1);
  std::vector<host::camera::CommandReply> replies;
  std::string error;
  uint16_t status = 0xFFFF;
  if (run.host->Send(r, 20, &error) && run.host->Collect(&replies, &error, true) && !replies.empty())
    status = replies[0].Status();
  std::printf("%-52s status %u\n", "CH_PROPERTY_WRITE 0x18b3 on channel 3 (self-test)", status);
  run.answered = run.Answered();
  return status;
}

// The stand-in's requests from the `from`-th on, with their virtual times
// from the first of them.
void Requests(Run& run, size_t from) {
  static char const* const kNames[] = {"describe", "load", "unload", "call"};
  auto const& q = run.host->peer()->Requests();
  for (size_t k = from; k < q.size(); ++k)
    std::printf("  stand-in: %s of program %u, tag 0x%08x, %u buffer(s), at +%llu us\n",
                q[k].cmd < 4 ? kNames[q[k].cmd] : "?", q[k].programId, q[k].tag, q[k].buffers,
                static_cast<unsigned long long>(q[k].atUs - q[from].atUs));
}

int PeerScenario(Run& run, std::string const& dir) {
  using host::neural::ProgramPeer;
  run.peer = true;
  host::camera::CameraOptions options;
  options.programPeer = true;
  char folder[] = "/tmp/cameraneuralhost-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  options.fixtureFolder = folder;
  std::string error;
  std::printf("== the camera image on the host's clock, the program server's stand-in at the media bus's far end\n");
  if (!run.host->Start(dir + "/tovraisp", options, &error)) {
    std::printf("host: FAILED: %s\n", error.c_str());
    return 1;
  }
  ProgramPeer& peer = *run.host->peer();
  ProgramPeer::Program const face = host::camera::FacePeerProgram();
  peer.Script(0, face);
  std::fflush(stdout);

  std::printf("== the camera's endpoint 0 up: its accelerator client's program blocks\n");
  bool ok = run.Command("IPC_ENDPOINT_SET, rings in the shared memory", run.host->EndpointRecord(true)) == 0;
  ok = ok && run.host->WaitFor([&] { return peer.Remapped() == 16; });
  run.Follow();
  run.Traffic();
  ok = ok && run.Command("RPC_ENABLE", host::camera::Word(CISP_CMD_RPC_ENABLE, 1)) == 0;
  ok = ok && run.Command("START", host::camera::Record(CISP_CMD_START, 12)) == 0;

  auto logged = [&](char const* text) {
    std::lock_guard lock(run.mutex);
    size_t n = 0;
    for (auto const& l : run.camera) n += l.find(text) != std::string::npos;
    return n;
  };
  std::printf("== the face filter's self-test: program 0 described, loaded and called; the stand-in drops\n"
              "   the first describe's reply, so the client times out and asks again\n");
  // What the camera logs while a run is answered may come to the host just
  // before or just after the answer: each run's lines are shown once its
  // last one came.
  auto ran = [&](char const* last, size_t before) {
    ok = ok && run.host->WaitFor([&] { return logged(last) > before; });
  };
  peer.Inject(ProgramPeer::Fault::kDrop);
  size_t from = peer.Requests().size();
  size_t tests = logged("network test: ");
  ok = ok && SelfTest(run) == 0;
  ran("network test: ", tests);
  Requests(run, from);
  run.CameraLines();
  FILE* out = std::fopen((std::string(folder) + "/output.raw").c_str(), "rb");
  size_t bytes = 0, same = 0;
  for (int c; out && (c = std::fgetc(out)) != EOF; ++bytes)
    same += bytes < face.output.size() ? c == face.output[bytes] : c == 0;
  if (out) std::fclose(out);
  std::printf("  host file output.raw: %zu bytes, %zu of them the program's\n", bytes, same);
  ok = ok && bytes == 65536 && same == bytes;

  std::printf("== again (program 0 described and loaded already: a call alone), its reply 1 s late: the\n"
              "   buffers are kept until it comes\n");
  peer.Inject(ProgramPeer::Fault::kDelay, 1000000);
  from = peer.Requests().size();
  size_t const done = logged("Network done");
  ok = ok && SelfTest(run) == 0;
  ran("Network done", done);
  Requests(run, from);
  run.CameraLines();

  std::printf("== again, answered in time\n");
  from = peer.Requests().size();
  tests = logged("network test: ");
  ok = ok && SelfTest(run) == 0;
  ran("network test: ", tests);
  Requests(run, from);
  run.CameraLines();

  std::printf("== the AI camera's enable (0x1B0C on channel 0): its four networks described and loaded\n");
  using nuvo::kIoInput, nuvo::kIoOutput, nuvo::kIoScratch;
  struct Net {
    uint32_t id, version;
    std::vector<ProgramPeer::Io> io;
  } const nets[] = {{4, 0x01070002, {{kIoInput, 2432 * 448}, {kIoOutput, 0xC5180}, {kIoScratch, 4096}}},
                    {5, 0x01020000, {{kIoScratch, 4096}, {kIoInput, 81920}, {kIoOutput, 81920}}},
                    {6, 0x01020000, {{kIoScratch, 4096}, {kIoInput, 327680}, {kIoInput, 81920}, {kIoOutput, 7360}}},
                    {7, 0x01010703, {{kIoScratch, 4096}, {kIoInput, 655360}, {kIoOutput, 0x1A000}}}};
  for (Net const& n : nets) {
    ProgramPeer::Program p;
    p.version = n.version;
    p.io = n.io;
    p.programId = static_cast<int32_t>(n.id);
    p.processId = 20 + static_cast<int32_t>(n.id);
    peer.Script(n.id, p);
  }
  std::vector<uint8_t> enable = host::camera::Record(CISP_CMD_CH_PROPERTY_WRITE, 20, 0);
  host::camera::Put<uint32_t>(&enable, 12, 0x1B0C);
  host::camera::Put<uint32_t>(&enable, 16, 1);
  from = peer.Requests().size();
  ok = ok && run.Command("CH_PROPERTY_WRITE 0x1B0C on channel 0", enable) == 0;
  Requests(run, from);
  from = peer.Requests().size();
  ok = ok && run.Command("CH_PROPERTY_WRITE 0x1B0C again (ready: nothing asked)", enable) == 0;
  Requests(run, from);
  ok = ok && peer.Requests().size() == from;

  std::printf("== the camera's endpoint down: the self-test's down callback, every block withdrawn\n");
  ok = ok && run.Command("STOP", host::camera::Record(CISP_CMD_STOP, 12)) == 0;
  run.Follow();
  run.traffic.clear();
  ok = ok && run.Command("IPC_ENDPOINT_UNSET of endpoint 0", run.host->EndpointRecord(false)) == 0;
  ok = ok && run.host->WaitFor([&] { return peer.Remapped() == 0; });
  run.Follow();
  run.Traffic();
  std::printf("== malformed endpoint commands: status 1, nothing on the rings (the endpoint down)\n");
  run.Follow();
  run.traffic.clear();
  for (auto const& b : run.host->MalformedEndpointRecords()) run.Command(b.what.c_str(), b.record);
  run.Follow();
  std::printf("  %zu messages on the rings\n", run.traffic.size());

  for (auto const& e : peer.Errors()) std::printf("  stand-in: %s\n", e.c_str());
  ok = ok && peer.Errors().empty();
  std::printf(ok ? "host: the scenario passed\n" : "host: FAILED\n");
  std::fflush(stdout);
  run.host.reset();
  std::string const rm = std::string("rm -rf ") + folder;
  if (std::system(rm.c_str()) != 0) return 1;
  return ok ? 0 : 1;
}

// The two images started, one media bus between them, at the first step
// that needs them, with a fixture folder of their own.
class Bench {
 public:
  explicit Bench(Run& run) : run_(run) {}
  // Stops the images and removes the fixture folder; false when it stays.
  bool Finish() {
    run_.host.reset();
    return folder_.empty() || std::system(("rm -rf " + folder_).c_str()) == 0;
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

bool EndpointUp(Run& run, Bench&) {
  std::printf("== the camera's endpoint 0 up: its accelerator client's program blocks\n");
  bool ok = run.Command("IPC_ENDPOINT_SET, rings in the shared memory", run.host->EndpointRecord(true)) == 0;
  ok = ok && run.Until("neural: remap answer", 16);
  run.Traffic();
  ok = ok && run.Command("IPC_ENDPOINT_SET again (already running)", run.host->EndpointRecord(true)) == 0;
  run.Follow();
  run.Traffic();
  return ok;
}

bool EndpointDownAndUp(Run& run, Bench&) {
  std::printf("== the camera's endpoint down, and up again\n");
  bool ok = run.Command("IPC_ENDPOINT_UNSET of endpoint 0", run.host->EndpointRecord(false)) == 0;
  ok = ok && run.Until("neural: unmap answer", 16);
  run.Traffic();
  return ok;
}

bool Malformed(Run& run, Bench&) {
  std::printf("== malformed endpoint commands: status 1, nothing on the rings\n");
  for (auto const& b : run.host->MalformedEndpointRecords()) run.Command(b.what.c_str(), b.record);
  run.Follow();
  std::printf("  %zu messages on the rings\n", run.traffic.size());
  bool ok = run.Command("IPC_ENDPOINT_SET", run.host->EndpointRecord(true)) == 0;
  ok = ok && run.Until("neural: remap answer", 16);
  run.Traffic();
  return ok;
}

bool FaceFilterSelfTest(Run& run, Bench& bench) {
  std::printf("== the face filter's self-test on the neural image: program 0 described, loaded and called\n");
  bool ok = run.Command("RPC_ENABLE", host::camera::Word(CISP_CMD_RPC_ENABLE, 1)) == 0;
  ok = ok && run.Command("START", host::camera::Record(CISP_CMD_START, 12)) == 0;
  run.Follow();
  run.traffic.clear();
  auto logged = [&](char const* text) {
    std::lock_guard lock(run.mutex);
    size_t n = 0;
    for (auto const& l : run.camera) n += l.find(text) != std::string::npos;
    return n;
  };
  ok = ok && SelfTest(run) == 0;
  ok = ok && run.host->WaitFor([&] { return logged("network test: ") > 0; });
  ok = ok && run.Until("neural: buffer message to SAP 0", 3);
  run.CameraLines();
  run.Traffic();
  FILE* out = std::fopen((bench.folder() + "/output.raw").c_str(), "rb");
  size_t bytes = 0;
  while (out && std::fgetc(out) != EOF) ++bytes;
  if (out) std::fclose(out);
  std::printf("  host file output.raw: %zu bytes\n", bytes);
  ok = ok && bytes == 256;
  ok = ok && run.Command("STOP", host::camera::Record(CISP_CMD_STOP, 12)) == 0;
  run.Follow();
  run.traffic.clear();
  return ok;
}

bool EndpointDown(Run& run, Bench&) {
  std::printf("== the camera's endpoint down: the self-test's down callback, every block withdrawn\n");
  bool ok = run.Command("IPC_ENDPOINT_UNSET of endpoint 0", run.host->EndpointRecord(false)) == 0;
  ok = ok && run.Until("neural: unmap answer", 16);
  run.Traffic();
  return ok;
}

const runner::Usage kUsage{
    "cameraneuralhost",
    "The camera image and the neural-accelerator image with one media bus between them,\n"
    "under the camera host driver: a table of steps on the two images started together (the\n"
    "fixture). A step run alone may find the link in another state than after the steps\n"
    "before it. --peer runs the far end as the host's stand-in instead of the steps.",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"},
     {"--log", "", "the images' logs as well"},
     {"--peer", "", "the program server's stand-in played by the host on the camera image's clock"}}};

std::vector<runner::Step> Steps(Run& run, Bench& bench) {
  const struct {
    const char* name;
    const char* what;
    bool (*step)(Run&, Bench&);
  } rows[] = {
      {"endpoint-up", "the camera's endpoint 0 up: its accelerator client's program blocks", EndpointUp},
      {"endpoint-down-and-up", "the camera's endpoint down, and up again", EndpointDownAndUp},
      {"malformed", "malformed endpoint commands refused, then the endpoint up again", Malformed},
      {"self-test", "the face filter's self-test: program 0 described, loaded and called", FaceFilterSelfTest},
      {"endpoint-down", "the endpoint down: every block withdrawn", EndpointDown},
  };
  std::vector<runner::Step> steps;
  for (const auto& r : rows)
    steps.push_back({r.name, r.what, [&run, &bench, step = r.step] { return bench.Started() && step(run, bench); }});
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  Bench bench(run);  // starts nothing until a step needs it
  const std::vector<runner::Step> steps = Steps(run, bench);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  const std::string dir = args.Value("--image-dir", NB_IMAGE_DIR);
  run.log = args.Has("--log");
  run.peer = args.Has("--peer");
  run.host = std::make_unique<CameraHost>([&run](std::string const& line) { run.Say(line); });
  if (run.peer) return PeerScenario(run, dir);
  bench.Use(dir);
  const bool ok = runner::RunSteps(chosen);
  if (bench.started()) {
    std::printf(ok ? "host: the scenario passed\n" : "host: FAILED\n");
    std::fflush(stdout);
  }
  return bench.Finish() && ok ? 0 : 1;
}
