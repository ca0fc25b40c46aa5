// The board configuration's GPIO name space: lines resolved to their
// driver and index through the board's map, shared lines counted under a
// lock, and the drivers' reset, suspend and tear-down.
#include "camera/bus_controllers.h"
#include "camera/gpio_driver.h"
#include "camera/gpio_drivers.h"
#include "camera/power_supply.h"
#include "camera/system_configurator.h"
#include "yomble/rtxc/environment.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"

#define GPIO_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define GPIO_WRN(...) CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

CGPIODriver* CSystemConfigurator::GpioResolve(int line, unsigned long* index, eGpioUse use) {
  // GpioSet reports a line it cannot drive without the newline the other
  // operations' reports end in.
  auto const missing = [use, line] {
    if (use == eGpioUse::kSet) GPIO_ERR("gpio %d not exist!", line);
    else GPIO_ERR("gpio %d not exist!\n", line);
  };
  if (line < 0 || line >= gpio.lineCount || !gpio.map) {
    GPIO_ERR("gpio %d not exist!\n", line);
    // GpioSet and GpioRead report a line past the map a second time.
    if (use != eGpioUse::kInterrupt) missing();
    return nullptr;
  }
  sGPIOLine const& row = gpio.map[line];
  CGPIODriver* d = row.driver < sGPIOConfig::kDrivers ? gpio.driver[row.driver] : nullptr;
  if (!d) {
    missing();
    return nullptr;
  }
  if (!d->IndexValid(row.index)) {
    GPIO_ERR("%s invalid gpio index %d\n", d->Name(), static_cast<int>(row.index));
    return nullptr;
  }
  *index = row.index;
  return d;
}

bool CSystemConfigurator::GpioShared(int line) const {
  for (uint16_t k = 0; k < gpio.sharedCount; ++k)
    if (gpio.shared[k] == static_cast<uint32_t>(line)) return true;
  return false;
}

void CSystemConfigurator::GpioInfo() {
  for (int line = 0; gpio.map && line < gpio.lineCount; ++line) {
    sGPIOLine const& row = gpio.map[line];
    CGPIODriver* d = row.driver < sGPIOConfig::kDrivers ? gpio.driver[row.driver] : nullptr;
    if (!d || !d->IndexValid(row.index)) continue;
    int voltage = -1, current = -1;
    bool const adc = d->GetAdcChannel(row.index, voltage, current);
    char const* const mark = GpioShared(line) ? "shared" : "alone ";
    char const* const net = row.name ? row.name : "";
    int const value = static_cast<int>(GpioRead(line));
    if (!adc) {
      CLogger::Print("%02d: {%s.%02d %s}, %42s   %d\n", line, d->Name(), static_cast<int>(row.index), mark, net, value);
      continue;
    }
    auto const reading = [d](int channel) {
      return channel < 0 ? -1 : static_cast<int>(d->GetOutputs(static_cast<uint32_t>(channel), false));
    };
    CLogger::Print("%02d: {%s.%02d %s}, %42s   %d    <%d mV, %d uA>\n", line, d->Name(), static_cast<int>(row.index),
                   mark, net, value, reading(voltage), reading(current));
  }
}

void CSystemConfigurator::GpioSet(int line, bool on) {
  unsigned long index = 0;
  CGPIODriver* d = GpioResolve(line, &index, eGpioUse::kSet);
  if (!d) return;
  if (!GpioShared(line) || !gpio.refCount) {
    d->GpioSet(index, on);
    return;
  }
  if (gpioLock) KS_lockw(gpioLock);
  uint8_t& users = gpio.refCount[line];
  if (on) {
    if (users == 0) d->GpioSet(index, true);
    if (users == 255) GPIO_ERR("gpio %d has 255 users: one more is not counted\n", line);
    else ++users;
  } else if (users == 0) {
    GPIO_WRN("gpio %d unbalanced ON/OFF", line);
    d->GpioSet(index, false);
  } else if (--users == 0) {
    d->GpioSet(index, false);
  }
  if (gpioLock) KS_unlock(gpioLock);
}

uint32_t CSystemConfigurator::GpioRead(int line) {
  unsigned long index = 0;
  CGPIODriver* d = GpioResolve(line, &index, eGpioUse::kRead);
  if (!d) return 0;
  bool const locked = GpioShared(line) && gpioLock;
  if (locked) KS_lockw(gpioLock);
  uint32_t const value = d->GpioRead(index);
  if (locked) KS_unlock(gpioLock);
  return value;
}

int CSystemConfigurator::GpioIsrRegister(uint32_t line, long argument) {
  unsigned long index = 0;
  CGPIODriver* d = GpioResolve(static_cast<int>(line), &index, eGpioUse::kInterrupt);
  return d ? d->IsrRegister(index, argument) : 1;
}

int CSystemConfigurator::GpioIsrUnregister(uint32_t line, long argument) {
  unsigned long index = 0;
  CGPIODriver* d = GpioResolve(static_cast<int>(line), &index, eGpioUse::kInterrupt);
  return d ? d->IsrUnregister(index, argument) : 1;
}

int CSystemConfigurator::GpioIsrClear(uint32_t line) {
  unsigned long index = 0;
  CGPIODriver* d = GpioResolve(static_cast<int>(line), &index, eGpioUse::kInterrupt);
  return d ? d->IsrClear(index) : 1;
}

void CSystemConfigurator::GpioReset() {
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  if (board >= 80 && board <= 83) SpmiControllerInit();
  unsigned long next = 0;
  if (gpio.driver[0]) {
    gpio.driver[0]->Reset();
    next = 1;
  }
  Breadcrumb(0x5A060280);
  if (spmi && gpio.driver[next]) {
    gpio.driver[next]->Reset();
    Breadcrumb(0x5A060200);
    for (unsigned long bus = 4; bus < 8; ++bus)
      if (CSMBusController* b = bridged[bus - 4]) {
        b->Reset();
        b->SetSMBRegisters(0, false);
        Breadcrumb(0x5A060200 + static_cast<uint32_t>(bus));
      }
    ++next;
  }
  for (unsigned long k = next; k < sGPIOConfig::kDrivers; ++k)
    if (gpio.driver[k]) gpio.driver[k]->Reset();
}

void CSystemConfigurator::GpioSuspend() {
  for (unsigned long k = sGPIOConfig::kDrivers; k-- > 0;)
    if (gpio.driver[k] && gpio.driver[k]->Deinit() != 0)
      GPIO_ERR("%s: %s GPIO %lu deinit failed!\n", "SysConfigurator", "GpioSuspend", k);
  for (uint16_t k = 0; gpio.refCount && k < gpio.lineCount; ++k) gpio.refCount[k] = 0;
}

int CSystemConfigurator::GpioMapInitWobrey(CGPIODriver* isp, CGPIODriver* supply) {
  GeneralGpioDeinit();
  if (!gpioLock) gpioLock = YombleLockCreate();
  sGPIOMapTable const* map = GpioMapFind("Wobrey");
  CGPIODriver* const drivers[2] = {isp, supply};
  for (unsigned long k = 0; k < 2; ++k) {
    gpio.driver[k] = drivers[k];
    gpio.firstLine[k] = gpio.totalLines;
    if (!drivers[k]) continue;
    CLogger::Print("%s %d\n", drivers[k]->Name(), static_cast<int>(drivers[k]->LineCount()));
    gpio.totalLines = static_cast<uint16_t>(gpio.totalLines + drivers[k]->LineCount());
  }
  if (map) {
    gpio.map = map->lines;
    gpio.lineCount = static_cast<uint16_t>(map->lineCount);
    gpio.shared = map->shared;
    gpio.sharedCount = static_cast<uint16_t>(map->sharedCount);
    gpio.refCount = new uint8_t[gpio.lineCount]();
  }
  return 1;
}

int CSystemConfigurator::GeneralGpioInit() {
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  if (board == 194 || board == 195) {
    if (!CPowerSupply::instance || !CGPIODriverTolvar::Instance()) {
      GPIO_ERR("Missing hPowerSupplyDrv!\n");
      return 0;
    }
    GpioMapInitWobrey(new CGPIODriverISP("GPIODrvISP", nullptr), CGPIODriverTolvar::Instance());
    gpio.borrowed = 1u << 1;  // the supply's
    return 0;
  }
  GeneralGpioDeinit();
  if (!gpioLock) gpioLock = YombleLockCreate();
  if (board == 44 || board == 45 || (board >= 80 && board <= 83)) return 0;
  CGPIODriver* isp = new CGPIODriverISP("GPIODrvISP", nullptr);
  gpio.driver[0] = isp;
  gpio.firstLine[0] = 0;
  CLogger::Print("%s %d\n", isp->Name(), static_cast<int>(isp->LineCount()));
  gpio.totalLines = static_cast<uint16_t>(isp->LineCount());
  return 0;
}

void CSystemConfigurator::GeneralGpioDeinit() {
  for (unsigned long k = sGPIOConfig::kDrivers; k-- > 0;) {
    if (!gpio.driver[k]) continue;
    bool const borrowed = gpio.borrowed & (1u << k);
    // A borrowed driver (the supply chip's) only while its owner keeps it.
    if (borrowed && gpio.driver[k] != CGPIODriverTolvar::Instance()) continue;
    if (gpio.driver[k]->Deinit() != 0)
      GPIO_ERR("%s: %s GPIO %lu deinit failed!\n", "SysConfigurator", "GeneralGpioDeinit", k);
    if (!borrowed) delete gpio.driver[k];
  }
  delete[] gpio.refCount;
  gpio = sGPIOConfig{};
  if (gpioLock) {
    YombleLockDelete(gpioLock);
    gpioLock = 0;
  }
}
