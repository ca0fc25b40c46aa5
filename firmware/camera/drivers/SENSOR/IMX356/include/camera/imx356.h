// The IMX356 driver: a chip of the IMX353 line at 0x20 in QF modules of
// three sub-types (fab id 0 "N", 3 "Y", 2 "O"), with its own two tables
// by the pixel-clock choice (ten configurations, 7 and 9 the SIFR ones),
// its read-out table with each row's alignment, the 12 MHz input clock,
// the PSRR patch list per fab id. Its probe keeps an IMX356 and, for a
// chip identifying as an IMX353, asks the module's calibration byte 52
// whether it is one (else the IMX353 rows further down the factory array
// decide).
#pragma once

#include <cstdint>

#include "camera/imx353.h"

class CImageSensorIMX356 : public CImageSensorIMX353 {
 public:
  static constexpr uint32_t kChip356 = 0x356;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);

  CImageSensorIMX356(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module);

  uint32_t IDGet() const override { return kChip356; }
  uint32_t ModuleInfoGet() override;
  // The module record's colour-filter process (5) and its line.
  void ColourFilterReport() override;
  int InitSettingsSet(uint32_t row) override;
  uint32_t ConfigSet(unsigned long index) override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  sReadOut const* ReadOutRowGet(unsigned long config) const override;
  uint32_t IsSifrOnGet(unsigned long config) const override { return config == 7 || config == 9; }
  void ImageDataRegionGet(unsigned long index, sBTRect* region) const override;
  uint32_t NonImageDataMaxSizeGet(uint32_t config) const override;
  uint32_t FineIntegrationGet(uint32_t config) const override;
  uint32_t coarseIntLinesMinGet(uint32_t config) const override { return config == 5 || config == 7 ? 16 : 8; }
  uint32_t OffsetForSifrRDHeightGet() const override { return mConfigIndex == 7 ? 241 : 57; }
  int16_t SensorTemperatureReadGet() override;
  uint32_t PixFreqGet(unsigned long index) override;
  void BinningModeSupportGet(uint32_t config, uint32_t* mask) override;
  void ReadOutSizeSet(bool roi, uint16_t, uint16_t, uint16_t yStart, uint16_t yEnd, bool exact) override;

  // The read-out window: 0 when written or unchanged, 1 for a host window
  // whose end is above its start or beyond row 3023 (nothing written), 2
  // in a binned configuration (nothing written), else the flush's status.
  // The rows written never exceed the programmed window's.
  uint32_t ReadOutWindowSet(bool roi, uint16_t yStart, uint16_t yEnd, bool exact);
  // "%s IMX356: running at 12mHz": the input clock word and its divider.
  virtual void InputClockFreqSet();
  // One byte of the module's calibration memory read from the sensor
  // (page select, read start, the byte from the window); 0 when the page
  // does not become ready.
  uint8_t NVMReadByteFromSensor(uint32_t offset);
  uint32_t ProgrammedRowsGet() const { return mProgrammedRows; }
  uint16_t RoiStartGet() const { return mRoiStart; }
  uint16_t RoiEndGet() const { return mRoiEnd; }
  uint32_t RoiRowsGet() const { return mRoiRows; }

 protected:
  void DefectsLoad() override { LoadDefectTable(0, 36, 8, 12); }
  bool OverrideCodeValid(uint16_t low) const override { return low > 4096; }
  // The phase-detection view's binning and sizes: table A's, whatever
  // table runs.
  sCImageSensorConfig const* PdafConfigGet(uint32_t config) const override;
  // Thumbnails are sized from the configuration's own record.
  sCImageSensorConfig const* ThumbnailRecordGet(unsigned long index) const override { return ConfigGet(index); }
  char const* ReadOutLogSource() const override { return "drivers/SENSOR/IMX356/CImageSensorIMX356"; }
  // The alignment (lines) of a configuration's read-out row.
  uint32_t ReadOutAlignment(unsigned long config) const;

  uint8_t mRawVariant = 0;
  uint32_t mProgrammedRows = 0;
  uint32_t mRoiRows = 0;
};
