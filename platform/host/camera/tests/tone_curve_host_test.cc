// The global tone curve through the camera host driver on the newest
// generation: board 196's IMX343 under a grey card with its exposure loop
// running. Every frame with statistics takes its RGB histogram from the
// engine to the channel's tone curve, which computes a curve and sends it
// back to the algorithm control; the algorithm control writes the curve it
// holds into each frame's tone-curve section (word 0x34, the 257 entries
// at byte 36). A fresh tone curve publishes nothing and marks the host's
// tone-curve record frozen (word 0x28, byte 12) until the host starts its
// adaptation (0xC300).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "grey_card_stream.h"
#include "image_fixture.h"
#include "meta_words.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::GreyCard;
using host::camera::testing::U32;

constexpr uint32_t kMetaSize = GreyCard::kMetaSize;
constexpr uint32_t kWidth = GreyCard::kWidth, kHeight = GreyCard::kHeight;
constexpr uint16_t kAdaptationStart = 0xC300;

// The host metadata's directory words: the tone-curve filter's record and
// the tone curve; the record's frozen word, the curve's place and length.
constexpr uint32_t kToneRecordEntry = 0x28, kToneCurveEntry = 0x34;
constexpr uint32_t kFrozen = 12, kCurveAt = 36, kCurveEntries = 257;

// What one frame's metadata shows of the tone curve.
struct Seen {
  uint32_t frame = 0;
  bool hasRecord = false, hasCurve = false;
  uint32_t frozen = 0;
  uint16_t curve[kCurveEntries] = {};
  bool Nonzero() const {
    for (uint16_t v : curve)
      if (v) return true;
    return false;
  }
};

// A frame's tone-curve record and curve.
bool Read(uint8_t const* bytes, host::camera::HostMeta const& m, Seen* s) {
  s->frame = m.frame;
  uint32_t const rec = U32(bytes + kToneRecordEntry), curve = U32(bytes + kToneCurveEntry);
  s->hasRecord = rec && uint64_t{rec} + kFrozen + 4 <= kMetaSize;
  if (s->hasRecord) s->frozen = U32(bytes + rec + kFrozen);
  s->hasCurve = curve && uint64_t{curve} + kCurveAt + sizeof s->curve <= kMetaSize;
  if (s->hasCurve) std::memcpy(s->curve, bytes + curve + kCurveAt, sizeof s->curve);
  return true;
}

using ToneCurveHost = host::camera::testing::GreyCardStream<Seen, &Read>;

// Before the host starts the adaptation: no curve on any frame, the record
// frozen. Malformed starts (a short record, an unknown channel) are refused
// and change nothing. From a few frames after the start: every frame
// carries a rising curve from 0 with its terminator, and the record is no
// longer frozen.
TEST_F(ToneCurveHost, AfterTheHostStartsTheAdaptationEveryFrameCarriesTheChannelsToneCurve) {
  constexpr size_t kBad = 4, kStart = 10, kSettle = 4, kFrames = 24;
  std::vector<Seen> seen;
  size_t startedAt = 0;
  Stream(kFrames, &seen, [&](size_t k) {
    if (k == kBad) {
      struct Bad {
        char const* what;
        std::vector<uint8_t> record;
      } const bad[] = {
          {"one byte short", Record(kAdaptationStart, 11, 0)},
          {"channel 9", Record(kAdaptationStart, 12, 9)},
      };
      for (Bad const& b : bad) EXPECT_NE(Status(b.record), kCIspCmdStatusDone) << b.what;
    }
    if (k == kStart) {
      EXPECT_EQ(Status(Record(kAdaptationStart, 12, 0)), kCIspCmdStatusDone);
      startedAt = k;
    }
  });
  if (HasFatalFailure()) return;
  ASSERT_EQ(startedAt, kStart);
  for (size_t k = 0; k < kStart; ++k) {
    Seen const& s = seen[k];
    ASSERT_TRUE(s.hasCurve && s.hasRecord) << "frame " << s.frame;
    EXPECT_FALSE(s.Nonzero()) << "frame " << s.frame << ": a curve before the adaptation started";
    if (k >= 2) {
      EXPECT_EQ(s.frozen, 1u) << "frame " << s.frame;
    }
  }
  for (size_t k = kStart + kSettle; k < seen.size(); ++k) {
    Seen const& s = seen[k];
    ASSERT_TRUE(s.hasCurve && s.hasRecord) << "frame " << s.frame;
    EXPECT_EQ(s.curve[0], 0u) << "frame " << s.frame;
    EXPECT_GT(s.curve[255], s.curve[128]) << "frame " << s.frame;
    EXPECT_GT(s.curve[128], 0u) << "frame " << s.frame;
    EXPECT_EQ(s.curve[256], 0xFFFFu) << "frame " << s.frame;
    EXPECT_EQ(s.frozen, 0u) << "frame " << s.frame;
  }
}

}  // namespace
