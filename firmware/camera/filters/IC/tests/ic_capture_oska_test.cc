// The capture filter on the kernel: built, set up and streaming from the
// dummy sensor, whose core times frames on the kernel's clock (config 0,
// 2 fps: a start of frame every 500 ms, the end pair 497 ms later). Every
// frame that was armed before it started reaches output pin 0 with its
// raw buffer, its metadata and its host metadata (version 0x0A03 and the
// frame number); a stop delivers the frame in flight; a MIPI error
// recovers; the property table and the commands refuse what is malformed.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <map>
#include <vector>

#include "camera/auto_focus_device.h"
#include "camera/bus_controllers.h"
#include "camera/dummy_sensor.h"
#include "camera/flow_filters.h"
#include "camera/fakes/recorder.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_focus_control.h"
#include "camera/ic_projector.h"
#include "camera/ic_stabilisation.h"
#include "camera/isp_timer.h"
#include "camera/lens_service.h"
#include "camera/motion_packets.h"
#include "camera/motion_signals.h"
#include "camera/nv_storage.h"
#include "camera/proc_window_service.h"
#include "camera/rpc_client.h"
#include "camera/sensor_interface.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/mipi_csi2.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "capture.h"
#include "ic_projector_fixture.h"
#include "ic_stabiliser_fixture.h"
#include "ic_test_support.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/lens_ctrl_ois.h"
#include "camera/motion_service.h"
#include "soc/access.h"
#include "isp_rig.h"
#include "kernel_harness.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/iop_ring_buffer.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

// A device that only counts its resets (the MIPI receiver's place).
// A MIPI receiver without registers (and without an interrupt line) that
// records what the capture asks of it.
class CountingDevice : public CMipiCsi2 {
 public:
  CountingDevice() : CMipiCsi2("MIPI", nullptr, nullptr, -1) {}
  int Reset() override { return ++resets, calls.push_back("Reset"), 0; }
  int Standby(bool) override { return 0; }
  void InterruptEnable(eCSI2IntSrc s) override { Note("InterruptEnable", static_cast<uint32_t>(s)); }
  void InterruptDisable(eCSI2IntSrc s) override { Note("InterruptDisable", static_cast<uint32_t>(s)); }
  void DataFormatSet(eFEPixelFormat f) override { Note("DataFormatSet", static_cast<uint32_t>(f)); }
  void DataLaneCountSet(eCSO2LaneCnt n) override { Note("DataLaneCountSet", static_cast<uint32_t>(n)); }
  void ResolSet(uint32_t a, uint32_t b) override { Note("ResolSet", a, b); }
  void ShadowRegistersUpdate() override { calls.push_back("ShadowRegistersUpdate"); }
  void DphyControl(bool on, eCSO2LaneCnt n, uint8_t v, uint32_t rate) override {
    Note("DphyControl", on, static_cast<uint32_t>(n), v, rate);
  }
  void DphyPolarityControlData(uint32_t mask) override { Note("DphyPolarityControlData", mask); }
  void DphyPolarityControlClock(bool invert) override { Note("DphyPolarityControlClock", invert); }
  void OnOff(bool on) override { Note("OnOff", on); }
  template <class... V>
  void Note(char const* what, V... values) {
    std::string call = what;
    for (uint32_t v : {static_cast<uint32_t>(values)...}) {
      char number[16];
      std::snprintf(number, sizeof number, " %u", static_cast<unsigned>(v));
      call += number;
    }
    calls.push_back(call);
  }
  int resets = 0;
  std::vector<std::string> calls;
};

// The dummy sensor, recording the special functions it is asked for.
class RecordingSensor : public CImageSensorDummy {
 public:
  RecordingSensor() : CImageSensorDummy("dummy", nullptr) {}
  unsigned long SpecialFn(unsigned long long cmd, unsigned long long a, unsigned long long b,
                          unsigned long long c) override {
    specials.push_back(cmd);
    return CImageSensorDummy::SpecialFn(cmd, a, b, c);
  }
  std::vector<unsigned long long> specials;
};

// The dummy sensor with the latencies of a real one (exposure two frames,
// gain one), recording each write with the frame it was made in.
class LatentSensor : public CImageSensorDummy {
 public:
  explicit LatentSensor(CImageCaptureOska const* ic) : CImageSensorDummy("latent", nullptr), ic(ic) {}
  void UpdateHdrWB(uint16_t a, uint16_t b) override {
    hdrWB.push_back(uint32_t{a} << 16 | b);
    CImageSensorDummy::UpdateHdrWB(a, b);
  }
  std::vector<uint32_t> hdrWB;
  uint32_t ExposureUpdateDelayGet() override { return 2; }
  uint32_t GainUpdateDelayGet() override { return 1; }
  uint32_t ExposureUpdate(uint32_t exposure) override {
    writes.push_back({'E', exposure, ic->FrameCounter()});
    return 0;
  }
  // An exposure with its frame length ('X'; the lines are not recorded).
  uint32_t ExposureWithTotalVUpdate(uint32_t, uint32_t exposure) override {
    writes.push_back({'X', exposure, ic->FrameCounter()});
    return 0;
  }
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override {
    writes.push_back({'G', gain, ic->FrameCounter()});
    return 0;
  }
  uint32_t InverseBinningGainFactorSet(uint16_t factor) override {
    writes.push_back({'N', factor, ic->FrameCounter()});
    return 0;
  }
  int Standby(bool on) override {
    writes.push_back({on ? 'S' : 'R', 0, ic->FrameCounter()});
    return 0;
  }
  uint32_t StreamingStart(uint32_t lines, uint32_t exposure, uint32_t gain) override {
    writes.push_back({'L', lines, exposure});
    writes.push_back({'A', gain, 0});
    return 0;
  }
  uint32_t SecureBootSeqSet(void* script, uint32_t size) override {
    writes.push_back({'K', size, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(script))});
    // A script of 300 bytes stands for one the sensor refuses.
    return size == 300 ? 1 : 0;
  }
  // A sensor that boots for 20 ms.
  bool IsBootRequired() override { return true; }
  uint32_t Boot() override {
    KS_delay(0, 20);
    writes.push_back({'B', 0, ic->FrameCounter()});
    return 0;
  }
  struct Write {
    char kind;
    uint32_t value, frame;
  };
  std::vector<Write> writes;
  CImageCaptureOska const* ic;
};

// The dummy sensor with a low-light configuration: from normal (0) to low
// light (1) it switches to configuration 1; every other move needs none.
// Its shutter takes whole steps of 100000 pixel clocks.
class SwitchingSensor : public CImageSensorDummy {
 public:
  static constexpr uint32_t kShutterStep = 100000;
  SwitchingSensor() : CImageSensorDummy("switching", nullptr) {}
  uint32_t SensorShutterValueQuery(uint32_t e) override { return e - e % kShutterStep; }
  uint32_t IsContextSwitchRequired(uint32_t from, uint32_t to, uint32_t* out) override {
    *out = to;
    // With `highRate`, configuration 1 is the high frame rate's as well.
    if (highRate && from == 0 && to == 2) return 1;
    if (highRate && from == 2 && to == 0) return 0;
    return from == 0 && to == 1 ? 1 : 0xFFFF;
  }
  bool highRate = false;
  uint32_t ContextSwitchConfigGet(uint32_t index) const override { return index == 0 ? 1 : 0; }
  void ContextSwitch(uint32_t old) override { switches.push_back(old); }
  std::vector<uint32_t> switches;
};

// The dummy sensor on the serial camera link: its training answers
// `result`; each call is recorded after the configurations set before it.
class LinkedSensor : public CImageSensorDummy {
 public:
  explicit LinkedSensor(uint32_t result) : CImageSensorDummy("linked", nullptr), result(result) {}
  uint32_t InterfaceType() const override { return 1; }
  uint32_t ConfigSet(unsigned long index) override {
    calls.push_back('C');
    return CImageSensorDummy::ConfigSet(index);
  }
  uint32_t LpdpLinkTraining() override {
    calls.push_back('T');
    return result;
  }
  uint32_t result;
  std::string calls;
};

// The dummy sensor with a configuration's timing clock, as the drivers
// set it with their configuration (24 MHz); its configurations counted.
class ClockedSensor : public CImageSensorDummy {
 public:
  static constexpr uint32_t kTimingClock = 24000000;
  ClockedSensor() : CImageSensorDummy("clocked", nullptr) {}
  uint32_t ConfigSet(unsigned long index) override {
    ++configurations;
    uint32_t const r = CImageSensorDummy::ConfigSet(index);
    mTimingClock = kTimingClock;
    return r;
  }
  int configurations = 0;
};

// The dummy sensor in an HDR mode of its configuration: black 64 and
// white levels 1023 and 800 (sensor bits), a ratio of 2; each HDR read
// and update recorded.
class HdrSensor : public CImageSensorDummy {
 public:
  HdrSensor() : CImageSensorDummy("hdr", nullptr) {}
  bool IsHDRConfiguration(uint32_t) const override { return true; }
  uint16_t HdrRatioGet() override { return 512; }
  uint32_t HDRConfigGet(uint32_t config, uint32_t ratio, sSensorHDRInfo* out) const override {
    reads.push_back({config, ratio});
    if (!out) return 1;
    *out = sSensorHDRInfo{1, 512, 64, 1023, 800};
    return 0;
  }
  void HDRConfigUpdate(uint32_t) override { ++updates; }
  uint32_t UpdateHdrRatio(uint16_t ratio) override {
    ratios.push_back(ratio);
    return 0;
  }
  mutable std::vector<std::pair<uint32_t, uint32_t>> reads;
  std::vector<uint16_t> ratios;
  int updates = 0;
};

// An HDR sensor whose frames differ: read n of its HDR information gives
// the first white 1023 - 16 n, read n of its optical black the values
// 100 n + 100 .. 500 (and 10 .. 50 for the second exposure).
class SteppingHdrSensor : public HdrSensor {
 public:
  uint32_t HDRConfigGet(uint32_t config, uint32_t ratio, sSensorHDRInfo* out) const override {
    uint32_t const n = static_cast<uint32_t>(reads.size());
    uint32_t const r = HdrSensor::HDRConfigGet(config, ratio, out);
    if (out) out->maxPixel0 = White(n);
    return r;
  }
  uint32_t ReadBlackLevel(int* first, int* second, bool, bool, bool) override {
    int const n = blackReads++;
    for (int k = 0; k < 5; ++k) {
      if (first) first[k] = 100 * (k + 1) + 100 * n;
      if (second) second[k] = 10 * (k + 1);
    }
    return 0;
  }
  static uint32_t White(uint32_t n) { return 1023 - 16 * n; }
  int blackReads = 0;
};

// The dummy sensor's optical-black readings: each read gives the four
// channels and the combined value 100, 200, 300, 400 and 500 plus the
// number of reads before it for the first exposure, 10 to 50 for the
// second; each read's arguments recorded.
class BlackSensor : public CImageSensorDummy {
 public:
  BlackSensor() : CImageSensorDummy("black", nullptr) {}
  uint32_t ReadBlackLevel(int* first, int* second, bool a, bool b, bool sensorFlag) override {
    int const n = static_cast<int>(reads.size());
    for (int k = 0; k < 5; ++k) {
      if (first) first[k] = 100 * (k + 1) + n;
      if (second) second[k] = 10 * (k + 1);
    }
    reads.push_back({a, b, sensorFlag});
    return 0;
  }
  uint32_t BlackLevelClampEnable(bool on) override { return clamps.push_back(on), 0; }
  struct Read {
    bool a, b, sensorFlag;
  };
  std::vector<Read> reads;
  std::vector<bool> clamps;
};

// The dummy sensor with a read-out window that moves: read-out offsets
// (8, 4), a digital crop of its own (10, 2), and whether it can move the
// window while streaming; each window it is given is recorded.
class WindowSensor : public camera::ic_testing::CroppedReadOut<CImageSensorDummy> {
 public:
  WindowSensor() : CroppedReadOut("window", nullptr) {}
  uint32_t IsReadOutWindowSupported() override { return movable ? 1 : 0; }
  uint32_t IsSifrOnGet(unsigned long) const override { return secondary ? 1 : 0; }
  uint32_t SifrSkipRatioGet() override { return skipRatio; }
  // Thumbnails of a quarter of the 672 x 512 frame each way.
  void ThumbnailGet(uint32_t, uint32_t*, uint32_t*, uint32_t* width, uint32_t* height) const override {
    if (width) *width = 168;
    if (height) *height = 128;
  }
  bool secondary = false;
  uint32_t skipRatio = 1;
  void ReadOutSizeSet(bool roi, uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1, bool) override {
    windows.push_back({roi, x0, x1, y0, y1});
  }
  struct Window {
    bool roi;
    uint16_t x0, x1, y0, y1;
  };
  std::vector<Window> windows;
  bool movable = true;
};

// The channel's sensor interface and output DMA as the capture programs
// them: each call recorded as text (the DMA's with the register bank it
// was made in).
class RecordingSif : public CSensorInterface {
 public:
  RecordingSif() : CSensorInterface("SIF", nullptr, nullptr, nullptr) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void Enable(bool, bool) override {}
  void Config(uint16_t w, uint16_t h, eFEPixelFormat f) override {
    calls.push_back("Config " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(f));
  }
  void ConfigFEPSrcSize(uint16_t w, uint16_t h) override {
    calls.push_back("Source " + std::to_string(w) + " " + std::to_string(h));
  }
  void Crop(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override {
    calls.push_back("Crop " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                    std::to_string(d));
  }
  void BinConfig(bool on, uint16_t w, uint16_t h) override {
    calls.push_back("Bin " + std::to_string(on) + " " + std::to_string(w) + " " + std::to_string(h));
  }
  void PixelScaleOffsetConfig(uint16_t, uint16_t) override {}
  void TimeCodeGet(uint32_t* low, uint32_t* high) override { *low = *high = 0; }
  void InputSet(eImageSensorInterface, uint64_t) override {}
  void UpdateBandwidth(uint32_t, uint32_t) override {}
  void ThumbConfig(bool, uint32_t, uint32_t, uint32_t, uint32_t, bool) override {}
  void ThumbDownScaleSet(uint16_t, uint16_t) override {}
  void PreClipSet(uint16_t const*, uint16_t const*, uint16_t, uint32_t) override {}
  void PDMSetParams(PDMParams const&) override {}
  std::vector<std::string> calls;
};

class RecordingDma : public CDMADrv {
 public:
  RecordingDma() : CDMADrv("SIFDMAOut", nullptr, nullptr, nullptr, false) {}
  void Config(uint16_t w, uint16_t h, eDMAPixelFormat f, eFEPixelPackType p, eDMACompandExpandType) override {
    calls.push_back("Config " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(f) + " " +
                    std::to_string(p) + " bank " + std::to_string(BankInUse()));
  }
  void RegionSet(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override {
    calls.push_back("Region " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                    std::to_string(h) + " bank " + std::to_string(BankInUse()));
  }
  void Enable(bool) override {}
  std::vector<std::string> calls;
};

// The generation's part of a simulated capture: the dummy sensor on the
// filter's start-of-frame, falling-sync and frame-done signals, and an
// interface that is always armed.
class SimCapture : public CImageCaptureOska {
 public:
  explicit SimCapture(unsigned long channel = 0) : CImageCaptureOska(nullptr, "IC0", 60, channel) {}
  ~SimCapture() override {
    if (dummy && dummy->IsStreaming()) dummy->StreamingStopSimulate();
    AttachDevice(eICDeviceImageSensor, nullptr);
    delete dummy;
    AttachDevice(eICDeviceSensorInterface, nullptr);
    AttachDevice(eICDeviceOutputDMA, nullptr);
    delete sif;
    delete dma;
  }
  using CImageCaptureOska::OutputDescriptor;
  using CImageCaptureOska::OutputHeight;
  using CImageCaptureOska::OutputWidth;
  using CImageCaptureOska::SecondaryReadout;
  using CImageCaptureOska::SecondaryReadoutOptionSet;
  using CImageCaptureOska::BinningSet;
  using CImageCaptureOska::BinningShift;
  using CImageCaptureOska::MetaBufferGet;
  using CImageCaptureOska::UpdateHostMetaData;
  int gos = 0, unarms = 0;
  bool latent = false;
  bool noSensor = false;
  bool switching = false;
  bool clocked = false;
  bool hdr = false;
  bool black = false;
  bool stepping = false;
  // A WindowSensor with the recording sensor interface and output DMA.
  bool windowed = false;
  RecordingSif* sif = nullptr;
  RecordingDma* dma = nullptr;
  int linkResult = -1;  // 0 or more: a sensor on the serial link, training with this answer
  bool armFails = false;  // the interface does not arm ("not armed")
  bool busySource = false;
  CImageSensorDummy* dummy = nullptr;
  // The module's focus actuator, installed with the sensor (none: null).
  CAutoFocusDevice* focusDevice = nullptr;
  // A command of the test's own that resets the channel from the filter's
  // task.
  static constexpr uint32_t kResetFromTask = 0x7001, kSlaveStart = 0x7002, kSlaveRate = 0x7003,
                            kContextsEvent = 0x7004;
  unsigned int resetFromTask = 0xABCD;

 protected:
  unsigned long ICCmdProcess(CICCmdView& cmd) override {
    uint32_t p[3] = {};
    for (unsigned long k = 0; k < 3; ++k) cmd.Get(4 * k, &p[k]);
    switch (cmd.Id()) {
      case kResetFromTask:
        resetFromTask = ChannelReset();
        return 0;
      case kSlaveStart:
        StartStreamingSlave(p[0], p[1], p[2]);
        return 0;
      case kSlaveRate:
        StartStreamingSlaveVUpdate(p[0]);
        return 0;
      case kContextsEvent:
        ContextsPost(static_cast<int>(p[0]));
        return 0;
      default:
        return CImageCaptureOska::ICCmdProcess(cmd);
    }
  }
  int SensorInterfaceGo(unsigned long) override { return ++gos, armFails ? 1 : 0; }
  bool CheckBusySource() override { return busySource; }
  void SensorInterfaceUnArm() override { ++unarms; }
  void InstallDevices() override {
    if (noSensor) return;
    if (!dummy && switching) dummy = new SwitchingSensor;
    if (!dummy && clocked) dummy = new ClockedSensor;
    if (!dummy && stepping) dummy = new SteppingHdrSensor;
    if (!dummy && hdr) dummy = new HdrSensor;
    if (!dummy && black) dummy = new BlackSensor;
    if (!dummy && windowed) {
      dummy = new WindowSensor;
      if (!sif) sif = new RecordingSif;
      if (!dma) dma = new RecordingDma;
      AttachDevice(eICDeviceSensorInterface, sif);
      AttachDevice(eICDeviceOutputDMA, dma);
    }
    if (!dummy && linkResult >= 0) dummy = new LinkedSensor(static_cast<uint32_t>(linkResult));
    if (!dummy) dummy = latent ? static_cast<CImageSensorDummy*>(new LatentSensor(this)) : new RecordingSensor;
    AttachDevice(eICDeviceImageSensor, dummy);
    dummy->AttachSema(Signal(kSigRisingSync), Signal(kSigFallingSync), Signal(kSigFrameDone));
    if (focusDevice) AttachDevice(eICDeviceFocus, focusDevice);
  }
};

// What output pin 0's consumer saw of one frame.
struct Frame {
  unsigned long count = 0;
  bool raw = false, meta = false, host = false;
  // A host buffer shorter than the layout: its size and whether every byte
  // is still the 0xA5 it was filled with (nothing of it is read as sections).
  uint64_t hostSize = 0;
  bool hostUntouched = false;
  uint16_t version = 0;
  uint32_t hostFrame = 0, sections = 0;
  // The host metadata's time stamp (its header) and the record's start of
  // frame and sensor id.
  uint64_t hostStamp = 0, startOfFrame = 0;
  uint32_t sensorId = 0;
  uint16_t rangeGain = 0;
  uint8_t bits = 0;
  uint16_t five = 0, hdrRatio = 0, rangeFactor = 0, window[6] = {}, channel = 0xFFFF;
  uint16_t sensorSize[2] = {};  // section 0 +24, +26
  uint8_t flashByte = 0xFF;     // section 0 +42
  // Section 0's strobe currents (+380, +382), colour-temperature estimate
  // (+384) and pulse count (+633).
  uint16_t hostCurrents[2] = {0xFFFF, 0xFFFF}, hostCCT = 0xFFFF;
  uint16_t hostWhite = 0xFFFF;  // section 0 +402, the first white level
  uint8_t hostPulses = 0;
  uint8_t metaValid = 0;
  // The metadata is a whole record the capture made: its part guarded, the
  // later stages' part empty.
  bool recordMade = false;
  // The statistics filter's AF inputs in the record (afFrameGain,
  // sensorModeIndex, gainCapMin, tuningId, afClipMode), and the capture
  // part's gains beside them.
  uint16_t afGain[3] = {}, gains[3] = {}, afMode = 0xFFFF;
  uint32_t afFloor = 0xFFFFFFFF, afTuning = 0xFFFFFFFF;
  uint8_t afClip = 0xFF;
  bool projector = false;  // section 28 laid out
  uint8_t section28[84] = {};
  // The focus part of the metadata: the frame's rate and the applied
  // focus record's status, sequence and lens position.
  bool focus = false;
  uint16_t focusRate = 0, focusStatus = 0xFFFF, focusSequence = 0, focusLens = 0;
  std::array<int32_t, CImageCaptureOska::kPairFocusWords> focusPair{};
  uint32_t recordFocus = 0xFFFFFFFF;  // the capture part's lens position
  uint16_t host3Focus = 0;
  uint8_t host3Moving = 0;
  // Section 2: the exposure (us) and the analog gain; the frame record's.
  uint32_t host2Exposure = 0xFFFFFFFF, metaExposure = 0xFFFFFFFF;
  uint16_t host2Analog = 0;
  uint16_t host2Digital = 0;
  uint32_t host2DigitalWord = 0;
  // Section 2's bracketing bytes (active, index, last, strobe fire) and
  // section 1's fields of the capture (a u16 and two floats).
  uint8_t host2Bracket[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint16_t host1Word = 0xFFFF;
  float host1Floats[2] = {};
  uint8_t strobeFire = 0xFF, bracketIndex = 0xFF;  // the frame record's
  // The exposure part of the frame record: the applied update counter and
  // a bracketed capture's marks.
  uint16_t applied = 0xFFFF;
  uint8_t bracketMode = 0xFF, bracketLast = 0xFF, bracketHold = 0xFF;
  // The flash marks: the strobe state and main-flash byte, the white
  // balance's flash phase; the lux it reads.
  uint32_t strobe = 0;
  uint32_t preflashValues[2] = {};  // the pre-flash's ratios the exposure filter takes
  uint8_t mainFlash = 0xFF, flashPhase = 0;
  // The frame history's flash-still mark.
  uint8_t flashStill = 0xFF;
  uint16_t awbLux = 0;
  // The range expansion of the frame record and the main section's black
  // level in sensor bits.
  uint16_t curveGain[2] = {}, rangeGainMeta = 0;
  uint32_t expandedSecondWhite = 0, firstWhite = 0;
  uint32_t blackBits = 0xFFFFFFFF;
  // The black levels: the record's four sets and section 7's readings.
  uint32_t blackLevels[4][4] = {};
  uint32_t s7First[5] = {}, s7Second[5] = {};
  uint8_t s7Dynamic = 0xFF;  // section 7's dynamic black-level flag
  // The projector at the frame's start, as the frame record has it: its
  // temperature and its pattern's type.
  float projectorTemperature = -1.0f;
  uint32_t patternType = 0xFFFFFFFF;
  uint8_t pdeFrame = 0xFF;  // its depth-frame mark
  uint32_t subMode = 0xFFFFFFFF;  // the projector sub-mode the depth engine reads
  std::vector<uint8_t> hostBytes;  // the whole host buffer, when the sink keeps it
};

// Output pin 0's consumer: records each message and lets its buffers go.
class Sink : public CFilter {
 public:
  Sink() : CFilter("Sink", nullptr, 50, 1, 0, 0) {}
  std::vector<Frame> frames;
  bool keepHost = false;  // each frame's whole host buffer in hostBytes

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    Frame f;
    f.count = count;
    f.raw = count > 0 && b[0];
    f.meta = count > 1 && b[1];
    f.host = count > 2 && b[2];
    if (f.host) f.hostSize = b[2]->Size(0);
    if (f.host && keepHost) {
      auto const* h = static_cast<uint8_t const*>(b[2]->Data(0));
      f.hostBytes.assign(h, h + f.hostSize);
    }
    if (f.host && f.hostSize < 16960) {
      auto const* h = static_cast<uint8_t const*>(b[2]->Data(0));
      f.hostUntouched = std::all_of(h, h + f.hostSize, [](uint8_t v) { return v == 0xA5; });
    } else if (f.host && !keepHost) {
      auto const* h = static_cast<uint8_t const*>(b[2]->Data(0));
      std::memcpy(&f.version, h, 2);
      std::memcpy(&f.hostFrame, h + 12, 4);
      uint32_t stamp[2] = {};
      std::memcpy(stamp, h + 4, sizeof stamp);
      f.hostStamp = uint64_t{stamp[1]} << 32 | stamp[0];
      std::memcpy(&f.sections, h + 16, 4);
      uint32_t s7 = 0;
      std::memcpy(&s7, h + 20 + 4 * 7, 4);
      if (s7) std::memcpy(&f.rangeGain, h + s7 + 216, 2);
      if (s7) std::memcpy(f.s7First, h + s7 + 176, sizeof f.s7First);
      if (s7) std::memcpy(f.s7Second, h + s7 + 196, sizeof f.s7Second);
      if (s7) f.s7Dynamic = h[s7 + 162];
      uint32_t s0 = 0;
      std::memcpy(&s0, h + 20, 4);
      if (s0) {
        f.bits = h[s0 + 45];
        std::memcpy(&f.five, h + s0 + 400, 2);
        std::memcpy(&f.hdrRatio, h + s0 + 386, 2);
        std::memcpy(&f.rangeFactor, h + s0 + 388, 2);
        std::memcpy(f.window, h + s0 + 404, sizeof f.window);
        std::memcpy(f.sensorSize, h + s0 + 24, sizeof f.sensorSize);
        std::memcpy(&f.channel, h + s0 + 458, 2);
        std::memcpy(&f.blackBits, h + s0 + 376, 4);
        f.flashByte = h[s0 + 42];
        std::memcpy(f.hostCurrents, h + s0 + 380, sizeof f.hostCurrents);
        std::memcpy(&f.hostCCT, h + s0 + 384, sizeof f.hostCCT);
        f.hostPulses = h[s0 + 633];
        std::memcpy(&f.hostWhite, h + s0 + 402, sizeof f.hostWhite);
      }
      uint32_t s2 = 0;
      std::memcpy(&s2, h + 20 + 4 * 2, 4);
      if (s2) {
        std::memcpy(&f.host2Exposure, h + s2, 4);
        std::memcpy(&f.host2Analog, h + s2 + 4, 2);
        std::memcpy(&f.host2Digital, h + s2 + 6, 2);
        std::memcpy(&f.host2DigitalWord, h + s2 + 5252, 4);
        std::memcpy(f.host2Bracket, h + s2 + 12, 4);
      }
      uint32_t s1 = 0;
      std::memcpy(&s1, h + 20 + 4 * 1, 4);
      if (s1) {
        std::memcpy(&f.host1Word, h + s1 + 4116, 2);
        std::memcpy(f.host1Floats, h + s1 + 4268, 8);
      }
      uint32_t s3 = 0;
      std::memcpy(&s3, h + 20 + 4 * 3, 4);
      if (s3) {
        std::memcpy(&f.host3Focus, h + s3 + 26, 2);
        f.host3Moving = h[s3 + 424];
      }
      uint32_t s28 = 0;
      std::memcpy(&s28, h + 20 + 4 * 28, 4);
      if (s28 && b[2]->Size(0) >= uint64_t{s28} + sizeof f.section28) {
        f.projector = true;
        std::memcpy(f.section28, h + s28, sizeof f.section28);
      }
    }
    if (f.meta) f.metaValid = static_cast<sICFrameMeta const*>(b[1]->Data(0))->valid;
    if (sMetaData const* r = f.meta ? MetaDataOf(b[1]) : nullptr) {
      f.recordMade = r->capture.guard == sICFrameMeta::kGuard;
      for (uint8_t byte : r->stages) f.recordMade = f.recordMade && byte == 0;
      std::memcpy(f.afGain, r->statistics.afFrameGain, sizeof f.afGain);
      f.gains[0] = r->capture.analogGain, f.gains[1] = r->capture.sensorDigitalGain;
      f.gains[2] = r->capture.digitalGain;
      f.afMode = r->statistics.sensorModeIndex, f.afFloor = r->statistics.gainCapMin;
      f.afTuning = r->statistics.tuningId, f.afClip = r->statistics.afClipMode;
    }
    if (f.meta) f.metaExposure = static_cast<sICFrameMeta const*>(b[1]->Data(0))->exposureUs;
    if (f.meta) {
      sAEFrameRecord const& ae = static_cast<sICFrameMeta const*>(b[1]->Data(0))->ae;
      f.applied = ae.engine.appliedCounter;
      f.bracketMode = ae.bracketingMode, f.bracketLast = ae.bracketingCaptureLast, f.bracketHold = ae.bracketingHold;
      f.strobe = ae.strobeState, f.mainFlash = ae.mainFlash;
      f.preflashValues[0] = ae.preflashValues[0], f.preflashValues[1] = ae.preflashValues[1];
      sAWBFrameRecord const& awb = static_cast<sICFrameMeta const*>(b[1]->Data(0))->awb;
      f.flashPhase = awb.flashPhase, f.awbLux = awb.meta.lux[0];
      sICFrameMeta const* m = static_cast<sICFrameMeta const*>(b[1]->Data(0));
      f.curveGain[0] = m->curveGain[0], f.curveGain[1] = m->curveGain[1], f.rangeGainMeta = m->rangeGain;
      f.expandedSecondWhite = m->expandedSecondWhite, f.firstWhite = m->firstWhite;
      std::memcpy(f.blackLevels, m->blackLevels, sizeof f.blackLevels);
      f.strobeFire = m->strobeFire, f.bracketIndex = m->bracketIndex;
      f.recordFocus = m->focusPosition;
      f.flashStill = m->flashStill;
      f.projectorTemperature = m->projectorTemperature, f.patternType = m->referenceGroupSelector;
      f.pdeFrame = m->pdeFrame, f.subMode = m->projectorSubMode;
      f.startOfFrame = m->startOfFrame, f.sensorId = m->sensorId;
    }
    if (f.meta && b[1]->Size(0) >= kAFFrameMetaOffset + sizeof(sAFFrameMeta)) {
      auto const* a = static_cast<uint8_t const*>(b[1]->Data(0)) + kAFFrameMetaOffset;
      f.focus = true;
      std::memcpy(&f.focusRate, a + offsetof(sAFFrameMeta, frameRate), 2);
      uint8_t const* r = a + offsetof(sAFFrameMeta, applied);
      f.focusStatus = AFGet<uint16_t>(r, sAFMetaData::kStatus);
      f.focusSequence = AFGet<uint16_t>(r, sAFMetaData::kSequence);
      f.focusLens = AFGet<uint16_t>(r, sAFMetaData::kLensPosition);
      std::memcpy(f.focusPair.data(), a + offsetof(sAFFrameMeta, slave), sizeof f.focusPair);
    }
    frames.push_back(f);
    CIOObject::BufferProcessor(0, count, b, 0, nullptr);
  }
};

CBufferPoolStatic* Pool(char const* name, unsigned long count, uint32_t size) {
  uint32_t const sizes[1] = {size}, aligns[1] = {64}, strides[1] = {1280};
  return new CBufferPoolStatic(name, nullptr, count, 1, sizes, aligns, strides);
}

// The kernel, the framework's registry and pools, the filter with its
// pools and its consumer.
struct Rig {
  CFSM* registry = nullptr;
  CRPCClient rpc;
  SimCapture* ic = nullptr;
  CAutoFocusDevice* focusDevice = nullptr;
  CImageSensorDummy* sensor = nullptr;  // the sensor installed (the capture deletes it), else the flags'
  Sink* sink = nullptr;
  CPipe* pipe = nullptr;
  CBufferPoolStatic *raw = nullptr, *meta = nullptr, *host = nullptr;
  bool clocked = false;  // the sensor is a ClockedSensor
  bool hdr = false;      // the sensor is an HdrSensor
  bool black = false;    // the sensor is a BlackSensor
  bool stepping = false;  // the sensor is a SteppingHdrSensor
  bool windowed = false;  // the sensor is a WindowSensor, with a recorded interface and DMA
  uint32_t hostSize = 16960;  // the host metadata buffers (16960: the whole layout)
  unsigned long channel = 0;  // the capture's channel

  void Make(bool run = true, bool latent = false, bool noSensor = false, bool switching = false, int linkResult = -1) {
    delete CSignalPool::instance;
    new CSignalPool("SignalPool", nullptr, 96);
    registry = new CFSM("FSMMan", nullptr);
    CRPCClient::instance = &rpc;
    Recorder::Instance().Reset();
    ic = new SimCapture(channel);
    ic->latent = latent;
    ic->noSensor = noSensor;
    ic->switching = switching;
    ic->clocked = clocked;
    ic->hdr = hdr;
    ic->black = black;
    ic->stepping = stepping;
    ic->windowed = windowed;
    ic->linkResult = linkResult;
    ic->focusDevice = focusDevice;
    ic->dummy = sensor;
    ASSERT_EQ(ic->CommonInitialization(), 0);
    if (!run) return;
    // Pins are bound through the filter's task.
    ASSERT_EQ(ic->Run(), 0u);
    raw = Pool("Raw", 3, static_cast<uint32_t>(RawImageBufferSizeGet(672, 512, 3, 1)));
    meta = Pool("Meta", 6, CImageCaptureOska::kMetaPoolMinimum);
    host = Pool("HostMeta", 3, hostSize);
    ASSERT_EQ(ic->BindBufferPool(channel, 0, CImageCaptureOska::kPoolRaw, raw), 0u);
    ASSERT_EQ(ic->BindBufferPool(channel, 0, CImageCaptureOska::kPoolMeta, meta), 0u);
    ASSERT_EQ(ic->BindBufferPool(channel, 0, CImageCaptureOska::kPoolHostMeta, host), 0u);
    sink = new Sink;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    pipe = new CPipe("ICOut", nullptr, 8);
    ASSERT_EQ(sink->Spawn(2048, 1, &sema, false), 0u);
    ASSERT_EQ(sink->BindInput(0, pipe), 0u);
    sink->Start();
    ASSERT_EQ(ic->BindOutput(channel, 0, CImageCaptureOska::kOutFrame, pipe), 0u);
    ic->Start();
  }
  void Destroy() {
    if (sink && ic) ic->Stop();
    delete ic;
    delete sink;
    delete pipe;
    delete raw;
    delete meta;
    delete host;
    delete registry;
    CRPCClient::instance = nullptr;
  }
};

// A capture's start as the controller asks for it: the capture (its
// preparation), then the stream.
unsigned int Stream(CICFilterBase* ic) {
  unsigned int const r = ic->CaptureStart(0);
  return r ? r : ic->StreamingStart(0);
}

// Runs the body on the kernel's task and checks that it ran to its end
// (a body whose task blocks, or whose assertion fails, stops short).
void DoToTheEnd(KernelHarness& h, std::function<void()> const& body) {
  bool done = false;
  h.Do([&] {
    body();
    done = true;
  });
  EXPECT_TRUE(done);
}

// A stop as the controller sends it, from the kernel's task: the stop is
// acknowledged once the channel has stopped (at a frame end, or when the
// frame-done watchdog gives up on a silent sensor).
template <class R>
void StopAndWait(KernelHarness& h, R& rig, int ticks = 4200) {
  bool stopped = false;
  h.Do([&] {
    EXPECT_EQ(rig.ic->CaptureStop(0, 2000), 0u);
    stopped = true;
  });
  h.Tick(ticks);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
  EXPECT_FALSE(rig.ic->Streaming());
}

yomble::testing::KernelCounts Counts() {
  yomble::testing::KernelCounts c;
  c.semaphores = 160;
  c.queues = 64;
  c.timers = 16;
  return c;
}

size_t Traces(uint32_t id) {
  size_t n = 0;
  for (std::string const& call : Recorder::Instance().Calls())
    if (call.rfind("TracePost2Host(8, 8, " + std::to_string(id) + ",", 0) == 0) ++n;
  return n;
}

TEST(CameraICCaptureOska, SetUpLaysOutTheHostMetadataAndTracesThePowerOn) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    EXPECT_TRUE(rig.ic->Initialised());
    EXPECT_EQ(rig.ic->MetaDataTotal(), 16960u);
    EXPECT_EQ(rig.ic->Sections().Row(29)->offset, 16504u);
    EXPECT_EQ(rig.ic->Sections().Row(12)->offset, 0u);
    EXPECT_STREQ(CFSM::NameGet(rig.ic->MainMachine()), "IC0FSM");
    // Reset done, waiting for the first command.
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_RESET);
    EXPECT_EQ(Traces(314), 1u);
    uint32_t count = 0;
    EXPECT_NE(rig.ic->WaitObjectsGet(&count), nullptr);
    EXPECT_EQ(count, 30u);
    EXPECT_EQ(Traces(CImageCaptureOska::kTracePowerOn), 1u);
    // The wrapper's size query goes through the filter's task.
    uint32_t size = 0;
    EXPECT_EQ(rig.ic->CICFilterBase::MetaDataSizeGet(0, &size), 0u);
    EXPECT_EQ(size, 16960u);
    rig.Destroy();
  });
}

TEST(CameraICCaptureOska, AFilterThatNeverRanIsDestroyedWithoutItsTask) {
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] {
    rig.Make(false);
    EXPECT_FALSE(rig.ic->Initialised());
    // Before its task a pin is bound at once; a pin outside the layout,
    // another channel's or another port's is refused.
    CPipe pipe("P", nullptr, 2);
    EXPECT_EQ(rig.ic->BindOutput(0, 0, 13, &pipe), 0u);
    EXPECT_EQ(rig.ic->OutputAt(0, 0, 13), &pipe);
    EXPECT_EQ(rig.ic->BindInput(0, 0, 11, &pipe), 0u);
    EXPECT_EQ(rig.ic->InputAt(0, 0, 11), &pipe);
    EXPECT_EQ(rig.ic->BindInput(0, 0, 11, nullptr), 0u);
    EXPECT_EQ(rig.ic->BindOutput(0, 0, 14, &pipe), CICFilterBase::kRefused);
    EXPECT_EQ(rig.ic->BindOutput(1, 0, 0, &pipe), CICFilterBase::kRefused);
    EXPECT_EQ(rig.ic->BindInput(0, 1, 0, &pipe), CICFilterBase::kRefused);
    EXPECT_EQ(rig.ic->PoolAt(0, 0, 12), nullptr);
    EXPECT_EQ(rig.ic->OutputAt(0, 0, 14), nullptr);
    // Nothing to start without the task.
    EXPECT_EQ(rig.ic->Start(), CICFilterBase::kRefused);
    EXPECT_EQ(rig.ic->BindOutput(0, 0, 13, nullptr), 0u);
    delete rig.ic;
    rig.ic = nullptr;
    // Every signal went back: a second filter takes them all again.
    {
      SimCapture again;
      EXPECT_EQ(again.CommonInitialization(), 0);
    }
    rig.Destroy();
  });
}

TEST(CameraICCaptureOska, FirstFramesOutOfCaptureCarryRawMetadataAndHostMetadata) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    EXPECT_EQ(Stream(rig.ic), 0u);
    EXPECT_TRUE(rig.ic->Streaming());
    // 2 fps: four frame periods of 500 ms.
    EXPECT_EQ(rig.ic->FrameRate(), 512u);
    EXPECT_EQ(rig.ic->WatchdogPeriodMs(), 2000u);
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_DMA_FRAME);
    for (uint32_t id : {327u, 328u, 329u, 330u, 361u}) EXPECT_EQ(Traces(id), 1u) << id;
  });
  // Frames start at 5, 505, 1005, 1505, 2005 ms; the start armed frame 1
  // and each frame's end arms the next, so frames 1 to 4 are complete by
  // 2010 ms.
  h.Tick(2010);
  h.Do([&] {
    ASSERT_EQ(rig.sink->frames.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      Frame const& f = rig.sink->frames[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(f.count, 10u);
      EXPECT_TRUE(f.raw && f.meta && f.host);
      EXPECT_EQ(f.version, 0x0A03);
      EXPECT_EQ(f.hostFrame, k + 1);
      EXPECT_EQ(f.sections, 62u);
      EXPECT_EQ(f.metaValid, 1);
      // No black level yet: 0xDEFF00 / 65535.
      EXPECT_EQ(f.rangeGain, 222);
      // The main section: the mode's bits, the HDR ratio of a mode without
      // HDR, the range its pedestal of 16 leaves, the raw window of the
      // placeholder's 672 x 512 output, the channel.
      uint32_t const bits = RawPixelCountGet(1);
      EXPECT_EQ(f.bits, bits);
      EXPECT_EQ(f.five, 5);
      EXPECT_EQ(f.hdrRatio, 256);
      EXPECT_EQ(f.rangeFactor, (1u << bits) * 256 / ((1u << bits) - 16));
      // Section 2's pipeline digital gain (unity) carries the range factor,
      // at 6 and again at 5252.
      EXPECT_EQ(f.host2Digital, f.rangeFactor);
      EXPECT_EQ(f.host2DigitalWord, f.rangeFactor);
      // No bracketed capture, no strobe; section 1's word 0 and floats -1.
      for (uint8_t byte : f.host2Bracket) EXPECT_EQ(byte, 0u);
      EXPECT_EQ(f.host1Word, 0u);
      EXPECT_EQ(f.host1Floats[0], -1.0f);
      EXPECT_EQ(f.host1Floats[1], -1.0f);
      uint16_t const window[6] = {0, 0, 672, 512, 672, 512};
      EXPECT_EQ(std::memcmp(f.window, window, sizeof window), 0);
      EXPECT_EQ(f.channel, 0);
      // A mode without HDR: unit curve gains, no 16-bit black; every
      // record, the first too, the range gain of section 7.
      EXPECT_EQ(f.curveGain[0], 256);
      EXPECT_EQ(f.curveGain[1], 256);
      EXPECT_EQ(f.rangeGainMeta, 222);
      EXPECT_EQ(f.blackBits, 0u);
    }
    EXPECT_EQ(rig.ic->FramesSent(), 4u);
    // 2 fps on the time-stamp clock.
    EXPECT_EQ(rig.ic->FramePeriodTicks(), uint64_t{IspTimestampFrequency()} * 256 / 512);
    EXPECT_EQ(Traces(CImageCaptureOska::kTraceDMADone), 4u);
    // The start's frame set-up and one after each frame.
    EXPECT_EQ(Traces(CImageCaptureOska::kTraceEnterNFP), 5u);
    EXPECT_EQ(Traces(CImageCaptureOska::kTraceExitNFP), 5u);
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_DMA_FRAME);
  });
  // A stop 100 ms into frame 5: the frame in flight is delivered at its
  // end, the stop is acknowledged at the frame end after it.
  h.Tick(100);
  bool stopped = false;
  h.Do([&] {
    EXPECT_EQ(rig.ic->CaptureStop(0, 2000), 0u);
    stopped = true;
  });
  EXPECT_FALSE(stopped);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_STOPPING);
  h.Tick(400);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_SENSOR_STOPPING);
  ASSERT_EQ(rig.sink->frames.size(), 5u);
  EXPECT_TRUE(rig.sink->frames[4].raw && rig.sink->frames[4].meta);
  EXPECT_EQ(rig.sink->frames[4].hostFrame, 5u);
  EXPECT_EQ(rig.sink->frames[4].metaValid, 1);
  // The sensor's stop takes 30 ms.
  h.Tick(540);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(rig.ic->Streaming());
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
  h.Do([&] {
    EXPECT_EQ(rig.sink->frames.size(), 5u);
    EXPECT_EQ(rig.ic->RawBuffer(), nullptr);
    // Once stopped every pool is whole again.
    rig.ic->Stop();
    EXPECT_EQ(rig.raw->BufferInPoolGet(), 3);
    EXPECT_EQ(rig.meta->BufferInPoolGet(), 6);
    EXPECT_EQ(rig.host->BufferInPoolGet(), 3);
    rig.Destroy();
  });
}

// A host buffer shorter than the host metadata's layout is not filled:
// each frame still goes out with it in the host metadata's place, every
// byte as the host lent it, and the host has all its buffers back.
// While a raw frame is captured into its record, the record being filled
// is already the next frame's. Each record sent still carries its own
// frame's start (the stamp of its host metadata) and the sensor's id, the
// first frame's too.
TEST(CameraICCaptureOska, EachRawFramesRecordCarriesItsOwnStartOfFrame) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  // Frames start at 5, 505, 1005 and 1505 ms, each on a time code of its
  // own; frames 1 to 4 are complete by 2010 ms.
  static constexpr uint64_t kStarts[4] = {0x1000, 0x2000, 0x3000, 0x4000};
  for (size_t k = 0; k < 4; ++k) {
    h.Do([&] { Recorder::Instance().Default("IspTimeCodeGet", kStarts[k]); });
    h.Tick(k ? 500 : 10);
  }
  h.Tick(498);
  h.Do([&] {
    ASSERT_EQ(rig.sink->frames.size(), 4u);
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_DMA_FRAME);
    for (size_t k = 0; k < 4; ++k) {
      Frame const& f = rig.sink->frames[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(f.hostFrame, k + 1);
      EXPECT_EQ(f.hostStamp, kStarts[k]);
      EXPECT_EQ(f.startOfFrame, kStarts[k]);
      EXPECT_EQ(f.sensorId, rig.ic->dummy->IDGet());
    }
  });
  Recorder::Instance().Default("IspTimeCodeGet", 0);
  StopAndWait(h, rig);
  h.Do([&] { rig.Destroy(); });
}

// The same for what each start of frame computes for its frame: an HDR
// sensor's frames each with their own white level and optical black (the
// dynamic black level averaging one frame). Each record sent carries its
// own frame's black levels, range gain and range-expansion curves, the
// first record too, and its host metadata says the same: section 7's range
// gain, the main section's black in sensor bits.
TEST(CameraICCaptureOska, EachRawFramesRecordCarriesItsOwnCurvesAndRangeGain) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  rig.stepping = true;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    uint8_t const window[2] = {0, 1}, on[2] = {1, 0};
    EXPECT_EQ(rig.ic->Post(eCICCmdDynamicBLCConfig, 0, 1, window, sizeof window), 0u);
    EXPECT_EQ(rig.ic->Post(eCICCmdSensorBLCReadEnable, 0, 1, on, sizeof on), 0u);
    EXPECT_EQ(rig.ic->Post(eCICCmdDynamicBLCEnable, 0, 1, on, sizeof on), 0u);
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(2010);
  h.Do([&] {
    ASSERT_EQ(rig.sink->frames.size(), 4u);
    uint32_t const bits = RawPixelCountGet(1);
    ASSERT_EQ(bits, 10u);
    for (uint32_t k = 0; k < 4; ++k) {
      Frame const& f = rig.sink->frames[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(f.hostFrame, k + 1);
      // Frame k's black: its read's first value, 100 k + 100, in 11 bits.
      uint32_t const black = 2 * (100 * k + 100);
      EXPECT_EQ(f.blackLevels[0][0], black);
      EXPECT_EQ(f.blackLevels[2][0], black);
      uint16_t const gain = static_cast<uint16_t>(0xDEFF00 / (65535 - black));
      EXPECT_EQ(f.rangeGainMeta, gain);
      EXPECT_EQ(f.rangeGain, gain);
      sICRangeCurves want;
      ASSERT_EQ(HDRSlinCurveUpdate(bits, 64, SteppingHdrSensor::White(k), 800, 0xFFFFFFFF, black, 0, &want), 0);
      EXPECT_EQ(f.curveGain[0], want.curveGain[0]);
      EXPECT_EQ(f.curveGain[1], want.curveGain[1]);
      EXPECT_EQ(f.firstWhite, SteppingHdrSensor::White(k));
      EXPECT_EQ(f.hostWhite, SteppingHdrSensor::White(k) & 0xFFFF);
      EXPECT_EQ(f.expandedSecondWhite, want.expandedSecondWhite);
      EXPECT_EQ(f.blackBits, (want.black16[0] & 0xFFFF) >> (16 - bits));
    }
  });
  StopAndWait(h, rig);
  h.Do([&] { rig.Destroy(); });
}

// A synchronised pair's flash flag for the frame now exposing becomes the
// flash byte of that frame's host metadata, and only of that frame's: the
// next frame's start writes its own (no main flash: 0). A flag of 0 clears
// the byte.
TEST(CameraICCaptureOska, APairsFlashFlagIsTheFlashByteOfTheExposingFramesHostMetadata) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  // Frames start at 5, 505, 1005 ms: the flag is given 7 ms into frame 1,
  // and given and cleared again 7 ms into frame 3.
  h.Tick(10);
  h.Do([&] { rig.ic->HostFlashByteSet(1); });
  h.Tick(1000);
  h.Do([&] {
    rig.ic->HostFlashByteSet(7);
    rig.ic->HostFlashByteSet(0);
  });
  h.Tick(1000);
  h.Do([&] {
    ASSERT_GE(rig.sink->frames.size(), 3u);
    EXPECT_EQ(rig.sink->frames[0].flashByte, 1);
    EXPECT_EQ(rig.sink->frames[1].flashByte, 0);
    EXPECT_EQ(rig.sink->frames[2].flashByte, 0);
  });
  StopAndWait(h, rig);
  h.Do([&] { rig.Destroy(); });
}

// A motion sample on input pin 7 becomes the next of the frame's host
// motion samples (section 21): the count at byte 2 goes up and the row at
// byte 8 + 100 x count is the lens driver's conversion of the sample. A
// full section (110 samples) or a frame without the section takes none,
// and a record shorter than a sample is dropped.
TEST(CameraICCaptureOska, MotionSamplesOnPinSevenFillTheHostMotionSection) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  rig.hostSize = 30000;
  CPipe* motion = nullptr;
  CBufferPoolStatic* samples = nullptr;
  h.Run([&] {
    rig.Make();
    motion = new CPipe("Motion2IC", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 7, motion), 0u);
    samples = Pool("Motion", 4, sizeof(sMotionDataMeta));
  });
  h.Tick(2);
  h.Do([&] {
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0502, 21), 0u);
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(100);
  sMotionDataMeta sample{};
  sample.kind = 2;
  sample.timeStamp = 0x123456789ull;
  sample.sampleTime = 4242;
  sCIspMotionDataSample row{};
  CLensCtrlDrv::MotionMetaDataUpdate(&sample, &row);
  // The live host buffer's motion section, its count set by the test.
  auto section = [&]() -> uint8_t* {
    CBuffer* host = rig.ic->HostMetaBuffer();
    if (!host) return nullptr;
    auto* base = static_cast<uint8_t*>(host->Data(0));
    uint32_t at = 0;
    std::memcpy(&at, base + 20 + 4 * 21, sizeof at);
    return at ? base + at : nullptr;
  };
  auto count = [&] {
    uint16_t n = 0;
    std::memcpy(&n, section() + 2, sizeof n);
    return n;
  };
  struct Case {
    char const* what;
    uint16_t before;
    size_t size;
    uint16_t after;
  } const cases[] = {
      {"the first sample", 0, sizeof(sMotionDataMeta), 1},
      {"the last room", 109, sizeof(sMotionDataMeta), 110},
      {"a full section", 110, sizeof(sMotionDataMeta), 110},
      {"a short record", 3, sizeof(sMotionDataMeta) - 1, 3},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* s = nullptr;
    h.Do([&] {
      s = section();
      ASSERT_NE(s, nullptr);
      std::memcpy(s + 2, &c.before, sizeof c.before);
      std::memset(s + 8 + 100 * (c.before % 110), 0xA5, 100);
      EXPECT_EQ(camera::ic_testing::PostRecord(*motion, samples->Get(0), &sample, c.size), 0u);
    });
    h.Tick(1);
    h.Do([&] {
      ASSERT_EQ(section(), s);  // still the same frame's buffer
      EXPECT_EQ(count(), c.after);
      uint8_t const* r = s + 8 + 100 * (c.before % 110);
      if (c.after != c.before)
        EXPECT_EQ(std::memcmp(r, row.bytes, sizeof row.bytes), 0);
      else
        for (int i = 0; i < 100; ++i) ASSERT_EQ(r[i], 0xA5) << i;
    });
  }
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    rig.ic->BindInput(0, 0, 7, nullptr);
    rig.Destroy();
    delete motion;
    delete samples;
  });
}

// Host buffers lent dirty (every byte 0xA5), with the motion section (21),
// section 30 and sections 49 to 51 switched on by property 0x0502: each
// frame's header, the sections' type tags (21: 1, 49: 4, 50: 7, 51: 6),
// section 30's 0x1007, section 1's word and floats and section 7's range
// words land at their offsets, and the bytes beside them stay as lent.
TEST(CameraICCaptureOska, HostMetadataFieldsLandAtTheirOffsetsInADirtyBuffer) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  rig.hostSize = 30000;
  CEnvironment* env = nullptr;
  h.Run([&] {
    // The image's environment, which gives the capture its identification.
    env = new CEnvironment("Env", false, 19, 0, nullptr, false);
    rig.Make();
    rig.sink->keepHost = true;
    std::vector<CBuffer*> lent;
    while (CBuffer* b = rig.host->BufferInPoolGet() ? rig.host->Get(0) : nullptr) lent.push_back(b);
    for (CBuffer* b : lent) {
      std::memset(b->Data(0), 0xA5, b->Size(0));
      b->Release(false, false);
    }
  });
  h.Tick(2);
  h.Do([&] {
    // The set-up left the channel's set-file versions unknown.
    EXPECT_EQ(CImageCaptureOska::SetfileMainVersion(0), 0u);
    EXPECT_EQ(CImageCaptureOska::SetfileSubVersion(0), 0u);
    for (uint32_t section : {21u, 30u, 49u, 50u, 51u}) EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0502, section), 0u);
    uint32_t const versions[2] = {0x11, 0x22};
    EXPECT_EQ(rig.ic->Post(eCICCmdSetfileInfoSet, 0, 1, versions, sizeof versions), 0u);
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(1010);
  h.Do([&] {
    ASSERT_GE(rig.sink->frames.size(), 1u);
    std::vector<uint8_t> const& b = rig.sink->frames[0].hostBytes;
    ASSERT_GE(b.size(), 16960u + 11008 + 96 + 32 + 40 + 100);
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto section = [&](uint32_t n) { return u32(20 + 4 * n); };
    ASSERT_EQ(u16(0), 0x0A03u);  // filled: the offsets below are the layout's
    EXPECT_EQ(u32(12), 1u);  // the frame number
    EXPECT_EQ(u32(16), 62u);
    struct Tag {
      uint32_t section, tag;
    } const tags[] = {{21, 1}, {49, 4}, {50, 7}, {51, 6}};
    for (Tag const& t : tags) {
      SCOPED_TRACE(t.section);
      ASSERT_NE(section(t.section), 0u);
      EXPECT_EQ(u16(section(t.section)), t.tag);
    }
    ASSERT_NE(section(30), 0u);
    EXPECT_EQ(u32(section(30)), 0x1007u);
    EXPECT_EQ(u32(section(30) + 4), 0xA5A5A5A5u);
    uint32_t const s1 = section(1);
    EXPECT_EQ(u16(s1 + 4116), 0u);
    EXPECT_EQ(u16(s1 + 4118), 0xA5A5u);
    EXPECT_EQ(u32(s1 + 4264), 0xA5A5A5A5u);
    float floats[2] = {};
    std::memcpy(floats, b.data() + s1 + 4268, sizeof floats);
    EXPECT_EQ(floats[0], -1.0f);
    EXPECT_EQ(floats[1], -1.0f);
    EXPECT_EQ(u32(s1 + 4276), 0xA5A5A5A5u);
    // The main section: no focus actuator, the image's identification (the
    // release the environment gives, the tool chain's name ahead of its
    // version, each field NUL-padded), the channel's set-file versions; no
    // flash: no currents, the estimate as lent; no strobe: pulse count
    // 0xFF, no error flags; a camera's own frame, not a replay.
    uint32_t const s0 = section(0);
    EXPECT_EQ(u32(s0 + 4), 0u);
    auto text = [&](size_t at, size_t size) {
      std::string t(reinterpret_cast<char const*>(b.data() + at), size);
      return t.substr(0, t.find('\0'));
    };
    ASSERT_NE(CEnvironment::instance, nullptr);
    EXPECT_EQ(text(s0 + 96, 32), "1.0.0");
    char linked[32] = {};
    CEnvironment::instance->LinkTime(linked, sizeof linked);
    EXPECT_EQ(text(s0 + 128, 32), linked);
    EXPECT_EQ(text(s0 + 160, 32).rfind("gcc", 0), 0u) << text(s0 + 160, 32);
    EXPECT_GT(text(s0 + 160, 32).size(), 3u);
    EXPECT_EQ(b[s0 + 191], 0u);
    EXPECT_EQ(b[s0 + 319], 0u);
    EXPECT_EQ(u32(s0 + 320), 0x11u);
    EXPECT_EQ(u32(s0 + 324), 0x22u);
    EXPECT_EQ(u32(s0 + 380), 0u);
    EXPECT_EQ(u16(s0 + 384), 0xA5A5u);
    EXPECT_EQ(b[s0 + 633], 0xFFu);
    EXPECT_EQ(u16(s0 + 634), 0u);
    EXPECT_EQ(u32(s0 + 648), 0u);
    uint32_t const s2 = section(2);
    EXPECT_EQ(u32(s2 + 1736), 0u);
    EXPECT_EQ(u32(s2 + 1740), 0u);
    EXPECT_EQ(u16(s2 + 1744), 0u);
    EXPECT_EQ(u16(s2 + 1746), 0xA5A5u);
    uint32_t const s7 = section(7);
    EXPECT_EQ(u16(s7 + 216), 222u);  // no black level yet: 0xDEFF00 / 65535
    EXPECT_EQ(u16(s7 + 218), 0x840u);
    EXPECT_EQ(b[s7 + 162], 0u);
    EXPECT_EQ(u16(s7 + 214), 0xA5A5u);
    EXPECT_EQ(u16(s7 + 220), 0xA5A5u);
  });
  StopAndWait(h, rig);
  h.Do([&] {
    rig.ic->Stop();
    rig.Destroy();
    delete env;
  });
}

// The host metadata of a replayed frame (capture modes 5 and 6): main
// section word 648 is 1 and the AE section repeats the exposure, the
// analog gain, the pipeline's digital gain as the host reads it and the
// sensor's digital gain at 1736 to 1745; a camera's own frame (mode 1) has
// 0 and zeros there.
TEST(CameraICCaptureOska, AReplayedFrameIsMarkedAndRepeatsItsExposureInTheHostMetadata) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    struct Case {
      int mode;
      uint32_t marker;
      bool repeated;
    } const cases[] = {{1, 0, false}, {5, 1, true}, {6, 1, true}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.mode);
      EXPECT_EQ(rig.ic->StreamingModeSet(0, c.mode, true), 0u);
      rig.ic->MetaBufferGet();
      sICFrameMeta* m = rig.ic->MetaBuffers().FrameMeta();
      ASSERT_NE(m, nullptr);
      m->exposureUs = 12345;
      m->analogGain = 0x180;
      m->digitalGain = 0x100;
      m->sensorDigitalGain = 0x140;
      CBuffer* b = rig.host->Get(0);
      ASSERT_NE(b, nullptr);
      std::memset(b->Data(0), 0xA5, b->Size(0));
      rig.ic->UpdateHostMetaData(b);
      auto const* h8 = static_cast<uint8_t const*>(b->Data(0));
      auto u16 = [&](size_t at) { return static_cast<uint32_t>(h8[at] | h8[at + 1] << 8); };
      auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
      // The offsets the layout gives sections 0 and 2 (the header's table
      // is the new-frame step's).
      uint32_t const s0 = 268, s2 = 268 + 760 + 4280;
      EXPECT_EQ(u32(s0 + 648), c.marker);
      uint32_t const digital = u16(s2 + 6);
      EXPECT_EQ(u32(s2 + 1736), c.repeated ? 12345u : 0u);
      EXPECT_EQ(u16(s2 + 1740), c.repeated ? 0x180u : 0u);
      EXPECT_EQ(u16(s2 + 1742), c.repeated ? digital : 0u);
      EXPECT_EQ(u16(s2 + 1744), c.repeated ? 0x140u : 0u);
      EXPECT_EQ(u16(s2 + 1746), 0xA5A5u);
      b->Release(false, false);
    }
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 1, true), 0u);
    rig.Destroy();
  });
}

TEST(CameraICCaptureOska, AHostBufferShorterThanTheLayoutGoesWithItsFrameUnfilled) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  rig.hostSize = 256;
  h.Run([&] {
    rig.Make();
    std::vector<CBuffer*> lent;
    while (CBuffer* b = rig.host->BufferInPoolGet() ? rig.host->Get(0) : nullptr) lent.push_back(b);
    for (CBuffer* b : lent) {
      std::memset(b->Data(0), 0xA5, b->Size(0));
      b->Release(false, false);
    }
  });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  // A pair's flash flag for the first frame writes nothing into it either.
  h.Tick(10);
  h.Do([&] { rig.ic->HostFlashByteSet(1); });
  h.Tick(1000);
  h.Do([&] {
    ASSERT_EQ(rig.sink->frames.size(), 2u);
    for (Frame const& f : rig.sink->frames) {
      EXPECT_EQ(f.count, 10u);
      EXPECT_TRUE(f.raw && f.meta && f.host);
      EXPECT_EQ(f.hostSize, 256u);
      EXPECT_TRUE(f.hostUntouched);
    }
    EXPECT_EQ(rig.ic->FramesSent(), 2u);
    EXPECT_NE(yomble::testing::Captured().find("host metadata buffer of 256 bytes is shorter than its 16960-byte "
                                               "layout: not filled"),
              std::string::npos);
  });
  StopAndWait(h, rig);
  h.Do([&] {
    rig.ic->Stop();
    EXPECT_EQ(rig.host->BufferInPoolGet(), 3);
    rig.Destroy();
  });
}

// In an HDR mode every start of frame reads the sensor's HDR information
// with the sensor's ratio, updates its HDR configuration and builds the
// two range-expansion curves from its black and white levels: the frame
// record carries their gains, the first curve's expanded second white and
// the first white, the main host section the black in sensor bits.
TEST(CameraICCaptureOska, AnHdrModesFramesCarryTheirRangeExpansionCurves) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  rig.hdr = true;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(1510);
  h.Do([&] {
    auto const* sensor = static_cast<HdrSensor const*>(rig.ic->dummy);
    ASSERT_GE(rig.sink->frames.size(), 3u);
    // 10 bits: the black 64 is 4096 in 16 bits; the curves stretch what
    // lies above it to 2^10 over (white - 64).
    uint32_t const bits = RawPixelCountGet(1), black16 = 64u << (16 - bits);
    double const g1 = 1024.0 / (1023 - 64), g2 = 1024.0 / (800 - 64);
    // Each start of frame's curves go out in its own frame's record, the
    // first frame's too.
    for (size_t k = 0; k < 3; ++k) {
      Frame const& f = rig.sink->frames[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(f.blackBits, 64u);
      EXPECT_EQ(f.curveGain[0], static_cast<uint16_t>(g1 * 256));
      EXPECT_EQ(f.curveGain[1], static_cast<uint16_t>(g2 * 256));
      EXPECT_EQ(f.expandedSecondWhite, static_cast<uint32_t>(g1 * (800u << (16 - bits))));
      EXPECT_EQ(f.firstWhite, 1023u);
    }
    sICRangeCurves const& c = rig.ic->RangeCurves();
    EXPECT_EQ(c.black16[0], black16);
    for (uint32_t i = 0; i < sICRangeCurves::kPoints; ++i) {
      SCOPED_TRACE(i);
      double const x = 256.0 * i > black16 ? 256.0 * i - black16 : 0.0;
      EXPECT_EQ(c.curve[0][i], static_cast<uint32_t>(std::min(g1 * x, 65535.0)));
      EXPECT_EQ(c.curve[1][i], static_cast<uint32_t>(std::min(g2 * x, 65535.0)));
    }
    EXPECT_EQ(c.curve[0][16], 0u);
    EXPECT_EQ(c.curve[0][256], 65535u);
    // Once a start of frame, with the configuration and the sensor's ratio.
    ASSERT_FALSE(sensor->reads.empty());
    EXPECT_EQ(sensor->reads.size(), static_cast<size_t>(sensor->updates));
    for (auto const& r : sensor->reads) {
      EXPECT_EQ(r.first, rig.ic->ConfigIndex());
      EXPECT_EQ(r.second, 512u);
    }
  });
  StopAndWait(h, rig);
  h.Do([&] { rig.Destroy(); });
}

// The black-level commands choose what each start of frame does with the
// sensor's optical-black readings: with the sensor's reads on, the
// readings go to section 7 of the frame's host metadata and, shifted to
// 11 bits, into the frame's record as the latest sets; with the dynamic
// black level on as well, the average over the commanded length is the
// frame's black and sets its range gain; in mode 1 the combined reading
// stands for every channel. Each command starts the average afresh.
// The host's HDR ratio while an HDR mode streams: an update record with
// the frame's own exposure and gains and the new ratio, which the sensor
// gets with that exposure a frame or two later, even though the exposure
// itself does not change; the same ratio again writes nothing new.
TEST(CameraICCaptureOska, AnHdrRatioWhileStreamingIsWrittenWithTheFramesExposure) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  rig.hdr = true;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(1010);
  auto const* sensor = static_cast<HdrSensor const*>(rig.ic->dummy);
  uint32_t frameExposure = 0;
  h.Do([&] {
    ASSERT_TRUE(rig.ic->Streaming());
    sICFrameMeta const* m = rig.ic->MetaBuffers().FrameMeta();
    ASSERT_NE(m, nullptr);
    frameExposure = m->exposureCounts;
    EXPECT_TRUE(sensor->ratios.empty());
    uint16_t const ratio = 1024;
    EXPECT_EQ(rig.ic->Post(eCICCmdSensorHdrRatioSet, 0, 1, &ratio, sizeof ratio), 0u);
    EXPECT_EQ(rig.ic->ManualUpdates(), 1u);
    sICAEUpdate const& u = rig.ic->LastManualUpdate();
    EXPECT_EQ(u.flags, sICAEUpdate::kExposure);
    EXPECT_EQ(u.exposure, frameExposure);
    EXPECT_EQ(u.hdrRatio, 1024);
  });
  h.Tick(1010);
  EXPECT_EQ(sensor->ratios, (std::vector<uint16_t>{1024}));
  EXPECT_EQ(rig.ic->HdrRatio(), 1024);
  h.Do([&] {
    uint16_t const ratio = 1024;
    EXPECT_EQ(rig.ic->Post(eCICCmdSensorHdrRatioSet, 0, 1, &ratio, sizeof ratio), 0u);
  });
  h.Tick(1010);
  EXPECT_EQ(sensor->ratios, (std::vector<uint16_t>{1024})) << "an unchanged ratio and exposure are not written";
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// Property 0x0504's write while an HDR mode streams: the frames' exposure
// state (exposure, gains, frame length) queued again with the new ratio,
// which the sensor then gets. Before the stream has an exposure state
// nothing is queued; a ratio wider than 16 bits is refused.
TEST(CameraICCaptureOska, AnHdrRatioPropertyQueuesTheFramesExposureWithIt) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  rig.hdr = true;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0504, 768), 0u);
    EXPECT_EQ(rig.ic->ManualUpdates(), 0u) << "no exposure state before the stream";
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(1010);
  auto const* sensor = static_cast<HdrSensor const*>(rig.ic->dummy);
  h.Do([&] {
    sICFrameMeta const* m = rig.ic->MetaBuffers().FrameMeta();
    ASSERT_NE(m, nullptr);
    EXPECT_NE(rig.ic->PropertyWrite(0, 0x0504, 0x10400), 0u);
    EXPECT_EQ(rig.ic->ManualUpdates(), 0u);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0504, 1024), 0u);
    ASSERT_EQ(rig.ic->ManualUpdates(), 1u);
    sICAEUpdate const& u = rig.ic->LastManualUpdate();
    EXPECT_EQ(u.flags, 30u);
    EXPECT_EQ(u.exposure, m->exposureCounts);
    EXPECT_EQ(u.lines, m->frameLength);
    EXPECT_EQ(u.analog, m->analogGain);
    EXPECT_EQ(u.hdrRatio, 1024);
  });
  h.Tick(1010);
  EXPECT_EQ(sensor->ratios, (std::vector<uint16_t>{1024}));
  EXPECT_EQ(rig.ic->HdrRatio(), 1024);
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// Each stream start asks the channel's tuning whether the configuration
// takes the dynamic black level: then the black level is read from the
// sensor at every frame and averaged, and the sensor's own clamp is off;
// else the sensor clamps and nothing is read. The average starts over
// with each stream.
TEST(CameraICCaptureOska, EachStartTakesTheDynamicBlackLevelFromTheChannelsTuning) {
  class Tuning : public CSensorTuningParam {
   public:
    void DynamicBLCSettingGet(uint16_t config, bool* on) override {
      asked.push_back(config);
      if (on) *on = dynamic;
    }
    bool dynamic = false;
    std::vector<uint16_t> asked;
  };
  for (bool const dynamic : {true, false}) {
    SCOPED_TRACE(dynamic);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    rig.black = true;
    h.Run([&] { rig.Make(); });
    h.Tick(2);
    CTuningParamService service;
    Tuning tuning;
    tuning.dynamic = dynamic;
    service.TuningParamRegister(0, &tuning);
    auto const* sensor = static_cast<BlackSensor const*>(rig.ic->dummy);
    ASSERT_NE(sensor, nullptr);
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    h.Tick(1010);
    h.Do([&] {
      uint16_t const config = static_cast<uint16_t>(rig.ic->ConfigIndex());
      EXPECT_EQ(tuning.asked, std::vector<uint16_t>{config});
      EXPECT_EQ(rig.ic->DynamicBlackLevel(), dynamic);
      EXPECT_EQ(sensor->clamps, std::vector<bool>{!dynamic});
      EXPECT_EQ(sensor->reads.empty(), !dynamic);
      EXPECT_EQ(rig.ic->BlackLevel().Frames() >= 2, dynamic);
    });
    StopAndWait(h, rig);
    h.Do([&] {
      EXPECT_EQ(Stream(rig.ic), 0u);
      EXPECT_EQ(rig.ic->BlackLevel().Frames(), 0u);
      EXPECT_EQ(sensor->clamps.size(), 2u);
    });
    h.Tick(100);
    StopAndWait(h, rig);
    service.TuningParamUnregister(0);
    DoToTheEnd(h, [&] { rig.Destroy(); });
  }
}

// The host's register overrides of the sensor are written at each start,
// over the configuration; none is written before a start.
TEST(CameraICCaptureOska, EachStartWritesTheSensorsCustomSettings) {
  class CustomSensor : public CImageSensorDummy {
   public:
    CustomSensor() : CImageSensorDummy("custom", nullptr) {}
    void CustomSettingsProgram() override {
      programmed.push_back(CustomSettingsCount());
      CImageSensorDummy::CustomSettingsProgram();
    }
    std::vector<uint16_t> programmed;
  };
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CustomSensor* sensor = nullptr;
  h.Run([&] {
    rig.sensor = sensor = new CustomSensor;
    rig.Make();
  });
  h.Tick(2);
  uint16_t const registers[2] = {0x0100, 0x3000};
  uint8_t const values[2] = {1, 0x42};
  h.Do([&] { sensor->CustomSettingsSet(2, registers, values); });
  EXPECT_TRUE(sensor->programmed.empty());
  for (size_t start = 1; start <= 2; ++start) {
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    h.Tick(100);
    EXPECT_EQ(sensor->programmed, std::vector<uint16_t>(start, 2));
    StopAndWait(h, rig);
  }
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

TEST(CameraICCaptureOska, TheBlackLevelCommandsChooseTheReadingsAndTheirAverage) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  rig.black = true;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  auto send = [&](uint32_t id, uint8_t a, uint8_t b = 0) {
    uint8_t const p[2] = {a, b};
    EXPECT_EQ(rig.ic->Post(id, 0, 1, p, sizeof p), 0u) << id;
  };
  h.Do([&] {
    send(eCICCmdDynamicBLCConfig, 0, 2);
    send(eCICCmdSensorBLCReadEnable, 1);
    send(eCICCmdDynamicBLCEnable, 1);
    EXPECT_TRUE(rig.ic->SensorBlackLevelRead());
    EXPECT_TRUE(rig.ic->DynamicBlackLevel());
    EXPECT_EQ(rig.ic->BlackLevel().Window(), 2u);
    EXPECT_FALSE(rig.ic->BlackLevel().Combined());
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(1510);
  auto const* sensor = static_cast<BlackSensor const*>(rig.ic->dummy);
  // 10 bits a pixel: readings scale by 2 to 11 bits.
  ASSERT_EQ(RawPixelCountGet(1), 10u);
  // The reading of read n for value k, and the average of reads from..to.
  auto first = [](int n, int k) { return 100 * (k + 1) + n; };
  auto averaged = [&](int from, int to, int k) {
    double sum = 0;
    for (int n = from; n <= to; ++n) sum += first(n, k);
    return static_cast<uint32_t>(2 * sum / (to - from + 1) + 0.5);
  };
  h.Do([&] {
    ASSERT_GE(rig.sink->frames.size(), 3u);
    ASSERT_GE(sensor->reads.size(), 3u);
    for (auto const& r : sensor->reads) EXPECT_TRUE(r.a && r.b && r.sensorFlag);
    for (int n = 0; n < 3; ++n) {
      Frame const& f = rig.sink->frames[static_cast<size_t>(n)];
      SCOPED_TRACE(n);
      for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(f.s7First[k], static_cast<uint32_t>(first(n, k)));
        EXPECT_EQ(f.s7Second[k], static_cast<uint32_t>(10 * (k + 1)));
      }
      for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(f.blackLevels[0][ch], averaged(std::max(0, n - 1), n, ch)) << ch;
        EXPECT_EQ(f.blackLevels[1][ch], 20u * (ch + 1)) << ch;
        EXPECT_EQ(f.blackLevels[2][ch], 2u * first(n, ch)) << ch;
        EXPECT_EQ(f.blackLevels[3][ch], 20u * (ch + 1)) << ch;
      }
      EXPECT_EQ(f.rangeGain, 0xDEFF00 / (65535 - averaged(std::max(0, n - 1), n, 0)));
      EXPECT_EQ(f.s7Dynamic, 1);
    }
  });
  // Mode 1 over one frame: the combined value for every channel, from the
  // reads after the command.
  size_t at = 0, readsAt = 0;
  h.Do([&] {
    send(eCICCmdDynamicBLCConfig, 1, 1);
    EXPECT_TRUE(rig.ic->BlackLevel().Combined());
    EXPECT_EQ(rig.ic->BlackLevel().Frames(), 0u);
    at = rig.sink->frames.size();
    readsAt = sensor->reads.size();
  });
  // (The next frame out started before the command.)
  h.Tick(1500);
  h.Do([&] {
    ASSERT_GE(rig.sink->frames.size(), at + 3);
    for (size_t j = at + 1; j < at + 3; ++j) {
      Frame const& f = rig.sink->frames[j];
      SCOPED_TRACE(j);
      int const n = static_cast<int>(readsAt + (j - at - 1));
      for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(f.blackLevels[0][ch], 2u * first(n, 4)) << ch;
        EXPECT_EQ(f.blackLevels[2][ch], 2u * first(n, 4)) << ch;
      }
    }
    // The dynamic black level off: readings still taken, no average, the
    // range gain of no black.
    send(eCICCmdDynamicBLCEnable, 0);
    at = rig.sink->frames.size();
  });
  h.Tick(1000);
  h.Do([&] {
    ASSERT_GE(rig.sink->frames.size(), at + 2);
    Frame const& f = rig.sink->frames[at + 1];
    EXPECT_EQ(f.blackLevels[0][0], 0u);
    EXPECT_NE(f.blackLevels[2][0], 0u);
    EXPECT_EQ(f.rangeGain, 222);
    EXPECT_EQ(f.s7Dynamic, 0);
    // The sensor's reads off as well: nothing read any more.
    send(eCICCmdSensorBLCReadEnable, 0);
    readsAt = sensor->reads.size();
    at = rig.sink->frames.size();
  });
  h.Tick(1000);
  h.Do([&] {
    EXPECT_EQ(sensor->reads.size(), readsAt);
    ASSERT_GE(rig.sink->frames.size(), at + 2);
    EXPECT_EQ(rig.sink->frames[at + 1].blackLevels[2][0], 0u);
    EXPECT_EQ(rig.sink->frames[at + 1].rangeGain, 222);
  });
  StopAndWait(h, rig);
  h.Do([&] { rig.Destroy(); });
}

// Each frame's set-up publishes the frame's processing windows under its
// frame number: the frame's output size as size 0 (what the lens
// controller reads as the image height), the windows the controller gave
// the capture, a zoom record's pending groups from the next frame on. A
// window the capture was never given leaves the one the channel recorded
// before the stream; after the stop flushes the channel's windows the next
// stream's first frame fills them again.
TEST(CameraICCaptureOska, EachFramePublishesItsProcessingWindows) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CProcWindowService service(4, 8);
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  sBTRect const window1{8, 4, 320, 240};
  sICWindowSize const size1{160, 120};
  sICZoomParam zoom;
  zoom.flags[0] = zoom.flags[8] = 1;
  zoom.rectA = {2, 2, 600, 400};
  // What the channel's controller recorded before the stream (window 5's
  // place, which the capture does not hold).
  sProcWindowRect before[CProcWindowService::kCrops];
  sProcWindowSize none[CProcWindowService::kSizes];
  before[6] = {0, 0, 111, 77};
  service.ProcWindowSet(0, 0, before, none, false, 1u << 6, 0, 0, 0, false, false, false, false);
  h.Do([&] {
    struct {
      uint32_t window;
      uint32_t pad;
      sBTRect const* rect;
      sICWindowSize const* size;
    } const set{1, 0, &window1, &size1};
    EXPECT_EQ(rig.ic->Post(eCICCmdProcWindowSizeSet, 0, 1, &set, sizeof set), 0u);
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(1010);
  h.Do([&] {
    // Frames 1 and 2 are done; frame 2's set-up ran at frame 1's end.
    for (uint32_t frame : {1u, 2u}) {
      SCOPED_TRACE(frame);
      CProcWindowService::sProcWindowRectDatabase const* e = service.Entry(0, frame);
      ASSERT_EQ(e->frameId, frame);
      EXPECT_EQ(e->sizes[0].width, 672u);
      EXPECT_EQ(e->sizes[0].height, 512u);
      EXPECT_EQ(e->crops[3].width, 320u);
      EXPECT_EQ(e->crops[3].x, 8);
      EXPECT_EQ(e->sizes[2].height, 120u);
      EXPECT_EQ(e->crops[6].width, 111u);
      EXPECT_EQ(e->crops[0].width, 0u);
      EXPECT_EQ(e->visionConfig, 1u);
      EXPECT_EQ(e->pdeConfig, 1u);
    }
    EXPECT_EQ(service.ProcWindowOutputSizeGet(0, 0, 0)->height, 512u);
    EXPECT_EQ(rig.ic->Post(eCICCmdZoomUpdate, 0, 1, &(static_cast<sICZoomParam const* const&>(&zoom)), 8), 0u);
  });
  h.Tick(500);
  h.Do([&] {
    uint32_t const frame = service.Entry(0, 0x7FFFFFFFu)->frameId;  // the newest
    EXPECT_GE(frame, 3u);
    EXPECT_EQ(service.Entry(0, frame)->crops[0].width, 600u);
    EXPECT_EQ(service.Entry(0, frame)->crops[3].width, 320u);
    EXPECT_FALSE(rig.ic->Windows().PendingFlag(8));
  });
  StopAndWait(h, rig);
  service.FlushData(0);
  EXPECT_EQ(service.ProcWindowOutputSizeGet(0, 0, 0)->height, 0u);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(600);
  h.Do([&] {
    EXPECT_EQ(service.ProcWindowOutputSizeGet(0, 0, 0)->height, 512u);
    EXPECT_EQ(service.ProcWindowAbsoluteCropGet(0, 3, 0)->width, 320u);
  });
  StopAndWait(h, rig);
  h.Do([&] {
    rig.ic->Stop();
    rig.Destroy();
  });
}

// The capture with a WindowSensor and the recorded interface and DMA,
// set up; stopped and taken down at the end.
struct WindowedRig {
  bool logged = (yomble::testing::CaptureLogger(), true);
  KernelHarness h{true, Counts()};
  Rig rig;
  WindowSensor* sensor = nullptr;
  WindowedRig() {
    rig.windowed = true;
    h.Run([&] { rig.Make(); });
    h.Tick(2);
    sensor = static_cast<WindowSensor*>(rig.ic->dummy);
  }
  ~WindowedRig() {
    StopAndWait(h, rig);
    h.Do([&] {
      rig.ic->Stop();
      rig.Destroy();
    });
  }
};

// A configuration with secondary (SIFR) frames describes their size, the
// sensor's thumbnail of it; one without gives 0 x 0.
TEST(CameraICCaptureOska, TheConfigurationRecordCarriesTheSecondaryFramesSize) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  rig.windowed = true;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  DoToTheEnd(h, [&] {
    auto* sensor = static_cast<WindowSensor*>(rig.ic->dummy);
    for (bool secondary : {true, false}) {
      sensor->secondary = secondary;
      sCICConfigurationGet config;
      config.sifrSize[0] = config.sifrSize[1] = 99;
      struct {
        uint32_t index, context;
        sCICConfigurationGet* out;
      } q{0, 0, &config};
      EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationGet, 0, 1, &q, sizeof q), 0u);
      EXPECT_EQ(config.sifrEnabled, secondary ? 1 : 0);
      EXPECT_EQ(config.sifrSize[0], secondary ? 168u : 0u) << secondary;
      EXPECT_EQ(config.sifrSize[1], secondary ? 128u : 0u) << secondary;
    }
    rig.Destroy();
  });
}

// The zoom step's window change. The stream's first frame sets the whole
// output up: the sensor's read-out window over it (past the read-out
// offsets, less the sensor's digital crop: an x origin the crop would take
// below 0 is held at 0), the output DMA and the interface at the raw size.
// A zoom record's rectangle A moves the read-out to it at the next frame:
// the DMA, the interface, its crop and binning follow, the raw output
// becomes the crop's size and the frames' records carry the new read-out
// window. A rectangle past the sensor's window registers is refused and
// the raw output kept; an empty one is no change.
TEST(CameraICCaptureOska, AZoomChangeMovesTheSensorsReadOutAndTheInterfaceFollows) {
  WindowedRig w;
  KernelHarness& h = w.h;
  Rig& rig = w.rig;
  WindowSensor* const sensor = w.sensor;
  using Calls = std::vector<std::string>;
  // The window change to the crop (x, y, w, h): the sensor's window
  // (x0, x1, y0, y1), the DMA and the interface at w x h, the raw output.
  auto changed = [&](size_t index, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t w, uint32_t h) {
    ASSERT_EQ(sensor->windows.size(), index + 1);
    WindowSensor::Window const& got = sensor->windows[index];
    EXPECT_TRUE(got.roi);
    EXPECT_EQ(got.x0, x0);
    EXPECT_EQ(got.x1, x1);
    EXPECT_EQ(got.y0, y0);
    EXPECT_EQ(got.y1, y1);
    std::string const size = std::to_string(w) + " " + std::to_string(h);
    EXPECT_EQ(rig.ic->dma->calls, (Calls{"Region 0 0 " + size + " bank 0", "Config " + size + " 3 1 bank 0"}));
    std::string const format = std::to_string(rig.ic->dummy->ConfigGet(0)->rawFormat);
    EXPECT_EQ(rig.ic->sif->calls, (Calls{"Config " + size + " " + format, "Source " + size, "Crop 0 0 " + size,
                                         "Bin 0 " + size}));
    EXPECT_EQ(rig.ic->OutputWidth(), w);
    EXPECT_EQ(rig.ic->OutputHeight(), h);
    rig.ic->dma->calls.clear();
    rig.ic->sif->calls.clear();
  };
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(10);
  // The first frame: 0 + 8 - 10 is held at 0.
  h.Do([&] { changed(0, 0, 0 + 8 + 672 - 1, 0 + 4 - 2, 0 + 4 + 512 - 1, 672, 512); });
  // Frames without a change program nothing again.
  h.Tick(1000);
  h.Do([&] {
    EXPECT_EQ(sensor->windows.size(), 1u);
    EXPECT_TRUE(rig.ic->dma->calls.empty());
    ASSERT_GE(rig.sink->frames.size(), 1u);
  });
  sICZoomParam zoom;
  zoom.flags[0] = zoom.flags[8] = 1;
  zoom.rectA = {100, 64, 320, 240};
  h.Do([&] {
    EXPECT_EQ(rig.ic->Post(eCICCmdZoomUpdate, 0, 1, &(static_cast<sICZoomParam const* const&>(&zoom)), 8), 0u);
  });
  h.Tick(1000);
  h.Do([&] {
    changed(1, 100 + 8 - 10, 100 + 8 + 320 - 1, 64 + 4 - 2, 64 + 4 + 240 - 1, 320, 240);
    sICFrameMeta const* m = rig.ic->MetaBuffers().FrameMeta();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->readoutX, 98);
    EXPECT_EQ(m->readoutY, 66);
    EXPECT_EQ(m->sensorWindow.x, 98u);
    EXPECT_EQ(m->sensorWindow.width, 320u);
    EXPECT_EQ(m->rawWindow.width, 320u);
    EXPECT_EQ(m->rawWindow.height, 240u);
  });
  // Malformed rectangles: one past the 16-bit window registers is refused
  // (the raw output is kept), an empty one is no change at all.
  struct Case {
    char const* what;
    sBTRect rect;
    bool refused;
  } const cases[] = {
      {"x past the registers", {0xFFF0, 0, 320, 240}, true},
      {"height past the registers", {0, 70000, 320, 240}, true},
      {"empty", {0, 0, 0, 240}, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    size_t const before = sensor->windows.size();
    sICZoomParam bad;
    bad.flags[0] = bad.flags[8] = 1;
    bad.rectA = c.rect;
    h.Do([&] {
      yomble::testing::Clear();
      EXPECT_EQ(rig.ic->Post(eCICCmdZoomUpdate, 0, 1, &(static_cast<sICZoomParam const* const&>(&bad)), 8), 0u);
    });
    h.Tick(1000);
    h.Do([&] {
      bool const logged = yomble::testing::Captured().find("ERR: IC0: zoom crop") != std::string::npos;
      EXPECT_EQ(logged, c.refused);
      // A refused crop keeps the raw output: the read-out over it.
      EXPECT_EQ(sensor->windows.size(), before + (c.refused ? 1u : 0u));
      EXPECT_EQ(rig.ic->OutputWidth(), 320);
      EXPECT_EQ(rig.ic->OutputHeight(), 240);
      EXPECT_TRUE(rig.ic->Streaming());
    });
  }
}

// The window change with a secondary readout (the configuration has one,
// the option is on and the sensor skips frames for it): the output DMA is
// programmed for the crop in both register banks and left in bank 0, the
// interface's source is the crop's height and its crop half of it. Without
// the option, the configuration's readout or a skip ratio, bank 0 only.
TEST(CameraICCaptureOska, AWindowChangeWithASecondaryReadoutProgramsBothBanks) {
  struct Case {
    char const* what;
    bool option, secondary;
    uint32_t skip;
    bool on;
  } const cases[] = {
      {"on", true, true, 1, true},
      {"no skip ratio", true, true, 0, false},
      {"option off", false, true, 1, false},
      {"no secondary readout in the configuration", true, false, 1, false},
  };
  using Calls = std::vector<std::string>;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    WindowedRig w;
    KernelHarness& h = w.h;
    Rig& rig = w.rig;
    WindowSensor* const sensor = w.sensor;
    sensor->secondary = c.secondary;
    sensor->skipRatio = c.skip;
    rig.ic->SecondaryReadoutOptionSet(c.option);
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    h.Tick(10);
    h.Do([&] {
      EXPECT_EQ(rig.ic->SecondaryReadout(), c.on);
      ASSERT_NE(rig.ic->MetaBuffers().FrameMeta(), nullptr);
      EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->secondaryReadout, c.on ? 1 : 0);
      Calls const both = {"Region 0 0 672 512 bank 0", "Config 672 512 3 1 bank 0", "Region 0 0 672 512 bank 1",
                          "Config 672 512 3 1 bank 1"};
      Calls const one = {"Region 0 0 672 512 bank 0", "Config 672 512 3 1 bank 0"};
      EXPECT_EQ(rig.ic->dma->calls, c.on ? both : one);
      EXPECT_EQ(rig.ic->dma->BankInUse(), 0u);
      std::string const format = std::to_string(rig.ic->dummy->ConfigGet(0)->rawFormat);
      EXPECT_EQ(rig.ic->sif->calls, (Calls{"Config 672 512 " + format, "Source 672 512",
                                           c.on ? "Crop 0 0 672 256" : "Crop 0 0 672 512", "Bin 0 672 512"}));
    });
  }
}

// Each new frame's binning step, by the binning request and state: a
// request to switch binning off (2, 3) while the interface bins takes the
// DMA region and the interface back to the sensor's whole output, and
// marks the frame; binning engaged (state 2) programs the interface to bin
// over the sensor's output, the DMA region to the raw output, and halves
// the host metadata's sensor size; neither changes nothing.
TEST(CameraICCaptureOska, TheBinningStepFollowsTheRequestAndTheState) {
  struct Case {
    char const* what;
    uint32_t request, state;
    std::vector<std::string> dma, sif;
    uint8_t binChange, shift;
  } const cases[] = {
      {"no binning", 0, 0, {}, {}, 0, 0},
      {"switched off while binning", 2, 2, {"Region 0 0 672 512 bank 0"}, {"Bin 0 672 512"}, 1, 0},
      {"switched off, not binning", 3, 0, {}, {}, 1, 0},
      {"binning", 0, 2, {"Region 0 0 672 512 bank 0"}, {"Bin 1 672 512"}, 0, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    WindowedRig w;
    KernelHarness& h = w.h;
    Rig& rig = w.rig;
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    h.Tick(10);
    h.Do([&] {
      rig.ic->dma->calls.clear();
      rig.ic->sif->calls.clear();
      rig.ic->BinningSet(c.request, c.state);
    });
    // Frame 1's end sets frame 2 up; frame 2 goes out at its end.
    h.Tick(1000);
    h.Do([&] {
      // Each frame's step makes the same call again.
      EXPECT_EQ(rig.ic->dma->calls.empty(), c.dma.empty());
      for (std::string const& call : rig.ic->dma->calls) EXPECT_EQ(call, c.dma.empty() ? "" : c.dma[0]);
      EXPECT_EQ(rig.ic->sif->calls.empty(), c.sif.empty());
      for (std::string const& call : rig.ic->sif->calls) EXPECT_EQ(call, c.sif.empty() ? "" : c.sif[0]);
      EXPECT_EQ(rig.ic->BinningShift(), c.shift);
      ASSERT_NE(rig.ic->MetaBuffers().FrameMeta(), nullptr);
      EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->binChange, c.binChange);
      ASSERT_FALSE(rig.sink->frames.empty());
      Frame const& f = rig.sink->frames.back();
      EXPECT_EQ(f.sensorSize[0], 672 >> c.shift);
      EXPECT_EQ(f.sensorSize[1], 512 >> c.shift);
    });
  }
}

// Binning engaged while streaming: a receiver's recovery restarts the
// stream still binned (the host's sensor size halved), while a stop and a
// new start come back unbinned.
TEST(CameraICCaptureOska, ARecoveryKeepsTheBinningAndAStopClearsIt) {
  struct Case {
    char const* what;
    bool recover;
    uint8_t shift;
  } const cases[] = {{"stopped and started again", false, 0}, {"recovered from a receiver error", true, 1}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CountingDevice mipi;
    WindowedRig w;
    KernelHarness& h = w.h;
    Rig& rig = w.rig;
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    h.Tick(10);
    h.Do([&] { rig.ic->BinningSet(0, 2); });
    h.Tick(1000);
    ASSERT_FALSE(rig.sink->frames.empty());
    EXPECT_EQ(rig.sink->frames.back().sensorSize[0], 672 / 2);
    if (c.recover) {
      h.Do([&] {
        rig.ic->AttachDevice(eICDeviceMipi, &mipi);
        EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0501, 1), 0u);
      });
      h.Tick(550);
      EXPECT_EQ(rig.ic->Recoveries(), 1u);
    } else {
      StopAndWait(h, rig);
      h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    }
    // The first frame of the new start goes out before its binning step;
    // the frames after it show the binning.
    size_t const at = rig.sink->frames.size();
    h.Tick(3000);
    ASSERT_GT(rig.sink->frames.size(), at + 1);
    EXPECT_EQ(rig.ic->BinningShift(), c.shift);
    Frame const& f = rig.sink->frames.back();
    EXPECT_EQ(f.sensorSize[0], 672 >> c.shift);
    EXPECT_EQ(f.sensorSize[1], 512 >> c.shift);
    StopAndWait(h, rig);
    h.Do([&] { rig.ic->AttachDevice(eICDeviceMipi, nullptr); });
  }
}

// Each new frame's record carries the channel's face detection as its
// vision request: 1 from the first frame after it is enabled, 0 again
// after it is disabled.
TEST(CameraICCaptureOska, EachFramesVisionRequestFollowsTheChannelsFaceDetection) {
  struct Step {
    char const* what;
    bool faceDetection;
    uint8_t visionRequest;
  } const steps[] = {{"off", false, 0}, {"enabled", true, 1}, {"disabled again", false, 0}};
  WindowedRig w;
  KernelHarness& h = w.h;
  Rig& rig = w.rig;
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(10);
  for (Step const& s : steps) {
    SCOPED_TRACE(s.what);
    h.Do([&] { rig.ic->FaceDetectionSet(s.faceDetection); });
    h.Tick(1000);
    h.Do([&] {
      ASSERT_NE(rig.ic->MetaBuffers().FrameMeta(), nullptr);
      EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->visionRequest, s.visionRequest);
    });
  }
}

// A sensor that cannot move its read-out window while streaming: its
// stream's first frame sets the window up as any other, but a zoom change
// while streaming makes the next frame a stand-by frame (the interface
// un-armed, the frame's host metadata let go); the same change on a sensor
// that can move its window arms every frame.
TEST(CameraICCaptureOska, AZoomChangeOnASensorThatCannotMoveItsWindowGivesAStandbyFrame) {
  int extraUnarms[2] = {};
  for (bool movable : {true, false}) {
    SCOPED_TRACE(movable ? "movable" : "fixed");
    WindowedRig w;
    KernelHarness& h = w.h;
    Rig& rig = w.rig;
    WindowSensor* const sensor = w.sensor;
    sensor->movable = movable;
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    h.Tick(1010);
    int unarms = 0;
    size_t sent = 0;
    h.Do([&] {
      EXPECT_EQ(sensor->windows.size(), 1u) << "the first frame's window";
      unarms = rig.ic->unarms;
      sent = rig.sink->frames.size();
      sICZoomParam zoom;
      zoom.flags[0] = zoom.flags[8] = 1;
      zoom.rectA = {16, 16, 320, 240};
      EXPECT_EQ(rig.ic->Post(eCICCmdZoomUpdate, 0, 1, &(static_cast<sICZoomParam const* const&>(&zoom)), 8), 0u);
    });
    h.Tick(1500);
    h.Do([&] {
      EXPECT_EQ(sensor->windows.size(), 2u);
      // Each frame's end un-arms the interface once.
      size_t const frames = rig.sink->frames.size() - sent;
      EXPECT_GE(frames, 2u);
      extraUnarms[movable ? 0 : 1] = rig.ic->unarms - unarms - static_cast<int>(frames);
      EXPECT_TRUE(rig.ic->Streaming());
    });
  }
  // The stand-by frame un-arms the interface as it is set up, and its
  // (empty) end once more.
  EXPECT_EQ(extraUnarms[1] - extraUnarms[0], 2) << "one stand-by frame on the sensor that cannot move its window";
}

// A sensor on MIPI CSI-2 has its receiver set up as the stream starts
// (reset, its interrupts, the configuration's data format and size, its
// shadow registers) and switched on with the lane and clock polarities of
// the sensor channel's board record; the stop switches its interrupts and
// the receiver off and resets it. A sensor on the serial link leaves the
// receiver alone.
TEST(CameraICCaptureOska, AMipiSensorsReceiverIsSetUpAtTheStartAndSwitchedOffAtTheStop) {
  struct Case {
    char const* what;
    int linkResult;  // -1: a MIPI sensor
    bool board;
  } const cases[] = {{"MIPI sensor with its board record", -1, true},
                     {"MIPI sensor without a board record", -1, false},
                     {"serial-link sensor", 0, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    yomble::testing::CaptureLogger();
    sVirtualChannelConnectivity row{};
    row.connectivity.dataLanePolarity = 0x15;
    row.connectivity.clockLanePolarity = 1;
    sVirtualChannelConnectivity* const savedList = CSystemConfigurator::vcList;
    uint64_t const savedCount = CSystemConfigurator::totVCs;
    CSystemConfigurator::vcList = c.board ? &row : nullptr;
    CSystemConfigurator::totVCs = c.board ? 1 : 0;
    KernelHarness h(true, Counts());
    Rig rig;
    CountingDevice mipi;
    h.Run([&] { rig.Make(true, false, false, false, c.linkResult); });
    h.Tick(2);
    h.Do([&] {
      rig.ic->AttachDevice(eICDeviceMipi, &mipi);
      EXPECT_EQ(Stream(rig.ic), 0u);
    });
    h.Tick(100);
    ASSERT_NE(rig.ic->dummy, nullptr);
    sCImageSensorConfig const* cfg = rig.ic->dummy->ConfigGet(0);
    ASSERT_NE(cfg, nullptr);
    std::vector<std::string> started;
    if (c.linkResult < 0) {
      started = {"Reset",
                 "InterruptEnable 0",
                 "DataFormatSet " + std::to_string(cfg->rawFormat),
                 "ResolSet " + std::to_string(cfg->width) + " " + std::to_string(cfg->height),
                 "ShadowRegistersUpdate"};
      if (c.board) started.insert(started.end(), {"DphyPolarityControlData 21", "DphyPolarityControlClock 1"});
      started.push_back("OnOff 1");
    }
    EXPECT_EQ(mipi.calls, started);
    mipi.calls.clear();
    StopAndWait(h, rig);
    std::vector<std::string> const stopped =
        c.linkResult < 0 ? std::vector<std::string>{"InterruptDisable 0", "OnOff 0", "Reset"} : std::vector<std::string>{};
    EXPECT_EQ(mipi.calls, stopped);
    DoToTheEnd(h, [&] {
      rig.ic->AttachDevice(eICDeviceMipi, nullptr);
      rig.Destroy();
    });
    CSystemConfigurator::vcList = savedList;
    CSystemConfigurator::totVCs = savedCount;
  }
}

TEST(CameraICCaptureOska, AMipiErrorWithAReceiverRecoversTheStream) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CountingDevice mipi;
  h.Run([&] {
    rig.Make();
  });
  h.Tick(2);
  h.Do([&] {
    yomble::testing::Clear();
    EXPECT_EQ(Stream(rig.ic), 0u);
    // Without a receiver the error is only noted.
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0501, 1), 0u);
  });
  h.Tick(10);
  h.Do([&] {
    EXPECT_NE(yomble::testing::Captured().find("Got mipiError!"), std::string::npos);
    EXPECT_EQ(rig.ic->Recoveries(), 0u);
    // The flags go with the next frame's host metadata, then clear.
    EXPECT_EQ(rig.ic->ErrorFlags() & 1, 1);
  });
  h.Tick(1000);
  h.Do([&] {
    EXPECT_EQ(rig.ic->ErrorFlags(), 0);
    size_t const before = rig.sink->frames.size();
    EXPECT_GE(before, 1u);
  });
  // With a receiver attached but none of stream control's low four bits
  // set (0x0500), the error is only noted.
  h.Do([&] {
    rig.ic->AttachDevice(eICDeviceMipi, &mipi);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0500, 0x10), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0501, 1), 0u);
  });
  h.Tick(50);
  EXPECT_NE(yomble::testing::Captured().find("Got mipiError!"), std::string::npos);
  EXPECT_NE(rig.ic->MainState(), IC_STATE_MIPI_ERROR);
  EXPECT_EQ(mipi.resets, 0);
  // With one of them set (bit 3 here; the default is 1) the error
  // recovers: the receiver is reset and streaming goes on.
  h.Do([&] {
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0500, 0x8), 0u);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0501, 1), 0u);
  });
  // The error holds the frames until the next frame end, which recovers
  // (the receiver reset, the stream restarted); two frame ends later the
  // stream is back in its loop.
  h.Tick(50);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_MIPI_ERROR);
  EXPECT_EQ(rig.ic->Recoveries(), 0u);
  h.Tick(500);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_MIPI_RECOVERY);
  EXPECT_EQ(rig.ic->Recoveries(), 1u);
  // The stop, the recovery and the new start each reset the receiver.
  EXPECT_EQ(mipi.resets, 3);
  EXPECT_EQ(rig.ic->RecoveryCountdown(), 2u);
  EXPECT_TRUE(rig.ic->Streaming());
  h.Tick(1000);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_STARTED);
  EXPECT_EQ(rig.ic->RecoveryCountdown(), 0u);
  size_t const at = rig.sink->frames.size();
  h.Tick(1500);
  EXPECT_GE(rig.sink->frames.size(), at + 2);
  bool stopped = false;
  h.Do([&] {
    EXPECT_EQ(rig.ic->CaptureStop(0, 2000), 0u);
    stopped = true;
  });
  h.Tick(1100);
  EXPECT_TRUE(stopped);
  DoToTheEnd(h, [&] {
    rig.ic->AttachDevice(eICDeviceMipi, nullptr);
    rig.Destroy();
  });
}

// Each start gives the sensor the configurator's input clock; a recovery
// restarts the stream without a new configuration, so the sensor keeps
// the timing clock its configuration set (a clock of 0 from the
// configurator would otherwise leave it with none).
TEST(CameraICCaptureOska, ARestartKeepsTheSensorsTimingClockAndGivesItTheInputClock) {
  struct Case {
    uint32_t inputClock;
  } const cases[] = {{0}, {19200000}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.inputClock);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    CountingDevice mipi;
    rig.clocked = true;
    h.Run([&] { rig.Make(); });
    if (::testing::Test::HasFatalFailure()) return;
    h.Tick(2);
    auto* sensor = static_cast<ClockedSensor*>(rig.ic->dummy);
    h.Do([&] {
      Recorder::Instance().Default("SensorInputClockGet", c.inputClock);
      rig.ic->AttachDevice(eICDeviceMipi, &mipi);
      EXPECT_EQ(Stream(rig.ic), 0u);
    });
    h.Tick(100);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->configurations, 1);
    EXPECT_EQ(sensor->TimingClockGet(), ClockedSensor::kTimingClock);
    EXPECT_EQ(sensor->InputClockGet(), c.inputClock);
    EXPECT_GE(Recorder::Instance().Count("SensorInputClockGet"), 1u);
    // A receiver error recovers the stream: the restart keeps the
    // configuration.
    h.Do([&] { EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0501, 1), 0u); });
    h.Tick(550);
    EXPECT_EQ(rig.ic->Recoveries(), 1u);
    EXPECT_TRUE(rig.ic->Streaming());
    EXPECT_EQ(sensor->configurations, 1);
    EXPECT_EQ(sensor->TimingClockGet(), ClockedSensor::kTimingClock);
    EXPECT_EQ(sensor->InputClockGet(), c.inputClock);
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] {
      rig.ic->AttachDevice(eICDeviceMipi, nullptr);
      rig.Destroy();
    });
  }
}

// A streaming capture (the latent sensor) with an exposure filter's pipe on
// input pin 0 and a pool for its output records; the stop and tear-down
// at the end.
struct AEStream {
  bool logged = (yomble::testing::CaptureLogger(), true);
  KernelHarness h{true, Counts()};
  Rig rig;
  CPipe* ae = nullptr;
  CBufferPoolStatic* records = nullptr;
  // `recordSize`: the output buffers' size (the infrared filter's are
  // 8944 bytes); `focus`: the module's focus actuator (none: null).
  explicit AEStream(uint32_t recordSize = 8192, CAutoFocusDevice* focus = nullptr) {
    h.Run([&] {
      rig.focusDevice = focus;
      rig.Make(true, true);
      ae = new CPipe("AEOut", nullptr, 4);
      ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
      records = Pool("AERecords", 2, recordSize);
    });
    h.Tick(2);
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  }
  ~AEStream() {
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] {
      rig.ic->BindInput(0, 0, 0, nullptr);
      rig.Destroy();
      delete ae;
      delete records;
    });
  }
};

// An exposure decision on input pin 0 becomes sensor writes in the frames
// its latencies ask for: with the exposure two frames and the gain one,
// the exposure is written at the first falling sync after the decision
// and the gain at the next, so that both take effect in the same frame;
// the frames taken with it carry it in their host metadata, and the frames
// after the result carry the result's exposure bias in their record.
TEST(CameraICCaptureOska, AnExposureDecisionIsWrittenInTheFramesItsLatenciesNeed) {
  AEStream w;
  KernelHarness& h = w.h;
  Rig& rig = w.rig;
  CPipe* const ae = w.ae;
  CBufferPoolStatic* const records = w.records;
  // Into frame 2 (it started at 507 ms): the decision arrives, with the
  // exposure loop's bias of 2.0; the frames before it carry none (1.0).
  h.Tick(600);
  h.Do([&] {
    ASSERT_NE(rig.ic->MetaBuffers().FrameMeta(), nullptr);
    EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->ae.applied.exposureBias, 256u);
    CBuffer* b = records->Get(0);
    ASSERT_NE(b, nullptr);
    // The record's other fields cleared, the bias set.
    std::memset(b->Data(0), 0, sizeof(sAEFilterOutput));
    uint16_t const bias = 512;
    std::memcpy(static_cast<uint8_t*>(b->Data(0)) + offsetof(sAEFilterOutput, meta) + offsetof(sAEMetaData, exposureBias),
                &bias, sizeof bias);
    sICAEUpdate d;
    d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
    d.frameNumber = 2;
    d.exposure = 50000;
    d.analog = 512;
    EXPECT_EQ(camera::ic_testing::PostDecision(*ae, b, d, true), 0u);
    // A record shorter than its layout is refused.
    EXPECT_EQ(camera::ic_testing::PostRecord(*ae, records->Get(0), nullptr, 8), 0u);
  });
  h.Tick(10);
  h.Do([&] {
    EXPECT_EQ(rig.ic->AEQueue().Size(), 3u);
    EXPECT_NE(yomble::testing::Captured().find("ERR: IC0: exposure record of 8 bytes is shorter"), std::string::npos);
    EXPECT_EQ(Traces(CImageCaptureOska::kTraceAE), 1u);
  });
  // Frames 2, 3 and 4 end at 1004, 1504 and 2004 ms.
  h.Tick(1500);
  h.Do([&] {
    auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
    // The boot at the channel's reset is not an update.
    ASSERT_FALSE(sensor->writes.empty());
    EXPECT_EQ(sensor->writes[0].kind, 'B');
    sensor->writes.erase(sensor->writes.begin());
    ASSERT_EQ(sensor->writes.size(), 2u);
    EXPECT_EQ(sensor->writes[0].kind, 'E');
    EXPECT_EQ(sensor->writes[0].frame, 2u);
    // Whole lines of the mode (2348 pixel clocks), at most the request.
    EXPECT_EQ(sensor->writes[0].value % 2348, 0u);
    EXPECT_LE(sensor->writes[0].value, 50000u);
    EXPECT_EQ(sensor->writes[1].kind, 'G');
    EXPECT_EQ(sensor->writes[1].frame, 3u);
    EXPECT_EQ(rig.ic->AEQueue().Size(), 0u);
    // The last unit described the frame: its metadata took the exposure.
    ASSERT_NE(rig.ic->MetaBuffers().FrameMeta(), nullptr);
    EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->exposureCounts, sensor->writes[0].value);
    // The bias went with the frames after the result.
    EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->ae.applied.exposureBias, 512u);
  });
  // The frames taken with it carry it to the host: section 2 of their
  // host metadata holds the exposure and gain their frame record holds.
  h.Tick(2000);
  h.Do([&] {
    ASSERT_FALSE(rig.sink->frames.empty());
    Frame const& last = rig.sink->frames.back();
    EXPECT_NE(last.host2Exposure, 0u);
    EXPECT_EQ(last.host2Exposure, last.metaExposure);
    EXPECT_NE(last.host2Analog, 256u);
  });
}

// A bracketed capture from the exposure filter: one output whose records
// go out one frame each, in order, the frames taken with them carrying
// their update counters, the capture's mode and hold, and its end on the
// last; the frame after is an ordinary one again.
TEST(CameraICCaptureOska, ABracketedCaptureGoesOutOneRecordAFrameAndMarksItsFrames) {
  AEStream w;
  KernelHarness& h = w.h;
  Rig& rig = w.rig;
  CPipe* const ae = w.ae;
  CBufferPoolStatic* const records = w.records;
  h.Tick(600);
  constexpr uint32_t kLine = 2348;
  uint32_t const lines[3] = {100, 200, 400};
  h.Do([&] {
    CBuffer* b = records->Get(0);
    ASSERT_NE(b, nullptr);
    auto* out = static_cast<sAEFilterOutput*>(b->Data(0));
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->counter = 5;
    out->meta.base.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
    out->meta.bracketOutput = 1, out->meta.bracketCount = 3, out->meta.bracketingMode = 1;
    for (unsigned i = 0; i < 3; ++i) {
      EITUpdateParams& e = out->meta.lists.bracketList[i];
      e.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
      e.exposure = lines[i] * kLine, e.analogGain = 256, e.digitalGain = 256;
      e.bracketIndex = static_cast<uint8_t>(i), e.bracketFirst = i == 0, e.bracketLast = i == 2;
    }
    EXPECT_EQ(camera::ic_testing::PostRecord(*ae, b, nullptr, sizeof *out), 0u);
  });
  h.Tick(3500);
  h.Do([&] {
    auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
    std::vector<LatentSensor::Write> exposures;
    for (auto const& w : sensor->writes)
      if (w.kind == 'E') exposures.push_back(w);
    ASSERT_EQ(exposures.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(exposures[i].value, lines[i] * kLine) << i;
      EXPECT_EQ(exposures[i].frame, exposures[0].frame + i) << "one record a frame";
    }
    // The frames taken with the records, then an ordinary one.
    std::vector<Frame> const& frames = rig.sink->frames;
    auto find = [&](uint16_t counter) {
      for (Frame const& f : frames)
        if (f.applied == counter) return &f;
      return static_cast<Frame const*>(nullptr);
    };
    for (uint16_t c = 5; c < 8; ++c) {
      Frame const* f = find(c);
      ASSERT_NE(f, nullptr) << c;
      EXPECT_EQ(f->bracketMode, 1u) << c;
      EXPECT_EQ(f->bracketHold, 1u) << c;
      EXPECT_EQ(f->bracketLast, c == 7 ? 1u : 0u) << c;
      // The host reads the frame's place in the capture in section 2.
      EXPECT_EQ(f->host2Bracket[0], 1u) << c;
      EXPECT_EQ(f->host2Bracket[1], c - 5u) << c;
      EXPECT_EQ(f->host2Bracket[2], c == 7 ? 1u : 0u) << c;
      EXPECT_EQ(f->host2Bracket[3], 0u) << "a bracketed frame itself fires no strobe";
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().applied, 7u);
    EXPECT_EQ(frames.back().bracketHold, 0u) << "a frame after the capture";
    EXPECT_EQ(frames.back().bracketLast, 0u);
    for (uint8_t byte : frames.back().host2Bracket) EXPECT_EQ(byte, 0u);
    // The strobe is asked to fire in the frame before the first bracketed
    // one, and in no other.
    size_t fired = 0, first = frames.size();
    for (size_t k = 0; k < frames.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(frames[k].host2Bracket[3], frames[k].strobeFire);
      EXPECT_EQ(frames[k].host2Bracket[0], frames[k].bracketHold);
      if (frames[k].strobeFire == 1) ++fired;
      if (frames[k].applied == 5 && first == frames.size()) first = k;
    }
    EXPECT_EQ(fired, 1u);
    ASSERT_GE(first, 1u);
    ASSERT_LT(first, frames.size());
    EXPECT_EQ(frames[first - 1].strobeFire, 1u);
    EXPECT_EQ(frames[first - 1].host2Bracket[0], 0u) << "the strobe's frame is not itself bracketed";
  });
}

// Outputs the capture takes only in part or not at all: a record count past
// the lists queues twelve records, a multi-channel output with more blocks
// than it holds reads its three, an output marked bracketed with no records
// is an ordinary decision; projector bracketing is refused with nothing
// queued, and the repeating infrared modes queue nothing on the main queue
// (they go to the second one).
TEST(CameraICCaptureOska, MalformedAndUnsupportedBracketingOutputsAreBoundedOrRefused) {
  struct Case {
    char const* what;
    uint32_t requestKind;
    uint8_t count, mode;
    uint32_t channelCount;
    size_t queued;  // rows queued right after the output
  } const cases[] = {
      {"a count past the lists", 0, 200, 1, 0, 2 + 12},
      {"multi-channel, nine blocks", 0, 3, 17, 9, 2 + 3},
      {"bracketed without records", 0, 0, 1, 0, 3},
      {"projector bracketing", 4, 3, 10, 0, 0},
      {"repeating infrared", 1, 3, 10, 0, 0},
      {"a repeating-infrared cancel", 6, 0, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AEStream w;
    KernelHarness& h = w.h;
    Rig& rig = w.rig;
    CPipe* const ae = w.ae;
    CBufferPoolStatic* const records = w.records;
    h.Tick(600);
    h.Do([&] {
      CBuffer* b = records->Get(0);
      ASSERT_NE(b, nullptr);
      auto* out = static_cast<sAEFilterOutput*>(b->Data(0));
      std::memset(static_cast<void*>(out), 0, sizeof *out);
      out->counter = 5;
      out->meta.requestKind = c.requestKind;
      out->meta.base.flags = sICAEUpdate::kExposure;
      out->meta.base.exposure = 300 * 2348;
      out->meta.bracketOutput = 1, out->meta.bracketCount = c.count, out->meta.bracketingMode = c.mode;
      if (c.mode == 17) {
        out->meta.multi.channelCount = c.channelCount;
        for (auto& block : out->meta.multi.blocks) {
          block.channel = 9;
          for (unsigned i = 0; i < 12; ++i)
            block.list[i].flags = sICAEUpdate::kExposure, block.list[i].exposure = (10 + i) * 2348;
        }
      } else {
        for (unsigned i = 0; i < 12; ++i) {
          out->meta.lists.bracketList[i].flags = sICAEUpdate::kExposure;
          out->meta.lists.bracketList[i].exposure = (10 + i) * 2348;
        }
      }
      EXPECT_EQ(camera::ic_testing::PostRecord(*ae, b, nullptr, sizeof *out), 0u);
    });
    h.Tick(10);
    h.Do([&] { EXPECT_EQ(rig.ic->AEQueue().Size(), c.queued); });
  }
}

// An infrared output of the repeating modes, `count` entries of the given
// exposures (in lines of 2348 pixel clocks) and strobe types, written into
// an 8944-byte buffer.
sAEFilterOutputIR* IROutput(CBuffer* b, uint32_t mode, uint16_t counter, uint16_t flags, unsigned count,
                            std::initializer_list<uint32_t> exposures, std::initializer_list<uint32_t> strobes,
                            uint32_t lines) {
  auto* ir = static_cast<sAEFilterOutputIR*>(b->Data(0));
  std::memset(static_cast<void*>(ir), 0, sizeof *ir);
  sAEFilterOutput& out = ir->out;
  out.counter = counter;
  out.meta.requestKind = mode;
  out.meta.base.flags = flags;
  out.meta.bracketCount = static_cast<uint8_t>(count);
  out.meta.base.vFrameSize = lines;
  unsigned i = 0;
  for (uint32_t e : exposures) {
    if (i == 0) out.meta.base.exposure = e * 2348;
    EITUpdateParams& p = out.meta.lists.bracketList[i];
    p.flags = flags, p.exposure = e * 2348, p.vFrameSize = lines, p.analogGain = static_cast<uint16_t>(256 + i);
    ++i;
  }
  i = 0;
  for (uint32_t t : strobes) ir->ir.SetPosition(i++, t, 10 + t, 20 + t, 0xFFFFFFFF);
  return ir;
}

// The exposures with frame length the cycle wrote from `from` on, in lines.
std::vector<uint32_t> CycleExposures(LatentSensor const* sensor, size_t from = 0) {
  std::vector<uint32_t> v;
  for (size_t k = from; k < sensor->writes.size(); ++k)
    if (sensor->writes[k].kind == 'X') v.push_back(sensor->writes[k].value / 2348);
  return v;
}

// The repeating infrared cycle: a flood frame (strobe 6, 100 lines) and a
// dot frame (strobe 3, 200 lines) alternate on the second queue, written at
// the rising sync a frame ahead, the projector fired with each frame's
// strobe type; an exposure change reaches the dot frames only; a cancel
// ends the cycle and the main queue's decisions go out again.
TEST(CameraICCaptureOska, TheRepeatingInfraredCycleAlternatesItsFramesUntilCancelled) {
  AEStream w(sAEFilterOutputIR::kSize);
  KernelHarness& h = w.h;
  Rig& rig = w.rig;
  auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
  uint32_t lines = 0;
  h.Tick(600);
  h.Do([&] {
    lines = sensor->TotalVSizeGet();
    CBuffer* b = w.records->Get(0);
    ASSERT_NE(b, nullptr);
    IROutput(b, 1, 30, 0x45E, 2, {100, 200}, {6, 3}, lines);
    EXPECT_EQ(camera::ic_testing::PostRecord(*w.ae, b, nullptr, sAEFilterOutputIR::kSize), 0u);
  });
  h.Tick(10);
  h.Do([&] {
    EXPECT_EQ(rig.ic->IRQueue().Size(), 6u);
    EXPECT_EQ(rig.ic->AEQueue().Size(), 0u);
    EXPECT_EQ(rig.ic->LastAEFrame(), 30u);
  });
  // Six frames: the leading rows, then the kept pairs cycle.
  std::vector<uint32_t> strobes;
  for (int k = 0; k < 12; ++k) {
    h.Tick(250);
    h.Do([&] { strobes.push_back(rig.ic->IRStrobe()); });
  }
  h.Do([&] {
    EXPECT_EQ(rig.ic->IRQueue().Size(), 4u);
    std::vector<uint32_t> const x = CycleExposures(sensor);
    ASSERT_GE(x.size(), 5u);
    for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(x[k], k % 2 ? 200u : 100u) << k;
    bool flood = false, dot = false;
    for (uint32_t t : strobes) flood |= t == 6, dot |= t == 3;
    EXPECT_TRUE(flood && dot);
    // The frame's record: its strobe and the gain of its entry.
    uint32_t const f = rig.ic->IRFrameStrobe();
    EXPECT_TRUE(f == 6 || f == 3) << f;
  });
  // The dot frames' exposure becomes 300 lines.
  size_t mark = 0;
  h.Do([&] {
    mark = sensor->writes.size();
    CBuffer* b = w.records->Get(0);
    ASSERT_NE(b, nullptr);
    IROutput(b, 2, 31, 0x45E, 1, {300}, {3}, lines);
    EXPECT_EQ(camera::ic_testing::PostRecord(*w.ae, b, nullptr, sAEFilterOutputIR::kSize), 0u);
  });
  h.Tick(3000);
  h.Do([&] {
    EXPECT_EQ(rig.ic->IRQueue().Size(), 4u);
    std::vector<uint32_t> const x = CycleExposures(sensor, mark);
    ASSERT_GE(x.size(), 6u);
    // After the passing frames, 100 and 300 alternate.
    for (size_t k = 3; k < x.size(); ++k) EXPECT_TRUE(x[k] == 100 || x[k] == 300) << k << ": " << x[k];
    EXPECT_NE(x.back(), 200u);
    EXPECT_NE(x[x.size() - 1], x[x.size() - 2]);
  });
  // Cancelled: the cycle ends; a regular decision then goes out.
  h.Do([&] {
    CBuffer* b = w.records->Get(0);
    ASSERT_NE(b, nullptr);
    IROutput(b, 6, 32, 0x45E, 0, {}, {}, lines);
    EXPECT_EQ(camera::ic_testing::PostRecord(*w.ae, b, nullptr, sAEFilterOutputIR::kSize), 0u);
  });
  h.Tick(2000);
  h.Do([&] {
    EXPECT_EQ(rig.ic->IRQueue().Size(), 0u);
    mark = sensor->writes.size();
    sICAEUpdate d;
    d.flags = sICAEUpdate::kExposure;
    d.frameNumber = 33;
    d.exposure = 50 * 2348;
    EXPECT_EQ(camera::ic_testing::PostDecision(*w.ae, w.records->Get(0), d), 0u);
  });
  h.Tick(2000);
  h.Do([&] {
    EXPECT_EQ(rig.ic->AEQueue().Size(), 0u);
    EXPECT_EQ(rig.ic->IRQueue().Size(), 0u);
    bool written = false;
    for (size_t k = mark; k < sensor->writes.size(); ++k)
      written |= sensor->writes[k].kind == 'E' && sensor->writes[k].value == 50 * 2348;
    EXPECT_TRUE(written);
    EXPECT_TRUE(CycleExposures(sensor, mark).empty());
  });
}

// Repeating infrared outputs that are refused or bounded: no entries (an
// error line, nothing queued), no flags, mode 5 (the frame number stored,
// nothing queued), a count past the twelve entries (twelve frames), a
// colour-sized output (no strobe settings: the cycle runs with strobe 0),
// a cancel with no cycle (two rows that write nothing and drain).
TEST(CameraICCaptureOska, MalformedRepeatingInfraredOutputsAreRefusedOrBounded) {
  struct Case {
    char const* what;
    uint32_t mode;
    uint16_t flags;
    unsigned count;
    uint32_t size;
    size_t rows;
    char const* line;
  } const cases[] = {
      {"no entries", 1, 0x45E, 0, sAEFilterOutputIR::kSize, 0, "ERR: IC0: repeating infrared record of frame 40"},
      {"no flags", 1, 0, 2, sAEFilterOutputIR::kSize, 0, nullptr},
      {"mode 5", 5, 0x45E, 2, sAEFilterOutputIR::kSize, 0, nullptr},
      {"a count past the entries", 1, 0x45E, 200, sAEFilterOutputIR::kSize, 2 + 24, nullptr},
      {"a colour-sized output", 1, 0x45E, 2, sizeof(sAEFilterOutput), 6, nullptr},
      {"a cancel with no cycle", 6, 0x45E, 0, sAEFilterOutputIR::kSize, 2, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AEStream w(sAEFilterOutputIR::kSize);
    KernelHarness& h = w.h;
    Rig& rig = w.rig;
    h.Tick(600);
    h.Do([&] {
      CBuffer* b = w.records->Get(0);
      ASSERT_NE(b, nullptr);
      IROutput(b, c.mode, 40, c.flags, c.count, {100, 200, 100, 200, 100, 200, 100, 200, 100, 200, 100, 200},
               {6, 3, 6, 3, 6, 3, 6, 3, 6, 3, 6, 3}, rig.ic->dummy->TotalVSizeGet());
      EXPECT_EQ(camera::ic_testing::PostRecord(*w.ae, b, nullptr, c.size), 0u);
    });
    h.Tick(10);
    h.Do([&] {
      EXPECT_EQ(rig.ic->IRQueue().Size(), c.rows);
      EXPECT_EQ(rig.ic->AEQueue().Size(), 0u);
      EXPECT_EQ(rig.ic->LastAEFrame(), 40u);
      if (c.line) {
        EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos);
      }
    });
    if (c.size == sizeof(sAEFilterOutput)) {
      h.Tick(2000);
      h.Do([&] { EXPECT_EQ(rig.ic->IRStrobe(), 0u); });
    }
    if (c.mode == 6) {
      h.Tick(1000);
      h.Do([&] { EXPECT_EQ(rig.ic->IRQueue().Size(), 0u); });
    }
  }
}

// The initial exposure of a streaming start without an exposure message:
// the time the controller stored for the start (command 20), else the
// manual exposure time the exposure-and-gains command (92) stored while
// not streaming, else none; it goes into the first frame's metadata and
// to the sensor.
TEST(CameraICCaptureOska, AStartWithoutAnExposureMessageTakesTheStoredExposure) {
  struct Case {
    char const* what;
    uint32_t initial;  // command 20 (0: not sent)
    uint32_t manual;   // command 92's exposure (0: not sent)
    uint32_t want;
  } const cases[] = {
      {"nothing stored", 0, 0, 0},
      {"the start's time", 8333, 0, 8333},
      {"the manual time", 0, 12000, 12000},
      {"the start's time first", 8333, 12000, 8333},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    h.Run([&] { rig.Make(true, true); });
    h.Tick(2);
    h.Do([&] {
      if (c.initial) {
        EXPECT_EQ(rig.ic->Post(eCICCmdInitExposureTimeSet, 0, 1, &c.initial, sizeof c.initial), 0u);
      }
      if (c.manual) {
        // Exposure, analog gain, the sensor's and the ISP's digital gains,
        // the frame rate (0: the configuration's).
        struct {
          uint32_t us;
          uint16_t analog, sensorDigital, ispDigital, pad;
          uint32_t rate, pass;
        } const p{c.manual, 512, 256, 256, 0, 0, 0};
        EXPECT_EQ(rig.ic->Post(eCICCmdManualExposureGainSet, 0, 1, &p, sizeof p), 0u);
      }
      EXPECT_EQ(Stream(rig.ic), 0u);
    });
    h.Tick(10);
    h.Do([&] {
      ASSERT_NE(rig.ic->MetaBuffers().FrameMeta(), nullptr);
      EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->exposureUs, c.want);
      auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
      bool const written =
          std::any_of(sensor->writes.begin(), sensor->writes.end(), [](auto const& w) { return w.kind == 'E'; });
      EXPECT_EQ(written, c.want != 0);
    });
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] { rig.Destroy(); });
  }
}

// A sensor on the serial camera link has its link trained once its
// configuration is set, at the capture's preparation; a link that does not
// train is reported with "ERR:" and the stream starts all the same. The
// dummy sensor (not on the link) is never asked.
TEST(CameraICCaptureOska, ALinkedSensorsLinkIsTrainedAfterItsConfigurationAndAFailureIsReported) {
  struct Case {
    char const* what;
    int result;
    bool reported;
  } const cases[] = {{"trained", 0, false}, {"not trained", 1, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    h.Run([&] { rig.Make(true, false, false, false, c.result); });
    h.Tick(2);
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    h.Tick(10);
    h.Do([&] {
      auto* sensor = static_cast<LinkedSensor*>(rig.ic->dummy);
      EXPECT_EQ(sensor->calls, "CT");
      EXPECT_TRUE(rig.ic->Streaming());
      std::string const log = yomble::testing::Captured();
      EXPECT_NE(log.find("CaptureDataStartExecute: sensW: "), std::string::npos);
      EXPECT_EQ(log.find("the sensor's link did not train") != std::string::npos, c.reported);
    });
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] { rig.Destroy(); });
  }
  // The plain dummy sensor: no training, no line.
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(10);
  EXPECT_EQ(yomble::testing::Captured().find("sensW"), std::string::npos);
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// A focus actuator that goes where it is told and keeps each move.
class TestActuator : public CAutoFocusDevice {
 public:
  TestActuator() : CAutoFocusDevice("TestAF", nullptr, nullptr, 0) {}
  int MoveToPosition(uint16_t position) override {
    moves.push_back(position);
    currentPosition = position;
    return 0;
  }
  void SoftwareSlewRateControl(uint16_t) override {}
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) override {
    CAutoFocusDevice::SoftwareSlewRateControlConfigGet(config, request);
    if (config && stepDelayUs) config->stepDelayUs = stepDelayUs;
  }
  int Standby(bool enter) override {
    StandbyStateSet(enter);
    return 0;
  }
  void PositionSet(uint16_t position) { currentPosition = position; }
  std::vector<uint16_t> moves;
  uint32_t stepDelayUs = 0;  // 0: the base's
};

// A focus record as the focus filter lays it out: the request, the
// channel's sequence and the target (the rest of its 1,144 bytes 0x5A).
unsigned int PostFocus(CPipe& pipe, CBuffer* b, uint16_t request, uint16_t sequence, uint16_t target,
                       size_t size = sAFMetaData::kSize) {
  std::vector<uint8_t> r(sAFMetaData::kSize, 0x5A);
  AFPut<uint16_t>(r.data(), sAFMetaData::kStatus, 0);
  AFPut<uint16_t>(r.data(), sAFMetaData::kRequest, request);
  AFPut<uint16_t>(r.data(), sAFMetaData::kSequence, sequence);
  AFPut<uint16_t>(r.data(), sAFMetaData::kTarget, target);
  return camera::ic_testing::PostRecord(pipe, b, r.data(), size);
}

// The rig with the focus filter's pipe on input pin 1, a pool of focus
// records and, when asked, the module's focus actuator.
struct FocusRig {
  Rig rig;
  TestActuator actuator;
  CPipe* af = nullptr;
  CBufferPoolStatic* records = nullptr;
  void Make(bool withActuator) {
    if (withActuator) rig.focusDevice = &actuator;
    rig.Make();
    af = new CPipe("AFOut", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 1, af), 0u);
    records = Pool("AFRecords", 4, sAFMetaData::kSize);
  }
  unsigned int Post(uint16_t request, uint16_t sequence, uint16_t target, size_t size = sAFMetaData::kSize) {
    return PostFocus(*af, records->Get(0), request, sequence, target, size);
  }
  void Destroy() {
    rig.ic->BindInput(0, 0, 1, nullptr);
    rig.Destroy();
    delete af;
    delete records;
  }
};

// The focus filter's record on input pin 1 moves the lens through the
// focus control, and the record comes back applied in the focus part of
// the later frames' metadata (at kAFFrameMetaOffset of the plane): its
// sequence, its request bits cleared once the move has settled, the lens
// position reached; the frame's host metadata carries the focus position.
// The same target again moves nothing; a record shorter than its layout,
// or one that asks for nothing, moves nothing and keeps the lens where it
// is. Without an actuator the record comes back applied at once. What a
// camera pair tells the camera of its focus (distance, inverse, predicted
// position and bounds) is in every later frame's focus part, zero before.
TEST(CameraICCaptureOska, AFocusRecordMovesTheLensAndComesBackAppliedInTheFramesMetadata) {
  for (bool withActuator : {true, false}) {
    SCOPED_TRACE(withActuator ? "actuator" : "none");
    ASSERT_EQ(CImageCaptureOska::LensMover().move, nullptr);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    FocusRig f;
    Rig& rig = f.rig;
    TestActuator& actuator = f.actuator;
    h.Run([&] { f.Make(withActuator); });
    h.Tick(2);
    h.Do([&] {
      EXPECT_EQ(rig.ic->FocusControl() != nullptr, withActuator);
      EXPECT_EQ(Stream(rig.ic), 0u);
    });
    h.Tick(600);
    size_t before = 0;
    h.Do([&] {
      // Before any record: nothing asked, the lens where it is.
      ASSERT_FALSE(rig.sink->frames.empty());
      EXPECT_TRUE(rig.sink->frames.back().focus);
      EXPECT_EQ(rig.sink->frames.back().focusStatus, 0u);
      EXPECT_EQ(rig.ic->FocusApplied(), nullptr);
      EXPECT_EQ(rig.sink->frames.back().focusPair, (std::array<int32_t, 5>{}));
      int32_t const pair[CImageCaptureOska::kPairFocusWords] = {257000, 16727, 411, 424, 398};
      rig.ic->PairFocusSet(pair);
      EXPECT_EQ(f.Post(3, 5, 140), 0u);
      before = rig.sink->frames.size();
    });
    h.Tick(1500);
    h.Do([&] {
      if (withActuator) {
        EXPECT_EQ(actuator.moves, std::vector<uint16_t>{140});
      }
      ASSERT_GT(rig.sink->frames.size(), before + 1);
      // The frame in flight when the record came was made before it; the
      // next one waits for the lens (two frames to settle: the actuator's
      // 25 ms, then one more frame); without an actuator the move is
      // applied at once.
      EXPECT_EQ(rig.sink->frames[before].focusSequence, 0u);
      EXPECT_EQ(rig.sink->frames[before + 1].focusStatus, withActuator ? 3u : 0u);
      EXPECT_EQ(rig.sink->frames[before + 1].host3Moving, withActuator ? 1u : 0u);
      Frame const& last = rig.sink->frames.back();
      EXPECT_TRUE(last.focus);
      EXPECT_EQ(last.focusStatus, 0u);
      EXPECT_EQ(last.focusSequence, 5u);
      EXPECT_EQ(last.focusLens, 140u);
      EXPECT_EQ(last.focusRate, rig.ic->MetaBuffers().FrameMeta()->frameRate);
      EXPECT_EQ(last.host3Focus, 140u);
      EXPECT_EQ(last.host3Moving, 0u);
      EXPECT_EQ(last.focusPair, (std::array<int32_t, 5>{257000, 16727, 411, 424, 398}));
      // Every frame's record names the lens its focus part names, the lens
      // at the frame's start: the record is got as the frame before is
      // armed, and the frame that starts after the move names the target
      // (before, the record kept the lens of when it was got, a frame late).
      for (size_t k = 0; withActuator && k < rig.sink->frames.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rig.sink->frames[k].recordFocus, rig.sink->frames[k].focusLens);
      }
      EXPECT_GE(Traces(CICFocusControl::kTraceAF), 1u);
      // The same target again, one too short, and one asking for nothing.
      EXPECT_EQ(f.Post(3, 6, 140), 0u);
      EXPECT_EQ(f.Post(3, 7, 60, 100), 0u);
    });
    h.Tick(600);
    h.Do([&] {
      EXPECT_NE(yomble::testing::Captured().find("ERR: IC0: focus record of 100 bytes is shorter than its 1144 bytes"),
                std::string::npos);
      EXPECT_EQ(f.Post(0, 8, 90), 0u);
    });
    h.Tick(1100);
    h.Do([&] {
      if (withActuator) {
        EXPECT_EQ(actuator.moves, std::vector<uint16_t>{140});
      }
      Frame const& last = rig.sink->frames.back();
      EXPECT_EQ(last.focusStatus, 0u);
      EXPECT_EQ(last.focusSequence, 8u);
      EXPECT_EQ(last.focusLens, 140u);
      EXPECT_EQ(f.records->BufferInPoolGet(), 4);
    });
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] { f.Destroy(); });
  }
}

// A consumer that takes its first message only once `hold` is cleared (so
// that its pipe fills behind it).
class HoldingSink : public Sink {
 public:
  explicit HoldingSink(bool const* hold) : hold(hold) {}

 protected:
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** b, unsigned long n, void* p) override {
    while (*hold) KS_delay(0, 1);
    Sink::BufferProcessor(input, count, b, n, p);
  }

 private:
  bool const* hold;
};

// Frame processing that falls behind (its pipe full, its consumer busy)
// has the frame dropped and counted, with a warning naming the source file
// from debug level 20 on.
TEST(CameraICCaptureOska, AFrameTheProcessingCannotTakeIsDroppedWithAWarningFromLevel20) {
  for (int const level : {20, 19}) {
    SCOPED_TRACE(level);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    bool hold = true;
    HoldingSink* slow = nullptr;
    CPipe* pipe = nullptr;
    h.Run([&] {
      rig.Make();
      long sema = CSemaphorePool::instance->ObjectAcquire();
      CSignalPool::instance->Acquire();
      pipe = new CPipe("ICSlow", nullptr, 1);
      slow = new HoldingSink(&hold);
      ASSERT_EQ(slow->Spawn(2048, 1, &sema, false), 0u);
      ASSERT_EQ(slow->BindInput(0, pipe), 0u);
      slow->Start();
      ASSERT_EQ(rig.ic->BindOutput(0, 0, CImageCaptureOska::kOutFrame, pipe), 0u);
      rig.ic->DbgLevelSet(level);
    });
    h.Tick(2);
    h.Do([&] {
      yomble::testing::Clear();
      EXPECT_EQ(Stream(rig.ic), 0u);
    });
    h.Tick(2000);
    h.Do([&] {
      std::string const log = yomble::testing::Captured();
      EXPECT_GE(rig.ic->DroppedFrames(), 1u);
      size_t const at = log.find("IC0: Processing not able to catch up, dropping frame #");
      EXPECT_EQ(at != std::string::npos, level >= 20);
      if (at != std::string::npos) {
        size_t const line = log.rfind('\n', at);
        EXPECT_EQ(log.compare(line == std::string::npos ? 0 : line + 1, 22, "WRN: ic_frame_path.cc:"), 0)
            << log.substr(line == std::string::npos ? 0 : line + 1, 120);
      }
    });
    hold = false;
    h.Tick(2);
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] {
      rig.ic->BindOutput(0, 0, CImageCaptureOska::kOutFrame, nullptr);
      rig.Destroy();
      delete slow;
      delete pipe;
    });
  }
}

// The lens controller's pin: with a focus actuator attached, each frame
// handed over goes there too, as 7 places with the frame's metadata in
// place 1 and its host record in place 2, the others empty; frame
// processing gets every frame all the same. Without an actuator nothing
// goes there. A lens controller that does not take the frames (its pipe
// full) gets a warning at debug level 20 and the frames still go on.
TEST(CameraICCaptureOska, EachFrameGoesToTheLensControllerWhileAnActuatorIsAttached) {
  struct Row {
    char const* what;
    bool actuator, taking;
  } const rows[] = {{"actuator", true, true}, {"no actuator", false, true}, {"lens controller behind", true, false}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    FocusRig f;
    Rig& rig = f.rig;
    Sink* lens = nullptr;
    bool hold = !row.taking;
    CPipe* pipe = nullptr;
    h.Run([&] {
      f.Make(row.actuator);
      long sema = CSemaphorePool::instance->ObjectAcquire();
      CSignalPool::instance->Acquire();
      pipe = new CPipe("IC2Lens", nullptr, row.taking ? 8 : 1);
      lens = row.taking ? new Sink : new HoldingSink(&hold);
      ASSERT_EQ(lens->Spawn(2048, 1, &sema, false), 0u);
      ASSERT_EQ(lens->BindInput(0, pipe), 0u);
      lens->Start();
      ASSERT_EQ(rig.ic->BindOutput(0, 0, CImageCaptureOska::kOutLens, pipe), 0u);
      rig.ic->DbgLevelSet(20);
    });
    h.Tick(2);
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    h.Tick(2000);
    h.Do([&] {
      ASSERT_GE(rig.sink->frames.size(), 3u);
      bool const behind =
          yomble::testing::Captured().find("IC0: LensController falls behind\n") != std::string::npos;
      EXPECT_EQ(behind, !row.taking);
      if (!row.taking) return;
      if (!row.actuator) {
        EXPECT_TRUE(lens->frames.empty());
        return;
      }
      // One a frame (the frame in flight may be on its way).
      EXPECT_GE(lens->frames.size() + 1, rig.sink->frames.size());
      EXPECT_LE(lens->frames.size(), rig.sink->frames.size());
      for (Frame const& l : lens->frames) {
        EXPECT_EQ(l.count, 7u);
        EXPECT_FALSE(l.raw);
        EXPECT_TRUE(l.meta);
        EXPECT_TRUE(l.host);
      }
      EXPECT_EQ(lens->frames.back().hostFrame, rig.sink->frames[lens->frames.size() - 1].hostFrame);
    });
    hold = false;
    h.Tick(2);
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] {
      rig.ic->BindOutput(0, 0, CImageCaptureOska::kOutLens, nullptr);
      f.Destroy();
      delete lens;
      delete pipe;
    });
  }
}

// A bracketed capture whose records carry focus (0x100) moves the lens for
// each of its frames, in order: each record's signed offset from the lens
// position the capture started at (100), held within 0..255; a record
// without the flag moves nothing. Without an actuator nothing moves.
TEST(CameraICCaptureOska, ABracketedCapturesFocusOffsetsMoveTheLensFromWhereItWas) {
  TestActuator actuator;
  actuator.PositionSet(100);
  AEStream w(8192, &actuator);
  KernelHarness& h = w.h;
  Rig& rig = w.rig;
  h.Tick(600);
  constexpr uint32_t kLine = 2348;
  struct Entry {
    int16_t offset;
    bool focus;
  };
  Entry const entries[5] = {{20, true}, {-150, true}, {7, false}, {200, true}, {-1, true}};
  h.Do([&] {
    ASSERT_NE(rig.ic->FocusControl(), nullptr);
    EXPECT_EQ(rig.ic->BracketFocusBase(), 100u);
    actuator.moves.clear();
    CBuffer* b = w.records->Get(0);
    ASSERT_NE(b, nullptr);
    auto* out = static_cast<sAEFilterOutput*>(b->Data(0));
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->counter = 5;
    out->meta.base.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
    out->meta.bracketOutput = 1, out->meta.bracketCount = 5, out->meta.bracketingMode = 1;
    for (unsigned i = 0; i < 5; ++i) {
      EITUpdateParams& e = out->meta.lists.bracketList[i];
      // The exposure filter's bits: exposure, analog gain, focus (0x100).
      e.flags = static_cast<uint16_t>(0x0006 | (entries[i].focus ? 0x0100 : 0));
      e.exposure = (100 + 50 * i) * kLine, e.analogGain = 256, e.digitalGain = 256;
      e.focusPosition = static_cast<uint16_t>(entries[i].offset);
      e.bracketIndex = static_cast<uint8_t>(i), e.bracketFirst = i == 0, e.bracketLast = i == 4;
    }
    EXPECT_EQ(camera::ic_testing::PostRecord(*w.ae, b, nullptr, sizeof *out), 0u);
  });
  h.Tick(5000);
  h.Do([&] {
    EXPECT_EQ(actuator.moves, (std::vector<uint16_t>{120, 0, 255, 99}));
    EXPECT_EQ(rig.ic->AEQueue().Size(), 0u);
  });
}

// A decision's binning gain (0x40) goes to the sensor with the frame's
// record, and only when it differs from the one the sensor has: the same
// again, or a new one without the flag, writes nothing.
TEST(CameraICCaptureOska, TheBinningGainIsWrittenOnlyWhenItChanges) {
  AEStream w;
  KernelHarness& h = w.h;
  Rig& rig = w.rig;
  h.Tick(600);
  struct Step {
    uint16_t binning;
    bool flag;
  };
  Step const steps[4] = {{64, true}, {64, true}, {128, false}, {256, true}};
  for (unsigned k = 0; k < 4; ++k) {
    h.Do([&] {
      CBuffer* b = w.records->Get(0);
      ASSERT_NE(b, nullptr);
      sICAEUpdate d;
      // The exposure filter's bits: exposure, binning gain (0x40).
      d.flags = static_cast<uint16_t>(0x0002 | (steps[k].flag ? 0x0040 : 0));
      d.frameNumber = static_cast<uint16_t>(2 + k);
      d.exposure = (100 + 10 * k) * 2348;
      d.binningGain = steps[k].binning;
      EXPECT_EQ(camera::ic_testing::PostDecision(*w.ae, b, d), 0u) << k;
    });
    h.Tick(1600);
  }
  h.Do([&] {
    auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
    std::vector<uint32_t> binning;
    uint32_t firstFrame = 0, firstExposureFrame = 0;
    for (auto const& x : sensor->writes) {
      if (x.kind == 'N') {
        if (binning.empty()) firstFrame = x.frame;
        binning.push_back(x.value);
      }
      if (x.kind == 'E' && !firstExposureFrame) firstExposureFrame = x.frame;
    }
    EXPECT_EQ(binning, (std::vector<uint32_t>{64, 256}));
    // With the frame's record: two frames after the first exposure's write.
    EXPECT_EQ(firstFrame, firstExposureFrame + 2);
    EXPECT_EQ(rig.ic->BinningGain(), 256u);
  });
}

// With a lens controller in place the capture's focus moves go to it (it
// moves the actuator on its own task), channel and position as asked;
// one it does not take falls back to the capture's actuator.
TEST(CameraICCaptureOska, FocusMovesGoThroughTheLensControllerInPlace) {
  struct Lens {
    std::vector<std::pair<unsigned long, uint16_t>> moves;
    unsigned int answer = 0;
  } lens;
  CImageCaptureOska::LensMoverSet(
      {&lens, [](void* c, unsigned long channel, uint16_t position, uint16_t, bool) -> unsigned int {
         auto* l = static_cast<Lens*>(c);
         l->moves.push_back({channel, position});
         return l->answer;
       }});
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  FocusRig f;
  h.Run([&] { f.Make(true); });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(f.rig.ic), 0u); });
  h.Tick(600);
  h.Do([&] { EXPECT_EQ(f.Post(3, 1, 120), 0u); });
  h.Tick(1100);
  h.Do([&] {
    ASSERT_EQ(lens.moves.size(), 1u);
    EXPECT_EQ(lens.moves[0].first, 0u);
    EXPECT_EQ(lens.moves[0].second, 120u);
    EXPECT_TRUE(f.actuator.moves.empty());
    lens.answer = 1;  // not taken: the capture's own actuator
    EXPECT_EQ(f.Post(3, 2, 60), 0u);
  });
  h.Tick(1100);
  h.Do([&] {
    EXPECT_EQ(lens.moves.size(), 2u);
    EXPECT_EQ(f.actuator.moves, std::vector<uint16_t>{60});
  });
  StopAndWait(h, f.rig);
  DoToTheEnd(h, [&] { f.Destroy(); });
  CImageCaptureOska::LensMoverSet({});
}

// The focus moves of a stream step on a timer: the capture takes one when
// streaming starts (the one lent to it, else one of the system
// configurator's), each move waits on it for the actuator's step delay
// (40 ms here: 960,000 counts of the timer's 24 MHz clock) and the focus
// machine is idle once it expired; the timer goes back when the stream has
// stopped and is taken again by the next, whose start reads the actuator's
// step delays again. With no timer free the moves are single jumps, done
// at once.
TEST(CameraICCaptureOska, FocusMovesStepOnATimerTakenForTheStream) {
  enum class From { kConfigurator, kLent, kNoneFree };
  for (From from : {From::kConfigurator, From::kLent, From::kNoneFree}) {
    SCOPED_TRACE(static_cast<int>(from));
    yomble::testing::CaptureLogger();
    camera::testing::IspRig isp(24000000, Counts());
    KernelHarness& h = isp.h;
    FocusRig f;
    f.actuator.stepDelayUs = 40000;
    f.actuator.Standby(false);  // awake: each move is one step
    CISRManager* isr = nullptr;
    CSystemConfigurator* configurator = nullptr;
    CISPTimer *timer = nullptr, *lent = nullptr;
    CICFocusControl* focus = nullptr;
    h.Run([&] {
      isr = new CISRManager("ISR", nullptr, 1);
      configurator = new CSystemConfigurator;
      timer = new CISPTimerWendo("ISPTimer2", nullptr, CISPTimer::kBase + 2 * CISPTimer::kStride,
                                 CISPTimer::kFirstLine + 2, 24000000);
      lent = new CISPTimerWendo("ISPTimer3", nullptr, CISPTimer::kBase + 3 * CISPTimer::kStride,
                                CISPTimer::kFirstLine + 3, 24000000);
      if (from != From::kNoneFree) configurator->ISPTimerInstall(0, timer);
      f.Make(true);
      if (from == From::kLent) f.rig.ic->FocusTimerLend(lent);
      focus = f.rig.ic->FocusControl();
    });
    CISPTimer* const expected = from == From::kConfigurator ? timer : from == From::kLent ? lent : nullptr;
    unsigned const index = from == From::kLent ? 3 : 2;
    uint64_t fired = 0;
    // A move to `target`: made once, waited on the timer (one expiry, its
    // target the step delay), the machine idle after it.
    auto const moveTo = [&](uint16_t sequence, uint16_t target, uint32_t counts) {
      size_t const before = f.actuator.moves.size();
      h.Do([&] { EXPECT_EQ(f.Post(3, sequence, target), 0u); });
      for (int t = 0; t < 400 && f.actuator.moves.size() == before; ++t) h.Tick(1);
      h.Tick(2);
      ASSERT_EQ(f.actuator.moves.size(), before + 1);
      EXPECT_EQ(f.actuator.moves.back(), target);
      EXPECT_EQ(focus->State(), CICFocusControl::FOCUS_STATE_IDLE);
      EXPECT_EQ(isp.hw.timers.Fired(index), fired + (expected ? 1 : 0));
      fired = isp.hw.timers.Fired(index);
      if (expected) {
        EXPECT_EQ(soc::Read32(CISPTimer::kBase + index * CISPTimer::kStride + 0x0C), counts);
      }
    };
    h.Tick(2);
    h.Do([&] {
      ASSERT_NE(focus, nullptr);
      EXPECT_EQ(focus->TimerGet(), nullptr);
      EXPECT_EQ(Stream(f.rig.ic), 0u);
    });
    h.Tick(600);
    h.Do([&] { EXPECT_EQ(focus->TimerGet(), expected); });
    moveTo(5, 140, 960000);
    h.Tick(1500);
    h.Do([&] {
      // The move settled: the frames carry the record applied, the lens at
      // its target, nothing moving.
      Frame const& last = f.rig.sink->frames.back();
      EXPECT_EQ(last.focusStatus, 0u);
      EXPECT_EQ(last.focusSequence, 5u);
      EXPECT_EQ(last.focusLens, 140u);
      EXPECT_EQ(last.host3Moving, 0u);
    });
    moveTo(6, 60, 960000);
    StopAndWait(h, f.rig);
    h.Do([&] {
      EXPECT_EQ(focus->State(), CICFocusControl::FOCUS_STATE_IDLE);
      EXPECT_EQ(focus->TimerGet(), nullptr);
      // The stop parked the lens on the timer: to 0 and into standby
      // (without a timer it stays where it is); the stopped stream puts
      // the focus device into standby either way.
      EXPECT_EQ(f.actuator.moves.back(), expected ? 0 : 60);
      EXPECT_TRUE(f.actuator.StandbyStateGet());
      f.actuator.Standby(false);  // awake again: the next move is one step
      fired = isp.hw.timers.Fired(index);
      // The configurator's timer is free again (the lent one never was its).
      CISPTimer* const free = configurator->ISPTimerGet();
      EXPECT_EQ(free, from == From::kNoneFree ? nullptr : timer);
      if (free) configurator->ISPTimerReturn(free);
      // The next stream takes it again; its start reads the actuator's
      // settings again (a step delay of 20 ms now).
      f.actuator.stepDelayUs = 20000;
      EXPECT_EQ(Stream(f.rig.ic), 0u);
    });
    h.Tick(600);
    h.Do([&] { EXPECT_EQ(focus->TimerGet(), expected); });
    moveTo(7, 90, 480000);
    EXPECT_EQ(f.actuator.moves,
              expected ? (std::vector<uint16_t>{140, 60, 0, 90}) : (std::vector<uint16_t>{140, 60, 90}));
    EXPECT_EQ(yomble::testing::Captured().find("focus timer busy"), std::string::npos);
    StopAndWait(h, f.rig);
    DoToTheEnd(h, [&] {
      f.Destroy();
      EXPECT_EQ(configurator->ISPTimerGet(), from == From::kNoneFree ? nullptr : timer);
      delete lent;
      delete timer;
      delete configurator;
      delete isr;
    });
  }
}

// The stream's stop parks the lens before the sensor stops: on the step
// timer, to 0 and into standby, the stop waiting for the park. A lens
// already in standby, or one the lens controller drives (it parks it when
// the channel stops), is not moved and the stop goes on at once; the
// stopped stream puts the focus device into standby in every case.
TEST(CameraICCaptureOska, TheStopParksALensNothingElseParks) {
  enum class Lens { kAway, kInStandby, kDrivenByTheLensController };
  for (Lens lens : {Lens::kAway, Lens::kInStandby, Lens::kDrivenByTheLensController}) {
    SCOPED_TRACE(static_cast<int>(lens));
    bool const controller = lens == Lens::kDrivenByTheLensController;
    std::vector<uint16_t> controllerMoves;
    if (controller)
      CImageCaptureOska::LensMoverSet(
          {&controllerMoves,
           [](void* c, unsigned long, uint16_t position, uint16_t, bool) -> unsigned int {
             static_cast<std::vector<uint16_t>*>(c)->push_back(position);
             return 1;  // not taken: the capture's actuator moves
           },
           [](void*, unsigned long channel) { return channel == 0; }});
    yomble::testing::CaptureLogger();
    camera::testing::IspRig isp(24000000, Counts());
    KernelHarness& h = isp.h;
    FocusRig f;
    f.actuator.stepDelayUs = 40000;
    f.actuator.Standby(false);
    CISRManager* isr = nullptr;
    CSystemConfigurator* configurator = nullptr;
    CISPTimer* timer = nullptr;
    h.Run([&] {
      isr = new CISRManager("ISR", nullptr, 1);
      configurator = new CSystemConfigurator;
      timer = new CISPTimerWendo("ISPTimer2", nullptr, CISPTimer::kBase + 2 * CISPTimer::kStride,
                                 CISPTimer::kFirstLine + 2, 24000000);
      configurator->ISPTimerInstall(0, timer);
      f.Make(true);
    });
    h.Tick(2);
    h.Do([&] { EXPECT_EQ(Stream(f.rig.ic), 0u); });
    h.Tick(600);
    h.Do([&] { EXPECT_EQ(f.Post(3, 1, 150), 0u); });
    h.Tick(1100);
    h.Do([&] {
      ASSERT_EQ(f.actuator.moves, std::vector<uint16_t>{150});
      if (lens == Lens::kInStandby) f.actuator.Standby(true);
    });
    StopAndWait(h, f.rig);
    h.Do([&] {
      CICFocusControl const* focus = f.rig.ic->FocusControl();
      EXPECT_EQ(focus->State(), CICFocusControl::FOCUS_STATE_IDLE);
      if (lens == Lens::kAway) {
        EXPECT_EQ(f.actuator.moves.back(), 0u);
        EXPECT_TRUE(f.actuator.StandbyStateGet());
      } else {
        EXPECT_EQ(f.actuator.moves, std::vector<uint16_t>{150});
        EXPECT_TRUE(f.actuator.StandbyStateGet());
      }
      EXPECT_FALSE(f.rig.ic->Streaming());
    });
    DoToTheEnd(h, [&] {
      f.Destroy();
      delete timer;
      delete configurator;
      delete isr;
    });
    CImageCaptureOska::LensMoverSet({});
  }
}

// A stop that finds an on-the-fly frame waiting for its acknowledge parks
// the lens too, once the acknowledge came: to 0 and into standby before
// the stop is acknowledged, not left where the last move put it.
TEST(CameraICCaptureOska, AStopWhileArmingParksTheLensAfterTheAcknowledge) {
  yomble::testing::CaptureLogger();
  camera::testing::IspRig isp(24000000, Counts());
  KernelHarness& h = isp.h;
  FocusRig f;
  f.actuator.stepDelayUs = 40000;
  f.actuator.Standby(false);
  CISRManager* isr = nullptr;
  CSystemConfigurator* configurator = nullptr;
  CISPTimer* timer = nullptr;
  h.Run([&] {
    isr = new CISRManager("ISR", nullptr, 1);
    configurator = new CSystemConfigurator;
    timer = new CISPTimerWendo("ISPTimer2", nullptr, CISPTimer::kBase + 2 * CISPTimer::kStride,
                               CISPTimer::kFirstLine + 2, 24000000);
    configurator->ISPTimerInstall(0, timer);
    f.Make(true);
  });
  h.Tick(2);
  // Every frame of the stream acknowledged as soon as it waits for it.
  auto const run = [&](int ticks) {
    for (int t = 0; t < ticks; ++t) {
      if (f.rig.ic->MainState() == IC_STATE_OTF_ARMING)
        h.Do([&] { KS_signal(f.rig.ic->Signal(CImageCaptureOska::kSigReadyToArm)); });
      h.Tick(1);
    }
  };
  h.Do([&] {
    EXPECT_EQ(f.rig.ic->StreamingModeSet(0, 2, true), 0u);
    EXPECT_EQ(Stream(f.rig.ic), 0u);
  });
  run(600);
  h.Do([&] { EXPECT_EQ(f.Post(3, 1, 150), 0u); });
  run(1100);
  ASSERT_EQ(f.actuator.moves, std::vector<uint16_t>{150});
  // The next frame waits for its acknowledge when the stop comes.
  for (int t = 0; t < 1000 && f.rig.ic->MainState() != IC_STATE_OTF_ARMING; ++t) h.Tick(1);
  ASSERT_EQ(f.rig.ic->MainState(), IC_STATE_OTF_ARMING);
  // The acknowledge comes 5 ms after the stop.
  bool stopped = false;
  _clkblk* ack = nullptr;
  h.Do([&] {
    ack = KS_alloc_timer();
    ASSERT_NE(ack, nullptr);
    KS_start_timer(ack, 5, 0, f.rig.ic->Signal(CImageCaptureOska::kSigReadyToArm));
    EXPECT_EQ(f.rig.ic->CaptureStop(0, 2000), 0u);
    stopped = true;
  });
  EXPECT_EQ(f.rig.ic->MainState(), IC_STATE_STOPPING_ARMING);
  h.Tick(6);
  EXPECT_NE(f.rig.ic->MainState(), IC_STATE_STOPPING_ARMING);
  EXPECT_FALSE(stopped);
  h.Tick(2000);
  h.Do([&] { KS_free_timer(ack); });
  EXPECT_TRUE(stopped);
  EXPECT_EQ(f.rig.ic->MainState(), IC_STATE_IDLE);
  EXPECT_EQ(f.actuator.moves, (std::vector<uint16_t>{150, 0}));
  EXPECT_TRUE(f.actuator.StandbyStateGet());
  DoToTheEnd(h, [&] {
    f.Destroy();
    delete timer;
    delete configurator;
    delete isr;
  });
}

size_t Lines(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The errors and time-outs the interrupts and timers raise: every 128th
// sensor-interface error escalates to the MIPI error; a frame-done
// time-out while not streaming only logs, and one from a simulated sensor
// logs without recovery.
TEST(CameraICCaptureOska, SensorInterfaceErrorsEscalateAndTimeOutsOfASimulatedSensorOnlyLog) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    yomble::testing::Clear();
    for (int k = 0; k < 127; ++k) {
      rig.ic->IsrSifError(0x40);
      KS_yield();
    }
  });
  h.Tick(1);
  h.Do([&] {
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(Lines(log, "ch 0: SIF errors: Irq=0x40, fc(0), config(0)!\n"), 127u);
    EXPECT_EQ(Lines(log, "Got mipiError!"), 0u);
    rig.ic->IsrSifError(0x40);
  });
  h.Tick(1);
  h.Do([&] {
    EXPECT_EQ(Lines(yomble::testing::Captured(), "Got mipiError!"), 1u);
    EXPECT_EQ(rig.ic->ErrorFlags() & 1, 1);
    yomble::testing::Clear();
    KS_signal(rig.ic->Signal(CImageCaptureOska::kSigFrameDoneTimeout));
  });
  h.Tick(1);
  h.Do([&] {
    EXPECT_NE(yomble::testing::Captured().find("Received frameDone Timeout when streaming is not started yet!"),
              std::string::npos);
    EXPECT_TRUE(static_cast<RecordingSensor*>(rig.ic->dummy)->specials.empty());
    // Streaming, the sensor's core stops timing frames: the watchdog of
    // four frame periods (2000 ms) fires; the sensor is simulated, so
    // there is no recovery.
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(600);
  h.Do([&] {
    yomble::testing::Clear();
    rig.ic->dummy->StreamingStopSimulate();
  });
  h.Tick(2100);
  h.Do([&] {
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("IC0: Frame done timeout! rvsync signaled 2, proccessed 3."), std::string::npos) << log;
    // The sensor is asked to log its status registers.
    EXPECT_EQ(static_cast<RecordingSensor*>(rig.ic->dummy)->specials, (std::vector<unsigned long long>{0xEAA0A}));
    EXPECT_EQ(rig.ic->Recoveries(), 0u);
    EXPECT_TRUE(rig.ic->Streaming());
  });
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// The bus error words an interrupt stored are each logged once, with the
// frame counter, and cleared; a word of 0 is not logged.
TEST(CameraICCaptureOska, BusErrorWordsAreLoggedOnceAndCleared) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    yomble::testing::Clear();
    uint32_t const words[7] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    rig.ic->IsrAxiError(words, 7);
  });
  h.Tick(1);
  h.Do([&] {
    std::string const log = yomble::testing::Captured();
    for (char const* line : {"IC0: AXIError: R FE (0x11) # 0 ", "IC0: AXIError: R BE (0x12) # 0 ",
                             "IC0: AXIError: W FE (0x13) # 0 ", "IC0: AXIError: W FE2 (0x14) # 0 ",
                             "IC0: AXIError: W BE (0x15) # 0 ", "IC0: axiError: (0x16) # 0 ",
                             "IC0: axiError2: (0x17) # 0 "})
      EXPECT_EQ(Lines(log, line), 1u) << line << "\n" << log;
    yomble::testing::Clear();
    // Two interrupts before the task runs: the second's zero words leave
    // the first's word to be logged.
    uint32_t const first[5] = {0x21, 0, 0, 0, 0};
    uint32_t const second[5] = {0, 0, 0, 0, 0x20};
    rig.ic->IsrAxiError(first, 5);
    rig.ic->IsrAxiError(second, 5);
  });
  h.Tick(1);
  h.Do([&] {
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(Lines(log, "IC0: AXIError: R FE (0x21) # 0 "), 1u) << log;
    EXPECT_EQ(Lines(log, "IC0: AXIError: W BE (0x20) # 0 "), 1u) << log;
    EXPECT_EQ(Lines(log, "AXIError"), 2u) << log;
    EXPECT_EQ(Lines(log, "axiError"), 0u) << log;
  });
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// A frame-done time-out while streaming tells the channel's controller on
// output 3 (code 0 and the channel), whatever the sensor; the time-out
// that ends a stop does not.
TEST(CameraICCaptureOska, AFrameDoneTimeOutWhileStreamingNotifiesTheController) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CPipe* notifications = nullptr;
  CFilter reader("NotifReader", nullptr, 50, 1, 0, 0);
  h.Run([&] {
    rig.Make();
    notifications = new CPipe("NotifCh", nullptr, 4);
    notifications->AttachFilter(&reader);
    ASSERT_EQ(rig.ic->BindOutput(0, 0, 3, notifications), 0u);
  });
  auto posted = [&] {
    std::vector<uint32_t> words;
    h.Do([&] {
      yombleMsg m{};
      while (notifications->Pend(&m, 0) == 0) {
        uint32_t w[2];
        std::memcpy(w, m.data, sizeof w);
        words.insert(words.end(), w, w + 2);
      }
    });
    return words;
  };
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(600);
  EXPECT_TRUE(posted().empty()) << "the frames come";
  h.Do([&] { rig.ic->dummy->StreamingStopSimulate(); });
  h.Tick(2100);
  EXPECT_EQ(posted(), (std::vector<uint32_t>{CImageCaptureOska::kNotifyFrameDoneTimeout, 0}));
  StopAndWait(h, rig);
  EXPECT_TRUE(posted().empty()) << "the stop's own time-out";
  DoToTheEnd(h, [&] {
    rig.ic->BindOutput(0, 0, 3, nullptr);
    delete notifications;
    rig.Destroy();
  });
}

// The exposure messages of input pin 0: the initial exposure written at
// the streaming start; stream pause and resume (the pause takes effect at
// the third start of frame after it, the sensor in stand-by, the resume
// takes the sensor out of it); messages too short for their words are
// ignored.
TEST(CameraICCaptureOska, ExposureMessagesPauseAndResumeTheStream) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CPipe* ae = nullptr;
  h.Run([&] {
    rig.Make(true, true);
    ae = new CPipe("AEOut", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
  });
  // The latent sensor boots for 20 ms at the channel's reset.
  h.Tick(30);
  auto sendWords = [&](uint32_t const* words, uint32_t length) {
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgData, 0, length);
    std::memcpy(m.data, words, 16);
    EXPECT_EQ(ae->Post(&m, 0), 0u);
  };
  auto send = [&](uint32_t word, uint32_t length) {
    uint32_t const words[4] = {word, 0, 0, 0};
    sendWords(words, length);
  };
  h.Do([&] {
    // The initial exposure of the start: 20 ms at gain 2.0; the same
    // message cut short before it is ignored.
    uint32_t const initial[4] = {2u << 28 | 512, 20000, 0, 0};
    sendWords(initial, 8);
    sendWords(initial, 16);
  });
  h.Tick(1);
  h.Do([&] {
    EXPECT_EQ(Stream(rig.ic), 0u);
    auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
    // The boot at the channel's reset is not an update.
    ASSERT_FALSE(sensor->writes.empty());
    EXPECT_EQ(sensor->writes[0].kind, 'B');
    sensor->writes.erase(sensor->writes.begin());
    ASSERT_EQ(sensor->writes.size(), 2u);
    // 20000 us of the mode's 7663872-Hz clock, written before any frame.
    EXPECT_EQ(sensor->writes[0].kind, 'E');
    EXPECT_EQ(sensor->writes[0].value, 153277u);
    EXPECT_EQ(sensor->writes[0].frame, 0u);
    EXPECT_EQ(sensor->writes[1].kind, 'G');
    EXPECT_EQ(sensor->writes[1].value, 512u);
    ASSERT_NE(rig.ic->MetaBuffers().FrameMeta(), nullptr);
    EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->exposureUs, 20000u);
    EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->analogGain, 512);
    sensor->writes.clear();
    send(3u << 28, 2);  // too short: ignored
    send(3u << 28, 4);  // pause
  });
  h.Tick(1);
  h.Do([&] { EXPECT_EQ(rig.ic->Pause().state, CICStreamPause::kRequested); });
  // Starts of frame at 36, 536, 1036: states 2, 3, then paused.
  h.Tick(1100);
  h.Do([&] {
    EXPECT_EQ(rig.ic->Pause().state, CICStreamPause::kPaused);
    auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
    ASSERT_FALSE(sensor->writes.empty());
    EXPECT_EQ(sensor->writes.back().kind, 'S');
    EXPECT_EQ(sensor->writes.back().frame, 3u);
    EXPECT_EQ(sensor->writes.size(), 1u);
    send(3u << 28 | 1, 4);  // resume, long after the delay
  });
  h.Tick(10);
  h.Do([&] {
    EXPECT_EQ(rig.ic->Pause().state, CICStreamPause::kRunning);
    EXPECT_EQ(static_cast<LatentSensor*>(rig.ic->dummy)->writes.back().kind, 'R');
  });
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    rig.ic->BindInput(0, 0, 0, nullptr);
    rig.Destroy();
    delete ae;
  });
}

// The sensor re-boot of property 0x0541 (value 5): the boot task boots
// it and the filter hears of the end; a second boot while one runs is
// refused with the warning, one after the first boots again.
TEST(CameraICCaptureOska, ASensorRebootRunsOnceAtATime) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(true, true); });
  // The channel's reset booted the sensor (20 ms).
  h.Tick(30);
  h.Do([&] {
    EXPECT_EQ(rig.ic->BootState(), 2u);
    auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
    ASSERT_EQ(sensor->writes.size(), 1u);
    EXPECT_EQ(sensor->writes[0].kind, 'B');
    yomble::testing::Clear();
    // Booted: a boot again, with the warning.
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 5), 0u);
    EXPECT_EQ(rig.ic->BootState(), 1u);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 5), 0u);  // refused: the first one runs
  });
  h.Tick(30);
  DoToTheEnd(h, [&] {
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(Lines(log, "IC0 sensor task scheduled @"), 1u) << log;
    EXPECT_EQ(Lines(log, "IC0 WRN: sensor already booted! 2"), 1u) << log;
    EXPECT_EQ(Lines(log, "IC0 WRN: sensor already booted! 1"), 1u) << log;
    EXPECT_EQ(Lines(log, "IC0 SensorBootDone. ictask"), 1u) << log;
    EXPECT_EQ(static_cast<LatentSensor*>(rig.ic->dummy)->writes.size(), 2u);
    EXPECT_EQ(rig.ic->BootState(), 2u);
    rig.Destroy();
  });
}

// The host's sensor secure-boot script: its address and size must lie in
// the window shared with the host and the size within the limit (a script
// the sensor refuses is refused); anything
// else is logged and answered 0xFFFFFFFE, the sensor untouched.
TEST(CameraICCaptureOska, ASecureBootScriptOutsideTheSharedWindowIsRefused) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(true, true); });
  h.Tick(2);
  DoToTheEnd(h, [&] {
    IOProcessorWindowSet(0x10000000, 0x100000);
    auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
    struct Case {
      char const* what;
      uint32_t size, address;
      unsigned long length;
      unsigned int status;
    } const cases[] = {
        {"inside", 256, 0x10000100, 8, 0},
        {"inside, refused by the sensor", 300, 0x10000100, 8, CImageCaptureOska::kRefused},
        {"address 0", 256, 0, 8, CImageCaptureOska::kParametersInvalid},
        {"size 0", 0, 0x10000100, 8, CImageCaptureOska::kParametersInvalid},
        {"below the window", 256, 0x0FFFFF00, 8, CImageCaptureOska::kParametersInvalid},
        {"past its end", 0x200, 0x100FFF00, 8, CImageCaptureOska::kParametersInvalid},
        {"wrapping", 0x1000, 0xFFFFF800, 8, CImageCaptureOska::kParametersInvalid},
        {"over the limit", CImageCaptureOska::kSecureBootScriptMax + 4, 0x10000000, 8,
         CImageCaptureOska::kParametersInvalid},
        {"record cut short", 256, 0x10000100, 6, CImageCaptureOska::kParametersInvalid},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      yomble::testing::Clear();
      sensor->writes.clear();
      uint32_t const p[2] = {c.size, c.address};
      EXPECT_EQ(rig.ic->Post(eCICCmdSensorSecureBootSequenceSet, 0, 1, p, c.length), c.status);
      if (c.status != CImageCaptureOska::kParametersInvalid) {
        ASSERT_EQ(sensor->writes.size(), 1u);
        EXPECT_EQ(sensor->writes[0].kind, 'K');
        EXPECT_EQ(sensor->writes[0].value, c.size);
        EXPECT_EQ(sensor->writes[0].frame, c.address);
      } else {
        EXPECT_TRUE(sensor->writes.empty());
        EXPECT_NE(yomble::testing::Captured().find("CmdSensorSecureBootSeqSet ERROR: ch 0, script parameters invalid"),
                  std::string::npos);
      }
    }
    IOProcessorWindowSet(0, 0);
    rig.Destroy();
  });
}

// The channel reset from another task (posted to the filter) and from
// the filter's own task (run at once, which a post could not be: it would
// wait for itself): the same properties, a stop of the stream, then the
// machine's reset.
TEST(CameraICCaptureOska, AChannelResetRunsFromAnyTask) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  bool done = false;
  h.Do([&] {
    EXPECT_EQ(Stream(rig.ic), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(rig.ic->ChannelReset(), 0u);
    done = true;
  });
  h.Tick(1100);
  EXPECT_TRUE(done);
  EXPECT_FALSE(rig.ic->Streaming());
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_RESET);
  EXPECT_EQ(Lines(yomble::testing::Captured(), "Property not supported: 0x533"), 1u);
  done = false;
  h.Do([&] {
    EXPECT_EQ(Stream(rig.ic), 0u);
    EXPECT_TRUE(rig.ic->Streaming());
    yomble::testing::Clear();
    EXPECT_EQ(rig.ic->Post(SimCapture::kResetFromTask, 0, 1, nullptr, 0), 0u);
    done = true;
  });
  h.Tick(1100);
  EXPECT_TRUE(done);
  EXPECT_EQ(rig.ic->resetFromTask, 0u);
  EXPECT_FALSE(rig.ic->Streaming());
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_RESET);
  EXPECT_EQ(Lines(yomble::testing::Captured(), "Property not supported: 0x533"), 1u);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// A camera that follows another's frames: the frame rate from the lines
// the master gives, the sensor started with the master's lines, exposure
// and gain; a new rate later restarts it with the frame's own values.
TEST(CameraICCaptureOska, ASlaveStartTakesTheMastersLinesExposureAndGain) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(true, true); });
  h.Tick(2);
  bool checked = false;
  h.Do([&] {
    auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
    // The placeholder's mode: 2348 clocks a line at 7663872 Hz; 6528 lines
    // are a frame of two seconds, 0.5 fps (128 in 8.8).
    uint32_t const start[3] = {6528, 100000, 512};
    EXPECT_EQ(rig.ic->Post(SimCapture::kSlaveStart, 0, 1, start, sizeof start), 0u);
    EXPECT_TRUE(rig.ic->Streaming());
    EXPECT_EQ(rig.ic->FrameRate(), 7663872u * 256 / (2348u * 6528));
    EXPECT_EQ(rig.ic->WatchdogPeriodMs(), 4 * (256000 / rig.ic->FrameRate()));
    ASSERT_EQ(sensor->writes.size(), 2u);
    EXPECT_EQ(sensor->writes[0].kind, 'L');
    EXPECT_EQ(sensor->writes[0].value, 6528u);
    EXPECT_EQ(sensor->writes[0].frame, 100000u);
    EXPECT_EQ(sensor->writes[1].value, 512u);
    ASSERT_NE(rig.ic->MetaBuffers().FrameMeta(), nullptr);
    EXPECT_EQ(rig.ic->MetaBuffers().FrameMeta()->exposureUs, 13048u);  // 100000 clocks
    // A new rate: the sensor started again with the frame's exposure and
    // gain; zero lines give no rate and no watchdog.
    sensor->writes.clear();
    uint32_t const rate[1] = {512};
    EXPECT_EQ(rig.ic->Post(SimCapture::kSlaveRate, 0, 1, rate, sizeof rate), 0u);
    EXPECT_EQ(rig.ic->FrameRate(), 512u);
    ASSERT_EQ(sensor->writes.size(), 2u);
    EXPECT_EQ(sensor->writes[0].frame, 100000u);
    EXPECT_EQ(sensor->writes[1].value, 512u);
    uint32_t const none[3] = {0, 100000, 512};
    EXPECT_EQ(rig.ic->Post(SimCapture::kSlaveStart, 0, 1, none, sizeof none), 0u);
    EXPECT_EQ(rig.ic->FrameRate(), 0u);
    EXPECT_EQ(rig.ic->WatchdogPeriodMs(), 0u);
    EXPECT_EQ(rig.ic->CaptureStop(0, 2000), 0u);
    checked = true;
  });
  h.Tick(50);
  EXPECT_TRUE(checked);
  // The machine never started a capture, so the stop had nothing to stop:
  // the streaming sensor is stopped on the way out (its 30 ms).
  bool gone = false;
  h.Do([&] {
    rig.Destroy();
    gone = true;
  });
  h.Tick(100);
  EXPECT_TRUE(gone);
}

// The host's property reads and writes and the commands the filter
// serves, malformed: each a clear status, nothing changed.
TEST(CameraICCaptureOska, MalformedPropertiesAndCommandsAreRefused) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    SimCapture& ic = *rig.ic;
    struct Case {
      char const* what;
      uint32_t property, value;
      bool write;
      unsigned int status;
      uint32_t read;
    } const cases[] = {
        {"unknown id", 0x0777, 5, true, 0, 0},
        {"unknown id read", 0x0777, 0, false, 0, 0},
        {"bus past the board's", 0x0599, 7, true, CICFilterBase::kRefused, 0},
        {"bus kept", 0x0599, 0, false, 0, 0},
        {"section past the last", 0x0502, 99, false, 0, 0},
        {"section past the last written", 0x0502, 99, true, 0, 0},
        {"not supported", 0x0533, 1, true, 0, 0},
        {"reset of an absent device", 0x0541, 1, true, 0, 0},
        {"reset past the devices", 0x0541, 99, true, 0, 0},
        {"stream control kept", 0x0500, 0, false, 0, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.write) {
        EXPECT_EQ(ic.PropertyWrite(0, c.property, c.value), c.status);
      } else {
        uint32_t v = 0xABCD;
        EXPECT_EQ(ic.PropertyRead(0, c.property, &v), c.status);
        EXPECT_EQ(v, c.read);
      }
    }
    EXPECT_EQ(ic.MetaDataTotal(), 16960u);
    // Another channel's command, a record too short for its parameters, a
    // null size pointer, an unknown id: refused, nothing done.
    EXPECT_EQ(ic.CICFilterBase::PropertyWrite(1, 0x0500, 9), CICFilterBase::kRefused);
    EXPECT_EQ(ic.Post(eCICCmdPropertyWrite, 0, 1, nullptr, 0), CICFilterBase::kRefused);
    uint32_t* none = nullptr;
    EXPECT_EQ(ic.Post(eCICCmdMetaDataSizeGet, 0, 1, &none, sizeof none), CICFilterBase::kRefused);
    EXPECT_EQ(ic.Post(0x7777, 0, 1, nullptr, 0), CICFilterBase::kRefused);
    // Queued commands run between frames and cannot answer: a mode or a
    // configuration that does not exist is not taken.
    int32_t mode = -3;
    EXPECT_EQ(ic.Post(eCICCmdStreamingModeSet, 0, 1, &mode, sizeof mode), 0u);
    uint32_t config = 17;
    EXPECT_EQ(ic.Post(eCICCmdConfigurationSet, 0, 1, &config, sizeof config), 0u);
    EXPECT_EQ(ic.Commands().Free(), CICCommandQueue::kRecords);
    EXPECT_EQ(ic.ConfigIndex(), 0u);
    uint32_t v = 0;
    EXPECT_EQ(ic.PropertyRead(0, 0x0500, &v), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(ic.StreamingMode(), 1u);
    // A metadata pool whose buffers cannot hold the record is refused.
    CBufferPoolStatic* small = Pool("Small", 2, 4096);
    EXPECT_EQ(ic.BindBufferPool(0, 0, CImageCaptureOska::kPoolMeta, small), CICFilterBase::kRefused);
    EXPECT_EQ(small->BufferInPoolGet(), 2);
    rig.Destroy();
    delete small;
  });
}

// --- The main machine and the queued commands ---------------------------------

// A command that may wait for frames, sent from a task of its own (the
// kernel's task stays free for the test): `done` says when its sender was
// released, `status` what it got.
struct Pending {
  std::function<unsigned int()> send;
  bool done = false;
  unsigned int status = 0xABCD;
  static void Entry() {
    auto* p = static_cast<Pending*>(KS_inqtask_arg(0));
    p->status = p->send();
    p->done = true;
    CTaskPool::instance->Terminate(0);
  }
  void Go(KernelHarness& h, std::function<unsigned int()> fn) {
    send = std::move(fn);
    h.Do([this] { CTaskPool::instance->Spawn("sender", 40, 4096, &Pending::Entry, this, false); });
  }
};

// A stop on channel 3 takes a step of its own at the first falling sync
// in the stopping state (the frame in flight still ends the stop at its
// frame end); on another channel that falling sync leaves the machine
// stopping.
TEST(CameraICMainMachine, AStopOnChannelThreeTakesItsOwnStepAtTheFirstFallingSync) {
  for (unsigned long channel : {0ul, 2ul, 3ul}) {
    SCOPED_TRACE(channel);
    KernelHarness h(true, Counts());
    Rig rig;
    rig.channel = channel;
    h.Run([&] { rig.Make(); });
    h.Tick(2);
    h.Do([&] {
      EXPECT_EQ(rig.ic->CaptureStart(channel), 0u);
      EXPECT_EQ(rig.ic->StreamingStart(channel), 0u);
    });
    // 100 ms into frame 2, its raw frame in flight.
    h.Tick(600);
    Pending stop;
    stop.Go(h, [&] { return rig.ic->CaptureStop(channel, 2000); });
    h.Tick(1);
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_STOPPING);
    EXPECT_TRUE(rig.ic->Streaming());
    h.Do([&] { KS_signal(rig.ic->Signal(CImageCaptureOska::kSigFallingSync)); });
    h.Tick(5);
    EXPECT_EQ(rig.ic->MainState(), channel == 3 ? IC_STATE_STOPPING_CH3 : IC_STATE_STOPPING);
    EXPECT_FALSE(stop.done);
    h.Tick(1500);
    EXPECT_TRUE(stop.done);
    EXPECT_EQ(stop.status, 0u);
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
    EXPECT_FALSE(rig.ic->Streaming());
    h.Do([&] { rig.Destroy(); });
  }
}

TEST(CameraICMainMachine, TheTableHasItsStatesAndRows) {
  std::vector<uint32_t> states;
  size_t rows = 0;
  std::vector<uint32_t> events;
  for (sCFSMElem const* e = kICMainMachine; e->kind != eCFSMEnd; ++e) {
    if (e->kind == eCFSMState) {
      states.push_back(e->id);
      EXPECT_EQ(e->name, nullptr);
    } else if (e->kind == eCFSMTransition) {
      ++rows;
      events.push_back(e->id);
    }
  }
  EXPECT_EQ(states.size(), 27u);
  EXPECT_EQ(rows, 128u) << "125 and the watchdog's end of a stop in 11, 20 and 21";
  // Events 5, 6 and 20 change nothing anywhere.
  for (uint32_t none : {5u, 6u, 20u}) EXPECT_EQ(std::count(events.begin(), events.end(), none), 0) << none;
  // A sample of (state, event) -> destination, against the first row that
  // matches; -1: the state does not take the event.
  auto next = [&](uint32_t state, uint32_t event) {
    bool in = false;
    for (sCFSMElem const* e = kICMainMachine; e->kind != eCFSMEnd; ++e) {
      if (e->kind == eCFSMState) {
        in = e->id == state;
      } else if (in && e->kind == eCFSMTransition && e->id == event) {
        return static_cast<int>(e->destination);
      }
    }
    return -1;
  };
  struct Case {
    uint32_t state, event;
    int to;
  } const cases[] = {
      {0, 24, 2},  {0, 3, -1},  {2, 3, 2},   {2, 4, 15},  {2, 0, 1},   {15, 2, 2},  {15, 39, 26}, {15, 1, -1},
      {1, 35, 3},  {1, 19, 3},  {1, 1, 20},  {1, 32, 1},  {3, 10, 4},  {3, 11, 18}, {3, 12, 19}, {3, 9, 5},
      {3, 13, 4},  {3, 8, 5},   {3, 3, -1},  {18, 31, 5}, {19, 31, 4}, {19, 7, 18}, {4, 21, 6},  {4, 37, 6},
      {4, 7, 5},   {4, 15, 16}, {4, 14, 17}, {4, 23, 14}, {4, 1, 10},  {5, 19, 6},  {16, 1, 22}, {17, 19, 4},
      {13, 19, 14}, {14, 27, 1}, {14, 21, 14}, {23, 27, 1}, {6, 37, 3}, {6, 25, 3}, {6, 28, 7}, {6, 1, 12},
      {7, 29, 1},  {10, 3, -1}, {10, 21, 11}, {10, 34, 24}, {10, 38, 25}, {10, 23, 15}, {11, 26, 12},
      {11, 23, 15}, {12, 19, 15}, {20, 26, 12}, {20, 23, 15}, {21, 31, 20}, {21, 23, 15}, {22, 19, 20},
      {26, 1, 15}, {24, 21, 15}, {25, 21, 11}, {9, 17, 8},  {8, 16, 9},  {8, 1, 15},
  };
  for (Case const& c : cases) EXPECT_EQ(next(c.state, c.event), c.to) << c.state << " / " << c.event;
}

// Every state's rows, (event, next state) in the order they are searched;
// the last row of states 11, 20 and 21 is the watchdog's end of a stop.
TEST(CameraICMainMachine, EveryStateHasItsRowsInOrder) {
  using Rows = std::vector<std::pair<uint32_t, uint32_t>>;
  std::map<uint32_t, Rows> const expected = {
      {0, {{24, 2}}},
      {2, {{30, 0}, {3, 2}, {4, 15}, {0, 1}}},
      {15, {{2, 2}, {30, 0}, {3, 15}, {19, 15}, {39, 26}, {0, 1}}},
      {9, {{17, 8}, {1, 15}}},
      {8, {{32, 8}, {19, 8}, {16, 9}, {18, 8}, {1, 15}}},
      {1, {{16, 9}, {35, 3}, {36, 1}, {19, 3}, {22, 13}, {3, 1}, {1, 20}, {33, 23}, {32, 1}}},
      {3, {{10, 4}, {11, 18}, {12, 19}, {9, 5}, {13, 4}, {8, 5}}},
      {18, {{3, 18}, {22, 13}, {26, 18}, {1, 21}, {31, 5}}},
      {19, {{3, 19}, {22, 13}, {26, 19}, {7, 18}, {1, 21}, {31, 4}}},
      {4, {{21, 6}, {37, 6}, {22, 13}, {23, 14}, {33, 23}, {19, 4}, {26, 4}, {7, 5}, {3, 4}, {1, 10}, {15, 16}, {14, 17}, {32, 4}}},
      {5, {{19, 6}, {26, 5}, {3, 5}, {22, 13}, {23, 14}, {33, 23}, {1, 10}, {15, 16}, {32, 5}}},
      {16, {{1, 22}, {19, 5}}},
      {17, {{1, 22}, {19, 4}}},
      {13, {{3, 13}, {32, 13}, {31, 13}, {19, 14}, {23, 14}, {33, 23}, {1, 10}}},
      {14, {{32, 14}, {31, 14}, {19, 14}, {21, 14}, {27, 1}, {3, 14}, {22, 13}, {1, 10}}},
      {23, {{32, 23}, {19, 23}, {21, 23}, {27, 1}, {3, 23}, {22, 13}, {1, 10}}},
      {6, {{3, 6}, {28, 7}, {1, 12}, {37, 3}, {25, 3}}},
      {7, {{3, 7}, {32, 7}, {19, 7}, {1, 10}, {29, 1}}},
      {11, {{32, 11}, {37, 12}, {26, 12}, {23, 15}}},
      {12, {{32, 12}, {23, 15}, {33, 15}, {37, 15}, {19, 15}}},
      {20, {{26, 12}, {23, 15}}},
      {22, {{19, 20}}},
      {21, {{31, 20}, {23, 15}}},
      {26, {{1, 15}}},
      {24, {{21, 15}}},
      {10, {{32, 10}, {23, 15}, {33, 15}, {34, 24}, {21, 11}, {37, 11}, {19, 10}, {38, 25}}},
      {25, {{19, 25}, {21, 11}}},
  };
  std::map<uint32_t, Rows> actual;
  uint32_t state = 0;
  for (sCFSMElem const* e = kICMainMachine; e->kind != eCFSMEnd; ++e) {
    if (e->kind == eCFSMState) {
      state = e->id;
      EXPECT_EQ(actual.count(state), 0u) << "state " << state << " twice";
      actual[state];
    } else if (e->kind == eCFSMTransition) {
      actual[state].emplace_back(e->id, e->destination);
    }
  }
  EXPECT_EQ(actual, expected);
}

// The first commands after the reset: the first runs from the reset's
// entry and takes the machine to idle, the next runs from idle's.
TEST(CameraICMainMachine, CommandsAfterTheResetRunAndLeaveTheMachineIdle) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  DoToTheEnd(h, [&] {
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_RESET);
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 0, true), 0u);
    EXPECT_EQ(rig.ic->StreamingMode(), 0u);
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 1, true), 0u);
    EXPECT_EQ(rig.ic->StreamingMode(), 1u);
    // A source still busy is said; the mode changes all the same.
    rig.ic->busySource = true;
    yomble::testing::Clear();
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 4, true), 0u);
    EXPECT_EQ(rig.ic->StreamingMode(), 4u);
    EXPECT_NE(yomble::testing::Captured().find("SIF for IC0 still busy!"), std::string::npos);
    rig.ic->busySource = false;
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 1, true), 0u);
    // Held in idle (apply-now clear) until the trigger.
    uint32_t config = 0;
    EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationSet, 0, 0, &config, sizeof config), 0u);
    EXPECT_EQ(rig.ic->Commands().HeldCount(), 1u);
    EXPECT_EQ(rig.ic->Post(0, 0, 0, nullptr, 0), 0u);
    EXPECT_EQ(rig.ic->Commands().HeldCount(), 0u);
    EXPECT_EQ(rig.ic->Commands().Free(), CICCommandQueue::kRecords);
    rig.Destroy();
  });
}

// Streaming: a command with apply-now clear waits in the held queue until
// the trigger and its sender with it; the trigger moves it to the run
// queue, where it runs at the next frame boundary before the trigger's own
// handler.
TEST(CameraICMainMachine, AHeldCommandWaitsForTheTriggerAndTheNextFrame) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(100);
  Pending mode;
  mode.Go(h, [&] { return rig.ic->StreamingModeSet(0, 0, false); });
  h.Tick(600);
  EXPECT_FALSE(mode.done) << "held: its sender waits";
  EXPECT_EQ(rig.ic->Commands().HeldCount(), 1u);
  EXPECT_EQ(rig.ic->StreamingMode(), 1u);
  size_t const rawFrames = rig.sink->frames.size();
  EXPECT_GE(rawFrames, 1u);
  // The trigger (from another sender: the first still waits).
  Pending trigger;
  trigger.Go(h, [&] { return rig.ic->Post(0, 0, 0, nullptr, 0); });
  h.Tick(1);
  EXPECT_TRUE(trigger.done);
  EXPECT_EQ(trigger.status, 0u);
  EXPECT_EQ(rig.ic->Commands().HeldCount(), 0u);
  EXPECT_EQ(rig.ic->Commands().RunCount(), 2u);
  EXPECT_FALSE(mode.done);
  // The next frame's end runs both; the stream goes on in stand-by frames.
  h.Tick(500);
  EXPECT_TRUE(mode.done);
  EXPECT_EQ(mode.status, 0u);
  EXPECT_EQ(rig.ic->StreamingMode(), 0u);
  EXPECT_EQ(rig.ic->Commands().Free(), CICCommandQueue::kRecords);
  h.Tick(1000);
  EXPECT_LE(rig.sink->frames.size(), rawFrames + 1) << "stand-by frames send no raw frame";
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// Every dropped command that holds its sender releases it: a mode change
// sent while the channel stops (a state without commands), a command for
// which the pool has no record left.
TEST(CameraICMainMachine, DroppedCommandsReleaseTheirSenders) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(100);
  // Eight held, four to run at the frame's end: the pool is empty.
  h.Do([&] {
    uint32_t config = 0;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationSet, 0, 0, &config, sizeof config), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationSet, 0, 1, &config, sizeof config), 0u);
    EXPECT_EQ(rig.ic->Commands().Free(), 0u);
    yomble::testing::Clear();
  });
  Pending noRecord;
  h.Do([&] {
    noRecord.status = rig.ic->StreamingModeSet(0, 0, true);
    noRecord.done = true;
  });
  EXPECT_TRUE(noRecord.done);
  EXPECT_EQ(noRecord.status, CICFilterBase::kRefused);
  EXPECT_NE(yomble::testing::Captured().find("Error, no messages, dropping this command id=16 \n"), std::string::npos);
  EXPECT_EQ(rig.ic->StreamingMode(), 1u);
  // The ninth held command has no room in the held queue.
  h.Tick(500);
  EXPECT_EQ(rig.ic->Commands().Free(), 4u);
  Pending ninth;
  h.Do([&] {
    uint32_t config = 0;
    for (int i = 0; i < 3; ++i) rig.ic->Post(eCICCmdConfigurationSet, 0, 1, &config, sizeof config);
    ninth.status = rig.ic->StreamingModeSet(0, 0, false);
    ninth.done = true;
  });
  EXPECT_TRUE(ninth.done) << "no room in the held queue: released at once";
  EXPECT_EQ(rig.ic->Commands().HeldCount(), 8u);
  // While stopping, a command is dropped and its sender released.
  Pending stop, late;
  stop.Go(h, [&] { return rig.ic->CaptureStop(0, 2000); });
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_STOPPING);
  h.Do([&] {
    late.status = rig.ic->StreamingModeSet(0, 0, true);
    late.done = true;
  });
  EXPECT_TRUE(late.done);
  EXPECT_EQ(rig.ic->StreamingMode(), 1u);
  // A second stop while stopping is answered at once.
  Pending second;
  h.Do([&] {
    second.status = rig.ic->CaptureStop(0, 2000);
    second.done = true;
  });
  EXPECT_TRUE(second.done);
  EXPECT_FALSE(stop.done);
  h.Tick(1100);
  EXPECT_TRUE(stop.done);
  EXPECT_EQ(stop.status, 0u);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
  // The held records stay held until a trigger; the rest came back.
  EXPECT_EQ(rig.ic->Commands().Free() + rig.ic->Commands().HeldCount(), CICCommandQueue::kRecords);
  DoToTheEnd(h, [&] {
    // The trigger moves seven (the eighth has no room beside it) and they
    // run in idle at once; the lost eighth is the trigger's failure.
    EXPECT_EQ(rig.ic->Commands().HeldCount(), 8u);
    EXPECT_EQ(rig.ic->Post(0, 0, 0, nullptr, 0), CICFilterBase::kRefused);
    EXPECT_EQ(rig.ic->Commands().Free(), CICCommandQueue::kRecords);
    EXPECT_EQ(rig.ic->Commands().HeldCount(), 0u);
    // A trigger that moves everything answers success.
    uint32_t config = 0;
    EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationSet, 0, 0, &config, sizeof config), 0u);
    EXPECT_EQ(rig.ic->Commands().HeldCount(), 1u);
    EXPECT_EQ(rig.ic->Post(0, 0, 0, nullptr, 0), 0u);
    EXPECT_EQ(rig.ic->Commands().Free(), CICCommandQueue::kRecords);
    rig.Destroy();
  });
}

// The streaming start before the capture's preparation waits for it; a
// second capture start says the preparation is done; a start without a
// sensor stops again at once and releases the start's sender.
TEST(CameraICMainMachine, StartsWaitForThePreparationAndAChannelWithoutSensorStopsAtOnce) {
  yomble::testing::CaptureLogger();
  {
    KernelHarness h(true, Counts());
    Rig rig;
    h.Run([&] { rig.Make(); });
    h.Tick(2);
    Pending stream;
    stream.Go(h, [&] { return rig.ic->StreamingStart(0); });
    h.Tick(1);
    EXPECT_FALSE(stream.done);
    EXPECT_FALSE(rig.ic->Streaming());
    Pending start;
    start.Go(h, [&] { return rig.ic->CaptureStart(0); });
    h.Tick(1);
    EXPECT_TRUE(start.done);
    EXPECT_TRUE(stream.done);
    EXPECT_EQ(stream.status, 0u);
    EXPECT_TRUE(rig.ic->Streaming());
    EXPECT_EQ(rig.ic->StartPreparation(), 2u);
    h.Do([&] {
      yomble::testing::Clear();
      EXPECT_EQ(rig.ic->CaptureStart(0), 0u);
      EXPECT_NE(yomble::testing::Captured().find("IC0 capture start task already DONE!\n"), std::string::npos);
    });
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] { rig.Destroy(); });
  }
  {
    KernelHarness h(true, Counts());
    Rig rig;
    h.Run([&] { rig.Make(true, false, true); });
    h.Tick(2);
    DoToTheEnd(h, [&] {
      EXPECT_EQ(rig.ic->ImageSensorGet(), nullptr);
      EXPECT_EQ(rig.ic->CaptureStart(0), 0u);
      EXPECT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
      EXPECT_FALSE(rig.ic->Streaming());
      rig.Destroy();
    });
  }
}

// Ids the filter does not serve, malformed records and channels: a clear
// status, nothing queued, nothing lost.
TEST(CameraICMainMachine, MalformedAndUnservedCommandsAreAnsweredAtOnce) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  DoToTheEnd(h, [&] {
    struct Case {
      char const* what;
      uint32_t id;
      unsigned long channel;
      unsigned int status;
    } const cases[] = {
        {"no effect", 99, 0, 0},           {"no effect, last id", 214, 0, 0},
        {"refused, past the ids", 215, 0, CICFilterBase::kRefused},
        {"refused, far past", 0xFFFF, 0, CICFilterBase::kRefused},
        {"refused here", 96, 0, CICFilterBase::kRefused},
        {"refused here too", 208, 0, CICFilterBase::kRefused},
        {"another channel's", eCICCmdConfigurationSet, 3, CICFilterBase::kRefused},
        {"another channel's stop", eCICCmdCaptureStop, 1, CICFilterBase::kRefused},
        {"a standby without its word", eCICCmdSensorStreamingStandby, 0, CICFilterBase::kRefused},
        {"a device wait without its word", eCICCmdWaitDeviceReady, 0, CICFilterBase::kRefused},
        {"a configuration without its index", eCICCmdConfigurationSet, 0, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(rig.ic->Post(c.id, c.channel, 1, nullptr, 0), c.status);
      EXPECT_EQ(rig.ic->Commands().Free(), CICCommandQueue::kRecords);
      EXPECT_EQ(rig.ic->ConfigIndex(), 0u);
    }
    // A streaming standby the sensor cannot do is refused.
    uint8_t const standby = 1;
    EXPECT_EQ(rig.ic->Post(eCICCmdSensorStreamingStandby, 0, 1, &standby, sizeof standby), CICFilterBase::kRefused);
    EXPECT_FALSE(rig.ic->Streaming());
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
    rig.Destroy();
  });
}

// The register bank mode reaches the capture's windows at once; a command
// without its word is refused and leaves the mode.
TEST(CameraICMainMachine, TheBankModeCommandReachesTheWindows) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  DoToTheEnd(h, [&] {
    uint32_t mode = 1;
    EXPECT_EQ(rig.ic->Windows().BankOpMode(), 0u);
    EXPECT_EQ(rig.ic->Post(eCICCmdRegisterBankOpModeSet, 0, 1, nullptr, 0), CICFilterBase::kRefused);
    EXPECT_EQ(rig.ic->Windows().BankOpMode(), 0u);
    EXPECT_EQ(rig.ic->Post(eCICCmdRegisterBankOpModeSet, 0, 1, &mode, sizeof mode), 0u);
    EXPECT_EQ(rig.ic->Windows().BankOpMode(), 1u);
    rig.Destroy();
  });
}

// The manual exposure, gain and frame-rate commands: before streaming
// they store their value; while streaming each becomes one update record
// (its mask, exposure in pixel clocks, frame length) split into the update
// queue at the next frame boundary; a flash in progress holds them.
TEST(CameraICMainMachine, ManualExposureCommandsBecomeUpdatesWithTheirMasks) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  // The placeholder's mode: 7663872 Hz, 2348 clocks a line, at least
  // 3264 lines.
  constexpr uint32_t kClock = 7663872, kLine = 2348, minLines = 3264;
  h.Do([&] {
    sCImageSensorConfig const* c = rig.ic->ImageSensorGet()->ConfigGet(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pixelClock, kClock);
    EXPECT_EQ(c->lineLength, kLine);
    EXPECT_EQ(c->frameLength, minLines);
    uint32_t us = 10000;
    EXPECT_EQ(rig.ic->Post(eCICCmdManualExposureTimeSet, 0, 1, &us, sizeof us), 0u);
    EXPECT_EQ(rig.ic->Manual().exposureUs, 10000u);
    EXPECT_EQ(rig.ic->ManualUpdates(), 0u);
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  struct Case {
    char const* what;
    uint32_t id;
    std::vector<uint8_t> params;
    uint16_t mask;
    uint32_t exposure, lines;
    uint16_t analog, sensorDigital, digital;
  };
  auto bytes = [](std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> v;
    for (uint32_t w : words)
      for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(w >> (8 * k)));
    return v;
  };
  static uint8_t projectorMode[72];
  for (int k = 0; k < 72; ++k) projectorMode[k] = static_cast<uint8_t>(k + 1);
  std::vector<uint8_t> withMode = bytes({20000, 512 | 256u << 16, 300, 30 * 256, 7, 0, 0, 0});
  uintptr_t const modeAt = reinterpret_cast<uintptr_t>(projectorMode);
  std::memcpy(withMode.data() + 24, &modeAt, sizeof modeAt);
  std::vector<uint8_t> withModeSlow = withMode;
  uint32_t const slowRate = 1;
  std::memcpy(withModeSlow.data() + 12, &slowRate, sizeof slowRate);
  uint32_t const clocks10ms = kClock / 100, clocks20ms = kClock / 50;
  Case const cases[] = {
      {"exposure time: exposure and frame length", eCICCmdManualExposureTimeSet, bytes({10000}), 0x12, clocks10ms,
       minLines, 256, 256, 256},
      {"exposure and gains at 30 fps: the rate's length, not clamped", eCICCmdManualExposureGainSet,
       bytes({20000, 512 | 256u << 16, 300, 30 * 256, 7}), 0x3E, clocks20ms, kClock / 30 / kLine, 512, 256, 300},
      {"exposure and gains without a rate: clamped", eCICCmdManualExposureGainSet,
       bytes({20000, 512 | 256u << 16, 256, 0, 7}), 0x3E, clocks20ms, minLines, 512, 256, 256},
      {"with the projector's mode", eCICCmdManualExposureGainProjectorSet, withMode, 0x23E, clocks20ms,
       (kClock / 30 / kLine) & 0xFFFF, 512, 256, 300},
      {"with the projector's mode at 1/256 fps: the length's low 16 bits", eCICCmdManualExposureGainProjectorSet,
       withModeSlow, 0x23E, clocks20ms, (uint64_t{kClock} * 256 / kLine) & 0xFFFF, 512, 256, 300},
      {"sensor digital gain without the loop's state", eCICCmdManualSensorDigitalGainSet, bytes({512}), 0x20, 1, 0,
       256, 512, 256},
      {"ISP digital gain without the loop's state", eCICCmdManualDigitalGainSet, bytes({300}), 0x08, 1, 0, 256, 256,
       300},
      {"analog gain", eCICCmdManualAnalogGainSet, bytes({768}), 0x04, 1, 0, 768, 256, 256},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t const before = rig.ic->ManualUpdates();
    h.Do([&] { EXPECT_EQ(rig.ic->Post(c.id, 0, 1, c.params.data(), c.params.size()), 0u); });
    // Queued: it runs at the frame's end.
    h.Tick(510);
    ASSERT_EQ(rig.ic->ManualUpdates(), before + 1);
    sICAEUpdate const& u = rig.ic->LastManualUpdate();
    EXPECT_EQ(u.flags, c.mask);
    EXPECT_EQ(u.exposure, c.exposure);
    if (c.mask & 0x10) {
      EXPECT_EQ(u.lines, c.lines);
    }
    EXPECT_EQ(u.analog, c.analog);
    EXPECT_EQ(u.sensorDigital, c.sensorDigital);
    EXPECT_EQ(u.pipelineDigital, c.digital);
  }
  EXPECT_EQ(std::memcmp(rig.ic->Manual().projectorMode, projectorMode, 72), 0);
  EXPECT_EQ(rig.ic->Manual().analog, 768);
  // Without the loop's state the frame rate keeps the streaming frame's
  // own exposure and gain: 1 frame a second is 512 x 3264 / 256 lines.
  uint32_t frameExposure = 0, frameAnalog = 0;
  uint32_t const beforeRate = rig.ic->ManualUpdates();
  h.Do([&] {
    sICFrameMeta const* m = rig.ic->MetaBuffers().FrameMeta();
    ASSERT_NE(m, nullptr);
    frameExposure = m->exposureCounts;
    frameAnalog = m->analogGain;
    uint32_t const rate[2] = {256, 1};
    EXPECT_EQ(rig.ic->Post(eCICCmdManualFrameRateSet, 0, 1, rate, sizeof rate), 0u);
  });
  h.Tick(510);
  ASSERT_EQ(rig.ic->ManualUpdates(), beforeRate + 1);
  EXPECT_EQ(rig.ic->LastManualUpdate().flags, 0x1E);
  EXPECT_EQ(rig.ic->LastManualUpdate().lines, 512u * minLines / 256);
  EXPECT_EQ(rig.ic->LastManualUpdate().exposure, frameExposure);
  EXPECT_EQ(rig.ic->LastManualUpdate().analog, frameAnalog);
  // A flash holds them all.
  uint32_t const updates = rig.ic->ManualUpdates();
  h.Do([&] {
    rig.ic->FlashInProgressSet(true);
    uint32_t us = 5000;
    EXPECT_EQ(rig.ic->Post(eCICCmdManualExposureTimeSet, 0, 1, &us, sizeof us), 0u);
    uint16_t gain = 1024;
    EXPECT_EQ(rig.ic->Post(eCICCmdManualAnalogGainSet, 0, 1, &gain, sizeof gain), 0u);
  });
  h.Tick(510);
  EXPECT_EQ(rig.ic->ManualUpdates(), updates);
  EXPECT_EQ(rig.ic->Manual().analog, 1024) << "the analog gain is stored even so";
  h.Do([&] { rig.ic->FlashInProgressSet(false); });
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// An exposure of 0xCA1B in the exposure-and-gain command asks for the
// projector's calibrated pulse: with a projector as the channel's strobe
// the update carries that width (3000 us), without one 51739 us.
TEST(CameraICMainMachine, TheCalibrationExposureIsTheProjectorsPulseWidthWithAProjector) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  camera::ic_testing::TestProjector projector;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  constexpr uint64_t kClock = 7663872;
  struct Case {
    bool withProjector;
    uint64_t us;
  } const cases[] = {{true, 3000}, {false, 51739}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.withProjector);
    h.Do([&] {
      rig.ic->AttachDevice(eICDeviceStrobe, c.withProjector ? &projector : nullptr);
      EXPECT_EQ(Stream(rig.ic), 0u);
    });
    h.Tick(20);
    uint32_t const before = rig.ic->ManualUpdates();
    h.Do([&] {
      uint32_t const p[5] = {0xCA1B, 256 | 256u << 16, 256, 0, 0};
      EXPECT_EQ(rig.ic->Post(eCICCmdManualExposureGainSet, 0, 1, p, sizeof p), 0u);
    });
    h.Tick(510);
    ASSERT_EQ(rig.ic->ManualUpdates(), before + 1);
    EXPECT_EQ(rig.ic->LastManualUpdate().exposure, kClock * c.us / 1000000);
    StopAndWait(h, rig);
  }
  DoToTheEnd(h, [&] {
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
  });
}

// The frame-rate command on the loop's state: mode 0 only slows the stream
// down; a rate that shortens the frame below the exposure cuts the
// exposure to four lines short of the frame.
TEST(CameraICMainMachine, AFrameRateCommandKeepsTheExposureInsideTheFrame) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CPipe* ae = nullptr;
  CBufferPoolStatic* records = nullptr;
  h.Run([&] {
    rig.Make();
    ae = new CPipe("AEOut", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
    records = Pool("AERecords", 2, 8192);
  });
  h.Tick(2);
  // Before the stream's first frame there is no exposure to keep: nothing.
  h.Do([&] {
    uint32_t const p[2] = {256, 1};
    EXPECT_EQ(rig.ic->Post(eCICCmdManualFrameRateSet, 0, 1, p, sizeof p), 0u);
  });
  h.Tick(510);
  EXPECT_EQ(rig.ic->ManualUpdates(), 0u);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(100);
  constexpr uint32_t kLine = 2348, kMinLines = 3264, kMaxRate = 512;
  h.Do([&] {
    sICAEUpdate d;
    d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
    d.exposure = 4000 * kLine;  // longer than the mode's shortest frame
    d.analog = 512;
    EXPECT_EQ(camera::ic_testing::PostDecision(*ae, records->Get(0), d), 0u);
  });
  h.Tick(10);
  struct Case {
    char const* what;
    uint16_t rate;
    uint32_t mode;
    bool applied;
    uint32_t lines, exposure;
  } const cases[] = {
      {"mode 0, slower than now: ignored", 256, 0, false, 0, 0},
      {"mode 0, faster: the exposure's lines, the exposure four lines short", 4 * 256, 0, true, 4000, 3996 * kLine},
      {"mode 1, slower: the rate's lines", 256, 1, true, kMaxRate * kMinLines / 256, 4000 * kLine},
      {"rate 0: the larger of the minimum and the exposure", 0, 1, true, 4000, 3996 * kLine},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t const before = rig.ic->ManualUpdates();
    h.Do([&] {
      uint32_t const p[2] = {c.rate, c.mode};
      EXPECT_EQ(rig.ic->Post(eCICCmdManualFrameRateSet, 0, 1, p, sizeof p), 0u);
    });
    h.Tick(510);
    EXPECT_EQ(rig.ic->ManualUpdates(), before + (c.applied ? 1 : 0));
    if (!c.applied) continue;
    sICAEUpdate const& u = rig.ic->LastManualUpdate();
    EXPECT_EQ(u.flags, 0x1E);
    EXPECT_EQ(u.lines, c.lines);
    EXPECT_EQ(u.exposure, c.exposure);
    EXPECT_EQ(rig.ic->Manual().frameRate, c.rate);
  }
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    rig.ic->BindInput(0, 0, 0, nullptr);
    rig.Destroy();
    delete ae;
    delete records;
  });
}

// The setters that store a value, with their edges; records too short for
// their payload read zeros and break nothing.
TEST(CameraICMainMachine, StoringSettersAndTheirEdges) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  DoToTheEnd(h, [&] {
    auto post = [&](uint32_t id, std::initializer_list<uint32_t> words) {
      std::vector<uint32_t> v(words);
      return rig.ic->Post(id, 0, 1, v.data(), v.size() * 4);
    };
    EXPECT_EQ(post(eCICCmdSensorInterfaceConfig, {1, 1, 1, 1}), 0u);
    EXPECT_EQ(rig.ic->Manual().sifBits, 16u);
    EXPECT_EQ(rig.ic->Manual().sifConfig, uint64_t{1} << 16 | uint64_t{1} << 32 | uint64_t{1} << 36 | uint64_t{1} << 48);
    // Bit 48 makes the output's raw frames compressed.
    EXPECT_TRUE(rig.ic->OutputDescriptor().compressed);
    EXPECT_EQ(post(eCICCmdSensorInterfaceConfig, {0, 1, 0, 0}), 0u);
    EXPECT_FALSE(rig.ic->OutputDescriptor().compressed);
    EXPECT_EQ(rig.ic->Manual().sifBits, 8u);
    // A record that ends before the bit: not compressed.
    EXPECT_EQ(post(eCICCmdSensorInterfaceConfig, {1, 1, 1, 1}), 0u);
    EXPECT_EQ(post(eCICCmdSensorInterfaceConfig, {1, 1, 1}), 0u);
    EXPECT_FALSE(rig.ic->OutputDescriptor().compressed);
    EXPECT_EQ(post(eCICCmdSensorInterfaceConfig, {7, 0, 0, 0}), 0u);
    EXPECT_EQ(rig.ic->Manual().sifBits, 14u);
    // The bits per pixel of each pixel format, unpacked and packed.
    struct Bits {
      uint32_t format, pack, bits;
    } const bitsCases[] = {{0, 0, 8}, {1, 0, 10}, {2, 0, 12}, {15, 0, 16}, {3, 0, 14},
                           {0, 1, 8}, {2, 1, 16}, {15, 1, 16}, {3, 2, 14}};
    for (Bits const& b : bitsCases) {
      EXPECT_EQ(post(eCICCmdSensorInterfaceConfig, {b.format, b.pack, 0, 0}), 0u);
      EXPECT_EQ(rig.ic->Manual().sifBits, b.bits) << b.format << " " << b.pack;
    }
    EXPECT_EQ(rig.ic->Manual().sifConfig & (uint64_t{0x7F} << 49), 0u);
    EXPECT_EQ(post(eCICCmdMultiCamFOVDeltaSet, {2048u | 512u << 16}), 0u);
    float const fov[4] = {2.0f, 0.5f, 0.5f, 2.0f};
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(rig.ic->Manual().fov[k], fov[k]) << k;
    yomble::testing::Clear();
    EXPECT_EQ(post(eCICCmdMultiCamFOVDeltaSet, {2048u}), 0u);
    EXPECT_FLOAT_EQ(rig.ic->Manual().fov[1], 0.5f) << "a zero delta keeps the factors";
    EXPECT_NE(yomble::testing::Captured().find("WRN: IC0: field-of-view delta 2048 x 0 refused"), std::string::npos);
    EXPECT_EQ(post(eCICCmdSetfileInfoSet, {0x11, 0x22}), 0u);
    EXPECT_EQ(CImageCaptureOska::SetfileMainVersion(0), 0x11u);
    EXPECT_EQ(CImageCaptureOska::SetfileSubVersion(0), 0x22u);
    EXPECT_EQ(CImageCaptureOska::SetfileMainVersion(4), 0u);
    EXPECT_EQ(post(eCICCmdInitFrameRateSet, {15 * 256}), 0u);
    EXPECT_EQ(rig.ic->Manual().initFrameRate, 15u * 256);
    EXPECT_EQ(rig.ic->Manual().frameRate, 15u * 256);
    EXPECT_EQ(post(eCICCmdTestPatternConfig, {1u | 3u << 16}), 0u);
    EXPECT_EQ(rig.ic->Manual().testPattern, 3);
    EXPECT_EQ(post(eCICCmdTestPatternConfig, {0}), 0u);
    EXPECT_EQ(rig.ic->Manual().testPattern, -1);
    // A focus position without a focus device: the request noted, the
    // error said.
    yomble::testing::Clear();
    EXPECT_EQ(post(eCICCmdFocusPositionSet, {5, 100}), 0u);
    EXPECT_EQ(rig.ic->Manual().focusRequest, 5u);
    EXPECT_EQ(rig.ic->Manual().focusPosition, 0);
    EXPECT_NE(yomble::testing::Captured().find("IC0: There is no AF driver!"), std::string::npos);
    // Not streaming, the manual exposure and gains are only stored.
    EXPECT_EQ(post(eCICCmdManualExposureGainSet, {33000, 300 | 400u << 16, 500, 0, 0}), 0u);
    EXPECT_EQ(rig.ic->Manual().exposureUs, 33000u);
    EXPECT_EQ(rig.ic->Manual().sensorDigital, 400);
    EXPECT_EQ(rig.ic->Manual().digital, 500);
    // Every queued id with an empty payload: nothing breaks, every record
    // comes back.
    for (uint32_t id : {4u, 6u, 10u, 16u, 18u, 20u, 21u, 22u, 23u, 24u, 25u, 30u, 42u, 45u, 62u, 88u, 92u, 93u, 101u,
                        102u, 119u, 133u, 152u, 153u, 163u, 164u, 166u, 167u, 196u})
      EXPECT_EQ(rig.ic->Post(id, 0, 1, nullptr, 0), 0u) << id;
    EXPECT_EQ(rig.ic->Commands().Free(), CICCommandQueue::kRecords);
    // The gain commands (21, 22, 23) and the projector exposure build their
    // record streaming or not; without a frame nothing is queued.
    EXPECT_EQ(rig.ic->ManualUpdates(), 4u);
    EXPECT_EQ(rig.ic->AEQueue().Size(), 0u);
    rig.Destroy();
  });
}

// --- The flash -------------------------------------------------------------------

// A strobe that records what the flash asks of it.
class TestStrobe : public CStrobeDriver {
 public:
  TestStrobe() : CStrobeDriver("Strobe", nullptr, nullptr, nullptr, 0x63) {}
  int Reset() override { return 0; }
  int Standby(bool on) override { return standbys += on ? 1 : 0, 0; }
  void PowerOff() override {}
  void SetStrobe(uint32_t pair) override { strobes.push_back(pair); }
  void DurationGet(uint32_t* a, uint32_t* b) override {
    *a = longest;
    *b = shortest;
  }
  uint32_t GetCStrMax() override { return 0x1234; }
  // The strobe's brightness ratio of its main flash to its pre-flash, 8.8
  // (3.33), of the pairs it is asked about.
  uint32_t gStrLookup(uint32_t pre, uint32_t str) override {
    lookups.push_back({pre, str});
    return 852;
  }
  void SetPreFlash(uint32_t v) override { preflash = v; }
  void SetDebugEntry(uint32_t v) override { limits.push_back({'D', v}); }
  uint32_t LEDMainFlashCurrentLimitSet(uint16_t which, uint16_t v) override {
    limits.push_back({'M', v});
    return CStrobeDriver::LEDMainFlashCurrentLimitSet(which, v);
  }
  uint32_t LEDPreFlashCurrentLimitSet(uint16_t, uint16_t v) override { return limits.push_back({'P', v}), 0; }
  uint32_t LEDTorchCurrentLimitSet(uint16_t, uint16_t v) override { return limits.push_back({'T', v}), 0; }
  uint32_t LEDFlashlightCurrentLimitSet(uint16_t, uint16_t v) override { return limits.push_back({'F', v}), 0; }
  void Resume() override { ++resumes; }
  uint32_t StrobePulseCountGet(bool) override { return pulses; }
  // Its pair 0x1234 drives 300 mA in all, 200 mA of them through LED 1.
  void LEDConvertStrobeRegisterToCurrents(uint32_t pair, uint32_t* a, uint32_t* b) override {
    converted.push_back(pair);
    *a = pair == 0x1234 ? 300 : 0;
    *b = pair == 0x1234 ? 200 : 0;
  }
  void CCTEstimateSet(uint16_t cct) { preFlashCCT = cct; }
  int standbys = 0, resumes = 0;
  uint32_t pulses = 0;
  uint32_t preflash = 0, longest = 0xFFFFFFFF, shortest = 0;
  std::vector<uint32_t> strobes, converted;
  std::vector<std::pair<uint32_t, uint32_t>> lookups;
  std::vector<std::pair<char, uint32_t>> limits;  // the debug entry and current limits set
};

// A strobe with a temperature status and a module LED calibration.
class CalibratedStrobe : public TestStrobe {
 public:
  uint32_t StrobeNTCStatusGet() override { return ++ntcReads, ntc; }
  void CalibrationSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    ledCalib.type = 2;
    ledCalib.value[0] = a, ledCalib.value[1] = b, ledCalib.value[2] = c, ledCalib.value[3] = d;
  }
  uint32_t ntc = 0x5A;
  int ntcReads = 0;
};

// A module without a focus actuator that knows its fixed focal length.
class PinHoleSensor : public CImageSensorDummy {
 public:
  PinHoleSensor(float length, bool valid) : CImageSensorDummy("pinhole", nullptr), length(length), valid(valid) {}
  float GetFixedPinHoleFocalLength(bool& v) override { return v = valid, length; }
  float length;
  bool valid;
};

// One frame's host metadata, filled from a buffer lent dirty (0xA5): on a
// flash frame the main section carries the module's LED calibration at
// 640 to 647 (0 without a strobe), on any other frame those bytes stay as
// lent; the AE section's flash-on byte at 5226; without a focus actuator
// the fixed focal length in 16.16 at 608 and its valid flag at 756 (a
// length the sensor does not know: 0 and 0). With the host polling the
// strobe's temperature status, frame 0 of a 30 fps stream reads it (a
// multiple of the rate), and a rate under 1 fps reads it on flash frames
// only.
TEST(CameraICCaptureOska, TheHostMetadataCarriesTheLEDCalibrationTheFixedFocalLengthAndFlashOn) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    CalibratedStrobe strobe;
    strobe.CalibrationSet(7000, 7500, 18000, 2000);
    uint8_t const poll[4] = {1};
    EXPECT_EQ(rig.ic->Post(eCICCmdStrobeNTCStatusGetEnable, 0, 1, poll, sizeof poll), 0u);
    struct Case {
      char const* name;
      bool flash, withStrobe;
      uint32_t rate;  // 8.8
      float length;
      bool valid;
      uint16_t calibration[4];  // 0xA5A5: left as lent
      uint32_t focal;
      uint8_t focalValid, flashOn, ntc;
    } const cases[] = {
        {"flash frame with a calibrated strobe", true, true, 0, 4.25f, true, {7000, 7500, 18000, 2000}, 278528, 1, 1,
         0x5A},
        {"flash frame without a strobe", true, false, 0, 2.5f, true, {0, 0, 0, 0}, 163840, 1, 1, 0},
        {"frame without flash", false, true, 0, 3.0f, false, {0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5}, 196608, 0, 0, 0},
        {"frame 0 at 30 fps", false, true, 7680, 3.0f, false, {0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5}, 196608, 0, 0, 0x5A},
        {"focal length unknown", false, false, 7680, 0.0f, false, {0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5}, 0, 0, 0, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      PinHoleSensor pin(c.length, c.valid);
      rig.ic->AttachDevice(eICDeviceImageSensor, &pin);
      rig.ic->AttachDevice(eICDeviceStrobe, c.withStrobe ? &strobe : nullptr);
      rig.ic->MetaBufferGet();
      sICFrameMeta* m = rig.ic->MetaBuffers().FrameMeta();
      ASSERT_NE(m, nullptr);
      m->ae.mainFlash = c.flash ? 1 : 0;
      m->frameRate = c.rate;
      CBuffer* b = rig.host->Get(0);
      ASSERT_NE(b, nullptr);
      std::memset(b->Data(0), 0xA5, b->Size(0));
      rig.ic->UpdateHostMetaData(b);
      auto const* h8 = static_cast<uint8_t const*>(b->Data(0));
      auto u16 = [&](size_t at) { return static_cast<uint32_t>(h8[at] | h8[at + 1] << 8); };
      auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
      uint32_t const s0 = 268, s2 = 268 + 760 + 4280;
      for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(u16(s0 + 640 + 2 * k), c.calibration[k]) << k;
      EXPECT_EQ(u16(s0 + 648 - 10), 0xA5A5u);  // 638, before them
      EXPECT_EQ(u32(s0 + 608), c.focal);
      EXPECT_EQ(h8[s0 + 756], c.focalValid);
      EXPECT_EQ(h8[s2 + 5226], c.flashOn);
      EXPECT_EQ(h8[s0 + 460], c.ntc);
      EXPECT_EQ(h8[s2 + 5227], 0xA5u);
      b->Release(false, false);
      rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
      rig.ic->AttachDevice(eICDeviceImageSensor, rig.ic->dummy);
    }
    rig.Destroy();
  });
}

// With a focus actuator the module's focal length is not its fixed one:
// 608 stays as lent and the valid flag is 0.
TEST(CameraICCaptureOska, AModuleWithAFocusActuatorReportsNoFixedFocalLength) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  FocusRig f;
  h.Run([&] { f.Make(true); });
  h.Tick(2);
  h.Do([&] {
    PinHoleSensor pin(4.25f, true);
    f.rig.ic->AttachDevice(eICDeviceImageSensor, &pin);
    f.rig.ic->MetaBufferGet();
    CBuffer* b = f.rig.host->Get(0);
    ASSERT_NE(b, nullptr);
    std::memset(b->Data(0), 0xA5, b->Size(0));
    f.rig.ic->UpdateHostMetaData(b);
    auto const* h8 = static_cast<uint8_t const*>(b->Data(0));
    uint32_t focal = 0;
    std::memcpy(&focal, h8 + 268 + 608, 4);
    EXPECT_EQ(focal, 0xA5A5A5A5u);
    EXPECT_EQ(h8[268 + 756], 0u);
    b->Release(false, false);
    f.rig.ic->AttachDevice(eICDeviceImageSensor, f.rig.ic->dummy);
    f.Destroy();
  });
}

// Streamed frames with the host polling the strobe's temperature status
// (command 38): the status is at 460 of the frames whose number is a
// multiple of the whole frame rate, 0 on the others, and the strobe is not
// asked for those; without polling it is 0 and never asked. The lens
// service's debug block fills section 12 (its version word 0x00010001 and
// no moves), the power section says it has no reading (0 at 2),
// section 34 is cleared whole, the second-exposure section has its flag
// and enable clear (0 at 0 and 2) and the second curve's ratio word 0x1000
// at 22, the split-photodiode section its word 1 at 8 and the mode off (0
// at 38); the bytes beside them stay as lent.
TEST(CameraICCaptureOska, TheStrobesTemperatureStatusIsReadOnceASecondWhileTheHostPollsIt) {
  for (bool polling : {true, false}) {
    SCOPED_TRACE(polling ? "polling" : "not polling");
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    rig.hostSize = 21000;
    CalibratedStrobe strobe;
    CLensService* lenses = nullptr;
    h.Run([&] {
      lenses = new CLensService("LensService", nullptr);
      rig.Make();
      rig.sink->keepHost = true;
      std::vector<CBuffer*> lent;
      while (CBuffer* b = rig.host->BufferInPoolGet() ? rig.host->Get(0) : nullptr) lent.push_back(b);
      for (CBuffer* b : lent) {
        std::memset(b->Data(0), 0xA5, b->Size(0));
        b->Release(false, false);
      }
    });
    h.Tick(2);
    h.Do([&] {
      rig.ic->AttachDevice(eICDeviceStrobe, &strobe);
      for (uint32_t section : {12u, 33u, 34u, 54u, 59u})
        EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0502, section), 0u);
      uint8_t const on[4] = {static_cast<uint8_t>(polling ? 1 : 0)};
      EXPECT_EQ(rig.ic->Post(eCICCmdStrobeNTCStatusGetEnable, 0, 1, on, sizeof on), 0u);
      EXPECT_EQ(Stream(rig.ic), 0u);
    });
    h.Tick(2600);
    h.Do([&] {
      ASSERT_GE(rig.sink->frames.size(), 4u);
      int due = 0;
      for (Frame const& f : rig.sink->frames) {
        std::vector<uint8_t> const& b = f.hostBytes;
        ASSERT_GE(b.size(), 20372u);
        auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        auto section = [&](uint32_t n) { return u32(20 + 4 * n); };
        uint32_t const number = u32(12), s0 = section(0), whole = u32(s0 + 48) >> 8;
        SCOPED_TRACE(number);
        ASSERT_GE(whole, 2u);
        bool const read = polling && number % whole == 0;
        due += read ? 1 : 0;
        EXPECT_EQ(b[s0 + 460], read ? 0x5Au : 0u);
        EXPECT_EQ(b[s0 + 459], 0u);  // the channel's high byte
        uint32_t const s12 = section(12), s33 = section(33), s34 = section(34);
        ASSERT_NE(s12, 0u);
        ASSERT_NE(s33, 0u);
        ASSERT_NE(s34, 0u);
        EXPECT_EQ(u32(s12), 0x00010001u);
        EXPECT_EQ(u16(s12 + 4), 0u);
        EXPECT_EQ(u16(s12 + 1592), 0xA5A5u);
        EXPECT_EQ(u16(s33), 0xA5A5u);
        EXPECT_EQ(u16(s33 + 2), 0u);
        EXPECT_TRUE(std::all_of(b.begin() + s34, b.begin() + s34 + 1216, [](uint8_t v) { return v == 0; }));
        uint32_t const s54 = section(54), s59 = section(59);
        ASSERT_NE(s54, 0u);
        ASSERT_NE(s59, 0u);
        EXPECT_EQ(u32(s54), 0u);
        EXPECT_EQ(u32(s54 + 4), 0xA5A5A5A5u);
        EXPECT_EQ(u16(s54 + 20), 0xA5A5u);
        EXPECT_EQ(u16(s54 + 22), 0x1000u);
        EXPECT_EQ(u32(s59 + 4), 0xA5A5A5A5u);
        EXPECT_EQ(u32(s59 + 8), 1u);
        EXPECT_EQ(b[s59 + 37], 0xA5u);
        EXPECT_EQ(b[s59 + 38], 0u);
        EXPECT_EQ(b[s59 + 39], 0xA5u);
        EXPECT_EQ(b[s0 + 43], 0u);
      }
      // The frame still in flight may be one that read it too.
      EXPECT_GE(strobe.ntcReads, due);
      EXPECT_LE(strobe.ntcReads, due + 1);
      EXPECT_EQ(due > 0, polling);
    });
    StopAndWait(h, rig);
    h.Do([&] {
      rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
      rig.Destroy();
      delete lenses;
    });
  }
}

// The flash request's strobe load: a load up to 0x10000 that differs
// from the strobe's sets its main-flash limit (bits 8-23) and is said; one
// above is said and leaves the strobe's limit as it was.
TEST(CameraICFlash, TheFlashRequestsStrobeLoadIsBoundedAt0x10000) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  TestStrobe strobe;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  auto flash = [&](uint32_t load) {
    struct {
      uint16_t mode;
      uint16_t pad;
      uint32_t words[6];
    } p{1, 0, {30, 0, load, 0, 0, 77}};
    return rig.ic->Post(eCICCmdDoFlash, 0, 1, &p, sizeof p);
  };
  h.Do([&] {
    rig.ic->AttachDevice(eICDeviceStrobe, &strobe);
    yomble::testing::Clear();
    EXPECT_EQ(flash(0x2300), 0u);
    EXPECT_NE(yomble::testing::Captured().find("CIC_CMD_DO_FLASH: camStrobeMaxLoad : 0x00002300\n"), std::string::npos)
        << yomble::testing::Captured();
    EXPECT_EQ(strobe.limits, (std::vector<std::pair<char, uint32_t>>{{'M', 0x23}}));
  });
  // The stop ends the flash request.
  h.Do([&] { EXPECT_EQ(rig.ic->CaptureStop(0, 2000), 0u); });
  h.Tick(10);
  EXPECT_EQ(rig.ic->FlashState(), eICFlashOff);
  h.Do([&] {
    yomble::testing::Clear();
    EXPECT_EQ(flash(0x10001), 0u);
    EXPECT_NE(yomble::testing::Captured().find("CIC_CMD_DO_FLASH: camStrobeMaxLoad > 0x10000\n"), std::string::npos)
        << yomble::testing::Captured();
    EXPECT_EQ(strobe.limits.size(), 1u);
    EXPECT_EQ(rig.ic->CaptureStop(0, 2000), 0u);
  });
  h.Tick(10);
  DoToTheEnd(h, [&] {
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
  });
}

// A focus actuator that records the controls the host's properties set.
class ControlledActuator : public TestActuator {
 public:
  int FocusARCControlSet(uint32_t v) override { return calls.push_back("ARC " + std::to_string(v)), 0; }
  void FocusDACLimitingEnable(bool on) override { calls.push_back(std::string("DAC ") + (on ? "1" : "0")); }
  int FocusISRCEnableSet(bool on) override { return calls.push_back(std::string("ISRC ") + (on ? "1" : "0")), 0; }
  int FocusEnable(bool on, uint16_t v) override {
    return calls.push_back(std::string("Enable ") + (on ? "1 " : "0 ") + std::to_string(v)), 0;
  }
  void FocusMacroLimitingMode(uint32_t v) override { calls.push_back("Macro " + std::to_string(v)); }
  uint32_t IDGet() const override { return 0x5844; }
  std::vector<std::string> calls;
};

// The focus actuator's properties (written: each reaches the actuator
// once, 0x071D's low half the switch and its high half the argument; read:
// 0, nothing reaches it; nothing without an actuator), and 0x0541 with 7,
// which takes the strobe back up as after a resume.
TEST(CameraICCaptureOska, TheFocusActuatorsPropertiesAndTheStrobesResume) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  ControlledActuator actuator;
  TestStrobe strobe;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    struct Case {
      uint32_t property, value;
      char const* call;
    } const cases[] = {
        {0x071A, 3, "ARC 3"},          {0x071B, 2, "DAC 1"},           {0x071B, 0, "DAC 0"},
        {0x071C, 1, "ISRC 1"},         {0x071C, 0, "ISRC 0"},          {0x071D, 0x00070001, "Enable 1 7"},
        {0x071D, 0x00090000, "Enable 0 9"}, {0x0735, 2, "Macro 2"},
    };
    for (bool attached : {false, true}) {
      rig.ic->AttachDevice(eICDeviceFocus, attached ? &actuator : nullptr);
      // The host metadata names the actuator (main section word 4), 0
      // without one.
      CBuffer* b = rig.host->Get(0);
      ASSERT_NE(b, nullptr);
      std::memset(b->Data(0), 0xA5, b->Size(0));
      rig.ic->UpdateHostMetaData(b);
      uint32_t id = 0;
      std::memcpy(&id, static_cast<uint8_t const*>(b->Data(0)) + 268 + 4, sizeof id);
      EXPECT_EQ(id, attached ? 0x5844u : 0u);
      b->Release(false, false);
      for (Case const& c : cases) {
        SCOPED_TRACE(c.call);
        actuator.calls.clear();
        EXPECT_EQ(rig.ic->PropertyWrite(0, c.property, c.value), 0u);
        if (attached) {
          ASSERT_EQ(actuator.calls.size(), 1u);
          EXPECT_EQ(actuator.calls[0], c.call);
        } else {
          EXPECT_TRUE(actuator.calls.empty());
        }
        uint32_t v = 0xABCD;
        actuator.calls.clear();
        EXPECT_EQ(rig.ic->PropertyRead(0, c.property, &v), 0u);
        EXPECT_EQ(v, 0u);
        EXPECT_TRUE(actuator.calls.empty());
      }
    }
    rig.ic->AttachDevice(eICDeviceFocus, nullptr);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 7), 0u);  // no strobe: nothing
    rig.ic->AttachDevice(eICDeviceStrobe, &strobe);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 7), 0u);
    EXPECT_EQ(strobe.resumes, 1);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 6), 0u);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 11), 0u);
    EXPECT_EQ(strobe.resumes, 1);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
  });
}

// A sensor that records what the sensor's properties ask of it.
class PropertySensor : public CImageSensorDummy {
 public:
  PropertySensor() : CImageSensorDummy("props", nullptr) {}
  void SifrSkipRatioSet(uint32_t v) override { calls.push_back("SkipSet " + std::to_string(v)); }
  uint32_t SifrSkipRatioGet() override { return 0x77; }
  uint16_t HdrRatioGet() override { return 0x300; }
  void SidebandDisable(uint32_t v) override { calls.push_back("Sideband " + std::to_string(v)); }
  std::vector<std::string> calls;
};

// The sensor's properties: 0x0570 writes the secondary read-out's skip
// ratio and reads it back from the sensor, 0x0504 reads the sensor's HDR
// ratio, 0x0540 sets its sync mode, 0x070F switches its side-band data off;
// without a sensor each gives 0 and reaches nothing.
TEST(CameraICCaptureOska, TheSensorsPropertiesReachTheSensor) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  PropertySensor sensor;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    CDeviceDriver* const own = rig.ic->Device(eICDeviceImageSensor);
    for (bool attached : {true, false}) {
      SCOPED_TRACE(attached);
      rig.ic->AttachDevice(eICDeviceImageSensor, attached ? &sensor : nullptr);
      sensor.calls.clear();
      uint32_t v = 0xABCD;
      EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0570, 3), 0u);
      EXPECT_EQ(rig.ic->PropertyRead(0, 0x0570, &v), 0u);
      EXPECT_EQ(v, attached ? 0x77u : 0u);
      EXPECT_EQ(rig.ic->PropertyRead(0, 0x0504, &v), 0u);
      EXPECT_EQ(v, attached ? 0x300u : 0u);
      EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0540, 2), 0u);
      if (attached) {
        EXPECT_EQ(sensor.SyncModeGet(), 2u);
      }
      EXPECT_EQ(rig.ic->PropertyWrite(0, 0x070F, 5), 0u);
      std::vector<std::string> const want =
          attached ? std::vector<std::string>{"SkipSet 3", "Sideband 5"} : std::vector<std::string>{};
      EXPECT_EQ(sensor.calls, want);
    }
    rig.ic->AttachDevice(eICDeviceImageSensor, own);
    rig.Destroy();
  });
}

// The board's bus controller 2 for the sensor bus property (no other bus
// on this board), and the board's placeholder bus.
CSMBusController* BoardBusTwo(unsigned long number) {
  static CSMBusControllerDummy two("BoardSmb02", nullptr);
  return number == 2 ? &two : nullptr;
}
CSMBusController* BoardPlaceholder() {
  static CSMBusControllerDummy placeholder("BoardDummySmb", nullptr);
  return &placeholder;
}

// Property 0x0599: 0xFFFF moves the sensor onto the placeholder bus (the
// board's; without one, the capture's own), another bus gives it back its
// own and makes the board's controller of that bus the channel's I2C
// controller; a bus the board has not is refused with nothing moved; a
// read gives the bus.
TEST(CameraICCaptureOska, TheSensorBusPropertyMovesTheSensorsBus) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  PropertySensor sensor;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    auto const saved = CImageCaptureOska::board.bus;
    CImageCaptureOska::board.bus = &BoardBusTwo;
    CDeviceDriver* const own = rig.ic->Device(eICDeviceImageSensor);
    CDeviceDriver* const i2c = rig.ic->Device(eICDeviceBus);
    rig.ic->AttachDevice(eICDeviceImageSensor, &sensor);
    CSMBusController* const sensorsOwn = sensor.BusControllerGet();
    uint32_t v = 0;
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0599, 0xFFFF), 0u);
    ASSERT_NE(sensor.BusControllerGet(), nullptr);
    EXPECT_NE(sensor.BusControllerGet(), sensorsOwn);
    EXPECT_TRUE(sensor.BusControllerGet()->IsDummy());
    EXPECT_EQ(rig.ic->PropertyRead(0, 0x0599, &v), 0u);
    EXPECT_EQ(v, 0xFFFFu);
    // Refused: the sensor stays on the dummy, the bus word as it was.
    CSMBusController* const dummy = sensor.BusControllerGet();
    EXPECT_NE(rig.ic->PropertyWrite(0, 0x0599, 4), 0u);
    EXPECT_NE(rig.ic->PropertyWrite(0, 0x0599, 0xFFFE), 0u);
    EXPECT_EQ(sensor.BusControllerGet(), dummy);
    EXPECT_EQ(rig.ic->PropertyRead(0, 0x0599, &v), 0u);
    EXPECT_EQ(v, 0xFFFFu);
    EXPECT_EQ(rig.ic->Device(eICDeviceBus), i2c);
    // Bus 2: the sensor's own controller back, the board's bus 2 the
    // channel's; bus 1, which the board has not, keeps the channel's.
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0599, 2), 0u);
    EXPECT_EQ(sensor.BusControllerGet(), sensorsOwn);
    EXPECT_EQ(rig.ic->Device(eICDeviceBus), BoardBusTwo(2));
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0599, 0xFFFF), 0u);
    EXPECT_EQ(sensor.BusControllerGet(), dummy) << "the one dummy again";
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0599, 1), 0u);
    EXPECT_EQ(sensor.BusControllerGet(), sensorsOwn);
    EXPECT_EQ(rig.ic->Device(eICDeviceBus), BoardBusTwo(2));
    EXPECT_EQ(rig.ic->PropertyRead(0, 0x0599, &v), 0u);
    EXPECT_EQ(v, 1u);
    // With the board's placeholder the sensor goes onto that one.
    CImageCaptureOska::board.placeholderBus = &BoardPlaceholder;
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0599, 0xFFFF), 0u);
    EXPECT_EQ(sensor.BusControllerGet(), BoardPlaceholder());
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0599, 2), 0u);
    EXPECT_EQ(sensor.BusControllerGet(), sensorsOwn);
    CImageCaptureOska::board.placeholderBus = nullptr;
    // Without a sensor the dummy has no one to take.
    rig.ic->AttachDevice(eICDeviceImageSensor, nullptr);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0599, 0xFFFF), 0u);
    EXPECT_EQ(sensor.BusControllerGet(), sensorsOwn);
    rig.ic->AttachDevice(eICDeviceImageSensor, own);
    rig.ic->AttachDevice(eICDeviceBus, i2c);
    CImageCaptureOska::board.bus = saved;
    rig.Destroy();
  });
}

// The strobe's property rows: the debug entry and the eight overrides
// (write only, each logged, the current limits sent to the strobe);
// nothing without a strobe. The projector's words: with a projector the
// frame-skipping interval sets its frame-skip (one fewer).
TEST(CameraICCaptureOska, TheStrobesOverridesAndTheProjectorsFrameSkip) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  TestStrobe strobe;
  camera::ic_testing::TestProjector projector;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    struct Case {
      uint32_t property, value;
      char const* line;  // null: nothing logged
      char call;         // 0: nothing sent to the strobe
    } const cases[] = {
        {0x3000, 9, nullptr, 'D'},
        {0x3101, 1, "ISP_PROPERTY_IC_STROBE_NTC_ENABLE: value: 0x1", 0},
        {0x3102, 2, "ISP_PROPERTY_IC_STROBE_NTC_OVERRIDE: value: 0x2", 0},
        {0x3103, 3, "ISP_PROPERTY_IC_STROBE_IVFM_OVERRIDE: value: 0x3", 0},
        {0x3104, 40, "ISP_PROPERTY_IC_STROBE_STROBE_CURRENT_OVERRIDE: value: 0x28", 'M'},
        {0x3105, 41, "ISP_PROPERTY_IC_STROBE_PREFLASH_CURRENT_OVERRIDE: value: 0x29", 'P'},
        {0x3106, 42, "ISP_PROPERTY_IC_STROBE_MOVIETORCH_CURRENT_OVERRIDE: value: 0x2a", 'T'},
        {0x3107, 43, "ISP_PROPERTY_IC_STROBE_FLASHLIGHT_CURRENT_OVERRIDE: value: 0x2b", 'F'},
        {0x3108, 1, "ISP_PROPERTY_IC_STROBE_TX_PIN_FORCE_DISABLE: value: 0x1", 0},
    };
    for (bool attached : {false, true}) {
      rig.ic->AttachDevice(eICDeviceStrobe, attached ? &strobe : nullptr);
      for (Case const& c : cases) {
        SCOPED_TRACE(c.property);
        yomble::testing::CaptureLogger();
        strobe.limits.clear();
        EXPECT_EQ(rig.ic->PropertyWrite(0, c.property, c.value), 0u);
        std::string const log = yomble::testing::Captured();
        bool const logged = c.line && log.find(c.line) != std::string::npos;
        EXPECT_EQ(logged, attached && c.line != nullptr) << log;
        if (attached && c.call) {
          ASSERT_EQ(strobe.limits.size(), 1u);
          EXPECT_EQ(strobe.limits[0].first, c.call);
          EXPECT_EQ(strobe.limits[0].second, c.value);
        } else {
          EXPECT_TRUE(strobe.limits.empty());
        }
        // Reads give 0 and change nothing.
        uint32_t v = 0xABCD;
        strobe.limits.clear();
        EXPECT_EQ(rig.ic->PropertyRead(0, c.property, &v), 0u);
        EXPECT_EQ(v, 0u);
        EXPECT_TRUE(strobe.limits.empty());
      }
    }
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    // Without a projector 0x0509 sets the intervals.
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0509, 3), 0u);
    EXPECT_EQ(rig.ic->Properties().skipInterval, 3u);
    EXPECT_EQ(rig.ic->Properties().ProjectorFrameSkip(), 0u);
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    ASSERT_NE(rig.ic->Projector(), nullptr);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0509, 5), 0u);
    EXPECT_EQ(rig.ic->Properties().ProjectorFrameSkip(), 4u);
    EXPECT_EQ(rig.ic->Properties().skipInterval, 3u) << "the intervals are kept";
    uint32_t v = 0;
    EXPECT_EQ(rig.ic->PropertyRead(0, 0x05A4, &v), 0u);
    EXPECT_EQ(v, 4u);
    // A 0 is an interval again.
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0509, 0), 0u);
    EXPECT_EQ(rig.ic->Properties().skipInterval, 0u);
    EXPECT_EQ(rig.ic->Properties().ProjectorFrameSkip(), 4u);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
  });
}

// Property 0x0731: a non-zero write makes the script the host loaded the
// projector's control table; 0, a read, or no projector leave it loaded.
TEST(CameraICCaptureOska, TheProjectorScriptPropertyEnablesTheLoadedScript) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  camera::ic_testing::TestProjector projector;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    // Without a projector: nothing to enable.
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0731, 1), 0u);
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    CICProjector* const p = rig.ic->Projector();
    ASSERT_NE(p, nullptr);
    std::string const text = "0 1500 0 0 9 3000\n0 1000 0 0 7 2000\n";
    ASSERT_EQ(p->ScriptSet(0, text.data(), static_cast<uint32_t>(text.size())), 0u);
    ASSERT_EQ(p->ScriptCount(), 2u);
    uint32_t const before = p->TableCount();
    uint32_t v = 1;
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0731, 0), 0u);
    EXPECT_EQ(rig.ic->PropertyRead(0, 0x0731, &v), 0u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(p->ScriptCount(), 2u) << "still loaded";
    EXPECT_EQ(p->TableCount(), before);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0731, 1), 0u);
    EXPECT_EQ(p->ScriptCount(), 0u);
    EXPECT_EQ(p->TableCount(), 2u);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
  });
}

// A frame-timing script's gains reach the channel's sensor: each start of
// frame applies the gain of the script's entry at its position (value 3
// of its line), then moves on, wrapping at the end.
TEST(CameraICCaptureOska, TheFrameTimingScriptsGainsReachTheSensor) {
  struct GainSensor : RecordingSensor {
    uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override {
      gains.push_back(gain);
      return 0;
    }
    std::vector<uint16_t> gains;
  };
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  GainSensor* sensor = nullptr;
  camera::ic_testing::TestProjector projector;
  h.Run([&] {
    rig.sensor = sensor = new GainSensor;
    rig.Make();
  });
  h.Tick(2);
  h.Do([&] {
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    std::string const text = "#!framelength\n0 0 0 384 0 0 0 0 0 0 0 0\n0 0 0 512 0 0 0 0 0 0 0 0\n";
    ASSERT_EQ(rig.ic->Projector()->ScriptSet(0, text.data(), static_cast<uint32_t>(text.size())), 0u);
    ASSERT_EQ(rig.ic->Projector()->TimingCount(), 2u);
    sensor->gains.clear();
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  // 2 fps: three starts of frame by 1600 ms.
  h.Tick(1600);
  h.Do([&] {
    std::vector<uint16_t> scripted;
    for (uint16_t g : sensor->gains)
      if (g == 384 || g == 512) scripted.push_back(g);
    ASSERT_GE(scripted.size(), 3u);
    EXPECT_EQ(scripted[0], 384u);
    EXPECT_EQ(scripted[1], 512u);
    EXPECT_EQ(scripted[2], 384u);
    EXPECT_EQ(rig.ic->Projector()->Gain(), scripted.back());
  });
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
  });
}

// The host's projector script (122) on a channel without a projector is
// refused with its line and loads nothing; with one it is loaded.
TEST(CameraICCaptureOska, AProjectorScriptWithoutAProjectorIsRefused) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  camera::ic_testing::TestProjector projector;
  constexpr size_t kWindow = 4096;
  auto* window = static_cast<char*>(
      mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  ASSERT_NE(window, MAP_FAILED);
  std::string const text = "0 1500 0 0 9 3000\n";
  std::memcpy(window, text.data(), text.size());
  uint32_t const args[2] = {static_cast<uint32_t>(text.size()),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window))};
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  DoToTheEnd(h, [&] {
    IOProcessorWindowSet(reinterpret_cast<uintptr_t>(window), kWindow);
    EXPECT_EQ(rig.ic->Post(eCICCmdProjectorScriptSet, 0, 1, args, sizeof args), CICFilterBase::kRefused);
    EXPECT_NE(yomble::testing::Captured().find("IC0 ERROR: ch 0, no projector for the script\n"), std::string::npos);
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    EXPECT_EQ(rig.ic->Projector()->Script(), nullptr);
    EXPECT_EQ(rig.ic->Post(eCICCmdProjectorScriptSet, 0, 1, args, sizeof args), 0u);
    EXPECT_EQ(rig.ic->Projector()->ScriptCount(), 1u);
    IOProcessorWindowSet(0, 0);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
  });
  munmap(window, kWindow);
}

// Property 0x05A2, the debug flags: read back as written; bit 19 turning
// on asks the projector's torch for mode 4, turning off for mode 5, and is
// not kept without a projector.
TEST(CameraICCaptureOska, TheDebugFlagsKeepTheirBitsAndBit19TurnsTheProjectorsTorch) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  camera::ic_testing::TestProjector projector;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    constexpr uint32_t kTorch = 1u << 19;
    uint32_t v = 0;
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x05A2, kTorch | 2), 0u);
    EXPECT_EQ(rig.ic->PropertyRead(0, 0x05A2, &v), 0u);
    EXPECT_EQ(v, 2u);  // no projector: bit 19 is not kept
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    ASSERT_NE(rig.ic->Projector(), nullptr);
    projector.codes.clear();
    struct Step {
      uint32_t flags;
      std::vector<uint32_t> codes;
    } const steps[] = {{kTorch | 2, {4}}, {kTorch | 3, {4}}, {1, {4, 5}}, {0, {4, 5}}, {kTorch, {4, 5, 4}}};
    for (Step const& k : steps) {
      SCOPED_TRACE(k.flags);
      EXPECT_EQ(rig.ic->PropertyWrite(0, 0x05A2, k.flags), 0u);
      EXPECT_EQ(projector.codes, k.codes);
      EXPECT_EQ(rig.ic->PropertyRead(0, 0x05A2, &v), 0u);
      EXPECT_EQ(v, k.flags);
    }
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
  });
}

// Property 0x0541 with 10 resets the board's power supply; a read, or
// another value, does not.
int powerResets = 0;
int CountPowerReset() { return ++powerResets, 0; }

TEST(CameraICCaptureOska, ThePowerSupplyIsResetByItsDeviceResetValue) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    auto const saved = CImageCaptureOska::board.powerReset;
    CImageCaptureOska::board.powerReset = &CountPowerReset;
    powerResets = 0;
    uint32_t v = 0;
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 10), 0u);
    EXPECT_EQ(powerResets, 1);
    EXPECT_EQ(rig.ic->PropertyRead(0, 0x0541, &v), 0u);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 9), 0u);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 11), 0u);
    EXPECT_EQ(powerResets, 1);
    CImageCaptureOska::board.powerReset = nullptr;
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x0541, 10), 0u);  // no supply: nothing
    CImageCaptureOska::board.powerReset = saved;
    rig.Destroy();
  });
}

// The traces of the flash (331 to 350), in the order they were sent.
std::vector<uint32_t> FlashTraces() {
  std::vector<uint32_t> ids;
  for (std::string const& call : Recorder::Instance().Calls()) {
    if (call.rfind("TracePost2Host(8, 8, ", 0) != 0) continue;
    uint32_t const id = static_cast<uint32_t>(std::stoul(call.substr(21)));
    if (id >= 331 && id <= 350) ids.push_back(id);
  }
  return ids;
}

TEST(CameraICFlash, TheTableHasItsStatesAndAnAbortInEveryBusyState) {
  std::vector<uint32_t> states;
  size_t rows = 0;
  bool inState = false;
  std::vector<uint32_t> withAbort;
  uint32_t current = 0;
  for (sCFSMElem const* e = kICFlashMachine; e->kind != eCFSMEnd; ++e) {
    if (e->kind == eCFSMState) {
      states.push_back(current = e->id);
      inState = true;
    } else if (inState && e->kind == eCFSMTransition) {
      ++rows;
      if (e->id == eICFlashEventAbort) {
        EXPECT_EQ(e->destination, static_cast<uint32_t>(eICFlashOff)) << current;
        withAbort.push_back(current);
      }
    }
  }
  EXPECT_EQ(states.size(), 14u);
  EXPECT_EQ(rows, 42u) << "41 rows and the abort of state 10";
  // Every state but the off state takes the abort (10 too: a stop there
  // leaves no flash behind).
  std::sort(withAbort.begin(), withAbort.end());
  std::vector<uint32_t> busy;
  for (uint32_t s = 1; s < 14; ++s) busy.push_back(s);
  EXPECT_EQ(withAbort, busy);
}

// A whole flash on a strobe: the pre-flash under the loop's exposure and
// white balance, the main flash over the strobe's high period, the
// cool-down of 200 ms when the strobe cannot say; the traces in order; a
// capture preparation sent during the flash waits until the cool-down
// ends; a second request while busy is refused.
TEST(CameraICFlash, AFlashRunsItsPhasesAndTracesAndCoolsDown) {
  // The strobe's high period and duty: two frames and a strobe that cannot
  // say (200 ms); three frames with a duty of 50 at 2 fps (two frames
  // counted: 2 x 25600000 / (50 x 512) = 2000 ms), with the final-frame
  // trace 347.
  struct Case {
    uint32_t hiPeriod, longest, shortest, coolDownMs;
    std::vector<uint32_t> traces;
    // The request's stabilisation mode and the wait it gives from the
    // pre-flash to the main flash (30 ms asked; modes 1 and 8 wait 50).
    uint32_t oisMode, mainDelayMs;
  } const cases[] = {
      {2, 0xFFFFFFFF, 0, 200, {332, 331, 333, 336, 339, 340, 341, 342, 343, 344, 345, 346, 348, 349, 350}, 0, 30},
      {3, 0, 50, 2000, {332, 331, 333, 336, 339, 340, 341, 342, 343, 344, 345, 346, 347, 348, 349, 350}, 1, 50},
      {2, 0xFFFFFFFF, 0, 200, {332, 331, 333, 336, 339, 340, 341, 342, 343, 344, 345, 346, 348, 349, 350}, 8, 50},
      {2, 0xFFFFFFFF, 0, 200, {332, 331, 333, 336, 339, 340, 341, 342, 343, 344, 345, 346, 348, 349, 350}, 9, 30},
  };
  for (Case const& flashCase : cases) {
    SCOPED_TRACE(flashCase.hiPeriod);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    TestStrobe strobe;
    strobe.pulses = 3;
    // Currents left from before: the main flash sets those of its pair.
    strobe.StrobeCurrentSet(1, 2);
    strobe.CCTEstimateSet(4500);
    // A stabiliser on the channel; the lens controller's pipe is bound but
    // full (its reader never takes), so each mode switch sent to it is a
    // line at debug level 20.
    camera::ic_testing::Ois ois;
    CPipe *ae = nullptr, *awb = nullptr, *lens = nullptr;
    CFilter lensReader("LensReader", nullptr, 50, 1, 0, 0);
    CBufferPoolStatic* records = nullptr;
    h.Run([&] {
      rig.Make();
      ae = new CPipe("AEOut", nullptr, 4);
      awb = new CPipe("AWBOut", nullptr, 4);
      ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
      ASSERT_EQ(rig.ic->BindInput(0, 0, 2, awb), 0u);
      lens = new CPipe("IC2Lens", nullptr, 1);
      lens->AttachFilter(&lensReader);
      yombleMsg filler{};
      filler.header = yombleMsg::Header(eYombleMsgData, 0, 0);
      ASSERT_EQ(lens->Post(&filler, 0), 0u);
      ASSERT_EQ(rig.ic->BindOutput(0, 0, CImageCaptureOska::kOutLens, lens), 0u);
      records = Pool("Records", 4, 8192);
    });
    h.Tick(2);
    strobe.longest = flashCase.longest;
    strobe.shortest = flashCase.shortest;
    h.Do([&] {
      rig.ic->AttachDevice(eICDeviceStrobe, &strobe);
      rig.ic->StabiliserAttach(&ois);
      rig.ic->DbgLevelSet(20);
      CStrobeDriver::strobe_hi_period_frames = flashCase.hiPeriod;
      EXPECT_EQ(Stream(rig.ic), 0u);
    });
    auto switchLines = [] {
      std::string const log = yomble::testing::Captured();
      std::string const line = "IC0: Not able to send message to LensController!\n";
      size_t n = 0;
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
      return n;
    };
    size_t const linesBefore = switchLines();
    auto modeSwitches = [&] { return switchLines() - linesBefore; };
    bool const oisFlash = flashCase.oisMode == 1 || flashCase.oisMode == 8;
    h.Tick(100);
    // A decision with its flash mark (1 the pre-flash measured, 2 the main
    // flash's exposure).
    auto decision = [&](uint8_t mark) {
      h.Do([&] {
        sICAEUpdate d;
        d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
        d.exposure = 1000 * 2348;
        d.analog = 512;
        CBuffer* b = records->Get(0);
        ASSERT_NE(b, nullptr);
        // The result's lux (the first word read by the white balance).
        sAEFilterOutput lux{};
        lux.meta.base.lux[0] = 321;
        std::memcpy(static_cast<uint8_t*>(b->Data(0)) + offsetof(sAEFilterOutput, meta) +
                        offsetof(sAEMetaData, lux),
                    lux.meta.base.lux, sizeof lux.meta.base.lux);
        EXPECT_EQ(camera::ic_testing::PostDecision(*ae, b, d, true, mark), 0u);
      });
      h.Tick(1);
    };
    // A white-balance record made on `frame`.
    auto whiteBalance = [&](uint32_t frame) {
      h.Do([&] { EXPECT_EQ(camera::ic_testing::PostWhiteBalance(*awb, records->Get(0), frame), 0u); });
      h.Tick(1);
    };
    Recorder::Instance().Reset();
    h.Do([&] {
      struct {
        uint16_t mode;
        uint16_t pad;
        uint32_t words[6];
      } p{1, 0, {30, flashCase.oisMode, 0, 0, 0, 77}};
      EXPECT_EQ(rig.ic->Post(eCICCmdDoFlash, 0, 1, &p, sizeof p), 0u);
      EXPECT_EQ(rig.ic->FlashState(), eICFlashRequested);
      EXPECT_TRUE(rig.ic->FlashInProgress());
      // Busy: refused, the reply at 44 says so.
      sCIOObjectCmd record;
      EXPECT_EQ(rig.ic->Post(eCICCmdDoFlash, 0, 1, &p, sizeof p, -1, &record), CICFilterBase::kRefused);
      int32_t status = 0;
      std::memcpy(&status, record.msg.cmd.args + 16 + 28, sizeof status);
      EXPECT_EQ(status, -1);
    });
    // The capture preparation waits for the flash.
    Pending prepare;
    prepare.Go(h, [&] {
      uint32_t type = 1;
      return rig.ic->Post(eCICCmdCapturePrepare, 0, 1, &type, sizeof type);
    });
    // The frame's end starts the pre-flash (the strobe's pre-flash on).
    h.Tick(500);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashPreflash1);
    EXPECT_EQ(strobe.preflash, 0x1234u) << "the request's pre-flash values are 0: the torch goes on";
    EXPECT_EQ(rig.ic->Flash().record.aePhase, 2u);
    // Updates that did not measure the pre-flash (an ordinary decision, a
    // white balance before the exposure measured) leave it running.
    decision(0);
    whiteBalance(0xFFFFFFFFu);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashPreflash1);
    EXPECT_EQ(rig.ic->Flash().record.aePhase, 2u);
    decision(1);
    EXPECT_EQ(rig.ic->Flash().record.aePhase, 3u);
    // The white balance's record of a frame from before it was asked to
    // measure (AWB phase 2) does not end the pre-flash; one of a frame
    // that asked does.
    for (int k = 0; k < 8 && !rig.ic->Flash().awbAsked; ++k) h.Tick(125);
    ASSERT_TRUE(rig.ic->Flash().awbAsked);
    uint32_t const asked = rig.ic->Flash().awbFrom;
    ASSERT_GT(asked, 0u);
    whiteBalance(asked - 1);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashPreflash1);
    whiteBalance(asked);
    // Pre-flash done: the strobe in stand-by, the wait to the main flash.
    EXPECT_EQ(rig.ic->FlashState(), eICFlashMainDelay);
    EXPECT_EQ(strobe.standbys, 1);
    EXPECT_EQ(rig.ic->Flash().timerMs, flashCase.mainDelayMs);
    // Modes 1 and 8 switch the stabiliser to the flash's mode.
    EXPECT_EQ(modeSwitches(), oisFlash ? 1u : 0u);
    h.Tick(static_cast<int>(flashCase.mainDelayMs) - 2);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashMainDelay);
    h.Tick(3);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashMainAE);
    // Only the main flash's exposure moves the main-flash state on.
    decision(1);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashMainAE);
    decision(2);
    // The main flash's exposure goes out at the frame ends that follow, the
    // strobe fires over two frames of its high period, then the cool-down.
    for (int k = 0; k < 16 && rig.ic->FlashState() != eICFlashCoolDown; ++k) h.Tick(250);
    ASSERT_EQ(strobe.strobes.size(), 1u);
    EXPECT_EQ(strobe.strobes[0], 0x1234u);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashCoolDown);
    EXPECT_EQ(rig.ic->Flash().timerMs, flashCase.coolDownMs);
    EXPECT_EQ(rig.ic->Flash().record.aePhase, 1u);
    EXPECT_FALSE(prepare.done);
    // The main flash asked the strobe for the currents of its pair.
    EXPECT_EQ(strobe.converted, std::vector<uint32_t>{0x1234u});
    // A cool-down longer than a frame: its first frame end switches the
    // stabiliser back.
    if (flashCase.coolDownMs > 1000) {
      h.Tick(600);
      EXPECT_EQ(rig.ic->FlashState(), eICFlashCoolDown);
      EXPECT_EQ(modeSwitches(), oisFlash ? 2u : 0u);
    }
    h.Tick(static_cast<int>(flashCase.coolDownMs) + 1);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashOff);
    EXPECT_TRUE(prepare.done);
    EXPECT_EQ(prepare.status, 0u);
    EXPECT_FALSE(rig.ic->FlashInProgress());
    EXPECT_EQ(FlashTraces(), flashCase.traces);
    // The frames carried the flash to the exposure and white-balance
    // filters: the pre-flash's strobe states, the main flash's lit frames
    // (the main-flash byte; strobe 6, the final one 1), no flash after;
    // the result's lux.
    h.Tick(1100);
    // The first frame end after the main flash switches the stabiliser
    // back, once; its mode is then 4.
    EXPECT_EQ(modeSwitches(), oisFlash ? 2u : 0u);
    EXPECT_EQ(rig.ic->Flash().oisMode, oisFlash ? 4u : flashCase.oisMode);
    std::vector<Frame> const& frames = rig.sink->frames;
    auto seen = [&](auto pick) {
      std::vector<uint32_t> v;
      for (Frame const& f : frames)
        if (v.empty() || v.back() != pick(f)) v.push_back(pick(f));
      return v;
    };
    std::vector<uint32_t> const strobes = seen([](Frame const& f) { return f.strobe; });
    ASSERT_GE(strobes.size(), 3u);
    // Every frame carries the pre-flash's two ratios for the exposure
    // filter: the strobe's brightness ratio of its main-flash pair to the
    // pre-flash pair it has lit (asked once the pre-flash is on) and the
    // pre-flash scale 1.0; before the first pre-flash both 1.0.
    ASSERT_FALSE(strobe.lookups.empty());
    EXPECT_EQ(strobe.lookups[0], (std::pair<uint32_t, uint32_t>{0, 0x1234}));
    bool preflashSeen = false;
    for (Frame const& f : frames) {
      preflashSeen = preflashSeen || f.strobe == 2;
      EXPECT_EQ(f.preflashValues[0], preflashSeen ? 852u : 256u) << "strobe state " << f.strobe;
      EXPECT_EQ(f.preflashValues[1], 256u) << "strobe state " << f.strobe;
    }
    EXPECT_TRUE(preflashSeen);
    EXPECT_EQ(strobes.front(), 1u);
    EXPECT_EQ(strobes.back(), 1u);
    EXPECT_NE(std::find(strobes.begin(), strobes.end(), 2u), strobes.end());
    EXPECT_NE(std::find(strobes.begin(), strobes.end(), 6u), strobes.end());
    size_t lit = 0, flashStills = 0, lastLit = 0, still = frames.size(), hostLit = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
      Frame const& f = frames[k];
      // The host's main section: the strobe's currents and estimate on the
      // frames its flash byte marks, no currents on the others; the
      // strobe's pulse count on every frame.
      SCOPED_TRACE(k);
      EXPECT_EQ(f.hostPulses, 3u);
      if (f.flashByte == 1) {
        ++hostLit;
        EXPECT_EQ(f.hostCurrents[0], 300u);
        EXPECT_EQ(f.hostCurrents[1], 200u);
        EXPECT_EQ(f.hostCCT, 4500u);
      } else {
        EXPECT_EQ(f.hostCurrents[0], 0u);
        EXPECT_EQ(f.hostCurrents[1], 0u);
      }
      if (f.mainFlash == 1) {
        ++lit;
        lastLit = k;
        EXPECT_TRUE(f.strobe == 6 || f.strobe == 1) << f.strobe;
      }
      if (f.flashStill == 1) {
        ++flashStills;
        still = k;
        EXPECT_EQ(f.mainFlash, 1) << "a flash still the main flash did not light";
      } else {
        EXPECT_EQ(f.flashStill, 0) << "frame " << k;
      }
      EXPECT_GE(f.flashPhase, 1u);
      EXPECT_LE(f.flashPhase, 6u);
    }
    EXPECT_GE(lit, 1u) << "the main flash lit a frame";
    EXPECT_GE(hostLit, 1u) << "the host saw a flash frame";
    // The last frame it lit is the frame history's flash still, the only
    // one.
    EXPECT_EQ(flashStills, 1u);
    EXPECT_EQ(still, lastLit);
    std::vector<uint32_t> const phases = seen([](Frame const& f) { return uint32_t{f.flashPhase}; });
    EXPECT_NE(std::find(phases.begin(), phases.end(), 3u), phases.end()) << "after the first pre-flash's update";
    EXPECT_EQ(frames.back().flashPhase, 1u);
    EXPECT_EQ(frames.back().awbLux, 321u);
    // A stop while the next flash's pre-flash is lit: the strobe goes back
    // to standby and the record's phases are those of no flash.
    h.Do([&] {
      uint32_t p[7] = {};
      EXPECT_EQ(rig.ic->Post(eCICCmdDoFlash, 0, 1, p, sizeof p), 0u);
    });
    for (int k = 0; k < 8 && rig.ic->FlashState() != eICFlashPreflash1; ++k) h.Tick(125);
    ASSERT_EQ(rig.ic->FlashState(), eICFlashPreflash1);
    int const standbys = strobe.standbys;
    StopAndWait(h, rig);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashOff);
    EXPECT_EQ(strobe.standbys, standbys + 1) << "the pre-flash left lit by the stop";
    EXPECT_EQ(rig.ic->Flash().record.aePhase, 1u);
    EXPECT_EQ(rig.ic->Flash().record.preflashActive, 0u);
    DoToTheEnd(h, [&] {
      rig.ic->BindInput(0, 0, 0, nullptr);
      rig.ic->BindInput(0, 0, 2, nullptr);
      rig.ic->BindOutput(0, 0, CImageCaptureOska::kOutLens, nullptr);
      rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
      rig.ic->StabiliserAttach(nullptr);
      rig.Destroy();
      delete ae;
      delete awb;
      delete lens;
      delete records;
    });
  }
  CStrobeDriver::strobe_hi_period_frames = 2;
}

// Without a strobe the flash ends at once after its main frames; a stop
// while the flash waits for the main exposure (state 10) leaves no flash
// behind: the machine is off, a new request is taken, the manual
// commands are no longer held.
// A flash with focus assist waits in its second pre-flash for the focus
// side: SignalFlashAFDone(false) leaves it there, true takes its AF step
// (exposure and focus phases 4, the marker cleared). While no flash runs
// the marker is only kept.
TEST(CameraICFlash, TheFocusSidesDoneTakesTheSecondPreflashsFocusStep) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  TestStrobe strobe;
  TestActuator focus;
  CPipe *ae = nullptr, *awb = nullptr;
  CBufferPoolStatic* records = nullptr;
  h.Run([&] {
    rig.Make();
    ae = new CPipe("AEOut", nullptr, 4);
    awb = new CPipe("AWBOut", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 2, awb), 0u);
    records = Pool("Records", 4, 8192);
  });
  h.Tick(2);
  h.Do([&] {
    rig.ic->AttachDevice(eICDeviceStrobe, &strobe);
    rig.ic->AttachDevice(eICDeviceFocus, &focus);
    // Idle: the marker kept, nothing posted.
    rig.ic->SignalFlashAFDone(true);
    EXPECT_EQ(rig.ic->Flash().focusDone, 1u);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashOff);
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(100);
  auto decision = [&](uint8_t mark) {
    h.Do([&] {
      sICAEUpdate d;
      d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
      d.exposure = 1000 * 2348;
      d.analog = 512;
      CBuffer* b = records->Get(0);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(camera::ic_testing::PostDecision(*ae, b, d, true, mark), 0u);
    });
    h.Tick(1);
  };
  auto whiteBalance = [&](uint32_t frame) {
    h.Do([&] { EXPECT_EQ(camera::ic_testing::PostWhiteBalance(*awb, records->Get(0), frame), 0u); });
    h.Tick(1);
  };
  h.Do([&] {
    struct {
      uint16_t mode;
      uint16_t pad;
      uint32_t words[6];
    } p{0x101, 0, {30, 0, 0, 0, 0, 77}};  // focus assist (bit 8)
    EXPECT_EQ(rig.ic->Post(eCICCmdDoFlash, 0, 1, &p, sizeof p), 0u);
  });
  h.Tick(500);
  ASSERT_EQ(rig.ic->FlashState(), eICFlashPreflash1);
  EXPECT_EQ(rig.ic->Flash().focusDone, 0u) << "the pre-flash starts without a done focus";
  decision(1);
  for (int k = 0; k < 8 && !rig.ic->Flash().awbAsked; ++k) h.Tick(125);
  ASSERT_TRUE(rig.ic->Flash().awbAsked);
  whiteBalance(rig.ic->Flash().awbFrom);
  ASSERT_EQ(rig.ic->FlashState(), eICFlashPreflash2);
  EXPECT_EQ(rig.ic->Flash().record.afPhase, 2u);
  h.Do([&] { rig.ic->SignalFlashAFDone(false); });
  h.Tick(1);
  EXPECT_EQ(rig.ic->FlashState(), eICFlashPreflash2);
  EXPECT_EQ(rig.ic->Flash().record.afPhase, 2u) << "not done: no focus step";
  h.Do([&] { rig.ic->SignalFlashAFDone(true); });
  h.Tick(1);
  EXPECT_EQ(rig.ic->FlashState(), eICFlashPreflash2);
  EXPECT_EQ(rig.ic->Flash().record.afPhase, 4u);
  EXPECT_EQ(rig.ic->Flash().record.aePhase, 4u);
  EXPECT_EQ(rig.ic->Flash().focusDone, 0u);
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    rig.ic->AttachDevice(eICDeviceFocus, nullptr);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
  });
}

TEST(CameraICFlash, AFlashWithoutStrobeEndsAtOnceAndAStopLeavesNoFlash) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CPipe *ae = nullptr, *awb = nullptr;
  CBufferPoolStatic* records = nullptr;
  h.Run([&] {
    rig.Make();
    ae = new CPipe("AEOut", nullptr, 4);
    awb = new CPipe("AWBOut", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 2, awb), 0u);
    records = Pool("Records", 4, 8192);
  });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(100);
  auto flash = [&] {
    h.Do([&] {
      uint32_t p[7] = {0, 0, 0, 0, 0, 0, 0};
      EXPECT_EQ(rig.ic->Post(eCICCmdDoFlash, 0, 1, p, sizeof p), 0u);
    });
  };
  auto decision = [&](uint8_t mark) {
    h.Do([&] {
      sICAEUpdate d;
      d.flags = sICAEUpdate::kAnalog;
      d.analog = 300;
      EXPECT_EQ(camera::ic_testing::PostDecision(*ae, records->Get(0), d, false, mark), 0u);
    });
    h.Tick(1);
  };
  // The pre-flash measured: the exposure's update, then the white
  // balance's on a frame that asked for it.
  auto preflashMeasured = [&] {
    decision(1);
    for (int k = 0; k < 8 && !rig.ic->Flash().awbAsked; ++k) h.Tick(125);
    EXPECT_TRUE(rig.ic->Flash().awbAsked);
    h.Do([&] {
      EXPECT_EQ(camera::ic_testing::PostWhiteBalance(*awb, records->Get(0), rig.ic->Flash().awbFrom), 0u);
    });
    h.Tick(1);
  };
  flash();
  h.Tick(500);
  preflashMeasured();
  h.Tick(1);  // a delay of 0 is over at once
  EXPECT_EQ(rig.ic->FlashState(), eICFlashMainAE);
  decision(2);
  for (int k = 0; k < 12 && rig.ic->FlashState() != eICFlashOff; ++k) h.Tick(250);
  EXPECT_EQ(rig.ic->FlashState(), eICFlashOff) << "no strobe: no cool-down";
  EXPECT_FALSE(rig.ic->FlashInProgress());
  // Its main frames lit nothing: none is a flash still. Without a strobe
  // the pre-flash's two ratios the frames carry are 1.0.
  size_t mainFrames = 0;
  for (Frame const& f : rig.sink->frames) {
    mainFrames += f.mainFlash == 1;
    EXPECT_EQ(f.flashStill, 0) << "an unlit frame marked as the flash still";
    EXPECT_EQ(f.preflashValues[0], 256u);
    EXPECT_EQ(f.preflashValues[1], 256u);
  }
  EXPECT_GE(mainFrames, 1u);
  // Again, with stabilisation mode 8 on a channel with a stabiliser, and a
  // stop while the main exposure is awaited: the stabiliser, switched to
  // the flash's mode at the pre-flash's end, is switched back.
  camera::ic_testing::Ois ois;
  h.Do([&] {
    rig.ic->StabiliserAttach(&ois);
    uint32_t p[7] = {0, 0, 8, 0, 0, 0, 0};
    EXPECT_EQ(rig.ic->Post(eCICCmdDoFlash, 0, 1, p, sizeof p), 0u);
  });
  h.Tick(500);
  preflashMeasured();
  EXPECT_TRUE(rig.ic->Flash().oisSwitched);
  h.Tick(51);  // mode 8 waits 50 ms
  // The main exposure decision: the context is ready at once, the
  // exposure not before the next frame boundary.
  h.Do([&] {
    sICAEUpdate d;
    d.flags = sICAEUpdate::kAnalog;
    d.analog = 300;
    EXPECT_EQ(camera::ic_testing::PostDecision(*ae, records->Get(0), d, false, 2), 0u);
  });
  h.Tick(1);
  EXPECT_EQ(rig.ic->FlashState(), eICFlashMainWaitExposure);
  EXPECT_TRUE(rig.ic->FlashInProgress());
  StopAndWait(h, rig);
  EXPECT_EQ(rig.ic->FlashState(), eICFlashOff);
  EXPECT_FALSE(rig.ic->FlashInProgress());
  EXPECT_FALSE(rig.ic->Flash().oisSwitched);
  EXPECT_EQ(rig.ic->Flash().oisMode, 4u);
  h.Do([&] { rig.ic->StabiliserAttach(nullptr); });
  h.Do([&] {
    uint32_t p[7] = {};
    EXPECT_EQ(rig.ic->Post(eCICCmdDoFlash, 0, 1, p, sizeof p), 0u);
    EXPECT_EQ(rig.ic->FlashState(), eICFlashRequested);
    // A malformed request (no payload) is taken with zeros; its channel
    // must be the filter's.
    EXPECT_EQ(rig.ic->Post(eCICCmdDoFlash, 2, 1, nullptr, 0), CICFilterBase::kRefused);
  });
  DoToTheEnd(h, [&] {
    rig.ic->BindInput(0, 0, 0, nullptr);
    rig.ic->BindInput(0, 0, 2, nullptr);
    rig.Destroy();
    delete ae;
    delete awb;
    delete records;
  });
}

// --- Devices ---------------------------------------------------------------------

TEST(CameraICDevices, CalibrationMemoryLayoutsByFormat) {
  struct Case {
    uint32_t format, layout;
    uint32_t offsets[4], sizes[4], window;
  } const cases[] = {
      {1, 1, {0, 31, 49, 558}, {30, 18, 477, 465}, 32},
      {2, 2, {0, 31, 49, 558}, {30, 18, 477, 465}, 32},
      {3, 3, {0, 31, 49, 558}, {30, 18, 477, 465}, 32},
      {4, 4, {0, 31, 49, 654}, {30, 18, 477, 369}, 128},
      {0, 255, {}, {}, 0},
      {5, 255, {}, {}, 0},
      {0xFF, 255, {}, {}, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.format);
    sICNvmLayout const l = CICNvmLayoutOf(c.format);
    EXPECT_EQ(l.layout, c.layout);
    EXPECT_EQ(l.Loads(), c.layout != 255);
    for (unsigned k = 0; k < 4; ++k) {
      EXPECT_EQ(l.offset[k], c.offsets[k]) << k;
      EXPECT_EQ(l.size[k], c.sizes[k]) << k;
      // Every section lies inside its 1024-byte block.
      EXPECT_LE(l.offset[k] + l.size[k], sICNvmLayout::kBlock);
    }
    EXPECT_EQ(l.parsed[0], c.layout == 255 ? 0u : 32u);
    EXPECT_EQ(l.window, c.window);
  }
}

// A calibration memory served from an image, counting its reads.
class ImageMemory : public CNVStorageON24LS128_256 {
 public:
  explicit ImageMemory(std::vector<uint8_t> image)
      : CNVStorageON24LS128_256("NV", nullptr, nullptr, static_cast<uint32_t>(image.size())), image(std::move(image)) {}
  uint32_t Read(int offset, uint8_t* data, unsigned int length) override {
    reads.push_back({offset, length});
    if (offset < 0 || static_cast<size_t>(offset) >= image.size()) return 0;
    size_t const n = std::min<size_t>(length, image.size() - static_cast<size_t>(offset));
    std::memcpy(data, image.data() + offset, n);
    return 1;
  }
  uint32_t Write(int offset, uint8_t const*, unsigned int length) override {
    writes.push_back({offset, length});
    return 1;
  }
  std::vector<uint8_t> image;
  std::vector<std::pair<int, unsigned>> reads, writes;
};

TEST(CameraICDevices, TheAmbientLightWindowRefusesWhatLiesOutside) {
  ImageMemory memory(std::vector<uint8_t>(4096, 0x5A));
  CNVStorageWindow window("IC0DispAlsCal", nullptr, &memory, 526, 32);
  EXPECT_EQ(window.Size(), 32u);
  uint8_t data[64];
  std::memset(data, 0xEE, sizeof data);
  struct Case {
    int offset;
    uint32_t length;
    uint32_t result;
  } const cases[] = {
      {30, 4, 0}, {-1, 1, 0}, {33, 0, 0}, {0x7FFFFFFF, 2, 0}, {0, 0xFFFFFFFF, 0}, {0, 32, 1}, {31, 1, 1}, {32, 0, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.offset);
    size_t const before = memory.reads.size();
    EXPECT_EQ(window.Read(c.offset, data, c.length), c.result);
    EXPECT_EQ(memory.reads.size(), before + c.result);
    if (c.result) {
      EXPECT_EQ(memory.reads.back().first, 526 + c.offset);
    }
    EXPECT_EQ(window.Write(c.offset, data, c.length), c.result);
  }
  EXPECT_EQ(data[40], 0xEE) << "nothing past what was asked";
  EXPECT_EQ(window.Read(0, nullptr, 4), 0u);
}

// The memory's layout from its first byte, its sections laid out (named
// by the filter) and loaded block by block until they validate, or four
// blocks at most; an unknown layout lays the sections out and loads
// nothing; a blank memory is left alone.
TEST(CameraICDevices, TheCalibrationMemoryIsLaidOutAndLoadedByItsLayout) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  DoToTheEnd(h, [&] {
    struct Case {
      uint8_t first;
      uint32_t layout, window, blocks;
      bool sections;
    } const cases[] = {
        {1, 1, 32, 4, true}, {4, 4, 128, 4, true}, {9, 255, 0, 0, true}, {0, 255, 0, 0, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.first));
      std::vector<uint8_t> image(4096, 0);
      image[0] = c.first;
      ImageMemory memory(image);
      rig.ic->NVStorageAttach(&memory);
      EXPECT_EQ(rig.ic->NvmLayout().layout, c.layout);
      EXPECT_EQ(rig.ic->NvBlocksRead(), c.blocks);
      ASSERT_EQ(rig.ic->NvSection(0) != nullptr, c.sections);
      if (c.sections) {
        EXPECT_STREQ(rig.ic->NvSection(0)->Name(), "IC0SerialNumber");
        EXPECT_STREQ(rig.ic->NvSection(3)->Name(), "IC0Dpc");
        ASSERT_NE(rig.ic->NvWindow(), nullptr);
        EXPECT_EQ(rig.ic->NvWindow()->Size(), c.window);
      }
      // The blocks are read whole, from block x 1024.
      for (size_t b = 0; b < c.blocks; ++b) {
        ASSERT_LT(b + 1, memory.reads.size());
        EXPECT_EQ(memory.reads[b + 1].first, static_cast<int>(b * 1024));
        EXPECT_EQ(memory.reads[b + 1].second, 1024u);
      }
      rig.ic->NVStorageAttach(nullptr);
    }
    rig.Destroy();
  });
}

// The test mode on a channel without a sensor: the placeholder sensor
// takes the sensor's place and streams its frames; restoring the sensor
// is not supported; other ids and a swap under a stream are refused.
TEST(CameraICDevices, ThePlaceholderSensorStreamsInTheSensorsPlace) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(true, false, true); });
  h.Tick(2);
  CTuningParamService tuning;
  h.Do([&] {
    EXPECT_EQ(rig.ic->ImageSensorGet(), nullptr);
    yomble::testing::Clear();
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x05B0, 0), 0u);
    EXPECT_NE(yomble::testing::Captured().find("restore sensor back is NOT supported yet\n"), std::string::npos);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x05B0, 0x1234), CICFilterBase::kRefused);
    EXPECT_EQ(rig.ic->ImageSensorGet(), nullptr);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x05B0, 0xBEEF), 0u);
    ASSERT_NE(rig.ic->ImageSensorGet(), nullptr);
    EXPECT_STREQ(rig.ic->ImageSensorGet()->Name(), "DummySensor");
    // The channel's tuning made anew (the base's) and registered.
    ASSERT_NE(rig.ic->Tuning(), nullptr);
    EXPECT_EQ(tuning.TuningParam(0), rig.ic->Tuning());
    EXPECT_EQ(Stream(rig.ic), 0u);
    EXPECT_TRUE(rig.ic->Streaming());
    // Not under a stream.
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x05B0, 0xBEEF), CICFilterBase::kRefused);
  });
  h.Tick(1100);
  EXPECT_GE(rig.sink->frames.size(), 1u);
  EXPECT_TRUE(rig.sink->frames[0].raw && rig.sink->frames[0].host);
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// Each frame's record carries the statistics filter's AF inputs the
// capture owns: the gains the frame is taken with, its sensor mode, the
// host's gain cap (property 0x53A) as the floor of the AF gain's cap, its
// sensor's tuning id, and the tuning record's clips.
TEST(CameraICDevices, EachFramesRecordCarriesTheStatisticsFiltersAFInputs) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(true, false, true); });
  h.Tick(2);
  CTuningParamService tuning;
  uint32_t id = 0;
  h.Do([&] {
    ASSERT_EQ(rig.ic->PropertyWrite(0, 0x05B0, 0xBEEF), 0u);
    ASSERT_NE(rig.ic->Tuning(), nullptr);
    id = rig.ic->Tuning()->IDGet();
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x053A, 3072), 0u);
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(1100);
  ASSERT_GE(rig.sink->frames.size(), 2u);
  for (Frame const& f : rig.sink->frames) {
    if (!f.meta) continue;
    EXPECT_EQ(std::vector<uint16_t>(f.afGain, f.afGain + 3), std::vector<uint16_t>(f.gains, f.gains + 3));
    EXPECT_NE(f.afGain[0], 0u);
    EXPECT_EQ(f.afMode, rig.ic->ConfigIndex());
    EXPECT_EQ(f.afFloor, 3072u);
    EXPECT_EQ(f.afTuning, id);
    EXPECT_EQ(f.afClip, 1);
  }
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// --- The context switch ---------------------------------------------------------

TEST(CameraICContextSwitch, TheTablesHaveTheirStatesAndRows) {
  struct Case {
    sCFSMElem const* table;
    size_t states, rows;
  } const cases[] = {{kICContextSwitchMachine, 5, 18}, {kICContextsMachine, 8, 32}};
  for (Case const& c : cases) {
    size_t states = 0, rows = 0;
    for (sCFSMElem const* e = c.table; e->kind != eCFSMEnd; ++e) {
      if (e->kind == eCFSMState) ++states;
      if (e->kind == eCFSMTransition) ++rows;
    }
    EXPECT_EQ(states, c.states) << c.table->name;
    EXPECT_EQ(rows, c.rows) << c.table->name;
  }
}

// Normal to low light on a sensor that has a low-light configuration: the
// switch waits for the frame boundary, holds the frame loop in the
// context-switch state, moves the sensor (configuration 1, the exposure
// carried over with update id 254, the message (1, 0, 1) on output 3),
// lets its frame pass and the ISP answer, and gives the loop back; a move
// that needs no switch posts nothing to the main machine.
TEST(CameraICContextSwitch, ASwitchHoldsTheLoopForItsFrameAndTheISP) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CPipe* isp = nullptr;
  // The pipe's consumer (only its queue is read).
  CFilter reader("ISPReader", nullptr, 50, 1, 0, 0);
  h.Run([&] {
    rig.Make(true, false, false, true);
    isp = new CPipe("ISPOut", nullptr, 4);
    isp->AttachFilter(&reader);
    ASSERT_EQ(rig.ic->BindOutput(0, 0, 3, isp), 0u);
  });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(600);
  auto contexts = [&](uint32_t event) {
    h.Do([&] { EXPECT_EQ(rig.ic->Post(SimCapture::kContextsEvent, 0, 1, &event, sizeof event), 0u); });
  };
  contexts(eICCtxEventLowLight);
  EXPECT_EQ(rig.ic->ContextsState(), eICCtxLowLight);
  EXPECT_EQ(rig.ic->CSState(), eICCSRequested);
  EXPECT_EQ(rig.ic->ContextSwitchRecord().target, 1u);
  EXPECT_EQ(rig.ic->ConfigIndex(), 0u);
  // The frame's end: the switch.
  h.Tick(500);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_CONTEXT_SWITCH);
  EXPECT_EQ(rig.ic->CSState(), eICCSSwitching);
  EXPECT_EQ(rig.ic->ConfigIndex(), 1u);
  auto* sensor = static_cast<SwitchingSensor*>(rig.ic->dummy);
  EXPECT_EQ(sensor->switches, std::vector<uint32_t>{0});
  EXPECT_EQ(rig.ic->CarriedOver().frameNumber, 254);
  // The carried-over exposure is written at once: nothing of it stays queued.
  EXPECT_EQ(rig.ic->AEQueue().Size(), 0u);
  h.Do([&] {
    yombleMsg m{};
    ASSERT_EQ(isp->Pend(&m, 0), 0u);
    EXPECT_EQ(m.Class(), static_cast<uint32_t>(eYombleMsgData));
    uint32_t words[3];
    std::memcpy(words, m.data, sizeof words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 1u);
  });
  // Its frame passes; the ISP's answer completes it.
  h.Tick(500);
  EXPECT_EQ(rig.ic->CSState(), eICCSWaitIsp);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_CONTEXT_SWITCH);
  h.Do([&] {
    uint8_t configured = 1;
    EXPECT_EQ(rig.ic->Post(eCICCmdISPConfigured, 0, 1, &configured, sizeof configured), 0u);
    // A record without the flag is refused.
    EXPECT_EQ(rig.ic->Post(eCICCmdISPConfigured, 0, 1, nullptr, 0), CICFilterBase::kRefused);
  });
  EXPECT_EQ(rig.ic->CSState(), eICCSIdle);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_STARTED);
  EXPECT_EQ(rig.ic->ContextField(), 1u);
  // The loop goes on: frames are set up again (the raw pool's buffers are
  // too small for configuration 1's frames, which go without raw).
  size_t const setups = Traces(CImageCaptureOska::kTraceEnterNFP);
  h.Tick(1100);
  EXPECT_GE(Traces(CImageCaptureOska::kTraceEnterNFP), setups + 2);
  // Back to normal needs no switch on this sensor: nothing for the main
  // machine.
  int const state = rig.ic->MainState();
  contexts(eICCtxEventNormal);
  EXPECT_EQ(rig.ic->ContextsState(), eICCtxNormal);
  EXPECT_EQ(rig.ic->CSState(), eICCSIdle);
  EXPECT_EQ(rig.ic->MainState(), state);
  EXPECT_EQ(rig.ic->ContextField(), 0u);
  // The stop resets the contexts.
  contexts(eICCtxEventLowLight);
  EXPECT_EQ(rig.ic->ContextsState(), eICCtxLowLight);
  StopAndWait(h, rig);
  EXPECT_EQ(rig.ic->ContextsState(), eICCtxNormal);
  EXPECT_EQ(rig.ic->CSState(), eICCSIdle);
  DoToTheEnd(h, [&] {
    rig.ic->BindOutput(0, 0, 3, nullptr);
    isp->AttachFilter(nullptr);
    rig.Destroy();
    delete isp;
  });
}

// The exposure carried over a switch from normal to low light: the last
// decision's product (its gain and exposure) at the new configuration's
// clock and binning, in whole flicker steps of the light the decision
// names (half its period, at the new clock) once it holds one, then as the
// sensor can take it (whole shutter steps here), the gain keeping the
// product.
TEST(CameraICContextSwitch, TheCarriedOverExposureTakesWholeFlickerStepsTheSensorCanTake) {
  for (uint32_t hz : {0u, 50u, 60u}) {
    SCOPED_TRACE(hz);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    CPipe* ae = nullptr;
    CBufferPoolStatic* records = nullptr;
    h.Run([&] {
      rig.Make(true, false, false, true);
      ae = new CPipe("AEOut", nullptr, 4);
      ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
      records = Pool("Records", 4, 8192);
    });
    h.Tick(2);
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    h.Tick(600);
    uint32_t const exposure = 430000;  // pixel clocks at the normal configuration's clock
    h.Do([&] {
      sICAEUpdate d;
      d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog;
      d.exposure = exposure;
      d.analog = 512;
      CBuffer* b = records->Get(0);
      ASSERT_NE(b, nullptr);
      auto* out = static_cast<sAEFilterOutput*>(b->Data(0));
      std::memset(static_cast<void*>(out), 0, sizeof *out);
      out->meta.base.flickerFreq = hz << 16;
      EXPECT_EQ(camera::ic_testing::PostDecision(*ae, b, d, true), 0u);
    });
    h.Tick(500);
    h.Do([&] {
      uint32_t event = eICCtxEventLowLight;
      EXPECT_EQ(rig.ic->Post(SimCapture::kContextsEvent, 0, 1, &event, sizeof event), 0u);
    });
    h.Tick(500);
    ASSERT_EQ(rig.ic->ConfigIndex(), 1u);
    sCImageSensorConfig const* from = rig.ic->dummy->ConfigGet(0);
    sCImageSensorConfig const* to = rig.ic->dummy->ConfigGet(1);
    ASSERT_TRUE(from && to);
    sICAEUpdate const& c = rig.ic->CarriedOver();
    // The product at the new clock and binning (2 x 430000 x 2 here).
    double const product = 512.0 / 256.0 * exposure * to->pixelClock / from->pixelClock * to->binH / from->binH;
    EXPECT_NEAR(static_cast<double>(c.exposure) * c.analog / 256.0, product, product * 0.005);
    uint32_t const shutter = SwitchingSensor::kShutterStep;
    EXPECT_EQ(c.exposure % shutter, 0u) << c.exposure;
    if (hz == 0) {
      EXPECT_EQ(c.exposure, static_cast<uint32_t>(product) / shutter * shutter);
    } else {
      // 11 half periods at 50 Hz, 13 at 60 Hz.
      double const step = to->pixelClock / (2.0 * hz);
      double const whole = step * std::floor(product / step + 0.01);
      EXPECT_LE(c.exposure, whole);
      EXPECT_GT(c.exposure + shutter, whole) << "within a shutter step below whole flicker steps";
    }
    EXPECT_GT(c.analog, 256) << "the gain makes up the rest";
    EXPECT_EQ(c.hdrRatio, rig.ic->dummy->HdrRatioGet());
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] {
      rig.ic->BindInput(0, 0, 0, nullptr);
      rig.Destroy();
      delete ae;
      delete records;
    });
  }
}

// With the host's restore flag, the switch to the high frame rate keeps
// the frame's normal exposure and the switch back restores it as it was
// (the flag then cleared); without it the switch back carries the high
// rate's exposure over.
TEST(CameraICContextSwitch, TheNormalExposureComesBackAfterTheHighFrameRate) {
  for (bool restore : {true, false}) {
    SCOPED_TRACE(restore);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    h.Run([&] { rig.Make(true, false, false, true); });
    h.Tick(2);
    h.Do([&] {
      static_cast<SwitchingSensor*>(rig.ic->dummy)->highRate = true;
      uint8_t flag = restore ? 1 : 0;
      EXPECT_EQ(rig.ic->Post(eCICCmdHighFPSAFRestoreAEEnable, 0, 1, &flag, sizeof flag), 0u);
      EXPECT_EQ(rig.ic->Immediate().highFpsAfRestoreAe, flag);
      EXPECT_EQ(Stream(rig.ic), 0u);
    });
    h.Tick(600);
    auto contexts = [&](uint32_t event) {
      h.Do([&] { EXPECT_EQ(rig.ic->Post(SimCapture::kContextsEvent, 0, 1, &event, sizeof event), 0u); });
    };
    sICFrameMeta normal{};
    h.Do([&] {
      ASSERT_NE(rig.ic->MetaBuffers().FrameMeta(), nullptr);
      normal = *rig.ic->MetaBuffers().FrameMeta();
    });
    // Armed, then the next frame with nothing queued switches.
    contexts(eICCtxEventHighFpsArm);
    for (int k = 0; k < 8 && rig.ic->ConfigIndex() != 1u; ++k) h.Tick(250);
    ASSERT_EQ(rig.ic->ConfigIndex(), 1u);
    ASSERT_EQ(rig.ic->ContextSwitchRecord().target, 2u);
    for (int k = 0; k < 8 && rig.ic->CSState() != eICCSWaitIsp; ++k) h.Tick(250);
    h.Do([&] {
      uint8_t configured = 1;
      EXPECT_EQ(rig.ic->Post(eCICCmdISPConfigured, 0, 1, &configured, sizeof configured), 0u);
    });
    EXPECT_EQ(rig.ic->CSState(), eICCSIdle);
    // Done: back to normal.
    contexts(eICCtxEventHighFpsConfirm);
    for (int k = 0; k < 8 && rig.ic->ConfigIndex() != 0u; ++k) h.Tick(250);
    ASSERT_EQ(rig.ic->ConfigIndex(), 0u);
    EXPECT_EQ(rig.ic->ContextSwitchRecord().target, 0u);
    sICAEUpdate const& back = rig.ic->CarriedOver();
    if (restore) {
      EXPECT_EQ(back.exposure, normal.exposureCounts);
      EXPECT_EQ(back.lines, normal.frameLength);
      EXPECT_EQ(back.analog, normal.analogGain);
      EXPECT_EQ(back.sensorDigital, normal.sensorDigitalGain);
      EXPECT_EQ(back.pipelineDigital, normal.digitalGain);
      EXPECT_EQ(rig.ic->Immediate().highFpsAfRestoreAe, 0) << "the flag is cleared";
    } else {
      EXPECT_EQ(back.lines, rig.ic->dummy->ConfigGet(0)->frameLength);
      EXPECT_EQ(back.sensorDigital, 256);
    }
    EXPECT_EQ(back.frameNumber, 254);
    for (int k = 0; k < 8 && rig.ic->CSState() != eICCSWaitIsp; ++k) h.Tick(250);
    h.Do([&] {
      uint8_t configured = 1;
      EXPECT_EQ(rig.ic->Post(eCICCmdISPConfigured, 0, 1, &configured, sizeof configured), 0u);
    });
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] { rig.Destroy(); });
  }
}

// The high frame rate's steps wait for an empty update queue: armed, the
// next frame with nothing queued asks the sensor for it; reached, the next
// such frame goes back to normal.
TEST(CameraICContextSwitch, TheHighFrameRateStepsWaitForAnEmptyQueue) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(true, false, false, true); });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(100);
  auto contexts = [&](uint32_t event) {
    h.Do([&] { EXPECT_EQ(rig.ic->Post(SimCapture::kContextsEvent, 0, 1, &event, sizeof event), 0u); });
  };
  contexts(eICCtxEventHighFpsArm);
  EXPECT_EQ(rig.ic->ContextsState(), eICCtxHighFpsArmed);
  // The frame's end with an empty queue: the sensor has no high-rate
  // configuration, the context field says so.
  h.Tick(500);
  EXPECT_EQ(rig.ic->ContextsState(), eICCtxHighFpsPending);
  EXPECT_EQ(rig.ic->ContextField(), 2u);
  EXPECT_EQ(rig.ic->CSState(), eICCSIdle);
  contexts(eICCtxEventHighFpsConfirm);
  EXPECT_EQ(rig.ic->ContextsState(), eICCtxHighFps);
  h.Tick(500);
  EXPECT_EQ(rig.ic->ContextsState(), eICCtxNormal);
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// On-the-fly frames wait for the frame job's ready acknowledge; an
// interface that then does not arm holds the frame until its end (state
// 16), and the loop goes on.
TEST(CameraICMainMachine, AnOnTheFlyFrameWaitsForItsAcknowledgeAndAMissedArm) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 2, true), 0u);
    EXPECT_EQ(Stream(rig.ic), 0u);
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_OTF_ARMING);
  });
  h.Tick(100);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_OTF_ARMING) << "no acknowledge yet";
  int const gos = rig.ic->gos;
  h.Do([&] { KS_signal(rig.ic->Signal(CImageCaptureOska::kSigReadyToArm)); });
  h.Tick(1);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_PASSIVE_FRAME);
  EXPECT_EQ(rig.ic->gos, gos + 1);
  // The frame's end: done, the next frame waits again; this time the
  // interface does not arm.
  h.Tick(500);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_OTF_ARMING);
  rig.ic->armFails = true;
  h.Do([&] { KS_signal(rig.ic->Signal(CImageCaptureOska::kSigReadyToArm)); });
  h.Tick(1);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_ARM_MISSED);
  rig.ic->armFails = false;
  // The missed frame's end gives the passive frame back, whose own end
  // sets the next one up.
  h.Tick(500);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_PASSIVE_FRAME);
  h.Tick(500);
  EXPECT_EQ(rig.ic->MainState(), IC_STATE_OTF_ARMING);
  // A stop while the acknowledge never comes: the watchdog ends it.
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// The queries that fill the caller's record: the configuration (its
// clock, lines, sizes and rates), the current configuration and mode, the
// hardware, information and sensor records; without a sensor the records
// are empty; a null pointer or an unknown configuration is refused with
// the record untouched.
TEST(CameraICMainMachine, QueriesFillTheCallersRecordOrRefuse) {
  yomble::testing::CaptureLogger();
  for (bool withSensor : {true, false}) {
    SCOPED_TRACE(withSensor);
    KernelHarness h(true, Counts());
    Rig rig;
    h.Run([&] { rig.Make(true, false, !withSensor); });
    h.Tick(2);
    DoToTheEnd(h, [&] {
      struct {
        uint32_t index, context;
        sCICConfigurationGet* out;
      } q{0, 0, nullptr};
      sCICConfigurationGet config;
      config.rawSize[0] = 99;
      q.out = &config;
      EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationGet, 0, 1, &q, sizeof q), 0u);
      if (withSensor) {
        EXPECT_EQ(config.pixelClock, 7663872u);
        EXPECT_EQ(config.lineLength, 2348);
        EXPECT_EQ(config.frameLength, 3264u);
        EXPECT_EQ(config.rawSize[0], 672);
        EXPECT_EQ(config.rawSize[1], 512);
        EXPECT_EQ(config.maxFrameRate, 512);
        EXPECT_EQ(config.contextSwitchConfigNumber, 0xFFFFu);
        EXPECT_EQ(config.aeConfigIndex, 0);
      } else {
        EXPECT_EQ(config.rawSize[0], 0);
      }
      sCICConfigurationGet untouched;
      untouched.pixelClock = 1;
      q.out = &untouched;
      q.index = 7;
      EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationGet, 0, 1, &q, sizeof q), withSensor ? CICFilterBase::kRefused : 0u);
      EXPECT_EQ(untouched.pixelClock, 1u);
      q.out = nullptr;
      EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationGet, 0, 1, &q, sizeof q), CICFilterBase::kRefused);
      EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationGet, 0, 1, &q, 8), CICFilterBase::kRefused) << "short record";
      uint32_t value = 77;
      uint32_t* where = &value;
      EXPECT_EQ(rig.ic->Post(eCICCmdStreamingModeGet, 0, 1, &where, sizeof where), 0u);
      EXPECT_EQ(value, 1u);
      EXPECT_EQ(rig.ic->Post(eCICCmdConfigurationCurrentGet, 0, 1, &where, sizeof where), 0u);
      EXPECT_EQ(value, 0u);
      sCICHwInfo hw;
      hw.mode = 5;
      sCICHwInfo* hwAt = &hw;
      EXPECT_EQ(rig.ic->Post(eCICCmdHwInfoGet, 0, 1, &hwAt, sizeof hwAt), 0u);
      EXPECT_EQ(hw.sensorPresent, withSensor ? 1 : 0);
      EXPECT_EQ(hw.mode, 0u) << "cleared first";
      EXPECT_EQ(hw.valid, withSensor ? 1 : 0);
      sCICInfo info;
      sCICInfo* infoAt = &info;
      yomble::testing::Clear();
      EXPECT_EQ(rig.ic->Post(eCICCmdInfoGet, 0, 1, &infoAt, sizeof infoAt), 0u);
      EXPECT_EQ(info.pixelClock, withSensor ? 7663872u : 0u);
      EXPECT_EQ(info.exposure, 0u) << "no exposure state yet";
      EXPECT_EQ(yomble::testing::Captured().find("IC0: There is no sensor") != std::string::npos, !withSensor);
      sCICSensorInfo sensorInfo;
      sCICSensorInfo* sensorAt = &sensorInfo;
      EXPECT_EQ(rig.ic->Post(eCICCmdSensorInfoGet, 0, 1, &sensorAt, sizeof sensorAt), 0u);
      EXPECT_EQ(sensorInfo.present, withSensor ? 1 : 0);
      EXPECT_EQ(sensorInfo.reserved, withSensor ? 0xBEEFu : 0u);
      sCICNVStorageInfo nv;
      nv.entry[0].size = 9;
      sCICNVStorageInfo* nvAt = &nv;
      EXPECT_EQ(rig.ic->Post(eCICCmdNVStorageInfoGet, 0, 1, &nvAt, sizeof nvAt), 0u);
      EXPECT_EQ(nv.entry[0].size, 0u) << "no memory: cleared";
      for (uint32_t id : {eCICCmdConfigurationCurrentGet, eCICCmdStreamingModeGet, eCICCmdHwInfoGet, eCICCmdInfoGet,
                          eCICCmdSensorInfoGet, eCICCmdNVStorageInfoGet})
        EXPECT_EQ(rig.ic->Post(id, 0, 1, nullptr, 0), CICFilterBase::kRefused) << id;
      rig.Destroy();
    });
  }
}

// A stop 0.1 s after the streaming start warns of the short run at debug
// level 20, not at level 10 nor after a longer run.
TEST(CameraICMainMachine, AVeryShortRunIsWarnedOfAtLevelTwenty) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  struct Case {
    int level;
    uint64_t runTimeCodes;  // 6 a microsecond
    bool warned;
  } const cases[] = {{20, 600000, true}, {10, 600000, false}, {20, 6000000, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.level);
    h.Do([&] {
      Recorder::Instance().Default("IspTimeCodeGet", 1000);
      rig.ic->DbgLevelSet(c.level);
      EXPECT_EQ(Stream(rig.ic), 0u);
      Recorder::Instance().Default("IspTimeCodeGet", 1000 + c.runTimeCodes);
      yomble::testing::Clear();
    });
    StopAndWait(h, rig);
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(log.find("IC0: very short start-stop duraton  (0.100000 seconds, fc ") != std::string::npos, c.warned)
        << log;
    EXPECT_EQ(log.find("very short") != std::string::npos, c.warned);
  }
  Recorder::Instance().Default("IspTimeCodeGet", 0);
  DoToTheEnd(h, [&] { rig.Destroy(); });
}

// A stop while the sensor is paused: the sensor restarts first, and a
// pause shorter than its minimum runs out before it.
TEST(CameraICMainMachine, AStopInAPauseRestartsTheSensorAfterThePausesMinimum) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CPipe* ae = nullptr;
  h.Run([&] {
    rig.Make(true, true);
    ae = new CPipe("AEOut", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
  });
  h.Tick(30);
  h.Do([&] {
    Recorder::Instance().Default("IspTimeCodeGet", 6000000);  // 1 s
    EXPECT_EQ(Stream(rig.ic), 0u);
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgData, 0, 4);
    uint32_t const pause = 3u << 28;
    std::memcpy(m.data, &pause, sizeof pause);
    EXPECT_EQ(ae->Post(&m, 0), 0u);
  });
  h.Tick(1600);
  EXPECT_EQ(rig.ic->Pause().state, CICStreamPause::kPaused);
  yomble::testing::Clear();
  StopAndWait(h, rig);
  std::string const log = yomble::testing::Captured();
  EXPECT_NE(log.find("sensor in pause state, restarting 1000000\n"), std::string::npos) << log;
  EXPECT_NE(log.find("IC0 FSMStopping: stream pause too short @ 1000000 - 1000000, min "), std::string::npos) << log;
  auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
  bool restarted = false;
  for (auto const& w : sensor->writes) restarted = restarted || w.kind == 'R';
  EXPECT_TRUE(restarted);
  Recorder::Instance().Default("IspTimeCodeGet", 0);
  DoToTheEnd(h, [&] {
    rig.ic->BindInput(0, 0, 0, nullptr);
    rig.Destroy();
    delete ae;
  });
}

// The exposure filter's resume of a paused stream with a projector as the
// strobe: the projector is powered (its device control, code 0) and armed
// again (torch code 1) before the sensor leaves its stand-by; a resume
// with a flash strobe arms nothing.
TEST(CameraICMainMachine, AResumeArmsTheProjectorAgain) {
  for (bool withProjector : {true, false}) {
    SCOPED_TRACE(withProjector);
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    CPipe* ae = nullptr;
    camera::ic_testing::TestProjector projector;
    h.Run([&] {
      rig.Make(true, true);
      ae = new CPipe("AEOut", nullptr, 4);
      ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
    });
    h.Tick(30);
    auto const send = [&](uint32_t word) {
      h.Do([&] {
        yombleMsg m{};
        m.header = yombleMsg::Header(eYombleMsgData, 0, 4);
        std::memcpy(m.data, &word, sizeof word);
        EXPECT_EQ(ae->Post(&m, 0), 0u);
      });
    };
    h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
    send(3u << 28);
    h.Tick(1600);
    ASSERT_EQ(rig.ic->Pause().state, CICStreamPause::kPaused);
    h.Do([&] { rig.ic->AttachDevice(eICDeviceStrobe, withProjector ? &projector : nullptr); });
    ASSERT_EQ(rig.ic->Projector() != nullptr && rig.ic->Projector()->IsProjector(), withProjector);
    projector.codes.clear();
    send(3u << 28 | 1);
    h.Tick(5);
    EXPECT_EQ(rig.ic->Pause().state, CICStreamPause::kRunning);
    // The device control's code 0, then the arming 1.
    EXPECT_EQ(projector.codes, withProjector ? (std::vector<uint32_t>{0, 1}) : std::vector<uint32_t>{});
    h.Do([&] { rig.ic->AttachDevice(eICDeviceStrobe, nullptr); });
    StopAndWait(h, rig);
    DoToTheEnd(h, [&] {
      rig.ic->BindInput(0, 0, 0, nullptr);
      rig.Destroy();
      delete ae;
    });
  }
}

// A white-balance record on input pin 2 hands its first and fourth
// calibrated gains (the u16 at bytes 14 and 20) to the sensor's HDR white
// balance; a record too short to hold them hands nothing.
TEST(CameraICMainMachine, TheWhiteBalanceGainsReachTheSensor) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CPipe* awb = nullptr;
  CBufferPoolStatic* records = nullptr;
  h.Run([&] {
    rig.Make(true, true);
    awb = new CPipe("AWBOut", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 2, awb), 0u);
    records = Pool("Records", 4, 1024);
  });
  h.Tick(2);
  h.Do([&] { EXPECT_EQ(Stream(rig.ic), 0u); });
  h.Tick(100);
  auto* sensor = static_cast<LatentSensor*>(rig.ic->dummy);
  std::vector<uint8_t> r(912, 0);
  uint16_t const gains[4] = {0x0111, 0x0222, 0x0333, 0x0444};
  std::memcpy(r.data() + 14, gains, sizeof gains);
  h.Do([&] { EXPECT_EQ(camera::ic_testing::PostRecord(*awb, records->Get(0), r.data(), r.size()), 0u); });
  h.Tick(1);
  EXPECT_EQ(sensor->hdrWB, std::vector<uint32_t>{0x01110444u});
  h.Do([&] { EXPECT_EQ(camera::ic_testing::PostRecord(*awb, records->Get(0), r.data(), 21), 0u); });
  h.Tick(1);
  EXPECT_EQ(sensor->hdrWB.size(), 1u);
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    rig.ic->BindInput(0, 0, 2, nullptr);
    rig.Destroy();
    delete awb;
    delete records;
  });
}

// --- The projector and the stabiliser in the capture ----------------------------

uint32_t Word(uint8_t const* p, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
uint16_t Half(uint8_t const* p, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, p + offset, 2);
  return v;
}

// A projector strobe on the channel: the host's sequence becomes the table
// the frames play, each frame's host metadata carries section 28, a
// temperature alarm and the faults read at the stop go to the host as
// notifications 8, 9, 3 and 4, and the stop switches the projector off.
TEST(CameraICCaptureOska, AProjectorStrobePlaysItsSequenceWithSection28) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  camera::ic_testing::TestProjector projector;
  camera::ic_testing::Ois ois;
  CBufferPoolStatic* host = nullptr;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    rig.ic->StabiliserAttach(&ois);
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    CICProjector* p = rig.ic->Projector();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->Lut(1), nullptr);
    // The layout again, now with the projector's section (116 bytes).
    rig.ic->PropertyAccess(0x050E, 0, true);
    EXPECT_EQ(rig.ic->MetaDataTotal(), 16960u + 116u);
    host = Pool("HostMeta28", 3, rig.ic->MetaDataTotal());
    ASSERT_EQ(rig.ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolHostMeta, host), 0u);
    // The host's sequence: mode 1 twice, then mode 2.
    ProjectorMode m;
    for (auto& g : m.pulse) g = {0xFFFFFFFF, -1, -1};
    m.flags = 0xA0000000;
    uint32_t const steps[3][2] = {{1, 2}, {2, 1}, {64, 0}};
    for (uint32_t i = 0; i < 3; ++i) {
      m.entry = i;
      p->ProjectorLUTUpdate(&m, steps[i][0], steps[i][1]);
    }
    p->ProjectorSeqCreate(true);
    ASSERT_EQ(p->TableCount(), 3u);
    projector.temperatureStatus = 2;
    projector.temperatures[2] = 40.0f;
    EXPECT_EQ(Stream(rig.ic), 0u);
    EXPECT_EQ(p->RunState(), CICProjector::kRunning);
  });
  // 2 fps: seven frames by 3600 ms.
  h.Tick(3600);
  std::vector<uint32_t> widths;
  h.Do([&] {
    ASSERT_GE(rig.sink->frames.size(), 4u);
    for (Frame const& f : rig.sink->frames) {
      ASSERT_TRUE(f.projector);
      EXPECT_EQ(Half(f.section28, 0), 0x100A);
      EXPECT_EQ(Half(f.section28, 2), 1);  // fired
      EXPECT_EQ(Half(f.section28, 4), 1);  // a dot pattern
      widths.push_back(Word(f.section28, 12));
      // The frame's own record takes the projector's temperature and the
      // dot pattern's type (pattern 1: type 5) at the frame's start, the
      // first frame's too.
      EXPECT_EQ(f.projectorTemperature, 40.0f);
      EXPECT_EQ(f.patternType, 5u);
      // A dot pattern lights every frame: each is a depth frame, whose
      // sub-mode (no exposure update named one) is the pattern's group 1.
      EXPECT_EQ(f.pdeFrame, 1u);
      EXPECT_EQ(f.subMode, 1u);
    }
    // The pulse widths follow the table: 2000 us twice, then 3000 us.
    for (size_t i = 0; i + 2 < widths.size(); i += 3) {
      EXPECT_EQ(widths[i + 1], 2000u);
      EXPECT_EQ(widths[i + 2], 3000u);
    }
  });
  // The stabiliser's drive (101) at the next frame boundary; a payload too
  // short drives nothing.
  h.Do([&] {
    int16_t const drive[2] = {16, -16};
    EXPECT_EQ(rig.ic->Post(eCICCmdOisActuatorSet, 0, 1, drive, sizeof drive), 0u);
    EXPECT_EQ(rig.ic->Post(eCICCmdOisActuatorSet, 0, 1, drive, 3), 0u);
  });
  h.Tick(600);
  EXPECT_EQ(ois.drives, (std::vector<std::pair<short, short>>{{16, -16}}));
  EXPECT_EQ(rig.ic->Stabilisation()->StateWord(), CICStabilisation::kRunning);
  // A fault for the stop's error read.
  projector.interrupt = 0x11;
  projector.error.status[0] = 0x12;
  projector.error.byte4 = 0x34;
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    EXPECT_EQ(rig.ic->Projector()->RunState(), 0u);
    EXPECT_GT(projector.standbys, 0);
    auto calls = Recorder::Instance().Calls();
    auto has = [&](std::string const& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    // 40 degrees x 32 = 0x500, with bit 31 flipped.
    EXPECT_TRUE(has("ErrorNotification(8, 0x80000500, 0)"));
    EXPECT_TRUE(has("ErrorNotification(3, 0x12000000, 0)"));
    EXPECT_TRUE(has("ErrorNotification(4, 0x34000000, 0)"));
    // Malformed projector scripts: no length, no address, past 64 KiB, or
    // outside the shared window; all refused with 0xFFFFFFFB.
    uint32_t const bad[4][2] = {{0, 0x1000}, {16, 0}, {64 * 1024 + 1, 0x1000}, {16, 0xFFFFFFF0}};
    for (auto const& b : bad) EXPECT_EQ(rig.ic->Post(eCICCmdProjectorScriptSet, 0, 1, b, sizeof b), 0xFFFFFFFBu);
    EXPECT_EQ(rig.ic->Post(eCICCmdProjectorScriptSet, 0, 1, nullptr, 0), 0xFFFFFFFBu);
    EXPECT_EQ(rig.ic->Projector()->Script(), nullptr);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolHostMeta, nullptr);
    rig.Destroy();
    delete host;
  });
}

// The host's metadata without the projector's section (the layout made
// before the projector came): each frame's record still takes the dot
// pattern's type at the frame's start, so it is a depth frame of the
// pattern's group, as with the section.
TEST(CameraICCaptureOska, AProjectorFramesRecordTakesItsPatternWithoutSection28) {
  KernelHarness h(true, Counts());
  Rig rig;
  camera::ic_testing::TestProjector projector;
  CBufferPoolStatic* host = nullptr;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  h.Do([&] {
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    CICProjector* p = rig.ic->Projector();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rig.ic->MetaDataTotal(), 16960u) << "no projector section";
    host = Pool("HostMetaNo28", 3, rig.ic->MetaDataTotal());
    ASSERT_EQ(rig.ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolHostMeta, host), 0u);
    ProjectorMode m;
    for (auto& g : m.pulse) g = {0xFFFFFFFF, -1, -1};
    m.flags = 0xA0000000;
    m.entry = 0;
    p->ProjectorLUTUpdate(&m, 1, 1);
    m.entry = 1;
    p->ProjectorLUTUpdate(&m, 64, 0);
    p->ProjectorSeqCreate(true);
    EXPECT_EQ(Stream(rig.ic), 0u);
  });
  h.Tick(2600);
  h.Do([&] {
    ASSERT_GE(rig.sink->frames.size(), 3u);
    for (Frame const& f : rig.sink->frames) {
      EXPECT_EQ(f.patternType, 5u);
      EXPECT_EQ(f.pdeFrame, 1u);
      EXPECT_EQ(f.subMode, 1u);
    }
  });
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.ic->BindBufferPool(0, 0, CImageCaptureOska::kPoolHostMeta, nullptr);
    rig.Destroy();
    delete host;
  });
}

// The depth engine's report on input pin 9 (close object) and the debug
// entry reach the projector; short or empty reports and unknown debug
// commands change nothing.
TEST(CameraICCaptureOska, TheDepthReportAndTheDebugEntryReachTheProjector) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  camera::ic_testing::TestProjector projector;
  CPipe* depth = nullptr;
  h.Run([&] {
    rig.Make();
    depth = new CPipe("Depth", nullptr, 8);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 9, depth), 0u);
  });
  h.Tick(2);
  auto send = [&](uint32_t status, uint32_t length) {
    h.Do([&] {
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgData, 0, length);
      uint32_t const words[2] = {status, 9};
      uint64_t const at = 600;
      std::memcpy(m.data, words, sizeof words);
      std::memcpy(m.data + 8, &at, sizeof at);
      EXPECT_EQ(depth->Post(&m, 0), 0u);
    });
    h.Tick(1);
  };
  h.Do([&] { rig.ic->AttachDevice(eICDeviceStrobe, &projector); });
  for (uint32_t length : {0u, 4u, 8u, 15u}) send(0x00010001, length);
  EXPECT_EQ(rig.ic->Projector()->Safety().closeObject, 0u);
  send(0x00011000, 16);
  EXPECT_EQ(rig.ic->Projector()->Safety().closeObject, 1u);
  EXPECT_EQ(rig.ic->Projector()->Safety().depthKind, 0x1000u);
  send(0, 16);
  EXPECT_EQ(rig.ic->Projector()->Safety().closeObject, 0u);
  DoToTheEnd(h, [&] {
    CImageCaptureOska* ic = rig.ic;
    uint32_t const options = ic->Projector()->Options();
    // Unknown commands and selectors: nothing.
    for (auto const& c : {std::array<unsigned long long, 4>{0, 0x12345678, 0xDEADBEEF, 0},
                          std::array<unsigned long long, 4>{1, 2, 0, 0}, std::array<unsigned long long, 4>{7, 0, 0, 0},
                          std::array<unsigned long long, 4>{~0ull, ~0ull, ~0ull, ~0ull}})
      EXPECT_EQ(ic->SpecialFn(c[0], c[1], c[2], c[3]), 0u);
    EXPECT_EQ(ic->Projector()->Options(), options);
    // The window off and on again.
    ic->SpecialFn(0, 0x20171013, 0xDEADBEEF, 0);
    EXPECT_EQ(ic->Projector()->Options() & 0x30000u, 0x30000u);
    EXPECT_EQ(ic->Projector()->WindowWord() & 0x70000000u, 0x70000000u);
    ic->SpecialFn(0, 0x20171013, 0, 0);
    EXPECT_EQ(ic->Projector()->Options(), options);
    // The capacitance-request mode with its delay.
    ic->SpecialFn(0, 0x20180118, 0xDEADBEEF, 400);
    EXPECT_TRUE(ic->Projector()->Options() & CICProjector::kOptCapacitanceMode);
    ic->SpecialFn(0, 0x20180118, 1, 0);
    EXPECT_EQ(ic->Projector()->Options(), options);
    // The test state word.
    struct Step {
      unsigned long long a;
      uint32_t state;
    } const steps[] = {{0, 0}, {5, 3}, {0, 1}, {5, 3}};
    for (Step const& st : steps) {
      ic->SpecialFn(2, st.a, 0, 0);
      EXPECT_EQ(ic->TestState(), st.state) << st.a;
    }
    // The forced receiver recovery: bit 0x100 of the error flags and the
    // receiver's error signal.
    ic->SpecialFn(0, 0x20170616, 0, 0);
    EXPECT_TRUE(ic->ErrorFlags() & 0x100);
    ic->AttachDevice(eICDeviceStrobe, nullptr);
    ic->BindInput(0, 0, 9, nullptr);
    rig.Destroy();
    delete depth;
  });
}

// The debug entry's other rows: the module's identity values packed as
// lens << 32 | actuator << 16 | integrator; a stream pause (b 0) or resume
// (b 1) posted to the exposure input and taken by the filter's own task
// (another b posts nothing; no input bound: 1 and a line); the agile
// clocking sent as the host's array form of the agile-frequency command
// (count 9: the multiplier's low 16 bits, every bank's two periods), its
// status the entry's.
TEST(CameraICCaptureOska, TheDebugEntryReadsTheIdentityPausesTheStreamAndSendsTheAgileClocking) {
  struct IdentifiedSensor : RecordingSensor {
    uint32_t ModuleInfoGet() override {
      mpModuleInfo->lens = 0x15, mpModuleInfo->actuator = 0x22, mpModuleInfo->integrator = 0x3;
      return 0;
    }
  };
  struct AgilePort : CICBasePort {
    int SensorCurrentAgileFreqArraySet(unsigned long c, uint8_t const* record, uint32_t length) override {
      channel = c;
      bytes.assign(record, record + length);
      return 7;
    }
    unsigned long channel = ~0ul;
    std::vector<uint8_t> bytes;
  } port;
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CPipe* ae = nullptr;
  h.Run([&] {
    rig.sensor = new IdentifiedSensor;
    rig.Make();
  });
  h.Tick(2);
  h.Do([&] {
    EXPECT_EQ(rig.ic->SpecialFn(0, 0x20170705, 0, 0), 0x15ull << 32 | 0x22ull << 16 | 0x3ull);
    EXPECT_EQ(Stream(rig.ic), 0u);
    EXPECT_EQ(rig.ic->SpecialFn(1, 0, 0, 0), 1u);
    EXPECT_NE(yomble::testing::Captured().find("IC0: stream pause message not posted (no exposure input)\n"),
              std::string::npos);
    ae = new CPipe("AEOut", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 0, ae), 0u);
  });
  h.Tick(1);
  struct Step {
    unsigned long long b;
    uint64_t posted;
    uint8_t state;
  } const steps[] = {{0, 1, CICStreamPause::kRequested}, {2, 1, CICStreamPause::kRequested},
                     {1, 2, CICStreamPause::kRunning}};
  for (Step const& st : steps) {
    h.Do([&] { EXPECT_EQ(rig.ic->SpecialFn(1, 0, st.b, 0), 0u) << st.b; });
    h.Tick(1);
    h.Do([&] {
      EXPECT_EQ(ae->Posted(), st.posted) << st.b;
      EXPECT_EQ(rig.ic->Pause().state, st.state) << st.b;
    });
  }
  h.Do([&] {
    CICBasePort* const before = CICBase::PortSet(&port);
    EXPECT_EQ(rig.ic->SpecialFn(5, 0x12345, 100, 200), 7u);
    CICBase::PortSet(before);
    EXPECT_EQ(port.channel, 0u);
    ASSERT_EQ(port.bytes.size(), 56u);
    uint32_t w[14];
    std::memcpy(w, port.bytes.data(), sizeof w);
    EXPECT_EQ(w[3], 0xFFFFFFFFu);
    EXPECT_EQ(w[4], 9u);
    EXPECT_EQ(w[5], 0x2345u);
    for (int k = 6; k < 14; ++k) EXPECT_EQ(w[k], k % 2 == 0 ? 100u : 200u) << k;
  });
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    rig.ic->BindInput(0, 0, 0, nullptr);
    rig.Destroy();
    delete ae;
  });
}

// The projector lock is a kernel resource of the pool, taken and defined
// with the capture's projector and returned when the capture goes; the
// debug entry's window switch leaves it free.
TEST(CameraICCaptureOska, TheProjectorLockIsAKernelResourceForTheCapturesLife) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  camera::ic_testing::TestProjector projector;
  h.Run([&] { rig.Make(); });
  h.Tick(2);
  DoToTheEnd(h, [&] {
    ASSERT_NE(CResourcePool::instance, nullptr);
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    EXPECT_EQ(rig.ic->SpecialFn(0, 0x20171013, 0xDEADBEEF, 0), 0u);
    EXPECT_EQ(rig.ic->SpecialFn(0, 0x20171013, 0, 0), 0u);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    // The capture alone goes: its lock comes back to the pool.
    unsigned long const during = CResourcePool::instance->Available();
    rig.ic->Stop();
    delete rig.ic;
    rig.ic = nullptr;
    EXPECT_EQ(CResourcePool::instance->Available(), during + 1);
    rig.Destroy();
  });
}

// The window messages as the presence-sensing processor reads them off the
// depth-projector endpoint's ring: (window, state, value) of each 0xC4.
struct WindowMessage {
  uint32_t window, state, value;
  bool operator==(WindowMessage const& o) const {
    return window == o.window && state == o.state && value == o.value;
  }
};

std::vector<WindowMessage> WindowMessages(CIOPRingBuffer& hub) {
  std::vector<WindowMessage> out;
  for (;;) {
    ringbufferInfo info{};
    hub.DebugInfo(&info);
    if (info.rdPtr == info.wrPtr) break;
    uint8_t packet[kMcPacketMax];
    uint32_t length = kMcPacketMax, format = 0;
    if (hub.ReadMessage(packet, &length, false, nullptr, nullptr, &format) != 0) break;
    sMcPacket m{};
    EXPECT_EQ(McParsePacket(packet, length, 7, &m), 0);
    EXPECT_EQ(m.type, kMcTypeGlimraSignal);
    EXPECT_EQ(m.payloadLength, 16u);
    if (m.payloadLength < 16) continue;
    uint16_t kind;
    uint32_t value;
    std::memcpy(&kind, m.payload + 8, 2);
    std::memcpy(&value, m.payload + 12, 4);
    EXPECT_EQ(kind, 2u);
    out.push_back({m.payload[10], m.payload[11], value});
  }
  return out;
}

// A host sequence of mode 1 played `repeats` times, then the end.
void OneModeSequence(CICProjector* p, uint32_t repeats) {
  ProjectorMode m;
  for (auto& g : m.pulse) g = {0xFFFFFFFF, -1, -1};
  m.flags = 0xA0000000;
  m.entry = 0;
  p->ProjectorLUTUpdate(&m, 1, repeats);
  m.entry = 1;
  p->ProjectorLUTUpdate(&m, 64, 0);
  p->ProjectorSeqCreate(true);
}

// The graph's motion capture carries the projector's windows to the
// presence-sensing processor: a firing frame opens window 1, its stop
// timer (lent by the system configurator) is armed for the end of the
// pulse window and its expiry ends the window; the stop closes it. The
// stabilisation loop's timer and the projector's come from the
// configurator and go back to it (the projector's at the stop, the loop's
// when the filter goes).
TEST(CameraICCaptureOska, TheGraphsMotionCaptureCarriesTheProjectorWindowsOnLentTimers) {
  yomble::testing::CaptureLogger();
  camera::testing::IspRig isp(24000000, Counts());
  KernelHarness& h = isp.h;
  Rig rig;
  camera::ic_testing::TestProjector projector;
  camera::ic_testing::Ois ois;
  CISRManager* isr = nullptr;
  CSystemConfigurator* configurator = nullptr;
  CISPTimer* timers[2] = {};
  CMotionCaptureLUMBRE* motion = nullptr;
  std::vector<uint8_t> region(4096, 0);
  CIOPRingBuffer *writer = nullptr, *hub = nullptr;
  h.Run([&] {
    isr = new CISRManager("ISR", nullptr, 1);
    configurator = new CSystemConfigurator;
    for (unsigned k = 0; k < 2; ++k) {
      timers[k] = new CISPTimerWendo(k ? "ISPTimer3" : "ISPTimer2", nullptr,
                                     CISPTimer::kBase + (2 + k) * CISPTimer::kStride, CISPTimer::kFirstLine + 2 + k,
                                     24000000);
      configurator->ISPTimerInstall(k, timers[k]);
    }
    motion = new CMotionCaptureLUMBRE("MotionCaptureLUMBRE", nullptr, 60);
    writer = new CIOPRingBuffer("IOPRingBufferWriter", nullptr, region.data(), region.size(), false, -1, 0, 0, 0,
                                true, nullptr);
    hub = new CIOPRingBuffer("hub", nullptr, region.data(), region.size(), true, -1, 0, 0, 0, false, nullptr);
    rig.Make();
  });
  h.Tick(2);
  h.Do([&] {
    // Without the endpoint's writer nothing reaches the processor.
    EXPECT_EQ(motion->SendGlimraSignalToHesker(1, 1, 0), -1);
    // A ring without room refuses the message (-1) and counts it.
    std::vector<uint8_t> tiny(512, 0);
    CIOPRingBuffer small("small", nullptr, tiny.data(), tiny.size(), false, -1, 0, 0, 0, true, nullptr);
    motion->GlimraWriterSet(&small);
    int sent = 0;
    while (sent < 16 && motion->SendGlimraSignalToHesker(1, 1, 0) == 0) ++sent;
    EXPECT_LT(sent, 16);
    EXPECT_EQ(motion->glimraSignalsFailed, 2u);
    EXPECT_EQ(motion->glimraSignalsSent, static_cast<uint32_t>(sent));
    motion->GlimraWriterSet(writer);
    motion->glimraSignalsFailed = 0;
    rig.ic->StabiliserAttach(&ois);
    EXPECT_EQ(rig.ic->Stabilisation()->Timer(), timers[0]);
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    CICProjector* p = rig.ic->Projector();
    ASSERT_NE(p, nullptr);
    OneModeSequence(p, 4);
    EXPECT_EQ(Stream(rig.ic), 0u);
    // The projector's timer is the configurator's second: none is left.
    EXPECT_EQ(p->Timer(), timers[1]);
    EXPECT_EQ(configurator->ISPTimerGet(), nullptr);
  });
  // 2 fps: three frames and their stop timers by 1600 ms.
  h.Tick(1600);
  h.Do([&] {
    std::vector<WindowMessage> const got = WindowMessages(*hub);
    // Window 1 opens with the frame period, then every frame arms the stop
    // for the pulse window's end, (500000 - 2000) - 1020 us after the frame
    // sync, and the timer's expiry ends it before the next frame.
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0], (WindowMessage{1, 1, 500000}));
    for (size_t i = 1; i < got.size(); ++i)
      EXPECT_EQ(got[i], (i % 2 ? WindowMessage{1, 3, 496980} : WindowMessage{1, 2, 0})) << i;
    EXPECT_EQ(got.size() % 2, 1u);
    EXPECT_EQ(rig.ic->Projector()->AE().windowState, 2u);
    EXPECT_EQ(motion->glimraSignalsFailed, 0u);
  });
  StopAndWait(h, rig);
  DoToTheEnd(h, [&] {
    std::vector<WindowMessage> const got = WindowMessages(*hub);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (WindowMessage{1, 0, 0}));
    EXPECT_EQ(rig.ic->Projector()->AE().windowId, 0xFFu);
    // The projector's timer is back; the loop's stays lent while the
    // filter lives.
    EXPECT_EQ(configurator->ISPTimerGet(), timers[1]);
    EXPECT_EQ(configurator->ISPTimerGet(), nullptr);
    configurator->ISPTimerReturn(timers[1]);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    rig.Destroy();
    EXPECT_EQ(configurator->ISPTimerGet(), timers[0]);
    EXPECT_EQ(configurator->ISPTimerGet(), timers[1]);
    delete motion;
    EXPECT_EQ(CMotionCaptureSignals::instance, nullptr);
    delete hub;
    delete writer;
    for (CISPTimer* t : timers) delete t;
    delete configurator;
    delete isr;
  });
}

// The presence-sensing processor behind the graph's motion capture, as
// the capture sees it: it records the projector's start and stop.
class PresenceRecorder : public CMotionCaptureSignals {
 public:
  int PresenceProjectorStart() override { return calls.push_back(1), 0; }
  int PresenceProjectorStop() override { return calls.push_back(0), 0; }
  std::vector<int> calls;
};

// The presence-sensing processor is told when the projector starts and
// when it stops (it sends its in-pocket reports while the projector runs),
// once each; with options bit 17 it is told neither.
TEST(CameraICCaptureOska, TheProjectorsStartAndStopAreToldToThePresenceProcessorOnce) {
  for (bool const quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "options bit 17" : "default options");
    yomble::testing::CaptureLogger();
    KernelHarness h(true, Counts());
    Rig rig;
    camera::ic_testing::TestProjector projector;
    PresenceRecorder presence;
    CMotionCaptureSignals::instance = &presence;
    h.Run([&] { rig.Make(); });
    h.Tick(2);
    h.Do([&] {
      rig.ic->AttachDevice(eICDeviceStrobe, &projector);
      CICProjector* p = rig.ic->Projector();
      ASSERT_NE(p, nullptr);
      if (quiet) p->OptionsSet(p->Options() | CICProjector::kOptPresenceOff);
      OneModeSequence(p, 2);
      EXPECT_EQ(Stream(rig.ic), 0u);
      EXPECT_EQ(p->RunState(), CICProjector::kRunning);
    });
    h.Tick(1200);
    EXPECT_EQ(presence.calls, quiet ? std::vector<int>{} : std::vector<int>{1});
    StopAndWait(h, rig);
    EXPECT_EQ(presence.calls, quiet ? std::vector<int>{} : (std::vector<int>{1, 0}));
    DoToTheEnd(h, [&] {
      rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
      rig.Destroy();
    });
    CMotionCaptureSignals::instance = nullptr;
  }
}

// A stabiliser whose position reads complete at once: each read signals
// the semaphore the capture gave it, as a driver's bus read does when its
// bytes are in. Its x position can swing as a square wave of `period`
// reads (amplitude 100), as an undamped actuator rings.
class AnsweringOis : public camera::ic_testing::Ois {
 public:
  void OisSemaphoreSet(long s) override { semaphore = s; }
  void OisTriggerPositionRead() override {
    Ois::OisTriggerPositionRead();
    px = period ? ((triggers / (period / 2)) % 2 ? 100 : -100) : 0;
    if (semaphore && answers) KS_signal(semaphore);
  }
  long semaphore = 0;
  bool answers = true;
  int period = 0;
};

// The stabiliser's position loop inside the capture, on a real ISP timer
// on virtual time: the first drive starts it at 1000 Hz; every tick reads
// the position and the device's completion (the channel's hall-ready
// signal) returns the loop to its wait, so no tick is dropped. The reads
// fill the no-gel rings: a still stabiliser is left alone at the frame
// starts, one ringing with 31 swings in the ring falls back to its safe
// controller once. A device that stops answering turns every later tick
// into a dropped one; the stop ends the loop and stands the device by.
// A free-running timer always holds a deadline, so the scenario runs in
// one body on the rig's clock (the kernel ticks with the core's time).
TEST(CameraICCaptureOska, TheStabilisersLoopReadsAtItsRateAndFallsBackOnceWhenItRings) {
  yomble::testing::CaptureLogger();
  camera::testing::IspRig isp(24000000, Counts());
  bool done = false;
  isp.Run([&] {
    Rig rig;
    AnsweringOis ois;
    int safe = 0;
    auto* configurator = new CSystemConfigurator;
    CISPTimer* timer = new CISPTimerWendo("ISPTimer2", nullptr, CISPTimer::kBase + 2 * CISPTimer::kStride,
                                          CISPTimer::kFirstLine + 2, 24000000);
    configurator->ISPTimerInstall(0, timer);
    rig.Make();
    KS_delay(0, 2);
    rig.ic->StabiliserAttach(&ois, [](void* c) { ++*static_cast<int*>(c); }, &safe);
    CICStabilisation* s = rig.ic->Stabilisation();
    ASSERT_NE(s, nullptr);
    EXPECT_NE(ois.semaphore, 0);
    EXPECT_EQ(s->Timer(), timer);
    EXPECT_EQ(Stream(rig.ic), 0u);
    KS_delay(0, 100);
    // Nothing is read before the first drive.
    EXPECT_EQ(ois.triggers, 0);
    int16_t const drive[2] = {5, -5};
    EXPECT_EQ(rig.ic->Post(eCICCmdOisActuatorSet, 0, 1, drive, sizeof drive), 0u);
    // The command is taken at the next frame boundary (2 fps).
    KS_delay(0, 600);
    EXPECT_EQ(ois.drives, (std::vector<std::pair<short, short>>{{5, -5}}));
    EXPECT_EQ(s->StateWord(), CICStabilisation::kRunning);
    EXPECT_EQ(timer->CurrentPeriod(), 1000000u);
    uint32_t const r0 = s->Reads();
    EXPECT_GT(r0, 0u);
    KS_delay(0, 200);
    // 1000 Hz: 200 reads in 200 ms (one either way for the edges), each
    // answered before the next tick, each a sample of the rings.
    EXPECT_GE(s->Reads() - r0, 199u);
    EXPECT_LE(s->Reads() - r0, 201u);
    EXPECT_EQ(s->Dropped(), 0u);
    EXPECT_EQ(s->NoGelSamples(), s->Reads());
    EXPECT_EQ(static_cast<uint32_t>(ois.triggers), s->Reads());
    // Still for more than a ring and a frame start: nothing found.
    KS_delay(0, 700);
    EXPECT_GT(s->NoGelSamples(), CICStabilisation::kRing);
    EXPECT_FALSE(s->Undamped());
    EXPECT_EQ(safe, 0);
    // Ringing with a period of 16 reads: a crossing every 8 samples, 31 in
    // the 250-sample ring, each swing 100 from the mean, inside 23..54.
    ois.period = 16;
    KS_delay(0, 1200);
    EXPECT_TRUE(s->Undamped());
    EXPECT_EQ(safe, 1);
    EXPECT_GE(s->Swings(0), 30u);
    EXPECT_LE(s->Swings(0), 32u);
    EXPECT_EQ(s->Swings(1), 0u);
    // Found once: the check does not run again on the channel.
    KS_delay(0, 1000);
    EXPECT_EQ(safe, 1);
    EXPECT_EQ(s->Dropped(), 0u);
    // The device stops answering: the read in flight stays pending and
    // every later tick is dropped.
    uint32_t const r1 = s->Reads();
    ois.answers = false;
    KS_delay(0, 100);
    EXPECT_LE(s->Reads() - r1, 1u);
    EXPECT_GE(s->Dropped(), 98u);
    EXPECT_EQ(s->State(), CICStabilisation::kReading);
    // The stop: the timer stops, the device stands by, no tick comes after.
    EXPECT_EQ(rig.ic->CaptureStop(0, 2000), 0u);
    KS_delay(0, 1200);
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
    uint32_t const dropped = s->Dropped(), ticks = timer->InterruptCount();
    EXPECT_EQ(s->StateWord(), CICStabilisation::kStopped);
    EXPECT_EQ(s->State(), CICStabilisation::kIdle);
    EXPECT_FALSE(timer->Started());
    EXPECT_GT(ois.standbys, 0);
    KS_delay(0, 100);
    EXPECT_EQ(s->Dropped(), dropped);
    EXPECT_EQ(timer->InterruptCount(), ticks);
    rig.Destroy();
    EXPECT_EQ(configurator->ISPTimerGet(), timer);
    delete timer;
    delete configurator;
    done = true;
  });
  EXPECT_TRUE(done);
}

// A stabiliser that notes the main machine's state at each stand-by.
class StandbyWatchingOis : public AnsweringOis {
 public:
  int OisStandby() override {
    if (ic) states.push_back(ic->MainState());
    return AnsweringOis::OisStandby();
  }
  CImageCaptureOska const* ic = nullptr;
  std::vector<int> states;
};

// The stop of a stream ends the stabiliser's loop as it begins: the
// device stands by while the frame in flight still runs (the machine still
// in that frame's state, not yet in a state of the stop), and no tick
// comes after.
TEST(CameraICCaptureOska, TheStabiliserStopsAsTheStopBegins) {
  yomble::testing::CaptureLogger();
  camera::testing::IspRig isp(24000000, Counts());
  bool done = false;
  isp.Run([&] {
    Rig rig;
    StandbyWatchingOis ois;
    auto* configurator = new CSystemConfigurator;
    CISPTimer* timer = new CISPTimerWendo("ISPTimer2", nullptr, CISPTimer::kBase + 2 * CISPTimer::kStride,
                                          CISPTimer::kFirstLine + 2, 24000000);
    configurator->ISPTimerInstall(0, timer);
    rig.Make();
    KS_delay(0, 2);
    ois.ic = rig.ic;
    rig.ic->StabiliserAttach(&ois);
    CICStabilisation* s = rig.ic->Stabilisation();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Stream(rig.ic), 0u);
    int16_t const drive[2] = {5, -5};
    EXPECT_EQ(rig.ic->Post(eCICCmdOisActuatorSet, 0, 1, drive, sizeof drive), 0u);
    KS_delay(0, 800);
    ASSERT_EQ(s->StateWord(), CICStabilisation::kRunning);
    ASSERT_TRUE(ois.states.empty());
    EXPECT_EQ(rig.ic->CaptureStop(0, 2000), 0u);
    KS_delay(0, 1200);
    EXPECT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
    ASSERT_FALSE(ois.states.empty());
    for (int stop : {IC_STATE_STOPPING, IC_STATE_STREAM_STOPPED, IC_STATE_SENSOR_STOPPING, IC_STATE_FOCUS_PARKING,
                     IC_STATE_STOPPING_ARMING, IC_STATE_STOPPING_ARM_MISSED, IC_STATE_IDLE})
      EXPECT_NE(ois.states.front(), stop) << "the first stand-by came in state " << ois.states.front();
    uint32_t const ticks = timer->InterruptCount();
    EXPECT_EQ(s->StateWord(), CICStabilisation::kStopped);
    EXPECT_FALSE(timer->Started());
    KS_delay(0, 100);
    EXPECT_EQ(timer->InterruptCount(), ticks);
    ois.ic = nullptr;
    rig.Destroy();
    delete timer;
    delete configurator;
    done = true;
  });
  EXPECT_TRUE(done);
}

}  // namespace


// Reprocessing a host-given frame on input pin 3 (the set as the channel
// controller posts it: the raw frame, its host metadata record, the
// output): an old-version record (version 20, 12 sections in reverse
// order) comes back on output pin 0 in this firmware's layout, with the
// frame's record made in the capture's next metadata buffer; a record
// that cannot take the layout is not sent.
TEST(CameraICCaptureOska, AnOldRecordIsReprocessedIntoThisLayout) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  CPipe* in = nullptr;
  CBufferPoolStatic *raws = nullptr, *outs = nullptr, *hosts = nullptr;
  h.Run([&] {
    rig.Make();
    in = new CPipe("Reprocess", nullptr, 4);
    ASSERT_EQ(rig.ic->BindInput(0, 0, 3, in), 0u);
    raws = Pool("RawIn", 2, 4096);
    outs = Pool("OutIn", 2, 4096);
    hosts = Pool("HostIn", 3, 40000);
    // Whatever an earlier user left in the capture's metadata buffers.
    CBuffer* held[6] = {};
    for (CBuffer*& b : held)
      if ((b = rig.meta->Get(0))) std::memset(b->Data(0), 0xA5, b->Size(0));
    for (CBuffer* b : held)
      if (b) b->Release(false, false);
  });
  h.Tick(2);
  auto post = [&](CBuffer* host) {
    CBuffer* b[3] = {raws->Get(0), host, outs->Get(0)};
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = 3;
    for (int k = 0; k < 3; ++k) m.ref.buffers[k] = b[k];
    EXPECT_EQ(in->Post(&m, 0), 0u);
    for (CBuffer* x : b) x->Release(false, false);
  };
  CImageSensor* chip = nullptr;
  CSMBusController* chipsBus = nullptr;
  h.Do([&] {
    // The sensor's bus before the first reprocessed frame.
    chip = rig.ic->ImageSensorGet();
    ASSERT_NE(chip, nullptr);
    chipsBus = chip->BusControllerGet();
    EXPECT_NE(chipsBus, BoardPlaceholder());
    CImageCaptureOska::board.placeholderBus = &BoardPlaceholder;
    CBuffer* host = hosts->Get(0);
    ASSERT_NE(host, nullptr);
    auto* p = static_cast<uint8_t*>(host->Data(0));
    std::memset(p, 0, 40000);
    uint16_t const version = 20;
    uint32_t const count = 12;
    std::memcpy(p, &version, 2);
    std::memcpy(p + 16, &count, 4);
    for (uint32_t s = 0; s < 12; ++s) {
      uint32_t const at = 268 + (11 - s) * 1024;  // reverse order, 1 KiB each
      std::memcpy(p + 20 + 4 * s, &at, 4);
    }
    uint32_t const integration = 12345;
    std::memcpy(p + 268 + 9 * 1024, &integration, 4);  // section 2
    host->PayloadSet(40000);
    post(host);
    // A buffer too small for this firmware's layout: refused, not sent.
    CBuffer* small = hosts->Get(0);
    std::memset(small->Data(0), 0, 300);
    std::memcpy(small->Data(0), &version, 2);
    small->PayloadSet(300);
    post(small);
  });
  h.Tick(20);
  h.Do([&] {
    ASSERT_EQ(rig.sink->frames.size(), 1u);
    Frame const& f = rig.sink->frames[0];
    EXPECT_TRUE(f.raw && f.meta && f.host);
    EXPECT_EQ(f.version, 20) << "the version word stays the record's";
    EXPECT_EQ(f.sections, 62u);
    EXPECT_EQ(f.five, 5) << "the cascade's raw format";
    EXPECT_EQ(f.metaValid, 1);
    EXPECT_TRUE(f.recordMade) << "the reprocessed frame's record is made as a captured one's";
    EXPECT_EQ(rig.ic->ReprocessedFrames(), 1u);
    EXPECT_NE(yomble::testing::Captured().find("Metadata version not matching, input(20), current(2563)."),
              std::string::npos);
    // The reprocessed frames moved the sensor onto the board's placeholder
    // bus, where it stays until the capture stops.
    EXPECT_EQ(chip->BusControllerGet(), BoardPlaceholder());
    rig.ic->CaptureStop(0, 0);  // not waited for: the capture runs it
  });
  h.Tick(20);
  h.Do([&] {
    EXPECT_EQ(chip->BusControllerGet(), chipsBus) << "the stop gives the sensor its own bus back";
    CImageCaptureOska::board.placeholderBus = nullptr;
  });
  DoToTheEnd(h, [&] {
    rig.ic->BindInput(0, 0, 3, nullptr);
    rig.Destroy();
    delete in;
    delete raws;
    delete outs;
    delete hosts;
  });
}
