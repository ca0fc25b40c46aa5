#include "camera/fd/fw_detector_fd_builtin_config.h"

#include <cstring>

namespace fd {

namespace {

constexpr uint32_t kWc = 2 * 128 * 250;                      // the candidate's input weights
constexpr uint32_t kBz = 3 * 128 * 250 + 3 * 250 * 250 + 250;  // the update gate's bias

}  // namespace

void FdBuiltInPostProcConfig(FwDetectorFdPostProcConfig* c, uint32_t const (&channels)[6]) {
  std::memset(c, 0, sizeof *c);
  std::strcpy(c->version, "14.0");
  c->imageHeight = 1312;
  c->imageWidth = 1104;
  c->unused20 = 1;
  c->outputFormat = 1;
  c->selectThreshold = 0.5819100f;
  c->selectThresholdHighSensitivity = 0.35f;
  c->candidateThreshold = 0.5819100f;
  std::strcpy(c->tensorName, "div/q:0");
  std::strcpy(c->outputTensorName, "inception8/concat/q:0");
  c->outputMin = 0.0f;
  c->outputMax = 16.824228f;
  c->gru[kWc] = 1.0f;  // packed (0, 0) is element 0 of the first panel
  for (int j = 0; j < 250; ++j) c->gru[kBz + j] = -100.0f;
  std::memcpy(c->channels, channels, sizeof c->channels);
  uint32_t total = 0;
  for (uint32_t n : channels) total += n;
  // The score channel (output 5) from hidden unit 0 (input 0): in the
  // packed heads, the first block of 16 outputs holds input 0's weights
  // first, output by output.
  if (total >= 16 && total <= kFdMaxChannels) c->headWeights[5] = 10.0f;
  float* b = c->headBias;
  b[2] = 40.0f, b[3] = 48.0f, b[5] = -5.0f;
  b[6 + 30] = 40.0f;    // pose[0] bin 30: 22.5
  b[58 + 20] = 40.0f;   // pose[1] bin 20: -27.5
  b[110 + 40] = 40.0f;  // roll bin 40: 22.5
  b[182 + 10] = 40.0f;  // z bin 10: 190
  for (int i = 0; i < 52; ++i) c->pose0Bins[i] = c->pose1Bins[i] = -127.5f + 5.0f * i;
  for (int i = 0; i < 72; ++i) c->rollBins[i] = -177.5f + 5.0f * i;
  for (int i = 0; i < 52; ++i) c->zBins[i] = -10.0f + 20.0f * i;
}

}  // namespace fd
