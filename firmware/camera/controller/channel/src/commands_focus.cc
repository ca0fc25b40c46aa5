// Channel commands of groups 0x04 and 0x84: auto focus. The cases act on
// the channel's focus filter (`afFilter`), on the flow graph's focus filter
// for the channel (`flowAF`), on the phase-detection filters (the
// controller's `pdafFilter` and the flow graph's `flowPDAF`) and on the
// capture's focus configuration. Offsets are the record's; the payload
// starts at 12. Every id but the one-shot, the contrast statistics
// parameters and the focus hint needs the channel's focus actuator (the
// table's gate answers 0 without one).
//
// A filter the command needs and the channel does not have refuses the
// command (0xFFFFFFFF and an ERR line); the phase-detection filter keeps
// channels 0..4 (its enable, 0..3), so its steps are skipped past them.
#include <cstring>

#include "camera/channel_commands.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/focus_ports.h"
#include "camera/ic_base.h"
#include "yomble/logger.h"

using namespace channel_commands;

#define CMD_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {

constexpr int kRefused = -1;
constexpr bool kNow = true;
constexpr int kWait = -1;
// The scan history: 256 positions at +16, the score history from +528
// (16 windows of 2,052 bytes).
constexpr uint32_t kHistoryPositions = 256, kScoreHistory = 528, kScoreHistorySize = 16 * 2052;
// The matrix-mode debug answer's two words.
constexpr uint32_t kDebugWord = 2708, kDebugHalf = 2712;

int Missing(sChannelCommand const& m, char const* which) {
  CMD_ERR("[%s] CH = 0x%lx CMD = %#04x: the channel has no %s\n", m.msc->Name(), m.c,
          static_cast<unsigned>(Rd16(m.q + 4)), which);
  return kRefused;
}

// The firmware's own focus hints: while the channel's filter drives them
// the host's search positions, matrix mode and hints do nothing.
bool FirmwareHints(sChannelCommand const& m) {
  uint32_t mode = 0;
  if (!m.r->afFilter || m.r->afFilter->PropertyRead(m.c, CAFFilterPort::kFwFocusHintMode, &mode) != 0) return false;
  return mode != 0;
}

// The group focus flag before a one-shot, a peak-tracking start or a hint:
// 1 for a command to the channel's group, else the controller's group
// command mode under master/slave synchronisation, else 0. Its status is
// not used.
void GroupFlag(sChannelCommand const& m) {
  uint32_t flag = 0;
  if (m.word >> 31) flag = 1;
  else if (m.msc->msSyncEnabled) flag = CChannelCommands::GroupCommandMode(m.msc) ? 1 : 0;
  if (m.r->afFilter) m.r->afFilter->PropertyWrite(m.c, CAFFilterPort::kGroupFocusFlag, flag, kWait);
}

// The exposure filter's updates are restored after a high-frame-rate
// one-shot unless the exposure runs and is not suspended.
bool RestoreAE(sChannelCommand const& m) {
  return m.r->commands.aeEnabled ? m.r->commands.aeUpdateSuspended != 0 : true;
}

int Enable(sChannelCommand&) { return 0; }  // the focus filter runs with its channel

// The small parameter records: a getter copies only on success (else
// 0xFFFFFFFF, the reply untouched); a setter hands the bytes on.
struct sParams {
  uint16_t get, set;
  eAFParams which;
  uint8_t size;  // bytes from +12 (the search parameters: u32 at +12, u8 at +16)
};
constexpr sParams kParams[] = {
    {CISP_CMD_CH_AF_EARLYOUT_GET, CISP_CMD_CH_AF_EARLYOUT_SET, kAFEarlyOutParams, 4},
    {CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET, CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, kAFFocusNowHintFWParams, 1},
    {CISP_CMD_CH_AF_NEWCBAFSTATS_GET, CISP_CMD_CH_AF_NEWCBAFSTATS_SET, kAFNewCBAFStatsParams, 1},
    {CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET, CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET,
     kAFFocusRangeRestrictionMode, 1},
    {CISP_CMD_CH_AF_QUOLBIN_GET, CISP_CMD_CH_AF_QUOLBIN_SET, kAFQuolbinParams, 1},
    {CISP_CMD_CH_AF_NEWCBAFSEARCH_GET, CISP_CMD_CH_AF_NEWCBAFSEARCH_SET, kAFNewCBAFSearchParams, 5},
};
int Params(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  sParams const* p = nullptr;
  for (sParams const& k : kParams)
    if (k.get == id || k.set == id) p = &k;
  if (!m.r->afFilter) return Missing(m, "focus filter");
  // The filter's record: u32-aligned, the search parameters' u8 after
  // their u32.
  uint8_t local[8] = {};
  uint32_t const size = p->size > 4 ? sizeof local : p->size;
  if (id == p->set) {
    std::memcpy(local, m.q + 12, p->size);
    return m.r->afFilter->ParamsSet(m.c, p->which, local, size, kNow);
  }
  if (m.r->afFilter->ParamsGet(m.c, p->which, local, size) != 0) return kRefused;
  std::memcpy(m.q + 12, local, p->size);
  return 0;
}

int FocusPositionGet(sChannelCommand& m) {
  sCICFocusConfig config;
  int const status = CICBase::FocusConfigGet(m.c, &config);
  m.q[12] = static_cast<uint8_t>(config.position);
  Trace(m, status, true, "   AF Focus Position Get [%u]", static_cast<unsigned>(m.q[12]));
  return status;
}

// The search positions (a byte each): as many as the record holds, at
// most the filter's limit.
uint16_t SearchRoom(sChannelCommand const& m) {
  uint32_t const room = m.length - 16;
  return static_cast<uint16_t>(room < sAFSearchPositions::kMax ? room : sAFSearchPositions::kMax);
}
int SearchPositionGet(sChannelCommand& m) {
  if (!m.r->afFilter) return Missing(m, "focus filter");
  uint8_t positions[sAFSearchPositions::kMax] = {};
  sAFSearchPositions pos{positions, 0, SearchRoom(m)};
  int const status = m.r->afFilter->SearchPositionGet(m.c, &pos);
  uint16_t const count = pos.count < pos.capacity ? pos.count : pos.capacity;
  std::memcpy(m.q + 16, positions, count);
  Wr32(m.q + 12, count);
  return status;
}
int SearchPositionSet(sChannelCommand& m) {
  if (!m.r->afFilter) return Missing(m, "focus filter");
  if (FirmwareHints(m)) return 0;
  uint32_t const count = Rd32(m.q + 12) & 0xFFFF;
  if (count > SearchRoom(m)) {
    CMD_ERR("[%s] CH = 0x%lx: %u search positions, %u fit\n", m.msc->Name(), m.c, count,
            static_cast<unsigned>(SearchRoom(m)));
    return kRefused;
  }
  uint8_t positions[sAFSearchPositions::kMax] = {};
  std::memcpy(positions, m.q + 16, count);
  sAFSearchPositions const pos{positions, static_cast<uint16_t>(count), SearchRoom(m)};
  return m.r->afFilter->SearchPositionSet(m.c, &pos, kNow);
}

int OneShot(sChannelCommand& m) {
  GroupFlag(m);
  if (!m.r->flowAF) return Missing(m, "flow focus filter");
  CICBase::HighFPSAFRestoreAEEnable(m.c, RestoreAE(m));
  m.msc->FocusWindowDefault(m.r);
  return m.r->flowAF->OneShot(m.c, kNow);
}

int UpdateSuspend(sChannelCommand& m) {
  return m.r->afFilter ? m.r->afFilter->UpdateSuspend(m.c, kNow) : Missing(m, "focus filter");
}
int UpdateResume(sChannelCommand& m) {
  return m.r->afFilter ? m.r->afFilter->UpdateResume(m.c, kNow) : Missing(m, "focus filter");
}

int SoftLandingSet(sChannelCommand& m) {
  sCICFocusSoftLandingConfig config;
  std::memcpy(config.words, m.q + 12, sizeof config.words);
  return CICBase::FocusSoftLandingConfigSet(m.c, &config);
}
int SoftLandingGet(sChannelCommand& m) {
  sCICFocusSoftLandingConfig config;
  int const status = CICBase::FocusSoftLandingConfigGet(m.c, &config);
  if (status == 0) std::memcpy(m.q + 12, config.words, sizeof config.words);
  return status;
}

// High-frame-rate focus: the request is kept; the capture runs it only in
// a context-switch configuration.
int HighFrameRate(sChannelCommand& m) {
  m.r->highFrameRateAFRequested = m.q[12] != 0;
  int const status = CICBase::HighFPSAFConfig(m.c, m.r->highFrameRateAFRequested && m.r->contextSwitchMode != 0);
  Trace(m, status, true, "   High FrameRate AF Set [%s]", m.r->highFrameRateAFRequested ? "ON" : "OFF");
  return status;
}

// Group 0x84.
int WindowWeightGet(sChannelCommand& m) {
  if (!m.r->afFilter) return Missing(m, "focus filter");
  uint8_t weights[16] = {};
  int const status = m.r->afFilter->WindowWeightGet(m.c, weights);
  if (status == 0) std::memcpy(m.q + 12, weights, sizeof weights);
  return status;
}
int PeakPredict(sChannelCommand& m) {
  return m.r->afFilter ? m.r->afFilter->PeakPredictEnable(m.c, m.q[12] != 0, kNow) : Missing(m, "focus filter");
}

// The flow graph's filter for the channel, or null after the ERR line.
CAFFilterPort* Flow(sChannelCommand const& m) {
  if (!m.r->flowAF) Missing(m, "flow focus filter");
  return m.r->flowAF;
}
int PositionOverride(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  return af ? af->FocusPosOverride(m.c, Rd16(m.q + 12), kNow) : kRefused;
}
int PeakTrackingEnable(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  return af ? af->PeakTrackingEnable(m.c, m.q[12] != 0, kNow) : kRefused;
}
int PeakTrackingStart(sChannelCommand& m) {
  GroupFlag(m);
  CAFFilterPort* af = Flow(m);
  return af ? af->PeakTrackingStart(m.c, Rd32(m.q + 12), Rd32(m.q + 16), kNow) : kRefused;
}
int FocusModeSet(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  return af ? af->FocusModeSet(m.c, Rd16(m.q + 12), kNow) : kRefused;
}
int FocusModeGet(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  if (!af) return kRefused;
  uint16_t mode = 0;
  int const status = af->FocusModeGet(m.c, &mode);
  if (status == 0) Wr16(m.q + 12, mode);
  return status;
}
int MatrixConfigSet(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  if (!af) return kRefused;
  if (FirmwareHints(m)) return 0;
  return af->MatrixModeConfigSet(m.c, Rd32(m.q + 12), Rd32(m.q + 16), Rd16(m.q + 20), kNow);
}
int MatrixConfigGet(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  if (!af) return kRefused;
  uint32_t a = 0, b = 0;
  uint16_t c = 0;
  int const status = af->MatrixModeConfigGet(m.c, &a, &b, &c);
  Wr32(m.q + 12, a);
  Wr32(m.q + 16, b);
  Wr16(m.q + 20, c);
  return status;
}
int MatrixDebugGet(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  if (!af) return kRefused;
  uint32_t word = 0;
  uint16_t half = 0;
  int const status = af->MatrixModeDebugGet(m.c, m.q, m.length, &word, &half);
  Wr32(m.q + kDebugWord, word);
  Wr16(m.q + kDebugHalf, half);
  return status;
}
int ScanHistoryGet(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  if (!af) return kRefused;
  uint32_t count = 0;
  uint16_t positions[kHistoryPositions] = {};
  int const status =
      af->ScanHistoryGet(m.c, &count, positions, kHistoryPositions, m.q + kScoreHistory, kScoreHistorySize);
  if (count > kHistoryPositions) count = kHistoryPositions;
  Wr32(m.q + 12, count);
  std::memcpy(m.q + 16, positions, sizeof positions);
  return status;
}
// Continuous focus: modes 1 and 2 as given, any other is 0.
int ContinuousFocus(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  if (!af) return kRefused;
  uint8_t const mode = m.q[13] == 1 || m.q[13] == 2 ? m.q[13] : 0;
  // Switched on with no window of the host's, it focuses on the default.
  if (m.q[12]) m.msc->FocusWindowDefault(m.r);
  return af->ContinuousFocusEnable(m.c, m.q[12], mode);
}
int FocusPixelsEnable(sChannelCommand& m) {
  CAFFilterPort* af = Flow(m);
  return af ? af->PDAFEnable(m.c, m.q[12] != 0) : kRefused;
}
int FocusPixelsControl(sChannelCommand& m) {
  if (!m.msc->flowPDAF) return Missing(m, "phase-detection filter");
  if (m.c >= CPDAFPort::kChannels) return Missing(m, "phase-detection unit");
  return m.msc->flowPDAF->control(m.c, Rd32(m.q + 12), m.q + 16);
}

// The focus hint: nothing while the firmware drives hints; else the flow
// graph's focus filter hints (phase detection enabled), starts peak
// tracking or runs a one-shot by the last focus-now command, and the
// phase-detection filter gets the hint after a successful step.
int FocusHint(sChannelCommand& m) {
  if (FirmwareHints(m)) return 0;
  CAFFilterPort* af = m.r->flowAF;
  CPDAFPort* pd = m.msc->flowPDAF;
  GroupFlag(m);
  int status = 0;
  if (af) {
    CPDAFPort* pdaf = m.msc->pdafFilter;
    uint8_t const* saved = m.r->commands.savedFocusNowCmd;
    if (pdaf && m.c < CPDAFPort::kEnabledChannels && pdaf->isEnabled(m.c)) {
      status = af->FocusHint(m.c);
    } else if (Rd32(saved + 24) == 2) {
      status = af->PeakTrackingStart(m.c, Rd32(saved + 28), Rd32(saved + 36), kNow);
    } else if (Rd32(saved + 24) == 1) {
      CICBase::HighFPSAFRestoreAEEnable(m.c, RestoreAE(m));
      status = af->OneShot(m.c, kNow);
    }
  }
  if (pd && status == 0 && m.c < CPDAFPort::kChannels) status = pd->focusHint(m.c);
  return status;
}

// Focus tracking: the phase-detection filter, then the flow graph's focus
// filter's two properties; the first failure ends the command.
int FocusTracking(sChannelCommand& m) {
  CPDAFPort* pd = m.msc->flowPDAF;
  CAFFilterPort* af = m.r->flowAF;
  if (!pd) return Missing(m, "phase-detection filter");
  if (!af) return Missing(m, "flow focus filter");
  uint32_t const on = m.q[12];
  int status = pd->PropertyWrite(m.c, CPDAFPort::kTracking, on, kWait);
  if (status == 0) status = af->PropertyWrite(m.c, CAFFilterPort::kTrackingA, on, kWait);
  if (status == 0) status = af->PropertyWrite(m.c, CAFFilterPort::kTrackingB, on, kWait);
  return status;
}

}  // namespace

sChannelCommandCase const kFocusCases[] = {
    {CISP_CMD_CH_AF_START, 12, Enable},
    {CISP_CMD_CH_AF_STOP, 12, Enable},
    {CISP_CMD_CH_AF_EARLYOUT_GET, 16, Params},
    {CISP_CMD_CH_AF_EARLYOUT_SET, 16, Params},
    {CISP_CMD_CH_AF_FOCUS_POS_GET, 13, FocusPositionGet},
    {CISP_CMD_CH_AF_SEARCH_POS_GET, 16, SearchPositionGet},
    {CISP_CMD_CH_AF_SEARCH_POS_SET, 16, SearchPositionSet},
    {CISP_CMD_CH_AF_ONE_SHOT, 12, OneShot},
    {CISP_CMD_CH_AF_UPDATE_SUSPEND, 12, UpdateSuspend},
    {CISP_CMD_CH_AF_UPDATE_RESUME, 12, UpdateResume},
    {CISP_CMD_CH_AF_SOFTLANDING_SET, 24, SoftLandingSet},
    {CISP_CMD_CH_AF_SOFTLANDING_GET, 24, SoftLandingGet},
    {CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE, 13, HighFrameRate},
    {CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, Params},
    {CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET, 13, Params},
    {CISP_CMD_CH_AF_NEWCBAFSTATS_SET, 13, Params},
    {CISP_CMD_CH_AF_NEWCBAFSTATS_GET, 13, Params},
    {CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET, 13, Params},
    {CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET, 13, Params},
    {CISP_CMD_CH_AF_QUOLBIN_SET, 13, Params},
    {CISP_CMD_CH_AF_QUOLBIN_GET, 13, Params},
    {CISP_CMD_CH_AF_NEWCBAFSEARCH_SET, 17, Params},
    {CISP_CMD_CH_AF_NEWCBAFSEARCH_GET, 17, Params},
    {CISP_CMD_VELMOR_CH_AF_WINDOW_WEIGHT_GET, 28, WindowWeightGet},
    {CISP_CMD_VELMOR_CH_AF_PEAK_PREDICT_ENABLE_SET, 13, PeakPredict},
    {CISP_CMD_VELMOR_CH_AF_FOCUS_POS_OVERRIDE_SET, 14, PositionOverride},
    {CISP_CMD_VELMOR_CH_AF_PEAK_TRACKING_ENABLE, 13, PeakTrackingEnable},
    {CISP_CMD_VELMOR_CH_AF_PEAK_TRACKING_START, 20, PeakTrackingStart},
    {CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_SET, 14, FocusModeSet},
    {CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_GET, 14, FocusModeGet},
    {CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_SET, 22, MatrixConfigSet},
    {CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_GET, 22, MatrixConfigGet},
    {CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_DEBUG_GET, 2714, MatrixDebugGet},
    {CISP_CMD_VELMOR_CH_AF_SCAN_HISTORY_GET, kScoreHistory + kScoreHistorySize, ScanHistoryGet},
    {CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, ContinuousFocus},
    {CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_ENABLE, 13, FocusPixelsEnable},
    {CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_CONTROL, 52, FocusPixelsControl},
    {CISP_CMD_VELMOR_CH_AF_FOCUS_HINT, 12, FocusHint},
    {CISP_CMD_VELMOR_CH_AF_FOCUS_TRACKING_ENABLE, 13, FocusTracking},
};
size_t const kFocusCaseCount = sizeof kFocusCases / sizeof kFocusCases[0];
