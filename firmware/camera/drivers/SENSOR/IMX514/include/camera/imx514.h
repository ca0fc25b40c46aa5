// The IMX514 driver: a 4032 x 3024 sensor of the IMX414's family on the
// serial link, on the IMX414's operations with its own tables: eight
// configurations computed from its mode lists (`ParseSensorConfig`; 4, 5
// and 6 the two-exposure modes), boot from the built-in slots (or, when
// provisioned, only from the host's upload), six link rates, one charge-
// pump rate, the vertical read-out window, link training on both lanes
// (0x77) or, on a board whose training word is 0xFFFFFFFE, the base's
// fast training (none on this chip: 1), its link test patterns and the
// black-level reads that drop values beyond +-64.
//
// The chip maker's register lists are not held: the mode lists carry only
// the geometry pairs the table is computed from, and the built-in boot
// patch its start pairs.
#pragma once

#include <cstdint>

#include "camera/imx414.h"

struct sIMX514ConfigSettingList {
  uint16_t const* pairs;
  uint64_t length;  // half-words
};

class CImageSensorIMX514 : public CImageSensorIMX414 {
 public:
  static constexpr uint32_t kChip = 0x514;
  static constexpr uint32_t kConfigs = 8, kLinkRates = 6;
  static constexpr uint32_t kFastTrainingWord = sSensorBoardLink::kFastTraining;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The power sequences on a rail record (absent lines are skipped);
  // PowerOn and PowerOff run them on the driver's record.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);
  // This chip's reset is a power cycle: off, 8 ms, on, 60 ms (not the
  // family's reset-line pulse).
  void HWReset();

  CImageSensorIMX514(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     unsigned long channel);

  uint32_t IDGet() const override { return kChip; }
  void PowerOn() override;
  void PowerOff() override;
  int Reset() override;
  int InitSettingsSet(uint32_t index) override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t ChargePumpFreqConfigSet(unsigned long index) override { return index == 0 ? 0 : 1; }
  // The one charge-pump setting: divider 8, 31.875 MHz.
  static constexpr uint32_t kChargePumpDivider = 8, kChargePumpHz = 31875000;
  uint32_t ChargePumpFreqGet(unsigned long index) override { return index == 0 ? kChargePumpHz : 0; }
  uint32_t PixFreqGet(unsigned long) override { return 255000000; }
  uint32_t FineIntegrationGet(uint32_t config) const override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t frameLength2, uint32_t exposure,
                                    uint32_t second) override;
  uint32_t MaxIntegrationTimeGet(uint32_t config) const override;
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t IsSifrOnGet(unsigned long config) const override { return config < kConfigs && mSifrMode[config]; }
  bool IsBootRequired() override { return mProvisioned; }
  void ReadOutSizeSet(bool enable, uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1, bool exact) override;
  uint32_t IsReadOutWindowSupported() override { return 0; }
  uint32_t ReadBlackLevel(int* levels, int* offsets, bool total, bool channels, bool extra) override;
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;
  uint32_t ReadEVMBlackLevel(int* out, bool total, bool channels) override;
  unsigned long SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                          unsigned long long c) override;

  // The eight mode lists (the caller's array of `count` rows).
  virtual void InitConfigList(sIMX514ConfigSettingList* list, uint64_t count) const;
  void ParseSensorConfig(sIMX514ConfigSettingList const* list, uint64_t count);
  void NVMSetMap();
  bool FastTrainingSelected() const { return mFastLinkTraining; }
  uint8_t MasterSyncByteGet() const { return mMasterSyncByte; }
  uint16_t MapEntry(uint32_t k) const { return k < 25 ? mMap514[k] : 0; }

 protected:
  char const* ChipName() const override { return "IMX514"; }
  bool StateHasModeByte() const override { return true; }
  bool LanesTrained(uint8_t status) const override { return status == 0x77; }
  uint32_t BootWithoutUpload() override;
  void LoadPatchPointers() override;
  void SlotWait(uint32_t slot, uint32_t count) override;
  void OpenBootWait() override;
  void TrainingPrepare() override;
  void TrainingListsSend() override;
  void TrainingDone() override;
  void BootLogLine(uint64_t word, uint64_t startUs, uint64_t elapsedUs) override;
  uint32_t LinkRateCode(uint32_t index) const override;
  uint32_t AlpmOnRateChange() const override { return 1; }
  uint16_t PatternWindowX() const override { return 0; }
  uint32_t FrameLengthMask() const override { return 0x3FFFE; }
  sDefectLayout DefectLayout() const override { return {0xF00, 0xF0B, false, true}; }
  void DefectWindow(uint32_t config, int16_t* x, int16_t* y) const override;
  bool FocusActuatorPresent() const override { return false; }
  void MasterSyncSent() override;
  // Values beyond +-64 become 0, each with a "WRN:" line at debug level
  // 20 and up.
  uint32_t DropBeyond64(int* values, uint32_t n, char const* what) const;

  sCImageSensorConfig mTable[kConfigs]{};
  bool mSifrMode[kConfigs]{};
  uint16_t mMap514[25]{};
  uint8_t mMasterSyncByte = 0;
  uint8_t mFuseType514 = 0;
  uint8_t mFuseRef514[2]{};
  bool mQG = false;
  uint16_t mReadOutStart = 0xFFFF, mReadOutEnd = 0xFFFF;
};
