// On-body detection (a motion module): after every spectrum run it scores
// two band energies of the 100-Hz spectrum with the host's logistic model,
// smooths the decision with a vote over the last ones (and, when asked,
// the tilt's variation) and publishes {state, output} on event 13 (state 0
// off body, 1 on body, 3 undecided).
//
// The host's parameters (command 12, 77 bytes from byte 4, on event 9):
// f32 b0..b5 @0; f32 band-1 lower and upper limits @24, @28; f32 band-2
// limit @32; f32 vote threshold @36; f32 tilt limit @40; u32 vote window
// @44 (taken when 1..29); f32 hysteresis @48; u8 initial output @52, u8
// tilt check @53, u8 mode @54 (0: no parameters); u32 band 1 first and
// last bin @56, @60; band 2 @64, @68.
#pragma once

#include <cstdint>

#include "motion/zvevent.h"
#include "motion/zvfeatures.h"
#include "motion/zvmath.h"
#include "motion/zvservice.h"

inline constexpr uint32_t ZV_EVENT_SPECTRUM_SUMMARY = 26;
inline constexpr uint32_t ZV_ON_BODY_PARAMETER_BYTES = 77;

struct ZVOnBodyParameters {
  float b[6] = {};
  float lower = 0.0f, upper = 0.0f, band2Limit = 0.0f;
  float voteThreshold = 0.5f, tiltLimit = 0.0f;
  uint32_t voteWindow = 0;
  float hysteresis = 0.5f;
  uint8_t initialOutput = 0, tiltCheck = 0, mode = 0;
  uint32_t band1[2] = {2, 21}, band2[2] = {22, 60};
};
ZVOnBodyParameters zv_on_body_parameters(const uint8_t datum[ZV_ON_BODY_PARAMETER_BYTES]);

class ZVOnBodyDetection : public ZVModule, public ZVSpectrumConsumer {
 public:
  static constexpr uint32_t kVotes = 30;

  void start(RunLoop* loop, ZVKAVRENService* service) override;
  bool accepts(uint32_t rate) const override { return rate == 100; }
  void consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
               const float* sum) override;
  // The parameters applied (a zero mode stops the evaluation).
  void apply(const ZVOnBodyParameters& p);
  // One evaluation, published on event 13; returns the state.
  uint32_t evaluate();
  static uint32_t onSpectrum(void* self);
  static uint32_t onParameters(void* self);

  float energy1 = 0.0f, energy2 = 0.0f, tiltVariation = 0.0f;
  float probability = 0.0f;
  uint32_t state = 3;
  uint8_t output = 0;
  uint8_t ready = 0;
  uint32_t voteLength = kVotes;

 private:
  ZVOnBodyParameters p_;
  ZVRing<uint8_t, kVotes> votes_;
  uint32_t evaluations_ = 0;
  ZVWindow<30> tilt_;
  ZVWindow<ZV_GROUP_SAMPLES> angles_;
  ZVSignalSubscriber spectrum_;
  ZVRecordSubscriber<ZV_ON_BODY_PARAMETER_BYTES> parameters_;
};
ZVOnBodyDetection* zv_on_body();
