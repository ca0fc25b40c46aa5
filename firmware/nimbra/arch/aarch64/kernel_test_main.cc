// nimbra-kernel-test on the virt machine: the kernel's self-test with the
// console on the UART; the deliberate double free at its end halts the
// core and powers the machine off.
#include "board.h"
#include "nimbra/config.h"
#include "testimage/self_test.h"

namespace {

alignas(64) uint8_t g_heap[786432];
alignas(16) uint8_t g_init_stack[16384];
const nbrk_heap_region g_heap_region{g_heap, sizeof g_heap};

void ImageMain() { _nbrk_kernel_self_test(&nimbra_aarch64::ConsoleLine); }

}  // namespace

const nbrk_image_config NBRK_image_config =
    nimbra_aarch64::ImageConfig("nimbra-kernel-test", g_init_stack, sizeof g_init_stack, &g_heap_region, &ImageMain);
