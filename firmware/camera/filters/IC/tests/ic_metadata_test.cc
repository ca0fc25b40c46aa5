// The host metadata record read back for reprocessing and replay: a
// record of this firmware's version taken as it lies, an old record
// re-laid and upgraded step by step, the crop rule of version 1047, the
// tables of the input set-up, and records whose headers lie (every one
// refused or cut to what it holds, nothing written outside the buffer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/ic_metadata.h"
#include "camera/system_utilities.h"
#include "capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
T At(Bytes const& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <class T>
void Put(Bytes& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A record header: version, count and the offsets given.
struct Section {
  unsigned long index;
  uint32_t offset;
};
Bytes Record(size_t size, uint16_t version, uint32_t count, std::initializer_list<Section> sections) {
  Bytes b(size, 0);
  Put<uint16_t>(b, 0, version);
  Put<uint32_t>(b, 4, 0x11223344);
  Put<uint32_t>(b, 8, 0x55);
  Put<uint32_t>(b, 16, count);
  for (Section const& s : sections) Put<uint32_t>(b, 20 + 4 * s.index, s.offset);
  return b;
}

CICHostMetaSections Table() {
  CICHostMetaSections t;
  t.Init({});
  return t;
}

// A record laid out exactly as this firmware writes it.
Bytes CurrentRecord(CICHostMetaSections const& t) {
  Bytes b(t.Total(), 0);
  Put<uint16_t>(b, 0, CICHostMetaRecord::kVersion);
  EXPECT_EQ(t.HeaderPrepare(b.data(), b.size(), true), 0);
  return b;
}

uint32_t Off(CICHostMetaSections const& t, unsigned long s) { return t.Row(s)->offset; }

TEST(CameraICHostMetaRecord, ARecordOfThisVersionConvertsAsItLies) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  CICHostMetaSections const t = Table();
  Bytes b = CurrentRecord(t);
  uint32_t const s0 = Off(t, 0), s1 = Off(t, 1), s2 = Off(t, 2), s7 = Off(t, 7);
  Put<uint32_t>(b, 4, 0x11223344);    // frame time
  Put<uint32_t>(b, 8, 0x55);
  Put<uint32_t>(b, s0 + 16, 2);       // first pixel
  Put<uint16_t>(b, s0 + 400, 3);      // raw format index 3: 0xC0000
  Put<uint16_t>(b, s0 + 70, 5);       // pack
  Put<uint8_t>(b, s0 + 46, 1);        // configuration
  Put<uint32_t>(b, s0 + 376, 64);     // black level
  Put<uint32_t>(b, s2 + 0, 10000);    // integration us
  Put<uint32_t>(b, s2 + 4, 0x10200);  // gains, low 16 bits
  Put<uint32_t>(b, s2 + 8, 0x300);
  Put<uint32_t>(b, s2 + 5252, 0x100);
  Put<uint16_t>(b, s7 + 116, 0x200);
  Put<uint16_t>(b, s7 + 118, 0x100);
  Put<uint16_t>(b, s7 + 120, 0x400);
  Put<uint16_t>(b, s1 + 4, 640);
  Put<uint16_t>(b, s1 + 6, 480);
  uint16_t const crop[4] = {10, 20, 300, 200};
  std::memcpy(b.data() + s1 + 4130, crop, sizeof crop);
  // Section 15 is not enabled by default: nothing there to clear.
  Bytes const before = b;

  sICHostMetaSensor sensor;
  sensor.sensor = true;
  sensor.width = 640;
  sensor.height = 480;
  sensor.clock = 480000000;
  sensor.blackLevel = 64;
  sensor.bits = 10;
  sensor.channel = 2;
  uint32_t counter = 7, total = 0;
  sICHostMetaFrame m;
  ASSERT_EQ(ICHostMetaReprocess("IC0", 20, b.data(), b.size(), t, sensor, &counter, &m, &total), 0);
  EXPECT_EQ(total, 0u) << "not re-laid";
  EXPECT_EQ(yomble::testing::Snapshot().find("Metadata version"), std::string::npos);
  EXPECT_EQ(m.formatWord & 0xFF, BayerFirstPixelConvert(2));
  EXPECT_EQ((m.formatWord >> 16) & 0xFF, 12u);
  EXPECT_EQ((m.formatWord >> 32) & 0xF, 5u);
  EXPECT_TRUE(m.formatWord >> 40 & 1);
  EXPECT_EQ(m.source, 14u);
  EXPECT_EQ(m.frameTime, 0x5511223344ull);
  EXPECT_EQ(m.configIndex, 1);
  EXPECT_EQ(m.width, 640);
  EXPECT_EQ(m.integrationClocks, 4800000u);
  EXPECT_EQ(m.blackLevel, 64u << 6);
  EXPECT_EQ(m.blackLevelGain, 1024u * 256 / 960);
  EXPECT_EQ(m.gains[0], 0x200);
  EXPECT_EQ(m.gains[1], 0x300);
  EXPECT_EQ(m.hdrRatio, (0x100u << 8) / m.blackLevelGain);
  EXPECT_EQ(m.colourNorm, 0x400u * 4096 / 0x100);
  EXPECT_EQ(m.colourGains[1], 0x100u * 4096 / m.colourNorm);
  EXPECT_EQ(m.frameCounter, 8u);
  EXPECT_EQ(counter, 8u);
  EXPECT_TRUE(m.keyFrame) << "section 8's byte 552 is 0";
  EXPECT_EQ(std::vector<uint16_t>(m.crop, m.crop + 4), std::vector<uint16_t>(crop, crop + 4));
  // This version's record gets only the fixes of every version: none here.
  EXPECT_EQ(b, before);

  // A crop that does not fit is the whole image; a frame not balanced
  // normalises by 0x1000.
  Put<uint16_t>(b, s1 + 4130, 400);
  sensor.notBalanced = true;
  ASSERT_EQ(ICHostMetaReprocess("IC0", 20, b.data(), b.size(), t, sensor, &counter, &m, nullptr), 0);
  EXPECT_EQ(std::vector<uint16_t>(m.crop, m.crop + 4), (std::vector<uint16_t>{0, 0, 640, 480}));
  EXPECT_EQ(m.colourNorm, 0x1000u);
  EXPECT_EQ(m.colourGains[2], 0x100u);
}

TEST(CameraICHostMetaRecord, AnOldRecordIsReLaidAndUpgradedStepByStep) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  CICHostMetaSections const t = Table();
  // Version 20, 40 sections: 0, 1, 2, 7, 9 and 19 in reverse order, 7
  // and 9 shorter than this firmware's, section 30 which this firmware
  // does not enable by default, section 3 missing.
  size_t const size = 400000;
  uint32_t const o19 = 268, o9 = o19 + 35900, o7 = o9 + 100, o30 = o7 + 300, o2 = o30 + 96, o1 = o2 + 5260,
                 o0 = o1 + 4280;
  Bytes b = Record(size, 20, 40, {{0, o0}, {1, o1}, {2, o2}, {30, o30}, {7, o7}, {9, o9}, {19, o19}});
  Put<uint16_t>(b, o0 + 24, 1920);
  Put<uint16_t>(b, o0 + 26, 1080);
  Put<uint32_t>(b, o0 + 376, 16);
  Put<uint8_t>(b, o0 + 45, 10);
  Put<uint8_t>(b, o0 + 43, 0);
  Put<uint16_t>(b, o0 + 508, 4);
  Put<uint16_t>(b, o0 + 510, 6);
  Put<uint16_t>(b, o1 + 4, 1920);
  Put<uint16_t>(b, o1 + 6, 1080);
  Put<uint16_t>(b, o2 + 4, 0x123);
  Put<uint16_t>(b, o2 + 8, 0x456);
  Put<uint32_t>(b, o2 + 28, 0xAAAA);
  Put<uint32_t>(b, o2 + 32, 0xBBBB);
  Put<uint32_t>(b, o30, 0x5555);
  Put<uint16_t>(b, o7 + 88, 11);
  Put<uint16_t>(b, o7 + 90, 12);
  Put<uint16_t>(b, o7 + 92, 13);
  Put<uint32_t>(b, o7 + 296, 0x77777777);  // the last bytes the record holds of section 7
  Put<uint16_t>(b, o19 + 2, 100);
  Put<uint16_t>(b, o19 + 4, 50);
  // Module 0x247 in section 0's first word: section 7's byte 160 is cleared.
  Put<uint16_t>(b, o0, 0x247);
  Put<uint8_t>(b, o7 + 160, 9);

  sICHostMetaSensor sensor;
  uint32_t counter = 0, total = 0;
  sICHostMetaFrame m;
  ASSERT_EQ(ICHostMetaReprocess("IC0", 10, b.data(), b.size(), t, sensor, &counter, &m, &total), 0);
  EXPECT_NE(yomble::testing::Snapshot().find("Metadata version not matching, input(20), current(2563)."),
            std::string::npos);

  CICHostMetaRecord r;
  ASSERT_TRUE(r.Parse(b.data(), b.size()));
  EXPECT_EQ(r.CountGiven(), 62u);
  // Every section of the default layout plus 30 and 19, in index order.
  uint32_t at = 268;
  for (unsigned long s = 0; s < 62; ++s) {
    bool const part = t.Row(s)->enabled || s == 30 || s == 19;
    EXPECT_EQ(r.Offset(s), part ? at : 0u) << s;
    if (part) at += (CICHostMetaSections::kSizes[s] + 3u) & ~3u;
  }
  EXPECT_EQ(total, at);
  uint32_t const n0 = r.Offset(0), n1 = r.Offset(1), n2 = r.Offset(2), n3 = r.Offset(3), n7 = r.Offset(7),
                 n9 = r.Offset(9), n19 = r.Offset(19);
  // Contents moved with their sections; what a section lacked is zero.
  EXPECT_EQ(At<uint32_t>(b, r.Offset(30)), 0x5555u);
  EXPECT_EQ(At<uint32_t>(b, n2 + 28), 0xAAAAu);
  EXPECT_EQ(At<uint32_t>(b, n7 + 296), 0x77777777u);
  EXPECT_EQ(At<uint32_t>(b, n7 + 300), 0u) << "past what the record held of section 7";
  EXPECT_EQ(At<uint32_t>(b, n3), 0u) << "section 3 added empty";
  // The cascade from version 20.
  EXPECT_EQ(At<uint16_t>(b, n0 + 400), 5);
  EXPECT_EQ(At<uint32_t>(b, n2 + 1700), 256u);
  EXPECT_EQ(At<uint16_t>(b, n7 + 134), 11);
  EXPECT_EQ(At<uint16_t>(b, n7 + 138), 13);
  EXPECT_EQ(At<uint32_t>(b, n7 + 140), 256u);
  EXPECT_EQ(At<uint16_t>(b, n0 + 410), 1080);
  EXPECT_EQ(At<uint16_t>(b, n0 + 412), 1920);
  EXPECT_EQ(At<uint32_t>(b, n7 + 148), 256u);
  EXPECT_EQ(At<uint16_t>(b, n7 + 152), 0x123);
  EXPECT_EQ(At<uint16_t>(b, n7 + 154), 0x456);
  EXPECT_EQ(At<uint16_t>(b, n9 + 160), 256);
  EXPECT_EQ(At<uint16_t>(b, n1 + 4134), 1920);
  EXPECT_EQ(At<uint16_t>(b, n1 + 4136), 1080);
  EXPECT_EQ(At<uint16_t>(b, n1 + 4138), 0x101);
  EXPECT_EQ(At<uint32_t>(b, n9 + 176), 0xAAAAu);
  EXPECT_EQ(At<uint32_t>(b, n9 + 180), 0xBBBBu);
  EXPECT_EQ(At<uint16_t>(b, n7 + 216), static_cast<uint16_t>(0xDEFF00 / (0xFFFF - (16 << 6))));
  EXPECT_EQ(At<uint8_t>(b, n7 + 160), 0);
  EXPECT_EQ(At<uint16_t>(b, n19 + 35336), 103);
  EXPECT_EQ(At<uint16_t>(b, n19 + 35338), 53);
  EXPECT_EQ(At<uint16_t>(b, n19 + 35340), (100 * 66 + 261) & 0xFFC0);
  // The crop fix of versions up to 1046 (section 0's byte 43 is 0): the
  // origin written by the cascade (0) less the pair at 508.
  EXPECT_EQ(At<uint16_t>(b, n0 + 404), static_cast<uint16_t>(0 - 4));
  EXPECT_EQ(At<uint16_t>(b, n0 + 406), static_cast<uint16_t>(0 - 6));
  // The converted frame: the crop is the whole image (the upgrade cleared
  // it, then set it from the image).
  EXPECT_EQ(std::vector<uint16_t>(m.crop, m.crop + 4), (std::vector<uint16_t>{0, 0, 1920, 1080}));
  EXPECT_EQ((m.formatWord >> 16) & 0xFF, 3u) << "raw format 5 after the upgrade";
}

TEST(CameraICHostMetaRecord, Version1047KeepsItsCropUnlessItNamesAnAffectedBuild) {
  CICHostMetaSections const t = Table();
  struct {
    char const* build;
    uint8_t binned;
    uint16_t x404, p408;
  } const cases[] = {
      {"QuibISP-14.64.00", 0, 100 - 8, 0},
      {"QuibISP-14.63.03", 0, 100 - 8, 0},
      {"QuibISP-14.63.03", 1, 0, 777},
      {"QuibISP-14.65.00", 0, 100, 0},
      {"QuibISP-14.64.00X", 0, 100, 0},  // a longer name is another build
      {"", 1, 100, 0},
  };
  for (auto const& c : cases) {
    Bytes b = CurrentRecord(t);
    Put<uint16_t>(b, 0, 1047);
    uint32_t const s0 = Off(t, 0);
    std::strcpy(reinterpret_cast<char*>(b.data() + s0 + 96), c.build);
    Put<uint8_t>(b, s0 + 43, c.binned);
    Put<uint16_t>(b, s0 + 404, 100);
    Put<uint16_t>(b, s0 + 508, 8);
    Put<uint16_t>(b, s0 + 512, 777);
    HostMetadataUpdate(b.data(), b.size());
    EXPECT_EQ(At<uint16_t>(b, s0 + 404), c.x404) << c.build;
    EXPECT_EQ(At<uint16_t>(b, s0 + 408), c.p408) << c.build;
  }
}

TEST(CameraICHostMetaRecord, InputTables) {
  struct {
    uint16_t index;
    uint32_t raw;
  } const raw[] = {{0, 0x70000}, {1, 0xB0000}, {4, 0xF0000}, {7, 0x10000}, {8, 0}, {0xFFFF, 0}};
  for (auto const& c : raw) EXPECT_EQ(ICHostMetaRawFormat(c.index), c.raw) << c.index;
  struct {
    uint32_t index;
    int32_t pixel;
  } const pixel[] = {{0, 0}, {4, 9}, {5, -1}, {7, 18}, {11, 16}, {14, 10}, {15, 4}, {16, -1}, {255, -1}};
  for (auto const& c : pixel) EXPECT_EQ(ICHostMetaDmaPixelFormat(uint64_t{c.index} << 16 | 0xFF), c.pixel) << c.index;
}

// Headers that lie: each parses to what the buffer holds; the conversion
// and the upgrade never write outside a section or the buffer.
TEST(CameraICHostMetaRecord, MalformedHeadersAreCutToWhatTheRecordHolds) {
  struct {
    char const* what;
    Bytes record;
    size_t size;  // the size given (<= record's)
    bool parses;
    int rc;
    unsigned long used, refused;
    std::vector<unsigned long> present;
  } const cases[] = {
      {"empty", {}, 0, false, -1, 0, 0, {}},
      {"shorter than the header", Bytes(267, 0), 267, false, -1, 0, 0, {}},
      {"a huge count", Record(1000, 0xA03, 0xFFFFFFFF, {{0, 268}, {61, 600}}), 1000, true, -1, 62, 0, {0, 61}},
      {"an offset inside the header", Record(1000, 0xA03, 62, {{0, 264}, {1, 4}}), 1000, true, 0, 62, 2, {}},
      {"unaligned", Record(1000, 0xA03, 62, {{0, 270}}), 1000, true, 0, 62, 1, {}},
      {"at the end", Record(1000, 0xA03, 62, {{0, 1000}, {1, 996}}), 1000, true, 0, 62, 1, {1}},
      {"far past the end", Record(1000, 0xA03, 62, {{0, 0xFFFFFFFC}}), 1000, true, 0, 62, 1, {}},
      {"beyond the count", Record(1000, 0xA03, 2, {{0, 268}, {5, 400}}), 1000, true, -1, 2, 0, {0}},
  };
  CICHostMetaSections const t = Table();
  for (auto const& c : cases) {
    CICHostMetaRecord r;
    Bytes b = c.record;
    EXPECT_EQ(r.Parse(b.empty() ? nullptr : b.data(), c.size), c.parses) << c.what;
    EXPECT_EQ(r.CountUsed(), c.used) << c.what;
    EXPECT_EQ(r.Refused(), c.refused) << c.what;
    std::vector<unsigned long> present;
    for (unsigned long s = 0; s < 62; ++s)
      if (r.Present(s)) present.push_back(s);
    EXPECT_EQ(present, c.present) << c.what;
    // The whole path: refused (no header, no room for this firmware's
    // layout), or taken with nothing in it; the record untouched either
    // way (no section of the firmware fits in it) and nothing written past
    // the buffer (the guard bytes).
    Bytes guarded = b;
    guarded.resize(b.size() + 64, 0xA5);
    uint32_t counter = 0;
    sICHostMetaFrame m;
    int const rc = ICHostMetaReprocess("IC0", 0, guarded.empty() ? nullptr : guarded.data(), c.size, t, {},
                                       &counter, &m, nullptr);
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(Bytes(guarded.begin(), guarded.begin() + static_cast<long>(b.size())), b) << c.what << ": untouched";
    for (size_t i = b.size(); i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xA5) << c.what;
  }
}

TEST(CameraICHostMetaRecord, ExtentsRunToTheNextSectionInAddressOrder) {
  // Section 7 before section 0 in memory; section 0 only 100 bytes long,
  // so its fields at 376 and 400 lie outside it.
  Bytes b = Record(2000, 100, 62, {{0, 1000}, {7, 268}, {2, 1100}});
  CICHostMetaRecord r;
  ASSERT_TRUE(r.Parse(b.data(), b.size()));
  EXPECT_EQ(r.Length(7), 1000u - 268);
  EXPECT_EQ(r.Length(0), 100u);
  EXPECT_EQ(r.Length(2), 900u);
  EXPECT_EQ(r.Field(b.data(), 0, 96, 4), b.data() + 1096);
  EXPECT_EQ(r.Field(b.data(), 0, 97, 4), nullptr);
  EXPECT_EQ(r.Field(b.data(), 0, ~0ull - 1, 4), nullptr) << "no wrap";
  EXPECT_EQ(r.Field(b.data(), 3, 0, 1), nullptr);
  Bytes const before = b;
  unsigned long const skipped = HostMetadataUpdate(b.data(), b.size());
  EXPECT_GT(skipped, 0u);
  // Only the fields inside their sections changed: section 7's (148, 152
  // from section 2, 312 to 324 lie inside its 732 bytes), nothing in
  // section 0 past its 100 bytes, nothing in the header.
  EXPECT_EQ(At<uint32_t>(b, 268 + 148), 256u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 268), Bytes(before.begin(), before.begin() + 268));
  EXPECT_EQ(Bytes(b.begin() + 1000, b.begin() + 1100), Bytes(before.begin() + 1000, before.begin() + 1100));
}

TEST(CameraICHostMetaRecord, ReLayingRefusesALayoutThatDoesNotFitAndLeavesTheRecord) {
  CICHostMetaSections const t = Table();
  // 16960 bytes hold the default layout; one section more does not.
  Bytes fits = Record(t.Total(), 1, 1, {{0, 268}});
  sICHostMetaRelay relay;
  EXPECT_EQ(HostMetadataOffsetAdjust(fits.data(), fits.size(), t, &relay), 0);
  EXPECT_EQ(relay.total, t.Total());
  EXPECT_EQ(relay.added, 10u + 1);  // sections 1-10 and 29
  Bytes big = Record(t.Total(), 1, 62, {{0, 268}, {46, 600}});
  Bytes const before = big;
  EXPECT_EQ(HostMetadataOffsetAdjust(big.data(), big.size(), t, &relay), -1);
  EXPECT_EQ(big, before);
  EXPECT_EQ(HostMetadataOffsetAdjust(nullptr, 1000, t, &relay), -1);
}

// A replayed frame's results into the outgoing record: the projector
// section, the matching-version sections, the flash-gated word, and
// nothing where either record lacks the section.
TEST(CameraICHostMetaRecord, AReplayedFramesResultsGoIntoTheOutgoingRecord) {
  CICHostMetaSections t;
  t.Init({false, true, false});  // with section 28
  // Both records: the default layout plus 28, and sections 35, 40, 44
  // in the input only (the output lacks them: skipped).
  Bytes in = CurrentRecord(t), out = CurrentRecord(t);
  uint32_t const s28 = Off(t, 28), s0 = Off(t, 0), s2 = Off(t, 2), s7 = Off(t, 7);
  for (uint32_t k = 0; k < 116; ++k) in[s28 + k] = static_cast<uint8_t>(k + 1);
  Put<uint32_t>(in, s0 + 504, 0xABCD);
  Put<uint32_t>(in, s0 + 540, 0x1234);
  Put<uint8_t>(in, s0 + 756, 9);
  Put<uint32_t>(in, s2 + 3064, 77);
  Put<uint16_t>(in, s2 + 5224, 88);
  Put<uint32_t>(in, s7 + 308, 99);
  Put<uint32_t>(out, s2 + 3064, 55);
  CICHostMetaRecord ip, op;
  ASSERT_TRUE(ip.Parse(in.data(), in.size()));
  ASSERT_TRUE(op.Parse(out.data(), out.size()));
  unsigned long const skipped = ICHostMetaInject(in.data(), ip, out.data(), op);
  EXPECT_GT(skipped, 0u) << "sections 44 and 54 are in neither record";
  EXPECT_EQ(Bytes(out.begin() + s28, out.begin() + s28 + 116), Bytes(in.begin() + s28, in.begin() + s28 + 116));
  EXPECT_EQ(At<uint32_t>(out, s0 + 504), 0xABCDu);
  EXPECT_EQ(At<uint32_t>(out, s0 + 540), 0x1234u);
  EXPECT_EQ(out[s0 + 756], 9);
  EXPECT_EQ(At<uint16_t>(out, s2 + 5224), 88);
  EXPECT_EQ(At<uint32_t>(out, s7 + 308), 99u);
  EXPECT_EQ(At<uint32_t>(out, s2 + 3064), 0u) << "no flash in the replayed frame: cleared";
  // A flash fired: the word is carried.
  Put<uint8_t>(in, s0 + 42, 1);
  ICHostMetaInject(in.data(), ip, out.data(), op);
  EXPECT_EQ(At<uint32_t>(out, s2 + 3064), 77u);
  // Without the output's projector section nothing is written there, and
  // a record of nothing takes nothing.
  Bytes small = Record(300, 0xA03, 62, {{0, 268}});
  CICHostMetaRecord sp;
  ASSERT_TRUE(sp.Parse(small.data(), small.size()));
  Bytes const before = small;
  EXPECT_GT(ICHostMetaInject(in.data(), ip, small.data(), sp), 0u);
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 268), Bytes(before.begin(), before.begin() + 268));
}

}  // namespace
