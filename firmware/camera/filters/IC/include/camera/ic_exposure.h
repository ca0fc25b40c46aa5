// How the capture corrects an auto-exposure decision for its sensor: the
// exposure limited by the frame's lines and rounded to what the shutter
// can do (the gain raised in proportion when the exposure was cut), the
// split of gain between analog gain, a capped pipeline digital gain and
// the sensor's digital gain, the number of frames a split spans, and how
// much vertical-blank time a timed write has left. Gains are 8.8;
// exposures are in pixel clocks; a division by zero gives 0.
#pragma once

#include <cstdint>

// What the sensor answers (its driver's queries): a gain or exposure
// rounded to a setting it supports.
struct sICExposureSensor {
  void* context = nullptr;
  uint16_t (*analogGainQuery)(void* context, uint16_t gain) = nullptr;  // null: every gain is supported
  uint32_t (*shutterQuery)(void* context, uint32_t exposure) = nullptr; // null: whole lines, at least one
  uint32_t lineLength = 0;         // pixel clocks per line of the mode
  uint32_t integrationMargin = 0;  // lines
  uint32_t minimum = 0;            // the shortest exposure (with a projector, at least its own minimum)
};

// Corrects one exposure against `lines` lines; with `compensate` the gain
// takes up what the exposure lost, within 256..65535. An exposure and
// flags of 0 with a gain of 0 leave both as they are.
void AdjustExposureHelper(uint32_t* exposure, uint16_t* gain, uint32_t lines, bool compensate, uint16_t flags,
                          sICExposureSensor const& sensor);

// The gain limits of the capture: analog at most `maxAnalog` (lowered to
// factor x 256 when the AE's factor is above 1.0), pipeline digital below
// `maxPipelineDigital`.
struct sICGainLimits {
  uint16_t maxAnalog = 256;
  uint32_t maxPipelineDigital = 257;
};

// One exposure's three gains corrected: analog within its limit and
// quantised by the sensor, what it cannot take moved into the pipeline
// digital gain, what that cannot take into the sensor's digital gain. A
// `minDigital` gain the pipeline must at least have (the other exposure's)
// is taken from the analog gain.
void AdjustAEGainsHelper(uint16_t* analog, uint16_t* pipeline, uint16_t* sensorDigital, uint16_t minDigital,
                         float maxAnalogFactor, sICGainLimits const& limits, sICExposureSensor const& sensor);

// A requested total gain written with the exposure: analog up to its
// maximum, then pipeline digital up to its maximum less one, the rest in
// the sensor's digital gain.
void CICSplitTotalGain(uint16_t total, sICGainLimits const& limits, uint16_t* analog, uint16_t* pipeline,
                       uint16_t* sensorDigital);

// Frames a split spans: the longest of the written exposure's, gain's and
// HDR ratio's latencies (1 at least when exposure and gain are paired). At
// most 4 (five units); a longer one is logged and clamped.
int CICUpdateSpan(uint32_t exposureDelay, uint32_t gainDelay, uint32_t hdrDelay, bool exposureWritten,
                  bool gainWritten, bool paired);

// The time left before the sensor latches an update of `type`.
struct sICVBlankState {
  bool streaming = false;     // the sensor streams and the filter too
  bool allowed = true;        // the sensor allows the update now
  uint32_t latchLines = 0;    // the line at which the sensor latches the type
  double lineUs = 0;          // microseconds per line
  bool readoutFromRise = false;  // the mode reads out from the rising sync
  bool resync = false;        // resynchronisation flag
  bool syncWord = false;      // the filter's synchronisation word is set
  uint32_t totalLines = 0;    // the frame's lines
  uint32_t activeHeight = 0;  // the mode's lines read out
  bool halfHeight = false;    // the frame's binning word is below 1: half of them count
  double sinceRiseUs = 0, sinceFallUs = 0;
};
// Microseconds (at least 0); 0xFFFFFFFF without a constraint (types other
// than 1..4, or not streaming); 0 when the update is not allowed now.
uint32_t CICVBlankMargin(uint32_t type, sICVBlankState const& state);
