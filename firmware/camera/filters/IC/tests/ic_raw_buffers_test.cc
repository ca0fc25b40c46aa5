#include <gtest/gtest.h>

#include <string>

#include "camera/ic_raw_buffers.h"
#include "camera/system_utilities.h"
#include "capture.h"
#include "ic_test_support.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {

using camera::ic_testing::RunBody;
using yomble::testing::Captured;

CBufferPoolStatic* Pool(char const* name, uint32_t size, uint32_t stride) {
  uint32_t const sizes[1] = {size}, aligns[1] = {64}, strides[1] = {stride};
  return new CBufferPoolStatic(name, nullptr, 1, 1, sizes, aligns, strides);
}

// A 64 x 16 frame of the format: what its buffer must hold.
uint32_t Need(uint32_t height = 16) { return static_cast<uint32_t>(RawImageBufferSizeGet(64, height, 3, 1)); }

sICRawRequest Request() {
  sICRawRequest r;
  r.width = 64;
  r.height = 16;
  r.format = 3;
  r.packing = 1;
  return r;
}

TEST(CameraICRawBuffers, RawPoolFirstThenAFallbackThatHoldsTheWholeFrame) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    yomble::testing::Clear();
    sICRawRequest r = Request();
    CBufferPoolStatic* raw = Pool("Raw", Need(), 128);
    CBufferPoolStatic* fb = Pool("Fallback", Need(), 256);
    CBuffer* b = nullptr;
    uint32_t stride = 9;
    ASSERT_EQ(CICRawBufferRequest("IC", raw, fb, true, r, &b, &stride), 0);
    EXPECT_EQ(b->Pool(), raw);
    EXPECT_EQ(stride, 128u);
    // The raw pool is empty: the fallback's.
    CBuffer* c = nullptr;
    ASSERT_EQ(CICRawBufferRequest("IC", raw, fb, true, r, &c, &stride), 0);
    EXPECT_EQ(c->Pool(), fb);
    EXPECT_EQ(stride, 256u);
    // Both taken, or no fallback allowed: none, stride cleared.
    CBuffer* d = reinterpret_cast<CBuffer*>(1);
    EXPECT_EQ(CICRawBufferRequest("IC", raw, fb, true, r, &d, &stride), 1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(stride, 0u);
    c->Release(false, false);
    EXPECT_EQ(CICRawBufferRequest("IC", raw, fb, false, r, &d, &stride), 1);
    EXPECT_EQ(fb->BufferInPoolGet(), 1);
    b->Release(false, false);
    EXPECT_EQ(Captured(), "");
    delete raw;
    delete fb;
  });
}

TEST(CameraICRawBuffers, TooSmallOrCompressedBuffersGoBack) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    yomble::testing::Clear();
    sICRawRequest r = Request();
    CBufferPoolStatic* raw = Pool("Raw", Need() - 1, 128);
    // Holds w x h x 2 bytes, which is less than the frame needs when the
    // format's lines are longer: checked against the frame, not w x h x 2.
    CBufferPoolStatic* fb = Pool("Fallback", Need() - 1, 128);
    CBuffer* b = nullptr;
    uint32_t stride = 0;
    EXPECT_EQ(CICRawBufferRequest("IC", raw, fb, true, r, &b, &stride), 1);
    EXPECT_EQ(raw->BufferInPoolGet(), 1);
    EXPECT_EQ(fb->BufferInPoolGet(), 1);
    EXPECT_EQ(Captured(), "rawbuffer size is not big enough\n");
    // Half the height with a secondary readout: it fits.
    r.halfHeight = true;
    ASSERT_EQ(CICRawBufferRequest("IC", raw, fb, true, r, &b, &stride), 0);
    b->Release(false, false);
    // Compressed output: the buffer goes back and there is no raw frame.
    r.compressed = true;
    yomble::testing::Clear();
    EXPECT_EQ(CICRawBufferRequest("IC", raw, fb, true, r, &b, &stride), 1);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(raw->BufferInPoolGet(), 1);
    EXPECT_EQ(Captured(), "IC: NOT SUPPORTED!!!!!\n");
    EXPECT_EQ(CICRawBufferRequest("IC", nullptr, nullptr, true, r, &b, &stride), 1);
    EXPECT_EQ(CICRawBufferRequest("IC", raw, fb, true, r, nullptr, &stride), 1);
    delete raw;
    delete fb;
  });
}

}  // namespace
