// The debug record and the trace: field codes and their saturation, the
// history ring, missing sources, the cells a trace prints, and the Base64
// lines (decoded back to the bytes they carry).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "camera/pdaf_sensor.h"
#include "camera/pdaf_trace.h"
#include "capture.h"

namespace {

using namespace PDAF;

std::vector<std::string> Lines(std::string const& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t const end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The host's side: the data characters of ":pdaf:" lines back to bytes.
std::vector<uint8_t> Decode(std::vector<std::string> const& lines) {
  std::string text;
  for (std::string const& l : lines) {
    std::string d = l.substr(std::string(":pdaf:..").size());
    if (d.size() >= 2 && d.compare(d.size() - 2, 2, "..") == 0) d.resize(d.size() - 2);
    if (d.size() >= 2 && d.compare(d.size() - 2, 2, "\"}") == 0) d.resize(d.size() - 2);
    text += d;
  }
  static std::string const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  for (size_t k = 0; k + 4 <= text.size(); k += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char const c = text[k + j];
      v <<= 6;
      if (c == '=')
        ++pad;
      else
        v |= static_cast<uint32_t>(kAlphabet.find(c));
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string Printed(std::vector<uint8_t> const& data, unsigned long lineChars = 108) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Trace::PrintBase64Buffer(reinterpret_cast<char const*>(data.data()), data.size(), Trace::kLineFormat,
                           Trace::kLastLineFormat, lineChars);
  return yomble::testing::Captured();
}

TEST(PdafTrace, Base64Lines) {
  struct {
    std::vector<uint8_t> data;
    char const* text;
  } const cases[] = {
      {{}, ":pdaf:..\"}\n"},
      {{'M'}, ":pdaf:..TQ==\"}\n"},
      {{'M', 'a'}, ":pdaf:..TWE=\"}\n"},
      {{'M', 'a', 'n'}, ":pdaf:..TWFu\"}\n"},
  };
  for (auto const& c : cases) EXPECT_EQ(Printed(c.data), c.text) << c.data.size();
  // 81 bytes fill exactly one line of 108 characters; 82 need a second.
  std::vector<uint8_t> b(82);
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(k * 37 + 5);
  std::vector<std::string> l = Lines(Printed({b.begin(), b.begin() + 81}));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].size(), 8 + 108 + 2u);
  l = Lines(Printed(b));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].substr(l[0].size() - 2), "..");
  EXPECT_EQ(l[1], ":pdaf:..ug==\"}") << "one byte left: two characters and ==";
  EXPECT_EQ(Decode(l), b);
  // Without formats the lines are the bare data.
  yomble::testing::Clear();
  Trace::PrintBase64Buffer("Man", 3, nullptr, nullptr, 108);
  EXPECT_EQ(yomble::testing::Captured(), "TWFu");
  // A line width that is no multiple of 4 is cut to one (here 8: 6 bytes).
  EXPECT_EQ(Lines(Printed(std::vector<uint8_t>(12, 1), 10)).size(), 2u);
}

struct Sources {
  std::unique_ptr<SensorDescr> descr = std::make_unique<SensorDescr>(*SensorDescr::Get(3));
  Sensor sensor{};
  std::unique_ptr<Scene> scene = std::make_unique<Scene>();
  std::unique_ptr<ROIManager> manager = std::make_unique<ROIManager>();
  Controller controller;
  Output output{};
  FrameInfo frame{};
  Sources() {
    sensor.descr = descr.get();
    sensor.x = 16, sensor.y = 8, sensor.width = 4224, sensor.height = 3176, sensor.binX = 1, sensor.binY = 2;
    frame.camera = 1, frame.frameNumber = 0x123456789ull, frame.lensPos = 140;
    frame.afe.window0 = {10, 20, 300, 400};
    output.frame = frame;
    output.flow = FLOW_TRACKING;
    output.focusPos = 9999, output.focusPosGoal = -5, output.targetPos = 141.5f, output.weight = 0.5f;
    manager->visible = {0, 0, 4224, 3176};
  }
  void Tiles(int region, int x, int y) {
    Region& g = scene->regions[region];
    g.active = true, g.type = ROI_DEFAULT, g.tiles = {x, y}, g.tileSize = {160, 160}, g.rect = {0, 0, 160 * x, 160 * y};
  }
};

uint32_t U32(uint8_t const* p, unsigned long at) {
  uint32_t v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
int16_t I16(uint8_t const* p, unsigned long at) {
  int16_t v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

TEST(PdafTrace, CodesSaturate) {
  PixelEngine::TileResult t{};
  struct {
    unsigned long set;
    uint32_t count;
    float defocus;
    int32_t code;      // bits 0-11, sign-extended
    uint32_t counted;  // bits 23-31
  } const cases[] = {
      {0, 4089, -300.0f, -2048, 511}, {0, 4081, 255.9f, 2047, 511}, {0, 8, 1.06f, 8, 1},
      {1, 1000, -1.0f, -8, 256},      {1, 5000, 0.0f, 0, 511},      {0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0},
  };
  for (auto const& c : cases) {
    t.estimate[c.set].count = c.count, t.estimate[c.set].defocus = c.defocus;
    uint32_t const cell = Debug::TileCell(t, c.set);
    int32_t const code = static_cast<int32_t>(cell << 20) >> 20;
    EXPECT_EQ(code, c.code) << c.set << " " << c.defocus;
    EXPECT_EQ(cell >> 23, c.counted) << c.set << " " << c.count;
  }
  EXPECT_EQ(Debug::TypeCode(0), 15u) << "an empty object slot";
  EXPECT_EQ(Debug::TypeCode(ROI_TAP), 1u);
  EXPECT_EQ(Debug::FlowCode(FLOW_TRACKING), 4u);
  EXPECT_EQ(Debug::FlowCode(FLOW_PENDING), 2u);
  EXPECT_EQ(Debug::FlowCode(9), 0u);
  Histogram::Bin b{};
  b.weight = 100000, b.count = 2000, b.brightCount = 0.1f;
  EXPECT_EQ(Debug::PackedBin(b), 255u | 4095u << 8 | 0u << 20);
}

TEST(PdafTrace, DebugRecordAndHistoryRing) {
  Sources s;
  s.scene->mainInfo.estimates[2].defocus = 600, s.scene->mainInfo.estimates[0].defocus = 600;
  auto md = std::make_unique<Debug::Metadata>();
  std::memset(md.get(), 0, sizeof *md);
  PDAF::test = 0x55;
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, s.manager.get(), &s.controller, &s.output, *md);
  uint8_t* p = md->bytes;
  EXPECT_EQ(U32(p, 0) & 0xFFFF, 0x021Du);
  EXPECT_EQ(U32(p, 4), 0x55u);
  EXPECT_EQ(md->historyIndex(), 0) << "the first save lands in slot 0";
  EXPECT_EQ(md->historyCount(), 1);
  // The frame record.
  unsigned long const flow = Debug::Layout::kMetaFlow;
  EXPECT_EQ(U32(p, flow), 0x23456789u);
  EXPECT_EQ(I16(p, flow + 4), 16) << "x";
  EXPECT_EQ(I16(p, flow + 6), 4224) << "then width";
  EXPECT_EQ(p[flow + 13], 2);
  EXPECT_EQ(I16(p, flow + 14), 140);
  EXPECT_EQ(p[flow + 18 + 11] & 0xF, 15) << "an empty object slot";
  // The output record: 9999 -> 255, a negative goal -> 0, the target x 16.
  EXPECT_EQ(p[flow + 164 + 4], 255);
  EXPECT_EQ(p[flow + 164 + 5], 0);
  EXPECT_EQ(I16(p, flow + 164 + 6), 2264);
  // A defocus of 600 saturates the x 64 fields.
  EXPECT_EQ(I16(p, flow + 188 + 762), 32767);
  EXPECT_EQ(I16(p, flow + 188 + 766), 32767);
  // The ring: after 288 saves the count stays and slot 0 is written next.
  for (int k = 1; k < 288; ++k)
    Debug::Metadata::Save(s.sensor, s.frame, *s.scene, s.manager.get(), &s.controller, &s.output, *md);
  EXPECT_EQ(md->historyCount(), 288);
  EXPECT_EQ(md->historyIndex(), 287);
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, s.manager.get(), &s.controller, nullptr, *md);
  EXPECT_EQ(md->historyCount(), 288);
  EXPECT_EQ(md->historyIndex(), 0);
  uint8_t const* slot0 = p + Debug::Layout::kMetaHistory;
  for (int k = 0; k < 40; ++k) EXPECT_EQ(slot0[k], 0) << "no output: an all-zero entry, byte " << k;
  for (int k = 0; k < 24; ++k) EXPECT_EQ(p[flow + 164 + k], 0) << "no output: output and state zero, byte " << k;
  // An output without a controller: the output, no states.
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, s.manager.get(), nullptr, &s.output, *md);
  uint8_t const* slot1 = p + Debug::Layout::kMetaHistory + 40;
  EXPECT_EQ(slot1[4], 255);
  for (int k = 16; k < 40; ++k) EXPECT_EQ(slot1[k], 0) << k;
  // No ROI manager: default type 1, objects zero, the visible rectangle
  // kept, the mini-map copy zero.
  std::memset(p + flow + 154, 0x7A, 8);
  std::memset(md->bytes + Debug::Layout::kMetaMiniMap, 0x11, 64);
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, nullptr, &s.controller, &s.output, *md);
  EXPECT_EQ(p[flow + 16], 1);
  for (int k = 0; k < 120; ++k) EXPECT_EQ(p[flow + 18 + k], 0) << k;
  for (int k = 0; k < 8; ++k) EXPECT_EQ(p[flow + 154 + k], 0x7A) << k;
  for (unsigned long k = 0; k < Debug::Layout::kMiniMap; ++k)
    ASSERT_EQ(p[Debug::Layout::kMetaMiniMap + k], 0) << k;
  PDAF::test = 0;
}

TEST(PdafTrace, ATracePrintsItsRegionsCellsAndDecodesBack) {
  struct {
    int tiles[3][2];
    unsigned long cells;
  } const cases[] = {{{{6, 4}, {2, 2}, {0, 0}}, 28}, {{{16, 8}, {16, 8}, {16, 8}}, 384}, {{{0, 0}, {0, 0}, {0, 0}}, 0}};
  for (auto const& c : cases) {
    Sources s;
    for (int r = 0; r < 3; ++r) s.Tiles(r, c.tiles[r][0], c.tiles[r][1]);
    s.scene->regions[0].tile[0].result.estimate[1].defocus = 2.0f;
    s.scene->corrInfo.estimates[2].defocus = 600;
    auto t = std::make_unique<Trace::Channel>();
    Trace::Channel::Set(&s.sensor, s.manager.get(), s.scene.get(), &s.controller, &s.frame, &s.output, 1, *t);
    EXPECT_EQ(t->printedSize(), Trace::kHeader + 8 * c.cells);
    EXPECT_EQ(I16(t->bytes, 938 + 4), 32767);
    EXPECT_EQ(I16(t->bytes, 14), s.descr->sizeX);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Trace::Channel::Print(*t);
    std::vector<std::string> lines = Lines(yomble::testing::Captured());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], ":pdaf:{\"ch\":1,\"index\":4886718345,\"type\":\"channel\",\"data\":\"..");
    lines.erase(lines.begin());
    std::vector<uint8_t> const back = Decode(lines);
    ASSERT_EQ(back.size(), t->printedSize());
    EXPECT_EQ(std::memcmp(back.data(), t->bytes, back.size()), 0);
    if (c.cells == 384) {
      EXPECT_EQ(lines.size(), 51u) << "50 lines of 108 characters and one of 20";
      EXPECT_EQ(lines.back().size(), 8 + 20 + 2u);
      EXPECT_EQ(Debug::TileCell(s.scene->regions[0].tile[0].result, 1) & 0xFFF, 16u);
    }
  }
  // Without sources: only the tag, the mode and zeros.
  auto t = std::make_unique<Trace::Channel>();
  Trace::Channel::Set(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, *t);
  EXPECT_EQ(U32(t->bytes, 0), 0x01060000u);
  for (unsigned long k = 4; k < Trace::kSize; ++k) ASSERT_EQ(t->bytes[k], 0) << k;
}

}  // namespace
