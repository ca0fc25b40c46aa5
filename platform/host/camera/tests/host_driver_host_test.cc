// What a host driver written from docs/camera-host-driver.md relies on,
// through the camera host driver on the main job's board 196 with its
// chips found by its captures (channel 0's IMX343 on camera bus 0): the frame
// give's descriptors, the pool list, the configuration replies, the set-up
// trace, a record shorter than its header, and an allocation the host
// refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/host_meta.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::ReturnedBuffer;
using host::camera::Word;

// Scaler 0's output: a third of each side of the IMX343's 2112 x 1512
// frames in its configuration 8.
constexpr uint32_t kMetaSize = 20480, kWidth = 704, kHeight = 504;


class HostDriver : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    host::camera::CameraOptions o = host::camera::testing::MainJobChips(ISPHOST_FIXTURES);
    o.hostClock = true;
    ASSERT_TRUE(Boot(o)) << error;
  }
  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartChannels());
  }
  // The streaming recipe on channel 0: the metadata pool sized, scaler 0's
  // output of two planes, metadata and preview buffers lent, configuration
  // `config` selected (the rate capped at 30 frames a second), the start;
  // then `count` buffers taken back (each lent again).
  std::vector<ReturnedBuffer> Stream(uint32_t config, size_t count) {
    std::vector<ReturnedBuffer> got;
    EXPECT_EQ(Command(host::camera::testing::PoolConfig(0, kMetaSize, 0), 156).Status(), kCIspCmdStatusDone);
    std::vector<uint8_t> output = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56);
    Put<uint32_t>(&output, 12, kWidth);
    Put<uint32_t>(&output, 16, kHeight);
    for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, kWidth);
    Put<uint32_t>(&output, 44, kHeight);
    EXPECT_EQ(Status(output), kCIspCmdStatusDone);
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t meta = 0;
      EXPECT_TRUE(host->Lend(0, 0x600 + k, kMetaSize, &meta, &error)) << error;
      uint32_t const preview = host->Allocate(kPreviewSize);
      EXPECT_NE(preview, 0u);
      EXPECT_TRUE(host->LendPlanes(1, 0x610 + k, Planes(preview), &error)) << error;
    }
    std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16);
    Put<uint32_t>(&select, 12, config);
    EXPECT_EQ(Status(select), kCIspCmdStatusDone);
    std::vector<uint8_t> cap = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16);
    Put<uint32_t>(&cap, 12, host::camera::testing::kWideRateMax);
    EXPECT_EQ(Status(cap), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Record(CISP_CMD_CH_START)), kCIspCmdStatusDone);
    while (got.size() < count) {
      std::vector<ReturnedBuffer> back;
      if (!host->TakeReturned(1, &back, &error, true)) {
        ADD_FAILURE() << error;
        break;
      }
      for (ReturnedBuffer const& b : back) {
        got.push_back(b);
        bool const again = b.pool == 1 ? host->LendPlanes(1, b.tag, Planes(b.address), &error, true)
                                       : host->LendAgain(b.pool, b.tag, b.address, &error);
        EXPECT_TRUE(again) << error;
      }
    }
    EXPECT_EQ(Status(Record(CISP_CMD_CH_STOP)), kCIspCmdStatusDone);
    return got;
  }
  static constexpr uint32_t kPreviewSize = kWidth * kHeight * 3 / 2;
  static std::vector<uint32_t> Planes(uint32_t address) { return {address, address + kWidth * kHeight}; }
};

// Each buffer of a frame's give says how many bytes the image wrote into
// each of its planes: the metadata its whole buffer, the preview its picture
// (luma rows, then half as many chroma rows).
TEST_F(HostDriver, AFrameGiveSaysThePayloadOfEachPlaneItWrote) {
  Start();
  size_t previews = 0, metas = 0;
  for (ReturnedBuffer const& b : Stream(host::camera::testing::kWideConfig, 8)) {
    ASSERT_TRUE(b.give) << "pool " << b.pool << " tag " << b.tag;
    if (b.pool == 1) {
      EXPECT_EQ(b.payloads, (std::vector<uint32_t>{kWidth * kHeight, kWidth * kHeight / 2})) << "tag " << b.tag;
      ++previews;
    } else if (b.pool == 0) {
      ASSERT_EQ(b.payloads.size(), 1u);
      EXPECT_EQ(b.payloads[0], kMetaSize) << "tag " << b.tag;
      ++metas;
    }
  }
  EXPECT_GT(previews, 0u);
  EXPECT_GT(metas, 0u);
}

// The frames' host metadata carries the configuration the host selected
// (not the chip's default 0) and the chip.
TEST_F(HostDriver, FramesCarryTheConfigurationTheHostSelected) {
  Start();
  size_t frames = 0;
  for (ReturnedBuffer const& b : Stream(host::camera::testing::kWideConfig, 6)) {
    if (b.pool != 0) continue;
    host::camera::HostMeta m;
    ASSERT_TRUE(host::camera::ReadHostMeta(host->Memory(b.address, kMetaSize), kMetaSize, &m));
    ASSERT_TRUE(m.main);
    EXPECT_EQ(m.config, host::camera::testing::kWideConfig) << "frame " << m.frame;
    EXPECT_EQ(m.sensor, host::camera::testing::kWideChip) << "frame " << m.frame;
    ++frames;
  }
  EXPECT_GT(frames, 0u);
}


// The pool list (0x0116): each pool of the channel with its output type,
// identity, alignment, stride divider and size as the sensor's selected
// configuration (0, none being selected) and the channel's graph give
// them.
TEST_F(HostDriver, ThePoolListGivesEachPoolsTypeDividerAndSize) {
  Start();
  CommandReply const got = Command(Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 172), 172);
  uint32_t const output = Get<uint32_t>(got.record, 20), w = output & 0xFFFF, h = output >> 16;
  std::vector<uint8_t> list = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 16 + 25 * 16);
  Put<uint32_t>(&list, 12, 25);
  CommandReply const r = Command(list, static_cast<uint32_t>(list.size()));
  ASSERT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Get<uint32_t>(r.record, 12), 25u);
  constexpr uint32_t kAny = 0xFFFFFFFF;
  uint32_t const raw = ((2 * w + 63) & ~63u) * h;
  struct Row {
    uint16_t index, type, divider;
    uint32_t size;
  } const rows[] = {
      {0, 0, 1, kAny},  {1, 1, 64, 0},        {2, 2, 1, 12672}, {3, 3, 64, raw},   {5, 5, 64, raw},
      {6, 6, 64, 0},    {7, 7, 64, 0},        {8, 8, 1, kAny},  {9, 9, 64, 0},     {12, 14, 64, 0},
      {13, 15, 64, 0},  {14, 16, 64, 0},      {15, 17, 64, 0},  {16, 21, 64, 0},   {17, 18, 64, 0},
      {18, 12, 64, kAny}, {19, 13, 64, kAny}, {20, 19, 64, kAny}, {21, 20, 64, 0}, {22, 22, 64, kAny},
      {23, 23, 1, kAny}, {24, 24, 64, 0},     {25, 25, 1, 512000}, {26, 26, 64, kAny}, {28, 28, 1, 1536},
  };
  for (size_t n = 0; n < 25; ++n) {
    Row const& want = rows[n];
    size_t const e = 16 + 16 * n;
    EXPECT_EQ(Get<uint16_t>(r.record, e), want.type) << "entry " << n;
    EXPECT_EQ(Get<uint16_t>(r.record, e + 2), want.index) << "entry " << n;
    EXPECT_EQ(Get<uint16_t>(r.record, e + 4), 64u) << "entry " << n;
    EXPECT_EQ(Get<uint16_t>(r.record, e + 6), want.divider) << "entry " << n;
    if (want.size != kAny) { EXPECT_EQ(Get<uint32_t>(r.record, e + 8), want.size) << "entry " << n; }
    EXPECT_EQ(Get<uint32_t>(r.record, e + 12), 0x100000u) << "entry " << n;
  }
  // Both metadata pools take the capture's metadata, in whole 64 bytes.
  uint32_t const meta = Get<uint32_t>(r.record, 16 + 8);
  EXPECT_NE(meta, 0u);
  EXPECT_EQ(meta % 64, 0u);
  EXPECT_EQ(Get<uint32_t>(r.record, 16 + 16 * 7 + 8), meta);
  // A list of 10 holds the first 10.
  Put<uint32_t>(&list, 12, 10);
  CommandReply const ten = Command(list, static_cast<uint32_t>(list.size()));
  EXPECT_EQ(Get<uint32_t>(ten.record, 12), 10u);
  EXPECT_TRUE(Logged("Not all the supported pools are reported!"));
}

// The configuration replies (0x0105, 0x0106): alignment 64 and stride
// divider 64 for the output planes and the raw image (written whatever the
// status: the current configuration's fails before one is selected).
TEST_F(HostDriver, ConfigurationRepliesGiveStrideDividersOf64) {
  Start();
  for (uint16_t id : {CISP_CMD_CH_CAMERA_CONFIG_GET, CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET}) {
    CommandReply const r = Command(Record(id, 172), 172);
    ASSERT_EQ(r.record.size(), 172u) << id;
    for (size_t at : {36u, 40u, 44u, 48u, 52u, 56u, 64u, 68u}) EXPECT_EQ(Get<uint32_t>(r.record, at), 64u) << id << " +" << at;
  }
}

// The channels' set-up traces "set-up done" (425) once the controller's
// set-up has run.
TEST_F(HostDriver, TheSetUpPostsItsDoneEvent) {
  ASSERT_EQ(Command(Word(CISP_CMD_RPC_ENABLE, 1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_TRACE_ENABLE, 0x100), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  auto count = [&](uint32_t event) {
    size_t n = 0;
    for (auto const& t : host->t2h().Traces()) n += t.category == 8 && t.event == event;
    return n;
  };
  for (size_t pass = 0; pass < 200 && count(425) == 0; ++pass) ASSERT_TRUE(host->ServeT2H(&error, 1, true)) << error;
  EXPECT_EQ(count(425), 1u);
}

// The host may refuse any shared-memory request: the image goes on, says
// which request was refused as an error line, and asserts nothing.
TEST_F(HostDriver, AnAllocationTheHostRefusesIsAnErrorNotAnAssertion) {
  ASSERT_TRUE(Logged("ISP: ready"));
  host->image().OnService([](host::yomble::FrameworkLink& link) {
    link.OnSharedMallocAnswer([](host::yomble::SlotMessage const& m, uint32_t* address, uint32_t* size, uint32_t*) {
      if (m.address == 0 && m.size != 0) *address = *size = 0;
    });
  });
  EXPECT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ChannelsSetUp(2);
  EXPECT_TRUE(Logged("ERR: [Flow] the host refused "));
  std::lock_guard lock(mutex);
  EXPECT_EQ(transcript.find("ASSERT:"), std::string::npos) << transcript;
}

}  // namespace
