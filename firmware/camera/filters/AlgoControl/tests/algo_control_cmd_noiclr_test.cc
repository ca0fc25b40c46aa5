// The noise, colour and tone commands on the kernel with the thin
// generation filter: the temporal filter's switch and control bits, TNR
// averaging, knobs, thumbnails and HITH counts, gamma writes and reads,
// colour conversion and crops by flow type, the output switch, and
// malformed blocks, channels, flow types, thumbnail indexes and gamma
// ranges refused with nothing changed.
#include <gtest/gtest.h>

#include <cstring>

#include "algo_world.h"

namespace {

using algo_testing::World;

// Settings are written by command and read back from the channel's descriptor, often several
// fields at once: small values are packed into one decimal number, so 79 means a 7 and a 9. An
// empty log at the end of a test shows that nothing was refused on the way. Refusals are checked
// by status, by log text and by comparing the whole settings block before and after.
class CameraAlgoControlNoiClrCmd : public algo_testing::KernelTest {};

// Compares every byte of the settings, so a field added later is covered without being listed
// here; padding bytes count too.
bool SameClr(sAlgoNoiClrSettings const& a, sAlgoNoiClrSettings const& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Follows the control word through its bits. Bit 0 is on and bit 1 is off, bit 2 is the
// configuration flag and bit 3 the lock, so 13 is 8 + 4 + 1 and 14 is 8 + 4 + 2. The switch must
// exchange bits 0 and 1 without disturbing the upper two.
TEST_F(CameraAlgoControlNoiClrCmd, TheTemporalFilterSwitchAndControlBits) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    sAlgoNoiClrSettings& c = w.D(0)->clr;
    // The manual settings carry a second copy of the off state, which has to follow the switch
    // together with the control word.
    uint8_t const& off = w.D(0)->manual.ctfOff;
    // A fresh channel has both low bits set, 1 + 2. The first switch command settles it to one of
    // them.
    EXPECT_EQ(c.ctfCtrl, 3u);
    EXPECT_EQ(off, 1u);
    EXPECT_EQ(c.ctfConfig[0] * 10 + c.ctfConfig[1], 11);
    EXPECT_EQ(c.ctfBufFormat, 3u);
    // Off, then on: the count starts over; on again leaves it.
    c.ctfFramesOn = 9;
    EXPECT_EQ(w.algo->TFEnable(0, false), 0u);
    // Switching off leaves the count alone; it is the change from off to on that clears it.
    EXPECT_EQ(c.ctfFramesOn, 9u);
    EXPECT_EQ(c.ctfCtrl, 2u);
    EXPECT_EQ(w.algo->TFEnable(0, true), 0u);
    EXPECT_EQ(c.ctfFramesOn, 0u);
    EXPECT_EQ(c.ctfCtrl, 1u);
    EXPECT_EQ(off, 0u);
    // A value other than 0, so that a second enable that wrongly restarted the count would show.
    c.ctfFramesOn = 4;
    EXPECT_EQ(w.algo->TFEnable(0, true), 0u);
    EXPECT_EQ(c.ctfFramesOn, 4u);
    // The configuration flag is bit 2, the lock of block 28 bit 3; other
    // blocks are not locked.
    EXPECT_EQ(w.algo->TFConfig(0, 7, 9, true), 0u);
    // Bit 2 joins bit 0: 4 + 1. The flag is also kept in a field of its own, checked next.
    EXPECT_EQ(c.ctfCtrl, 5u);
    EXPECT_EQ(c.ctfConfigFlag, 1u);
    EXPECT_EQ(c.ctfConfig[0] * 10 + c.ctfConfig[1], 79);
    EXPECT_EQ(w.algo->SubBlockLock(0, 27, true), 0u);
    EXPECT_EQ(c.ctfCtrl, 5u);
    EXPECT_EQ(w.algo->SubBlockLock(0, 28, true), 0u);
    EXPECT_EQ(c.ctfCtrl, 13u);
    EXPECT_EQ(w.algo->TFEnable(0, false), 0u);
    // Off while configured and locked: 1 is exchanged for 2 and the 4 and 8 stay, 14 in all.
    EXPECT_EQ(c.ctfCtrl, 14u);
    EXPECT_EQ(w.algo->SubBlockLock(0, 28, false), 0u);
    EXPECT_EQ(w.algo->TFConfig(0, 1, 1, false), 0u);
    // With the lock and the flag both taken back, only the off bit is left.
    EXPECT_EQ(c.ctfCtrl, 2u);
    // Pixel formats 0-3 are kept plus one, any other as 255.
    struct Format {
      uint32_t in;
      uint8_t kept;
    } const formats[] = {{0, 1}, {3, 4}, {4, 255}, {0xFFFFFFFF, 255}};
    // 4 is the first value outside the range and all ones the last; both must give 255, and the
    // addition must not wrap all ones round to 0.
    for (Format const& f : formats) {
      EXPECT_EQ(w.algo->BufConfig(0, f.in), 0u);
      EXPECT_EQ(c.ctfBufFormat, f.kept) << f.in;
    }
    // TNR averaging: any non-zero switch is on; off to on restarts the count.
    c.tnrAvgCount = 6;
    // Posted as a block to send 5 as the switch. It is kept as 1 beside mode 2, hence the 12
    // below.
    sAlgoCmdPair p{{0, 1}, 5, 2};
    EXPECT_EQ(w.algo->Post(kAlgoCmdTFTNRAverageEnable, &p, sizeof p), 0u);
    EXPECT_EQ(c.tnrAvgOn * 10 + c.tnrAvgMode, 12u);
    EXPECT_EQ(c.tnrAvgCount, 0u);
    c.tnrAvgCount = 3;
    EXPECT_EQ(w.algo->TFTNRAverageEnable(0, 1, 1), 0u);
    // Averaging was already on, so the count stays at 3 even though this call also changes the
    // mode from 2 to 1.
    EXPECT_EQ(c.tnrAvgCount, 3u);
    EXPECT_EQ(w.algo->TFTNRAverageFrameCountSet(0, 8), 0u);
    EXPECT_EQ(c.tnrAvgFrames, 8u);
    EXPECT_EQ(Log(), "");
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlNoiClrCmd, KnobsColourAndToneSettingsChangeOnlyTheirChannel) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    sAlgoNoiClrSettings& c = w.D(1)->clr;
    // A copy of the other channel taken before any command. It serves twice: channel 0 must still
    // equal it at the end, and channel 1 must equal it again after its reset.
    sAlgoNoiClrSettings const fresh = w.D(0)->clr;
    // The two flow types have their own coefficients; only those of type 1 are replaced below, and
    // type 0 must keep its 1224.
    EXPECT_EQ(c.csc[1].coeff[0] * 1 + c.csc[1].coeff[8], 1224 - 333);
    EXPECT_EQ(c.csc[0].settings.outOffset[2], 32768);
    EXPECT_EQ(c.csc[0].settings.highClip[0], 65535u);
    EXPECT_EQ(c.hithParamA * 10 + c.hithParamB, 11);

    EXPECT_EQ(w.algo->NFKnobSet(1, 40), 0u);
    uint8_t knob = 0;
    EXPECT_EQ(w.algo->NFKnobGet(1, &knob), 0u);
    EXPECT_EQ(knob, 40u);
    // The chroma knob answered is the one the last frame used.
    c.cnfKnobEffective = 99;
    EXPECT_EQ(w.algo->CNFKnobGet(1, &knob), 0u);
    EXPECT_EQ(knob, 99u);
    EXPECT_EQ(w.algo->CNFEnable(1, true, true), 0u);
    // With the last argument set, cnfEnable is 0 and cnfEnable2 is 1, packed as 1. Without it both
    // are 1, packed as 11.
    EXPECT_EQ(c.cnfEnable * 10 + c.cnfEnable2, 1);
    EXPECT_EQ(w.algo->CNFEnable(1, true, false), 0u);
    EXPECT_EQ(c.cnfEnable * 10 + c.cnfEnable2, 11);

    int16_t const coeffs[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(w.algo->CSCCoefficientsSet(1, coeffs, 1), 0u);
    EXPECT_EQ(std::memcmp(c.csc[1].coeff, coeffs, sizeof coeffs), 0);
    EXPECT_EQ(c.csc[0].coeff[0], 1224);
    sAlgoCSCSettings s{};
    s.inOffset[0] = -64;
    s.highClip[2] = 4095;
    EXPECT_EQ(w.algo->CSCConfigSet(1, &s, 0), 0u);
    EXPECT_EQ(c.csc[0].settings.inOffset[0], -64);
    EXPECT_EQ(c.csc[0].settings.highClip[2], 4095u);
    // The settings of flow type 1 keep their default clip, so the write to type 0 stayed within
    // its own entry.
    EXPECT_EQ(c.csc[1].settings.highClip[2], 65535u);

    // Thumbnails: the count follows the enables that change.
    EXPECT_EQ(w.algo->ThumbnailConfigSet(1, 2, 1, 3, 4), 0u);
    // The enable goes from 1 to 5, which is on to on, so the count must not rise a second time.
    EXPECT_EQ(w.algo->ThumbnailConfigSet(1, 2, 5, 3, 4), 0u);
    EXPECT_EQ(c.thumbCount, 1u);
    EXPECT_EQ(w.algo->ThumbnailConfigSet(1, 5, 1, 0, 0), 0u);
    EXPECT_EQ(c.thumbCount, 2u);
    EXPECT_EQ(w.algo->ThumbnailConfigSet(1, 2, 0, 0, 0), 0u);
    EXPECT_EQ(c.thumbCount, 1u);
    // Switching off also stores the zeros passed with it. Both fields are unsigned, so the sum is
    // 0 only if each is.
    EXPECT_EQ(c.thumbGenerator[5] + c.thumbInput[2], 0u);
    // Thumbnail 5 is already on from above. Only 0 and 2 are new, so the count goes from 1 to 3;
    // adding up all the enables would give 4.
    uint8_t const enables[6] = {1, 0, 1, 0, 0, 1};
    uint32_t const a[4] = {10, 20, 100, 50}, b[4] = {0, 0, 640, 480};
    EXPECT_EQ(w.algo->HITHStatConfig(1, enables, 2, 3, a, b, 4, 8, (16u << 16) | 32u), 0u);
    EXPECT_EQ(c.thumbCount, 3u);
    EXPECT_EQ(c.hithParamA * 10 + c.hithParamB, 23);
    // The rectangles arrive as origin and size but are kept with their far corner: 10 + 100 is 110
    // and 20 + 50 is 70. The second one starts at 0, so its corner equals its size.
    EXPECT_EQ(c.hithRect[0][2] * 1000 + c.hithRect[0][3], 110070u);
    EXPECT_EQ(c.hithRect[1][2] * 1000 + c.hithRect[1][3], 640480u);
    EXPECT_EQ(c.thumbDownsample[0] * 10 + c.thumbDownsample[1], 48);
    // The block size comes as one word with the first dimension in the low half: 32 low and 16
    // high give 3216.
    EXPECT_EQ(c.localHistBlock[0] * 100 + c.localHistBlock[1], 3216);
    EXPECT_EQ(w.algo->ThumbnailDownsampleSet(1, 2, 2), 0u);
    EXPECT_EQ(w.algo->LocalHistConfigSet(1, 1, 64, 48), 0u);
    // Input 1, block 64 x 48: 10000 + 6400 + 48.
    EXPECT_EQ(c.localHistInput * 10000 + c.localHistBlock[0] * 100 + c.localHistBlock[1], 16448u);
    EXPECT_EQ(w.algo->LTMGridConfig(1, -8, -4, 120, 90), 0u);
    // The grid's origin may be negative, so it has to stay signed all the way: -80 - 4 is -84.
    EXPECT_EQ(c.ltmGrid[0] * 10 + c.ltmGrid[1], -84);
    EXPECT_EQ(c.ltmGridBlock[0] * 100 + c.ltmGridBlock[1], 12090);
    EXPECT_EQ(w.algo->LTMCompGainConfig(1, 5, 6), 0u);
    EXPECT_EQ(w.algo->LTMRGBToneCurveEnable(1, true), 0u);
    EXPECT_EQ(w.algo->LTMProcModeSet(1, 2), 0u);
    EXPECT_EQ(w.algo->LTMMetaDataConfig(1, true), 0u);
    EXPECT_EQ(c.ltmRgbToneCurve * 10 + c.ltmProcMode, 12u);
    // This one is kept in the general settings and not with the colour settings, so SameClr does
    // not see it.
    EXPECT_EQ(w.D(1)->general.ltmMetaData, 1u);

    // The colour block's output: format, crop by flow type, the switch.
    EXPECT_EQ(w.algo->ClrProcOutputFormatSet(1, 3, true), 0u);
    EXPECT_EQ(c.clrOutFormat * 10 + c.clrOutFlag, 31u);
    sBTRect const crop{2, 4, 1000, 500};
    EXPECT_EQ(w.algo->ClrProcCropSet(1, &crop, 2), 0u);
    EXPECT_EQ(c.clrCrop[2].width + c.clrCrop[2].height, 1500u);
    EXPECT_EQ(w.algo->ClrProcOutputEnable(1, true, 77), 0u);
    EXPECT_EQ(c.clrOutEnable * 100 + c.clrOutParam, 177u);
    // Set by hand to stand for an enable still waiting, so that the disable has something to
    // withdraw.
    c.clrOutPending = 1;
    EXPECT_EQ(w.algo->ClrProcOutputEnable(1, false, 5), 0u);
    // Only the disable request is left: enable 0, pending 0 and request 1 pack to 1.
    EXPECT_EQ(c.clrOutEnable * 100 + c.clrOutPending * 10 + c.clrOutDisableReq, 1u);
    // The 5 passed with the disable is not taken; the parameter of the last enable stays.
    EXPECT_EQ(c.clrOutParam, 77u);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(SameClr(w.D(0)->clr, fresh));
    EXPECT_EQ(w.algo->Reset(1), 0u);
    // c refers to the live settings, so this reads what the reset wrote.
    EXPECT_TRUE(SameClr(c, fresh));
    w.Destroy();
  });
}

// The lux settings live in a controller object owned by the channel's descriptor entry, not in the
// settings block, so they are checked through that object and through the get commands.
TEST_F(CameraAlgoControlNoiClrCmd, LuxTablesModesAndTheChromaKnobReachTheChannelsController) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    CLuxAdaptiveController* lux = w.D(1)->hLuxCtrl;
    ASSERT_NE(lux, nullptr);
    // Two channels sharing one controller would pass most checks below, so the separation is made
    // sure of first.
    ASSERT_NE(lux, w.D(0)->hLuxCtrl);
    sLATable const table{3, {10, 100, 1000}, {200, 128, 40}};
    sLATableBias const bias{3, 12};
    EXPECT_EQ(w.algo->LuxAdaptationTableSet(1, 4, &table, &bias), 0u);
    sLATable t{};
    sLATableBias b{};
    EXPECT_EQ(w.algo->LuxAdaptationTableGet(1, 4, &t, &b), 0u);
    EXPECT_EQ(std::memcmp(&t, &table, sizeof t), 0);
    // Type 3 and value 12 pack to 312. The same number is expected again after the refusals.
    EXPECT_EQ(b.type * 100 + b.value, 312u);
    // The other channel's controller keeps its empty table.
    EXPECT_EQ(w.algo->LuxAdaptationTableGet(0, 4, &t, &b), 0u);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(w.algo->LuxAdaptationOpModeSet(1, 4, kLAOpAuto), 0u);
    // The chroma knob has no field of its own here: it becomes the manual level of table 4. It is
    // stored even though that table was just set to automatic, and the mode stays as it was.
    EXPECT_EQ(w.algo->CNFKnobSet(1, 77), 0u);
    EXPECT_EQ(lux->OpMode(static_cast<eLATableID>(4))->mode, uint32_t{kLAOpAuto});
    EXPECT_EQ(lux->OpMode(static_cast<eLATableID>(4))->manualLevel, 77u);
    EXPECT_EQ(w.D(0)->hLuxCtrl->OpMode(static_cast<eLATableID>(4))->manualLevel, 128u);
    EXPECT_EQ(w.algo->LuxAdaptationInputModeSet(1, kLuxScaleLinear), 0u);
    // 9 is neither expected answer, so the call must have written the scale.
    uint32_t scale = 9;
    EXPECT_EQ(w.algo->LuxAdaptationInputModeGet(1, &scale), 0u);
    EXPECT_EQ(scale, uint32_t{kLuxScaleLinear});
    EXPECT_EQ(w.algo->LuxAdaptationInputModeGet(0, &scale), 0u);
    EXPECT_EQ(scale, uint32_t{kLuxScaleLog2});
    EXPECT_EQ(w.algo->LuxAdaptationSuspend(1, 2), 0u);
    EXPECT_EQ(w.algo->LuxAdaptationSuspend(1, 4), 0u);
    EXPECT_EQ(w.algo->LuxAdaptationResume(1, 2), 0u);
    uint8_t const* s = w.D(1)->clr.luxSuspended;
    // Each index weighs differently, so the sum tells which one is suspended: table 2 was resumed
    // and only table 4 remains, 100.
    EXPECT_EQ(s[0] + s[1] + s[2] + s[3] * 10 + s[4] * 100, 100);
    EXPECT_EQ(Log(), "");

    // Tables past the fifth and tables of no or too many nodes are refused
    // and change nothing.
    sLATable bad = table;
    // The node count must be at least 1. A table of 9 nodes, tried next, is over the upper limit.
    bad.count = 0;
    yomble::testing::Clear();
    EXPECT_EQ(w.algo->LuxAdaptationTableSet(1, 4, &bad, &bias), kAlgoControlRefused);
    EXPECT_TRUE(Has("ALGO ERR: ") && Has("command=58: ch=1 lux table of 0 nodes")) << Log();
    bad.count = 9;
    EXPECT_EQ(w.algo->LuxAdaptationTableSet(1, 4, &bad, &bias), kAlgoControlRefused);
    // A bias unlike the stored one, so a refused call that still wrote it would break the 312
    // checked below.
    sLATableBias const other{1, 1};
    EXPECT_EQ(w.algo->LuxAdaptationTableSet(1, 5, &table, &other), kAlgoControlRefused);
    // The largest index as well as the first one past the end: one taken as signed would be -1 and
    // pass a check for the upper limit alone.
    EXPECT_EQ(w.algo->LuxAdaptationTableGet(1, 0xFFFFFFFF, &t, &b), kAlgoControlRefused);
    EXPECT_EQ(w.algo->LuxAdaptationOpModeSet(1, 5, kLAOpManual), kAlgoControlRefused);
    EXPECT_EQ(w.algo->LuxAdaptationSuspend(1, 5), kAlgoControlRefused);
    EXPECT_EQ(w.algo->LuxAdaptationResume(1, 0xFFFFFFFF), kAlgoControlRefused);
    EXPECT_EQ(w.algo->CNFKnobSet(2, 1), kAlgoControlRefused);
    // The log was last cleared before the first refusal, so lines from several commands are in it
    // and both can be looked for at once.
    EXPECT_TRUE(Has("command=56: ch=1 index out of range") && Has("command=53: ch=2 out of range")) << Log();
    EXPECT_EQ(w.algo->LuxAdaptationTableGet(1, 4, &t, &b), 0u);
    EXPECT_EQ(std::memcmp(&t, &table, sizeof t), 0);
    EXPECT_EQ(b.type * 100 + b.value, 312u);
    EXPECT_EQ(s[0] + s[1] + s[2] + s[3] * 10 + s[4] * 100, 100);
    EXPECT_EQ(lux->OpMode(static_cast<eLATableID>(4))->manualLevel, 77u);
    // Table and bias are needed together, both for setting and for getting; either one missing
    // refuses the call.
    EXPECT_EQ(w.algo->LuxAdaptationTableSet(1, 0, nullptr, &bias), kAlgoControlRefused);
    EXPECT_EQ(w.algo->LuxAdaptationTableGet(1, 0, &t, nullptr), kAlgoControlRefused);
    EXPECT_EQ(w.algo->LuxAdaptationInputModeGet(1, nullptr), kAlgoControlRefused);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlNoiClrCmd, GammaWritesKeepTheCurveAndReadsLeaveIt) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    sAlgoNoiClrSettings const& c = w.D(0)->clr;
    uint16_t curve[kAlgoCurvePoints];
    // The curve has 257 points, so the largest value is 256 * 255 = 65280, which still fits 16
    // bits.
    for (unsigned i = 0; i < kAlgoCurvePoints; ++i) curve[i] = static_cast<uint16_t>(i * 255);
    EXPECT_EQ(w.algo->GammaMemAccess(0, curve, 0, false, kAlgoCurvePoints, false), 0u);
    EXPECT_EQ(std::memcmp(c.gammaCurve, curve, sizeof curve), 0);
    uint16_t part[5] = {1, 2, 3, 4, 5};
    // Entries 252 to 256, which end exactly on the last point: the largest start that 5 entries
    // allow.
    EXPECT_EQ(w.algo->GammaMemAccess(0, part, 252, false, 5, false), 0u);
    // The entry just before the part written must keep its value from the full curve.
    EXPECT_EQ(c.gammaCurve[251], 251u * 255u);
    // The first and last of the five, 1 + 5.
    EXPECT_EQ(c.gammaCurve[252] + c.gammaCurve[256], 6u);
    // All zeros, so a read mistaken for a write would flatten the stored curve, and the check
    // below would find 0 instead of 0 + 255.
    uint16_t read[kAlgoCurvePoints] = {};
    EXPECT_EQ(w.algo->GammaMemAccess(0, read, 0, true, kAlgoCurvePoints, false), 0u);
    EXPECT_EQ(c.gammaCurve[0] + c.gammaCurve[1], 255u);
    EXPECT_EQ(Log(), "");
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlNoiClrCmd, MalformedNoiseColourAndToneCommandsAreRefusedAndChangeNothing) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    // Larger than the curve and filled with one pattern. The refused commands include a read into
    // this table, and the pattern must still be whole afterwards.
    uint16_t table[kAlgoCurvePoints + 8];
    for (uint16_t& v : table) v = 0xBEEF;
    sAlgoNoiClrSettings const before[2] = {w.D(0)->clr, w.D(1)->clr};
    uint64_t const t = reinterpret_cast<uintptr_t>(table);
    // The block carries the table's address as two 32-bit words, low half first.
    uint32_t const lo = static_cast<uint32_t>(t), hi = static_cast<uint32_t>(t >> 32);
    // Each entry gives the command, the channel, the stated length, the first words after the head
    // and the text to be logged. The gamma cases pack start and count into one word: start 250 and
    // count 8 end at 258, past 257. Start 65535 and count 2 must give 65537 and not wrap to 1,
    // which would look in range. A count of 257 needs 514 bytes, so 512 is refused.
    algo_testing::RefusedBlock const cases[] = {
        {"TF switch on channel 2", kAlgoCmdTFEnable, 2, 24, {1}, "command=46: ch=2 out of range"},
        {"TF configuration too short", kAlgoCmdTFConfig, 0, 24, {1, 1, 1}, "command=44: argument block of 24"},
        {"NF knob answer without a head", kAlgoCmdNFKnobGet, 0, 8, {0}, "command=52: argument block of 8"},
        {"CSC coefficients of flow type 2", kAlgoCmdCSCCoefficientsSet, 0, 40, {1, 1, 1, 1, 1, 2},
         "command=65: ch=0 index out of range"},
        {"CSC settings of flow type all ones", kAlgoCmdCSCConfigSet, 1, 72, {0xFFFFFFFF, 0, 7}, "command=66: ch=1 index"},
        {"CSC settings cut short", kAlgoCmdCSCConfigSet, 0, 64, {0}, "command=66: argument block of 64"},
        {"thumbnail 6", kAlgoCmdThumbnailConfigSet, 0, 32, {6 | (1u << 16), 1, 1}, "command=67: ch=0 index"},
        {"thumbnail 65535", kAlgoCmdThumbnailConfigSet, 1, 32, {0xFFFF | (1u << 16)}, "command=67: ch=1 index"},
        {"colour crop of flow type 3", kAlgoCmdClrProcCropSet, 0, 40, {3, 0, 0, 0, 64, 64}, "command=81: ch=0 index"},
        {"colour crop without its rectangle", kAlgoCmdClrProcCropSet, 0, 24, {0}, "command=81: argument block"},
        {"HITH configuration cut short", kAlgoCmdHITHStatConfig, 0, 60, {0x01010101}, "command=75: argument block"},
        {"gamma past the curve", kAlgoCmdGammaMemAccess, 0, 40, {lo, hi, 250 | (8u << 16), 0, 16},
         "command=64: ch=0 gamma entries 250-258 past 257"},
        {"gamma read past the curve", kAlgoCmdGammaMemAccess, 1, 40, {lo, hi, 0 | (258u << 16), 1, 516},
         "command=64: ch=1 gamma entries 0-258"},
        {"gamma start past the curve", kAlgoCmdGammaMemAccess, 0, 40, {lo, hi, 0xFFFF | (2u << 16), 0, 4},
         "gamma entries 65535-65537"},
        {"gamma without a table", kAlgoCmdGammaMemAccess, 0, 40, {0, 0, 0 | (4u << 16), 0, 8},
         "command=64: ch=0 table of 0 bytes, 8 needed"},
        {"gamma table shorter than its count", kAlgoCmdGammaMemAccess, 0, 40, {lo, hi, 0 | (257u << 16), 0, 512},
         "command=64: ch=0 table of 512 bytes, 514 needed"},
        {"LTM metadata on channel 9", kAlgoCmdLTMMetaDataConfig, 9, 24, {1}, "command=193: ch=9 out of range"},
        {"output switch without a channel", kAlgoCmdClrProcOutputEnable, 0, 0, {1}, "command=82: argument block of 0"},
    };
    algo_testing::ExpectRefusedBlocks(w, cases, sizeof cases / sizeof cases[0]);
    EXPECT_TRUE(SameClr(w.D(0)->clr, before[0]));
    // Some cases name channel 1 and some channels that don't exist, so both descriptors are
    // compared.
    EXPECT_TRUE(SameClr(w.D(1)->clr, before[1]));
    // The metadata switch is outside the compared block, hence its own check.
    EXPECT_EQ(w.D(0)->general.ltmMetaData, 0u);
    for (uint16_t v : table) ASSERT_EQ(v, 0xBEEFu);
    // Posting operations with nothing to send or nowhere to answer are
    // refused before they are posted.
    EXPECT_EQ(w.algo->GammaMemAccess(0, nullptr, 0, false, 1, false), kAlgoControlRefused);
    // These calls have a null pointer where the data or the answer belongs. They come after the
    // comparisons because they are refused in the calling method, before a block exists.
    EXPECT_EQ(w.algo->CSCConfigSet(0, nullptr, 0), kAlgoControlRefused);
    EXPECT_EQ(w.algo->ClrProcCropSet(0, nullptr, 0), kAlgoControlRefused);
    EXPECT_EQ(w.algo->NFKnobGet(0, nullptr), kAlgoControlRefused);
    EXPECT_EQ(w.algo->CNFKnobGet(0, nullptr), kAlgoControlRefused);
    w.Destroy();
  });
}

}  // namespace
