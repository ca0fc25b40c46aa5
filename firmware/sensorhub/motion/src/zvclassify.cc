// Motion classification (motion/zvclassify.h).
#include "motion/zvclassify.h"

#include <cmath>
#include <cstring>

#include "motion/zvlog.h"
#include "motion/zvmodules.h"
#include "motion/zvonbody.h"

namespace {

ZVMotionClassification* Self(void* p) { return static_cast<ZVMotionClassification*>(p); }

// The ranking's order: descending probability, equal probabilities with the
// lower class first (by value alone, the selection sort's swaps can carry a
// class behind its equal).
bool RankedBefore(const void* a, const void* b) {
  const ZVPair& x = *static_cast<const ZVPair*>(a);
  const ZVPair& y = *static_cast<const ZVPair*>(b);
  return x.value < y.value || (x.value == y.value && x.index > y.index);
}

}  // namespace

float zv_class_threshold(uint32_t index) { return index == 0 ? 0.25f : 0.5f; }

// The classifier -------------------------------------------------------------------

ZVMotionClassifierMovra2::ZVMotionClassifierMovra2(const ZVClassifierModel* m)
    : model(m), count(m != nullptr ? static_cast<int32_t>(m->count < ZV_CLASSES ? m->count : ZV_CLASSES) : 0) {
  std::memset(projection_, 0, sizeof projection_);
  if (m != nullptr) std::memcpy(projection_, m->projection, sizeof projection_);
  resetToPriors();
}

void ZVMotionClassifierMovra2::resetToPriors() {
  for (int32_t c = 0; c < count; ++c) probability[c] = model->priors[c];
  isSorted_ = 0;
}

void ZVMotionClassifierMovra2::likelihoods(const float* features, float out[ZV_CLASSES]) const {
  // The projection.
  float y[ZV_PROJECTED];
  for (uint32_t k = 0; k < ZV_PROJECTED; ++k) {
    float s = 0.0f;
    for (uint32_t j = 0; j < ZV_FEATURES; ++j) s += projection_[k][j] * features[j];
    y[k] = s;
  }
  // The exponent's terms are scaled by 0.25 before they are squared.
  for (int32_t c = 0; c < count; ++c) {
    float d[ZV_PROJECTED];
    for (uint32_t k = 0; k < ZV_PROJECTED; ++k) d[k] = (y[k] - model->means[c][k]) * 0.25f;
    float q = 0.0f;
    for (uint32_t l = 0; l < ZV_PROJECTED; ++l)
      for (uint32_t m = 0; m < ZV_PROJECTED; ++m) q += d[l] * model->precision[c][l * ZV_PROJECTED + m] * d[m];
    out[c] = model->coefficients[c] * std::exp(-8.0f * q);
    // A likelihood that is not a number counts as none.
    if (!(out[c] >= 0.0f) || std::isinf(out[c])) out[c] = 0.0f;
  }
}

int32_t ZVMotionClassifierMovra2::indexOf(uint32_t type) const {
  for (int32_t c = 0; c < count; ++c)
    if (model->types[c] == type) return c;
  return -1;
}

void ZVMotionClassifierMovra2::update(const float* features, uint64_t now) {
  if (count == 0) return;
  // a. A long gap moves every probability towards its prior.
  if (lastUpdate != 0 && now > lastUpdate && now - lastUpdate > kDecayAfterUs) {
    const uint64_t over = (now - lastUpdate - kDecayAfterUs) >> 7;
    const float w = std::exp(-static_cast<float>(over) * 1e-6f);
    for (int32_t c = 0; c < count; ++c) probability[c] = w * probability[c] + (1.0f - w) * model->priors[c];
  }
  lastUpdate = now;
  // b, c, d. The likelihoods and the posterior.
  likelihoods(features, likelihood);
  evidence = 0.0f;
  for (int32_t c = 0; c < count; ++c) {
    unnormalised[c] = probability[c] * likelihood[c];
    evidence += unnormalised[c];
  }
  if (evidence < 1e-40f) {
    evidence = 1e-40f;
    underflow = 1;
  } else {
    underflow = 0;
  }
  for (int32_t c = 0; c < count; ++c) probability[c] = unnormalised[c] / evidence;
  isSorted_ = 0;
}

ZVPair ZVMotionClassifierMovra2::ranked(uint32_t n) {
  if (count == 0) return {0, 0.0f};
  if (!isSorted_) {
    for (int32_t i = 0; i < count; ++i) sorted_[i] = {i, probability[i]};
    zv_sort_pairs(sorted_, static_cast<uint32_t>(count), RankedBefore);
    isSorted_ = 1;
  }
  return sorted_[n < static_cast<uint32_t>(count) ? n : static_cast<uint32_t>(count) - 1];
}

uint32_t ZVMotionClassifierMovra2::decide() {
  if (count == 0) return 0;
  uint32_t f = 0;
  if (!underflow) {
    const ZVPair first = ranked(0), second = ranked(1);
    const uint32_t t1 = model->types[first.index], t2 = model->types[second.index];
    if (first.value > zv_class_threshold(static_cast<uint32_t>(first.index)))
      f = t1;
    else if ((t2 & 0x7300) != 0 && ((t1 & 0x7300) != 0 || (t1 & 0x70) != 0) && first.value + second.value > 0.75f)
      f = t1;
  }
  if (f == 0) {
    resetToPriors();
    return 0;
  }
  // The prediction step: the posterior becomes the next prior.
  if (model->transition != nullptr) {
    float next[ZV_CLASSES];
    for (int32_t i = 0; i < count; ++i) {
      next[i] = 0.0f;
      for (int32_t j = 0; j < count; ++j) next[i] += model->transition[j * count + i] * probability[j];
    }
    std::memcpy(probability, next, sizeof(float) * static_cast<uint32_t>(count));
  } else if (ranked(0).value > 0.9999999f) {
    for (int32_t c = 0; c < count; ++c) probability[c] = 0.9999999f * probability[c] + 1e-7f * model->priors[c];
  }
  isSorted_ = 0;
  return f;
}

// The module ------------------------------------------------------------------------

ZVMotionClassification::ZVMotionClassification() {
  g25.rate = 25;
}

void ZVMotionClassification::setModel(const ZVClassifierModel* model) {
  classifier = ZVMotionClassifierMovra2(model);
  indexOfSS = indexOfDrivingArm = indexOfDrivingStowed = -1;
  if (model == nullptr) return;
  // A model without the three classes the likelihood feed reads is a build
  // fault of the model.
  indexOfSS = classifier.indexOf(kTypeSemiStationary);
  indexOfDrivingArm = classifier.indexOf(kTypeDrivingArm);
  indexOfDrivingStowed = classifier.indexOf(kTypeDrivingStowed);
  if (indexOfSS < 0)
    KAVREN_assert_fail_message("ZVMotionClassifierMovra2", 636,
                               "indexOfSS >= 0: No motion features exist for kTypeSemiStationary.");
  if (indexOfDrivingArm < 0)
    KAVREN_assert_fail_message("ZVMotionClassifierMovra2", 637,
                               "indexOfDrivingArm >= 0: No motion features exist for kTypeDrivingArm.");
  if (indexOfDrivingStowed < 0)
    KAVREN_assert_fail_message("ZVMotionClassifierMovra2", 638, "indexOfDrivingStowed >= 0");
}

void ZVMotionClassification::start(RunLoop* loop, ZVKAVRENService* service) {
  service_ = service;
  zv_speed_command_module()->listen(&onSpeedCommand, this);
  zv_subscribe(&samples_, ZV_EVENT_ACCELEROMETER, &onSamples, this, loop);
  zv_subscribe(&secondSamples_, ZV_EVENT_SECOND_ACCELEROMETER, &onSamples, this, loop);
  // The radio's state byte is followed for the module's life.
  zv_subscribe(&radio_, ZV_EVENT_SPEED, &onRadioState, this, loop);
  zv_subscriber_activate(&radio_);
  zv_event_add_observer(&demand3_, zv_event(ZV_EVENT_CLASSIFIER_RECORD), &onDemand, this);
  RunLoop::addEventSource(loop, &demand3_.source.base);
  zv_event_add_observer(&demand23_, zv_event(ZV_EVENT_CLASSIFICATION_TIME), &onDemand, this);
  RunLoop::addEventSource(loop, &demand23_.source.base);
  onDemand(this);
}

uint32_t ZVMotionClassification::onDemand(void* self) {
  ZVMotionClassification* m = Self(self);
  const bool wanted = zv_event_count_requesters(zv_event(ZV_EVENT_CLASSIFIER_RECORD)) +
                          zv_event_count_requesters(zv_event(ZV_EVENT_CLASSIFICATION_TIME)) >
                      0;
  if (wanted && !zv_subscriber_is_requesting(&m->samples_)) {
    zv_cursor_to_newest(zv_event(ZV_EVENT_ACCELEROMETER), &m->service_->accelRing(), &m->cursor);
    zv_subscriber_activate(&m->samples_);
  } else if (!wanted && zv_subscriber_is_requesting(&m->samples_)) {
    zv_subscriber_deactivate(&m->samples_);
  }
  zv_subscriber_set(&m->secondSamples_, wanted && m->secondSource != 0);
  return 0;
}

// The baseband's speed packet {'A', state, 3 bytes}: its state byte.
uint32_t ZVMotionClassification::onRadioState(void* self) {
  ZVMotionClassification* m = Self(self);
  uint8_t packet[5];
  m->radio_.snapshot(packet);
  m->radioState = packet[1];
  m->radioTime = KAVREN_get_current_timestamp();
  return 0;
}

uint32_t ZVMotionClassification::onSamples(void* self) {
  Self(self)->run();
  return 0;
}

void ZVMotionClassification::run() {
  if (service_ == nullptr) return;
  ZVMotionEvent* e = zv_event(ZV_EVENT_ACCELEROMETER);
  const auto& r = service_->accelRing();
  for (;;) {
    ZVAccelRecord batch[kBatch];
    {
      ZVLocked held(&e->lock);
      const int64_t total = static_cast<int64_t>(r.total);
      if (total - cursor.read < static_cast<int64_t>(kBatch)) return;
      const int64_t fill = r.ring.header.count;
      int64_t index = fill - (total - cursor.read);
      if (index < 0) {
        // Fallen behind by more than the ring holds: on from the oldest.
        cursor.read = total - fill;
        index = 0;
        if (fill < static_cast<int64_t>(kBatch)) return;
      }
      for (uint32_t i = 0; i < kBatch; ++i) batch[i] = *zv_ring_at(&r.ring, static_cast<uint32_t>(index) + i);
      cursor.read += kBatch;
    }
    processBatch(batch);
  }
}

void ZVMotionClassification::processBatch(const ZVAccelRecord* samples) {
  // 2. The 100-Hz windows and the interval tracker.
  for (uint32_t i = 0; i < kBatch; ++i) {
    const ZVAccelRecord& s = samples[i];
    zv_group_push(&g100, {s.x, s.y, s.z}, s.timestamp);
    const uint64_t interval = s.timestamp - previousTime;
    previousTime = s.timestamp;
    if (interval >= 8333 && interval <= 12500) {
      accumulated += interval;
      if (++intervalCount == 16) {
        meanInterval = static_cast<uint32_t>(accumulated >> 4);
        accumulated = 0;
        intervalCount = 0;
      }
    }
  }
  // 3. The 50-Hz samples (half-band decimated) and the 25-Hz ones.
  batchTime = samples[kBatch - 1].timestamp;
  g100.time = batchTime;
  source.decimate(g100.held(), kNew50);
  const uint32_t n50 = source.output.held();
  for (uint32_t i = n50 >= kNew50 ? n50 - kNew50 : 0; i < n50; ++i) {
    const ZVVec3 v{*zv_ring_at(&source.output.x.ring, i), *zv_ring_at(&source.output.y.ring, i),
                   *zv_ring_at(&source.output.z.ring, i)};
    if (gravity.aligned) gravity.push(v);
    if (i % 2 == 0) zv_group_push(&g25, v, batchTime);
    zv_window_add_sample(&source.magnitude, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
  }
  count50 += static_cast<int32_t>(kNew50);

  // 4. The motion state from the 16 newest 50-Hz samples.
  feedMotionState();

  // 5 .. 7. Every window step of new 50-Hz samples once the window is full.
  const int32_t period = session.windowStep;
  bool classified = false;
  if (count50 > 0 && n50 >= ZV_GROUP_SAMPLES && count50 % period == 0) {
    spectrumRun();
    if (classifier.count != 0) {
      classify();
      classified = true;
    }
    const float variances[3] = {zv_window_variance(&g100.x), zv_window_variance(&g100.y),
                                zv_window_variance(&g100.z)};
    zv_event_publish(zv_event(ZV_EVENT_BROADCAST_VALUES), variances);
    if (meanInterval >= 8334 && meanInterval <= 12499)
      session.counter.sampleInterval = 2ull * meanInterval;
    else
      zvl_log(1, ZvlFormat::UnsupportedSampleRate);
    session.runSessionStep();
    count50 = 0;
  }
  // 9. The activity record, the summary, after a classification the
  // pedestrian record, and the motion value, in that order.
  publishActivity(classified);
  publishSummary();
  if (classified) publishPedestrian();
  publishMotionValue();
}

void ZVMotionClassification::feedMotionState() {
  const ZVWindow<ZV_GROUP_SAMPLES>* axes[3] = {&source.output.x, &source.output.y, &source.output.z};
  axesShort = zv_short_stats(axes);
  if (gravity.aligned) {
    const ZVWindow<ZV_GROUP_SAMPLES>* frame[3] = {&gravity.c1, &gravity.c2, &gravity.c3};
    componentsShort = zv_short_stats(frame);
  } else {
    componentsShort = axesShort;
  }
  ZVMotionStateMachine20::Input in{};
  in.components = componentsShort;
  in.axes = axesShort;
  const float mx = axesShort.mean[0], my = axesShort.mean[1], mz = axesShort.mean[2];
  in.tilt = std::atan2(std::sqrt(mx * mx + my * my), -mz);
  in.speedThreshold = speedThreshold();
  in.fastByPositioning = positioningTime != 0 && batchTime < positioningTime + 1500000 &&
                                 positioningSpeed > in.speedThreshold
                             ? 1
                             : 0;
  in.driving = activity2.driving() ? 1 : 0;
  in.now = batchTime;
  motionState.feed(in, &gravity);
}

bool ZVMotionClassification::atRest() const {
  return gravity.aligned && componentsShort.valid && std::fabs(componentsShort.mean[0]) < 0.01f &&
         std::fabs(componentsShort.mean[2]) < 0.01f &&
         componentsShort.variance[1] < ZVMotionStateMachine20::kMotionVariance;
}

void ZVMotionClassification::spectrumRun() {
  ZVWindowGroup* groups[] = {&g25, &source.output, &g100};
  ZVSpectrumConsumer* consumers[] = {&extractor, &bandEnergy, &peaks, &bands, zv_on_body()};
  zv_spectrum_run(&source, groups, 3, consumers, 5);
  // The tilt average of the 50-Hz window.
  const ZVWindowGroup& g = source.output;
  for (uint32_t i = 0; i < g.held(); ++i) {
    const float x = *zv_ring_at(&g.x.ring, i), y = *zv_ring_at(&g.y.ring, i), z = *zv_ring_at(&g.z.ring, i);
    zv_window_add_sample(&tilt_, std::atan2(std::sqrt(x * x + y * y), -z));
  }
  tiltAverage = 0.995f * tiltAverage + 0.005f * zv_window_mean(&tilt_);
  zv_event_publish(zv_event(ZV_EVENT_SPECTRUM_SUMMARY), &tiltAverage);
}

void ZVMotionClassification::classify() {
  zvl_log(1, ZvlFormat::MotionClassification);
  ++classifications;
  decidedAt = batchTime;
  const uint64_t now = batchTime;
  // 2. The steps since the previous classification.
  const int32_t steps = session.counter.totalSteps;
  const int32_t since = steps - stepSnapshot;
  if (steps > stepSnapshot) lastStepIncrease = now;
  stepSnapshot = steps;
  // 3. The context flag byte: bits 0 and 4 kept, the speed and radio bits
  // taken again.
  contextFlags &= 0x11;
  if (basebandTime > lastStepIncrease && basebandLower > 7.0f && now < basebandTime + 45000000ull) contextFlags |= 8;
  if (positioningTime != 0 && now < positioningTime + 10000000ull && now > lastStepIncrease + 10000000ull &&
      positioningSpeed > 7.0f)
    contextFlags |= 2;
  if (radioState == 16 && radioTime + 5000000ull > now) contextFlags |= 4;
  // 4. The input record and the two activity machines' feeds.
  ZVActivityInput in{};
  in.steps = static_cast<float>(since);
  in.kind = 2;
  in.reference = referenceTime;
  in.now = now;
  in.lastStepIncrease = lastStepIncrease;
  in.positioningTime = positioningTime;
  in.bluetooth = (contextFlags & 0x10) != 0 ? 1 : 0;
  in.fastByPositioning = (contextFlags & 2) != 0 ? 1 : 0;
  in.fastByBaseband = (contextFlags & 8) != 0 ? 1 : 0;
  in.radioState16 = (contextFlags & 4) != 0 ? 1 : 0;
  in.basebandTime = static_cast<float>(basebandTime);
  in.previousType = static_cast<int32_t>(lastType);
  activity1.feed(in, false, false);
  activity2.feed(in, true, basebandSpeedFlag != 0);
  // 5. The two-deep suppression history.
  suppressHistory = static_cast<uint8_t>(((suppressHistory << 1) | suppressSticky) & 3);
  suppressSticky = suppressCurrent;
  // 6. At rest in the gravity frame: no evaluation.
  if (atRest()) {
    quiet = 1;
    activity1.typeEvent(2, 0.0f);
    activity2.typeEvent(2, 0.0f);
    likelihoodFeed(true);
    lastType = 2;
    classifier.resetToPriors();
  } else {
    quiet = 0;
    // 7, 8. The classifier's decision.
    classifier.update(extractor.features(), now);
    const uint32_t f = classifier.decide();
    // 9. The likelihoods, the type-code events, the decided type.
    likelihoodFeed(false);
    activity1.typeEvent(f, positioningSpeed);
    activity2.typeEvent(f, positioningSpeed);
    lastType = f;
  }
  contextFlags = static_cast<uint8_t>((contextFlags & ~1u) | ((lastType & 0x7300) != 0 ? 1 : 0));
}

void ZVMotionClassification::likelihoodFeed(bool quietCase) {
  if (suppressHistory != 0 || indexOfSS < 0 || indexOfDrivingArm < 0 || indexOfDrivingStowed < 0) return;
  float added[3];
  if (quietCase && !activity2.driving()) {
    // Resting outside a drive: the newest values are taken back out.
    for (int i = 0; i < 3; ++i) {
      const auto& w = likelihoodWindows[i];
      added[i] = lastType == 2 || w.header.count == 0 ? 0.0f : -*zv_ring_at(&w, w.header.count - 1u);
    }
  } else {
    // The classification's own evaluation of these features when it ran,
    // else (at rest in a vehicle) one for the likelihoods alone.
    float own[ZV_CLASSES];
    const float* l = classifier.likelihood;
    if (quietCase) {
      classifier.likelihoods(extractor.features(), own);
      l = own;
    }
    added[0] = l[indexOfSS];
    added[1] = l[indexOfDrivingArm];
    added[2] = l[indexOfDrivingStowed];
  }
  float dropped[3];
  for (int i = 0; i < 3; ++i) {
    auto& w = likelihoodWindows[i];
    dropped[i] = w.header.count == w.header.capacity ? *zv_ring_at(&w, 0) : 0.0f;
    zv_ring_push(&w, added[i]);
  }
  activity1.addLikelihoods(added, dropped);
  activity2.addLikelihoods(added, dropped);
}

void ZVMotionClassification::publishActivity(bool classified) {
  std::memset(activity, 0, sizeof activity);
  zv_set_field<uint64_t>(activity, 0, batchTime);
  zv_set_field<uint32_t>(activity, 8, lastType);
  activity[12] = (lastType & 0x303) != 0 ? 1 : 0;  // moving
  activity[16] = static_cast<uint8_t>(classifier.count != 0 ? classifier.ranked(0).value * 100.0f : 0.0f);
  // The time of the decision (the pressure feed's rate follows it).
  zv_set_field<uint64_t>(activity, 40, decidedAt);
  const bool changed = std::memcmp(activity + 8, published_ + 8, sizeof activity - 8) != 0;
  if (changed || classified) {
    std::memcpy(published_, activity, sizeof activity);
    zv_event_publish(zv_event(ZV_EVENT_CLASSIFIER_RECORD), activity);
  }
}

void ZVMotionClassification::publishPedestrian() {
  // The walking-speed figure from the vertical window's non-positive samples.
  const ZVRing<float, ZVVerticalWindow::kWindow>& v = session.vertical.vertical;
  walkingSpeed = 0.0f;
  if (v.header.count >= ZVVerticalWindow::kWindow) {
    float sum = 0.0f;
    uint32_t n = 0;
    for (uint32_t i = 0; i < v.header.count; ++i) {
      const float s = *zv_ring_at(&v, i);
      if (s <= 0.0f) {
        sum -= s;
        ++n;
      }
    }
    if (n != 0)
      walkingSpeed = std::sqrt(sum / static_cast<float>(n) * 9.80665f * (session.counter.heightCm * 0.01f * 0.53f));
  }
  const ZVStepCounter& c = session.counter;
  // The pace tracker takes what the session added since the previous
  // classification (its totals keep growing: the record's distance is the
  // whole walk's); a pause therefore reaches it as a quiet call.
  pace.update(static_cast<uint32_t>(c.accSteps - paceFed_.steps), c.accTime - paceFed_.time,
              c.accDistance - paceFed_.distance);
  paceFed_ = {c.accSteps, c.accTime, c.accDistance};
  std::memset(pedestrian, 0, sizeof pedestrian);
  zv_set_field<uint32_t>(pedestrian, 0, static_cast<uint32_t>(c.totalSteps));
  zv_set_field<uint16_t>(pedestrian, 4, static_cast<uint16_t>(session.walkCode));
  zv_set_field<uint64_t>(pedestrian, 8, c.runStart);
  zv_set_field<uint32_t>(pedestrian, 16, static_cast<uint32_t>(c.strideCm));
  zv_set_field<uint64_t>(pedestrian, 24, c.lastCountTime);
  zv_set_field<uint64_t>(pedestrian, 32, lastStepIncrease);
  zv_set_field<float>(pedestrian, 40, pace.cadence);
  zv_set_field<float>(pedestrian, 44, pace.pace);
  zv_set_field<float>(pedestrian, 56, walkingSpeed);
  zv_set_field<float>(pedestrian, 64, c.accDistance);
  zv_event_publish(zv_event(ZV_EVENT_CLASSIFICATION_TIME), pedestrian);
}

void ZVMotionClassification::publishSummary() {
  std::memset(summary, 0, sizeof summary);
  const bool classifiedNow = classifications != 0;
  // In motion while the motion state says so; otherwise as the last
  // decision has it (on foot or in a vehicle).
  uint8_t moving = motionState.machine.current == ZV_MOTION_MOVING ? 1 : 0;
  if (!moving && classifiedNow) moving = (lastType & 0x7370) != 0 ? 1 : 0;
  const uint8_t fast = positioningTime != 0 && batchTime < positioningTime + 1500000 &&
                               positioningSpeed > speedThreshold()
                           ? 1
                           : 0;
  uint32_t code = lastType;
  if (moving) code = code == 4 ? 4096 : code == 2 ? 512 : code == 1 ? 256 : code;
  int32_t count = static_cast<int32_t>(classifications);
  // While simulated, the simulated record's fields (its value, its kind)
  // stand for the code and the count: the peers that wait for a first
  // classification take the simulated state at once.
  if (simulated) {
    code = zv_field<uint32_t>(simulatedRecord, 0);
    count = zv_field<int32_t>(simulatedRecord, 4);
  }
  zv_set_field<uint64_t>(summary, ZV_SUMMARY_TIME, batchTime);
  zv_set_field<uint32_t>(summary, ZV_SUMMARY_CODE, code);
  zv_set_field<int32_t>(summary, ZV_SUMMARY_COUNT, count);
  zv_set_field<uint32_t>(summary, ZV_SUMMARY_FLAGS, simulated ? simulatedValue : lastType);
  zv_set_field<uint32_t>(summary, ZV_SUMMARY_MOTION_STATE, motionState.machine.current);
  summary[ZV_SUMMARY_MOVING] = moving;
  summary[ZV_SUMMARY_FAST] = fast;
  summary[ZV_SUMMARY_CONTEXT] = contextFlags;
  summary[ZV_SUMMARY_ATTITUDE] = static_cast<uint8_t>((gravity.aligned ? 1 : 0) | (motionState.locked ? 2 : 0));
  zv_set_field<int32_t>(summary, ZV_SUMMARY_STEPS, session.counter.totalSteps);
  zv_set_field<float>(summary, ZV_SUMMARY_CONFIDENCE, classifier.count != 0 ? classifier.ranked(0).value : 0.0f);
  zv_set_field<uint64_t>(summary, ZV_SUMMARY_DECIDED_AT, classifier.lastUpdate);
  zv_set_field<uint32_t>(summary, ZV_SUMMARY_LEVEL, activity2.level);
  zv_set_field<uint32_t>(summary, ZV_SUMMARY_ACTIVITY2, activity2.machine.current);
  zv_set_field<uint32_t>(summary, ZV_SUMMARY_ACTIVITY1, activity1.machine.current);
  zv_set_field<float>(summary, ZV_SUMMARY_MAGNITUDE, motionState.magnitude);
  zv_set_field<float>(summary, ZV_SUMMARY_REFERENCE_TILT, motionState.attitudeReference);
  zv_set_field<uint32_t>(summary, ZV_SUMMARY_LOCKED_BATCHES, motionState.lockCounter);
  summary[ZV_SUMMARY_SIMULATED] = simulated;
  zv_event_publish(zv_event(ZV_EVENT_BASEBAND_MOTION), summary);
}

void ZVMotionClassification::publishMotionValue() {
  // Event 17: the walk code (its low byte the host's motion value) and
  // the current run's steps.
  zv_set_field<uint16_t>(motionValue, 0, static_cast<uint16_t>(session.walkCode));
  zv_set_field<uint16_t>(motionValue, 2, static_cast<uint16_t>(session.counter.runSteps));
  zv_event_publish(zv_event(ZV_EVENT_MOTION_VALUE), motionValue);
}

// Command 5, through the command-5 listeners: a speed from positioning
// (source 4) or the baseband (source 2), with its uncertainty.
void ZVMotionClassification::onSpeedCommand(void* self, const uint8_t* b) {
  static_cast<ZVMotionClassification*>(self)->speedCommand(b);
}

void ZVMotionClassification::speedCommand(const uint8_t* b) {
  const float speed = static_cast<float>(zv_field<int32_t>(b, 4)) * (1.0f / 16777216.0f);
  const float uncertainty = static_cast<float>(zv_field<int32_t>(b, 8)) * (1.0f / 16777216.0f);
  zvl_log(1, ZvlFormat::GpsSpeed, speed, uncertainty);
  const uint64_t now = KAVREN_get_current_timestamp();
  if (b[1] == 4) {
    if (batchTime < now + 1500000ull) {
      positioningSpeed = speed;
      positioningTime = now;
    }
  } else if (b[1] == 2) {
    const float age = zv_field<float>(b, 20);
    basebandLower = speed - uncertainty;
    // An age that is not a finite, non-negative number dates the
    // bound at the newest sample.
    const double back = std::isfinite(age) && age > 0.0f ? static_cast<double>(age) * 1e6 : 0.0;
    basebandTime = back < static_cast<double>(batchTime) ? batchTime - static_cast<uint64_t>(back) : 0;
  }
}

void ZVMotionClassification::command(const uint8_t* b) {
  switch (b[0]) {
    case 15: {
      const uint32_t type = zv_field<uint32_t>(b, 1);
      zvl_log(1, ZvlFormat::ActivitySessionOverride, static_cast<int32_t>(type));
      session.setSessionType(type);
      break;
    }
    case 4:
      zvl_log(1, ZvlFormat::ClassifierBatteryStatus, static_cast<int32_t>(b[1]));
      break;
    case 6:
      session.forceCodeTransition = b[4] != 0 ? 1 : 0;
      basebandSpeedFlag = b[45] != 0 ? 1 : 0;
      break;
    case 9:
      zvl_log(1, ZvlFormat::BluetoothConnected, static_cast<int32_t>(b[1]), static_cast<int32_t>(b[2]));
      contextFlags = static_cast<uint8_t>((contextFlags & ~0x10u) | (b[1] != 0 ? 0x10 : 0));
      break;
    case 19:
      zvl_log(1, ZvlFormat::SimulateMotionState, static_cast<int32_t>(b[1]), zv_field<uint32_t>(b, 2));
      std::memset(simulatedRecord, 0, sizeof simulatedRecord);
      simulatedValue = zv_field<uint32_t>(b, 2);
      zv_set_field<uint32_t>(simulatedRecord, 0, simulatedValue);
      zv_set_field<uint32_t>(simulatedRecord, 4, 2);
      simulated = b[1] != 0 ? 1 : 0;
      break;
    case 25:
      if (b[1] != 0) {
        suppressSticky = 1;
        suppressCurrent = 1;
      } else {
        suppressCurrent = 0;
      }
      break;
    case 34:
      slot34 = b[2];
      slot34Enabled = b[1];
      break;
    case 36:
      secondSource = b[1];
      if (service_ != nullptr) zv_subscriber_set(&secondSamples_, secondSource != 0);
      break;
    case 16: {
      // The user's height in metres, kept in whole centimetres; heights
      // that are not a number or outside 0 .. 3 m are not taken.
      const float h = zv_field<float>(b, 4);
      if (!(h > 0.0f && h <= 3.0f)) break;
      session.counter.heightCm = static_cast<float>(static_cast<uint32_t>(h * 100.0f + 0.5f));
      break;
    }
    default:
      break;
  }
}

namespace {

// The image's model, our own (no trained one is carried). It tells the
// periodic motion of walking from other motion on two projected features:
//   y0 = F3 / 2          the magnitude spread: the vertical acceleration's
//                        peaks (a device carried on foot bounces by 0.15 g
//                        or more; one turned or swung about keeps about
//                        1 g);
//   y1 = F14 - 0.285 F3  how far the heights of the prominent peaks of the
//                        0.5 - 7 Hz band stand above a walk's for that
//                        spread (about 0.57 y0 for steps and their
//                        harmonic; a shake or a figure of eight swings the
//                        axes and makes peaks without the bounce).
// Walking (0x20) is a class along the walks (y0 1.5 - 6, y1 about 0);
// semi-stationary (0xC) a broad one about no bounce that takes every other
// motion; the other seven classes sit far away and are never decided
// (their likelihoods are 0, so the activity machines see no driving
// evidence). The coefficients are the Gaussians' normalisation (2 pi left
// out). What it does not see: the cadence's frequency (a device bounced
// up and down along gravity in the 0.5 - 7 Hz band, a vibration or a
// hand's bounce, can read as walking) and a walk that bounces less than
// about 0.15 g.
ZVClassifierModel ImageModel() {
  static const uint32_t types[ZV_CLASSES] = {0x20080, 0x30000, 0x50080, 0x71000, 0x81000, 0x40, 0x10, 0x20, 0xC};
  struct Class {
    float mean[2], sigma[2];
  };
  constexpr Class kWalking = {{3.5f, 0.0f}, {1.2f, 0.25f}};
  constexpr Class kSemiStationary = {{0.0f, 0.0f}, {1.5f, 2.0f}};
  constexpr Class kNever = {{100.0f, 100.0f}, {1.0f, 1.0f}};
  ZVClassifierModel m{};
  m.count = ZV_CLASSES;
  for (uint32_t c = 0; c < ZV_CLASSES; ++c) {
    const Class& k = c == 7 ? kWalking : c == 8 ? kSemiStationary : kNever;
    m.priors[c] = 0.11f;
    m.types[c] = types[c];
    float coefficient = 1.0f;
    for (uint32_t d = 0; d < 2; ++d) {
      m.means[c][d] = k.mean[d];
      m.precision[c][d * ZV_PROJECTED + d] = 1.0f / (k.sigma[d] * k.sigma[d]);
      coefficient /= k.sigma[d];
    }
    m.coefficients[c] = coefficient;
  }
  m.projection[0][3] = 0.5f;
  m.projection[1][14] = 1.0f;
  m.projection[1][3] = -0.285f;
  m.transition = nullptr;
  return m;
}
const ZVClassifierModel kImageModel = ImageModel();

ZVMotionClassification g_classification;
struct ImageModelSetter {
  ImageModelSetter() { g_classification.setModel(&kImageModel); }
} g_image_model;
}  // namespace

ZVMotionClassification* zv_classification() { return &g_classification; }
const ZVClassifierModel* zv_image_model() { return &kImageModel; }
