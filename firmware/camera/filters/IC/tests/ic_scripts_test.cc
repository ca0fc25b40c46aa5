// The script-line parser in both modes with the lines the host sends and
// lines cut, overlong or out of range; the defect list binned by 2; the
// projector modes of the strobe types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/ic_scripts.h"
#include "camera/image_sensor.h"

namespace {

int32_t Int(float f) {
  int32_t v;
  std::memcpy(&v, &f, sizeof v);
  return v;
}

struct Parsed {
  int result;
  std::vector<float> out;
};

Parsed Parse(std::string const& line, int max, int mode, unsigned long length = ~0ul) {
  Parsed p{0, std::vector<float>(16, 7.0f)};
  p.result = CICParseScriptCmd(line.c_str(), length == ~0ul ? line.size() : length, p.out.data(), max, mode);
  return p;
}

TEST(CameraICScripts, IntegerLinesCountTheValuesASpaceFollows) {
  struct Case {
    char const* line;
    int max, result;
    std::vector<int32_t> stored;
  } const cases[] = {
      {"  1 2 3", 8, 2, {1, 2, 3}},
      {"1 2 ", 8, 2, {1, 2, 0}},           // a trailing space: one empty value more
      {"\t0x10   -5", 8, 1, {16, -5}},     // several spaces part values
      {"1 2 3 4", 2, 2, {1, 2}},           // at most max stored
      {"# 1 2", 8, 0, {}},                 // comments
      {"  / 1", 8, 0, {}},
      {"", 8, 0, {}},
      {"99999999999 -99999999999", 8, 1, {2147483647, -2147483647 - 1}},  // saturated
      {"0xFFFFFFFFFF 12abc", 8, 1, {-1, 12}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p = Parse(c.line, c.max, 0);
    EXPECT_EQ(p.result, c.result);
    for (size_t k = 0; k < c.stored.size(); ++k) EXPECT_EQ(Int(p.out[k]), c.stored[k]) << k;
    EXPECT_EQ(p.out[c.stored.size()], 7.0f);  // nothing past what was stored
  }
  // No room, no line, another mode: nothing stored.
  EXPECT_EQ(Parse("1 2", 0, 0).result, 0);
  EXPECT_EQ(CICParseScriptCmd(nullptr, 4, nullptr, 4, 0), 0);
  Parsed other = Parse("1 2 3", 8, 3);
  EXPECT_EQ(other.result, 0);
  EXPECT_EQ(other.out[0], 7.0f);
}

TEST(CameraICScripts, DecimalLinesAndTheLineEnd) {
  Parsed p = Parse("-1.25", 8, 10);
  EXPECT_EQ(p.result, 0);
  EXPECT_FLOAT_EQ(p.out[0], -1.25f);
  p = Parse("+-2.5.5 3 ", 8, 10);
  EXPECT_EQ(p.result, 2);
  EXPECT_FLOAT_EQ(p.out[0], 2.5f);  // the first character is '+': positive; a second point ends it
  EXPECT_FLOAT_EQ(p.out[1], 3.0f);
  EXPECT_FLOAT_EQ(p.out[2], 0.0f);
  // The line ends at its length or at a NUL, whichever comes first.
  p = Parse("1 2 3", 8, 0, 3);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(Int(p.out[1]), 2);
  EXPECT_EQ(p.out[2], 7.0f);
  std::string const cut("4 5\0 6", 6);
  Parsed q{0, std::vector<float>(8, 7.0f)};
  q.result = CICParseScriptCmd(cut.data(), cut.size(), q.out.data(), 8, 0);
  EXPECT_EQ(q.result, 1);
  EXPECT_EQ(q.out[2], 7.0f);
  // A number far too long for a float.
  std::string const huge(400, '9');
  p = Parse(huge, 8, 10);
  EXPECT_GT(p.out[0], 1e38f);
}

TEST(CameraICScripts, DefectsBinnedByTwoAreSortedWithoutRepeats) {
  auto entry = [](uint32_t x, uint32_t y, uint32_t flags = 0) { return x | y << 13 | flags << 24; };
  std::vector<uint32_t> list = {entry(11, 21, 3), entry(10, 20), entry(40, 2), entry(8, 30), entry(9, 30)};
  sCImageSensorStaticDefecTableInfo t{reinterpret_cast<uintptr_t>(list.data()), 20, 5};
  ASSERT_EQ(UpdateDPCForSIFBinning(&t), 0);
  EXPECT_EQ(t.entries, 3u);
  EXPECT_EQ(t.bytes, 12u);
  EXPECT_EQ(list[0], entry(20, 1));
  EXPECT_EQ(list[1], entry(5, 10));  // (10, 20) and (11, 21) are one pixel now
  EXPECT_EQ(list[2], entry(4, 15));
  // An empty table is left alone; entries past the byte size or no
  // memory are refused, the table unchanged.
  sCImageSensorStaticDefecTableInfo empty{0, 0, 0};
  EXPECT_EQ(UpdateDPCForSIFBinning(&empty), 0);
  sCImageSensorStaticDefecTableInfo lying{reinterpret_cast<uintptr_t>(list.data()), 8, 3};
  EXPECT_EQ(UpdateDPCForSIFBinning(&lying), -1);
  EXPECT_EQ(lying.entries, 3u);
  sCImageSensorStaticDefecTableInfo none{0, 64, 2};
  EXPECT_EQ(UpdateDPCForSIFBinning(&none), -1);
  EXPECT_EQ(UpdateDPCForSIFBinning(nullptr), 0);
}

TEST(CameraICScripts, ProjectorModesOfTheStrobeTypes) {
  uint32_t const want[9] = {0, 0, 0, 4096, 2, 1, 3, 4, 0};
  for (uint32_t t = 0; t < 9; ++t) EXPECT_EQ(CICProjectorModeConvert(t), want[t]) << t;
}

}  // namespace
