// The IMX353 driver, on the IMX343's operations with its own tables: ten
// configurations (9 the SIFR one, two read-outs in a double-height frame),
// QF and QG modules, the fab id choosing the "Y" or "N" register arrays,
// its own link-frequency rules and quiet-time registers; and the board
// variant IMX353T (board 164) with its slower table and a three-register
// list per configuration.
//
// As for the IMX343, the chip maker's initialisation and mode lists are
// not held (empty rows); the patch lists are.
#pragma once

#include <cstdint>

#include "camera/imx343.h"

class CImageSensorIMX353 : public CImageSensorIMX343 {
 public:
  static constexpr uint32_t kChip353 = 0x353;
  static constexpr uint16_t kAddress353 = 0x20;
  static constexpr unsigned long kSifrConfig = 9;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The board id the probes and the output patch go by: the environment's,
  // or the one set here when there is none (a rig without a boot).
  static uint32_t BoardId();
  static void BoardIdSet(uint32_t board) { sBoardId = board; }

  CImageSensorIMX353(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  uint32_t IDGet() const override { return kChip353; }
  uint32_t ModuleInfoGet() override;
  int InitSettingsSet(uint32_t row) override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  sReadOut const* ReadOutRowGet(unsigned long config) const override;
  void ImageDataRegionGet(unsigned long index, sBTRect* region) const override;
  uint32_t NonImageDataMaxSizeGet(uint32_t config) const override;
  uint32_t IsSifrOnGet(unsigned long config) const override { return config == kSifrConfig; }
  uint32_t MipiFreqConfigSet(unsigned long index) override;
  uint32_t MipiFreqGet(unsigned long index) override;
  uint64_t LpdpFreqGet(unsigned long index) override;
  // Twice the pixel clock of the current configuration: table A (index 1)
  // or B (any other) from revision 2, table C below.
  uint32_t PixFreqGet(unsigned long index) override;
  uint32_t SensorHsOutputLevelSet(uint16_t millivolts) override;
  // The divisors, and the record's width and height over them (not halved)
  // when both size outputs are given.
  void ThumbnailGet(uint32_t config, uint32_t* h, uint32_t* v, uint32_t* width, uint32_t* height) const override;
  uint32_t ComputeQuietTime(uint32_t rows, bool) override;
  void UpdateSifrQuietTime() override;
  void UpdateQuietTime() override;
  // The phase-detection view as the IMX343's, with this chip's read-out
  // windows (configuration 9 the SIFR one) and the binning and sizes of
  // table C whatever table runs; a window taller than the descriptor's
  // sensor reports half its height.
  uint32_t PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const override;
  static constexpr int32_t kPdafDescriptor353 = 1;

  // Another module's extrinsic record, when given, copied whole into the
  // driver's record; then the focus fit is run from the driver's records:
  // its status (1 when it could not run).
  uint32_t ExtBaseCalDataSet(sExtBaseCalData* in) override;

  uint8_t FabIdGet() const { return mFabId; }
  // The QF modules' patch list of the "Y" (fab id 3) or "N" sub-type, and
  // its pairs.
  static uint16_t const* QfPatchList(bool y, unsigned long* pairs);
  bool ModuleIsQG() const;
  uint32_t QuietTimeGet(unsigned k) const { return k < 4 ? mQuietTime[k] : 0; }
  uint8_t LinkModeAGet() const { return mLinkModeA; }
  uint8_t LinkModeBGet() const { return mLinkModeB; }

 protected:
  void DefectsLoad() override;
  // The old layout's focus limits as stored (the macro 2047 only when both
  // its bytes are 0).
  uint16_t OldLimitOffset() const override { return 0; }
  // With the sectioned parser, the module record's colour-filter process
  // (3) and its line; run at the end of ModuleInfoGet.
  virtual void ColourFilterReport();
  // The sixth fixed layout's parser.
  CNVMParserV1* FixedParserCreate(char const* name) override;
  // Every memory (but the project variant's) takes both parsers.
  bool CalibrationParsersAsked() const override { return true; }
  int32_t PdafDescriptorId() const override { return kPdafDescriptor353; }
  // Thumbnails are sized from table C below revision 2, else table A.
  sCImageSensorConfig const* ThumbnailRecordGet(unsigned long index) const override;
  char const* ReadOutLogSource() const override { return "drivers/SENSOR/IMX353/CImageSensorIMX353"; }
  // The record the phase-detection view takes binning and sizes from: table
  // C's, whatever table runs (config below 10).
  virtual sCImageSensorConfig const* PdafConfigGet(uint32_t config) const;
  // The sectioned parser's blocks when it exists, else 1984 and 2304.
  void PhaseDetectionBlocks(uint8_t const** gain, uint8_t const** xtalk) const override;
  // The register array of the module, revision, fab id and pixel-clock
  // choice, the banner's text and version, and the patch list (null when
  // none); `modeArray` the array the mode row comes from.
  sRegisterArray const* ArrayChoose(sRegisterArray const** modeArray, char const** banner, uint32_t* version,
                                    uint16_t const** patch, unsigned long* patchPairs) const;

  // Whether a link-rate override code is taken (its low 16 bits above
  // 4096, read as signed).
  virtual bool OverrideCodeValid(uint16_t low) const { return static_cast<int16_t>(low) > 4096; }

  static uint32_t sBoardId;
  uint8_t mFabId = 0;
  uint8_t mLinkModeA = 255, mLinkModeB = 255;
  uint32_t mLinkRateCode = 0;
  uint16_t mInitialReadOutStart = 0;
  uint32_t mQuietTime[4] = {4, 4, 4, 4};
};

class CImageSensorIMX353T : public CImageSensorIMX353 {
 public:
  static constexpr uint32_t kBoard = 164;
  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  CImageSensorIMX353T(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  int InitSettingsSet(uint32_t row) override;
  uint32_t ConfigSet(unsigned long index) override;
  void ConfigUpdate(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
};
