// The LED, projector, focus-actuator, stabilisation and lens-position
// commands (groups 0x06 and 0x07) on the kernel: the projector's
// temperature order, the focus position's two routes, the capability
// checks, the run-mode sets, the calibration rails and record layout, and
// refusals without a lens controller.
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
#include "camera/fakes/focus_filters.h"
#include "camera/fakes/lens_controller.h"
#include "camera/fakes/recorder.h"
#include "channel_records.h"
#include "command_log.h"
#include "kernel_harness.h"
#include "yomble/logger.h"

namespace {

using camera::fakes::AFFilter;
using camera::fakes::Capture;
using camera::fakes::Components;
using camera::fakes::LensController;
using camera::fakes::Rails;
using camera::fakes::Recorder;
using yomble::testing::KernelHarness;
using Calls = std::vector<std::string>;

using camera::testing::errors;
using camera::testing::printed;
using camera::testing::Send;

// Each test makes its controller with Make() inside h.Run, sends it records or calls it directly,
// compares the log of the fakes with an exact list, and deletes the controller before the lambda
// ends. The checks are EXPECT and not ASSERT: a failed ASSERT returns from the lambda at once, and
// the delete at its end would be skipped.
class LensCommands : public ::testing::Test {
 protected:
  // The recorder, the capture and the components keep their state outside the fixture, so calls
  // and scripted values of one test would reach the next without these resets.
  void SetUp() override {
    Recorder::Instance().Reset();
    Capture::Reset();
    Components::Reset();
  }
  // Channel 0 with OIS, both position sensors, a focus actuator and a
  // focus filter; the lens controller and the rails.
  CDSController* Make() {
    // The caller owns the controller and deletes it. It is handed plain pointers to the fixture's
    // focus filter, lens controller and rails, so it must be gone before the fixture is.
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    // Channel 0 starts with each capability the commands here check. A test takes one away by
    // clearing its flag, so a refusal can be put down to that flag alone.
    r->commands.hasOis = r->commands.apsCapA = r->commands.apsCapB = 1;
    r->commands.hasFocusActuator = 1;
    r->afFilter = &af;
    msc->lensController = &lens;
    msc->rails = &rails;
    return msc;
  }
  static Calls Log() { return Recorder::Instance().Calls(); }
  // The calls whose names start with `prefix`, in order.
  static Calls LogOf(std::string const& prefix) {
    Calls got;
    // rfind with a start position of 0 can match only at the very beginning, so a call that merely
    // contains the prefix further on is not taken.
    for (std::string const& c : Log())
      if (c.rfind(prefix, 0) == 0) got.push_back(c);
    return got;
  }
  AFFilter af{"CAFBase", "AF"};
  LensController lens;
  Rails rails;
  KernelHarness h;
  camera::testing::CommandLog log;
};

TEST_F(LensCommands, ProjectorTemperaturesComeInThePayloadsOrder) {
  h.Run([this] {
    CDSController* msc = Make();
    // The fake gives thousandths of a degree and the reply holds hundredths, the last digit
    // dropped: 21500 becomes 2150 and 27999 becomes 2799, not 2800. The seven values differ, so a
    // swapped slot shows.
    int64_t const thousandths[7] = {21500, 22000, 23250, 24000, 25000, 26000, 27999};
    for (int k = 0; k < 7; ++k)
      Recorder::Instance().Default("CICBase::ProjectorTemperatureGet.t" + std::to_string(k),
                                   static_cast<uint64_t>(thousandths[k]));
    // 40 bytes are the 12 before the payload and seven 32-bit temperatures, the last at 36.
    std::vector<uint8_t> r = Record(CISP_CMD_CH_PROJECTOR_TEMPERATURE_GET, 0, 40);
    EXPECT_EQ(Send(msc, r), 0);
    // The slots take t1, t2, t0, t4, t5, t3, t6 in that order: slot 0 is 22000 / 10 = 2200 from
    // t1, and slot 2 is 2150 from t0. Only t6 keeps its place.
    int32_t const expected[7] = {2200, 2325, 2150, 2500, 2600, 2400, 2799};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(Get<int32_t>(r, 12 + 4 * k), expected[k]) << k;
    // The printed line keeps the capture's own order and starts with t0, 21.5 degrees, although
    // the reply starts with t1.
    EXPECT_EQ(printed.substr(0, 28), "[MSC] CH = 0x0 {21.500000, 2");
    // The odd last digit comes from single precision: the float nearest to 27.999 prints as
    // 27.999001, where a double would print 27.999000.
    EXPECT_NE(printed.find("} 27.999001, \n"), std::string::npos) << printed;
    // Below zero toward zero; a temperature past the s32 range held there.
    Recorder::Instance().Default("CICBase::ProjectorTemperatureGet.t1", static_cast<uint64_t>(int64_t{-1239}));
    // 90000000000 / 10 is 9000000000, past 2147483647, so the reply must hold the limit and not
    // the low 32 bits of the quotient.
    Recorder::Instance().Default("CICBase::ProjectorTemperatureGet.t2", 90000000000ull);
    EXPECT_EQ(Send(msc, r), 0);
    // Slot 0 comes from t1: -1239 / 10 is -123 toward zero, where rounding down would give -124.
    // Slot 1, at 16, comes from t2.
    EXPECT_EQ(Get<int32_t>(r, 12), -123);
    EXPECT_EQ(Get<int32_t>(r, 16), 2147483647);
    delete msc;
  });
}

TEST_F(LensCommands, TorchProjectorAndFocusReadsWithTheirReplies) {
  h.Run([this] {
    CDSController* msc = Make();
    // One command per row: the record to build, what the fakes answer, and the status, calls and
    // reply bytes expected. The rows share one controller, so a setting left by one row is still
    // there for the next.
    struct Case {
      char const* what;
      uint16_t id;
      uint32_t length;
      // Offset and 32-bit value, stored low byte first and cut off at the record's end. One value
      // can fill two 16-bit fields: 0x00640002 at 12 puts mode 2 at 12 and 100 at 14. Later pairs
      // overwrite earlier ones: in the gravity row the 1 at 12 also clears 14 and 15, then 0xFFFE
      // at 14 fills them and is read as -2.
      std::vector<std::pair<uint32_t, uint32_t>> put;
      // A bare method name sets what the call returns, which ends up in the status; a name with a
      // suffix such as .out0 or .lower sets a value the call hands back, which ends up in the
      // reply.
      std::vector<std::pair<std::string, uint64_t>> script;
      // Where a command makes several calls their results are ORed: the gravity row has 1 from the
      // capture and 4 from the lens controller, giving 5, and six property writes that each return
      // 2 still give 2.
      int status;
      // The whole log, in order. An empty list therefore also proves that a refused command
      // reached none of the recorded fakes.
      Calls calls;
      // Offset and single byte, so wider fields are checked low byte first: an upper limit of
      // 0x1FF is 0xFF at 14 and 1 at 15. Position 300 is 0x12C, and its 13-byte record has room
      // only for the low byte, 0x2C = 44.
      std::vector<std::pair<uint32_t, uint8_t>> reply;
    } const cases[] = {
        {"torch on, then the focus filter told", CISP_CMD_CH_LED_TORCH_ON, 16, {{12, 7}}, {{"CICBase::LEDTorchSet", 3}},
         3, {"CICBase::LEDTorchSet(0, 7)", "CAFBase::PropertyWrite(0, 0x749, 1, -1)"}, {}},
        {"projector off", CISP_CMD_CH_PROJECTOR_OFF, 12, {}, {}, 0,
         {"CICBase::LEDTurnOff(0)", "CAFBase::PropertyWrite(0, 0x749, 0, -1)"}, {}},
        {"colour mode 4: refused, nothing", CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 16, {{12, 0x00050004}}, {}, -1, {},
         {}},
        {"colour mode 2 past 100 %: refused, nothing", CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 16, {{12, 0x00650002}}, {},
         -1, {}, {}},
        {"colour mode 2 at 100 %", CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 16, {{12, 0x00640002}}, {}, 0,
         {"CICBase::LEDTorchColorModeSet(0, 2, 100)"}, {}},
        {"colour mode 3", CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 16, {{12, 0x00050003}}, {}, 0,
         {"CICBase::LEDTorchColorModeSet(0, 3, 5)"}, {}},
        {"torch currents", CISP_CMD_CH_LED_TORCH_CURRENTS_GET, 16, {},
         {{"CICBase::LEDTorchCurrentsGet.out0", 0x102}, {"CICBase::LEDTorchCurrentsGet.out1", 0x304}}, 0,
         {"CICBase::LEDTorchCurrentsGet(0)"}, {{12, 2}, {13, 1}, {14, 4}, {15, 3}}},
        {"colour block of the record's bytes", CISP_CMD_CH_LED_COLOR_CONFIG_PARAMS_SET, 40, {{12, 0x00020001}, {16, 3}},
         {}, 0, {"CICBase::LEDColorConfigParamsSet(0, 1, 2, 3, block 22)"}, {}},
        {"position 300 replies 44", CISP_CMD_CH_FOCUS_POSITION_GET, 13, {}, {{"CICBase::FocusConfigGet.value", 300}}, 0,
         {"CICBase::FocusConfigGet(0)"}, {{12, 44}}},
        {"limits", CISP_CMD_CH_FOCUS_LIMITS_GET, 16, {},
         {{"CICBase::FocusConfigGet.lower", 10}, {"CICBase::FocusConfigGet.upper", 0x1FF}}, 0,
         {"CICBase::FocusConfigGet(0)"}, {{12, 10}, {14, 0xFF}, {15, 1}}},
        {"focus enable not supported", CISP_CMD_CH_FOCUS_ENABLE, 20, {{12, 0x00090001}},
         {{"CICBase::FocusEnable.out0", 1}}, 0, {"CICBase::FocusEnable(0, 1, 9)"}, {{16, 1}}},
        {"gravity: capture and lens ORed", CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE, 16, {{12, 1}, {14, 0xFFFE}},
         {{"CICBase::FocusGravityZOverride", 1}, {"CLensController::FocusGravityZOverride", 4}}, 5,
         {"CICBase::FocusGravityZOverride(0, 1, -2)", "CLensController::FocusGravityZOverride(0, 1, -2)"}, {}},
        {"calibration shift", CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, 14, {{12, 0x0402}}, {}, 0,
         {"CICBase::NativeFocusLimitsSet(0, 400, 1600)"}, {}},
        {"calibration shift past 15", CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, 14, {{12, 0x1002}}, {}, -1, {}, {}},
        {"lens temperature", CISP_CMD_CH_LENS_TEMPERATURE_GET, 16, {},
         {{"CLensController::LensTemperatureGet.out0", 3456}}, 0, {"CLensController::LensTemperatureGet(0)"},
         {{12, 0x80}, {13, 0x0D}}},
        {"ABWC words: six properties ORed", CISP_CMD_CH_OIS_ABWC_PARAM_SET, 36, {{12, 1}, {32, 6}},
         {{"CICBase::PropertyWrite", 2}}, 2,
         {"CICBase::PropertyWrite(0, 0x510, 1)", "CICBase::PropertyWrite(0, 0x511, 0)",
          "CICBase::PropertyWrite(0, 0x512, 0)", "CICBase::PropertyWrite(0, 0x513, 0)",
          "CICBase::PropertyWrite(0, 0x514, 0)", "CICBase::PropertyWrite(0, 0x515, 6)"},
         {}},
        {"contact stop", CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET, 16, {{12, 9}}, {}, 0,
         {"CLensController::PropertyWrite(0, 0x524, 9)"}, {}},
        {"clamping 7 is 0", CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, 16, {{12, 7}}, {}, 0,
         {"CLensController::APSClampingModeSet(0, 0)"}, {}},
        {"clamping get 3 is 0", CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET, 16, {{12, 0x55}},
         {{"CLensController::APSClampingModeGet.out0", 3}}, 0, {"CLensController::APSClampingModeGet(0)"}, {{12, 0}}},
        {"scheme 5 is 0", CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET, 16, {{12, 5}}, {}, 0,
         {"CLensController::ApsOffsetCorrectionSchemeSet(0, 0)"}, {}},
        {"scheme 4 kept", CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET, 16, {{12, 4}}, {}, 0,
         {"CLensController::ApsOffsetCorrectionSchemeSet(0, 4)"}, {}},
        {"mode in use 8 is 0", CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, 16, {}, {{"CLensController::ApsRunModeInUseGet.out0", 8}},
         0, {"CLensController::ApsRunModeInUseGet(0)"}, {{12, 0}}},
        {"mode requested 8", CISP_CMD_CH_APS_RUN_MODE_GET, 16, {}, {{"CLensController::ApsRunModeGet.out0", 8}}, 0,
         {"CLensController::ApsRunModeGet(0)"}, {{12, 8}}},
        {"OIS run mode 12 reported 0", CISP_CMD_CH_OIS_RUN_MODE_GET, 16, {}, {{"CLensController::OisRunModeGet.out0", 12}},
         0, {"CLensController::OisRunModeGet(0)"}, {{12, 0}}},
        {"boost get 2 is 0", CISP_CMD_CH_OIS_BOOST_MODE_GET, 16, {}, {{"CLensController::OisBoostModeGet.out0", 2}}, 0,
         {"CLensController::OisBoostModeGet(0)"}, {{12, 0}}},
        {"boost 2 refused", CISP_CMD_CH_OIS_BOOST_MODE, 16, {{12, 2}}, {}, -1, {}, {}},
        {"position 9 words", CISP_CMD_CH_APS_POSITION_GET, 48, {}, {{"CLensController::ApsPositionGet.out8", 0x99}}, 0,
         {"CLensController::ApsPositionGet(0)"}, {{44, 0x99}}},
        {"beta overwrite accepted", CISP_CMD_CH_APS_BETA_OVERWRITE, 12, {}, {}, 0, {}, {}},
    };
    for (Case const& k : cases) {
      // Emptying the log here lets the row's list be compared with this one command's calls. The
      // printed and error texts are not cleared, which the checks after the loop count on.
      Recorder::Instance().Reset();
      for (auto const& s : k.script) Recorder::Instance().Default(s.first, s.second);
      std::vector<uint8_t> r = Record(k.id, 0, k.length);
      // The bound on p.first + b matters for short records: a pair at 12 in a 14-byte record
      // stores two bytes and drops the other two.
      for (auto const& p : k.put)
        for (uint32_t b = 0; b < 4 && p.first + b < r.size(); ++b) r[p.first + b] = static_cast<uint8_t>(p.second >> (8 * b));
      // Both limits are 100 for the calibration shift rows. 0x0402 at 12 is a shift of 2 for the
      // lower and 4 for the upper limit: 100 << 2 = 400 and 100 << 4 = 1600. Equal starting values
      // show which shift went to which limit. 0x1002 asks for a shift of 16 and is refused.
      msc->Channel(0)->commands.nativeFocusMin = 100;
      msc->Channel(0)->commands.nativeFocusMax = 100;
      EXPECT_EQ(Send(msc, r), k.status) << k.what;
      EXPECT_EQ(Log(), k.calls) << k.what;
      for (auto const& b : k.reply) EXPECT_EQ(r[b.first], b.second) << k.what << " at +" << b.first;
    }
    // An unknown clamping mode or correction scheme is reported but still succeeds, with 0 sent in
    // its place; an unknown boost mode is reported and refused with nothing sent.
    EXPECT_NE(errors.find("Invalid APS clamping mode  0x00000007\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Invalid Offset correctins scheme  0x00000005\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Invalid OIS boost mode  0x00000002\n"), std::string::npos) << errors;
    delete msc;
  });
}

// A focus position: through the capture and the lens controller, or the
// focus filter after the group flag; no focus filter refuses it.
TEST_F(LensCommands, FocusPositionTakesItsRoute) {
  h.Run([this] {
    CDSController* msc = Make();
    // The position is the byte at 12 and the second value the word at 16, but the calls list them
    // the other way round: (0, 5, 77).
    auto position = [](uint32_t word) {
      std::vector<uint8_t> r = Record(CISP_CMD_CH_FOCUS_POSITION_SET, word, 20);
      r[12] = 77;
      Put<uint32_t>(r, 16, 5);
      return r;
    };
    // The top bit of the channel word is the group flag. The channel under it is still 0, as the
    // logged calls show.
    std::vector<uint8_t> r = position(0x80000000u);
    EXPECT_EQ(Send(msc, r), 0);
    EXPECT_EQ(Log(), (Calls{"CAFBase::PropertyWrite(0, 0x72b, 1, -1)", "CAFBase::ManualPositionSet(0, 5, 77, true)"}));
    Recorder::Instance().Reset();
    // Here the record has no group flag; with sync enabled and property 0x9 set to 1 the position
    // still goes to the focus filter. The property write itself must log nothing ahead of the
    // filter's call, since the check below looks at the front of the log.
    msc->msSyncEnabled = true;
    EXPECT_EQ(msc->PropertyWrite(0, 0x9, 1), 0);
    r = position(0);
    EXPECT_EQ(Send(msc, r), 0);
    EXPECT_EQ(Log().front(), "CAFBase::PropertyWrite(0, 0x72b, 1, -1)");
    Recorder::Instance().Reset();
    // The capture route wins although sync is still enabled from the step before. The capture's
    // status of 2 does not stop the lens controller from being called, and the two results combine
    // to 3.
    msc->focusViaCapture = true;
    Recorder::Instance().Default("CICBase::FocusPositionSet", 2);
    Recorder::Instance().Default("CLensController::FocusPositionSet", 1);
    r = position(0);
    EXPECT_EQ(Send(msc, r), 3);
    EXPECT_EQ(Log(), (Calls{"CICBase::FocusPositionSet(0, 5, 77)", "CLensController::FocusPositionSet(0, 5, 77)"}));
    EXPECT_NE(printed.find("[MSC] CH = 0x0   AF Focus Position Set [77] --- FAILED!!!\n"), std::string::npos);
    // Without the lens controller (capture route) or the focus filter.
    Recorder::Instance().Reset();
    // The capture is still there, but without the lens controller it must not be called either:
    // the empty log checked at the end covers both refused sends.
    msc->lensController = nullptr;
    r = position(0);
    EXPECT_EQ(Send(msc, r), -1);
    msc->focusViaCapture = false;
    msc->Channel(0)->afFilter = nullptr;
    r = position(0);
    EXPECT_EQ(Send(msc, r), -1);
    EXPECT_TRUE(Log().empty());
    delete msc;
  });
}

// Stabilisation ids on a channel without OIS, position-sensing ids
// without either sensor, APS-A ids with only the second: 0xFFFFFFFF, no
// line, nothing sent.
TEST_F(LensCommands, MissingCapabilitiesRefuseWithoutALine) {
  h.Run([this] {
    CDSController* msc = Make();
    sDSCChannelInfo* r0 = msc->Channel(0);
    uint16_t const ois[] = {CISP_CMD_CH_OIS_POSITION_SET, CISP_CMD_CH_OIS_POSITION_GET, CISP_CMD_CH_OIS_RUN_MODE_SET,
                            CISP_CMD_CH_OIS_TEMPERATURE_GET, CISP_CMD_CH_OIS_STATUS_GET, CISP_CMD_CH_OIS_RUN_MODE_GET,
                            CISP_CMD_CH_OIS_ABWC_PARAM_SET, CISP_CMD_CH_OIS_ABWC_PARAM_GET, CISP_CMD_CH_OIS_ACTUATOR_SET,
                            CISP_CMD_CH_OIS_BOOST_MODE, CISP_CMD_CH_OIS_BOOST_MODE_GET, CISP_CMD_CH_OIS_ENDSTOP_GET,
                            CISP_CMD_CH_OIS_ACTIVE_PREVIEW_LIMIT, CISP_CMD_CH_OIS_ACTUATOR_GET,
                            CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET, CISP_CMD_CH_OIS_AFE_ON};
    uint16_t const aps[] = {CISP_CMD_CH_APS_POSITION_SET, CISP_CMD_CH_APS_POSITION_GET, CISP_CMD_CH_APS_DISTANCE_SET,
                            CISP_CMD_CH_APS_DISTANCE_GET, CISP_CMD_CH_APS_RUN_MODE_SET, CISP_CMD_CH_APS_RUN_MODE_GET,
                            CISP_CMD_CH_APS_FOCUS_OFFSET_OVERWRITE, CISP_CMD_CH_APS_GET_EFL,
                            CISP_CMD_CH_APS_ACTUATOR_SET, CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET,
                            CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, CISP_CMD_CH_APS_ACTUATOR_GET};
    uint16_t const apsA[] = {CISP_CMD_CH_APS_RAW_OFFSET, CISP_CMD_CH_PWM_MODE_SET, CISP_CMD_CH_APS_AFE_ON};
    auto refused = [&](uint16_t id) {
      Recorder::Instance().Reset();
      printed.clear();
      // 160 bytes is longer than the records sent elsewhere in these tests, so one length can
      // serve the whole list of ids.
      std::vector<uint8_t> r = Record(id, 0, 160);
      // The copy shows that a refused command leaves the host's record untouched, with no partly
      // filled reply.
      std::vector<uint8_t> const sent = r;
      EXPECT_EQ(Send(msc, r), -1) << std::hex << id;
      EXPECT_EQ(r, sent) << std::hex << id;
      EXPECT_TRUE(Log().empty()) << std::hex << id;
      EXPECT_TRUE(printed.empty()) << std::hex << id;
    };
    r0->commands.hasOis = 0;
    for (uint16_t id : ois) refused(id);
    // Stabilisation is given back before the sensor flags are cleared, so the refusals that follow
    // can't come from it.
    r0->commands.hasOis = 1;
    r0->commands.apsCapA = 0;
    for (uint16_t id : apsA) refused(id);
    // The first sensor's flag is already 0, so from here neither sensor is present. With only the
    // second one left, the ids in apsA were refused; the ids in aps need both to be missing.
    r0->commands.apsCapB = 0;
    for (uint16_t id : aps) refused(id);
    r0->commands.hasFocusActuator = 0;
    refused(CISP_CMD_CH_LENS_TEMPERATURE_GET);
    // The lens controller is set throughout, and its absence would have written an error line. No
    // errors at all shows that each refusal came from the capability check.
    EXPECT_TRUE(errors.empty()) << errors;
    delete msc;
  });
}

TEST_F(LensCommands, RunModesByCapability) {
  h.Run([this] {
    CDSController* msc = Make();
    sDSCChannelInfo* r0 = msc->Channel(0);
    // The log is emptied on each call, so a check after it sees only the calls of the last mode
    // sent.
    auto mode = [&](uint16_t id, uint32_t value) {
      Recorder::Instance().Reset();
      std::vector<uint8_t> r = Record(id, 0, 16);
      Put<uint32_t>(r, 12, value);
      return Send(msc, r);
    };
    // OIS: 9 reaches the lens controller, 10 does not.
    EXPECT_EQ(mode(CISP_CMD_CH_OIS_RUN_MODE_SET, 9), 0);
    EXPECT_EQ(Log(), (Calls{"CLensController::OisRunModeSet(0, 9)"}));
    EXPECT_EQ(mode(CISP_CMD_CH_OIS_RUN_MODE_SET, 10), -1);
    EXPECT_TRUE(Log().empty());
    // The same refused mode appears in hexadecimal in the error text and in decimal in the printed
    // line: 0x0000000a and 10.
    EXPECT_NE(errors.find("Invalid OIS mode  0x0000000a\n"), std::string::npos) << errors;
    EXPECT_NE(printed.find("[MSC] CH = 0x0  Set OIS run mode [10] --- FAILED!!!\n"), std::string::npos) << printed;
    // APS with the first sensor: 0..9.
    EXPECT_EQ(mode(CISP_CMD_CH_APS_RUN_MODE_SET, 9), 0);
    EXPECT_EQ(mode(CISP_CMD_CH_APS_RUN_MODE_SET, 10), -1);
    // Only the second: 0, 3, 6, 8.
    r0->commands.apsCapA = 0;
    // Running to 11 goes past the first sensor's limit of 9, so both the gaps between 0, 3, 6 and
    // 8 and the values beyond the range are covered.
    for (uint32_t m = 0; m < 12; ++m) {
      bool const accepted = m == 0 || m == 3 || m == 6 || m == 8;
      EXPECT_EQ(mode(CISP_CMD_CH_APS_RUN_MODE_SET, m), accepted ? 0 : -1) << m;
      EXPECT_EQ(Log().size(), accepted ? 1u : 0u) << m;
    }
    EXPECT_NE(errors.find("Invalid APS mode  0x00000001\n"), std::string::npos) << errors;
    // No lens controller: an accepted mode does nothing and succeeds, a
    // refused one is still refused.
    msc->lensController = nullptr;
    // The earlier modes have printed lines; clearing them makes the check below speak for the next
    // two sends only. The first sensor is still off, so 3 is in the accepted set and 2 is not.
    printed.clear();
    EXPECT_EQ(mode(CISP_CMD_CH_APS_RUN_MODE_SET, 3), 0);
    EXPECT_EQ(mode(CISP_CMD_CH_APS_RUN_MODE_SET, 2), -1);
    EXPECT_TRUE(printed.empty()) << printed;
    delete msc;
  });
}

// The host's recalibration record (its size at 12, the bytes from 16; or
// the system configuration's key type 2, from 20): the lens controller
// takes the bytes where they lie with rails 0 and 2 on around it where
// they were off; a size past the record, or no lens controller, is refused
// with nothing called.
TEST_F(LensCommands, TheRecalibrationRecordGoesToTheLensControllerWithTheRails) {
  h.Run([this] {
    CDSController* msc = Make();
    struct Row {
      char const* what;
      uint16_t id;
      // The bytes start at 16, so a 48-byte record holds at most 32: a size of 32 passes and 33 is
      // refused. 0xFFFFFFF0 plus 16 wraps to 0 in 32 bits, so a check on that plain sum would let
      // it through.
      uint32_t length, size;
      bool lens;
      // One bit per rail of channel 0: 1 is rail 0 alone, 5 is rails 0 and 2, so nothing needs
      // switching for 5.
      uint64_t railsOn;
      int status;
      Calls calls;
    } const rows[] = {
        {"both rails off", CISP_CMD_CH_CAMERA_APS_RECAL_SET, 48, 25, true, 0, 0,
         {"Rails::TurnOnPower(0, 0)", "Rails::TurnOnPower(0, 2)", "CLensController::ApsReCalSet(0, 25, 0x4030201)",
          "Rails::TurnOffPower(0, 2)", "Rails::TurnOffPower(0, 0)"}},
        {"rail 0 on", CISP_CMD_CH_CAMERA_APS_RECAL_SET, 48, 25, true, 1, 0,
         {"Rails::TurnOnPower(0, 2)", "CLensController::ApsReCalSet(0, 25, 0x4030201)", "Rails::TurnOffPower(0, 2)"}},
        {"the whole payload", CISP_CMD_CH_CAMERA_APS_RECAL_SET, 48, 32, true, 5, 0,
         {"CLensController::ApsReCalSet(0, 32, 0x4030201)"}},
        {"past the record", CISP_CMD_CH_CAMERA_APS_RECAL_SET, 48, 33, true, 0, -1, {}},
        {"a wrapping size", CISP_CMD_CH_CAMERA_APS_RECAL_SET, 48, 0xFFFFFFF0u, true, 0, -1, {}},
        {"no lens controller", CISP_CMD_CH_CAMERA_APS_RECAL_SET, 48, 25, false, 0, -1, {}},
    };
    for (Row const& row : rows) {
      Recorder::Instance().Reset();
      rails.on = row.railsOn;
      msc->lensController = row.lens ? &lens : nullptr;
      std::vector<uint8_t> r = Record(row.id, 0, row.length);
      Put<uint32_t>(r, 12, row.size);
      // The fake logs the first four bytes as a little-endian word, 0x4030201, which proves that
      // the pointer it got starts at 16 and not at the size field.
      Put<uint32_t>(r, 16, 0x04030201);
      EXPECT_EQ(Send(msc, r), row.status) << row.what;
      EXPECT_EQ(Log(), row.calls) << row.what;
      // The rails must end as they began, on a refusal as well as after a call, so a rail that
      // something else had turned on stays on.
      EXPECT_EQ(rails.on, row.railsOn) << row.what;
    }
    // The key type 2: the bytes from 20.
    msc->lensController = &lens;
    Recorder::Instance().Reset();
    rails.on = 5;
    std::vector<uint8_t> key = Record(CISP_CMD_CH_SYSCFG_KEY_SET, 0, 52);
    // The key type is the upper half of this word, so 2 lands at offset 14. The size follows at
    // 16, which moves the bytes to 20, four further on than in the record above.
    Put<uint32_t>(key, 12, 2u << 16);
    Put<uint32_t>(key, 16, 25);
    Put<uint32_t>(key, 20, 0x08070605);
    EXPECT_EQ(Send(msc, key), 0);
    EXPECT_EQ(Log(), (Calls{"CLensController::ApsReCalSet(0, 25, 0x8070605)"}));
    delete msc;
  });
}

// The metadata fields the lens controller writes follow the host's switch
// (when the capture's state changes); a section reset switches all six
// off, in order; without a lens controller only the capture hears of it.
TEST_F(LensCommands, TheLensMetadataSectionsFollowTheHostsSwitch) {
  h.Run([this] {
    CDSController* msc = Make();
    // Only the lens controller's calls are returned, so what other fakes log for the same command
    // does not disturb the comparison.
    auto enable = [&](uint16_t field, uint16_t on) {
      Recorder::Instance().Reset();
      std::vector<uint8_t> r = Record(CISP_CMD_CH_META_DATA_ENABLE, 0, 20);
      Put<uint16_t>(r, 12, field);
      Put<uint16_t>(r, 14, on);
      EXPECT_EQ(Send(msc, r), 0);
      return LogOf("CLensController::");
    };
    EXPECT_EQ(enable(25, 1), (Calls{"CLensController::HostMetaDataEnable(0, 25, 1)"}));
    EXPECT_EQ(enable(56, 1), (Calls{"CLensController::HostMetaDataEnable(0, 56, 1)"}));
    EXPECT_EQ(enable(14, 1), Calls{});  // not a lens field
    EXPECT_EQ(enable(25, 0), Calls{});  // the capture's state is already off
    Recorder::Instance().Reset();
    std::vector<uint8_t> reset = Record(CISP_CMD_CH_META_DATA_SECTION_RESET, 0, 12);
    EXPECT_EQ(Send(msc, reset), 0);
    // The order is fixed and not numeric: 13, 25, 56, 51, 49, 50. Fields that were never switched
    // on here, such as 13, are sent as well.
    EXPECT_EQ(LogOf("CLensController::"), (Calls{"CLensController::HostMetaDataEnable(0, 13, 0)", "CLensController::HostMetaDataEnable(0, 25, 0)",
                           "CLensController::HostMetaDataEnable(0, 56, 0)", "CLensController::HostMetaDataEnable(0, 51, 0)",
                           "CLensController::HostMetaDataEnable(0, 49, 0)",
                           "CLensController::HostMetaDataEnable(0, 50, 0)"}));
    msc->lensController = nullptr;
    EXPECT_EQ(enable(25, 1), Calls{});
    // Field 14 switches the phase detection's debug record, whatever the
    // capture's state; no other field does.
    camera::fakes::PDAFFilter pdaf;
    // The filter lives only in this lambda, so the controller's pointer to it is cleared, and the
    // controller deleted, before it goes out of scope.
    msc->pdafFilter = &pdaf;
    // enable has emptied and refilled the log, so this reads the same command's calls again with
    // another prefix.
    auto debug = [&](uint16_t field, uint16_t on) {
      enable(field, on);
      return LogOf("CPDAF::");
    };
    EXPECT_EQ(debug(14, 1), (Calls{"CPDAF::setDebug(0, 1, true)"}));
    // Sending the same switch twice must call the filter twice: no earlier state holds the second
    // call back, unlike with the lens fields.
    EXPECT_EQ(debug(14, 1), (Calls{"CPDAF::setDebug(0, 1, true)"}));
    EXPECT_EQ(debug(14, 0), (Calls{"CPDAF::setDebug(0, 1, false)"}));
    EXPECT_EQ(debug(13, 1), Calls{});
    msc->pdafFilter = nullptr;
    EXPECT_EQ(debug(14, 1), Calls{});
    delete msc;
  });
}

// The calibrations: the rails that were off are turned on around the call
// (2 off before 0), the record's padding bytes are left as the host sent
// them.
TEST_F(LensCommands, CalibrationsPowerOnlyTheRailsThatWereOff) {
  h.Run([this] {
    CDSController* msc = Make();
    rails.on = 1;  // channel 0's rail 0
    std::vector<uint8_t> r = Record(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, 0, 132);
    // The fake fills in each byte's own place in the payload, so r[24] becomes 24 - 12 = 12 and
    // r[131] becomes 119. 0xAB is 171, above any such value, so a byte that still holds it was not
    // written.
    std::memset(r.data() + 12, 0xAB, 120);
    EXPECT_EQ(Send(msc, r), 0);
    EXPECT_EQ(Log(), (Calls{"Rails::TurnOnPower(0, 2)", "CLensController::ApsFieldCalibration(0, 120)",
                            "Rails::TurnOffPower(0, 2)"}));
    EXPECT_EQ(rails.on, 1u);
    EXPECT_EQ(r[12], 0);
    EXPECT_EQ(r[21], 9);
    EXPECT_EQ(r[22], 0xAB);
    EXPECT_EQ(r[23], 0xAB);
    EXPECT_EQ(r[24], 12);
    EXPECT_EQ(r[70], 0xAB);
    EXPECT_EQ(r[131], 119);
    // Both off: 0 then 2 on, 2 then 0 off.
    Recorder::Instance().Reset();
    rails.on = 0;
    std::vector<uint8_t> end = Record(CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION_SET, 0, 72);
    Put<uint32_t>(end, 12, 0x12345678);
    EXPECT_EQ(Send(msc, end), 0);
    EXPECT_EQ(Log(), (Calls{"Rails::TurnOnPower(0, 0)", "Rails::TurnOnPower(0, 2)",
                            "CLensController::VuskEndStopCalibrationSet(0, 60, 0x12345678)", "Rails::TurnOffPower(0, 2)",
                            "Rails::TurnOffPower(0, 0)"}));
    // The set of the field calibration takes rail 2 only; the set never
    // reads the padding.
    Recorder::Instance().Reset();
    std::vector<uint8_t> set = Record(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION_SET, 0, 132);
    // A status other than 0 comes back to the host unchanged, and rail 2 is still turned off after
    // the call. Rail 0 is off here too, yet this command leaves it alone.
    Recorder::Instance().Default("CLensController::ApsFieldCalibrationSet", 6);
    EXPECT_EQ(Send(msc, set), 6);
    EXPECT_EQ(Log(), (Calls{"Rails::TurnOnPower(0, 2)", "CLensController::ApsFieldCalibrationSet(0, 120, 0x0)",
                            "Rails::TurnOffPower(0, 2)"}));
    // Without rails to switch: the call alone. Without a lens controller:
    // refused, no rail touched.
    Recorder::Instance().Reset();
    msc->rails = nullptr;
    EXPECT_EQ(Send(msc, r), 0);
    EXPECT_EQ(Log(), (Calls{"CLensController::ApsFieldCalibration(0, 120)"}));
    Recorder::Instance().Reset();
    msc->rails = &rails;
    // The rails are back and off, so the empty log shows that the lens controller is checked
    // before any rail is switched.
    msc->lensController = nullptr;
    EXPECT_EQ(Send(msc, r), -1);
    EXPECT_TRUE(Log().empty());
    // The start-up statistics leave bytes 15 and 21-23 alone.
    msc->lensController = &lens;
    std::vector<uint8_t> stats = Record(CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, 0, 72);
    // The same pattern as above, over 60 bytes: 0xCD is 205, while the fake's values stop at 59.
    // Byte 15 would have become 3 and byte 21 would have become 9.
    std::memset(stats.data() + 12, 0xCD, 60);
    EXPECT_EQ(Send(msc, stats), 0);
    EXPECT_EQ(stats[14], 2);
    EXPECT_EQ(stats[15], 0xCD);
    EXPECT_EQ(stats[16], 4);
    EXPECT_EQ(stats[21], 0xCD);
    EXPECT_EQ(stats[23], 0xCD);
    EXPECT_EQ(stats[24], 12);
    delete msc;
  });
}

// Lens-controller ids without a lens controller: 0xFFFFFFFF and an ERR
// line, nothing sent.
TEST_F(LensCommands, LensIdsWithoutALensControllerAreRefused) {
  h.Run([this] {
    CDSController* msc = Make();
    msc->lensController = nullptr;
    // The ids are a sample across focus, stabilisation, position sensing and calibration. Make()
    // has set the capabilities they check, so the missing lens controller is what refuses them.
    uint16_t const ids[] = {CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_ENABLE, CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE,
                            CISP_CMD_CH_FOCUS_RINGING_CONTROL_GET, CISP_CMD_CH_OIS_POSITION_GET,
                            CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET, CISP_CMD_CH_APS_ACTUATOR_GET,
                            CISP_CMD_CH_APS_MODE_SWITCH_ENABLE_SET, CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION,
                            CISP_CMD_CH_LENS_TEMPERATURE_GET};
    for (uint16_t id : ids) {
      Recorder::Instance().Reset();
      std::vector<uint8_t> r = Record(id, 0, 160);
      std::vector<uint8_t> const sent = r;
      EXPECT_EQ(Send(msc, r), -1) << std::hex << id;
      EXPECT_EQ(r, sent) << std::hex << id;
      EXPECT_TRUE(Log().empty()) << std::hex << id;
    }
    EXPECT_NE(errors.find("no lens controller"), std::string::npos);
    delete msc;
  });
}

// The suspend parks each channel's lens through the lens controller, with
// its status; without a lens controller there is nothing to park.
TEST_F(LensCommands, TheSuspendParksTheChannelsLensThroughTheLensController) {
  h.Run([this] {
    CDSController* msc = Make();
    Recorder::Instance().Reset();
    EXPECT_EQ(msc->LensSuspend(0), 0u);
    // Without a script the fake's suspend returned 0. The 5 queued here must come back from
    // LensSuspend as it is, and the 3 must reach the lens controller as the channel.
    Recorder::Instance().Script("CLensController::Suspend", {5});
    EXPECT_EQ(msc->LensSuspend(3), 5u);
    EXPECT_EQ(Log(), (Calls{"CLensController::Suspend(0)", "CLensController::Suspend(3)"}));
    Recorder::Instance().Reset();
    msc->lensController = nullptr;
    // Unlike the host's commands, which answer -1 without a lens controller, the suspend returns 0
    // here.
    EXPECT_EQ(msc->LensSuspend(1), 0u);
    EXPECT_TRUE(Log().empty());
    delete msc;
  });
}

}  // namespace
