// Probing pattern detection: along ten columns of projected spots a 10-bit
// code word says which spots are lit. For one IR frame each expected spot
// is found through the engine's disparity maps, its depth checked, its
// brightness measured against its surroundings; the column scores are
// correlated with the code book. Columns that stay dark over many frames
// are learnt as dead emitters and taken out of the book.
#pragma once

#include <cstdint>

#include "pde/depth_inputs.h"

struct Image {
  uint64_t data;  // 16-bit pixels
  uint64_t width;
  uint64_t height;
  uint64_t lineLength;  // bytes
};

struct FaceRoi {
  float x, y, width, height;
  uint32_t reserved[2];
  uint32_t kind;  // 0 none, 1 face, other: a region as given
};

using PatternType = uint32_t;  // 0-3: the spot list's kind
using ProbingType = uint32_t;  // 0 or 1

namespace ppd {
constexpr int kNoDatabase = -1, kBadType = 999, kNoCodeWord = 10, kTooWeak = 11, kDetected = 0;
constexpr unsigned kColumns = 10, kRows = 108, kBookRows = 32, kHistory = 100, kLearnFrames = 50;
constexpr unsigned kKinds = 4, kLists = 27;
// A spot's value when it takes no part.
constexpr double kOutside = -2, kNoSpot = -5, kOffMap = -4, kBadDepth = -6, kOverLimit = -7;
}  // namespace ppd

class ProbingPatternDetectionImpl {
 public:
  ProbingPatternDetectionImpl();

  bool setSpotDB(uint8_t const* data, uint32_t size);
  bool setPceCalib(uint8_t const* data, uint32_t size);
  void detect(Image const& ir, PCEDepthConfig const* config, PatternType pattern, uint32_t referenceIndex,
              ProbingType probing, Image const& dx, Image const& dy, FaceRoi const& face, int* result);
  bool doesMatchCodeWord(ProbingType type);
  bool tryDetectDeadEmitter(ProbingType type);
  void updateCodeBookWithDeadEmitters(ProbingType type);
  static double ComputeMedian(double const* values, unsigned count, int k);
  static double Score(double value);

  // Views for tests.
  bool Loaded() const { return loaded; }
  uint32_t SpotsPerRow() const { return spotsPerRow; }
  unsigned HistoryCount(ProbingType t) const { return t < 2 ? historyCount[t] : 0; }
  uint8_t DeadColumn(ProbingType t) const { return t < 2 ? dead[t] : 255; }
  double ColumnSum(unsigned c) const { return c < ppd::kColumns ? sums[c] : 0; }
  static uint32_t CodeValue(ProbingType type, unsigned row);
  // The decision over the current column sums (the code word, the dead
  // emitter retry, the strength threshold), recorded in the history.
  int Decide(ProbingType type);
  // Column sums as a detection leaves them (tests of the decision).
  void SetColumnSums(double const (&columnSums)[ppd::kColumns], ProbingType type);

 private:
  bool detect_internal(Image const& ir, Image const& dx, Image const& dy);
  double SpotValue(Image const& ir, Image const& dx, Image const& dy, uint16_t x, uint16_t y, unsigned column);
  double Filtered(Image const& ir, long x, long y) const;
  void Record(ProbingType type);

  // Spot database.
  uint8_t const* lists[ppd::kKinds][ppd::kLists] = {};
  uint16_t listCount[ppd::kKinds][ppd::kLists] = {};
  uint32_t listTotal = 0, spotsPerRow = 0, selector = 0;
  int expectedRow[2] = {-1, -1};
  bool loaded = false;
  uint8_t const* calibration = nullptr;
  // Per detection.
  uint32_t code = 0;
  uint8_t const* spots = nullptr;
  uint32_t spotCount = 0;
  double scale = 1.0;
  uint32_t firstColumn = 0;
  float left = 0, top = 0, width = 0, height = 0;
  int32_t disparityOffset = 0, offsetX = 0, offsetY = 0;
  uint32_t testLimit = ppd::kRows;
  uint32_t tests[ppd::kColumns] = {};
  double sums[ppd::kColumns] = {};
  double values[ppd::kColumns][ppd::kRows] = {};
  // Per probing type.
  int8_t book[2][ppd::kBookRows][ppd::kColumns];
  uint8_t dead[2] = {255, 255};
  uint16_t historyCount[2] = {}, historyHead[2] = {};
  float history[2][ppd::kHistory][ppd::kColumns] = {};
  double kernel[4][4];
};

class ProbingPatternDetection {
 public:
  ProbingPatternDetection();
  ~ProbingPatternDetection();
  ProbingPatternDetection(ProbingPatternDetection const&) = delete;
  ProbingPatternDetection& operator=(ProbingPatternDetection const&) = delete;
  bool setSpotDB(uint8_t const* data, uint32_t size) { return impl && impl->setSpotDB(data, size); }
  bool setPceCalib(uint8_t const* data, uint32_t size) { return impl && impl->setPceCalib(data, size); }
  void detect(Image const& ir, PCEDepthConfig const* config, PatternType pattern, uint32_t referenceIndex,
              ProbingType probing, Image const& dx, Image const& dy, FaceRoi const& face, int* result);
  ProbingPatternDetectionImpl* Impl() { return impl; }

 private:
  ProbingPatternDetectionImpl* impl = nullptr;
};
