// The host's blur measure against the image's: the same plan for the same
// frame fields, the same tile results for the same pyramid, and the remote
// call 18 served on shared memory (its malformed forms refused).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "camera/blurm.h"
#include "host/camera/blur_reference.h"
#include "host/camera/t2h_server.h"

namespace {

using C = sBlurMContext;

// One frame to measure. x0, y0, w0 and h0 give the top left window of a 4x4 grid, in which all
// sixteen windows have the same size; pattern picks the picture Plane() draws.
struct sFrame {
  uint32_t W, H;
  uint16_t channel, lux;
  bool fd, ttf;
  uint16_t x0, y0, w0, h0;
  int pattern;
};

// Fills the fields that BlurM::Prepare starts from; all other bytes stay zero until it runs.
std::vector<uint8_t> Context(sFrame const& f) {
  std::vector<uint8_t> c(C::kSize, 0);
  AFPut<uint16_t>(c.data(), C::kChannel, f.channel);
  AFPut<uint16_t>(c.data(), C::kLux, f.lux);
  AFPut<uint32_t>(c.data(), C::kFrame, 41);
  AFPut<uint16_t>(c.data(), C::kLens, 120);
  AFPut<uint16_t>(c.data(), C::kIsFD, f.fd), AFPut<uint16_t>(c.data(), C::kIsTTF, f.ttf);
  // The windows go row by row without gaps: with the first frame's 300, 300, 100, 100, window 5
  // starts at 400, 400.
  for (unsigned i = 0; i < 16; ++i) {
    AFPut<uint16_t>(c.data(), C::kWinX + 2 * i, static_cast<uint16_t>(f.x0 + f.w0 * (i % 4)));
    AFPut<uint16_t>(c.data(), C::kWinY + 2 * i, static_cast<uint16_t>(f.y0 + f.h0 * (i / 4)));
    AFPut<uint16_t>(c.data(), C::kWinW + 2 * i, f.w0), AFPut<uint16_t>(c.data(), C::kWinH + 2 * i, f.h0);
  }
  // The first level is already half the frame, and each further one halves again, rounding up:
  // 1920x1080 gives 960x540, 480x270 and 240x135.
  uint32_t w = (f.W + 1) / 2, h = (f.H + 1) / 2;
  AFPut<uint32_t>(c.data(), C::kLevelCount, 3);
  for (unsigned k = 0; k < 3; ++k) {
    AFPut<uint32_t>(c.data(), C::Descriptor(k) + 4, w), AFPut<uint32_t>(c.data(), C::Descriptor(k) + 8, h);
    AFPut<uint32_t>(c.data(), C::Descriptor(k) + 12, w * h), AFPut<uint32_t>(c.data(), C::Descriptor(k) + 16, w);
    w = (w + 1) / 2, h = (h + 1) / 2;
  }
  return c;
}

// A level with rows packed tightly. Pattern 0 is flat; the others draw blocks 2 + pattern wide and
// 3 high with a small ripple, kept modulo 256. For pattern 1, x 6 and y 3 give (2 ^ 1) * 29 + 18 %
// 11 = 94.
std::vector<uint8_t> Plane(uint32_t w, uint32_t h, int pattern) {
  std::vector<uint8_t> p(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      p[y * w + x] = pattern == 0 ? 90 : static_cast<uint8_t>(((x / (2 + pattern)) ^ (y / 3)) * 29 + (x * y) % 11);
  return p;
}

// BlurCall uses the first row too, with level sizes written out for 1920x1080, so changing that
// row's size means changing Call() and planeAt as well.
sFrame const kFrames[] = {
    {1920, 1080, 0, 200, true, true, 300, 300, 100, 100, 1},
    {1920, 1080, 1, 20, true, false, 450, 400, 60, 80, 2},
    {4032, 3024, 2, 1000, false, true, 100, 100, 200, 200, 3},
    {1280, 720, 0, 3, true, true, 900, 0, 100, 1000, 1},  // windows past the image, kept inside
    {640, 480, 3, 500, true, true, 0, 0, 250, 250, 0},   // a flat frame
    {200, 200, 0, 100, true, false, 0, 0, 1000, 500, 4}, // a face tile wider than the level
};

TEST(BlurReference, ThePlanIsTheImagesPlan) {
  for (auto const& f : kFrames) {
    std::vector<uint8_t> c = Context(f);
    BlurM::Prepare(c.data());
    std::vector<uint8_t> const plan = host::camera::BlurReferencePlan(c.data());
    ASSERT_EQ(plan.size(), C::kOutputCopySize);
    // Compared byte by byte, so that a mismatch names its offset in the context.
    for (size_t i = 0; i < plan.size(); ++i)
      ASSERT_EQ(plan[i], c[C::kLevels + i]) << f.W << "x" << f.H << " channel " << f.channel << " at " << C::kLevels + i;
  }
}

TEST(BlurReference, TheMeasureIsTheImagesMeasure) {
  for (auto const& f : kFrames) {
    std::vector<uint8_t> a = Context(f);
    BlurM::Prepare(a.data());
    // Copied after Prepare and before Process, so both measures start from the same plan and
    // neither sees the other's results.
    std::vector<uint8_t> b = a;
    std::vector<uint8_t> planes[3];
    uint8_t const* ptr[3];
    uint32_t sizes[3];
    for (unsigned k = 0; k < 3; ++k) {
      planes[k] = Plane(AFGet<uint32_t>(a.data(), C::Descriptor(k) + 4), AFGet<uint32_t>(a.data(), C::Descriptor(k) + 8),
                        f.pattern);
      ptr[k] = planes[k].data(), sizes[k] = static_cast<uint32_t>(planes[k].size());
    }
    BlurM::Process(a.data(), ptr);
    host::camera::BlurReferenceMeasure(b.data(), ptr, sizes);
    EXPECT_EQ(AFGet<int32_t>(b.data(), C::kStatus), 0);
    // Only the bytes before kBuffers have to agree; what lies from there on is not compared.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), C::kBuffers), 0) << f.W << "x" << f.H << " pattern " << f.pattern;
  }
}

// The remote call on shared memory: the record at 0, the context at
// 0x1000, the levels behind it.
class BlurCall : public ::testing::Test {
 public:
  static constexpr uint32_t kBase = 0x2000000;
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x180000, 0);
  // Maps an address of the call to test memory, or to null if the range leaves it. The sum is
  // taken in 64 bits, so a 32-bit address and size cannot wrap past the check.
  host::camera::T2HServer server{[this](uint64_t a, uint64_t s) -> uint8_t* {
                                   if (a < kBase || a + s > kBase + memory.size()) return nullptr;
                                   return memory.data() + (a - kBase);
                                 },
                                 "/nonexistent"};
  std::vector<uint8_t> image;
  // The levels lie back to back: 518400 bytes, then 129600, then 32400.
  uint32_t const planeAt[3] = {0x1000 + C::kSize, 0x1000 + C::kSize + 960 * 540, 0x1000 + C::kSize + 960 * 540 + 480 * 270};

  // Writes a whole valid call with `count` as its buffer count. Context, levels and record are all
  // rebuilt, so nothing a previous case spoiled or the server answered is left over.
  void Call(uint32_t count) {
    std::vector<uint8_t> c = Context(kFrames[0]);
    BlurM::Prepare(c.data());
    std::memcpy(memory.data() + 0x1000, c.data(), C::kSize);
    uint32_t const w[3] = {960, 480, 240}, h[3] = {540, 270, 135};
    for (unsigned k = 0; k < 3; ++k) {
      std::vector<uint8_t> p = Plane(w[k], h[k], 1);
      std::memcpy(memory.data() + planeAt[k], p.data(), p.size());
    }
    // The image's own measure, to compare.
    image = c;
    // Process works on the copy in `image`, so the context in shared memory is still unmeasured
    // when the server gets it.
    uint8_t const* ptr[3] = {memory.data() + planeAt[0], memory.data() + planeAt[1], memory.data() + planeAt[2]};
    BlurM::Process(image.data(), ptr);
    std::memset(memory.data(), 0, 196);
    uint16_t const id = 0x7000;
    std::memcpy(memory.data() + 4, &id, 2);
    Put(8, 1), Put(12, 18), Put(64, count);
    uint32_t const addr[4] = {kBase + 0x1000, kBase + planeAt[0], kBase + planeAt[1], kBase + planeAt[2]};
    uint32_t const size[4] = {static_cast<uint32_t>(C::kSize), 960 * 540, 480 * 270, 240 * 135};
    // Entries are 16 bytes apart, address at 68 and size at 76: the context first, then the three
    // levels. With a count of 3 the last level's entry stays zero.
    for (uint32_t k = 0; k < count && k < 4; ++k) Put(68 + 16 * k, addr[k]), Put(76 + 16 * k, size[k]);
  }
  void Put(uint32_t at, uint32_t v) { std::memcpy(memory.data() + at, &v, 4); }
  uint32_t Get(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, memory.data() + at, 4);
    return v;
  }
};

TEST_F(BlurCall, TheHostMeasuresTheContextItIsHanded) {
  Call(4);
  // The answer is read from word 24 of the record, the measure from the context itself, which the
  // server updates in place.
  auto const out = server.Serve(kBase, 196);
  EXPECT_FALSE(out.fault);
  EXPECT_EQ(Get(24), 0u);
  EXPECT_NE(out.text.find("blur measure of frame 41"), std::string::npos) << out.text;
  EXPECT_EQ(std::memcmp(memory.data() + 0x1000, image.data(), C::kBuffers), 0);
  EXPECT_EQ(server.BlurMeasures(), 1u);
  // A scripted status is answered (the measure is still made).
  server.ScriptResult(18, 6);
  Call(4);
  server.Serve(kBase, 196);
  EXPECT_EQ(Get(24), 6u);
}

TEST_F(BlurCall, MalformedCallsAreRefused) {
  struct {
    char const* what;
    uint32_t count;
    // Runs after Call() and breaks one word: 76 is the context's size, 84 the first level's
    // address, 108 the second level's size. Null leaves the record as written.
    std::function<void(BlurCall*)> spoil;
  } const cases[] = {
      {"three buffers", 3, nullptr},
      {"a short context", 4, [](BlurCall* t) { t->Put(76, 4096); }},
      {"a level outside shared memory", 4, [](BlurCall* t) { t->Put(84, 0x10); }},
      {"a zero-sized level", 4, [](BlurCall* t) { t->Put(108, 0); }},
  };
  for (auto const& c : cases) {
    Call(c.count);
    if (c.spoil) c.spoil(this);
    // The server lives through all the cases and its fault count adds up, so each case checks for
    // one more.
    size_t const faults = server.Faults();
    auto const out = server.Serve(kBase, 196);
    EXPECT_TRUE(out.fault) << c.what;
    EXPECT_EQ(Get(24), 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(server.Faults(), faults + 1) << c.what;
    // Context() leaves this field zero, so the -1 is from BlurM::Prepare; a measure that succeeds
    // puts 0 there.
    EXPECT_EQ(AFGet<int32_t>(memory.data() + 0x1000, C::kStatus), -1) << c.what;  // untouched
  }
  // Another context version: the host says so in the context's status.
  Call(4);
  AFPut<uint32_t>(memory.data() + 0x1000, C::kVersion, 2);
  server.Serve(kBase, 196);
  EXPECT_EQ(AFGet<int32_t>(memory.data() + 0x1000, C::kStatus), 1);
}

}  // namespace
