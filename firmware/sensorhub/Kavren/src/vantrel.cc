// The projector module's plug detection (vantrel.h).
#include "Kavren/vantrel.h"

#include <cstring>

#include "Kavren/answer.h"
#include "Kavren/service.h"
#include "Kavren/status.h"

// Reports plug and unplug events for a module sensed on one GPIO pin, where a high level means
// unplugged. Setup places the pin source and two timers on the run loop, and announcing then
// enables the pin and starts a one-shot repeat. The pin, the repeat, the test timer and a property
// write all end in the same report call, which sends the timestamp stored last. The pin's result
// and the simulated state are kept apart, so simulating an unplug leaves the detected property
// unchanged.
#define VANTREL_FILE "Vantrel"

uint32_t Vantrel::start(RunLoop* loop) {
  RunLoopEventSource::init(&detect_.source, &Edge, this);
  GpioRunLoopEventSource::init(&detect_, kPin);
  detect_.option = 1;
  detect_.config = kDetectConfig;
  detect_.disarm_after_event = 1;
  RunLoop::addEventSource(loop, &detect_.source.base);
  TimerRunLoopEventSource::initTimer(&reannounce_, &Reannounce, this);
  reannounce_.interval = kReannounceUs;
  reannounce_.periodic = false;
  TimerRunLoopEventSource::initTimer(&test_, &TestUnplug, this);
  RunLoop::addEventSource(loop, &reannounce_.source.base);
  RunLoop::addEventSource(loop, &test_.source.base);
  return KAVREN_OK;
}

void Vantrel::announce(RunLoop* loop) {
  KAVRENService::announce(loop);
  GpioRunLoopEventSource::enable(&detect_);
  TimerRunLoopEventSource::start(&reannounce_);
}

void Vantrel::report(uint8_t state) {
  KAVREN_LOG(1, VANTREL_FILE, 60, "warning : %s B2B %s detected", row_ != nullptr ? row_->name : "vantrel",
             state != 0 ? "unplug" : "plug");
  // The reason fills the upper half of the word: 25 gives (25 << 16) + 2 = 0x190002. A caller with
  // a new event must store event_time_ first.
  KAVREN_service_deliver_data(row_, kReportType, (reportReason() << 16) + 2, event_time_, &state, 1);
}

uint32_t Vantrel::Edge(void* self) {
  auto* v = static_cast<Vantrel*>(self);
  HubGpioController* c = gpio_controller_for_pin(v->detect_.pin);
  uint32_t level = 0;
  // No controller, a failed read or a low level leaves detected_ and the stored time untouched.
  if (c == nullptr || c->readInput(gpio_pin_index(v->detect_.pin), &level) != 0 || level == 0) return 0;
  v->event_time_ = v->detect_.source.timestamp;
  v->detected_ = 1;
  c->configure(gpio_pin_index(v->detect_.pin), kMaskedConfig, nullptr);
  v->report(1);
  return 0;
}

void Vantrel::Reannounce(void* self, RunLoopEventSource*) {
  auto* v = static_cast<Vantrel*>(self);
  if (v->detected_ == 1) v->report(1);
}

void Vantrel::TestUnplug(void* self, RunLoopEventSource*) {
  auto* v = static_cast<Vantrel*>(self);
  // With override_ now 1, writing 1 to property 209 reports nothing more, while writing 0 reports
  // a plug.
  v->override_ = 1;
  v->event_time_ = KAVREN_get_current_timestamp();
  v->report(1);
}

uint32_t Vantrel::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key != 208) return KAVRENService::getProperty(key, output, output_length, client);
  const uint32_t st = kavren_answer_u32(output, output_length, detected_);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(VANTREL_FILE, 90, st);
  return st;
}

uint32_t Vantrel::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (key != 209 && key != 210) return KAVRENService::setProperty(key, value, length, client);
  if (value == nullptr || length < 4) {
    KAVREN_ASSERT_LOG(VANTREL_FILE, 100, KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  const uint32_t v = kavren_u32(value);
  if (key == 209) {
    const uint8_t state = v != 0;
    if (state != override_) {
      override_ = state;
      event_time_ = KAVREN_get_current_timestamp();
      report(state);
    }
    return KAVREN_OK;
  }
  TimerRunLoopEventSource::cancel(&test_);
  // Widened before multiplying, since a value of 5000 gives 5,000,000,000, which does not fit in
  // 32 bits.
  test_.interval = uint64_t(v) * 1000000;
  test_.periodic = false;
  TimerRunLoopEventSource::start(&test_);
  return KAVREN_OK;
}

uint32_t BoardVantrel::reportReason() const { return 25; }
