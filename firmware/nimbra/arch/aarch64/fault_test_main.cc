// nimbra-fault-test on the virt machine: boots with the crash log on, then
// a thread reads a device address the kernel never mapped. The data abort
// goes through the kernel's exception vector and the crash log's report of
// an unclaimed exception, which stops the core with the exception's text.
#include "board.h"
#include "nimbra/crashlog.h"
#include "nimbra/thread.h"
#include "soc/access.h"

namespace {

alignas(64) uint8_t g_heap[262144];
alignas(16) uint8_t g_init_stack[16384];
alignas(64) uint8_t g_crashlog[8192];
const nbrk_heap_region g_heap_region{g_heap, sizeof g_heap};

// Inside the kernel's device region, where nothing is mapped.
constexpr uint64_t kUnmapped = 0x33F00000;

void ImageMain() {
  NBRK_crashlog_init();
  _nbrk_crashlog_set_buffer(g_crashlog, sizeof g_crashlog);
  NBRK_thread_create("main", [](void*) {}, nullptr, nullptr, 0, 15);
  nimbra_aarch64::ConsoleLine("fault: reading an unmapped device register");
  const uint32_t value = soc::Read32(kUnmapped);
  (void)value;
  nimbra_aarch64::ConsoleLine("fault: the read returned");
}

}  // namespace

const nbrk_image_config NBRK_image_config =
    nimbra_aarch64::ImageConfig("nimbra-fault-test", g_init_stack, sizeof g_init_stack, &g_heap_region, &ImageMain);
