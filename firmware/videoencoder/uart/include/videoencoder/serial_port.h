// The encoder image's serial port: a UART register block with transmit and
// receive FIFOs, driven by polling (this image wires no interrupt to it).
// Control operations, transfers, baud-rate programming and the interrupt
// dispatch to five callbacks.
#pragma once

#include <cstdint>

namespace davev_uart {

inline constexpr uint32_t kUartOk = 0;
inline constexpr uint32_t kUartBadArgument = 0x80000001;
inline constexpr uint32_t kUartNotOffered = 0x80000003;
inline constexpr uint32_t kUartNoMemory = 0x80000005;
inline constexpr uint32_t kUartNotReady = 0x80000007;
inline constexpr uint32_t kUartNotActive = 0x80000008;
inline constexpr uint32_t kUartNoInterrupt = 0x8000000B;
inline constexpr uint32_t kUartTimeOut = 0x8000000F;

enum Reg : uint64_t {
  kLineControl = 0x00,
  kControl = 0x04,
  kFifoControl = 0x08,
  kModemControl = 0x0C,
  kStatus = 0x10,
  kErrorStatus = 0x14,
  kFifoStatus = 0x18,
  kTransmit = 0x20,
  kReceive = 0x24,
  kDivisor = 0x28,
  kFraction0 = 0x34,
  kFraction1 = 0x38,
  kStatusWord = 0x3C,
};

using UartCallback = void (*)(void* context);
using UartErrorCallback = void (*)(uint32_t bits, void* context);

struct SerialPortDevice {
  uint64_t base;
  uint64_t windowSize;
  uint32_t active;  // bit 0
  uint32_t interrupt;  // 0: none
  uint32_t clock;      // Hz
  uint16_t oversampling;
  uint32_t flowOption;
  UartCallback txLevel;
  void* txLevelContext;
  UartCallback callbackB;
  void* callbackBContext;
  UartCallback callbackC;
  void* callbackCContext;
  UartErrorCallback callbackD;
  void* callbackDContext;
  UartCallback callbackE;
  void* callbackEContext;
  uint32_t saved[7];
  bool savedValid;
  // Time base of the drain's time-out (ticks); null: the drain has no limit.
  uint64_t (*now)();
};

// Method table slots: 0 control, 1 transfer, 3 set baud rate (2, 4 none).
inline constexpr uint32_t kMethods = 5;

uint32_t SerialPortControl(SerialPortDevice* d, uint32_t op, uint64_t argument, void* pointer);
// flags: bit 0 receive, bit 1 transmit, bit 2 repeat the first byte, bit 15
// wait while the transmit FIFO is full. *count in: bytes; out: moved.
uint32_t SerialPortTransfer(SerialPortDevice* d, uint32_t flags, uint8_t* buffer, uint32_t* count);
uint32_t SerialPortSetBaud(SerialPortDevice* d, uint32_t baud);
void SerialPortInterrupt(SerialPortDevice* d);

}  // namespace davev_uart
