// The serial links' board lines (gpio_device.h).
#include "Kavren/gpio_device.h"

#include <cstring>
#include <initializer_list>

#include "Kavren/dma_shim.h"
#include "Kavren/gpio.h"
#include "Kavren/profile.h"
#include "Kavren/status.h"
#include "Kavren/power_manager.h"
#include "nimbra/abort.h"
#include "nimbra/interrupt.h"
#include "nimbra/uart.h"

namespace {
// Answers bad arguments on the line, callback and status calls; the serial data paths answer with
// the KAVREN_ statuses instead.
constexpr uint32_t kBad = 0x80000001;
// Indexed by the pull argument and ORed into the mode word; pull 0 adds no bits.
constexpr uint32_t kPulls[4] = {0, 0x200, 0x400, 0x800};
}  // namespace

// Only stores its arguments and touches no hardware. A null gpio is refused later by
// configureLine, and a null pmgr turns power into a successful no-op.
GpioDevice::GpioDevice(HubGpioController* gpio, KavrenPowerManager* pmgr, uint16_t pin0, uint16_t pin1,
                       uint32_t domain, uint32_t interrupt)
    : gpio_(gpio), pmgr_(pmgr), pins_{pin0, pin1}, domain_(domain), interrupt_(interrupt) {}

uint32_t GpioDevice::registerCallback(uint32_t channel, void (*function)(void*), void* argument) {
  if (channel >= kChannels) return kBad;
  callbacks_[channel] = Callback{function, argument};
  return 0;
}

uint32_t GpioDevice::readStatus(void* record) {
  if (record == nullptr) return kBad;
  // The caller's record must have room for 80 bytes; this version keeps no counters and reports
  // zeros.
  std::memset(record, 0, 80);
  return 0;
}

uint32_t GpioDevice::configureLine(uint32_t line, uint32_t mode, uint32_t pull) {
  if (line > 1 || mode > 5 || pull > 3 || gpio_ == nullptr) return kBad;
  const bool interrupt = mode == 2 || mode == 3;
  // LineInterrupt receives only the device pointer and masks pins_[0], so it could not tell a
  // second line's edge from the first's.
  if (interrupt && line != 0) NBRK_abort("unsupported");
  // An earlier interrupt registration is masked before the pin changes mode, so that no edge
  // reaches the handler during or after the switch to a plain mode.
  if (registered_[line] != 0) {
    gpio_->mask(pins_[line], 1);
    registered_[line] = 0;
  }
  // Entry 1 is never read, because mode 1 takes configured_mode_ instead.
  static const uint32_t kModes[6] = {0x00A, 0, 0x004, 0x005, 0x001, 0x101};
  // Mode 4 with pull 2, for example, gives 0x001 | 0x400 = 0x401.
  const uint32_t word = (mode == 1 ? configured_mode_ : kModes[mode]) | kPulls[pull];
  if (!interrupt) return gpio_->configure(pins_[line], word, nullptr);
  // Modes 2 and 3 differ in the mode word and in this first field, 1 for mode 2 and 0 for mode 3.
  // The handler gets this object as its argument, so the object must outlive the registration.
  const kavren_gpio_registration_request request{uint8_t(mode == 2 ? 1 : 0), nullptr, &GpioDevice::LineInterrupt,
                                                 this, 0};
  const uint32_t st = gpio_->configure(pins_[line], word, &request);
  // Set only on success, so that after a failed configure the next call has nothing to mask.
  if (st == 0) registered_[line] = 1;
  return st;
}

// Works as a one-shot: the line is masked before anything else, and nothing here unmasks it, so
// the owner has to arm it again to see another edge.
void GpioDevice::LineInterrupt(void* device) {
  auto* d = static_cast<GpioDevice*>(device);
  d->gpio_->mask(d->pins_[0], 1);
  d->countEdge();
  const Callback& c = d->callbacks_[4];
  if (c.function != nullptr) c.function(c.argument);
}

uint32_t GpioDevice::power(bool on) {
  // Without a manager or a domain there is nothing to switch, and the interrupt is left as it was.
  if (pmgr_ == nullptr || domain_ == 0) return 0;
  if (on) {
    const uint32_t st = pmgr_->setState(domain_, 2);
    if (interrupt_ != 0) NBRK_interrupt_enable(interrupt_);
    return st;
  }
  // The reverse of switching on: the interrupt goes off before the domain drops to state 0, so its
  // handler cannot run against an unpowered block.
  if (interrupt_ != 0) NBRK_interrupt_disable(interrupt_);
  return pmgr_->setState(domain_, 0);
}

// ---- The serial port's data path ----------------------------------------

uint32_t NimbraSerialPort::control(uint32_t operation, uint64_t a, uint64_t b) {
  return NBRK_uart_control(port_, operation, a, b);
}

// The count goes in as the bytes wanted and comes back as the bytes moved; the callers here rely
// on both. Mode 1 fills the buffer, modes 2 and 4 send from it.
uint32_t NimbraSerialPort::transfer(uint32_t mode, void* buffer, uint64_t* count) {
  return NBRK_uart_transfer(port_, mode, buffer, count);
}

uint32_t GpioDevice::configure(uint64_t a, uint64_t b) {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  const uint32_t st = serial_->control(20, a, 0);
  // The second setting is tried only if the first was accepted; the first stays applied when the
  // second fails.
  return st != 0 ? st : serial_->control(25, b, 0);
}

// Must succeed before the enable and transfer calls, which use both channels without checking
// them.
uint32_t BasebandGpioDevice::initialise() {
  if (tx_ == nullptr || rx_ == nullptr) return KAVREN_BAD_ARGUMENT;
  const uint32_t st = tx_->init(shim_.controller, true, shim_.tx_bank, shim_.fifo_bytes, shim_.tx_watermark);
  return st != 0 ? st : rx_->init(shim_.controller, false, shim_.rx_bank, shim_.fifo_bytes, shim_.rx_watermark);
}

uint32_t BasebandGpioDevice::transmitEnable() {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  // The callback goes in before the port is switched on, so that the first event already finds it.
  // The first failing step ends the sequence and its status is returned.
  uint32_t st = tx_->setDataCallback(callbacks_[3].function, callbacks_[3].argument);
  if (st == 0) st = serial_->control(24, 1, 0);
  if (st == 0) st = serial_->control(28, 1, 0);
  return st;
}

uint32_t BasebandGpioDevice::transmitDisable() {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  KAVREN_profile_event6(KAVREN_profiler_for_index(0), 3, 63, transport_id_, 0, 0, 0, 0);
  uint32_t wait = 100;
  // Passed by address and before the switch-off; the variable lives only until this method
  // returns.
  serial_->control(36, uintptr_t(&wait), 0);
  serial_->control(28, 0, 0);
  serial_->control(24, 0, 0);
  // Only the status of removing the callback is reported; the results of the control calls above
  // are dropped.
  return tx_->setDataCallback(nullptr, nullptr);
}

uint32_t BasebandGpioDevice::transmit(const void* buffer, uint64_t* count, bool repeat) {
  if (buffer == nullptr || count == nullptr) return KAVREN_BAD_ARGUMENT;
  // The cast is needed because one transfer signature serves both directions; the sending modes
  // take the data from the buffer.
  return tx_->transfer(repeat ? 4 : 2, const_cast<void*>(buffer), count);
}

uint32_t BasebandGpioDevice::receiveEnable() {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  uint32_t st = 0;
  // Slot 1 is optional and skipped when empty, whereas slot 2 is handed to the channel even when
  // null.
  if (callbacks_[1].function != nullptr)
    st = serial_->control(31, uintptr_t(callbacks_[1].function), uintptr_t(callbacks_[1].argument));
  if (st == 0) st = rx_->setDataCallback(callbacks_[2].function, callbacks_[2].argument);
  if (st == 0) st = serial_->control(23, 1, 0);
  if (st == 0) st = serial_->control(27, 1, 0);
  return st;
}

uint32_t BasebandGpioDevice::receiveDisable() {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  // The handlers (31, 21, 34) are cleared before reception itself is switched off, so none is
  // called for a port that is going down.
  for (uint32_t op : {31u, 21u, 34u, 27u, 23u}) serial_->control(op, 0, 0);
  return rx_->setDataCallback(nullptr, nullptr);
}

uint32_t BasebandGpioDevice::receive(void* buffer, uint64_t* count) {
  if (buffer == nullptr || count == nullptr) return KAVREN_BAD_ARGUMENT;
  // Kept because the channel's transfer overwrites the count, and the second try must ask for the
  // full amount again.
  const uint64_t wanted = *count;
  const uint32_t st = rx_->transfer(1, buffer, count);
  // A short read counts as success: asked for 64 with 10 waiting, the call returns 10 and leaves
  // the port alone. An error or an empty channel falls through to the port.
  if (st == 0 && *count != 0) return 0;
  // Nothing from the channel: the port's own.
  *count = wanted;
  // With no port to fall back on, the channel's own status is returned, which is 0 if it was
  // merely empty.
  if (serial_ == nullptr) {
    *count = 0;
    return st;
  }
  return serial_->transfer(1, buffer, count);
}

// ---- The touch-wake variant ----------------------------------------------

uint32_t TouchWakeGpioDevice::initialise() {
  // One byte of the ring always stays unused, so a ring of one byte could never hold anything.
  if (ring_ == nullptr || size_ < 2) return kBad;
  read_ = write_ = 0;
  std::memset(stats_, 0, sizeof stats_);
  return 0;
}

uint32_t TouchWakeGpioDevice::readStatus(void* record) {
  if (record == nullptr) return kBad;
  std::memcpy(record, stats_, sizeof stats_);
  return 0;
}

void TouchWakeGpioDevice::open() {
  // The counters lie in pairs: the odd word of each is cleared here and the even word is kept.
  // Both enable calls come through here, so enabling one direction clears the odd words of the
  // other as well.
  for (uint32_t c = 0; c < kCounters; ++c) stats_[2 * c + 1] = 0;
  // Counted after the loop, or the clearing would wipe this opening too.
  count(kOpens, 1);
}

void TouchWakeGpioDevice::ByteHandler(uint32_t event, void* device) {
  auto* d = static_cast<TouchWakeGpioDevice*>(device);
  d->count(kByteHandlerCalls, 1);
  uint8_t byte = 0;
  uint64_t n = 1;
  // Takes one byte off the port and drops it; it reaches neither the ring nor the callback.
  d->serial_->transfer(1, &byte, &n);
  // Stored before the callback runs, so that the callback can look at it.
  d->state_ = uint8_t(event);
  const Callback& c = d->callbacks_[0];
  if (c.function != nullptr) c.function(c.argument);
}

uint32_t TouchWakeGpioDevice::byteHandler(bool enable) {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  return enable ? serial_->control(35, uintptr_t(&ByteHandler), uintptr_t(this)) : serial_->control(35, 0, 0);
}

uint32_t TouchWakeGpioDevice::transmitEnable() {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  KAVREN_profile_event6(KAVREN_profiler_for_index(0), 8, 61, transport_id_, 1, 0, 0, 0);
  open();
  const Callback& ready = callbacks_[3];
  uint32_t st = 0;
  if (ready.function != nullptr) st = serial_->control(22, uintptr_t(ready.function), uintptr_t(ready.argument));
  if (st == 0) st = serial_->control(24, 1, 0);
  // The first call is made from here, in the caller's context, so a sender can start writing
  // without waiting for an event from the port.
  if (st == 0 && ready.function != nullptr) ready.function(ready.argument);
  return st;
}

uint32_t TouchWakeGpioDevice::transmitDisable() {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  uint32_t wait = 1000;
  serial_->control(36, uintptr_t(&wait), 0);
  KAVREN_profile_event6(KAVREN_profiler_for_index(0), 8, 61, transport_id_, 0, 0, 0, 0);
  serial_->control(24, 0, 0);
  // Removed last, once transmission is off; its status is the one returned.
  return serial_->control(22, 0, 0);
}

uint32_t TouchWakeGpioDevice::transmit(const void* buffer, uint64_t* count, bool repeat) {
  if (buffer == nullptr || count == nullptr) return KAVREN_BAD_ARGUMENT;
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  if (!repeat) {
    const uint32_t st = serial_->transfer(2, const_cast<void*>(buffer), count);
    // The parameter hides the member function of the same name, hence the explicit this.
    this->count(kBytesWritten, uint32_t(*count));
    return st;
  }
  // The first byte once a call; a port that takes nothing ends it.
  const uint64_t wanted = *count;
  uint64_t written = 0;
  uint32_t st = 0;
  while (written < wanted) {
    uint64_t one = 1;
    st = serial_->transfer(2, const_cast<void*>(buffer), &one);
    // With 5 wanted and a port that takes 3, the fourth try moves nothing, the count becomes 3 and
    // the result is KAVREN_BUSY. A real error takes precedence over that, but the count still
    // tells how many bytes went out.
    if (st != 0 || one == 0) break;
    ++written;
  }
  *count = written;
  this->count(kBytesWritten, uint32_t(written));
  if (st != 0) return st;
  return written == wanted ? 0 : KAVREN_BUSY;
}

void TouchWakeGpioDevice::ReceiveStart(void* device) {
  auto* d = static_cast<TouchWakeGpioDevice*>(device);
  d->count(kReceiveStarts, 1);
  uint8_t byte = 0;
  uint64_t n = 1;
  // The byte read here is dropped and does not enter the ring.
  d->serial_->transfer(1, &byte, &n);
  const Callback& c = d->callbacks_[1];
  if (c.function != nullptr) c.function(c.argument);
}

uint32_t TouchWakeGpioDevice::receiveEnable() {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  KAVREN_profile_event6(KAVREN_profiler_for_index(0), 8, 60, transport_id_, 1, 0, 0, 0);
  open();
  uint32_t st = 0;
  if (callbacks_[1].function != nullptr) st = serial_->control(31, uintptr_t(&ReceiveStart), uintptr_t(this));
  // Drain is installed only when slot 2 has a callback; without it nothing fills the ring and
  // receive finds it empty.
  if (st == 0 && callbacks_[2].function != nullptr) {
    st = serial_->control(21, uintptr_t(&Drain), uintptr_t(this));
    if (st == 0) st = serial_->control(34, uintptr_t(&Drain), uintptr_t(this));
  }
  // Comes last, so that reception starts with its handlers in place.
  if (st == 0) st = serial_->control(23, 1, 0);
  return st;
}

// Leaves the ring indexes alone, so bytes already collected can still be fetched with receive.
uint32_t TouchWakeGpioDevice::receiveDisable() {
  if (serial_ == nullptr) return KAVREN_NO_DEVICE;
  KAVREN_profile_event6(KAVREN_profiler_for_index(0), 8, 60, transport_id_, 0, 0, 0, 0);
  for (uint32_t op : {31u, 21u, 34u}) serial_->control(op, 0, 0);
  return serial_->control(23, 0, 0);
}

// Interrupt context: at most three rounds into the ring's free run. With
// the read index at 0 the run stops one short of the end, so that a full
// ring never looks empty (the write index wrapping onto the read index).
void TouchWakeGpioDevice::Drain(void* device) {
  auto* d = static_cast<TouchWakeGpioDevice*>(device);
  for (int round = 0; round < 3; ++round) {
    d->count(kDrainRounds, 1);
    // Drain moves only the write index and receive only the read index; equal indexes mean an
    // empty ring.
    const uint32_t read = __atomic_load_n(&d->read_, __ATOMIC_ACQUIRE), write = d->write_;
    // In a ring of 16 with read 5 and write 9 the room is 7, up to the end; with read 0 it is 6;
    // with read 5 and write 2 it is 2.
    const uint32_t room = read > write ? read - write - 1 : d->size_ - write - (read == 0 ? 1 : 0);
    if (room == 0) {
      // Full: the waiting bytes are dropped, eight at a time.
      uint8_t scratch[8];
      uint64_t n = sizeof scratch;
      d->serial_->transfer(1, scratch, &n);
      d->count(kOverflowReads, 1);
      d->count(kOverflowBytes, uint32_t(n));
      // Between 1 and 7 bytes uses up a round and looks again, in case the reader has made room.
      if (n == 0 || n == sizeof scratch) return;
      continue;
    }
    uint64_t n = room;
    d->serial_->transfer(1, d->ring_ + write, &n);
    KAVREN_profile_event6(KAVREN_profiler_for_index(0), 8, 51, d->transport_id_, read, write, uint32_t(n), 0);
    d->count(kBytesRead, uint32_t(n));
    if (n != 0) {
      // The run never passes the end of the storage, so testing for equality is enough to wrap:
      // write 9 plus 7 in a ring of 16 becomes 0.
      const uint32_t next = write + uint32_t(n) == d->size_ ? 0 : write + uint32_t(n);
      // Published only after the bytes are in place, so a reader that sees the new index also sees
      // the data.
      __atomic_store_n(&d->write_, next, __ATOMIC_RELEASE);
      const Callback& c = d->callbacks_[2];
      if (c.function != nullptr) c.function(c.argument);
    }
    // Nothing, or all it asked for (the rest, if any, calls again).
    if (n == 0 || n == room) return;
  }
}

// Copies one contiguous run at most, so wrapped data takes two calls: in a ring of 16 with read 12
// and write 3, the first call gives 4 bytes and the second 3. An empty ring gives success with a
// count of 0.
uint32_t TouchWakeGpioDevice::receive(void* buffer, uint64_t* count) {
  if (buffer == nullptr || count == nullptr) return KAVREN_BAD_ARGUMENT;
  // Keeps Drain out while the indexes are read, the bytes copied and the read index moved.
  const uint32_t mask = NBRK_disable_interrupts();
  const uint32_t read = read_, write = write_;
  const uint32_t run = write >= read ? write - read : size_ - read;
  const uint64_t n = *count < run ? *count : run;
  std::memcpy(buffer, ring_ + read, n);
  read_ = read + uint32_t(n) == size_ ? 0 : read + uint32_t(n);
  NBRK_restore_interrupts(mask);
  *count = n;
  this->count(kBytesCopied, uint32_t(n));
  return 0;
}
