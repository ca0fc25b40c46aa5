// The newest generation's capture tests: the front end's model with the
// raw buffers' memory behind its output DMAs, a sensor whose frames are
// the model's (64 x 32 pattern), output pin 0's consumer that checks each
// raw buffer's pattern, and the kernel's tables a capture needs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/dummy_sensor.h"
#include "camera/fakes/recorder.h"
#include "camera/frame_meta.h"
#include "camera/system_utilities.h"
#include "camera_devices/pattern_sensor.h"
#include "camera_devices/sensor_link.h"
#include "fe_fixture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/filter.h"

namespace camera::wendo_testing {

constexpr uint16_t kWidth = 64, kHeight = 32;
camdev::PatternGeometry const kGeometry{kWidth, kHeight, 10};

// 64 x 32 at 2 frames a second; the front end times the frames.
constexpr sCImageSensorConfig kModes[CImageSensorDummyBase::kConfigs] = {
    {0x3650, kWidth, kHeight, 1, 1, 0, 1, 512, 256, 2348, 3264, 7663872, 0, 16, 2, 0, 0, 0, 18, 1},
    {0x3650, kWidth, kHeight, 1, 1, 0, 1, 512, 256, 2348, 3264, 7663872, 0, 16, 2, 0, 0, 0, 18, 1},
    {0x3650, kWidth, kHeight, 1, 1, 0, 1, 512, 256, 2348, 3264, 7663872, 0, 16, 2, 0, 0, 0, 18, 1}};

// A sensor without a simulation core: its frames are the model's.
class ModelSensor : public CImageSensorDummyBase {
 public:
  ModelSensor() : CImageSensorDummyBase("Sensor", nullptr, false, kModes) {}
  uint32_t StreamingStart() override { return 0; }
  uint32_t StreamingStop() override { return 0; }
};

// What output pin 0's consumer saw of a frame: the raw buffer's pattern
// and address, and the data source in the frame's record (0 without one).
struct Seen {
  bool raw = false, pattern = false;
  uint32_t frame = 0;
  uintptr_t address = 0;  // the raw buffer's data
  uint32_t dataSource = 0;
};

class Sink : public CFilter {
 public:
  Sink() : CFilter("Sink", nullptr, 50, 1, 0, 0) {}
  std::vector<Seen> frames;

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    Seen s;
    s.raw = count > 0 && b[0];
    if (s.raw) {
      s.address = reinterpret_cast<uintptr_t>(b[0]->Data(0));
      std::vector<uint16_t> pixels(size_t{kWidth} * kHeight);
      auto const* data = static_cast<uint8_t const*>(b[0]->Data(0));
      uint32_t const stride = b[0]->Stride(0);
      for (size_t y = 0; y < kHeight; ++y) std::memcpy(&pixels[y * kWidth], data + y * stride, kWidth * 2);
      camdev::PatternCheck const c = camdev::CheckPattern(kGeometry, pixels.data(), pixels.size());
      s.pattern = c.ok;
      s.frame = c.frame;
    }
    if (sMetaData const* r = count > 1 ? MetaDataOf(b[1]) : nullptr) s.dataSource = r->capture.vision.dataSource;
    frames.push_back(s);
    CIOObject::BufferProcessor(0, count, b, 0, nullptr);
  }
};

inline yomble::testing::KernelCounts Counts() {
  yomble::testing::KernelCounts c;
  c.semaphores = 200;
  c.queues = 64;
  c.timers = 16;
  c.tasks = 24;
  return c;
}

// The front end's model timing the pattern's frames 2 ms after each go,
// 30 ms long, into the raw buffers' memory (the DMA's 32-bit address
// inside it).
class WendoModelTest : public camera_fe_testing::FrontEndTest {
 protected:
  WendoModelTest() : FrontEndTest(Counts()) {}
  void SetUp() override {
    FrontEndTest::SetUp();
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Script("ChipRevGet", std::vector<uint64_t>(64, 1));
    fe.SetMemory([this](uint64_t address, uint64_t length) -> uint8_t* {
      uint64_t const base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rawMemory.data()));
      if (address < base || address - base > rawMemory.size() || length > rawMemory.size() - (address - base))
        return nullptr;
      return rawMemory.data() + (address - base);
    });
    fe.SetFrameSource(camdev::PatternFrames(kGeometry));
    fe.SetTiming(2 * TicksPerMs(), 30 * TicksPerMs());
  }
  // A raw pool over the model's memory: `count` buffers of `size` bytes
  // (0: a whole frame).
  CBufferPoolStatic* RawPool(unsigned long count, uint32_t size = 0) {
    uint32_t const need = static_cast<uint32_t>(RawImageBufferSizeGet(kWidth, kHeight, 3, 1));
    uint32_t const sizes[1] = {size ? size : need}, aligns[1] = {64}, strides[1] = {kWidth * 2};
    return new CBufferPoolStatic("Raw", nullptr, rawMemory.data(), rawMemory.size(), count, 1, sizes, aligns, strides);
  }
  std::vector<uint8_t> rawMemory = std::vector<uint8_t>(0x10000, 0xEE);
};

}  // namespace camera::wendo_testing
