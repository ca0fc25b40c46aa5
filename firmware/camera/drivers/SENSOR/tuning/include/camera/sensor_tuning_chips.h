// The per-chip tuning answers: one class per image sensor, each
// overriding the getters of `CSensorTuningParam` it has its own values
// for. The IMX313 answers as the IMX303 where it does not override, the
// IMX353 as the IMX343 and the IMX356 as the IMX353. Every class is made
// by its `Create(name, parent)` (the factory rows' entry) and sets the
// sensor id; the tables it returns are its constant data.
#pragma once

#include <cstdint>

#include "camera/sensor_tuning_param.h"

// Each class needs its own expansion, derived chips included: a static `Create` is inherited like
// any other member, so without one `CSensorTuningParamIMX313::Create` would resolve to the
// IMX303's and build an IMX303 object with the wrong id and answers. The object comes from a plain
// `new`, so whoever calls `Create` owns it, and it is handed back as the base type so that one
// function signature fits every chip.
#define NB_TUNING_CREATE(Class) \
  static CSensorTuningParam* Create(char const* name, CObject* parent) { return new Class(name, parent); }

// The id in `configBlock[3]` is the part number's digits written in hexadecimal, here and in the
// classes below: 0x229 is 553 in decimal, so a comparison with plain 229 would fail. Getters not
// overridden here, such as `ExposureLimit` or `StatDecimationGet`, fall through to the base class.
class CSensorTuningParamIMX229 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX229)
  CSensorTuningParamIMX229(char const*, CObject*) { configBlock[3] = 0x229; }
  uint32_t MaxGainCap(int, uint32_t* cap) override;
  // Type 3 gets 362, about 1.41 times the 256 that any other value gets. There is no range check,
  // so an unknown type also ends up with 256.
  uint16_t EVMinusGet(uint32_t type) override { return type == 3 ? 362 : 256; }
  uint32_t const* LuxCalcParams() const override;
  // The configuration is ignored, so even a number the chip does not have gets true. Chips that
  // depend on the configuration test it explicitly, as the IMX303 does.
  bool EnableSBS(uint16_t) override { return true; }
  void IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d, float f) override;
};

// This class is also the parent of the IMX313's, so a changed answer here changes that chip too
// unless it overrides the getter. Exposure limits, EV values, lux and shading tables, decimation
// and the master/slave estimator values are all shared that way.
class CSensorTuningParamIMX303 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX303)
  CSensorTuningParamIMX303(char const*, CObject*) { configBlock[3] = 0x303; }
  uint32_t MaxGainCap(int config, uint32_t* cap) override;
  uint32_t ExposureLimit(int* low, int* high) override;
  uint16_t EVMinusGet(uint32_t type) override;
  // A constant 256 whatever the two flags and the third argument say, so callers cannot get a
  // different scale by varying them.
  uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) override { return 256; }
  uint32_t const* LuxCalcParams() const override;
  uint32_t const* LSCModulationTable() const override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  void DynamicBLCSettingGet(uint16_t config, bool* on) override;
  void StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) override;
  // Listed configurations get true and everything else false: 3 passes, while 1, 4 and any number
  // beyond the chip's range do not. The IMX313 inherits this test, so a configuration added here
  // is switched on for both chips.
  bool EnableSBS(uint16_t config) override { return config == 2 || config == 3 || config == 6; }
  bool AFFrameSkippingOverrideSupported(uint16_t config) override { return config == 1; }
  // Configuration 3 also passes the `EnableSBS` test above, so on this chip the two features are
  // both reported for it. The number is specific to the chip: the IMX403 answers for 4 and the
  // IMX405 for 6.
  bool UseAlgoCtrlDecimation(uint16_t config) override { return config == 3; }
  bool EnableStaticCLUT() override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
  void CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) override;
  void FusionPaddingRequirementGet(uint16_t mode, uint16_t w, uint16_t h, uint16_t zoom, uint16_t* x,
                                   uint16_t* y) override;
  void SensorCropLimitGet(uint16_t mode, uint16_t w, uint16_t h, uint16_t zoom, uint16_t* x, uint16_t* y) override;
  uint32_t MSEstimatorDefaultSlopeGet(float* slope) override;
  uint32_t MSEstimatorDefaultOffsetGet(float* offset) override;
  uint32_t MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* p) override;

  // The dual camera's padding of a full size and zoom (the shared rule of
  // the chips that have it); `board11` scales it by 1.1 within the size.
  static void Padding(uint16_t w, uint16_t h, uint16_t zoom, bool board11, uint16_t* x, uint16_t* y);
  // Unlike `Padding`, this takes no board flag. Both are static, so they have no object to
  // consult: the full size and the zoom must come in as arguments, and the results go out through
  // `x` and `y`.
  static void CropLimit(uint16_t w, uint16_t h, uint16_t zoom, uint16_t* x, uint16_t* y);
};

// Only the overridden getters differ from the IMX303. The flag tests `EnableSBS`,
// `AFFrameSkippingOverrideSupported` and `UseAlgoCtrlDecimation` are inherited, so this chip
// answers for the same configuration numbers as its parent.
class CSensorTuningParamIMX313 : public CSensorTuningParamIMX303 {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX313)
  CSensorTuningParamIMX313(char const* name, CObject* parent) : CSensorTuningParamIMX303(name, parent) {
    // The parent constructor has already stored 0x303 in this slot by the time the body runs, so
    // this assignment has to stay. Without it the object would give IMX313 answers under the
    // IMX303's id.
    configBlock[3] = 0x313;
  }
  uint32_t MaxGainCap(int config, uint32_t* cap) override;
  uint16_t const* HRDSetting(bool on) const override;
  uint16_t const* RVFSetting() const override;
  // `knob` is a reference, so the adjustment is made in the caller's own variable and nothing is
  // returned. The frame is a const pointer and is only read.
  void SNFKnobAdjust(sSNFFrame const* frame, bool still, uint8_t& knob) override;
  bool EnableStaticCLUT() override;
  void CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) override;
  // Steps over the IMX303's dual-camera rule and goes back to the base answer; deleting this
  // override would bring that padding back for the IMX313. The qualified name matters, since an
  // unqualified call would dispatch to this same function and recurse without end. Zeros replace
  // the mode, size and zoom, so the result cannot vary with what the caller passed.
  void FusionPaddingRequirementGet(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* x, uint16_t* y) override {
    CSensorTuningParam::FusionPaddingRequirementGet(0, 0, 0, 0, x, y);
  }
  // The crop limit is taken back to the base in the same way as the padding. Keep the two
  // together: restoring only one would pair the IMX303's rule with the base's answer for the
  // other.
  void SensorCropLimitGet(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* x, uint16_t* y) override {
    CSensorTuningParam::SensorCropLimitGet(0, 0, 0, 0, x, y);
  }
};

// Derives straight from the base, so nothing changed in the IMX303 or IMX343 classes reaches it.
// `ExposureLimit`, `LuxCalcParams`, `DynamicBLCSettingGet` and `CropOptionGet` are not overridden
// and give the base's answers.
class CSensorTuningParamIMX314 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX314)
  CSensorTuningParamIMX314(char const*, CObject*) { configBlock[3] = 0x314; }
  uint32_t MaxGainCap(int, uint32_t* cap) override;
  uint16_t EVMinusGet(uint32_t type) override;
  uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) override { return 256; }
  uint32_t const* LSCModulationTable() const override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  void StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool) override;
  bool EnableSBS(uint16_t) override { return true; }
  void IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d, float f) override;
  bool EnableStaticCLUT() override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
};

// Many of the IMX354's answers equal the IMX314's (gain cap, decimation,
// processing record), but it is a chip of its own: its shading tables and
// records, and no sharpening strengths.
class CSensorTuningParamIMX354 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX354)
  CSensorTuningParamIMX354(char const*, CObject*) { configBlock[3] = 0x354; }
  uint32_t MaxGainCap(int, uint32_t* cap) override;
  uint16_t EVMinusGet(uint32_t type) override;
  uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) override { return 256; }
  uint32_t const* LSCModulationTable() const override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  void StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool) override;
  bool EnableSBS(uint16_t) override { return true; }
  // The empty body is deliberate behaviour, not the same as leaving the override out: the base
  // version does not run and the record is not written. Whatever the caller had in it before the
  // call is still there afterwards, so it must be initialised first.
  void IspNrSharpeningGet(sIspNrSharpeningTuning*, bool, bool, uint32_t, uint32_t, float) override {}
  bool EnableStaticCLUT() override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
  uint16_t const* HRDSetting(bool on) const override;
  uint16_t const* RVFSetting() const override;
};

// Root of a three-level chain: the IMX353 derives from this class and the IMX356 from the IMX353.
// An edit here can therefore alter three chips, and the getters those two override need checking
// before a value is changed.
class CSensorTuningParamIMX343 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX343)
  CSensorTuningParamIMX343(char const*, CObject*) { configBlock[3] = 0x343; }
  uint32_t MaxGainCap(int config, uint32_t* cap) override;
  uint32_t ExposureLimit(int* low, int* high) override;
  uint16_t EVMinusGet(uint32_t type) override;
  uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) override { return 256; }
  uint32_t const* LuxCalcParams() const override;
  uint32_t const* LSCModulationTable() const override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  void DynamicBLCSettingGet(uint16_t config, bool* on) override;
  void StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) override;
  bool EnableSBS(uint16_t) override { return true; }
  // Neither the IMX353 nor the IMX356 overrides this, so configurations 4 and 5 answer true on all
  // three chips. The IMX403 has its own test and accepts 5 alone.
  bool EnableFHS(uint16_t config) override { return config == 4 || config == 5; }
  bool AFFrameSkippingOverrideSupported(uint16_t config) override { return config == 1; }
  // Inherited down the chain as well. `StatDecimationGet` is not shared in the same way, because
  // the IMX353 replaces it, so a change to configuration 3 here should be checked against both
  // decimation getters.
  bool UseAlgoCtrlDecimation(uint16_t config) override { return config == 3; }
  bool EnableStaticCLUT() override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
  void CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) override;
  void FusionPaddingRequirementGet(uint16_t mode, uint16_t w, uint16_t h, uint16_t zoom, uint16_t* x,
                                   uint16_t* y) override;
  void SensorCropLimitGet(uint16_t mode, uint16_t w, uint16_t h, uint16_t zoom, uint16_t* x, uint16_t* y) override;
  uint32_t MSEstimatorDefaultSlopeGet(float* slope) override;
  uint32_t MSEstimatorDefaultOffsetGet(float* offset) override;
  uint32_t MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* p) override;
};

// Exposure limits, EV values, the lux and shading modulation tables, the estimator values and the
// configuration flag tests still come from the IMX343. The shading polynomial is overridden while
// the modulation table is not, so this chip combines its own coefficients with its parent's table.
class CSensorTuningParamIMX353 : public CSensorTuningParamIMX343 {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX353)
  CSensorTuningParamIMX353(char const* name, CObject* parent) : CSensorTuningParamIMX343(name, parent) {
    // Replaces the 0x343 that the parent constructor stored just before.
    configBlock[3] = 0x353;
  }
  uint32_t MaxGainCap(int config, uint32_t* cap) override;
  void SNFKnobAdjust(sSNFFrame const* frame, bool still, uint8_t& knob) override;
  void IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d, float f) override;
  uint16_t const* HRDSetting(bool on) const override;
  uint16_t const* RVFSetting() const override;
  void DynamicBLCSettingGet(uint16_t config, bool* on) override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  void StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) override;
  bool EnableStaticCLUT() override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
  void CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) override;
  // Bypasses the IMX343's padding rule and asks the base with zeros, whatever the caller's size
  // and zoom. The IMX356 inherits this version, so it does not use the IMX343's rule either.
  void FusionPaddingRequirementGet(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* x, uint16_t* y) override {
    CSensorTuningParam::FusionPaddingRequirementGet(0, 0, 0, 0, x, y);
  }
  void SensorCropLimitGet(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* x, uint16_t* y) override {
    CSensorTuningParam::SensorCropLimitGet(0, 0, 0, 0, x, y);
  }
};

// Just two getters separate this chip from the IMX353; every other answer is looked up there
// first, then in the IMX343 class, then in the base.
class CSensorTuningParamIMX356 : public CSensorTuningParamIMX353 {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX356)
  CSensorTuningParamIMX356(char const* name, CObject* parent) : CSensorTuningParamIMX353(name, parent) {
    // Third write to the same slot during construction: 0x343, then 0x353, then 0x356.
    // Constructors run from the base downwards, so the most derived id is the one that remains.
    configBlock[3] = 0x356;
  }
  void DynamicBLCSettingGet(uint16_t config, bool* on) override;
  // Overridden without `RVFSetting`, so the matching RVF values remain the IMX353's and a change
  // to those reaches this chip too.
  uint16_t const* HRDSetting(bool on) const override;
};

// Not part of the IMX343 chain, although several of its answers have the same form. A value
// changed there has to be changed here separately if both chips need it.
class CSensorTuningParamIMX403 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX403)
  CSensorTuningParamIMX403(char const*, CObject*) { configBlock[3] = 0x403; }
  uint32_t MaxGainCap(int config, uint32_t* cap) override;
  uint32_t ExposureLimit(int* low, int* high) override;
  uint16_t EVMinusGet(uint32_t type) override;
  uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) override { return 256; }
  void IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d, float f) override;
  uint16_t const* HRDSetting(bool on) const override;
  uint16_t const* RVFSetting() const override;
  uint32_t const* LuxCalcParams() const override;
  uint32_t const* LSCModulationTable() const override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  void DynamicBLCSettingGet(uint16_t config, bool* on) override;
  void StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) override;
  bool EnableSBS(uint16_t) override { return true; }
  bool EnableFHS(uint16_t config) override { return config == 5; }
  // Two configurations pass here, 1 and 7, where the other chips that override this accept 1
  // alone.
  bool AFFrameSkippingOverrideSupported(uint16_t config) override { return config == 1 || config == 7; }
  // The configuration is 4 on this chip, not the IMX343's 3, so these tests cannot be copied
  // between classes without checking the chip's own numbering.
  bool UseAlgoCtrlDecimation(uint16_t config) override { return config == 4; }
  bool EnableStaticCLUT() override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
  void CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) override;
  uint32_t MSEstimatorDefaultSlopeGet(float* slope) override;
  uint32_t MSEstimatorDefaultOffsetGet(float* offset) override;
  uint32_t MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* p) override;
};

class CSensorTuningParamIMX405 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX405)
  CSensorTuningParamIMX405(char const*, CObject*) { configBlock[3] = 0x405; }
  uint32_t MaxGainCap(int config, uint32_t* cap) override;
  uint32_t ExposureLimit(int* low, int* high) override;
  uint16_t EVMinusGet(uint32_t type) override;
  uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) override { return 256; }
  void IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d, float f) override;
  uint16_t const* HRDSetting(bool on) const override;
  uint16_t const* RVFSetting() const override;
  uint32_t const* LuxCalcParams() const override;
  uint32_t const* LSCModulationTable() const override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  // Returns a table of a different type from `LSCModulationTable`, and it is an addition to that
  // getter, not a substitute: this class overrides both. The IMX505 and IMX514 do the same, while
  // the other chips keep the base's answer.
  sLSCLuxModulation const* LSCLuxModulationTable() const override;
  void DynamicBLCSettingGet(uint16_t config, bool* on) override;
  void StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) override;
  bool EnableSBS(uint16_t) override { return true; }
  bool AFFrameSkippingOverrideSupported(uint16_t config) override { return config == 1; }
  bool UseAlgoCtrlDecimation(uint16_t config) override { return config == 6; }
  bool EnableStaticCLUT() override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
  void CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) override;
};

// Overrides the same set of getters as the IMX405, but the two classes are unrelated, so neither
// picks up changes made to the other. The visible difference in the flag tests is decimation
// control, which is configuration 3 here and 6 there.
class CSensorTuningParamIMX505 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX505)
  CSensorTuningParamIMX505(char const*, CObject*) { configBlock[3] = 0x505; }
  uint32_t MaxGainCap(int config, uint32_t* cap) override;
  uint32_t ExposureLimit(int* low, int* high) override;
  uint16_t EVMinusGet(uint32_t type) override;
  uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) override { return 256; }
  void IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d, float f) override;
  uint16_t const* HRDSetting(bool on) const override;
  uint16_t const* RVFSetting() const override;
  uint32_t const* LuxCalcParams() const override;
  uint32_t const* LSCModulationTable() const override;
  sLSCLuxModulation const* LSCLuxModulationTable() const override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  void DynamicBLCSettingGet(uint16_t config, bool* on) override;
  void StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) override;
  bool EnableSBS(uint16_t) override { return true; }
  bool AFFrameSkippingOverrideSupported(uint16_t config) override { return config == 1; }
  bool UseAlgoCtrlDecimation(uint16_t config) override { return config == 3; }
  bool EnableStaticCLUT() override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
  void CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) override;
};

// The OV9762's own answers: its gain cap, black-level zero bias and lux
// scale; its tables are tuning data of their own and stay the base's here.
class CSensorTuningParamOV9762 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamOV9762)
  CSensorTuningParamOV9762(char const*, CObject*) { configBlock[3] = 0x9762; }
  uint32_t MaxGainCap(int config, uint32_t* cap) override;
  // Two results come back through pointers of different widths, 16 bits for the bias and 32 for
  // the scaled value, so the caller's variables must match. No other chip in this header overrides
  // it.
  void ZeroBiasGet(uint16_t* bias, uint32_t* scaled) override;
  uint32_t const* LuxCalcParams() const override;
};

class CSensorTuningParamIMX414 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX414)
  CSensorTuningParamIMX414(char const*, CObject*) { configBlock[3] = 0x414; }
  uint32_t MaxGainCap(int, uint32_t* cap) override;
  uint16_t EVMinusGet(uint32_t type) override;
  uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) override { return 256; }
  uint32_t const* LSCModulationTable() const override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  // An exclusion test, the reverse of the IMX303's list: 2 gives false and any other number, even
  // one out of range, gives true. A configuration added later is therefore on unless it is
  // excluded here.
  bool EnableSBS(uint16_t config) override { return config != 2; }
  bool EnableStaticCLUT() override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
  void IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d, float f) override;
  uint16_t const* HRDSetting(bool on) const override;
  uint16_t const* RVFSetting() const override;
};

class CSensorTuningParamIMX514 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX514)
  CSensorTuningParamIMX514(char const*, CObject*) { configBlock[3] = 0x514; }
  uint32_t MaxGainCap(int, uint32_t* cap) override;
  uint16_t EVMinusGet(uint32_t type) override;
  uint16_t NoiseModelScaleFactorGet(bool, bool, uint16_t) override { return 256; }
  uint32_t const* LSCModulationTable() const override;
  sLSCLuxModulation const* LSCLuxModulationTable() const override;
  void LSCPolynomialCoeffGet(uint16_t config, double* coefficients) override;
  void DynamicBLCSettingGet(uint16_t, bool* on) override;
  // Both comparisons must hold, so 3 and 7 give false and the rest true. Joining them with `||`
  // would make the result true for every number, since no value equals 3 and 7 at once.
  bool EnableSBS(uint16_t config) override { return config != 3 && config != 7; }
  // The answer is written through `on` and takes no configuration, so it holds for the chip as a
  // whole.
  void SensorCropUseCaseGet(bool* on) override;
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
  void CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) override;
  uint16_t const* HRDSetting(bool on) const override;
  uint16_t const* RVFSetting() const override;
};

// The VD56G0 family's one answer of its own: no analog gain above 1x.
class CSensorTuningParamVD56G0 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamVD56G0)
  CSensorTuningParamVD56G0(char const*, CObject*) { configBlock[3] = 0xD56; }
  // The configuration is unnamed because one cap serves them all. Everything else this chip is
  // asked comes from the base class.
  uint32_t MaxGainCap(int, uint32_t* cap) override;
};

// The time-of-flight sensor's processing record: (0, 0, 3) always.
class CSensorTuningParamIMX590 : public CSensorTuningParam {
 public:
  NB_TUNING_CREATE(CSensorTuningParamIMX590)
  CSensorTuningParamIMX590(char const*, CObject*) { configBlock[3] = 0x590; }
  // Callers get a pointer to const data, so they may read the record but must not modify or free
  // it.
  uint32_t const* IspConfigurationParamGet(uint16_t config) const override;
};

#undef NB_TUNING_CREATE
