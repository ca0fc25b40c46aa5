// Devices: a record that points at a method table and a register window.
//
// Slot 0 of every method table is control(device, operation, argument,
// out). Slots a class does not implement hold _nbrk_dev_bad_method, which
// stops the image with "!Mthd:%p"; calling through a null slot stops it with
// the assertion "_fn != 0".
#pragma once

#include <cstdint>

#include "nimbra/abort.h"
#include "nimbra/status.h"

using nbrk_dev_method = void (*)();

struct nbrk_device {
  const nbrk_dev_method* methods;
  uint64_t base;  // physical until mapped, then virtual
  uint64_t size;
  uint8_t flags;
};

inline constexpr uint8_t NBRK_DEV_RDI_MAPPED = 1u << 0;

// Common control operations.
enum : uint32_t {
  NBRK_DEV_CTRL_INIT = 1,
  NBRK_DEV_CTRL_NOTHING = 2,
  NBRK_DEV_CTRL_CLASS = 3,
  NBRK_DEV_CTRL_POWER_DOWN = 4,  // argument: the target power state
  NBRK_DEV_CTRL_POWER_UP = 5,    // argument: the state left
  NBRK_DEV_CTRL_READ_METHOD = 8,
  NBRK_DEV_CTRL_SET_FREQUENCY = 61,
  NBRK_DEV_CTRL_TIMER_INTERRUPT = 62,
};

using nbrk_dev_control_fn = nbrk_status_t (*)(nbrk_device* device, uint32_t operation, uint64_t argument,
                                              uint64_t* out);

void _nbrk_dev_bad_method();
nbrk_dev_method _nbrk_dev_method_checked(const nbrk_device* device, unsigned slot, const char* file, int line);

// Calls slot `slot` of the device's table as a function of type Fn.
template <typename Fn, typename... Args>
auto NBRK_dev_call(const char* file, int line, nbrk_device* device, unsigned slot, Args... args) {
  const auto fn = reinterpret_cast<Fn>(_nbrk_dev_method_checked(device, slot, file, line));
  return fn(device, args...);
}

nbrk_status_t NBRK_dev_control(nbrk_device* device, uint32_t operation, uint64_t argument, uint64_t* out);
nbrk_status_t NBRK_dev_map_registers(nbrk_device* device);
bool NBRK_dev_is_mapped(const nbrk_device* device);
void NBRK_dev_configure_mmio(nbrk_device* device, uint64_t base, uint64_t size);

// Slot 8 of control: the method in slot n, for configuration lookups.
nbrk_status_t _nbrk_dev_read_method(const nbrk_device* device, uint64_t slot, uint64_t* out);

// Device mappings go through the VM once it exists; until then device
// windows are used at their physical addresses.
nbrk_status_t NBRK_vm_map_device(uint64_t physical, uint64_t size, uint64_t* virtual_address);

// Register access to a device whose window is not mapped stops the image.
#define NBRK_DEV_ASSERT_MAPPED(handle)                                 \
  (((handle)->flags & NBRK_DEV_RDI_MAPPED) != 0                        \
       ? (void)0                                                       \
       : _nbrk_assert_failed(NBRK_ASSERT_FILE, __LINE__, "(handle)->rdi_mapped"))
