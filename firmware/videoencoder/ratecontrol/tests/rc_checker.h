// One checker for any coded stream's frame sizes and QPs: the bit-rate
// error, the 1 s window, a VBV bucket and the QP statistics.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace davev_rc_test {

struct CodedFrame {
  char type;  // 'I' or 'P'
  int qp;
  uint32_t bits;
};

struct RcReport {
  double bitrateError;        // whole stream, relative to the target
  double secondHalfError;     // second half only
  double windowMax, windowMin;  // 1 s windows, bits per second
  int vbvUnderflows;
  double vbvMinFullness;  // fraction of the bucket
  double qpMean, qpSigma;
  int qpMaxStep;
};

// VBV bucket: filled at the target rate, size `bufferSeconds` × rate,
// starting at 90 %.
inline RcReport Check(const std::vector<CodedFrame>& frames, double targetBps, double fps, double firstHalfBps,
                      double bufferSeconds = 2.0) {
  RcReport r{};
  const size_t n = frames.size();
  double total = 0, second = 0;
  for (size_t i = 0; i < n; ++i) {
    total += frames[i].bits;
    if (i >= n / 2) second += frames[i].bits;
  }
  const double seconds = n / fps;
  const double expectedTotal = firstHalfBps * (n / 2) / fps + targetBps * (n - n / 2) / fps;
  r.bitrateError = (total - expectedTotal) / expectedTotal;
  r.secondHalfError = (second / ((n - n / 2) / fps) - targetBps) / targetBps;
  (void)seconds;
  const size_t w = size_t(fps + 0.5);
  r.windowMax = 0;
  r.windowMin = 1e300;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += frames[i].bits;
    if (i >= w) sum -= frames[i - w].bits;
    if (i + 1 >= w) {
      r.windowMax = std::fmax(r.windowMax, sum);
      r.windowMin = std::fmin(r.windowMin, sum);
    }
  }
  const double size = bufferSeconds * targetBps;
  double fullness = 0.9 * size;
  r.vbvMinFullness = 1.0;
  for (size_t i = 0; i < n; ++i) {
    const double rate = i < n / 2 ? firstHalfBps : targetBps;
    fullness = std::fmin(fullness + rate / fps, size);
    fullness -= frames[i].bits;
    if (fullness < 0) {
      ++r.vbvUnderflows;
      fullness = 0;
    }
    r.vbvMinFullness = std::fmin(r.vbvMinFullness, fullness / size);
  }
  double qs = 0, qq = 0;
  for (size_t i = 0; i < n; ++i) {
    qs += frames[i].qp;
    qq += double(frames[i].qp) * frames[i].qp;
    if (i > 0) {
      const int step = std::abs(frames[i].qp - frames[i - 1].qp);
      if (step > r.qpMaxStep) r.qpMaxStep = step;
    }
  }
  r.qpMean = qs / n;
  r.qpSigma = std::sqrt(std::fmax(qq / n - r.qpMean * r.qpMean, 0.0));
  return r;
}

inline void WriteCsv(const char* path, const std::vector<CodedFrame>& frames) {
  FILE* f = std::fopen(path, "w");
  if (!f) return;
  std::fprintf(f, "frame,type,qp,bits\n");
  for (size_t i = 0; i < frames.size(); ++i)
    std::fprintf(f, "%zu,%c,%d,%u\n", i, frames[i].type, frames[i].qp, frames[i].bits);
  std::fclose(f);
}

}  // namespace davev_rc_test
