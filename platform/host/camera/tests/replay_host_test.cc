// A replay through the camera host driver: recorded frames in the host's
// fixture folder, each a host metadata record of the image's own layout
// and its raw rows. The host's replay request reaches the channel's
// capture while it streams, and the first frame's record is asked for and
// read over the back channel (0x7000) into memory the host shares with the
// image, then each frame's raw rows, the three frames in order and the
// loop back to the first. Each replayed frame is delivered to the host, in
// the recording's order and looping, its record carrying the values the
// recording gives the outgoing record; the statistics hand-off never
// waits. Malformed requests, and a second request while the loop runs,
// fail; the stop ends the replay.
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

class ReplayHost : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("replay-host-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directories(folder / "rec"));
    host::camera::CameraOptions o;
    o.fixtureFolder = folder.string();
    // Every wait moves the image's clock: the frames, the file reads and
    // the deliveries interleave the same way in every run.
    o.hostClock = true;
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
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

// Fields the replay gives each frame's outgoing record from its recorded
// one (section, offset, bytes), and the value recorded frame k carries in
// each.
struct Injected {
  uint32_t section, at, bytes;
};
constexpr Injected kInjected[] = {{0, 504, 4}, {7, 300, 4}, {7, 308, 4}, {2, 5224, 2}};
uint32_t Recorded(Injected f, uint32_t k) { return f.bytes == 4 ? 0x5EC00000u | f.section << 8 | f.at << 12 | k : 0x5E00u | k; }

std::vector<uint8_t> ReplayRecord(char const* name, uint32_t count, uint32_t loop, uint32_t length = 572) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_REPLAY, length);
  std::memcpy(r.data() + 12, name, std::strlen(name));
  if (length >= 276) {
    Put<uint32_t>(&r, 268, count);
    Put<uint32_t>(&r, 272, loop);
  }
  return r;
}

TEST_F(ReplayHost, ARecordingsFramesComeOverTheBackChannelAndReachTheHostInOrderLooping) {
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
  // Each recorded frame with its own values in the fields the replay
  // gives the outgoing record.
  for (Injected const& f : kInjected) ASSERT_NE(Section(recorded, f.section), 0u) << f.section;
  for (uint16_t k = 0; k < 3; ++k) {
    std::vector<uint8_t> frame = recorded;
    for (Injected const& f : kInjected) {
      uint32_t const at = Section(frame, f.section) + f.at;
      ASSERT_LE(at + f.bytes, frame.size());
      if (f.bytes == 4) Put<uint32_t>(&frame, at, Recorded(f, k));
      else Put<uint16_t>(&frame, at, static_cast<uint16_t>(Recorded(f, k)));
    }
    Write("rec/walk-" + std::to_string(k) + ".meta", frame);
    Write("rec/walk-" + std::to_string(k) + ".raw", std::vector<uint8_t>(rawBytes, static_cast<uint8_t>('a' + k)));
  }
  // Malformed requests are refused and start nothing: a record one byte
  // short, no name, no frames.
  struct Malformed {
    char const* what;
    std::vector<uint8_t> record;
  };
  Malformed const malformed[] = {
      {"one byte short", ReplayRecord("rec/walk", 3, 1, 571)},
      {"no name", ReplayRecord("", 3, 1)},
      {"no frames", ReplayRecord("rec/walk", 0, 1)},
  };
  for (Malformed const& m : malformed)
    EXPECT_EQ(Command(m.record, static_cast<uint32_t>(m.record.size())).Status(), kCIspCmdStatusFailed) << m.what;
  EXPECT_EQ(At("file information"), std::string::npos);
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
  // The sensor's frame in flight when the replay came is delivered first,
  // with none of the recorded values.
  std::vector<std::vector<uint8_t>> const live = Deliveries(1);
  ASSERT_EQ(live.size(), 1u) << error;
  EXPECT_NE(Get<uint32_t>(live[0], Section(live[0], 0) + 504), Recorded(kInjected[0], 0));
  // Frame by frame: each frame's raw rows and the next frame's record
  // read, and the frame delivered with its recorded values in its record:
  // the three frames in order, then the loop, twice round and on.
  for (uint32_t n = 0; n < 7; ++n) {
    SCOPED_TRACE("replayed frame " + std::to_string(n));
    ASSERT_TRUE(host->ServeT2H(&error, 4)) << error;
    std::vector<std::vector<uint8_t>> const delivered = Deliveries(1);
    ASSERT_EQ(delivered.size(), 1u) << error;
    std::vector<uint8_t> const& r = delivered[0];
    for (Injected const& f : kInjected) {
      uint32_t const at = Section(r, f.section) + f.at;
      ASSERT_NE(Section(r, f.section), 0u) << f.section;
      ASSERT_LE(at + f.bytes, r.size());
      EXPECT_EQ(f.bytes == 4 ? Get<uint32_t>(r, at) : Get<uint16_t>(r, at), Recorded(f, n % 3))
          << "section " << f.section << " at " << f.at;
    }
  }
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
  // No frame's statistics hand-off waited, none of the statistics unit's
  // frames was left to time out.
  EXPECT_EQ(At("yombleSemaWait timeout"), std::string::npos);
  EXPECT_EQ(At("FEStat HW timeout"), std::string::npos);
}

}  // namespace
