// The face-detection window, multi-camera, distortion, context-switch and
// noise-model commands on the kernel.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/channel_commands.h"
#include "camera/config_drv.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/components.h"
#include "camera/fakes/recorder.h"
#include "camera/fakes/scripted_filter.h"
#include "camera/proc_window_service.h"
#include "rtxc/rtxc.h"
#include "channel_records.h"
#include "command_log.h"
#include "isp_model_rig.h"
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

class PlatformCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Instance().Reset();
    Capture::Reset();
    Components::Reset();
  }
  static Calls Log() { return Recorder::Instance().Calls(); }
  KernelHarness h;
  camera::testing::CommandLog log;
};

std::vector<uint8_t> MasterSlave(uint32_t word, uint8_t previewMaster, uint8_t count, uint32_t length,
                                 std::vector<std::pair<uint8_t, uint32_t>> const& slaves) {
  std::vector<uint8_t> q = Record(CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET, word, length);
  q[12] = previewMaster;
  q[13] = 1;
  Put<uint32_t>(q, 16, 1);
  q[20] = count;
  for (size_t i = 0; i < slaves.size(); ++i) {
    q[24 + 16 * i] = slaves[i].first;
    Put<uint32_t>(q, 32 + 16 * i, slaves[i].second);
  }
  return q;
}

// A slave without a skip under synchronisation skips by the preview
// master's rate: (rate + 2559) / 2560.
TEST_F(PlatformCommands, SlaveSkipRatioFollowsTheMastersRate) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    msc->msSyncEnabled = true;
    struct Case {
      uint16_t rate;
      uint32_t skip;
      uint8_t automatic;
      uint32_t ratio;
    } const cases[] = {{7680, 0, 1, 3}, {7681, 0, 1, 4}, {7680, 5, 0, 5}, {0, 0, 1, 0}};
    for (Case const& k : cases) {
      Recorder::Instance().Reset();
      msc->Channel(0)->maxFrameRate = k.rate;
      std::vector<uint8_t> q = MasterSlave(0x80000000u, 0, 1, 40, {{2, k.skip}});
      EXPECT_EQ(Send(msc, q), 0) << k.rate;
      EXPECT_EQ(msc->Channel(2)->slaveSkipAuto, k.automatic) << k.rate;
      EXPECT_EQ(msc->Channel(2)->slaveSkipRatio, k.ratio) << k.rate;
      EXPECT_EQ(Log(), (Calls{"CICBase::MasterSlaveParamsSet(0, 0, 1, 1, 1, block 16)"}));
    }
    // Without synchronisation: never automatic, the host's skip.
    msc->msSyncEnabled = false;
    std::vector<uint8_t> q = MasterSlave(0x80000000u, 0, 1, 40, {{2, 0}});
    EXPECT_EQ(Send(msc, q), 0);
    EXPECT_EQ(msc->Channel(2)->slaveSkipAuto, 0);
    EXPECT_EQ(msc->Channel(2)->slaveSkipRatio, 0u);
    EXPECT_NE(printed.find("[MSC] CH = 0x0 previewMaster 0 statsMasterMode 1 statsMasterCh 1 totalSlave 1\n"),
              std::string::npos)
        << printed;
    // Not a group command: the line only.
    Recorder::Instance().Reset();
    msc->Channel(2)->slaveSkipRatio = 9;
    q = MasterSlave(0, 0, 1, 40, {{2, 1}});
    EXPECT_EQ(Send(msc, q), 0);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(msc->Channel(2)->slaveSkipRatio, 9u);
    // Malformed: five slaves, a slave or master past the last channel, two
    // slaves in a record holding one, a slave whose entry ends past the
    // record (its skip inside, its last 4 bytes not).
    std::vector<std::vector<uint8_t>> bad = {
        MasterSlave(0x80000000u, 0, 5, 104, {}), MasterSlave(0x80000000u, 0, 1, 40, {{4, 1}}),
        MasterSlave(0x80000000u, 6, 1, 40, {{1, 1}}), MasterSlave(0x80000000u, 0, 2, 40, {{1, 1}}),
        MasterSlave(0x80000000u, 0, 1, 36, {{1, 1}})};
    for (auto& r : bad) {
      std::vector<uint8_t> const sent = r;
      EXPECT_EQ(Send(msc, r), -1);
      EXPECT_EQ(r, sent);
    }
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(msc->Channel(2)->slaveSkipRatio, 9u);
    delete msc;
  });
}

TEST_F(PlatformCommands, GroupCountsTheMembersOfAGroupCommand) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    std::vector<uint8_t> q = Record(CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, 0x80000000u | (0x7Fu << 16), 14);
    Put<uint16_t>(q, 12, 2);
    EXPECT_EQ(Send(msc, q), 0);
    std::vector<uint8_t> t = Record(CISP_CMD_CH_MULTICAM_TIMEMACHINE_SET, 0, 14);
    EXPECT_EQ(Send(msc, t), 0);
    EXPECT_EQ(printed,
              "[MSC] CH = 0x0 MultiCam Slave Property: maxNumActiveSlaveCams 2 totalChInGroup 4\n"
              "[MSC] CH = 0x0 MultiCam TimeMachine: maxNumActiveTM 0 totalChInGroup 0\n");
    delete msc;
  });
}

// Distortion data: a calibration or parameters version of 0 refuses it
// with the error line; the dump only for the known extended versions; the
// channel without the channel word's group bits.
TEST_F(PlatformCommands, DistortionDataChecksItsVersions) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    auto get = [msc](uint32_t cal, uint32_t params, uint32_t ext) {
      Recorder::Instance().Reset();
      printed.clear();
      Recorder::Instance().Default("CICBase::DistortionDataGet.cal", cal);
      Recorder::Instance().Default("CICBase::DistortionDataGet.params", params);
      Recorder::Instance().Default("CICBase::DistortionDataGet.ext", ext);
      std::vector<uint8_t> q = Record(CISP_CMD_CH_DISTORTION_DATA_GET, 0x80030000u, 4364);
      std::memset(q.data() + 12, 0xEE, 4364 - 12);
      int const status = Send(msc, q);
      EXPECT_EQ(q[16], 0);       // the areas are cleared first
      return status;
    };
    EXPECT_EQ(get(0, 5, 0x9020), -1);
    EXPECT_NE(errors.find("error CIC_CMD_DISTORTION_DATA_GET ch 0 0 5"), std::string::npos) << errors;
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(get(3, 0, 0x9020), -1);
    EXPECT_EQ(get(3, 4, 0x1234), 0);
    EXPECT_EQ(Log(), (Calls{"CICBase::DistortionDataGet(0)"}));
    EXPECT_TRUE(printed.empty()) << printed;
    for (uint32_t ext : {0x6550u, 0x9010u, 0x9020u, 0xC300u, 0x9030u}) {
      EXPECT_EQ(get(3, 4, ext), 0);
      EXPECT_NE(printed.find("        Cal Data version = 0x3\n"), std::string::npos) << printed;
      EXPECT_NE(printed.find("        efl = 4.250000\n"), std::string::npos) << printed;
      EXPECT_NE(printed.find("     Dist Params version = 0x4\n"), std::string::npos) << printed;
    }
    delete msc;
  });
}

// The dump of a known extended version names every field where the
// capture wrote it: a capture port in front of the recorder fills each
// double and float with its own value.
class DistortionFill : public CICBasePort {
 public:
  using CICBasePort::CICBasePort;
  int DistortionDataGet(unsigned long, uint8_t* cal, uint8_t* par, uint8_t* ext) override {
    auto put32 = [](uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); };
    auto putD = [](uint8_t* p, double v) { std::memcpy(p, &v, 8); };
    auto putF = [](uint8_t* p, float v) { std::memcpy(p, &v, 4); };
    put32(cal, 0x21);
    for (int k = 0; k < 38; ++k) putD(cal + 4 + 8 * k, k + 0.5);
    putD(cal + 1724, 41.25);
    put32(ext, 0xC300);
    for (int k = 0; k < 6; ++k) putD(ext + 4 + 8 * k, 300 + k);
    put32(par, 0x22);
    put32(par + 4, 4032);
    put32(par + 8, 3024);
    for (int k = 0; k < 11; ++k) putF(par + 12 + 4 * k, static_cast<float>(100 + k));
    put32(par + 56, 777);
    for (int k = 0; k < 12; ++k) putD(par + 60 + 8 * k, 200 + k);
    return 0;
  }
};

TEST_F(PlatformCommands, DistortionDumpNamesEveryField) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    DistortionFill fill(CICBase::Port());
    CICBasePort* const previous = CICBase::PortSet(&fill);
    printed.clear();
    std::vector<uint8_t> q = Record(CISP_CMD_CH_DISTORTION_DATA_GET, 0, 4364);
    EXPECT_EQ(Send(msc, q), 0);
    CICBase::PortSet(previous);
    char const* const lines[] = {
        "        Ext Base version = 0xc300\n        transX = 300.000000\n",
        "        rotZ = 305.000000\n        Cal Data version = 0x21\n        errReprojectionMean = 0.500000\n",
        "        dis_oc_y = 7.500000\n        base_approx_inverse_order_2 = 8.500000\n",
        "        base_approx_inverse_order_14 = 14.500000\n        dynamic_approx_inverse_order_2 = 15.500000\n",
        "        base_approx_order_2 = 22.500000\n",
        "        dynamic_approx_order_14 = 35.500000\n        apsModelLinearM = 36.500000\n"
        "        apsModelLinearB = 37.500000\n        temperature = 41.250000\n",
        "     Dist Params version = 0x22\n        sizeX = 4032\n        sizeY = 3024\n"
        "        pixSizeMM = 100.000000\n        ratio = 101.000000\n"
        "        optical_cxy = 102.000000, 103.000000\n        optical_disCXY = 104.000000, 105.000000\n"
        "        cxy = 106.000000, 107.000000\n        disCXY = 108.000000, 109.000000\n"
        "        apsPixPFL = 110.000000\n        apsPFL = 777\n        extrinsicMatrix =\n"
        "        200.000000, 201.000000, 202.000000, 203.000000\n"
        "        204.000000, 205.000000, 206.000000, 207.000000\n"
        "        208.000000, 209.000000, 210.000000, 211.000000\n",
    };
    for (char const* line : lines) EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
    // What the capture wrote stays in the reply.
    EXPECT_EQ(Get<uint32_t>(q, 12 + 1764 + 384 + 56), 777u);
    delete msc;
  });
}

TEST_F(PlatformCommands, NoiseModelRoundTripAndContextSwitch) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    std::vector<uint8_t> set = Record(CISP_CMD_VELMOR_CH_SENSOR_NOISE_MODEL_SET, 0, 32);
    Put<uint32_t>(set, 12, 3);
    for (uint32_t k = 0; k < 4; ++k) Put<uint32_t>(set, 16 + 4 * k, 0xA0 + k);
    EXPECT_EQ(Send(msc, set), 0);
    EXPECT_EQ(Log(), (Calls{"CICBase::SensorChareterizationSet(0, 3, 160, 161, 163, 162)"}));
    std::vector<uint8_t> get = Record(CISP_CMD_VELMOR_CH_SENSOR_NOISE_MODEL_GET, 0, 32);
    Put<uint32_t>(get, 12, 3);
    EXPECT_EQ(Send(msc, get), 0);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Get<uint32_t>(get, 16 + 4 * k), 0xA0 + k);
    // A mode past the table.
    Put<uint32_t>(set, 12, 16);
    Put<uint32_t>(get, 12, 16);
    std::vector<uint8_t> const sent = get;
    EXPECT_EQ(Send(msc, set), -1);
    EXPECT_EQ(Send(msc, get), -1);
    EXPECT_EQ(get, sent);
    // The context switch.
    struct Case {
      uint16_t mode;
      int status;
      uint32_t csMode;
      Calls calls;
    } const cases[] = {
        {0, -1, 0, {}},
        {5, -1, 0, {}},
        {3, 0, 0, {"CICBase::PropertyWrite(0, 0x532, 1)"}},
        {4, 0, 0, {"CICBase::PropertyWrite(0, 0x532, 0)"}},
        {1, 0, 2, {"CAEBase::ContextSwitchConfig(0, 2, true)"}},
        {2, 0, 3, {"CAEBase::ContextSwitchConfig(0, 3, true)"}},
    };
    for (Case const& k : cases) {
      Recorder::Instance().Reset();
      msc->Channel(0)->contextSwitchMode = 0;
      std::vector<uint8_t> q = Record(CISP_CMD_VELMOR_CH_CONTEXTSWITCH_SET, 0, 14);
      Put<uint16_t>(q, 12, k.mode);
      EXPECT_EQ(Send(msc, q), k.status) << k.mode;
      EXPECT_EQ(msc->Channel(0)->contextSwitchMode, k.csMode) << k.mode;
      EXPECT_EQ(Log(), k.calls) << k.mode;
    }
    // Enabling needs a context-switch configuration.
    Recorder::Instance().Reset();
    std::vector<uint8_t> enable = Record(CISP_CMD_VELMOR_CH_CONTEXTSWITCH_ENABLE, 0, 14);
    EXPECT_EQ(Send(msc, enable), -1);
    msc->Channel(0)->contextSwitchConfigNumber = 2;
    Put<uint16_t>(enable, 12, 2);
    EXPECT_EQ(Send(msc, enable), 0);
    EXPECT_EQ(msc->Channel(0)->contextSwitchMode, 3u);
    EXPECT_EQ(Log(), (Calls{"CAEBase::ContextSwitchConfig(0, 3, true)"}));
    delete msc;
  });
}

TEST_F(PlatformCommands, FaceDetectionWindow) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    auto window = [](uint16_t id, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
      std::vector<uint8_t> q = Record(id, 0, 20);
      Put<uint16_t>(q, 12, x);
      Put<uint16_t>(q, 14, y);
      Put<uint16_t>(q, 16, w);
      Put<uint16_t>(q, 18, h);
      return q;
    };
    struct Bad {
      uint16_t x, y, w, h;
    } const bad[] = {{900, 0, 101, 10}, {1000, 0, 1, 1}, {0, 0, 0, 10}, {0, 0, 10, 1001}, {0, 999, 10, 2}};
    for (Bad const& b : bad) {
      std::vector<uint8_t> q = window(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, b.x, b.y, b.w, b.h);
      uint32_t d = 0;
      EXPECT_EQ(Send(msc, q, &d), 1) << b.x;
      EXPECT_EQ(d, 2u) << b.x;
    }
    // A selection with all 32 bits set: not applied, disposition 2, the
    // get writes nothing.
    r->selectedConfig = 0xFFFFFFFFu;
    std::vector<uint8_t> ok = window(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 0, 0, 1000, 1000);
    uint32_t d = 0;
    EXPECT_EQ(Send(msc, ok, &d), 0);
    EXPECT_EQ(d, 2u);
    std::vector<uint8_t> get = window(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, 7, 7, 7, 7);
    std::vector<uint8_t> const sent = get;
    d = 0;
    EXPECT_EQ(Send(msc, get, &d), 0);
    EXPECT_EQ(d, 2u);
    EXPECT_EQ(get, sent);
    EXPECT_EQ(r->fdWindowRequest.width, 0u);
    r->selectedConfig = 0;
    // A window left of the preview crop comes back at x 0; an empty crop
    // gives zeros, no division.
    sBTRect crop{100, 50, 2000, 1000};
    r->previewCrop = &crop;
    r->fdOnSecondScaler = 0;
    r->fdWindow = sBTRect{40, 550, 500, 250};
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint16_t>(get, 12), 0);
    EXPECT_EQ(Get<uint16_t>(get, 14), 500);
    EXPECT_EQ(Get<uint16_t>(get, 16), 250);
    EXPECT_EQ(Get<uint16_t>(get, 18), 250);
    crop = sBTRect{};
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint16_t>(get, 16), 0);
    r->previewCrop = nullptr;
    delete msc;
  });
}

// A channel without a configuration chosen yet (0xFFFF) keeps the host's
// window and sizes the detector's input from it; the window's sizing
// reaches the chip id and the front end's configuration driver, here on
// the ISP model, with the kernel ticking for the driver's teardown.
TEST_F(PlatformCommands, FaceDetectionWindowWithoutAConfigurationIsKept) {
  IspModelRig isp(h);
  ASSERT_TRUE(isp.ok);
  h.Run([&isp] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    ASSERT_EQ(r->selectedConfig, 0xFFFFu);
    struct Case {
      uint16_t x, y, w, h;
    } const cases[] = {{0, 0, 1000, 1000}, {999, 10, 1, 990}};
    for (Case const& k : cases) {
      std::vector<uint8_t> q = Record(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 0, 20);
      Put<uint16_t>(q, 12, k.x);
      Put<uint16_t>(q, 14, k.y);
      Put<uint16_t>(q, 16, k.w);
      Put<uint16_t>(q, 18, k.h);
      uint32_t d = 0;
      Recorder::Instance().Reset();
      EXPECT_EQ(Send(msc, q, &d), 0) << k.x;
      EXPECT_EQ(d, 0u) << k.x;
      EXPECT_EQ(r->fdWindowRequest.x, k.x);
      EXPECT_EQ(r->fdWindowRequest.y, k.y);
      EXPECT_EQ(r->fdWindowRequest.width, k.w);
      EXPECT_EQ(r->fdWindowRequest.height, k.h);
      bool sized = false;
      for (std::string const& call : Log()) sized = sized || call.rfind("CICBase::ProcWindowSizeSet(0, 4,", 0) == 0;
      EXPECT_TRUE(sized) << k.x;
    }
    // The detector's sizing refused: its status is the command's.
    Recorder::Instance().Script("CICBase::ProcWindowSizeSet", {3});
    std::vector<uint8_t> q = Record(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 0, 20);
    Put<uint16_t>(q, 16, 10);
    Put<uint16_t>(q, 18, 10);
    EXPECT_NE(Send(msc, q), 0);
    delete msc;
    delete CConfigDrv::Instance(nullptr);
    isp.ticking = false;
  });
}

}  // namespace

namespace {

// The outputs: a 52-byte record takes the width as its buffer width, a
// 56-byte one the host's; a second configuration of a started channel
// waits for the stream change; a refused configuration is a failure; the
// get writes the buffer width only into a 56-byte record.
TEST_F(PlatformCommands, OutputsConfigureThroughAWholeRecord) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    auto config = [](uint16_t id, uint32_t length, uint32_t bufferHeight) {
      std::vector<uint8_t> q = Record(id, 0, length);
      Put<uint32_t>(q, 12, 640);
      Put<uint32_t>(q, 16, 480);
      Put<uint32_t>(q, 20, 2);  // range
      Put<uint32_t>(q, 24, 1);  // format
      Put<uint32_t>(q, 28, 704);
      Put<uint32_t>(q, 44, bufferHeight);
      if (length >= 56) Put<uint32_t>(q, 52, 700);
      return q;
    };
    std::vector<uint8_t> q = config(CISP_CMD_CH_OUTPUT_CONFIG_SET, 52, 480);
    std::vector<uint8_t> const sent = q;
    EXPECT_EQ(Send(msc, q), 0);
    EXPECT_EQ(q, sent);
    EXPECT_EQ(r->outputConfig[0].extra, 640u);
    EXPECT_EQ(r->outputConfig[0].range, 2u);
    std::vector<uint8_t> whole = config(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 480);
    EXPECT_EQ(Send(msc, whole), 0);
    EXPECT_EQ(r->outputConfig[0].extra, 700u);
    char const* const wait = "CAlgoControl::WaitOutputStreamChangeReady";
    EXPECT_EQ(Recorder::Instance().Count(wait), 0u);  // not started: no wait
    r->channelStarted = 1;
    EXPECT_EQ(Send(msc, whole), 0);
    EXPECT_EQ(Recorder::Instance().Count(wait), 1u);
    // The first configuration of the second scaler does not wait.
    Recorder::Instance().Reset();
    std::vector<uint8_t> scl1 = config(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 56, 480);
    EXPECT_EQ(Send(msc, scl1), 0);
    EXPECT_EQ(Recorder::Instance().Count(wait), 0u);
    // A buffer height below the height is refused.
    std::vector<uint8_t> bad = config(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 56, 100);
    EXPECT_EQ(Send(msc, bad), -1);
    // The get: format and range swapped, one plane for format 1.
    std::vector<uint8_t> get = Record(CISP_CMD_CH_OUTPUT_CONFIG_GET, 0, 52);
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint32_t>(get, 20), 1u);
    EXPECT_EQ(Get<uint32_t>(get, 24), 2u);
    EXPECT_EQ(Get<uint32_t>(get, 28), 704u);
    std::vector<uint8_t> get56 = Record(CISP_CMD_CH_OUTPUT_CONFIG_GET, 0, 56);
    EXPECT_EQ(Send(msc, get56), 0);
    EXPECT_EQ(Get<uint32_t>(get56, 52), 700u);
    // The capture crop: the same crop again is not sent again.
    std::vector<uint8_t> crop = Record(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 0, 28);
    Put<uint32_t>(crop, 20, 100);
    EXPECT_EQ(Send(msc, crop), 0);
    EXPECT_EQ(r->scalerCrop[2].width, 100u);
    // The preview stream: 7 is stream 1.
    Recorder::Instance().Reset();
    std::vector<uint8_t> stream = Record(CISP_CMD_CH_PREVIEW_STREAM_SET, 0x80010000u, 16);
    Put<uint32_t>(stream, 12, 7);
    EXPECT_EQ(Send(msc, stream), 0);
    EXPECT_EQ(r->previewStreamSel, 1u);
    EXPECT_EQ(Log(), (Calls{"CICBase::PreviewStreamSet(0, 1)"}));
    // The auxiliary scaler's pyramid: kept and handed on byte by byte, the
    // algorithm control's status the command's; a record without the third
    // byte is refused before anything is kept.
    Recorder::Instance().Reset();
    std::vector<uint8_t> pyr = Record(CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 0, 15);
    pyr[12] = 1, pyr[13] = 2, pyr[14] = 3;
    EXPECT_EQ(Send(msc, pyr), 0);
    EXPECT_EQ(r->auxSclPyrConfig[0], 1);
    EXPECT_EQ(r->auxSclPyrConfig[1], 2);
    EXPECT_EQ(r->auxSclPyrConfig[2], 3);
    EXPECT_EQ(Log(), (Calls{"CAlgoControl::AuxSclPyrConfig(0, 1, 2, 3)"}));
    Recorder::Instance().Script("CAlgoControl::AuxSclPyrConfig", {5});
    pyr[14] = 4;
    EXPECT_NE(Send(msc, pyr), 0);
    EXPECT_EQ(r->auxSclPyrConfig[2], 4);
    std::vector<uint8_t> shortPyr = Record(CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 0, 14);
    shortPyr[12] = 9;
    EXPECT_NE(Send(msc, shortPyr), 0);
    EXPECT_EQ(r->auxSclPyrConfig[0], 1);
    delete msc;
  });
}

}  // namespace

namespace {

// The processing windows of frame 0: the channel's reset records every
// window its record holds (the raw frame is size 0, the height the lens
// controller's settle accounting reads); before the stream the capture
// output's size and crop follow the host's commands, a started channel's
// windows stay as they were, and malformed records change nothing.
TEST_F(PlatformCommands, TheProcessingWindowsFollowTheResetAndTheCaptureOutput) {
  h.Run([] {
    auto* windows = new CProcWindowService(4, 32);
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    sCICConfigurationGet c;
    c.rawSize[0] = c.outputSize[0] = 2000;
    c.rawSize[1] = c.outputSize[1] = 1500;
    c.lineLength = 5000;
    c.pixelClock = 480000000;
    c.maxFrameRate = 7680;
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][1] = c;
    windows->FsclEnableSet(0, true, true);
    ASSERT_EQ(msc->ChannelReset(0, 1), 0);
    auto size = [&](unsigned long kind) { return *windows->ProcWindowOutputSizeGet(0, kind, 0); };
    auto crop = [&](unsigned long kind) { return *windows->ProcWindowAbsoluteCropGet(0, kind, 0); };
    struct Expected {
      unsigned long kind;
      uint32_t width, height;
    };
    for (Expected const& e : {Expected{0, 2000, 1500}, {1, 2000, 1500}}) {
      EXPECT_EQ(size(e.kind).width, e.width) << "size " << e.kind;
      EXPECT_EQ(size(e.kind).height, e.height) << "size " << e.kind;
    }
    for (Expected const& e : {Expected{0, 2000, 1500}, {1, 2000, 1500}, {2, 2000, 1500}, {3, 2000, 1500}}) {
      EXPECT_EQ(crop(e.kind).width, e.width) << "crop " << e.kind;
      EXPECT_EQ(crop(e.kind).height, e.height) << "crop " << e.kind;
    }
    // The reset clears the front-end scaler's enables; the frame is kept
    // without history and the vision and detection pipes are set to 1.
    CProcWindowService::sProcWindowRectDatabase const* e = windows->Entry(0, 0);
    EXPECT_EQ(e->scalerEnable, 0);
    EXPECT_EQ(e->stillScalerEnable, 0);
    EXPECT_EQ(e->visionConfig, 1u);
    EXPECT_EQ(e->pdeConfig, 1u);

    auto output = [](uint32_t word, uint32_t length, uint32_t width, uint32_t height) {
      std::vector<uint8_t> q = Record(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, word, length);
      if (length >= 20) {
        Put<uint32_t>(q, 12, width);
        Put<uint32_t>(q, 16, height);
      }
      if (length >= 48) Put<uint32_t>(q, 44, height);
      return q;
    };
    auto cropRecord = [](uint32_t word, uint32_t length, uint32_t x, uint32_t width) {
      std::vector<uint8_t> q = Record(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, word, length);
      if (length >= 28) {
        Put<uint32_t>(q, 12, x);
        Put<uint32_t>(q, 16, 4);
        Put<uint32_t>(q, 20, width);
        Put<uint32_t>(q, 24, 240);
      }
      return q;
    };
    std::vector<uint8_t> q = output(0, 56, 640, 480);
    EXPECT_EQ(Send(msc, q), 0);
    EXPECT_EQ(size(4).width, 640u);
    EXPECT_EQ(size(4).height, 480u);
    EXPECT_EQ(size(0).height, 1500u);  // the other windows stay
    std::vector<uint8_t> k = cropRecord(0, 28, 8, 320);
    EXPECT_EQ(Send(msc, k), 0);
    EXPECT_EQ(crop(5).x, 8);
    EXPECT_EQ(crop(5).y, 4);
    EXPECT_EQ(crop(5).width, 320u);
    EXPECT_EQ(crop(0).width, 2000u);

    // Malformed records (cut short, a channel past the last): refused,
    // the windows unchanged.
    struct Bad {
      char const* what;
      std::vector<uint8_t> record;
    };
    Bad bads[] = {{"output of 51 bytes", output(0, 51, 800, 600)},
                  {"output on channel 4", output(4, 56, 800, 600)},
                  {"output on channel 0xFFFF", output(0xFFFF, 56, 800, 600)},
                  {"crop of 27 bytes", cropRecord(0, 27, 16, 400)},
                  {"crop on channel 4", cropRecord(4, 28, 16, 400)}};
    for (Bad& b : bads) {
      EXPECT_NE(Send(msc, b.record), 0) << b.what;
      EXPECT_EQ(size(4).width, 640u) << b.what;
      EXPECT_EQ(crop(5).width, 320u) << b.what;
    }
    // A started channel's windows come with its frames.
    r->channelStarted = 1;
    std::vector<uint8_t> later = output(0, 56, 800, 600);
    EXPECT_EQ(Send(msc, later), 0);
    std::vector<uint8_t> laterCrop = cropRecord(0, 28, 16, 400);
    EXPECT_EQ(Send(msc, laterCrop), 0);
    EXPECT_EQ(size(4).width, 640u);
    EXPECT_EQ(crop(5).width, 320u);
    EXPECT_EQ(r->scalerCrop[2].width, 400u);  // the crop itself is kept
    r->channelStarted = 0;
    delete msc;
    delete windows;
    EXPECT_EQ(CProcWindowService::instance, nullptr);
  });
}

// Face detection's configuration and enable, and the module's storage.
TEST_F(PlatformCommands, FaceDetectionConfigurationAndStorage) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    r->fdMaxFaces = 10;
    for (auto const& k : {std::pair<uint32_t, uint32_t>{0, 1}, {4, 4}, {11, 10}}) {
      std::vector<uint8_t> q = Record(CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 0, 21);
      Put<uint32_t>(q, 12, k.first);
      EXPECT_EQ(Send(msc, q), 0);
      EXPECT_EQ(Get<uint32_t>(q, 12), k.second) << k.first;
      EXPECT_EQ(r->fdFaceCount, k.second);
    }
    for (auto const& k : {std::pair<uint8_t, uint32_t>{0, 3}, {1, 1}, {2, 2}, {6, 2}}) {
      std::vector<uint8_t> q = Record(CISP_CMD_CH_FACE_DETECTION_ENABLE, 0, 13);
      q[12] = k.first;
      EXPECT_EQ(Send(msc, q), 0);
      EXPECT_EQ(r->fdEnableMask, k.second) << static_cast<int>(k.first);
    }
    EXPECT_NE(printed.find("[MSC] CH = 0x0   FDEnableMask 0x6\n"), std::string::npos) << printed;
    // Storage: device 6 is unknown; a size past the record is cut to it.
    std::vector<uint8_t> nv = Record(CISP_CMD_CH_NVSTORAGE_DATA_GET, 0, 40);
    Put<uint32_t>(nv, 12, 6);
    EXPECT_EQ(Send(msc, nv), -1);
    EXPECT_NE(errors.find("[MSC] Unknown NVStorage device 6.\n"), std::string::npos) << errors;
    Put<uint32_t>(nv, 12, 5);
    Put<uint32_t>(nv, 16, 1000);
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, nv), 0);
    EXPECT_EQ(Log(), (Calls{"CICBase::DeviceNVMGet(0, 9, 16)"}));
    std::vector<uint8_t> nvSet = Record(CISP_CMD_CH_NVSTORAGE_DATA_SET, 0, 16);
    Put<uint32_t>(nvSet, 12, 7);
    EXPECT_EQ(Send(msc, nvSet), -1);
    delete msc;
  });
}

}  // namespace

namespace {

TEST_F(PlatformCommands, PlatformInformationHeldToItsRanges) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    Recorder::Instance().Default("CICBase::PowerSupplyInfoGet.t0", 25500);
    Recorder::Instance().Default("CICBase::PowerSupplyInfoGet.v0", 1500);
    Recorder::Instance().Default("CICBase::PowerSupplyInfoGet.v1", static_cast<uint64_t>(int64_t{-5000}));
    Recorder::Instance().Default("CICBase::PowerSupplyInfoGet.v2", 900000000);
    Recorder::Instance().Default("CICBase::PowerSupplyInfoGet.state", 3);
    std::vector<uint8_t> q = Record(CISP_CMD_CH_PLATFORM_INFO_GET, 0, 53);
    Put<uint32_t>(q, 12, 1);
    Put<uint32_t>(q, 16, 9);
    EXPECT_EQ(Send(msc, q), 0);
    EXPECT_EQ(Log(), (Calls{"CICBase::PowerSupplyInfoGet(0, 9)"}));
    EXPECT_EQ(Get<uint32_t>(q, 20), 2550u);
    EXPECT_EQ(Get<uint32_t>(q, 36), 15000u);
    EXPECT_EQ(Get<uint32_t>(q, 40), 0u);           // a negative voltage
    EXPECT_EQ(Get<uint32_t>(q, 44), 0xFFFFFFFFu);  // past the range
    EXPECT_EQ(q[52], 3);
    Recorder::Instance().Default("CICBase::ProjectorTemperatureGet.t1", 21500);
    std::vector<uint8_t> t = Record(CISP_CMD_CH_PLATFORM_INFO_GET, 0, 53);
    EXPECT_EQ(Send(msc, t), 0);
    EXPECT_EQ(Get<int32_t>(t, 16), 2150);
    Recorder::Instance().Reset();
    std::vector<uint8_t> other = Record(CISP_CMD_CH_PLATFORM_INFO_GET, 0, 53);
    Put<uint32_t>(other, 12, 2);
    std::vector<uint8_t> const sent = other;
    EXPECT_EQ(Send(msc, other), 0);
    EXPECT_EQ(other, sent);
    EXPECT_TRUE(Log().empty());
    delete msc;
  });
}

}  // namespace

namespace {

TEST_F(PlatformCommands, OdometryTimeOfFlightAndDistortionInformation) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    struct Case {
      uint16_t id;
      uint32_t word, length;
      std::vector<std::pair<uint32_t, uint32_t>> put;
      int status;
      Calls calls;
    } const cases[] = {
        {CISP_CMD_CH_VIO_SET_SUSPEND_RESUME, 0x80010001u, 16, {{12, 1}}, 0,
         {"CAlgoControl::VIOEnable(1, 1, 0)", "CImageFlow::UnbindVFlowOutputVio(1, 1)"}},
        {CISP_CMD_CH_VIO_SET_SUSPEND_RESUME, 1, 16, {}, 0,
         {"CAlgoControl::VIOEnable(1, 1, 1)", "CImageFlow::BindVFlowOutputVio(1, 1)"}},
        {CISP_CMD_CH_TOF_FRAME_SET, 3, 2072, {{2068, 9}}, 0, {"CICBase::TofFrameSet(3, 9, block 2056)"}},
        {CISP_CMD_CH_TOF_OFFSET_FRAME_SET, 3, 184, {{12, 4}, {180, 5}}, 0,
         {"CICBase::TofOffsetFrameSet(3, 5, 4, block 164)"}},
        {CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, 3, 100, {}, 0, {"CICBase::TofFrameSequenceSet(3, block 88)"}},
        {CISP_CMD_CH_TOF_COMPLIANCE_MODE_SET, 3, 17, {{12, 2}, {16, 1}}, 0, {"CICBase::TofComplianceModeSet(3, 2, 1)"}},
        {CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, 3, 32, {{12, 1}, {28, 5}}, 0,
         {"CICBase::TofBuiltinSequenceSet(3, 1, 0, 0, 0, 5)"}},
        {CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, 3, 88, {}, 0, {"CDepthHistProc::HostComplianceGet(3, record 88)"}},
        {CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, 3, 87, {}, -1, {}},
        {CISP_CMD_SCENE_CLASSIFIER_SET, 0, 20, {}, 0, {}},
        {CISP_CMD_CH_DISTORTION_INFO_GET, 0x80030002u, 216, {}, 0, {"CICBase::DistortionInfoGet(2)"}},
    };
    for (Case const& k : cases) {
      Recorder::Instance().Reset();
      std::vector<uint8_t> q = Record(k.id, k.word, k.length);
      for (auto const& p : k.put)
        for (uint32_t b = 0; b < 4 && p.first + b < q.size(); ++b) q[p.first + b] = static_cast<uint8_t>(p.second >> (8 * b));
      EXPECT_EQ(Send(msc, q), k.status) << std::hex << k.id;
      EXPECT_EQ(Log(), k.calls) << std::hex << k.id;
    }
    EXPECT_NE(printed.find("[MSC] CH = 0x1 VIO set suspend: 1 \n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("        extrinsicMatrix =\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("        dynamic_order_14 = 0.000000\n"), std::string::npos) << printed;
    delete msc;
  });
}

}  // namespace

namespace {

// A task that, given the word, lets some ticks pass, notes whether the
// algorithm control still holds the stream-change wait, and releases it.
class Releaser : public CFilter {
 public:
  Releaser() : CFilter("Releaser", nullptr, 30, 0, 0, 0) {}
  camera::fakes::ScriptedFilter* algo = nullptr;
  bool sawHeld = false;
  void Go() {
    CmdBuild(&record, 0, 1, 0);
    Cmd(&record, 0);
  }

 protected:
  unsigned long CmdProcessor(unsigned long, unsigned long, unsigned long, void*) override {
    KS_delay(0, 5);
    sawHeld = algo->Holding();
    algo->Release();
    return 0;
  }

 private:
  sCIOObjectCmd record{};
};

// The second configuration of a started channel's output waits until the
// algorithm control reports the stream change ready.
TEST_F(PlatformCommands, ASecondOutputConfigurationWaitsForTheStreamChange) {
  bool finished = false;
  h.Run([&finished] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    auto* algo = new camera::fakes::ScriptedFilter("AlgoFilter", 40);
    camera::fakes::ScriptedFilter::Install("CAlgoControl", algo);
    auto* releaser = new Releaser;
    releaser->algo = algo;
    ASSERT_EQ(releaser->Spawn(4096, 0, nullptr, false), 0u);
    ASSERT_EQ(releaser->Start(), 0u);
    std::vector<uint8_t> q = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 56);
    Put<uint32_t>(q, 12, 640);
    Put<uint32_t>(q, 16, 480);
    Put<uint32_t>(q, 24, 1);
    Put<uint32_t>(q, 44, 480);
    msc->Channel(0)->channelStarted = 1;
    EXPECT_EQ(Send(msc, q), 0);  // the first: no wait
    algo->Hold("CAlgoControl::WaitOutputStreamChangeReady");
    releaser->Go();
    EXPECT_EQ(Send(msc, q), 0);
    EXPECT_TRUE(releaser->sawHeld);
    EXPECT_EQ(algo->Served(), 1u);
    EXPECT_TRUE(algo->LastOnTask());
    camera::fakes::ScriptedFilter::Install("CAlgoControl", nullptr);
    delete releaser;
    delete algo;
    delete msc;
    finished = true;
  });
  // The held wait and the releaser's delay run on the kernel's clock.
  h.Tick(20);
  EXPECT_TRUE(finished);
}

}  // namespace
