// GPU power: the power-state word, the power-up with its scheduler reset,
// register bring-up and event mask; with power management the idle
// power-down, the power-off step, the keep-awake timer that holds the
// coprocessor up for a while after a power-off, and the OS power
// callback (light and deep sleep).
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

void Firmware::RegisterBringUp() {
  Port& p = *port_;
  const uint8_t* c = config_;
  const bool variant = variant_ != 0;
  auto set64 = [&](uint64_t r, uint64_t bits) { p.Write64(r, p.Read64(r) | bits); };
  const uint32_t retire_value = Ld32(c, cfg::kRetireThreshold) != 0 ? 2144 : 2169;
  // a
  p.Write64(0x10000, Ld64(c, 0x28) & ~uint64_t{0x3fff});
  p.Write32(0x100e8, 256);
  // b
  const uint64_t bits = variant ? uint64_t{3} << 32 : uint64_t{1} << 33;
  set64(0x11100, bits);
  p.Write32(0x100e0, 256);
  set64(0x11120, bits);
  set64(0x11140, bits);
  // c
  if (Ld32(hc_, 0x40) == 3) {
    p.Write64(0x10918, Ld32(hc_, 0x44));
  } else {
    p.Write32(0x11200, (p.Read32(0x11200) & ~7u) | 2);
    p.Write64(0x10918, 0x7f1f94c5);
    p.Write64(0x10918, 0x7f1f9123);
  }
  // d
  p.Write32(0x100e8, 256);
  p.Write64(0x14d28, retire_value);
  if (Ld32(c, 0x3c0) != 0) p.Write32(0x100f8, Ld32(c, 0x3c0));
  p.Write64(0x11870, 0x1200000000ull);
  p.Write64(0x11878, 0x1900000000ull);
  // e
  p.Take(Lock::kSampling, false);
  p.Write64(0x12000, 256);
  p.Write64(0x13000, 256);
  for (uint32_t k = 0; k < 18; ++k) {
    p.Write64(0x12100 + 8 * k, Ld64(c, 0x50 + 8 * k));
    p.Write64(0x13100 + 8 * k, Ld64(c, 0x110 + 8 * k));
  }
  p.Give(Lock::kSampling);
  // f
  p.Write64(0x14c58, 0);
  p.Write64(0x12008, (p.Read64(0x12008) & ~uint64_t{0xf}) | 1);
  if (Ld32(c, cfg::kHangCheck) != 0) {
    const uint64_t v = p.Read64(0x13028) | 2;
    p.Write64(0x1ec10, 0x100000013028ull);
    p.Write64(0x1ec18, v);
  }
  // g
  p.Write64(0x19000, 18);
  for (uint32_t i = 0; i < 7; ++i) {
    p.Write64(0x19028, p.Read64(0x19028) & ~uint64_t{0x1e00});
    p.Write64(0x19000, 34 + 16 * i);
  }
  p.Write64(0x19028, p.Read64(0x19028) & ~uint64_t{0x1e00});
  p.Write64(0x19000, 14);
  p.Write64(0x19028, p.Read64(0x19028) | 0x1e00);
  // h: host region 10
  if (const uint64_t r10 = regions_[10].va; r10 != 0) {
    auto keep = [&](uint64_t at, uint32_t keep_bits, uint32_t value) {
      p.WriteDevice32(r10 + at, (p.ReadDevice32(r10 + at) & keep_bits) | (value & ~keep_bits));
    };
    p.WriteDevice32(r10 + 0x70, p.ReadDevice32(r10 + 0x70) | 5);
    p.WriteDevice32(r10 + 0x60, Ld32(c, cfg::kRegion10Value));
    keep(0x80, 0xC000C000u, 0xd20134);
    keep(0x84, 0xC000C000u, 0x100068);
    keep(0x78, 0xC0C0C0C0u, 0x10a141d);
  }
  // i
  p.Write32(0x100e0, 256);
  p.Write32(0x10010, 136);
  p.Write32(0x14640, 0);
  p.Write64(0x16070, Ld32(c, cfg::kRetireThreshold) != 0 ? 10336 : 10361);
  p.Write64(0x16028, (p.Read64(0x16028) & ~uint64_t{0x3f}) | 3);
  if (const uint32_t nibbles = Ld32(c, 0x3c4); nibbles != 0) {
    uint64_t v = p.Read64(0x16050);
    for (uint32_t n = 0; n < 4; ++n)
      if ((nibbles & (1u << n)) == 0) v &= ~(uint64_t{0xf} << (4 * n));
    p.Write64(0x16050, v);
  }
  // j
  p.Write64(0x118b0, 0x1200000000ull);
  p.Write64(0x118b8, 0x1900000000ull);
  p.Write64(0x14050, retire_value);
  if (const uint32_t v = Ld32(c, 0x3b8); v != 0) p.Write64(0x14010, v | (p.Read64(0x14010) & ~uint64_t{3}));
  if (const uint32_t v = Ld32(c, 0x3bc); v != 0) p.Write32(0x14008, v);
  p.Write64(0x118f0, 0x1200000000ull);
  p.Write64(0x118f8, 0x1900000000ull);
  // k
  p.Write32(0x100e8, 0);
  p.Write64(0x10218, 0x30002000100ull);
  p.Write32(0x100e8, 1);
  p.Write64(0x10218, 0x60005000400ull);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t a = 7 + 3 * i, b = a + 1, cc = a + 2;
    queue_params_[i][0] = a;
    queue_params_[i][1] = b;
    queue_params_[i][2] = cc;
    p.Write32(0x100e0, i);
    p.Write64(0x10220, uint64_t{cc} << 40 | uint64_t{b} << 24 | uint64_t{a} << 8);
  }
  // l
  p.Write64(0x14430, Ld64(root_, 0x82c));
  const uint32_t sel = Ld32(c, 0x37c) & 0x1ff;
  const uint64_t field = Ld32(c, 0x380) & 0xffff;
  uint64_t words[7] = {0x100010001000307ull, 0x100010001000100ull, 0x307010003070307ull, 0x100030703070307ull,
                       0x309010003070307ull, 0x308030803080308ull, 256};
  for (uint32_t i = 0; i < 3; ++i)
    if ((sel >> i) & 1) words[0] |= uint64_t{1} << (25 + 16 * i);
  words[1] = (words[1] & ~uint64_t{0xffff0000ffff}) | field | field << 32;
  words[4] = (words[4] & ~(uint64_t{0x3ff} << 32)) | (field & 0x3ff) << 32;
  for (uint32_t i = 0; i < 7; ++i) p.Write64(0x17150 + 8 * i, words[i]);
  // m
  p.Write32(0x100e8, 256);
  p.Write32(0x100e0, 256);
  p.Write64(0x10278, 0x3fff0000);
  p.Write64(0x15600, 0x3fff0000);
  p.Write64(0x14048, 0x3fff0000);
  p.Write64(0x11300, (p.Read64(0x11300) & ~uint64_t{0x18}) | 8);
  if (Ld32(c, 0x384) == 0) p.Write64(0x11020, p.Read64(0x11020) & ~(uint64_t{1} << 25));
  // n: GPU MMU contexts
  bool ok = false;
  const uint8_t* tables = HostPtr(Ld64(hc_, hc::kL1Tables), kContexts * 8);
  ok = tables != nullptr;
  for (uint32_t ctx = 0; ok && ctx < kContexts; ++ctx) {
    if (ctx != 0 && ((Ld32(hc_, hc::kActiveContexts + 4 * (ctx / 32)) >> (ctx % 32)) & 1) == 0) continue;
    p.Write32(reg::kMmuContext, ctx);
    p.Write64(reg::kMmuTable, Ld64(tables, 8 * ctx) >> 12);
  }
  // o: the ordering tables, the arbitration weights
  for (uint32_t d = 0; d < 3; ++d) OrderingReset(OrderingTable(d));
  // A compute preemption asked for before the power-down still stands:
  // the compute queue takes no new work until it has run.
  if (Ld32(OrderingTable(2), 0x1dc) != 0) SetHold(2, 1);
  if (!ArbitrationDisabled()) UpdateArbitration();
}

void Firmware::GpuPowerUp() {
  if ((power_state_ & 2) != 0) return;
  time_offset_ = Ld64(config_, cfg::kTimeOffset);
  trace_mask_ = Ld32(hc_, hc::kTraceMask);
  idle_power_down_ = Ld32(hc_, hc::kIdlePowerDown);
  // The data-master scheduler memory: cleared when the host asks (the
  // completion callbacks need no installing here).
  if (Ld32(hc_, hc::kReinit) != 0) {
    for (StampRow& r : rows_) r = StampRow{};
    ready_rows_ = completed_rows_ = parked_rows_ = awaited_rows_ = RowSet{};
    for (RowSet& s : dm_rows_) s = RowSet{};
    for (RowSet& s : priority_rows_) s = RowSet{};
    parked_count_ = awaited_count_ = ready_count_ = fragment_ready_count_ = 0;
    __builtin_memset(dep_, 0, sizeof dep_);
    __builtin_memset(dep_full_groups_, 0, sizeof dep_full_groups_);
    dep_full_map_ = 0;
    St32(hc_, hc::kReinit, 0);
  }
  power_state_ = 2;
  port_->Post(Thread::kPower, 0x2);
  SchedulerReset();
  if (Ld32(fault_block_, 0) == 2) recovery_flag_ = true;
  for (uint32_t& b : pb_binding_) b = 127;
  RegisterBringUp();
  pending_events_ = 0;
  fault_word_ = 0;
  port_->Write32(reg::kEventMask, event_mask_);
  port_->EnableLine(0x10000, true);
  port_->EnableLine(0x10004, true);
  RestartSampling();
  if (progress_period_ / 24 != 0) {
    port_->ArmProgressTimer(progress_period_ / 24);
    progress_armed_ = true;
  }
  EndIdlePeriods();
}

void Firmware::IntPowerState(uint32_t bits) {
  if (bits & 0x10) int_power_state_ = 4;
  if (bits & 0x10000000u) int_power_state_ = 2;
  if (bits & 0x20000000u) int_power_state_ = 4;
  if (bits & 0x40000000u) int_power_state_ |= 8;
}

void Firmware::PowerHandlePowerUp() {
  if (perf_state_ != 0) {
    port_->Post(Thread::kInterrupt, 0x10000000);
    return;
  }
  // The GPU comes up in performance state 1 (the performance controller
  // that picks other states is not part of this firmware yet).
  if (pm_active_) OrtiskRequestState(1, 2, 1000);
  else perf_state_ = 1;
  port_->Post(Thread::kInterrupt, 0x10000000);
  if (pm_active_) {
    // The state the Ortisk block settled in is read under the interrupt
    // lock, the interrupt thread reading the same block.
    port_->Take(Lock::kInterrupt, false);
    perf_state_ = regions_[0].va != 0 ? port_->ReadDevice32(regions_[0].va + 0x1000) & 0xf : 1;
    if (perf_state_ == 0) perf_state_ = 1;
    port_->Give(Lock::kInterrupt);
  }
  const uint64_t now = FwNow();
  St32(power_record_, 0x10, 0);  // one performance state: no power step under way
  if (pm_active_) {
    St32(power_record_, 0x38, perf_state_);
    St32(hc_, 0x7a2c, perf_state_);
    port_->Barrier();
    const uint64_t duration = now - Ld64(power_record_, 0x10bc);
    St64(power_record_, 0x10b4, now);  // the power-on time the next power-down's on time runs from
    if (TraceOn(2)) PostTrace(0x200, 0, perf_state_, 0, duration >> 32, duration & 0xffffffffu);
    const uint64_t up[1] = {duration};
    StatisticsWrite(2, 1, up);
    const uint64_t state[5] = {0, Ld32(power_record_, 0x4c), perf_state_, Ld32(power_record_, 0xa14), now};
    StatisticsWrite(11, 5, state);
  }
  if (pm_active_) PowerModel(1);
  const uint32_t period_ms = Ld32(power_record_, 0x4);
  if (controller_running_ && pm_active_ && period_ms != 0) {
    // A background-only period ends with the power-up; the current
    // controller period goes on by its mode, or the periods missed while
    // the GPU was off are run at once.
    if (Ld32(power_record_, 0x1088) != 0) St64(power_record_, 0x10a4, now);
    St32(power_record_, 0x1088, 0);
    const uint64_t period = uint64_t{period_ms} * 24000;
    const uint64_t missed = now > last_tick_ ? (now - last_tick_) / period : 0;
    if (missed == 0) {
      if (!ContinuePeriod(now)) return;
      const uint64_t next = last_tick_ + period;
      port_->ArmPowerTimer(0x40, next > now ? (next - now) / 24 : 1);
    } else {
      CatchUp(missed, now);
    }
  } else if (controller_running_) {
    if (Ld32(power_record_, 0x1088) != 0) St64(power_record_, 0x10a4, now);
    St32(power_record_, 0x1088, 0);
  } else {
    controller_running_ = true;
    St32(power_record_, 0, 1);
    St64(power_record_, 0x68, now);
    last_tick_ = now;
    if (pm_active_ && period_ms != 0) port_->ArmPowerTimer(0x40, uint64_t{period_ms} * 1000);
  }
  ++generation_;
  St32(power_record_, 0x10f0, generation_);
}

// A power-up within the controller period it went off in: the period
// goes on by its mode (one state; the duty cycle's high state; the dither
// timer for the rest of its low part, or its high state), the state
// changed when the mode's state differs. False after the fatal stop for a
// mode the controller never sets.
bool Firmware::ContinuePeriod(uint64_t now) {
  uint8_t* pr = power_record_;
  switch (Ld32(pr, 0x0c)) {
    case 0: St32(pr, 0x10, 0); break;
    case 2:
      St32(pr, 0x34, 1);
      St32(pr, 0x10, 0);
      break;
    case 1:
      if (const uint64_t next = Ld64(pr, 0x1c); next > now) {
        St32(pr, 0x10, 3);
        port_->ArmPowerTimer(0x100, (next - now) / 24);
      } else {
        St32(pr, 0x34, 1);
        St64(pr, 0x24, now);
        St32(pr, 0x10, 0);
      }
      break;
    default:
      Fatal("zunfelPowerHandlePowerUp", "Unknown Power state mode!");
      return false;
  }
  const uint32_t state = Ld32(pr, Ld32(pr, 0x34) != 0 ? 0x30 : 0x2c);
  if (state != 0 && state != perf_state_) {
    OnTimeAccount(now);
    SetPerformanceState(state);
  }
  return true;
}

bool Firmware::PowerGating() const { return pm_active_ && Ld32(config_, cfg::kPowerGating) != 0; }

void Firmware::PowerEvent(uint32_t bit) {
  if (TraceOn(2))
    PostTrace(0x20b, 0, bit, Ld32(power_record_, 0xc), Ld32(power_record_, 0x10), Ld32(power_record_, 0x50));
  const uint32_t step = Ld32(power_record_, 0x10);
  switch (bit) {
    case 0:
      if (PowerGating() && regions_[0].va != 0) {
        port_->RegisterOsPower();
        port_->WriteDevice32(regions_[0].va + 0x50, 1);
        port_->WriteDevice32(regions_[0].va + 0x54, port_->ReadDevice32(regions_[0].va + 0x54) & ~6u);
      }
      keep_awake_armed_ = false;
      if (const uint64_t v = Ld64(config_, 0x5ac); v != 0 && regions_[0].va != 0)
        port_->WriteDevice32(regions_[0].va + 0x4500, static_cast<uint32_t>(v & 0xff));
      break;
    case 1: PowerHandlePowerUp(); break;
    case 2:
      if (step != 1 && step != 4) PowerDown(1);
      break;
    case 3:
      if (step == 2) break;
      St32(power_record_, 0x10e4, 0);
      if (step == 1) PowerDown(0);
      else port_->Post(Thread::kBackground, 0x20000000);
      break;
    case 4:
      St32(power_record_, 0x10, 4);
      PowerGateDone();
      break;
    case 6: ControllerTick(); break;
    case 7:
      if (power_off_delay_armed_) {
        power_off_delay_armed_ = false;
        port_->Post(Thread::kBackground, 0x20000000);
      }
      break;
    case 8: DitherSwitch(); break;
    case 5:
      if (keep_awake_armed_) {
        keep_awake_armed_ = false;
        port_->CancelPowerTimer(0x200);
      }
      if (TraceOn(2)) PostTrace(0x204, 0, 0, 0, 0, 0);
      break;
    case 9:
      if (keep_awake_armed_) {
        keep_awake_armed_ = false;
        ReleaseKeepAwake();
      }
      break;
    case 10: PowerStopTimers(); break;
    case 13: St32(power_record_, 0x1000, 1); break;
    case 14: StressState(); break;
    default: break;  // 11 and 12: the traces only
  }
  if (TraceOn(2))
    PostTrace(0x20c, 0, bit, Ld32(power_record_, 0xc), Ld32(power_record_, 0x10), Ld32(power_record_, 0x50));
}

// The OS keep-awake references this firmware holds: one taken for each
// time the coprocessor had to stay up, given back (never below none).
void Firmware::TakeKeepAwake() {
  ++keep_awake_refs_;
  port_->KeepAwake(true);
}

void Firmware::ReleaseKeepAwake() {
  if (keep_awake_refs_ == 0) return;
  --keep_awake_refs_;
  port_->KeepAwake(false);
}

// The power-off step for a power-down the idle check or the power thread
// asked for (reason non-zero) or for the off phase of a duty cycle (0).
void Firmware::PowerDown(uint32_t reason) {
  uint8_t* pr = power_record_;
  if (reason != 0 && Ld32(pr, 0x10) == 2) {
    St32(pr, 0x10, 4);
    PowerGateDone();
    return;
  }
  const bool duty = reason == 0 && Ld32(pr, 0x0c) == 2 && Ld32(pr, 0x10) == 1;
  const uint32_t off = duty ? Ld32(pr, 0x18) : 0;
  St32(pr, 0x10, duty ? 2 : 4);
  port_->Post(Thread::kInterrupt, 0x20000000);
  // The hardware sampler stops with the GPU, keeping its positions.
  if (sets_[0].running) {
    if (Ld8(root_, 0x84d) == 1) port_->Write64(0x11300, port_->Read64(0x11300) & ~uint64_t{1});
    port_->Write64(0x10ad8, 0);
    HardwareSamplerStop();
    sets_[0].position[0] = port_->Read64(0x1fa38);
    sets_[0].position[1] = port_->Read64(0x1fa58);
    sets_[0].running = false;
  }
  const uint64_t now = FwNow();
  OnTimeAccount(now);
  const uint64_t last_off = Ld64(pr, 0x10bc);
  St64(pr, 0x10bc, now);
  if (Ld32(pr, 0x1088) == 0) {
    St64(pr, 0x10ac, now);
    St32(pr, 0x10c4, Ld32(pr, 0x10c4) + static_cast<uint32_t>(now - Ld64(pr, 0x10a4)));
    St32(pr, 0x1088, 1);
  }
  PowerModel(4);
  port_->Take(Lock::kInterrupt, false);
  FlushAllContexts();
  port_->Give(Lock::kInterrupt);
  St32(hc_, 0x7a2c, 0);
  port_->Barrier();
  const uint64_t on[1] = {Ld64(pr, 0x10bc) - Ld64(pr, 0x10b4)};
  StatisticsWrite(3, 1, on);
  const uint32_t state = perf_state_;
  if (TraceOn(2)) PostTrace(0x200, 0, 0, state, off, 0);
  if (sampler_run_) {
    sampler_run_ = false;
    sampler_period_ = 0;
    port_->RaisePriority(Thread::kSampler);
  }
  port_->CancelPowerTimer(0x40);
  if (pm_active_) OrtiskRequestState(0, 1, 1000);
  if (state < 16) St64(pr, 0x70 + 8 * state, Ld64(pr, 0x70 + 8 * state) + (now - Ld64(pr, 0x68)));
  St64(pr, 0x68, now);
  perf_state_ = 0;
  St32(pr, 0x38, 0);
  const uint64_t record[5] = {reason == 0 ? 1u : 0u, Ld32(pr, 0x4c), Ld32(pr, 0x38), Ld32(pr, 0xa14), now};
  StatisticsWrite(11, 5, record);
  if (off != 0) {
    power_off_delay_armed_ = true;
    port_->ArmPowerTimer(0x80, off / 24);
  } else {
    port_->CancelPowerTimer(0x100);
    PowerGateDone();
  }
  if (TraceOn(2)) PostTrace(0x208, 0, Ld32(pr, 0x83c), Ld32(pr, 0x850), 0, 0);
  port_->Barrier();
  // The keep-timing option: the power-down leaves the times as they were.
  if (Ld32(config_, 0x320) != 0) {
    St64(pr, 0x10bc, last_off);
    St32(pr, 0x10, 0);
  }
}

// After a power-off: with power gating, the power-off is signalled; an OS
// deep sleep that waited for it goes on, and the power thread waits until
// the coprocessor has woken again. Else the coprocessor is held up by the
// keep-awake timer for a while (the configured delay, 400 ms with the
// long-delay option, else 40 ms).
void Firmware::PowerGateDone() {
  if (!PowerGating()) return;
  if (port_->Signal(Semaphore::kPowerOffDone)) {
    port_->WaitOn(Semaphore::kPowerOnResume);
    return;
  }
  if (TraceOn(2)) PostTrace(0x203, 0, 0, 0, 0, 0);
  uint32_t delay = Ld32(config_, cfg::kKeepAwake);
  if (delay == 0) delay = Ld32(config_, cfg::kLongDelay) != 0 ? 400000 : 40000;
  keep_awake_armed_ = true;
  port_->ArmPowerTimer(0x200, delay);
}

void Firmware::IdlePowerCheck() {
  // Without power management the GPU stays on once powered.
  if (!pm_active_ || Ld32(fault_block_, 0) == 2) return;
  const bool busy = Ld32(dm_[0], 0xcc0) != 0 || Ld32(dm_[0], 0xcd8) != 0 || Ld32(dm_[1], 0xcd4) != 0 ||
                    Ld32(dm_[1], 0xcf4) != 0 || Ld32(dm_[1], 0xd14) != 0 || Ld32(dm_[2], 0xcc0) != 0;
  if ((power_state_ & 8) != 0) {
    // A power-down under way. While a vertex job runs, the pixel and
    // compute queues are let go so that it can end; else they are held
    // and their lanes stopped.
    if (VertexLaneRunning()) {
      for (uint32_t q = 0; q < 3; q += 2) {
        if (hwq_[q].hold == 0) continue;
        SetHold(q, 0);
        if (!recovery_flag_) port_->Post(Thread::kInterrupt, 0x8);
      }
    } else {
      for (uint32_t q = 0; q < 3; q += 2) {
        if (hwq_[q].hold != 0) continue;
        SetHold(q, 1);
        RequestPreemption(q == 0 ? 1 : 2, nullptr, q == 0 ? 7 : 1);
      }
    }
    for (uint32_t q = 0; q < 3; ++q)
      if (hwq_[q].hold == 0 || hwq_[q].waiting_lanes != 0) return;
    if (busy) return;
    progress_armed_ = false;
    port_->CancelProgressTimer();
    PowerOffSweep();
    power_state_ = 0x10;
    port_->Post(Thread::kPower, 0x8);
    return;
  }
  if ((power_state_ & 0x16) != 2) return;
  if (busy || GpuHasWork() || (port_->Pending(Thread::kBackground) & 0x17) != 0) return;
  if (idle_power_down_ != 0 && Ld32(hc_, 0x58a4) == 0) {
    if (TraceOn(1)) PostTrace(0x104, 0, 0, 0, 0, 0);
    progress_armed_ = false;
    port_->CancelProgressTimer();
    PowerOffSweep();
    power_state_ = 4;
    port_->Post(Thread::kPower, 0x4);
    return;
  }
  if (TraceOn(1)) PostTrace(0x11a, 0, 0, 0, 0, 0);
  uint8_t* pr = power_record_;
  if (Ld32(pr, 0x1088) == 0) {
    const uint64_t now = FwNow();
    St32(pr, 0x10c4, Ld32(pr, 0x10c4) + (static_cast<uint32_t>(now) - static_cast<uint32_t>(Ld64(pr, 0x10a4))));
    St64(pr, 0x10ac, now);
    St32(pr, 0x1088, 1);
  }
}

void Firmware::OsPowerNotifier(uint32_t state) {
  if (TraceOn(2)) PostTrace(0x212, 0, os_power_state_, state, 0, 0);
  os_power_state_ = state;
}

// The OS power manager's callback (current state c, next state n: 16
// running, 9 light sleep, 8 deep sleep).
void Firmware::OsPowerCallback(uint32_t c, uint32_t n) {
  if (hc_ == nullptr || power_record_ == nullptr) return;
  // Job blocks or a firmware command buffer never set up: the scheduler
  // from scratch first.
  bool initialised = Ld16(root_, root::kFwCommandHeader + 0x664) != 0;
  for (uint32_t d = 0; d < 3; ++d) initialised &= Ld32(JobBlock(d), 0x5e4) != 0;
  if (!initialised) SchedulerReset();
  const uint32_t step = Ld32(power_record_, 0x10);
  if ((c == 8 || c == 9) && n == 16) {
    time_offset_ = Ld64(config_, cfg::kTimeOffset);
    const uint64_t wake[2] = {1, FwNow()};
    StatisticsWrite(12, 2, wake);
    if (TraceOn(2)) PostTrace(0x201, 0, 1, c, step, os_veto_ ? 1 : 0);
    if (c == 9 && !os_veto_) {
      if (HostQueuesEmpty()) {
        ReleaseKeepAwake();
        return;
      }
      TakeKeepAwake();
    }
    if (c == 8 && regions_[0].va != 0) {
      if (const uint64_t v = Ld64(config_, 0x5ac); v != 0)
        port_->WriteDevice32(regions_[0].va + 0x4500, static_cast<uint32_t>(v & 0xff));
      port_->WriteDevice32(regions_[0].va + 0x50, 1);
      port_->WriteDevice32(regions_[0].va + 0x54, port_->ReadDevice32(regions_[0].va + 0x54) & ~6u);
    }
    if (c == 8) port_->Signal(Semaphore::kPowerOnResume);
    os_veto_ = false;
    port_->Post(Thread::kBackground, 0x7);
    St32(hc_, 0x7a24, 1);
    port_->Barrier();
    return;
  }
  if (c != 16) return;
  if (n == 8) {
    // The GPU must be off before the coprocessor loses its context: the
    // background thread is asked for its idle check and, while the GPU is
    // on, its power-off awaited. Signals left from power-offs and wakes
    // nobody waited for are dropped first.
    port_->TakeSignal(Semaphore::kPowerOffDone);
    port_->TakeSignal(Semaphore::kPowerOnResume);
    port_->Post(Thread::kBackground, 0x1);
    if ((power_state_ & 2) != 0 && pm_active_ && PowerGating()) port_->WaitOn(Semaphore::kPowerOffDone);
    if (perf_state_ != 0 && pm_active_) {
      stopped_ = true;
      port_->Stop("GPU is Powered On while we are about to Power down Ortisk");
      return;
    }
    St32(hc_, 0x7a30, 0);
    port_->Barrier();
  } else if (n == 9) {
    if (GpuHasWork() || step == 2) {
      os_veto_ = true;
      TakeKeepAwake();
    }
  } else {
    return;
  }
  const uint64_t sleep[2] = {0, FwNow()};
  StatisticsWrite(12, 2, sleep);
  if (TraceOn(2)) PostTrace(0x201, 0, 0, n, step, os_veto_ ? 1 : 0);
  St32(hc_, 0x7a24, 0);
  port_->Barrier();
}

}  // namespace gfx
