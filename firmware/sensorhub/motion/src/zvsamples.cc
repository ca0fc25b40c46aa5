// The pressure ring, the rate tracker and the sample buffers
// (motion/zvsamples.h).
#include "motion/zvsamples.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "Kavren/packet.h"
#include "Kavren/pressure.h"

namespace {

// Collects pressure samples, follows the gyroscope's real sample interval, and packs
// accelerometer, gyroscope and pressure samples into compressed blocks for the host. The pressure
// ring compensates each sample and delivers it under the event's lock, lowering the barometer's
// rate according to the activity records. The rate tracker and the sample buffers are readers:
// each keeps its own cursor into a ring and drains it when its event fires. The buffers encode
// each kept sample as differences from the one before, so a block must be decoded from its start,
// and a block goes out in numbered chunks once it passes its stream's limit.
ZVPressureRing g_pressure_ring;
ZVRateTracker g_rate_tracker;
ZVSampleBuffers g_sample_buffers;

constexpr uint64_t kPressureEventBytes = sizeof(kavren_packet_header) + sizeof(PressureSamplePayload);
constexpr uint64_t kPressureAt = sizeof(kavren_packet_header) + offsetof(PressureSamplePayload, pressure);

// Field widths by width code.
constexpr uint8_t kAccelWidths[8] = {5, 6, 7, 8, 9, 10, 13, 24};
// As in the other two tables, the last width just holds the stream's clamp with its sign: 20 bits
// hold -0x7FFFF to 0x7FFFF.
constexpr uint8_t kGyroWidths[8] = {4, 5, 6, 7, 8, 9, 11, 20};
constexpr uint8_t kPressureWidths[8] = {4, 5, 6, 7, 8, 10, 13, 17};

template <typename T>
T At(const uint8_t* p, uint64_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

// Rounds to the nearest integer and saturates, because converting an out-of-range double to
// int32_t is undefined. NaN gives 0, 3e9 gives INT32_MAX, and 2.5 gives 2 in the default rounding
// mode.
int32_t Fixed(float v) {
  const double d = std::nearbyint(static_cast<double>(v));
  if (!(d == d)) return 0;
  if (d > 2147483647.0) return INT32_MAX;
  if (d < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

}  // namespace

ZVPressureRing* zv_pressure_ring() { return &g_pressure_ring; }
ZVRateTracker* zv_rate_tracker() { return &g_rate_tracker; }
ZVSampleBuffers* zv_sample_buffers() { return &g_sample_buffers; }

// The pressure ring ----------------------------------------------------------------------

void ZVPressureRing::start(RunLoop* loop, ZVKAVRENService* service) {
  ring_ = {};
  running = 0;
  rateState = kOff;
  rateTimer = 0;
  interval = 0;
  // On failure the state set above stands: the rate is off and neither demand, activity nor bias
  // is followed.
  if (!zv_register_data_callback(&barometer_, ZV_PRESSURE_TYPE, ZV_PRESSURE_UNIT, &onSample, this)) return;
  // The sensor's name: one of the "Bosch-K" kind keeps its rate.
  char name[16] = {};
  // The length is the buffer's size going in and the answer's size coming out; the comparison
  // below needs seven bytes of it.
  uint64_t length = sizeof name;
  const uint32_t st = KAVREN_service_get_property(barometer_.row, 16, name, &length, nullptr);
  if (st != KAVREN_OK)
    zvl_log(1, ZvlFormat::GetPropertyFailed, barometer_.row != nullptr ? barometer_.row->id : 0, 16, st);
  else if (length >= 7 && std::memcmp(name, "Bosch-K", 7) == 0)
    rateSwitching = 0;
  zv_event_add_observer(&demand_, zv_event(ZV_EVENT_PRESSURE_SAMPLES), &updateRate, this);
  RunLoop::addEventSource(service->serviceRunLoop(), &demand_.source.base);
  // The activity records are only listened to: asking for them would keep
  // the classification (and the accelerometer) running for the barometer.
  zv_subscribe(&activity_, ZV_EVENT_CLASSIFIER_RECORD, &onActivity, this, loop);
  zv_subscriber_listen_only(&activity_);
  zv_subscribe(&bias_, ZV_EVENT_PRESSURE_BIAS, &onBias, this, loop);
  zv_subscriber_activate(&bias_);
}

// Keeps the interval beside the request to the sensor; 0 stands for stopped.
void ZVPressureRing::setInterval(uint32_t us) {
  interval = us;
  barometer_.setProperty(0, us);
}

uint32_t ZVPressureRing::updateRate(void* self) {
  auto* r = static_cast<ZVPressureRing*>(self);
  const uint8_t wanted = zv_event_count_requesters(zv_event(ZV_EVENT_PRESSURE_SAMPLES)) != 0 ? 1 : 0;
  // Several requesters may come and go; the rate state is touched only on the first arriving or
  // the last leaving, so a slow sensor is not set back to fast by a second reader.
  if (wanted == r->running) return 0;
  r->running = wanted;
  r->rateState = wanted ? kFast : kOff;
  // Zero marks the wait as not begun; activity() starts it at the next record's time.
  r->rateTimer = 0;
  r->setInterval(wanted ? ZV_PRESSURE_INTERVAL_US : 0);
  return 0;
}

uint32_t ZVPressureRing::onActivity(void* self) {
  auto* r = static_cast<ZVPressureRing*>(self);
  uint8_t a[152];
  r->activity_.snapshot(a);
  // The code is at offset 8 of the record and its time at offset 40.
  r->activity(zv_field<uint32_t>(a, 8), zv_field<uint64_t>(a, 40));
  return 0;
}

// Changes rate only after the code has pointed the other way for long enough. Each record that
// agrees with the present rate restarts the wait. In kFast, records with a 0x303 bit at t =
// 1,000,000 and t = 6,000,001 switch to slow, as 6,000,001 is not below 1,000,000 + 5,000,001; one
// record without those bits in between would have moved the start. Going back to fast takes
// 2,000,001.
void ZVPressureRing::activity(uint32_t code, uint64_t t) {
  if (!rateSwitching || rateState == kOff) return;
  const bool still = (code & 0x303) != 0;
  if (rateTimer == 0) rateTimer = t;
  if (rateState == kSlow) {
    if (still) rateTimer = t;
    if (t < rateTimer + 2000001ull) return;
    rateState = kFast;
  } else {
    if (!still) rateTimer = t;
    if (t < rateTimer + 5000001ull) return;
    rateState = kSlow;
  }
  // The next wait counts from the switch itself.
  rateTimer = t;
  setInterval(rateState == kFast ? ZV_PRESSURE_INTERVAL_US : kSlowIntervalUs);
}

uint32_t ZVPressureRing::onBias(void* self) {
  auto* r = static_cast<ZVPressureRing*>(self);
  uint8_t c[16];
  r->bias_.snapshot(c);
  r->bias(c);
  return 0;
}

// Takes the three floats at bytes 4, 8 and 12 of the command, all or none, so compensate() does
// not meet a mix of old and new values from a refused command.
void ZVPressureRing::bias(const uint8_t* c) {
  const float k = zv_field<float>(c, 4), offset = zv_field<float>(c, 8), limit = zv_field<float>(c, 12);
  // Values that are not finite numbers would make every pressure one: the
  // command is not taken (a limit of +infinity means none).
  if (!std::isfinite(k) || !std::isfinite(offset) || std::isnan(limit)) {
    zvl_log(1, ZvlFormat::PressureBiasRefused);
    return;
  }
  tempCoefficient = k;
  pressureOffset = offset;
  tempLimit = limit;
}

// The temperature term stops growing at the limit: with coefficient 2, offset 0 and limit 30, a
// reading at 40 degrees loses 60, the same as at 30.
float ZVPressureRing::compensate(float raw, float celsius) const {
  return pressureOffset + raw - tempCoefficient * (celsius < tempLimit ? celsius : tempLimit);
}

void ZVPressureRing::onSample(void* context, kavren_service_entry*, const void* header, uint64_t header_length,
                              const void*, uint64_t, uint32_t) {
  // The last argument, false, leaves out the test of the word at offset 26, so that word does not
  // drop a pressure event.
  const uint8_t* e = zv_sensor_sample_event(header, header_length, ZV_PRESSURE_DATA, kPressureEventBytes,
                                            ZvlFormat::ShortPressureEvent, false);
  if (e == nullptr) return;
  constexpr float kScale = 1.0f / 65536.0f;
  auto* r = static_cast<ZVPressureRing*>(context);
  const float celsius = static_cast<float>(At<int32_t>(e, kPressureAt + 4)) * kScale;
  // Pressure is kept at a thousand times the sensor's unit: a raw 6,553,600 is 100.0 in 16.16 and
  // becomes 100,000 before compensation. The bias values are therefore in the scaled unit too.
  const ZVPressureRecord record{r->compensate(static_cast<float>(At<int32_t>(e, kPressureAt)) * kScale * 1000.0f, celsius),
                                celsius, At<uint64_t>(e, offsetof(kavren_packet_header, timestamp))};
  ZVMotionEvent* event = zv_event(ZV_EVENT_PRESSURE_SAMPLES);
  // Ring and subscribers are updated in one hold, so the record delivered is the one just
  // appended.
  ZVLocked held(&event->lock);
  zv_shared_ring_append(&r->ring_, record);
  zv_event_deliver_locked(event, &record);
}

// The rate tracker -------------------------------------------------------------------------

void ZVRateTracker::start(RunLoop* loop, ZVKAVRENService* service) {
  service_ = service;
  interval_ = lower_ = upper_ = 0;
  previous_ = total_ = 0;
  largest_ = 0.0f;
  averaged_ = 0;
  ring_ = {};
  cursor_ = {};
  zv_subscriber_setup(&gyro_, zv_event(ZV_EVENT_GYROSCOPE));
  zv_event_add_subscriber(&gyro_, &gyroscopeReady, this);
  RunLoop::addEventSource(loop, &gyro_.source.base);
  // The tracker reads whatever samples others ask for; listening does not count as a request that
  // would keep the gyroscope running.
  zv_subscriber_listen_only(&gyro_);
  zv_subscriber_setup(&rate_, zv_event(ZV_EVENT_RATE));
  zv_event_add_subscriber(&rate_, &rateReady, this);
  RunLoop::addEventSource(loop, &rate_.source.base);
  zv_subscriber_listen_only(&rate_);
}

// Clearing previous_ makes the next sample count as a first one, so the time before the command is
// not added to the new total and the filter starts again.
void ZVRateTracker::command(const uint8_t* buffer) {
  if (buffer[0] != 24) return;
  previous_ = 0;
  total_ = 0;
  largest_ = 0.0f;
}

uint32_t ZVRateTracker::gyroscopeReady(void* self) {
  auto* t = static_cast<ZVRateTracker*>(self);
  ZVAxisRecord g;
  while (zv_cursor_read(zv_event(ZV_EVENT_GYROSCOPE), &zv_gyro_ring()->ring(), &t->cursor_, &g)) t->onSample(g);
  return 0;
}

uint32_t ZVRateTracker::rateReady(void* self) {
  auto* t = static_cast<ZVRateTracker*>(self);
  uint8_t v[4];
  t->rate_.snapshot(v);
  // An interval of 0 means the gyroscope stopped. interval_ is nonzero only after a sample, so a
  // repeated 0 sends no second report.
  if (At<uint32_t>(v, 0) == 0 && t->interval_ != 0) t->stopped();
  return 0;
}

// Reports the running time summed so far, in bytes 8 to 15. total_ is not cleared here: it goes on
// growing over later runs until command 24 or a new start.
void ZVRateTracker::stopped() {
  interval_ = lower_ = upper_ = 0;
  previous_ = 0;
  uint8_t report[16] = {38};
  std::memcpy(report + 8, &total_, 8);
  if (service_ != nullptr) service_->sendData(report, sizeof report, 1, KAVREN_get_current_timestamp());
}

// The nearest entry of the table (the larger on a tie), its bounds the
// midpoints to its neighbours; from 28,572 us the interval itself.
void ZVRateTracker::snap(uint32_t measured) {
  // Chooses the nominal interval for a measured one together with the band in which later samples
  // keep it, so small jitter does not set up the filter again.
  uint32_t rate, lower, upper;
  if (measured >= kOwnRate) {
    rate = measured;
    lower = kOwnRate - 1;
    upper = 65535;
  } else {
    uint32_t best = 0;
    for (uint32_t i = 1; i < kRates; ++i) {
      const uint32_t d = measured > kRateTable[i] ? measured - kRateTable[i] : kRateTable[i] - measured;
      const uint32_t b = measured > kRateTable[best] ? measured - kRateTable[best] : kRateTable[best] - measured;
      if (d <= b) best = i;
    }
    rate = kRateTable[best];
    // The midpoints rely on the table rising. If an entry were 10,000 with neighbours 5,000 and
    // 20,000, its band would be 7,500 to 15,000. The first and last entries extend to 0 and 65535.
    lower = best == 0 ? 0 : (kRateTable[best - 1] + rate) / 2;
    upper = best == kRates - 1 ? 65535 : (rate + kRateTable[best + 1]) / 2;
  }
  // The same interval keeps the filter's state; onSample sets interval_ to 0 for a first sample to
  // get past this.
  if (rate == interval_) return;
  interval_ = rate;
  lower_ = lower;
  upper_ = upper;
  if (rate >= kOwnRate) {
    zv_decimating_setup(&filter_, 0.0f, static_cast<float>(rate) * 1e-6f, 0);  // every sample, as it is
  } else {
    zv_decimating_setup(&filter_, 0.016f, static_cast<float>(rate) * 1e-6f, 20000);
  }
  averaged_ = 0;
}

void ZVRateTracker::onSample(const ZVAxisRecord& g) {
  // A first sample has no predecessor to measure from, so 40,000 stands in; the next sample's real
  // interval corrects it when it falls outside the band.
  uint32_t measured = 40000;
  const bool first = previous_ == 0;
  if (!first) {
    // A timestamp that does not advance counts as 0 rather than wrapping to a huge difference, and
    // a long gap counts as 65535, the highest upper bound.
    const uint64_t d = g.timestamp > previous_ ? g.timestamp - previous_ : 0;
    measured = d > 65535 ? 65535 : static_cast<uint32_t>(d);
  }
  previous_ = g.timestamp;
  if (first) interval_ = 0;  // the filter restarts
  if (first || measured < lower_ || measured > upper_) snap(measured);
  if (!first) total_ += measured;
  const float magnitude = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
  if (magnitude > largest_) largest_ = magnitude;
  ++averaged_;
  // False means the filter has no output yet. averaged_ keeps counting, so the record tells how
  // many inputs it stands for; its time and temperature are those of the last input.
  if (!zv_decimating_input(&filter_, ZVVec3{g.x, g.y, g.z}, g.timestamp)) return;
  const ZVVec3& f = filter_.filter.state;
  const ZVDecimatedGyroRecord record{f.x, f.y, f.z, static_cast<float>(averaged_), g.temperature, g.timestamp};
  averaged_ = 0;
  ZVMotionEvent* event = zv_event(ZV_EVENT_GYRO_DECIMATED);
  ZVLocked held(&event->lock);
  zv_shared_ring_append(&ring_, record);
  zv_event_deliver_locked(event, &record);
}

// The bit packer ---------------------------------------------------------------------------

void ZVBitPacker::put(uint64_t value, uint32_t bits) {
  // Takes the value's lowest bit first and fills each byte from its highest bit down. The
  // accumulator starts as 1, a marker that reaches 0x100 after eight bits: a 1 followed by seven
  // zeros gives 0x180, stored as 0x80.
  for (uint32_t i = 0; i < bits; ++i) {
    accumulator = accumulator << 1 | static_cast<uint32_t>((value >> i) & 1);
    if (accumulator >= 0x100) {
      // Bytes past the capacity are dropped, so a stream's limit has to leave room for one more
      // whole sample.
      if (count < kCapacity) bytes[count++] = static_cast<uint8_t>(accumulator);
      accumulator = 1;
    }
  }
}

void ZVBitPacker::flush() {
  while (accumulator != 1) put(0, 1);
}

void ZVBitPacker::clear() {
  accumulator = 1;
  count = 0;
}

// The sample buffers -----------------------------------------------------------------------

ZVSampleBuffers::ZVSampleBuffers() {
  // The clamp of each stream must fit the last entry of its width table, and values must not
  // exceed the three slots of add()'s delta array. The limit is tested after a sample is packed;
  // an accelerometer sample takes at most 4 + 64 + 3 + 3 * 24 = 143 bits.
  accel.id = 0;
  accel.values = 3;
  accel.limit = 982;
  accel.clamp = 0x7FFFFF;
  accel.widths = kAccelWidths;
  gyro.id = 1;
  gyro.values = 3;
  gyro.limit = 981;
  gyro.clamp = 0x7FFFF;
  gyro.widths = kGyroWidths;
  pressure.id = 2;
  pressure.values = 2;
  pressure.limit = 988;
  pressure.clamp = 0xFFFF;
  pressure.widths = kPressureWidths;
}

void ZVSampleBuffers::start(RunLoop* loop, ZVKAVRENService* service) {
  service_ = service;
  for (Stream* s : {&accel, &gyro, &pressure}) {
    s->divisor = 0;
    s->inBlock = 0;
    s->packer.clear();
  }
  sequence = 0;
  struct Sub {
    ZVSignalSubscriber* sub;
    uint32_t event;
    uint32_t (*action)(void*);
  };
  const Sub subs[] = {{&accelSub_, ZV_EVENT_ACCELEROMETER, &accelerometerReady},
                      {&gyroSub_, ZV_EVENT_GYROSCOPE, &gyroscopeReady},
                      {&pressureSub_, ZV_EVENT_PRESSURE_SAMPLES, &pressureReady}};
  // The subscribers are attached but not activated; set() does that when a command gives the
  // stream a divisor.
  for (const Sub& s : subs) {
    zv_subscriber_setup(s.sub, zv_event(s.event));
    zv_event_add_subscriber(s.sub, s.action, this);
    RunLoop::addEventSource(loop, &s.sub->source.base);
  }
  started_ = 1;
}

// Command 18: {u8 18, i32 accelerometer, i32 gyroscope, i32 pressure}
// (samples a second; above 1 starts, 0 stops, 1 leaves the stream).
void ZVSampleBuffers::command(const uint8_t* buffer) {
  if (buffer[0] != 18) return;
  const int32_t a = At<int32_t>(buffer, 1), g = At<int32_t>(buffer, 5), p = At<int32_t>(buffer, 9);
  zvl_log(1, ZvlFormat::AccelBufferSampling, a);
  zvl_log(1, ZvlFormat::GyroBufferSampling, g);
  zvl_log(1, ZvlFormat::PressureBufferSampling, p);
  // Turns a wanted rate into keeping one sample in n of an assumed full rate. 30 from the
  // accelerometer's 100 gives 100 / 30 = 3, so every third sample is kept, about 33 a second; a
  // rate above the full one gives 1.
  auto divisor = [](int32_t v, int32_t full) -> int64_t {
    if (v == 1) return -1;  // unchanged
    if (v <= 0) return 0;
    return v <= full ? full / v : 1;
  };
  const int64_t da = divisor(a, 100), dg = divisor(g, 200), dp = divisor(p, 1);
  if (da >= 0) set(&accel, &accelSub_, &accelCursor_, static_cast<uint32_t>(da));
  if (dg >= 0) set(&gyro, &gyroSub_, &gyroCursor_, static_cast<uint32_t>(dg));
  if (dp >= 0) set(&pressure, &pressureSub_, &pressureCursor_, static_cast<uint32_t>(dp));
}

void ZVSampleBuffers::set(Stream* s, ZVSignalSubscriber* sub, ZVRingCursor* c, uint32_t divisor) {
  const bool was = s->divisor != 0;
  s->divisor = divisor;
  // The next sample is kept whatever the divisor, since add() tests the count before raising it.
  s->counter = 0;
  if (divisor == 0) {
    // Stopping discards a block that has not been sent.
    s->inBlock = 0;
    s->packer.clear();
  }
  // A change from one divisor to another leaves the subscription, the cursor and the open block as
  // they are.
  if (!started_ || was == (divisor != 0)) return;
  if (divisor != 0) {
    // The cursor moves to the newest record before activation, so samples from while the stream
    // was off are not packed.
    if (s == &accel) zv_cursor_to_newest(sub->event, &service_->accelRing(), c);
    if (s == &gyro) zv_cursor_to_newest(sub->event, &zv_gyro_ring()->ring(), c);
    if (s == &pressure) zv_cursor_to_newest(sub->event, &zv_pressure_ring()->ring(), c);
    zv_subscriber_activate(sub);
  } else {
    zv_subscriber_deactivate(sub);
  }
}

uint32_t ZVSampleBuffers::accelerometerReady(void* self) {
  auto* b = static_cast<ZVSampleBuffers*>(self);
  ZVAccelRecord a;
  while (b->accel.divisor != 0 &&
         zv_cursor_read(zv_event(ZV_EVENT_ACCELEROMETER), &b->service_->accelRing(), &b->accelCursor_, &a)) {
    // Steps of 1/4096: 1.0 becomes 4096.
    const int32_t v[3] = {Fixed(a.x * 4096.0f), Fixed(a.y * 4096.0f), Fixed(a.z * 4096.0f)};
    b->add(&b->accel, v, a.timestamp);
  }
  return 0;
}

uint32_t ZVSampleBuffers::gyroscopeReady(void* self) {
  auto* b = static_cast<ZVSampleBuffers*>(self);
  ZVAxisRecord g;
  while (b->gyro.divisor != 0 &&
         zv_cursor_read(zv_event(ZV_EVENT_GYROSCOPE), &zv_gyro_ring()->ring(), &b->gyroCursor_, &g)) {
    const int32_t v[3] = {Fixed(g.x * 16.0f), Fixed(g.y * 16.0f), Fixed(g.z * 16.0f)};
    b->add(&b->gyro, v, g.timestamp);
  }
  return 0;
}

uint32_t ZVSampleBuffers::pressureReady(void* self) {
  auto* b = static_cast<ZVSampleBuffers*>(self);
  ZVPressureRecord p;
  while (b->pressure.divisor != 0 &&
         zv_cursor_read(zv_event(ZV_EVENT_PRESSURE_SAMPLES), &zv_pressure_ring()->ring(), &b->pressureCursor_, &p)) {
    // Undoes the factor 1000 and centres the value at 90 to keep it small: 100,000 becomes (100 -
    // 90) * 4096 = 40,960, and 25 degrees becomes 2.5 * 4096 = 10,240.
    const int32_t v[2] = {Fixed((p.pressure * 0.001f - 90.0f) * 4096.0f), Fixed(p.temperature * 0.1f * 4096.0f)};
    b->add(&b->pressure, v, p.timestamp);
  }
  return 0;
}

void ZVSampleBuffers::add(Stream* s, const int32_t* values, uint64_t time) {
  if (s->divisor == 0) return;
  if (s->counter++ % s->divisor != 0) return;
  ZVBitPacker& k = s->packer;
  if (!s->inBlock) {
    k.clear();
    // Each block opens with seven zero bits, before its first time field.
    k.put(0, 7);
    s->inBlock = 1;
    s->blockTime = time;
    s->previousTime = 0;
    s->previousStep = 0;
    // With zero as the predecessor, the first delta of a block is the value itself, so a block
    // needs nothing from the one before.
    for (int32_t& v : s->previous) v = 0;
  }
  // The time against the previous time and step.
  const int64_t step = static_cast<int64_t>(time - s->previousTime);
  // Steady sampling costs four bits. For times 1,000,000, 1,010,000, 1,020,000 and 1,030,003 the
  // first two go out whole, as there is no earlier step to compare with; the third has change 0
  // and the fourth change 3.
  const int64_t change = step - s->previousStep;
  if (s->previousTime != 0 && change >= -7 && change <= 7) {
    // Four bits of two's complement: -3 is sent as 13. -8 is kept out of the range because it
    // marks a whole time.
    k.put(static_cast<uint64_t>(change) & 0xF, 4);
  } else {
    k.put(0x8, 4);  // -8: the whole time follows
    k.put(time, 64);
  }
  s->previousStep = s->previousTime != 0 ? step : 0;
  s->previousTime = time;
  // The deltas, clamped; the previous value follows the clamped delta.
  int32_t delta[3] = {};
  int32_t largest = 0;
  for (uint32_t i = 0; i < s->values; ++i) {
    // The difference is taken in 64 bits, since two int32_t values can lie further apart than
    // int32_t holds.
    int64_t d = static_cast<int64_t>(values[i]) - s->previous[i];
    if (d > s->clamp) d = s->clamp;
    if (d < -s->clamp) d = -s->clamp;
    delta[i] = static_cast<int32_t>(d);
    // Following the clamped delta keeps this equal to what a decoder rebuilds; the part cut off is
    // made up by the next deltas.
    s->previous[i] += delta[i];
    const int32_t m = delta[i] < 0 ? -delta[i] : delta[i];
    if (m > largest) largest = m;
  }
  uint32_t code = 7;
  for (uint32_t c = 0; c < 7; ++c) {
    // The narrowest width that holds the largest delta with its sign serves the whole sample. For
    // the accelerometer a largest delta of 15 fits 5 bits (code 0), while 16 is not below 16 and
    // takes 6 bits (code 1). Code 7 needs no test thanks to the clamp.
    if (largest < (1 << (s->widths[c] - 1))) {
      code = c;
      break;
    }
  }
  k.put(code, 3);
  for (uint32_t i = 0; i < s->values; ++i) k.put(static_cast<uint32_t>(delta[i]), s->widths[code]);
  if (k.count > s->limit) send(s);
}

// Cuts the block into fixed-size chunks, the last one zero-filled past its length. The sequence
// number is shared by the three streams, so it orders chunks across them; byte 9 tells the stream
// and byte 8 marks a block's last chunk.
void ZVSampleBuffers::send(Stream* s) {
  ZVBitPacker& k = s->packer;
  k.flush();
  for (uint32_t at = 0; at < k.count; at += kChunkData) {
    const uint32_t n = k.count - at < kChunkData ? k.count - at : kChunkData;
    uint8_t chunk[kChunkBytes] = {25, 0};
    std::memcpy(chunk + 2, &sequence, 4);
    ++sequence;
    const uint16_t length = static_cast<uint16_t>(n);
    std::memcpy(chunk + 6, &length, 2);
    chunk[8] = at + n == k.count ? 1 : 0;
    chunk[9] = s->id;
    std::memcpy(chunk + 10, &s->blockTime, 8);
    std::memcpy(chunk + 18, k.bytes + at, n);
    if (service_ != nullptr) service_->sendData(chunk, sizeof chunk, 1, s->blockTime);
    if (chunkSink != nullptr) chunkSink(chunkSinkContext, chunk, sizeof chunk);
  }
  // The next kept sample opens a new block with a whole time and full values.
  s->inBlock = 0;
  k.clear();
}
