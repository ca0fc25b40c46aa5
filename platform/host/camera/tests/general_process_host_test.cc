// General processing through the host on the newest controller: sessions
// are the frame history's own (its ids, its count of sessions left), a
// request's buffers are host memory in the shared window, and a malformed
// request comes back failed with its flags saying why, nothing posted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

constexpr uint32_t kRequestBytes = 484, kImage = 72, kOutputsAt = 124;
// The pool id of host memory the controller links for a request.
constexpr uint32_t kLinkedPool = 29;

class GeneralProcessHost : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot({})) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x11), 12).Status(), kCIspCmdStatusDone);  // channel 0
    ASSERT_TRUE(ChannelsSetUp(1));
    // Host memory in the shared window (lent to a pool id with no pool, so
    // it stays the host's): parameters, metadata, input, output.
    for (uint32_t k = 0; k < 4; ++k) ASSERT_TRUE(host->Lend(4, 0x40 + k, kBytes, &at[k], &error)) << error;
    std::memset(host->Memory(at[0], kBytes), 0, kBytes);
  }
  void TearDown() override {
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    ImageTest::TearDown();
  }
  // A session of `type`: the reply (its id at 14).
  CommandReply Start(uint16_t type) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_GENERAL_PROCESS_START, 16, 0);
    Put<uint16_t>(&r, 12, type);
    return Command(r, 16);
  }
  CommandReply Stop(uint16_t session) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_GENERAL_PROCESS_STOP, 14, 0);
    Put<uint16_t>(&r, 12, session);
    return Command(r, 14);
  }
  // A request on `session` with one output: a one-plane input (type 1) and
  // output (type 1) of 64 x 16 bytes, parameters without entries.
  std::vector<uint8_t> Request(uint16_t session) const {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_GENERAL_PROCESS, kRequestBytes, 0);
    Put<uint16_t>(&r, 12, session);
    auto image = [&](uint32_t o, uint32_t id, uint32_t address) {
      Put<uint32_t>(&r, o, id);
      Put<uint16_t>(&r, o + 20, 1);
      Put<uint32_t>(&r, o + 32, address);
      Put<uint32_t>(&r, o + 36, 1024);
      Put<uint32_t>(&r, o + 40, 64);
      Put<uint64_t>(&r, o + 44, 0x100 + id);
    };
    image(16, 0x11, at[2]);
    Put<uint32_t>(&r, 88, at[0]);
    Put<uint32_t>(&r, 92, 1024);
    Put<uint64_t>(&r, 96, 0x77);
    Put<uint32_t>(&r, 104, at[1]);
    Put<uint32_t>(&r, 108, 1024);
    Put<uint64_t>(&r, 112, 0x78);
    Put<uint16_t>(&r, 120, 1);
    image(kOutputsAt, 0x21, at[3]);
    return r;
  }
  // The parameters' tile pass: one 64 x 16 tile of one-byte pixels with
  // an identity warp, its information at 256 (the offset at 16).
  void OneTile() {
    uint8_t* p = host->Memory(at[0], 1024);
    uint32_t const info = 256;
    std::memcpy(p + 16, &info, 4);
    p[info] = 1;
    p[info + 2] = 1;
    p[info + 3] = 1;
    uint16_t const tile[10] = {0, 0, 64, 16, 0, 0, 64, 16, 1, 64};
    std::memcpy(p + info + 4, tile, sizeof tile);
    float const identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(p + info + 644, identity, sizeof identity);
  }
  static constexpr uint32_t kBytes = 4096;
  uint32_t at[4] = {};
};

TEST_F(GeneralProcessHost, SessionsAreTheFrameHistorysAndARequestReachesTheEnginesTilePass) {
  CommandReply const first = Start(1);
  ASSERT_EQ(first.Status(), kCIspCmdStatusDone);
  CommandReply const second = Start(0);
  ASSERT_EQ(second.Status(), kCIspCmdStatusDone);
  ASSERT_GE(first.record.size(), 16u);
  ASSERT_GE(second.record.size(), 16u);
  EXPECT_EQ(Get<uint16_t>(first.record, 14), 0u);
  EXPECT_EQ(Get<uint16_t>(second.record, 14), 1u);  // the next free slot, not a second 0

  OneTile();
  std::vector<uint8_t> const q = Request(0);
  CommandReply const r = Command(q, kRequestBytes);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_GE(r.record.size(), 124u);
  EXPECT_EQ(Get<uint16_t>(r.record, 122), 0u);
  uint8_t const* params = host->Memory(at[0], 4);
  EXPECT_EQ(params[2], 1u);  // the input type written into the parameters
  EXPECT_EQ(params[3], 1u);  // the first output's
  // The frame history names the output by the buffer the message carries
  // and hands the strip job on; the engine agent sets its tile up on both
  // pictures (the warp's line for a one-plane pass) rather than refusing
  // the job for a missing output.
  EXPECT_TRUE(Logged("Does not support 1 plane for Oxwen WARP"));
  EXPECT_EQ(At("names no buffer of the request"), std::string::npos);
  EXPECT_EQ(At("request refused"), std::string::npos);
  // The completion: the sink hands the request's buffers back to the host
  // in one give (input, output metadata, parameters, output), with the
  // tags the host gave them.
  std::vector<host::camera::ReturnedBuffer> back;
  ASSERT_TRUE(host->TakeReturned(1, &back, &error)) << error;
  std::vector<uint64_t> tags;
  for (auto const& b : back) {
    EXPECT_EQ(b.pool, kLinkedPool);
    tags.push_back(b.tag);
  }
  EXPECT_EQ(tags, (std::vector<uint64_t>{0x111, 0x78, 0x77, 0x121}));

  // One of two sessions closed: the path keeps running; the last stop
  // closes it; a session the frame history never opened fails.
  EXPECT_EQ(Stop(1).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Stop(0).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Stop(10).Status(), kCIspCmdStatusFailed);
}

// A two-plane pass halving a 64 x 16 picture (its chroma pairs at half
// height) into 32 x 8: the engine agent takes it (both pictures' planes
// hold the tile), the job's register sections reach the ISP model's banks
// (its PIO engines refuse nothing: the register shadows lie in the image's
// heap), the scaler runs the tile by the steps they carry, and the
// request's buffers come back to the host with the output's samples the
// nearest ones: luma (x, y) = in (2x, 2y), a chroma pair the pair at twice
// its place.
TEST_F(GeneralProcessHost, ATwoPlanePassHalvesThePictureThroughTheImage) {
  ASSERT_EQ(Start(1).Status(), kCIspCmdStatusDone);
  uint8_t* p = host->Memory(at[0], 1024);
  uint32_t const info = 256;
  std::memcpy(p + 16, &info, 4);
  p[info] = 1;
  p[info + 2] = 0;  // two planes, one byte a sample, in and out
  p[info + 3] = 0;
  uint16_t const tile[10] = {0, 0, 64, 16, 0, 0, 32, 8, 1, 64};
  std::memcpy(p + info + 4, tile, sizeof tile);
  float const identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(p + info + 644, identity, sizeof identity);
  // Luma at each picture's start, chroma pairs at 2048, 64 bytes a line;
  // every input sample tells its place, the output is filled with a value
  // no input sample has.
  constexpr uint32_t kChroma = 2048, kPitch = 64;
  uint8_t* in = host->Memory(at[2], kBytes);
  uint8_t* out = host->Memory(at[3], kBytes);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 64; ++x) in[y * kPitch + x] = static_cast<uint8_t>(y * 13 + x * 3 + 1);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 64; ++x) in[kChroma + y * kPitch + x] = static_cast<uint8_t>(0x80 + y * 11 + x * 5);
  std::memset(out, 0xEE, kBytes);
  std::vector<uint8_t> q = Request(0);
  auto twoPlanes = [&](uint32_t o, uint32_t address) {
    Put<uint16_t>(&q, o + 20, 0);
    Put<uint32_t>(&q, o + 52, address + kChroma);
    Put<uint32_t>(&q, o + 56, 512);
    Put<uint32_t>(&q, o + 60, kPitch);
  };
  twoPlanes(16, at[2]);
  twoPlanes(kOutputsAt, at[3]);
  CommandReply const r = Command(q, kRequestBytes);
  ASSERT_EQ(r.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint16_t>(r.record, 122), 0u);
  std::vector<host::camera::ReturnedBuffer> back;
  ASSERT_TRUE(host->TakeReturned(1, &back, &error)) << error;
  std::vector<uint64_t> tags;
  for (auto const& b : back) tags.push_back(b.tag);
  EXPECT_EQ(tags, (std::vector<uint64_t>{0x111, 0x78, 0x77, 0x121}));
  EXPECT_EQ(At("Does not support 1 plane"), std::string::npos);
  EXPECT_EQ(At("request refused"), std::string::npos);
  using host::camera::IspModelBlock;
  EXPECT_EQ(host->IspModel(IspModelBlock::kPioViolations), 0u)
      << "last refused at 0x" << std::hex << host->IspModel(IspModelBlock::kLastViolation);
  // The output against its reference, and nothing written past the
  // output's lines.
  size_t wrong = 0;
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 32; ++x) wrong += out[y * kPitch + x] != in[2 * y * kPitch + 2 * x];
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 32; ++x)
      wrong += out[kChroma + y * kPitch + x] != in[kChroma + 2 * y * kPitch + 4 * (x / 2) + x % 2];
  EXPECT_EQ(wrong, 0u) << "luma (0, 0) " << int{out[0]} << ", (1, 0) " << int{out[1]} << ", chroma (0, 0) "
                       << int{out[kChroma]};
  EXPECT_EQ(out[32], 0xEE);
  EXPECT_EQ(out[8 * kPitch], 0xEE);
  EXPECT_EQ(out[kChroma + 4 * kPitch], 0xEE);
  EXPECT_EQ(Stop(0).Status(), kCIspCmdStatusDone);
}

TEST_F(GeneralProcessHost, MalformedRequestsFailWithTheirFlagsAndLinkNothing) {
  ASSERT_EQ(Start(1).Status(), kCIspCmdStatusDone);
  struct Case {
    char const* what;
    uint32_t offset, bytes;  // a field to overwrite (bytes 0: none)
    uint32_t value;
    uint16_t flags;
  } const cases[] = {
      {"six outputs", 120, 2, 6, 0x0002},
      {"session 10", 12, 2, 10, 0x0002},
      {"input type 9", 16 + 20, 2, 9, 0x0003},
      {"output type 2", kOutputsAt + 20, 2, 2, 0x0003},
      {"input outside the window", 16 + 32, 4, 0x10, 0x0001},
      {"input running past the window", 16 + 36, 4, 0x7FFFFFFF, 0x0001},
      {"parameters outside the window", 88, 4, 0, 0x0001},
      {"parameters of size 0", 92, 4, 0, 0x0001},
      {"metadata outside the window", 104, 4, 0x20, 0x0001},
      {"output outside the window", kOutputsAt + 32, 4, 0x30, 0x0001},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> q = Request(0);
    if (c.bytes == 2) Put<uint16_t>(&q, c.offset, static_cast<uint16_t>(c.value));
    if (c.bytes == 4) Put<uint32_t>(&q, c.offset, c.value);
    CommandReply const r = Command(q, kRequestBytes);
    EXPECT_EQ(r.Status(), kCIspCmdStatusFailed) << c.what;
    ASSERT_GE(r.record.size(), 124u) << c.what;
    EXPECT_EQ(Get<uint16_t>(r.record, 122), c.flags) << c.what;
  }
  // An entry count above 32, and an entry the engine does not
  // take (a second word of 48).
  uint8_t* params = host->Memory(at[0], 64);
  params[0] = 60;
  EXPECT_EQ(Get<uint16_t>(Command(Request(0), kRequestBytes).record, 122), 0x0002u);
  params[0] = 1;
  params[20] = 16;
  params[22] = 48;
  EXPECT_EQ(Get<uint16_t>(Command(Request(0), kRequestBytes).record, 122), 0x0002u);
  params[22] = 64;
  // Records shorter than their commands, a session type above 2.
  EXPECT_EQ(Command(Record(CISP_CMD_CH_GENERAL_PROCESS, 200, 0), 200).Status(), kCIspCmdStatusFailed);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_GENERAL_PROCESS_START, 12, 0), 12).Status(), kCIspCmdStatusFailed);
  EXPECT_EQ(Start(3).Status(), kCIspCmdStatusFailed);
  // Nothing was lost: a good request is still taken.
  CommandReply const r = Command(Request(0), kRequestBytes);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint16_t>(r.record, 122), 0u);
  EXPECT_EQ(Stop(0).Status(), kCIspCmdStatusDone);
}

// The strip passes' compression configuration: the whole record reaches
// the engine agent; a record too short for the agent's 4116 bytes, or on a
// channel not set up, fails with nothing taken, and a whole one is still
// taken after them.
TEST_F(GeneralProcessHost, TheCompressionConfigurationNeedsItsWholeRecord) {
  constexpr uint32_t kBytes = 4116;
  struct Case {
    char const* what;
    uint32_t length, channel;
    uint16_t status;
  } const cases[] = {
      {"the whole record", kBytes, 0, kCIspCmdStatusDone},
      {"one byte short", kBytes - 1, 0, kCIspCmdStatusFailed},
      {"the header only", 12, 0, kCIspCmdStatusFailed},
      {"a channel past the last", kBytes, 9, kCIspCmdStatusFailed},
      {"the whole record again", kBytes, 0, kCIspCmdStatusDone},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_GENERAL_PROCESS_COMPRESS_CONFIG, c.length, c.channel);
    for (uint32_t k = 12; k < c.length; ++k) r[k] = static_cast<uint8_t>(k);
    EXPECT_EQ(Command(r, c.length).Status(), c.status) << c.what;
  }
}

}  // namespace
