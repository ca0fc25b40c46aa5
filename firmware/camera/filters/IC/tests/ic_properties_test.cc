#include <gtest/gtest.h>

#include <string>

#include "camera/ic_meta_sections.h"
#include "camera/ic_properties.h"
#include "capture.h"

namespace {

using yomble::testing::Captured;

uint32_t Read(CICProperties& p, uint32_t id) {
  uint32_t v = 0xAAAA;
  EXPECT_EQ(p.Access(id, &v, false), 0) << std::hex << id;
  return v;
}
int Write(CICProperties& p, uint32_t id, uint32_t v) { return p.Access(id, &v, true); }

TEST(CameraICProperties, WordsFlagsAndTheirOwnRules) {
  CICProperties p(nullptr, 4);
  EXPECT_EQ(p.StreamControl(), 1u);
  EXPECT_EQ(Read(p, 0x0500), 1u);
  struct Case {
    uint32_t id, written, read;
  } const cases[] = {
      {0x0500, 0x10, 0x10}, {0x0503, 77, 77},   {0x0507, 5, 1},   {0x0521, 9, 9},     {0x0530, 0, 1},
      {0x0530, 6, 6},       {0x053A, 3, 3},     {0x053F, 2, 1},   {0x0572, 9, 1},     {0x0573, 9, 9},
      {0x05A3, 5, 5},       {0x05C1, 1, 1},     {0x0509, 3, 3},   {0x05A1, 6, 6},     {0x05A4, 2, 2},
      {0x05C0, 7, 1},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(Write(p, c.id, c.written), 0) << std::hex << c.id;
    EXPECT_EQ(Read(p, c.id), c.read) << std::hex << c.id;
  }
  EXPECT_EQ(p.StreamControl(), 0x10u);
  EXPECT_EQ(p.skipInterval, 3u);
  EXPECT_EQ(p.secondSkipInterval, 3u);
  EXPECT_EQ(p.ProjectorFrameSkip(), 2u);
  // 0x050C takes the value on a read too.
  uint32_t v = 4;
  EXPECT_EQ(p.Access(0x050C, &v, false), 0);
  EXPECT_EQ(v, 1u);
}

// Write 0 brings a non-zero state to 1; a non-zero write makes it 3.
TEST(CameraICProperties, ProjectorStateMoves) {
  CICProperties p(nullptr, 4);
  struct Step {
    uint32_t written, state;
  } const steps[] = {{0, 0}, {1, 3}, {7, 3}, {0, 1}, {0, 1}, {2, 3}};
  for (auto const& s : steps) {
    EXPECT_EQ(Write(p, 0x0580, s.written), 0);
    EXPECT_EQ(p.ProjectorState(), s.state) << s.written;
    EXPECT_EQ(Read(p, 0x0580), s.state);
  }
}

TEST(CameraICProperties, SectionToggleAndLayout) {
  CICHostMetaSections s;
  s.Init({});
  CICProperties p(&s, 4);
  EXPECT_EQ(Read(p, 0x0502), 0u);  // value 0xAAAA: past the last section
  uint32_t v = 13;
  EXPECT_EQ(p.Access(0x0502, &v, false), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(Write(p, 0x0502, 13), 0);
  v = 13;
  p.Access(0x0502, &v, false);
  EXPECT_EQ(v, 1u);
  EXPECT_GT(s.Total(), 16960u);
  EXPECT_EQ(Write(p, 0x0502, 62), 0);  // past the last: nothing
  EXPECT_EQ(Write(p, 0x0502, 0xFFFFFFFF), 0);
  EXPECT_EQ(Write(p, 0x050E, 0), 0);
  CICProperties none(nullptr, 4);
  EXPECT_EQ(Write(none, 0x0502, 13), 0);  // no sections: no effect
}

// The no-gel detection's threshold and frame count: each request logged
// with its value, a write keeps it, a read gives 0 and keeps what was
// written.
TEST(CameraICProperties, NoGelDetectionSettingsAreLoggedAndKept) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  CICProperties p(nullptr, 4);
  EXPECT_EQ(Write(p, 0x0526, 150), 0);
  EXPECT_EQ(Write(p, 0x0527, 12), 0);
  EXPECT_EQ(p.noGelThreshold, 150u);
  EXPECT_EQ(p.noGelFrames, 12u);
  EXPECT_EQ(Read(p, 0x0526), 0u);
  EXPECT_EQ(Read(p, 0x0527), 0u);
  EXPECT_EQ(p.noGelThreshold, 150u) << "a read changes nothing";
  EXPECT_EQ(p.noGelFrames, 12u);
  EXPECT_NE(Captured().find("No Gel Detection threshold changed to 150 um"), std::string::npos) << Captured();
  EXPECT_NE(Captured().find("No gel Detection #frame changed to 12 "), std::string::npos) << Captured();
}

// Malformed and unknown property requests: a clear answer, nothing changed.
TEST(CameraICProperties, MalformedRequestsChangeNothing) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  CICProperties p(nullptr, 4);
  EXPECT_EQ(p.Access(0x0500, nullptr, true), -1);
  EXPECT_EQ(p.Access(0x0500, nullptr, false), -1);
  EXPECT_EQ(p.StreamControl(), 1u);
  // The sensor's bus: a bus the board does not have is refused.
  EXPECT_EQ(Write(p, 0x0599, 4), -1);
  EXPECT_EQ(Write(p, 0x0599, 0xFFFE), -1);
  EXPECT_EQ(p.Bus(), 0u);
  EXPECT_EQ(Write(p, 0x0599, 3), 0);
  EXPECT_EQ(Read(p, 0x0599), 3u);
  EXPECT_EQ(Write(p, 0x0599, 0xFFFF), 0);
  EXPECT_TRUE(p.OnDummyBus());
  // Unknown ids: 0 and no effect.
  for (uint32_t id : {0x0000u, 0x0505u, 0x0600u, 0x0735u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Read(p, id), 0u) << std::hex << id;
    EXPECT_EQ(Write(p, id, 5), 0);
  }
  // Not supported: logged, 0.
  EXPECT_EQ(Read(p, 0x0533), 0u);
  EXPECT_EQ(Write(p, 0x0545, 1), 0);
  EXPECT_NE(Captured().find("ERR: Property not supported: 0x533\n"), std::string::npos) << Captured();
  EXPECT_NE(Captured().find("ERR: Property not supported: 0x545\n"), std::string::npos);
}

}  // namespace
