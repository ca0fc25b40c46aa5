// The lens controller on the kernel with the ISP model: command 1 for three
// channels, commands refused or answered without a driver, the 1 kHz lens
// timer, host focus commands slewing the focus-actuator model through the
// focus driver's quarter steps, parking and waking, command 62's pending
// move, dynamic voltage codes against a model worked here, and the frame
// input's host record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "actuator_devices/ad5844.h"
#include "camera/power_supply.h"
#include "camera/af_ad5844.h"
#include "camera/bus_controllers.h"
#include "camera/config_drv.h"
#include "camera/dummy_sensor.h"
#include "camera/frame_meta.h"
#include "camera/fakes/focus_actuator.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "camera/isp_timer.h"
#include "camera/ic_capture_oska.h"
#include "camera/lens_controller.h"
#include "camera/proc_window_service.h"
#include "camera/lens_controller_port.h"
#include "camera/lens_ctrl_aps.h"
#include "camera/system_utilities.h"
#include "camera/lens_ctrl_ois.h"
#include "camera/lens_service.h"
#include "camera/ois_model_drv.h"
#include "plant_actuator.h"
#include "stage_ois.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/motion_service.h"
#include "camera/nvm_records.h"
#include "camera/system_configurator.h"
#include "camera_devices/focus_actuator.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/fsm.h"

namespace {

using camera::testing::IspRig;
using Model = camdev::FocusActuator;
using S = sLCHostSections;

constexpr unsigned kBus = 1;
constexpr uint64_t kBusBlock = CSMBusController::kBlock0 + kBus * CSMBusController::kBlockStride;

// The controller with its task's hooks reachable.
class Lens : public CLensController {
 public:
  explicit Lens(char const* name = "WendoLensController") : CLensController(name, nullptr, 30, 96, 4) {}
  unsigned long Signal(long sema) { return SignalProcessor(sema); }
  void Frame(unsigned long channel, unsigned long pin, unsigned long count, CBuffer** buffers) {
    BufferProcessor(channel * kInputPins + pin, count, buffers, 0, nullptr);
  }
  void Data(unsigned long input, unsigned long length, void* data) { DataProcessor(input, length, data); }
  unsigned long Raw(uint32_t id, unsigned long channel, void const* args, unsigned long length) {
    return Post(id, channel, args, length);
  }
  // Command 1 handed straight to the command processor, as on a controller
  // without its task: the channel's driver without devices, run by the
  // capture's focus machine.
  unsigned long DriverMake(unsigned long channel) {
    static int captureFsm;
    uint8_t args[CICCmdLayout::kParamsAt + 32] = {};
    uint64_t const ch = channel, fsm = reinterpret_cast<uintptr_t>(&captureFsm);
    std::memcpy(args + CICCmdLayout::kChannelAt, &ch, sizeof ch);
    args[CICCmdLayout::kFlagAt] = 1;
    std::memcpy(args + CICCmdLayout::kParamsAt + 24, &fsm, sizeof fsm);
    return CmdProcessor(kCmdSetup, sizeof args, 0, args);
  }
};

// A command the controller must refuse or answer without effect: its id,
// channel word and argument bytes, and the status it answers.
struct MalformedCommand {
  char const* name;
  uint32_t id;
  unsigned long channel;
  std::vector<uint8_t> args;
  unsigned int status;
};

// A started lens controller with channel 0's devices.
void StartOnChannel0(Lens& lens, CAutoFocusDevice* af, COisDevice* ois, CImageSensor* sensor) {
  ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
  ASSERT_EQ(lens.Start(), 0u);
  ASSERT_EQ(lens.SetupLensDeviceByChannel(0, af, ois, sensor, nullptr), 0u);
}

class CameraLensController : public ::testing::Test {
 protected:
  // The configurator with two ISP timers, the bus master, the actuator
  // model on bus 1; then the body.
  void With(std::function<void()> body) {
    model = std::make_unique<Model>([this] { return rig.h.core.Now(); });
    rig.hw.i2cBus[kBus].Attach(Model::kAddress, model.get());
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      auto* fsmMan = CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr);
      auto configurator = std::make_unique<CSystemConfigurator>();
      for (unsigned i = 0; i < 2; ++i) {
        timers[i] = new CISPTimerWendo(i ? "ISPTimer1" : "ISPTimer0", nullptr, CISPTimer::kBase + i * CISPTimer::kStride,
                                       CISPTimer::kFirstLine + i, 24000000);
        configurator->ISPTimerInstall(i, timers[i]);
      }
      smb = new CSMBusController("Smb01", nullptr, kBusBlock, kBus, 20);
      KS_delay(0, 2);
      body();
      delete smb;
      configurator.reset();
      for (auto* t : timers) delete t;
      delete fsmMan;
    });
  }
  // A controller set up as the flow graph does it: initialised, command 1
  // for channels 0-2, channel 0 with the focus driver over the model.
  std::unique_ptr<Lens> Controller(camera::fakes::FocusActuator** made = nullptr) {
    auto lens = std::make_unique<Lens>();
    EXPECT_EQ(lens->Initialization(nullptr, 0, 0), 0u);
    EXPECT_EQ(lens->Start(), 0u);
    auto* actuator = new camera::fakes::FocusActuator("AF", nullptr, smb);
    actuators.emplace_back(actuator);
    actuator->Start();
    actuator->MoveToPosition(100);
    for (unsigned ch = 0; ch < 3; ++ch)
      EXPECT_EQ(lens->SetupLensDeviceByChannel(ch, ch == 0 ? actuator : nullptr, nullptr, nullptr, nullptr), 0u);
    if (made) *made = actuator;
    return lens;
  }
  // A controller initialised and started, no channel set up.
  static std::unique_ptr<Lens> Started() {
    auto lens = std::make_unique<Lens>();
    EXPECT_EQ(lens->Initialization(nullptr, 0, 0), 0u);
    EXPECT_EQ(lens->Start(), 0u);
    return lens;
  }
  // Started, with a stage-backed stabiliser on channel 1 and channel 2
  // set up without one.
  static std::unique_ptr<Lens> StartedWithStabiliser(lenstest::StageOis* ois) {
    auto lens = Started();
    EXPECT_EQ(lens->SetupLensDeviceByChannel(1, nullptr, ois, nullptr, nullptr), 0u);
    EXPECT_EQ(lens->SetupLensDeviceByChannel(2, nullptr, nullptr, nullptr, nullptr), 0u);
    return lens;
  }
  // Answers the focus driver's step timer until its machine is idle.
  std::vector<uint64_t> Steps(Lens& lens, unsigned long ch, int limit = 40) {
    std::vector<uint64_t> at;
    CLensCtrlAfDrv* af = lens.AfDriver(ch);
    KS_delay(0, 1);  // the lens task takes what was signalled
    while (af->Focus().State() != CICFocusControl::FOCUS_STATE_IDLE && limit-- > 0) {
      KS_delay(0, 1);
      at.push_back(rig.h.core.Now() / (rig.h.core.frequency() / 1000000));
    }
    return at;
  }
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (auto const& m : model->Moves()) codes.push_back(m.code);
    return codes;
  }
  static bool Logged(char const* text) { return yomble::testing::Captured().find(text) != std::string::npos; }
  // A focus plant whose bottom stop lies 30 um below rest.
  static actdev::FocusPlant::Config StopAt30Um() {
    actdev::FocusPlant::Config c;
    c.stopUm = 30;
    return c;
  }
  // The rig's time in nanoseconds, the plant models' clock.
  uint64_t NowNs() {
    return static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 / rig.h.core.frequency());
  }
  // One still motion sample, the module face up.
  static void FaceUp(CMotionService& motion) {
    sMotionDataMeta still{};
    still.kind = 2;
    still.timeStamp = 6;
    still.gravity = {0, 0, 1};
    motion.AddMotionData(&still);
  }

  IspRig rig;
  std::unique_ptr<Model> model;
  CSMBusController* smb = nullptr;
  CISPTimer* timers[2] = {};
  std::vector<std::unique_ptr<camera::fakes::FocusActuator>> actuators;
};

TEST_F(CameraLensController, CommandOneMakesEachChannelsDrivers) {
  With([&] {
    auto lens = Controller();
    for (unsigned long ch = 0; ch < 3; ++ch) {
      ASSERT_NE(lens->Driver(ch), nullptr) << ch;
      ASSERT_NE(lens->AfDriver(ch), nullptr) << ch;
      EXPECT_EQ(std::string(lens->Driver(ch)->Name()), "LensDrv" + std::to_string(ch));
      EXPECT_EQ(std::string(lens->AfDriver(ch)->Name()), "LensAfDrv" + std::to_string(ch));
    }
    EXPECT_EQ(lens->Driver(3), nullptr);
    // With the capture's focus machine, the capture moves the focus: no
    // focus driver.
    int fsm = 0;
    EXPECT_EQ(lens->SetupLensDeviceByChannel(3, nullptr, nullptr, nullptr, &fsm), 0u);
    EXPECT_NE(lens->Driver(3), nullptr);
    EXPECT_EQ(lens->AfDriver(3), nullptr);
  });
}

TEST_F(CameraLensController, CommandsForAChannelWithoutCommandOneAnswerZeroAndChangeNothing) {
  With([&] {
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    // The commands that act on the channel's drivers (10, 22, 23, 62-65,
    // 67, 69) are refused; the recovery (66) and the suspend's park (68), which
    // the channel controller makes for every channel, have nothing to do.
    struct Case {
      uint32_t id;
      std::vector<uint8_t> args;
      unsigned long status = 0;
    } const cases[] = {
        {0, {}},  {2, {0x65, 5, 0, 0, 1, 0, 0, 0}},  {3, {0x66, 5, 0, 0, 0, 0, 0, 0}}, {4, {}},
        {10, {1, 0, 0, 0}, 1}, {22, {0, 0, 0, 0}, 1}, {23, {1, 0, 0, 0}, 1}, {59, {}}, {60, {1}}, {61, {1}},
        {62, {10, 0, 0, 0, 0}, 1}, {63, {}, 1}, {64, {1}, 1}, {65, {0}, 1}, {66, {}},
        {67, {1, 0, 0, 0, 50, 0}, 1}, {68, {}}, {69, {1, 0, 0, 1}, 1}, {70, {}}, {71, {}},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(lens.Raw(c.id, 2, c.args.data(), c.args.size()), c.status) << c.id;
      EXPECT_EQ(lens.Driver(2), nullptr) << c.id;
    }
    // 47 and 48 need no driver.
    EXPECT_EQ(lens.DynamicVoltageEnable(false), 0u);
    EXPECT_FALSE(lens.DynamicVoltageOn());
    EXPECT_EQ(lens.DynamicVoltageMarginSet(128), 0u);
    EXPECT_FLOAT_EQ(lens.DynamicVoltageMargin(), 0.5f);
    // With no channel started the park command signals nothing.
    EXPECT_EQ(lens.ChannelPrepareToStop(0), 0u);
  });
}

TEST_F(CameraLensController, MalformedCommandsAreRefusedWithAClearStatus) {
  With([&] {
    auto lens = Controller();
    struct Case {
      char const* name;
      uint32_t id;
      unsigned long channel;
      std::vector<uint8_t> args;
      unsigned int status;
      char const* line;
    } const cases[] = {
        {"channel 4", 67, 4, {1, 0, 0, 0, 50, 0}, 1, "ERR: WendoLensController: command 67 for channel 4"},
        {"channel huge", 2, 1ul << 40, {0, 0, 0, 0, 0, 0, 0, 0}, 1, "ERR: WendoLensController: command 2 for channel"},
        {"short property", 2, 0, {0x65, 5}, 1, nullptr},
        {"short setup", 1, 3, {0, 0, 0, 0}, 1, nullptr},
        {"short focus", 67, 0, {1, 0}, 1, nullptr},
        {"id 6", 6, 0, {}, 0xFFFFFFFF, "WendoLensController: CmdProcessor: Unsupported command 6\n"},
        {"id 58", 58, 0, {}, 0xFFFFFFFF, "Unsupported command 58\n"},
        {"id 72", 72, 0, {}, 0xFFFFFFFF, "Unsupported command 72\n"},
        {"id 4096", 4096, 0, {}, 0xFFFFFFFF, "Unsupported command 4096\n"},
    };
    for (auto const& c : cases) {
      yomble::testing::Clear();
      EXPECT_EQ(lens->Raw(c.id, c.channel, c.args.data(), c.args.size()), c.status) << c.name;
      if (c.line) {
        EXPECT_TRUE(Logged(c.line)) << c.name << ": " << yomble::testing::Captured();
      }
    }
    // Nothing was made for the refused setup; channel 0 still works.
    EXPECT_EQ(lens->Driver(3), nullptr);
    EXPECT_EQ(lens->MoveToPosition(4, 10), 1u);
    EXPECT_TRUE(Logged("ERR: WendoLensController: move for channel 4"));
    uint32_t v = 7;
    EXPECT_EQ(lens->PropertyRead(9, 0x566, &v), 1u);
    EXPECT_EQ(v, 7u);  // left alone
  });
}

TEST_F(CameraLensController, PositionSystemCommandsReachTheFocusServo) {
  With([&] {
    auto lens = Started();
    camera::fakes::FocusActuator aps("APS", nullptr, nullptr);
    aps.ApsAvailableSet(true);
    ASSERT_EQ(lens->SetupLensDeviceByChannel(1, &aps, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(lens->SetupLensDeviceByChannel(2, nullptr, nullptr, nullptr, nullptr), 0u);
    CLensCtrlApsDrv* servo = lens->Driver(1)->Aps();
    ASSERT_NE(servo, nullptr);
    EXPECT_EQ(lens->ApsModeSet(1, 1), 0u);
    uint32_t m = 99;
    EXPECT_EQ(lens->ApsModeGet(1, &m), 0u);
    EXPECT_EQ(m, 1u);
    EXPECT_EQ(lens->ApsModeSet(1, 10), 1u);  // above 9: refused, nothing changes
    EXPECT_EQ(lens->ApsRequestedModeGet(1, &m), 0u);
    EXPECT_EQ(m, 1u);
    EXPECT_EQ(lens->ApsPositionSet(1, 300000), 0u);
    EXPECT_EQ(servo->ClosedLoopTarget(), 256000);
    EXPECT_EQ(lens->ApsActuatorSet(1, 55), 0u);  // the raw drive: mode 2 in use
    EXPECT_EQ(lens->ApsModeGet(1, &m), 0u);
    EXPECT_EQ(m, 2u);
    int16_t raw = 7;
    EXPECT_EQ(lens->ApsActuatorGet(1, &raw), 0u);
    EXPECT_EQ(lens->ApsDistanceSet(1, 25600), 0u);
    EXPECT_EQ(servo->ObjectDistance(), 25600);
    int32_t const target = servo->ClosedLoopTarget();  // the actuator's for that distance
    // Malformed records and channels: a clear status, nothing changed.
    MalformedCommand const cases[] = {
        {"short mode", 23, 1, {1, 0}, 1},        {"mode 0xFFFFFFFF", 23, 1, {0xff, 0xff, 0xff, 0xff}, 1},
        {"short target", 26, 1, {1, 2, 3}, 1},   {"short raw", 28, 1, {9}, 1},
        {"short distance", 32, 1, {1}, 1},       {"channel 4", 23, 4, {1, 0, 0, 0}, 1},
        {"channel 2^40", 26, 1ul << 40, {0, 0, 0, 0}, 1},
        {"no servo", 23, 2, {1, 0, 0, 0}, 1},    {"no servo get", 29, 2, {0, 0}, 1},
        {"readback channel 4", 27, 4, {}, 1},    {"no servo readback", 27, 2, {}, 1},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(lens->Raw(c.id, c.channel, c.args.data(), c.args.size()), c.status) << c.name;
      EXPECT_EQ(servo->ApsModeGet(), 2u) << c.name;
      EXPECT_EQ(servo->ClosedLoopTarget(), target) << c.name;
      EXPECT_EQ(servo->ObjectDistance(), 25600) << c.name;
    }
    EXPECT_EQ(lens->Driver(2)->Aps(), nullptr);
  });
}

// A focus actuator with a position system that records what the
// forwarded commands hand it.
class ForwardingActuator : public camera::fakes::FocusActuator {
 public:
  ForwardingActuator() : FocusActuator("APS", nullptr, nullptr) { ApsAvailableSet(true); }
  int ApsGetEFL() override { return 0x40000; }
  void SetRecalibratedOffsetValue(int v, bool f) override { offset = v, offsetFlag = f, ++calls; }
  void SetRecalibratedApsRawOffsetValue(short w, short e, float t, short dac, int x, int y, bool f) override {
    raw[0] = w, raw[1] = e, raw[2] = dac, rawX = x, rawY = y, rawT = t, rawFlag = f, ++calls;
  }
  void ClosedLoopFocusSearchLimitsSet(uint32_t n, uint32_t f) override { limits[0] = n, limits[1] = f, ++calls; }
  void SetPWM(signed char o, signed char f) override { pwm[0] = o, pwm[1] = f, ++calls; }
  void SetAPSBias(bool on) override { apsBias = on, ++calls; }
  int offset = 0, rawX = 0, rawY = 0, calls = 0;
  signed char pwm[2] = {};
  bool offsetFlag = false, rawFlag = true, apsBias = false;
  short raw[3] = {};
  float rawT = 0;
  uint32_t limits[2] = {};
};

TEST_F(CameraLensController, OffsetEstimationAndForwardedCommandsReachTheFocusServo) {
  With([&] {
    auto lens = Started();
    ForwardingActuator aps;
    camera::fakes::FocusActuator gcol("GCOL", nullptr, nullptr);
    gcol.GcolAvailableSet(true);
    ASSERT_EQ(lens->SetupLensDeviceByChannel(1, &aps, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(lens->SetupLensDeviceByChannel(2, nullptr, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(lens->SetupLensDeviceByChannel(3, &gcol, nullptr, nullptr, nullptr), 0u);
    CLensCtrlApsDrv* servo = lens->Driver(1)->Aps();
    ASSERT_NE(servo, nullptr);
    // Forwarded to the actuator.
    uint32_t efl = 0;
    EXPECT_EQ(lens->ApsGetEFL(1, &efl), 0u);
    EXPECT_EQ(efl, 0x40000u);
    EXPECT_EQ(lens->ApsFocusOffsetOverwrite(1, -1234, true), 0u);
    EXPECT_EQ(aps.offset, -1234);
    EXPECT_TRUE(aps.offsetFlag);
    EXPECT_EQ(lens->ApsRawOffset(1, 11, -12, 6400, 13, 14, -15), 0u);
    EXPECT_EQ(aps.raw[0], 11);
    EXPECT_EQ(aps.raw[1], -12);
    EXPECT_EQ(aps.raw[2], 13);
    EXPECT_FLOAT_EQ(aps.rawT, 25.0f);  // 6400 / 256
    EXPECT_EQ(aps.rawX, 14);
    EXPECT_EQ(aps.rawY, -15);
    EXPECT_FALSE(aps.rawFlag);
    EXPECT_EQ(lens->AFSearchLimitsSet(1, 200, 20), 0u);
    EXPECT_EQ(aps.limits[0], 200u);
    EXPECT_EQ(aps.limits[1], 20u);
    int32_t distance = 1, optical = 1;
    EXPECT_EQ(lens->ApsDistanceGet(1, &distance, &optical), 0u);
    EXPECT_EQ(distance, 0);  // no step yet
    EXPECT_EQ(optical, 0);
    // A GCOL-only actuator takes the offset and limits, not the raw offsets.
    EXPECT_EQ(lens->ApsRawOffset(3, 1, 2, 3, 4, 5, 6), 1u);
    EXPECT_EQ(lens->AFSearchLimitsSet(3, 1, 2), 0u);
    // The offset estimation's record, scheme and statistics.
    uint8_t r[44] = {};
    uint32_t const words[] = {4, 0, 4000, 10240, 600, 600, 150, 12, 30, 5, 1024};
    std::memcpy(r, &words[0], 4);
    r[5] = 1;
    std::memcpy(r + 8, &words[2], sizeof words - 8);
    EXPECT_EQ(lens->ApsOffsetEstCalibrationSet(1, r), 0u);
    uint8_t back[44] = {};
    EXPECT_EQ(lens->ApsOffsetEstCalibrationGet(1, &back), 0u);
    int32_t limit = 0;
    std::memcpy(&limit, back + 12, 4);
    EXPECT_EQ(limit, 40);  // 10240 / 256
    EXPECT_EQ(back[5], 1);
    EXPECT_EQ(servo->ApsOffsetSchemeGet(), 4u);
    EXPECT_EQ(lens->ApsOffsetCorrectionSchemeSet(1, 2), 0u);
    EXPECT_EQ(servo->ApsOffsetSchemeGet(), 2u);
    uint8_t stats[60];
    std::memset(stats, 0xee, sizeof stats);
    EXPECT_EQ(lens->ApsStartupCalibrationGet(1, &stats), 0u);
    EXPECT_EQ(stats[0], 0);  // the record as it stands (zeroed at start)
    // Properties: the run mode, the automatic mode's resolution, the
    // monitor's switches.
    EXPECT_EQ(lens->PropertyWrite(1, 0x554, 1), 0u);
    uint32_t value = 0;
    EXPECT_EQ(lens->PropertyRead(1, 0x554, &value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(lens->PropertyWrite(1, 0x555, 6), 0u);  // 1 requested: not taken
    EXPECT_EQ(lens->PropertyRead(1, 0x555, &value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(lens->PropertyWrite(1, 0x561, 0), 0u);
    EXPECT_FALSE(servo->OffsetCorrectionEnabled());
    EXPECT_EQ(lens->PropertyWrite(1, 0x557, 0), 0u);
    EXPECT_FALSE(servo->OffsetCalculationEnabled());
    EXPECT_EQ(lens->PropertyWrite(1, 0x561, 1), 0u);
    EXPECT_TRUE(servo->OffsetCorrectionEnabled());
    EXPECT_TRUE(servo->OffsetCalculationEnabled());
    // Malformed records and channels: a clear status, nothing changed.
    int const calls = aps.calls;
    MalformedCommand const cases[] = {
        {"short offset overwrite", 35, 1, {1, 2, 3, 4}, 1},
        {"short raw offsets", 37, 1, std::vector<uint8_t>(19), 1},
        {"short limits", 38, 1, std::vector<uint8_t>(7), 1},
        {"short estimation record", 43, 1, std::vector<uint8_t>(43, 0), 1},
        {"short scheme", 46, 1, {1, 0, 0}, 1},
        {"scheme on channel 4", 46, 4, {0, 0, 0, 0}, 1},
        {"record on channel 2^40", 43, 1ul << 40, std::vector<uint8_t>(44, 0), 1},
        {"statistics on channel 4", 45, 4, {}, 1},
        {"no servo: scheme", 46, 2, {0, 0, 0, 0}, 1},
        {"no servo: record", 43, 2, std::vector<uint8_t>(44, 0), 1},
        {"no servo: record read", 44, 2, {}, 1},
        {"no driver: scheme", 46, 0, {0, 0, 0, 0}, 1},
        {"no driver: record", 43, 0, std::vector<uint8_t>(44, 0), 1},
        {"no driver: record read", 44, 0, {}, 1},
        {"no servo: distance", 33, 2, {}, 1},
        {"no servo: offset", 35, 2, std::vector<uint8_t>(5, 0), 1},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(lens->Raw(c.id, c.channel, c.args.data(), c.args.size()), c.status) << c.name;
      EXPECT_EQ(servo->ApsOffsetSchemeGet(), 2u) << c.name;
      EXPECT_EQ(aps.calls, calls) << c.name;
    }
    EXPECT_TRUE(Logged("ERR: WendoLensController: offset correction scheme for channel 2: no focus servo: refused"));
    EXPECT_TRUE(Logged("ERR: WendoLensController: offset estimation record read for channel 0: no focus servo: refused"));
  });
}


// The stabiliser's and focus servo's commands on a channel without the
// driver or servo they act on: refused with 1 and a line naming what is
// missing, nothing called; on channel 1 (the servo's) they answer 0.
TEST_F(CameraLensController, ServoCommandsWithoutTheirDriverAreRefusedWithALine) {
  With([&] {
    auto lens = Started();
    ForwardingActuator aps;
    ASSERT_EQ(lens->SetupLensDeviceByChannel(1, &aps, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(lens->SetupLensDeviceByChannel(2, nullptr, nullptr, nullptr, nullptr), 0u);
    struct Case {
      uint32_t id;
      std::vector<uint8_t> args;
      char const* what;
      bool servo;  // the focus servo's (else the lens driver's)
    } const cases[] = {
        {10, {0, 0, 0, 0}, "stabiliser mode", false},
        {11, {}, "stabiliser mode read", false},
        {12, std::vector<uint8_t>(8, 0), "stabiliser position", false},
        {13, {}, "stabiliser position read", false},
        {14, {0, 0, 0, 0}, "stabiliser drive", false},
        {15, {}, "stabiliser drive read", false},
        {17, {}, "stabiliser boost mode read", false},
        {18, {1}, "stabiliser front end", false},
        {19, {}, "stabiliser temperature read", false},
        {20, {}, "stabiliser end stops read", false},
        {21, {0, 0, 0, 0}, "stabiliser preview limit", false},
        {22, {}, "lens temperature read", false},
        {30, {1, 1}, "drive mode", false},
        {31, {1}, "focus servo front end", false},
        {39, {}, "field calibration", false},
        {40, std::vector<uint8_t>(CLensCtrlDrv::kFieldCalSize, 0), "field calibration record", false},
        {41, {1, 0, 0, 0}, "clamping mode", false},
        {42, {}, "clamping mode read", false},
        {49, {}, "stabiliser plant identification", false},
        {50, std::vector<uint8_t>(CLensCtrlDrv::kVuskIdentSize, 0), "stabiliser plant identification record", false},
        {51, {}, "focus plant identification", false},
        {52, std::vector<uint8_t>(CLensCtrlDrv::kAfIdentSize, 0), "focus plant identification record", false},
        {53, {}, "stabiliser intrinsic calibration", false},
        {54, std::vector<uint8_t>(CLensCtrlDrv::kApsVuskIntrSize, 0), "stabiliser intrinsic calibration record",
         false},
        {55, {}, "stabiliser end-stop calibration", false},
        {56, std::vector<uint8_t>(CLensCtrlDrv::kVuskEndStopSize, 0), "stabiliser end-stop calibration record",
         false},
        {62, {10, 0, 0, 0, 0}, "focus move", false},
        {63, {}, "focus fit read", false},
        {67, {1, 0, 0, 0, 50, 0}, "focus position", false},
        {69, {1, 0, 0, 1}, "focus gravity override", false},
        {23, {2, 0, 0, 0}, "focus servo mode", true},
        {24, {}, "focus servo requested mode read", true},
        {25, {}, "focus servo mode read", true},
        {26, {100, 0, 0, 0}, "focus servo position", true},
        {27, {}, "focus servo position read", true},
        {28, {100, 0}, "focus servo drive", true},
        {29, {}, "focus servo drive read", true},
        {32, {0, 100, 0, 0}, "focus servo distance", true},
        {33, {}, "focus servo distance read", true},
        {34, {}, "focal length read", true},
        {35, std::vector<uint8_t>(5, 0), "focus offset", true},
        {37, std::vector<uint8_t>(20, 0), "focus servo raw offset", true},
        {38, {200, 0, 0, 0, 20, 0, 0, 0}, "focus search limits", true},
        {45, {}, "start-up statistics read", true},
    };
    for (auto const& c : cases) {
      if (!c.servo) continue;
      EXPECT_EQ(lens->Raw(c.id, 1, c.args.data(), c.args.size()), 0u) << c.what;
    }
    int const calls = aps.calls;
    for (auto const& c : cases) {
      yomble::testing::Clear();
      if (c.servo) {
        EXPECT_EQ(lens->Raw(c.id, 2, c.args.data(), c.args.size()), 1u) << c.what;
        EXPECT_TRUE(Logged((std::string(c.what) + " for channel 2: no focus servo: refused").c_str())) << c.what;
      }
      yomble::testing::Clear();
      EXPECT_EQ(lens->Raw(c.id, 0, c.args.data(), c.args.size()), 1u) << c.what;
      std::string const line = std::string("ERR: WendoLensController: ") + c.what + " for channel 0: no " +
                               (c.servo ? "focus servo" : "lens driver") + ": refused";
      EXPECT_TRUE(Logged(line.c_str())) << c.what;
    }
    // The ringing control refuses with its own line.
    struct Ringing {
      uint32_t id;
      char const* line;
    } const ringing[] = {{64, "LC_CMD_AF_RINGING_CONTROL_SET pCtrlDrvArray = null"},
                         {65, "LC_CMD_AF_RINGING_CONTROL_GET pCtrlDrvArray = null"}};
    for (Ringing const& r : ringing) {
      yomble::testing::Clear();
      uint8_t const on = 1;
      EXPECT_EQ(lens->Raw(r.id, 0, &on, 1), 1u) << r.id;
      EXPECT_TRUE(Logged(r.line)) << r.id;
    }
    EXPECT_EQ(aps.calls, calls);
    EXPECT_EQ(lens->Driver(0), nullptr);
    EXPECT_EQ(lens->Driver(2)->Aps(), nullptr);
    // The lens temperature comes from the driver's focus actuator: channel
    // 2's driver has none and answers 1, leaving the value alone.
    int32_t hundredths = 77;
    EXPECT_EQ(lens->LensTemperatureGet(2, &hundredths), 1u);
    EXPECT_EQ(lens->LensTemperatureGet(0, &hundredths), 1u);
    EXPECT_EQ(hundredths, 77);
    // With the capture's focus machine (a driver, no focus driver) the
    // capture takes the host's focus position and gravity override: 0, no
    // line.
    int captureFsm = 0;
    ASSERT_EQ(lens->SetupLensDeviceByChannel(3, nullptr, nullptr, nullptr, &captureFsm), 0u);
    ASSERT_EQ(lens->AfDriver(3), nullptr);
    yomble::testing::Clear();
    uint8_t const position[6] = {1, 0, 0, 0, 50, 0}, gravity[4] = {1, 0, 0, 1};
    EXPECT_EQ(lens->Raw(67, 3, position, sizeof position), 0u);
    EXPECT_EQ(lens->Raw(69, 3, gravity, sizeof gravity), 0u);
    EXPECT_FALSE(Logged("refused"));
  });
}
TEST_F(CameraLensController, MotionSamplesOnPinOneReachTheServosByTheirFlags) {
  With([&] {
    auto lens = Started();
    actdev::StagePlant stage;
    uint64_t now = 0;
    lenstest::StageOis ois(&stage, &now);
    ASSERT_EQ(lens->SetupLensDeviceByChannel(1, nullptr, &ois, nullptr, nullptr), 0u);
    CLensCtrlDrv* d = lens->Driver(1);
    CLensCtrlOisDrv* servo = d->Ois();
    ASSERT_NE(servo, nullptr);
    ASSERT_EQ(lens->OisModeSet(1, 1), 0u);  // follow the rotation
    // Two parsed samples: the reference, then 10 mrad about x.
    auto sample = [](double angle, uint64_t t, uint16_t first) {
      sMotionDataMeta m{};
      m.timeStamp = t;
      m.sampleTime = t / 6;
      m.kind = 2;
      m.sampleByte0 = first;
      m.attitude = m.predicted = {std::cos(angle / 2), std::sin(angle / 2), 0, 0};
      m.gravity = {0, 0, 1};
      m.acceleration = {0, 0, 1};
      return m;
    };
    auto send = [&](sMotionDataMeta const& m, size_t size = sizeof(sMotionDataMeta)) {
      CBuffer b(nullptr, false);
      uint64_t const a = reinterpret_cast<uintptr_t>(&m);
      uint32_t const n = static_cast<uint32_t>(size), stride = 0;
      b.Link(0, 1, &a, &n, &stride, &n);
      CBuffer* in[1] = {&b};
      lens->Frame(1, 1, 1, in);
      EXPECT_EQ(b.GetRetain(), CBuffer::kFree);  // released whatever it held
    };
    sMotionDataMeta const first = sample(0, 6000, 1), second = sample(0.01, 12000, 4);
    // The stabiliser's motion flag off: the samples count, the servo sees
    // none.
    send(first);
    send(second);
    EXPECT_EQ(d->MotionSamples(), 2u);
    EXPECT_EQ(servo->TargetX(), 0);
    EXPECT_EQ(servo->TargetY(), 0);
    uint32_t status = 0;
    std::memcpy(&status, d->LensValues() + S::kStatus, 4);
    EXPECT_EQ(status, 0xcu);  // bit 0 cleared, 4 in the first word: bits 2 and 3
    // On: the rotation since the reference moves the target.
    ASSERT_EQ(lens->OisMotionProcessStart(1, true), 0u);
    send(first);
    send(second);
    EXPECT_NE(servo->TargetX() | servo->TargetY(), 0);
    EXPECT_EQ(d->MotionSamples(), 4u);
    // A buffer shorter than a sample is not read.
    send(second, sizeof(sMotionDataMeta) - 1);
    EXPECT_EQ(d->MotionSamples(), 4u);
    d->MotionDataProcess(nullptr, true, true);
    EXPECT_TRUE(Logged("LensDrv1: invalid NULL pMotionData\n"));
  });
}

// A module for the field calibration: the focus plant with its bottom stop
// 30 um below rest, the rest at the neutral height; offline positions
// from the raw readings it was handed, a recalibration mapping its reading
// onto the bottom stop.
class FieldPlant : public lenstest::PlantActuator {
 public:
  using PlantActuator::PlantActuator;
  static constexpr int32_t kNeutral = 21760, kBottom = kNeutral - 30 * 256;
  void SetAPSRaw(short w, short e, float) override { rawW = w, rawE = e; }
  void ApsSetRawActuatorValueManual(short c) override { manual = c; }
  void APSDeltaGetPosition(int* z, int x, int y, float g, bool read, bool offline) override {
    if (!offline) return PlantActuator::APSDeltaGetPosition(z, x, y, g, read, offline);
    *z = kNeutral + Hall(rawW, rawE) - shift;
  }
  void SetRecalibratedApsRawOffsetValue(short w, short e, float t, short dac, int, int, bool endstop) override {
    shift = Hall(w, e) - (kBottom - kNeutral);
    recalls.push_back({w, e, dac, endstop});
    temperature = t;
  }
  int32_t ApsBottomEndStopGet() const override { return bottom; }
  void ApsEndStopOffsetSave() override { ++saves; }
  void setEndStopClampFlag(int m) override { clamp = m; }
  void SetOISBias(bool on) override { oisBias = on; }
  static int32_t Hall(int w, int e) { return (w - e) * 256 / 80; }  // 40 counts a um each
  struct Recal {
    short w, e, dac;
    bool endstop;
  };
  std::vector<Recal> recalls;
  short rawW = 0, rawE = 0, manual = 0;
  int32_t shift = 0, bottom = kBottom;
  int saves = 0, clamp = -1;
  float temperature = -1;
  bool oisBias = false;
};

// A sensor that answers with a module serial and a temperature.
class SerialSensor : public CImageSensorDummyBase {
 public:
  SerialSensor() : CImageSensorDummyBase("SerialSensor", nullptr, true, nullptr) {}
  uint32_t InfoGet(sCImageSensorInfo* info) const override {
    CImageSensorDummyBase::InfoGet(info);
    std::memcpy(info->module.serial, "FIELD-CAL-0000017", 18);
    return 0;
  }
  // Not streaming: the thermometer is read only while the calibration
  // forces it; otherwise the last reading, a stale one here.
  int16_t SensorTemperatureReadGet() override { return mIdleTemperature ? temperature : int16_t(-40); }
  uint32_t GetProjectID() override { return project; }
  uint32_t StreamingStart() override { return 0; }
  uint32_t StreamingStop() override { return 0; }
  uint32_t project = 35;
  int16_t temperature = 31;
};

// A sensor whose module fitted its focus drive code against image distance.
class FittedSensor : public SerialSensor {
 public:
  void PflDacFitGet(uint32_t (*words)[3]) const override {
    if (words) std::memcpy(*words, fit, sizeof fit);
  }
  uint32_t fit[3] = {0x3F800000, 0xC0000000, 0x42C80000};  // 1.0, -2.0, 100.0
};

// Command 63: the channel's sensor's fit, word for word (a base sensor
// fits nothing: zeros); a channel without a driver or sensor leaves the
// caller's words and answers 0; a channel of 4 or more is refused.
TEST_F(CameraLensController, TheFocusFitCommandAnswersTheChannelsSensorsFit) {
  With([&] {
    actdev::FocusPlant plant{actdev::FocusPlant::Config{}};
    FieldPlant af(&plant, [this] { return static_cast<uint64_t>(rig.h.core.Now()); });
    FittedSensor fitted;
    SerialSensor plain;
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, &fitted, nullptr), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(1, nullptr, nullptr, &plain, nullptr), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(2, &af, nullptr, nullptr, nullptr), 0u);
    struct Case {
      char const* what;
      unsigned long channel;
      unsigned int status;
      std::array<uint32_t, 3> words;
      char const* line = nullptr;  // the refusal's
    } const cases[] = {
        {"the module's fit", 0, 0, {0x3F800000, 0xC0000000, 0x42C80000}},
        {"a sensor that fits nothing", 1, 0, {0, 0, 0}},
        {"no sensor: refused, left alone", 2, 1, {7, 7, 7}, "channel 2: no image sensor: refused"},
        {"no driver: refused, left alone", 3, 1, {7, 7, 7}, "channel 3: no lens driver: refused"},
        {"channel 4", 4, 1, {7, 7, 7}},
    };
    for (Case const& c : cases) {
      yomble::testing::Clear();
      uint32_t words[3] = {7, 7, 7};
      EXPECT_EQ(lens.PflDacFitGet(c.channel, &words), c.status) << c.what;
      EXPECT_EQ(std::to_array(words), c.words) << c.what;
      if (c.line) {
        EXPECT_TRUE(Logged((std::string("ERR: WendoLensController: focus fit read for ") + c.line).c_str())) << c.what;
      }
    }
    // Through the host port: the three words, and no more than asked.
    CLensControllerHostPort port(&lens);
    uint32_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(port.Call(0, kLCPflDacFitGet, nullptr, 0, out, 4), 0);
    EXPECT_EQ(out[0], 0x3F800000u);
    EXPECT_EQ(out[2], 0x42C80000u);
    EXPECT_EQ(out[3], 0u);
    uint32_t one = 9;
    EXPECT_EQ(port.Call(0, kLCPflDacFitGet, nullptr, 0, &one, 1), 0);
    EXPECT_EQ(one, 0x3F800000u);
  });
}

// A module whose extrinsic record may be blank (1) and that keeps the
// record handed to it; its stabiliser calibration when it has one.
class ExtrinsicSensor : public SerialSensor {
 public:
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) const override {
    if (!hasRecord) return 1;
    *out = record;
    return 0;
  }
  uint32_t ExtBaseCalDataSet(sExtBaseCalData* in) override {
    ++handed;
    record = *in;
    return setStatus;
  }
  uint32_t OisCalDataGet(sOisCalData* out) const override {
    if (!hasOis) return 1;
    *out = ois;
    return 0;
  }
  bool hasRecord = false, hasOis = false;
  uint32_t setStatus = 0;
  int handed = 0;
  sExtBaseCalData record{};
  sOisCalData ois{};
};

// A stabiliser that keeps the last calibration handed to it.
class CalibratedStage : public lenstest::StageOis {
 public:
  using StageOis::StageOis;
  int OisCalibrationDataSet(sOisCalData const* c) override {
    last = *c;
    return StageOis::OisCalibrationDataSet(c);
  }
  sOisCalData last{};
};

// The wide and tele modules' extrinsic calibration: a wide module with
// its own record keeps it; a blank one takes the tele's (even when its
// own refit of that record fails), and its stabiliser calibration read
// back goes to channel 0's stabiliser; both blank is logged and changes
// nothing; without a driver on channel 0 or 1 nothing is read.
TEST_F(CameraLensController, ABlankWideModuleTakesTheTeleModulesExtrinsicCalibration) {
  With([&] {
    actdev::StagePlant stage{actdev::StagePlant::Config{}};
    uint64_t ns = 0;
    struct Case {
      char const* what;
      bool wideHas, teleHas, wideOis;
      uint32_t setStatus;
      unsigned int status;
      int handed;          // records handed to the wide module
      bool stageTakesOis;  // the wide module's stabiliser record reached the stage
      char const* logged;
    } const cases[] = {
        {"the wide module has its own", true, true, true, 0, 0, 0, false, "Valid WIDE Extrinsic Cal data, void exchange"},
        {"both blank", false, false, true, 0, 1, 0, false, "Blank TELE Extrinsic Cal data, exchange failed"},
        {"the tele's handed over", false, true, true, 0, 0, 1, true, nullptr},
        {"handed over, the refit fails", false, true, true, 1, 0, 1, true, nullptr},
        {"handed over, no stabiliser record", false, true, false, 0, 0, 1, false, nullptr},
    };
    for (Case const& c : cases) {
      yomble::testing::Clear();
      ExtrinsicSensor wide, tele;
      wide.hasRecord = c.wideHas, wide.record.version = 0xC400;
      tele.hasRecord = c.teleHas, tele.record.version = 0x9020, tele.record.raw[10] = 0x5A;
      wide.hasOis = c.wideOis, wide.ois.hardStopPX = 12345, wide.setStatus = c.setStatus;
      CalibratedStage ois(&stage, &ns);
      auto lens = Started();
      EXPECT_EQ(lens->NVMDataExchange(), 1u) << c.what << ": no drivers yet";
      ASSERT_EQ(lens->SetupLensDeviceByChannel(0, nullptr, &ois, &wide, nullptr), 0u);
      EXPECT_EQ(lens->NVMDataExchange(), 1u) << c.what << ": no tele driver";
      EXPECT_EQ(wide.handed, 0) << c.what;
      ASSERT_EQ(lens->SetupLensDeviceByChannel(1, nullptr, nullptr, &tele, nullptr), 0u);
      int const setBefore = ois.calibrationsSet;
      EXPECT_EQ(lens->NVMDataExchange(), c.status) << c.what;
      EXPECT_EQ(wide.handed, c.handed) << c.what;
      EXPECT_EQ(wide.record.version, c.handed ? 0x9020u : 0xC400u) << c.what;
      EXPECT_EQ(wide.record.raw[10], c.handed ? 0x5A : 0) << c.what;
      EXPECT_EQ(ois.calibrationsSet - setBefore, c.stageTakesOis ? 1 : 0) << c.what;
      if (c.stageTakesOis) {
        EXPECT_EQ(ois.last.hardStopPX, 12345) << c.what;
      }
      if (c.logged) {
        EXPECT_TRUE(Logged(c.logged)) << c.what;
      }
      EXPECT_FALSE(c.handed && Logged("Extrinsic Cal data")) << c.what;
    }
  });
}

// The focus servo's initialisation reads the module's extrinsic record
// and tells only its absence; a module without a sensor or an actuator
// without the position system reads none.
TEST_F(CameraLensController, TheFocusServoTellsABlankExtrinsicRecord) {
  With([&] {
    struct Case {
      char const* what;
      bool sensor, hasRecord, aps;
      bool logged;
    } const cases[] = {
        {"a module with its record", true, true, true, false},
        {"a blank record", true, false, true, true},
        {"no sensor", false, false, true, false},
        {"open loop only", true, false, false, false},
    };
    for (Case const& c : cases) {
      actdev::FocusPlant plant;
      lenstest::PlantActuator af(&plant, [this] { return static_cast<uint64_t>(rig.h.core.Now()); }, c.aps, true);
      ExtrinsicSensor sensor;
      sensor.hasRecord = c.hasRecord;
      yomble::testing::Clear();
      Lens lens;
      ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
      ASSERT_EQ(lens.Start(), 0u);
      ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, c.sensor ? &sensor : nullptr, nullptr), 0u);
      EXPECT_EQ(Logged("ch 0 Blank Extrinsic Cal data\n"), c.logged) << c.what;
    }
  });
}

// The host's recalibration (command 36) by its address and size: read
// only where all of it lies in the shared window, as the sensor's project
// lays it out (35: the first layout, 25 bytes), type 3 giving the actuator
// the raw offsets (big-endian W -2, E 258, 25.0 C; not the DAC). Refused with
// nothing read: address 0, a record reaching past the window, one before
// it, size 0, and a record shorter than its layout; a channel without a
// driver answers 0; a channel of 4 or more and a short command record 1.
TEST_F(CameraLensController, TheHostsRecalibrationIsReadOnlyInsideTheSharedWindow) {
  With([&] {
    actdev::FocusPlant plant{actdev::FocusPlant::Config{}};
    auto const clock = [this] {
      return static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 / rig.h.core.frequency());
    };
    FieldPlant af(&plant, clock);
    SerialSensor sensor;
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, &sensor, nullptr), 0u);
    std::vector<uint8_t> shared(256, 0);
    uint8_t* const record = shared.data() + 64;
    auto be = [&](size_t at, uint16_t v) { record[at] = uint8_t(v >> 8), record[at + 1] = uint8_t(v); };
    record[4] = 3;
    be(7, 258);
    be(9, 0xFFFE);
    be(11, 300);
    be(13, 6400);
    uint64_t const base = reinterpret_cast<uintptr_t>(shared.data());
    IOProcessorWindowSet(base, shared.size());
    struct Row {
      char const* what;
      unsigned long channel;
      uint8_t const* at;
      unsigned long size;
      unsigned int status;
      bool applied;
    } const rows[] = {
        {"no address", 0, nullptr, 25, 1, false},
        {"size 0", 0, record, 0, 1, false},
        {"past the window's end", 0, shared.data() + 240, 25, 1, false},
        {"before the window", 0, shared.data() - 16, 25, 1, false},
        {"a wrapping size", 0, record, ~0ul, 1, false},
        {"shorter than its layout", 0, record, 24, 1, false},
        {"no driver on the channel", 1, record, 25, 1, false},
        {"channel 4", 4, record, 25, 1, false},
        {"the first layout", 0, record, 25, 0, true},
        {"a longer record", 0, record, 192, 0, true},
    };
    for (Row const& row : rows) {
      af.recalls.clear();
      EXPECT_EQ(lens.ApsReCalSet(row.channel, row.at, row.size), row.status) << row.what;
      ASSERT_EQ(af.recalls.size(), row.applied ? 1u : 0u) << row.what;
      if (row.applied) {
        EXPECT_EQ(af.recalls[0].w, -2) << row.what;
        EXPECT_EQ(af.recalls[0].e, 258) << row.what;
        EXPECT_EQ(af.recalls[0].dac, 0) << row.what;  // type 3 takes no drive
        EXPECT_FLOAT_EQ(af.temperature, 25.0f) << row.what;
      }
    }
    EXPECT_TRUE(Logged("ERR: WendoLensController: recalibration record of 25 bytes at 0x0 outside the shared window: refused"));
    // A command record without the size field.
    uint64_t const address = reinterpret_cast<uintptr_t>(record);
    EXPECT_EQ(lens.Raw(CLensController::kCmdApsReCalSet, 0, &address, sizeof address), 1u);
    // Through the channel commands' port: the record where it lies.
    CLensControllerHostPort port(&lens), none(nullptr);
    af.recalls.clear();
    EXPECT_EQ(port.Record(0, kLCApsReCalSet, record, 25), 0);
    EXPECT_EQ(af.recalls.size(), 1u);
    EXPECT_EQ(port.Record(0, kLCApsReCalSet, shared.data() + 250, 25), 1);
    EXPECT_EQ(port.Record(0, kLCApsReCalSet, nullptr, 25), 1);
    EXPECT_EQ(none.Record(0, kLCApsReCalSet, record, 25), 1);
    EXPECT_EQ(af.recalls.size(), 1u);
    IOProcessorWindowSet(0, 0);
    // Without a window nothing is valid.
    af.recalls.clear();
    EXPECT_EQ(lens.ApsReCalSet(0, record, 25), 1u);
    EXPECT_TRUE(af.recalls.empty());
  });
}

TEST_F(CameraLensController, TheFieldCalibrationFindsTheBottomStopAndRefinesTheGravityModel) {
  With([&] {
    actdev::FocusPlant plant(StopAt30Um());
    auto const clock = [this] { return NowNs(); };
    FieldPlant af(&plant, clock);
    af.calibration.vcmSagUm = -12;  // its magnitude is the factory sag
    SerialSensor sensor;
    CMotionService motion(16);
    FaceUp(motion);
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, &sensor, nullptr), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(2, nullptr, nullptr, nullptr, nullptr), 0u);
    // The servo's initialisation saves the end-stop offset once.
    EXPECT_EQ(af.saves, 1);
    int const savesBefore = af.saves;
    uint8_t r[120];
    std::memset(r, 0xee, sizeof r);
    ASSERT_EQ(lens.ApsFieldCalibration(0, &r), 0u);
    auto i16 = [&](size_t at) { int16_t v; std::memcpy(&v, r + at, 2); return v; };
    auto i32 = [&](size_t at) { int32_t v; std::memcpy(&v, r + at, 4); return v; };
    auto f32 = [&](size_t at) { float v; std::memcpy(&v, r + at, 4); return v; };
    EXPECT_EQ(i16(0), 2);
    // The stop's sample: W and E 30 um from rest, the drive past -120.
    EXPECT_EQ(i16(4), -1200);  // W
    EXPECT_EQ(i16(2), 1200);   // E
    EXPECT_LE(i16(6), -120);
    EXPECT_GT(i16(6), -995);
    EXPECT_EQ(i16(8), 31 * 256);
    EXPECT_EQ(i32(24), FieldPlant::kBottom);  // A
    EXPECT_EQ(i32(28), FieldPlant::kBottom);
    EXPECT_EQ(i32(32), FieldPlant::kBottom);  // C: the new offsets put the reading on the stop
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(r + 40)), "FIELD-CAL-0000017");
    EXPECT_EQ(i32(60), 0);                   // no flags
    EXPECT_EQ(i32(64), 65536);               // g = +1
    EXPECT_EQ(i32(92), 3);                   // the prior's two and this run
    EXPECT_NEAR(f32(96), 12 * 256.0f, 0.01f);  // the sag: the factory's
    EXPECT_NEAR(f32(100), float(FieldPlant::kNeutral), 0.01f);
    EXPECT_NEAR(f32(104), 0.0f, 0.01f);
    EXPECT_NEAR(f32(116), 0.0f, 0.01f);
    EXPECT_FLOAT_EQ(f32(112), 0.0f);  // W + E
    // The re-base's order: the host's previous recalibration (all zero),
    // then the new offsets.
    ASSERT_EQ(af.recalls.size(), 2u);
    EXPECT_TRUE(af.recalls[0].endstop);
    EXPECT_EQ(af.recalls[1].w, -1200);
    EXPECT_FALSE(af.recalls[1].endstop);
    EXPECT_EQ(af.saves - savesBefore, 2);
    EXPECT_EQ(CLensService::instance ? CLensService::instance->GetApsRunMode(0) : 2u, 2u);  // left at 2
    // The record back: applied and kept as the next run's prior; one of
    // another module, another version or short is refused.
    af.recalls.clear();
    uint8_t other[120];
    std::memcpy(other, r, sizeof other);
    other[40 + 17] ^= 1;  // the last byte of the serial field
    EXPECT_EQ(lens.ApsFieldCalibrationSet(0, other), 1u);
    std::memcpy(other, r, sizeof other);
    other[0] = 3;
    EXPECT_EQ(lens.ApsFieldCalibrationSet(0, other), 1u);
    EXPECT_EQ(lens.Raw(CLensController::kCmdApsFieldCalibrationSet, 0, r, 119), 1u);
    EXPECT_TRUE(af.recalls.empty());
    EXPECT_EQ(lens.Driver(0)->FieldCalRecord()[92], 2);  // still the seeded prior
    EXPECT_EQ(lens.ApsFieldCalibrationSet(0, r), 0u);
    ASSERT_EQ(af.recalls.size(), 1u);
    EXPECT_EQ(af.recalls[0].w, -1200);
    EXPECT_EQ(af.recalls[0].e, 1200);
    EXPECT_FLOAT_EQ(af.temperature, 31.0f);
    EXPECT_EQ(lens.Driver(0)->FieldCalRecord()[92], 3);
    // A second run adds one observation to the stored sums.
    ASSERT_EQ(lens.ApsFieldCalibration(0, &r), 0u);
    EXPECT_EQ(i32(92), 4);
    // Face down (g = -1) the lens rests where it did face up: on the stored
    // sums (three observations) the fourth puts the sag at 6 um, 6 um below
    // the factory's, the rest at g = +1 still at the neutral position.
    sMotionDataMeta down{};
    down.kind = 2;
    down.timeStamp = 12;
    down.gravity = {0, 0, -1};
    motion.AddMotionData(&down);
    ASSERT_EQ(lens.ApsFieldCalibration(0, &r), 0u);
    EXPECT_EQ(i32(64), -65536);
    EXPECT_EQ(i32(92), 4);
    EXPECT_NEAR(f32(68), 1.0f, 1e-6f);   // S00
    EXPECT_NEAR(f32(72), 1.0f, 1e-6f);   // S01
    EXPECT_NEAR(f32(76), 1.0f, 1e-6f);   // S10
    EXPECT_NEAR(f32(80), 2.0f, 1e-6f);   // S11
    // The rest read lies e um from the neutral position (the plant's last
    // count): V0 = n + 3 + e/4, V1 = n + 6 + e/2, so the sag is 6 + e/2 um
    // and the rest at g = +1 exactly n.
    float const n0 = FieldPlant::kNeutral / 256.0f, e = 4 * (f32(84) - n0 - 3);
    EXPECT_LT(std::fabs(e), 0.5f);
    EXPECT_NEAR(f32(88), n0 + 6 + e / 2, 1e-3f);  // V1
    EXPECT_NEAR(f32(96), 256.0f * (6 + e / 2), 0.05f);
    EXPECT_NEAR(f32(100), float(FieldPlant::kNeutral), 0.05f);
    EXPECT_NEAR(f32(104), 0.0f, 0.05f);
    EXPECT_NEAR(f32(116), 256.0f * (6 + e / 2) - 256.0f * 12, 0.05f);
    // The clamping mode passes through unchecked; nothing without a servo.
    EXPECT_EQ(lens.APSClampingModeSet(0, 0x12345678), 0u);
    EXPECT_EQ(af.clamp, 0x12345678);
    uint32_t mode = 0;
    EXPECT_EQ(lens.APSClampingModeGet(0, &mode), 0u);
    EXPECT_EQ(mode, 0x12345678u);
    mode = 7;
    EXPECT_EQ(lens.APSClampingModeGet(2, &mode), 0u);
    EXPECT_EQ(mode, 7u);
    std::memset(r, 0xee, sizeof r);
    EXPECT_EQ(lens.ApsFieldCalibration(2, &r), 1u);  // no focus actuator
    EXPECT_EQ(r[0], 0xee);                           // untouched
    EXPECT_EQ(lens.Raw(CLensController::kCmdAPSClampingModeSet, 0, r, 3), 1u);
    EXPECT_EQ(lens.Raw(CLensController::kCmdApsFieldCalibration, 4, nullptr, 0), 1u);
    // A suspend loads the module's calibration again: the stored record
    // (and with it the prior) is gone until the host sets it again. The
    // channel controller's suspend comes through its port.
    ASSERT_NE(lens.Driver(0)->FieldCalRecord()[92], 0);
    CLensControllerHostPort port(&lens);
    EXPECT_EQ(port.Call(0, kLCSuspend, nullptr, 0, nullptr, 0), 0);
    for (size_t i = 0; i < CLensCtrlDrv::kFieldCalSize; ++i) ASSERT_EQ(lens.Driver(0)->FieldCalRecord()[i], 0) << i;
    EXPECT_EQ(lens.Suspend(0), 0u);
  });
}

// The field calibration's flags from what the module reads at its stop:
// a Hall reading beyond +-1500 (a deeper stop, or both sensors offset),
// the stop position more than 100 um from the actuator's bottom stop, a
// temperature outside 0-65 C, and a common mode beyond +-10001 (W + E);
// the rest of the record is still filled.
// Channel 1's field calibration runs with channel 0's crosstalk value on
// channel 1's actuator (channel 0 with a stabiliser), cleared to 0 after
// the run; without a stabiliser on channel 0 nothing is copied, the value
// still cleared. Other channels' runs leave it alone.
TEST_F(CameraLensController, ChannelOnesFieldCalibrationBorrowsChannelZerosCrosstalk) {
  With([&] {
    actdev::FocusPlant plant(StopAt30Um());
    auto const clock = [this] { return NowNs(); };
    struct Coupled : FieldPlant {
      using FieldPlant::FieldPlant;
      void CrosstalkValueSet(float v) override { sets.push_back(v); }
      std::vector<float> sets;
    } af1(&plant, clock), af2(&plant, clock);
    struct Source : camera::fakes::FocusActuator {
      Source() : FocusActuator("AF0", nullptr, nullptr) {}
      float CrosstalkValueGet() override { return 0.625f; }
    } af0;
    actdev::StagePlant stage;
    uint64_t now = 0;
    lenstest::StageOis ois(&stage, &now);
    SerialSensor sensor;
    CMotionService motion(16);
    FaceUp(motion);
    for (bool stabilised : {true, false}) {
      Lens lens;
      ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
      ASSERT_EQ(lens.Start(), 0u);
      ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af0, stabilised ? &ois : nullptr, nullptr, nullptr), 0u);
      ASSERT_EQ(lens.SetupLensDeviceByChannel(1, &af1, nullptr, &sensor, nullptr), 0u);
      ASSERT_EQ(lens.SetupLensDeviceByChannel(2, &af2, nullptr, &sensor, nullptr), 0u);
      af1.sets.clear();
      af2.sets.clear();
      uint8_t r[120];
      (void)lens.ApsFieldCalibration(1, &r);
      if (stabilised)
        EXPECT_EQ(af1.sets, (std::vector<float>{0.625f, 0.0f}));
      else
        EXPECT_EQ(af1.sets, (std::vector<float>{0.0f}));
      (void)lens.ApsFieldCalibration(2, &r);
      EXPECT_TRUE(af2.sets.empty());
    }
  });
}

// On chip 9 the field calibration powers the camera rails (bit 3) before
// the run and off after it, through the power supply; other chips leave
// the rails alone.
TEST_F(CameraLensController, OnChipNineTheFieldCalibrationPowersTheCameraRails) {
  With([&] {
    struct Rails : CPowerSupply {
      Rails() : CPowerSupply("PowerSupplyDrv", nullptr, 0) {}
      ~Rails() override { StopTask(); }
      int CmdTurnOnDevicePower(uint32_t b) override { return on.push_back(b), 1; }
      void CmdTurnOffDevicePower(uint32_t b) override { off.push_back(b); }
      int Standby(bool) override { return 0; }
      uint32_t ConvertPowerRailBitfields(uint64_t, uint32_t) const override { return 0; }
      std::vector<uint32_t> on, off;
    } rails;
    rails.Run();
    rails.WaitTaskReady();
    ASSERT_EQ(CPowerSupply::instance, &rails);
    actdev::FocusPlant plant(StopAt30Um());
    FieldPlant af(&plant, [this] { return NowNs(); });
    SerialSensor sensor;
    CMotionService motion(16);
    FaceUp(motion);
    auto& recorder = camera::fakes::Recorder::Instance();
    for (uint32_t chip : {9u, 10u}) {
      recorder.Default("ChipIDGet", chip);
      rails.on.clear();
      rails.off.clear();
      Lens lens;
      ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
      ASSERT_EQ(lens.Start(), 0u);
      ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, &sensor, nullptr), 0u);
      uint8_t r[120];
      (void)lens.ApsFieldCalibration(0, &r);
      KS_delay(0, 2);  // the supply's task takes the requests
      if (chip == 9) {
        EXPECT_EQ(rails.on, (std::vector<uint32_t>{3}));
        EXPECT_EQ(rails.off, (std::vector<uint32_t>{3}));
      } else {
        EXPECT_TRUE(rails.on.empty());
        EXPECT_TRUE(rails.off.empty());
      }
    }
    recorder.Default("ChipIDGet", 0);
  });
}

TEST_F(CameraLensController, TheFieldCalibrationsFlagsFollowTheModulesReadings) {
  With([&] {
    struct Case {
      char const* what;
      double stopUm;
      int16_t hallOffset;
      int32_t bottomShift;
      int16_t temperature;
      uint32_t flags;
      int16_t wOnly = 0;  // an offset of the W sensor alone
    } const cases[] = {
        {"a 30 um stop at 31 C", 30, 0, 0, 31, 0},
        {"a 40 um stop: Hall 1600", 40, 0, 0, 31, 0x4},
        {"a 37 um stop: Hall 1480", 37, 0, 0, 31, 0},
        {"the stop 117 um above the bottom", 30, 0, 30000, 31, 0x8},
        {"the stop 99 um below it", 30, 0, -25344, 31, 0},
        {"the stop 25600 above the bottom", 30, 0, 25600, 31, 0},
        {"the stop 25601 above the bottom", 30, 0, 25601, 31, 0x8},
        {"the stop 25601 below the bottom", 30, 0, -25601, 31, 0x8},
        {"0 C", 30, 0, 0, 0, 0},
        {"both sensors offset by 5000: W + E 10000", 30, 5000, 0, 31, 0x4},
        {"E 1500 at the stop", 30, 300, 0, 31, 0},
        {"E 1501 at the stop", 30, 301, 0, 31, 0x4},
        {"W -1500 at the stop", 30, -300, 0, 31, 0},
        {"W -1501 at the stop", 30, -301, 0, 31, 0x4},
        {"W 1500 at the stop", 30, 0, 0, 31, 0, 2700},
        {"W 1501 at the stop", 30, 0, 0, 31, 0x4, 2701},
        {"both sensors offset by 5001: W + E 10002", 30, 5001, 0, 31, 0x4 | 0x100},
        {"70 C", 30, 0, 0, 70, 0x10},
        {"65 C", 30, 0, 0, 65, 0},
        {"-1 C", 30, 0, 0, -1, 0x10},
        {"both sensors offset by 4000", 30, 4000, 0, 31, 0x4},
        {"both sensors offset by 5100", 30, 5100, 0, 31, 0x4 | 0x100},
        {"all at once", 40, 5100, 30000, 80, 0x4 | 0x8 | 0x10 | 0x100},
    };
    auto const clock = [this] {
      return static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 / rig.h.core.frequency());
    };
    for (Case const& k : cases) {
      actdev::FocusPlant::Config pc;
      pc.stopUm = k.stopUm;
      pc.hallW0 = pc.hallE0 = k.hallOffset;
      pc.hallW0 = static_cast<int16_t>(pc.hallW0 + k.wOnly);
      actdev::FocusPlant plant(pc);
      FieldPlant af(&plant, clock);
      af.bottom = FieldPlant::kBottom - k.bottomShift;
      SerialSensor sensor;
      sensor.temperature = k.temperature;
      Lens lens;
      ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
      ASSERT_EQ(lens.Start(), 0u);
      ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, &sensor, nullptr), 0u);
      uint8_t r[120] = {};
      ASSERT_EQ(lens.ApsFieldCalibration(0, &r), 0u) << k.what;
      uint32_t flags = 0;
      std::memcpy(&flags, r + 60, 4);
      EXPECT_EQ(flags, k.flags) << k.what;
      EXPECT_EQ(r[0], 2) << k.what;
      int16_t t = 0;
      std::memcpy(&t, r + 8, 2);
      EXPECT_EQ(t, k.temperature * 256) << k.what;
      EXPECT_EQ(std::string(reinterpret_cast<char const*>(r + 40)), "FIELD-CAL-0000017") << k.what;
      // Half the common mode W + E at the stop (W and E 30 um each way of
      // the sensors' offset).
      float f = 0;
      std::memcpy(&f, r + 112, 4);
      EXPECT_FLOAT_EQ(f, float((2 * k.hallOffset + k.wOnly) / 2)) << k.what;
    }
  });
}

// Readings that fall until the sweep's very end (the stop met only at its
// last samples): the edge finder's sample lies past the samples taken.
class LateEdgePlant : public FieldPlant {
 public:
  using FieldPlant::FieldPlant;
  void ApsGetRawSensorMeasurement(short* w, short* e, int*, bool) override {
    int const m = calls++;
    *w = static_cast<short>(-5 * (m < 194 ? m : 194));
    *e = static_cast<short>(-*w);
  }
  void SetAPSBias(bool on) override { biasOn = on; }
  int calls = 0;
  bool biasOn = false;
};

TEST_F(CameraLensController, AFieldCalibrationWhoseStopLiesPastTheSweepReBasesNothing) {
  With([&] {
    actdev::FocusPlant plant;
    LateEdgePlant af(&plant, [this] { return static_cast<uint64_t>(rig.h.core.Now()); });
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, nullptr, nullptr), 0u);
    int const savesBefore = af.saves;
    uint8_t r[120];
    std::memset(r, 0xee, sizeof r);
    EXPECT_EQ(lens.ApsFieldCalibration(0, &r), 1u);
    EXPECT_EQ(r[0], 0xee);  // the failed command hands nothing back
    EXPECT_TRUE(af.recalls.empty());
    EXPECT_EQ(af.saves, savesBefore);
    EXPECT_FALSE(af.biasOn);
    EXPECT_EQ(af.Code(), 0);  // the drive back at the start value
    EXPECT_TRUE(Logged("field calibration's end stop at sample"));
    for (int i = 0; i < 92; ++i) EXPECT_EQ(lens.Driver(0)->FieldCalRecord()[i], 0) << i;  // no prior seeded
  });
}

// The focus plant for the identification: the field calibration's module
// with a unit position-system gain.
class IdentPlant : public FieldPlant {
 public:
  using FieldPlant::FieldPlant;
  void APSGainGet(float* g) override { *g = 1.0f; }
};

TEST_F(CameraLensController, ThePlantIdentificationFindsTheFocusPlantsResonance) {
  struct {
    char const* what;
    double f0, q;
    float factoryF, factoryQ;
    float motion;  // g in the last motion sample before the run
    uint32_t flags;
    bool gel = false;
    int16_t temperature = 31;
    int16_t hallOffset = 0;  // on both sensors: the common mode
  } const cases[] = {
      {"as the factory measured it", 70, 15, 70, 15, 1.0f, 0x0},
      {"a stiffer, livelier plant", 90, 25, 70, 15, 1.0f, 0xC},
      {"no factory quality factor", 70, 15, 70, 0, 1.0f, 0x0},
      {"the camera moved", 70, 15, 70, 15, 1.5f, 0x80},
      {"a gel module", 70, 15, 70, 15, 1.0f, 0x0, true},
      // The spectrum searched around the factory frequency, 30 bins of
      // 1000/4096 Hz either side: the resonance 6.5 Hz away still found.
      {"a gel module 6.5 Hz above its factory frequency", 76.5, 15, 70, 15, 1.0f, 0x0, true},
      {"70 C", 70, 15, 70, 15, 1.0f, 0x10, false, 70},
      {"65 C", 70, 15, 70, 15, 1.0f, 0x0, false, 65},
      {"-1 C", 70, 15, 70, 15, 1.0f, 0x10, false, -1},
      {"both sensors offset by 5000", 70, 15, 70, 15, 1.0f, 0x0, false, 31, 5000},
      {"both sensors offset by 5100", 70, 15, 70, 15, 1.0f, 0x100, false, 31, 5100},
  };
  With([&] {
    for (auto const& k : cases) {
      actdev::FocusPlant::Config pc;
      pc.f0 = k.f0;
      pc.Q = k.q;
      pc.latencyNs = 0;
      pc.hallW0 = pc.hallE0 = k.hallOffset;
      actdev::FocusPlant plant(pc);
      auto const clock = [this] {
        return static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 / rig.h.core.frequency());
      };
      IdentPlant af(&plant, clock);
      af.calibration.afResFreq = k.factoryF;
      af.calibration.afResQ = k.factoryQ;
      af.calibration.endStopNoArc = k.gel ? 1 : 0;  // the gel module's flag
      SerialSensor sensor;
      sensor.temperature = k.temperature;
      CMotionService motion(16);
      sMotionDataMeta m{};
      m.kind = 2;
      m.timeStamp = 6;
      m.acceleration = {0, 0, k.motion};
      motion.AddMotionData(&m);
      Lens lens;
      ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
      ASSERT_EQ(lens.Start(), 0u);
      ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, &sensor, nullptr), 0u);
      uint8_t r[64];
      std::memset(r, 0xee, sizeof r);
      ASSERT_EQ(lens.AfIdentCalibration(0, &r), 0u) << k.what;
      auto f32 = [&](size_t at) { float v; std::memcpy(&v, r + at, 4); return v; };
      uint32_t flags = 0;
      std::memcpy(&flags, r + 60, 4);
      EXPECT_EQ(flags, k.flags) << k.what;
      if (k.flags == 0x80) {
        for (int i = 0; i < 60; ++i) EXPECT_EQ(r[i], 0) << k.what << " byte " << i;
        continue;
      }
      EXPECT_EQ(r[0], k.gel ? 1 : 0) << k.what;
      EXPECT_EQ(r[1], 0) << k.what;
      EXPECT_NEAR(f32(4) / 256, k.f0, 1.0) << k.what;
      EXPECT_NEAR(f32(8) / 256, k.q, 0.15 * k.q) << k.what;
      // 0.25 um a code at 10 Hz, the resonance's lift included.
      double const u = 10.0 / k.f0, lift = 1.0 / std::sqrt((1 - u * u) * (1 - u * u) + u * u / (k.q * k.q));
      EXPECT_NEAR(f32(12) / 256, 0.25 * lift, 0.01) << k.what;
      EXPECT_NEAR(f32(16) / 256, k.factoryF - f32(4) / 256, 1e-3) << k.what;
      if (k.factoryQ == 0) {
        EXPECT_EQ(f32(20), 0.0f) << k.what;
      }
      // The gel estimates: none without gel; the gel fit's failure value
      // with it.
      for (size_t at = 24; at < 40; at += 4) EXPECT_EQ(f32(at), k.gel ? 9999.0f : 0.0f) << k.what;
      EXPECT_EQ(std::string(reinterpret_cast<char const*>(r + 40)), "FIELD-CAL-0000017") << k.what;
      EXPECT_EQ(af.Code(), 0) << k.what;  // back at the base value
      // The host's record back: taken, nothing applied; short refused.
      EXPECT_EQ(lens.AfIdentCalibrationSet(0, r), 0u);
      EXPECT_EQ(lens.Raw(CLensController::kCmdAfIdentCalibrationSet, 0, r, 63), 1u);
    }
  });
}

// A stage whose position commands (1/256 um) become drive codes at
// 0.1 um a code, railing at 1023 past 102 um.
class PositionStage : public lenstest::StageOis {
 public:
  PositionStage(actdev::StagePlant* stage, uint64_t* ns, std::function<void()> refresh)
      : StageOis(stage, ns), refresh_(std::move(refresh)) {}
  void OisGetPosition(int* x, int* y, bool b) override {
    refresh_();
    StageOis::OisGetPosition(x, y, b);
  }
  void OisGetRawSensorMeasurement(short* x, short* y, bool b, short* w, short* e) override {
    refresh_();
    StageOis::OisGetRawSensorMeasurement(x, y, b, w, e);
  }
  void OisSetRawActuatorValue(short x, short y) override {
    refresh_();
    StageOis::OisSetRawActuatorValue(x, y);
  }
  void OisMoveToPosition(int x, int y, int* dx, int* dy) override {
    refresh_();
    auto code = [](int v) {
      int const c = static_cast<int>(std::lround(v / 25.6));
      return c > 1023 ? 1023 : (c < -1023 ? -1023 : c);
    };
    drive[0] = code(x), drive[1] = code(y);
    StageOis::OisMoveToPosition(drive[0], drive[1], dx, dy);
    *dx = drive[0], *dy = drive[1];
  }
  void OisGetRawActuatorValue(short* x, short* y) override { *x = short(drive[0]), *y = short(drive[1]); }
  void DorvaneBoostEnable(bool on) override { boost = on; }
  int drive[2] = {};
  bool boost = false;

 private:
  std::function<void()> refresh_;
};

TEST_F(CameraLensController, TheStageCalibrationsFindItsResonancesGainsAndEndStops) {
  With([&] {
    // Channel 0's stage for the identification (its stops far enough for
    // a 50 um step's overshoot), channel 1's with stops at +-60 um (X) and
    // +-70 um (Y).
    actdev::StagePlant::Config sc;
    sc.axis[0].f0 = 75, sc.axis[0].Q = 6;
    sc.axis[1].f0 = 95, sc.axis[1].Q = 9;
    actdev::StagePlant stage(sc);
    sc.axis[0].stopUm = 60, sc.axis[1].stopUm = 70;
    actdev::StagePlant stops(sc);
    uint64_t stageNs = 0;
    auto const clock = [this, &stageNs] {
      return stageNs = static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 / rig.h.core.frequency());
    };
    PositionStage ois(&stage, &stageNs, [&] { (void)clock(); });
    PositionStage ends(&stops, &stageNs, [&] { (void)clock(); });
    ois.calibration.resFreq[0] = 75, ois.calibration.resFreq[1] = 80;  // Y 15 Hz off
    ois.calibration.resQ[0] = 6, ois.calibration.resQ[1] = 9;
    ends.calibration.hardStopPX = 60 * 256, ends.calibration.hardStopNX = -60 * 256;
    ends.calibration.hardStopPY = 70 * 256, ends.calibration.hardStopNY = -171 * 256;  // -Y 101 um from the factory's
    actdev::FocusPlant focus;
    FieldPlant af(&focus, [&] { return clock(); });
    FieldPlant af1(&focus, [&] { return clock(); });
    SerialSensor sensor;
    CMotionService motion(16);
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, &ois, &sensor, nullptr), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(1, &af1, &ends, &sensor, nullptr), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(2, &af, nullptr, &sensor, nullptr), 0u);
    uint8_t r[68];
    ASSERT_EQ(lens.VuskIdentCalibration(0, &r), 0u);
    auto f32 = [&](size_t at) { float v; std::memcpy(&v, r + at, 4); return v; };
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, r + at, 4); return v; };
    double const fs[2] = {75, 95}, qs[2] = {6, 9};
    for (int axis = 0; axis < 2; ++axis) {
      EXPECT_NEAR(f32(4 + 12 * axis) / 256, fs[axis], 2.0) << axis;
      EXPECT_NEAR(f32(8 + 12 * axis) / 256, qs[axis], 0.2 * qs[axis]) << axis;
      double const u = 10.0 / fs[axis], lift = 1.0 / std::sqrt((1 - u * u) * (1 - u * u) + u * u / (qs[axis] * qs[axis]));
      EXPECT_NEAR(f32(12 + 12 * axis) / 256, lift, 0.03) << axis;
    }
    // The differences from the factory's frequencies and quality factors,
    // X at 28 and 32, Y at 36 and 40.
    EXPECT_NEAR(f32(28) / 256, 75 - f32(4) / 256, 1e-3);
    EXPECT_NEAR(f32(32) / 256, 6 - f32(8) / 256, 1e-3);
    EXPECT_NEAR(f32(36) / 256, 80 - f32(16) / 256, 1e-3);
    EXPECT_NEAR(f32(40) / 256, 9 - f32(20) / 256, 1e-3);
    EXPECT_EQ(u32(64), 0x8u);  // Y's frequency 15 Hz from the factory's
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(r + 44)), "FIELD-CAL-0000017");
    EXPECT_TRUE(ois.boost);
    // End stops: +-60 um on X, +-70 um on Y.
    uint8_t e[60];
    ASSERT_EQ(lens.VuskEndStopCalibration(1, &e), 0u);
    auto i32 = [&](size_t at) { int32_t v; std::memcpy(&v, e + at, 4); return v; };
    EXPECT_NEAR(i32(4), 60 * 256, 256);
    EXPECT_NEAR(i32(8), -60 * 256, 256);
    EXPECT_NEAR(i32(12), 70 * 256, 256);
    EXPECT_NEAR(i32(16), -70 * 256, 256);
    EXPECT_EQ(i32(20), 60 * 256 - i32(4));
    EXPECT_EQ(i32(32), -171 * 256 - i32(16));
    uint32_t flags = 0;
    std::memcpy(&flags, e + 56, 4);
    EXPECT_EQ(flags, 0x8u);  // -Y past 100 um from the factory's
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(e + 36)), "FIELD-CAL-0000017");
    // Without a stabiliser: zeros, the serial; a moved camera: 0x80 alone.
    ASSERT_EQ(lens.VuskEndStopCalibration(2, &e), 0u);
    for (size_t at = 4; at < 36; at += 4) EXPECT_EQ(i32(at), 0) << at;
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(e + 36)), "FIELD-CAL-0000017");
    sMotionDataMeta m{};
    m.kind = 2;
    m.timeStamp = 6;
    m.acceleration = {2.0f, 0, 1};
    motion.AddMotionData(&m);
    ASSERT_EQ(lens.VuskEndStopCalibration(1, &e), 0u);
    std::memcpy(&flags, e + 56, 4);
    EXPECT_EQ(flags, 0x80u);
    for (int i = 0; i < 56; ++i) EXPECT_EQ(e[i], 0) << i;
    motion.AddMotionData(&m);
    ASSERT_EQ(lens.VuskIdentCalibration(0, &r), 0u);
    EXPECT_EQ(u32(64), 0x80u);
    // The sets take whole records; short ones are refused.
    EXPECT_EQ(lens.VuskIdentCalibrationSet(0, r), 0u);
    EXPECT_EQ(lens.VuskEndStopCalibrationSet(0, e), 0u);
    EXPECT_EQ(lens.Raw(CLensController::kCmdVuskIdentCalibrationSet, 0, r, 67), 1u);
    EXPECT_EQ(lens.Raw(CLensController::kCmdVuskEndStopCalibrationSet, 0, e, 59), 1u);
    EXPECT_EQ(lens.Raw(CLensController::kCmdVuskEndStopCalibration, 4, nullptr, 0), 1u);
  });
}

// The stage identification's flags against the factory's values: 0x4 when
// either axis's quality factor is more than 5 from the factory's, 0x8 when
// either frequency is more than 10 Hz from it, each way. The factory
// values are the measured ones of a first run moved by each case's offsets
// (the same stage, so every run measures the same).
TEST_F(CameraLensController, TheStageIdentificationFlagsDifferencesPastTheirBounds) {
  struct {
    float df[2], dq[2];  // factory minus measured, X and Y
    uint32_t flags;
  } const cases[] = {
      {{9.9f, -9.9f}, {4.9f, -4.9f}, 0},
      {{10.1f, 0}, {0, 0}, 0x8},
      {{0, -10.1f}, {0, 0}, 0x8},
      {{0, 0}, {5.1f, 0}, 0x4},
      {{0, 0}, {0, -5.1f}, 0x4},
      {{-10.1f, 0}, {0, 5.1f}, 0xC},
  };
  With([&] {
    // One run on a fresh stage (75 Hz, Q 6; 95 Hz, Q 9) with the factory's
    // frequencies and quality factors given.
    auto run = [&](float const (&factoryF)[2], float const (&factoryQ)[2], uint8_t (&r)[68]) {
      actdev::StagePlant::Config sc;
      sc.axis[0].f0 = 75, sc.axis[0].Q = 6;
      sc.axis[1].f0 = 95, sc.axis[1].Q = 9;
      actdev::StagePlant stage(sc);
      uint64_t stageNs = 0;
      auto const clock = [this, &stageNs] { return stageNs = NowNs(); };
      PositionStage ois(&stage, &stageNs, [&] { (void)clock(); });
      for (int axis = 0; axis < 2; ++axis) {
        ois.calibration.resFreq[axis] = factoryF[axis], ois.calibration.resQ[axis] = factoryQ[axis];
      }
      actdev::FocusPlant focus;
      FieldPlant af(&focus, [&] { return clock(); });
      SerialSensor sensor;
      Lens lens;
      StartOnChannel0(lens, &af, &ois, &sensor);
      ASSERT_EQ(lens.VuskIdentCalibration(0, &r), 0u);
    };
    auto f32 = [](uint8_t const (&r)[68], size_t at) { float v = 0; std::memcpy(&v, r + at, 4); return v; };
    uint8_t r[68] = {};
    float const none[2] = {0, 0};
    run(none, none, r);
    float const f[2] = {f32(r, 4) / 256, f32(r, 16) / 256}, q[2] = {f32(r, 8) / 256, f32(r, 20) / 256};
    ASSERT_NEAR(f[0], 75, 2.0);
    ASSERT_NEAR(q[1], 9, 2.0);
    for (auto const& k : cases) {
      float const factoryF[2] = {f[0] + k.df[0], f[1] + k.df[1]}, factoryQ[2] = {q[0] + k.dq[0], q[1] + k.dq[1]};
      uint8_t c[68] = {};
      run(factoryF, factoryQ, c);
      uint32_t flags = 0;
      std::memcpy(&flags, c + 64, 4);
      EXPECT_EQ(flags, k.flags) << k.df[0] << " " << k.df[1] << " " << k.dq[0] << " " << k.dq[1];
      // The same stage measures the same; the differences are the offsets.
      EXPECT_EQ(f32(c, 4), f32(r, 4));
      EXPECT_EQ(f32(c, 20), f32(r, 20));
      EXPECT_NEAR(f32(c, 28) / 256, k.df[0], 1e-3);
      EXPECT_NEAR(f32(c, 40) / 256, k.dq[1], 1e-3);
    }
  });
}

// The stage calibrations on a channel without a stabiliser: nothing
// moves, the records hold zeros, the module's serial and the temperature
// flag 0x10, which the identification raises only above 65 C and the
// intrinsic and end-stop calibrations also below 0 C.
TEST_F(CameraLensController, TheStageCalibrationsWithoutAStabiliserFlagOnlyTheTemperature) {
  struct Calibration {
    char const* what;
    uint8_t command;
    size_t size, serialAt, flagsAt;
    bool below;  // a temperature below 0 C raises the flag
  } const calibrations[] = {
      {"identification", CLensController::kCmdVuskIdentCalibration, 68, 44, 64, false},
      {"intrinsic", CLensController::kCmdApsVuskIntrCalibration, 84, 60, 80, true},
      {"end stops", CLensController::kCmdVuskEndStopCalibration, 60, 36, 56, true},
  };
  With([&] {
    actdev::FocusPlant focus;
    FieldPlant af(&focus, [this] { return NowNs(); });
    SerialSensor sensor;
    for (Calibration const& c : calibrations) {
      for (int16_t t : {int16_t(-1), int16_t(0), int16_t(65), int16_t(66)}) {
        sensor.temperature = t;
        Lens lens;
        StartOnChannel0(lens, &af, nullptr, &sensor);
        uint8_t r[96];
        std::memset(r, 0xee, sizeof r);
        unsigned status = 1;
        switch (c.command) {
          case CLensController::kCmdVuskIdentCalibration:
            status = lens.VuskIdentCalibration(0, reinterpret_cast<uint8_t(*)[68]>(r));
            break;
          case CLensController::kCmdApsVuskIntrCalibration:
            status = lens.ApsVuskIntrCalibration(0, reinterpret_cast<uint8_t(*)[84]>(r));
            break;
          default: status = lens.VuskEndStopCalibration(0, reinterpret_cast<uint8_t(*)[60]>(r)); break;
        }
        ASSERT_EQ(status, 0u) << c.what << " at " << t;
        for (size_t i = 0; i < c.serialAt; ++i) EXPECT_EQ(r[i], 0) << c.what << " at " << t << " byte " << i;
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(r + c.serialAt)), "FIELD-CAL-0000017") << c.what;
        uint32_t flags = 0;
        std::memcpy(&flags, r + c.flagsAt, 4);
        bool const hot = t > 65, cold = c.below && t < 0;
        EXPECT_EQ(flags, hot || cold ? 0x10u : 0u) << c.what << " at " << t;
        EXPECT_EQ(r[c.size], 0xee) << c.what;  // nothing past the record
      }
    }
  });
}

// A focus reading that depends on the stage: at height h (the manual
// drive, 0.25 um a code) the temperature-corrected reading is h plus the
// surface c1 x + c2 x^2 + c3 y + c4 x y + c5 y^2 of the stage's position
// (um), its coefficients linear in h between the reference heights.
class SurfacePlant : public FieldPlant {
 public:
  SurfacePlant(actdev::FocusPlant* plant, Clock clock, lenstest::StageOis* stage)
      : FieldPlant(plant, std::move(clock)), stage_(stage) {}
  static constexpr int32_t kN = 20 * 256, kM = 80 * 256;
  static constexpr double kAtN[5] = {0.01, 1e-4, -0.02, 5e-5, -1e-4}, kAtM[5] = {0.03, -2e-4, 0.01, 1e-4, 2e-4};
  void ApsDualHeightsGet(int32_t* n, int32_t* m) const override { *n = kN, *m = kM; }
  void APSPositionToDAC(int z, int, short* dac) override { *dac = static_cast<short>(z / 64); }
  void APSDeltaGetTempCorrZ(int* zt) override {
    int xi = 0, yi = 0;
    stage_->OisGetPosition(&xi, &yi, false);
    double const x = xi / 256.0, y = yi / 256.0, h = manual * 0.25;
    double const t = (h - kN / 256.0) / ((kM - kN) / 256.0);
    double const m[5] = {x, x * x, y, x * y, y * y};
    double z = h;
    for (int k = 0; k < 5; ++k) z += (kAtN[k] + (kAtM[k] - kAtN[k]) * t) * m[k];
    *zt = static_cast<int>(std::lround(z * 256));
  }
  int ARCModeSet(uint32_t m) override { return arcMode = m, 0; }
  uint32_t arcMode = 0;

 private:
  lenstest::StageOis* stage_;
};

TEST_F(CameraLensController, TheIntrinsicCalibrationFitsTheStagesSurfacesAtTheReferenceHeights) {
  With([&] {
    actdev::StagePlant stage;
    uint64_t stageNs = 0;
    auto const clock = [this, &stageNs] {
      return stageNs = static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 / rig.h.core.frequency());
    };
    PositionStage ois(&stage, &stageNs, [&] { (void)clock(); });
    actdev::FocusPlant focus;
    SurfacePlant af(&focus, [&] { return clock(); }, &ois);
    af.calibration.APS_Delta_C[1] = 1;  // the centre's height is the surface's constant
    SerialSensor sensor;
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, &ois, &sensor, nullptr), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(1, &af, nullptr, &sensor, nullptr), 0u);
    uint8_t r[84];
    ASSERT_EQ(lens.ApsVuskIntrCalibration(0, &r), 0u);
    auto f32 = [&](size_t at) { float v; std::memcpy(&v, r + at, 4); return v; };
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(f32(4 + 4 * k), SurfacePlant::kAtN[k], 0.03 * std::fabs(SurfacePlant::kAtN[k]) + 2e-6) << k;
      EXPECT_NEAR(f32(24 + 4 * k), SurfacePlant::kAtM[k], 0.03 * std::fabs(SurfacePlant::kAtM[k]) + 2e-6) << k;
    }
    EXPECT_NEAR(f32(44) / 256, 21.0, 0.25);  // 1.05 N
    EXPECT_NEAR(f32(48) / 256, 76.0, 0.25);  // 0.95 M
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(r + 60)), "FIELD-CAL-0000017");
    EXPECT_EQ(af.arcMode, 3u);
    EXPECT_TRUE(ois.boost);
    // Without a stabiliser: zeros, the serial.
    ASSERT_EQ(lens.ApsVuskIntrCalibration(1, &r), 0u);
    for (size_t at = 4; at < 60; at += 4) EXPECT_EQ(f32(at), 0.0f) << at;
    EXPECT_EQ(lens.ApsVuskIntrCalibrationSet(0, r), 0u);
    EXPECT_EQ(lens.Raw(CLensController::kCmdApsVuskIntrCalibrationSet, 0, r, 83), 1u);
  });
}

// The intrinsic calibration's flags and heights from what the sensors read:
// the common mode of the last W and E readings (W + E, or W - E with the
// sensor polarity set) beyond +-10001 sets 0x100, and each measured centre's
// height follows the focus actuator's quadratic delta model
// (C0 + C1 c0 + C2 c0^2 of the surface's constant c0: 21 and 76 um here).
TEST_F(CameraLensController, TheIntrinsicCalibrationsCommonModeAndHeightModel) {
  class FixedSensors : public PositionStage {
   public:
    using PositionStage::PositionStage;
    void OisGetRawSensorMeasurement(short* x, short* y, bool b, short* w, short* e) override {
      PositionStage::OisGetRawSensorMeasurement(x, y, b, w, e);
      *w = wRead, *e = eRead;
    }
    short wRead = 0, eRead = 0;
  };
  class PolarPlant : public SurfacePlant {
   public:
    using SurfacePlant::SurfacePlant;
    bool ApsSensorPolarityGet() const override { return polarity; }
    bool polarity = false;
  };
  struct Case {
    char const* what;
    short w, e;
    bool polarity;
    float c2;
    uint32_t flags;
    double hA, hB;
  } const cases[] = {
      {"W + E 10001", 5000, 5001, false, 0, 0, 21, 76},
      {"W + E 10002", 5001, 5001, false, 0, 0x100, 21, 76},
      {"W + E -10001", -5000, -5001, false, 0, 0, 21, 76},
      {"W + E -10002", -5001, -5001, false, 0, 0x100, 21, 76},
      {"W - E 12000 with the polarity", 6000, -6000, true, 0, 0x100, 21, 76},
      {"W + E 0 without it", 6000, -6000, false, 0, 0, 21, 76},
      {"W - E 0 with it", 6000, 6000, true, 0, 0, 21, 76},
      {"C2 0.01", 0, 0, false, 0.01f, 0, 21 + 0.01 * 21 * 21, 76 + 0.01 * 76 * 76},
  };
  With([&] {
    for (Case const& k : cases) {
      SCOPED_TRACE(k.what);
      actdev::StagePlant stage;
      uint64_t stageNs = 0;
      auto const clock = [this, &stageNs] {
        return stageNs = static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 / rig.h.core.frequency());
      };
      FixedSensors ois(&stage, &stageNs, [&] { (void)clock(); });
      ois.wRead = k.w, ois.eRead = k.e;
      actdev::FocusPlant focus;
      PolarPlant af(&focus, [&] { return clock(); }, &ois);
      af.polarity = k.polarity;
      af.calibration.APS_Delta_C[1] = 1;
      af.calibration.APS_Delta_C[2] = k.c2;
      SerialSensor sensor;
      Lens lens;
      ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
      ASSERT_EQ(lens.Start(), 0u);
      ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, &ois, &sensor, nullptr), 0u);
      uint8_t r[84];
      ASSERT_EQ(lens.ApsVuskIntrCalibration(0, &r), 0u);
      uint32_t flags = 0;
      std::memcpy(&flags, r + 80, 4);
      EXPECT_EQ(flags, k.flags);
      auto f32 = [&](size_t at) { float v; std::memcpy(&v, r + at, 4); return v; };
      EXPECT_NEAR(f32(44) / 256, k.hA, 0.25 * (1 + 2 * k.c2 * 21));
      EXPECT_NEAR(f32(48) / 256, k.hB, 0.25 * (1 + 2 * k.c2 * 76));
    }
  });
}

// The drive codes the calibrations write to the focus actuator, in order.
class CodeRecordingPlant : public IdentPlant {
 public:
  using IdentPlant::IdentPlant;
  void ApsSetRawActuatorValue(short v) override {
    codes.push_back(v);
    IdentPlant::ApsSetRawActuatorValue(v);
  }
  std::vector<int> codes;
};

// The field calibration's sweep and the focus identification's step and
// sine, by module: modules 14 and 26 from code 1024 (the sweep down to 34),
// the others from 0 (down to -990), five codes a sample, 199 samples; the
// identification steps by 50 codes and swings +-50 codes at 10 Hz.
TEST_F(CameraLensController, TheFocusCalibrationsDriveCodesByModule) {
  struct {
    uint32_t project;
    int base;
  } const modules[] = {{35, 0}, {14, 1024}, {26, 1024}, {13, 0}};
  With([&] {
    for (auto const& k : modules) {
      actdev::FocusPlant plant(StopAt30Um());
      CodeRecordingPlant af(&plant, [this] { return NowNs(); });
      SerialSensor sensor;
      sensor.project = k.project;
      Lens lens;
      StartOnChannel0(lens, &af, nullptr, &sensor);
      uint8_t r[120];
      (void)lens.ApsFieldCalibration(0, &r);
      ASSERT_GE(af.codes.size(), 201u) << k.project;
      EXPECT_EQ(af.codes[0], k.base) << k.project;  // the start, before the sweep
      for (int i = 0; i < 199; ++i) EXPECT_EQ(af.codes[1 + i], k.base - 5 * i) << k.project << " sample " << i;
      EXPECT_EQ(af.codes[1 + 198], k.base == 1024 ? 34 : -990) << k.project;  // the sweep's last code
      EXPECT_EQ(af.codes[200], k.base) << k.project;  // back at the start
      af.codes.clear();
      uint8_t id[64];
      ASSERT_EQ(lens.AfIdentCalibration(0, &id), 0u) << k.project;
      ASSERT_EQ(af.codes.size(), 403u) << k.project;
      EXPECT_EQ(af.codes[0], k.base) << k.project;
      EXPECT_EQ(af.codes[1], k.base + 50) << k.project;
      for (int t = 0; t < 400; ++t) {
        int const swing = static_cast<int>(50.0 * std::sin(6.283185307179586 * 10.0 * t / 1000.0));
        EXPECT_EQ(af.codes[2 + t], k.base + swing) << k.project << " t " << t;
      }
      EXPECT_EQ(af.codes[402], k.base) << k.project;
    }
  });
}

// A stage that records its position commands and reads, and reports a
// drive that steps with the command's magnitude: 1010 from 20 steps of
// 1280 on, 1021 (saturated) from 30 steps on; or one that never saturates.
class RampStage : public PositionStage {
 public:
  using PositionStage::PositionStage;
  void OisMoveToPosition(int x, int y, int* dx, int* dy) override {
    log.push_back({true, x, y});
    last[0] = x, last[1] = y;
    PositionStage::OisMoveToPosition(x, y, dx, dy);
  }
  void OisGetPosition(int* x, int* y, bool b) override {
    log.push_back({false, 0, 0});
    PositionStage::OisGetPosition(x, y, b);
    if (stiff) *x = last[0], *y = last[1];  // exactly where commanded
  }
  void OisGetRawActuatorValue(short* x, short* y) override {
    auto reported = [this](int v) {
      if (!saturating) return short(0);
      int const m = v < 0 ? -v : v;
      short const d = m >= 30 * 1280 ? 1021 : (m >= 20 * 1280 ? 1010 : 0);
      return v < 0 ? short(-d) : d;
    };
    *x = reported(last[0]), *y = reported(last[1]);
  }
  struct Event {
    bool move;
    int x, y;
  };
  // The moves in order, and after each the reads until the next move.
  std::vector<std::pair<int, int>> Moves() const {
    std::vector<std::pair<int, int>> m;
    for (Event const& e : log)
      if (e.move) m.push_back({e.x, e.y});
    return m;
  }
  std::vector<int> ReadsAfterMoves() const {
    std::vector<int> n;
    for (Event const& e : log) {
      if (e.move)
        n.push_back(0);
      else if (!n.empty())
        ++n.back();
    }
    return n;
  }
  std::vector<Event> log;
  int last[2] = {};
  bool saturating = true, stiff = false;
};

// A recording stage on the rig's time with a focus plant beside it, and
// channel 0 of a started lens controller on them.
struct StageBench {
  explicit StageBench(std::function<uint64_t()> now) : now_(std::move(now)), ois(&stage, &ns, [this] { Tick(); }) {}
  uint64_t Tick() { return ns = now_(); }
  void Start(Lens& lens, CAutoFocusDevice* af, CImageSensor* sensor) {
    StartOnChannel0(lens, af, &ois, sensor);
  }
  std::function<uint64_t()> now_;
  actdev::StagePlant stage;
  uint64_t ns = 0;
  RampStage ois;
  actdev::FocusPlant focus;
};

// A stage that reports a shake once its move `shakeAt` is made.
class ShakenStage : public RampStage {
 public:
  using RampStage::RampStage;
  void OisMoveToPosition(int x, int y, int* dx, int* dy) override {
    RampStage::OisMoveToPosition(x, y, dx, dy);
    if (++moves == shakeAt && motion != nullptr) {
      sMotionDataMeta m{};
      m.kind = 2;
      m.timeStamp = 6;
      m.acceleration = {0, 1.5f, 0};
      motion->AddMotionData(&m);
    }
  }
  void OisSetRawActuatorValue(short x, short y) override {
    ++driveResets, released[0] = x, released[1] = y;
    RampStage::OisSetRawActuatorValue(x, y);
  }
  CMotionService* motion = nullptr;
  int shakeAt = 0, moves = 0, driveResets = 0;
  short released[2] = {-1, -1};  // the last raw drive set
};

// The end-stop calibration's ramps as the stage sees them: along each axis
// up from 0 in steps of 1280 until the drive passes 1020, held for 150
// reads, then down from 2560 below the last target; the positive ramps
// end below 102400 and the negative ones above -102400; the way back
// along Y starts from the last target (one step past it when the ramp ran
// out) and climbs while negative.
TEST_F(CameraLensController, TheEndStopCalibrationRampsEachAxisUntilTheDriveSaturates) {
  struct Segment {
    bool onY;
    int from, to;  // the first and last target along the axis
  };
  struct {
    char const* what;
    bool saturating;
    std::vector<Segment> segments;
  } const cases[] = {
      {"saturating 30 steps out",
       true,
       {{false, 0, 38400}, {false, 35840, -38400}, {true, 0, 38400}, {true, 35840, -38400}, {true, -38400, -38400}}},
      {"never saturating",
       false,
       {{false, 0, 101120}, {false, 98560, -101120}, {true, 0, 101120}, {true, 98560, -101120}, {true, -102400, -1280}}},
  };
  With([&] {
    for (auto const& k : cases) {
      StageBench bench([this] { return NowNs(); });
      RampStage& ois = bench.ois;
      ois.saturating = k.saturating;
      FieldPlant af(&bench.focus, [&] { return bench.Tick(); });
      SerialSensor sensor;
      Lens lens;
      bench.Start(lens, &af, &sensor);
      uint8_t e[60];
      ASSERT_EQ(lens.VuskEndStopCalibration(0, &e), 0u) << k.what;
      auto const moves = ois.Moves();
      auto const reads = ois.ReadsAfterMoves();
      size_t at = 0;
      for (size_t s = 0; s < k.segments.size(); ++s) {
        Segment const& g = k.segments[s];
        int const step = g.to >= g.from ? 1280 : -1280;
        size_t const n = static_cast<size_t>((g.to - g.from) / step + 1);
        ASSERT_LE(at + n, moves.size()) << k.what << " segment " << s;
        for (size_t i = 0; i < n; ++i) {
          int const v = g.from + static_cast<int>(i) * step;
          EXPECT_EQ(moves[at + i], (g.onY ? std::make_pair(0, v) : std::make_pair(v, 0)))
              << k.what << " segment " << s << " move " << i;
          // One read a move, and the hold's 150 after a ramp's last.
          int const expected = i + 1 == n && s < 4 ? 151 : 1;
          EXPECT_EQ(reads[at + i], expected) << k.what << " segment " << s << " move " << i;
        }
        at += n;
      }
      EXPECT_EQ(at, moves.size()) << k.what;
    }
  });
}

// The end of an end-stop run: undisturbed, the way back along Y is
// followed by the drive released to (0, 0) and both biases dropped, the
// boost left on; a camera that moves during a hold stops the run after
// that hold with the flag word 0x80 alone, the stage left where it is
// with the drive, both biases and the boost as the run set them (the
// stage here reports a saturated drive 30 steps out: 31 moves a climbing
// ramp, 59 a falling one, 1 the way back).
TEST_F(CameraLensController, TheEndStopCalibrationReleasesTheStageUnlessTheCameraMoved) {
  struct {
    char const* what;
    int shakeAt;   // the move after which the camera shakes (0: never)
    size_t moves;  // the moves the run made
  } const cases[] = {
      {"undisturbed", 0, 181},
      {"during the positive X ramp", 1, 31},
      {"during the negative Y ramp", 122, 180},
  };
  With([&] {
    for (auto const& k : cases) {
      actdev::StagePlant plant;
      uint64_t ns = 0;
      ShakenStage ois(&plant, &ns, [&] { ns = NowNs(); });
      CMotionService motion(16);
      ois.motion = &motion, ois.shakeAt = k.shakeAt;
      actdev::FocusPlant focus;
      FieldPlant af(&focus, [&] { return ns = NowNs(); });
      SerialSensor sensor;
      Lens lens;
      StartOnChannel0(lens, &af, &ois, &sensor);
      uint8_t e[60];
      std::memset(e, 0xee, sizeof e);
      ASSERT_EQ(lens.VuskEndStopCalibration(0, &e), 0u) << k.what;
      EXPECT_EQ(ois.Moves().size(), k.moves) << k.what;
      bool const moved = k.shakeAt != 0;
      uint32_t flags = 0;
      std::memcpy(&flags, e + 56, 4);
      EXPECT_EQ(flags == 0x80u, moved) << k.what;
      if (moved) {
        for (int i = 0; i < 56; ++i) EXPECT_EQ(e[i], 0) << k.what << " byte " << i;
      }
      EXPECT_EQ(ois.driveResets, moved ? 0 : 1) << k.what;
      if (!moved) {
        EXPECT_EQ(ois.released[0], 0) << k.what;
        EXPECT_EQ(ois.released[1], 0) << k.what;
      }
      EXPECT_EQ(af.bias, moved) << k.what;
      EXPECT_EQ(af.oisBias, moved) << k.what;
      EXPECT_TRUE(ois.boost) << k.what;
    }
  });
}

// The end stops against the factory's: each difference is the factory's
// stop minus the one found (offsets 20-32), flag 0x8 once any is more than
// 25600 (100 um) either way. The stage here stops exactly where its drive
// saturates, at +-38400 on both axes.
TEST_F(CameraLensController, TheEndStopsFlagADifferenceFromTheFactorysBeyond100Um) {
  struct {
    int32_t off[4];  // the factory's stops minus the found ones: +X, -X, +Y, -Y
    uint32_t flags;
  } const cases[] = {
      {{0, 0, 0, 0}, 0},
      {{25600, -25600, 25600, -25600}, 0},
      {{-25600, 25600, -25600, 25600}, 0},
      {{25601, 0, 0, 0}, 0x8},
      {{0, -25601, 0, 0}, 0x8},
      {{0, 0, -25601, 0}, 0x8},
      {{0, 0, 0, 25601}, 0x8},
  };
  With([&] {
    for (auto const& k : cases) {
      StageBench bench([this] { return NowNs(); });
      RampStage& ois = bench.ois;
      ois.stiff = true;
      int32_t const found[4] = {38400, -38400, 38400, -38400};
      ois.calibration.hardStopPX = found[0] + k.off[0], ois.calibration.hardStopNX = found[1] + k.off[1];
      ois.calibration.hardStopPY = found[2] + k.off[2], ois.calibration.hardStopNY = found[3] + k.off[3];
      FieldPlant af(&bench.focus, [&] { return bench.Tick(); });
      SerialSensor sensor;
      Lens lens;
      bench.Start(lens, &af, &sensor);
      uint8_t e[60];
      ASSERT_EQ(lens.VuskEndStopCalibration(0, &e), 0u);
      auto i32 = [&](size_t at) { int32_t v; std::memcpy(&v, e + at, 4); return v; };
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i32(4 + 4 * i), found[i]) << i;
        EXPECT_EQ(i32(20 + 4 * i), k.off[i]) << i;
      }
      uint32_t flags = 0;
      std::memcpy(&flags, e + 56, 4);
      EXPECT_EQ(flags, k.flags) << k.off[0] << " " << k.off[1] << " " << k.off[2] << " " << k.off[3];
    }
  });
}

// The stage identification's commands: both axes stepped together by
// 12800 (50 um) from the centre, then a 10 Hz circle of radius 5120
// (20 um), X on the sine and Y on the cosine, truncated.
TEST_F(CameraLensController, TheStageIdentificationStepsBothAxesThenCircles) {
  With([&] {
    StageBench bench([this] { return NowNs(); });
    RampStage& ois = bench.ois;
    FieldPlant af(&bench.focus, [&] { return bench.Tick(); });
    SerialSensor sensor;
    Lens lens;
    bench.Start(lens, &af, &sensor);
    uint8_t r[68];
    ASSERT_EQ(lens.VuskIdentCalibration(0, &r), 0u);
    auto const moves = ois.Moves();
    ASSERT_EQ(moves.size(), 402u);
    EXPECT_EQ(moves[0], std::make_pair(0, 0));
    EXPECT_EQ(moves[1], std::make_pair(12800, 12800));
    for (int t = 0; t < 400; ++t) {
      double const th = 6.283185307179586 * 10.0 * t / 1000.0;
      EXPECT_EQ(moves[2 + t], std::make_pair(static_cast<int>(5120.0 * std::sin(th)), static_cast<int>(5120.0 * std::cos(th))))
          << t;
    }
    // 200 settling reads, then 400 after the step.
    auto const reads = ois.ReadsAfterMoves();
    EXPECT_EQ(reads[0], 200);
    EXPECT_EQ(reads[1], 400);
  });
}

// The stage identification stopped by movement: after the step (the camera
// moved while the stage settled) or after the circle. The record is the
// flag word 0x80 alone; the stage is left where the run stopped it (no
// drive reset, the boost still on) and, after the step, never circles.
TEST_F(CameraLensController, TheStageIdentificationStopsWhereTheCameraMoved) {
  struct {
    char const* what;
    int shakeAt;
    size_t moves;  // the moves the run made
  } const cases[] = {
      {"during the step", 2, 2},
      {"during the circle", 200, 402},
  };
  With([&] {
    for (auto const& k : cases) {
      actdev::StagePlant plant;
      uint64_t ns = 0;
      ShakenStage ois(&plant, &ns, [&] { ns = NowNs(); });
      CMotionService motion(16);
      ois.motion = &motion, ois.shakeAt = k.shakeAt;
      actdev::FocusPlant focus;
      FieldPlant af(&focus, [&] { return ns = NowNs(); });
      SerialSensor sensor;
      Lens lens;
      StartOnChannel0(lens, &af, &ois, &sensor);
      uint8_t r[68];
      std::memset(r, 0xee, sizeof r);
      ASSERT_EQ(lens.VuskIdentCalibration(0, &r), 0u) << k.what;
      uint32_t flags = 0;
      std::memcpy(&flags, r + 64, 4);
      EXPECT_EQ(flags, 0x80u) << k.what;
      for (int i = 0; i < 64; ++i) EXPECT_EQ(r[i], 0) << k.what << " byte " << i;
      EXPECT_EQ(ois.Moves().size(), k.moves) << k.what;
      EXPECT_EQ(ois.driveResets, 0) << k.what;
      EXPECT_TRUE(ois.boost) << k.what;
    }
  });
}

// The stage identification on scripted step responses: X rings at 75 Hz
// (Q 6) and is held still from 30 ms on, so the real part of its spectrum
// keeps one sign over the 41 bins and X reports its time-domain values
// (the peaks' period and dampings with the stage's corrections: 73.84 Hz,
// Q 6.21); Y rings at 95 Hz (Q 9) to the end and is refined (from 93.68 Hz,
// Q 7.05 to 96.55 Hz, Q 8.37). The circle follows the commands exactly:
// gains 1.
TEST_F(CameraLensController, TheStageIdentificationKeepsTimeDomainValuesWithoutASignChange) {
  // The unit step response of (f0, Q) times 12800, held from `cut` ms on.
  auto response = [](double f0, double q, int cut) {
    std::vector<int32_t> a(401);
    double const z = 0.5 / q, w = 6.283185307179586 * f0, wd = w * std::sqrt(1 - z * z);
    for (int i = 0; i < 401; ++i) {
      double const t = (i > cut ? cut : i) * 0.001;
      double const y = 1 - std::exp(-z * w * t) * (std::cos(wd * t) + z / std::sqrt(1 - z * z) * std::sin(wd * t));
      a[i] = static_cast<int32_t>(std::lround(12800 * y));
    }
    return a;
  };
  class ScriptedStage : public RampStage {
   public:
    using RampStage::RampStage;
    void OisMoveToPosition(int x, int y, int* dx, int* dy) override {
      ++moves;
      RampStage::OisMoveToPosition(x, y, dx, dy);
    }
    void OisGetPosition(int* x, int* y, bool b) override {
      RampStage::OisGetPosition(x, y, b);
      if (moves == 2) {  // after the step: sample i is A[i + 1]
        size_t const i = reads < 399 ? reads + 1 : 400;
        *x = script[0][i], *y = script[1][i];
        ++reads;
      } else {  // at rest, then exactly where the circle is commanded
        *x = last[0], *y = last[1];
      }
    }
    std::vector<int32_t> script[2];
    int moves = 0;
    size_t reads = 0;
  };
  With([&] {
    actdev::StagePlant plant;
    uint64_t ns = 0;
    ScriptedStage ois(&plant, &ns, [&] { ns = NowNs(); });
    ois.script[0] = response(75, 6, 30), ois.script[1] = response(95, 9, 400);
    actdev::FocusPlant focus;
    FieldPlant af(&focus, [&] { return ns = NowNs(); });
    SerialSensor sensor;
    Lens lens;
    StartOnChannel0(lens, &af, &ois, &sensor);
    uint8_t r[68];
    ASSERT_EQ(lens.VuskIdentCalibration(0, &r), 0u);
    auto f32 = [&](size_t at) { float v = 0; std::memcpy(&v, r + at, 4); return v / 256; };
    EXPECT_EQ(ois.reads, 400u);
    EXPECT_NEAR(f32(4), 73.841, 0.01);  // X: time domain
    EXPECT_NEAR(f32(8), 6.2098, 0.01);
    EXPECT_NEAR(f32(16), 96.550, 0.05);  // Y: refined
    EXPECT_NEAR(f32(20), 8.3696, 0.05);
    EXPECT_NEAR(f32(12), 1.0, 1e-6);
    EXPECT_NEAR(f32(24), 1.0, 1e-6);
  });
}

// The intrinsic calibration's pattern as the stage sees it: nine points
// (the centre; 85 um out on the axes, (+-60, +-60) um on the diagonals)
// each reached in 64 equal moves, in order at the first height and
// backwards at the second, 16 reads at each point.
TEST_F(CameraLensController, TheIntrinsicCalibrationVisitsItsPatternForwardThenBack) {
  static constexpr int kPoints[9][2] = {{0, 0},         {21760, 0},       {15360, 15360},
                                        {0, 21760},     {-15360, 15360},  {-21760, 0},
                                        {-15360, -15360}, {0, -21760},    {15360, -15360}};
  With([&] {
    StageBench bench([this] { return NowNs(); });
    RampStage& ois = bench.ois;
    SurfacePlant af(&bench.focus, [&] { return bench.Tick(); }, &ois);
    af.calibration.APS_Delta_C[1] = 1;
    SerialSensor sensor;
    Lens lens;
    bench.Start(lens, &af, &sensor);
    uint8_t r[84];
    ASSERT_EQ(lens.ApsVuskIntrCalibration(0, &r), 0u);
    auto const moves = ois.Moves();
    ASSERT_EQ(moves.size(), 1u + 2 * 9 * 64);
    EXPECT_EQ(moves[0], std::make_pair(0, 0));
    std::pair<int, int> from{0, 0};
    for (int k = 0; k < 18; ++k) {
      int const point = k < 9 ? k : 17 - k;
      std::pair<int, int> const to{kPoints[point][0], kPoints[point][1]};
      for (int i = 1; i <= 64; ++i) {
        std::pair<int, int> const expected{from.first + (to.first - from.first) * i / 64,
                                           from.second + (to.second - from.second) * i / 64};
        EXPECT_EQ(moves[1 + 64 * k + (i - 1)], expected) << "point " << point << " move " << i;
      }
      // Each sample reads the stage once, and the surface plant once more.
      EXPECT_EQ(ois.ReadsAfterMoves()[64 * (k + 1)], 2 * 16) << "point " << point;
      from = to;
    }
  });
}

// Commands 53/54 on a wide-group module's AD5844 over its chip model (on
// bus 1 at 0x3C): the focus a damped resonator (70 Hz, Q 2; the module's
// position calibration, 0.4 um a code, 85 um at no current, 8 counts a um),
// the stage the camera image's (75 Hz, Q 6; 95 Hz, Q 9; stops at 94 and 97
// um; the module's stabiliser calibration), and the focus sensors coupled
// to the stage: W reads s more and E s less, s a quadratic surface of the
// stage's position whose coefficients are kAtN at the lens's 60 um and kAtM
// at 140 um, linear in the height between them. The wide group's two
// interaction points (-200 and 440 counts of the sensor difference) put
// the module's reference heights at N = 60 um and M = 140 um. The record
// gives the surfaces at N and M, extrapolated from the two measured
// heights (1.05 N and 0.95 M), within 3 % and the half count the
// converter rounds to over the pattern's reach (85 um); the heights within
// half a micrometre; no flag (31 C, both spreads small, no common mode).
TEST_F(CameraLensController, TheIntrinsicCalibrationOnAWideModuleFindsTheChipModelsCoupling) {
  actdev::Ad5844 chip([this] {
    return static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 / rig.h.core.frequency());
  });
  chip.Attach(rig.hw.i2cBus[kBus]);
  actdev::FocusPlant::Config focus;
  focus.f0 = 70.0, focus.Q = 2.0, focus.umPerCode = 0.4, focus.hallPerUm = 8.0, focus.latencyNs = 0;
  chip.FollowFocusPlant(focus);
  actdev::StagePlant::Config stage;
  double const f0[2] = {75.0, 95.0}, q[2] = {6.0, 9.0}, stop[2] = {94.0, 97.0};
  for (int k = 0; k < 2; ++k) {
    actdev::FocusPlant::Config& a = stage.axis[k];
    a.f0 = f0[k], a.Q = q[k], a.umPerCode = 0.1, a.hallPerUm = 8.0, a.latencyNs = 0, a.stopUm = stop[k];
  }
  chip.FollowStagePlant(stage);
  // Counts of the stage's position (um): x, x^2, y, x y, y^2.
  static constexpr double kAtN[5] = {0.5, 4e-3, -0.6, 3e-3, -3e-3}, kAtM[5] = {1.0, -3e-3, 0.4, 6e-3, 5e-3};
  static constexpr double kNeutralUm = 85.0, kN = 60.0, kM = 140.0;
  actdev::Ad5844::StageCoupling coupling;
  coupling.atUm[0] = kN - kNeutralUm, coupling.atUm[1] = kM - kNeutralUm;  // the plant's positions
  for (int k = 0; k < 5; ++k) coupling.c[0][k] = kAtN[k], coupling.c[1][k] = kAtM[k];
  chip.CoupleFocusToStage(coupling);
  With([&] {
    auto* d = static_cast<CAutoFocusAD5844*>(CAutoFocusAD5844::IsAttached(smb, "AD5844", nullptr, nullptr, 0));
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    sApsCalData cal = *camera::fakes::ClosedLoopModuleCalibration();
    cal.cameraModule = 13;  // the wide group
    cal.oisInterWide[0] = static_cast<float>((kN - kNeutralUm) / 0.125);
    cal.oisInterWide[8] = static_cast<float>((kM - kNeutralUm) / 0.125);
    d->APSCalibrationDataSet(&cal);
    ASSERT_EQ(d->OisCalibrationDataSet(camera::fakes::StageModuleCalibration()), 0);
    int32_t n = 0, m = 0;
    d->ApsDualHeightsGet(&n, &m);
    EXPECT_EQ(n, static_cast<int32_t>(kN * 256));
    EXPECT_EQ(m, static_cast<int32_t>(kM * 256));
    SerialSensor sensor;
    {
      Lens lens;
      ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
      ASSERT_EQ(lens.Start(), 0u);
      ASSERT_EQ(lens.SetupLensDeviceByChannel(0, d, d, &sensor, nullptr), 0u);
      uint8_t r[84];
      ASSERT_EQ(lens.ApsVuskIntrCalibration(0, &r), 0u);
      auto f32 = [&](size_t at) { float v; std::memcpy(&v, r + at, 4); return v; };
      double const reach[5] = {85, 85 * 85, 85, 60 * 60, 85 * 85};
      for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(f32(4 + 4 * k), kAtN[k], 0.03 * std::fabs(kAtN[k]) + 0.5 / reach[k]) << k;
        EXPECT_NEAR(f32(24 + 4 * k), kAtM[k], 0.03 * std::fabs(kAtM[k]) + 0.5 / reach[k]) << k;
      }
      EXPECT_NEAR(f32(44) / 256, 1.05 * kN, 0.5);
      EXPECT_NEAR(f32(48) / 256, 0.95 * kM, 0.5);
      uint32_t flags = 0;
      std::memcpy(&flags, r + 80, 4);
      EXPECT_EQ(flags, 0u);
      EXPECT_EQ(std::string(reinterpret_cast<char const*>(r + 60)), "FIELD-CAL-0000017");
      // The stage left undriven.
      EXPECT_EQ(chip.DriveX(), 0);
      EXPECT_EQ(chip.DriveY(), 0);
      EXPECT_EQ(lens.ApsVuskIntrCalibrationSet(0, r), 0u);
      EXPECT_EQ(lens.Raw(CLensController::kCmdApsVuskIntrCalibrationSet, 0, r, 83), 1u);
    }
    delete d;
  });
}

TEST(CameraLensFieldCalibration, TheEdgeFinder) {
  // A ramp that never crosses its threshold answers 10; a fall that stops
  // is found past its corner.
  std::vector<float> ramp(199);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i);
  // (The finder sleeps a tick a sample: run on the kernel.)
  IspRig rig;
  int ramped = -1, corner = -1;
  rig.Run([&] {
    ramped = CLensCtrlDrv::Convolution(ramp.data(), int(ramp.size()), -0.7327797f);
    std::vector<float> fall(199);
    for (size_t i = 0; i < fall.size(); ++i) fall[i] = i < 40 ? -50.0f * float(i) : -2000.0f;
    corner = CLensCtrlDrv::Convolution(fall.data(), int(fall.size()), -0.7327797f);
  });
  EXPECT_EQ(ramped, 10);
  EXPECT_GT(corner, 40);
  EXPECT_LT(corner, 60);
}

TEST_F(CameraLensController, StabiliserCommandsReachTheServo) {
  With([&] {
    actdev::StagePlant stage;
    uint64_t now = 0;
    lenstest::StageOis ois(&stage, &now);
    auto lens = StartedWithStabiliser(&ois);
    CLensCtrlOisDrv* servo = lens->Driver(1)->Ois();
    ASSERT_NE(servo, nullptr);
    uint32_t m = 99;
    EXPECT_EQ(lens->OisModeGet(1, &m), 0u);
    EXPECT_EQ(m, 4u);
    EXPECT_EQ(lens->OisModeSet(1, 6), 0u);
    EXPECT_EQ(lens->OisModeGet(1, &m), 0u);
    EXPECT_EQ(m, 6u);
    EXPECT_EQ(lens->OisPositionSet(1, 40000, -1000), 0u);
    EXPECT_EQ(servo->TargetX(), 30000);  // the device's stops
    EXPECT_EQ(servo->TargetY(), -1000);
    EXPECT_EQ(lens->OisActuatorSet(1, 100, -100), 0u);  // the raw drive: mode 0
    EXPECT_EQ(servo->OisModeGet(), 0u);
    EXPECT_EQ(lens->OisModeSet(1, 6), 0u);
    // Readbacks: the stops the device reports, the last step's position.
    int32_t stops[4] = {};
    EXPECT_EQ(lens->OisEndstopGet(1, &stops), 0u);
    EXPECT_EQ(stops[0], 30000);
    EXPECT_EQ(stops[3], -30000);
    lens->Driver(1)->TimerEvent(nullptr, 0);
    lens->Driver(1)->I2CEvent(nullptr, 0);
    int32_t words[3] = {7, 7, 7};
    EXPECT_EQ(lens->OisPositionGet(1, &words), 0u);
    EXPECT_EQ(words[0], stage.HallX(0));
    EXPECT_EQ(int16_t(words[2] & 0xffff), stage.HallX(0));
    int32_t untouched[4] = {5, 5, 5, 5};
    EXPECT_EQ(lens->OisEndstopGet(2, &untouched), 0u);
    EXPECT_EQ(untouched[0], 5);
    // The contact-stop buffer: up to 100 um, 101 refused and the buffer kept.
    uint32_t um = 0;
    EXPECT_EQ(lens->PropertyRead(1, 0x524, &um), 0u);
    EXPECT_EQ(um, 73u);
    EXPECT_EQ(lens->PropertyWrite(1, 0x524, 100), 0u);
    EXPECT_EQ(lens->PropertyWrite(1, 0x524, 101), 1u);
    EXPECT_EQ(lens->PropertyRead(1, 0x524, &um), 0u);
    EXPECT_EQ(um, 100u);
    um = 9;
    EXPECT_EQ(lens->PropertyRead(2, 0x524, &um), 0u);  // no stabiliser: left alone
    EXPECT_EQ(um, 9u);
    // The test script: a start with nothing loaded is refused; read: not running.
    EXPECT_EQ(lens->PropertyWrite(1, 0x730, 1), 1u);
    EXPECT_EQ(lens->PropertyRead(1, 0x730, &um), 0u);
    EXPECT_EQ(um, 0u);
    // Malformed records and channels: a clear status, nothing changed.
    MalformedCommand const cases[] = {
        {"short mode", 10, 1, {1, 0}, 1},
        {"mode 10", 10, 1, {10, 0, 0, 0}, 1},
        {"mode 0xFFFFFFFF", 10, 1, {0xff, 0xff, 0xff, 0xff}, 1},
        {"short target", 12, 1, {1, 2, 3, 4, 5, 6, 7}, 1},
        {"short raw", 14, 1, {1, 2, 3}, 1},
        {"channel 4", 10, 4, {1, 0, 0, 0}, 1},
        {"channel 2^40", 12, 1ul << 40, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"mode get channel 4", 11, 4, {}, 1},
        {"no stabiliser", 10, 2, {1, 0, 0, 0}, 0},
        {"no stabiliser target", 12, 2, {0, 1, 0, 0, 0, 1, 0, 0}, 0},
        {"no stabiliser raw", 14, 2, {1, 0, 1, 0}, 0},
        {"position get channel 4", 13, 4, {}, 1},
        {"raw get channel 4", 15, 4, {}, 1},
        {"temperature channel 4", 19, 4, {}, 1},
        {"stops channel 4", 20, 4, {}, 1},
        {"no stabiliser position get", 13, 2, {}, 0},
        {"no stabiliser raw get", 15, 2, {}, 0},
        {"no stabiliser temperature", 19, 2, {}, 0},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(lens->Raw(c.id, c.channel, c.args.data(), c.args.size()), c.status) << c.name;
      EXPECT_EQ(servo->OisModeGet(), 6u) << c.name;
      EXPECT_EQ(servo->TargetX(), 30000) << c.name;
      EXPECT_EQ(servo->TargetY(), -1000) << c.name;
    }
    EXPECT_EQ(lens->Driver(2)->Ois(), nullptr);
  });
}

TEST_F(CameraLensController, StabiliserBoostBiasPreviewLimitControllerAndModeSwitch) {
  With([&] {
    actdev::StagePlant stage;
    uint64_t now = 0;
    lenstest::StageOis ois(&stage, &now);
    auto lens = StartedWithStabiliser(&ois);
    CLensCtrlDrv* d = lens->Driver(1);
    CLensCtrlOisDrv* servo = d->Ois();
    ASSERT_NE(servo, nullptr);
    auto u32 = [](uint32_t x) {
      return std::vector<uint8_t>{uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
    };
    // Boost: the device's supply is switched only when the mode leaves or
    // returns to 0.
    for (uint32_t b : {1u, 2u, 0u, 0u, 3u}) {
      auto args = u32(b);
      EXPECT_EQ(lens->Raw(CLensController::kCmdOisBoostModeSet, 1, args.data(), args.size()), 0u) << b;
    }
    EXPECT_EQ(ois.boostOns, 2);
    EXPECT_EQ(ois.boostOffs, 1);
    uint8_t reply[4] = {};
    EXPECT_EQ(lens->Post(CLensController::kCmdOisBoostModeGet, 1, nullptr, 0, reply, sizeof reply), 0u);
    EXPECT_EQ(reply[0], 3u);
    // The bias and the active-preview limit.
    uint8_t on = 1;
    EXPECT_EQ(lens->Raw(CLensController::kCmdOisAfeOn, 1, &on, 1), 0u);
    EXPECT_TRUE(ois.bias);
    on = 0;
    EXPECT_EQ(lens->Raw(CLensController::kCmdOisAfeOn, 1, &on, 1), 0u);
    EXPECT_FALSE(ois.bias);
    auto limit = u32(uint32_t(-1234));
    EXPECT_EQ(lens->Raw(CLensController::kCmdOisActivePreviewLimit, 1, limit.data(), limit.size()), 0u);
    EXPECT_EQ(d->OisActivePreviewLimit(), -1234);
    // The idle stabiliser's position read once: its reading, the bias left off.
    ois.OisSetRawActuatorValue(300, -200);
    now += 50000000;  // the stage settles off the centre
    int px = 0, py = 0;
    ois.OisGetPosition(&px, &py, true);
    int const reads = ois.reads;
    uint64_t const p = lens->GetLensPosition(1);
    EXPECT_EQ(int32_t(p & 0xffffffffu), px);
    EXPECT_EQ(int32_t(p >> 32), py);
    EXPECT_NE(px, 0);
    EXPECT_EQ(ois.reads, reads + 1);
    EXPECT_FALSE(ois.bias);
    EXPECT_EQ(lens->GetLensPosition(2), 0u);
    // The controller by version while stopped: 26 refused, the selection kept.
    EXPECT_EQ(lens->PropertyWrite(1, 0x52b, 6), 0u);
    EXPECT_EQ(d->OisModel()->SelectedControllerVer(), 6u);
    EXPECT_STREQ(d->OisModel()->CurrentX()->getName(), "LQIvA3p11X");
    EXPECT_EQ(lens->PropertyWrite(1, 0x52b, 26), 1u);
    EXPECT_EQ(d->OisModel()->SelectedControllerVer(), 6u);
    EXPECT_EQ(lens->PropertyWrite(2, 0x52b, 3), 1u);  // no stabiliser model
    // The temporary switch: 8 at once, from mode 2 settling for 50 ticks.
    EXPECT_EQ(lens->OisModeSet(1, 2), 0u);
    EXPECT_EQ(lens->PropertyWrite(1, 0x522, 5), 0u);  // only 8 and 1
    EXPECT_FALSE(servo->SwitchInProgress());
    EXPECT_EQ(lens->PropertyWrite(1, 0x522, 8), 0u);
    EXPECT_EQ(servo->OisModeGet(), 8u);
    EXPECT_EQ(servo->PreviousMode(), 2u);
    EXPECT_TRUE(servo->SwitchInProgress());
    EXPECT_TRUE(servo->SwitchSettling());
    for (uint32_t t = 1; t < 50; ++t) d->TimerEvent(nullptr, 0);  // 50 ticks
    EXPECT_TRUE(servo->SwitchSettling());
    auto dorvane = [&] {
      uint32_t w = 0;
      std::memcpy(&w, d->LensValues() + S::kDorvane, 4);
      return w;
    };
    d->ProcessRVSync();
    d->ProcessFVSync();  // the frame's lens values: settling reported
    EXPECT_EQ(dorvane() & 0x10u, 0x10u);
    d->NewFrame();
    d->TimerEvent(nullptr, 0);
    EXPECT_FALSE(servo->SwitchSettling());
    d->ProcessRVSync();
    d->ProcessFVSync();
    EXPECT_EQ(dorvane() & 0x10u, 0u);
    EXPECT_EQ(lens->PropertyWrite(1, 0x522, 8), 0u);  // the mode in use: nothing
    EXPECT_EQ(d->OisSwitchSettleTicksLeft(), 0u);
    d->OisModeSwitchExit();
    EXPECT_EQ(servo->OisModeGet(), 2u);
    EXPECT_FALSE(servo->SwitchInProgress());
    EXPECT_EQ(d->OisSwitchSettleTicksLeft(), 50u);
    // The capture's message on the channel's first pin: enter 1, then leave.
    uint8_t message[5] = {1, 0, 0, 0, 1};
    lens->Data(1 * CLensController::kInputPins + 1, 5, message);  // another pin: nothing
    lens->Data(1 * CLensController::kInputPins, 4, message);      // short: nothing
    EXPECT_EQ(servo->OisModeGet(), 2u);
    lens->Data(1 * CLensController::kInputPins, 5, message);
    EXPECT_EQ(servo->OisModeGet(), 1u);
    message[4] = 0;
    lens->Data(1 * CLensController::kInputPins, 5, message);
    EXPECT_EQ(servo->OisModeGet(), 2u);
    lens->Data(2 * CLensController::kInputPins, 5, message);  // no stabiliser
    // From 4 the exit sends the device to standby.
    EXPECT_EQ(lens->OisModeSet(1, 4), 0u);
    int const standbys = ois.standbys;
    EXPECT_EQ(lens->PropertyWrite(1, 0x522, 1), 0u);
    EXPECT_EQ(servo->OisModeGet(), 1u);
    d->OisModeSwitchExit();
    EXPECT_EQ(servo->OisModeGet(), 4u);
    EXPECT_EQ(ois.standbys, standbys + 1);
    // Malformed records and channels: a clear status, nothing changed.
    MalformedCommand const cases[] = {
        {"short boost", 16, 1, {1, 0, 0}, 1},
        {"boost channel 4", 16, 4, {1, 0, 0, 0}, 1},
        {"boost channel 2^40", 16, 1ul << 40, {1, 0, 0, 0}, 1},
        {"boost get channel 4", 17, 4, {}, 1},
        {"empty bias", 18, 1, {}, 1},
        {"bias channel 4", 18, 4, {1}, 1},
        {"short limit", 21, 1, {1, 2, 3}, 1},
        {"limit channel 4", 21, 4, {1, 0, 0, 0}, 1},
        {"no stabiliser boost", 16, 2, {0, 0, 0, 0}, 0},
        {"no stabiliser boost get", 17, 2, {}, 0},
        {"no stabiliser bias", 18, 2, {1}, 0},
        {"no stabiliser limit", 21, 2, {9, 0, 0, 0}, 0},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(lens->Raw(c.id, c.channel, c.args.data(), c.args.size()), c.status) << c.name;
      EXPECT_EQ(servo->OisBoostModeGet(), 3u) << c.name;
      EXPECT_FALSE(ois.bias) << c.name;
      EXPECT_EQ(d->OisActivePreviewLimit(), -1234) << c.name;
    }
    EXPECT_EQ(ois.boostOns, 2);
    EXPECT_EQ(lens->Driver(2)->OisBoostModeGet(), 0u);
  });
}

TEST_F(CameraLensController, TheFocusServoHoldsThePlantOnTheLensTick) {
  With([&] {
    actdev::FocusPlant plant;
    auto const clock = [this] {
      return static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 / rig.h.core.frequency());
    };
    lenstest::PlantActuator af(&plant, clock);
    af.calibration.controllerVersion = 8;  // a scheduled observer for the plant's 70 Hz
    af.calibration.controllerVersionIL = af.calibration.controllerVersionIDOL = 23;
    af.calibration.afResFreq = 70;
    af.calibration.afResQ = 15;
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, nullptr, nullptr), 0u);
    ASSERT_NE(lens.Driver(0)->Aps(), nullptr);
    af.completion = lens.Sema(0, CLensController::kI2CEvent);
    ASSERT_EQ(lens.ChannelStart(0), 0u);
    EXPECT_EQ(lens.ApsModeSet(0, 1), 0u);
    EXPECT_EQ(lens.ApsPositionSet(0, 2560), 0u);  // 10 um
    KS_delay(0, 400);
    EXPECT_NEAR(plant.PositionUm(clock()), 10.0, 0.05);
    EXPECT_GE(af.reads, 390);
    EXPECT_GE(lens.Driver(0)->Aps()->Steps(), 390u);
    // The other modes that hold the lens, one after the other on the tick.
    struct {
      uint32_t mode;
      int32_t target;
      double um;
    } const modes[] = {{6, 5120, 20.0}, {7, -2560, -10.0}, {9, -2560, -10.0}, {1, 1280, 5.0},
                       {3, 0, 167772 / 16 / 256.0}};
    for (auto const& c : modes) {
      EXPECT_EQ(lens.ApsModeSet(0, c.mode), 0u) << c.mode;
      if (c.mode == 3)
        EXPECT_EQ(lens.ApsDistanceSet(0, 25600), 0u);
      else
        EXPECT_EQ(lens.ApsPositionSet(0, c.target), 0u);
      KS_delay(0, 1000);  // the open-loop modes wait for the ringing to die out
      EXPECT_NEAR(plant.PositionUm(clock()), c.um, 0.05) << "mode " << c.mode;
    }
    // The raw drive: mode 2 in use, the plant held at -100 codes.
    EXPECT_EQ(lens.ApsActuatorSet(0, -100), 0u);
    KS_delay(0, 1000);
    EXPECT_NEAR(plant.PositionUm(clock()), -25.0, 0.05);
    uint32_t m = 0;
    EXPECT_EQ(lens.ApsModeGet(0, &m), 0u);
    EXPECT_EQ(m, 2u);
    // The readback of the last step: -25 um is -6400, each Hall sensor 40
    // counts a um (W -1000, E +1000), 25 degrees x 256; the auxiliary word
    // and the stabilisation position 0.
    uint32_t words[9];
    std::memset(words, 0xA5, sizeof words);
    EXPECT_EQ(lens.ApsPositionGet(0, words), 0u);
    EXPECT_NEAR(static_cast<int32_t>(words[0]), -6400, 13);
    EXPECT_NEAR(static_cast<int16_t>(words[2] & 0xFFFF), 1000, 2);
    EXPECT_NEAR(static_cast<int16_t>(words[2] >> 16), -1000, 2);
    EXPECT_EQ(words[3] | words[4] | words[5] | words[7] | words[8], 0u);
    EXPECT_EQ(words[6], 6400u);
    // Rows of the next 30 ticks reach a host record, cut at the frame sync.
    lens.HostMetaDataEnable(0, 25, true);
    KS_delay(0, 30);
    std::vector<uint8_t> host(0x100 + S::kApsSize, 0);
    uint32_t const at = 0x100;
    std::memcpy(host.data() + S::kApsWord, &at, 4);
    uint64_t const T = IspTimeCodeGet();
    EXPECT_EQ(lens.Driver(0)->UpdateHostMetaData(host.data(), host.size(), T), 0);
    uint16_t rows = 0;
    std::memcpy(&rows, host.data() + at + 2, 2);
    EXPECT_GE(rows, 29);
    EXPECT_LE(rows, 31);
    uint64_t last = 0;
    std::memcpy(&last, host.data() + at + 4 + (rows - 1) * 120, 8);
    EXPECT_LE(last, T);
    // The copy record takes the section whole; one whose offset is
    // misaligned or past its end is left alone.
    std::vector<uint8_t> copy(host.size(), 0x5A), bad(host.size(), 0x5A);
    std::memcpy(copy.data() + S::kApsWord, &at, 4);
    uint32_t const misaligned = at + 2;
    std::memcpy(bad.data() + S::kApsWord, &misaligned, 4);
    EXPECT_EQ(lens.Driver(0)->CopyHostMetaData(copy.data(), copy.size(), host.data(), host.size()), 0);
    EXPECT_TRUE(std::equal(host.begin() + at, host.end(), copy.begin() + at));
    std::vector<uint8_t> const before = bad;
    EXPECT_EQ(lens.Driver(0)->CopyHostMetaData(bad.data(), bad.size(), host.data(), host.size()), 0);
    EXPECT_TRUE(std::equal(before.begin() + 0x100, before.end(), bad.begin() + 0x100));
    EXPECT_EQ(lens.ChannelStop(0, 100), 0u);
  });
}

TEST_F(CameraLensController, TheChannelCommandsPortReachesTheController) {
  With([&] {
    auto lens = std::make_unique<Lens>();
    ASSERT_EQ(lens->Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens->Start(), 0u);
    camera::fakes::FocusActuator aps("APS", nullptr, nullptr);
    aps.ApsAvailableSet(true);
    ASSERT_EQ(lens->SetupLensDeviceByChannel(1, &aps, nullptr, nullptr, nullptr), 0u);
    CLensControllerHostPort port(lens.get());
    CLensCtrlApsDrv* servo = lens->Driver(1)->Aps();
    ASSERT_NE(servo, nullptr);
    int32_t const one[1] = {1}, big[1] = {300000}, ten[1] = {10}, raw[1] = {-77};
    uint32_t out[2] = {9, 9};
    EXPECT_EQ(port.Call(1, kLCApsRunModeSet, one, 1, nullptr, 0), 0);
    EXPECT_EQ(port.Call(1, kLCApsRunModeInUseGet, nullptr, 0, out, 2), 0);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(port.Call(1, kLCApsRunModeSet, ten, 1, nullptr, 0), 1);  // the servo refuses 10
    EXPECT_EQ(port.Call(1, kLCApsRunModeGet, nullptr, 0, out, 1), 0);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(port.Call(1, kLCApsPositionSet, big, 1, nullptr, 0), 0);
    EXPECT_EQ(servo->ClosedLoopTarget(), 256000);
    EXPECT_EQ(port.Call(1, kLCApsActuatorSet, raw, 1, nullptr, 0), 0);
    EXPECT_EQ(servo->ApsModeGet(), 2u);
    EXPECT_EQ(port.Call(1, kLCLensTemperatureGet, nullptr, 0, out, 1), 0);
    EXPECT_EQ(out[0], 2500u);
    // Malformed calls: too few arguments, a channel of 4, records.
    yomble::testing::Clear();
    EXPECT_EQ(port.Call(1, kLCApsPositionSet, nullptr, 0, nullptr, 0), -1);
    EXPECT_TRUE(Logged("ERR: lens port: ApsPositionSet with 0 arguments, it reads 1: refused"));
    EXPECT_EQ(port.Call(1, kLCFocusPositionSet, one, 1, nullptr, 0), -1);
    EXPECT_EQ(port.Call(4, kLCApsRunModeSet, one, 1, nullptr, 0), 1);
    // An operation the port does not call (a calibration record, no
    // operation at all): refused with its line, nothing answered.
    struct Unknown {
      eLCOp op;
      char const* name;
    } const unknown[] = {
        {kLCApsFieldCalibration, "ApsFieldCalibration"},
        {kLCApsReCalSet, "ApsReCalSet"},
        {kLCOpCount, "?"},
        {static_cast<eLCOp>(200), "?"},
    };
    for (Unknown const& u : unknown) {
      yomble::testing::Clear();
      out[0] = 9;
      std::string const line = "ERR: lens port: operation " + std::to_string(static_cast<unsigned>(u.op)) + " (" +
                               u.name + ") is not a call: refused";
      EXPECT_EQ(port.Call(1, u.op, nullptr, 0, out, 1), -1) << line;
      EXPECT_EQ(out[0], 0u) << line;
      EXPECT_TRUE(Logged(line.c_str())) << yomble::testing::Captured();
    }
    uint8_t record[120] = {};
    EXPECT_EQ(port.Record(1, kLCApsFieldCalibration, record, sizeof record - 1), 1);
    EXPECT_TRUE(Logged("ERR: lens port: ApsFieldCalibration with a record of 119 bytes (120 expected): refused"));
    EXPECT_EQ(servo->ClosedLoopTarget(), 256000);
    EXPECT_EQ(servo->ApsModeGet(), 2u);
    // The host's metadata switch reaches the channel's driver.
    port.HostMetaDataEnable(1, 25, true);
    EXPECT_TRUE(lens->Driver(1)->ApsMetaDataEnabled());
    port.HostMetaDataEnable(1, 25, false);
    EXPECT_FALSE(lens->Driver(1)->ApsMetaDataEnabled());
    port.HostMetaDataEnable(7, 25, true);  // no such channel: refused with its line
    CLensControllerHostPort none(nullptr);
    EXPECT_EQ(none.Call(1, kLCApsRunModeSet, one, 1, nullptr, 0), 1);
    none.HostMetaDataEnable(1, 25, true);
  });
}

// Every stabiliser and position-system operation the channel commands
// call reaches the controller through the host port: a channel with a
// focus actuator (position system) and a stabiliser; each operation's
// effect read back from the servos or the devices, each one refused with
// too few arguments and nothing changed; calibration records taken and
// read back whole, wrong sizes and records that are no calibration
// refused.
TEST_F(CameraLensController, TheHostPortReachesEveryStabiliserAndServoOperation) {
  With([&] {
    auto lens = Started();
    ForwardingActuator aps;
    actdev::StagePlant stage;
    uint64_t now = 0;
    lenstest::StageOis ois(&stage, &now);
    ois.stops[0] = 1000, ois.stops[1] = -1001, ois.stops[2] = 1002, ois.stops[3] = -1003;
    ASSERT_EQ(lens->SetupLensDeviceByChannel(1, &aps, &ois, nullptr, nullptr), 0u);
    CLensCtrlDrv* d = lens->Driver(1);
    ASSERT_NE(d->Aps(), nullptr);
    ASSERT_NE(d->Ois(), nullptr);
    CLensControllerHostPort port(lens.get());
    struct Step {
      char const* what;
      eLCOp op;
      std::vector<int32_t> args;
      std::vector<uint32_t> answer;  // the values expected back (none: not read)
    } const steps[] = {
        {"stabiliser mode", kLCOisRunModeSet, {1}, {}},
        {"stabiliser mode back", kLCOisRunModeGet, {}, {1}},
        {"stabiliser target", kLCOisPositionSet, {512, -256}, {}},
        {"stabiliser stops", kLCOisEndstopGet, {}, {1000, static_cast<uint32_t>(-1001), 1002, static_cast<uint32_t>(-1003)}},
        {"stabiliser temperature", kLCOisTemperatureGet, {}, {2500}},
        {"stabiliser boost", kLCOisBoostModeSet, {1}, {}},
        {"stabiliser boost back", kLCOisBoostModeGet, {}, {1}},
        {"stabiliser bias", kLCOisAFEOn, {1}, {}},
        {"stabiliser preview limit", kLCOisActivePreviewLimit, {77}, {}},
        {"stabiliser raw drive", kLCOisActuatorSet, {5, -6}, {}},
        {"PWM modes", kLCPWMModeSet, {3, -4}, {}},
        {"position-system bias", kLCApsAFEOn, {1}, {}},
        {"focal length", kLCApsGetEFL, {}, {0x40000}},
        {"focus offset", kLCApsFocusOffsetOverwrite, {-1234, 1}, {}},
        {"raw offsets", kLCApsRawOffset, {11, -12, 6400, 999, 13, 14, -15}, {}},
        {"search limits", kLCAFSearchLimitsSet, {200, 20}, {}},
        {"clamping", kLCAPSClampingModeSet, {2}, {}},
        {"clamping back", kLCAPSClampingModeGet, {}, {2}},
        {"offset scheme", kLCApsOffsetCorrectionSchemeSet, {2}, {}},
        {"object distance", kLCApsDistanceGet, {}, {0, 0}},
    };
    for (Step const& k : steps) {
      uint32_t out[CLensControllerPort::kMaxValues];
      std::fill(std::begin(out), std::end(out), 0xA5A5A5A5u);
      unsigned const n = static_cast<unsigned>(k.answer.size());
      EXPECT_EQ(port.Call(1, k.op, k.args.data(), static_cast<unsigned>(k.args.size()), n ? out : nullptr, n), 0)
          << k.what;
      for (unsigned i = 0; i < n; ++i) EXPECT_EQ(out[i], k.answer[i]) << k.what << ", value " << i;
    }
    EXPECT_EQ(d->Ois()->TargetX(), 512);
    EXPECT_TRUE(ois.bias);
    EXPECT_EQ(d->OisActivePreviewLimit(), 77);
    EXPECT_EQ(aps.pwm[0], 3);
    EXPECT_EQ(aps.pwm[1], -4);
    EXPECT_TRUE(aps.apsBias);
    EXPECT_EQ(aps.offset, -1234);
    EXPECT_TRUE(aps.offsetFlag);
    EXPECT_EQ(aps.raw[0], 11);
    EXPECT_EQ(aps.raw[1], -12);
    EXPECT_EQ(aps.raw[2], 13);  // the host's fourth value is not read
    EXPECT_FLOAT_EQ(aps.rawT, 25.0f);
    EXPECT_EQ(aps.rawX, 14);
    EXPECT_EQ(aps.rawY, -15);
    EXPECT_EQ(aps.limits[0], 200u);
    EXPECT_EQ(aps.limits[1], 20u);
    EXPECT_EQ(d->Aps()->ApsOffsetSchemeGet(), 2u);

    // Too few arguments: refused with nothing called.
    int const calls = aps.calls;
    for (Step const& k : steps) {
      if (k.args.empty()) continue;
      EXPECT_EQ(port.Call(1, k.op, k.args.data(), static_cast<unsigned>(k.args.size() - 1), nullptr, 0), -1) << k.what;
    }
    EXPECT_EQ(aps.calls, calls);
    EXPECT_EQ(d->Ois()->TargetX(), 512);

    // Calibration records: the offset estimation's taken and read back,
    // the start-up statistics read; a record of the wrong size, none, or
    // an operation that is no calibration refused.
    uint8_t est[44] = {};
    uint32_t const words[] = {4, 0, 4000, 10240, 600, 600, 150, 12, 30, 5, 1024};
    std::memcpy(est, &words[0], 4);
    std::memcpy(est + 8, &words[2], sizeof words - 8);
    EXPECT_EQ(port.Record(1, kLCApsOffsetEstCalibrationSet, est, sizeof est), 0);
    uint8_t back[44];
    std::memset(back, 0xEE, sizeof back);
    EXPECT_EQ(port.Record(1, kLCApsOffsetEstCalibrationGet, back, sizeof back), 0);
    int32_t limit = 0;
    std::memcpy(&limit, back + 12, 4);
    EXPECT_EQ(limit, 40);  // 10240 / 256
    EXPECT_EQ(d->Aps()->ApsOffsetSchemeGet(), 4u);
    uint8_t stats[60];
    std::memset(stats, 0xEE, sizeof stats);
    EXPECT_EQ(port.Record(1, kLCApsStartupCalibrationGet, stats, sizeof stats), 0);
    EXPECT_EQ(stats[0], 0);
    uint8_t big[120] = {};
    yomble::testing::Clear();
    EXPECT_EQ(port.Record(1, kLCApsOffsetEstCalibrationSet, big, 45), 1);
    EXPECT_TRUE(Logged("ERR: lens port: ApsOffsetEstCalibrationSet with a record of 45 bytes (44 expected): refused"));
    EXPECT_EQ(port.Record(1, kLCAfIdentCalibration, nullptr, 64), 1);
    EXPECT_EQ(port.Record(1, kLCApsRunModeSet, big, 4), 1);
    EXPECT_EQ(d->Aps()->ApsOffsetSchemeGet(), 4u);
    CLensControllerHostPort none(nullptr);
    EXPECT_EQ(none.Record(1, kLCApsOffsetEstCalibrationGet, back, sizeof back), 1);
  });
}

// The focus controller by version (0x55b) is the servo's choice while the
// channel is stopped (above 22 refused with 1) and refused while it
// streams; the factory focus sync flag (0x5c4) reads back as written; a
// channel without command 1 leaves the value alone.
TEST_F(CameraLensController, TheFocusControllerAndFactorySyncProperties) {
  With([&] {
    auto lens = Started();
    ForwardingActuator aps;
    ASSERT_EQ(lens->SetupLensDeviceByChannel(0, &aps, nullptr, nullptr, nullptr), 0u);
    CLensCtrlApsDrv* servo = lens->Driver(0)->Aps();
    ASSERT_NE(servo, nullptr);
    yomble::testing::Clear();
    EXPECT_EQ(lens->PropertyWrite(0, 0x55b, 30), 1u);
    EXPECT_TRUE(Logged("ApsSelectController: Ver 30 out of range")) << yomble::testing::Captured();
    uint32_t v = 7;
    EXPECT_EQ(lens->PropertyRead(0, 0x5c4, &v), 0u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(lens->PropertyWrite(0, 0x5c4, 5), 0u);
    EXPECT_EQ(lens->PropertyRead(0, 0x5c4, &v), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(lens->PropertyWrite(0, 0x5c4, 0), 0u);
    EXPECT_EQ(lens->PropertyRead(0, 0x5c4, &v), 0u);
    EXPECT_EQ(v, 0u);
    v = 7;
    EXPECT_EQ(lens->PropertyRead(3, 0x5c4, &v), 0u);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(lens->PropertyWrite(4, 0x5c4, 1), 1u);  // no channel 4
    // 0x5c1 and 0x5c2: the focus driver's two flags, read back.
    for (uint32_t id : {0x5c1u, 0x5c2u}) {
      EXPECT_EQ(lens->PropertyWrite(0, id, 6), 0u);
      v = 7;
      EXPECT_EQ(lens->PropertyRead(0, id, &v), 0u);
      EXPECT_EQ(v, 1u) << id;
      EXPECT_EQ(lens->PropertyWrite(0, id, 0), 0u);
      EXPECT_EQ(lens->PropertyRead(0, id, &v), 0u);
      EXPECT_EQ(v, 0u) << id;
    }
    // 0x56b: the focus driver's elapsed-time settle check.
    CLensCtrlAfDrv* focus = lens->AfDriver(0);
    ASSERT_NE(focus, nullptr);
    focus->elapsedCheck = 0;
    EXPECT_EQ(lens->PropertyWrite(0, 0x56b, 9), 0u);
    EXPECT_EQ(focus->elapsedCheck, 1);
    EXPECT_EQ(lens->PropertyWrite(0, 0x56b, 0), 0u);
    EXPECT_EQ(focus->elapsedCheck, 0);
    // Command 0 restarts the channel's driver and says the reset is not
    // supported.
    yomble::testing::Clear();
    EXPECT_EQ(lens->Raw(CLensController::kCmdRestart, 0, nullptr, 0), 0u);
    EXPECT_TRUE(Logged("WendoLensController: CmdProcessor: Reset unsupported!\n")) << yomble::testing::Captured();
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(lens->PropertyWrite(0, 0x55b, 30), 0u);
    EXPECT_TRUE(Logged("WendoLensController: controller set fail while streaming\n")) << yomble::testing::Captured();
    EXPECT_FALSE(Logged("out of range"));
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
  });
}

TEST_F(CameraLensController, TheLensTimerRunsAtOneKilohertzWhileAChannelIsStarted) {
  With([&] {
    auto lens = Controller();
    EXPECT_EQ(lens->TimerRate(), 0u);
    EXPECT_EQ(lens->ChannelStart(0), 0u);
    EXPECT_EQ(lens->TimerRate(), 1000u);
    ASSERT_NE(lens->Timer(), nullptr);
    EXPECT_EQ(lens->Timer()->CurrentPeriod(), 1000000u);
    lens->LensCtrlStart(1000);  // the rate already running: nothing
    EXPECT_TRUE(lens->Timer()->Started());
    EXPECT_EQ(lens->ChannelStart(1), 0u);
    EXPECT_EQ(lens->StartedChannels(), 2);
    KS_delay(0, 200);
    EXPECT_EQ(lens->TickTraceCount(), CLensController::kTickTrace);  // the first 128 ticks only
    EXPECT_GE(lens->Ticks(), 150u);
    EXPECT_EQ(lens->ChannelStop(1, 100), 0u);
    EXPECT_EQ(lens->TimerRate(), 1000u);
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
    EXPECT_EQ(lens->TimerRate(), 0u);
    EXPECT_FALSE(lens->Timer()->Started());
    uint64_t const ticks = lens->Ticks();
    KS_delay(0, 20);
    EXPECT_EQ(lens->Ticks(), ticks);
  });
}

TEST_F(CameraLensController, AHostFocusCommandSlewsTheActuatorInQuarterSteps) {
  With([&] {
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    af->VBlankProcessingSet(true, 0);
    EXPECT_EQ(lens->FocusPositionSet(0, 0x1234, 99), 0u);
    auto const at = Steps(*lens, 0);
    EXPECT_EQ(af->Focus().State(), CICFocusControl::FOCUS_STATE_IDLE);
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{6400, 6384, 6368, 6352, 6336}));
    ASSERT_GE(model->Moves().size(), 5u);
    auto const moves = model->Moves();
    auto us = [&](size_t k) { return (moves[k].time - moves[k - 1].time) / (rig.h.core.frequency() / 1000000); };
    // The first step waits the whole step delay, the later ones 712 us.
    EXPECT_GE(us(2), 3000u);
    EXPECT_LT(us(2), 3400u);
    for (size_t k = 3; k < moves.size(); ++k) {
      EXPECT_GE(us(k), 712u) << k;
      EXPECT_LT(us(k), 1100u) << k;
    }
    EXPECT_EQ(actuator->CurrentPositionGet(), 99);
    // A ten-position move is one jump.
    EXPECT_EQ(lens->FocusPositionSet(0, 0x1235, 89), 0u);
    Steps(*lens, 0);
    EXPECT_EQ(model->Code(), 89u * 64);
    EXPECT_EQ(model->Moves().size(), moves.size() + 1);
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
  });
}

// Each move decision of the focus driver is a focus sample in the lens
// service's ring of the channel: the start (kind 1), each further quarter
// step (3), the end (2); a focus request for where the lens already is, 4.
TEST_F(CameraLensController, TheFocusDriversMovesAreSampledInTheLensService) {
  With([&] {
    CLensService service("LensService", nullptr);
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    // No position tag yet: the host reads 0xdeadbeef at 0xaa4 of the focus
    // section (its offset in the record's word at 0x20).
    {
      std::vector<uint8_t> host(0x1000, 0);
      uint32_t const focusAt = 0x100;
      std::memcpy(host.data() + 0x20, &focusAt, 4);
      ASSERT_EQ(af->UpdateHostMetaData(host.data(), host.size()), 0);
      uint32_t tag = 0;
      std::memcpy(&tag, host.data() + focusAt + 0xaa4, 4);
      EXPECT_EQ(tag, 0xdeadbeefu);
    }
    af->VBlankProcessingSet(true, 0);
    af->DbgLevelSet(10);
    // A time code that moves on at every read (the ring keeps samples in
    // time order).
    std::vector<uint64_t> codes(20000);
    for (size_t k = 0; k < codes.size(); ++k) codes[k] = 6000 + 60 * k;
    camera::fakes::Recorder::Instance().Script("IspTimeCodeGet", codes);
    // The frame start's resume (to 0), then the lens out to 100.
    ASSERT_EQ(af->FocusStart(), 0);
    Steps(*lens, 0);
    EXPECT_EQ(lens->FocusPositionSet(0, 0x1233, 100), 0u);
    Steps(*lens, 0);
    ASSERT_EQ(actuator->CurrentPositionGet(), 100);
    uint64_t const before = service.LenZCount(0);
    EXPECT_EQ(lens->FocusPositionSet(0, 0x1234, 99), 0u);
    Steps(*lens, 0);
    ASSERT_EQ(actuator->CurrentPositionGet(), 99);
    std::vector<uint32_t> kinds;
    std::vector<_sLenPositionZ> z;
    for (uint64_t i = before; i < service.LenZCount(0); ++i) {
      _sLenPositionZ s{};
      ASSERT_EQ(service.GetLenZByIndex(i, &s, 0), 0u);
      kinds.push_back(s.kind);
      z.push_back(s);
    }
    EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 3, 3, 3, 2}));
    EXPECT_FALSE(Logged("Failed to add to lens service"));
    ASSERT_EQ(z.size(), 5u);
    EXPECT_EQ(z[0].start, 100);
    EXPECT_EQ(z[0].durationUs, 3000u);  // the first step's delay
    EXPECT_EQ(z[1].durationUs, 712u);   // trunc(3000 x 0.95 x 0.25)
    EXPECT_EQ(z[4].start, 99);
    EXPECT_EQ(z[4].target, 99);
    for (auto const& s : z) EXPECT_EQ(s.writer[0], 1u);
    for (size_t k = 1; k < z.size(); ++k) EXPECT_GT(z[k].timeStamp, z[k - 1].timeStamp);
    // A request for where the lens is: no move, one sample of kind 4; the
    // request is traced to the host (event 0x13f, 319).
    std::vector<uint8_t> request(CLensCtrlAfDrv::kAfRequestSize, 0);
    request[8] = 99;
    uint64_t const n = service.LenZCount(0);
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    size_t const callsBefore = camera::fakes::Recorder::Instance().Count("TracePost2Host");
    EXPECT_EQ(af->AfControl(0, request.data(), request.size()), 0);
    EXPECT_EQ(camera::fakes::Recorder::Instance().Count("TracePost2Host"), callsBefore + 1);
    {
      auto const calls = camera::fakes::Recorder::Instance().Calls();
      std::string last;
      for (std::string const& c : calls)
        if (c.rfind("TracePost2Host", 0) == 0) last = c;
      EXPECT_EQ(last.rfind("TracePost2Host(8, 8, 319", 0), 0u) << last;
    }
    CRPCClient::instance = nullptr;
    ASSERT_EQ(service.LenZCount(0), n + 1);
    _sLenPositionZ last{};
    ASSERT_EQ(service.GetLenZByIndex(n, &last, 0), 0u);
    EXPECT_EQ(last.kind, 4u);
    EXPECT_EQ(last.start, 99);
    EXPECT_EQ(last.target, 99);
    // A sample no newer than the last is refused, with its line.
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", 6000);
    EXPECT_EQ(af->AfControl(0, request.data(), request.size()), 0);
    EXPECT_EQ(service.LenZCount(0), n + 1);
    EXPECT_TRUE(Logged("LensAfDrv0: LensSample: Failed to add to lens service\n"));
    camera::fakes::Recorder::Instance().Reset();
    // The frame's focus section: with the open-loop position system (run
    // mode 6) the open-loop position at 0xd3e is the drive's, and at 0x1a
    // too when the open-loop report is on; else both are the lens's.
    struct Case {
      uint32_t mode;
      uint8_t report;
      uint16_t at1a, atD3e;
    } const sections[] = {{0, 0, 99, 99}, {6, 0, 99, 77}, {6, 1, 77, 77}, {2, 1, 99, 99}};
    service.SetLogicalOLPosFromDAC(0, 77);
    for (Case const& c : sections) {
      SCOPED_TRACE(c.mode);
      service.SetApsRunMode(0, c.mode);
      af->openLoopReport = c.report;
      std::vector<uint8_t> host(0x1000, 0);
      uint32_t const focusAt = 0x100;
      std::memcpy(host.data() + S::kFocusWord, &focusAt, 4);
      ASSERT_EQ(af->UpdateHostMetaData(host.data(), host.size()), 0);
      uint16_t v1a = 0, vD3e = 0;
      std::memcpy(&v1a, host.data() + focusAt + 0x1a, 2);
      std::memcpy(&vD3e, host.data() + focusAt + 0xd3e, 2);
      EXPECT_EQ(v1a, c.at1a);
      EXPECT_EQ(vD3e, c.atD3e);
    }
    service.SetApsRunMode(0, 0);
    // The request's kind (u32 at +16): kind 4 holds the lens moving one
    // frame more (in the blank, without a frame duration: 1 frame, 2).
    for (uint32_t kind : {0u, 4u}) {
      std::vector<uint8_t> move(CLensCtrlAfDrv::kAfRequestSize, 0);
      move[8] = static_cast<uint8_t>(kind == 0 ? 90 : 99);
      std::memcpy(move.data() + 16, &kind, 4);
      af->VBlankProcessingSet(true, 0);
      EXPECT_EQ(af->AfControl(0, move.data(), move.size()), 0);
      EXPECT_EQ(af->FramesPending(), kind == 4 ? 2u : 1u) << kind;
      Steps(*lens, 0);
    }
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
  });
}

TEST_F(CameraLensController, ParkGoesToStandbyAndTheNextMoveWakesThroughStateThree) {
  With([&] {
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    EXPECT_EQ(lens->FocusPositionSet(0, 1, 3), 0u);  // a long move: one jump
    Steps(*lens, 0);
    EXPECT_EQ(actuator->CurrentPositionGet(), 3);
    EXPECT_EQ(lens->ChannelPrepareToStop(0), 0u);
    Steps(*lens, 0, 100);
    EXPECT_EQ(actuator->CurrentPositionGet(), 0);
    EXPECT_TRUE(model->Standby());
    EXPECT_EQ(af->FocusState(), 8u);  // parked
    EXPECT_EQ(af->StepTimer(), nullptr);  // given back until the next start
    // The wake: a start takes the timer again; the move runs through
    // state 3.
    EXPECT_EQ(af->Start(), 0);
    EXPECT_EQ(lens->FocusPositionSet(0, 2, 40), 0u);
    Steps(*lens, 0);
    EXPECT_EQ(actuator->wakeCalls, 1);
    EXPECT_FALSE(model->Standby());
    EXPECT_EQ(model->Code(), 40u * 64);
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
  });
}

// A channel's stop that comes while the lens is still moving (parking,
// or on a move) waits for it: the stop's caller hears once the focus
// machine is idle, the lens at 0 and in standby after a park. A park that
// never ends holds the stop for a second at most; a stop with nothing
// under way is not held.
TEST_F(CameraLensController, AChannelsStopWaitsForTheLensToComeToRest) {
  enum Action { kNothing, kPark, kMove };
  struct Case {
    char const* name;
    Action action;
    int standbyNotDone;  // the actuator's standby answers "not done" this often (1 ms apart)
    uint16_t position;   // where the lens ends
    bool standby;        // and whether in standby
    char const* logged;  // a line the stop logs (null: none)
  } const cases[] = {
      {"park under way", kPark, 0, 0, true, nullptr},
      {"move under way", kMove, 0, 98, false, nullptr},
      {"park that never ends", kPark, 1 << 30, 0, false,
       "ERR: WendoLensController: channel 0: the lens's park did not end in 1000 ms, the channel stops"},
      {"nothing under way", kNothing, 0, 100, false, nullptr},
  };
  With([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      camera::fakes::FocusActuator* actuator = nullptr;
      auto lens = Controller(&actuator);
      ASSERT_EQ(lens->ChannelStart(0), 0u);
      // The last step into standby waits 20 ms.
      actuator->standbyDelayNs = 20000000;
      actuator->standbyNotDone = c.standbyNotDone;
      actuator->standbyRetryDelayNs = 1000000;
      yomble::testing::Clear();
      if (c.action == kPark) {
        EXPECT_EQ(lens->ChannelPrepareToStop(0), 0u);
      }
      // Two positions away: quarter steps on the step timer.
      if (c.action == kMove) {
        EXPECT_EQ(lens->FocusPositionSet(0, 7, 98), 0u);
      }
      uint64_t const ticks = lens->Ticks();
      EXPECT_EQ(lens->ChannelStop(0, -1), 0u);
      EXPECT_FALSE(lens->ChannelStopHeld(0));
      EXPECT_FALSE(lens->ChannelEnabled(0));
      EXPECT_EQ(lens->StartedChannels(), 0);
      EXPECT_EQ(lens->TimerRate(), 0u);
      EXPECT_EQ(actuator->CurrentPositionGet(), c.position);
      EXPECT_EQ(actuator->StandbyStateGet(), c.standby);
      EXPECT_EQ(Logged("Unexpected focus still parking"), c.standbyNotDone != 0);
      if (c.logged) {
        EXPECT_TRUE(Logged(c.logged)) << yomble::testing::Captured();
      }
      if (c.standbyNotDone) {
        EXPECT_GE(lens->Ticks() - ticks, uint64_t{CLensController::kParkWaitTicks});
      } else {
        EXPECT_EQ(lens->AfDriver(0)->Focus().State(), CICFocusControl::FOCUS_STATE_IDLE);
      }
      if (c.standby) {
        EXPECT_EQ(lens->AfDriver(0)->FocusState(), 8u);  // parked
      }
    }
  });
}

// From the park request to the channel's next start the lens stays parked:
// neither a focus request on pin 3 nor a frame's resume moves it, whether
// it comes while the park runs or after it ended. The next start resumes
// the lens at the position the park left.
TEST_F(CameraLensController, FromTheParkRequestToTheNextStartTheLensStaysParked) {
  enum What { kRequest, kResume };
  struct Case {
    char const* name;
    What what;
    bool parkEnded;  // it comes after the park's last step (else at once)
  } const cases[] = {
      {"request during the park", kRequest, false},
      {"request after the park", kRequest, true},
      {"frame's resume during the park", kResume, false},
      {"frame's resume after the park", kResume, true},
  };
  With([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      camera::fakes::FocusActuator* actuator = nullptr;
      auto lens = Controller(&actuator);
      ASSERT_EQ(lens->ChannelStart(0), 0u);
      CLensCtrlAfDrv* af = lens->AfDriver(0);
      ASSERT_EQ(af->FocusStart(), 0);
      Steps(*lens, 0);
      ASSERT_EQ(lens->FocusPositionSet(0, 7, 40), 0u);
      Steps(*lens, 0);
      ASSERT_EQ(actuator->CurrentPositionGet(), 40);
      // The park's standby answers "not done" five times, 2 ms apart.
      actuator->standbyNotDone = 5;
      actuator->standbyRetryDelayNs = 2000000;
      EXPECT_EQ(lens->ChannelPrepareToStop(0), 0u);
      for (int k = 0; k < 10 && af->Focus().State() == CICFocusControl::FOCUS_STATE_IDLE; ++k) KS_delay(0, 1);
      EXPECT_EQ(af->Focus().State(), CICFocusControl::FOCUS_STATE_PARKING);
      if (c.parkEnded) Steps(*lens, 0);
      if (c.what == kRequest) {
        std::vector<uint8_t> request(CLensCtrlAfDrv::kAfRequestSize, 0);
        uint16_t const target = 30;
        std::memcpy(request.data() + 8, &target, 2);
        EXPECT_EQ(af->AfControl(0, request.data(), request.size()), 1);
      } else {
        EXPECT_EQ(af->FocusStart(), 0);
        EXPECT_FALSE(af->Running());
      }
      Steps(*lens, 0, 200);
      EXPECT_EQ(actuator->CurrentPositionGet(), 0);
      EXPECT_TRUE(actuator->StandbyStateGet());
      EXPECT_EQ(af->FocusState(), 8u);  // parked
      EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
      EXPECT_TRUE(actuator->StandbyStateGet());
      // The next start's first frame resumes the lens where it was.
      ASSERT_EQ(lens->ChannelStart(0), 0u);
      EXPECT_EQ(af->FocusStart(), 0);
      Steps(*lens, 0, 200);
      EXPECT_EQ(actuator->CurrentPositionGet(), 40);
      EXPECT_FALSE(actuator->StandbyStateGet());
      EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
    }
  });
}

// A park asked for a lens that is in standby already (a stream stopped
// before its first frame resumed the lens) leaves it there: no wake, no
// move, the machine idle. Waking it would end in a plain move and leave the
// lens out of standby for the next start.
TEST_F(CameraLensController, AParkOfALensInStandbyLeavesItThere) {
  With([&] {
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    EXPECT_EQ(lens->ChannelPrepareToStop(0), 0u);
    Steps(*lens, 0, 200);
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
    ASSERT_TRUE(actuator->StandbyStateGet());
    ASSERT_EQ(actuator->CurrentPositionGet(), 0);
    ASSERT_EQ(lens->ChannelStart(0), 0u);  // no frame comes
    // The lens as the last stop's park left it (this start's own set-up of
    // the fake wakes it).
    actuator->Standby(true);
    int const wakes = actuator->wakeCalls;
    size_t const moves = model->Moves().size();
    EXPECT_EQ(lens->ChannelPrepareToStop(0), 0u);
    Steps(*lens, 0, 200);
    EXPECT_EQ(lens->AfDriver(0)->Focus().State(), CICFocusControl::FOCUS_STATE_IDLE);
    EXPECT_TRUE(actuator->StandbyStateGet());
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
    EXPECT_TRUE(actuator->StandbyStateGet());
    EXPECT_EQ(actuator->wakeCalls, wakes);
    EXPECT_EQ(model->Moves().size(), moves);
  });
}

// The focus driver's stop in a move it was not asked to park from (the
// stop's wait ran out): the lens is parked at once, on the calling task,
// since the stopped channel takes no step signals: to 0 and into standby,
// the machine idle, the step timer given back; status 0 (only a park
// still under way answers 1).
TEST_F(CameraLensController, TheFocusDriversStopInAMoveParksTheLensAtOnce) {
  struct Case {
    char const* name;
    uint16_t target;
  } const cases[] = {{"a move down", 98}, {"a move up", 103}};
  With([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      camera::fakes::FocusActuator* actuator = nullptr;
      auto lens = Controller(&actuator);
      ASSERT_EQ(lens->ChannelStart(0), 0u);
      CLensCtrlAfDrv* af = lens->AfDriver(0);
      ASSERT_EQ(af->FocusPositionSet(7, c.target), 0);
      ASSERT_EQ(af->Focus().State(), CICFocusControl::FOCUS_STATE_MOVING);
      yomble::testing::Clear();
      EXPECT_EQ(af->Stop(), 0);
      EXPECT_EQ(af->Focus().State(), CICFocusControl::FOCUS_STATE_IDLE);
      EXPECT_EQ(actuator->CurrentPositionGet(), 0);
      EXPECT_TRUE(actuator->StandbyStateGet());
      EXPECT_EQ(af->FocusState(), 8u);  // parked
      EXPECT_EQ(af->StepTimer(), nullptr);
      EXPECT_FALSE(af->Running());
      EXPECT_FALSE(Logged("still parking"));
      EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
    }
  });
}

// The frame duration comes from two readout syncs of the same stream: the
// first one after a start only marks its time (the start is no frame's),
// so a move asked for before the second one counts as with no frame
// duration, whenever the start came.
TEST_F(CameraLensController, TheFrameDurationComesFromTheStreamsSecondReadoutSync) {
  With([&] {
    auto lens = Controller();
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    struct Case {
      uint64_t startToFirstUs;  // from the channel's start to its first readout sync
    } const cases[] = {{6915}, {19915}, {105000}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.startToFirstUs);
      ASSERT_EQ(lens->ChannelStart(0), 0u);
      EXPECT_EQ(af->frameUs, 0u);
      uint64_t const first = 1000000 + c.startToFirstUs;
      af->VBlankProcessingSet(false, first);
      EXPECT_EQ(af->frameUs, 0u);
      af->VBlankProcessingSet(true, first + 20000);
      EXPECT_EQ(af->frameUs, 0u);
      af->VBlankProcessingSet(false, first + 33333);
      EXPECT_EQ(af->frameUs, 33333u);
      af->VBlankProcessingSet(false, first + 2 * 33333 + 1);
      EXPECT_EQ(af->frameUs, 33334u);
      EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
    }
  });
}

// The stop of a channel that never started leaves a started channel's
// count (and its lens timer) alone; a second start counts once.
TEST_F(CameraLensController, OnlyAStartedChannelStopsAndAChannelStartsOnce) {
  With([&] {
    auto lens = Controller();
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    EXPECT_EQ(lens->StartedChannels(), 1);
    EXPECT_EQ(lens->ChannelStop(1, 100), 0u);  // set up, never started
    EXPECT_EQ(lens->StartedChannels(), 1);
    EXPECT_EQ(lens->TimerRate(), 1000u);
    EXPECT_TRUE(lens->ChannelEnabled(0));
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
    EXPECT_EQ(lens->StartedChannels(), 0);
    EXPECT_EQ(lens->TimerRate(), 0u);
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);  // stopped already
    EXPECT_EQ(lens->StartedChannels(), 0);
  });
}

TEST_F(CameraLensController, AStandbyThatNeverEndsIsTriedTenTimesAndTheParkCompletes) {
  With([&] {
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    actuator->standbyNotDone = 1000;
    actuator->MoveToPosition(0);
    EXPECT_EQ(lens->ChannelPrepareToStop(0), 0u);
    Steps(*lens, 0, 100);
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    EXPECT_EQ(af->Focus().State(), CICFocusControl::FOCUS_STATE_IDLE);
    EXPECT_EQ(actuator->standbyCalls, CICFocusControl::kStandbyTries);
    EXPECT_TRUE(Logged("ERR: LensAfDrv0: focus actuator not in standby after 10 tries, park completed"));
    EXPECT_EQ(af->FocusState(), 8u);  // parked
    EXPECT_EQ(af->StepTimer(), nullptr);
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
  });
}

// Command 62 (the captures' focus moves come this way): each move taken
// moves the lens, and the channel's focus driver then reports the lens
// there in the frames' focus section (+0x1a, +0xd3e); a move for a
// channel without a lens driver is refused as it is posted.
TEST_F(CameraLensController, CommandSixtyTwoKeepsOnePendingMoveAChannelAndTheLatestWins) {
  With([&] {
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    // Posted one after the other while the lens task runs: each is taken.
    EXPECT_EQ(lens->MoveToPosition(0, 120), 0u);
    KS_delay(0, 1);
    EXPECT_EQ(actuator->CurrentPositionGet(), 120);
    EXPECT_EQ(lens->MovesTaken(0), 1u);
    // The focus driver reports the lens where the move took it (the
    // frames' focus section).
    ASSERT_NE(lens->AfDriver(0), nullptr);
    EXPECT_EQ(lens->AfDriver(0)->LensPosition(), 120u);
    std::vector<uint8_t> host(0x20 + 4 + sLCHostSections::kFocusSize, 0);
    uint32_t const focusAt = 0x24;
    std::memcpy(host.data() + sLCHostSections::kFocusWord, &focusAt, 4);
    EXPECT_EQ(lens->AfDriver(0)->UpdateHostMetaData(host.data(), host.size()), 0);
    uint16_t reported[2] = {};
    std::memcpy(&reported[0], host.data() + focusAt + sLCHostSections::kFocusPosition, 2);
    std::memcpy(&reported[1], host.data() + focusAt + sLCHostSections::kOpenLoopPosition, 2);
    EXPECT_EQ(reported[0], 120u);
    EXPECT_EQ(reported[1], 120u);
    // A channel without a lens driver: refused as posted, nothing pending.
    Lens idle("Idle");
    yomble::testing::Clear();
    EXPECT_EQ(idle.MoveToPosition(1, 10), 1u);
    EXPECT_EQ(idle.MoveToPosition(1, 10, 0x8000), 1u);
    EXPECT_TRUE(Logged("ERR: Idle: focus move for channel 1: no lens driver: refused"));
    EXPECT_EQ(idle.MovesReplaced(1), 0u);
    idle.Signal(0);
    EXPECT_EQ(idle.MovesTaken(1), 0u);
    // A controller without its task: three moves before one is taken.
    ASSERT_EQ(idle.DriverMake(1), 0u);
    ASSERT_NE(idle.Driver(1), nullptr);
    EXPECT_EQ(idle.MoveToPosition(1, 10), 0u);
    EXPECT_EQ(idle.MoveToPosition(1, 20), 0u);
    EXPECT_EQ(idle.MoveToPosition(1, 30, 0x8000), 0u);
    EXPECT_EQ(idle.MovesReplaced(1), 2u);
    EXPECT_EQ(idle.MovesTaken(1), 0u);
    idle.Signal(0);  // the move signal of a controller without semaphores
    EXPECT_EQ(idle.MovesTaken(1), 1u);
    idle.Signal(0);
    EXPECT_EQ(idle.MovesTaken(1), 1u);  // nothing pending any more
  });
}

// The first controller made takes the captures' focus moves (each one a
// pending move of its channel, as command 62; refused for a channel
// without a lens driver), until it goes.
TEST_F(CameraLensController, TheFirstControllerTakesTheCapturesFocusMovesUntilItGoes) {
  With([&] {
    ASSERT_EQ(CImageCaptureOska::LensMover().move, nullptr);
    {
      Lens first("First");
      Lens second("Second");
      CImageCaptureOska::sLensMover const& m = CImageCaptureOska::LensMover();
      ASSERT_NE(m.move, nullptr);
      EXPECT_EQ(m.context, static_cast<void*>(&first));
      // A channel without a lens driver refuses it, so the capture moves
      // its own actuator.
      yomble::testing::Clear();
      EXPECT_EQ(m.move(m.context, 2, 40, 0, false), 1u);
      EXPECT_TRUE(Logged("ERR: First: focus move for channel 2: no lens driver: refused"));
      EXPECT_EQ(first.MovesReplaced(2), 0u);
      ASSERT_EQ(first.DriverMake(2), 0u);
      ASSERT_EQ(second.DriverMake(2), 0u);
      EXPECT_EQ(m.move(m.context, 2, 40, 0, false), 0u);
      EXPECT_EQ(m.move(m.context, 2, 41, 0x4000, true), 0u);
      EXPECT_EQ(first.MovesReplaced(2), 1u);
      EXPECT_EQ(second.MovesReplaced(2), 0u);
      // A channel the controller does not have is refused.
      EXPECT_EQ(m.move(m.context, 4, 40, 0, false), 1u);
    }
    EXPECT_EQ(CImageCaptureOska::LensMover().move, nullptr);
  });
}

TEST_F(CameraLensController, EightUpdatesWaitAtMostAndTheNinthIsRejected) {
  With([&] {
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    af->frameUs = 33333;
    af->windowHeight = 480;
    af->VBlankProcessingSet(false, 33333);  // moves start outside the blank: 2 frames each
    af->elapsedCheck = 0;                   // settled by their frame count only
    for (unsigned long k = 0; k < CLensCtrlAfDrv::kUpdates; ++k) {
      EXPECT_EQ(af->ProcessAFSensitiveUpdate(k % 2 ? 100 : 90, false, 0), 2) << k;
      Steps(*lens, 0);
    }
    EXPECT_EQ(af->UpdatesQueued(), CLensCtrlAfDrv::kUpdates);
    EXPECT_EQ(af->UpdatesFree(), 0u);
    // The ninth: rejected, the lens left where it is; so is a host position.
    uint16_t const before = actuator->CurrentPositionGet();
    EXPECT_EQ(af->ProcessAFSensitiveUpdate(50, false, 0), -1);
    EXPECT_TRUE(Logged("LensAfDrv0: ProcessAFSensitiveUpdate: Update rejected, update queue returned NULL"));
    EXPECT_EQ(lens->FocusPositionSet(0, 9, 60), 1u);
    Steps(*lens, 0);
    EXPECT_EQ(actuator->CurrentPositionGet(), before);
    // The next frame counts them down: all back in the pool.
    EXPECT_EQ(af->UpdateAFDelayedList(), CLensCtrlAfDrv::kUpdates);
    EXPECT_EQ(af->UpdatesFree(), CLensCtrlAfDrv::kUpdates);
    EXPECT_EQ(lens->FocusPositionSet(0, 9, 60), 0u);
    Steps(*lens, 0);
    EXPECT_EQ(actuator->CurrentPositionGet(), 60);
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
  });
}

// The capture filter running the focus itself: its focus control's steps
// go to the lens controller as command 62, whose lens driver moves the
// actuator; the capture's own timer paces them.
class CaptureSide : public CICFocusHost {
 public:
  void FocusTimerSignal() override { KS_ISRsignal(sema); }
  void MainEventPost(int event) override { events.push_back(event); }
  bool LensControllerPresent() const override { return true; }
  void LensMove(uint32_t ch, uint16_t position) override { lens->MoveToPosition(ch, position); }
  void LensMove(uint32_t ch, uint16_t position, uint16_t fraction) override {
    lens->MoveToPosition(ch, position, fraction);
  }
  CLensController* lens = nullptr;
  long sema = 0;
  std::vector<int> events;
};

TEST_F(CameraLensController, TheCapturesFocusStepsReachTheActuatorAsCommandSixtyTwo) {
  With([&] {
    auto lens = std::make_unique<Lens>();
    ASSERT_EQ(lens->Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens->Start(), 0u);
    auto* actuator = new camera::fakes::FocusActuator("AF", nullptr, smb);
    actuators.emplace_back(actuator);
    actuator->Start();
    actuator->MoveToPosition(100);
    // The capture's focus machine stands for its presence: no focus driver.
    int captureFsm = 0;
    ASSERT_EQ(lens->SetupLensDeviceByChannel(0, actuator, nullptr, nullptr, &captureFsm), 0u);
    ASSERT_EQ(lens->AfDriver(0), nullptr);
    CaptureSide side;
    side.lens = lens.get();
    side.sema = CSemaphorePool::instance->ObjectAcquire();
    CISPTimer* captureTimer = CSystemConfigurator::instance->ISPTimerGet();
    ASSERT_NE(captureTimer, nullptr);
    {
      CICFocusControl focus("IC0", 0, actuator, captureTimer, &side);
      focus.steppedFocusEnable = 1;
      focus.FocusInit();
      focus.StartMoveToPosition(99, false);
      for (int k = 0; k < 20 && focus.State() != CICFocusControl::FOCUS_STATE_IDLE; ++k) {
        ASSERT_EQ(KS_waitt(side.sema, 100), RC_GOOD);
        focus.TimerEvent();
        KS_delay(0, 1);  // the lens task takes the move
      }
      EXPECT_EQ(focus.State(), CICFocusControl::FOCUS_STATE_IDLE);
    }
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{6400, 6384, 6368, 6352, 6336}));
    EXPECT_EQ(lens->MovesTaken(0), 4u);
    EXPECT_EQ(side.events, std::vector<int>{CICFocusControl::kEvtMainFocusDone});
    CSystemConfigurator::instance->ISPTimerReturn(captureTimer);
    CSemaphorePool::instance->ObjectReturn(side.sema);
  });
}

// The coil-voltage model worked independently: amperes, the temperature
// factor, the shared and per-channel drops, the clamp, the code.
int ReferenceCode(sDynamicVoltageModel const& m, double const a[3], double const b[3], double t, double margin) {
  double const k = 1 + 0.00404 * (t - 25);
  double sa = 0, sb = 0;
  for (int i = 0; i < 3; ++i) {
    sa += std::fabs(a[i]);
    sb += std::fabs(b[i]);
  }
  double const shared = (sa + sb) * k * m.RS;
  double const va = shared + sa * k * (m.RA5 + m.PA[0] + m.PA[1] + m.PA[2] + m.PA[3]);
  double const vb = shared + sb * k * (m.RB5 + m.PB[0] + m.PB[1] + m.PB[2] + m.PB[3]);
  double best = -1e9;
  for (int i = 0; i < 3; ++i) {
    best = std::fmax(best, m.K1 + m.K2 + va + k * std::fabs(a[i]) * m.RA[i]);
    best = std::fmax(best, m.K1 + m.K2 + vb + k * std::fabs(b[i]) * m.RB[i]);
  }
  double v = best + margin;
  v = std::fmin(std::fmax(v, std::fmax(m.Vmin1, m.Vmin2)), std::fmin(m.Vmax1, m.Vmax2));
  double const q = (v - 1.8) / 0.00625;
  return q < 0 ? 0 : q >= 255 ? 255 : static_cast<int>(q);
}

TEST(CameraLensDynamicVoltage, CodesFollowTheCoilCurrentsAndTheRegulatorsRange) {
  sDynamicVoltageModel m;
  ASSERT_TRUE(DynamicVoltageModelOf(0xc2, &m));
  // Zero current at 25 degrees: 0.5 V, raised to the single-precision 1.8.
  EXPECT_EQ(DynamicVoltageCode(m, {{0, 0, 0}}, {{0, 0, 0}}, 25.0f, 0.2f), 0);
  // A requirement of 3.7 V is held to 3.0 V: 191, not 192.
  sDynamicVoltageModel flat;
  flat.K1 = 3.5f;
  flat.K2 = 0.0f;
  EXPECT_EQ(DynamicVoltageCode(flat, {{0, 0, 0}}, {{0, 0, 0}}, 25.0f, 0.2f), 191);
  // 800 counts (0.117 A) on each coil of channel 0 at 45 degrees: the
  // resistances 8.08 % up, 2.833 V, code 165 (137 at 25 degrees).
  EXPECT_EQ(DynamicVoltageCode(m, {{800, 800, 800}}, {{0, 0, 0}}, 45.0f, 0.2f), 165);
  EXPECT_EQ(DynamicVoltageCode(m, {{800, 800, -800}}, {{0, 0, 0}}, 25.0f, 0.2f), 137);
  // 701 counts: 2.3916 V, code 94 (the 0.07 of channel 0's own path in
  // it: 0.08 would give 95).
  EXPECT_EQ(DynamicVoltageCode(m, {{701, 701, 701}}, {{0, 0, 0}}, 25.0f, 0.2f), 94);
  struct Case {
    int16_t a[3], b[3];
    float t, margin;
  } const cases[] = {
      {{2048, 0, 0}, {0, 0, 0}, 25, 0.2f},   {{-2048, 1024, 512}, {300, -300, 0}, 40, 0.2f},
      {{6000, 6000, 6000}, {0, 0, 0}, 60, 0.1f}, {{100, 200, 300}, {400, 500, 600}, 10, 0.3f},
      {{32767, -32768, 0}, {0, 0, 0}, 25, 0.2f},
  };
  for (auto const& c : cases) {
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = c.a[i] * 0.3 / 2048;
      b[i] = c.b[i] * 0.3 / 2048;
    }
    int const ref = ReferenceCode(m, a, b, c.t, c.margin);
    int const got = DynamicVoltageCode(m, {{c.a[0], c.a[1], c.a[2]}}, {{c.b[0], c.b[1], c.b[2]}}, c.t, c.margin);
    EXPECT_NEAR(got, ref, 1) << c.a[0];  // single against double precision
  }
  EXPECT_FALSE(DynamicVoltageModelOf(0xb4, &m));
  EXPECT_TRUE(DynamicVoltageModelOf(0xc4, &m));
  EXPECT_FLOAT_EQ(m.RB[2], 16.0f);
}

TEST_F(CameraLensController, PlatformsWithoutAModelSwitchDynamicVoltageOff) {
  With([&] {
    Lens lens;
    struct Case {
      uint32_t platform;
      bool on, message;
    } const cases[] = {{0xc2, true, false}, {0xc4, true, false}, {0xb5, false, false}, {0x2c, false, false},
                       {0x99, false, true}};
    for (auto const& c : cases) {
      yomble::testing::Clear();
      lens.PlatformSet(c.platform);
      EXPECT_EQ(lens.DynamicVoltageOn(), c.on) << c.platform;
      EXPECT_EQ(Logged("WendoLensController: platform ID 0x"), c.message) << c.platform;
      EXPECT_FLOAT_EQ(lens.DynamicVoltageMargin(), 0.2f);
    }
  });
}

// A host record with the lens-values section at `lens` and the focus
// section at `focus` (0: absent).
std::vector<uint8_t> HostRecord(size_t length, uint32_t lens, uint32_t focus) {
  std::vector<uint8_t> v(length, 0xEE);
  std::memset(v.data(), 0, 0x30);
  std::memcpy(v.data() + S::kLensValuesWord, &lens, 4);
  std::memcpy(v.data() + S::kFocusWord, &focus, 4);
  return v;
}

void Put16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, sizeof v); }

template <class T>
T At(std::vector<uint8_t> const& v, size_t offset) {
  T t{};
  std::memcpy(&t, v.data() + offset, sizeof t);
  return t;
}

TEST_F(CameraLensController, EachFrameCarriesTheLensStatusWithinTheHostBufferOnly) {
  With([&] {
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    // The dummy sensor's channel: no actuator.
    ASSERT_EQ(lens.SetupLensDeviceByChannel(1, nullptr, nullptr, nullptr, nullptr), 0u);
    struct Case {
      char const* name;
      size_t length;
      uint32_t lens, focus;
      bool lensWritten, focusWritten;
    } const cases[] = {
        {"both inside", 8192, 0x100, 0x400, true, true},
        {"lens past the end", 1024, 0x120, 0x200, false, false},
        {"focus past the end", 4096, 0x100, 0x800, true, false},
        {"unaligned", 8192, 0x102, 0x401, false, false},
        {"absent", 8192, 0, 0, false, false},
        {"offset beyond", 8192, 0xFFFFFF00, 0xFFFFFF00, false, false},
    };
    for (auto const& c : cases) {
      auto host = HostRecord(c.length, c.lens, c.focus);
      auto copy = HostRecord(8192, 0x100, 0x400);
      std::vector<uint8_t> meta(64);
      CBuffer b[6] = {CBuffer(nullptr, false), CBuffer(nullptr, false), CBuffer(nullptr, false),
                      CBuffer(nullptr, false), CBuffer(nullptr, false), CBuffer(nullptr, false)};
      auto link = [](CBuffer& buf, std::vector<uint8_t>& v) {
        uint64_t const a = reinterpret_cast<uintptr_t>(v.data());
        uint32_t const size = static_cast<uint32_t>(v.size()), stride = 0, payload = size;
        buf.Link(0, 1, &a, &size, &stride, &payload);
      };
      link(b[1], meta);
      link(b[2], host);
      link(b[5], copy);
      CBuffer* in[6] = {&b[0], &b[1], &b[2], nullptr, nullptr, &b[5]};
      lens.Frame(1, 0, 6, in);
      if (c.lensWritten) {
        EXPECT_EQ(At<uint32_t>(host, c.lens + S::kStatus), 1u) << c.name;
        EXPECT_EQ(At<uint32_t>(host, c.lens + S::kDorvane), 0u) << c.name;
        EXPECT_EQ(At<uint32_t>(copy, 0x100 + S::kStatus), 1u) << c.name;
      }
      if (c.focusWritten) {
        EXPECT_EQ(host[c.focus + S::kSafeMode], 0) << c.name;
      }
      // Nothing outside the sections that fit.
      size_t touched = 0;
      for (size_t k = 0x30; k < host.size(); ++k) touched += host[k] != 0xEE;
      // The status, stabiliser and end words (12 bytes) and the safe-mode
      // byte.
      EXPECT_EQ(touched, (c.lensWritten ? 12u : 0u) + (c.focusWritten ? 1u : 0u)) << c.name;
      for (CBuffer* x : in) {
        if (x) {
          EXPECT_EQ(x->GetRetain(), CBuffer::kFree) << c.name;  // every buffer released
        }
      }
    }
    // Buffers beyond the message's count are not read: a count of 2 with
    // garbage after it.
    CBuffer meta(nullptr, false), stray(nullptr, false);
    std::vector<uint8_t> m(64);
    uint64_t const a = reinterpret_cast<uintptr_t>(m.data());
    uint32_t const size = 64, stride = 0, payload = 64;
    meta.Link(0, 1, &a, &size, &stride, &payload);
    stray.Link(0, 1, &a, &size, &stride, &payload);
    CBuffer* two[6] = {&meta, &meta, &stray, &stray, &stray, &stray};
    meta.Retain(false, false);
    lens.Frame(1, 0, 2, two);
    EXPECT_EQ(stray.GetRetain(), 1);  // never touched
    // A channel without a driver: the warning, every buffer released.
    yomble::testing::Clear();
    CBuffer lone(nullptr, false);
    lone.Link(0, 1, &a, &size, &stride, &payload);
    CBuffer* one[1] = {&lone};
    lens.Frame(3, 0, 1, one);
    EXPECT_TRUE(Logged("LensC (ch 3): previous frame not done yet, input dropped"));
    EXPECT_EQ(lone.GetRetain(), CBuffer::kFree);
  });
}

TEST_F(CameraLensController, SettleAccountingAndShortFocusRequests) {
  With([&] {
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    af->VBlankProcessingSet(true, 0);
    af->frameUs = 0;
    // No frame duration yet: the move that settles counts 1 frame.
    EXPECT_EQ(af->ProcessAFSensitiveUpdate(90, false, 0), 1) << af->Focus().State();
    Steps(*lens, 0);
    // A 33333 us frame, 480 rows, the window to the bottom: 3000 us is 43
    // rows, inside the window: 0 whole frames, at least 1.
    af->frameUs = 33333;
    af->windowHeight = 480;
    EXPECT_EQ(af->ProcessAFSensitiveUpdate(80, false, 0), 1);
    Steps(*lens, 0);
    // A soft-landing request one frame more; with the window ending at row
    // 24 (50/1000) the 43 rows of travel pass its end: one more again.
    EXPECT_EQ(af->ProcessAFSensitiveUpdate(75, true, 0), 1);
    Steps(*lens, 0);
    af->focusWindowBottom = 50;
    EXPECT_EQ(af->ProcessAFSensitiveUpdate(70, true, 0), 2);
    Steps(*lens, 0);
    // A request of kind 4 one more; outside the blank one more.
    af->focusWindowBottom = 1000;
    EXPECT_EQ(af->ProcessAFSensitiveUpdate(60, false, 4), 2);
    Steps(*lens, 0);
    af->VBlankProcessingSet(false, 40000);
    EXPECT_EQ(af->ProcessAFSensitiveUpdate(50, false, 0), 2);
    Steps(*lens, 0);
    // An image height of 0 is reported, and the count stays sane.
    af->windowHeight = 0;
    af->DbgLevelSet(kDbgLevelError);
    af->VBlankProcessingSet(true, 41000);
    EXPECT_EQ(af->ProcessAFSensitiveUpdate(40, false, 0), 1);
    EXPECT_TRUE(Logged("LensAfDrv0: Image height is reported 0!"));
    Steps(*lens, 0);
    // The processing window's service gives the channel's output height.
    {
      CProcWindowService windows(4, 4);
      CProcWindowService* const kept = CProcWindowService::instance;
      CProcWindowService::instance = &windows;
      sProcWindowRect crops[CProcWindowService::kCrops] = {};
      sProcWindowSize sizes[CProcWindowService::kSizes] = {};
      sizes[0] = {640, 480};
      windows.ProcWindowSet(0, 1, crops, sizes, false, 0, 1, 0, 0, false, false, false, false);
      yomble::testing::Clear();
      af->VBlankProcessingSet(true, 42000);
      EXPECT_EQ(af->ProcessAFSensitiveUpdate(45, false, 0), 1);
      EXPECT_FALSE(Logged("Image height is reported 0!"));
      EXPECT_EQ(af->windowHeight, 480u);
      CProcWindowService::instance = kept;
      Steps(*lens, 0);
    }
    // AF requests (once the frames run): shorter than the 1144-byte record
    // refused.
    ASSERT_EQ(af->FocusStart(), 0);
    Steps(*lens, 0);
    std::vector<uint8_t> request(1144, 0);
    uint16_t const target = 30;
    std::memcpy(request.data() + 8, &target, 2);
    struct Case {
      size_t length;
      int status;
    } const cases[] = {{0, 1}, {16, 1}, {1143, 1}, {1144, 0}, {4096, 0}};
    for (auto const& c : cases) {
      std::vector<uint8_t> r(request);
      r.resize(c.length ? c.length : 1);
      EXPECT_EQ(af->AfControl(0, c.length ? r.data() : nullptr, c.length), c.status) << c.length;
    }
    Steps(*lens, 0);
    EXPECT_EQ(actuator->CurrentPositionGet(), 30);
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
  });
}


TEST_F(CameraLensController, TheMetadataLogCountsEachKindsFramesAndTheSafeModeByteGoesOnce) {
  With([&] {
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    actuator->focusOffset = -1018270;
    CLensCtrlDrv* d = lens->Driver(0);
    // Host records: with the APS section, without it, none at all.
    std::vector<uint8_t> with(80000, 0), without(8192, 0);
    uint32_t const lensAt = 0x100, focusAt = 0x400, apsAt = 0x1000;
    for (auto* v : {&with, &without}) {
      std::memcpy(v->data() + S::kLensValuesWord, &lensAt, 4);
      std::memcpy(v->data() + S::kFocusWord, &focusAt, 4);
    }
    std::memcpy(with.data() + S::kApsWord, &apsAt, 4);
    auto frame = [&](std::vector<uint8_t>* host) {
      CBuffer meta(nullptr, false), h(nullptr, false);
      std::vector<uint8_t> m(64);
      uint64_t const a = reinterpret_cast<uintptr_t>(m.data());
      uint32_t const size = 64, stride = 0;
      meta.Link(0, 1, &a, &size, &stride, &size);
      CBuffer* in[3] = {&meta, &meta, nullptr};
      if (host) {
        uint64_t const ha = reinterpret_cast<uintptr_t>(host->data());
        uint32_t const hs = static_cast<uint32_t>(host->size());
        h.Link(0, 1, &ha, &hs, &stride, &hs);
        in[2] = &h;
      }
      meta.Retain(false, false);
      lens->Frame(0, 0, 3, in);
    };
    EXPECT_EQ(lens->PropertyWrite(0, 0x565, 1), 0u);  // collect (and clear)
    frame(&with);     // APS disabled: byte 1
    lens->HostMetaDataEnable(0, 25, true);
    frame(&with);     // delivered: byte 0
    frame(&without);  // no APS section: byte 2
    frame(nullptr);   // the frame input passes no host record on: nothing
    d->DbgLevelSet(kDbgLevelError);
    EXPECT_EQ(d->UpdateHostMetaData(nullptr, 0, 0), 1);  // byte 3 of both words
    EXPECT_TRUE(Logged("LensDrv0: UpdateHostMetaData: NULL host metadata pointer!"));
    uint32_t aps = 0, ois = 0, rows = 7;
    EXPECT_EQ(lens->PropertyRead(0, 0x566, &aps), 0u);
    EXPECT_EQ(lens->PropertyRead(0, 0x568, &ois), 0u);
    EXPECT_EQ(lens->PropertyRead(0, 0x567, &rows), 0u);
    EXPECT_EQ(aps, 0x01010101u);
    EXPECT_EQ(ois, 0x01000300u);  // no stabiliser metadata asked: disabled three times
    EXPECT_EQ(rows, 0u);
    // Each delivered record has status 1 and the actuator's group marked,
    // with the actuator's focus offset.
    EXPECT_EQ(At<uint32_t>(with, lensAt + S::kStatus), 1u);
    EXPECT_EQ(with[lensAt + S::kApsValid], 1);
    EXPECT_EQ(At<uint32_t>(with, lensAt + 0x21c), static_cast<uint32_t>(-1018270));
    // The safe-mode event: reported once.
    d->SafeModeEnter();
    frame(&with);
    EXPECT_EQ(with[focusAt + S::kSafeMode], 1);
    frame(&with);
    EXPECT_EQ(with[focusAt + S::kSafeMode], 0);
    // Copies between records: null ones refused and logged.
    EXPECT_EQ(d->CopyHostMetaData(nullptr, 0, with.data(), with.size()), 1);
    EXPECT_TRUE(Logged("LensDrv0: CopyHostMetaData: NULL host metadata pointer!"));
    EXPECT_EQ(d->CopyHostMetaData(without.data(), without.size(), with.data(), with.size()), 0);
    EXPECT_EQ(At<uint32_t>(without, lensAt + S::kStatus), 1u);
    EXPECT_EQ(At<uint32_t>(without, lensAt + 0x21c), static_cast<uint32_t>(-1018270));
    // A host metadata field for a channel the controller lacks.
    lens->HostMetaDataEnable(4, 25, true);
    EXPECT_TRUE(Logged("ERR: WendoLensController: host metadata field 25 for channel 4"));
  });
}


TEST_F(CameraLensController, TheTimerEventReadsWhatTheChannelsDevicesCanDo) {
  With([&] {
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    camera::fakes::FocusActuator gcol("GCOL", nullptr, nullptr), aps("APS", nullptr, nullptr),
        plain("VCM", nullptr, nullptr);
    gcol.GcolAvailableSet(true);
    aps.ApsAvailableSet(true);
    aps.GcolAvailableSet(true);  // the position sensor comes first
    ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &gcol, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(1, &aps, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(2, &plain, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(lens.Driver(0)->SystemKind(), CLensCtrlDrv::kGcol);
    EXPECT_EQ(lens.Driver(1)->SystemKind(), CLensCtrlDrv::kApsFocus);
    EXPECT_EQ(lens.Driver(2)->SystemKind(), CLensCtrlDrv::kNone);
    for (unsigned long ch = 0; ch < 3; ++ch) ASSERT_EQ(lens.ChannelStart(ch), 0u);
    KS_delay(0, 20);
    // Open loop: the I2C sequencing every tick, no device read.
    EXPECT_GE(lens.Driver(0)->i2cEvents, 15u);
    EXPECT_EQ(gcol.apsReads, 0);
    // Closed loop without a run mode reads nothing; with one it reads, and
    // with the reads never completing asks again at most twice.
    EXPECT_EQ(aps.apsReads, 0);
    ASSERT_NE(lens.Driver(1)->Aps(), nullptr);  // the focus servo of the position system
    EXPECT_EQ(lens.Driver(0)->Aps() != nullptr, true);
    EXPECT_EQ(lens.Driver(2)->Aps(), nullptr);
    EXPECT_EQ(lens.Driver(1)->Aps()->ApsModeSet(1), 0);
    KS_delay(0, 20);
    EXPECT_EQ(lens.Driver(1)->apsRunMode, 1u);
    EXPECT_EQ(aps.apsReads, 3);
    lens.Driver(1)->I2CEvent(nullptr, 0);  // the read completed
    lens.Driver(1)->ProcessFVSync();       // a frame closed: misses counted again
    KS_delay(0, 20);
    EXPECT_EQ(aps.apsReads, 6);
    EXPECT_EQ(lens.Driver(2)->i2cEvents, 0u);
    for (unsigned long ch = 0; ch < 3; ++ch) EXPECT_EQ(lens.ChannelStop(ch, 100), 0u);
  });
}


// The readout sync takes the lens temperature from the image sensor's last
// reading: 25.0 while the sensor has none (-1), then what it read, 0
// included, once a positive reading was seen.
TEST_F(CameraLensController, TheReadoutSyncTakesTheLensTemperatureFromTheSensor) {
  // The capture's last reading, which the lens task takes without asking
  // the sensor again.
  struct ReadSensor : SerialSensor {
    void Read(int16_t t) { mTemperature = t; }
    int16_t SensorTemperatureReadGet() override {
      ++asked;
      return mTemperature;
    }
    int asked = 0;
  };
  With([&] {
    camera::fakes::FocusActuator af("AF", nullptr, smb);
    ReadSensor sensor;
    Lens lens;
    ASSERT_EQ(lens.Initialization(nullptr, 0, 0), 0u);
    ASSERT_EQ(lens.Start(), 0u);
    ASSERT_EQ(lens.SetupLensDeviceByChannel(0, &af, nullptr, &sensor, nullptr), 0u);
    CLensCtrlDrv* d = lens.Driver(0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(lens.ChannelStart(0), 0u);
    struct Case {
      int16_t reading;
      float lens;
      bool seen;
    } const cases[] = {{-1, 25.0f, false}, {0, 25.0f, false}, {38, 38.0f, true}, {0, 0.0f, true}, {-1, -1.0f, true}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.reading);
      sensor.Read(c.reading);
      EXPECT_EQ(lens.Signal(lens.Sema(0, CLensController::kReadoutSync)), 0u);
      EXPECT_EQ(d->LensTemperature(), c.lens);
      EXPECT_EQ(d->TemperatureSeen(), c.seen);
    }
    EXPECT_EQ(sensor.asked, 0);  // no bus access from the lens task
    EXPECT_EQ(lens.ChannelStop(0, 100), 0u);
  });
}

// The focus servo's lens temperature: the actuator's until the image
// sensor gives a positive reading, the sensor's from then on (the servo's
// rows carry it x 256 at +22). With the factory focus sync asked and the
// module in its factory condition, a run mode change moves the lens again
// to its logical position.
TEST_F(CameraLensController, TheFocusServoTakesTheSensorsTemperatureAndTheFactorySync) {
  struct ReadSensor : SerialSensor {
    void Read(int16_t t) { mTemperature = t; }
  };
  With([&] {
    actdev::FocusPlant plant{actdev::FocusPlant::Config{}};
    plant.TemperatureScript({{0, 40.0f}});
    auto const clock = [this] { return NowNs(); };
    lenstest::PlantActuator af(&plant, clock);
    af.calibration = lenstest::ServoCalibration(21);
    af.ClosedLoopFocusSearchLimitsSet(25600, static_cast<uint32_t>(-25600));
    ReadSensor sensor;
    CLensCtrlDrv d("LensDrv0", nullptr, &af, nullptr, &sensor, nullptr, {0, 0}, 0, 1000, nullptr);
    CLensCtrlApsDrv* aps = d.Aps();
    ASSERT_NE(aps, nullptr);
    aps->EnableRows(true, false, false);
    ASSERT_EQ(aps->ApsModeSet(2), 0);
    auto row22 = [&](int row) {
      int16_t v = 0;
      std::memcpy(&v, aps->ApsRows() + 4 + row * 120 + 22, 2);
      return v;
    };
    d.TemperatureReadout();  // no reading yet (-1)
    d.I2CEvent(nullptr, 0);
    EXPECT_EQ(aps->LensTemperature(), 40.0f);
    EXPECT_EQ(row22(0), 40 * 256);
    sensor.Read(31);
    d.TemperatureReadout();
    d.I2CEvent(nullptr, 0);
    EXPECT_EQ(aps->LensTemperature(), 31.0f);
    EXPECT_EQ(row22(1), 31 * 256);
    // The factory sync: the flag and the factory condition both needed.
    af.CurrentPositionSet(128);
    struct Case {
      uint8_t flag, factory;
      uint32_t mode;
      bool moved;
    } const cases[] = {{1, 0, 1, false}, {0, 1, 2, false}, {1, 1, 1, true}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.mode);
      d.afSyncForFactory = c.flag;
      sensor.FactoryConditionSet(c.factory);
      d.closedLoopTarget = 0;
      yomble::testing::Clear();
      ASSERT_EQ(aps->ApsModeSet(c.mode), 0);
      EXPECT_EQ(Logged("ch 0 af sync enabled for factory. APS runmode set from 2 -> 1\n"), c.moved);
      // Moved in mode 1: -25600 + trunc(51200 x 128 / 255).
      EXPECT_EQ(d.closedLoopTarget, c.moved ? 100 : 0);
    }
  });
}

// The focus servo's read-back (command 27) on a lens with a stabiliser:
// words 7 and 8 are this lens's last stabiliser position.
TEST_F(CameraLensController, TheFocusReadBackCarriesTheLastStabiliserPosition) {
  With([&] {
    actdev::FocusPlant plant{actdev::FocusPlant::Config{}};
    actdev::StagePlant stage;
    uint64_t now = 0;
    lenstest::PlantActuator af(&plant, &now);
    lenstest::StageOis ois(&stage, &now);
    auto lens = Started();
    ASSERT_EQ(lens->SetupLensDeviceByChannel(1, &af, &ois, nullptr, nullptr), 0u);
    CLensCtrlDrv* d = lens->Driver(1);
    ASSERT_NE(d->Aps(), nullptr);
    ASSERT_NE(d->Ois(), nullptr);
    ASSERT_EQ(d->OisModeSet(6), 0);
    d->OisPositionSet(1280, -2560);
    for (int i = 0; i < 50; ++i) {
      now += 1000000;
      d->TimerEvent(nullptr, 0);
      d->I2CEvent(nullptr, 0);
    }
    CLensCtrlDrv::sOisPositionReadback rb{};
    ASSERT_EQ(d->OisPositionGet(&rb), 0);
    EXPECT_NE(rb.x, 0);
    uint32_t words[9];
    std::memset(words, 0xA5, sizeof words);
    EXPECT_EQ(lens->ApsPositionGet(1, words), 0u);
    EXPECT_EQ(static_cast<int32_t>(words[7]), rb.x);
    EXPECT_EQ(static_cast<int32_t>(words[8]), rb.y);
  });
}

// A focus driver whose start finds no ISP timer left answers 1 with its
// line.
TEST_F(CameraLensController, AFocusDriverWithoutAnActuatorRefusesTheHostsPosition) {
  With([&] {
    CLensCtrlDrv bare("LensDrv2", nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0}, 2, 1000, nullptr);
    CLensCtrlAfDrv a("LensAfDrv2", nullptr, 2, &bare, 0);
    yomble::testing::Clear();
    EXPECT_EQ(a.FocusPositionSet(0x42, 10), 1);
    EXPECT_TRUE(Logged("LensAfDrv2: There is no AF driver!\n"));
    EXPECT_EQ(a.PendingTag(), 0x42u);
  });
}

TEST_F(CameraLensController, AFocusDriverStartWithoutAStepTimerFails) {
  With([&] {
    camera::fakes::FocusActuator actuator("AF", nullptr, smb);
    CLensCtrlDrv d("LensDrv3", nullptr, &actuator, nullptr, nullptr, nullptr, {0, 0}, 3, 1000, nullptr);
    CLensCtrlAfDrv a("LensAfDrv3", nullptr, 3, &d, 0);
    CISPTimer* const t0 = CSystemConfigurator::instance->ISPTimerGet();
    CISPTimer* const t1 = CSystemConfigurator::instance->ISPTimerGet();
    yomble::testing::Clear();
    EXPECT_EQ(a.Start(), 1);
    EXPECT_TRUE(Logged("LensAfDrv3: Start: Could not get AF step timer\n"));
    if (t0) CSystemConfigurator::instance->ISPTimerReturn(t0);
    if (t1) CSystemConfigurator::instance->ISPTimerReturn(t1);
    EXPECT_EQ(a.Start(), 0);
    EXPECT_NE(a.StepTimer(), nullptr);
  });
}

TEST_F(CameraLensController, TheFocusMoveFollowsTheRunModeInUse) {
  With([&] {
    camera::fakes::FocusActuator af("AF", nullptr, nullptr);
    af.ClosedLoopFocusSearchLimitsSet(25600, static_cast<uint32_t>(-25600));
    CLensCtrlDrv d("LensDrv0", nullptr, &af, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
    struct Case {
      uint32_t mode;
      sLCCmdMoveToPosition cmd;
      int32_t closedLoop;
      uint16_t position;
    } const cases[] = {
        {1, {128, 0, 0}, 100, 128},     // -25600 + trunc(51200 x 128 / 255)
        {3, {255, 0, 0}, 25600, 255},
        {6, {0, 0, 0}, -25600, 0},
        {9, {64, 0, 0}, -25600 + 12850, 0},  // the velocity-limited move is the actuator's
        {0, {40, 0x8000, 1}, 0, 40},    // moved, with its fraction
        {8, {41, 0, 0}, 0, 41},
    };
    for (auto const& c : cases) {
      d.apsRunMode = c.mode;
      d.closedLoopTarget = 0;
      af.CurrentPositionSet(0);
      EXPECT_EQ(d.MoveToPosition(&c.cmd), 0) << c.mode;
      EXPECT_EQ(d.closedLoopTarget, c.closedLoop) << c.mode;
      EXPECT_EQ(af.CurrentPositionGet(), c.position) << c.mode;
    }
    EXPECT_EQ(d.MoveToPosition(nullptr), 1);
    CLensCtrlDrv bare("LensDrv1", nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0}, 1, 1000, nullptr);
    sLCCmdMoveToPosition const m{10, 0, 0};
    EXPECT_EQ(bare.MoveToPosition(&m), 1);  // no actuator
    EXPECT_EQ(bare.GetLensPosition(), 0u);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(nullptr), 0x7fffffffu);
  });
}

TEST_F(CameraLensController, DirectCallsAndSpecialFunctionsOfTheController) {
  With([&] {
    auto lens = Controller();
    EXPECT_EQ(lens->SpecialFn(0, 0, 0, 2), 0u);
    EXPECT_EQ(lens->SpecialFn(0, 0, 0, 1), 0u);
    EXPECT_EQ(lens->SpecialFn(1, 2, 3, 4), 0u);
    lens->SetAdjacentLensPosition(0, 12, -34);
    EXPECT_EQ(lens->Driver(0)->AdjacentLensPosition().x, 12);
    EXPECT_EQ(lens->Driver(0)->AdjacentLensPosition().y, -34);
    lens->SetAdjacentLensPosition(7, 1, 1);
    EXPECT_TRUE(Logged("ERR: WendoLensController: adjacent lens position for channel 7"));
    EXPECT_EQ(lens->GetLensPosition(0), 0u);  // no stabiliser
    EXPECT_EQ(lens->GetLensPosition(9), 0u);
    EXPECT_EQ(lens->PropertyWrite(0, 0x5c3, 1), 0u);
    EXPECT_EQ(lens->Driver(0)->clToOlMapping, 1);
  });
}


TEST_F(CameraLensController, AnAutoFocusRequestOnPinThreeSlewsTheLens) {
  With([&] {
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    ASSERT_EQ(af->FocusStart(), 0);  // the frames run: the lens to its resume position, 0
    Steps(*lens, 0);
    EXPECT_EQ(actuator->CurrentPositionGet(), 0);
    struct Case {
      size_t length;
      uint16_t target;
      uint16_t after;
    } const cases[] = {{1144, 1, 1}, {600, 50, 1}, {2048, 3, 3}};
    for (auto const& c : cases) {
      std::vector<uint8_t> request(c.length, 0);
      std::memcpy(request.data() + 8, &c.target, 2);
      CBuffer b(nullptr, false);
      uint64_t const a = reinterpret_cast<uintptr_t>(request.data());
      uint32_t const size = static_cast<uint32_t>(c.length), stride = 0;
      b.Link(0, 1, &a, &size, &stride, &size);
      CBuffer* in[1] = {&b};
      lens->Frame(0, 3, 1, in);
      Steps(*lens, 0);
      EXPECT_EQ(actuator->CurrentPositionGet(), c.after) << c.length;
      EXPECT_EQ(b.GetRetain(), CBuffer::kFree) << c.length;  // released whatever its size
    }
    EXPECT_TRUE(Logged("ERR: LensAfDrv0: focus request of 600 bytes is shorter than its 1144-byte record: refused"));
    // 0 -> 1 stepped up in quarters on the model, then 1 -> 3 in halves.
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{6400, 0, 16, 32, 48, 64, 96, 128, 160, 192}));
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
  });
}


TEST_F(CameraLensController, TheFocusDriversDebugSettings) {
  With([&] {
    auto lens = Controller();
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    EXPECT_EQ(af->SpecialFn(0, 100, 4, (40000ull << 32) | 2000), 0u);
    sICSlewConfig const& inf = af->Focus().Above();
    EXPECT_EQ(inf.config[1], 100);  // soft-landing limit
    EXPECT_EQ(inf.config[0], 4);    // step size
    EXPECT_EQ(inf.settlingUs, 40000u);
    EXPECT_EQ(inf.stepDelayUs, 2000u);
    struct Case {
      unsigned long long b, c, d;
      bool infinity;
      uint32_t sICSlewConfig::*field32;
      uint8_t sICSlewConfig::*field8;
      uint32_t value;
    } const cases[] = {
        {301, 5, 777, false, &sICSlewConfig::stepDelayUs, nullptr, 777},
        {302, 2, 1500, true, &sICSlewConfig::secondDelayUs, nullptr, 1500},
        {305, 1, 0, false, nullptr, &sICSlewConfig::enable, 1},
        {306, 7, 0, true, nullptr, &sICSlewConfig::maxStep, 7},
        {309, 3, 0, false, nullptr, &sICSlewConfig::flag, 3},
        {310, 99, 0, true, &sICSlewConfig::extra, nullptr, 99},
    };
    for (auto const& c : cases) {
      EXPECT_EQ(af->SpecialFn(0, c.b, c.c, c.d), 0u) << c.b;
      sICSlewConfig const& block = c.infinity ? af->Focus().Above() : af->Focus().Below();
      uint32_t const got = c.field32 ? block.*(c.field32) : block.*(c.field8);
      EXPECT_EQ(got, c.value) << c.b;
    }
    EXPECT_EQ(af->SpecialFn(0, 512, 0, 0), 0u);
    EXPECT_EQ(af->extraFrameDelay, 0);
    yomble::testing::Clear();
    EXPECT_EQ(af->SpecialFn(0, 511, 1, 0), 0u);
    EXPECT_TRUE(Logged("LensAfDrv0: SpecialFn: Mult step control debug enabled"));
    af->SpecialFn(0, 511, 0, 0);
    EXPECT_EQ(af->SpecialFn(0, 400, 1, 0), 1u);
    EXPECT_TRUE(Logged("LensAfDrv0: SpecialFn: Unsupported param 0x190 arg1 0x1"));
    EXPECT_TRUE(Logged("LensAfDrv0: SpecialFn Help [param] [arg1] [arg2] [arg3]"));
    EXPECT_EQ(af->SpecialFn(2, 0, 0, 0), 1u);
    EXPECT_TRUE(Logged("LensAfDrv0: SpecialFn: Unsupported args 0x2 0 0 0"));
    yomble::testing::Clear();
    EXPECT_EQ(af->SpecialFn(1, 0, 0, 0), 0u);
    EXPECT_TRUE(Logged("LensAfDrv0: infinitySettings vcmSoftLandingStepDelay 2000\n"));
    // 255 is the highest soft-landing limit the command takes.
    EXPECT_EQ(af->SpecialFn(0, 255, 4, 0), 0u);
    EXPECT_EQ(af->Focus().Above().config[1], 255);
  });
}


TEST_F(CameraLensController, AMoveThatEndsBeforeTheNextFrameCountsAsSettledAtOnce) {
  With([&] {
    auto lens = Controller();
    ASSERT_EQ(lens->ChannelStart(0), 0u);
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    auto& recorder = camera::fakes::Recorder::Instance();
    af->frameUs = 33333;
    af->windowHeight = 480;
    af->focusWindowBottom = 100;  // the focus window's last row 48: 3312 us of rows
    struct Case {
      uint64_t readoutUs, nowUs;
      uint8_t check;
      unsigned long queued;
    } const cases[] = {
        // 3000 us of travel, 30 ms into the frame: 3333 us left plus the
        // window's rows: settled at once.
        {1000, 31000, 1, 0},
        // The same with the check off: the frame count decides (2).
        {1000, 31000, 0, 1},
    };
    uint16_t target = 90;
    for (auto const& c : cases) {
      af->VBlankProcessingSet(false, c.readoutUs);
      af->frameUs = 33333;  // (the readout sync works out its own from the previous one)
      recorder.Default("IspTimeCodeGet", 6 * c.nowUs);
      af->elapsedCheck = c.check;
      EXPECT_EQ(af->ProcessAFSensitiveUpdate(target, false, 0), 2);
      EXPECT_EQ(af->UpdatesQueued(), c.queued) << int(c.check);
      target = target == 90 ? 100 : 90;
      recorder.Default("IspTimeCodeGet", 0);
      Steps(*lens, 0);
    }
    // The queued one: the next frame's visit ends it (its count was 1).
    EXPECT_EQ(af->UpdateAFDelayedList(), 1u);
    EXPECT_EQ(af->UpdatesQueued(), 0u);
    EXPECT_EQ(lens->ChannelStop(0, 100), 0u);
  });
}

// One buffer of a frame's message over its own bytes: linked (count 1) for
// each frame, as a pool hands it out.
struct FramePlane {
  explicit FramePlane(size_t bytes, uint8_t fill = 0) : bytes(bytes, fill) {}
  CBuffer* Linked() {
    uint64_t const a = reinterpret_cast<uintptr_t>(bytes.data());
    uint32_t const size = static_cast<uint32_t>(bytes.size()), stride = 0;
    buffer.Link(0, 1, &a, &size, &stride, &size);
    return &buffer;
  }
  sMetaData& Meta() { return *reinterpret_cast<sMetaData*>(bytes.data()); }
  sLensFrameMeta& Lens() { return *MetaDataLens(&Meta()); }
  std::vector<uint8_t> bytes;
  CBuffer buffer{nullptr, false};
};

// The lens part of a frame's record, at the byte the later stages read it
// (behind the analysis filters' fields, clear of the phase-detection view
// behind the focus part).
template <class T>
T LensField(FramePlane const& p, size_t offset) {
  return At<T>(p.bytes, 10632 + offset);
}

// The frame's record takes the lens values the host gets for the same
// frame (the stabiliser's mode, status, coil current, adjacent-lens
// differences, disturbance estimate and mean position twice, the mean
// object distance), and the next record each channel's logical focus
// position at this channel's object distance; short planes and absent
// buffers are left alone.
TEST_F(CameraLensController, TheFrameRecordCarriesTheFramesLensValuesAndEveryChannelsFocusPosition) {
  With([&] {
    actdev::FocusPlant plant{actdev::FocusPlant::Config{}};
    actdev::StagePlant stage;
    uint64_t now = 0;
    lenstest::PlantActuator af(&plant, &now);
    lenstest::StageOis ois(&stage, &now);
    FramePlane meta(sizeof(sMetaData)), next(sizeof(sMetaData)), input(64), shortMeta(5000, 0xEE);
    auto host = HostRecord(8192, 0x100, 0x400);
    FramePlane hostPlane(0);
    hostPlane.bytes = host;
    auto lens = Started();
    ASSERT_EQ(lens->SetupLensDeviceByChannel(1, &af, &ois, nullptr, nullptr), 0u);
    CLensCtrlDrv* d = lens->Driver(1);
    ASSERT_EQ(d->OisModeSet(6), 0);
    ASSERT_EQ(lens->ApsModeSet(1, 1), 0u);
    af.ClosedLoopFocusSearchLimitsSet(25600, static_cast<uint32_t>(-25600));
    d->OisPositionSet(1280, -2560);
    lens->SetAdjacentLensPosition(1, 300, -700);
    for (int32_t& p : next.Lens().logicalFocusPosition) p = -1;
    for (int i = 0; i < 50; ++i) {
      now += 1000000;
      d->TimerEvent(nullptr, 0);
      d->I2CEvent(nullptr, 0);
    }
    CBuffer* in[6] = {nullptr, meta.Linked(), hostPlane.Linked(), input.Linked(), next.Linked(), nullptr};
    lens->Frame(1, 0, 6, in);
    std::vector<uint8_t> const& h = hostPlane.bytes;
    uint32_t const L = 0x100;
    // Offsets in the record's lens part, as the readers take them.
    EXPECT_EQ(LensField<uint32_t>(meta, 8), 6u);  // the stabiliser mode
    EXPECT_EQ(LensField<uint32_t>(meta, 8), At<uint32_t>(h, L + 0x1ac));
    EXPECT_EQ(LensField<uint32_t>(meta, 12), 1u);  // the lens status word
    EXPECT_EQ(LensField<uint32_t>(meta, 12), At<uint32_t>(h, L + 0x1a4));
    EXPECT_EQ(LensField<uint32_t>(meta, 16), At<uint32_t>(h, L + 0x1a8));
    EXPECT_EQ(LensField<uint32_t>(meta, 20), At<uint32_t>(h, L + 0x1d0));
    EXPECT_EQ(LensField<uint16_t>(meta, 24), At<uint16_t>(h, L + 0x1c8));
    EXPECT_NE(At<uint32_t>(h, L + 0x1c0), At<uint32_t>(h, L + 0x1c4));
    EXPECT_NE(At<int32_t>(h, L + 0x1e4), At<int32_t>(h, L + 0x1e8));
    EXPECT_NE(At<uint32_t>(h, L + 0x208), At<uint32_t>(h, L + 0x20c));
    EXPECT_EQ(LensField<uint32_t>(meta, 28), At<uint32_t>(h, L + 0x1c0));
    EXPECT_EQ(LensField<uint32_t>(meta, 32), At<uint32_t>(h, L + 0x1c4));
    EXPECT_EQ(LensField<int32_t>(meta, 36), At<int32_t>(h, L + 0x1e4));
    EXPECT_EQ(LensField<int32_t>(meta, 40), At<int32_t>(h, L + 0x1e8));
    int32_t const x256 = At<int32_t>(h, L + 0x264), y256 = At<int32_t>(h, L + 0x268);
    EXPECT_NE(x256, 0);
    EXPECT_NE(y256, 0);
    EXPECT_EQ(LensField<int32_t>(meta, 44), x256);
    EXPECT_EQ(LensField<int32_t>(meta, 48), y256);
    EXPECT_EQ(LensField<int32_t>(meta, 52), x256);  // the second place
    EXPECT_EQ(LensField<int32_t>(meta, 56), y256);
    EXPECT_NE(At<uint32_t>(h, L + 0x208), 0u);
    EXPECT_EQ(LensField<uint32_t>(meta, 60), At<uint32_t>(h, L + 0x208));  // the mean object distance
    // The next record: channel 1's position at its own object distance in
    // the closed loop, 0 for the channels without a driver.
    int32_t distance = 0, optical = 0;
    ASSERT_EQ(lens->ApsDistanceGet(1, &distance, &optical), 0u);
    int expected = 0;
    af.APSGetZLogicalFocusPosFromObjectDist(distance, static_cast<eLCAbsolutePositionSystemMode>(1), &expected);
    EXPECT_NE(expected, 0);
    for (unsigned c = 0; c < 4; ++c)
      EXPECT_EQ(LensField<int32_t>(next, 84 + 4 * c), c == 1 ? expected : 0) << c;
    // The focus driver holds the next record; the others go back.
    for (CBuffer* b : in) {
      if (b) {
        EXPECT_EQ(b->GetRetain(), b == &next.buffer ? 1 : CBuffer::kFree);
      }
    }
    // A plane shorter than the record, absent buffers 3 and 4: nothing
    // written into either, nothing held.
    std::vector<uint8_t> const before = shortMeta.bytes;
    CBuffer* bad[5] = {nullptr, shortMeta.Linked(), hostPlane.Linked(), nullptr, shortMeta.Linked()};
    shortMeta.buffer.Retain(false, false);  // in the message twice
    lens->Frame(1, 0, 5, bad);
    EXPECT_EQ(shortMeta.bytes, before);
    EXPECT_EQ(shortMeta.buffer.GetRetain(), CBuffer::kFree);
  });
}

// The AF-metadata-done semaphore a frame's record names is signalled once
// the lens controller has taken the frame, with or without the channel's
// drivers; one that cannot be signalled is logged and the frame goes on.
TEST_F(CameraLensController, TheFramesMetadataDoneSemaphoreIsSignalledOnceTheFrameIsTaken) {
  With([&] {
    FramePlane meta(sizeof(sMetaData));
    auto lens = Controller();
    lens->DbgLevelSet(kDbgLevelError);
    ASSERT_NE(CSemaphorePool::instance, nullptr);
    long const sema = CSemaphorePool::instance->ObjectAcquire();
    ASSERT_NE(sema, 0);
    for (unsigned long ch : {0ul, 3ul}) {  // with drivers, without
      KS_pend(sema);
      ASSERT_NE(KS_inqsema(sema), SEMA_DONE);
      meta.Lens().afMetaDoneSema = sema;
      CBuffer* in[2] = {nullptr, meta.Linked()};
      lens->Frame(ch, 0, 2, in);
      EXPECT_EQ(KS_inqsema(sema), SEMA_DONE) << ch;
    }
    // The semaphore's handle sits at byte 10,632 of the record.
    EXPECT_EQ(At<int64_t>(meta.bytes, 10632), sema);
    yomble::testing::Clear();
    meta.Lens().afMetaDoneSema = 0x7fffff;  // no such semaphore
    CBuffer* in[2] = {nullptr, meta.Linked()};
    lens->Frame(0, 0, 2, in);
    EXPECT_TRUE(Logged("WendoLensController: FrameInput: ch 0 AF meta done SEMA signal failed 6"));
    EXPECT_EQ(meta.buffer.GetRetain(), CBuffer::kFree);
  });
}

// The phase-detection view behind the focus part (byte 5,400 to 5,623)
// belongs to the algorithm control: a frame input leaves it as it is, and
// the frame number it opens with (a buffer comes back with an earlier
// frame's view) is never taken for a semaphore to signal.
TEST_F(CameraLensController, TheFrameInputLeavesThePhaseDetectionViewAndSignalsNoSemaphoreFromIt) {
  With([&] {
    FramePlane meta(sizeof(sMetaData));
    auto lens = Controller();
    ASSERT_NE(CSemaphorePool::instance, nullptr);
    long const sema = CSemaphorePool::instance->ObjectAcquire();
    ASSERT_NE(sema, 0);
    KS_pend(sema);
    for (size_t k = 5400; k < 5624; ++k) meta.bytes[k] = static_cast<uint8_t>(k * 7);
    int64_t const frame = sema;
    std::memcpy(&meta.bytes[5400], &frame, sizeof frame);
    std::vector<uint8_t> const before(meta.bytes.begin() + 5400, meta.bytes.begin() + 5624);
    for (unsigned long ch : {0ul, 3ul}) {  // with drivers, without
      CBuffer* in[2] = {nullptr, meta.Linked()};
      lens->Frame(ch, 0, 2, in);
      EXPECT_NE(KS_inqsema(sema), SEMA_DONE) << ch;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), meta.bytes.begin() + 5400)) << ch;
    }
  });
}

// The focus driver's record of each frame: the next buffer becomes the
// current one (held until the next frame's), its focus section carried
// over from the current one unless a request reached it, with the
// actuator's sensitivity, hyper-focal position and default focus values;
// the host's focus fields and their copy follow once it is taken.
TEST_F(CameraLensController, TheFocusDriverHoldsEachFramesRecordAndCarriesItsFocusSectionOver) {
  With([&] {
    using A = sAFMetaData;
    FramePlane meta(sizeof(sMetaData)), input(64), records[4] = {FramePlane(sizeof(sMetaData)), FramePlane(sizeof(sMetaData)),
                                                                 FramePlane(sizeof(sMetaData)), FramePlane(sizeof(sMetaData))};
    FramePlane hostPlane(0), copyPlane(0);
    camera::fakes::FocusActuator* actuator = nullptr;
    auto lens = Controller(&actuator);
    CLensCtrlAfDrv* af = lens->AfDriver(0);
    ASSERT_NE(af, nullptr);
    auto applied = [](FramePlane& p) { return p.bytes.data() + offsetof(sMetaData, focus) + offsetof(sAFFrameMeta, applied); };
    auto frame = [&](FramePlane* next, FramePlane* in3) {
      hostPlane.bytes = HostRecord(8192, 0x100, 0x400);
      copyPlane.bytes = HostRecord(8192, 0x100, 0x400);
      CBuffer* in[6] = {nullptr, meta.Linked(), hostPlane.Linked(), in3 ? in3->Linked() : nullptr,
                        next ? next->Linked() : nullptr, copyPlane.Linked()};
      lens->Frame(0, 0, 6, in);
    };
    // The first record: nothing held before it, so no host focus fields.
    yomble::testing::Clear();
    frame(&records[0], &input);
    EXPECT_TRUE(Logged("LensAfDrv0: UpdateInternalMetaData: Unexpected NULL metadata ptr!"));
    EXPECT_TRUE(af->Running());
    EXPECT_EQ(records[0].buffer.GetRetain(), 1);  // held
    EXPECT_EQ(hostPlane.bytes[0x400 + S::kFocusTag], 0xEE);
    // The second: marked valid, other request bits than the held one's
    // (none of its low three set): the focus section comes from the held
    // one, all 1,144 bytes, but for its own valid and done bytes.
    uint8_t* const r0 = applied(records[0]);
    std::memset(r0, 0x11, A::kSize);
    Put16(r0 + A::kStatus, 0x10);
    uint8_t* const r1 = applied(records[1]);
    r1[A::kValid] = 1;
    r1[A::kDone] = 5;
    Put16(r1 + A::kStatus, 0x20);
    frame(&records[1], &input);
    EXPECT_EQ(records[0].buffer.GetRetain(), CBuffer::kFree);  // released
    EXPECT_EQ(records[1].buffer.GetRetain(), 1);
    EXPECT_EQ(af->CurrentMetaData(), &records[1].buffer);
    EXPECT_EQ(At<uint16_t>(records[1].bytes, offsetof(sMetaData, focus) + offsetof(sAFFrameMeta, applied) + 0), 0x10u);
    EXPECT_EQ(r1[10], 1);  // valid
    EXPECT_EQ(r1[11], 5);  // done
    EXPECT_EQ(r1[12], 0x11);
    EXPECT_EQ(r1[1143], 0x11);
    EXPECT_EQ(r1[1144], 0);  // no more
    // The host's focus fields, and their copy.
    for (auto const* v : {&hostPlane.bytes, &copyPlane.bytes}) {
      EXPECT_EQ(At<uint32_t>(*v, 0x400 + S::kFocusTag), CLensCtrlAfDrv::kNoTag);
      EXPECT_EQ(At<uint16_t>(*v, 0x400 + S::kFocusPosition), af->LensPosition());
      EXPECT_EQ(At<uint16_t>(*v, 0x400 + S::kFocusMoving), af->FramesPending() ? 1u : 0u);
      EXPECT_EQ(At<uint16_t>(*v, 0x400 + S::kOpenLoopPosition), af->LensPosition());
    }
    // The actuator's values in the record's lens part.
    float sensitivity = 0.0f;
    actuator->GetAFSensitivityUmPerFwDac(static_cast<eLCAbsolutePositionSystemMode>(0), &sensitivity);
    EXPECT_EQ(At<float>(records[1].bytes, 10632 + 64), sensitivity);
    float d[3] = {};
    actuator->GetDefaultFocusPositionInfo(actuator->GetNominalEFL(), 0.0f, sensitivity, &d[0], &d[1], &d[2]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(At<float>(records[1].bytes, 10632 + 72 + 4 * k), d[k]) << k;
    // Records that keep their own section: one not marked valid, one
    // with the held one's request bits, one after a held one whose request
    // is still being applied (a low bit).
    struct Keep {
      char const* name;
      uint8_t valid;
      uint16_t bits, heldBits;
    } const keeps[] = {{"not valid", 0, 0x20, 0x10}, {"the same bits", 1, 0x10, 0x10}, {"bit 0 held", 1, 0x20, 0x11},
                       {"bit 2 held", 1, 0x20, 0x14}};
    for (size_t k = 0; k < std::size(keeps); ++k) {
      FramePlane& held = records[1 + k % 2];
      FramePlane& next = records[2 - k % 2];
      std::memset(applied(held), 0x33, A::kSize);
      Put16(applied(held) + A::kStatus, keeps[k].heldBits);
      std::memset(applied(next), 0, A::kSize);
      applied(next)[A::kValid] = keeps[k].valid;
      Put16(applied(next) + A::kStatus, keeps[k].bits);
      ASSERT_EQ(af->CurrentMetaData(), &held.buffer) << keeps[k].name;
      frame(&next, &input);
      EXPECT_EQ(applied(next)[A::kSize - 1], 0) << keeps[k].name;
      EXPECT_EQ(af->CurrentMetaData(), &next.buffer) << keeps[k].name;
      EXPECT_EQ(held.buffer.GetRetain(), CBuffer::kFree) << keeps[k].name;
    }
    // One more the ordinary way, into records[3].
    std::memset(applied(records[1]), 0x44, A::kSize);
    Put16(applied(records[1]) + A::kStatus, 0x40);
    applied(records[3])[A::kValid] = 1;
    frame(&records[3], &input);
    EXPECT_EQ(applied(records[3])[A::kSize - 1], 0x44);
    // Malformed: no plane in buffer 3, a next record's plane too short.
    struct Case {
      char const* name;
      bool inputPlane;
      size_t nextBytes;
    } const cases[] = {{"buffer 3 without a plane", false, sizeof(sMetaData)},
                       {"a short next record", true, sizeof(sMetaData) - 1}};
    for (auto const& c : cases) {
      FramePlane shortNext(c.nextBytes);
      CBuffer planeless(nullptr, false);
      planeless.Link(0, 0, nullptr, nullptr, nullptr, nullptr);
      yomble::testing::Clear();
      hostPlane.bytes = HostRecord(8192, 0x100, 0x400);
      CBuffer* in[6] = {nullptr, meta.Linked(), hostPlane.Linked(), c.inputPlane ? input.Linked() : &planeless,
                        shortNext.Linked(), nullptr};
      lens->Frame(0, 0, 6, in);
      EXPECT_TRUE(Logged("LensAfDrv0: UpdateInternalMetaData: Invalid NULL metadata input!")) << c.name;
      EXPECT_EQ(hostPlane.bytes[0x400 + S::kFocusTag], 0xEE) << c.name;
      EXPECT_EQ(af->CurrentMetaData(), &records[3].buffer) << c.name;  // the held one stays
      EXPECT_EQ(shortNext.buffer.GetRetain(), CBuffer::kFree) << c.name;
    }
    // Without buffers 3 and 4 the host still gets the lens.
    frame(nullptr, nullptr);
    EXPECT_EQ(At<uint32_t>(copyPlane.bytes, 0x400 + S::kFocusTag), CLensCtrlAfDrv::kNoTag);
    // The controller's end gives the held record back.
    lens.reset();
    EXPECT_EQ(records[3].buffer.GetRetain(), CBuffer::kFree);
  });
}

}  // namespace
