/*
 * Gives drivers 32-bit register access relative to a base address, plus loading of register
 * settings.
 */
#include "durlo/device_drv.h"

#include "soc/access.h"
#include "yomble/logger.h"

CDeviceDriver::CDeviceDriver(char const* name, CObject* parent, uint64_t base) : CObject(name, parent), baseAddr(base) {}

uint32_t CDeviceDriver::Read(uint64_t offset) const { return soc::Read32(baseAddr + offset); }
void CDeviceDriver::Write(uint64_t offset, uint32_t value) { soc::Write32(baseAddr + offset, value); }

void CDeviceDriver::RegisterSettingsLoad(void const* settings, size_t size) {
  if (settings == nullptr || baseAddr == 0) return;
  auto const* words = static_cast<uint32_t const*>(settings);
  // Offset and value alternate, and size is in bytes: 20 bytes make five words, so two pairs are
  // written and the fifth word is ignored.
  for (size_t i = 0; i + 1 < size / 4; i += 2) Write(words[i], words[i + 1]);
}

int CDeviceDriver::Info() const {
  int n = CObject::Info();
  if (id != 0xFFFFFFFF) n += Outputter()("  ID: %#08x\n", static_cast<unsigned>(id));
  return n;
}
