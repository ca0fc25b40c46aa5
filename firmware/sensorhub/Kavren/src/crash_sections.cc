// The hub's crash-log sections (crash_sections.h).
#include "Kavren/crash_sections.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Kavren/gpio.h"
#include "Kavren/power_manager.h"

namespace {
// Appends at the text's end, never past the buffer.
struct Text {
  char* text;
  uint64_t room;  // bytes for the text, its NUL included
  uint64_t length;
  // vsnprintf returns the length the whole text would have had, so the sum is capped at room - 1,
  // the place of the NUL. With room 10 and length 4, a 9-character piece gives 9, not 13, and
  // later calls add nothing.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (length + 1 >= room) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text + length, room - length, format, args);
    va_end(args);
    if (n > 0) length = length + uint64_t(n) < room - 1 ? length + uint64_t(n) : room - 1;
  }
};

// The record's header; false when the buffer cannot hold one.
bool Begin(void* buffer, uint64_t space, Text* t) {
  // Four bytes of header and one for the NUL are the least a record needs.
  if (buffer == nullptr || space < 5) return false;
  const uint32_t one = 1;
  std::memcpy(buffer, &one, 4);
  *t = Text{static_cast<char*>(buffer) + 4, space - 4, 0};
  t->text[0] = 0;
  return true;
}
}  // namespace

// Returns the bytes used: header, text and NUL. An unreadable pin register comes back as all ones,
// which makes the group 0x70000 and so skips the group read. Otherwise pin 40 in group 2 reads
// 0x800 + 2 * 64 + 1 * 4 = 0x884.
uint64_t KAVREN_crash_gpio_section(const HubGpioController* gpio, uint32_t pin, void* buffer, uint64_t space) {
  Text t{};
  if (gpio == nullptr || !Begin(buffer, space, &t)) return 0;
  const uint32_t config = gpio->rawRegister(uint64_t(pin) * 4), group = config & 0x70000;
  t.add("GPIO%d [", int(pin));
  t.add("CONFIG:%x GRP:%x", config, group);
  if (group != 0x70000)
    t.add(" GPIO_INT_GRP_REG:%x", gpio->rawRegister(0x800 + uint64_t(group >> 16) * 64 + uint64_t(pin / 32) * 4));
  t.add("]\n");
  return t.length + 5;
}

// The domain list ends at a zero, and a null list gives just the "PMGR " line. Without a power
// manager each state prints as ffffffff.
uint64_t KAVREN_crash_power_section(const KavrenPowerManager* pmgr, const uint32_t* domains, void* buffer,
                                    uint64_t space) {
  Text t{};
  if (!Begin(buffer, space, &t)) return 0;
  t.add("PMGR ");
  for (const uint32_t* d = domains; d != nullptr && *d != 0; ++d)
    t.add("dev%d PS:%x ", int(*d), pmgr != nullptr ? pmgr->stateRegister(*d) : 0xFFFFFFFFu);
  t.add("\n");
  return t.length + 5;
}

uint64_t KAVREN_crash_gpio_handler(void* argument, void* buffer, uint64_t space) {
  const auto* a = static_cast<const KavrenGpioCrashArgument*>(argument);
  return a == nullptr ? 0 : KAVREN_crash_gpio_section(a->gpio, a->pin, buffer, space);
}

uint64_t KAVREN_crash_power_handler(void* argument, void* buffer, uint64_t space) {
  const auto* a = static_cast<const KavrenPowerCrashArgument*>(argument);
  return a == nullptr ? 0 : KAVREN_crash_power_section(a->pmgr, a->domains, buffer, space);
}
