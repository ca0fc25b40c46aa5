// The capture's host metadata layout: the default 16960 bytes and its
// offsets, the conditional sections, the host's toggle (a section past the
// last ignored), a frame buffer's header (a short host buffer refused and
// left untouched) and the per-frame markers, which never reach a section
// that is not enabled.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/ic_meta_buffers.h"
#include "camera/ic_meta_sections.h"

namespace {

uint32_t U32(std::vector<uint8_t> const& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(CameraICMetaSections, TheDefaultLayoutIs16960BytesWithItsOffsets) {
  CICHostMetaSections m;
  m.Init({});
  EXPECT_EQ(m.Total(), 16960u);
  struct {
    unsigned long section;
    uint32_t offset;
  } const offsets[] = {{0, 268},   {1, 1028},  {2, 5308}, {3, 10568}, {4, 14220}, {7, 15144},
                       {10, 16500}, {29, 16504}, {11, 0},  {28, 0},    {33, 0},    {61, 0}};
  for (auto const& c : offsets) EXPECT_EQ(m.Row(c.section)->offset, c.offset) << c.section;
  EXPECT_EQ(m.Row(62), nullptr);
}

TEST(CameraICMetaSections, ConditionalSectionsComeInTheirPlaces) {
  struct {
    char const* what;
    CICHostMetaSections::sConditions conditions;
    unsigned long section;
    uint32_t offset, s29, total;
  } const cases[] = {
      {"statistics", {true, false, false}, 11, 16504, 16504 + 11691784, 16960 + 11691784},
      {"a strobe", {false, true, false}, 28, 16504, 16620, 17076},
      {"a power supply", {false, false, true}, 33, 16960, 16504, 17004},
  };
  for (auto const& c : cases) {
    CICHostMetaSections m;
    m.Init(c.conditions);
    EXPECT_EQ(m.Row(c.section)->offset, c.offset) << c.what;
    EXPECT_EQ(m.Row(29)->offset, c.s29) << c.what;
    EXPECT_EQ(m.Total(), c.total) << c.what;
  }
  CICHostMetaSections m;
  m.Init({false, false, true});
  for (float r : m.powerReadings) EXPECT_EQ(r, -1000.0f);
}

TEST(CameraICMetaSections, TheHostsToggleLaysOutAgainAndIgnoresSectionsPastTheLast) {
  CICHostMetaSections m;
  m.Init({});
  EXPECT_EQ(m.EnabledGet(0), 1u);
  EXPECT_TRUE(m.Toggle(0));
  EXPECT_EQ(m.EnabledGet(0), 0u);
  EXPECT_EQ(m.Row(0)->offset, 0u);
  EXPECT_EQ(m.Row(1)->offset, 268u);
  EXPECT_EQ(m.Total(), 16960u - 760);
  for (unsigned long bad : {62ul, 63ul, 0xFFFFFFFFul}) {
    EXPECT_FALSE(m.Toggle(bad)) << bad;
    EXPECT_EQ(m.EnabledGet(bad), 0u) << bad;
  }
  EXPECT_EQ(m.Total(), 16960u - 760);
  EXPECT_TRUE(m.Toggle(0));
  EXPECT_EQ(m.Total(), 16960u);
}

TEST(CameraICMetaSections, AFramesHeaderGoesOnlyIntoABufferThatHoldsTheLayout) {
  CICHostMetaSections m;
  m.Init({});
  struct {
    char const* what;
    uint64_t size;
    bool sensor;
    int result;
    uint32_t count;
  } const cases[] = {
      {"a buffer one byte short", 16959, true, -1, 0xA5A5A5A5},
      {"a buffer of 4096 bytes", 4096, true, -1, 0xA5A5A5A5},
      {"the layout exactly", 16960, true, 0, 62},
      {"no sensor", 16960, false, 0, 0},
  };
  for (auto const& c : cases) {
    std::vector<uint8_t> buffer(20000, 0xA5);
    EXPECT_EQ(m.HeaderPrepare(buffer.data(), c.size, c.sensor), c.result) << c.what;
    EXPECT_EQ(U32(buffer, 16), c.count) << c.what;
    if (c.result == 0 && c.sensor) {
      EXPECT_EQ(U32(buffer, 20), 268u);
      EXPECT_EQ(U32(buffer, 20 + 4 * 29), 16504u);
      EXPECT_EQ(U32(buffer, 20 + 4 * 40), 0u);
    }
  }
  EXPECT_EQ(m.HeaderPrepare(nullptr, 16960, true), -1);
}

TEST(CameraICMetaSections, MarkersGoOnlyIntoEnabledSections) {
  CICHostMetaSections m;
  m.Init({});
  std::vector<uint8_t> buffer(m.Total(), 0xA5);
  m.MarkersReset(buffer.data(), buffer.size());
  EXPECT_EQ(U32(buffer, 5308 + 3128), 0xFFFFFFFFu);  // section 2
  EXPECT_EQ(buffer[268 + 750], 0xFF);                 // section 0
  // Section 40 is not enabled: the header it would sit on is untouched.
  for (size_t k = 0; k < 268; ++k) ASSERT_EQ(buffer[k], 0xA5) << k;
  // Enabled, it is cleared and marked.
  m.Toggle(40);
  std::vector<uint8_t> bigger(m.Total(), 0xA5);
  m.MarkersReset(bigger.data(), bigger.size());
  uint32_t const at = m.Row(40)->offset;
  EXPECT_EQ(U32(bigger, at + 8), 16u);
  EXPECT_EQ(bigger[at], 0);
  EXPECT_EQ(bigger[268], 0xA5);
  // A buffer too short for section 40: nothing written past its end.
  std::vector<uint8_t> shorter(at + 16, 0xA5);
  m.MarkersReset(shorter.data(), shorter.size());
  EXPECT_EQ(shorter[at], 0xA5);
}

// The AE section's strobe words of a frame, and its face-detection word:
// asked only for a frame a strobe lights on a projector frame.
TEST(CameraICMetaSections, TheAESectionAsksForFacesOnlyForALitProjectorFrame) {
  struct Case {
    uint32_t type, counter, asked;
  } const cases[] = {
      {3, 0, 1}, {1, 41, 1}, {0, 0, 0}, {3, 0xFFFFFFFF, 0}, {0, 0xFFFFFFFF, 0},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> ae(5260, 0xA5);
    sICFrameMeta m{};
    m.strobeType = c.type;
    m.projectorCounter = c.counter;
    m.strobeExtra = 0x1234;
    CICStrobeHostMeta(ae.data(), m);
    uint32_t w[4];
    std::memcpy(&w[0], &ae[3060], 4);
    std::memcpy(&w[1], &ae[3128], 4);
    std::memcpy(&w[2], &ae[3132], 4);
    std::memcpy(&w[3], &ae[5204], 4);
    EXPECT_EQ(w[0], 0x1234u);
    EXPECT_EQ(w[1], c.counter);
    EXPECT_EQ(w[2], c.type);
    EXPECT_EQ(w[3], c.asked) << "type " << c.type << " counter " << c.counter;
  }
}

}  // namespace
