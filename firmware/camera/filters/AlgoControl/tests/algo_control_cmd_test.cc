// The filter's properties and general commands on the kernel with the thin
// generation filter: every property written and read back (or left as the
// poster filled it), the trace control, host stepping through the
// property, the general commands changing the channel's settings, and
// malformed blocks, channels and indexes refused with nothing changed.
#include <gtest/gtest.h>

#include <cstring>

#include "algo_world.h"
#include "camera/shared_services.h"

namespace {

using algo_testing::World;

// Adds no state of its own. Each test runs its body inside h.Run, so an ASSERT that fails in the
// lambda leaves that lambda, not the test function around it.
class CameraAlgoControlCmd : public algo_testing::KernelTest {};

// Differs from every readBack value in the property table, so a read that stores nothing can be
// told from one that stores 0, 1 or a full word.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Posts a malformed block: refused, with an error line holding `text`.
void ExpectRefused(World& w, char const* what, uint32_t id, void* block, uint32_t length, char const* text) {
  // The log is emptied first so that the text searched for below can come from this post alone,
  // not from an earlier case in the caller's loop.
  yomble::testing::Clear();
  // The same memory serves as command and as answer, so a caller can compare the block before and
  // after to see whether a refused command wrote anything. A length of 0 posts a null command
  // pointer, while the answer pointer stays set.
  EXPECT_EQ(w.algo->Post(id, length ? block : nullptr, length, block, length), kAlgoControlRefused) << what;
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("ALGO ERR: "), std::string::npos) << what << ": " << log;
  EXPECT_NE(log.find(text), std::string::npos) << what << ": " << log;
}

// Channel 1 takes the writes and channel 0 serves as the control. The writes pile up through the
// loop without a reset between them, and the checks on the settings after the loop depend on that.
TEST_F(CameraAlgoControlCmd, PropertiesRoundTripAndUnreadableOnesLeaveTheValue) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    // Switches keep just on or off: 7 written to 0x1400, 9 to 0x1404 and 3 to 0x1413 all read back
    // as 1. The ids 0x802 and 0x80b return the full value written.
    struct Case {
      uint32_t id;
      uint32_t written;
      bool readable;
      // In the rows marked not readable the 0 is a filler and is never compared; those rows expect
      // kUntouched instead.
      uint32_t readBack;  // when readable
    } const cases[] = {
        {0x1400, 7, true, 1},       {0x1401, 1, true, 1},        {0x1402, 2, true, 1},
        {0x1403, 1, true, 1},       {0x1404, 9, true, 1},        {0x140c, 1, true, 1},
        {0x140d, 1, true, 1},       {0x140e, 1, true, 1},        {0x140f, 1, true, 1},
        {0x1410, 1, true, 1},       {0x1413, 3, true, 1},        {0x802, 0x12345678, true, 0x12345678},
        {0x80b, 0xFEDC, true, 0xFEDC},
        // Written only.
        {0x1405, 5, false, 0},      {0x1406, 6, false, 0},       {0x140b, 1, false, 0},
        {0x1414, 0x1FF, false, 0},  {0x1417, 1, false, 0},       {0x1423, 1, false, 0},
        // Of no effect, and unknown.
        {0x1407, 1, false, 0},      {0x1411, 1, false, 0},       {0x1422, 1, false, 0},
        {0x9999, 1, false, 0},
    };
    for (Case const& c : cases) {
      // A write returns 0 even for the ids of no effect and for the unknown 0x9999, so the return
      // value does not tell a caller whether a property exists.
      EXPECT_EQ(w.algo->PropertyWrite(1, c.id, c.written), 0u) << std::hex << c.id;
      uint32_t v = kUntouched;
      // The read returns 0 for unreadable ids too. A caller learns that nothing was answered only
      // from its variable keeping the value it had, which is why v is filled with the pattern
      // before each read.
      EXPECT_EQ(w.algo->PropertyRead(1, c.id, &v), 0u) << std::hex << c.id;
      EXPECT_EQ(v, c.readable ? c.readBack : kUntouched) << std::hex << c.id;
      // The other channel keeps its own settings.
      v = kUntouched;
      EXPECT_EQ(w.algo->PropertyRead(0, c.id, &v), 0u);
      if (c.readable) {
        EXPECT_EQ(v, 0u) << std::hex << c.id;
      }
    }
    // g refers to the channel's live settings, so the checks after the later write and after the
    // reset see the new values without fetching it again.
    sAlgoGeneralSettings const& g = w.D(1)->general;
    EXPECT_EQ(g.pdeEnable2, 1u);
    EXPECT_EQ(g.sqrtToneCurve, 1u);
    // 0x1414 was written with 0x1FF, which does not fit a byte; 0xFF is what the setting holds.
    EXPECT_EQ(g.visionByte, 0xFFu);
    EXPECT_EQ(g.propSwitch[kAlgoSwDestination], 1u);
    EXPECT_EQ(w.algo->ReprocessAsStill(), 1u);
    // Zero turns a switch off again.
    EXPECT_EQ(w.algo->PropertyWrite(1, 0x1400, 0), 0u);
    // Joining the two fields with OR checks both at once: the result is 0 only if both are 0.
    // pdeEnable2 was 1 a few lines above, so the single write to 0x1400 has to clear it as well.
    EXPECT_EQ(g.pdeEnable | g.pdeEnable2, 0u);
    EXPECT_EQ(Log(), "");
    // A reset gives the channel its defaults back.
    EXPECT_EQ(w.algo->Reset(1), 0u);
    // The defaults are not all zero: the switch goes back to 0, but focusPixelMain and the ratio
    // go back to 1. Code that resets by clearing the memory would fail the next two checks.
    EXPECT_EQ(g.propSwitch[kAlgoSwColourLTM], 0u);
    EXPECT_EQ(g.focusPixelMain, 1u);
    EXPECT_EQ(g.aeMasterSlaveRatio, 1.0f);
    w.Destroy();
  });
}

// In the values used here 0x10 asks for a topic to be set and the low four bits give its number:
// 0x11 sets bit 1, 0x18 sets bit 8, and 0x01, without the 0x10, clears bit 1 again. Topics add up
// in the mask, so changing one must leave the others as they are.
TEST_F(CameraAlgoControlCmd, TheTracePropertySetsAndClearsTopicsAnd101PrintsTheHelp) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1418, 0x11), 0u);
    EXPECT_EQ(w.algo->TraceMask(), 1u << 1);
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1418, 0x18), 0u);
    EXPECT_EQ(w.algo->TraceMask(), (1u << 1) | (1u << 8));
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1418, 0x01), 0u);
    EXPECT_EQ(w.algo->TraceMask(), 1u << 8);
    yomble::testing::Clear();
    // 101 is decimal, unlike the hexadecimal topic values around it. It prints the list and has to
    // leave the mask from the previous step standing.
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1418, 101), 0u);
    EXPECT_EQ(w.algo->TraceMask(), 1u << 8);
    // The list names topics by the value that switches them on, so it starts at 0x10 for topic 0,
    // and its 0x18 line belongs to bit 8, the one still set here.
    EXPECT_TRUE(Has("debugging tracing control property value for different use cases:\n  0x10: stillCap\n"))
        << Log();
    EXPECT_TRUE(Has("  0x18: hdrScore\n")) << Log();
    w.Destroy();
  });
}

// The test goes through three phases on one channel: switching host stepping on while no frame is
// being stepped, running a two-step frame with the host releasing the second step, and switching
// stepping off before the jobs complete.
TEST_F(CameraAlgoControlCmd, HostSteppingByThePropertyRunsOneStepAtATime) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    // Outside a multi-step frame a second write is refused with a line.
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1415, 0), 0u);
    // The first write turns host stepping on, even with a value of 0, and grants no steps to run
    // on their own.
    EXPECT_EQ(w.D(0)->hostSteps, 1u);
    EXPECT_EQ(w.D(0)->autoStepsLeft, 0u);
    // The refusal does not show in the return value, which is still 0; the log line checked next
    // is the sign of it.
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1415, 1), 0u);
    EXPECT_TRUE(Has("ALGO ERR: ")) << Log();
    EXPECT_TRUE(Has("Not in multi-step processing mode!")) << Log();
    // A pyramid frame of two steps: the first runs, the channel waits, the
    // host's step runs the second.
    w.algo->pyramidStep = true;
    // The pyramid settings on the controller, the channel and the frame are put in place before
    // the frame is queued, so that the frame is split into two steps.
    w.D(0)->bes.auxPyrEnable = 1;
    sAlgoFrameMeta m = World::PlainMeta(4);
    m.tm.prevMS = 1;
    m.pyramid = 2;
    ASSERT_EQ(w.Frame(0, m), 0u);
    // Just one job is in the flow, because host stepping is on and autoStepsLeft is 0. The channel
    // is back at ChIdle although the frame still has a step to go.
    ASSERT_EQ(w.flow->jobs.size(), 1u);
    EXPECT_EQ(w.State(0), ChIdle);
    // This is the same write that was refused above. It is accepted now because a multi-step frame
    // is waiting, and it leads to exactly one more job.
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1415, 1), 0u);
    ASSERT_EQ(w.flow->jobs.size(), 2u);
    // The value above the low four bits of pass has to be 2 for the second job.
    EXPECT_EQ(w.flow->jobs[1].x.pass >> 4, 2u);
    // The step granted by the write has been used up, so the count is back at 0 and does not carry
    // over to a later frame.
    EXPECT_EQ(w.D(0)->autoStepsLeft, 0u);
    // 0x1416 ends host stepping.
    EXPECT_EQ(w.algo->PropertyWrite(0, 0x1416, 1), 0u);
    EXPECT_EQ(w.D(0)->hostSteps, 0u);
    // The jobs are completed before the channel is stopped, and the count of free requests is read
    // last. Four free requests show that neither step kept its request.
    w.CompleteAll();
    ASSERT_EQ(w.algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(w.algo->RequestsFree(), 4u);
    w.Destroy();
  });
}

// Commands go to channel 1 with a different index or value for most of them, so that a setting
// stored in the wrong slot shows up in the checks that follow. Channel 0 is compared with its
// defaults at the end.
TEST_F(CameraAlgoControlCmd, GeneralCommandsChangeTheChannelsSettingsAndGettersAnswerThem) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    sAlgoGeneralSettings const& g = w.D(1)->general;
    // Output 3 is the highest one accepted; the test of malformed commands has output 4 refused.
    EXPECT_EQ(w.algo->VisionResEnable(1, true, 3), 0u);
    sBTRect const crop{10, 20, 300, 400};
    EXPECT_EQ(w.algo->VisionResCropSet(1, &crop, 2), 0u);
    EXPECT_EQ(w.algo->VisionResSizeSet(1, 640, 480, 1), 0u);
    EXPECT_EQ(w.algo->PDEEnable(1, true, false), 0u);
    EXPECT_EQ(w.algo->SuspendAWB(1, true), 0u);
    EXPECT_EQ(w.algo->SlaveCameraProcessingConfig(1, 3), 0u);
    bool const pixels[6] = {true, false, true, false, false, true};
    // The main switch is off while some entries of the array are on. The two are stored apart:
    // both main fields become 0 and the array is still copied entry by entry.
    EXPECT_EQ(w.algo->FocusPixelEnable(1, false, pixels), 0u);
    // The value 2 is stored as 1, as the check of rawPdpEnable shows, so this setting is a plain
    // switch.
    EXPECT_EQ(w.algo->RawPDPEnable(1, 2), 0u);
    EXPECT_EQ(w.algo->KeyPointConfigSet(1, 1, 2, 3, 4), 0u);
    EXPECT_EQ(w.algo->KeyPointEnableSet(1, true), 0u);
    EXPECT_EQ(w.algo->SetMetaDataRequired(1, 5, true, 1), 0u);
    // Bit 63 is the highest one accepted, 64 being refused elsewhere. It needs a 64-bit shift; a
    // 32-bit one could not reach it. The last argument picks the use case, so this call must not
    // disturb the mask of use case 1.
    EXPECT_EQ(w.algo->SetMetaDataRequired(1, 63, true, 0), 0u);
    EXPECT_EQ(w.algo->ManualControlEnable(1, 5, 2), 0u);
    EXPECT_EQ(w.algo->AEMasterSlaveRatioSet(1, 0.75f), 0u);
    EXPECT_EQ(w.algo->VIOEnable(1, true), 0u);
    EXPECT_EQ(g.visionResEnable[3], 1u);
    EXPECT_EQ(g.visionResCrop[2].x, 10);
    EXPECT_EQ(g.visionResCrop[2].height, 400);
    EXPECT_EQ(g.visionResW[1], 640u);
    EXPECT_EQ(g.visionResH[1], 480u);
    EXPECT_EQ(g.visionResSizeChanged, 1u);
    EXPECT_EQ(g.pdeEnable, 1u);
    EXPECT_EQ(g.pdeEnable2, 0u);
    EXPECT_EQ(g.awbSuspended, 1u);
    EXPECT_EQ(g.slaveCamProcMode, 3u);
    EXPECT_EQ(g.focusPixelMain | g.focusPixelMain2, 0u);
    // Entries 0, 2 and 5 were passed as true and must add up to 3; the next line adds up the other
    // three, which must give 0.
    EXPECT_EQ(g.focusPixelEnable[0] + g.focusPixelEnable[2] + g.focusPixelEnable[5], 3);
    EXPECT_EQ(g.focusPixelEnable[1] + g.focusPixelEnable[3] + g.focusPixelEnable[4], 0);
    EXPECT_EQ(g.rawPdpEnable, 1u);
    EXPECT_EQ(g.metaDataRequired[1], uint64_t{1} << 5);
    EXPECT_EQ(g.metaDataRequired[0], uint64_t{1} << 63);
    EXPECT_EQ(g.manualMode[5], 2u);
    EXPECT_EQ(g.aeMasterSlaveRatio, 0.75f);
    EXPECT_EQ(g.vioEnable, 1u);
    // Clearing takes the same bit and use case as setting did. Bit 5 was the only one set for use
    // case 1, so its mask drops to 0.
    EXPECT_EQ(w.algo->SetMetaDataRequired(1, 5, false, 1), 0u);
    EXPECT_EQ(g.metaDataRequired[1], 0u);
    uint16_t config[4] = {};
    EXPECT_EQ(w.algo->KeyPointConfigGet(1, config), 0u);
    // Each entry is given its own decimal place, so one comparison checks values and order: 1 + 20
    // + 300 + 4000 = 4321. Swapped entries would give another number.
    EXPECT_EQ(config[0] + 10 * config[1] + 100 * config[2] + 1000 * config[3], 4321);
    bool on = false;
    EXPECT_EQ(w.algo->KeyPointEnableGet(1, &on), 0u);
    EXPECT_TRUE(on);
    // The keypoint switch is the property's too.
    uint32_t v = kUntouched;
    EXPECT_EQ(w.algo->PropertyRead(1, 0x1413, &v), 0u);
    EXPECT_EQ(v, 1u);
    // Channel 0 saw none of it.
    EXPECT_EQ(w.D(0)->general.vioEnable, 0u);
    // The default is 1 here, so this would catch the FocusPixelEnable call on channel 1 reaching
    // channel 0 as well.
    EXPECT_EQ(w.D(0)->general.focusPixelMain, 1u);
    EXPECT_EQ(Log(), "");
    w.Destroy();
  });
}

// Each row breaks one thing: the channel, the length or an index. The expected text carries the
// command's number and the reason, so a row refused for another reason than the one meant fails.
TEST_F(CameraAlgoControlCmd, MalformedGeneralCommandsAreRefusedAndChangeNothing) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    struct Case {
      char const* what;
      uint32_t id;
      uint64_t channel;
      // The length given with the post. The block itself is 64 bytes in every row, so a short
      // length describes less memory than there is, never more.
      uint32_t length;
      // The names are byte offsets in the block: w16 is copied to offset 16, and so on. With a
      // length of 24, w24 lies just past the end that the command is told of.
      uint32_t w16, w20, w24;  // the words after the head
      char const* text;
    } const cases[] = {
        {"property write on channel 2", kAlgoCmdPropertyWrite, 2, 24, 0x1400, 1, 0, "command=1: ch=2 out of range"},
        {"property write too short", kAlgoCmdPropertyWrite, 0, 20, 0x1400, 1, 0, "command=1: argument block of 20"},
        {"property read of channel 9", kAlgoCmdPropertyRead, 9, 24, 0x1400, 0, 0, "command=2: ch=9 out of range"},
        {"vision output 4", kAlgoCmdVisionResEnable, 0, 24, 1, 4, 0, "command=185: ch=0 index out of range"},
        {"vision output all ones", kAlgoCmdVisionResEnable, 0, 24, 1, 0xFFFFFFFF, 0, "command=185: ch=0 index"},
        {"vision crop of output 4", kAlgoCmdVisionResCropSet, 0, 40, 4, 0, 0, "command=186: ch=0 index"},
        {"vision crop without its rectangle", kAlgoCmdVisionResCropSet, 0, 24, 0, 0, 0, "command=186: argument block"},
        {"vision size of output 7", kAlgoCmdVisionResSizeSet, 1, 24, 0x01E00280, 7, 0, "command=187: ch=1 index"},
        {"metadata use case 2", kAlgoCmdSetMetaDataRequired, 0, 32, 5, 1, 2, "command=203: ch=0 index"},
        {"metadata bit 64", kAlgoCmdSetMetaDataRequired, 0, 32, 64, 1, 0, "command=203: ch=0 index"},
        {"metadata too short", kAlgoCmdSetMetaDataRequired, 0, 24, 5, 1, 0, "command=203: argument block"},
        {"control type 6", kAlgoCmdManualControlEnable, 0, 24, 6, 2, 0, "command=205: ch=0 index"},
        {"keypoints of channel 3", kAlgoCmdKeyPointConfigSet, 3, 24, 1, 1, 0, "command=199: ch=3 out of range"},
        {"keypoint answer without a head", kAlgoCmdKeyPointConfigGet, 0, 8, 0, 0, 0, "command=201: argument block"},
        {"ratio on channel 5", kAlgoCmdAEMasterSlaveRatioSet, 5, 24, 0, 0, 0, "command=215: ch=5 out of range"},
        {"VIO without a channel", kAlgoCmdVIOEnable, 0, 0, 0, 0, 0, "command=217: argument block of 0"},
    };
    for (Case const& c : cases) {
      uint8_t block[64] = {};
      // The channel fills the first 8 bytes. Bytes 8 to 15 stay zero, and the command's own words
      // start at 16.
      std::memcpy(block, &c.channel, 8);
      std::memcpy(block + 16, &c.w16, 4);
      std::memcpy(block + 20, &c.w20, 4);
      std::memcpy(block + 24, &c.w24, 4);
      uint8_t before[64];
      // The copy covers the full 64 bytes, so an answer written past the posted length would be
      // noticed too.
      std::memcpy(before, block, sizeof block);
      ExpectRefused(w, c.what, c.id, block, c.length, c.text);
      EXPECT_EQ(std::memcmp(before, block, sizeof block), 0) << c.what;
    }
    // Nothing changed on either channel.
    for (unsigned long ch = 0; ch < 2; ++ch) {
      // A value-initialized settings object supplies the expected contents of the array compared
      // below.
      sAlgoGeneralSettings fresh{};
      sAlgoGeneralSettings const& g = w.D(ch)->general;
      EXPECT_EQ(std::memcmp(g.visionResEnable, fresh.visionResEnable, sizeof fresh.visionResEnable), 0);
      EXPECT_EQ(g.visionResW[3] | g.visionResH[3] | g.visionResSizeChanged, 0u);
      EXPECT_EQ(g.metaDataRequired[0] | g.metaDataRequired[1], 0u);
      EXPECT_EQ(g.pdeEnable, 0u);
      for (uint32_t m : g.manualMode) EXPECT_EQ(m, 0u);
      EXPECT_EQ(g.keyPointConfig[0], 0u);
      EXPECT_EQ(g.aeMasterSlaveRatio, 1.0f);
      EXPECT_EQ(g.vioEnable, 0u);
    }
    // A getter with nowhere to answer is refused before it is posted.
    EXPECT_EQ(w.algo->PropertyRead(0, 0x1400, nullptr), kAlgoControlRefused);
    // The null pointer is passed to the method itself here, so these calls do not go through
    // ExpectRefused and no log text is checked.
    EXPECT_EQ(w.algo->KeyPointEnableGet(0, nullptr), kAlgoControlRefused);
    EXPECT_EQ(w.algo->VisionResCropSet(0, nullptr, 0), kAlgoControlRefused);
    w.Destroy();
  });
}

// The three knobs share one signature for setting and one for getting, so the same steps run
// through pointers to members. The set call takes channel, value and use case in that order.
TEST_F(CameraAlgoControlCmd, KnobsByUseCaseRoundTripAndKeepTheirDefaultsElsewhere) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    using Set = unsigned int (CAlgoControl::*)(unsigned long, uint8_t, uint32_t);
    using Get = unsigned int (CAlgoControl::*)(unsigned long, uint8_t*, uint32_t);
    struct Case {
      char const* what;
      Set set;
      Get get;
    } const cases[] = {
        {"RNF strength", &CAlgoControl::RNFStrengthSet, &CAlgoControl::RNFStrengthGet},
        {"sharpening", &CAlgoControl::SHKnobSet, &CAlgoControl::SHKnobGet},
        {"local contrast", &CAlgoControl::LCEKnobSet, &CAlgoControl::LCEKnobGet},
    };
    for (Case const& c : cases) {
      // The defaults are read before anything is set. v starts at 0 each time, so the 128 has to
      // come from the getter.
      for (uint32_t uc = 0; uc < 3; ++uc) {
        uint8_t v = 0;
        EXPECT_EQ((w.algo->*c.get)(1, &v, uc), 0u) << c.what;
        EXPECT_EQ(v, 128u) << c.what << " default of use case " << uc;
      }
      // Only use case 2 of channel 1 changes. The reads that follow check it, then a neighbouring
      // use case, then the same use case on the other channel, where 128 must still stand.
      EXPECT_EQ((w.algo->*c.set)(1, 25, 2), 0u) << c.what;
      uint8_t v = 0;
      EXPECT_EQ((w.algo->*c.get)(1, &v, 2), 0u);
      EXPECT_EQ(v, 25u) << c.what;
      EXPECT_EQ((w.algo->*c.get)(1, &v, 1), 0u);
      EXPECT_EQ(v, 128u) << c.what;
      EXPECT_EQ((w.algo->*c.get)(0, &v, 2), 0u);
      EXPECT_EQ(v, 128u) << c.what << " on the other channel";
    }
    sAlgoKnobSettings const& k = w.D(1)->knobs;
    EXPECT_EQ(w.algo->HREnable(1, false, 1), 0u);
    // The three switches are read as decimal digits: 101 means on, off, on, so only use case 1 was
    // turned off.
    EXPECT_EQ(k.hrEnable[0] * 100 + k.hrEnable[1] * 10 + k.hrEnable[2], 101);
    // MBNR: mode 2 turns it off for that use case alone; a level pair marks
    // the change for the next set-up.
    EXPECT_EQ(w.algo->MBNREnable(1, 2, true, 0), 0u);
    EXPECT_EQ(k.mbnrOn[0], 0u);
    EXPECT_EQ(k.mbnrOn[1], 1u);
    // Mode 1 turns the same use case on again. The mode and the false flag passed here are what
    // MBNRConfigGet returns for use case 0 further down.
    EXPECT_EQ(w.algo->MBNREnable(1, 1, false, 0), 0u);
    EXPECT_EQ(k.mbnrOn[0], 1u);
    // Switching modes does not mark the levels as changed; only the MBNRConfig call below does.
    EXPECT_EQ(k.mbnrConfigChanged, 0u);
    // The arguments after the channel are the pair 7 and 9, then level 4, then use case 2. Level 4
    // is the highest one, as level 5 is refused in the next test.
    EXPECT_EQ(w.algo->MBNRConfig(1, 7, 9, 4, 2), 0u);
    EXPECT_EQ(k.mbnrConfigChanged, 1u);
    sAlgoMBNRRecord r{};
    EXPECT_EQ(w.algo->MBNRConfigGet(1, 2, &r), 0u);
    // Use case 2 still has mode 0, because the MBNREnable calls went to use case 0. Level 3
    // likewise keeps 128 beside the changed level 4.
    EXPECT_EQ(r.mode, 0u);
    EXPECT_EQ(r.level[4][0], 7u);
    EXPECT_EQ(r.level[4][1], 9u);
    EXPECT_EQ(r.level[3][0], 128u);
    // The record is used again without being cleared, so the mode of 1 and the flag of 0 have to
    // be written by this call.
    EXPECT_EQ(w.algo->MBNRConfigGet(1, 0, &r), 0u);
    EXPECT_EQ(r.mode, 1u);
    EXPECT_EQ(r.flag, 0u);
    // The square-root tone curve is the property's switch too.
    EXPECT_EQ(w.algo->SqrtToneCurveEnable(1, true), 0u);
    EXPECT_EQ(w.D(1)->general.sqrtToneCurve, 1u);
    EXPECT_EQ(Log(), "");
    // A reset gives every default back.
    EXPECT_EQ(w.algo->Reset(1), 0u);
    EXPECT_EQ(k.mbnr[2].level[4][0], 128u);
    EXPECT_EQ(k.hrEnable[1], 1u);
    EXPECT_EQ(k.mbnrConfigChanged, 0u);
    w.Destroy();
  });
}

// The world has one channel here, so channel 1 is already out of range. Besides bad use cases and
// levels, the rows cover blocks one word or more too short and an answer that does not exist.
TEST_F(CameraAlgoControlCmd, KnobsOutsideTheirUseCasesAndLevelsAreRefusedAndChangeNothing) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    struct Case {
      char const* what;
      uint32_t id;
      uint64_t channel;
      uint32_t length;
      // Which word holds the use case depends on the command: w20 for the strength, sharpening and
      // contrast knobs, w24 for MBNREnable, w28 for MBNRConfig and w16 for MBNRConfigGet.
      uint32_t w16, w20, w24, w28;
      char const* text;
    } const cases[] = {
        {"strength use case 3", kAlgoCmdRNFStrengthSet, 0, 24, 5, 3, 0, 0, "command=21: ch=0 use case or level"},
        {"strength answer of use case 9", kAlgoCmdRNFStrengthGet, 0, 24, 0, 9, 0, 0, "command=22: ch=0 use case"},
        {"strength on channel 1", kAlgoCmdRNFStrengthSet, 1, 24, 5, 0, 0, 0, "command=21: ch=1 out of range"},
        {"strength too short", kAlgoCmdRNFStrengthSet, 0, 20, 5, 0, 0, 0, "command=21: argument block of 20"},
        {"highlight use case 3", kAlgoCmdHREnable, 0, 24, 0, 3, 0, 0, "command=23: ch=0 use case"},
        {"MBNR use case 3", kAlgoCmdMBNREnable, 0, 32, 2, 1, 3, 0, "command=40: ch=0 use case"},
        {"MBNR mode without its use case", kAlgoCmdMBNREnable, 0, 24, 2, 1, 0, 0, "command=40: argument block"},
        {"MBNR level 5", kAlgoCmdMBNRConfig, 0, 32, 1, 2, 5, 0, "command=41: ch=0 use case or level"},
        {"MBNR level of use case 3", kAlgoCmdMBNRConfig, 0, 32, 1, 2, 0, 3, "command=41: ch=0 use case"},
        {"MBNR answer of use case 3", kAlgoCmdMBNRConfigGet, 0, 40, 3, 0, 0, 0, "command=42: ch=0 use case"},
        {"MBNR answer too short", kAlgoCmdMBNRConfigGet, 0, 32, 0, 0, 0, 0, "command=42: argument block of 32"},
        {"multi-scale configuration nothing computes", kAlgoCmdMsMBNRMConfigGet, 0, 96, 4032, 3024, 5, 0,
         "command=43: ch=0 no multi-scale configuration"},
        {"multi-scale answer too short", kAlgoCmdMsMBNRMConfigGet, 0, 92, 4032, 3024, 5, 0,
         "command=43: argument block of 92"},
        {"sharpening use case 3", kAlgoCmdSHKnobSet, 0, 24, 10, 3, 0, 0, "command=49: ch=0 use case"},
        {"sharpening answer of use case 4", kAlgoCmdSHKnobGet, 0, 24, 0, 4, 0, 0, "command=50: ch=0 use case"},
        {"contrast use case all ones", kAlgoCmdLCEKnobSet, 0, 24, 10, 0xFFFFFFFF, 0, 0, "command=78: ch=0 use"},
        {"contrast answer of use case 3", kAlgoCmdLCEKnobGet, 0, 24, 0, 3, 0, 0, "command=79: ch=0 use case"},
        {"sqrt curve on channel 4", kAlgoCmdSqrtToneCurveEnable, 4, 24, 1, 0, 0, 0, "command=77: ch=4 out of range"},
    };
    for (Case const& c : cases) {
      uint8_t block[128] = {};
      std::memcpy(block, &c.channel, 8);
      // The four words are copied in one go to offsets 16 to 31. The 128-byte block leaves room
      // for the longest length in the table, 96.
      uint32_t const words[4] = {c.w16, c.w20, c.w24, c.w28};
      std::memcpy(block + 16, words, sizeof words);
      uint8_t before[128];
      std::memcpy(before, block, sizeof block);
      ExpectRefused(w, c.what, c.id, block, c.length, c.text);
      EXPECT_EQ(std::memcmp(before, block, sizeof block), 0) << c.what << ": nothing answered";
    }
    sAlgoKnobSettings const& k = w.D(0)->knobs;
    for (unsigned uc = 0; uc < 3; ++uc) {
      EXPECT_EQ(k.rnfStrength[uc] & k.shKnob[uc] & k.lceKnob[uc], 128u) << uc;
      EXPECT_EQ(k.hrEnable[uc] & k.mbnrOn[uc], 1u) << uc;
      EXPECT_EQ(k.mbnr[uc].mode, 0u);
      for (auto const& pair : k.mbnr[uc].level) EXPECT_EQ(pair[0] & pair[1], 128u) << uc;
    }
    EXPECT_EQ(k.mbnrConfigChanged, 0u);
    EXPECT_EQ(w.D(0)->general.sqrtToneCurve, 0u);
    uint8_t* none = nullptr;
    EXPECT_EQ(w.algo->RNFStrengthGet(0, none, 0), kAlgoControlRefused);
    EXPECT_EQ(w.algo->MBNRConfigGet(0, 0, nullptr), kAlgoControlRefused);
    EXPECT_EQ(w.algo->MsMBNRMConfigGet(0, 4032, 3024, 5, nullptr), kAlgoControlRefused);
    w.Destroy();
  });
}

// A channel belongs to the group if its bit is set in the mask: 0x5 is binary 101, so channels 0
// and 2 are ordered and channel 1 is not.
TEST_F(CameraAlgoControlCmd, TheOrderingMaskSetsEachChannelsOrderAndZeroClearsTheGroup) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(3));
    // Values are planted by hand so that the clearing can be seen; without them the later checks
    // for 0 could pass on fields that were 0 from the start.
    w.algo->DualSync().masterKnown = 1;
    w.algo->DualSync().doneMask = 5;
    EXPECT_EQ(w.algo->MSControlEnable(0x5), 0u);
    EXPECT_EQ(w.algo->DualSync().active, 1u);
    EXPECT_EQ(w.algo->DualSync().channelMask, 5u);
    EXPECT_EQ(w.algo->DualSync().doneMask, 0u);
    EXPECT_EQ(w.algo->DualSync().lastPreview, 255u);
    // The digits stand for channels 0, 1 and 2, so 101 repeats the mask of 5.
    EXPECT_EQ(w.D(0)->orderSync * 100 + w.D(1)->orderSync * 10 + w.D(2)->orderSync, 101);
    // Frames still queued on a channel are reported with the change.
    w.StartChannel(2);
    sAlgoFrameMeta waiting = World::PlainMeta(3);
    waiting.triggered = 1;  // waits for its trigger
    // The frame is accepted, but with triggered set it stays in the input queue, and this is what
    // the warning below needs.
    ASSERT_EQ(w.Frame(2, waiting), 0u);
    yomble::testing::Clear();
    // Pending frames do not stop the change. The call returns 0, the group is cleared, and the log
    // has a warning in place of an error.
    EXPECT_EQ(w.algo->MSControlEnable(0), 0u);
    EXPECT_NE(Log().find("WRN: "), std::string::npos) << Log();
    EXPECT_NE(Log().find("there are frames pending in the preview input queue, ch=2"), std::string::npos) << Log();
    // Channel 0 was in the group as well but had no frame queued, so the warning must not name it.
    EXPECT_EQ(Log().find("ch=0"), std::string::npos) << Log();
    EXPECT_EQ(w.algo->DualSync().active, 0u);
    EXPECT_EQ(w.algo->DualSync().masterKnown, 0u);
    EXPECT_EQ(w.algo->DualSync().lastStill, 255u);
    for (unsigned long ch = 0; ch < 3; ++ch) EXPECT_EQ(w.D(ch)->orderSync, 0u) << ch;
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlCmd, ManualControlsAndTuningsAreCopiedInAndTheLTMBufferIsReusedOrReplaced) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    sAlgoManualSettings const& m = w.D(0)->manual;
    uint16_t const gains[3] = {300, 256, 400};
    // Three gains fill four places, the middle one being used twice: 300, 256, 400 becomes 300,
    // 256, 256, 400. The last argument picks the set, wb for false and wbAlt for true.
    EXPECT_EQ(w.algo->ManualControlConfigWB(0, gains, false), 0u);
    EXPECT_EQ(w.algo->ManualControlConfigWB(0, {1, 2, 3}, true), 0u);
    EXPECT_EQ(m.wb[0], 300u);
    EXPECT_EQ(m.wb[1], 256u);
    EXPECT_EQ(m.wb[2], 256u);
    EXPECT_EQ(m.wb[3], 400u);
    EXPECT_EQ(m.wbAlt[2], 2u);
    EXPECT_EQ(m.wbAlt[3], 3u);
    int16_t const ccm[9] = {1024, -10, -14, -20, 1044, -24, 0, -300, 1324};
    EXPECT_EQ(w.algo->ManualControlConfigCCM(0, ccm), 0u);
    EXPECT_EQ(std::memcmp(m.ccm, ccm, sizeof ccm), 0);
    uint16_t curve[kAlgoCurvePoints];
    for (unsigned i = 0; i < kAlgoCurvePoints; ++i) curve[i] = static_cast<uint16_t>(i * 16);
    EXPECT_EQ(w.algo->ManualControlConfigGTC(0, curve), 0u);
    // The caller's array is changed between the two calls. gtc must still hold 256 * 16 = 4096 at
    // its last point while ltmGtc gets 1, which shows that the first curve was copied and not
    // referred to.
    curve[256] = 1;
    EXPECT_EQ(w.algo->ManualControlConfigLTMGTC(0, curve), 0u);
    EXPECT_EQ(m.gtc[256], 4096u);
    EXPECT_EQ(m.ltmGtc[256], 1u);
    // The temporal filter's 16.16 values.
    EXPECT_EQ(w.algo->CTFParamSet(0, {65536, 32768, 0, 1, 131072}, {6, 7, 8, 9, 10}, {11, 12, 13}, {14, 15, 196608}),
              0u);
    // A value divided by 65536 gives the float: 65536 is 1.0, 32768 is 0.5, 131072 is 2.0 and
    // 196608 is 3.0. The groups of 5, 5, 3 and 3 values lie one after another, so index 15 is the
    // last value of the last group.
    EXPECT_EQ(m.ctfParams[0], 1.0f);
    EXPECT_EQ(m.ctfParams[1], 0.5f);
    EXPECT_EQ(m.ctfParams[4], 2.0f);
    EXPECT_EQ(m.ctfParams[15], 3.0f);
    EXPECT_EQ(m.ctfParamsSet, 1u);
    // The temporal filter's stop: once, again only when asked anew.
    IAlgoControlFlow* const video = w.D(0)->hVideoFlow;
    // The channel's video flow is swapped for a link whose log records the calls made to it. The
    // old pointer is put back below, before the channel is reset and the world destroyed.
    w.D(0)->hVideoFlow = &w.link[0];
    w.link[0].log.clear();
    sAlgoCmdHead head{0, 1};
    EXPECT_EQ(w.algo->Post(kAlgoCmdCTFStopRequest, &head, sizeof head), 0u);
    EXPECT_EQ(w.algo->Post(kAlgoCmdCTFStopRequest, &head, sizeof head), 0u);
    // Two requests were posted and both returned 0, but a single stop reached the flow;
    // ctfStopDone holds back the repeat.
    EXPECT_EQ(w.link[0].log, "StopCTF(0,0);");
    EXPECT_EQ(m.ctfStopDone & m.ctfOff, 1u);
    // The flag asks for a stop anew although one was already done. It arrives as the second
    // argument of StopCTF, 1 this time, and is cleared by the request so that it works once.
    w.D(0)->manual.ctfStopFlag = 1;
    EXPECT_EQ(w.algo->Post(kAlgoCmdCTFStopRequest, &head, sizeof head), 0u);
    EXPECT_EQ(w.link[0].log, "StopCTF(0,0);StopCTF(0,1);");
    EXPECT_EQ(m.ctfStopFlag, 0u);
    w.D(0)->hVideoFlow = video;
    // Bracketing tuning round-trips.
    uint8_t tuning[kAlgoBracketingTuningSize];
    // The value wraps at 256, so the pattern does not simply repeat the index: entry 37 is 259 and
    // is stored as 3.
    for (unsigned i = 0; i < sizeof tuning; ++i) tuning[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(w.algo->BracketingTuningSet(0, tuning, sizeof tuning), 0u);
    uint8_t back[kAlgoBracketingTuningSize] = {};
    EXPECT_EQ(w.algo->BracketingTuningGet(0, back, sizeof back), 0u);
    EXPECT_EQ(std::memcmp(back, tuning, sizeof tuning), 0);
    // LTM data: a smaller count reuses the buffer, a larger one replaces it.
    uint8_t data[9 * 40];
    for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
    // An entry takes 9 bytes, so a count of 20 needs 180. The table passed is 360 bytes long, and
    // the capacity follows the count, not the length of the table.
    EXPECT_EQ(w.algo->ManualControlConfigLTM(0, true, 20, data, sizeof data), 0u);
    uint8_t const* first = m.ltm.data;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m.ltm.capacity, 180u);
    EXPECT_EQ(m.ltm.count, 20u);
    EXPECT_EQ(m.ltm.valid, 1u);
    EXPECT_EQ(m.ltm.flag, 1u);
    EXPECT_EQ(w.algo->ManualControlConfigLTM(0, false, 10, data + 9, 90), 0u);
    // The pointer and the capacity stay as they were while the count drops to 10, so capacity and
    // count must not be taken for each other. The first byte is 9 because the source starts at
    // data + 9.
    EXPECT_EQ(m.ltm.data, first);
    EXPECT_EQ(m.ltm.capacity, 180u);
    EXPECT_EQ(m.ltm.count, 10u);
    EXPECT_EQ(m.ltm.data[0], 9u);
    EXPECT_EQ(w.algo->ManualControlConfigLTM(0, false, 40, data, sizeof data), 0u);
    // 40 entries need 360 bytes, more than the 180 held. The last byte is 359 - 256 = 103, which
    // shows that the data were copied to the end.
    EXPECT_EQ(m.ltm.capacity, 360u);
    EXPECT_EQ(m.ltm.data[359], static_cast<uint8_t>(359));
    EXPECT_EQ(Log(), "");
    // A reset empties the settings and keeps the buffer for the next data.
    EXPECT_EQ(w.algo->Reset(0), 0u);
    EXPECT_EQ(m.ltm.valid, 0u);
    // Reset has to treat the buffer apart from the other settings: valid drops to 0, yet the
    // capacity survives.
    EXPECT_EQ(m.ltm.capacity, 360u);
    EXPECT_EQ(m.wb[0], 0u);
    EXPECT_EQ(m.ctfParamsSet, 0u);
    w.Destroy();
  });
}

// The command blocks have the right size here; it is the table they point to that is missing or
// too short. LTM data are stored first, so that a refused replacement can be seen to leave them
// alone.
TEST_F(CameraAlgoControlCmd, MissingOrShortTablesAreRefusedAndChangeNothing) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    uint8_t data[9 * 4];
    for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(w.algo->ManualControlConfigLTM(0, false, 4, data, sizeof data), 0u);
    uint8_t table[2048];
    // A known filling lets the end of the test see whether the refused tuning answer wrote into
    // the table.
    std::memset(table, 0x5A, sizeof table);
    struct Case {
      char const* what;
      uint32_t id;
      bool withTable;
      // For the LTM rows b is the count of entries. A count of 100 needs 900 bytes, and the 891
      // given are 99 entries. The largest count, 65535, needs 589815 bytes, a size that 16 bits
      // cannot hold.
      uint32_t length, a, b;
      char const* text;
    } const cases[] = {
        {"gains without a table", kAlgoCmdManualControlConfigWB, false, 6, 0, 0, "command=206: ch=0 table of 0 bytes"},
        {"two gains", kAlgoCmdManualControlConfigWB, true, 4, 0, 0, "command=206: ch=0 table of 4 bytes, 6 needed"},
        {"matrix of eight", kAlgoCmdManualControlConfigCCM, true, 16, 0, 0, "command=207: ch=0 table of 16 bytes"},
        {"curve of 256", kAlgoCmdManualControlConfigGTC, true, 512, 0, 0, "command=208: ch=0 table of 512 bytes"},
        {"LTM curve without a table", kAlgoCmdManualControlConfigLTMGTC, false, 514, 0, 0, "command=210: ch=0"},
        {"LTM data shorter than its count", kAlgoCmdManualControlConfigLTM, true, 9 * 99, 1, 100,
         "command=209: ch=0 table of 891 bytes, 900 needed"},
        {"LTM data of the largest count", kAlgoCmdManualControlConfigLTM, true, 2048, 1, 65535,
         "589815 needed"},
        {"LTM data without a table", kAlgoCmdManualControlConfigLTM, false, 90, 0, 10, "command=209: ch=0 table of 0"},
        {"tuning of 1099", kAlgoCmdBracketingTuningSet, true, 1099, 0, 0, "command=211: ch=0 table of 1099 bytes"},
        {"tuning answer into 1000", kAlgoCmdBracketingTuningGet, true, 1000, 0, 0, "command=212: ch=0 table of 1000"},
    };
    for (Case const& c : cases) {
      // Without a table the address is 0 but the length stays as given. The refusal still reports
      // a table of 0 bytes, so the length does not count when the address is missing.
      sAlgoCmdTable t{{0, 1}, c.withTable ? reinterpret_cast<uintptr_t>(table) : 0, c.a, c.b, c.length, 0};
      ExpectRefused(w, c.what, c.id, &t, sizeof t, c.text);
    }
    sAlgoManualSettings const& m = w.D(0)->manual;
    EXPECT_EQ(m.wb[0] | m.wbAlt[0] | m.gtc[0] | m.ltmGtc[0], 0u);
    EXPECT_EQ(m.ccm[0], 0);
    EXPECT_EQ(m.bracketingTuning[0], 0u);
    // The held LTM data stand as they were.
    EXPECT_EQ(m.ltm.count, 4u);
    EXPECT_EQ(m.ltm.valid, 1u);
    EXPECT_EQ(m.ltm.capacity, 36u);
    // The bytes start at 1 and not 0, so a buffer that had been cleared would not match.
    EXPECT_EQ(std::memcmp(m.ltm.data, data, sizeof data), 0);
    // The answer was not written.
    for (unsigned i = 0; i < 1000; ++i) ASSERT_EQ(table[i], 0x5Au) << i;
    // The posting operations refuse a missing table before posting it.
    EXPECT_EQ(w.algo->BracketingTuningSet(0, nullptr, 1100), kAlgoControlRefused);
    EXPECT_EQ(w.algo->ManualControlConfigLTM(0, false, 1, nullptr, 9), kAlgoControlRefused);
    // A null table is accepted when the count is 0, since no bytes are needed, and it empties the
    // LTM data. The same null with a count of 1 is refused just above.
    EXPECT_EQ(w.algo->ManualControlConfigLTM(0, false, 0, nullptr, 0), 0u);
    EXPECT_EQ(m.ltm.count, 0u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlCmd, TheDepthOutputSwitchSetsItsStagesDecimation) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    CPipelineDecimationService decimation;
    // The service is found through a static pointer to this local object, so the pointer has to be
    // set back to null before the object goes out of scope.
    CPipelineDecimationService::instance = &decimation;
    EXPECT_EQ(w.algo->PDEEnable(1, true, true), 0u);
    int slot = -1, pipeline = 0;
    uint32_t pattern = 0, period = 0;
    EXPECT_EQ(decimation.GetConfigSetting(16, slot, pipeline, &pattern, &period), 0);
    EXPECT_EQ(pattern, 1u);
    // With both switches on, the period is 2; once the first is turned off below, it goes down to
    // 1.
    EXPECT_EQ(period, 2u);
    EXPECT_EQ(w.algo->PDEEnable(1, false, true), 0u);
    EXPECT_EQ(decimation.GetConfigSetting(16, slot, pipeline, &pattern, &period), 0);
    EXPECT_EQ(period, 1u);
    // Read as two digits, 1 means pdeEnable is 0 and pdeEnable2 is 1: the two arguments are stored
    // apart.
    EXPECT_EQ(w.D(1)->general.pdeEnable * 10 + w.D(1)->general.pdeEnable2, 1);
    CPipelineDecimationService::instance = nullptr;
    // Without the service the switches alone change.
    EXPECT_EQ(w.algo->PDEEnable(0, true, false), 0u);
    EXPECT_EQ(w.D(0)->general.pdeEnable, 1u);
    w.Destroy();
  });
}

}  // namespace
