// nimbra-mgmt: a Nimbra image that boots, greets its host over the
// management endpoint and, once its services are ready, answers every
// message on its application endpoint 6 "echo" with the payload plus one.
#include "nimbra/abort.h"
#include "nimbra/config.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/thread.h"

#define NBRK_ASSERT_FILE "main.c"

namespace {

const nbrk_endpoint_desc kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"}, {2, 256, 0, "syslog"}, {3, 8, 0, "kdebug"},
    {4, 8, 0, "ioreporting"}, {6, 64, 0, "echo"},    {0, 0, 0, nullptr},
};

constexpr nbrk_mbi_address kEcho = NBRK_MBI_ADDRESS(0, 6);

alignas(16) uint8_t g_init_stack[4096];
alignas(64) uint8_t g_heap[786432];
const nbrk_heap_region kHeap[] = {{g_heap, sizeof g_heap}};

void Echo(void*) {
  for (;;) {
    nbrk_mbi_message m;
    if (NBRK_mbi_endpoint_receive_msg(kEcho, &m, NBRK_MBI_WAIT_FOREVER) != NBRK_ST_OK) continue;
    NBRK_mbi_endpoint_send_msg(kEcho, m + 1, NBRK_MBI_WAIT_FOREVER);
  }
}

void Unused(void*) {}

void Main() {
  const nbrk_status_t status = _nbrk_wrapper_start(kEndpoints);
  NBRK_ASSERT(NBRK_ST_OK == status);
  NBRK_power_enable(0);
  NBRK_thread_create("main", &Unused, nullptr, nullptr, 0, 15);  // the boot context becomes "main"
  NBRK_mgmt_wait_for_services();
  NBRK_thread_create("echo", &Echo, nullptr, nullptr, 2048, 20);
  for (;;) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
}

}  // namespace

const nbrk_image_config NBRK_image_config = {
    .name = "nimbra-mgmt",
    .init_stack = g_init_stack,
    .init_stack_size = sizeof g_init_stack,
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
