// The register-sequence engine ("SCM") and the drivers' side of it.
//
// `ScmDevice` drives the engine block: channels bound to SPI targets, each
// running a command buffer in memory once or from its own timer and
// writing the answers, behind a two-word time stamp, into a response ring
// in memory. `SPISCMController` turns a driver's list of register
// operations into such a sequence (one bus word per data word, the read
// bit or write mask applied to register addresses), runs it synchronously
// (50 ms at most) or periodically, and decodes the answers back.
// `SCMBusClient` is what a sensor driver holds: register reads and writes,
// raw words and the queued sample sequence.
#pragma once

#include <cstdint>

#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "nimbra/timer.h"

// Engine statuses (bit 31 or bit 28 set: an error).
enum : uint32_t {
  KAVREN_SCM_BAD_ARGUMENT = 0x80000001,
  KAVREN_SCM_UNKNOWN_OPERATION = 0x80000003,
  KAVREN_SCM_TOO_SMALL = 0x80000004,
  KAVREN_SCM_NO_MEMORY = 0x80000005,
  KAVREN_SCM_NOT_READY = 0x80000007,  // asleep, or busy
  KAVREN_SCM_BUS_ERROR = 0x8000000A,
  KAVREN_SCM_UNSUPPORTED = 0x8000000B,
  KAVREN_SCM_TIMEOUT = 0x8000000F,
  KAVREN_SCM_ABORTED = 0x80000011,
  KAVREN_SCM_OVERFLOW = 0x10000001,
};
constexpr bool KAVREN_scm_failed(uint32_t status) { return (status & 0x90000000u) != 0; }
// The host status of an engine status.
uint32_t KAVREN_scm_host_status(uint32_t status);

// The physical address the engine is given for firmware memory: the
// kernel's translation unless the platform gives its own.
uint64_t KAVREN_dma_physical(const void* p);
void KAVREN_set_dma_translation(uint64_t (*translate)(const void* p));

inline constexpr uint32_t KAVREN_SCM_CHANNELS = 8;
inline constexpr uint32_t KAVREN_SCM_CONFIG_SIZE = 120;

// The engine's companion device (the platform's: the I2C bus controller's
// partner, which sees the bus): control operations 3 reset (after a halt
// that does not keep the saved word), 4 before power-down, 5 after
// power-up, and in I2C mode 21 with the recovery hook (a) and the engine
// (b), which it calls when the bus fails a run.
class KavrenScmCompanion {
 public:
  virtual uint32_t control(uint32_t operation, uint64_t a, uint64_t b) = 0;

 protected:
  ~KavrenScmCompanion() = default;
};
using kavren_scm_recovery = void (*)(void* engine);

// The engine's events: (argument, channel or KAVREN_SCM_NO_CHANNEL, kind,
// code, the error status's other bits). Kinds 1 and 2: an error interrupt
// (code 0x8000000A or 0x8000000F), which stops the image unless the result
// has bit 0 set; 3 and 4: a recovery, without or with the channel the bus
// failed (code 0x8000000A).
using kavren_scm_event = uint32_t (*)(void* argument, uint32_t channel, uint32_t kind, uint32_t code,
                                      uint32_t rest);
inline constexpr uint32_t KAVREN_SCM_NO_CHANNEL = 0xFFFFFFFF;

struct kavren_scm_desc {
  const char* name;
  uint64_t base;  // the mapped register window
  uint32_t mode;  // 1: I2C-type engine; otherwise SPI
  bool on_demand;  // powered only while channels are configured
  uint32_t timeout_us;  // 0: 10000
  uint32_t channels;
  uint32_t type1_interrupt, type0_interrupt, error_interrupt;
  uint32_t clock_hz;
  KavrenScmCompanion* companion = nullptr;  // none: the engine goes without
};

using kavren_scm_callback = void (*)(void* argument, uint32_t channel);

class ScmDevice {
 public:
  // Control operation 1: the channel state cleared, the interrupts attached,
  // then awake.
  uint32_t init(const kavren_scm_desc* desc);
  // Control operations: 3 halt (and release unless the argument is non-zero),
  // 4 sleep, 5 wake, 20 configure a channel (argument: a 120-byte
  // configuration), 21 enable or disable the engine, 22 pause, 23 and 24 the
  // crash dump's sizes.
  uint32_t control(uint32_t operation, uint64_t argument, uint64_t* result);
  uint32_t configureChannel(const uint8_t* config, uint64_t length);

  // Methods of a channel.
  uint32_t setCommandBuffer(uint32_t channel, uint64_t physical, uint32_t words, bool ring, uint32_t options);
  uint32_t setResponseRing(uint32_t channel, uint32_t* buffer, uint32_t words, uint32_t response_words,
                           uint32_t entries);
  uint32_t setTimer(uint32_t channel, bool enable, uint32_t period_cycles);
  uint32_t enableChannel(uint32_t channel, bool on);
  uint32_t enableTrigger(uint32_t channel, bool on);
  uint32_t startOnce(uint32_t channel);
  uint32_t available(uint32_t channel, uint32_t* entries);
  uint32_t consume(uint32_t channel, uint32_t entries);
  uint32_t setRepeat(uint32_t channel, uint32_t repeat);
  uint32_t resetRing(uint32_t channel, uint32_t* available_entries);
  uint32_t setCallback(uint32_t channel, uint32_t type, uint32_t repeat, kavren_scm_callback callback, void* argument);
  uint32_t selectInterrupt(uint32_t channel, uint32_t kind);
  uint32_t clearInterrupts(uint32_t channel);
  uint32_t errorStatus(uint32_t channel, uint64_t* status);
  uint32_t errorLatched(uint32_t channel, uint32_t* word);
  uint32_t release(uint32_t channel);
  // The event callback (one; a second is refused with 0x80000007).
  uint32_t setEventCallback(kavren_scm_event callback, void* argument);
  bool hasEventCallback() const { return event_ != nullptr; }
  // Recovery after the bus failed a run (I2C mode; the companion calls it,
  // in interrupt context): every channel stopped with its hardware
  // pointers captured, the engine paused with the companion reset, the
  // event callback told (kind 4 with the failed channel, else 3), the
  // failed channel's abort callback (type 2) called, every running channel
  // flushed with a bus STOP from a scratch buffer and its selector, timer
  // and buffers restored, then every channel's type-0 callback.
  void recover();
  static void Recover(void* engine);
  // The pointers captured at the last recovery (false when none).
  bool capturedPointers(uint32_t channel, uint64_t* write, uint64_t* read) const;
  uint32_t completions(uint32_t channel) const {
    return channel < KAVREN_SCM_CHANNELS ? channels_[channel].completions : 0;
  }

  // The ring entry after the current read position (its words), or null.
  const uint32_t* nextEntry(uint32_t channel) const;
  uint32_t entryWords(uint32_t channel) const;
  uint32_t clockHz() const { return desc_.clock_hz; }
  bool available() const { return !unavailable_; }
  bool powered() const { return powered_; }
  uint32_t configuredChannels() const { return configured_; }

  // The crash-log section ("Cscm"): a 36-byte header, the 48-byte global
  // registers and 112 bytes a channel; nothing below 36 bytes.
  uint32_t crashSection(uint8_t* buffer, uint32_t size);
  // Registers that section with the crash log under "Cscm", value 257.
  uint32_t registerCrashSection();

 private:
  struct Channel {
    uint64_t command;
    uint32_t* ring;
    uint64_t ring_physical;
    uint32_t ring_words;
    uint32_t read_index;
    uint32_t entry_words, response_words;
    kavren_scm_callback callbacks[3];
    void* arguments[3];
    uint8_t flags;  // bit 1 configured, bits 2-3 select mode, bit 4 ring set, bit 5 command set
    uint32_t completions;
    uint8_t captured;
    uint64_t hw_write, hw_read;
    alignas(64) uint32_t params[6];
  };
  uint32_t latestErrorChannel() const;
  uint32_t reg(uint64_t offset) const;
  void setReg(uint64_t offset, uint32_t value) const;
  uint64_t channelBase(uint32_t c) const { return 0x100 + 0x80 * uint64_t(c); }
  bool waitStopped(uint32_t c) const;
  void writeReadPointer(uint32_t c);
  void powerUp();
  void powerDown();
  static void Type0(void* self);
  static void Type1(void* self);
  static void Error(void* self);
  void serve(uint64_t status_offset, uint32_t clear_bits, uint32_t type);

  kavren_scm_desc desc_ = {};
  uint64_t timeout_ticks_ = 0;
  nbrk_lock lock_ = {};
  uint32_t configured_ = 0;
  bool unavailable_ = true;
  bool powered_ = false;
  uint32_t saved_config_ = 0;
  Channel channels_[KAVREN_SCM_CHANNELS] = {};
  kavren_scm_event event_ = nullptr;
  void* event_argument_ = nullptr;
  alignas(64) uint32_t scratch_[16] = {};
};

// ---- The drivers' side ----------------------------------------------------------------------

// One register operation (16 bytes).
struct __attribute__((packed)) kavren_scm_op {
  uint64_t value;   // register (3, 4), data pointer (1, 2), the data itself (inline), a raw word (6)
  uint16_t length;  // bytes (1, 2)
  uint8_t type;     // 1 read, 2 write, 3 register for a read, 4 register for a write, 5 and 6 no bus words
  uint8_t flags;    // bit 0: inline
  uint32_t reserved = 0;
};
static_assert(sizeof(kavren_scm_op) == 16);

struct kavren_scm_bus_config {
  uint32_t address_length;  // 1, 2 or 4
  uint32_t data_width;      // 1, 2 or 4 (0: 1)
  uint8_t big_endian;
  uint8_t fill;             // dummy read words all zeros instead of all ones
  uint8_t debug;
  uint32_t write_mask;      // 0: 0xFFFFFFFF
  uint32_t write_or, read_or;
};

class SCMBusClient;

// One channel use: its buffers, callback and statistics.
struct kavren_scm_record {
  SCMBusClient* client;
  uint16_t channel;
  uint8_t device_address;
  // The running mode: 0 stopped, 1 running, 2 running and armed for
  // repetition (the completion routine starts the sequence again).
  uint8_t running;
  uint8_t data_width;
  uint32_t* command;  // in use: the caller's or allocated by the controller
  uint32_t* response;
  uint32_t response_bytes;  // one entry's answer
  // Caller-owned buffers and their sizes in bytes (none: the controller
  // allocates); the controller never frees these.
  uint32_t* user_command;
  uint32_t user_command_bytes;
  uint32_t* user_response;
  uint32_t user_response_bytes;
  const kavren_scm_op* ops;
  uint32_t op_count;
  void (*callback)(void* argument);
  void* argument;
  uint8_t pending;
  uint8_t errors;  // stops at 255
  // One a status: 0x80000001, 2, 6, 7, 0xA, 0xB, 0xC, 0xE, 0xF, 0x11, any other.
  uint8_t by_status[12];
  // The first 16 bytes of the command buffer at the last two errors, in
  // turn, each with its time.
  struct Snapshot {
    uint64_t time;
    uint8_t command[16];
  } snapshots[2];
  uint8_t snapshot_next;
  uint32_t reads;
  uint8_t last[64];
  // The completion routine's times (at its start and at its end), in two
  // pairs used in turn; `stamp_toggle` selects the current pair.
  struct Stamps {
    uint64_t start, end;
  } stamps[2];
  uint8_t stamp_toggle;
};
inline constexpr uint8_t KAVREN_SCM_REPEAT = 2;

class SPISCMController {
 public:
  explicit SPISCMController(ScmDevice* engine) : engine_(engine) {}
  virtual ~SPISCMController() = default;
  // 1 SPI, 3 I2C.
  uint32_t kind() const { return i2c_ ? 3 : 1; }
  // The record's channel from a 120-byte channel configuration (its select
  // line the record's device address); a failure stops the image.
  void configure(kavren_scm_record* record, const uint8_t* config);
  void releaseChannel(kavren_scm_record* record);
  // A list once, synchronously: 0, or the engine status (0x8000000F after
  // 50 ms without completion); the answer into `out` (zeroed on failure).
  uint32_t run(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, uint8_t* out, uint32_t out_size);
  // A list every `period_us` into a ring of `entries`; `callback` when a
  // run has left an entry, once until the driver reads again.
  void startPeriodic(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, uint32_t period_us,
                     uint32_t entries, void (*callback)(void*), void* argument);
  // A list every `period_us` without a ring: each run's answer replaces
  // the last.
  void startPeriodicWithoutRing(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count,
                                uint32_t period_us, void (*callback)(void*), void* argument);
  // A list once, asynchronously: `callback` at its completion; the answer
  // waits for readNext, and complete() makes the record ready again.
  void startAsync(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, void (*callback)(void*),
                  void* argument);
  // Caller-owned command and response buffers (sizes in bytes; null for
  // either: the controller allocates it). A prepared list that does not
  // fit one stops the image.
  void attachBuffers(kavren_scm_record* record, uint32_t* command, uint32_t command_bytes, uint32_t* response,
                     uint32_t response_bytes);
  // The record's channel run once more (its prepared list): the engine status.
  uint32_t trigger(kavren_scm_record* record);
  // The running mode (0, 1 or KAVREN_SCM_REPEAT); the channel enabled for
  // a mode other than 0, stopped for 0.
  void setRunning(kavren_scm_record* record, uint8_t mode);
  // The answer bytes of one ring entry of the prepared list.
  uint32_t entryBytes(const kavren_scm_record* record) const { return record->response_bytes; }
  // The record's response ring emptied.
  void resetRing(kavren_scm_record* record);
  // The completion routine: when the record's result is pending, its
  // times in the current pair, the flag cleared, the ring reset and, when
  // armed for repetition, the list started again; the pair flipped and
  // the channel back to interrupting at each run's end.
  void complete(kavren_scm_record* record);
  // The next ring entry: 1 with its answer and time stamp (ticks), 0 when none.
  uint32_t readNext(kavren_scm_record* record, uint8_t* out, uint32_t out_size, uint64_t* timestamp);
  // Running mode 0, the channel stopped with its interrupts, timer and
  // abort callback off; the buffers the controller allocated released.
  void stop(kavren_scm_record* record);
  // A run that times out resets the engine (control operation 3) when set;
  // off unless the platform sets it.
  void setResetOnTimeout(bool on) { reset_on_timeout_ = on; }

  // Words of a list (command words equal response words on SPI).
  static uint32_t words(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count);
  static void encode(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, uint32_t* out,
                     uint32_t capacity);
  static void decode(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, const uint32_t* answers,
                     uint8_t* out, uint32_t out_size);

  // The debug texts. DumpSequence (the client's debug bit 0, at each
  // prepared list): one line an operation ("%s: Read      [%02x]" length,
  // "%s: Write     [%02x] %02x..." length and first byte, "%s: ReadReg%02u
  // [%02x]" and "%s: WriteReg%02u[%02x]" address bits and register; none
  // for types 5 and 6; another type stops the image). Its length, 0 for
  // none.
  static uint32_t describe(const kavren_scm_record* record, const kavren_scm_op& op, char* out, uint32_t size);
  static void dumpSequence(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count);

  // The event log the controller keeps once it has hooked its engine's
  // event callback (at its first configuration): the last ten {time,
  // kind, code, channel} and the count of all.
  struct Event {
    uint64_t time;
    uint32_t code, value, extra;
  };
  static constexpr uint32_t kEvents = 10;
  uint32_t eventCount() const { return event_count_; }
  // The n-th newest (0 the newest); null past what is kept.
  const Event* event(uint32_t n) const;

 protected:
  SPISCMController(ScmDevice* engine, bool i2c) : engine_(engine), i2c_(i2c) {}

 private:
  void prepare(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, uint32_t entries);
  void releaseBuffers(kavren_scm_record* record);
  void countError(kavren_scm_record* record, uint32_t status);
  static void Done(void* argument, uint32_t channel);
  static void Failed(void* argument, uint32_t channel);
  static void PeriodicDone(void* argument, uint32_t channel);
  static void AsyncFailed(void* argument, uint32_t channel);
  void startAsynchronous(kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, bool periodic,
                         uint32_t period_us, uint32_t entries, void (*callback)(void*), void* argument);
  static uint32_t Logged(void* self, uint32_t channel, uint32_t kind, uint32_t code, uint32_t rest);

  ScmDevice* engine_;
  bool i2c_ = false;
  bool reset_on_timeout_ = false;
  Event events_[kEvents] = {};
  uint32_t event_count_ = 0;
  uint8_t configs_[KAVREN_SCM_CHANNELS][KAVREN_SCM_CONFIG_SIZE] = {};
};

// The I2C side, on an I2C-type engine: the same records and runs, with the
// I2C controller's command words (one a byte: 0x100 START with the address
// byte, 0x200 STOP, 0x400 READ with its count) for the record's 7-bit
// device address, and the bytes read as the answers.
class I2CSCMController : public SPISCMController {
 public:
  explicit I2CSCMController(ScmDevice* engine) : SPISCMController(engine, true) {}
  // The record's channel with the controller's own configuration: plain
  // protocol, the device address as its target, 8 bits a word
  // times the client's data width (1 without a client).
  void configureOwn(kavren_scm_record* record);
  // Types 3 and 4: the address byte and the register's bytes; 1: a
  // repeated START with the read address (unless right after a read) and
  // the read word; 2: a word a byte.
  static uint32_t commandWords(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count);
  // The bytes read.
  static uint32_t responseWords(const kavren_scm_op* ops, uint32_t count);
  static void encode(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, uint32_t* out,
                     uint32_t capacity);
  static void decode(const kavren_scm_record* record, const kavren_scm_op* ops, uint32_t count, const uint32_t* answers,
                     uint8_t* out, uint32_t out_size);
  // The client's debug bit 1: the encoded words as a box, "| %08x %s%s%s |
  // %#04x |" a word (R, P and S for its READ, STOP and START bits, a space
  // for each it lacks; its low byte) between "+---------------------\" and
  // "\---------------------+".
  static uint32_t boxLine(uint32_t word, char* out, uint32_t size);
  static void printBox(const uint32_t* words, uint32_t count);
};

class SCMBusClient {
 public:
  static constexpr uint32_t kQueue = 16;  // operations: eight register reads
  SCMBusClient(SPISCMController* controller, const kavren_scm_bus_config& bus, uint16_t single_channel,
               uint16_t sample_channel, uint8_t select);
  // An I2C bus client: its records for the 7-bit address (the 8-bit
  // address shifted right by one) on the register-sequence controller of
  // the bus identity (the bus controller singleton's); for another
  // identity it has no controller and its accesses answer 0xE00002C0.
  SCMBusClient(const void* identity, const kavren_scm_bus_config& bus, uint16_t single_channel,
               uint16_t sample_channel, uint8_t address8);

  const kavren_scm_bus_config& bus() const { return bus_; }
  // Method 0: the controller's bus kind (1 SPI, 3 I2C; 0 without one).
  uint32_t kind() const;
  // Method 7: both records' error counts and snapshots cleared.
  void clearStatistics();
  // Method 1: on an I2C controller, records 0 and 1 (when it has a
  // sample channel below 255) configured with the controller's own
  // configuration; an SPI client's driver configures its records itself.
  uint32_t bind();
  kavren_scm_record* record(uint32_t i) { return &records_[i & 1]; }

  // Host statuses.
  uint32_t readRegister(uint32_t reg, void* buffer, uint32_t length);
  uint32_t writeRegister(uint32_t reg, const void* data, uint32_t length);
  // Words below 0x1000000 each, run as they are: 0, 0xE00002C7 for a
  // larger word (nothing run), 0xE00002BC on failure.
  uint32_t runWords(const uint32_t* words, uint32_t count);
  // At most eight reads before startQueued: a ninth is refused (0xE00002C2).
  uint32_t queueRead(uint32_t reg, uint32_t length);
  uint32_t queued() const { return queued_; }
  // The queued reads every `period_us` into a ring of `entries` (queue
  // emptied); 0xE00002C7 for a client without a sample channel.
  uint32_t startQueued(uint32_t period_us, uint32_t entries, void (*callback)(void*), void* argument);
  // Method 4: 0xE00002C7.
  uint32_t unsupported() const;
  // Method 8: the client itself.
  SCMBusClient* self() { return this; }
  // The sample sequence's record (record 1), or record 0 for a client
  // without a sample channel: its running mode and channel, its
  // completion routine (kick), its next answer and its stop.
  void start(uint8_t mode);
  void kick();
  // 1 with the next sample sequence's answer, 0 when none.
  uint32_t readNext(uint8_t* out, uint32_t out_size, uint64_t* timestamp);
  void stop();

 private:
  kavren_scm_record* sample() { return &records_[records_[1].channel < 255 ? 1 : 0]; }

  SPISCMController* controller_;
  kavren_scm_bus_config bus_;
  kavren_scm_record records_[2] = {};
  kavren_scm_op queue_[kQueue] = {};
  kavren_scm_op sample_ops_[kQueue] = {};
  uint32_t queued_ = 0, sample_count_ = 0;
};
