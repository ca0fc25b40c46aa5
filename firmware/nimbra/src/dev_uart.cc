// The serial port device (uart.h).
#include "nimbra/uart.h"

#include "nimbra/interrupt.h"
#include "nimbra/timebase.h"
#include "soc/access.h"

#define NBRK_ASSERT_FILE "uart.c"

namespace {

constexpr uint64_t kTransmit = 0x00, kReceive = 0x04, kControl = 0x0C, kRate = 0x10, kFlags = 0x14, kStatus = 0x18;
constexpr uint32_t kInUse = 1u << 0, kReceiveInterrupt = 1u << 1, kTransmitInterrupt = 1u << 2,
                   kReceiveDma = 1u << 3, kTransmitDma = 1u << 4;
constexpr uint32_t kWaiting = 1u << 0, kTransmitEmpty = 1u << 1;

bool ReceiveWanted(const nbrk_uart_device* p) {
  return p->receiver_on != 0 && (p->control & kReceiveDma) == 0 &&
         (p->receive != nullptr || p->receive_start != nullptr || p->receive_idle != nullptr ||
          p->byte_handler != nullptr);
}

bool TransmitWanted(const nbrk_uart_device* p) {
  return p->transmitter_on != 0 && (p->control & kTransmitDma) == 0 && p->transmit != nullptr;
}

void WriteControl(nbrk_uart_device* p, uint32_t value) {
  p->control = value;
  soc::Write32(p->device.base + kControl, value);
}

// The control word from the port's state; `receive`/`transmit`: whether
// the interrupt of that side may be on now.
void Update(nbrk_uart_device* p, bool receive, bool transmit) {
  uint32_t v = p->control & (kReceiveDma | kTransmitDma);
  if (p->receiver_on != 0 || p->transmitter_on != 0) v |= kInUse;
  if (receive && ReceiveWanted(p)) v |= kReceiveInterrupt;
  if (transmit && TransmitWanted(p)) v |= kTransmitInterrupt;
  WriteControl(p, v);
}

void Interrupt(void* argument) {
  auto* p = static_cast<nbrk_uart_device*>(argument);
  const uint32_t control = p->control;
  const uint32_t status = soc::Read32(p->device.base + kStatus);
  bool receive = false, transmit = false;
  uint32_t keep = control;
  if ((control & kReceiveInterrupt) != 0 && (status & kWaiting) != 0) {
    keep &= ~kReceiveInterrupt;
    receive = true;
  }
  if ((control & kTransmitInterrupt) != 0 && (status & kTransmitEmpty) != 0) {
    keep &= ~kTransmitInterrupt;
    transmit = true;
  }
  // Once per arrival: the callbacks' reads (or writes) turn it on again.
  WriteControl(p, keep);
  if (receive) {
    if (p->byte_handler != nullptr) p->byte_handler(1, p->byte_argument);
    if (p->receive_start != nullptr) p->receive_start(p->receive_start_argument);
    if (p->receive != nullptr) p->receive(p->receive_argument);
    if (p->receive_idle != nullptr) p->receive_idle(p->receive_idle_argument);
  }
  if (transmit && p->transmit != nullptr) p->transmit(p->transmit_argument);
}

nbrk_status_t SetCallback(nbrk_uart_callback* slot, void** slot_argument, uint64_t a, uint64_t b) {
  *slot = reinterpret_cast<nbrk_uart_callback>(static_cast<uintptr_t>(a));
  *slot_argument = a == 0 ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(b));
  return NBRK_ST_OK;
}

nbrk_status_t Drain(nbrk_uart_device* p, uint64_t a) {
  const uint32_t* limit = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(a));
  if (limit == nullptr) return NBRK_ST_BAD_ARGUMENT;
  const uint64_t until = NBRK_timebase_get_time() + *limit;
  while ((soc::Read32(p->device.base + kStatus) & kTransmitEmpty) == 0) {
    if (NBRK_timebase_get_time() >= until) return NBRK_ST_TIMEOUT;
  }
  return NBRK_ST_OK;
}

nbrk_status_t Control(nbrk_uart_device* p, uint32_t operation, uint64_t a, uint64_t b) {
  if (operation == NBRK_DEV_CTRL_INIT) {
    const nbrk_status_t st = NBRK_dev_map_registers(&p->device);
    if (st != NBRK_ST_OK) return st;
    WriteControl(p, 0);
    return p->interrupt == 0 ? NBRK_ST_OK : NBRK_interrupt_attach(p->interrupt, &Interrupt, p);
  }
  if (operation >= NBRK_DEV_CTRL_NOTHING && operation <= NBRK_DEV_CTRL_POWER_UP) return NBRK_ST_OK;
  if (!NBRK_dev_is_mapped(&p->device)) return NBRK_ST_NOT_READY;
  const uint32_t mask = NBRK_disable_interrupts();
  nbrk_status_t st = NBRK_ST_OK;
  switch (operation) {
    case NBRK_UART_RATE:
      soc::Write32(p->device.base + kRate, static_cast<uint32_t>(a));
      break;
    case NBRK_UART_FLAGS:
      soc::Write32(p->device.base + kFlags, static_cast<uint32_t>(a));
      break;
    case NBRK_UART_RECEIVE_CALLBACK:
      st = SetCallback(&p->receive, &p->receive_argument, a, b);
      break;
    case NBRK_UART_RECEIVE_START_CALLBACK:
      st = SetCallback(&p->receive_start, &p->receive_start_argument, a, b);
      break;
    case NBRK_UART_RECEIVE_IDLE_CALLBACK:
      st = SetCallback(&p->receive_idle, &p->receive_idle_argument, a, b);
      break;
    case NBRK_UART_TRANSMIT_CALLBACK:
      st = SetCallback(&p->transmit, &p->transmit_argument, a, b);
      break;
    case NBRK_UART_BYTE_HANDLER:
      p->byte_handler = reinterpret_cast<nbrk_uart_byte_handler>(static_cast<uintptr_t>(a));
      p->byte_argument = a == 0 ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(b));
      break;
    case NBRK_UART_RECEIVER:
      p->receiver_on = a != 0 ? 1 : 0;
      break;
    case NBRK_UART_TRANSMITTER:
      p->transmitter_on = a != 0 ? 1 : 0;
      break;
    case NBRK_UART_RECEIVE_DMA:
      p->control = a != 0 ? (p->control | kReceiveDma) : (p->control & ~kReceiveDma);
      break;
    case NBRK_UART_TRANSMIT_DMA:
      p->control = a != 0 ? (p->control | kTransmitDma) : (p->control & ~kTransmitDma);
      break;
    case NBRK_UART_DRAIN:
      NBRK_restore_interrupts(mask);
      return Drain(p, a);
    default:
      NBRK_restore_interrupts(mask);
      return NBRK_ST_UNKNOWN_OPERATION;
  }
  // A change of callbacks or switches arms both sides afresh.
  Update(p, true, true);
  NBRK_restore_interrupts(mask);
  return st;
}

nbrk_status_t Transfer(nbrk_uart_device* p, uint32_t mode, void* buffer, uint64_t* count) {
  if (buffer == nullptr || count == nullptr) return NBRK_ST_BAD_ARGUMENT;
  if (mode != NBRK_UART_READ && mode != NBRK_UART_WRITE) return NBRK_ST_BAD_ARGUMENT;
  if (!NBRK_dev_is_mapped(&p->device)) {
    *count = 0;
    return NBRK_ST_NOT_READY;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  const uint64_t wanted = *count;
  uint64_t moved = 0;
  if (mode == NBRK_UART_READ) {
    for (; moved < wanted; ++moved) {
      const uint32_t v = soc::Read32(p->device.base + kReceive);
      if ((v & 0x100u) == 0) break;
      bytes[moved] = static_cast<uint8_t>(v);
    }
    *count = moved;
    // Armed again: bytes still waiting call the callbacks at once, else
    // the next arrival does.
    const uint32_t mask = NBRK_disable_interrupts();
    Update(p, true, (p->control & kTransmitInterrupt) != 0);
    NBRK_restore_interrupts(mask);
    return NBRK_ST_OK;
  }
  if (p->transmitter_on == 0) {
    *count = 0;
    return NBRK_ST_NOT_READY;
  }
  for (; moved < wanted; ++moved) soc::Write32(p->device.base + kTransmit, bytes[moved]);
  *count = moved;
  const uint32_t mask = NBRK_disable_interrupts();
  Update(p, (p->control & kReceiveInterrupt) != 0, true);
  NBRK_restore_interrupts(mask);
  return NBRK_ST_OK;
}

nbrk_status_t ControlMethod(nbrk_device* device, uint32_t operation, uint64_t a, uint64_t b) {
  return Control(reinterpret_cast<nbrk_uart_device*>(device), operation, a, b);
}

nbrk_status_t TransferMethod(nbrk_device* device, uint32_t mode, void* buffer, uint64_t* count) {
  return Transfer(reinterpret_cast<nbrk_uart_device*>(device), mode, buffer, count);
}

const nbrk_dev_method kUartMethods[2] = {reinterpret_cast<nbrk_dev_method>(&ControlMethod),
                                         reinterpret_cast<nbrk_dev_method>(&TransferMethod)};

using ControlFn = nbrk_status_t (*)(nbrk_device*, uint32_t, uint64_t, uint64_t);
using TransferFn = nbrk_status_t (*)(nbrk_device*, uint32_t, void*, uint64_t*);

}  // namespace

void NBRK_uart_setup(nbrk_uart_device* port, uint64_t physical, uint64_t size, uint32_t interrupt) {
  *port = nbrk_uart_device{};
  port->device.methods = kUartMethods;
  NBRK_dev_configure_mmio(&port->device, physical, size);
  port->interrupt = interrupt;
}

nbrk_status_t NBRK_uart_control(nbrk_uart_device* port, uint32_t operation, uint64_t a, uint64_t b) {
  return NBRK_dev_call<ControlFn>(NBRK_ASSERT_FILE, __LINE__, &port->device, 0, operation, a, b);
}

nbrk_status_t NBRK_uart_transfer(nbrk_uart_device* port, uint32_t mode, void* buffer, uint64_t* count) {
  return NBRK_dev_call<TransferFn>(NBRK_ASSERT_FILE, __LINE__, &port->device, 1, mode, buffer, count);
}
