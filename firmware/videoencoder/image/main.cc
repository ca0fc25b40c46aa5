// The kodo2 image: the framework's start-up on Nimbra, then "MAIN" builds
// the flow controller "KODO" on the host channels and ends.
#include "host/encoder/kodo2_image.h"
#include "host/image_main.h"
#include "encoder_handshake.h"
#include "kodo_image.h"
#include "nimbra/config.h"
#include "yomble/logger.h"
#include "yomble/nimbra/environment.h"
#include "yomble/rtxc/environment.h"

namespace {

alignas(16) uint8_t gInitStack[16384];
// 16 << 20 is 16 MiB (16,777,216 bytes), handed to the kernel as one region through kHeap. A
// second entry there also needs heap_region_count in kConfig raised, since the count is written by
// hand.
alignas(64) uint8_t gHeap[16 << 20];
const nbrk_heap_region kHeap[] = {{gHeap, sizeof gHeap}};

// Runs as the framework's top constructor, registered in Main; both flags are ignored. The
// controller is created with new because its task must outlive this call.
void Top(bool, bool) {
  CEnvironment* env = CEnvironment::instance;
  // Each channel is passed as a manager and an index, both looked up by the same name, so the two
  // strings of a pair must change together.
  auto* kodo = new kodo::CFlowController("KODO", env, 10, env->ChannelManagerGet("IO"), env->ChannelIndexGet("IO"),
                                         env->ChannelManagerGet("IO_T2H"), env->ChannelIndexGet("IO_T2H"),
                                         env->ChannelManagerGet("BUF_H2T"), env->ChannelIndexGet("BUF_H2T"),
                                         env->ChannelManagerGet("BUF_T2H"), env->ChannelIndexGet("BUF_T2H"));
  if (kodo->Start() != 0) {
    CLogger::Print("KODO: the flow controller did not start\n");
    return;
  }
  CLogger::Print("KODO: ready\n");
}

void Main() {
  // Starts from the framework's defaults, so fields not assigned below keep them.
  sYombleNimbraSetup setup = YombleNimbraDefaults();
  setup.threads = 512;
  setup.semaphores = 4096;
  setup.mainPriority = 20;
  setup.mainStack = 2048;
  // Base and size come from the host-side image class, so both sides use the same shared window.
  setup.sharedBase = host::yomble::NimbraFrameworkImage::kSharedBase;
  setup.sharedSize = host::yomble::NimbraFrameworkImage::kSharedSize;
  setup.handshake = &kodo::EncoderChannelCreate;
  setup.readyRegister = kodo::kReadyRegister;
  setup.readyWord = kodo::kReadyWord;
  // Top must be registered before YombleNimbraMain starts the framework.
  YombleTopConstructorSet(Top);
  YombleNimbraMain(setup);
}

const nbrk_image_config kConfig = {
    .name = "kodo2",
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
  host::encoder::Kodo2Image image(&kConfig);
  return host::RunImage(image, argc, argv);
}
