// The tovraisp image under the camera host driver: each malformed or
// misplaced record comes back once, in its slot, with a clear status, and
// the image goes on answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/camera_link.h"
#include "host/camera/host_meta.h"
#include "host/camera/motion_hub_block.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraHost;
using host::camera::CameraOptions;
using host::camera::CommandReply;

using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::Discovering;
using host::camera::testing::FramePools;
using host::camera::testing::PropertyRecord;
using host::camera::testing::SensorMemory;

class TovraispImage : public host::camera::testing::BootedImage {
 protected:
  // A command that sets `length` bytes with `value` from +12, and the one
  // that reads it back.
  struct RoundTrip {
    uint16_t set, get;
    uint32_t length;
    std::vector<uint8_t> value;
  };
  // Each value set, then read back as it was set.
  void ExpectRoundTrips(std::vector<RoundTrip> const& trips) {
    for (RoundTrip const& t : trips) {
      std::vector<uint8_t> set = Record(t.set, t.length);
      std::copy(t.value.begin(), t.value.end(), set.begin() + 12);
      EXPECT_EQ(Command(set, t.length).Status(), kCIspCmdStatusDone) << std::hex << t.set;
      CommandReply const got = Command(Record(t.get, t.length), t.length);
      EXPECT_EQ(got.Status(), kCIspCmdStatusDone) << std::hex << t.get;
      ASSERT_GE(got.record.size(), 12 + t.value.size());
      EXPECT_TRUE(std::equal(t.value.begin(), t.value.end(), got.record.begin() + 12)) << std::hex << t.get;
    }
  }
  // Channel 0's frame pools configured (metadata buffers of `metaSize`)
  // and one metadata buffer (at `*meta`) and one preview buffer lent.
  void LendFrame(uint32_t metaSize, uint32_t* meta) {
    for (std::vector<uint8_t> const& sized : FramePools(metaSize))
      ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    uint32_t preview = 0;
    ASSERT_TRUE(host->Lend(0, 0x300, metaSize, meta, &error)) << error;
    ASSERT_TRUE(host->Lend(1, 0x310, 4096, &preview, &error)) << error;
  }
};

TEST_F(TovraispImage, MalformedRecordsComeBackOnceWithAClearStatus) {
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint32_t replyLength;
    uint16_t status;      // 0xFFFF: handed back without a status (no header)
    uint32_t replySize;   // the reply length the image gives
  } const before[] = {
      {"a record of 4 bytes", Record(0, 4), 4, 0xFFFF, 0},
      {"a reply length shorter than the header", Record(CISP_CMD_START, 12), 4, 0xFFFF, 0},
      {"a channel command before START", Record(CISP_CMD_CH_AE_START, 12), 12, kCIspCmdStatusRejected, 12},
      {"an id past the table", Record(0xFFFF, 12), 12, kCIspCmdStatusRejected, 12},
      {"a notification id", Record(CISP_CMD_CH_FRAMEDONE_TIMEOUT, 12), 12, kCIspCmdStatusRejected, 12},
      {"the back-channel id", Record(CISP_CMD_BACK_CHANNEL_RPC, 12), 12, kCIspCmdStatusRejected, 12},
      {"a global command too short for its reply", Record(CISP_CMD_CONFIG_GET, 12), 12, kCIspCmdStatusFailed, 12},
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

using TovraispImageStandIn = host::camera::testing::OnStandIn<TovraispImage>;
// The tests that stream the tests' stand-in sensor (64 x 48, chip 0xBEEF)
// on a channel without a chip model: on the test image that registers it.
using TovraispImageStandInSensor = host::camera::testing::OnStandInSensor<TovraispImage>;
// The debug agent on "DEBUG" finds the controller by name and lists its
// command log; a name, a handle or a command it does not know is refused
// in place.
TEST_F(TovraispImage, TheDebugAgentListsTheControllersCommandLog) {
  EXPECT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 0)), kCIspCmdStatusDone);
  auto debug = [&](uint16_t id, uint32_t size) {
    std::vector<uint8_t> r(size, 0);
    Put<uint16_t>(&r, 4, id);
    return r;
  };
  std::vector<uint8_t> byName = debug(0x05, 56);
  std::memcpy(byName.data() + 12, "ISP", 4);
  ASSERT_TRUE(host->Debug(&byName, &error)) << error;
  ASSERT_EQ(Get<uint16_t>(byName, 6), 0u);
  std::vector<uint8_t> info = debug(0x09, 20);
  Put<uint32_t>(&info, 12, Get<uint32_t>(byName, 44));
  ASSERT_TRUE(host->Debug(&info, &error)) << error;
  EXPECT_EQ(Get<uint16_t>(info, 6), 0u);
  // The camera controller's information, then its channel controller's:
  // its channels, its pool manager and each channel's configuration and
  // raw format.
  ASSERT_TRUE(Logged("  Channels = 4"));
  EXPECT_NE(At("    [00000000] ->        0x000004 [CISP_CMD_PRINT_ENABLE]"), std::string::npos) << transcript;
  EXPECT_TRUE(Logged("  sharedCached = NO"));
  EXPECT_TRUE(Logged("   configNum=65535,rawFormat=3,rawPackType=1"));

  std::vector<uint8_t> nobody = debug(0x05, 56);
  std::memcpy(nobody.data() + 12, "NOBODY", 7);
  std::vector<uint8_t> wrongHandle = debug(0x09, 20);
  Put<uint32_t>(&wrongHandle, 12, 0x40);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } cases[] = {
      {"a name no object has", nobody, 1},
      {"a handle that is no object", wrongHandle, 1},
      {"an id the agent does not know", debug(0x7F, 20), 2},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(host->Debug(&c.record, &error)) << c.what << ": " << error;
    EXPECT_EQ(Get<uint16_t>(c.record, 6), c.status) << c.what;
  }
  std::vector<uint8_t> shortRecord(8, 0);
  EXPECT_FALSE(host->Debug(&shortRecord, &error));
  // The image goes on answering.
  EXPECT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 0)), kCIspCmdStatusDone);
}

// The camera controller "ISP" hangs under the root of the object tree,
// where the host's tools start browsing.
TEST_F(TovraispImage, TheControllerIsAChildOfTheRoot) {
  // A command answered: the controller is up.
  EXPECT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 0)), kCIspCmdStatusDone);
  auto debug = [&](uint16_t id, uint32_t size) {
    std::vector<uint8_t> r(size, 0);
    Put<uint16_t>(&r, 4, id);
    return r;
  };
  std::vector<uint8_t> root = debug(0x04, 56);
  ASSERT_TRUE(host->Debug(&root, &error)) << error;
  ASSERT_EQ(Get<uint16_t>(root, 6), 0u);
  std::vector<std::string> children;
  for (uint32_t i = 0; i < 64; ++i) {
    std::vector<uint8_t> child = debug(0x07, 64);
    Put<uint32_t>(&child, 12, Get<uint32_t>(root, 12));
    Put<uint32_t>(&child, 16, i);
    ASSERT_TRUE(host->Debug(&child, &error)) << error;
    if (Get<uint32_t>(child, 20) == 0) break;
    char name[33] = {};
    std::memcpy(name, child.data() + 24, 32);
    children.emplace_back(name);
  }
  EXPECT_NE(std::find(children.begin(), children.end(), "ISP"), children.end()) << children.size() << " children";
}

// Before any command the controller's command log says it has none.
TEST_F(TovraispImage, TheCommandLogBeforeAnyCommandSaysSo) {
  ASSERT_TRUE(Logged("ISP: ready")) << transcript;
  EXPECT_EQ(DebugField("ISP", "  Command log [Last issued first]:"), "");
  EXPECT_TRUE(Logged("    No commands issued so far.")) << transcript;
  EXPECT_EQ(At("    [00000000] ->"), std::string::npos);
}

// The command log keeps the last sixteen records, newest first: of
// seventeen, the first is no longer listed.
TEST_F(TovraispImage, TheCommandLogListsTheLastSixteenRecords) {
  for (int i = 0; i < 17; ++i) ASSERT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 0)), kCIspCmdStatusDone);
  EXPECT_EQ(DebugField("ISP", "    [00000001] ->"), "        0x000004 [CISP_CMD_PRINT_ENABLE]");
  ASSERT_TRUE(Logged("  Channels = 4"));
  EXPECT_EQ(At("    [00000000] ->"), std::string::npos);
}

// Trace events still held when the suspend comes go to the host before the
// image suspends: the suspend's answer waits for their exchange, and the
// host serves IO_T2H meanwhile.
TEST_F(TovraispImage, TraceEventsHeldAtTheSuspendReachTheHostFirst) {
  EXPECT_EQ(Status(Word(CISP_CMD_RPC_ENABLE, 1)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Word(CISP_CMD_TRACE_ENABLE, 0x100)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Word(CISP_CMD_START, 0x11)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Word(CISP_CMD_TRACE_ENABLE, 0)), kCIspCmdStatusDone);
  ASSERT_TRUE(host->Suspend(&error)) << error;
  std::vector<uint32_t> events;
  for (auto const& t : host->t2h().Traces()) events.push_back(t.event);
  EXPECT_NE(std::find(events.begin(), events.end(), 423u), events.end()) << "the channel's start (423) is missing";
  EXPECT_EQ(host->t2h().Held(), 0u);
  ASSERT_TRUE(host->Resume(&error)) << error;
  EXPECT_EQ(Status(Record(CISP_CMD_STOP, 12)), kCIspCmdStatusDone);
}

// A start of all four channels sets them up in pairs on the workers of
// channels 0 and 2: each worker's job marks the time profile started and
// done; a start of fewer channels sets them up on the controller's task,
// with no worker's mark.
TEST_F(TovraispImage, AStartOfEveryChannelSetsThemUpOnTwoWorkers) {
  auto count = [&](std::string const& text, size_t from) {
    size_t n = 0;
    for (size_t at = At(text, from); at != std::string::npos; at = At(text, at + 1)) ++n;
    return n;
  };
  struct Case {
    uint32_t startWord;
    size_t channels, jobs;
  } const cases[] = {{0x31, 2, 0}, {0xF1, 4, 2}};
  size_t setUp = 0;
  for (Case const& c : cases) {
    EXPECT_EQ(Status(Record(CISP_CMD_TIMEPROFILE_START, 8)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Word(CISP_CMD_START, c.startWord)), kCIspCmdStatusDone);
    setUp += c.channels;
    ASSERT_TRUE(ChannelsSetUp(setUp));
    // The image's lines come on their own path: each is waited for.
    auto waitAt = [&](std::string const& text, size_t from) {
      size_t at = std::string::npos;
      host->WaitFor([&] { return (at = At(text, from)) != std::string::npos; });
      return at;
    };
    size_t const from = waitAt("[CISP_CMD_START] -> status 0",
                               waitAt(std::string("START mode 1, start mask 0x") + (c.jobs ? "f" : "3"), 0));
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(Status(Record(CISP_CMD_TIMEPROFILE_SHOW, 8)), kCIspCmdStatusDone);
    // The listing comes before the show's answer line.
    ASSERT_NE(waitAt("[CISP_CMD_TIMEPROFILE_SHOW] -> status 0", from), std::string::npos);
    EXPECT_EQ(count(": PARALLELTASK_JOB_DONE @ ", from), c.jobs) << std::hex << c.startWord;
    EXPECT_EQ(Status(Word(CISP_CMD_STOP, 0)), kCIspCmdStatusDone);
  }
}

// The resume resets each channel's sensor through the channel controller's
// property 0x541, which the controller hands to the channel's own capture:
// 1 on every channel, then 5 and 7 channel by channel, each taken.
TEST_F(TovraispImage, SuspendAndResumeDriveTheSensorPropertyIntoTheCapture) {
  ASSERT_TRUE(host->Suspend(&error)) << error;
  // Register 6 holds how far each got: the suspend's last step, then the
  // resume's.
  EXPECT_EQ(host->Register(6), 0x5A040500u);
  ASSERT_TRUE(host->Resume(&error)) << error;
  EXPECT_EQ(host->Register(6), 0x5A060800u);
  ASSERT_TRUE(Logged("CIC: PropertyWrite(3, 0x541, 7) served by FrontIR: status 0"));
  char const* const captures[] = {"BackWide", "BackTele", "FrontRGB", "FrontIR"};
  auto line = [&](int c, int v) {
    return "CIC: PropertyWrite(" + std::to_string(c) + ", 0x541, " + std::to_string(v) + ") served by " + captures[c] +
           ": status 0\n";
  };
  std::string expected;
  for (int c = 0; c < 4; ++c) expected += line(c, 1);
  for (int c = 0; c < 4; ++c)
    for (int v : {5, 7}) expected += line(c, v);
  // The property writes in their order (the capture's other lines, such as
  // its waits for the sensor, are not this test's).
  std::string seen;
  {
    std::lock_guard lock(mutex);
    char const* const write = "CIC: PropertyWrite(";
    for (size_t at = transcript.find(write); at != std::string::npos; at = transcript.find(write, at + 1))
      seen += transcript.substr(at, transcript.find('\n', at) - at + 1);
  }
  EXPECT_EQ(seen, expected);
  // The resume is profiled on its own, from its start to its end.
  ASSERT_TRUE(Logged(": CISP_CMD_RESUME_Done @ "));
  EXPECT_NE(At("EVT#0: RESUME_BEGIN @ "), std::string::npos);
  EXPECT_LT(At("SMB_Reset_Done @ "), At("PowerSupply_Reset_Done @ "));
}

// A board id the board tables do not know: the image says so, does not
// start the camera and stops its core with the reason (the host reads it
// as the core's state; no command of its would ever be answered).
TEST(TovraispBoard, ABoardIdTheTablesDoNotKnowStopsTheCoreWithTheReason) {
  std::mutex mutex;
  std::string transcript, error;
  auto host = std::make_unique<CameraHost>([&](std::string const& line) {
    std::lock_guard lock(mutex);
    transcript += line;
  });
  CameraOptions options;
  options.boardId = 0x1234;
  ASSERT_TRUE(host->Start(NB_IMAGE_DIR "/tovraisp", options, &error)) << error;
  EXPECT_TRUE(host->WaitFor([&] {
    std::lock_guard lock(mutex);
    return transcript.find("[host] core halted: ISP: board id 4660 refused, the camera does not start") !=
           std::string::npos;
  }));
  std::lock_guard lock(mutex);
  EXPECT_NE(transcript.find("board id 4660 (0x1234) is not one the board tables know"), std::string::npos);
  EXPECT_EQ(transcript.find("ISP: ready"), std::string::npos);
}

// The host's PMU base reaches the power control service: bases outside
// the PMU's window are refused with a line; the PMU's base switches
// domain 6 off after a tick; a second base is reported.
TEST_F(TovraispImage, ThePmuBaseReachesThePowerControlService) {
  auto base = [](uint64_t address) {
    std::vector<uint8_t> r = Record(CISP_CMD_SET_ISP_PMU_BASE, 16);
    std::memcpy(r.data() + 8, &address, 8);
    return r;
  };
  for (uint64_t bad : {uint64_t{0x22BC00004}, uint64_t{0x22BC00FF8}, uint64_t{0x1000}, ~uint64_t{0}}) {
    EXPECT_EQ(Command(base(bad), 16).Status(), kCIspCmdStatusDone);
    char text[96];
    std::snprintf(text, sizeof text, "PMU base 0x%llx refused", static_cast<unsigned long long>(bad));
    EXPECT_TRUE(Logged(text)) << text;
  }
  EXPECT_EQ(Command(base(0x22BC00000), 16).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("PowerControlSet: pPMUAddress 0x22bc00000"));
  EXPECT_TRUE(Logged("PowerControlSet: Delay 1ms"));
  EXPECT_EQ(Command(base(0x22BC00000), 16).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("PMU address already set 2"));
}

// The performance manager's registers: refused outside their window (or a
// doorbell bit past 31), taken inside it.
TEST_F(TovraispImage, PerformanceManagerRegistersAreTakenOnlyInsideTheirWindow) {
  auto pmp = [](uint64_t request, uint64_t doorbell, uint32_t bit) {
    std::vector<uint8_t> r = Record(CISP_CMD_PMP_CTRL_SET, 48);
    for (size_t at : {size_t{8}, size_t{28}}) {
      std::memcpy(r.data() + at, &request, 8);
      std::memcpy(r.data() + at + 8, &doorbell, 8);
      std::memcpy(r.data() + at + 16, &bit, 4);
    }
    return r;
  };
  struct Case {
    uint64_t request, doorbell;
    uint32_t bit;
    uint16_t status;
  } const cases[] = {
      {0, 0, 0, kCIspCmdStatusFailed},
      {0x00F00012, 0x00F00020, 1, kCIspCmdStatusFailed},  // misaligned
      {0x00F01000, 0x00F00020, 1, kCIspCmdStatusFailed},  // past the window
      {0x00F00010, 0x00F00020, 32, kCIspCmdStatusFailed},
      {0x00F00010, 0x00F00020, 1, kCIspCmdStatusDone},
  };
  for (Case const& c : cases)
    EXPECT_EQ(Command(pmp(c.request, c.doorbell, c.bit), 48).Status(), c.status) << std::hex << c.request;
  EXPECT_TRUE(Logged("not in the performance manager's window"));
  // A record too short for both descriptors.
  EXPECT_EQ(Command(Record(CISP_CMD_PMP_CTRL_SET, 40), 40).Status(), kCIspCmdStatusFailed);
}

// With printing on, the global commands print their lines in the order
// they run: the platform information's command line before the board's
// answer, an SPMI request's line before its refusal, the performance
// manager's registers, the command line of commands that print nothing
// else, and the motion endpoint's id and rings.
TEST_F(TovraispImage, WithPrintingOnTheGlobalCommandsPrintTheirLinesInOrder) {
  ASSERT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 1)), kCIspCmdStatusDone);
  std::vector<uint8_t> spmi = Record(CISP_CMD_SPMI_READ, 28);
  Put<uint16_t>(&spmi, 8, 9);
  spmi[10] = 0x2A;
  Put<uint16_t>(&spmi, 12, 0x1234);
  spmi[14] = 2;
  spmi[20] = 5;
  std::vector<uint8_t> pmp = Record(CISP_CMD_PMP_CTRL_SET, 48);
  Put<uint64_t>(&pmp, 8, 0x00F00010);
  Put<uint64_t>(&pmp, 16, 0x00F00020);
  Put<uint32_t>(&pmp, 24, 1);
  Put<uint64_t>(&pmp, 28, 0x00F00030);
  Put<uint64_t>(&pmp, 36, 0x00F00040);
  Put<uint32_t>(&pmp, 44, 2);
  std::vector<uint8_t> mc = Record(CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET, 44);
  Put<uint32_t>(&mc, 8, 3);
  Put<uint32_t>(&mc, 20, 0x1000);
  Put<uint32_t>(&mc, 24, 0x100);
  Put<uint32_t>(&mc, 28, 0x2000);
  Put<uint32_t>(&mc, 32, 0x200);
  Put<uint32_t>(&mc, 36, 0x10);
  Put<uint32_t>(&mc, 40, 7);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    std::vector<char const*> lines;  // in this order
  } const cases[] = {
      {"PLATFORM_INFO", Record(CISP_CMD_PLATFORM_INFO, 48),
       {"[ISP] CMD = 0x16 [CISP_CMD_PLATFORM_INFO]\n", " PlatForm ID = "}},
      {"SPMI_READ of 5 bytes on bus 9", spmi,
       {"[ISP]  CMD = 0x3200 [CISP_CMD_SPMI_READ] : BUS = 0x9\n",
        "SPMI read slave 0x2a, addr 0x1234, addrLen 2, dataLen 5\n", "SPMI controller 9 does not exisit!"}},
      {"PMP_CTRL_SET", pmp,
       {"[ISP] CMD = 0x1c [CISP_CMD_PMP_CTRL_SET]\n",
        "PMP clock [scratch 0xf00010, Int 0xf00020 (bit 1)], bandwidth [scratch 0xf00030, Int 0xf00040 (bit 2)]\n"}},
      {"ISP_CLOCK_SET", Word(CISP_CMD_ISP_CLOCK_SET, 1), {"[ISP] CMD = 0x20 [CISP_CMD_ISP_CLOCK_SET]\n"}},
      {"IR_RGB_STEREO_DEPTH_ENABLE", Word(CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE, 1),
       {"[ISP] CMD = 0x1f [CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE]\n"}},
      {"MC_ACCELERATE_SET", Record(CISP_CMD_CH_MC_ACCELERATE_SET, 28),
       {"[ISP] CMD = 0x4601 [CISP_CMD_CH_MC_ACCELERATE_SET]\n"}},
      {"MC_LUMBRE_ISP_ENDPOINT_INFO_SET", mc,
       {"LUMBRE: Endpoint Config\n", "[ISP] CMD = 0x4603 [CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET]\n",
        "[ISP] CMD = 0x4603 endPointId 3\n", "[ISP] CMD = 0x4603 readRingBuffer Addr 0x1000 len 0x100\n",
        "[ISP] CMD = 0x4603 writeRingBuffer Addr 0x2000 len 0x200\n",
        "[ISP] CMD = 0x4603 mappedWriteNogtifierRegiterAddr 0x10 value 7\n"}},
  };
  for (Case const& c : cases) {
    size_t from = 0;
    {
      std::lock_guard lock(mutex);
      from = transcript.size();
    }
    Command(c.record, static_cast<uint32_t>(c.record.size()));
    ASSERT_TRUE(Logged(c.lines.back())) << c.what;
    for (char const* line : c.lines) {
      size_t const at = At(line, from);
      ASSERT_NE(at, std::string::npos) << c.what << ": " << line;
      from = at;
    }
  }
  EXPECT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 0)), kCIspCmdStatusDone);
}

// The start-up's time profile (clocked by the ISP time code) is shown and
// ended by the start of every channel, not by a start of some of them;
// its marks come in the order the start-up made them.
TEST_F(TovraispImage, TheStartUpsProfileIsShownByTheStartOfEveryChannel) {
  EXPECT_EQ(Status(Word(CISP_CMD_START, 0x11)), kCIspCmdStatusDone);  // mode 1, channel 0 alone
  ASSERT_TRUE(Logged("START mode 1, start mask 0x1"));
  EXPECT_EQ(At("  Profiling: start #"), std::string::npos);
  EXPECT_EQ(Status(Record(CISP_CMD_START, 12)), kCIspCmdStatusDone);  // mode 0: every channel
  ASSERT_TRUE(Logged(": CISP_CMD_START_Done @ ")) << transcript;
  size_t const shown = At("  Profiling: start #0");
  ASSERT_NE(shown, std::string::npos);
  size_t previous = shown;
  for (char const* mark : {"PROFILE_START", "POWER_ON_START", "DYNPOOL_CREATED", "MSC_READY", "CISP_CMD_START_Done"}) {
    size_t const at = At(std::string(": ") + mark + " @ ");
    EXPECT_NE(at, std::string::npos) << mark;
    EXPECT_GT(at, previous) << mark << " out of order";
    previous = at;
  }
  EXPECT_EQ(At("FASTER ISP TIMER"), std::string::npos);
}

TEST_F(TovraispImage, HostBuffersGoBackWithTheirIdsAndBadLendsAreAnswered) {
  // All four channels set up: each has its pool of host buffers.
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0xF1), 12).Status(), kCIspCmdStatusDone);
  // Channel 1's pool is id 31: one buffer lent on its own, two in a block.
  uint32_t single = 0;
  std::vector<uint32_t> block;
  ASSERT_TRUE(host->Lend(31, 0x500, 4096, &single, &error)) << error;
  ASSERT_TRUE(host->LendBlock(31, {0x501, 0x502}, 4096, &block, &error)) << error;
  // A pool id with no pool and one past the manager's pools: answered in
  // their slots, and refused by the image.
  uint32_t ignored = 0;
  EXPECT_TRUE(host->Lend(4, 0x600, 4096, &ignored, &error)) << error;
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
  // Channel 3's pool of entry 28 is id 121 (31 ids a channel, 124 in the
  // manager): taken and given back like channel 1's.
  uint32_t top = 0;
  ASSERT_TRUE(host->Lend(121, 0x510, 4096, &top, &error)) << error;
  EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 3), 12).Status(), kCIspCmdStatusDone);
  back.clear();
  ASSERT_TRUE(host->TakeReturned(1, &back, &error)) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].pool, 121u);
  EXPECT_EQ(back[0].tag, 0x510u);
  EXPECT_EQ(back[0].address, top);
  // A second return finds nothing left; the refused buffers never came in.
  EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 1), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// Every global command id: its status and what it leaves in the record it
// answers in place. The cases run in order, before and after
// CISP_CMD_START; each is answered once, in its slot.
TEST_F(TovraispImage, EveryGlobalCommandIsAnsweredInPlace) {
  using Check = bool (*)(std::vector<uint8_t> const&);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
    uint32_t replySize;  // 0: the record's length
    Check check;
  };
  auto spmi = [](uint16_t id, uint16_t bus) {
    std::vector<uint8_t> r = Record(id, 28);
    Put<uint16_t>(&r, 8, bus);
    Put<uint16_t>(&r, 12, 0x1234);
    r[14] = 2;
    r[20] = 2;
    return r;
  };
  auto session = [](uint16_t groups) {
    std::vector<uint8_t> r = Record(CISP_CMD_MULTICAM_SESSION_CREATE, 72);
    Put<uint16_t>(&r, 10, 0x3);
    Put<uint16_t>(&r, 36, groups);
    return r;
  };
  auto zoom = [](uint16_t channel) {
    std::vector<uint8_t> r = Record(CISP_CMD_MULTICAM_ZOOM, 18);
    Put<uint16_t>(&r, 8, 1);
    Put<uint16_t>(&r, 10, channel);
    Put<uint16_t>(&r, 12, 1024);
    return r;
  };
  auto zoomCounting = [](uint16_t count) {
    std::vector<uint8_t> r = Record(CISP_CMD_MULTICAM_ZOOM, 18);
    Put<uint16_t>(&r, 8, count);
    Put<uint16_t>(&r, 10, 1);
    Put<uint16_t>(&r, 12, 2048);
    return r;
  };
  auto endpoint = [](uint16_t id, uint32_t number) {
    std::vector<uint8_t> r = Record(id, 36);
    Put<uint32_t>(&r, 8, number);
    return r;
  };
  // A motion ring set-up of `number` with rings of 4 KiB below the shared
  // memory.
  auto mcEndpoint = [](uint32_t number) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET, 44);
    Put<uint32_t>(&r, 8, number);
    Put<uint32_t>(&r, 20, 0x1000);
    Put<uint32_t>(&r, 24, 4096);
    Put<uint32_t>(&r, 28, 0x2000);
    Put<uint32_t>(&r, 32, 4096);
    Put<uint32_t>(&r, 36, 0x10);
    Put<uint32_t>(&r, 40, 1);
    return r;
  };
  std::vector<uint8_t> spmiBase = Record(CISP_CMD_SET_ISP_SPMI_BASE, 32);
  spmiBase[20] = 200;  // more buses than the record holds: only one is read
  Case const cases[] = {
      {"CONFIG_GET", Record(CISP_CMD_CONFIG_GET, 28), 0, 28,
       [](auto const& r) {
         return Get<uint32_t>(r, 8) == 6000000 && Get<uint32_t>(r, 12) == 4 && Get<uint32_t>(r, 16) == 8 &&
                Get<uint32_t>(r, 20) == 0 && Get<uint32_t>(r, 24) == 1;
       }},
      {"CONFIG_GET_EXT", Record(CISP_CMD_CONFIG_GET_EXT, 1056), 0, 1056,
       [](auto const& r) { return Get<uint32_t>(r, 8) == 6000000 && Get<uint32_t>(r, 28) == 103; }},
      {"PRINT_ENABLE 1", Word(CISP_CMD_PRINT_ENABLE, 1), 0, 12, [](auto const& r) { return Get<uint32_t>(r, 8) == 0; }},
      {"PRINT_ENABLE 0", Word(CISP_CMD_PRINT_ENABLE, 0), 0, 12, [](auto const& r) { return Get<uint32_t>(r, 8) == 1; }},
      {"BUILDINFO", Record(CISP_CMD_BUILDINFO, 168), 0, 168,
       [](auto const& r) { return r[8] != 0 && r[39] == 0 && r[72] != 0; }},
      {"RESET before START", Record(CISP_CMD_RESET, 12), 0, 0, nullptr},
      {"TIMEPROFILE_START", Record(CISP_CMD_TIMEPROFILE_START, 8), 0, 0, nullptr},
      {"TIMEPROFILE_STOP", Record(CISP_CMD_TIMEPROFILE_STOP, 8), 0, 0, nullptr},
      {"TIMEPROFILE_SHOW", Record(CISP_CMD_TIMEPROFILE_SHOW, 8), 0, 0, nullptr},
      {"DMAINFO_SHOW", Record(CISP_CMD_DMAINFO_SHOW, 8), 0, 0, nullptr},
      {"CLOCK_SET", Record(CISP_CMD_CLOCK_SET, 16), 0, 0, nullptr},
      {"MOVRA2_CLOCK_SET", Record(CISP_CMD_MOVRA2_CLOCK_SET, 24), 0, 0, nullptr},
      {"FRAME_COALESCE_FREQ_SET", Word(CISP_CMD_FRAME_COALESCE_FREQ_SET, 100), 0, 0, nullptr},
      // Past the doorbell timer's second: refused, the doorbells stay immediate.
      {"FRAME_COALESCE_FREQ_SET of 2 s", Word(CISP_CMD_FRAME_COALESCE_FREQ_SET, 2000000), kCIspCmdStatusFailed, 0,
       nullptr},
      {"FRAME_COALESCE_FREQ_SET off", Word(CISP_CMD_FRAME_COALESCE_FREQ_SET, 0), 0, 0, nullptr},
      {"FW_RUN_MODE", Word(CISP_CMD_FW_RUN_MODE, 1), 0, 0, nullptr},
      {"GET_BES_PARA on a chip without it", Record(CISP_CMD_GET_BES_PARA, 16), 0, 16,
       [](auto const& r) { return Get<uint16_t>(r, 8) == 0; }},
      {"SET_ISP_PMU_BASE", Record(CISP_CMD_SET_ISP_PMU_BASE, 16), 0, 0, nullptr},
      {"SET_ISP_RPC_CHECK_CMD 1 (no exchange)", Word(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 1), 0, 0, nullptr},
      {"RPC_ENABLE", Word(CISP_CMD_RPC_ENABLE, 1), 0, 0, nullptr},
      {"FLICKER_FREQ_SET with no channel started", Record(CISP_CMD_FLICKER_FREQ_SET, 16), 0, 0,
       [](auto const& r) { return Get<uint16_t>(r, 4) == CISP_CMD_FLICKER_FREQ_SET; }},
      {"PREVIEW_FRAME_RATE_SET", Record(CISP_CMD_PREVIEW_FRAME_RATE_SET, 16), 0, 0, nullptr},
      {"PLATFORM_INFO", Record(CISP_CMD_PLATFORM_INFO, 48), 0, 48, nullptr},
      {"POWER_DEVICE_ON", Word(CISP_CMD_POWER_DEVICE_ON, 1, 16), 0, 12, nullptr},
      {"POWER_DEVICE_OFF", Word(CISP_CMD_POWER_DEVICE_OFF, 1, 16), 0, 12, nullptr},
      {"PMP_CTRL_SET: host registers refused", Record(CISP_CMD_PMP_CTRL_SET, 48), 1, 0, nullptr},
      {"TRACE_ENABLE", Word(CISP_CMD_TRACE_ENABLE, 0x300, 16), 0, 12, nullptr},
      {"STATS_MASTER_SET without configurator", Record(CISP_CMD_STATS_MASTER_SET, 16), 0, 0, nullptr},
      {"IR_RGB_STEREO_DEPTH_ENABLE", Word(CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE, 1), 0, 0, nullptr},
      {"ISP_CLOCK_SET", Word(CISP_CMD_ISP_CLOCK_SET, 2), 0, 0, nullptr},
      {"IPC_ENDPOINT_SET with rings outside shared memory", endpoint(CISP_CMD_IPC_ENDPOINT_SET, 0), 1, 0, nullptr},
      {"IPC_ENDPOINT_UNSET 0", endpoint(CISP_CMD_IPC_ENDPOINT_UNSET, 0), 0, 0, nullptr},
      {"IPC_ENDPOINT_UNSET 4 (no such endpoint)", endpoint(CISP_CMD_IPC_ENDPOINT_UNSET, 4), 1, 0, nullptr},
      // Only boards 80-83 have an SPMI controller (TovraispImageSpmiBoard).
      {"SPMI_READ on bus 0 of a board without SPMI: result 1", spmi(CISP_CMD_SPMI_READ, 0), 0, 0,
       [](auto const& r) { return Get<uint32_t>(r, 24) == 1 && Get<uint32_t>(r, 16) == 0; }},
      {"SPMI_READ on bus 2 (no controller): result 1", spmi(CISP_CMD_SPMI_READ, 2), 0, 0,
       [](auto const& r) { return Get<uint32_t>(r, 24) == 1 && Get<uint32_t>(r, 16) == 0; }},
      {"SPMI_WRITE without configurator: result 1", spmi(CISP_CMD_SPMI_WRITE, 1), 0, 0,
       [](auto const& r) { return Get<uint32_t>(r, 24) == 1; }},
      {"SET_ISP_SPMI_BASE, bus count past the record", spmiBase, 0, 0, nullptr},
      {"SET_DSID_CLR_REG_BASE of 40 bytes", Record(CISP_CMD_SET_DSID_CLR_REG_BASE, 40), 0, 0, nullptr},
      {"SET_DSID_CLR_REG_BASE of 44 bytes", Record(CISP_CMD_SET_DSID_CLR_REG_BASE, 44), 1, 0, nullptr},
      {"MULTICAM_SESSION_CREATE, 3 groups", session(3), 0, 0, nullptr},
      {"MULTICAM_SESSION_CREATE, 4 groups", session(4), 1, 0, nullptr},
      {"MULTICAM_SESSION_DESTROY", Record(CISP_CMD_MULTICAM_SESSION_DESTROY, 8), 0, 0, nullptr},
      {"MULTICAM_ZOOM of channel 0", zoom(0), 0, 0, nullptr},
      {"MULTICAM_ZOOM of channel 9", zoom(9), 1, 0, nullptr},
      {"MULTICAM_ZOOM counting three entries in a record of one", zoomCounting(3), 0, 0, nullptr},
      {"MULTICAM_SESSION_STATUS", Record(CISP_CMD_MULTICAM_SESSION_STATUS, 12), 0, 0, nullptr},
      {"MC_ACCELERATE_SET", Record(CISP_CMD_CH_MC_ACCELERATE_SET, 28), 0, 0, nullptr},
      {"MC_LUMBRE_ISP_INFO_SET (obsolete)", Record(CISP_CMD_CH_MC_LUMBRE_ISP_INFO_SET, 12), 2, 0, nullptr},
      // Rings at address 0 are refused; with no motion ring set up the rate
      // exchanges fail, and say so.
      {"MC_LUMBRE_ISP_ENDPOINT_INFO_SET with rings at 0", Record(CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET, 44), 1, 0,
       nullptr},
      {"MC_LUMBRE_ISP_ENDPOINT_INFO_SET of endpoint 3", mcEndpoint(3), 1, 0, nullptr},
      {"MC_LUMBRE_ISP_ENDPOINT_INFO_SET of endpoint 0xFFFFFFFF", mcEndpoint(0xFFFFFFFFu), 1, 0, nullptr},
      {"MC_LUMBRE_ISP_ENDPOINT_INFO_SET of a record too short", Record(CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET, 40),
       1, 0, nullptr},
      {"MC_DATARATE_SET with no motion ring", Word(CISP_CMD_CH_MC_DATARATE_SET, 5), 1, 0, nullptr},
      {"MC_DATARATE_GET with no motion ring", Record(CISP_CMD_CH_MC_DATARATE_GET, 12), 1, 0,
       [](auto const& r) { return Get<uint32_t>(r, 8) == 0; }},
      {"I2C_READ on bus 4 (not a camera bus)", Record(CISP_CMD_CH_I2C_READ, 16, 4), 1, 0, nullptr},
      {"START mode 1, channels 0 and 1", Word(CISP_CMD_START, 0x31), 0, 0, nullptr},
      {"RESET after START", Record(CISP_CMD_RESET, 12), 2, 0, nullptr},
      {"FLICKER_FREQ_SET on two started channels", Record(CISP_CMD_FLICKER_FREQ_SET, 44), 0, 0,
       [](auto const& r) { return Get<uint16_t>(r, 4) == CISP_CMD_FLICKER_FREQ_SET && Get<uint32_t>(r, 8) == 1; }},
      {"STOP mode 0", Word(CISP_CMD_STOP, 0), 0, 0, nullptr},
  };
  for (Case const& c : cases) {
    CommandReply const r = Command(c.record, static_cast<uint32_t>(c.record.size()));
    EXPECT_EQ(r.Status(), c.status) << c.what;
    EXPECT_EQ(r.size, c.replySize ? c.replySize : c.record.size()) << c.what;
    if (c.check) {
      EXPECT_TRUE(c.check(r.record)) << c.what;
    }
  }
  EXPECT_TRUE(Logged("ERR: [ISP] motion endpoint 3 set-up refused: no such endpoint"));
  // The zoom of channel 0 reaches the rear pair's wrapper, which runs its
  // camera.
  EXPECT_TRUE(Logged("CIC: MultiCamZoomUpdate(1, 1) served by ICWrapperDualPrime: status 0"));
  // A count past the record takes the entries it holds, channel 1's alone:
  // every multi-camera zoom reached the capture as a group of one.
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(transcript.find("CIC: MultiCamZoomUpdate(2"), std::string::npos);
    EXPECT_EQ(transcript.find("CIC: MultiCamZoomUpdate(3"), std::string::npos);
  }
  // The channel controller's first stage refuses a channel word past the
  // last before any handler runs.
  EXPECT_TRUE(Logged("[MSC] CMD = 0x10b: channel 4 past the last"));
  // A record of the header alone: refused for every global command that
  // reads a parameter or answers with a fixed reply, and the image goes on.
  for (uint16_t id = 0; id <= 0x21; ++id) {
    if (id == CISP_CMD_POWER_DOWN || id == CISP_CMD_SUSPEND || !GetString_eCIspCmdID(id) || !CIspCmdIsGlobal(id))
      continue;
    // (CISP_CMD_RESET reads nothing, and is rejected after a start.)
    uint16_t const want = id == CISP_CMD_RESET ? kCIspCmdStatusRejected
                          : id >= CISP_CMD_TIMEPROFILE_START && id <= CISP_CMD_DMAINFO_SHOW ? kCIspCmdStatusDone
                                                                                             : kCIspCmdStatusFailed;
    EXPECT_EQ(Command(Record(id, 8), 8).Status(), want) << std::hex << id;
  }
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The time profile through the host: CISP_CMD_TIMEPROFILE_SHOW ends the
// profile running and lists it (the start-up's, from its first mark, before
// any START, with a mark of each command taken: its name, or
// "UNKNOWN_COMMAND"); CISP_CMD_TIMEPROFILE_START begins a new one, which
// CISP_CMD_TIMEPROFILE_STOP ends, so a second show lists the stop's mark
// alone.
TEST_F(TovraispImage, TheTimeProfileCommandsBeginEndAndShowTheProfile) {
  // A show's listing comes before its answer's line.
  char const* const shown = "[CISP_CMD_TIMEPROFILE_SHOW] -> status 0";
  auto show = [&](size_t from) {
    EXPECT_EQ(Status(Record(CISP_CMD_TIMEPROFILE_SHOW, 8)), kCIspCmdStatusDone);
    EXPECT_TRUE(host->WaitFor([&] { return At(shown, from) != std::string::npos; }));
    return At("  Profiling: start #0 (", from);
  };
  EXPECT_EQ(Status(Record(0x5555, 12)), kCIspCmdStatusRejected);
  EXPECT_TRUE(Logged("[ISP] CMD = 0x5555 [UNKNOWN ID] -> status 2"));
  size_t const first = show(0);
  ASSERT_NE(first, std::string::npos) << transcript;
  EXPECT_NE(At("EVT#0: PROFILE_START @ ", first), std::string::npos) << transcript;
  size_t const unknown = At(": UNKNOWN_COMMAND @ ", first);
  EXPECT_NE(unknown, std::string::npos) << transcript;
  EXPECT_NE(At(": CISP_CMD_TIMEPROFILE_SHOW @ ", unknown), std::string::npos) << transcript;
  size_t const after = At(shown, first);
  EXPECT_EQ(Status(Record(CISP_CMD_TIMEPROFILE_START, 8)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Record(CISP_CMD_TIMEPROFILE_STOP, 8)), kCIspCmdStatusDone);
  size_t const second = show(after + 1);
  ASSERT_NE(second, std::string::npos) << transcript;
  EXPECT_NE(At(") end #1 (", second), std::string::npos) << "the new profile holds one mark";
  size_t const stop = At("EVT#0: CISP_CMD_TIMEPROFILE_STOP @ ", second);
  EXPECT_NE(stop, std::string::npos) << transcript;
  EXPECT_EQ(At("EVT#", stop + 1), std::string::npos);
}

// An id the table does not have is named "UNKNOWN ID" in the controller's
// log lines, and reported as "ID 0x%x not supported!" only while the
// controller's debug level is 10 or more (it starts at 20).
TEST_F(TovraispImage, AnUnknownIdIsReportedFromDebugLevelTen) {
  ASSERT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 0)), kCIspCmdStatusDone);  // the controller is there
  std::vector<uint8_t> byName(56, 0);
  Put<uint16_t>(&byName, 4, 0x05);
  std::memcpy(byName.data() + 12, "ISP", 4);
  ASSERT_TRUE(host->Debug(&byName, &error)) << error;
  ASSERT_EQ(Get<uint16_t>(byName, 6), 0u);
  uint32_t const handle = Get<uint32_t>(byName, 44);
  struct Case {
    int level;  // 0: as the controller started
    uint16_t id;
    bool reported;
  } const cases[] = {{0, 0x5555, true}, {9, 0x0022, false}, {10, 0x5557, true}};
  for (Case const& c : cases) {
    if (c.level) {
      std::vector<uint8_t> set(20, 0);
      Put<uint16_t>(&set, 4, 0x0C);
      Put<uint32_t>(&set, 12, handle);
      Put<uint32_t>(&set, 16, static_cast<uint32_t>(c.level));
      ASSERT_TRUE(host->Debug(&set, &error)) << error;
      ASSERT_EQ(Get<uint16_t>(set, 6), 0u);
    }
    EXPECT_EQ(Status(Record(c.id, 12)), kCIspCmdStatusRejected) << std::hex << c.id;
    char answered[64], reported[48];
    std::snprintf(answered, sizeof answered, "[ISP] CMD = 0x%04x [UNKNOWN ID] -> status 2", c.id);
    std::snprintf(reported, sizeof reported, "ERR: ID 0x%x not supported!", c.id);
    ASSERT_TRUE(Logged(answered)) << transcript;
    EXPECT_EQ(At(reported) != std::string::npos, c.reported) << c.level << " " << std::hex << c.id;
  }
}

// A channel's start begins a profile of its own: a show after it lists the
// start's mark first and none of the start-up's, whose profile a start of
// some channels leaves running; each channel start begins it again.
TEST_F(TovraispImageStandInSensor, AChannelsStartBeginsAProfileOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  char const* const shown = "[CISP_CMD_TIMEPROFILE_SHOW] -> status 0";
  size_t from = 0;
  for (uint16_t channel : {0, 1}) {
    ASSERT_EQ(Status(Record(CISP_CMD_CH_START, 12, channel)), kCIspCmdStatusDone) << channel;
    EXPECT_EQ(Status(Record(CISP_CMD_TIMEPROFILE_SHOW, 8)), kCIspCmdStatusDone);
    ASSERT_TRUE(host->WaitFor([&] { return At(shown, from) != std::string::npos; }));
    size_t const listing = At("  Profiling: start #0 (", from);
    ASSERT_NE(listing, std::string::npos) << transcript;
    EXPECT_EQ(At("EVT#0: CISP_CMD_CH_START @ ", listing), At("EVT#", listing)) << transcript;
    size_t const end = At(shown, listing);
    EXPECT_GT(At(": PROFILE_START @ ", listing), end) << "the start-up's marks are gone";
    EXPECT_GT(At(": CISP_CMD_START @ ", listing), end);
    from = end + 1;
  }
  ASSERT_EQ(Status(Record(CISP_CMD_CH_STOP, 12)), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Record(CISP_CMD_CH_STOP, 12, 1)), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Word(CISP_CMD_STOP, 0)), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// Each command taken goes to the host's command trace (category 9, with
// trace mask bit 9) with its id and the task that took it, the
// controller's.
TEST_F(TovraispImage, EachCommandIsTracedWithItsIdAndTheControllersTask) {
  EXPECT_EQ(Status(Word(CISP_CMD_RPC_ENABLE, 1)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Word(CISP_CMD_TRACE_ENABLE, 0x200)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 0)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Record(CISP_CMD_CONFIG_GET, 28)), kCIspCmdStatusDone);
  ASSERT_TRUE(host->Suspend(&error)) << error;  // the batch held goes first
  std::vector<host::camera::T2HServer::TraceEntry> commands;
  for (auto const& t : host->t2h().Traces())
    if (t.kind == 8 && t.category == 9) commands.push_back(t);
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0].event, CISP_CMD_PRINT_ENABLE);
  EXPECT_EQ(commands[1].event, CISP_CMD_CONFIG_GET);
  EXPECT_EQ(commands[2].event, CISP_CMD_SUSPEND);
  for (auto const& c : commands) {
    EXPECT_NE(c.task, 0u) << std::hex << c.event;
    EXPECT_EQ(c.task, commands[0].task) << std::hex << c.event;
  }
  ASSERT_TRUE(host->Resume(&error)) << error;
}

// CISP_CMD_FW_RUN_MODE 1 lists the motion capture's state; another mode
// lists nothing.
TEST_F(TovraispImage, RunModeOneListsTheMotionCapture) {
  EXPECT_EQ(Status(Word(CISP_CMD_FW_RUN_MODE, 2)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 0)), kCIspCmdStatusDone);
  ASSERT_TRUE(Logged("[CISP_CMD_PRINT_ENABLE] -> status 0"));
  EXPECT_EQ(At("maxInterval is "), std::string::npos);
  EXPECT_EQ(Status(Word(CISP_CMD_FW_RUN_MODE, 1)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("maxInterval is "));
  EXPECT_TRUE(Logged("noMcStarted is "));
}

// CISP_CMD_STATS_MASTER_SET {+8 channel, +12 mode} gives the board
// configuration its statistics master and mode: with channel 0 the master
// in mode 1 and master/slave sync on, a bracketing command the host sends
// to channel 1 runs on channel 0; mode 0 leaves it on channel 1.
TEST_F(TovraispImage, TheStatisticsMasterLeadsTheBracketingCommandsInItsMode) {
  EXPECT_EQ(Status(Word(CISP_CMD_START, 0x31)), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelsSetUp(2));
  std::vector<uint8_t> sync = Record(CISP_CMD_CH_MS_SYNC_SET, 16);
  Put<uint32_t>(&sync, 12, 1);
  EXPECT_EQ(Status(sync), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 1)), kCIspCmdStatusDone);
  struct Case {
    uint32_t mode;
    char const* ranOn;
  } const cases[] = {
      {0, "] CH = 1 CMD = 0x234 [CISP_CMD_CH_AE_BRACKETING_MODE_SET]"},
      {1, "] CH = 0 CMD = 0x234 [CISP_CMD_CH_AE_BRACKETING_MODE_SET]"},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> master = Record(CISP_CMD_STATS_MASTER_SET, 16);
    Put<uint32_t>(&master, 8, 0);
    Put<uint32_t>(&master, 12, c.mode);
    EXPECT_EQ(Status(master), kCIspCmdStatusDone) << c.mode;
    EXPECT_TRUE(Logged("statsMasterMode=" + std::to_string(c.mode) + " statsMasterCh 0")) << c.mode;
    size_t const from = At("statsMasterMode=" + std::to_string(c.mode));
    Command(Record(CISP_CMD_CH_AE_BRACKETING_MODE_SET, 16, 1), 16);
    ASSERT_TRUE(Logged(c.ranOn)) << c.mode;
    EXPECT_NE(At(c.ranOn, from), std::string::npos) << c.mode;
  }
  EXPECT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 0)), kCIspCmdStatusDone);
  EXPECT_EQ(Status(Word(CISP_CMD_STOP, 0)), kCIspCmdStatusDone);
}

// A channel property of the exposure filter's (0x108) or the local tone
// mapping's (0x201) goes to the channel's own filter, which answers it; an
// id beside them (0x107) is unsupported.
TEST_F(TovraispImage, ComponentPropertiesReachTheChannelsComponents) {
  EXPECT_EQ(Status(Word(CISP_CMD_START, 0x11)), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelsSetUp(1));
  WriteProperty(0x108, 14);
  EXPECT_TRUE(Logged("AE: PropertyWrite served by FlowAE00"));
  WriteProperty(0x201, 1);
  EXPECT_TRUE(Logged("LTM: PropertyWrite served by FlowLTM00"));
  EXPECT_EQ(WriteProperty(0x107, 1), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("Unsupported property [0x107]"));
  EXPECT_EQ(Status(Word(CISP_CMD_STOP, 0)), kCIspCmdStatusDone);
}

// The focus filter's multi-camera behaviour (0x732) and busy report
// (0x733) through a channel's property commands reach the channel's focus
// filter, which answers them: the busy report it was made with, then what
// the host set; the focus properties the base hands on (0x72B, 0x734)
// likewise. A channel not set up (no focus filter), one past the last and
// a record too short to hold the value are refused, the read's value as it
// came and the filter's own left alone.
TEST_F(TovraispImage, TheMultiCameraFocusPropertiesReachTheChannelsFocusFilter) {
  EXPECT_EQ(Status(Word(CISP_CMD_START, 0x11)), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelsSetUp(1));
  auto read = [&](uint32_t property, uint16_t channel, uint16_t* status) {
    std::vector<uint8_t> r = PropertyRecord(CISP_CMD_CH_PROPERTY_READ, channel, property, 0xEE);
    EXPECT_TRUE(host->Command(&r, 20, &error, true)) << error;
    *status = Get<uint16_t>(r, 6);
    return Get<uint32_t>(r, 16);
  };
  uint16_t status = 0xFFFF;
  EXPECT_EQ(read(0x733, 0, &status), 1u) << "the busy report the filter was made with";
  EXPECT_EQ(status, kCIspCmdStatusDone);
  EXPECT_EQ(WriteProperty(0x733, 0), kCIspCmdStatusDone);
  EXPECT_EQ(read(0x733, 0, &status), 0u);
  EXPECT_EQ(WriteProperty(0x732, 2), kCIspCmdStatusDone);
  EXPECT_EQ(read(0x732, 0, &status), 2u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  // The focus properties the base controller hands on reach the same filter.
  for (uint32_t const property : {0x72Bu, 0x734u}) {
    for (uint32_t const value : {1u, 0u}) {
      EXPECT_EQ(WriteProperty(property, value), kCIspCmdStatusDone) << std::hex << property;
      EXPECT_EQ(read(property, 0, &status), value) << std::hex << property;
      EXPECT_EQ(status, kCIspCmdStatusDone) << std::hex << property;
    }
  }
  for (uint16_t const channel : {1, 9}) {
    EXPECT_EQ(WriteProperty(0x732, 1, 20, channel), kCIspCmdStatusFailed) << channel;
    EXPECT_EQ(read(0x732, channel, &status), 0xEEu) << channel;
    EXPECT_EQ(status, kCIspCmdStatusFailed) << channel;
  }
  EXPECT_EQ(WriteProperty(0x732, 1, 19), kCIspCmdStatusFailed);
  EXPECT_EQ(read(0x732, 0, &status), 2u);
  EXPECT_EQ(Status(Word(CISP_CMD_STOP, 0)), kCIspCmdStatusDone);
}

// A global command one byte short of its shortest record is refused with
// status 1 and comes back as it came, with the record's own length; a
// record longer than the exact 40 of CISP_CMD_SET_DSID_CLR_REG_BASE too.
TEST_F(TovraispImage, AGlobalRecordShorterThanItsCaseIsRefusedAsItCame) {
  struct Case {
    uint16_t id;
    uint32_t size;    // the record sent
    uint32_t needed;  // the case's shortest
  } const cases[] = {
      {CISP_CMD_START, 11, 12},
      {CISP_CMD_STOP, 11, 12},
      {CISP_CMD_CONFIG_GET, 27, 28},
      {CISP_CMD_PRINT_ENABLE, 11, 12},
      {CISP_CMD_BUILDINFO, 167, 168},
      {CISP_CMD_CLOCK_SET, 15, 16},
      {CISP_CMD_MOVRA2_CLOCK_SET, 23, 24},
      {CISP_CMD_FRAME_COALESCE_FREQ_SET, 11, 12},
      {CISP_CMD_FW_RUN_MODE, 9, 10},
      {CISP_CMD_GET_BES_PARA, 15, 16},
      {CISP_CMD_SET_ISP_PMU_BASE, 15, 16},
      {CISP_CMD_SET_ISP_RPC_CHECK_CMD, 11, 12},
      {CISP_CMD_RPC_ENABLE, 11, 12},
      {CISP_CMD_FLICKER_FREQ_SET, 11, 12},
      {CISP_CMD_PREVIEW_FRAME_RATE_SET, 15, 16},
      {CISP_CMD_PLATFORM_INFO, 47, 48},
      {CISP_CMD_CONFIG_GET_EXT, 1055, 1056},
      {CISP_CMD_POWER_DEVICE_ON, 11, 12},
      {CISP_CMD_POWER_DEVICE_OFF, 11, 12},
      {CISP_CMD_PMP_CTRL_SET, 47, 48},
      {CISP_CMD_TRACE_ENABLE, 11, 12},
      {CISP_CMD_STATS_MASTER_SET, 15, 16},
      {CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE, 11, 12},
      {CISP_CMD_ISP_CLOCK_SET, 8, 9},
      {CISP_CMD_IPC_ENDPOINT_SET, 35, 36},
      {CISP_CMD_IPC_ENDPOINT_UNSET, 35, 36},
      {CISP_CMD_SPMI_READ, 27, 28},
      {CISP_CMD_SPMI_WRITE, 27, 28},
      {CISP_CMD_SET_ISP_SPMI_BASE, 20, 21},
      {CISP_CMD_SET_DSID_CLR_REG_BASE, 39, 40},
      {CISP_CMD_SET_DSID_CLR_REG_BASE, 41, 40},
      {CISP_CMD_MULTICAM_SESSION_CREATE, 37, 38},
      {CISP_CMD_MULTICAM_ZOOM, 9, 10},
      {CISP_CMD_CH_MC_ACCELERATE_SET, 27, 28},
      {CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET, 43, 44},
      {CISP_CMD_CH_MC_DATARATE_SET, 11, 12},
      {CISP_CMD_CH_MC_DATARATE_GET, 11, 12},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> record = Record(c.id, c.size);
    std::fill(record.begin() + 8, record.end(), uint8_t{0xA5});
    CommandReply const r = Command(record, c.size);
    EXPECT_EQ(r.Status(), kCIspCmdStatusFailed) << std::hex << c.id << std::dec << " of " << c.size;
    EXPECT_EQ(r.size, c.size) << std::hex << c.id;
    EXPECT_EQ(std::vector<uint8_t>(r.record.begin() + 8, r.record.end()),
              std::vector<uint8_t>(record.begin() + 8, record.end()))
        << std::hex << c.id;
    char text[48];
    std::snprintf(text, sizeof text, "]: %u bytes, %u needed", c.size, c.needed);
    EXPECT_TRUE(Logged(text)) << text;
  }
  // The image still answers, and nothing is left out.
  EXPECT_EQ(Command(Record(CISP_CMD_STOP, 12), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// A multi-camera session of channels 0 and 1 in one synchronised group.
std::vector<uint8_t> PairSession() {
  std::vector<uint8_t> session = Record(CISP_CMD_MULTICAM_SESSION_CREATE, 48);
  Put<uint16_t>(&session, 8, 2);
  Put<uint16_t>(&session, 10, 0x3);
  Put<uint16_t>(&session, 36, 1);
  Put<uint16_t>(&session, 40, 2);
  Put<uint16_t>(&session, 42, 0x3);
  Put<uint32_t>(&session, 44, 1);
  return session;
}

// A multi-camera session the host makes before the start reaches the
// frame history and the algorithm control once the start has made them
// (the history's synchronisation, the ordered outputs of the session's
// members); before the start nothing is sent to them.
TEST_F(TovraispImage, AMultiCameraSessionMadeBeforeTheStartReachesTheBackEndTheStartMakes) {
  ASSERT_EQ(Command(PairSession(), 48).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("TM: PropertyWrite served by"));
  EXPECT_TRUE(Logged("ALGO: MSControlEnable served by"));
  EXPECT_EQ(At("nothing serves it"), std::string::npos);
}

// A session's channel count is kept with its mask as the controller's
// multi-camera count: a two-channel session on the four-channel image
// counts 2 when a channel starts (the front end's largest size it prints).
TEST_F(TovraispImageStandInSensor, AMultiCameraSessionKeepsTheHostsChannelCount) {
  ASSERT_EQ(Command(PairSession(), 48).Status(), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  ASSERT_EQ(Status(Record(CISP_CMD_CH_START, 12, 0)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("activeChMask=0x3,activeChCnt=2\n")) << transcript;
}

// The host's I2C access on the camera buses (0x010B/0x010C) through the
// image's bus controllers to the image sensor on bus 0: a write read back,
// the sensor's identity, and a table of malformed records, each answered
// with a clear status and nothing sent.
std::vector<uint8_t> I2c(uint16_t id, uint16_t bus, uint32_t address, uint32_t sub, uint32_t subLen, uint32_t data,
                         uint32_t dataLen, size_t size = 32) {
  std::vector<uint8_t> r = Record(id, size, bus);
  if (size >= 32) {
    Put<uint32_t>(&r, 12, address);
    Put<uint32_t>(&r, 16, sub);
    Put<uint32_t>(&r, 20, subLen);
    Put<uint32_t>(&r, 24, data);
    Put<uint32_t>(&r, 28, dataLen);
  }
  return r;
}

TEST_F(TovraispImage, HostI2cReachesTheSensorOnItsBus) {
  CommandReply w = Command(I2c(CISP_CMD_CH_I2C_WRITE, 0, 0x10, 0x0100, 2, 0xABCD, 2), 32);
  EXPECT_EQ(w.Status(), kCIspCmdStatusDone);
  CommandReply r = Command(I2c(CISP_CMD_CH_I2C_READ, 0, 0x10, 0x0100, 2, 0, 2), 32);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint32_t>(r.record, 24), 0xABCD0000u);  // the first byte most significant
  r = Command(I2c(CISP_CMD_CH_I2C_READ, 0, 0x10, 0x0000, 2, 0, 3), 32);
  EXPECT_EQ(Get<uint32_t>(r.record, 24), 0x05821100u);  // model 0x0582, revision 0x11
  EXPECT_TRUE(Logged("I2C read addr 0x10 subAddr 0 subAddrLen 2 dataLen 3"));
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const bad[] = {
      {"a record of 28 bytes", I2c(CISP_CMD_CH_I2C_READ, 0, 0x10, 0, 2, 0, 1, 28)},
      {"bus 4", I2c(CISP_CMD_CH_I2C_READ, 4, 0x10, 0, 2, 0, 1)},
      {"bus 0xFFFF", I2c(CISP_CMD_CH_I2C_WRITE, 0xFFFF, 0x10, 0, 2, 0, 1)},
      {"sub-address length 0", I2c(CISP_CMD_CH_I2C_READ, 0, 0x10, 0, 0, 0, 1)},
      {"sub-address length 5", I2c(CISP_CMD_CH_I2C_WRITE, 0, 0x10, 0, 5, 0, 1)},
      {"data length 0", I2c(CISP_CMD_CH_I2C_READ, 0, 0x10, 0, 2, 0, 0)},
      {"data length 0xFFFFFFFF", I2c(CISP_CMD_CH_I2C_WRITE, 0, 0x10, 0, 2, 0, 0xFFFFFFFF)},
      {"a 10-bit address", I2c(CISP_CMD_CH_I2C_READ, 0, 0x210, 0, 2, 0, 1)},
      {"nobody at 0x55 (NACK)", I2c(CISP_CMD_CH_I2C_READ, 0, 0x55, 0, 2, 0, 1)},
  };
  for (Case const& c : bad) {
    CommandReply const b = Command(c.record, static_cast<uint32_t>(c.record.size()));
    EXPECT_NE(b.Status(), kCIspCmdStatusDone) << c.what;
    EXPECT_EQ(b.size, c.record.size()) << c.what;
  }
  // The bus is as it was: the register still reads back.
  r = Command(I2c(CISP_CMD_CH_I2C_READ, 0, 0x10, 0x0100, 2, 0, 1), 32);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint32_t>(r.record, 24), 0xAB000000u);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The state machines: the main machine before and after CISP_CMD_START,
// and each channel state's answer to each kind of command. The channel's
// flow is the DMA path (no tuning record names another), and the
// dual-stream machine has no DMA start out of standby: a standby word of 0
// powers the camera and starts its capture again but is refused (1); the
// stop still stops it. Without master/slave sync a group word runs the
// command on the record's own channel only.
TEST_F(TovraispImageStandInSensor, ChannelCommandsFollowTheStateMachines) {
  std::vector<uint8_t> standbyOn = Record(CISP_CMD_CH_STANDBY, 16), standbyOff = Record(CISP_CMD_CH_STANDBY, 16);
  Put<uint32_t>(&standbyOn, 12, 1);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const cases[] = {
      // READY: only the whitelist and the early commands.
      {"READY: CH_START is not on the whitelist", Record(CISP_CMD_CH_START, 12), 2},
      {"READY: CONFIG_SELECT reaches an IDLE channel: not ready", Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 12), 1},
      {"READY: an early command runs", Record(CISP_CMD_CH_SENSOR_INSTALL, 16), 0},
      {"READY: an unknown id", Record(0x5555, 12), 2},
      {"READY: a notification id", Record(CISP_CMD_CH_POWER_CONTROL, 12), 2},
      {"READY: a channel past the last", Record(CISP_CMD_CH_SENSOR_INSTALL, 16, 4), 1},
      {"START channels 0 and 1", Word(CISP_CMD_START, 0x31), 0},
      // SET_UP.
      {"SET_UP: a failing command keeps the state", Record(0x5555, 12), 1},
      {"SET_UP: FOCUS_POSITION_SET while not streaming", Record(CISP_CMD_CH_FOCUS_POSITION_SET, 12), 2},
      {"SET_UP: STANDBY has no transition", standbyOn, 2},
      {"SET_UP -> CONFIGURED: a command", Record(CISP_CMD_CH_AE_START, 12), 0},
      {"CONFIGURED: STOP stays", Record(CISP_CMD_CH_STOP, 12), 0},
      {"CONFIGURED: NVM_GET while not streaming", Record(CISP_CMD_CH_SENSOR_NVM_GET, 20), 0},
      {"CONFIGURED -> STREAMING", Record(CISP_CMD_CH_START, 12), 0},
      {"STREAMING: START again", Record(CISP_CMD_CH_START, 12), 0},
      {"STREAMING: NVM_GET", Record(CISP_CMD_CH_SENSOR_NVM_GET, 12), 2},
      {"STREAMING: NVM_RELOAD", Record(CISP_CMD_CH_SENSOR_NVM_RELOAD, 12), 2},
      // Taken and done: the start, given no configuration, selected the
      // default one, whose limit the exposure time is checked against.
      {"STREAMING: INTEGRATION_TIME_SET", Record(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16), 0},
      {"STREAMING: RESET has no transition", Record(CISP_CMD_CH_RESET, 12), 2},
      {"STREAMING -> STANDBY", standbyOn, 0},
      {"STANDBY: a command", Record(CISP_CMD_CH_AE_START, 12), 0},
      {"STANDBY: STANDBY with 0 has no DMA start", standbyOff, 1},
      {"STREAMING -> CONFIGURED: STOP", Record(CISP_CMD_CH_STOP, 12), 0},
      {"CONFIGURED -> SET_UP: RESET", Record(CISP_CMD_CH_RESET, 12), 0},
      {"IDLE channel 2: not ready", Record(CISP_CMD_CH_AE_START, 12, 2), 1},
      {"IDLE channel 2: an early command", Record(CISP_CMD_CH_SENSOR_INSTALL, 16, 2), 0},
      // Several channels: one reply, the worst status.
      {"group of 0 and 1: both run", Record(CISP_CMD_CH_AE_START, 12, 0, 0x8003), 0},
      {"group of 0 and 2: channel 0 only", Record(CISP_CMD_CH_AE_START, 12, 0, 0x8005), 0},
      {"group of 0 and 1, rejected on channel 0", Record(CISP_CMD_CH_FOCUS_POSITION_SET, 12, 0, 0x8003), 2},
      {"group naming channels past the last as well: channel 0", Record(CISP_CMD_CH_AE_START, 12, 0, 0x8013), 0},
      {"group naming channels past the last only: nowhere", Record(CISP_CMD_CH_AE_START, 12, 0, 0x8070), 1},
      {"group of a channel past the last: nowhere", Record(CISP_CMD_CH_AE_START, 12, 4, 0x8000), 1},
      {"STOP", Word(CISP_CMD_STOP, 0), 0},
      {"after STOP: channel 0 IDLE again", Record(CISP_CMD_CH_AE_START, 12), 1},
  };
  for (Case const& c : cases) EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), c.status) << c.what;
  // The standby put the capture in mode 0, the stop stopped it; the group
  // word naming channel 4 too was clipped with a warning, those naming
  // only channels past the last ran nowhere.
  EXPECT_TRUE(Logged("CIC: StreamingModeSet(0, 0, 1)"));
  EXPECT_TRUE(Logged("CIC: CaptureStop(0, 1500)"));
  EXPECT_TRUE(Logged("member mask 0x13 names channels past the last, clipped"));
  EXPECT_TRUE(Logged("MultiChannelCommandCheck chTot=0! id = 0x200"));
  EXPECT_EQ(host->Outstanding(), 0u);
}

// A start of all four channels sets them up on the workers of channels 0
// and 2; a second start does not run the whole-controller set-up again.
TEST_F(TovraispImage, AStartOfFourChannelsSetsAllUpOnce) {
  EXPECT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(Word(CISP_CMD_START, 0xF1), 12).Status(), kCIspCmdStatusDone);
  for (uint16_t c = 0; c < 4; ++c)
    EXPECT_EQ(Command(Record(CISP_CMD_CH_AE_START, 12, c), 12).Status(), kCIspCmdStatusDone) << c;
  // The graph's set-up once, each channel's once.
  std::lock_guard lock(mutex);
  auto count = [&](std::string const& line) {
    size_t n = 0;
    for (size_t at = 0; (at = transcript.find(line, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count("[Flow] IMAGEFLOW_SETUPSTART"), 1u);
  EXPECT_EQ(count("[Flow] IMAGEFLOW_INITED"), 4u);
}

// The host lends the extra heap the image asks for at boot; with it, four
// channels started and stopped again and again find room every time.
TEST_F(TovraispImage, TheExtraHeapIsLentAndFourChannelsFitInEveryStart) {
  ASSERT_TRUE(Logged("ExtraHeapAdd():59\n"));
  for (int cycle = 0; cycle < 3; ++cycle) {
    EXPECT_EQ(Command(Word(CISP_CMD_START, 0xF1), 12).Status(), kCIspCmdStatusDone) << cycle;
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0xF1), 12).Status(), kCIspCmdStatusDone) << cycle;
  }
  std::lock_guard lock(mutex);
  EXPECT_NE(transcript.find("  Extra heap :    base : 0x103000000 [phy = 0x3000000]"), std::string::npos);
  EXPECT_EQ(transcript.find("ASSERT"), std::string::npos);
  EXPECT_EQ(transcript.find("short of heap"), std::string::npos);
}

// The host's distortion queries reach the channel's capture; the stand-in
// sensor keeps no calibration records, so both are refused, with the reply
// areas cleared.
TEST_F(TovraispImage, DistortionQueriesReachTheCaptureAndFailWithoutARecord) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  std::vector<uint8_t> info = Record(CISP_CMD_CH_DISTORTION_INFO_GET, 216);
  std::fill(info.begin() + 12, info.end(), 0x5A);
  CommandReply r = Command(info, 216);
  EXPECT_EQ(r.Status(), kCIspCmdStatusRejected);
  ASSERT_EQ(r.record.size(), 216u);
  EXPECT_TRUE(std::all_of(r.record.begin() + 12, r.record.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(Logged("CIC: DistortionInfoGet(0) served by BackWide: status 1"));
  constexpr uint32_t kDataSize = 2160 + 2204;
  std::vector<uint8_t> data = Record(CISP_CMD_CH_DISTORTION_DATA_GET, kDataSize, 1);
  std::fill(data.begin() + 12, data.end(), 0x5A);
  r = Command(data, kDataSize);
  EXPECT_EQ(r.Status(), kCIspCmdStatusRejected);
  ASSERT_EQ(r.record.size(), kDataSize);
  EXPECT_TRUE(std::all_of(r.record.begin() + 12, r.record.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(Logged("CIC: DistortionDataGet(1) served by BackTele: status 1"));
  EXPECT_EQ(Command(Record(CISP_CMD_STOP, 12), 12).Status(), kCIspCmdStatusDone);
  // Too short for the reply, or a channel past the last: refused.
  EXPECT_EQ(Command(Record(CISP_CMD_CH_DISTORTION_INFO_GET, 100), 100).Status(), kCIspCmdStatusFailed);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_DISTORTION_DATA_GET, kDataSize, 6), kDataSize).Status(),
            kCIspCmdStatusFailed);
}

// CISP_CMD_POWER_DOWN is the one record never answered.
TEST_F(TovraispImage, PowerDownIsNeverAnswered) {
  ASSERT_TRUE(host->Send(Record(CISP_CMD_POWER_DOWN, 8), 8, &error)) << error;
  std::vector<CommandReply> replies;
  host->SetPatience(std::chrono::milliseconds(300));
  EXPECT_FALSE(host->Collect(&replies, &error));
  // The short patience is only for the reply that never comes; the log
  // line gets the usual wait, or a loaded machine misses it.
  host->SetPatience(std::chrono::milliseconds(10000));
  EXPECT_TRUE(Logged("shutting down"));
}

// The back channel's properties through a channel's property commands: the
// host reads back the flush period and the trace mask it set; a
// power-status write reaches it as CISP_CMD_CH_POWER_CONTROL and reads
// back once answered; a flush period past 29 and a property the client
// does not have are refused, the read's value as it came.
TEST_F(TovraispImage, TheBackChannelsPropertiesAreSetAndReadThroughAChannel) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  auto read = [&](uint32_t property, uint16_t* status) {
    std::vector<uint8_t> r = PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 0, property, 0xEE);
    EXPECT_TRUE(host->Command(&r, 20, &error, true)) << error;
    *status = Get<uint16_t>(r, 6);
    return Get<uint32_t>(r, 16);
  };
  auto write = [&](uint32_t property, uint32_t value) {
    std::vector<uint8_t> r = PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, property, value);
    EXPECT_TRUE(host->Command(&r, 20, &error, true)) << error;
    return Get<uint16_t>(r, 6);
  };
  uint16_t status = 0xFFFF;
  EXPECT_EQ(read(0x1603, &status), 10u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  EXPECT_EQ(read(0x1601, &status), 0xFFFFFFFFu) << "no power control answered yet";
  EXPECT_EQ(status, kCIspCmdStatusDone);
  EXPECT_EQ(write(0x1603, 20), kCIspCmdStatusDone);
  EXPECT_EQ(read(0x1603, &status), 20u);
  EXPECT_EQ(write(0x1602, 0x300), kCIspCmdStatusDone);
  EXPECT_EQ(read(0x1602, &status), 0x300u);
  EXPECT_EQ(write(0x1601, 1), kCIspCmdStatusDone);
  std::vector<std::string> const& notes = host->t2h().Notifications();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "IO_T2H 0x0e03 CISP_CMD_CH_POWER_CONTROL, power on"), notes.end());
  EXPECT_EQ(read(0x1601, &status), 1u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  EXPECT_EQ(write(0x1603, 30), kCIspCmdStatusFailed);
  EXPECT_EQ(read(0x1603, &status), 20u);
  EXPECT_EQ(read(0x16FF, &status), 0xEEu);
  EXPECT_EQ(status, kCIspCmdStatusFailed);
  EXPECT_EQ(write(0x16FF, 1), kCIspCmdStatusFailed);
}

// The back channel: notifications the channels report reach the host on
// IO_T2H; nothing is sent while the back channel is disabled. The host
// makes the channels report through the stand-in's notification commands
// (the newest controller's own capture reports its frame-done time-out
// below).
TEST_F(TovraispImageStandIn, NotificationsReachTheHost) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  // Disabled: the notification is not sent. The channel's signal task takes
  // it after the command is answered; wait for it, or the enable below could
  // overtake it and let it through.
  EXPECT_EQ(Command(Record(CISP_CMD_CH_FRAMEDONE_TIMEOUT, 12), 12).Status(), kCIspCmdStatusFailed);
  ASSERT_TRUE(Logged("ERR: ISP: Notification (0) sent back to the host."));
  ASSERT_TRUE(host->ServeT2H(&error)) << error;
  EXPECT_TRUE(host->t2h().Notifications().empty());
  ASSERT_EQ(Command(Word(CISP_CMD_RPC_ENABLE, 1), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_FRAMEDONE_TIMEOUT, 12, 1), 12).Status(), kCIspCmdStatusFailed);
  ASSERT_TRUE(host->ServeT2H(&error, 1)) << error;
  EXPECT_TRUE(Logged("IO_T2H 0x0e00 CISP_CMD_CH_FRAMEDONE_TIMEOUT, channel 1"));
  EXPECT_EQ(Command(Record(CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED, 12, 0), 12).Status(), kCIspCmdStatusFailed);
  ASSERT_TRUE(host->ServeT2H(&error, 1)) << error;
  EXPECT_TRUE(Logged("IO_T2H 0x0e01 CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED, channel 0"));
  EXPECT_TRUE(Logged("MSC: NotificationAckProcess(0, 2)"));
  EXPECT_EQ(host->t2h().Faults(), 0u);
}

// Traced host commands on the newest controller: three on one doorbell
// reach the host as one batch of three on IO_T2H.
TEST_F(TovraispImage, TracedCommandsOnOneDoorbellReachTheHostAsOneBatch) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_RPC_ENABLE, 1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_TRACE_ENABLE, 0x200), 12).Status(), kCIspCmdStatusDone);
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(host->Send(Record(CISP_CMD_GET_BES_PARA, 16), 16, &error, k == 2)) << error;
  std::vector<CommandReply> replies;
  ASSERT_TRUE(host->Collect(&replies, &error)) << error;
  ASSERT_EQ(replies.size(), 3u);
  for (CommandReply const& r : replies) EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(host->ServeT2H(&error, 1)) << error;
  EXPECT_TRUE(Logged("IO_T2H 0x0e05 CISP_CMD_CH_SIGNPOST_NOTIFICATION_GROUP, 3 trace entries"));
  EXPECT_EQ(host->t2h().Faults(), 0u);
  EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The back channel's time-out: an answer the host holds keeps the image's
// clock from running far ahead of the host, so the exchange waits; once the
// host lets 500 s pass on the image's clock the exchange gives up (the
// check's result is 0xFFFFFFFF). The answer the host gives late is dropped by its address (at
// the next exchange or at the client's own look for it), and the next exchange gets its own
// answer, not the late one.
TEST_F(TovraispImage, AnAnswerLatePastTheTimeOutIsDroppedNotTakenByTheNextExchange) {
  ASSERT_EQ(Status(Word(CISP_CMD_RPC_ENABLE, 1)), kCIspCmdStatusDone);
  host->t2h().ScriptDisposition(CISP_CMD_BACK_CHANNEL_RPC, host::camera::T2HServer::Disposition::kHold);
  host->t2h().ScriptResult(0x22, 0x55);
  ASSERT_EQ(Status(Word(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 0x21)), kCIspCmdStatusDone);
  ASSERT_TRUE(host->ServeT2H(&error, 1)) << error;
  ASSERT_EQ(host->t2h().Held(), 1u);
  EXPECT_EQ(At("no answer to 0x7000 in time"), std::string::npos) << "the clock ran on while the host held the answer";
  ASSERT_TRUE(host->PassTime(500'010, &error)) << error;
  ASSERT_TRUE(Logged("ERR: RPCDaemon: no answer to 0x7000 in time"));
  ASSERT_TRUE(Logged("back-channel check 0x21 answered, result 0xffffffff"));
  EXPECT_EQ(host->ReleaseHeld(), 1u);
  ASSERT_EQ(Status(Word(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 0x22)), kCIspCmdStatusDone);
  ASSERT_TRUE(host->ServeT2H(&error, 1)) << error;
  ASSERT_TRUE(Logged("back-channel check 0x22 answered, result 0x55"));
  EXPECT_TRUE(Logged("WRN: RPCDaemon: a late answer at"));
  EXPECT_EQ(At("an answer at"), std::string::npos) << "nothing but the late answer was dropped";
}

// On the host's clock: the trace batch's flush and the back-channel call
// fall at the same times of the image's clock in every run.
class TovraispImageOnHostClock : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.hostClock = true;
    return o;
  }
};

// A trace batch the host has not yet served when the back-channel check's
// exchange comes: the host waiting for the exchange serves the batch on
// the way and still answers the exchange. A host that stops at the first
// message (the batch) leaves the exchange unanswered and the check's line
// never comes.
TEST_F(TovraispImageOnHostClock, TheBackChannelExchangeIsServedBehindATraceBatch) {
  ASSERT_EQ(Status(Word(CISP_CMD_RPC_ENABLE, 1)), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Word(CISP_CMD_TRACE_ENABLE, 0x200)), kCIspCmdStatusDone);
  host->t2h().ScriptResult(0x21, 0x1234);
  ASSERT_EQ(Status(Record(CISP_CMD_GET_BES_PARA, 16)), kCIspCmdStatusDone);
  ASSERT_TRUE(Logged("-> status"));
  // The traces' flush 10 ms after the last: the batch goes and waits for
  // the host, which does not serve it yet.
  ASSERT_TRUE(host->PassTime(20, &error)) << error;
  ASSERT_EQ(Status(Word(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 0x21)), kCIspCmdStatusDone);
  ASSERT_TRUE(host->ServeT2HUntil(CISP_CMD_BACK_CHANNEL_RPC, &error)) << error;
  ASSERT_TRUE(Logged("back-channel check 0x21 answered, result 0x1234"));
  size_t const batch = At("CISP_CMD_CH_SIGNPOST_NOTIFICATION_GROUP"), call = At("IO_T2H 0x7000");
  ASSERT_NE(batch, std::string::npos) << "no trace batch came";
  ASSERT_NE(call, std::string::npos);
  EXPECT_LT(batch, call) << "the trace batch did not come first";
  EXPECT_EQ(host->t2h().Faults(), 0u);
  EXPECT_EQ(host->Outstanding(), 0u);
}

}  // namespace

namespace {

// A pool configuration request (uncompressed): pool index, plane count, and
// each plane's size and stride.
std::vector<uint8_t> PoolConfig(uint16_t channel, uint16_t index, uint16_t planes, uint32_t size, uint32_t length = 156) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, length, channel);
  if (length < 156) return r;
  Put<uint16_t>(&r, 12, index);
  for (unsigned p = 0; p < 4; ++p) {
    Put<uint32_t>(&r, 16 + 32 * p, size);
    Put<uint32_t>(&r, 20 + 32 * p, 1024);
  }
  Put<uint32_t>(&r, 144, 64);
  Put<uint16_t>(&r, 148, planes);
  return r;
}

}  // namespace

// The channel controller's pools as the host sees them: ids channel x 31 +
// index on "BUF_H2T", configured and listed through the channel commands
// (malformed requests answered with 1), and gone after STOP: a late lend
// to a removed pool is refused and nothing of it comes back.
TEST_F(TovraispImage, ChannelPoolsAreSeenByTheirIdsAndStopLeavesNothing) {
  // Before START no channel has pools: configuring one fails.
  EXPECT_EQ(Command(PoolConfig(1, 1, 1, 4096), 156).Status(), kCIspCmdStatusFailed);
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);  // channels 0 and 1

  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const configs[] = {
      {"Preview of channel 1, two planes", PoolConfig(1, 1, 2, 4096), kCIspCmdStatusDone},
      {"an index without a pool", PoolConfig(1, 4, 1, 4096), kCIspCmdStatusFailed},
      {"an index past the table", PoolConfig(1, 29, 1, 4096), kCIspCmdStatusFailed},
      {"five planes", PoolConfig(1, 1, 5, 4096), kCIspCmdStatusFailed},
      {"a plane past the size cap", PoolConfig(1, 1, 1, 0xFFFFFFFFu), kCIspCmdStatusFailed},
      {"a request too short", PoolConfig(1, 1, 1, 4096, 100), kCIspCmdStatusFailed},
      {"a channel past the last", PoolConfig(6, 1, 1, 4096), kCIspCmdStatusFailed},
  };
  for (Case const& c : configs)
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), c.status) << c.what;

  // The list of channel 1's pools: 25 (the depth filter's 12-17 and this
  // generation's 22-25 among them), each with its id.
  std::vector<uint8_t> list = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 16 + 25 * 16, 1);
  Put<uint32_t>(&list, 12, 25);
  CommandReply const listed = Command(list, static_cast<uint32_t>(list.size()));
  ASSERT_EQ(listed.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Get<uint32_t>(listed.record, 12), 25u);
  std::vector<uint16_t> ids;
  for (uint32_t k = 0; k < 25; ++k) ids.push_back(Get<uint16_t>(listed.record, 16 + 16 * k + 2));
  EXPECT_EQ(ids, (std::vector<uint16_t>{31, 32, 33, 34, 36, 37, 38, 39, 40, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
                                        53, 54, 55, 56, 57, 59}));

  // Buffers lent to the metadata pools (0, 8, 2, 28) and to the configured
  // Preview, by their ids, all come back on the buffer return.
  std::vector<uint32_t> const pools = {31, 39, 33, 59, 32, 0, 28};
  for (uint32_t k = 0; k < pools.size(); ++k) {
    uint32_t address = 0;
    ASSERT_TRUE(host->Lend(pools[k], 0x700 + k, 4096, &address, &error)) << error;
  }
  EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 1), 12).Status(), kCIspCmdStatusDone);
  std::vector<host::camera::ReturnedBuffer> back;
  ASSERT_TRUE(host->TakeReturned(5, &back, &error)) << error;
  ASSERT_EQ(back.size(), 5u);
  std::vector<uint32_t> returned;
  for (auto const& b : back) returned.push_back(b.pool);
  std::sort(returned.begin(), returned.end());
  EXPECT_EQ(returned, (std::vector<uint32_t>{31, 32, 33, 39, 59}));

  // STOP tears both channels down: no pool is left (a lend to one is
  // refused, a configuration fails); channel 0's two buffers went back at
  // the tear-down.
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  back.clear();
  ASSERT_TRUE(host->TakeReturned(2, &back, &error)) << error;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].pool, 0u);
  EXPECT_EQ(back[1].pool, 28u);
  // A late lend to a removed pool is refused; the image goes on answering.
  uint32_t late = 0;
  EXPECT_TRUE(host->Lend(31, 0x800, 4096, &late, &error)) << error;
  EXPECT_TRUE(Logged("which has no pool"));
  EXPECT_EQ(Command(PoolConfig(1, 1, 1, 4096), 156).Status(), kCIspCmdStatusFailed);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 1), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// Output configuration through the host: a preview sized on its pool; a
// buffer shorter than the picture, a format past the table, stride x rows
// past 32 bits and a short record give 1.
TEST_F(TovraispImage, OutputConfigurationIsCheckedBeforeItSizesAPool) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x11), 12).Status(), kCIspCmdStatusDone);
  auto output = [](uint32_t height, uint32_t format, uint32_t stride, uint32_t bufferHeight) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0);
    Put<uint32_t>(&q, 12, 1920);
    Put<uint32_t>(&q, 16, height);
    Put<uint32_t>(&q, 24, format);
    for (size_t at : {28u, 32u, 36u}) Put<uint32_t>(&q, at, stride);
    Put<uint32_t>(&q, 44, bufferHeight);
    return q;
  };
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const cases[] = {
      {"a two-plane preview", output(1080, 0, 1920, 1088), kCIspCmdStatusDone},
      {"a buffer shorter than the picture", output(1080, 0, 1920, 1000), kCIspCmdStatusFailed},
      {"a format past the table", output(1080, 29, 1920, 1080), kCIspCmdStatusFailed},
      {"stride x rows past 32 bits", output(0x10000, 1, 0x10000, 0x10000), kCIspCmdStatusFailed},
      {"a record too short", Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 40, 0), kCIspCmdStatusFailed},
  };
  for (Case const& c : cases)
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), c.status) << c.what;
  // A buffer lent to the configured preview pool (id 1) comes back.
  uint32_t address = 0;
  ASSERT_TRUE(host->Lend(1, 0x900, 1 << 22, &address, &error)) << error;
  EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 0), 12).Status(), kCIspCmdStatusDone);
  std::vector<host::camera::ReturnedBuffer> back;
  ASSERT_TRUE(host->TakeReturned(1, &back, &error)) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].pool, 1u);
}

// Doorbells held back for a cadence: a stop gives shared memory back to
// the host, and each such request waits for the cadence's tick, which comes
// on the image's own time; the stop is answered, as is what follows.
TEST_F(TovraispImage, AStopUnderADoorbellCadenceIsAnswered) {
  for (uint32_t cadence : {100u, 524288u}) {
    SCOPED_TRACE(cadence);
    ASSERT_EQ(Status(Word(CISP_CMD_START, 0)), kCIspCmdStatusDone);
    ASSERT_EQ(Status(Word(CISP_CMD_FRAME_COALESCE_FREQ_SET, cadence)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Record(CISP_CMD_BUILDINFO, 168)), kCIspCmdStatusDone);
    EXPECT_EQ(Status(Word(CISP_CMD_STOP, 0)), kCIspCmdStatusDone);
    ASSERT_EQ(Status(Word(CISP_CMD_FRAME_COALESCE_FREQ_SET, 0)), kCIspCmdStatusDone);
  }
}

// A raw frame processed again: the raw, metadata and output buffers (host
// memory in the shared window) reach "PipeReprocess" as one message of 3
// buffers, the format class lands in the capture section; a metadata
// section outside the metadata, or a buffer outside the window, gives 1.
TEST_F(TovraispImage, RawReprocessPostsThreeBuffersAndRefusesBadExtents) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x11), 12).Status(), kCIspCmdStatusDone);  // channel 0
  // Host memory in the shared window: buffers lent to a pool id that has
  // no pool are refused by the image and stay the host's.
  uint32_t raw = 0, meta = 0, out = 0;
  ASSERT_TRUE(host->Lend(4, 1, 4096, &raw, &error)) << error;
  ASSERT_TRUE(host->Lend(4, 2, 4096, &meta, &error)) << error;
  ASSERT_TRUE(host->Lend(4, 3, 4096, &out, &error)) << error;
  auto metadata = [&](uint32_t total, uint32_t capture, uint32_t ois, uint16_t oisVersion) {
    uint8_t* m = host->Memory(meta, 1024);
    ASSERT_NE(m, nullptr);
    std::memset(m, 0, 1024);
    std::memcpy(m, &total, 4);
    std::memcpy(m + 20, &capture, 4);
    std::memcpy(m + 72, &ois, 4);
    uint16_t const type = 1;
    if (capture && capture + 2 <= 1024) std::memcpy(m + capture, &type, 2);
    if (ois && ois + 2 <= 1024) std::memcpy(m + ois, &oisVersion, 2);
  };
  auto request = [&](uint32_t rawAddress, uint32_t rawStride, uint32_t outAddress, uint16_t hold) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, 0);
    Put<uint32_t>(&r, 12, rawAddress);
    Put<uint32_t>(&r, 16, 4096);
    Put<uint32_t>(&r, 20, rawStride);
    Put<uint64_t>(&r, 24, 0x11);
    Put<uint32_t>(&r, 32, meta);
    Put<uint32_t>(&r, 36, 1024);
    Put<uint64_t>(&r, 40, 0x22);
    Put<uint32_t>(&r, 48, 1);
    Put<uint32_t>(&r, 52, outAddress);
    Put<uint32_t>(&r, 56, 4096);
    Put<uint32_t>(&r, 60, 1024);
    Put<uint64_t>(&r, 64, 0x33);
    Put<uint16_t>(&r, 92, hold);
    return r;
  };
  metadata(1024, 200, 0, 4);
  EXPECT_EQ(Command(request(raw, 1024, out, 0), 112).Status(), kCIspCmdStatusDone);
  // The trace names the buffers by the host's addresses.
  char line[96];
  std::snprintf(line, sizeof line, "CH = 0x0   Raw processing, pRaw = 0x%x, meta = 0x%x, output = 0x%x\n", raw, meta,
                out);
  EXPECT_TRUE(Logged(line)) << line;
  uint16_t format = 0;
  std::memcpy(&format, host->Memory(meta + 202, 2), 2);
  EXPECT_EQ(format, 4);  // type 1

  struct Case {
    char const* what;
    uint32_t total, capture, ois;
    uint16_t version;
    std::vector<uint8_t> record;
    uint16_t status;
  } const cases[] = {
      {"a capture section past the metadata", 1024, 900, 0, 4, request(raw, 1024, out, 0), kCIspCmdStatusFailed},
      {"a capture section past the total", 600, 200, 0, 4, request(raw, 1024, out, 0), kCIspCmdStatusFailed},
      {"no capture section", 1024, 0, 0, 4, request(raw, 1024, out, 0), kCIspCmdStatusFailed},
      {"a total below the header", 100, 200, 0, 4, request(raw, 1024, out, 0), kCIspCmdStatusFailed},
      {"an OIS section past the metadata", 1024, 200, 2000, 4, request(raw, 1024, out, 0), kCIspCmdStatusFailed},
      {"a raw buffer outside the window", 1024, 200, 0, 4, request(0x10, 1024, out, 0), kCIspCmdStatusFailed},
      {"a raw stride above its size", 1024, 200, 0, 4, request(raw, 8192, out, 0), kCIspCmdStatusFailed},
      {"an output outside the window", 1024, 200, 0, 4, request(raw, 1024, 0x20, 0), kCIspCmdStatusFailed},
      {"a record too short", 1024, 200, 0, 4, Record(CISP_CMD_CH_RAW_FRAME_PROCESS, 64, 0), kCIspCmdStatusFailed},
      {"OIS of another version: still processed", 1024, 200, 700, 3, request(raw, 1024, out, 0),
       kCIspCmdStatusDone},
      {"the go held", 1024, 200, 0, 4, request(raw, 1024, out, 1), kCIspCmdStatusDone},
  };
  for (Case const& c : cases) {
    metadata(c.total, c.capture, c.ois, c.version);
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), c.status) << c.what;
  }
  EXPECT_TRUE(Logged("OIS Metadata not matching, input(3), current(4)."));
  // The three requests posted are traced; each posted without the hold
  // sent the go itself (refused here: the channel never started), the held
  // one did not.
  auto count = [&](std::string const& text) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (size_t at = transcript.find(text); at != std::string::npos; at = transcript.find(text, at + 1)) ++n;
    return n;
  };
  // The lines reach the host's transcript after the answers.
  EXPECT_TRUE(host->WaitFor([&] { return count("Raw processing, pRaw = ") >= 3; }));
  EXPECT_EQ(count("Raw processing, pRaw = "), 3u);
  EXPECT_EQ(count("reprocessing go on a stopped channel"), 2u);
}

// One raw frame processed again through the host on a channel whose graph
// is set up: the set reaches the channel's capture (through its wrapper),
// which brings the host's record of an older version into the image's
// layout in the host's own memory: 62 sections, section 0 kept first.
TEST_F(TovraispImage, ARawFrameIsReprocessedByTheChannelsCapture) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  constexpr uint32_t kRawSize = 1 << 16, kMetaSize = 40000;
  uint32_t raw = 0, meta = 0, out = 0;
  ASSERT_TRUE(host->Lend(4, 1, kRawSize, &raw, &error)) << error;
  ASSERT_TRUE(host->Lend(4, 2, kMetaSize, &meta, &error)) << error;
  ASSERT_TRUE(host->Lend(4, 3, kRawSize, &out, &error)) << error;
  uint8_t* m = host->Memory(meta, kMetaSize);
  ASSERT_NE(m, nullptr);
  std::memset(m, 0, kMetaSize);
  // Version 20 (the first word's low half; the controller reads the word
  // as the record's total, here past the buffer) with its own count;
  // section 0 (the capture's: type 1, one output plane) at 268.
  uint16_t const type = 1;
  uint32_t const head = 1u << 16 | 20, count = 12, capture = 268;
  std::memcpy(m, &head, 4);
  std::memcpy(m + 16, &count, 4);
  std::memcpy(m + 20, &capture, 4);
  std::memcpy(m + capture, &type, 2);
  std::vector<uint8_t> r = Record(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, 0);
  Put<uint32_t>(&r, 12, raw);
  Put<uint32_t>(&r, 16, kRawSize);
  Put<uint32_t>(&r, 20, 1024);
  Put<uint64_t>(&r, 24, 0x11);
  Put<uint32_t>(&r, 32, meta);
  Put<uint32_t>(&r, 36, kMetaSize);
  Put<uint64_t>(&r, 40, 0x22);
  Put<uint32_t>(&r, 48, 1);
  Put<uint32_t>(&r, 52, out);
  Put<uint32_t>(&r, 56, kRawSize);
  Put<uint32_t>(&r, 60, 1024);
  Put<uint64_t>(&r, 64, 0x33);
  EXPECT_EQ(Command(r, 112).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("Metadata version not matching, input(20), current(2563)."));
  uint32_t sections = 0, first = 0;
  std::memcpy(&sections, host->Memory(meta + 16, 4), 4);
  std::memcpy(&first, host->Memory(meta + 20, 4), 4);
  EXPECT_EQ(sections, 62u);
  EXPECT_EQ(first, 268u);
}

// On the stand-in channel controller face detection moves on the stand-in's
// own graph as on the image's: enabled and started it runs (state 2),
// stopped and disabled it is off.
TEST_F(TovraispImageStandIn, FaceDetectionMovesOnTheStandInsGraph) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x11), 12).Status(), kCIspCmdStatusDone);
  auto state = [&] {
    CommandReply const r = Command(Record(CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 28, 0), 28);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    return Get<uint32_t>(r.record, 12);
  };
  struct Step {
    uint16_t id;
    uint32_t size, state;
  } const steps[] = {{CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, 1},
                     {CISP_CMD_CH_FACE_DETECTION_START, 12, 2},
                     {CISP_CMD_CH_FACE_DETECTION_STOP, 12, 1},
                     {CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, 0}};
  for (Step const& s : steps) {
    EXPECT_EQ(Command(Record(s.id, s.size, 0), s.size).Status(), kCIspCmdStatusDone) << std::hex << s.id;
    EXPECT_EQ(state(), s.state) << std::hex << s.id;
  }
}

// Face detection through the host: the classic detector refused on a
// channel whose frames reach no face filter (channel 0: the face filter
// takes channel 3's only); the second detector enabled, running, refused
// to disable while running, and the configuration read back in place;
// short records and channels past the last give 1.
TEST_F(TovraispImage, FaceDetectionCommandsFollowTheirStates) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x11), 12).Status(), kCIspCmdStatusDone);
  auto config = [&] {
    CommandReply const r = Command(Record(CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 28, 0), 28);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    return std::vector<uint32_t>{Get<uint32_t>(r.record, 12), Get<uint32_t>(r.record, 16),
                                 Get<uint32_t>(r.record, 20)};
  };
  std::vector<uint8_t> faces = Record(CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 21, 0);
  Put<uint32_t>(&faces, 12, 4);
  std::vector<uint8_t> second = Record(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, 0);
  second[12] = 2;
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const cases[] = {
      {"enable (mask 0: both detectors)", Record(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, 0), kCIspCmdStatusFailed},
      {"start of the classic detector", Record(CISP_CMD_CH_FACE_DETECTION_START, 12, 0), kCIspCmdStatusFailed},
      {"enable of the second detector", second, kCIspCmdStatusDone},
      {"start", Record(CISP_CMD_CH_FACE_DETECTION_START, 12, 0), kCIspCmdStatusDone},
      {"disable while running", Record(CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, 0), kCIspCmdStatusFailed},
      {"four faces", faces, kCIspCmdStatusDone},
      {"a configuration read too short", Record(CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 20, 0), kCIspCmdStatusFailed},
      {"a configuration write too short", Record(CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 12, 0), kCIspCmdStatusFailed},
      {"an enable without its mask", Record(CISP_CMD_CH_FACE_DETECTION_ENABLE, 12, 0), kCIspCmdStatusFailed},
      {"a channel past the last", Record(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, 5), kCIspCmdStatusFailed},
  };
  for (Case const& c : cases)
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), c.status) << c.what;
  EXPECT_EQ(config(), (std::vector<uint32_t>{2, 10, 4}));
  EXPECT_EQ(Command(Record(CISP_CMD_CH_FACE_DETECTION_STOP, 12, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(config(), (std::vector<uint32_t>{0, 10, 4}));
  EXPECT_TRUE(Logged("FDEnable: no face filter for this channel; use the AI camera (0x1420)"));
  EXPECT_TRUE(Logged("FDStart: no face filter for this channel; use the AI camera (0x1420)"));
  // Each disable hands the channel back to the classic face detection on
  // the flow graph.
  EXPECT_TRUE(Logged("Config FD 0 (ZeRaz 0)"));
  EXPECT_TRUE(Logged("IMF: ConfigAnfd served by"));
}

// The AI camera's properties (0x1Bxx) reach the graph's filter "ZERaz" and
// the vision resize's (0x1Axx) the channel's own filter, each answered as
// done; records cut short or naming a channel past the last are refused and
// reach no filter.
TEST_F(TovraispImage, AICameraAndVisionResizePropertiesReachTheGraphsFilters) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x11), 12).Status(), kCIspCmdStatusDone);
  auto property = [](uint16_t channel, uint32_t id, uint32_t value, uint32_t length = 20) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_PROPERTY_WRITE, length, channel);
    if (length >= 16) Put<uint32_t>(&r, 12, id);
    if (length >= 20) Put<uint32_t>(&r, 16, value);
    return r;
  };
  auto status = [&](std::vector<uint8_t> const& r) {
    return Command(r, static_cast<uint32_t>(r.size())).Status();
  };
  EXPECT_EQ(status(property(0, 0x1B0B, 3)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("frameDecimation = 3"));
  EXPECT_EQ(status(property(0, 0x1B0B, 5)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("frameDecimation = 5"));
  EXPECT_EQ(status(property(0, 0x1A00, 1)), kCIspCmdStatusDone);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const refused[] = {{"a record without its value", property(0, 0x1B0B, 7, 16)},
                       {"a channel past the last", property(7, 0x1B0B, 7)}};
  for (Case const& c : refused) EXPECT_EQ(status(c.record), kCIspCmdStatusFailed) << c.what;
  EXPECT_EQ(At("frameDecimation = 7"), std::string::npos);
}

// The local tone mapping's commands reach the channel's own filter in the
// graph: LTM_START starts it, a mode and the HLG gamma curve are taken,
// LTM_STOP stops it; a mode past 4 is not passed on, and records cut short
// or naming a channel past the last are refused and reach no filter.
TEST_F(TovraispImage, LocalToneMappingCommandsReachTheChannelsFilter) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x11), 12).Status(), kCIspCmdStatusDone);
  auto status = [&](std::vector<uint8_t> const& r) {
    return Command(r, static_cast<uint32_t>(r.size())).Status();
  };
  auto withByte = [](uint16_t id, uint32_t length, uint16_t channel, uint8_t value) {
    std::vector<uint8_t> r = Record(id, length, channel);
    if (length > 12) r[12] = value;
    return r;
  };
  EXPECT_EQ(status(Record(CISP_CMD_CH_LTM_START, 12, 0)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("LTM: Start served by FlowLTM00: status 0"));
  EXPECT_EQ(status(withByte(CISP_CMD_CH_LTM_MODE_SET, 14, 0, 2)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("LTM: ModeSet served by FlowLTM00: status 0"));
  EXPECT_EQ(status(withByte(CISP_CMD_CH_LTM_HLG_GAMMA_CURVE_ENABLE, 13, 0, 1)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("LTM: EnableHLGGammaCurve served by FlowLTM00: status 0"));
  auto count = [&](std::string const& text) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (size_t at = transcript.find(text); at != std::string::npos; at = transcript.find(text, at + 1)) ++n;
    return n;
  };
  size_t const modes = count("LTM: ModeSet served by");
  EXPECT_EQ(status(withByte(CISP_CMD_CH_LTM_MODE_SET, 14, 0, 9)), kCIspCmdStatusDone);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const refused[] = {{"a mode without its value", withByte(CISP_CMD_CH_LTM_MODE_SET, 13, 0, 2)},
                       {"an HLG switch without its byte", Record(CISP_CMD_CH_LTM_HLG_GAMMA_CURVE_ENABLE, 12, 0)},
                       {"a start on a channel past the last", Record(CISP_CMD_CH_LTM_START, 12, 7)}};
  for (Case const& c : refused) EXPECT_EQ(status(c.record), kCIspCmdStatusFailed) << c.what;
  EXPECT_EQ(status(Record(CISP_CMD_CH_LTM_STOP, 12, 0)), kCIspCmdStatusDone);
  // The log comes in order: once the stop's line is there, so is any mode.
  EXPECT_TRUE(Logged("LTM: Stop served by FlowLTM00: status 0"));
  EXPECT_EQ(count("LTM: ModeSet served by"), modes);
}

// The finger-occlusion detection's enable (0x6900) and its read-back
// (0x6901) reach the graph's filter "FOD": the state set is the state read;
// records without the state byte or naming a channel past the last are
// refused and change nothing.
TEST_F(TovraispImage, FingerOcclusionEnableRoundTripsThroughTheGraphsFilter) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x11), 12).Status(), kCIspCmdStatusDone);
  auto set = [](uint16_t channel, uint8_t on, uint32_t length = 13) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_FOD_ENABLE, length, channel);
    if (length > 12) r[12] = on;
    return r;
  };
  auto get = [&](uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_FOD_ENABLE_GET, 13, channel);
    r[12] = 0x55;
    CommandReply const reply = Command(r, 13);
    EXPECT_EQ(reply.Status(), kCIspCmdStatusDone);
    return reply.record.size() > 12 ? reply.record[12] : 0xFF;
  };
  EXPECT_EQ(get(), 0);
  EXPECT_EQ(Command(set(0, 1), 13).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(get(), 1);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const refused[] = {{"an enable without its byte", set(0, 0, 12)},
                       {"an enable on a channel past the last", set(7, 0)},
                       {"a read-back without its byte", Record(CISP_CMD_CH_FOD_ENABLE_GET, 12, 0)}};
  for (Case const& c : refused)
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), kCIspCmdStatusFailed) << c.what;
  EXPECT_EQ(get(), 1);
  EXPECT_EQ(Command(set(0, 0), 13).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(get(), 0);
}

// The flow graph under the channel controller: channel 0 set up and bound
// at START, the host's metadata buffer goes out with one frame at CH_START
// (capture -> time machine -> algorithm control -> video flow, whose job
// runs on the ISP engine -> sink) and comes back on BUF_T2H, the preview
// buffer at the host's buffer return; each start-stop cycle leaves the
// graph's objects and heap as they were; malformed starts are answered
// with a clear status and lose nothing.
TEST_F(TovraispImageStandInSensor, AFrameGoesThroughTheFlowGraphToTheHostAndACycleLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  // The metadata pool holds the capture's whole layout (it fills no
  // shorter buffer), the preview pool one plane of 4096.
  constexpr uint32_t kMetaSize = 0x5000;
  for (std::vector<uint8_t> const& sized : FramePools(kMetaSize)) ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);

  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint16_t status;
  } const malformed[] = {
      {"a start on a channel past the last", Record(CISP_CMD_CH_START, 12, 4), kCIspCmdStatusFailed},
      {"a start on channel 9", Record(CISP_CMD_CH_START, 12, 9), kCIspCmdStatusFailed},
      {"a start without its channel", Record(CISP_CMD_CH_START, 8), kCIspCmdStatusFailed},
      {"a stop past the last", Record(CISP_CMD_CH_STOP, 12, 5), kCIspCmdStatusFailed},
  };
  std::vector<std::string> counts;
  for (uint32_t cycle = 0; cycle < 2; ++cycle) {
    uint32_t meta = 0, preview = 0;
    ASSERT_TRUE(host->Lend(0, 0x300 + cycle, kMetaSize, &meta, &error)) << error;
    ASSERT_TRUE(host->Lend(1, 0x310 + cycle, 4096, &preview, &error)) << error;
    for (Case const& c : malformed)
      EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), c.status) << c.what;
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    std::vector<host::camera::ReturnedBuffer> frame;
    // The sink hands the frame's host metadata back. The video flow's job
    // reads the frame's raw window (the capture's raw geometry of the
    // frame); no back-end output is configured here, so it writes no
    // preview and takes no preview buffer: it stays lent until the host asks
    // for it back.
    ASSERT_TRUE(host->TakeReturned(1, &frame, &error)) << error;
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].pool, 0u);
    EXPECT_EQ(frame[0].tag, 0x300u + cycle);
    EXPECT_EQ(frame[0].address, meta);
    // The start at the sensor's full size gets its scaler pyramid and then
    // its statistics memory ('STAT'), none of it refused.
    EXPECT_TRUE(Logged("word 0x53544154 -> 0x"));
    EXPECT_EQ(At("word 0x53544154 -> 0\n"), std::string::npos);
    EXPECT_EQ(At("Shared Malloc failed"), std::string::npos);
    EXPECT_EQ(At("statsOutputBuffer"), std::string::npos);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
    EXPECT_EQ(Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, 0), 12).Status(), kCIspCmdStatusDone);
    std::vector<host::camera::ReturnedBuffer> lent;
    ASSERT_TRUE(host->TakeReturned(1, &lent, &error)) << error;
    ASSERT_EQ(lent.size(), 1u);
    EXPECT_EQ(lent[0].pool, 1u);
    EXPECT_EQ(lent[0].tag, 0x310u + cycle);
    EXPECT_EQ(lent[0].address, preview);
    // What the cycle left: the graph's objects and the heap in use, as the
    // debug agent reports them.
    std::string const objects = DebugField("Flow", "children = ");
    std::string const heap = DebugField("Lunzik", "Heap allocated space : ");
    EXPECT_FALSE(objects.empty());
    EXPECT_FALSE(heap.empty());
    counts.push_back(objects + " / " + heap);
  }
  EXPECT_EQ(counts[0], counts[1]);
  // The engine's register sections of both cycles (set-ups, frames, read
  // backs) reached the ISP model: its PIO engines refused no range.
  using host::camera::IspModelBlock;
  EXPECT_EQ(host->IspModel(IspModelBlock::kPioViolations), 0u)
      << "last refused at 0x" << std::hex << host->IspModel(IspModelBlock::kLastViolation);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// The channel's capture tells the host through the controller that its
// frames stopped: the streaming sensor's link is lost (the model holds its
// interface's frames), the capture's frame-done time-out fires and the
// host gets the frame-done time-out of channel 0 on IO_T2H (as the
// stand-in's posted it); the stop that follows tells nothing.
TEST_F(TovraispImageStandInSensor, FramesThatStopWhileStreamingReachTheHostAsAFrameDoneTimeOut) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  constexpr uint32_t kMetaSize = 0x5000;
  for (std::vector<uint8_t> const& sized : FramePools(kMetaSize)) ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_RPC_ENABLE, 1), 12).Status(), kCIspCmdStatusDone);
  uint32_t meta = 0, preview = 0;
  ASSERT_TRUE(host->Lend(0, 0x300, kMetaSize, &meta, &error)) << error;
  ASSERT_TRUE(host->Lend(1, 0x310, 4096, &preview, &error)) << error;
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  std::vector<host::camera::ReturnedBuffer> frame;
  ASSERT_TRUE(host->TakeReturned(1, &frame, &error)) << error;
  EXPECT_EQ(At("Frame done timeout"), std::string::npos) << "the frames came";
  EXPECT_FALSE(host->SensorFramesHold(0x10)) << "interface 4 does not exist";
  ASSERT_TRUE(host->SensorFramesHold(1));
  EXPECT_EQ(host->IspModel(host::camera::IspModelBlock::kHeldInterfaces), 1u);
  ASSERT_TRUE(host->ServeT2H(&error, 1)) << error;
  EXPECT_TRUE(Logged("IO_T2H 0x0e00 CISP_CMD_CH_FRAMEDONE_TIMEOUT, channel 0"));
  EXPECT_TRUE(Logged("Frame done timeout!"));
  size_t const told = host->t2h().Notifications().size();
  ASSERT_GT(told, 0u);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelStopped(0));
  ASSERT_TRUE(host->ServeT2H(&error, 0)) << error;
  // The held frames may time out again before a slow host's stop reaches
  // the channel; the stop itself tells nothing else.
  std::vector<std::string> const& notes = host->t2h().Notifications();
  for (size_t k = told; k < notes.size(); ++k)
    EXPECT_EQ(notes[k], notes[told - 1]) << "told after the first time-out";
  EXPECT_EQ(host->t2h().Faults(), 0u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// The exposure the camera starts with, through the host: a manual exposure
// with its gains sent before the channel's start (the exposure filter's
// updates suspended) reaches the capture in the capture's own order (analog, the sensor's digital gain, the ISP's
// digital gain); the configuration choice then stores the start's
// exposure time (8333 us), which the first frame carries in its host
// metadata (it started at exposure 0). Malformed manual records fail and
// leave the start's exposure as it was.
TEST_F(TovraispImageStandInSensor, TheCameraStartsAtTheHostsExposure) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  std::vector<uint8_t> manual = Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32);
  Put<uint32_t>(&manual, 12, 12000);
  Put<uint16_t>(&manual, 16, 0x200);  // analog
  Put<uint16_t>(&manual, 18, 0x180);  // ISP
  Put<uint16_t>(&manual, 20, 0x140);  // digital
  Put<uint32_t>(&manual, 24, 7);      // tag
  // Refused while the exposure filter's updates run; taken once they are
  // suspended (the channel not started: by the capture).
  EXPECT_EQ(Command(manual, 32).Status(), kCIspCmdStatusFailed);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_AE_UPDATE_SUSPEND), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(manual, 32).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("CIC: ManualExposureGainSet(0, 12000, 512, 384, 320, 0, 7) served by BackWide: status 0"));
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const malformed[] = {
      {"one byte short", Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 31)},
      {"a channel past the last", Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32, 6)},
  };
  for (Case const& c : malformed)
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), kCIspCmdStatusFailed) << c.what;
  ASSERT_EQ(Command(Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16), 16).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("CIC: InitExposureTimeSet(0, 8333, 1) served by BackWide: status 0"));
  constexpr uint32_t kMetaSize = 0x5000;
  uint32_t meta = 0;
  ASSERT_NO_FATAL_FAILURE(LendFrame(kMetaSize, &meta));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  std::vector<host::camera::ReturnedBuffer> frame;
  ASSERT_TRUE(host->TakeReturned(1, &frame, &error)) << error;
  bool back = false;
  for (auto const& b : frame) back = back || (b.pool == 0 && b.address == meta);
  ASSERT_TRUE(back);
  host::camera::HostMeta m;
  uint8_t const* bytes = host->Memory(meta, kMetaSize);
  ASSERT_NE(bytes, nullptr);
  ASSERT_TRUE(host::camera::ReadHostMeta(bytes, kMetaSize, &m));
  ASSERT_TRUE(m.exposure);
  EXPECT_EQ(m.exposureUs, 8333u) << host::camera::DescribeHostMeta(m);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The channel controller's capture calls reach the channel's capture (each
// logged as served by it, none left to the port of the calls nothing
// serves): the channel set-up's field-of-view delta and statistics
// values, the power flag and the preparation of the start, the processing
// windows and the focus filter's high-frame-rate flag of the
// configuration, the stop's frame time, the host's bus access, the
// sensor's temperature, a configuration's binning modes and ISO base.
TEST_F(TovraispImageStandInSensor, TheControllersCaptureCallsReachTheChannelsCapture) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  ASSERT_EQ(Command(Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16), 16).Status(), kCIspCmdStatusDone);
  CommandReply const config = Command(Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 172), 172);
  EXPECT_EQ(config.Status(), kCIspCmdStatusDone);
  CommandReply const temperature = Command(Record(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 16), 16);
  EXPECT_EQ(temperature.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(I2c(CISP_CMD_CH_I2C_READ, 0, 0x10, 0x0000, 2, 0, 2), 32).Status(), kCIspCmdStatusDone);
  constexpr uint32_t kMetaSize = 0x5000;
  uint32_t meta = 0;
  ASSERT_NO_FATAL_FAILURE(LendFrame(kMetaSize, &meta));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  std::vector<host::camera::ReturnedBuffer> frame;
  ASSERT_TRUE(host->TakeReturned(1, &frame, &error)) << error;
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  for (std::string const op : {"MultiCamFOVDeltaSet", "StatsUseSlinForBLC", "AFStatConfig", "SBSEnable", "PoweredSet",
                                "CaptureStart", "ProcWindowSizeSet", "HighFPSAFConfig", "FrameTimeGet",
                                "DevAccessAllowed", "SensorTemperatureGet", "SensorBinningModeSupportGet", "ISOBaseGet"}) {
    EXPECT_TRUE(Logged("CIC: " + op + "(0")) << op;
    EXPECT_EQ(At("CIC: " + op + ": nothing serves it"), std::string::npos) << op;
  }
  EXPECT_EQ(host->Outstanding(), 0u);
}

// A capture call the channel's capture has no command for (the projector's
// calibrated current of a well-formed calibration key: the capture's
// command takes five currents, not the key's one) is counted, logged and
// refused: the host sees the command fail, not done.
TEST_F(TovraispImageStandInSensor, ACaptureCallNothingServesFailsItsCommand) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  std::vector<uint8_t> key = Record(CISP_CMD_CH_SYSCFG_KEY_SET, 80);
  Put<uint32_t>(&key, 12, 0);  // type 0: the projector's current
  Put<uint32_t>(&key, 16, 5);
  uint8_t const current[5] = {0x00, 0x02, 0x03, 0x00, 0xFB};  // 0x200, 3, the check byte
  std::copy(current, current + 5, key.begin() + 20);
  EXPECT_EQ(Command(key, 80).Status(), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("CIC: ProjectorCalCurrentSet: nothing serves it"));
  EXPECT_EQ(host->Outstanding(), 0u);
}

namespace {

// The channel commands' tables through the host driver: each command one
// byte short of its record, on a channel past the last, and an id with no
// case, answered once with status 1 and the record handed back as it came;
// the same commands whole then succeed, but for the flash request, which
// the stand-in's channel refuses whole too: it has no strobe.
TEST_F(TovraispImageStandInSensor, ChannelCommandTablesRefuseMalformedRecords) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  struct Case {
    uint16_t id;
    uint32_t length;  // the shortest the command takes
    uint16_t whole = kCIspCmdStatusDone;
  } const cases[] = {
      {CISP_CMD_CH_CAMERA_CONFIG_GET, 172},     {CISP_CMD_CH_INFO_GET, 248},
      {CISP_CMD_CH_MS_SYNC_SET, 16},            {CISP_CMD_CH_CAMERA_CONTROL, 20},
      {CISP_CMD_CH_ISO_PARAMS_GET, 24},         {CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196},
      {CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 16}, {CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 206},
      {CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, 212}, {CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20},
      {CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, kCIspCmdStatusFailed}, {CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 44},
      {CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28}, {CISP_CMD_VELMOR_CH_AWB_SCHEME_GET, 13},
      {CISP_CMD_CH_SENSOR_HDR_RATIO_SET, 14},  {CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_SET, 14},
      {CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_GET, 14}, {CISP_CMD_CH_STATUS_LED_DEBUG_SET, 18},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> shortRecord = Record(c.id, c.length - 1);
    for (size_t b = 12; b < shortRecord.size(); ++b) shortRecord[b] = static_cast<uint8_t>(b);
    CommandReply const refused = Command(shortRecord, c.length - 1);
    EXPECT_EQ(refused.Status(), kCIspCmdStatusFailed) << std::hex << c.id;
    EXPECT_TRUE(std::equal(shortRecord.begin() + 8, shortRecord.end(), refused.record.begin() + 8)) << std::hex << c.id;
    EXPECT_EQ(Command(Record(c.id, c.length, 5), c.length).Status(), kCIspCmdStatusFailed) << std::hex << c.id;
    EXPECT_EQ(Command(Record(c.id, c.length), c.length).Status(), c.whole) << std::hex << c.id;
  }
  // Values the commands refuse: an ISO index past 13, an NVM device that
  // does not exist, a table type past 8, more than two flicker frequencies.
  std::vector<uint8_t> iso = Record(CISP_CMD_CH_ISO_PARAMS_GET, 24), nvm = Record(CISP_CMD_CH_DEVICE_NVM_GET, 24);
  Put<uint32_t>(&iso, 12, 14);
  Put<uint32_t>(&nvm, 12, 3);
  std::vector<uint8_t> table = Record(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 212);
  Put<uint32_t>(&table, 12, 9);
  std::vector<uint8_t> flicker = Record(CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 44);
  Put<uint16_t>(&flicker, 14, 3);
  for (auto const* r : {&iso, &nvm, &table, &flicker})
    EXPECT_EQ(Command(*r, static_cast<uint32_t>(r->size())).Status(), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("record of 171 bytes, 172 needed"));
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The time-of-flight commands through the host reach the channel's capture
// (channel 0 has no depth sensor: each is taken and does nothing): a frame,
// an offset frame, a sequence, compliance and a built-in sequence; a preload
// whose record does not hold its frame, and records one byte short, fail,
// and so does the compliance read on a channel without a depth histogram.
TEST_F(TovraispImageStandInSensor, TimeOfFlightCommandsReachTheChannelsCapture) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  struct Case {
    char const* what;
    uint16_t id;
    uint32_t length;
    uint16_t status;
    char const* served;  // the capture's line, when it was asked
  } const cases[] = {
      {"a frame", CISP_CMD_CH_TOF_FRAME_SET, 2072, kCIspCmdStatusDone, "CIC: TofFrameSet(0, 0, 0) served by"},
      {"an offset frame", CISP_CMD_CH_TOF_OFFSET_FRAME_SET, 184, kCIspCmdStatusDone, "CIC: TofOffsetFrameSet(0, 0, 0) served by"},
      {"a sequence", CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, 110, kCIspCmdStatusDone, "CIC: TofFrameSequenceSet(0, 0) served by"},
      {"compliance", CISP_CMD_CH_TOF_COMPLIANCE_MODE_SET, 17, kCIspCmdStatusDone, "CIC: TofComplianceModeSet(0, 0, 0) served by"},
      {"a built-in", CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, 32, kCIspCmdStatusDone, "CIC: TofBuiltinSequenceSet(0, 0, 0) served by"},
      {"a preload without its frame", CISP_CMD_CH_TOF_PRELOAD_FRAME_SET, 18, kCIspCmdStatusFailed, nullptr},
      {"a frame one byte short", CISP_CMD_CH_TOF_FRAME_SET, 2071, kCIspCmdStatusFailed, nullptr},
      {"a sequence without its record", CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, 13, kCIspCmdStatusFailed, nullptr},
      // The projector's compliance record goes to the channel's depth
      // histogram, which only a depth channel has.
      {"compliance read", CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, 88, kCIspCmdStatusFailed,
       "DHP: HostComplianceGet: channel 0 has no depth histogram"},
      {"a compliance read one byte short", CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, 87, kCIspCmdStatusFailed, nullptr},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(Command(Record(c.id, c.length), c.length).Status(), c.status) << c.what;
    if (c.served) {
      EXPECT_TRUE(Logged(c.served)) << c.what;
    }
  }
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The focus commands reach the flow graph's contrast focus filter through
// the camera host driver: the one-shot is served; parameters, the focus
// mode and search positions set and read back; while the firmware drives
// the focus hints (a property the search-position set reads) the host's
// list is left alone. Short records, too many search positions and a
// channel past the last fail, and a refused getter hands its record back
// as it came.
TEST_F(TovraispImageStandInSensor, FocusCommandsReachTheFocusFilters) {
  ASSERT_EQ(Command(Word(CISP_CMD_PRINT_ENABLE, 1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  // The search positions before the channel streams: once its frames'
  // statistics reach the filter, a scan's plan writes its own.
  std::vector<uint8_t> positions = Record(CISP_CMD_CH_AF_SEARCH_POS_SET, 20);
  Put<uint32_t>(&positions, 12, 4);
  for (uint32_t k = 0; k < 4; ++k) positions[16 + k] = static_cast<uint8_t>(50 + k);
  EXPECT_EQ(Command(positions, 20).Status(), kCIspCmdStatusDone);
  auto positionsBack = [&] {
    CommandReply const got = Command(Record(CISP_CMD_CH_AF_SEARCH_POS_GET, 24), 24);
    EXPECT_EQ(got.Status(), kCIspCmdStatusDone);
    uint32_t const n = got.record.size() >= 24 ? Get<uint32_t>(got.record, 12) : 0;
    return std::vector<uint8_t>(got.record.begin() + 16, got.record.begin() + 16 + (n <= 8 ? n : 0));
  };
  EXPECT_EQ(positionsBack(), (std::vector<uint8_t>{50, 51, 52, 53}));
  std::vector<uint8_t> hints = Record(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13);
  hints[12] = 1;
  EXPECT_EQ(Command(hints, 13).Status(), kCIspCmdStatusDone);
  positions[16] = 9;
  EXPECT_EQ(Command(positions, 20).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(positionsBack(), (std::vector<uint8_t>{50, 51, 52, 53}));
  hints[12] = 0;
  EXPECT_EQ(Command(hints, 13).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_AF_FOCUS_POS_GET, 13), 13).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("[MSC] CH = 0x0   AF Focus Position Get [0] \n"));
  EXPECT_EQ(Command(Record(CISP_CMD_CH_AF_ONE_SHOT, 12), 12).Status(), kCIspCmdStatusDone);
  // The capture's restore of the exposure filter around the one-shot
  // reaches the channel's capture.
  EXPECT_TRUE(Logged("CIC: HighFPSAFRestoreAEEnable(0, "));
  EXPECT_EQ(At("HighFPSAFRestoreAEEnable: nothing serves it"), std::string::npos);
  // The controller's vision crop of the started channel reached its
  // vision resizer.
  EXPECT_EQ(At("CVisionResize InputCropSet: nothing serves it"), std::string::npos);
  // Set, then read back from the filter.
  ASSERT_NO_FATAL_FAILURE(ExpectRoundTrips({
      {CISP_CMD_CH_AF_EARLYOUT_SET, CISP_CMD_CH_AF_EARLYOUT_GET, 16, {5, 6, 7, 8}},
      {CISP_CMD_CH_AF_QUOLBIN_SET, CISP_CMD_CH_AF_QUOLBIN_GET, 13, {1}},
      {CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET, CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET, 13, {2}},
      {CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_SET, CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_GET, 14, {3, 0}},
  }));
  // Malformed records.
  Put<uint32_t>(&positions, 12, 5);
  EXPECT_EQ(Command(positions, 20).Status(), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("5 search positions, 4 fit"));
  struct Refused {
    uint16_t id;
    uint32_t length;
    uint16_t channel;
  } const refused[] = {
      {CISP_CMD_CH_AF_EARLYOUT_GET, 15, 0},
      {CISP_CMD_CH_AF_EARLYOUT_SET, 16, 5},
      {CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_GET, 13, 0},
      {CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_SET, 14, 9},
      {CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_DEBUG_GET, 2713, 0},
      {CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_CONTROL, 52, 5},
  };
  // The loop stopped, so that the frames' metering leaves the target the
  // engine holds as it is: the refused records must not change it either.
  ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_STOP, 12), 12).Status(), kCIspCmdStatusDone);
  CommandReply const held = Command(Record(CISP_CMD_CH_AE_TARGET_GET, 16), 16);
  ASSERT_EQ(held.Status(), kCIspCmdStatusDone);
  for (Refused const& r : refused) {
    std::vector<uint8_t> record = Record(r.id, r.length, r.channel);
    for (size_t b = 12; b < record.size(); ++b) record[b] = static_cast<uint8_t>(b);
    CommandReply const got = Command(record, r.length);
    EXPECT_EQ(got.Status(), kCIspCmdStatusFailed) << std::hex << r.id;
    ASSERT_EQ(got.record.size(), record.size());
    EXPECT_TRUE(std::equal(record.begin() + 12, record.end(), got.record.begin() + 12)) << std::hex << r.id;
  }
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The phase-detection side of the focus commands (the hint, the tracking
// chain's property, the focus pixels' control) reaches the channel's
// phase-detection filter: the newest generation's controller has no port
// to that filter yet, so these run on the stand-in.
TEST_F(TovraispImageStandIn, PhaseDetectionFocusCommandsReachThePhaseFilter) {
  ASSERT_EQ(Command(Word(CISP_CMD_PRINT_ENABLE, 1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Command(Record(CISP_CMD_VELMOR_CH_AF_FOCUS_HINT, 12), 12).Status(), kCIspCmdStatusDone);
  for (char const* line : {"PDAF: isEnabled(0)", "PDAF: focusHint(0)"}) EXPECT_TRUE(Logged(line)) << line;
  std::vector<uint8_t> tracking = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_TRACKING_ENABLE, 13);
  tracking[12] = 1;
  EXPECT_EQ(Command(tracking, 13).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("PDAF: PropertyWrite(0, 0x717, 1, -1)"));
  std::vector<uint8_t> pixels = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_CONTROL, 52, 5);
  EXPECT_EQ(Command(pixels, 52).Status(), kCIspCmdStatusFailed) << "a channel past the last";
  EXPECT_EQ(Command(Record(CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_CONTROL, 52), 52).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// Exposure and white balance through the camera host driver: channel 0's
// commands reach the graph's exposure filter ("FlowAE00") and read back
// from it, its white balance starts and suspends on "FlowAWB00"; records
// too short, channels past the last, tile weights past their record, 33
// tile columns and the speed read (no read-back in the filter) fail with
// the record handed back as it came, and the values read after them are
// those set before; the white-balance scheme set and read back, the
// temperature read from the filter.
TEST_F(TovraispImageStandInSensor, ExposureAndWhiteBalanceCommandsReachTheGraphsFilters) {
  ASSERT_EQ(Command(Word(CISP_CMD_PRINT_ENABLE, 1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_START, 12), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("AE: Enable served by FlowAE00: status 0"));
  // The loop stopped again, so that the frames' metering leaves what the
  // engine holds as it is: each read gives what was set, and the refused
  // records below must not change it either.
  ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_STOP, 12), 12).Status(), kCIspCmdStatusDone);
  ASSERT_NO_FATAL_FAILURE(ExpectRoundTrips({
      {CISP_CMD_CH_AE_TARGET_SET, CISP_CMD_CH_AE_TARGET_GET, 16, {150, 0, 0, 0}},
      {CISP_CMD_CH_AE_CLIP_SET, CISP_CMD_CH_AE_CLIP_GET, 16, {7, 0, 0, 0}},
      {CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, CISP_CMD_CH_AE_GAIN_CAP_MIN_GET, 16, {0, 2, 0, 0}},
      {CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, CISP_CMD_VELMOR_CH_AE_METERING_MODE_GET, 13, {3}},
      {CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_SET, CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_GET, 36,
       {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0}},
  }));
  EXPECT_TRUE(Logged("AE: TargetBrightnessGet served by FlowAE00: status 0"));
  std::vector<uint8_t> tiles = Record(CISP_CMD_VELMOR_CH_TILE_WEIGHT_SET, 24 + 64);
  Put<uint32_t>(&tiles, 16, 8);
  Put<uint32_t>(&tiles, 20, 8);
  EXPECT_EQ(Command(tiles, 24 + 64).Status(), kCIspCmdStatusDone);
  struct Refused {
    uint16_t id;
    uint32_t length;
    uint16_t channel;
    uint32_t cols = 0, rows = 0;  // tile weights: +16, +20
  } const refused[] = {
      {CISP_CMD_CH_AE_TARGET_SET, 15, 0},
      {CISP_CMD_CH_AE_TARGET_SET, 16, 5},
      {CISP_CMD_CH_AE_2WAYSPEED_GET, 13, 0},
      {CISP_CMD_VELMOR_CH_TILE_WEIGHT_SET, 24 + 64, 0, 16, 16},
      {CISP_CMD_VELMOR_CH_TILE_WEIGHT_SET, 24 + 64, 0, 33, 1},
      {CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_SET, 35, 0},
  };
  CommandReply const held = Command(Record(CISP_CMD_CH_AE_TARGET_GET, 16), 16);
  ASSERT_EQ(held.Status(), kCIspCmdStatusDone);
  for (Refused const& r : refused) {
    std::vector<uint8_t> record = Record(r.id, r.length, r.channel);
    for (size_t b = 12; b < record.size(); ++b) record[b] = static_cast<uint8_t>(b);
    if (r.cols) Put<uint32_t>(&record, 16, r.cols), Put<uint32_t>(&record, 20, r.rows);
    CommandReply const got = Command(record, r.length);
    EXPECT_EQ(got.Status(), kCIspCmdStatusFailed) << std::hex << r.id << " " << r.cols;
    ASSERT_EQ(got.record.size(), record.size());
    EXPECT_TRUE(std::equal(record.begin() + 12, record.end(), got.record.begin() + 12)) << std::hex << r.id;
  }
  CommandReply const target = Command(Record(CISP_CMD_CH_AE_TARGET_GET, 16), 16);
  EXPECT_EQ(target.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Get<uint32_t>(target.record, 12), Get<uint32_t>(held.record, 12));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START, 12), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("AWB: Enable served by FlowAWB00: status 0"));
  EXPECT_EQ(Command(Record(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("AWB: UpdateSuspend served by FlowAWB00: status 0"));
  std::vector<uint8_t> scheme = Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 13);
  scheme[12] = 2;
  EXPECT_EQ(Command(scheme, 13).Status(), kCIspCmdStatusDone);
  CommandReply const schemeBack = Command(Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_GET, 13), 13);
  EXPECT_EQ(schemeBack.Status(), kCIspCmdStatusDone);
  ASSERT_GE(schemeBack.record.size(), 13u);
  EXPECT_EQ(schemeBack.record[12], 2);
  CommandReply const cct = Command(Record(CISP_CMD_CH_AWB_CCT_GET, 16), 16);
  EXPECT_EQ(cct.Status(), kCIspCmdStatusDone);
  uint32_t const kelvin = cct.record.size() >= 16 ? Get<uint32_t>(cct.record, 12) : 0;
  EXPECT_TRUE(kelvin >= 2500 && kelvin <= 6500) << kelvin;
  EXPECT_EQ(Command(Record(CISP_CMD_CH_AWB_CCT_MANUAL, 19), 19).Status(), kCIspCmdStatusFailed);
  // The white-balance tables through "IO": counts and entries checked by
  // the graph's filter against the host's record.
  struct List {
    uint16_t id;
    uint32_t count, length;
    uint32_t status;
  } const lists[] = {
      {CISP_CMD_VELMOR_CH_AWB_PROJECTION_POINT_SET, 30, 16 + 120, kCIspCmdStatusDone},
      {CISP_CMD_VELMOR_CH_AWB_PROJECTION_POINT_SET, 31, 16 + 124, kCIspCmdStatusFailed},
      {CISP_CMD_VELMOR_CH_AWB_PROJECTION_POINT_SET, 10, 16 + 39, kCIspCmdStatusFailed},
      {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 1, 16 + 6, kCIspCmdStatusFailed},
      {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 9, 16 + 54, kCIspCmdStatusFailed},
      {CISP_CMD_VELMOR_CH_AWB_SKIN_TO_WHITE_LUT_SET, 1, 16 + 847, kCIspCmdStatusFailed},
      {CISP_CMD_VELMOR_CH_AWB_SKIN_TO_WHITE_LUT_SET, 1, 16 + 848, kCIspCmdStatusDone},
  };
  for (List const& l : lists) {
    std::vector<uint8_t> r = Record(l.id, l.length);
    Put<uint32_t>(&r, 12, l.count);
    EXPECT_EQ(Command(r, l.length).Status(), l.status) << std::hex << l.id << " " << std::dec << l.count;
  }
  EXPECT_TRUE(Logged("AWB: ProjectionPointSet served by FlowAWB00: status 0"));
  CommandReply const matrix = Command(Record(CISP_CMD_VELMOR_CH_AWB_CALIBRATION_MATRIX_GET, 92), 92);
  EXPECT_EQ(matrix.Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("AWB: CalibrationMatrixGet served by FlowAWB00: status 0"));
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The channel streams the pattern: its white balance takes each frame's
// statistics and its temperature leaves the new engine's 4000 K for the
// grey world's estimate. Without the host's crops the statistics cover the
// whole frame, so the estimate is the grey world of the pattern's tiles,
// 4368 K on the temperature table.
TEST_F(TovraispImageStandInSensor, TheWhiteBalanceTakesEachFramesStatistics) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_AWB_START, 12), 12).Status(), kCIspCmdStatusDone);
  uint32_t kelvin = 0;
  host->WaitFor([&] {
    CommandReply const cct = Command(Record(CISP_CMD_CH_AWB_CCT_GET, 16), 16);
    EXPECT_EQ(cct.Status(), kCIspCmdStatusDone);
    kelvin = cct.record.size() >= 16 ? Get<uint32_t>(cct.record, 12) : 0;
    EXPECT_TRUE(kelvin >= 2500 && kelvin <= 6500) << kelvin;
    return kelvin == 4368;
  });
  EXPECT_EQ(kelvin, 4368u);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The stabilisation and lens-position commands through the camera host
// driver: channel 0 stabilises (run mode 9 reaches the lens controller, 10
// fails with its error line) and has only the restricted position modes;
// channel 1 has neither.
// Offline face detection through the camera host driver: an image and a
// metadata input in a buffer the host lent are posted on the channel's
// offline pipe; buffers outside the shared window, at 0 or of 0 bytes are
// refused. Then the multi-camera skip ratio and the noise model's round
// trip on the same channel.
TEST_F(TovraispImageStandInSensor, OfflineFaceDetectionAndPlatformRecords) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  uint32_t address = 0;
  ASSERT_TRUE(host->Lend(0, 0x78, 8192, &address, &error)) << error;
  auto offline = [&](uint32_t image, uint32_t meta, uint32_t metaSize) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_FACE_DETECTION_OFFLINE, 80);
    Put<uint32_t>(&r, 12, 0x55);
    Put<uint32_t>(&r, 16, 1);
    Put<uint32_t>(&r, 24, image);
    Put<uint32_t>(&r, 28, 4096);
    Put<uint32_t>(&r, 32, 64);
    Put<uint32_t>(&r, 64, meta);
    Put<uint32_t>(&r, 68, metaSize);
    return Command(r, 80).Status();
  };
  EXPECT_EQ(offline(address, address + 4096, 1024), kCIspCmdStatusDone);
  EXPECT_EQ(offline(0, address + 4096, 1024), kCIspCmdStatusFailed);
  EXPECT_EQ(offline(address, address + 4096, 0), kCIspCmdStatusFailed);
  EXPECT_EQ(offline(0x10, address + 4096, 1024), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("offline face detection refused"));
  // The noise model comes back in the order sent.
  std::vector<uint8_t> set = Record(CISP_CMD_VELMOR_CH_SENSOR_NOISE_MODEL_SET, 32);
  Put<uint32_t>(&set, 12, 2);
  for (uint32_t k = 0; k < 4; ++k) Put<uint32_t>(&set, 16 + 4 * k, 100 + k);
  EXPECT_EQ(Command(set, 32).Status(), kCIspCmdStatusDone);
  std::vector<uint8_t> get = Record(CISP_CMD_VELMOR_CH_SENSOR_NOISE_MODEL_GET, 32);
  Put<uint32_t>(&get, 12, 2);
  CommandReply const model = Command(get, 32);
  EXPECT_EQ(model.Status(), kCIspCmdStatusDone);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Get<uint32_t>(model.record, 16 + 4 * k), 100 + k);
  Put<uint32_t>(&get, 12, 16);
  EXPECT_EQ(Command(get, 32).Status(), kCIspCmdStatusFailed);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The host's focus recalibration record reaches the channel's lens
// control driver through the graph's lens controller (the record lies in
// the command, inside the shared window): channel 0's module takes it (its
// sensor's project has neither layout, so nothing changes: done); a size
// past the command fails; the system configuration's key type 2 takes the
// same road.
TEST_F(TovraispImageStandInSensor, TheFocusRecalibrationRecordReachesTheChannelsLensDriver) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 1), 12).Status(), kCIspCmdStatusDone);
  auto recal = [this](uint32_t size) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_CAMERA_APS_RECAL_SET, 80);
    Put<uint32_t>(&r, 12, size);
    r[16 + 4] = 3;  // type 3: the raw offsets
    return Command(r, 80).Status();
  };
  EXPECT_EQ(recal(25), kCIspCmdStatusDone);
  EXPECT_EQ(recal(64), kCIspCmdStatusDone);
  EXPECT_EQ(recal(65), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("recalibration of 65 bytes in a record of 80"));
  std::vector<uint8_t> key = Record(CISP_CMD_CH_SYSCFG_KEY_SET, 80);
  Put<uint32_t>(&key, 12, 2u << 16);
  Put<uint32_t>(&key, 16, 25);
  EXPECT_EQ(Command(key, 80).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The stabilisation and lens-position commands follow what channel 0's
// capture reports of its actuator (the AD5844 found on its bus: a
// stabiliser sensing the lens position): its OIS and APS run modes are
// served by the graph's lens controller, a mode past the last refused;
// channel 1 (no actuator) refuses both.
TEST_F(TovraispImageStandInSensor, StabilisationAndLensPositionCommandsCheckTheirModes) {
  ASSERT_EQ(Command(Word(CISP_CMD_PRINT_ENABLE, 1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 1), 12).Status(), kCIspCmdStatusDone);
  auto mode = [this](uint16_t id, uint32_t value, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(id, 16, channel);
    Put<uint32_t>(&r, 12, value);
    return Command(r, 16).Status();
  };
  EXPECT_EQ(mode(CISP_CMD_CH_OIS_RUN_MODE_SET, 9), kCIspCmdStatusDone);
  // Served by the graph's lens controller (the trace of a command that
  // succeeded).
  EXPECT_TRUE(Logged("[MSC] CH = 0x0  Set OIS run mode [9]"));
  EXPECT_EQ(mode(CISP_CMD_CH_OIS_RUN_MODE_SET, 10), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("Invalid OIS mode  0x0000000a"));
  EXPECT_TRUE(Logged("[MSC] CH = 0x0  Set OIS run mode [10] --- FAILED!!!"));
  // Channel 0's actuator senses the lens position (the capture reports
  // it): every run mode below 10.
  EXPECT_EQ(mode(CISP_CMD_CH_APS_RUN_MODE_SET, 8), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("[MSC] CH = 0x0  Set APS run mode [8]"));
  EXPECT_EQ(mode(CISP_CMD_CH_APS_RUN_MODE_SET, 2), kCIspCmdStatusDone);
  EXPECT_EQ(mode(CISP_CMD_CH_APS_RUN_MODE_SET, 10), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("Invalid APS mode  0x0000000a"));
  // Channel 1 has no focus actuator: no APS commands.
  EXPECT_EQ(mode(CISP_CMD_CH_APS_RUN_MODE_SET, 0, 1), kCIspCmdStatusFailed);
  EXPECT_EQ(mode(CISP_CMD_CH_OIS_RUN_MODE_SET, 1, 1), kCIspCmdStatusFailed);
  EXPECT_EQ(Command(Record(CISP_CMD_CH_OIS_POSITION_GET, 23), 23).Status(), kCIspCmdStatusFailed);
  EXPECT_EQ(host->Outstanding(), 0u);
}

}  // namespace

namespace {

// A set file the host puts in shared memory (here in a buffer it lends):
// CISP_CMD_CH_SET_FILE_LOAD runs its commands on the channel; a file
// outside the shared window, at 0 or of 0 bytes is refused.
TEST_F(TovraispImage, SetFileFromHostMemoryRunsItsCommands) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  uint32_t address = 0;
  ASSERT_TRUE(host->Lend(0, 0x77, 4096, &address, &error)) << error;
  // Identities 0x51 and 0x52, one command: the exposure filter's clip
  // count 9 (CISP_CMD_CH_AE_CLIP_SET, 16 bytes).
  std::vector<uint8_t> file(40, 0);
  uint32_t const words[] = {0x51, 0x52, 0, 0, 1, 16};
  std::memcpy(file.data(), words, sizeof words);
  uint16_t const id = CISP_CMD_CH_AE_CLIP_SET;
  std::memcpy(file.data() + 24 + 4, &id, 2);
  file[24 + 12] = 9;
  uint8_t* shared = host->Memory(address, file.size());
  ASSERT_NE(shared, nullptr);
  std::memcpy(shared, file.data(), file.size());
  std::vector<uint8_t> load = Record(CISP_CMD_CH_SET_FILE_LOAD, 20);
  Put<uint32_t>(&load, 12, address);
  Put<uint32_t>(&load, 16, static_cast<uint32_t>(file.size()));
  EXPECT_EQ(Command(load, 20).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("CIC: SetfileInfoSet(0, 81, 82)"));
  EXPECT_TRUE(Logged("AE: OutlierClipCountSet served by FlowAE00: status 0"));
  CommandReply const clip = Command(Record(CISP_CMD_CH_AE_CLIP_GET, 16), 16);
  EXPECT_EQ(clip.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(clip.record.size() >= 16 ? Get<uint32_t>(clip.record, 12) : 0u, 9u) << "the file's count on the filter";
  struct Bad {
    uint32_t address, size;
  } const bad[] = {{0, 40}, {address, 0}, {0x10, 40}, {0xFFFFFF00u, 0x200}};
  for (Bad const& b : bad) {
    Put<uint32_t>(&load, 12, b.address);
    Put<uint32_t>(&load, 16, b.size);
    EXPECT_EQ(Command(load, 20).Status(), kCIspCmdStatusFailed) << b.address;
  }
  EXPECT_TRUE(Logged("outside the shared window"));
  EXPECT_EQ(host->Outstanding(), 0u);
}

}  // namespace

namespace {

// A property write on `channel` (`length` bytes, the property and value at
// 12 and 16 when they fit).
std::vector<uint8_t> PropertyWrite(uint32_t property, uint32_t value, uint32_t length = 20, uint32_t channel = 0) {
  std::vector<uint8_t> r = Record(CISP_CMD_CH_PROPERTY_WRITE, length, channel);
  if (length >= 20) {
    Put<uint32_t>(&r, 12, property);
    Put<uint32_t>(&r, 16, value);
  }
  return r;
}

// The test mode's simulated sensor through the host driver: the host's
// sensor-install command or property 0x05B0 with 0x303 reaches channel 0's
// capture, which installs the
// simulated chip 0x303 on its placeholder bus; the channel then describes
// that chip's configurations to the host, and its frames carry it in their
// host metadata. Malformed or refused installs are answered with a clear
// status and leave the sensor installed before in place.
TEST_F(TovraispImageStandInSensor, AHostInstalledSimulatedSensorStreamsThroughTheChannelsCapture) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  // Configuration `config`'s raw size (width | height << 16) as the host
  // reads it.
  auto rawSize = [&](uint32_t config) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 172);
    Put<uint32_t>(&q, 12, config);
    CommandReply const r = Command(q, 172);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << config;
    return r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u;
  };
  // The stand-in's sensor: every configuration 64 x 48.
  uint32_t const standIn = rawSize(0);
  EXPECT_EQ(standIn, 64u | 48u << 16);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    char const* line;
  } const refused[] = {
      {"a record one byte short", PropertyWrite(0x05B0, 0x303, 19), nullptr},
      {"a chip no simulation probe takes", PropertyWrite(0x05B0, 0x1234), "WRN: BackWide: no fake sensor 0x1234"},
      {"a channel past the last", PropertyWrite(0x05B0, 0x303, 20, 4),
       "CMD = 0x122 [CISP_CMD_CH_PROPERTY_WRITE]: no such channel"},
  };
  for (Case const& c : refused) {
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), kCIspCmdStatusFailed) << c.what;
    if (c.line) {
      EXPECT_TRUE(Logged(c.line)) << c.what;
    }
    EXPECT_EQ(rawSize(0), standIn) << c.what;
  }
  // The sensor-install command (its kind at 12) installs it too, and the
  // property form installs it again over it.
  std::vector<uint8_t> install = Record(CISP_CMD_CH_SENSOR_INSTALL, 16);
  Put<uint32_t>(&install, 12, 0x1234);
  EXPECT_EQ(Command(install, 16).Status(), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("CIC: SensorInstall(0, 4660) served by BackWide: status -1"));
  EXPECT_EQ(rawSize(0), standIn);
  Put<uint32_t>(&install, 12, 0x303);
  ASSERT_EQ(Command(install, 16).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("CIC: SensorInstall(0, 771) served by BackWide: status 0"));
  EXPECT_EQ(rawSize(0), 4096u | 3072u << 16);
  ASSERT_EQ(Command(PropertyWrite(0x05B0, 0x303), 20).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("CIC: PropertyWrite(0, 0x5b0, 771) served by BackWide: status 0"));
  // The chip's own table: the full 4096 x 3072 and the 16:9 4096 x 2304.
  EXPECT_EQ(rawSize(0), 4096u | 3072u << 16);
  EXPECT_EQ(rawSize(2), 4096u | 2304u << 16);

  constexpr uint32_t kMetaSize = 0x5000;
  for (std::vector<uint8_t> const& sized : FramePools(kMetaSize)) ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
  uint32_t meta = 0, preview = 0;
  ASSERT_TRUE(host->Lend(0, 0x400, kMetaSize, &meta, &error)) << error;
  ASSERT_TRUE(host->Lend(1, 0x410, 4096, &preview, &error)) << error;
  if (uint8_t* bytes = host->Memory(meta, kMetaSize)) std::memset(bytes, 0, kMetaSize);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  // Deliveries until the metadata buffer is back.
  bool back = false;
  for (int k = 0; k < 4 && !back; ++k) {
    std::vector<host::camera::ReturnedBuffer> frame;
    ASSERT_TRUE(host->TakeReturned(1, &frame, &error)) << error;
    for (auto const& b : frame) {
      if (b.pool != 0) continue;
      EXPECT_EQ(b.tag, 0x400u);
      EXPECT_EQ(b.address, meta);
      back = true;
    }
  }
  ASSERT_TRUE(back);
  host::camera::HostMeta m;
  uint8_t const* bytes = host->Memory(meta, kMetaSize);
  ASSERT_NE(bytes, nullptr);
  ASSERT_TRUE(host::camera::ReadHostMeta(bytes, kMetaSize, &m));
  EXPECT_TRUE(m.main);
  EXPECT_EQ(m.sensor, 0x303u) << host::camera::DescribeHostMeta(m);
  EXPECT_EQ(m.channel, 0u);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelStopped(0));
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

}  // namespace

namespace {

// Channel 0 with the host's module description of a simulated chip (boot
// argument 3): an install of the simulated chip takes its image. The
// description names the IMX303 (or any chip, id 0), +4 set, and a 4,096-byte
// image (camera project 13, version 12, build 0x30); the host reads the
// image back from the installed chip. A description of another chip is not
// used: the chip installed then holds no image.
class TovraispImageSimulatedDescription : public TovraispImage {
 protected:
  void SetUp() override {}
  static std::vector<uint8_t> Image() {
    std::vector<uint8_t> image(4096);
    image[1] = 13, image[2] = 12, image[4] = 0x30;
    return image;
  }
  // Boots with a description of chip `id`, installs the simulated IMX303 on
  // channel 0 and reads back its memory's first `size` bytes.
  std::vector<uint8_t> InstalledMemory(uint32_t id, uint32_t size) {
    host.reset();
    transcript.clear();
    host::camera::CameraOptions o;
    std::vector<uint8_t> d(36, 0);
    Put<uint32_t>(&d, 0, id);
    Put<uint32_t>(&d, 4, 1);
    Put<uint32_t>(&d, 32, 4096);
    std::vector<uint8_t> const image = Image();
    d.insert(d.end(), image.begin(), image.end());
    o.moduleDescriptions.push_back({0, d});
    EXPECT_TRUE(Boot(o)) << error;
    EXPECT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    EXPECT_TRUE(ChannelsSetUp(2));
    EXPECT_EQ(Command(PropertyWrite(0x05B0, 0x303), 20).Status(), kCIspCmdStatusDone);
    uint32_t read = 0;
    auto command = [this](std::vector<uint8_t> const& q, uint32_t n) { return Command(q, n); };
    std::vector<uint8_t> memory = host::camera::testing::SensorMemory(command, 0, size, &read);
    EXPECT_EQ(read, size);
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    return memory;
  }
};

TEST_F(TovraispImageSimulatedDescription, TheInstalledSimulatedChipTakesTheHostsModuleImage) {
  std::vector<uint8_t> const full = Image();
  std::vector<uint8_t> const image(full.begin(), full.begin() + 8);
  EXPECT_EQ(InstalledMemory(0x303, 8), image) << "a description of the chip";
  EXPECT_EQ(InstalledMemory(0, 8), image) << "a description of any chip";
  EXPECT_EQ(InstalledMemory(0x313, 8), std::vector<uint8_t>(8, 0)) << "a description of another chip";
}

// Channel 0 left to the image's own discovery with an IMX505 model on its
// bus (bus 0 on board 196).
class TovraispImageDiscovery : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override { return Discovering(0xC4, 0, 0x0505); }
};

// The sensor discovery of the image itself through the host: channel 0's
// capture probes board 196's factory rows on its bus at power-on; the
// IMX405's row reads the chip's identity and passes it by, the IMX505's
// takes it. The channel then describes the chip's own configurations and
// names it in its hardware information, while channel 1, with no chip on
// its bus, has no sensor (the image has none of its own to stand in) and
// its start fails with a clear status. Channel 0's start, the host having
// selected no configuration, selects the default one (0, the chip's full
// 4160 x 2808) and the capture's own stream starts with it; its stop gives
// back the host's buffers.
TEST_F(TovraispImageDiscovery, ChannelZerosCaptureFindsTheIMX505OnItsBus) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  EXPECT_TRUE(Logged("host: channel 0 left to the image's discovery, sensor model 0x505 on bus 0"));
  size_t const passedBy = At("IMX405:IsAttached ID: 0x0505 ch 0"), taken = At("IMX505:IsAttached ID: 0x0505 ch 0");
  ASSERT_NE(passedBy, std::string::npos);
  ASSERT_NE(taken, std::string::npos);
  EXPECT_LT(passedBy, taken);
  // Found at power-on (the capture wrapper's device installation), before
  // the camera says it is ready.
  size_t const ready = At("ISP: ready");
  ASSERT_NE(ready, std::string::npos);
  EXPECT_LT(taken, ready);
  EXPECT_EQ(At("No sensor found on channel 0"), std::string::npos);
  // The probes ask the board's power supply for the channel's rails (the
  // image's board services are installed; this supply describes none, so
  // no line is switched).
  EXPECT_TRUE(Logged("PowerSupplyDrv: GetPowerRail Not Supported"));
  // Configuration `config`'s raw size (width | height << 16) on `channel`.
  auto rawSize = [&](uint32_t config, uint32_t channel) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 172, channel);
    Put<uint32_t>(&q, 12, config);
    CommandReply const r = Command(q, 172);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << config;
    return r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u;
  };
  auto chip = [&](uint32_t channel) {
    CommandReply const r = Command(Record(CISP_CMD_CH_HW_INFO_GET, 20, channel), 20);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << channel;
    return r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u;
  };
  // The chip's table: the full 4160 x 2808 and the 16:9 4160 x 2336.
  EXPECT_EQ(rawSize(0, 0), 4160u | 2808u << 16);
  EXPECT_EQ(rawSize(2, 0), 4160u | 2336u << 16);
  EXPECT_EQ(chip(0), 0x505u);
  // Channel 1: no chip on its bus, and the image has no sensor of its own
  // to stand in: its configuration has no size.
  EXPECT_EQ(rawSize(0, 1), 0u);
  EXPECT_NE(chip(1), 0x505u);

  constexpr uint32_t kMetaSize = 0x5000;
  for (std::vector<uint8_t> const& sized : FramePools(kMetaSize)) ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
  uint32_t meta = 0, preview = 0;
  ASSERT_TRUE(host->Lend(0, 0x400, kMetaSize, &meta, &error)) << error;
  ASSERT_TRUE(host->Lend(1, 0x410, 4096, &preview, &error)) << error;
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("IMX505 ES1 Sensor C0000 Config FW Ver: 1.0.4, Cfg#: 0"));
  EXPECT_TRUE(Logged("CaptureDataStartExecute: sensW: 4160, sensH: 2808"));
  EXPECT_TRUE(Logged("CIC: StreamingStart(0) served by BackWide: status 0"));
  // Channel 1, with no sensor, cannot start: its start fails with the
  // reason, while channel 0 streams on to its stop.
  EXPECT_EQ(Command(Record(CISP_CMD_CH_START, 12, 1), 12).Status(), kCIspCmdStatusFailed);
  EXPECT_TRUE(Logged("CH = 1 has no sensor, the start fails"));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelStopped(0));
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The IMX505's 6,144-byte calibration memory (read through its page
// window at discovery, the ECC choice by its byte 0x20) back through the
// host, as the model holds it.
TEST_F(TovraispImageDiscovery, TheIMX505sCalibrationMemoryComesBackThroughTheHost) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(Logged("IMX505:IsAttached ID: 0x0505 ch 0"));
  auto command = [this](std::vector<uint8_t> const& q, uint32_t n) { return Command(q, n); };
  uint32_t read = 0;
  std::vector<uint8_t> const memory = SensorMemory(command, 0, 6144, &read);
  ASSERT_EQ(read, 6144u);
  std::vector<uint8_t> expected(6144);
  expected[0x20] = 3;
  EXPECT_EQ(memory, expected);
  // The capture's stand-in channel (1) has no memory.
  SensorMemory(command, 1, 64, &read);
  EXPECT_EQ(read, 0u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The IMX505's shading grid size and its defect tables through the host,
// served by channel 0's capture: 19 x 15 nodes of 1,140 bytes; each
// configuration's table (this module's memory lists no defects), an
// unknown configuration failed with the reply's count cleared.
TEST_F(TovraispImageDiscovery, TheIMX505sShadingGridAndDefectTablesComeBackThroughTheHost) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(Logged("IMX505:IsAttached ID: 0x0505 ch 0"));
  CommandReply r = Command(Record(CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET, 16, 0), 16);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(r.record.size(), 16u);
  EXPECT_EQ(r.record[12], 19u);
  EXPECT_EQ(r.record[13], 15u);
  EXPECT_EQ(Get<uint16_t>(r.record, 14), 1140u);
  auto count = [&](uint32_t config, uint32_t channel, CommandReply* reply) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET, 20, static_cast<uint16_t>(channel));
    Put<uint32_t>(&q, 12, config);
    Put<uint32_t>(&q, 16, 0xEEEEEEEE);
    *reply = Command(q, 20);
    return reply->record.size() >= 20 ? Get<uint32_t>(reply->record, 16) : 0xFFFFFFFFu;
  };
  for (uint32_t config = 0; config < 3; ++config) {
    EXPECT_EQ(count(config, 0, &r), 0u) << config;
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << config;
  }
  EXPECT_TRUE(Logged("CIC: SensorDefectTableGet(0, 2, 0, 0) served by BackWide: status 0"));
  EXPECT_EQ(count(99, 0, &r), 0u);
  EXPECT_EQ(r.Status(), kCIspCmdStatusFailed);
  std::vector<uint8_t> q = Record(CISP_CMD_CH_SENSOR_STATIC_DPC_GET, 64, 0);
  Put<uint32_t>(&q, 12, 2);
  r = Command(q, 64);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The IMX505's error correction of its calibration memory as the host
// sets it up: on by default (0x3300 = 0x21), off (0x29) for a memory
// stored without it (its first bytes FE 00) or by boot argument 0 bit 0
// ("ECC_OFF camFWArg0 (505): 0x1"); read back through the host's I2C
// access. Each case boots the image afresh.
class TovraispImageImx505Ecc : public TovraispImage {
 protected:
  void SetUp() override {}
};

TEST_F(TovraispImageImx505Ecc, TheMemorysErrorCorrectionFollowsItsHeaderAndTheBootArgument) {
  struct Case {
    char const* what;
    uint32_t arg0;
    bool plainHeader;
    uint32_t mode;
    bool line;
  } const cases[] = {
      {"by default", 0, false, 0x21, false},
      {"a memory stored without it", 0, true, 0x29, false},
      {"boot argument 0 bit 0", 1, false, 0x29, true},
      {"boot argument 0 without bit 0", 2, false, 0x21, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    host.reset();
    transcript.clear();
    host::camera::CameraOptions o = Discovering(0xC4, 0, 0x0505);
    o.bootArgs = {c.arg0};
    if (c.plainHeader) o.discoverySensors[0].memory.push_back({0, {0xFE, 0x00}});
    ASSERT_TRUE(Boot(o)) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(Logged("IMX505:IsAttached ID: 0x0505 ch 0"));
    CommandReply const r = Command(I2c(CISP_CMD_CH_I2C_READ, 0, 0x10, 0x3300, 2, 0, 1), 32);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    EXPECT_EQ(r.record.size() >= 28 ? Get<uint32_t>(r.record, 24) >> 24 : 0u, c.mode);
    if (c.line) {
      EXPECT_TRUE(Logged("ECC_OFF camFWArg0 (505): 0x1"));
    } else {
      EXPECT_EQ(At("ECC_OFF"), std::string::npos);
    }
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
}

class TovraispImageBridgedDiscovery : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override { return Discovering(80, 4, 0x0405); }
};

// Board 80's wide channel (0, "BackWide") has its sensor behind the bus
// bridge (bridged bus 4, the bridge's port 0): its capture's discovery
// finds the IMX405 there through the bridge's I2C master, and the channel
// names the chip.
TEST_F(TovraispImageBridgedDiscovery, BoardEightysWideChannelFindsTheIMX405BehindTheBusBridge) {
  ASSERT_NO_FATAL_FAILURE(StartChannels(0x11, 1));
  EXPECT_TRUE(Logged("host: channel 0 left to the image's discovery, sensor model 0x405 on bus 4"));
  EXPECT_TRUE(Logged("IMX405:IsAttached ID: 0x0405 ch 0"));
  CommandReply const r = Command(Record(CISP_CMD_CH_HW_INFO_GET, 20, 0), 20);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u, 0x405u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// Channel `kChannel` left to the image's discovery with model `kModel` on
// bus `kBus` of board `kBoard`, started with `kStart`'s channel mask: its raw
// buffers are made for the configuration its stream starts with (the host
// selects none: the default, 0) as the channel's capture describes the
// discovered chip, not for the dummy sensor's 64 x 48, in the image's own
// heap.
template <uint32_t kBoard, uint32_t kChannel, uint32_t kBus, uint16_t kModel, uint32_t kStart>
class TovraispImageDiscoveredStream : public TovraispImage {
 protected:
  static constexpr uint32_t kMetaSize = 0x5000, kMetaPool = kChannel * 31, kPreviewPool = kMetaPool + 1;
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = kBoard;
    o.discoverySensors.push_back({kChannel, kBus, kModel});
    return o;
  }
  std::vector<uint8_t> Channel(uint16_t id, uint32_t size = 12) const {
    return Record(id, size, static_cast<uint16_t>(kChannel));
  }
  // The camera started, `found` logged, two metadata and preview buffers
  // lent to the channel (their addresses in `lent`).
  void Lent(char const* found, std::set<uint32_t>* lent) {
    ASSERT_EQ(Command(Word(CISP_CMD_START, kStart), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(Logged(found));
    ASSERT_TRUE(ChannelsSetUp(1));
    for (std::vector<uint8_t> sized : FramePools(kMetaSize)) {
      Put<uint16_t>(&sized, 8, static_cast<uint16_t>(kChannel));
      ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    }
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t meta = 0, preview = 0;
      ASSERT_TRUE(host->Lend(kMetaPool, 0x600 + k, kMetaSize, &meta, &error)) << error;
      ASSERT_TRUE(host->Lend(kPreviewPool, 0x610 + k, 4096, &preview, &error)) << error;
      lent->insert(meta);
      lent->insert(preview);
    }
  }
  // The channel started: it streams frame after frame, the host lending
  // each buffer again as it comes back until `count` frames have come
  // back (their numbers never going back; a buffer handed back again before
  // the next frame filled it, as the host's pace allows, still carries the
  // number it came back with last time and counts once); then stopped.
  // Every frame found a raw buffer to be written into.
  void Streams(size_t count) {
    ASSERT_EQ(Command(Channel(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    std::vector<uint32_t> frames;
    std::map<uint32_t, uint32_t> lastInBuffer;  // address -> frame number it came back with
    for (size_t delivery = 0; delivery < 4 * count && frames.size() < count; ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error << " after " << frames.size() << " frame(s)";
      for (host::camera::ReturnedBuffer const& b : back) {
        if (b.pool == kMetaPool) {
          host::camera::HostMeta m;
          uint8_t const* bytes = host->Memory(b.address, kMetaSize);
          ASSERT_NE(bytes, nullptr);
          ASSERT_TRUE(host::camera::ReadHostMeta(bytes, kMetaSize, &m));
          auto const [last, first] = lastInBuffer.try_emplace(b.address, m.frame);
          if (first || last->second != m.frame) frames.push_back(m.frame);
          last->second = m.frame;
        }
        ASSERT_TRUE(host->LendAgain(b.pool, b.tag, b.address, &error)) << error;
      }
    }
    ASSERT_EQ(frames.size(), count);
    for (size_t k = 1; k < frames.size(); ++k) EXPECT_GT(frames[k], frames[k - 1]) << k;
    EXPECT_EQ(At("Raw output buffer unavailable"), std::string::npos);
    ASSERT_EQ(Command(Channel(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(kChannel));
  }
  // The host's return of the channel's buffers, then deliveries until
  // every buffer in `lent` is back (each taken out).
  void AllBack(std::set<uint32_t>* lent) {
    ASSERT_EQ(Command(Channel(CISP_CMD_CH_BUFFER_RETURN), 12).Status(), kCIspCmdStatusDone);
    for (int delivery = 0; delivery < 8 && !lent->empty(); ++delivery) {
      std::vector<host::camera::ReturnedBuffer> back;
      ASSERT_TRUE(host->TakeReturned(1, &back, &error, true)) << error << ", " << lent->size() << " buffer(s) out";
      for (host::camera::ReturnedBuffer const& b : back) EXPECT_EQ(lent->erase(b.address), 1u) << b.address;
    }
    EXPECT_TRUE(lent->empty());
  }
  void CameraStopped() {
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    EXPECT_EQ(host->Outstanding(), 0u);
  }
  // How often `text` is in the transcript.
  size_t Times(std::string const& text) {
    size_t n = 0;
    for (size_t at = 0; (at = At(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }
};

using TovraispImageImx505Stream = TovraispImageDiscoveredStream<0xC4, 0, 0, 0x0505, 0x31>;
using TovraispImageOv9762Stream = TovraispImageDiscoveredStream<0xC4, 1, 3, 0x9762, 0x31>;
using TovraispImageImx405Stream = TovraispImageDiscoveredStream<80, 0, 4, 0x0405, 0x11>;

// Board 196's channel 0 with the IMX505 (configuration 0: 4160 x 2808,
// 23,362,560 bytes a frame): six frames of the chip's own stream one after
// the other, each written into a raw buffer of its own (the host grants the
// channel's raw buffers); after the stop the host's return brings back the
// rest.
TEST_F(TovraispImageImx505Stream, TheDiscoveredSensorStreamsFrameAfterFrameAndEveryBufferComesBack) {
  std::set<uint32_t> lent;
  Lent("IMX505:IsAttached ID: 0x0505 ch 0", &lent);
  Streams(6);
  EXPECT_TRUE(Logged("IMX505 ES1 Sensor C0000 Config FW Ver: 1.0.4, Cfg#: 0"));
  EXPECT_TRUE(Logged("CIC: StreamingStart(0) served by BackWide: status 0"));
  AllBack(&lent);
  CameraStopped();
}

// The IMX505's link rate from the host (CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT,
// served by the channel's capture), read back from the sensor's rate word
// (0x0528) through the host's I2C access: while it streams a rate within
// 5 % of the one in use is applied, one further away, or an entry past the
// table, fails and the rate stays. The table's entries come back through
// CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET.
TEST_F(TovraispImageImx505Stream, TheHostsLinkRateKeepsWithinFivePercentWhileStreaming) {
  std::set<uint32_t> lent;
  Lent("IMX505:IsAttached ID: 0x0505 ch 0", &lent);
  auto rateWord = [&] {
    CommandReply const r = Command(I2c(CISP_CMD_CH_I2C_READ, 0, 0x10, 0x0528, 2, 0, 2), 32);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    return r.record.size() >= 28 ? Get<uint32_t>(r.record, 24) >> 16 : 0u;
  };
  auto select = [&](uint32_t value) {
    std::vector<uint8_t> q = Channel(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16);
    Put<uint32_t>(&q, 12, value);
    return Command(q, 16).Status();
  };
  std::vector<uint8_t> entry = Channel(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, 20);
  Put<uint32_t>(&entry, 12, 2);
  CommandReply const e = Command(entry, 20);
  EXPECT_EQ(e.Status(), kCIspCmdStatusDone);
  EXPECT_NE(e.record.size() >= 20 ? Get<uint32_t>(e.record, 16) : 0u, 0u) << "entry 2's rate";
  ASSERT_EQ(Command(Channel(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(rateWord(), 30500u);
  EXPECT_EQ(select(31300), kCIspCmdStatusDone);  // 2.6 %
  EXPECT_EQ(rateWord(), 31300u);
  EXPECT_EQ(select(33000), kCIspCmdStatusFailed);  // 5.4 % from 31300
  EXPECT_EQ(select(4096), kCIspCmdStatusFailed);
  EXPECT_EQ(rateWord(), 31300u);
  EXPECT_TRUE(Logged("CIC: SensorMipiFreqSet(0, 31300) served by BackWide: status 0"));
  ASSERT_EQ(Command(Channel(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  AllBack(&lent);
  CameraStopped();
}

// Board 196's tele channel (1) with the OV9762 found on bus 3: likewise.
TEST_F(TovraispImageOv9762Stream, TheDiscoveredSensorStreamsFrameAfterFrameAndEveryBufferComesBack) {
  std::set<uint32_t> lent;
  Lent("[Flow] IMAGEFLOW_INITED", &lent);
  CommandReply const r = Command(Channel(CISP_CMD_CH_HW_INFO_GET, 20), 20);
  ASSERT_EQ(r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u, 0x9762u);
  Streams(6);
  AllBack(&lent);
  CameraStopped();
}

// Board 80's wide channel with the IMX405 (configuration 0: 4224 x 3176,
// 26,836,992 bytes a raw buffer): the channel's raw buffers are as many as
// it streams with locally (CISP_CMD_CH_RAW_BUFFER_COUNT_GET), each granted
// by the host, so every frame of the stream is written into one while the
// frames before it are still down the flows.
TEST_F(TovraispImageImx405Stream, EachFrameHasARawBufferOfTheCountTheChannelStreamsWith) {
  std::set<uint32_t> lent;
  Lent("IMX405:IsAttached ID: 0x0405 ch 0", &lent);
  CommandReply const count = Command(Channel(CISP_CMD_CH_RAW_BUFFER_COUNT_GET, 24), 24);
  ASSERT_EQ(count.Status(), kCIspCmdStatusDone);
  ASSERT_GE(count.record.size(), 24u);
  EXPECT_EQ(count.record[12], 6u);
  Streams(6);
  EXPECT_EQ(Times("SHAREDMALLOC 0x1998000 bytes"), count.record[12]);
  AllBack(&lent);
  CameraStopped();
}

// Board 80's wide channel with the host's system-configuration block
// (boot argument 17): the IMX405's module information at power-on
// takes the block, and its distortion section reaches the host
// through the capture's distortion query (0x7001). Each case boots the
// image afresh.
class TovraispImageSystemConfiguration : public TovraispImage {
 protected:
  void SetUp() override {}
  static constexpr size_t kHeader = 36, kExt = 0x40, kDist = 0x100, kLength = 0x400;
  // A 24-bit float of the block: sign, exponent less 64, 16 bits of
  // mantissa.
  static void F24(uint8_t* at, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint32_t const e = bits >> 23 & 0xFF;
    uint32_t const v = value == 0 ? 0 : (bits >> 31) << 23 | (e - 64) << 16 | (bits >> 7 & 0xFFFF);
    at[0] = static_cast<uint8_t>(v), at[1] = static_cast<uint8_t>(v >> 8), at[2] = static_cast<uint8_t>(v >> 16);
  }
  // Revision 3 with an extrinsic section (model 1) and a distortion
  // section (layout 1: focal length 4.25, optical centre x 2112.5).
  static std::vector<uint8_t> Block() {
    std::vector<uint8_t> b(kHeader + kLength, 0);
    int32_t const length = kLength;
    std::memcpy(b.data() + 32, &length, 4);
    uint8_t* data = b.data() + kHeader;
    data[2] = 3;
    data[0x16] = kExt;
    data[kExt] = 3;
    data[kExt + 11] = 1;
    float const t[3] = {1.5f, -2.0f, 3.25f};
    for (int k = 0; k < 3; ++k) F24(data + kExt + 12 + 3 * k, t[k]);
    data[0x1A] = static_cast<uint8_t>(kDist), data[0x1B] = static_cast<uint8_t>(kDist >> 8);
    data[kDist] = 1;  // the section's layout 1 (the sectioned parser chooses by it)
    float const efl = 4.25f;
    std::memcpy(data + kDist + 11, &efl, 4);
    F24(data + kDist + 24, 2112.5f);
    return b;
  }
  // The board and sensor discovered on channel 0, the channels started,
  // the boot argument the block goes in.
  virtual host::camera::CameraOptions Discovered() const { return Discovering(80, 4, 0x0405); }
  virtual uint32_t StartMask() const { return 0x11; }
  virtual size_t Arg() const { return host::camera::CameraOptions::kSystemConfigurationArg; }
  // Boots with `block` (and the boot argument = `address` when it is
  // given instead), starts channel 0 and asks for its distortion
  // information (then runs `more`, when given, before the stop).
  CommandReply BootAndAsk(std::vector<uint8_t> const& block, uint32_t address = 0,
                          std::function<void()> const& more = {}) {
    host.reset();
    transcript.clear();
    host::camera::CameraOptions o = Discovered();
    o.systemConfiguration = block;
    o.systemConfigurationArg = Arg();
    if (address) {
      o.bootArgs.resize(Arg() + 1, 0);
      o.bootArgs[Arg()] = address;
    }
    EXPECT_TRUE(Boot(o)) << error;
    EXPECT_EQ(Command(Word(CISP_CMD_START, StartMask()), 12).Status(), kCIspCmdStatusDone);
    EXPECT_TRUE(ChannelsSetUp(1));
    std::vector<uint8_t> info = Record(CISP_CMD_CH_DISTORTION_INFO_GET, 216);
    CommandReply const r = Command(info, 216);
    if (more) more();
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    return r;
  }
};

TEST_F(TovraispImageSystemConfiguration, TheHostsBlockReachesTheSensorAndComesBackInTheDistortionQuery) {
  CommandReply const r = BootAndAsk(Block());
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(r.record.size(), 216u);
  // s32 millionths: the focal length, then (after the radius) the optical
  // centre, negated for module model 1.
  EXPECT_EQ(Get<int32_t>(r.record, 12), 4250000);
  EXPECT_EQ(Get<int32_t>(r.record, 12 + 8), -2112500000);
  EXPECT_TRUE(Logged("CIC: DistortionInfoGet(0) served by BackWide: status 0"));
  EXPECT_EQ(At("syscfg"), std::string::npos) << "nothing refused or skipped";
}

// Blocks the host got wrong: refused or skipped with their line, and the
// query then finds no distortion record (rejected, the reply cleared).
TEST_F(TovraispImageSystemConfiguration, MalformedBlocksAreRefusedWithALine) {
  struct Case {
    char const* what;
    int32_t length;
    uint8_t revision;
    uint16_t distOffset;
    uint32_t address;  // boot argument 17 given outright (0: the block's)
    char const* line;
  } const cases[] = {
      {"zero length", 0, 3, kDist, 0, "syscfg block at 0x1002000 refused: length out of range"},
      {"over 64 KiB", 64 * 1024 + 1, 3, kDist, 0, "syscfg block at 0x1002000 refused: length out of range"},
      {"a length near 2 GiB", 0x7FFFFFF0, 3, kDist, 0, "refused: length out of range"},
      {"outside the window", kLength, 3, kDist, 0x100, "syscfg block at 0x100 refused: outside the shared window"},
      {"revision 2", kLength, 2, kDist, 0, "syscfg header revision 0x2 unsupported"},
      {"section beyond the data", kLength, 3, 0x500, 0, "syscfg section DistCal out of range"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = Block();
    std::memcpy(b.data() + 32, &c.length, 4);
    b[kHeader + 2] = c.revision;
    b[kHeader + 0x1A] = static_cast<uint8_t>(c.distOffset), b[kHeader + 0x1B] = static_cast<uint8_t>(c.distOffset >> 8);
    CommandReply const r = BootAndAsk(c.address ? std::vector<uint8_t>{} : b, c.address);
    EXPECT_TRUE(Logged(c.line)) << c.line;
    EXPECT_EQ(r.Status(), kCIspCmdStatusRejected);
    ASSERT_EQ(r.record.size(), 216u);
    EXPECT_TRUE(std::all_of(r.record.begin() + 12, r.record.end(), [](uint8_t v) { return v == 0; }));
  }
}

// Board 196's channel 0 with the IMX505, whose calibration parser takes
// the host's block from boot argument 18: the same revision-3 block (its
// distortion section at header offset 26, as the parser's table has it)
// reaches the parser and comes back through the distortion query.
class TovraispImageDualSystemConfiguration : public TovraispImageSystemConfiguration {
 protected:
  host::camera::CameraOptions Discovered() const override { return Discovering(0xC4, 0, 0x0505); }
  uint32_t StartMask() const override { return 0x31; }
  size_t Arg() const override { return host::camera::CameraOptions::kDualSystemConfigurationArg; }
};

TEST_F(TovraispImageDualSystemConfiguration, TheHostsBlockReachesTheParserAndComesBackInTheDistortionQuery) {
  CommandReply const r = BootAndAsk(Block());
  EXPECT_TRUE(Logged("IMX505:IsAttached ID: 0x0505 ch 0"));
  EXPECT_TRUE(Logged("Parse syscfg data"));
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(r.record.size(), 216u);
  EXPECT_EQ(Get<int32_t>(r.record, 12), 4250000);
  EXPECT_EQ(Get<int32_t>(r.record, 12 + 8), -2112500000);
  // Nothing of the block refused (the channel's stabiliser refusing its
  // empty calibration is another matter).
  EXPECT_EQ(At("length refused"), std::string::npos);
  EXPECT_EQ(At("refused:"), std::string::npos);
  EXPECT_EQ(At("bytes refused"), std::string::npos);
  EXPECT_EQ(At("out of range"), std::string::npos);
}

// The block's defect-tagging section (layout 1 at 0x200, header offset
// 34): its D50 list (count at +4, records from +5) and dark list (count at
// +26, records from +27) of pixels in the array's coordinates, 25 bits a
// pixel (column, 13 bits, then row, 12 bits) from bit 5 of the list's
// first byte. The sensor lists them for each configuration in image
// coordinates: less its 40 x 228 array offset, less the read-out's start
// counted from the array's margins of 32 columns and 184 rows, less the
// crop, inside the configuration's size.
TEST_F(TovraispImageDualSystemConfiguration, TheHostsDefectListsComeBackInEachConfigurationsTable) {
  constexpr size_t kTag = 0x200;
  std::vector<uint8_t> b = Block();
  uint8_t* data = b.data() + kHeader;
  data[0x22] = static_cast<uint8_t>(kTag), data[0x23] = static_cast<uint8_t>(kTag >> 8);
  data[kTag] = 1;
  auto pack = [](uint8_t* list, std::vector<std::pair<uint32_t, uint32_t>> const& pixels) {
    size_t bit = 2;
    for (auto const& [x, y] : pixels) {
      uint32_t const v = x << 12 | y;
      for (int k = 24; k >= 0; --k, ++bit)
        if (v >> k & 1) list[bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
    }
  };
  data[kTag + 4] = 2;
  pack(data + kTag + 5, {{1040, 1228}, {41, 229}});
  data[kTag + 26] = 2;
  pack(data + kTag + 27, {{4199, 3035}, {4200, 1228}});
  // Configuration `config`'s table through CISP_CMD_CH_SENSOR_STATIC_DPC_GET
  // with room for `room` records: (column, row) pairs.
  using Pixels = std::vector<std::pair<uint16_t, uint16_t>>;
  auto table = [&](uint32_t config, uint32_t room, CommandReply* r) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_SENSOR_STATIC_DPC_GET, 16 + 10 * room, 0);
    Put<uint32_t>(&q, 12, config);
    std::fill(q.begin() + 16, q.end(), 0xEE);
    *r = Command(q, static_cast<uint32_t>(q.size()));
    Pixels out;
    for (size_t at = 16; r->Status() == kCIspCmdStatusDone && at + 10 <= r->record.size(); at += 10)
      if (Get<uint16_t>(r->record, at) != 0xEEEE) out.emplace_back(Get<uint16_t>(r->record, at), Get<uint16_t>(r->record, at + 2));
    return out;
  };
  auto count = [&](uint32_t config) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET, 20, 0);
    Put<uint32_t>(&q, 12, config);
    CommandReply const r = Command(q, 20);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << config;
    return r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0xFFFFFFFFu;
  };
  BootAndAsk(b, 0, [&] {
    CommandReply r;
    // Configuration 0 (read-out from column 32, row 176, crop 8 rows):
    // the last pixel of the 4160 x 2808 image is in, the column past it
    // is not.
    EXPECT_EQ(count(0), 3u);
    EXPECT_EQ(table(0, 4, &r), (Pixels{{1, 1}, {1000, 1000}, {4159, 2807}}));
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    // Configuration 2 (from row 416, crop 4 rows, 4160 x 2336): one.
    EXPECT_EQ(count(2), 1u);
    EXPECT_EQ(table(2, 1, &r), (Pixels{{1000, 764}}));
    // A record with room for fewer records than the table: failed, nothing
    // written into it.
    EXPECT_TRUE(table(0, 2, &r).empty());
    EXPECT_EQ(r.Status(), kCIspCmdStatusFailed);
    ASSERT_EQ(r.record.size(), 36u);
    EXPECT_TRUE(std::all_of(r.record.begin() + 16, r.record.end(), [](uint8_t v) { return v == 0xEE; }));
    EXPECT_TRUE(Logged("BackWide: defect table of configuration 0 has 3 entries, room for 2"));
  });
  EXPECT_TRUE(Logged("Parse syscfg data"));
}

// Blocks the host got wrong, as the parser sees them: refused or the
// section skipped with their line; the sensor is still found and the
// query finds no distortion record (rejected, the reply cleared). A block
// for an argument no sensor reads is refused by the host itself.
TEST_F(TovraispImageDualSystemConfiguration, MalformedBlocksAreRefusedWithALine) {
  struct Case {
    char const* what;
    int32_t length;
    uint16_t distOffset;
    uint32_t address;  // boot argument 18 given outright (0: the block's)
    char const* line;
  } const cases[] = {
      {"zero length", 0, kDist, 0, "BackWideNVM: syscfg block at 0x1002000 refused: size out of range"},
      {"below the smallest block", 51, kDist, 0, "syscfg block at 0x1002000 refused: size out of range"},
      {"over 64 KiB", 64 * 1024 + 1, kDist, 0, "syscfg block at 0x1002000 refused: size out of range"},
      {"a length near 4 GiB", -16, kDist, 0, "syscfg block at 0x1002000 refused: size out of range"},
      {"outside the window", kLength, kDist, 0x100, "syscfg block at 0x100 refused: outside the shared window"},
      {"section beyond the data", kLength, 0x500, 0, "section DistCal out of range"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = Block();
    std::memcpy(b.data() + 32, &c.length, 4);
    b[kHeader + 0x1A] = static_cast<uint8_t>(c.distOffset), b[kHeader + 0x1B] = static_cast<uint8_t>(c.distOffset >> 8);
    CommandReply const r = BootAndAsk(c.address ? std::vector<uint8_t>{} : b, c.address);
    EXPECT_TRUE(Logged(c.line)) << c.line;
    EXPECT_TRUE(Logged("IMX505:IsAttached ID: 0x0505 ch 0"));
    EXPECT_EQ(r.Status(), kCIspCmdStatusRejected);
    ASSERT_EQ(r.record.size(), 216u);
    EXPECT_TRUE(std::all_of(r.record.begin() + 12, r.record.end(), [](uint8_t v) { return v == 0; }));
  }
  host.reset();
  host::camera::CameraOptions o = Discovered();
  o.systemConfiguration = Block();
  o.systemConfigurationArg = 16;
  EXPECT_FALSE(Boot(o));
  EXPECT_NE(error.find("boot argument 17 or 18, not 16"), std::string::npos) << error;
}

// Board 80's front channels left to the image's discovery: the IMX414
// (booted over I2C) on channel 2's bus 2, the VD56G0 (secure boot) on
// channel 3's bus 1.
class TovraispImageFrontDiscovery : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = 80;
    o.discoverySensors.push_back({2, 2, 0x0414});
    o.discoverySensors.push_back({3, 1, 0x0D56});
    return o;
  }
};

// Their captures find them through the host and boot them (the IMX414's
// boot sequence, the VD56G0's clock set-up and firmware start on a sensor
// not provisioned), and each channel names its chip. The reset reads each
// sensor's module information: the VD56G0's memory read boots it first,
// so the boot task finds it up; the channel's start then waits on nothing
// (the boot lock is free again).
TEST_F(TovraispImageFrontDiscovery, TheFrontChannelsFindAndBootTheIMX414AndTheVD56G0) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0xC1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(ChannelsSetUp(2));
  // (The boot lines end in times of the ISP time code.)
  for (char const* line : {"IMX414 ES1: Reset", "IMX414 bootseq syscfg 0802000000000210 tm ",
                           "FrontRGB SensorBootDone.", "VD56G0 chip status: b1f00a01 non-provisioned",
                           "VD56G0 BootSequence(1) started 4 ", "VD56G0 successfully boot up(1). 4 1",
                           "VD56G0 BootSequence(2) started 3 ", "VD56G0 partially boot up(2). 3 1",
                           "FrontIR SensorBootDone."})
    EXPECT_TRUE(Logged(line)) << line;
  for (char const* none : {"No sensor found on channel 2", "No sensor found on channel 3"})
    EXPECT_EQ(At(none), std::string::npos) << none;
  // The IMX414's reset pulses the board's sensor-reset line (0, then 0x41).
  EXPECT_EQ(At("no sensor-reset line on this board"), std::string::npos);
  struct Case {
    uint32_t channel, chip;
  } const cases[] = {{2, 0x414}, {3, 0xD56}};
  for (Case const& c : cases) {
    CommandReply const r = Command(Record(CISP_CMD_CH_HW_INFO_GET, 20, c.channel), 20);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << c.channel;
    EXPECT_EQ(r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u, c.chip) << c.channel;
  }
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The secure sensor's key exchange through the host (0x051C) on the
// infrared channel's VD56G0 (not provisioned): the key read reaches the
// channel's capture and the sensor, which has none to give (length 0);
// the host's key and a nonce are taken; records the host's command path
// refuses, and a read on a channel whose capture has no sensor, get a
// clear status.
TEST_F(TovraispImageFrontDiscovery, TheSecureSensorsKeyIsAskedThroughTheHost) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0xC1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(Logged("FrontIR SensorBootDone."));
  // Operation `op` on `channel` with a key of `length` bytes (0xA5 each)
  // and the value `value`.
  auto key = [&](uint32_t channel, uint32_t op, uint32_t length, uint64_t value = 0, uint32_t size = 196) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_SENSOR_PUBLIC_KEY, size, static_cast<uint16_t>(channel));
    if (size >= 196) {
      Put<uint32_t>(&q, 12, op);
      Put<uint32_t>(&q, 16, length);
      for (uint32_t k = 0; k < length && k < 128; ++k) q[20 + k] = 0xA5;
      Put<uint64_t>(&q, 148, value);
    }
    return Command(q, 196);
  };
  CommandReply r = key(3, 0, 0);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_GE(r.record.size(), 196u);
  EXPECT_EQ(Get<uint32_t>(r.record, 16), 0u) << "not provisioned: no key";
  EXPECT_TRUE(Logged("CIC: SensorPublicKey(3, 1, 8) served by FrontIR: status 0"));
  EXPECT_TRUE(Logged("PublicKeyGet: Not Available."));
  EXPECT_EQ(key(3, 1, 56).Status(), kCIspCmdStatusDone) << "the host's key";
  EXPECT_EQ(key(3, 2, 0, 0x0102030405060708ull).Status(), kCIspCmdStatusDone) << "a nonce";
  struct Case {
    char const* what;
    uint32_t channel, op, length, size;
    uint16_t status;
  } const cases[] = {
      {"a record a byte short", 3, 0, 0, 195, kCIspCmdStatusFailed},
      {"a key longer than the record's", 3, 1, 129, 196, kCIspCmdStatusFailed},
      {"an operation past 4: nothing done", 3, 5, 0, 196, kCIspCmdStatusDone},
      {"a set carrying nothing", 3, 2, 0, 196, kCIspCmdStatusFailed},
  };
  for (Case const& c : cases) EXPECT_EQ(key(c.channel, c.op, c.length, 0, c.size).Status(), c.status) << c.what;
  // The key read again: the channel still answers.
  EXPECT_EQ(key(3, 0, 0).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// Board 80's front channels with provisioned chips: the serial-link
// sensor (IMX414, its second sample) on channel 2's bus 2, booting only
// with the key block of the host's key (64 bytes of 0xA5); the secure
// sensor (VD56G0 B2) on channel 3's bus 1.
class TovraispImageProvisionedFront : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = 80;
    o.discoverySensors.push_back({2, 2, 0x0414, true});
    o.discoverySensors.push_back({3, 1, 0x0D56, true});
    return o;
  }
  // The channels the start sets up (2 and 3) and the boot line it waits
  // for.
  virtual uint32_t StartMask() const { return 0xC1; }
  virtual char const* BootedLine() const { return "FrontIR SensorBootDone."; }
  void SetUp() override {
    TovraispImage::SetUp();
    ASSERT_EQ(Command(Word(CISP_CMD_START, StartMask()), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(Logged(BootedLine()));
    // A host block in the shared window for the boot uploads.
    ASSERT_TRUE(host->Lend(0, 0x77, 4096, &block, &error)) << error;
  }
  // Operation `op` of the key exchange on `channel`: a key of `length`
  // bytes of `fill`, the value `value`.
  CommandReply Key(uint32_t channel, uint32_t op, uint32_t length, uint8_t fill = 0, uint64_t value = 0) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, static_cast<uint16_t>(channel));
    Put<uint32_t>(&q, 12, op);
    Put<uint32_t>(&q, 16, length);
    for (uint32_t k = 0; k < length && k < 128; ++k) q[20 + k] = fill;
    Put<uint64_t>(&q, 148, value);
    return Command(q, 196);
  }
  // A boot upload (data file type 5) for `channel` at `offset` of the host
  // block: the three parts' lengths, their 3-byte records, `size` bytes
  // named (0: the upload's own).
  struct Upload {
    uint32_t lengths[3];
    std::vector<uint8_t> records;
  };
  uint16_t Load(uint32_t channel, uint32_t offset, Upload const& u, uint32_t size = 0, uint32_t at = 0) {
    std::vector<uint8_t> bytes(32 + u.records.size(), 0);
    std::memcpy(bytes.data() + 4, u.lengths, sizeof u.lengths);
    if (!u.records.empty()) std::memcpy(bytes.data() + 32, u.records.data(), u.records.size());
    uint8_t* shared = host->Memory(block + offset, bytes.size());
    if (!shared) return 0xFFFF;
    std::memcpy(shared, bytes.data(), bytes.size());
    std::vector<uint8_t> load = Record(CISP_CMD_CH_DATA_FILE_LOAD, 24, static_cast<uint16_t>(channel));
    Put<uint32_t>(&load, 12, 5);
    Put<uint32_t>(&load, 16, at ? at : block + offset);
    Put<uint32_t>(&load, 20, size ? size : static_cast<uint32_t>(bytes.size()));
    return Command(load, 24).Status();
  }
  // The channel's pools, its start and its stop.
  void StartAndStop(uint32_t channel) {
    for (std::vector<uint8_t> sized : FramePools(0x5000)) {
      Put<uint16_t>(&sized, 8, static_cast<uint16_t>(channel));
      ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    }
    EXPECT_EQ(Command(Record(CISP_CMD_CH_START, 12, static_cast<uint16_t>(channel)), 12).Status(),
              kCIspCmdStatusDone);
    EXPECT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, static_cast<uint16_t>(channel)), 12).Status(), kCIspCmdStatusDone);
  }
  void TearDown() override {
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    EXPECT_EQ(host->Outstanding(), 0u);
    TovraispImage::TearDown();
  }
  uint32_t block = 0;
};

// The serial-link sensor's secure boot through the host: the boot task
// finds no upload yet; the host's key (0x051C) and the boot upload (data
// file type 5, capture command 123) reach the driver, whose converted
// patch carries the key block; the channel's start boots the provisioned
// sensor (its state word booted), and the 128-byte public key comes back
// through 0x051C. A second upload is refused.
TEST_F(TovraispImageProvisionedFront, TheSerialLinkSensorBootsWithTheHostsKeyAndGivesItsPublicKey) {
  EXPECT_TRUE(Logged("IMX414ES2: fuse 08 ref 0001 QH, Provisioned"));
  EXPECT_TRUE(Logged("IMX414: no boot sequence available!"));
  EXPECT_EQ(Key(2, 1, 64, 0xA5).Status(), kCIspCmdStatusDone);
  // Certificate, patch (ending in the processor's two start pairs, which
  // the key block goes before) and the last part.
  Upload const upload{{3, 9, 3}, {0x30, 0x00, 0x01, 0x31, 0x00, 0x02, 0x11, 0x03, 0x01, 0x11, 0x13, 0x01, 0x32, 0x00,
                                  0x03}};
  EXPECT_EQ(Load(2, 0, upload), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("CIC: SensorSecureBootSequenceSet(2, 47, "));
  EXPECT_EQ(Load(2, 512, upload), kCIspCmdStatusFailed) << "a second upload";
  EXPECT_TRUE(Logged("boot sequence already uploaded."));
  StartAndStop(2);
  // Booted, provisioned (0x1333 bits 0, 1 and 4).
  EXPECT_TRUE(Logged("IMX414 bootseq syscfg 0802000000000213"));
  EXPECT_EQ(At("boot failed, no mode programmed"), std::string::npos);
  CommandReply const r = Key(2, 0, 0);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_GE(r.record.size(), 196u);
  ASSERT_EQ(Get<uint32_t>(r.record, 16), 128u);
  for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(r.record[20 + k], 0x40 + k) << k;
}

// Board 167's channel 2 with the other serial-link sensor provisioned: the
// IMX514 on bus 2, booting only with the key block of the host's key.
class TovraispImageProvisionedImx514 : public TovraispImageProvisionedFront {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = 167;
    o.discoverySensors.push_back({2, 2, 0x0514, true});
    return o;
  }
  uint32_t StartMask() const override { return 0x41; }
  char const* BootedLine() const override { return "FrontRGB SensorBootDone."; }
};

// The IMX514's secure boot through the host, as the IMX414's: without an
// upload its boots fail; with the host's key and the upload, the start of
// its binned configuration 7 boots it provisioned (0x1333 bits 0, 1 and
// 4), trains its link, and its 128-byte public key comes back.
TEST_F(TovraispImageProvisionedImx514, TheSerialLinkSensorBootsWithTheHostsKeyAndGivesItsPublicKey) {
  for (char const* line : {"IMX514: fref 0001 QH fuse 08 Provisioned", "IMX514: no boot sequence available!",
                           "FrontRGBSensor: sensor boot failed"})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_EQ(Key(2, 1, 64, 0xA5).Status(), kCIspCmdStatusDone);
  Upload const upload{{3, 9, 3}, {0x30, 0x00, 0x01, 0x31, 0x00, 0x02, 0x11, 0x03, 0x01, 0x11, 0x13, 0x01, 0x32, 0x00,
                                  0x03}};
  EXPECT_EQ(Load(2, 0, upload), kCIspCmdStatusDone);
  EXPECT_EQ(Load(2, 512, upload), kCIspCmdStatusFailed) << "a second upload";
  std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 2);
  Put<uint32_t>(&select, 12, 7);
  ASSERT_EQ(Command(select, 16).Status(), kCIspCmdStatusDone);
  StartAndStop(2);
  for (char const* line : {"IMX514 bootseq syscfg 0802000000000213", "CaptureDataStartExecute: sensW: 2016, sensH: 1512",
                           "LPDP full link training done."})
    EXPECT_TRUE(Logged(line)) << line;
  CommandReply const r = Key(2, 0, 0);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_GE(r.record.size(), 196u);
  ASSERT_EQ(Get<uint32_t>(r.record, 16), 128u);
  for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(r.record[20 + k], 0x40 + k) << k;
}

// The secure sensor's boot through the host: found as B2 by its probe; the
// reset's module-information read and the boot task refuse to boot it
// without an upload; with the host's key, a nonce and the upload, the key
// read boots it (key exchange and epoch) and gives its 56-byte key with
// the status words (the memory's revision 0x12, the key checks A3 A2 A1);
// with its secure configuration (2) selected, the channel's start streams
// securely with the nonce.
TEST_F(TovraispImageProvisionedFront, TheSecureSensorBootsWithItsKeyExchangeAndStreamsSecurely) {
  EXPECT_TRUE(Logged("VD56G0 chip status: b1f00a09 provisioned"));
  for (char const* line : {"FrontIRSensor: no boot sequence for a provisioned sensor", "VD56G0 boot up(1) failed. 4",
                           "VD56G0 boot up(2) failed. 3"})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_EQ(Key(3, 1, 56, 0x11).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Key(3, 2, 0, 0, 0x0102030405060708ull).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(Load(3, 0, Upload{{3, 3, 3}, {0x30, 0x00, 0x01, 0x31, 0x00, 0x02, 0x32, 0x00, 0x03}}), kCIspCmdStatusDone);
  CommandReply const r = Key(3, 0, 0);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_GE(r.record.size(), 196u);
  EXPECT_TRUE(Logged("VD56G0 successfully boot up(3)."));
  ASSERT_EQ(Get<uint32_t>(r.record, 16), 56u);
  for (uint32_t k = 0; k < 56; ++k) ASSERT_EQ(r.record[20 + k], 0x40 + k) << k;
  EXPECT_EQ(Get<uint32_t>(r.record, 188), 0x00000012u);
  EXPECT_EQ(Get<uint32_t>(r.record, 192), 0x00A3A2A1u);
  std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 3);
  Put<uint32_t>(&select, 12, 2);
  ASSERT_EQ(Command(select, 16).Status(), kCIspCmdStatusDone);
  StartAndStop(3);
  EXPECT_TRUE(Logged("VD56G0 S streaming on"));
  EXPECT_EQ(At("Wait for nonce update time out"), std::string::npos);
}

// Malformed boot uploads through the host: each is refused with a clear
// status and the driver keeps none of them, so a good upload after them
// is still taken. One outside the shared window or naming no size is
// refused by the channel controller before the capture sees it.
TEST_F(TovraispImageProvisionedFront, MalformedBootUploadsAreRefused) {
  std::vector<uint8_t> const nine = {0x30, 0x00, 0x01, 0x31, 0x00, 0x02, 0x32, 0x00, 0x03};
  struct Case {
    char const* what;
    Upload upload;
    uint32_t size, at;  // size ~0: none named
    char const* line;
    bool controller = false;  // the channel controller's line, after its channel and the upload's address
  } const cases[] = {
      {"a part longer than the upload", {{3, 300, 3}, nine}, 0, 0, "refused: a part longer than the upload"},
      {"parts together longer than the upload", {{20, 20, 3}, nine}, 0, 0, "refused: its parts do not fit in it"},
      {"a size below 32", {{0, 0, 0}, {}}, 31, 0, "refused: shorter than its header"},
      {"lengths wrapping round", {{3, 0xFFFFFFFFu, 3}, nine}, 0, 0, "refused: a part longer than the upload"},
      {"outside the shared window", {{3, 3, 3}, nine}, 0, 0x10, "(41 bytes) refused", true},
      {"no size", {{3, 3, 3}, nine}, ~0u, 0, "(0 bytes) refused", true},
  };
  for (uint32_t channel : {2u, 3u})
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "channel " << channel << ": " << c.what);
      if (c.size == ~0u) {
        std::vector<uint8_t> load = Record(CISP_CMD_CH_DATA_FILE_LOAD, 24, static_cast<uint16_t>(channel));
        Put<uint32_t>(&load, 12, 5);
        Put<uint32_t>(&load, 16, block);
        EXPECT_EQ(Command(load, 24).Status(), kCIspCmdStatusFailed);
      } else {
        EXPECT_EQ(Load(channel, 0, c.upload, c.size, c.at), kCIspCmdStatusFailed);
      }
      std::string line = c.line;
      if (c.controller) {
        char head[64];
        std::snprintf(head, sizeof head, "[MSC] CH = 0x%x data file 5 at %#x ", channel, c.at ? c.at : block);
        line = head + line;
      }
      EXPECT_TRUE(Logged(line)) << line;
    }
  // A short record; then a good upload on each channel is still taken.
  EXPECT_EQ(Command(Record(CISP_CMD_CH_DATA_FILE_LOAD, 20, 3), 20).Status(), kCIspCmdStatusFailed);
  EXPECT_EQ(Load(2, 0, Upload{{3, 3, 3}, nine}), kCIspCmdStatusDone);
  EXPECT_EQ(Load(3, 0, Upload{{3, 3, 3}, nine}), kCIspCmdStatusDone);
}

// Board 196's tele channel (1, bus 3) left to the image's discovery with
// the small front sensor (OV9762, at its own address) there.
class TovraispImageOv9762Discovery : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = 0xC4;
    o.discoverySensors.push_back({1, 3, 0x9762});
    return o;
  }
};

// The board's array finds the OV9762 past every row before it; the host
// reads its module memory back: the serial's bytes as the model holds
// them, which the model gives only while the sensor streams (an idle load
// reads zeros), so the driver read its banks while streaming.
TEST_F(TovraispImageOv9762Discovery, TheBoardsArrayFindsItAndItsMemoryIsReadWhileItStreams) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  EXPECT_EQ(At("No sensor found on channel 1"), std::string::npos);
  CommandReply const r = Command(Record(CISP_CMD_CH_HW_INFO_GET, 20, 1), 20);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u, 0x9762u);
  auto command = [this](std::vector<uint8_t> const& q, uint32_t n) { return Command(q, n); };
  uint32_t read = 0;
  std::vector<uint8_t> const memory = SensorMemory(command, 1, 1024, &read);
  ASSERT_EQ(read, 1024u);
  std::vector<uint8_t> expected(1024);
  expected[1] = 0x21, expected[2] = 0x61, expected[3] = 7, expected[6] = 0x66;
  expected[0x11] = 5, expected[0x12] = 6, expected[0x13] = 23, expected[0x14] = 3;
  expected[0x15] = 0x02, expected[0x16] = 0x01, expected[0x18] = 0x5A;
  EXPECT_EQ(memory, expected);
  // A read past the memory: what it holds.
  SensorMemory(command, 1, 2048, &read);
  EXPECT_EQ(read, 1024u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The OV9762 with defect records in its memory (the host's bytes over the
// model's): list 1 at 0x326 (row high byte, column high byte, the low
// nibbles), list 2 at 0x3BE (column over 11 bits, row over 10). The
// sensor reads out right to left, so each pixel's column is mirrored
// (1388 - x) and its row counted from 12; pixels outside columns 13-1388
// and rows 12-971 are dropped. Each configuration's table then counts
// from its read-out start and keeps what falls inside its size; a binned
// configuration lists none.
class TovraispImageOv9762Defects : public TovraispImageOv9762Discovery {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o = TovraispImageOv9762Discovery::Options();
    // Array pixels (100, 112) and (12, 500) in list 1, (1388, 971) in
    // list 2.
    o.discoverySensors[0].memory.push_back({0x326, {7, 6, 0x04, 31, 0, 0x4C}});
    o.discoverySensors[0].memory.push_back({0x3BE, {21, 179, 203}});
    return o;
  }
};

TEST_F(TovraispImageOv9762Defects, TheMirroredDefectsComeBackInEachConfigurationsTable) {
  ASSERT_NO_FATAL_FAILURE(StartChannels(0x31, 1));
  using Pixels = std::vector<std::pair<uint16_t, uint16_t>>;
  auto table = [&](uint32_t config) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_SENSOR_STATIC_DPC_GET, 16 + 10 * 4, 1);
    Put<uint32_t>(&q, 12, config);
    CommandReply const r = Command(q, static_cast<uint32_t>(q.size()));
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << config;
    std::vector<uint8_t> c = Record(CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET, 20, 1);
    Put<uint32_t>(&c, 12, config);
    CommandReply const n = Command(c, 20);
    uint32_t const count = n.record.size() >= 20 ? Get<uint32_t>(n.record, 16) : 0;
    Pixels out;
    for (uint32_t k = 0; k < count && 16 + 10 * (k + 1) <= r.record.size(); ++k)
      out.emplace_back(Get<uint16_t>(r.record, 16 + 10 * k), Get<uint16_t>(r.record, 18 + 10 * k));
    return out;
  };
  // Configuration 4: 1376 x 960 from (0, 0); 0: 1280 x 960 from column
  // 48; 1: 1376 x 776 from row 92; 5: binned.
  EXPECT_EQ(table(4), (Pixels{{1288, 100}, {0, 959}}));
  EXPECT_EQ(table(0), (Pixels{{1240, 100}}));
  EXPECT_EQ(table(1), (Pixels{{1288, 8}}));
  EXPECT_EQ(table(5), Pixels{});
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// A patch past the model's memory, or on a model that keeps none, fails
// the start.
TEST(TovraispDiscoveryMemory, APatchThatDoesNotFitFailsTheStart) {
  struct Case {
    char const* what;
    uint16_t model;
    uint32_t offset;
    size_t bytes;
  } const cases[] = {
      {"past the OV9762's 1,024 bytes", 0x9762, 1020, 5},
      {"starting past them", 0x9762, 4096, 1},
      {"past the IMX505's 6,144", 0x0505, 6143, 2},
      {"on the secure sensor", 0x0D56, 0, 1},
  };
  auto start = [](uint16_t model, uint32_t offset, size_t bytes, std::string* error) {
    host::camera::CameraHost host([](std::string const&) {});
    host::camera::CameraOptions o;
    o.boardId = 0xC4;
    o.discoverySensors.push_back({1, 3, model});
    o.discoverySensors[0].memory.push_back({offset, std::vector<uint8_t>(bytes, 1)});
    return host.Start(NB_IMAGE_DIR "/tovraisp", o, error);
  };
  for (Case const& c : cases) {
    std::string error;
    EXPECT_FALSE(start(c.model, c.offset, c.bytes, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  EXPECT_TRUE(start(0x9762, 1020, 4, &error)) << "the last four bytes: " << error;
}

TEST(TovraispDiscoveryMemory, TheWordIsReadBackAndRefusedWhenMalformed) {
  uint32_t bus = 0, offset = 0;
  std::vector<uint8_t> bytes;
  std::string const word = host::camera::DiscoveryMemoryArg(3, 0x326, {7, 6, 0xA4});
  EXPECT_EQ(word, "--discovery-memory=3,806,0706a4");
  ASSERT_TRUE(host::camera::DiscoveryMemoryParse(word.c_str(), 8, &bus, &offset, &bytes));
  EXPECT_EQ(bus, 3u);
  EXPECT_EQ(offset, 0x326u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 6, 0xA4}));
  for (char const* bad : {"--discovery-memory=8,0,00", "--discovery-memory=3,0,", "--discovery-memory=3,0,0",
                          "--discovery-memory=3,0,0g", "--discovery-memory=3,00", "--discovery-sensor=3,0,00"})
    EXPECT_FALSE(host::camera::DiscoveryMemoryParse(bad, 8, &bus, &offset, &bytes)) << bad;
}

// Board 196's tele channel (1, bus 3) with a chip that reads 0x77 0x39:
// `Mark()` whether its 0x501F reads 1 after its reset (an OV7736).
class TovraispImageOv77Discovery : public TovraispImage {
 protected:
  virtual bool Mark() const = 0;
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = 0xC4;
    o.discoverySensors.push_back({1, 3, static_cast<uint16_t>(Mark() ? 0x7736 : 0x7739)});
    return o;
  }
  // The chip channel 1 names once its capture has looked.
  uint32_t ChipFound() {
    EXPECT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    EXPECT_TRUE(ChannelsSetUp(2));
    EXPECT_EQ(At("No sensor found on channel 1"), std::string::npos);
    CommandReply const r = Command(Record(CISP_CMD_CH_HW_INFO_GET, 20, 1), 20);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    uint32_t const chip = r.record.size() >= 20 ? Get<uint32_t>(r.record, 16) : 0u;
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    EXPECT_EQ(host->Outstanding(), 0u);
    return chip;
  }
};
class TovraispImageOv7736Discovery : public TovraispImageOv77Discovery {
  bool Mark() const override { return true; }
};
class TovraispImageOv7739Discovery : public TovraispImageOv77Discovery {
  bool Mark() const override { return false; }
};

// The board's array has the OV7736's row before the OV7739's: it takes the
// 0x77 0x39 chip only when 0x501F reads 1 after the reset, and the OV7739's
// row takes it otherwise.
TEST_F(TovraispImageOv7736Discovery, TheOV7736RowTakesTheChipMarkedAfterItsReset) { EXPECT_EQ(ChipFound(), 0x7736u); }
TEST_F(TovraispImageOv7739Discovery, TheOV7739RowTakesTheChipOtherwise) { EXPECT_EQ(ChipFound(), 0x7739u); }

class TovraispImageUnknownChip : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override { return Discovering(0xC4, 0, 0x1234); }
};

// A chip no factory row takes on channel 0's bus: every row of the board's
// array probes it and passes it by, the channel has no sensor, and its
// commands are answered with a clear status.
TEST_F(TovraispImageUnknownChip, ChannelZeroFindsNoSensorAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  EXPECT_TRUE(Logged("IMX505:IsAttached ID: 0x1234 ch 0"));
  EXPECT_TRUE(Logged("No sensor found on channel 0 !"));
  CommandReply const r = Command(Record(CISP_CMD_CH_HW_INFO_GET, 20, 0), 20);
  EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_GE(r.record.size(), 20u);
  EXPECT_EQ(Get<uint32_t>(r.record, 12), 0u) << "no sensor present";
  EXPECT_EQ(Get<uint32_t>(r.record, 16), 0u);
  // The channel's start: the controller refuses a channel whose capture
  // has no sensor before anything is powered or started (nothing would
  // ever release a waiting start), and the command is answered as failed.
  size_t const before = transcript.size();
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusFailed);
  {
    std::lock_guard lock(mutex);
    std::string const after = transcript.substr(before);
    for (char const* line : {"PoweredSet(0, 1)", "CaptureStart(0)", "StreamingStart(0)"})
      EXPECT_EQ(after.find(line), std::string::npos) << line;
  }
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The image's command-line word for a sensor left to its discovery: read
// back as written; a word of another form, a channel past 7, a bus past
// the last, a model of 0 or past 16 bits refused.
TEST(TovraispDiscoveryWord, IsReadBackAndRefusedWhenMalformed) {
  uint32_t channel = 9, bus = 9;
  uint16_t model = 0;
  ASSERT_TRUE(host::camera::DiscoverySensorParse(host::camera::DiscoverySensorArg(3, 2, 0x0505).c_str(), 4, &channel,
                                                 &bus, &model));
  EXPECT_EQ(channel, 3u);
  EXPECT_EQ(bus, 2u);
  EXPECT_EQ(model, 0x0505u);
  // A provisioned chip: the word's last field, read back.
  bool provisioned = false;
  ASSERT_TRUE(host::camera::DiscoverySensorParse(host::camera::DiscoverySensorArg(2, 1, 0x0D56, true).c_str(), 4,
                                                 &channel, &bus, &model, &provisioned));
  EXPECT_EQ(model, 0x0D56u);
  EXPECT_TRUE(provisioned);
  ASSERT_TRUE(host::camera::DiscoverySensorParse("--discovery-sensor=2,1,0x0d56", 4, &channel, &bus, &model,
                                                 &provisioned));
  EXPECT_FALSE(provisioned);
  // The sensor interface its frames reach, after the provisioning or alone.
  struct Wired {
    bool provisioned;
    int32_t interface;
  } const wired[] = {{false, 2}, {true, 3}, {false, 0}, {false, -1}};
  for (Wired const& w : wired) {
    int32_t interface = 9;
    std::string const word = host::camera::DiscoverySensorArg(1, 3, 0x9762, w.provisioned, w.interface);
    ASSERT_TRUE(host::camera::DiscoverySensorParse(word.c_str(), 4, &channel, &bus, &model, &provisioned, &interface))
        << word;
    EXPECT_EQ(provisioned, w.provisioned) << word;
    EXPECT_EQ(interface, w.interface) << word;
  }
  EXPECT_EQ(host::camera::DiscoverySensorArg(1, 3, 0x9762, false, 2), "--discovery-sensor=1,3,0x9762,interface=2");
  for (char const* word : {"--discovery-sensor=8,0,0x0505", "--discovery-sensor=0,4,0x0505", "--discovery-sensor=0,0,0",
                           "--discovery-sensor=0,0,0x10505", "--discovery-sensor=0,0,0x0505x", "--discovery-sensor=0,0",
                           "--discovery-sensor=0,0,0x0505,", "--discovery-sensor=0,0,0x0505,provisionedx",
                           "--discovery-sensor=0,0,0x0505 provisioned", "--discovery-sensor=0,0,0x0505,provisioned,",
                           "--discovery-sensor=0,0,0x0505,interface=4", "--discovery-sensor=0,0,0x0505,interface=",
                           "--discovery-sensor=0,0,0x0505,interface=12", "--discovery-sensor=0,0,0x0505,interface=1,",
                           "--discovery-sensor=0,0,0x0505,interface=1,provisioned",
                           "--discovery-sensor=", "--sensor=0,0,0x0505", ""}) {
    channel = bus = 9;
    model = 7;
    EXPECT_FALSE(host::camera::DiscoverySensorParse(word, 4, &channel, &bus, &model)) << word;
    EXPECT_EQ(channel | bus, 9u) << word;
    EXPECT_EQ(model, 7u) << word;
  }
  EXPECT_FALSE(host::camera::DiscoverySensorParse(nullptr, 4, &channel, &bus, &model));
}

// A sensor the image cannot place (a bus past the last): the image refuses
// its command line and the host's start fails with a clear error.
TEST(TovraispDiscoveryWord, ASensorOnABusPastTheLastFailsTheStart) {
  std::string error;
  CameraHost host([](std::string const&) {});
  CameraOptions options;
  options.discoverySensors.push_back({0, 8, 0x0505});
  EXPECT_FALSE(host.Start(NB_IMAGE_DIR "/tovraisp", options, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

// Board 80 has the SPMI controller: a read on bus 0 reaches its slave, and
// the bus bridge at slave 9 gives its revision.
class TovraispImageSpmiBoard : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = 80;
    return o;
  }
};

TEST_F(TovraispImageSpmiBoard, ReadsOnBusZeroReachTheSlaveAndTheBusBridge) {
  EXPECT_TRUE(Logged("SysConfigurator: bus bridge on SPMI_0, revision 0xc9"));
  auto spmi = [](uint16_t slave, uint16_t address, uint8_t bytes, uint16_t id = CISP_CMD_SPMI_READ) {
    std::vector<uint8_t> r = Record(id, 28);
    r[10] = static_cast<uint8_t>(slave);
    Put<uint16_t>(&r, 12, address);
    r[14] = 2;
    r[20] = bytes;
    return r;
  };
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint32_t value;
  } const cases[] = {
      {"the slave's two bytes", spmi(0, 0x1234, 2), 0x5AA50000u},
      {"the bus bridge's revision (slave 9, 0x3401)", spmi(9, 0x3401, 1), 0xC9000000u},
  };
  for (Case const& c : cases) {
    CommandReply const r = Command(c.record, 28);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone) << c.what;
    EXPECT_EQ(Get<uint32_t>(r.record, 24), 0u) << c.what;
    EXPECT_EQ(Get<uint32_t>(r.record, 16), c.value) << c.what;
  }
  // Four data bytes, the most a transfer holds, written and read back;
  // five are refused.
  std::vector<uint8_t> write = spmi(0, 0x2000, 4, CISP_CMD_SPMI_WRITE);
  Put<uint32_t>(&write, 16, 0x11223344);
  EXPECT_EQ(Get<uint32_t>(Command(write, 28).record, 24), 0u);
  CommandReply const back = Command(spmi(0, 0x2000, 4), 28);
  EXPECT_EQ(Get<uint32_t>(back.record, 24), 0u);
  EXPECT_EQ(Get<uint32_t>(back.record, 16), 0x11223344u);
  EXPECT_EQ(Get<uint32_t>(Command(spmi(0, 0x2000, 5), 28).record, 24), 1u);
}

namespace {

// The host's lens calibration through the channel commands to the image's
// lens service and back: a set on channel 1 (ids of 0 match any module),
// the get answering the same words; records one byte short, too little
// reply room and a channel past the service's four lenses are refused.
TEST_F(TovraispImageStandInSensor, TheHostsLensCalibrationRoundTripsThroughTheLensService) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  auto set = [](uint16_t channel, uint32_t size) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, size, channel);
    int32_t const coefficients[5] = {48 << 16, -(3 << 15), 65536, 2750 << 16, 52000};
    for (unsigned k = 0; k < 5 && 28 + 4 * k + 4 <= size; ++k) Put<int32_t>(&r, 28 + 4 * k, coefficients[k]);
    if (size >= 52) Put<uint32_t>(&r, 48, 2403142);
    return r;
  };
  auto get = [](uint16_t channel, uint32_t size) {
    return Record(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, size, channel);
  };
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const refused[] = {
      {"a set one byte short", set(1, 51)},
      {"a get one byte short of its reply", get(1, 55)},
      {"a set past the four lenses", set(4, 52)},
      {"a get past the four lenses", get(4, 56)},
  };
  for (Case const& c : refused)
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), kCIspCmdStatusFailed) << c.what;
  ASSERT_EQ(Command(set(1, 52), 52).Status(), kCIspCmdStatusDone);
  CommandReply const r = Command(get(1, 56), 56);
  ASSERT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_GE(r.record.size(), 56u);
  EXPECT_EQ(Get<uint32_t>(r.record, 12), 1u);  // calibrated
  EXPECT_EQ(Get<int32_t>(r.record, 32), 48 << 16);
  EXPECT_EQ(Get<int32_t>(r.record, 36), -(3 << 15));
  EXPECT_EQ(Get<int32_t>(r.record, 48), 52000);
  EXPECT_EQ(Get<uint32_t>(r.record, 52), 2403142u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

}  // namespace

namespace {

// Board 44: the board's set-up asks the power supply twice (all rails on,
// then again for these boards), waiting each time for its task. The image
// starts and answers (the second wait once waited for ever).
class TovraispImageBoard44 : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = 44;
    return o;
  }
};

TEST_F(TovraispImageBoard44, TheImageStartsAfterTheSupplysSecondRequest) {
  EXPECT_TRUE(Logged("ISP: ready"));
  EXPECT_EQ(Command(Word(CISP_CMD_START, 0), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// CISP_CMD_START of mode 0 takes the board's channels that this image has:
// on board 80 (0x50) of its 0x3D channels 0, 2 and 3; on board 44 (0x2C)
// channels 0 and 2.
struct ModeZeroCase {
  char const* name;
  uint32_t board;
  char const* logged;
};
class TovraispImageModeZero : public TovraispImage, public ::testing::WithParamInterface<ModeZeroCase> {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = GetParam().board;
    return o;
  }
};

TEST_P(TovraispImageModeZero, AStartOfModeZeroTakesTheBoardsChannels) {
  EXPECT_EQ(Status(Record(CISP_CMD_START, 12)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged(GetParam().logged));
  EXPECT_EQ(Status(Word(CISP_CMD_STOP, 0)), kCIspCmdStatusDone);
}

INSTANTIATE_TEST_SUITE_P(Boards, TovraispImageModeZero,
                         ::testing::Values(ModeZeroCase{"Board80", 80, "[ISP] START mode 0, start mask 0xd"},
                                           ModeZeroCase{"Board44", 44, "[ISP] START mode 0, start mask 0x5"}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace

// Board 80's infrared camera with its flood and dot projector: the VD56G0
// on channel 3's bus 1, the projector's driver chip and capacitance
// companion on the channel's strobe bus, 3.
class TovraispImageProjector : public TovraispImage {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o;
    o.boardId = 80;
    o.discoverySensors.push_back({3, 1, 0x0D56});
    o.projector.present = true;
    o.projector.bus = 3;
    o.projector.ntc = Ramp();
    return o;
  }
  virtual std::vector<host::camera::NtcPoint> Ramp() const { return {{0, 40.0}}; }
};

// The projector's reading through the host (0x0613): idle, active and
// standby NTC, the three die readings, the temperature companion's, each
// in hundredths of a degree.
struct ProjectorReading {
  uint16_t status = 0;
  int32_t ntcIdle = 0, ntcActive = 0, ntcStandby = 0, dieIdle = 0, dieActive = 0, dieStandby = 0, companion = 0;
};

// Channel 3's capture finds the projector on its strobe bus with its
// capacitance companion (armed with status 0x15); the temperature companion
// answers nothing while the motion hub's rings are not laid out. Its temperatures come back through the host
// from the chip model's NTC (40 C) and die (25 C) words, and its two
// calibration memories through the device-memory read: the capacitance
// companion's 216-byte map (device 10) and the driver chip's 64 OTP bytes
// 0xC0-0xFF with its limit codes 200/200/100 and hardware version 3
// (device 11). Malformed reads get a clear status and change nothing.
TEST_F(TovraispImageProjector, TheInfraredCameraFindsItsProjectorWithItsCompanion) {
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0xC1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(Logged("FrontIR SensorBootDone."));
  EXPECT_TRUE(Logged("HN armed: 15"));
  EXPECT_EQ(At("No HN device detected."), std::string::npos);
  // The temperature companion is asked for through the motion capture's
  // route to the always-on coprocessor, which has no rings yet: made, but
  // not there.
  EXPECT_EQ(At("GK not detected."), std::string::npos);
  EXPECT_EQ(At("No GK device detected."), std::string::npos);
  EXPECT_TRUE(Logged("PROJECTOR Standby."));
  auto reading = [&](uint32_t channel, uint32_t length = 40) {
    CommandReply const r = Command(Record(CISP_CMD_CH_PROJECTOR_TEMPERATURE_GET, length, channel), length);
    ProjectorReading t;
    t.status = r.Status();
    if (r.record.size() >= 40) {
      t.ntcIdle = Get<int32_t>(r.record, 12), t.ntcActive = Get<int32_t>(r.record, 16);
      t.ntcStandby = Get<int32_t>(r.record, 20), t.dieIdle = Get<int32_t>(r.record, 24);
      t.dieActive = Get<int32_t>(r.record, 28), t.dieStandby = Get<int32_t>(r.record, 32);
      t.companion = Get<int32_t>(r.record, 36);
    }
    return t;
  };
  ProjectorReading const t = reading(3);
  ASSERT_EQ(t.status, kCIspCmdStatusDone);
  // The chip's 10-bit codes hold a reading to about a tenth of a degree.
  for (int32_t v : {t.ntcIdle, t.ntcActive, t.ntcStandby}) EXPECT_NEAR(v, 4000, 20);
  for (int32_t v : {t.dieIdle, t.dieActive, t.dieStandby}) EXPECT_NEAR(v, 2500, 50);
  EXPECT_LT(t.companion, -27300);  // not available
  auto memory = [&](uint32_t channel, uint32_t device, uint32_t size, uint32_t length, uint16_t* status) {
    std::vector<uint8_t> q = Record(CISP_CMD_CH_DEVICE_NVM_GET, length, channel);
    if (length >= 24) {
      Put<uint32_t>(&q, 12, device);
      Put<uint32_t>(&q, 16, size);
    }
    CommandReply const r = Command(q, length);
    *status = r.Status();
    uint32_t const n = r.record.size() >= 24 ? Get<uint32_t>(r.record, 20) : 0;
    return std::vector<uint8_t>(r.record.begin() + std::min<size_t>(24, r.record.size()),
                                r.record.begin() + std::min<size_t>(24 + n, r.record.size()));
  };
  uint16_t status = 0;
  std::vector<uint8_t> const map = memory(3, 10, 216, 24 + 216, &status);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  ASSERT_EQ(map.size(), 216u);
  EXPECT_EQ(map[0], 5);
  EXPECT_EQ(map[11], 0x51);
  std::vector<uint8_t> const otp = memory(3, 11, 64, 24 + 64, &status);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  ASSERT_EQ(otp.size(), 64u);
  EXPECT_EQ(std::vector<uint8_t>(otp.begin() + 0x25, otp.begin() + 0x29), (std::vector<uint8_t>{0x80, 0x8C, 0x4C, 0x06}));
  EXPECT_EQ(otp[0x2F], 3);
  // Malformed: a record one byte short, a channel past the last, a channel
  // whose capture has no projector; a map read into less room than the
  // map, an unknown device.
  struct Case {
    char const* what;
    uint32_t channel, length;
  } const cases[] = {{"short record", 3, 39}, {"channel past the last", 9, 40}, {"no projector", 2, 40}};
  for (Case const& c : cases) EXPECT_EQ(reading(c.channel, c.length).status, kCIspCmdStatusFailed) << c.what;
  EXPECT_TRUE(Logged("FrontRGB: Cannot get projector temperature. Exist?"));
  EXPECT_TRUE(memory(3, 10, 100, 24 + 100, &status).empty());
  EXPECT_TRUE(memory(3, 12, 64, 24 + 64, &status).empty());
  EXPECT_EQ(status, kCIspCmdStatusFailed);
  // Nothing lost: the projector still reads.
  EXPECT_EQ(reading(3).status, kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The projector's host commands through the channel controller to channel
// 3's capture and its driver: a mode-table entry (0x061B) and its attribute
// (0x061C), the host's sequence of the driver's templates 1, 3, 6 (0x0624),
// the watchdog, allowed on and forced off, on and off through the torch
// path; the ratings (0x061D: hardware version 0x203 from the chip's OTP,
// the limits its codes give) and the usage (0x0625, zeros). While the
// channel does not stream nothing arms the chip. Short records, a channel
// past the last and a channel without a projector get a clear failure;
// nothing is lost (the ratings read the same after them).
TEST_F(TovraispImageProjector, TheProjectorsHostCommandsReachTheCaptureAndItsDriver) {
  ASSERT_EQ(Command(Word(CISP_CMD_PRINT_ENABLE, 1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0xC1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(Logged("FrontIR SensorBootDone."));
  std::vector<uint8_t> entry = Record(CISP_CMD_CH_PROJECTOR_LUT_ENTRY_PARAM_SET, 84, 3);
  Put<uint16_t>(&entry, 16, 5);
  Put<uint32_t>(&entry, 24, 800);   // pulse 0: 800 mA
  Put<uint32_t>(&entry, 44, 3);     // its delay
  Put<uint32_t>(&entry, 64, 2500);  // its width
  std::vector<uint8_t> attribute = Record(CISP_CMD_CH_PROJECTOR_LUT_ENTRY_ATTR_SET, 24, 3);
  Put<uint16_t>(&attribute, 16, 5);
  Put<uint16_t>(&attribute, 18, 2);
  Put<uint32_t>(&attribute, 20, 0x10000);
  std::vector<uint8_t> sequence = Record(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, 3);
  uint16_t const modes[] = {1, 3, 6, 64}, repeats[] = {1, 1, 1, 0};
  for (int k = 0; k < 4; ++k) {
    Put<uint16_t>(&sequence, 12 + 2 * k, modes[k]);
    Put<uint16_t>(&sequence, 12 + 128 + 2 * k, repeats[k]);
  }
  std::vector<uint8_t> watchdog = Record(CISP_CMD_CH_PROJECTOR_WDT_SET, 16, 3);
  Put<uint32_t>(&watchdog, 12, 100);
  struct Served {
    std::vector<uint8_t> record;
    char const* line;
  } const served[] = {
      {entry, "CIC: ProjectorLUTSet(3, 5, 0) served by FrontIR: status 0"},
      {attribute, "CIC: ProjectorLUTSet(3, 5, 2) served by FrontIR: status 0"},
      {sequence, "CIC: ProjectorSequenceSet(3, 1) served by FrontIR: status 0"},
      {watchdog, "CIC: ProjectorWDTSet(3, 100) served by FrontIR: status 0"},
      {Record(CISP_CMD_CH_PROJECTOR_FORCE_OFF, 12, 3), "CIC: ProjectorForceOff(3, 0) served by FrontIR: status 0"},
      {Record(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, 3), "CIC: ProjectorAllowOn(3, 0) served by FrontIR: status 0"},
      {Record(CISP_CMD_CH_PROJECTOR_ON, 16, 3), "CIC: LEDTorchSet(3, 0) served by FrontIR: status 0"},
      {Record(CISP_CMD_CH_PROJECTOR_OFF, 12, 3), "CIC: LEDTurnOff(3, 0) served by FrontIR: status 0"},
  };
  for (Served const& c : served) {
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), kCIspCmdStatusDone) << c.line;
    EXPECT_TRUE(Logged(c.line)) << c.line;
  }
  auto ratings = [&](uint32_t channel, uint32_t length = 80) { return Command(Record(CISP_CMD_CH_PROJECTOR_SPEC_GET, length, channel), length); };
  CommandReply const rated = ratings(3);
  ASSERT_EQ(rated.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(rated.record.size(), 80u);
  // The hardware version at +78 (the second identity's 0x200 with the
  // OTP's 3), the three limits the OTP's codes 200, 200 and 100 give (the
  // driver's own figures) from +16.
  EXPECT_EQ(Get<uint16_t>(rated.record, 78), 0x203u);
  EXPECT_EQ(Get<uint32_t>(rated.record, 16), 1972u);
  EXPECT_EQ(Get<uint32_t>(rated.record, 20), 1972u);
  EXPECT_EQ(Get<uint32_t>(rated.record, 24), 747u);
  CommandReply const usage = Command(Record(CISP_CMD_CH_PROJECTOR_USAGE_GET, 64, 3), 64);
  EXPECT_EQ(usage.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(std::vector<uint8_t>(usage.record.begin() + 16, usage.record.begin() + 64), std::vector<uint8_t>(48, 0));
  // Not streaming: the chip was never armed, nothing fired.
  using P = host::camera::ProjectorModelBlock;
  EXPECT_EQ(host->ProjectorModel(P::kArmed), 0u);
  EXPECT_EQ(host->ProjectorModel(P::kFirings), 0u);
  EXPECT_EQ(host->ProjectorModel(P::kViolations), 0u);
  // Malformed.
  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const bad[] = {
      {"short entry", Record(CISP_CMD_CH_PROJECTOR_LUT_ENTRY_PARAM_SET, 83, 3)},
      {"short attribute", Record(CISP_CMD_CH_PROJECTOR_LUT_ENTRY_ATTR_SET, 23, 3)},
      {"short sequence", Record(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 267, 3)},
      {"short ratings", Record(CISP_CMD_CH_PROJECTOR_SPEC_GET, 79, 3)},
      {"short usage", Record(CISP_CMD_CH_PROJECTOR_USAGE_GET, 63, 3)},
      {"short watchdog", Record(CISP_CMD_CH_PROJECTOR_WDT_SET, 15, 3)},
      {"sequence past the last channel", Record(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, 9)},
      {"ratings past the last channel", Record(CISP_CMD_CH_PROJECTOR_SPEC_GET, 80, 9)},
      {"ratings without a projector", Record(CISP_CMD_CH_PROJECTOR_SPEC_GET, 80, 2)},
      {"usage without a projector", Record(CISP_CMD_CH_PROJECTOR_USAGE_GET, 64, 2)},
  };
  for (Bad const& c : bad)
    EXPECT_EQ(Command(c.record, static_cast<uint32_t>(c.record.size())).Status(), kCIspCmdStatusFailed) << c.what;
  CommandReply const again = ratings(3);
  EXPECT_EQ(again.Status(), kCIspCmdStatusDone);
  EXPECT_EQ(again.record, rated.record);
  EXPECT_EQ(host->ProjectorModel(P::kViolations), 0u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}

// Board 80's projector with channel 3 streaming, on the host's clock (the
// image's time moves only while the host waits, so what the chip holds at
// each moment is the same in every run).
class TovraispImageProjectorStreaming : public TovraispImageProjector {
 protected:
  host::camera::CameraOptions Options() const override {
    host::camera::CameraOptions o = TovraispImageProjector::Options();
    o.hostClock = true;
    return o;
  }
  // Channel 3 configured, its pools set, the host's mode-table `entry`
  // (when given), the host's sequence of `modes` (each once, then the
  // end; none without modes), the projector allowed on, the channel
  // started.
  void Stream(std::vector<uint16_t> const& modes, std::vector<uint8_t> const& entry = {}) {
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0xC1), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(Logged("FrontIR SensorBootDone."));
    if (!entry.empty()) {
      ASSERT_EQ(Command(entry, static_cast<uint32_t>(entry.size())).Status(), kCIspCmdStatusDone);
    }
    ASSERT_EQ(Command(Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 3), 16).Status(), kCIspCmdStatusDone);
    for (std::vector<uint8_t> sized : FramePools(0x5000)) {
      Put<uint16_t>(&sized, 8, 3);
      ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
    }
    if (!modes.empty()) {
      std::vector<uint8_t> sequence = Record(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, 3);
      for (size_t k = 0; k <= modes.size(); ++k) {
        Put<uint16_t>(&sequence, 12 + 2 * k, k < modes.size() ? modes[k] : 64);
        Put<uint16_t>(&sequence, 12 + 128 + 2 * k, k < modes.size() ? 1 : 0);
      }
      ASSERT_EQ(Command(sequence, 268).Status(), kCIspCmdStatusDone);
    }
    ASSERT_EQ(Command(Record(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, 3), 12).Status(), kCIspCmdStatusDone);
    if (visionResize) {
      std::vector<uint8_t> on = Record(CISP_CMD_CH_VISION_RAWRESIZE_ENABLE, 13, 3);
      on[12] = 1;
      ASSERT_EQ(Command(on, 13).Status(), kCIspCmdStatusDone);
    }
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START, 12, 3), 12).Status(), kCIspCmdStatusDone);
  }
  // The capture hands each armed frame to the channel's vision resizer.
  bool visionResize = false;
  // Lets the image's clock run `us` microseconds.
  void Run(uint64_t us) {
    uint64_t const until = host->NowUs() + us;
    host->WaitFor([&] { return host->NowUs() >= until; });
  }
  void Stop() {
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP, 12, 3), 12).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  }
};

// With the raw-resize flag, channel 3's vision resizer takes each armed
// frame: the vision unit writes its picture and raises its done, so every
// frame completes (no queue fills, the capture waits on no frame) and the
// channel's stop is answered.
TEST_F(TovraispImageProjectorStreaming, TheVisionResizerCompletesEachFrameAndTheStopIsAnswered) {
  visionResize = true;
  Stream({1});
  Run(400000);
  EXPECT_EQ(At("Buffer reference cannot be put to the queue!"), std::string::npos);
  EXPECT_EQ(At("VisionResizeSetup yombleSemaWait timeout!"), std::string::npos);
  EXPECT_EQ(At("cannot be started"), std::string::npos);
  Stop();
}

// The host's sequence 1, 3, 6 and an entry of its own (mode 2, 2500 mA on
// IOUT1) programs the chip frame by frame while channel 3 streams: the
// chip's current codes (IOUT0, IOUT1; 200 codes for the OTP's 1972 mA, so
// 1529 mA is 155, 1824 mA 185 and 394 mA 40) sampled every 11 ms of the
// 33 ms frames give the templates in turn, and the host's 2500 mA entry
// is held to the OTP's limit (code 200, 1972 mA). The chip saw no firing
// above its limit codes.
TEST_F(TovraispImageProjectorStreaming, TheHostsPatternProgramsTheTemplatesFrameByFrame) {
  std::vector<uint8_t> entry = Record(CISP_CMD_CH_PROJECTOR_LUT_ENTRY_PARAM_SET, 84, 3);
  Put<uint16_t>(&entry, 16, 2);
  Put<uint32_t>(&entry, 24, 2500);  // pulse 0: IOUT1
  Put<uint32_t>(&entry, 44, 3);
  Put<uint32_t>(&entry, 64, 2500);
  Stream({1, 3, 6, 2}, entry);
  using P = host::camera::ProjectorModelBlock;
  struct Code {
    uint32_t codes;  // IOUT0 | IOUT1 << 8 of the last-codes word
    char mode;
  } const kCodes[] = {{155u << 8, '1'}, {185u | 155u << 8, '3'}, {40u << 8, '6'}, {200u << 8, '2'}};
  std::string modes;
  for (int k = 0; k < 36; ++k) {
    Run(11000);
    uint32_t const codes = host->ProjectorModel(P::kLastCodes) & 0xFFFF;
    char mode = '?';
    for (Code const& c : kCodes)
      if (c.codes == codes) mode = c.mode;
    if (modes.empty() || modes.back() != mode) modes += mode;
  }
  EXPECT_EQ(modes.substr(0, 9), "136213621") << modes;
  EXPECT_EQ(host->ProjectorModel(P::kArmed), 1u);
  EXPECT_GT(host->ProjectorModel(P::kFirings), 4u);
  EXPECT_EQ(host->ProjectorModel(P::kViolations), 0u);
  Stop();
  EXPECT_EQ(host->Outstanding(), 0u);
}

// Without a sequence the host's projector exposure programs the chip
// through the capture's exposure update: with the automatic exposure
// stopped, CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET (0x0252) gives a
// 2 ms exposure and a mode of 1529 mA on IOUT1; the update that lands in
// the next frames fires that mode for the exposure (the chip's code 155 on
// IOUT1, nothing on IOUT0), within the chip's rules.
TEST_F(TovraispImageProjectorStreaming, TheHostsProjectorExposureFiresItsModeThroughTheCapture) {
  Stream({});
  using P = host::camera::ProjectorModelBlock;
  Run(100000);
  uint32_t const before = host->ProjectorModel(P::kFirings);
  EXPECT_NE(host->ProjectorModel(P::kLastCodes) & 0xFFFF, 155u << 8) << "not the host's mode yet";
  ASSERT_EQ(Command(Record(CISP_CMD_CH_AE_STOP, 12, 3), 12).Status(), kCIspCmdStatusDone);
  // Exposure (us), analog, ISP and digital gains, then the mode's words 1
  // to 17 from 32: group 0's current at 40 and its pulse width at 48.
  std::vector<uint8_t> manual = Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET, 100, 3);
  Put<uint32_t>(&manual, 12, 2000);
  Put<uint16_t>(&manual, 16, 256);
  Put<uint16_t>(&manual, 18, 256);
  Put<uint16_t>(&manual, 20, 256);
  Put<uint32_t>(&manual, 40, 1529);
  Put<uint32_t>(&manual, 48, 2000);
  ASSERT_EQ(Command(manual, 100).Status(), kCIspCmdStatusDone);
  Run(200000);
  EXPECT_EQ(host->ProjectorModel(P::kLastCodes) & 0xFFFF, 155u << 8);
  EXPECT_GT(host->ProjectorModel(P::kFirings), before);
  EXPECT_EQ(host->ProjectorModel(P::kViolations), 0u);
  Stop();
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The module's NTC follows a ramp on the image's clock: 40 C, up to 80 C
// from 300 to 400 ms, down to 40 C from 1500 to 1600 ms. While channel 3
// streams the pattern, the driver cuts the projector off once the average
// of its active readings passes 70 C ("NTC overheated", the chip disarmed,
// nothing fired while hot) and lifts the cut-off when the readings and
// the temperature companion (through the motion hub) are cool again
// ("Projector back ON."); the host's projector-on arms the chip again.
class TovraispImageProjectorRamp : public TovraispImageProjectorStreaming {
 protected:
  std::vector<host::camera::NtcPoint> Ramp() const override {
    return {{0, 40.0}, {300, 40.0}, {400, 80.0}, {1500, 80.0}, {1600, 40.0}};
  }
};

TEST_F(TovraispImageProjectorRamp, TheThermalCutOffAndItsReturnFollowTheRampOnTheImagesClock) {
  ASSERT_TRUE(host->MotionHubRings(&error)) << error;
  for (uint32_t e = 0; e < 3; ++e) ASSERT_EQ(Status(host->MotionEndpointRecord(e)), kCIspCmdStatusDone) << e;
  Stream({1, 3, 6});
  using P = host::camera::ProjectorModelBlock;
  struct Sample {
    uint64_t atMs;
    bool armed, overheated, back;
  };
  std::vector<Sample> seen;
  while (host->NowUs() < 2100000) {
    Run(100000);
    Sample const s{host->NowUs() / 1000, host->ProjectorModel(P::kArmed) == 1,
                   At("NTC overheated") != std::string::npos, At("Projector back ON.") != std::string::npos};
    seen.push_back(s);
  }
  for (Sample const& s : seen) {
    bool const cool = s.atMs < 400, hot = s.atMs >= 450 && s.atMs < 1600, cooled = s.atMs >= 1650;
    if (cool) {
      EXPECT_TRUE(s.armed) << s.atMs;
      EXPECT_FALSE(s.overheated) << s.atMs;
    }
    if (hot) {
      EXPECT_FALSE(s.armed) << s.atMs;
      EXPECT_TRUE(s.overheated) << s.atMs;
      EXPECT_FALSE(s.back) << s.atMs;
    }
    if (cooled) {
      EXPECT_TRUE(s.back) << s.atMs;
    }
  }
  // The driver's return only lifts the cut-off: the frames' programming
  // selects outputs and does not arm, so the chip stays dark until the
  // host switches the projector on again; then the pattern goes on.
  EXPECT_FALSE(seen.back().armed);
  uint32_t const firings = host->ProjectorModel(P::kFirings);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_PROJECTOR_ON, 16, 3), 16).Status(), kCIspCmdStatusDone);
  std::string codes;
  for (int k = 0; k < 6; ++k) {
    Run(33000);
    EXPECT_EQ(host->ProjectorModel(P::kArmed), 1u) << k;
    codes += std::to_string(host->ProjectorModel(P::kLastCodes) & 0xFFFF) + " ";
  }
  EXPECT_GT(host->ProjectorModel(P::kFirings), firings);
  // Templates 3, 6 and 1 in turn (IOUT0 | IOUT1 << 8).
  EXPECT_EQ(codes, "39865 10240 39680 39865 10240 39680 ") << codes;
  // Nothing fired from the cut-off on while the module was hot.
  EXPECT_EQ(host->ProjectorModel(P::kViolations), 0u);
  Stop();
  EXPECT_EQ(host->Outstanding(), 0u);
}

// The projector's temperature companion on the always-on coprocessor's bus,
// reached through the motion capture's messages to the motion hub's model:
// with the hub's rings laid out and announced before the start, the probe
// finds it (identity 0x0E74) and the hub saw the capture's requests. The
// host's temperature read (0x0613) starts from a cleared record, whose
// companion flag is 0: the driver then leaves the companion's slot at its
// "no reading" -999 degrees and reports the NTC's reading of the module.
TEST_F(TovraispImageProjector, TheTemperatureCompanionAnswersThroughTheMotionHub) {
  ASSERT_TRUE(host->MotionHubRings(&error)) << error;
  for (uint32_t e = 0; e < 3; ++e) ASSERT_EQ(Status(host->MotionEndpointRecord(e)), kCIspCmdStatusDone) << e;
  ASSERT_EQ(Command(Word(CISP_CMD_START, 0xC1), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(Logged("FrontIR SensorBootDone."));
  EXPECT_EQ(At("No GK device detected."), std::string::npos);
  EXPECT_EQ(At("LUMBRE: Endpoint not setup"), std::string::npos);
  CommandReply const r = Command(Record(CISP_CMD_CH_PROJECTOR_TEMPERATURE_GET, 40, 3), 40);
  ASSERT_EQ(r.Status(), kCIspCmdStatusDone);
  ASSERT_EQ(r.record.size(), 40u);
  EXPECT_EQ(Get<int32_t>(r.record, 36), -99900);              // the companion, not asked
  EXPECT_NEAR(Get<int32_t>(r.record, 16), 4000, 20);           // the active NTC
  EXPECT_GT(host->MotionHub(host::camera::MotionHubBlock::kSeen), 0u);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
  EXPECT_EQ(host->Outstanding(), 0u);
}
