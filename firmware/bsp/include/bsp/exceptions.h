// Exception frames, the fatal-exception path and the processor-state names
// the exception report prints.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The frame every exception entry builds, lowest address first: LINK,
// FLAGS, LR, SP, ESR, FAR, ELR, SPSR, X0 .. X29.
constexpr size_t kExceptionFrameWords = 38;
enum : size_t { kFrameLink, kFrameFlags, kFrameLr, kFrameSp, kFrameEsr, kFrameFar, kFrameElr, kFrameSpsr, kFrameX0 };

// 0 "Synchronous", 1 "IRQ", 2 "FIQ", 3 "SError", otherwise "--INVALID--".
char const* ARM_GetExceptionString(int type);
// Slot names for 0-37, null from 38 on.
char const* ARM_GetContextString(int index);

typedef int (*bsp_exception_handler)(int type, unsigned long* frame);
// Installs the handler and returns the previous one.
bsp_exception_handler BSP_exception_register(bsp_exception_handler handler);
// Calls the handler, if any, then stops the processor for good.
[[noreturn]] void CommonCExceptionHandler(int type, unsigned long* frame);

// The relocated vector table: 16 entries of 128 bytes, 2 KiB-aligned.
// BSP_init (= BSP_remap) makes it the vector base.
constexpr size_t kVectorTableBytes = 16 * 128;
extern unsigned char bsp_vector_table[kVectorTableBytes];
void BSP_init(void);
void BSP_remap(void);

char const* BSP_processorMode(void);
void bsp_physical_base_set(uint64_t address);
uint64_t bsp_physical_base(void);
}
