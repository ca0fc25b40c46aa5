// The hub's I2C buses: the bus driver (one I2CController per I2C block),
// the handle drivers hold (i2cdevice) and the power-time tracker.
//
// A transfer is a list of command words, one per byte on the bus: bits 0-7
// the byte (or a read's count), 0x100 START (the byte is the address),
// 0x200 STOP, 0x400 READ; bits 24-31 must be 0. It is queued into one of
// sixteen slots, run by the controller's interrupt-driven state machine on
// the run loop "i2c_worker", and waited for by the calling thread (never
// by "i2c_worker" itself).
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"
#include "nimbra/semaphore.h"
#include "nimbra/thread.h"

inline constexpr uint32_t KAVREN_I2C_START = 0x100;
inline constexpr uint32_t KAVREN_I2C_STOP = 0x200;
inline constexpr uint32_t KAVREN_I2C_READ = 0x400;
inline constexpr uint32_t KAVREN_I2C_MAX_BYTES = 64;
inline constexpr uint32_t KAVREN_I2C_SLOTS = 16;
inline constexpr uint32_t KAVREN_I2C_ANY_SLOT = 255;
inline constexpr uint32_t KAVREN_I2C_MAX_CONTROLLERS = 3;
inline constexpr uint64_t KAVREN_I2C_TIMEOUT_US = 10000;

// Status codes of the bus.
inline constexpr uint32_t KAVREN_I2C_JAMMED = 0xE00002CA;
inline constexpr uint32_t KAVREN_I2C_BUS_ERROR = 0xE00002E9;
inline constexpr uint32_t KAVREN_I2C_NO_SLOT = 0xE00002DA;

// i2cdevice flags.
inline constexpr uint32_t KAVREN_I2C_WIDE_REGISTER = 0x1;
inline constexpr uint32_t KAVREN_I2C_LOW_BYTE_FIRST = 0x2;
inline constexpr uint32_t KAVREN_I2C_RETRY = 0x100;
inline constexpr uint32_t KAVREN_I2C_FATAL = 0x200;

// The platform's description of one I2C block: its register window (as
// mapped), interrupt, clock divider and five timing words.
struct kavren_i2c_bus {
  const char* name;
  uint64_t base;
  uint32_t interrupt;
  uint32_t divider;
  uint32_t timing[5];
};

// Time spent in each state (microseconds) and entries into it. A level
// tracker chooses its state from a value by a descending table of
// thresholds (one state each) and a last, idle state.
struct powerlog {
  static constexpr uint32_t kMaxStates = 12;
  uint64_t last_change;
  uint32_t state;
  uint32_t count;
  struct {
    uint32_t time;
    uint32_t entries;
  } records[kMaxStates];
  uint32_t thresholds[kMaxStates - 1];
  uint32_t threshold_count;
  uint32_t idle;
};
void powerlog_init(powerlog* log, uint32_t states);
// A level tracker: the thresholds (descending, copied) and the idle state
// after them; false when they do not fit (the tracker then has no states).
bool powerlog_init_levels(powerlog* log, const uint32_t* thresholds, uint32_t count);
void powerlog_reset(powerlog* log);
void powerlog_set_state(powerlog* log, uint32_t state);
// The same at a time the caller read (microseconds of the hub's clock).
void powerlog_set_state_at(powerlog* log, uint32_t state, uint64_t now);
// Value 0: the idle state; otherwise the first state whose threshold is
// not above the value, the last threshold's when none is.
void powerlog_set_level(powerlog* log, uint32_t value);
// The state's accumulated time, brought up to date; entries in *count.
uint32_t powerlog_report(powerlog* log, uint32_t index, uint32_t* count);

struct kavren_i2c_statistics {
  uint32_t transCnt, success, errorCnt, bytesCnt, intrCnt, eAbort, eNoDev, eJammed, eTimeout, eOther;
};

struct I2CSlot {
  const uint32_t* list;
  uint32_t count;
  uint32_t state;  // 0 free, 2 allocated, 5 ready, 6 running
  uint8_t timed_out;
  uint8_t ends_with_read;
  uint64_t completion_time;
  uint8_t* read_buffer;
  uint32_t read_total;
  uint32_t first_word, words, read_offset, read_count, byte_count, messages;
  uint32_t result;
  uint32_t status, fifo;
};

class i2cdevice;

class I2CController {
 public:
  // Set-up of a block (flags bit 0: an unexpected timeout stops the
  // image). The first one creates "i2c_worker".
  void init(const kavren_i2c_bus* bus, uint32_t flags);
  // The controller of a bus, or null.
  static I2CController* find(const kavren_i2c_bus* bus);
  static void resetRegistry();

  uint32_t bindDevice(i2cdevice* device);
  uint32_t readRegister(i2cdevice* device, uint32_t reg, void* buffer, uint32_t length);
  uint32_t writeRegister(i2cdevice* device, uint32_t reg, const void* data, uint32_t length);
  uint32_t writeRead(i2cdevice* device, const uint8_t* data, uint32_t n, void* read_buffer, uint32_t r);
  uint32_t runCommandList(i2cdevice* device, const uint32_t* list, uint32_t count, void* read_buffer, uint32_t length);

  uint32_t allocateSlot(uint32_t index, uint32_t* got);
  void freeSlot(uint32_t index);

  const kavren_i2c_statistics& statistics() const { return stats_; }
  powerlog& power() { return power_; }
  bool powered() const { return powered_ != 0; }
  const kavren_i2c_bus* bus() const { return bus_; }

 private:
  // The block's two reports for the host (at init): "I2C traffic" (the
  // ten counters) and "I2C Power" ("OFF"/"ON" time and entries).
  void registerReports(uint32_t index);
  void planSegment(I2CSlot* slot, uint32_t first, uint32_t read_offset);
  void schedule();
  void startHardware(bool single, bool ends_with_read, uint32_t read_count);
  void powerDownIfIdle();
  void finishTransfer(I2CSlot* slot, uint64_t time);
  static void interrupt(void* self);
  static uint32_t scheduleAction(void* self);
  static void completeAction(void* self, RunLoopEventSource*);
  static void timeoutAction(void* self, RunLoopEventSource*);
  uint32_t reg(uint32_t offset) const;
  void setReg(uint32_t offset, uint32_t value) const;

  uint32_t free_ = 0;
  I2CSlot slots_[KAVREN_I2C_SLOTS] = {};
  nbrk_semaphore done_[KAVREN_I2C_SLOTS] = {};
  nbrk_lock lock_ = 0;
  uint8_t busy_ = 0, powered_ = 0, kick_pending_ = 0;
  int32_t current_ = -1;
  uint32_t ready_ = 0;
  const kavren_i2c_bus* bus_ = nullptr;
  RunLoopEventSource schedule_source_ = {};
  RunLoopEventSource complete_source_ = {};
  TimerRunLoopEventSource timeout_ = {};
  uint64_t start_time_ = 0, last_completion_ = 0;
  uint8_t fatal_on_timeout_ = 0;
  uint32_t timing0_ = 0;
  uint32_t enable_mask_ = 0;
  kavren_i2c_statistics stats_ = {};
  powerlog power_ = {};
};

// The handle a driver holds for one slave.
class i2cdevice {
 public:
  virtual ~i2cdevice() = default;
  void init(const kavren_i2c_bus* bus, uint8_t address8, uint32_t flags);
  // Binds to a controller directly (no bus identity).
  void initOn(I2CController* controller, uint8_t address8, uint32_t flags);

  virtual uint32_t busKind() { return 2; }
  virtual uint32_t bind();
  virtual uint32_t read(uint32_t reg, void* buffer, uint32_t length);
  virtual uint32_t write(uint32_t reg, const void* data, uint32_t length);
  virtual uint32_t transfer(const uint8_t* data, uint32_t n, void* read_buffer, uint32_t r);
  virtual uint32_t run(const uint32_t* list, uint32_t count, void* read_buffer, uint32_t length);
  // The six counters (24 bytes): reads, read errors, writes, write errors,
  // transfers, transfer errors.
  virtual void getStatistics(uint32_t out[6]);
  virtual void clearStatistics();

  I2CController* controller = nullptr;
  uint32_t slot = KAVREN_I2C_ANY_SLOT;
  uint8_t address = 0;
  bool wide = false, low_first = false, retry = false, fatal = false;
  nbrk_lock lock = 0;
  uint32_t counters[6] = {};
  const kavren_i2c_bus* identity = nullptr;

 private:
  uint32_t Attempt(bool is_read, uint32_t reg, void* buffer, uint32_t length);
};

// The command-list rules, for the controller and its tests: every message
// begins with START, the last word has STOP, bits 24-31 are 0. The sum of
// the read counts goes to *read_total.
bool KAVREN_i2c_list_valid(const uint32_t* list, uint32_t count, uint32_t* read_total);
