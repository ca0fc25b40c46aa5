// The kodo2 image's kernel configuration: the framework's start-up on
// Nimbra with the encoder's own handshake, then "MAIN" builds the flow
// controller "KODO" on the host channels and ends.
#include "encoder_handshake.h"
#include "kodo2_config.h"
#include "kodo_image.h"
#include "yomble/logger.h"
#include "yomble/nimbra/environment.h"
#include "yomble/rtxc/environment.h"

namespace {

alignas(16) uint8_t gInitStack[16384];
alignas(64) uint8_t gHeap[16 << 20];
const nbrk_heap_region kHeap[] = {{gHeap, sizeof gHeap}};

void Top(bool, bool) {
  CEnvironment* env = CEnvironment::instance;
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
  sYombleNimbraSetup setup = YombleNimbraDefaults();
  setup.threads = 512;
  setup.semaphores = 4096;
  setup.mainPriority = 20;
  setup.mainStack = 2048;
  setup.taskStackFactor = 1;  // a task's stack is its request in whole 4,096-byte pages
  setup.taskStackGranule = 4096;
  setup.sharedBase = kodo::kSharedBase;
  setup.sharedSize = kodo::kSharedSize;
  setup.handshake = &kodo::EncoderChannelCreate;
  setup.readyRegister = kodo::kReadyRegister;
  setup.readyWord = kodo::kReadyWord;
  YombleTopConstructorSet(Top);
  YombleNimbraMain(setup);
}

}  // namespace

const nbrk_image_config kKodo2Config = {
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
