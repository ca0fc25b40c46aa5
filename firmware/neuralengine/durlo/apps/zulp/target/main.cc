// VelmorNuvoFW, the neural-accelerator image: the framework's start-up on
// the Nimbra kernel, then "MAIN", which builds the controller "NUVO" and
// ends. Its process (platform/host/neural/image/main.cc) puts the
// accelerator's platform devices on the machine's bus beside the
// framework's doorbells.
#include "zulp_image.h"

#include "durlo/os_hooks.h"
#include "nimbra/config.h"
#include "../../../common/framework/framework_port.h"
#include "../../../controller/target/nuvo_controller.h"
#include "yomble/nimbra/environment.h"
#include "yomble/rtxc/media_bus_commands.h"

bool zulp::gPeerMemory = false;

namespace {

alignas(16) uint8_t gInitStack[16384];
alignas(64) uint8_t gHeap[24 << 20];
const nbrk_heap_region kHeap[] = {{gHeap, sizeof gHeap}};

void Top(bool flag1, bool flag2) { target_task(flag1, flag2); }

void Main() {
  DurloInstallCrashPrinter();
  DurloInstallFrameworkPort();
  sYombleNimbraSetup setup = YombleNimbraDefaults();
  setup.platformName = "Gelbrin";
  setup.mainPriority = 64;
  setup.mainStack = 1024;
  setup.sharedBase = zulp::kSharedBase;
  setup.sharedSize = zulp::gPeerMemory ? yomble::mbus::kPeerMemoryBase + yomble::mbus::kPeerMemorySize - setup.sharedBase
                                      : zulp::kSharedSize;
  YombleTopConstructorSet(Top);
  YombleNimbraMain(setup);
}

}  // namespace

const nbrk_image_config NBRK_image_config = {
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
