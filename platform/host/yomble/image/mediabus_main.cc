// The media-bus test image: the framework test image in a process of its
// own, one end of the media bus. Its top builds the bus manager
// ("DMBusManager", 80 request ids, rings laid out by the host, handles
// compared on their low 24 bits), the framework services (debug agent,
// host frames pool, dump bundle) and the controller that serves the host's
// commands on "IO". Started by a host driver with the link and, with
// --peer-memory-fd=N, the memory the host shares with the other end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/image_main.h"
#include "host/yomble/media_bus_commands.h"
#include "mediabus_client.h"
#include "process_image.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

CDMediaBusSharedMemory gMemory;
sFrameworkServices gServices;
// Host buffers the delivering and the recycling pool take.
constexpr unsigned long kFrames = 8, kRecycled = 4;

void Top(bool, bool) {
  CEnvironment* env = CEnvironment::instance;
  auto* bus = new CDMediaBusManager("DMBusManager", env, 30, 80, false, true, &gMemory);
  gServices = FrameworkServicesStart(env, kFrames, kRecycled);
  auto* client = new CMediaBusClient("MBUS", env, 56, env->ChannelManagerGet("IO"), env->ChannelIndexGet("IO"), bus,
                                     &gServices);
  if (client->Spawn(4096, 0, nullptr, false) != 0) {
    CLogger::Print("MBUS: the controller did not start\n");
    return;
  }
  CLogger::Print("MBUS: ready\n");
}

}  // namespace

int main(int argc, char** argv) {
  YombleTopConstructorSet(Top);
  yomble::testing::ProcessImage image("yomble-mediabus");
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--peer-memory-fd=", 17) != 0) continue;
    std::string error;
    if (!image.MapPeerMemory(std::atoi(argv[i] + 17), host::yomble::mbus::kPeerMemoryBase, &error)) {
      std::fprintf(stderr, "yomble-mediabus: %s\n", error.c_str());
      return 1;
    }
  }
  return host::RunImage(image, argc, argv);
}
