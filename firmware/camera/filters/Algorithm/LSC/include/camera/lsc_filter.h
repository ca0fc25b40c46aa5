// The lens-shading filter of one camera channel ("LSC2<n>"): it builds the
// shading profiles of the current crop from the host's calibration, lowers
// the correction's strength in dark scenes and at high gain (modulation),
// lets the adaptive engine follow the scene's colour temperature, and for
// each frame from the capture ("ICLSCOut", input 0) posts one shading
// record (`sLensShadingMeta`) on "LSCOut" (output 0). Input 1 takes the
// statistics thumbnail the second adaptive engine measures.
//
// Host records (the calibration, the flash table, the adaptive profile
// set) are checked and copied into the filter when their command runs; a
// refused record keeps the previous one. Processing waits for both a
// calibration and a crop.
#pragma once

#include <cstdint>

#include "camera/adaptive_ls.h"
#include "camera/afilter_base.h"
#include "camera/lens_shading.h"

class CBuffer;

enum eLSCCommand : uint32_t {
  kLSCCmdFullImageSet = 6,
  kLSCCmdCroppedImageSet = 7,
  kLSCCmdEnableSet = 8,
  kLSCCmdEnableGet = 9,
  kLSCCmdModeSet = 10,
  kLSCCmdModeGet = 11,
  kLSCCmdALSEnableSet = 12,
  kLSCCmdALSEnableGet = 13,
  kLSCCmdCCTTableSet = 14,
  kLSCCmdOperationModeSet = 15,
  kLSCCmdPolynomialSet = 16,
  kLSCCmdManualCCTSet = 17,
  kLSCCmdCCTFilterSet = 18,
  kLSCCmdCCTThresholdSet = 19,
  kLSCCmdCCTConvSpeedSet = 20,
  kLSCCmdPolynomialGet = 21,
  kLSCCmdTestPatternSet = 22,
  kLSCCmdCCTLimitSet = 23,
  kLSCCmdALSSuspend = 24,
  kLSCCmdModulationTableSet = 25,
  kLSCCmdRawReprocess = 26,
  kLSCCmdModulationEnableSet = 27,
  kLSCCmdPrioritySet = 28,
  kLSCCmdModulationSuspendSet = 29,
  kLSCCmdSplitSet = 30,
  kLSCCmdNormSelectSet = 31,
  kLSCCmdFastModeSet = 32,
  kLSCCmdFlashEnable = 33,
  kLSCCmdALS2ProfileSet = 34,
};

// Trace events of the filter.
constexpr uint32_t kTraceLSProfileBegin = 0x115, kTraceLSProfileEnd = 0x116;
constexpr uint32_t kTraceALSBegin = 0x117, kTraceALSEnd = 0x118;

struct sLSCModulationTable {
  uint32_t count;  // 1 to 3
  uint32_t alpha;  // smoothing, 1/256
  uint32_t threshold[3];  // lux, descending
  uint32_t weight[3];     // 1/256
};
struct sLSCLuxModulationTable {
  uint32_t count;  // 1 to 3
  float level[3];  // ascending
  float weight[3];
};

// Calibration kinds of command 6.
enum : uint8_t { kLSCCalibColour = 0, kLSCCalibFlash = 1 };

class CLSC2 : public CAFilterBase {
 public:
  static constexpr unsigned long kStack = 1792;
  static constexpr uint32_t kLastCommand = kLSCCmdALS2ProfileSet;
  // The sizes of the host records the filter copies.
  static constexpr uint64_t kCalibrationSize = sizeof(sCIspCmdVelmorChLSCConfigure);

  CLSC2(char const* name, CObject* parent, int priority, uint32_t channel = 0);
  ~CLSC2() override;

  // Wrappers (immediate, waited).
  unsigned int LSParamsFullImageSet(void const* record, uint32_t length, uint8_t kind = kLSCCalibColour);
  unsigned int LSParamsCroppedImageSet(sLSParamsCropped const& crop, bool now);
  unsigned int LensShadingEnableSet(bool on, bool now);
  unsigned int LensShadingModeSet(uint32_t mode, bool now);
  unsigned int ALSEnableSet(bool on, uint32_t method, bool now);
  unsigned int ALSCOperationModeSet(uint32_t mode, bool now);
  unsigned int ALSPolynomialTableSet(uint8_t index, uint8_t count, uint32_t cct, int64_t const* coeffs, bool now);
  // Table `index`'s reference CCT and coefficients, and the coefficient
  // count last set (for whichever table): `coeffs` takes that many (at
  // most 4). Nothing written when refused (an index past the four).
  unsigned int ALSPolynomialTableGet(uint8_t index, uint8_t* count, uint32_t* cct, int64_t* coeffs);
  // Pattern 1 halves the adaptive shading's resolution, 0 restores it;
  // another pattern changes nothing.
  unsigned int ALSTestPatternSet(uint32_t pattern, bool now);
  unsigned int ALSManualCCTSet(uint32_t enable, uint32_t cct, bool now);
  unsigned int ALSCCTFilterSet(uint32_t filter, bool now);
  unsigned int ALSCCTThresholdSet(uint32_t threshold, bool now);
  unsigned int ALSCCTConvSpeedSet(uint32_t a, uint32_t b, bool now);
  unsigned int ALSCCTLimitSet(uint32_t low, uint32_t high, bool now);
  unsigned int ALSSuspend(bool now);
  unsigned int ALSResume(bool now);
  unsigned int LensShadingModulationTableSet(sLSCModulationTable const* table, sLSCLuxModulationTable const* lux);
  unsigned int LSCModulationEnableSet(bool on, bool now);
  unsigned int LSCModulationSuspendSet(bool suspend, bool now);
  unsigned int ALSFastmodeEnable(bool on, bool now);
  unsigned int FlashLSCEnable(bool on, bool now);
  unsigned int ALS2ProfileSet(void const* record, uint32_t length);
  // Raw reprocessing with three optional buffers (frame metadata, raw-capture
  // record, previous shading record).
  unsigned int ConfigRawReprocessLSC(CBuffer* meta, CBuffer* raw, CBuffer* previous);
  void LensShadingModulationModeSelect(uint32_t mode) { modMode = mode; }

  // Read-outs.
  CLensShadingOska* Generator() const { return generator; }
  CAdaptiveLS2* Engine() const { return engine; }
  bool HasCalibration() const { return calibValid; }
  bool CropReceived() const { return cropReceived; }
  sLSParamsCropped const& Crop() const { return crop; }
  sLSCStateBlock const& State() const { return state; }
  uint32_t SettingCounter() const { return settingCounter; }
  uint32_t Regenerations() const { return regenerations; }
  uint32_t ManualWeight() const { return manualWeight; }
  sLSCModulationTable const& ModulationTable() const { return modTable; }
  bool Spawned() const { return spawned; }
  float MeanRatio(int plane) const { return plane ? meanBlue : meanRed; }

  using CObject::Info;
  int Info() const override;

 protected:
  sCommand CommandFind(unsigned long id) override;
  void Started() override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;

 private:
  static unsigned int Handle(CAFilterBase* f, unsigned long id, unsigned long length, void* args);
  unsigned int Command(unsigned long id, unsigned long length, uint8_t* a);
  // Command's longer commands.
  unsigned int FullImageSet(unsigned long length, uint8_t* a);
  unsigned int CroppedImageSet(uint8_t* a);
  unsigned int ModulationTableSet(uint8_t* a);
  // ProcessLSC's lux weight and adaptive step.
  float LuxTableWeight(float lux) const;
  void ApplyAdaptive(sLensShadingMeta* out, bool apply, bool raw, uint32_t cct);
  unsigned int PropertyWriteLSC(uint32_t property, uint32_t value);
  unsigned int PropertyReadLSC(uint32_t property, uint32_t* value);
  void Initialization();
  sLsConfigMeta ConfigFromMeta(sLSCFrameMeta const& m) const;
  uint32_t TableWeight(uint32_t brightness) const;
  void CroppedImageGeneration();
  void ProcessLSC(sLsConfigMeta const& cfg, sLensShadingMeta const* prev, bool extraZero, bool raw);
  void ThumbnailIn(CBuffer** buffers, unsigned long count);
  void PostEmpty();
  void PostMeta(CBuffer* b);
  // 0, or kAFRefused for a raw-capture record that does not hold its
  // sub-records (nothing processed).
  unsigned int RawReprocess(uint8_t const* a);

  CLensShadingOska* generator = nullptr;
  CAdaptiveLS2* engine = nullptr;
  sCIspCmdVelmorChLSCConfigure* calib = nullptr;  // the filter's copy
  sCIspCmdVelmorChLSCConfigure* flashCalib = nullptr;
  bool calibValid = false, flashValid = false;
  sLSParamsCropped crop{};
  bool cropReceived = false;
  bool modeOne = false;
  bool shadingEnabled = false;
  uint32_t lastMode = 0;
  bool modEnable = true;
  bool modSuspended = false;
  uint32_t modMode = 0;
  uint8_t holdCountdown = 0;
  sLSCModulationTable modTable{};
  sLSCLuxModulationTable luxTable{};
  bool hasModTable = false, hasLuxTable = false;
  uint32_t firstThreshold = 110, lastThreshold = 0, firstWeight = 256, lastWeight = 1;
  uint32_t manualWeight = 256;
  bool manualModulation = false;
  uint32_t debugFlags = 0;
  uint8_t settingsTouched = 0;
  sLSCStateBlock state{};
  uint32_t settingCounter = 0;
  uint32_t regenerations = 0;
  float redRatio[768] = {}, blueRatio[768] = {};
  uint8_t redFlag[768] = {}, blueFlag[768] = {};
  float meanRed = 1.0f, meanBlue = 1.0f;
  uint16_t thumbW = 0, thumbH = 0;
  bool splitPending = false, splitPendingFlag = false;
  bool regeneratePending = true;
  uint32_t normSelectPending = 0;
  bool normSelectPendingFlag = false;
  uint32_t channel = 0;
  sLensShadingProfile* scratch = nullptr;  // the profiles of a crop generation
  bool spawned = false;
};
