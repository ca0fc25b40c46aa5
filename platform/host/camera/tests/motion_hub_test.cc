// The motion capture of the camera image against the sensor hub's model
// inside the image, through the camera host driver: the host places the
// hub's rings in shared memory and announces them with 0x4603, the hub
// sends its samples every 5 ms of the image's virtual time on line 103, and
// the rate exchanges (0x4604, 0x4605) and the I2C and projector exchanges
// (properties 0x905-0x908) run over the rings with scripted lost, late and
// failed replies. Malformed announcements are refused and leave the rings
// that exist as they are.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/motion_hub_block.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraHost;
using host::camera::CommandReply;
using host::camera::Get;
using host::camera::MotionHubBlock;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

class MotionHub : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot({})) << error;
    ASSERT_TRUE(host->MotionHubRings(&error)) << error;
  }
  uint32_t Hub(uint32_t offset) { return host->MotionHub(offset); }
  // Waits for `done`, bounded by the host's patience in real time only as
  // a safety net (the image's clock runs on its own).
  bool Until(std::function<bool()> const& done) { return host->WaitFor(done); }
  void AnnounceAll() {
    for (uint32_t e = 0; e < 3; ++e) EXPECT_EQ(Status(host->MotionEndpointRecord(e)), 0) << "endpoint " << e;
  }
  // `count` samples due (`lost` of them lost), every one sent read by the
  // camera.
  void SamplesRead(uint32_t count, uint32_t lost = 0) {
    uint32_t const before = Hub(MotionHubBlock::kSent);
    ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kSamples, count));
    EXPECT_TRUE(Until([&] { return Hub(MotionHubBlock::kSent) == before + count - lost; }))
        << Hub(MotionHubBlock::kSent) - before << " of " << count - lost << " samples sent";
    EXPECT_TRUE(Until([&] { return (Hub(MotionHubBlock::kDrained) & 1) != 0; })) << "samples left unread";
  }
  CommandReply RateGet() { return Command(Record(CISP_CMD_CH_MC_DATARATE_GET, 12), 12); }
  // The motion capture's Info through the debug agent (found by name), its
  // lines in the transcript from `*from` on; false when the agent refuses.
  bool CaptureInfo(size_t* from) {
    std::vector<uint8_t> find(56, 0), info(20, 0);
    find[4] = 0x05;
    std::memcpy(find.data() + 12, kCaptureName, sizeof kCaptureName);
    if (!host->Debug(&find, &error) || Get<uint16_t>(find, 6) != 0) return false;
    info[4] = 0x09;
    std::memcpy(info.data() + 12, find.data() + 44, 4);
    {
      std::lock_guard lock(mutex);
      *from = transcript.size();
    }
    // The Info's last line of its own counters.
    return host->Debug(&info, &error) && Get<uint16_t>(info, 6) == 0 &&
           Until([&] { return After(*from, "noMcStarted is"); });
  }
  // `line` in the transcript after `from`.
  bool After(size_t from, std::string const& line) {
    std::lock_guard lock(mutex);
    return transcript.find(line, from) != std::string::npos;
  }
  static constexpr char kCaptureName[] = "FlowMotionCaptureLUMBRE";
};

TEST_F(MotionHub, TheHubsSamplesAndRateRepliesReachTheCaptureOnVirtualTime) {
  AnnounceAll();
  SamplesRead(200);
  // The hub's rate (200) read back, a new one set, both on the rings.
  CommandReply r = RateGet();
  EXPECT_EQ(r.Status(), 0);
  EXPECT_EQ(Get<uint32_t>(r.record, 8), 200u);
  EXPECT_EQ(Status(Word(CISP_CMD_CH_MC_DATARATE_SET, 100)), 0);
  EXPECT_EQ(Hub(MotionHubBlock::kRateSet), 100u);
  r = RateGet();
  EXPECT_EQ(r.Status(), 0);
  EXPECT_EQ(Get<uint32_t>(r.record, 8), 100u);
  // Lost, late (the answer to the request before) and failed replies are
  // failures, each reported as one; the next request is answered again.
  struct Case {
    char const* what;
    uint32_t script;
    bool set;
  } const cases[] = {
      {"a lost reply to a get", MotionHubBlock::kReplyLost, false},
      {"a late reply to a get", MotionHubBlock::kReplyLate, false},
      {"a get answered with status 5", 5u << 8, false},
      {"a lost reply to a set", MotionHubBlock::kReplyLost, true},
      {"a set answered with status 5", 5u << 8, true},
  };
  for (Case const& c : cases) {
    ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kScript, c.script));
    uint16_t const status = c.set ? Status(Word(CISP_CMD_CH_MC_DATARATE_SET, 50)) : RateGet().Status();
    EXPECT_EQ(status, kCIspCmdStatusFailed) << c.what;
    r = RateGet();
    EXPECT_EQ(r.Status(), 0) << "after " << c.what;
  }
  EXPECT_TRUE(Logged("Get MotionData Rate from LUMBRE. ReturnCode: 0, Get Value: 100"));
  // Samples again after the exchanges: every one read.
  SamplesRead(40);
  // The hub falls silent: the capture counts 3 s without motion.
  EXPECT_TRUE(Logged("MC: No Motion for 3 seconds"));
}

TEST_F(MotionHub, MalformedAnnouncementsAreRefusedAndTheRingsThereStay) {
  ASSERT_EQ(Status(host->MotionEndpointRecord(0)), 0);
  for (CameraHost::NamedRecord const& m : host->MalformedMotionEndpointRecords())
    EXPECT_EQ(Status(m.record), kCIspCmdStatusFailed) << m.what;
  EXPECT_TRUE(Logged("ERR: [ISP] motion endpoint 1 set-up refused: rings overlap"));
  EXPECT_TRUE(Logged("ERR: [ISP] motion endpoint 0 set-up refused: endpoint already has rings"));
  EXPECT_TRUE(Logged("ERR: [ISP] motion endpoint 1 set-up refused: reader ring outside the shared window"));
  // Nothing was made by the refusals: endpoints 1 and 2 take their rings,
  // and endpoint 0's still carry samples and replies.
  EXPECT_EQ(Status(host->MotionEndpointRecord(1)), 0);
  EXPECT_EQ(Status(host->MotionEndpointRecord(2)), 0);
  SamplesRead(20);
  EXPECT_EQ(RateGet().Status(), 0);
  EXPECT_EQ(host->Outstanding(), 0u);
}

TEST_F(MotionHub, ASuspendDropsTheRingsAndTheResumeAnnouncesThemAgain) {
  AnnounceAll();
  SamplesRead(10);
  ASSERT_TRUE(host->Suspend(&error)) << error;
  ASSERT_TRUE(host->Resume(&error)) << error;
  // The capture has no rings after the resume.
  EXPECT_EQ(RateGet().Status(), kCIspCmdStatusFailed);
  ASSERT_TRUE(host->MotionHubLayOut(&error)) << error;
  AnnounceAll();
  SamplesRead(10);
  CommandReply const r = RateGet();
  EXPECT_EQ(r.Status(), 0);
  EXPECT_EQ(Get<uint32_t>(r.record, 8), 200u);
}

// The hub's block is the host's too: rings outside the image's memory and
// commands it does not know are refused with 1 and change nothing (the
// rings laid out before stay), its counters cannot be written, and an
// address between its registers is no register.
TEST_F(MotionHub, TheHubsBlockRefusesWhatItCannotDoAndKeepsItsRings) {
  using B = MotionHubBlock;
  uint32_t const reader = Hub(B::kRings);
  struct Case {
    char const* what;
    uint32_t offset, value;
  } const cases[] = {
      {"endpoint 0's ring past the image's memory", B::kRings, 0xFFFFF000u},
      {"endpoint 1's ring of 4 GiB - 64", B::kRings + 0x14, 0xFFFFFFC0u},
      {"endpoint 2's camera ring at 0x3F000000", B::kRings + 0x28, 0x3F000000u},
      {"endpoint 1's camera ring of 128 bytes", B::kRings + 0x1C, 128},
      {"endpoint 0's ring of 4096 + 32 bytes", B::kRings + 0x04, 4096 + 32},
  };
  for (Case const& c : cases) {
    uint32_t const before = Hub(c.offset);
    ASSERT_TRUE(host->MotionHubSet(c.offset, c.value)) << c.what;
    ASSERT_TRUE(host->MotionHubSet(B::kControl, B::kLayOut)) << c.what;
    EXPECT_EQ(Hub(B::kControl), 1u) << c.what;
    ASSERT_TRUE(host->MotionHubSet(c.offset, before)) << c.what;
  }
  ASSERT_TRUE(host->MotionHubSet(B::kControl, 7));
  EXPECT_EQ(Hub(B::kControl), 1u) << "an unknown command";
  ASSERT_TRUE(host->MotionHubSet(B::kSent, 1000));
  EXPECT_EQ(Hub(B::kSent), 0u) << "a counter written";
  EXPECT_FALSE(host->MotionHubSet(B::kControl + 2, B::kLayOut)) << "a misaligned register";
  EXPECT_EQ(Hub(B::kRings), reader);
  // The rings laid out at the start still carry everything.
  AnnounceAll();
  SamplesRead(20);
  EXPECT_EQ(RateGet().Status(), 0);
}

// The samples' sequence numbers wrap from 0xFFFF to 0 with no sample
// counted as skipped; a lost sample is counted once, and the samples after
// it are in sequence again.
TEST_F(MotionHub, SequencesWrapAndALostSampleIsCountedOnce) {
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kSequence, 0xFFF0));
  AnnounceAll();
  SamplesRead(32);
  EXPECT_EQ(Hub(MotionHubBlock::kSequence), 0x10u);
  size_t from = 0;
  ASSERT_TRUE(CaptureInfo(&from)) << error;
  EXPECT_TRUE(After(from, "receivedFrames is 32\n"));
  EXPECT_TRUE(After(from, "frameSkipped is 0\n"));
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kLose, 1));
  SamplesRead(10, 1);
  ASSERT_TRUE(CaptureInfo(&from)) << error;
  EXPECT_TRUE(After(from, "receivedFrames is 41\n"));
  EXPECT_TRUE(After(from, "frameSkipped is 1\n"));
  EXPECT_EQ(Hub(MotionHubBlock::kSequence), 0x1Au);
}

// The capture's interval check on the image's virtual time: 2001 and 9999
// us between samples pass, 2000 and 10000 us are counted as errors; every
// interval is the hub's period exactly. The samples come on without end,
// so no silence is counted meanwhile; each period's statistics start at a
// channel start (the capture's start clears them), once the hub has sent
// two samples at the new period.
TEST_F(MotionHub, IntervalsOf2001And9999UsPassAnd2000And10000UsAreErrors) {
  using B = MotionHubBlock;
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  ASSERT_TRUE(host->MotionHubSet(B::kSamples, 0xFFFFFFFFu));
  AnnounceAll();
  auto number = [&](size_t from, std::string const& name) {
    std::lock_guard lock(mutex);
    size_t const at = transcript.find(name + " is ", from);
    return at == std::string::npos ? -1.0 : std::stod(transcript.substr(at + name.size() + 4));
  };
  struct Case {
    uint32_t periodUs;
    bool errors;
  } const cases[] = {{2001, false}, {2000, true}, {9999, false}, {10000, true}, {5000, false}};
  for (Case const& c : cases) {
    ASSERT_TRUE(host->MotionHubSet(B::kPeriod, c.periodUs));
    uint32_t const sent = Hub(B::kSent);
    ASSERT_TRUE(Until([&] { return Hub(B::kSent) >= sent + 2; })) << c.periodUs;
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    uint32_t const started = Hub(B::kSent);
    ASSERT_TRUE(Until([&] { return Hub(B::kSent) >= started + 10; })) << c.periodUs;
    size_t from = 0;
    ASSERT_TRUE(CaptureInfo(&from)) << error;
    EXPECT_EQ(number(from, "minInterval"), double(c.periodUs));
    EXPECT_EQ(number(from, "maxInterval"), double(c.periodUs));
    EXPECT_EQ(number(from, "frameSkipped"), 0.0) << c.periodUs;
    double const errors = number(from, "packetErrStat");
    if (c.errors) {
      EXPECT_GT(errors, 0.0) << c.periodUs;
    } else {
      EXPECT_EQ(errors, 0.0) << c.periodUs;
    }
  }
}

// An older hub (ring format 6, packets with a checksum): its samples are
// taken across the 8-bit sequence's wrap from 255 to 0, and a sample with a
// wrong checksum is dropped (the one after it counted as a skip); a rate
// exchange runs over the same ring.
TEST_F(MotionHub, AnOlderHubsSamplesWrapAtEightBitsAndABadChecksumDropsOne) {
  using B = MotionHubBlock;
  ASSERT_TRUE(host->MotionHubSet(B::kVersion, 5));
  ASSERT_TRUE(host->MotionHubSet(B::kControl, B::kLayOut));
  EXPECT_EQ(Hub(B::kControl), 1u) << "a version 5 hub";
  ASSERT_TRUE(host->MotionHubSet(B::kVersion, 6));
  ASSERT_TRUE(host->MotionHubLayOut(&error)) << error;
  ASSERT_TRUE(host->MotionHubSet(B::kSequence, 0xF0));
  AnnounceAll();
  SamplesRead(32);
  size_t from = 0;
  ASSERT_TRUE(CaptureInfo(&from)) << error;
  EXPECT_TRUE(After(from, "receivedFrames is 32\n"));
  EXPECT_TRUE(After(from, "frameSkipped is 0\n"));
  ASSERT_TRUE(host->MotionHubSet(B::kBadChecksums, 1));
  SamplesRead(10);
  ASSERT_TRUE(CaptureInfo(&from)) << error;
  EXPECT_TRUE(After(from, "receivedFrames is 42\n"));
  EXPECT_TRUE(After(from, "frameSkipped is 1\n"));
  CommandReply const r = RateGet();
  EXPECT_EQ(r.Status(), 0);
  EXPECT_EQ(Get<uint32_t>(r.record, 8), 200u);
}

// A started channel starts the capture's posting (the channel controller's
// start starts the motion capture): the hub's records go to the graph's
// pins (the channels' captures and lens controllers), every post taken;
// the channel's stop ends it.
TEST_F(MotionHub, AStartedChannelHasTheHubsRecordsPostedToTheGraph) {
  AnnounceAll();
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  SamplesRead(100);
  size_t from = 0;
  ASSERT_TRUE(CaptureInfo(&from)) << error;
  EXPECT_TRUE(After(from, "startReceiving is 1"));
  EXPECT_TRUE(After(from, "failedSendReport is 0 0 0"));
  EXPECT_TRUE(After(from, "packetErrStat is 0"));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_TRUE(CaptureInfo(&from)) << error;
  EXPECT_TRUE(After(from, "startReceiving is 0"));
}

// CISP_CMD_MOVRA2_CLOCK_SET gives the capture the pair it converts the
// hub's times with: with the capture's sample log on (property 0x901 bit
// 1), a sample read after each clock command names the pair written last
// (pair 0, then pair 1), on the ISP clock in ms (6 time codes a us).
TEST_F(MotionHub, TheClockCommandsPairConvertsTheHubsSampleTimes) {
  AnnounceAll();
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  ASSERT_EQ(WriteProperty(0x901, 2), kCIspCmdStatusDone);
  SamplesRead(1);
  EXPECT_TRUE(Logged("No Clock Sync Info between ISP and LUMBRE yet"));
  struct Case {
    uint64_t hubUs, ispCode;
    char const* line;
  } const cases[] = {
      {2000000, 6000000, "Sync Clock ISP 1000.000000 LUMBRE 2000.000000 ms"},
      {3000000, 18000000, "Sync Clock ISP 3000.000000 LUMBRE 3000.000000 ms"},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> clock = Record(CISP_CMD_MOVRA2_CLOCK_SET, 24);
    Put<uint64_t>(&clock, 8, c.hubUs);
    Put<uint64_t>(&clock, 16, c.ispCode);
    ASSERT_EQ(Status(clock), kCIspCmdStatusDone);
    SamplesRead(1);
    EXPECT_TRUE(Logged(c.line)) << c.line;
  }
  ASSERT_EQ(WriteProperty(0x901, 0), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// The hub's I2C and projector exchanges through the channel's property
// commands (0x905 to 0x908, run on the controller's task): a read from
// device 0x33 (the hub answers zeros), a write to its register 0x88, the
// projector's subscriptions; a lost or a late reply fails that exchange
// alone (-1) and the next is answered.
TEST_F(MotionHub, I2CAndProjectorExchangesRunThroughThePropertyCommands) {
  AnnounceAll();
  ASSERT_NO_FATAL_FAILURE(StartChannels());
  size_t from = 0;
  auto mark = [&] {
    std::lock_guard lock(mutex);
    from = transcript.size();
  };
  auto logged = [&](std::string const& line) { return Until([&] { return After(from, line); }); };
  struct Case {
    char const* what;
    uint32_t script, property, value;
    char const* line;
  } const cases[] = {
      {"a read", 0, 0x905, 0x01, "SendI2CReadMsgToLUMBRE() return = 0, readData = 0"},
      {"a write", 0, 0x906, 0x5A, "SendI2CWriteMsgToLUMBRE() return = 0, writeData = 90"},
      {"a read whose reply is lost", MotionHubBlock::kReplyLost, 0x905, 0x01,
       "SendI2CReadMsgToLUMBRE() return = -1, readData = 0"},
      {"a read answered late", MotionHubBlock::kReplyLate, 0x905, 0x01,
       "SendI2CReadMsgToLUMBRE() return = -1, readData = 0"},
      {"a read after them", 0, 0x905, 0x01, "SendI2CReadMsgToLUMBRE() return = 0, readData = 0"},
      {"a write whose reply is lost", MotionHubBlock::kReplyLost, 0x906, 0x11,
       "SendI2CWriteMsgToLUMBRE() return = -1, writeData = 17"},
      {"a proximity subscription", 0, 0x907, 1, "LUMBRE sub. hesker report. ret 0"},
      {"a detection-mode subscription lost", MotionHubBlock::kReplyLost, 0x908, 1,
       "LUMBRE sub. hesker detection mode. ret ffffffff"},
      {"its unsubscription", 0, 0x908, 0, "LUMBRE unsub. hesker detection mode. ret 0"},
  };
  for (Case const& c : cases) {
    if (c.script) {
      ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kScript, c.script)) << c.what;
    }
    mark();
    EXPECT_EQ(WriteProperty(c.property, c.value), kCIspCmdStatusDone) << c.what;
    EXPECT_TRUE(logged(c.line)) << c.what << ": " << [&] {
      std::lock_guard lock(mutex);
      return transcript.substr(from, 400);
    }();
  }
  // Malformed property commands change nothing and are refused.
  EXPECT_EQ(WriteProperty(0x905, 0x01, 16), kCIspCmdStatusFailed);
  EXPECT_EQ(WriteProperty(0x905, 0x01, 20, 7), kCIspCmdStatusFailed);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

}  // namespace
