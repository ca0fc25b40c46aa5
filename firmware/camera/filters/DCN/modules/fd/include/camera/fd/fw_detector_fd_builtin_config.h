// The face post-processing's built-in configuration. The image holds no
// trained weights, so its configuration reads feature 0 of each grid cell
// of the face network's output as the face evidence: the GRU passes that
// feature through tanh into hidden unit 0 (the update gate shut by its
// bias), the heads turn hidden unit 0 into the face score (logit
// 10 h - 5) and give every cell the box 40 x 48 network pixels at its
// centre and the bins pose[0] 30 (22.5), pose[1] 20 (-27.5), roll 40
// (22.5) and z 10 (190) by their biases. A cell whose feature 0 is 255 is
// a face of score 0.9933071; every other cell scores 0.0067.
#pragma once

#include <cstdint>

#include "camera/fd/fw_detector_fd_postproc.h"

namespace fd {

// The heads' channels: box, score, pose[0], pose[1], roll and z.
constexpr uint32_t kFdBuiltInChannels[6] = {4, 2, 52, 52, 72, 52};

// Fills `config` whole (every other value zero). With heads of fewer
// than 16 or more than kFdMaxChannels channels no head weight is set.
void FdBuiltInPostProcConfig(FwDetectorFdPostProcConfig* config,
                             uint32_t const (&channels)[6] = kFdBuiltInChannels);

}  // namespace fd
