// Cold start or resume. A suspended image keeps its memory while the core
// is powered off; when the host restarts the core with the boot status word
// set, the image resumes where it suspended, otherwise it starts cold.
//
// On the host the core's contexts survive the power-off (the simulated
// core's memory is kept), so the parked context itself takes the restart:
// it waits in BSP_power_off_wait until the host restarts the core, and
// BSP_reset_decide then says whether that restart resumes it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Set by the environment before it suspends; cleared by a cold start.
extern uint64_t suspended;

// What reset leaves the start-up, cold or resuming: IRQs masked, the data
// cache off and the instruction cache invalidated, floating point and SIMD
// usable at EL0 and EL1, the page tables' memory attributes, and a
// translation control with the core's physical address size in bits 32-34.
// The MMU stays off; the page-table builder programs its own translation
// control.
constexpr uint64_t kResetFeatureAccess = 0x300000;
constexpr uint64_t kResetTranslationControl = 0x804327;
void BSP_reset(void);

// The C start-up: clears what a cold start clears (here `suspended`),
// counts the start in bsp_restart_cntr and makes [heapStart, heapStart +
// heapSize) the heap.
void BSP_cstartup(void* heapStart, size_t heapSize);

// Saves the processor context; returns 1. The resume path comes back
// through BSP_power_off_wait returning.
int suspend(void);
// Waits, powered off, for the host to restart the core.
void BSP_power_off_wait(void);

enum { BSP_RESET_COLD = 0, BSP_RESET_RESUME = 1 };
// Resume when the boot status word and `suspended` are both non-zero;
// otherwise a cold start (which clears `suspended`).
int BSP_reset_decide(uint32_t bootStatus);
// Restores the saved system registers (the MMU and caches come back as
// they were).
void BSP_restore_context(void);

// The board's restart request: the u32 at the core-power block + 0x10,
// set by the host when it powers the core on again.
constexpr uint64_t kRestartRequest = 0x22B140010ull;
}
