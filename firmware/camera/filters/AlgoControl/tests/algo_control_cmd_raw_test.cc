// The raw-processing commands on the kernel with the thin generation
// filter: each changes the channel's raw settings (and only that
// channel's), the black level's normalisation, the knob table's clamp, the
// static defect tables' slots, and malformed blocks, channels, indexes,
// oversized tables and black levels refused with nothing changed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "algo_world.h"

namespace {

using algo_testing::World;

// Drives the raw commands through the posting operations of `w.algo` and reads the outcome
// straight from the live `raw` settings of a channel descriptor. Each test builds a World inside
// `h.Run`, issues commands, compares return values and fields, then calls Destroy. Refusals are
// recognised twice, by the status and by a fragment of the logged line, so accepted commands are
// also expected to leave the log empty. Several checks fold two or more fields into one decimal
// number to test them together.
class CameraAlgoControlRawCmd : public algo_testing::KernelTest {};

// Copies the two bytes instead of casting the pointer, so any offset can be read without alignment
// trouble. The value is in host byte order, matching how LensShadingRecord writes its fields.
uint16_t Word(uint8_t const* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Compares the whole structure byte by byte, so a newly added field is covered without editing
// this helper. Pointer members such as `lscConfig` are compared by address; the bytes they point
// to are not looked at.
bool SameRaw(sAlgoRawSettings const& a, sAlgoRawSettings const& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(CameraAlgoControlRawCmd, DefaultsAndEachCommandChangeOnlyItsChannel) {
  h.Run([] {
    World w;
    // A fatal assertion inside Make returns from Make alone; this wrapper also ends the lambda, so
    // the lines below never run on a half-built world.
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    sAlgoRawSettings const& r = w.D(1)->raw;
    // A copy taken before the first command, whereas `r` is a reference to live settings. It
    // serves two ends: channel 0 must still equal it after all the commands to channel 1, and
    // channel 1 must equal it again after the reset. The second use relies on both channels
    // starting with identical settings.
    sAlgoRawSettings const fresh = w.D(0)->raw;
    EXPECT_EQ(r.dpcEnable, 1u);
    EXPECT_EQ(r.blcGain[3], 65536u);
    EXPECT_EQ(r.zeroBias, 8448u);
    EXPECT_EQ(r.rnfKnob, 128u);
    EXPECT_EQ(r.rnfKnobGainCount, 1u);
    EXPECT_EQ(r.rnfKnobGain[7], 256u);
    EXPECT_EQ(r.rnfRadiusScale, 4u);
    // Two fields in one number: 640 * 1000 + 480 = 640480. The weight must exceed the second
    // field, which is why four-digit values further down use 10000, as in 2016 * 10000 + 1512 =
    // 20161512.
    EXPECT_EQ(r.fsclCrop.width * 1000 + r.fsclCrop.height, 640480u);
    EXPECT_EQ(r.fsclOutW * 1000 + r.fsclOutH, 640480);

    EXPECT_EQ(w.algo->DPCEnable(1, false), 0u);
    EXPECT_EQ(r.dpcEnable, 0u);
    EXPECT_EQ(w.algo->ZeroBiasSet(1, 4096), 0u);
    EXPECT_EQ(r.zeroBias, 4096u);
    EXPECT_EQ(w.algo->RNFEnable(1, true), 0u);
    EXPECT_EQ(r.rnfEnable, 1u);
    EXPECT_EQ(w.algo->RNFOptCenterSet(1, 2016, 1512), 0u);
    EXPECT_EQ(r.rnfOptCenterX * 10000 + r.rnfOptCenterY, 20161512);
    // The drivers take the whole scale; its low byte is kept.
    EXPECT_EQ(w.algo->RNFRadiusScaleSet(1, 0x1234), 0u);
    EXPECT_EQ(r.rnfRadiusScale, 0x34u);
    EXPECT_EQ(w.algo->RNFKnobGainAdaptationEnable(1, true), 0u);
    EXPECT_EQ(r.rnfKnobGainAdapt, 1u);
    EXPECT_EQ(w.algo->RNFKnobSet(1, 77), 0u);
    // The set value lands in `rnfKnobRequest`, not in `rnfKnob`, where the default 128 was seen.
    // Reading back answers the pending 77 at once, while channel 0, which has no request, still
    // answers 128.
    EXPECT_EQ(r.rnfKnobRequest, 77u);
    uint8_t knob = 0;
    EXPECT_EQ(w.algo->RNFKnobGet(1, &knob), 0u);
    EXPECT_EQ(knob, 77u);
    EXPECT_EQ(w.algo->RNFKnobGet(0, &knob), 0u);
    EXPECT_EQ(knob, 128u);
    uint16_t gains[kAlgoCurvePoints];
    // Every entry differs, so a shifted or truncated copy would show: index 256 must hold 1000 +
    // 256 = 1256. That index is the last one, as the 514 bytes the handler demands are 257
    // two-byte gains.
    for (unsigned i = 0; i < kAlgoCurvePoints; ++i) gains[i] = static_cast<uint16_t>(1000 + i);
    EXPECT_EQ(w.algo->RNFRadialGainsInit(1, gains), 0u);
    EXPECT_EQ(r.rnfRadialGains[256], 1256u);
    EXPECT_EQ(r.rnfRadialGainsSet, 1u);
    sBTRect const crop{8, 4, 4000, 3000};
    EXPECT_EQ(w.algo->FSCLCropSet(1, &crop), 0u);
    EXPECT_EQ(r.fsclCrop.x + r.fsclCrop.y + r.fsclCrop.width + r.fsclCrop.height, 7012u);
    EXPECT_EQ(w.algo->FSCLOutputSizeSet(1, 1920, 1440), 0u);
    EXPECT_EQ(r.fsclOutW * 10000 + r.fsclOutH, 19201440);
    EXPECT_EQ(r.fsclOutSizeSet, 1u);
    uint8_t sensor[kAlgoPDAFSensorSize], cropped[kAlgoLSCroppedSize];
    // The values wrap at 256, so index 86 holds 258 - 256 = 2. The sensor block is then filled
    // from the start of this array, which requires `kAlgoLSCroppedSize` to be no smaller than
    // `kAlgoPDAFSensorSize`.
    for (unsigned i = 0; i < sizeof cropped; ++i) cropped[i] = static_cast<uint8_t>(i * 3);
    std::memcpy(sensor, cropped, sizeof sensor);
    EXPECT_EQ(w.algo->PDAFSensorSet(1, sensor), 0u);
    EXPECT_EQ(std::memcmp(r.pdafSensor, sensor, sizeof sensor), 0);
    EXPECT_EQ(w.algo->LSParamsCroppedImageSet(1, cropped), 0u);
    EXPECT_EQ(std::memcmp(r.lsCropped, cropped, sizeof cropped), 0);
    EXPECT_EQ(r.lsCroppedSet, 1u);
    EXPECT_EQ(w.algo->LensShadingModeSet(1, 1), 0u);
    // `lsModeIsOne` is derived from the mode: mode 1 gives 1 * 10 + 1 = 11, and mode 2 gives 2 *
    // 10 + 0 = 20, so the flag has to be cleared again when the mode leaves 1.
    EXPECT_EQ(r.lsMode * 10 + r.lsModeIsOne, 11u);
    EXPECT_EQ(w.algo->LensShadingModeSet(1, 2), 0u);
    EXPECT_EQ(r.lsMode * 10 + r.lsModeIsOne, 20u);
    EXPECT_EQ(w.algo->SBSEnable(1, true), 0u);
    EXPECT_EQ(w.algo->DualRsclEnable(1, false, true), 0u);
    EXPECT_EQ(w.algo->PDCRawEnable(1, true, false), 0u);
    EXPECT_EQ(w.algo->FPCDataEnable(1, false, true), 0u);
    // The paired switches were given opposite values so that swapping them would change the sum: 1
    // * 10 for SBS, 0 * 100 for the first DualRscl switch and 1 for the second make 11. The next
    // two sums, 10 and 1, work the same way.
    EXPECT_EQ(r.sbsEnable * 10 + r.dualRsclA * 100 + r.dualRsclB, 11);
    EXPECT_EQ(r.pdcRaw * 10 + r.pdcRaw2, 10);
    EXPECT_EQ(r.fpcData * 10 + r.fpcData2, 1);
    // Of no effect.
    EXPECT_EQ(w.algo->PostPair(kAlgoCmdOutputConfig, 1, 1, 1), 0u);
    EXPECT_EQ(w.algo->PostPair(kAlgoCmdRNFBinningModeSet, 1, 1, 1), 0u);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(SameRaw(w.D(0)->raw, fresh));
    // A reset gives the defaults back.
    EXPECT_EQ(w.algo->Reset(1), 0u);
    // `r` was bound before the reset, so this also requires the settings to be restored in place
    // within the same descriptor.
    EXPECT_TRUE(SameRaw(r, fresh));
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlRawCmd, TheKnobTableHoldsEightPointsAndTheStaticTablesTheirSlots) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    sAlgoRawSettings const& r = w.D(0)->raw;
    uint16_t const gains[8] = {256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
    uint8_t const knobs[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    // The count says twelve but both arrays hold eight entries, so the operation has to cut the
    // count before it copies; otherwise it would read past their ends. The read-back then reports
    // 8.
    EXPECT_EQ(w.algo->RNFKnobGainAdaptationTableSet(0, 12, gains, knobs), 0u);
    uint16_t count = 0, g[8] = {};
    uint8_t k[8] = {};
    EXPECT_EQ(w.algo->RNFKnobGainAdaptationTableGet(0, &count, g, k), 0u);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(std::memcmp(g, gains, sizeof g), 0);
    EXPECT_EQ(std::memcmp(k, knobs, sizeof k), 0);
    // A count past eight posted by hand is clamped by the handler too.
    sAlgoCmdKnobGainTable t{};
    t.head = sAlgoCmdHead{0, 1};
    t.count = 0xFFFF;
    EXPECT_EQ(w.algo->Post(kAlgoCmdRNFKnobGainAdaptationTableSet, &t, sizeof t), 0u);
    EXPECT_EQ(r.rnfKnobGainCount, 8u);
    EXPECT_EQ(w.algo->RNFKnobGainAdaptationTableSet(0, 3, gains, knobs), 0u);
    EXPECT_EQ(r.rnfKnobGainCount, 3u);

    // Capture type 3 fills slot 1, any other slot 0; no table (or no size)
    // empties the slot and still keeps the extra word.
    uint8_t table[kAlgoDPCStaticCapacity + 1];
    // The spare byte lets `table + 1` supply a full 4096 bytes. Starting one byte later also tells
    // the two slots apart: slot 0 begins with 1, while slot 1 holds the value 99 at index 99.
    for (unsigned i = 0; i < sizeof table; ++i) table[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(w.algo->DefectivePixelTableConfig(0, table, 100, 3, 7), 0u);
    EXPECT_EQ(w.algo->DefectivePixelTableConfig(0, table + 1, kAlgoDPCStaticCapacity, 0, 9), 0u);
    // Size 100 and extra word 7 fold into 100 * 10 + 7 = 1007. Once a slot is emptied the size
    // term is 0 and the extra word remains alone, as with the 5 and 6 below.
    EXPECT_EQ(r.dpcStaticSize[1] * 10 + r.dpcStaticParam[1], 1007u);
    EXPECT_EQ(r.dpcStatic[1][99], 99u);
    EXPECT_EQ(r.dpcStaticSize[0], kAlgoDPCStaticCapacity);
    EXPECT_EQ(r.dpcStaticParam[0], 9u);
    EXPECT_EQ(r.dpcStatic[0][0], 1u);
    EXPECT_EQ(w.algo->DefectivePixelTableConfig(0, nullptr, 100, 3, 5), 0u);
    EXPECT_EQ(r.dpcStaticSize[1] * 10 + r.dpcStaticParam[1], 5u);
    // Here the pointer is valid and the size is zero, the other way to empty a slot. Capture type
    // 1 selects slot 0, just as type 0 did.
    EXPECT_EQ(w.algo->DefectivePixelTableConfig(0, table, 0, 1, 6), 0u);
    EXPECT_EQ(r.dpcStaticSize[0] * 10 + r.dpcStaticParam[0], 6u);
    EXPECT_EQ(Log(), "");
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlRawCmd, TheBlackLevelIsNormalisedToSixteenBits) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    sAlgoRawSettings const& r = w.D(0)->raw;
    // The inputs come first, then the expected results. Both gains are the input gain times k,
    // shifted by 12 or 16: in the first row 256 * 66576 gives 4161 and 260. The divisor of k is
    // 65536 minus the first normalised offset; the second offset does not enter it. The unit
    // offsets are the normalised offsets negated within 17 bits: 0x20000 - 1024 = 0x1FC00, while 0
    // stays 0.
    struct Case {
      uint32_t colour, gain, o1, o2, white, bits;
      uint16_t offset1, offset2;
      uint32_t blcGain, unitGain, unitOffset1, unitOffset2;
    } const cases[] = {
        // 12 bits: w16 = 65535, k = 2^32 / 64512 = 66576.
        {0, 256, 64, 64, 4095, 12, 1024, 1024, (256u * 66576u) >> 12, (256u * 66576u) >> 16, 0x1FC00, 0x1FC00},
        // 16 bits: no shift, k = 2^32 / 61440 = 69905.
        {1, 4096, 4096, 0, 65535, 16, 4096, 0, (4096u * 69905u) >> 12, (4096u * 69905u) >> 16, 0x1F000, 0},
        // 10 bits: w16 = (1023 << 6) | (1023 >> 4) = 65535; offsets 16 << 6.
        {2, 4096, 16, 32, 1023, 10, 1024, 2048, (4096u * 66576u) >> 12, (4096u * 66576u) >> 16, 0x1FC00, 0x1F800},
        // 4 bits: the white level repeated four times (65535); offset 1 << 12.
        {3, 256, 1, 0, 15, 4, 4096, 0, (256u * 69905u) >> 12, (256u * 69905u) >> 16, 0x1F000, 0},
    };
    // Every row uses its own colour index, 0 to 3, so one channel takes all four without a row
    // overwriting another. The colour is streamed as the message to identify a failing row.
    for (Case const& c : cases) {
      EXPECT_EQ(w.algo->BLCConfig(0, c.colour, static_cast<uint16_t>(c.gain), c.o1, c.o2, c.white, c.bits), 0u)
          << c.colour;
      EXPECT_EQ(r.blcOffset1[c.colour], c.offset1) << c.colour;
      EXPECT_EQ(r.blcOffset2[c.colour], c.offset2) << c.colour;
      EXPECT_EQ(r.blcGain[c.colour], c.blcGain) << c.colour;
      EXPECT_EQ(r.blcUnitGain[c.colour], c.unitGain) << c.colour;
      EXPECT_EQ(r.blcUnitOffset1[c.colour], c.unitOffset1) << c.colour;
      EXPECT_EQ(r.blcUnitOffset2[c.colour], c.unitOffset2) << c.colour;
    }
    EXPECT_EQ(Log(), "");
    w.Destroy();
  });
}

// A host lens-shading configuration of a 5 x 4 grid on 256 x 192 (steps of
// 64), of `length` bytes.
std::vector<uint8_t> LensShadingRecord(uint16_t cols = 5) {
  constexpr uint16_t kRows = 4;
  // Four planes of two-byte coefficients follow the header. With five columns they take 4 * 5 * 4
  // * 2 = 160 bytes. The loop at the end writes from byte 92, so `kCoeffAt` has to agree with that
  // offset or the last writes would miss the end of the vector.
  std::vector<uint8_t> r(sCIspCmdVelmorChLSCConfigure::kCoeffAt + 4 * cols * kRows * 2, 0);
  auto put = [&](unsigned at, uint16_t v) { std::memcpy(&r[at], &v, 2); };
  // The size matches the default grid: 4 steps of 64 between five columns give 256, and 3 steps
  // between four rows give 192.
  put(14, 256);
  put(16, 192);
  for (unsigned k = 0; k < 4; ++k) {
    // One 18-byte descriptor per plane, at bytes 18, 36, 54 and 72. Within it the plane's start is
    // counted in coefficients (0, 20, 40, 60 for the default grid), whereas the row length is in
    // bytes (5 * 2 = 10).
    unsigned const at = 18 + 18 * k;
    put(at, 9000);
    put(at + 2, 64);
    put(at + 4, 64);
    put(at + 6, static_cast<uint16_t>(k * cols * kRows));
    put(at + 8, static_cast<uint16_t>(cols * 2));
    put(at + 14, cols);
    put(at + 16, kRows);
  }
  for (unsigned i = 0; i < 4u * cols * kRows; ++i) put(92 + 2 * i, 8192);
  return r;
}

TEST_F(CameraAlgoControlRawCmd, LensShadingConfigurationsAreCheckedAndCopiedAndReachTheChannelsObjects) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    sAlgoControlChDescr* d = w.D(1);
    // Without the objects only the configurations are kept; the rest is
    // refused.
    std::vector<uint8_t> record = LensShadingRecord();
    EXPECT_EQ(w.algo->LsParamsFullImageSet(1, record.data(), static_cast<uint32_t>(record.size())), 0u);
    ASSERT_NE(d->raw.lscConfig, nullptr);
    EXPECT_EQ(std::memcmp(d->raw.lscConfig, record.data(), record.size()), 0);
    // Empties the log so that the two messages checked below can come from the next two calls
    // alone.
    yomble::testing::Clear();
    EXPECT_EQ(w.algo->ALSEnableSet(1, true, 2), kAlgoControlRefused);
    EXPECT_EQ(w.algo->FlashLSCEnable(1, true), kAlgoControlRefused);
    EXPECT_TRUE(Has("command=31: ch=1 has no adaptive lens shading") && Has("command=37: ch=1 has no lens shading"))
        << Log();

    // These must come from `new`, because the descriptor takes them over and they are deleted with
    // the channel. The local pointers are kept merely to inspect the state, and must not be used
    // after Destroy.
    auto* ls = new CLensShadingOska;
    auto* als = new CAdaptiveLS2;
    d->lensShading = ls;
    d->adaptiveLS = als;
    yomble::testing::Clear();
    EXPECT_EQ(w.algo->LsParamsFullImageSet(1, record.data(), static_cast<uint32_t>(record.size())), 0u);
    // The host may reuse its record once answered: the copy stays.
    std::memset(record.data(), 0xFF, record.size());
    // Byte 14 holds the width written by LensShadingRecord. Had the channel kept the host's
    // pointer, the overwritten record would read 65535 here.
    EXPECT_EQ(Word(d->raw.lscConfig + 14), 256u);
    std::vector<uint8_t> flash = LensShadingRecord();
    EXPECT_EQ(w.algo->FlashLsParamsFullImageSet(1, flash.data(), static_cast<uint32_t>(flash.size())), 0u);
    EXPECT_EQ(d->raw.flashLscConfigSet, 1u);
    EXPECT_EQ(w.algo->ALSEnableSet(1, true, 2), 0u);
    EXPECT_TRUE(als->GetEnable());
    EXPECT_EQ(als->Method(), 2u);
    EXPECT_EQ(w.algo->FlashLSCEnable(1, true), 0u);
    EXPECT_TRUE(ls->FlashEnabled());
    EXPECT_EQ(w.algo->ALSFastmodeEnable(1, true), 0u);
    EXPECT_TRUE(als->FastMode());
    int64_t const coeffs[4] = {1, -2, 3, -4};
    EXPECT_EQ(w.algo->ALSPolynomialTableSet(1, 3, 4, 5000, coeffs), 0u);
    uint8_t count = 0;
    uint32_t cct = 0;
    int64_t back[4] = {};
    ASSERT_TRUE(als->GetALSPolynomialTable(3, &count, &cct, back));
    // Four coefficients and 5000 fold into 4 * 10000 + 5000 = 45000. Index 3 is the highest table
    // accepted, and the negative last coefficient shows that signs survive.
    EXPECT_EQ(count * 10000u + cct, 45000u);
    EXPECT_EQ(back[3], -4);
    EXPECT_EQ(w.algo->ALSTestPatternSet(1, 7), 0u);
    EXPECT_FALSE(Has("ALGO ERR: ")) << Log();

    // Refused, and nothing changes: a grid of one column, a record shorter
    // than its header, a polynomial table past the fourth or of five
    // coefficients, a profile set that does not hold.
    std::vector<uint8_t> bad = LensShadingRecord(1);
    uint8_t const* kept = d->raw.lscConfig;
    // The calls run while this array is being initialised, in order, so all their messages are
    // already in the log when it is copied below. The loop then compares stored results and issues
    // no command.
    struct Case {
      char const* what;
      unsigned int status;
      char const* text;
    } const cases[] = {
        {"grid of one column", w.algo->LsParamsFullImageSet(1, bad.data(), static_cast<uint32_t>(bad.size())),
         "command=27: ch=1 lens-shading configuration refused: grid size out of range"},
        {"record of 91 bytes", w.algo->FlashLsParamsFullImageSet(1, flash.data(), 91),
         "command=28: ch=1 table of 91 bytes, 92 needed"},
        {"configuration of channel 2", w.algo->LsParamsFullImageSet(2, flash.data(), 200), "command=27: ch=2 out of"},
        {"polynomial table 4", w.algo->ALSPolynomialTableSet(1, 4, 1, 1, coeffs), "command=33: ch=1 index"},
        {"five coefficients", w.algo->ALSPolynomialTableSet(1, 0, 5, 1, coeffs), "command=33: ch=1 index"},
        {"profile set of 64 bytes", w.algo->ALS2ProfileSet(1, flash.data(), 64),
         "command=35: ch=1 profile set of 64 bytes refused"},
    };
    std::string const log = Log();
    for (Case const& c : cases) {
      EXPECT_EQ(c.status, kAlgoControlRefused) << c.what;
      EXPECT_NE(log.find(c.text), std::string::npos) << c.what << ": " << log;
    }
    // The same address shows that the refused record did not replace the buffer; the next check
    // looks at its contents. Byte 50 is the column count of the second descriptor, 36 + 14, and
    // would be 1 had the bad grid been copied.
    EXPECT_EQ(d->raw.lscConfig, kept);
    EXPECT_EQ(Word(d->raw.lscConfig + 50), 5u);
    ASSERT_TRUE(als->GetALSPolynomialTable(3, &count, &cct, back));
    EXPECT_EQ(count * 10000u + cct, 45000u);
    EXPECT_EQ(w.algo->LsParamsFullImageSet(1, nullptr, 0), kAlgoControlRefused);
    EXPECT_EQ(w.algo->ALSPolynomialTableSet(1, 0, 1, 1, nullptr), kAlgoControlRefused);
    // The filter deletes the channel's objects.
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlRawCmd, MalformedRawCommandsAreRefusedAndChangeNothing) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    uint8_t table[kAlgoDPCStaticCapacity + 1] = {};
    // Slot 0 holds a table, which an oversized one empties.
    ASSERT_EQ(w.algo->DefectivePixelTableConfig(0, table, 64, 0, 3), 0u);
    // Taken after slot 0 was filled, so the snapshot includes its size of 64 and its extra word 3.
    sAlgoRawSettings before[2] = {w.D(0)->raw, w.D(1)->raw};
    // Command blocks are given as 32-bit words, so the address is split into a low and a high
    // word, low first.
    uint64_t const tablePtr = reinterpret_cast<uintptr_t>(table);
    // Each row gives a label, command, channel, block length in bytes, argument words and expected
    // log fragment. In the black level row, white 63 of 12 bits becomes 1008; adding 1 and
    // subtracting the offset 1024 leaves a negative range, so no gain can be derived. The
    // oversized static table really has 4097 bytes behind its pointer, one past the limit.
    algo_testing::RefusedBlock const cases[] = {
        {"DPC switch on channel 2", kAlgoCmdDPCEnable, 2, 24, {0}, "command=6: ch=2 out of range"},
        {"DPC switch too short", kAlgoCmdDPCEnable, 0, 20, {0}, "command=6: argument block of 20"},
        {"static table without a block", kAlgoCmdDefectivePixelTableConfig, 0, 0, {0}, "command=7: argument block"},
        {"static table past its buffer",
         kAlgoCmdDefectivePixelTableConfig,
         0,
         40,
         {static_cast<uint32_t>(tablePtr), static_cast<uint32_t>(tablePtr >> 32), 0, 4, kAlgoDPCStaticCapacity + 1},
         "command=7: ch=0 static table of 4097 bytes, at most 4096"},
        {"black level of colour 4", kAlgoCmdBLCConfig, 0, 48, {4, 256, 64, 64, 0, 4095, 12}, "command=8: ch=0 index"},
        {"black level of 0 bits", kAlgoCmdBLCConfig, 0, 48, {0, 256, 64, 64, 0, 4095, 0}, "cannot be normalised"},
        {"black level of 17 bits", kAlgoCmdBLCConfig, 0, 48, {0, 256, 64, 64, 0, 4095, 17}, "cannot be normalised"},
        {"black level of all-ones bits", kAlgoCmdBLCConfig, 1, 48, {0, 256, 64, 64, 0, 4095, 0xFFFFFFFF},
         "cannot be normalised"},
        {"white below the black level", kAlgoCmdBLCConfig, 0, 48, {1, 256, 64, 0, 0, 63, 12},
         "command=8: ch=0 black level 64, white 63 of 12 bits"},
        {"black level too short", kAlgoCmdBLCConfig, 0, 40, {0, 256, 64, 64, 0, 4095, 12}, "command=8: argument"},
        {"zero bias of channel 7", kAlgoCmdZeroBiasSet, 7, 24, {1}, "command=9: ch=7 out of range"},
        {"knob table too short", kAlgoCmdRNFKnobGainAdaptationTableSet, 0, 40, {8}, "command=16: argument block"},
        {"knob table answer on channel 3", kAlgoCmdRNFKnobGainAdaptationTableGet, 3, 48, {0}, "command=17: ch=3"},
        {"radial gains without a table", kAlgoCmdRNFRadialGainsInit, 0, 40, {0, 0, 0, 0, 514},
         "command=18: ch=0 table of 0 bytes, 514 needed"},
        {"radial gains of 256",
         kAlgoCmdRNFRadialGainsInit,
         1,
         40,
         {static_cast<uint32_t>(tablePtr), static_cast<uint32_t>(tablePtr >> 32), 0, 0, 512},
         "command=18: ch=1 table of 512 bytes, 514 needed"},
        {"FSCL crop without its rectangle", kAlgoCmdFSCLCropSet, 0, 24, {0}, "command=24: argument block of 24"},
        {"PDAF sensor cut short", kAlgoCmdPDAFSensorSet, 0, 63, {0}, "command=26: argument block of 63"},
        {"cropped parameters cut short", kAlgoCmdLSParamsCroppedImageSet, 1, 64, {0}, "command=29: argument"},
        {"lens shading mode on channel 2", kAlgoCmdLensShadingModeSet, 2, 24, {1}, "command=30: ch=2"},
        {"focus pixel data without a channel", kAlgoCmdFPCDataEnable, 0, 0, {1}, "command=214: argument block of 0"},
    };
    algo_testing::ExpectRefusedBlocks(w, cases, sizeof cases / sizeof cases[0]);
    // Only the oversized table's slot is emptied.
    EXPECT_EQ(w.D(0)->raw.dpcStaticSize[0], 0u);
    // The snapshot is adjusted in this one field, so the comparison still requires the slot's
    // extra word and stored bytes to have survived the refusal.
    before[0].dpcStaticSize[0] = 0;
    EXPECT_TRUE(SameRaw(w.D(0)->raw, before[0]));
    EXPECT_TRUE(SameRaw(w.D(1)->raw, before[1]));
    // Posting operations with nothing to send or nowhere to answer are
    // refused before they are posted.
    uint16_t g[8];
    uint8_t k[8];
    // Only the count pointer is null; room for the gains and knobs does not make the request
    // acceptable.
    EXPECT_EQ(w.algo->RNFKnobGainAdaptationTableGet(0, nullptr, g, k), kAlgoControlRefused);
    EXPECT_EQ(w.algo->RNFKnobGet(0, nullptr), kAlgoControlRefused);
    EXPECT_EQ(w.algo->FSCLCropSet(0, nullptr), kAlgoControlRefused);
    EXPECT_EQ(w.algo->PDAFSensorSet(0, nullptr), kAlgoControlRefused);
    EXPECT_EQ(w.algo->LSParamsCroppedImageSet(0, nullptr), kAlgoControlRefused);
    w.Destroy();
  });
}

}  // namespace
