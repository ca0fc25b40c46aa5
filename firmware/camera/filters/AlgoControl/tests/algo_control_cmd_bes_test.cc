// The back-end commands on the kernel with the thin generation filter: the
// outputs' sizes, formats, crops and switching, the pyramid output's size
// by source and level, the distortion queries without a configuration, and
// a table of malformed commands refused with nothing changed.
#include <gtest/gtest.h>

#include <cstring>

#include "algo_world.h"

namespace {

using algo_testing::World;

// Commands go through World's filter on the kernel, and the tests then read the channel's settings
// straight from its descriptor. The two size and word calculations need neither, so they are plain
// tests outside this fixture. Where a log line is expected, the log is cleared first, so that the
// line found can only come from the call under test.
class CameraAlgoControlBES : public algo_testing::KernelTest {};

// The level works in steps of 1024: k is level / 1024, and the size is halved once for each
// doubling of k. So 1536 gives k 1 and no halving, 3071 gives k 2 and one, 4096 gives k 4 and two,
// 8192 gives k 8 and three. Halving rounds up at each step: 1001 x 601 goes to 501 x 301, 251 x
// 151 and 126 x 76.
TEST(CameraAlgoControlBESSizes, ThePyramidOutputBySourceAndLevel) {
  struct Case {
    char const* what;
    uint8_t out0, out1, clr;
    uint16_t w0, h0, rows0, w1, h1;
    // One rectangle serves both crops, since the loop below stores it in both places; which one
    // counts depends on the outputs that are on. The colour block's 1002 x 750 is rounded down to
    // multiples of 4, giving 1000 x 748.
    sBTRect ref;  // output 0's scaler crop or the colour block's crop
    uint16_t vio[2];
    uint32_t level;
    uint16_t w, h;
    int32_t status;
    // True only where the output's own size is too small for its crop: 640 is less than half of
    // 1920, so 960 x 540 is answered in its place.
    bool limited;
  } const cases[] = {
      {"output 1, level 4096: halved twice", 0, 1, 0, 0, 0, 0, 1920, 1080, {}, {0, 0}, 4096, 480, 270, 0, false},
      {"output 0 wide, level 0: 1920 across, height from the old width", 1, 0, 0, 3840, 2160, 0, 0, 0,
       {0, 0, 3840, 2160}, {0, 0}, 0, 1920, 1080, 0, false},
      {"output 0 wide, level 1536: k 1 keeps it", 1, 0, 0, 3840, 2160, 0, 0, 0, {0, 0, 3840, 2160}, {0, 0}, 1536,
       3840, 2160, 0, false},
      {"output 0 with extra rows", 1, 0, 0, 1280, 712, 8, 0, 0, {0, 0, 1280, 720}, {0, 0}, 0, 1280, 720, 0, false},
      {"output 0 more than 2x below its crop: half the crop", 1, 0, 0, 640, 360, 0, 0, 0, {0, 0, 1920, 1080}, {0, 0},
       0, 960, 540, 0, true},
      {"the colour block's crop, rounded to 4", 0, 0, 1, 0, 0, 0, 0, 0, {0, 0, 1002, 750}, {0, 0}, 0, 1000, 748, 0,
       false},
      {"a fixed size wins, level 8192: three halvings, rounding up", 1, 1, 1, 3840, 2160, 0, 1920, 1080,
       {0, 0, 3840, 2160}, {1001, 601}, 8192, 126, 76, 0, false},
      {"level 2048 + 1023 (k 2): once", 0, 1, 0, 0, 0, 0, 1921, 1081, {}, {0, 0}, 3071, 961, 541, 0, false},
      {"no output", 0, 0, 0, 0, 0, 0, 0, 0, {}, {0, 0}, 4096, 0, 0, -1, false},
  };
  for (Case const& c : cases) {
    // Each case starts from fresh defaults, so a size or switch of the case before can't leak into
    // the next.
    sAlgoBESSettings b;
    AlgoBESDefaults(b);
    b.outEnable[0] = c.out0, b.outEnable[1] = c.out1, b.clrOutPending = c.clr;
    // The extra rows count towards the height: 712 + 8 gives the 720 expected of that case.
    b.outW[0] = c.w0, b.outH[0] = c.h0, b.outExtraRows[0] = c.rows0, b.outW[1] = c.w1, b.outH[1] = c.h1;
    b.scalerCrop[0] = c.ref;
    b.clrCrop = c.ref;
    b.vioOutSize[0] = c.vio[0], b.vioOutSize[1] = c.vio[1];
    sAlgoPyrVioAnswer const a = AlgoPyrVioOutputSize(b, c.level);
    EXPECT_EQ(a.width, c.w) << c.what;
    EXPECT_EQ(a.height, c.h) << c.what;
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.limited, c.limited) << c.what;
  }
}

TEST(CameraAlgoControlBESSizes, TheDistortionMetaWordsInTheDriversOrder) {
  sAlgoGdcQueryConfig cfg{};
  cfg.value = 0x1122334455667788ull;
  // Each element is ten times its index, so a wrong word shows which element landed there: word 0
  // is 10, element 1, and word 10 is 90, element 9.
  for (uint32_t i = 0; i < 12; ++i) cfg.c[i] = 10 * i;
  sAlgoGdcMetaWords const m = AlgoGdcMetaWords(cfg);
  // Words 8 and 9 are sums, 170 and 200, while the rest are single elements passed through.
  uint32_t const want[12] = {10, 20, 30, 40, 50, 60, 70, 80, 70 + 100, 80 + 120, 90, 100};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m.w[i], want[i]) << i;
  EXPECT_EQ(m.value, cfg.value);
  EXPECT_EQ(m.c0, 0u);
}

// One long run on channel 1 of two, so that each command is also checked against what the earlier
// ones left behind.
TEST_F(CameraAlgoControlBES, OutputsCropsAndSwitchesReachTheDescriptor) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    // A reference into the live descriptor, not a copy: the reads below see each command's effect,
    // and after the reset the restored defaults.
    sAlgoBESSettings const& b = w.D(1)->bes;
    // Defaults.
    EXPECT_EQ(b.outW[2], 640);
    EXPECT_EQ(b.outH[2], 480);
    EXPECT_EQ(b.outFormat[1], 4u);
    EXPECT_EQ(b.outPack[1], 1u);
    EXPECT_EQ(b.scalerCrop[3].width, 640u);
    EXPECT_EQ(b.gdcStrength[0], -1.0f);
    EXPECT_EQ(b.auxSclCascade, 2u);
    // Sizes: output 1 never has extra rows; 0 and 2 keep theirs.
    EXPECT_EQ(w.algo->OutputSizeSet(1, 1920, 1080, 16, 4, 5, 0), 0u);
    // The last argument is the output's index. The 16 rows asked for here are dropped, so
    // outExtraRows[1] is expected to be 0, while the same 16 on output 0 are kept.
    EXPECT_EQ(w.algo->OutputSizeSet(1, 1280, 720, 16, 6, 7, 1), 0u);
    EXPECT_EQ(w.algo->OutputSizeSet(1, 4000, 3000, 8, 4032, 3024, 2), 0u);
    EXPECT_EQ(b.outW[0], 1920);
    EXPECT_EQ(b.outExtraRows[0], 16);
    // Output 0's size is also copied to mainSize and output 1's to secondSize, so a change to the
    // size command has two places to keep in step.
    EXPECT_EQ(b.mainSize[0], 1920u);
    EXPECT_EQ(b.mainSize[1], 1080u);
    EXPECT_EQ(b.outExtraRows[1], 0);
    EXPECT_EQ(b.secondSize[0], 1280u);
    EXPECT_EQ(b.outExtraRows[2], 8);
    // The fourth and fifth arguments are stored with the output as given, here larger than the
    // 4000 x 3000 picture itself.
    EXPECT_EQ(b.outP4[2], 4032);
    EXPECT_EQ(b.outP5[2], 3024);
    EXPECT_EQ(b.configChanged, 1);
    // While the depth output is on no rows are added.
    EXPECT_EQ(w.algo->PropertyWrite(1, 0x1400, 1), 0u);
    // The same size and rows as the first call, so the 16 stored then must be overwritten with 0
    // and not just left alone.
    EXPECT_EQ(w.algo->OutputSizeSet(1, 1920, 1080, 16, 0, 0, 0), 0u);
    EXPECT_EQ(b.outExtraRows[0], 0);
    EXPECT_EQ(w.D(0)->bes.outW[0], 640);  // the other channel keeps its own
    // Formats, crops (four scaler crops), chroma, 1x crops.
    EXPECT_EQ(w.algo->OutputFormatSet(1, 20, 2, 2, true), 0u);
    EXPECT_EQ(b.outFormat[2], 20u);
    EXPECT_EQ(b.outPack[2], 2u);
    EXPECT_EQ(b.outFlag[2], 1);
    sBTRect const crop{8, 6, 1000, 500};
    // Index 3 is the last scaler crop. The 1x crops end at index 2, which the table of refused
    // commands relies on.
    EXPECT_EQ(w.algo->ScalerCropSet(1, &crop, 3), 0u);
    EXPECT_EQ(b.scalerCrop[3].x, 8u);
    EXPECT_EQ(b.scalerCrop[3].height, 500u);
    EXPECT_EQ(w.algo->Zoom1xCropSet(1, &crop, 2), 0u);
    EXPECT_EQ(b.zoom1xCrop[2].width, 1000u);
    EXPECT_EQ(w.algo->ChromaSampleOffsetSet(1, 3, 4, 1), 0u);
    EXPECT_EQ(b.chromaOffH[1], 3);
    EXPECT_EQ(b.chromaOffV[1], 4);
    // Sharpness is held at 10.
    EXPECT_EQ(w.algo->ScalerSharpnessKnobSet(1, 25), 0u);
    uint8_t k = 0;
    EXPECT_EQ(w.algo->ScalerSharpnessKnobGet(1, &k), 0u);
    // 25 is accepted and held at the limit, not refused; 7 is below it and comes back unchanged.
    EXPECT_EQ(k, 10);
    EXPECT_EQ(w.algo->ScalerSharpnessKnobSet(1, 7), 0u);
    EXPECT_EQ(w.algo->ScalerSharpnessKnobGet(1, &k), 0u);
    EXPECT_EQ(k, 7);
    // Filter-wide words.
    EXPECT_EQ(w.algo->VisAlgParamSet(1, 2, 3, 4), 0u);
    // These words belong to the filter and not to a channel, so the command takes no channel and
    // they are read from the filter itself.
    EXPECT_EQ(w.algo->VisAlgParams()[3], 4u);
    // Starts at 99 so that the 0 expected below must have been written by the call.
    uint32_t strips = 99;
    EXPECT_EQ(w.algo->StripProcessingFrameCntGet(&strips), 0u);
    EXPECT_EQ(strips, 0u);
    // Interleave, pyramid, tiled distortion, cascade, replay.
    EXPECT_EQ(w.algo->InterleaveSet(5, 1), 0u);
    // The 5 sent as the switch is kept as 1. The channel comes second in this call, unlike in the
    // calls around it.
    EXPECT_EQ(b.interleave, 1);
    EXPECT_EQ(w.algo->AuxSclPyrConfig(1, true, false, 0x1FF), 0u);
    EXPECT_EQ(b.auxPyrEnable, 1);
    EXPECT_EQ(b.auxPyrB, 0);
    // 0x1FF is 511, more than the field keeps; 0xFF, 255, is what remains of it.
    EXPECT_EQ(b.auxPyrParam, 0xFF);
    EXPECT_EQ(w.algo->TileGDCEnable(1, true, false, true, false), 0u);
    EXPECT_EQ(b.tileGdc[0], 1);
    EXPECT_EQ(b.tileGdc[2], 1);
    EXPECT_EQ(b.tileGdc[3], 0);
    EXPECT_EQ(w.algo->TileGDCStrengthSet(1, 0.25f, 0.75f), 0u);
    // The mark tells a strength that was set from the default of -1, which the first checks of
    // this test read.
    EXPECT_EQ(b.gdcStrengthSet, 1);
    EXPECT_EQ(b.gdcStrength[1], 0.75f);
    EXPECT_EQ(w.algo->AuxSclCascadeEnable(1, true), 0u);
    // The default is 2 and an enable stores 1, so the descriptor can tell a cascade switched on
    // from one no command has touched.
    EXPECT_EQ(b.auxSclCascade, 1u);
    EXPECT_EQ(w.algo->YUVReplayEnable(1, true), 0u);
    EXPECT_EQ(b.yuvReplay, 1);
    // The switch and its change mark are separate fields; the command has to set both.
    EXPECT_EQ(b.yuvReplayChanged, 1);
    // A reset gives the defaults back.
    EXPECT_EQ(w.algo->Reset(1), 0u);
    EXPECT_EQ(b.outW[0], 640);
    EXPECT_EQ(b.sharpnessKnob, 0);
    EXPECT_EQ(b.auxSclCascade, 2u);
    w.Destroy();
  });
}

// An output switched on for a frame turns on when that frame (or a later
// one) arrives, not before; the other outputs stay as they were.
TEST_F(CameraAlgoControlBES, AnOutputSwitchedOnForAFrameTurnsOnWhenThatFrameArrives) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    w.StartChannel(0);
    sAlgoBESSettings const& b = w.D(0)->bes;
    // The last argument is the frame number to wait for. Two outputs wait for different frames, 5
    // and 7, to show that each is judged by its own number.
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 1, true, 5), 0u);
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 2, true, 7), 0u);
    ASSERT_EQ(w.Frame(0, 4), 0u);
    EXPECT_EQ(b.outEnable[1], 0);
    // Frame 4 is before 5, so the request stays armed and the output stays off.
    EXPECT_EQ(b.outEnablePending[1], 1);
    w.CompleteAll();
    // Cleared by hand so that the 1 found after the next frame can only come from that frame's
    // switching. It goes through the descriptor because b is const.
    w.D(0)->bes.configChanged = 0;
    ASSERT_EQ(w.Frame(0, 6), 0u);  // frame 5 never came: 6 is past it
    EXPECT_EQ(b.outEnable[1], 1);
    EXPECT_EQ(b.outEnablePending[1], 0);
    EXPECT_EQ(b.configChanged, 1);
    EXPECT_EQ(b.outEnable[2], 0);
    // Frame 6 reaches 5 but not 7, so output 2 keeps waiting while output 1 is already on.
    EXPECT_EQ(b.outEnablePending[2], 1);
    EXPECT_EQ(b.outEnable[0], 0);
    w.CompleteAll();
    ASSERT_EQ(w.Frame(0, 7), 0u);
    // A frame equal to the number is enough: 7 turns on the output armed for 7.
    EXPECT_EQ(b.outEnable[2], 1);
    EXPECT_EQ(b.outEnablePending[2], 0);
    w.CompleteAll();
    // A stop withdraws what is still armed.
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 0, true, 9), 0u);
    EXPECT_EQ(w.algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(b.outEnablePending[0], 0);
    w.StartChannel(0);
    // Frame 9 is the very number output 0 was armed for, so a mark that survived the stop and the
    // restart would turn it on here.
    ASSERT_EQ(w.Frame(0, 9), 0u);
    EXPECT_EQ(b.outEnable[0], 0);
    w.CompleteAll();
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlBES, OutputSwitchingWithAndWithoutAFrameParameter) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    sAlgoBESSettings const& b = w.D(0)->bes;
    // An enable with a parameter only marks the output pending.
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 1, true, 5), 0u);
    EXPECT_EQ(b.outEnablePending[1], 1);
    EXPECT_EQ(b.outEnableParam[1], 5u);
    EXPECT_EQ(b.outEnable[1], 0);
    // Arming alone changes nothing the hardware setup depends on yet, so the change mark stays 0
    // until an output really switches.
    EXPECT_EQ(b.configChanged, 0);
    // A disable withdraws it: the mark cleared, the parameter 0, the output off.
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 1, false, 0), 0u);
    EXPECT_EQ(b.outEnablePending[1], 0);
    EXPECT_EQ(b.outEnableParam[1], 0u);
    EXPECT_EQ(b.outEnable[1], 0);
    // Set although the output was off before and after: a disable marks the configuration changed
    // in any case here.
    EXPECT_EQ(b.configChanged, 1);
    // Enables without a parameter switch at once; both outputs on.
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 0, true, 0), 0u);
    // Parameter 0 means at once, which is why frame 0 can't be waited for through this argument.
    EXPECT_EQ(b.outBothEnabled, 0);
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 1, true, 0), 0u);
    EXPECT_EQ(b.outEnable[0], 1);
    EXPECT_EQ(b.outBothEnabled, 1);
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 2, true, 0), 0u);
    EXPECT_EQ(b.outEnable[2], 1);
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 0, false, 0), 0u);
    // Outputs 1 and 2 are still on at this point and the flag is 0, so it stands for outputs 0 and
    // 1 together and not for any two outputs.
    EXPECT_EQ(b.outBothEnabled, 0);

    // The pyramid output through the command: 1920 x 1080 on output 1.
    EXPECT_EQ(w.algo->OutputSizeSet(0, 1920, 1080, 0, 0, 0, 1), 0u);
    uint16_t pw = 0, ph = 0;
    // Output 0 was just switched off, so output 1's size is the source. Level 4096 is k 4, two
    // halvings: 1920 to 960 to 480 and 1080 to 540 to 270.
    EXPECT_EQ(w.algo->PYRVIOOutputConfig(0, &pw, &ph, 4096), 0);
    EXPECT_EQ(pw, 480);
    EXPECT_EQ(ph, 270);
    // No output at all: -1, 0 x 0 and the line.
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 1, false, 0), 0u);
    EXPECT_EQ(w.algo->OutputStreamEnable(0, 2, false, 0), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(w.algo->PYRVIOOutputConfig(0, &pw, &ph, 4096), -1);
    // The variables still held 480 and 270 from the call before, so the zeros show that a failing
    // call writes its answers too.
    EXPECT_EQ(pw, 0);
    EXPECT_EQ(ph, 0);
    EXPECT_NE(yomble::testing::Snapshot().find("No output is enabled!"), std::string::npos);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlBES, DistortionQueriesWithoutAConfigurationFallBack) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    sAlgoGdcQueryConfig cfg{};
    // Elements 9 and 10 are the width and height that the rectangle falls back to.
    cfg.c[9] = 1920, cfg.c[10] = 1080;
    // Filled with other values so that each of the four fields must be overwritten, the zero
    // origin included.
    sBTRect rect{1, 2, 3, 4};
    yomble::testing::Clear();
    // Having no configuration is not an error for the caller: the status is 0, the answer is the
    // whole 1920 x 1080 and only the log tells the difference.
    EXPECT_EQ(w.algo->BESOutputValidRectGet(1, cfg, &rect), 0u);
    EXPECT_EQ(rect.x, 0u);
    EXPECT_EQ(rect.y, 0u);
    EXPECT_EQ(rect.width, 1920u);
    EXPECT_EQ(rect.height, 1080u);
    EXPECT_NE(yomble::testing::Snapshot().find("ch=1, no GDC config available!"), std::string::npos);
    float strength = 0.0f;
    EXPECT_EQ(w.algo->MaxGDCStrengthGet(1, cfg, &strength), 0u);
    // The strength's fallback is a fixed 0.6, not the 0 the variable started with.
    EXPECT_FLOAT_EQ(strength, 0.6f);
    // The tile lines: the platform's largest frame height without a configuration.
    uint32_t lines = 0;
    EXPECT_EQ(w.algo->MaxInputTileLinesGet(1, 16, &lines), 0u);
    EXPECT_EQ(lines, 3176u);
    // The answer is kept in the channel's settings as well as returned, so this query does change
    // the descriptor.
    EXPECT_EQ(w.D(1)->bes.maxInputTileLines, 3176u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlBES, MalformedCommandsAreRefusedAndChangeNothing) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    // Gives channel 1 settings that differ from the defaults, so a refused command that reset them
    // would be noticed as well.
    EXPECT_EQ(w.algo->OutputSizeSet(1, 1920, 1080, 4, 0, 0, 0), 0u);
    sAlgoBESSettings before[2];
    // Copied as raw bytes because the comparison at the end is by bytes: a member by member copy
    // need not carry the padding over.
    std::memcpy(&before[0], &w.D(0)->bes, sizeof before[0]);
    std::memcpy(&before[1], &w.D(1)->bes, sizeof before[1]);
    sBTRect const crop{1, 1, 10, 10};
    struct Case {
      char const* what;
      unsigned int status;
      char const* text;
    };
    // The commands run here, while the table is being filled, and a braced list is evaluated in
    // the order written. The loop below only looks at the statuses they returned.
    Case const cases[] = {
        {"size of output 3", w.algo->OutputSizeSet(1, 1, 1, 1, 1, 1, 3), "out of range"},
        {"format of output 3", w.algo->OutputFormatSet(1, 1, 1, 3, true), "out of range"},
        {"scaler crop 4", w.algo->ScalerCropSet(1, &crop, 4), "out of range"},
        {"1x crop 3", w.algo->Zoom1xCropSet(1, &crop, 3), "out of range"},
        {"chroma of output 7", w.algo->ChromaSampleOffsetSet(1, 1, 1, 7), "out of range"},
        {"stream of output 3", w.algo->OutputStreamEnable(1, 3, false, 0), "out of range"},
        {"pending stream of output 0xFFFFFFFF", w.algo->OutputStreamEnable(1, 0xFFFFFFFFu, true, 9), "out of range"},
        {"size on channel 2", w.algo->OutputSizeSet(2, 1, 1, 1, 1, 1, 0), "ch=2 out of range"},
        {"replay on channel 99", w.algo->YUVReplayEnable(99, true), "ch=99 out of range"},
    };
    // A refusal has its own status, so it can't be mistaken for a command that ran and answered 0.
    for (Case const& c : cases) EXPECT_EQ(c.status, kAlgoControlRefused) << c.what;
    // Blocks too short for their command (and no block at all).
    uint8_t block[96] = {};
    struct Short {
      // The odd lengths, 31, 39, 23 and 95, stop one byte short of a multiple of eight, so a
      // length check that is off by one lets them through.
      uint32_t id, length;
    } const shorts[] = {{kAlgoCmdOutputSizeSet, 31},         {kAlgoCmdOutputFormatSet, 16},
                        {kAlgoCmdScalerCropSet, 39},         {kAlgoCmdChromaSampleOffsetSet, 23},
                        {kAlgoCmdOutputStreamEnable, 24},    {kAlgoCmdPYRVIOOutputConfig, 31},
                        {kAlgoCmdBESOutputValidRectGet, 95}, {kAlgoCmdMaxGDCStrengthGet, 8},
                        {kAlgoCmdTileGDCStrengthSet, 23},    {kAlgoCmdVisAlgParamSet, 0},
                        {kAlgoCmdMaxInputTileLinesGet, 0}};
    for (Short const& s : shorts) {
      yomble::testing::Clear();
      // The block starts with channel 1, which exists, so that the length is what the command is
      // refused for.
      uint64_t const one = 1;
      std::memcpy(block, &one, sizeof one);
      // Length 0 goes with a null pointer, which covers a command sent with no block; the others
      // point at a buffer larger than the length they state.
      EXPECT_EQ(w.algo->Post(s.id, s.length ? block : nullptr, s.length), kAlgoControlRefused) << s.id;
      EXPECT_NE(yomble::testing::Snapshot().find("ALGO ERR: "), std::string::npos) << s.id;
    }
    // Both channels are compared, since a refused index or channel number could otherwise have
    // written into the neighbour's settings.
    EXPECT_EQ(std::memcmp(&before[0], &w.D(0)->bes, sizeof before[0]), 0);
    EXPECT_EQ(std::memcmp(&before[1], &w.D(1)->bes, sizeof before[1]), 0);
    // The filter-wide words lie outside the descriptors compared above, so they need a check of
    // their own.
    EXPECT_EQ(w.algo->VisAlgParams()[0], 0u);
    // The filter still serves the channel.
    EXPECT_EQ(w.algo->OutputSizeSet(1, 800, 600, 0, 0, 0, 2), 0u);
    EXPECT_EQ(w.D(1)->bes.outW[2], 800);
    w.Destroy();
  });
}

}  // namespace
