// The raw buffer the sensor interface writes the next frame into: from the
// capture's raw pool (output pool 0) or, when allowed, its fallback pool
// (output pool 1), only when its first plane holds the whole frame.
#pragma once

#include <cstdint>

class CBuffer;
class CBufferPool;

struct sICRawRequest {
  uint32_t width = 0, height = 0;
  uint32_t format = 0, packing = 0;  // the front end's pixel format and packing
  bool halfHeight = false;  // the sensor reads out a secondary frame into the same buffer
  bool compressed = false;  // compressed output (not supported by the sensor interface's DMA)
};

// 0 with the buffer (held by the caller, one count) and its stride, for
// the caller to program the output DMA with; 1 without a buffer (`*stride`
// 0). A buffer too small for the frame goes back to its pool ("rawbuffer
// size is not big enough").
int CICRawBufferRequest(char const* name, CBufferPool* raw, CBufferPool* fallback, bool allowFallback,
                        sICRawRequest const& request, CBuffer** buffer, uint32_t* stride);
