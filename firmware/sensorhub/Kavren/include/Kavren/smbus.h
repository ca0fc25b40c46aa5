// The SMBus master: an I2C block driven directly, one transaction at a
// time, with optional packet error checking (CRC-8, polynomial 0x07, over
// every byte on the bus including the address bytes).
//
// Status codes are the kernel's device codes: 0x80000001 bad argument,
// 0x80000003 unknown operation, 0x80000004 a block larger than the buffer,
// 0x80000007 not powered, 0x8000000A bus error or incomplete, 0x8000000C
// no acknowledge, 0x8000000F time-out, 0x80000014 bad PEC.
#pragma once

#include <cstdint>

#include "nimbra/semaphore.h"
#include "nimbra/thread.h"

class KavrenPowerManager;

inline constexpr uint32_t KAVREN_SMB_BAD_ARGUMENT = 0x80000001;
inline constexpr uint32_t KAVREN_SMB_UNKNOWN_OPERATION = 0x80000003;
inline constexpr uint32_t KAVREN_SMB_TOO_SMALL = 0x80000004;
inline constexpr uint32_t KAVREN_SMB_NOT_POWERED = 0x80000007;
inline constexpr uint32_t KAVREN_SMB_ERROR = 0x8000000A;
inline constexpr uint32_t KAVREN_SMB_NO_ACK = 0x8000000C;
inline constexpr uint32_t KAVREN_SMB_TIMEOUT = 0x8000000F;
inline constexpr uint32_t KAVREN_SMB_BAD_PEC = 0x80000014;

uint8_t KAVREN_smbus_pec(uint8_t crc, const uint8_t* data, uint64_t length);

struct kavren_smbus_config {
  const char* name;
  uint64_t base;  // the mapped register window
  uint32_t interrupt;
  uint32_t divider;
  uint32_t timing[5];  // all non-zero
  uint32_t max_read;   // 0: 128
  uint32_t max_write;  // 0: 128
  bool auto_power;     // powered around each transaction
  bool pec;
  bool reset_on_error;
  uint64_t timeout_us;  // 0: wait without limit
  // The block's power domain (none: always powered once initialised, or
  // around each transaction with auto_power).
  KavrenPowerManager* pmgr = nullptr;
  uint32_t domain = 0;
};

class SMBusMaster {
 public:
  // 1 initialise (with a power domain: powered, with one reference, when
  // the domain is on), 2 nothing, 3 reset (the domain's override bit pulsed
  // for a tick, then the block programmed again when powered), 4 drop a
  // power reference (the domain off at the last), 5 take one (the domain
  // on and the block programmed at the first; a domain that does not come
  // on gives the power manager's status and no reference), 20 set the clock divider
  // (argument 0 refused) and reset the block as 3 does. A failed
  // transaction resets the block with reset_on_error, else only its FIFOs.
  // Initialisation registers the crash-log section "Csmb" (version 257); a second one changes nothing.
  uint32_t control(uint32_t operation, uint64_t argument);
  // Control 21: interrupt mode on (with the client's callback) or off.
  // While it is on and no transaction runs, the block's interrupts go to
  // the client with their status mapped (0x800040: 0x8000000F, 0x7000000:
  // 0x8000000A, bit 21: 0x8000000C, else 0), in interrupt context, and the
  // block's FIFOs are reset and its status cleared; a transaction switches
  // it off for its duration.
  using InterruptClient = void (*)(void* argument, uint32_t status);
  uint32_t setInterruptMode(bool on, InterruptClient client, void* argument);
  void configure(const kavren_smbus_config& config) { config_ = config; }

  // Method 3: a write whose first byte is the command (n >= 1).
  uint32_t write(uint8_t address7, const uint8_t* data, uint32_t n);
  uint32_t sendByte(uint8_t address7, uint8_t value);
  uint32_t receive(uint8_t address7, uint8_t* buffer, uint32_t n);
  uint32_t writeCommand(uint8_t address7, uint8_t command, const uint8_t* data, uint32_t n);
  uint32_t readCommand(uint8_t address7, uint8_t command, uint8_t* buffer, uint32_t n);
  uint32_t writeRead(uint8_t address7, const uint8_t* data, uint32_t n, uint8_t* buffer, uint32_t r);
  uint32_t processCall(uint8_t address7, uint8_t command, uint16_t value, uint16_t* reply);
  // *length: the buffer's size in, the block's count out (the buffer's
  // size when the block does not fit, with KAVREN_SMB_TOO_SMALL).
  uint32_t blockRead(uint8_t address7, uint8_t command, uint8_t* buffer, uint32_t* length);
  uint32_t blockWrite(uint8_t address7, uint8_t command, const uint8_t* data, uint32_t n);
  // Method 13: a block written, then a block read back in the same
  // message; at least one byte each way, 32 at most together (else
  // 0x80000001); *length as for blockRead.
  uint32_t blockProcessCall(uint8_t address7, uint8_t command, const uint8_t* data, uint32_t n, uint8_t* buffer,
                            uint32_t* length);
  // Method 14: bits 3 and 4 of the status register.
  uint32_t statusFlags(bool* bit3, bool* bit4) const;

  uint32_t powerReferences() const { return power_refs_; }

  // The crash-log section: the name (16 bytes, terminated), then u32 last
  // status, last FIFO count, power references, and the status and FIFO
  // count registers (0xFFFFFFFF each while the block is unpowered). A
  // buffer of fewer than 36 bytes gets nothing.
  static constexpr uint64_t kCrashSectionSize = 36;
  uint64_t crashSection(uint8_t* buffer, uint64_t space) const;

 private:
  // One transaction: the words, then the bytes expected back (PEC and all).
  uint32_t Run(const uint32_t* words, uint32_t count, uint8_t* received, uint32_t expected, bool block_read);
  // The block read's end: the count against the buffer, the PEC of the
  // whole message (`sent`: its bytes before the count), the copy.
  uint32_t finishBlock(const uint8_t* sent, uint32_t sent_bytes, const uint8_t* got, uint8_t* buffer,
                       uint32_t* length) const;
  uint32_t enableWord() const { return interrupt_mode_ != 0 ? 0x6A00040u : 0x8000000u; }
  void Program();
  // The domain's override pulsed for a tick, then the block programmed
  // again when it is powered.
  void Reset();
  static uint64_t CrashHandler(void* self, void* buffer, uint64_t space);
  static void Interrupt(void* self);
  uint32_t reg(uint32_t offset) const;
  void setReg(uint32_t offset, uint32_t value) const;

  kavren_smbus_config config_ = {};
  nbrk_lock lock_ = 0;
  nbrk_semaphore done_ = {};
  uint32_t power_refs_ = 0;
  uint32_t last_status_ = 0, last_fifo_ = 0;
  // Block read: the interrupt reads the count and asks for the rest.
  volatile uint8_t block_phase_ = 0;
  volatile uint32_t block_count_ = 0;
  uint32_t saved_enable_ = 0;
  bool initialised_ = false;
  volatile uint8_t interrupt_mode_ = 0;  // switched on by the client
  volatile uint8_t in_transaction_ = 0;
  InterruptClient client_ = nullptr;
  void* client_argument_ = nullptr;
};
