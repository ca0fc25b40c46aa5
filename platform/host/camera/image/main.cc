// tovraisp, the camera image-signal-processor image, in its own process
// behind the host link: the framework's start-up on the camera board (the
// eight shared registers' handshake, the channels), the ISP hardware model
// on the core's bus, and the image's top (tovraisp_top.h).
#include "host/image_main.h"
#include "host/image_server.h"
#include "tovraisp_top.h"
#include "camera/image_captures.h"
#include "camera/module_calibration.h"
#include "host/camera/camera_image.h"
#include "yomble/rtxc/environment.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

// Under AddressSanitizer (GCC says so with __SANITIZE_ADDRESS__, clang with
// __has_feature) the leak check runs at the link's close.
#if defined(__SANITIZE_ADDRESS__)
#define TOVRAISP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVRAISP_ASAN 1
#endif
#endif
#ifndef TOVRAISP_ASAN
#define TOVRAISP_ASAN 0
#endif
#if TOVRAISP_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {
void Top(bool, bool) { TovraispTopCreate(CEnvironment::instance); }

// Past the host's memory the camera host maps after the shared window.
constexpr uint64_t kImageMemoryEnd = 0x40000000;

// The camera image's command line: the link's words, then the camera's
// own (the host's memory, the chips and scenes it models on the image's
// buses; docs/host-link.md and docs/camera-host-driver.md).
constexpr char kUsage[] =
    "--link-fd=N [--host-clock] [--link-version=1] [--peer-memory-fd=N] [--channel-controller=newest]"
    " [--discovery-sensor=CHANNEL,BUS,MODEL[,provisioned][,interface=K]]..."
    " [--discovery-memory=BUS,OFFSET,HEX]... [--projector=BUS[,MS:CELSIUS]...] [--led-flash=BUS,REVISION[,hot]]"
    " [--focus-scene=IN_FOCUS_UM,SPREAD_UM] [--focus-plant=BUS,CHANNEL] [--phase-scene=IN_FOCUS_UM,PHASE_PER_UM]"
    " [--phase-tilt=UM] [--light-scene=RADIANCE,RED,GREEN,BLUE,WIDTH,HEIGHT[,STRIPES]]"
    " [--face-scene=INTERFACE,WIDTH,HEIGHT,BACKGROUND,LEVEL[,X,Y,W,H]...] [--depth-scene=MM,PERCENT]"
    " [--pattern=WIDTH,HEIGHT] [--stage-detection] [--free-running-sensors] (started by a host driver)";

// The image's link served as host::RunImage serves it. The firmware's
// objects stay until the image ends, as on the core, and many are known
// only to what the firmware keeps in its own memory (its heap, the shared
// window), which goes with the link's server: the leak check runs once the
// host has closed the link, while that memory is still there to be read.
int Serve(host::Image& image, int argc, char** argv) {
  int fd = -1;
  bool hostClock = false;
  uint32_t highest = host::kLinkVersionRings;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--link-fd=", 10) == 0) fd = std::atoi(argv[i] + 10);
    if (std::strcmp(argv[i], "--host-clock") == 0) hostClock = true;
    if (std::strcmp(argv[i], "--link-version=1") == 0) highest = host::kLinkVersion;
  }
  if (fd < 0) {
    std::fprintf(stderr, "usage: %s %s\n", argv[0], kUsage);
    return 2;
  }
  std::string error;
  std::unique_ptr<host::ImageServer> server = host::ImageServer::Create(image, fd, &error, hostClock, highest);
  if (!server) {
    std::fprintf(stderr, "%s: %s\n", image.name().c_str(), error.c_str());
    return 1;
  }
  server->Serve();
#if TOVRAISP_ASAN
  // The image's memory (its heap from the first MB, the shared window, the
  // host's memory after it) read as roots wherever it is mapped.
  __lsan_register_root_region(reinterpret_cast<void*>(host::camera::CameraImage::kHeapBase),
                              kImageMemoryEnd - host::camera::CameraImage::kHeapBase);
  __lsan_do_leak_check();
#endif
  server.reset();
  close(fd);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  YombleTopConstructorSet(Top);
  YombleResourceConfigurationSet(&kTovraispResources);
  host::camera::CameraImage image("tovraisp");
  if (int const fd = host::PeerMemoryFd(argc, argv); fd >= 0) {
    std::string error;
    uint64_t const after = host::camera::CameraImage::kSharedBase + host::camera::CameraImage::kSharedSize;
    if (!image.MapPeerMemory(fd, after, &error)) {
      std::fprintf(stderr, "tovraisp: %s\n", error.c_str());
      return 1;
    }
  }
  // The image runs the newest generation's channel controller: a host
  // that names another is refused.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--channel-controller=", 21) == 0 && std::strcmp(argv[k] + 21, "newest") != 0) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
  }
  // The host's bytes over the discovery models' memories, by bus.
  std::map<uint32_t, host::camera::CameraImage::MemoryPatches> patches;
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--discovery-memory=", 19) != 0) continue;
    uint32_t bus = 0, offset = 0;
    std::vector<uint8_t> bytes;
    if (!host::camera::DiscoveryMemoryParse(argv[k], host::camera::CameraImage::kDiscoveryBuses, &bus, &offset,
                                            &bytes)) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
    patches[bus].emplace_back(offset, std::move(bytes));
  }
  // Each sensor the host leaves to the image's discovery: its model on its
  // bus, its channel without the board's placeholder sensor.
  for (int k = 1; k < argc; ++k) {
    uint32_t channel = 0, bus = 0;
    uint16_t model = 0;
    bool provisioned = false;
    int32_t interface = -1;
    if (std::strncmp(argv[k], "--discovery-sensor=", 19) != 0) continue;
    if (!host::camera::DiscoverySensorParse(argv[k], host::camera::CameraImage::kDiscoveryBuses, &channel, &bus, &model,
                                            &provisioned, &interface) ||
        !image.DiscoverySensorPlace(bus, model, provisioned, patches[bus]) ||
        (interface >= 0 && !image.DiscoverySensorWire(bus, static_cast<unsigned>(interface)))) {
      std::fprintf(stderr, "tovraisp: %s refused\n", argv[k]);
      return 1;
    }
    camera::image::Captures::discoveryChannels |= 1u << channel;
  }
  // The infrared camera's projector, when the host asks for one.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--projector=", 12) != 0) continue;
    uint32_t bus = 0;
    std::vector<host::camera::NtcPoint> ramp;
    if (!host::camera::ProjectorParse(argv[k], host::camera::CameraImage::kDiscoveryBuses, &bus, &ramp) ||
        !image.ProjectorPlace(bus, std::move(ramp))) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
  }
  // The rear camera's LED flash chip, when the host asks for one.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--led-flash=", 12) != 0) continue;
    uint32_t bus = 0, revision = 0;
    bool hot = false;
    if (!host::camera::LedFlashParse(argv[k], host::camera::CameraImage::kDiscoveryBuses, &bus, &revision, &hot) ||
        !image.LedFlashPlace(bus, static_cast<uint8_t>(revision), hot)) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
  }
  // Channel 0's scene through its lens, when the host asks for one.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--focus-scene=", 14) != 0) continue;
    host::camera::FocusScene scene;
    if (!host::camera::FocusSceneParse(argv[k], &scene)) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
    image.FocusScenePlace(scene);
  }
  // A second focus actuator and its lens, when the host asks for one: the
  // channel's module carries the same calibration as channel 0's.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--focus-plant=", 14) != 0) continue;
    uint32_t bus = 0, channel = 0;
    if (!host::camera::FocusPlantParse(argv[k], isp::kI2cBuses, &bus, &channel) || !image.FocusPlantPlace(bus)) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
    camera::image::Captures::focusCalibration[channel] = camera::image::ClosedLoopModuleCalibration();
  }
  // Channel 0's stabiliser detecting oscillations at its stage's stop, when
  // the host asks for it.
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], host::camera::kStageDetectionArg) != 0) continue;
    gTovraispStageDetection = true;
    image.StageDetectionPlace();
  }
  // Sensors streaming between their interfaces' gos, when the host asks.
  for (int k = 1; k < argc; ++k)
    if (std::strcmp(argv[k], host::camera::kFreeRunningSensorsArg) == 0) image.FreeRunningSensorsPlace();
  // The sensor interfaces' picture, when the host names its size; the
  // board's placeholder sensor then offers a configuration of that size.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--pattern=", 10) != 0) continue;
    uint32_t width = 0, height = 0;
    if (!host::camera::PatternParse(argv[k], &width, &height)) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
    image.PatternPlace(width, height);
    gTovraispRawWidth = static_cast<uint16_t>(width);
    gTovraispRawHeight = static_cast<uint16_t>(height);
  }
  // The raw scalers' phase pairs following channel 0's lens, when the
  // host asks for them.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--phase-scene=", 14) != 0) continue;
    host::camera::PhaseScene scene;
    if (!host::camera::PhaseSceneParse(argv[k], &scene)) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
    // Its tilt, in its own word.
    for (int t = 1; t < argc; ++t) {
      if (std::strncmp(argv[t], "--phase-tilt=", 13) != 0) continue;
      if (!host::camera::PhaseTiltParse(argv[t], &scene.tiltUm)) {
        std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[t]);
        return 1;
      }
    }
    image.PhaseScenePlace(scene);
  }
  // Channel 0's scene under a light, when the host asks for one.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--light-scene=", 14) != 0) continue;
    host::camera::LightScene scene;
    if (!host::camera::LightSceneParse(argv[k], &scene)) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
    image.LightScenePlace(scene);
  }
  // The infrared camera's scene with the faces the host placed.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--face-scene=", 13) != 0) continue;
    host::camera::FaceScene scene;
    if (!host::camera::FaceSceneParse(argv[k], &scene)) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
    image.FaceScenePlace(scene);
  }
  // What the infrared camera's dot projector falls on, when the host
  // places an object there.
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--depth-scene=", 14) != 0) continue;
    host::camera::DepthScene scene;
    if (!host::camera::DepthSceneParse(argv[k], &scene)) {
      std::fprintf(stderr, "tovraisp: %.60s refused\n", argv[k]);
      return 1;
    }
    image.DepthScenePlace(scene);
  }
  return Serve(image, argc, argv);
}
