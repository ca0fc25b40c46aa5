// What an image gives the kernel: its boot stack, heap regions, static
// threads, where its wrapper's registers are, and its main routine. Each
// image links the kernel library and boots it with its own configuration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nimbra/thread.h"

struct nbrk_heap_region {
  void* base;
  uint64_t size;
};

struct nbrk_image_config {
  const char* name;
  void* init_stack;  // the boot context's stack (`_nbrk_init_stack`)
  uint64_t init_stack_size;
  const nbrk_heap_region* heap_regions;  // `_nbrk_heap`, then the zero-fill heap
  size_t heap_region_count;
  const nbrk_static_thread* threads;  // `_nbrk_threads`
  size_t thread_count;
  uint64_t wrapper_base;  // the wrapper's register window (physical)
  uint64_t wrapper_size;
  uint32_t decrementer_interrupt;
  // Runs on the boot context once the kernel is up, interrupts enabled.
  // It normally makes itself a thread (NBRK_thread_create with stack size
  // 0) and never returns.
  void (*main)();
  // Time slice in microseconds for threads of equal priority from the
  // start (_nbrk_scheduler_init_quantum); 0 for none: they then share the
  // processor only by blocking.
  uint64_t quantum;
  // The wrapper's line of the generic timer when the timer reaches the
  // core through the wrapper (0 when it drives decrementer_interrupt
  // itself): the timer then signals this line, and its handler triggers
  // decrementer_interrupt to re-arm or run the software timers.
  uint32_t decrementer_wrapper_interrupt = 0;
};

// This image's wrapper and its generic-timer line.
inline constexpr uint64_t NBRK_WRAPPER_BASE = 0x236400000ull;
inline constexpr uint64_t NBRK_WRAPPER_SIZE = 0x5C000;
inline constexpr uint32_t NBRK_DECREMENTER_INTERRUPT = (1u << 16) | 30;

// The configuration of an image with no board of its own: the image
// defines it, and the platform's start-up boots the kernel with it.
extern const nbrk_image_config NBRK_image_config;

// The image's boot hooks, if it has them: on a cold boot (not on a warm
// resume) the bootstrap calls them first, before any other code, in this
// order. The first clears the image's zero-filled memory and answers
// non-zero when it did; the kernel clears no image memory itself either
// way (its own objects are reset below). The second copies the initial
// values of the image's writable data.
extern "C" uint32_t NBRK_platform_clear_zerofill() __attribute__((weak));
extern "C" void arm_copy_init_data() __attribute__((weak));

// Boots the kernel on the calling (boot) context: the image's boot hooks,
// a cold start of every kernel object, the devices, the scheduler, then
// the image's main.
[[noreturn]] void _nbrk_start(const nbrk_image_config* config);

// Powers the core down with its context kept, as a sleep state does, for
// an image that suspends outside the kernel's power states: interrupts
// masked, the context saved, the caches made clean, the core stopped with
// `text` for the host. Returns, interrupts as they were, once the host has
// restarted the core and the context was resumed; true then, false when no
// context could be saved (the core stays stopped for good).
bool NBRK_core_suspend(const char* text);

const nbrk_image_config* _nbrk_config();
void* _nbrk_config_init_stack();
uint64_t _nbrk_config_init_stack_size();
const nbrk_heap_region* _nbrk_config_heap_regions();
size_t _nbrk_config_heap_region_count();
const nbrk_static_thread* _nbrk_config_static_threads();
size_t _nbrk_config_static_thread_count();
