// Device mappings before the kernel's page tables exist: windows are used
// at their physical addresses (the MMU is off).
#include "nimbra/device.h"

nbrk_status_t NBRK_vm_map_device(uint64_t physical, uint64_t size, uint64_t* virtual_address) {
  if (size == 0 || physical + size < physical) return NBRK_ST_BAD_ARGUMENT;
  *virtual_address = physical;
  return NBRK_ST_OK;
}
