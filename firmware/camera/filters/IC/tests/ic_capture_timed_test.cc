// The capture with a real chip driver (IMX343) on the ISP's I2C model:
// an exposure decision becomes a timed register write at the falling sync
// the sensor's latency asks for, sent only while the capture's blanking
// margin leaves time for it; a write refused for want of time stays
// queued and goes out at the next falling sync.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/fakes/recorder.h"
#include "camera/ic_capture_oska.h"
#include "camera/imx343.h"
#include "camera_devices/link_sensor.h"
#include "capture.h"
#include "ic_test_support.h"
#include "isp_rig.h"
#include "link_sensor_rig.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

using camera::fakes::Recorder;

uint32_t Margin(void* filter, eDeviceI2CUpdateType type) {
  return CImageCaptureOska::GetVBlankMargin(filter, static_cast<int>(type));
}

// The capture as the generation makes it for a chip on a bus: the sensor
// attached, the capture's margin the bus's timed-write check.
class ChipCapture : public CImageCaptureOska {
 public:
  ChipCapture(CImageSensor* chip, CSMBusController* bus) : CImageCaptureOska(nullptr, "IC0", 60, 0), chip(chip), bus(bus) {}

 protected:
  int SensorInterfaceGo(unsigned long) override { return 0; }
  void SensorInterfaceUnArm() override {}
  void InstallDevices() override {
    AttachDevice(eICDeviceImageSensor, chip);
    bus->RegisterVBlankMargin(&Margin, this);
  }

 private:
  CImageSensor* chip;
  CSMBusController* bus;
};

yomble::testing::KernelCounts Counts() {
  yomble::testing::KernelCounts c;
  c.semaphores = 120;
  c.timers = 16;
  c.tasks = 24;
  return c;
}

size_t WritesOf(camdev::LinkSensor const& model, uint32_t reg, size_t from) {
  size_t n = 0;
  auto const& all = model.Writes();
  for (size_t k = from; k < all.size(); ++k) n += all[k].first == reg;
  return n;
}

TEST(CameraICCaptureTimed, AnExposureDecisionIsATimedWriteInsideTheBlankingMargin) {
  camera::testing::IspRig rig(24000000, Counts());
  camdev::LinkSensor model(0x0343, 2);
  rig.hw.i2cBus[0].Attach(camdev::LinkSensor::kAddress, &model);
  model.Image(camera::testing::OldLayoutImage());
  bool done = false;
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    Recorder::Instance().Reset();
    delete CSignalPool::instance;
    new CSignalPool("SignalPool", nullptr, 64);
    auto* registry = new CFSM("FSMMan", nullptr);
    auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    CImageSensor* chip = CImageSensorIMX343::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    ASSERT_NE(chip, nullptr);
    ASSERT_EQ(chip->ModuleInfoGet(), 0u);
    auto* ic = new ChipCapture(chip, smb);
    ASSERT_EQ(ic->CommonInitialization(), 0);
    ASSERT_EQ(ic->Run(), 0u);
    uint32_t const size = CImageCaptureOska::kMetaPoolMinimum, align = 64, stride = 0;
    CBufferPoolStatic metaPool("Meta", nullptr, 4, 1, &size, &align, &stride);
    ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolMeta, &metaPool), 0u);
    CPipe ae("AEOut", nullptr, 4);
    ASSERT_EQ(ic->BindInput(0, 0, 0, &ae), 0u);
    uint32_t const recordSize = 8192;
    CBufferPoolStatic records("AERecords", nullptr, 2, 1, &recordSize, &align, &stride);
    ic->Start();
    EXPECT_EQ(ic->CaptureStart(0), 0u);
    EXPECT_EQ(ic->StreamingStart(0), 0u);
    KS_delay(0, 10);

    // One frame as the front end's interrupts report it, at time codes of
    // 6 per microsecond.
    auto frame = [&](uint64_t rise, uint64_t fall, uint64_t now) {
      Recorder::Instance().Default("IspTimeCodeGet", rise);
      ic->IsrRisingSync(rise);
      KS_delay(0, 2);
      Recorder::Instance().Default("IspTimeCodeGet", now);
      ic->IsrFallingSync(fall);
      KS_delay(0, 5);
      ic->IsrFrameDone(fall);
      KS_delay(0, 5);
    };
    frame(6000, 60000, 60000);

    // The decision: an exposure of 1000 lines' worth and gain 2.0.
    sCImageSensorConfig const* c = chip->ConfigGet(0);
    ASSERT_NE(c, nullptr);
    CBuffer* b = records.Get(0);
    sICAEUpdate d;
    d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
    d.exposure = 1000 * c->lineLength;
    d.analog = 512;
    EXPECT_EQ(camera::ic_testing::PostDecision(ae, b, d), 0u);
    KS_delay(0, 5);
    ASSERT_GE(ic->AEQueue().Size(), 1u);
    size_t const mark = model.Writes().size();

    // A falling sync seen so late that no blanking is left: the bus
    // refuses the timed write, the unit stays queued.
    yomble::testing::Clear();
    size_t const queued = ic->AEQueue().Size();
    frame(1000000, 1000000 + 6000000, 1000000 + 60000000);
    KS_delay(0, 20);
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("Not enough time"), std::string::npos) << log;
    EXPECT_NE(log.find("IC0: AETrigger i2c fail!"), std::string::npos) << log;
    EXPECT_EQ(ic->AEQueue().Size(), queued);
    EXPECT_EQ(WritesOf(model, 0x014D, mark), 0u);

    // The next falling sync, right at its edge: the exposure goes out.
    frame(100000000, 100006000, 100006000);
    KS_delay(0, 20);
    EXPECT_EQ(WritesOf(model, 0x014D, mark), 1u);
    EXPECT_EQ(ic->AEQueue().Size(), queued - 1);

    EXPECT_EQ(ic->CaptureStop(0, 2000), 0u);
    ic->Stop();
    ic->BindInput(0, 0, 0, nullptr);
    delete ic;
    delete chip;
    delete smb;
    delete registry;
    done = true;
  });
  EXPECT_TRUE(done);
}

}  // namespace
