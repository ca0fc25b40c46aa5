// The hub's GPIO controllers (two; a 16-bit pin id names a pin: bit 15
// the second controller, bits 0-11 the pin), their interrupt registrations,
// and the run-loop event source that turns a pin's interrupt into work on
// a run loop.
//
// Configuration word (method 3): low byte the interrupt mode (1 output; 2-6
// interrupt modes; 7-9 and 11 enabled variants; 10 masked), bit 8 the output
// value, bits 9-11 pull (1-3, 4 keep), bits 12-13 drive (0 keep), bit 14 from
// bit 21 when bit 20 or 21 is set.
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"
#include "nimbra/semaphore.h"
#include "nimbra/timer.h"

inline constexpr uint32_t KAVREN_GPIO_GROUPS = 7;
inline constexpr uint64_t KAVREN_GPIO_WINDOW = 0x1000;  // the block's register window
inline constexpr uint32_t KAVREN_GPIO_REGISTRATIONS = 10;
inline constexpr uint32_t KAVREN_GPIO_PINS = 256;
inline constexpr uint32_t KAVREN_GPIO_BAD_ARGUMENT = 0x80000001;
inline constexpr uint32_t KAVREN_GPIO_FULL = 0x80000005;

struct kavren_gpio_registration_request {
  uint8_t option;
  nbrk_semaphore* semaphore;  // or null
  void (*callback)(void* argument);
  void* argument;
  uint64_t debounce_us;  // 0: none
};

class HubGpioController;

struct kavren_gpio_registration {
  uint8_t in_use;
  uint8_t level_mode;
  uint16_t pin;
  void (*callback)(void* argument);
  void* argument;
  nbrk_semaphore* semaphore;
  uint8_t mode;
  uint64_t debounce_us;
  nbrk_timer_call debounce;
  uint8_t last_level;
  uint8_t debouncing;
  HubGpioController* owner;
};

class HubGpioController {
 public:
  // base: the mapped window; interrupts: one per group; reserved: groups
  // other users keep. KAVREN_GPIO_BAD_ARGUMENT when every group is reserved.
  uint32_t init(uint64_t base, const uint32_t interrupts[KAVREN_GPIO_GROUPS], uint32_t reserved);
  uint32_t configure(uint32_t pin, uint32_t word, const kavren_gpio_registration_request* request);
  uint32_t setOutput(uint32_t pin, uint32_t value);
  uint32_t readInput(uint32_t pin, uint32_t* value);
  // Masks (mask != 0) or unmasks a registered pin's interrupt.
  uint32_t mask(uint32_t pin, uint32_t mask);

  uint32_t registrationsUsed() const;
  // A register of the block (a pin's configuration at 4 x pin, the group
  // status words from 0x800); 0xFFFFFFFF outside the window.
  uint32_t rawRegister(uint64_t offset) const;

 private:
  static void GroupInterrupt(void* group);
  static void DebounceExpired(void* registration);
  void Serve(uint32_t group);
  kavren_gpio_registration* Find(uint32_t pin);
  uint32_t reg(uint32_t pin) const;
  void setReg(uint32_t pin, uint32_t value) const;
  uint32_t level(uint32_t pin) const { return reg(pin) & 1; }

  struct Group {
    uint32_t interrupt;
    uint32_t banks;
    HubGpioController* owner;
    uint32_t index;
  };
  uint64_t base_ = 0;
  Group groups_[KAVREN_GPIO_GROUPS] = {};
  uint32_t reserved_ = 0;
  kavren_gpio_registration registrations_[KAVREN_GPIO_REGISTRATIONS] = {};
};

// The board's two controllers (set by the platform).
void KAVREN_gpio_set_controllers(HubGpioController* first, HubGpioController* second);
HubGpioController* gpio_controller_for_pin(uint16_t pin_id);
inline uint32_t gpio_pin_index(uint16_t pin_id) { return pin_id & 0xFFF; }

// A pin's interrupt as run-loop work: the edge handler records the time,
// disarms when asked, asks the edge callback (0 ends the handling) and
// otherwise signals the source, whose action runs on its run loop.
struct GpioRunLoopEventSource {
  RunLoopEventSource source;
  uint32_t debounce_us;
  uint32_t config;
  uint16_t pin;
  uint8_t option;
  uint8_t disarm_after_event;
  uint8_t armed;
  uint32_t (*edge_callback)(void* context, GpioRunLoopEventSource* source);
  void* edge_context;

  static void init(GpioRunLoopEventSource* s, uint16_t pin);
  static void configure(GpioRunLoopEventSource* s, uint8_t option);
  static void configureMode(GpioRunLoopEventSource* s, uint8_t option, uint32_t mode);
  // Enables the source and arms the pin; a refused registration stops the
  // image.
  static void enable(GpioRunLoopEventSource* s);
  static void disarm(GpioRunLoopEventSource* s);
};

// A pin pulsed for a set time (the proximity transceiver's trigger): the
// level is set with interrupts masked and the raw counter read right after
// is its time stamp; the timer's expiry sets the opposite level and signals
// the trigger's event source.
struct kavren_gpio_pulse_trigger {
  HubGpioController* controller;
  uint32_t pin;
  uint32_t pulse_us;
  uint8_t awake_held;
  uint8_t busy;
  uint8_t level;  // the level of the pulse
  uint64_t edge_ticks;
  nbrk_timer_call timer;
  RunLoopEventSource* source;  // signalled at the end of a pulse (or null)
};
inline constexpr uint32_t KAVREN_PULSE_FREQUENCY = 24002560;  // of the time stamps
void KAVREN_gpio_pulse_setup(kavren_gpio_pulse_trigger* t, HubGpioController* controller, uint32_t pin,
                             uint32_t pulse_us, RunLoopEventSource* source);
uint32_t KAVREN_gpio_pulse_frequency(const kavren_gpio_pulse_trigger* t);
// Method 1: KAVREN_BUSY while a pulse runs.
uint32_t KAVREN_gpio_pulse(kavren_gpio_pulse_trigger* t, uint32_t level);
// Method 2: sets the pin's level; the edge's raw counter in *ticks.
uint32_t KAVREN_gpio_pulse_set_level(kavren_gpio_pulse_trigger* t, uint32_t level, uint64_t* ticks);
