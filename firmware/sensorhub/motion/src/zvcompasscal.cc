// The compass calibration's state machine, candidate selector and module
// (motion/zvcompasscal.h).
#include "motion/zvcompasscal.h"

#include <cmath>
#include <cstring>

#include "motion/zvdmprovider.h"
#include "motion/zvlog.h"
#include "motion/zvmodules.h"

namespace {

ZVCompassCalibrationModule g_compass_calibration;

// One hour. VehicleFitRecovery compares through MoreThan, which is strict, so a vehicle fit
// exactly an hour old still counts.
constexpr uint64_t kVehicleRecovery = 3600000000ull;  // us
constexpr float kNewAttitude = 0.9396926f;             // cos 20 degrees

float DistanceSquared(const ZVVec3& a, const ZVVec3& b) {
  const ZVVec3 d = zv_vec3_sub(a, b);
  return zv_vec3_dot(d, d);
}

// t is more than d after `since` (times never run backwards; an earlier
// `since` than 0 cannot happen).
bool MoreThan(uint64_t t, uint64_t since, uint64_t d) { return t > since && t - since > d; }

// The state machine hands guards and actions only the inner ZVMotionStateMachine. The cast back is
// valid only while that machine is the first member of ZVCompassMachine, at offset 0.
ZVCompassCalibrator* Owner(ZVMotionStateMachine* m) { return reinterpret_cast<ZVCompassMachine*>(m)->owner; }
// The argument's real type depends on the event: ZVCompassFitEvent for kFreshFit,
// ZVCompassRecordEvent for kSeeded and kSelected, ZVCompassSaturationEvent for kSaturated, a
// uint64_t time for kReset and a uint32_t word for kVehicleChanged. Nothing checks it, so a row
// must pair its event with a guard and an action that read the matching type.
const ZVCompassFitEvent& Fit(const void* a) { return *static_cast<const ZVCompassFitEvent*>(a); }

// Takes the record by value, so grading leaves the caller's copy, often the fitter's fresh record,
// as it was.
ZVCompassCalibration Graded(ZVCompassCalibration r, uint8_t level, float model) {
  zv_calibration_grade(&r, level, model);
  return r;
}

// Guards ---------------------------------------------------------------------------------

bool VehicleFitRecovery(ZVMotionStateMachine* m, const void* a) {
  // Leads back to kAccepted after a drive: a fit was made in a vehicle within the last hour, the
  // vehicle has been left, and the selected record still maps the 40 newest samples to near unit
  // length.
  const ZVCompassCalibrator* c = Owner(m);
  const uint64_t t = Fit(a).time;
  return c->vehicleFit && !MoreThan(t, c->vehicleFitTime, kVehicleRecovery) && !c->inVehicle() &&
         c->selectedFitError(40) < 0.2f;
}

bool QualityRule(ZVMotionStateMachine* m, const void* a) {
  const ZVCompassCalibrator* c = Owner(m);
  const ZVCompassFitEvent& e = Fit(a);
  if (c->inVehicle() || e.singleAxis) return false;
  // A model quality of 0.95 is enough alone. Below that the fit must beat the selection's quality,
  // have a radius error under 0.2 and reach 0.52. For example, 0.6 with error 0.1 passes against a
  // selection of 0.5 but not against one of 0.7.
  const float q = e.record.modelQuality;
  if (q >= 0.95f) return true;
  if (q > c->selector.selected.record.quality && e.record.radiusError < 0.2f) return q >= 0.52f;
  return false;
}

bool PoorFitInVehicle(ZVMotionStateMachine* m, const void* a) {
  const ZVCompassCalibrator* c = Owner(m);
  // The argument 0 measures the selection over the whole sample ring. An empty ring gives the
  // largest float, which counts as a poor fit here.
  return Fit(a).singleAxis && c->selectedFitError(0) >= 0.2f && c->inVehicle();
}

bool ProvisionalImproves(ZVMotionStateMachine* m, const void* a) {
  const ZVCompassCalibrator* c = Owner(m);
  // Graded with the same arguments as PublishProvisional uses, so the quality compared here is the
  // one that would be published. An equal quality passes, which lets a newer fit of the same grade
  // replace the old one.
  const float q = Graded(Fit(a).record, 5, c->fitter.modelMagnitude).quality;
  return q >= c->publishedQuality || q >= 0.95f;
}

// onActivity sends the new vehicle byte inverted, so a word of 0 means that the byte is turning to
// 1.
bool VehicleByteBecameOne(ZVMotionStateMachine*, const void* a) { return *static_cast<const uint32_t*>(a) == 0; }

bool SelectedFitsAgain(ZVMotionStateMachine* m, const void* a) {
  const ZVCompassCalibrator* c = Owner(m);
  return !c->inVehicle() && !Fit(a).singleAxis && c->selectedFitError(40) < 0.2f;
}

bool LongWithoutSingleAxisFits(ZVMotionStateMachine* m, const void* a) {
  const ZVCompassCalibrator* c = Owner(m);
  const ZVCompassFitEvent& e = Fit(a);
  // Both waits must have run out: 90 s since the last single-axis fit and 30 s since the last fit
  // made in a vehicle.
  return !e.singleAxis && MoreThan(e.time, c->fitter.lastSingleAxisFit, 90000000ull) &&
         MoreThan(e.time, c->vehicleFitTime, 30000000ull);
}

bool NoUsableSelection(ZVMotionStateMachine* m, const void* a) {
  const ZVCompassCalibrator* c = Owner(m);
  const ZVCompassFitEvent& e = Fit(a);
  // With a selection under 0.05 there is little to protect, so the wait after a single-axis fit is
  // 20 s here instead of the 90 s of LongWithoutSingleAxisFits.
  return !e.singleAxis && c->selector.selected.record.quality < 0.05f &&
         MoreThan(e.time, c->fitter.lastSingleAxisFit, 20000000ull) &&
         MoreThan(e.time, c->vehicleFitTime, 30000000ull);
}

bool SingleAxisAtNewAttitude(ZVMotionStateMachine* m, const void* a) {
  const ZVCompassCalibrator* c = Owner(m);
  const ZVCompassFitEvent& e = Fit(a);
  if (!e.singleAxis) return false;
  const ZVVec3& g = c->published.gravity;
  // A published record with zero gravity has no attitude to compare with, so any single-axis fit
  // counts as a new one.
  if (g.x == 0.0f && g.y == 0.0f && g.z == 0.0f) return true;
  // The absolute value treats opposite directions as one attitude: for unit vectors, 10 and 170
  // degrees apart are both too close, while 30 degrees apart is new.
  return std::fabs(zv_vec3_dot(g, e.record.gravity)) < kNewAttitude;
}

bool SteadyDip(ZVMotionStateMachine* m, const void* a) {
  const ZVCompassCalibrator* c = Owner(m);
  // Tests whether the field's component along the reference gravity stays steady over the ring.
  // Without a reference gravity or samples there is nothing to judge and the guard fails.
  const ZVVec3& g = c->fitter.referenceGravity;
  if (g.x == 0.0f && g.y == 0.0f && g.z == 0.0f) return false;
  const uint32_t n = c->fitter.samples.header.count;
  if (n == 0) return false;
  float sum = 0.0f, sq = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float d = zv_vec3_dot(g, *zv_ring_at(&c->fitter.samples, i));
    sum += d;
    sq += d * d;
  }
  const float mean = sum / n;
  // Variance as mean square minus squared mean, so the limit is a standard deviation of 5.
  // Components of -40 and -30 give 1250 - 1225 = 25, which still passes.
  if (sq / n - mean * mean > 25.0f) return false;
  const float q = Graded(Fit(a).record, 2, 0.0f).quality;
  return q >= c->publishedQuality || q >= 0.825f;
}

// Actions ---------------------------------------------------------------------------------

int PublishProvisional(ZVMotionStateMachine* m, const void* a) {
  ZVCompassCalibrator* c = Owner(m);
  ZVCompassCalibration r = Graded(Fit(a).record, 5, c->fitter.modelMagnitude);
  // The level is overwritten after grading: the quality comes from the level 5 grade, while the
  // record goes out marked as level 4.
  r.level = 4;
  c->publish(r);
  return 0;
}

int PublishSeeded(ZVMotionStateMachine* m, const void* a) {
  // A seed goes out ungraded, with the quality that the command gave it. The checks in command()
  // are what keep that value within 0..1.
  Owner(m)->publish(static_cast<const ZVCompassRecordEvent*>(a)->record);
  return 0;
}

// Offers the fresh fit; a changed selection goes back in as event 2.
bool OfferFresh(ZVCompassCalibrator* c, const ZVCompassFitEvent& e) {
  const ZVCompassCalibration r = Graded(e.record, 5, c->fitter.modelMagnitude);
  if (!c->selector.offer(r, e.time)) return false;
  const ZVCompassRecordEvent selected{c->selector.selected.record, e.time};
  // This feeds the machine from inside one of its own actions. kSelected has a row only in
  // kAccepted, where GradeAndPublish publishes it, so Accept depends on the machine having entered
  // kAccepted before its action runs. The payload is a local copy of the selection.
  c->feed(ZVCompassCalibrator::kSelected, &selected);
  return true;
}

int Accept(ZVMotionStateMachine* m, const void* a) {
  ZVCompassCalibrator* c = Owner(m);
  // Once accepted, fits are held to a tighter error limit and twice the sample count of the
  // starting values, 4.0 and 16.
  c->fitter.errorLimit = 2.0f;
  c->fitter.minimumCount = 32;
  // A changed selection has already been fed back as kSelected by OfferFresh. Only an unchanged
  // one is published here, and only if its quality reaches 0.05; otherwise the state changes
  // without a publication.
  if (!OfferFresh(c, Fit(a)) && c->selector.selected.record.quality >= 0.05f) c->publish(c->selector.selected.record);
  return 0;
}

int Offer(ZVMotionStateMachine* m, const void* a) {
  OfferFresh(Owner(m), Fit(a));
  return 0;
}

int GradeAndPublish(ZVMotionStateMachine* m, const void* a) {
  ZVCompassCalibrator* c = Owner(m);
  c->publish(Graded(static_cast<const ZVCompassRecordEvent*>(a)->record, 5, c->fitter.modelMagnitude));
  return 0;
}

int PublishCoarse(ZVMotionStateMachine* m, const void* a) {
  // The same grading as SteadyDip tests, at level 2 with a model magnitude of 0.
  Owner(m)->publish(Graded(Fit(a).record, 2, 0.0f));
  return 0;
}

int RestartLimits(ZVMotionStateMachine* m, const void*) {
  ZVCompassCalibrator* c = Owner(m);
  // Entering a vehicle starts the fitting over with loose limits and empty rings but leaves the
  // selector alone, so its selection can be checked again after the drive.
  c->fitter.errorLimit = 4.0f;
  c->fitter.minimumCount = 16;
  c->fitter.emptyRings();
  // With the published quality at 0, the next provisional fit passes ProvisionalImproves at any
  // quality from 0 up. The last published record itself stays in place.
  c->publishedQuality = 0.0f;
  return 0;
}

int Clear(ZVMotionStateMachine* m, const void* a) {
  const auto& e = *static_cast<const ZVCompassSaturationEvent*>(a);
  Owner(m)->clearing(e.severity, e.time);
  return 0;
}

int ClearNotifyPublishEmpty(ZVMotionStateMachine* m, const void* a) {
  Clear(m, a);
  ZVCompassCalibrator* c = Owner(m);
  // Counted before publishing, because publish() copies the count into the publication and then
  // sets it to 0.
  ++c->clearCount;
  c->publish(zv_calibration_empty());
  return 0;
}

int Reset(ZVMotionStateMachine* m, const void* a) {
  // Severity 2 makes the selector drop its confidence and keep no candidate, unlike severity 1.
  Owner(m)->clearing(2, *static_cast<const uint64_t*>(a));
  return 0;
}

int ResetNotifyPublishEmpty(ZVMotionStateMachine* m, const void* a) {
  Reset(m, a);
  ZVCompassCalibrator* c = Owner(m);
  ++c->clearCount;
  c->publish(zv_calibration_empty());
  return 0;
}

using C = ZVCompassCalibrator;
// kSeeded is handled only in kUncalibrated, and kVehicleChanged and kSelected only in kAccepted,
// while kSaturated and kReset have a row in each of the four states. In kUncalibrated these two
// clear without publishing an empty record. Keep kRows equal to the number of rows: too small a
// value does not compile, and too large a one leaves zeroed rows at the end.
const ZVStateRow kCompassRows[C::kRows] = {
    {C::kUncalibrated, C::kFreshFit, C::kProvisional, &zv_state_guard_always, &PublishProvisional},
    {C::kUncalibrated, C::kSeeded, C::kProvisional, &zv_state_guard_always, &PublishSeeded},
    {C::kProvisional, C::kFreshFit, C::kAccepted, &VehicleFitRecovery, &Accept},
    {C::kProvisional, C::kFreshFit, C::kAccepted, &QualityRule, &Accept},
    {C::kProvisional, C::kFreshFit, C::kCoarse, &PoorFitInVehicle, &PublishCoarse},
    {C::kProvisional, C::kFreshFit, C::kProvisional, &ProvisionalImproves, &PublishProvisional},
    {C::kAccepted, C::kVehicleChanged, C::kProvisional, &VehicleByteBecameOne, &RestartLimits},
    {C::kAccepted, C::kFreshFit, C::kAccepted, &zv_state_guard_always, &Offer},
    {C::kAccepted, C::kSelected, C::kAccepted, &zv_state_guard_always, &GradeAndPublish},
    {C::kCoarse, C::kFreshFit, C::kAccepted, &QualityRule, &Accept},
    {C::kCoarse, C::kFreshFit, C::kAccepted, &VehicleFitRecovery, &Accept},
    {C::kCoarse, C::kFreshFit, C::kAccepted, &SelectedFitsAgain, &Accept},
    {C::kCoarse, C::kFreshFit, C::kAccepted, &LongWithoutSingleAxisFits, &Accept},
    {C::kCoarse, C::kFreshFit, C::kAccepted, &NoUsableSelection, &Accept},
    {C::kCoarse, C::kFreshFit, C::kCoarse, &SingleAxisAtNewAttitude, &PublishCoarse},
    {C::kCoarse, C::kFreshFit, C::kCoarse, &SteadyDip, &PublishCoarse},
    {C::kProvisional, C::kSaturated, C::kUncalibrated, &zv_state_guard_always, &ClearNotifyPublishEmpty},
    {C::kAccepted, C::kSaturated, C::kUncalibrated, &zv_state_guard_always, &ClearNotifyPublishEmpty},
    {C::kCoarse, C::kSaturated, C::kUncalibrated, &zv_state_guard_always, &ClearNotifyPublishEmpty},
    {C::kUncalibrated, C::kSaturated, C::kUncalibrated, &zv_state_guard_always, &Clear},
    {C::kUncalibrated, C::kReset, C::kUncalibrated, &zv_state_guard_always, &Reset},
    {C::kCoarse, C::kReset, C::kUncalibrated, &zv_state_guard_always, &ResetNotifyPublishEmpty},
    {C::kProvisional, C::kReset, C::kUncalibrated, &zv_state_guard_always, &ResetNotifyPublishEmpty},
    {C::kAccepted, C::kReset, C::kUncalibrated, &zv_state_guard_always, &ResetNotifyPublishEmpty},
};

}  // namespace

ZVCompassCalibrationModule* zv_compass_calibration() { return &g_compass_calibration; }

// The selector -------------------------------------------------------------------------------

ZVCompassSelector::ZVCompassSelector() { selected = {zv_calibration_empty(), 0}; }

// Counts the entries that agree with entry i, itself included, so the size is at least 1. Whenever
// a better member turns up it becomes the reference for the entries still to come, so the result
// can depend on ring order as well as on i. On return, best is the last reference.
void ZVCompassSelector::cluster(uint32_t i, uint32_t* size, uint32_t* best) const {
  uint32_t reference = i, n = 1;
  for (uint32_t j = 0; j < ring.header.count; ++j) {
    if (j == i) continue;
    const ZVCompassCalibration& r = entry(reference).record;
    const ZVCompassCalibration& e = entry(j).record;
    const float radius = zv_calibration_radius(r);
    // kNearCentre is compared with a squared distance, so it is itself a squared length.
    if (DistanceSquared(zv_calibration_centre(e), zv_calibration_centre(r)) >= kNearCentre) continue;
    // Radii must agree within 20 percent of the reference's: for 50, between 40 and 60 with both
    // ends excluded. The negated form also rejects a radius that is not a number.
    if (!(std::fabs(zv_calibration_radius(e) - radius) < 0.2f * radius)) continue;
    ++n;
    if (e.modelQuality > r.modelQuality) reference = j;
  }
  *size = n;
  *best = reference;
}

bool ZVCompassSelector::better(float d, const ZVCompassCandidate& p) const {
  // On equal confidence the candidate wins ties in quality, so the more recent evidence replaces
  // its equal.
  return d > confidence || (d == confidence && p.record.modelQuality >= selected.record.modelQuality);
}

void ZVCompassSelector::select(const ZVCompassCandidate& p, uint64_t time, float d) {
  selected = {p.record, time};
  confidence = d;
}

bool ZVCompassSelector::offer(const ZVCompassCalibration& r, uint64_t t) {
  if (r.level == 0) return false;
  const float q = r.modelQuality, e = r.radiusError;
  // A negative radius error cannot vouch for the fit, so such a record needs a quality of 0.8
  // instead of 0.52.
  const bool good = (e >= 0.0f && q >= 0.52f && e <= 0.2f) || (e < 0.0f && q >= 0.8f);
  bool changed = false;
  if (!good) {
    // A weaker fit never enters the ring. It may still stand in as the selection while confidence
    // is at most one share, if it beats both the present selection and 0.05. Confidence is left
    // unchanged.
    const float floor = selected.record.modelQuality > 0.05f ? selected.record.modelQuality : 0.05f;
    if (q > floor && confidence <= kShare) {
      selected = {r, t};
      changed = true;
    }
  } else {
    // Normally one candidate is kept per 60 s window, so that agreement in the ring comes from
    // fits spread over time.
    if (ring.header.count == 0 || t >= windowEnd) {
      zv_ring_push(&ring, ZVCompassCandidate{r, t});
      windowEnd = t + 60000000ull;
    } else {
      ZVCompassCandidate& newest = *zv_ring_at(&ring, ring.header.count - 1u);
      const uint64_t since = t > newest.time ? t - newest.time : 0;
      const bool strong = e >= 0.0f && q > 0.8f;
      // Inside the window a strong fit gets its own entry from 5 s after the newest one, and an
      // excellent one from 1 s. These early entries do not move windowEnd.
      if ((strong && since > 4999999ull) || ((q >= 0.95f || (strong && e <= 0.102f)) && since > 999999ull)) {
        zv_ring_push(&ring, ZVCompassCandidate{r, t});
      } else if (q > newest.record.modelQuality) {
        // Otherwise a better fit replaces the newest entry, time included, so the 1 s and 5 s
        // waits start again from here.
        newest = {r, t};
      }
    }

    const uint32_t n = ring.header.count;
    uint32_t l, h;
    cluster(n - 1u, &l, &h);
    uint32_t k0 = n - 1u;
    const uint32_t firstBest = h;
    const float firstShare = static_cast<float>(l) * kShare;
    // The fallback when no cluster has three members: it offers the best of the newest entry's own
    // cluster, with confidence proportional to that cluster's size. It never displaces a selection
    // whose confidence is above kConfident.
    auto adoptFirst = [&] {
      const ZVCompassCandidate& p = entry(firstBest);
      if (confidence > kConfident || !better(firstShare, p)) return false;
      select(p, p.time, firstShare);
      return true;
    };
    if (n < 3) {
      changed = adoptFirst();
    } else {
      // Tries older entries as starting points, newest first. The search ends early at a cluster
      // of three or more whose best quality exceeds 0.8, unless the entry it started from is two
      // hours old or more.
      for (int32_t k = static_cast<int32_t>(n) - 2; k >= 0; --k) {
        if (l >= 3 && entry(h).record.modelQuality > 0.8f && !MoreThan(t, entry(k0).time, 7199999999ull)) break;
        uint32_t l2, h2;
        cluster(static_cast<uint32_t>(k), &l2, &h2);
        // An older cluster must be larger to win, and larger by two if its best is clearly weaker.
        // Against three members with a best of 0.9, a best of 0.88 needs four members, while 0.85,
        // below 0.855, needs five.
        const bool weaker = entry(h2).record.modelQuality <= 0.95f * entry(h).record.modelQuality;
        if (weaker ? l2 > l + 1u : l2 > l) {
          l = l2;
          h = h2;
          k0 = static_cast<uint32_t>(k);
        }
      }
      if (l < 3) {
        // Uses the newest entry's cluster saved before the search, not the one that the search
        // ended with.
        changed = adoptFirst();
      } else {
        // The evidence is dated by the later of the cluster's best entry and its starting entry,
        // and that time is stored with the selection. Evidence no newer than this cannot pass the
        // time comparisons below again.
        const uint64_t time = entry(h).time > entry(k0).time ? entry(h).time : entry(k0).time;
        const ZVCompassCandidate& b = entry(h);
        const float d = static_cast<float>(l) * kShare;
        const float o = DistanceSquared(zv_calibration_centre(b.record), zv_calibration_centre(selected.record));
        const float dq = b.record.modelQuality - selected.record.modelQuality;
        const float dc = d - confidence;
        bool take = false;
        if (o < kNearCentre) {
          // Practically the same centre: more confidence may cost up to 0.04 of quality, while
          // equal confidence needs a real gain in quality.
          take = (dq > -0.04f && dc > 0.0f) || (dq > 0.0f && dc == 0.0f);
        } else if (o < kFarCentre) {
          // For a moderate shift, evidence more than two hours newer than the selection is taken
          // outright. Sooner than that it must be newer, and it is refused if quality falls by
          // about 0.1 or more without a gain in confidence.
          if (MoreThan(time, selected.time, 7200000000ull))
            take = true;
          else if (!(dq <= -0.099999994f && dc <= 0.0f))
            take = time > selected.time;
        } else {
          // For a distant centre the newer evidence wins whatever its quality, since the old
          // centre no longer describes the field around the sensor.
          take = time > selected.time;
        }
        if (take) {
          select(b, time, d);
          changed = true;
        }
      }
    }
  }
  if (changed) {
    // Set here for every way of changing the selection, because the candidates carry the flags of
    // their own fits.
    selected.record.confident = confidence >= kConfident ? 1 : 0;
    selected.record.level = 5;
  }
  return changed;
}

void ZVCompassSelector::clear(uint8_t severity) {
  ring.header.count = 0;
  ring.header.head = 0;
  // Severity 1 keeps the old selection as the only candidate, with at most the one share of
  // confidence that a single entry earns. It must be pushed before the selection is emptied below.
  if (severity == 1) {
    if (confidence > kShare) confidence = kShare;
    zv_ring_push(&ring, selected);
  } else {
    confidence = 0.0f;
  }
  selected = {zv_calibration_empty(), 0};
}

// The calibrator -------------------------------------------------------------------------------

ZVCompassCalibrator::ZVCompassCalibrator(float saturation) : fitter(saturation) {
  published = zv_calibration_empty();
  machine_.machine = {kCompassRows, kRows, kUncalibrated, 8};
  machine_.owner = this;
}

// Mean distance from 1 of the calibrated samples' lengths, over the newest samples asked for; 0,
// or a number not below the count, means all of them. Lengths of 1.1 and 0.8 give 0.15, which
// meets the guards' limit of 0.2.
float ZVCompassCalibrator::selectedFitError(uint32_t newest) const {
  const uint32_t count = fitter.samples.header.count;
  const uint32_t n = newest != 0 && newest < count ? newest : count;
  // The largest float: without samples, a guard asking for a good fit fails.
  if (n == 0) return 3.4028235e38f;
  float sum = 0.0f;
  for (uint32_t i = count - n; i < count; ++i)
    sum += std::fabs(zv_vec3_norm(zv_calibration_apply(selector.selected.record, *zv_ring_at(&fitter.samples, i))) -
                     1.0f);
  return sum / n;
}

void ZVCompassCalibrator::publish(const ZVCompassCalibration& c) {
  published = c;
  publishedQuality = c.quality;
  ++publications;
  // The publication lives on this stack frame, so a listener must copy whatever it wants to keep.
  ZVCompassPublication p{};
  p.calibration = c;
  p.clearCount = clearCount;
  p.modelFlag = modelFlag;
  p.newestTime = fitter.newestTime;
  p.temperature = temperature;
  p.temperatureMin = temperatureMin;
  p.temperatureMax = temperatureMax;
  p.temperatureMean = temperatureMean;
  if (listener != nullptr) listener(listenerContext, &p);
  // The clear count and the temperature figures cover the span since the previous publication.
  // They start again even when there is no listener.
  clearCount = 0;
  temperatureMean = 0.0f;
  temperatureCount = 0;
  // Starting values outside the expected range, so that the next sample sets both limits. A
  // publication with no sample in between carries the minimum 100 and the maximum -100.
  temperatureMin = 100.0f;
  temperatureMax = -100.0f;
}

// Shared by saturation and reset. It publishes nothing; the actions that need to announce an empty
// record do so afterwards.
void ZVCompassCalibrator::clearing(uint8_t severity, uint64_t time) {
  selector.clear(severity);
  fitter.errorLimit = 4.0f;
  fitter.minimumCount = 16;
  fitter.emptyRings();
  fitter.fitBlockTime = time + kBlockAfterClear;
}

void ZVCompassCalibrator::onCompass(const ZVVec3& field, float t, uint64_t time) {
  // Remembered because a Fitted outcome does not by itself mean a new fresh record; only a changed
  // count feeds kFreshFit below.
  const uint32_t fresh = fitter.freshCount;
  const ZVCompassFitter::Outcome outcome = fitter.addField(field, time);
  if (outcome == ZVCompassFitter::Outcome::Saturated) {
    const ZVCompassSaturationEvent e{fitter.lastSeverity, time};
    feed(kSaturated, &e);
  } else if (outcome == ZVCompassFitter::Outcome::Fitted) {
    if (vehicleByte) {
      // Recorded before the fit is fed, so that the guards already see this vehicle fit and its
      // time.
      vehicleFit = 1;
      vehicleFitTime = time;
    }
    if (fitter.freshCount != fresh) {
      const ZVCompassFitEvent e{fitter.fresh, fitter.freshTime, fitter.freshSingleAxis};
      feed(kFreshFit, &e);
    }
  }
  // Runs after the feeds above, so the sample that triggers a publication counts towards the next
  // one's temperature figures.
  temperature = t;
  if (t < temperatureMin) temperatureMin = t;
  if (t > temperatureMax) temperatureMax = t;
  ++temperatureCount;
  // A running mean without a stored sum: 20, 22 and 24 give 20, then 21, then 22.
  temperatureMean += (t - temperatureMean) / static_cast<float>(temperatureCount);
}

void ZVCompassCalibrator::onActivity(uint32_t typeCode) {
  // Type 0x71000 shares bit 0x1000 with the mask and counts as a vehicle; 0x20 does not, but sets
  // the pedestrian flag below.
  const uint8_t vehicle = (typeCode & 0x7300u) != 0 ? 1 : 0;
  if (vehicle != vehicleByte) {
    const uint32_t word = vehicle ^ 1u;
    // Fed before the members below change, so guards and actions run while they still hold the
    // previous activity.
    feed(kVehicleChanged, &word);
  }
  vehicleByte = vehicle;
  vehicleWord = vehicle;
  pedestrian = (typeCode & 0x70u) != 0 ? 1 : 0;
}

void ZVCompassCalibrator::command(const uint8_t* b, uint64_t now) {
  switch (b[0]) {
    case 37: {
      float centre[3], scale[3], quality;
      // Copied bytewise because the floats start at odd offsets. The caller's buffer must hold 29
      // bytes for this command.
      std::memcpy(centre, b + 1, 12);
      std::memcpy(scale, b + 13, 12);
      std::memcpy(&quality, b + 25, 4);
      // A seed the calibration cannot use (not a number, no radius, a
      // grade outside 0..1) is refused: it would be published as given.
      bool usable = quality >= 0.0f && quality <= 1.0f;
      for (int i = 0; i < 3; ++i) usable = usable && std::isfinite(centre[i]) && std::isfinite(scale[i]) && scale[i] > 0.0f;
      if (!usable) {
        zvl_log(1, ZvlFormat::CompassCommandRefused, 37u);
        break;
      }
      ZVCompassRecordEvent e{zv_calibration_empty(), 0};
      ZVCompassCalibration& r = e.record;
      r.quality = quality;
      r.radiusError = 0.0f;
      r.level = 4;
      r.scale[0] = scale[0];
      r.scale[4] = scale[1];
      r.scale[8] = scale[2];
      // The offset is in scaled units, so that scale times field plus offset is zero at the
      // centre: a centre of 10 with scale 0.02 gives -0.2.
      r.offset = {-centre[0] * scale[0], -centre[1] * scale[1], -centre[2] * scale[2]};
      feed(kSeeded, &e);
      break;
    }
    case 20:
      zvl_log(0, ZvlFormat::CompassReset);
      // The time passed on becomes the start of the fitter's block in clearing().
      feed(kReset, &now);
      break;
    case 17: {
      float magnitude;
      std::memcpy(&magnitude, b + 4, 4);
      zvl_log(1, ZvlFormat::GeomagneticMagnitude, magnitude);
      // Every grade divides by the magnitude; 0 would mean no model.
      if (!(std::isfinite(magnitude) && magnitude > 0.0f)) {
        zvl_log(1, ZvlFormat::CompassCommandRefused, 17u);
        break;
      }
      modelFlag = 1;
      // Applies to grades made from now on; what is already published is not graded again.
      fitter.modelMagnitude = magnitude;
      break;
    }
    default:
      break;
  }
}

// The module -------------------------------------------------------------------------------

void ZVCompassCalibrationModule::reset() {
  calibrator_ = ZVCompassCalibrator();
  service_ = nullptr;
  active_ = 0;
  reading_ = 0;
  compassCursor_ = {};
  accelCursor_ = {};
}

void ZVCompassCalibrationModule::start(RunLoop* loop, ZVKAVRENService* service) {
  service_ = service;
  ZVKAVRENServiceInterface compass;
  // Without a compass active_ stays 0, nothing is subscribed, and command() ignores what it
  // receives.
  if (!compass.find(ZV_SENSOR_TYPE, ZV_COMPASS_UNIT)) return;
  active_ = 1;
  // The compass's range as the device-motion provider read it (its range
  // flag, once, at the provider's start, which comes before this one's).
  calibrator_.fitter.setSaturation(zv_dm_provider()->provider.compassRange);
  calibrator_.listener = &publish;
  calibrator_.listenerContext = this;
  zv_subscribe(&compass_, ZV_EVENT_COMPASS, &onCompass, this, loop);
  zv_subscriber_listen_only(&compass_);
  zv_subscribe(&accel_, ZV_EVENT_ACCELEROMETER, &onAccelerometer, this, loop);
  zv_subscribe(&activity_, ZV_EVENT_CLASSIFIER_RECORD, &onActivity, this, loop);
  zv_event_add_observer(&demand_, zv_event(ZV_EVENT_COMPASS), &followDemand, this);
  RunLoop::addEventSource(loop, &demand_.source.base);
  zv_cursor_to_newest(zv_event(ZV_EVENT_COMPASS), &zv_compass_ring()->ring(), &compassCursor_);
  // Picks up demand that existed before the observer was added.
  followDemand(this);
}

// The accelerometer and the activity are asked for only while the compass
// runs for someone: without compass samples there is nothing to fit, and
// asking for them would keep the accelerometer and the classification on.
uint32_t ZVCompassCalibrationModule::followDemand(void* self) {
  auto* m = static_cast<ZVCompassCalibrationModule*>(self);
  const uint8_t wanted = zv_event_count_requesters(zv_event(ZV_EVENT_COMPASS)) > 0 ? 1 : 0;
  // Changes between one and several requesters end here, so the subscriptions are switched only
  // when demand begins or ends.
  if (wanted == m->reading_) return 0;
  m->reading_ = wanted;
  if (wanted) {
    // Skips the samples gathered while nobody asked for the compass. It has to come before the
    // activation, so that reading starts from the newest record.
    zv_cursor_to_newest(zv_event(ZV_EVENT_ACCELEROMETER), &m->service_->accelRing(), &m->accelCursor_);
    zv_subscriber_activate(&m->accel_);
    zv_subscriber_activate(&m->activity_);
  } else {
    zv_subscriber_deactivate(&m->accel_);
    zv_subscriber_deactivate(&m->activity_);
  }
  return 0;
}

void ZVCompassCalibrationModule::command(const uint8_t* buffer) {
  if (active_) calibrator_.command(buffer, KAVREN_get_current_timestamp());
}

uint32_t ZVCompassCalibrationModule::onCompass(void* self) {
  auto* m = static_cast<ZVCompassCalibrationModule*>(self);
  ZVCompassRecord c;
  // Drains the ring, since one wake-up may stand for several records.
  while (zv_cursor_read(zv_event(ZV_EVENT_COMPASS), &zv_compass_ring()->ring(), &m->compassCursor_, &c))
    m->calibrator_.onCompass(ZVVec3{c.x, c.y, c.z}, c.temperature, c.timestamp);
  return 0;
}

uint32_t ZVCompassCalibrationModule::onAccelerometer(void* self) {
  auto* m = static_cast<ZVCompassCalibrationModule*>(self);
  ZVAccelRecord a;
  while (zv_cursor_read(zv_event(ZV_EVENT_ACCELEROMETER), &m->service_->accelRing(), &m->accelCursor_, &a))
    m->calibrator_.onAccelerometer(ZVVec3{a.x, a.y, a.z}, a.timestamp);
  return 0;
}

uint32_t ZVCompassCalibrationModule::onActivity(void* self) {
  auto* m = static_cast<ZVCompassCalibrationModule*>(self);
  uint8_t record[152];
  m->activity_.snapshot(record);
  // Offset 8 is where publishActivity puts the last decided type code.
  m->calibrator_.onActivity(zv_field<uint32_t>(record, 8));
  return 0;
}

void ZVCompassCalibrationModule::publish(void* self, ZVCompassPublication* record) {
  auto* m = static_cast<ZVCompassCalibrationModule*>(self);
  // Filled in here because the calibrator itself holds no service. A null service counts as not
  // streaming.
  record->streaming = m->service_ != nullptr && m->service_->isStreaming() ? 1 : 0;
  zv_event_publish(zv_event(ZV_EVENT_COMPASS_CALIBRATION), record);
}
