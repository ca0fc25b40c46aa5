// The crop, colour-calibration and processing-block commands on the
// kernel: the inverse gains, the overrides, the crops, the MBNR buffers
// and levels, the bracketing tuning lines, and the LTM / tone-curve guard.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/channel_commands.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/components.h"
#include "camera/fakes/recorder.h"
#include "channel_records.h"
#include "command_log.h"
#include "kernel_harness.h"
#include "yomble/logger.h"

namespace {

using camera::fakes::Capture;
using camera::fakes::Components;
using camera::fakes::Recorder;
using yomble::testing::KernelHarness;
using Calls = std::vector<std::string>;

using camera::testing::errors;
using camera::testing::printed;
using camera::testing::Send;

// The recorder, capture and component fakes are singletons or static state that outlives a test,
// so each test must start from a reset; otherwise calls, scripted answers or module data from the
// test before it would show up in its expectations.
class ProcessingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Instance().Reset();
    Capture::Reset();
    Components::Reset();
  }
  // Static because the test bodies run as captureless lambdas passed to `h.Run`, where there is no
  // fixture `this` to call through. An ASSERT inside such a lambda leaves the lambda and not the
  // test function.
  static Calls Log() { return Recorder::Instance().Calls(); }
  KernelHarness h;
  camera::testing::CommandLog log{true};
};

TEST_F(ProcessingCommands, ColourCalibrationGainsAndOverrides) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    struct Gains {
      uint16_t g0, g1, i0, i1;
    } const gains[] = {{0x4000, 0x2000, 0x4000, 0x8000}, {0x1000, 1, 0, 0}, {0, 0xFFFF, 0, 0x1000}};
    // The inverse is 2^28 / gain, which is 1/gain in Q14, kept in 16 bits. 0x2000 (0.5) gives
    // 0x8000 (2.0), and 0xFFFF gives 0x1000. For 0x1000 the quotient is 0x10000 and for 1 it is
    // 0x10000000; neither fits in 16 bits and 0 is expected. A gain of 0 must also give 0 and not
    // divide.
    for (Gains const& g : gains) {
      std::vector<uint8_t> q = Record(CISP_CMD_CH_COLOR_CAL_DATA_SET, 0, 16);
      Put<uint16_t>(q, 12, g.g0);
      Put<uint16_t>(q, 14, g.g1);
      EXPECT_EQ(Send(msc, q), 0);
      EXPECT_EQ(r->commands.inverseGain[0], g.i0) << g.g0;
      EXPECT_EQ(r->commands.inverseGain[1], g.i1) << g.g1;
    }
    // The absolute calibration: nothing, the module's, then the override.
    std::vector<uint8_t> get = Record(CISP_CMD_CH_COLOR_CAL_ABS_GET, 0, 21);
    // The fill makes the zero check meaningful: the nine bytes from 12 (four 16-bit values and the
    // byte at 20) must be written as zeros by the handler, not merely left as they were.
    std::memset(get.data() + 12, 0xEE, 9);
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(std::vector<uint8_t>(get.begin() + 12, get.end()), std::vector<uint8_t>(9, 0));
    // The module data is set after the controller exists and after a first get, so the second get
    // must look at it again and not repeat the earlier empty answer. The module's own byte, 9, is
    // passed through unchanged.
    Capture::hwInfo[0].colorCalPresent = 1;
    Capture::hwInfo[0].absColorCal[0] = 0x11223344;
    Capture::hwInfo[0].absColorCal[1] = 0x55667788;
    Capture::hwInfo[0].absColorCalByte = 9;
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint32_t>(get, 12), 0x11223344u);
    EXPECT_EQ(Get<uint32_t>(get, 16), 0x55667788u);
    EXPECT_EQ(get[20], 9);
    std::vector<uint8_t> over = Record(CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 0, 21);
    for (int k = 0; k < 4; ++k) Put<uint16_t>(over, 12 + 2 * k, static_cast<uint16_t>(0x100 + k));
    // Any non-zero byte switches the override on, and the get below reports it as 1, not as the 7
    // sent. The module calibration is still present at that point, so the readback also shows that
    // the override wins over it.
    over[20] = 7;
    EXPECT_EQ(Send(msc, over), 0);
    EXPECT_EQ(Send(msc, get), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Get<uint16_t>(get, 12 + 2 * k), 0x100 + k);
    EXPECT_EQ(get[20], 1);
    // The ideal values come back with their valid byte.
    std::vector<uint8_t> ideal = Record(CISP_CMD_CH_COLOR_CAL_IDEAL_SET, 0, 20);
    // Offset 18 is the last of the four 16-bit values, so a copy that stops short is noticed. The
    // set record ends at 20 bytes and carries no valid byte; the get record is one byte longer
    // because the controller adds it.
    Put<uint16_t>(ideal, 18, 0x4321);
    EXPECT_EQ(Send(msc, ideal), 0);
    std::vector<uint8_t> idealGet = Record(CISP_CMD_CH_COLOR_CAL_IDEAL_GET, 0, 21);
    EXPECT_EQ(Send(msc, idealGet), 0);
    EXPECT_EQ(Get<uint16_t>(idealGet, 18), 0x4321);
    EXPECT_EQ(idealGet[20], 1);
    delete msc;
  });
}

// The host's ideal values and override, as a channel reset's control
// loops hand them to the white-balance filter: the override over the
// ideal (Q14), and the ideal values themselves.
TEST_F(ProcessingCommands, TheHostsIdealAndOverrideBecomeTheFiltersBiasesAtTheReset) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x1);
    std::vector<uint8_t> ideal = Record(CISP_CMD_CH_COLOR_CAL_IDEAL_SET, 0, 20);
    for (int k = 0; k < 4; ++k) Put<uint16_t>(ideal, 12 + 2 * k, 0x1000);
    EXPECT_EQ(Send(msc, ideal), 0);
    std::vector<uint8_t> over = Record(CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 0, 21);
    // Each bias is override * 0x4000 / ideal, with every ideal at 0x1000: 0x0800 gives 0x2000
    // (0.5), 0x2000 gives 0x8000 (2.0) and 0x1000 gives 0x4000 (1.0). The last term is 0 to reach
    // the default of 1.0 and its warning.
    uint16_t const values[4] = {0x0800, 0x2000, 0x1000, 0};
    for (int k = 0; k < 4; ++k) Put<uint16_t>(over, 12 + 2 * k, values[k]);
    over[20] = 1;
    EXPECT_EQ(Send(msc, over), 0);
    Recorder::Instance().Reset();
    // `Reset` drops the scripted answers along with the recorded calls, so the filter's answer has
    // to be scripted again before the control loops start.
    Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x1);
    // Cleared here so that the warning and the bias line looked for below can only have come from
    // `ControlLoopInit`.
    printed.clear();
    EXPECT_EQ(msc->ControlLoopInit(0, 0), 0);
    Calls filter;
    // Just the white-balance filter's calls are compared, in order; calls to other blocks during
    // the init do not matter here. In each packed word the first value sits in the low half, so
    // 0x2000 and 0x8000 become 0x80002000.
    for (std::string const& c : Log())
      if (c.rfind("CAWBBase::", 0) == 0) filter.push_back(c);
    // Biases 0x2000, 0x8000, 0x4000 and 1.0 for the term of 0, packed two
    // to a word as the record carries them.
    EXPECT_EQ(filter, (Calls{"CAWBBase::SensorCalBiasSet(0, 0x80002000, 0x40004000, true)",
                             "CAWBBase::SensorCalBiasChannelSet(0, 0x80002000, 0x40004000, true)",
                             "CAWBBase::SensorCalIdealChannelSet(0, 0x10001000, 0x10001000, true)"}));
    EXPECT_NE(printed.find("WARNING: hiCCTbgBias defaulted to 1.0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("biases:    2000  8000  4000  4000\n"), std::string::npos) << printed;
    // Without an override or a module calibration only the ideal values go.
    std::vector<uint8_t> off = Record(CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 0, 21);
    // A record with 0 in byte 20 withdraws the override. The ideal values sent earlier stay in
    // force, which is why the second init still hands them over once.
    EXPECT_EQ(Send(msc, off), 0);
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x1);
    EXPECT_EQ(msc->ControlLoopInit(0, 0), 0);
    EXPECT_EQ(Recorder::Instance().Count("CAWBBase::SensorCalBiasChannelSet"), 0u);
    EXPECT_EQ(Recorder::Instance().Count("CAWBBase::SensorCalIdealChannelSet"), 1u);
    delete msc;
  });
}

TEST_F(ProcessingCommands, CropsShareTheFrameRectangle) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    sDSCChannelInfo* r = msc->Channel(1);
    // The two crops differ in every number, so an answer taken from the wrong scaler cannot pass.
    // `CROP_GET` must read entry 0 and `CROP_SCL1_GET` entry 1.
    r->scalerCrop[0] = sBTRect{1, 2, 300, 400};
    r->scalerCrop[1] = sBTRect{5, 6, 70, 80};
    r->sensorFrameRect = sBTRect{0, 0, 4032, 3024};
    std::vector<uint8_t> a = Record(CISP_CMD_CH_CROP_GET, 1, 44), b = Record(CISP_CMD_CH_CROP_SCL1_GET, 1, 44);
    EXPECT_EQ(Send(msc, a), 0);
    EXPECT_EQ(Send(msc, b), 0);
    EXPECT_EQ(Get<uint32_t>(a, 20), 300u);
    EXPECT_EQ(Get<uint32_t>(b, 20), 70u);
    // The crop takes bytes 12 to 27, with its width at 20, and the frame rectangle bytes 28 to 43.
    // This compares only the two tails with each other; the printed text below is what pins the
    // frame's actual numbers.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 28, a.end()), std::vector<uint8_t>(b.begin() + 28, b.end()));
    EXPECT_EQ(printed,
              "[MSC] CH = 0x1   CROP <- [1, 2][300, 400] within [0, 0][4032, 3024]\n"
              "[MSC] CH = 0x1   CROP <- [5, 6][70, 80] within [0, 0][4032, 3024]\n");
    delete msc;
  });
}

// Values the blocks take as the commands map them, and the MBNR steps.
TEST_F(ProcessingCommands, BlocksGetTheirMappedValues) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    // The MBNR buffer request takes its size from these two fields and not from the command
    // record, hence the 4032 and 3024 in the expected calls.
    msc->Channel(0)->feOutputSize[0] = 4032;
    msc->Channel(0)->feOutputSize[1] = 3024;
    struct Case {
      char const* what;
      uint16_t id;
      uint32_t length;
      // Pairs of byte offset from the start of the record and little-endian 32-bit value; the
      // payload begins at 12. In the MBNR level case 0x0B0A at 22 gives the bytes 10 and 11, and
      // 0x100 at 28 puts 1 in byte 29, which selects level 3.
      std::vector<std::pair<uint32_t, uint32_t>> put;
      // Pairs of call name and the status the fake answers with. This is how a case makes one step
      // fail and shows whether the later steps still run.
      std::vector<std::pair<std::string, uint64_t>> script;
      int status;
      // The exact calls in order; an empty list means the command must not reach any block. For
      // the polynomial set, coefficients are 8 bytes each from offset 24 and at most four: three
      // need 48 bytes and fail in a 40-byte record, while five would fit in 64 bytes but exceed
      // the limit.
      Calls calls;
    } const cases[] = {
        {"ALS mode 3 is 0", CISP_CMD_CH_ALS_MODE_SET, 13, {{12, 3}}, {}, 0, {"CLSC::ALSCOperationModeSet(0, 0, 1)"}},
        {"ALS mode 2", CISP_CMD_CH_ALS_MODE_SET, 13, {{12, 2}}, {}, 0, {"CLSC::ALSCOperationModeSet(0, 2, 1)"}},
        {"test pattern 2 is 0", CISP_CMD_CH_ALS_TEST_PATTERN_SET, 13, {{12, 2}}, {}, 0,
         {"CLSC::ALSTestPatternSet(0, 0, 1)"}},
        {"ALS suspend posted", CISP_CMD_CH_ALS_SUSPEND, 12, {}, {}, 0, {"CLSC::ALSSuspend(0, 1, posted)"}},
        {"MBNR level 3 only", CISP_CMD_CH_MBNR_CONFIG, 31, {{12, 2}, {22, 0x00000B0A}, {28, 0x00000100}}, {}, 0,
         {"CAlgoControl::MBNRConfig(0, 10, 11, 3, 2)"}},
        {"MBNR no level: 0, no call", CISP_CMD_CH_MBNR_CONFIG, 31, {}, {}, 0, {}},
        {"MBNR mode 1: the buffers, then the enable", CISP_CMD_CH_MBNR_ENABLE, 21, {{12, 2}, {16, 1}, {20, 1}}, {}, 0,
         {"CImageFlow::RequestMBNRBuffers(0, 4032, 3024)", "CAlgoControl::MBNREnable(0, 1, 1, 2)"}},
        {"MBNR buffers refused: that status, no enable", CISP_CMD_CH_MBNR_ENABLE, 21, {{16, 1}},
         {{"CImageFlow::RequestMBNRBuffers", 12}}, 12, {"CImageFlow::RequestMBNRBuffers(0, 4032, 3024)"}},
        {"MBNR mode 2: no buffers asked", CISP_CMD_CH_MBNR_ENABLE, 21, {{16, 2}}, {{"CAlgoControl::MBNREnable", 3}}, 3,
         {"CAlgoControl::MBNREnable(0, 2, 0, 0)"}},
        {"LTM mode 5: nothing", CISP_CMD_CH_LTM_MODE_SET, 14, {{12, 5}}, {}, 0, {}},
        {"LTM mode 4", CISP_CMD_CH_LTM_MODE_SET, 14, {{12, 4}}, {{"CLTM::ModeSet", 6}}, 0, {"CLTM::ModeSet(0, 4)"}},
        {"HDR manual", CISP_CMD_VELMOR_CH_HDRRATIO_MANUAL_SET, 16, {{12, 77}}, {}, 0,
         {"CToneCurve::PropertyWrite(0, 2641, 77, -1)"}},
        {"tone-curve parameters signed", CISP_CMD_VELMOR_CH_TONE_CURVE_PARAM_SET, 22, {{12, 0x0001FFFF}}, {}, 0,
         {"CToneCurve::CurveParamSet(0, -1, 1, 0, 0, 0)"}},
        {"tile weights with their bytes", CISP_CMD_VELMOR_CH_TILE_WEIGHT_SET, 88, {{16, 8}, {20, 8}}, {}, 0,
         {"CAEVelmor::TileWeightsSet(0, 8, 8, 1, record 64)"}},
        {"polynomial table 4 refused", CISP_CMD_CH_ALS_POLYNOMIAL_SET, 56, {{12, 4}, {16, 1}}, {}, -1, {}},
        {"five coefficients refused", CISP_CMD_CH_ALS_POLYNOMIAL_SET, 64, {{16, 5}}, {}, -1, {}},
        {"three coefficients past the record refused", CISP_CMD_CH_ALS_POLYNOMIAL_SET, 40, {{16, 3}}, {}, -1, {}},
        {"two coefficients", CISP_CMD_CH_ALS_POLYNOMIAL_SET, 40, {{12, 3}, {16, 2}, {20, 9}}, {}, 0,
         {"CLSC::ALSPolynomialTableSet(0, 3, 2, 9, record 16)"}},
        {"polynomial get of table 4 refused", CISP_CMD_CH_ALS_POLYNOMIAL_GET, 56, {{12, 4}}, {}, -1, {}},
    };
    for (Case const& k : cases) {
      // Each case needs a clean recorder, or a status scripted for one case would still be
      // answered in the next.
      Recorder::Instance().Reset();
      for (auto const& s : k.script) Recorder::Instance().Default(s.first, s.second);
      std::vector<uint8_t> r = Record(k.id, 0, k.length);
      // Bytes that fall past the end of the record are dropped, so a value can be given as 32 bits
      // even where the record is 13 bytes long and holds only its lowest byte.
      for (auto const& p : k.put)
        for (uint32_t b = 0; b < 4 && p.first + b < r.size(); ++b) r[p.first + b] = static_cast<uint8_t>(p.second >> (8 * b));
      EXPECT_EQ(Send(msc, r), k.status) << k.what;
      EXPECT_EQ(Log(), k.calls) << k.what;
    }
    // The polynomial's count and coefficients come back (at most four).
    Recorder::Instance().Default("CLSC::ALSPolynomialTableGet.out0", 9);
    Recorder::Instance().Default("CLSC::ALSPolynomialTableGet.out1", 0x55);
    std::vector<uint8_t> poly = Record(CISP_CMD_CH_ALS_POLYNOMIAL_GET, 0, 56);
    EXPECT_EQ(Send(msc, poly), 0);
    // The fake reports nine coefficients, but the record has room for four, so the count is cut to
    // 4. The 32 coefficient bytes fill 24 to 55; the checks on the first and last of them show
    // that the whole range was copied.
    EXPECT_EQ(poly[16], 4);
    EXPECT_EQ(Get<uint32_t>(poly, 20), 0x55u);
    EXPECT_EQ(poly[24], 0);
    EXPECT_EQ(poly[55], 31);
    delete msc;
  });
}

TEST_F(ProcessingCommands, BracketingTuningPrintsEachEntryAndRefusesMoreThanTheRecordHolds) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    // 1112 bytes are the 12-byte header and the 1,100-byte tuning record: the count at 12, entries
    // from 16 and the pool type at 1108. That leaves 1,092 bytes, or 21 entries of 52.
    std::vector<uint8_t> q = Record(CISP_CMD_CH_BRACKETING_TUNING_SET, 0, 1112);
    q[12] = 2;
    Put<uint32_t>(q, 1108, 3);
    uint8_t* e = q.data() + 16;
    e[0] = 1, e[1] = 2, e[2] = 3, e[3] = 4;
    std::memcpy(e + 4, "\x05\0\0\0", 4);
    // These bytes are not stored in the order they are printed: 42 and 43 come out as pdc and fpc
    // ahead of the mbnr values, 44 as bl, and 45 last, after the 32-bit ltm value from 48.
    // Distinct numbers make a swapped field visible.
    e[42] = 6, e[43] = 7, e[44] = 8, e[45] = 9;
    std::memcpy(e + 48, "\x0A\0\0\0", 4);
    // The algorithm control's status becomes the command's answer, although the frame history has
    // already been given the record by then.
    Recorder::Instance().Default("CAlgoControl::BracketingTuningSet", 2);
    EXPECT_EQ(Send(msc, q), 2);
    // One tuning record of 1,100 bytes (u32 count, entries, u32 pool type),
    // the frame history's first.
    EXPECT_EQ(Log(), (Calls{"CTimeMachine::BracketingTuningSet(0, 1100, 2, 3)",
                            "CAlgoControl::BracketingTuningSet(0, record 1100)"}));
    EXPECT_EQ(printed,
              "PreBracketing buffer pool type 3 bracketCount 2\n"
              "tuning sh 1 rnf 2 lce 3 hr 4 t 5 pdc 6 fpc 7 mbnr 0 0 0 0 0 0 0 0 0 0 0 0 0 bl 8 ltm 10 9\n"
              "tuning sh 0 rnf 0 lce 0 hr 0 t 0 pdc 0 fpc 0 mbnr 0 0 0 0 0 0 0 0 0 0 0 0 0 bl 0 ltm 0 0\n");
    Recorder::Instance().Reset();
    // One entry more than fits would run over the pool type, so the command must refuse it before
    // either block is called. The full 21 are accepted below, and answer 0 because the reset
    // removed the scripted 2.
    q[12] = 22;
    EXPECT_EQ(Send(msc, q), -1);
    EXPECT_TRUE(Log().empty());
    q[12] = 21;
    EXPECT_EQ(Send(msc, q), 0);
    delete msc;
  });
}

// `ltmRunning` follows only a start or stop that worked; while the LTM
// runs with the RGB tone curve, the tone curve's suspend and resume answer
// 0 and change nothing.
TEST_F(ProcessingCommands, TheToneCurveIsTheLtmsWhileItDrivesTheRgbCurve) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    auto send = [msc](uint16_t id, uint8_t value = 0) {
      std::vector<uint8_t> q = Record(id, 0, 16);
      q[12] = value;
      return Send(msc, q);
    };
    r->ltmRunning = 0;  // (the channel's start leaves it on)
    // A start that fails must pass its status on and leave `ltmRunning` at 0; otherwise the guard
    // would hold off the tone curve for an LTM that is not running.
    Recorder::Instance().Default("CLTM::Start", 5);
    EXPECT_EQ(send(CISP_CMD_CH_LTM_START), 5);
    EXPECT_EQ(r->ltmRunning, 0);
    Recorder::Instance().Default("CLTM::Start", 0);
    EXPECT_EQ(send(CISP_CMD_CH_LTM_START), 0);
    EXPECT_EQ(r->ltmRunning, 1);
    // The adaptation runs; the LTM takes the RGB curve from it.
    EXPECT_EQ(send(CISP_CMD_VELMOR_CH_TONE_CURVE_ADAPTATION_START), 0);
    Recorder::Instance().Reset();
    EXPECT_EQ(send(CISP_CMD_CH_LTM_RGB_TONE_CURVE_ENABLE, 1), 0);
    EXPECT_EQ(Log(), (Calls{"CLTM::EnableRGBToneCurve(0, 1)", "CAlgoControl::LTMRGBToneCurveEnable(0, 1)",
                            "CToneCurve::UpdateSuspend(0, 1)", "CLTM::StartRGBToneCurve(0)"}));
    EXPECT_EQ(r->ltmRgbToneCurveEnabled, 1);
    Recorder::Instance().Reset();
    EXPECT_EQ(send(CISP_CMD_VELMOR_CH_TONE_CURVE_UPDATE_SUSPEND), 0);
    EXPECT_EQ(send(CISP_CMD_VELMOR_CH_TONE_CURVE_UPDATE_RESUME), 0);
    EXPECT_TRUE(Log().empty());
    // The hand-over above did call `UpdateSuspend` on the tone curve, yet this field is still 0:
    // it records the suspend command, not the LTM's use of the block, and the guarded commands
    // leave it alone.
    EXPECT_EQ(r->commands.toneCurveSuspended, 0);
    // A stop that fails keeps the LTM running (and the guard on).
    Recorder::Instance().Default("CLTM::Stop", 7);
    EXPECT_EQ(send(CISP_CMD_CH_LTM_STOP), 7);
    EXPECT_EQ(r->ltmRunning, 1);
    Recorder::Instance().Default("CLTM::Stop", 0);
    EXPECT_EQ(send(CISP_CMD_CH_LTM_STOP), 0);
    EXPECT_EQ(r->ltmRunning, 0);
    Recorder::Instance().Reset();
    // With the LTM stopped, the same suspend command reaches the tone curve again. Its failure
    // status is returned, but `toneCurveSuspended` is set all the same, unlike `ltmRunning`, which
    // waits for success.
    Recorder::Instance().Default("CToneCurve::UpdateSuspend", 3);
    EXPECT_EQ(send(CISP_CMD_VELMOR_CH_TONE_CURVE_UPDATE_SUSPEND), 3);
    EXPECT_EQ(Log(), (Calls{"CToneCurve::UpdateSuspend(0, 1)"}));
    EXPECT_EQ(r->commands.toneCurveSuspended, 1);
    delete msc;
  });
}

// Property 0x207 switches the LTM's RGB tone curve as the command does
// (the LTM told, the algorithm control, and while the tone curve adapts
// the hand-over), then sets the record's word; the first failing step is
// the write's, the word set all the same. A record cut short of the value
// does nothing.
TEST_F(ProcessingCommands, TheRgbToneCurvePropertyRunsTheCommandsSteps) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(2);
    // The record is built whole, with the property number at 12 and the value at 16, and then cut
    // to `length`, so a short record differs from a good one only in its missing bytes.
    auto write = [msc](uint32_t value, uint32_t length = 20) {
      std::vector<uint8_t> q = Record(CISP_CMD_CH_PROPERTY_WRITE, 2, 20);
      Put<uint32_t>(q, 12, 0x207);
      Put<uint32_t>(q, 16, value);
      q.resize(length);
      return Send(msc, q);
    };
    struct Case {
      uint32_t value;
      bool adapting;
      char const* failing;  // the step that answers 4, or nullptr
      int status;
      // Any non-zero value counts as on, so 5 is passed to the blocks as 1. Turning the curve off
      // stops it in the LTM whether or not the tone curve adapts, but suspend, start and resume
      // appear only while it adapts. A failing step does not cut the sequence short.
      Calls calls;
    } const cases[] = {
        {1, false, nullptr, 0, {"CLTM::EnableRGBToneCurve(2, 1)", "CAlgoControl::LTMRGBToneCurveEnable(2, 1)"}},
        {0, false, nullptr, 0,
         {"CLTM::EnableRGBToneCurve(2, 0)", "CAlgoControl::LTMRGBToneCurveEnable(2, 0)", "CLTM::StopRGBToneCurve(2)"}},
        {5, true, nullptr, 0,
         {"CLTM::EnableRGBToneCurve(2, 1)", "CAlgoControl::LTMRGBToneCurveEnable(2, 1)", "CToneCurve::UpdateSuspend(2, 1)",
          "CLTM::StartRGBToneCurve(2)"}},
        {0, true, "CAlgoControl::LTMRGBToneCurveEnable", 4,
         {"CLTM::EnableRGBToneCurve(2, 0)", "CAlgoControl::LTMRGBToneCurveEnable(2, 0)", "CToneCurve::UpdateResume(2, 1)",
          "CLTM::StopRGBToneCurve(2)"}},
        {1, false, "CLTM::EnableRGBToneCurve", 4,
         {"CLTM::EnableRGBToneCurve(2, 1)", "CAlgoControl::LTMRGBToneCurveEnable(2, 1)"}},
    };
    for (Case const& c : cases) {
      Recorder::Instance().Reset();
      if (c.failing) Recorder::Instance().Default(c.failing, 4);
      // Set directly in place of the adaptation start command, so that no calls other than the
      // property write's are recorded.
      r->commands.toneCurveEnabled = c.adapting;
      r->commands.toneCurveSuspended = 0;
      EXPECT_EQ(write(c.value), c.status) << c.value;
      EXPECT_EQ(Log(), c.calls) << c.value;
      EXPECT_EQ(r->ltmRgbToneCurveEnabled, c.value != 0) << c.value;
    }
    Recorder::Instance().Reset();
    // 19 bytes cut off the last byte of the value. The last case left the word at 1 and this write
    // asks for 0, so the unchanged 1 below proves that nothing was stored.
    EXPECT_EQ(write(0, 19), -1);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(r->ltmRgbToneCurveEnabled, 1);
    delete msc;
  });
}

// Highlight recovery without a white-balance filter: 0, nothing sent.
TEST_F(ProcessingCommands, HighlightRecoveryNeedsTheWhiteBalanceFilter) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    // Clearing the field takes the filter away from channel 2 alone; channel 1 keeps what the
    // controller gave it and serves as the counter-check at the end.
    msc->Channel(2)->commands.awbFilter = 0;
    for (uint16_t id : {uint16_t{CISP_CMD_CH_HR_UPDATE_SUSPEND}, uint16_t{CISP_CMD_CH_HR_UPDATE_RESUME},
                        uint16_t{CISP_CMD_CH_HR_PARAMS_SET}}) {
      std::vector<uint8_t> q = Record(id, 2 | 0x80010000u, 40);
      EXPECT_EQ(Send(msc, q), 0);
    }
    EXPECT_TRUE(Log().empty());
    // The same command on channel 1 does reach the filter, so the empty log above is due to the
    // missing filter and not to a malformed record. The call carries the plain channel number,
    // without the high bits of the channel word.
    std::vector<uint8_t> q = Record(CISP_CMD_CH_HR_PARAMS_SET, 1 | 0x80010000u, 40);
    EXPECT_EQ(Send(msc, q), 0);
    EXPECT_EQ(Log(), (Calls{"CAWBBase::HRParamSet(1, 1, 1, record 40)"}));
    delete msc;
  });
}

}  // namespace
