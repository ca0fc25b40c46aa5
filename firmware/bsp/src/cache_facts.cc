/*
 * Turns the processor port's numeric cache answers into fixed strings, with "UNKNOWN" for unlisted
 * values.
 */
#include "bsp/arm.h"

extern "C" {

char const* BSP_cacheType(void) { return ArmCacheType() == 0 ? "WRITEBACK" : "UNKNOWN"; }

char const* BSP_cacheArchitectureType(void) {
  switch (ArmCacheArchitecture()) {
    case 0:
      return "UNIFIED";
    case 1:
      return "SEPARATE";
    default:
      return "UNKNOWN";
  }
}
}
