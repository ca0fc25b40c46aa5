// The tovraisp image under the camera host driver: each malformed or
// misplaced record comes back once, in its slot, with a clear status, and
// the image goes on answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"

namespace {

using host::camera::CameraHost;
using host::camera::CommandReply;

std::vector<uint8_t> Record(uint16_t id, uint32_t size, uint16_t channel = 0, uint16_t group = 0) {
  std::vector<uint8_t> r(size, 0);
  uint16_t const stale = 0x7777;
  if (size >= 8) {
    std::memcpy(r.data() + 4, &id, 2);
    std::memcpy(r.data() + 6, &stale, 2);
  }
  if (size >= 12) {
    std::memcpy(r.data() + 8, &channel, 2);
    std::memcpy(r.data() + 10, &group, 2);
  }
  return r;
}

class TovraispImage : public ::testing::Test {
 protected:
  void SetUp() override {
    host.reset(new CameraHost([this](std::string const& line) {
      std::lock_guard lock(mutex);
      transcript += line;
    }));
    ASSERT_TRUE(host->Start(NB_IMAGE_DIR "/tovraisp", {}, &error)) << error;
  }
  CommandReply Command(std::vector<uint8_t> const& record, uint32_t replyLength) {
    std::vector<CommandReply> replies;
    EXPECT_TRUE(host->Send(record, replyLength, &error)) << error;
    EXPECT_TRUE(host->Collect(&replies, &error)) << error;
    return replies.empty() ? CommandReply{} : replies[0];
  }

  // Waits for the image's line (its log comes on the service thread); the
  // wait is bounded in real time only as a safety net.
  bool Logged(std::string const& text) {
    for (int k = 0; k < 10000; ++k) {
      {
        std::lock_guard lock(mutex);
        if (transcript.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::mutex mutex;
  std::string transcript, error;
  // Last: it goes first, with the service thread that writes the
  // transcript.
  std::unique_ptr<CameraHost> host;
};

TEST_F(TovraispImage, MalformedRecordsComeBackOnceWithAClearStatus) {
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint32_t replyLength;
    uint16_t status;      // 0xFFFF: handed back without a status (no header)
    uint32_t replySize;   // the reply length the image gives
  } const before[] = {
      {"a record of 4 bytes", Record(0, 4), 4, 0xFFFF, 4},
      {"a reply length shorter than the header", Record(CISP_CMD_START, 12), 4, 0xFFFF, 4},
      {"a channel command before START", Record(CISP_CMD_CH_AE_START, 12), 12, kCIspCmdStatusRejected, 12},
      {"an id past the table", Record(0xFFFF, 12), 12, kCIspCmdStatusRejected, 12},
      {"a notification id", Record(CISP_CMD_CH_FRAMEDONE_TIMEOUT, 12), 12, kCIspCmdStatusRejected, 12},
      {"the back-channel id", Record(CISP_CMD_BACK_CHANNEL_RPC, 12), 12, kCIspCmdStatusRejected, 12},
      {"a global command without its handler", Record(CISP_CMD_CONFIG_GET, 28), 28, kCIspCmdStatusFailed, 28},
      {"a reply asked longer than the record", Record(CISP_CMD_START, 12), 64, kCIspCmdStatusDone, 12},
  };
  for (Case const& c : before) {
    CommandReply const r = Command(c.record, c.replyLength);
    EXPECT_EQ(r.size, c.replySize) << c.what;
    if (c.status == 0xFFFF)
      EXPECT_EQ(r.record, std::vector<uint8_t>(c.record.begin(), c.record.begin() + r.record.size())) << c.what;
    else
      EXPECT_EQ(r.Status(), c.status) << c.what;
  }
  Case const after[] = {
      {"a channel past the last", Record(CISP_CMD_CH_AE_START, 12, 4), 12, kCIspCmdStatusFailed, 12},
      {"a group selector", Record(CISP_CMD_CH_AE_START, 12, 1, 0x8003), 12, kCIspCmdStatusFailed, 12},
      {"a channel command without its channel", Record(CISP_CMD_CH_CROP_SET, 8), 8, kCIspCmdStatusFailed, 8},
      {"a buffer return on a channel with no buffers", Record(CISP_CMD_CH_BUFFER_RETURN, 12, 3), 12,
       kCIspCmdStatusDone, 12},
      {"an unknown id after START", Record(0x0022, 12), 12, kCIspCmdStatusFailed, 12},
      {"a back-channel check too short for its id", Record(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 8), 8,
       kCIspCmdStatusFailed, 8},
  };
  for (Case const& c : after) {
    CommandReply const r = Command(c.record, c.replyLength);
    EXPECT_EQ(r.size, c.replySize) << c.what;
    EXPECT_EQ(r.Status(), c.status) << c.what;
  }
  // The image still answers, and nothing is left out.
  EXPECT_EQ(Command(Record(CISP_CMD_STOP, 12), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

TEST_F(TovraispImage, ABatchFillingTheRingIsAnsweredInSlotOrder) {
  // The IO ring has 8 slots: a ninth record waits for a free one.
  for (uint16_t k = 0; k < 8; ++k)
    ASSERT_TRUE(host->Send(Record(k % 2 ? CISP_CMD_START : CISP_CMD_STOP, 12), 12, &error, k == 7)) << error;
  EXPECT_FALSE(host->Send(Record(CISP_CMD_START, 12), 12, &error));
  std::vector<CommandReply> replies;
  ASSERT_TRUE(host->Collect(&replies, &error)) << error;
  ASSERT_EQ(replies.size(), 8u);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(replies[k].slot, k);
    EXPECT_EQ(replies[k].Status(), kCIspCmdStatusDone);
  }
}

// A record sent to a suspended image gets no reply: the run fails with the
// record named; once the image resumes, the reply comes in its slot.
TEST_F(TovraispImage, AMissingReplyFailsTheRunAndComesAfterTheResume) {
  ASSERT_TRUE(host->Suspend(&error)) << error;
  ASSERT_TRUE(host->Send(Record(CISP_CMD_START, 12), 12, &error)) << error;
  std::vector<CommandReply> replies;
  host->SetPatience(std::chrono::milliseconds(300));
  EXPECT_FALSE(host->Collect(&replies, &error));
  EXPECT_EQ(error, "IO: no reply to 0x0000 CISP_CMD_START");
  EXPECT_EQ(host->Outstanding(), 1u);
  host->SetPatience(std::chrono::seconds(10));
  ASSERT_TRUE(host->Resume(&error)) << error;
  ASSERT_TRUE(host->Collect(&replies, &error)) << error;
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].Status(), kCIspCmdStatusDone);
}

TEST_F(TovraispImage, HostBuffersGoBackWithTheirIdsAndBadLendsAreAnswered) {
  ASSERT_EQ(Command(Record(CISP_CMD_START, 12), 12).Status(), kCIspCmdStatusDone);
  // Channel 1's pool is id 31: one buffer lent on its own, two in a block.
  uint32_t single = 0;
  std::vector<uint32_t> block;
  ASSERT_TRUE(host->Lend(31, 0x500, 4096, &single, &error)) << error;
  ASSERT_TRUE(host->LendBlock(31, {0x501, 0x502}, 4096, &block, &error)) << error;
  // A pool id with no pool and one past the manager's pools: answered in
  // their slots, and refused by the image.
  uint32_t ignored = 0;
  EXPECT_TRUE(host->Lend(1, 0x600, 4096, &ignored, &error)) << error;
  EXPECT_TRUE(host->Lend(0x0FFFFFFF, 0x601, 4096, &ignored, &error)) << error;
  EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 1), 12).Status(), kCIspCmdStatusDone);
  std::vector<host::camera::ReturnedBuffer> back;
  ASSERT_TRUE(host->TakeReturned(3, &back, &error)) << error;
  ASSERT_EQ(back.size(), 3u);
  uint32_t const addresses[3] = {single, block[0], block[1]};
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(back[k].pool, 31u);
    EXPECT_EQ(back[k].tag, 0x500u + k);
    EXPECT_EQ(back[k].address, addresses[k]);
  }
  // A second return finds nothing left; the refused buffers never came in.
  EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 1), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("channel 1: 0 host buffer(s) returned"));
  EXPECT_TRUE(Logged("channel 0: 0 host buffer(s) returned"));
}

}  // namespace
