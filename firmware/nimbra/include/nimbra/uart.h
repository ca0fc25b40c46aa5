// The serial port device: a device record (slot 0 control with an
// operation and two arguments, slot 1 the data transfer) over a serial
// port block.
//
// Block registers (32-bit): 0x00 transmit (the low byte goes out), 0x04
// receive (bits 0-7 the next byte, bit 8 set when there was one), 0x08
// the bytes waiting, 0x0C control, 0x10 rate (bits a second), 0x14 line
// flags, 0x18 status (bit 0 bytes waiting, bit 1 transmitter empty).
// Control bits: 0 line in use (receiver or transmitter on), 1 receive
// interrupt, 2 transmit interrupt, 3 received bytes go to the DMA shim's
// receive FIFO, 4 the transmitter takes its bytes from the shim's
// transmit FIFO. The block's interrupt is raised while the receive
// interrupt is on and bytes wait for the port (not routed to the shim),
// or while the transmit interrupt is on and the transmitter can take data.
//
// Control operations (NBRK_uart_control):
//   1 initialise (map the window, attach the interrupt handler); 2-5
//     nothing (power notifications);
//   20 rate (a), 25 line flags (a);
//   21 receive-data callback, 34 receive-idle callback, 31 receive-start
//     callback, 22 transmit-ready callback (a: function, b: its argument;
//     a = 0 clears): each is called from the port's interrupt;
//   23 receiver on (a = 1) or off, 24 transmitter on or off;
//   27 received bytes through the DMA shim (a = 1) or the port, 28 the
//     transmitter fed from the shim or the port;
//   35 byte handler (a: a function taking the event and its argument, b:
//     the argument; 0 clears): called with event 1 when bytes wait;
//   36 wait until the transmitter is empty, at most the microseconds at
//     the pointer a (NBRK_ST_TIMEOUT past them);
//   anything else NBRK_ST_UNKNOWN_OPERATION.
// Transfer (NBRK_uart_transfer): mode 1 reads up to *count waiting bytes,
// mode 2 writes *count bytes (the transmitter must be on: else
// NBRK_ST_NOT_READY and nothing moved); *count becomes the bytes moved;
// other modes NBRK_ST_BAD_ARGUMENT.
//
// The receive callbacks are called once for each read: the interrupt
// turns the receive interrupt off and a read turns it on again (bytes
// still waiting call them at once, else the next arrival does). The
// transmit-ready callback likewise: the interrupt turns the transmit
// interrupt off and the next write turns it on again.
#pragma once

#include <cstdint>

#include "nimbra/device.h"

using nbrk_uart_callback = void (*)(void* argument);
using nbrk_uart_byte_handler = void (*)(uint32_t event, void* argument);

enum : uint32_t {
  NBRK_UART_RATE = 20,
  NBRK_UART_RECEIVE_CALLBACK = 21,
  NBRK_UART_TRANSMIT_CALLBACK = 22,
  NBRK_UART_RECEIVER = 23,
  NBRK_UART_TRANSMITTER = 24,
  NBRK_UART_FLAGS = 25,
  NBRK_UART_RECEIVE_DMA = 27,
  NBRK_UART_TRANSMIT_DMA = 28,
  NBRK_UART_RECEIVE_START_CALLBACK = 31,
  NBRK_UART_RECEIVE_IDLE_CALLBACK = 34,
  NBRK_UART_BYTE_HANDLER = 35,
  NBRK_UART_DRAIN = 36,
};

inline constexpr uint32_t NBRK_UART_READ = 1, NBRK_UART_WRITE = 2;

struct nbrk_uart_device {
  nbrk_device device;  // first: the record the device calls take
  uint32_t interrupt;
  uint32_t control;  // the control register's value
  nbrk_uart_callback receive, receive_start, receive_idle, transmit;
  void *receive_argument, *receive_start_argument, *receive_idle_argument, *transmit_argument;
  nbrk_uart_byte_handler byte_handler;
  void* byte_argument;
  uint8_t receiver_on, transmitter_on;
};

// A port of the block at `physical` (window `size`) on `interrupt`.
void NBRK_uart_setup(nbrk_uart_device* port, uint64_t physical, uint64_t size, uint32_t interrupt);
nbrk_status_t NBRK_uart_control(nbrk_uart_device* port, uint32_t operation, uint64_t a, uint64_t b);
nbrk_status_t NBRK_uart_transfer(nbrk_uart_device* port, uint32_t mode, void* buffer, uint64_t* count);
