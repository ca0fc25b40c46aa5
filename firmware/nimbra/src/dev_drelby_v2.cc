// The Drelby coprocessor-control device.
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/drelby.h"
#include "nimbra/interrupt.h"
#include "soc/access.h"

#define NBRK_ASSERT_FILE "dev_drelby_v2.c"

namespace {

constexpr uint32_t kPowerKeepsContext = 9;
constexpr uint64_t kSErrorBit4 = 1u << 4;
constexpr uint64_t kSErrorBit2 = 1u << 2;

nbrk_drelby_device* g_crash_device;  // the one whose status the crash log records

nbrk_drelby_device* AsDrelby(nbrk_device* d) { return reinterpret_cast<nbrk_drelby_device*>(d); }

uint64_t Read64(nbrk_device* handle, uint64_t offset) {
  NBRK_DEV_ASSERT_MAPPED(handle);
  return soc::Read64(handle->base + offset);
}

void Write64(nbrk_device* handle, uint64_t offset, uint64_t value) {
  NBRK_DEV_ASSERT_MAPPED(handle);
  soc::Write64(handle->base + offset, value);
}

uint32_t Read32(nbrk_device* handle, uint64_t offset) {
  NBRK_DEV_ASSERT_MAPPED(handle);
  return soc::Read32(handle->base + offset);
}

void Write32(nbrk_device* handle, uint64_t offset, uint32_t value) {
  NBRK_DEV_ASSERT_MAPPED(handle);
  soc::Write32(handle->base + offset, value);
}

// Changes one bit of the control register under the device's lock.
void ControlBit(nbrk_drelby_device* d, uint32_t bit, bool on) {
  const nbrk_status_t status = NBRK_lock_lock(&d->lock);
  const uint64_t value = Read64(&d->dev, NBRK_DRELBY_CONTROL);
  Write64(&d->dev, NBRK_DRELBY_CONTROL, on ? (value | (uint64_t{1} << bit)) : (value & ~(uint64_t{1} << bit)));
  if (status == NBRK_ST_OK) NBRK_lock_unlock(&d->lock);
}

// Where the core-specific bit lives: {offset, bit}, or offset 0 for none.
struct CoreBit {
  uint64_t offset;
  uint32_t bit;
};
CoreBit CoreBitOf(uint32_t core_type) {
  if (core_type == 6 || core_type == 7) return {0x51C18, 46};
  if (core_type == 2) return {0x51838, 20};
  return {0, 0};
}

uint64_t ReadWake(nbrk_device* d) { return (Read64(d, NBRK_DRELBY_CONTROL) >> NBRK_DRELBY_BIT_WAKE) & 1; }
void WriteWake(nbrk_device* d, uint64_t on) { ControlBit(AsDrelby(d), NBRK_DRELBY_BIT_WAKE, on != 0); }
uint32_t ReadA(nbrk_device* d) { return Read32(d, NBRK_DRELBY_WORD_A); }
void WriteA(nbrk_device* d, uint32_t v) { Write32(d, NBRK_DRELBY_WORD_A, v); }
uint32_t ReadB(nbrk_device* d) { return Read32(d, NBRK_DRELBY_WORD_B); }
void WriteB(nbrk_device* d, uint32_t v) { Write32(d, NBRK_DRELBY_WORD_B, v); }

uint64_t ReadCoreBit(nbrk_device* d) {
  const CoreBit where = CoreBitOf(AsDrelby(d)->core_type);
  return where.offset == 0 ? 0 : (Read64(d, where.offset) >> where.bit) & 1;
}

void WriteCoreBit(nbrk_device* d, uint64_t on) {
  const CoreBit where = CoreBitOf(AsDrelby(d)->core_type);
  if (where.offset == 0) return;
  const uint64_t value = Read64(d, where.offset);
  Write64(d, where.offset, on != 0 ? (value | (uint64_t{1} << where.bit)) : (value & ~(uint64_t{1} << where.bit)));
}

void Status(nbrk_device* d, uint64_t* out) { _nbrk_drelby_status(AsDrelby(d), out); }

uint64_t CrashSection(void* out, uint64_t size) {
  if (g_crash_device == nullptr || size < 48) return 0;
  _nbrk_drelby_status(g_crash_device, static_cast<uint64_t*>(out));
  return 48;
}

// An SError while the host has not brought the management endpoint up is
// survivable when the error-control bits say so: clear bit 2 and resume.
uint32_t SErrorHook(const nbrk_arch_exception* exception) {
  nbrk_drelby_device* d = g_crash_device;
  if (d == nullptr || exception->exception_class != NBRK_EXCEPTION_CLASS_SERROR) return NBRK_EXCEPTION_DECLINE;
  const uint64_t control = _nbrk_arch_read_s3_3_c15_c8_0();
  const bool survivable = (control & kSErrorBit4) == 0 && (control & kSErrorBit2) != 0;
  const bool management_up = d->management_up != nullptr && d->management_up();
  if (!survivable || management_up) return NBRK_EXCEPTION_DECLINE;
  _nbrk_arch_write_s3_3_c15_c8_0(control & ~kSErrorBit2);
  return NBRK_EXCEPTION_RESUME;
}

nbrk_status_t Control(nbrk_device* dev, uint32_t operation, uint64_t argument, uint64_t* out) {
  nbrk_drelby_device* d = AsDrelby(dev);
  switch (operation) {
    case NBRK_DEV_CTRL_INIT: {
      const nbrk_status_t status = NBRK_dev_map_registers(dev);
      if (status != NBRK_ST_OK) return status;
      g_crash_device = d;
      _nbrk_exception_hook_add(&SErrorHook);
      _nbrk_crashlog_register_section(NBRK_CRASHLOG_TAG_DRELBY, NBRK_CRASHLOG_DRELBY_VERSION, &CrashSection);
      d->saved_wake = ReadWake(dev);
      d->saved_a = ReadA(dev);
      d->saved_b = ReadB(dev);
      d->saved_core_bit = ReadCoreBit(dev);
      ControlBit(d, NBRK_DRELBY_BIT_WAKE, true);
      ControlBit(d, NBRK_DRELBY_BIT_POWER_DOWN, false);
      return NBRK_ST_OK;
    }
    case NBRK_DEV_CTRL_NOTHING: return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_DOWN:
      if (argument < kPowerKeepsContext) {
        ControlBit(d, NBRK_DRELBY_BIT_WAKE, false);
        ControlBit(d, NBRK_DRELBY_BIT_POWER_DOWN, true);
      }
      return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_UP:
      // The core-type settings of the boot code are re-applied here once
      // that code exists; the device's own state comes back in any case.
      ControlBit(d, NBRK_DRELBY_BIT_WAKE, d->saved_wake != 0);
      WriteA(dev, d->saved_a);
      WriteB(dev, d->saved_b);
      WriteCoreBit(dev, d->saved_core_bit);
      ControlBit(d, NBRK_DRELBY_BIT_POWER_DOWN, false);
      return NBRK_ST_OK;
    case NBRK_DEV_CTRL_READ_METHOD: return _nbrk_dev_read_method(dev, argument, out);
    default: return NBRK_ST_UNKNOWN_OPERATION;
  }
}

}  // namespace

void _nbrk_drelby_status(nbrk_drelby_device* device, uint64_t out[6]) {
  nbrk_device* d = &device->dev;
  out[0] = Read64(d, 0x140008);
  out[1] = Read64(d, 0x140010);
  out[2] = Read64(d, 0x140018);
  if (device->core_type == 2) {
    out[3] = Read64(d, 0x52038);
    out[4] = Read64(d, 0x52058);
    out[5] = Read64(d, 0x52068);
  } else if (device->core_type == 6) {
    out[3] = Read64(d, 0x52138);
    out[4] = Read64(d, 0x52158);
    out[5] = 0;
  } else {
    out[3] = out[4] = out[5] = 0;
  }
}

const nbrk_dev_method _nbrk_drelby_methods[12] = {
    reinterpret_cast<nbrk_dev_method>(&Control),     &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,                           reinterpret_cast<nbrk_dev_method>(&WriteWake),
    reinterpret_cast<nbrk_dev_method>(&ReadWake),    reinterpret_cast<nbrk_dev_method>(&WriteA),
    reinterpret_cast<nbrk_dev_method>(&ReadA),       reinterpret_cast<nbrk_dev_method>(&WriteB),
    reinterpret_cast<nbrk_dev_method>(&ReadB),       reinterpret_cast<nbrk_dev_method>(&WriteCoreBit),
    reinterpret_cast<nbrk_dev_method>(&ReadCoreBit), reinterpret_cast<nbrk_dev_method>(&Status),
};

void _nbrk_drelby_reset() { g_crash_device = nullptr; }
