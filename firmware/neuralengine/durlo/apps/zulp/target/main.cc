// VelmorNuvoFW, the neural-accelerator image: the framework's start-up on
// the Nimbra kernel, then "MAIN", which builds the controller "NUVO" and
// ends. The process side (host::neural::NuvoImage) puts the accelerator's
// platform devices on the machine's bus beside the framework's doorbells.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/image_main.h"
#include "host/neural/nuvo_image.h"
#include "nimbra/config.h"
#include "../../../common/framework/framework_port.h"
#include "../../../controller/target/nuvo_controller.h"
#include "yomble/nimbra/environment.h"
#include "yomble/rtxc/media_bus_commands.h"

namespace {

alignas(16) uint8_t gInitStack[16384];
alignas(64) uint8_t gHeap[24 << 20];
const nbrk_heap_region kHeap[] = {{gHeap, sizeof gHeap}};

void Top(bool flag1, bool flag2) { target_task(flag1, flag2); }

// Set when a host shares memory with a media-bus peer: the shared window
// then goes on over it.
bool gPeerMemory = false;

void Main() {
  DurloInstallFrameworkPort();
  sYombleNimbraSetup setup = YombleNimbraDefaults();
  setup.platformName = "Gelbrin";
  setup.mainPriority = 64;
  setup.mainStack = 1024;
  setup.sharedBase = host::yomble::NimbraFrameworkImage::kSharedBase;
  setup.sharedSize = gPeerMemory ? yomble::mbus::kPeerMemoryBase + yomble::mbus::kPeerMemorySize - setup.sharedBase
                                : host::yomble::NimbraFrameworkImage::kSharedSize;
  YombleTopConstructorSet(Top);
  YombleNimbraMain(setup);
}

const nbrk_image_config kConfig = {
    .name = "VelmorNuvoFW",
    .init_stack = gInitStack,
    .init_stack_size = sizeof gInitStack,
    .heap_regions = kHeap,
    .heap_region_count = 1,
    .threads = nullptr,
    .thread_count = 0,
    .wrapper_base = NBRK_WRAPPER_BASE,
    .wrapper_size = NBRK_WRAPPER_SIZE,
    .decrementer_interrupt = NBRK_DECREMENTER_INTERRUPT,
    .main = &Main,
    .quantum = 0,
};

}  // namespace

int main(int argc, char** argv) {
  host::neural::NuvoImage image("VelmorNuvoFW", &kConfig);
  // The memory a host shares between this image and a media-bus peer.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--peer-memory-fd=", 17) != 0) continue;
    std::string error;
    if (!image.MapPeerMemory(std::atoi(argv[i] + 17), yomble::mbus::kPeerMemoryBase, &error)) {
      std::fprintf(stderr, "VelmorNuvoFW: %s\n", error.c_str());
      return 1;
    }
    gPeerMemory = true;
  }
  return host::RunImage(image, argc, argv);
}
