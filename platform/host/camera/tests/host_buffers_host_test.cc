// Host buffers and the commands around a channel's stream on the main
// job's board 196 (the wide channel's IMX343, the tele channel's OV9762),
// on the host's clock: each command is answered within the host's bounded
// wait (10 s of the image's clock, counted in 1 ms steps, never the wall
// clock), and each case ends with every buffer lent back and the image's
// stop answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "camera_devices/pattern_sensor.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::ReturnedBuffer;
using host::camera::Word;
using host::camera::testing::PoolConfig;

constexpr uint32_t kMetaSize = 20480;
// The most buffers one pool takes (CISP_CMD_CH_INFO_GET's +92).
constexpr uint32_t kPoolLimit = 16;
// Every preview the tele chip's frame size (channel 0's are a
// third of its frame each way; the tests stream previews on channel 1).
constexpr camdev::PatternGeometry kTele = host::camera::testing::kTelePattern;

class HostBuffers : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    host::camera::CameraOptions o = host::camera::testing::MainJobChips(ISPHOST_FIXTURES);
    o.hostClock = true;
    ASSERT_TRUE(Boot(o)) << error;
  }
  void Started() {
    ASSERT_NO_FATAL_FAILURE(StartChannels());
  }
  // Channel `c`'s configuration chosen, its metadata pool sized and its
  // scaler 0 giving previews of the chip's frame size (two planes, format
  // 0): a frame goes to the host only with a buffer beside its metadata.
  void Configured(uint16_t c) {
    for (std::vector<uint8_t> const& r : host::camera::testing::ChipConfigRecords(c))
      ASSERT_EQ(Status(r), kCIspCmdStatusDone) << "channel " << c;
    ASSERT_EQ(Status(PoolConfig(0, kMetaSize, 0, c)), kCIspCmdStatusDone) << "channel " << c;
    std::vector<uint8_t> output = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, c);
    Put<uint32_t>(&output, 12, kTele.width);
    Put<uint32_t>(&output, 16, kTele.height);
    for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, kTele.width);
    Put<uint32_t>(&output, 44, kTele.height);
    ASSERT_EQ(Status(output), kCIspCmdStatusDone) << "channel " << c;
  }
  // `count` previews lent to channel `c`'s pool 1, tags from `tag`.
  void PreviewsLent(uint16_t c, uint32_t count, uint32_t tag) {
    uint32_t const luma = kTele.width * kTele.height;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t const preview = host->Allocate(luma * 3 / 2);
      ASSERT_NE(preview, 0u);
      ASSERT_TRUE(host->LendPlanes(31 * c + 1, tag + k, {preview, preview + luma}, &error)) << error;
      lent[tag + k] = preview;
      planes[tag + k] = {preview, preview + luma};
    }
  }
  // `count` metadata buffers lent to channel `c`'s pool 0, tags from `tag`.
  void MetaLent(uint16_t c, uint32_t count, uint32_t tag) {
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t address = 0;
      ASSERT_TRUE(host->Lend(31 * c, tag + k, kMetaSize, &address, &error)) << error;
      lent[tag + k] = address;
    }
  }
  // The pool list's entry of pool `index` on channel `c`: its buffer size
  // (0 when the list has none).
  uint32_t ListedSize(uint16_t c, uint32_t index) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 16 + 16 * 29, c);
    Put<uint32_t>(&q, 12, 29);
    host::camera::CommandReply const r = Command(q, static_cast<uint32_t>(q.size()));
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    uint32_t const n = r.record.size() >= 16 ? Get<uint32_t>(r.record, 12) : 0;
    for (uint32_t e = 0; e < n && 16 + 16 * e + 16 <= r.record.size(); ++e)
      if (Get<uint16_t>(r.record, 16 + 16 * e + 2) == 31 * c + index) return Get<uint32_t>(r.record, 16 + 16 * e + 8);
    return 0;
  }
  // Takes `count` blocks from BUF_T2H; the buffers lent again (when
  // `again`) or forgotten.
  std::vector<ReturnedBuffer> Take(size_t count, bool again) {
    std::vector<ReturnedBuffer> back;
    EXPECT_TRUE(host->TakeReturned(count, &back, &error, true)) << error;
    for (ReturnedBuffer const& b : back) {
      if (again)
        LendBack(b);
      else
        lent.erase(b.tag);
    }
    return back;
  }
  // A buffer the image gave back lent again as it was lent.
  void LendBack(ReturnedBuffer const& b) {
    if (planes.count(b.tag))
      EXPECT_TRUE(host->LendPlanes(b.pool, b.tag, planes[b.tag], &error, true)) << error;
    else
      EXPECT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
  }
  // Stops channel `c`, then takes back every buffer it holds.
  void StoppedAndReturned(uint16_t c) {
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, c), 12).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, c), 12).Status(), kCIspCmdStatusDone);
    for (size_t k = 0; k < 64 && !lent.empty(); ++k) Take(1, false);
    EXPECT_TRUE(lent.empty()) << lent.size() << " buffer(s) never came back";
  }
  std::map<uint64_t, uint32_t> lent;  // tag -> address the image holds
  std::map<uint64_t, std::vector<uint32_t>> planes;  // a preview's tag -> its planes
};

// A pool takes its limit of buffers; the next one is refused at once (its
// answer counts it refused, the host keeps it), and the pool manager goes
// on: another pool takes its buffers and a channel starts, streams and
// stops as before (a second start and a stop of a channel never started
// answered done).
TEST_F(HostBuffers, ABufferPastAPoolsLimitIsRefusedAndTheChannelStillStarts) {
  ASSERT_NO_FATAL_FAILURE(Started());
  host::camera::CommandReply const info = Command(Record(CISP_CMD_CH_INFO_GET, 248, 0), 248);
  ASSERT_EQ(info.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint32_t>(info.record, 92), kPoolLimit);
  ASSERT_NO_FATAL_FAILURE(Configured(1));
  ASSERT_NO_FATAL_FAILURE(MetaLent(0, kPoolLimit, 0x700));
  uint32_t address = 0, refused = 0;
  ASSERT_TRUE(host->Lend(0, 0x7FF, kMetaSize, &address, &error, &refused)) << error;
  EXPECT_EQ(refused, 1u);
  // In a block: the buffers past the limit are counted refused, the rest
  // taken (the pool of channel 1 has room for all of them).
  std::vector<uint32_t> addresses;
  std::vector<uint64_t> tags = {0x800, 0x801, 0x802};
  ASSERT_TRUE(host->LendBlock(0, tags, kMetaSize, &addresses, &error, &refused)) << error;
  EXPECT_EQ(refused, 3u);
  addresses.clear();
  ASSERT_TRUE(host->LendBlock(31, tags, kMetaSize, &addresses, &error, &refused)) << error;
  EXPECT_EQ(refused, 0u);
  for (size_t k = 0; k < tags.size(); ++k) lent[tags[k]] = addresses[k];
  ASSERT_NO_FATAL_FAILURE(PreviewsLent(1, 3, 0x810));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 1), 12).Status(), kCIspCmdStatusDone);
  for (int k = 0; k < 2; ++k) Take(1, true);
  // A second start of the streaming channel is done and changes nothing;
  // a stop of channel 0, never started, is done with nothing to stop.
  EXPECT_EQ(Command(Record(CISP_CMD_CH_START, 12, 1), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 0), 12).Status(), kCIspCmdStatusDone);
  for (int k = 0; k < 2; ++k) Take(1, true);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 0), 12).Status(), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(StoppedAndReturned(1));
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// CISP_CMD_CH_RAW_FRAME_PROCESS_GO on a live stream (no raw frame given to
// process) has nothing to let go: it is answered, refused, and the
// channel's stop after it too.
TEST_F(HostBuffers, AReprocessingGoOnALiveStreamIsAnsweredAndTheStopAfterIt) {
  ASSERT_NO_FATAL_FAILURE(Started());
  ASSERT_NO_FATAL_FAILURE(Configured(1));
  ASSERT_NO_FATAL_FAILURE(MetaLent(1, 3, 0x900));
  ASSERT_NO_FATAL_FAILURE(PreviewsLent(1, 3, 0x910));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 1), 12).Status(), kCIspCmdStatusDone);
  for (int k = 0; k < 2; ++k) Take(1, true);
  uint64_t const sent = host->NowUs();
  EXPECT_EQ(Command(Record(CISP_CMD_CH_RAW_FRAME_PROCESS_GO, 12, 1), 12).Status(), kCIspCmdStatusFailed);
  // Refused once its wait for a reprocessed frame (300 ms) runs out.
  EXPECT_LT(host->NowUs() - sent, 1000000u);
  EXPECT_TRUE(Logged("reprocessing go with no reprocessed frame"));
  ASSERT_NO_FATAL_FAILURE(StoppedAndReturned(1));
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// The host grants at most 66 MiB after CISP_CMD_START: channel 0's start
// (its IMX343's pyramid and raw buffers, 108.8 MiB) is refused its first
// raw buffer and fails; it holds nothing afterwards, so every buffer lent
// comes back and the image's stop is answered.
TEST_F(HostBuffers, AFailedStartHoldsNothingAndTheStopIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(Started());
  uint64_t cap = 66ull << 20, granted = 0;
  host->image().OnService([&](host::yomble::FrameworkLink& link) {
    link.OnSharedMallocAnswer([&](host::yomble::SlotMessage const& m, uint32_t* address, uint32_t* size, uint32_t*) {
      if (m.address != 0 || m.size == 0 || *address == 0) return;
      if (granted + *size > cap) {
        *address = *size = 0;
        return;
      }
      granted += *size;
    });
  });
  ASSERT_NO_FATAL_FAILURE(Configured(0));
  ASSERT_NO_FATAL_FAILURE(MetaLent(0, 3, 0xA00));
  EXPECT_EQ(Command(Record(CISP_CMD_CH_START, 12, 0), 12).Status(), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("ERR: [Flow] the host refused "));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 0), 12).Status(), kCIspCmdStatusDone);
  for (size_t k = 0; k < 8 && !lent.empty(); ++k) Take(1, false);
  EXPECT_TRUE(lent.empty()) << lent.size() << " buffer(s) never came back";
  // A stop of the channel that never started is answered, done, with
  // nothing to stop; with the memory granted the next start streams.
  EXPECT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 0), 12).Status(), kCIspCmdStatusDone);
  host->image().OnService([&](host::yomble::FrameworkLink&) { cap = ~0ull; });
  ASSERT_NO_FATAL_FAILURE(MetaLent(0, 3, 0xA10));
  ASSERT_NO_FATAL_FAILURE(PreviewsLent(0, 3, 0xA20));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 0), 12).Status(), kCIspCmdStatusDone);
  for (int k = 0; k < 2; ++k) Take(1, true);
  ASSERT_NO_FATAL_FAILURE(StoppedAndReturned(0));
  EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  host->image().OnService([](host::yomble::FrameworkLink& link) { link.OnSharedMallocAnswer(nullptr); });
}

// With pool 3 sized from the pool list (the selected configuration's raw
// size) and raw buffers lent, each frame's give carries its raw buffer
// with the bytes the capture wrote into it, and its user data names the
// frame (the number its metadata's header holds).
TEST_F(HostBuffers, EachGiveNamesItsFrameAndTheRawBytesWritten) {
  ASSERT_NO_FATAL_FAILURE(Started());
  ASSERT_NO_FATAL_FAILURE(Configured(1));
  uint32_t const rawSize = ListedSize(1, 3);
  uint32_t const stride = (2 * host::camera::testing::kTelePattern.width + 63) / 64 * 64;
  EXPECT_EQ(rawSize, stride * host::camera::testing::kTelePattern.height);
  ASSERT_EQ(Status(PoolConfig(3, rawSize, stride, 1)), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(MetaLent(1, 3, 0xB00));
  ASSERT_NO_FATAL_FAILURE(PreviewsLent(1, 3, 0xB20));
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t address = 0;
    ASSERT_TRUE(host->Lend(31 + 3, 0xB10 + k, rawSize, &address, &error)) << error;
    lent[0xB10 + k] = address;
  }
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 1), 12).Status(), kCIspCmdStatusDone);
  size_t raws = 0, frames = 0;
  uint32_t last = 0;
  for (size_t block = 0; block < 40 && frames < 4; ++block) {
    // Read before the buffers are lent again (the image may fill them
    // anew once they are).
    std::vector<ReturnedBuffer> back;
    ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error;
    ReturnedBuffer const* meta = nullptr;
    for (ReturnedBuffer const& b : back) {
      if (!b.give) continue;
      if (b.pool == 31) meta = &b;
      if (b.pool == 34) {
        ++raws;
        ASSERT_EQ(b.payloads.size(), 1u);
        EXPECT_EQ(b.payloads[0], rawSize) << "raw buffer " << std::hex << b.tag;
      }
    }
    if (meta) {
      ASSERT_GE(meta->user.size(), 4u);
      uint32_t number = 0, header = 0;
      std::memcpy(&number, meta->user.data(), 4);
      std::memcpy(&header, host->Memory(meta->address + 12, 4), 4);
      EXPECT_EQ(number, header) << "give " << frames;
      if (frames) {
        EXPECT_GT(number, last);
      }
      last = number;
      ++frames;
    }
    for (ReturnedBuffer const& b : back) LendBack(b);
  }
  EXPECT_EQ(frames, 4u);
  EXPECT_GT(raws, 0u);
  ASSERT_NO_FATAL_FAILURE(StoppedAndReturned(1));
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

}  // namespace
