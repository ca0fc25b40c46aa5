// The 128-bit mailbox device: an inbox and an outbox in one register
// window at the wrapper's base + 0x4000. Messages are 16 bytes: the 64-bit
// payload, the 32-bit endpoint, and a word whose bits 21..23 the inbox
// fills with the count of further messages waiting.
#pragma once

#include <cstdint>

#include "nimbra/device.h"
#include "nimbra/semaphore.h"
#include "nimbra/status.h"

struct nbrk_mbi_hw_message {
  uint64_t payload;
  uint32_t endpoint;
  uint32_t info;  // bits 21..23 on receive: further messages waiting
};
static_assert(sizeof(nbrk_mbi_hw_message) == 16);

inline constexpr uint32_t NBRK_MAILBOX_KIND_128 = 256;

// Registers (offsets in the window) and bits.
inline constexpr uint64_t NBRK_MBOX_MASK_SET = 0x100;
inline constexpr uint64_t NBRK_MBOX_MASK_CLEAR = 0x104;
inline constexpr uint64_t NBRK_MBOX_INBOX_CONTROL = 0x108;
inline constexpr uint64_t NBRK_MBOX_OUTBOX_CONTROL = 0x10c;
inline constexpr uint64_t NBRK_MBOX_INBOX_DATA = 0x810;
inline constexpr uint64_t NBRK_MBOX_OUTBOX_DATA = 0x820;
inline constexpr uint32_t NBRK_MBOX_IRQ_INBOX_FIRST = 0x1;
inline constexpr uint32_t NBRK_MBOX_IRQ_RECEIVE = 0x10;
inline constexpr uint32_t NBRK_MBOX_IRQ_SEND_SPACE = 0x100;
inline constexpr uint32_t NBRK_MBOX_IRQ_OUTBOX_SECOND = 0x1000;
inline constexpr uint32_t NBRK_MBOX_STATUS_FULL = 1u << 16;
inline constexpr uint32_t NBRK_MBOX_STATUS_EMPTY = 1u << 17;
inline constexpr uint32_t NBRK_MBOX_STATUS_OVERFLOW = 1u << 18;
inline constexpr uint32_t NBRK_MBOX_STATUS_UNDERFLOW = 1u << 19;

// The mailbox's interrupts, sources of the wrapper's controller (kind 4).
inline constexpr uint32_t NBRK_MBOX_SOURCE_RECEIVE = 1;
inline constexpr uint32_t NBRK_MBOX_SOURCE_SEND_SPACE = 2;
inline constexpr uint32_t NBRK_MBOX_SOURCE_ERROR = 4;

// Method slots.
enum : unsigned {
  NBRK_MBOX_SLOT_SET_HANDLER = 3,
  NBRK_MBOX_SLOT_SEND = 4,
  NBRK_MBOX_SLOT_RECEIVE = 5,
  NBRK_MBOX_SLOT_RECEIVE_BATCH = 6,
};

// Control operations besides the common ones.
enum : uint32_t {
  NBRK_MBOX_CTRL_REENABLE = 3,
  NBRK_MBOX_CTRL_READ_STATUS = 10,
  NBRK_MBOX_CTRL_SET_CONTROL = 20,
  NBRK_MBOX_CTRL_RECEIVE_INTERRUPT = 21,
  NBRK_MBOX_CTRL_DRAIN = 22,
  NBRK_MBOX_CTRL_KIND = 23,
  NBRK_MBOX_CTRL_REMOTE_DOORBELL = 24,
};

using nbrk_mbox_handler_fn = void (*)(void* argument);

struct nbrk_mailbox128_device {
  nbrk_device dev;
  bool is_inbox;
  bool enabled;
  nbrk_semaphore space;  // a sender waiting for room
  nbrk_mbox_handler_fn handler;  // the inbox's receive interrupt
  void* handler_argument;
};

extern nbrk_mailbox128_device _NBRK_dev_mailbox_inbox;
extern nbrk_mailbox128_device _NBRK_dev_mailbox_outbox;

// The device's methods, called through its table.
nbrk_status_t _nbrk_mbox_send(nbrk_mailbox128_device* device, const nbrk_mbi_hw_message* message,
                              uint32_t timeout);
// Reads up to count messages; *read is how many, *more whether others wait.
nbrk_status_t _nbrk_mbox_receive_batch(nbrk_mailbox128_device* device, nbrk_mbi_hw_message* out,
                                       uint32_t count, uint32_t* read, bool* more);
void _nbrk_mbox_reset();
