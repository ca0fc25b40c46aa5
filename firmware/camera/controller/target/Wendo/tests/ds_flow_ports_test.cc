// The newest generation's controller on the image's own objects: its ports
// make the flow graph and reach the graph's operations and each channel's
// front-end statistics filter; the controller's life cycle makes and
// removes the graph, its back end and a channel's filters through them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/lens_controller.h"
#include "camera/adaptive_ls.h"
#include "camera/af_filter.h"
#include "camera/algo_control_wendo.h"
#include "camera/ds_controller_wendo.h"
#include "camera/ds_flow_ports.h"
#include "camera/algo_control_sizes.h"
#include "camera/awb_filter.h"
#include "camera/ds_geometry.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "camera/festat_filter.h"
#include "camera/festat_types.h"
#include "camera/image_flow.h"
#include "camera/isp_engine_agent.h"
#include "camera/lens_shading.h"
#include "camera/lsc_filter.h"
#include "camera/pdaf_filter.h"
#include "camera/ltm_core.h"
#include "camera/ltm_drv.h"
#include "camera/ltm_filter.h"
#include "camera/power_supply.h"
#include "camera/noise_model.h"
#include "camera/sensor_tuning_param.h"
#include "camera/tone_curve.h"
#include "camera/tone_curve_drv.h"
#include "camera/shared_services.h"
#include "camera/vio_filter.h"
#include "camera/video_flow_filter.h"
#include "camera/vision_resize_filter.h"
#include "camera/blurm_filter.h"
#include "camera/cisp_command.h"
#include "camera/camera_services.h"
#include "camera/config_drv.h"
#include "camera/dpc_filter.h"
#include "camera/system_configurator.h"
#include "camera/rpc_client.h"
#include "camera/time_machine_filter.h"
#include "camera/zeraz/ai_cam_proc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/time_profiler.h"
#include "pde/pde_proc.h"
#include "camera_devices/pattern_sensor.h"
#include "camera_devices/sensor_link.h"
#include "fe_fixture.h"
#include "flow_ae_probe.h"
#include "flow_graph.h"
#include "flow_kernel.h"
#include "isp/bes.h"
#include "isp/register_block.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"

namespace {

using camera::fakes::Capture;
using camera::fakes::Recorder;

constexpr camdev::PatternGeometry kPattern{64, 48, 10};

// A board power supply whose rails only keep their state.
class RailsSupply : public CPowerSupply {
 public:
  RailsSupply() : CPowerSupply("PowerSupplyDrv", nullptr, 1) {
    instance = this;
    Run();
    WaitTaskReady();
  }
  int Standby(bool) override { return 0; }
  uint32_t ConvertPowerRailBitfields(uint64_t channel, uint32_t rail) const override {
    return 1u << (channel * 5 + (rail < 5 ? rail : 0));
  }
  int MiscOutputParamGet() override { return 0; }

 protected:
  void CmdTurnOffDevicePower(uint32_t) override {}
};

// A sensor's tuning whose ISP configuration block differs by
// configuration and word (horizontal binning, vertical binning, flow type),
// with its own side-by-side, EV-minus and knob answers.
class ConfigTuning : public CSensorTuningParam {
 public:
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override {
    configBlock[0] = config == 2 ? 1 : 0;
    configBlock[1] = config == 2 ? 2 : 0;
    configBlock[2] = config == 2 ? 3 : 1;
    return configBlock;
  }
  bool EnableSBS(uint16_t config) override { return config == 2; }
  uint16_t EVMinusGet(uint32_t type) override { return type == 3 ? 362 : 256; }
  uint8_t SNFDefaultKnobGet() override { return 77; }
  // Limits that show what was asked: half the width plus the zoom's
  // integer part, half the height plus the mode.
  void SensorCropLimitGet(uint16_t mode, uint16_t w, uint16_t h, uint16_t zoom, uint16_t* x, uint16_t* y) override {
    *x = static_cast<uint16_t>(w / 2 + (zoom >> 10));
    *y = static_cast<uint16_t>(h / 2 + mode);
  }
};

// The image's tuning service through the ports: a channel's tuning object
// answers the controller's tuning operations for the configuration it
// names; a channel without one, past the service's four, or with no
// service at all has no tuning, and its operations answer as without the
// service (0, a record of zeros).
TEST(FlowPortsTuning, AChannelsTuningObjectAnswersTheControllersTuningOperations) {
  CDSFlowPorts ports(nullptr);
  EXPECT_FALSE(ports.Has("CTuningParamService", 0));
  EXPECT_EQ(ports.Call("CTuningParamService", "FlowTypeGet", {0, 0}), 0u);
  ConfigTuning tuning;
  CSensorTuningParam base;
  {
    CTuningParamService service;
    service.TuningParamRegister(0, &tuning);
    service.TuningParamRegister(2, &base);
    struct Case {
      char const* what;
      char const* operation;
      uint64_t a[5];  // the arguments, those not given 0
      uint64_t answer;
    } const cases[] = {
        {"the flow type of configuration 0", "FlowTypeGet", {0, 0}, 1},
        {"the flow type of configuration 2", "FlowTypeGet", {0, 2}, 3},
        {"the base tuning's flow type", "FlowTypeGet", {2, 5}, 1},
        {"binning shifts of configuration 0", "BinningShiftsGet", {0, 0}, 0},
        {"binning shifts of configuration 2 (horizontal low)", "BinningShiftsGet", {0, 2}, 1 | 2 << 8},
        {"side by side off", "SBSGet", {0, 0}, 0},
        {"side by side on", "SBSGet", {0, 2}, 1},
        {"the base tuning's side by side", "SBSGet", {2, 2}, 0},
        {"the EV-minus value of connection 3", "ConnectionValueGet", {0, 3}, 362},
        {"the EV-minus value of connection 2", "ConnectionValueGet", {0, 2}, 256},
        {"the noise-filter knob", "NoiseFilterKnobGet", {0}, 77},
        {"the base tuning's knob", "NoiseFilterKnobGet", {2}, 128},
        {"the AF-statistics configuration", "AFStatConfigGet", {0, 2}, 0},
        {"the stream flags", "StreamFlagsGet", {0, 2, 30 << 8, 0}, 0},
        {"a channel without tuning", "FlowTypeGet", {1, 2}, 0},
        {"a channel without tuning's shifts", "BinningShiftsGet", {1, 2}, 0},
        {"a channel past the service's", "FlowTypeGet", {4, 2}, 0},
        {"a channel far past the service's", "SBSGet", {0xFFFFFFFFull, 2}, 0},
        {"a configuration past 16 bits", "FlowTypeGet", {0, 0x10002}, 3},
        {"crop limits", "MaxFesOriginGet", {0, 2, 4000, 3000, 2048}, (2000 + 2) | uint64_t{1500 + 2} << 16},
        {"crop limits of sizes past 16 bits", "MaxFesOriginGet", {0, 1, 1ull << 32, 0x10000, 0x10000},
         (0x7FFF + 63) | uint64_t{0x7FFF + 1} << 16},
        {"the base tuning's crop limits", "MaxFesOriginGet", {2, 2, 4000, 3000, 2048}, 0xFFFF | uint64_t{0xFFFF} << 16},
        {"crop limits without tuning", "MaxFesOriginGet", {1, 2, 4000, 3000, 2048}, 0xFFFF | uint64_t{0xFFFF} << 16},
    };
    for (Case const& c : cases)
      EXPECT_EQ(ports.Call("CTuningParamService", c.operation, {c.a[0], c.a[1], c.a[2], c.a[3], c.a[4]}), c.answer)
          << c.what;
    // An operation without its arguments asks channel 0's configuration 0.
    EXPECT_EQ(ports.Call("CTuningParamService", "FlowTypeGet", {}), 1u);
    struct HasCase {
      unsigned long channel;
      bool has;
    } const has[] = {{0, true}, {1, false}, {2, true}, {3, false}, {4, false}, {~0ul, false}};
    for (HasCase const& h : has) EXPECT_EQ(ports.Has("CTuningParamService", h.channel), h.has) << h.channel;
    // The filter defaults' records, copied out whole: the lux calculation
    // and the speed table; the exposure limits refused, the base tuning
    // having none; a record too small refused.
    uint32_t lux[2] = {};
    EXPECT_EQ(ports.Receive("CTuningParamService", "LuxCalcParamsGet", {0}, lux, sizeof lux), 0u);
    EXPECT_EQ(lux[0], CSensorTuningParam::kLuxCalc[0]);
    EXPECT_EQ(lux[1], CSensorTuningParam::kLuxCalc[1]);
    uint32_t speeds[CSensorTuningParam::kPeakTrackingSpeedWords] = {};
    EXPECT_EQ(ports.Receive("CTuningParamService", "PeakTrackingSpeedTableGet", {0}, speeds, sizeof speeds), 0u);
    EXPECT_EQ(speeds[0], 13u);
    EXPECT_EQ(speeds[21], 25u);
    int32_t limits[2] = {};
    EXPECT_EQ(ports.Receive("CTuningParamService", "ExposureLimitGet", {0}, limits, sizeof limits), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Receive("CTuningParamService", "LuxCalcParamsGet", {0}, lux, 7), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Receive("CTuningParamService", "LuxCalcParamsGet", {1}, lux, sizeof lux), CDSFlowPorts::kFailed)
        << "no tuning";
    // The side-by-side block and derived values are records of zeros.
    uint8_t block[12];
    std::memset(block, 0x5A, sizeof block);
    EXPECT_EQ(ports.Receive("CTuningParamService", "SbsBlockGet", {0, 2}, block, 1), 0u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 0x5A);
    std::memset(block, 0x5A, sizeof block);
    EXPECT_EQ(ports.Receive("CTuningParamService", "SbsDerivedGet", {0, 2}, block, sizeof block), 0u);
    for (uint8_t b : block) EXPECT_EQ(b, 0);
    // An operation the service does not have is counted, refused.
    uint64_t const unserved = ports.Unserved();
    EXPECT_EQ(ports.Call("CTuningParamService", "FlowTypeSet", {0, 2}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Unserved(), unserved + 1);
    service.TuningParamUnregister(0);
    EXPECT_FALSE(ports.Has("CTuningParamService", 0));
    EXPECT_EQ(ports.Call("CTuningParamService", "FlowTypeGet", {0, 2}), 0u);
  }
  EXPECT_FALSE(ports.Has("CTuningParamService", 2));
}

class FlowPorts : public camera_fe_testing::FrontEndTest {
 protected:
  FlowPorts() : FrontEndTest(camera::testing::FlowKernelCounts()) {}
  void SetUp() override {
    FrontEndTest::SetUp();
    // The front end's model writes the 64 x 48 pattern into the raw
    // buffers, a frame 3 ms after each go and 30 ms long.
    fe.SetMemory([this](uint64_t address, uint64_t length) { return raw.At(address, length); });
    fe.SetFrameSource(camdev::PatternFrames(kPattern));
    fe.SetTiming(3 * TicksPerMs(), 30 * TicksPerMs());
    Recorder::Instance().Reset();
    Capture::Reset();
    CImageFlow::sharedAlloc = camera::testing::RawBufferMemory::Alloc;
    CImageFlow::sharedRelease = camera::testing::RawBufferMemory::Release;
    CDSFlowPorts::flowMade = [](CImageFlowWendo* flow) { Capture::FiltersFrom(flow); };
  }
  // The back-end scaler's cores, which the graph's algorithm control loads.
  void Plug() override {
    bes = std::make_unique<isp::BesCores>(hw);
    bes->Connect(&h.core);
  }
  void TearDown() override {
    CDSFlowPorts::flowMade = nullptr;
    if (bes) bes->Connect(nullptr);
    FrontEndTest::TearDown();
  }
  // A body on the kernel with the machines' registry, run to its end.
  template <typename F>
  void Body(F body) {
    bool finished = false;
    OnKernel([&] {
      {
        CFSM registry{"FSMMan", nullptr};
        body();
      }
      delete CConfigDrv::Existing();
      finished = true;
    });
    EXPECT_TRUE(finished) << "the body did not run to its end";
  }
  camera::testing::RawBufferMemory raw{1 << 20};
  std::unique_ptr<isp::BesCores> bes;
};

TEST_F(FlowPorts, TheGraphsOperationsAndAChannelsStatisticsFilterAnswerThroughThePorts) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    // No graph yet: its operations fail, an optional component is missing.
    EXPECT_EQ(ports.Call("CImageFlow", "Setup", {}), CDSFlowPorts::kFailed);
    EXPECT_FALSE(ports.Has("CFEStat", 0));
    EXPECT_EQ(ports.Call("CFEStat", "InputSizeConfig", {0, 64, 48}), CDSFlowPorts::kFailed);
    ASSERT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), 0u);
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->ChannelCount(), 4u);
    EXPECT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), CDSFlowPorts::kFailed) << "one graph";
    EXPECT_EQ(ports.Call("CImageFlow", "CreateProcessBackEnd", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "Setup", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "SetupAE", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "SetupAWB", {}), 0u);
    static unsigned long setUp = 99;
    CDSFlowPorts::hardwareSetUp = [](unsigned long c) { setUp = c; };
    for (char const* op : {"Init", "SetupHardware", "WaitHardware", "BindICMotionCapture"})
      EXPECT_EQ(ports.Call("CImageFlow", op, {0}), 0u) << op;
    EXPECT_EQ(setUp, 0u) << "the hardware set-up's hook";
    CDSFlowPorts::hardwareSetUp = nullptr;
    EXPECT_EQ(ports.Call("CImageFlow", "ChannelSetup", {0, 3}), 0u);
    EXPECT_NE(flow->Channel(0)->pool, nullptr);
    // Face detection's moves with the detector mask (bit 0 the face
    // detector): the graph's, past its channels refused.
    EXPECT_EQ(ports.Call("CImageFlow", "FDEnable", {0, 1}), 0u);
    EXPECT_EQ(flow->Channel(0)->fdEnabled, 1u);
    for (char const* op : {"FDStart", "FDStop"}) EXPECT_EQ(ports.Call("CImageFlow", op, {0, 1}), 0u) << op;
    EXPECT_EQ(ports.Call("CImageFlow", "FDDisable", {0, 1}), 0u);
    EXPECT_EQ(flow->Channel(0)->fdEnabled, 0u);
    for (char const* op : {"FDEnable", "FDDisable", "FDStart", "FDStop"})
      EXPECT_EQ(ports.Call("CImageFlow", op, {4, 1}), CDSFlowPorts::kFailed) << op;
    // Every channel of the graph has its statistics filter; none past it.
    for (unsigned long c = 0; c < 4; ++c) EXPECT_TRUE(ports.Has("CFEStat", c)) << c;
    EXPECT_FALSE(ports.Has("CFEStat", 4));
    CFEStatWendo* stat = flow->FEStatGet(0);
    ASSERT_NE(stat, nullptr);

    // The statistics filter's commands with their arguments as the
    // controller gives them.
    EXPECT_EQ(ports.Call("CFEStat", "InputSizeConfig", {0, 64, 48}), 0u);
    EXPECT_EQ(ports.Call("CFEStat", "AEWindowSet", {0, 5, 8, 12, 32, 24, 1}), 0u);
    EXPECT_EQ(ports.Call("CFEStat", "AEWindowEnable", {0, 5, 1, 1}), 0u);
    EXPECT_EQ(ports.Call("CFEStat", "TileSetup", {0, 16, 12, 0, 0, 64, 48, 1}), 0u);
    EXPECT_EQ(ports.Call("CFEStat", "AFTileSetup", {0, 4, 4, 56, 40, 1}), 0u);
    EXPECT_EQ(ports.Call("CFEStat", "ComponentEnable", {0, 7, 1, 1}), 0u);
    // Raw averaging is the filter's own command: served, past the graph's
    // channels refused.
    uint64_t const unservedBefore = ports.Unserved();
    EXPECT_EQ(ports.Call("CFEStat", "RawAvgModeEnable", {0, 1}), 0u);
    EXPECT_EQ(ports.Call("CFEStat", "RawAvgModeEnable", {0, 0}), 0u);
    EXPECT_EQ(ports.Call("CFEStat", "RawAvgModeEnable", {4, 1}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Unserved(), unservedBefore);
    sBTRect rect;
    ASSERT_EQ(stat->AEWindowGet(5, &rect), 0u);
    EXPECT_EQ(rect.x, 8u);
    EXPECT_EQ(rect.y, 12u);
    EXPECT_EQ(rect.width, 32u);
    EXPECT_EQ(rect.height, 24u);
    sBTRect back;
    EXPECT_EQ(ports.Receive("CFEStat", "AEWindowGet", {0, 5}, &back, sizeof back), 0u);
    EXPECT_EQ(back.x, rect.x);
    EXPECT_EQ(back.width, rect.width);
    ASSERT_EQ(stat->ComponentRegionGet(static_cast<eCFEStatComponent>(7), &rect), 0u);
    EXPECT_EQ(rect.width, 64u);
    EXPECT_EQ(rect.height, 48u);
    uint8_t const out[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(ports.Send("CFEStat", "OutputStatsConfig", {0, 1}, out, sizeof out), 0u);
    uint32_t config[2] = {7, 7};
    EXPECT_EQ(ports.Receive("CFEStat", "ConfigGet", {0}, config, sizeof config), 0u);
    sCFEStatConfig direct{};
    ASSERT_EQ(stat->ConfigGet(&direct), 0u);
    EXPECT_EQ(config[0], static_cast<uint32_t>(direct.totalSize));
    EXPECT_EQ(config[1], 64u);

    // Malformed: the filter's refusals and the ports' own, nothing changed.
    struct Bad {
      char const* what;
      char const* component;
      char const* operation;
      std::initializer_list<uint64_t> args;
      uint64_t status;
    } const bad[] = {
        {"a window past the last", "CFEStat", "AEWindowSet", {0, 9, 0, 0, 8, 8, 1}, kFEStatRefused},
        {"a component past the last", "CFEStat", "ComponentEnable", {0, 16, 1, 1}, kFEStatRefused},
        {"a channel past the graph's", "CFEStat", "AEWindowSet", {4, 5, 0, 0, 8, 8, 1}, CDSFlowPorts::kFailed},
        {"a graph channel past the last", "CImageFlow", "ChannelStart", {4, 2}, CDSFlowPorts::kFailed},
        {"a huge channel", "CImageFlow", "Reset", {0xFFFFFFFFFFFFull}, CDSFlowPorts::kFailed},
    };
    for (Bad const& b : bad) EXPECT_EQ(ports.Call(b.component, b.operation, b.args), b.status) << b.what;
    ASSERT_EQ(stat->AEWindowGet(5, &rect), 0u);
    EXPECT_EQ(rect.x, 8u);
    EXPECT_EQ(ports.Send("CFEStat", "OutputStatsConfig", {0, 1}, out, 8), CDSFlowPorts::kFailed) << "short record";
    // The colour conversion (the record whole) and the colour histogram
    // (its packed record) reach the filter; short records and a channel
    // past the graph's do not.
    uint8_t histogram[60] = {};
    FEStatColorHistRecordWrite(kFEStatColorHistDefault, histogram);
    EXPECT_EQ(ports.Send("CFEStat", "CSCConfigSet", {0}, &kFEStatCSCDefault, sizeof kFEStatCSCDefault), 0u);
    EXPECT_EQ(ports.Send("CFEStat", "ColorHistConfigSet", {0}, histogram, sizeof histogram), 0u);
    sFEStatCSCConfig csc{};
    sFEStatColorHistConfig hist{};
    ASSERT_EQ(stat->CSCConfigGet(&csc), 0u);
    ASSERT_EQ(stat->ColorHistConfigGet(&hist), 0u);
    EXPECT_EQ(csc.first[4], kFEStatCSCDefault.first[4]);
    EXPECT_EQ(csc.second[3], kFEStatCSCDefault.second[3]);
    EXPECT_EQ(csc.pair[1], kFEStatCSCDefault.pair[1]);
    EXPECT_EQ(hist.zoomPan1, kFEStatColorHistDefault.zoomPan1);
    EXPECT_EQ(hist.zoomPan3, kFEStatColorHistDefault.zoomPan3);
    EXPECT_EQ(ports.Send("CFEStat", "CSCConfigSet", {0}, &kFEStatCSCDefault, sizeof kFEStatCSCDefault - 1),
              CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Send("CFEStat", "ColorHistConfigSet", {0}, histogram, kFEStatColorHistRecord - 1),
              CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CFEStat", "CSCConfigSet", {0}), CDSFlowPorts::kFailed) << "no record";
    EXPECT_EQ(ports.Send("CFEStat", "CSCConfigSet", {4}, &kFEStatCSCDefault, sizeof kFEStatCSCDefault),
              CDSFlowPorts::kFailed);

    // The statistics set-up of a channel's reset and default configuration:
    // each reaches the filter; what the filter keeps reads back.
    {
      uint64_t const before = ports.Unserved();
      EXPECT_EQ(ports.Call("CFEStat", "AWBAEPixelFilterSel", {0, 7, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "TilePixelFilterSel", {0, 1}), 0u);
      for (uint64_t colour = 0; colour < 4; ++colour) {
        EXPECT_EQ(ports.Call("CFEStat", "BLCConfig", {0, colour, 0x1000, 64, 0, 0x1FBEF, 0xFF7F, 1023, 10}), 0u);
        EXPECT_EQ(ports.Call("CFEStat", "IBLCConfig", {0, colour, 0x1000, 0, 0, 0, 0xFFFF}), 0u);
        EXPECT_EQ(ports.Call("CFEStat", "AFIBLCConfig", {0, colour, 0x1000, 0, 64 << 6, 0, 0xFFFF}), 0u);
      }
      EXPECT_EQ(ports.Call("CFEStat", "Hist1ConfigSet", {0, 1024}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "PixelFilterConfig", {0}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "StatPixelOutputConfig", {0, 0, 5}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "PreScaleSet", {0, 0x8000, 0x8000, 32, 24}), 0u);
      sFEStatCSC2Config csc2{};
      csc2.coefficient[0] = 7;
      EXPECT_EQ(ports.Send("CFEStat", "CSC2ConfigSet", {0}, &csc2, sizeof csc2), 0u);
      sFEStatCSC2Config csc2Back{};
      ASSERT_EQ(stat->CSC2ConfigGet(&csc2Back), 0u);
      EXPECT_EQ(csc2Back.coefficient[0], 7u);
      uint16_t gamma[257];
      for (uint16_t k = 0; k < 257; ++k) gamma[k] = static_cast<uint16_t>(4 * k);
      EXPECT_EQ(ports.Send("CFEStat", "CSCGammaSet", {0, 257}, gamma, sizeof gamma), 0u);
      EXPECT_EQ(ports.Unserved(), before);
      // Refused without reaching the filter: a colour channel or window
      // past the last, a gain past 16 bits, a record of another size, a
      // gamma table shorter than its count, no filter.
      csc2.coefficient[0] = 9;
      struct SetUpBad {
        char const* what;
        char const* operation;
        std::initializer_list<uint64_t> args;
        void const* data;
        uint32_t size;
      } const setUpBad[] = {
          {"a window past the eighth", "AWBAEPixelFilterSel", {0, 8, 1}, nullptr, 0},
          {"a colour channel past the fourth", "BLCConfig", {0, 4, 0x1000, 64, 0, 0, 0xFFFF, 1023, 10}, nullptr, 0},
          {"a gain past 16 bits", "IBLCConfig", {0, 0, 0x10000, 0, 0, 0, 0xFFFF}, nullptr, 0},
          {"a second conversion one byte long", "CSC2ConfigSet", {0}, &csc2, sizeof csc2 + 1},
          {"a gamma table shorter than its count", "CSCGammaSet", {0, 257}, gamma, 2 * 256},
          {"a pre-scale width past 16 bits", "PreScaleSet", {0, 0x8000, 0x8000, 0x10000, 24}, nullptr, 0},
          {"a channel past the graph's", "TilePixelFilterSel", {4, 1}, nullptr, 0},
      };
      for (SetUpBad const& b : setUpBad)
        EXPECT_EQ(b.data ? ports.Send("CFEStat", b.operation, b.args, b.data, b.size) : ports.Call("CFEStat", b.operation, b.args),
                  CDSFlowPorts::kFailed)
            << b.what;
      ASSERT_EQ(stat->CSC2ConfigGet(&csc2Back), 0u);
      EXPECT_EQ(csc2Back.coefficient[0], 7u) << "the conversion as it was";
    }
    // The statistics windows' set-ups beside the windows: the crop-scale
    // window, the thumbnails and their downsampling, the AF valid-pixel
    // count, the face focus window, its switch and its source, and a
    // bracketed capture's focus windows with their mark, each on the filter
    // (what it keeps reads back in its header); malformed ones refused, the
    // header as it was.
    {
      uint64_t const before = ports.Unserved();
      _FE_3A_Stats_Wendo const* h = stat->Header();
      ASSERT_NE(h, nullptr);
      // (The header's sizes are the statistics' own: halved by the
      // pre-scale of one half above.)
      EXPECT_EQ(ports.Call("CFEStat", "CropScaleWindowSet", {0, 64, 48, 0, 0, 48, 36, 1}), 0u);
      EXPECT_EQ(h->cropScaleWidth, 24u);
      EXPECT_EQ(h->cropScaleHeight, 18u);
      for (uint64_t t = 0; t < 4; ++t) EXPECT_EQ(ports.Call("CFEStat", "ThumbnailConfigSet", {0, t, 1, 1, 4}), 0u) << t;
      EXPECT_EQ(h->thumbnailCount, 4u);
      EXPECT_EQ(ports.Call("CFEStat", "ThumbnailConfigSet", {0, 3, 0, 1, 2}), 0u);
      EXPECT_EQ(h->thumbnailCount, 3u) << "thumbnail 3 switched off";
      EXPECT_EQ(ports.Call("CFEStat", "ThumbnailDownsampleSet", {0, 8, 6}), 0u);
      EXPECT_EQ(h->thumbnailDownX, 4u);
      EXPECT_EQ(h->thumbnailDownY, 3u);
      EXPECT_EQ(ports.Call("CFEStat", "AFCountValidPixEnableSet", {0, 0}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AF4FDEnableSet", {0, 1, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AF4FDWindowSet", {0, 2, 0x1000, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AF4FDSourceSet", {0, 1, 2, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AF4FDSourceGet", {0}), 2u) << "the source channel read back";
      uint32_t source = 9;
      EXPECT_EQ(ports.Receive("CFEStat", "AF4FDSourceGet", {0}, &source, sizeof source), 0u) << "into a u32";
      EXPECT_EQ(source, 2u);
      EXPECT_EQ(ports.Receive("CFEStat", "AF4FDSourceGet", {4}, &source, sizeof source), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CFEStat", "AFWindow4BracketCaptureSet", {0, 2, 8, 8, 16, 16, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AFWindow4BracketCaptureConfigured", {0, 1}), 0u);
      EXPECT_EQ(ports.Unserved(), before);
      struct Bad {
        char const* what;
        char const* operation;
        std::initializer_list<uint64_t> args;
        uint64_t status;
      } const bad[] = {
          {"a thumbnail past the sixth", "ThumbnailConfigSet", {0, 6, 1, 1, 4}, kFEStatRefused},
          {"a face window past the sixteenth", "AF4FDWindowSet", {0, 16, 0x1000, 1}, kFEStatRefused},
          {"a face source past the fourth channel", "AF4FDSourceSet", {0, 1, 4, 1}, kFEStatRefused},
          {"a thumbnail on a channel past the graph's", "ThumbnailConfigSet", {4, 0, 1, 1, 4}, CDSFlowPorts::kFailed},
          {"a crop on a channel past the graph's", "CropScaleWindowSet", {4, 64, 48, 0, 0, 8, 8, 1}, CDSFlowPorts::kFailed},
          {"a source read on a channel past the graph's", "AF4FDSourceGet", {4}, CDSFlowPorts::kFailed},
          {"a bracket window past the seventeenth", "AFWindow4BracketCaptureSet", {0, 17, 8, 8, 16, 16, 1}, kFEStatRefused},
          {"bracket windows on a channel past the graph's", "AFWindow4BracketCaptureConfigured", {4, 1},
           CDSFlowPorts::kFailed},
      };
      for (Bad const& b : bad) EXPECT_EQ(ports.Call("CFEStat", b.operation, b.args), b.status) << b.what;
      EXPECT_EQ(h->thumbnailCount, 3u);
      EXPECT_EQ(h->cropScaleWidth, 24u);
      EXPECT_EQ(ports.Call("CFEStat", "AF4FDSourceGet", {0}), 2u);
    }
    // A zoom's statistics windows reach the filter as the controller's
    // record: the crop-scale window and the tile grid move; a record of
    // another size, a rectangle past the command's 16-bit fields and a
    // channel past the graph's are refused, the windows as they were.
    {
      _FE_3A_Stats_Wendo const* h = stat->Header();
      dsgeo::sStatZoom z;
      z.previewWidth = 64, z.previewHeight = 48;
      z.crop = {16, 12, 32, 24};
      z.intervalX = 8, z.intervalY = 6;
      z.tile = {16, 12, 32, 24};
      z.afTile = z.histogram = z.crop;
      uint64_t const before = ports.Unserved();
      EXPECT_EQ(ports.Send("CFEStat", "StatZoomUpdate", {0}, &z, sizeof z), 0u);
      EXPECT_EQ(ports.Unserved(), before);
      sBTRect tiles{};
      ASSERT_EQ(stat->ComponentRegionGet(static_cast<eCFEStatComponent>(7), &tiles), 0u);
      uint32_t const width = h->cropScaleWidth, height = h->cropScaleHeight;
      EXPECT_EQ(width, 16u);
      EXPECT_EQ(height, 12u);
      EXPECT_EQ(tiles.x, 16u);  // the grid's region (it was the whole 64 x 48)
      EXPECT_EQ(tiles.width, 32u);
      EXPECT_EQ(tiles.height, 24u);
      dsgeo::sStatZoom wide = z;
      wide.tile.x = 0x8000;
      struct ZoomBad {
        char const* what;
        uint64_t channel;
        void const* record;
        uint32_t size;
        uint64_t status;
      } const zoomBad[] = {
          {"a record one byte short", 0, &z, sizeof z - 1, CDSFlowPorts::kFailed},
          {"no record", 0, nullptr, 0, CDSFlowPorts::kFailed},
          {"a tile origin past 16 bits", 0, &wide, sizeof wide, kFEStatRefused},
          {"a channel past the graph's", 4, &z, sizeof z, CDSFlowPorts::kFailed},
      };
      for (ZoomBad const& b : zoomBad)
        EXPECT_EQ(ports.Send("CFEStat", "StatZoomUpdate", {b.channel}, b.record, b.size), b.status) << b.what;
      EXPECT_EQ(h->cropScaleWidth, width);
      sBTRect after{};
      ASSERT_EQ(stat->ComponentRegionGet(static_cast<eCFEStatComponent>(7), &after), 0u);
      EXPECT_EQ(after.x, tiles.x);
      EXPECT_EQ(after.width, tiles.width);
      EXPECT_EQ(ports.Call("CFEStat", "DMAInfo", {4}), CDSFlowPorts::kFailed) << "no filter past the graph's channels";
    }
    // The focus filters the controller's channel commands set: the 2D
    // filters' coefficients read back as set, the horizontal filter's
    // coefficients, switches, sum mode and thresholds taken; the colour
    // histogram's capture refused by a filter that does not stream.
    // Records of another size, values past their fields, a reply with no
    // room and a channel past the graph's are refused, nothing unserved.
    {
      uint64_t const before = ports.Unserved();
      int16_t const coef[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
      EXPECT_EQ(ports.Send("CFEStat", "AF2DFilterCoefSet", {0, 1, 1}, coef, sizeof coef), 0u);
      int16_t back[9] = {};
      EXPECT_EQ(ports.Receive("CFEStat", "AF2DFilterCoefGet", {0, 1, 1}, back, sizeof back), 0u);
      EXPECT_EQ(std::memcmp(back, coef, sizeof coef), 0) << "the coefficients read back";
      int16_t const horz[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      EXPECT_EQ(ports.Send("CFEStat", "AFHorzFiltCoefSet", {0}, horz, sizeof horz), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AFHorzFiltEnableSet", {0, 1, 0, 1, 0}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AFHorzFiltSumModeSet", {0, 3, 1, 1, 0, 0}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AFHorzFiltThdSet", {0, 10, 20, 30, 40}), 0u);
      static uint32_t histogram[4096];
      EXPECT_EQ(ports.Receive("CFEStat", "ColorHistCapture", {0}, histogram, sizeof histogram), kFEStatRefused)
          << "not streaming";
      struct Bad {
        char const* what;
        char const* operation;
        std::initializer_list<uint64_t> args;
        void const* data;
        uint32_t size;
        bool receive;
      } const bad[] = {
          {"2D coefficients one byte short", "AF2DFilterCoefSet", {0, 1, 1}, coef, sizeof coef - 1, false},
          {"2D coefficients without a record", "AF2DFilterCoefSet", {0, 1, 1}, nullptr, sizeof coef, false},
          {"a colour space past 1", "AF2DFilterCoefSet", {0, 2, 1}, coef, sizeof coef, false},
          {"a filter past 16 bits", "AF2DFilterCoefSet", {0, 1, 0x10000}, coef, sizeof coef, false},
          {"2D coefficients on a channel past the graph's", "AF2DFilterCoefSet", {4, 1, 1}, coef, sizeof coef, false},
          {"a 2D read with no room", "AF2DFilterCoefGet", {0, 1, 1}, back, sizeof back - 1, true},
          {"a 2D read of a colour space past 1", "AF2DFilterCoefGet", {0, 2, 1}, back, sizeof back, true},
          {"horizontal coefficients one byte short", "AFHorzFiltCoefSet", {0}, horz, sizeof horz - 1, false},
          {"horizontal coefficients on a channel past the graph's", "AFHorzFiltCoefSet", {4}, horz, sizeof horz, false},
          {"switches on a channel past the graph's", "AFHorzFiltEnableSet", {4, 1, 1, 1, 1}, nullptr, 0, false},
          {"a sum mode past 16 bits", "AFHorzFiltSumModeSet", {0, 0x10000, 1, 1, 1, 1}, nullptr, 0, false},
          {"a threshold past 16 bits", "AFHorzFiltThdSet", {0, 10, 20, 30, 0x10000}, nullptr, 0, false},
          {"thresholds on a channel past the graph's", "AFHorzFiltThdSet", {4, 10, 20, 30, 40}, nullptr, 0, false},
          {"a histogram with no room for it", "ColorHistCapture", {0}, histogram, sizeof histogram - 4, true},
          {"a histogram on a channel past the graph's", "ColorHistCapture", {4}, histogram, sizeof histogram, true},
      };
      for (Bad const& b : bad) {
        uint64_t const s = b.receive ? ports.Receive("CFEStat", b.operation, b.args, const_cast<void*>(b.data), b.size)
                                     : ports.Send("CFEStat", b.operation, b.args, b.data, b.size);
        EXPECT_EQ(s, CDSFlowPorts::kFailed) << b.what;
      }
      std::memset(back, 0, sizeof back);
      EXPECT_EQ(ports.Receive("CFEStat", "AF2DFilterCoefGet", {0, 1, 1}, back, sizeof back), 0u);
      EXPECT_EQ(std::memcmp(back, coef, sizeof coef), 0) << "the refused records changed nothing";
      EXPECT_EQ(ports.Unserved(), before);
    }
    // The white balance takes the statistics' colour conversion and
    // histogram and the set file's identities from the controller; short
    // records, words past 32 bits and a channel without the filter are
    // refused.
    {
      uint64_t const before = ports.Unserved();
      EXPECT_TRUE(ports.Has("CAWBVelmor", 0));
      EXPECT_FALSE(ports.Has("CAWBVelmor", 4));
      uint8_t conversion[60] = {}, histogram[60] = {};
      std::memcpy(conversion, &kFEStatCSCDefault, sizeof kFEStatCSCDefault);
      FEStatColorHistRecordWrite(kFEStatColorHistDefault, histogram);
      EXPECT_EQ(ports.Send("CAWBVelmor", "CSCConfigUpdate", {0}, conversion, sizeof conversion), 0u);
      EXPECT_EQ(ports.Send("CAWBVelmor", "ColorHistConfigUpdate", {0}, histogram, sizeof histogram), 0u);
      EXPECT_EQ(ports.Call("CAWBVelmor", "SetFileVersionUpdate", {0, 3, 4}), 0u);
      EXPECT_EQ(ports.Unserved(), before);
      struct WhiteBalanceBad {
        char const* what;
        char const* operation;
        std::initializer_list<uint64_t> args;
        void const* data;
        uint32_t size;
      } const whiteBalanceBad[] = {
          {"a conversion one byte short", "CSCConfigUpdate", {0}, conversion, sizeof(sFEStatCSCConfig) - 1},
          {"a conversion without its record", "CSCConfigUpdate", {0}, nullptr, 0},
          {"a histogram one byte short", "ColorHistConfigUpdate", {0}, histogram, kFEStatColorHistRecord - 1},
          {"a histogram for a channel past the graph's", "ColorHistConfigUpdate", {4}, histogram, sizeof histogram},
          {"a set-file word past 32 bits", "SetFileVersionUpdate", {0, 0x100000000ull, 4}, nullptr, 0},
          {"set-file words for a channel past the graph's", "SetFileVersionUpdate", {4, 3, 4}, nullptr, 0},
      };
      for (WhiteBalanceBad const& b : whiteBalanceBad)
        EXPECT_EQ(b.data ? ports.Send("CAWBVelmor", b.operation, b.args, b.data, b.size)
                         : ports.Call("CAWBVelmor", b.operation, b.args),
                  CDSFlowPorts::kFailed)
            << b.what;
    }
    // The components' ports by their address: none for a channel past
    // the graph's, none for a record of the wrong size.
    void* port = nullptr;
    EXPECT_EQ(ports.Receive("CAFVelmor", "Port", {0}, &port, sizeof port), 0u);
    EXPECT_NE(port, nullptr);
    EXPECT_EQ(ports.Receive("CAFVelmor", "Port", {4}, &port, sizeof port), CDSFlowPorts::kFailed);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(ports.Receive("CLensController", "Port", {}, &port, sizeof port), 0u);
    EXPECT_NE(port, nullptr);
    uint32_t narrow = 7;
    EXPECT_EQ(ports.Receive("CAFVelmor", "Port", {0}, &narrow, sizeof narrow), CDSFlowPorts::kFailed);
    EXPECT_EQ(narrow, 0u);
    // The lens-shading filter's settings; none past the graph's channels.
    EXPECT_TRUE(ports.Has("CLSC", 0));
    EXPECT_FALSE(ports.Has("CLSC", 4));
    EXPECT_EQ(ports.Call("CLSC", "ALSCCTThresholdSet", {0, 50, 1}), 0u);
    EXPECT_EQ(ports.Call("CLSC", "ALSCCTThresholdSet", {4, 50, 1}), CDSFlowPorts::kFailed);
    // The filters' properties: each as the filter answers it directly;
    // none for a channel past the graph's or a filter the graph lacks.
    {
      sImageFlowChannelWendo* w = flow->ChannelWendo(0);
      EXPECT_EQ(ports.Has("CBlurM", 0), w->hBlurM != nullptr);
      EXPECT_EQ(ports.Has("CPDEProc", 0), flow->DepthFilter() != nullptr);
      EXPECT_EQ(ports.Has("CFDDcnProc", 0), flow->FaceFilter() != nullptr);
      EXPECT_FALSE(ports.Has("CFDDcnProc", 4));
      if (w->hBlurM) {
        uint32_t direct = 0;
        uint32_t const s = w->hBlurM->PropertyRead(0x6701, &direct);
        EXPECT_EQ(ports.Call("CBlurM", "PropertyRead", {0, 0x6701}), s == 0 ? direct : 0u);
      }
      if (CPDEProc* pde = flow->DepthFilter()) {
        uint32_t direct = 0;
        uint32_t const s = pde->PropertyRead(0, 0x4001, &direct);
        EXPECT_EQ(ports.Call("CPDEProc", "PropertyRead", {0, 0x4001}), s == pde::kCmdDone ? direct : 0u);
        EXPECT_EQ(ports.Call("CPDEProc", "PropertyWrite", {0, 0x40FF, 1}),
                  pde->PropertyWrite(0, 0x40FF, 1) == pde::kCmdDone ? 0u : CDSFlowPorts::kFailed);
      }
      EXPECT_EQ(ports.Call("CPDEProc", "PropertyWrite", {4, 0x4001, 1}), CDSFlowPorts::kFailed);
      // A depth data file goes with the host's load record (here one
      // naming no memory, which the filter refuses as it does directly).
      uint8_t load[24] = {};
      load[12] = 19;
      if (CPDEProc* pde = flow->DepthFilter()) {
        EXPECT_EQ(ports.Send("CPDEProc", "GlimraSetSpotDB", {0, 0, 0}, load, sizeof load),
                  pde->GlimraSetSpotDB(load, sizeof load) == pde::kCmdDone ? 0u : CDSFlowPorts::kFailed);
      }
      EXPECT_EQ(ports.Call("CPDEProc", "GlimraSetSpotDB", {0, 0, 0}), CDSFlowPorts::kFailed) << "no record";
      // Its calibration read into the host's record in place, and its
      // output configuration, each as the filter answers directly.
      if (CPDEProc* pde = flow->DepthFilter()) {
        std::vector<uint8_t> viaPorts(256, 0x5A), direct(256, 0x5A);
        uint32_t const s = pde->CalDataGet(0, direct.data(), static_cast<uint32_t>(direct.size()));
        EXPECT_EQ(ports.Send("CPDEProc", "CalDataGet", {0}, viaPorts.data(), static_cast<uint32_t>(viaPorts.size())),
                  s == pde::kCmdDone ? 0u : CDSFlowPorts::kFailed);
        EXPECT_EQ(viaPorts, direct);
        uint32_t const o = pde->OutputConfig(0, sPDEOutputConfig{99, 64, 48, 0});
        EXPECT_EQ(ports.Call("CPDEProc", "OutputConfig", {0, 99, 64, 48, 0}),
                  o == pde::kCmdDone ? 0u : CDSFlowPorts::kFailed);
      }
      EXPECT_EQ(ports.Call("CPDEProc", "CalDataSet", {0}), CDSFlowPorts::kFailed) << "no record";
      if (CPDEProc* pde = flow->DepthFilter()) {
        EXPECT_EQ(ports.Call("CPDEProc", "EnableOutOfBoundDepth", {0, 1}),
                  pde->EnableOutOfBoundDepth(0, 1) == pde::kCmdDone ? 0u : CDSFlowPorts::kFailed);
      }
      EXPECT_EQ(ports.Call("CPDEProc", "EnableOutOfBoundDepth", {4, 1}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Send("CPDEProc", "GlimraSetRef", {4, 0, 0}, load, sizeof load), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CVisionResize", "PropertyWrite", {4, 0x1A01, 1}), CDSFlowPorts::kFailed);
    }
    // The finger-occlusion detector: the enable reads back; none past the
    // graph's channels.
    if (ports.Has("CFOD", 0)) {
      uint8_t on = 7;
      EXPECT_EQ(ports.Call("CFOD", "Enable", {0, 1}), 0u);
      EXPECT_EQ(ports.Receive("CFOD", "EnableGet", {0}, &on, sizeof on), 0u);
      EXPECT_EQ(on, 1u);
      EXPECT_EQ(ports.Call("CFOD", "Enable", {0, 0}), 0u);
      EXPECT_EQ(ports.Receive("CFOD", "EnableGet", {0}, &on, sizeof on), 0u);
      EXPECT_EQ(on, 0u);
    }
    EXPECT_EQ(ports.Call("CFOD", "Enable", {4, 1}), CDSFlowPorts::kFailed);
    // No power supply on this board: no rails, its operations fail.
    ASSERT_EQ(CPowerSupply::instance, nullptr);
    EXPECT_FALSE(ports.Has("CPowerSupply", 0));
    EXPECT_EQ(ports.Receive("CPowerSupply", "Port", {}, &port, sizeof port), CDSFlowPorts::kFailed);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(ports.Call("CPowerSupply", "TurnOnPower", {0, 5}), CDSFlowPorts::kFailed);
    // The capture's operations by name, as the capture answers them.
    EXPECT_TRUE(ports.Has("CICBase", 0));
    EXPECT_FALSE(ports.Has("CICBase", 4));
    uint32_t viaPorts[2] = {9, 9}, answered[2] = {9, 9};
    int32_t const none[1] = {};
    EXPECT_EQ(ports.Receive("CICBase", "SensorTemperatureGet", {0}, viaPorts, sizeof viaPorts),
              static_cast<uint64_t>(static_cast<uint32_t>(CICBase::Call(0, "SensorTemperatureGet", none, 0, answered, 2,
                                                                         nullptr, 0))));
    EXPECT_EQ(viaPorts[0], answered[0]);
    // The graph's motion capture: a channel's start and stop of the hub's
    // records; a channel past the last refused.
    EXPECT_EQ(ports.Has("CMotionCapture", 0), flow->MotionCaptureGet() != nullptr);
    EXPECT_FALSE(ports.Has("CMotionCapture", 4));
    if (flow->MotionCaptureGet()) {
      EXPECT_EQ(ports.Call("CMotionCapture", "StartCapture", {0}), 0u);
      EXPECT_EQ(ports.Call("CMotionCapture", "StopCapture", {0}), 0u);
    }
    EXPECT_EQ(ports.Call("CMotionCapture", "StartCapture", {4}), CDSFlowPorts::kFailed);
    // The lens controller's motion processing of a channel.
    EXPECT_EQ(ports.Has("CLensController", 0), flow->LensControllerGet() != nullptr);
    EXPECT_FALSE(ports.Has("CLensController", 4));
    if (flow->LensControllerGet()) {
      EXPECT_EQ(ports.Call("CLensController", "ApsMotionProcessStart", {0, 1}), 0u);
      EXPECT_EQ(ports.Call("CLensController", "OisMotionProcessStart", {0, 0}), 0u);
      // The channel's park, start and stop on the lens controller, and
      // whether it has a driver for the channel.
      CLensControllerWendo* lens = flow->LensControllerGet();
      bool const driver = lens->Driver(0) != nullptr;
      EXPECT_EQ(ports.Call("CLensController", "Driver", {0}), driver ? 1u : 0u);
      EXPECT_EQ(ports.Call("CLensController", "ChannelStart", {0}), 0u);
      EXPECT_EQ(lens->ChannelEnabled(0), driver);
      EXPECT_EQ(ports.Call("CLensController", "ChannelPrepareToStop", {0}), 0u);
      EXPECT_EQ(ports.Call("CLensController", "ChannelStop", {0}), 0u);
      EXPECT_FALSE(lens->ChannelEnabled(0));
    }
    for (char const* operation : {"OisMotionProcessStart", "ChannelPrepareToStop", "ChannelStart", "ChannelStop", "Driver"})
      EXPECT_EQ(ports.Call("CLensController", operation, {4, 1}), CDSFlowPorts::kFailed) << operation;
    // The colour block's thumbnails and histogram components through the
    // noise/colour proxy reach the graph's algorithm control; a thumbnail
    // past the sixth and a channel past the control's are refused, an
    // operation the proxy does not serve is counted.
    ASSERT_NE(flow->AlgoControl(), nullptr);
    sAlgoNoiClrSettings const& thumbs = flow->AlgoControl()->Descr(0)->clr;
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "ThumbnailConfigSet", {0, 2, 1, 1, 5}), 0u);
    EXPECT_EQ(thumbs.thumbEnable[2], 1);
    EXPECT_EQ(thumbs.thumbInput[2], 5u);
    EXPECT_EQ(thumbs.thumbCount, 1);
    EXPECT_NE(ports.Call("CAlgoControlNoiClrProc", "ThumbnailConfigSet", {0, 6, 1, 1, 5}), 0u);
    EXPECT_NE(ports.Call("CAlgoControlNoiClrProc", "ThumbnailConfigSet", {4, 0, 1, 1, 5}), 0u);
    EXPECT_EQ(thumbs.thumbCount, 1);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "ThumbnailConfigSet", {0, 2, 0, 1, 2}), 0u);
    EXPECT_EQ(thumbs.thumbCount, 0);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "ComponentEnable", {0, 22, 0, 0}), 0u);
    uint64_t const before = ports.Unserved();
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "NoSuchOperation", {0, 12, 1}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Unserved(), before + 1);
    // Operations of objects this image does not have: refused, a
    // query's record zeros, counted.
    uint64_t const unserved = ports.Unserved();
    uint32_t zeros[3] = {5, 5, 5};
    EXPECT_EQ(ports.Receive("CClassifierService", "ResultGet", {0, 1}, zeros, sizeof zeros), CDSFlowPorts::kFailed);
    EXPECT_EQ(zeros[0] | zeros[1] | zeros[2], 0u);
    EXPECT_EQ(ports.Unserved(), unserved + 1);
    // Without the image's tuning service there is no tuning for a channel.
    EXPECT_FALSE(ports.Has("CTuningParamService", 0));

    EXPECT_EQ(ports.Call("CImageFlow", "ChannelTearDown", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "TeardownHardware", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeInit", {0}), 0u);
    EXPECT_EQ(flow->Channel(0)->pool, nullptr);
    EXPECT_EQ(ports.Call("CImageFlow", "TearDown", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeleteProcessBackEnd", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "Delete", {}), 0u);
    EXPECT_EQ(ports.Flow(), nullptr);
  });
}

// The algorithm control's operations by name: "CAlgoControl" reaches the
// graph's control for the channel, the three block proxies the controls
// they map the channel to; the back-end scaler's output configuration
// (format, size, crop, stream switch) lands in the channel's settings. A
// malformed call (no graph, a channel past the graph's, a record of the
// wrong size, a reply too short, a 16-bit value past 16 bits, an output
// past the control's) is refused and changes nothing.
TEST_F(FlowPorts, TheAlgorithmControlsOperationsReachTheGraphsControlThroughItsProxies) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    sBTRect const crop{8, 4, 48, 40};
    EXPECT_EQ(ports.Call("CAlgoControlBESProc", "OutputStreamEnable", {0, 0, 1, 0}), CDSFlowPorts::kFailed) << "no graph";
    EXPECT_EQ(ports.Call("CAlgoControl", "SBSEnable", {0, 1}), CDSFlowPorts::kFailed) << "no graph";
    ASSERT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), 0u);
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_EQ(ports.Call("CImageFlow", "CreateProcessBackEnd", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Setup", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Init", {0}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "ChannelSetup", {0, 3}), 0u);
    ASSERT_NE(flow->AlgoControl(), nullptr);
    sAlgoControlChDescr const& d = *flow->AlgoControl()->Descr(0);

    // What the controller's output configuration and zoom send.
    EXPECT_EQ(ports.Call("CAlgoControlBESProc", "OutputFormatSet", {0, 5, 1, 1, 0}), 0u);
    EXPECT_EQ(d.bes.outFormat[1], 5u);
    EXPECT_EQ(d.bes.outPack[1], 1u);
    EXPECT_EQ(ports.Call("CAlgoControlBESProc", "OutputSizeSet", {0, 320, 240, 0}), 0u) << "the short form";
    EXPECT_EQ(d.bes.outW[0], 320);
    EXPECT_EQ(d.bes.outH[0], 240);
    EXPECT_EQ(ports.Call("CAlgoControlBESProc", "OutputSizeSet", {0, 160, 120, 4, 0, 0, 2}), 0u) << "the full form";
    EXPECT_EQ(d.bes.outW[2], 160);
    EXPECT_EQ(d.bes.outExtraRows[2], 4);
    EXPECT_EQ(ports.Send("CAlgoControlBESProc", "ScalerCropSet", {0, 1}, &crop, sizeof crop), 0u);
    EXPECT_EQ(d.bes.scalerCrop[1].width, 48u);
    EXPECT_EQ(d.bes.scalerCrop[1].y, 4u);
    EXPECT_EQ(ports.Send("CAlgoControlBESProc", "Zoom1xCropSet", {0, 2}, &crop, sizeof crop), 0u);
    EXPECT_EQ(d.bes.zoom1xCrop[2].x, 8u);
    EXPECT_EQ(ports.Call("CAlgoControlBESProc", "OutputStreamEnable", {0, 1, 1, 0}), 0u);
    EXPECT_EQ(d.bes.outEnable[1], 1);
    EXPECT_EQ(ports.Call("CAlgoControlBESProc", "OutputStreamEnable", {0, 1, 1, 7}), 0u) << "at a later frame";
    EXPECT_EQ(d.bes.outEnablePending[1], 1);
    EXPECT_EQ(d.bes.outEnableParam[1], 7u);
    EXPECT_EQ(ports.Send("CAlgoControlBayerProc", "FSCLCropSet", {0}, &crop, sizeof crop), 0u);
    EXPECT_EQ(d.raw.fsclCrop.height, 40u);
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "FSCLOutputSizeSet", {0, 48, 40}), 0u);
    EXPECT_EQ(d.raw.fsclOutW, 48);
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "SBSEnable", {0, 1}), 0u);
    EXPECT_EQ(d.raw.sbsEnable, 1);
    EXPECT_EQ(ports.Call("CAlgoControl", "SBSEnable", {0, 0}), 0u) << "the control itself";
    EXPECT_EQ(d.raw.sbsEnable, 0);
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "DPCEnable", {0, 1, 1}), 0u);
    EXPECT_EQ(d.raw.dpcEnable, 1);
    // The spatial noise filter and its knob, focus pixels.
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "RNFEnable", {0, 1, 1}), 0u);
    EXPECT_EQ(d.raw.rnfEnable, 1);
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "RNFKnobSet", {0, 200}), 0u);
    EXPECT_EQ(d.raw.rnfKnob, 200);
    uint8_t knob = 0;
    EXPECT_EQ(ports.Receive("CAlgoControlBayerProc", "RNFKnobGet", {0}, &knob, sizeof knob), 0u);
    EXPECT_EQ(knob, 200);
    EXPECT_EQ(ports.Call("CAlgoControl", "FocusPixelEnable", {0, 1, 0, 1, 0, 0, 0, 1}), 0u);
    bool const focusPixels[6] = {false, true, false, false, false, true};
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(d.general.focusPixelEnable[i] != 0, focusPixels[i]) << i;
    EXPECT_TRUE(d.general.focusPixelMain);
    // The processors' regions (the channel's processing windows), the
    // noise filter's optical centre and the sensor's defect tables (kind 3
    // in the second slot, any other in the first).
    sAlgoWendoCh const& w = *flow->AlgoControl()->W(0);
    auto regionKept = [&w](uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
      for (auto const& r : w.componentRegion)
        if (r[0] == x0 && r[1] == y0 && r[2] == x1 && r[3] == y1) return true;
      return false;
    };
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "ComponentRegionSet", {0, 3, 2, 4, 60, 40}), 0u);
    EXPECT_TRUE(regionKept(2, 4, 62, 44)) << "the Bayer processor's region";
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "ComponentRegionSet", {0, 18, 6, 2, 30, 20}), 0u);
    EXPECT_TRUE(regionKept(6, 2, 36, 22)) << "the noise/colour processor's region";
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "RNFOptCenterSet", {0, 32, 24}), 0u);
    EXPECT_EQ(d.raw.rnfOptCenterX, 32);
    EXPECT_EQ(d.raw.rnfOptCenterY, 24);
    uint32_t const defects[3] = {0x10001, 0x20002, 0x30003};
    EXPECT_EQ(ports.Send("CAlgoControlBayerProc", "DefectivePixelTableConfig", {0, 3, 3}, defects, sizeof defects), 0u);
    EXPECT_EQ(d.raw.dpcStaticSize[1], sizeof defects);
    EXPECT_EQ(std::memcmp(d.raw.dpcStatic[1], defects, sizeof defects), 0);
    EXPECT_EQ(ports.Send("CAlgoControlBayerProc", "DefectivePixelTableConfig", {0, 0, 2}, defects, 8), 0u);
    EXPECT_EQ(d.raw.dpcStaticSize[0], 8u);
    // Reads: a property's value, the key-point settings into the record.
    EXPECT_EQ(ports.Call("CAlgoControl", "KeyPointConfigSet", {0, 1, 2, 3, 4}), 0u);
    uint16_t keys[4] = {};
    EXPECT_EQ(ports.Receive("CAlgoControl", "KeyPointConfigGet", {0}, keys, sizeof keys), 0u);
    EXPECT_EQ(keys[0], 1);
    EXPECT_EQ(keys[3], 4);
    EXPECT_EQ(ports.Call("CAlgoControl", "CameraProcessingConfig", {0, 2}), 0u);
    // The channel commands' slave-camera mode, capture outputs, scaler
    // cascade, noise filter, sub-block lock, valid-output question and
    // manual controls reach the channel's control; settings records too
    // short for their settings are refused and change nothing.
    {
      uint64_t const before = ports.Unserved();
      EXPECT_EQ(ports.Call("CAlgoControl", "SlaveCameraProcessingConfig", {0, 2}), 0u);
      EXPECT_EQ(d.general.slaveCamProcMode, 2u);
      EXPECT_EQ(ports.Call("CAlgoControl", "PDCRawEnable", {0, 0, 1}), 0u);
      EXPECT_FALSE(d.raw.pdcRaw);
      EXPECT_TRUE(d.raw.pdcRaw2);
      EXPECT_EQ(ports.Call("CAlgoControl", "FPCDataEnable", {0, 0, 1}), 0u);
      EXPECT_TRUE(d.raw.fpcData2);
      EXPECT_EQ(ports.Call("CAlgoControl", "AuxSclCascadeEnable", {0, 1}), 0u);
      EXPECT_EQ(ports.Call("CAlgoControl", "MBNREnable", {0, 1, 1, 1}), 0u);
      EXPECT_EQ(d.knobs.mbnr[1].mode, 1u);
      EXPECT_TRUE(d.knobs.mbnr[1].flag);
      // A level's two values of a use case and the raw noise strength of
      // one (the reprocessed frame's noise settings).
      EXPECT_EQ(ports.Call("CAlgoControl", "MBNRConfig", {0, 5, 6, 4, 2}), 0u);
      EXPECT_EQ(d.knobs.mbnr[2].level[4][0], 5);
      EXPECT_EQ(d.knobs.mbnr[2].level[4][1], 6);
      EXPECT_EQ(ports.Call("CAlgoControl", "RNFStrengthSet", {0, 9, 1}), 0u);
      EXPECT_EQ(d.knobs.rnfStrength[1], 9);
      // The noise/colour proxy's component 8 is the control's block 28,
      // the lock the host metadata reports (bit 3); a component past 16
      // bits is refused.
      EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "SubBlockLock", {0, 8, 1, 1}), 0u);
      EXPECT_EQ(d.clr.ctfCtrl & 8u, 8u);
      EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "SubBlockLock", {0, 28, 0, 1}), 0u);
      EXPECT_EQ(d.clr.ctfCtrl & 8u, 8u) << "28 is the proxy's default, block 20";
      EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "SubBlockLock", {0, 8, 0, 1}), 0u);
      EXPECT_EQ(d.clr.ctfCtrl & 8u, 0u);
      EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "SubBlockLock", {0, 0x10008, 1, 1}), CDSFlowPorts::kFailed);
      EXPECT_EQ(d.clr.ctfCtrl & 8u, 0u);
      // A property through a proxy: written to its control, read from it;
      // a key past 32 bits refused. The back-end's interleaving, value
      // after the channel.
      EXPECT_EQ(ports.Call("CAlgoControlBESProc", "PropertyWrite", {0, kAlgoPropScalerWord, 0x35}), 0u);
      EXPECT_EQ(ports.Call("CAlgoControlBESProc", "PropertyRead", {0, kAlgoPropScalerWord}), 0x35u);
      EXPECT_EQ(ports.Call("CAlgoControlBESProc", "PropertyRead", {0, uint64_t{1} << 32}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CAlgoControlBESProc", "InterleaveSet", {0, 1}), 0u);
      EXPECT_EQ(d.bes.interleave, 1);
      EXPECT_EQ(ports.Call("CAlgoControlBESProc", "InterleaveSet", {0, 0}), 0u);
      EXPECT_EQ(d.bes.interleave, 0);
      EXPECT_EQ(ports.Call("CAlgoControlBESProc", "InterleaveSet", {0, uint64_t{1} << 32}), CDSFlowPorts::kFailed);
      uint32_t question[14] = {};
      sBTRect valid{};
      ports.Receive("CAlgoControl", "BESOutputValidRectGet", {0, reinterpret_cast<uintptr_t>(question)}, &valid,
                    sizeof valid);
      EXPECT_EQ(ports.Receive("CAlgoControl", "BESOutputValidRectGet", {0, 0}, &valid, sizeof valid),
                kAlgoControlRefused) << "no question";
      EXPECT_EQ(ports.Receive("CAlgoControl", "BESOutputValidRectGet", {0, reinterpret_cast<uintptr_t>(question)},
                              &valid, sizeof valid - 1),
                CDSFlowPorts::kFailed) << "no room for the rectangle";
      EXPECT_EQ(ports.Call("CAlgoControl", "ManualControlEnable", {0, 1, 2}), 0u);
      EXPECT_EQ(d.general.manualMode[1], 2u);
      uint16_t const gains[3] = {300, 200, 100};
      EXPECT_EQ(ports.Send("CAlgoControl", "ManualControlConfigWB", {0, 0}, gains, sizeof gains), 0u);
      EXPECT_EQ(d.manual.wb[0], 300u);
      EXPECT_EQ(d.manual.wb[1], 200u);
      uint16_t const other[3] = {1, 2, 3};
      EXPECT_NE(ports.Send("CAlgoControl", "ManualControlConfigWB", {0, 0}, other, 4), 0u) << "a short record";
      EXPECT_NE(ports.Call("CAlgoControl", "ManualControlConfigWB", {0, 0}), 0u) << "no record";
      EXPECT_EQ(d.manual.wb[0], 300u);
      int16_t const matrix[9] = {};
      EXPECT_NE(ports.Send("CAlgoControl", "ManualControlConfigCCM", {0}, matrix, sizeof matrix - 2), 0u);
      EXPECT_NE(ports.Send("CAlgoControl", "ManualControlConfigGTC", {0}, matrix, sizeof matrix), 0u);
      EXPECT_NE(ports.Send("CAlgoControl", "ManualControlConfigLTMGTC", {0}, matrix, sizeof matrix), 0u);
      EXPECT_EQ(ports.Call("CAlgoControl", "ManualControlConfigLTM", {0, 0, 1ull << 16}), CDSFlowPorts::kFailed)
          << "a count past 16 bits";
      EXPECT_EQ(ports.Call("CAlgoControl", "SlaveCameraProcessingConfig", {4, 2}), CDSFlowPorts::kFailed)
          << "past the graph's channels";
      EXPECT_EQ(ports.Unserved(), before);
    }

    // Malformed calls: refused, nothing changed.
    sBTRect const other{1, 1, 2, 2};
    uint8_t shortRecord[sizeof(sBTRect) - 1] = {};
    struct Bad {
      char const* what;
      char const* component;
      char const* operation;
      uint64_t a[7];
      void const* data;
      uint32_t dataSize;
      bool receive;
      uint32_t replySize;
    } const bad[] = {
        {"a channel past the graph's", "CAlgoControl", "SBSEnable", {4, 1}, nullptr, 0, false, 0},
        {"a channel far past the graph's", "CAlgoControl", "SBSEnable", {~0ull, 1}, nullptr, 0, false, 0},
        {"a channel past the control's through a proxy", "CAlgoControlBayerProc", "SBSEnable", {4, 1}, nullptr, 0, false, 0},
        {"a crop without its record", "CAlgoControlBESProc", "ScalerCropSet", {0, 1}, nullptr, 0, false, 0},
        {"a crop record too short", "CAlgoControlBESProc", "ScalerCropSet", {0, 1}, shortRecord, sizeof shortRecord, false, 0},
        {"a crop record too long", "CAlgoControlBESProc", "ScalerCropSet", {0, 1}, &other, sizeof other + 1, false, 0},
        {"a crop of an output past the control's", "CAlgoControlBESProc", "ScalerCropSet", {0, 4}, &other, sizeof other, false, 0},
        {"a width past 16 bits", "CAlgoControlBESProc", "OutputSizeSet", {0, 0x10000 + 32, 240, 0, 0, 0, 0}, nullptr, 0, false, 0},
        {"an output past the control's", "CAlgoControlBESProc", "OutputSizeSet", {0, 32, 24, 0, 0, 0, 3}, nullptr, 0, false, 0},
        {"a format of an output past the control's", "CAlgoControlBESProc", "OutputFormatSet", {0, 1, 1, 3, 0}, nullptr, 0, false, 0},
        {"a stream past the control's", "CAlgoControlBESProc", "OutputStreamEnable", {0, 3, 1, 0}, nullptr, 0, false, 0},
        {"a 1x crop index past 8 bits", "CAlgoControlBESProc", "Zoom1xCropSet", {0, 0x100 + 2}, &other, sizeof other, false, 0},
        {"a scaler size past 16 bits", "CAlgoControlBayerProc", "FSCLOutputSizeSet", {0, 0x10000 + 48, 40}, nullptr, 0, false, 0},
        {"a reply too short", "CAlgoControl", "KeyPointConfigGet", {0}, nullptr, 0, true, 7},
        {"a reply with no record", "CAlgoControl", "KeyPointEnableGet", {0}, nullptr, 0, true, 0},
        {"a component number past 16 bits", "CAlgoControlNoiClrProc", "ComponentEnable", {0, 0x10016, 1, 0}, nullptr, 0, false, 0},
        {"a thumbnail through the wrong block", "CAlgoControlBESProc", "ThumbnailConfigSet", {0, 2, 1, 1, 5}, nullptr, 0, false, 0},
        {"a noise filter past the control's channels", "CAlgoControlBayerProc", "RNFEnable", {4, 0, 1}, nullptr, 0, false, 0},
        {"a noise knob past 8 bits", "CAlgoControlBayerProc", "RNFKnobSet", {0, 0x100 + 7}, nullptr, 0, false, 0},
        {"a noise level's value past 8 bits", "CAlgoControl", "MBNRConfig", {0, 0x105, 6, 4, 2}, nullptr, 0, false, 0},
        {"a noise level past 8 bits", "CAlgoControl", "MBNRConfig", {0, 5, 6, 0x104, 2}, nullptr, 0, false, 0},
        {"a noise level past the control's", "CAlgoControl", "MBNRConfig", {0, 5, 6, 5, 2}, nullptr, 0, false, 0},
        {"a raw noise strength past 8 bits", "CAlgoControl", "RNFStrengthSet", {0, 0x109, 1}, nullptr, 0, false, 0},
        {"a raw noise strength of a use case past the control's", "CAlgoControl", "RNFStrengthSet", {0, 9, 3}, nullptr, 0, false, 0},
        {"a noise knob read with no record", "CAlgoControlBayerProc", "RNFKnobGet", {0}, nullptr, 0, true, 0},
        {"a noise knob read past the control's channels", "CAlgoControlBayerProc", "RNFKnobGet", {4}, nullptr, 0, true, 1},
        {"focus pixels past the graph's channels", "CAlgoControl", "FocusPixelEnable", {4, 0, 1, 1, 1, 1, 1}, nullptr, 0, false, 0},
        {"a region past the control's channels", "CAlgoControlBayerProc", "ComponentRegionSet", {4, 3, 0, 0, 8, 8}, nullptr, 0, false, 0},
        {"a region's component past 16 bits", "CAlgoControlBayerProc", "ComponentRegionSet", {0, 0x10003, 0, 0, 8, 8}, nullptr, 0, false, 0},
        {"a region's width past 32 bits", "CAlgoControlNoiClrProc", "ComponentRegionSet", {0, 18, 0, 0, 1ull << 32, 8}, nullptr, 0, false, 0},
        {"an optical centre past 16 bits", "CAlgoControlBayerProc", "RNFOptCenterSet", {0, 0x10000, 24}, nullptr, 0, false, 0},
        {"an optical centre past the control's channels", "CAlgoControlBayerProc", "RNFOptCenterSet", {4, 32, 24}, nullptr, 0, false, 0},
        {"a defect table shorter than its count", "CAlgoControlBayerProc", "DefectivePixelTableConfig", {0, 3, 3}, &other, 8, false, 0},
        {"a defect table without its entries", "CAlgoControlBayerProc", "DefectivePixelTableConfig", {0, 3, 1}, nullptr, 0, false, 0},
        {"a defect count past the table's room", "CAlgoControlBayerProc", "DefectivePixelTableConfig", {0, 3, 1ull << 30}, &other, sizeof other, false, 0},
        {"a defect kind past 32 bits", "CAlgoControlBayerProc", "DefectivePixelTableConfig", {0, 1ull << 32, 1}, &other, sizeof other, false, 0},
    };
    std::vector<uint8_t> const before(reinterpret_cast<uint8_t const*>(&d.bes),
                                      reinterpret_cast<uint8_t const*>(&d.bes) + sizeof d.bes);
    std::vector<uint8_t> const rawBefore(reinterpret_cast<uint8_t const*>(&d.raw),
                                         reinterpret_cast<uint8_t const*>(&d.raw) + sizeof d.raw);
    std::vector<uint8_t> const generalBefore(reinterpret_cast<uint8_t const*>(&d.general),
                                             reinterpret_cast<uint8_t const*>(&d.general) + sizeof d.general);
    for (Bad const& b : bad) {
      std::initializer_list<uint64_t> const args{b.a[0], b.a[1], b.a[2], b.a[3], b.a[4], b.a[5], b.a[6]};
      uint8_t reply[8] = {};
      uint64_t const status = b.receive ? ports.Receive(b.component, b.operation, args, b.replySize ? reply : nullptr, b.replySize)
                              : b.data ? ports.Send(b.component, b.operation, args, b.data, b.dataSize)
                                       : ports.Call(b.component, b.operation, args);
      EXPECT_NE(status, 0u) << b.what;
    }
    EXPECT_EQ(std::memcmp(before.data(), &d.bes, sizeof d.bes), 0) << "the back end's settings changed";
    EXPECT_EQ(std::memcmp(rawBefore.data(), &d.raw, sizeof d.raw), 0) << "the raw settings changed";
    EXPECT_EQ(std::memcmp(generalBefore.data(), &d.general, sizeof d.general), 0) << "the general settings changed";
    EXPECT_FALSE(regionKept(0, 0, 8, 8)) << "a refused region was kept";
    // An operation the control has no counterpart of is counted, refused.
    uint64_t const unserved = ports.Unserved();
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "NoSuchOperation", {0, 3}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Unserved(), unserved + 1);

    EXPECT_EQ(ports.Call("CImageFlow", "ChannelTearDown", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeInit", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "TearDown", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeleteProcessBackEnd", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "Delete", {}), 0u);
  });
}

// The graph made through the ports with channel 0 set up (its algorithm
// control there), and taken down again.
void ChannelZeroUp(CDSFlowPorts& ports) {
  ASSERT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), 0u);
  ASSERT_EQ(ports.Call("CImageFlow", "CreateProcessBackEnd", {}), 0u);
  ASSERT_EQ(ports.Call("CImageFlow", "Setup", {}), 0u);
  ASSERT_EQ(ports.Call("CImageFlow", "Init", {0}), 0u);
  ASSERT_EQ(ports.Call("CImageFlow", "ChannelSetup", {0, 3}), 0u);
  ASSERT_NE(ports.Flow()->AlgoControl(), nullptr);
}
void ChannelZeroDown(CDSFlowPorts& ports) {
  EXPECT_EQ(ports.Call("CImageFlow", "ChannelTearDown", {0}), 0u);
  EXPECT_EQ(ports.Call("CImageFlow", "DeInit", {0}), 0u);
  EXPECT_EQ(ports.Call("CImageFlow", "TearDown", {}), 0u);
  EXPECT_EQ(ports.Call("CImageFlow", "DeleteProcessBackEnd", {}), 0u);
  EXPECT_EQ(ports.Call("CImageFlow", "Delete", {}), 0u);
}

// The image-quality, temporal-filter and radial-gain operations of the
// dual-stream dispatch reach the graph's algorithm control (directly or
// through its processors' proxies), the channel's lens-shading filter and
// vision resizer; malformed calls are refused with the settings as they
// were.
TEST_F(FlowPorts, TheImageQualityOperationsReachTheControlTheShadingAndTheResizer) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    ASSERT_NO_FATAL_FAILURE(ChannelZeroUp(ports));
    CImageFlowWendo* flow = ports.Flow();
    sAlgoControlChDescr const& d = *flow->AlgoControl()->Descr(0);
    uint64_t const unserved = ports.Unserved();

    // Knobs by use case, the byte reads.
    EXPECT_EQ(ports.Call("CAlgoControl", "SHKnobSet", {0, 90, 2}), 0u);
    EXPECT_EQ(d.knobs.shKnob[2], 90);
    EXPECT_EQ(ports.Call("CAlgoControl", "LCEKnobSet", {0, 33, 1}), 0u);
    EXPECT_EQ(d.knobs.lceKnob[1], 33);
    uint8_t knob = 0;
    EXPECT_EQ(ports.Receive("CAlgoControl", "SHKnobGet", {0, 2}, &knob, 1), 0u);
    EXPECT_EQ(knob, 90);
    EXPECT_EQ(ports.Receive("CAlgoControl", "LCEKnobGet", {0, 1}, &knob, 1), 0u);
    EXPECT_EQ(knob, 33);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "NFKnobSet", {0, 17}), 0u);
    EXPECT_EQ(d.clr.nfKnob, 17);
    EXPECT_EQ(ports.Receive("CAlgoControlNoiClrProc", "NFKnobGet", {0}, &knob, 1), 0u);
    EXPECT_EQ(knob, 17);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "CNFEnable", {0, 1, 0}), 0u);
    EXPECT_EQ(d.clr.cnfEnable, 1);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "CNFEnable", {0, 1, 1}), 0u);
    EXPECT_EQ(d.clr.cnfEnable2, 1);
    // The lux adaptation: a table in the host's layout set and read back,
    // suspend, input mode.
    uint8_t table[30] = {3, 0};
    uint16_t const light[3] = {100, 400, 1600};
    std::memcpy(table + 2, light, sizeof light);
    table[18] = 10, table[19] = 20, table[20] = 30;
    uint16_t const bias[2] = {1, 7};
    std::memcpy(table + 26, bias, sizeof bias);
    EXPECT_EQ(ports.Send("CAlgoControlNoiClrProc", "LuxAdaptationTableSet", {0, 2}, table, sizeof table), 0u);
    uint8_t back[30];
    std::memset(back, 0xEE, sizeof back);
    EXPECT_EQ(ports.Receive("CAlgoControlNoiClrProc", "LuxAdaptationTableGet", {0, 2}, back, sizeof back), 0u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 30), std::vector<uint8_t>(table, table + 30));
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "LuxAdaptationSuspend", {0, 3}), 0u);
    EXPECT_EQ(d.clr.luxSuspended[3], 1);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "LuxAdaptationResume", {0, 3}), 0u);
    EXPECT_EQ(d.clr.luxSuspended[3], 0);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "LuxAdaptationInputModeSet", {0, 1}), 0u);
    uint32_t mode = 7;
    EXPECT_EQ(ports.Receive("CAlgoControlNoiClrProc", "LuxAdaptationInputModeGet", {0}, &mode, sizeof mode), 0u);
    EXPECT_EQ(mode, 1u);
    // The spatial filter's gain adaptation and radial gains.
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "RNFKnobGainAdaptationEnable", {0, 1}), 0u);
    EXPECT_EQ(d.raw.rnfKnobGainAdapt, 1);
    uint8_t gains[24] = {};
    uint16_t const g[2] = {0x100, 0x400};
    std::memcpy(gains, g, sizeof g);
    gains[16] = 5, gains[17] = 9;
    EXPECT_EQ(ports.Send("CAlgoControlBayerProc", "RNFKnobGainAdaptationTableSet", {0, 2}, gains, sizeof gains), 0u);
    EXPECT_EQ(d.raw.rnfKnobGainCount, 2);
    EXPECT_EQ(d.raw.rnfKnobGain[1], 0x400);
    EXPECT_EQ(d.raw.rnfKnobGainKnob[1], 9);
    uint8_t gainsBack[26] = {};
    EXPECT_EQ(ports.Receive("CAlgoControlBayerProc", "RNFKnobGainAdaptationTableGet", {0}, gainsBack, sizeof gainsBack), 0u);
    EXPECT_EQ(gainsBack[0], 2);
    EXPECT_EQ(std::vector<uint8_t>(gainsBack + 2, gainsBack + 26), std::vector<uint8_t>(gains, gains + 24));
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "RNFRadiusScaleSet", {0, 0x1234}), 0u);
    EXPECT_EQ(d.raw.rnfRadiusScale, 0x34);
    uint16_t radial[257];
    for (unsigned k = 0; k < 257; ++k) radial[k] = static_cast<uint16_t>(0x800 + k);
    EXPECT_EQ(ports.Send("CAlgoControlBayerProc", "RNFRadialGainsInit", {0}, radial, sizeof radial), 0u);
    EXPECT_EQ(d.raw.rnfRadialGains[256], 0x800 + 256);
    // The temporal filter's averaging and parameters.
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "TFTNRAverageEnable", {0, 1, 1}), 0u);
    EXPECT_EQ(d.clr.tnrAvgOn, 1);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "TFTNRAverageFrameCountSet", {0, 6}), 0u);
    EXPECT_EQ(d.clr.tnrAvgFrames, 6u);
    uint32_t ctf[16];
    for (uint32_t k = 0; k < 16; ++k) ctf[k] = (k + 1) << 16;
    EXPECT_EQ(ports.Send("CAlgoControl", "CTFParamSet", {0}, ctf, sizeof ctf), 0u);
    EXPECT_EQ(d.manual.ctfParams[0], 1.0f);
    EXPECT_EQ(d.manual.ctfParams[15], 16.0f);
    // The back end's tone mapping mode and distortion correction.
    EXPECT_EQ(ports.Call("CAlgoControl", "LTMProcModeSet", {0, 1}), 0u);
    EXPECT_EQ(d.clr.ltmProcMode, 1u);
    EXPECT_EQ(ports.Call("CAlgoControl", "RawPDPEnable", {0, 1}), 0u);
    EXPECT_EQ(d.general.rawPdpEnable, 1);
    EXPECT_EQ(ports.Call("CAlgoControl", "TileGDCEnable", {0, 1, 0, 1, 0}), 0u);
    EXPECT_EQ(d.bes.tileGdc[0], 1);
    EXPECT_EQ(d.bes.tileGdc[2], 1);
    EXPECT_EQ(d.bes.tileGdc[1], 0);
    EXPECT_EQ(ports.Call("CAlgoControl", "TileGDCStrengthSet", {0, 0x3F000000, 0x40000000}), 0u);
    EXPECT_EQ(d.bes.gdcStrength[0], 0.5f);
    EXPECT_EQ(d.bes.gdcStrength[1], 2.0f);
    uint32_t words[13] = {};
    float strength = 0;
    EXPECT_EQ(ports.Receive("CAlgoControl", "MaxGDCStrengthGet", {0, reinterpret_cast<uintptr_t>(words)}, &strength,
                            sizeof strength), 0u);
    EXPECT_EQ(strength, 0.6f) << "a channel without distortion data";
    // The lens-shading filter's switches and the vision resizer's gains,
    // where the channel has them.
    ASSERT_TRUE(ports.Has("CLSC", 0));
    EXPECT_EQ(ports.Call("CLSC", "ALSFastmodeEnable", {0, 1, 1}), 0u);
    EXPECT_EQ(ports.Call("CLSC", "FlashLSCEnable", {0, 1, 1}), 0u);
    // The controller's lens-shading crop and mode reach the channel's
    // shading filter and its Bayer processor; a cut crop reaches neither.
    dsgeo::sLensShadingCrop lscCrop;
    lscCrop.extentX = lscCrop.outWidth = lscCrop.windowW = 2000;
    lscCrop.extentY = lscCrop.outHeight = lscCrop.windowH = 1500;
    lscCrop.windowX = 100;
    ::CLSC2* lsc = flow->LSCGet(0);
    ASSERT_NE(lsc, nullptr);
    EXPECT_EQ(ports.Send("CLSC", "LSParamsCroppedImageSet", {0, 1}, &lscCrop, sizeof lscCrop - 1), CDSFlowPorts::kFailed);
    EXPECT_FALSE(lsc->CropReceived());
    EXPECT_EQ(ports.Send("CLSC", "LSParamsCroppedImageSet", {0, 1}, &lscCrop, sizeof lscCrop), 0u);
    EXPECT_TRUE(lsc->CropReceived());
    EXPECT_EQ(lsc->Crop().windowX, 100u);
    EXPECT_EQ(lsc->Crop().outHeight, 1500u);
    EXPECT_EQ(ports.Call("CLSC", "LensShadingModeSet", {0, 1, 1}), 0u);
    EXPECT_NE(ports.Send("CAlgoControlBayerProc", "LSParamsCroppedImageSet", {0}, &lscCrop, sizeof lscCrop - 1), 0u);
    EXPECT_EQ(ports.Send("CAlgoControlBayerProc", "LSParamsCroppedImageSet", {0}, &lscCrop, sizeof lscCrop), 0u);
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "LensShadingModeSet", {0, 1}), 0u);
    uint8_t shortProfile[12] = {};
    EXPECT_NE(ports.Send("CLSC", "ALS2ProfileSet", {0}, shortProfile, sizeof shortProfile), 0u) << "a cut profile";
    EXPECT_NE(ports.Call("CLSC", "ALS2ProfileSet", {0}), 0u) << "no profile";
    ASSERT_TRUE(ports.Has("CVisionResize", 0));
    EXPECT_EQ(ports.Send("CVisionResize", "RadialGainInit", {0, 0x34}, radial, sizeof radial), 0u);
    CVisionResize const& resizer = flow->ChannelWendo(0)->hVisionRes->Logic();
    EXPECT_EQ(resizer.radialByte, 0x34);
    EXPECT_EQ(resizer.radialGains[256], 0x800 + 256);
    // The controller's vision crop reaches the resizer.
    sBTRect const visionCrop{8, 4, 120, 96};
    EXPECT_EQ(ports.Send("CVisionResize", "InputCropSet", {0}, &visionCrop, sizeof visionCrop), 0u);
    EXPECT_EQ(resizer.crop.x, 8u);
    EXPECT_EQ(resizer.crop.y, 4u);
    EXPECT_EQ(resizer.crop.width, 120u);
    EXPECT_EQ(resizer.crop.height, 96u);
    // The raw resizer's output format and size; a size past 16 bits or of
    // nothing, and a channel past the graph's, refused, the output kept.
    {
      uint64_t const before = ports.Unserved();
      EXPECT_EQ(ports.Call("CVisionResize", "OutputFormatSet", {0, 2}), 0u);
      EXPECT_EQ(resizer.outFormat, 2u);
      EXPECT_EQ(ports.Call("CVisionResize", "OutputSizeSet", {0, 64, 48}), 0u);
      EXPECT_EQ(resizer.outWidth, 64u);
      EXPECT_EQ(resizer.outHeight, 48u);
      std::initializer_list<uint64_t> const badSizes[] = {{0, 0x10000, 48}, {0, 64, 0x10000}, {0, 0, 48}, {4, 64, 48}};
      for (auto const& args : badSizes) EXPECT_NE(ports.Call("CVisionResize", "OutputSizeSet", args), 0u);
      EXPECT_EQ(ports.Call("CVisionResize", "OutputFormatSet", {4, 2}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CVisionResize", "OutputFormatSet", {0, 1ull << 32}), CDSFlowPorts::kFailed);
      EXPECT_EQ(resizer.outWidth, 64u);
      EXPECT_EQ(resizer.outFormat, 2u);
      EXPECT_EQ(ports.Unserved(), before);
    }
    // The colour range's CSC configuration of the still flow (the YCC
    // capture output's), as the controller makes it, into the control's
    // settings.
    dsgeo::sColorRangeCsc const csc = dsgeo::ColorRangeCsc(*dsgeo::ColorRangeTable(2));
    EXPECT_EQ(ports.Send("CAlgoControlNoiClrProc", "CSCConfigSet", {0, 1, 1}, &csc, sizeof csc), 0u);
    sAlgoCSCSettings const& settings = d.clr.csc[1].settings;
    for (unsigned k = 0; k < 3; ++k) {
      EXPECT_EQ(settings.inOffset[k], 0) << k;
      EXPECT_EQ(settings.outOffset[k], k == 0 ? 4096 : 32768) << k;
      EXPECT_EQ(settings.lowClip[k], 0) << k;
      EXPECT_EQ(settings.highClip[k], 0xFFFFu) << k;
    }
    // The LTM core's grid of a 1920 x 1080 image, then that grid to the
    // colour stage.
    dsgeo::sLTMGrid grid{};
    EXPECT_EQ(ports.Receive("CLTMCoreLTM51", "GetLTMBlockSize", {1920, 1080}, &grid, sizeof grid), 0u);
    sAlgoLTMGrid const want = AlgoLTMGridOf(1920, 1080);
    EXPECT_EQ(grid.grid0, want.grid0);
    EXPECT_EQ(grid.grid1, want.grid1);
    EXPECT_EQ(grid.blockWidth, want.blockWidth);
    EXPECT_EQ(grid.blockHeight, want.blockHeight);
    EXPECT_GT(grid.blockWidth, 0);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "LTMGridConfig",
                         {0, static_cast<uint32_t>(grid.grid0), static_cast<uint32_t>(grid.grid1), grid.blockWidth,
                          grid.blockHeight, 1}),
              0u);
    EXPECT_EQ(d.clr.ltmGrid[0], grid.grid0);
    EXPECT_EQ(d.clr.ltmGrid[1], grid.grid1);
    EXPECT_EQ(d.clr.ltmGridBlock[0], grid.blockWidth);
    EXPECT_EQ(d.clr.ltmGridBlock[1], grid.blockHeight);
    EXPECT_EQ(ports.Unserved(), unserved);
    // Asked without a record, the grid is refused.
    EXPECT_EQ(ports.Call("CLTMCoreLTM51", "GetLTMBlockSize", {1920, 1080}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Unserved(), unserved);

    // Malformed calls: refused, the settings as they were.
    uint8_t shortTable[29] = {};
    int64_t coefficients[4] = {};
    uint8_t cscLong[sizeof csc + 1] = {};
    struct Bad {
      char const* what;
      char const* component;
      char const* operation;
      uint64_t a[5];
      void const* data;
      uint32_t dataSize;
      bool receive;
      uint32_t replySize;
    } const bad[] = {
        {"a sharpness knob past 8 bits", "CAlgoControl", "SHKnobSet", {0, 0x100 + 9, 0}, nullptr, 0, false, 0},
        {"an LCE knob past 8 bits", "CAlgoControl", "LCEKnobSet", {0, 0x1FF, 0}, nullptr, 0, false, 0},
        {"a noise knob past 8 bits", "CAlgoControlNoiClrProc", "NFKnobSet", {0, 0x100}, nullptr, 0, false, 0},
        {"a chroma knob past 8 bits", "CAlgoControlNoiClrProc", "CNFKnobSet", {0, 0x100}, nullptr, 0, false, 0},
        {"a knob read with no record", "CAlgoControl", "SHKnobGet", {0, 0}, nullptr, 0, true, 0},
        {"a knob read past the graph's channels", "CAlgoControl", "LCEKnobGet", {4, 0}, nullptr, 0, true, 1},
        {"a lux table cut short", "CAlgoControlNoiClrProc", "LuxAdaptationTableSet", {0, 1}, shortTable, sizeof shortTable, false, 0},
        {"a lux table without its record", "CAlgoControlNoiClrProc", "LuxAdaptationTableSet", {0, 1}, nullptr, 0, false, 0},
        {"a lux table read too short", "CAlgoControlNoiClrProc", "LuxAdaptationTableGet", {0, 1}, nullptr, 0, true, 29},
        {"a lux table past the channel's", "CAlgoControlNoiClrProc", "LuxAdaptationTableSet", {0, 5}, table, sizeof table, false, 0},
        {"a lux suspend past the tables", "CAlgoControlNoiClrProc", "LuxAdaptationSuspend", {0, 5}, nullptr, 0, false, 0},
        {"an input mode read too short", "CAlgoControlNoiClrProc", "LuxAdaptationInputModeGet", {0}, nullptr, 0, true, 3},
        {"a gain table cut short", "CAlgoControlBayerProc", "RNFKnobGainAdaptationTableSet", {0, 2}, gains, 23, false, 0},
        {"a gain count past 16 bits", "CAlgoControlBayerProc", "RNFKnobGainAdaptationTableSet", {0, 0x10002}, gains, sizeof gains, false, 0},
        {"a radius scale past 16 bits", "CAlgoControlBayerProc", "RNFRadiusScaleSet", {0, 0x10000}, nullptr, 0, false, 0},
        {"radial gains one short", "CAlgoControlBayerProc", "RNFRadialGainsInit", {0}, radial, sizeof radial - 2, false, 0},
        {"temporal parameters cut short", "CAlgoControl", "CTFParamSet", {0}, ctf, sizeof ctf - 4, false, 0},
        {"temporal parameters for a group word", "CAlgoControl", "CTFParamSet", {0x80000000u}, ctf, sizeof ctf, false, 0},
        {"a polynomial table past 8 bits", "CAlgoControlBayerProc", "ALSPolynomialTableSet", {0, 0x100, 1, 0}, coefficients, 8, false, 0},
        {"a polynomial without its coefficients", "CAlgoControlBayerProc", "ALSPolynomialTableSet", {0, 1, 2, 0}, nullptr, 0, false, 0},
        {"a polynomial of two in one", "CAlgoControlBayerProc", "ALSPolynomialTableSet", {0, 1, 2, 0}, coefficients, 8, false, 0},
        {"a profile without its record", "CAlgoControlBayerProc", "ALS2ProfileSet", {0}, nullptr, 0, false, 0},
        {"a strength query without its words", "CAlgoControl", "MaxGDCStrengthGet", {0, 0}, nullptr, 0, true, 4},
        {"a strength query with no reply", "CAlgoControl", "MaxGDCStrengthGet", {0, reinterpret_cast<uintptr_t>(words)}, nullptr, 0, true, 0},
        {"raw phase-detection pixels past 8 bits", "CAlgoControl", "RawPDPEnable", {0, 0x101}, nullptr, 0, false, 0},
        {"the averaging past the graph's channels", "CAlgoControlNoiClrProc", "TFTNRAverageEnable", {4, 1, 1}, nullptr, 0, false, 0},
        {"radial gains one short to the resizer", "CVisionResize", "RadialGainInit", {0, 1}, radial, sizeof radial - 2, false, 0},
        {"a resizer scale past 8 bits", "CVisionResize", "RadialGainInit", {0, 0x100}, radial, sizeof radial, false, 0},
        {"the resizer of a channel past the graph's", "CVisionResize", "RadialGainInit", {4, 1}, radial, sizeof radial, false, 0},
        {"a vision crop a word short", "CVisionResize", "InputCropSet", {0}, radial, sizeof(sBTRect) - 4, false, 0},
        {"a vision crop without its record", "CVisionResize", "InputCropSet", {0}, nullptr, 0, false, 0},
        {"the vision crop of a channel past the graph's", "CVisionResize", "InputCropSet", {4}, radial, sizeof(sBTRect), false, 0},
        {"the shading filter of a channel past the graph's", "CLSC", "FlashLSCEnable", {4, 1, 1}, nullptr, 0, false, 0},
        {"a CSC configuration a word short", "CAlgoControlNoiClrProc", "CSCConfigSet", {0, 0, 1}, &csc, sizeof csc - 4, false, 0},
        {"a CSC configuration a byte long", "CAlgoControlNoiClrProc", "CSCConfigSet", {0, 0, 1}, cscLong, sizeof cscLong, false, 0},
        {"a CSC configuration without its record", "CAlgoControlNoiClrProc", "CSCConfigSet", {0, 0, 1}, nullptr, 0, false, 0},
        {"a CSC configuration of flow type 2", "CAlgoControlNoiClrProc", "CSCConfigSet", {0, 2, 1}, &csc, sizeof csc, false, 0},
        {"a CSC configuration past the graph's channels", "CAlgoControlNoiClrProc", "CSCConfigSet", {4, 0, 1}, &csc, sizeof csc, false, 0},
        {"an LTM block width past 16 bits", "CAlgoControlNoiClrProc", "LTMGridConfig", {0, 1, 2, 0x10000 + 64, 64}, nullptr, 0, false, 0},
        {"an LTM grid phase past 32 bits", "CAlgoControlNoiClrProc", "LTMGridConfig", {0, 1ull << 32, 2, 64, 64}, nullptr, 0, false, 0},
        {"an LTM grid past the graph's channels", "CAlgoControlNoiClrProc", "LTMGridConfig", {4, 1, 2, 64, 64}, nullptr, 0, false, 0},
        {"an LTM grid asked into a short record", "CLTMCoreLTM51", "GetLTMBlockSize", {1920, 1080}, nullptr, 0, true, sizeof grid - 1},
        {"an LTM grid of no width", "CLTMCoreLTM51", "GetLTMBlockSize", {0, 1080}, nullptr, 0, true, sizeof grid},
        {"an LTM grid of a height past 16 bits", "CLTMCoreLTM51", "GetLTMBlockSize", {1920, 0x10000}, nullptr, 0, true, sizeof grid},
    };
    std::vector<uint8_t> const raw(reinterpret_cast<uint8_t const*>(&d.raw), reinterpret_cast<uint8_t const*>(&d.raw) + sizeof d.raw);
    std::vector<uint8_t> const clr(reinterpret_cast<uint8_t const*>(&d.clr), reinterpret_cast<uint8_t const*>(&d.clr) + sizeof d.clr);
    std::vector<uint8_t> const knobs(reinterpret_cast<uint8_t const*>(&d.knobs),
                                     reinterpret_cast<uint8_t const*>(&d.knobs) + sizeof d.knobs);
    std::vector<uint8_t> const manual(reinterpret_cast<uint8_t const*>(&d.manual),
                                      reinterpret_cast<uint8_t const*>(&d.manual) + sizeof d.manual);
    for (Bad const& b : bad) {
      std::initializer_list<uint64_t> const args{b.a[0], b.a[1], b.a[2], b.a[3], b.a[4]};
      uint8_t reply[32] = {};
      uint64_t const status = b.receive ? ports.Receive(b.component, b.operation, args, b.replySize ? reply : nullptr, b.replySize)
                              : b.data ? ports.Send(b.component, b.operation, args, b.data, b.dataSize)
                                       : ports.Call(b.component, b.operation, args);
      EXPECT_NE(status, 0u) << b.what;
    }
    EXPECT_EQ(std::memcmp(raw.data(), &d.raw, sizeof d.raw), 0) << "the raw settings changed";
    EXPECT_EQ(std::memcmp(clr.data(), &d.clr, sizeof d.clr), 0) << "the noise/colour settings changed";
    EXPECT_EQ(std::memcmp(knobs.data(), &d.knobs, sizeof d.knobs), 0) << "the knobs changed";
    EXPECT_EQ(std::memcmp(manual.data(), &d.manual, sizeof d.manual), 0) << "the manual settings changed";
    EXPECT_EQ(d.general.rawPdpEnable, 1);

    ChannelZeroDown(ports);
  });
}

// A host lens-shading table of a 5 x 4 grid on 256 x 192 (steps of 64,
// gains 1.0), the four planes' coefficients behind the header.
std::vector<uint8_t> ShadingTable() {
  constexpr uint16_t kCols = 5, kRows = 4;
  std::vector<uint8_t> r(92 + 4 * kCols * kRows * 2, 0);
  auto put = [&](unsigned at, uint16_t v) { std::memcpy(&r[at], &v, 2); };
  put(14, 256);
  put(16, 192);
  for (unsigned k = 0; k < 4; ++k) {
    unsigned const at = 18 + 18 * k;
    put(at, 9000);
    put(at + 2, 64);
    put(at + 4, 64);
    put(at + 6, static_cast<uint16_t>(k * kCols * kRows));
    put(at + 8, static_cast<uint16_t>(kCols * 2));
    put(at + 14, kCols);
    put(at + 16, kRows);
  }
  for (unsigned i = 0; i < 4u * kCols * kRows; ++i) put(92 + 2 * i, 8192);
  return r;
}

// The Bayer processor's shading operations reach the lens-shading
// generator and the adaptive engine the control made for the channel with
// its drivers: switch and method, operating mode, polynomial tables, the
// half-resolution pattern, fast mode, the profile set, the flash switch.
// Malformed calls (tables and counts past the engine's, a cut or empty
// profile set, a channel past the graph's) are refused and leave both
// objects as they were.
TEST_F(FlowPorts, TheBayerProcessorsShadingOperationsReachTheChannelsGeneratorAndEngine) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    ASSERT_NO_FATAL_FAILURE(ChannelZeroUp(ports));
    CImageFlowWendo* flow = ports.Flow();
    sAlgoControlChDescr const& d = *flow->AlgoControl()->Descr(0);
    ASSERT_NE(d.lensShading, nullptr);
    ASSERT_NE(d.adaptiveLS, nullptr);
    CAdaptiveLS2 const& als = *static_cast<CAdaptiveLS2 const*>(d.adaptiveLS);
    EXPECT_FALSE(als.GetEnable());

    constexpr char const* kBayer = "CAlgoControlBayerProc";
    EXPECT_EQ(ports.Call(kBayer, "ALSEnableSet", {0, 1, 2}), 0u);
    EXPECT_TRUE(als.GetEnable());
    EXPECT_EQ(als.Method(), 2u);
    EXPECT_EQ(ports.Call(kBayer, "ALSCOperationModeSet", {0, 2}), 0u);
    int64_t const coefficients[4] = {3, -5, 7, -11};
    EXPECT_EQ(ports.Send(kBayer, "ALSPolynomialTableSet", {0, 2, 4, 7500}, coefficients, sizeof coefficients), 0u);
    uint8_t count = 0;
    uint32_t cct = 0;
    int64_t back[4] = {};
    ASSERT_TRUE(als.GetALSPolynomialTable(2, &count, &cct, back));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(cct, 7500u);
    EXPECT_EQ(std::vector<int64_t>(back, back + 4), std::vector<int64_t>(coefficients, coefficients + 4));
    EXPECT_EQ(ports.Call(kBayer, "ALSTestPatternSet", {0, 1}), 0u);
    EXPECT_TRUE(als.HalfMode());
    EXPECT_EQ(ports.Call(kBayer, "ALSFastmodeEnable", {0, 1}), 0u);
    EXPECT_TRUE(als.FastMode());
    EXPECT_EQ(ports.Call(kBayer, "FlashLSCEnable", {0, 0}), 0u);
    EXPECT_FALSE(d.lensShading->FlashEnabled());
    // A profile set of the host's layout (16 bytes of header, then the
    // profiles), copied by the engine.
    std::vector<uint8_t> profiles(16 + sizeof(sALS2Profiles), 0);
    BuiltInALS2Profiles(0, reinterpret_cast<sALS2Profiles*>(profiles.data() + 16));
    reinterpret_cast<sALS2Profiles*>(profiles.data() + 16)->count = 9;
    reinterpret_cast<sALS2Profiles*>(profiles.data() + 16)->thumbCount = 9;
    reinterpret_cast<sALS2Profiles*>(profiles.data() + 16)->listALength = 0;
    reinterpret_cast<sALS2Profiles*>(profiles.data() + 16)->listBLength = 9;
    EXPECT_EQ(ports.Send(kBayer, "ALS2ProfileSet", {0}, profiles.data(), static_cast<uint32_t>(profiles.size())), 0u);
    EXPECT_TRUE(als.HostProfiles());
    EXPECT_EQ(als.Profiles().count, 9);
    // The flash table (one plane: the first plane's coefficients end it):
    // the whole record, checked and kept by the control.
    std::vector<uint8_t> flash = ShadingTable();
    flash.resize(92 + 5 * 4 * 2);
    EXPECT_EQ(ports.Send(kBayer, "FlashLsParamsFullImageSet", {0}, flash.data(), static_cast<uint32_t>(flash.size())), 0u);
    EXPECT_EQ(d.raw.flashLscConfigSet, 1);
    ASSERT_NE(d.raw.flashLscConfig, nullptr);
    std::vector<uint8_t> const keptFlash(d.raw.flashLscConfig, d.raw.flashLscConfig + flash.size());
    EXPECT_EQ(keptFlash, flash);

    struct Bad {
      char const* what;
      char const* operation;
      uint64_t a[4];
      void const* data;
      uint32_t size;
    } const bad[] = {
        {"a fifth polynomial table", "ALSPolynomialTableSet", {0, 4, 4, 9000}, coefficients, sizeof coefficients},
        {"five coefficients", "ALSPolynomialTableSet", {0, 1, 5, 9000}, coefficients, sizeof coefficients},
        {"coefficients cut short", "ALSPolynomialTableSet", {0, 1, 4, 9000}, coefficients, 24},
        {"a profile set one byte short", "ALS2ProfileSet", {0}, profiles.data(), static_cast<uint32_t>(profiles.size() - 1)},
        {"a profile set of its header", "ALS2ProfileSet", {0}, profiles.data(), 16},
        {"the engine of a channel past the graph's", "ALSEnableSet", {4, 0, 1}, nullptr, 0},
        {"fast mode of a channel past the graph's", "ALSFastmodeEnable", {7, 0}, nullptr, 0},
        {"a flash table of its header", "FlashLsParamsFullImageSet", {0}, flash.data(), 92},
        {"a flash table one byte short", "FlashLsParamsFullImageSet", {0}, flash.data(), static_cast<uint32_t>(flash.size() - 1)},
        {"a flash table without its record", "FlashLsParamsFullImageSet", {0}, nullptr, 0},
    };
    std::vector<uint8_t> const kept(reinterpret_cast<uint8_t const*>(&als), reinterpret_cast<uint8_t const*>(&als) + sizeof als);
    std::vector<uint8_t> const keptProfiles(reinterpret_cast<uint8_t const*>(&als.Profiles()),
                                            reinterpret_cast<uint8_t const*>(&als.Profiles()) + sizeof(sALS2Profiles));
    for (Bad const& b : bad) {
      std::initializer_list<uint64_t> const args{b.a[0], b.a[1], b.a[2], b.a[3]};
      EXPECT_NE(b.data ? ports.Send(kBayer, b.operation, args, b.data, b.size) : ports.Call(kBayer, b.operation, args), 0u)
          << b.what;
    }
    EXPECT_EQ(std::memcmp(kept.data(), &als, sizeof als), 0) << "the engine changed";
    EXPECT_EQ(std::memcmp(keptProfiles.data(), &als.Profiles(), keptProfiles.size()), 0) << "the profiles changed";
    EXPECT_TRUE(als.GetEnable());
    EXPECT_EQ(std::vector<uint8_t>(d.raw.flashLscConfig, d.raw.flashLscConfig + flash.size()), flash)
        << "the flash table changed";

    ChannelZeroDown(ports);
  });
}

// The focus filter's operations the dispatch's focus commands use reach
// the channel's filter: window weights, continuous focus, focus now with
// the host's record, properties and the slave reads; malformed calls and
// channels without a filter are refused with the filter's state as it was.
TEST_F(FlowPorts, TheFocusCommandsReachTheChannelsFocusFilter) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    EXPECT_FALSE(ports.Has("CAFVelmor", 0)) << "no graph";
    uint8_t weights[16];
    for (uint8_t k = 0; k < 16; ++k) weights[k] = static_cast<uint8_t>(k + 1);
    EXPECT_EQ(ports.Send("CAFVelmor", "WindowWeightSet", {0, 1}, weights, 16), CDSFlowPorts::kFailed) << "no graph";
    ASSERT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), 0u);
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_EQ(ports.Call("CImageFlow", "CreateProcessBackEnd", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Setup", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Init", {0}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "ChannelSetup", {0, 3}), 0u);
    CAFVelmor* af = flow->AFGet(0);
    ASSERT_NE(af, nullptr);
    EXPECT_TRUE(ports.Has("CAFVelmor", 0));
    EXPECT_FALSE(ports.Has("CAFVelmor", 4));
    sCAFCameraFocusState const& s = *af->State(0);
    uint64_t const unserved = ports.Unserved();

    EXPECT_EQ(ports.Send("CAFVelmor", "WindowWeightSet", {0, 1}, weights, 16), 0u);
    uint8_t back[16] = {};
    EXPECT_EQ(af->WindowWeightGet(0, back), 0u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(weights, weights + 16));
    uint8_t const continuous[2] = {1, 2};
    EXPECT_EQ(ports.Send("CAFVelmor", "ContinuousFocusEnable", {0}, continuous, 2), 0u);
    EXPECT_EQ(s.bCafEnabled, 1);
    EXPECT_EQ(s.continuousFocusMode, 2);
    uint8_t record[44] = {};
    record[12] = 1;
    record[40] = 0x21;  // the request's id
    EXPECT_EQ(ports.Send("CAFVelmor", "FocusNow", {0}, record, 44), 0u);
    EXPECT_EQ(s.bFocusNowPending, 1u);
    EXPECT_EQ(s.focusNowId, 0x21u);
    EXPECT_EQ(std::vector<uint8_t>(s.focusNowRequest, s.focusNowRequest + 44), std::vector<uint8_t>(record, record + 44));
    EXPECT_EQ(ports.Call("CAFVelmor", "PropertyWrite", {0, 0x74A, 1, ~0ull}), 0u);
    uint32_t value = 0;
    EXPECT_EQ(af->PropertyRead(0, 0x74A, &value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(ports.Call("CAFVelmor", "FocusMultiCamBehaviorSet", {0, 0}), 0u);
    int32_t position = 7;
    EXPECT_EQ(ports.Receive("CAFVelmor", "FocusSlavePosGet", {0}, &position, sizeof position), 0u);
    uint32_t speeds[22];
    for (uint32_t k = 0; k < 22; ++k) speeds[k] = 10 + k;
    EXPECT_EQ(ports.Send("CAFVelmor", "FocusPeakTrackingSpeedTableSet", {0}, speeds, sizeof speeds), 0u);
    EXPECT_EQ(ports.Unserved(), unserved);

    // Malformed calls: refused, the filter's state as it was.
    uint8_t const before[44] = {};
    struct Bad {
      char const* what;
      char const* operation;
      uint64_t a[4];
      void const* data;
      uint32_t dataSize;
      bool receive;
      uint32_t replySize;
    } const bad[] = {
        {"weights cut short", "WindowWeightSet", {0, 1}, weights, 15, false, 0},
        {"weights without their record", "WindowWeightSet", {0, 1}, nullptr, 0, false, 0},
        {"continuous focus of three bytes", "ContinuousFocusEnable", {0}, weights, 3, false, 0},
        {"focus now cut short", "FocusNow", {0}, before, 43, false, 0},
        {"focus now without its record", "FocusNow", {0}, nullptr, 0, false, 0},
        {"focus now past the graph's channels", "FocusNow", {4}, before, 44, false, 0},
        {"focus now for a group word", "FocusNow", {0x80000000u}, before, 44, false, 0},
        {"a property past 32 bits", "PropertyWrite", {0, 0x10000074Aull, 0, ~0ull}, nullptr, 0, false, 0},
        {"a property value past 32 bits", "PropertyWrite", {0, 0x74A, 0x100000000ull, ~0ull}, nullptr, 0, false, 0},
        {"a behaviour past 32 bits", "FocusMultiCamBehaviorSet", {0, 0x100000000ull}, nullptr, 0, false, 0},
        {"a slave read too short", "FocusSlaveDistGet", {0}, nullptr, 0, true, 3},
        {"a slave read with no record", "FocusSlavePosGet", {0}, nullptr, 0, true, 0},
        {"a speed table a row short", "FocusPeakTrackingSpeedTableSet", {0}, speeds, 80, false, 0},
    };
    for (Bad const& b : bad) {
      std::initializer_list<uint64_t> const args{b.a[0], b.a[1], b.a[2], b.a[3]};
      uint8_t reply[8] = {};
      uint64_t const status = b.receive ? ports.Receive("CAFVelmor", b.operation, args, b.replySize ? reply : nullptr, b.replySize)
                              : b.data ? ports.Send("CAFVelmor", b.operation, args, b.data, b.dataSize)
                                       : ports.Call("CAFVelmor", b.operation, args);
      EXPECT_NE(status, 0u) << b.what;
    }
    EXPECT_EQ(s.focusNowId, 0x21u);
    EXPECT_EQ(std::vector<uint8_t>(s.focusNowRequest, s.focusNowRequest + 44), std::vector<uint8_t>(record, record + 44));
    EXPECT_EQ(af->WindowWeightGet(0, back), 0u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(weights, weights + 16));
    EXPECT_EQ(s.continuousFocusMode, 2);
    EXPECT_EQ(af->PropertyRead(0, 0x74A, &value), 0u);
    EXPECT_EQ(value, 1u);
    // The bracket's focus: its time-out reaches the filter; on a channel
    // that does not stream the focus is answered at once, nothing held.
    // A time-out past 32 bits and a channel past the graph's are refused.
    EXPECT_EQ(ports.Call("CAFVelmor", "FocusAndSuspendForBracketParams", {0, 250000}), 0u);
    EXPECT_EQ(af->BracketFocusTimeout(), 250000u);
    EXPECT_EQ(ports.Call("CAFVelmor", "FocusAndSuspendForBracket", {0, 1}), 0u);
    EXPECT_FALSE(af->BracketHeld());
    EXPECT_EQ(ports.Call("CAFVelmor", "FocusAndSuspendForBracketParams", {0, 0x100000000ull}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CAFVelmor", "FocusAndSuspendForBracketParams", {4, 250000}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CAFVelmor", "FocusAndSuspendForBracket", {4, 0}), CDSFlowPorts::kFailed);
    EXPECT_EQ(af->BracketFocusTimeout(), 250000u);
    EXPECT_EQ(ports.Unserved(), unserved);
    // An operation the filter does not have is counted.
    ports.Call("CAFVelmor", "NoSuchOperation", {0});
    EXPECT_EQ(ports.Unserved(), unserved + 1);
    // The channel's configuration applied starts its focus filter (its
    // state starts anew).
    EXPECT_EQ(s.started, 0u);
    EXPECT_EQ(ports.Call("CAFBase", "Start", {0}), 0u);
    EXPECT_EQ(s.started, 1u);
    EXPECT_EQ(ports.Call("CAFBase", "Start", {4}), CDSFlowPorts::kFailed) << "past the graph's channels";
    EXPECT_EQ(ports.Unserved(), unserved + 1);

    EXPECT_EQ(ports.Call("CImageFlow", "ChannelTearDown", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeInit", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "TearDown", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeleteProcessBackEnd", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "Delete", {}), 0u);
  });
}

// The channel's defect-pixel filter: the controller's overrides, mode,
// start and stop reach it; calls with a value past its field, a channel
// without a filter or an operation it has none of are refused or counted.
TEST_F(FlowPorts, TheDefectPixelFiltersOperationsReachTheChannelsFilter) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    EXPECT_FALSE(ports.Has("CDPCVelmor", 0)) << "no graph";
    EXPECT_EQ(ports.Call("CDPCVelmor", "Start", {0}), CDSFlowPorts::kFailed) << "no graph";
    ASSERT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "CreateProcessBackEnd", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Setup", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Init", {0}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "ChannelSetup", {0, 3}), 0u);
    ASSERT_TRUE(ports.Has("CDPCVelmor", 0));
    EXPECT_FALSE(ports.Has("CDPCVelmor", 4));
    EXPECT_FALSE(ports.Has("CDPCVelmor", ~0ul));
    uint64_t const minus2 = static_cast<uint64_t>(int64_t{-2});
    struct Case {
      char const* what;
      char const* operation;
      uint64_t a[6];
      uint64_t status;
    } const cases[] = {
        {"control value", "CtrlValueOverride", {0, minus2, 1}, 0},
        {"dynamic count", "MaxDynCountOverride", {0, 70000, 0}, 0},
        {"dynamic threshold 0", "DynThreshold0Override", {0, 1, 2, 3, 4, 1}, 0},
        {"dynamic threshold 1", "DynThreshold1Override", {0, 0, 0, 0, 0xFFFF, 0}, 0},
        {"despeckle threshold 0", "DespThreshold0Override", {0, 5, 0, 0, 0, 0}, 0},
        {"despeckle threshold 1", "DespThreshold1Override", {0, 0, 0, 0, 0, 1}, 0},
        {"corner maximum", "MaxCornerOverride", {0, 1, 2, 3, 4, 5}, 0},
        {"edge maximum", "MaxEdgeOverride", {0, 0, 0, 0, 0, 7}, 0},
        {"centre maximum", "MaxCenterOverride", {0, 0xFF, 0, 0, 0, 0}, 0},
        {"correction mode", "CorrectionModeSet", {0, 3}, 0},
        {"start", "Start", {0}, 0},
        {"stop", "Stop", {0}, 0},
        // Malformed: refused before anything is posted.
        {"channel 4", "CorrectionModeSet", {4, 3}, CDSFlowPorts::kFailed},
        {"channel far past", "Start", {~0ull}, CDSFlowPorts::kFailed},
        {"control value past 32 bits", "CtrlValueOverride", {0, 0x80000000ull, 1}, CDSFlowPorts::kFailed},
        {"control value below 32 bits", "CtrlValueOverride", {0, static_cast<uint64_t>(int64_t{INT32_MIN} - 1), 1},
         CDSFlowPorts::kFailed},
        {"dynamic count past 32 bits", "MaxDynCountOverride", {0, 0x100000000ull, 1}, CDSFlowPorts::kFailed},
        {"threshold past 16 bits", "DynThreshold0Override", {0, 0, 0x10000, 0, 0, 1}, CDSFlowPorts::kFailed},
        {"threshold mask past 8 bits", "DespThreshold1Override", {0, 0, 0, 0, 0, 0x101}, CDSFlowPorts::kFailed},
        {"maximum past 8 bits", "MaxEdgeOverride", {0, 0, 0, 0, 0x100, 1}, CDSFlowPorts::kFailed},
        {"correction mode past 8 bits", "CorrectionModeSet", {0, 0x103}, CDSFlowPorts::kFailed},
    };
    for (Case const& c : cases)
      EXPECT_EQ(ports.Call("CDPCVelmor", c.operation, {c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5]}), c.status)
          << c.what;
    // The filter's property (skip the static list) written and read back
    // into a u32; a channel without a filter or a read with no room for
    // its value is refused.
    {
      uint32_t v = 5;
      EXPECT_EQ(ports.Call("CDPCVelmor", "PropertyWrite", {0, 0x480, 1}), 0u);
      EXPECT_EQ(ports.Receive("CDPCVelmor", "PropertyRead", {0, 0x480}, &v, sizeof v), 0u);
      EXPECT_EQ(v, 1u);
      EXPECT_EQ(ports.Call("CDPCVelmor", "PropertyWrite", {0, 0x480, 0}), 0u);
      EXPECT_EQ(ports.Receive("CDPCVelmor", "PropertyRead", {0, 0x480}, &v, sizeof v), 0u);
      EXPECT_EQ(v, 0u);
      EXPECT_EQ(ports.Call("CDPCVelmor", "PropertyWrite", {4, 0x480, 1}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Receive("CDPCVelmor", "PropertyRead", {4, 0x480}, &v, sizeof v), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Receive("CDPCVelmor", "PropertyRead", {0, 0x480}, &v, 2), CDSFlowPorts::kFailed);
    }
    // The sensor's static defects: the list reaches the filter; a list
    // shorter than its count, one past the filter's 512 and a channel
    // without a filter are refused.
    {
      uint64_t const before = ports.Unserved();
      std::vector<uint32_t> defects(CDPCVelmor::kStaticList + 1, 0x00100020u);
      uint32_t const bytes = static_cast<uint32_t>(4 * defects.size());
      EXPECT_EQ(ports.Send("CDPCVelmor", "StaticDefectsTableSet", {0, 3}, defects.data(), 12), 0u);
      EXPECT_EQ(ports.Send("CDPCVelmor", "StaticDefectsTableSet", {0, 0}, nullptr, 0), 0u) << "an empty list";
      EXPECT_EQ(ports.Unserved(), before);
      EXPECT_EQ(ports.Send("CDPCVelmor", "StaticDefectsTableSet", {0, 3}, defects.data(), 11), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Send("CDPCVelmor", "StaticDefectsTableSet", {0, 1}, nullptr, 0), CDSFlowPorts::kFailed);
      EXPECT_NE(ports.Send("CDPCVelmor", "StaticDefectsTableSet", {0, defects.size()}, defects.data(), bytes), 0u)
          << "past the filter's list";
      EXPECT_EQ(ports.Send("CDPCVelmor", "StaticDefectsTableSet", {4, 3}, defects.data(), 12), CDSFlowPorts::kFailed);
    }
    // An operation the filter has no counterpart of is counted, refused.
    uint64_t const unserved = ports.Unserved();
    EXPECT_EQ(ports.Call("CDPCVelmor", "NoSuchOperation", {0}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Unserved(), unserved + 1);

    EXPECT_EQ(ports.Call("CImageFlow", "ChannelTearDown", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeInit", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "TearDown", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeleteProcessBackEnd", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "Delete", {}), 0u);
  });
}

// What a channel reset's processing-pipe set-up sends reaches its objects:
// the Bayer and noise/colour blocks' windows (the proxies' components),
// the spatial noise filter, the base gamma table in the colour block's
// gamma memory, the defect filter's low-light lux level and the sensor's
// noise model in the channel's slot. Malformed calls are refused with
// everything as it was; nothing is left unserved.
TEST_F(FlowPorts, TheProcessingPipesSetUpReachesTheBlocksTheDefectFilterAndTheNoiseModel) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    sSensorNoiseModel const model{0, 0x20000, 0x8000, 0x6000};
    EXPECT_FALSE(ports.Has("CNoiseModel", 0)) << "no noise model";
    EXPECT_EQ(ports.Send("CNoiseModel", "SensorNoiseModelSet", {0, 0x258, 0}, &model, sizeof model),
              CDSFlowPorts::kFailed)
        << "no noise model";
    CNoiseModel noise("NoiseModel", nullptr, CNoiseModel::kSensorSlots);
    ChannelZeroUp(ports);
    CImageFlowWendo* flow = ports.Flow();
    sAlgoWendoCh const& w = *flow->AlgoControl()->W(0);
    sAlgoControlChDescr const& d = *flow->AlgoControl()->Descr(0);
    CDPCVelmor const* dpc = flow->Channel(0)->hDpc;
    ASSERT_NE(dpc, nullptr);
    uint64_t const before = ports.Unserved();

    // Bayer window 0 is the control's raw black level (component 4),
    // noise/colour window 18 its Bayer histogram (component 37).
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "WindowEnable", {0, 0, 0}), 0u);
    EXPECT_EQ(w.rawBLCEnable, 0);
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "WindowEnable", {0, 0, 1}), 0u);
    EXPECT_EQ(w.rawBLCEnable, 1);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "WindowEnable", {0, 18, 1}), 0u);
    EXPECT_EQ(w.bHistEnable, 1);
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "NoiseFilterEnable", {0, 1, 2}), 0u);
    EXPECT_EQ(d.raw.rnfEnable, 1);
    EXPECT_EQ(ports.Call("CAlgoControlBayerProc", "NoiseFilterEnable", {0, 0, 2}), 0u);
    EXPECT_EQ(d.raw.rnfEnable, 0);
    EXPECT_EQ(ports.Call("CAlgoControlNoiClrProc", "BaseGammaSet", {0, kAlgoCurvePoints}), 0u);
    std::vector<uint16_t> const base(CToneCurveDrv::BaseGamma(), CToneCurveDrv::BaseGamma() + kAlgoCurvePoints);
    EXPECT_EQ(std::vector<uint16_t>(d.clr.gammaCurve, d.clr.gammaCurve + kAlgoCurvePoints), base);
    EXPECT_EQ(ports.Call("CDPCVelmor", "LowLightLuxLevelSet", {0, 9, 1}), 0u);
    EXPECT_EQ(dpc->LowLightLux(), 9);
    EXPECT_EQ(dpc->LowLightFlag(), 1u);
    EXPECT_TRUE(ports.Has("CNoiseModel", 3));
    EXPECT_FALSE(ports.Has("CNoiseModel", 4));
    EXPECT_EQ(ports.Send("CNoiseModel", "SensorNoiseModelSet", {0, 0x258, 0}, &model, sizeof model), 0u);
    ASSERT_NE(noise.SensorNoiseModelGet(0), nullptr);
    EXPECT_EQ(noise.SensorNoiseModelGet(0)->sensorId, 0x258u);
    EXPECT_EQ(noise.SensorNoiseModelGet(0)->modelA.k, 0x20000u);
    EXPECT_EQ(noise.SensorNoiseModelGet(0)->modelA.r1, 0x6000u);
    EXPECT_EQ(ports.Unserved(), before);

    struct Case {
      char const* what;
      char const* component;
      char const* operation;
      uint64_t a[3];
      uint32_t bytes;  // of the noise model sent
    } const refused[] = {
        {"a window past 16 bits", "CAlgoControlBayerProc", "WindowEnable", {0, 0x10000, 0}, 0},
        {"a window on a channel past the pairs", "CAlgoControlBayerProc", "WindowEnable", {4, 0, 0}, 0},
        {"a colour window on a channel past the pairs", "CAlgoControlNoiClrProc", "WindowEnable", {4, 18, 0}, 0},
        {"a binning mode past 8 bits", "CAlgoControlBayerProc", "NoiseFilterEnable", {0, 1, 0x100}, 0},
        {"a noise filter on a channel past the pairs", "CAlgoControlBayerProc", "NoiseFilterEnable", {4, 1, 0}, 0},
        {"no gamma entries", "CAlgoControlNoiClrProc", "BaseGammaSet", {0, 0}, 0},
        {"gamma entries past the table", "CAlgoControlNoiClrProc", "BaseGammaSet", {0, kAlgoCurvePoints + 1}, 0},
        {"a gamma table on a channel past the pairs", "CAlgoControlNoiClrProc", "BaseGammaSet", {4, 16}, 0},
        {"a lux level past 16 bits", "CDPCVelmor", "LowLightLuxLevelSet", {0, 0x10000, 0}, 0},
        {"a lux level on a channel without a filter", "CDPCVelmor", "LowLightLuxLevelSet", {4, 5, 0}, 0},
        {"a model one byte short", "CNoiseModel", "SensorNoiseModelSet", {0, 7, 0}, sizeof model - 1},
        {"a model for a channel past the slots", "CNoiseModel", "SensorNoiseModelSet", {4, 7, 0}, sizeof model},
        {"a sensor id past 32 bits", "CNoiseModel", "SensorNoiseModelSet", {0, 0x100000000ull, 0}, sizeof model},
        {"a mode past 32 bits", "CNoiseModel", "SensorNoiseModelSet", {0, 7, 0x100000000ull}, sizeof model},
        {"no model", "CNoiseModel", "SensorNoiseModelSet", {0, 7, 0}, 0},
        {"the mode of a channel without a sensor", "CDSControllerBase", "GetSensorConfigMode", {0, 0}, 0},
        {"the mode of a channel past the graph's", "CDSControllerBase", "GetSensorConfigMode", {9, 0}, 0},
    };
    for (Case const& c : refused) {
      uint64_t const s = c.bytes ? ports.Send(c.component, c.operation, {c.a[0], c.a[1], c.a[2]}, &model, c.bytes)
                                 : ports.Call(c.component, c.operation, {c.a[0], c.a[1], c.a[2]});
      EXPECT_NE(s, 0u) << c.what;
    }
    // The host's statistics pixel-output sources 1-9 are the filter's 0-8;
    // any other is refused.
    for (uint64_t source : {1u, 5u, 9u})
      EXPECT_EQ(ports.Call("CDSControllerBase", "StatPixelOutputSrcConvert", {source}), source - 1) << source;
    for (uint64_t source : {0u, 10u, 0xFFFFFFFFu})
      EXPECT_EQ(ports.Call("CDSControllerBase", "StatPixelOutputSrcConvert", {source}), CDSFlowPorts::kFailed)
          << source;
    EXPECT_EQ(w.rawBLCEnable, 1);
    EXPECT_EQ(d.raw.rnfEnable, 0);
    EXPECT_EQ(std::vector<uint16_t>(d.clr.gammaCurve, d.clr.gammaCurve + kAlgoCurvePoints), base);
    EXPECT_EQ(dpc->LowLightLux(), 9);
    EXPECT_EQ(noise.SensorNoiseModelGet(0)->sensorId, 0x258u);
    EXPECT_EQ(noise.SensorNoiseModelGet(0)->modelA.k, 0x20000u);
    EXPECT_EQ(ports.Unserved(), before);
    ChannelZeroDown(ports);
  });
}

// The odometry's commands and direct calls reach the graph's filter with
// the channel as its context: a list copied from the bytes sent, the
// parameters, sizes and the enable (the engine's resources taken), the
// filter's and the video flow's VIO bindings; a list whose size is not
// the bytes sent, no list, a channel past the graph's or no graph are
// refused with nothing changed.
TEST_F(FlowPorts, TheOdometrysOperationsReachTheGraphsFilter) {
  Body([] {
    camera::testing::EngineUp engine;
    ASSERT_TRUE(engine.ok);
    CDSFlowPorts ports(nullptr);
    EXPECT_FALSE(ports.Has("CVioProc", 0)) << "no graph";
    EXPECT_EQ(ports.Call("CVioProcWendo", "SetBlobSize", {0, 256}), CDSFlowPorts::kFailed) << "no graph";
    ASSERT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "CreateProcessBackEnd", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Setup", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Init", {0}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "ChannelSetup", {0, 3}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Bind", {0}), 0u);
    ASSERT_TRUE(ports.Has("CVioProc", 0));
    ASSERT_TRUE(ports.Has("CVioProcWendo", 0));
    EXPECT_FALSE(ports.Has("CVioProc", 4));
    CVioFilterWendo* vio = ports.Flow()->VioFilter();
    ASSERT_NE(vio, nullptr);
    // A list: one record at offset 8.
    uint8_t list[8 + CVioProcWendo::kOpRecord] = {1, 0, 0, 0, 8};
    uint32_t const n = sizeof list;
    struct Case {
      char const* what;
      char const* operation;
      uint64_t a[3];
      bool send;
      uint32_t bytes;
      uint64_t status;
    } const cases[] = {
        {"operation list", "SetConfig", {0, 1, n}, true, n, 0},
        {"parameters", "SetParameters", {0, 30, 12}, false, 0, 0},
        {"property", "PropertyWrite", {0, 0x6201, 1}, false, 0, 0},
        {"blob size", "SetBlobSize", {0, 100}, false, 0, 0},
        {"reserve", "SetReserveSize", {0, 10, 64}, false, 0, 0},
        {"output size", "GetOutputSize", {0}, false, 0, 128 + 2112 + 64 + 576},
        {"enable", "SetEnable", {0, 1}, false, 0, 0},
        {"enabled", "isEnabled", {0}, false, 0, 1},
        // Malformed: nothing changed.
        {"a list size not the bytes sent", "SetConfig", {0, 0, n}, true, n - 1, CDSFlowPorts::kFailed},
        {"a list type past the two", "SetConfig", {0, 2, n}, true, n, CDSFlowPorts::kFailed},
        {"no list", "SetConfig", {0, 0, n}, false, 0, CDSFlowPorts::kFailed},
        {"channel 4", "SetBlobSize", {4, 64}, false, 0, CDSFlowPorts::kFailed},
        {"channel far past", "SetEnable", {~0ull, 1}, false, 0, CDSFlowPorts::kFailed},
        {"blob size past 32 bits", "SetBlobSize", {0, 0xFFFFFFF0u}, false, 0, CDSFlowPorts::kFailed},
    };
    for (Case const& c : cases) {
      uint64_t const status = c.send ? ports.Send("CVioProc", c.operation, {c.a[0], c.a[1], c.a[2]}, list, c.bytes)
                                     : ports.Call("CVioProcWendo", c.operation, {c.a[0], c.a[1], c.a[2]});
      EXPECT_EQ(status, c.status) << c.what;
    }
    CVioProcWendo::sContext const* k = vio->Logic().Context(0);
    EXPECT_EQ(k->opListSize, n);
    EXPECT_EQ(k->actionListSize, 0u);
    EXPECT_EQ(k->frameRate, 30u);
    EXPECT_EQ(k->thresh, 12u);
    EXPECT_EQ(k->blobSize, 128u);
    EXPECT_TRUE(vio->EngineReady());
    // The bindings through the graph's operations.
    unsigned long const in = vio->InputIndexGet(0, 0, 0);
    EXPECT_EQ(ports.Call("CImageFlow", "BindVio", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "BindVFlowOutputVio", {0}), 0u);
    EXPECT_NE(vio->InputPipe(in), nullptr);
    EXPECT_EQ(ports.Flow()->VideoFlowGet()->OutputPipe(5), vio->InputPipe(in));
    EXPECT_EQ(ports.Call("CImageFlow", "UnbindVFlowOutputVio", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "UnbindVio", {0}), 0u);
    EXPECT_EQ(vio->InputPipe(in), nullptr);
    EXPECT_EQ(ports.Flow()->VideoFlowGet()->OutputPipe(5), nullptr);
    EXPECT_EQ(ports.Call("CImageFlow", "BindVio", {4}), CDSFlowPorts::kFailed);
    // The AI camera switched on takes the video flow's pyramid output on
    // its input; switched off, the input is parted and the classic face
    // detection allowed again.
    CAICamProcAnfd1* ai = ports.Flow()->AICameraFilter();
    ASSERT_NE(ai, nullptr);
    unsigned long const aiIn = ai->InputIndexGet(0, 0, 0);
    EXPECT_EQ(ports.Call("CImageFlow", "ConfigAnfd", {0, 1}), 0u);
    EXPECT_NE(ai->InputPipe(aiIn), nullptr);
    EXPECT_EQ(ports.Flow()->VideoFlowGet()->OutputPipe(4), ai->InputPipe(aiIn));
    EXPECT_EQ(ports.Flow()->Channel(0)->fdAllowed, 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "ConfigAnfd", {0, 0}), 0u);
    EXPECT_EQ(ai->InputPipe(aiIn), nullptr);
    EXPECT_EQ(ports.Flow()->Channel(0)->fdAllowed, 1u);
    EXPECT_EQ(ports.Call("CImageFlow", "ConfigAnfd", {4, 1}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CVioProcWendo", "SetEnable", {0, 0}), 0u);
    EXPECT_FALSE(vio->EngineReady());

    EXPECT_EQ(ports.Call("CImageFlow", "Unbind", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "ChannelTearDown", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeInit", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "TearDown", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeleteProcessBackEnd", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "Delete", {}), 0u);
  });
}

// The strip passes' compression configuration reaches the graph's engine
// agent whole: its 4116 bytes copied; data shorter than that, none, or no
// graph fail with the agent's configuration as it was.
TEST_F(FlowPorts, TheCompressionConfigurationReachesTheEngineAgentWhole) {
  Body([] {
    camera::testing::EngineUp engine;
    ASSERT_TRUE(engine.ok);
    CDSFlowPorts ports(nullptr);
    constexpr uint32_t kBytes = CIspEngineAgentWendo::kCompressConfigBytes;
    std::vector<uint8_t> config(kBytes + 8);
    for (uint32_t k = 0; k < config.size(); ++k) config[k] = static_cast<uint8_t>(k * 13 + 1);
    char const* const op = "StripProcessingCompressConfigSet";
    EXPECT_EQ(ports.Send("CIspEngineAgent", op, {}, config.data(), kBytes), CDSFlowPorts::kFailed) << "no graph";
    ASSERT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "CreateProcessBackEnd", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Setup", {}), 0u);
    CIspEngineAgentWendo* agent = ports.Flow()->UserAgent();
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(agent->CompressConfig(), nullptr);
    ports.Flow()->Start();
    EXPECT_EQ(ports.Send("CIspEngineAgent", op, {}, config.data(), kBytes + 8), 0u);
    EXPECT_EQ(std::vector<uint8_t>(agent->CompressConfig(), agent->CompressConfig() + kBytes),
              std::vector<uint8_t>(config.begin(), config.begin() + kBytes));
    std::vector<uint8_t> const before(agent->CompressConfig(), agent->CompressConfig() + kBytes);
    std::vector<uint8_t> other(kBytes, 0x5A);
    struct Case {
      char const* what;
      void const* data;
      uint32_t bytes;
    } const cases[] = {
        {"one byte short", other.data(), kBytes - 1},
        {"no data", nullptr, kBytes},
        {"empty", other.data(), 0},
    };
    for (Case const& c : cases) {
      EXPECT_EQ(ports.Send("CIspEngineAgent", op, {}, c.data, c.bytes), CDSFlowPorts::kFailed) << c.what;
      EXPECT_EQ(std::vector<uint8_t>(agent->CompressConfig(), agent->CompressConfig() + kBytes), before) << c.what;
    }
    ports.Flow()->Stop();
    EXPECT_EQ(ports.Call("CImageFlow", "TearDown", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "DeleteProcessBackEnd", {}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "Delete", {}), 0u);
  });
}

// The window operations and the input size go through the channel's
// statistics facade: bound at the channel's set-up to the algorithm control
// and the statistics filter, both take them; with the statistics under the
// algorithm control only it does (statistics set 0 for channel 0), handed
// back only the filter does. Malformed calls are refused with nothing
// changed in either.
TEST_F(FlowPorts, TheWindowOperationsReachWhatTheChannelsFacadeIsBoundTo) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    ASSERT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), 0u);
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_EQ(ports.Call("CImageFlow", "CreateProcessBackEnd", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Setup", {}), 0u);
    for (char const* op : {"Init", "SetupHardware", "WaitHardware"}) ASSERT_EQ(ports.Call("CImageFlow", op, {0}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "ChannelSetup", {0, 3}), 0u);
    CFEStatWendo* stat = flow->FEStatGet(0);
    CAlgoControlWendo* algo = flow->AlgoControl();
    ASSERT_NE(stat, nullptr);
    ASSERT_NE(algo, nullptr);
    sAlgoStatSet const& set = algo->Descr(0)->stat[0];
    auto filterAE = [stat](int i) {
      sBTRect r{};
      EXPECT_EQ(stat->AEWindowGet(i, &r), 0u);
      return r;
    };
    auto filterAF = [stat](int i) {
      sBTRect r{};
      EXPECT_EQ(stat->AFWindowGet(i, &r), 0u);
      return r;
    };
    struct Binding {
      char const* what;
      int enable;  // -1: as set up; else the statistics under the control or not
      bool algo, filter;
    } const bindings[] = {
        {"set up: both", -1, true, true},
        {"statistics under the algorithm control", 1, true, false},
        {"handed back to the filter", 0, false, true},
    };
    uint32_t x = 0;
    for (Binding const& b : bindings) {
      SCOPED_TRACE(b.what);
      if (b.enable >= 0) flow->StatAlgoControlEnable(0, b.enable != 0);
      x += 16;
      sBTRect const aeBefore = set.aeAwbWindows[2], afBefore = set.afWindows[3], af9Before = set.afWindows[9];
      sBTRect const filterAEBefore = filterAE(2), filterAFBefore = filterAF(3), filterAF9Before = filterAF(9);
      EXPECT_EQ(ports.Call("CFEStat", "InputSizeConfig", {0, 640, 480}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AEWindowSet", {0, 2, x, 4, 16, 12, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AFWindowSet", {0, 3, x, 8, 24, 16, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AEWindowEnable", {0, 2, 1, 1}), 0u);
      EXPECT_EQ(set.inputW, b.algo ? 640u : set.inputW);
      EXPECT_EQ(set.aeAwbWindows[2].x, b.algo ? x : aeBefore.x);
      EXPECT_EQ(set.afWindows[3].x, b.algo ? x : afBefore.x);
      EXPECT_EQ(set.afWindows[3].width, b.algo ? 24u : afBefore.width);
      EXPECT_EQ(filterAE(2).x, b.filter ? x : filterAEBefore.x);
      // The filter places a focus window inside its margins: moved or not.
      EXPECT_EQ(filterAF(3).x != filterAFBefore.x, b.filter);
      // The sixteen-window record by Send.
      sCFEStatAFWindowsSet windows{};
      for (unsigned i = 0; i < 16; ++i) windows.window[i] = {x + 16 * i, 16, 16, 16};
      windows.enable[5] = 1;
      EXPECT_EQ(ports.Send("CFEStat", "AFWindowsSet", {0, 1}, &windows, sizeof windows), 0u);
      EXPECT_EQ(set.afWindows[9].x, b.algo ? x + 16 * 9 : af9Before.x);
      EXPECT_EQ(filterAF(9).x != filterAF9Before.x, b.filter);
      // A read answers from the filter when it is bound, else from the
      // control (the rig's engine has no register space: the control's
      // registers read back as zeros).
      sBTRect back{1, 1, 1, 1};
      EXPECT_EQ(ports.Receive("CFEStat", "AEWindowGet", {0, 2}, &back, sizeof back), 0u);
      EXPECT_EQ(back.x, b.filter ? x : 0u);
      // The components' regions and switches and the tile grids go the
      // same way.
      sBTRect filterTiles{};
      sBTRect const histBefore = set.componentRegions[3], tilesBefore = set.componentRegions[7];
      uint16_t const intervalBefore = set.tileIntervalX;
      sBTRect filterTilesBefore{};
      EXPECT_EQ(stat->ComponentRegionGet(static_cast<eCFEStatComponent>(7), &filterTilesBefore), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "ComponentRegionSet", {0, 3, x, 8, 320, 240, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "ComponentEnable", {0, 3, 1, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "TileSetup", {0, 40, 40, 0, 0, 40u * (x / 16 + 4), 480, 1}), 0u);
      EXPECT_EQ(ports.Call("CFEStat", "AFTileSetup", {0, 0, 0, 640, 480, 1}), 0u);
      EXPECT_EQ(set.componentRegions[3].x, b.algo ? x : histBefore.x);
      EXPECT_EQ(set.componentRegions[7].width, b.algo ? 40u * (x / 16 + 4) : tilesBefore.width);
      EXPECT_EQ(set.tileIntervalX, b.algo ? 40u : intervalBefore);
      EXPECT_EQ(set.componentRegions[15].width, b.algo ? 640u : set.componentRegions[15].width);
      EXPECT_EQ(stat->ComponentRegionGet(static_cast<eCFEStatComponent>(7), &filterTiles), 0u);
      EXPECT_EQ(filterTiles.width != filterTilesBefore.width, b.filter);
      EXPECT_EQ(ports.Call("CFEStat", "TileIntervalSet", {0, 80, 60, 1}), 0u);
      EXPECT_EQ(set.tileIntervalX, b.algo ? 80u : intervalBefore);
      EXPECT_EQ(set.tileIntervalY, b.algo ? 60u : set.tileIntervalY);

      // Malformed: refused by the targets bound (the filter's refusal and
      // the control's ORed) or by the ports, nothing changed.
      sBTRect const aeKept = set.aeAwbWindows[2], afKept = set.afWindows[3];
      sBTRect const filterAEKept = filterAE(2), filterAFKept = filterAF(3);
      uint64_t const refused = b.filter ? kFEStatRefused : kAlgoControlRefused;
      struct Bad {
        char const* what;
        char const* operation;
        std::initializer_list<uint64_t> args;
        uint64_t status;
      } const bad[] = {
          {"AE window 8", "AEWindowSet", {0, 8, 0, 0, 8, 8, 1}, refused},
          {"AE window -1", "AEWindowSet", {0, 0xFFFFFFFFull, 0, 0, 8, 8, 1}, refused},
          {"AF window 16", "AFWindowSet", {0, 16, 0, 0, 8, 8, 1}, refused},
          {"AWB window switch 9", "AWBWindowEnable", {0, 9, 1, 1}, refused},
          {"channel past the graph's", "AEWindowSet", {4, 2, 0, 0, 8, 8, 1}, CDSFlowPorts::kFailed},
          {"huge channel", "AFWindowSet", {0xFFFFFFFFFFull, 3, 0, 0, 8, 8, 1}, CDSFlowPorts::kFailed},
          {"region of component 16", "ComponentRegionSet", {0, 16, 0, 0, 8, 8, 1}, refused},
          {"region outside the input (the filter takes it)", "ComponentRegionSet", {0, 3, 640, 0, 8, 8, 1},
           b.algo ? uint64_t{kAlgoControlRefused} : 0u},
          {"tiles of a channel past the graph's", "TileSetup", {4, 40, 40, 0, 0, 8, 8, 1}, CDSFlowPorts::kFailed},
          {"switch on a channel past the graph's", "ComponentEnable", {9, 3, 1, 1}, CDSFlowPorts::kFailed},
          {"intervals on a channel past the graph's", "TileIntervalSet", {4, 80, 60, 1}, CDSFlowPorts::kFailed},
      };
      for (Bad const& c : bad) EXPECT_EQ(ports.Call("CFEStat", c.operation, c.args), c.status) << c.what;
      EXPECT_EQ(ports.Send("CFEStat", "AFWindowsSet", {0, 1}, &windows, sizeof windows - 1), CDSFlowPorts::kFailed)
          << "short window-set record";
      EXPECT_EQ(ports.Send("CFEStat", "AFWindowsSet", {0, 1}, nullptr, sizeof windows), CDSFlowPorts::kFailed)
          << "no window-set record";
      EXPECT_EQ(ports.Receive("CFEStat", "AFWindowGet", {0, 16}, &back, sizeof back), refused) << "read of window 16";
      EXPECT_EQ(set.aeAwbWindows[2].x, aeKept.x);
      EXPECT_EQ(set.afWindows[3].x, afKept.x);
      EXPECT_EQ(set.componentRegions[3].x, b.algo ? x : histBefore.x);
      EXPECT_EQ(filterAE(2).x, filterAEKept.x);
      EXPECT_EQ(filterAF(3).x, filterAFKept.x);
    }
  });
}

TEST_F(FlowPorts, TheControllersLifeCycleMakesAndRemovesTheGraphAndAChannelsFilters) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    auto* supply = new RailsSupply;
    auto* msc = new CDSControllerWendo("MSC", nullptr, 45, false, nullptr, 4, false, false, 81, &ports);
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->ChannelCount(), 4u);
    // The lens modules' rails are the board's power supply's.
    ASSERT_NE(msc->rails, nullptr);
    msc->rails->TurnOnPower(0, 1);
    EXPECT_TRUE(msc->rails->IsPowerOn(0, 1));
    EXPECT_TRUE(supply->IsPowerOn(0, 1));
    EXPECT_EQ(ports.Call("CPowerSupply", "IsPowerOn", {0, 1}), 1u);
    msc->rails->TurnOffPower(0, 1);
    EXPECT_FALSE(supply->IsPowerOn(0, 1));
    EXPECT_EQ(ports.Call("CPowerSupply", "IsPowerOn", {0, 1}), 0u);
    EXPECT_EQ(ports.Call("CPowerSupply", "TurnOnPower", {4, 1}), CDSFlowPorts::kFailed);
    EXPECT_EQ(msc->Setup(0x1), 0);
    EXPECT_TRUE(msc->BackEndInitialised());
    EXPECT_NE(flow->Sink(), nullptr);
    msc->ChannelSensorInfoGet(0);
    EXPECT_EQ(msc->ChannelHardwareSetup(0), 0);
    EXPECT_EQ(msc->ChannelHardwareSetup(4), -1);
    // The graph's lens controller serves the channels' lens commands.
    ASSERT_NE(msc->lensController, nullptr);
    EXPECT_EQ(msc->ChannelSetup(0), 0);
    EXPECT_NE(flow->Channel(0)->pool, nullptr);
    // The channel's focus filter and blur measure, from the graph, serve
    // its focus commands and blur-measure properties.
    sDSCChannelInfo* r = msc->Channel(0);
    ASSERT_NE(r->afFilter, nullptr);
    EXPECT_EQ(r->afFilter, r->flowAF);
    uint32_t viaPort = 0xFFFF, direct = 0xFFFF;
    int const status = r->afFilter->PropertyRead(0, 7, &viaPort);
    EXPECT_EQ(status, static_cast<int>(flow->AFGet(0)->PropertyRead(0, 7, &direct)));
    EXPECT_EQ(viaPort, direct);
    // The lens-shading defaults reach the channel's filter: its adaptive
    // shading, switched on by another, off again with method 1.
    CLSC2* lsc = flow->LSCGet(0);
    ASSERT_NE(lsc, nullptr);
    ASSERT_EQ(lsc->ALSEnableSet(true, 2, true), 0u);
    EXPECT_TRUE(lsc->Engine()->IsEnabled());
    EXPECT_EQ(msc->DefaultSetupLSC(0), 0);
    EXPECT_FALSE(lsc->Engine()->IsEnabled());
    EXPECT_EQ(lsc->Engine()->Method(), 1u);
    EXPECT_EQ(msc->DefaultSetupLSC(4), 0) << "no channel, no filter";
    // The channel's local tone mapping takes its size and mode through the
    // ports; malformed set-ups change nothing.
    ::CLTMWendo* ltm = flow->Channel(0)->hLTM;
    ASSERT_NE(ltm, nullptr);
    EXPECT_TRUE(ports.Has("CLTM", 0));
    EXPECT_FALSE(ports.Has("CLTM", 4));
    CLTMCoreLTM51 const* core = ltm->Driver()->Core();
    ASSERT_EQ(ports.Call("CLTM", "InitParamsSet", {0, 1920, 1080, 0}), 0u);
    ASSERT_TRUE(core->Initialized());
    EXPECT_EQ(core->State()->width, 1920u);
    EXPECT_EQ(core->State()->height, 1080u);
    EXPECT_EQ(ports.Call("CLTM", "ParamsReset", {0, 1280, 720}), 0u);
    EXPECT_EQ(core->State()->width, 1280u);
    // Its updates held and let go, a property written; the tone curve's
    // updates likewise where the channel has one; past the graph's channels
    // refused, nothing unserved.
    {
      uint64_t const before = ports.Unserved();
      EXPECT_EQ(ports.Call("CLTM", "UpdateSuspend", {0, 1}), 0u);
      EXPECT_TRUE(ltm->UpdateSuspended());
      EXPECT_EQ(ports.Call("CLTM", "UpdateResume", {0, 1}), 0u);
      EXPECT_FALSE(ltm->UpdateSuspended());
      ports.Call("CLTM", "PropertyWrite", {0, 0x204, 1, static_cast<uint64_t>(-1)});
      EXPECT_EQ(ports.Call("CLTM", "PropertyWrite", {0, 1ull << 32, 1, static_cast<uint64_t>(-1)}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CLTM", "UpdateSuspend", {4, 1}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CToneCurve", "UpdateSuspend", {4, 1}), CDSFlowPorts::kFailed);
      if (CToneCurve* curve = flow->Channel(0)->hGammaCurve) {
        EXPECT_EQ(ports.Call("CToneCurve", "UpdateSuspend", {0, 1}), 0u);
        EXPECT_TRUE(curve->UpdateSuspended());
        EXPECT_EQ(ports.Call("CToneCurve", "UpdateResume", {0, 1}), 0u);
        EXPECT_FALSE(curve->UpdateSuspended());
      }
      EXPECT_EQ(ports.Unserved(), before);
    }
    struct sBad {
      char const* operation;
      std::vector<uint64_t> args;
      bool refused;  // kFailed or the filter's non-zero status; else an unserved 0
    } const kBad[] = {
        {"InitParamsSet", {4, 1920, 1080, 0}, true},       // past the last channel
        {"InitParamsSet", {0, 0x10000, 1080, 0}, true},    // wider than the command carries
        {"InitParamsSet", {0, 1920, 0x10001, 0}, true},    // taller than the command carries
        {"InitParamsSet", {0, 40, 1080, 0}, true},         // narrower than the core's grid
        {"InitParamsSet", {0, 1920, 47, 0}, true},         // lower than the core's grid
        {"InitParamsSet", {0}, true},                      // no size
        {"ParamsReset", {9, 640, 480}, true},              // no such channel
        {"ParamsReset", {0, 0x1FFFF, 480}, true},          // too wide
        {"ModeGet", {0}, false},                           // not an operation of the port
    };
    for (sBad const& b : kBad) {
      uint64_t const unserved = ports.Unserved();
      uint64_t r = 0;
      switch (b.args.size()) {
        case 1: r = ports.Call("CLTM", b.operation, {b.args[0]}); break;
        case 3: r = ports.Call("CLTM", b.operation, {b.args[0], b.args[1], b.args[2]}); break;
        default: r = ports.Call("CLTM", b.operation, {b.args[0], b.args[1], b.args[2], b.args[3]}); break;
      }
      SCOPED_TRACE(b.operation);
      if (b.refused)
        EXPECT_NE(r, 0u);
      else
        EXPECT_EQ(ports.Unserved(), unserved + 1);
      EXPECT_EQ(core->State()->width, 1280u) << "the size in use is kept";
      EXPECT_EQ(core->State()->height, 720u);
    }
    // The controller's LTM parameters and an output's colour range reach
    // the channel's algorithm control through the ports: the LTM core's
    // grid of the size, the range's CSC configuration.
    sAlgoControlChDescr const& d = *flow->AlgoControl()->Descr(0);
    msc->UpdateLTMParam(0, {0, 0, 1920, 1080});
    sAlgoLTMGrid const grid = AlgoLTMGridOf(1920, 1080);
    EXPECT_EQ(d.clr.ltmGrid[0], grid.grid0);
    EXPECT_EQ(d.clr.ltmGrid[1], grid.grid1);
    EXPECT_EQ(d.clr.ltmGridBlock[0], grid.blockWidth);
    EXPECT_EQ(d.clr.ltmGridBlock[1], grid.blockHeight);
    EXPECT_EQ(core->State()->width, 1920u);
    EXPECT_EQ(msc->OutputColorRangeConfig(msc->Channel(0), 1, 2), 0);
    EXPECT_EQ(d.clr.csc[1].settings.outOffset[0], 4096);
    EXPECT_EQ(d.clr.csc[1].settings.outOffset[2], 32768);
    EXPECT_EQ(d.clr.csc[1].settings.highClip[1], 0xFFFFu);
    EXPECT_EQ(msc->ChannelTearDown(0), 0);
    EXPECT_EQ(flow->Channel(0)->pool, nullptr);
    EXPECT_EQ(r->afFilter, nullptr);
    EXPECT_EQ(r->blurM, nullptr);
    EXPECT_EQ(msc->TearDown(0x1), 0);
    EXPECT_FALSE(msc->BackEndInitialised());
    // These ports make no neural-accelerator client: none is handed out.
    EXPECT_EQ(msc->NuvoClient(), nullptr);
    void* client = msc;
    EXPECT_EQ(ports.Receive("CNuvoClient", "Port", {}, &client, sizeof client), CDSFlowPorts::kFailed);
    EXPECT_EQ(client, nullptr);
    delete msc;
    delete supply;
    EXPECT_EQ(ports.Flow(), nullptr);
  });
}

// The newest controller on its ports with the board's supply, set up by
// the test (its Setup) and torn down here.
struct ControllerSetUp {
  CDSFlowPorts ports{nullptr};
  RailsSupply* supply = new RailsSupply;
  CDSControllerWendo* msc = new CDSControllerWendo("MSC", nullptr, 45, false, nullptr, 4, false, false, 81, &ports);
  ~ControllerSetUp() {
    EXPECT_EQ(msc->TearDown(0x1), 0);
    delete msc;
    delete supply;
  }
};

// The infrared camera's projector repeat sequence (0x0259) reaches channel
// 3's infrared exposure filter as the controller's record: its count,
// flood count, group flag and pattern codes; the cancel (0x025A) clears
// it. Sequences the controller refuses (two floods in a row, floods at
// both ends, another channel) and records the port refuses (no infrared
// filter on the channel, a channel past the graph's, a record cut short or
// missing, more than twelve entries) leave the filter's sequence as it was.
TEST_F(FlowPorts, TheProjectorRepeatSequenceReachesTheInfraredCamerasExposureFilter) {
  Body([] {
    ControllerSetUp up;
    CDSFlowPorts& ports = up.ports;
    CDSControllerWendo* msc = up.msc;
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_NE(flow, nullptr);
    ASSERT_EQ(msc->Setup(0x1), 0);
    camera::testing::ExposureRepeat held;
    ASSERT_TRUE(camera::testing::ExposureRepeatGet(flow, 3, &held));
    EXPECT_FALSE(camera::testing::ExposureRepeatGet(flow, 0, &held)) << "channel 0 has no infrared filter";
    auto command = [&](uint16_t id, uint16_t channel, std::vector<uint16_t> const& strobes, uint32_t* disposition) {
      std::vector<uint8_t> q(id == 0x0259 ? 38 : 12, 0);
      std::memcpy(&q[4], &id, 2);
      std::memcpy(&q[8], &channel, 2);
      uint16_t const count = static_cast<uint16_t>(strobes.size());
      if (id == 0x0259) std::memcpy(&q[12], &count, 2);
      for (size_t i = 0; i < strobes.size(); ++i) std::memcpy(&q[14 + 2 * i], &strobes[i], 2);
      uint32_t reply = static_cast<uint32_t>(q.size());
      *disposition = 0;
      return msc->ChannelCommand(q.data(), static_cast<uint32_t>(q.size()), &reply, disposition, true);
    };
    uint32_t disposition = 0;
    // A dot, a flood, a dot: pattern codes 5, 3, 4 with one flood.
    EXPECT_EQ(command(0x0259, 3, {1, 4096, 2}, &disposition), 0);
    EXPECT_EQ(disposition, 0u);
    ASSERT_TRUE(camera::testing::ExposureRepeatGet(flow, 3, &held));
    EXPECT_EQ(held.count, 3u);
    EXPECT_EQ(held.advance, 1u) << "the flood count";
    EXPECT_EQ(std::vector<uint32_t>(held.codes, held.codes + 4), (std::vector<uint32_t>{5, 3, 4, 0}));
    struct Refused {
      char const* what;
      uint16_t channel;
      std::vector<uint16_t> strobes;
    } const refused[] = {
        {"floods at both ends", 3, {4096, 1, 4096}},
        {"two floods in a row", 3, {1, 4096, 4096}},
        {"the colour camera's channel", 0, {1, 2}},
    };
    for (Refused const& r : refused) {
      EXPECT_NE(command(0x0259, r.channel, r.strobes, &disposition), 0) << r.what;
      ASSERT_TRUE(camera::testing::ExposureRepeatGet(flow, 3, &held));
      EXPECT_EQ(held.count, 3u) << r.what;
      EXPECT_EQ(held.codes[0], 5u) << r.what;
    }
    // The port's own refusals.
    struct Record {
      uint8_t count, flood, multi, pad;
      uint32_t codes[12];
    } good{2, 0, 0, 0, {6, 7}}, many = good;
    many.count = 13;
    struct Bad {
      char const* what;
      uint64_t channel;
      void const* record;
      uint32_t size;
    } const bad[] = {
        {"a channel without an infrared filter", 0, &good, sizeof good},
        {"a channel past the graph's", 4, &good, sizeof good},
        {"a record cut short", 3, &good, sizeof good - 1},
        {"no record", 3, nullptr, 0},
        {"thirteen entries", 3, &many, sizeof many},
    };
    for (Bad const& b : bad) {
      EXPECT_NE(ports.Send("CAEBase", "ProjectorRepeatParamsSet", {b.channel, 1}, b.record, b.size), 0u) << b.what;
      ASSERT_TRUE(camera::testing::ExposureRepeatGet(flow, 3, &held));
      EXPECT_EQ(held.count, 3u) << b.what;
    }
    EXPECT_EQ(ports.Send("CAEBase", "ProjectorRepeatParamsSet", {3, 1}, &good, sizeof good), 0u);
    ASSERT_TRUE(camera::testing::ExposureRepeatGet(flow, 3, &held));
    EXPECT_EQ(held.count, 2u);
    EXPECT_EQ(held.codes[1], 7u);
    // The cancel: the projector off, no entries left.
    EXPECT_EQ(command(0x025A, 3, {}, &disposition), 0);
    ASSERT_TRUE(camera::testing::ExposureRepeatGet(flow, 3, &held));
    EXPECT_EQ(held.count, 0u);
    EXPECT_EQ(held.advance, 0u);
  });
}

// The exposure filters' multi-camera session ids and body detection
// through the ports: a session's ids reach the channel's filter (the
// infrared camera's its infrared one), body detection its engine; a channel
// without a filter, a count past six, fewer bytes than the count, no ids or
// a switch past a byte are refused and change nothing.
TEST_F(FlowPorts, TheExposureFiltersSessionsAndBodyDetectionThroughThePorts) {
  Body([] {
    ControllerSetUp up;
    CDSFlowPorts& ports = up.ports;
    CDSControllerWendo* msc = up.msc;
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_NE(flow, nullptr);
    ASSERT_EQ(msc->Setup(0x1), 0);
    for (unsigned long c = 0; c < 4; ++c) EXPECT_TRUE(ports.Has("CAEBase", c)) << c;
    EXPECT_FALSE(ports.Has("CAEBase", 4));
    uint8_t const ids[4] = {0, 0, 1, 255};
    EXPECT_EQ(ports.Send("CAEBase", "MultiCamSessionSet", {0, 4}, ids, 4), 0u);
    EXPECT_EQ(camera::testing::ExposureSessionId(flow, 0, 1), 0u);
    EXPECT_EQ(ports.Send("CAEBase", "MultiCamSessionSet", {3, 4}, ids, 4), 0u);
    EXPECT_EQ(camera::testing::ExposureSessionId(flow, 3, 3), 255u);
    uint32_t const body = camera::testing::ExposureBodyDetection(flow, 0);
    ASSERT_NE(body, 0xFFFFu);
    EXPECT_EQ(ports.Call("CAEBase", "AeBodyDetectionSet", {0, 1}), 0u);
    EXPECT_EQ(camera::testing::ExposureBodyDetection(flow, 0), 1u);
    uint8_t const other[7] = {2, 2, 2, 2, 2, 2, 2};
    struct Bad {
      char const* what;
      char const* operation;
      uint64_t a[2];
      void const* data;
      uint32_t size;
    } const bad[] = {
        {"a session for a channel past the graph's", "MultiCamSessionSet", {4, 4}, other, 4},
        {"seven ids", "MultiCamSessionSet", {0, 7}, other, 7},
        {"fewer bytes than the count", "MultiCamSessionSet", {0, 4}, other, 3},
        {"no ids", "MultiCamSessionSet", {0, 4}, nullptr, 0},
        {"body detection past a byte", "AeBodyDetectionSet", {0, 0x101}, nullptr, 0},
        {"body detection for a channel past the graph's", "AeBodyDetectionSet", {4, 0}, nullptr, 0},
    };
    for (Bad const& b : bad) {
      uint64_t const status = b.data ? ports.Send("CAEBase", b.operation, {b.a[0], b.a[1]}, b.data, b.size)
                                     : ports.Call("CAEBase", b.operation, {b.a[0], b.a[1]});
      EXPECT_NE(status, 0u) << b.what;
    }
    EXPECT_EQ(camera::testing::ExposureSessionId(flow, 0, 1), 0u);
    EXPECT_EQ(camera::testing::ExposureSessionId(flow, 3, 3), 255u);
    EXPECT_EQ(camera::testing::ExposureBodyDetection(flow, 0), 1u);
  });
}

// The white-balance filter's multi-camera session ids through the ports:
// the controller's four bytes reach the channel's filter, which gives the
// channel its own; a channel without a filter, a count past six, fewer
// bytes than the count or no ids are refused and change nothing.
TEST_F(FlowPorts, TheWhiteBalanceFiltersSessionsThroughThePorts) {
  Body([] {
    ControllerSetUp up;
    CDSFlowPorts& ports = up.ports;
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_NE(flow, nullptr);
    ASSERT_EQ(up.msc->Setup(0x1), 0);
    ASSERT_TRUE(ports.Has("CAWBBase", 0));
    EXPECT_FALSE(ports.Has("CAWBBase", 4));
    CAWBVelmor const* awb = flow->AWBGet(0);
    ASSERT_NE(awb, nullptr);
    EXPECT_EQ(awb->Session(0), 255u);
    uint8_t const ids[4] = {1, 0, 255, 255};
    EXPECT_EQ(ports.Send("CAWBBase", "MultiCamSessionSet", {0, 4}, ids, 4), 0u);
    EXPECT_EQ(awb->Session(0), 1u);
    uint8_t const other[7] = {2, 2, 2, 2, 2, 2, 2};
    struct Bad {
      char const* what;
      uint64_t a[2];
      void const* data;
      uint32_t size;
    } const bad[] = {
        {"a session for a channel past the graph's", {4, 4}, other, 4},
        {"seven ids", {0, 7}, other, 7},
        {"fewer bytes than the count", {0, 4}, other, 3},
        {"no ids", {0, 4}, nullptr, 0},
    };
    for (Bad const& b : bad)
      EXPECT_NE(ports.Send("CAWBBase", "MultiCamSessionSet", {b.a[0], b.a[1]}, b.data, b.size), 0u) << b.what;
    EXPECT_EQ(awb->Session(0), 1u);
    // None: the filter's channel leaves the session.
    uint8_t const none[4] = {255, 255, 255, 255};
    EXPECT_EQ(ports.Send("CAWBBase", "MultiCamSessionSet", {0, 4}, none, 4), 0u);
    EXPECT_EQ(awb->Session(0), 255u);
  });
}

// The exposure filter's part of a channel start through the ports: the
// processing divider reaches the channel's filter, a pair's master holds
// its slave's updates, the projector's value reaches the capture start;
// a channel without a filter, a divider of 0 or past 16 bits, a channel
// past the graph's to hold or resume on, and a value past 32 bits are
// refused and change nothing.
TEST_F(FlowPorts, TheExposureFiltersChannelStartCallsThroughThePorts) {
  Body([] {
    ControllerSetUp up;
    CDSFlowPorts& ports = up.ports;
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_NE(flow, nullptr);
    ASSERT_EQ(up.msc->Setup(0x1), 0);
    ASSERT_EQ(camera::testing::ExposureProcessFrequency(flow, 0), 1u);
    EXPECT_EQ(ports.Call("CAEBase", "ProcessFreqSet", {0, 4, 1}), 0u);
    EXPECT_EQ(camera::testing::ExposureProcessFrequency(flow, 0), 4u);
    ASSERT_EQ(camera::testing::ExposureAutoSuspendMask(flow, 1), 0u);
    EXPECT_EQ(ports.Call("CAEBase", "UpdateSuspendAutoResume", {1, 0, 1, 1}), 0u);
    EXPECT_EQ(camera::testing::ExposureAutoSuspendMask(flow, 1), 0x2u);
    EXPECT_EQ(ports.Call("CAEBase", "CaptureStartInit", {0, 3600}), 0u);
    EXPECT_EQ(ports.Call("CAEBase", "CaptureStartInit", {3, 3600}), 0u);
    struct Bad {
      char const* what;
      char const* operation;
      uint64_t a[4];
    } const bad[] = {
        {"a divider for a channel past the graph's", "ProcessFreqSet", {4, 2, 1}},
        {"a divider of 0", "ProcessFreqSet", {0, 0, 1}},
        {"a divider past 16 bits", "ProcessFreqSet", {0, 0x10001, 1}},
        {"a hold on a channel past the graph's", "UpdateSuspendAutoResume", {4, 0, 1, 1}},
        {"a hold of a channel past the graph's", "UpdateSuspendAutoResume", {1, 4, 1, 1}},
        {"a resume on a channel past the graph's", "UpdateSuspendAutoResume", {1, 0, 7, 1}},
        {"a capture start on a channel past the graph's", "CaptureStartInit", {4, 3600}},
        {"a projector value past 32 bits", "CaptureStartInit", {0, 0x100000000ull}},
    };
    for (Bad const& b : bad)
      EXPECT_NE(ports.Call("CAEBase", b.operation, {b.a[0], b.a[1], b.a[2], b.a[3]}), 0u) << b.what;
    EXPECT_EQ(camera::testing::ExposureProcessFrequency(flow, 0), 4u);
    EXPECT_EQ(camera::testing::ExposureAutoSuspendMask(flow, 1), 0x2u);
  });
}

// The graph's phase-detection filter behind the controller: its port serves
// the channels' focus commands, the host's properties 1920-1938 reach it and
// read back, and the ports' operations reach its wrappers; malformed calls
// are refused with the filter's settings kept.
TEST_F(FlowPorts, ThePhaseDetectionFilterServesTheControllerThroughThePorts) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    auto* msc = new CDSControllerWendo("MSC", nullptr, 45, false, nullptr, 4, false, false, 81, &ports);
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_NE(flow, nullptr);
    // One port for the controller's two uses; the graph makes the filter
    // with its back end, until then the port refuses.
    ASSERT_NE(msc->pdafFilter, nullptr);
    EXPECT_EQ(msc->flowPDAF, msc->pdafFilter);
    ASSERT_EQ(flow->PDAF(), nullptr);
    EXPECT_FALSE(ports.Has("CPDAF", 0));
    EXPECT_EQ(msc->pdafFilter->PropertyWrite(0, 1920, 0, -1), -1);
    EXPECT_EQ(msc->pdafFilter->focusHint(0), -1);
    ASSERT_EQ(msc->Setup(0x1), 0);
    CPDAF* pdaf = flow->PDAF();
    ASSERT_NE(pdaf, nullptr);
    ASSERT_TRUE(pdaf->Spawned()) << "the filter's task runs once the graph starts";
    for (unsigned long c = 0; c < 4; ++c) EXPECT_TRUE(ports.Has("CPDAF", c)) << c;
    EXPECT_FALSE(ports.Has("CPDAF", 4));
    EXPECT_FALSE(msc->pdafFilter->isEnabled(0)) << "not configured";
    EXPECT_EQ(ports.Call("CPDAF", "isEnabled", {0}), 0u);

    // The channel's capture has no phase-detect pixels: nothing configured.
    EXPECT_EQ(ports.Call("CPDAF", "SensorSetup", {0}), 0u);
    EXPECT_FALSE(pdaf->isEnabled(0));
    // Channel 0 configured with descriptor 3 (a zeroed calibration unit).
    PDAF::SensorDescr const descr = *PDAF::SensorDescr::Get(3);
    auto unit = std::make_unique<PDAF::SensorUnit>();
    std::memset(unit.get(), 0, sizeof *unit);
    PDAF::Sensor const sensor{&descr, unit.get(), 0, 0, 4224, 3176, 1, 1, PDAF::INTENT_PHOTO, 0};
    ASSERT_EQ(pdaf->configure(0, sensor), 0u);
    EXPECT_TRUE(msc->pdafFilter->isEnabled(0));
    EXPECT_EQ(ports.Call("CPDAF", "isEnabled", {0}), 1u);
    EXPECT_EQ(ports.Call("CPDAF", "isEnabled", {1}), 0u);

    // The host's properties: written, then read back as stored.
    struct sProperty {
      uint32_t id, value;
    } const kProperties[] = {{1920, 0}, {1922, 1}, {1925, 3}, {1927, 1}, {1931, 1}, {1935, 0x1234}, {1937, 2}};
    for (sProperty const& p : kProperties) {
      SCOPED_TRACE(p.id);
      EXPECT_EQ(msc->PropertyWrite(0, p.id, p.value), 0);
      uint32_t v = 0xDEAD;
      EXPECT_EQ(msc->PropertyRead(0, p.id, &v), 0);
      EXPECT_EQ(v, p.value);
    }
    EXPECT_EQ(pdaf->EnginePool().protocol(), PDAF::PixelEngine::LOCAL);
    // Through the channel commands' port too.
    EXPECT_EQ(msc->pdafFilter->PropertyWrite(0, 1920, 1, -1), 0);
    uint32_t protocol = 9;
    EXPECT_EQ(msc->PropertyRead(0, 1920, &protocol), 0);
    EXPECT_EQ(protocol, 1u);

    // Malformed: each refused, the stored settings kept.
    uint8_t record[160] = {};
    uint32_t out = 0;
    struct sBad {
      char const* what;
      uint64_t status;
    };
    sBad const kBad[] = {
        {"a property read past the filter's channels", ports.Receive("CPDAF", "PropertyRead", {4, 1920}, &out, 4)},
        {"a property read with no room for the value", ports.Receive("CPDAF", "PropertyRead", {0, 1920}, &out, 2)},
        {"a property the filter does not keep", ports.Receive("CPDAF", "PropertyRead", {0, 1921}, &out, 4)},
        {"a property of a channel never configured", ports.Receive("CPDAF", "PropertyRead", {1, 1925}, &out, 4)},
        {"a property write past the filter's channels", ports.Call("CPDAF", "PropertyWrite", {4, 1920, 0})},
        {"a focus-now record one byte short", ports.Send("CPDAF", "focusNow", {0}, record, 43)},
        {"a focus-now without a record", ports.Call("CPDAF", "focusNow", {0})},
        {"AF windows one byte short", ports.Send("CPDAF", "setUserDefinedROI", {0, 1}, record, 143)},
        {"AF windows past the filter's channels", ports.Send("CPDAF", "setUserDefinedROI", {5, 1}, record, 144)},
        {"AF windows of a channel never configured", ports.Send("CPDAF", "setUserDefinedROI", {1, 1}, record, 144)},
        {"a visible rectangle past the filter's channels", ports.Call("CPDAF", "setVisibleRect", {4, 0, 0, 10, 10, 1})},
        {"a multi-camera behaviour past the last", ports.Call("CPDAF", "setMultiCamBehavior", {8})},
        {"a negative multi-camera behaviour", ports.Call("CPDAF", "setMultiCamBehavior", {0xFFFFFFFFu})},
        {"a sensor set-up past the filter's channels", ports.Call("CPDAF", "SensorSetup", {4})},
    };
    for (sBad const& b : kBad) EXPECT_NE(b.status, 0u) << b.what;
    EXPECT_EQ(ports.Call("CPDAF", "isEnabled", {4}), 0u);
    uint32_t v = 0xDEAD;
    EXPECT_EQ(msc->PropertyRead(4, 1920, &v), -1) << "no such channel";
    EXPECT_EQ(msc->PropertyRead(1, 1925, &v), -1) << "a channel never configured";
    EXPECT_EQ(v, 0xDEADu);
    EXPECT_EQ(msc->PropertyRead(0, 1920, &v), 0);
    EXPECT_EQ(v, 1u) << "the protocol kept";
    EXPECT_EQ(pdaf->MultiCamBehavior(), PDAF_MULTICAM_MASTER_ONLY);
    EXPECT_TRUE(pdaf->isEnabled(0));

    // Well-formed: the windows (16 weighted: a tap), the visible rectangle,
    // the behaviour, a focus-now.
    for (unsigned k = 0; k < 16; ++k) {
      uint16_t const w[4] = {static_cast<uint16_t>(100 + k), 200, 50, 60};
      std::memcpy(record + 8 * k, w, sizeof w);
      record[128 + k] = 1;
    }
    EXPECT_EQ(ports.Send("CPDAF", "setUserDefinedROI", {0, 1}, record, 144), 0u);
    EXPECT_EQ(ports.Call("CPDAF", "setVisibleRect", {0, 10, 20, 300, 400, 1}), 0u);
    sCIspRectNormalized const visible = pdaf->VisibleRect(0);
    EXPECT_EQ(visible.x, 10u);
    EXPECT_EQ(visible.width, 300u);
    EXPECT_EQ(ports.Call("CPDAF", "setMultiCamBehavior", {PDAF_MULTICAM_ALL}), 0u);
    EXPECT_EQ(pdaf->MultiCamBehavior(), PDAF_MULTICAM_ALL);
    uint8_t focusNow[44] = {};
    focusNow[sCIspCmdVelmorChAFFocusNow::kPdafAllowed] = 1;
    focusNow[sCIspCmdVelmorChAFFocusNow::kLockWhenDone] = 1;
    EXPECT_EQ(ports.Send("CPDAF", "focusNow", {0}, focusNow, sizeof focusNow), 0u);

    EXPECT_EQ(msc->TearDown(0x1), 0);
    delete msc;
    EXPECT_EQ(ports.Flow(), nullptr);
    void* port = &ports;
    EXPECT_EQ(ports.Receive("CPDAF", "Port", {}, &port, sizeof port), CDSFlowPorts::kFailed) << "no graph, no filter";
    EXPECT_EQ(port, nullptr);
  });
}

// The board configuration's tunables through the ports: the channel
// start's high-performance set-up loads the flags' mode into both pipes,
// the raw-reprocessing tunables put both pipes back in the default mode
// (nothing written when they are in it; unloading writes nothing), and the
// channel's real-time DMA reservations are taken and given up. Without a
// configuration or a manager each is refused, as is a channel past 3; an
// operation the configuration does not serve here is counted.
class FlowPortsTunables : public FlowPorts {
 protected:
  void Plug() override {
    FlowPorts::Plug();
    ASSERT_TRUE(bus.Attach(wrapper.base(), wrapper));
  }
  isp::RegisterBlock wrapper{"core-wrapper", TunableManager::kCoreWrapperBase, 0x10000, &hw.log()};
};

TEST_F(FlowPortsTunables, TheChannelsTunablesReachTheBoardConfigurationAndTheManager) {
  Body([this] {
    CDSFlowPorts ports(nullptr);
    for (char const* op : {"LoadRawReprocessingTunables", "UnloadRawReprocessingTunables", "IspHPerfBlockInit"})
      EXPECT_EQ(ports.Call("CSystemConfigurator", op, {0}), CDSFlowPorts::kFailed) << op;
    EXPECT_FALSE(ports.Has("CTunableManager", 0));
    EXPECT_EQ(ports.Call("CTunableManager", "InitRTDmaConfig", {0, 0}), CDSFlowPorts::kFailed);
    camera::fakes::Recorder::Instance().Default("ChipIDGet", 10);
    {
      CSystemConfigurator configurator;
      TunableManager* tm = TunableManager::GetInstance();
      ASSERT_NE(tm, nullptr);
      size_t const start = hw.log().Size();
      EXPECT_EQ(ports.Call("CSystemConfigurator", "IspHPerfBlockInit", {0, 1, 0, 0}), 0u);
      EXPECT_EQ(tm->mode, 8u);
      EXPECT_EQ(hw.log().Size() - start, 802u);
      EXPECT_EQ(ports.Call("CSystemConfigurator", "IspHPerfBlockInit", {0, 1, 0, 1}), 0u);
      EXPECT_EQ(tm->mode, 6u);
      EXPECT_EQ(ports.Call("CSystemConfigurator", "IspHPerfBlockInit", {0, 1, 0, 0}), 0u);
      ASSERT_EQ(tm->mode, 8u);

      // Channel 1's reservations of mode 8 (statistics path 1: ids 1, 5 and
      // 43, writes of 2289 + 33 + 1), then given up.
      struct Has {
        unsigned long channel;
        bool has;
      } const has[] = {{0, true}, {3, true}, {4, false}, {~0ul, false}};
      for (Has const& k : has) EXPECT_EQ(ports.Has("CTunableManager", k.channel), k.has) << k.channel;
      uint32_t r = 0, w = 0;
      EXPECT_EQ(ports.Call("CTunableManager", "InitRTDmaConfig", {1, 0}), 0u);
      EXPECT_EQ(tm->GetRTBWR(1, r, w), 2323u);
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(w, 2323u);
      EXPECT_EQ(ports.Call("CTunableManager", "InitRTDmaConfig", {4, 0}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CTunableManager", "InitRTDmaConfig", {1, 1}), 0u);
      EXPECT_EQ(tm->GetRTBWR(1, r, w), 0u);
      struct Case {
        char const* operation;
        size_t writes;  // both pipes' 401 rows, or none
      } const cases[] = {{"LoadRawReprocessingTunables", 802},
                         {"LoadRawReprocessingTunables", 0},
                         {"UnloadRawReprocessingTunables", 0}};
      for (Case const& k : cases) {
        size_t const before = hw.log().Size();
        EXPECT_EQ(ports.Call("CSystemConfigurator", k.operation, {3}), 0u) << k.operation;
        EXPECT_EQ(hw.log().Size() - before, k.writes) << k.operation;
        EXPECT_EQ(tm->mode, 0u) << k.operation;
      }
      uint64_t const unserved = ports.Unserved();
      EXPECT_EQ(ports.Call("CSystemConfigurator", "LoadUnitTestTunables", {}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Unserved(), unserved + 1);
    }
    EXPECT_EQ(TunableManager::GetInstance(), nullptr);
    camera::fakes::Recorder::Instance().Reset();
  });
}

// The sensor interfaces' set-up at a channel start: a channel's queue
// connection carries its sensor interface from the board's record, its
// latency factor and the single-stream byte come from the board
// configuration, and the queue chain and latency tolerance reach the front
// end's registers. Without the configuration or the driver, for a channel
// the board lacks, a record of another size, an interface past the four or
// a value past 32 bits: refused, no register written.
TEST_F(FlowPorts, TheSensorInterfacesQueueChainsReachTheBoardAndTheFrontEnd) {
  Body([this] {
    CDSFlowPorts ports(nullptr);
    sQueueConnectivity q;
    for (char const* op : {"LatencyToleranceFactorGet", "SingleStreamGet"})
      EXPECT_EQ(ports.Call("CSystemConfigurator", op, {0}), CDSFlowPorts::kFailed) << op << " without a configuration";
    EXPECT_EQ(ports.Receive("CSystemConfigurator", "QueueConnectivityGet", {0}, &q, sizeof q), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CConfigDrvWendo", "SensorInterfaceQChainSet", {1, 0xF}), CDSFlowPorts::kFailed) << "no driver";
    {
      CSystemConfigurator configurator;
      ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(80));
      ASSERT_NE(CSystemConfigurator::ConnectivitiesGet(0), nullptr);
      int32_t const sif = CSystemConfigurator::ConnectivitiesGet(0)->SIF;
      ASSERT_GE(sif, 0) << "channel 0 of board 80 has a sensor interface";
      EXPECT_EQ(ports.Receive("CSystemConfigurator", "QueueConnectivityGet", {0}, &q, sizeof q), 0u);
      EXPECT_EQ(q.sensorInterface, sif);
      EXPECT_EQ(q.queueList, -1) << "the board names no queue list";
      EXPECT_EQ(ports.Receive("CSystemConfigurator", "QueueConnectivityGet", {5}, &q, sizeof q), 0u);
      EXPECT_EQ(q.sensorInterface, -1) << "channel 5 has none";
      configurator.LatencyToleranceFactorSet(2, 3);
      EXPECT_EQ(ports.Call("CSystemConfigurator", "LatencyToleranceFactorGet", {2}), 3u);
      EXPECT_EQ(ports.Call("CSystemConfigurator", "LatencyToleranceFactorGet", {0}), 0u) << "none set";
      configurator.SysConfigGet()->singleStream = 1;
      EXPECT_EQ(ports.Call("CSystemConfigurator", "SingleStreamGet", {}), 1u);
      struct Bad {
        char const* what;
        uint64_t channel;
        uint32_t size;
      } const bad[] = {{"a channel the board lacks", 6, sizeof q},
                       {"a channel past 31 bits", 1ull << 31, sizeof q},
                       {"a record a byte short", 0, sizeof q - 1},
                       {"a record a byte long", 0, sizeof q + 1}};
      for (Bad const& b : bad) {
        uint8_t record[sizeof q + 1] = {};
        EXPECT_EQ(ports.Receive("CSystemConfigurator", "QueueConnectivityGet", {b.channel}, record, b.size),
                  CDSFlowPorts::kFailed) << b.what;
      }
      EXPECT_EQ(ports.Call("CSystemConfigurator", "LatencyToleranceFactorGet", {1ull << 32}), CDSFlowPorts::kFailed);
      CSystemConfigurator::ChannelMappingRelease();
    }
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    ASSERT_NE(drv, nullptr);
    Recorder::Instance().Default("ChipRevGet", 0);
    EXPECT_EQ(ports.Call("CConfigDrvWendo", "SensorInterfaceQChainSet", {1, 0xFF0}), 0u);
    EXPECT_EQ(Fe(0x807C), 0xFF0u) << "interface 1's queue chain";
    EXPECT_EQ(ports.Call("CConfigDrvWendo", "SIFLatencyToleranceFactorSet", {1, 3}), 0u);
    EXPECT_EQ(Fe(0x8084), (0x100000u / 3) & 0xFFFF) << "interface 1's latency tolerance";
    hw.log().Clear();
    struct BadWrite {
      char const* what;
      char const* operation;
      uint64_t interface, value;
    } const badWrites[] = {{"an interface past the four", "SensorInterfaceQChainSet", 4, 1},
                           {"an interface far past the four", "SIFLatencyToleranceFactorSet", ~0ull, 1},
                           {"a chain past 32 bits", "SensorInterfaceQChainSet", 0, 1ull << 32},
                           {"a factor past 32 bits", "SIFLatencyToleranceFactorSet", 0, 1ull << 32}};
    for (BadWrite const& b : badWrites)
      EXPECT_EQ(ports.Call("CConfigDrvWendo", b.operation, {b.interface, b.value}), CDSFlowPorts::kFailed) << b.what;
    EXPECT_TRUE(hw.log().Entries().empty());
    Recorder::Instance().Reset();
  });
}

// The frame history's synchronised groups and their refresh, the
// pipelines' decimation level and the board configuration the controller
// takes as its own: each reaches its object; without the object, with a
// record of another size, more groups than three, a level past the
// pipelines or a value past 32 bits, refused with nothing changed.
TEST_F(FlowPorts, TheHistorysGroupsTheDecimationLevelAndTheBoardConfigurationThroughThePorts) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    // Three member masks, then channels 0-3's group bytes.
    uint8_t record[16] = {};
    uint32_t const masks[3] = {0x3, 0, 0};
    std::memcpy(record, masks, sizeof masks);
    uint8_t const groups[4] = {0, 0, 255, 255};
    std::memcpy(record + 12, groups, sizeof groups);
    EXPECT_EQ(ports.Send("CTimeMachine", "MultiCamSessionsCreate", {1, 1}, record, sizeof record), CDSFlowPorts::kFailed)
        << "no graph";
    EXPECT_EQ(ports.Call("CTimeMachine", "CurrTMSyncInfo", {}), CDSFlowPorts::kFailed) << "no graph";
    EXPECT_EQ(ports.Call("CTimeMachine", "PDEEnable", {0, 1, 0}), CDSFlowPorts::kFailed) << "no graph";
    EXPECT_EQ(ports.Call("CImageFlow", "AllocatePDEBuffers", {0}), CDSFlowPorts::kFailed) << "no graph";
    EXPECT_EQ(ports.Call("CPipelineDecimationService", "LevelSet", {2, 60}), CDSFlowPorts::kFailed) << "no service";
    EXPECT_EQ(ports.Call("CPipelineDecimationService", "AddOrModifyOneConfig", {17, 0, 1, 8}), CDSFlowPorts::kFailed)
        << "no service";
    float none = 0;
    EXPECT_EQ(ports.Receive("CPipelineDecimationService", "IsSlotReadyToRun", {21, 0, 1}, &none, sizeof none),
              CDSFlowPorts::kFailed)
        << "no service";
    EXPECT_EQ(ports.Call("CSystemConfiguratorWendo", "Create", {0}), CDSFlowPorts::kFailed) << "no configuration";
    {
      CPipelineDecimationService decimation;
      EXPECT_EQ(decimation.Level(), -1);
      EXPECT_EQ(ports.Call("CPipelineDecimationService", "LevelSet", {2, 60}), 0u);
      EXPECT_EQ(decimation.Level(), 2);
      EXPECT_EQ(decimation.LevelRate(2), 60u);
      EXPECT_EQ(ports.Call("CPipelineDecimationService", "LevelSet", {7, 30}), CDSFlowPorts::kFailed) << "past the pipelines";
      EXPECT_EQ(ports.Call("CPipelineDecimationService", "LevelSet", {1ull << 32, 30}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CPipelineDecimationService", "LevelSet", {1, 1ull << 32}), CDSFlowPorts::kFailed);
      EXPECT_EQ(decimation.Level(), 2) << "a refused level kept";
      // The preview stage's configuration on the default pipeline: one
      // frame in 8; an id past 16 bits or a word past 32 refused.
      EXPECT_EQ(ports.Call("CPipelineDecimationService", "AddOrModifyOneConfig", {17, 0, 1, 8}), 0u);
      int slot = -1, pipeline = -1;
      uint32_t pattern = 0, period = 0;
      EXPECT_EQ(decimation.GetConfigSetting(17, slot, pipeline, &pattern, &period), 0);
      EXPECT_EQ(pipeline, 0);
      EXPECT_EQ(pattern, 1u);
      EXPECT_EQ(period, 8u);
      EXPECT_EQ(ports.Call("CPipelineDecimationService", "AddOrModifyOneConfig", {1ull << 16, 0, 1, 8}),
                CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CPipelineDecimationService", "AddOrModifyOneConfig", {17, 0, 1, 1ull << 32}),
                CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CPipelineDecimationService", "AddOrModifyOneConfig", {17, 0, 1, 33}), CDSFlowPorts::kFailed)
          << "a period past 32";
      // The odometry stage's interval: -1 without its slot, then one frame
      // in 8.
      float interval = 0;
      EXPECT_EQ(ports.Receive("CPipelineDecimationService", "IsSlotReadyToRun", {21, 0, 1}, &interval, sizeof interval), 0u);
      EXPECT_EQ(interval, -1.0f);
      EXPECT_EQ(ports.Call("CPipelineDecimationService", "AddOrModifyOneConfig", {21, 0, 1, 8}), 0u);
      EXPECT_EQ(ports.Receive("CPipelineDecimationService", "IsSlotReadyToRun", {21, 0, 1}, &interval, sizeof interval), 0u);
      EXPECT_EQ(interval, 8.0f);
      // Each ask is one frame on: the stage runs once more in the next 8.
      unsigned runs = 0;
      for (uint64_t frame = 2; frame <= 9; ++frame) {
        ports.Receive("CPipelineDecimationService", "IsSlotReadyToRun", {21, 0, frame}, &interval, sizeof interval);
        runs += interval == 8.0f;
      }
      EXPECT_EQ(runs, 1u);
      EXPECT_EQ(ports.Receive("CPipelineDecimationService", "IsSlotReadyToRun", {21, 0, 1}, &interval, 2),
                CDSFlowPorts::kFailed);
    }
    {
      CSystemConfigurator configurator;
      EXPECT_EQ(ports.Call("CSystemConfiguratorWendo", "Create", {0}), 0u) << "the image's own configuration";
    }
    ASSERT_NO_FATAL_FAILURE(ChannelZeroUp(ports));
    CTimeMachineFilter* tm = ports.Flow()->TimeMachine();
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(ports.Send("CTimeMachine", "MultiCamSessionsCreate", {1, 1}, record, sizeof record), 0u);
    EXPECT_TRUE(tm->History().SyncEnabled());
    EXPECT_EQ(tm->History().Group(0)->configuredMask, 0x3u);
    EXPECT_EQ(tm->History().ChannelGroup(1), 0);
    EXPECT_EQ(tm->History().ChannelGroup(2), 255);
    EXPECT_EQ(ports.Call("CTimeMachine", "CurrTMSyncInfo", {}), 0u);
    // The host's depth outputs (0x5003) reach the channel's history: the
    // first output's byte is its depth switch; a channel past the
    // history's is refused and changes nothing.
    struct Depth {
      uint64_t channel, first, second;
      uint64_t status;
      uint8_t on;  // channel 0's switch after it
    } const depth[] = {{0, 1, 0, 0, 1}, {0, 0, 1, 0, 0}, {0, 7, 1, 0, 1}, {9, 0, 0, CDSFlowPorts::kFailed, 1}};
    for (Depth const& d : depth) {
      EXPECT_EQ(ports.Call("CTimeMachine", "PDEEnable", {d.channel, d.first, d.second}), d.status) << d.channel;
      EXPECT_EQ(tm->History().Descr(0)->pdeEnable, d.on) << d.channel << " " << d.first;
    }
    EXPECT_EQ(ports.Call("CImageFlow", "AllocatePDEBuffers", {0}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "AllocatePDEBuffers", {9}), CDSFlowPorts::kFailed) << "past the channels";
    // The channel commands' modes and lock reach the channel's history: the
    // slave camera's processing mode, the capture mode asked and the local
    // tone mapping's lock; a channel past the history's or a mode past 32
    // bits is refused and changes nothing, nothing unserved.
    {
      auto const* d = tm->History().Descr(0);
      uint64_t const before = ports.Unserved();
      EXPECT_EQ(ports.Call("CTimeMachine", "SlaveCameraProcessingConfig", {0, 2}), 0u);
      EXPECT_EQ(d->slaveCamProcMode, 2u);
      EXPECT_EQ(ports.Call("CTimeMachine", "CaptureConfig", {0, 1}), 0u);
      EXPECT_EQ(d->captureModeRequested, 1u);
      EXPECT_EQ(ports.Call("CTimeMachine", "LockLTM", {0, 1}), 0u);
      EXPECT_EQ(d->lockLTM, 1u);
      EXPECT_EQ(ports.Call("CTimeMachine", "LockLTM", {0, 0}), 0u);
      EXPECT_EQ(d->lockLTM, 0u);
      for (char const* op : {"SlaveCameraProcessingConfig", "CaptureConfig", "LockLTM"}) {
        EXPECT_EQ(ports.Call("CTimeMachine", op, {9, 1}), CDSFlowPorts::kFailed) << op << " past the channels";
        EXPECT_EQ(ports.Call("CTimeMachine", op, {1ull << 16, 1}), CDSFlowPorts::kFailed) << op << " a channel word past 16 bits";
      }
      EXPECT_EQ(ports.Call("CTimeMachine", "SlaveCameraProcessingConfig", {0, 1ull << 32}), CDSFlowPorts::kFailed);
      EXPECT_EQ(ports.Call("CTimeMachine", "CaptureConfig", {0, 1ull << 32}), CDSFlowPorts::kFailed);
      EXPECT_EQ(d->slaveCamProcMode, 2u);
      EXPECT_EQ(d->captureModeRequested, 1u);
      EXPECT_EQ(d->lockLTM, 0u);
      EXPECT_EQ(ports.Unserved(), before);
    }
    struct Bad {
      char const* what;
      uint64_t create, count;
      uint32_t size;
    } const bad[] = {{"a record a byte short", 1, 1, sizeof record - 1},
                     {"no record", 1, 1, 0},
                     {"a count past 32 bits", 1, 1ull << 32, sizeof record}};
    for (Bad const& b : bad) {
      uint64_t const status = b.size ? ports.Send("CTimeMachine", "MultiCamSessionsCreate", {b.create, b.count}, record, b.size)
                                     : ports.Call("CTimeMachine", "MultiCamSessionsCreate", {b.create, b.count});
      EXPECT_EQ(status, CDSFlowPorts::kFailed) << b.what;
      EXPECT_EQ(tm->History().Group(0)->configuredMask, 0x3u) << b.what;
    }
    // Four groups asked make three: the history reads no mask past the third.
    EXPECT_EQ(ports.Send("CTimeMachine", "MultiCamSessionsCreate", {1, 4}, record, sizeof record), 0u) << "four groups";
    EXPECT_EQ(tm->History().Group(0)->configuredMask, 0x3u) << "four groups";
    EXPECT_EQ(tm->History().ChannelGroup(1), 0) << "four groups";
    EXPECT_EQ(ports.Send("CTimeMachine", "MultiCamSessionsCreate", {0, 6}, record, sizeof record), 0u) << "the groups gone";
    EXPECT_FALSE(tm->History().SyncEnabled());
    EXPECT_EQ(tm->History().ChannelGroup(1), 255);
    ASSERT_NO_FATAL_FAILURE(ChannelZeroDown(ports));
  });
}

// The back channel's properties (0x1600-0x16FF) reach the image's client
// when there is one: a write answers the client's status, a read its
// value (the record's value field as it came when the client refuses it).
// Before the client exists both fail, rather than answering success with
// nothing done.
TEST_F(FlowPorts, BackChannelPropertiesReachTheImagesClient) {
  Body([] {
    ControllerSetUp up;
    ASSERT_EQ(up.msc->Setup(0x1), 0);
    auto command = [&](uint16_t id, uint32_t property, uint32_t value, uint32_t* back) {
      std::vector<uint8_t> q(20, 0);
      std::memcpy(&q[4], &id, 2);
      std::memcpy(&q[12], &property, 4);
      std::memcpy(&q[16], &value, 4);
      uint32_t reply = static_cast<uint32_t>(q.size()), disposition = 0;
      int const result = up.msc->ChannelCommand(q.data(), static_cast<uint32_t>(q.size()), &reply, &disposition, true);
      std::memcpy(back, &q[16], 4);
      return CIspCmdStatusFromResult(result, disposition);
    };
    uint32_t back = 0;
    EXPECT_FALSE(up.ports.Has("CRPCClient", 0));
    for (uint32_t property : {0x1601u, 0x1602u, 0x1603u}) {
      EXPECT_EQ(command(0x0122, property, 1, &back), 1u) << std::hex << property;
      EXPECT_EQ(command(0x0123, property, 0xEE, &back), 1u) << std::hex << property;
      EXPECT_EQ(back, 0xEEu) << std::hex << property;
    }
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    EXPECT_TRUE(up.ports.Has("CRPCClient", 3));
    Recorder::Instance().Reset();
    EXPECT_EQ(command(0x0122, 0x1603, 20, &back), 0u);
    auto const recorded = [](std::string const& call) {
      for (std::string const& c : Recorder::Instance().Calls())
        if (c == call) return true;
      return false;
    };
    EXPECT_TRUE(recorded("CRPCClient::PropertyWrite(5635, 20)"));
    Recorder::Instance().Default("CRPCClient::PropertyValue", 20);
    EXPECT_EQ(command(0x0123, 0x1603, 0xEE, &back), 0u);
    EXPECT_TRUE(recorded("CRPCClient::PropertyRead(5635)"));
    EXPECT_EQ(back, 20u);
    Recorder::Instance().Script("CRPCClient::PropertyWrite", {0xFFFFFFFFu});
    EXPECT_EQ(command(0x0122, 0x1603, 30, &back), 1u) << "refused by the client";
    Recorder::Instance().Script("CRPCClient::PropertyRead", {0xFFFFFFFFu});
    EXPECT_EQ(command(0x0123, 0x16FF, 0xEE, &back), 1u) << "a property the client does not have";
    EXPECT_EQ(back, 0xEEu);
    // Malformed calls on the port itself.
    uint32_t value = 0;
    EXPECT_EQ(up.ports.Receive("CRPCClient", "PropertyRead", {3, 0x1603}, &value, 2), CDSFlowPorts::kFailed);
    EXPECT_EQ(up.ports.Call("CRPCClient", "PropertyWrite", {2, 1ull << 32, 0}), CDSFlowPorts::kFailed);
    EXPECT_EQ(up.ports.Call("CRPCClient", "PropertyWrite", {2, 0x1603, 1ull << 32}), CDSFlowPorts::kFailed);
    CRPCClient::instance = nullptr;
    EXPECT_FALSE(up.ports.Has("CRPCClient", 0));
  });
}

// The pipeline clock's calls on the board configuration: the dither mode
// and the default clock's level and frequency kept; a level past 2 or a
// mode past 16 bits refused, and both refused without the configuration.
// The sensor's line count and line time answer 0 (the captures keep
// neither) and reach no capture.
TEST_F(FlowPorts, ThePipelineClockReachesTheBoardConfiguration) {
  Body([] {
    CDSFlowPorts ports(nullptr, false);
    EXPECT_EQ(ports.Call("CSystemConfigurator", "DefaultISPClkControlSet", {1, 360}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CSystemConfigurator", "FreqDitherModeSet", {8000}), CDSFlowPorts::kFailed);
    CSystemConfigurator configurator;
    EXPECT_EQ(ports.Call("CSystemConfigurator", "FreqDitherModeSet", {8000}), 0u);
    EXPECT_EQ(configurator.SysConfigGet()->freqDitherMode, 8000u);
    EXPECT_EQ(ports.Call("CSystemConfigurator", "DefaultISPClkControlSet", {1, 360}), 0u);
    EXPECT_EQ(configurator.SysConfigGet()->defaultIspClock, 1u);
    EXPECT_EQ(configurator.DefaultISPClkInMHzGet(), 360u);
    EXPECT_EQ(ports.Call("CSystemConfigurator", "DefaultISPClkControlSet", {3, 0}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CSystemConfigurator", "FreqDitherModeSet", {0x10000}), CDSFlowPorts::kFailed);
    EXPECT_EQ(configurator.DefaultISPClkInMHzGet(), 360u) << "a refused level kept nothing";
    // A capture that would answer them is not asked.
    struct Counting : CICBasePort {
      int Call(unsigned long, char const*, int32_t const*, unsigned, uint32_t* out, unsigned outCount, uint8_t const*,
               uint32_t) override {
        ++calls;
        if (out && outCount) out[0] = 7;
        return 0;
      }
      int calls = 0;
    } counting;
    CICBasePort* const before = CICBase::PortSet(&counting);
    EXPECT_EQ(ports.Call("CICBase", "LineCountGet", {0}), 0u);
    EXPECT_EQ(ports.Call("CICBase", "SensorLineTimeGet", {0}), 0u);
    EXPECT_EQ(counting.calls, 0);
    CICBase::PortSet(before);
  });
}

// Ports that make the neural-accelerator client: the controller hands out
// the client they made (the host's global endpoint commands reach it), and
// none once it is deleted.
TEST_F(FlowPorts, TheControllerHandsOutTheNeuralAcceleratorClientItsPortsMade) {
  Body([] {
    CDSFlowPorts ports(nullptr, true);
    auto* msc = new CDSControllerWendo("MSC", nullptr, 45, false, nullptr, 4, false, false, 81, &ports);
    ASSERT_NE(ports.Nuvo(), nullptr);
    EXPECT_EQ(msc->NuvoClient(), ports.Nuvo());
    void* client = nullptr;
    EXPECT_EQ(ports.Receive("CNuvoClient", "Port", {}, &client, sizeof client), 0u);
    EXPECT_EQ(client, ports.Nuvo());
    // The host's 0x63xx properties reach it: the call bypass set and read.
    EXPECT_TRUE(ports.Has("CNuvoClient", 0));
    EXPECT_EQ(msc->PropertyWrite(3, 0x6301, 1), 0);
    EXPECT_EQ(ports.Call("CNuvoClient", "PropertyRead", {3, 0x6301}), 1u);
    EXPECT_EQ(msc->PropertyWrite(3, 0x6301, 0), 0);
    EXPECT_EQ(ports.Call("CNuvoClient", "PropertyRead", {3, 0x6301}), 0u);
    delete msc;
    EXPECT_EQ(ports.Nuvo(), nullptr);
    EXPECT_FALSE(ports.Has("CNuvoClient", 0));
  });
}

// The channel's statistics filter set up by the controller as the channel
// starts: the configuration's raw frame (the camera's 64 x 48 pattern) as
// its input, the tile grid over the default window (as many 4-pixel tiles
// as the window holds, the default's 16 being finer), the focus tiles and
// the white-balance windows over the reference crop; streaming, the front
// end's tile sums reach the exposure filter, which meters the pattern.
//
// Either the controller chooses the flow (without the tuning service, the
// DMA path: the stream writes raw locally, so the start gives the capture
// its local raw buffers, as many as the stream needs, of the sensor's
// output size), or the host asks for the normal flow and lends raw
// buffers itself (here: the channel's own, given by the test).
class FlowPortsStreams : public FlowPorts, public ::testing::WithParamInterface<bool> {};

TEST_P(FlowPortsStreams, TheChannelsStatisticsWindowsAndTileGridReachItsStatisticsFilter) {
  bool const hostFlow = GetParam();
  // The objects' information goes where the image sends it (the logger).
  CObject::infoOutputterDefault = CLogger::Print;
  Body([this, hostFlow] {
    camera::testing::CameraStreamsOn(raw, 64, 48);
    CDSFlowPorts::flowMade = [](CImageFlowWendo* flow) {
      Capture::FiltersFrom(flow);
      Capture::CapturesInFront(flow != nullptr);
    };
    CDSFlowPorts ports(nullptr);
    auto* msc = new CDSControllerWendo("MSC", nullptr, 45, false, nullptr, 4, false, false, 81, &ports);
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(msc->Setup(0x1), 0);
    EXPECT_EQ(msc->Start(), 0);
    EXPECT_EQ(msc->ChannelHardwareSetup(0), 0);
    EXPECT_EQ(msc->ChannelSetup(0), 0);
    if (hostFlow) msc->Pluv(0)->hostFlowType = 2;
    // The reset's set-up reaches an object for every call, the host's base
    // noise model the channel's slot of the noise model.
    CNoiseModel noise("NoiseModel", nullptr, CNoiseModel::kSensorSlots);
    sDSCChannelInfo* r = msc->Channel(0);
    ASSERT_NE(r, nullptr);
    uint32_t const base[4] = {0, 0x30000, 0x9000, 0x7000};
    std::memcpy(r->commands.noiseModel[0], base, sizeof base);
    uint64_t const unserved = ports.Unserved();
    msc->ChannelReset(0, 1);
    EXPECT_EQ(ports.Unserved(), unserved);
    EXPECT_EQ(noise.SensorNoiseModelGet(0)->modelA.k, 0x30000u);
    EXPECT_EQ(noise.SensorNoiseModelGet(0)->sensorId, r->sensorId);
    EXPECT_EQ(r->sensorFrameRect.width, 64u);
    EXPECT_EQ(msc->Pluv(0)->statInputWidth, 64u);
    EXPECT_EQ(msc->Pluv(0)->statInputHeight, 48u);
    msc->ChannelConfigurationApply(r);
    EXPECT_EQ(msc->Pluv(0)->statWindowsSet, 1);
    // Before the first frame the channel's local tone mapping is set up for
    // the statistics block's output size.
    ASSERT_NE(flow->Channel(0)->hLTM, nullptr);
    CLTMCoreLTM51 const* core = flow->Channel(0)->hLTM->Driver()->Core();
    ASSERT_TRUE(core->Initialized());
    EXPECT_EQ(core->State()->width, msc->Pluv(0)->fesOutWidth);
    EXPECT_EQ(core->State()->height, msc->Pluv(0)->fesOutHeight);
    CFEStatWendo* stat = flow->FEStatGet(0);
    ASSERT_NE(stat, nullptr);
    ASSERT_NE(flow->AlgoControl(), nullptr);
    sBTRect tiles, afTiles, awb;
    ASSERT_EQ(stat->ComponentRegionGet(static_cast<eCFEStatComponent>(7), &tiles), 0u);
    ASSERT_EQ(stat->AWBWindowGet(0, &awb), 0u);
    // The tile grid goes through the channel's facade as well: with the
    // controller's flow the algorithm control keeps it in the channel's
    // statistics set 0 (component 7's region, the intervals), the filter's
    // staying empty; with the host's flow the filter has it.
    sAlgoStatSet const& set0 = flow->AlgoControl()->Descr(0)->stat[0];
    sBTRect const grid = hostFlow ? tiles : set0.componentRegions[7];
    EXPECT_EQ(grid.width, 14u * 4);
    EXPECT_EQ(grid.height, 10u * 4);
    EXPECT_LE(grid.x + grid.width, 64u);
    EXPECT_LE(grid.y + grid.height, 48u);
    EXPECT_EQ(tiles.width, hostFlow ? 14u * 4 : 0u);
    EXPECT_EQ(set0.tileIntervalX, hostFlow ? 0u : 4u);
    EXPECT_EQ(set0.tileIntervalY, hostFlow ? 0u : 4u);
    // The white-balance windows go through the channel's facade: with the
    // controller's flow (type 3) the algorithm control owns the statistics
    // and keeps the window in the channel's statistics set 0, the filter's
    // staying empty; with the host's flow the filter has it.
    EXPECT_EQ(awb.width, hostFlow ? 64u : 0u);
    EXPECT_EQ(awb.height, hostFlow ? 48u : 0u);
    ASSERT_NE(flow->AlgoControl(), nullptr);
    sBTRect const kept = flow->AlgoControl()->Descr(0)->stat[0].aeAwbWindows[0];
    EXPECT_EQ(kept.width, hostFlow ? 0u : 64u);
    EXPECT_EQ(kept.height, hostFlow ? 0u : 48u);
    // The channel streams through the controller's start: every frame's
    // statistics carry the grid, and the exposure filter takes them.
    // The host's metadata and preview buffers (static pools in place of
    // the ones it would lend) and the channel's own raw buffers.
    uint32_t const meta = 20480, preview = 1024, align = 64, stride = 0;
    CBufferPoolStatic bpMeta("BPMeta", nullptr, 6, 1, &meta, &align, &stride);
    CBufferPoolStatic bpPreview("Preview", nullptr, 6, 1, &preview, &align, &stride);
    flow->BindDynamicBufferPool(0, 0, &bpMeta);
    flow->BindDynamicBufferPool(0, 1, &bpPreview);
    if (hostFlow) flow->ImageCaptureLocalRawOutEnable(0, Capture::RawStride(), 64, 48, 4, false, false);
    // No auxiliary scaler pyramid: at the largest front-end size it needs
    // more shared memory than this rig has, and a start without it fails
    // (the controller's own tests cover that).
    r->auxSclPyrConfig[0] = 0;
    EXPECT_EQ(msc->ChannelStart(0), 0);
    EXPECT_EQ(msc->Pluv(0)->selectedFlowType, hostFlow ? 2u : 3u);
    CBufferPool* raws = flow->PoolEntry(0, FILTER_IC, 1);
    ASSERT_NE(raws, nullptr);
    EXPECT_GE(raws->PlaneSize(0), 64u * 2 * 48);
    // The channel, the host's pools and the controller taken down.
    auto const down = [&] {
      flow->BindDynamicBufferPool(0, 0, nullptr);
      flow->BindDynamicBufferPool(0, 1, nullptr);
      EXPECT_EQ(msc->ChannelTearDown(0), 0);
      EXPECT_EQ(msc->Stop(), 0);
      EXPECT_EQ(msc->TearDown(0x1), 0);
      delete msc;
      Capture::cameraStream = false;
    };
    if (!hostFlow) {
      // The stream's six (the capture may have armed one already).
      EXPECT_GE(raws->BufferInPoolGet(), 5);
      // The DMA path hands the statistics to the algorithm control, which
      // the graph does not have yet: the stream goes no further here.
      EXPECT_EQ(msc->ChannelStop(0, false), 0);
      down();
      return;
    }
    EXPECT_TRUE(Capture::Streaming(0));
    // The sensor's tuning, as the image's capture installs it when it finds
    // the sensor, and a focus window, as the host's AF window command gives it.
    CTuningParamService service;
    CSensorTuningParam tuning;
    service.TuningParamRegister(0, &tuning);
    EXPECT_EQ(ports.Call("CFEStat", "AFWindowSet", {0, 0, 8, 8, 32, 24, 1}), 0u);
    EXPECT_EQ(camera::testing::ExposureStart(flow, 0), 0u);
    KS_delay(0, 200);
    // Brackets reach the exposure filter as the controller's record. Ones
    // the filter cannot take (a record ending before its focus deltas, none,
    // a channel past the graph's, no brackets, more than twelve) are
    // refused and leave it as it was.
    sAEBracketingParams params;
    params.mode = 1;
    params.count = 3;
    params.perBracket.bias.a[0] = 0x80, params.perBracket.bias.a[1] = 0x100, params.perBracket.bias.a[2] = 0x200;
    params.deltaA[0] = -7;
    sAEBracketingParams none = params, many = params;
    none.count = 0;
    many.count = 13;
    struct Bad {
      char const* what;
      uint64_t channel;
      void const* record;
      uint32_t size;
    } const bad[] = {
        {"a record ending before its focus deltas", 0, &params, 259},
        {"no record", 0, nullptr, 0},
        {"channel 4", 4, &params, sizeof params},
        {"no brackets", 0, &none, sizeof none},
        {"thirteen brackets", 0, &many, sizeof many},
    };
    for (Bad const& b : bad)
      EXPECT_NE(ports.Send("CAEBase", "BracketingParamsSet", {b.channel, 1}, b.record, b.size), 0u) << b.what;
    camera::testing::ExposureBracket held;
    ASSERT_TRUE(camera::testing::ExposureBracketGet(flow, 0, &held));
    EXPECT_FALSE(held.bracketing);
    EXPECT_EQ(held.frames, 0u);
    // A bracket of three exposure biases through the controller's command:
    // the filter takes it and runs it over the next frames, within its
    // frame budget.
    std::vector<uint8_t> bracket(292, 0);
    uint16_t const id = 0x0222, count = 3;
    std::memcpy(&bracket[4], &id, 2);
    std::memcpy(&bracket[12], &count, 2);
    std::memcpy(&bracket[14], params.perBracket.bias.a, 6);
    uint32_t reply = 292, disposition = 0;
    EXPECT_EQ(msc->ChannelCommand(bracket.data(), 292, &reply, &disposition, true), 0);
    EXPECT_EQ(disposition, 0u);
    ASSERT_TRUE(camera::testing::ExposureBracketGet(flow, 0, &held));
    EXPECT_EQ(held.mode, 1u);
    EXPECT_EQ(held.frames, 3u);
    EXPECT_EQ(held.firstBias, 0x80);
    KS_delay(0, 400);
    ASSERT_TRUE(camera::testing::ExposureBracketGet(flow, 0, &held));
    EXPECT_FALSE(held.bracketing) << "the bracket ended";
    EXPECT_EQ(held.sent, 3u) << "each bracket sent on a frame of its own";
    // A unified bracket of two frames on one stream: taken and run the same
    // way; one cut short is refused.
    sAEUnifiedBracketingParams unified;
    unified.mode = 15;
    unified.count = 2;
    EXPECT_NE(ports.Send("CAEBase", "UnifiedBracketingParamsSet", {0, 1}, &unified, sizeof unified - 1), 0u);
    ASSERT_TRUE(camera::testing::ExposureBracketGet(flow, 0, &held));
    EXPECT_EQ(held.mode, 1u);
    EXPECT_EQ(ports.Send("CAEBase", "UnifiedBracketingParamsSet", {0, 1}, &unified, sizeof unified), 0u);
    ASSERT_TRUE(camera::testing::ExposureBracketGet(flow, 0, &held));
    EXPECT_EQ(held.mode, 15u);
    KS_delay(0, 400);
    ASSERT_TRUE(camera::testing::ExposureBracketGet(flow, 0, &held));
    EXPECT_FALSE(held.bracketing) << "the unified bracket ended";
    EXPECT_EQ(held.sent, 2u);
    // A multi-camera unified bracket: the controller's 1032-byte record
    // (mode 17, one camera, two frames, the camera block of channel 0);
    // one cut short is refused.
    sAEMultiChUnifiedBracketingParams multiCam;
    multiCam.mode = 17;
    multiCam.cameras = 1;
    multiCam.count = 2;
    EXPECT_NE(ports.Send("CAEBase", "MultiChUnifiedBracketingParamsSet", {0, 1}, &multiCam, sizeof multiCam - 1), 0u);
    ASSERT_TRUE(camera::testing::ExposureBracketGet(flow, 0, &held));
    EXPECT_EQ(held.mode, 15u);
    EXPECT_EQ(ports.Send("CAEBase", "MultiChUnifiedBracketingParamsSet", {0, 1}, &multiCam, sizeof multiCam), 0u);
    ASSERT_TRUE(camera::testing::ExposureBracketGet(flow, 0, &held));
    EXPECT_EQ(held.mode, 17u);
    KS_delay(0, 400);
    // The controller's diagnostic dump carries the statistics filter's
    // lines: its driver's tile grid (the stream's DMAs), then the filter's
    // name with the sections of its statistics memory.
    yomble::testing::Clear();
    msc->DMAInfo();
    std::string const dump = yomble::testing::Captured();
    char sections[160];
    std::snprintf(sections, sizeof sections, " %s: misc %d tile %d, thumbnail %d, localhist %d, fpns %d\n",
                  stat->Name(), static_cast<int>(stat->Header()->miscSize), 7 * 10 * 64,
                  static_cast<int>(stat->Header()->thumbnailSize), static_cast<int>(stat->Header()->localHistSize),
                  static_cast<int>(stat->Header()->fpnsSize));
    size_t const channel0 = dump.find(" Ch: 0\n"), tilesAt = dump.find(" TilesX: (#0007), TilesY: (#0010) \n");
    size_t const sectionsAt = dump.find(sections), channel1 = dump.find(" Ch: 1\n");
    EXPECT_EQ(dump.find("Sys DMA info:\n- SIF & STAT\n"), 0u) << dump;
    EXPECT_LT(channel0, tilesAt) << dump;
    EXPECT_LT(tilesAt, sectionsAt) << dump;
    EXPECT_LT(sectionsAt, channel1) << dump;
    EXPECT_NE(dump.find("=============\n"), std::string::npos) << dump;
    EXPECT_EQ(msc->ChannelStop(0, false), 0);
    EXPECT_FALSE(Capture::Streaming(0));
    EXPECT_GT(stat->FramesCompleted(), 3u);
    ASSERT_NE(stat->Header(), nullptr);
    // The grid in the statistics block's own pixels, half as many across:
    // the 14 x 10 four-pixel tiles as 7 x 10.
    EXPECT_EQ(stat->Header()->tilesX, 7);
    EXPECT_EQ(stat->Header()->tilesY, 10);
    EXPECT_GT(camera::testing::ExposureFramesReceived(flow, 0), 3u);
    // The statistics filter set the frames' AF part up from the channel's
    // sensor tuning once the focus window was there: the built-in record's
    // luma weights and first band-pass band.
    EXPECT_EQ(stat->AFConfigStatus(), 0);
    int16_t luma[3] = {}, taps[8] = {};
    stat->Driver()->AFbayerYCSCCoeffGet(luma);
    stat->Driver()->GetAFYBPHorizCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 0, taps);
    EXPECT_EQ(std::vector<int16_t>(luma, luma + 3), (std::vector<int16_t>{3483, 11718, 1183}));
    EXPECT_EQ(taps[0], 1241);
    // It meters the pattern: a scene brightness from the tiles, each row of
    // tiles dark at the pattern's left and bright at its right.
    EXPECT_GT(camera::testing::ExposureMeteredBrightness(flow, 0), 1u);
    for (unsigned row = 0; row < 10; ++row)
      EXPECT_GT(camera::testing::ExposureTileLuma(flow, 0, row, 6), camera::testing::ExposureTileLuma(flow, 0, row, 0))
          << row;
    EXPECT_TRUE(fe.Violations().empty());
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(log.find("tiles at"), std::string::npos) << log;
    down();
  });
  CObject::infoOutputterDefault = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Flows, FlowPortsStreams, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& i) {
                           return std::string(i.param ? "TheHostsNormalFlow" : "TheControllersChoice");
                         });

}  // namespace

// The local raw set-up's further buffers through the ports: the graph has
// no split-PD buffers (its refusal); the secondary frames' thumbnail and
// hue-map buffers for a frame of up to 16 bits each way (a larger one is
// refused with nothing made); without a graph both are refused.
TEST_F(FlowPorts, TheSplitPdAndSecondaryFrameBuffersAnswerThroughThePorts) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    EXPECT_EQ(ports.Call("CImageFlow", "AllocateBufForSifr", {0, 64, 48}), CDSFlowPorts::kFailed) << "no graph";
    ASSERT_EQ(ports.Call("CImageFlow", "Create", {45, 4}), 0u);
    CImageFlowWendo* flow = ports.Flow();
    ASSERT_NE(flow, nullptr);
    ASSERT_EQ(ports.Call("CImageFlow", "CreateProcessBackEnd", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "Setup", {}), 0u);
    ASSERT_EQ(ports.Call("CImageFlow", "ChannelSetup", {0, 3}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "AllocateBufForSplitPD", {0, 4660, 7, 3}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CImageFlow", "ThumbnailBufCountSet", {0, 4}), 0u);
    EXPECT_EQ(ports.Call("CImageFlow", "AllocateBufForSifr", {0, 0x10000, 48}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CImageFlow", "AllocateBufForSifr", {0, 64, 0x10000}), CDSFlowPorts::kFailed);
    EXPECT_EQ(flow->ChannelWendo(0)->thumbnailBuffer, nullptr) << "nothing made for a refused size";
    EXPECT_EQ(ports.Call("CImageFlow", "AllocateBufForSifr", {0, 64, 48}), 0u);
    EXPECT_NE(flow->ChannelWendo(0)->thumbnailBuffer, nullptr);
    EXPECT_NE(flow->ChannelWendo(0)->hueMapBuffer, nullptr);
    ports.Call("CImageFlow", "ChannelTearDown", {0});
  });
}

// A channel's statistics (3A) master goes to its group in the system
// configurator; refused without a configurator, for a channel past 32 bits
// or a master past 31.
TEST_F(FlowPorts, TheStatisticsMasterGoesToTheChannelsGroup) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    CSystemConfigurator* const configurator = CSystemConfigurator::instance;
    CSystemConfigurator::instance = nullptr;
    EXPECT_EQ(ports.Call("CSystemConfigurator", "Master3AChannelSet", {1, 0}), CDSFlowPorts::kFailed);
    CSystemConfigurator* const made = configurator ? nullptr : new CSystemConfigurator;
    CSystemConfigurator::instance = configurator ? configurator : made;
    sVirtualChannelConnectivity* const vcList = CSystemConfigurator::vcList;
    uint64_t const totVCs = CSystemConfigurator::totVCs;
    sMultiChannelGroup* const groups = CSystemConfigurator::multiChannelList;
    uint64_t const totGroups = CSystemConfigurator::totMultiChannels;
    sVirtualChannelConnectivity channels[2] = {};
    channels[0].multiChannel = channels[1].multiChannel = 0;
    sMultiChannelGroup group{-1, -1, 2, {0, 1, -1}, 0};
    CSystemConfigurator::vcList = channels;
    CSystemConfigurator::totVCs = 2;
    CSystemConfigurator::multiChannelList = &group;
    CSystemConfigurator::totMultiChannels = 1;
    EXPECT_EQ(ports.Call("CSystemConfigurator", "Master3AChannelSet", {1, 0}), 0u);
    EXPECT_EQ(group.master3A, 0);
    EXPECT_EQ(ports.Call("CSystemConfigurator", "Master3AChannelSet", {0x100000000ull, 1}), CDSFlowPorts::kFailed);
    EXPECT_EQ(ports.Call("CSystemConfigurator", "Master3AChannelSet", {1, 0x80000000ull}), CDSFlowPorts::kFailed);
    EXPECT_EQ(group.master3A, 0);
    CSystemConfigurator::vcList = vcList;
    CSystemConfigurator::totVCs = totVCs;
    CSystemConfigurator::multiChannelList = groups;
    CSystemConfigurator::totMultiChannels = totGroups;
    delete made;
    CSystemConfigurator::instance = configurator;
  });
}

// The system configurator's master of a channel, the image's boot
// arguments and the time profiler's quick start answer through the ports: without a configurator a channel is
// its own master; without an environment every boot argument is 0; a
// channel past 32 bits is refused; without a time profiler its start is
// refused.
TEST_F(FlowPorts, TheMasterChannelAndTheBootArgumentsAnswerThroughThePorts) {
  Body([] {
    CDSFlowPorts ports(nullptr);
    uint64_t const before = ports.Unserved();
    CSystemConfigurator* const configurator = CSystemConfigurator::instance;
    CSystemConfigurator::instance = nullptr;
    EXPECT_EQ(ports.Call("CSystemConfigurator", "MasterChannelGet", {2}), 2u);
    CSystemConfigurator::instance = configurator;
    if (configurator) {
      EXPECT_EQ(ports.Call("CSystemConfigurator", "MasterChannelGet", {3}),
                static_cast<uint64_t>(configurator->MasterChannelGet(3)));
      EXPECT_EQ(ports.Call("CSystemConfigurator", "MasterChannelGet", {0x100000000ull}), CDSFlowPorts::kFailed);
    }
    CEnvironment* const environment = CEnvironment::instance;
    unsigned int value = 0;
    uint64_t const expected = environment && environment->BootArg(5, &value) == 0 ? value : 0;
    EXPECT_EQ(ports.Call("CEnvironment", "BootArgGet", {5}), expected);
    EXPECT_EQ(ports.Call("CEnvironment", "BootArgGet", {0x100000000ull}), 0u) << "no such argument";
    CTimeProfiler* const profiler = CTimeProfiler::instance;
    CTimeProfiler::instance = nullptr;
    EXPECT_EQ(ports.Call("CTimeProfiler", "QuickProfilingBegin", {}), CDSFlowPorts::kFailed) << "no time profiler";
    CTimeProfiler::instance = profiler;
    if (profiler) { EXPECT_EQ(ports.Call("CTimeProfiler", "QuickProfilingBegin", {}), 0u); }
    EXPECT_EQ(ports.Unserved(), before);
  });
}
