// cameraneuralhost: the camera host driver with the neural-accelerator
// image beside the camera image, one media bus between them. The host sets
// the program server's endpoint, then sends the camera's global endpoint
// commands: the camera's accelerator client announces its 16 program
// blocks, which the program server remaps; malformed endpoint commands are
// refused; the unset withdraws the blocks and the link comes up again.
// The host follows both rings; the transcript gives what passed as counts
// and sizes (the handles both images' grants share are numbered in the
// order the two processes ask, which is theirs), and of the camera's log
// only the lines it writes while it answers an endpoint command, so it is
// the same on every run.
//
//   cameraneuralhost [--image-dir DIR] [--log]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"

namespace {

using host::camera::CameraHost;

struct Run {
  std::mutex mutex;
  std::vector<std::string> camera;  // the camera's log lines, as they come
  size_t shown = 0;
  bool log = false;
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
          l.find("0x300b") != std::string::npos || l.find("ERR:") != std::string::npos)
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
    for (int k = 0; k < 20000 && Answered() <= answered; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  // Follows the rings until `count` lines hold `text` (real time bounds the
  // wait only as a safety net).
  bool Until(std::string const& text, size_t count) {
    for (int k = 0; k < 20000; ++k) {
      Follow();
      if (Count(text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // What passed on the rings since the last call, as counts of each kind.
  void Traffic() {
    std::map<std::string, size_t> kinds;
    for (auto const& l : traffic) {
      std::string kind = l.substr(0, l.find(" handle"));
      if (l.find(" size 0xb18") != std::string::npos) kind += " of 2,840 bytes";
      if (l.find(", done)") != std::string::npos) kind += ", done";
      kinds[kind]++;
    }
    for (auto const& [kind, n] : kinds) std::printf("  %2zu x %s\n", n, kind.c_str());
    traffic.clear();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = NB_IMAGE_DIR;
  Run run;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--image-dir") && i + 1 < argc) dir = argv[++i];
    if (!std::strcmp(argv[i], "--log")) run.log = true;
  }
  run.host = std::make_unique<CameraHost>([&run](std::string const& line) { run.Say(line); });
  host::camera::CameraOptions options;
  options.neuralImage = dir + "/VelmorNuvoFW";
  std::string error;
  std::printf("== the camera image and the neural-accelerator image, one media bus between them\n");
  bool ok = run.host->Start(dir + "/tovraisp", options, &error) && run.host->NeuralEndpointSet(&error);
  if (!ok) {
    std::printf("host: FAILED: %s\n", error.c_str());
    return 1;
  }
  std::fflush(stdout);

  std::printf("== the camera's endpoint 0 up: its accelerator client's program blocks\n");
  ok = run.Command("IPC_ENDPOINT_SET, rings in the shared memory", run.host->EndpointRecord(true)) == 0;
  ok = ok && run.Until("neural: remap answer", 16);
  run.Traffic();
  ok = ok && run.Command("IPC_ENDPOINT_SET again (already running)", run.host->EndpointRecord(true)) == 0;
  run.Follow();
  run.Traffic();

  std::printf("== the camera's endpoint down, and up again\n");
  ok = ok && run.Command("IPC_ENDPOINT_UNSET of endpoint 0", run.host->EndpointRecord(false)) == 0;
  ok = ok && run.Until("neural: unmap answer", 16);
  run.Traffic();

  std::printf("== malformed endpoint commands: status 1, nothing on the rings\n");
  for (auto const& b : run.host->MalformedEndpointRecords()) run.Command(b.what.c_str(), b.record);
  run.Follow();
  std::printf("  %zu messages on the rings\n", run.traffic.size());

  ok = ok && run.Command("IPC_ENDPOINT_SET", run.host->EndpointRecord(true)) == 0;
  ok = ok && run.Until("neural: remap answer", 16);
  run.Traffic();
  ok = ok && run.Command("IPC_ENDPOINT_UNSET of endpoint 0", run.host->EndpointRecord(false)) == 0;
  ok = ok && run.Until("neural: unmap answer", 16);
  run.Traffic();
  std::printf(ok ? "host: the scenario passed\n" : "host: FAILED\n");
  std::fflush(stdout);
  run.host.reset();
  return ok ? 0 : 1;
}
