// A face box refined from seven facial landmarks: a fixed linear model
// predicts the box edges from the landmarks' spread and their offsets from
// their mean, and the prediction is blended with the current box by a
// weight that grows with the confidence and with how well the landmarks sit
// inside the current box.
#pragma once

#include <cstdint>

namespace fd {

// landmarks: x0, y0 ... x6, y6 (size must be 56 bytes); 0 < floor < 1.
// True when the box was changed.
bool fwDetectorFaceBBoxRegress(float const* landmarks, uint32_t size, float confidence, float floor, float& x,
                               float& y, float& width, float& height);

}  // namespace fd
