// A post-processing configuration made by hand: the GRU passes feature 0
// of a cell through tanh into hidden unit 0 (the update gate shut by its
// bias), the heads turn hidden unit 0 into the face score (logit 10 h - 5)
// and give every cell the box 40 x 48 and the bins pose[0] 30, pose[1] 20,
// roll 40 and z 10 by their biases. A cell whose feature 0 is 255 is a face
// of score 0.9933071; every other cell scores 0.0067.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "camera/fd/fw_detector_fd_postproc.h"
#include "camera/fd/fw_detector_kernels.h"

namespace fdtest {

using namespace fd;

constexpr uint32_t kWc = 2 * 128 * 250;                      // candidate input weights
constexpr uint32_t kBz = 3 * 128 * 250 + 3 * 250 * 250 + 250;  // update-gate bias

inline std::unique_ptr<FwDetectorFdPostProcConfig> MakeConfig(uint32_t const (&channels)[6] = {4, 2, 52, 52, 72, 52}) {
  auto c = std::make_unique<FwDetectorFdPostProcConfig>();
  std::memset(c.get(), 0, sizeof *c);
  std::strcpy(c->version, "14.0");
  c->imageHeight = 1312;
  c->imageWidth = 1104;
  c->unused20 = 1;
  c->outputFormat = 1;
  c->selectThreshold = 0.5819100f;
  c->selectThresholdHighSensitivity = 0.35f;
  c->candidateThreshold = 0.5819100f;
  c->outputMin = 0.0f;
  c->outputMax = 16.824228f;
  c->gru[kWc] = 1.0f;  // packed (0, 0) is element 0 of the first panel
  for (int j = 0; j < 250; ++j) c->gru[kBz + j] = -100.0f;
  std::memcpy(c->channels, channels, sizeof c->channels);
  uint32_t total = 0;
  for (uint32_t n : channels) total += n;
  if (total <= kFdMaxChannels) {
    std::vector<float> w(size_t{total} * 250, 0.0f);
    w[5 * 250 + 0] = 10.0f;  // face score channel from hidden unit 0
    PackSdotWeights(250, total, 1, w.data(), c->headWeights);
  }
  float* b = c->headBias;
  b[2] = 40.0f, b[3] = 48.0f, b[5] = -5.0f;
  b[6 + 30] = 40.0f;    // pose[0] bin 30: 22.5
  b[58 + 20] = 40.0f;   // pose[1] bin 20: -27.5
  b[110 + 40] = 40.0f;  // roll bin 40: 22.5
  b[182 + 10] = 40.0f;  // z bin 10: 190
  for (int i = 0; i < 52; ++i) c->pose0Bins[i] = c->pose1Bins[i] = -127.5f + 5.0f * i;
  for (int i = 0; i < 72; ++i) c->rollBins[i] = -177.5f + 5.0f * i;
  for (int i = 0; i < 52; ++i) c->zBins[i] = -10.0f + 20.0f * i;
  return c;
}

}  // namespace fdtest
