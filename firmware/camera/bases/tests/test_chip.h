// A sensor driver written the way every chip driver is, on the shared
// routines of the base: probe (module filter, identification read),
// per-frame exposure, gain and frame-length updates as timed flushes,
// calibration pages, link training over the auxiliary channel. Chip 0x1234
// at 0x10; the tests and the benchmark drive it against the ISP's I2C
// model.
#pragma once

#include "camera/bus_controllers.h"
#include "camera/image_sensor.h"
#include "yomble/logger.h"

namespace camera::testing {

// IsAttached is the way in: it builds a chip only once the module check and the identification
// read both pass, and the caller then works through the overrides. Exposure and frame-length
// setters queue register words and flush them under an update type, while streaming start and stop
// write the mode register through RegOneByteUpdate. mFrameLength ties the paths together: exposure
// is worked out against it, and TotalVSizeSet renews it after a successful flush.
class TestChip : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0x1234;
  static constexpr uint16_t kAddress = 0x10;
  static constexpr uint16_t kExposure = 0x0202, kGain = 0x0204, kFrameLength = 0x0340, kModeSelect = 0x0100;
  static constexpr uint16_t kAux = 0x05E0;
  static constexpr uint32_t kTrainingReads = 20;
  using CImageSensor::LinkAuxRead;
  using CImageSensor::LinkAuxWrite;
  using CImageSensor::CoarseIntegrationLines;
  using CImageSensor::Flush;
  using CImageSensor::mWritesUnlogged;
  using CImageSensor::OneByteUpdateQueue;
  using CImageSensor::OneWordUpdateQueue;
  using CImageSensor::RegOneByteUpdate;
  using CImageSensor::RegOneWordUpdate;
  using CImageSensor::TripleBytesUpdateQueue;

  // Each refusal returns null before anything is allocated, so a failed probe leaves nothing to
  // free.
  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t, unsigned long channel) {
    if (ModuleNamesOtherChip(module, kChip)) return nullptr;
    uint8_t id[2] = {};
    if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0) return nullptr;
    // The high byte comes first: 0x12 then 0x34 gives 0x1234.
    if ((uint32_t{id[0]} << 8 | id[1]) != kChip) return nullptr;
    auto* chip = new TestChip(name, parent, bus, module);
    chip->SensorChannelSet(channel);
    return chip;
  }

  TestChip(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module)
      : CImageSensor(name, parent, nullptr, bus, kAddress, module, false) {
    mDeviceAddress = kAddress;
    // ConfigSet and ConfigGet both check their index against this count, so 0 is the one index
    // accepted.
    mConfigCount = 1;
    mLineLength = 1000;
    mFrameLength = 3000;
    mIntegrationMargin = 4;
    NvmImageCreate(256);
  }

  uint32_t ConfigSet(unsigned long index) override {
    if (index >= mConfigCount) return 1;
    mConfigIndex = 0;
    // The index check has passed, so the count is at least 1 and ConfigGet(0) cannot be null here.
    mPixelClock = ConfigGet(0)->pixelClock;
    GainCodesForget();
    return 0;
  }
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override {
    // Static storage keeps the returned pointer valid after the call; all chips share this row.
    static constexpr sCImageSensorConfig kRow = {kChip, 640, 480, 0, 0, 0, 1, 7680, 256, 1000, 3000, 9000000, 0, 64, 0, 0, 0, 0, 0, 1};
    return index < mConfigCount ? &kRow : nullptr;
  }
  // Clamped to the configuration's rates; the frame length written.
  uint32_t FrameRateSet(uint16_t fps) override {
    uint16_t rate = 0;
    uint32_t const lines = FrameLengthForRate(fps, &rate);
    if (lines == 0) return 0;
    TotalVSizeSet(lines);
    return rate;
  }
  int DbgLevelSet(int level) override {
    // A level that SyncModeDebugLevel takes stops here and never reaches the base's setter.
    if (SyncModeDebugLevel(level)) return DbgLevelGet();
    return CImageSensor::DbgLevelSet(level);
  }
  // Gain code = gain / 16 (a gain below 1.0 counts as 1.0).
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override {
    // The caller's gain is rewritten to what the code stands for: 1000 gives code 62 and comes
    // back as 992, while 100 is raised to 256 and gives code 16.
    if (gain < 256) gain = 256;
    uint32_t const code = gain / 16;
    gain = static_cast<uint16_t>(code * 16);
    return code;
  }
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override {
    // The query overwrites its argument, so it needs a local variable to work on.
    uint16_t g = gain;
    return AnalogGainCodeSend(kGain, SensorAnalogGainQuery(g), 2);
  }
  uint32_t DigitalGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t ExposureUpdate(uint32_t exposure) override {
    uint32_t const lines = CoarseIntegrationLines(exposure, mFrameLength, step);
    // A nonzero status from the queue is returned at once, without a flush.
    if (uint32_t const s = OneWordUpdateQueue(kExposure, static_cast<uint16_t>(lines), kSensorUpdateExposure)) return s;
    return Flush(true, kSensorUpdateExposure);
  }
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override {
    // The exposure is fitted to the new frame length passed in, not to mFrameLength, because both
    // are sent together.
    return ExposureWithFrameLengthSend(kExposure, CoarseIntegrationLines(exposure, frameLength, step), kFrameLength,
                                       frameLength);
  }
  uint32_t FineIntegrationGet(uint32_t) const override { return fine; }
  uint32_t coarseIntLinesMinGet(uint32_t) const override { return shortest; }
  // Public so that a test can change what the exposure calculation and the two getters above use.
  uint32_t step = 1, fine = 0, shortest = 1;
  uint32_t TotalVSizeSet(uint32_t lines) override {
    OneWordUpdateQueue(kFrameLength, static_cast<uint16_t>(lines), kSensorUpdateFrameLength);
    uint32_t const s = Flush(true, kSensorUpdateFrameLength);
    // Kept unchanged when the flush fails, so later exposures are still fitted to the last length
    // that was sent successfully.
    if (s == 0) mFrameLength = lines;
    return s;
  }
  uint32_t StreamingStart() override {
    GainCodesForget();
    uint32_t const s = RegOneByteUpdate(kModeSelect, 1);
    // Marked as streaming only if the write succeeded; StreamingStop clears the mark whatever its
    // write returns.
    if (s == 0) mStreaming = true;
    return s;
  }
  uint32_t StreamingStop() override {
    uint32_t const s = RegOneByteUpdate(kModeSelect, 0);
    mStreaming = false;
    return s;
  }
  // Reads the lane status at link address 0x202 until its low nibble is 7;
  // 1 with an "ERR:" line when it never is.
  uint32_t FullLinkTraining() override {
    for (uint32_t k = 0; k < kTrainingReads; ++k) {
      uint8_t lanes[6] = {};
      // A failed read uses up one of the 20 tries instead of ending the training. Only the first
      // of the six bytes decides: 0x17 passes, 0x13 does not.
      if (LinkAuxRead(kAux, 0x00202, 6, lanes) == 0 && (lanes[0] & 0x0F) == 7) return 0;
    }
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: link training failed\n", Name());
    return 1;
  }
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override {
    // Pages are read from the sensor only when it is not a fake one and neither an external copy
    // nor an earlier load already covers the data.
    if (mFakeSensor || IsExternalNVMDataLoaded(offset, length) || mNvmLoaded) return;
    NvmPagesRead(offset, length);
  }
  uint32_t InfoGet(sCImageSensorInfo*) const override { return 0; }
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 1; }
  uint32_t AnalogCode() const { return mAnalogGainCode; }
};

}  // namespace camera::testing
