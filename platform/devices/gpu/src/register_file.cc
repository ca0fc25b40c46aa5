#include "gpu/register_file.h"

#include <mutex>

namespace gpu {

namespace {
constexpr uint64_t kEventStatus = 0x10a08, kEventAck = 0x10a10, kInvalidate = 0x17020;
constexpr uint64_t kFlush = 0x18030, kFlushStatus = 0x18038;
}  // namespace

RegisterFile::RegisterFile() : soc::Device("gpu", kRegisterSize) {
  OnWrite(kInvalidate, [this](soc::Access&) {
    ++invalidates_;
    SetReg<uint32_t>(kInvalidate, 0);
  });
  OnWrite(kFlush, [this](soc::Access& a) {
    ++flushes_;
    Store(a);
    SetReg<uint32_t>(kFlushStatus, 1);
  });
  OnWrite(kEventAck, [this](soc::Access& a) {
    SetReg<uint32_t>(kEventStatus, Reg<uint32_t>(kEventStatus) & ~static_cast<uint32_t>(a.Value()));
  });
}

void RegisterFile::RaiseEvents(uint32_t bits) {
  std::lock_guard lock(mutex());
  SetReg<uint32_t>(kEventStatus, Reg<uint32_t>(kEventStatus) | bits);
}

uint32_t RegisterFile::invalidates() const {
  std::lock_guard lock(mutex());
  return invalidates_;
}

uint32_t RegisterFile::flushes() const {
  std::lock_guard lock(mutex());
  return flushes_;
}

}  // namespace gpu
