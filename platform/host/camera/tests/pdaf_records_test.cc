// The host's reading of the phase-detection filter's output: result
// records by offset, summary lines, and ":pdaf:" traces printed by the
// firmware's own printer, decoded back to the bytes of the trace and the
// focus map; malformed lines and records refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "camera/pdaf_filter.h"
#include "camera/pdaf_trace.h"
#include "capture.h"
#include "host/camera/pdaf_records.h"
#include "yomble/logger.h"

namespace {

using host::camera::PdafTrace;
using host::camera::PdafTraceReader;

// The firmware's struct is filled by member name where it has members and by raw offset inside its
// byte arrays, then read back through the host's reader from plain bytes. A disagreement about any
// offset checked here shows up as a wrong value.
TEST(PdafRecords, AResultRecordByItsOffsets) {
  auto r = std::make_unique<CPDAFResult>();
  // Zeroing first leaves no stray heap bytes in the members and array parts the test doesn't set.
  std::memset(r.get(), 0, sizeof *r);
  r->channel = 1, r->flow = 2, r->frameNumber = 77, r->focusPos = 100, r->focusPosGoal = 131, r->targetPos = 130.5f;
  r->validPercent = 64, r->focusStable = 1, r->muteFocusHint = 1;
  r->region[0] = 0x1F;
  int32_t const index = 2, rect[4] = {100, 200, 300, 400};
  std::memcpy(r->region + 4, &index, 4);
  // The 8 skips what precedes the rectangles and the 16 skips the first of them (four int32), so
  // the values land in the second: 400 is read back as regions[1][3].
  std::memcpy(r->region + 8 + 16, rect, 16);
  uint32_t const tag = 0xdeadbeef;
  std::memcpy(r->focusNow + 40, &tag, 4);
  // The two debug bytes are one little-endian 16-bit tag: 0x1D, 0x02 reads as 0x021D.
  r->debug[0] = 0x1D, r->debug[1] = 0x02, r->focusMap[0] = 1;
  r->focusRect[2] = 640, r->verticalMode = 1;
  host::camera::PdafResult o;
  auto const* bytes = reinterpret_cast<uint8_t const*>(r.get());
  ASSERT_TRUE(host::camera::ReadPdafResult(bytes, sizeof *r, &o));
  EXPECT_EQ(o.channel, 1u);
  EXPECT_EQ(o.flow, 2u);
  EXPECT_EQ(o.frame, 77u);
  EXPECT_EQ(o.focusPosGoal, 131);
  EXPECT_EQ(o.targetPos, 130.5f);
  EXPECT_EQ(o.validPercent, 64);
  EXPECT_EQ(o.muteFocusHint, 1);
  EXPECT_EQ(o.regionType, 0x1F);
  EXPECT_EQ(o.regionIndex, 2);
  EXPECT_EQ(o.regions[1][3], 400);
  EXPECT_EQ(o.focusNowTag, 0xdeadbeefu);
  EXPECT_EQ(o.debugTag, 0x021D);
  EXPECT_EQ(o.focusMapValid, 1);
  EXPECT_EQ(o.focusRect[2], 640u);
  EXPECT_EQ(o.verticalMode, 1);
  // One byte less than the struct must be refused, since a reader that trusted the pointer alone
  // would run past the end of the record.
  EXPECT_FALSE(host::camera::ReadPdafResult(bytes, sizeof *r - 1, &o)) << "a short record";
  EXPECT_FALSE(host::camera::ReadPdafResult(nullptr, sizeof *r, &o));
}

TEST(PdafRecords, SummaryLines) {
  host::camera::PdafSummary s;
  // The zero-padded frame number is decimal: 0000012 has to give 12, not the 10 an octal reading
  // would. Of the positions, 130 is the goal and the bracketed 129.60 the target.
  ASSERT_TRUE(host::camera::ParsePdafSummary(
      "PDAF:CH0 OUT #0000012 TRACKING 100 > 130 (129.60) 99% --- [  1.00:  0:255] DEFLT   200lx  35:F-!:000      396ms",
      &s));
  EXPECT_EQ(s.channel, 0u);
  EXPECT_EQ(s.label, "OUT");
  EXPECT_EQ(s.frame, 12);
  EXPECT_EQ(s.flow, "TRACKING");
  EXPECT_EQ(s.focusPosGoal, 130);
  EXPECT_DOUBLE_EQ(s.targetPos, 129.60);
  EXPECT_EQ(s.validPercent, 99);
  EXPECT_EQ(s.region, "DEFLT");
  EXPECT_EQ(s.lux, 200);
  EXPECT_EQ(s.timeMs, 396);
  // The other label, a flow and numbers padded with extra spaces, and a region name containing a
  // slash must still split into the same fields.
  ASSERT_TRUE(host::camera::ParsePdafSummary(
      "PDAF:CH1 CAF #0000003 DROPPED  100 > 9999 (  0.00)  0% --X [  0.00:  0:  0] N/SET     0lx   0:--!:000       0ms",
      &s));
  EXPECT_EQ(s.flow, "DROPPED");
  EXPECT_EQ(s.label, "CAF");
  // Sharing the "PDAF:" prefix, or even the channel part, isn't enough to be taken for a summary.
  for (char const* bad : {"", "PDAF: logging(0x00000010)", "PDAF:CH0 DMARECV    #00000009 (SUSPENDED)",
                          "PDAF:CH0 XYZ #0000012 TRACKING 100 > 130 (129.60) 99% --- [  1.00:  0:255] DEFLT   200lx"})
    EXPECT_FALSE(host::camera::ParsePdafSummary(bad, &s)) << bad;
}

TEST(PdafRecords, TracesPrintedByTheFirmwareDecodeBack) {
  // A channel trace and a focus map as the filter prints them.
  auto t = std::make_unique<PDAF::Trace::Channel>();
  PDAF::FrameInfo frame{};
  frame.camera = 2, frame.frameNumber = 41, frame.lensPos = 120;
  auto scene = std::make_unique<PDAF::Scene>();
  // The tile grids set the expected cell counts: 6 x 4 = 24 for region 0, plus 2 x 2 = 4 for
  // region 1, makes the 28 checked below.
  scene->regions[0].tiles = {6, 4};
  scene->regions[1].tiles = {2, 2};
  PDAF::Trace::Channel::Set(nullptr, nullptr, scene.get(), nullptr, &frame, nullptr, 1, *t);
  PDAF::FocusMap map{};
  // With 3 columns and 2 rows only six cells are in use, so cells[5] is the last of them. The
  // reader has to return exactly six, and the negative defocus shows that the sign survives.
  map.valid = 1, map.index = 9, map.lensPosition = 133, map.columns = 3, map.rows = 2;
  map.cells[5].defocus = -512;
  // Capture has to be on before anything is printed, and the clear keeps earlier log text out of
  // what the reader is given.
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  PDAF::Trace::Channel::Print(*t);
  // An ordinary log line between the two traces: the reader must pass over it without counting it
  // as dropped.
  CLogger::Print("PDAF:CH2 OUT #0000041 NO_DATA  120 > 9999 (  0.00)  0%% --- [  0.00:  0:  0] DEFLT     0lx   0:--!:000       0ms\n");
  // The header leaves its JSON string open after "data"; the base64 lines printed next carry the
  // content, and the last of them closes the object.
  CLogger::Print(":pdaf:{\"ch\":%d,\"index\":%lld,\"type\":\"%s\",\"data\":\"..\n", 2, 9ll, "focusmap");
  PDAF::Trace::PrintBase64Buffer(reinterpret_cast<char const*>(&map), sizeof map, PDAF::Trace::kLineFormat,
                                 PDAF::Trace::kLastLineFormat, PDAF::Trace::kLineChars);
  PdafTraceReader reader;
  reader.Text(yomble::testing::Captured());
  ASSERT_EQ(reader.Traces().size(), 2u);
  EXPECT_EQ(reader.Dropped(), 0u);
  PdafTrace const& a = reader.Traces()[0];
  EXPECT_EQ(a.channel, 2);
  EXPECT_EQ(a.index, 41);
  EXPECT_EQ(a.type, "channel");
  // A channel trace is printed only up to printedSize(), so that is the length to expect.
  // Asserting it first also keeps the memcmp within both buffers.
  ASSERT_EQ(a.bytes.size(), t->printedSize());
  EXPECT_EQ(std::memcmp(a.bytes.data(), t->bytes, a.bytes.size()), 0);
  host::camera::PdafTraceRecord rec;
  ASSERT_TRUE(host::camera::ReadPdafTraceRecord(a.bytes, &rec));
  EXPECT_EQ(rec.tag, 0x0106);
  EXPECT_EQ(rec.mode, 1);
  EXPECT_EQ(rec.lensPos, 120);
  EXPECT_EQ(rec.regionTiles[0], 24u);
  EXPECT_EQ(rec.cells, 28u);
  PdafTrace const& b = reader.Traces()[1];
  EXPECT_EQ(b.type, "focusmap");
  ASSERT_EQ(b.bytes.size(), sizeof map);
  host::camera::PdafFocusMap m;
  ASSERT_TRUE(host::camera::ReadPdafFocusMap(b.bytes, &m));
  EXPECT_EQ(m.index, 9);
  EXPECT_EQ(m.lensPosition, 133);
  ASSERT_EQ(m.defocus.size(), 6u);
  EXPECT_EQ(m.defocus[5], -512);
}

TEST(PdafRecords, TheDebugRecordSavedByTheFirmware) {
  auto scene = std::make_unique<PDAF::Scene>();
  auto md = std::make_unique<PDAF::Debug::Metadata>();
  std::memset(md.get(), 0, sizeof *md);
  PDAF::Sensor sensor{};
  PDAF::Controller controller;
  PDAF::Output output{};
  output.flow = PDAF::FLOW_TRACKING, output.focusPos = 101, output.targetPos = 130.25f;
  host::camera::PdafDebugRecord r;
  // An all-zero record lacks the tag that a save writes, so it is refused even though its size is
  // right.
  EXPECT_FALSE(host::camera::ReadPdafDebugRecord(md->bytes, sizeof md->bytes, &r)) << "never saved";
  // 300 saves overrun the 288-entry history by 12, so the test covers a ring that has wrapped.
  for (uint32_t k = 1; k <= 300; ++k) {
    output.frame.frameNumber = k, output.frame.lensPos = static_cast<uint16_t>(k);
    PDAF::Debug::Metadata::Save(sensor, output.frame, *scene, nullptr, &controller, &output, *md);
  }
  ASSERT_TRUE(host::camera::ReadPdafDebugRecord(md->bytes, sizeof md->bytes, &r));
  EXPECT_EQ(r.tag, 0x021D);
  EXPECT_EQ(r.frame, 300u);
  EXPECT_EQ(r.lensPos, 300);
  EXPECT_EQ(r.historyCount, 288);
  // Save k goes to slot (k - 1) % 288, so the newest, 300, is in slot 299 % 288 = 11, while the
  // count stays at 288.
  EXPECT_EQ(r.historyIndex, (300 - 1) % 288);
  EXPECT_EQ(r.newestFrame, 300);
  EXPECT_EQ(r.newestFlowCode, 4);
  EXPECT_EQ(r.newestFocusPos, 101);
  // The target is kept in sixteenths: 130.25 x 16 = 2084.
  EXPECT_EQ(r.newestTarget16, 2084);
  EXPECT_FALSE(host::camera::ReadPdafDebugRecord(md->bytes, sizeof md->bytes - 1, &r)) << "short";
  // The index lies 288 x 40 = 11520 bytes on from 8220, at 19740. Bytes 0x20, 0x01 make 0x0120 =
  // 288, one past the last slot, 287; following it would read outside the history.
  md->bytes[8220 + 288 * 40] = 0x20, md->bytes[8220 + 288 * 40 + 1] = 0x01;  // index 288
  EXPECT_FALSE(host::camera::ReadPdafDebugRecord(md->bytes, sizeof md->bytes, &r)) << "an index past the ring";
}

// A trace is a header line, data lines ending in "..", and a last one ending in a quote and brace.
// Each case breaks that form or the base64 inside it, and nothing partly decoded may come out as a
// trace.
TEST(PdafRecords, MalformedTraceLinesDropTheirTrace) {
  struct {
    char const* what;
    char const* text;
  } const cases[] = {
      {"data without a header", ":pdaf:..TWFu\"}\n"},
      {"a character outside the alphabet", ":pdaf:{\"ch\":0,\"index\":1,\"type\":\"channel\",\"data\":\"..\n:pdaf:..TW*u\"}\n"},
      {"a length no multiple of 4", ":pdaf:{\"ch\":0,\"index\":1,\"type\":\"channel\",\"data\":\"..\n:pdaf:..TWF\"}\n"},
      {"padding in the middle", ":pdaf:{\"ch\":0,\"index\":1,\"type\":\"channel\",\"data\":\"..\n:pdaf:..TQ==..\n:pdaf:..TWFu\"}\n"},
      {"a header cut short", ":pdaf:{\"ch\":0,\"index\":\n"},
      {"a data line without its end", ":pdaf:{\"ch\":0,\"index\":1,\"type\":\"channel\",\"data\":\"..\n:pdaf:..TWFu\n"},
      {"a second header before the end", ":pdaf:{\"ch\":0,\"index\":1,\"type\":\"channel\",\"data\":\"..\n"
                                          ":pdaf:{\"ch\":0,\"index\":2,\"type\":\"channel\",\"data\":\"..\n:pdaf:..TWFu\"}\n"},
  };
  for (auto const& c : cases) {
    // A fresh reader for each case, so that a trace left open or a drop counted by one can't
    // affect the next.
    PdafTraceReader reader;
    reader.Text(c.text);
    // At least one drop, not an exact count: only the loss of the trace has to be noticed.
    EXPECT_GE(reader.Dropped(), 1u) << c.what;
    // Here only the first trace is lost. The second header starts a new one, which ends properly,
    // so index 2 survives.
    if (std::string(c.what) == "a second header before the end") {
      ASSERT_EQ(reader.Traces().size(), 1u);
      EXPECT_EQ(reader.Traces()[0].index, 2);
    } else {
      EXPECT_TRUE(reader.Traces().empty()) << c.what;
    }
  }
  host::camera::PdafTraceRecord rec;
  EXPECT_FALSE(host::camera::ReadPdafTraceRecord(std::vector<uint8_t>(991), &rec));
  EXPECT_FALSE(host::camera::ReadPdafTraceRecord(std::vector<uint8_t>(995), &rec));
  host::camera::PdafFocusMap m;
  EXPECT_FALSE(host::camera::ReadPdafFocusMap(std::vector<uint8_t>(4143), &m));
}

}  // namespace
