// A simulated IMX303 channel: the host's module description names the
// chip (id 0x303) and marks it simulated (+4 non-zero) with a calibration
// image; the simulation probe builds the driver on the board's placeholder
// bus with its simulation core and identifies the module from the image;
// the capture filter streams from it and its frames reach output pin 0 as
// the dummy sensor's do (2 frames a second of the core's clock).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/fakes/recorder.h"
#include "camera/ic_capture_oska.h"
#include "camera/imx303.h"
#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "capture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

using yomble::testing::KernelHarness;

// The host's module description: header, then `image` bytes.
std::vector<uint8_t> Description(uint32_t id, uint32_t simulated, std::vector<uint8_t> const& image) {
  std::vector<uint8_t> raw(sSensorModuleDeviceData::kHeader + image.size());
  auto* m = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
  m->sensorId = id;
  m->simulated = simulated;
  m->imageLength = static_cast<uint32_t>(image.size());
  std::memcpy(raw.data() + sSensorModuleDeviceData::kHeader, image.data(), image.size());
  return raw;
}

// A module image: camera project 13, version 12 (275 mV), build 0x30, a
// serial of words 0, one defect at (500, 500).
std::vector<uint8_t> ModuleImage() {
  std::vector<uint8_t> image(4096);
  image[1] = 13;
  image[2] = 12;
  image[4] = 0x30;
  image[0xADB] = 1;
  uint32_t const entry = 508u << 12 | 512u;
  for (uint32_t k = 0; k < 25; ++k)
    if (entry >> (24 - k) & 1) image[0xADC + k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
  return image;
}

TEST(Imx303Simulated, TheSimulationProbeTakesOnlyASimulatedModuleOfItsChip) {
  KernelHarness h;
  h.Run([] {
    CSMBusControllerDummy placeholder("DummySmb100", nullptr);
    std::vector<uint8_t> const image = ModuleImage();
    struct Case {
      bool module;
      uint32_t id, simulated, asked;
      bool onPlaceholder, found;
    } const cases[] = {{false, 0, 0, 0x303, true, false},   {true, 0x303, 0, 0x303, true, false},
                       {true, 0x313, 1, 0x303, true, false}, {true, 0x303, 1, 0x313, true, false},
                       {true, 0x303, 1, 0x303, false, false}, {true, 0x303, 1, 0x303, true, true},
                       {true, 0, 1, 0x303, true, true}};
    for (Case const& c : cases) {
      std::vector<uint8_t> raw = Description(c.id, c.simulated, image);
      auto const* m = c.module ? reinterpret_cast<sSensorModuleDeviceData const*>(raw.data()) : nullptr;
      CImageSensor* s = CImageSensorIMX303::IsFakeAttached(c.onPlaceholder ? &placeholder : nullptr, "ICSensor",
                                                           nullptr, m, 0, c.asked);
      EXPECT_EQ(s != nullptr, c.found) << c.id << " " << c.simulated << " " << c.asked;
      if (!s) continue;
      auto* chip = static_cast<CImageSensorIMX303*>(s);
      EXPECT_NE(chip->FakeCoreGet(), nullptr);
      // Identified at once, from the host's image.
      EXPECT_EQ(chip->ConfigCountGet(), 8u);
      EXPECT_EQ(chip->HsOutputLevelGet(), 275);
      EXPECT_EQ(chip->DefectCountGet(), 1u);
      sCImageSensorInfo info{};
      EXPECT_EQ(chip->InfoGet(&info), 0u);
      EXPECT_EQ(std::string(info.module.serial), "00000000000000000");
      EXPECT_EQ(info.chipWord, 0x01380178u);
      delete s;
    }
  });
}

uint32_t Margin(void* filter, eDeviceI2CUpdateType type) {
  return CImageCaptureOska::GetVBlankMargin(filter, static_cast<int>(type));
}

// The capture as the generation makes it for a simulated sensor: the
// driver attached, its core on the filter's start-of-frame, falling-sync
// and frame-done signals, an interface always armed.
class SimulatedCapture : public CImageCaptureOska {
 public:
  SimulatedCapture(CImageSensor* chip, CSMBusController* bus)
      : CImageCaptureOska(nullptr, "IC0", 60, 0), chip(chip), bus(bus) {}
  ~SimulatedCapture() override {
    if (!chip) return;
    if (chip->IsStreaming()) chip->StreamingStopSimulate();
    AttachDevice(eICDeviceImageSensor, nullptr);
  }

 protected:
  int SensorInterfaceGo(unsigned long) override { return 0; }
  void SensorInterfaceUnArm() override {}
  void InstallDevices() override {
    if (!chip) return;
    AttachDevice(eICDeviceImageSensor, chip);
    chip->AttachSema(Signal(kSigRisingSync), Signal(kSigFallingSync), Signal(kSigFrameDone));
    bus->RegisterVBlankMargin(&Margin, this);
  }

 private:
  CImageSensor* chip;
  CSMBusController* bus;
};

// Output pin 0's consumer: counts the frames with raw, metadata and host
// metadata, and the raw size they carry.
class Sink : public CFilter {
 public:
  Sink() : CFilter("Sink", nullptr, 50, 1, 0, 0) {}
  unsigned frames = 0, complete = 0;

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    ++frames;
    if (count > 2 && b[0] && b[1] && b[2]) ++complete;
    CIOObject::BufferProcessor(0, count, b, 0, nullptr);
  }
};

CBufferPoolStatic* Pool(char const* name, unsigned long count, uint32_t size) {
  uint32_t const sizes[1] = {size}, aligns[1] = {64}, strides[1] = {1280};
  return new CBufferPoolStatic(name, nullptr, count, 1, sizes, aligns, strides);
}

yomble::testing::KernelCounts Counts() {
  yomble::testing::KernelCounts c;
  c.semaphores = 160;
  c.queues = 64;
  c.timers = 16;
  return c;
}

// What a capture channel needs of the system, inside the kernel: the
// signal pool, the machine registry (returned) and the RPC client.
CFSM* ChannelServices(CRPCClient* rpc) {
  delete CSignalPool::instance;
  new CSignalPool("SignalPool", nullptr, 96);
  CRPCClient::instance = rpc;
  camera::fakes::Recorder::Instance().Reset();
  return new CFSM("FSMMan", nullptr);
}

// A simulated channel streaming: the driver attached by hand as the
// generation would (`installed` false) or installed by the capture's test
// mode from the host's description (true).
void StreamASimulatedChannel(bool installed) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  CRPCClient rpc;
  std::vector<uint8_t> raw = Description(0x303, 1, ModuleImage());
  CSMBusControllerDummy* placeholder = nullptr;
  CImageSensor* chip = nullptr;
  SimulatedCapture* ic = nullptr;
  Sink* sink = nullptr;
  CPipe* pipe = nullptr;
  CFSM* registry = nullptr;
  CBufferPoolStatic *rawPool = nullptr, *meta = nullptr, *host = nullptr;
  h.Run([&] {
    registry = ChannelServices(&rpc);
    if (!installed) {
      placeholder = new CSMBusControllerDummy("DummySmb100", nullptr);
      chip = CImageSensorIMX303::IsFakeAttached(placeholder, "ICSensor", nullptr,
                                                reinterpret_cast<sSensorModuleDeviceData const*>(raw.data()), 0, 0x303);
      ASSERT_NE(chip, nullptr);
    }
    ic = new SimulatedCapture(chip, placeholder);
    ASSERT_EQ(ic->CommonInitialization(), 0);
    ASSERT_EQ(ic->Run(), 0u);
    rawPool = Pool("Raw", 3, static_cast<uint32_t>(RawImageBufferSizeGet(672, 512, 3, 1)));
    meta = Pool("Meta", 6, CImageCaptureOska::kMetaPoolMinimum);
    host = Pool("HostMeta", 3, 16960);
    ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolRaw, rawPool), 0u);
    ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolMeta, meta), 0u);
    ASSERT_EQ(ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolHostMeta, host), 0u);
    sink = new Sink;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    pipe = new CPipe("ICOut", nullptr, 8);
    ASSERT_EQ(sink->Spawn(2048, 1, &sema, false), 0u);
    ASSERT_EQ(sink->BindInput(0, pipe), 0u);
    sink->Start();
    ASSERT_EQ(ic->BindOutput(0, 0, CImageCaptureOska::kOutFrame, pipe), 0u);
    ic->Start();
  });
  h.Tick(2);
  if (installed) {
    h.Do([&] {
      EXPECT_EQ(ic->InstallFakeSensor(0x303, raw.data(), raw.size()), 0u);
      chip = ic->FakeSensor();
    });
    ASSERT_NE(chip, nullptr);
  }
  h.Do([&] {
    // The host asks for a small raw frame of the simulated mode.
    EXPECT_EQ(ic->CaptureConfig(0, 672, 512, nullptr, 672, 512, true), 0u);
    EXPECT_EQ(ic->CaptureStart(0), 0u);
    EXPECT_EQ(ic->StreamingStart(0), 0u);
    EXPECT_TRUE(ic->Streaming());
    EXPECT_TRUE(chip->IsStreaming());
    EXPECT_EQ(chip->ConfigIndexGet(), 0);
  });
  // Frames start 5 ms after the start and every 500 ms.
  h.Tick(2010);
  h.Do([&] {
    EXPECT_GE(sink->frames, 3u) << yomble::testing::Captured();
    EXPECT_EQ(sink->complete, sink->frames);
  });
  // The stop is acknowledged once the frame in flight has ended and the
  // sensor (its one-frame wait and the core's) has stopped.
  bool stopped = false;
  h.Do([&] {
    EXPECT_EQ(ic->CaptureStop(0, 2000), 0u);
    stopped = true;
  });
  h.Tick(1000);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(chip->IsStreaming());
  int step = 0;
  h.Do([&] {
    ic->Stop();
    step = 1;
    delete ic;
    step = 2;
    delete sink;
    delete pipe;
    step = 3;
    delete rawPool;
    delete meta;
    delete host;
    step = 4;
    if (!installed) delete chip;  // else the capture's
    step = 5;
    delete placeholder;
    delete registry;
    CRPCClient::instance = nullptr;
    step = 6;
  });
  EXPECT_EQ(step, 6);
}

TEST(Imx303Simulated, FramesOfASimulatedChannelFlowThroughTheCapture) { StreamASimulatedChannel(false); }

TEST(Imx303Simulated, FramesOfAnInstalledSimulatedSensorFlowThroughTheCapture) { StreamASimulatedChannel(true); }

// The board's placeholder bus for the capture (its configurator's).
CSMBusController* BoardPlaceholder() {
  static CSMBusControllerDummy placeholder("BoardDummySmb", nullptr);
  return &placeholder;
}

TEST(Imx303Simulated, TheCaptureInstallsASimulatedSensorFromTheHostsDescription) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  CRPCClient rpc;
  SimulatedCapture* ic = nullptr;
  CFSM* registry = nullptr;
  h.Run([&] {
    registry = ChannelServices(&rpc);
    ic = new SimulatedCapture(nullptr, nullptr);
    ASSERT_EQ(ic->CommonInitialization(), 0);
    ASSERT_EQ(ic->Run(), 0u);
    ic->Start();
  });
  h.Tick(2);
  h.Do([&] {
    std::vector<uint8_t> const good = Description(0x303, 1, ModuleImage());
    // Installed first: a header of the chip alone (the property's form).
    EXPECT_EQ(ic->InstallFakeSensor(0x303), 0u);
    CImageSensor* first = ic->FakeSensor();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ic->ImageSensorGet(), first);
    EXPECT_NE(first->FakeCoreGet(), nullptr);
    EXPECT_EQ(static_cast<CImageSensorIMX303*>(first)->DefectCountGet(), 0u);
    // The capture holds the installed chip's information record.
    EXPECT_EQ(ic->SensorInfo().chipWord, 0x01380178u);
    EXPECT_EQ(ic->SensorInfo().deviceAddress, 0x10u);
    EXPECT_EQ(ic->SensorInfo().constant2048, 2048u);

    struct Case {
      char const* what;
      uint32_t id, simulated, asked;
      uint64_t bytes;        // what the host says it gave (0: all of it)
      uint32_t imageLength;  // the header's image length (0: the image's)
      char const* line;
    } const refused[] = {
        {"empty", 0x303, 1, 0x303, 1, 0, "is short"},
        {"one short of the header", 0x303, 1, 0x303, 35, 0, "is short"},
        {"image one past the record", 0x303, 1, 0x303, 36 + 4095, 0, "runs past the description"},
        {"image length all ones", 0x303, 1, 0x303, 0, 0xFFFFFFFF, "runs past the description"},
        {"header only, image claimed", 0x303, 1, 0x303, 36, 1, "runs past the description"},
        {"other chip named", 0x313, 1, 0x303, 0, 0, "no fake sensor 0x303"},
        {"not marked simulated", 0x303, 0, 0x303, 0, 0, "no fake sensor 0x303"},
        {"other chip asked", 0x303, 1, 0x313, 0, 0, "no fake sensor 0x313"},
        {"unknown chip asked", 0, 1, 0x1234, 0, 0, "no fake sensor 0x1234"},
    };
    for (Case const& c : refused) {
      std::vector<uint8_t> raw = Description(c.id, c.simulated, ModuleImage());
      if (c.imageLength) reinterpret_cast<sSensorModuleDeviceData*>(raw.data())->imageLength = c.imageLength;
      yomble::testing::Clear();
      EXPECT_EQ(ic->InstallFakeSensor(c.asked, raw.data(), c.bytes ? c.bytes : raw.size()), CICFilterBase::kRefused)
          << c.what;
      EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos) << c.what << yomble::testing::Captured();
      EXPECT_EQ(ic->FakeSensor(), first) << c.what;
      EXPECT_EQ(ic->ImageSensorGet(), first) << c.what;
      EXPECT_EQ(ic->SensorInfo().chipWord, 0x01380178u) << c.what;
    }

    // The host's description with its image: the module is identified from
    // it, and the description given may be dropped by the host at once.
    struct Good {
      char const* what;
      uint32_t id;
      uint64_t extra;  // bytes given beyond the record
    } const accepted[] = {{"the chip named", 0x303, 0}, {"no chip named", 0, 0}, {"bytes beyond the record", 0x303, 64}};
    for (Good const& g : accepted) {
      std::vector<uint8_t> raw = Description(g.id, 1, ModuleImage());
      raw.resize(raw.size() + g.extra, 0xA5);
      EXPECT_EQ(ic->InstallFakeSensor(0x303, raw.data(), raw.size()), 0u) << g.what;
      std::fill(raw.begin(), raw.end(), 0);
      auto* chip = static_cast<CImageSensorIMX303*>(ic->FakeSensor());
      ASSERT_NE(chip, nullptr) << g.what;
      EXPECT_EQ(ic->ImageSensorGet(), chip) << g.what;
      EXPECT_EQ(chip->DefectCountGet(), 1u) << g.what;
      EXPECT_EQ(chip->HsOutputLevelGet(), 275) << g.what;
      EXPECT_EQ(chip->ConfigCountGet(), 8u) << g.what;
    }
    // The placeholder takes the simulated sensor's place; the simulated
    // sensor comes back on the next install.
    EXPECT_EQ(ic->InstallFakeSensor(CImageCaptureOska::kPlaceholderSensorId), 0u);
    EXPECT_STREQ(ic->ImageSensorGet()->Name(), "DummySensor");
    EXPECT_EQ(ic->InstalledSensor(), nullptr);
    EXPECT_EQ(ic->SensorInfo().deviceAddress, 0xBEEFu) << "the placeholder's record";
    EXPECT_EQ(ic->InstallFakeSensor(0x303, good.data(), good.size()), 0u);
    EXPECT_EQ(ic->ImageSensorGet(), ic->FakeSensor());

    // Every simulated sensor so far is on the capture's one placeholder
    // (the board gives none here); with the board's, each install is on
    // that one.
    CSMBusController* const own = ic->FakeSensor()->BusControllerGet();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->IsDummy());
    EXPECT_NE(own, BoardPlaceholder());
    CImageCaptureOska::board.placeholderBus = &BoardPlaceholder;
    for (int install = 0; install < 2; ++install) {
      EXPECT_EQ(ic->InstallFakeSensor(0x303), 0u) << install;
      CImageSensor const* const chip = ic->FakeSensor();
      EXPECT_EQ(chip ? chip->BusControllerGet() : nullptr, BoardPlaceholder()) << install;
    }
    CImageCaptureOska::board.placeholderBus = nullptr;
    ASSERT_EQ(ic->InstallFakeSensor(0x303), 0u);
    EXPECT_EQ(ic->FakeSensor()->BusControllerGet(), own) << "the capture's one placeholder again";
  });
  int step = 0;
  h.Do([&] {
    ic->Stop();
    delete ic;
    delete registry;
    CRPCClient::instance = nullptr;
    step = 1;
  });
  EXPECT_EQ(step, 1);
}

}  // namespace
