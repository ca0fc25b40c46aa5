// The rear camera's LED flash through the camera host driver: board 196's
// channel 0 with the IMX405, whose capture finds the two-LED flash chip the
// host placed on bus 3. A flash request from the host (the exposure
// filter's strobe parameters, 0x021c) runs the capture's flash sequence on
// the chip: the pre-flash torch while the exposure measures the scene
// under it, then the main flash over the frame the flash lights, then the
// chip back in standby. The chip model times every light on the ISP time
// code, the clock of the frames' time stamps, so each light is checked
// against the exposure windows of the frames it lit. Malformed requests
// come back refused and light nothing; a board whose chip is missing or
// refused says so in the channel's information, and its stream goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Get;
using host::camera::LedFlashModelBlock;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::Discovering;

constexpr uint32_t kMetaSize = 0x5000;
// The chip's enable byte: idle, and the bits of torch and flash mode.
constexpr uint32_t kIdle = 0x20, kTorchMode = 0x08, kFlashMode = 0x20;
// The ISP time code's ticks in a microsecond.
constexpr uint64_t kTicksPerUs = 6;
// With stills: the previews (pool 1) and the stills (pool 7) in two planes
// of kPictureWidth x kPictureHeight, the stills' host metadata (pool 8,
// which the frame history fills).
constexpr uint32_t kPreviewPool = 1, kStillPool = 7, kStillMetaPool = 8;
constexpr uint32_t kPictureWidth = 64, kPictureHeight = 48, kLuma = kPictureWidth * kPictureHeight,
                   kPictureSize = kLuma * 3 / 2;
// The exposure section (the header's word at 28): the flash still's words.
constexpr uint32_t kExposureSectionAt = 28, kFlashStillWord = 5216;
// The LM3566's currents of a code (mA): torch and flash.
double TorchMa(uint32_t code) { return code ? 1.4 * code + 0.977 : 0.0; }
double FlashMa(uint32_t code) { return 11.725 * code + 10.9; }

// The exposure filter's strobe parameters of channel 0: the stabilisation
// mode at +32, the strobe's load at +36 (16.16 of the main flash's current
// limit, 0: the chip's own); `length` the record's size.
std::vector<uint8_t> FlashRequest(uint32_t ois = 0, uint32_t length = 44, uint32_t load = 0) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_AE_STROBE_PARAM_SET, length, 0);
  if (length >= 36) Put<uint32_t>(&r, 32, ois);
  if (length >= 40) Put<uint32_t>(&r, 36, load);
  return r;
}

// What one returned frame showed: its number, its start-of-frame time
// stamp and exposure, the strobe identity and flash byte of its main
// section, and the chip's enable register when the frame came back.
struct Seen {
  uint32_t frame = 0;
  uint64_t stamp = 0;
  uint32_t exposureUs = 0;
  uint32_t strobeId = 0;
  uint8_t flashByte = 0;
  uint32_t enable = 0;
  // The exposure section's flash-still word (0xFFFFFFFF: no section), and
  // whether the block came back given to the host (a frame the history
  // took as a still comes back not given: no preview was sent for it).
  uint32_t flashStill = 0xFFFFFFFF;
  bool given = false;
  // The ticks the frame's first row starts exposing at.
  uint64_t ExposureStart() const { return stamp - uint64_t{exposureUs} * kTicksPerUs; }
};

// One light of the chip as its block reports it.
struct Light {
  uint32_t what = 0, on = 0, off = 0;
  uint32_t Enable() const { return what >> 16; }
  uint32_t Led1() const { return (what >> 8) & 0x7F; }
  uint32_t Led2() const { return what & 0x7F; }
};

class LedFlashHost : public host::camera::testing::ImageTest {
 protected:
  host::camera::CameraOptions Board(bool chip = true, uint32_t revision = 4, bool hot = false) {
    host::camera::CameraOptions o = Discovering(0xC4, 0, 0x0405);
    o.hostClock = true;
    o.ledFlash.present = chip;
    o.ledFlash.bus = 3;
    o.ledFlash.revision = revision;
    o.ledFlash.hot = hot;
    return o;
  }
  uint32_t Model(uint32_t offset) { return host->LedFlashModel(offset); }
  Light Torch() {
    using L = LedFlashModelBlock;
    return {Model(L::kFirstTorch), Model(L::kFirstTorchOn), Model(L::kFirstTorchOff)};
  }
  Light Flash() {
    using L = LedFlashModelBlock;
    return {Model(L::kFirstFlash), Model(L::kFirstFlashOn), Model(L::kFirstFlashOff)};
  }
  // Channel 0 streams its first configuration with the exposure loop and
  // white balance running, four metadata buffers lent. With `stills` the
  // host also takes previews and stills (two of each lent, and two blocks
  // for the stills' metadata) and gives the frame history a depth of one
  // frame, which a still needs.
  void Stream(host::camera::CameraOptions o) {
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    for (std::vector<uint8_t> const& sized : host::camera::testing::FramePools(kMetaSize))
      ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(0, 0x600 + k, kMetaSize, &address, &error)) << error;
    }
    if (stills) {
      ASSERT_NO_FATAL_FAILURE(StillsSetUp());
    }
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_START), 12).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START), 12).Status(), kCIspCmdStatusDone);
  }
  void StillsSetUp() {
    for (uint16_t id : {CISP_CMD_CH_OUTPUT_CONFIG_SET, CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET}) {
      std::vector<uint8_t> output = Record(id, 56, 0);
      Put<uint32_t>(&output, 12, kPictureWidth);
      Put<uint32_t>(&output, 16, kPictureHeight);
      for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, kPictureWidth);
      Put<uint32_t>(&output, 44, kPictureHeight);
      ASSERT_EQ(Status(output), kCIspCmdStatusDone) << "output command " << id;
    }
    for (uint32_t pool : {kPreviewPool, kStillPool})
      for (uint32_t k = 0; k < 2; ++k) {
        uint32_t const address = host->Allocate(kPictureSize);
        ASSERT_NE(address, 0u);
        ASSERT_TRUE(host->LendPlanes(pool, 0x640 + 0x20 * pool + k, {address, address + kLuma}, &error)) << error;
      }
    ASSERT_EQ(Command(host::camera::testing::PoolConfig(kStillMetaPool, kMetaSize, 0), 156).Status(),
              kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(kStillMetaPool, 0x800 + k, kMetaSize, &address, &error)) << error;
    }
    std::vector<uint8_t> depth = Record(CISP_CMD_CH_TIMEMACHINE_DEPTH_SET, 16, 0);
    Put<uint16_t>(&depth, 12, 1);
    Put<uint16_t>(&depth, 14, 1);
    ASSERT_EQ(Status(depth), kCIspCmdStatusDone);
  }
  // What a host metadata block says (false: no block with the main and
  // exposure sections).
  bool Read(uint8_t const* bytes, Seen* s) {
    host::camera::HostMeta m;
    if (!host::camera::ReadHostMeta(bytes, kMetaSize, &m) || !m.main || !m.exposure) return false;
    // The main section's offset is the header's word at 20.
    uint32_t at = 0, exposure = 0;
    std::memcpy(&at, bytes + 20, 4);
    std::memcpy(&exposure, bytes + kExposureSectionAt, 4);
    s->frame = m.frame;
    s->stamp = m.timeStamp;
    s->exposureUs = m.exposureUs;
    std::memcpy(&s->strobeId, bytes + at + 8, 4);
    s->flashByte = bytes[at + 42];
    if (exposure && exposure + kFlashStillWord + 4 <= kMetaSize)
      std::memcpy(&s->flashStill, bytes + exposure + kFlashStillWord, 4);
    s->enable = Model(LedFlashModelBlock::kEnable);
    return true;
  }
  // The next `frames` frames returned, the chip's enable read after each; the stills and their metadata that
  // came back meanwhile go to `stillsBack` and `stillMeta`.
  void Take(size_t frames, std::vector<Seen>* seen) {
    size_t const want = seen->size() + frames;
    for (size_t delivery = 0; delivery < 8 * frames && seen->size() < want; ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == kPreviewPool || b.pool == kStillPool) {
          if (b.pool == kStillPool) stillsBack.push_back(b);
          ASSERT_TRUE(host->LendPlanes(b.pool, b.tag, {b.address, b.address + kLuma}, &error, true)) << error;
          continue;
        }
        uint8_t* bytes = host->Memory(b.address, kMetaSize);
        ASSERT_NE(bytes, nullptr);
        Seen s;
        s.given = b.give;
        if (b.pool == 0 && Read(bytes, &s)) seen->push_back(s);
        if (b.pool == kStillMetaPool && Read(bytes, &s)) stillMeta.push_back(s);
        // Lent again cleared: a block that comes back unwritten reads as
        // none.
        std::memset(bytes, 0, kMetaSize);
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    ASSERT_EQ(seen->size(), want);
  }
  // The channel's information (0x010d, 248 bytes): +14 whether it has a
  // strobe, +16 the strobe's longest light (ms).
  void Information(uint8_t* strobe, uint32_t* longest) {
    host::camera::CommandReply const r = Command(Record(CISP_CMD_CH_INFO_GET, 248, 0), 248);
    ASSERT_EQ(r.Status(), kCIspCmdStatusDone);
    ASSERT_GE(r.record.size(), 20u);
    *strobe = r.record[14];
    *longest = Get<uint32_t>(r.record, 16);
  }
  void Stop() {
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
  bool stills = false;
  std::vector<host::camera::ReturnedBuffer> stillsBack;
  std::vector<Seen> stillMeta;
};

// The capture finds the chip at its first reset and leaves it idle; the
// host's flash request then lights the pre-flash torch, under which the
// exposure measures at least its two frames, puts the chip back in
// standby, and lights the main flash over the whole exposure of the frame
// that carries the flash byte, out again before the next frame is read.
// One torch and one flash, nothing the chip forbids, the currents the
// driver's presets give, and the stream goes on after it.
TEST_F(LedFlashHost, AFlashRequestRunsThePreflashAndTheMainFlashOnTheChip) {
  Stream(Board());
  EXPECT_TRUE(Logged("host: the LED flash chip on bus 3, revision 4"));
  uint8_t strobe = 0;
  uint32_t longest = 0;
  Information(&strobe, &longest);
  EXPECT_EQ(strobe, 1);
  EXPECT_EQ(longest, 350u);
  std::vector<Seen> seen;
  Take(6, &seen);
  EXPECT_EQ(Model(LedFlashModelBlock::kFirings), 0u);
  EXPECT_EQ(Model(LedFlashModelBlock::kEnable), kIdle);
  for (Seen const& s : seen) {
    EXPECT_EQ(s.strobeId, 0x3566u) << s.frame;
    EXPECT_EQ(s.flashByte, 0) << s.frame;
  }
  ASSERT_EQ(Status(FlashRequest()), kCIspCmdStatusDone);
  // Frames until the chip is idle again after a main flash, and a few
  // more: the stream goes on.
  // The torch's currents (0x0607: +12 LED1, +14 LED2, mA) read through
  // the capture.
  auto readTorchMa = [&] {
    host::camera::CommandReply const r = Command(Record(CISP_CMD_CH_LED_TORCH_CURRENTS_GET, 16, 0), 16);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    return r.record.size() >= 16 ? uint32_t{Get<uint16_t>(r.record, 12)} + Get<uint16_t>(r.record, 14) : 0xFFFFu;
  };
  for (size_t k = 0; k < 60 && Model(LedFlashModelBlock::kFlashFirings) == 0; ++k) Take(1, &seen);
  ASSERT_EQ(Model(LedFlashModelBlock::kFlashFirings), 1u) << "no main flash";
  Take(4, &seen);
  EXPECT_EQ(Model(LedFlashModelBlock::kEnable), kIdle);
  EXPECT_EQ(Model(LedFlashModelBlock::kTorchFirings), 1u);
  EXPECT_EQ(Model(LedFlashModelBlock::kFlashFirings), 1u);
  EXPECT_EQ(Model(LedFlashModelBlock::kViolations), 0u);
  // The chip's fault flags (0x0608, +12) read through the capture: none;
  // the torch off after the flash.
  host::camera::CommandReply const ntc = Command(Record(CISP_CMD_CH_LED_NTC_STATUS_GET, 13, 0), 13);
  EXPECT_EQ(ntc.Status(), kCIspCmdStatusDone);
  ASSERT_GE(ntc.record.size(), 13u);
  EXPECT_EQ(ntc.record[12], 0);
  EXPECT_EQ(readTorchMa(), 0u);

  Light const torch = Torch(), flash = Flash();
  // The pre-flash: torch mode with the LEDs its pair lights, the total at
  // the pre-flash preset (50 mA), out before the main flash comes on.
  EXPECT_EQ(torch.Enable() & (kTorchMode | kFlashMode), kTorchMode) << std::hex << torch.what;
  EXPECT_NE(torch.Enable() & 0x03, 0u) << std::hex << torch.what;
  double const torchMa = TorchMa(torch.Led1()) + TorchMa(torch.Led2());
  EXPECT_GT(torchMa, 45.0);
  EXPECT_LE(torchMa, 50.0);
  ASSERT_NE(torch.off, 0u);
  EXPECT_LT(torch.on, torch.off);
  EXPECT_LE(torch.off, flash.on);
  // The main flash: flash mode, each LED within its 1.5 A, lit no longer
  // than the driver's longest light.
  EXPECT_EQ(flash.Enable() & kFlashMode, kFlashMode) << std::hex << flash.what;
  EXPECT_NE(flash.Enable() & 0x03, 0u) << std::hex << flash.what;
  EXPECT_GT(FlashMa(flash.Led1()) + FlashMa(flash.Led2()), 500.0);
  EXPECT_LE(FlashMa(flash.Led1()), 1500.0);
  EXPECT_LE(FlashMa(flash.Led2()), 1500.0);
  ASSERT_NE(flash.off, 0u);
  EXPECT_LT(flash.on, flash.off);
  EXPECT_LE(flash.off - flash.on, uint64_t{longest} * 1000 * kTicksPerUs);

  size_t lit = 0, preflashed = 0;
  for (size_t k = 0; k + 1 < seen.size(); ++k) {
    Seen const& s = seen[k];
    Seen const& next = seen[k + 1];
    // A frame the torch lit from its first row's exposure to the next
    // frame's start.
    if (s.ExposureStart() >= torch.on && next.stamp <= torch.off) ++preflashed;
    if (!s.flashByte) continue;
    ++lit;
    EXPECT_LE(flash.on, s.ExposureStart()) << "frame " << s.frame << " exposed before the flash came on";
    EXPECT_GE(flash.off, s.stamp) << "frame " << s.frame << " read after the flash went out";
    EXPECT_LE(flash.off, next.stamp) << "the flash still lit when frame " << next.frame << " was read";
    EXPECT_GE(s.stamp, torch.off) << s.frame;
  }
  EXPECT_EQ(lit, 1u);
  EXPECT_GE(preflashed, 2u);
  Stop();
}

// A flash still: the host lends stills and their metadata blocks, gives
// the frame history a depth, and asks for a flash. The pre-flash torch
// lights at least two frames while the exposure measures under it; the
// main flash then lights the whole exposure of the frame the history takes
// as the still (on from before its first row starts exposing, out after it
// is read and before the next frame is), and that frame comes back as a
// still, not as a preview: one still on the still pool with its metadata
// on the still metadata pool, both sections saying it is flashed (the main
// section's flash byte, the exposure section's flash-still word 1), while
// no preview the host got carries the flash byte or is that frame. Before
// the capture marked the frame for the history no still came back.
TEST_F(LedFlashHost, AFlashStillIsTheFrameTheMainFlashLightsAndComesBackFlashed) {
  stills = true;
  Stream(Board());
  std::vector<Seen> seen;
  Take(6, &seen);
  EXPECT_TRUE(stillsBack.empty());
  EXPECT_TRUE(stillMeta.empty());
  ASSERT_EQ(Status(FlashRequest()), kCIspCmdStatusDone);
  for (size_t k = 0; k < 60 && (stillMeta.empty() || stillsBack.empty()); ++k) Take(1, &seen);
  Take(4, &seen);
  ASSERT_EQ(Model(LedFlashModelBlock::kFlashFirings), 1u) << "no main flash";
  ASSERT_EQ(stillsBack.size(), 1u) << "no flash still";
  ASSERT_EQ(stillMeta.size(), 1u) << "no metadata of the still";
  EXPECT_TRUE(stillsBack[0].give) << "the still came back as not written";
  EXPECT_EQ(stillsBack[0].payloads, (std::vector<uint32_t>{kLuma, kLuma / 2}));
  Seen const& still = stillMeta[0];
  EXPECT_EQ(still.flashByte, 1) << "frame " << still.frame;
  EXPECT_EQ(still.flashStill, 1u) << "frame " << still.frame;
  EXPECT_EQ(still.strobeId, 0x3566u);
  EXPECT_EQ(Model(LedFlashModelBlock::kViolations), 0u);
  Light const torch = Torch(), flash = Flash();
  ASSERT_NE(torch.off, 0u);
  ASSERT_NE(flash.off, 0u);
  EXPECT_LE(torch.off, flash.on);
  // The main flash over the still's whole exposure, out before the frame
  // after it is read.
  EXPECT_LE(flash.on, still.ExposureStart()) << "the still exposed before the flash came on";
  EXPECT_GE(flash.off, still.stamp) << "the still read after the flash went out";
  Seen const* after = nullptr;
  size_t preflashed = 0;
  for (size_t k = 0; k + 1 < seen.size(); ++k) {
    Seen const& s = seen[k];
    if (s.frame == still.frame) {
      EXPECT_FALSE(s.given) << "the still came back as a preview too";
    } else {
      EXPECT_TRUE(s.given) << "preview " << s.frame;
      EXPECT_EQ(s.flashByte, 0) << "preview " << s.frame << " carries the flash byte";
    }
    if (s.ExposureStart() >= torch.on && seen[k + 1].stamp <= torch.off) ++preflashed;
    if (!after && s.stamp > still.stamp) after = &s;
  }
  EXPECT_GE(preflashed, 2u) << "the pre-flash lit fewer than two frames";
  ASSERT_NE(after, nullptr);
  EXPECT_LE(flash.off, after->stamp) << "the flash still lit when frame " << after->frame << " was read";
  EXPECT_EQ(Model(LedFlashModelBlock::kEnable), kIdle);
  Stop();
}

// The capture preparation (0x0135, type 1 at +12) sent while a flash
// still is under way is answered only at the flash's capture point, after
// the still went out (the history's "TM Output" line of it comes first in
// the image's log) and the cool-down ended; the host keeps taking frames
// meanwhile. Without a flash it is answered at once; a record too short
// and a channel past the last are refused.
TEST_F(LedFlashHost, ACapturePreparationSentDuringAFlashStillIsAnsweredAtItsEnd) {
  stills = true;
  Stream(Board());
  std::vector<Seen> seen;
  Take(6, &seen);
  auto prepare = [](uint32_t length = 16, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, length, channel);
    if (length >= 16) Put<uint32_t>(&r, 12, 1);
    return r;
  };
  EXPECT_EQ(Status(prepare()), kCIspCmdStatusDone) << "no flash: at once";
  EXPECT_EQ(Status(prepare(15)), kCIspCmdStatusFailed);
  EXPECT_EQ(Status(prepare(16, 9)), kCIspCmdStatusFailed);
  ASSERT_EQ(Status(FlashRequest()), kCIspCmdStatusDone);
  {
    std::lock_guard lock(mutex);
    transcript.clear();
  }
  ASSERT_TRUE(host->Send(prepare(), 16, &error)) << error;
  for (size_t k = 0; k < 60 && (stillMeta.empty() || Model(LedFlashModelBlock::kEnable) != kIdle); ++k)
    Take(1, &seen);
  ASSERT_EQ(stillMeta.size(), 1u) << "no flash still";
  // The cool-down (200 ms, the chip cannot say) over a few frames more.
  Take(8, &seen);
  std::vector<host::camera::CommandReply> replies;
  ASSERT_TRUE(host->Collect(&replies, &error)) << error;
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].Status(), kCIspCmdStatusDone);
  {
    std::lock_guard lock(mutex);
    size_t const still = transcript.find("TM Output: frame=");
    size_t const answered = transcript.find("CMD = 0x0135");
    ASSERT_NE(still, std::string::npos);
    ASSERT_NE(answered, std::string::npos);
    EXPECT_LT(still, answered) << "the preparation was answered before the still went out";
  }
  Stop();
}

// Channel 0's scene a grey card the LED flash lights too (the lit scene
// across the IMX405's whole 4224 x 3176 frame, its LEDs adding their light
// while a frame is read): the exposure settles on the card, measures the
// pre-flash on the frames the torch lights (shorter, the torch adding about
// as much light as the card's), plans the main flash's exposure from that
// measurement (far shorter again, for a flash twenty times brighter than
// the torch) for the frame the flash lights, and goes back to the card's
// after it. That frame is the flash still: the still's metadata carries
// the main flash's planned exposure.
TEST_F(LedFlashHost, TheExposureMeasuresThePreflashAndPlansTheMainFlashFromIt) {
  stills = true;
  host::camera::CameraOptions o = Board();
  o.lightScenePresent = true;
  o.lightScene = {0.05, 1.0, 1.0, 1.0, 4224, 3176};
  Stream(o);
  std::vector<Seen> seen;
  Take(12, &seen);
  uint32_t const settled = seen.back().exposureUs;
  ASSERT_GT(settled, 1000u);
  EXPECT_EQ(seen[seen.size() - 2].exposureUs, settled) << "the exposure has not settled on the card";
  ASSERT_EQ(Status(FlashRequest()), kCIspCmdStatusDone);
  for (size_t k = 0; k < 40 && (Model(LedFlashModelBlock::kFlashFirings) == 0 || stillMeta.empty()); ++k)
    Take(1, &seen);
  ASSERT_EQ(Model(LedFlashModelBlock::kFlashFirings), 1u) << "no main flash";
  Take(6, &seen);
  Light const torch = Torch(), flash = Flash();
  ASSERT_NE(torch.off, 0u);
  ASSERT_NE(flash.off, 0u);
  ASSERT_EQ(stillMeta.size(), 1u) << "no flash still";
  uint32_t preflashed = 0, shortest = settled;
  Seen const* lit = nullptr;
  for (size_t k = 0; k + 1 < seen.size(); ++k) {
    Seen const& s = seen[k];
    if (s.ExposureStart() >= torch.on && seen[k + 1].stamp <= torch.off) {
      ++preflashed;
      shortest = std::min(shortest, s.exposureUs);
    }
    if (s.flashByte) lit = &s;
  }
  EXPECT_GE(preflashed, 2u);
  // The pre-flash measured: the exposure under the torch well below the
  // card's.
  EXPECT_LT(shortest, settled * 3 / 4) << "the exposure did not see the pre-flash";
  // The main flash's exposure, planned from the measurement: the torch's
  // share of the light under the pre-flash (settled / shortest - 1 of the
  // card's own), brought by the main flash in the strobe's brightness
  // ratio, which the capture reports with the pre-flash's frames (the
  // chip's flash current of its main-flash codes to its torch current of
  // the codes the pre-flash lit at, the pre-flash preset's, below the
  // codes asked for), exposed for the same target as the card. A plan
  // that took the flash for no brighter than the torch would expose as
  // under the torch; one without the main flash's target would expose for
  // the shortest the sensor gives; one that took the ratio against the
  // codes asked for would expose about twice as long as the flash needs.
  ASSERT_NE(lit, nullptr);
  EXPECT_LT(lit->exposureUs, shortest / 4) << "frame " << lit->frame;
  double const ratio =
      (FlashMa(flash.Led1()) + FlashMa(flash.Led2())) / (TorchMa(torch.Led1()) + TorchMa(torch.Led2()));
  ASSERT_GT(ratio, 4.0) << "the main flash is not much brighter than the torch";
  double const torchShare = static_cast<double>(settled) / shortest - 1.0;
  double const planned = settled / (1.0 + ratio * torchShare);
  EXPECT_NEAR(lit->exposureUs, planned, 0.1 * planned) << "frame " << lit->frame;
  EXPECT_LE(flash.on, lit->ExposureStart());
  EXPECT_GE(flash.off, lit->stamp);
  EXPECT_EQ(stillMeta[0].stamp, lit->stamp) << "the still is not the frame the flash lit";
  EXPECT_EQ(stillMeta[0].exposureUs, lit->exposureUs);
  // The card's exposure back after the flash.
  EXPECT_GT(seen.back().exposureUs, settled * 3 / 4);
  Stop();
}

// A current limit (0x0616 pre-flash, 0x0617 main flash, 0x0618 torch,
// 0x061a flashlight): +12 the kind (0 the preset, 1 the level), +14 the
// value (8.8); `length` the record's size.
std::vector<uint8_t> Limit(uint16_t id, uint16_t kind, uint16_t value, uint32_t length = 16) {
  std::vector<uint8_t> r = Record(id, length, 0);
  if (length >= 14) Put<uint16_t>(&r, 12, kind);
  if (length >= 16) Put<uint16_t>(&r, 14, value);
  return r;
}
// The torch's colour mode (0x0606): +12 the mode, +14 its value.
std::vector<uint8_t> ColourMode(uint16_t mode, uint16_t value) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 16, 0);
  Put<uint16_t>(&r, 12, mode);
  Put<uint16_t>(&r, 14, value);
  return r;
}

// Flash commands the chip cannot take come back refused and light
// nothing: flash requests too short, stabilisation modes the flash cannot
// use (3, 9, past 9), a strobe load past the whole of the main flash's
// limit, current limits of a kind past the level's, presets
// past the chip's largest, levels past 100 % or a main-flash level below
// 17, limit records too short, colour modes past 3 or a warm share past
// 100 %; the limits and modes the chip takes are done. A second flash
// request while the first is under way is refused too.

TEST_F(LedFlashHost, MalformedFlashCommandsAreRefusedAndLightNothing) {
  Stream(Board());
  std::vector<Seen> seen;
  Take(4, &seen);
  uint16_t const kFailed = kCIspCmdStatusFailed, kDone = kCIspCmdStatusDone;
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const cases[] = {
      {"a flash request without its last word", FlashRequest(0, 43), kFailed},
      {"a flash request of the header alone", FlashRequest(0, 12), kFailed},
      {"stabilisation mode 3", FlashRequest(3), kFailed},
      {"stabilisation mode 9", FlashRequest(9), kFailed},
      {"stabilisation mode past the last", FlashRequest(10), kFailed},
      {"stabilisation mode 0xFFFFFFFF", FlashRequest(0xFFFFFFFFu), kFailed},
      {"a strobe load past the whole of the limit", FlashRequest(0, 44, 0x10001), kFailed},
      {"a strobe load of 0xFFFFFFFF", FlashRequest(0, 44, 0xFFFFFFFFu), kFailed},
      {"a pre-flash preset past 50 mA", Limit(CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET, 0, 12801), kFailed},
      {"a pre-flash preset of 50 mA", Limit(CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET, 0, 12800), kDone},
      {"a pre-flash limit of kind 2", Limit(CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET, 2, 128), kFailed},
      {"a pre-flash limit record too short", Limit(CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET, 1, 128, 15), kFailed},
      {"a main-flash preset past the largest", Limit(CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, 0, 244), kFailed},
      {"a main-flash level past 100 %", Limit(CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, 1, 257), kFailed},
      {"a main-flash level below 17", Limit(CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, 1, 16), kFailed},
      {"a main-flash level of 100 %", Limit(CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, 1, 256), kDone},
      {"a torch preset past 50 mA", Limit(CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, 0, 12801), kFailed},
      {"a torch preset of 50 mA", Limit(CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, 0, 12800), kDone},
      {"a torch level of kind 0xFFFF", Limit(CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, 0xFFFF, 128), kFailed},
      {"a torch level past 100 %", Limit(CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, 1, 0xFFFF), kFailed},
      {"a flashlight preset past the largest", Limit(CISP_CMD_CH_LED_FLASHLIGHT_MAX_CURR_SET, 0, 25601), kFailed},
      {"a flashlight preset at the largest", Limit(CISP_CMD_CH_LED_FLASHLIGHT_MAX_CURR_SET, 0, 25600), kDone},
      {"a main-flash preset at the largest", Limit(CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, 0, 243), kDone},
      {"a main-flash level of 17", Limit(CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, 1, 17), kDone},
      {"colour mode 4", ColourMode(4, 0), kFailed},
      {"colour mode 2 with a warm share of 101 %", ColourMode(2, 101), kFailed},
      {"colour mode 2 with a warm share of 50 %", ColourMode(2, 50), kDone},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), c.status);
  }
  Take(6, &seen);
  EXPECT_EQ(Model(LedFlashModelBlock::kFirings), 0u);
  // A second request while the first one's pre-flash runs.
  ASSERT_EQ(Status(FlashRequest()), kCIspCmdStatusDone);
  EXPECT_EQ(Status(FlashRequest()), kCIspCmdStatusFailed);
  Stop();
}

// A board without the chip, and one whose chip is of a revision the
// driver refuses (2): the channel's information says it has no strobe,
// a flash request (a flash still asked for) is refused with status 1 as
// there is nothing to light it, the frames name no strobe and never carry
// the flash byte, no still comes back, and the stream goes on.
TEST_F(LedFlashHost, WithoutAUsableChipTheChannelSaysSoAndStreamsOn) {
  stills = true;
  struct Case {
    char const* what;
    bool chip;
    uint32_t revision;
  } const cases[] = {{"no chip", false, 4}, {"a chip of revision 2", true, 2}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Stream(Board(c.chip, c.revision));
    if (c.chip) {
      EXPECT_TRUE(Logged("Wolmer Strobe Driver Revision < 3 Error. REV: 2"));
    }
    uint8_t strobe = 1;
    uint32_t longest = 1;
    Information(&strobe, &longest);
    EXPECT_EQ(strobe, 0);
    EXPECT_EQ(longest, 0u);
    EXPECT_EQ(Status(FlashRequest()), kCIspCmdStatusFailed);
    EXPECT_TRUE(Logged("flash request on a channel without a strobe"));
    std::vector<Seen> seen;
    Take(16, &seen);
    for (Seen const& s : seen) {
      EXPECT_EQ(s.strobeId, 0u) << s.frame;
      EXPECT_EQ(s.flashByte, 0) << s.frame;
    }
    EXPECT_EQ(Model(LedFlashModelBlock::kFirings), 0u);
    EXPECT_TRUE(stillsBack.empty());
    EXPECT_TRUE(stillMeta.empty());
    Stop();
    host.reset();
    transcript.clear();
    stillsBack.clear();
  }
}

// A flash still asked for, and the channel stopped while the pre-flash
// torch is lit: the stop is done, the chip is left dark (in standby, the
// torch out, no main flash fired, nothing the chip forbids) and no still
// comes back; a flash request on the stopped channel is refused and lights
// nothing.
TEST_F(LedFlashHost, AStopDuringAFlashStillLeavesTheChipDarkAndNoStill) {
  stills = true;
  Stream(Board());
  std::vector<Seen> seen;
  Take(4, &seen);
  ASSERT_EQ(Status(FlashRequest()), kCIspCmdStatusDone);
  for (size_t k = 0; k < 20 && Model(LedFlashModelBlock::kTorchFirings) == 0; ++k) Take(1, &seen);
  ASSERT_EQ(Model(LedFlashModelBlock::kTorchFirings), 1u) << "the pre-flash never lit";
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelStopped(0));
  EXPECT_EQ(Model(LedFlashModelBlock::kEnable), kIdle) << "the chip left lit by the stop";
  EXPECT_NE(Torch().off, 0u) << "the torch still lit";
  EXPECT_EQ(Model(LedFlashModelBlock::kFlashFirings), 0u);
  EXPECT_EQ(Model(LedFlashModelBlock::kViolations), 0u);
  EXPECT_EQ(Status(FlashRequest()), kCIspCmdStatusFailed) << "a flash still on a stopped channel";
  EXPECT_EQ(Model(LedFlashModelBlock::kFirings), 1u);
  for (host::camera::ReturnedBuffer const& b : stillsBack) EXPECT_FALSE(b.give) << "a still came back written";
  EXPECT_TRUE(stillMeta.empty());
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// A chip whose thermal fault is set: the channel has its strobe, the
// fault flags read through the capture (0x0608) say so, a flash request
// is refused and lights nothing, and the stream goes on.
TEST_F(LedFlashHost, AChipReportingAFaultIsNotFiredAndTheStreamGoesOn) {
  Stream(Board(true, 4, true));
  EXPECT_TRUE(Logged("host: the LED flash chip on bus 3, revision 4"));
  uint8_t strobe = 0;
  uint32_t longest = 0;
  Information(&strobe, &longest);
  EXPECT_EQ(strobe, 1);
  std::vector<Seen> seen;
  Take(4, &seen);
  host::camera::CommandReply const ntc = Command(Record(CISP_CMD_CH_LED_NTC_STATUS_GET, 13, 0), 13);
  EXPECT_EQ(ntc.Status(), kCIspCmdStatusDone);
  ASSERT_GE(ntc.record.size(), 13u);
  EXPECT_EQ(ntc.record[12] & 0x01, 0x01) << "no thermal fault read";
  EXPECT_EQ(Status(FlashRequest()), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("CIC_CMD_DO_FLASH: the strobe reports fault 0x01: no flash"));
  Take(16, &seen);
  for (Seen const& s : seen) EXPECT_EQ(s.flashByte, 0) << s.frame;
  EXPECT_EQ(Model(LedFlashModelBlock::kFirings), 0u);
  EXPECT_EQ(Model(LedFlashModelBlock::kViolations), 0u);
  Stop();
}

}  // namespace
