// Performance control: the Ortisk block's state requests, the controller
// tick of every controller period (state times and their average, the
// energy estimate, the power limiter, the utilisation controller, the
// choice of the next state and its application: one state, a dither
// between two, or a duty cycle with the GPU off part of the period), and
// the register poll with its time limit.
//
// The parameters are host memory (the power record and HostControl): a
// controller period of 0, a state count of 0 or above 15, filter time
// constants of 0 or 1 and a limiter bound of 0 keep the old values and
// divide by nothing.
#include <cmath>

#include "access.h"
#include "gfx/firmware.h"
#include "nimbra/format.h"
#include "target/arith.h"

namespace gfx {

namespace {
constexpr uint64_t kOrtisk = 0x1000;
constexpr uint64_t kTicksPerMs = 24000;

float LdF(const uint8_t* p, uint64_t o) {
  float v;
  __builtin_memcpy(&v, p + o, 4);
  return v;
}
void StF(uint8_t* p, uint64_t o, float v) { __builtin_memcpy(p + o, &v, 4); }
// Entry `state` of the per-state table at configuration offset `table`, as
// copied at boot.
uint64_t At(uint64_t table, uint64_t state) { return table - cfg::kStateTables + 4 * (state & 15); }
float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
// x^n in one step: a catch-up after a long power-off may span millions of
// periods, and a filter's decay over them must be its whole alpha^n.
float Pow(float x, uint32_t n) { return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(n))); }
}  // namespace

uint32_t Firmware::StateCount() const { return state_count_ >= 1 && state_count_ <= 15 ? state_count_ : 1; }

bool Firmware::PioPoll(uint64_t va, uint32_t expected, uint32_t mask, uint32_t max_us, const char* caller) {
  const uint64_t start = port_->Now();
  uint32_t v = port_->ReadDevice32(va);
  if ((v & mask) == expected) return true;
  const char* from = caller != nullptr ? " from " : "";
  const char* name = caller != nullptr ? caller : "";
  // The log names the host region the word lies in and its offset there.
  uint32_t type = 0, offset = static_cast<uint32_t>(va & 0xffff);
  for (uint32_t k = 0; k < cfg::kRegionCount; ++k) {
    const HostRegion& r = regions_[k];
    if (r.va != 0 && va >= r.va && va - r.va < r.size) {
      type = k;
      offset = static_cast<uint32_t>(va - r.va);
      break;
    }
  }
  bool late = false;
  for (;;) {
    v = port_->ReadDevice32(va);
    if ((v & mask) == expected) break;
    const uint64_t waited = port_->Now() - start;
    if (!late && waited >= uint64_t{max_us} * 24) {
      late = true;
      if (Ld32(config_, 0x364) != 0) {
        char text[200];
        _nbrk_format(text, sizeof text,
                     "PIO poll%s%s timeout after %uus [type:%d reg:0x%x expected:0x%x got:0x%x max:%uus]", from, name,
                     static_cast<uint32_t>(waited / 24), type, offset, expected, v, max_us);
        stopped_ = true;
        port_->Stop(text);
        return false;
      }
      Log("ERROR: PIO poll%s%s timeout after %uus [type:%d reg:0x%x expected:0x%x got:0x%x max:%uus], continue wait",
          from, name, static_cast<uint32_t>(waited / 24), type, offset, expected, v, max_us);
    }
    if (late && recovery_flag_) return false;
    port_->Wait(24);
  }
  if (late)
    Log("PIO poll%s%s finally succeeded after %uus [type:%d reg:0x%x value:0x%x max:%uus]", from, name,
        static_cast<uint32_t>((port_->Now() - start) / 24), type, offset, expected, max_us);
  return true;
}

// The raw request on the Ortisk word (region 0 +0x1000: bit 4 busy, bits
// 0-3 the state); mode 0 waits before, 1 after, 2 both.
void Firmware::OrtiskRequestState(uint32_t state, uint32_t mode, uint32_t timeout_us) {
  const uint64_t word = regions_[0].va != 0 ? regions_[0].va + kOrtisk : 0;
  if (word == 0) return;
  if (mode == 0 || mode == 2) PioPoll(word, 0, 0x10, timeout_us, "zunfelPollOrtiskReg");
  St32(power_record_, 0x38, state);
  port_->Barrier();
  // Region 8's word tells the platform a request is coming: with the
  // pre-inactive hand-shake on, a request for state 0 first waits for the
  // platform to take its warning (bit 1).
  const uint64_t handshake = regions_[8].va;
  const bool short_delay = Ld32(config_, cfg::kLongDelay) == 0;
  if (handshake != 0 && short_delay && state == 0 && Ld32(config_, cfg::kPreInactive) != 0) {
    port_->WriteDevice32(handshake, 2);
    PioPoll(handshake, 0, 2, 1000, "ZunfelHALPreInactivePowerStateChange");
    port_->Barrier();
  }
  const uint64_t requested = FwNow();
  port_->WriteDevice32(word, (state & 0xf) | 0x10);
  if (handshake != 0 && short_delay) {
    port_->WriteDevice32(handshake, 1);
    port_->Barrier();
  }
  if (mode == 1 || mode == 2) PioPoll(word, state & 0xf, 0x1f, timeout_us, "zunfelPollOrtiskReg");
  St64(power_record_, 0x58, requested);
  St64(power_record_, 0x60, FwNow());
}

void Firmware::SetPerformanceState(uint32_t state) {
  uint8_t* pr = power_record_;
  const uint32_t old = perf_state_;
  port_->Take(Lock::kInterrupt, false);
  OrtiskRequestState(state, 2, 250);
  perf_state_ = state;
  PowerModel(2);
  port_->Give(Lock::kInterrupt);
  if (old < 16) St64(pr, 0x70 + 8 * old, Ld64(pr, 0x70 + 8 * old) + (Ld64(pr, 0x58) - Ld64(pr, 0x68)));
  St64(pr, 0x68, Ld64(pr, 0x60));
  perf_state_ = state;
  const uint64_t record[5] = {1, Ld32(pr, 0x4c), state, Ld32(pr, 0xa14), FwNow()};
  StatisticsWrite(11, 5, record);
  if (state < Ld32(hc_, 0x59dc)) St32(hc_, 0x59dc, state);
  St32(hc_, 0x7a2c, state);
  port_->Barrier();
  if (TraceOn(2)) PostTrace(0x200, 0, state, old, 0, 0);
}

void Firmware::OnTimeAccount(uint64_t now) {
  uint8_t* pr = power_record_;
  const uint32_t s = perf_state_ < 16 ? perf_state_ : 0;
  const uint32_t t = static_cast<uint32_t>(now);
  St32(pr, 0x260 + 4 * s, Ld32(pr, 0x260 + 4 * s) + Ld32(pr, 0x250) * (t - Ld32(pr, 0x25c)));
  St32(pr, 0x25c, t);
}

// The period's power estimate from the state coefficients: statistics 0,
// the energy totals, the measured power.
void Firmware::EnergyAccount(uint64_t length) {
  uint8_t* pr = power_record_;
  const uint32_t n = StateCount();
  const uint32_t index = Ld32(pr, 0x8ac) % 64;
  float sum = 0;
  uint32_t slot = Ld32(pr, 0x8b0 + 4 * index);
  for (uint32_t i = 1; i <= n; ++i) {
    const uint32_t w = Ld32(pr, 0x260 + 4 * i);
    slot += w;
    sum += LdF(pr, 0x190 + 4 * i) * static_cast<float>(w);
    St32(pr, 0x260 + 4 * i, 0);
  }
  St32(pr, 0x8b0 + 4 * index, slot);
  // With the power model the GPU's energy counters give the energy; else
  // the states' coefficients over their weighted times.
  const bool counters = pm_active_ && Ld32(pr, 0x10cc) != 0;
  uint64_t energy;
  if (counters) {
    const uint32_t c = Ld32(pr, 0x10dc) + port_->Read32(0x10db0) + port_->Read32(0x10db8);
    St32(pr, 0x10dc, 0);
    energy = uint64_t{c} * 10;
    StF(pr, 0x10e0, LdF(pr, 0x10e0) + static_cast<float>(c) / 100000.0f);
    St32(pr, 0x258, length != 0 ? static_cast<uint32_t>(uint64_t{c} * 240 / length) : 0);
  } else {
    energy = sum > 0 ? static_cast<uint64_t>(sum / 24) : 0;
    StF(pr, 0x10e0, LdF(pr, 0x10e0) + static_cast<float>(energy) / 1000000.0f);
  }
  const uint64_t e[1] = {energy};
  StatisticsWrite(0, 1, e);
  St64(pr, 0x10f4, Ld64(pr, 0x10f4) + energy);
  St64(hc_, 0x7a34, Ld64(pr, 0x10f4));
  if (TraceOn(2)) PostTrace(0x202, 0, static_cast<uint32_t>(LdF(pr, 0x10e0)), length / 24, energy, 0);
  if (!counters) St32(pr, 0x258, length != 0 ? static_cast<uint32_t>(sum / static_cast<float>(length)) : 0);
}

// One exponential filter step over k periods with time constant n.
static float Filter(float v, float x, uint32_t n, uint32_t k) {
  if (n <= 1) return x;
  const float alpha = static_cast<float>(n - 1) / static_cast<float>(n);
  const float ak = Pow(alpha, k);
  return x == 0 ? v * ak : v * ak + (x / static_cast<float>(n)) * (1 - ak) / (1 - alpha);
}

// The power limiter: the host's limit entries and a PI controller turn
// the filtered power into a ceiling (a state × 100), kept as the first
// limit (+0x74c) that the state choice reads.
void Firmware::PowerLimiter(uint32_t periods) {
  uint8_t* pr = power_record_;
  Limiter& l = limiter_;
  if (Ld32(hc_, 0x58bc) != 0) {
    St32(hc_, 0x58bc, 0);
    l.count = Ld32(hc_, 0x58c0) < Limiter::kEntries ? Ld32(hc_, 0x58c0) : Limiter::kEntries;
    for (uint32_t i = 0; i < l.count; ++i) {
      l.entries[i].state = Ld32(hc_, 0x58d8 + 12 * i);
      l.entries[i].threshold = Ld32(hc_, 0x58dc + 12 * i);
      l.entries[i].n = Ld32(hc_, 0x58e0 + 12 * i);
      l.entries[i].value = 0;
    }
    l.cap_n = Ld32(hc_, 0x58d4);
    l.pi_n = Ld32(hc_, 0x58c4);
    l.g1 = LdF(hc_, 0x58c8);
    l.g2 = LdF(hc_, 0x58cc);
    l.ceiling_min = Ld32(hc_, 0x58d0);
    l.integrator = 0;
  }
  const uint32_t n_states = StateCount();
  const float measured = static_cast<float>(Ld32(pr, 0x258));
  uint32_t candidate = n_states * 100;
  for (uint32_t i = 0; i < l.count; ++i) {
    Limiter::Entry& e = l.entries[i];
    e.value = Filter(e.value, measured, e.n, periods < 4 * e.n ? periods : 4 * e.n);
    if (e.value > static_cast<float>(e.threshold) && e.state < candidate) candidate = e.state;
  }
  const uint32_t host_cap = Ld32(hc_, 0x58a8);
  const float capped = static_cast<float>(host_cap != 0 && host_cap < candidate ? host_cap : candidate);
  l.cap = Filter(l.cap, capped, l.cap_n, periods);
  const uint32_t cap = Ld32(hc_, 0x58b4) != 0 ? Ld32(hc_, 0x58b4) : static_cast<uint32_t>(l.cap);
  l.power = Filter(l.power, measured, l.pi_n, periods < 4 * l.pi_n ? periods : 4 * l.pi_n);
  const float high = static_cast<float>(n_states * 100);
  const float error = l.power - static_cast<float>(cap);
  l.integrator = Clamp(l.integrator + l.g1 * error, 0, high);
  const float output = Clamp(l.integrator + l.g2 * error, 0, high);
  uint32_t ceiling = n_states * 100;
  if (Ld32(hc_, 0x58b8) != 0) {
    ceiling = Ld32(hc_, 0x58b8);
  } else {
    // The headroom table is indexed by state: the largest state k below N
    // whose headroom is at most x, and the way from it to state k + 1. A
    // headroom below the first state's gives the ceiling minimum; an output
    // of 0 limits nothing, whatever the table holds.
    const int32_t x = 100 - static_cast<int32_t>(output * 100 / high);
    int64_t k = -1;
    for (uint32_t i = 0; i < n_states; ++i)
      if (static_cast<int32_t>(Ld32(state_tables_, At(0x568, i))) <= x) k = i;
    const int64_t top = n_states * 100;
    int64_t c = 0;
    if (x >= 100) {
      c = top;
    } else if (k >= 0) {
      const int64_t pk = static_cast<int32_t>(Ld32(state_tables_, At(0x568, k)));
      const int64_t pk1 = static_cast<int32_t>(Ld32(state_tables_, At(0x568, k + 1)));
      c = 100 * k + (pk1 != pk ? 100 * (x - pk) / (pk1 - pk) : 0);
    }
    ceiling = static_cast<uint32_t>(c < l.ceiling_min ? l.ceiling_min : c > top ? top : c);
    if (ceiling > top) ceiling = static_cast<uint32_t>(top);
  }
  St32(pr, 0x74c, ceiling);
  St16(hc_, 0x62, static_cast<uint16_t>(l.power > 65535 ? 65535 : l.power));
  uint64_t values[6] = {};
  for (uint32_t i = 0; i < 5 && i < l.count; ++i) values[i] = static_cast<uint64_t>(l.entries[i].value);
  values[5] = static_cast<uint64_t>(l.power);
  StatisticsWrite(9, 6, values);
  if (TraceOn(2)) PostTrace(0x209, 0, static_cast<uint32_t>(l.cap), Ld32(pr, 0x258), static_cast<uint64_t>(l.power), ceiling);
}

// The utilisation step: foreground time of the period as a percent,
// filtered, through a PI controller into the performance request.
void Firmware::PerfController(uint64_t length) {
  uint8_t* pr = power_record_;
  const uint32_t target = Ld32(hc_, 0x5914) != 0 ? Ld32(hc_, 0x5914) : Ld32(pr, 0x7e8);
  St32(pr, 0x838, target);
  const uint32_t override_request = Ld32(hc_, 0x5918);
  St32(pr, 0x854, override_request);
  const uint64_t step = Ld64(pr, 0x1094);
  uint32_t foreground;
  if (Ld32(pr, 0x1088) == 0) {
    foreground = Ld32(pr, 0x10c4) + (static_cast<uint32_t>(step) - static_cast<uint32_t>(Ld64(pr, 0x10a4)));
    St64(pr, 0x10a4, step);
  } else {
    foreground = Ld32(pr, 0x10c4);
    St64(pr, 0x10ac, step);
  }
  uint32_t u = length != 0 ? static_cast<uint32_t>(uint64_t{foreground} * 100 / length) : 0;
  if (u > 100) u = 100;
  St32(pr, 0x10c4, 0);
  St32(pr, 0x83c, u);
  const float lo = LdF(pr, 0x810), hi = LdF(pr, 0x814);
  if (u <= Ld32(pr, 0x7e8) && Ld32(pr, 0x850) <= Ld32(pr, 0x82c)) {
    StF(pr, 0x840, 0);
    StF(pr, 0x844, 0);
    StF(pr, 0x848, 0);
    StF(pr, 0x834, static_cast<float>(target));
  } else {
    const bool alt = Ld32(pr, 0x7f0) != 0 && static_cast<float>(u) < LdF(pr, 0x834) && u >= Ld32(pr, 0x7f4);
    const float f = LdF(pr, alt ? 0x7fc : 0x7f8), k = LdF(pr, alt ? 0x804 : 0x800);
    const float ki = LdF(pr, alt ? 0x80c : 0x808), kd = LdF(pr, alt ? 0x81c : 0x818);
    const float previous = LdF(pr, 0x834);
    const int32_t n = static_cast<int32_t>(Ld32(pr, 0x7ec));
    // While the selection's +0x3c word is set the step is a single filter
    // step and only a rising output is kept.
    const bool rise_only = Ld32(pr, 0x3c) != 0;
    float y;
    if (n >= 1 || f == 1 || rise_only) {
      y = k * static_cast<float>(u) + f * previous;
    } else {
      const float fn = Pow(f, static_cast<uint32_t>(-n));
      y = u == 0 ? fn * previous : k * static_cast<float>(u) * (1 - fn) / (1 - f) + fn * previous;
    }
    const float e = y - static_cast<float>(target);
    const float integral = Clamp(LdF(pr, 0x844) + ki * e, lo, hi);
    float output = Clamp(integral + kd * (y - static_cast<float>(static_cast<int32_t>(target) -
                                                                 static_cast<int32_t>(Ld32(pr, 0x830)))),
                         lo, hi);
    if (LdF(pr, 0x84c) != 0) output = LdF(pr, 0x84c);
    if (!rise_only || output >= LdF(pr, 0x848)) {
      StF(pr, 0x834, y);
      StF(pr, 0x840, e);
      StF(pr, 0x844, integral);
      StF(pr, 0x848, output);
      StF(pr, 0x858, f);
      StF(pr, 0x85c, k);
      StF(pr, 0x860, ki);
      StF(pr, 0x864, kd);
    }
  }
  uint32_t request = override_request;
  if (request == 0) {
    int32_t r = static_cast<int32_t>(LdF(pr, 0x848) * LdF(pr, 0x820));
    const int32_t rlo = static_cast<int32_t>(Ld32(pr, 0x824)), rhi = static_cast<int32_t>(Ld32(pr, 0x828));
    if (r < rlo) r = rlo;
    if (r > rhi) r = rhi;
    request = static_cast<uint32_t>(r) + Ld32(pr, 0x82c);
  }
  St32(pr, 0x850, request);
}

// The limit selection: the request against the limits, the result as a
// mode with its low and high states.
void Firmware::PerfSelectTarget() {
  uint8_t* pr = power_record_;
  const uint32_t requested = Ld32(pr, 0x850);
  uint32_t limit = Ld32(pr, 0x74c), reason = 1;
  const bool second = Ld32(pr, 0xa00) != 0;
  if (second && Ld32(pr, 0xb2c) <= limit) {
    limit = Ld32(pr, 0xb2c);
    reason = 2;
  }
  if (Ld32(pr, 0x750) == 0 && !(second && Ld32(pr, 0xb30) != 0)) {
    if (Ld32(hc_, 0x58b0) != 0 && Ld32(hc_, 0x58b0) <= limit) {
      limit = Ld32(hc_, 0x58b0);
      reason = 6;
    }
    if (Ld32(hc_, 0x58ac) != 0 && Ld32(hc_, 0x58ac) <= limit) {
      limit = Ld32(hc_, 0x58ac);
      reason = 7;
    }
    if (TraceOn(2)) PostTrace(0x20a, 0, Ld32(hc_, 0x58b0), Ld32(hc_, 0x58ac), 0, 0);
  }
  const uint32_t result = requested <= limit ? requested : limit;
  St32(pr, 0x3c, 0);
  St32(pr, 0x40, requested);
  St32(pr, 0x44, reason);
  St32(pr, 0x48, limit);
  St32(pr, 0x4c, requested <= limit ? 0 : reason);
  St32(pr, 0x50, result);
  const uint32_t max = StateCount();
  uint32_t low = result / 100, high;
  uint32_t mode;
  if (result < 100) {
    mode = 2;
    high = low + 1;
  } else if (result % 100 != 0) {
    mode = 1;
    high = low + 1;
  } else {
    mode = 0;
    high = low;
  }
  if (high > max) high = max;
  if (low > max) low = max;
  St32(pr, 0x0c, mode);
  St32(pr, 0x2c, low);
  St32(pr, 0x30, high);
  St32(pr, 0x28, 0);
  St32(pr, 0x34, 0);
  St32(pr, 0x10, 0);
  StF(pr, 0x14, 1.0f);
  for (uint64_t o = 0x18; o < 0x28; o += 4) St32(pr, o, 0);
}

void Firmware::PerfApply(uint64_t now) {
  uint8_t* pr = power_record_;
  const uint32_t mode = Ld32(pr, 0x0c), result = Ld32(pr, 0x50);
  const uint64_t period = uint64_t{Ld32(pr, 0x4)} * kTicksPerMs;
  const uint64_t step = Ld64(pr, 0x1094);
  if (mode == 1) {
    const float d = static_cast<float>(result % 100) / 100.0f;
    StF(pr, 0x14, d);
    const uint64_t next = step + (100 - result % 100) * period / 100;
    St64(pr, 0x1c, next);
    if (next > now) {
      St32(pr, 0x10, 3);
      port_->ArmPowerTimer(0x100, (next - now) / 24);
    } else {
      St32(pr, 0x34, 1);
      St64(pr, 0x24, now);
    }
  } else if (mode == 2) {
    const float d = static_cast<float>(result) / 100.0f;
    StF(pr, 0x14, d);
    const uint32_t fixed = Ld32(hc_, 0x20);
    uint64_t off = fixed != 0 ? uint64_t{fixed} * 24 : (100 - (result < 100 ? result : 100)) * period / 100;
    const uint64_t spent = now - step;
    off = off > spent ? off - spent : 0;
    St32(pr, 0x18, static_cast<uint32_t>(off));
    if (off == 0) {
      St32(pr, 0x10, 0);
      St32(pr, 0x34, 1);
    } else if (Ld32(pr, 0x10e4) == 0) {
      St32(pr, 0x10e4, 1);
      St64(pr, 0x10e8, step);
      St32(pr, 0x10, 1);
      port_->Post(Thread::kInterrupt, 0x40000000);
      port_->Post(Thread::kBackground, 0x10000000);
      return;
    }
  }
  const uint32_t next_state = Ld32(pr, Ld32(pr, 0x34) != 0 ? 0x30 : 0x2c);
  if (next_state != perf_state_ && next_state != 0) {
    OnTimeAccount(now);
    SetPerformanceState(next_state);
  }
}

// Power event 6: one controller period.
void Firmware::ControllerTick() {
  if (Ld32(fault_block_, 0) == 2 || !pm_active_ || power_record_ == nullptr) return;
  uint8_t* pr = power_record_;
  const uint32_t period_ms = Ld32(pr, 0x4);
  if (period_ms == 0 || perf_state_ == 0) return;
  const uint64_t now = FwNow();
  const uint64_t previous = last_tick_;
  last_tick_ = now;
  St32(pr, 0x8, Ld32(pr, 0x8) | 1);
  const uint64_t length = now - previous;
  St32(pr, 0x10c8, static_cast<uint32_t>(length));
  St64(pr, 0x1094, now);
  StateAverage(now);
  OnTimeAccount(now);
  EnergyAccount(length);
  PowerLimiter(1);
  PerfController(length);
  if (TraceOn(2)) PostTrace(0x208, 0, Ld32(pr, 0x83c), Ld32(pr, 0x850), 0, 0);
  port_->CleanInvalidate(Va(pr), 4352);
  PowerModel(3);
  PerfSelectTarget();
  if (TraceOn(2)) PostTrace(0x20f, 0, Ld32(pr, 0x50), Ld32(pr, 0x0c), Ld32(pr, 0x2c), Ld32(pr, 0x30));
  St32(pr, 0x8, (Ld32(pr, 0x8) + 2) & ~1u);
  PerfApply(now);
  port_->ArmPowerTimer(0x40, uint64_t{period_ms} * 1000);
}

// The time since the last change added to the current state's; the
// time-weighted average of the states' values over the period; the state
// times cleared.
void Firmware::StateAverage(uint64_t now) {
  uint8_t* pr = power_record_;
  const uint32_t s = perf_state_ < 16 ? perf_state_ : 0;
  St64(pr, 0x70 + 8 * s, Ld64(pr, 0x70 + 8 * s) + (now - Ld64(pr, 0x68)));
  const uint32_t n = StateCount();
  uint64_t total = 0;
  for (uint32_t i = 1; i <= n; ++i) total += Ld64(pr, 0x70 + 8 * i);
  float average = 0;
  for (uint32_t i = 1; i <= n; ++i) {
    if (total != 0)
      average += static_cast<float>(Ld64(pr, 0x70 + 8 * i)) / static_cast<float>(total) *
                 static_cast<float>(Ld32(state_tables_, At(0x3e8, i)));
    St64(pr, 0x70 + 8 * i, 0);
  }
  StF(pr, 0x54, average);
  St64(pr, 0x68, now);
}

// The controller periods missed while the GPU was off (p of them, at
// least one), run at once at the power-up: the first as a tick (the
// controller before the energy and the limiter), the others with no
// power measured, the limiter and its filters decayed over them in one
// step; then the state choice, and the timer armed for the rest of the
// current period.
void Firmware::CatchUp(uint64_t p, uint64_t now) {
  uint8_t* pr = power_record_;
  const uint64_t period = uint64_t{Ld32(pr, 0x4)} * kTicksPerMs;
  const uint64_t first_end = last_tick_ + period;
  St64(pr, 0x1094, first_end);
  StateAverage(now);
  St32(pr, 0x8, Ld32(pr, 0x8) | 1);
  St32(pr, 0x10c8, static_cast<uint32_t>(period));
  PerfController(period);
  EnergyAccount(period);
  PowerLimiter(1);
  St32(pr, 0x8, (Ld32(pr, 0x8) + 2) & ~1u);
  if (p > 1) {
    const uint32_t rest = p - 1 < 0xffffffffu ? static_cast<uint32_t>(p - 1) : 0xffffffffu;
    St32(pr, 0x8, Ld32(pr, 0x8) | 1);
    St32(pr, 0x258, 0);
    PowerLimiter(rest);
    St32(pr, 0x8, (Ld32(pr, 0x8) + 2 * rest) & ~1u);
  }
  last_tick_ += p * period;
  St64(pr, 0x1094, last_tick_);
  PerfSelectTarget();
  PerfApply(now);
  const uint64_t next = last_tick_ + period;
  port_->ArmPowerTimer(0x40, next > now ? (next - now) / 24 : 1);
}

// Power event 8: the dither switches to its high state.
void Firmware::DitherSwitch() {
  uint8_t* pr = power_record_;
  const uint64_t now = FwNow();
  St64(pr, 0x24, now);
  St32(pr, 0x34, 1);
  const uint32_t high = Ld32(pr, 0x30);
  if (high != perf_state_ && high != 0) {
    OnTimeAccount(now);
    SetPerformanceState(high);
  }
  St32(pr, 0x10, 0);
}

// Background 0x20000000: the off phase is over (or a power-off was put
// off); background 0x10000000: the controller asks for the GPU to go off.
// The drain holds the hardware queues and stops the data masters' lanes;
// the idle check turns the GPU off once they have drained.
void Firmware::PowerTransition(uint32_t bit) {
  if (TraceOn(1)) PostTrace(0x100, 0, bit, 0, 0, 0);
  if (bit == 0x20000000u) {
    power_state_ = 4;
    if (GpuHasWork()) port_->Post(Thread::kBackground, 0x7);
    else port_->Post(Thread::kPower, 0x4);
  } else if (power_state_ == 0x10 || (power_state_ & 2) == 0) {
    power_state_ = 0x10;
    port_->Post(Thread::kPower, 0x8);
  } else {
    power_state_ |= 8;
    // Queue 1 serves the vertex data master: no new vertex work.
    SetHold(1, 1);
    if (VertexLaneRunning()) {
      // A running vertex job needs the pixel and compute queues to end.
      port_->Post(Thread::kBackground, 0x7);
    } else {
      SetHold(0, 1);
      SetHold(2, 1);
      RequestPreemption(1, nullptr, 7);
    }
    RequestPreemption(0, nullptr, 3);
    RequestPreemption(2, nullptr, 1);
  }
  if (TraceOn(1)) PostTrace(0x101, 0, bit, 0, 0, 0);
}

// Background 0x10 (a full reset): the GPU is taken as off at once.
void Firmware::PowerForceOff() {
  power_state_ = 4;
  progress_armed_ = false;
  port_->CancelProgressTimer();
  port_->ClearEvents(Thread::kBackground);
}

// Power 0x400 (a full reset): every power timer stops.
void Firmware::PowerStopTimers() {
  power_off_delay_armed_ = false;
  keep_awake_armed_ = false;
  static constexpr uint32_t kTimers[] = {0x80, 0x100, 0x40, 0x200};
  for (uint32_t code : kTimers) port_->CancelPowerTimer(code);
  port_->ClearEvents(Thread::kPower);
}

// The GPU's power estimator, programmed from the current state's
// electrical values (mode 1 at power-up in full, 2 after a state change)
// and the temperature (modes 1 to 3); mode 4 adds its energy counters to
// the power record. Only with the power model enabled (+0x10cc).
void Firmware::PowerModel(uint32_t mode) {
  uint8_t* pr = power_record_;
  if (!pm_active_ || pr == nullptr || Ld32(pr, 0x10cc) == 0) return;
  if (mode == 4) {
    St32(pr, 0x10dc, Ld32(pr, 0x10dc) + port_->Read32(0x10db0) + port_->Read32(0x10db8));
    return;
  }
  const uint32_t s = perf_state_ & 15;
  const float v1 = static_cast<float>(Ld32(state_tables_, At(0x428, s)));
  const float v2 = static_cast<float>(Ld32(state_tables_, At(0x468, s)));
  const float t = LdF(state_tables_, At(0x4e8, s)), m = LdF(state_tables_, At(0x528, s));
  const float d = inverse_values_[s];
  auto u64 = [](float f) { return target::SatCast<uint64_t>(f); };
  if (mode == 1 || mode == 2) {
    port_->Write64(0x10dc0, u64(m * 0.013421773f * v1 * v1) | u64(m * 0.00083886075f * v1 * v1) << 32 |
                                u64((t - 1) * m * 0.013421773f * v2 * v2) << 16);
  }
  float temperature = 0;
  if (regions_[7].va != 0) temperature = static_cast<float>(port_->ReadDevice32(regions_[7].va) & 0x7fff) / 64.0f;
  St32(pr, 0x254, static_cast<uint32_t>(temperature));
  if (temperature > 125) temperature = 125;
  const float g = std::exp(v1 * 0.0015123951f + temperature * 0.027946668f);
  const float i = std::exp(v2 * 0.0051295813f + temperature * 0.014805865f);
  const float e = LdF(pr, 0x10d4), h = LdF(pr, 0x10d8);
  // A state whose voltages or t coefficient would divide by zero writes 0
  // for that half.
  const float low = v1 != 0 ? d * e * 0.030061845f * g / v1 / 0.004f : 0.0f;
  const float high = v2 != 0 && t != 1 ? d * h * 0.0043889075f * i / v2 / 0.004f / (t - 1) : 0.0f;
  port_->Write32(0x10e70, static_cast<uint32_t>(u64(low) | u64(high) << 16));
  if (mode != 1) return;
  static constexpr uint64_t kConstants[][2] = {
      {0x10dd0, 0},           {0x10dd8, 0x40100401004010}, {0x10de0, 0}, {0x10de8, 0}, {0x10df0, 0}};
  for (const auto& c : kConstants) port_->Write64(c[0], c[1]);
  port_->Write64(0x10dc8, port_->Read64(0x10dc8) | 1u << 23);
  static constexpr uint64_t kEstimators[][2] = {{0x10df8, 0xf000000000000}, {0x10e00, 0xf000000000000},
                                                {0x10e08, 0xf111111},       {0x10e10, 0xf2222},
                                                {0x10e18, 0xf333}};
  for (const auto& c : kEstimators) port_->Write64(c[0], c[1]);
  port_->Write64(0x10dc8, port_->Read64(0x10dc8) | 1u << 22);
  // The units' event weights: per block its base := 0x700, the weights,
  // then its enable word := 1.
  struct Weight {
    uint32_t at, value;
  };
  struct Block {
    uint32_t base, enable;
    const Weight* weights;
    uint32_t count;
  };
  static constexpr Weight k12300[] = {{0x123a0, 2},  {0x123a8, 182}, {0x123b0, 85}, {0x123b8, 111},
                                      {0x123c0, 23}, {0x123c8, 34},  {0x123d8, 103}};
  static constexpr Weight k13b00[] = {{0x13b48, 12}};
  static constexpr Weight k11600[] = {{0x11770, 6},  {0x11778, 16}, {0x11780, 1},  {0x11788, 3},  {0x11790, 2},
                                      {0x11798, 4},  {0x117a8, 9},  {0x117b0, 34}, {0x117b8, 27}, {0x117c0, 54},
                                      {0x117c8, 8},  {0x117d0, 5},  {0x117d8, 3},  {0x117f0, 14}, {0x117f8, 26},
                                      {0x11800, 4},  {0x11808, 12}};
  static constexpr Weight k13f00[] = {{0x13f40, 14}, {0x13f48, 14}};
  static constexpr Weight k18b00[] = {{0x18bb8, 300}};
  static constexpr Weight k15800[] = {{0x14f90, 1}};
  static constexpr Block kBlocks[] = {
      {0x12300, 0x12398, k12300, 7}, {0x13b00, 0x13b08, k13b00, 1}, {0x11600, 0x11768, k11600, 17},
      {0x13f00, 0x13f08, k13f00, 2}, {0x1a300, 0x1a358, nullptr, 0}, {0x13300, 0x13328, nullptr, 0},
      {0x18b00, 0x18b88, k18b00, 1}, {0x15800, 0x158a8, k15800, 1},  {0x14a00, 0x14a58, nullptr, 0}};
  for (const Block& b : kBlocks) {
    port_->Write32(b.base, 0x700);
    for (uint32_t k = 0; k < b.count; ++k) port_->Write32(b.weights[k].at, b.weights[k].value);
    port_->Write32(b.enable, 1);
  }
  port_->Write32(0x10da0, 5);
}

bool Firmware::ArbitrationDisabled() const { return (Ld32(config_, cfg::kArbitration) & 1) != 0; }

// The data masters' usage counters read (every fourth call cleared first)
// and, unless `skip`, the arbitration weights recomputed.
void Firmware::SampleUsage(bool skip) {
  if (ArbitrationDisabled()) return;
  if (usage_samples_++ % 4 == 0) {
    port_->Take(Lock::kCounter, false);
    __builtin_memset(usage_, 0, sizeof usage_);
    port_->Give(Lock::kCounter);
  }
  for (uint32_t dm = 0; dm < 3; ++dm) UsageCounters(dm);
  if (!skip) UpdateArbitration();
}

// The data masters' shares of the GPU (register 0x10918, sixteenths): the
// one whose best in-flight priority and usage there is smallest gets 255,
// the others less by how far their key lies behind.
void Firmware::UpdateArbitration() {
  uint32_t in_flight[3], keys[3];
  for (uint32_t dm = 0; dm < 3; ++dm) in_flight[dm] = Ld32(OrderingTable(dm), 0x1c8);
  if ((in_flight[0] | in_flight[1] | in_flight[2]) == 0) return;
  uint32_t winner = 0;
  for (uint32_t dm = 0; dm < 3; ++dm) {
    uint32_t level = 3;
    bool none = true;
    for (uint32_t b = 0; b < 4; ++b)
      if (((in_flight[dm] >> (8 * b)) & 0xff) != 0) {
        level = b;
        none = false;
        break;
      }
    // The usage is kept below the level bits.
    const uint64_t used = usage_[dm][level];
    keys[dm] = (none ? 0x80000000u : level << 29) | static_cast<uint32_t>(used < 0x1fffffff ? used : 0x1fffffff);
    charged_level_[dm] = static_cast<uint8_t>(level);
    if (keys[dm] < keys[winner]) winner = dm;
  }
  uint32_t weights[3], sum = 0;
  for (uint32_t dm = 0; dm < 3; ++dm) {
    const uint32_t behind = keys[dm] - keys[winner];
    weights[dm] = dm == winner ? 255 : behind < 255 ? 255 - behind : 0;
    sum += weights[dm];
  }
  uint32_t shares[3], total = 0;
  for (uint32_t dm = 0; dm < 3; ++dm) {
    shares[dm] = weights[dm] * 16 / sum;
    total += shares[dm];
  }
  if (total < 16) shares[1] += 16 - total;
  const uint64_t old = port_->Read64(0x10918);
  port_->Write64(0x10918, (old & ~uint64_t{0x7fff}) | shares[0] << 10 | shares[1] << 5 | shares[2] | 1u << 26);
}

// Power event 14, the stress: a pseudo-random performance state from the
// cycle counter.
void Firmware::StressState() {
  const uint64_t v = ReadCycles();
  const uint64_t x = v ^ (v >> 8);
  const uint32_t state = static_cast<uint32_t>(x % StateCount()) + 1;
  OrtiskRequestState(state, 2, 250);
  perf_state_ = state;
}

// Arbitration mode 1: weights from a table, picked by the cycle counter.
void Firmware::RandomArbitration() {
  static constexpr uint8_t kWeights[3][2][3] = {{{9, 4, 3}, {9, 2, 5}}, {{2, 9, 5}, {4, 9, 3}},
                                                 {{4, 2, 10}, {2, 4, 10}}};
  const uint64_t first = ReadCycles(), second = ReadCycles();
  const uint32_t f = (first ^ (first >> 8)) & 1;
  const uint32_t v = static_cast<uint32_t>((second ^ (second >> 8)) % 3);
  const uint8_t* w = kWeights[v][f];
  const uint64_t kept = port_->Read32(0x10918) & 0xffff8000u;
  port_->Write64(0x10918, kept | uint64_t{w[0]} << 10 | uint64_t{w[1]} << 5 | w[2]);
}

}  // namespace gfx
