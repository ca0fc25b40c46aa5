// A replay through the camera host driver: recorded frames in the host's
// fixture folder, each a host metadata record of the image's own layout
// and its raw rows. The host's replay request reaches the channel's
// capture while it streams, and the first frame's record is asked for and
// read over the back channel (0x7000) into memory the host shares with the
// image, then each frame's raw rows, the three frames in order and the
// loop back to the first; a second request while the loop runs, and a
// record one byte short, fail; the stop ends the replay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

constexpr uint32_t kMetaSize = 0x5000;

class ReplayHost : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("replay-host-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directories(folder / "rec"));
    host::camera::CameraOptions o;
    o.fixtureFolder = folder.string();
    ASSERT_TRUE(Boot(o)) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelsSetUp(2));
    // The back channel's requests (the files among them) on.
    ASSERT_EQ(Status(Word(CISP_CMD_RPC_ENABLE, 1)), kCIspCmdStatusDone);
  }
  void TearDown() override {
    ImageTest::TearDown();
    host.reset();
    std::filesystem::remove_all(folder);
  }
  void Write(std::string const& name, std::vector<uint8_t> const& bytes) const {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A section's offset in a host metadata record (0: none).
  static uint32_t Section(std::vector<uint8_t> const& record, uint32_t section) {
    return record.size() >= 24 + 4 * section ? Get<uint32_t>(record, 20 + 4 * section) : 0;
  }
  // The next deliveries' host metadata records, each buffer lent again.
  std::vector<std::vector<uint8_t>> Deliveries(size_t count) {
    std::vector<std::vector<uint8_t>> records;
    for (size_t k = 0; k < 4 * count && records.size() < count; ++k) {
      std::vector<host::camera::ReturnedBuffer> back;
      if (!host->TakeReturned(1, &back, &error, true)) break;
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == 0) {
          uint8_t const* bytes = host->Memory(b.address, kMetaSize);
          if (bytes) records.emplace_back(bytes, bytes + kMetaSize);
        }
        EXPECT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    return records;
  }
  std::filesystem::path folder;
};

std::vector<uint8_t> ReplayRecord(char const* name, uint32_t count, uint32_t loop, uint32_t length = 572) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_REPLAY, length);
  std::memcpy(r.data() + 12, name, std::strlen(name));
  if (length >= 276) {
    Put<uint32_t>(&r, 268, count);
    Put<uint32_t>(&r, 272, loop);
  }
  return r;
}

TEST_F(ReplayHost, ARecordedFramesFilesComeFromTheFixtureFolderOverTheBackChannel) {
  for (std::vector<uint8_t> const& sized : host::camera::testing::FramePools(kMetaSize))
    ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t meta = 0, preview = 0;
    ASSERT_TRUE(host->Lend(0, 0x400 + k, kMetaSize, &meta, &error)) << error;
    ASSERT_TRUE(host->Lend(1, 0x410 + k, 4096, &preview, &error)) << error;
  }
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  // The recorded frames: a streamed frame's record, with rows of its raw
  // geometry beside it.
  std::vector<std::vector<uint8_t>> first = Deliveries(1);
  ASSERT_EQ(first.size(), 1u) << error;
  std::vector<uint8_t> recorded = first[0];
  uint32_t const s0 = Section(recorded, 0);
  ASSERT_NE(s0, 0u);
  // The image's recording leaves the bytes a row at 0: the files carry the
  // frame's width (64 bytes a row) so that each frame's raw rows are read.
  if (Get<uint16_t>(recorded, s0 + 94) == 0) Put<uint16_t>(&recorded, s0 + 94, 64);
  // The raw rows of the recording's geometry (section 0's rows at 26, bytes
  // a row at 94).
  size_t const rawBytes = size_t{Get<uint16_t>(recorded, s0 + 26)} * Get<uint16_t>(recorded, s0 + 94);
  ASSERT_NE(rawBytes, 0u);
  for (uint16_t k = 0; k < 3; ++k) {
    Write("rec/walk-" + std::to_string(k) + ".meta", recorded);
    Write("rec/walk-" + std::to_string(k) + ".raw", std::vector<uint8_t>(rawBytes, static_cast<uint8_t>('a' + k)));
  }
  // Malformed: a record one byte short.
  std::vector<uint8_t> const shortRecord = ReplayRecord("rec/walk", 3, 1, 571);
  EXPECT_EQ(Command(shortRecord, 571).Status(), kCIspCmdStatusFailed);
  ASSERT_EQ(Status(ReplayRecord("rec/walk", 3, 1)), kCIspCmdStatusDone);
  // While the loop runs another request is refused. The capture answers
  // it between two frames' file requests, so the host serves those before
  // it collects the answer (a host that waited for the answer first would
  // hold the capture in a file request until the request timed out).
  ASSERT_TRUE(host->Send(ReplayRecord("rec/walk", 1, 0), 572, &error)) << error;
  // The first recorded frame's record: its size asked for, then read whole.
  ASSERT_TRUE(host->ServeT2H(&error, 2)) << error;
  size_t const info = At("file information \"rec/walk-0.meta\": " + std::to_string(recorded.size()) + " bytes");
  ASSERT_NE(info, std::string::npos);
  EXPECT_NE(At("file read \"rec/walk-0.meta\": " + std::to_string(recorded.size()) + " bytes from offset 0", info),
            std::string::npos);
  // Frame by frame: each frame's raw rows after its record, the three
  // frames in order, then the loop back to the first.
  ASSERT_TRUE(host->ServeT2H(&error, 14)) << error;
  std::vector<host::camera::CommandReply> second;
  ASSERT_TRUE(host->Collect(&second, &error)) << error;
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Status(), kCIspCmdStatusFailed) << "a second replay while the loop runs";
  size_t at = info;
  for (std::string const file : {"walk-0.meta", "walk-0.raw", "walk-1.meta", "walk-1.raw", "walk-2.meta",
                                 "walk-2.raw", "walk-0.meta", "walk-0.raw"}) {
    size_t const bytes = file.ends_with(".raw") ? rawBytes : recorded.size();
    at = At("file read \"rec/" + file + "\": " + std::to_string(bytes) + " bytes from offset 0", at + 1);
    ASSERT_NE(at, std::string::npos) << file;
  }
  // The stop, with the replay's further file requests served while it
  // comes: it ends the replay.
  std::vector<host::camera::CommandReply> replies;
  ASSERT_TRUE(host->Send(Record(CISP_CMD_CH_STOP), 12, &error)) << error;
  ASSERT_TRUE(host->Collect(&replies, &error, true)) << error;
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelStopped(0));
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

}  // namespace
