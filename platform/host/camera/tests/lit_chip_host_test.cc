// The exposure and white-balance filters through the camera host driver on
// the newest generation, board 196's IMX343 under a grey card with its
// exposure loop running. Exposure bracketing: the host's bracket record
// (biases in 1/256 EV) goes in on "IO" and the frames' exposure sections
// show the bracket's exposures one a frame, then the loop takes the card
// back; malformed brackets come back refused and move no frame. White
// balance: a lock and manual gains from the host reach the frames'
// white-balance sections until the host resumes the filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::FramePools;

constexpr uint32_t kMetaSize = 0x5000;
constexpr uint16_t kBracketSet = 0x0222;
constexpr uint32_t kBracketRecord = 292;

// A legacy bracket of `biases` (1/256 EV each): count at +12, biases from
// +14, the longest exposure at +232 and the largest gain at +236.
std::vector<uint8_t> Bracket(std::vector<int16_t> const& biases, uint32_t size = kBracketRecord) {
  std::vector<uint8_t> r = Record(kBracketSet, size, 0);
  if (size < 240) return r;
  Put<uint16_t>(&r, 12, static_cast<uint16_t>(biases.size()));
  for (size_t i = 0; i < biases.size() && i < 12; ++i) Put<int16_t>(&r, 14 + 2 * static_cast<uint32_t>(i), biases[i]);
  Put<uint32_t>(&r, 232, 1000000);
  Put<uint16_t>(&r, 236, 0xFFFF);
  return r;
}

// A crop record over the frame (the front end's, 0x0900, or the scaler's).
std::vector<uint8_t> Crop(uint16_t id, uint32_t w, uint32_t h) {
  std::vector<uint8_t> r = Record(id, 28, 0);
  Put<uint32_t>(&r, 20, w);
  Put<uint32_t>(&r, 24, h);
  return r;
}

// Board 196's channel 0 with the IMX343 (its binned configuration 8)
// under a grey card, the crops over the whole frame, the exposure loop on.
class LitChipHost : public host::camera::testing::ImageTest {
 protected:
  struct Seen {
    uint32_t frame, us, gain;
    uint16_t wb[3];  // the white-balance section's gains (0 without the section)
    double Integrated() const { return us * (gain / 256.0); }
  };
  // Every returned metadata buffer whose header reads, when set; with
  // `fill` at 0-255 every metadata buffer is lent filled with that byte.
  std::function<void(uint8_t const*, host::camera::HostMeta const&)> onBytes;
  int fill = -1;
  // Streams `frames` frames' exposures into `seen`; `at(k)` runs after the
  // k-th frame seen. The image runs on the host's clock: its frames move
  // on only while the host waits, so a slow host loses no frame (the
  // bracket's three come back in a row) and what `at` sends reaches the
  // filters at the frame the host counts, however loaded the machine.
  void Stream(size_t frames, std::vector<Seen>* seen, std::function<void(size_t)> const& at, bool whiteBalance = false) {
    host::camera::CameraOptions o = host::camera::testing::Discovering(0xC4, 0, 0x0343);
    o.hostClock = true;
    o.lightScenePresent = true;
    o.lightScene = {0.05, 1.0, 1.0, 1.0, 2112, 1512};
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    for (std::vector<uint8_t> const& sized : FramePools(kMetaSize)) ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    // Four metadata buffers lent: a frame's comes back while the host still
    // holds the one before, so no bracket frame goes unseen.
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(0, 0x600 + k, kMetaSize, &address, &error)) << error;
      if (fill >= 0) std::memset(host->Memory(address, kMetaSize), fill, kMetaSize);
    }
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
    Put<uint32_t>(&select, 12, 8);
    ASSERT_EQ(Status(select), kCIspCmdStatusDone);
    ASSERT_EQ(Status(Crop(0x0900, 2112, 1512)), kCIspCmdStatusDone);
    ASSERT_EQ(Status(Crop(CISP_CMD_CH_SCALER_CROP_SET, 2112, 1512)), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_START), 12).Status(), kCIspCmdStatusDone);
    if (whiteBalance) {
      ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START), 12).Status(), kCIspCmdStatusDone);
    }
    for (size_t delivery = 0; delivery < 8 * frames && seen->size() < frames; ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == 0) {
          uint8_t* bytes = host->Memory(b.address, kMetaSize);
          ASSERT_NE(bytes, nullptr);
          host::camera::HostMeta m;
          if (onBytes && host::camera::ReadHostMeta(bytes, kMetaSize, &m)) onBytes(bytes, m);
          if (host::camera::ReadHostMeta(bytes, kMetaSize, &m) && m.exposure) {
            Seen s{m.frame, m.exposureUs, m.analogGain, {}};
            // The white-balance section (its offset the header's word at
            // 36): the frame's gains, u16 red, green, blue at +12.
            uint32_t wbAt = 0;
            std::memcpy(&wbAt, bytes + 36, 4);
            if (wbAt >= 268 && wbAt <= kMetaSize - 18) std::memcpy(s.wb, bytes + wbAt + 12, sizeof s.wb);
            seen->push_back(s);
            at(seen->size());
          }
        }
        if (fill >= 0 && b.pool == 0) std::memset(host->Memory(b.address, kMetaSize), fill, kMetaSize);
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    ASSERT_EQ(seen->size(), frames);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
};

// The loop settles on the card (frames 4 on); malformed brackets come back
// refused and the frames keep the settled exposure; the host's bracket of
// -1, 0 and +1 EV then gives three frames in a row at half, once and twice
// the settled exposure (times gain: the chip takes the third as lines and
// gain), and the loop takes the card back to the settled exposure after it.
TEST_F(LitChipHost, ALegacyBracketGivesHalfOnceAndTwiceTheExposureOneAFrame) {
  std::vector<Seen> seen;
  size_t sentAt = 0;
  Stream(30, &seen, [&](size_t k) {
    if (k == 8) {
      std::vector<uint8_t> badWindow = Bracket({-256, 0, 256});
      Put<uint16_t>(&badWindow, 38, 1);   // one focus window
      Put<uint32_t>(&badWindow, 40, 16);  // of index 16
      std::vector<uint8_t> manyWindows = Bracket({-256, 0, 256});
      Put<uint16_t>(&manyWindows, 38, 17);
      struct Bad {
        char const* what;
        std::vector<uint8_t> record;
      } const bad[] = {
          {"13 brackets", Bracket({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
          {"17 focus windows", manyWindows},
          {"a focus window past 15", badWindow},
          {"one byte short", Bracket({-256, 0, 256}, kBracketRecord - 1)},
      };
      for (Bad const& b : bad) EXPECT_NE(Status(b.record), kCIspCmdStatusDone) << b.what;
    }
    if (k == 12) {
      EXPECT_EQ(Status(Bracket({-256, 0, 256})), kCIspCmdStatusDone);
      sentAt = k;
    }
  });
  if (HasFatalFailure()) return;
  ASSERT_GT(sentAt, 0u);
  // The settled exposure: the frame seen before the refused brackets.
  double const base = seen[6].Integrated();
  size_t first = 0;
  for (size_t k = 6; k < seen.size() && !first; ++k) {
    if (std::abs(seen[k].Integrated() - base) > base / 100) first = k;
  }
  ASSERT_GT(first, sentAt - 1) << "an exposure moved before the bracket";
  ASSERT_LT(first + 2, seen.size()) << "no bracket seen";
  EXPECT_NEAR(seen[first].Integrated() / base, 0.5, 0.01);
  EXPECT_NEAR(seen[first + 1].Integrated() / base, 1.0, 0.01);
  EXPECT_NEAR(seen[first + 2].Integrated() / base, 2.0, 0.02);
  EXPECT_EQ(seen[first + 1].frame, seen[first].frame + 1);
  EXPECT_EQ(seen[first + 2].frame, seen[first].frame + 2);
  // Within a few frames of the stream's end the card is metered back to
  // the settled exposure.
  EXPECT_NEAR(seen.back().Integrated() / base, 1.0, 0.05);
}

// In bracketing mode 2 every bracket takes one exposure: the same bracket
// record (with a fourth bias of +2 EV) leaves every frame of the burst at
// the settled exposure, where mode 1 moved them by half and double.
TEST_F(LitChipHost, InModeTwoEveryBracketTakesTheSettledExposure) {
  std::vector<Seen> seen;
  size_t sentAt = 0;
  Stream(22, &seen, [&](size_t k) {
    if (k == 8) {
      std::vector<uint8_t> mode = Record(CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20, 0);
      Put<uint16_t>(&mode, 12, 2);
      EXPECT_EQ(Status(mode), kCIspCmdStatusDone);
    }
    if (k == 10) {
      EXPECT_EQ(Status(Bracket({-256, 0, 256, 512})), kCIspCmdStatusDone);
      sentAt = k;
    }
  });
  if (HasFatalFailure()) return;
  ASSERT_GT(sentAt, 0u);
  double const base = seen[6].Integrated();
  for (size_t k = 6; k < seen.size(); ++k)
    EXPECT_NEAR(seen[k].Integrated() / base, 1.0, 0.05) << "frame " << seen[k].frame;
}

// The white balance through the host on the same card:
// settled, the host locks it (0x30F) and sets manual gains (0x312); the
// frames after carry the manual gains in their white-balance section, and
// after the resume (0x310) the filter's own gains come back.
TEST_F(LitChipHost, ALockThenManualGainsReachTheNextFramesWhiteBalanceSection) {
  std::vector<Seen> seen;
  size_t lockedAt = 0, resumedAt = 0;
  Stream(
      26, &seen,
      [&](size_t k) {
        if (k == 10) {
          EXPECT_EQ(Status(Record(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12)), kCIspCmdStatusDone);
          std::vector<uint8_t> gains = Record(CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28, 0);
          Put<uint32_t>(&gains, 12, 6000);
          Put<uint32_t>(&gains, 16, 4096);
          Put<uint32_t>(&gains, 20, 5000);
          Put<uint32_t>(&gains, 24, 77);
          EXPECT_EQ(Status(gains), kCIspCmdStatusDone);
          lockedAt = k;
        }
        if (k == 18) {
          EXPECT_EQ(Status(Record(CISP_CMD_CH_AWB_UPDATE_RESUME, 12)), kCIspCmdStatusDone);
          resumedAt = k;
        }
      },
      true);
  if (HasFatalFailure()) return;
  ASSERT_GT(lockedAt, 0u);
  ASSERT_GT(resumedAt, 0u);
  auto manual = [](Seen const& s) { return s.wb[0] == 6000 && s.wb[1] == 4096 && s.wb[2] == 5000; };
  // Before the lock: the filter's gains for the neutral card, green 1.0.
  for (size_t k = 4; k < lockedAt; ++k) {
    EXPECT_EQ(seen[k].wb[1], 4096) << "frame " << seen[k].frame;
    EXPECT_FALSE(manual(seen[k])) << "frame " << seen[k].frame;
  }
  // From the frame after the lock until the resume: the host's gains (the
  // frame that ends while the host sends the commands may still carry the
  // filter's).
  for (size_t k = lockedAt + 1; k < resumedAt; ++k) EXPECT_TRUE(manual(seen[k])) << "frame " << seen[k].frame;
  // Resumed: the filter's own gains again, within two frames.
  ASSERT_LT(resumedAt + 2, seen.size());
  for (size_t k = resumedAt + 2; k < seen.size(); ++k) EXPECT_FALSE(manual(seen[k])) << "frame " << seen[k].frame;
}

// The algorithm control's fields of the host metadata come back on BUF_T2H
// with every frame of board 196's channel 0: each metadata buffer is lent
// filled with 0xA5, so a field the filter writes comes back with its value
// and one it leaves keeps the host's bytes. These sensor frames are not on
// the raw path (nothing marks a frame's input as the channel's own
// sensor), so the raw path's fields stay the host's; there is no LTM
// metadata request, no tone-curve buffer, no pair and no YCC output.
TEST_F(LitChipHost, TheAlgorithmControlsFieldsComeBackWithEveryFramesHostMetadata) {
  std::vector<std::vector<uint8_t>> blocks;
  onBytes = [&](uint8_t const* b, host::camera::HostMeta const& m) {
    if (m.main) blocks.emplace_back(b, b + kMetaSize);
  };
  fill = 0xA5;
  std::vector<Seen> seen;
  Stream(6, &seen, [](size_t) {});
  if (HasFatalFailure()) return;
  ASSERT_GE(blocks.size(), 4u);
  constexpr int kLeft = -1;  // the host's 0xA5 bytes come back
  struct Field {
    char const* what;
    unsigned section;
    uint32_t at, size;
    int value;
  } const fields[] = {
      {"pair: occlusion value, ratio, flag; side-by-side", 0, 596, 10, 0},
      {"crops in the sensor's domain", 0, 652, 8, 0},
      {"second crop in the sensor's domain", 0, 676, 8, 0},
      {"processing rectangle, its size and the still crop's (a preview, no YCC output)", 0, 716, 32, 0},
      {"still crop shift (a preview)", 0, 744, 4, 0},
      {"clip switch", 1, 4189, 1, 0},
      {"rectangles of outputs 0, 1 and the colour block", 1, 4192, 48, 0},
      {"largest warp strength", 1, 4276, 4, 0},
      {"timing words", 4, 148, 8, 0},
      {"defect correction on", 7, 63, 1, 0},
      {"raw section byte 69", 7, 69, 1, 0},
      {"levels, colour matrix, gains, white balance", 7, 88, 40, 0},
      {"highlight recovery on", 7, 128, 1, 0},
      {"status word, focus-pixel correction on", 7, 156, 5, 0},
      {"processing words", 7, 312, 16, 0},
      {"processing words (second to fourth groups)", 7, 348, 48, 0},
      {"gain report, colour tables, tone curve (no buffer: zeros)", 8, 0, 550, 0},
      {"highlight gain, LTM and colour look-up switches", 8, 550, 5, 0},
      {"frame-number offset and report index", 8, 564, 5, 0},
      {"temporal-filter tuning, LTM flags, LTM bytes (no LTM data: cleared)", 8, 576, 132, 0},
      {"raw path: noise-reduction on, knob, reports", 7, 62, 1, kLeft},
      {"raw path: frame kind", 7, 243, 1, kLeft},
      {"raw path: lux level and scale", 1, 4108, 8, kLeft},
      {"raw path: lux suspends", 1, 4118, 10, kLeft},
      {"raw path: still flag", 1, 4188, 1, kLeft},
      {"raw path: gamma flag", 8, 555, 1, kLeft},
      {"raw path: noise-filter section", 9, 2, 4, kLeft},
      {"LTM grid section without an LTM metadata request", 6, 0, 20, kLeft},
      {"LTM data words without LTM data", 8, 556, 8, kLeft},
  };
  for (size_t k = 0; k < blocks.size(); ++k) {
    std::vector<uint8_t> const& b = blocks[k];
    for (Field const& f : fields) {
      SCOPED_TRACE(std::string(f.what) + ", block " + std::to_string(k));
      uint32_t section = 0;
      std::memcpy(&section, b.data() + 20 + 4 * f.section, 4);
      ASSERT_NE(section, 0u);
      ASSERT_LE(section + f.at + f.size, kMetaSize);
      uint8_t const want = f.value == kLeft ? 0xA5 : static_cast<uint8_t>(f.value);
      for (uint32_t i = 0; i < f.size; ++i) ASSERT_EQ(b[section + f.at + i], want) << "byte " << f.at + i;
    }
    // The temporal filter's switch is reported (it is on once the first
    // frame has set it up).
    uint32_t s7 = 0;
    std::memcpy(&s7, b.data() + 20 + 4 * 7, 4);
    EXPECT_LE(b[s7 + 61], 1) << "block " << k;
  }
  uint32_t s7 = 0;
  std::memcpy(&s7, blocks.back().data() + 20 + 4 * 7, 4);
  EXPECT_EQ(blocks.back()[s7 + 61], 1);
}

}  // namespace
