// The capture's table of immediate commands, sent the way the controller
// sends them: posted to the filter's task and carried out while the
// sender waits, replies read back from the record. Every row refuses a
// record shorter than its parameters, every pointer row a null pointer,
// and the index-carrying rows an index past their tables; the projector's
// host commands reach a projector strobe; the black-level, soft-landing,
// counter, calibration, frame-property and capture-now rows keep what
// their rows say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/dummy_sensor.h"
#include "camera/ic_capture_port.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_immediate.h"
#include "camera/ic_projector.h"
#include "camera/ic_tof.h"
#include "camera/nvm_records.h"
#include "camera/ic_replay.h"
#include "camera/ic_stabilisation.h"
#include "camera/fakes/files.h"
#include "camera/fakes/focus_actuator.h"
#include "camera/pdaf_geometry.h"
#include "camera/rpc_client.h"
#include "camera/sensor_power.h"
#include "camera/system_utilities.h"
#include "capture.h"
#include "ic_projector_fixture.h"
#include "ic_stabiliser_fixture.h"
#include "ic_tof_fixture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

using yomble::testing::KernelHarness;

// The placeholder sensor with configurations of its own: 0 in a mode of
// its own (mode byte 1), 1 (16:9) and 2 (4:3) in the plain mode.
class CalibrationSensor : public CImageSensorDummy {
 public:
  CalibrationSensor() : CImageSensorDummy("calibration", nullptr) {
    for (int k = 0; k < 3; ++k) table[k] = *CImageSensorDummy::ConfigGet(0);
    table[0].width = 1920, table[0].height = 1080, table[0].byte1 = 1;
    table[1].width = 1920, table[1].height = 1080, table[1].byte0 = table[1].byte1 = 0;
    table[2].width = 4032, table[2].height = 3024, table[2].byte0 = table[2].byte1 = 0;
    // A 64-byte module memory read back from its offset.
    for (int k = 0; k < 64; ++k) memory[k] = static_cast<uint8_t>(k);
    nvmData = memory;
    nvmDataSize = sizeof memory;
  }
  ~CalibrationSensor() override { nvmData = nullptr; }
  uint8_t memory[64];
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override {
    return index < 3 ? &table[index] : nullptr;
  }
  sCImageSensorConfig table[3];
};

// A secure sensor's key exchange as the capture sees it: the calls it
// gets, a 56-byte key with its 8 status bytes once provisioned, a
// key-derivation input over 32 bytes refused.
class KeySensor : public CImageSensorDummy {
 public:
  KeySensor() : CImageSensorDummy("key", nullptr) {}
  struct sCall {
    bool get;
    bool key;
    uint32_t length;
    uint64_t value;
    bool extra;
    uint32_t extraLength;
    bool operator==(sCall const&) const = default;
  };
  std::vector<sCall> calls;
  bool provisioned = true;
  uint32_t PublicKeyGet(uint8_t* key, uint32_t n, uint8_t* status, uint32_t statusSize) override {
    calls.push_back({true, key != nullptr, n, 0, status != nullptr, statusSize});
    if (!provisioned || n < 56) return 0;
    for (uint32_t k = 0; k < 56; ++k) key[k] = static_cast<uint8_t>(0xA0 + k);
    if (status && statusSize >= 8)
      for (uint32_t k = 0; k < 8; ++k) status[k] = static_cast<uint8_t>(k + 1);
    return 56;
  }
  uint32_t PublicKeySet(uint8_t* key, uint32_t n, uint64_t nonce, uint8_t* input, uint32_t inputSize) override {
    calls.push_back({false, key != nullptr, n, nonce, input != nullptr, inputSize});
    return inputSize > 32 ? 1 : 0;
  }
};
// The rig's capture gets a key sensor while this is set.
bool gKeySensor = false;

// A sensor on the serial link (or, with `serial` clear, on MIPI) whose
// first link rate is past 32 bits, its first configuration's lane-count
// word 1 (two lanes).
class LinkSensor : public CImageSensorDummy {
 public:
  LinkSensor() : CImageSensorDummy("link", nullptr), table(*CImageSensorDummy::ConfigGet(0)) { table.chipWord = 1; }
  bool serial = true;
  uint32_t InterfaceType() const override { return serial ? 1 : 0; }
  uint64_t LpdpFreqGet(unsigned long index) override { return index == 0 ? 6216000000ull : 1; }
  uint32_t MipiFreqGet(unsigned long index) override { return index == 0 ? 2500000000u : 1; }
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override { return index == 0 ? &table : nullptr; }
  sCImageSensorConfig table;
};
bool gLinkSensor = false;

// A sensor with a static defect table (configuration 0: three pixels,
// 1: none, 2 on unknown) and a 19 x 15 shading grid of 1,140 bytes.
class DefectSensor : public CImageSensorDummy {
 public:
  DefectSensor() : CImageSensorDummy("defects", nullptr) {}
  static constexpr sCIspStaticDPCData kTable[3] = {{5, 1, 0, 255, 255}, {9, 1, 0, 255, 255}, {2, 7, 0, 255, 255}};
  uint32_t StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                sCIspStaticDPCData* entries) const override {
    if (count) *count = 0;
    if (config > 1) return 1;
    uint32_t const n = config == 0 ? 3 : 0;
    if (info) *info = {0x1000, n * 4, n};
    if (entries) std::memcpy(entries, kTable, n * sizeof *entries);
    if (count) *count = n;
    return 0;
  }
  // The grid's size this sensor says (gGrid), and what it was handed.
  struct sGrid {
    uint8_t columns = 19, rows = 15;
    uint16_t size = 1140;
    uint8_t valid = 1;
    bool validNeedsData = false;  // the check answered only with a grid buffer
  };
  static sGrid gGrid;
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override {
    if (columns) *columns = gGrid.columns;
    if (rows) *rows = gGrid.rows;
    if (size) *size = gGrid.size;
  }
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override {
    if (valid) *valid = gGrid.validNeedsData && !data ? 0 : gGrid.valid;
    if (data)
      for (int k = 0; k < gGrid.size; ++k) data[k] = static_cast<uint8_t>(k);
    if (x && y) {
      for (int k = 0; k < gGrid.columns; ++k) x[k] = 0.01f * static_cast<float>(k + 1);
      for (int k = 0; k < gGrid.rows; ++k) y[k] = 0.02f * static_cast<float>(k + 1);
    }
  }
};
DefectSensor::sGrid DefectSensor::gGrid;
bool gDefectSensor = false;

// A sensor with frequency tables to choose from (link 3, charge pump 2,
// pixel clock 4, agile arrays 5), each selection set apart from 0; it
// records its settings, refuses a high-speed level above 3 and answers
// its configuration check 7 only while powered.
class SettingsSensor : public CImageSensorDummy {
 public:
  SettingsSensor() : CImageSensorDummy("settings", nullptr) {
    mLinkFreqCount = 3, mLinkFreqIndex = 2;
    mChargePumpFreqCount = 2, mChargePumpFreqIndex = 1;
    mPixFreqCount = 4, mPixFreqIndex = 3;
    mAgileFreqCount = 5, mAgileFreqIndex = 4;
    nvmData = memory;
    nvmDataSize = sizeof memory;
  }
  ~SettingsSensor() override { nvmData = nullptr; }
  uint32_t SetBinningMode(uint32_t mode) override {
    binning = mode;
    return 0;
  }
  void BinningModeSupportGet(uint32_t, uint32_t* mask) override {
    if (mask) *mask = 0x6;
  }
  uint32_t SensorHsOutputLevelSet(uint16_t level) override { return level > 3 ? 1 : (hsLevel = level, 0); }
  uint32_t ValidateConfig() override { return powered ? 7 : 0; }
  void SidebandDisable(uint32_t word) override { sideband.push_back(word); }
  std::vector<uint32_t> sideband;
  uint32_t FPDCGet(sCIspCmdChSensorFPDCGet* out) override {
    if (!out) return 1;
    std::memset(out->bytes, 0x5A, sizeof out->bytes);
    return 0;
  }
  uint32_t NVMDataGet(uint32_t offset, uint8_t* out, uint32_t length, bool read) override {
    reloads.push_back({offset, length, out == nullptr && read});
    return length;
  }
  int Reset() override { return ++resets, 0; }
  // The phase-detection view of a configuration: its window at (config,
  // 2 x config).
  uint32_t PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const override {
    pdafAsked.push_back(config);
    if (!out) return 1;
    *out = PDAF::Sensor{};
    out->x = static_cast<int32_t>(config);
    out->y = static_cast<int32_t>(2 * config);
    out->width = 640;
    out->height = 480;
    return 0;
  }
  mutable std::vector<uint32_t> pdafAsked;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t size) override { loads.push_back({offset, size, true}); }
  struct sReload {
    uint32_t offset, length;
    bool fromModule;
    bool operator==(sReload const&) const = default;
  };
  uint8_t memory[32] = {};
  uint32_t binning = 0;
  uint16_t hsLevel = 0;
  bool powered = false;
  int resets = 0;
  std::vector<sReload> reloads, loads;
};
bool gSettingsSensor = false;

// A sensor in an HDR mode that records the ratios it is given.
class HdrRatioSensor : public CImageSensorDummy {
 public:
  HdrRatioSensor() : CImageSensorDummy("hdr", nullptr) {}
  bool IsHDRConfiguration(uint32_t) const override { return true; }
  uint32_t UpdateHdrRatio(uint16_t ratio) override {
    ratios.push_back(ratio);
    return 0;
  }
  std::vector<uint16_t> ratios;
};
bool gHdrSensor = false;

class Capture : public CImageCaptureOska {
 public:
  Capture() : CImageCaptureOska(nullptr, "IC0", 60, 0) {}
  ~Capture() override {
    AttachDevice(eICDeviceImageSensor, nullptr);
    delete dummy;
  }
  bool withSensor = true, calibrationSensor = false;
  CImageSensorDummy* dummy = nullptr;
  int sifrSetUps = 0;  // the secondary frames' buffers set up

 protected:
  void InitSifrBuffer() override { ++sifrSetUps; }
  int SensorInterfaceGo(unsigned long) override { return 1; }
  void SensorInterfaceUnArm() override {}
  void InstallDevices() override {
    if (!withSensor) return;
    if (!dummy && gKeySensor) dummy = new KeySensor;
    if (!dummy && gLinkSensor) dummy = new LinkSensor;
    if (!dummy && gDefectSensor) dummy = new DefectSensor;
    if (!dummy && gSettingsSensor) dummy = new SettingsSensor;
    if (!dummy && gHdrSensor) dummy = new HdrRatioSensor;
    if (!dummy && calibrationSensor) dummy = new CalibrationSensor;
    if (!dummy) dummy = new CImageSensorDummy("dummy", nullptr);
    AttachDevice(eICDeviceImageSensor, dummy);
  }
};

yomble::testing::KernelCounts Counts() {
  yomble::testing::KernelCounts c;
  c.semaphores = 160;
  c.queues = 64;
  c.timers = 16;
  return c;
}

struct Rig {
  CFSM* registry = nullptr;
  CRPCClient rpc;
  Capture* ic = nullptr;

  void Make(bool sensor = true, bool calibration = false) {
    delete CSignalPool::instance;
    new CSignalPool("SignalPool", nullptr, 96);
    registry = new CFSM("FSMMan", nullptr);
    CRPCClient::instance = &rpc;
    ic = new Capture;
    ic->withSensor = sensor;
    ic->calibrationSensor = calibration;
    ASSERT_EQ(ic->CommonInitialization(), 0);
    ASSERT_EQ(ic->Run(), 0u);
    ic->Start();
  }
  void Destroy() {
    ic->Stop();
    delete ic;
    delete registry;
    CRPCClient::instance = nullptr;
  }
};

// A command posted and waited for; the record's parameters after it.
struct Sent {
  unsigned int status = 0;
  uint8_t params[yombleMsg::kCmdArgs] = {};
  template <class T>
  T At(unsigned long at) const {
    T v;
    std::memcpy(&v, params + at, sizeof v);
    return v;
  }
};
Sent Send(CICFilterBase* ic, uint32_t id, void const* params, unsigned long length) {
  Sent s;
  sCIOObjectCmd rec;
  s.status = ic->Post(id, 0, 1, params, length, -1, &rec);
  std::memcpy(s.params, rec.msg.cmd.args + CICCmdLayout::kParamsAt, CICCmdLayout::kParamCapacity);
  return s;
}
template <class T>
Sent Send(CICFilterBase* ic, uint32_t id, T const& params) {
  return Send(ic, id, &params, sizeof params);
}

// Runs the body on the filter's kernel, with the rig made first (and the
// body's end reached).
void WithRig(bool sensor, std::function<void(Rig&)> const& body, bool calibration = false) {
  yomble::testing::CaptureLogger();
  KernelHarness h(true, Counts());
  Rig rig;
  h.Run([&] { rig.Make(sensor, calibration); });
  h.Tick(2);
  bool finished = false;
  h.Do([&] {
    body(rig);
    rig.Destroy();
    finished = true;
  });
  EXPECT_TRUE(finished);
}

TEST(CameraICImmediate, EveryRowRefusesARecordShorterThanItsParameters) {
  WithRig(true, [](Rig& rig) {
    unsigned long count = 0;
    CICImmediate::sRow const* rows = CICImmediate::Rows(&count);
    ASSERT_GT(count, 40u);
    uint8_t zeros[yombleMsg::kCmdArgs] = {};
    for (unsigned long k = 0; k < count; ++k) {
      CICImmediate::sRow const& row = rows[k];
      EXPECT_EQ(CICImmediate::Find(row.id), &row) << row.id << ": one row an id";
      if (row.bytes == 0) continue;
      EXPECT_EQ(Send(rig.ic, row.id, zeros, row.bytes - 1u).status, CICFilterBase::kRefused) << row.id;
      // The pointer rows take none (null), but for the defect table's count
      // query, which asks for no records.
      if (row.pointers && row.id != eCICCmdSensorDefectTableGet) {
        EXPECT_EQ(Send(rig.ic, row.id, zeros, row.bytes).status, CICFilterBase::kRefused) << row.id;
      }
    }
    // An immediate id without a row: refused, and the table knows none
    // (the projector's configuration checks, which no projector command
    // lays out).
    for (uint32_t id : {187u, 189u}) {
      EXPECT_EQ(CICImmediate::Find(id), nullptr) << id;
      EXPECT_EQ(Send(rig.ic, id, zeros, 64).status, CICFilterBase::kRefused) << id;
    }
    // Indexes past their tables.
    struct {
      uint32_t id;
      uint8_t params[40];
      unsigned long length;
    } const outside[] = {
        {eCICCmdSensorChareterizationSet, {13}, 1},
        {eCICCmdISOChareterizationSet, {13}, 12},
        {eCICCmdSensorChareterizationSet, {255}, 1},
        {eCICCmdUBCaptureFramePropertySet, {}, 40},  // count 13 at 36, below
    };
    for (auto const& c : outside) {
      uint8_t p[40];
      std::memcpy(p, c.params, sizeof p);
      if (c.id == eCICCmdUBCaptureFramePropertySet) p[36] = 13;
      EXPECT_EQ(Send(rig.ic, c.id, p, c.length).status, CICFilterBase::kRefused) << c.id;
    }
    EXPECT_EQ(rig.ic->Immediate().propertyCount, 0u);
    EXPECT_EQ(rig.ic->Immediate().iso[0].base, 0u);
  });
}

// The length the host and the controller's port lay each record out with
// (its last parameter's end, from the payload at 16): a record of exactly
// that length is taken as one longer is, so the row asks no byte more of
// the sender (the rows whose parameters are pointers need real pointers,
// and their records come from the port's tests).
TEST(CameraICImmediate, EveryRowTakesTheRecordLengthTheHostLaysOut) {
  WithRig(true, [](Rig& rig) {
    struct {
      uint32_t id;
      unsigned long length;
    } const laidOut[] = {
      {eCICCmdFocusStepSizeSet, 2}, {eCICCmdFocusLimitsSet, 4}, {eCICCmdFocusSoftLandingConfigSet, 12},
      {19u, 0}, {eCICCmdDeviceNVMReload, 24}, {eCICCmdLEDTorchSet, 4}, {eCICCmdLEDIndicatorSet, 3},
      {eCICCmdLEDTurnOff, 0}, {eCICCmdStrobeNTCStatusGet, 0}, {eCICCmdStrobeNTCStatusGetEnable, 1},
      {eCICCmdLEDParmsSet, 4}, {eCICCmdSensorMipiFreqSet, 4}, {eCICCmdSensorChargePumpFreqSet, 4}, {58u, 8},
      {eCICCmdSensorChareterizationSet, 1}, {eCICCmdISOChareterizationSet, 12}, {eCICCmdISOBaseGet, 8},
      {eCICCmdSensorPixFreqSet, 4}, {eCICCmdDeviceReset, 4}, {eCICCmdSensorBLCUpdateSuspend, 0},
      {eCICCmdSensorBLCUpdateResume, 0}, {eCICCmdDynamicBLCEnable, 1}, {eCICCmdDynamicBLCConfig, 2},
      {eCICCmdSensorBLCReadEnable, 1}, {eCICCmdLEDTorchManualSet, 2}, {eCICCmdLEDTorchColorModeSet, 4},
      {eCICCmdLEDTorchCurrentsGet, 0}, {eCICCmdHighFPSAFConfig, 2}, {eCICCmdHighFPSAFRestoreAEEnable, 1},
      {eCICCmdSensorHdrRatioSet, 2}, {eCICCmdSensorBinningModeSet, 4}, {eCICCmdMetaDataNVMEnable, 1},
      {100u, 2}, {104u, 2}, {107u, 4}, {108u, 4}, {109u, 16}, {110u, 28}, {111u, 28}, {112u, 4}, {113u, 8},
      {116u, 4}, {121u, 0}, {124u, 2}, {125u, 1}, {126u, 1}, {129u, 4}, {130u, 4}, {131u, 1}, {132u, 1},
      {eCICCmdPDAFInfoGet, 4}, {eCICCmdFocusDACLimitingEnable, 1}, {eCICCmdSensorEnableSideband, 1},
      {eCICCmdProjectorWDTSet, 4}, {eCICCmdProjectorForceOff, 0}, {eCICCmdProjectorAllowOn, 0},
      {eCICCmdProjectorCalCurrentSet, 20}, {eCICCmdProjectorSerialNumSet, 16}, {eCICCmdProjectorRequest, 4},
      {eCICCmdVantrelParamsSet, 36}, {eCICCmdProjectorChangeOTPPage, 4}, {eCICCmdProjectorEnableTestMode, 1},
      {eCICCmdCaptureNow, 4}, {eCICCmdCreateNewConfig, 10}, {eCICCmdStatusLEDBrightnessManSet, 2},
      {eCICCmdStatusLEDDebugSet, 6}, {eCICCmdSensorPowerOffCmd, 0}, {eCICCmdSensorPowerOnCmd, 0},
      {eCICCmdFocusEnable, 4}, {eCICCmdFocusGravityZOverride, 4}, {eCICCmdCameraOisVideoExtendedStroke, 1},
      {eCICCmdNativeFocusLimitsSet, 4}, {eCICCmdLEDFlashlightSelectSet, 4}, {eCICCmdLEDPreFlashCurrentSet, 4},
      {eCICCmdLEDMainFlashCurrentSet, 4}, {eCICCmdLEDTorchCurrentSet, 4},
      {eCICCmdLEDTotalStrobeOverrideSet, 8}, {eCICCmdLEDFlashlightCurrentSet, 4},
      {eCICCmdSensorBlackLevelUpdate, 2}, {eCICCmdSensorHsOutputLevelSet, 2}, {eCICCmdSBSEnable, 1},
      {eCICCmdSensorValidateConfig, 0}, {eCICCmdVisionRawResizeEnable, 1}, {eCICCmdReplaySifDMAEn, 1},
      {eCICCmdPreviewScalerSet, 1}, {eCICCmdCameraCalibrationDataSet, 40},
      {eCICCmdUBCaptureFramePropertySet, 37}, {eCICCmdTofComplianceModeSet, 5},
      {eCICCmdTofBuiltinSequenceSet, 20}, {eCICCmdVHDREnable, 1},
    };
    uint8_t zeros[yombleMsg::kCmdArgs] = {};
    for (auto const& r : laidOut) {
      ASSERT_NE(CICImmediate::Find(r.id), nullptr) << r.id;
      unsigned long const status = Send(rig.ic, r.id, zeros, r.length).status;
      EXPECT_EQ(status, Send(rig.ic, r.id, zeros, r.length + 8).status) << r.id << ": refused at its length";
      if (r.length) {
        EXPECT_EQ(Send(rig.ic, r.id, zeros, r.length - 1).status, CICFilterBase::kRefused) << r.id;
      }
    }
  });
}

TEST(CameraICImmediate, BlackLevelControl) {
  WithRig(true, [](Rig& rig) {
    struct {
      uint8_t length;
      uint32_t stored;
    } const lengths[] = {{0, 1}, {1, 1}, {2, 2}, {63, 63}, {64, 64}, {200, 64}};
    for (auto const& c : lengths) {
      uint8_t const p[2] = {3, c.length};
      EXPECT_EQ(Send(rig.ic, eCICCmdDynamicBLCConfig, p).status, 0u);
      EXPECT_EQ(rig.ic->Immediate().blcLength, c.stored) << int{c.length};
      EXPECT_EQ(rig.ic->Immediate().blcMode, 3);
    }
    EXPECT_EQ(Send(rig.ic, eCICCmdDynamicBLCEnable, uint8_t{1}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().dynamicBlc, 1);
    EXPECT_EQ(rig.ic->Immediate().historyCount, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorBLCReadEnable, uint8_t{1}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().sensorBlcRead, 1);
    // The placeholder's configuration has 10 bits a pixel: 64 << 6.
    ASSERT_NE(rig.ic->ImageSensorGet(), nullptr);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorBlackLevelUpdate, uint16_t{64}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().sensorBlack, 64);
    EXPECT_EQ(rig.ic->Immediate().sensorBlack16,
              64u << (16 - RawPixelCountGet(rig.ic->ImageSensorGet()->ConfigGet(0)->rawFormat)));
  });
  // Without a sensor the level is not stored.
  WithRig(false, [](Rig& rig) {
    ASSERT_EQ(rig.ic->ImageSensorGet(), nullptr);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorBlackLevelUpdate, uint16_t{64}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().sensorBlack, 0);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorBLCUpdateSuspend, nullptr, 0).status, 0u);
  });
}

TEST(CameraICImmediate, SoftLandingParameters) {
  WithRig(true, [](Rig& rig) {
    struct P {
      uint16_t value, parameter;
      uint32_t word1, word2;
    };
    uint32_t got[3] = {};
    uint32_t* where = got;
    auto get = [&] {
      EXPECT_EQ(Send(rig.ic, eCICCmdFocusSoftLandingConfigGet, where).status, 0u);
      return std::vector<uint32_t>(got, got + 3);
    };
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusSoftLandingConfigSet, P{9, 7, 11, 12}).status, 0u);
    EXPECT_EQ(get(), (std::vector<uint32_t>{7u << 16 | 9u, 11, 12}));
    // 400 changes nothing; 300 the value and the second word only.
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusSoftLandingConfigSet, P{5, 400, 1, 2}).status, 0u);
    EXPECT_EQ(get(), (std::vector<uint32_t>{7u << 16 | 9u, 11, 12}));
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusSoftLandingConfigSet, P{5, 300, 1, 2}).status, 0u);
    EXPECT_EQ(get(), (std::vector<uint32_t>{7u << 16 | 5u, 11, 2}));
    // The profiles' own fields.
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusSoftLandingConfigSet, P{0x1234, 302, 0, 77}).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusSoftLandingConfigSet, P{0x1FF, 307, 0, 0}).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusSoftLandingConfigSet, P{0, 304, 0, 0}).status, 0u);
    auto const& l = rig.ic->Immediate().softLanding;
    EXPECT_EQ(l.a2, 0x1234);
    EXPECT_EQ(l.a2Timing, 77u);
    EXPECT_EQ(l.b1Option, 0xFF);
    EXPECT_EQ(l.enableA, 0) << "a zero value does not enable";
    // Every profile parameter with a value of its own: each lands in its
    // field only (the options and extras take the low byte).
    struct Row {
      uint16_t parameter, value;
      uint32_t word2;
    } const rows[] = {{301, 0x0101, 1001}, {302, 0x0202, 1002}, {303, 0x0303, 1003}, {304, 1, 0},
                      {305, 2, 0},         {306, 0x0A06, 0},    {307, 0x0A07, 0},    {308, 0x0A08, 0},
                      {309, 0x0A09, 0},    {310, 0x0310, 0},    {311, 0x0311, 0},    {511, 0x0B11, 0},
                      {512, 0x0B12, 0}};
    for (Row const& r : rows)
      EXPECT_EQ(Send(rig.ic, eCICCmdFocusSoftLandingConfigSet, P{r.value, r.parameter, 0, r.word2}).status, 0u)
          << r.parameter;
    EXPECT_EQ(l.a4, 0x0101);
    EXPECT_EQ(l.a4Timing, 1001u);
    EXPECT_EQ(l.a2, 0x0202);
    EXPECT_EQ(l.a2Timing, 1002u);
    EXPECT_EQ(l.b2, 0x0303);
    EXPECT_EQ(l.b2Timing, 1003u);
    EXPECT_EQ(l.enableA, 1);
    EXPECT_EQ(l.enableB, 1);
    EXPECT_EQ(l.a1Option, 0x06);
    EXPECT_EQ(l.b1Option, 0x07);
    EXPECT_EQ(l.a2Option, 0x08);
    EXPECT_EQ(l.b2Option, 0x09);
    EXPECT_EQ(l.a1, 0x0310u);
    EXPECT_EQ(l.b1, 0x0311u);
    EXPECT_EQ(l.extra1, 0x11);
    EXPECT_EQ(l.extra2, 0x12);
    // None of them touched the generic entry.
    EXPECT_EQ(get(), (std::vector<uint32_t>{7u << 16 | 5u, 11, 2}));
  });
}

TEST(CameraICImmediate, ErrorCountsBySource) {
  WithRig(true, [](Rig& rig) {
    uint32_t n = 0xABCD;
    struct P {
      uint32_t source, pad;
      uint32_t* out;
    };
    yomble::testing::Clear();
    rig.ic->DbgLevelSet(20);
    for (uint32_t source : {0u, 1u, 2u, 5u, 7u, 8u, 9u, 0xFFFFFFFFu}) {
      n = 0xABCD;
      EXPECT_EQ(Send(rig.ic, eCICCmdErrorCountGet, P{source, 0, &n}).status, 0u) << source;
      EXPECT_EQ(n, 0u) << source;
    }
    std::string const log = yomble::testing::Snapshot();
    EXPECT_NE(log.find("src = 0 when MIPI is not available, return errorCount = 0!!!"), std::string::npos);
    EXPECT_NE(log.find("src = 0 when Strobe is not available, return errorCount = 0!!!"), std::string::npos);
    // A projector's errors (6) and its throttle word without the top bit
    // (7); the reset reports them with the missed arms, then clears them.
    camera::ic_testing::TestProjector projector;
    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    ASSERT_NE(rig.ic->Projector(), nullptr);
    projector.error.status[1] = 0x04;
    projector.error.throttle[0] = 3;
    projector.error.throttle[1] = 4;
    rig.ic->Projector()->ProjectorErrorFilter(0x0100);
    rig.ic->Projector()->ProjectorErrorFilter(0x0100);
    auto count = [&](uint32_t source) {
      n = 0xABCD;
      EXPECT_EQ(Send(rig.ic, eCICCmdErrorCountGet, P{source, 0, &n}).status, 0u) << source;
      return n;
    };
    EXPECT_EQ(count(6), 2u);
    EXPECT_EQ(count(7), 7u);
    EXPECT_EQ(count(5), 0u);
    // Out of the reset state first (the first command leaves it), then the
    // reset.
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 1, true), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(rig.ic->Reset(0, true), 0u);
    EXPECT_NE(yomble::testing::Snapshot().find(
                  "Error counter not zero, sifErrorCount: 0, motionPktErrorCount 0, lpdpErrorCount 0, "
                  "missedArmCount 0, projErrorCount 2, flagThrottle 7\n"),
              std::string::npos)
        << yomble::testing::Snapshot();
    EXPECT_EQ(count(6), 0u);
    EXPECT_EQ(count(7), 0u);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
  });
}

TEST(CameraICImmediate, TheProjectorsHostCommands) {
  WithRig(true, [](Rig& rig) {
    camera::ic_testing::TestProjector projector;
    // Without a strobe: the page change says so and answers 1; the
    // temperature is refused with its message.
    yomble::testing::Clear();
    rig.ic->DbgLevelSet(10);
    Sent s = Send(rig.ic, eCICCmdProjectorChangeOTPPage, uint32_t{2});
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.At<uint32_t>(4), 1u);
    EXPECT_NE(yomble::testing::Snapshot().find("IC0: CIC_CMD_PROJECTOR_CHANGE_OTP_PAGE - There is no device"),
              std::string::npos);
    sProjectorTemperature t;
    sProjectorTemperature* tp = &t;
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorTemperatureGet, tp).status, CICFilterBase::kRefused);
    EXPECT_NE(yomble::testing::Snapshot().find("IC0: Cannot get projector temperature. Exist?"), std::string::npos);

    rig.ic->AttachDevice(eICDeviceStrobe, &projector);
    CICProjector* p = rig.ic->Projector();
    ASSERT_NE(p, nullptr);
    // Force off, allow on.
    projector.AllowOn();
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorForceOff, nullptr, 0).status, 0u);
    EXPECT_EQ(projector.LockStateGet(), CStrobeDriver::kOnDenied);
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorAllowOn, nullptr, 0).status, 0u);
    EXPECT_EQ(projector.LockStateGet(), CStrobeDriver::kOnAllowed);
    // A mode-table entry, copied out of the record.
    struct {
      ProjectorMode mode;
      uint32_t value;
    } lut;
    lut.mode.entry = 5;
    lut.mode.pulse[0] = {800, 3, 2500};
    lut.value = 0;
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorLUTSet, lut).status, 0u);
    ASSERT_NE(p->Lut(5), nullptr);
    EXPECT_TRUE(p->Lut(5)->flags & IRProjectorControl::kValid);
    EXPECT_EQ(p->Lut(5)->pulseWidth, 2500u);
    lut.mode.entry = 64;
    yomble::testing::Clear();
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorLUTSet, lut).status, 0u);
    EXPECT_NE(yomble::testing::Snapshot().find("Invalid projector mode index 64"), std::string::npos);
    // The sequence: mode 5 twice, mode 1 once, then the end (64); the
    // table is built from it.
    uint16_t steps[128] = {};
    for (uint16_t& s2 : steps) s2 = 0x7777;  // past the end: never read
    steps[0] = 5, steps[64] = 2;
    steps[1] = 1, steps[65] = 1;
    steps[2] = 64, steps[66] = 0;
    uint16_t const* sp = steps;
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorSequenceSet, sp).status, 0u);
    EXPECT_EQ(p->TableCount(), 3u);
    // The projector record, temperature, usage.
    ProjectorSpec ratings;
    ProjectorSpec* ratingsp = &ratings;
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorSpecGet, ratingsp).status, 0u);
    EXPECT_EQ(ratings.calPulseWidth, 3000u);
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorTemperatureGet, tp).status, 0u);
    EXPECT_EQ(t.value[2], 22.0f);
    // A reading with an over-temperature flag is still a reading; a driver
    // that read nothing (0, the base's answer) is refused.
    projector.temperatureStatus = 1 | 4;
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorTemperatureGet, tp).status, 0u);
    projector.temperatureStatus = 0;
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorTemperatureGet, tp).status, CICFilterBase::kRefused);
    projector.temperatureStatus = 1;
    uint32_t usage[12];
    std::memset(usage, 0xEE, sizeof usage);
    uint32_t* up = usage;
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorUsageGet, up).status, 0u);
    EXPECT_EQ(std::vector<uint32_t>(usage, usage + 12), std::vector<uint32_t>(12, 0));
    // Watchdog, page and test mode with a strobe.
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorWDTSet, uint32_t{100}).status, 0u);
    EXPECT_NE(projector.WDTIntervalGet(), 0u);
    s = Send(rig.ic, eCICCmdProjectorChangeOTPPage, uint32_t{2});
    EXPECT_EQ(s.At<uint32_t>(4), 0u);
    s = Send(rig.ic, eCICCmdProjectorEnableTestMode, uint8_t{1});
    EXPECT_EQ(s.At<uint32_t>(4), 0u);
    // The request and the torch path: on, then off.
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorRequest, uint32_t{1}).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorRequest, uint32_t{7}).status, CICFilterBase::kRefused);
    EXPECT_EQ(Send(rig.ic, eCICCmdProjectorRequest, uint32_t{0}).status, 0u);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
  });
}

TEST(CameraICImmediate, CalibrationFramePropertiesAndCaptureNow) {
  WithRig(true, [](Rig& rig) {
    uint8_t cal[40] = {};
    cal[0] = 0x42;
    auto size = [&](uint16_t w, uint16_t h) {
      std::memcpy(cal + 32, &w, 2);
      std::memcpy(cal + 34, &h, 2);
      uint16_t const asSent = 0x5555;
      std::memcpy(cal + 36, &asSent, 2);
    };
    // The first plain configuration of the aspect: 960 x 540 is 1 (0 has a
    // mode of its own), 1000 x 750 is 2.
    struct {
      uint16_t w, h, index;
    } const matches[] = {{960, 540, 1}, {1920, 1085, 1}, {1000, 750, 2}};
    Sent s;
    for (auto const& m : matches) {
      size(m.w, m.h);
      s = Send(rig.ic, eCICCmdCameraCalibrationDataSet, cal);
      EXPECT_EQ(s.status, 0u);
      EXPECT_EQ(s.At<uint16_t>(36), m.index) << m.w << "x" << m.h;
    }
    EXPECT_TRUE(rig.ic->Immediate().calibrationValid);
    EXPECT_EQ(rig.ic->Immediate().calibration[0], 0x42);
    // Another aspect: logged, stored, the index as sent.
    yomble::testing::Clear();
    rig.ic->DbgLevelSet(10);
    size(100, 1000);
    s = Send(rig.ic, eCICCmdCameraCalibrationDataSet, cal);
    EXPECT_EQ(s.At<uint16_t>(36), 0x5555);
    EXPECT_TRUE(rig.ic->Immediate().calibrationValid);
    EXPECT_NE(yomble::testing::Snapshot().find("IC0: CmdProcessor: Fail to match calibration config 100x1000"),
              std::string::npos);
    // A height of 0 matches nothing (no division).
    size(100, 0);
    EXPECT_EQ(Send(rig.ic, eCICCmdCameraCalibrationDataSet, cal).status, 0u);

    // Frame properties: twelve at most.
    uint8_t fp[40] = {};
    for (int k = 0; k < 12; ++k) fp[k] = static_cast<uint8_t>(k + 1);
    fp[36] = 12;
    EXPECT_EQ(Send(rig.ic, eCICCmdUBCaptureFramePropertySet, fp).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().propertyCount, 12);
    EXPECT_EQ(rig.ic->Immediate().properties[11], 12);

    // Capture now: option 0 counts; others do nothing.
    EXPECT_EQ(Send(rig.ic, eCICCmdCaptureNow, uint32_t{1}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().captureNowCount, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdCaptureNow, uint32_t{0}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().captureNowCount, 1u);
    EXPECT_TRUE(rig.ic->Immediate().captureNowFlag);

    // The single values.
    struct {
      uint32_t id;
      uint8_t sbs, resize, preview, vhdr;
    } const flags[] = {{eCICCmdSBSEnable, 1, 0, 0, 0},
                       {eCICCmdVisionRawResizeEnable, 1, 1, 0, 0},
                       {eCICCmdPreviewScalerSet, 1, 1, 1, 0},
                       {eCICCmdVHDREnable, 1, 1, 1, 1}};
    for (auto const& f : flags) {
      EXPECT_EQ(Send(rig.ic, f.id, uint8_t{1}).status, 0u);
      sICImmediateState const& st = rig.ic->Immediate();
      EXPECT_EQ(std::vector<int>({st.sbs, st.visionRawResize, st.previewScaler, st.vhdrCapture, st.vhdrMeta}),
                std::vector<int>({f.sbs, f.resize, f.preview, f.vhdr, f.vhdr}))
          << f.id;
    }
  }, true);
  WithRig(false, [](Rig& rig) {
    yomble::testing::Clear();
    rig.ic->DbgLevelSet(10);
    uint8_t cal[40] = {};
    EXPECT_EQ(Send(rig.ic, eCICCmdCameraCalibrationDataSet, cal).status, 0u);
    EXPECT_FALSE(rig.ic->Immediate().calibrationValid);
    EXPECT_NE(yomble::testing::Snapshot().find("IC0: CmdProcessor: Failed to set calibration, sensor is missing!"),
              std::string::npos);
  });
}

// The time-of-flight commands over the same path: records through the
// caller's pointers (null refused), the compliance mode, the agile array
// with its failure word, the built-in sequences; without a time-of-flight
// sensor they do nothing.
TEST(CameraICImmediate, TheTimeOfFlightCommands) {
  WithRig(true, [](Rig& rig) {
    EXPECT_EQ(rig.ic->Tof(), nullptr);
    uint8_t const mode0[5] = {};
    EXPECT_EQ(Send(rig.ic, eCICCmdTofComplianceModeSet, mode0, 5).status, 0u) << "no sensor: nothing";
    camera::ic_testing::DepthSensor depth;
    camera::ic_testing::TestProjector illuminator(12);
    rig.ic->AttachDevice(eICDeviceStrobe, &illuminator);
    rig.ic->TofSensorSet(&depth);
    CICTof* tof = rig.ic->Tof();
    ASSERT_NE(tof, nullptr);

    // Two frames and their sequence.
    sCIspTofBankCommandParams banks[2] = {};
    banks[1].bank = banks[1].pairBank = 1;
    static sCIspTofFrameConfig frame{};
    frame.b[ICTofAt::kGlobal + 2] = 50;
    frame.b[ICTofAt::kGlobal + 3] = 1;
    uint32_t const te = 1000000, tp = 900000;
    std::memcpy(frame.b + ICTofAt::kTE, &te, 4);
    std::memcpy(frame.b + ICTofAt::kTP, &tp, 4);
    struct {
      sCIspTofBankCommandParams const* bank;
      sCIspTofFrameConfig const* config;
      uint32_t id;
    } add[2] = {{&banks[0], &frame, 1}, {&banks[1], &frame, 2}};
    for (auto const& a : add) EXPECT_EQ(Send(rig.ic, eCICCmdTofFrameSet, a).status, 0u);
    static sCIspTofFrameSequences seqs{};
    seqs.count = 1;
    seqs.tbc = 2;
    seqs.seq[0] = {1, 2, 1};
    sCIspTofFrameSequences const* sp = &seqs;
    EXPECT_EQ(Send(rig.ic, eCICCmdTofFrameSequenceSet, sp).status, 0u);
    EXPECT_TRUE(tof->Active());
    // Null records are refused before the sequencer sees them.
    struct {
      void const* bank;
      void const* config;
      uint32_t id;
    } const nulls[] = {{nullptr, &frame, 3}, {&banks[0], nullptr, 3}};
    for (auto const& n : nulls) {
      EXPECT_EQ(Send(rig.ic, eCICCmdTofFrameSet, n).status, CICFilterBase::kRefused);
      EXPECT_EQ(Send(rig.ic, eCICCmdTofPreloadFrameSet, &n, 16).status, CICFilterBase::kRefused);
    }
    uint8_t offsetNull[40] = {};
    EXPECT_EQ(Send(rig.ic, eCICCmdTofOffsetFrameSet, offsetNull).status, CICFilterBase::kRefused);
    void const* noSeqs = nullptr;
    EXPECT_EQ(Send(rig.ic, eCICCmdTofFrameSequenceSet, noSeqs).status, CICFilterBase::kRefused);
    // A record outside its limits: the sequencer's 1.
    sCIspTofBankCommandParams bad{};
    bad.bank = 4;
    struct {
      sCIspTofBankCommandParams const* bank;
      sCIspTofFrameConfig const* config;
      uint32_t id;
    } const outside{&bad, &frame, 3};
    EXPECT_EQ(Send(rig.ic, eCICCmdTofFrameSet, outside).status, 1u);

    // Compliance 0 and 14; 40 refused.
    struct {
      uint32_t mode;
      uint8_t oneShot;
    } compliance{0, 1};
    EXPECT_EQ(Send(rig.ic, eCICCmdTofComplianceModeSet, &compliance, 5).status, 0u);
    EXPECT_EQ(tof->ComplianceMode(), 0);
    EXPECT_EQ(tof->SequenceHead(0)->id, 100u);
    EXPECT_EQ(depth.SyncModeGet(), 4u);
    compliance.mode = 14;
    EXPECT_EQ(Send(rig.ic, eCICCmdTofComplianceModeSet, &compliance, 5).status, 0u);
    EXPECT_EQ(tof->ComplianceMode(), 14);
    compliance.mode = 40;
    EXPECT_EQ(Send(rig.ic, eCICCmdTofComplianceModeSet, &compliance, 5).status, 1u);

    // The agile array: count 8 fails (word 1), 9 is taken (word 0).
    uint32_t agile[9] = {400, 40, 44, 40, 44, 48, 52, 48, 52};
    struct {
      uint32_t index, count;
      uint32_t* array;
    } set{0, 8, agile};
    Sent s = Send(rig.ic, eCICCmdSensorCurrentAgileFreqArraySet, set);
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.At<uint32_t>(16), 1u);
    set.count = 9;
    s = Send(rig.ic, eCICCmdSensorCurrentAgileFreqArraySet, set);
    EXPECT_EQ(s.At<uint32_t>(16), 0u);
    EXPECT_TRUE(tof->AgilePending());
    EXPECT_EQ(depth.pll, (std::vector<int>{400 << 1}));
    set.array = nullptr;
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorCurrentAgileFreqArraySet, set).status, CICFilterBase::kRefused);

    // The built-ins: 101 twice, then an unknown id.
    uint32_t builtin[5] = {101, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4};
    EXPECT_EQ(Send(rig.ic, eCICCmdTofBuiltinSequenceSet, builtin).status, 0u);
    EXPECT_EQ(tof->SequenceHead(0)->id, 10000u);
    EXPECT_EQ(Send(rig.ic, eCICCmdTofBuiltinSequenceSet, builtin).status, 0u);
    EXPECT_EQ(tof->SequenceHead(0)->id, 20000u);
    builtin[0] = 205;
    EXPECT_EQ(Send(rig.ic, eCICCmdTofBuiltinSequenceSet, builtin).status, 1u);
    EXPECT_EQ(tof->ComplianceMode(), -1) << "a new sequence ended compliance";

    rig.ic->TofSensorSet(nullptr);
    EXPECT_EQ(rig.ic->Tof(), nullptr);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
  });
}

// The replay over the same path: a request taken (not streaming: its
// sender goes on at once), the frame's input values answered by 193, the
// capture's stop ending it; requests without what they need refused.
TEST(CameraICImmediate, ReplayRequestsAndTheirInputValues) {
  WithRig(true, [](Rig& rig) {
    camera::fakes::ClearFiles();
    CICHostMetaSections t;
    t.Init({});
    std::string record(t.Total(), '\0');
    auto* p = reinterpret_cast<uint8_t*>(record.data());
    ASSERT_EQ(t.HeaderPrepare(p, record.size(), true), 0);
    uint16_t const version = 0x0A03, pack = 4, rows = 2, stride = 8;
    std::memcpy(p, &version, 2);
    uint8_t* s0 = p + t.Row(0)->offset;
    s0[68] = 3;  // raw format
    std::memcpy(s0 + 70, &pack, 2);
    std::memcpy(s0 + 26, &rows, 2);
    std::memcpy(s0 + 94, &stride, 2);
    camera::fakes::SetFile("rec/clip.meta", record);
    camera::fakes::SetFile("rec/clip.raw", std::string(16, 'r'));

    sICReplayCommand bad{};
    EXPECT_EQ(Send(rig.ic, eCICCmdReplay, bad).status, CICFilterBase::kRefused) << "no name";
    bad.mode = 2;
    bad.count = 1;
    EXPECT_EQ(Send(rig.ic, eCICCmdReplay, bad).status, CICFilterBase::kRefused) << "no buffers";
    sICReplayCommand c{};
    c.file = "rec/clip";
    c.count = 1;
    EXPECT_EQ(Send(rig.ic, eCICCmdReplay, c).status, 0u);
    ASSERT_NE(rig.ic->Replay(), nullptr);
    EXPECT_EQ(rig.ic->Replay()->State(), CICReplay::kActive);
    sICHostMetaFrame m;
    ASSERT_EQ(rig.ic->Replay()->FrameSetup({}, &m, nullptr, 0, 0), 0);
    uint32_t values[4] = {9, 9, 9, 9};
    uint32_t* where[4] = {&values[0], &values[1], &values[2], &values[3]};
    EXPECT_EQ(Send(rig.ic, eCICCmdReplayPixelFormatGet, where).status, 0u);
    EXPECT_EQ(std::vector<uint32_t>(values, values + 4), (std::vector<uint32_t>{3, 4, 0, 0}));
    where[2] = nullptr;
    EXPECT_EQ(Send(rig.ic, eCICCmdReplayPixelFormatGet, where).status, CICFilterBase::kRefused);
    // The capture's stop ends the replay.
    EXPECT_EQ(rig.ic->CaptureStop(0, -1), 0u);
    EXPECT_EQ(rig.ic->Replay()->State(), CICReplay::kIdle);
    camera::fakes::ClearFiles();
  });
}

// Device memory reads: cut to what the device holds from the offset, an
// offset at or past its end logged and answered 0, missing devices named.
TEST(CameraICImmediate, DeviceMemoryReadsAreCutToTheDevice) {
  WithRig(true, [](Rig& rig) {
    uint8_t buffer[80];
    struct P {
      uint32_t device, pad;
      uint8_t* buffer;
      uint64_t offset, size;
    };
    struct {
      char const* what;
      uint32_t device;
      uint64_t offset, size;
      uint64_t read;
      char const* message;
    } const cases[] = {
        {"the sensor's memory, inside", 0, 8, 16, 16, nullptr},
        {"running past its end", 0, 60, 10, 4, nullptr},
        {"a size past 32 bits", 0, 0, ~0ull, 64, nullptr},
        {"at its end", 0, 64, 1, 0, "IC0: Offset(64) is out of range, which is bigger than nvmDataSize(64)"},
        {"far past it", 0, ~0ull, 1, 0, "is out of range"},
        {"no storage device", 4, 0, 4, 0, "IC0: There is no nonvolatile storage device"},
        {"no serial section", 5, 0, 4, 0, "IC0: There is no nonvolatile storage serial number device"},
        {"no window", 9, 0, 4, 0, "IC0: There is no nonvolatile storage Display ALS Calibration device"},
        {"the focus device", 1, 0, 4, 0, "IC0: There is no device"},
        {"an unknown device", 12, 0, 4, 0, "IC0: There is no device"},
        {"no strobe", 10, 0, 4, 0, "IC0: There is no device"},
    };
    for (auto const& c : cases) {
      std::memset(buffer, 0xEE, sizeof buffer);
      yomble::testing::Clear();
      Sent const s = Send(rig.ic, eCICCmdDeviceNVMGet, P{c.device, 0, buffer, c.offset, c.size});
      EXPECT_EQ(s.status, 0u) << c.what;
      EXPECT_EQ(s.At<uint64_t>(24), c.read) << c.what;
      for (uint64_t k = 0; k < c.read; ++k) ASSERT_EQ(buffer[k], c.offset + k) << c.what;
      EXPECT_EQ(buffer[c.read], 0xEE) << c.what << ": nothing past the bytes read";
      if (c.message) {
        EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.what;
      }
    }
    EXPECT_EQ(Send(rig.ic, eCICCmdDeviceNVMGet, P{0, 0, nullptr, 0, 4}).status, CICFilterBase::kRefused);
  }, true);
}

// The sensor's link frequencies: entries by index through the caller's
// word, a choice's failure word (an index past the sensor's table fails).
TEST(CameraICImmediate, LinkFrequencies) {
  WithRig(true, [](Rig& rig) {
    struct G {
      uint32_t index, pad;
      void* out;
    };
    uint32_t word = 0xABCD;
    uint64_t wide = 0xABCD;
    for (uint32_t id : {uint32_t{eCICCmdSensorMipiFrequencyGet}, uint32_t{eCICCmdSensorChargePumpFrequencyGet},
                        uint32_t{eCICCmdSensorPixFrequencyGet}}) {
      word = 0xABCD;
      EXPECT_EQ(Send(rig.ic, id, G{0, 0, &word}).status, 0u) << id;
      EXPECT_EQ(word, 0u) << id << ": the placeholder's tables answer 0";
      EXPECT_EQ(Send(rig.ic, id, G{0, 0, nullptr}).status, CICFilterBase::kRefused) << id;
    }
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorLpdpFrequencyGet, G{0, 0, &wide}).status, 0u);
    EXPECT_EQ(wide, 0u);
    // The placeholder has one link frequency: index 0 is taken, 1 fails.
    Sent s = Send(rig.ic, eCICCmdSensorMipiFreqSet, uint32_t{0});
    EXPECT_EQ(s.At<uint32_t>(4), 0u);
    s = Send(rig.ic, eCICCmdSensorMipiFreqSet, uint32_t{1});
    EXPECT_EQ(s.At<uint32_t>(4), 1u);
    s = Send(rig.ic, eCICCmdSensorChargePumpFreqSet, uint32_t{3});
    EXPECT_EQ(s.At<uint32_t>(4), 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPixFreqSet, uint32_t{9}).status, 0u);
    // Through the capture port: the failure word is the call's status; the
    // pixel clock's set has none; unknown operations go on (here: no next
    // port).
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    EXPECT_EQ(port.SensorFrequencySet(0, "SensorMipiFreqSet", 0), 0);
    EXPECT_EQ(port.SensorFrequencySet(0, "SensorMipiFreqSet", 1), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(port.SensorFrequencySet(0, "SensorChargePumpFreqSet", 3), 0);
    EXPECT_EQ(port.SensorFrequencySet(0, "SensorPixFreqSet", 3), 0);
    EXPECT_EQ(port.SensorFrequencySet(0, "SensorPixFreqSelect", 3), CICBasePort::kNoPort);
    // Every query the capture answers reaches it: by index (the
    // placeholder's tables answer 0), the current selections (the charge
    // pump's 3 set above) and the counts (one link frequency, one agile
    // array).
    struct {
      char const* query;
      uint64_t rate;
    } const queries[] = {{"SensorMipiFrequencyGet", 0},
                         {"SensorChargePumpFrequencyGet", 0},
                         {"SensorPixFrequencyGet", 0},
                         {"SensorLpdpFrequencyGet", 0},
                         {"SensorCurrentMipiFreqGet", 0},
                         {"SensorCurrentMipiFrequencyTotalGet", 1},
                         {"SensorCurrentChargePumpFreqGet", 3},
                         {"SensorCurrentChargePumpFrequencyTotalGet", 0},
                         {"SensorCurrentAgileFreqArrayGet", 0},
                         {"SensorAgileFreqArrayTotalGet", 1},
                         {"SensorCurrentPixFreqGet", 0}};
    for (auto const& q : queries) {
      uint64_t rate = 0xABCD;
      EXPECT_EQ(port.SensorFrequencyGet(0, q.query, 1, &rate), 0) << q.query;
      EXPECT_EQ(rate, q.rate) << q.query;
    }
    uint64_t rate = 0xABCD;
    EXPECT_EQ(port.SensorFrequencyGet(0, "SensorMipiFrequencyGet", 0, nullptr), CICBasePort::kNoPort);
    EXPECT_EQ(port.SensorFrequencyGet(0, nullptr, 0, &rate), CICBasePort::kNoPort);
    EXPECT_EQ(port.SensorFrequencyGet(0, "SensorMipiFreqGet", 0, &rate), CICBasePort::kNoPort);
    // The host's raw-resize switch reaches the capture's flag, on and off.
    for (int32_t const on : {1, 0}) {
      int32_t const args[1] = {on};
      EXPECT_EQ(port.Call(0, "VisionRawResizeEnable", args, 1, nullptr, 0, nullptr, 0), 0);
      EXPECT_EQ(rig.ic->Immediate().visionRawResize, on);
    }
  });
  WithRig(false, [](Rig& rig) {
    Sent const s = Send(rig.ic, eCICCmdSensorMipiFreqSet, uint32_t{0});
    EXPECT_EQ(s.At<uint32_t>(4), 1u) << "no sensor: failed";
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    EXPECT_EQ(port.SensorFrequencySet(0, "SensorMipiFreqSet", 0), static_cast<int>(CICFilterBase::kRefused));
  });
}

// The focus device's settings: without one nothing (and the enable's
// failure word 1); with one, the step, limits, native limits and the DAC
// limiting as it keeps them.
TEST(CameraICImmediate, FocusDeviceSettings) {
  WithRig(true, [](Rig& rig) {
    Sent s = Send(rig.ic, eCICCmdFocusEnable, uint32_t{1});
    EXPECT_EQ(s.At<uint32_t>(4), 1u);
    uint16_t const limits[2] = {100, 900};
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusLimitsSet, limits).status, 0u);
    camera::ic_testing::Ois focus;
    rig.ic->AttachDevice(eICDeviceFocus, &focus);
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusStepSizeSet, uint16_t{7}).status, 0u);
    EXPECT_EQ(focus.StepSizeGet(), 7);
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusLimitsSet, limits).status, 0u);
    uint16_t lo = 0, hi = 0;
    focus.FocusLimitsGet(&lo, &hi);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 900);
    uint16_t const native[2] = {50, 950};
    EXPECT_EQ(Send(rig.ic, eCICCmdNativeFocusLimitsSet, native).status, 0u);
    uint16_t got[3] = {};
    uint16_t* where[3] = {&got[0], &got[1], &got[2]};
    EXPECT_EQ(Send(rig.ic, eCICCmdNativeFocusLimitsGet, where).status, 0u);
    EXPECT_EQ(got[0], 50);
    EXPECT_EQ(got[1], 950);
    where[1] = nullptr;
    EXPECT_EQ(Send(rig.ic, eCICCmdNativeFocusLimitsGet, where).status, CICFilterBase::kRefused);
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusDACLimitingEnable, uint8_t{1}).status, 0u);
    // The drive, the bias, the search limits and the gravity override
    // reach the device (the base keeps none of them to read back).
    uint8_t const drive[2] = {0x80, 0x7F};
    EXPECT_EQ(Send(rig.ic, 124, drive).status, 0u);
    EXPECT_EQ(Send(rig.ic, 131, uint8_t{1}).status, 0u);
    uint32_t const search[2] = {800, 200};
    EXPECT_EQ(Send(rig.ic, 58, search).status, 0u);
    struct {
      uint8_t enable, pad;
      int16_t z;
    } const gravity{1, 0, -981};
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusGravityZOverride, gravity).status, 0u);
    rig.ic->AttachDevice(eICDeviceFocus, nullptr);
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusGravityZOverride, gravity).status, 0u) << "no device: nothing";
  });
}

// A focus driver that asks for its initialisation tells the channel's
// controller on output 3 (code 2, the request's id 0xa0) when the host
// resets it (device 1); one that does not ask posts nothing; without the
// pipe nothing is posted either.
TEST(CameraICImmediate, AFocusDriverAskingForItsInitialisationNotifiesTheController) {
  WithRig(true, [](Rig& rig) {
    CFilter reader("NotifReader", nullptr, 50, 1, 0, 0);
    CPipe* notifications = new CPipe("NotifCh", nullptr, 4);
    notifications->AttachFilter(&reader);
    camera::fakes::FocusActuator focus("AF", nullptr, nullptr);
    rig.ic->AttachDevice(eICDeviceFocus, &focus);
    auto posted = [&] {
      std::vector<uint32_t> codes;
      yombleMsg m{};
      while (notifications->Pend(&m, 0) == 0) {
        uint32_t words[2];
        std::memcpy(words, m.data, sizeof words);
        codes.push_back(words[0]);
        codes.push_back(words[1]);
      }
      return codes;
    };
    focus.InitializationRequestSet(1);
    EXPECT_EQ(Send(rig.ic, eCICCmdDeviceReset, uint32_t{1}).status, 0u);
    EXPECT_TRUE(posted().empty()) << "no pipe bound";
    ASSERT_EQ(rig.ic->BindOutput(0, 0, 3, notifications), 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdDeviceReset, uint32_t{1}).status, 0u);
    EXPECT_EQ(posted(), (std::vector<uint32_t>{CImageCaptureOska::kNotifyFocusDriver, 0xa0}));
    focus.InitializationRequestSet(0);
    EXPECT_EQ(Send(rig.ic, eCICCmdDeviceReset, uint32_t{1}).status, 0u);
    EXPECT_TRUE(posted().empty()) << "the driver asks for nothing";
    rig.ic->AttachDevice(eICDeviceFocus, nullptr);
    EXPECT_EQ(Send(rig.ic, eCICCmdDeviceReset, uint32_t{1}).status, 0u) << "no focus device: nothing";
    rig.ic->BindOutput(0, 0, 3, nullptr);
    delete notifications;
  });
}

// The hardware information names the channel's focus device and what it
// can do: present (bit 0), lens position sensing (bit 1), gravity-
// compensated open loop (bit 2), a stabiliser (the OIS byte), its native
// range; nothing of it without a device or without a sensor.
TEST(CameraICImmediate, TheHardwareInformationNamesTheFocusDevicesCapabilities) {
  struct Case {
    char const* name;
    bool sensor, device, stabiliser, aps, gcol;
    uint32_t flags;
    uint8_t ois;
  };
  Case const cases[] = {
      {"no focus device", true, false, false, false, false, 0, 0},
      {"open-loop actuator", true, true, false, false, false, 1, 0},
      {"position sensing", true, true, false, true, false, 3, 0},
      {"gravity-compensated", true, true, false, false, true, 5, 0},
      {"stabiliser with position sensing", true, true, true, true, false, 3, 1},
      {"no sensor", false, true, true, true, true, 0, 0},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    WithRig(k.sensor, [&](Rig& rig) {
      camera::fakes::FocusActuator plain("AF", nullptr, nullptr);
      camera::ic_testing::Ois ois;
      CAutoFocusDevice* device = k.stabiliser ? static_cast<CAutoFocusDevice*>(&ois) : &plain;
      device->ApsAvailableSet(k.aps);
      device->GcolAvailableSet(k.gcol);
      device->FocusLimitsSet(40, 960);
      if (k.device) rig.ic->AttachDevice(eICDeviceFocus, device);
      sCICHwInfo hw;
      hw.focusFlags = 0xFF;
      hw.oisPresent = 9;
      hw.nativeFocusMin = hw.nativeFocusMax = 7;
      sCICHwInfo* at = &hw;
      EXPECT_EQ(Send(rig.ic, eCICCmdHwInfoGet, at).status, 0u);
      EXPECT_EQ(hw.focusFlags, k.flags);
      EXPECT_EQ(hw.oisPresent, k.ois);
      bool const range = k.flags != 0;
      EXPECT_EQ(hw.nativeFocusMin, range ? 40 : 0);
      EXPECT_EQ(hw.nativeFocusMax, range ? 960 : 0);
      rig.ic->AttachDevice(eICDeviceFocus, nullptr);
    });
  }
}

// Through the capture port: the hardware information names the sensor's
// id, the Bayer order the capture streams with and its colour mode (a
// Bayer pattern), none of them without a sensor, and no focus shift; the
// native focus range the channel controller hands back reaches the focus
// device. A channel without a capture (and no next port) answers so.
TEST(CameraICImmediate, TheSensorsIdBayerOrderAndNativeRangeThroughTheCapturePort) {
  for (bool const withSensor : {true, false}) {
    SCOPED_TRACE(withSensor ? "a sensor" : "no sensor");
    WithRig(withSensor, [&](Rig& rig) {
      camera::fakes::FocusActuator device("AF", nullptr, nullptr);
      device.FocusLimitsSet(40, 960);
      rig.ic->AttachDevice(eICDeviceFocus, &device);
      CICCapturePort port;
      port.CaptureSet(0, rig.ic);
      sCICHwInfo hw;
      hw.sensorId = hw.bayerOrder = hw.colorMode = 0xAB;
      hw.focusShift[0] = hw.focusShift[1] = 9;
      EXPECT_EQ(port.HwInfoGet(0, &hw, false), 0);
      CImageSensor* const sensor = rig.ic->ImageSensorGet();
      ASSERT_EQ(sensor != nullptr, withSensor);
      EXPECT_EQ(hw.sensorId, withSensor ? sensor->IDGet() : 0u);
      EXPECT_EQ(hw.bayerOrder, 0u);
      EXPECT_EQ(hw.colorMode, withSensor ? 1u : 0u);
      EXPECT_EQ(hw.focusShift[0], 0);
      EXPECT_EQ(hw.focusShift[1], 0);
      EXPECT_EQ(port.NativeFocusLimitsSet(0, 100, 800, true), 0);
      uint16_t lower = 0, upper = 0, units = 0;
      device.NativeFocusLimitsGet(&lower, &upper, &units);
      EXPECT_EQ(lower, 100);
      EXPECT_EQ(upper, 800);
      EXPECT_EQ(port.HwInfoGet(1, &hw, false), CICBasePort::kNoPort);
      EXPECT_EQ(port.NativeFocusLimitsSet(1, 1, 2, true), CICBasePort::kNoPort);
      rig.ic->AttachDevice(eICDeviceFocus, nullptr);
    });
  }
}

// What the sensor driver read of its module into the module record
// reaches the hardware information: the absolute colour calibration
// (light A R/G, B/G, then D50's) as two words with the mode byte set, and
// the re-calibration of a module matched to another camera, its mode and
// pairs (the D50 one first). A record without colour values is no
// calibration; a re-calibration is reported whatever the colour.
TEST(CameraICImmediate, TheModuleRecordsColourCalibrationInTheHardwareInformation) {
  struct Case {
    char const* name;
    uint16_t colour[4];
    uint32_t dualMode;
  };
  Case const cases[] = {
      {"absolute, no re-calibration", {0x3400, 0x1800, 0x2800, 0x2400}, 0},
      {"absolute, D50 re-calibrated", {0x3400, 0x1800, 0x2800, 0x2400}, 1},
      {"no colour, both pairs re-calibrated", {0, 0, 0, 0}, 2},
      {"one value only", {0, 0, 0, 0x2400}, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    WithRig(true, [&](Rig& rig) {
      auto* m = const_cast<sCImageSensorModuleInfo*>(rig.ic->ImageSensorGet()->ModuleInfoRecordGet());
      ASSERT_NE(m, nullptr);
      std::memcpy(m->colorCal, c.colour, sizeof m->colorCal);
      sDualColorReCalData dual{};
      dual.mode = c.dualMode;
      dual.rg[0] = 0x2A00, dual.bg[0] = 0x2500, dual.rg[1] = 0x3300, dual.bg[1] = 0x1900;
      if (c.dualMode == 1) dual.rg[1] = dual.bg[1] = 0;
      std::memcpy(m->tail, &dual, sizeof dual);
      sCICHwInfo hw;
      hw.colorCalPresent = hw.absColorCalByte = 0xEE;
      hw.dualColorCalMode = 0xEE;
      sCICHwInfo* at = &hw;
      EXPECT_EQ(Send(rig.ic, eCICCmdHwInfoGet, at).status, 0u);
      bool const colour = (c.colour[0] | c.colour[1] | c.colour[2] | c.colour[3]) != 0;
      EXPECT_EQ(hw.colorCalPresent, colour ? 1 : 0);
      EXPECT_EQ(hw.absColorCalByte, colour ? 1 : 0);
      EXPECT_EQ(hw.absColorCal[0], c.colour[0] | uint32_t{c.colour[1]} << 16);
      EXPECT_EQ(hw.absColorCal[1], c.colour[2] | uint32_t{c.colour[3]} << 16);
      // The relative calibration stays empty: the driver's values are absolute.
      EXPECT_EQ(hw.colorCalWord | hw.colorCalRatio[0] | hw.colorCalRatio[1] | hw.colorCalGain[0] | hw.colorCalGain[1],
                0u);
      EXPECT_EQ(hw.dualColorCalMode, c.dualMode);
      uint16_t const pairs[3][4] = {{0, 0, 0, 0}, {0x2A00, 0x2500, 0, 0}, {0x2A00, 0x2500, 0x3300, 0x1900}};
      for (int k = 0; k < 4; ++k) EXPECT_EQ(hw.dualColorCal[k], pairs[c.dualMode][k]) << k;
    });
  }
}

}  // namespace

namespace {

// The secure sensor's key exchange (command 76, the controller's key
// record by pointer): a get gives the sensor's key, its length and its
// status bytes (length 0 when the sensor has none to give); a set hands
// over the key, the nonce and the key-derivation input, and the sensor's
// refusal is the command's. Malformed requests are refused before the
// sensor is called.
TEST(CameraICImmediate, TheSecureSensorsKeyExchange) {
  struct P {
    uint64_t value;
    uint8_t get;
    uint8_t* key;
    uint32_t* length;
    uint8_t* extra;
    uint32_t extraLength;
  };
  // The record the capture port sends: 44 bytes.
  auto Key = [](Rig& rig, P const& p) { return Send(rig.ic, eCICCmdSensorPublicKey, &p, 44); };
  gKeySensor = true;
  WithRig(true, [&](Rig& rig) {
    KeySensor& sensor = *static_cast<KeySensor*>(rig.ic->dummy);
    uint8_t key[128], extra[32];
    uint32_t length = 0;
    using Call = KeySensor::sCall;
    // Refused, the sensor not called, nothing written.
    struct {
      char const* what;
      P p;
      uint32_t length;
    } const malformed[] = {
        {"a get without a key buffer", {0, 1, nullptr, &length, extra, 8}, 128},
        {"a get without a length", {0, 1, key, nullptr, extra, 8}, 128},
        {"a get longer than the record's key", {0, 1, key, &length, extra, 8}, 129},
        {"a set of a key without a length", {0, 0, key, nullptr, nullptr, 0}, 56},
        {"a set of a key longer than the record's", {0, 0, key, &length, nullptr, 0}, 0xFFFFFFFF},
        {"a set carrying nothing", {0, 0, nullptr, nullptr, nullptr, 0}, 0},
    };
    for (auto const& c : malformed) {
      length = c.length;
      std::memset(key, 0xEE, sizeof key);
      EXPECT_EQ(Send(rig.ic, eCICCmdSensorPublicKey, &c.p, 44).status, CICFilterBase::kRefused) << c.what;
      EXPECT_EQ(length, c.length) << c.what;
      EXPECT_EQ(key[0], 0xEE) << c.what;
    }
    EXPECT_TRUE(sensor.calls.empty());
    P const full{0, 1, key, &length, extra, 8};
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPublicKey, &full, 43).status, CICFilterBase::kRefused)
        << "a record one byte short";

    // A get: the key, its length and the status bytes.
    length = 128;
    std::memset(extra, 0, sizeof extra);
    EXPECT_EQ(Key(rig, P{0, 1, key, &length, extra, 8}).status, 0u);
    EXPECT_EQ(length, 56u);
    EXPECT_EQ(key[0], 0xA0);
    EXPECT_EQ(key[55], 0xA0 + 55);
    EXPECT_EQ(extra[7], 8);
    // Nothing to give: length 0, the command done.
    sensor.provisioned = false;
    length = 128;
    EXPECT_EQ(Key(rig, P{0, 1, key, &length, extra, 8}).status, 0u);
    EXPECT_EQ(length, 0u);
    // Sets: the host's key, the nonce alone, key and nonce with the
    // key-derivation input; an input the sensor refuses.
    length = 56;
    uint64_t const nonce = 0x1122334455667788ull;
    EXPECT_EQ(Key(rig, P{0, 0, key, &length, nullptr, 0}).status, 0u);
    EXPECT_EQ(Key(rig, P{nonce, 0, nullptr, nullptr, nullptr, 0}).status, 0u);
    EXPECT_EQ(Key(rig, P{nonce, 0, key, &length, extra, 32}).status, 0u);
    EXPECT_EQ(Key(rig, P{nonce, 0, key, &length, extra, 33}).status,
              CICFilterBase::kRefused);
    std::vector<Call> const calls = {{true, true, 128, 0, true, 8},       {true, true, 128, 0, true, 8},
                                     {false, true, 56, 0, false, 0},     {false, false, 0, nonce, false, 0},
                                     {false, true, 56, nonce, true, 32}, {false, true, 56, nonce, true, 33}};
    EXPECT_EQ(sensor.calls, calls);
  });
  gKeySensor = false;
  // No sensor: refused with a line.
  WithRig(false, [&](Rig& rig) {
    uint8_t key[128];
    uint32_t length = 128;
    yomble::testing::Clear();
    EXPECT_EQ(Key(rig, P{0, 1, key, &length, nullptr, 0}).status,
              CICFilterBase::kRefused);
    EXPECT_EQ(length, 128u);
    EXPECT_NE(yomble::testing::Snapshot().find("IC0: There is no sensor"), std::string::npos);
  });
}

// The sensor's defect table by configuration: the count alone, the
// records into the caller's room (a table that does not fit refused with
// its count, nothing written), an unknown configuration refused, the
// binning correction of a packed table refused (not built); without a
// sensor the count is 0 and the table's description cleared.
TEST(CameraICImmediate, TheSensorsDefectTable) {
  struct P {
    uint32_t config, pad0;
    sCImageSensorStaticDefecTableInfo* info;
    uint32_t count, pad1;
    sCIspStaticDPCData* entries;
    uint8_t binning;
  };
  auto Get = [](Rig& rig, P const& p) { return Send(rig.ic, eCICCmdSensorDefectTableGet, &p, 33); };
  gDefectSensor = true;
  WithRig(true, [&](Rig& rig) {
    sCIspStaticDPCData out[4];
    sCImageSensorStaticDefecTableInfo info{};
    struct {
      char const* what;
      uint32_t config, room;
      bool records, withInfo, binning;
      unsigned int status;
      uint32_t count, written;
      char const* line;
    } const cases[] = {
        {"the count alone", 0, 0, false, false, false, 0, 3, 0, nullptr},
        {"the records, room for them", 0, 3, true, false, false, 0, 3, 3, nullptr},
        {"the records, room to spare", 0, 4, true, false, false, 0, 3, 3, nullptr},
        {"the records, too little room", 0, 2, true, false, false, CICFilterBase::kRefused, 3, 0,
         "IC0: defect table of configuration 0 has 3 entries, room for 2"},
        {"no room at all", 0, 0, true, false, false, CICFilterBase::kRefused, 3, 0, "room for 0"},
        {"an empty table", 1, 4, true, false, false, 0, 0, 0, nullptr},
        {"an unknown configuration", 2, 4, true, false, false, CICFilterBase::kRefused, 0, 0, nullptr},
        {"an unknown configuration, the count alone", 7, 0, false, false, false, CICFilterBase::kRefused, 0, 0,
         nullptr},
        {"the packed table's description", 0, 0, false, true, false, 0, 3, 0, nullptr},
        {"its binning correction", 0, 0, false, true, true, CICFilterBase::kRefused, 0, 0,
         "IC0: defect table binning correction not available"},
    };
    for (auto const& c : cases) {
      yomble::testing::Clear();
      std::memset(out, 0xEE, sizeof out);
      info = {};
      Sent const s = Get(rig, P{c.config, 0, c.withInfo ? &info : nullptr, c.room, 0, c.records ? out : nullptr,
                                c.binning ? uint8_t{1} : uint8_t{0}});
      EXPECT_EQ(s.status, c.status) << c.what;
      if (c.status == 0 || c.line) {
        EXPECT_EQ(s.At<uint32_t>(16), c.count) << c.what;
      }
      for (uint32_t k = 0; k < c.written; ++k) EXPECT_EQ(out[k].col, DefectSensor::kTable[k].col) << c.what << k;
      EXPECT_EQ(out[c.written].col, 0xEEEE) << c.what << ": nothing past the table";
      if (c.withInfo && !c.binning) {
        EXPECT_EQ(info.entries, 3u) << c.what;
      }
      if (c.line) {
        EXPECT_NE(yomble::testing::Snapshot().find(c.line), std::string::npos) << c.what;
      }
    }
    // The capture port's form (the host's record: its room in bytes): a
    // room short of one record is no room for it.
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    for (uint32_t const bytes : {29u, 30u}) {
      std::memset(out, 0xEE, sizeof out);
      uint32_t n = 0;
      int const status = port.SensorDefectTableGet(0, 0, &n, reinterpret_cast<uint8_t*>(out), bytes);
      EXPECT_EQ(n, 3u) << bytes;
      EXPECT_EQ(status, bytes == 30 ? 0 : static_cast<int>(CICFilterBase::kRefused)) << bytes;
      EXPECT_EQ(out[0].col, bytes == 30 ? 5u : 0xEEEEu) << bytes;
      EXPECT_EQ(out[3].col, 0xEEEEu) << bytes;
    }
    uint32_t n = 9;
    EXPECT_EQ(port.SensorDefectTableGet(0, 0, &n, nullptr, 0), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(port.SensorDefectTableGet(1, 0, &n, nullptr, 0), CICBasePort::kNoPort) << "no capture, no next port";
  });
  gDefectSensor = false;
  WithRig(false, [&](Rig& rig) {
    sCImageSensorStaticDefecTableInfo info{0x1000, 8, 2};
    Sent const s = Get(rig, P{0, 0, &info, 5, 0, nullptr, 0});
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.At<uint32_t>(16), 0u);
    EXPECT_EQ(info.address, 0u);
    EXPECT_EQ(info.entries, 0u);
  });
}

// The sensor's per-module shading grid: its size, then the grid with its
// flag and positions; nothing asked for is refused; without a sensor the
// line and zeros.
TEST(CameraICImmediate, TheSensorsShadingGrid) {
  struct Info {
    uint8_t *columns, *rows;
    uint16_t* size;
  };
  struct Grid {
    uint8_t *valid, *data;
    float *x, *y;
  };
  gDefectSensor = true;
  WithRig(true, [&](Rig& rig) {
    uint8_t columns = 0, rows = 0, valid = 0;
    uint16_t size = 0;
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPerModuleLSCInfoGet, Info{&columns, &rows, &size}).status, 0u);
    EXPECT_EQ(columns, 19u);
    EXPECT_EQ(rows, 15u);
    EXPECT_EQ(size, 1140u);
    std::vector<uint8_t> data(1140);
    float x[19] = {}, y[15] = {};
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPerModuleLSCGet, Grid{&valid, data.data(), x, y}).status, 0u);
    EXPECT_EQ(valid, 1u);
    EXPECT_EQ(data[1139], static_cast<uint8_t>(1139));
    EXPECT_EQ(x[18], 0.01f * 19.0f);
    EXPECT_EQ(y[14], 0.02f * 15.0f);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPerModuleLSCInfoGet, Info{}).status, CICFilterBase::kRefused);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPerModuleLSCGet, Grid{}).status, CICFilterBase::kRefused);
  });
  gDefectSensor = false;
  WithRig(false, [&](Rig& rig) {
    uint8_t columns = 7, rows = 7, valid = 7;
    uint16_t size = 7;
    yomble::testing::Clear();
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPerModuleLSCInfoGet, Info{&columns, &rows, &size}).status, 0u);
    EXPECT_EQ(columns + rows + size, 0);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPerModuleLSCGet, Grid{&valid, nullptr, nullptr, nullptr}).status, 0u);
    EXPECT_EQ(valid, 0u);
    EXPECT_NE(yomble::testing::Snapshot().find("IC0: There is no sensor"), std::string::npos);
  });
}

// The sensor writes its grid into the capture's own buffers: the caller's
// get as many bytes and positions as the sensor's size says and not one
// more (a guard past each stays); the check comes back without a grid
// asked for (the sensor answers it only with a buffer to copy into); a
// sensor that says its grid is larger than 19 x 15 nodes in 1,140 bytes
// is refused with the flag 0 and nothing else written.
TEST(CameraICImmediate, TheShadingGridGoesThroughTheCapturesOwnBuffers) {
  struct Grid {
    uint8_t *valid, *data;
    float *x, *y;
  };
  struct Case {
    char const* what;
    DefectSensor::sGrid grid;
    unsigned long status;
  };
  Case const cases[] = {
      {"a 15 x 11 grid of 660 bytes", {15, 11, 660, 1, true}, 0},
      {"the largest grid", {19, 15, 1140, 1, true}, 0},
      {"a grid whose check fails", {15, 11, 660, 0, false}, 0},
      {"one byte more than the largest", {19, 15, 1141, 1, false}, CICFilterBase::kRefused},
      {"a column more than the largest", {20, 15, 1140, 1, false}, CICFilterBase::kRefused},
      {"a row more than the largest", {19, 16, 1140, 1, false}, CICFilterBase::kRefused},
  };
  gDefectSensor = true;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    DefectSensor::gGrid = c.grid;
    WithRig(true, [&](Rig& rig) {
      bool const taken = c.status == 0;
      std::vector<uint8_t> data(1200, 0xEE);
      float x[24], y[24];
      std::fill(std::begin(x), std::end(x), -1.0f);
      std::fill(std::begin(y), std::end(y), -1.0f);
      uint8_t valid = 9;
      EXPECT_EQ(Send(rig.ic, eCICCmdSensorPerModuleLSCGet, Grid{&valid, data.data(), x, y}).status, c.status);
      EXPECT_EQ(valid, taken ? c.grid.valid : 0u);
      size_t const bytes = taken ? c.grid.size : 0, columns = taken ? c.grid.columns : 0,
                   rows = taken ? c.grid.rows : 0;
      for (size_t k = 0; k < data.size(); ++k)
        ASSERT_EQ(data[k], k < bytes ? static_cast<uint8_t>(k) : 0xEE) << "byte " << k;
      for (size_t k = 0; k < 24; ++k) {
        EXPECT_EQ(x[k], k < columns ? 0.01f * static_cast<float>(k + 1) : -1.0f) << "x " << k;
        EXPECT_EQ(y[k], k < rows ? 0.02f * static_cast<float>(k + 1) : -1.0f) << "y " << k;
      }
      // The flag alone: the sensor still gets a grid to check.
      valid = 9;
      EXPECT_EQ(Send(rig.ic, eCICCmdSensorPerModuleLSCGet, Grid{&valid, nullptr, nullptr, nullptr}).status,
                c.status);
      EXPECT_EQ(valid, taken ? c.grid.valid : 0u);
      // One position array: no positions.
      x[0] = -1.0f;
      if (taken) {
        EXPECT_EQ(Send(rig.ic, eCICCmdSensorPerModuleLSCGet, Grid{nullptr, nullptr, x, nullptr}).status, 0u);
        EXPECT_EQ(x[0], -1.0f);
      }
    });
  }
  DefectSensor::gGrid = {};
  gDefectSensor = false;
}

}  // namespace

// The sensor's selections and counts, its binning, high-speed level,
// overrides, focus-pixel record, configuration check, power, and its
// memory in the metadata and read again from the module.
TEST(CameraICImmediate, TheSensorsSelectionsSettingsAndMemoryRows) {
  gSettingsSensor = true;
  WithRig(true, [](Rig& rig) {
    auto* sensor = static_cast<SettingsSensor*>(rig.ic->dummy);
    ASSERT_NE(sensor, nullptr);
    struct {
      uint32_t id, value;
    } const selections[] = {
        {eCICCmdSensorCurrentMipiFreqGet, 2},       {eCICCmdSensorCurrentMipiFrequencyTotalGet, 3},
        {eCICCmdSensorCurrentChargePumpFreqGet, 1}, {eCICCmdSensorCurrentChargePumpFrequencyTotalGet, 2},
        {eCICCmdSensorCurrentAgileFreqArrayGet, 4}, {eCICCmdSensorAgileFreqArrayTotalGet, 5},
        {eCICCmdSensorCurrentPixFreqGet, 3},
    };
    for (auto const& c : selections) {
      uint32_t word = 0xABCD;
      uint32_t* at = &word;
      EXPECT_EQ(Send(rig.ic, c.id, at).status, 0u) << c.id;
      EXPECT_EQ(word, c.value) << c.id;
    }
    // A new link selection is what the next query reads.
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorMipiFreqSet, uint32_t{0}).status, 0u);
    uint32_t word = 9;
    uint32_t* at = &word;
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorCurrentMipiFreqGet, at).status, 0u);
    EXPECT_EQ(word, 0u);

    EXPECT_EQ(Send(rig.ic, eCICCmdSensorBinningModeSet, uint32_t{2}).status, 0u);
    EXPECT_EQ(sensor->binning, 2u);
    struct {
      uint32_t kind;
      uint32_t* mask;
    } support{1, &word};
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorBinningModeSupportGet, support).status, 0u);
    EXPECT_EQ(word, 0x6u);

    // The high-speed level's failure word at 20: 0 taken, 1 refused.
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorHsOutputLevelSet, uint16_t{2}).At<uint32_t>(4), 0u);
    EXPECT_EQ(sensor->hsLevel, 2);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorHsOutputLevelSet, uint16_t{9}).At<uint32_t>(4), 1u);
    EXPECT_EQ(sensor->hsLevel, 2);

    uint16_t const registers[2] = {0x0100, 0x3000};
    uint8_t const values[2] = {1, 0x42};
    struct {
      uint16_t count;
      uint8_t pad[6];
      uint16_t const* registers;
      uint8_t const* values;
    } custom{2, {}, registers, values};
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorCustomSettingsSet, custom).status, 0u);
    EXPECT_EQ(sensor->CustomSettingsCount(), 2);

    // The side band on and off, by command and by the capture's property.
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorEnableSideband, uint8_t{1}).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorEnableSideband, uint8_t{0}).status, 0u);
    EXPECT_EQ(rig.ic->PropertyWrite(0, 0x070F, 5), 0u);
    EXPECT_EQ(sensor->sideband, (std::vector<uint32_t>{0, 1, 5}));

    // The placeholder makes no configurations of its own: refused.
    uint8_t const config[10] = {1, 0, 0x80, 0x07, 0x38, 0x04};
    EXPECT_EQ(Send(rig.ic, eCICCmdCreateNewConfig, config).status, CICFilterBase::kRefused);

    // The phase-detection view of configuration 3, then of the current one.
    Sent pd = Send(rig.ic, eCICCmdPDAFInfoGet, int32_t{3});
    EXPECT_EQ(pd.status, 0u);
    EXPECT_EQ(pd.At<PDAF::Sensor>(8).x, 3);
    EXPECT_EQ(pd.At<PDAF::Sensor>(8).y, 6);
    EXPECT_EQ(pd.At<PDAF::Sensor>(8).width, 640);
    EXPECT_EQ(Send(rig.ic, eCICCmdPDAFInfoGet, int32_t{-1}).status, 0u);
    EXPECT_EQ(sensor->pdafAsked, (std::vector<uint32_t>{3, rig.ic->ConfigIndex()}));

    sCIspCmdChSensorFPDCGet fpdc{};
    sCIspCmdChSensorFPDCGet* fp = &fpdc;
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorFPDCGet, fp).status, 0u);
    EXPECT_EQ(fpdc.bytes[0], 0x5A);
    EXPECT_EQ(fpdc.bytes[75], 0x5A);

    // The check runs powered: a sensor the capture has not powered is
    // powered for it and off again.
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPowerOffCmd, nullptr, 0).status, 0u);
    EXPECT_FALSE(rig.ic->SensorPowered());
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorValidateConfig, nullptr, 0).At<uint32_t>(0), 0u);
    EXPECT_FALSE(rig.ic->SensorPowered());
    sensor->powered = true;
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPowerOnCmd, nullptr, 0).status, 0u);
    EXPECT_TRUE(rig.ic->SensorPowered());
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorValidateConfig, nullptr, 0).At<uint32_t>(0), 7u);

    // The memory in the metadata: on only once the channel is stopped,
    // with the memory's size; off at any time.
    ASSERT_EQ(rig.ic->MainState(), IC_STATE_RESET);
    EXPECT_EQ(Send(rig.ic, eCICCmdMetaDataNVMEnable, uint8_t{1}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().nvmInMeta, 0);
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 1, true), 0u);
    ASSERT_EQ(rig.ic->MainState(), IC_STATE_IDLE);
    EXPECT_EQ(Send(rig.ic, eCICCmdMetaDataNVMEnable, uint8_t{1}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().nvmInMeta, 1);
    EXPECT_EQ(rig.ic->Immediate().nvmInMetaSize, 32u);
    // The capture's start loads it once, whole.
    EXPECT_TRUE(sensor->loads.empty());
    rig.ic->CaptureStart(0);
    rig.ic->CaptureStart(0);
    EXPECT_EQ(sensor->loads, (std::vector<SettingsSensor::sReload>{{0, 32, true}}));
    EXPECT_EQ(Send(rig.ic, eCICCmdMetaDataNVMEnable, uint8_t{0}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().nvmInMeta, 0);
    EXPECT_EQ(rig.ic->Immediate().nvmInMetaSize, 0u);

    // Reloads: device 0 only, cut to the memory, an offset past it refused
    // (with its line); a sensor that is not powered is powered and reset.
    struct Reload {
      uint32_t device;
      uint32_t pad;
      uint64_t offset, size;
    };
    EXPECT_EQ(Send(rig.ic, eCICCmdDeviceNVMReload, Reload{0, 0, 8, 100}).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdDeviceNVMReload, Reload{0, 0, 33, 4}).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdDeviceNVMReload, Reload{1, 0, 0, 4}).status, 0u);
    EXPECT_EQ(sensor->reloads, (std::vector<SettingsSensor::sReload>{{8, 24, true}}));
    EXPECT_EQ(sensor->resets, 0);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorPowerOffCmd, nullptr, 0).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdDeviceNVMReload, Reload{0, 0, 0, 4}).status, 0u);
    EXPECT_EQ(sensor->resets, 1);
    EXPECT_FALSE(rig.ic->SensorPowered());
    EXPECT_EQ(sensor->reloads.size(), 2u);
    std::string const log = yomble::testing::Snapshot();
    EXPECT_NE(log.find("IC0: Offset(33) is out of range, which is bigger than nvmDataSize(32)"), std::string::npos);
    EXPECT_NE(log.find("IC0: There is no device"), std::string::npos);
    EXPECT_NE(log.find("CIC_CMD_SENSOR_AGILE_CURRENT_FREQUENCY_ARRAY_TOTAL_GET"), std::string::npos);
  });
  gSettingsSensor = false;
}

// Without a sensor the selection queries leave the caller's word, the
// count queries clear it; the settings do nothing and the high-speed
// level fails; the focus-pixel record is cleared.
TEST(CameraICImmediate, TheSensorsRowsWithoutASensor) {
  WithRig(false, [](Rig& rig) {
    struct {
      uint32_t id, value;
    } const selections[] = {
        {eCICCmdSensorCurrentMipiFreqGet, 0xABCD},   {eCICCmdSensorCurrentMipiFrequencyTotalGet, 0},
        {eCICCmdSensorCurrentChargePumpFreqGet, 0xABCD}, {eCICCmdSensorCurrentChargePumpFrequencyTotalGet, 0},
        {eCICCmdSensorCurrentAgileFreqArrayGet, 0},  {eCICCmdSensorAgileFreqArrayTotalGet, 0xABCD},
        {eCICCmdSensorCurrentPixFreqGet, 0xABCD},
    };
    for (auto const& c : selections) {
      uint32_t word = 0xABCD;
      uint32_t* at = &word;
      EXPECT_EQ(Send(rig.ic, c.id, at).status, 0u) << c.id;
      EXPECT_EQ(word, c.value) << c.id;
    }
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorHsOutputLevelSet, uint16_t{2}).At<uint32_t>(4), 1u);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorValidateConfig, nullptr, 0).At<uint32_t>(0), 0u);
    // The phase-detection description: its two pointers cleared, the rest
    // as sent.
    uint8_t description[8 + sizeof(PDAF::Sensor)];
    std::memset(description, 0x77, sizeof description);
    Sent const pd = Send(rig.ic, eCICCmdPDAFInfoGet, description, sizeof description);
    EXPECT_EQ(pd.status, 0u);
    for (unsigned k = 8; k < 24; ++k) EXPECT_EQ(pd.params[k], 0) << k;
    for (unsigned k = 24; k < sizeof description; ++k) EXPECT_EQ(pd.params[k], 0x77) << k;
    sCIspCmdChSensorFPDCGet fpdc;
    std::memset(&fpdc, 0x77, sizeof fpdc);
    sCIspCmdChSensorFPDCGet* fp = &fpdc;
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorFPDCGet, fp).status, 0u);
    EXPECT_EQ(fpdc.bytes[0], 0);
    EXPECT_EQ(fpdc.bytes[75], 0);
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 1, true), 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdMetaDataNVMEnable, uint8_t{1}).status, 0u);
    EXPECT_EQ(rig.ic->Immediate().nvmInMeta, 0);
    EXPECT_NE(yomble::testing::Snapshot().find("IC0: There is no sensor"), std::string::npos);
  });
}

// A strobe that records the LED settings it is given.
class LedStrobe : public CStrobeDriver {
 public:
  LedStrobe() : CStrobeDriver("LED", nullptr, nullptr, nullptr, 0x63) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override {}
  void SetStrobe(uint32_t) override {}
  void DurationGet(uint32_t* longest, uint32_t* shortest) override {
    if (longest) *longest = 0;
    if (shortest) *shortest = 0;
  }
  void LEDColorParamsConfig(uint16_t a, uint16_t b, uint16_t c, void* record) override {
    calls.push_back({'C', a, b, c, record, 0});
  }
  void LEDLumaParamsConfig(uint16_t a, uint16_t b, void* record) override { calls.push_back({'L', a, b, 0, record, 0}); }
  void SetLEDPerModuleCalibData(uint8_t* data, unsigned long length) override {
    calls.push_back({'M', 0, 0, 0, data, length});
  }
  struct sCall {
    char kind;
    uint16_t a, b, c;
    void* record;
    unsigned long length;
    bool operator==(sCall const&) const = default;
  };
  std::vector<sCall> calls;
};

// The focus record: the device's limits, step, last commanded position and
// DAC position (zeros without a device). The strobe's LED settings reach
// the strobe with their records (nothing without one).
TEST(CameraICImmediate, TheFocusRecordAndTheStrobesLedSettings) {
  WithRig(true, [](Rig& rig) {
    sCICFocusConfig config;
    config.lowerLimit = config.stepSize = 0xEEEE;
    sCICFocusConfig* out = &config;
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusConfigGet, out).status, 0u);
    EXPECT_EQ(config.lowerLimit, 0);
    EXPECT_EQ(config.stepSize, 0);
    camera::ic_testing::Ois focus;
    rig.ic->AttachDevice(eICDeviceFocus, &focus);
    uint16_t const limits[2] = {100, 900};
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusLimitsSet, limits).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusStepSizeSet, uint16_t{7}).status, 0u);
    focus.CurrentPositionSet(321);
    EXPECT_EQ(Send(rig.ic, eCICCmdFocusConfigGet, out).status, 0u);
    EXPECT_EQ(config.lowerLimit, 100);
    EXPECT_EQ(config.upperLimit, 900);
    EXPECT_EQ(config.stepSize, 7);
    EXPECT_EQ(config.position, 321);
    EXPECT_EQ(config.dacPosition, focus.FocusDACPositionGet());
    rig.ic->AttachDevice(eICDeviceFocus, nullptr);

    uint8_t record[16] = {};
    struct {
      uint16_t a, b, c, pad;
      void* record;
    } const color{1, 2, 3, 0, record}, luma{4, 5, 0, 0, record};
    struct {
      uint8_t* data;
      uint64_t length;
    } const calibration{record, sizeof record};
    EXPECT_EQ(Send(rig.ic, eCICCmdLEDColorConfigParamsSet, color).status, 0u) << "no strobe: nothing";
    LedStrobe strobe;
    rig.ic->AttachDevice(eICDeviceStrobe, &strobe);
    EXPECT_EQ(Send(rig.ic, eCICCmdLEDColorConfigParamsSet, color).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdLEDLumaConfigParamsSet, luma).status, 0u);
    EXPECT_EQ(Send(rig.ic, eCICCmdLEDPerModuleCalibDataSet, calibration).status, 0u);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
    EXPECT_EQ(strobe.calls, (std::vector<LedStrobe::sCall>{{'C', 1, 2, 3, record, 0},
                                                           {'L', 4, 5, 0, record, 0},
                                                           {'M', 0, 0, 0, record, sizeof record}}));
  });
}

// The camera's alignment record sets the stabilisation's three angles when
// its 24 memory bytes are the sensor's (else all three are 0); the
// extended stroke is stored.
TEST(CameraICImmediate, TheAlignmentRecordAndTheExtendedStroke) {
  WithRig(
      true,
      [](Rig& rig) {
        CICStabilisation const* s = rig.ic->Stabilisation();
        ASSERT_NE(s, nullptr);
        // Angles 1.0 and -0.5 and 0.25 (sign-magnitude, 1/2048), then the
        // calibration sensor's memory bytes 0 to 23.
        uint8_t info[31] = {0, 0x08, 0x00, 0x84, 0x00, 0x02, 0x00};
        for (int k = 0; k < 24; ++k) info[7 + k] = static_cast<uint8_t>(k);
        uint8_t const* at = info;
        EXPECT_EQ(Send(rig.ic, eCICCmdCameraAlignmentCalSet, at).status, 0u);
        EXPECT_FLOAT_EQ(s->Angle(0), 1.0f);
        EXPECT_FLOAT_EQ(s->Angle(1), -0.5f);
        EXPECT_FLOAT_EQ(s->Angle(2), 0.25f);
        info[30] ^= 1;  // not this module's memory
        EXPECT_EQ(Send(rig.ic, eCICCmdCameraAlignmentCalSet, at).status, 0u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s->Angle(i), 0.0f) << i;
        EXPECT_EQ(Send(rig.ic, eCICCmdCameraOisVideoExtendedStroke, uint8_t{1}).status, 0u);
        EXPECT_TRUE(s->ExtendedStroke());
        EXPECT_EQ(Send(rig.ic, eCICCmdCameraOisVideoExtendedStroke, uint8_t{0}).status, 0u);
        EXPECT_FALSE(s->ExtendedStroke());
      },
      true);
}

namespace {

// The board's power supply as the capture's board services reach it: the
// state queries counted, the selector it was asked with, its answer to the
// read (above 0 read, 0 failed, below 0 no supply on the board) and the
// measurements it gives (100 to 107).
struct FakeSupply {
  static inline int states = 0, answer = 1;
  static inline uint32_t asked = 0;
  static int State() { return ++states; }
  static int Measurements(void* buffer) {
    uint32_t words[9];
    std::memcpy(words, buffer, sizeof words);
    asked = words[0];
    if (answer <= 0) return answer;
    for (uint32_t k = 0; k < 8; ++k) words[1 + k] = 100 + k;
    std::memcpy(buffer, words, sizeof words);
    return answer;
  }
};

}  // namespace

// The power supply's measurements (command 185): the supply's state asked
// before and after the read, the measurements read with the record's
// selector (0 asks for all of them, -1) and copied into the record when the
// read succeeds; a failed read leaves the record as it was. Without a
// supply (none on the board, or no board services) or without a record the
// command is refused, the record untouched.
TEST(CameraICImmediate, ThePowerSupplysMeasurementsComeBackInTheRecord) {
  WithRig(true, [](Rig& rig) {
    sICBoardServices const saved = CImageCaptureOska::board;
    struct Case {
      char const* what;
      bool hooks;
      int answer;
      uint32_t selector;
      bool record;
      unsigned int status;
      uint32_t asked;
      bool copied;
      int states;
      bool logged;
    } const cases[] = {
        {"all", true, 1, 0, true, 0, 0xFFFFFFFF, true, 2, false},
        {"one", true, 1, 3, true, 0, 3, true, 2, false},
        {"the read fails", true, 0, 0, true, 0, 0xFFFFFFFF, false, 2, false},
        {"no supply on the board", true, -1, 0, true, CICFilterBase::kRefused, 0xFFFFFFFF, false, 1, true},
        {"no board services", false, 1, 0, true, CICFilterBase::kRefused, 0, false, 0, true},
        {"no record", true, 1, 0, false, CICFilterBase::kRefused, 0, false, 0, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      yomble::testing::Clear();
      CImageCaptureOska::board.powerState = c.hooks ? &FakeSupply::State : nullptr;
      CImageCaptureOska::board.powerMeasurements = c.hooks ? &FakeSupply::Measurements : nullptr;
      FakeSupply::states = 0, FakeSupply::answer = c.answer, FakeSupply::asked = 0;
      CICImmediate::sPowerSupplyInfo info;
      info.selector = c.selector;
      for (uint32_t& m : info.measurements) m = 0x77;
      struct {
        uint32_t channel, pad;
        CICImmediate::sPowerSupplyInfo* record;
      } const p{0, 0, c.record ? &info : nullptr};
      EXPECT_EQ(Send(rig.ic, eCICCmdPowerSupplyInfoGet, p).status, c.status);
      EXPECT_EQ(FakeSupply::asked, c.asked);
      EXPECT_EQ(FakeSupply::states, c.states);
      EXPECT_EQ(info.selector, c.selector);
      for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(info.measurements[k], c.copied ? 100 + k : 0x77u) << k;
      bool const logged =
          yomble::testing::Snapshot().find("IC0: Cannot get power supply info. Exist?") != std::string::npos;
      EXPECT_EQ(logged, c.logged);
    }
    CImageCaptureOska::board = saved;
  });
}

namespace {

// A bus that records its transfers: reads give 0xA0 + k, the device at
// 0x55 does not answer.
class RecordingBus : public CSMBusControllerDummy {
 public:
  RecordingBus() : CSMBusControllerDummy("Smb", nullptr) {}
  struct sTransfer {
    bool read;
    uint16_t address;
    std::vector<uint8_t> reg, data;
    bool operator==(sTransfer const&) const = default;
  };
  std::vector<sTransfer> transfers;
  using CIOController::Write;
  int Read(uint16_t address, uint8_t const* reg, size_t regLength, uint8_t* data, size_t length,
           uint32_t) override {
    transfers.push_back({true, address, {reg, reg + regLength}, {}});
    if (address == 0x55) return 2;
    for (size_t k = 0; k < length; ++k) data[k] = static_cast<uint8_t>(0xA0 + k);
    return 0;
  }
  int Write(uint16_t address, uint8_t const* reg, size_t regLength, uint8_t const* data, size_t length,
            uint32_t) override {
    transfers.push_back({false, address, {reg, reg + regLength}, {data, data + length}});
    return address == 0x55 ? 2 : 0;
  }
};

// The bus transfers (31 read, 32 write) on the channel's bus controller:
// the register bytes from the record, the data through its pointer; the
// failure word at 32 is the bus's answer. Register lengths past the
// record's seven bytes, a data length over 32 bits, no buffer or no bus
// are refused or failed with nothing sent.
TEST(CameraICImmediate, BusTransfersOnTheChannelsBus) {
  WithRig(true, [](Rig& rig) {
    struct P {
      uint8_t address;
      uint8_t reg[7];
      uint8_t* data;
      uint64_t regLength, length;
      uint32_t failed;
    };
    static_assert(sizeof(P) == 40);
    uint8_t buffer[4] = {1, 2, 3, 4};
    // Without a bus: failed.
    P const first{0x10, {0x30, 0x00}, buffer, 2, 2, 0};
    Sent s = Send(rig.ic, 31, &first, 36);
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.At<uint32_t>(32), 1u);
    RecordingBus bus;
    rig.ic->BusControllerSet(&bus);
    struct Case {
      char const* what;
      uint32_t id;
      uint8_t address;
      uint64_t regLength, length;
      bool withData;
      unsigned int status;
      uint32_t failed;
      bool sent;
    } const cases[] = {
        {"read of two bytes after a 16-bit register", 31, 0x10, 2, 2, true, 0, 0, true},
        {"write of four bytes", 32, 0x10, 2, 4, true, 0, 0, true},
        {"a raw read (no register bytes)", 31, 0x20, 0, 1, true, 0, 0, true},
        {"seven register bytes", 32, 0x10, 7, 1, true, 0, 0, true},
        {"a device that does not answer", 31, 0x55, 2, 2, true, 0, 1, true},
        {"a write it does not answer", 32, 0x55, 1, 1, true, 0, 1, true},
        {"eight register bytes", 31, 0x10, 8, 2, true, CICFilterBase::kRefused, 1, false},
        {"a register length of 2^32", 32, 0x10, 1ull << 32, 2, true, CICFilterBase::kRefused, 1, false},
        {"a data length of 2^32", 31, 0x10, 2, 1ull << 32, true, CICFilterBase::kRefused, 1, false},
        {"no buffer", 31, 0x10, 2, 2, false, CICFilterBase::kRefused, 1, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      bus.transfers.clear();
      uint8_t data[4] = {1, 2, 3, 4};
      P const p{c.address, {0x30, 0x1A, 3, 4, 5, 6, 7}, c.withData ? data : nullptr, c.regLength, c.length, 7};
      s = Send(rig.ic, c.id, &p, 36);
      EXPECT_EQ(s.status, c.status);
      EXPECT_EQ(s.At<uint32_t>(32), c.failed);
      ASSERT_EQ(bus.transfers.size(), c.sent ? 1u : 0u);
      if (!c.sent) continue;
      RecordingBus::sTransfer const& t = bus.transfers[0];
      EXPECT_EQ(t.read, c.id == 31);
      EXPECT_EQ(t.address, c.address);
      EXPECT_EQ(t.reg, std::vector<uint8_t>(p.reg, p.reg + c.regLength));
      if (c.id == 32) {
        EXPECT_EQ(t.data, std::vector<uint8_t>(data, data + c.length));
      } else if (c.address != 0x55) {
        EXPECT_EQ(data[0], 0xA0);
      }
    }
    rig.ic->BusControllerSet(nullptr);
  });
}

// The ISO base of a configuration: the first word of the characterisation
// row of its sensor configuration mode. The placeholder's configurations 0
// and 1 (mode bytes 0 and 1, binned) are mode 6, its configuration 2 (not
// binned) mode 12. A configuration past the sensor's is refused (0 at
// 20); without a sensor the base is 0.
TEST(CameraICImmediate, TheIsoBaseOfAConfigurationsMode) {
  struct Row {
    uint8_t row, pad[3];
    uint32_t base, second;
  };
  struct Ask {
    uint32_t config, base;
  };
  WithRig(true, [](Rig& rig) {
    ASSERT_EQ(Send(rig.ic, eCICCmdISOChareterizationSet, Row{6, {}, 600, 61}).status, 0u);
    ASSERT_EQ(Send(rig.ic, eCICCmdISOChareterizationSet, Row{12, {}, 1200, 121}).status, 0u);
    struct Case {
      uint32_t config;
      unsigned int status;
      uint32_t base;
    } const cases[] = {
        {0, 0, 600}, {1, 0, 600}, {2, 0, 1200}, {3, CICFilterBase::kRefused, 0}, {0xFFFFFFFF, CICFilterBase::kRefused, 0},
    };
    for (Case const& c : cases) {
      Sent const s = Send(rig.ic, eCICCmdISOBaseGet, Ask{c.config, 0xABCD});
      EXPECT_EQ(s.status, c.status) << c.config;
      EXPECT_EQ(s.At<uint32_t>(4), c.base) << c.config;
    }
  });
  WithRig(false, [](Rig& rig) {
    EXPECT_EQ(Send(rig.ic, eCICCmdISOChareterizationSet, Row{6, {}, 600, 61}).status, 0u);
    Sent const s = Send(rig.ic, eCICCmdISOBaseGet, Ask{0, 0xABCD});
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.At<uint32_t>(4), 0u);
  });
}

// Before a stream the HDR ratio goes to the sensor at once (one call per
// command); without a sensor nothing happens. Through the capture port the
// host's ratio reaches the same command.
TEST(CameraICImmediate, TheHdrRatioBeforeAStreamGoesToTheSensor) {
  gHdrSensor = true;
  WithRig(true, [](Rig& rig) {
    auto* sensor = static_cast<HdrRatioSensor*>(rig.ic->ImageSensorGet());
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(Send(rig.ic, eCICCmdSensorHdrRatioSet, uint16_t{512}).status, 0u);
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    EXPECT_EQ(port.SensorHdrRatioSet(0, 1024), 0);
    EXPECT_EQ(sensor->ratios, (std::vector<uint16_t>{512, 1024}));
    EXPECT_EQ(rig.ic->ManualUpdates(), 0u) << "no update record before a stream";
    EXPECT_EQ(port.SensorHdrRatioSet(1, 1024), CICBasePort::kNoPort) << "no capture, no next port";
  });
  gHdrSensor = false;
  WithRig(false, [](Rig& rig) { EXPECT_EQ(Send(rig.ic, eCICCmdSensorHdrRatioSet, uint16_t{512}).status, 0u); });
}

// The capture's information record through the capture port: the frame
// count and the current configuration's pixel clock as the capture's own
// command gives them (a clock of 0 without a sensor); a call without its
// record is refused and one for a channel without a capture or next port
// answers so.
TEST(CameraICImmediate, TheInformationRecordThroughTheCapturePort) {
  for (bool const sensor : {true, false}) {
    WithRig(sensor, [sensor](Rig& rig) {
      sCICInfo direct;
      sCICInfo* at = &direct;
      ASSERT_EQ(Send(rig.ic, eCICCmdInfoGet, at).status, 0u);
      CICCapturePort port;
      port.CaptureSet(0, rig.ic);
      sCICInfo info;
      info.pixelClock = 0xDEAD;
      EXPECT_EQ(port.InfoGet(0, &info), 0);
      EXPECT_EQ(info.pixelClock, direct.pixelClock);
      EXPECT_EQ(info.frameCount, direct.frameCount);
      EXPECT_EQ(info.pixelClock != 0, sensor) << "the configuration's clock, 0 without a sensor";
      EXPECT_NE(port.InfoGet(0, nullptr), 0) << "no record to fill";
      EXPECT_EQ(port.InfoGet(1, &info), CICBasePort::kNoPort) << "no capture, no next port";
    });
  }
}

// The status LED's commands: the capture has no status-LED driver, so the
// settings are answered and change nothing, and the brightness query
// leaves the caller's word (one without a word is refused); through the
// capture port the host's three operations reach them (the query giving
// 0).
TEST(CameraICImmediate, TheStatusLedCommandsWithoutADriver) {
  WithRig(true, [](Rig& rig) {
    EXPECT_EQ(Send(rig.ic, eCICCmdStatusLEDBrightnessManSet, uint16_t{300}).status, 0u);
    uint16_t brightness = 0xBEEF;
    uint16_t* where = &brightness;
    EXPECT_EQ(Send(rig.ic, eCICCmdStatusLEDBrightnessManGet, where).status, 0u);
    EXPECT_EQ(brightness, 0xBEEF);
    uint16_t* const nowhere = nullptr;
    EXPECT_EQ(Send(rig.ic, eCICCmdStatusLEDBrightnessManGet, nowhere).status, CICFilterBase::kRefused)
        << "a query without its word";
    uint8_t const debug[6] = {1, 0, 2, 0, 3, 0};
    EXPECT_EQ(Send(rig.ic, eCICCmdStatusLEDDebugSet, debug).status, 0u);
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    int32_t const one[1] = {300}, three[3] = {1, 2, 3};
    uint32_t out[1] = {0xABCD};
    EXPECT_EQ(port.Call(0, "StatusLEDBrightnessManSet", one, 1, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(port.Call(0, "StatusLEDBrightnessManGet", nullptr, 0, out, 1, nullptr, 0), 0);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(port.Call(0, "StatusLEDDebugSet", three, 3, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(port.Call(0, "StatusLEDDebugSet", nullptr, 0, nullptr, 0, nullptr, 0), 0) << "missing values are 0";
  });
}

}  // namespace

namespace {

// A combined focus and stabilisation actuator for the position rows: its
// temperature 3125, internal words 1 to 10, object distance twice the
// lens position and focus position one above it; it records its
// stabilisation biases.
class PositionOis : public camera::ic_testing::Ois {
 public:
  int OisTemperatureGet(uint16_t* t) override {
    *t = 3125;
    return 0;
  }
  void OisInternalDataGet(COisMetaDataSample* sample) const override {
    auto* words = reinterpret_cast<int32_t*>(sample);
    for (int k = 0; k < 10; ++k) words[k] = k + 1;
  }
  int APSGetObjectDistance(int position) override { return 2 * position; }
  int APSGetOpticalFocusPosition(int position) override { return position + 1; }
  void SetOISBias(bool on) override { biases.push_back(on); }
  void SetRecalibratedBetaValues(short w, short e) override { betas.push_back({w, e}); }
  std::vector<bool> biases;
  std::vector<std::pair<short, short>> betas;
};

// The position loop's rows (112, 113, 116, 125, 126, 129, 130) act only
// with a focus device that senses its position: without one, or without
// position sensing, the sets change nothing and the queries leave the
// record as it came; the option byte is stored only when the part takes
// one; the recalibrated beta pair (west at 16, east at 18) reaches the
// device as sent, the range's ends too; a pair record short of its four
// bytes is refused and sets nothing.
TEST(CameraICImmediate, ThePositionLoopWordsOptionAndEndStopClamp) {
  WithRig(true, [](Rig& rig) {
    PositionOis focus;
    struct Case {
      char const* what;
      bool device, aps, option;
      uint32_t id, value;
      uint32_t reply[2];  // the record's first two words after it
    };
    constexpr uint32_t kAsSent = 0xA5A5A5A5;
    Case const cases[] = {
        {"no device: the word not stored", false, false, false, 112, 0x1234, {0x1234, kAsSent}},
        {"no device: the words left", false, false, false, 113, kAsSent, {kAsSent, kAsSent}},
        {"no position sensing: the option left", true, false, false, 126, kAsSent, {kAsSent, kAsSent}},
        {"no position sensing: the clamp not set", true, false, false, 129, 2, {2, kAsSent}},
        {"position sensing: the words, none stored yet", true, true, false, 113, kAsSent, {0, 0}},
        {"position sensing: the calibration word", true, true, false, 112, 0x1234, {0x1234, kAsSent}},
        {"position sensing: the words back", true, true, false, 113, kAsSent, {0x1234, 0}},
        {"an option the part does not take", true, true, false, 125, 7, {7, kAsSent}},
        {"the option byte left at 0", true, true, false, 126, kAsSent, {0xA5A5A500, kAsSent}},
        {"an option the part takes", true, true, true, 125, 7, {7, kAsSent}},
        {"the option byte back", true, true, true, 126, kAsSent, {0xA5A5A507, kAsSent}},
        {"the end-stop clamp", true, true, false, 129, 2, {2, kAsSent}},
        {"the clamp's mode back", true, true, false, 130, kAsSent, {2, kAsSent}},
        {"no device: the beta pair not set", false, false, false, 116, 0xFF380064, {0xFF380064, kAsSent}},
        {"no position sensing: the beta pair not set", true, false, false, 116, 0xFF380064, {0xFF380064, kAsSent}},
        {"position sensing: the beta pair", true, true, false, 116, 0xFF380064, {0xFF380064, kAsSent}},
        {"the beta pair at the range's ends", true, true, false, 116, 0x7FFF8000, {0x7FFF8000, kAsSent}},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      focus.ApsAvailableSet(c.aps);
      focus.OptionSupportedSet(c.option);
      rig.ic->AttachDevice(eICDeviceFocus, c.device ? &focus : nullptr);
      uint32_t const p[2] = {c.value, kAsSent};
      Sent const s = Send(rig.ic, c.id, p);
      EXPECT_EQ(s.status, 0u);
      EXPECT_EQ(s.At<uint32_t>(0), c.reply[0]);
      EXPECT_EQ(s.At<uint32_t>(4), c.reply[1]);
    }
    EXPECT_EQ(focus.EndStopClampModeGet(), 2) << "set once, with position sensing";
    std::vector<std::pair<short, short>> const betas = {{100, -200}, {-32768, 32767}};
    EXPECT_EQ(focus.betas, betas) << "set with position sensing only";
    focus.ApsAvailableSet(true);
    rig.ic->AttachDevice(eICDeviceFocus, &focus);
    int16_t const shortPair[2] = {5, 6};
    EXPECT_EQ(Send(rig.ic, 116, shortPair, 3).status, CICFilterBase::kRefused);
    EXPECT_EQ(focus.betas, betas) << "a short record sets nothing";
    rig.ic->AttachDevice(eICDeviceFocus, nullptr);
  });
}

// The focus test script (121) and the field end-stop calibration (127,
// 128): the script and the calibration are the lens control driver's, so
// the capture answers them with no effect. The run answers its 64-byte
// record cleared and leaves what follows it; the set and the script leave
// the record as it came; a calibration record short of 64 bytes is
// refused with nothing written.
TEST(CameraICImmediate, TheFocusTestScriptAndFieldEndStopCalibrationRows) {
  WithRig(true, [](Rig& rig) {
    PositionOis focus;
    focus.ApsAvailableSet(true);
    struct Case {
      char const* what;
      bool device;
      uint32_t id;
      unsigned long length;
      unsigned int status;
      uint8_t first, last, after;  // record bytes 0 and 63, and byte 64 past it, after it
    };
    constexpr uint8_t kSent = 0xA5;
    Case const cases[] = {
        {"the script, no focus device", false, 121, 80, 0, kSent, kSent, kSent},
        {"the script, with the focus device", true, 121, 80, 0, kSent, kSent, kSent},
        {"the script, an empty record", true, 121, 0, 0, kSent, kSent, kSent},
        {"the run: the record cleared", true, 127, 80, 0, 0, 0, kSent},
        {"the run without a focus device", false, 127, 64, 0, 0, 0, kSent},
        {"the run, a record one byte short", true, 127, 63, CICFilterBase::kRefused, kSent, kSent, kSent},
        {"the set: the record left", true, 128, 64, 0, kSent, kSent, kSent},
        {"the set without a focus device", false, 128, 64, 0, kSent, kSent, kSent},
        {"the set, a record one byte short", true, 128, 63, CICFilterBase::kRefused, kSent, kSent, kSent},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      rig.ic->AttachDevice(eICDeviceFocus, c.device ? &focus : nullptr);
      uint8_t p[80];
      std::memset(p, kSent, sizeof p);
      Sent const s = Send(rig.ic, c.id, p, c.length);
      EXPECT_EQ(s.status, c.status);
      // Only the bytes sent are compared.
      if (c.length > 0) {
        EXPECT_EQ(s.At<uint8_t>(0), c.first);
      }
      if (c.length > 63) {
        EXPECT_EQ(s.At<uint8_t>(63), c.last);
      }
      if (c.length > 64) {
        EXPECT_EQ(s.At<uint8_t>(64), c.after);
      }
    }
    rig.ic->AttachDevice(eICDeviceFocus, nullptr);
  });
}

// The stabiliser's rows: without a stabiliser the queries leave the
// record; with one, its temperature (100, 104), its boost state (108, set
// by the drive voltage 107 at the next frame start), its first four
// internal words (109) and the focus device's stabilisation bias (132).
// The drive voltage is stored and sent to the supply's output 2 either
// way. With a focus device the positions (110, 111) come back in one
// record.
TEST(CameraICImmediate, TheStabilisersQueriesDriveVoltageAndPositions) {
  static std::vector<std::vector<int64_t>> outputs;
  outputs.clear();
  sSensorPowerServices const saved = CSensorPower::services;
  CSensorPower::services.miscOutputSet = [](uint32_t source, float value, int on, unsigned long arg) {
    outputs.push_back({source, static_cast<int64_t>(value), on, static_cast<int64_t>(arg)});
    return 0;
  };
  WithRig(true, [](Rig& rig) {
    constexpr uint32_t kAsSent = 0xA5A5A5A5;
    uint32_t const sent[7] = {kAsSent, kAsSent, kAsSent, kAsSent, kAsSent, kAsSent, kAsSent};
    for (uint32_t id : {100u, 104u, 108u, 109u, 110u}) {
      Sent const s = Send(rig.ic, id, sent);
      EXPECT_EQ(s.status, 0u) << id;
      EXPECT_EQ(s.At<uint32_t>(0), kAsSent) << id << ": no device, the record as it came";
    }
    EXPECT_EQ(Send(rig.ic, 107, uint32_t{1}).status, 0u);
    EXPECT_TRUE(rig.ic->Immediate().oisDriveVoltageValid);
    EXPECT_EQ(rig.ic->Immediate().oisDriveVoltage, 1u);
    PositionOis ois;
    ois.px = 5, ois.py = -6;
    ois.ApsAvailableSet(true);
    ois.CurrentPositionSet(40);
    rig.ic->AttachDevice(eICDeviceFocus, &ois);
    rig.ic->StabilisationDeviceSet(&ois);
    for (uint32_t id : {100u, 104u}) EXPECT_EQ(Send(rig.ic, id, sent).At<uint16_t>(0), 3125) << id;
    EXPECT_EQ(Send(rig.ic, 108, sent).At<uint32_t>(0), 0u) << "no boost yet";
    EXPECT_EQ(Send(rig.ic, 107, uint32_t{3}).status, 0u);
    rig.ic->Stabilisation()->DorvaneBoostModeProcess();  // the frame start
    EXPECT_EQ(Send(rig.ic, 108, sent).At<uint32_t>(0), 3u);
    EXPECT_EQ(ois.boosts, (std::vector<bool>{true}));
    Sent s = Send(rig.ic, 109, sent);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.At<int32_t>(4 * k), k + 1) << k;
    EXPECT_EQ(s.At<uint32_t>(16), kAsSent) << "four words only";
    EXPECT_EQ(Send(rig.ic, 132, uint8_t{1}).status, 0u);
    EXPECT_EQ(ois.biases, (std::vector<bool>{true}));
    EXPECT_EQ(Send(rig.ic, 112, uint32_t{0x77}).status, 0u);
    for (uint32_t id : {110u, 111u}) {
      s = Send(rig.ic, id, sent);
      int32_t const want[7] = {5, -6, 0x77, 0, 40, 80, 41};
      for (int k = 0; k < 7; ++k) EXPECT_EQ(s.At<int32_t>(4 * k), want[k]) << id << " word " << k;
    }
    rig.ic->StabilisationDeviceSet(nullptr);
    rig.ic->AttachDevice(eICDeviceFocus, nullptr);
  });
  CSensorPower::services = saved;
  EXPECT_EQ(outputs, (std::vector<std::vector<int64_t>>{{2, 0, 1, -1}, {2, 0, 3, -1}}));
}

}  // namespace

namespace {

// The host's replay commands through the capture port: a request with no
// frames, without a name or asking for host buffers it does not give is
// refused; one whose names leave the fixture folder or do not fit the
// file record is taken and ends at its first frame without a file asked
// for. A good one is taken (its names copied before the call returns),
// the recorded input values come back narrowed, the replay's interface
// DMA switch is kept.
TEST(CameraICImmediate, TheReplayCommandsThroughTheCapturePort) {
  WithRig(true, [](Rig& rig) {
    camera::fakes::ClearFiles();
    CICHostMetaSections t;
    t.Init({});
    std::string record(t.Total(), '\0');
    auto* p = reinterpret_cast<uint8_t*>(record.data());
    ASSERT_EQ(t.HeaderPrepare(p, record.size(), true), 0);
    uint16_t const version = 0x0A03, pack = 4;
    std::memcpy(p, &version, 2);
    uint8_t* s0 = p + t.Row(0)->offset;
    s0[68] = 3;
    std::memcpy(s0 + 70, &pack, 2);
    camera::fakes::SetFile("rec/clip.meta", record);
    camera::fakes::SetFile("../clip.meta", record);
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    std::string const tooLong(300, 'x');
    struct Case {
      char const* what;
      char const* name;
      uint32_t count, option;
      bool taken;
    } const malformed[] = {
        {"no frames", "rec/clip", 0, 0, false},
        {"no name", "", 1, 0, false},
        {"host buffers not given", "", 1, 2, false},
        {"an unknown option", "rec/clip", 1, 3, false},
        {"a name that leaves the folder", "../clip", 1, 0, true},
        {"a name from the root", "/etc/clip", 1, 0, true},
        {"a name longer than the file record", tooLong.c_str(), 1, 0, true},
    };
    for (Case const& c : malformed) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(port.Replay(0, c.name, c.count, false, c.option, "", nullptr, nullptr),
                c.taken ? 0 : static_cast<int>(CICFilterBase::kRefused));
      if (!c.taken) {
        EXPECT_TRUE(!rig.ic->Replay() || rig.ic->Replay()->State() == CICReplay::kIdle);
        continue;
      }
      ASSERT_NE(rig.ic->Replay(), nullptr);
      sICHostMetaFrame m;
      EXPECT_EQ(rig.ic->Replay()->FrameSetup({}, &m, nullptr, 0, 0), -1);
      EXPECT_EQ(rig.ic->Replay()->State(), CICReplay::kIdle);
      EXPECT_STREQ(rig.ic->Replay()->MetaName(), "") << "no file asked for";
    }
    {
      char name[16] = "rec/clip";
      EXPECT_EQ(port.Replay(0, name, 1, false, 0, "", nullptr, nullptr), 0);
      std::memset(name, 'z', sizeof name - 1);  // the capture keeps its own copy
    }
    ASSERT_NE(rig.ic->Replay(), nullptr);
    EXPECT_EQ(rig.ic->Replay()->State(), CICReplay::kActive);
    sICHostMetaFrame m;
    ASSERT_EQ(rig.ic->Replay()->FrameSetup({}, &m, nullptr, 0, 0), 0);
    EXPECT_STREQ(rig.ic->Replay()->MetaName(), "rec/clip.meta");
    uint8_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(port.ReplayPixelFormatGet(0, &v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{3, 4, 0, 0}));
    EXPECT_EQ(port.ReplayPixelFormatGet(0, nullptr, nullptr, nullptr, nullptr), 0) << "nothing asked for";
    EXPECT_EQ(port.ReplaySifDMAEn(0, true), 0);
    EXPECT_EQ(rig.ic->Immediate().replaySifDma, 1);
    EXPECT_EQ(port.Replay(1, "rec/clip", 1, false, 0, "", nullptr, nullptr), CICBasePort::kNoPort)
        << "no capture, no next port";
    EXPECT_EQ(rig.ic->CaptureStop(0, -1), 0u);
    camera::fakes::ClearFiles();
  });
}

}  // namespace

namespace {

// The time-of-flight commands as the host's payloads reach the capture
// port: the records one after the other in the payload (copied out before
// the post), the ids, modes and built-in arguments as values. Two frames
// and their sequence of two-frame transmitter banks, compliance 0 and 14,
// built-ins 101 twice and the unknown 205; payloads too short for their
// records are refused with nothing added; an unknown operation goes on.
TEST(CameraICImmediate, TheTimeOfFlightCommandsThroughTheCapturePort) {
  WithRig(true, [](Rig& rig) {
    camera::ic_testing::DepthSensor depth;
    camera::ic_testing::TestProjector illuminator(12);
    rig.ic->AttachDevice(eICDeviceStrobe, &illuminator);
    rig.ic->TofSensorSet(&depth);
    CICTof* tof = rig.ic->Tof();
    ASSERT_NE(tof, nullptr);
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    // The payload of a frame: the bank (6 bytes) then the frame (2 KiB).
    auto framePayload = [](uint8_t bank) {
      std::vector<uint8_t> p(sizeof(sCIspTofBankCommandParams) + sizeof(sCIspTofFrameConfig), 0);
      p[offsetof(sCIspTofBankCommandParams, bank)] = bank;
      p[offsetof(sCIspTofBankCommandParams, pairBank)] = bank;
      uint8_t* f = p.data() + sizeof(sCIspTofBankCommandParams);
      uint32_t const te = 1000000, tp = 900000;
      std::memcpy(f + ICTofAt::kTE, &te, 4);
      std::memcpy(f + ICTofAt::kTP, &tp, 4);
      f[ICTofAt::kGlobal + 2] = 50;
      f[ICTofAt::kGlobal + 3] = 1;
      return p;
    };
    unsigned const freeBefore = tof->FreeFrames();
    for (int32_t id : {1, 2}) {
      std::vector<uint8_t> const p = framePayload(static_cast<uint8_t>(id - 1));
      EXPECT_EQ(port.Call(0, "TofFrameSet", &id, 1, nullptr, 0, p.data(), static_cast<uint32_t>(p.size())), 0) << id;
    }
    EXPECT_EQ(tof->FreeFrames(), freeBefore - 2);
    sCIspTofFrameSequences seqs{};
    seqs.count = 1;
    seqs.tbc = 2;
    seqs.seq[0] = {1, 2, 1};
    EXPECT_EQ(port.Call(0, "TofFrameSequenceSet", nullptr, 0, nullptr, 0, reinterpret_cast<uint8_t const*>(&seqs),
                        sizeof seqs),
              0);
    EXPECT_TRUE(tof->Active());
    EXPECT_EQ(tof->SequenceHead(0)->id, 1u);
    // Malformed payloads: refused, nothing added.
    std::vector<uint8_t> const whole = framePayload(0);
    int32_t const three = 3;
    struct Case {
      char const* what;
      char const* operation;
      uint32_t size;
    } const malformed[] = {
        {"a frame one byte short", "TofFrameSet", static_cast<uint32_t>(whole.size() - 1)},
        {"a preload without its frame", "TofPreloadFrameSet", 6},
        {"an offset frame without its global configuration", "TofOffsetFrameSet", 12},
        {"a sequence record one byte short", "TofFrameSequenceSet", sizeof seqs - 1},
    };
    unsigned const freeNow = tof->FreeFrames();
    for (Case const& c : malformed) {
      EXPECT_EQ(port.Call(0, c.operation, &three, 1, nullptr, 0, whole.data(), c.size),
                static_cast<int>(CICFilterBase::kRefused))
          << c.what;
      EXPECT_EQ(port.Call(0, c.operation, &three, 1, nullptr, 0, nullptr, 0), static_cast<int>(CICFilterBase::kRefused))
          << c.what << " (no payload)";
    }
    EXPECT_EQ(tof->FreeFrames(), freeNow);
    EXPECT_EQ(tof->SequenceHead(0)->id, 1u);
    // Compliance 0 and 14 (mode, one-shot), 40 refused by the sequencer.
    int32_t compliance[2] = {0, 1};
    EXPECT_EQ(port.Call(0, "TofComplianceModeSet", compliance, 2, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(tof->ComplianceMode(), 0);
    compliance[0] = 14;
    EXPECT_EQ(port.Call(0, "TofComplianceModeSet", compliance, 2, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(tof->ComplianceMode(), 14);
    compliance[0] = 40;
    EXPECT_EQ(port.Call(0, "TofComplianceModeSet", compliance, 2, nullptr, 0, nullptr, 0), 1);
    // The built-ins: 101 twice, then the unknown 205.
    int32_t builtin[5] = {101, -1, -1, -1, 4};
    EXPECT_EQ(port.Call(0, "TofBuiltinSequenceSet", builtin, 5, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(tof->SequenceHead(0)->id, 10000u);
    EXPECT_EQ(port.Call(0, "TofBuiltinSequenceSet", builtin, 5, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(tof->SequenceHead(0)->id, 20000u);
    builtin[0] = 205;
    EXPECT_EQ(port.Call(0, "TofBuiltinSequenceSet", builtin, 5, nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(port.Call(0, "TofProjectorComplianceGet", nullptr, 0, nullptr, 0, nullptr, 0), CICBasePort::kNoPort)
        << "not the capture's: on to the next port";
    rig.ic->TofSensorSet(nullptr);
    rig.ic->AttachDevice(eICDeviceStrobe, nullptr);
  });
}

}  // namespace

// The channel controllers' capture calls through the capture port: each
// reaches the capture's command (what the capture keeps changes) or its
// own state (the power flag, the sensor's frame time); short calls,
// windows and records the capture lacks, and unknown names are refused or
// go on (here: no next port), nothing kept.
// The multi-camera session's data rate of a channel: the sensor's first
// rate on its own link times its lanes, in 64 bits.
TEST(CameraICImmediate, TheSensorsDataRateIsItsFirstLinkRateTimesItsLanes) {
  gLinkSensor = true;
  WithRig(true, [](Rig& rig) {
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    LinkSensor& sensor = *static_cast<LinkSensor*>(rig.ic->dummy);
    uint64_t rate = 0;
    EXPECT_EQ(port.SensorDataRateGet(0, &rate), 0);
    EXPECT_EQ(rate, 12432000000ull);
    sensor.serial = false;
    EXPECT_EQ(port.SensorDataRateGet(0, &rate), 0);
    EXPECT_EQ(rate, 5000000000ull);
  });
  gLinkSensor = false;
  // Without a sensor: refused, the rate left alone.
  WithRig(false, [](Rig& rig) {
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    uint64_t rate = 7;
    EXPECT_EQ(port.SensorDataRateGet(0, &rate), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(rate, 7u);
  });
}

TEST(CameraICImmediate, TheControllersCallsThroughTheCapturePort) {
  gSettingsSensor = true;
  WithRig(true, [](Rig& rig) {
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    auto const& s = [&rig]() -> sICImmediateState const& { return rig.ic->Immediate(); };
    auto const& m = [&rig]() -> CImageCaptureOska::sManual const& { return rig.ic->Manual(); };
    auto call = [&](char const* op, std::vector<int32_t> const& words, uint8_t const* block = nullptr,
                    uint32_t size = 0) {
      return port.Call(0, op, words.data(), static_cast<unsigned>(words.size()), nullptr, 0, block, size);
    };
    // By name.
    struct sCase {
      char const* op;
      std::vector<int32_t> words;
      std::function<bool()> kept;
    };
    sBTRect const roi{8, 16, 320, 240};
    sCase const cases[] = {
        {"StatsUseSlinForBLC", {1}, [&] { return m().statsSlin == 1; }},
        {"AFStatConfig", {3}, [&] { return m().afStat == 3; }},
        {"SBSEnable", {1}, [&] { return s().sbs == 1; }},
        {"VHDREnable", {1}, [&] { return s().vhdrCapture == 1 && s().vhdrMeta == 1; }},
        {"MultiCamFOVDeltaSet", {2048, 512}, [&] { return m().fov[0] == 2.0f && m().fov[3] == 2.0f; }},
        {"CameraControlROISet", {8, 16, 320, 240},
         [&] { return std::memcmp(&s().cameraControlRoi, &roi, sizeof roi) == 0; }},
        {"FSCLSizeSet", {4, 8, 1280, 960, 640, 480},
         [&] {
           sBTRect const& f = rig.ic->Windows().FullSizeScaler();
           sICWindowSize const& w = rig.ic->Windows().Window(0).size;
           return f.x == 4 && f.y == 8 && f.width == 1280 && f.height == 960 && w.width == 640 && w.height == 480;
         }},
        {"PoweredSet", {0}, [&] { return rig.ic->SensorPowered() == 0; }},  // powered from its start
    };
    for (sCase const& c : cases) {
      EXPECT_FALSE(c.kept()) << c.op << ": kept before the call";
      std::vector<int32_t> const shortOf(c.words.begin(), c.words.end() - 1);
      EXPECT_EQ(call(c.op, shortOf), static_cast<int>(CICFilterBase::kRefused)) << c.op << ": a word short";
      EXPECT_FALSE(c.kept()) << c.op << ": kept from a short call";
      EXPECT_EQ(call(c.op, c.words), 0) << c.op;
      EXPECT_TRUE(c.kept()) << c.op;
    }
    // The secondary frames' buffers set up by the capture (command 201).
    EXPECT_EQ(call("InitSifrBufferConfig", {}), 0);
    EXPECT_EQ(rig.ic->sifrSetUps, 1);
    EXPECT_EQ(call("DMAInfo", {}), 0);
    EXPECT_EQ(call("NoSuchOperation", {1}), CICBasePort::kNoPort);
    EXPECT_EQ(port.Call(1, "SBSEnable", nullptr, 0, nullptr, 0, nullptr, 0), CICBasePort::kNoPort) << "no capture";
    // The front end's crop as its record; a record of another size refused.
    sBTRect const crop{2, 4, 600, 400};
    uint8_t record[sizeof crop + 1] = {};
    std::memcpy(record, &crop, sizeof crop);
    EXPECT_EQ(call("Zoom1xFESCropSet", {}, record, sizeof crop + 1), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(call("Zoom1xFESCropSet", {}, nullptr, sizeof crop), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(rig.ic->Windows().FrontEndCrop().width, 0u);
    EXPECT_EQ(call("Zoom1xFESCropSet", {}, record, sizeof crop), 0);
    EXPECT_EQ(rig.ic->Windows().FrontEndCrop().width, 600u);
    // Typed: the focus filter's high-frame-rate flags, the preview scaler.
    EXPECT_EQ(port.HighFPSAFConfig(0, true), 0);
    EXPECT_EQ(s().highFpsAf, 1);
    EXPECT_EQ(port.HighFPSAFRestoreAEEnable(0, true), 0);
    EXPECT_EQ(s().highFpsAfRestoreAe, 1);
    EXPECT_EQ(port.PreviewScalerSet(0, 1), 0);
    EXPECT_EQ(s().previewScaler, 1);
    // A processing window's rectangle and size; one the capture lacks.
    sBTRect const window{10, 20, 300, 200};
    sRectSize const size{150, 100};
    EXPECT_EQ(port.ProcWindowSizeSet(0, 4, &window, &size), 0);
    EXPECT_EQ(rig.ic->Windows().Window(4).rect.width, 300u);
    EXPECT_EQ(rig.ic->Windows().Window(4).size.height, 100u);
    for (int const k : {7, -1})
      EXPECT_EQ(port.ProcWindowSizeSet(0, k, &window, &size), static_cast<int>(CICFilterBase::kRefused)) << k;
    // The sensor's answers.
    int16_t temperature = 99;
    EXPECT_EQ(port.SensorTemperatureGet(0, &temperature), 0);
    EXPECT_EQ(temperature, static_cast<int16_t>(rig.ic->ImageSensorGet()->SensorTemperatureReadGet()));
    EXPECT_EQ(port.SensorBinningModeSupportGet(0, 0), 0x6);
    EXPECT_EQ(port.SensorBinningModeSupportGet(1, 0), CICBasePort::kNoPort) << "no capture";
    EXPECT_EQ(port.ISOBaseGet(0, 0x7FFF), 0) << "a configuration the sensor lacks";
    EXPECT_EQ(port.FrameTimeGet(0), static_cast<uint32_t>(rig.ic->ImageSensorGet()->FrameTimeGet()));
    EXPECT_GT(port.FrameTimeGet(0), 0u);
    // The data rate: the first link rate times one more than the first
    // configuration's lane-count word; none without a capture.
    uint64_t rate = 0;
    EXPECT_EQ(port.SensorDataRateGet(0, &rate), 0);
    EXPECT_EQ(rate, 0u);
    EXPECT_EQ(port.SensorDataRateGet(0, nullptr), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(port.SensorDataRateGet(1, &rate), CICBasePort::kNoPort) << "no capture";
    // The host's bus access: a 7-bit address only; a record without the
    // answer's place refused.
    EXPECT_TRUE(port.DevAccessAllowed(0, 0x10));
    EXPECT_FALSE(port.DevAccessAllowed(0, 0x80));
    uint32_t const noAnswer[4] = {0x10, 0, 0, 0};
    EXPECT_EQ(Send(rig.ic, eCICCmdDevAccessAllowed, noAnswer).status, CICFilterBase::kRefused);
    // A flash: taken, then refused while the flash machine runs it; no
    // request at all refused.
    CICBase::sCICFlashParam flash;
    flash.group = 1;
    EXPECT_EQ(port.DoFlash(0, nullptr), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_FALSE(rig.ic->FlashInProgress());
    EXPECT_EQ(port.DoFlash(0, &flash), 0);
    EXPECT_TRUE(rig.ic->FlashInProgress());
    // The capture's start by name.
    EXPECT_EQ(call("CaptureStart", {}), 0);
  });
  gSettingsSensor = false;
}

namespace {

// The controllers' typed capture calls through the capture port: each
// reaches its command on the channel's capture (what the capture or its
// sensor keeps changes, or the answer comes back); records too short for
// what the command reads are refused before the capture sees them, and a
// channel without a capture goes on (here: no next port).
TEST(CameraICImmediate, TheControllersTypedCallsReachTheCapturesCommands) {
  gSettingsSensor = true;
  WithRig(true, [](Rig& rig) {
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    auto const& s = [&rig]() -> sICImmediateState const& { return rig.ic->Immediate(); };
    auto* sensor = static_cast<SettingsSensor*>(rig.ic->ImageSensorGet());
    ASSERT_NE(sensor, nullptr);
    struct sCase {
      char const* call;
      std::function<int()> run;
      std::function<bool()> kept;
    };
    sCase const cases[] = {
        {"DynamicBLCEnable", [&] { return port.DynamicBLCEnable(0, true); }, [&] { return s().dynamicBlc == 1; }},
        {"DynamicBLCConfig", [&] { return port.DynamicBLCConfig(0, true, 16); },
         [&] { return s().blcMode == 1 && s().blcLength == 16; }},
        {"SensorBLCReadEnable", [&] { return port.SensorBLCReadEnable(0, true); },
         [&] { return s().sensorBlcRead == 1; }},
        {"SensorBinningModeSet", [&] { return port.SensorBinningModeSet(0, 2); }, [&] { return sensor->binning == 2; }},
        {"SensorHsOutputLevelSet", [&] { return port.SensorHsOutputLevelSet(0, 3); },
         [&] { return sensor->hsLevel == 3; }},
        {"SensorEnableSideband", [&] { return port.SensorEnableSideband(0, 0, 0); },
         [&] { return sensor->sideband.size() == 1; }},
        {"ISOChareterizationSet", [&] { return port.ISOChareterizationSet(0, 1, 100, 200); },
         [&] { return s().iso[1].base == 100 && s().iso[1].second == 200; }},
        {"CaptureNow", [&] { return port.CaptureNow(0, 0); }, [&] { return s().captureNowCount == 1; }},
        {"FocusSoftLandingConfigSet",
         [&] {
           sCICFocusSoftLandingConfig c;
           c.words[0] = 20u << 16 | 7u, c.words[1] = 11, c.words[2] = 12;
           return port.FocusSoftLandingConfigSet(0, &c);
         },
         [&] { return s().softLanding.parameter == 20 && s().softLanding.value == 7 && s().softLanding.word2 == 12; }},
        {"DeviceNVMReload", [&] { return port.DeviceNVMReload(0, 0, 4, 8); },
         [&] { return sensor->reloads.size() == 1 && sensor->reloads[0].offset == 4; }},
    };
    for (sCase const& c : cases) {
      EXPECT_FALSE(c.kept()) << c.call << ": kept before the call";
      EXPECT_EQ(c.run(), 0) << c.call;
      EXPECT_TRUE(c.kept()) << c.call;
    }
    // Answers: the soft landing as set, the focus device's record (none
    // fitted: zeros), the sensor's correction record, an error count.
    sCICFocusSoftLandingConfig landing;
    EXPECT_EQ(port.FocusSoftLandingConfigGet(0, &landing), 0);
    EXPECT_EQ(landing.words[0], 20u << 16 | 7u);
    sCICFocusConfig focus;
    focus.upperLimit = 99;
    EXPECT_EQ(port.FocusConfigGet(0, &focus), 0);
    EXPECT_EQ(focus.upperLimit, 0u);
    uint8_t fpdc[sizeof(sCIspCmdChSensorFPDCGet)] = {};
    EXPECT_EQ(port.SensorFPDCGet(0, fpdc, sizeof fpdc - 1), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(fpdc[0], 0u);
    EXPECT_EQ(port.SensorFPDCGet(0, fpdc, sizeof fpdc), 0);
    EXPECT_EQ(fpdc[0], 0x5Au);
    uint32_t errors = 0xABCD;
    EXPECT_EQ(port.ErrorCountGet(0, 5, &errors), 0);
    EXPECT_EQ(errors, 0u);
    // Refused: a level the sensor refuses, a row past the capture's, short
    // records, no soft-landing record.
    EXPECT_EQ(port.SensorHsOutputLevelSet(0, 4), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(sensor->hsLevel, 3u);
    EXPECT_EQ(port.ISOChareterizationSet(0, 0x100, 1, 2), static_cast<int>(CICFilterBase::kRefused));
    uint8_t const shortRecord[30] = {};
    EXPECT_EQ(port.CameraAlignmentCalSet(0, shortRecord, sizeof shortRecord),
              static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(port.ProjectorSerialNumSet(0, 0, shortRecord, 15), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(port.FocusSoftLandingConfigSet(0, nullptr), static_cast<int>(CICFilterBase::kRefused));
    // The agile array: an array longer than its record refused, one the
    // sensor takes answered 0.
    uint8_t agile[28] = {};
    uint32_t const entry = 0, two = 2;
    std::memcpy(agile + 12, &entry, 4);
    std::memcpy(agile + 16, &two, 4);
    EXPECT_EQ(port.SensorCurrentAgileFreqArraySet(0, agile, 27), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(port.SensorCurrentAgileFreqArraySet(0, nullptr, 28), static_cast<int>(CICFilterBase::kRefused));
    EXPECT_EQ(port.SensorCurrentAgileFreqArraySet(0, agile, sizeof agile), 0);
    // No capture on channel 1: the call goes on.
    EXPECT_EQ(port.SensorBLCUpdateSuspend(1), CICBasePort::kNoPort);
    EXPECT_EQ(port.CaptureNow(1, 0), CICBasePort::kNoPort);
  });
  gSettingsSensor = false;
}

}  // namespace

namespace {

// The controllers' calls by name that carry a record or want an answer:
// the streaming mode read back, the next capture's frame properties and
// the camera calibration record kept, the projector's page and test mode
// refused without a strobe (their failure word), records short of what
// their command reads refused before the capture sees them.
TEST(CameraICImmediate, TheControllersRecordCallsReachTheCapture) {
  WithRig(true, [](Rig& rig) {
    CICCapturePort port;
    port.CaptureSet(0, rig.ic);
    auto const& s = [&rig]() -> sICImmediateState const& { return rig.ic->Immediate(); };
    auto call = [&](char const* op, std::vector<int32_t> const& words, uint8_t const* block = nullptr,
                    uint32_t size = 0) {
      return port.Call(0, op, words.data(), static_cast<unsigned>(words.size()), nullptr, 0, block, size);
    };
    int const refused = static_cast<int>(CICFilterBase::kRefused);
    EXPECT_EQ(rig.ic->StreamingModeSet(0, 1, true), 0u);
    EXPECT_EQ(call("StreamingModeGet", {}), 1);
    // The frame properties: as many as the block holds, no more than the
    // capture keeps.
    uint8_t const properties[13] = {5, 6};
    EXPECT_EQ(call("UBCaptureFramePropertySet", {2}, properties, 1), refused);
    EXPECT_EQ(call("UBCaptureFramePropertySet", {13}, properties, sizeof properties), refused);
    EXPECT_EQ(s().propertyCount, 0u);
    EXPECT_EQ(call("UBCaptureFramePropertySet", {2}, properties, 2), 0);
    EXPECT_EQ(s().propertyCount, 2u);
    EXPECT_EQ(s().properties[1], 6u);
    // The calibration record: the controller's 32 bytes.
    uint8_t calibration[32] = {0x11, 0x22};
    EXPECT_EQ(call("CameraCalibrationDataSet", {2}, calibration, 31), refused);
    EXPECT_FALSE(s().calibrationValid);
    EXPECT_EQ(call("CameraCalibrationDataSet", {2}, calibration, sizeof calibration), 0);
    EXPECT_TRUE(s().calibrationValid);
    EXPECT_EQ(s().calibration[1], 0x22u);
    // No strobe on this board: the projector's page and test mode fail.
    EXPECT_EQ(call("ProjectorChangeOTPPage", {1}), refused);
    EXPECT_EQ(call("ProjectorEnableTestMode", {1}), refused);
    EXPECT_EQ(call("ProjectorChangeOTPPage", {}), refused) << "no page";
    // A script of no size or address is the capture's refusal.
    EXPECT_NE(call("ProjectorScriptSet", {0, 0}), 0);
    EXPECT_EQ(call("ProjectorScriptSet", {16}), refused) << "no address";
    // Records short of their command's.
    ProjectorMode const mode{};
    EXPECT_EQ(call("ManualExposureGainProjectorSet", {5000, 256, 256, 256, 0, 0, 1}, reinterpret_cast<uint8_t const*>(&mode),
                   sizeof mode - 1),
              refused);
    EXPECT_EQ(call("ManualExposureGainProjectorSet", {5000, 256, 256, 256, 0, 0}, reinterpret_cast<uint8_t const*>(&mode),
                   sizeof mode),
              refused)
        << "no apply word";
    EXPECT_EQ(call("VantrelParamsSet", {8}), refused) << "no parameters";
    // The noise model's sensor mode: a characterisation row the capture
    // has, one past its rows refused.
    EXPECT_EQ(call("SensorChareterizationSet", {2, 100, 101, 103, 102}), 0);
    EXPECT_EQ(call("SensorChareterizationSet", {sICImmediateState::kIsoRows, 100, 101, 103, 102}), refused);
    EXPECT_EQ(call("SensorChareterizationSet", {}), refused);
    // The dual-stream controller's zoom record: its front-end crop waits
    // as rectangle A for the next frame, its crop values as the zoom state.
    struct {
      uint32_t sequence;
      uint16_t cropValues[2];
      sBTRect fesCrop, besCrop[2], outputCrop[3], statWindow;
    } zoom{};
    static_assert(sizeof zoom == 120);
    zoom.sequence = 3;
    zoom.cropValues[0] = 0x0201;
    zoom.fesCrop = sBTRect{8, 4, 320, 240};
    auto const* bytes = reinterpret_cast<uint8_t const*>(&zoom);
    EXPECT_EQ(call("ZoomUpdate", {}, bytes, sizeof zoom - 1), refused);
    EXPECT_FALSE(rig.ic->Windows().PendingFlag(0));
    EXPECT_EQ(call("ZoomUpdate", {}, bytes, sizeof zoom), 0);
    CICWindows const& w = rig.ic->Windows();
    EXPECT_TRUE(w.PendingFlag(0) && w.PendingFlag(8));
    EXPECT_EQ(w.Pending().rectA.width, 320u);
    EXPECT_EQ(w.Pending().rectA.x, 8u);
    EXPECT_EQ(w.Pending().state[0], 1u);
    EXPECT_EQ(w.Pending().zoomValue, 3u);
  });
}

}  // namespace
