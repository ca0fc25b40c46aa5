#include "actuator_devices/focus_plant.h"

#include <cmath>

namespace actdev {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kStepNs = 10000;
// A motion whose swing about its rest has died below this (a femtometre)
// is at rest: no Hall count or test can tell it from the rest itself.
constexpr double kRestUm = 1e-9;
}  // namespace

FocusPlant::FocusPlant(Config const& c) : c_(c) {}

void FocusPlant::Integrate(double h) {
  double const w = 2 * kPi * c_.f0, z = 0.5 / c_.Q;
  double const u = c_.umPerCode * applied_;
  auto acc = [&](double x, double v) { return -2 * z * w * v - w * w * (x - u); };
  double const k1x = v_, k1v = acc(x_, v_);
  double const k2x = v_ + 0.5 * h * k1v, k2v = acc(x_ + 0.5 * h * k1x, v_ + 0.5 * h * k1v);
  double const k3x = v_ + 0.5 * h * k2v, k3v = acc(x_ + 0.5 * h * k2x, v_ + 0.5 * h * k2v);
  double const k4x = v_ + h * k3v, k4v = acc(x_ + h * k3x, v_ + h * k3v);
  double const before = x_;
  x_ += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
  v_ += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
  if (c_.stopUm > 0 && (x_ > c_.stopUm || x_ < -c_.stopUm)) {
    if ((x_ > 0 && v_ > 0) || (x_ < 0 && v_ < 0)) ++contacts_;
    x_ = x_ > 0 ? c_.stopUm : -c_.stopUm;
    v_ = 0;
  }
  integralUmS_ += 0.5 * (before + x_) * h;
}

void FocusPlant::Settle() {
  double const u = c_.umPerCode * applied_;
  // Held against a stop the state is exact already (the stop clamps it).
  if (c_.stopUm > 0 && (u > c_.stopUm || u < -c_.stopUm)) return;
  double const w = 2 * kPi * c_.f0;
  if (std::fabs(x_ - u) < kRestUm && std::fabs(v_) < kRestUm * w) {
    x_ = u;
    v_ = 0;
  }
}

void FocusPlant::AdvanceTo(uint64_t nowNs) {
  while (now_ < nowNs) {
    uint64_t end = nowNs;
    if (hasPending_ && pendingAt_ > now_ && pendingAt_ < end) end = pendingAt_;
    if (hasPending_ && pendingAt_ <= now_) {
      applied_ = pending_;
      hasPending_ = false;
      continue;
    }
    // A shut-down coil takes no current.
    int const keep = applied_;
    if (ShutDown(now_)) applied_ = 0;
    while (now_ < end) {
      uint64_t const step = end - now_ < kStepNs ? end - now_ : kStepNs;
      double const x0 = x_, v0 = v_;
      uint64_t const c0 = contacts_;
      Integrate(static_cast<double>(step) * 1e-9);
      now_ += step;
      if (step != kStepNs) continue;
      Settle();
      // A full step that left the state as it was (at rest, or held at a
      // stop) leaves it so on every later full step under the same drive:
      // those are taken at once, each counting its contact as the step did
      // and adding the held height to the height's integral. However long
      // the plant was left alone, catching up costs no more than the
      // motion's own settling.
      if (x_ == x0 && v_ == v0) {
        uint64_t const n = (end - now_) / kStepNs;
        contacts_ += n * (contacts_ - c0);
        integralUmS_ += x_ * (static_cast<double>(n * kStepNs) * 1e-9);
        now_ += n * kStepNs;
      }
    }
    applied_ = keep;
  }
  if (hasPending_ && pendingAt_ <= now_) {
    applied_ = pending_;
    hasPending_ = false;
  }
}

void FocusPlant::Drive(int code, uint64_t nowNs) {
  AdvanceTo(nowNs);
  pending_ = code > 1023 ? 1023 : (code < -1023 ? -1023 : code);
  pendingAt_ = nowNs + c_.latencyNs;
  hasPending_ = true;
  ++drives_;
  if (c_.latencyNs == 0) AdvanceTo(nowNs);
}

double FocusPlant::PositionUm(uint64_t nowNs) {
  AdvanceTo(nowNs);
  return x_;
}

double FocusPlant::PositionIntegralUmS(uint64_t nowNs) {
  AdvanceTo(nowNs);
  return integralUmS_;
}

double FocusPlant::VelocityUmPerS(uint64_t nowNs) {
  AdvanceTo(nowNs);
  return v_;
}

int16_t FocusPlant::Hall(int16_t rest, double sign, uint64_t nowNs) {
  AdvanceTo(nowNs);
  if (ShutDown(nowNs)) return 0;
  double const v = std::lround(rest + sign * c_.hallPerUm * x_);
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

int16_t FocusPlant::HallW(uint64_t nowNs) { return Hall(c_.hallW0, 1, nowNs); }
int16_t FocusPlant::HallE(uint64_t nowNs) { return Hall(c_.hallE0, -1, nowNs); }

float FocusPlant::Temperature(uint64_t nowNs) const {
  if (script_.empty()) return 25.0f;
  if (nowNs <= script_.front().first) return script_.front().second;
  for (size_t i = 1; i < script_.size(); ++i)
    if (nowNs <= script_[i].first) {
      auto const& a = script_[i - 1];
      auto const& b = script_[i];
      double const t = static_cast<double>(nowNs - a.first) / static_cast<double>(b.first - a.first);
      return static_cast<float>(a.second + t * (b.second - a.second));
    }
  return script_.back().second;
}

}  // namespace actdev
