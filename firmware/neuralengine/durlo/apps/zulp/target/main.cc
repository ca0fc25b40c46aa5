// VelmorNuvoFW, the neural-accelerator image: the framework's start-up on
// the Nimbra kernel, then "MAIN", which builds the controller "NUVO" and
// ends. The process side (host::neural::NuvoImage) puts the accelerator's
// platform devices on the machine's bus beside the framework's doorbells.
#include "host/image_main.h"
#include "host/neural/nuvo_image.h"
#include "nimbra/config.h"
#include "../../../common/framework/framework_port.h"
#include "../../../controller/target/nuvo_controller.h"
#include "yomble/nimbra/environment.h"

namespace {

alignas(16) uint8_t gInitStack[16384];
alignas(64) uint8_t gHeap[24 << 20];
const nbrk_heap_region kHeap[] = {{gHeap, sizeof gHeap}};

void Top(bool flag1, bool flag2) { target_task(flag1, flag2); }

void Main() {
  DurloInstallFrameworkPort();
  sYombleNimbraSetup setup = YombleNimbraDefaults();
  setup.platformName = "Gelbrin";
  setup.mainPriority = 64;
  setup.mainStack = 1024;
  setup.sharedBase = host::yomble::NimbraFrameworkImage::kSharedBase;
  setup.sharedSize = host::yomble::NimbraFrameworkImage::kSharedSize;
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
  return host::RunImage(image, argc, argv);
}
