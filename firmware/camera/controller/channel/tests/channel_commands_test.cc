// The channel commands' tables on the kernel: every case refuses a record
// shorter than it reads and a channel past the last, with nothing called
// and the record left as it came; then each group's cases with their
// component calls, replies and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "camera/channel_commands.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/components.h"
#include "camera/fakes/recorder.h"
#include "camera/fakes/scripted_filter.h"
#include "camera/fakes/lens_controller.h"
#include "camera/lens_service.h"
#include "camera/motion_capture_base.h"
#include "camera/motion_service.h"
#include "camera/lpdp.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/power_supply.h"
#include "camera/system_configurator.h"
#include "isp/isp_hardware.h"
#include "channel_records.h"
#include "command_log.h"
#include "kernel_harness.h"
#include "test_environment.h"
#include "soc/bus.h"

namespace {

using camera::fakes::Capture;
using camera::fakes::Components;
using camera::fakes::Recorder;
using yomble::testing::KernelHarness;


bool Called(std::string const& call) {
  auto const calls = Recorder::Instance().Calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

int Send(CDSController* msc, std::vector<uint8_t>& r, uint32_t* disposition = nullptr) {
  uint32_t reply = static_cast<uint32_t>(r.size()), d = 0;
  int const status = msc->ChannelCommand(r.data(), static_cast<uint32_t>(r.size()), &reply, disposition ? disposition : &d, false);
  return status;
}

class ChannelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Instance().Reset();
    Capture::Reset();
    Components::Reset();
  }
  KernelHarness h;
};

// Malformed records: for every case, one byte short of what it reads; the
// channel past the last; and an id with no case.
TEST_F(ChannelCommands, EveryCaseRefusesShortRecordsAndChannelsPastTheLast) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_GT(CChannelCommands::Count(), 50u);
    for (size_t k = 0; k < CChannelCommands::Count(); ++k) {
      sChannelCommandCase const& command = CChannelCommands::At(k);
      EXPECT_EQ(CChannelCommands::Find(command.id), &command) << std::hex << command.id;
      EXPECT_TRUE(CDSController::Handles(command.id));
      ASSERT_GE(command.minLength, 12u);
      Recorder::Instance().Reset();
      if (command.minLength > 12) {
        std::vector<uint8_t> shortRecord = Record(command.id, 0, command.minLength - 1);
        for (size_t b = 12; b < shortRecord.size(); ++b) shortRecord[b] = static_cast<uint8_t>(b);
        std::vector<uint8_t> const sent = shortRecord;
        EXPECT_EQ(Send(msc, shortRecord), -1) << std::hex << command.id;
        EXPECT_EQ(shortRecord, sent) << std::hex << command.id;
      }
      std::vector<uint8_t> far = Record(command.id, 4, command.minLength);
      EXPECT_EQ(Send(msc, far), -1) << std::hex << command.id;
      std::vector<uint8_t> farther = Record(command.id, 0xFFFF, command.minLength);
      EXPECT_EQ(Send(msc, farther), -1) << std::hex << command.id;
      EXPECT_TRUE(Recorder::Instance().Calls().empty()) << std::hex << command.id;
    }
    for (uint16_t unknown : {uint16_t{0x5000}, uint16_t{0x0950}, uint16_t{0x0213}, uint16_t{0x8200}, uint16_t{0x0302}}) {
      std::vector<uint8_t> r = Record(unknown, 0, 64);
      EXPECT_FALSE(CDSController::Handles(unknown)) << std::hex << unknown;
      EXPECT_EQ(Send(msc, r), -1) << std::hex << unknown;
    }
    delete msc;
  });
}

// Groups 0x00 and 0x01.
TEST_F(ChannelCommands, RegisterFileLoadWritesOnlyInsideTheRegisterWindow) {
  isp::IspHardware hw([](unsigned, bool) {});
  soc::Bus bus;
  ASSERT_TRUE(hw.Attach(bus));
  soc::Bus::Install(&bus);
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    auto load = [](uint32_t word, uint32_t count, uint32_t length) {
      std::vector<uint8_t> r = Record(CISP_CMD_REG_FILE_LOAD, word, length);
      Put<uint32_t>(r, 12, count);
      for (uint32_t k = 0; 16 + 4 * k + 4 <= length; ++k) Put<uint32_t>(r, 16 + 4 * k, 0xA0 + k);
      return r;
    };
    std::vector<uint8_t> ok = load(0x00020000, 3, 28);
    EXPECT_EQ(Send(msc, ok), 0);
    struct Bad {
      uint32_t word, count, length;
    } const bad[] = {
        {0x00000000, 1, 20},  // the first 64 KiB: identity, power, time code
        {0x00080000, 1, 20},  // past the window
        {0x0007FFFC, 2, 24},  // runs past its end
        {0x00020002, 1, 20},  // channel 2's word: not 4-aligned
        {0x00020000, 4, 28},  // four words in a record holding three
        {0x00020000, 0x40000001, 28},
    };
    for (Bad const& b : bad) {
      std::vector<uint8_t> r = load(b.word, b.count, b.length);
      EXPECT_EQ(Send(msc, r), -1) << std::hex << b.word;
    }
    std::vector<uint8_t> none = load(0x00080000, 0, 16);
    EXPECT_EQ(Send(msc, none), 0);  // nothing to store
    delete msc;
  });
  auto const writes = hw.log().Within(isp::kPipe0, isp::kPipeSize);
  ASSERT_EQ(writes.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(writes[k].address, isp::kPipe0 + 0x20000 + 4 * k);
    EXPECT_EQ(writes[k].value, 0xA0u + k);
  }
  soc::Bus::Install(nullptr);
}

TEST_F(ChannelCommands, ConfigurationAndInformationReplies) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sCICConfigurationGet& cfg = Capture::configs[1][2];
    cfg.rawSize[0] = 4032;
    cfg.rawSize[1] = 3024;
    cfg.outputSize[0] = 4032;
    cfg.outputSize[1] = 3024;
    cfg.maxFrameRate = 30 << 8;
    cfg.minFrameRate = 2 << 8;
    cfg.lineLength = 4500;
    cfg.frameLength = 3100;
    cfg.pixelClock = 420000000;
    cfg.gainLimit = 0x800;
    cfg.configIndex = 2;
    // 0x0106 of configuration 2 on channel 1: the pool ids c x 31 + index
    // and the configuration's fields.
    std::vector<uint8_t> get = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 1, 172);
    Put<uint32_t>(get, 12, 2);
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint32_t>(get, 16), 4032u | 3024u << 16);
    EXPECT_EQ(Get<uint32_t>(get, 28), (30u << 8) | (2u << 24));
    EXPECT_EQ(Get<uint32_t>(get, 32), 32u);   // "Preview"
    EXPECT_EQ(Get<uint32_t>(get, 60), 34u);   // "SensorRaw"
    EXPECT_EQ(Get<uint32_t>(get, 72), 36u);   // "RawProc"
    EXPECT_EQ(Get<uint32_t>(get, 100), 38u);  // "CaptureOutput"
    EXPECT_EQ(Get<uint32_t>(get, 132), 52u);  // "VisionResizeRaw"
    EXPECT_EQ(Get<uint32_t>(get, 116), 33214u);  // 4500 x 3100 / 420 MHz
    // The exposure's largest gain for the configuration (the controller's,
    // 1x here), not the capture's gain limit.
    EXPECT_EQ(Get<uint16_t>(get, 124), CDSController::kAEMaxGain);
    // A failed read still gives the pool facts.
    Recorder::Instance().Script("CICBase::ConfigurationGet", {5});
    std::vector<uint8_t> failed = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 1, 172);
    EXPECT_EQ(Send(msc, failed), 5);
    EXPECT_EQ(Get<uint32_t>(failed, 32), 32u);
    EXPECT_EQ(Get<uint32_t>(failed, 16), 0u);
    // 0x0105: the selected configuration (none: 0xFFFF).
    std::vector<uint8_t> current = Record(CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, 0, 172);
    Send(msc, current);
    EXPECT_EQ(Get<uint32_t>(current, 12), 0xFFFFu);
    // 0x010D: the pool facts of channel 2.
    std::vector<uint8_t> info = Record(CISP_CMD_CH_INFO_GET, 2, 248);
    Capture::hwInfo[2].sensorPresent = 1;
    EXPECT_EQ(Send(msc, info), 0);
    EXPECT_EQ(info[12], 1);
    EXPECT_EQ(Get<uint32_t>(info, 88), 4u);
    EXPECT_EQ(Get<uint32_t>(info, 92), 16u);
    EXPECT_EQ(Get<uint32_t>(info, 100), 62u);
    EXPECT_EQ(Get<uint32_t>(info, 104), 4032u);
    EXPECT_EQ(Get<uint32_t>(info, 116), 64u);
    EXPECT_EQ(Get<uint32_t>(info, 180), 70u);
    EXPECT_EQ(Get<uint32_t>(info, 224), 2304u);
    EXPECT_EQ(Get<uint32_t>(info, 232), 90u);
    EXPECT_EQ(Get<uint32_t>(info, 244), 2u);
    EXPECT_EQ(Get<uint32_t>(info, 120), 0u);  // no flow here: no face-detection size
    EXPECT_EQ(Get<uint32_t>(info, 236), 0u);
    delete msc;
    // With the generation's flow: its face-detection buffer size as it is,
    // its depth metadata size rounded up to 64.
    struct FlowSizes : CDSController {
      using CDSController::CDSController;
      uint32_t FlowPoolSize(unsigned long, unsigned long index) override {
        return index == 2 ? 5000 : index == 28 ? 1000 : 7;
      }
      uint32_t GetAEMaxGain(sDSCChannelInfo*, uint32_t config) override { return config == 2 ? 8192 : 4096; }
    };
    auto* flowMsc = new FlowSizes("MSC", nullptr, false, nullptr, 4, false, false, 0);
    std::vector<uint8_t> flowInfo = Record(CISP_CMD_CH_INFO_GET, 2, 248);
    EXPECT_EQ(Send(flowMsc, flowInfo), 0);
    EXPECT_EQ(Get<uint32_t>(flowInfo, 120), 5000u);
    EXPECT_EQ(Get<uint32_t>(flowInfo, 236), 1024u);
    // A controller whose exposure gain differs by configuration answers its
    // own for the index asked.
    std::vector<uint8_t> flowGet = Record(CISP_CMD_CH_CAMERA_CONFIG_GET, 1, 172);
    Put<uint32_t>(flowGet, 12, 2);
    EXPECT_EQ(Send(flowMsc, flowGet), 0);
    EXPECT_EQ(Get<uint16_t>(flowGet, 124), 8192u);
    // 0x0D02: the face-detection state and counts, and the flow's output
    // buffer size in whole 64-byte cache lines.
    flowMsc->Channel(2)->fdMaxFaces = 10;
    std::vector<uint8_t> fd = Record(CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 2, 28);
    EXPECT_EQ(Send(flowMsc, fd), 0);
    EXPECT_EQ(Get<uint32_t>(fd, 12), 0u);
    EXPECT_EQ(Get<uint32_t>(fd, 16), 10u);
    EXPECT_EQ(Get<uint32_t>(fd, 24), 5056u);
    delete flowMsc;
  });
}

struct Case {
  char const* what;
  uint16_t id;
  uint32_t length;
  std::vector<std::pair<uint32_t, uint32_t>> words;  // (offset, u32) into the payload
  int status;
  char const* call;  // a call that must have been made, or "" for none at all
};

void RunCases(CDSController* msc, std::vector<Case> const& cases) {
  for (Case const& k : cases) {
    Recorder::Instance().Reset();
    std::vector<uint8_t> r = Record(k.id, 0, k.length);
    for (auto const& [at, v] : k.words) Put<uint32_t>(r, at, v);
    EXPECT_EQ(Send(msc, r), k.status) << k.what;
    if (*k.call)
      EXPECT_TRUE(Called(k.call)) << k.what << ": " << ::testing::PrintToString(Recorder::Instance().Calls());
    else
      EXPECT_TRUE(Recorder::Instance().Calls().empty()) << k.what << ": "
                                                        << ::testing::PrintToString(Recorder::Instance().Calls());
  }
}

TEST_F(ChannelCommands, RangesAndKeysOfTheChannelGroup) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    RunCases(msc, {
        {"error source 8", CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, {{12, 8}}, 0, "CICBase::ErrorCountGet(0, 8)"},
        {"error source 9", CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, {{12, 9}}, -1, ""},
        {"NVM device 10", CISP_CMD_CH_DEVICE_NVM_GET, 40, {{12, 10}, {16, 16}}, 0, "CICBase::DeviceNVMGet(0, 10, 16)"},
        {"NVM size past the record", CISP_CMD_CH_DEVICE_NVM_GET, 40, {{12, 4}, {16, 4096}}, 0,
         "CICBase::DeviceNVMGet(0, 4, 16)"},
        {"NVM device 5", CISP_CMD_CH_DEVICE_NVM_GET, 40, {{12, 5}}, -1, ""},
        {"ISO index 13", CISP_CMD_CH_ISO_PARAMS_SET, 24, {{12, 13}, {16, 7}, {20, 9}}, 0,
         "CICBase::ISOChareterizationSet(0, 13, 7, 9)"},
        {"ISO index 14", CISP_CMD_CH_ISO_PARAMS_SET, 24, {{12, 14}}, -1, ""},
        {"ISO get 14", CISP_CMD_CH_ISO_PARAMS_GET, 24, {{12, 14}}, -1, ""},
        {"camera control 9", CISP_CMD_CH_CAMERA_CONTROL, 20, {{12, 9}, {16, 1}}, 0, ""},
        {"camera control 3", CISP_CMD_CH_CAMERA_CONTROL, 20, {{12, 3}, {16, 1}}, 0, "CICBase::PropertyWrite(0, 0x571, 1)"},
        {"unknown key type 7", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 7u << 16}, {16, 4}}, -1, ""},
        {"key size past the record", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 1u << 16}, {16, 5}}, -1, ""},
        {"key type 1", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 1u << 16}, {16, 4}, {20, 0x04030201}}, 0,
         "CICBase::CameraAlignmentCalSet(0, [4 1 2 3 4])"},
        {"key type 3 without a receiver", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 3u << 16}, {16, 4}}, -1, ""},
        // Type 0: first u16 0x200, current 0x1234; the last byte makes the sum 0.
        {"key type 0", CISP_CMD_CH_SYSCFG_KEY_SET, 28, {{12, 0}, {16, 5}, {20, 0x12340200}, {24, 0xB8}}, 0,
         "CICBase::ProjectorCalCurrentSet(0, 4660)"},
        {"key type 0, bad sum", CISP_CMD_CH_SYSCFG_KEY_SET, 28, {{12, 0}, {16, 5}, {20, 0x12340200}, {24, 0xB7}}, -1,
         ""},
        {"key type 0, not 0x200", CISP_CMD_CH_SYSCFG_KEY_SET, 28, {{12, 0}, {16, 5}, {20, 0x12340201}, {24, 0xB7}},
         -1, ""},
        {"key type 0 of 1 byte", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 0}, {16, 1}}, -1, ""},
        {"key type 0 of 0 bytes", CISP_CMD_CH_SYSCFG_KEY_SET, 24, {{12, 0}, {16, 0}}, -1, ""},
        {"property write", CISP_CMD_CH_PROPERTY_WRITE, 20, {{12, 0x541}, {16, 5}}, 0,
         "CICBase::PropertyWrite(0, 0x541, 5)"},
        {"unsupported property", CISP_CMD_CH_PROPERTY_WRITE, 20, {{12, 0x7777}, {16, 5}}, -1, ""},
    });
    // The ISO entry comes back as stored.
    std::vector<uint8_t> set = Record(CISP_CMD_CH_ISO_PARAMS_SET, 3, 24), get = Record(CISP_CMD_CH_ISO_PARAMS_GET, 3, 24);
    Put<uint32_t>(set, 12, 5);
    Put<uint64_t>(set, 16, 0x1122334455667788ull);
    Put<uint32_t>(get, 12, 5);
    EXPECT_EQ(Send(msc, set), 0);
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint64_t>(get, 16), 0x1122334455667788ull);
    // Recycling mode: kept while recycling runs.
    sDSCChannelInfo* r = msc->Channel(0);
    std::vector<uint8_t> mode = Record(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 0, 16);
    EXPECT_EQ(Send(msc, mode), 0);
    EXPECT_EQ(r->recycleModeLocal, 0);
    r->recycleActive = 1;
    Put<uint32_t>(mode, 12, 1);
    EXPECT_EQ(Send(msc, mode), 0);
    EXPECT_EQ(r->recycleModeLocal, 0);
    // Camera control 3 keeps the raw half-height mode.
    EXPECT_EQ(r->commands.fullRawBufferCount, 1);
    delete msc;
  });
}

TEST_F(ChannelCommands, MasterSlaveSyncSetsTheSynchronisedChannels) {
  h.Run([] {
    auto* cfg = new CSystemConfigurator();
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    uint32_t& inSync = cfg->SysConfigGet()->channelsInSync;
    auto sync = [&](unsigned long c, uint32_t mode) {
      std::vector<uint8_t> r = Record(CISP_CMD_CH_MS_SYNC_SET, static_cast<uint32_t>(c), 16);
      Put<uint32_t>(r, 12, mode);
      return Send(msc, r);
    };
    // Mode 1 on channel 2 with an empty group: channels 2 and 3.
    inSync = 0;
    EXPECT_EQ(sync(2, 1), 0);
    EXPECT_EQ(inSync, 0xCu);
    EXPECT_TRUE(msc->msSyncEnabled);
    EXPECT_TRUE(Called("CLTM::MSControlEnable(2, true)"));
    EXPECT_TRUE(Called("CAlgoControl::MSControlEnable(0x0)"));
    EXPECT_TRUE(Called("CTimeMachine::MSControlEnable(0xc)"));
    EXPECT_TRUE(Called("CTimeMachine::PropertyWrite(2, 0xd01, 1)"));
    // Mode 1 on channel 0: channels 0 and 1 with the algorithm control.
    Recorder::Instance().Reset();
    EXPECT_EQ(sync(0, 1), 0);
    EXPECT_EQ(inSync, 0xFu);
    EXPECT_TRUE(Called("CAlgoControl::MSControlEnable(0x3)"));
    // Mode 0 clears the channel's bit; the masters are reset.
    Recorder::Instance().Reset();
    EXPECT_EQ(sync(2, 0), 0);
    EXPECT_EQ(inSync, 0xBu);
    EXPECT_FALSE(msc->msSyncEnabled);
    EXPECT_TRUE(Called("CICBase::PropertyWrite(2, 0x533, 2)"));
    EXPECT_TRUE(Called("CICBase::PropertyWrite(2, 0x540, 0)"));
    EXPECT_TRUE(Called("CTimeMachine::PropertyWrite(2, 0xd01, 0)"));
    // Mode 7: sync off, nothing touched.
    EXPECT_EQ(sync(0, 1), 0);
    Recorder::Instance().Reset();
    EXPECT_EQ(sync(0, 7), 0);
    EXPECT_FALSE(msc->msSyncEnabled);
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    EXPECT_EQ(inSync, 0xBu);
    // A failing time machine is the command's status.
    Recorder::Instance().Script("CTimeMachine::MSControlEnable", {3});
    EXPECT_NE(sync(1, 2), 0);
    delete msc;
    delete cfg;
  });
}

// Group 0x05.
TEST_F(ChannelCommands, SensorCommands) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    uint32_t disposition = 0;
    // No configuration: the frame rate is not set, disposition 2.
    std::vector<uint8_t> rate = Record(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 0, 14);
    Put<uint16_t>(rate, 12, 0x1E00);
    EXPECT_EQ(Send(msc, rate, &disposition), 0);
    EXPECT_EQ(disposition, 2u);
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    msc->Channel(0)->selectedConfig = 1;
    EXPECT_EQ(Send(msc, rate, &disposition), 0);
    EXPECT_EQ(disposition, 0u);
    EXPECT_TRUE(Called("CICBase::ManualFrameRateSet(0, 7680, 2, true)"));
    RunCases(msc, {
        {"binning 4", CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 16, {{12, 4}}, 0, "CICBase::SensorBinningModeSet(0, 1)"},
        {"binning 9", CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 16, {{12, 9}}, 0, "CICBase::SensorBinningModeSet(0, 4)"},
        {"binning 3", CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 16, {{12, 3}}, 0, "CICBase::SensorBinningModeSet(0, 2)"},
        {"binning 10", CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 16, {{12, 10}}, 0, "CICBase::SensorBinningModeSet(0, 2)"},
        {"key op 5", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {{12, 5}}, 0, ""},
        {"key of 129 bytes", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {{12, 1}, {16, 129}}, -1, ""},
        {"key op 2 with any length", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {{12, 2}, {16, 500}, {148, 9}}, 0,
         "CICBase::SensorPublicKey(0, write, no key, no length, 9, 0)"},
        {"key op 4", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {{12, 4}, {16, 16}}, 0,
         "CICBase::SensorPublicKey(0, write, key, 16, 0, 32)"},
        {"65 custom registers", CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 206, {{12, 65}}, -1, ""},
        {"64 custom registers", CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 206, {{12, 64}, {14, 0x3000}}, 0,
         "CICBase::SensorCustomSettingsSet(0, 64, 12288, 0)"},
        {"receiver tuning without a configurator", CISP_CMD_CH_LPDP_HS_RECEIVER_TUNING_SET, 24, {{12, 2}}, -1, ""},
        {"lens calibration without a lens service", CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 12, {}, 0, ""},
    });
    // Install: the identity kept only when the capture takes it.
    std::vector<uint8_t> install = Record(CISP_CMD_CH_SENSOR_INSTALL, 1, 16);
    Put<uint32_t>(install, 12, 0x343);
    EXPECT_EQ(Send(msc, install), 0);
    EXPECT_EQ(msc->Channel(1)->sensorId, 0x343u);
    Recorder::Instance().Script("CICBase::SensorInstall", {7});
    Put<uint32_t>(install, 12, 0x354);
    EXPECT_EQ(Send(msc, install), 7);
    EXPECT_EQ(msc->Channel(1)->sensorId, 0x343u);
    // The temperature, sign-extended, written even when the read fails.
    Capture::temperature[0] = -5;
    Recorder::Instance().Script("CICBase::SensorTemperatureGet", {1});
    std::vector<uint8_t> temperature = Record(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 0, 16);
    EXPECT_EQ(Send(msc, temperature), 1);
    EXPECT_EQ(Get<int32_t>(temperature, 12), -5);
    // Key exchange, operation 0: the key and its length, the 8 extra bytes
    // most significant first at +188 and +192.
    Capture::keyLength = 3;
    Capture::key[0] = 0xAA;
    Capture::key[2] = 0xCC;
    for (uint8_t k = 0; k < 8; ++k) Capture::keyExtra[k] = static_cast<uint8_t>(0x10 + k);
    std::vector<uint8_t> key = Record(CISP_CMD_CH_SENSOR_PUBLIC_KEY, 0, 196);
    EXPECT_EQ(Send(msc, key), 0);
    EXPECT_EQ(Get<uint32_t>(key, 16), 3u);
    EXPECT_EQ(key[20], 0xAA);
    EXPECT_EQ(key[22], 0xCC);
    EXPECT_EQ(Get<uint32_t>(key, 188), 0x10111213u);
    EXPECT_EQ(Get<uint32_t>(key, 192), 0x14151617u);
    // The calibration memory: the bytes asked for at +12, never past the
    // record.
    Capture::nvmLength = 200;
    for (uint32_t k = 0; k < 200; ++k) Capture::nvm[k] = static_cast<uint8_t>(k);
    std::vector<uint8_t> nvm = Record(CISP_CMD_CH_SENSOR_NVM_GET, 0, 64);
    Put<uint32_t>(nvm, 12, 200);
    EXPECT_EQ(Send(msc, nvm), 0);
    EXPECT_EQ(Get<uint32_t>(nvm, 16), 44u);
    EXPECT_EQ(nvm[63], 43);
    std::vector<uint8_t> part = Record(CISP_CMD_CH_SENSOR_NVM_GET, 0, 64);
    Put<uint32_t>(part, 12, 10);
    EXPECT_EQ(Send(msc, part), 0);
    EXPECT_EQ(Get<uint32_t>(part, 16), 10u);
    EXPECT_EQ(part[29], 9);
    EXPECT_EQ(part[30], 0);  // past the bytes asked for
    delete msc;
  });
}

// The module's shading grid: 0x0507 its size; 0x0508 the check's flag at
// +12 (+13 written 0, the grid not sent); 0x0511 the x count at +12, the y
// count at +152 and the positions between. A sensor without a grid, a grid
// with more nodes than 0x0511's record holds (0x0511 only) and a failing
// capture give a failure with the flag and counts 0. Each record is sent
// inside a larger buffer: nothing past its length is written.
TEST_F(ChannelCommands, TheSensorsShadingGridCommands) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    auto send = [&](std::vector<uint8_t>& r, uint32_t length) {
      uint32_t reply = length, d = 0;
      return msc->ChannelCommand(r.data(), length, &reply, &d, false);
    };
    struct Case {
      char const* what;
      Capture::sLscGrid grid;
      uint64_t capture;  // the capture's answer to the grid
      int flagStatus, gridStatus;
    };
    Case const cases[] = {
        {"a 17 x 13 grid whose check passes", {17, 13, 0x100, 1}, 0, 0, 0},
        {"a grid whose check fails", {15, 11, 660, 0}, 0, 0, 0},
        {"the largest grid 0x0511 holds", {19, 15, 1140, 1}, 0, 0, 0},
        {"a column more than 0x0511 holds", {20, 15, 1200, 1}, 0, 0, -1},
        {"a row more than 0x0511 holds", {19, 16, 1216, 1}, 0, 0, -1},
        {"no grid", {0, 0, 0, 0}, 0, -1, -1},
        {"a grid of no bytes", {15, 11, 0, 1}, 0, -1, -1},
        {"no columns", {0, 11, 660, 1}, 0, -1, -1},
        {"no rows", {15, 0, 660, 1}, 0, -1, -1},
        {"the capture fails the grid", {15, 11, 660, 1}, 5, 5, 5},
    };
    constexpr uint32_t kGuard = 8;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Capture::lscGrid = c.grid;
      Recorder::Instance().Reset();
      if (c.capture) Recorder::Instance().Default("CICBase::SensorPerModuleLSCGet", c.capture);
      std::vector<uint8_t> info = Record(CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET, 0, 16 + kGuard);
      std::fill(info.begin() + 12, info.end(), 0xEE);
      EXPECT_EQ(send(info, 16), 0);
      EXPECT_EQ(info[12], c.grid.columns);
      EXPECT_EQ(info[13], c.grid.rows);
      EXPECT_EQ(Get<uint16_t>(info, 14), c.grid.bytes);
      std::vector<uint8_t> flag = Record(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GET, 0, 14 + kGuard);
      std::fill(flag.begin() + 12, flag.end(), 0xEE);
      EXPECT_EQ(send(flag, 14), c.flagStatus);
      EXPECT_EQ(flag[12], c.flagStatus == 0 ? c.grid.valid : 0);
      EXPECT_EQ(flag[13], 0);
      std::vector<uint8_t> grid = Record(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET, 0, 153 + kGuard);
      std::fill(grid.begin() + 12, grid.end(), 0xEE);
      EXPECT_EQ(send(grid, 153), c.gridStatus);
      bool const given = c.gridStatus == 0;
      EXPECT_EQ(grid[12], given ? c.grid.columns : 0);
      EXPECT_EQ(grid[152], given ? c.grid.rows : 0);
      EXPECT_EQ(Get<float>(grid, 16), given ? 0.5f : 0.0f);
      EXPECT_EQ(Get<float>(grid, 92), given ? 0.25f : 0.0f);
      EXPECT_EQ(Get<float>(grid, 88), 0.0f);   // the 19th column's place
      EXPECT_EQ(Get<float>(grid, 148), 0.0f);  // the 15th row's
      EXPECT_EQ(grid[13], 0xEE);  // the padding after the x count
      for (std::vector<uint8_t> const* r : {&info, &flag, &grid})
        for (size_t k = r->size() - kGuard; k < r->size(); ++k) EXPECT_EQ((*r)[k], 0xEE) << "byte " << k;
    }
    delete msc;
  });
}

// A derived controller's steps the commands ask for, recorded.
struct StepsController : CDSController {
  using CDSController::CDSController;
  void PipelineFrequencyRequest(sDSCChannelInfo* r) override {
    Recorder::Instance().Call("PipelineFrequencyRequest", {std::to_string(r->channel)});
  }
  int SlaveCameraFrameSkippingControl(sDSCChannelInfo* r) override {
    Recorder::Instance().Call("SlaveCameraFrameSkippingControl", {std::to_string(r->channel)});
    return CDSController::SlaveCameraFrameSkippingControl(r);
  }
};

// Groups 0x02 and 0x82.
TEST_F(ChannelCommands, ExposureFrameRatesAndManualExposure) {
  h.Run([] {
    auto* msc = new StepsController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    uint32_t disposition = 0;
    std::vector<uint8_t> rate = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 0, 16);
    Put<uint32_t>(rate, 12, 0x1E00);
    // No configuration: nothing, disposition 2.
    EXPECT_EQ(Send(msc, rate, &disposition), 0);
    EXPECT_EQ(disposition, 2u);
    EXPECT_FALSE(Called("CICBase::InitFrameRateSet(0, 7680)"));
    sCICConfigurationGet& cfg = Capture::configs[0][1];
    cfg.lineLength = 4000;
    cfg.pixelClock = 480000000;
    cfg.maxFrameRate = 30 << 8;
    cfg.minFrameRate = 15 << 8;
    r->selectedConfig = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, rate, &disposition), 0);
    EXPECT_TRUE(Called("CICBase::InitFrameRateSet(0, 7680)"));
    EXPECT_EQ(r->maxFrameRate, 0x1E00);
    // The new limit reaches the slaves' frame skipping, then the pipeline's
    // frequency.
    auto const calls = Recorder::Instance().Calls();
    auto const skipping = std::find(calls.begin(), calls.end(), "SlaveCameraFrameSkippingControl(0)");
    ASSERT_NE(skipping, calls.end());
    EXPECT_NE(std::find(skipping, calls.end(), "PipelineFrequencyRequest(0)"), calls.end());
    EXPECT_EQ(r->minFrameLength, 4000u);  // 120000 lines a second at 30 fps
    EXPECT_TRUE(Called("CAEBase::VirtualFrameSizeSet(0, 0, 4000, 4000, 0x1c9c3800, true)"));
    // The gets answer the rates the filter's frame lengths give (8000
    // lines at most per frame: 15 fps; 16000 at the slowest: 7.5 fps), not
    // the limits last set.
    cfg.frameLength = 4000;
    Recorder::Instance().Default("CAEBase::ControlParamGet.word5.value", 8000);
    Recorder::Instance().Default("CAEBase::ControlParamGet.word6.value", 16000);
    std::vector<uint8_t> get = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_GET, 0, 16);
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint32_t>(get, 12), 0x0F00u);
    get = Record(CISP_CMD_CH_AE_FRAME_RATE_MIN_GET, 0, 16);
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint32_t>(get, 12), 0x0780u);
    Recorder::Instance().Default("CAEBase::ControlParamGet.word5.value", 0);
    Recorder::Instance().Default("CAEBase::ControlParamGet.word6.value", 0);
    // A rate of 0 is refused by the frame-length arithmetic: the limit kept,
    // no frequency asked for.
    Put<uint32_t>(rate, 12, 0);
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, rate), -1);
    EXPECT_EQ(r->maxFrameRate, 0x1E00);
    EXPECT_EQ(Recorder::Instance().Count("PipelineFrequencyRequest"), 0u);

    // Manual exposure while AE runs unsuspended: refused; after the update
    // suspend it reaches AE on a started channel.
    r->channelStarted = 1;
    auto manual = [&](uint32_t exposure, uint32_t rate) {
      std::vector<uint8_t> m = Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 0, 32);
      Put<uint32_t>(m, 12, exposure);
      Put<uint16_t>(m, 16, 0x200);
      Put<uint16_t>(m, 18, 0x100);
      Put<uint16_t>(m, 20, 0x180);
      Put<uint32_t>(m, 24, 77);
      Put<uint32_t>(m, 28, rate);
      return Send(msc, m);
    };
    Recorder::Instance().Reset();
    EXPECT_EQ(manual(10000, 0), -1);
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::ManualExposureGainSet"), 0u);
    std::vector<uint8_t> suspend = Record(CISP_CMD_CH_AE_UPDATE_SUSPEND, 0, 12);
    EXPECT_EQ(Send(msc, suspend), 0);
    EXPECT_EQ(r->commands.aeUpdateSuspended, 1);
    EXPECT_EQ(manual(10000, 0), 0);
    EXPECT_TRUE(Called("CAEBase::ManualExposureGainSet(0, 10000, 0x200, 0x100, 0x180, 0, 77, true)"));
    // Clamped to a frame at the slowest rate (1 / 15 s, 66666 us).
    EXPECT_EQ(manual(100000, 0), 0);
    EXPECT_TRUE(Called("CAEBase::ManualExposureGainSet(0, 0x1046a, 0x200, 0x100, 0x180, 0, 77, true)"));
    // Rates outside the configuration's, or an exposure longer than a frame.
    EXPECT_EQ(manual(10000, 14 << 8), -1);
    EXPECT_EQ(manual(10000, 31 << 8), -1);
    EXPECT_EQ(manual(40000, 30 << 8), -1);
    EXPECT_EQ(manual(30000, 30 << 8), 0);
    // AE off: the capture first, then AE's time and total gain
    // ((0x200 x 0x100 >> 8) x 0x180 >> 8 = 0x300).
    r->commands.aeEnabled = 0;
    Recorder::Instance().Reset();
    EXPECT_EQ(manual(10000, 0), 0);
    EXPECT_TRUE(Called("CICBase::ManualExposureGainSet(0, 10000, 512, 256, 384, 0, 77, true)"));
    EXPECT_TRUE(Called("CAEBase::GainSet(0, 0x300, true)"));
    // The automatic suspend of a slave channel's start-up: nothing done.
    Components::suspendMask[0] = 4;
    Recorder::Instance().Reset();
    std::vector<uint8_t> resume = Record(CISP_CMD_CH_AE_UPDATE_RESUME, 0, 12);
    EXPECT_EQ(Send(msc, resume), 0);
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::UpdateResume"), 0u);
    EXPECT_EQ(r->commands.aeUpdateSuspended, 1);
    delete msc;
  });
}

TEST_F(ChannelCommands, ExposureTableRoundTripAndBracketing) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(1);
    std::vector<uint8_t> set = Record(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 1, 212);
    Put<uint32_t>(set, 12, 4);
    Put<uint16_t>(set, 16, 3);
    set[18] = 1;
    for (uint32_t k = 0; k < 3; ++k) {
      Put<uint64_t>(set, 20 + 12 * k, 1000000ull * (k + 1) + 11111111ull * (k == 2));
      Put<uint32_t>(set, 28 + 12 * k, 0x100 + k);
    }
    EXPECT_EQ(Send(msc, set), 0);
    EXPECT_TRUE(Called("CAEBase::ExpGainTableSet(1, 4, 3, 1, true)"));
    EXPECT_EQ(std::memcmp(r->commands.savedExpGainTableCmd, set.data(), 212), 0);
    std::vector<uint8_t> get = Record(CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, 1, 212);
    Put<uint32_t>(get, 12, 4);
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint16_t>(get, 16), 3);
    EXPECT_EQ(get[18], 1);
    EXPECT_TRUE(std::equal(get.begin() + 20, get.begin() + 56, set.begin() + 20));
    // The lens shading modulates by the host's table only for type 4 from
    // source 3.
    EXPECT_TRUE(Called("CLSC::LensShadingModulationModeSelect(1, 0, 1)"));
    for (auto [type, source, mode] : {std::tuple{4, 3, 1}, std::tuple{2, 3, 0}, std::tuple{4, 0, 0}}) {
      std::vector<uint8_t> t = set;
      Put<uint32_t>(t, 12, static_cast<uint32_t>(type));
      t[18] = static_cast<uint8_t>(source);
      Recorder::Instance().Reset();
      EXPECT_EQ(Send(msc, t), 0);
      EXPECT_TRUE(Called("CLSC::LensShadingModulationModeSelect(1, " + std::to_string(mode) + ", 1)"))
          << type << "/" << source << ": " << ::testing::PrintToString(Recorder::Instance().Calls());
    }
    // A failed read copies nothing.
    std::vector<uint8_t> failed = Record(CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, 1, 212);
    Put<uint32_t>(failed, 12, 4);
    std::vector<uint8_t> const sent = failed;
    Recorder::Instance().Script("CAEBase::ExpGainTableGet", {2});
    EXPECT_EQ(Send(msc, failed), 2);
    EXPECT_EQ(failed, sent);
    // Types outside 0..8, more than 16 entries: refused, nothing sent.
    Recorder::Instance().Reset();
    for (uint32_t type : {9u, 0xFFFFFFFFu}) {
      Put<uint32_t>(set, 12, type);
      EXPECT_EQ(Send(msc, set), -1) << type;
    }
    Put<uint32_t>(set, 12, 2);
    Put<uint16_t>(set, 16, 17);
    EXPECT_EQ(Send(msc, set), -1);
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::ExpGainTableSet"), 0u);

    // Bracketing: the mode kept, stabilisation mode 3 refused (the old one
    // kept), 9 taken.
    auto bracketing = [&](int16_t mode, uint32_t ois) {
      std::vector<uint8_t> b = Record(CISP_CMD_CH_AE_BRACKETING_MODE_SET, 1, 20);
      Put<int16_t>(b, 12, mode);
      Put<uint32_t>(b, 16, ois);
      return Send(msc, b);
    };
    EXPECT_EQ(bracketing(2, 5), 0);
    EXPECT_EQ(r->commands.oisBracketingMode, 5u);
    EXPECT_EQ(bracketing(-3, 3), -1);
    EXPECT_EQ(r->commands.aeBracketingMode, -3);
    EXPECT_EQ(r->commands.oisBracketingMode, 5u);
    EXPECT_EQ(bracketing(1, 10), -1);
    EXPECT_EQ(bracketing(1, 9), 0);
    EXPECT_EQ(r->commands.oisBracketingMode, 9u);
    delete msc;
  });
}

TEST_F(ChannelCommands, FlashFlickerAndWeights) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    uint32_t disposition = 0;
    auto strobe = [&](uint32_t word, uint32_t ois, uint32_t length, uint32_t load = 0xAB) {
      std::vector<uint8_t> f = Record(CISP_CMD_CH_AE_STROBE_PARAM_SET, word, length);
      Put<uint16_t>(f, 12, 1);
      Put<uint32_t>(f, 16, 100);
      Put<uint32_t>(f, 20, 200);
      Put<uint32_t>(f, 24, 300);
      Put<uint32_t>(f, 32, ois);
      Put<uint32_t>(f, 36, load);
      Put<uint32_t>(f, 40, 400);
      if (length >= 48) Put<uint32_t>(f, 44, 500);
      return Send(msc, f, &disposition);
    };
    // Not started: nothing, disposition 1.
    EXPECT_EQ(strobe(0, 0, 44), 0);
    EXPECT_EQ(disposition, 1u);
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    r->channelStarted = 1;
    // A channel without a strobe, and a strobe load past the whole of the
    // main flash's limit: refused before anything is applied.
    EXPECT_EQ(strobe(0, 2, 48), -1);
    EXPECT_TRUE(Called("CICBase::HwInfoGet(0, false)"));
    EXPECT_EQ(Recorder::Instance().Calls().size(), 1u);
    Capture::hwInfo[0].strobePresent = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(strobe(0, 2, 48, 0x10001), -1);
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    EXPECT_EQ(strobe(0, 2, 48, 0x10000), 0);
    EXPECT_TRUE(Called("CICBase::DoFlash(0, 0, 1, 2, 0, 0, 0x10000, 100, 400, 500)"));
    Recorder::Instance().Reset();
    EXPECT_EQ(strobe(0, 2, 48), 0);
    EXPECT_TRUE(Called("CAEBase::ManualFlashExposureSet(0, 100, 400, 200, 300, true)"));
    EXPECT_TRUE(Called("CAEBase::ConvergeAndSaveAEParams(0, false, true)"));
    EXPECT_TRUE(Called("CICBase::PropertyWrite(0, 0x5a6, 1)"));
    EXPECT_TRUE(Called("CICBase::DoFlash(0, 0, 1, 2, 0, 0, 171, 100, 400, 500)"));
    // A group request: the members to the capture and the time machine;
    // a member past the last is dropped. Saved parameters are not saved
    // again.
    r->commands.aeParamsSavedForCapture = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(strobe(0x80000000u | (0x13u << 16), 1, 44), 0);
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::ConvergeAndSaveAEParams"), 0u);
    EXPECT_TRUE(Called("CICBase::PropertyWrite(0, 0x5a6, 3)"));
    EXPECT_TRUE(Called("CTimeMachine::PropertyWrite(0, 0xd07, 3)"));
    EXPECT_TRUE(Called("CICBase::DoFlash(0, 1, 1, 1, 0, 0, 171, 100, 400, 0)"));
    // Stabilisation modes 3 and 9 cannot go with a flash.
    Recorder::Instance().Reset();
    EXPECT_EQ(strobe(0, 3, 44), -1);
    EXPECT_EQ(strobe(0, 9, 44), -1);
    EXPECT_TRUE(Recorder::Instance().Calls().empty());

    // Flicker: to AE, then to AWB; without the filter AE's status alone;
    // more than two frequencies refused.
    auto flicker = [&](uint8_t ae, uint8_t awb, uint16_t count) {
      std::vector<uint8_t> f = Record(CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 0, 44);
      f[12] = ae;
      f[13] = awb;
      Put<uint16_t>(f, 14, count);
      Put<uint32_t>(f, 16, 100u << 16);
      Put<uint32_t>(f, 20, 120u << 16);
      Put<uint16_t>(f, 24, 7);
      Put<uint16_t>(f, 26, 8);
      Put<uint16_t>(f, 28, 9);
      Put<uint32_t>(f, 32, 42);
      return Send(msc, f);
    };
    Recorder::Instance().Reset();
    EXPECT_EQ(flicker(2, 3, 2), 0);
    EXPECT_TRUE(Called("CAEBase::FlickerFreqSet(0, 2, 2, 0x640000, 7, 9, 0x780000, 8, 0, true, true)"));
    EXPECT_TRUE(Called("CAWBBase::FlickerDetectionResultSet(0, 3, 42, 0, 7, 9, 8)"));
    Recorder::Instance().Reset();
    EXPECT_EQ(flicker(5, 4, 1), 0);
    EXPECT_TRUE(Called("CAEBase::FlickerFreqSet(0, 0, 1, 0x640000, 7, 9, true, true)"));
    EXPECT_TRUE(Called("CAWBBase::FlickerDetectionResultSet(0, 0, 42, 0, 7, 9, 8)"));
    r->commands.awbFilter = 0;
    Recorder::Instance().Script("CAEBase::FlickerFreqSet", {6});
    EXPECT_EQ(flicker(1, 1, 1), 6);
    EXPECT_EQ(Recorder::Instance().Count("CAWBBase::FlickerDetectionResultSet"), 1u);
    EXPECT_EQ(flicker(1, 1, 3), -1);

    RunCases(msc, {
        {"exposure-ratio updates held", CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_SUSPEND, 12, {}, 0,
         "CToneCurve::PropertyWrite(0, 2561, 1, -1)"},
        {"exposure-ratio updates let go", CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_RESUME, 12, {}, 0,
         "CToneCurve::PropertyWrite(0, 2562, 1, -1)"},
        {"pseudo-Y weights of 0", CISP_CMD_VELMOR_CH_AE_PSEUDO_Y_WEIGHT_SET, 20, {}, 0,
         "CAEBase::PseudoYWeightSet(0, 0, 0, 0)"},
        {"pseudo-Y weights", CISP_CMD_VELMOR_CH_AE_PSEUDO_Y_WEIGHT_SET, 20, {{12, 1 | 2u << 16}, {16, 1}}, 0,
         "CAEBase::PseudoYWeightSet(0, 1024, 2048, 1024)"},
        {"metering mode 4", CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, 16, {{12, 4}}, 0, ""},
        {"metering mode 3", CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, 16, {{12, 3}}, 0,
         "CAEBase::MeteringModeSet(0, 3, true)"},
        {"gain cap", CISP_CMD_CH_AE_GAIN_CAP_SET, 16, {{12, 0x2000}}, 0, "CICBase::PropertyWrite(0, 0x53a, 8192)"},
        {"max integration time", CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, 16, {{12, 5000}}, 0,
         "CICBase::PropertyWrite(0, 0x53b, 5000)"},
        {"speed", CISP_CMD_CH_AE_SPEED_SET, 16, {{12, 9}}, 0, "CAEBase::ConvergenceSpeedSet(0, 9, 9, true)"},
        {"two-way speed", CISP_CMD_CH_AE_2WAYSPEED_SET, 16, {{12, 9 | 4u << 8}}, 0,
         "CAEBase::ConvergenceSpeedSet(0, 9, 4, true)"},
    });
    EXPECT_EQ(r->aeGainCap, 0x2000u);
    EXPECT_TRUE(Called("CLTM::FilterStrengthSet(0, 0x80, true)"));
    // The speed read gives the small-to-large speed.
    Recorder::Instance().Script("CAEBase::ConvergenceSpeedGet.l2s.value", {3});
    Recorder::Instance().Script("CAEBase::ConvergenceSpeedGet.s2l.value", {7});
    std::vector<uint8_t> speed = Record(CISP_CMD_CH_AE_SPEED_GET, 0, 16);
    EXPECT_EQ(Send(msc, speed), 0);
    EXPECT_EQ(speed[12], 7);
    delete msc;
  });
}

// Groups 0x03 and 0x83.
TEST_F(ChannelCommands, WhiteBalance) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    uint32_t disposition = 0;
    std::vector<uint8_t> none = Record(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 0, 48);
    EXPECT_EQ(Send(msc, none, &disposition), 0);
    EXPECT_EQ(disposition, 2u);
    RunCases(msc, {
        {"scheme 5", CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 16, {{12, 5}}, 1, ""},
        {"scheme 4", CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 16, {{12, 4}}, 0, "CAWBBase::SchemeSet(0, 4)"},
        {"colour space 3", CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_SET, 16, {{12, 3}}, 0,
         "CAWBBase::RgbColorspaceSet(0, 0)"},
        {"eight bracketing values", CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 48,
         {{12, 8}, {16, 1}, {44, 8}}, 0, "CAWBBase::BracketingParamsSet(0, 8, 1, 0, 0, 0, 0, 0, 0, 8, true)"},
        {"nine bracketing values", CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 52, {{12, 9}}, -1, ""},
        {"three values in a record of two", CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 24, {{12, 3}}, -1, ""},
        {"manual CCT", CISP_CMD_CH_AWB_CCT_MANUAL, 20, {{12, 5000}, {16, 3}}, 0,
         "CAWBBase::ManualCCTSet(0, 5000, 3, true)"},
        {"suspend upon AE stable 2", CISP_CMD_VELMOR_CH_AWB_SUSPEND_UPON_AE_STABLE_SET, 16, {{12, 2}}, 0,
         "CAWBBase::SuspendUponAEStableSet(0, 2)"},
    });
    EXPECT_EQ(Components::awbSuspendUponStable[0], 1);
    // The scheme read back; one above 4 answers 1 with the reply as it was.
    std::vector<uint8_t> scheme = Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_GET, 0, 13);
    EXPECT_EQ(Send(msc, scheme), 0);
    EXPECT_EQ(scheme[12], 4);
    Components::awbScheme[0] = 6;
    scheme[12] = 0xEE;
    EXPECT_EQ(Send(msc, scheme), 1);
    EXPECT_EQ(scheme[12], 0xEE);
    // The update suspend answers the algorithm control's status.
    Recorder::Instance().Script("CAlgoControl::SuspendAWB", {4});
    std::vector<uint8_t> suspend = Record(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 0, 12);
    EXPECT_EQ(Send(msc, suspend), 4);
    EXPECT_TRUE(Called("CAWBBase::UpdateSuspend(0, true)"));
    // A channel without the filter: every id that needs it fails doing
    // nothing (the host sees that nothing took it).
    msc->Channel(2)->commands.awbFilter = 0;
    Recorder::Instance().Reset();
    size_t gated = 0;
    for (size_t k = 0; k < CChannelCommands::Count(); ++k) {
      sChannelCommandCase const& command = CChannelCommands::At(k);
      if (CChannelCommands::IsChannelCommandSupported(command.id, msc->Channel(2))) continue;
      if (!CChannelCommands::IsChannelCommandSupported(command.id, msc->Channel(1))) continue;  // a focus id
      ++gated;
      std::vector<uint8_t> r = Record(command.id, 2, command.minLength);
      if (r.size() > 12) r[12] = 5;
      EXPECT_EQ(Send(msc, r), CChannelCommands::kNotValidForChannel) << std::hex << command.id;
    }
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    EXPECT_GT(gated, 40u);
    // The ids that need the filter: 14 of group 0x03 and 32 of 0x83 (all
    // of 0x8302-0x8323 but 0x8304 and 0x8308); those that need the focus
    // actuator: 22 of group 0x04 and 19 of 0x84.
    sDSCChannelInfo focusing = *msc->Channel(2);
    focusing.commands.hasFocusActuator = 1;
    sDSCChannelInfo balancing = *msc->Channel(2);
    balancing.commands.awbFilter = 1;
    balancing.commands.hasFocusActuator = 0;
    size_t needWhiteBalance = 0, needFocus = 0;
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
      needWhiteBalance += !CChannelCommands::IsChannelCommandSupported(static_cast<uint16_t>(id), &focusing);
      needFocus += !CChannelCommands::IsChannelCommandSupported(static_cast<uint16_t>(id), &balancing);
    }
    EXPECT_EQ(needWhiteBalance, 46u);
    EXPECT_EQ(needFocus, 41u);
    EXPECT_FALSE(CChannelCommands::IsChannelCommandSupported(CISP_CMD_CH_AE_START, nullptr));
    for (uint16_t id : {uint16_t{0x0302}, uint16_t{0x0311}, uint16_t{0x8304}, uint16_t{0x8308}, uint16_t{0x8300}})
      EXPECT_TRUE(CChannelCommands::IsChannelCommandSupported(id, msc->Channel(2))) << std::hex << id;
    delete msc;
  });
}

// The rest of group 0x01, and the record and list commands of the
// filters.
TEST_F(ChannelCommands, TimeMachineCaptureMastersAndHostAddresses) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 6, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    r->commands.aeBracketingMode = 3;
    RunCases(msc, {
        {"nine capture entries", CISP_CMD_CH_TIMEMACHINE_CAPTURE_NOW, 64, {{12, 9u << 16}}, -1, ""},
        {"three entries in a record of two", CISP_CMD_CH_TIMEMACHINE_CAPTURE_NOW, 34, {{12, 3u << 16}}, -1, ""},
        {"two entries", CISP_CMD_CH_TIMEMACHINE_CAPTURE_NOW, 36, {{12, 1 | 2u << 16}, {28, 4 | 0x0201u << 16}, {32, 0x0403}},
         0, "CTimeMachine::SnapShot(0, 1, 2, 0, 0, 3, 0x20000, 4, 1/2, 3/4)"},
        {"set file at 0", CISP_CMD_CH_SET_FILE_LOAD, 20, {{16, 64}}, -1, ""},
        {"set file of 0 bytes", CISP_CMD_CH_SET_FILE_LOAD, 20, {{12, 0x1000}}, -1, ""},
        {"set file outside the shared window", CISP_CMD_CH_SET_FILE_LOAD, 20, {{12, 0x1000}, {16, 64}}, -1, ""},
        {"quadra mode 1 without a strobe", CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE, 16, {{12, 1}}, 0,
         "CAEBase::ContextSwitchConfig(0, 0, true)"},
        {"capture option 2", CISP_CMD_CH_CAPTURE_NOW, 16, {{12, 2}}, -1, ""},
        {"capture option 1", CISP_CMD_CH_CAPTURE_NOW, 16, {{12, 1}}, 0, "CICBase::CaptureNow(0, 1)"},
        {"master 6 of 6 channels", CISP_CMD_CH_MS_SELECT_MASTER, 16, {{12, 6}}, -1, ""},
        {"master 1", CISP_CMD_CH_MS_SELECT_MASTER, 16, {{12, 1}}, 0, "CICBase::PropertyWrite(0, 0x536, 1)"},
        {"frame skipping 3", CISP_CMD_CH_FRAME_SKIPPING_RATIO, 16, {{12, 3}}, 0, "CICBase::PropertyWrite(0, 0x509, 3)"},
        {"alignment past the record", CISP_CMD_CH_CAMERA_ALIGNMENT_CAL_SET, 24, {{12, 9}}, -1, ""},
        {"recalibration without a lens controller", CISP_CMD_CH_CAMERA_APS_RECAL_SET, 24, {{12, 4}}, -1, ""},
        {"raw reprocessing go", CISP_CMD_CH_RAW_FRAME_PROCESS_GO, 12, {}, 0, "CAlgoControl::ReProcessingGo(0)"},
        {"time machine depth", CISP_CMD_CH_TIMEMACHINE_DEPTH_SET, 16, {{12, 5 | 2u << 16}}, 0,
         "CTimeMachine::DepthSet(0, 5, 2)"},
        {"min frame skipping", CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 16, {{12, 1}}, 0,
         "CTimeMachine::EnqueueFrameEnable(0, true, false)"},
    });
    // Quadra mode 1 with a strobe: the main flash's frame count and
    // duration from the context-switch configuration (a strobe clock of 0:
    // no frame count).
    Capture::hwInfo[0].strobePresent = 1;
    Capture::hwInfo[0].strobePeriod = 2000;
    Capture::contexts[0][4].lineLength = 100;
    Capture::contexts[0][4].frameLength = 5000;
    std::vector<uint8_t> quadra = Record(CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE, 0, 16);
    Put<uint16_t>(quadra, 12, 1);
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, quadra), 0);
    // A strobe clock of 2000: 1 per line, 5000 / 100 + 1 frames, 320.
    EXPECT_TRUE(Called("CAEBase::MainFlashParamsSet(0, 0, 51, 320, true)"));
    EXPECT_EQ(r->quadraCaptureMode, 1u);
    Capture::hwInfo[0].strobePeriod = 0;
    EXPECT_EQ(Send(msc, quadra), 0);
    EXPECT_TRUE(Called("CAEBase::MainFlashParamsSet(0, 0, 0, 320, true)"));
    Put<uint16_t>(quadra, 12, 3);  // not a mode: kept at 1
    EXPECT_EQ(Send(msc, quadra), 0);
    EXPECT_EQ(r->quadraCaptureMode, 1u);
    // The capture took the bracketing mode; it is -1 after.
    EXPECT_EQ(r->commands.aeBracketingMode, -1);
    // Capture prepare and AE mode on a channel that does not stream: not
    // done, disposition 1.
    uint32_t disposition = 0;
    std::vector<uint8_t> prepare = Record(CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 0, 16);
    Put<uint32_t>(prepare, 12, 1);
    EXPECT_EQ(Send(msc, prepare, &disposition), 0);
    EXPECT_EQ(disposition, 1u);
    std::vector<uint8_t> mode = Record(CISP_CMD_CH_AE_MODE_SET, 0, 14);
    EXPECT_EQ(Send(msc, mode, &disposition), 0);
    EXPECT_EQ(disposition, 1u);
    r->channelStarted = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, prepare, &disposition), 0);
    EXPECT_EQ(disposition, 0u);
    EXPECT_TRUE(Called("CICBase::CapturePrepare(0, 0)"));
    EXPECT_EQ(r->commands.aeParamsSavedForCapture, 1);
    // Lens calibration of channel 4: the lens service keeps four.
    std::vector<uint8_t> lens = Record(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 4, 64);
    EXPECT_EQ(Send(msc, lens), -1);
    lens = Record(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 3, 64);
    EXPECT_EQ(Send(msc, lens), 0);
    // A record the filter fills: copied only when it answers.
    std::vector<uint8_t> evMinus = Record(CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 0, 16);
    EXPECT_EQ(Send(msc, evMinus), 0);
    EXPECT_EQ(Get<uint32_t>(evMinus, 12), 0x04030201u);
    std::vector<uint8_t> ccm = Record(CISP_CMD_VELMOR_CH_AWB_CCM_GET, 0, 48);
    std::vector<uint8_t> const before = ccm;
    Recorder::Instance().Script("CAWBBase::CCMGet", {3});
    EXPECT_EQ(Send(msc, ccm), 3);
    EXPECT_EQ(ccm, before);
    // Entry lists go to the filter with the room the record has.
    RunCases(msc, {
        {"projection points", CISP_CMD_VELMOR_CH_AWB_PROJECTION_POINT_SET, 40, {{12, 7}, {16, 9}}, 0,
         "CAWBBase::ProjectionPointSet(0, 7, 24, 9)"},
        {"histogram weights (a byte count)", CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET, 16, {{12, 0x0105}}, 0,
         "CAWBBase::HistogramWeightSet(0, 5, 0, 0)"},
        {"mixed-lighting locations", CISP_CMD_VELMOR_CH_AWB_MIX_LIGHTING_X_LOC_SET, 18, {{12, 1}}, 0,
         "CAWBBase::MixLightingXLocSet(0, 1, 0, true)"},
    });
    delete msc;
  });
}

TEST_F(ChannelCommands, PoolReturnReplayAndPixelFormat) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    // Pool id 34 on channel 1 is its pool 3 ("SensorRaw").
    std::vector<uint8_t> back = Record(CISP_CMD_CH_BUFFER_POOL_RETURN, 1, 16);
    Put<uint32_t>(back, 12, 34);
    EXPECT_EQ(Send(msc, back), 0);
    Put<uint32_t>(back, 12, 31 + 4);  // index 4 has no pool
    EXPECT_EQ(Send(msc, back), 0);
    // Recycling starts and stops; the raw buffer count of a channel with a
    // depth of 2 at 240 frames a second is 2 + 6 + 4.
    sDSCChannelInfo* r = msc->Channel(1);
    std::vector<uint8_t> recycle = Record(CISP_CMD_CH_BUFFER_RECYCLE_START, 1, 12);
    EXPECT_EQ(Send(msc, recycle), 0);
    EXPECT_EQ(r->recycleActive, 1);
    recycle = Record(CISP_CMD_CH_BUFFER_RECYCLE_STOP, 1, 12);
    EXPECT_EQ(Send(msc, recycle), 0);
    EXPECT_EQ(r->recycleActive, 0);
    r->commands.timeMachineDepth = 2;
    r->maxFrameRate = 240 << 8;
    r->configInfo.rawSize[0] = 4032;
    r->configInfo.rawSize[1] = 3024;
    std::vector<uint8_t> count = Record(CISP_CMD_CH_RAW_BUFFER_COUNT_GET, 1, 24);
    EXPECT_EQ(Send(msc, count), 0);
    EXPECT_EQ(count[12], 12);
    EXPECT_EQ(Get<uint32_t>(count, 16), 4032u);
    EXPECT_EQ(Get<uint32_t>(count, 20), 3024u);
    // SIFR at half height: the sensor's output, the height halved.
    r->sifrEnabled = 1;
    r->sensorOutputWidth = 2016;
    r->sensorOutputHeight = 1512;
    r->commands.rawHalfHeightMode = 1;
    EXPECT_EQ(Send(msc, count), 0);
    EXPECT_EQ(count[12], 10);
    EXPECT_EQ(Get<uint32_t>(count, 20), 756u);
    // Replay from host memory needs both buffers inside the shared window.
    std::vector<uint8_t> replay = Record(CISP_CMD_CH_REPLAY, 0, 572);
    Put<uint32_t>(replay, 536, 0x1000);
    Put<uint32_t>(replay, 540, 4096);
    EXPECT_EQ(Send(msc, replay), -1);
    EXPECT_EQ(Recorder::Instance().Count("CICBase::Replay"), 0u);
    EXPECT_EQ(msc->Channel(0)->commands.rawInputMode, 0u);
    // From a file: its name (taken to its field's end at most), option 3
    // taken as 0.
    std::fill(replay.begin() + 12, replay.begin() + 268, 'a');
    Put<uint32_t>(replay, 276, 3);
    EXPECT_EQ(Send(msc, replay), 0);
    EXPECT_TRUE(Called("CICBase::Replay(0, \"" + std::string(256, 'a') + "\", 0, false, 0, \"\", no raw, no metadata)"));
    EXPECT_EQ(msc->Channel(0)->commands.rawInputMode, 2u);
    // The pixel format: companding dropped, the format kept.
    std::vector<uint8_t> format = Record(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 0, 16);
    Put<uint32_t>(format, 12, 0x01010205);
    EXPECT_EQ(Send(msc, format), 0);
    EXPECT_TRUE(Called("CICBase::SensorInterfaceConfig(0, 5, 2, 1, 0)"));
    EXPECT_EQ(msc->Channel(0)->rawFormat, 5u);
    EXPECT_EQ(msc->Channel(0)->rawPackType, 2u);
    // Property 0x1101 forces the compression (its low byte); 0xFF gives it
    // back to the host's format.
    EXPECT_EQ(msc->PropertyWrite(0, 0x1101, 0x300), 0);
    EXPECT_EQ(Send(msc, format), 0);
    EXPECT_TRUE(Called("CICBase::SensorInterfaceConfig(0, 5, 2, 0, 0)"));
    Recorder::Instance().Reset();
    EXPECT_EQ(msc->PropertyWrite(0, 0x1101, 0x1FF), 0);
    EXPECT_EQ(Send(msc, format), 0);
    EXPECT_TRUE(Called("CICBase::SensorInterfaceConfig(0, 5, 2, 1, 0)"));
    delete msc;
  });
}

// The motion capture's posting as the replay sees it: each pause and
// resume recorded, served on its own task.
class MotionPosting : public CMotionCaptureBase {
 public:
  MotionPosting() : CMotionCaptureBase("MC", nullptr, 20, 0) { Spawn(8192, 0, nullptr, false); }
  unsigned long CmdProcessor(unsigned long code, unsigned long, unsigned long, void* args) override {
    uint64_t pause = 0;
    if (args) std::memcpy(&pause, static_cast<uint8_t const*>(args) + 8, 8);
    if (code == kCmdPostPause) Recorder::Instance().Call("CMotionCapture::PostPause", {pause ? "on" : "off"});
    return 0;
  }
};

// Returning a pool with no output streaming brings the focus actuator
// back; raw reprocessing marks the clock correlation and resets the lens
// and motion positions; a replay pauses the motion posting around it.
TEST_F(ChannelCommands, PoolReturnRecoversTheActuatorAndReprocessingMarksTheClock) {
  h.Run([] {
    camera::fakes::LensController lens;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    msc->lensController = &lens;
    sDSCChannelInfo* r = msc->Channel(1);
    Capture::hwInfo[1].focusFlags = 1;
    struct Case {
      char const* what;
      uint8_t output0, output1, scaler2, actuator;
      bool recovered;
    } const cases[] = {
        {"nothing streams, an actuator", 0, 0, 0, 1, true},
        {"output 0 streams", 1, 0, 0, 1, false},
        {"output 1 streams", 0, 1, 0, 1, false},
        {"the second scaler streams", 0, 0, 1, 1, false},
        {"no actuator", 0, 0, 0, 0, false},
    };
    for (Case const& c : cases) {
      r->outputEnable[sDSCChannelInfo::kOutputConfigured0] = c.output0;
      r->outputEnable[sDSCChannelInfo::kOutputConfigured1] = c.output1;
      r->outputEnable[sDSCChannelInfo::kScaler2Configured] = c.scaler2;
      Capture::hwInfo[1].focusFlags = c.actuator;
      std::vector<uint8_t> back = Record(CISP_CMD_CH_BUFFER_POOL_RETURN, 1, 16);
      Put<uint32_t>(back, 12, 34);
      Recorder::Instance().Reset();
      EXPECT_EQ(Send(msc, back), 0) << c.what;
      EXPECT_EQ(Called("CLensController::Recover(1)"), c.recovered) << c.what;
    }
    msc->lensController = nullptr;
    Capture::hwInfo[1].focusFlags = 1;
    r->outputEnable[sDSCChannelInfo::kOutputConfigured0] = 0;
    std::vector<uint8_t> back = Record(CISP_CMD_CH_BUFFER_POOL_RETURN, 1, 16);
    EXPECT_EQ(Send(msc, back), 0);  // no lens controller: nothing to bring back

    // Reprocessing: the reprocess word 1 and both pairs forgotten; the lens
    // service's XY samples and the motion samples gone, at start and stop.
    yomble::testing::TestEnvironment env;
    auto* lensService = new CLensService("LensService", nullptr);
    auto* motion = new CMotionService(8, 0);
    auto fill = [&] {
      _sLenPositionXY xy = {};
      xy.timeStamp = 100;
      lensService->AddLenXYPos(0, &xy);
      sMotionDataMeta sample = {};
      motion->AddMotionData(&sample);
    };
    fill();
    _sLenPositionXY got = {};
    ASSERT_EQ(lensService->GetLenXYByIndex(0, 0, &got), 0u);
    ASSERT_EQ(motion->Count(), 1u);
    std::vector<uint8_t> start = Record(CISP_CMD_CH_RAW_FRAME_PROCESS_START, 0, 12);
    EXPECT_EQ(Send(msc, start), 0);
    EXPECT_EQ(env.Reprocess(), 1u);
    EXPECT_EQ(env.NextPair(), -1);
    EXPECT_EQ(env.LastPair(), -1);
    EXPECT_NE(lensService->GetLenXYByIndex(0, 0, &got), 0u);
    EXPECT_EQ(motion->Count(), 0u);
    fill();
    std::vector<uint8_t> stop = Record(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, 0, 12);
    EXPECT_EQ(Send(msc, stop), 0);
    EXPECT_EQ(env.Reprocess(), 0u);
    EXPECT_NE(lensService->GetLenXYByIndex(0, 0, &got), 0u);
    EXPECT_EQ(motion->Count(), 0u);

    // The replay from a file with the motion capture running: posting paused
    // before the capture's replay, resumed after.
    auto* posting = new MotionPosting;
    std::vector<uint8_t> replay = Record(CISP_CMD_CH_REPLAY, 0, 572);
    replay[12] = 'f';
    Recorder::Instance().Reset();
    EXPECT_EQ(Send(msc, replay), 0);
    auto const calls = Recorder::Instance().Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "CMotionCapture::PostPause(on)");
    EXPECT_EQ(calls[1].rfind("CICBase::Replay(0, \"f\"", 0), 0u) << calls[1];
    EXPECT_EQ(calls[2], "CMotionCapture::PostPause(off)");
    delete posting;
    delete motion;
    delete lensService;
    delete msc;
  });
}

// The trace lines the host reads back, with the values it sent: the
// channel group's, the exposure's and the white balance's setters on a
// controller that prints (channel 0, every call answered 0).
TEST_F(ChannelCommands, TraceLinesCarryTheHostsValues) {
  h.Run([] {
    camera::testing::CommandLog log(true);
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    struct Row {
      uint16_t id;
      uint32_t length;
      std::vector<std::pair<uint32_t, uint32_t>> words;
      char const* line;
    } const rows[] = {
        {CISP_CMD_CH_TIMEMACHINE_DEPTH_SET, 16, {{12, 5 | 2u << 16}}, "[MSC] CH = 0x0   Time Machine Depth Set [5 2] \n"},
        {CISP_CMD_CH_TIMEMACHINE_ATTACH_OLD_FRAME, 14, {{12, 3}}, "[MSC] CH = 0x0   Time Machine Attach Raw/Meta  [3] \n"},
        {CISP_CMD_CH_TIMEMACHINE_SUSPEND_QUEUE, 14, {{12, 1}}, "[MSC] CH = 0x0   Time Machine Suspend Queue [1] \n"},
        {CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 16, {{12, 4}}, "[MSC] CH = 0x0 Min Frame Skipping Ratio Master [4] \n"},
        {CISP_CMD_CH_FRAME_SKIPPING_RATIO, 16, {{12, 3}}, "[MSC] CH = 0x0 Frame Skipping Ratio Master [3] \n"},
        {CISP_CMD_CH_MS_MINIMUM_GAIN_PRIORITY_ENABLE, 16, {{12, 1}}, "[MSC] CH = 0x0 MS MinGain Priority [1] \n"},
        {CISP_CMD_CH_CAMERA_CONTROL, 20, {{12, 2}, {16, 0x40}}, "[MSC] CH = 0x0   Camera Control  [0x2 = 0x40] \n"},
        {CISP_CMD_CH_MULTI_CAM_ENABLE, 13, {{12, 1}}, "[MSC] CH = 0x0  multiCam enable [1]\n"},
        {CISP_CMD_CH_MS_SYNC_SET, 16, {{12, 7}}, "[MSC] CH = 0x0 MS_SYNC_SET mode [7] \n"},
        {CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 16, {{12, 1}}, "[MSC] CH = 0x0   Dynamic Buffers Recycling Mode Set [EMPTY ONLY] \n"},
        {CISP_CMD_CH_AE_AGC_PARAM_SET, 14, {{12, 0x180}}, "[MSC] CH = 0x0   AE AGC param Set [384] \n"},
        {CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20, {{12, 0x10005}}, "[MSC] CH = 0x0   AE Bias Exposure Set [5] \n"},
        {CISP_CMD_CH_AE_CLIP_SET, 16, {{12, 9}}, "[MSC] CH = 0x0   AE Clip Set [9] \n"},
        {CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, {{12, 0x1E00}}, "[MSC] CH = 0x0   AE Frame Rate Max Set [7680] \n"},
        {CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, {{12, 0x0F00}}, "[MSC] CH = 0x0   AE Frame Rate Min Set [3840] \n"},
        {CISP_CMD_CH_AE_GAIN_CAP_SET, 16, {{12, 0x800}}, "[MSC] CH = 0x0   AE Gain Cap Set [2048] \n"},
        {CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, 16, {{12, 30000}}, "[MSC] CH = 0x0   AE Integration Time Max Set [30000] \n"},
        {CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16, {{12, 20000}}, "[MSC] CH = 0x0   AE Integration Time Set [20000] \n"},
        {CISP_CMD_CH_AE_SPEED_SET, 13, {{12, 6}}, "[MSC] CH = 0x0   AE Speed Set [6] \n"},
        {CISP_CMD_CH_AE_2WAYSPEED_SET, 14, {{12, 0x0302}}, "[MSC] CH = 0x0   AE Two Way Speed Set: l2s [2], s2l [3] \n"},
        {CISP_CMD_CH_AE_STABILITY_SET, 16, {{12, 11}}, "[MSC] CH = 0x0   AE Stability Set [11] \n"},
        {CISP_CMD_CH_AE_STABILITY_TO_STABLE_SET, 16, {{12, 12}}, "[MSC] CH = 0x0   AE Stability Set [12] \n"},
        {CISP_CMD_CH_AE_SDGC_PARAM_SET, 14, {{12, 0x120}}, "[MSC] CH = 0x0   AE SDGC param Set [288] \n"},
        {CISP_CMD_CH_AE_DGC_PARAM_SET, 14, {{12, 0x110}}, "[MSC] CH = 0x0   AE DGC param Set [272] \n"},
        {CISP_CMD_CH_AE_TARGET_SET, 16, {{12, 18}}, "[MSC] CH = 0x0   AE Target Set [18] \n"},
        {CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, 16, {{12, 0x100}}, "[MSC] CH = 0x0   AE Gain Cap Min Set [256] \n"},
        {CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_SET, 16, {{12, 0x200}}, "[MSC] CH = 0x0   AE Gain Cap Max w/ EXP Set [512] \n"},
        {CISP_CMD_CH_AE_GAIN_CAP_OFF_SET, 16, {{12, 700}}, "[MSC] CH = 0x0   AE Gain Cap Off Time Set [700] \n"},
        {CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20, {{12, 2}, {16, 5}}, "[MSC] CH = 0x0   AE Bracketing Mode 2, DorvaneMode 5 \n"},
        {CISP_CMD_CH_AE_PANO_LIMIT_SET, 16, {{12, 0xFFFE0003}}, "[MSC] CH = 0x0   Pano Limits [up 3, down -2] \n"},
        {CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_SET, 16, {{12, 40}}, "[MSC] CH = 0x0   Max Exposure Adjustment 40 \n"},
        {CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, 16, {{12, 0x00080002}}, "[MSC] CH = 0x0 AE EVMinus Set [2, 8] \n"},
        {CISP_CMD_CH_AE_MS_RATIO_SET, 16, {{12, 0x180}}, "[MSC] CH = 0x0   AE M/S ratio  [0x180] \n"},
        {CISP_CMD_CH_AE_SLOW_SYNC_FLASH_SET, 13, {{12, 1}}, "[MSC] CH = 0x0   Slow Sync Flash Set [1] \n"},
        {CISP_CMD_CH_AE_FDAE_WEIGHT_MULTIPLIER_SET, 16, {{12, 3}}, "[MSC] CH = 0x0   Fdae Weight Multiplier Set [3] \n"},
        {CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, 13, {{12, 2}}, "[MSC] CH = 0x0   AE Metering Mode Set [2] \n"},
        {CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET, 16, {{12, 0x3C0000}},
         "[MSC] CH = 0x0 AE FlickerFreqUpdateCurrentSet freq=3932160  \n"},
        {CISP_CMD_CH_AWB_CCT_MANUAL, 20, {{12, 5000}, {16, 7}}, "[MSC] CH = 0x0   AWB CCT Manual 5000, tag 7 \n"},
        {CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28, {{12, 1}}, "[MSC] CH = 0x0   AWB 2nd Gain Manual enabled \n"},
        {CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28, {{12, 0}}, "[MSC] CH = 0x0   AWB 2nd Gain Manual disabled \n"},
        {CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28, {{12, 0x200}, {16, 0x100}, {20, 0x180}, {24, 4}},
         "[MSC] CH = 0x0   AWB Manual WB Gain [R 0x200, G 0x100, B 0x180] tag 4,  \n"},
        {CISP_CMD_CH_AWB_MANUAL_COLORCAL_GAIN_SET, 20, {{12, 0x4000}, {16, 0x3000}},
         "[MSC] CH = 0x0   AWB Manual ColorCal Gain [rg 0x4000, bg 0x3000] \n"},
        {CISP_CMD_VELMOR_CH_AWB_STABLE_GET, 13, {}, "[MSC] CH = 0x0   AWB Stable Get [0]  \n"},
    };
    for (Row const& row : rows) {
      std::vector<uint8_t> r = Record(row.id, 0, row.length);
      // A word's bytes as far as the record goes (the byte-sized fields).
      for (auto const& [at, v] : row.words) std::memcpy(r.data() + at, &v, std::min<size_t>(4, r.size() - at));
      camera::testing::printed.clear();
      EXPECT_EQ(Send(msc, r), 0) << std::hex << row.id;
      EXPECT_NE(camera::testing::printed.find(row.line), std::string::npos)
          << std::hex << row.id << ": " << camera::testing::printed;
    }
    // The manual exposure's line, its frame rate in frames a second (8.8
    // sent), then its refusal while the exposure runs unsuspended.
    std::vector<uint8_t> manual = Record(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 0, 32);
    for (auto const& [at, v] : std::vector<std::pair<uint32_t, uint32_t>>{
             {12, 10000}, {16, 0x200 | 0x100u << 16}, {20, 0x100}, {24, 7}, {28, 0x1E80}})
      Put<uint32_t>(manual, at, v);
    camera::testing::printed.clear();
    EXPECT_EQ(Send(msc, manual), -1);
    EXPECT_EQ(camera::testing::printed,
              "[MSC] CH = 0 cfg 65535, Manual AE  [EXP 10000, GAIN 0x200 (AG: 0x200, ISP: 0x100 DG: 0x100), "
              "FRAMERATE 30.500000 fps, tag 7]\n"
              "[MSC] CH = 0x0   Manual AE set --- FAILED!!!\n");
    delete msc;
  });
}

TEST_F(ChannelCommands, SensorFrequencies) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    Recorder::Instance().Default("CICBase::SensorCurrentMipiFreqGet.value", 1500);
    Recorder::Instance().Default("CICBase::SensorPixFrequencyGet.value", 840);
    Recorder::Instance().Default("CICBase::SensorLpdpFrequencyGet.value", 0x123456789ull);
    std::vector<uint8_t> current = Record(CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, 0, 16);
    EXPECT_EQ(Send(msc, current), 0);
    EXPECT_EQ(Get<uint32_t>(current, 12), 1500u);
    std::vector<uint8_t> indexed = Record(CISP_CMD_CH_CAMERA_PIX_FREQUENCY_GET, 0, 20);
    Put<uint32_t>(indexed, 12, 2);
    EXPECT_EQ(Send(msc, indexed), 0);
    EXPECT_TRUE(Called("CICBase::SensorPixFrequencyGet(0, 2)"));
    EXPECT_EQ(Get<uint32_t>(indexed, 16), 840u);
    std::vector<uint8_t> lpdp = Record(CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET, 0, 24);
    EXPECT_EQ(Send(msc, lpdp), 0);
    EXPECT_EQ(Get<uint64_t>(lpdp, 16), 0x123456789ull);
    // A failed read leaves the reply as it was.
    Recorder::Instance().Script("CICBase::SensorPixFrequencyGet", {4});
    std::vector<uint8_t> failed = Record(CISP_CMD_CH_CAMERA_PIX_FREQUENCY_GET, 0, 20);
    EXPECT_EQ(Send(msc, failed), 4);
    EXPECT_EQ(Get<uint32_t>(failed, 16), 0u);
    RunCases(msc, {
        {"MIPI select", CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, {{12, 3}}, 0, "CICBase::SensorMipiFreqSet(0, 3)"},
        {"charge pump select", CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_SELECT, 16, {{12, 1}}, 0,
         "CICBase::SensorChargePumpFreqSet(0, 1)"},
        {"agile array", CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_SET, 36, {{12, 0xFFFFFFFF}, {16, 4}}, 0,
         "CICBase::SensorCurrentAgileFreqArraySet(0, 36)"},
    });
    delete msc;
  });
}

// The tuning registry's objects: the polynomial in Q56 (saturated), the
// lux clip adjusted in place; channels past 3 never reach the registry.
class TestTuning : public CSensorTuningParam {
 public:
  void LSCPolynomialCoeffGet(uint16_t selector, double* c) override {
    double const values[7] = {1.5, -0.25, 200.0, -200.0, 0.0, selector / 256.0, 127.0};
    for (int k = 0; k < 7; ++k) c[k] = values[k];
  }
  void CCMLuxClipAdjust(uint16_t* clip) override { *clip = static_cast<uint16_t>(*clip * 2); }
};

TEST_F(ChannelCommands, LensCalibrationRoundTripThroughTheLensService) {
  h.Run([] {
    auto* lens = new CLensService("LensService", nullptr);
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 6, false, false, 0);
    lens->SetSensorModuleInfo(2, 0x300, 0x10, 0x20, 0x30, 99);
    std::vector<uint8_t> set = Record(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 2, 52);
    for (auto [at, v] : std::vector<std::pair<size_t, uint32_t>>{
             {12, 0x10}, {16, 0x20}, {20, 0x300}, {24, 0x30}, {28, 48u << 16}, {32, 2742u << 16},
             {36, 0xFFFF8000u}, {40, 2750u << 16}, {44, 52000}, {48, 2403142}})
      Put<uint32_t>(set, at, v);
    EXPECT_EQ(Send(msc, set), 0);
    std::vector<uint8_t> get = Record(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 2, 56);
    EXPECT_EQ(Send(msc, get), 0);
    EXPECT_EQ(Get<uint32_t>(get, 12), 1u);
    for (unsigned k = 0; k < 10; ++k) EXPECT_EQ(Get<uint32_t>(get, 16 + 4 * k), Get<uint32_t>(set, 12 + 4 * k)) << k;
    // Malformed: a set record one byte short, a reply without room, channel 4.
    struct Case {
      char const* what;
      uint16_t id;
      uint32_t channel, length;
    } const cases[] = {
        {"set of 51 bytes", CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 1, 51},
        {"get into 55 bytes", CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 2, 55},
        {"set on lens 4", CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 4, 52},
        {"get of lens 4", CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 4, 56},
    };
    for (Case const& c : cases) {
      std::vector<uint8_t> r = Record(c.id, c.channel, c.length);
      EXPECT_EQ(Send(msc, r), -1) << c.what;
    }
    EXPECT_EQ(lens->PendingCount(), 0u);
    std::vector<uint8_t> other = Record(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 1, 56);
    EXPECT_EQ(Send(msc, other), 0);
    EXPECT_EQ(Get<uint32_t>(other, 12), 0u);  // lens 1 has nothing
    delete msc;
    delete lens;
  });
}

TEST_F(ChannelCommands, TuningRegistryAdjustsTheLuxClipAndGivesThePolynomial) {
  h.Run([] {
    auto* registry = new CTuningParamService();
    auto* tuning = new TestTuning();
    registry->TuningParamRegister(1, tuning);
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 6, false, false, 0);
    std::vector<uint8_t> poly = Record(CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET, 1, 72);
    Put<uint16_t>(poly, 12, 64);
    EXPECT_EQ(Send(msc, poly), 0);
    int64_t const one = int64_t{1} << 56;
    EXPECT_EQ(Get<int64_t>(poly, 16), one + one / 2);
    EXPECT_EQ(Get<int64_t>(poly, 24), -one / 4);
    EXPECT_EQ(Get<int64_t>(poly, 32), INT64_MAX);
    EXPECT_EQ(Get<int64_t>(poly, 40), INT64_MIN);
    EXPECT_EQ(Get<int64_t>(poly, 56), one / 4);
    EXPECT_EQ(Get<int64_t>(poly, 64), 127 * one);
    // The tuning's black-level curve through properties 0xC00-0xC02: a
    // count, two values, read back; channel 0 has no tuning to take them.
    EXPECT_EQ(msc->PropertyWrite(1, 0xC01, 2), 0);
    EXPECT_EQ(tuning->BlcCount(), 2u);
    EXPECT_EQ(msc->PropertyWrite(1, 0xC02, 10), 0);
    EXPECT_EQ(msc->PropertyWrite(1, 0xC02, 20), 0);
    uint32_t v = 0;
    EXPECT_EQ(msc->PropertyRead(1, 0xC01, &v), 0);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(msc->PropertyRead(1, 0xC02, &v), 0);
    EXPECT_EQ(v, 10u);
    EXPECT_EQ(msc->PropertyRead(1, 0xC02, &v), 0);
    EXPECT_EQ(v, 20u);
    EXPECT_EQ(msc->PropertyWrite(0, 0xC01, 2), -1);
    v = 9;
    EXPECT_EQ(msc->PropertyRead(0, 0xC00, &v), -1);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(msc->PropertyWrite(1, 0xC03, 1), -1);  // not the tuning's
    // Channel 0 has no tuning, channel 5 no registry entry: zeros.
    for (uint32_t c : {0u, 5u}) {
      std::vector<uint8_t> none = Record(CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET, c, 72);
      std::fill(none.begin() + 16, none.end(), 0xEE);
      EXPECT_EQ(Send(msc, none), 0);
      EXPECT_EQ(Get<int64_t>(none, 16), 0) << c;
      EXPECT_EQ(Get<int64_t>(none, 64), 0) << c;
    }
    std::vector<uint8_t> clip = Record(CISP_CMD_VELMOR_CH_AWB_CCM_LUX_CLIP_SET, 1, 14);
    Put<uint16_t>(clip, 12, 300);
    EXPECT_EQ(Send(msc, clip), 0);
    EXPECT_TRUE(Called("CAWBBase::CCMLuxClipSet(1, 600)"));
    EXPECT_EQ(Get<uint16_t>(clip, 12), 600);
    clip = Record(CISP_CMD_VELMOR_CH_AWB_CCM_LUX_CLIP_SET, 5, 14);
    Put<uint16_t>(clip, 12, 300);
    EXPECT_EQ(Send(msc, clip), 0);
    EXPECT_TRUE(Called("CAWBBase::CCMLuxClipSet(5, 300)"));
    delete msc;
    registry->TuningParamUnregister(1);
    delete tuning;
    delete registry;
  });
}

// Through scripted filters: each exposure and white-balance call is one
// command posted to the filter's task and served there while the
// controller waits.
TEST_F(ChannelCommands, ScriptedFiltersServeTheCallsOnTheirTasks) {
  h.Run([] {
    auto* ae = new camera::fakes::ScriptedFilter("AEFilter", 40);
    auto* awb = new camera::fakes::ScriptedFilter("AWBFilter", 40);
    camera::fakes::ScriptedFilter::Install("CAEBase", ae);
    camera::fakes::ScriptedFilter::Install("CAWBBase", awb);
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    std::vector<uint8_t> table = Record(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 0, 212);
    Put<uint32_t>(table, 12, 1);
    Put<uint16_t>(table, 16, 2);
    table[18] = 1;
    EXPECT_EQ(Send(msc, table), 0);
    EXPECT_EQ(ae->Served(), 1u);
    EXPECT_TRUE(ae->LastOnTask());
    EXPECT_TRUE(Called("CAEBase::ExpGainTableSet(0, 1, 2, 1, true)"));
    // The filter's scripted failure is the command's status.
    Recorder::Instance().Script("CAWBBase::SchemeSet", {6});
    std::vector<uint8_t> scheme = Record(CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 0, 13);
    scheme[12] = 2;
    EXPECT_EQ(Send(msc, scheme), 6);
    EXPECT_EQ(awb->Served(), 1u);
    // Flicker reaches both filters, each on its task.
    std::vector<uint8_t> flicker = Record(CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 0, 44);
    Put<uint16_t>(flicker, 14, 1);
    EXPECT_EQ(Send(msc, flicker), 0);
    EXPECT_EQ(ae->Served(), 2u);
    EXPECT_EQ(awb->Served(), 2u);
    delete msc;
    camera::fakes::ScriptedFilter::Install("CAEBase", nullptr);
    camera::fakes::ScriptedFilter::Install("CAWBBase", nullptr);
    delete ae;
    delete awb;
  });
}

// The serial-link receiver: tunings and equalisation refused without it,
// handed on with it, never more values than the record or the receiver
// holds.
TEST_F(ChannelCommands, SerialLinkReceiverTuningAndEqualisation) {
  h.Run([] {
    auto* cfg = new CSystemConfigurator();
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    std::vector<uint8_t> tuning = Record(CISP_CMD_CH_LPDP_HS_RECEIVER_TUNING_SET, 0, 24);
    Put<uint32_t>(tuning, 12, 2);
    Put<uint32_t>(tuning, 16, 0x55);
    EXPECT_EQ(Send(msc, tuning), -1);  // no receiver
    std::vector<uint8_t> coefficients = Record(CISP_CMD_CH_LPDP_EQUALIZTION_COE_GET, 0, 300);
    EXPECT_EQ(Send(msc, coefficients), -1);
    // A receiver that hands back known coefficients: array k holds k + 1
    // for each of its eight lanes.
    struct Receiver : CLPDP {
      Receiver() : CLPDP("LPDP", nullptr, nullptr) {}
      int Reset() override { return 0; }
      int Standby(bool) override { return 0; }
      int PHYAdaptiveEqualization(uint16_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t,
                                  uint16_t) override {
        return 0;
      }
      int GetAdaptiveEqualizationCoefficients(uint32_t* a, uint32_t* b, uint32_t* t1, uint32_t* t2, uint32_t* t3,
                                              uint32_t* t4) override {
        uint32_t* const out[6] = {a, b, t1, t2, t3, t4};
        for (uint32_t k = 0; k < 6; ++k)
          for (uint32_t l = 0; l < kLanes; ++l) out[k][l] = k + 1;
        return 0;
      }
    } lpdp;
    cfg->LPDPInstall(&lpdp);
    EXPECT_EQ(Send(msc, tuning), 1);  // 0x55: no receiver trim
    EXPECT_EQ(lpdp.ReceiverTrim(), 0u);
    Put<uint32_t>(tuning, 16, 5);
    EXPECT_EQ(Send(msc, tuning), 0);
    EXPECT_EQ(lpdp.ReceiverTrim(), 5u);
    Put<uint32_t>(tuning, 12, 3);  // three values in a record of two
    EXPECT_EQ(Send(msc, tuning), -1);
    EXPECT_EQ(Send(msc, coefficients), 0);
    EXPECT_EQ(Get<int32_t>(coefficients, 12), 1);
    EXPECT_EQ(Get<int32_t>(coefficients, 252 + 28), 6);  // array 5, lane 7
    EXPECT_EQ(Get<int32_t>(coefficients, 252 + 44), 0);  // past the eight lanes
    // A configuration key of type 3: each byte one value, 64 at most.
    std::vector<uint8_t> key = Record(CISP_CMD_CH_SYSCFG_KEY_SET, 0, 100);
    Put<uint32_t>(key, 12, 3u << 16);
    Put<uint32_t>(key, 16, 3);
    key[20] = 9;
    EXPECT_EQ(Send(msc, key), 0);
    EXPECT_EQ(lpdp.ReceiverTrim(), 9u);
    Put<uint32_t>(key, 16, 65);
    std::vector<uint8_t> longKey = key;
    longKey.resize(100);
    EXPECT_EQ(Send(msc, longKey), -1);
    delete msc;
    cfg->LPDPInstall(nullptr);
    delete cfg;
  });
}

}  // namespace
