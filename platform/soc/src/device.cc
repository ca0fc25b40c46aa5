#include "soc/device.h"

#include <algorithm>

namespace soc {

uint64_t Access::Value() const {
  uint64_t value = 0;
  CopyAccessBytes(&value, data, std::min<unsigned>(size, 8));
  return value;
}

void Access::SetValue(uint64_t value) { CopyAccessBytes(data, &value, std::min<unsigned>(size, 8)); }

bool Access::Covers(uint64_t register_offset, unsigned register_size) const {
  return offset <= register_offset && register_offset + register_size <= offset + size;
}

Device::Device(std::string name, uint64_t size) : name_(std::move(name)), file_(size, 0) {}

void Device::BusRead(Access& access) {
  std::lock_guard lock(mutex_);
  CopyAccessBytes(access.data, file_.data() + access.offset, access.size);
  if (auto hook = read_hooks_.find(access.offset); hook != read_hooks_.end()) hook->second(access);
}

void Device::BusWrite(const Access& access) {
  std::lock_guard lock(mutex_);
  if (auto hook = write_hooks_.find(access.offset); hook != write_hooks_.end()) {
    Access copy = access;
    hook->second(copy);
  } else {
    Store(access);
  }
  if (any_write_) {
    Access copy = access;
    any_write_(copy);
  }
}

void Device::OnRead(uint64_t offset, Hook hook) { read_hooks_[offset] = std::move(hook); }

void Device::OnWrite(uint64_t offset, Hook hook) { write_hooks_[offset] = std::move(hook); }

void Device::OnAnyWrite(Hook hook) { any_write_ = std::move(hook); }

void Device::Store(const Access& access) {
  CopyAccessBytes(file_.data() + access.offset, access.data, access.size);
}

}  // namespace soc
