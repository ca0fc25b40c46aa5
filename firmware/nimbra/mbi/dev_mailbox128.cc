// The 128-bit mailbox device (inbox and outbox).
#include <cstring>
#include <initializer_list>

#include "nimbra/arch.h"
#include "nimbra/interrupt.h"
#include "nimbra/mailbox128.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "soc/access.h"

// Drives one mailbox wrapper through two static device objects, an inbox and an outbox, that share
// a single method table. Enabling a device maps its registers, masks its interrupts and attaches
// handlers; receive interrupts are then turned on by a separate control operation. Sending writes
// one 128-bit message if there is room, or sleeps on the device's semaphore until the space
// interrupt signals it. Receiving copies messages out in batches with interrupts disabled. The
// method wrappers cast the generic device back to the mailbox type, which holds the generic part
// as its first member.
#define NBRK_ASSERT_FILE "dev_mailbox128.c"

namespace {

constexpr uint32_t kAllInterrupts = NBRK_MBOX_IRQ_INBOX_FIRST | NBRK_MBOX_IRQ_RECEIVE |
                                    NBRK_MBOX_IRQ_SEND_SPACE | NBRK_MBOX_IRQ_OUTBOX_SECOND;

uint64_t Reg(const nbrk_mailbox128_device* d, uint64_t offset) { return d->dev.base + offset; }

uint64_t ControlOffset(const nbrk_mailbox128_device* d) {
  return d->is_inbox ? NBRK_MBOX_INBOX_CONTROL : NBRK_MBOX_OUTBOX_CONTROL;
}

uint32_t Status(const nbrk_mailbox128_device* d) { return soc::Read32(Reg(d, ControlOffset(d))); }

// Setting and clearing go through separate registers, so a caller passes only the bits it wants
// changed and needs no read-modify-write.
void Mask(const nbrk_mailbox128_device* d, uint32_t bits, bool mask) {
  soc::Write32(Reg(d, mask ? NBRK_MBOX_MASK_SET : NBRK_MBOX_MASK_CLEAR), bits);
}

void ReceiveInterrupt(void* argument) {
  auto* d = static_cast<nbrk_mailbox128_device*>(argument);
  if (d->handler != nullptr) d->handler(d->handler_argument);
}

// Masks its own source before signalling, so room in the outbox raises one wakeup per request. A
// sender that finds the outbox full again unmasks it again.
void SpaceInterrupt(void* argument) {
  auto* d = static_cast<nbrk_mailbox128_device*>(argument);
  Mask(d, NBRK_MBOX_IRQ_SEND_SPACE, true);
  NBRK_semaphore_signal(&d->space);
}

// Does not return to normal operation: the status is read first so that the abort text carries it.
// Without the overflow bit the error is reported as an underflow.
void ErrorInterrupt(void* argument) {
  auto* d = static_cast<nbrk_mailbox128_device*>(argument);
  const uint64_t reg = d->is_inbox ? NBRK_MBOX_INBOX_CONTROL : NBRK_MBOX_OUTBOX_CONTROL;
  const uint32_t status = soc::Read32(Reg(d, reg));
  NBRK_abort("Mbox:%s (h=%p %x=%x)", (status & NBRK_MBOX_STATUS_OVERFLOW) != 0 ? "overflow" : "underflow",
             static_cast<void*>(d), static_cast<unsigned>(reg), status);
}

// Mapping comes first because the mask writes need the register base. Everything is masked before
// the handlers are attached.
nbrk_status_t Enable(nbrk_mailbox128_device* d) {
  nbrk_status_t status = NBRK_dev_map_registers(&d->dev);
  if (status != NBRK_ST_OK) return status;
  // Only the first enable initialises the semaphore. Disabling leaves the enabled flag set, so a
  // re-enable keeps the semaphore along with any sender waiting on it.
  if (!d->enabled) NBRK_semaphore_init(&d->space);
  d->enabled = true;
  Mask(d, kAllInterrupts, true);
  if (d->is_inbox) {
    NBRK_interrupt_attach(NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_WRAPPER, NBRK_MBOX_SOURCE_RECEIVE), &ReceiveInterrupt, d);
    NBRK_interrupt_attach(NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_WRAPPER, NBRK_MBOX_SOURCE_ERROR), &ErrorInterrupt, d);
  } else {
    NBRK_interrupt_attach(NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_WRAPPER, NBRK_MBOX_SOURCE_SEND_SPACE), &SpaceInterrupt, d);
  }
  return NBRK_ST_OK;
}

nbrk_status_t Control(nbrk_device* device, uint32_t operation, uint64_t argument, uint64_t* out) {
  auto* d = reinterpret_cast<nbrk_mailbox128_device*>(device);
  switch (operation) {
    case NBRK_DEV_CTRL_INIT: return Enable(d);
    case NBRK_DEV_CTRL_NOTHING:  // disable
      if (d->enabled) Mask(d, kAllInterrupts, true);
      return NBRK_ST_OK;
    case NBRK_MBOX_CTRL_REENABLE:
      Control(device, NBRK_DEV_CTRL_NOTHING, 0, nullptr);
      return Enable(d);
    case NBRK_DEV_CTRL_READ_METHOD: return _nbrk_dev_read_method(device, argument, out);
    case NBRK_MBOX_CTRL_READ_STATUS:
      if (out == nullptr) return NBRK_ST_BAD_ARGUMENT;
      if (!d->enabled) return NBRK_ST_NOT_READY;
      // Argument 1 reads the device's own control register, 2 the current interrupt mask.
      if (argument == 1) *out = Status(d);
      else if (argument == 2) *out = soc::Read32(Reg(d, NBRK_MBOX_MASK_SET));
      else return NBRK_ST_ABSENT;  // no remote side in this wrapper
      return NBRK_ST_OK;
    case NBRK_MBOX_CTRL_SET_CONTROL:
      // Only the low 16 bits are written: an argument of 0x12345 stores 0x2345.
      soc::Write32(Reg(d, ControlOffset(d)), static_cast<uint32_t>(argument) & 0xFFFF);
      return NBRK_ST_OK;
    case NBRK_MBOX_CTRL_RECEIVE_INTERRUPT:
      // Zero masks the receive interrupt, any other value unmasks it.
      Mask(d, NBRK_MBOX_IRQ_RECEIVE, argument == 0);
      return NBRK_ST_OK;
    case NBRK_MBOX_CTRL_DRAIN: {
      // Masked, so that the receive interrupt cannot empty the inbox
      // between the status check and the read (an underflow).
      const uint32_t previous = NBRK_disable_interrupts();
      while ((Status(d) & NBRK_MBOX_STATUS_EMPTY) == 0) soc::Read128(Reg(d, NBRK_MBOX_INBOX_DATA));
      NBRK_restore_interrupts(previous);
      return NBRK_ST_OK;
    }
    case NBRK_MBOX_CTRL_KIND:
      if (out != nullptr) *out = NBRK_MAILBOX_KIND_128;
      return NBRK_ST_OK;
    case NBRK_MBOX_CTRL_REMOTE_DOORBELL: return NBRK_ST_ABSENT;
    default: return NBRK_ST_UNKNOWN_OPERATION;
  }
}

nbrk_status_t UnknownMethod(nbrk_device*) { return NBRK_ST_UNKNOWN_OPERATION; }

nbrk_status_t SetHandler(nbrk_device* device, nbrk_mbox_handler_fn handler, void* argument) {
  auto* d = reinterpret_cast<nbrk_mailbox128_device*>(device);
  d->handler = handler;
  d->handler_argument = argument;
  return NBRK_ST_OK;
}

nbrk_status_t SendMethod(nbrk_device* device, const nbrk_mbi_hw_message* message, uint32_t timeout) {
  return _nbrk_mbox_send(reinterpret_cast<nbrk_mailbox128_device*>(device), message, timeout);
}

// An empty inbox is a success with a count of 0 in the batch call, so the count is what tells a
// message from NBRK_ST_EMPTY here.
nbrk_status_t ReceiveOne(nbrk_device* device, nbrk_mbi_hw_message* out) {
  uint32_t read = 0;
  bool more = false;
  nbrk_status_t status =
      _nbrk_mbox_receive_batch(reinterpret_cast<nbrk_mailbox128_device*>(device), out, 1, &read, &more);
  if (status != NBRK_ST_OK) return status;
  return read == 1 ? NBRK_ST_OK : NBRK_ST_EMPTY;
}

nbrk_status_t ReceiveBatch(nbrk_device* device, nbrk_mbi_hw_message* out, uint32_t count, uint32_t* read,
                           bool* more) {
  return _nbrk_mbox_receive_batch(reinterpret_cast<nbrk_mailbox128_device*>(device), out, count, read, more);
}

// The table is positional: callers pick a method by its index, so entries must keep their order
// and each slot its signature.
const nbrk_dev_method kMethods[] = {
    reinterpret_cast<nbrk_dev_method>(&Control),     reinterpret_cast<nbrk_dev_method>(&UnknownMethod),
    &_nbrk_dev_bad_method,                           reinterpret_cast<nbrk_dev_method>(&SetHandler),
    reinterpret_cast<nbrk_dev_method>(&SendMethod),  reinterpret_cast<nbrk_dev_method>(&ReceiveOne),
    reinterpret_cast<nbrk_dev_method>(&ReceiveBatch),
};

}  // namespace

nbrk_mailbox128_device _NBRK_dev_mailbox_inbox{{kMethods, 0, 0, 0}, true, false, 0, nullptr, nullptr};
nbrk_mailbox128_device _NBRK_dev_mailbox_outbox{{kMethods, 0, 0, 0}, false, false, 0, nullptr, nullptr};

// Returns both objects to their initial state, dropping handlers and the enabled flag, so the next
// enable initialises the semaphore afresh. The hardware registers are not touched.
void _nbrk_mbox_reset() {
  for (nbrk_mailbox128_device* d : {&_NBRK_dev_mailbox_inbox, &_NBRK_dev_mailbox_outbox}) {
    const bool inbox = d->is_inbox;
    *d = nbrk_mailbox128_device{{kMethods, 0, 0, 0}, inbox, false, 0, nullptr, nullptr};
  }
}

// A timeout of 0 tries once and returns NBRK_ST_FULL; 0xFFFFFFFF waits without limit; other values
// bound the total time over all waits.
nbrk_status_t _nbrk_mbox_send(nbrk_mailbox128_device* d, const nbrk_mbi_hw_message* message, uint32_t timeout) {
  NBRK_DEV_ASSERT_MAPPED(&d->dev);
  const bool forever = timeout == 0xFFFFFFFFu;
  uint64_t waited = 0;
  for (;;) {
    // The full check and the write form one step with interrupts off, so an interrupt handler that
    // sends cannot take the slot in between.
    const uint32_t previous = NBRK_disable_interrupts();
    if ((Status(d) & NBRK_MBOX_STATUS_FULL) == 0) {
      soc::Reg128 value;
      std::memcpy(&value, message, sizeof value);
      soc::Write128(Reg(d, NBRK_MBOX_OUTBOX_DATA), value);
      NBRK_restore_interrupts(previous);
      return NBRK_ST_OK;
    }
    if (timeout == 0 || (!forever && waited >= timeout)) {
      NBRK_restore_interrupts(previous);
      return timeout == 0 ? NBRK_ST_FULL : NBRK_ST_TIMEOUT;
    }
    // Unmasked only after the outbox was seen full. If room appears before the wait below begins,
    // the semaphore holds the signal and the wait returns at once.
    Mask(d, NBRK_MBOX_IRQ_SEND_SPACE, false);
    NBRK_restore_interrupts(previous);
    // An interrupt handler cannot block, so it gets NBRK_ST_FULL whatever its timeout.
    if (!NBRK_arch_in_thread_context()) return NBRK_ST_FULL;
    const uint64_t before = NBRK_timebase_get_time();
    const nbrk_status_t status =
        forever ? NBRK_semaphore_wait(&d->space)
                : NBRK_semaphore_wait_timeout(&d->space, static_cast<int64_t>(timeout - waited));
    // A wakeup may find the slot already taken by another sender, so elapsed time accumulates:
    // with a timeout of 100, a first wait of 60 leaves 40 for the next.
    waited += NBRK_timebase_get_time() - before;
    // Ran out, or could not wait here (the boot context before the first
    // thread cannot block); woken for room, the write is tried again.
    if (status != NBRK_ST_OK) return status;
  }
}

// Stops at count messages or at the first one whose info field announces no more. If count is
// reached first, more stays true and tells the caller to call again.
nbrk_status_t _nbrk_mbox_receive_batch(nbrk_mailbox128_device* d, nbrk_mbi_hw_message* out, uint32_t count,
                                       uint32_t* read, bool* more) {
  NBRK_DEV_ASSERT_MAPPED(&d->dev);
  *read = 0;
  *more = false;
  const uint32_t previous = NBRK_disable_interrupts();
  if ((Status(d) & NBRK_MBOX_STATUS_EMPTY) == 0) {
    while (*read < count) {
      soc::Reg128 value = soc::Read128(Reg(d, NBRK_MBOX_INBOX_DATA));
      std::memcpy(&out[*read], &value, sizeof value);
      ++*read;
      *more = ((out[*read - 1].info >> 21) & 7) != 0;
      // Bits 21 to 23 of info decide: 0x00400000 gives 2, so reading goes on, while 0 ends the
      // batch.
      if (!*more) break;
    }
  }
  NBRK_restore_interrupts(previous);
  return NBRK_ST_OK;
}
