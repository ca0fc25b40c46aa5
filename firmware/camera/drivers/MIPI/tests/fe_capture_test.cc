// A scripted capture on the front end's model, as the capture filter runs
// one: the AXI-error, sensor-interface and source-done handlers registered
// and unmasked, sensor interface 0 routed to statistics unit 0 (564 + 566)
// and armed, its receiver brought up; the frame's bits arrive in order, the
// pattern sensor's frame lands in the output DMA's buffer, and the time
// codes never go back.
#include <string>
#include <vector>

#include "camera/config_drv.h"
#include "camera/fakes/recorder.h"
#include "camera/mipi_csi2.h"
#include "camera/sensor_interface.h"
#include "camera_devices/pattern_sensor.h"
#include "camera_devices/sensor_link.h"
#include "fe_fixture.h"
#include "soc/access.h"

namespace {

using camera_fe_testing::FrontEndTest;

std::vector<std::string>* seen = nullptr;

int Handler(void*, unsigned int status, eRivuInterruptSource source) {
  seen->push_back(std::to_string(source) + ":" + std::to_string(status));
  return 0;
}

class FrontEndCapture : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    seen = &calls;
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Script("ChipRevGet", std::vector<uint64_t>(8, 1));
  }
  void TearDown() override {
    seen = nullptr;
    FrontEndTest::TearDown();
  }
  // Sensor interface 0's output DMA in bank 0, programmed as the capture's
  // buffer set-up does (RAW10 in 16-bit words).
  static void ProgramOutputDma(CSensorInterfaceWendo& sif, uint16_t width, uint16_t height) {
    CDMADrv* dma = sif.OutputDMAGet();
    ASSERT_NE(dma, nullptr);
    dma->Config(width, height, static_cast<eDMAPixelFormat>(1), static_cast<eFEPixelPackType>(0),
                static_cast<eDMACompandExpandType>(0));
    dma->DMAConfigBaseStride(reinterpret_cast<void*>(kFrameMemory), static_cast<uint16_t>(width * 2));
    dma->Enable(true);
  }
  // The capture's handlers on sources 0, 1, 14 and 57, routed and armed.
  static void Register(CConfigDrv* drv) {
    for (int s : {0, 1, 14, 57}) {
      EXPECT_NE(drv->InterruptRegister(static_cast<eRivuInterruptSource>(s), Handler, nullptr), 0u);
      drv->Unmask(static_cast<eRivuInterruptSource>(s));
    }
  }
  static uint32_t Arm(CConfigDrv* drv) {
    drv->DataDestinationConfig(static_cast<eDataSource>(14), static_cast<eDataDestination>(564),
                               static_cast<eRegisterBank>(0));
    drv->DataDestinationConfig(static_cast<eDataSource>(14), static_cast<eDataDestination>(566),
                               static_cast<eRegisterBank>(0));
    drv->InSel(static_cast<eInSel>(9), static_cast<eDataDestination>(564));
    drv->InSel(static_cast<eInSel>(41), static_cast<eDataDestination>(566));
    return drv->SourceGo(static_cast<eDataSource>(14), static_cast<eRegisterBank>(0), static_cast<eRegisterBank>(0));
  }
  std::vector<std::string> calls;
};

// Frames timed by the model after the go (synthetic link): frame start,
// then at the end the frame's bits, the image written and source done.
TEST_F(FrontEndCapture, AnArmedFrameArrivesInOrderWithThePatternInTheBuffer) {
  camdev::PatternGeometry const g{320, 240, 10};
  fe.SetFrameSource(camdev::PatternFrames(g));
  fe.SetTiming(2 * TicksPerMs(), 30 * TicksPerMs());
  OnKernel([this, g] {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    // The receiver's bring-up for the sensor's 2 lanes at 800 Mbit/s.
    CMipiCsi2_Wendo rx("MIPI0", nullptr, reinterpret_cast<void*>(0x22BAB4000ull),
                       reinterpret_cast<void*>(0x22BAB8000ull), 18);
    rx.Reset();
    rx.DataFormatSet(static_cast<eFEPixelFormat>(1));
    rx.ResolSet(g.width, g.height);
    rx.DphyControl(true, static_cast<eCSO2LaneCnt>(2), 0, 800000000);
    rx.OnOff(true);
    std::vector<isp::PhyTestWrite> const phy = mipi.PhyWrites();
    ASSERT_EQ(phy.size(), 7u);
    EXPECT_EQ(phy[0], (isp::PhyTestWrite{0, 0, 0x02, 0x09}));
    EXPECT_EQ(phy[6], (isp::PhyTestWrite{0, 0, 0xE1, 0x01}));
    CSensorInterfaceWendo sif("SIF0", nullptr, reinterpret_cast<void*>(isp::kPipe0 + 0x8000),
                              reinterpret_cast<void*>(isp::kPipe1 + 0x8000));
    sif.Config(static_cast<uint16_t>(g.width), static_cast<uint16_t>(g.height), static_cast<eFEPixelFormat>(1));
    sif.Enable(true, false);
    ProgramOutputDma(sif, static_cast<uint16_t>(g.width), static_cast<uint16_t>(g.height));
    uint32_t before[2];
    drv->TimeCodeGet(&before[0], &before[1]);
    Register(drv);
    EXPECT_EQ(Arm(drv), 1u);               // read back armed
    EXPECT_EQ(Fe(0x318), 9u);              // sensor interface 0 into 564
    EXPECT_EQ(Fe(0x31C), 41u);
    KS_delay(0, 40);
    EXPECT_EQ(calls, (std::vector<std::string>{"1:4", "1:8", "14:16", "57:1"}));
    EXPECT_EQ(Fe(0x16C) & 1, 0u);          // go cleared at done
    // Statistics unit 0 was fed: its window-output and pipe bits, unclaimed.
    EXPECT_EQ(Fe(0x374), 1u << 30);
    EXPECT_EQ(Fe(0x068), 1u << 6);
    uint32_t after[2];
    drv->TimeCodeGet(&after[0], &after[1]);
    uint64_t const t0 = uint64_t{before[1]} << 32 | before[0], t1 = uint64_t{after[1]} << 32 | after[0];
    uint64_t const latched = uint64_t{Fe(0xDC)} << 32 | Fe(0xD8);
    EXPECT_LT(t0, latched);
    EXPECT_LT(latched, t1);
    EXPECT_GE(latched - t0, 2000u * 6);  // the frame started 2 ms after the go
    uint32_t sifLow = 0, sifHigh = 0;
    sif.TimeCodeGet(&sifLow, &sifHigh);
    EXPECT_EQ(uint64_t{sifHigh} << 32 | sifLow, latched);
    delete drv;
  });
  std::vector<uint16_t> pixels(size_t{g.width} * g.height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(frames[2 * i] | frames[2 * i + 1] << 8);
  camdev::PatternCheck const check = camdev::CheckPattern(g, pixels.data(), pixels.size());
  EXPECT_TRUE(check.ok) << check.Describe();
  EXPECT_EQ(check.frame, 0u);
  EXPECT_EQ(frames[pixels.size() * 2], 0xEE);  // nothing past the frame
}

// The pattern sensor times the frames itself (its sink is the interface):
// a frame that starts before the go is not armed (bit 10 only); the next
// one is captured.
TEST_F(FrontEndCapture, TheSensorsOwnFramesAreCapturedOnceArmed) {
  camdev::PatternGeometry const g{64, 32, 10};
  camdev::PatternSensor sensor(g, {});
  camdev::SensorLink link(fe, 0, g);
  sensor.SetSink(&link);
  OnKernel([this, &sensor, g] {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    CSensorInterfaceWendo sif("SIF0", nullptr, reinterpret_cast<void*>(isp::kPipe0 + 0x8000),
                              reinterpret_cast<void*>(isp::kPipe1 + 0x8000));
    ProgramOutputDma(sif, static_cast<uint16_t>(g.width), static_cast<uint16_t>(g.height));
    Register(drv);
    sensor.Start(0);
    sensor.Advance(1);  // frame 0 starts: nobody armed the interface
    KS_delay(0, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"1:1024"}));
    calls.clear();
    EXPECT_EQ(Arm(drv), 1u);
    sensor.Advance(sensor.FramePeriodNs() + 1);  // frame 0 ends (ignored), frame 1 starts
    KS_delay(0, 1);
    sensor.Advance(sensor.FramePeriodNs() + sensor.ReadOutNs() + 1);
    KS_delay(0, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"1:4", "1:8", "14:16", "57:1"}));
    delete drv;
  });
  std::vector<uint16_t> pixels(size_t{g.width} * g.height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(frames[2 * i] | frames[2 * i + 1] << 8);
  camdev::PatternCheck const check = camdev::CheckPattern(g, pixels.data(), pixels.size());
  EXPECT_TRUE(check.ok) << check.Describe();
  EXPECT_EQ(check.frame, 1u);
}

}  // namespace
