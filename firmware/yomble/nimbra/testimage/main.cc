// The framework test image on Nimbra: the framework's start-up on the
// Nimbra kernel (the boot context as "System Thread", MAIN spawned), then
// a controller that answers the host's records on "IO" in place
// (nimbra_test_protocol.h). Booted by the framework's host driver through
// the host link (host::yomble::NimbraFrameworkImage).
#include <cstring>

#include "nimbra/config.h"
#include "nimbra/thread.h"
#include "nimbra_test_protocol.h"
#include "yomble/logger.h"
#include "yomble/nimbra/environment.h"
#include "yomble/nimbra/kernel.h"
#include "yomble/rtxc/controller.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using namespace yomble::nimbra_test;

// The stack and heap are static arrays because NBRK_image_config below hands the kernel their
// addresses and sizes; the image uses them for as long as it runs.
alignas(16) uint8_t gInitStack[16384];
alignas(64) uint8_t gHeap[8 << 20];
const nbrk_heap_region kHeap[] = {{gHeap, sizeof gHeap}};

char const* ThreadName() {
  nbrk_thread_t t = NBRK_thread_current();
  // With no current thread or no name this gives an empty string rather than null, so callers can
  // pass the result straight to a "%s" and to strncpy.
  return t && t->name ? t->name : "";
}

class CNimbraTestController : public CController {
 public:
  using CController::CController;

  // Answers a record by overwriting it: the request's memory is also the reply. The return value
  // is 0 for refused records too, so the sender learns the outcome only from the status field.
  unsigned int CmdProcessor(void* record, unsigned int size, unsigned int* replySize) override {
    auto* r = static_cast<sCommand*>(record);
    if (size < sizeof(sCommand)) {
      CLogger::Print("NIMBRATEST: record of %u bytes refused\n", size);
      // The status is the second 32-bit word, so it is written only if the record reaches that
      // far. A record of 8 bytes gets kStatusBadRecord, one of 4 bytes goes back unchanged.
      if (size >= sizeof(uint32_t) * 2) r->status = kStatusBadRecord;
      *replySize = size;
      return 0;
    }
    r->status = kStatusOk;
    switch (r->code) {
      case kEcho:
        // The value is unsigned, so 0xFFFFFFFF comes back as 0.
        r->value = r->value + 1;
        break;
      case kWhere: {
        const TASK task = KS_inqtask();
        // The kernel call gives the framework's priority, and the reply carries the Nimbra one it
        // maps to. For kControllerPriority both are 20.
        r->value = YombleNimbraPriority(KS_inqpriority(task));
        // Clearing the field first and copying at most 47 of its 48 bytes keeps the text
        // terminated, even for a longer name, and sends no old bytes back.
        std::memset(r->text, 0, sizeof(r->text));
        std::strncpy(r->text, ThreadName(), sizeof(r->text) - 1);
        break;
      }
      default:
        r->status = kStatusUnknown;
        break;
    }
    CLogger::Print("NIMBRATEST: command %u answered on \"%s\"\n", r->code, ThreadName());
    *replySize = sizeof(sCommand);
    return 0;
  }
};

void Top(bool, bool) {
  CEnvironment* env = CEnvironment::instance;
  CLogger::Print("NIMBRATEST: MAIN runs on \"%s\"\n", ThreadName());
  // Nothing here deletes the controller once it has started: it must outlive Top, which returns
  // while the controller's thread goes on answering.
  auto* controller = new CNimbraTestController("NIMBRATEST", env, kControllerPriority, false,
                                               env->ChannelManagerGet("IO"), env->ChannelIndexGet("IO"),
                                               env->ChannelManagerGet("IO_T2H"), env->ChannelIndexGet("IO_T2H"));
  if (controller->Spawn(4096, 0, nullptr, false) != 0) {
    CLogger::Print("NIMBRATEST: the controller did not start\n");
    return;
  }
  // The host's test waits for this line before it sends a record, so it is printed only after
  // Spawn has succeeded.
  CLogger::Print("NIMBRATEST: ready\n");
}

void Main() {
  sYombleNimbraSetup setup = YombleNimbraDefaults();
  setup.sharedBase = kSharedBase;
  setup.sharedSize = kSharedSize;
  // Top has to be registered before YombleNimbraMain takes over, since the start-up it runs is
  // what calls Top.
  YombleTopConstructorSet(Top);
  YombleNimbraMain(setup);
}

}  // namespace

// No thread is listed, so the kernel starts with the boot context alone, and Main brings up the
// others through the framework.
const nbrk_image_config NBRK_image_config = {
    .name = "yomble-nimbra",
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
