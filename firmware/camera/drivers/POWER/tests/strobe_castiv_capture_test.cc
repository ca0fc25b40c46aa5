// The capture's projector control driving the flood and dot projector's
// driver on the projector chip model: the driver's templates as the
// capture's mode table, a host pattern played frame by frame onto the
// chip, protection frames, an over-limit host mode held to the chip's
// limits, and the thermal cut-off seen through the capture's temperature
// reads. The chip model checks every firing against the permission,
// watchdog and thermal state.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/fakes/recorder.h"
#include "camera/ic_projector.h"
#include "camera/strobe_castiv.h"
#include "camera_devices/projector_chips.h"
#include "capture.h"
#include "ic_projector_fixture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camdev::ProjectorChip;
using camera::ic_testing::TestHost;
using camera::testing::IspRig;

constexpr unsigned kBus = 1;
constexpr uint32_t kPeriodUs = 33333;

class CameraCastivCapture : public ::testing::Test {
 protected:
  CameraCastivCapture() {
    rig.hw.i2cBus[kBus].Attach(ProjectorChip::kAddress, &chip);
    rig.hw.i2cBus[kBus].Attach(camdev::CapacitanceChip::kAddress, &hn);
    chip.SetLimitCodes(200, 200, 100);
    chip.SetHwVersion(3);
    std::vector<uint8_t> map(216, 0);
    map[0] = 5;
    map[11] = 0x51;
    hn.SetOtpMap(map);
    // The capture asks for the companion's status 0x15 (enabled).
    hn.SetStatus(0x15);
    camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", 0);
  }
  void With(std::function<void(CStrobeCastiv&, CICProjector&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* smb = new CSMBusController("Smb01", nullptr,
                                       CSMBusController::kBlock0 + kBus * CSMBusController::kBlockStride, kBus, 20);
      KS_delay(0, 2);
      std::unique_ptr<CStrobeDriver> d(CStrobeCastiv::IsAttached(smb, "StrobeCastiv", nullptr, 0, nullptr));
      KS_delay(0, 5);
      ASSERT_NE(d, nullptr);
      auto* castiv = static_cast<CStrobeCastiv*>(d.get());
      driver = castiv;
      {
        CICProjector p(&host, "IC3");
        p.StrobeSet(castiv);
        p.Init();
        projector = &p;
        body(*castiv, p);
        p.Stop(false);
        projector = nullptr;
      }
      driver = nullptr;
      d.reset();
      KS_delay(0, 5);
      delete smb;
    });
  }
  sICProjectorFrame Frame() {
    sICProjectorFrame f;
    f.syncUs = host.code / 6;
    f.periodUs = kPeriodUs;
    f.rate = static_cast<uint32_t>(256000000ull / kPeriodUs);
    f.counter = frames;
    return f;
  }
  // The host's sequence: step i plays mode m r times, then the end.
  void Pattern(std::vector<std::pair<uint32_t, uint32_t>> const& steps) {
    uint32_t i = 0;
    auto step = [&](uint32_t mode, uint32_t repeat) {
      ProjectorMode m;
      for (auto& g : m.pulse) g = {0xFFFFFFFF, -1, -1};
      m.flags = 0xA0000000;
      m.entry = i++;
      projector->ProjectorLUTUpdate(&m, mode, repeat);
    };
    for (auto const& s : steps) step(s.first, s.second);
    step(64, 0);
  }
  // One frame: the chip pulses what it is armed with, then the capture's
  // frame sync programs the next. Returns the template fired: '1' (IOUT1
  // 1529 mA), '3' (with IOUT0 1824 mA), '6' (IOUT1 394 mA), '-' dark.
  char RunFrame() {
    bool const lit = chip.Pulse() && (chip.Get(0x4B) || chip.Get(0x4C));
    char fired = '-';
    if (lit && chip.Get(0x4B) == driver->GetCurrentCode(1824000, 0)) fired = '3';
    else if (lit && chip.Get(0x4C) == driver->GetCurrentCode(1529000, 1)) fired = '1';
    else if (lit && chip.Get(0x4C) == driver->GetCurrentCode(394000, 1)) fired = '6';
    ++frames;
    host.Advance(200);
    projector->FrameSync(Frame());
    host.Advance(kPeriodUs - 200);
    KS_delay(0, 2);
    return fired;
  }

  IspRig rig;
  ProjectorChip chip{0x01B6, 0x10, CStrobeCastiv::armValue};
  camdev::CapacitanceChip hn;
  TestHost host;
  CICProjector* projector = nullptr;
  CStrobeCastiv* driver = nullptr;  // the driver under test, for its current codes
  uint32_t frames = 0;
};

TEST_F(CameraCastivCapture, TheHostsPatternFiresTheTemplatesFrameByFrame) {
  With([&](CStrobeCastiv& d, CICProjector& p) {
    d.AllowOn();
    // The capture's mode table starts from the driver's templates.
    ASSERT_NE(p.Lut(1), nullptr);
    EXPECT_EQ(p.Lut(1)->mode.pulse[0].current, 1529u);
    EXPECT_EQ(p.Lut(3)->mode.pulse[1].current, 1824u);
    EXPECT_EQ(p.Lut(6)->mode.pulse[0].current, 394u);
    Pattern({{1, 1}, {3, 1}, {6, 1}});
    p.ProjectorSeqCreate(true);
    p.Start(Frame());
    KS_delay(0, 2);
    EXPECT_EQ(p.RunState(), CICProjector::kRunning);
    EXPECT_TRUE(chip.Armed());
    std::string fired;
    for (int i = 0; i < 7; ++i) fired += RunFrame();
    // The first step also lights the frame of the start.
    EXPECT_EQ(fired, "1136136");
    EXPECT_GT(chip.Firings().size(), 3u);
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

TEST_F(CameraCastivCapture, ProtectionLetsFramesOneTwelveAndTwentyThreeFire) {
  With([&](CStrobeCastiv& d, CICProjector& p) {
    d.AllowOn();
    Pattern({{3, 1}});
    p.ProjectorSeqCreate(true);
    p.Start(Frame());
    KS_delay(0, 2);
    d.EnterProtectionMode(true, 0);
    std::vector<int> lit, depth;
    std::vector<uint32_t> currents, types;
    for (int frame = 1; frame <= 30; ++frame) {
      RunFrame();
      ProjectorMode const* m = d.ProjectorModeGet();
      if (m->pulse[0].current) {
        lit.push_back(frame);
        currents.push_back(m->pulse[0].current);
      }
      // The capture marks and types the frame by what the driver fires,
      // not by the host's step it was given.
      if (p.DepthFrame()) depth.push_back(frame);
      p.MetaUpdate(true, nullptr, 0);
      if (m->pulse[0].current) types.push_back(p.AE().projectorType);
    }
    EXPECT_EQ(lit, (std::vector<int>{1, 12, 23}));
    EXPECT_EQ(currents, (std::vector<uint32_t>{1529, 394, 394}));
    EXPECT_EQ(depth, lit);
    EXPECT_EQ(types, (std::vector<uint32_t>{4, 6, 6})) << "the flood-and-dot step, then the low dot template";
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

// The capture's own budget on the driver and the chip: an object reported
// too close, the budget reached ("Pulses exceed limit. Projector Off."),
// the capture goes on programming the host's pattern and the driver's
// protection lights one frame in eleven with its low dot template (394 mA);
// the capture marks those frames, and only those, as depth frames. When
// the report clears the projector is back on: the pattern fires every
// frame again and every frame is a depth frame.
TEST_F(CameraCastivCapture, HeldOffTheProjectorLightsOneFrameInElevenUntilTheReportClears) {
  With([&](CStrobeCastiv& d, CICProjector& p) {
    d.AllowOn();
    yomble::testing::Clear();
    Pattern({{1, 1}});
    p.ProjectorSeqCreate(true);
    p.Start(Frame());
    KS_delay(0, 2);
    p.PDESafetyUpdate(0x00010001, 1, host.code);
    for (int i = 0; i < 400 && p.Safety().state != 3; ++i) RunFrame();
    ASSERT_EQ(p.Safety().state, 3u);
    EXPECT_NE(yomble::testing::Snapshot().find("Pulses exceed limit. Projector Off."), std::string::npos);
    // Each frame: what the chip fired at its start, and whether the capture
    // marks the frame its sync programmed a depth frame.
    std::string fired, depth;
    for (int i = 0; i < 34; ++i) {
      fired += RunFrame();
      depth += p.DepthFrame() ? 'D' : '-';
    }
    // The budget's last pulse, then the driver's every eleventh; a frame
    // is marked at its sync, the chip fires it at the next.
    EXPECT_EQ(fired, "1-----------6----------6----------");
    EXPECT_EQ(depth, "-----------D----------D----------D");
    p.PDESafetyUpdate(0, 0, host.code);
    fired.clear();
    depth.clear();
    for (int i = 0; i < 5; ++i) {
      fired += RunFrame();
      depth += p.DepthFrame() ? 'D' : '-';
    }
    EXPECT_EQ(fired, "61111");
    EXPECT_EQ(depth, "DDDDD");
    EXPECT_NE(yomble::testing::Snapshot().find("Pulses resumed. Projector Back On."), std::string::npos);
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

TEST_F(CameraCastivCapture, AnOverLimitHostModeIsHeldToTheChipsLimits) {
  chip.SetLimitCodes(200, 100, 100);  // IOUT1 at most 986 mA
  With([&](CStrobeCastiv& d, CICProjector& p) {
    d.AllowOn();
    ProjectorMode m = CStrobeCastiv::Template(1);
    m.pulse[0].current = 2500;
    p.ProjectorLUTUpdate(&m, 2, 0);
    Pattern({{2, 1}});
    p.ProjectorSeqCreate(true);
    p.Start(Frame());
    KS_delay(0, 2);
    for (int i = 0; i < 3; ++i) RunFrame();
    // The capture holds the entry to the limit the driver reports, and the
    // driver to its own.
    EXPECT_EQ(d.ProjectorModeGet()->pulse[0].current, 986u);
    EXPECT_EQ(chip.Get(0x4C), driver->GetCurrentCode(986000, 1));
    EXPECT_EQ(chip.Violations(), 0u);  // never above the chip's limit codes
  });
}

// The power-up handshake the capture runs when the host switches the
// projector on while it streams: the driver answers the state (3 active)
// and fills the raw register byte (0x38 armed); the capture reads the
// answer, so the armed chip is seen active at once and its companion
// enabled, with no invalid-state lines and no give-up after 100 tries.
TEST_F(CameraCastivCapture, ThePowerUpHandshakeSeesTheArmedChipActive) {
  With([&](CStrobeCastiv& d, CICProjector& p) {
    d.AllowOn();
    yomble::testing::Clear();
    p.ProjectorPowerOn(true);
    KS_delay(0, 2);
    EXPECT_TRUE(chip.Armed());
    std::string const log = yomble::testing::Snapshot();
    EXPECT_EQ(log.find("INVALID ProjectorState"), std::string::npos) << log;
    EXPECT_EQ(log.find("Projector state invalid!"), std::string::npos) << log;
    EXPECT_EQ(log.find("enable INVALID HL status"), std::string::npos) << log;
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

}  // namespace
