// The baseband's serial link and its service (baseband_link.h).
#include "Kavren/baseband_link.h"

#include <cstring>

#include "Kavren/answer.h"
#include "Kavren/packet.h"
#include "Kavren/profile.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/interrupt.h"
#include "nimbra/mgmt.h"
#include "nimbra/patchbay.h"
#include "soc/access.h"

// Source names handed to the assert and log calls, next to a numeric position code.
#define BASEBAND_FILE "Baseband"
#define PACKET_FILE "BasebandPacket"

namespace {
// Turns an event number into its bit in pending_: events 2 and 8 together make 0x104.
constexpr uint32_t Bit(uint32_t event) { return 1u << event; }
}  // namespace

namespace {
KavrenProfiler* Profiler() { return KAVREN_profiler_for_index(0); }
}  // namespace

// ---- the serial transport ----

uint32_t BasebandTransport::setProperty(uint32_t key, const void* value, uint64_t length) {
  if (value == nullptr) return KAVREN_BAD_ARGUMENT;
  if (key == kRateKey && length >= 4) {
    uint32_t rate;
    // Copied rather than dereferenced, as value need not be aligned for a 32-bit read. Bytes past
    // the fourth are ignored.
    std::memcpy(&rate, value, 4);
    return setBaud(rate);
  }
  // Accepted without effect here, so a caller can set the key on a transport that holds no
  // keep-awake request; TouchTransport overrides this.
  if (key == kNoKeepAwakeKey && length >= 1) return KAVREN_OK;
  return KAVREN_BAD_ARGUMENT;
}

// On entry *length is the room in value, on success the bytes written. On failure both stay as
// they were.
uint32_t BasebandTransport::getProperty(uint32_t key, void* value, uint64_t* length) const {
  if (value == nullptr || length == nullptr) return KAVREN_BAD_ARGUMENT;
  if (key == kRateKey && *length >= 4) {
    std::memcpy(value, &baud_, 4);
    *length = 4;
    return KAVREN_OK;
  }
  return KAVREN_BAD_ARGUMENT;
}

TouchTransport::TouchTransport(uint32_t id, GpioDevice* device, uint32_t rate, uint32_t flags)
    : id_(id), device_(device), flags_(flags) {
  baud_ = rate;
}

// The event sources are initialised and on the loop before the device callbacks are registered,
// because a callback may signal them at once. The device is powered just for its initialisation;
// open() powers it again when a direction is needed.
void TouchTransport::attach(RunLoop* loop) {
  RunLoopEventSource::initWithCallback(&receive_, &Receive, this);
  RunLoopEventSource::initWithCallback(&transmit_, &Transmit, this);
  RunLoop::addEventSource(loop, &receive_.base);
  RunLoop::addEventSource(loop, &transmit_.base);
  device_->registerCallback(2, &ReceiveReady, this);
  device_->registerCallback(3, &TransmitReady, this);
  device_->setTransportId(id_);
  device_->power(true);
  device_->initialise();
  device_->power(false);
}

// The device's channels call these in interrupt context: the work is the
// run loop's.
void TouchTransport::ReceiveReady(void* self) {
  RunLoopEventSource::signal(&static_cast<TouchTransport*>(self)->receive_);
}

void TouchTransport::TransmitReady(void* self) {
  RunLoopEventSource::signal(&static_cast<TouchTransport*>(self)->transmit_);
}

// Both directions share one count, and the first open powers and configures the device. The
// direction goes into the profile record and nowhere else.
void TouchTransport::open(uint32_t direction) {
  KAVREN_profile_event6(Profiler(), 3, 62, id_, direction, 1, 0, 0);
  if (open_++ != 0) return;
  device_->power(true);
  device_->configure(baud_, flags_);
}

void TouchTransport::close(uint32_t direction) {
  KAVREN_profile_event6(Profiler(), 3, 62, id_, direction, 0, 0, 0);
  // A close without a matching open is ignored, which keeps the count from wrapping below zero.
  if (open_ == 0 || --open_ != 0) return;
  device_->power(false);
}

void TouchTransport::logStatus(uint32_t code) {
  uint32_t status[20] = {};
  device_->readStatus(status);
  KAVREN_profile_event6(Profiler(), 3, code, id_, status[0], status[1], status[2], status[3]);
}

// rx_count_ counts users of the receiver, rx_awake_wanted_ those of them that also want the hub
// kept awake. After listen(true) and enable(true) the counts are 2 and 1; enable(false) then drops
// the keep-awake request while the receiver goes on running. The counts are taken even if the
// device reports an error, so a disable is still due.
uint32_t TouchTransport::receiveEnable(bool keep_awake) {
  KAVREN_profile_event6(Profiler(), 3, 60, id_, 1, 0, 0, 0);
  open(0);
  uint32_t st = KAVREN_OK;
  if (rx_count_++ == 0) st = device_->receiveEnable();
  if (keep_awake) ++rx_awake_wanted_;
  // rx_awake_ records that the request is really held, so one request serves several users and is
  // released once.
  if (keep_awake && no_keep_awake_ == 0 && rx_awake_ == 0) {
    NBRK_power_keep_awake(true);
    rx_awake_ = 1;
  }
  return st;
}

uint32_t TouchTransport::receiveDisable(bool keep_awake) {
  // keep_awake has to match the value given to receiveEnable. A call without a matching enable
  // fails before a count is touched.
  if (rx_count_ == 0 || (keep_awake && rx_awake_wanted_ == 0)) return KAVREN_ERROR;
  uint32_t st = KAVREN_OK;
  if (keep_awake) --rx_awake_wanted_;
  if (rx_awake_wanted_ == 0 && rx_awake_ != 0) {
    NBRK_power_keep_awake(false);
    rx_awake_ = 0;
  }
  if (--rx_count_ == 0) st = device_->receiveDisable();
  // Read before close(), which may take the device's power away.
  logStatus(7);
  close(0);
  return st;
}

uint32_t TouchTransport::transmitEnable() {
  KAVREN_profile_event6(Profiler(), 3, 61, id_, 1, 0, 0, 0);
  open(1);
  if (tx_count_++ != 0) return KAVREN_OK;
  if (no_keep_awake_ == 0) {
    NBRK_power_keep_awake(true);
    tx_awake_ = 1;
  }
  // Reached by the first user alone; later ones returned above, after adding to the open count
  // that their transmitDisable gives back.
  return device_->transmitEnable();
}

uint32_t TouchTransport::transmitDisable() {
  if (tx_count_ == 0) return KAVREN_ERROR;
  // A write still in progress is reported as aborted first. Otherwise busy_ would stay set, since
  // Transmit does nothing once tx_count_ is 0, and the client would wait for an end that doesn't
  // come.
  if (__atomic_load_n(&busy_, __ATOMIC_ACQUIRE) != 0) complete(KAVREN_ABORTED);
  uint32_t st = KAVREN_OK;
  if (--tx_count_ == 0) {
    st = device_->transmitDisable();
    if (tx_awake_ != 0) {
      NBRK_power_keep_awake(false);
      tx_awake_ = 0;
    }
  }
  logStatus(8);
  close(1);
  return st;
}

// Repeated calls with the same value do nothing, so callers need not track the state and the
// counts stay balanced. on_ changes first, because stopping the transmitter can call back into the
// client.
void TouchTransport::enable(bool on) {
  if (on == on_) return;
  on_ = on;
  if (on) {
    transmitEnable();
    receiveEnable();
  } else {
    transmitDisable();
    receiveDisable();
  }
}

// Holds the receiver without a keep-awake request, so that listening while idle does not keep the
// hub from sleeping. It is counted apart from enable(), and both may be on at once.
void TouchTransport::listen(bool on) {
  if (on == listening_) return;
  listening_ = on;
  if (on) {
    receiveEnable(false);
  } else {
    receiveDisable(false);
  }
}

uint32_t TouchTransport::setRate(uint32_t rate, uint32_t flags) {
  baud_ = rate;
  flags_ = flags;
  // On a closed line the values are just stored; open() applies them.
  if (open_ == 0) return KAVREN_OK;
  // Talks to the device directly and leaves the counts alone: the users keep their claims while
  // the line stops, is reconfigured and starts again. The status returned is that of configure.
  if (tx_count_ != 0) device_->transmitDisable();
  if (rx_count_ != 0) device_->receiveDisable();
  const uint32_t st = device_->configure(rate, flags);
  if (tx_count_ != 0) device_->transmitEnable();
  if (rx_count_ != 0) device_->receiveEnable();
  return st;
}

uint32_t TouchTransport::setProperty(uint32_t key, const void* value, uint64_t length) {
  if (value != nullptr && key == kNoKeepAwakeKey && length >= 1) {
    setNoKeepAwake(*static_cast<const uint8_t*>(value) != 0);
    return KAVREN_OK;
  }
  // The rate goes through setBaud, which reconfigures an open line.
  return BasebandTransport::setProperty(key, value, length);
}

uint32_t TouchTransport::getProperty(uint32_t key, void* value, uint64_t* length) const {
  if (value == nullptr || length == nullptr) return KAVREN_BAD_ARGUMENT;
  if (key == kNoKeepAwakeKey && *length >= 1) {
    *static_cast<uint8_t*>(value) = no_keep_awake_;
    *length = 1;
    return KAVREN_OK;
  }
  return BasebandTransport::getProperty(key, value, length);
}

// The bytes are not copied, so data must stay valid and unchanged until transmitDone. The first
// write happens on the run loop, not in this call, and the link relies on that order.
uint32_t TouchTransport::submit(const uint8_t* data, uint32_t length) {
  uint8_t expected = 0;
  if (!__atomic_compare_exchange_n(&busy_, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return KAVREN_BUSY;
  if (tx_count_ == 0 || (data == nullptr && length != 0)) {
    // The claim on busy_ is given back on refusal, or each later submit would return KAVREN_BUSY.
    __atomic_store_n(&busy_, 0, __ATOMIC_RELEASE);
    return tx_count_ == 0 ? KAVREN_LINK_CLOSED : KAVREN_BAD_ARGUMENT;
  }
  data_ = data;
  length_ = length;
  position_ = 0;
  RunLoopEventSource::signal(&transmit_);
  return KAVREN_OK;
}

void TouchTransport::complete(uint32_t status) {
  // The exchange lets one caller through per submit, so the client hears of the end once even if
  // an abort meets a normal finish. busy_ is already 0 when the client is told, so it may submit
  // again from there.
  if (__atomic_exchange_n(&busy_, 0, __ATOMIC_ACQ_REL) == 0) return;
  if (client_ != nullptr) client_->transmitDone(status);
}

void TouchTransport::Transmit(void* self, RunLoopEventSource*) {
  auto* t = static_cast<TouchTransport*>(self);
  // The signal may be a leftover from a write that has since ended or been aborted.
  if (__atomic_load_n(&t->busy_, __ATOMIC_ACQUIRE) == 0 || t->tx_count_ == 0) return;
  uint32_t st = KAVREN_OK;
  if (t->position_ < t->length_) {
    uint64_t n = t->length_ - t->position_;
    // n goes in as the bytes left and comes back as the bytes taken. With 100 to send and 64
    // taken, position_ becomes 64 and the next signal offers the other 36.
    st = t->device_->transmit(t->data_ + t->position_, &n, false);
    KAVREN_profile_event6(Profiler(), 3, 10, t->id_, t->position_, uint32_t(n), st, 0);
    if (st == KAVREN_OK) t->position_ += uint32_t(n);
  }
  // The rest goes at the next transmit-ready signal.
  if (st != KAVREN_OK || t->position_ >= t->length_) t->complete(st);
}

void TouchTransport::Receive(void* self, RunLoopEventSource*) {
  auto* t = static_cast<TouchTransport*>(self);
  // Checked on each pass, because a frame handed to the client can make the link switch the
  // receiver off. The block lives on the stack, so the client has to copy what it keeps.
  while (t->rx_count_ != 0) {
    uint8_t block[kBlock];
    uint64_t n = sizeof block;
    if (t->device_->receive(block, &n) != KAVREN_OK || n == 0) break;
    KAVREN_profile_event6(Profiler(), 3, 9, t->id_, uint32_t(n), 0, 0, 0);
    if (t->client_ != nullptr) t->client_->received(block, uint32_t(n));
  }
}

// ---- the link ----

void BasebandLink::start(RunLoop* loop, BasebandTransport* transport, BasebandPacket* receive,
                         BasebandPacket* control, uint32_t flags) {
  transport_ = transport;
  receive_ = receive;
  control_ = control;
  // Set before attach, so that a client is in place when the device's callbacks start.
  transport_->setClient(this);
  transport_->attach(loop);
  TimerRunLoopEventSource::initTimer(&pace_, &Pace, this);
  TimerRunLoopEventSource::initTimer(&timer_, &Timer, this);
  pace_.periodic = timer_.periodic = false;
  RunLoop::addEventSource(loop, &pace_.source.base);
  RunLoop::addEventSource(loop, &timer_.source.base);
  RunLoopEventSource::initWithCallback(&wake_, &Wake, this);
  RunLoop::addEventSource(loop, &wake_.base);
  transport_->setWakeRequest(&WakeRequest, this);
  // Off at start (the host, or the baseband's state line, says when the
  // baseband is there), else idle.
  state_ = (flags & kStartOff) != 0 ? 7 : 0;
  // Runs the entry actions of the chosen start state; assigning state_ alone would not arm the
  // wake request or the receiver.
  raise(0);
  if ((flags & kNoKeepAwake) != 0) {
    const uint8_t on = 1;
    transport_->setProperty(BasebandTransport::kNoKeepAwakeKey, &on, 1);
  }
}

// Keeps the pointer, not a copy: the packet belongs to the link until its callback runs. Event 1
// may start a wake or a send before this returns. When the queue is full the packet stays with the
// caller and its callback is not run.
uint32_t BasebandLink::enqueue(BasebandPacket* packet) {
  KAVREN_profile_data(Profiler(), 1, 14, uint32_t(packet->length()), packet->buffer(), uint32_t(packet->length()));
  if (count_ == kQueueSize) return KAVREN_NO_RESOURCES;
  // The ring's write position follows from head_ and count_; with head_ at the last slot and one
  // entry, the new one lands in slot 0.
  queue_[(head_ + count_) % kQueueSize] = packet;
  ++count_;
  raise(1);
  return KAVREN_OK;
}

BasebandPacket* BasebandLink::pop() {
  if (count_ == 0) return nullptr;
  BasebandPacket* p = queue_[head_];
  head_ = (head_ + 1) % kQueueSize;
  --count_;
  return p;
}

// Keys in the setting and counter ranges index the link's own arrays; others are passed to the
// transport as 4-byte properties.
uint32_t BasebandLink::get(uint32_t key, uint32_t* value) const {
  if (key >= kSettingBase && key < kSettingBase + kSettings) {
    *value = settings_[key - kSettingBase];
  } else if (key >= kCounterBase && key < kCounterBase + kCounters) {
    *value = counters_[key - kCounterBase];
  } else {
    if (transport_ == nullptr) return KAVREN_BAD_ARGUMENT;
    uint64_t n = 4;
    return transport_->getProperty(key, value, &n);
  }
  return KAVREN_OK;
}

uint32_t BasebandLink::set(uint32_t key, uint32_t value) {
  if (key >= kSettingBase && key < kSettingBase + kSettings) {
    settings_[key - kSettingBase] = value;
    // Also reloads the tries left, so a new limit counts for a wake already under way.
    if (key == kSettingBase + kRetries) retry_ = value;
  } else if (key >= kCounterBase && key < kCounterBase + kCounters) {
    counters_[key - kCounterBase] = value;
  } else {
    return transport_ != nullptr ? transport_->setProperty(key, &value, 4) : KAVREN_BAD_ARGUMENT;
  }
  return KAVREN_OK;
}

void BasebandLink::clearCounters() { std::memset(counters_, 0, sizeof counters_); }

// Handles events one at a time, in order. A raise from inside handle() only queues its event,
// which the outermost call then takes, so handlers never nest. The queue has 16 slots and
// overflowing it is a fatal assert. Nothing here is locked; interrupt callbacks get in through run
// loop sources instead.
void BasebandLink::raise(uint32_t event) {
  if (event_count_ == sizeof events_ / sizeof events_[0]) KAVREN_assert_fail(BASEBAND_FILE, 60, event);
  events_[(event_head_ + event_count_) % 16] = event;
  ++event_count_;
  if (handling_) return;
  handling_ = true;
  while (event_count_ != 0) {
    const uint32_t e = events_[event_head_];
    event_head_ = (event_head_ + 1) % 16;
    --event_count_;
    // Each event recorded before and after it is handled.
    KAVREN_profile_event6(Profiler(), 1, 1, state_, e, pending_, retry_, 0);
    handle(e);
    KAVREN_profile_event6(Profiler(), 1, 2, state_, e, pending_, retry_, 0);
  }
  handling_ = false;
}

// state_ changes at once, but the entry event 0 joins the end of the queue, so events already
// waiting are handled in the new state before its entry actions run.
void BasebandLink::enter(uint32_t state) {
  state_ = state;
  raise(0);
}

// One timer serves the whole state machine, so arming it replaces what was running. The argument
// is an index into settings_, not a time.
void BasebandLink::stateTimer(uint32_t setting) {
  TimerRunLoopEventSource::cancel(&timer_);
  timer_.interval = settings_[setting];
  TimerRunLoopEventSource::start(&timer_);
}

void BasebandLink::cancelTimer() { TimerRunLoopEventSource::cancel(&timer_); }

void BasebandLink::activate() {
  if (transport_->hasLines()) transport_->configureLine(0, 1, 3);
  transport_->enable(true);
}

// The peer's edge on line 0 (interrupt context): its wake request.
void BasebandLink::WakeRequest(void* self) { RunLoopEventSource::signal(&static_cast<BasebandLink*>(self)->wake_); }
void BasebandLink::Wake(void* self, RunLoopEventSource*) { static_cast<BasebandLink*>(self)->raise(2); }

// Stops the line and ends the frame being sent, but leaves queued frames for the next wake.
void BasebandLink::reset() {
  transport_->enable(false);
  transport_->listen(false);
  cancelTimer();
  // Stopping the transport may already have aborted the frame through transmitDone, which clears
  // in_flight_. This catches one that was waiting for its pace timer with no write submitted.
  if (in_flight_ != nullptr) finish(KAVREN_ABORTED);
}

// Closes the gap in place and keeps the order of the rest: A, control, B becomes A, B with a count
// of 2. The write index can't pass the read index. The removed packet's callback is not run.
void BasebandLink::dropControl() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    BasebandPacket* p = queue_[(head_ + i) % kQueueSize];
    if (p != control_) queue_[(head_ + kept++) % kQueueSize] = p;
  }
  count_ = kept;
}

// With ahead the command goes to the front, as a wake must reach the peer before the frames that
// wait for it; otherwise it goes behind them, so they are sent before a sleep command.
void BasebandLink::sendCommand(uint32_t code, bool ahead, BasebandPacket::Callback done) {
  // One handshake command at a time: an unsent one is replaced.
  dropControl();
  if (control_ == nullptr || control_->sendCommand(code, nullptr, 0, done, this) != KAVREN_OK) return;
  if (ahead) {
    if (count_ == kQueueSize) KAVREN_assert_fail(BASEBAND_FILE, 120, count_);
    // Steps back one slot; adding kQueueSize first keeps the index from going below zero when
    // head_ is 0.
    head_ = (head_ + kQueueSize - 1) % kQueueSize;
    queue_[head_] = control_;
    ++count_;
  } else if (count_ < kQueueSize) {
    queue_[(head_ + count_) % kQueueSize] = control_;
    ++count_;
  }
}

// One frame is in flight at a time, so a call during a send does nothing; event 5, raised when
// that frame ends, gives the states their chance to call again.
void BasebandLink::sendNext() {
  if (in_flight_ != nullptr || queueEmpty()) return;
  in_flight_ = pop();
  written_ = 0;
  // Kept after the frame is gone: state 3 picks its hold time by it.
  last_carried_ = in_flight_->flags() & KAVREN_BB_FLAG_CARRIED;
  const uint32_t length = uint32_t(in_flight_->length());
  KAVREN_profile_event6(Profiler(), 1, 30, length, last_carried_, 0, 0, 0);
  KAVREN_profile_data(Profiler(), 1, 8, length, in_flight_->buffer(), length);
  TimerRunLoopEventSource::cancel(&pace_);
  // A zero interval makes the first step run from the loop, not inside the event handler that
  // called this.
  pace_.interval = 0;
  TimerRunLoopEventSource::start(&pace_);
}

// Runs at least twice per frame that goes out: from the timer to submit it, then from
// transmitDone, when written_ has reached the length and the frame is finished.
void BasebandLink::Pace(void* self, RunLoopEventSource*) {
  auto* l = static_cast<BasebandLink*>(self);
  if (l->in_flight_ == nullptr) return;
  KAVREN_profile_event6(Profiler(), 1, 31, KAVREN_OK, 0, 0, 0, 0);
  const uint64_t now = KAVREN_get_current_timestamp();
  // Keeps the gap set by finish(). If the last frame ended at 1000 with a gap of 50, a run at 1020
  // sets the timer for the remaining 30.
  if (now < l->next_send_) {
    l->pace_.interval = l->next_send_ - now;
    TimerRunLoopEventSource::start(&l->pace_);
    return;
  }
  const uint32_t length = uint32_t(l->in_flight_->length());
  if (l->written_ >= length) {
    l->finish(KAVREN_OK);
    return;
  }
  const uint32_t n = length - l->written_;
  const uint32_t st = l->transport_->submit(l->in_flight_->buffer() + l->written_, n);
  if (st != KAVREN_OK) {
    l->finish(st);
    return;
  }
  // Updated after submit returns, so a transport must not call transmitDone from inside submit:
  // written_ would still be 0 and the frame would go out twice.
  l->written_ += n;
}

void BasebandLink::transmitDone(uint32_t status) {
  // With nothing in flight there is no frame left to finish, so a late report is dropped.
  if (in_flight_ == nullptr) return;
  if (status != KAVREN_OK) {
    finish(status);
    return;
  }
  Pace(this, nullptr);
}

void BasebandLink::finish(uint32_t status) {
  KAVREN_profile_event6(Profiler(), 1, 32, status, 0, 0, 0, 0);
  TimerRunLoopEventSource::cancel(&pace_);
  // The gap applies after a failed frame too.
  next_send_ = KAVREN_get_current_timestamp() + settings_[kGap];
  BasebandPacket* p = in_flight_;
  // Cleared before the callback, which may free the packet's slot and lead to the next send. Event
  // 5 is raised after the callback, so events 8 and 9 from the handshake callbacks come ahead of
  // it.
  in_flight_ = nullptr;
  p->complete(status);
  raise(5);
}

// Copies the bytes in as far as the buffer has room, parses, and goes round again with the rest,
// so a block may hold several frames or the middle of one.
void BasebandLink::received(const uint8_t* data, uint32_t length) {
  while (length != 0) {
    const uint32_t room = uint32_t(receive_->capacity() - receive_->length());
    const uint32_t n = length < room ? length : room;
    receive_->append(data, n);
    data += n;
    length -= n;
    // A full buffer that the parser still can't use would keep this loop from advancing. Marking
    // it bad lets the receive callback drop some bytes and make room.
    if (n == 0 && receive_->parse() == KAVREN_BB_NEED_MORE) receive_->markBad();
    // Every complete frame in the buffer, good or bad.
    for (uint32_t st = receive_->parse(); st != KAVREN_BB_NEED_MORE; st = receive_->parse()) {
      if (st == KAVREN_BB_GOOD) {
        KAVREN_profile_event6(Profiler(), 1, 3, receive_->type(), uint32_t(receive_->payloadLength()), 0, 0, 0);
        // Read before complete(), because consuming the frame clears its type and payload length.
        // The event is raised after it, so the frame is out of the buffer when the state changes.
        const uint32_t answer = receive_->answerCheck();
        receive_->complete(KAVREN_OK);  // the service's dispatcher; it consumes the frame
        if (answer == 1) raise(4);
        if (answer == 0) raise(2);
      } else {
        KAVREN_profile_event6(Profiler(), 1, 4, receive_->state(), 0, 0, 0, 0);
        receive_->complete(KAVREN_ERROR);
      }
    }
  }
}

// Events 8 and 9 say that the link's own wake or sleep command has left the queue; states 1 and 5
// wait for them together with the peer's command.
void BasebandLink::WakeSent(void* self, BasebandPacket*, uint32_t) { static_cast<BasebandLink*>(self)->raise(8); }
void BasebandLink::SleepSent(void* self, BasebandPacket*, uint32_t) { static_cast<BasebandLink*>(self)->raise(9); }
void BasebandLink::PeerWakeAnswered(void* self, BasebandPacket*, uint32_t) {
  static_cast<BasebandLink*>(self)->enter(4);
}
void BasebandLink::PeerSleepAnswered(void* self, BasebandPacket*, uint32_t) {
  static_cast<BasebandLink*>(self)->enter(0);
}

void BasebandLink::Timer(void* self, RunLoopEventSource*) { static_cast<BasebandLink*>(self)->raise(3); }

// Events: 0 state entered, 1 frame queued, 2 peer's wake (line edge or command 0), 3 timer, 4
// peer's sleep (command 1), 5 frame ended, 6 leave off, 7 go off, 8 own wake command done, 9 own
// sleep command done. A hub-started session runs 0, 1, 3, 5, 0 and a peer-started one 0, 2, 4,
// then 5 or 6, then 0. An event that a state doesn't name is dropped.
void BasebandLink::handle(uint32_t event) {
  switch (state_) {
    case 0:  // idle
      if (event == 0) {
        reset();
        if (transport_->hasLines()) {
          transport_->configureLine(0, 2, 3);  // the wake request armed
        } else {
          // No lines: the receiver stays on while idle, and the peer's
          // wake command is its wake request.
          transport_->listen(true);
        }
      }
      // Checked on entry as well, since frames queued during other states raised their event 1
      // there and would otherwise wait for another one.
      if ((event == 0 || event == 1) && control_ != nullptr && !queueEmpty()) enter(1);
      if (event == 2 && control_ != nullptr) enter(2);
      if (event == 7) enter(7);
      break;
    case 1:  // hub wakes peer
      if (event == 0) {
        activate();
        ++counters_[0];
        // The wake is complete when the command has been sent and the peer has woken, in either
        // order: 0x104 becomes 0x004 after event 8 and 0 after event 2. A repeated event clears a
        // bit that is already 0.
        pending_ = Bit(2) | Bit(8);
        sendCommand(0, true, &WakeSent);
        sendNext();
        stateTimer(kWakeTimeout);
      } else if (event == 2 || event == 8) {
        pending_ &= ~Bit(event);
        if (pending_ == 0) {
          retry_ = settings_[kRetries];
          ++counters_[1];
          cancelTimer();
          enter(3);
        }
      } else if (event == 3) {
        ++counters_[2];
        pending_ = 0;
        // Going back to idle is the retry: its entry resets the line and, with frames still
        // queued, enters this state again. With a retry setting of 2, the third timeout in a row
        // gives up on the oldest frame.
        if (retry_ != 0) {
          --retry_;
        } else {
          retry_ = settings_[kRetries];
          ++counters_[3];
          // The handshake command is removed first, so that the packet popped and aborted is a
          // waiting frame.
          dropControl();
          if (BasebandPacket* p = pop()) p->complete(KAVREN_ABORTED);
        }
        enter(0);
      } else if (event == 7) {
        ++counters_[4];
        pending_ = 0;
        retry_ = settings_[kRetries];
        cancelTimer();
        enter(7);
      }
      break;
    case 2:  // peer wakes hub
      if (event == 0) {
        ++counters_[5];
        // The answer waits for this delay; the line is activated when the timer fires. Frames
        // queued meanwhile stay put until the entry of state 4 sends them.
        stateTimer(kPeerWakeDelay);
      } else if (event == 3) {
        activate();
        sendCommand(0, true, &PeerWakeAnswered);
        sendNext();
      } else if (event == 7) {
        cancelTimer();
        enter(7);
      }
      break;
    case 3:  // active, the hub woke the peer
      // Set once per session and tested between frames, so a steady flow of frames can't keep the
      // link awake without end. Frames left over at the deadline wake the peer again from idle.
      if (event == 0) deadline_ = KAVREN_get_current_timestamp() + settings_[kHubActive];
      if (event == 0 || event == 1 || event == 5) {
        // The end of the frame in flight raises event 5, which brings the decision back here.
        if (in_flight_ != nullptr) break;
        if (KAVREN_get_current_timestamp() >= deadline_) {
          cancelTimer();
          enter(5);
        } else if (queueEmpty()) {
          // With nothing to send, the link stays up for a hold time in case more follows. A new
          // frame cancels it; if it runs out, event 3 starts the sleep handshake.
          stateTimer(last_carried_ != 0 ? kHoldCarried : kHold);
        } else {
          cancelTimer();
          sendNext();
        }
      } else if (event == 3) {
        enter(5);
      } else if (event == 4) {
        cancelTimer();
        enter(6);
      } else if (event == 7) {
        cancelTimer();
        enter(7);
      }
      break;
    case 4:  // active, the peer woke the hub
      // Armed on entry alone: sending frames does not extend the session.
      if (event == 0) stateTimer(kPeerActive);
      if (event == 0 || event == 1 || event == 5) sendNext();
      if (event == 3) enter(5);
      if (event == 4) {
        cancelTimer();
        enter(6);
      }
      if (event == 7) {
        cancelTimer();
        enter(7);
      }
      break;
    case 5:  // the hub goes to sleep
      if (event == 0) {
        // Waits for the peer's sleep command and for its own to be sent: 0x210 until events 4 and
        // 9 have both come.
        pending_ = Bit(4) | Bit(9);
        sendCommand(1, false, &SleepSent);
        sendNext();
        // Bounds the wait, so a peer that stays silent does not keep the link from going idle.
        stateTimer(kWakeTimeout);
      } else if (event == 4 || event == 9) {
        pending_ &= ~Bit(event);
        if (pending_ == 0) {
          cancelTimer();
          enter(0);
        }
      } else if (event == 3) {
        pending_ = 0;
        enter(0);
      } else if (event == 5) {
        // Drains the queue up to the sleep command. Event 9 precedes that command's event 5, so
        // the bit is already clear then, and a frame queued behind it waits for the next wake.
        if ((pending_ & Bit(9)) != 0) sendNext();
      } else if (event == 7) {
        pending_ = 0;
        cancelTimer();
        enter(7);
      }
      break;
    case 6:  // the peer goes to sleep
      if (event == 0) {
        // Queued behind the waiting frames, so those go first; each event 5 moves the queue on
        // until the command's callback returns the link to idle.
        sendCommand(1, false, &PeerSleepAnswered);
        sendNext();
      } else if (event == 5) {
        sendNext();
      } else if (event == 7) {
        enter(7);
      }
      break;
    case 7:  // off
      // Queued frames survive while off. Event 6 leads to idle, whose entry finds them and wakes
      // the peer.
      if (event == 0) {
        reset();
        if (transport_->hasLines()) {
          transport_->configureLine(0, 0, 3);
          transport_->configureLine(1, 4, 0);
        }
      }
      if (event == 6) {
        if (transport_->hasLines()) transport_->configureLine(1, 1, 1);
        enter(0);
      }
      break;
    default:
      break;
  }
}

uint32_t BasebandLink::blockWrite(uint32_t key, const void* data, uint64_t length) {
  return transport_ != nullptr ? transport_->blockWrite(key, data, length) : KAVREN_BAD_ARGUMENT;
}

uint32_t BasebandLink::blockRead(uint32_t key, void* data, uint64_t length) {
  return transport_ != nullptr ? transport_->blockRead(key, data, length) : KAVREN_BAD_ARGUMENT;
}

// ---- the service ----

uint32_t UartBasebandService::init(RunLoop* loop) {
  const uint32_t st = KAVRENService::init(loop);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(BASEBAND_FILE, 39, st);
  return st;
}

uint32_t UartBasebandService::start(RunLoop* loop) {
  // The packets get their buffers and the receive callback before the link starts, because
  // starting it can switch the receiver on.
  receive_.setup(receive_buffer_, sizeof receive_buffer_);
  receive_.setCallback(&Received, this);
  control_.setup(control_buffer_, sizeof control_buffer_);
  for (uint32_t i = 0; i < 2; ++i) send_[i].setup(send_buffers_[i], kBuffer);
  link_.start(loop, transport_, &receive_, &control_, link_flags_);
  // 0xFFFF stands for a board with no state pin; the off state then comes from property 209.
  if (state_pin_ != 0xFFFF && loop != nullptr) {
    // Both edges of the baseband's state pin, on the link's loop.
    RunLoopEventSource::init(&state_source_.source, &StatePinChanged, this);
    GpioRunLoopEventSource::init(&state_source_, state_pin_);
    state_source_.option = 0;
    state_source_.config = 0x806;
    RunLoop::addEventSource(loop, &state_source_.source.base);
    GpioRunLoopEventSource::enable(&state_source_);
  }
  // The loader says whether the modem is fitted; without it the link stays
  // off and the pin is not watched.
  uint32_t fitted = 0;
  nbrk_patch_entry(NBRK_PATCH_TAG("bbOn"), &fitted, sizeof fitted);
  if (fitted == 0) {
    if (state_pin_ != 0xFFFF && loop != nullptr) {
      GpioRunLoopEventSource::disarm(&state_source_);
      RunLoopEventSource::disable(&state_source_.source);
    }
    link_.powerEvent(true);
  }
  KAVREN_LOG(1, BASEBAND_FILE, 60, "UartBasebandService start: baseband %s present", fitted != 0 ? "is" : "isn't");
  return fitted != 0 ? KAVREN_OK : KAVREN_NO_DEVICE;
}

// Reads the level rather than trusting the edge, so quick changes settle on the pin's present
// state. Low means off. If the pin can't be read, the link is left as it is.
uint32_t UartBasebandService::StatePinChanged(void* self) {
  auto* s = static_cast<UartBasebandService*>(self);
  HubGpioController* c = gpio_controller_for_pin(s->state_pin_);
  uint32_t level = 0;
  if (c == nullptr || c->readInput(gpio_pin_index(s->state_pin_), &level) != 0) return 0;
  if (level == 0) {
    ++s->stats_.off_events;
    s->stats_.last_off = KAVREN_get_current_timestamp();
  }
  s->link_.powerEvent(level == 0);
  return 0;
}

uint32_t UartBasebandService::sendFrame(uint8_t type, const void* data, uint32_t length, uint8_t flag) {
  return sendFrame(type, nullptr, 0, data, length, flag);
}

// The payload is what follows the packet header in record, then data; the header itself is not
// sent. A record of header plus 6 bytes with 10 bytes of data gives 16. KAVREN_OK means queued,
// not yet sent.
uint32_t UartBasebandService::sendFrame(uint8_t type, const void* record, uint64_t record_length, const void* data,
                                        uint64_t length, uint8_t flag) {
  constexpr uint64_t kHeader = sizeof(kavren_packet_header);
  const uint64_t extra = record != nullptr && record_length > kHeader ? record_length - kHeader : 0;
  if (extra + length > kPayloadMax || (length != 0 && data == nullptr)) return KAVREN_BAD_ARGUMENT;
  KAVREN_profile_event6(Profiler(), 5, 40, type, uint32_t(extra + length), flag, 0, 0);
  BasebandPacket* p = nullptr;
  for (BasebandPacket& s : send_) {
    // A slot is taken from finalise() until its reset() in Sent. With both in use the caller gets
    // KAVREN_BUSY and may try again later.
    if (!s.ready()) {
      p = &s;
      break;
    }
  }
  if (p == nullptr) return KAVREN_BUSY;
  p->start(type);
  // Has to follow start(), which clears the flags; flags and sequence have to precede finalise(),
  // which puts them under the CRC.
  p->setFlags(flag);
  if ((extra != 0 && p->appendPayload(static_cast<const uint8_t*>(record) + kHeader, uint32_t(extra)) != KAVREN_OK) ||
      p->appendPayload(data, uint32_t(length)) != KAVREN_OK) {
    p->reset();
    return KAVREN_BAD_ARGUMENT;
  }
  p->setSequence(__atomic_add_fetch(&sequence_, 1, __ATOMIC_RELAXED));
  p->finalise();
  // Set before the packet is queued, as enqueue runs the state machine, which can already complete
  // it.
  p->setCallback(&Sent, this);
  const uint32_t st = link_.enqueue(p);
  if (st != KAVREN_OK) {
    // The link did not take the packet, so no callback will free the slot.
    p->reset();
    return st;
  }
  ++stats_.sent;
  // Splits the types at 128 and 192: 127 counts in range 0, 191 in range 1 and 196 in range 2.
  ++stats_.sent_by_range[type < 128 ? 0 : type < 192 ? 1 : 2];
  stats_.last_sent = KAVREN_get_current_timestamp();
  return KAVREN_OK;
}

// Frees the slot whether the frame was sent or aborted; there is no resend at this level.
void UartBasebandService::Sent(void*, BasebandPacket* packet, uint32_t) { packet->reset(); }

// Runs for good and bad frames alike and must consume both, since the link's parse loop depends on
// it. The payload is used in place in the receive buffer, so handlers have to finish with it
// before the consume at the end.
void UartBasebandService::Received(void* self, BasebandPacket* packet, uint32_t status) {
  auto* s = static_cast<UartBasebandService*>(self);
  if (status != KAVREN_OK) {
    ++s->stats_.receive_errors;
  } else {
    const uint8_t type = packet->type();
    ++s->stats_.received;
    ++s->stats_.received_by_range[type < 128 ? 0 : type < 192 ? 1 : 2];
    s->stats_.last_received = KAVREN_get_current_timestamp();
    const uint32_t n = uint32_t(packet->payloadLength());
    if (type == kPing || type == kPingReply)
      KAVREN_profile_event6(Profiler(), 5, 41, type, n, 0, 0, 0);
    if (type == kPing) {
      // The answer: a zero word and the inverted payload; one that would
      // not fit a frame is not answered.
      uint8_t reply[kPayloadMax] = {};
      if (n + 4 <= kPayloadMax) {
        // A ping of 01 02 is answered with 00 00 00 00 FE FD.
        for (uint32_t i = 0; i < n; ++i) reply[4 + i] = uint8_t(~packet->payload()[i]);
        if (s->sendFrame(kPingReply, reply, n + 4, packet->flags() & KAVREN_BB_FLAG_CARRIED) != KAVREN_OK)
          KAVREN_ASSERT_LOG(BASEBAND_FILE, 150, KAVREN_BUSY);
      }
    } else if (type == kPingReply) {
      // Holds the latest reply, cut to kReplyMax, until a command collects it; a newer one
      // overwrites it.
      s->reply_length_ = n < kReplyMax ? n : kReplyMax;
      std::memcpy(s->reply_, packet->payload(), s->reply_length_);
    } else {
      s->dispatch(type, packet->payload(), n, (packet->flags() & KAVREN_BB_FLAG_CARRIED) != 0 ? 4 : 0);
    }
  }
  packet->consume();
  // complete() cleared the callback before calling here, so it is set again for the next frame.
  packet->setCallback(&Received, self);
}

// The frames for "zvl" and the baseband's own (flag: bit 2, as a
// service's flags carry it).
void UartBasebandService::dispatch(uint8_t type, const uint8_t* payload, uint32_t n, uint32_t flag) {
  switch (type) {
    case kZvlCommand: {
      if (zvl_ == nullptr) return;
      // A member, not a local, because the answer may come after this function has returned.
      zvl_hook_ = {&ZvlAnswered, this, 0};
      const uint32_t st = KAVREN_service_send_command(zvl_, flag, n != 0 ? payload : nullptr, n, this, &zvl_hook_);
      // Refused at once: no answer comes, so none goes back.
      if (st != KAVREN_OK) KAVREN_LOG(1, BASEBAND_FILE, 160, "zvl command refused (%#x)", st);
      return;
    }
    case kZvlAnswer: {
      // Copied and cleared before the hook runs, so the hook can call write() again without being
      // refused as busy. An answer that nobody waits for is dropped.
      const kavren_hook_record answer = answer_;
      answer_ = {};
      if (answer.hook != nullptr) answer.hook(answer.context, uint32_t(answer.reserved), payload, n, flag);
      return;
    }
    case kZvlData:
      KAVREN_service_deliver_data(row(), kDataEvent, flag, KAVREN_get_current_timestamp(), payload, n);
      return;
    case kDiagnostic:
      if (n != 0 && payload[0] != 0) {
        KAVREN_profile_event6(Profiler(), 5, 4, payload[0], n > 1 ? payload[1] : 0, 0, 0, 0);
        KAVREN_profile_data(Profiler(), 5, 11, n, payload, n);
      }
      return;
    default:
      return;
  }
}

// Sends the service's reply back as a frame, turning flag bit 2 into the CARRIED flag. If no frame
// can be queued the reply is lost and the error logged.
void UartBasebandService::ZvlAnswered(void* self, uint32_t, const void* reply, uint64_t length, uint32_t flags) {
  auto* s = static_cast<UartBasebandService*>(self);
  const uint32_t st = s->sendFrame(kZvlAnswer, nullptr, 0, reply, length, (flags & 4) != 0 ? KAVREN_BB_FLAG_CARRIED : 0);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(BASEBAND_FILE, 171, st);
}

// "zvl"'s data events of type 244 go to the baseband as frames of type 196.
void UartBasebandService::ForwardData(void* self, kavren_service_entry*, const void* header, uint64_t header_length,
                                      const void* data, uint64_t length, uint32_t flags) {
  if (header == nullptr || header_length < sizeof(kavren_packet_header)) return;
  kavren_packet_header h;
  std::memcpy(&h, header, sizeof h);
  if (h.type != kDataEvent) return;
  auto* s = static_cast<UartBasebandService*>(self);
  // The whole header goes in as the record, so sendFrame strips the common packet header and keeps
  // the bytes that follow it.
  const uint32_t st = s->sendFrame(kZvlData, header, header_length, data, length,
                                   (flags & 4) != 0 ? KAVREN_BB_FLAG_CARRIED : 0);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(BASEBAND_FILE, 176, st);
}

void UartBasebandService::connected(RunLoop* loop) {
  KAVRENService::connected(loop);
  // A find result of 0 means no such service; zvl_ is then null, and command frames for it are
  // ignored in dispatch.
  if (KAVREN_service_find_by_name("zvl", &zvl_) == 0) zvl_ = nullptr;
  if (zvl_ != nullptr && KAVREN_service_register_data_callback(zvl_, &ForwardData, this, this) != KAVREN_OK)
    KAVREN_assert_fail(BASEBAND_FILE, 100, 0);
  KAVREN_LOG(1, BASEBAND_FILE, 102, "%s ready!!", "UartBasebandService");
}

// Type 1 is swallowed here; other notifications take the base class's course.
void UartBasebandService::deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type, uint64_t argument) {
  if (type == 1) return;
  KAVRENService::deviceNotification(endpoint, type, argument);
}

// One command may await its answer at a time, as the answer frame is matched to whatever hook is
// stored. The hook is kept only once the frame is queued, so a failed write leaves nothing
// pending. Without a hook the answer is dropped on arrival.
uint32_t UartBasebandService::write(uint32_t type, const void* data, uint64_t length, void*, kavren_hook_record* hook) {
  if (answer_.hook != nullptr) return KAVREN_BUSY;
  const uint32_t st = sendFrame(kZvlCommand, nullptr, 0, data, length, (type & 4) != 0 ? KAVREN_BB_FLAG_CARRIED : 0);
  if (st == KAVREN_OK && hook != nullptr) answer_ = *hook;
  return st;
}

uint32_t UartBasebandService::handleCommand(uint32_t operation, const void* input, uint64_t input_length,
                                            void* output, uint64_t* output_length) {
  if (operation == kCommandPingReply) {
    if (reply_length_ == 0) {
      if (output_length != nullptr) *output_length = 0;
      return KAVREN_NOT_READY;
    }
    const uint32_t st = kavren_answer(output, output_length, reply_, reply_length_);
    // A reply is handed out once. If kavren_answer fails it stays for another try.
    if (st == KAVREN_OK) reply_length_ = 0;
    return st;
  }
  if (operation == kCommandNothing) {
    if (output_length != nullptr) *output_length = 0;
    return KAVREN_OK;
  }
  if (operation == kCommandPing) {
    KAVREN_profile_event6(Profiler(), 5, 42, link_.isOff() ? 1 : 0, 0, 0, 0, 0);
    // Refused here because a frame queued while off would sit there until the link comes on. A
    // successful ping returns before the answer; kCommandPingReply fetches that later.
    if (link_.isOff()) return KAVREN_LINK_CLOSED;
    if (input_length > kPayloadMax || (input_length != 0 && input == nullptr)) return KAVREN_BAD_ARGUMENT;
    const uint32_t st = sendFrame(kPing, input, uint32_t(input_length), 0);
    if (st == KAVREN_OK && output_length != nullptr) *output_length = 0;
    return st;
  }
  return KAVRENService::handleCommand(operation, input, input_length, output, output_length);
}

uint32_t UartBasebandService::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  switch (key) {
    case 208:
      // The link keeps its own counters, so they are copied into the statistics at the moment of
      // reading.
      std::memcpy(stats_.link_counters, link_.counters(), sizeof stats_.link_counters);
      return kavren_answer(output, output_length, &stats_, sizeof stats_);
    case 209:
      return kavren_answer_u32(output, output_length, link_.isOff() ? 1 : 0);
    case 66: {
      uint32_t rate = 0;
      const uint32_t st = link_.get(BasebandTransport::kRateKey, &rate);
      return st == KAVREN_OK ? kavren_answer_u32(output, output_length, rate) : st;
    }
    case 65: {
      // The transport's block is exactly 12 bytes, and a larger buffer gets no more than that.
      if (output == nullptr || output_length == nullptr || *output_length < 12) {
        KAVREN_ASSERT_LOG(BASEBAND_FILE, 188, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      const uint32_t st = link_.blockRead(BasebandLink::kTransportBlock, output, 12);
      *output_length = st == KAVREN_OK ? 12 : 0;
      return st;
    }
    case 210: {
      if (output == nullptr || output_length == nullptr) {
        KAVREN_ASSERT_LOG(BASEBAND_FILE, 198, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      // Sized for the longest preamble because the getter takes no capacity; the caller's room is
      // checked against the real length afterwards.
      uint8_t preamble[KAVREN_BB_PREAMBLE_MAX];
      const uint32_t n = KAVREN_baseband_preamble(preamble);
      if (*output_length < n) {
        KAVREN_ASSERT_LOG(PACKET_FILE, 49, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      return kavren_answer(output, output_length, preamble, n);
    }
    case 212:
    case 213: {
      uint32_t v = 0;
      link_.get(BasebandLink::kSettingBase + (key == 212 ? BasebandLink::kRetries : BasebandLink::kWakeTimeout), &v);
      return kavren_answer_u32(output, output_length, v);
    }
    default:
      return KAVRENService::getProperty(key, output, output_length, client);
  }
}

uint32_t UartBasebandService::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  switch (key) {
    case 208:
      stats_ = {};
      // Both sets are cleared, or the next read of 208 would copy the link's old counts back in.
      link_.clearCounters();
      return KAVREN_OK;
    case 209:
    case 212:
    case 213: {
      if (value == nullptr || length < 4) {
        KAVREN_ASSERT_LOG(BASEBAND_FILE, key == 209 ? 253 : key == 212 ? 281 : 292, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      const uint32_t v = kavren_u32(value);
      if (key == 209) {
        // With a state pin the request is accepted but changes nothing. The argument is still
        // checked first.
        if (state_pin_ != 0xFFFF) return KAVREN_OK;  // the pin says it
        if (v != 0) {
          ++stats_.off_events;
          stats_.last_off = KAVREN_get_current_timestamp();
        }
        link_.powerEvent(v != 0);
        return KAVREN_OK;
      }
      // Property 213 sets the wait for a wake and also the one for the sleep handshake, as state 5
      // uses the same setting. A timer already running keeps its old interval.
      return link_.set(BasebandLink::kSettingBase + (key == 212 ? BasebandLink::kRetries : BasebandLink::kWakeTimeout),
                       v);
    }
    case 65:
      return link_.blockWrite(BasebandLink::kTransportBlock, value, length);
    case 66:
      if (value == nullptr || length < 4) {
        KAVREN_ASSERT_LOG(BASEBAND_FILE, 272, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      return link_.set(BasebandTransport::kRateKey, kavren_u32(value));
    case 210:
      // Tested on the full 64-bit length before the cast below, which would turn 2^32 + 1 into 1.
      if (length > KAVREN_BB_PREAMBLE_MAX || (length != 0 && value == nullptr)) {
        KAVREN_ASSERT_LOG(PACKET_FILE, 35, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      return KAVREN_baseband_set_preamble(value, uint32_t(length));
    default:
      return KAVRENService::setProperty(key, value, length, client);
  }
}
