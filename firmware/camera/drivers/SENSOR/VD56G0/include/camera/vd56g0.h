// The VD56G0 family (and the VD56G2 beside it): a 1104 x 1312 sensor at
// 0x18 whose firmware is loaded at every power-up from register lists,
// with a key exchange and a secure streaming start. The probe chooses the
// class by device id and revision (A0, A4, B0, B2, BA, VD56G2MI). The B
// classes boot through the boot ROM's state machine (0x00AC: clock set up
// 4, firmware 7, streaming 8, halted 0xFF), from the host's upload or,
// on a sensor that is not provisioned, from built-in lists; they read the
// sensor's public key, write the host's key and key-derivation input, and
// start the secure configuration (row 2) with the host's nonce. The A
// classes never boot on a real bus.
//
// Key, nonce and key-derivation values never reach a log: the event log
// keeps the key registers' values as 0. The key loop-back debug command is
// built only with NB_SECURE_SENSOR_KEY_LOOPBACK and refused on a
// provisioned sensor.
//
// The chip maker's boot material (certificate and patch lists) and the A
// revisions' long lists are not held: their closing commands are sent in
// their places.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"

namespace PDAF::ISP {
struct PDP;
}

class CImageSensorVD56G0 : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0xD56;
  static constexpr uint16_t kAddress = 0x18;
  static constexpr uint32_t kConfigs = 3, kLinkRates = 13, kChargePumps = 3, kPatterns = 8, kNvmBytes = 1024;
  static constexpr uint32_t kKeyBytes = 56, kKdfBytes = 32, kStatusBytes = 8;
  // The debug hook's access values (fixed values of this build).
  static constexpr unsigned long long kDebugKeyShow = 0x5EC0DE01, kDebugKeyLoopback = 0x5EC0DE02,
                                      kDebugStatusDump = 0xD56D0;
  struct sBootList {
    uint16_t const* pairs;
    uint32_t count;
  };
  // The registers that differ between the VD56G0 and the VD56G2.
  struct sRegisters {
    uint16_t stream, boot, state, start, coarse, frameLength, gain, digitalGain, pattern, temperature, wake,
        frameCount, nvmReady, nvmWindow;
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The rails on: entries 8, 3, 2 and 0, then entry 9 after 1 ms, then
  // 2 ms. Off: entries 9, 2, 0, 3 and 8 (2 ms after each of the first
  // three on boards 172 and 173). A line of 0xFFFF is absent.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);
  // The board id the power-off sequence looks at (the environment's when
  // there is one).
  static uint32_t sBoardId;
  // The build's settings: the default host public key (B0) and
  // key-derivation input, used when the host gives none (zero until
  // given); the loop-back's test nonce.
  static void DefaultKeysSet(uint8_t const hostKey[kKeyBytes], uint8_t const kdf[kKdfBytes]);
  static void TestNonceSet(uint64_t nonce) { sTestNonce = nonce; }

  CImageSensorVD56G0(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     uint16_t revision);
  ~CImageSensorVD56G0() override;

  uint32_t IDGet() const override { return kChip; }
  void PowerOn() override;
  void PowerOff() override;
  int Reset() override;
  int Standby(bool enter) override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  void ImageDataRegionGet(unsigned long index, sBTRect* region) const override;
  uint32_t ChargePumpFreqConfigSet(unsigned long index) override;
  uint32_t ChargePumpFreqGet(unsigned long index) override;
  uint32_t MipiFreqConfigSet(unsigned long index) override;
  uint32_t MipiFreqGet(unsigned long index) override;
  uint32_t PixFreqGet(unsigned long) override { return mPixelClockHz; }
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain) override;
  uint32_t ExposureTimeUpdate(uint32_t microseconds) override;
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t StreamingStart() override;
  uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
  uint32_t StreamingStop() override;
  uint32_t TotalVSizeSet(uint32_t lines) override;
  float FrameTimeGet() const override { return mFrameTimeUs; }
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  int16_t SensorTemperatureReadGet() override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType type) override;
  uint32_t SensorShutterValueQuery(uint32_t exposure) override;
  uint32_t MinEITGet(uint32_t config) const override;
  uint32_t GetProjectVer() override { return static_cast<uint32_t>(static_cast<int8_t>(mChipStatus >> 8)); }
  uint32_t ValidateConfig() override;
  uint32_t PublicKeyGet(uint8_t* key, uint32_t keySize, uint8_t* status, uint32_t statusSize) override;
  uint32_t PublicKeySet(uint8_t* key, uint32_t keySize, uint64_t nonce, uint8_t* input, uint32_t inputSize) override;
  uint32_t EmbeddedDataSet(eImageSensorEmbeddedDataType type, void const* data, uint32_t size) override;
  bool IsBootRequired() override { return true; }
  bool IsBooted() override { return mBooted; }
  uint32_t Boot() override;
  uint32_t GetFrameCount() override;
  unsigned long SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                          unsigned long long c) override;
  void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) override;
  // The module's single shading plane (given four times): 9 x 9 from
  // revision 2 on, else 9 x 11 (none for a module build above 0x4F).
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;
  // Where the shading revision is kept (0x1C3 for format bits 3-1 below 5,
  // else 0x1C0).
  uint32_t ShadingRevisionOffset() const;
  uint8_t ModuleBuildGet() const { return mpNvmData ? mpNvmData[0x1A0] : 0; }
  // The phase-detection preset built from the calibration memory (B2 and
  // BA; null for the others).
  PDAF::ISP::PDP const* PdpPresetGet() const { return mPdpPreset; }
  // The preset as the capture asks for it: the record itself (an address
  // does not fit the 32-bit answer of the chip's other drivers).
  PDAF::ISP::PDP const* PDPPresetGet(uint32_t) const override { return mPdpPreset; }
  char const* SerialStringGet() const { return mSerial; }

  virtual void UpdateTimeStamp(char const*) {}
  virtual uint16_t Preboot() = 0;
  virtual uint32_t BootSequence(uint32_t mode) = 0;
  virtual void PostStream() {}
  virtual uint32_t I2CSpeedGet() const = 0;
  virtual void SensorConfigUpdate(uint16_t const* pairs, uint32_t count);
  virtual void UpdateClockConfig();
  virtual void ApplyMiscSettings(uint32_t mode);
  virtual uint32_t SecureStreamingStart();
  virtual void KDF_HMACBoot();
  // The built-in boot lists of the class (none in the family base).
  virtual void BootSeqLoad() {}

  // Reads `reg` until (byte & mask) == value, at most `tries` reads 1 ms
  // apart; false on a time-out or a bus error.
  bool WaitForState(uint16_t reg, uint8_t value, uint8_t mask, uint32_t tries, uint8_t* last = nullptr);
  // The sensor state (0x00AC), logged with debug flag bit 14.
  uint8_t StateRead();
  void StatusRegistersDump();

  uint32_t ChipStatusGet() const { return mChipStatus; }
  uint16_t RevisionGet() const { return mRevision; }
  bool Provisioned() const { return (mChipStatus & 0x8) != 0; }
  bool EpochReady() const { return mEpochReady; }
  bool SensorKeyRead() const { return mSensorKeyRead; }
  uint32_t BootCountGet() const { return mBootCount; }
  uint16_t CoarseExposureGet() const { return mCoarseExposure; }
  sBootList const& BootListGet(uint32_t k) const { return mBootTables[k < 4 ? k : 0]; }
  long BootLockGet() const { return mBootLock; }

 protected:
  bool EventValueSecret(uint32_t reg) const override { return reg >= 0x0722 && reg <= 0x0781; }
  // The margin between the frame length and the longest exposure.
  virtual uint32_t ExposureMargin() const { return 200; }
  // Whether a load of the calibration memory reads it again once it is
  // whole (the VD56G2 does).
  virtual bool NvmReadsAgain() const { return false; }
  virtual bool IsAClass() const { return false; }
  virtual char const* ChipName() const { return "VD56G0"; }
  uint32_t CoarseLines(uint32_t exposure, uint32_t frameLength) const;
  bool OnDummyBus() const;
  void FrameTimeUpdate() { mFrameTimeUs = mLineTimeUs * static_cast<float>(mFrameLength); }
  uint32_t StartNormal();
  // The start value, then the start (secure for row 2 with the epoch);
  // `slaveWaits`: a slave stops after the start value.
  uint32_t StartSend(bool slaveWaits);
  // The host's upload as the boot lists (certificate, patch and final,
  // each closed with its command on `closeRegister`); 1 refused.
  uint32_t UploadTake(void* upload, uint32_t size, uint16_t closeRegister);

  sRegisters mRegs{};
  sCImageSensorConfig const* mTable = nullptr;
  uint32_t mPixelClockHz = 162000000;
  uint32_t mChipStatus = 0;
  uint16_t mRevision = 0;
  bool mBooted = false;
  uint32_t mBootCount = 0;
  long mBootLock = 0;
  sBootList mBootTables[4]{};
  uint16_t* mBootSeqBuffer = nullptr;
  uint32_t mBootSeqTotal = 0;
  bool mSensorKeyRead = false;
  uint8_t mSensorPublicKey[kKeyBytes]{};
  bool mHostKeyValid = false;
  uint8_t mHostPublicKey[kKeyBytes]{};
  bool mEpochReady = false;
  uint64_t mNonce = 0;
  uint8_t mKdfInput[kKdfBytes]{};
  uint32_t mKdfInputLength = 0;
  uint8_t mNvmRevision = 0;
  uint8_t mKcvStatus[3]{};
  uint16_t mDebugFlags = 0;
  uint32_t mPendingExposureTime = 0;
  uint16_t mCoarseExposure = 0;
  float mFrameTimeUs = 0;
  uint8_t mStartRegValue = 3;
  uint8_t mMiscRegValue = 0;
  uint32_t mLinkFreqRow = 0;
  char mSerial[18] = {};
  PDAF::ISP::PDP* mPdpPreset = nullptr;
  void PdpPresetCreate();
  // The debug hook's print of the module (the bar code, or 0 for build 0x50).
  unsigned long ModulePrint() const;

  static uint8_t sDefaultHostKey[kKeyBytes];
  static uint8_t sDefaultKdf[kKdfBytes];
  static uint64_t sTestNonce;
};

class CImageSensorVD56G0A0 : public CImageSensorVD56G0 {
 public:
  CImageSensorVD56G0A0(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  uint16_t Preboot() override { return 0xA000; }
  uint32_t BootSequence(uint32_t) override { return 0; }
  uint32_t I2CSpeedGet() const override { return 400000; }
  int InitSettingsSet(uint32_t mode) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  int16_t SensorTemperatureReadGet() override;
  uint32_t MinEITGet(uint32_t config) const override;
  uint32_t EmbeddedDataSet(eImageSensorEmbeddedDataType, void const*, uint32_t) override { return 1; }

 protected:
  bool IsAClass() const override { return true; }
};

class CImageSensorVD56G0A4 : public CImageSensorVD56G0A0 {
 public:
  using CImageSensorVD56G0A0::CImageSensorVD56G0A0;
  uint16_t Preboot() override { return 0xA400; }
  int InitSettingsSet(uint32_t mode) override;
};

class CImageSensorVD56G0B0 : public CImageSensorVD56G0 {
 public:
  CImageSensorVD56G0B0(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                       uint16_t revision);
  ~CImageSensorVD56G0B0() override;
  uint16_t Preboot() override;
  uint32_t BootSequence(uint32_t mode) override;
  uint32_t I2CSpeedGet() const override { return 1000000; }
  int InitSettingsSet(uint32_t mode) override;
  uint32_t SecureBootSeqSet(void* upload, uint32_t size) override { return UploadTake(upload, size, 0x0100); }
  virtual uint16_t QueryBootStatus(uint32_t step);
  void BootSeqLoad() override;
  virtual uint32_t PublicKeyExchange(uint32_t mode);

 protected:
  uint32_t BootFailed(uint32_t mode);
  // The key exchange's steps that differ by class: reading the sensor's
  // key once it is requested, the host key sent (the host's own, else the
  // build's default; null: none is sent) and the reads the sensor has to
  // take it.
  virtual void SensorKeyTake();
  virtual uint8_t const* HostKeyChosen() const;
  virtual uint32_t HostKeyTries() const { return 10; }
  // The initialisation list of the class and whether it writes 0x0140.
  virtual void ModeListSend();
  virtual bool ModeRegisterByMode() const { return true; }
};

class CImageSensorVD56G0B2 : public CImageSensorVD56G0B0 {
 public:
  CImageSensorVD56G0B2(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                       uint16_t revision);
  void BootSeqLoad() override;

 protected:
  void ModeListSend() override;
  bool ModeRegisterByMode() const override { return false; }
};

class CImageSensorVD56G0BA : public CImageSensorVD56G0B0 {
 public:
  CImageSensorVD56G0BA(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                       uint16_t revision);
  void BootSeqLoad() override;

 protected:
  void ModeListSend() override;
  bool ModeRegisterByMode() const override { return false; }
  // No default host key: without the host's, no key is sent.
  void SensorKeyTake() override;
  uint8_t const* HostKeyChosen() const override { return mHostKeyValid ? mHostPublicKey : nullptr; }
  uint32_t HostKeyTries() const override { return 100; }
};

// The VD56G2: the same driver on its own register map, a 168 MHz pixel
// clock and a margin of 1,397 lines; its boot sends every list without
// polling, it is never provisioned and its key exchange does nothing.
class CImageSensorVD56G2 : public CImageSensorVD56G0 {
 public:
  CImageSensorVD56G2(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     uint16_t revision);
  uint16_t Preboot() override;
  uint32_t I2CSpeedGet() const override { return 1000000; }
  bool IsBootRequired() override { return false; }
  bool IsBooted() override { return true; }
  uint32_t Boot() override { return BootSequence(1); }
  int Reset() override;
  int Standby(bool enter) override;
  uint32_t StreamingStart() override;
  // The frame length, exposure and gain first, then the start (also in
  // slave synchronisation), without the family's "streaming on" line.
  uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
  uint32_t StreamingStop() override;
  uint32_t MipiFreqConfigSet(unsigned long index) override { return index >= 1 ? 1 : 0; }
  uint32_t MipiFreqGet(unsigned long index) override { return index == 0 ? 794882812 : 0; }
  uint32_t ChargePumpFreqConfigSet(unsigned long index) override;
  uint32_t ChargePumpFreqGet(unsigned long index) override { return index == 0 ? 54000000 : 0; }
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  int16_t SensorTemperatureReadGet() override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  // Command 1 with 2 dumps the status registers; there is no status-dump
  // command of its own.
  unsigned long SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                          unsigned long long c) override;
  // The VD56G0's rails with a final wait of 1 ms; off without waits.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);
  void PowerOn() override;
  void PowerOff() override;

 protected:
  uint32_t ExposureMargin() const override { return 1397; }
  bool NvmReadsAgain() const override { return true; }
  char const* ChipName() const override { return "VD56G2"; }
};

class CImageSensorVD56G2MI : public CImageSensorVD56G2 {
 public:
  using CImageSensorVD56G2::CImageSensorVD56G2;
  uint32_t BootSequence(uint32_t mode) override;
  int InitSettingsSet(uint32_t mode) override;
  uint32_t SecureBootSeqSet(void* upload, uint32_t size) override { return UploadTake(upload, size, 0x0100); }
  void BootSeqLoad() override;
};
