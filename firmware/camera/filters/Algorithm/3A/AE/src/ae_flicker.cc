#include "camera/ae_flicker.h"

#include <cmath>
#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"

namespace {

// Unsigned division by zero gives 0.
uint32_t Div(uint32_t a, uint32_t b) { return b ? a / b : 0; }

}  // namespace

CFlickerDetection::CFlickerDetection(char const* name, CObject* parent, eCAEAntiFlickeringMode mode, int threshold)
    : CObject(name, parent), threshold(threshold), mode(mode) {
  Init(120);
}

CFlickerDetection::~CFlickerDetection() {
  _yombleFree(intervals);
  _yombleFree(previous);
  _yombleFree(differences);
}

void CFlickerDetection::Init(int n) {
  _yombleFree(intervals);
  _yombleFree(previous);
  _yombleFree(differences);
  if (n < 1) n = 1;
  size_t const count = static_cast<size_t>(n);
  intervals = static_cast<int32_t*>(_yombleCalloc(count, sizeof(int32_t)));
  previous = static_cast<uint32_t*>(_yombleCalloc(count, sizeof(uint32_t)));
  differences = static_cast<int32_t*>(_yombleCalloc(count, sizeof(int32_t)));
  capacity = intervals && previous && differences ? n : 0;
  intervalCount = 0;
  consecutive = 0;
  firstFrame = 1;
}

void CFlickerDetection::Config(unsigned int clock, unsigned int line) { pixelClock = clock, lineLength = line; }

void CFlickerDetection::Tune(sAntiFlickerTuningParamters const& p) {
  threshold = static_cast<int32_t>(p.consecutiveFrameThreshold);
  toleranceValid = static_cast<int32_t>(p.toleranceValidFlickerBandCnt);
  checkValid = static_cast<uint8_t>(p.checkFlickerDataValid & 0xFF);
}

unsigned int CFlickerDetection::Process(unsigned int* rows, int n, unsigned int windowHeight, uint32_t exposureUs,
                                        unsigned int hint) {
  if (n > capacity) Init(n);
  if (!rows || n < 0 || n > capacity) return mode == kAntiFlicker50Hz ? firstMains : secondMains;
  double const f = mode == kAntiFlicker50Hz ? 100.0 : 120.0;
  if ((hint == 50 && mode == kAntiFlicker60Hz) || (hint == 60 && mode == kAntiFlicker50Hz)) {
    mode = hint == 50 ? kAntiFlicker50Hz : kAntiFlicker60Hz;
    Restart();
  } else {
    double const x = static_cast<double>(exposureUs) * 0.000001 * f;
    double const r = std::round(x);
    if (r == 0 || std::fabs(x - r) > 0.004) {
      Restart();
    } else {
      intervalCount = 0;
      std::memset(intervals, 0, sizeof(int32_t) * static_cast<size_t>(capacity));
      if (n >= 3) {
        // Each row against its neighbours as they were before this pass.
        uint32_t before = rows[0];
        for (int i = 1; i <= n - 2; ++i) {
          uint32_t const self = rows[i];
          rows[i] = (self + ((rows[i + 1] + before) >> 1)) >> 1;
          before = self;
        }
      }
      for (int i = 0; i < n; ++i) {
        int32_t const d = static_cast<int32_t>(previous[i] - rows[i]);
        differences[i] = divisor ? d / divisor : 0;
        previous[i] = rows[i];
      }
      if (firstFrame) {
        firstFrame = 0;
      } else {
        stFlickDetectData_t const data{rows, n, windowHeight};
        if (DetectFlickering(&data)) mode = mode == kAntiFlicker50Hz ? kAntiFlicker60Hz : kAntiFlicker50Hz;
      }
    }
  }
  return mode == kAntiFlicker50Hz ? firstMains : secondMains;
}

bool CFlickerDetection::DetectFlickering(stFlickDetectData_t const* data) {
  int const n = data->count;
  int last = -1;
  for (int i = 0; i + 1 < n; ++i) {
    bool const crossing = (differences[i] >= 1 && differences[i + 1] < 1) ||
                          (differences[i] < 0 && differences[i + 1] >= 0);
    if (!crossing) continue;
    if (last >= 0 && intervalCount < capacity) intervals[intervalCount++] = i - last;
    last = i;
  }
  bool plausible = false;
  bool const flickering = IsFlickering(data, plausible);
  if (flickering) {
    ++consecutive;
    score = ((score << 11) - 0x800000u) >> 12;
    score += 4096;
  } else if (checkValid && !plausible) {
    // An implausible band count neither advances nor pushes back.
  } else {
    consecutive = 0;
    score = ((score * 7168u - 0x1C00000u) >> 12) + 4096;
  }
  if (score > kScoreReset) {
    score = kScoreReset;
    return false;
  }
  if (score <= kScoreSwitch) {
    consecutive = 0;
    score = kScoreReset;
    return true;
  }
  return false;
}

bool CFlickerDetection::IsFlickering(stFlickDetectData_t const* data, bool& plausible) {
  uint32_t const H = data->windowHeight;
  uint32_t const p50 = Div(Div(pixelClock, 2 * firstMains), lineLength);
  uint32_t const p60 = Div(Div(pixelClock, 2 * secondMains), lineLength);
  int32_t const m = intervalCount;
  int64_t const low = static_cast<int64_t>(Div(H, p50)) * 2 - lowerMargin;
  int64_t const high = upperMargin + static_cast<int64_t>(Div(H + p60 / 2, p60)) * 2;
  if (!(low < m && m < high)) {
    plausible = false;
    return false;
  }
  plausible = true;
  int64_t sum = 0;
  int32_t smallest = 0, largest = 0;
  for (int32_t i = 0; i < m; ++i) {
    sum += intervals[i];
    if (i == 0 || intervals[i] < smallest) smallest = intervals[i];
    if (i == 0 || intervals[i] > largest) largest = intervals[i];
  }
  int64_t mean = 0;
  if (m >= 3)
    mean = (sum - smallest - largest) / (m - 2);
  else if (m > 0)
    mean = sum / m;
  int32_t regular = 0;
  int64_t covered = 0;
  for (int32_t i = 0; i < m; ++i)
    if (mean - toleranceBelow <= intervals[i] && intervals[i] <= mean + toleranceAbove) ++regular, covered += mean;
  if (regular < 1) return false;
  if (m <= 5 ? regular < m - 1 - toleranceValid : regular < m - 2 - toleranceValid) return false;
  return covered >= (data->count >> 1);
}

int CFlickerDetection::Info() const {
  int n = CObject::Info();
  n += CLogger::Print("  m_eAntiFlickerMode=%d\n", static_cast<int>(mode));
  n += CLogger::Print("  m_nConsecutiveFrameThreshold=%d, m_nNumConsecutiveFrames=%d\n", threshold, consecutive);
  n += CLogger::Print("  m_nToleranceValidFlickerBandCnt=%d\n", toleranceValid);
  n += CLogger::Print("  m_bCheckFlickerDataValidForFrameCount=%d\n", checkValid);
  return n;
}
