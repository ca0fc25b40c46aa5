// The touch-wake bridge (touch/touch.h).
#include "touch/touch.h"

#include <cstring>

#include "Kavren/hubutil.h"
#include "Kavren/reports.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/interrupt.h"
#include "soc/access.h"

namespace {

constexpr uint8_t kDescriptor[TTW_DESCRIPTOR_BYTES] = {
    0x05, 0x0D, 0x09, 0x01, 0xA1, 0x01, 0x05, 0x0D, 0x09, 0x35, 0xA1, 0x00, 0x85, 0x90, 0x05, 0x0D, 0x09, 0x35,
    0x15, 0x00, 0x25, 0x01, 0x95, 0x01, 0x75, 0x08, 0x81, 0x06, 0x05, 0x01, 0x09, 0x30, 0x17, 0x00, 0x00, 0x00,
    0x00, 0x27, 0x00, 0x80, 0x00, 0x00, 0x95, 0x01, 0x75, 0x10, 0x81, 0x02, 0x05, 0x01, 0x09, 0x31, 0x17, 0x00,
    0x00, 0x00, 0x00, 0x27, 0x00, 0x80, 0x00, 0x00, 0x95, 0x01, 0x75, 0x10, 0x81, 0x02, 0xC0, 0x05, 0x0D, 0x09,
    0x02, 0xA1, 0x00, 0x85, 0x92, 0x05, 0x0D, 0x09, 0x02, 0x15, 0x00, 0x25, 0x01, 0x95, 0x01, 0x75, 0x08, 0x81,
    0x06, 0x05, 0x01, 0x09, 0x30, 0x17, 0x00, 0x00, 0x00, 0x00, 0x27, 0x00, 0x80, 0x00, 0x00, 0x95, 0x01, 0x75,
    0x10, 0x81, 0x02, 0x05, 0x01, 0x09, 0x31, 0x17, 0x00, 0x00, 0x00, 0x00, 0x27, 0x00, 0x80, 0x00, 0x00, 0x95,
    0x01, 0x75, 0x10, 0x81, 0x02, 0xC0, 0x06, 0x60, 0xFF, 0x09, 0x03, 0xA1, 0x00, 0x85, 0x93, 0x06, 0x60, 0xFF,
    0x09, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x01, 0x75, 0x08, 0x81, 0x06, 0xC0, 0x05, 0x20, 0x09, 0x01, 0xA1,
    0x00, 0x85, 0xD0, 0x95, 0x01, 0x75, 0x08, 0x82, 0x22, 0x01, 0xC0, 0xC0};
// The array takes its size from TTW_DESCRIPTOR_BYTES, so this pins that constant. A byte lost from
// the list would be filled with 0 and still pass.
static_assert(sizeof kDescriptor == 174);

// Gives the byte that brings the sum of the n bytes to 0 modulo 256, so running it over data plus
// its check yields 0, which is how parse verifies. For 0F 03 81 00 02 the sum is 0x95 and the
// check 0x6B. With n = 0 it is 0.
uint8_t Check(const uint8_t* p, uint32_t n) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum = uint8_t(sum + p[i]);
  return uint8_t(-sum);
}

// The region bounds: 32768 x 2/15, 1/7, 2/7, 5/7, 6/7, 13/15, 14/15.
constexpr int32_t kNone = -1;
// Lower bounds are inclusive and upper bounds exclusive. The fields are wider than the 16-bit
// coordinates, so kNone (-1) can never equal a real one.
struct Region {
  int32_t yFrom, yBelow, xFrom, xBelow;
};
// The position in this table is the region number that region() returns, so the order matters. The
// cells cover the whole plane without overlap: three in the top band, five in the middle one, and
// four in the bottom one, whose centre column is split at 30583.
constexpr Region kRegions[12] = {
    {kNone, 4369, kNone, 9362},  {kNone, 4369, 9362, 23406},  {kNone, 4369, 23406, kNone},
    {4369, 28399, kNone, 4681},  {4369, 28399, 4681, 9362},   {4369, 28399, 9362, 23406},
    {4369, 28399, 23406, 28087}, {4369, 28399, 28087, kNone}, {28399, kNone, kNone, 9362},
    {28399, 30583, 9362, 23406}, {30583, kNone, 9362, 23406}, {28399, kNone, 23406, kNone},
};

bool Within(int32_t v, int32_t from, int32_t below) { return (from == kNone || v >= from) && (below == kNone || v < below); }

// The vertical axis is flipped; a coordinate past the screen is its edge.
uint16_t Flipped(uint16_t y) { return y >= 32768 ? 0 : uint16_t(32768 - y); }

}  // namespace

// The serial port ---------------------------------------------------------------------------

void LumbreTouchUartLink::init(uint64_t physical, uint32_t interrupt) {
  interrupt_ = interrupt;
  NBRK_uart_setup(&port_, physical, 0x1000, interrupt);
  // When this fails, ported_ stays false: write answers KAVREN_NO_DEVICE and start does nothing.
  ported_ = NBRK_uart_control(&port_, NBRK_DEV_CTRL_INIT, 0, 0) == NBRK_ST_OK;
  if (ported_) device_.setSerialPort(&serial_);
}

// KAVREN_OK means that the frame was copied and its timer started, not that it was sent. The
// caller may reuse its buffer at once.
uint32_t LumbreTouchUartLink::write(const uint8_t* frame, uint32_t length) {
  if (!ported_) return KAVREN_NO_DEVICE;
  if (service_ == nullptr || pendingLength_ != 0 || frame == nullptr || length == 0 || length > sizeof pending_)
    return KAVREN_ERROR;
  // Reception stays off until the re-arm timer fires. That timer is stopped too, or one left from
  // earlier bytes could switch reception on before the frame has gone out.
  arm(false);
  TimerRunLoopEventSource::stop(&rearmTimer_);
  // The port's drain must not run between the frame and its length.
  NBRK_interrupt_disable(interrupt_);
  std::memcpy(pending_, frame, length);
  pendingLength_ = length;
  NBRK_interrupt_enable(interrupt_);
  TimerRunLoopEventSource::start(&writeTimer_);
  return KAVREN_OK;
}

void LumbreTouchUartLink::arm(bool on) {
  armed_ = on ? 1 : 0;
  if (on) {
    // Bytes missed while reception was off leave a gap, so a partial frame in the codec's ring is
    // discarded before new bytes can follow it.
    if (service_ != nullptr) service_->codec().restart();
    device_.receiveEnable();
  } else {
    device_.receiveDisable();
  }
}

void LumbreTouchUartLink::restartRearm() {
  TimerRunLoopEventSource::stop(&rearmTimer_);
  TimerRunLoopEventSource::start(&rearmTimer_);
}

void LumbreTouchUartLink::WriteDue(void* self, RunLoopEventSource*) {
  auto* l = static_cast<LumbreTouchUartLink*>(self);
  uint64_t n = l->pendingLength_;
  l->device_.transmit(l->pending_, &n, false);
  // Cleared only after transmit returns: a non-zero length is what makes write refuse a new frame,
  // and so keeps pending_ unchanged until then.
  l->pendingLength_ = 0;
  l->restartRearm();
}

void LumbreTouchUartLink::Rearm(void* self, RunLoopEventSource*) {
  auto* l = static_cast<LumbreTouchUartLink*>(self);
  // Received bytes restart this timer as well, so it often fires with reception already on. Arming
  // again then would restart the codec and lose a half-received frame.
  if (!l->armed_) l->arm(true);
}

void LumbreTouchUartLink::start(RunLoop* loop, LumbreTouchService* service) {
  if (!ported_) return;
  // Set before anything is armed, because arm and Drain go through service_ and write refuses
  // frames while it is null.
  service_ = service;
  RunLoopEventSource::initWithCallback(&receive_, &Drain, this);
  RunLoop::addEventSource(loop, &receive_.base);
  TimerRunLoopEventSource::initTimer(&writeTimer_, &WriteDue, this);
  writeTimer_.interval = TTW_WRITE_DELAY_US;
  writeTimer_.periodic = false;
  RunLoop::addEventSource(loop, &writeTimer_.source.base);
  TimerRunLoopEventSource::initTimer(&rearmTimer_, &Rearm, this);
  rearmTimer_.interval = TTW_REARM_US;
  rearmTimer_.periodic = false;
  RunLoop::addEventSource(loop, &rearmTimer_.source.base);
  device_.initialise();
  device_.registerCallback(2, &DataReady, this);
  device_.transmitEnable();
  arm(true);
  // Enabled last, so that the first DataReady finds its event source initialised and on the run
  // loop.
  NBRK_interrupt_enable(interrupt_);
}

// The device's drain has put bytes in its ring (interrupt context).
void LumbreTouchUartLink::DataReady(void* self) {
  RunLoopEventSource::signal(&static_cast<LumbreTouchUartLink*>(self)->receive_);
}

void LumbreTouchUartLink::Drain(void* self, RunLoopEventSource*) {
  auto* l = static_cast<LumbreTouchUartLink*>(self);
  // One signal can stand for several arrivals, so the device is read until it has nothing left, in
  // blocks of up to 64 bytes.
  for (;;) {
    uint8_t block[64];
    uint64_t n = sizeof block;
    if (l->device_.receive(block, &n) != KAVREN_OK || n == 0) break;
    // Done before the service sees the bytes, because handling them can lead to a write, which
    // stops this timer.
    l->restartRearm();
    l->service_->receive(block, uint32_t(n));
  }
}

// The codec --------------------------------------------------------------------------------

uint32_t LumbreTouchCodec::frame(uint8_t command, uint8_t sequence_kind, const uint8_t* body, uint16_t length,
                                 uint8_t* out, uint32_t capacity) {
  // Seven bytes surround the body: five of header, the header check and the body check. The first
  // read of command 0 with parameter 2 has the body 02 00 02 and becomes 0F 00 81 00 03 6D 02 00
  // 02 FC, ten bytes.
  const uint32_t total = 7u + length;
  if (total > capacity) return 0;
  out[0] = TTW_START;
  out[1] = command;
  out[2] = sequence_kind;
  out[3] = uint8_t(length >> 8);
  out[4] = uint8_t(length);
  out[5] = Check(out, 5);
  if (length != 0) std::memcpy(out + 6, body, length);
  out[6 + length] = Check(out + 6, length);
  return total;
}

void LumbreTouchCodec::count(uint32_t* counter) {
  if (lock_ == nullptr) {
    ++*counter;
    return;
  }
  // The histogram callbacks read these counters under the same lock.
  KavrenLocked hold(lock_);
  ++*counter;
}

bool LumbreTouchCodec::send(uint8_t command, const uint8_t* body, uint16_t length) {
  if (link_ == nullptr) return false;
  // The largest body accepted here is 248 bytes. A longer one is reported twice: through the
  // sink's completed with status 2, and by the false result.
  if (uint32_t(length) + 8 > sizeof tx_) {
    finish(TTW_STATUS_TOO_BIG);
    return false;
  }
  // Six bits, so 63 is followed by 0. The two bits above are left for the frame's kind.
  sequence = uint8_t((sequence + 1) & 0x3F);
  txLength_ = frame(command, uint8_t(sequence | 0x80), body, length, tx_, sizeof tx_);
  busy_ = 1;
  // The link must not deliver the answer from inside this call: awaiting_ is set only afterwards,
  // and dispatch would count the answer as stale. On refusal the request ends without a call to
  // completed.
  if (link_->write(tx_, txLength_) != KAVREN_OK) {
    busy_ = 0;
    return false;
  }
  count(&sent);
  awaiting_ = 1;
  retries_ = TTW_RETRIES;
  return true;
}

bool LumbreTouchCodec::read(uint8_t command, uint8_t parameter, uint8_t* answer, uint32_t capacity) {
  // Tested before answer_ is touched, so a refused read leaves the destination of the one in
  // flight alone. The buffer passed in must stay valid until completed, as the answer is copied
  // there later.
  if (busy_) return false;
  answer_ = answer;
  answerCapacity_ = capacity;
  const uint8_t body[3] = {2, 0, parameter};
  return send(command, body, sizeof body);
}

bool LumbreTouchCodec::write(uint8_t command, const uint8_t* data, uint32_t length) {
  if (busy_ || length == 0) return false;
  // Protects the local body buffer. Data of 247 to 254 bytes passes here and is turned down in
  // send with the same status.
  if (length + 2 > sizeof tx_) {
    finish(TTW_STATUS_TOO_BIG);
    return false;
  }
  answer_ = nullptr;
  answerCapacity_ = 0;
  uint8_t body[sizeof tx_];
  body[0] = 1;
  body[1] = 0;
  std::memcpy(body + 2, data, length);
  return send(command, body, uint16_t(length + 2));
}

void LumbreTouchCodec::finish(uint8_t status) {
  busy_ = 0;
  awaiting_ = 0;
  answer_ = nullptr;
  // Called after the state is cleared, because the service's completed may start the next request
  // straight away through sendHeld.
  if (sink_ != nullptr) sink_->completed(status);
}

void LumbreTouchCodec::timeout() {
  if (!awaiting_) return;
  // The retry repeats the same bytes with the same sequence number, so a late answer to an earlier
  // sending still matches. awaiting_ stays set, which makes the service start its timer again.
  // With two retries, status 8 comes after three waits of 500 ms.
  if (retries_ > 0 && link_ != nullptr) {
    --retries_;
    link_->write(tx_, txLength_);
    count(&sent);
    return;
  }
  finish(TTW_STATUS_NO_ANSWER);
}

void LumbreTouchCodec::receive(const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (ringCount_ == sizeof ring_) {
      // A full ring holds no frame the parser could finish: start again.
      ++headerErrors;
      ringCount_ = 0;
    }
    ring_[ringCount_++] = bytes[i];
    // Parsing after every byte hands a frame on as soon as its last byte arrives.
    parse();
  }
}

// Finds frames in the ring and regains step after damage. A failed check drops one byte, not the
// whole supposed frame, since the real start may lie within it: with a stray 0F ahead of 0F 03 81
// 00 02, the header check fails, one byte goes, and the true header is then at the front.
void LumbreTouchCodec::parse() {
  auto drop = [this](uint32_t n) {
    std::memmove(ring_, ring_ + n, ringCount_ - n);
    ringCount_ -= n;
  };
  for (;;) {
    uint32_t skip = 0;
    while (skip < ringCount_ && ring_[skip] != TTW_START) ++skip;
    if (skip != 0) drop(skip);
    if (ringCount_ < 6) return;
    if (Check(ring_, 6) != 0) {
      ++headerErrors;
      drop(1);
      continue;
    }
    const uint32_t body = (uint32_t(ring_[3]) << 8) | ring_[4];
    // A body over 249 bytes could never fit in the ring with its seven framing bytes, so waiting
    // for it would be pointless.
    if (body + 7 > sizeof ring_) {
      ++headerErrors;
      drop(1);
      continue;
    }
    if (ringCount_ < body + 7) return;
    if (Check(ring_ + 6, body + 1) != 0) {
      ++bodyErrors;
      drop(1);
      continue;
    }
    // The frame is still at the head of the ring while the sink runs. The sink may start a new
    // request, which uses tx_, but nothing called from here may empty the ring, because drop then
    // subtracts the frame's length from ringCount_.
    dispatch(ring_, body + 7);
    drop(body + 7);
  }
}

void LumbreTouchCodec::dispatch(const uint8_t* f, uint32_t length) {
  const uint32_t body = length - 7;
  const uint8_t* b = f + 6;
  const bool response = (f[2] & 0xC0) == 0x80;
  count(&received);
  count(response ? &responses : &messages);
  if (response) {
    // A stale response leaves the current request and its time-out untouched. Two body bytes are
    // the minimum because the status is the second.
    if (!awaiting_ || (f[2] & 0x3F) != sequence || body < 2) {
      ++staleResponses;
      return;
    }
    uint8_t status = b[1];
    if (answer_ != nullptr && status == 0) {
      const uint32_t n = body - 2;
      // An answer too long for the caller's buffer is not copied even in part, and the request
      // ends with the same status as one without an answer.
      if (n > answerCapacity_) {
        ++overflows;
        status = TTW_STATUS_NO_ANSWER;
      } else {
        std::memcpy(answer_, b + 2, n);
      }
    }
    finish(status);
    return;
  }
  // For a body under two bytes n is 0 and the data pointer must not be read, so a sink has to test
  // the length first.
  const uint32_t n = body >= 2 ? body - 2 : 0;
  if (n > TTW_MESSAGE_BYTES) {
    ++overflows;
    return;
  }
  if (sink_ != nullptr) sink_->message(f[1], b + 2, n);
}

// The service -------------------------------------------------------------------------------

int LumbreTouchService::region(uint16_t x, uint16_t y) {
  // Example: x = 10000, y = 30000 lies in 9362 to 23406 and in 28399 to 30583, which is region 9.
  for (int i = 0; i < 12; ++i) {
    const Region& r = kRegions[i];
    if (Within(y, r.yFrom, r.yBelow) && Within(x, r.xFrom, r.xBelow)) return i;
  }
  return -1;
}

uint32_t LumbreTouchService::init(RunLoop* loop) {
  // Comes before the histograms are registered, as their callbacks take this lock.
  NBRK_lock_init(&lock_);
  codec_.setLock(&lock_);
  uint32_t st = KAVRENService::init(loop);
  if (st != KAVREN_OK) return st;
  passThrough_.init(loop, &ToController, this);
  static const char* const kSent[] = {"Request"};
  static const char* const kReceived[] = {"Response", "Message", "Tap", "Mode"};
  // The group is cut to the report's 15 characters ("LumbreTouchServ").
  st = KAVREN_report_histogram("ttwSent", "LumbreTouchService", "Sent Message", &SentValue, this, kSent, 1);
  if (st == KAVREN_OK)
    st = KAVREN_report_histogram("ttwRecv", "LumbreTouchService", "Received Message", &ReceivedValue, this, kReceived,
                                 4);
  return st == KAVREN_OK ? KAVREN_OK : KAVREN_ERROR;
}

uint64_t LumbreTouchService::SentValue(void* self, uint32_t index) {
  auto* s = static_cast<LumbreTouchService*>(self);
  KavrenLocked hold(&s->lock_);
  return index == 0 ? s->codec_.sent : 0;
}

uint64_t LumbreTouchService::ReceivedValue(void* self, uint32_t index) {
  auto* s = static_cast<LumbreTouchService*>(self);
  KavrenLocked hold(&s->lock_);
  // The cases must keep the order of the labels in kReceived.
  switch (index) {
    case 0: return s->codec_.responses;
    case 1: return s->codec_.messages;
    case 2: return s->taps;
    case 3: return s->modes;
    default: return 0;
  }
}

uint32_t LumbreTouchService::start(RunLoop* loop) {
  // Must precede the link's start, which can switch reception on and so bring bytes to the codec.
  codec_.attach(link_, this);
  TimerRunLoopEventSource::initTimer(&timer_, &Timeout, this);
  timer_.interval = TTW_ANSWER_TIMEOUT_US;
  timer_.periodic = false;
  RunLoop::addEventSource(loop, &timer_.source.base);
  started_ = 1;
  if (link_ != nullptr) link_->start(loop, this);
  return KAVRENService::start(loop);
}

void LumbreTouchService::connected(RunLoop* loop) {
  KAVRENService::connected(loop);
  // Without a charger row, write answers KAVREN_UNSUPPORTED and the controller's command 3 data
  // goes nowhere.
  if (KAVREN_service_find_by_name("wireless_chrg", &charger_) == 0) charger_ = nullptr;
}

uint32_t LumbreTouchService::write(uint32_t, const void* data, uint64_t length, void* client, kavren_hook_record*) {
  if (charger_ == nullptr || client == nullptr || client != charger_->object) return KAVREN_UNSUPPORTED;
  return passThrough_.push(data, length);
}

// On the run loop: a write to the controller (command 3, the first byte its
// parameter); while a request is in flight the message waits for its end.
void LumbreTouchService::ToController(void* self, const uint8_t* data, uint32_t length) {
  auto* s = static_cast<LumbreTouchService*>(self);
  // The held slot is tested as well as the codec, so a new message cannot overtake one that is
  // waiting. There is a single slot: of three messages arriving during one request, the first is
  // kept and the other two are counted as dropped.
  if (s->heldLength_ == 0 && !s->codec_.busy()) {
    s->codec_.write(3, data, length);
    s->followTimer();
    return;
  }
  if (s->heldLength_ != 0 || length > sizeof s->held_) {
    ++s->passThroughDropped;
    return;
  }
  std::memcpy(s->held_, data, length);
  s->heldLength_ = uint8_t(length);
}

void LumbreTouchService::sendHeld() {
  if (heldLength_ == 0 || codec_.busy()) return;
  const uint8_t n = heldLength_;
  // Emptied first, because a codec write that ends at once calls completed, which comes back to
  // this method.
  heldLength_ = 0;
  codec_.write(3, held_, n);
  followTimer();
}

void LumbreTouchService::Timeout(void* self, RunLoopEventSource*) {
  auto* s = static_cast<LumbreTouchService*>(self);
  s->codec_.timeout();
  // The timer fires once per start, so it is started again after a retry and left stopped after
  // the final time-out.
  s->followTimer();
}

// The answer's timer runs while a request awaits its answer.
void LumbreTouchService::followTimer() {
  if (!started_) return;
  TimerRunLoopEventSource::stop(&timer_);
  if (codec_.awaiting()) TimerRunLoopEventSource::start(&timer_);
}

void LumbreTouchService::receive(const uint8_t* bytes, uint32_t length) {
  const bool was = codec_.awaiting();
  codec_.receive(bytes, length);
  // The timer is touched only when the waiting state changes, so unsolicited messages do not
  // prolong a time-out. If an answer ends one request and completed sends the held message, the
  // state looks unchanged here, but sendHeld has already restarted the timer.
  if (was != codec_.awaiting()) followTimer();
}

void LumbreTouchService::completed(uint8_t status) {
  ++completions;
  lastStatus = status;
  sendHeld();
}

void LumbreTouchService::send(uint32_t flags, const uint8_t* report, uint32_t length) {
  if (reportSink != nullptr) reportSink(reportSinkContext, flags, report, length);
  if (row_ != nullptr) KAVREN_service_send_data(row_, flags, KAVREN_get_current_timestamp(), report, length);
}

// Sends two reports that differ only in the second byte, 1 and then 0, with the coordinates low
// byte first.
void LumbreTouchService::pair(uint8_t id, uint16_t x, uint16_t y) {
  uint8_t r[6] = {id, 1, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)};
  send(TTW_REPORT_FLAGS, r, sizeof r);
  r[1] = 0;
  send(TTW_REPORT_FLAGS, r, sizeof r);
}

void LumbreTouchService::message(uint8_t command, const uint8_t* d, uint32_t n) {
  if ((command == 1 || command == 2) && n > 4 && d[0] == 1) {
    // The controller sends coordinates high byte first. Data 01 27 10 0A D0 gives x = 10000 and a
    // raw y of 2768, flipped to 30000; the first report of command 1 is then 90 01 10 27 30 75.
    const uint16_t x = uint16_t((d[1] << 8) | d[2]);
    const uint16_t y = Flipped(uint16_t((d[3] << 8) | d[4]));
    // Command 2 yields only its reports: no count, wake hint or region.
    if (command == 2) {
      pair(0x92, x, y);
      return;
    }
    {
      // The inner block releases the lock before the hint and the reports go out.
      KavrenLocked hold(&lock_);
      ++taps;
    }
    KAVREN_send_wake_hint();
    pair(0x90, x, y);
    const int r = region(x, y);
    if (r < 0) return;
    uint8_t payload[8];
    // The region travels in the upper half of the value, so region 9 is sent as 0x00090000.
    const uint32_t key = 56, value = uint32_t(r) << 16;
    std::memcpy(payload, &key, 4);
    std::memcpy(payload + 4, &value, 4);
    for (KavrenProvider* p = providers_; p != nullptr; p = p->next) {
      uint64_t length = 0;
      // Any result other than KAVREN_UNSUPPORTED ends the search, an error included.
      if (p->handleCommand(5, payload, sizeof payload, nullptr, &length) != KAVREN_UNSUPPORTED) break;
    }
    return;
  }
  if (command == 3) {
    // The controller's pass-through data for the charger.
    if (charger_ != nullptr && n != 0 && n <= KAVREN_PASS_THROUGH_BYTES) KAVREN_service_write(charger_, d, n, this);
    return;
  }
  if (command == 0 && n >= 1 && d[0] == 1) {
    // The answer comes back after this method has returned, hence a member as its buffer.
    codec_.read(0, 2, readAnswer, sizeof readAnswer);
    followTimer();
  }
}

void LumbreTouchService::secondTapped(uint16_t x, uint16_t y) {
  if (secondTap == 0) return;
  KAVREN_send_wake_hint();
  pair(0x91, x, Flipped(y));
}

void LumbreTouchService::notify() {
  const uint8_t r[2] = {0x93, 1};
  send(TTW_REPORT_FLAGS, r, sizeof r);
}

void LumbreTouchService::mode(uint8_t index) {
  // Other values are neither counted nor reported.
  if (index > 2) return;
  {
    KavrenLocked hold(&lock_);
    ++modes;
  }
  const uint8_t r[2] = {0xD0, index};
  // Flags of 0 leave out the ones that let taps wake the host.
  send(0, r, sizeof r);
}

uint32_t LumbreTouchService::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  // Checked once for the whole range, so the cases below can read v[0] after testing only the
  // length.
  if (value == nullptr && key >= 208 && key <= 212) return KAVREN_BAD_ARGUMENT;
  const uint8_t* v = static_cast<const uint8_t*>(value);
  switch (key) {
    case 208:
      if (length != 1) return KAVREN_BAD_ARGUMENT;
      secondTap = v[0] != 0 ? 1 : 0;
      return KAVREN_OK;
    case 209:
      if (length != 16) return KAVREN_BAD_ARGUMENT;
      return KAVREN_UNSUPPORTED;  // no listener takes it here
    case 211:
      notify();
      return KAVREN_OK;
    case 212:
      if (length != 1) return KAVREN_BAD_ARGUMENT;
      controllerOption = v[0];
      return KAVREN_OK;
    default:
      return KAVRENService::setProperty(key, value, length, client);
  }
}

uint32_t LumbreTouchService::query(void* output, uint64_t capacity, uint64_t* output_length) {
  // A short buffer is left untouched and output_length is not set; the descriptor is never cut.
  if (output == nullptr || capacity < sizeof kDescriptor) return TTW_TOO_SMALL;
  std::memcpy(output, kDescriptor, sizeof kDescriptor);
  if (output_length != nullptr) *output_length = sizeof kDescriptor;
  return KAVREN_OK;
}
