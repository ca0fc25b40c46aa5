#include "camera/device_driver.h"

#include <cstring>

#include "soc/access.h"

CDeviceDriver::CDeviceDriver(char const* name, CObject* parent, void* base) : CObject(name, parent), registerBase(base) {}

CDeviceDriver::CDeviceDriver(char const* name, CObject* parent, void* bank0, void* bank1)
    : CObject(name, parent), registerBase(bank0), bank0Base(bank0), bank1Base(bank1) {
  bankInUseIsUpper = reinterpret_cast<uintptr_t>(bank1) <= reinterpret_cast<uintptr_t>(bank0) ? 1 : 0;
}

CDeviceDriver::CDeviceDriver(char const* name, CObject* parent, unsigned long deviceId)
    : CObject(name, parent), id(deviceId), isBusDevice(1) {}

int CDeviceDriver::Info() const {
  int n = CObject::Info();
  tOutputter const out = Outputter();
  if (registerBase) {
    n += out("  Base addr: %p (bank0 %p, bank1 %p)\n", registerBase, bank0Base, bank1Base);
    n += out("  Register bank in use: %d\n", static_cast<int>(bankInUse));
  }
  if (id != kNoId) n += out("  ID: %#08x\n", static_cast<unsigned>(id));
  return n;
}

void CDeviceDriver::RegisterSettingsLoad(void const* table, unsigned long sizeBytes) const {
  RegisterSettingsLoad(registerBase, table, sizeBytes);
}

void CDeviceDriver::RegisterSettingsLoad(void const* base, void const* table, unsigned long sizeBytes) {
  if (!table) return;
  auto const* bytes = static_cast<uint8_t const*>(table);
  uint64_t const at = reinterpret_cast<uintptr_t>(base);
  for (unsigned long k = 0; k + 8 <= sizeBytes; k += 8) {
    uint32_t pair[2];
    std::memcpy(pair, bytes + k, sizeof pair);
    soc::Write32(at + pair[0], pair[1]);
  }
}

void CDeviceDriver::RegisterBankSelect(eRegisterBankSelection bank) {
  if (bank != kRegisterBank0 && bank != kRegisterBank1) return;
  bankInUse = bank;
  registerBase = bank == kRegisterBank0 ? bank0Base : bank1Base;
  bool const upperAbove = reinterpret_cast<uintptr_t>(bank1Base) > reinterpret_cast<uintptr_t>(bank0Base);
  bankInUseIsUpper = ((registerBase == bank0Base) != upperAbove) ? 1 : 0;
}
