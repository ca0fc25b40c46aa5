// The OS console this image supplies: its input device (a serial device
// whose receive interrupt signals the console), its output devices, and the
// character output that writes one character to every output device.
//
// Serial devices' control operations: 21 receive callback on the
// per-character interrupt, 34 receive callback on the receive-FIFO
// interrupts, 33 receive-FIFO trigger level, 37 FIFO enable. A callback is
// registered with its function as the argument and its context in `out`.
// Data method (slot 1): (device, mode, buffer, length in and out), mode 2
// writes.
//
// Host build: the C library owns putchar, so the image's is
// NBRK_console_putchar.
#pragma once

#include <cstdint>

#include "nimbra/device.h"
#include "nimbra/semaphore.h"

struct nbrk_console {
  nbrk_device* input;
  nbrk_device** outputs;  // heap
  uint32_t outputCount;
  uint8_t one;        // 1 from the start
  uint8_t inputMode;  // 0: per-character callback taken; 1: FIFO callback or none
  nbrk_semaphore sema;  // signalled by the input callback
};

enum : uint32_t {
  kConsoleRxCallback = 21,
  kConsoleRxFifoTrigger = 33,
  kConsoleRxFifoCallback = 34,
  kConsoleFifoEnable = 37,
  kConsoleWriteMode = 2,
};

using nbrk_dev_data_fn = nbrk_status_t (*)(nbrk_device* device, uint32_t mode, void* buffer, uint64_t* length);

extern nbrk_console* NBRK_console_default;

// Sets up a console record (its semaphore registered); 0 or the
// semaphore's status.
nbrk_status_t NBRK_console_init(nbrk_console* console);
nbrk_status_t NBRK_console_set_input_device(nbrk_console* console, nbrk_device* device);
// 0, or 0x80000005 when the array cannot grow (the console unchanged).
nbrk_status_t NBRK_console_add_output_device(nbrk_console* console, nbrk_device* device);
// `ch` as 0..255 when every output device took it, else -1.
int NBRK_console_putchar(int ch);
