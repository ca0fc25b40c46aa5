// The camera pairs on the front end's model: each wrapper makes its two
// cameras on one task, selects their sensor interfaces and receivers,
// starts a camera's channel asynchronously and streams its frames through
// the camera's own pins; its commands, properties, zoom records and
// session status refuse what is malformed.
#include <gtest/gtest.h>

#include <memory>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera/ae_capture_records.h"
#include "camera/analysis_frame_meta.h"
#include "camera/af_dual_estimator.h"
#include "camera/awb_engine.h"
#include "camera/awb_records.h"
#include "camera/auto_focus_device.h"
#include "camera/config_drv.h"
#include "camera/dist_drv.h"
#include "camera/distortion_queries.h"
#include "camera/fakes/recorder.h"
#include "camera/ic_capture_dual.h"
#include "camera/system_configurator.h"
#include "camera/lens_service.h"
#include "camera/ic_capture_stub.h"
#include "camera/ic_repeat_ir.h"
#include "camera/ic_replay.h"
#include "camera/ic_update_queue.h"
#include "camera/nvm_records.h"
#include "camera/proc_window_service.h"
#include "camera/rpc_client.h"
#include "camera/strobe_driver.h"
#include "ic_test_support.h"
#include "wendo_fixture.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

using namespace camera::wendo_testing;

class WendoPair : public WendoModelTest {
 protected:
  // The pair's wrapper run, camera 0 with the model's sensor, its pools
  // and consumer bound through the wrapper.
  template <class W>
  W* Make(char const* name, unsigned long first) {
    delete CSignalPool::instance;
    new CSignalPool("SignalPool", nullptr, 128);
    registry = new CFSM("FSMMan", nullptr);
    CRPCClient::instance = &rpc;
    drv = CConfigDrv::Instance(nullptr);
    auto* w = new W(name, nullptr, 60, first, 2);
    wrapper = w;
    EXPECT_EQ(w->Run(false), 0u);
    cam = w->Capture(0);
    EXPECT_NE(cam, nullptr);
    if (!cam) return w;
    cam->DbgLevelSet(20);
    w->DbgLevelSet(20);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    rawPool = RawPool(3);
    uint32_t const aligns[1] = {64}, strides[1] = {kWidth * 2};
    uint32_t const metaSize = CImageCaptureOska::kMetaPoolMinimum, hostSize = 16960;
    meta = new CBufferPoolStatic("Meta", nullptr, 6, 1, &metaSize, aligns, strides);
    host = new CBufferPoolStatic("HostMeta", nullptr, 3, 1, &hostSize, aligns, strides);
    EXPECT_EQ(w->BindBufferPool(0, 0, CImageCaptureOska::kPoolRaw, rawPool), 0u);
    EXPECT_EQ(w->BindBufferPool(0, 0, CImageCaptureOska::kPoolMeta, meta), 0u);
    EXPECT_EQ(w->BindBufferPool(0, 0, CImageCaptureOska::kPoolHostMeta, host), 0u);
    sink = new Sink;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    pipe = new CPipe("ICOut", nullptr, 8);
    EXPECT_EQ(sink->Spawn(2048, 1, &sema, false), 0u);
    EXPECT_EQ(sink->BindInput(0, pipe), 0u);
    sink->Start();
    EXPECT_EQ(w->BindOutput(0, 0, CImageCaptureOska::kOutFrame, pipe), 0u);
    return w;
  }
  void Stream(unsigned long channel) {
    EXPECT_EQ(wrapper->ChannelStartAsync(0), 0u);
    EXPECT_EQ(wrapper->WaitForAsyncStartDone(0), 0u);
    EXPECT_EQ(cam->CaptureStart(channel), 0u);
    EXPECT_EQ(cam->StreamingStart(channel), 0u);
  }
  void Destroy(unsigned long channel, bool streamed) {
    if (streamed) {
      EXPECT_EQ(cam->CaptureStop(channel, 2000), 0u);
    }
    delete wrapper;
    delete sink;
    delete pipe;
    if (rawPool) {
      EXPECT_EQ(rawPool->BufferInPoolGet(), 3);
    }
    delete rawPool;
    delete meta;
    delete metaSecond;
    metaSecond = nullptr;
    delete host;
    delete registry;
    delete drv;
    CRPCClient::instance = nullptr;
  }
  // A camera's channel and capture started (its sensor configured, its
  // first frame record taken), not streaming; a camera other than 0 gets
  // a metadata pool of its own.
  void CaptureStarted(unsigned long camera) {
    unsigned long const channel = wrapper->FirstChannel() + camera;
    if (camera && !metaSecond) {
      uint32_t const aligns[1] = {64}, strides[1] = {kWidth * 2};
      uint32_t const metaSize = CImageCaptureOska::kMetaPoolMinimum;
      metaSecond = new CBufferPoolStatic("Meta1", nullptr, 4, 1, &metaSize, aligns, strides);
      EXPECT_EQ(wrapper->BindBufferPool(camera, 0, CImageCaptureOska::kPoolMeta, metaSecond), 0u);
    }
    EXPECT_EQ(wrapper->ChannelStartAsync(camera), 0u);
    EXPECT_EQ(wrapper->WaitForAsyncStartDone(camera), 0u);
    EXPECT_EQ(wrapper->Capture(camera)->CaptureStart(channel), 0u);

  }
  unsigned int Property(unsigned long channel, uint32_t property, uint32_t value) {
    return cam->PropertyWrite(channel, property, value);
  }
  uint32_t Read(unsigned long channel, uint32_t property) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(cam->PropertyRead(channel, property, &v), 0u);
    return v;
  }

  ModelSensor sensor;
  CRPCClient rpc;
  CFSM* registry = nullptr;
  CConfigDrv* drv = nullptr;
  CImageCaptureWendoPair* wrapper = nullptr;
  CImageCaptureWendoStub* cam = nullptr;
  Sink* sink = nullptr;
  CPipe* pipe = nullptr;
  CBufferPoolStatic *rawPool = nullptr, *meta = nullptr, *host = nullptr, *metaSecond = nullptr;
};

// The front pair on channels 2 and 3 ("FrontRGB" on interface 2, bank 1)
// and the rear pair on 0 and 1 ("BackWide" on interface 0, bank 0): the
// wrapper's task runs the camera, whose frames reach its pin 0.
struct PairCase {
  bool front;
  unsigned long first;
  char const* name0;
  char const* name1;
  unsigned sif;
  unsigned bank;
};

class WendoPairStreams : public WendoPair, public ::testing::WithParamInterface<PairCase> {};

// The host's firmware trace events of one id.
size_t Traces(uint32_t id) {
  size_t n = 0;
  for (std::string const& call : camera::fakes::Recorder::Instance().Calls())
    if (call.rfind("TracePost2Host(8, 8, " + std::to_string(id) + ",", 0) == 0) ++n;
  return n;
}

TEST_P(WendoPairStreams, TheFirstCameraStreamsThroughTheWrappersTask) {
  PairCase const c = GetParam();
  OnKernel([&] {
    if (c.front) Make<CImageCaptureWendoDualFront>("ICWrapperDualFront", c.first);
    else Make<CImageCaptureWendoDualPrime>("ICWrapperDualPrime", c.first);
    ASSERT_NE(cam, nullptr);
    // The wrapper's task is set up (0x138); no camera has started (0x139).
    EXPECT_EQ(Traces(0x138), 1u);
    EXPECT_EQ(Traces(0x139), 0u);
    EXPECT_STREQ(cam->Name(), c.name0);
    ASSERT_NE(wrapper->Capture(1), nullptr);
    EXPECT_STREQ(wrapper->Capture(1)->Name(), c.name1);
    EXPECT_EQ(wrapper->Capture(2), nullptr);
    EXPECT_EQ(cam->SifIndex(), c.sif);
    EXPECT_EQ(wrapper->Capture(1)->SifIndex(), c.sif + 1);
    EXPECT_EQ(cam->Bank(), c.bank);
    // The pair's devices are the camera's.
    EXPECT_EQ(cam->Device(eICDeviceSensorInterface), wrapper->Interface(0)->sensorInterface);
    EXPECT_EQ(cam->Device(eICDeviceMipi), wrapper->Interface(0)->mipi);
    EXPECT_NE(cam->Device(eICDeviceOutputDMA), nullptr);
    // Before its start the camera's start is not done.
    EXPECT_EQ(wrapper->WaitForAsyncStartDone(0), CImageCaptureWrapper::kRefused);
    Stream(c.first);
    EXPECT_EQ(Traces(0x139), 1u);
    KS_delay(0, 200);
    EXPECT_GE(sink->frames.size(), 3u);
    for (Seen const& f : sink->frames) {
      EXPECT_TRUE(f.raw);
      EXPECT_TRUE(f.pattern);
    }
    EXPECT_EQ(wrapper->MasterState(), 0);
    EXPECT_EQ(fe.FramesWritten(c.sif + 1), 0u);
    EXPECT_TRUE(fe.Violations().empty());
    Destroy(c.first, true);
  });
}

INSTANTIATE_TEST_SUITE_P(Pairs, WendoPairStreams,
                         ::testing::Values(PairCase{true, 2, "FrontRGB", "FrontIR", 2, 1},
                                           PairCase{false, 0, "BackWide", "BackTele", 0, 0}),
                         [](::testing::TestParamInfo<PairCase> const& i) {
                           return std::string(i.param.front ? "Front" : "Rear");
                         });

// A camera whose record names no sensor bus is given the board's
// placeholder bus (the configurator's), as is a channel the board has no
// record of; a named bus is the board's controller of it; without a
// configurator there is no bus at all.
TEST_F(WendoPair, ACameraWithoutABusOfItsOwnIsOnTheBoardsPlaceholder) {
  OnKernel([&] {
    EXPECT_EQ(ICWendoBusGet(-1), nullptr) << "no configurator";
    std::unique_ptr<CSystemConfigurator> own;
    if (!CSystemConfigurator::instance) own = std::make_unique<CSystemConfigurator>();
    CSystemConfigurator* board = CSystemConfigurator::instance;
    ASSERT_NE(board, nullptr);
    CSMBusController* const placeholder = board->DummyInstanceGet();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(ICWendoBusGet(-1), placeholder);
    EXPECT_EQ(ICWendoBusGet(2), board->SMBInstanceGet(2));
    // Channel 2's record without a sensor bus; channel 3 has none.
    sVirtualChannelConnectivity* const savedList = CSystemConfigurator::vcList;
    uint64_t const savedCount = CSystemConfigurator::totVCs;
    sVirtualChannelConnectivity rows[3] = {};
    for (int k = 0; k < 3; ++k) {
      rows[k].index = k;
      rows[k].multiChannel = -1;
      sConnectivity& c = rows[k].connectivity;
      c.i2cSensor = c.i2cFocus = c.i2cStrobeA = c.i2cStrobeB = -1;
      c.SIF = c.MIPI = k;
      c.lpdpPhy = c.lpdpPort = -1;
      c.sideBandIn = c.sideBandA = c.sideBandB = -1;
      for (int& l : c.lane) l = -1;
    }
    CSystemConfigurator::vcList = rows;
    CSystemConfigurator::totVCs = 3;
    Make<CImageCaptureWendoDualFront>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(wrapper->Interface(0)->bus, reinterpret_cast<CDeviceDriver*>(placeholder));
    EXPECT_EQ(wrapper->Interface(1)->bus, reinterpret_cast<CDeviceDriver*>(placeholder));
    Destroy(2, false);
    CSystemConfigurator::vcList = savedList;
    CSystemConfigurator::totVCs = savedCount;
  });
}

// The wrapper's own commands and the routed ones with what they must
// refuse: a clear status, nothing bound, nothing written.
TEST_F(WendoPair, MalformedWrapperCommandsAreRefused) {
  OnKernel([&] {
    Make<CImageCaptureWendoDualFront>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    CPipe extra("Extra", nullptr, 4);
    unsigned int const refused = CImageCaptureWrapper::kRefused;
    struct Case {
      char const* what;
      unsigned int result;
    };
    uint8_t status[CImageCaptureWrapper::kSessionStatusSize];
    std::memset(status, 0x5A, sizeof status);
    uint8_t zoom[CImageCaptureWrapper::kZoomRecord * 7] = {};
    Case const cases[] = {
        {"input of camera 2", wrapper->BindInput(2, 0, 0, &extra)},
        {"input pin 12", wrapper->BindInput(0, 0, 12, &extra)},
        {"input port 1", wrapper->BindInput(0, 1, 0, &extra)},
        {"output of camera 5", wrapper->BindOutput(5, 0, 0, &extra)},
        {"output pin 14", wrapper->BindOutput(0, 0, 14, &extra)},
        {"pool of camera 3", wrapper->BindBufferPool(3, 0, 0, rawPool)},
        {"pool pin 99", wrapper->BindBufferPool(0, 0, 99, rawPool)},
        {"status without record", wrapper->SessionStatusGet(nullptr, sizeof status)},
        {"status record too short", wrapper->SessionStatusGet(status, sizeof status - 1)},
        {"seven zoom records", wrapper->ZoomSet(zoom, 7)},
        {"zoom records missing", wrapper->ZoomSet(nullptr, 1)},
        {"start of camera 4", wrapper->ChannelStartAsync(4)},
        {"wait for camera 1, never started", wrapper->WaitForAsyncStartDone(1)},
        {"stop of camera 3", wrapper->ChannelStop(3, 10)},
    };
    for (Case const& k : cases) EXPECT_EQ(k.result, refused) << k.what;
    // A capture command for channel 7 through the wrapper.
    sCIOObjectCmd rec;
    ASSERT_EQ(CICCmdBuild(&rec, 1, eCICCmdCaptureStart, 7, 0, nullptr, 0), 0u);
    EXPECT_EQ(wrapper->Cmd(&rec, -1), 0u);
    EXPECT_EQ(rec.msg.reserved, refused);
    // A capture stop for channel 7: the pair says so and stops no camera.
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(CICCmdBuild(&rec, 2, eCICCmdCaptureStop, 7, 0, nullptr, 0), 0u);
    EXPECT_EQ(wrapper->Cmd(&rec, -1), 0u);
    EXPECT_EQ(rec.msg.reserved, refused);
    EXPECT_NE(yomble::testing::Captured().find("invalid channel 7\n"), std::string::npos)
        << yomble::testing::Captured();
    // A bound input pin of the wrapper is the camera's; unbinding works.
    EXPECT_EQ(wrapper->BindInput(1, 0, 11, &extra), 0u);
    EXPECT_EQ(wrapper->InputPipe(23), &extra);
    EXPECT_EQ(wrapper->BindInput(1, 0, 11, nullptr), 0u);
    // Nothing was written into the short record.
    EXPECT_EQ(status[8], 0x5A);
    Destroy(2, false);
  });
}

// The pairs' properties: what each value does to the pair, what it refuses.
TEST_F(WendoPair, TheFrontPairsPropertiesSetSynchronisationAndRoles) {
  OnKernel([&] {
    yomble::testing::CaptureLogger();
    Make<CImageCaptureWendoDualFront>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    auto* front = static_cast<CImageCaptureWendoDualFront*>(wrapper);
    wrapper->Capture(1)->AttachDevice(eICDeviceImageSensor, &sensor);
    // The clock master is always camera 0; only 2 says nothing.
    yomble::testing::Clear();
    EXPECT_EQ(Property(2, 0x535, 2), 0u);
    EXPECT_EQ(yomble::testing::Captured().find("Unsupported clock master"), std::string::npos);
    EXPECT_EQ(Property(2, 0x535, 5), 0u);
    EXPECT_NE(yomble::testing::Captured().find("Unsupported clock master 5"), std::string::npos);
    EXPECT_EQ(front->ClockMaster(), 0u);
    // The reference: 3 is camera 1, anything else camera 0.
    for (auto [value, reference] : {std::pair{3u, 1u}, {1u, 0u}, {3u, 1u}, {0u, 0u}}) {
      EXPECT_EQ(Property(2, 0x536, value), 0u);
      EXPECT_EQ(Read(2, 0x536), reference) << value;
    }
    // 0x509 of 0 reaches the camera as 0 with synchronisation off, as 1
    // with it on.
    EXPECT_EQ(Property(2, 0x509, 0), 0u);
    EXPECT_EQ(Read(2, 0x509), 0u);
    EXPECT_EQ(Property(2, 0x533, 3), 0u);
    EXPECT_EQ(wrapper->SyncMode(), 1u);
    EXPECT_EQ(Read(2, 0x533), 1u);
    EXPECT_EQ(wrapper->MasterState(), 1);
    EXPECT_EQ(wrapper->SlaveState(1), 6);
    EXPECT_EQ(wrapper->SlaveState(0), 0);
    EXPECT_EQ(sensor.SyncModeGet(), 2u);  // the slave's start came last on the shared sensor
    EXPECT_EQ(Property(2, 0x509, 0), 0u);
    EXPECT_EQ(Read(2, 0x509), 1u);
    // A stop brings every machine back and the sensors to standalone.
    EXPECT_EQ(Property(2, 0x533, 2), 0u);
    EXPECT_EQ(wrapper->SyncMode(), 0u);
    EXPECT_EQ(wrapper->MasterState(), 0);
    EXPECT_EQ(wrapper->SlaveState(1), 0);
    EXPECT_EQ(sensor.SyncModeGet(), 0u);
    EXPECT_EQ(cam->FocusFrameSkip(), 1u);
    // One synchronised capture; an unknown value changes nothing.
    EXPECT_EQ(Property(2, 0x533, 1), 0u);
    EXPECT_EQ(wrapper->SyncMode(), 3u);
    yomble::testing::Clear();
    EXPECT_EQ(Property(2, 0x533, 9), CICFilterBase::kRefused);
    EXPECT_NE(yomble::testing::Captured().find("wrong value ! \n"), std::string::npos);
    EXPECT_EQ(wrapper->SyncMode(), 3u);
    EXPECT_EQ(Property(2, 0x533, 2), 0u);
    // The ratio option reads back.
    EXPECT_EQ(Property(2, 0x53D, 7), 0u);
    EXPECT_EQ(Read(2, 0x53D), 1u);
    // A sensor interface the front end lacks is refused, the one in place
    // kept; another one is selected and the camera follows.
    CDeviceDriver* const before = cam->Device(eICDeviceSensorInterface);
    EXPECT_EQ(Property(2, 0x508, 7), CICFilterBase::kRefused);
    EXPECT_EQ(cam->Device(eICDeviceSensorInterface), before);
    EXPECT_EQ(cam->SifIndex(), 2u);
    EXPECT_EQ(Property(2, 0x508, 1), 0u);
    EXPECT_EQ(cam->SifIndex(), 1u);
    EXPECT_NE(cam->Device(eICDeviceSensorInterface), nullptr);
    EXPECT_EQ(cam->Device(eICDeviceSensorInterface), wrapper->Interface(0)->sensorInterface);
    wrapper->Capture(1)->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(2, false);
  });
}

TEST_F(WendoPair, TheRearPairsRatiosAndReference) {
  OnKernel([&] {
    Make<CImageCaptureWendoDualPrime>("ICWrapperDualPrime", 0);
    ASSERT_NE(cam, nullptr);
    auto* prime = static_cast<CImageCaptureWendoDualPrime*>(wrapper);
    EXPECT_FLOAT_EQ(prime->ExposureRatio(), CImageCaptureWendoDualPrime::kDefaultExposureRatio);
    EXPECT_EQ(Property(0, 0x534, 256), 0u);
    EXPECT_FLOAT_EQ(prime->ExposureRatio(), 1.0f);
    EXPECT_EQ(Property(0, 0x538, 128), 0u);
    EXPECT_FLOAT_EQ(prime->RatioLimit(), 0.5f);
    // The reference is a camera of the pair.
    EXPECT_EQ(Property(0, 0x536, 1), 0u);
    EXPECT_EQ(Read(0, 0x536), 1u);
    EXPECT_EQ(Property(0, 0x536, 2), CICFilterBase::kRefused);
    EXPECT_EQ(Read(0, 0x536), 1u);
    // The rear pair's 0x509 of 0 becomes 3 while synchronised.
    EXPECT_EQ(Property(0, 0x533, 3), 0u);
    EXPECT_EQ(wrapper->MasterState(), 4);
    EXPECT_EQ(Property(0, 0x509, 0), 0u);
    EXPECT_EQ(Read(0, 0x509), 3u);
    // A value that is no sync control is refused and changes nothing.
    for (uint32_t bad : {0u, 4u, 5u, 0xFFFFFFFFu}) {
      EXPECT_EQ(Property(0, 0x533, bad), CICFilterBase::kRefused) << bad;
      EXPECT_EQ(Read(0, 0x533), 1u) << bad;
      EXPECT_EQ(wrapper->MasterState(), 4) << bad;
    }
    EXPECT_EQ(Property(0, 0x533, 2), 0u);
    EXPECT_EQ(wrapper->MasterState(), 0);
    EXPECT_EQ(Property(0, 0x533, 7), CICFilterBase::kRefused);
    EXPECT_EQ(Read(0, 0x533), 0u);
    EXPECT_EQ(wrapper->MasterState(), 0);
    EXPECT_NE(prime->Distortion(), nullptr);
    EXPECT_STREQ(prime->Distortion()->Name(), "DistDrv");
    Destroy(0, false);
  });
}

// The rear pair (channels 0 and 1) publishes the device's distortion
// multi-driver with its own driver as pair 0, where camera 0 is lens 1 and
// camera 1 lens 0; pair 1 has no driver. A pair on other channels
// publishes none and leaves the published one; the rear pair's deletion
// withdraws it.
TEST_F(WendoPair, TheRearPairPublishesTheMultiDriverWithItsDriverAsPairZero) {
  OnKernel([&] {
    auto* w = Make<CImageCaptureWendoDualPrime>("ICWrapperDualPrime", 0);
    ASSERT_NE(cam, nullptr);
    CDistMultiDrv* multi = w->MultiDriver();
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(CDistMultiDrv::ms_distMultiDrv, multi);
    EXPECT_EQ(multi->PairDriverGet(0), w->Distortion());
    EXPECT_EQ(multi->PairDriverGet(1), nullptr);
    struct {
      uint32_t camera, lens, pair;
    } const cases[] = {{0, 1, 0}, {1, 0, 0}, {0, 0, kDistInvalid}, {2, 1, kDistInvalid}, {3, 0, kDistInvalid}};
    for (auto const& c : cases)
      EXPECT_EQ(multi->GetFirstPairByCamLensType(c.camera, c.lens, true), c.pair) << c.camera << " " << c.lens;
    auto* other = new CImageCaptureWendoDualPrime("ICWrapperDualSWide", nullptr, 60, 4, 2);
    EXPECT_STREQ(other->Distortion()->Name(), "DistDrvSWide");
    EXPECT_EQ(other->MultiDriver(), nullptr);
    EXPECT_EQ(CDistMultiDrv::ms_distMultiDrv, multi);
    delete other;
    EXPECT_EQ(CDistMultiDrv::ms_distMultiDrv, multi);
    Destroy(0, false);
    EXPECT_EQ(CDistMultiDrv::ms_distMultiDrv, nullptr);
  });
}

// A module whose memory gave both calibration records.
class CalibratedSensor : public ModelSensor {
 public:
  bool hasDist = true, hasExt = true;
  sDistortionCalData dist{};
  sExtBaseCalData ext{};
  uint32_t DistCalDataGet(sDistortionCalData* out) const override {
    if (!hasDist) return 1;
    *out = dist;
    return 0;
  }
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) const override {
    if (!hasExt) return 1;
    *out = ext;
    return 0;
  }
};

// Once both cameras' channels have started, the rear pair gives the
// distortion driver each camera's calibration: the wide camera's as lens
// 1 (with its extended base record), the tele camera's as lens 0 (its
// sensor gives no extended record). A camera whose sensor gives no
// distortion record leaves its lens uncalibrated.
class WendoRearCalibration : public WendoPair, public ::testing::WithParamInterface<bool> {};

TEST_P(WendoRearCalibration, TheDistortionDriverGetsBothCamerasCalibrationsOnceBothStarted) {
  bool const teleRecord = GetParam();
  OnKernel([&] {
    auto* w = Make<CImageCaptureWendoDualPrime>("ICWrapperDualPrime", 0);
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* tele = w->Capture(1);
    ASSERT_NE(tele, nullptr);
    CalibratedSensor wide, second;
    wide.dist.version = 0xC305;
    wide.dist.efl = 4.25;
    wide.ext.version = 0x9010;
    second.dist.version = 0xC305;
    second.dist.efl = 6.8;
    second.hasDist = teleRecord;
    second.hasExt = false;
    cam->AttachDevice(eICDeviceImageSensor, &wide);
    tele->AttachDevice(eICDeviceImageSensor, &second);
    CaptureStarted(0);
    EXPECT_FALSE(w->Distortion()->LensGet(1)->calibrated) << "not before both started";
    CaptureStarted(1);
    EXPECT_TRUE(w->Distortion()->LensGet(1)->calibrated);
    EXPECT_DOUBLE_EQ(w->Distortion()->LensGet(1)->efl, 4.25);
    EXPECT_EQ(w->Distortion()->LensGet(0)->calibrated, teleRecord);
    if (teleRecord) {
      EXPECT_DOUBLE_EQ(w->Distortion()->LensGet(0)->efl, 6.8);
    }
    EXPECT_FALSE(w->Distortion()->LensGet(2)->calibrated);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    tele->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(0, false);
  });
}

INSTANTIATE_TEST_SUITE_P(Rear, WendoRearCalibration, ::testing::Bool(),
                         [](::testing::TestParamInfo<bool> const& i) {
                           return std::string(i.param ? "BothRecords" : "NoTeleRecord");
                         });

// The host's distortion queries (178, 183) through the rear pair: camera
// 0's sensor gives its records; a camera without a sensor, a sensor
// without a record, areas too small and a missing reply place write
// nothing and say so.
// The pair's preview master (its reference camera, the wide camera until
// the host chooses) is marked on its frames once the pair is set up as
// master and slave: a synchronisation started, a session's clock master
// named or the reference chosen; a synchronisation stopped or a write the
// pair refuses sets nothing up, and a capture stop ends the set-up.
TEST_F(WendoPair, ThePairMarksItsPreviewMasterOnceSetUpAsMasterAndSlave) {
  OnKernel([&] {
    Make<CImageCaptureWendoDualPrime>("ICWrapperDualPrime", 0);
    ASSERT_NE(cam, nullptr);
    struct Step {
      char const* what;
      uint32_t property, value;  // 0: the wide camera's capture stopped
      unsigned long status;
      uint8_t wide, tele;  // the marks after the step
    } const steps[] = {
        {"a synchronisation stop", 0x533, 2, 0, 0, 0},
        {"a refused sync control", 0x533, 7, CICFilterBase::kRefused, 0, 0},
        {"a synchronisation started", 0x533, 3, 0, 1, 0},
        {"the synchronisation stopped again", 0x533, 2, 0, 1, 0},
        {"the capture stopped", 0, 0, 0, 0, 0},
        {"a session's clock master named", 0x535, 0, 0, 1, 0},
        {"the tele camera chosen as reference", 0x536, 1, 0, 0, 1},
        {"a reference past the pair refused", 0x536, 2, CICFilterBase::kRefused, 0, 1},
        {"the capture stopped with the tele as reference", 0, 0, 0, 0, 0},
        {"one synchronised capture asked", 0x533, 1, 0, 0, 1},
    };
    EXPECT_EQ(wrapper->PreviewMaster(0), 0u);
    EXPECT_EQ(wrapper->PreviewMaster(1), 0u);
    for (Step const& s : steps) {
      SCOPED_TRACE(s.what);
      if (s.property)
        EXPECT_EQ(Property(0, s.property, s.value), s.status);
      else
        EXPECT_EQ(cam->CaptureStop(0, 2000), s.status);
      EXPECT_EQ(wrapper->PreviewMaster(0), s.wide);
      EXPECT_EQ(wrapper->PreviewMaster(1), s.tele);
      EXPECT_EQ(wrapper->PreviewMaster(2), 0u) << "no third camera";
    }
    Destroy(0, false);
  });
}

TEST_F(WendoPair, TheRearPairAnswersTheDistortionQueriesFromItsSensorsRecords) {
  OnKernel([&] {
    Make<CImageCaptureWendoDualPrime>("ICWrapperDualPrime", 0);
    ASSERT_NE(cam, nullptr);
    CalibratedSensor calibrated;
    calibrated.dist.version = 0xC305;
    calibrated.dist.efl = 4.25;
    calibrated.dist.oc_x = -0.0000015;
    calibrated.dist.calib_sensor_temp = 41.9;
    calibrated.ext.version = 0x9010;
    uint8_t* const extBytes = reinterpret_cast<uint8_t*>(&calibrated.ext);
    extBytes[4 * 2 + 3] = 0x3F;  // word 2: a positive float's high byte
    cam->AttachDevice(eICDeviceImageSensor, &calibrated);
    auto info = [&](unsigned long channel, sCICCmdDistortionInfo* out) {
      return cam->Post(eCICCmdDistortionInfoGet, channel, 1, &out, sizeof out);
    };
    sCICCmdDistortionInfo got;
    std::memset(&got, 0x11, sizeof got);
    ASSERT_EQ(info(0, &got), 0u);
    EXPECT_EQ(got.word[0], 4250000);  // efl in millionths
    EXPECT_EQ(got.word[2], -1);       // toward zero
    EXPECT_EQ(got.word[6], 41);       // the temperature unscaled
    EXPECT_EQ(got.word[7], 0x11111111);  // not a word of this layout
    std::vector<uint8_t> cal(sizeof(sDistortionCalData), 0xAA), ext(sizeof(sExtBaseCalData), 0xAA),
        params(kDistortionParamsSize, 0xAA);
    sCICCmdDistortionData areas{cal.data(), cal.size(), ext.data(), ext.size(), params.data(), params.size()};
    auto data = [&](unsigned long channel, sCICCmdDistortionData const* out) {
      return cam->Post(eCICCmdDistortionDataGet, channel, 1, &out, sizeof out);
    };
    ASSERT_EQ(data(0, &areas), 0u);
    EXPECT_EQ(std::memcmp(cal.data(), &calibrated.dist, cal.size()), 0);
    EXPECT_EQ(ext[4 * 2 + 3], 0xBF);  // the host's sign
    EXPECT_EQ(params[0], 0u);         // no lens parameters yet: version 0

    sCICCmdDistortionInfo const untouched = [] {
      sCICCmdDistortionInfo i;
      std::memset(&i, 0x22, sizeof i);
      return i;
    }();
    struct Case {
      char const* what;
      unsigned long channel;
      bool dist, ext;
      size_t calSize;
      bool nullReply;
      bool infoRefused;  // the information query has no area to be short
    } const cases[] = {
        {"camera 1, no sensor", 1, true, true, cal.size(), false, true},
        {"a channel past the pair", 2, true, true, cal.size(), false, true},
        {"a sensor without a distortion record", 0, false, true, cal.size(), false, true},
        {"a calibration area one byte short", 0, true, true, cal.size() - 1, false, false},
        {"no reply place", 0, true, true, cal.size(), true, true},
    };
    for (Case const& c : cases) {
      calibrated.hasDist = c.dist;
      calibrated.hasExt = c.ext;
      sCICCmdDistortionInfo i = untouched;
      if (c.infoRefused) {
        EXPECT_EQ(info(c.channel, c.nullReply ? nullptr : &i), 1u) << c.what;
        EXPECT_EQ(std::memcmp(&i, &untouched, sizeof i), 0) << c.what;
      }
      std::fill(cal.begin(), cal.end(), 0xAA);
      sCICCmdDistortionData a = areas;
      a.calibrationSize = c.calSize;
      EXPECT_EQ(data(c.channel, c.nullReply ? nullptr : &a), 1u) << c.what;
      EXPECT_EQ(cal[0], 0xAA) << c.what;
    }
    // A sensor without the extrinsic record: the area comes back cleared.
    calibrated.hasDist = true;
    calibrated.hasExt = false;
    ASSERT_EQ(data(0, &areas), 0u);
    EXPECT_EQ(ext[4 * 2 + 3], 0u);
    // A query without its reply place at all is refused.
    EXPECT_EQ(cam->Post(eCICCmdDistortionInfoGet, 0, 1, nullptr, 0), CICFilterBase::kRefused);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    Destroy(0, false);
  });
}

// A sensor whose streaming, line time, frame length and minimum frame
// time the test sets.
class PairSensor : public ModelSensor {
 public:
  PairSensor(float lineTime, uint32_t lines, float minFrameTime) : minFrame(minFrameTime) {
    mLineTimeUs = lineTime;
    mFrameLength = lines;
  }
  uint32_t StreamingStart() override {
    mStreaming = true;
    return 0;
  }
  uint32_t StreamingStart(uint32_t, uint32_t, uint32_t) override { return StreamingStart(); }
  uint32_t StreamingStop() override {
    mStreaming = false;
    return 0;
  }
  float LineTimeGet() const override { return mLineTimeUs; }
  float MinFrameTimeGet() const override { return minFrame; }
  float minFrame;
};

// The pair with its machine-facing operations open to the test.
template <class W>
class Probe : public W {
 public:
  using W::W;
  using CImageCaptureWendoPair::MasterFrame;
  using CImageCaptureWendoPair::SlavePost;
  using W::SignalProcessor;
  using W::BufferProcessor;
  using CImageCaptureWendoPair::holdFrames;
  using CImageCaptureWendoPair::pendingRequest;
};

// A pair sensor that keeps the test's timing through its configuration
// (the capture's start sets it) and streams as its capture starts it.
class TimedSensor : public PairSensor {
 public:
  TimedSensor(float lineTime, uint32_t lines, float minFrameTime) : PairSensor(lineTime, lines, minFrameTime) {
    config = kModes[0];
    config.frameLength = lines;
    mLineLength = static_cast<uint16_t>(config.lineLength);
    mPixelClock = config.pixelClock;
  }
  uint32_t ConfigSet(unsigned long index) override {
    mConfigIndex = static_cast<int16_t>(index);
    return 0;
  }
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override {
    return index < kConfigs ? &config : nullptr;
  }
  sCImageSensorConfig config;
};

// What a camera's update queue holds for the pair's sensor: the frame
// length, exposure and first gain its rows write (0: none queued).
struct Queued {
  uint32_t lines = 0, exposure = 0;
  uint16_t gain = 0;
};
Queued QueuedOf(CImageCaptureWendoStub const* c) {
  Queued q;
  auto& queue = const_cast<CICUpdateQueue&>(c->AEQueue());
  for (unsigned long k = 0; k < queue.Size(); ++k) {
    sICUpdateUnit const* row = queue.At(k);
    if (row->frameLength.type != sICUpdateUnit::kEmpty) q.lines = row->frameLength.lines;
    if (row->exposure.type != sICUpdateUnit::kEmpty) q.exposure = row->exposure.exposure;
    if (row->gain.type != sICUpdateUnit::kEmpty) q.gain = row->gain.gain;
  }
  return q;
}

// An exposure decision as the exposure filter sends it on a camera's
// input pin 0.
struct Decisions {
  uint32_t const size = sAEFilterOutput::kSize, align = 64, stride = 0;
  CBufferPoolStatic pool{"Decisions", nullptr, 4, 1, &size, &align, &stride};
  CBuffer* Make(uint32_t exposure, uint32_t lines, uint16_t gain, uint16_t flags = 0x16) {
    CBuffer* b = pool.Get(0);
    EXPECT_NE(b, nullptr);
    if (!b) return b;
    std::memset(b->Data(0), 0, size);
    auto* out = static_cast<sAEFilterOutput*>(b->Data(0));
    out->meta.base.flags = flags;
    out->meta.base.exposure = exposure;
    out->meta.base.vFrameSize = lines;
    out->meta.base.analogGain = gain;
    out->meta.base.digitalGain = 256;
    b->PayloadSet(size);
    return b;
  }
};

// The rear pair with the wide and tele cameras' sensors in the session,
// both captures started, the wide sensor streaming and synchronisation on
// (0x533 = 3).
class WendoRear : public WendoPair {
 protected:
  Probe<CImageCaptureWendoDualPrime>* SyncedRear(TimedSensor& wide, TimedSensor* teleSensor) {
    auto* w = Make<Probe<CImageCaptureWendoDualPrime>>("ICWrapperDualPrime", 0);
    if (!cam || !w->Capture(1)) return nullptr;
    tele = w->Capture(1);
    cam->AttachDevice(eICDeviceImageSensor, &wide);
    if (teleSensor) tele->AttachDevice(eICDeviceImageSensor, teleSensor);
    cam->SessionActiveSet(true);
    tele->SessionActiveSet(true);
    CaptureStarted(0);
    if (teleSensor) CaptureStarted(1);
    wide.StreamingStart();
    EXPECT_EQ(Property(0, 0x533, 3), 0u);
    return w;
  }
  // The sensors back and the pair gone.
  void RearDone() {
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    tele->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(0, false);
  }
  CImageCaptureWendoStub* tele = nullptr;
};

// Hardware synchronisation of the front pair: the first synchronised
// frame starts the slave; once the slave's first RVsyncs came, every
// master frame gives both cameras the sync word of the pair's frame
// counter and code, the colour camera drives 3A, and the infrared slave's
// frame is three master lines shorter (10 us x 1000 lines over 9 us: 1111
// lines). A camera outside the session gets only the synchronised bit; at
// the stop both cameras are standalone again.
TEST_F(WendoPair, TheFrontPairsSynchronisedFramesCarrySyncWordsAndTheSlavesLength) {
  OnKernel([&] {
    auto* w = Make<Probe<CImageCaptureWendoDualFront>>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* ir = w->Capture(1);
    ASSERT_NE(ir, nullptr);
    TimedSensor master(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    cam->AttachDevice(eICDeviceImageSensor, &master);
    ir->AttachDevice(eICDeviceImageSensor, &slave);
    cam->SessionActiveSet(true);
    ir->SessionActiveSet(true);
    CaptureStarted(0);
    CaptureStarted(1);
    Decisions decisions;
    EXPECT_EQ(Property(2, 0x533, 3), 0u);
    EXPECT_EQ(w->MasterState(), 1);
    EXPECT_EQ(w->SlaveState(1), 6);
    // The first synchronised frame starts the slave and waits for it.
    w->MasterFrame();
    EXPECT_TRUE(slave.IsStreaming());
    EXPECT_EQ(cam->SyncWord(), 0x80000001u);
    EXPECT_EQ(ir->SyncWord(), 0x80000001u);
    EXPECT_EQ(ir->SlaveFrameLines(), 0u);
    // The slave's first RVsync pairs it, the next one ends the wait.
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    EXPECT_EQ(w->SlaveState(1), 4);
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    // The master's sensor not streaming yet: code 0.
    w->MasterFrame();
    EXPECT_EQ(cam->SyncWord(), 0x80000002u);
    master.StreamingStart();
    // The master's exposure decision waits for the pair's frame, which
    // writes it and the slave's frame length into their queues.
    CBuffer* d = decisions.Make(10 * 2348, 1003, 512);
    w->BufferProcessor(0, 1, &d, 0, nullptr);
    EXPECT_EQ(cam->Deferred().flags, 0x16u);
    EXPECT_EQ(QueuedOf(cam).exposure, 0u);
    w->MasterFrame();
    // Both focus skip counters at 0: code 2.
    EXPECT_EQ(cam->SyncWord(), 0x82000003u);
    EXPECT_EQ(ir->SyncWord(), 0x82000003u);
    EXPECT_EQ(ir->SlaveFrameLines(), 1111u);
    EXPECT_EQ(QueuedOf(cam).exposure, 10u * 2348);
    EXPECT_EQ(QueuedOf(cam).lines, 1003u);
    EXPECT_EQ(QueuedOf(ir).lines, 1111u);
    EXPECT_EQ(cam->Deferred().flags, 0u);
    EXPECT_EQ(decisions.pool.BufferInPoolGet(), 4);
    EXPECT_EQ(cam->ThreeADriver(), 1u);
    EXPECT_EQ(cam->AEReference(), 1u);
    EXPECT_EQ(ir->ThreeADriver(), 0u);
    EXPECT_EQ(ir->AEReference(), 0u);
    // Camera 1 as the reference; the infrared camera out of the session.
    EXPECT_EQ(Property(2, 0x536, 3), 0u);
    ir->SessionActiveSet(false);
    w->MasterFrame();
    EXPECT_EQ(cam->SyncWord(), 0x81000004u);
    EXPECT_EQ(ir->SyncWord(), 0x80000000u);
    EXPECT_EQ(cam->AEReference(), 0u);
    EXPECT_EQ(ir->AEReference(), 1u);
    EXPECT_EQ(cam->ThreeADriver(), 1u);
    // The stop: both standalone, no sync word.
    EXPECT_EQ(Property(2, 0x533, 2), 0u);
    EXPECT_EQ(w->MasterState(), 0);
    EXPECT_EQ(w->SlaveState(1), 0);
    EXPECT_EQ(cam->SyncWord(), 0u);
    EXPECT_EQ(ir->SyncWord(), 0u);
    EXPECT_EQ(ir->ThreeADriver(), 1u);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    ir->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(2, false);
  });
}

// The front pair's synchronous frame length while the infrared slave runs
// its repeating cycle: the cycle's kept rows take the slave's 1111 lines
// and its main queue stays empty (the trigger serves no other row while
// the cycle runs, so a split there would only pile up).
TEST_F(WendoPair, TheFrontSlavesFrameLengthGoesIntoItsRunningInfraredCycle) {
  OnKernel([&] {
    auto* w = Make<Probe<CImageCaptureWendoDualFront>>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* ir = w->Capture(1);
    ASSERT_NE(ir, nullptr);
    TimedSensor master(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    cam->AttachDevice(eICDeviceImageSensor, &master);
    ir->AttachDevice(eICDeviceImageSensor, &slave);
    cam->SessionActiveSet(true);
    ir->SessionActiveSet(true);
    CaptureStarted(0);
    CaptureStarted(1);
    Decisions decisions;
    EXPECT_EQ(Property(2, 0x533, 3), 0u);
    w->MasterFrame();
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    w->MasterFrame();
    master.StreamingStart();
    // A cycle of a flood and a dot frame (300 and 400 lines).
    sICRepeatIR r;
    r.flags = 0x45E;
    r.aeMode = 1;
    r.count = 2;
    r.entries[0] = {1000, 300, 512, 256, 6, 11, 21};
    r.entries[1] = {2000, 400, 768, 300, 3, 12, 22};
    auto& cycle = const_cast<CICUpdateQueue&>(ir->IRQueue());
    ASSERT_EQ(AEUpdateSplitAndEnqueRepeatingIR(cycle, r, sICRepeatIRExposure{}), 6);
    CBuffer* d = decisions.Make(10 * 2348, 1003, 512);
    w->BufferProcessor(0, 1, &d, 0, nullptr);
    w->MasterFrame();
    EXPECT_EQ(ir->SlaveFrameLines(), 1111u);
    EXPECT_EQ(QueuedOf(cam).lines, 1003u);
    EXPECT_EQ(ir->AEQueue().Size(), 0u);
    ASSERT_EQ(cycle.Size(), 6u);
    EXPECT_EQ(cycle.At(0)->frameLength.lines, 300u);  // the leading row, once
    EXPECT_EQ(cycle.At(2)->frameLength.lines, 1111u);
    EXPECT_EQ(cycle.At(3)->meta.lines, 1111u);
    EXPECT_EQ(cycle.At(4)->frameLength.lines, 1111u);
    EXPECT_EQ(cycle.At(5)->meta.lines, 1111u);
    EXPECT_EQ(Property(2, 0x533, 2), 0u);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    ir->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(2, false);
  });
}

// A frame-done time-out of a camera of the pair, outside a replay, is said
// in red with the camera's name and its frame count.
TEST_F(WendoPair, AFrameDoneTimeOutOfAPairsCameraIsSaid) {
  OnKernel([&] {
    auto* w = Make<Probe<CImageCaptureWendoDualPrime>>("ICWrapperDualPrime", 0);
    ASSERT_NE(cam, nullptr);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    w->SignalProcessor(cam->Signal(CImageCaptureOska::kSigFrameDoneTimeout));
    std::string const want = std::string(cam->Name()) + ": SYNC \x1b[31m Frame done timeout!\x1b[0m frameCount = 0";
    EXPECT_NE(yomble::testing::Captured().find(want), std::string::npos) << yomble::testing::Captured();
    Destroy(0, false);
  });
}

// The front pair pairs the master's frame with the slave's: the slave's
// first RVsync pairs both machines; a slave FVsync that comes first waits
// (not handed to the slave) until the master's FVsync hands it over; the
// master's frame done then processes the master frame and the slave's.
TEST_F(WendoPair, TheFrontPairHoldsTheSlavesFvsyncUntilTheMastersCame) {
  OnKernel([&] {
    auto* w = Make<Probe<CImageCaptureWendoDualFront>>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* ir = w->Capture(1);
    ASSERT_NE(ir, nullptr);
    PairSensor slave(9.0f, 1200, 9000.0f);
    ir->AttachDevice(eICDeviceImageSensor, &slave);
    EXPECT_EQ(Property(2, 0x533, 3), 0u);
    ASSERT_EQ(w->MasterState(), 1);
    ASSERT_EQ(w->SlaveState(1), 6);
    auto sig = [](CImageCaptureWendoStub* c, CImageCaptureOska::eSignal s) { return c->Signal(s); };
    w->SignalProcessor(sig(ir, CImageCaptureOska::kSigRisingSync));
    EXPECT_EQ(w->MasterState(), 4);
    EXPECT_EQ(w->SlaveState(1), 4);
    // The slave first: held.
    EXPECT_EQ(w->SignalProcessor(sig(ir, CImageCaptureOska::kSigFallingSync)), 0u);
    EXPECT_EQ(w->SlaveState(1), 7);
    EXPECT_EQ(w->MasterState(), 6);
    // The master's FVsync hands it over; its frame done pairs both.
    w->SignalProcessor(sig(cam, CImageCaptureOska::kSigFallingSync));
    w->SignalProcessor(sig(cam, CImageCaptureOska::kSigFrameDone));
    EXPECT_EQ(w->MasterState(), 4);
    EXPECT_EQ(w->SlaveState(1), 4);
    // The master first: the slave's FVsync is handed to it at once.
    w->SignalProcessor(sig(cam, CImageCaptureOska::kSigFrameDone));
    EXPECT_EQ(w->MasterState(), 5);
    EXPECT_EQ(w->SlaveState(1), 8);
    w->SignalProcessor(sig(ir, CImageCaptureOska::kSigFallingSync));
    EXPECT_EQ(w->SlaveState(1), 4);
    EXPECT_EQ(w->MasterState(), 4);
    // With synchronisation off a master FVsync processes the frame in place.
    EXPECT_EQ(Property(2, 0x533, 2), 0u);
    EXPECT_EQ(w->MasterState(), 0);
    EXPECT_EQ(w->SlaveState(1), 0);
    ir->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(2, false);
  });
}

// Synchronising requests wait for the pair's frame: frame counts 2 and 3
// hold 6 frames on both cameras, the frame hands the request to the camera
// driving 3A; a second request hands the first one on; one left waiting at
// the stop goes to the master camera; every buffer comes back.
TEST_F(WendoPair, SynchronisingRequestsWaitForThePairsFrameAndAllComeBack) {
  OnKernel([&] {
    auto* w = Make<Probe<CImageCaptureWendoDualFront>>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* ir = w->Capture(1);
    PairSensor master(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    cam->AttachDevice(eICDeviceImageSensor, &master);
    ir->AttachDevice(eICDeviceImageSensor, &slave);
    cam->SessionActiveSet(true);
    ir->SessionActiveSet(true);
    uint32_t const size = sAEFilterOutput::kSize, align = 64, stride = 0;
    CBufferPoolStatic requests("Requests", nullptr, 3, 1, &size, &align, &stride);
    auto request = [&](bool synchronise, uint8_t a, uint8_t b) {
      CBuffer* buffer = requests.Get(0);
      EXPECT_NE(buffer, nullptr);
      if (!buffer) return buffer;
      sAEFilterOutput out{};
      out.meta.bracketRequestFlag = synchronise ? 1 : 0;
      out.meta.bracketCount = a;
      out.meta.focusMoveCount = b;
      std::memcpy(buffer->Data(0), &out, sizeof out);
      buffer->PayloadSet(sizeof out);
      return buffer;
    };
    EXPECT_EQ(Property(2, 0x533, 3), 0u);
    CBuffer* first = request(true, 2, 3);
    w->BufferProcessor(0, 1, &first, 0, nullptr);
    EXPECT_EQ(w->holdFrames, 6u);
    EXPECT_EQ(w->pendingRequest, first);
    EXPECT_EQ(requests.BufferInPoolGet(), 2);
    // A second one hands the first to its camera.
    CBuffer* second = request(true, 0, 0);
    w->BufferProcessor(0, 1, &second, 0, nullptr);
    EXPECT_EQ(w->holdFrames, 1u);
    EXPECT_EQ(w->pendingRequest, second);
    EXPECT_EQ(requests.BufferInPoolGet(), 2);
    // The paired frame: the request goes to camera 0, both records hold.
    w->MasterFrame();  // starts the slave
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    master.StreamingStart();
    CBuffer* third = request(true, 1, 1);
    w->BufferProcessor(0, 1, &third, 0, nullptr);
    EXPECT_EQ(requests.BufferInPoolGet(), 3 - 1);
    w->MasterFrame();
    EXPECT_EQ(w->pendingRequest, nullptr);
    EXPECT_EQ(requests.BufferInPoolGet(), 3);
    EXPECT_EQ(w->Record(0).holdCounter + w->Record(0).hold, 3u);
    EXPECT_EQ(w->Record(1).holdCounter, 3u);
    EXPECT_EQ(w->Record(1).hold, 1u);
    // A request that does not synchronise goes straight to its camera.
    CBuffer* plain = request(false, 5, 5);
    w->BufferProcessor(0, 1, &plain, 0, nullptr);
    EXPECT_EQ(w->pendingRequest, nullptr);
    EXPECT_EQ(requests.BufferInPoolGet(), 3);
    // One waiting at the stop goes to the master camera.
    CBuffer* late = request(true, 0, 0);
    w->BufferProcessor(0, 1, &late, 0, nullptr);
    EXPECT_EQ(Property(2, 0x533, 2), 0u);
    EXPECT_EQ(w->pendingRequest, nullptr);
    EXPECT_EQ(requests.BufferInPoolGet(), 3);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    ir->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(2, false);
  });
}

// An exposure request for a camera whose machine runs while the pair is
// not synchronised waits in the camera's record for the machine's exit;
// a second one hands the first on to the camera before it takes its
// place, so none is lost or kept: at the exit the one held goes on, and
// every request comes back.
TEST_F(WendoPair, AHeldRequestReplacedGoesOnToItsCamera) {
  OnKernel([&] {
    auto* w = Make<Probe<CImageCaptureWendoDualFront>>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* ir = w->Capture(1);
    PairSensor master(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    cam->AttachDevice(eICDeviceImageSensor, &master);
    ir->AttachDevice(eICDeviceImageSensor, &slave);
    uint32_t const size = sAEFilterOutput::kSize, align = 64, stride = 0;
    CBufferPoolStatic requests("Requests", nullptr, 3, 1, &size, &align, &stride);
    auto request = [&](uint32_t first) {
      CBuffer* buffer = requests.Get(0);
      EXPECT_NE(buffer, nullptr);
      if (!buffer) return buffer;
      std::memset(buffer->Data(0), 0, size);
      std::memcpy(buffer->Data(0), &first, sizeof first);
      buffer->PayloadSet(size);
      return buffer;
    };
    ASSERT_EQ(w->SyncMode(), 0u);
    // The infrared camera's machine runs (its start), unsynchronised.
    w->SlavePost(1, CImageCaptureWendoPair::kEvStart);
    ASSERT_GT(w->SlaveState(1), 0);
    CBuffer* first = request(1);
    w->BufferProcessor(CImageCaptureWrapper::kPins, 1, &first, 0, nullptr);
    EXPECT_EQ(w->Record(1).held, first);
    EXPECT_EQ(requests.BufferInPoolGet(), 2);
    CBuffer* second = request(2);
    w->BufferProcessor(CImageCaptureWrapper::kPins, 1, &second, 0, nullptr);
    EXPECT_EQ(w->Record(1).held, second);
    EXPECT_EQ(requests.BufferInPoolGet(), 2) << "the first went on to the camera";
    // A request whose first word is 0 is not held.
    CBuffer* empty = request(0);
    w->BufferProcessor(CImageCaptureWrapper::kPins, 1, &empty, 0, nullptr);
    EXPECT_EQ(w->Record(1).held, second);
    EXPECT_EQ(requests.BufferInPoolGet(), 2);
    // The machine's exit hands the held one on.
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveStop);
    EXPECT_EQ(w->SlaveState(1), 0);
    EXPECT_EQ(w->Record(1).held, nullptr);
    EXPECT_EQ(requests.BufferInPoolGet(), 3);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    ir->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(2, false);
  });
}

// Hardware synchronisation of the rear pair: the first synchronised frame
// starts the tele camera three lines shorter than the wide camera's frame
// (10 us x 1003 lines over 9 us: 1111 lines, its rate from them). Then
// the exposure decision of the camera that drives 3A waits for the pair's
// frame, which writes it into that camera's queue and the other camera's
// matched update into the other's: behind the wide master three lines
// shorter, the exposure and gain split by the exposure ratio; with a
// ratio of 0 only held to the frame; with the ratio option the exposure
// scaled by the ratio; with the tele camera as the reference its frame
// covered by the wide camera's and 3 lines more (10800 us over 10 us),
// the exposure shortened by the ratio's inverse with the gain at its
// floor. A decision kept at the stop is written then.
struct RearCase {
  char const* name;
  uint32_t ratio, option, reference;  // properties 0x534, 0x53D, 0x536 (0xFFFFFFFF: not written)
  unsigned long driver;
  uint32_t lines, otherLines, otherExposure;
  uint16_t otherGain;
};

class WendoRearMatching : public WendoRear, public ::testing::WithParamInterface<RearCase> {};

TEST_P(WendoRearMatching, TheDriversDecisionAndTheOthersMatchedUpdateGoOutAtThePairsFrame) {
  RearCase const c = GetParam();
  OnKernel([&] {
    TimedSensor wide(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    auto* w = SyncedRear(wide, &slave);
    ASSERT_NE(w, nullptr);
    Decisions decisions;
    EXPECT_EQ(w->MasterState(), 4);
    EXPECT_EQ(w->SlaveState(1), 6);
    w->MasterFrame();
    EXPECT_TRUE(slave.IsStreaming());
    EXPECT_EQ(tele->FrameRate(), uint32_t{7663872} * 256 / (2348 * 1111));
    EXPECT_EQ(tele->SyncWord(), 0x80000001u);
    // The slave's first synchronised RVsync ends the wait.
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    EXPECT_EQ(w->SlaveState(1), 4);
    if (c.ratio != 0xFFFFFFFF) {
      EXPECT_EQ(Property(0, 0x534, c.ratio), 0u);
    }
    if (c.option != 0xFFFFFFFF) {
      EXPECT_EQ(Property(0, 0x53D, c.option), 0u);
    }
    if (c.reference != 0xFFFFFFFF) {
      EXPECT_EQ(Property(0, 0x536, c.reference), 0u);
    }
    CImageCaptureWendoStub* driver = w->Capture(c.driver);
    CImageCaptureWendoStub* other = w->Capture(1 - c.driver);
    // Camera k's exposure decisions come in on its pin 0.
    CBuffer* d = decisions.Make(10 * 2348, c.lines, 512);
    w->BufferProcessor(c.driver * CImageCaptureWrapper::kPins, 1, &d, 0, nullptr);
    EXPECT_EQ(driver->Deferred().flags, 0x16u);
    EXPECT_EQ(QueuedOf(driver).exposure, 0u);
    EXPECT_EQ(QueuedOf(other).lines, 0u);
    w->MasterFrame();
    EXPECT_EQ(driver->ThreeADriver(), 1u);
    EXPECT_EQ(other->ThreeADriver(), 0u);
    EXPECT_EQ(QueuedOf(driver).exposure, 10u * 2348);
    EXPECT_EQ(QueuedOf(driver).lines, c.lines);
    EXPECT_EQ(other->SlaveFrameLines(), c.otherLines);
    EXPECT_EQ(QueuedOf(other).lines, c.otherLines);
    EXPECT_EQ(QueuedOf(other).exposure, c.otherExposure);
    EXPECT_EQ(QueuedOf(other).gain, c.otherGain);
    EXPECT_EQ(driver->Deferred().flags, 0u);
    EXPECT_EQ(other->Deferred().flags, 0u);
    EXPECT_EQ(decisions.pool.BufferInPoolGet(), 4);
    // The code counts the cameras whose focus skip counter is at 0 (no
    // frames held). The reference focuses every frame, the other camera
    // at its own pace.
    uint32_t const code = (driver->FocusSkipCounter() == 0 ? 1u : 0u) + (other->FocusSkipCounter() == 0 ? 1u : 0u);
    EXPECT_GE(code, 1u);
    EXPECT_EQ(cam->SyncWord(), 0x80000002u | code << 24);
    EXPECT_EQ(tele->SyncWord(), 0x80000002u | code << 24);
    // Each camera's frame carries it, with the camera's place in the pair
    // as its finger-occlusion pairing index (the wide camera 0, the tele
    // camera 1) and the two views taken as alike.
    int8_t place = 0;
    for (CImageCaptureWendoStub* k : {cam, tele}) {
      ASSERT_NE(k->MetaBuffers().FrameMeta(), nullptr);
      EXPECT_EQ(k->MetaBuffers().FrameMeta()->ae.syncCounter, k->SyncWord());
      sFODFrameFields const& fod =
          MetaDataAnalysis(reinterpret_cast<sMetaData const*>(k->MetaBuffers().FrameMeta()))->fod;
      EXPECT_EQ(fod.pairingIndex, place++);
      EXPECT_EQ(fod.crossScale, 1.0f);
    }
    EXPECT_EQ(driver->FocusFrameSkip(), 1u);
    EXPECT_EQ(other->FocusFrameSkip(), 3u);
    // A camera outside the session carries no sync word.
    tele->SessionActiveSet(false);
    w->MasterFrame();
    EXPECT_EQ(tele->SyncWord(), 0u);
    EXPECT_EQ(cam->SyncWord() & 0x80FFFFFFu, 0x80000003u);
    tele->SessionActiveSet(true);
    // A decision still kept at the stop is written then.
    d = decisions.Make(20 * 2348, c.lines, 512);
    w->BufferProcessor(c.driver * CImageCaptureWrapper::kPins, 1, &d, 0, nullptr);
    EXPECT_EQ(Property(0, 0x533, 2), 0u);
    EXPECT_EQ(w->MasterState(), 0);
    EXPECT_EQ(w->SlaveState(1), 0);
    EXPECT_EQ(QueuedOf(driver).exposure, 20u * 2348);
    EXPECT_EQ(driver->Deferred().flags, 0u);
    EXPECT_EQ(cam->SyncWord(), 0u);
    EXPECT_EQ(cam->ThreeADriver(), 1u);
    EXPECT_EQ(tele->ThreeADriver(), 1u);
    // Outside synchronisation a decision goes to the camera's queue at once.
    d = decisions.Make(30 * 2348, c.lines, 512);
    w->BufferProcessor(c.driver * CImageCaptureWrapper::kPins, 1, &d, 0, nullptr);
    EXPECT_EQ(QueuedOf(driver).exposure, 30u * 2348);
    EXPECT_EQ(decisions.pool.BufferInPoolGet(), 4);
    RearDone();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rear, WendoRearMatching,
    ::testing::Values(RearCase{"TheWideCameraDrives", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1003, 1111, 23480, 1451},
                      RearCase{"ARatioOfZeroHoldsOnlyTheFrame", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1003, 1111, 23480, 512},
                      RearCase{"TheRatioOptionScalesTheExposure", 0xFFFFFFFF, 1, 0xFFFFFFFF, 0, 1003, 1111, 65744, 519},
                      RearCase{"TheTeleCameraDrives", 0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 1200, 1083, 14088, 299}),
    [](::testing::TestParamInfo<RearCase> const& i) { return std::string(i.param.name); });

// The board's statistics master mode with camera 0 as its master hands
// the rear pair's 3A to the wide camera while its sensor streams, whatever
// the reference: the wide camera drives and focuses every frame, and a new
// reference marks the alternative camera's record (0) as changed. Any
// other master, or the mode off, leaves both to the reference (here the
// tele camera, streaming: its record is marked).
struct StatsMasterCase {
  char const* name;
  uint32_t mode;
  int master;
  unsigned long driver, marked;
  uint16_t wideSkip;
};

class WendoRearStatsMaster : public WendoRear, public ::testing::WithParamInterface<StatsMasterCase> {};

TEST_P(WendoRearStatsMaster, TheWideStatisticsMasterDrivesThePair) {
  StatsMasterCase const c = GetParam();
  OnKernel([&] {
    std::unique_ptr<CSystemConfigurator> own;
    if (!CSystemConfigurator::instance) own = std::make_unique<CSystemConfigurator>();
    CSystemConfigurator* board = CSystemConfigurator::instance;
    ASSERT_NE(board, nullptr);
    uint32_t const oldMode = board->StatsMasterModeGet();
    int const oldMaster = board->StatsMasterGet();
    TimedSensor wide(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    auto* w = SyncedRear(wide, &slave);
    ASSERT_NE(w, nullptr);
    w->MasterFrame();
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    ASSERT_TRUE(slave.IsStreaming());
    w->MasterFrame();
    ASSERT_EQ(w->Record(0).paramsChanged, 0);
    ASSERT_EQ(w->Record(1).paramsChanged, 0);
    board->StatsMasterModeSet(c.mode);
    board->StatsMasterSet(c.master);
    EXPECT_EQ(Property(0, 0x536, 1), 0u);
    EXPECT_EQ(w->Record(c.marked).paramsChanged, 1) << c.name;
    EXPECT_EQ(w->Record(1 - c.marked).paramsChanged, 0) << c.name;
    w->MasterFrame();
    EXPECT_EQ(w->Capture(c.driver)->ThreeADriver(), 1u);
    EXPECT_EQ(w->Capture(1 - c.driver)->ThreeADriver(), 0u);
    EXPECT_EQ(cam->FocusFrameSkip(), c.wideSkip);
    EXPECT_EQ(tele->FocusFrameSkip(), 1u) << "the reference focuses every frame";
    board->StatsMasterModeSet(oldMode);
    board->StatsMasterSet(oldMaster);
    RearDone();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rear, WendoRearStatsMaster,
    ::testing::Values(StatsMasterCase{"TheWideCameraAsStatisticsMaster", 1, 0, 0, 0, 1},
                      StatsMasterCase{"TheModeOff", 0, 0, 1, 1, 3},
                      StatsMasterCase{"AnotherStatisticsMaster", 1, 1, 1, 1, 3}),
    [](::testing::TestParamInfo<StatsMasterCase> const& i) { return std::string(i.param.name); });

// The other camera's matched exposure within its longest exposure (1 s
// here) in whole steps of the driver's flicker: a step of 4 lines (9392
// clocks, flicker word 26738688) cuts the 23480 clocks of 2.5 steps to 2
// steps with the gain making up the cut (1451 x 23480 / 18784); a word of
// 0 or a step longer than the exposure cuts nothing. A driver's exposure
// written with its gain (flags 0x8016) gives the other camera's gain with
// its exposure: the mean of its frame (the record's exposure and gains,
// here 11740 clocks at 1x) and the matched one (23480 at 1451), in 8.8 of
// the frame's exposure: 72412 x 256 / 11740 = 1579; a frame brighter than
// the mean (234800 clocks) leaves the matched gain.
struct RearStepCase {
  char const* name;
  uint32_t flicker;
  uint16_t flags;
  uint32_t appliedExposure;  // the other camera's frame record (0: as the capture left it)
  uint16_t appliedGain;
  uint32_t otherExposure;
  uint16_t otherGain;
};

class WendoRearSteps : public WendoRear, public ::testing::WithParamInterface<RearStepCase> {};

TEST_P(WendoRearSteps, TheOthersExposureInFlickerStepsAndItsGainWithTheExposure) {
  RearStepCase const c = GetParam();
  OnKernel([&] {
    TimedSensor wide(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    auto* w = SyncedRear(wide, &slave);
    ASSERT_NE(w, nullptr);
    Decisions decisions;
    w->MasterFrame();
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    sICFrameMeta* f = tele->MetaBuffers().FrameMeta();
    ASSERT_NE(f, nullptr);
    if (c.appliedExposure) {
      f->exposureCounts = c.appliedExposure;
      f->analogGain = c.appliedGain;
      f->digitalGain = f->sensorDigitalGain = 256;
    }
    CBuffer* d = decisions.Make(10 * 2348, 1003, 512, c.flags);
    static_cast<sAEFilterOutput*>(d->Data(0))->meta.base.flickerFreq = c.flicker;
    w->BufferProcessor(0, 1, &d, 0, nullptr);
    w->MasterFrame();
    EXPECT_EQ(QueuedOf(tele).lines, 1111u);
    EXPECT_EQ(QueuedOf(tele).exposure, c.otherExposure);
    EXPECT_EQ(QueuedOf(tele).gain, c.otherGain);
    EXPECT_EQ(decisions.pool.BufferInPoolGet(), 4);
    EXPECT_EQ(Property(0, 0x533, 2), 0u);
    RearDone();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rear, WendoRearSteps,
    ::testing::Values(RearStepCase{"NoFlickerTakesNoSteps", 0, 0x16, 0, 0, 23480, 1451},
                      RearStepCase{"AFlickerStepCutsToWholeSteps", 26738688, 0x16, 0, 0, 18784, 1813},
                      RearStepCase{"AStepLongerThanTheExposureCutsNothing", 7663872 / 4, 0x16, 0, 0, 23480, 1451},
                      RearStepCase{"TheGainGoesWithTheExposureAtTheMean", 0, 0x8016, 11740, 256, 23480, 1579},
                      RearStepCase{"AFrameBrighterThanTheMeanKeepsTheGain", 0, 0x8016, 234800, 256, 23480, 1451}),
    [](::testing::TestParamInfo<RearStepCase> const& i) { return std::string(i.param.name); });

// A pair sensor with an optical centre.
class CentredSensor : public TimedSensor {
 public:
  using TimedSensor::TimedSensor;
  void OpticalCenterGet(short* x, short* y) override {
    *x = 31;
    *y = -17;
  }
};

// Each master frame's flash step. The camera driving 3A (camera 0 here,
// the reference) holds its white balance with lock byte 7 and word
// 0x1234; its flash state is `state` (no capture step sets it yet), the
// strobe lit for `hiPeriod` frames. The rear pair lights the reference's frame in state 2 with a
// strobe of 3 frames or more, or in state 1 with one of 2; the front pair
// in state 1 lights both. Unlit, no frame is lit and the other camera
// holds as the driver does. The other camera takes the lock byte (and on
// the rear pair the word), and the rear pair's frames carry the flash
// flag and word, and the rear pair matches the other camera's white
// balance to the driver's record (its entry for the other camera's
// channel). The front pair gives the colour camera's distortion record
// its sensor's optical centre, three times.
struct FlashCase {
  char const* name;
  bool front;
  uint16_t state;
  uint32_t hiPeriod;
  uint8_t flash0, flash1, hold1;
};

class WendoPairFlash : public WendoPair, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(WendoPairFlash, TheMasterFramesFlashStep) {
  FlashCase const c = GetParam();
  auto run = [&](auto* w) {
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* other = w->Capture(1);
    ASSERT_NE(other, nullptr);
    CentredSensor first(10.0f, 1003, 0.0f), second(9.0f, 1200, 9000.0f);
    cam->AttachDevice(eICDeviceImageSensor, &first);
    other->AttachDevice(eICDeviceImageSensor, &second);
    cam->SessionActiveSet(true);
    other->SessionActiveSet(true);
    CaptureStarted(0);
    CaptureStarted(1);
    first.StreamingStart();
    unsigned long const channel = w->FirstChannel();
    EXPECT_EQ(Property(channel, 0x533, 3), 0u);
    cam->PairFlash() = sICPairFlash{0, 1, 7, 0x1234, c.state};
    // The driver's white-balance record (its input 2), with a valid entry
    // for channel 1: gains 4096, 2048, 8192 after calibration.
    uint32_t const awbSize = sAWBMetaData::kSize, awbAlign = 64, awbStride = 0;
    CBufferPoolStatic awbPool("AWB", nullptr, 1, 1, &awbSize, &awbAlign, &awbStride);
    CBuffer* awb = awbPool.Get(0);
    ASSERT_NE(awb, nullptr);
    std::memset(awb->Data(0), 0, awbSize);
    sAWBSecondaryParam entry{};
    entry.valid = 1;
    entry.cct = 5000;
    entry.final[0] = 4096, entry.final[1] = 2048, entry.final[2] = 8192;
    std::memcpy(static_cast<uint8_t*>(awb->Data(0)) + sAWBMetaData::kSecondary + sAWBMetaData::kSecondarySize * 1,
                &entry, sizeof entry);
    awb->PayloadSet(awbSize);
    w->BufferProcessor(2, 1, &awb, 0, nullptr);
    EXPECT_EQ(awbPool.BufferInPoolGet(), 1);
    ASSERT_NE(cam->AWBRecord(), nullptr);
    EXPECT_EQ(other->AWBRecord(), nullptr);
    uint32_t const hiPeriod = CStrobeDriver::strobe_hi_period_frames;
    CStrobeDriver::strobe_hi_period_frames = c.hiPeriod;
    // The first synchronised frame starts the other camera's stream (its
    // frame record begins afresh); the second is a frame of both.
    w->MasterFrame();
    w->MasterFrame();
    CStrobeDriver::strobe_hi_period_frames = hiPeriod;
    EXPECT_EQ(cam->PairFlash().flash, c.flash0);
    EXPECT_EQ(other->PairFlash().flash, c.flash1);
    EXPECT_EQ(other->PairFlash().awbHold, c.hold1);
    EXPECT_EQ(other->PairFlash().awbLock, 7u);
    if (c.front) {
      for (auto const& centre : cam->DistortionCentres()) {
        EXPECT_FLOAT_EQ(centre[0], 31.0f);
        EXPECT_FLOAT_EQ(centre[1], -17.0f);
      }
      EXPECT_FLOAT_EQ(other->DistortionCentres()[0][0], 0.0f);
    } else {
      EXPECT_EQ(other->PairFlash().awbWord, 0x1234u);
      ASSERT_NE(cam->MetaBuffers().FrameMeta(), nullptr);
      ASSERT_NE(other->MetaBuffers().FrameMeta(), nullptr);
      EXPECT_EQ(cam->MetaBuffers().FrameMeta()->pairFlash, c.flash0);
      EXPECT_EQ(other->MetaBuffers().FrameMeta()->pairAwbWord, 0x1234u);
      // The tele camera's white balance matched to the wide camera's entry
      // for its channel: the spread 8192 x 4096 / 2048 = 16384.
      sAWBMatchedWB const& m = other->MetaBuffers().FrameMeta()->awb.matched;
      EXPECT_EQ(m.flag, 1u);
      EXPECT_EQ(m.cct, 5000u);
      EXPECT_EQ(m.spread, 16384u);
    }
    EXPECT_EQ(Property(channel, 0x533, 2), 0u);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    other->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(channel, false);
  };
  OnKernel([&] {
    if (c.front) run(Make<Probe<CImageCaptureWendoDualFront>>("ICWrapperDualFront", 2));
    else run(Make<Probe<CImageCaptureWendoDualPrime>>("ICWrapperDualPrime", 0));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, WendoPairFlash,
    ::testing::Values(FlashCase{"RearUnlit", false, 0, 2, 0, 0, 1},
                      FlashCase{"RearTwoFrameStrobeInStateOne", false, 1, 2, 1, 0, 0},
                      FlashCase{"RearLongStrobeInStateTwo", false, 2, 3, 1, 0, 0},
                      FlashCase{"RearLongStrobeInStateOneIsUnlit", false, 1, 3, 0, 0, 1},
                      FlashCase{"RearTwoFrameStrobeInStateTwoIsUnlit", false, 2, 2, 0, 0, 1},
                      FlashCase{"FrontUnlit", true, 0, 2, 0, 0, 1},
                      FlashCase{"FrontStateOneLightsBoth", true, 1, 2, 1, 1, 1}),
    [](::testing::TestParamInfo<FlashCase> const& i) { return std::string(i.param.name); });

// A camera's input 9 on the rear pair: four doubles (principal offset x, y,
// focal-length scale, a word whose low 16 bits tag the frame) kept and
// given to the distortion driver (lens 1's offset and scale, both lenses'
// tag), from either camera; a buffer shorter than the four is refused and
// changes nothing; a word that is no whole number tags 0. Every buffer
// comes back; a synchronisation start resets the kept values, a capture
// start the driver's.
struct PrincipalCase {
  char const* name;
  unsigned long camera;
  uint32_t size;
  double word;
  bool taken;
  uint16_t tag;
};

class WendoRearPrincipal : public WendoPair, public ::testing::WithParamInterface<PrincipalCase> {};

TEST_P(WendoRearPrincipal, InputNineGivesTheDistortionDriverThePrincipalOffset) {
  PrincipalCase const c = GetParam();
  OnKernel([&] {
    auto* w = Make<Probe<CImageCaptureWendoDualPrime>>("ICWrapperDualPrime", 0);
    ASSERT_NE(cam, nullptr);
    uint32_t const size = 64, align = 64, stride = 0;
    CBufferPoolStatic pool("Principal", nullptr, 2, 1, &size, &align, &stride);
    CBuffer* b = pool.Get(0);
    ASSERT_NE(b, nullptr);
    double const values[4] = {1.5, -2.25, 1.125, c.word};
    std::memcpy(b->Data(0), values, sizeof values);
    b->PayloadSet(c.size);
    w->BufferProcessor(c.camera * CImageCaptureWrapper::kPins + 9, 1, &b, 0, nullptr);
    EXPECT_EQ(pool.BufferInPoolGet(), 2);
    CDistDrv::PairLens const* lens = w->Distortion()->PairLensGet(1);
    ASSERT_NE(lens, nullptr);
    if (c.taken) {
      EXPECT_DOUBLE_EQ(w->PrincipalOffset()[0], 1.5);
      EXPECT_DOUBLE_EQ(w->PrincipalOffset()[2], 1.125);
      EXPECT_DOUBLE_EQ(lens->principalOffset[0], 1.5);
      EXPECT_DOUBLE_EQ(lens->principalOffset[1], -2.25);
      EXPECT_DOUBLE_EQ(lens->focalScale, 1.125);
    } else {
      EXPECT_DOUBLE_EQ(w->PrincipalOffset()[0], 0.0);
      EXPECT_DOUBLE_EQ(w->PrincipalOffset()[2], 1.0);
      EXPECT_DOUBLE_EQ(lens->principalOffset[0], 0.0);
      EXPECT_DOUBLE_EQ(lens->focalScale, 1.0);
    }
    EXPECT_EQ(lens->tag, c.tag);
    EXPECT_EQ(w->Distortion()->PairLensGet(0)->tag, c.tag);
    EXPECT_EQ(Property(0, 0x533, 3), 0u);
    EXPECT_DOUBLE_EQ(w->PrincipalOffset()[0], 0.0);
    EXPECT_DOUBLE_EQ(w->PrincipalOffset()[2], 1.0);
    EXPECT_EQ(Property(0, 0x533, 2), 0u);
    // A configuration set gives the driver the camera's output size (the
    // wide camera's as lens 1); a capture start resets its offsets, scales
    // and tags.
    uint32_t const config = 0;
    EXPECT_EQ(cam->Post(eCICCmdConfigurationSet, 0, 1, &config, sizeof config), 0u);
    EXPECT_EQ(w->Distortion()->PairLensGet(1)->sensorWidth, kWidth);
    EXPECT_EQ(w->Distortion()->PairLensGet(1)->sensorHeight, kHeight);
    EXPECT_EQ(w->Distortion()->PairLensGet(0)->sensorWidth, 0u);
    CaptureStarted(0);
    EXPECT_DOUBLE_EQ(lens->principalOffset[0], 0.0);
    EXPECT_DOUBLE_EQ(lens->focalScale, 1.0);
    EXPECT_EQ(lens->tag, 0u);
    Destroy(0, false);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rear, WendoRearPrincipal,
    ::testing::Values(PrincipalCase{"FromTheWideCamera", 0, 32, 65543.0, true, 7},
                      PrincipalCase{"FromTheTeleCamera", 1, 32, 3.0, true, 3},
                      PrincipalCase{"AShortBufferIsRefused", 0, 31, 3.0, false, 0},
                      PrincipalCase{"AWordThatIsNoNumberTagsZero", 0, 32, std::nan(""), true, 0},
                      PrincipalCase{"ANegativeWordTagsZero", 0, 32, -5.0, true, 0}),
    [](::testing::TestParamInfo<PrincipalCase> const& i) { return std::string(i.param.name); });

// A focus actuator of the pair whose optics the test sets: a lens position
// z is at the optical position 4z (8.8 mm), the object distance of an
// optical position v is 256000 + v, and its temperature is the test's.
class PairActuator : public CAutoFocusDevice {
 public:
  PairActuator(char const* name, uint16_t position, float temperature, float coefficient)
      : CAutoFocusDevice(name, nullptr, nullptr, 0x5844), temperature(temperature) {
    currentPosition = position;
    tempCoefficient = coefficient;
  }
  int MoveToPosition(uint16_t position) override {
    currentPosition = position;
    return 0;
  }
  void SoftwareSlewRateControl(uint16_t) override {}
  int APSGetOpticalFocusPosition(int z) override { return 4 * z; }
  int APSGetZEstimateFromDi(int d) override { return d / 4; }
  int APSGetObjectDistance(int v) override { return 256000 + v; }
  float GetLensTemperture() override { return temperature; }
  float temperature;
};

// The focus of the rear pair's synchronised frames: the first one starts
// the focus estimator (its first focus-sync entry on the tele camera:
// the default relation, slope 2.72, offset -4.2, offset variance 0.01);
// every later one predicts the tele lens from the wide lens and measures
// both. The wide lens at 250 is at 1000/256 mm: the tele optical position
// -4.2 + 2.72 x 3.90625 = 6.425 mm, +-2 sigma (0.2 mm), is at tele lens
// positions 1645/4, 1696/4 and 1594/4 (411, 424, 398); a tele lens at 35
// degrees with 2 per degree is 20 further. The tele camera's frames carry
// the distance (256000 + 1000), its inverse (2^24 / 1003) and those three;
// the estimator measures the two lenses at 25 degrees in 16.16 mm
// (256000; 409600, or 389120 for the warm tele lens at 400) once a frame.
// A tele camera that takes no estimator updates leaves the estimator and
// gives the wide camera its own distance and lens; without a tele
// actuator nothing is told.
struct RearFocusCase {
  char const* name;
  bool teleActuator;
  float teleTemperature;
  bool updates;
  int32_t predicted, upper, lower, teleOptical;
};

class WendoRearFocus : public WendoRear, public ::testing::WithParamInterface<RearFocusCase> {};

TEST_P(WendoRearFocus, TheSynchronisedFramesPredictTheTeleLensAndMeasureBoth) {
  RearFocusCase const c = GetParam();
  OnKernel([&] {
    TimedSensor wide(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    PairActuator wideLens("WideAF", 250, 25.0f, 2.0f), teleLens("TeleAF", 400, c.teleTemperature, 2.0f);
    auto* w = SyncedRear(wide, &slave);
    ASSERT_NE(w, nullptr);
    cam->AttachDevice(eICDeviceFocus, &wideLens);
    if (c.teleActuator) tele->AttachDevice(eICDeviceFocus, &teleLens);
    tele->FocusEstimatorUpdatesSet(c.updates);
    Decisions decisions;
    w->MasterFrame();
    sICFocusSyncRing const& ring = tele->FocusSyncRing();
    ASSERT_EQ(ring.count, 1u);
    EXPECT_FLOAT_EQ(ring.entries[0].slope, 2.72f);
    EXPECT_FLOAT_EQ(ring.entries[0].offset, -4.2f);
    EXPECT_FLOAT_EQ(ring.entries[0].covariance, 0.01f);
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    for (uint32_t frame = 1; frame <= 2; ++frame) {
      CBuffer* d = decisions.Make(10 * 2348, 1003, 512);
      w->BufferProcessor(0, 1, &d, 0, nullptr);
      w->MasterFrame();
      int32_t const* told = tele->PairFocus();
      int32_t const* own = cam->PairFocus();
      if (!c.teleActuator) {
        for (unsigned k = 0; k < CImageCaptureOska::kPairFocusWords; ++k) EXPECT_EQ(told[k] | own[k], 0) << k;
        EXPECT_EQ(ring.count, 1u);
        continue;
      }
      if (!c.updates) {
        int32_t const expected[] = {257000, 16727, 250, 250, 250};
        for (unsigned k = 0; k < CImageCaptureOska::kPairFocusWords; ++k) EXPECT_EQ(own[k], expected[k]) << k;
        EXPECT_EQ(ring.count, 1u);
        continue;
      }
      int32_t const expected[] = {257000, 16727, c.predicted, c.upper, c.lower};
      for (unsigned k = 0; k < CImageCaptureOska::kPairFocusWords; ++k) EXPECT_EQ(told[k], expected[k]) << k;
      ASSERT_EQ(ring.count, 1u + frame);
      sICFocusSyncEntry const& e = ring.entries[frame];
      EXPECT_EQ(e.position[0], 250);
      EXPECT_EQ(e.position[1], 400);
      EXPECT_EQ(e.optical[0], 256000);
      EXPECT_EQ(e.optical[1], c.teleOptical);
      EXPECT_FLOAT_EQ(e.temperature[1], c.teleTemperature);
      EXPECT_EQ(e.status, w->FocusEstimator()->GetMeasurementStatus());
      EXPECT_FLOAT_EQ(e.slope, w->FocusEstimator()->GetSlope());
    }
    EXPECT_EQ(decisions.pool.BufferInPoolGet(), 4);
    EXPECT_EQ(Property(0, 0x533, 2), 0u);
    cam->AttachDevice(eICDeviceFocus, nullptr);
    tele->AttachDevice(eICDeviceFocus, nullptr);
    RearDone();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rear, WendoRearFocus,
    ::testing::Values(RearFocusCase{"BothLensesAt25Degrees", true, 25.0f, true, 411, 424, 398, 409600},
                      RearFocusCase{"AWarmTeleLens", true, 35.0f, true, 431, 444, 418, 389120},
                      RearFocusCase{"ATeleCameraWithoutEstimatorUpdates", true, 25.0f, false, 0, 0, 0, 0},
                      RearFocusCase{"NoTeleActuator", false, 25.0f, true, 0, 0, 0, 0}),
    [](::testing::TestParamInfo<RearFocusCase> const& i) { return std::string(i.param.name); });

// Each master FVsync of the rear pair (the wide camera's) keeps in both
// cameras the distortion driver's lens parameters: the wide camera's
// (lens 1) with its centres moved by its lens's newest sample from the
// lens service, (3, -2) um at 1 um pixels, when it has a focus actuator
// and the sample is a number; the tele camera's (lens 0), which has no
// actuator, unmoved though its lens has a sample. Both sensors 4000 x
// 3000, centres at 0 mm: (2000, 1500). A camera whose calibration is
// missing keeps the empty record; the tele camera's own FVsync changes
// nothing.
struct RearParamsCase {
  char const* name;
  bool wideActuator;
  float sampleX;
  bool teleRecord;
  float wideX, wideY;
};

class WendoRearParams : public WendoPair, public ::testing::WithParamInterface<RearParamsCase> {};

TEST_P(WendoRearParams, EachMasterFvsyncKeepsBothCamerasLensParameters) {
  RearParamsCase const c = GetParam();
  OnKernel([&] {
    CLensService* const previous = CLensService::instance;
    {
      CLensService lenses("LensService", nullptr);
      auto* w = Make<CImageCaptureWendoDualPrime>("ICWrapperDualPrime", 0);
      ASSERT_NE(cam, nullptr);
      CImageCaptureWendoStub* tele = w->Capture(1);
      ASSERT_NE(tele, nullptr);
      CalibratedSensor wide, second;
      double const pixelUm = 1.0;
      for (CalibratedSensor* s : {&wide, &second}) {
        s->dist.version = 0xC305;
        s->dist.efl = 4.25;
        std::memcpy(reinterpret_cast<uint8_t*>(&s->dist) + 1716, &pixelUm, sizeof pixelUm);
        s->ext.version = 0x9010;
      }
      second.hasDist = c.teleRecord;
      PairActuator wideLens("WideAF", 250, 25.0f, 2.0f);
      cam->AttachDevice(eICDeviceImageSensor, &wide);
      tele->AttachDevice(eICDeviceImageSensor, &second);
      if (c.wideActuator) cam->AttachDevice(eICDeviceFocus, &wideLens);
      CaptureStarted(0);
      CaptureStarted(1);
      w->Distortion()->SetSensorSize(0, 4000, 3000);
      w->Distortion()->SetSensorSize(1, 4000, 3000);
      _sLenPositionXY sample{};
      sample.x = c.sampleX;
      sample.y = -2.0f;
      sample.timeStamp = 6000;
      ASSERT_EQ(lenses.AddLenXYPos(0, &sample), 0u);
      ASSERT_EQ(lenses.AddLenXYPos(1, &sample), 0u);
      w->SignalProcessor(tele->Signal(CImageCaptureOska::kSigFallingSync));
      EXPECT_EQ(cam->DistortionParams().version, 0u) << "not at the tele camera's FVsync";
      EXPECT_EQ(tele->DistortionParams().version, 0u);
      w->SignalProcessor(cam->Signal(CImageCaptureOska::kSigFallingSync));
      sDistortion const& p = cam->DistortionParams();
      EXPECT_EQ(p.version, 0x105u);
      EXPECT_STREQ(p.name, "dst");
      EXPECT_EQ(p.sensorWidth, 4000u);
      EXPECT_FLOAT_EQ(p.centre[0], 2000);
      EXPECT_FLOAT_EQ(p.adjusted[0], c.wideX);
      EXPECT_FLOAT_EQ(p.adjusted[1], c.wideY);
      EXPECT_FLOAT_EQ(p.secondAdjusted[0], c.wideX);
      EXPECT_FLOAT_EQ(p.postureAdjusted[0], 2000);
      sDistortion const& t = tele->DistortionParams();
      if (c.teleRecord) {
        EXPECT_EQ(t.version, 0x105u);
        EXPECT_STREQ(t.name, "src");
        EXPECT_FLOAT_EQ(t.adjusted[0], 2000);
        EXPECT_FLOAT_EQ(t.adjusted[1], 1500);
      } else {
        EXPECT_EQ(t.version, 0u);
        EXPECT_EQ(t.sensorWidth, 0u);
      }
      cam->AttachDevice(eICDeviceFocus, nullptr);
      cam->AttachDevice(eICDeviceImageSensor, &sensor);
      tele->AttachDevice(eICDeviceImageSensor, nullptr);
      Destroy(0, false);
    }
    CLensService::instance = previous;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rear, WendoRearParams,
    ::testing::Values(RearParamsCase{"TheWideLensSampleMovesItsCentres", true, 3.0f, true, 2003, 1498},
                      RearParamsCase{"WithoutAnActuatorNothingMoves", false, 3.0f, true, 2000, 1500},
                      RearParamsCase{"ASampleThatIsNoNumberMovesNothing", true, std::nanf(""), true, 2000, 1500},
                      RearParamsCase{"ATeleCameraWithoutCalibration", true, 3.0f, false, 2003, 1498}),
    [](::testing::TestParamInfo<RearParamsCase> const& i) { return std::string(i.param.name); });

// A rear camera's module with a calibration of 1 um pixels, centres at 0
// mm, the given focal length and both pair-0 crop windows 640 wide (480
// high at 4:3, 360 wider).
void RearModule(CalibratedSensor& s, double efl) {
  s.dist.version = 0xC305;
  s.dist.efl = efl;
  double const pixelUm = 1.0;
  auto* r = reinterpret_cast<uint8_t*>(&s.dist);
  std::memcpy(r + 0x6B4, &pixelUm, sizeof pixelUm);
  uint16_t const windows[3][2] = {{0x6CE, 640}, {0x6D2, 480}, {0x6D6, 360}};
  for (auto const& w : windows) std::memcpy(r + w[0], &w[1], sizeof w[1]);
  s.ext.version = 0x9010;
}

// While the rear pair streams synchronised with both cameras' focus
// actuators, each master FVsync gives the distortion driver both output
// sizes of the processing-window service (kind 2): the wide camera's
// (2000 x 1500) as lens 1's image size (scale 3200 / 2000), the tele
// camera's (1920 x 1080) as the output size, whose aspect takes the wider
// crop windows (640 x 360). The crop windows then go to each camera: with
// the identity pose, equal calibrated focal lengths and input 9's
// focal-length scale 1.125 on lens 1, the wide camera's (lens 1, 3200 x
// 2400, centre (1600, 1200)) window is its area fitted to 16:9 (3200 x
// 1800) times 1.125, (-199, 188, 3599, 2024); the tele camera's (lens 0,
// 4000 x 3000) its area so fitted and centred, (0, 375, 4000, 2250);
// without an output size both are fitted to 4:3: (-199, -149, 3599, 2699)
// and the whole area. Each camera's vertical offset is input 9's vertical
// offset over its scale x 125 x 0.03125: 9 / 1.125 -> 31.25 -> 31. A tele
// camera without an actuator, synchronisation off or the tele camera's
// own FVsync give nothing; no service, a channel without a window or a
// size past 16 bits give no size; a scale of 0 or an offset that is no
// number leave the offsets. A driver not ready (no extrinsic record)
// gives the wide camera its fixed window centred in its area, (1280,
// 1020, 640, 360), and the tele camera nothing.
struct GeometryCase {
  char const* name;
  bool teleActuator, synchronised, service, ready;
  uint32_t teleWidth;  // the tele channel's kind-2 width (0: none recorded)
  double offset, scale;
  bool given;        // anything given at all
  bool wideSize;     // the wide camera's size reached the driver
  bool teleSize;     // the tele camera's size reached the driver
  int32_t vertical;  // each camera's (0) and the pair's (-1) when not set
};

class WendoRearGeometry : public WendoPair, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(WendoRearGeometry, SynchronisedMasterFvsyncsGiveSizesOffsetsAndCropWindows) {
  GeometryCase const c = GetParam();
  OnKernel([&] {
    CProcWindowService* const previous = CProcWindowService::instance;
    {
      CProcWindowService windows(4, 8);
      auto* w = Make<Probe<CImageCaptureWendoDualPrime>>("ICWrapperDualPrime", 0);
      ASSERT_NE(cam, nullptr);
      CImageCaptureWendoStub* tele = w->Capture(1);
      ASSERT_NE(tele, nullptr);
      CalibratedSensor wide, second;
      RearModule(wide, 4.25);
      RearModule(second, 4.25);
      wide.hasExt = second.hasExt = c.ready;
      PairActuator wideLens("WideAF", 250, 25.0f, 2.0f), teleLens("TeleAF", 400, 25.0f, 2.0f);
      cam->AttachDevice(eICDeviceImageSensor, &wide);
      tele->AttachDevice(eICDeviceImageSensor, &second);
      cam->AttachDevice(eICDeviceFocus, &wideLens);
      if (c.teleActuator) tele->AttachDevice(eICDeviceFocus, &teleLens);
      CaptureStarted(0);
      CaptureStarted(1);
      CDistDrv const* d = w->Distortion();
      w->Distortion()->SetSensorSize(0, 4000, 3000);
      w->Distortion()->SetSensorSize(1, 3200, 2400);
      ASSERT_EQ((d->Flags() & CDistDrv::kReady) == CDistDrv::kReady, c.ready);
      sProcWindowRect crops[CProcWindowService::kCrops];
      sProcWindowSize sizes[CProcWindowService::kSizes];
      sizes[2] = {2000, 1500};
      windows.ProcWindowSet(0, 0, crops, sizes, false, 0, 1u << 2, 1, 1, false, false, false, false);
      sizes[2] = {c.teleWidth, 1080};
      if (c.teleWidth) windows.ProcWindowSet(1, 0, crops, sizes, false, 0, 1u << 2, 1, 1, false, false, false, false);
      if (!c.service) CProcWindowService::instance = nullptr;
      if (c.synchronised) {
        EXPECT_EQ(Property(0, 0x533, 3), 0u);
      }
      // Input 9 after the start (which resets it).
      uint32_t const size = 64, align = 64, stride = 0;
      CBufferPoolStatic pool("Principal", nullptr, 2, 1, &size, &align, &stride);
      CBuffer* b = pool.Get(0);
      ASSERT_NE(b, nullptr);
      double const values[4] = {1.5, c.offset, c.scale, 0};
      std::memcpy(b->Data(0), values, sizeof values);
      b->PayloadSet(sizeof values);
      w->BufferProcessor(9, 1, &b, 0, nullptr);
      EXPECT_EQ(pool.BufferInPoolGet(), 2);
      auto nothing = [&](char const* when) {
        EXPECT_EQ(d->OutputWidth(), 0u) << when;
        EXPECT_EQ(d->ImageWidth(), 0u) << when;
        for (CImageCaptureWendoStub const* k : {cam, tele}) {
          EXPECT_EQ(k->CropWindow().width, 0) << when;
          EXPECT_EQ(k->VerticalOffset(), 0) << when;
        }
        EXPECT_EQ(w->VerticalOffset(), -1) << when;
      };
      w->SignalProcessor(tele->Signal(CImageCaptureOska::kSigFallingSync));
      nothing("at the tele camera's FVsync");
      for (int frame = 0; frame < 2; ++frame) {
        w->SignalProcessor(cam->Signal(CImageCaptureOska::kSigFallingSync));
        if (!c.given) {
          nothing("at the master's FVsync");
          continue;
        }
        EXPECT_EQ(d->ImageWidth(), c.wideSize ? 2000u : 0u);
        EXPECT_DOUBLE_EQ(d->PairLensGet(1)->scale, c.wideSize ? 1.6 : 1.0);
        EXPECT_EQ(d->OutputWidth(), c.teleSize ? 1920u : 0u);
        EXPECT_EQ(d->OutputHeight(), c.teleSize ? 1080u : 0u);
        EXPECT_EQ(d->Windows().height[0], c.teleSize ? 360u : 480u);
        sDistRect wideWindow = c.teleSize ? sDistRect{-199, 188, 3599, 2024} : sDistRect{-199, -149, 3599, 2699};
        sDistRect teleWindow = c.teleSize ? sDistRect{0, 375, 4000, 2250} : sDistRect{0, 0, 4000, 3000};
        // Without the calibration, or with a focal-length scale of 0 (lens 1
        // has no focal length, so there is no window to compute), the
        // master takes the driver's centred not-ready window and the tele
        // camera none.
        bool const windowless = !c.ready || c.scale == 0;
        if (windowless) wideWindow = {1280, 1020, 640, 360}, teleWindow = {};
        for (auto const& [k, e] : {std::pair{cam, wideWindow}, std::pair{tele, teleWindow}}) {
          sDistRect const& r = k->CropWindow();
          EXPECT_EQ(r.x, e.x) << k->Name() << " frame " << frame;
          EXPECT_EQ(r.y, e.y) << k->Name();
          EXPECT_EQ(r.width, e.width) << k->Name();
          EXPECT_EQ(r.height, e.height) << k->Name();
          EXPECT_EQ(k->VerticalOffset(), c.vertical == -1 ? 0 : c.vertical) << k->Name();
        }
        sDistRect const& kept = d->PairLensGet(1)->crop;
        if (!windowless) {
          EXPECT_EQ(cam->CropWindow().y, kept.y);
          EXPECT_EQ(cam->CropWindow().height, kept.height);
        }
        EXPECT_EQ(w->VerticalOffset(), c.vertical);
      }
      if (c.synchronised) {
        EXPECT_EQ(Property(0, 0x533, 2), 0u);
      }
      CProcWindowService::instance = &windows;
      cam->AttachDevice(eICDeviceFocus, nullptr);
      tele->AttachDevice(eICDeviceFocus, nullptr);
      cam->AttachDevice(eICDeviceImageSensor, &sensor);
      tele->AttachDevice(eICDeviceImageSensor, nullptr);
      Destroy(0, false);
    }
    CProcWindowService::instance = previous;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rear, WendoRearGeometry,
    ::testing::Values(
        GeometryCase{"BothActuators", true, true, true, true, 1920, 9.0, 1.125, true, true, true, 31},
        GeometryCase{"ANegativeOffset", true, true, true, true, 1920, -9.0, 1.125, true, true, true, -31},
        GeometryCase{"NoTeleActuator", false, true, true, true, 1920, 9.0, 1.125, false, false, false, -1},
        GeometryCase{"SynchronisationOff", true, false, true, true, 1920, 9.0, 1.125, false, false, false, -1},
        GeometryCase{"NoWindowService", true, true, false, true, 1920, 9.0, 1.125, true, false, false, 31},
        GeometryCase{"TheTeleChannelHasNoWindow", true, true, true, true, 0, 9.0, 1.125, true, true, false, 31},
        GeometryCase{"ASizePastSixteenBits", true, true, true, true, 70000, 9.0, 1.125, true, true, false, 31},
        GeometryCase{"AZeroScale", true, true, true, true, 1920, 9.0, 0.0, true, true, true, -1},
        GeometryCase{"AnOffsetThatIsNoNumber", true, true, true, true, 1920, std::nan(""), 1.125, true, true, true, -1},
        GeometryCase{"TheDriverNotReady", true, true, true, false, 1920, 9.0, 1.125, true, true, true, 31}),
    [](::testing::TestParamInfo<GeometryCase> const& i) { return std::string(i.param.name); });

// Which lens of the distortion driver each rear camera's sizes and
// calibration reach: on the pair at channel 0 the wide camera is lens 1
// and the tele camera lens 0 for both; on a pair at another channel the
// sizes keep that rule and the calibration of the wide camera goes to
// the third lens (read as lens 1), the tele camera's to none.
struct LensCase {
  char const* name;
  unsigned long first;
  int wideCalibration, teleCalibration;  // -1: none
};

class WendoRearLenses : public WendoPair, public ::testing::WithParamInterface<LensCase> {};

TEST_P(WendoRearLenses, EachCamerasSizesAndCalibrationReachItsLens) {
  LensCase const c = GetParam();
  OnKernel([&] {
    auto* w = Make<CImageCaptureWendoDualPrime>("ICWrapperDualPrime", c.first);
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* tele = w->Capture(1);
    ASSERT_NE(tele, nullptr);
    EXPECT_STREQ(w->Distortion()->Name(), c.first ? "DistDrvSWide" : "DistDrv");
    CalibratedSensor wide, second;
    RearModule(wide, 4.25);
    RearModule(second, 6.8);
    cam->AttachDevice(eICDeviceImageSensor, &wide);
    tele->AttachDevice(eICDeviceImageSensor, &second);
    EXPECT_EQ(w->CalibrationLensOf(0), c.wideCalibration);
    EXPECT_EQ(w->CalibrationLensOf(1), c.teleCalibration);
    EXPECT_EQ(w->CalibrationLensOf(2), -1);
    CaptureStarted(0);
    CaptureStarted(1);
    for (uint32_t lens = 0; lens < CDistDrv::kLenses; ++lens) {
      bool const wideHere = static_cast<int>(lens) == c.wideCalibration;
      bool const teleHere = static_cast<int>(lens) == c.teleCalibration;
      EXPECT_EQ(w->Distortion()->LensGet(lens)->calibrated, wideHere || teleHere) << "lens " << lens;
      if (wideHere) {
        EXPECT_DOUBLE_EQ(w->Distortion()->LensGet(lens)->efl, 4.25);
      }
      if (teleHere) {
        EXPECT_DOUBLE_EQ(w->Distortion()->LensGet(lens)->efl, 6.8);
      }
    }
    uint32_t const config = 0;
    EXPECT_EQ(cam->Post(eCICCmdConfigurationSet, c.first, 1, &config, sizeof config), 0u);
    EXPECT_EQ(w->Distortion()->PairLensGet(1)->sensorWidth, kWidth) << "the wide camera's size: lens 1";
    EXPECT_EQ(w->Distortion()->PairLensGet(0)->sensorWidth, 0u);
    EXPECT_EQ(tele->Post(eCICCmdConfigurationSet, c.first + 1, 1, &config, sizeof config), 0u);
    EXPECT_EQ(w->Distortion()->PairLensGet(0)->sensorWidth, kWidth) << "the tele camera's size: lens 0";
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    tele->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(c.first, false);
  });
}

INSTANTIATE_TEST_SUITE_P(Rear, WendoRearLenses,
                         ::testing::Values(LensCase{"ThePairAtChannelZero", 0, 1, 0},
                                           LensCase{"APairAtAnotherChannel", 4, 2, -1}),
                         [](::testing::TestParamInfo<LensCase> const& i) { return std::string(i.param.name); });

// The tele camera's frames of a synchronising request the wide camera
// takes: the bracketing types give each entry the tele camera's timing
// (the entry's 900 lines of 10 us over 9 us, 3 lines shorter behind the
// master: 997) and their exposures as they are; other
// types match each entry by the ratio; type 17 takes the block of the
// tele camera's channel and refuses a request without one; at most 12
// entries go. The request's entries are lengthened (both lists) to cover
// the tele camera's frame and 3 lines (1203 x 9 us over 10 us: 1083).
struct BracketCase {
  char const* name;
  uint8_t type;
  uint8_t count;
  bool block;  // type 17: a block for channel 1
  unsigned sent;
  uint32_t lastExposure;
};

class WendoRearBrackets : public WendoRear, public ::testing::WithParamInterface<BracketCase> {};

TEST_P(WendoRearBrackets, TheOtherCamerasFramesOfARequest) {
  BracketCase const c = GetParam();
  OnKernel([&] {
    TimedSensor wide(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    auto* w = SyncedRear(wide, &slave);
    ASSERT_NE(w, nullptr);
    w->MasterFrame();
    ASSERT_TRUE(slave.IsStreaming());
    Decisions decisions;
    CBuffer* request = decisions.Make(10 * 2348, 1003, 512);
    ASSERT_NE(request, nullptr);
    auto* out = static_cast<sAEFilterOutput*>(request->Data(0));
    out->meta.bracketRequestFlag = 1;
    out->meta.bracketingMode = c.type;
    out->meta.bracketCount = c.count;
    EITUpdateParams* list = out->meta.lists.bracketList;
    if (c.type == 17) {
      out->meta.multi.channelCount = 2;
      out->meta.multi.blocks[0].channel = 0;
      out->meta.multi.blocks[1].channel = c.block ? 1 : 5;
      list = out->meta.multi.blocks[1].list;
    }
    for (unsigned k = 0; k < sAEBracketLists::kEntries; ++k) {
      list[k].flags = 0x5E;
      list[k].vFrameSize = 900;
      list[k].exposure = (k + 1) * 2348;
      list[k].analogGain = 256;
      out->meta.lists.bracketList[k].vFrameSize = 900;
      out->meta.lists.bracketListB[k].vFrameSize = 900;
    }
    EXPECT_EQ(w->ProcessBracketingRequest(0, 1, request), c.sent);
    if (c.sent) {
      EXPECT_EQ(QueuedOf(tele).lines, 997u);
      EXPECT_EQ(QueuedOf(tele).exposure, c.lastExposure);
    } else {
      EXPECT_EQ(QueuedOf(tele).lines, 0u);
    }
    w->RequestFrameLengths(0, 1, request);
    for (unsigned k = 0; k < std::min<unsigned>(c.count, sAEBracketLists::kEntries); ++k) {
      EXPECT_EQ(out->meta.lists.bracketList[k].vFrameSize, 1083u) << k;
      EXPECT_EQ(out->meta.lists.bracketListB[k].vFrameSize, 1083u) << k;
    }
    // Through the pair (once the wide camera has an exposure): the request
    // waits for the pair's frame, which holds its frames on both cameras
    // and hands it to the wide camera.
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    CBuffer* plain = decisions.Make(10 * 2348, 1003, 512);
    w->BufferProcessor(0, 1, &plain, 0, nullptr);
    w->BufferProcessor(0, 1, &request, 0, nullptr);
    EXPECT_EQ(w->pendingRequest, request);
    uint64_t const hold = w->HoldFrames();
    EXPECT_EQ(hold, uint64_t{c.count} + 1);
    w->MasterFrame();
    EXPECT_EQ(w->pendingRequest, nullptr);
    // The tele camera's machine counts them down at its own frames.
    EXPECT_EQ(w->Record(1).holdCounter, hold);
    EXPECT_EQ(w->Record(1).hold, 1u);
    EXPECT_EQ(decisions.pool.BufferInPoolGet(), 4);
    EXPECT_EQ(Property(0, 0x533, 2), 0u);
    RearDone();
  });
}

INSTANTIATE_TEST_SUITE_P(Rear, WendoRearBrackets,
                         ::testing::Values(BracketCase{"BracketingTakesTheSlavesTiming", 5, 3, false, 3, 3 * 2348},
                                           BracketCase{"OtherTypesAreMatched", 0, 2, false, 2, 2 * 2348},
                                           BracketCase{"MultiChannelTakesItsBlock", 17, 2, true, 2, 2 * 2348},
                                           BracketCase{"MultiChannelWithoutABlockIsRefused", 17, 2, false, 0, 0},
                                           BracketCase{"AtMostTwelveEntries", 5, 20, false, 12, 12 * 2348}),
                         [](::testing::TestParamInfo<BracketCase> const& i) { return std::string(i.param.name); });

// The infrared camera's frames of a synchronising request the colour
// camera takes on the front pair: each entry's frame in the infrared
// camera's lines three master lines shorter (1000 lines of 10 us less 3,
// over 9 us: 1107); the bracketing types take the slave's own entries
// (the list after the colour camera's, exposures k x 1000), other types
// keep the slave's current exposure; type 17 takes the blocks of both
// channels and refuses a request without the slave's; a locked first
// entry is left out; at most 12 entries go. Through the pair the request
// waits for the pair's frame, which sends the slave's frames and holds
// them on both cameras. Each of the slave's frame records is numbered as
// the slave's frame it was queued in (the request's own counter is the
// colour camera's).
struct FrontBracketCase {
  char const* name;
  uint8_t type;
  uint8_t count;
  bool block;    // type 17: a block for channel 3
  bool locked;   // the first entry locked
  unsigned sent;
  uint32_t lastExposure;  // 0: the slave's current one
};

class WendoFrontBrackets : public WendoPair, public ::testing::WithParamInterface<FrontBracketCase> {};

TEST_P(WendoFrontBrackets, TheInfraredCamerasFramesOfARequest) {
  FrontBracketCase const c = GetParam();
  OnKernel([&] {
    auto* w = Make<Probe<CImageCaptureWendoDualFront>>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* ir = w->Capture(1);
    ASSERT_NE(ir, nullptr);
    TimedSensor master(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    cam->AttachDevice(eICDeviceImageSensor, &master);
    ir->AttachDevice(eICDeviceImageSensor, &slave);
    cam->SessionActiveSet(true);
    ir->SessionActiveSet(true);
    CaptureStarted(0);
    CaptureStarted(1);
    EXPECT_EQ(Property(2, 0x533, 3), 0u);
    w->MasterFrame();
    ASSERT_TRUE(slave.IsStreaming());
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    master.StreamingStart();
    Decisions decisions;
    CBuffer* request = decisions.Make(10 * 2348, 1003, 512);
    ASSERT_NE(request, nullptr);
    auto* out = static_cast<sAEFilterOutput*>(request->Data(0));
    out->meta.bracketRequestFlag = 1;
    out->meta.bracketingMode = c.type;
    out->meta.bracketCount = c.count;
    EITUpdateParams* own = out->meta.lists.bracketList;
    EITUpdateParams* theirs = out->meta.lists.bracketListB;
    if (c.type == 17) {
      out->meta.multi.channelCount = 2;
      out->meta.multi.blocks[0].channel = 2;
      out->meta.multi.blocks[1].channel = c.block ? 3 : 5;
      own = out->meta.multi.blocks[0].list;
      theirs = out->meta.multi.blocks[1].list;
    }
    for (unsigned k = 0; k < sAEBracketLists::kEntries; ++k) {
      own[k].flags = 0x5E;
      own[k].vFrameSize = 1000;
      own[k].exposure = (k + 1) * 2348;
      theirs[k].flags = 0x5E;
      theirs[k].vFrameSize = 1200;
      theirs[k].exposure = (k + 1) * 1000;
      theirs[k].analogGain = 256;
    }
    if (c.locked) own[0].flags |= 0x1000;
    uint32_t const current = ir->Deferred().exposure;
    EXPECT_EQ(w->ProcessBracketingRequest(0, 1, request), c.sent);
    if (c.sent) {
      EXPECT_EQ(QueuedOf(ir).lines, 1107u);
      EXPECT_EQ(ir->SlaveFrameLines(), 1107u);
      EXPECT_EQ(QueuedOf(ir).exposure, c.lastExposure ? c.lastExposure : current);
      // As projector bracketing, each frame record numbered as the frame
      // it was queued in.
      auto& rows = const_cast<CICUpdateQueue&>(ir->AEQueue());
      ASSERT_NE(ir->MetaBuffers().FrameMeta(), nullptr);
      uint16_t const number = static_cast<uint16_t>(ir->MetaBuffers().FrameMeta()->frameNumber);
      for (unsigned long k = 0; k < rows.Size(); ++k)
        if (rows.At(k)->meta.type != sICUpdateUnit::kEmpty) {
          EXPECT_EQ(rows.At(k)->meta.frameNumber, number) << k;
        }
    } else {
      EXPECT_EQ(QueuedOf(ir).lines, 0u);
    }
    // Malformed calls send nothing.
    EXPECT_EQ(w->ProcessBracketingRequest(0, 0, request), 0u);
    EXPECT_EQ(w->ProcessBracketingRequest(0, 2, request), 0u);
    EXPECT_EQ(w->ProcessBracketingRequest(0, 1, nullptr), 0u);
    // Through the pair: the request waits for the pair's frame, which
    // sends the slave's frames, holds them on both cameras and hands the
    // request to the colour camera.
    auto& queue = const_cast<CICUpdateQueue&>(ir->AEQueue());
    queue.Flush();
    CBuffer* plain = decisions.Make(10 * 2348, 1003, 512);
    w->BufferProcessor(0, 1, &plain, 0, nullptr);
    w->BufferProcessor(0, 1, &request, 0, nullptr);
    EXPECT_EQ(w->pendingRequest, request);
    uint64_t const hold = w->HoldFrames();
    w->MasterFrame();
    EXPECT_EQ(w->pendingRequest, nullptr);
    unsigned bracketRows = 0;
    for (unsigned long k = 0; k < queue.Size(); ++k)
      bracketRows += queue.At(k)->frameLength.type != sICUpdateUnit::kEmpty && queue.At(k)->frameLength.lines == 1107;
    EXPECT_EQ(bracketRows > 0, c.sent > 0);
    // The infrared camera's machine counts them down at its own frames.
    EXPECT_EQ(w->Record(1).holdCounter, hold);
    EXPECT_EQ(w->Record(1).hold, 1u);
    EXPECT_EQ(decisions.pool.BufferInPoolGet(), 4);
    EXPECT_EQ(Property(2, 0x533, 2), 0u);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    ir->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(2, false);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Front, WendoFrontBrackets,
    ::testing::Values(FrontBracketCase{"BracketingTakesTheSlavesEntries", 5, 3, false, false, 3, 3000},
                      FrontBracketCase{"OtherTypesKeepTheSlavesExposure", 0, 2, false, false, 2, 0},
                      FrontBracketCase{"MultiChannelTakesBothBlocks", 17, 2, true, false, 2, 2000},
                      FrontBracketCase{"MultiChannelWithoutTheSlavesBlockIsRefused", 17, 2, false, false, 0, 0},
                      FrontBracketCase{"ALockedFirstEntryIsLeftOut", 6, 3, false, true, 2, 3000},
                      FrontBracketCase{"AtMostTwelveEntries", 16, 20, false, false, 12, 12000}),
    [](::testing::TestParamInfo<FrontBracketCase> const& i) { return std::string(i.param.name); });

// Timing the matching cannot divide by: a camera whose sensor gives a
// line time or a pixel clock of 0, or no slave sensor at all. The slave
// is not started and gets nothing, the driver's own decision still goes
// out, and every buffer comes back.
struct UntimedCase {
  char const* name;
  float wideLine, teleLine;
  bool tele;
  bool wideClock = true, teleClock = true;  // false: the configuration's pixel clock is 0
};

class WendoRearUntimed : public WendoRear, public ::testing::WithParamInterface<UntimedCase> {};

TEST_P(WendoRearUntimed, TheSlaveGetsNothingItCannotBeTimedBy) {
  UntimedCase const c = GetParam();
  OnKernel([&] {
    TimedSensor wide(c.wideLine, 1003, 0.0f), slave(c.teleLine, 1200, 9000.0f);
    if (!c.wideClock) wide.config.pixelClock = 0;
    if (!c.teleClock) slave.config.pixelClock = 0;
    auto* w = SyncedRear(wide, c.tele ? &slave : nullptr);
    ASSERT_NE(w, nullptr);
    Decisions decisions;
    w->MasterFrame();
    EXPECT_FALSE(slave.IsStreaming());
    w->SlavePost(1, CImageCaptureWendoPair::kEvSlaveRvsync);
    CBuffer* d = decisions.Make(10 * 2348, 1003, 512);
    w->BufferProcessor(0, 1, &d, 0, nullptr);
    w->MasterFrame();
    w->MasterFrame();
    EXPECT_EQ(QueuedOf(tele).lines, 0u);
    EXPECT_EQ(tele->SlaveFrameLines(), 0u);
    EXPECT_EQ(Property(0, 0x533, 2), 0u);
    EXPECT_EQ(QueuedOf(cam).exposure, 10u * 2348);
    EXPECT_EQ(decisions.pool.BufferInPoolGet(), 4);
    RearDone();
  });
}

INSTANTIATE_TEST_SUITE_P(Rear, WendoRearUntimed,
                         ::testing::Values(UntimedCase{"TheMastersLineTimeIsZero", 0.0f, 9.0f, true},
                                           UntimedCase{"TheSlavesLineTimeIsZero", 10.0f, 0.0f, true},
                                           UntimedCase{"TheSlaveHasNoSensor", 10.0f, 9.0f, false},
                                           UntimedCase{"TheMastersPixelClockIsZero", 10.0f, 9.0f, true, false, true},
                                           UntimedCase{"TheSlavesPixelClockIsZero", 10.0f, 9.0f, true, true, false}),
                         [](::testing::TestParamInfo<UntimedCase> const& i) { return std::string(i.param.name); });

// The rear pair's FVsync phases, a table of signal orders: each step is a
// camera's signal (m/s: wide master / tele slave; R RVsync, F FVsync, D DMA
// done; x: synchronisation stopped), and after each step what each camera
// was given since the step before ("0F1D": the master an FVsync, the slave
// a DMA done; "-": nothing). Each slave frame reaches the slave once and
// in order, whichever camera's FVsync comes first; what is held back comes
// out at the master's next FVsync or at the stop.
struct PhaseCase {
  char const* name;
  bool streaming;  // the slave's sensor
  bool synchronised;
  bool replaying;  // the slave replays recorded frames
  char const* steps;
  char const* given;
  uint32_t masterPresent, slavePresent;
};

void PrintTo(PhaseCase const& c, std::ostream* os) { *os << c.name; }

class WendoRearPhases : public WendoRear, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(WendoRearPhases, EverySlaveFrameReachesTheSlaveOnceAndInOrder) {
  PhaseCase const c = GetParam();
  OnKernel([&] {
    TimedSensor wide(10.0f, 1003, 0.0f), slave(9.0f, 1200, 9000.0f);
    auto* w = SyncedRear(wide, &slave);
    ASSERT_NE(w, nullptr);
    if (c.streaming) slave.StreamingStart();
    if (!c.synchronised) {
      EXPECT_EQ(Property(0, 0x533, 2), 0u);
    }
    if (c.replaying) {
      sICReplayCommand replay{};
      replay.file = "rec/clip";
      replay.count = 1;
      EXPECT_EQ(cam->Post(eCICCmdReplay, 1, 1, &replay, sizeof replay), 0u);
      ASSERT_NE(tele->Replay(), nullptr);
      EXPECT_EQ(tele->Replay()->State(), CICReplay::kActive);
    }
    TimedSensor* sensors[2] = {&wide, &slave};
    CImageCaptureWendoStub* cams[2] = {cam, tele};
    uint32_t seen[2] = {wide.EventCountGet(), slave.EventCountGet()};
    auto given = [&] {
      std::string out;
      for (int k = 0; k < 2; ++k)
        for (; seen[k] < sensors[k]->EventCountGet(); ++seen[k]) {
          uint32_t const type = sensors[k]->EventAt(seen[k]).type;
          if (type == kEvtFVSync || type == kEvtDmaDone) out += std::to_string(k) + (type == kEvtFVSync ? "F" : "D");
        }
      return out.empty() ? std::string("-") : out;
    };
    std::string got;
    for (char const* p = c.steps; p[0] && p[1]; p += 2) {
      if (p[0] == 'x') {
        EXPECT_EQ(Property(0, 0x533, 2), 0u);
      } else {
        CImageCaptureWendoStub* to = cams[p[0] == 's' ? 1 : 0];
        CImageCaptureOska::eSignal const kind = p[1] == 'R'   ? CImageCaptureOska::kSigRisingSync
                                                : p[1] == 'F' ? CImageCaptureOska::kSigFallingSync
                                                              : CImageCaptureOska::kSigFrameDone;
        w->SignalProcessor(to->Signal(kind));
      }
      if (p[1] == 'R') {
        given();
        continue;
      }
      if (!got.empty()) got += ';';
      got += given();
    }
    EXPECT_EQ(got, c.given);
    EXPECT_EQ(cam->FramePresent(), c.masterPresent);
    EXPECT_EQ(tele->FramePresent(), c.slavePresent);
    if (!c.streaming) {
      EXPECT_EQ(w->Record(1).sensorSynced, 0u);
    }
    EXPECT_EQ(Property(0, 0x533, 2), 0u);
    EXPECT_EQ(given(), "-") << "nothing held back after the stop";
    RearDone();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rear, WendoRearPhases,
    ::testing::Values(
        PhaseCase{"TheMasterBeforeTheSlave", true, true, false, "mRsRmFsFsDmFsFsD", "0F;1F;1D;0F;1F;1D", 3, 3},
        PhaseCase{"TheSlaveBeforeTheMaster", true, true, false, "mRsRsFsDmFsFmF", "-;-;0F1F1D;-;0F1F", 3, 3},
        PhaseCase{"TheOrderChangesBetweenFrames", true, true, false, "mRsRmFsFsFmFmFsF", "0F;1F;-;0F1F;0F;1F", 3, 3},
        PhaseCase{"TheSlavesSensorIsNotStreaming", false, true, false, "mRsRsFmFmFsF", "-;0F1F;0F;1F", 3, 3},
        PhaseCase{"TheSlaveHasNoFrameYet", true, true, false, "mRmFsFmFsF", "0F;1F;0F;1F", 1, 3},
        PhaseCase{"SynchronisationIsOff", true, false, false, "mRsRsFsDmFmFsF", "1F;1D;0F;0F;1F", 0, 0},
        PhaseCase{"ADmaDoneInPhaseOneFollowsTheSlavesFvsync", true, true, false, "mRsRmFsDsFmF", "0F;-;1F1D;0F", 3, 3},
        PhaseCase{"ADmaDoneInPhaseOneGoesAtTheMastersNextFvsync", true, true, false, "mRsRmFsDmFsFmF",
                  "0F;-;0F1D;-;0F1F", 3, 3},
        PhaseCase{"TheSlaveTwiceBeforeTheMaster", true, true, false, "mRsRsFsDsFmF", "-;-;1F1D;0F1F", 3, 3},
        PhaseCase{"TwoDmaDonesInPhaseOne", true, true, false, "mRsRmFsDsDsF", "0F;-;1D;1F1D", 3, 3},
        PhaseCase{"TheSlaveReplays", true, true, true, "mRsRsFsDmFsF", "1F;1D;0F;1F", 3, 0},
        PhaseCase{"WhatIsHeldBackGoesAtTheStop", true, true, false, "mRsRsFsDx-", "-;-;1F1D", 0, 3}),
    [](::testing::TestParamInfo<PhaseCase> const& i) { return std::string(i.param.name); });

// A model sensor that says it streams once started.
class StreamingSensor : public ModelSensor {
 public:
  uint32_t StreamingStart() override {
    mStreaming = true;
    return 0;
  }
  uint32_t StreamingStart(uint32_t, uint32_t, uint32_t) override { return StreamingStart(); }
  uint32_t StreamingStop() override {
    mStreaming = false;
    return 0;
  }
  // The read-out windows it was given (x0, x1, y0, y1).
  void ReadOutSizeSet(bool, uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1, bool) override {
    windows.push_back({x0, x1, y0, y1});
  }
  std::vector<std::array<uint16_t, 4>> windows;
};

// A pair camera's sensor with read-out offsets and a digital crop.
using CroppingSensor = camera::ic_testing::CroppedReadOut<StreamingSensor>;

// What a camera's consumer saw: each frame's pattern and when it came on
// the kernel's virtual clock.
class TimedSink : public Sink {
 public:
  std::vector<uint64_t> starts;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long n, void* extra) override {
    starts.push_back(static_cast<uint64_t>(KS_inqtime()));
    Sink::BufferProcessor(pin, count, b, n, extra);
  }
};

// Both rear cameras' sensors on the front end's model, hardware
// synchronised: the host starts only the wide camera; its first
// synchronised frame starts the tele camera, whose frames then run on the
// same model clock. Both cameras' frames carry their pattern, the tele
// camera's first frame starts after the wide camera's first, and both
// streams keep the same frame period. At the stop every buffer is back.
TEST_F(WendoPair, TheTeleCameraStartsOnTheWideCamerasFrameAndBothStreamOnTheModel) {
  OnKernel([&] {
    auto* w = Make<CImageCaptureWendoDualPrime>("ICWrapperDualPrime", 0);
    ASSERT_NE(cam, nullptr);
    CImageCaptureWendoStub* tele = w->Capture(1);
    ASSERT_NE(tele, nullptr);
    StreamingSensor wide, slave;
    cam->AttachDevice(eICDeviceImageSensor, &wide);
    tele->AttachDevice(eICDeviceImageSensor, &slave);
    cam->SessionActiveSet(true);
    tele->SessionActiveSet(true);
    // Every tele frame in the requested mode: the model times a frame only
    // after its go, so a stand-by frame would wait for a frame that never
    // comes.
    tele->ConfiguredFocusFrameSkipSet(1);
    // The tele camera's pools in the model memory's second half, its own
    // consumer.
    uint32_t const need = static_cast<uint32_t>(RawImageBufferSizeGet(kWidth, kHeight, 3, 1));
    uint32_t const sizes[1] = {need}, aligns[1] = {64}, strides[1] = {kWidth * 2};
    size_t const half = rawMemory.size() / 2;
    delete rawPool;
    rawPool = new CBufferPoolStatic("Raw", nullptr, rawMemory.data(), half, 3, 1, sizes, aligns, strides);
    EXPECT_EQ(w->BindBufferPool(0, 0, CImageCaptureOska::kPoolRaw, rawPool), 0u);
    CBufferPoolStatic teleRaw("Raw1", nullptr, rawMemory.data() + half, half, 3, 1, sizes, aligns, strides);
    uint32_t const metaSize = CImageCaptureOska::kMetaPoolMinimum, hostSize = 16960;
    CBufferPoolStatic teleMeta("Meta1", nullptr, 6, 1, &metaSize, aligns, strides);
    CBufferPoolStatic teleHost("HostMeta1", nullptr, 3, 1, &hostSize, aligns, strides);
    EXPECT_EQ(w->BindBufferPool(1, 0, CImageCaptureOska::kPoolRaw, &teleRaw), 0u);
    EXPECT_EQ(w->BindBufferPool(1, 0, CImageCaptureOska::kPoolMeta, &teleMeta), 0u);
    EXPECT_EQ(w->BindBufferPool(1, 0, CImageCaptureOska::kPoolHostMeta, &teleHost), 0u);
    auto* wideSink = new TimedSink;
    auto* teleSink = new TimedSink;
    CPipe widePipe("ICOut0", nullptr, 8), telePipe("ICOut1", nullptr, 8);
    for (TimedSink* k : {wideSink, teleSink}) {
      long sema = CSemaphorePool::instance->ObjectAcquire();
      CSignalPool::instance->Acquire();
      EXPECT_EQ(k->Spawn(2048, 1, &sema, false), 0u);
    }
    EXPECT_EQ(wideSink->BindInput(0, &widePipe), 0u);
    EXPECT_EQ(teleSink->BindInput(0, &telePipe), 0u);
    wideSink->Start();
    teleSink->Start();
    EXPECT_EQ(w->BindOutput(0, 0, CImageCaptureOska::kOutFrame, &widePipe), 0u);
    EXPECT_EQ(w->BindOutput(1, 0, CImageCaptureOska::kOutFrame, &telePipe), 0u);
    EXPECT_EQ(Property(0, 0x533, 3), 0u);
    EXPECT_EQ(w->ChannelStartAsync(1), 0u);
    EXPECT_EQ(w->WaitForAsyncStartDone(1), 0u);
    EXPECT_EQ(tele->CaptureStart(1), 0u);
    Stream(0);
    EXPECT_FALSE(slave.IsStreaming());
    KS_delay(0, 300);
    EXPECT_TRUE(slave.IsStreaming());
    ASSERT_GE(wideSink->frames.size(), 4u);
    ASSERT_GE(teleSink->frames.size(), 3u);
    for (TimedSink* k : {wideSink, teleSink})
      for (Seen const& f : k->frames) {
        EXPECT_TRUE(f.raw);
        EXPECT_TRUE(f.pattern);
      }
    EXPECT_GT(fe.FramesWritten(1), 0u);
    // The tele camera's frames came in behind the wide camera's first and
    // keep its period.
    ASSERT_GE(wideSink->starts.size(), 3u);
    ASSERT_GE(teleSink->starts.size(), 3u);
    EXPECT_GT(teleSink->starts[0], wideSink->starts[0]);
    uint64_t const widePeriod = wideSink->starts[2] - wideSink->starts[1];
    uint64_t const telePeriod = teleSink->starts[2] - teleSink->starts[1];
    EXPECT_GT(widePeriod, 0u);
    EXPECT_EQ(telePeriod, widePeriod);
    // Synchronised, each frame of each camera reads out its zoom crop (the
    // whole output here) past the read-out offsets.
    for (StreamingSensor const* s : {&wide, &slave}) {
      ASSERT_GE(s->windows.size(), 3u) << "the first frame's window change, then one each frame";
      uint16_t ox = 0, oy = 0;
      s->ReadOutOffsetGet(&ox, &oy, static_cast<unsigned long>(-1));
      std::array<uint16_t, 4> const whole = {ox, static_cast<uint16_t>(ox + kWidth - 1), oy,
                                             static_cast<uint16_t>(oy + kHeight - 1)};
      for (auto const& window : s->windows) EXPECT_EQ(window, whole);
    }
    EXPECT_EQ(Property(0, 0x533, 2), 0u);
    EXPECT_EQ(tele->CaptureStop(1, 2000), 0u);
    EXPECT_EQ(cam->CaptureStop(0, 2000), 0u);
    EXPECT_TRUE(fe.Violations().empty());
    EXPECT_EQ(teleRaw.BufferInPoolGet(), 3);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    tele->AttachDevice(eICDeviceImageSensor, nullptr);
    Destroy(0, false);
    delete wideSink;
    delete teleSink;
  });
}

// The narrowed read-out of a synchronised pair's camera: a frame the focus
// skipping leaves out reads 8 lines at the offset's row over the whole
// width; any other reads the zoom crop past the read-out offsets, less the
// digital crop (an origin below 0 held at 0); a camera without its sensor
// is left alone.
TEST_F(WendoPair, ASynchronisedCamerasSkippedFramesReadOutEightLines) {
  OnKernel([&] {
    Make<CImageCaptureWendoDualFront>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    CroppingSensor s;
    cam->AttachDevice(eICDeviceImageSensor, &s);
    CaptureStarted(0);
    s.windows.clear();
    struct Case {
      char const* what;
      bool skipped;
      std::array<uint16_t, 4> window;
    } const cases[] = {
        {"a frame read out", false, {0, 0 + 8 + kWidth - 1, 4 - 2, 4 + kHeight - 1}},
        {"a frame skipped", true, {0, kWidth - 1, 4, 4 + 7}},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      s.windows.clear();
      cam->ReadOutNarrow(c.skipped);
      ASSERT_EQ(s.windows.size(), 1u);
      EXPECT_EQ(s.windows[0], c.window);
    }
    cam->AttachDevice(eICDeviceImageSensor, nullptr);
    cam->ReadOutNarrow(false);
    cam->ReadOutNarrow(true);
    EXPECT_TRUE(s.windows.size() == 1u);
    cam->AttachDevice(eICDeviceImageSensor, &sensor);
    Destroy(2, false);
  });
}

// Zoom records and the session status.
TEST_F(WendoPair, ZoomWaitsForThePairsFrameBoundaryOnlyWhileSynchronised) {
  OnKernel([&] {
    Make<CImageCaptureWendoDualFront>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    uint8_t records[2][CImageCaptureWrapper::kZoomRecord] = {};
    records[0][0] = 2;
    records[0][4] = 11;
    records[1][0] = 9;  // a channel the pair does not have
    records[1][4] = 99;
    EXPECT_EQ(wrapper->ZoomSet(&records[0][0], 2), 0u);
    EXPECT_EQ(cam->ZoomsApplied(), 1u);
    EXPECT_EQ(cam->ZoomApplied()[0], 11);
    EXPECT_EQ(wrapper->Capture(1)->ZoomsApplied(), 0u);
    // Synchronised: held until the boundary; a second record replaces it.
    EXPECT_EQ(Property(2, 0x533, 3), 0u);
    records[0][4] = 12;
    EXPECT_EQ(wrapper->ZoomSet(&records[0][0], 1), 0u);
    records[0][4] = 13;
    EXPECT_EQ(wrapper->ZoomSet(&records[0][0], 1), 0u);
    EXPECT_TRUE(wrapper->ZoomPending(0));
    EXPECT_EQ(cam->ZoomsApplied(), 1u);
    // The apply-now byte does not wait.
    records[0][296] = 1;
    records[0][4] = 14;
    EXPECT_EQ(wrapper->ZoomSet(&records[0][0], 1), 0u);
    EXPECT_EQ(cam->ZoomsApplied(), 2u);
    EXPECT_EQ(cam->ZoomApplied()[0], 14);
    wrapper->ApplySynchronizedZoom();
    EXPECT_EQ(cam->ZoomsApplied(), 3u);
    EXPECT_EQ(cam->ZoomApplied()[0], 13);
    EXPECT_FALSE(wrapper->ZoomPending(0));
    EXPECT_EQ(Property(2, 0x533, 2), 0u);

    // Session status: untouched without an active camera, one entry per
    // active camera.
    uint8_t status[CImageCaptureWrapper::kSessionStatusSize] = {};
    EXPECT_EQ(wrapper->SessionStatusGet(status, sizeof status), 0u);
    uint16_t count = 0;
    std::memcpy(&count, status + 8, 2);
    EXPECT_EQ(count, 0u);
    wrapper->Capture(1)->SessionActiveSet(true);
    EXPECT_EQ(wrapper->SessionStatusGet(status, sizeof status), 0u);
    std::memcpy(&count, status + 8, 2);
    EXPECT_EQ(count, 1u);
    uint32_t channel = 0;
    std::memcpy(&channel, status + 12, 4);
    EXPECT_EQ(channel, 3u);
    // Both cameras active: entries at 12 and 12 + 28, the count at 8 says
    // two; a record already holding entries is appended to.
    cam->SessionActiveSet(true);
    std::memset(status, 0, sizeof status);
    EXPECT_EQ(wrapper->SessionStatusGet(status, sizeof status), 0u);
    std::memcpy(&count, status + 8, 2);
    EXPECT_EQ(count, 2u);
    std::memcpy(&channel, status + 12, 4);
    EXPECT_EQ(channel, 2u);
    std::memcpy(&channel, status + 40, 4);
    EXPECT_EQ(channel, 3u);
    EXPECT_EQ(wrapper->SessionStatusGet(status, sizeof status), 0u);
    std::memcpy(&count, status + 8, 2);
    EXPECT_EQ(count, 4u);
    std::memcpy(&channel, status + 96, 4);
    EXPECT_EQ(channel, 3u);
    // The record holds seven entries: the seventh is the last written and
    // nothing goes past the record.
    uint8_t full[CImageCaptureWrapper::kSessionStatusSize + CImageCaptureWrapper::kSessionEntrySize] = {};
    std::memset(full + CImageCaptureWrapper::kSessionStatusSize, 0x5A, CImageCaptureWrapper::kSessionEntrySize);
    uint16_t const counts[] = {2, 4, 6, 7, 7};
    for (uint16_t const want : counts) {
      EXPECT_EQ(wrapper->SessionStatusGet(full, CImageCaptureWrapper::kSessionStatusSize), 0u);
      std::memcpy(&count, full + 8, 2);
      EXPECT_EQ(count, want);
    }
    std::memcpy(&channel, full + 12 + 6 * 28, 4);
    EXPECT_EQ(channel, 2u);
    for (unsigned long k = CImageCaptureWrapper::kSessionStatusSize; k < sizeof full; ++k) EXPECT_EQ(full[k], 0x5A) << k;
    // A camera's channel start enables its own 12 input pins.
    EXPECT_EQ(wrapper->ChannelStartAsync(1), 0u);
    EXPECT_EQ(wrapper->WaitForAsyncStartDone(1), 0u);
    for (unsigned long pin = 0; pin < 24; ++pin) EXPECT_EQ(wrapper->InputEnabled(pin), pin >= 12) << pin;
    Destroy(2, false);
  });
}

// A capture stop of a front camera drops that camera's zoom waiting for
// the pair's frame boundary (the next boundary applies none to it); the
// other camera's waits on.
TEST_F(WendoPair, AFrontCamerasCaptureStopDropsItsWaitingZoom) {
  OnKernel([&] {
    Make<CImageCaptureWendoDualFront>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(Property(2, 0x533, 3), 0u);
    uint8_t records[2][CImageCaptureWrapper::kZoomRecord] = {};
    records[0][0] = 2;
    records[0][4] = 21;
    records[1][0] = 3;
    records[1][4] = 22;
    EXPECT_EQ(wrapper->ZoomSet(&records[0][0], 2), 0u);
    ASSERT_TRUE(wrapper->ZoomPending(0));
    ASSERT_TRUE(wrapper->ZoomPending(1));
    unsigned long const applied = cam->ZoomsApplied();
    sCIOObjectCmd rec;
    ASSERT_EQ(CICCmdBuild(&rec, 2, eCICCmdCaptureStop, 2, 0, nullptr, 0), 0u);
    EXPECT_EQ(wrapper->Cmd(&rec, -1), 0u);
    EXPECT_FALSE(wrapper->ZoomPending(0));
    EXPECT_TRUE(wrapper->ZoomPending(1));
    wrapper->ApplySynchronizedZoom();
    EXPECT_EQ(cam->ZoomsApplied(), applied);
    EXPECT_EQ(wrapper->Capture(1)->ZoomsApplied(), 1u);
    EXPECT_EQ(wrapper->Capture(1)->ZoomApplied()[0], 22);
    EXPECT_EQ(Property(2, 0x533, 2), 0u);
    Destroy(2, false);
  });
}

// The zoom parameters a wrapper applies are the camera's zoom record, taken
// as the single camera takes one: its rectangle A and zoom value wait for
// the camera's next frame; the other camera of the pair takes nothing.
TEST_F(WendoPair, AZoomTheWrapperAppliesWaitsInTheCamerasWindowsForItsNextFrame) {
  OnKernel([&] {
    Make<CImageCaptureWendoDualFront>("ICWrapperDualFront", 2);
    ASSERT_NE(cam, nullptr);
    sICZoomParam zoom;
    zoom.flags[0] = zoom.flags[8] = 1;
    zoom.rectA = sBTRect{8, 6, 48, 36};
    zoom.zoomValue = 5;
    uint8_t record[CImageCaptureWrapper::kZoomRecord] = {};
    record[0] = 2;
    std::memcpy(record + 4, &zoom, sizeof zoom);
    EXPECT_EQ(wrapper->ZoomSet(record, 1), 0u);
    EXPECT_TRUE(cam->Windows().PendingFlag(0));
    EXPECT_TRUE(cam->Windows().PendingFlag(8));
    EXPECT_EQ(cam->Windows().Pending().rectA.width, 48u);
    EXPECT_EQ(cam->Windows().Pending().rectA.x, 8u);
    EXPECT_EQ(cam->Windows().Pending().zoomValue, 5u);
    EXPECT_FALSE(wrapper->Capture(1)->Windows().PendingFlag(0));
    Destroy(2, false);
  });
}

}  // namespace
