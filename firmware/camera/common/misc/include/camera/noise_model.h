// The noise model: a sensor's calibrated noise parameters turned into
// tables of the expected noise standard deviation at 33 signal levels for
// the gains of a frame. The tables of five analog gains (1x to 16x) are
// computed when the model is stored, so a frame's request is an
// interpolation; the last request of each slot is cached.
#pragma once

#include <cstdint>

#include "yomble/object.h"

// As the sensor supplies it: the conversion factor and the read noise at
// gain 8 and gain 1, in 16.16 fixed point.
struct sSensorNoiseModel {
  uint32_t reserved;
  uint32_t k;
  uint32_t r8;
  uint32_t r1;
};

// The model's noise at `count` levels for one gain (8.8): the read noise
// split into its pre- and post-gain parts from r1 and r8, each value in
// 2^-shift units. A model that gives no real split counts the missing
// part as 0; no conversion factor or gain gives 0.
void computeNoiseModelCurve(sSensorNoiseModel const* model, uint16_t gain, uint8_t shift, uint16_t const* levels,
                            uint8_t count, uint32_t* out);

class CNoiseModel : public CObject {
 public:
  static constexpr unsigned kLevels = 33, kGains = 5;
  static constexpr unsigned kSensorSlots = 4;  // the tuning service's channels
  static uint16_t const kStdLevels[kLevels];

  struct sSlot {
    sSensorNoiseModel modelA, modelB;
    uint8_t nonMonotonic;
    uint64_t active[kGains][kLevels];
    uint64_t tablesA[kGains][kLevels];
    uint64_t tablesB[kGains][kLevels];
    uint32_t sensorId;
    struct {
      uint8_t valid;
      uint8_t flags[5];
      uint16_t gains[5];
      uint32_t results[kLevels];
    } cache;
  };

  // What a table request asks: the flags and gains (8.8) of the frame.
  struct sRequest {
    bool combinedGain, useModelB, quarterDigitalGain, usePrecomputed, flag5;
    uint16_t gain0, analogGain, digitalGain, gain3, outputGain;
  };

  CNoiseModel(char const* name, CObject* parent, uint8_t slots);
  ~CNoiseModel() override;

  // Stores a model in `slot` (below the slot count and 4) and computes its
  // tables; 0, or -1 (nothing changed) for a bad slot or no model.
  int SensorNoiseModelSet(uint8_t slot, uint32_t sensorId, sSensorNoiseModel const* model, uint32_t mode,
                          bool modelB);
  // The slot's record, null past the slots.
  sSlot const* SensorNoiseModelGet(uint8_t slot) const { return slot < slotCount ? &slots[slot] : nullptr; }

  // Writes levelCount standard deviations (16.16) at `levels` into `out`.
  // 0, or -1 (nothing written) for a bad slot, missing levels or output,
  // or an output gain that leaves fewer than two points.
  int GetStdTable(uint8_t slot, sRequest const& request, uint16_t const* levels, uint8_t levelCount, uint32_t* out,
                  bool forceLevels);
  // The same for the first slot holding the sensor; slot 0 when none does,
  // with an error line the first time a sensor is missing (frames ask every
  // frame: each missing sensor is reported once until a model is stored).
  int GetStdTableByID(uint32_t sensorId, sRequest const& request, uint16_t const* levels, uint8_t levelCount,
                      uint32_t* out, bool forceLevels);

  uint8_t SlotCount() const { return slotCount; }

  static CNoiseModel* instance;

 private:
  // The 33 values of a request at the standard levels; false when the
  // output gain leaves no table.
  bool Table(sSlot const& s, sRequest const& r, uint64_t* t) const;

  uint8_t slotCount;
  sSlot* slots;
  // The missing sensors already reported (forgotten when a model is stored).
  static constexpr unsigned kMissingKept = 4;
  uint32_t missingIds[kMissingKept] = {};
  unsigned missingCount = 0;
};
