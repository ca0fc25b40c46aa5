// The wireless-charging bridge (wireless/charger.h).
#include "wireless/charger.h"

#include <cstring>

#include "Kavren/hubutil.h"
#include "Kavren/reports.h"
#include "Kavren/service.h"
#include "Kavren/status.h"

namespace {

// Tag passed with each KAVREN_log call in this file; the line number beside it tells the calls
// apart.
constexpr const char* kFile = "ZIRB";
// The answer query gives when the chip's own descriptor can't be read, is empty or doesn't fit.
// The array bound fixes it at 50 bytes, and query checks the caller's capacity against that size
// before copying.
constexpr uint8_t kDefaultDescriptor[ZIRB_DESCRIPTOR_BYTES] = {
    0x06, 0x00, 0xFF, 0x09, 0x36, 0xA1, 0x01, 0x06, 0x00, 0xFF, 0x09, 0x36, 0xA1, 0x00, 0x85, 0x01, 0x95,
    0x01, 0x75, 0x08, 0x82, 0x22, 0x01, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x36, 0xA1, 0x00, 0x85, 0x02, 0x95,
    0x01, 0x75, 0x08, 0x82, 0x22, 0x01, 0xC0, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x0B, 0xA1, 0x01, 0xC0};
constexpr uint8_t kCommandRegister = 0xF1;
constexpr uint8_t kPassThrough = 0x82;
constexpr uint8_t kChargerEvent = 0xA0;

// The command word of a get (2) or set (3) report of type 0, 1 or 2.
uint16_t Command(uint8_t request, uint8_t type) { return uint16_t((request << 8) | (0x1F + 0x10 * type)); }

// Joins four bytes, low byte first, one at a time, because the callers read at odd offsets such as
// r + 7 where a direct 32-bit load could be misaligned. D2 04 00 00 gives 0x4D2, or 1234.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

// The transport ---------------------------------------------------------------------------

void ZIRBTransport::init(const kavren_i2c_bus* bus, uint8_t address8, uint16_t pin) {
  device_.init(bus, address8, KAVREN_I2C_RETRY);
  device_.bind();
  // Only remembered here; the interrupt is set up in start, once there is a run loop to put it on.
  pin_ = pin;
}

void ZIRBTransport::start(RunLoop* loop, void (*input)(void*, const uint8_t*, uint32_t, uint64_t),
                          ZIRBTransferLog::Sink line, void* context) {
  // The callbacks are stored before the pin is looked at, so a transport without an interrupt
  // still delivers reports and log lines when readInput is called directly.
  input_ = input;
  line_ = line;
  context_ = context;
  if (pin_ == 0) return;
  RunLoopEventSource::init(&irq_.source, &Edge, this);
  GpioRunLoopEventSource::init(&irq_, pin_);
  GpioRunLoopEventSource::configure(&irq_, 1);
  // The source disarms after each event, so one raised line gives one read; Edge has to enable it
  // again or no further report would be read.
  irq_.disarm_after_event = 1;
  RunLoop::addEventSource(loop, &irq_.source.base);
  // Enabled last: by now the callbacks, the handler and the loop's entry are all in place for the
  // first event.
  GpioRunLoopEventSource::enable(&irq_);
}

uint32_t ZIRBTransport::Edge(void* self) {
  auto* t = static_cast<ZIRBTransport*>(self);
  // The read comes before the source is enabled again. readInput returns nothing and a bus error
  // only ends that one read, so the interrupt is armed again after a failure too.
  t->readInput();
  GpioRunLoopEventSource::enable(&t->irq_);
  return 0;
}

// Called after the bus transaction, since the operations point at the buffers the transaction
// filled. The lines are made before this returns, so those buffers may live on the caller's stack.
void ZIRBTransport::trace(const ZIRBOperation* ops, uint32_t count) {
  if (logging_ && line_ != nullptr) log_.log(ops, count, line_, context_);
}

void ZIRBTransport::readInput() {
  uint8_t r[ZIRB_INPUT_BYTES] = {};
  // A bare read without a register number: the chip answers with its pending input report. The
  // full 64 bytes are always asked for, because the length is only known from the first byte.
  const uint32_t st = device_.transfer(nullptr, 0, r, sizeof r);
  const ZIRBOperation ops[] = {ZIRBData(ZIRB_OP_READ, r, sizeof r)};
  trace(ops, 1);
  if (st != KAVREN_OK) {
    KAVREN_log(3, kFile, __LINE__, "readInputReport result: 0x%08x", st);
    return;
  }
  // {length, report}; the length is the chip's, bounded by what was read.
  const uint32_t n = r[0] < ZIRB_INPUT_BYTES - 1 ? r[0] : ZIRB_INPUT_BYTES - 1;
  // A length of 0 or 1 carries at most an id and is dropped. With r[0] = 15 the callback gets the
  // 15 bytes from r + 1; with r[0] = 200 it gets 63. The bytes are on this stack frame, so the
  // callback must be done with them when it returns. The time is the interrupt's, not that of the
  // read.
  if (n > 1 && input_ != nullptr) input_(context_, r + 1, n, irq_.source.timestamp);
}

// Works in two reads: register 0xFC gives the length, then 0xFD the bytes. *length is written only
// when both succeed, so a caller's earlier value survives a failure.
uint32_t ZIRBTransport::getReportDescriptor(uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  uint8_t b[2];
  uint32_t st = device_.read(0xFC, b, 2);
  const ZIRBOperation length_ops[] = {ZIRBRegister(ZIRB_OP_READ_REGISTER, 0xFC), ZIRBData(ZIRB_OP_READ, b, 2)};
  trace(length_ops, 2);
  if (st == KAVREN_OK) {
    // Low byte first: 10 00 is 16 bytes. Two bytes can't exceed 65535, so the narrowing to
    // uint16_t for the log below loses nothing.
    const uint32_t n = uint32_t(b[0] | (b[1] << 8));
    if (n == 0) {
      st = ZIRB_EMPTY;
    } else if (capacity < n) {
      st = ZIRB_TOO_SMALL;
    } else {
      st = device_.read(0xFD, buffer, n);
      const ZIRBOperation ops[] = {ZIRBRegister(ZIRB_OP_READ_REGISTER, 0xFD),
                                   ZIRBData(ZIRB_OP_READ, buffer, uint16_t(n))};
      trace(ops, 2);
      if (st == KAVREN_OK) *length = n;
    }
  }
  if (st != KAVREN_OK) KAVREN_log(3, kFile, __LINE__, "getReportDescriptor result: 0x%08x", st);
  return st;
}

// The shared body of the two id getters; name serves only the error message. The id arrives low
// byte first, so AC 05 becomes 0x05AC, and *id is left alone on failure.
uint32_t ZIRBTransport::readId(uint8_t reg, const char* name, uint16_t* id) {
  uint8_t b[2];
  const uint32_t st = device_.read(reg, b, 2);
  const ZIRBOperation ops[] = {ZIRBRegister(ZIRB_OP_READ_REGISTER, reg), ZIRBData(ZIRB_OP_READ, b, 2)};
  trace(ops, 2);
  if (st == KAVREN_OK) *id = uint16_t(b[0] | (b[1] << 8));
  else KAVREN_log(3, kFile, __LINE__, "%s result: 0x%08x", name, st);
  return st;
}

uint32_t ZIRBTransport::getVendorID(uint16_t* id) { return readId(0xFB, "getVendorID", id); }
uint32_t ZIRBTransport::getProductID(uint16_t* id) { return readId(0xFA, "getProductID", id); }

uint32_t ZIRBTransport::setReport(uint8_t type, uint8_t id, const uint8_t* data, uint32_t length) {
  // The command and the report go in one transfer of at most 64 bytes.
  if (length == 0 || data == nullptr || length > ZIRB_SET_REPORT_BYTES) return KAVREN_BAD_ARGUMENT;
  // For type 2 this is 0x0300 + 0x3F = 0x033F, sent as 3F 03.
  const uint16_t command = Command(3, type);
  // The longest frame is 64 bytes, one less than this buffer: the report's id travels in out[3],
  // so only length - 1 bytes follow the six of the command.
  uint8_t out[6 + ZIRB_SET_REPORT_BYTES];
  out[0] = kCommandRegister;
  out[1] = uint8_t(command);
  out[2] = uint8_t(command >> 8);
  out[3] = id;
  // The length on the wire leaves out the id. Report {7, AA, BB} of type 2 goes out as F1 3F 03 07
  // 02 00 AA BB.
  out[4] = uint8_t(length - 1);
  out[5] = uint8_t((length - 1) >> 8);
  std::memcpy(out + 6, data + 1, length - 1);
  uint8_t status = 0;
  // The chip's status byte is read in the same transfer as the write. It counts only when the bus
  // itself succeeded, so a bus error is returned unchanged and not replaced by ZIRB_CHIP_STATUS.
  uint32_t st = device_.transfer(out, 6 + length - 1, &status, 1);
  const ZIRBOperation ops[] = {ZIRBRegister(ZIRB_OP_WRITE_REGISTER, kCommandRegister),
                               ZIRBData(ZIRB_OP_WRITE, out + 1, 3), ZIRBImmediate(length - 1, 2),
                               ZIRBData(ZIRB_OP_WRITE, out + 6, uint16_t(length - 1)),
                               ZIRBData(ZIRB_OP_READ, &status, 1)};
  trace(ops, 5);
  if (st == KAVREN_OK && status != 0) st = ZIRB_CHIP_STATUS;
  if (st != KAVREN_OK) KAVREN_log(3, kFile, __LINE__, "setReport result: 0x%08x", st);
  return st;
}

// Two transactions: the command is answered with {status, 16-bit length}, then a bare read fetches
// the data. buffer[0] is never written here; the caller puts the id there, as requestA does.
uint32_t ZIRBTransport::getReport(uint8_t type, uint8_t id, uint8_t* buffer, uint32_t* length) {
  const uint16_t command = Command(2, type);
  const uint8_t out[4] = {kCommandRegister, uint8_t(command), uint8_t(command >> 8), id};
  uint8_t info[3] = {};
  uint32_t st = device_.transfer(out, sizeof out, info, sizeof info);
  const ZIRBOperation ops[] = {ZIRBRegister(ZIRB_OP_WRITE_REGISTER, kCommandRegister),
                               ZIRBData(ZIRB_OP_WRITE, out + 1, 3), ZIRBData(ZIRB_OP_READ, info, 3)};
  trace(ops, 3);
  if (st != KAVREN_OK) {
    KAVREN_log(3, kFile, __LINE__, "getReportInfo result: 0x%08x", st);
    return st;
  }
  // The chip's count leaves out the id, hence the c + 1 below: a count of 3 needs room for 4
  // bytes, and *length = 3 is refused.
  const uint32_t c = uint32_t(info[1] | (info[2] << 8));
  // The status is tested before the count, so a refusal by the chip is not mistaken for a size
  // problem. A count of 0 means there is no such report to return. Counts of 256 and more are
  // refused whatever the room, and nothing is read into the buffer in any of these cases.
  if (info[0] != 0) st = ZIRB_CHIP_STATUS;
  else if (c == 0xFFFF) st = ZIRB_TOO_SMALL;
  else if (c == 0) st = KAVREN_UNSUPPORTED;
  else if (c >= 256 || *length < c + 1) st = ZIRB_TOO_SMALL;
  else {
    st = device_.transfer(nullptr, 0, buffer + 1, c);
    const ZIRBOperation read[] = {ZIRBData(ZIRB_OP_READ, buffer + 1, uint16_t(c))};
    trace(read, 1);
  }
  if (st == KAVREN_OK) *length = c + 1;
  else KAVREN_log(3, kFile, __LINE__, "getReport result: 0x%08x", st);
  return st;
}

void ZIRBTransport::enableTransportLogging(bool on) {
  logging_ = on ? 1 : 0;
  KAVREN_log(1, kFile, __LINE__, "%s [enable: %u]", "enableTransportLogging", unsigned(logging_));
}

// The service -------------------------------------------------------------------------------

uint32_t ZIRBWirelessCharger::init(RunLoop* loop) {
  // The lock must exist before the counters are registered below, since their getters take it.
  NBRK_lock_init(&lock_);
  if (bus_ != nullptr) transport_.init(bus_, address8_, pin_);
  uint32_t st = KAVRENService::init(loop);
  if (st != KAVREN_OK) return st;
  // Data accepted by write waits in this queue until the run loop hands it to ToChip.
  passThrough_.init(loop, &ToChip, this);
  // The three counters for the host, read under the lock at each refresh.
  st = KAVREN_report_simple("ZIRBSet", "ZIRB", "Set Report", &SetReports, this);
  if (st == KAVREN_OK) st = KAVREN_report_simple("ZIRBGet", "ZIRB", "Get Report", &GetReports, this);
  if (st == KAVREN_OK) st = KAVREN_report_simple("ZIRBInpt", "ZIRB", "Input Report", &InputReports, this);
  // The registrations stop at the first failure, and whichever it was, the caller sees
  // KAVREN_ERROR.
  return st == KAVREN_OK ? KAVREN_OK : KAVREN_ERROR;
}

// The member pointer lets the three getters share one locked read; they are static functions with
// a void* because that is the form of the report callback.
uint64_t ZIRBWirelessCharger::Count(void* self, uint32_t ZIRBWirelessCharger::*counter) {
  auto* c = static_cast<ZIRBWirelessCharger*>(self);
  KavrenLocked hold(&c->lock_);
  return c->*counter;
}
uint64_t ZIRBWirelessCharger::SetReports(void* self) { return Count(self, &ZIRBWirelessCharger::setReports); }
uint64_t ZIRBWirelessCharger::GetReports(void* self) { return Count(self, &ZIRBWirelessCharger::getReports); }
uint64_t ZIRBWirelessCharger::InputReports(void* self) { return Count(self, &ZIRBWirelessCharger::inputReports); }

uint32_t ZIRBWirelessCharger::start(RunLoop* loop) {
  if (bus_ != nullptr) transport_.start(loop, &Input, &LogLine, this);
  return KAVRENService::start(loop);
}

void ZIRBWirelessCharger::connected(RunLoop* loop) {
  KAVRENService::connected(loop);
  // This replaces whatever setTouchBridge stored earlier, so a row set by hand must be set after
  // connected. Without a row, write refuses every sender and pass-through reports are dropped.
  if (KAVREN_service_find_by_name("ttw", &ttw_) == 0) ttw_ = nullptr;
  if (bus_ == nullptr) return;
  const uint8_t hello[5] = {0x83, 0, 0, 0, 0};
  // The result is not used: setReport logs a failure, and the service carries on without the
  // greeting.
  transport_.setReport(2, hello[0], hello, sizeof hello);
}

// A line of the transfer log goes to the host as a record.
void ZIRBWirelessCharger::LogLine(void* self, const char* line, uint32_t length) {
  auto* c = static_cast<ZIRBWirelessCharger*>(self);
  uint8_t record[ZIRB_LOG_RECORD_BYTES];
  const uint64_t now = KAVREN_get_current_timestamp();
  // The record has room for the longest line: 24 + 217 + 1 = 242 bytes. A length of 0 means no
  // record was built and nothing is sent, while logSink still gets the plain line.
  const uint32_t n = ZIRBLogRecord(line, length, now, record, sizeof record);
  if (c->logSink != nullptr) c->logSink(c->logSinkContext, line, length);
  if (n != 0 && c->row_ != nullptr) KAVREN_service_send_data(c->row_, 0, now, record, n);
}

uint32_t ZIRBWirelessCharger::write(uint32_t, const void* data, uint64_t length, void* client, kavren_hook_record*) {
  // The sender is recognised by its object's address alone. The null tests come first so that a
  // missing row or client can never match.
  if (ttw_ == nullptr || client == nullptr || client != ttw_->object) return KAVREN_UNSUPPORTED;
  return passThrough_.push(data, length);
}

// On the run loop: {0x82, data}, at most 17 bytes.
void ZIRBWirelessCharger::ToChip(void* self, const uint8_t* data, uint32_t length) {
  auto* c = static_cast<ZIRBWirelessCharger*>(self);
  uint8_t report[1 + KAVREN_PASS_THROUGH_BYTES];
  // The bound protects the copy into report, which holds the id and 16 bytes. With the id the
  // longest report is 17 bytes, well under setReport's 59.
  if (c->bus_ == nullptr || length > KAVREN_PASS_THROUGH_BYTES) return;
  report[0] = kPassThrough;
  std::memcpy(report + 1, data, length);
  c->transport_.setReport(2, kPassThrough, report, length + 1);
}

void ZIRBWirelessCharger::Input(void* self, const uint8_t* r, uint32_t n, uint64_t time) {
  static_cast<ZIRBWirelessCharger*>(self)->input(r, n, time);
}

void ZIRBWirelessCharger::counter(uint32_t operation, uint32_t key, uint32_t value) {
  uint8_t payload[8];
  std::memcpy(payload, &key, 4);
  std::memcpy(payload + 4, &value, 4);
  // Providers are asked in turn until one knows the operation. That one ends the search even if it
  // fails, so an event is never counted twice; if none knows it, the event goes uncounted without
  // a message.
  for (KavrenProvider* p = providers_; p != nullptr; p = p->next) {
    uint64_t length = 0;
    const uint32_t st = p->handleCommand(operation, payload, sizeof payload, nullptr, &length);
    if (st == KAVREN_UNSUPPORTED) continue;
    if (st != KAVREN_OK) KAVREN_log(3, kFile, __LINE__, "Platform counter %u (key %u) failed: 0x%X", operation, key, st);
    return;
  }
}

void ZIRBWirelessCharger::input(const uint8_t* r, uint32_t n, uint64_t time) {
  {
    // Held for the increment only and released before the report is passed on, so the lock is not
    // held across calls into other services. Each report counts, including those not forwarded.
    KavrenLocked hold(&lock_);
    ++inputReports;
  }
  if (n == 0) return;
  if (r[0] == kPassThrough) {
    // The touch bridge gets the data without the id, and this object as the sender. A pass-through
    // report ends here either way and never reaches the host.
    if (ttw_ != nullptr && n > 1) KAVREN_service_write(ttw_, r + 1, n - 1, this);
    return;
  }
  // Layout: r[1] the kind, r[2..5] the code, r[7..10] the value. The exact length makes those
  // reads valid, and r[1] <= 2 keeps the index inside kOperation. A report failing any test is
  // simply not counted and still goes to the host.
  if (r[0] == kChargerEvent && n == 15 && r[6] == 0 && r[1] <= 2) {
    static constexpr uint32_t kOperation[3] = {19, 20, 8};
    const uint32_t code = U32(r + 2);
    // Codes 1 to 6 become keys 66 to 71, so code 3 is 68; 255 becomes 72. Key 0 stands for no
    // counter.
    const uint32_t key = code >= 1 && code <= 6 ? 65 + code : (code == 255 ? 72 : 0);
    if (key != 0) counter(kOperation[r[1]], key, U32(r + 7));
  }
  if (row_ != nullptr) KAVREN_service_send_data(row_, ZIRB_REPORT_FLAGS, time, r, n);
}

uint32_t ZIRBWirelessCharger::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key != 90 && key != 91) return I2CDeviceService::getProperty(key, output, output_length, client);
  // *output_length is the room on entry and the size on return, so a caller must set it again
  // before each get.
  if (output == nullptr || output_length == nullptr || *output_length < 2) return KAVREN_BAD_ARGUMENT;
  uint16_t id = 0;
  const uint32_t st = key == 90 ? transport_.getVendorID(&id) : transport_.getProductID(&id);
  if (st != KAVREN_OK) return st;
  std::memcpy(output, &id, 2);
  *output_length = 2;
  return KAVREN_OK;
}

uint32_t ZIRBWirelessCharger::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (value == nullptr) return KAVREN_BAD_ARGUMENT;
  const uint8_t* v = static_cast<const uint8_t*>(value);
  switch (key) {
    case 208:
      // An input report as if from the chip; it needs its first byte.
      if (length == 0 || length > ZIRB_INPUT_BYTES) return KAVREN_BAD_ARGUMENT;
      // Takes the same path as a report from the chip, counters and forwarding included, but is
      // stamped with the current time because there was no interrupt.
      input(v, uint32_t(length), KAVREN_get_current_timestamp());
      return KAVREN_OK;
    case 209:
      if (length != 4) return KAVREN_BAD_ARGUMENT;
      transport_.enableTransportLogging(U32(v) != 0);
      return KAVREN_OK;
    default:
      return KAVRENService::setProperty(key, value, length, client);
  }
}

uint32_t ZIRBWirelessCharger::query(void* output, uint64_t capacity, uint64_t* output_length) {
  if (output == nullptr) return KAVREN_BAD_ARGUMENT;
  uint32_t n = 0;
  // Clamped before the cast, which would otherwise turn a capacity of 0x10000 into 0. The length
  // register can't announce more than 65535 anyway.
  const uint32_t room = capacity > 0xFFFF ? 0xFFFF : uint32_t(capacity);
  const uint32_t st = transport_.getReportDescriptor(static_cast<uint8_t*>(output), room, &n);
  if (st == KAVREN_OK) {
    if (output_length != nullptr) *output_length = n;
    return KAVREN_OK;
  }
  // Reached on any failure above, a descriptor that didn't fit included. With a capacity of 10 and
  // a 16-byte descriptor, the default's 50 bytes don't fit either and the query fails.
  if (capacity < sizeof kDefaultDescriptor) return KAVREN_ERROR;
  std::memcpy(output, kDefaultDescriptor, sizeof kDefaultDescriptor);
  if (output_length != nullptr) *output_length = sizeof kDefaultDescriptor;
  return KAVREN_OK;
}

uint32_t ZIRBWirelessCharger::requestA(const void* input, uint64_t input_length, void* output,
                                       uint64_t* output_length, kavren_completion*) {
  {
    KavrenLocked hold(&lock_);
    // Counted before the arguments are checked, so refused requests show in the host's figure too.
    ++getReports;
  }
  if (input == nullptr || input_length != 1 || output == nullptr || output_length == nullptr) {
    return KAVREN_BAD_ARGUMENT;
  }
  if (*output_length < 2) return ZIRB_TOO_SMALL;
  uint8_t* out = static_cast<uint8_t*>(output);
  // getReport fills from out + 1 on, so the id has to be placed here; the room of at least 2
  // checked above covers it and one data byte.
  out[0] = *static_cast<const uint8_t*>(input);
  uint32_t n = *output_length > 0xFFFF ? 0xFFFF : uint32_t(*output_length);
  const uint32_t st = transport_.getReport(2, out[0], out, &n);
  if (st == KAVREN_OK) *output_length = n;
  return st;
}

uint32_t ZIRBWirelessCharger::requestB(const void* input, uint64_t input_length, void*, uint64_t* output_length,
                                       kavren_completion*) {
  {
    KavrenLocked hold(&lock_);
    ++setReports;
  }
  // The bound is tested on the 64-bit length before it is narrowed for setReport; 0x100000001
  // would otherwise pass as 1.
  if (input == nullptr || input_length == 0 || input_length > ZIRB_SET_REPORT_BYTES) return KAVREN_BAD_ARGUMENT;
  // A set has no answer data, so the length is 0 even if the chip then refuses the report.
  if (output_length != nullptr) *output_length = 0;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  return transport_.setReport(2, in[0], in, uint32_t(input_length));
}
