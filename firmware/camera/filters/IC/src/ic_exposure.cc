// The capture's exposure and gain corrections and its vertical-blank margin.
#include "camera/ic_exposure.h"

#include <algorithm>

#include "yomble/logger.h"

namespace {

// Fits requested exposures and gains to what a sensor and pipeline can do, and works out frame
// timing for register updates. Gains are 8.8 fixed point, so 256 is a gain of 1. What one stage
// cannot supply is moved to the next, from exposure to gain or from analog to pipeline to sensor
// digital gain. The functions keep no state: limits, sensor queries and timing come in as
// arguments.
uint16_t Sat16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF)); }

// value x ((num x 256 + den / 2) / den) >> 8: the value scaled by num / den
// in 8.8 steps; 0 for a zero divisor.
uint64_t Scale(uint64_t value, uint64_t num, uint64_t den) {
  if (den == 0) return 0;
  // For 512 scaled by 3/2 the factor is (768 + 1) / 2 = 384, and 512 x 384 >> 8 gives 768.
  return value * ((num * 256 + den / 2) / den) >> 8;
}

// Without a query the value is cut to whole lines, but at least one: with 1000 a line, 2500
// becomes 2000 and 500 becomes 1000.
uint32_t Shutter(sICExposureSensor const& s, uint32_t value) {
  if (s.shutterQuery) return s.shutterQuery(s.context, value);
  if (s.lineLength == 0) return value;
  return std::max<uint32_t>(value / s.lineLength, 1) * s.lineLength;
}

}  // namespace

// Exposure lost to the frame length can be made up by gain. With a limit of 990000, an exposure of
// 1980000 at gain 256 becomes 990000 at gain 512.
void AdjustExposureHelper(uint32_t* exposure, uint16_t* gain, uint32_t lines, bool compensate, uint16_t flags,
                          sICExposureSensor const& s) {
  if (!exposure || !gain) return;
  if (flags == 0 && *exposure == 0 && *gain == 0) return;
  uint64_t usable = lines > s.integrationMargin ? lines - s.integrationMargin : 0;
  uint64_t limit = usable * s.lineLength;
  uint32_t value = *exposure >= limit ? static_cast<uint32_t>(std::min<uint64_t>(limit, 0xFFFFFFFF)) : *exposure;
  uint32_t q = Shutter(s, value);
  // Applied last, so the sensor's minimum wins over the frame limit.
  q = std::max(q, s.minimum);
  if (compensate) {
    uint64_t g = q ? (uint64_t{*exposure} * *gain + q / 2) / q : 0;
    *gain = static_cast<uint16_t>(std::clamp<uint64_t>(g, 256, 65535));
  }
  *exposure = q;
}

void AdjustAEGainsHelper(uint16_t* analog, uint16_t* pipeline, uint16_t* sensorDigital, uint16_t minD,
                         float factor, sICGainLimits const& limits, sICExposureSensor const& s) {
  if (!analog || !pipeline || !sensorDigital) return;
  uint64_t A = std::max<uint16_t>(*analog, 256), D = std::max<uint16_t>(*pipeline, 256),
           R = std::max<uint16_t>(*sensorDigital, 256);
  uint64_t maxA = limits.maxAnalog;
  if (factor > 1.0f) maxA = std::min<uint64_t>(maxA, static_cast<uint64_t>(factor * 256));
  // The pipeline limit is exclusive: the largest gain used is one below it.
  uint64_t maxD = limits.maxPipelineDigital ? limits.maxPipelineDigital - 1 : 0;
  auto capD = [&] {
    if (D > maxD) {
      R = Scale(R, D, maxD);
      D = maxD;
    }
  };
  if (D >= minD) {
    if (A > maxA) {
      D = Scale(D, A, maxA);
      A = maxA;
    }
    capD();
  } else {
    uint64_t ratio = Sat16((uint64_t{minD} * 256 + D / 2) / D);
    // `ratio` is how far the pipeline gain must rise to reach `minD`, and analog falls by as much:
    // 1024 and 256 with `minD` 512 become 512 and 512. If analog would drop to 1 or below, it
    // stays at 256 and the pipeline takes the whole product.
    if (ratio >= A) {
      D = A * D >> 8;
      A = 256;
    } else {
      D = minD;
      A = ratio ? (A * 256 + ratio / 2) / ratio : 0;
      if (A > maxA) {
        R = Scale(R, A, maxA);
        A = maxA;
      }
    }
  }
  uint64_t q = s.analogGainQuery ? s.analogGainQuery(s.context, Sat16(A)) : A;
  // The sensor may grant a different analog gain than asked. The pipeline makes up the difference,
  // which can push it over its maximum, hence the second cap.
  D = Scale(D, A, q);
  A = q;
  capD();
  *analog = Sat16(A);
  *pipeline = Sat16(D);
  *sensorDigital = Sat16(R);
}

// A total of 16384 with an analog maximum of 4096 leaves 1024 for the pipeline; with a pipeline
// limit of 513 that becomes 512, and sensor digital gain takes 512.
void CICSplitTotalGain(uint16_t total, sICGainLimits const& limits, uint16_t* analog, uint16_t* pipeline,
                       uint16_t* sensorDigital) {
  if (!analog || !pipeline || !sensorDigital) return;
  uint64_t A = total, D = 256, R = 256;
  uint64_t maxA = limits.maxAnalog;
  if (A > maxA) {
    D = maxA ? uint64_t{total} * 256 / maxA : 0;
    A = maxA;
    uint64_t m = limits.maxPipelineDigital ? limits.maxPipelineDigital - 1 : 0;
    if (D > m) {
      R = m ? std::min<uint64_t>(D * 256 / m, 65535) : 0;
      D = m;
    }
  }
  *analog = Sat16(A);
  *pipeline = Sat16(D);
  *sensorDigital = Sat16(R);
}

// The HDR delay counts from the exposure's: e = 1, g = 2, h = 2 spans 3 frames.
int CICUpdateSpan(uint32_t e, uint32_t g, uint32_t h, bool exposureWritten, bool gainWritten, bool paired) {
  uint64_t E = exposureWritten ? e : 0, G = gainWritten ? g : 0, H = exposureWritten ? uint64_t{h} + e : 0;
  uint64_t L = std::max({E, G, H, uint64_t{paired ? 1u : 0u}});
  if (L > 4) {
    CLogger::Print("ERR: an update spanning %llu frames is held to 4 (exposure %u, gain %u, HDR %u)\n",
                   static_cast<unsigned long long>(L), e, g, h);
    L = 4;
  }
  return static_cast<int>(L);
}

// 0xFFFFFFFF means that no margin applies and 0 that no time is left, so a real margin is capped
// at 0xFFFFFFFE.
uint32_t CICVBlankMargin(uint32_t type, sICVBlankState const& st) {
  if (type < 1 || type > 4 || !st.streaming) return 0xFFFFFFFF;
  if (!st.allowed) return 0;
  double elapsed;
  int64_t lines;
  if (st.readoutFromRise) {
    elapsed = st.sinceRiseUs;
    lines = st.totalLines;
  } else {
    elapsed = st.sinceFallUs;
    double readout = st.lineUs * st.activeHeight;
    if (!st.resync || elapsed > readout) elapsed = st.sinceRiseUs - readout;
    lines = static_cast<int64_t>(st.totalLines) - (st.syncWord ? 8 : static_cast<int64_t>(st.halfHeight ? st.activeHeight / 2 : st.activeHeight));
  }
  double margin = st.lineUs * static_cast<double>(lines - st.latchLines - 2) - elapsed;
  if (margin <= 0) return 0;
  return margin >= 4294967294.0 ? 0xFFFFFFFE : static_cast<uint32_t>(margin);
}
