// The wrapper's configuration block: three fields, an option bit and the
// run flags that let the coprocessor's side of the wrapper start.
#include "nimbra/wrapper.h"
#include "soc/access.h"

#define NBRK_ASSERT_FILE "dev_wrapper_config_v3.c"

namespace {

constexpr uint32_t kFieldA = 0xFF00;
constexpr uint32_t kFieldB = 0x1;
constexpr uint32_t kFieldC = 0xF0000;
constexpr uint32_t kBit10 = 1u << 10;

uint32_t Read(nbrk_device* handle, uint64_t offset) {
  NBRK_DEV_ASSERT_MAPPED(handle);
  return soc::Read32(handle->base + offset);
}

void Write(nbrk_device* handle, uint64_t offset, uint32_t value) {
  NBRK_DEV_ASSERT_MAPPED(handle);
  soc::Write32(handle->base + offset, value);
}

void WriteField(nbrk_device* d, uint32_t mask, unsigned shift, uint64_t value) {
  const uint32_t old = Read(d, NBRK_WRAPPER_CONFIG_FIELDS);
  Write(d, NBRK_WRAPPER_CONFIG_FIELDS, (old & ~mask) | ((static_cast<uint32_t>(value) << shift) & mask));
}

nbrk_status_t Apply(nbrk_wrapper_config_device* w) {
  nbrk_device* d = &w->dev;
  WriteField(d, kFieldA, 8, w->field_a);
  WriteField(d, kFieldB, 0, w->field_b);
  WriteField(d, kFieldC, 16, w->field_c);
  const uint32_t options = Read(d, NBRK_WRAPPER_CONFIG_OPTIONS);
  Write(d, NBRK_WRAPPER_CONFIG_OPTIONS, w->bit10 ? (options | kBit10) : (options & ~kBit10));
  if (w->no_start) return NBRK_ST_NOT_SUPPORTED;
  Write(d, NBRK_WRAPPER_CONFIG_FLAGS, Read(d, NBRK_WRAPPER_CONFIG_FLAGS) | NBRK_WRAPPER_CONFIG_START_FLAGS);
  return NBRK_ST_OK;
}

nbrk_status_t Control(nbrk_device* d, uint32_t operation, uint64_t argument, uint64_t* out) {
  auto* w = reinterpret_cast<nbrk_wrapper_config_device*>(d);
  switch (operation) {
    case NBRK_DEV_CTRL_INIT: {
      const nbrk_status_t status = NBRK_dev_map_registers(d);
      return status != NBRK_ST_OK ? status : Apply(w);
    }
    case NBRK_DEV_CTRL_NOTHING:
    case NBRK_WRAPPER_CONFIG_NOTHING: return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_DOWN: {
      const uint32_t fields = Read(d, NBRK_WRAPPER_CONFIG_FIELDS);
      w->field_a = static_cast<uint8_t>((fields & kFieldA) >> 8);
      w->field_b = static_cast<uint8_t>(fields & kFieldB);
      w->field_c = static_cast<uint8_t>((fields & kFieldC) >> 16);
      return NBRK_ST_OK;
    }
    case NBRK_DEV_CTRL_POWER_UP: return Apply(w);
    case NBRK_DEV_CTRL_READ_METHOD: return _nbrk_dev_read_method(d, argument, out);
    case NBRK_WRAPPER_CONFIG_WRITE_B: WriteField(d, kFieldB, 0, argument); return NBRK_ST_OK;
    case NBRK_WRAPPER_CONFIG_WRITE_A: WriteField(d, kFieldA, 8, argument); return NBRK_ST_OK;
    case NBRK_WRAPPER_CONFIG_WRITE_C: WriteField(d, kFieldC, 16, argument); return NBRK_ST_OK;
    default: return NBRK_ST_UNKNOWN_OPERATION;
  }
}

}  // namespace

const nbrk_dev_method _nbrk_wrapper_config_methods[1] = {reinterpret_cast<nbrk_dev_method>(&Control)};
