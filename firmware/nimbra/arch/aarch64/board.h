// The virt machine as the aarch64 port sees it: RAM, the console UART
// (PL011), the interrupt controller (GICv2) and the register window that
// stands in for the wrapper's interrupt controller.
#pragma once

#include <cstdint>

#include "nimbra/config.h"

namespace nimbra_aarch64 {

inline constexpr uint64_t kRamBase = 0x40000000;
inline constexpr uint64_t kRamSize = 128ull << 20;  // qemu -m 128M
inline constexpr uint64_t kUartBase = 0x09000000;
inline constexpr uint64_t kGicDistributorBase = 0x08000000;
inline constexpr uint64_t kGicCpuBase = 0x08010000;

// The virt machine has no wrapper: its interrupt controller's register
// window is a page of RAM at the top of memory that the port keeps in step
// with the GIC (the line being delivered in the event register).
inline constexpr uint64_t kWrapperWindow = kRamBase + kRamSize - 0x100000;
inline constexpr uint64_t kWrapperWindowSize = 0x5C000;

// The generic timer's physical interrupt (PPI 14).
inline constexpr uint32_t kTimerIntid = 30;

// An image's configuration on this machine: one heap region, no static
// threads, the window above as the wrapper.
constexpr nbrk_image_config ImageConfig(const char* name, void* init_stack, uint64_t init_stack_size,
                                        const nbrk_heap_region* heap, void (*main)()) {
  return {name, init_stack, init_stack_size, heap, 1, nullptr, 0, kWrapperWindow, kWrapperWindowSize,
          NBRK_DECREMENTER_INTERRUPT, main, 0};
}

// The generic timer's virtual count (CNTVCT_EL0), for measurements.
uint64_t VirtualCount();

void ConsoleWrite(const char* text);
void ConsoleLine(const char* text);
[[noreturn]] void PowerOff();

// Interrupt delivery: the GIC's acknowledge into the window's event
// register, and the end of the one delivered.
bool AcknowledgeNext();
void EndDelivered();

}  // namespace nimbra_aarch64
