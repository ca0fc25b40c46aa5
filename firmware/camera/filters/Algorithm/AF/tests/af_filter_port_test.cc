// The focus commands against the contrast focus filter itself (through
// CAFVelmorPort): the parameter records, modes and matrix configuration
// read back what was set, the one-shot, hint, debug and history reads are
// served, and a channel the filter does not serve is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/af_filter.h"
#include "camera/af_filter_port.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/components.h"
#include "camera/fakes/recorder.h"
#include "channel_records.h"
#include "kernel_harness.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

int Send(CDSController* msc, std::vector<uint8_t>& r) {
  uint32_t reply = static_cast<uint32_t>(r.size()), d = 0;
  return msc->ChannelCommand(r.data(), static_cast<uint32_t>(r.size()), &reply, &d, false);
}

TEST(ChannelFocusCommandsOnTheFilter, TheContrastFocusFilterServesEveryFocusCommand) {
  Recorder::Instance().Reset();
  camera::fakes::Capture::Reset();
  camera::fakes::Components::Reset();
  KernelHarness h;
  h.Run([] {
    Recorder::Instance().Default("IspTimeCodeGet", 6000000);
    auto* af = new CAFVelmor("FlowAFDualPrime", nullptr, 20, 0, 4);
    ASSERT_EQ(af->Spawn(CAFVelmor::kStackSize * 4, 0, nullptr, false), 0u);
    ASSERT_EQ(af->Start(), 0u);
    ASSERT_EQ(af->ChannelStart(0), 0u);
    CAFVelmorPort port(af);
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 6, false, false, 0);
    for (unsigned long c = 0; c < 6; ++c) {
      msc->Channel(c)->afFilter = msc->Channel(c)->flowAF = &port;
      msc->Channel(c)->commands.hasFocusActuator = 1;
    }
    // Parameter records: set, then read back.
    struct RoundTrip {
      uint16_t set, get;
      uint32_t length;
      std::vector<uint8_t> value;  // from +12
    } const trips[] = {
        {CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_SET, CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_GET, 22,
         {7, 0, 0, 0, 9, 0, 0, 0, 3, 0}},
        {CISP_CMD_CH_AF_EARLYOUT_SET, CISP_CMD_CH_AF_EARLYOUT_GET, 16, {1, 2, 3, 4}},
        {CISP_CMD_CH_AF_QUOLBIN_SET, CISP_CMD_CH_AF_QUOLBIN_GET, 13, {1}},
        {CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET, CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET, 13, {2}},
        {CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_SET, CISP_CMD_VELMOR_CH_AF_FOCUS_MODE_GET, 14, {2, 0}},
        // From here the firmware drives the focus hints (property 0x741).
        {CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET, 13, {1}},
    };
    for (RoundTrip const& t : trips) {
      std::vector<uint8_t> set = Record(t.set, 0, t.length);
      std::memcpy(set.data() + 12, t.value.data(), t.value.size());
      EXPECT_EQ(Send(msc, set), 0) << std::hex << t.set;
      std::vector<uint8_t> get = Record(t.get, 0, t.length);
      EXPECT_EQ(Send(msc, get), 0) << std::hex << t.get;
      EXPECT_EQ(std::vector<uint8_t>(get.begin() + 12, get.begin() + 12 + static_cast<long>(t.value.size())), t.value)
          << std::hex << t.get;
    }
    // While the firmware drives the hints, a matrix-mode set does nothing.
    std::vector<uint8_t> matrix = Record(CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_SET, 0, 22);
    matrix[12] = 1;
    EXPECT_EQ(Send(msc, matrix), 0);
    std::vector<uint8_t> matrixGet = Record(CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_CONFIG_GET, 0, 22);
    EXPECT_EQ(Send(msc, matrixGet), 0);
    EXPECT_EQ(matrixGet[12], 7);
    // Commands the filter serves without a frame.
    struct Served {
      uint16_t id;
      uint32_t length;
    } const served[] = {
        {CISP_CMD_CH_AF_ONE_SHOT, 12},
        {CISP_CMD_CH_AF_UPDATE_SUSPEND, 12},
        {CISP_CMD_CH_AF_UPDATE_RESUME, 12},
        {CISP_CMD_CH_AF_SEARCH_POS_GET, 16 + 256},
        {CISP_CMD_VELMOR_CH_AF_WINDOW_WEIGHT_GET, 28},
        {CISP_CMD_VELMOR_CH_AF_PEAK_PREDICT_ENABLE_SET, 13},
        {CISP_CMD_VELMOR_CH_AF_FOCUS_POS_OVERRIDE_SET, 14},
        {CISP_CMD_VELMOR_CH_AF_PEAK_TRACKING_ENABLE, 13},
        {CISP_CMD_VELMOR_CH_AF_PEAK_TRACKING_START, 20},
        {CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_DEBUG_GET, 2714},
        {CISP_CMD_VELMOR_CH_AF_SCAN_HISTORY_GET, 528 + CAFVelmorPort::kScoreHistorySize},
        {CISP_CMD_VELMOR_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14},
        {CISP_CMD_VELMOR_CH_AF_FOCUS_PIXELS_ENABLE, 13},
        {CISP_CMD_VELMOR_CH_AF_FOCUS_HINT, 12},
    };
    for (Served const& s : served) {
      std::vector<uint8_t> r = Record(s.id, 0, s.length);
      EXPECT_EQ(Send(msc, r), 0) << std::hex << s.id;
    }
    // The matrix debug areas are the filter's (zero before an estimate).
    std::vector<uint8_t> debug = Record(CISP_CMD_VELMOR_CH_AF_MATRIX_MODE_DEBUG_GET, 0, 2714);
    std::memset(debug.data() + 12, 0xEE, 2714 - 12);
    EXPECT_EQ(Send(msc, debug), 0);
    EXPECT_EQ(debug[12], 0);
    EXPECT_EQ(debug[2707], 0);
    // A search-position set the filter takes (three positions).
    std::vector<uint8_t> positions = Record(CISP_CMD_CH_AF_SEARCH_POS_SET, 0, 19);
    positions[12] = 3;
    positions[16] = 10, positions[17] = 20, positions[18] = 30;
    EXPECT_EQ(Send(msc, positions), 0);
    // A channel the filter does not serve: its refusal is the command's.
    std::vector<uint8_t> far = Record(CISP_CMD_CH_AF_EARLYOUT_GET, 5, 16);
    std::vector<uint8_t> const sent = far;
    EXPECT_EQ(Send(msc, far), -1);
    EXPECT_EQ(far, sent);
    delete msc;
    af->Stop();
    delete af;
  });
}

}  // namespace
