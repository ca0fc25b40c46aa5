// The capture projector's tests: a projector model that fires what it was
// armed with at the next frame sync, and a host on a clock of its own.
#pragma once

#include <cstring>
#include <vector>

#include "camera/ic_projector.h"
#include "camera/motion_service.h"
#include "camera/strobe_driver.h"

namespace camera::ic_testing {

// The projector: three default modes (0 the flood on output 1, 1 and 2 dot
// patterns on output 0), a budget it reports while an unsafe condition
// holds, and a frame clock: what was armed (mode control, then code 1)
// fires at the next frame sync unless the model honours protection mode
// and is in it.
class TestProjector : public CStrobeDriver {
 public:
  explicit TestProjector(uint32_t ledType = kFlashLEDTypeDotProjector)
      : CStrobeDriver("Projector", nullptr, nullptr, nullptr, 0x48), type(ledType) {
    limits.maxCurrent[0] = 2000;
    limits.maxCurrent[1] = 1500;
    limits.maxCurrent[2] = 1000;
    limits.calCurrent[0] = 1200;
    limits.calCurrent[1] = 0;  // unavailable
    limits.calPulseWidth = 3000;
    limits.maxFloodRun = 4;
    limits.minFloodIntervalUs = 20000;
    limits.floodTimingUs = 500;
    defaults[0].pulse[1] = {500, 0, 1000};
    defaults[0].entry = 0;
    defaults[1].pulse[0] = {1000, 7, 2000};
    defaults[1].entry = 0;
    defaults[2].pulse[0] = {1500, 9, 3000};
    defaults[2].entry = 0;
  }
  int Reset() override { return ++resets, 0; }
  int Standby(bool) override { return armedNext = false, ++standbys, 0; }
  void PowerOff() override {}
  void PowerOn() override { ++powerOns; }
  void SetStrobe(uint32_t) override {}
  void DurationGet(uint32_t* a, uint32_t* b) override { *a = *b = 0; }
  uint32_t GetLEDType() const override { return type; }
  int GetProjectorSpec(ProjectorSpec* s) override { return *s = limits, 0; }
  int GetProjectorDefaultLUT(ProjectorMode* m, int n) override {
    int const k = n < 3 ? n : 3;
    for (int i = 0; i < k; ++i) m[i] = defaults[i];
    return k;
  }
  uint32_t GetPrimaryPulseWidth(ProjectorMode* m) override {
    for (auto const& g : m->pulse)
      if (g.width != 0 && static_cast<uint32_t>(g.width) != 0xFFFFFFFF) return static_cast<uint32_t>(g.width);
    return 0;
  }
  int ProjectorModeControl(ProjectorMode const* m) override { return mode = *m, ++modeControls, 0; }
  // The current mode, for a driver that keeps one (`keepsMode`).
  ProjectorMode const* ProjectorModeGet() const override { return keepsMode ? &mode : nullptr; }
  bool keepsMode = false;
  int ProjectorModeControl(eStrobeType t, uint32_t, uint32_t code, uint32_t exposure, ProjectorMode* out) override {
    *out = ProjectorMode{};
    out->entry = exposure;
    mode = *out;
    typed.push_back({t, code});
    return 0;
  }
  void LEDTorchControl(uint32_t code) override {
    codes.push_back(code);
    if (code == 1) armedNext = true;
  }
  // As the drivers do: the state answered, the byte filled with it.
  uint32_t ProjectorState(bool, uint8_t* s) override {
    if (s) *s = state;
    return state;
  }
  uint32_t ProjectorIsFiring(uint32_t, bool* flood, uint32_t* b) override {
    if (b) *b = budget;
    if (flood && firingNow) *flood = lastFlood;
    return firingNow ? 1 : 0;
  }
  uint32_t EnterProtectionMode(bool on, uint32_t) override { return protection = on, ++protectionCalls, 0; }
  uint32_t IsPDECompatible(ProjectorMode* m, eStrobeType*, uint16_t* a, uint16_t* b) override {
    uint16_t kind = 0;
    if (m->pulse[0].current) kind = 1;
    else if (m->pulse[1].current) kind = 0x1000;
    if (patternKind >= 0) kind = static_cast<uint16_t>(patternKind);
    if (a) *a = kind;
    if (b) *b = 7;
    // Like the projector's own driver: 1 for a mode the depth engine takes
    // (a dot pattern), 0 for the flood or no current.
    return kind == 1 ? 1 : 0;
  }
  uint32_t ProjectorTemperatureReadGet(sProjectorTemperature* t) override {
    for (int i = 0; i < 7; ++i) t->value[i] = temperatures[i];
    t->extraStatus = extra;
    windowFlags.push_back(t->windowSignal);
    return temperatureStatus;
  }
  uint32_t InterruptCheck(CStrobeDriver*) override { return interrupt; }
  // The pattern kind every mode reports (-1: by its currents, as above).
  int patternKind = -1;
  int GetProjectorErrors(ProjectorError* e) override { return *e = error, 0; }
  uint32_t GetProjectorStatus(eProjectorComponent, bool) override { return hollin; }

  // The frame sync: the armed pulse fires (counted when an unsafe
  // condition holds).
  void Sync(bool unsafe) {
    bool const lit = mode.pulse[0].current || mode.pulse[1].current || mode.pulse[2].current;
    firingNow = armedNext && lit && !(honourProtection && protection);
    lastFlood = firingNow && !mode.pulse[0].current && mode.pulse[1].current;
    if (firingNow) {
      ++pulses;
      if (unsafe) ++unsafePulses;
    }
    armedNext = false;
  }

  uint32_t type;
  ProjectorSpec limits;
  ProjectorMode defaults[3];
  ProjectorMode mode;
  ProjectorError error;
  // A reading's status: bit 0 read (as the drivers answer), bits 1 and 2
  // their over-temperature flags.
  uint32_t interrupt = 0, temperatureStatus = 1, budget = 0xFFFF;
  uint8_t extra = 0, state = 3;
  uint32_t hollin = 0x15;  // the capacitance companion's status
  float temperatures[7] = {20, 21, 22, 23, 24, 25, 26};
  bool armedNext = false, firingNow = false, lastFlood = false, protection = false, honourProtection = true;
  int resets = 0, standbys = 0, powerOns = 0, modeControls = 0, protectionCalls = 0;
  uint32_t pulses = 0, unsafePulses = 0;
  std::vector<uint32_t> codes;
  std::vector<uint8_t> windowFlags;
  struct sTyped {
    uint32_t type, code;
  };
  std::vector<sTyped> typed;
};

struct Signal {
  uint32_t window, state, value;
  bool operator==(Signal const& o) const { return window == o.window && state == o.state && value == o.value; }
};
struct Note {
  uint32_t code, value;
  bool operator==(Note const& o) const { return code == o.code && value == o.value; }
};

class TestHost : public CICProjectorHost {
 public:
  uint64_t IspTimeCode() override { return code; }
  uint64_t SystemTimeUs() override { return sys; }
  void DelayMs(uint32_t ms) override { Advance(ms * 1000ull); }
  uint32_t ExposureTimeUpdate(uint32_t us) override {
    exposures.push_back(us);
    return refuseExposure ? 1 : 0;
  }
  uint32_t SensorLineRate() override { return 60000; }
  uint32_t SensorExposureUs() override { return sensorExposure; }
  void ErrorNotify(uint32_t c, uint32_t v) override { notes.push_back({c, v}); }
  bool PresenceAvailable() override { return true; }
  void PresenceProjectorRun(bool start) override { runs.push_back(start); }
  int PresenceSignal(uint32_t w, uint32_t s, uint32_t v) override {
    signals.push_back({w, s, v});
    if (held) ++signalsHeld;
    return 0;
  }
  // The projector lock: how often taken, how deep now, the window
  // messages sent while it was held.
  void Lock() override { ++locks, ++held; }
  void Unlock() override { --held; }
  int locks = 0, held = 0, signalsHeld = 0;
  int PresenceStateRead(sHeskerState* out) override {
    if (failRead) return -1;
    *out = presence;
    return 0;
  }
  void Advance(uint64_t us) {
    code += us * 6;
    sys += us;
  }

  uint64_t code = 6000000ull * 6, sys = 5000000;
  bool refuseExposure = false, failRead = false;
  uint32_t sensorExposure = 0;
  sHeskerState presence{};
  std::vector<uint32_t> exposures;
  std::vector<Note> notes;
  std::vector<Signal> signals;
  std::vector<bool> runs;
};

}  // namespace camera::ic_testing
