// The IMX314 front-camera driver (3856 x 2340, four MIPI lanes, 12 MHz
// input clock; "Ibrath" ES1 and "Ibrath+" ES2, told apart by 0x1007 and
// 0xD400) and the IMX354 on it (its own identity at 0xD400 and table,
// always ES2). The classic Sony register map: frame length 0x0166, coarse
// integration 0x015E, analog gain 0x0157, digital gain 0x0158. The
// 2,176-byte calibration image is read through the page window; its
// format byte chooses the map of its items; seven defect classes decode
// into a list of at most 220 pixels.
//
// The chip maker's initialisation and per-row lists are not held; the
// IMX354's patch list is.
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"

class CImageSensorIMX314 : public CImageSensor {
 public:
  static constexpr uint32_t kChip = 0x314;
  static constexpr uint16_t kAddress = 0x10;
  static constexpr uint32_t kNvmBytes = 2176, kDefectCapacity = 220, kLinkEntries = 17, kChargePumps = 2;
  struct sReadOut {
    int16_t xStart, xEnd, yStart, yEnd, cropX, cropY;
  };
  // The image's item offsets (map A for format 3, B for 240 and up).
  struct sNvmMap {
    uint16_t moduleByte, type, subType, codeHigh, codeLow, field32, fieldByte, serial, colour1, selector, colour2,
        lsc;
  };

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The simulation probe: a module description marked simulated, naming
  // this chip or none, and this chip asked for; the driver is built on the
  // board's placeholder bus with a simulation core.
  static CImageSensor* IsFakeAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sSensorModuleDeviceData const* module, uint8_t moduleConfig, uint32_t sensorId);
  // The board's placeholder bus (handed over by the board set-up); without
  // it the simulation probe takes the bus it is given when that is one.
  static CSMBusController* placeholderBus;
  CImageSensorIMX314(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     bool simulated = false);
  ~CImageSensorIMX314() override;

  uint32_t IDGet() const override { return kChip; }
  int Reset() override;
  int Standby(bool) override;
  int InitSettingsSet(uint32_t row) override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  uint32_t ChargePumpFreqConfigSet(unsigned long index) override;
  uint32_t ChargePumpFreqGet(unsigned long index) override;
  uint32_t MipiFreqConfigSet(unsigned long index) override;
  uint32_t MipiFreqGet(unsigned long index) override;
  uint32_t PixFreqGet(unsigned long) override { return 349714284; }
  uint32_t FrameRateSet(uint16_t fps) override;
  uint32_t SensorAnalogGainQuery(uint16_t& gain) override;
  uint32_t AnalogGainUpdate(uBTColorEntry16 gain) override;
  uint32_t DigitalGainUpdate(uBTColorEntry16 gain) override;
  uint32_t ExposureUpdate(uint32_t exposure) override;
  uint32_t ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
  uint32_t TotalVSizeSet(uint32_t lines) override;
  uint32_t StreamingStart() override;
  uint32_t StreamingStop() override;
  void OutputSizeSet(uint16_t width, uint16_t height) override;
  void StartPositionSet(uint16_t x, uint16_t y) override;
  uint32_t InfoGet(sCImageSensorInfo* info) const override;
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 1; }
  uint32_t IsContextSwitchRequired(uint32_t from, uint32_t to, uint32_t* out) override;
  uint32_t ContextSwitchConfigGet(uint32_t config) const override;
  void ContextSwitch(uint32_t config) override { ContextSwitchTo(config); }
  uint32_t StaticDefectTableGet(uint32_t config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                sCIspStaticDPCData* entries) const override;
  uint32_t getSensorSerialNumString() override;
  int DbgLevelSet(int level) override;
  // Patterns 0-6 on the sensor (the pattern window set to the current
  // configuration's height); disabling, or a pattern of 7 and up, turns
  // the pattern off.
  uint32_t TestPatternSet(uint32_t pattern, bool enable) override;
  uint32_t BlackLevelClampEnable(bool on) override;
  // The optical black at 0x041A / 0x0422 (the SIFR's at 0x0442 / 0x044A).
  uint32_t ReadBlackLevel(int* values, int* sifrValues, bool total, bool colours, bool sifr) override;
  // The thermometer (0x0141) while streaming, else the last value.
  int16_t SensorTemperatureReadGet() override;
  // The current configuration's crop pair; 0, 0 with an error line for
  // one without a read-out row.
  void SensorDigitalCropGet(uint16_t* x, uint16_t* y) override;
  void ContextSwitchStreamingSuspend() override { StreamingStop(); }
  void ContextSwitchStreamingResume() override { StreamingStart(); }
  // The module's shading grid: 13 x 9 nodes in four planes (468 bytes)
  // after the lens-shading block's 3-byte header, valid by the block's
  // check byte (never for the excluded module), the corner nodes of the
  // two lens types extrapolated.
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  void PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) override;
  // Stabilisation and nothing else (focus, type 0, flash: none).
  void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) override;
  uint32_t SetBinningMode(uint32_t type) override { return type == 1 || type == 2 ? 0 : 1; }
  bool IsNonQudraConfiguration(uint32_t) override { return true; }
  uint32_t HDRUpdateDelayGet(uint16_t a, uint16_t b) override { return b == 256 && a != 256 ? 2 : 0; }

  // The other context's configuration (0 and 4 pair up): 1 for a
  // configuration without a partner, nothing changed.
  uint32_t ContextSwitchTo(uint32_t config);
  void LoadDefectTable();
  uint32_t DefectCountGet() const { return mDefectCount; }
  sSensorDefect const* DefectsGet() const { return mDefects; }
  uint8_t ChipRevisionGet() const { return mChipRevision; }
  bool NvmMapSet() const { return mpMap != nullptr; }
  bool SecondContextGet() const { return mContext != 0; }

 protected:
  void MultiDeviceSyncConfig();
  void AccessSequence();
  void NVMSetMap(uint8_t format);
  sReadOut const* ReadOutRowGet(unsigned long config) const;
  uint8_t MapByte(uint16_t offset) const { return mpMap && offset < mNvmSize ? mpNvmData[offset] : 0; }
  uint16_t ConfigCode() const;

  uint8_t mChipRevision = 0, mChipRevision2 = 0;
  sNvmMap const* mpMap = nullptr;
  uint32_t mContext = 0;
  uint16_t mSavedLinkFreqIndex = 0;
  sSensorDefect* mDefects = nullptr;
  uint32_t mDefectCount = 0;
  uint32_t* mPackedDefects = nullptr;
  void* mPackedRaw = nullptr;
  char mSerial[18] = {};
  bool mIsImx354 = false;
};

class CImageSensorIMX354 : public CImageSensorIMX314 {
 public:
  static constexpr uint32_t kChip354 = 0x354;
  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // Entries 3, 2, 0, 1, 2 ms, entries 8 and 9, 2 ms; off: 9 and 8 with
  // 2 ms after each, then 1, 0, 2, 3 and 1 ms.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);
  // The board the probe's settling wait is chosen by (the environment's,
  // else the one set here).
  static uint32_t BoardId();
  static void BoardIdSet(uint32_t board) { sBoardId = board; }
  CImageSensorIMX354(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);
  uint32_t IDGet() const override { return kChip354; }
  void PowerOn() override;
  void PowerOff() override;
  int InitSettingsSet(uint32_t row) override;
  uint32_t ModuleInfoGet() override;
  uint32_t ConfigSet(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  // The strobe: 0x0328 = on, the output by type (word 0x5E6E: 0x0000 for
  // type 1, 0x00E0 for type 0, nothing for any other; the driver base has
  // no strobe-output operation, so the choice is this chip's own), and
  // 0x0320 = 1 to fire it; untimed flushes.
  void FlashOutRequest(bool on) override;
  void StrobeOutputSelect(uint32_t type) override;
  void FlashOutTrigger() override;
  // The module's optical centre (image bytes 97 and 98 over 1928, 1170)
  // less the current configuration's read-out offset.
  void OpticalCenterGet(short* x, short* y) override;

 private:
  static uint32_t sBoardId;
};
