/*
 * Operates a UART through 32-bit register accesses relative to the device's base, with its
 * software state kept in SerialPortDevice. SerialPortControl selects an operation by number: it
 * sets the port up, saves and restores its registers, changes single settings or registers
 * callbacks. SerialPortTransfer moves bytes by polling, and SerialPortInterrupt passes status bits
 * on to the registered callbacks. The caller fills in base and clock first, and operation 1 or 3
 * turns the FIFOs on before transfers that rely on them.
 */
#include "videoencoder/serial_port.h"

#include "soc/access.h"

namespace davev_uart {
namespace {

uint32_t Rd(const SerialPortDevice* d, uint64_t r) { return soc::Read32(d->base + r); }
void Wr(const SerialPortDevice* d, uint64_t r, uint32_t v) { soc::Write32(d->base + r, v); }
// Replaces only the masked bits and drops value bits outside the mask. This is a separate read and
// write, so two updates of one register must not overlap.
void Bits(const SerialPortDevice* d, uint64_t r, uint32_t mask, uint32_t value) {
  Wr(d, r, (Rd(d, r) & ~mask) | (value & mask));
}
void Bit(const SerialPortDevice* d, uint64_t r, uint32_t bit, bool on) { Bits(d, r, 1u << bit, on ? 1u << bit : 0); }

bool FifoOn(const SerialPortDevice* d) { return Rd(d, kFifoControl) & 1; }
// The field holds 0 to 15 only; a full FIFO is shown by bit 9 of the same register, for which
// operation 40 adds 16.
uint32_t TxCount(uint32_t fs) { return (fs >> 4) & 0xF; }

// The method slots this device offers (2 and 4 are the bad-method entry).
constexpr bool kOffered[kMethods] = {true, true, false, true, false};

uint32_t Initialise(SerialPortDevice* d) {
  if (d->oversampling == 0) d->oversampling = 13;
  // Registers saved earlier no longer describe the port, so operation 5 refuses until operation 4
  // has run again.
  d->savedValid = false;
  Bits(d, kLineControl, 3, 3);
  if (d->flowOption) Bit(d, kControl, 10, true);
  Bits(d, kFifoControl, 7, 7);
  // Switches on the field that operation 24 controls; bits 0 and 1 stay as they are, for operation
  // 23 to set.
  Bits(d, kControl, 0xC, 1u << 2);
  Bits(d, kModemControl, 0x11, 0);
  return kUartOk;
}

}  // namespace

uint32_t SerialPortSetBaud(SerialPortDevice* d, uint32_t b) {
  if (b == 0) return kUartBadArgument;  // would divide by zero
  const uint32_t c = d->clock;
  // Covers a device that Initialise has not given a default yet. The value must not exceed 16,
  // because 16 - o goes into the divisor register.
  uint32_t o = d->oversampling ? d->oversampling : 13;
  uint32_t fraction = 0;
  if (o == 13 && b == 1250000) {
    o = 10;
    fraction = 209100;
  } else if (b > 999999) {
    o = 4;
  }
  const uint64_t ob = uint64_t(o) * b;
  uint32_t n = ob <= c ? uint32_t(c / ob) : 1;
  if (n == 0) n = 1;
  // When ob fits into the clock, n is rounded down, so n gives a rate at or above b and n + 1 one
  // below it. At 26 MHz and 115200 baud with o = 13, n is 17: 117647 is 2447 too high and 111111
  // is 4089 too low, so 17 stays. A tie also keeps n.
  const uint32_t above = uint32_t(c / (uint64_t(n) * o)) - b;
  const uint32_t below = b - uint32_t(c / (uint64_t(n + 1) * o));
  const uint32_t chosen = below < above ? n + 1 : n;
  Wr(d, kFraction0, fraction);
  Wr(d, kFraction1, fraction);
  // The divisor is stored less one, with 16 - o from bit 16 up: 17 and 13 give 0x30010.
  Wr(d, kDivisor, (chosen - 1) | (16 - o) << 16);
  return kUartOk;
}

// The meaning of a and p depends on op: a is a number, a callback address or a pointer to a time
// limit, and p is a callback context or a 64-bit result cell.
uint32_t SerialPortControl(SerialPortDevice* d, uint32_t op, uint64_t a, void* p) {
  auto* out = static_cast<uint64_t*>(p);
  switch (op) {
    case 1:
      d->windowSize = 64;
      return Initialise(d);
    case 2:
      d->savedValid = false;
      return kUartOk;
    case 3:
      return Initialise(d);
    case 4: {
      if (!(d->active & 1)) return kUartNotActive;
      // Saved before anything is switched off, or operation 5 would restore a silenced port. The
      // order here fixes the indexes that operation 5 uses.
      const uint64_t regs[7] = {kLineControl, kControl, kFifoControl, kModemControl, kDivisor, kFraction0, kFraction1};
      for (int i = 0; i < 7; ++i) d->saved[i] = Rd(d, regs[i]);
      d->savedValid = true;
      Bit(d, kFifoControl, 1, true);
      // Reception stops first, while transmission stays on until the bytes already queued have
      // gone out.
      Bits(d, kControl, 3, 0);
      // Waits for the transmitter to empty (the hardware drains on its own).
      if (FifoOn(d))
        while (TxCount(Rd(d, kFifoStatus)) != 0) {
        }
      while (!(Rd(d, kStatus) & 4)) {
      }
      Bits(d, kControl, 0xC, 0);
      // Clears bits 11 to 14, among them the enables that the callback operations set.
      Bits(d, kControl, 0xF << 11, 0);
      return kUartOk;
    }
    case 5: {
      if (!(d->active & 1)) return kUartNotActive;
      if (!d->savedValid) return kUartNotReady;
      const uint64_t regs[6] = {kDivisor, kFraction0, kFraction1, kLineControl, kFifoControl, kModemControl};
      const int from[6] = {4, 5, 6, 0, 2, 3};
      for (int i = 0; i < 6; ++i) Wr(d, regs[i], d->saved[from[i]]);
      // Written last because it switches reception, transmission and interrupt enables back on, by
      // which time rate and format are in place.
      Wr(d, kControl, d->saved[1]);
      return kUartOk;
    }
    case 8:
      // The method-table entry: only the table's five slots.
      if (a >= kMethods || !out) return kUartBadArgument;
      *out = kOffered[a] ? a : ~0ull;
      return kUartOk;
    case 11:
      if (!out) return kUartBadArgument;
      *out = Rd(d, kStatusWord);
      return kUartOk;
    case 20:
      // Rejects wide values instead of cutting them: 2^32 + 115200 would otherwise pass as 115200.
      return a > 0xFFFFFFFFull ? kUartBadArgument : SerialPortSetBaud(d, uint32_t(a));
    case 21: case 22: case 31: case 34: case 35:
      // Callbacks need the port's interrupt; this image has none.
      if (d->interrupt == 0) return kUartNoInterrupt;
      switch (op) {
        // The callback and its context are stored before the enable bit is set, so an interrupt
        // finds both. A null address unregisters and clears the bit.
        case 21: d->callbackB = reinterpret_cast<UartCallback>(a), d->callbackBContext = p, Bit(d, kControl, 12, a); break;
        case 22: d->txLevel = reinterpret_cast<UartCallback>(a), d->txLevelContext = p, Bit(d, kControl, 13, a); break;
        case 34:
          d->callbackC = reinterpret_cast<UartCallback>(a), d->callbackCContext = p;
          Bits(d, kControl, 0xA80, a ? 0xA80 : 0);
          break;
        case 31: d->callbackE = reinterpret_cast<UartCallback>(a), d->callbackEContext = p; break;
        case 35: d->callbackD = reinterpret_cast<UartErrorCallback>(a), d->callbackDContext = p; break;
      }
      // Both callbacks share bit 14, so it is cleared only once neither is registered.
      if (op == 31 || op == 35) Bit(d, kControl, 14, d->callbackD || d->callbackE);
      return kUartOk;
    case 23: Bits(d, kControl, 3, a ? 1 : 0); return kUartOk;
    case 24: Bits(d, kControl, 0xC, a ? 4 : 0); return kUartOk;
    case 25: Bit(d, kLineControl, 2, a == 2); return kUartOk;
    case 26:
      if (a == 0) return kUartOk;
      if (Rd(d, kControl) & 0x10) return kUartNotReady;
      Bit(d, kControl, 4, true);
      return kUartOk;
    case 27:
    case 28: {
      const uint32_t shift = op == 27 ? 4 : 6;
      Bits(d, kFifoControl, 3u << shift, uint32_t(a));
      Bits(d, kControl, op == 27 ? 3 : 0xC, (a & 1) ? 0xF : 0);
      Bit(d, kControl, 21, a & 2);
      return kUartOk;
    }
    case 29: Bit(d, kControl, 5, a != 0); return kUartOk;
    case 30: Bit(d, kLineControl, 8, a != 0); return kUartOk;
    case 32:
    case 33: {
      const bool tx = op == 32;
      const uint64_t lo = tx ? 0 : 4;
      if (a < lo || a > lo + 12 || (a - lo) % 4) return kUartBadArgument;
      const uint32_t shift = tx ? 6 : 4;
      // Read before the field is overwritten. Levels go in steps of 4, from 0 to 12 for transmit
      // and 4 to 16 for receive; a receive level of 12 is stored as (12 - 4) / 4 = 2.
      const uint32_t previous = ((Rd(d, kFifoControl) >> shift) & 3) * 4 + uint32_t(lo);
      Bits(d, kFifoControl, 3u << shift, uint32_t((a - lo) / 4) << shift);
      if (out) *out = previous;
      return kUartOk;
    }
    case 36: {
      if (FifoOn(d) && d->interrupt == 0) return kUartNoInterrupt;
      // A null argument, or a time-out below 1, waits without limit.
      const int64_t* limit = reinterpret_cast<const int64_t*>(a);
      const bool bounded = limit && *limit >= 1 && d->now;
      const uint64_t start = bounded ? d->now() : 0;
      while (!(Rd(d, kStatus) & 4)) {
        // The unsigned difference stays correct when the tick counter wraps. Status is tested
        // first, so a transmitter that is already empty succeeds whatever the limit.
        if (bounded && d->now() - start >= uint64_t(*limit)) return kUartTimeOut;
      }
      return kUartOk;
    }
    case 37:
      if (a) Bits(d, kFifoControl, 7, 7);
      else Bit(d, kFifoControl, 0, false);
      return kUartOk;
    case 38:
      Bit(d, kModemControl, 4, a != 0);
      if (!a) Bit(d, kModemControl, 0, false);
      return kUartOk;
    case 39:
    case 40: {
      if (!out) return kUartBadArgument;
      const uint32_t fs = Rd(d, kFifoStatus);
      *out = op == 39 ? (fs & 0xF) + ((fs & 0x100) ? 16 : 0) : TxCount(fs) + ((fs & 0x200) ? 16 : 0);
      return kUartOk;
    }
    default:
      return kUartNotOffered;
  }
}

uint32_t SerialPortTransfer(SerialPortDevice* d, uint32_t flags, uint8_t* buf, uint32_t* count) {
  if (!count) return kUartBadArgument;
  const uint32_t want = *count;
  *count = 0;
  // The count is already zero here, so a rejected call reports nothing moved. Receive wins if both
  // directions are set, and bit 2 alone transmits.
  if (!(flags & 7)) return kUartBadArgument;
  if (want && !buf) return kUartBadArgument;
  const bool fifo = FifoOn(d);
  uint32_t moved = 0;
  if (flags & 1) {
    while (moved < want) {
      const uint32_t fs = Rd(d, kFifoStatus);
      const bool data = fifo ? ((fs & 0xF) != 0 || (fs & 0x100)) : (Rd(d, kStatus) & 1);
      // Receiving never waits: it returns what has arrived, possibly zero bytes, with kUartOk.
      if (!data) break;
      buf[moved++] = uint8_t(Rd(d, kReceive));
    }
  } else {
    while (moved < want) {
      const uint8_t byte = (flags & 4) ? buf[0] : buf[moved];
      if (fifo) {
        if (Rd(d, kFifoStatus) & 0x200) {
          // With bit 15 the same byte is tried again until there is room. Without it the transfer
          // ends early, still with kUartOk, so callers have to compare the count.
          if (flags & 0x8000) continue;
          break;
        }
      } else {
        while (!(Rd(d, kStatus) & 2)) {
        }
      }
      Wr(d, kTransmit, byte);
      ++moved;
    }
  }
  *count = moved;
  return kUartOk;
}

void SerialPortInterrupt(SerialPortDevice* d) {
  const uint32_t s = Rd(d, kStatus);
  // Acknowledges only the bits just read, before the callbacks run, so an event raised during a
  // callback is not acknowledged along with them.
  Wr(d, kStatus, s);
  if (s & 0x40) {
    const uint32_t e = Rd(d, kErrorStatus);
    if ((e & 8) && d->callbackE) d->callbackE(d->callbackEContext);
    // Makes one call per error bit: e = 5 gives calls with 1 and then 4. Bit 8 goes to callbackE
    // instead.
    if (d->callbackD)
      for (uint32_t bit = 1; bit <= 4; bit <<= 1)
        if (e & bit) d->callbackD(bit, d->callbackDContext);
  }
  if ((s & 0x20) && d->txLevel) d->txLevel(d->txLevelContext);
  if ((s & 0x10) && d->callbackB) d->callbackB(d->callbackBContext);
  if (s & 0x08) {
    if (d->callbackC) d->callbackC(d->callbackCContext);
    Bits(d, kControl, 0xA80, 0);
    Bits(d, kControl, 0xA80, 0xA80);
  }
}

}  // namespace davev_uart
