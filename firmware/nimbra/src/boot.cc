// Kernel start on the boot context.
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/config.h"
#include "nimbra/crashlog.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "nimbra/tracekit.h"
#include "nimbra/workloop.h"
#include "src/queue.h"

#define NBRK_ASSERT_FILE "boot.c"

namespace {

const nbrk_image_config* g_config;

// Everything a freshly loaded image has in its zero-fill area.
void ColdReset() {
  _nbrk_thread_reset();
  _nbrk_tracekit_reset();
  _nbrk_semaphore_reset();
  _nbrk_timer_reset();
  _nbrk_heap_reset();
  _nbrk_tls_reset();
  _nbrk_aud_pmgr_reset();
  _nbrk_workloop_reset();
  _nbrk_interrupt_reset();
  _nbrk_drelby_reset();
  _nbrk_exception_hooks_reset();
  _nbrk_set_crash_capture(nullptr);
  _nbrk_crashlog_set_complete_hook(nullptr);
  _nbrk_set_crashlog_register(nullptr);
  _nbrk_wrapper_setups_reset();
  _nbrk_mbox_reset();
  _nbrk_mbi_reset();
  _nbrk_mgmt_reset();
  _nbrk_power_reset();
  _nbrk_timebase = nbrk_timebase_device{{_nbrk_timebase.dev.methods, 0, 0, 0}, 0, 0, 0, 0};
  _nbrk_decrementer =
      nbrk_decrementer_device{{_nbrk_decrementer.dev.methods, 0, 0, 0}, 0, 0, 0, nullptr, nullptr, 0, 0, false};
}

void InitDevice(nbrk_device* device) {
  const nbrk_status_t status = NBRK_dev_control(device, NBRK_DEV_CTRL_INIT, 0, nullptr);
  NBRK_ASSERT_VALUES(status == NBRK_ST_OK, reinterpret_cast<uintptr_t>(device), status);
}

}  // namespace

bool NBRK_core_suspend(const char* text) {
  const uint32_t irq = NBRK_disable_interrupts();
  const bool saved = _arm_arch_hibernate() == 1;
  NBRK_cache_clean_invalidate(0, NBRK_CACHE_WHOLE_THRESHOLD);
  if (!saved) _nbrk_arch_dead_loop(text);
  _nbrk_arch_stop_core(text);
  NBRK_restore_interrupts(irq);
  return true;
}

const nbrk_image_config* _nbrk_config() { return g_config; }
void* _nbrk_config_init_stack() { return g_config->init_stack; }
uint64_t _nbrk_config_init_stack_size() { return g_config->init_stack_size; }
const nbrk_heap_region* _nbrk_config_heap_regions() { return g_config->heap_regions; }
size_t _nbrk_config_heap_region_count() { return g_config->heap_region_count; }
const nbrk_static_thread* _nbrk_config_static_threads() { return g_config->threads; }
size_t _nbrk_config_static_thread_count() { return g_config->thread_count; }

void _nbrk_start(const nbrk_image_config* config) {
  // A context saved by a hibernation is resumed rather than booted over.
  if (_arm_resume_flag == NBRK_ARCH_RESUME_MARKER) {
    if (_arm_resume_address != nullptr) _arm_resume_address();
    _nbrk_arch_dead_loop("resume without a saved context");
  }
  if (NBRK_platform_clear_zerofill != nullptr) NBRK_platform_clear_zerofill();
  if (arm_copy_init_data != nullptr) arm_copy_init_data();
  ColdReset();
  g_config = config;
  NBRK_dev_configure_mmio(&_NBRK_dev_wrapper_icu.dev, config->wrapper_base, config->wrapper_size);
  InitDevice(&_NBRK_dev_wrapper_icu.dev);
  InitDevice(&_nbrk_timebase.dev);
  _nbrk_decrementer.interrupt = config->decrementer_interrupt;
  _nbrk_decrementer.wrapper_interrupt = config->decrementer_wrapper_interrupt;
  InitDevice(&_nbrk_decrementer.dev);
  _nbrk_scheduler_init_quantum(0, config->quantum);
  NBRK_enable_all_interrupts();
  config->main();
  NBRK_abort("ThEx:%u", _nbrk_current_thread == NBRK_THREAD_INIT_THREAD ? 0xFFFFFFFFu : _nbrk_current_thread->id);
}
