// The IMX505 driver: the rear super-wide camera's sensor of the IMX405's
// line (the same serial link with the agile rate and its 5 % rule, the same
// exposure, gain, thumbnail, strobe and pattern registers), with its own
// eight configurations and read-out table, a read-out window measured from
// a 184-row margin above the image, and a module calibration memory of 96
// pages that the sectioned parser interprets. The factory data of the
// system-configuration block named by boot argument 18 goes to that parser.
// Its own readings: the module identity bytes, the defect categories (the
// last two from the parser's tagged lists), the serial number from the
// parser's build words and the 19 x 15 lens-shading grid with its corners
// re-estimated from their neighbours.
//
// The chip maker's register lists are not held: empty lists are sent in
// their places, and every register the driver programs itself is written.
#pragma once

#include <cstdint>

#include "camera/imx405.h"

class CNVMParserDualCamera;

class CImageSensorIMX505 : public CImageSensorIMX405 {
 public:
  static constexpr uint32_t kChip = 0x505;
  static constexpr uint32_t kConfigs = 8;
  // The pixel array and the margins of the image inside it.
  static constexpr uint32_t kArrayWidth = 4224, kArrayHeight = 3176;
  static constexpr int32_t kMarginX = 32, kMarginY = 184;
  static constexpr uint32_t kLscColumns = 19, kLscRows = 15, kLscChannel = kLscColumns * kLscRows,
                            kLscBytes = 4 * kLscChannel;
  // The parser's tagged defect lists are copied into buffers of this size.
  static constexpr uint32_t kTaggedBytes = 25;

  static CImageSensor* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                  sSensorModuleDeviceData const* module, uint8_t moduleConfig, unsigned long channel);
  // The power sequences on a rail record (absent lines are skipped);
  // PowerOn and PowerOff run them on the driver's record.
  static void PowerOnSequence(sPowerRailInfo const* rails);
  static void PowerOffSequence(sPowerRailInfo const* rails);
  // No phase-detection descriptor: no focus sites, and the base's empty
  // sensor record (no descriptor, no unit) with answer 0 in every
  // configuration, not the IMX405's descriptor.
  uint32_t FocusPixelMaxCountGet(bool) const override { return 0; }
  uint32_t PDAFInfoGet(uint32_t config, PDAF::Sensor* out) const override {
    return CImageSensor::PDAFInfoGet(config, out);
  }

  CImageSensorIMX505(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                     bool simulated);
  ~CImageSensorIMX505() override;

  uint32_t IDGet() const override { return kChip; }
  void PowerOn() override;
  void PowerOff() override;
  int InitSettingsSet(uint32_t index) override;
  void NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
  uint32_t ModuleInfoGet() override;
  sCImageSensorConfig const* ConfigGet(unsigned long index) const override;
  sReadOut const* ReadOutRow(unsigned long index) const override;
  uint32_t FineIntegrationGet(uint32_t index) const override { return index < kConfigs ? 6128 : 0; }
  uint32_t FrameRateSet(uint16_t fps) override;
  // The override, while one is set, whatever index is asked; else the
  // IMX405's answer.
  uint32_t MipiFreqGet(unsigned long index) override;
  uint64_t LpdpFreqGet(unsigned long index) override;
  // The IMX405's starts, each logged with its time in microseconds.
  uint32_t StreamingStart() override;
  uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
  // The start with the SIFR frame's exposure too: in a SIFR configuration
  // both exposures with the SIFR line offset, else the image's alone; 0,
  // and no time line.
  uint32_t StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain, uint32_t sifrExposure) override;
  uint32_t StreamingStop() override;
  void ReadOutOffsetGet(uint16_t* x, uint16_t* y, unsigned long config) const override;
  bool IsPhotoConfiguration(uint32_t index) const override { return index < kConfigs && (0x53u >> index & 1); }
  void BinningModeSupportGet(uint32_t index, uint32_t* mask) override {
    if (mask) *mask = index == 3 || index == 6 ? 3 : 0;
  }
  void GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) override;
  // The optical-black block at 0x0418 (0x0471 / 0x0479 for the offsets) on
  // revision 1 only; every other revision, 0 among them, reads the block at
  // 0x0400 (0x04B5 / 0x04BD).
  uint32_t ReadBlackLevel(int* levels, int* offsets, bool readTotal, bool readChannels, bool readOffsets) override {
    return SonyLinkReadBlackLevel(levels, offsets, readTotal, readChannels, readOffsets, mChipRevision == 1);
  }
  uint32_t StaticDefectTableGet(uint32_t index, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                sCIspStaticDPCData* entries) const override;
  void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) override;
  void PerModuleLSCGet(uint8_t* revision, uint8_t* data, float* x, float* y) override;
  uint32_t getSensorSerialNumString() override;
  uint32_t GetProjectID() override;
  uint32_t GetProjectVer() override;
  float GetFixedPinHoleFocalLength(bool& valid) override;
  int DbgLevelSet(int level) override;

  uint32_t DistCalDataGet(sDistortionCalData* out) const override;
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) const override;
  // The focus record is not handed out: the base's answer (1).
  uint32_t ApsCalDataGet(sApsCalData* out) const override { return CImageSensor::ApsCalDataGet(out); }
  void LoadDefectTable();

  // Test side and the capture's view.
  CNVMParserDualCamera* ParserGet() const { return mpParser; }
  bool SyscfgTaken() const { return mSyscfgTaken505; }
  uint8_t LscRevisionGet() const { return mLscRevision; }
  char const* SerialGet() const { return mSerial; }

  static CImageSensorIMX505* instance;

 private:
  void ModuleInfoGet_New();
  void SyscfgTake();

  CNVMParserDualCamera* mpParser = nullptr;
  bool mSyscfgTaken505 = false;
  uint8_t mLscRevision = 0;
};
