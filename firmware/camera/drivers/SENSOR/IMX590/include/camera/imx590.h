// The IMX590, the time-of-flight sensor of the rear depth camera (chip
// 0x590 at 0x10). It takes no exposure, gain or frame-length writes: what
// it measures is set by four bank images (the projector's spot pattern and
// per-spot timing), a global configuration (modulation, dithering, single
// registers) and a transmitter-bank-context sequence, which the capture's
// time-of-flight sequencing hands over and this driver writes through
// register caches, so that only what changed reaches the sensor.
//
// The caches are the driver's statics (one such sensor per system). A bank
// load runs the sensor's command protocol (begin, bank words, commit, the
// busy flag TBCBSY at 0x01E4 and the error flag TBCERR at 0x01E6, an
// optional CRC-16); a refused load leaves the bank counted as never loaded,
// so the next load writes it in full.
//
// The chip maker's analog and timing initialisation and its bank programs
// are not held: the driver sends the register lists whose values it knows.
#pragma once

#include <cstdint>

#include "camera/tof_records.h"
#include "camera/sensor_power.h"
#include "camera/tof_sensor.h"

class CISPTimer;

// What the driver reads of the board's connectivity record of its channel.

class CImageSensorIMX590 : public CTOFSensor {
 public:
  static constexpr uint32_t kChip = 0x590;
  static constexpr uint16_t kAddress = 0x10;
  static constexpr unsigned long kConfigs = 15;
  static constexpr uint32_t kNvmSize = 2048;
  static constexpr uint32_t kBanks = 4;
  // Registers of the configuration model.
  static constexpr uint16_t kBankWindow = 0x0300, kBankCommand = 0x01FC, kTbcBusy = 0x01E4, kTbcError = 0x01E6;
  static constexpr uint16_t kTrigger = 0x01F8, kTriggerTaken = 0x01D1;
  // Status 5: the busy flag never cleared.
  static constexpr uint32_t kBusyPolls = 1000, kBusyStuck = 5;
  static constexpr uint32_t kFSyncTries = 100;
  // The DNL self-test: five frame configurations of 2,048 bytes.
  static constexpr uint32_t kDnlFrames = 5, kDnlFrameBytes = 2048, kDnlRows = 75;
  static constexpr uint32_t kDumpBytes = 63539, kDumpTag = 0x4D495343;
  static constexpr uint32_t kFaultLink = 0x100000, kFaultVbd = 0x200000;

  // The board's services the driver uses, handed over by the board set-up
  // (the sensor library does not link the board's): the ISP timers it
  // lends (its link record is the shared one, camera/sensor_power.h).
  static CISPTimer* (*sTimerGet)();
  static void (*sTimerReturn)(CISPTimer* timer);
  // The link receiver's LANE0_1_STATUS word of a port (null: read the
  // ISP's register at 0x2_2BC2_0808 + port x 0x40000).
  static uint32_t (*sLaneStatusGet)(uint32_t port);

  // The rails' lines on in the order 7, 0, 1, 4, 2, 6, 8, 9 (waits of 10,
  // 2, 2, 2, 2, 21, 2 ms after the lines that exist), then 6 ms, and the
  // caches made stale; off in the order 6, 9, 1, 2 (15 ms), 4, 0, 8, 7,
  // then 1 ms.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  CImageSensorIMX590(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  ~CImageSensorIMX590() override;

  // The image sensor's operations.
  uint32_t IDGet() const override { return kChip; }
  int Reset() override { return 0; }
  int Standby(bool enter) override;
  int InitSettingsSet(uint32_t registerRow) override;
  uint32_t ConfigSet(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t DigitalGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t ExposureUpdate(uint32_t) override { return 0; }
  uint32_t ExposureWithTotalVUpdate(uint32_t, uint32_t) override { return 0; }
  uint32_t TotalVSizeSet(uint32_t) override { return 0; }
  uint32_t SensorAnalogGainQuery(uint16_t&) override { return 0; }
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 0; }
  void OutputSizeSet(uint16_t, uint16_t) override {}
  void StartPositionSet(uint16_t, uint16_t) override {}
  uint32_t StreamingStart() override;
  uint32_t StreamingStop() override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  void PowerOn() override;
  void PowerOff() override;
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  int16_t SensorTemperatureReadGet() override;
  uint32_t FullLinkTraining() override;
  uint32_t ValidateConfig() override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  // The debug hook of the capture and the host's debug commands. Action 3
  // (a bit-field list from the caller's memory) is refused here: firmware
  // callers use sendSensorBistConfig.
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;
  // Sync modes below 2 become 3 (external frame sync).
  void SetSyncMode(eImageSensorMultiSync mode) override;

  // The time-of-flight operations.
  uint32_t TofBankConfigSet(sCIspTofBankCommandParams const* params, bool* written,
                            sCIspTofBankConfig const* image) override;
  uint32_t TofBankConfigSet(sCIspTofBankCommandParams const* params, bool* written,
                            sCIspTofBankConfigES1 const* image) override;
  uint32_t TofBankXyShiftSet(sCIspTofBankCommandParams const* params, bool* written,
                             sCIspTofBankXyShiftParams const* shift, uint8_t const* refSpx, uint32_t firstWord,
                             uint32_t flags, sCIspTofOffsetFrameInternal* offsetFrame) override;
  uint32_t TofGlobalConfigSet(sCIspTofGlobalConfig const* config, bool* written, uint32_t mask) override;
  uint32_t TofGlobalConfigSet(sCIspTofGlobalConfigES1 const* config, bool* written, uint32_t mask) override;
  uint32_t TofTbcSeqSet(sCIspTofTransmitterBankContext const* sequence) override;
  uint32_t TofTbcConfigSet(uint8_t first, uint8_t second) override;
  uint32_t TofEnableI2CCutoffDetection() override;
  uint32_t TofI2CCutoffDetectionVerify() override;
  void TofPauseStreaming(bool pause) override;
  void TofPllVtMpySet(uint16_t multiplier, bool apply) override;
  uint16_t TofPllVtMpyGet() override { return mPllVtMpy; }
  uint32_t MiscOutputParamGet(eTofOutputParam which, float* out, uint8_t bank) override;
  uint32_t TriggerManualSync() override;
  uint32_t TriggerManualSync(uint64_t timeCode) override;
  void TofSetFakeFSyncBlanking(uint32_t blanking) override;
  // The module's calibration image with its length (the caller keeps it);
  // fields past the length count as not programmed. 1 for none.
  uint32_t TofSetExternalNVM(void const* image, uint32_t length) override;
  // 1 without an image.
  uint32_t TofCalDataGet(sTofCalData* out) override;
  uint8_t TofStreamingGet() override { return mStreaming ? 1 : 0; }

  // Temperature in degrees from the thermometer code (0 is -15, 255 is 90).
  static float TemperatureOfCode(uint8_t code);
  float TemperatureRead();
  // One write of `count` bytes from `reg`, then the flush; its status.
  uint32_t WriteBytes(uint16_t reg, uint8_t const* data, uint16_t count);

  // The DNL self-test.
  void sendSensorBistConfig(unsigned long count, uint16_t const* rows);
  uint32_t ApplyDnlBistPhase(uint32_t phase, uint32_t = 0);
  uint8_t const* DnlFrameGet(uint32_t frame) const;
  uint8_t DnlTemperatureCodeGet() const;
  // The frame with register 0x0951 read into its place (null past 4).
  uint8_t* DnlFrameTake(uint32_t frame);
  static uint64_t DnlEnabledGet();
  static void DnlEnabledSet(uint64_t on);
  static uint32_t DnlVariantGet();
  // Variants 0 to 2; another is refused (1) and the variant kept.
  static uint32_t DnlVariantSet(uint32_t variant);
  // Link training, the register dump.
  uint32_t ManualFastLinkTraining(int port);
  uint32_t TofRegisterDump();

  // The configuration's own steps.
  uint32_t WriteBankCached(void const* image, uint32_t size, uint8_t bank, bool* written);
  uint32_t TofValidateBankConfig(sCIspTofBankSpCfg const* spots) const;
  uint32_t TofVbdMonitorParamsSet(uint32_t period, sCIspTofPriModulation const* modulation);
  uint32_t TofPriModulationSet(sCIspTofPriModulation const* modulation, bool* written);
  uint32_t TofPriModulationSet(sCIspTofPriModulationES1 const* modulation, bool* written);
  uint32_t TofDitheringSet(sCIspTofDithering const* dithering, uint16_t word, bool* written);
  uint32_t TofSpecConfigSet(sCIspTofSpecConfigES1 const* chip, bool* written);
  // CRC-16 of a bank image: reflected polynomial 0xB400, initial 0, no
  // final inversion ("abc" gives 0xB0C1).
  static uint16_t BankCrc(uint8_t const* data, uint32_t size);
  // The spot-column range of grid column `c` (0 to 11), inclusive.
  static void SpotColumnRange(uint32_t c, uint32_t* low, uint32_t* high);
  // The VBD monitor window of a period and smallest pulse-repetition value:
  // registers 0x011C (A), 0x0038 (B), 0x0030 (C) and 0x4408 (D), worked in
  // signed arithmetic (a period shorter than A gives B = 0, then D = 0).
  struct sVbdWindow {
    uint32_t a, b, c, d;
    bool outOfBounds;
  };
  static sVbdWindow VbdWindow(uint32_t period, uint8_t minPri);

  // The caches (shared by every object of the class).
  void InitCache();
  static uint8_t const* BankCacheGet(uint8_t bank);
  static bool BankLoadedGet(uint8_t bank);
  static uint8_t const* GlobalCacheGet();
  // Power-on staleness of the caches (what the power-on sequence does).
  static void CachesStale();
  // The VBD monitor state is kept across configurations; tests start clean.
  static void VbdMonitorForget();

  void const* TofNvmGet() const { return mpTofNvm; }
  uint32_t TofNvmLengthGet() const { return mTofNvmLength; }
  CISPTimer* FSyncTimerGet() const { return mpFSyncTimer; }
  uint16_t HsOutputVoltageGet() const { return mHsOutputVoltage; }
  uint32_t ChipRevisionGet() const { return mChipRevision; }
  bool IsEs1() const { return mChipRevision == 0; }
  float VbdMeanGet() const { return mVbdMean; }
  uint64_t VbdCountGet() const { return mVbdCount; }

  // The sensor maker's two-byte code that opens its protected registers
  // (0x300A, 0x300B), a board setting.
  static uint16_t sAccessCode;

 protected:
  // Register access (immediate, high byte first): one, two and four bytes
  // without a flush; a run of bytes followed by the flush. The status of
  // the write.
  uint32_t Write8(uint16_t reg, uint8_t value) { return RegOneByteUpdate(reg, value); }
  uint32_t Write16(uint16_t reg, uint16_t value) { return RegOneWordUpdate(reg, value); }
  uint32_t Write32(uint16_t reg, uint32_t value);
  uint32_t WriteRun(uint16_t reg, uint8_t const* data, uint32_t count);
  uint32_t FlushNow() { return Flush(true, kSensorUpdateConfig); }
  // Reads 0x01E4 until 0: 0, the status of a failed read (logged, the
  // sequence goes on) or 5 after 1,000 reads ("ERR: TBCBSY stuck").
  uint32_t PollBusy();
  // The load of either form; `size` is the image's.
  uint32_t BankLoad(sCIspTofBankCommandParams const* params, bool* written, uint8_t const* image, uint32_t size,
                    sCIspTofBankSpCfg const* spots, bool es1);
  // A single register behind a cache byte: written when it differs.
  uint32_t CachedByteSet(uint32_t at, uint8_t value, uint16_t reg, bool* written);
  // A list of the global configuration (index byte, then entries): when it
  // differs from the cache at `at`, the index to `indexReg` and each entry
  // up to the index to `firstReg` + 4k; `changed` when it was written.
  uint32_t EntryListSet(uint32_t at, uint8_t const* list, uint32_t size, uint16_t indexReg, uint16_t firstReg,
                        uint32_t entryBytes, bool* changed);
  // Register initialisation steps.
  void SendWithAccessCode(uint16_t const* pairs, unsigned long count);
  void LinkListSend();
  void CommonListSend();
  void DefaultBanksIfNone();
  void DnlPreparationSend();
  void DnlTestStart(uint32_t registerRow);
  bool LinkInfo(sSensorBoardLink* link) const;
  // The VBD spots from the module image at stream start.
  void VbdSpotsProgram();
  // A byte of the module image; 0xFF (not programmed) past its length.
  uint8_t TofNvmByte(uint32_t offset) const;
  bool TofNvmHas(uint32_t offset) const { return mpTofNvm && offset < mTofNvmLength; }
  // The frame-sync task and its timer.
  void FSyncStart();
  void FSyncEnd();
  void FSyncTimerGiveBack();
  static void FSyncTaskEntry();
  void FSyncTask();
  static void FSyncTimerISRCallBack(unsigned long count, void* driver);
  void FSyncSignal();
  // The register dump's buffer (shared memory of the host).
  virtual void* DumpBufferGet(uint32_t size);
  virtual void DumpBufferFree(void* buffer);

  uint32_t mChipRevision = 1;
  uint16_t mPllVtMpy = 0;
  float mVbdMean = 0;
  uint64_t mVbdCount = 1;
  uint32_t mFakeFSyncBlanking = 0;
  uint64_t mFSyncReference = 0;
  uint16_t mHsOutputVoltage = 0;
  void const* mpTofNvm = nullptr;
  uint32_t mTofNvmLength = 0;
  CISPTimer* mpFSyncTimer = nullptr;
  long mFSyncSema = 0;
  bool mSignalHeld = false;
  long mFSyncTask = 0;
  float mLastTemperature = 0;
};
