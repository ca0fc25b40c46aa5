// The stabiliser's per-frame statistics for the host (the 100-byte
// section at host word 0xe0, type 6): what the stabilisation servo's steps
// of one frame add up to, with r the length of the measured position and t
// that of the target (both in um): the deviations of r and of t - r, the
// largest |t - r|, the largest and smallest r, the smallest distance to a
// hard stop, the counts of r by band, the mean coil current, and what the
// servo reports of its end-stop detection and settling.
#pragma once

#include <cstddef>
#include <cstdint>

struct sLCOisSettleStats {
  uint8_t endStopDetection;            // the two counters are reported only while on
  uint32_t endStopCounters[2];         // second, first
  uint32_t last[3];                    // the larger of X and Y of the last settle: time, start, final amplitude
  float means[3];                      // (X mean + Y mean) / 2 of the running settle means
  uint32_t maxima[3];                  // the larger of the X and Y running maxima
};

class CLensOisFrameStats {
 public:
  static constexpr size_t kSize = 100;
  static constexpr uint16_t kType = 6;
  static constexpr size_t kBands = 6;

  CLensOisFrameStats() { Reset(); }
  // One servo step: the measured position and the target (1/256 um), the
  // four hard stops' distances already in um, the coil current magnitude.
  void Accumulate(int32_t x256, int32_t y256, int32_t targetX256, int32_t targetY256, float stopDistanceUm,
                  float current);
  // The frame's record (zeros with no steps but the start values), then
  // the accumulators start again.
  void Close(uint8_t (&out)[kSize], sLCOisSettleStats const& settle);
  // The mean measured position x 256 (truncated toward zero; 0 with no
  // steps), for the frame lens values.
  int32_t MeanX256() const;
  int32_t MeanY256() const;
  uint64_t Steps() const { return n; }
  void Reset();

 private:
  uint64_t n;
  double sumX, sumY;
  float sumR, sumR2, sumD, sumD2, maxAbsD, maxR, minR, minStop, sumCurrent;
  uint32_t bands[kBands];
};
