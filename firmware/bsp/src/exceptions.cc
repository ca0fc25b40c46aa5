#include "bsp/exceptions.h"

#include "bsp/arm.h"

namespace {
bsp_exception_handler gHandler;
uint64_t gPhysicalBase;

char const* const kContext[] = {"LINK", "FLAGS", "LR",  "SP",  "ESR", "FAR", "ELR", "SPSR", "X0",  "X1",
                                "X2",   "X3",    "X4",  "X5",  "X6",  "X7",  "X8",  "X9",   "X10", "X11",
                                "X12",  "X13",   "X14", "X15", "X16", "X17", "X18", "X19",  "X20", "X21",
                                "X22",  "X23",   "X24", "X25", "X26", "X27", "X28", "X29"};
static_assert(sizeof(kContext) / sizeof(kContext[0]) == kExceptionFrameWords);
}  // namespace

extern "C" {

// On the target each entry saves x0 and x1 and jumps to its handler; on the
// host the simulated core's entries take their place (the image's runner
// installs them), and the table gives the vector base its address.
alignas(2048) unsigned char bsp_vector_table[kVectorTableBytes];

void BSP_remap(void) { ArmSetVectorBase(reinterpret_cast<uintptr_t>(bsp_vector_table)); }
void BSP_init(void) { BSP_remap(); }

char const* ARM_GetExceptionString(int type) {
  static char const* const kTypes[] = {"Synchronous", "IRQ", "FIQ", "SError"};
  return type >= 0 && type < 4 ? kTypes[type] : "--INVALID--";
}

char const* ARM_GetContextString(int index) {
  return index >= 0 && index < static_cast<int>(kExceptionFrameWords) ? kContext[index] : nullptr;
}

bsp_exception_handler BSP_exception_register(bsp_exception_handler handler) {
  bsp_exception_handler previous = gHandler;
  gHandler = handler;
  return previous;
}

void CommonCExceptionHandler(int type, unsigned long* frame) {
  if (gHandler) gHandler(type, frame);
  BSP_halt("fatal exception");
}

char const* BSP_processorMode(void) { return ""; }
void bsp_physical_base_set(uint64_t address) { gPhysicalBase = address; }
uint64_t bsp_physical_base(void) { return gPhysicalBase; }
}
