// tovraisp, the camera image-signal-processor image, in its own process
// behind the host link: the framework's start-up on the camera board (the
// eight shared registers' handshake, the channels), the ISP hardware model
// on the core's bus, and the image's top (tovraisp_top.h).
#include "host/image_main.h"
#include "tovraisp_top.h"
#include "host/camera/camera_image.h"
#include "yomble/rtxc/environment.h"

namespace {
void Top(bool, bool) { TovraispTopCreate(CEnvironment::instance); }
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
  return host::RunImage(image, argc, argv);
}
