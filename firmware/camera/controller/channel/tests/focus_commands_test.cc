// The focus channel commands (groups 0x04 and 0x84) on the kernel: the
// focus-actuator gate, each case's calls and replies, the focus hint's
// paths, the focus-tracking chain, and refusals for missing filters and
// malformed records.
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
#include "camera/fakes/recorder.h"
#include "channel_records.h"
#include "kernel_harness.h"
#include "yomble/logger.h"

namespace {

using camera::fakes::AFFilter;
using camera::fakes::Capture;
using camera::fakes::Components;
using camera::fakes::PDAFFilter;
using camera::fakes::Recorder;
using yomble::testing::KernelHarness;
using Calls = std::vector<std::string>;

// Kept at file scope because the logger's hook is a plain function with nowhere else to hold
// state. It gathers everything printed since SetUp cleared it, so one comparison at the end of a
// test checks the wording, the order and the number of traces.
std::string printed;
// Stands in for the logger's print method while a test runs. The appended text stops at 511
// characters, but the returned value is vsnprintf's, the length the whole text would have had, so
// for a longer trace the two differ.
int Keep(char const* format, va_list args) {
  char text[512];
  int const n = std::vsnprintf(text, sizeof text, format, args);
  printed += text;
  return n;
}

// Writes in host byte order through memcpy, so the offset need not be aligned. Nothing checks the
// bounds: the caller must keep at + 4 within the buffer.
void Put32(uint8_t* p, size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }

// Sends the record as both command and reply buffer, so a test sees the answer by looking at the
// same vector afterwards and must copy it first if it wants the bytes it sent. The reply length
// starts at the record's size; its final value and the other output are dropped. A refusal of
// 0xFFFFFFFF reads as -1 through the int result.
int Send(CDSController* msc, std::vector<uint8_t>& r) {
  uint32_t reply = static_cast<uint32_t>(r.size()), d = 0;
  return msc->ChannelCommand(r.data(), static_cast<uint32_t>(r.size()), &reply, &d, false);
}

// A controller of six channels whose channel 0 has a focus actuator, its
// own focus filter, the flow graph's filter and both phase-detection
// filters (each may be taken away).
class ChannelFocusCommands : public ::testing::Test {
 protected:
  // The recorder, the capture and the components are shared by the whole process, so they are
  // cleared before each test; otherwise answers scripted by one test would reach the next. The
  // logger's settings must be saved before they are replaced, or TearDown would put Keep back
  // instead of the earlier method.
  void SetUp() override {
    Recorder::Instance().Reset();
    Capture::Reset();
    Components::Reset();
    printed.clear();
    savedPrint = CLogger::PrintOutMethod;
    savedEnabled = CLogger::printEnabled;
    CLogger::PrintOutMethod = Keep;
    CLogger::printEnabled = true;
  }
  // Runs even when an assertion has ended the test body early, so the logger does not keep
  // pointing at Keep for tests outside this fixture.
  void TearDown() override {
    CLogger::PrintOutMethod = savedPrint;
    CLogger::printEnabled = savedEnabled;
  }
  // The caller owns the controller and deletes it at the end of its test body. The filters stay
  // members of the fixture and the controller gets only their addresses, so it must not be used
  // after the fixture is gone.
  CDSController* Make() {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 6, true, false, 0);
    // All six channels get the actuator flag and the same two filters. A recorded call therefore
    // shows its channel only by its first argument, as in CAFBase::PropertyRead(4, 0x741).
    for (unsigned long c = 0; c < 6; ++c) {
      sDSCChannelInfo* r = msc->Channel(c);
      r->commands.hasFocusActuator = 1;
      r->afFilter = &af;
      r->flowAF = &flow;
    }
    // The two phase-detection filters hang off the controller rather than a channel, so taking one
    // away affects all six channels at once.
    msc->pdafFilter = &pdaf;
    msc->flowPDAF = &flowPdaf;
    return msc;
  }
  // Returns a copy, so a log taken earlier does not change when the recorder is reset or further
  // commands are sent.
  static Calls Log() { return Recorder::Instance().Calls(); }
  CLogger::PrintOut savedPrint = nullptr;
  bool savedEnabled = false;
  // The first string is the prefix of this filter's recorded calls. It is what tells the channel's
  // own filter (CAFBase) from the flow graph's (CAFVelmor) in the expected logs, although both are
  // the same fake type.
  AFFilter af{"CAFBase", "AF"};
  AFFilter flow{"CAFVelmor", "AF"};
  PDAFFilter pdaf{"CPDAF", "PDAF"};
  PDAFFilter flowPdaf{"FlowPDAF", "PDAF"};
  KernelHarness h;
};

// Every case with a well-formed record: its status, its calls in order and
// what it writes back.
TEST_F(ChannelFocusCommands, EachCaseCallsItsFilterAndRepliesInPlace) {
  h.Run([this] {
    CDSController* msc = Make();
    // One command, with everything that can be seen of it from outside. The payload starts at +12,
    // after the header, which is why a length of 12 means a command without arguments.
    struct Case {
      char const* what;
      uint16_t id;
      uint32_t length;
      // The values are laid down low byte first and cut off at the record's end. In the 14-byte
      // continuous focus record 0x0201 becomes 01 at +12 and 02 at +13, and the filter is called
      // with (0, 1, 2); in the 17-byte search record the value at +16 is a single byte.
      std::vector<std::pair<uint32_t, uint32_t>> put;  // (offset, u32)
      // A key naming only a method sets the status that call returns; a key with a suffix, such as
      // .value or .0x741, sets the data it hands back. Scripting both shows whether data from a
      // failed call still reaches the record.
      std::vector<std::pair<std::string, uint64_t>> script;
      // Failures are not reported alike. A failing ParamsGet of status 5 or 1 comes back as -1,
      // while the position get, the suspend, the soft landing and the matrix mode get pass on the
      // filter's own status, such as 3 for the position.
      int status;
      // Compared as a whole, so an extra call, a missing one or a changed order fails the case.
      // The start command expects an empty list: it succeeds without a recorded call.
      Calls calls;
      // Only the listed bytes are checked. For the search positions the script says 9 but the
      // reply at +12 is 8: the record has 24 bytes and the positions start at +16, one byte each,
      // which leaves room for 8, at +16 (100) up to +23 (107).
      std::vector<std::pair<uint32_t, uint8_t>> reply;  // (offset, byte)
    } const cases[] = {
        {"start", CISP_CMD_CH_AF_START, 12, {}, {}, 0, {}, {}},
        {"early-out get", CISP_CMD_CH_AF_EARLYOUT_GET, 16, {}, {{"CAFBase::ParamsGet.value", 0x21}}, 0,
         {"CAFBase::ParamsGet(0, 9, 4)"}, {{12, 0x21}, {15, 0x21}}},
        {"early-out get fails: -1, reply untouched", CISP_CMD_CH_AF_EARLYOUT_GET, 16, {{12, 0x77}},
         {{"CAFBase::ParamsGet", 5}, {"CAFBase::ParamsGet.value", 0x21}}, -1, {"CAFBase::ParamsGet(0, 9, 4)"},
         {{12, 0x77}}},
        {"early-out set", CISP_CMD_CH_AF_EARLYOUT_SET, 16, {{12, 0x01020304}}, {}, 0,
         {"CAFBase::ParamsSet(0, 9, 4, 0x1020304, true)"}, {}},
        {"search parameters set: u32 and u8", CISP_CMD_CH_AF_NEWCBAFSEARCH_SET, 17, {{12, 7}, {16, 0x55}}, {}, 0,
         {"CAFBase::ParamsSet(0, 18, 8, 0x7, true)"}, {}},
        {"search parameters get", CISP_CMD_CH_AF_NEWCBAFSEARCH_GET, 17, {}, {{"CAFBase::ParamsGet.value", 3}}, 0,
         {"CAFBase::ParamsGet(0, 18, 8)"}, {{12, 3}, {16, 3}}},
        {"quolbin get fails", CISP_CMD_CH_AF_QUOLBIN_GET, 13, {}, {{"CAFBase::ParamsGet", 1}}, -1,
         {"CAFBase::ParamsGet(0, 20, 1)"}, {{12, 0}}},
        {"range restriction set", CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET, 13, {{12, 2}}, {}, 0,
         {"CAFBase::ParamsSet(0, 22, 1, 0x2, true)"}, {}},
        {"position 0x1234 replies 0x34", CISP_CMD_CH_AF_FOCUS_POS_GET, 13, {}, {{"CICBase::FocusConfigGet.value", 0x1234}},
         0, {"CICBase::FocusConfigGet(0)"}, {{12, 0x34}}},
        {"position written when the get fails", CISP_CMD_CH_AF_FOCUS_POS_GET, 13, {},
         {{"CICBase::FocusConfigGet", 3}, {"CICBase::FocusConfigGet.value", 0x1299}}, 3, {"CICBase::FocusConfigGet(0)"},
         {{12, 0x99}}},
        {"search positions get", CISP_CMD_CH_AF_SEARCH_POS_GET, 24, {}, {{"CAFBase::SearchPositionGet.value", 9}}, 0,
         {"CAFBase::SearchPositionGet(0, 8)"}, {{12, 8}, {16, 100}, {23, 107}}},
        {"search positions set", CISP_CMD_CH_AF_SEARCH_POS_SET, 24, {{12, 0xFFFF0003}, {16, 0x00070005}}, {}, 0,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFBase::SearchPositionSet(0, 3, 5, true)"}, {}},
        {"search positions set while the firmware hints", CISP_CMD_CH_AF_SEARCH_POS_SET, 24, {{12, 2}},
         {{"CAFBase::PropertyRead.0x741", 1}}, 0, {"CAFBase::PropertyRead(0, 0x741)"}, {}},
        {"suspend", CISP_CMD_CH_AF_UPDATE_SUSPEND, 12, {}, {{"CAFBase::UpdateSuspend", 4}}, 4,
         {"CAFBase::UpdateSuspend(0, true)"}, {}},
        {"soft landing set", CISP_CMD_CH_AF_SOFTLANDING_SET, 24, {{12, 1}, {16, 2}, {20, 3}}, {}, 0,
         {"CICBase::FocusSoftLandingConfigSet(0, 1, 2, 3)"}, {}},
        {"soft landing get", CISP_CMD_CH_AF_SOFTLANDING_GET, 24, {}, {{"CICBase::FocusSoftLandingConfigGet.word2", 9}}, 0,
         {"CICBase::FocusSoftLandingConfigGet(0)"}, {{20, 9}}},
        {"soft landing get fails: copied only on success", CISP_CMD_CH_AF_SOFTLANDING_GET, 24, {{20, 0x44}},
         {{"CICBase::FocusSoftLandingConfigGet", 2}, {"CICBase::FocusSoftLandingConfigGet.word2", 9}}, 2,
         {"CICBase::FocusSoftLandingConfigGet(0)"}, {{20, 0x44}}},
        {"window weights", CISP_CMD_VELMOR_CH_AF_WINDOW_WEIGHT_GET, 28, {}, {}, 0, {"CAFBase::WindowWeightGet(0)"},
         {{12, 1}, {27, 16}}},
        {"peak predict", CISP_CMD_VELMOR_CH_AF_PEAK_PREDICT_ENABLE_SET, 13, {{12, 1}}, {}, 0,
         {"CAFBase::PeakPredictEnable(0, true, true)"}, {}},
        {"position override", CISP_CMD_VELMOR_CH_AF_FOCUS_POS_OVERRIDE_SET, 14, {{12, 0x321}}, {}, 0,
         {"CAFVelmor::FocusPosOverride(0, 801, true)"}, {}},
        {"peak tracking", CISP_CMD_VELMOR_CH_AF_PEAK_TRACKING_ENABLE, 13, {{12, 0}}, {}, 0,
         {"CAFVelmor::PeakTrackingEnable(0, false, true)"}, {}},
        {"peak tracking start: group flag 0 first", CISP_CMD_VELMOR_CH_AF_PEAK_TRACKING_START, 20, {{12, 5}, {16, 6}},
         {}, 0, {"CAFBase::PropertyWrite(0, 0x72b, 0, -1)", "CAFVelmor::PeakTrackingStart(0, 5, 6, true)"}, {}},
        {"focus mode set", CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_SET, 14, {{12, 3}}, {}, 0,
         {"CAFVelmor::FocusModeSet(0, 3, true)"}, {}},
        {"focus mode get", CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_GET, 14, {}, {{"CAFVelmor::FocusModeGet.value", 0x203}}, 0,
         {"CAFVelmor::FocusModeGet(0)"}, {{12, 3}, {13, 2}}},
        {"matrix mode set", CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_SET, 22, {{12, 1}, {16, 2}, {20, 3}}, {}, 0,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFVelmor::MatrixModeConfigSet(0, 1, 2, 3, true)"}, {}},
        {"matrix mode set while the firmware hints", CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_SET, 22, {},
         {{"CAFBase::PropertyRead.0x741", 2}}, 0, {"CAFBase::PropertyRead(0, 0x741)"}, {}},
        {"matrix mode get: written whatever the status", CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_GET, 22, {},
         {{"CAFVelmor::MatrixModeConfigGet", 1}, {"CAFVelmor::MatrixModeConfigGet.value", 10}}, 1,
         {"CAFVelmor::MatrixModeConfigGet(0)"}, {{12, 10}, {16, 11}, {20, 12}}},
        {"matrix debug", CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_DEBUG_GET, 2714, {},
         {{"CAFVelmor::MatrixModeDebugGet.value", 0x66}}, 0, {"CAFVelmor::MatrixModeDebugGet(0, 2714)"},
         {{12, 0x66}, {2707, 0x66}, {2708, 0x66}, {2709, 0}, {2712, 0x66}}},
        {"scan history", CISP_CMD_VELMOR_CH_AF_SCAN_HISTORY_GET, 528 + 32832, {}, {{"CAFVelmor::ScanHistoryGet.value", 3}},
         0, {"CAFVelmor::ScanHistoryGet(0, 256, 32832)"}, {{12, 3}, {18, 1}, {20, 2}, {528, 0x5C}, {33359, 0x5C}}},
        {"continuous focus mode 2", CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, {{12, 0x0201}}, {}, 0,
         {"CAFVelmor::ContinuousFocusEnable(0, 1, 2)"}, {}},
        {"continuous focus mode 7 becomes 0", CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, {{12, 0x0701}}, {}, 0,
         {"CAFVelmor::ContinuousFocusEnable(0, 1, 0)"}, {}},
        {"focus pixels", CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_ENABLE, 13, {{12, 1}}, {}, 0,
         {"CAFVelmor::PDAFEnable(0, true)"}, {}},
        {"focus pixels control", CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_CONTROL, 52, {{12, 9}, {16, 0xABCD}}, {}, 0,
         {"FlowPDAF::control(0, 9, 0xabcd)"}, {}},
    };
    // All cases share one controller, so state that a command leaves in it carries over to the
    // following rows; only the recorder starts afresh.
    for (Case const& k : cases) {
      // Drops the log and the previous row's answers. Without it the status 5 scripted for the
      // failing early-out get would also make the later search parameters get fail.
      Recorder::Instance().Reset();
      for (auto const& s : k.script) Recorder::Instance().Default(s.first, s.second);
      // The word 0 addresses channel 0 without the group bit, so the recorded calls in the table
      // start with channel 0.
      std::vector<uint8_t> r = Record(k.id, 0, k.length);
      // Each value's bytes as far as the record goes.
      for (auto const& p : k.put)
        for (uint32_t b = 0; b < 4 && p.first + b < r.size(); ++b) r[p.first + b] = static_cast<uint8_t>(p.second >> (8 * b));
      // Send overwrites the record in place, so it has to run before the reply bytes are looked at
      // below.
      EXPECT_EQ(Send(msc, r), k.status) << k.what;
      EXPECT_EQ(Log(), k.calls) << k.what;
      // For a command that must leave the record alone, the expected byte is the one put there
      // beforehand: 0x77 at +12 survives the failed early-out get, and 0x44 at +20 survives the
      // failed soft landing get.
      for (auto const& b : k.reply) EXPECT_EQ(r[b.first], b.second) << k.what << " at +" << b.first;
    }
    delete msc;
  });
}

// Checks the printed text next to the calls. The recorder is not reset between the five sends, so
// both the log and the printed text build up over the whole test.
TEST_F(ChannelFocusCommands, TracesOfPositionAndHighFrameRate) {
  h.Run([this] {
    CDSController* msc = Make();
    // Only the low byte of the position is replied and traced: 0x1234 gives 0x34, which the trace
    // prints in decimal as 52.
    Recorder::Instance().Default("CICBase::FocusConfigGet.value", 0x1234);
    std::vector<uint8_t> get = Record(CISP_CMD_CH_AF_FOCUS_POS_GET, 0, 13);
    EXPECT_EQ(Send(msc, get), 0);
    // Changes the status alone. The scripted position stays, so the failing get prints 52 again,
    // this time with the failure mark.
    Recorder::Instance().Default("CICBase::FocusConfigGet", 1);
    EXPECT_EQ(Send(msc, get), 1);
    // The request on without a context-switch configuration: high frame
    // rate off in the capture, "ON" in the trace; kept in the record.
    std::vector<uint8_t> on = Record(CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE, 0, 13);
    on[12] = 1;
    EXPECT_EQ(Send(msc, on), 0);
    // The channel remembers what was asked for, although the capture was told false.
    EXPECT_EQ(msc->Channel(0)->highFrameRateAFRequested, 1);
    // This is the only thing changed between the two identical requests, so the capture's argument
    // going from false to true must come from the context-switch mode.
    msc->Channel(0)->contextSwitchMode = 2;
    EXPECT_EQ(Send(msc, on), 0);
    // The mode is still 2 here, so the capture now gets false because of the request itself, and
    // the remembered request is cleared with it.
    on[12] = 0;
    EXPECT_EQ(Send(msc, on), 0);
    EXPECT_EQ(msc->Channel(0)->highFrameRateAFRequested, 0);
    // One configuration call for each of the three sends, which also shows that a repeated request
    // is passed on rather than skipped.
    EXPECT_EQ(Recorder::Instance().Count("CICBase::HighFPSAFConfig"), 3u);
    Calls const log = Log();
    // Counting from the end passes over the entries the two position gets left earlier in the log.
    EXPECT_EQ(log[log.size() - 3], "CICBase::HighFPSAFConfig(0, false)");
    EXPECT_EQ(log[log.size() - 2], "CICBase::HighFPSAFConfig(0, true)");
    EXPECT_EQ(log[log.size() - 1], "CICBase::HighFPSAFConfig(0, false)");
    // An exact comparison of all text since SetUp, so a trace printed while the controller is
    // constructed would fail it too.
    EXPECT_EQ(printed,
              "[MSC] CH = 0x0   AF Focus Position Get [52] \n"
              "[MSC] CH = 0x0   AF Focus Position Get [52] --- FAILED!!!\n"
              "[MSC] CH = 0x0   High FrameRate AF Set [ON] \n"
              "[MSC] CH = 0x0   High FrameRate AF Set [ON] \n"
              "[MSC] CH = 0x0   High FrameRate AF Set [OFF] \n");
    delete msc;
  });
}

// The one-shot: the group flag (1 for a group command, the group command
// mode under synchronisation, else 0), the exposure restore, the one-shot.
TEST_F(ChannelFocusCommands, OneShotWritesTheGroupFlagFirst) {
  h.Run([this] {
    CDSController* msc = Make();
    // The rows separate the two arguments. The group flag is 1 for the word's top bit, or for
    // synchronisation together with the group mode; either of those two alone gives 0. The
    // restore's argument is true when exposure control is disabled or suspended, and false only
    // when it is enabled and not suspended.
    struct Case {
      uint32_t word;
      bool sync, groupMode, aeEnabled, aeSuspended;
      char const* flag;
      char const* restore;
    } const cases[] = {
        {0x80000000u, false, false, true, false, "CAFBase::PropertyWrite(0, 0x72b, 1, -1)",
         "CICBase::HighFPSAFRestoreAEEnable(0, false)"},
        {0, true, true, true, true, "CAFBase::PropertyWrite(0, 0x72b, 1, -1)",
         "CICBase::HighFPSAFRestoreAEEnable(0, true)"},
        {0, true, false, false, false, "CAFBase::PropertyWrite(0, 0x72b, 0, -1)",
         "CICBase::HighFPSAFRestoreAEEnable(0, true)"},
        {0, false, true, true, false, "CAFBase::PropertyWrite(0, 0x72b, 0, -1)",
         "CICBase::HighFPSAFRestoreAEEnable(0, false)"},
    };
    for (Case const& k : cases) {
      Recorder::Instance().Reset();
      msc->msSyncEnabled = k.sync;
      // Sets the group command mode through the controller's own property. It comes after the
      // reset, and the exact log below allows no entry for it.
      EXPECT_EQ(msc->PropertyWrite(0, 0x9, k.groupMode), 0);
      msc->Channel(0)->commands.aeEnabled = k.aeEnabled;
      msc->Channel(0)->commands.aeUpdateSuspended = k.aeSuspended;
      // The one-shot needs no actuator.
      msc->Channel(0)->commands.hasFocusActuator = 0;
      std::vector<uint8_t> r = Record(CISP_CMD_CH_AF_ONE_SHOT, k.word, 12);
      // Has to follow the reset, which would drop it. A status other than 0 shows that the command
      // returns what the one-shot returned.
      Recorder::Instance().Default("CAFVelmor::OneShot", 6);
      EXPECT_EQ(Send(msc, r), 6);
      // The flag must be written before the one-shot starts, so the three calls are compared in
      // order and not merely looked for.
      EXPECT_EQ(Log(), (Calls{k.flag, k.restore, "CAFVelmor::OneShot(0, true)"})) << std::hex << k.word;
    }
    delete msc;
  });
}

// Without a focus actuator every gated id (0x0400-0x0418, 0x8400-0x8414)
// fails and calls nothing; the one-shot, the contrast statistics
// parameters, the focus window set, the focus hint and the ids past 0x8414
// (the focus now among them) run.
TEST_F(ChannelFocusCommands, IdsNeedingTheActuatorDoNothingWithoutIt) {
  h.Run([this] {
    CDSController* msc = Make();
    // Only channel 1 loses its actuator and the records below address channel 1. A gate that
    // looked at another channel would find an actuator there and let the command through.
    msc->Channel(1)->commands.hasFocusActuator = 0;
    // Walks the kernel's own command table, so an id added to it is tested here without a new row.
    // Such an id is expected to be gated unless it is above 0x8414 or named in the list below.
    for (size_t k = 0; k < kFocusCaseCount; ++k) {
      sChannelCommandCase const& command = kFocusCases[k];
      Recorder::Instance().Reset();
      // Uses the shortest length the table accepts, so a refusal cannot be put down to a record
      // that is too short.
      std::vector<uint8_t> r = Record(command.id, 1, command.minLength);
      std::vector<uint8_t> const sent = r;
      int const status = Send(msc, r);
      // The expected exceptions are spelled out here instead of being taken from the table, so a
      // changed gate in the table shows up as a failure.
      bool const ungated = command.id == CISP_CMD_CH_AF_ONE_SHOT || command.id == CISP_CMD_CH_AF_NEWCBAFSTATS_SET ||
                           command.id == CISP_CMD_CH_AF_NEWCBAFSTATS_GET ||
                           command.id == CISP_CMD_VELMOR_CH_AF_WINDOW_PARAM_SET ||
                           command.id == CISP_CMD_VELMOR_CH_AF_FOCUS_HINT || command.id > 0x8414;
      // Asked for every id, gated or not; the support query and the command itself must agree
      // about the gate.
      EXPECT_EQ(CChannelCommands::IsChannelCommandSupported(command.id, msc->Channel(1)), ungated)
          << std::hex << command.id;
      // These commands may call filters and write replies, so neither an empty log nor an
      // unchanged record can be demanded of them.
      if (ungated) continue;
      EXPECT_EQ(status, CChannelCommands::kNotValidForChannel) << std::hex << command.id;
      EXPECT_TRUE(Log().empty()) << std::hex << command.id;
      EXPECT_EQ(r, sent) << std::hex << command.id;
    }
    delete msc;
  });
}

// A filter the command needs and the channel lacks: 0xFFFFFFFF, nothing
// called, nothing written; malformed counts and channels past the phase
// detection's likewise.
TEST_F(ChannelFocusCommands, MissingFiltersAndMalformedRecordsAreRefused) {
  h.Run([this] {
    CDSController* msc = Make();
    sDSCChannelInfo* r0 = msc->Channel(0);
    // Each row breaks one requirement. The word is the plain channel number, and an offset of 0
    // means that nothing is put, since that offset lies in the header.
    struct Case {
      char const* what;
      uint16_t id;
      uint32_t word, length;
      uint32_t at, value;  // one u32 put
      // The last flag removes only the flow's phase-detection filter; the controller's other one
      // stays in place. With all three flags false, the refusal has to come from the channel
      // number or the position count.
      bool noAF, noFlow, noPdaf;
    } const cases[] = {
        {"early-out without the filter", CISP_CMD_CH_AF_EARLYOUT_GET, 0, 16, 12, 0, true, false, false},
        {"search set without the filter", CISP_CMD_CH_AF_SEARCH_POS_SET, 0, 20, 12, 1, true, false, false},
        {"window weights without the filter", CISP_CMD_VELMOR_CH_AF_WINDOW_WEIGHT_GET, 0, 28, 12, 0, true, false,
         false},
        {"one-shot without the flow's filter", CISP_CMD_CH_AF_ONE_SHOT, 0, 12, 0, 0, true, true, false},
        {"matrix set without the flow's filter", CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_SET, 0, 22, 12, 1, true,
         true, false},
        {"matrix debug without the flow's filter", CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_DEBUG_GET, 0, 2714, 12, 0, false,
         true, false},
        {"tracking without the flow's filter", CISP_CMD_VELMOR_CH_AF_FOCUS_TRACKING_ENABLE, 0, 13, 0, 0, false, true,
         false},
        {"tracking without phase detection", CISP_CMD_VELMOR_CH_AF_FOCUS_TRACKING_ENABLE, 0, 13, 0, 0, false, false,
         true},
        {"control without phase detection", CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_CONTROL, 0, 52, 12, 0, false, false,
         true},
        {"control on channel 5", CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_CONTROL, 5, 52, 12, 0, false, false, false},
        {"five positions in a record holding four", CISP_CMD_CH_AF_SEARCH_POS_SET, 0, 20, 12, 5, false, false, false},
        {"257 positions", CISP_CMD_CH_AF_SEARCH_POS_SET, 0, 16 + 257, 12, 257, false, false, false},
    };
    for (Case const& k : cases) {
      Recorder::Instance().Reset();
      // Puts the filters back as well as taking them away, since the controller is shared and the
      // row before may have left them null.
      for (unsigned long c = 0; c < 6; ++c) {
        msc->Channel(c)->afFilter = k.noAF ? nullptr : &af;
        msc->Channel(c)->flowAF = k.noFlow ? nullptr : &flow;
      }
      msc->flowPDAF = k.noPdaf ? nullptr : &flowPdaf;
      std::vector<uint8_t> r = Record(k.id, k.word, k.length);
      // The count at +12 is checked against the record: 20 bytes hold 20 - 16 = 4 positions, so 5
      // is refused. A count of 257 is refused although its record of 16 + 257 bytes is long
      // enough, so there is a limit apart from the length.
      if (k.at) Put<uint32_t>(r, k.at, k.value);
      std::vector<uint8_t> const sent = r;
      EXPECT_EQ(Send(msc, r), -1) << k.what;
      // A refused command must not leave a partly written reply behind.
      EXPECT_EQ(r, sent) << k.what;
      // At most the firmware-hint read before the refusal.
      for (std::string const& call : Log()) EXPECT_EQ(call, "CAFBase::PropertyRead(0, 0x741)") << k.what;
    }
    (void)r0;
    delete msc;
  });
}

// The focus hint's paths: firmware hints, no flow filter, phase detection
// enabled, the saved focus-now mode (2 peak tracking, 1 one-shot, other
// nothing), then the phase-detection hint after a successful step.
TEST_F(ChannelFocusCommands, FocusHintTakesEachPath) {
  h.Run([this] {
    CDSController* msc = Make();
    // The rows follow the order of the decisions: a firmware mode other than 0 ends the command
    // with status 0 after the one read; otherwise the group flag is written, then phase detection
    // is asked if it can be, and the saved mode counts only when that is absent or not enabled.
    struct Case {
      char const* what;
      unsigned long channel;
      uint32_t fwMode;
      // The two phase-detection filters have different parts: pdaf is the one asked whether it is
      // enabled, flowPdaf the one that receives the hint at the end. Removing them separately
      // shows that the hint is posted without the question.
      bool flow, pdaf, flowPdaf, pdafEnabled;
      uint32_t savedMode;
      uint32_t failing;  // 1: the flow filter's step fails with 7
      int status;
      Calls calls;
    } const cases[] = {
        {"firmware drives hints", 0, 1, true, true, true, true, 2, 0, 0, {"CAFBase::PropertyRead(0, 0x741)"}},
        {"no flow filter: the phase detection's hint", 0, 0, false, true, true, true, 2, 0, 0,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFBase::PropertyWrite(0, 0x72b, 0, -1)", "FlowPDAF::focusHint(0)"}},
        {"no flow filter, no phase detection", 0, 0, false, false, false, false, 2, 0, 0,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFBase::PropertyWrite(0, 0x72b, 0, -1)"}},
        {"phase detection enabled", 0, 0, true, true, true, true, 2, 0, 0,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFBase::PropertyWrite(0, 0x72b, 0, -1)", "CPDAF::isEnabled(0)",
          "CAFVelmor::FocusHint(0)", "FlowPDAF::focusHint(0)"}},
        {"phase detection enabled, the hint fails: no phase-detection hint", 0, 0, true, true, true, true, 2, 1, 7,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFBase::PropertyWrite(0, 0x72b, 0, -1)", "CPDAF::isEnabled(0)",
          "CAFVelmor::FocusHint(0)"}},
        {"saved mode 2: peak tracking", 0, 0, true, true, true, false, 2, 0, 0,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFBase::PropertyWrite(0, 0x72b, 0, -1)", "CPDAF::isEnabled(0)",
          "CAFVelmor::PeakTrackingStart(0, 28, 36, true)", "FlowPDAF::focusHint(0)"}},
        {"saved mode 1: restore, one-shot", 0, 0, true, false, true, false, 1, 0, 0,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFBase::PropertyWrite(0, 0x72b, 0, -1)",
          "CICBase::HighFPSAFRestoreAEEnable(0, false)", "CAFVelmor::OneShot(0, true)", "FlowPDAF::focusHint(0)"}},
        {"saved mode 3: nothing but the phase detection's hint", 0, 0, true, false, true, false, 3, 0, 0,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFBase::PropertyWrite(0, 0x72b, 0, -1)", "FlowPDAF::focusHint(0)"}},
        {"no focus-now yet (all zero)", 0, 0, true, false, false, false, 0, 0, 0,
         {"CAFBase::PropertyRead(0, 0x741)", "CAFBase::PropertyWrite(0, 0x72b, 0, -1)"}},
        {"channel 4: no enable asked, the hint still posted", 4, 0, true, true, true, true, 3, 0, 0,
         {"CAFBase::PropertyRead(4, 0x741)", "CAFBase::PropertyWrite(4, 0x72b, 0, -1)", "FlowPDAF::focusHint(4)"}},
        {"channel 5: past the phase detection's channels", 5, 0, true, true, true, true, 3, 0, 0,
         {"CAFBase::PropertyRead(5, 0x741)", "CAFBase::PropertyWrite(5, 0x72b, 0, -1)"}},
    };
    for (Case const& k : cases) {
      Recorder::Instance().Reset();
      sDSCChannelInfo* r = msc->Channel(k.channel);
      // Channel state outlives a row, so the filters and the saved command are set anew for each
      // one.
      r->commands.hasFocusActuator = 0;  // the hint needs none
      r->flowAF = k.flow ? &flow : nullptr;
      msc->pdafFilter = k.pdaf ? &pdaf : nullptr;
      msc->flowPDAF = k.flowPdaf ? &flowPdaf : nullptr;
      Put32(r->commands.savedFocusNowCmd, 24, k.savedMode);
      // The saved words hold their own offsets, so PeakTrackingStart(0, 28, 36, true) in the
      // expected log proves which two fields were read and in which order.
      Put32(r->commands.savedFocusNowCmd, 28, 28);
      Put32(r->commands.savedFocusNowCmd, 36, 36);
      Recorder::Instance().Default("CAFBase::PropertyRead.0x741", k.fwMode);
      Recorder::Instance().Default("CPDAF::isEnabled", k.pdafEnabled);
      // Both possible steps are made to fail, whichever the row reaches. The status 7 must come
      // back, and the phase-detection hint must be missing from the log.
      if (k.failing) {
        Recorder::Instance().Default("CAFVelmor::FocusHint", 7);
        Recorder::Instance().Default("CAFVelmor::PeakTrackingStart", 7);
      }
      // The hint carries no payload. What it does depends on the filters and on the focus-now
      // command saved in the channel.
      std::vector<uint8_t> q = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_HINT, static_cast<uint32_t>(k.channel), 12);
      EXPECT_EQ(Send(msc, q), k.status) << k.what;
      EXPECT_EQ(Log(), k.calls) << k.what;
    }
    delete msc;
  });
}

// Focus tracking: the phase detection's 0x717, then the flow filter's
// 0x718 and 0x719; the first failure ends the command with its status.
TEST_F(ChannelFocusCommands, FocusTrackingStopsAtTheFirstFailingWrite) {
  h.Run([this] {
    CDSController* msc = Make();
    // The sequence when nothing fails. Each row expects a leading part of it, which checks the
    // order and the stopping point together.
    Calls const all = {"FlowPDAF::PropertyWrite(0, 0x717, 1, -1)", "CAFVelmor::PropertyWrite(0, 0x718, 1, -1)",
                       "CAFVelmor::PropertyWrite(0, 0x719, 1, -1)"};
    struct Case {
      // One status for each call, in turn: {0, 8} lets the write of 0x718 succeed and makes that
      // of 0x719 fail.
      std::vector<uint64_t> pdaf, flowScript;
      int status;
      // Counts the failing write as well, since it is recorded before the command ends: a failure
      // at 0x718 leaves 2 entries, the phase detection's and its own.
      size_t calls;
    } const cases[] = {
        {{0}, {0, 0}, 0, 3},
        {{5}, {0, 0}, 5, 1},
        {{0}, {6, 0}, 6, 2},
        {{0}, {0, 8}, 8, 3},
    };
    for (Case const& k : cases) {
      Recorder::Instance().Reset();
      Recorder::Instance().Script("FlowPDAF::PropertyWrite", k.pdaf);
      Recorder::Instance().Script("CAFVelmor::PropertyWrite", k.flowScript);
      std::vector<uint8_t> r = Record(CISP_CMD_VELMOR_CH_AF_FOCUS_TRACKING_ENABLE, 0, 13);
      // The enable byte is the value passed on, hence the 1 in all three expected writes.
      r[12] = 1;
      EXPECT_EQ(Send(msc, r), k.status);
      EXPECT_EQ(Log(), Calls(all.begin(), all.begin() + static_cast<long>(k.calls)));
    }
    delete msc;
  });
}

}  // namespace

namespace {

// A flash request on a channel with its focus filter (and a strobe, which
// the capture is asked about before anything): the firmware's hint mode,
// the pre-flash hint (two focusing cameras in the group), the AF flag from
// the hint or from 0x737, 0x736 before the exposure.
TEST_F(ChannelFocusCommands, FlashRequestAsksTheFocusFilterFirst) {
  h.Run([this] {
    CDSController* msc = Make();
    for (unsigned long c = 0; c < 6; ++c) msc->Channel(c)->channelStarted = 1;
    Capture::hwInfo[0].strobePresent = 1;
    // Builds and sends one flash request; the 16-bit hint at +12 is the only payload field it
    // sets.
    auto flash = [msc](uint32_t word, uint16_t hint) {
      std::vector<uint8_t> r = Record(CISP_CMD_CH_AE_STROBE_PARAM_SET, word, 44);
      Put<uint16_t>(r, 12, hint);
      return Send(msc, r);
    };
    // A group of channels 0 and 1, both focusing: the hint told 1; the
    // firmware's mode on: the hint's byte is the flag.
    Recorder::Instance().Default("CAFBase::PropertyRead.0x741", 1);
    // The request's own hint is 0, so a flag of 1 in the flash call can only come from this
    // answer.
    Recorder::Instance().Default("CAFBase::FocusNowHintPreFlashFWGet.value", 1);
    // The top bit marks a group command, and the bits from 16 up choose its channels: 0x0003 there
    // means channels 0 and 1.
    EXPECT_EQ(flash(0x80030000u, 0), 0);
    Calls log = Log();
    // Fatal on purpose, because the lines below index the first five entries and would read past
    // the end of a shorter log.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "CICBase::HwInfoGet(0, false)");
    EXPECT_EQ(log[1], "CAFBase::PropertyRead(0, 0x741)");
    EXPECT_EQ(log[2], "CAFBase::FocusNowHintPreFlashFWGet(0, 1)");
    EXPECT_EQ(log[3], "CAFBase::PropertyWrite(0, 0x736, 1, -1)");
    // Searching backwards from position 0 succeeds only at the start of the string, so this
    // compares a prefix and leaves the remaining exposure arguments open.
    EXPECT_EQ(log[4].rfind("CAEBase::ManualFlashExposureSet(0", 0), 0u) << log[4];
    EXPECT_EQ(log.back().rfind("CICBase::DoFlash(0, 1, 1,", 0), 0u) << log.back();
    // Alone, the firmware's mode off: the flag from +12 or 0x737.
    Recorder::Instance().Reset();
    // With nothing scripted for 0x741 after the reset, the firmware's mode reads as off.
    Recorder::Instance().Default("CAFBase::PropertyRead.0x737", 1);
    EXPECT_EQ(flash(0, 0), 0);
    log = Log();
    // The second argument is 0 now because the word names no group with a second focusing camera.
    EXPECT_EQ(log[2], "CAFBase::FocusNowHintPreFlashFWGet(0, 0)");
    EXPECT_EQ(log[3], "CAFBase::PropertyRead(0, 0x737)");
    // Against the group's flash the second argument drops from 1 to 0, while the third stays 1,
    // this time thanks to the value read from 0x737.
    EXPECT_EQ(log.back().rfind("CICBase::DoFlash(0, 0, 1,", 0), 0u) << log.back();
    delete msc;
  });
}

}  // namespace
