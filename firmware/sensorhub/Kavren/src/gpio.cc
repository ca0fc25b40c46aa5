// The hub's GPIO controllers and the GPIO run-loop event source.
#include "Kavren/gpio.h"

#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/interrupt.h"
#include "nimbra/mgmt.h"
#include "nimbra/timebase.h"
#include "soc/access.h"

namespace {

// Configures pins, hands their interrupts to registered clients, and builds a run-loop event
// source and a timed output pulse on top. A controller's pins share a few interrupt groups;
// configure picks a group and a registration slot, and Serve later finds the slots whose status
// bit is set. The event source arms a pin through configure and passes its edges on to the run
// loop. The pulse trigger drives a pin and lets a timer drive it back. Registers and registrations
// are also used at interrupt level, so configure, mask and setOutput change them with interrupts
// disabled.
HubGpioController* g_controllers[2];

constexpr uint32_t kEnable = 0x200;
// All three bits set is the masked state that mask writes.
constexpr uint32_t kModeMask = 0xE;
constexpr uint32_t kGroupMask = 0x70000;

// Group 2, bank 1 gives 0x800 | 0x80 | 4 = 0x884.
uint64_t StatusOffset(uint32_t group, uint32_t bank) { return 0x800 | (group << 6) | (bank << 2); }

// Modes 2 to 6 go into bits 1-3 together with kEnable: 3 becomes 0x206. Modes 7 to 10 set all
// three mode bits, the same field value as a masked pin.
uint32_t InterruptBits(uint32_t low) {
  if (low == 1) return 0x2;
  if (low >= 2 && low <= 6) return (low << 1) | kEnable;
  if (low == 7) return 0x22E;
  if (low == 8) return 0x24E;
  if (low == 9) return 0x26E;
  if (low == 10) return 0xE;
  if (low == 11) return 0x202;
  return 0;
}

}  // namespace

uint32_t HubGpioController::reg(uint32_t pin) const { return soc::Read32(base_ + pin * 4); }
void HubGpioController::setReg(uint32_t pin, uint32_t value) const { soc::Write32(base_ + pin * 4, value); }

// All ones stands for a register that cannot be read: no base yet, outside the window, or not on a
// word boundary.
uint32_t HubGpioController::rawRegister(uint64_t offset) const {
  if (base_ == 0 || offset >= KAVREN_GPIO_WINDOW || offset % 4 != 0) return 0xFFFFFFFFu;
  return soc::Read32(base_ + offset);
}

uint32_t HubGpioController::init(uint64_t base, const uint32_t interrupts[KAVREN_GPIO_GROUPS], uint32_t reserved) {
  // At least one group must stay free, as configure has to find one for an interrupt pin.
  if ((reserved & 0x7F) == 0x7F) return KAVREN_GPIO_BAD_ARGUMENT;
  base_ = base;
  reserved_ = reserved & 0x7F;
  for (uint32_t g = 0; g < KAVREN_GPIO_GROUPS; ++g) groups_[g] = {interrupts[g], 0, this, g};
  for (kavren_gpio_registration& r : registrations_) r = kavren_gpio_registration{};
  return 0;
}

kavren_gpio_registration* HubGpioController::Find(uint32_t pin) {
  for (kavren_gpio_registration& r : registrations_) {
    if (r.in_use != 0 && r.pin == pin) return &r;
  }
  return nullptr;
}

uint32_t HubGpioController::registrationsUsed() const {
  uint32_t n = 0;
  for (const kavren_gpio_registration& r : registrations_) n += r.in_use;
  return n;
}

// The low byte of word is the mode, bit 8 the output level, and the higher fields pick options,
// some of whose values keep what the pin has now. 0x804, for example, is mode 4 with bits 7-8 and
// the 0xA000 bits left as they are. Only modes 2 to 6 need a request and take a registration;
// other modes free the one the pin had.
uint32_t HubGpioController::configure(uint32_t pin, uint32_t word, const kavren_gpio_registration_request* request) {
  if (pin >= KAVREN_GPIO_PINS) return KAVREN_GPIO_BAD_ARGUMENT;
  const uint32_t low = word & 0xFF;
  const bool interrupt = low >= 2 && low <= 6;
  if (interrupt && request == nullptr) return KAVREN_GPIO_BAD_ARGUMENT;
  const uint32_t irq = NBRK_disable_interrupts();
  kavren_gpio_registration* r = nullptr;
  if (interrupt) {
    r = Find(pin);
    if (r != nullptr) {
      // The timer lives inside the registration, so it must be stopped before the slot is wiped.
      NBRK_timer_cancel(&r->debounce);
    } else {
      for (kavren_gpio_registration& f : registrations_) {
        if (f.in_use == 0) {
          r = &f;
          break;
        }
      }
      if (r == nullptr) {
        NBRK_restore_interrupts(irq);
        return KAVREN_GPIO_FULL;
      }
    }
    *r = kavren_gpio_registration{};
    r->in_use = 1;
    r->pin = uint16_t(pin);
    r->callback = request->callback;
    r->argument = request->argument;
    r->semaphore = request->semaphore;
    r->mode = uint8_t(low);
    r->level_mode = low == 6;
    r->debounce_us = request->debounce_us;
    // Neither 0 nor 1, so the first event counts as a change at any level.
    r->last_level = 2;
    r->owner = this;
    r->debounce.callback = &HubGpioController::DebounceExpired;
    r->debounce.argument = r;
  }
  const uint32_t old = reg(pin);
  uint32_t v = InterruptBits(low);
  switch ((word >> 9) & 7) {
    case 1: v |= 0x180; break;
    case 2: v |= 0x80; break;
    case 3: v |= 0x100; break;
    case 4: v |= old & 0x180; break;
    default: break;
  }
  // 0 keeps the old bits, while 3 clears both.
  switch ((word >> 12) & 3) {
    case 2: v |= 0x8000; break;
    case 1: v |= 0x2000; break;
    case 0: v |= old & 0xA000; break;
    default: break;
  }
  v |= old & 0xC00C60;  // electrical options (bits 5-6, 10-11, 22-23) kept
  // Bit 21 gives the new value if either bit is set; with both clear the old setting stays.
  if ((word & 0x300000) != 0) {
    v |= (word & 0x200000) != 0 ? 0x4000 : 0;
  } else {
    v |= old & 0x4000;
  }
  v |= (word >> 8) & 1;
  const uint32_t bank = pin / 32;
  uint32_t group = (old >> 16) & 7;
  if (interrupt) {
    // The first free group serving the bank already, else the one serving
    // the fewest banks.
    int chosen = -1;
    for (uint32_t g = 0; g < KAVREN_GPIO_GROUPS && chosen < 0; ++g) {
      if ((reserved_ & (1u << g)) == 0 && (groups_[g].banks & (1u << bank)) != 0) chosen = int(g);
    }
    if (chosen < 0) {
      // Above the largest possible count of 32, so the first group that is not reserved is taken;
      // on a tie the lower group wins.
      uint32_t fewest = 33;
      for (uint32_t g = 0; g < KAVREN_GPIO_GROUPS; ++g) {
        if ((reserved_ & (1u << g)) != 0) continue;
        const uint32_t n = uint32_t(__builtin_popcount(groups_[g].banks));
        if (n < fewest) {
          fewest = n;
          chosen = int(g);
        }
      }
    }
    group = uint32_t(chosen);
  }
  v = (v & ~kGroupMask) | (group << 16);
  // When kEnable is new, it is first written on top of the old settings, and the new mode follows
  // in a second write.
  if ((v & kEnable) != 0 && (old & kEnable) == 0) setReg(pin, old | kEnable);
  setReg(pin, v);
  if (!interrupt) {
    // Drops an event still latched for a pin that no longer interrupts.
    soc::Write32(base_ + StatusOffset(group, bank), 1u << (pin % 32));
    kavren_gpio_registration* stale = Find(pin);
    if (stale != nullptr) {
      NBRK_timer_cancel(&stale->debounce);
      stale->in_use = 0;
    }
  } else if ((groups_[group].banks & (1u << bank)) == 0) {
    // A group's interrupt is attached and enabled once, when it gets its first bank.
    const bool first = groups_[group].banks == 0;
    groups_[group].banks |= 1u << bank;
    if (first) {
      NBRK_interrupt_attach(groups_[group].interrupt, &HubGpioController::GroupInterrupt, &groups_[group]);
      NBRK_interrupt_enable(groups_[group].interrupt);
    }
  }
  NBRK_restore_interrupts(irq);
  return 0;
}

uint32_t HubGpioController::setOutput(uint32_t pin, uint32_t value) {
  if (pin >= KAVREN_GPIO_PINS) return KAVREN_GPIO_BAD_ARGUMENT;
  const uint32_t irq = NBRK_disable_interrupts();
  setReg(pin, (reg(pin) & ~1u) | (value & 1));
  NBRK_restore_interrupts(irq);
  return 0;
}

uint32_t HubGpioController::readInput(uint32_t pin, uint32_t* value) {
  if (pin >= KAVREN_GPIO_PINS || value == nullptr) return KAVREN_GPIO_BAD_ARGUMENT;
  *value = level(pin);
  return 0;
}

// Works only on a pin with a registration, because unmasking takes the mode from there: mode 3
// puts back 6.
uint32_t HubGpioController::mask(uint32_t pin, uint32_t on) {
  if (pin >= KAVREN_GPIO_PINS) return KAVREN_GPIO_BAD_ARGUMENT;
  kavren_gpio_registration* r = Find(pin);
  if (r == nullptr) return KAVREN_GPIO_BAD_ARGUMENT;
  const uint32_t irq = NBRK_disable_interrupts();
  const uint32_t v = reg(pin) & ~kModeMask;
  setReg(pin, v | (on != 0 ? kModeMask : (uint32_t(r->mode) << 1)));
  NBRK_restore_interrupts(irq);
  return 0;
}

void HubGpioController::GroupInterrupt(void* group) {
  auto* g = static_cast<Group*>(group);
  g->owner->Serve(g->index);
}

void HubGpioController::Serve(uint32_t group) {
  uint32_t status[KAVREN_GPIO_PINS / 32] = {};
  uint32_t read = 0;
  for (kavren_gpio_registration& r : registrations_) {
    // The group is read from the pin's register, which configure wrote, as the registration does
    // not store it.
    if (r.in_use == 0 || ((reg(r.pin) >> 16) & 7) != group) continue;
    const uint32_t bank = r.pin / 32;
    // Each bank's status is read once and the same value is written back at the end, so an event
    // that arrives after the read is not cleared with it.
    if ((read & (1u << bank)) == 0) {
      status[bank] = soc::Read32(base_ + StatusOffset(group, bank));
      read |= 1u << bank;
    }
    const uint32_t bit = 1u << (r.pin % 32);
    if ((status[bank] & bit) == 0) continue;
    const uint8_t now = uint8_t(level(r.pin));
    if (r.level_mode != 0 && now == r.last_level) continue;
    // Pins in modes 2 and 3 stay masked after an event until mask(pin, 0) or a new configure.
    if (r.mode == 2 || r.mode == 3) mask(r.pin, 1);
    if (r.debounce_us == 0) {
      if (r.semaphore != nullptr) NBRK_semaphore_signal(r.semaphore);
      if (r.callback != nullptr) r.callback(r.argument);
    } else if (r.debouncing == 0) {
      r.debouncing = 1;
      r.last_level = now;
      if (r.semaphore != nullptr) NBRK_semaphore_signal(r.semaphore);
      if (r.callback != nullptr) r.callback(r.argument);
      NBRK_timer_call_after(&r.debounce, r.debounce_us);
    }
    r.last_level = now;
  }
  // Every status bit of the group is cleared, the handled ones and any no
  // registration claims (those would otherwise keep the line up).
  for (uint32_t b = 0; b < KAVREN_GPIO_PINS / 32; ++b) {
    const uint32_t bits = (read & (1u << b)) != 0 ? status[b] : soc::Read32(base_ + StatusOffset(group, b));
    if (bits != 0) soc::Write32(base_ + StatusOffset(group, b), bits);
  }
}

void HubGpioController::DebounceExpired(void* registration) {
  auto* r = static_cast<kavren_gpio_registration*>(registration);
  const uint8_t now = uint8_t(r->owner->level(r->pin));
  // One more notice if the level now differs from the one at the last event Serve handled.
  if (now != r->last_level) {
    if (r->semaphore != nullptr) NBRK_semaphore_signal(r->semaphore);
    if (r->callback != nullptr) r->callback(r->argument);
    r->last_level = now;
  }
  r->debouncing = 0;
}

void KAVREN_gpio_set_controllers(HubGpioController* first, HubGpioController* second) {
  g_controllers[0] = first;
  g_controllers[1] = second;
}

// Bit 15 picks the controller: 0x8005 belongs to the second. Null until the controllers are set.
HubGpioController* gpio_controller_for_pin(uint16_t pin_id) { return g_controllers[(pin_id >> 15) & 1]; }

// ---- GPIO run-loop event source ---------------------------------------------

namespace {

void EdgeHandler(void* argument) {
  auto* s = static_cast<GpioRunLoopEventSource*>(argument);
  s->source.timestamp = KAVREN_get_current_timestamp();
  // Disarmed before the callback, so the callback may arm the source again.
  if (s->disarm_after_event != 0) GpioRunLoopEventSource::disarm(s);
  // A callback that returns 0 keeps the event from the run loop.
  if (s->edge_callback != nullptr && s->edge_callback(s->edge_context, s) == 0) return;
  RunLoopEventSource::signal(&s->source);
}

}  // namespace

// Leaves the embedded source alone; it needs its own setup.
void GpioRunLoopEventSource::init(GpioRunLoopEventSource* s, uint16_t pin) {
  s->debounce_us = 0;
  s->config = 0;
  s->option = 0;
  s->disarm_after_event = 0;
  s->armed = 0;
  s->pin = pin;
  s->edge_callback = nullptr;
  s->edge_context = nullptr;
}

// Only stored: the pin changes at the next enable that finds the source unarmed.
void GpioRunLoopEventSource::configure(GpioRunLoopEventSource* s, uint8_t option) {
  s->option = option;
  s->config = option == 0 ? 0x805 : 0x804;
}

void GpioRunLoopEventSource::configureMode(GpioRunLoopEventSource* s, uint8_t option, uint32_t mode) {
  s->option = option;
  // Bits 9-11 of the given mode are replaced by 4, which keeps the pin's present setting there:
  // 0x203 becomes 0x803.
  s->config = (mode & ~0xE00u) | (4u << 9);
}

void GpioRunLoopEventSource::enable(GpioRunLoopEventSource* s) {
  RunLoopEventSource::enable(&s->source, true);
  if (s->armed != 0) return;
  // Set before configure, since an edge may come as soon as interrupts are back on, and disarm
  // does nothing for a source that is not armed.
  s->armed = 1;
  HubGpioController* c = gpio_controller_for_pin(s->pin);
  const kavren_gpio_registration_request request{s->option, nullptr, &EdgeHandler, s, s->debounce_us};
  const uint32_t st = c != nullptr ? c->configure(gpio_pin_index(s->pin), s->config, &request) : KAVREN_GPIO_BAD_ARGUMENT;
  if (st != 0) KAVREN_assert_fail("GpioRunLoopEventSource", 1, st);
}

// Only masks the pin; the registration stays, and the next enable configures the pin afresh.
void GpioRunLoopEventSource::disarm(GpioRunLoopEventSource* s) {
  if (s->armed == 0) return;
  HubGpioController* c = gpio_controller_for_pin(s->pin);
  if (c != nullptr) c->mask(gpio_pin_index(s->pin), 1);
  s->armed = 0;
}

// ---- GPIO pulse trigger -------------------------------------------------------

namespace {

void PulseEnd(void* argument) {
  auto* t = static_cast<kavren_gpio_pulse_trigger*>(argument);
  KAVREN_gpio_pulse_set_level(t, t->level ^ 1u, nullptr);
  if (t->awake_held != 0) {
    t->awake_held = 0;
    NBRK_power_keep_awake(false);
  }
  // Cleared after the pin is back and before the signal, so the client can start its next pulse on
  // being told.
  t->busy = 0;
  if (t->source != nullptr) RunLoopEventSource::signal(t->source);
}

}  // namespace

// Wipes the whole trigger, the busy flag and timer included, so it must not be called during a
// pulse.
void KAVREN_gpio_pulse_setup(kavren_gpio_pulse_trigger* t, HubGpioController* controller, uint32_t pin,
                             uint32_t pulse_us, RunLoopEventSource* source) {
  *t = kavren_gpio_pulse_trigger{};
  t->controller = controller;
  t->pin = pin;
  t->pulse_us = pulse_us;
  t->source = source;
  t->timer.callback = &PulseEnd;
  t->timer.argument = t;
}

uint32_t KAVREN_gpio_pulse_frequency(const kavren_gpio_pulse_trigger*) { return KAVREN_PULSE_FREQUENCY; }

uint32_t KAVREN_gpio_pulse_set_level(kavren_gpio_pulse_trigger* t, uint32_t level, uint64_t* ticks) {
  if (t->controller == nullptr) return KAVREN_GPIO_BAD_ARGUMENT;
  // With interrupts off and a fence on either side, the counter is read right after the pin write,
  // so edge_ticks stays close to the edge.
  const uint32_t irq = NBRK_disable_interrupts();
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  const uint32_t st = t->controller->setOutput(t->pin, level & 1);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  t->edge_ticks = _nbrk_timebase_read_counter(&_nbrk_timebase);
  NBRK_restore_interrupts(irq);
  if (ticks != nullptr) *ticks = t->edge_ticks;
  return st;
}

uint32_t KAVREN_gpio_pulse(kavren_gpio_pulse_trigger* t, uint32_t level) {
  if (t->controller == nullptr) return KAVREN_GPIO_BAD_ARGUMENT;
  uint8_t expected = 0;
  // Only one pulse at a time: the caller that turns busy from 0 to 1 goes on, others get
  // KAVREN_BUSY.
  if (!__atomic_compare_exchange_n(&t->busy, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return KAVREN_BUSY;
  }
  NBRK_power_keep_awake(true);
  t->awake_held = 1;
  t->level = uint8_t(level & 1);
  const uint32_t st = KAVREN_gpio_pulse_set_level(t, t->level, nullptr);
  // Started even if the pin write failed, as PulseEnd is what clears busy and lets the hub sleep
  // again.
  NBRK_timer_call_after(&t->timer, t->pulse_us);
  return st;
}
