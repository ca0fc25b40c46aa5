// The sensor base: client table and sensor service (sensor.h).
#include "Kavren/sensor.h"

#include <cstring>

#include "Kavren/Endpoint.h"
#include "Kavren/componentcheck.h"
#include "Kavren/answer.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "Kavren/random.h"
#include "Kavren/reports.h"
#include "Kavren/systick.h"
#include "nimbra/format.h"

#define SENSOR_FILE "MovraSensor"

namespace {
uint64_t (*g_clock)() = &KAVREN_get_current_timestamp;

// `n` bytes of `data` as the answer; a buffer too small for them is logged
// and refused.
uint32_t PutBytes(void* output, uint64_t* output_length, const void* data, uint64_t n) {
  const uint32_t st = kavren_answer(output, output_length, data, n);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(SENSOR_FILE, 410, st);
  return st;
}

uint32_t Put32(void* output, uint64_t* output_length, uint32_t value) {
  return PutBytes(output, output_length, &value, 4);
}

// A text field with its terminating zero (unsupported when empty).
uint32_t PutText(void* output, uint64_t* output_length, const char* text) {
  const uint64_t n = std::strlen(text) + 1;
  if (n == 1) return KAVREN_UNSUPPORTED;
  return PutBytes(output, output_length, text, n);
}
}  // namespace

uint64_t SensorReport::time() const {
  uint64_t t;
  std::memcpy(&t, header.timestamp, 8);
  return t;
}

void SensorReport::setTime(uint64_t us) { std::memcpy(header.timestamp, &us, 8); }

// ---- SensorController

void SensorController::reset() {
  for (SensorClient& c : clients_) c = SensorClient{nullptr, 0, 0, 0, 0, 1, 0, 0, 0};
  earliest_ = INT64_MAX;
}

SensorClient* SensorController::find(void* owner, bool claim) {
  SensorClient* free_entry = nullptr;
  for (SensorClient& c : clients_) {
    if (c.owner == owner) return &c;
    if (c.owner == nullptr && free_entry == nullptr) free_entry = &c;
  }
  if (!claim) return nullptr;
  if (free_entry == nullptr) KAVREN_assert_fail_message("SensorController", 120, "mux table full");
  *free_entry = SensorClient{owner, 0, 0, 0, 0, 1, 0, 0, 0};
  return free_entry;
}

uint32_t SensorController::getProperty(uint32_t, void*, uint64_t*) { return KAVREN_UNSUPPORTED; }
uint32_t SensorController::setProperty(uint32_t, const void*, uint64_t) { return KAVREN_UNSUPPORTED; }

uint32_t SensorController::currentInterval() {
  // Mode 5 stops the sensor whatever its clients ask; in mode 9 only the
  // sensor's own client decides.
  if (mode == 5) return 0;
  if (mode == 9) {
    const SensorClient* own = sensor_ != nullptr ? find(sensor_, false) : nullptr;
    return own != nullptr ? own->interval : 0;
  }
  uint32_t r = 0;
  for (const SensorClient& c : clients_) {
    if (c.owner != nullptr && c.interval != 0 && (r == 0 || c.interval < r)) r = c.interval;
  }
  return r;
}

uint32_t SensorController::setClientInterval(void* owner, uint32_t interval) {
  SensorClient* c = find(owner, true);
  c->interval = interval;
  c->applied_period = sensor_ != nullptr ? sensor_->appliedPeriod() : 0;
  const uint64_t now = MovraSensor::now();
  c->next_due = int64_t(now) - int64_t(c->applied_period / 2);
  earliest_ = INT64_MAX;
  return KAVREN_OK;
}

uint32_t SensorController::setClientLatency(void* owner, uint32_t latency) {
  find(owner, true)->latency = latency;
  return KAVREN_OK;
}

uint32_t SensorController::setClientTimed(void* owner, uint8_t timed) {
  find(owner, true)->timed = timed;
  earliest_ = INT64_MAX;
  return KAVREN_OK;
}

uint32_t SensorController::setClientProperty4(void* owner, uint8_t value) {
  find(owner, true)->property4 = value;
  return KAVREN_OK;
}

uint32_t SensorController::minProperty4() const {
  uint32_t r = 0;
  for (const SensorClient& c : clients_) {
    if (c.owner != nullptr && c.property4 != 0 && (r == 0 || c.property4 < r)) r = c.property4;
  }
  return r;
}

uint32_t SensorController::batchLatency() {
  uint32_t r = 0;
  for (const SensorClient& c : clients_) {
    if (c.owner == nullptr || c.interval == 0 || c.latency == 0) continue;
    const uint32_t m = c.interval > c.latency ? c.interval : c.latency;
    if (r == 0 || m < r) r = m;
  }
  return r;
}

uint32_t SensorController::reportInterval() {
  const uint32_t r = batchLatency();
  return r != 0 ? r : currentInterval();
}

void SensorController::applyPeriod(uint32_t period) {
  for (SensorClient& c : clients_) {
    if (c.owner == nullptr || c.timed != 1 || c.interval == 0) continue;
    c.next_due += int64_t(c.applied_period / 2) - int64_t(period / 2);
    c.applied_period = period;
  }
  earliest_ = INT64_MAX;
}

namespace {
bool Perturbed(uint16_t type) { return type == 0xC1 || type == 0xC2 || type == 0xC3 || type == 0xD3; }

// The three axis words at offsets 30, 34 and 38 of the sub-packet.
void PerturbAxes(SensorReport* r, uint32_t mode, uint32_t submode, int32_t e, const int32_t* draws) {
  constexpr uint32_t kFirst = 30 - sizeof(kavren_packet_header);
  if (r->header.length < kFirst + 12) return;
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t* at = r->payload + kFirst + 4 * i;
    int32_t v;
    std::memcpy(&v, at, 4);
    const int64_t d = int64_t(draws[i]) - (int64_t(e) - 1);
    int64_t out;
    if (mode == 8 && submode == 1) {
      out = d;
    } else if (mode == 8 && submode == 0) {
      out = e;
    } else {
      out = int64_t(v) + d;
    }
    v = out > INT32_MAX ? INT32_MAX : out < INT32_MIN ? INT32_MIN : int32_t(out);
    std::memcpy(at, &v, 4);
  }
}
}  // namespace

void SensorController::deliver(const SensorReport& original, uint32_t flags, bool forced) {
  // Motion reports carry the perturbation of the sensor's amplitude (a
  // test injection); an amplitude of 1 changes nothing.
  SensorReport perturbed;
  const SensorReport* in = &original;
  if (sensor_ != nullptr && Perturbed(original.header.type)) {
    int32_t e = sensor_->perturbationAmplitude();
    if (e == INT32_MAX) KAVREN_assert_fail("SensorController", 300, uint64_t(e));
    if (e <= 0) e = 1;  // no amplitude below one
    if (e != 1 || mode == 8) {
      int32_t draws[3] = {0, 0, 0};
      if (e != 1 && !(mode == 8 && test_submode == 0)) {
        for (int32_t& d : draws) d = int32_t(KAVREN_random_below(uint32_t(2 * int64_t(e) - 1)));
      }
      perturbed = original;
      PerturbAxes(&perturbed, mode, test_submode, e, draws);
      in = &perturbed;
    }
  }
  const SensorReport& report = *in;
  if (report.header.type == 0xC2) {
    // The unfiltered copy (211) goes with every accelerometer report.
    SensorReport copy = report;
    copy.header.type = 0xD3;
    const SensorReport* both[2] = {&report, &copy};
    return fanOut(both, 2, flags, forced);
  }
  const SensorReport* one[1] = {&report};
  fanOut(one, 1, flags, forced);
}

namespace {
// Which clients a delivery is for.
struct DueClients {
  const SensorClient* clients;
  bool due[SensorController::kClients];
  bool any;
};

// A callback registered under a client's own key (a host endpoint's
// forwarder is keyed by its endpoint, the owner of its requests) follows
// that client; the image's own listeners, which ask under the sensor's
// identity or another of their own, take every report some client is due.
bool TakesReport(void* context, const void* key) {
  const auto* d = static_cast<const DueClients*>(context);
  for (uint32_t i = 0; i < SensorController::kClients; ++i) {
    if (d->clients[i].owner != nullptr && d->clients[i].owner == key) return d->due[i];
  }
  return d->any;
}
}  // namespace

void SensorController::fanOut(const SensorReport* const* reports, uint32_t count, uint32_t flags, bool forced) {
  const int64_t t = int64_t(reports[0]->time());
  if (!forced) {
    if (earliest_ == INT64_MAX) {
      for (const SensorClient& c : clients_) {
        if (c.owner != nullptr && c.timed == 1 && c.interval != 0 && c.next_due < earliest_) earliest_ = c.next_due;
      }
    }
    // A client that has stopped (interval 0) takes nothing, so it keeps no
    // report from the drop.
    bool untimed = false;
    for (const SensorClient& c : clients_) untimed |= c.owner != nullptr && c.timed != 1 && c.interval != 0;
    if (!untimed && t < earliest_) return;  // older than every due time
  }
  DueClients d{clients_, {}, false};
  for (uint32_t i = 0; i < kClients; ++i) {
    SensorClient& c = clients_[i];
    if (c.owner == nullptr || c.interval == 0) continue;
    if (c.timed == 1) {
      if (!forced && t < c.next_due) continue;
      c.next_due = t + int64_t(c.interval) - int64_t(c.applied_period / 2);
      earliest_ = INT64_MAX;
    }
    d.due[i] = d.any = true;
  }
  if (!d.any || sensor_ == nullptr) return;
  ++delivered;
  // The report (and its copy) to the data callbacks of the due clients.
  for (uint32_t i = 0; i < count; ++i)
    KAVREN_service_deliver_packet_if(sensor_->serviceRow(), reports[i], reports[i]->size(), flags, &TakesReport, &d);
}

// ---- MovraSensor

void MovraSensor::setClock(uint64_t (*clock)()) { g_clock = clock != nullptr ? clock : &KAVREN_get_current_timestamp; }
uint64_t MovraSensor::now() { return g_clock(); }

uint32_t MovraSensor::supportedPeriod(uint32_t period) const {
  if (periods_ == nullptr || period_count_ == 0) return period;
  for (uint32_t i = 0; i < period_count_; ++i) {
    if (periods_[i] <= period) return periods_[i];
  }
  return periods_[period_count_ - 1];
}

void MovraSensor::setRate(uint32_t interval, uint32_t batch) {
  if (batch == 0) KAVREN_assert_fail(SENSOR_FILE, 640, batch);
  // The rate tracker follows the span a sample is batched over; the
  // sampling tracker is stopped, unbatched (batch below 2) or batched.
  const uint64_t level = uint64_t(interval) * batch;
  powerlog_set_level(&rate_log_, level > UINT32_MAX ? UINT32_MAX : uint32_t(level));
  powerlog_set_state(&sampling_log_, interval == 0 ? 0 : batch < 2 ? 1 : 2);
  if (interval != applied_period_) {
    applied_period_ = interval;
    if (controller_ != nullptr) controller_->applyPeriod(interval);
    // The systick clients that follow this sensor choose their mode by it.
    KAVREN_systick_announce_interval(row_, interval);
  }
}

bool MovraSensor::takesSample(uint64_t time) {
  if (applied_period_ == 0 && force_ == 0) return false;
  if (time < first_deadline_) {
    ++drops_;
    return false;
  }
  ++samples_;
  return true;
}

uint32_t MovraSensor::setClientRequest(void* owner, uint32_t interval) {
  if (controller_ == nullptr) KAVREN_assert_fail(SENSOR_FILE, 300, 0);
  controller_->setClientInterval(owner, interval);
  const uint32_t combined = controller_->currentInterval();
  if (combined != 0) {
    if (usage_ == 0) {
      uint32_t st = sensorPower(true);
      if (st != KAVREN_OK && st != KAVREN_UNSUPPORTED) {
        KAVREN_ASSERT_LOG(SENSOR_FILE, 330, st);
        return st;
      }
      powerlog_set_state(&power_log_, 1);
      st = sensorClientActive(true);
      if (st != KAVREN_OK && st != KAVREN_UNSUPPORTED) KAVREN_ASSERT_LOG(SENSOR_FILE, 334, st);
      samples_ = drops_ = 0;
      first_deadline_ = now() + warmup_us_;
      if (check_ != nullptr && check_->service != nullptr) {
        check_->last_sample_time = 0;
        componentcheck_run(check_, KAVREN_CHECK_ENABLE, now());
      }
    }
    usage_ |= 1;
    // A client's latency batches the chip's FIFO to it (to its interval
    // when it asked for less); with none asked the chip batches the most.
    report_interval_ = effectiveReportInterval();
    const uint32_t st = sensorRate(combined, controller_->batchLatency());
    if (st != KAVREN_OK) KAVREN_ASSERT_LOG(SENSOR_FILE, 345, st);
    return st;
  }
  if (usage_ != 0) {
    setLatency(0);
    property64_ = 0;
    usage_ &= ~1u;
    if (usage_ == 0) {
      powerDown();
      if (check_ != nullptr && check_->service != nullptr) componentcheck_run(check_, KAVREN_CHECK_DISABLE, now());
    }
  }
  return KAVREN_OK;
}

uint32_t MovraSensor::effectiveReportInterval() {
  return forced_interval_ != 0 ? forced_interval_ : controller_->reportInterval();
}

void MovraSensor::setLatency(uint32_t latency) {
  latency_ = latency;
  powerlog_set_level(&batch_log_, latency);
}

void MovraSensor::connected(RunLoop*) {
  if (row_ == nullptr) return;
  check_ = componentcheck_bind(row_->name, this);
  registerReports();
}

namespace {
// The batch interval's thresholds (microseconds).
const uint32_t kBatchThresholds[] = {1000000, 500000, 200000, 100000, 50000, 20000, 10000, 5000, 2000, 1000};

// "<up to 5 characters of the name><kind>": a report's key.
void ReportKey(char (&key)[9], const char* name, const char* kind) {
  uint32_t n = 0;
  for (; n < 5 && name[n] != 0; ++n) key[n] = name[n];
  for (uint32_t i = 0; i < 3; ++i) key[n++] = kind[i];
  key[n] = 0;
}

// The states of a level tracker named by their thresholds, and "off".
uint32_t LevelNames(const powerlog& log, char (*names)[12], const char** out) {
  for (uint32_t i = 0; i < log.threshold_count; ++i) {
    _nbrk_format(names[i], sizeof names[i], "%u", log.thresholds[i]);
    out[i] = names[i];
  }
  out[log.threshold_count] = "off";
  return log.threshold_count + 1;
}
}  // namespace

void MovraSensor::registerReports() {
  const char* name = row_->name;
  char key[9], group[16];
  _nbrk_format(group, sizeof group, "%s power", name);
  static const char* const kPower[] = {"OFF", "ON"};
  static const char* const kModes[] = {"OFF", "LNM", "LPM"};
  powerlog_init(&power_log_, 2);
  powerlog_reset(&power_log_);
  powerlog_init(&sampling_log_, 3);
  powerlog_reset(&sampling_log_);
  uint32_t st = KAVREN_OK;
  ReportKey(key, name, "Pwr");
  st |= KAVREN_report_powerlog(key, "LUMBRE Sensors", name, &power_log_, kPower, 2);
  ReportKey(key, name, "Mod");
  st |= KAVREN_report_powerlog(key, group, "power mode", &sampling_log_, kModes, 3);
  const char* names[powerlog::kMaxStates];
  if (periods_ != nullptr && powerlog_init_levels(&rate_log_, periods_, period_count_)) {
    powerlog_reset(&rate_log_);
    ReportKey(key, name, "Rat");
    st |= KAVREN_report_powerlog(key, group, "sample interval", &rate_log_, names,
                                 LevelNames(rate_log_, rate_names_, names));
    if (powerlog_init_levels(&batch_log_, kBatchThresholds, sizeof kBatchThresholds / sizeof kBatchThresholds[0])) {
      powerlog_reset(&batch_log_);
      ReportKey(key, name, "Bat");
      st |= KAVREN_report_powerlog(key, group, "batch interval", &batch_log_, names,
                                   LevelNames(batch_log_, batch_names_, names));
    }
  }
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(SENSOR_FILE, 290, st);
}

void MovraSensor::componentCheckDump(uint32_t kind, state_stream* stream) {
  if (kind <= 2) {
    if (check_ == nullptr) return;
    componentcheck_describe(check_, 2 * kind, stream);
    componentcheck_describe(check_, 2 * kind + 1, stream);
    return;
  }
  if (kind != 3) return;
  if (check_ != nullptr) {
    if (check_->count <= KAVREN_CHECK_NOW || check_->service == nullptr)
      KAVREN_assert_fail("ComponentCheck", 200, check_->count);
    componentcheck_run(check_, KAVREN_CHECK_NOW, now());
    for (uint32_t i = KAVREN_CHECK_NOW; i < check_->count; ++i) componentcheck_describe(check_, i, stream);
  }
  state_stream_push_string(stream, "power=[");
  state_stream_push_int(stream, powered() ? 1 : 0);
  state_stream_push_string(stream, "]");
}

namespace {
uint32_t g_under_test;
bool TestModeActive(uint32_t mode) { return mode != 0 && mode != 5 && mode != 9; }
}  // namespace

uint32_t MovraSensor::sensorsUnderTest() { return __atomic_load_n(&g_under_test, __ATOMIC_RELAXED); }
void MovraSensor::resetTestOwnership() { __atomic_store_n(&g_under_test, 0u, __ATOMIC_RELAXED); }

int32_t MovraSensor::perturbationAmplitude() {
  return controller_ != nullptr && controller_->mode == 8 ? controller_->test_amplitude : 1;
}

void MovraSensor::powerDown() {
  sensorRate(0, 0);
  powerlog_set_level(&rate_log_, 0);
  powerlog_set_state(&sampling_log_, 0);
  setLatency(0);
  powerlog_set_state(&power_log_, 0);
  sensorClientActive(false);
  const uint32_t st = sensorPower(false);
  if (st != KAVREN_OK && st != KAVREN_UNSUPPORTED) KAVREN_ASSERT_LOG(SENSOR_FILE, 360, st);
  applied_period_ = 0;
  first_deadline_ = 0;
}

void MovraSensor::releaseAll() {
  if (usage_ == 0 && applied_period_ == 0) return;
  setLatency(0);
  property64_ = 0;
  usage_ = 0;
  powerDown();
}

void MovraSensor::writeOwnInterval(uint32_t interval) {
  const uint32_t st = setClientRequest(this, interval);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(SENSOR_FILE, 710, st);
}

uint32_t MovraSensor::setTestOwnership(bool on) {
  if (controller_ == nullptr) return KAVREN_UNSUPPORTED;
  if (on) {
    // A test mode owns the sensor already: a broken test harness.
    if (TestModeActive(controller_->mode) && controller_->mode != 2)
      KAVREN_assert_fail(SENSOR_FILE, 700, controller_->mode);
    if (under_test_) return KAVREN_OK;
    under_test_ = true;
    // The first sensor under test holds the systick watchdogs.
    if (__atomic_add_fetch(&g_under_test, 1u, __ATOMIC_RELAXED) == 1)
      systick_watchdog_inhibit(0, KAVREN_SYSTICK_INHIBIT_SENSOR_TEST);
    releaseAll();
    usage_ |= 2;
    return KAVREN_OK;
  }
  // Leaving without having entered changes nothing.
  if (!under_test_) return KAVREN_OK;
  under_test_ = false;
  if (__atomic_sub_fetch(&g_under_test, 1u, __ATOMIC_RELAXED) == 0)
    systick_watchdog_inhibit(1, KAVREN_SYSTICK_INHIBIT_SENSOR_TEST);
  usage_ &= uint8_t(~2u);
  applied_period_ = 0;
  writeOwnInterval(0);
  return KAVREN_OK;
}

uint32_t MovraSensor::setTestMode(const uint8_t* value, uint64_t length) {
  if (controller_ == nullptr) return KAVREN_UNSUPPORTED;
  if (value == nullptr || length < 4) return KAVREN_BAD_ARGUMENT;
  const uint32_t to = kavren_u32(value), from = controller_->mode;
  if (to != 0 && to != from && TestModeActive(from)) {
    KAVREN_ASSERT_LOG(SENSOR_FILE, 720, KAVREN_MODE_CONFLICT);
    return KAVREN_MODE_CONFLICT;
  }
  const uint32_t st = sensorTestHook(from, to);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG(SENSOR_FILE, 730, st);
    return st;
  }
  // The new mode holds before its own requests below, so that "off" and
  // "one client decides" take effect on the sensor at once.
  controller_->mode = to;
  switch (to) {
    case 0:
      if (from == 2) setTestOwnership(false);
      writeOwnInterval(0);
      break;
    case 5:
    case 9:
      writeOwnInterval(0);
      break;
    case 2:
      setTestOwnership(true);
      break;
    case 4: {
      const uint32_t interval = length >= 8 ? kavren_u32(value + 4) : 10000;
      KAVREN_LOG(1, SENSOR_FILE, 740, "%s %s: activating active test mode [interval: %d]", part_, vendor_,
                 int(interval));
      writeOwnInterval(interval);
      break;
    }
    case 8: {
      controller_->test_submode = length >= 8 ? kavren_u32(value + 4) : 0;
      const uint32_t level = length >= 12 ? kavren_u32(value + 8) : 0x8000;
      controller_->test_amplitude = amplitudeForLevel(level);
      KAVREN_LOG(1, SENSOR_FILE, 750, "%s %s: activating ZeruveVU test mode [mode=%d level=%d amplitude: %d]", part_,
                 vendor_, int(controller_->test_submode), int(level), int(controller_->test_amplitude));
      break;
    }
    default:
      break;  // only recorded
  }
  return KAVREN_OK;
}

uint32_t MovraSensor::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (open_ != 0 && key != 53) {
    KAVREN_ASSERT_LOG(SENSOR_FILE, 500, KAVREN_NOT_READY);
    return KAVREN_NOT_READY;
  }
  void* owner = client != nullptr ? client : this;
  const bool word = value != nullptr && length >= 4;
  switch (key) {
    case 0:
      if (!word) return KAVREN_BAD_ARGUMENT;
      return setClientRequest(owner, kavren_u32(value));
    case 9: case 10: case 11: case 24: case 26: case 29:
      return KAVREN_UNSUPPORTED;
    case 12: {
      // Every user goes, the clients' and a test's: the sensor powers down
      // even while other clients still ask for it.
      const bool in_use = usage_ != 0 || applied_period_ != 0;
      controller_->setClientInterval(owner, 0);
      releaseAll();
      if (in_use && check_ != nullptr && check_->service != nullptr)
        componentcheck_run(check_, KAVREN_CHECK_DISABLE, now());
      return KAVREN_OK;
    }
    case 13:
      if (!word) return KAVREN_BAD_ARGUMENT;
      data_mode_ = kavren_u32(value) != 0 ? 1 : 2;
      return KAVREN_OK;
    case 22: {
      if (!word) return KAVREN_BAD_ARGUMENT;
      const uint32_t before = controller_->batchLatency();
      controller_->setClientLatency(owner, kavren_u32(value));
      const uint32_t r = effectiveReportInterval(), batch = controller_->batchLatency();
      if ((r != report_interval_ || batch != before) && applied_period_ != 0) {
        report_interval_ = r;
        return sensorRate(controller_->currentInterval(), batch);
      }
      report_interval_ = r;
      return KAVREN_OK;
    }
    case 38:
      return KAVREN_OK;
    case 34: case 35: case 36: {
      // Bits 0, 2 and 3 of the controller's option byte.
      if (!word) return KAVREN_BAD_ARGUMENT;
      const uint8_t bit = key == 34 ? 0x1 : key == 35 ? 0x4 : 0x8;
      controller_->options = uint8_t(kavren_u32(value) != 0 ? controller_->options | bit : controller_->options & ~bit);
      controller_->currentInterval();
      return KAVREN_OK;
    }
    case 84:
      if (!word) return KAVREN_BAD_ARGUMENT;
      controller_->setClientProperty4(owner, uint8_t(kavren_u32(value)));
      report_interval_ = effectiveReportInterval();
      return KAVREN_OK;
    case 89:
      if (!word) return KAVREN_BAD_ARGUMENT;
      forced_interval_ = kavren_u32(value);
      report_interval_ = effectiveReportInterval();
      return KAVREN_OK;
    case 50:
      if (!word) return KAVREN_BAD_ARGUMENT;
      return controller_->setClientTimed(owner, uint8_t(kavren_u32(value)));
    case 61:
      if (!word) return KAVREN_BAD_ARGUMENT;
      force_ = kavren_u32(value) != 0;
      return KAVREN_OK;
    case 88:
      if (!word) return KAVREN_BAD_ARGUMENT;
      open_ = kavren_u32(value) != 0;
      return KAVREN_OK;
    case 53:
      if (!word) return KAVREN_BAD_ARGUMENT;
      return setTestOwnership(kavren_u32(value) != 0);
    case 80:
      return setTestMode(static_cast<const uint8_t*>(value), length);
    default:
      return KAVRENService::setProperty(key, value, length, client);
  }
}

uint32_t MovraSensor::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  switch (key) {
    case 0: return Put32(output, output_length, applied_period_);
    case 13: return Put32(output, output_length, data_mode_ == 1 ? 1 : 0);
    case 25: case 38: case 49: return Put32(output, output_length, 0);
    case 53: case 88: return Put32(output, output_length, open_);
    case 61: return Put32(output, output_length, force_);
    case 64: return Put32(output, output_length, property64_);
    case 80: {
      // The mode in an answer of 73 bytes.
      if (controller_ == nullptr) return KAVREN_UNSUPPORTED;
      if (output == nullptr || output_length == nullptr || *output_length <= 72) {
        KAVREN_ASSERT_LOG(SENSOR_FILE, 420, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      std::memset(output, 0, 73);
      std::memcpy(output, &controller_->mode, 4);
      *output_length = 73;
      return KAVREN_OK;
    }
    case 33: {
      // The supported rates in hertz.
      if (output == nullptr || output_length == nullptr) return KAVREN_BAD_ARGUMENT;
      uint32_t n = 0;
      for (uint32_t i = 0; i < period_count_; ++i) n += periods_[i] <= 1000000 ? 1 : 0;
      if (*output_length < uint64_t(n) * 4) {
        KAVREN_ASSERT_LOG(SENSOR_FILE, 430, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      uint32_t at = 0;
      for (uint32_t i = 0; i < period_count_; ++i) {
        if (periods_[i] > 1000000) continue;
        const uint32_t hz = periods_[i] == 0 ? 0 : 1000000 / periods_[i];
        std::memcpy(static_cast<uint8_t*>(output) + 4 * at++, &hz, 4);
      }
      *output_length = uint64_t(n) * 4;
      return KAVREN_OK;
    }
    case 90: case 91: {
      const uint16_t v = key == 90 ? 0 : uint16_t(chip_id_);
      return PutBytes(output, output_length, &v, 2);
    }
    case 15: return PutText(output, output_length, part_);
    case 16: return PutText(output, output_length, vendor_);
    case 18: case 19: return PutText(output, output_length, model_);
    case 23: {
      // The sensor tester's answer, when the image has one.
      kavren_service_entry* tester = nullptr;
      if (KAVREN_service_find_by_name("SensorTesterService", &tester) != 0 || tester == nullptr)
        return KAVREN_UNSUPPORTED;
      return KAVREN_service_get_property(tester, 23, output, output_length, client);
    }
    case 34: return Put32(output, output_length, controller_->options & 0x1);
    case 35: return Put32(output, output_length, (controller_->options >> 2) & 1);
    case 36: return Put32(output, output_length, (controller_->options >> 3) & 1);
    case 43: return Put32(output, output_length, (controller_->options >> 1) & 1);
    case 51: return Put32(output, output_length, selfCheck() == KAVREN_OK ? 1 : 0);
    case 56: {
      // A count word, then {u16 register, u16 value} for each register of
      // the driver's dump list.
      const uint8_t* regs = nullptr;
      const uint32_t n = dumpList(&regs);
      if (output == nullptr || output_length == nullptr || *output_length < 4 + uint64_t(n) * 4) {
        KAVREN_ASSERT_LOG(SENSOR_FILE, 440, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      auto* out = static_cast<uint8_t*>(output);
      std::memcpy(out, &n, 4);
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t v = 0;
        const uint32_t st = readRegisters(regs[i], &v, 1);
        if (st != KAVREN_OK) return st;
        const uint16_t pair[2] = {regs[i], v};
        std::memcpy(out + 4 + 4 * i, pair, 4);
      }
      *output_length = 4 + uint64_t(n) * 4;
      return KAVREN_OK;
    }
    case 67: {
      // The own client's watermark, the batch latency, the report interval,
      // and the own client's latency and interval.
      if (output == nullptr || output_length == nullptr || *output_length < 20) {
        KAVREN_ASSERT_LOG(SENSOR_FILE, 450, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      const SensorClient* own = controller_->find(this, false);
      const uint32_t interval = own != nullptr ? own->interval : 0, own_latency = own != nullptr ? own->latency : 0;
      const uint32_t watermark = latency_ != 0 && applied_period_ != 0 && interval != 0
                                     ? applied_period_ * (latency_ / applied_period_) / interval
                                     : 0;
      const uint32_t words[5] = {watermark, latency_, report_interval_, own_latency, interval};
      std::memcpy(output, words, sizeof words);
      *output_length = sizeof words;
      return KAVREN_OK;
    }
    case 17: case 45: case 52: case 57: case 58: case 59: case 60: case 63: case 84:
      return driverProperty(key, output, output_length);
    case 11: case 24: case 26: case 29: case 68:
      return KAVREN_UNSUPPORTED;
    default:
      return KAVRENService::getProperty(key, output, output_length, client);
  }
}

const char* MovraSensor::ownerName(const void* owner) const {
  if (owner == nullptr) return "(null)";
  // An owner is named by its endpoint or by the service it is (the sensor
  // itself for its own client); the image's own addresses are not the
  // host's to see.
  for (SharedMemoryEndpoint* e = SharedMemoryEndpoint::list(); e != nullptr; e = e->next()) {
    if (e == owner) return e->name();
  }
  if (owner == this && row_ != nullptr) return row_->name;
  uint32_t count = 0;
  kavren_service_entry* rows = KAVREN_service_table(&count);
  for (uint32_t i = 0; rows != nullptr && i < count; ++i) {
    if (rows[i].object == owner && rows[i].name != nullptr) return rows[i].name;
  }
  return "<client>";
}

uint32_t MovraSensor::clientSummary(const void* input, uint64_t input_length, void* output, uint64_t* output_length) {
  constexpr uint64_t kRow = 31;
  if (output_length == nullptr) return KAVREN_BAD_ARGUMENT;
  if (output == nullptr || *output_length < kRow) {
    *output_length = 0;
    return KAVREN_NO_MEMORY;
  }
  int32_t selector = -1;
  if (input != nullptr && input_length >= 4) selector = kavren_i32(input);
  // -1 asks for every row; any other value outside the table is refused.
  if (selector < -1 || selector >= int32_t(SensorController::kClients)) return KAVREN_BAD_ARGUMENT;
  auto* out = static_cast<uint8_t*>(output);
  uint64_t rows = 0;
  auto row = [&](const char* name, uint32_t p2, uint32_t p3, uint32_t p256, uint32_t p257, uint8_t active, uint8_t p1,
                 uint8_t p4) {
    if ((rows + 1) * kRow > *output_length) return false;
    uint8_t* r = out + rows * kRow;
    std::memset(r, 0, kRow);
    std::strncpy(reinterpret_cast<char*>(r), name, 12);
    std::memcpy(r + 12, &p2, 4);
    std::memcpy(r + 16, &p3, 4);
    std::memcpy(r + 20, &p256, 4);
    std::memcpy(r + 24, &p257, 4);
    r[28] = active, r[29] = p1, r[30] = p4;
    ++rows;
    return true;
  };
  bool fits = true;
  if (selector < 0) fits = row("<aggregate>", controller_->currentInterval(), controller_->reportInterval(), 0, 0, 1, 0, 0);
  for (uint32_t i = 0; fits && i < SensorController::kClients; ++i) {
    if (selector >= 0 && uint32_t(selector) != i) continue;
    const SensorClient& c = controller_->client(i);
    fits = row(ownerName(c.owner), c.interval, c.latency, c.property256, c.property257, c.owner != nullptr, c.timed,
               c.property4);
  }
  *output_length = rows * kRow;
  return fits ? KAVREN_OK : KAVREN_NO_MEMORY;
}

uint32_t MovraSensor::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                    uint64_t* output_length) {
  if (operation == 57) return clientSummary(input, input_length, output, output_length);
  if (operation != 2 && operation != 3)
    return KAVRENService::handleCommand(operation, input, input_length, output, output_length);
  // {u16 register, u8 length (at most 128)}, a write's data from offset 3.
  const auto* in = static_cast<const uint8_t*>(input);
  if (in == nullptr || input_length < 3 || output_length == nullptr) return KAVREN_BAD_ARGUMENT;
  const uint16_t reg = uint16_t(in[0] | (in[1] << 8));
  const uint32_t n = in[2];
  if (n == 0 || n > 128 || reg > 0xFF || reg + n > 0x100) {
    KAVREN_ASSERT_LOG(SENSOR_FILE, 700, KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  if (operation == 2) {
    if (output == nullptr || *output_length < n) return KAVREN_BAD_ARGUMENT;
    const uint32_t st = readRegisters(uint8_t(reg), output, n);
    *output_length = st == KAVREN_OK ? n : 0;
    return st;
  }
  if (input_length < 3 + uint64_t(n)) return KAVREN_BAD_ARGUMENT;
  *output_length = 0;
  return writeRegisters(uint8_t(reg), in + 3, n);
}
