// Bexlor's firmware side: boots Nimbra, greets its host over the
// management endpoint and then serves endpoint 6 "bexlor_msg" from its main
// loop: the channel layer moves data between host buffers and the DMA shim
// FIFOs of the board.
#include <memory>

#include "bexlor/bexlor.h"
#include "image.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/config.h"
#include "nimbra/crashlog.h"
#include "nimbra/device.h"
#include "nimbra/drelby.h"
#include "nimbra/interrupt.h"
#include "nimbra/ioreporting.h"
#include "nimbra/kdebug.h"
#include "nimbra/mailbox128.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "nimbra/semaphore.h"
#include "nimbra/syslog.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "soc/access.h"

#define NBRK_ASSERT_FILE "bexlor_main.c"

namespace {

const nbrk_endpoint_desc kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"}, {2, 256, 0, "syslog"}, {3, 8, 0, "kdebug"},
    {4, 8, 0, "ioreporting"}, {6, 64, 0, "bexlor_msg"}, {0, 0, 0, nullptr},
};

constexpr nbrk_mbi_address kBexlorMsg = NBRK_MBI_ADDRESS(0, bexlor::kEndpoint);
constexpr uint32_t kCrashText = 257;
constexpr uint32_t kTraceEntries = 1024;
// The kdebug ring and its filter sit at the start of the coprocessor's own
// RAM (physical 0x10000000), where the host reads them.
constexpr nbrk_kdebug_device kTraceDevice = {0x1000'0000, NBRK_KDEBUG_MEMORY_SIZE(kTraceEntries)};
// The shim blocks' physical windows: SPI, UART, MCA and DPA, first and
// second audio block.
constexpr uint64_t kShimBlocks[5] = {0x2'5000'0000, 0x2'5010'0000, 0x2'5020'0000, 0x2'5030'0000, 0x2'5040'0000};
constexpr uint64_t kShimController = 0x2'5050'0000;
constexpr uint64_t kShimControllerSize = 0x10000;

alignas(16) uint8_t g_init_stack[4096];
alignas(64) uint8_t g_heap[262144];
const nbrk_heap_region kHeap[] = {{g_heap, sizeof g_heap}};

nbrk_semaphore g_main;

// The channel layer's port on Nimbra.
class NimbraPort final : public bexlor::Port {
 public:
  // A host range where no memory is would be reached through pointers
  // that reach nothing: refused, as the kernel's memory clients refuse it.
  bool MapMemory(uint64_t physical, uint64_t size, uint64_t* address) override {
    return _nbrk_arch_is_memory(physical, size) && NBRK_vm_map_memory(physical, size, address) == NBRK_ST_OK;
  }
  void Unmap(uint64_t address) override { _nbrk_vm_unmap(address); }
  bool MapDevice(uint64_t physical, uint64_t size, uint64_t* address) override {
    return NBRK_vm_map_device(physical, size, address) == NBRK_ST_OK;
  }
  bool OutboxFull() override {
    return (soc::Read32(_NBRK_dev_mailbox_outbox.dev.base + NBRK_MBOX_OUTBOX_CONTROL) & NBRK_MBOX_STATUS_FULL) != 0;
  }
  void Send(uint64_t payload) override { NBRK_mbi_endpoint_send_msg(kBexlorMsg, payload, NBRK_MBI_WAIT_FOREVER); }
  bool Receive(uint64_t* payload) override {
    return NBRK_mbi_endpoint_receive_msg(kBexlorMsg, payload, 0) == NBRK_ST_OK;
  }
  // With the outbox full the main thread also waits for the outbox's room,
  // the semaphore its space interrupt signals; a room it took is passed on
  // to any other sender waiting for it (a sender checks the outbox again
  // when woken).
  void Sleep(bool outbox_full) override {
    if (!outbox_full) {
      NBRK_semaphore_wait(&g_main);
      return;
    }
    nbrk_semaphore* space = &_NBRK_dev_mailbox_outbox.space;
    soc::Write32(_NBRK_dev_mailbox_outbox.dev.base + NBRK_MBOX_MASK_CLEAR, NBRK_MBOX_IRQ_SEND_SPACE);
    nbrk_semaphore* const waits[2] = {&g_main, space};
    nbrk_semaphore* fired = nullptr;
    _nbrk_semaphore_wait_multiple(&fired, waits, 2);
    if (fired == space) NBRK_semaphore_signal(space);
  }
  void Wake() override { NBRK_semaphore_signal(&g_main); }
  void AttachInterrupt(uint32_t number, InterruptHandler handler, void* context) override {
    NBRK_interrupt_attach(number, handler, context);
  }
  void EnableInterrupt(uint32_t number) override { NBRK_interrupt_enable(number); }
  uint32_t MaskInterrupts() override { return NBRK_disable_interrupts(); }
  void RestoreInterrupts(uint32_t previous) override { NBRK_restore_interrupts(previous); }
  uint64_t Now() override { return _nbrk_timebase_read_counter(&_nbrk_timebase); }
  void Clean(uint64_t address, uint64_t length) override { NBRK_cache_clean(address, length); }
  void CleanInvalidate(uint64_t address, uint64_t length) override { NBRK_cache_clean_invalidate(address, length); }
  void Invalidate(uint64_t address, uint64_t length) override { NBRK_dcache_invalidate(address, length); }
  // Into the kernel's kdebug ring (nothing until the ring exists).
  void Trace(uint32_t code, uint64_t arg) override { _nbrk_kdebug_record(code, 1, static_cast<uint32_t>(arg)); }
  void Stop(const char* text) override { NBRK_abort("%s", text); }
};

NimbraPort g_port;
bexlor::Bexlor g_bexlor;

uint64_t CrashText(void*, void* buffer, uint64_t space) {
  return g_bexlor.CrashSection(NBRK_crashlog_get_crashlog_type(), buffer, space);
}

// Endpoint 6's receive interrupt: the main loop takes the message from the
// endpoint's queue.
bool OnMessage(void*, nbrk_mbi_message) {
  g_bexlor.Wake();
  return false;
}

void ShimPower(void*, uint32_t from, uint32_t to) { g_bexlor.ShimPower(from, to); }
void ChannelPower(void*, uint32_t from, uint32_t to) { g_bexlor.ChannelPower(from, to); }

void Unused(void*) {}

void Main() {
  // A cold boot starts the channel layer afresh, as loading the image does
  // on the chip (the host may stop the core and start it again).
  std::destroy_at(&g_bexlor);
  std::construct_at(&g_bexlor);
  NBRK_crashlog_init();
  NBRK_syslog_init();
  NBRK_ioreporting_init();
  NBRK_platform_stats_init(0);
  nbrk_status_t status = _nbrk_wrapper_start(kEndpoints);
  NBRK_ASSERT(NBRK_ST_OK == status);
  // The Drelby start-up set its wake bit (44); this image runs with it clear.
  NBRK_dev_call<void (*)(nbrk_device*, uint64_t)>(NBRK_ASSERT_FILE, __LINE__, &_NBRK_dev_drelby.dev,
                                                   NBRK_DRELBY_SLOT_WRITE_WAKE, uint64_t{0});
  bexlor::BlockWindows windows;
  for (int b = 0; b < 5; ++b) windows.physical[b] = kShimBlocks[b];
  windows.wrapper = NBRK_WRAPPER_BASE;
  windows.wrapper_size = NBRK_WRAPPER_SIZE;
  windows.shim_controller = kShimController;
  windows.shim_controller_size = kShimControllerSize;
  NBRK_semaphore_init(&g_main);
  g_bexlor.Init(&g_port, windows);
  NBRK_mbi_endpoint_attach(kBexlorMsg, &OnMessage, nullptr);
  NBRK_power_register_callback(&ShimPower, nullptr);
  NBRK_power_register_callback(&ChannelPower, nullptr);
  NBRK_power_enable(0);
  NBRK_crashlog_register_handler(NBRK_TAG("Cstr"), kCrashText, &CrashText, nullptr);
  // The last 64 messages of every endpoint go into the crash log.
  status = NBRK_mbi_create_log(0, 64, ~0u);
  NBRK_ASSERT(NBRK_ST_OK == status);
  status = NBRK_kdebug_init(kTraceEntries, &kTraceDevice);
  NBRK_ASSERT(NBRK_ST_OK == status);
  NBRK_kdebug_set_time_type(1);
  NBRK_thread_create("main", &Unused, nullptr, nullptr, 0, 15);  // the boot context becomes "main"
  NBRK_mgmt_wait_for_services();
  for (;;) g_bexlor.Pass();
}

}  // namespace

const nbrk_image_config kBexlorConfig = {
    .name = "bexlor",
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
