// nimbra-diag: a Nimbra image with every diagnostic service: the crash log,
// syslog, I/O reporting with the platform statistics, and the kdebug
// trace. Its application endpoint 6 "diag" takes requests: 1 n writes n
// syslog lines, 2 n records n trace events, 3 stops the image with an
// abort, 4 n works n microseconds (the last quarter with interrupts
// masked) for the thread-time reports.
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/config.h"
#include "nimbra/crashlog.h"
#include "nimbra/interrupt.h"
#include "nimbra/ioreporting.h"
#include "nimbra/kdebug.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/syslog.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"

#define NBRK_ASSERT_FILE "main.c"

namespace {

const nbrk_endpoint_desc kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"}, {2, 256, 0, "syslog"}, {3, 8, 0, "kdebug"},
    {4, 8, 0, "ioreporting"}, {6, 64, 0, "diag"},    {0, 0, 0, nullptr},
};

constexpr nbrk_mbi_address kDiag = NBRK_MBI_ADDRESS(0, 6);
constexpr uint32_t kTraceEntries = 64;
// The host gives the trace ring and its filter from its own memory.
constexpr nbrk_kdebug_device kTraceDevice = {0, 0, true};

alignas(16) uint8_t g_init_stack[4096];
alignas(64) uint8_t g_heap[786432];
const nbrk_heap_region kHeap[] = {{g_heap, sizeof g_heap}};

// Work the core's clock counts: the thread stays busy for the time asked.
void Work(uint32_t us) {
  _nbrk_arch_busy_wait(_nbrk_timebase_time_to_ticks(&_nbrk_timebase, us - us / 4));
  const uint32_t irq = NBRK_disable_interrupts();
  _nbrk_arch_busy_wait(_nbrk_timebase_time_to_ticks(&_nbrk_timebase, us / 4));
  NBRK_restore_interrupts(irq);
}

void Serve(void*) {
  for (;;) {
    nbrk_mbi_message m;
    if (NBRK_mbi_endpoint_receive_msg(kDiag, &m, NBRK_MBI_WAIT_FOREVER) != NBRK_ST_OK) continue;
    const auto request = static_cast<uint32_t>(m >> 32);
    const auto count = static_cast<uint32_t>(m);
    switch (request) {
      case 1:
        for (uint32_t i = 0; i < count; ++i) NBRK_SYSLOG("diag line %u of %u", i + 1, count);
        break;
      case 2:
        for (uint32_t i = 0; i < count; ++i) _nbrk_kdebug_record(0x81000010, 1, i);
        break;
      case 3: NBRK_abort("diag: stop requested (%u)", count);
      case 4: Work(count); break;
      default: break;
    }
    NBRK_mbi_endpoint_send_msg(kDiag, m, NBRK_MBI_WAIT_FOREVER);
  }
}

void Unused(void*) {}

void Main() {
  NBRK_crashlog_init();
  NBRK_crashlog_set_client_version("nimbra-diag 1");
  NBRK_syslog_init();
  NBRK_ioreporting_init();
  NBRK_platform_stats_init(0);
  nbrk_status_t status = _nbrk_wrapper_start(kEndpoints);
  NBRK_ASSERT(NBRK_ST_OK == status);
  status = NBRK_kdebug_init(kTraceEntries, &kTraceDevice);
  NBRK_ASSERT(NBRK_ST_OK == status);
  NBRK_power_enable(0);
  NBRK_thread_create("main", &Unused, nullptr, nullptr, 0, 15);  // the boot context becomes "main"
  NBRK_SYSLOG("nimbra-diag booting");
  NBRK_SYSLOG("waiting for the host's services");
  NBRK_mgmt_wait_for_services();
  NBRK_SYSLOG("services ready");
  NBRK_thread_create("diag", &Serve, nullptr, nullptr, 4096, 20);
  for (;;) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
}

}  // namespace

const nbrk_image_config NBRK_image_config = {
    .name = "nimbra-diag",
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
