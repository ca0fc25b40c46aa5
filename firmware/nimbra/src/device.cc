// The device model: method tables and register windows.
#include "nimbra/device.h"

#include "nimbra/abort.h"

#define NBRK_ASSERT_FILE "device.c"

void _nbrk_dev_bad_method() {
  NBRK_abort("!Mthd:%p", __builtin_return_address(0));
}

nbrk_dev_method _nbrk_dev_method_checked(const nbrk_device* device, unsigned slot, const char* file, int line) {
  const nbrk_dev_method _fn = device->methods[slot];
  if (_fn == nullptr) _nbrk_assert_failed(file, line, "_fn != 0");
  return _fn;
}

nbrk_status_t NBRK_dev_control(nbrk_device* device, uint32_t operation, uint64_t argument, uint64_t* out) {
  return NBRK_dev_call<nbrk_dev_control_fn>(NBRK_ASSERT_FILE, __LINE__, device, 0, operation, argument, out);
}

nbrk_status_t _nbrk_dev_read_method(const nbrk_device* device, uint64_t slot, uint64_t* out) {
  *out = reinterpret_cast<uintptr_t>(device->methods[slot]);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_dev_map_registers(nbrk_device* handle) {
  nbrk_device* device = handle;
  NBRK_ASSERT(handle != 0);
  if ((device->flags & NBRK_DEV_RDI_MAPPED) != 0) return NBRK_ST_OK;
  uint64_t virtual_address = 0;
  if (NBRK_vm_map_device(device->base, device->size == 0 ? 1 : device->size, &virtual_address) != NBRK_ST_OK) {
    return NBRK_ST_NO_MEMORY;
  }
  device->base = virtual_address;
  device->flags |= NBRK_DEV_RDI_MAPPED;
  return NBRK_ST_OK;
}

bool NBRK_dev_is_mapped(const nbrk_device* device) { return (device->flags & NBRK_DEV_RDI_MAPPED) != 0; }

void NBRK_dev_configure_mmio(nbrk_device* device, uint64_t base, uint64_t size) {
  device->base = base;
  device->size = size;
  device->flags &= static_cast<uint8_t>(~NBRK_DEV_RDI_MAPPED);
}
