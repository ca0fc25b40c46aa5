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

// A final line break adds no empty entry, because the loop ends once at reaches the size of the
// text. When the last line has no break, end is npos and substr clips the huge length to what is
// left. Empty text gives no lines.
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
  // The payloads are joined before decoding, so a group of four characters may even span two
  // lines. Each line must hold at least the eight characters of the prefix, or substr throws.
  std::string text;
  for (std::string const& l : lines) {
    std::string d = l.substr(std::string(":pdaf:..").size());
    // Neither a dot nor a quote is in the Base64 alphabet, so cutting these endings can't take
    // data away. A line that only carries the closing quote and brace becomes empty.
    if (d.size() >= 2 && d.compare(d.size() - 2, 2, "..") == 0) d.resize(d.size() - 2);
    if (d.size() >= 2 && d.compare(d.size() - 2, 2, "\"}") == 0) d.resize(d.size() - 2);
    text += d;
  }
  static std::string const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  // Whole groups of four are decoded; one to three leftover characters are dropped, which then
  // shows up as a wrong size in the comparison that follows.
  for (size_t k = 0; k + 4 <= text.size(); k += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char const c = text[k + j];
      v <<= 6;
      // Padding leaves its six bits zero. "TQ==" has pad 2 and yields one byte, "TWE=" has pad 1
      // and yields two, "TWFu" yields three.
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

// Clear empties the capture before printing, so the returned text is from this one call and
// nothing that an earlier call logged. The default of 108 characters per line carries 108 / 4 * 3
// = 81 bytes.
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
  // The pattern makes neighbouring bytes differ, so a lost or swapped byte is seen. The last one
  // is 81 * 37 + 5 = 3002, or 0xBA in a byte, whose Base64 form is the "ug==" expected below.
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(k * 37 + 5);
  std::vector<std::string> l = Lines(Printed({b.begin(), b.begin() + 81}));
  ASSERT_EQ(l.size(), 1u);
  // Eight characters of prefix, the data, and two of ending: a single line is also the last, so it
  // closes with the quote and brace where a continued line has two dots.
  EXPECT_EQ(l[0].size(), 8 + 108 + 2u);
  l = Lines(Printed(b));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].substr(l[0].size() - 2), "..");
  EXPECT_EQ(l[1], ":pdaf:..ug==\"}") << "one byte left: two characters and ==";
  EXPECT_EQ(Decode(l), b);
  // Without formats the lines are the bare data.
  yomble::testing::Clear();
  // With null formats neither prefix, ending nor line break is printed.
  Trace::PrintBase64Buffer("Man", 3, nullptr, nullptr, 108);
  EXPECT_EQ(yomble::testing::Captured(), "TWFu");
  // A line width that is no multiple of 4 is cut to one (here 8: 6 bytes).
  EXPECT_EQ(Lines(Printed(std::vector<uint8_t>(12, 1), 10)).size(), 2u);
}

// A small set of inputs for the record and the trace, which tests then adjust. The sensor holds a
// raw pointer to the descriptor copy owned here, so a Sources object must live as long as its
// sensor is read.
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
    // The frame number needs 33 bits on purpose: records that store 32 or 16 bits of it must keep
    // the low part, 0x23456789 or 0x6789, while the trace has room for the whole.
    frame.camera = 1, frame.frameNumber = 0x123456789ull, frame.lensPos = 140;
    frame.afe.window0 = {10, 20, 300, 400};
    // This is a copy, so later changes to frame don't reach the output unless it is assigned
    // again.
    output.frame = frame;
    output.flow = FLOW_TRACKING;
    output.focusPos = 9999, output.focusPosGoal = -5, output.targetPos = 141.5f, output.weight = 0.5f;
    manager->visible = {0, 0, 4224, 3176};
  }
  // Makes a region active with x by y tiles of 160 by 160, with a rectangle that fits them. Zero
  // tiles still leave the region active. The default type is set too, so a test that wants another
  // type or an inactive region must change it after this call.
  void Tiles(int region, int x, int y) {
    Region& g = scene->regions[region];
    g.active = true, g.type = ROI_DEFAULT, g.tiles = {x, y}, g.tileSize = {160, 160}, g.rect = {0, 0, 160 * x, 160 * y};
  }
};

// The bytes are copied rather than read through a cast pointer, since an offset in a record need
// not be aligned. The value comes out in the byte order of the machine that runs the test.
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

// The defocus code is the value times 8, cut to twelve signed bits: 1.06 gives 8.48 and so 8,
// while -300 gives -2400 and stops at -2048. NaN must become 0. In set 0 the count is divided by 8
// and rounded up, as 4081 / 8 = 510.125 is expected as 511. Set 1 has another scale, where 1000
// gives 256.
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
    // Shifting bit 11 up to bit 31 and back down copies it into the upper bits, so 0x800 reads as
    // -2048, and the other fields of the cell fall out on the way.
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
  // The weight is divided by 256 and stops at 255. The counts are multiplied by 4: 2000 becomes
  // 8000 and stops at 4095, and 0.1 becomes 0.4, which rounds to 0.
  b.weight = 100000, b.count = 2000, b.brightCount = 0.1f;
  EXPECT_EQ(Debug::PackedBin(b), 255u | 4095u << 8 | 0u << 20);
}

TEST(PdafTrace, DebugRecordAndHistoryRing) {
  Sources s;
  s.scene->mainInfo.estimates[2].defocus = 600, s.scene->mainInfo.estimates[0].defocus = 600;
  auto md = std::make_unique<Debug::Metadata>();
  // Save leaves reserved bytes as they are and continues the ring from the previous call, so the
  // holder needs known contents before the first save.
  std::memset(md.get(), 0, sizeof *md);
  // This is a global that Save copies into bytes 4 to 7 of the record. It is set back to 0 at the
  // end so that later tests in the same process don't see it.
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
  // The 289th save wraps to slot 0. It has no output, so it must clear the entry written there by
  // the first save, not leave the old values.
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, s.manager.get(), &s.controller, nullptr, *md);
  EXPECT_EQ(md->historyCount(), 288);
  EXPECT_EQ(md->historyIndex(), 0);
  uint8_t const* slot0 = p + Debug::Layout::kMetaHistory;
  for (int k = 0; k < 40; ++k) EXPECT_EQ(slot0[k], 0) << "no output: an all-zero entry, byte " << k;
  for (int k = 0; k < 24; ++k) EXPECT_EQ(p[flow + 164 + k], 0) << "no output: output and state zero, byte " << k;
  // An output without a controller: the output, no states.
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, s.manager.get(), nullptr, &s.output, *md);
  // A history entry is 40 bytes: 16 of output, 8 of flow state and 16 of correlation state. Bytes
  // 16 to 39 are therefore the two states, which need a controller.
  uint8_t const* slot1 = p + Debug::Layout::kMetaHistory + 40;
  EXPECT_EQ(slot1[4], 255);
  for (int k = 16; k < 40; ++k) EXPECT_EQ(slot1[k], 0) << k;
  // No ROI manager: default type 1, objects zero, the visible rectangle
  // kept, the mini-map copy zero.
  std::memset(p + flow + 154, 0x7A, 8);
  std::memset(md->bytes + Debug::Layout::kMetaMiniMap, 0x11, 64);
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, nullptr, &s.controller, &s.output, *md);
  EXPECT_EQ(p[flow + 16], 1);
  // These are the ten object slots of 12 bytes. With a manager an empty slot has type code 15, but
  // without one the whole area is zero.
  for (int k = 0; k < 120; ++k) EXPECT_EQ(p[flow + 18 + k], 0) << k;
  for (int k = 0; k < 8; ++k) EXPECT_EQ(p[flow + 154 + k], 0x7A) << k;
  for (unsigned long k = 0; k < Debug::Layout::kMiniMap; ++k)
    ASSERT_EQ(p[Debug::Layout::kMetaMiniMap + k], 0) << k;
  PDAF::test = 0;
}

TEST(PdafTrace, ATracePrintsItsRegionsCellsAndDecodesBack) {
  // The cell count is the sum over the regions of columns times rows: 6 * 4 + 2 * 2 = 28, and
  // three regions of 16 by 8 give 384, where each region has its largest grid in this test.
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
    // Mode 1 selects the correlation view, which is why the values checked here were put into
    // corrInfo and into estimate 1 of the tile.
    Trace::Channel::Set(&s.sensor, s.manager.get(), s.scene.get(), &s.controller, &s.frame, &s.output, 1, *t);
    EXPECT_EQ(t->printedSize(), Trace::kHeader + 8 * c.cells);
    EXPECT_EQ(I16(t->bytes, 938 + 4), 32767);
    EXPECT_EQ(I16(t->bytes, 14), s.descr->sizeX);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Trace::Channel::Print(*t);
    std::vector<std::string> lines = Lines(yomble::testing::Captured());
    ASSERT_FALSE(lines.empty());
    // The index is the frame number in decimal, 0x123456789, printed whole. This opening line
    // carries no Base64 data and lacks the data prefix, so it is removed before decoding.
    EXPECT_EQ(lines[0], ":pdaf:{\"ch\":1,\"index\":4886718345,\"type\":\"channel\",\"data\":\"..");
    lines.erase(lines.begin());
    std::vector<uint8_t> const back = Decode(lines);
    // The size is asserted first because the memcmp below would otherwise read past the end of a
    // shorter result.
    ASSERT_EQ(back.size(), t->printedSize());
    EXPECT_EQ(std::memcmp(back.data(), t->bytes, back.size()), 0);
    if (c.cells == 384) {
      // The 992 header bytes and 384 cells of 8 bytes make 4064 bytes. Fifty full lines take 50 *
      // 81 = 4050, and the remaining 14 bytes need five groups, or 20 characters.
      EXPECT_EQ(lines.size(), 51u) << "50 lines of 108 characters and one of 20";
      EXPECT_EQ(lines.back().size(), 8 + 20 + 2u);
      EXPECT_EQ(Debug::TileCell(s.scene->regions[0].tile[0].result, 1) & 0xFFF, 16u);
    }
  }
  // Without sources: only the tag, the mode and zeros.
  auto t = std::make_unique<Trace::Channel>();
  Trace::Channel::Set(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, *t);
  // The tag 0x0106 sits in bytes 2 and 3. Byte 0, which is 1 in a trace with sources, stays 0
  // here, and the loop below covers the mode at byte 12.
  EXPECT_EQ(U32(t->bytes, 0), 0x01060000u);
  for (unsigned long k = 4; k < Trace::kSize; ++k) ASSERT_EQ(t->bytes[k], 0) << k;
}


// Sources with a distinct value in every field the records read, several
// of them past their field's range.
struct Rich : Sources {
  // The base constructor has run by now, so what isn't assigned here keeps its values from there,
  // such as the focus position of 9999 and the goal of -5.
  Rich() {
    frame.flashState = 2, frame.lux = 2000, frame.method = METHOD_PDAF, frame.lensFlag = 1;
    frame.shiftMapSecond = 1, frame.scaleX = -7.9f, frame.scaleY = 600.0f;
    frame.afe.window1 = {-5, 6, 70, 80};
    // The output's copy of the frame is renewed because the base class took it before the flash,
    // lux, method and scale fields above were set.
    output.frame = frame;
    output.flow = FLOW_LOCKED, output.weight = -0.5f, output.baseLimit = 300, output.limit = -2;
    output.focusStable = 1, output.muteFocusHint = 1, output.shiftMapUsed = 1, output.gridOff = 1, output.gridOn = 1;
    output.region.type = ROI_HUMAN;
    // The first position, 10, is above the last, 5, so the correlation state must have bit 60 set
    // and bit 59 clear. The 20 between them has no say in the direction.
    output.searchPosCount = 3, output.searchPos[0] = 10, output.searchPos[1] = 20, output.searchPos[2] = 5;
    manager->defaultRoi.type = ROI_TAP;
    ROIManager::Object& o = manager->objects[0];
    o.roi.type = ROI_HUMAN_FACE, o.roi.x = 100, o.roi.y = 200, o.roi.width = 300, o.roi.height = -400;
    o.roi.usable = true, o.age = 70000;
    float const confidence = 0.75f;
    // The value field carries the bit pattern of a float, so the bytes are copied without a
    // numeric conversion. The records hold it times 128: 0.75 becomes 96.
    std::memcpy(&o.roi.value, &confidence, sizeof confidence);
    manager->visible = {1, 2, 3, 4};
    MiniMap& m = manager->miniMap;
    m.word0 = 0x1234567890ABCDEFull, m.word1 = 0xFFFF000011112222ull;
    m.width = 64, m.height = 48, m.stride = 96, m.rect = {10, 20, 30, 40}, m.param0 = 7, m.param1 = 9;
    m.cells[0] = 0x5A, m.cells[MiniMap::kCells - 1] = 0xA5;
    SceneInfo& mi = scene->mainInfo;
    mi.objectBlend = 0.5f;
    // The count of 70000 is past 16 bits and is expected as 65535, although its field is four
    // bytes wide. The flare of 40 is stored as 40 / 4 = 10 in the debug record, but stops at 15 in
    // the trace, so byte 746 is 0xA4 there and byte 922 is 0xF4 here.
    mi.estimates[2] = {ROI_PET, 200, 100, 70000, 50.4f, -3.3f, 40, 0};
    mi.estimates[0].percentile = 1.0f, mi.estimates[0].defocus = 600;
    mi.estimates[1].percentile = -1.0f, mi.estimates[1].defocus = -600;
    mi.merged.bin[0].weight = 1000.7f, mi.merged.bin[0].count = 2.6f, mi.merged.bin[0].brightCount = 1.2f;
    mi.smoothed.bin[92].weight = -600, mi.smoothed.bin[92].brightCount = 2000;
    SceneInfo& ci = scene->corrInfo;
    ci.objectBlend = 3.0f;
    ci.estimates[2] = {ROI_DEFAULT, 5, 70000, 1234, 0, 300, 3, 3};
    ci.merged.bin[1].count = 1.0f;
    controller.corrRange = 40, controller.minValid = 5, controller.triggerCount = 20, controller.minConf = -5;
    controller.corrCount = 5000, controller.corrMax = 300, controller.corrMin = -300, controller.corrMaxStable = -1;
    controller.corrMinStable = 7;
    Region& g = scene->regions[0];
    // The tile width of 2000 stops at 1023 in its ten bits, which with 3 columns below it gives
    // 0xFFC3. The rectangle's 70000 isn't limited: its low 16 bits are stored.
    g.active = true, g.type = ROI_SALIENCY, g.rect = {-1, 2, 300, 70000}, g.tiles = {3, 2}, g.tileSize = {2000, 50};
    g.count = 1000, g.weight = 3000, g.meanDefocus = -0.5f, g.flags = 0x81;
    PixelEngine::TileResult& t = g.tile[0].result;
    t.estimate[0].count = 16, t.estimate[0].weight = 100, t.estimate[0].defocus = 1.0f, t.estimate[0].flags = 0xA5;
    t.estimate[1].count = 500, t.estimate[1].weight = 0xFFFFFFFFu, t.estimate[1].defocus = -1.0f;
    t.estimate[1].flags = 0x5A;
    t.brightness = 77;
    Tiles(1, 1, 1);
    // Tiles has just made this region active and given it a type, so both are undone after it. The
    // region keeps its one tile, whose cell must still be recorded.
    scene->regions[1].active = false, scene->regions[1].type = 0;
    scene->regions[1].tile[0].result.estimate[1].flags = 0x33;
    scene->regions[1].count = 5000;
  }
};

// Copies one to eight bytes into the low end of a zeroed word, which relies on a little-endian
// machine. More than eight would write past v.
uint64_t Read(uint8_t const* p, unsigned long at, unsigned bytes) {
  uint64_t v = 0;
  std::memcpy(&v, p + at, bytes);
  return v;
}

struct Field {
  unsigned long at;
  unsigned bytes;
  int64_t value;  // compared in the field's width
};

void ExpectFields(uint8_t const* p, unsigned long base, std::vector<Field> const& fields, char const* what) {
  for (Field const& f : fields) {
    // A shift by 64 bits is undefined, so the eight-byte width has its own mask. The mask also
    // lets negative values be listed plainly: -5 in two bytes compares as 0xFFFB.
    uint64_t const mask = f.bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * f.bytes)) - 1;
    EXPECT_EQ(Read(p, base + f.at, f.bytes), static_cast<uint64_t>(f.value) & mask)
        << what << " byte " << f.at << std::hex << " 0x" << Read(p, base + f.at, f.bytes);
  }
}

// The frame record's fields, also the object entries of the trace.
std::vector<Field> const kFrameFields = {
    {0, 4, 0x23456789}, {4, 2, 16},    {6, 2, 4224},   {8, 2, 8},    {10, 2, 3176}, {12, 1, 1},
    {13, 1, 2},         {14, 2, 140},  {16, 1, 0x1F},  {18, 2, 100}, {20, 2, 300},  {22, 2, 200},
    {24, 2, -400},      {26, 2, 65535}, {28, 1, 96},   {29, 1, 0x12}, {41, 1, 15},  {138, 2, 10},
    {140, 2, 300},      {142, 2, 20},  {144, 2, 400},  {146, 2, -5}, {148, 2, 70},  {150, 2, 6},
    {152, 2, 80},       {154, 2, 1},   {156, 2, 3},    {158, 2, 2},  {160, 2, 4},
};
// The target is 141.5 * 16 = 2264 and the weight -0.5 * 128 = -64. The word at byte 2 packs flow
// code 3, flash state 2 from bit 3, and lux from bit 5, where 2000 stops at 1023: 3 + 16 + 32736 =
// 0x7FF3.
std::vector<Field> const kOutputFields = {
    {0, 2, 0x6789}, {2, 2, 0x7FF3}, {4, 1, 255}, {5, 1, 0},      {6, 2, 2264},
    {8, 2, -64},    {10, 1, 255},   {11, 1, 0},  {12, 2, 0xD3AF}, {14, 1, -4}, {15, 1, 127},
};
std::vector<Field> const kFlowStateFields = {{0, 4, 0xFF9197F3}, {4, 2, 65535}, {6, 2, 0xF804}};
std::vector<Field> const kCorrStateFields = {{0, 4, 0xF805FBFF}, {4, 2, 1234}, {6, 2, 65535}, {8, 8, 0x101FFF007FFFF800}};
// The first bin packs to 0x500A04: the weight 1000.7 / 256 rounds to 4, the count 2.6 * 4 to 10
// and the bright count 1.2 * 4 to 5. In bin 92 the negative weight becomes 0 and the bright count
// stops at 4095.
std::vector<Field> const kMainStatsFields = {
    {0, 4, 0x500A04},   {372 + 4 * 92, 4, 0xFFF00000}, {744, 2, 128},   {746, 1, 0xA4}, {747, 1, 0},
    {748, 2, 200},      {750, 2, 100},                 {752, 4, 65535}, {756, 2, 512},  {758, 2, 0},
    {760, 2, 25805},    {762, 2, 32767},               {764, 2, -32768}, {766, 2, -210},
};
// The cell 0x1004008 holds code 8 for a defocus of 1.0, the weight 100 / 32 rounded up to 4 from
// bit 12, and the count 16 / 8 = 2 from bit 23.
std::vector<Field> const kRegionFields = {
    {0, 2, 0x0501}, {2, 2, -1},      {4, 2, 300},        {6, 2, 2},       {8, 2, 70000 & 0xFFFF},
    {10, 2, 0xFFC3}, {12, 2, 0xC82}, {16, 4, 0x1004008}, {20, 2, 0xA5},  {22, 1, 77},
    {1040, 4, 0x3E85EFFC}, {1044, 2, 0x81}, {1046, 1, 0},
};

TEST(PdafTrace, DebugRecordsPlaceEveryField) {
  Rich s;
  auto md = std::make_unique<Debug::Metadata>();
  std::memset(md.get(), 0, sizeof *md);
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, s.manager.get(), &s.controller, &s.output, *md);
  uint8_t const* p = md->bytes;
  ExpectFields(p, 0, {{0, 2, 0x021D}, {8, 4, 0}}, "metadata");
  // The two views start at bytes 12 and 4112 and share the layout of frame and output. After that
  // they differ: the flow state takes 8 bytes and the correlation state 16, so statistics and
  // regions lie 8 bytes further on in the second view.
  for (unsigned long view : {12ul, 4112ul}) {
    ExpectFields(p, view, kFrameFields, "frame");
    ExpectFields(p, view + 164, kOutputFields, "output");
  }
  ExpectFields(p, 12 + 180, kFlowStateFields, "flow state");
  ExpectFields(p, 12 + 188, kMainStatsFields, "main statistics");
  ExpectFields(p, 12 + 956, kRegionFields, "main region 0");
  // An inactive region keeps its geometry, with type code 15 for type 0. Its count of 5000 / 8 =
  // 625 stops at 255 in the region summary, not at the 511 of a tile cell.
  ExpectFields(p, 12 + 2004, {{0, 2, 0x0F00}, {10, 2, 1 | 160 << 6}, {1040, 4, 255u << 23}}, "main region 1");
  ExpectFields(p, 4112 + 180, kCorrStateFields, "correlation state");
  // The correlation view: its blend saturates at 511, its flare is shifted.
  ExpectFields(p, 4112 + 196, {{4, 4, 4 << 8}, {744, 2, 511}, {746, 1, 0}, {748, 2, 5}, {752, 4, 1234}, {766, 2, 19200}},
               "correlation statistics");
  // The same tile as in the main view, but read from estimate 1: count 500 becomes 128, the weight
  // stops at 2047 and the defocus of -1.0 gives 0xFF8.
  ExpectFields(p, 4112 + 964, {{16, 4, 0x407FFFF8}, {20, 2, 0x5A}, {22, 1, 77}}, "correlation region 0");
  ExpectFields(p, 4112 + 2012, {{20, 2, 0x33}}, "correlation region 1");
  // The history's first entry: output, flow state, correlation state.
  ExpectFields(p, 8220, kOutputFields, "history output");
  ExpectFields(p, 8220 + 16, kFlowStateFields, "history flow state");
  ExpectFields(p, 8220 + 24, kCorrStateFields, "history correlation state");
  // The mini-map copy: edges, not sizes, of its rectangle.
  ExpectFields(p, 19744,
               {{0, 2, 0xCDEF}, {4, 4, 0x11112222}, {8, 2, 64}, {10, 2, 48}, {12, 2, 96}, {14, 2, 10}, {16, 2, 20},
                {18, 2, 40}, {20, 2, 60}, {22, 1, 7}, {23, 1, 9}, {24, 1, 0x5A}, {24 + 6143, 1, 0xA5}},
               "mini map");
  // Again without a controller: the outputs stay, the states are zero.
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, s.manager.get(), nullptr, &s.output, *md);
  ExpectFields(p, 12 + 164, kOutputFields, "output without a controller");
  ExpectFields(p, 12 + 180, {{0, 8, 0}}, "flow state without a controller");
  ExpectFields(p, 4112 + 180, {{0, 8, 0}, {8, 8, 0}}, "correlation state without a controller");
}

// Reserved bytes and bits keep what the holder put there; cells past a
// region's tiles are zero.
TEST(PdafTrace, ReservedBytesKeepTheHoldersValue) {
  Rich s;
  auto md = std::make_unique<Debug::Metadata>();
  // The filler also covers the ring's own position, so the slot that Save picks isn't known
  // beforehand and is read back below.
  std::memset(md.get(), 0xA5, sizeof *md);
  Debug::Metadata::Save(s.sensor, s.frame, *s.scene, s.manager.get(), &s.controller, &s.output, *md);
  uint8_t const* p = md->bytes;
  uint16_t const index = md->historyIndex();
  // The index is used to form an offset into the record, so an index outside the ring must stop
  // the test here.
  ASSERT_LT(index, 288);
  unsigned long const entry = 8220 + 40ul * index;
  for (unsigned long at : {2ul, 3ul, 12ul + 17, 12ul + 162, 12ul + 163, 4112ul + 17, 4112ul + 162, 4112ul + 163,
                           12ul + 956 + 14, 12ul + 956 + 15, 12ul + 956 + 1047, 12ul + 956 + 16 + 7, 19746ul, 19747ul})
    EXPECT_EQ(p[at], 0xA5) << "byte " << at;
  // Region 0 has 3 by 2 tiles, so cells 6 to 127 are past its grid and must be cleared of the
  // filler.
  for (unsigned long k = 6 * 8; k < 128 * 8; ++k) ASSERT_EQ(p[12 + 956 + 16 + k], 0) << "cell byte " << k;
  EXPECT_EQ(p[12 + 18 + 11], 0xA0 | 0x12) << "an object entry's bits 5-7";
  EXPECT_EQ(p[12 + 30 + 11], 0xA0 | 15) << "an empty slot's bits 5-7";
  for (unsigned long at : {4112ul + 180, entry + 24}) {
    // The top three bits of 0xA5 are 101, or 5, and must still be there after the defined bits
    // beneath them were written.
    EXPECT_EQ(Read(p, at + 8, 8) >> 61, 5u) << "bits 61-63 at " << at;
    EXPECT_EQ(Read(p, at + 8, 8) & ~(uint64_t{7} << 61), 0x101FFF007FFFF800u) << at;
  }
}

TEST(PdafTrace, ATracePlacesEveryField) {
  Rich s;
  auto t = std::make_unique<Trace::Channel>();
  // Both modes write into the same channel, main view first, so anything the second Set failed to
  // replace would show up as a value of the main view.
  for (unsigned long mode : {0ul, 1ul}) {
    Trace::Channel::Set(&s.sensor, s.manager.get(), s.scene.get(), &s.controller, &s.frame, &s.output, mode, *t);
    uint8_t const* p = t->bytes;
    ExpectFields(p, 0,
                 {{0, 1, 1}, {1, 1, 0}, {2, 2, 0x0106}, {4, 8, 0x123456789}, {12, 1, static_cast<int64_t>(mode)},
                  {13, 1, 0}, {14, 2, s.descr->sizeX}, {16, 2, s.descr->sizeY}, {18, 2, 16}, {20, 2, 4224},
                  {22, 2, 8}, {24, 2, 3176}, {26, 1, 1}, {27, 1, 2}, {28, 2, 140}, {30, 2, 100}, {32, 2, 300},
                  {34, 2, 200}, {36, 2, -400}, {38, 2, 65535}, {40, 1, 96}, {41, 1, 0x12}, {53, 1, 15},
                  {150, 2, 10}, {152, 2, 300}, {154, 2, 20}, {156, 2, 400}, {158, 2, -5}, {160, 2, 70},
                  {162, 2, 6}, {164, 2, 80}, {166, 2, 1}, {168, 2, 3}, {170, 2, 2}, {172, 2, 4}, {174, 2, 0},
                  {944, 1, 255}, {945, 1, 0}, {946, 2, 2264}, {948, 2, 0x69F},
                  // Region headers: active in bit 0, the type code above it.
                  {950, 2, 1 | 5 << 1}, {952, 2, -1}, {954, 2, 300}, {956, 2, 2}, {958, 2, 70000 & 0xFFFF},
                  {960, 2, 0xFFC3}, {962, 2, 0xC82}, {964, 2, 15 << 1}, {974, 2, 1 | 160 << 6}, {978, 2, 15 << 1}},
                 mode ? "correlation trace" : "main trace");
    if (mode == 0) {
      // The main view: its blend and its unshifted flare.
      ExpectFields(p, 0,
                   {{176, 4, 0x500A04}, {548 + 4 * 92, 4, 0xFFF00000}, {920, 2, 128}, {922, 1, 0xF4}, {923, 1, 0},
                    {924, 2, 200}, {926, 2, 100}, {928, 4, 65535}, {932, 2, 512}, {934, 2, 0}, {936, 2, 25805},
                    {938, 2, 32767}, {940, 2, -32768}, {942, 2, -210}, {992, 4, 0x1004008}, {996, 2, 0xA5},
                    {998, 1, 77}},
                   "main trace view");
    } else {
      // The correlation view saturates its blend at 512; region 1's cell
      // follows region 0's six with no gap.
      ExpectFields(p, 0,
                   {{180, 4, 4 << 8}, {920, 2, 512}, {922, 1, 0x30}, {924, 2, 5}, {926, 2, 65535}, {928, 4, 1234},
                    {992, 4, 0x407FFFF8}, {996, 2, 0x5A}, {998, 1, 77}, {992 + 6 * 8 + 4, 2, 0x33}},
                   "correlation trace view");
    }
    // Six tiles of region 0 and one of region 1 are printed; being inactive doesn't take a
    // region's tiles out of the trace.
    EXPECT_EQ(t->printedSize(), Trace::kHeader + 8 * 7u);
  }
}

TEST(PdafTrace, TheSharedCodes) {
  struct {
    RoiType type;
    uint32_t code;
  } const types[] = {{0x0F, 0}, {0x1F, 1}, {0x20, 2}, {0x21, 3}, {0x22, 4}, {0x23, 5}, {0, 15}, {0x24, 15}, {0x10, 15}};
  for (auto const& c : types) EXPECT_EQ(Debug::TypeCode(c.type), c.code) << int(c.type);
  struct {
    int32_t value;
    uint32_t code;
  } const flows[] = {{FLOW_NA, 0}, {FLOW_NO_DATA, 1}, {FLOW_TRACKING, 4}, {FLOW_PENDING, 2}, {FLOW_LOCKED, 3}, {-1, 0}},
    methods[] = {{METHOD_PDAF, 3}, {METHOD_CBAF_ONESHOT, 1}, {METHOD_CBAF_PEAKTRACKING, 2}, {METHOD_NONE, 0}, {7, 0}};
  for (auto const& c : flows) EXPECT_EQ(Debug::FlowCode(c.value), c.code) << c.value;
  for (auto const& c : methods) EXPECT_EQ(Debug::MethodCode(c.value), c.code) << c.value;
  // The flash code: the state itself up to 3, else 0.
  for (uint8_t flash : {0, 1, 3, 4, 200}) {
    Output o{};
    o.frame.flashState = flash;
    uint8_t out[16] = {};
    Debug::SaveOutput(o, out);
    EXPECT_EQ(Read(out, 2, 2), (flash <= 3 ? flash : 0u) << 3) << int(flash);
  }
  // The search direction: bit 59 when the first position is below the
  // last, bit 60 when above; neither without positions.
  struct {
    int16_t count;
    uint8_t first, last;
    uint64_t bits;
  } const searches[] = {{2, 1, 9, 1}, {2, 9, 1, 2}, {3, 5, 5, 0}, {0, 1, 9, 0}, {33, 1, 9, 0}, {-1, 1, 9, 0}};
  auto const scene = std::make_unique<Scene>();
  Controller controller;
  for (auto const& c : searches) {
    Output o{};
    o.searchPosCount = c.count;
    o.searchPos[0] = c.first;
    // The last position goes to index count - 1 when the count is usable. Otherwise it goes to
    // index 1, which keeps the write inside the array.
    o.searchPos[c.count > 1 && c.count <= 32 ? c.count - 1 : 1] = c.last;
    uint8_t out[16] = {};
    Debug::SaveStateCorr(*scene, controller, o, out);
    EXPECT_EQ(Read(out, 8, 8) >> 59 & 3, c.bits) << c.count << " " << int(c.first) << " " << int(c.last);
  }
}

}  // namespace
