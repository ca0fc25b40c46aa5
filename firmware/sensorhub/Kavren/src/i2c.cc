// The I2C bus driver, its handles and the power-time tracker.
#include "Kavren/i2c.h"

#include <cstring>

#include "Kavren/hubutil.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/abort.h"
#include "nimbra/interrupt.h"
#include "Kavren/reports.h"
#include "nimbra/mgmt.h"
#include "nimbra/thread.h"
#include "soc/access.h"

namespace {

// Registers of an I2C block.
constexpr uint32_t kCommandFifo = 0x00, kReceiveFifo = 0x04, kFifoCount = 0x08, kStatus = 0x14, kEnable = 0x18,
                   kDivider = 0x1C, kTiming = 0x2C;
// Contains the no-acknowledge bit, the jammed bits and two more (0x800000 and 0x40), which
// completeAction reports as a general bus error.
constexpr uint32_t kErrorBits = 0x7A00040;
constexpr uint32_t kNoAck = 1u << 21;
constexpr uint32_t kJammedBits = 0x7000000;
constexpr uint32_t kDone = 0x8000000;
// While this is set, the interrupt handler holds back completion even though the FIFO counts
// already match.
constexpr uint32_t kNotDone = 1u << 28;
// The error bits without the jammed ones; startHardware enables these for lists of several
// messages.
constexpr uint32_t kBaseMask = 0xA00040;
constexpr uint32_t kFifoReset = 0x600;

// Filled by init and searched by find, which is how a handle gets from a bus description to its
// controller.
I2CController* g_controllers[KAVREN_I2C_MAX_CONTROLLERS];
// One run loop serves all controllers; the first init creates it.
RunLoop* g_worker;

// The count register holds commands in its low byte and received bytes in the next: 0x0302 means 2
// commands left and 3 bytes received.
uint32_t CommandsLeft(uint32_t fifo) { return fifo & 0xFF; }
uint32_t Received(uint32_t fifo) { return (fifo >> 8) & 0xFF; }

}  // namespace

// ---- Power-time tracker -----------------------------------------------------

void powerlog_init(powerlog* log, uint32_t states) {
  // Leaves the time of the last change at 0; powerlog_reset must follow, or the first interval is
  // counted from time zero.
  std::memset(log, 0, sizeof *log);
  log->count = states > powerlog::kMaxStates ? powerlog::kMaxStates : states;
}

bool powerlog_init_levels(powerlog* log, const uint32_t* thresholds, uint32_t count) {
  // Starting with no states means that a log refused below ignores later state changes.
  powerlog_init(log, 0);
  if (thresholds == nullptr || count == 0 || count + 1 > powerlog::kMaxStates) return false;
  std::memcpy(log->thresholds, thresholds, count * sizeof *thresholds);
  log->threshold_count = count;
  // The idle state comes after the threshold states, so n thresholds need n + 1 states.
  log->idle = count;
  log->count = count + 1;
  log->state = log->idle;
  return true;
}

void powerlog_set_level(powerlog* log, uint32_t value) {
  if (log->threshold_count == 0) return;
  uint32_t state = log->idle;
  if (value != 0) {
    // Thresholds are expected in descending order, as the first one not above the value wins. With
    // 400, 200, 100 a value of 250 gives state 1, 50 falls to the last one, state 2, and 0 is
    // idle, state 3.
    state = log->threshold_count - 1;
    for (uint32_t i = 0; i < log->threshold_count; ++i) {
      if (log->thresholds[i] <= value) {
        state = i;
        break;
      }
    }
  }
  powerlog_set_state(log, state);
}

void powerlog_reset(powerlog* log) {
  for (uint32_t i = 0; i < powerlog::kMaxStates; ++i) log->records[i] = {0, 0};
  log->last_change = KAVREN_get_current_timestamp();
  // The log is already in this state, so it counts as entered once.
  if (log->state < log->count) log->records[log->state].entries = 1;
}

// The clock is read only for a log that keeps the state (a log of no
// states is left alone, and reads no time).
void powerlog_set_state(powerlog* log, uint32_t state) {
  if (log->count == 0 || state >= log->count) return;
  powerlog_set_state_at(log, state, KAVREN_get_current_timestamp());
}

void powerlog_set_state_at(powerlog* log, uint32_t state, uint64_t now) {
  if (log->count == 0 || state >= log->count) return;
  // The elapsed time belongs to the state being left. Going from state 0 to 1 at 1500 after a
  // change at 1000 adds 500 to state 0 and one entry to state 1; setting the same state again adds
  // time but no entry.
  log->records[log->state].time += uint32_t(now - log->last_change);
  log->last_change = now;
  if (state != log->state) {
    log->state = state;
    ++log->records[state].entries;
  }
}

uint32_t powerlog_report(powerlog* log, uint32_t index, uint32_t* count) {
  if (log->count == 0) KAVREN_assert_fail("powerlog", 1, index);
  // Setting the current state again brings its running time into the record before it is read.
  powerlog_set_state(log, log->state);
  if (index >= log->count) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  if (count != nullptr) *count = log->records[index].entries;
  return log->records[index].time;
}

// ---- Command lists ----------------------------------------------------------

bool KAVREN_i2c_list_valid(const uint32_t* list, uint32_t count, uint32_t* read_total) {
  // Summed in 64 bits so that the total cannot wrap before it is capped below.
  uint64_t reads = 0;
  bool need_start = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = list[i];
    if ((w & 0xFF000000u) != 0) return false;
    // The first word, and each word after a stop, has to open a new message.
    if (need_start && (w & KAVREN_I2C_START) == 0) return false;
    // In a read word the low byte is the number of bytes to read, not data.
    if ((w & KAVREN_I2C_READ) != 0) reads += w & 0xFF;
    need_start = (w & KAVREN_I2C_STOP) != 0;
  }
  // A list must end with a stop. An empty list passes, with a read total of 0.
  if (count != 0 && (list[count - 1] & KAVREN_I2C_STOP) == 0) return false;
  // A plain sum: a total taken modulo 256 would let 256 bytes through a
  // check meant for the caller's buffer.
  *read_total = reads > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(reads);
  return true;
}

// ---- Controller -------------------------------------------------------------

uint32_t I2CController::reg(uint32_t offset) const { return soc::Read32(bus_->base + offset); }
void I2CController::setReg(uint32_t offset, uint32_t value) const { soc::Write32(bus_->base + offset, value); }

// Puts the software side in place before the block is programmed, and enters the controller in the
// registry last. The bus description is kept by pointer and must outlive the controller.
void I2CController::init(const kavren_i2c_bus* bus, uint32_t flags) {
  if (g_worker == nullptr) {
    g_worker = RunLoop::create("i2c_worker", nullptr, 2048, 21);
    if (g_worker == nullptr) KAVREN_assert_fail("I2CController", 1, 0);
  }
  bus_ = bus;
  // One bit per slot, set while the slot is free.
  free_ = 0xFFFF;
  for (nbrk_semaphore& s : done_) NBRK_semaphore_init(&s);
  NBRK_lock_init(&lock_);
  NBRK_interrupt_attach(bus->interrupt, &I2CController::interrupt, this);
  RunLoopEventSource::init(&schedule_source_, &I2CController::scheduleAction, this);
  RunLoopEventSource::initWithCallback(&complete_source_, &I2CController::completeAction, this);
  TimerRunLoopEventSource::initTimer(&timeout_, &I2CController::timeoutAction, this);
  // One-shot: schedule starts it for each transfer, and the interrupt handler starts it again
  // while a transfer is unfinished.
  timeout_.periodic = false;
  timeout_.interval = KAVREN_I2C_TIMEOUT_US;
  RunLoop::addEventSource(g_worker, &schedule_source_.base);
  RunLoop::addEventSource(g_worker, &complete_source_.base);
  RunLoop::addEventSource(g_worker, &timeout_.source.base);
  fatal_on_timeout_ = (flags & 1) != 0;
  enable_mask_ = kBaseMask;
  for (uint32_t i = 0; i < 5; ++i) setReg(kTiming + 4 * i, bus->timing[i]);
  setReg(kDivider, bus->divider | 0x700);
  // Writes back whatever status bits are set, to start without old ones.
  setReg(kStatus, reg(kStatus));
  setReg(kEnable, kDone);
  // Read back after programming and kept as the base from which startHardware builds the word for
  // lists of several messages.
  timing0_ = reg(kTiming);
  powerlog_init(&power_, 2);
  powerlog_reset(&power_);
  uint32_t n = 0;
  for (I2CController*& c : g_controllers) {
    // A controller initialised again finds its own entry and so keeps its number and report keys.
    if (c == nullptr || c == this) {
      c = this;
      break;
    }
    ++n;
  }
  registerReports(n);
}

I2CController* I2CController::find(const kavren_i2c_bus* bus) {
  for (I2CController* c : g_controllers) {
    // Compares the address of the description, not its contents, so handles must be given the same
    // object as init was.
    if (c != nullptr && c->bus_ == bus) return c;
  }
  return nullptr;
}

// ---- Reports ----------------------------------------------------------------

namespace {

// The order must follow the fields of the statistics struct, because TrafficValue reads them by
// position; the assertion below checks only how many there are.
const char* const kCounterNames[] = {"transCnt", "success", "errorCnt", "bytesCnt", "intrCnt",
                                     "eAbort",   "eNoDev",  "eJammed",  "eTimeout", "eOther"};
static_assert(sizeof kCounterNames / sizeof kCounterNames[0] == sizeof(kavren_i2c_statistics) / 4);
const char* const kPowerNames[] = {"OFF", "ON"};

uint64_t TrafficValue(void* controller, uint32_t index) {
  kavren_i2c_statistics s = static_cast<I2CController*>(controller)->statistics();
  // Reads beyond the last counter give 0; the struct is treated as a row of 32-bit words.
  if (index >= sizeof s / 4) return 0;
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&s) + 4 * index, 4);
  return v;
}

}  // namespace

// "I2C<n>" and a four-letter kind: the keys of controller n.
void I2CController::registerReports(uint32_t n) {
  // Controller 1 gets "I2C1Trfc" and "I2C1Powr". The remainder keeps the number to one digit and
  // the key to eight characters.
  char traffic[9] = {'I', '2', 'C', char('0' + n % 10), 'T', 'r', 'f', 'c', 0};
  char power[9] = {'I', '2', 'C', char('0' + n % 10), 'P', 'o', 'w', 'r', 0};
  const char* group = bus_ != nullptr && bus_->name != nullptr ? bus_->name : "i2c";
  uint32_t st = KAVREN_report_histogram(traffic, group, "I2C traffic", &TrafficValue, this, kCounterNames,
                                        sizeof kCounterNames / sizeof kCounterNames[0]);
  if (st == KAVREN_OK) st = KAVREN_report_powerlog(power, group, "I2C Power", &power_, kPowerNames, 2);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG("I2CController", 7, st);
}

void I2CController::resetRegistry() {
  for (I2CController*& c : g_controllers) c = nullptr;
  // Only forgets the loop and the controllers; nothing is stopped or freed, and the next init
  // creates a new worker.
  g_worker = nullptr;
}

uint32_t I2CController::allocateSlot(uint32_t index, uint32_t* got) {
  KavrenLocked hold(&lock_);
  if (index == KAVREN_I2C_ANY_SLOT) {
    // Also guards the next line, since __builtin_clz is undefined for zero.
    if (free_ == 0) return KAVREN_I2C_NO_SLOT;
    // Takes the highest free slot: free_ of 0x00FF gives 31 - 24 = 7. As schedule serves the
    // lowest ready slot first, handles with a low fixed slot go ahead of these.
    index = 31 - uint32_t(__builtin_clz(free_));
  } else if (index >= KAVREN_I2C_SLOTS) {
    return KAVREN_I2C_NO_SLOT;
  } else if (slots_[index].state != 0) {
    return KAVREN_NOT_MAPPED;
  }
  free_ &= ~(1u << index);
  slots_[index] = I2CSlot{};
  // State 0 is free, 2 allocated and at rest, 5 planned and waiting, 6 on the bus. A transfer goes
  // 2, 5, 6 and back to 2.
  slots_[index].state = 2;
  *got = index;
  return KAVREN_OK;
}

void I2CController::freeSlot(uint32_t index) {
  KavrenLocked hold(&lock_);
  // A slot that is waiting or on the bus is not freed, because the scheduler still uses it.
  if (index < KAVREN_I2C_SLOTS && slots_[index].state == 2) {
    slots_[index].state = 0;
    free_ |= 1u << index;
  }
}

uint32_t I2CController::bindDevice(i2cdevice* device) {
  if (device->identity != nullptr) {
    I2CController* c = find(device->identity);
    if (c == nullptr) return KAVREN_NO_DEVICE;
    device->controller = c;
    // A handle found through its bus description takes a fresh slot for each transfer and reserves
    // none.
    device->slot = KAVREN_I2C_ANY_SLOT;
  }
  if (device->controller == nullptr) return KAVREN_NO_DEVICE;
  if (device->slot != KAVREN_I2C_ANY_SLOT) {
    uint32_t got = 0;
    // A fixed slot is reserved here and stays with the handle, so a second handle asking for it
    // fails to bind.
    if (device->controller->allocateSlot(device->slot, &got) != KAVREN_OK) return KAVREN_NO_DEVICE;
  }
  return KAVREN_OK;
}

uint32_t I2CController::readRegister(i2cdevice* device, uint32_t reg, void* buffer, uint32_t length) {
  if (length > KAVREN_I2C_MAX_BYTES) return KAVREN_BAD_ARGUMENT;
  uint8_t a[2];
  uint32_t n = 1;
  if (device->wide) {
    // Register 0x1234 goes out as 0x12, 0x34, or as 0x34, 0x12 with the low byte first.
    a[0] = uint8_t(device->low_first ? reg : reg >> 8);
    a[1] = uint8_t(device->low_first ? reg >> 8 : reg);
    n = 2;
  } else {
    a[0] = uint8_t(reg);
  }
  return writeRead(device, a, n, buffer, length);
}

uint32_t I2CController::writeRegister(i2cdevice* device, uint32_t reg, const void* data, uint32_t length) {
  if (length > KAVREN_I2C_MAX_BYTES) return KAVREN_BAD_ARGUMENT;
  uint8_t bytes[KAVREN_I2C_MAX_BYTES + 2];
  uint32_t n = 1;
  if (device->wide) {
    bytes[0] = uint8_t(device->low_first ? reg : reg >> 8);
    bytes[1] = uint8_t(device->low_first ? reg >> 8 : reg);
    n = 2;
  } else {
    bytes[0] = uint8_t(reg);
  }
  // The limit covers the register bytes as well as the data. The earlier check on length alone
  // keeps this sum from overflowing.
  if (n + length > KAVREN_I2C_MAX_BYTES) return KAVREN_BAD_ARGUMENT;
  if (length != 0) std::memcpy(bytes + n, data, length);
  return writeRead(device, bytes, n + length, nullptr, 0);
}

uint32_t I2CController::writeRead(i2cdevice* device, const uint8_t* data, uint32_t n, void* read_buffer, uint32_t r) {
  if (n > KAVREN_I2C_MAX_BYTES) return KAVREN_BAD_ARGUMENT;
  // Room for the address word, the data words and the two words of a read.
  uint32_t list[KAVREN_I2C_MAX_BYTES + 3];
  uint32_t count = 0;
  if (n > 0) {
    list[count++] = KAVREN_I2C_START | (device->address & 0xFE);
    for (uint32_t i = 0; i < n; ++i) {
      // The stop goes on the last data byte only if no read follows; otherwise the read begins
      // with a repeated start. Address 0xA0 with one byte out and two in gives start 0xA0, the
      // byte, start 0xA1, then a read of 2 with stop.
      list[count++] = data[i] | (i + 1 == n && r == 0 ? KAVREN_I2C_STOP : 0);
    }
  }
  if (r > 0) {
    list[count++] = KAVREN_I2C_START | (device->address | 1);
    list[count++] = (r & 0xFF) | KAVREN_I2C_READ | KAVREN_I2C_STOP;
  }
  if (count == 0) KAVREN_ASSERT_LOG("I2CController", 2, KAVREN_BAD_ARGUMENT);
  return runCommandList(device, list, count, read_buffer, r);
}

// Blocks until the transfer is over, so the list and the local receive buffer stay valid while the
// slot points at them. It must not be called on the worker's run loop, because completeAction runs
// there and would never get to signal the wait.
uint32_t I2CController::runCommandList(i2cdevice* device, const uint32_t* list, uint32_t count, void* read_buffer,
                                       uint32_t length) {
  if (length > KAVREN_I2C_MAX_BYTES) return KAVREN_BAD_ARGUMENT;
  uint8_t receive[KAVREN_I2C_MAX_BYTES];
  uint32_t index = device->slot;
  const bool own = index == KAVREN_I2C_ANY_SLOT;
  if (own) {
    if (allocateSlot(KAVREN_I2C_ANY_SLOT, &index) != KAVREN_OK) KAVREN_assert_fail("i2cdevice", 1, free_);
  } else if (index >= KAVREN_I2C_SLOTS) {
    KAVREN_assert_fail("i2cdevice", 2, index);
  }
  uint32_t read_total = 0;
  uint32_t result = KAVREN_OK;
  // The read total is checked against the caller's length before anything starts, so a list cannot
  // ask for more than the buffer holds.
  if ((count != 0 && list == nullptr) || !KAVREN_i2c_list_valid(list, count, &read_total) || read_total > length) {
    result = KAVREN_BAD_ARGUMENT;
  } else {
    I2CSlot* slot = &slots_[index];
    {
      KavrenLocked hold(&lock_);
      if (slot->state != 2) {
        result = KAVREN_ERROR;
      } else {
        slot->list = list;
        slot->count = count;
        // Bytes arrive in the local buffer first, so the caller's stays untouched if the transfer
        // fails.
        slot->read_buffer = receive;
        slot->read_total = read_total;
        slot->result = 0;
        planSegment(slot, 0, 0);
        // Set under the same lock as the plan, so the scheduler never sees a ready slot that is
        // half filled in.
        ready_ |= 1u << index;
        // If the bus is busy, the call to schedule below returns at once; this flag makes
        // completeAction schedule again when the running transfer ends.
        kick_pending_ = 1;
      }
    }
    if (result == KAVREN_OK) {
      schedule();
      NBRK_semaphore_wait(&done_[index]);
      result = slot->result;
      if (result == KAVREN_OK && read_buffer != nullptr && length != 0) {
        KavrenLocked hold(&lock_);
        if (slot->state == 6) {
          result = KAVREN_BUSY;
        } else if (length < slot->read_total) {
          result = KAVREN_TOO_LONG;
        } else {
          std::memcpy(read_buffer, receive, slot->read_total);
        }
      }
    }
  }
  // Reached on the error paths too, so a borrowed slot always goes back.
  if (own) freeSlot(index);
  return result;
}

// Measures what is to be sent: from the first usable word up to the last stop. A write with a
// repeated start and a read is one message, since only stops are counted.
void I2CController::planSegment(I2CSlot* slot, uint32_t first, uint32_t read_offset) {
  bool found = false;
  uint32_t bytes = 0, reads = 0;
  slot->words = 0;
  slot->messages = 0;
  slot->byte_count = 0;
  slot->read_count = 0;
  slot->first_word = first;
  for (uint32_t i = first; i < slot->count; ++i) {
    const uint32_t w = slot->list[i];
    if ((w & 0xFF000000u) != 0) continue;
    if (!found) {
      slot->first_word = i;
      found = true;
    }
    const bool is_read = (w & KAVREN_I2C_READ) != 0;
    // A read word counts for the bytes it brings in, others for one. Start 0xA0, one byte, start
    // 0xA1 and a read of 2 make 4 words, 5 bytes and 2 reads.
    bytes += is_read ? (w & 0xFF) : 1;
    if (is_read) reads += w & 0xFF;
    if ((w & KAVREN_I2C_STOP) != 0) {
      // Extents are taken over only at a stop, so words after the last stop are not sent.
      slot->words = i - slot->first_word + 1;
      slot->byte_count = bytes;
      slot->read_count = reads;
      ++slot->messages;
      slot->ends_with_read = is_read;
    }
  }
  slot->read_offset = read_offset;
  slot->state = 5;
}

uint32_t I2CController::scheduleAction(void* self) {
  static_cast<I2CController*>(self)->schedule();
  return 0;
}

void I2CController::schedule() {
  KavrenLocked hold(&lock_);
  // One transfer at a time; the completion of the running one picks up whatever is waiting.
  if (busy_ != 0) return;
  kick_pending_ = 0;
  TimerRunLoopEventSource::stop(&timeout_);
  for (;;) {
    if (ready_ == 0) {
      powerDownIfIdle();
      return;
    }
    // The lowest ready slot goes first: ready bits 0x8100 select slot 8 before slot 15.
    const uint32_t index = uint32_t(__builtin_ctz(ready_));
    ready_ &= ~(1u << index);
    I2CSlot* slot = &slots_[index];
    busy_ = 1;
    current_ = int32_t(index);
    slot->state = 6;
    // An empty list never touches the hardware; it finishes at once with success and the loop
    // looks for the next slot.
    if (slot->words == 0) {
      slot->result = KAVREN_OK;
      finishTransfer(slot, KAVREN_get_current_timestamp());
      busy_ = 0;
      current_ = -1;
      continue;
    }
    // Uses up any signal left from before, so the waiter wakes only for this transfer.
    while (NBRK_semaphore_try(&done_[index]) == NBRK_ST_OK) {
    }
    start_time_ = KAVREN_get_current_timestamp();
    if (powered_ == 0) {
      powered_ = 1;
      NBRK_power_keep_awake(true);
      powerlog_set_state(&power_, 1);
    }
    // Interrupts stay off while the FIFO is filled and the block is armed; the handler would
    // otherwise judge a half-loaded list.
    const uint32_t irq = NBRK_disable_interrupts();
    setReg(kStatus, kDone);
    for (uint32_t i = 0; i < slot->words; ++i) setReg(kCommandFifo, slot->list[slot->first_word + i]);
    slot->timed_out = 0;
    startHardware(slot->messages == 1, slot->ends_with_read != 0, slot->read_count);
    NBRK_restore_interrupts(irq);
    timeout_.interval = KAVREN_I2C_TIMEOUT_US;
    TimerRunLoopEventSource::start(&timeout_);
    // More work is waiting, so completeAction must call here again instead of powering down.
    if (ready_ != 0) kick_pending_ = 1;
    return;
  }
}

void I2CController::startHardware(bool single, bool ends_with_read, uint32_t read_count) {
  if (single) {
    // A single message needs only the done event.
    setReg(kEnable, kDone);
  } else {
    uint32_t t = timing0_ & ~0xFF00u;
    if (ends_with_read) {
      // For several messages the expected read count goes into bits 8 to 15 of the timing word,
      // and the matching event is enabled; a list ending in a write clears the low byte instead.
      t |= (read_count & 0xFF) << 8;
    } else {
      t &= ~0xFFu;
    }
    setReg(kTiming, t);
    setReg(kEnable, enable_mask_ | (ends_with_read ? 0x100000u : 0x10000u));
    // Old events of both kinds are cleared before the interrupt is enabled.
    setReg(kStatus, 0x110000);
  }
  NBRK_interrupt_enable(bus_->interrupt);
}

void I2CController::interrupt(void* self) {
  auto* c = static_cast<I2CController*>(self);
  // Nothing running: a stray edge, nothing to capture.
  if (c->current_ < 0 || c->busy_ == 0) return;
  ++c->stats_.intrCnt;
  I2CSlot* slot = &c->slots_[c->current_];
  if (slot->state != 6) KAVREN_assert_fail("I2CController", 3, slot->state);
  uint32_t status = c->reg(kStatus);
  // With an error present the status is left unacknowledged here; completeAction writes it back
  // after the reset.
  if ((status & kErrorBits) == 0) c->setReg(kStatus, status);
  const uint32_t fifo = c->reg(kFifoCount);
  // Error bits seen in the first read are kept, so an error that has vanished by the second read
  // still counts.
  status = c->reg(kStatus) | (status & kErrorBits);
  bool complete = CommandsLeft(fifo) == 0 && Received(fifo) == slot->read_count;
  if (!complete && slot->messages > 1 && CommandsLeft(fifo) == 0) {
    // Lists of several messages accept more bytes than planned at this point; completeAction still
    // demands the exact number.
    complete = slot->ends_with_read == 0 || Received(fifo) >= slot->read_count;
  }
  slot->status = status;
  slot->fifo = fifo;
  // All counts match but the block is not finished: wait for the done event alone, and the next
  // interrupt completes the transfer.
  if (complete && (status & kNotDone) != 0) {
    c->setReg(kEnable, kDone);
    NBRK_interrupt_enable(c->bus_->interrupt);
    return;
  }
  if (complete || (status & kErrorBits) != 0) {
    // The source is silenced first, and the rest, including emptying the receive FIFO, is left to
    // the worker. The signal's timestamp becomes the completion time.
    c->setReg(kEnable, 0);
    NBRK_interrupt_disable(c->bus_->interrupt);
    RunLoopEventSource::signalWithTimestamp(&c->complete_source_);
    return;
  }
  // Not finished yet, so the time limit starts anew from this interrupt.
  TimerRunLoopEventSource::start(&c->timeout_);
}

void I2CController::timeoutAction(void* self, RunLoopEventSource*) {
  auto* c = static_cast<I2CController*>(self);
  // The timer ran out with nothing on the bus; only waiting work needs a look.
  if (c->busy_ == 0) {
    c->kick_pending_ = 1;
    c->schedule();
    return;
  }
  // Switched off before the snapshot, so that the interrupt handler does not change status and
  // counts at the same time.
  NBRK_interrupt_disable(c->bus_->interrupt);
  I2CSlot* slot = &c->slots_[c->current_];
  slot->timed_out = 1;
  slot->status = c->reg(kStatus);
  c->setReg(kStatus, slot->status);
  slot->fifo = c->reg(kFifoCount);
  // Takes the same way out as a normal completion, which judges the snapshot and decides whether
  // the transfer succeeded.
  RunLoopEventSource::signalWithTimestamp(&c->complete_source_);
}

void I2CController::completeAction(void* self, RunLoopEventSource* source) {
  auto* c = static_cast<I2CController*>(self);
  bool kick = false;
  {
    KavrenLocked hold(&c->lock_);
    if (c->busy_ == 0) return;
    I2CSlot* slot = &c->slots_[c->current_];
    if (slot->state != 6) KAVREN_assert_fail("I2CController", 4, slot->state);
    TimerRunLoopEventSource::stop(&c->timeout_);
    const uint64_t now = KAVREN_get_current_timestamp();
    // After a timeout the present time is used; otherwise the moment at which the interrupt
    // handler signalled.
    const uint64_t when = slot->timed_out != 0 ? now : source->timestamp;
    c->last_completion_ = now;
    uint32_t result = KAVREN_OK;
    if ((slot->status & kErrorBits) != 0) {
      // A missing acknowledge is tested first and wins over jammed bits: status 0x1200000 has both
      // kinds and yields KAVREN_NO_DEVICE.
      if ((slot->status & kNoAck) != 0) {
        result = KAVREN_NO_DEVICE;
        ++c->stats_.eNoDev;
      } else if ((slot->status & kJammedBits) != 0) {
        result = KAVREN_I2C_JAMMED;
        ++c->stats_.eJammed;
      } else {
        result = KAVREN_I2C_BUS_ERROR;
        ++c->stats_.eOther;
      }
    } else if (CommandsLeft(slot->fifo) != 0 || Received(slot->fifo) != slot->read_count) {
      // No error bit, but commands are left or bytes are missing, as when a transfer stalls until
      // the timeout.
      result = KAVREN_NOT_MAPPED;
    }
    if (result != KAVREN_OK) {
      // Done after a failure so that leftover commands and bytes do not run into the next
      // transfer.
      c->setReg(kDivider, c->reg(kDivider) | kFifoReset);
      c->setReg(kStatus, c->reg(kStatus));
    } else if (slot->timed_out != 0) {
      // Counts only transfers whose data was complete although the timer ran out; a timeout that
      // ended in an error is counted as that error.
      ++c->stats_.eTimeout;
      if (c->fatal_on_timeout_ != 0) NBRK_abort("unexpected i2c timeout");
    }
    if (result == KAVREN_OK) {
      c->stats_.bytesCnt += slot->byte_count;
      for (uint32_t i = 0; i < slot->read_count && slot->read_offset + i < KAVREN_I2C_MAX_BYTES; ++i) {
        // Reading the register takes the next byte out of the FIFO, so each is read once and in
        // order. The loop's second condition keeps the index inside the buffer.
        slot->read_buffer[slot->read_offset + i] = uint8_t(c->reg(kReceiveFifo));
      }
    }
    // Must be stored before finishTransfer, which counts by it and wakes the waiter.
    slot->result = result;
    c->finishTransfer(slot, when);
    c->busy_ = 0;
    c->current_ = -1;
    kick = c->kick_pending_ != 0;
    if (!kick) c->powerDownIfIdle();
  }
  // Called after the block above has released the lock, because schedule takes it itself.
  if (kick) c->schedule();
}

// Called with the controller's lock held. The slot is put to rest before the signal, so a woken
// caller finds it ready to free or use again.
void I2CController::finishTransfer(I2CSlot* slot, uint64_t time) {
  slot->completion_time = time;
  slot->state = 2;
  ++stats_.transCnt;
  if (slot->result == KAVREN_OK) {
    ++stats_.success;
  } else {
    // The other error kinds are counted in completeAction; an incomplete transfer raises only the
    // overall error count.
    if (slot->result == KAVREN_ABORTED) ++stats_.eAbort;
    ++stats_.errorCnt;
  }
  // The difference gives the slot's number, so the pointer must point into slots_.
  NBRK_semaphore_signal(&done_[slot - slots_]);
}

void I2CController::powerDownIfIdle() {
  // The flag pairs each keep-awake request with one release, however often this is called.
  if (powered_ == 0) return;
  powered_ = 0;
  NBRK_power_keep_awake(false);
  powerlog_set_state(&power_, 0);
}

// ---- Handles ----------------------------------------------------------------

void i2cdevice::init(const kavren_i2c_bus* bus, uint8_t address8, uint32_t flags) {
  // Stays null until bind finds the controller; transfers before that return KAVREN_NO_DEVICE.
  controller = nullptr;
  identity = bus;
  slot = KAVREN_I2C_ANY_SLOT;
  address = address8;
  wide = (flags & KAVREN_I2C_WIDE_REGISTER) != 0;
  low_first = (flags & KAVREN_I2C_LOW_BYTE_FIRST) != 0;
  retry = (flags & KAVREN_I2C_RETRY) != 0;
  fatal = (flags & KAVREN_I2C_FATAL) != 0;
  NBRK_lock_init(&lock);
  clearStatistics();
}

void i2cdevice::initOn(I2CController* c, uint8_t address8, uint32_t flags) {
  init(nullptr, address8, flags);
  // Assigned after init, which clears it. With no identity, bind uses this controller as given.
  controller = c;
}

uint32_t i2cdevice::bind() {
  if (controller == nullptr && identity == nullptr) return KAVREN_NO_DEVICE;
  // The identity takes precedence, so the controller for that bus must have been initialised
  // before the handle is bound.
  I2CController* c = identity != nullptr ? I2CController::find(identity) : controller;
  if (c == nullptr) return KAVREN_NO_DEVICE;
  return c->bindDevice(this);
}

uint32_t i2cdevice::Attempt(bool is_read, uint32_t reg, void* buffer, uint32_t length) {
  if (controller == nullptr) return KAVREN_NO_DEVICE;
  // One transfer at a time for each handle; a fixed slot can carry only one.
  KavrenLocked hold(&lock);
  uint32_t st = KAVREN_OK;
  // With retry set, a failed access is tried once more at most, whatever the error was.
  for (int attempt = 0; attempt < (retry ? 2 : 1); ++attempt) {
    st = is_read ? controller->readRegister(this, reg, buffer, length) : controller->writeRegister(this, reg, buffer, length);
    if (st == KAVREN_OK) break;
  }
  // Counted once for the call, not for each attempt; a retry that succeeds leaves no failure
  // behind. Entries 0 and 1 are reads and failed reads, 2 and 3 the same for writes.
  ++counters[is_read ? 0 : 2];
  if (st != KAVREN_OK) {
    ++counters[is_read ? 1 : 3];
    if (fatal) KAVREN_assert_fail_message("i2cdevice", 3, "I2C slave error");
  }
  return st;
}

uint32_t i2cdevice::read(uint32_t reg, void* buffer, uint32_t length) { return Attempt(true, reg, buffer, length); }

uint32_t i2cdevice::write(uint32_t reg, const void* data, uint32_t length) {
  return Attempt(false, reg, const_cast<void*>(data), length);
}

uint32_t i2cdevice::transfer(const uint8_t* data, uint32_t n, void* read_buffer, uint32_t r) {
  if (controller == nullptr) return KAVREN_NO_DEVICE;
  KavrenLocked hold(&lock);
  // Neither the retry nor the fatal setting applies here or in run; a failure is only counted and
  // returned.
  const uint32_t st = controller->writeRead(this, data, n, read_buffer, r);
  ++counters[4];
  if (st != KAVREN_OK) ++counters[5];
  return st;
}

uint32_t i2cdevice::run(const uint32_t* list, uint32_t count, void* read_buffer, uint32_t length) {
  if (controller == nullptr) return KAVREN_NO_DEVICE;
  KavrenLocked hold(&lock);
  const uint32_t st = controller->runCommandList(this, list, count, read_buffer, length);
  ++counters[4];
  if (st != KAVREN_OK) ++counters[5];
  return st;
}

void i2cdevice::getStatistics(uint32_t out[6]) {
  // Waits for a transfer in progress on this handle, so totals and failures belong together.
  KavrenLocked hold(&lock);
  std::memcpy(out, counters, sizeof counters);
}

void i2cdevice::clearStatistics() { std::memset(counters, 0, sizeof counters); }
