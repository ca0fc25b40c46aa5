// Mains flicker detection of one colour channel. When the exposure holds a
// whole number of flicker periods of the assumed mains frequency, that
// light makes no bands; bands that still move from frame to frame mean the
// other frequency is present. The detector counts the rows between the
// zero crossings of the frame-to-frame row differences and, after enough
// consistent evidence (an evidence score in 4.12 fixed point), switches its
// answer: 50 or 60 (Hz mains).
#pragma once

#include <cstdint>

#include "yomble/object.h"


enum eCAEAntiFlickeringMode : uint32_t { kAntiFlicker50Hz = 0, kAntiFlicker60Hz = 1 };

// Rows of one frame: the values (smoothed in place), their count and the
// window's height in sensor lines.
struct stFlickDetectData_t {
  uint32_t* rows;
  int32_t count;
  uint32_t windowHeight;
};

// The host tuning of the detector (12 bytes).
struct sAntiFlickerTuningParamters {
  uint32_t consecutiveFrameThreshold;
  uint32_t toleranceValidFlickerBandCnt;
  uint32_t checkFlickerDataValid;  // low byte
};

class CFlickerDetection : public CObject {
 public:
  static constexpr uint32_t kScoreReset = 40960;  // 10.0
  static constexpr uint32_t kScoreSwitch = 4178;

  CFlickerDetection(char const* name, CObject* parent, eCAEAntiFlickeringMode mode, int threshold);
  ~CFlickerDetection() override;

  void Init(int capacity);
  // Pixel clock (Hz) and line length (clocks per line).
  void Config(unsigned int pixelClock, unsigned int lineLength);
  // One frame: rows (modified in place), their count, the window height in
  // lines, the frame's exposure (microseconds) and a frequency hint (50, 60,
  // anything else none). The mains frequency now assumed: 50 or 60.
  unsigned int Process(unsigned int* rows, int count, unsigned int windowHeight, uint32_t exposureUs,
                       unsigned int hint);
  bool DetectFlickering(stFlickDetectData_t const* data);
  bool IsFlickering(stFlickDetectData_t const* data, bool& plausible);
  void Tune(sAntiFlickerTuningParamters const& p);

  using CObject::Info;
  int Info() const override;

  eCAEAntiFlickeringMode Mode() const { return mode; }
  uint32_t Score() const { return score; }
  int32_t ConsecutiveFrames() const { return consecutive; }
  int32_t Threshold() const { return threshold; }
  int32_t Tolerance() const { return toleranceValid; }
  bool CheckValid() const { return checkValid != 0; }
  int32_t Capacity() const { return capacity; }

 private:
  void Restart() { consecutive = 0, firstFrame = 1, score = kScoreReset; }

  int32_t divisor = 2, lowerMargin = 2, upperMargin = 1;
  int32_t consecutive = 0, threshold;
  int32_t toleranceBelow = 1, toleranceAbove = 1, toleranceValid = 0;
  uint8_t checkValid = 0;
  int32_t intervalCount = 0;
  int32_t* intervals = nullptr;
  eCAEAntiFlickeringMode mode;
  uint32_t firstFrame = 1;
  uint32_t* previous = nullptr;
  int32_t* differences = nullptr;
  int32_t capacity = 0;
  uint32_t pixelClock = 0, lineLength = 0;
  uint32_t firstMains = 50, secondMains = 60;
  uint32_t score = kScoreReset;
};
