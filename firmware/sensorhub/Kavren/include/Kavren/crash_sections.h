// The hub's own crash-log sections ("Cstr", version 257): one GPIO pin's
// configuration, and the power states of a list of power domains. Each
// writes u32 1 and a terminated text (cut to the buffer); its size is the
// text length + 5, and a buffer of fewer than 5 bytes gets nothing.
#pragma once

#include <cstdint>

class HubGpioController;
class KavrenPowerManager;

// "GPIO%d [" "CONFIG:%x GRP:%x" [" GPIO_INT_GRP_REG:%x"] "]\n".
uint64_t KAVREN_crash_gpio_section(const HubGpioController* gpio, uint32_t pin, void* buffer, uint64_t space);
// "PMGR " then "dev%d PS:%x " per domain of the zero-terminated list, "\n".
uint64_t KAVREN_crash_power_section(const KavrenPowerManager* pmgr, const uint32_t* domains, void* buffer,
                                    uint64_t space);

// The section handlers the image registers (argument: what they dump).
struct KavrenGpioCrashArgument {
  const HubGpioController* gpio;
  uint32_t pin;
};
struct KavrenPowerCrashArgument {
  const KavrenPowerManager* pmgr;
  const uint32_t* domains;
};
uint64_t KAVREN_crash_gpio_handler(void* argument, void* buffer, uint64_t space);
uint64_t KAVREN_crash_power_handler(void* argument, void* buffer, uint64_t space);
