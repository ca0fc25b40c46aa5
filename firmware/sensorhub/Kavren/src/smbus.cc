// The SMBus master.
#include "Kavren/smbus.h"

#include <cstring>

#include "Kavren/hubutil.h"
#include "Kavren/power_manager.h"
#include "nimbra/crashlog.h"
#include "nimbra/interrupt.h"
#include "soc/access.h"

namespace {

// Offsets from config_.base. kTiming is the first of five consecutive words, which Program fills
// from config_.timing, so the last lies at 0x2C + 16 = 0x3C.
constexpr uint32_t kCommandFifo = 0x00, kReceiveFifo = 0x04, kFifoCount = 0x08, kControl = 0x10, kStatus = 0x14,
                   kEnable = 0x18, kDivider = 0x1C, kTiming = 0x2C;
// Flags above the low eight bits of a command FIFO word. Those eight bits carry a bus byte or,
// with kRead, the number of bytes to read.
constexpr uint32_t kStart = 0x100, kStop = 0x200, kRead = 0x400;
constexpr uint32_t kNoAck = 1u << 21;
constexpr uint32_t kErrorBits = 0x10800040 | 0x7000000;
constexpr uint32_t kDone = 0x8000000;
// kDone and kReadDone together, 0x8000000 | 0x80000, so that a block read interrupts for its count
// byte as well as at its end.
constexpr uint32_t kBlockEnable = 0x8080000;
constexpr uint32_t kReadDone = 1u << 19;
constexpr uint32_t kMaxWords = 300;

// Words and the bytes they put on the bus, for the PEC.
struct Frame {
  // One entry per FIFO write. bus holds just the bytes the master sends, so the two counts part
  // once Read is used.
  uint32_t words[kMaxWords];
  uint32_t count = 0;
  uint8_t bus[kMaxWords];
  uint32_t bus_bytes = 0;
  // Address 0x50 gives the byte 0xA0 for a write (word 0x1A0) and 0xA1 for a read (word 0x1A1). A
  // second Address in the same frame makes a repeated start.
  void Address(uint8_t address7, bool read) {
    const uint8_t a = uint8_t((address7 << 1) | (read ? 1 : 0));
    words[count++] = a | kStart;
    bus[bus_bytes++] = a;
  }
  void Byte(uint8_t b, bool stop = false) {
    words[count++] = b | (stop ? kStop : 0);
    bus[bus_bytes++] = b;
  }
  // The bytes asked for come from the device, so none goes into bus; the callers add them to the
  // PEC after Run. Three bytes with a stop give 3 | 0x400 | 0x200 = 0x603.
  void Read(uint32_t n, bool stop) { words[count++] = (n & 0xFF) | kRead | (stop ? kStop : 0); }
};

}  // namespace

// CRC-8 with polynomial 0x07, high bit first. Passing an earlier result as crc continues it over
// the next piece, and a length of 0 returns crc unchanged. The single byte 0x01 from crc 0 is
// shifted seven times to 0x80, and the eighth shift gives 0x07.
uint8_t KAVREN_smbus_pec(uint8_t crc, const uint8_t* data, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80) != 0 ? uint8_t((crc << 1) ^ 0x07) : uint8_t(crc << 1);
  }
  return crc;
}

uint32_t SMBusMaster::reg(uint32_t offset) const { return soc::Read32(config_.base + offset); }
void SMBusMaster::setReg(uint32_t offset, uint32_t value) const { soc::Write32(config_.base + offset, value); }

// Loads the whole configuration into the block, which must be powered. The old status bits are
// written back before the enable word, so that a stale condition does not interrupt at once.
void SMBusMaster::Program() {
  for (uint32_t i = 0; i < 5; ++i) setReg(kTiming + 4 * i, config_.timing[i]);
  setReg(kDivider, 0xF00 + (config_.divider & 0xFF));
  setReg(kControl, 0x80000000);
  setReg(kStatus, reg(kStatus));
  setReg(kEnable, enableWord());
}

// Without a power reference the registers are left alone; the settings wait in config_ until
// operation 5 of control runs Program.
void SMBusMaster::Reset() {
  if (config_.pmgr != nullptr && config_.domain != 0) config_.pmgr->pulse(config_.domain, 1, 0);
  if (power_refs_ > 0) Program();
}

// lock_ keeps the mode from changing in the middle of a Run. While the block is unpowered the mode
// is just remembered, and Program writes the enable word later.
uint32_t SMBusMaster::setInterruptMode(bool on, InterruptClient client, void* argument) {
  if (!initialised_ || (on && client == nullptr)) return KAVREN_SMB_BAD_ARGUMENT;
  KavrenLocked hold(&lock_);
  // The handler reads these three fields without the lock, so interrupts stay off until client,
  // argument and mode belong together.
  const uint32_t mask = NBRK_disable_interrupts();
  client_ = on ? client : nullptr;
  client_argument_ = on ? argument : nullptr;
  interrupt_mode_ = on ? 1 : 0;
  NBRK_restore_interrupts(mask);
  if (power_refs_ > 0) {
    setReg(kEnable, enableWord());
    if (on) NBRK_interrupt_enable(config_.interrupt);
  }
  return 0;
}

// Operations 3, 4 and 5 take no lock, because Run calls them with lock_ held. Operations 20 and 21
// take it themselves.
uint32_t SMBusMaster::control(uint32_t operation, uint64_t argument) {
  switch (operation) {
    case 1:
      for (uint32_t t : config_.timing) {
        if (t == 0) return KAVREN_SMB_BAD_ARGUMENT;
      }
      if (config_.max_read == 0) config_.max_read = 128;
      if (config_.max_write == 0) config_.max_write = 128;
      // Initialised once: a second initialisation keeps the kernel objects,
      // the handler, the crash-log section and the power references it has.
      if (initialised_) return 0;
      // The semaphore has to exist before the handler is attached, since the handler signals it.
      NBRK_lock_init(&lock_);
      NBRK_semaphore_init(&done_);
      NBRK_interrupt_attach(config_.interrupt, &SMBusMaster::Interrupt, this);
      initialised_ = true;
      NBRK_crashlog_register_handler(NBRK_TAG("Csmb"), 257, &SMBusMaster::CrashHandler, this);
      // A domain already in state 2 counts as one reference and is programmed here; in another
      // state the block waits for operation 5. Without a managed domain the reference is taken
      // outright, unless auto_power makes Run take it per transaction.
      if (config_.pmgr != nullptr && config_.domain != 0) {
        uint32_t state = 0;
        if (config_.pmgr->getState(config_.domain, &state) == 0 && state == 2) {
          power_refs_ = 1;
          Program();
        }
      } else if (!config_.auto_power) {
        power_refs_ = 1;
        Program();
      }
      return 0;
    case 2:
      return 0;
    case 3:
      Reset();
      return 0;
    case 4:
      // The domain goes off with the last reference. A release at zero is ignored, so the count
      // cannot wrap.
      if (power_refs_ > 0 && --power_refs_ == 0 && config_.pmgr != nullptr && config_.domain != 0)
        config_.pmgr->setState(config_.domain, 0);
      return 0;
    case 5:
      // The domain is switched on before the count rises, so a failure leaves power_refs_ at 0.
      if (power_refs_ == 0 && config_.pmgr != nullptr && config_.domain != 0) {
        // A domain that does not come on leaves the block unpowered.
        const uint32_t st = config_.pmgr->setState(config_.domain, 2);
        if (st != 0) return st;
      }
      // Just the first reference programs the block; later ones find it set up. After two calls of
      // operation 5 and one of operation 4 the count is 1 and the domain stays on.
      if (power_refs_++ == 0) Program();
      return 0;
    case 21:
      // The switch alone; the client comes with setInterruptMode.
      return argument == 0 ? setInterruptMode(false, nullptr, nullptr) : KAVREN_SMB_BAD_ARGUMENT;
    case 20: {
      if (argument == 0) return KAVREN_SMB_BAD_ARGUMENT;
      KavrenLocked hold(&lock_);
      config_.divider = uint32_t(argument);
      // The new divider takes effect through a reset of the block.
      Reset();
      return 0;
    }
    default:
      return KAVREN_SMB_UNKNOWN_OPERATION;
  }
}

// Serves three cases in this order: the count byte of a block read, an event for the client
// outside a transaction, and the end of a transaction, which wakes Run.
void SMBusMaster::Interrupt(void* self) {
  auto* m = static_cast<SMBusMaster*>(self);
  if (m->block_phase_ != 0) {
    // The count byte is in: ask for that many (and the PEC).
    m->block_phase_ = 0;
    // Back to the normal enable word first, so that the next interrupt is the end of the transfer.
    m->setReg(kEnable, m->saved_enable_);
    const uint32_t count = m->reg(kReceiveFifo) & 0xFF;
    m->block_count_ = count;
    m->setReg(kStatus, kReadDone);
    // A count of 4 with PEC asks for 5 bytes, the word 0x605. The handler returns without a
    // signal, so Run goes on waiting for the rest.
    m->setReg(kCommandFifo, ((count + (m->config_.pec ? 1 : 0)) & 0xFF) | kRead | kStop);
    return;
  }
  if (m->interrupt_mode_ != 0 && m->in_transaction_ == 0) {
    const uint32_t status = m->reg(kStatus);
    // When several bits are set, timeout wins over error and error over a missing acknowledge.
    const uint32_t mapped = (status & 0x800040u) != 0    ? KAVREN_SMB_TIMEOUT
                            : (status & 0x7000000u) != 0 ? KAVREN_SMB_ERROR
                            : (status & kNoAck) != 0     ? KAVREN_SMB_NO_ACK
                                                         : 0;
    // The client runs in interrupt context and before the status is written back, so the flags are
    // still in the register during the call.
    if (m->client_ != nullptr) m->client_(m->client_argument_, mapped);
    m->setReg(kDivider, m->reg(kDivider) | 0x600);
    m->setReg(kStatus, status);
    return;
  }
  // The status stays set for Run to read, so the interrupt is turned off here; otherwise it would
  // fire again. Run turns it on for the next transaction.
  NBRK_interrupt_disable(m->config_.interrupt);
  NBRK_semaphore_signal(&m->done_);
}

// Sends the words as one transaction under lock_ and sleeps until Interrupt signals its end.
// received must hold expected bytes; for a block read expected is replaced by the device's count,
// so it needs room for 255 bytes and the PEC.
uint32_t SMBusMaster::Run(const uint32_t* words, uint32_t count, uint8_t* received, uint32_t expected,
                          bool block_read) {
  if (!initialised_) return KAVREN_SMB_NOT_POWERED;
  KavrenLocked hold(&lock_);
  if (config_.auto_power) {
    if (control(5, 0) != 0) return KAVREN_SMB_NOT_POWERED;
  } else if (power_refs_ == 0) {
    return KAVREN_SMB_NOT_POWERED;
  }
  // The transaction's own interrupts: interrupt mode off meanwhile.
  in_transaction_ = 1;
  if (interrupt_mode_ != 0) setReg(kEnable, kDone);
  setReg(kStatus, reg(kStatus));
  // Drops signals left from an earlier transaction, which would end the wait below too soon.
  while (NBRK_semaphore_try(&done_) == NBRK_ST_OK) {
  }
  if (block_read) {
    saved_enable_ = reg(kEnable);
    // Set before the interrupt is enabled and the words are sent, so the handler already knows
    // that the first interrupt brings the count byte.
    block_phase_ = 1;
    setReg(kEnable, kBlockEnable);
  }
  NBRK_interrupt_enable(config_.interrupt);
  for (uint32_t i = 0; i < count; ++i) setReg(kCommandFifo, words[i]);
  uint32_t st = 0;
  // A timeout_us of 0 waits without limit.
  const nbrk_status_t waited = config_.timeout_us != 0
                                   ? NBRK_semaphore_wait_timeout(&done_, int64_t(config_.timeout_us))
                                   : NBRK_semaphore_wait(&done_);
  if (waited != NBRK_ST_OK) {
    // The handler may still signal between the timeout and this line, hence the drain after the
    // interrupt is off.
    NBRK_interrupt_disable(config_.interrupt);
    while (NBRK_semaphore_try(&done_) == NBRK_ST_OK) {
    }
    st = KAVREN_SMB_TIMEOUT;
  } else {
    last_status_ = reg(kStatus);
    last_fifo_ = reg(kFifoCount);
    if (block_read) expected = block_count_ + (config_.pec ? 1 : 0);
    // The missing acknowledge is tested first, to report it apart from other errors. Success also
    // needs a zero low byte in kFifoCount and the expected count in the next one: 3 expected bytes
    // read as 0x0300.
    if ((last_status_ & kNoAck) != 0) {
      st = KAVREN_SMB_NO_ACK;
    } else if ((last_status_ & kErrorBits) != 0 || (last_fifo_ & 0xFF) != 0 || ((last_fifo_ >> 8) & 0xFF) != expected) {
      st = KAVREN_SMB_ERROR;
    } else {
      for (uint32_t i = 0; i < expected; ++i) received[i] = uint8_t(reg(kReceiveFifo));
    }
  }
  // After a timeout the phase may still be set; left so, the next interrupt would be taken for a
  // count byte.
  block_phase_ = 0;
  if (block_read) setReg(kEnable, saved_enable_);
  if (st != 0) {
    if (config_.reset_on_error) {
      control(3, 0);
    } else {
      setReg(kDivider, reg(kDivider) | 0x600);
    }
  }
  setReg(kStatus, reg(kStatus));
  // Cleared after the status is written back, so the handler does not report this transaction's
  // bits to the client.
  in_transaction_ = 0;
  if (interrupt_mode_ != 0) {
    setReg(kEnable, enableWord());
    NBRK_interrupt_enable(config_.interrupt);
  }
  // Comes last because the register writes above need the block powered.
  if (config_.auto_power) control(4, 0);
  return st;
}

uint32_t SMBusMaster::sendByte(uint8_t address7, uint8_t value) {
  const uint32_t word = uint32_t((address7 << 1) | value) | kStart | kStop;
  return Run(&word, 1, nullptr, 0, false);
}

// The stop goes on the last byte, whichever that is: the PEC, the last data byte, or the command
// when there is neither. Two data bytes with PEC count as 5 against max_write, address included.
// The sum is 64 bits wide so that a huge n cannot wrap.
uint32_t SMBusMaster::writeCommand(uint8_t address7, uint8_t command, const uint8_t* data, uint32_t n) {
  const uint32_t pec = config_.pec ? 1 : 0;
  if (uint64_t(n) + 2 + pec > config_.max_write || (n != 0 && data == nullptr)) return KAVREN_SMB_BAD_ARGUMENT;
  Frame f;
  f.Address(address7, false);
  f.Byte(command, n == 0 && pec == 0);
  for (uint32_t i = 0; i < n; ++i) f.Byte(data[i], i + 1 == n && pec == 0);
  if (pec != 0) f.Byte(KAVREN_smbus_pec(0, f.bus, f.bus_bytes), true);
  return Run(f.words, f.count, nullptr, 0, false);
}

// The first byte travels as the command, which looks the same on the bus; a single byte leaves no
// data.
uint32_t SMBusMaster::write(uint8_t address7, const uint8_t* data, uint32_t n) {
  if (n == 0 || data == nullptr) return KAVREN_SMB_BAD_ARGUMENT;
  return writeCommand(address7, data[0], data + 1, n - 1);
}

// The PEC runs over the address byte and then the n data bytes, and is compared with the extra
// byte got[n]. buffer is written only on success.
uint32_t SMBusMaster::receive(uint8_t address7, uint8_t* buffer, uint32_t n) {
  const uint32_t pec = config_.pec ? 1 : 0;
  if (n == 0 || n + pec > config_.max_read || n + pec > 255 || buffer == nullptr) return KAVREN_SMB_BAD_ARGUMENT;
  Frame f;
  f.Address(address7, true);
  f.Read(n + pec, true);
  uint8_t got[256];
  uint32_t st = Run(f.words, f.count, got, n + pec, false);
  if (st == 0 && pec != 0) {
    const uint8_t crc = KAVREN_smbus_pec(KAVREN_smbus_pec(0, f.bus, f.bus_bytes), got, n);
    if (crc != got[n]) st = KAVREN_SMB_BAD_PEC;
  }
  if (st == 0) std::memcpy(buffer, got, n);
  return st;
}

// No stop is set on the written bytes, so the second address follows as a repeated start and the
// device sees one transaction. The PEC covers both address bytes, the data between them and the
// reply.
uint32_t SMBusMaster::writeRead(uint8_t address7, const uint8_t* data, uint32_t n, uint8_t* buffer, uint32_t r) {
  const uint32_t pec = config_.pec ? 1 : 0;
  if (n >= config_.max_write || r == 0 || r + pec > config_.max_read || r + pec > 255 || buffer == nullptr ||
      (n != 0 && data == nullptr)) {
    return KAVREN_SMB_BAD_ARGUMENT;
  }
  Frame f;
  f.Address(address7, false);
  for (uint32_t i = 0; i < n; ++i) f.Byte(data[i]);
  f.Address(address7, true);
  f.Read(r + pec, true);
  uint8_t got[256];
  uint32_t st = Run(f.words, f.count, got, r + pec, false);
  if (st == 0 && pec != 0) {
    const uint8_t crc = KAVREN_smbus_pec(KAVREN_smbus_pec(0, f.bus, f.bus_bytes), got, r);
    if (crc != got[r]) st = KAVREN_SMB_BAD_PEC;
  }
  if (st == 0) std::memcpy(buffer, got, r);
  return st;
}

uint32_t SMBusMaster::readCommand(uint8_t address7, uint8_t command, uint8_t* buffer, uint32_t n) {
  return writeRead(address7, &command, 1, buffer, n);
}

// Both words travel low byte first: 0x1234 is sent as 0x34, 0x12, and a reply of 0x78, 0x56 reads
// as 0x5678. A null reply discards the answer.
uint32_t SMBusMaster::processCall(uint8_t address7, uint8_t command, uint16_t value, uint16_t* reply) {
  const uint8_t data[3] = {command, uint8_t(value), uint8_t(value >> 8)};
  uint8_t got[2] = {};
  const uint32_t st = writeRead(address7, data, 3, got, 2);
  if (st == 0 && reply != nullptr) *reply = uint16_t(got[0] | (got[1] << 8));
  return st;
}

// The count byte limits n to 255. The longest frame is then address, command, count, 255 data
// bytes and PEC, 259 words, which fits kMaxWords.
uint32_t SMBusMaster::blockWrite(uint8_t address7, uint8_t command, const uint8_t* data, uint32_t n) {
  const uint32_t pec = config_.pec ? 1 : 0;
  if (n == 0 || n > 255 || n + pec >= config_.max_write || data == nullptr) return KAVREN_SMB_BAD_ARGUMENT;
  Frame f;
  f.Address(address7, false);
  f.Byte(command);
  f.Byte(uint8_t(n));
  for (uint32_t i = 0; i < n; ++i) f.Byte(data[i], i + 1 == n && pec == 0);
  if (pec != 0) f.Byte(KAVREN_smbus_pec(0, f.bus, f.bus_bytes), true);
  return Run(f.words, f.count, nullptr, 0, false);
}

// On entry *length is the buffer's size, on success the number of bytes received; a failure leaves
// it as it was.
uint32_t SMBusMaster::blockRead(uint8_t address7, uint8_t command, uint8_t* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr || *length == 0) return KAVREN_SMB_BAD_ARGUMENT;
  Frame f;
  f.Address(address7, false);
  f.Byte(command);
  f.Address(address7, true);
  // Reads just the count byte and sets no stop, so the transaction stays open until Interrupt asks
  // for the rest.
  f.Read(1, false);
  uint8_t got[257];
  const uint32_t st = Run(f.words, f.count, got, 0, true);
  return st != 0 ? st : finishBlock(f.bus, f.bus_bytes, got, buffer, length);
}

// The count byte is not in got, because Interrupt took it from the FIFO, so it enters the PEC on
// its own between the sent bytes and the data. The PEC itself follows the data, at got[count].
uint32_t SMBusMaster::finishBlock(const uint8_t* sent, uint32_t sent_bytes, const uint8_t* got, uint8_t* buffer,
                                  uint32_t* length) const {
  const uint32_t count = block_count_;
  // A block larger than the buffer: *length stays the buffer's size.
  if (count > *length) return KAVREN_SMB_TOO_SMALL;
  if (config_.pec) {
    const uint8_t c = uint8_t(count);
    uint8_t crc = KAVREN_smbus_pec(0, sent, sent_bytes);
    crc = KAVREN_smbus_pec(crc, &c, 1);
    crc = KAVREN_smbus_pec(crc, got, count);
    if (crc != got[count]) return KAVREN_SMB_BAD_PEC;
  }
  std::memcpy(buffer, got, count);
  *length = count;
  return 0;
}

// A block write and a block read joined by a repeated start. Both directions share 32 bytes: with
// n = 4 the buffer may be declared as 28 at most.
uint32_t SMBusMaster::blockProcessCall(uint8_t address7, uint8_t command, const uint8_t* data, uint32_t n,
                                       uint8_t* buffer, uint32_t* length) {
  if (data == nullptr || n == 0 || buffer == nullptr || length == nullptr || *length == 0 || uint64_t(n) + *length > 32)
    return KAVREN_SMB_BAD_ARGUMENT;
  Frame f;
  f.Address(address7, false);
  f.Byte(command);
  f.Byte(uint8_t(n));
  for (uint32_t i = 0; i < n; ++i) f.Byte(data[i]);
  f.Address(address7, true);
  f.Read(1, false);
  uint8_t got[257];
  const uint32_t st = Run(f.words, f.count, got, 0, true);
  return st != 0 ? st : finishBlock(f.bus, f.bus_bytes, got, buffer, length);
}

uint32_t SMBusMaster::statusFlags(bool* bit3, bool* bit4) const {
  if (!initialised_ || bit3 == nullptr || bit4 == nullptr) return KAVREN_SMB_BAD_ARGUMENT;
  const uint32_t status = reg(kStatus);
  *bit3 = (status & (1u << 3)) != 0;
  *bit4 = (status & (1u << 4)) != 0;
  return 0;
}

// Writes the name at offset 0 and five words from offset 16, or nothing if the space is too small.
// It takes no lock, so a crash during a transaction does not block it.
uint64_t SMBusMaster::crashSection(uint8_t* buffer, uint64_t space) const {
  if (buffer == nullptr || space < kCrashSectionSize) return 0;
  uint8_t section[kCrashSectionSize] = {};
  // At most 15 characters are copied into the zeroed section, so byte 15 stays the terminator.
  if (config_.name != nullptr) std::strncpy(reinterpret_cast<char*>(section), config_.name, 15);
  // The block's own registers only while it is powered.
  const bool powered = initialised_ && power_refs_ > 0;
  const uint32_t words[5] = {last_status_, last_fifo_, power_refs_, powered ? reg(kStatus) : 0xFFFFFFFFu,
                             powered ? reg(kFifoCount) : 0xFFFFFFFFu};
  std::memcpy(section + 16, words, sizeof words);
  std::memcpy(buffer, section, kCrashSectionSize);
  return kCrashSectionSize;
}

uint64_t SMBusMaster::CrashHandler(void* self, void* buffer, uint64_t space) {
  return static_cast<const SMBusMaster*>(self)->crashSection(static_cast<uint8_t*>(buffer), space);
}
