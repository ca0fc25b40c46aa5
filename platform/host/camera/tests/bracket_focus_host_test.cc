// A bracketed capture's focus windows through the camera host driver on
// the newest generation: board 196's IMX343 under a grey card with its
// exposure loop running, metadata buffers with the statistics section
// (boot argument 1), so each frame's statistics header shows the host the
// focus windows the frame was measured with (their sizes, origins and
// enables). The host places focus windows (0x8401, weighted by 0x8403) and
// makes one the floating window (0x8412), then asks for an exposure
// bracket (0x0222) with a focus window of its own. The frames of the burst
// are marked in their exposure section (bracketing active, the frame's
// index, the last frame); on them the statistics measure the bracket's
// window alone, and from the frame after the last the host's windows
// again, as they were before the burst. (A face window needs faces from
// the detection, which no frame of this stream has: the statistics place
// none, burst or not.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "focus_records.h"
#include "grey_card_stream.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"
#include "meta_words.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::AFWindow;
using host::camera::testing::GreyCard;
using host::camera::testing::U16;
using host::camera::testing::U32;

constexpr uint32_t kMetaSize = GreyCard::kMetaSize;
constexpr uint16_t kBracketSet = 0x0222;
constexpr uint32_t kBracketRecord = 292;
constexpr uint32_t kWidth = GreyCard::kWidth, kHeight = GreyCard::kHeight;

// The host metadata's directory words: the exposure section and the
// statistics section.
constexpr uint32_t kExposureEntry = 0x1C, kStatsEntry = 0x40;
// The exposure section's bracket marks: active, the frame's index in the
// burst, its last frame.
constexpr uint32_t kBracketActive = 12, kBracketIndex = 13, kBracketLast = 14;
// The statistics header: the focus windows' sizes (width << 16 | height),
// enables and origins (x, then y), in the statistics domain; the
// decimation shifts (x, y) of that domain; the floating window's index.
constexpr uint32_t kAFSize = 0x44, kAFOn = 0x94, kAFOriginX = 0x3F04, kAFOriginY = 0x3F44, kFloatIndex = 0x100,
                   kDecimation = 0xB6, kHeaderSize = 16392;
constexpr unsigned kWindows = 16;

// One focus window as the statistics header shows it.
struct Window {
  uint32_t size = 0, x = 0, y = 0;
  uint8_t on = 0;
  bool operator==(Window const& o) const { return size == o.size && x == o.x && y == o.y && on == o.on; }
};

// What one frame's metadata shows.
struct Seen {
  uint32_t frame = 0;
  uint8_t active = 0, index = 0, last = 0;
  uint16_t floatIndex = 0;
  uint8_t shiftX = 0, shiftY = 0;
  Window windows[kWindows];
};

std::string Describe(Seen const& s) {
  std::string d = "frame " + std::to_string(s.frame) + " bracket " + std::to_string(s.active) + "/" +
                  std::to_string(s.index) + "/" + std::to_string(s.last) + " float " + std::to_string(s.floatIndex) + ":";
  for (unsigned i = 0; i < kWindows; ++i) {
    Window const& w = s.windows[i];
    if (!w.on && !w.size) continue;
    d += " [" + std::to_string(i) + (w.on ? " on " : " off ") + std::to_string(w.x) + "," + std::to_string(w.y) + " " +
         std::to_string(w.size >> 16) + "x" + std::to_string(w.size & 0xFFFF) + "]";
  }
  return d;
}

// An exposure bracket of `biases` (1/256 EV each) with focus windows
// {index, x, y, width, height in thousandths of the frame}.
struct BracketWindow {
  uint32_t index;
  uint16_t x, y, w, h;
};
std::vector<uint8_t> Bracket(std::vector<int16_t> const& biases, std::vector<BracketWindow> const& windows,
                             uint16_t channel = 0, uint32_t size = kBracketRecord) {
  std::vector<uint8_t> r = Record(kBracketSet, size, channel);
  if (size < 240) return r;
  Put<uint16_t>(&r, 12, static_cast<uint16_t>(biases.size()));
  for (size_t i = 0; i < biases.size() && i < 12; ++i) Put<int16_t>(&r, 14 + 2 * static_cast<uint32_t>(i), biases[i]);
  Put<uint16_t>(&r, 38, static_cast<uint16_t>(windows.size()));
  for (size_t i = 0; i < windows.size() && i < 16; ++i) {
    uint32_t const at = 40 + 12 * static_cast<uint32_t>(i);
    Put<uint32_t>(&r, at, windows[i].index);
    Put<uint16_t>(&r, at + 4, windows[i].x), Put<uint16_t>(&r, at + 6, windows[i].y);
    Put<uint16_t>(&r, at + 8, windows[i].w), Put<uint16_t>(&r, at + 10, windows[i].h);
  }
  Put<uint32_t>(&r, 232, 1000000);
  Put<uint16_t>(&r, 236, 0xFFFF);
  return r;
}

// A frame's marks and windows; false for a buffer without both sections.
bool Read(uint8_t const* bytes, host::camera::HostMeta const& m, Seen* s) {
  uint32_t const ae = U32(bytes + kExposureEntry), st = U32(bytes + kStatsEntry);
  if (!ae || !st || uint64_t{st} + kHeaderSize > kMetaSize || !U32(bytes + st)) return false;
  s->frame = m.frame;
  s->active = bytes[ae + kBracketActive];
  s->index = bytes[ae + kBracketIndex];
  s->last = bytes[ae + kBracketLast];
  uint8_t const* h = bytes + st;
  s->floatIndex = U16(h + kFloatIndex);
  s->shiftX = h[kDecimation];
  s->shiftY = h[kDecimation + 1];
  for (unsigned i = 0; i < kWindows; ++i)
    s->windows[i] = {U32(h + kAFSize + 4 * i), U32(h + kAFOriginX + 4 * i), U32(h + kAFOriginY + 4 * i), h[kAFOn + i]};
  return true;
}

using BracketFocusHost = host::camera::testing::GreyCardStream<Seen, &Read>;

// A window of `t` thousandths of a frame `size` pixels long, in input
// pixels (down to a multiple of 4), and as the statistics place its start
// and its length in their domain, decimated by `shift`.
uint32_t Stat(uint32_t t, uint32_t size) { return (size * t / 1000) & ~3u; }
uint32_t StatStart(uint32_t t, uint32_t size, uint8_t shift) { return (Stat(t, size) >> shift) & ~3u; }
uint32_t StatLength(uint32_t t, uint32_t size, uint8_t shift) { return ((Stat(t, size) >> shift) + 3) & ~3u; }

// The host's windows 0, 1 (the floating window) and 3 over the card; a
// bracket of three biases with focus window 2 alone. Malformed brackets
// first (an unknown channel, a window past 15, one byte short): refused,
// and no frame leaves the host's windows. The burst's three frames measure
// window 2 alone, where the bracket placed it (the floating window held
// off); the frame after its last and every frame after that measure the
// host's windows again, each as the frame before the burst had it.
TEST_F(BracketFocusHost, ABracketedCaptureMeasuresItsOwnFocusWindowsAndGivesTheHostsBackAfterItsLastFrame) {
  struct HostWindow {
    uint32_t index;
    uint16_t x, y;
  } const host[] = {{0, 100, 100}, {1, 500, 100}, {3, 100, 600}};
  constexpr uint16_t kSide = 200;
  BracketWindow const burst{2, 400, 400, kSide, kSide};
  std::vector<int16_t> const biases{-256, 0, 256};
  std::vector<Seen> seen;
  size_t sentAt = 0;
  Stream(30, &seen, [&](size_t k) {
    if (k == 6) {
      for (HostWindow const& w : host) EXPECT_EQ(Status(AFWindow(w.index, w.x, w.y, kSide, kSide)), kCIspCmdStatusDone);
      // The windows reach the statistics with their weights (0x8403).
      std::vector<uint8_t> weights = Record(0x8403, 28, 0);
      for (HostWindow const& w : host) weights[12 + w.index] = 1;
      EXPECT_EQ(Status(weights), kCIspCmdStatusDone);
      std::vector<uint8_t> floating = Record(0x8412, 14, 0);
      Put<uint16_t>(&floating, 12, 1u << 1);
      EXPECT_EQ(Status(floating), kCIspCmdStatusDone);
    }
    if (k == 10) {
      struct Bad {
        char const* what;
        std::vector<uint8_t> record;
      } const bad[] = {
          {"channel 9", Bracket(biases, {burst}, 9)},
          {"a focus window past 15", Bracket(biases, {{16, 400, 400, kSide, kSide}})},
          {"one byte short", Bracket(biases, {burst}, 0, kBracketRecord - 1)},
      };
      for (Bad const& b : bad) EXPECT_NE(Status(b.record), kCIspCmdStatusDone) << b.what;
    }
    if (k == 14) {
      EXPECT_EQ(Status(Bracket(biases, {burst})), kCIspCmdStatusDone);
      sentAt = k;
    }
  });
  if (HasFatalFailure()) return;
  ASSERT_GT(sentAt, 0u);
  auto trace = [&] {
    std::string t;
    for (Seen const& s : seen) t += Describe(s) + "\n";
    return t;
  };
  SCOPED_TRACE(trace());
  // The burst: three frames in a row from the first marked active.
  size_t first = 0;
  while (first < seen.size() && !seen[first].active) ++first;
  ASSERT_GE(first, sentAt) << "a frame of the burst before the bracket was sent";
  ASSERT_LT(first + biases.size(), seen.size()) << "no frame after the burst";
  // From the frame after the host's windows to the burst: the host's
  // windows, the floating one included, and no other.
  uint8_t const sx = seen[first].shiftX, sy = seen[first].shiftY;
  uint32_t const side = StatLength(kSide, kWidth, sx) << 16 | StatLength(kSide, kHeight, sy);
  Window want[kWindows];
  for (HostWindow const& w : host) want[w.index] = {side, StatStart(w.x, kWidth, sx), StatStart(w.y, kHeight, sy), 1};
  for (size_t k = 8; k < first; ++k) {
    EXPECT_EQ(seen[k].shiftX, sx) << "frame " << seen[k].frame;
    EXPECT_EQ(seen[k].shiftY, sy) << "frame " << seen[k].frame;
    EXPECT_EQ(seen[k].floatIndex, 1u) << "frame " << seen[k].frame;
    for (unsigned i = 0; i < kWindows; ++i) EXPECT_EQ(seen[k].windows[i], want[i]) << "frame " << seen[k].frame << " window " << i;
  }
  // The burst's frames: window 2 alone, at the bracket's rectangle.
  for (size_t b = 0; b < biases.size(); ++b) {
    Seen const& s = seen[first + b];
    EXPECT_EQ(s.active, 1u) << "frame " << s.frame;
    EXPECT_EQ(s.index, b) << "frame " << s.frame;
    EXPECT_EQ(s.last, b + 1 == biases.size() ? 1u : 0u) << "frame " << s.frame;
    for (unsigned i = 0; i < kWindows; ++i) {
      if (i == burst.index) {
        EXPECT_EQ(s.windows[i], (Window{side, StatStart(burst.x, kWidth, sx), StatStart(burst.y, kHeight, sy), 1}))
            << "frame " << s.frame;
      } else {
        EXPECT_EQ(s.windows[i].on, 0u) << "frame " << s.frame << " window " << i;
      }
    }
  }
  // After the last: the windows before the burst, to the stream's end.
  Seen const& before = seen[first - 1];
  for (size_t k = first + biases.size(); k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].active, 0u) << "frame " << seen[k].frame;
    for (unsigned i = 0; i < kWindows; ++i)
      EXPECT_EQ(seen[k].windows[i], before.windows[i]) << "frame " << seen[k].frame << " window " << i;
  }
}

}  // namespace
