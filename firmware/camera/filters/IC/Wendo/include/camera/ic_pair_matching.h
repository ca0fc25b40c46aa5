// The arithmetic that keeps the two cameras of a pair alike: the sync word
// each frame carries, the slave's frame length against the master's, the
// slave's exposure and gain from the master's (split by the pair's
// exposure ratio, held to whole flicker steps), the short exposure of a
// SIFR frame, and the slave's white-balance gains. Pure functions, on the
// pair's task.
#pragma once

#include <cstdint>

// A frame's sync word: bits 0-23 the pair's frame counter, 24-27 the
// synchronous update's code, bit 31 while synchronisation is on.
uint32_t CICPairSyncWord(uint32_t counter, uint32_t code, bool synchronised);

// The slave's frame length in its own lines for a master frame of
// `frameTime` (at least the slave's minimum frame time, as the caller
// gives it). Shorter (the hardware-synchronised master's slave): three
// lines less than the frame covers, so the slave always waits for the
// master's trigger; otherwise three lines more than it needs. 0 for a line
// time of 0.
uint32_t CICPairSlaveLines(double frameTime, double slaveLineTime, bool shorter);

// The front pair's slave in synchronised mode 1: three master lines
// shorter than the master's update, at least the slave's minimum frame
// time, in slave lines (rounded down). 0 for a slave line time of 0.
uint32_t CICPairFrontSlaveLines(double masterLineTime, uint32_t masterLines, double slaveMinFrameTime,
                                double slaveLineTime);

// An exposure (pixel clocks) held to `maximum` clocks; when a flicker step
// of `step` clocks fits below that, the limit is a whole number of steps
// (2.5 % tolerance: 2.98 steps give 3, 2.97 give 2). A step of 0 snaps
// nothing.
uint32_t CICPairExposureLimit(uint32_t exposure, double maximum, double step);

// The flicker step in pixel clocks for the AE's flicker word (16.16 Hz of
// the light's half period); 0 for a word of 0.
double CICPairFlickerStep(uint32_t pixelClock, uint32_t flickerWord);

// The slave's exposure and first gain (8.8) from the master's, after the
// slave's timing: `e0` the master exposure in slave clocks, `frameClocks`
// the slave frame's length in clocks, `ratio` the pair's exposure ratio
// (k), `r` the direction (k when the master drives, 1/k otherwise),
// `ratioLimit` the pair's limit, `keepLong` when the reference camera is
// the slave or the ratio option is set (an exposure above 8200 us then
// stays and the ratio goes into the gain).
struct sICPairExposure {
  uint32_t exposure;
  uint32_t firstGain;
};
sICPairExposure CICPairExposureMatch(uint32_t e0, uint64_t frameClocks, double ratio, double r, double ratioLimit,
                                     bool keepLong, uint32_t pixelClock, uint32_t masterFirstGain);

// A SIFR frame's short exposure: from the long exposure and its first
// gain, `r` the short-to-long ratio, no longer than `maximum` clocks and
// in whole flicker steps of `step` clocks. The gain (8.8 as a float) makes
// up the rest. A step of 0 gives the ratio's exposure at gain 256.
struct sICPairSifr {
  double exposure;
  float gain;
};
sICPairSifr CICPairSifr(uint32_t exposure, uint32_t firstGain, double r, double maximum, double step);

// The slave's white-balance gains from the master's three channel gains:
// the maximum gain max x 4096 / min and each gain x 4096 / that. False,
// nothing written, for a gain of 0.
bool CICPairAwbGains(uint32_t const gains[3], uint32_t* maximum, uint32_t normalised[3]);
