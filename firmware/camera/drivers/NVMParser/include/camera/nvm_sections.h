// The section parsers of the sectioned calibration memory: the base of each
// section kind with its operations and defaults, the registry row and the
// lookup that maps (module key, header format, version) to a class.
//
// A section class is created only through its static Create(name, parent,
// section), where `section` is the image from the section's first byte to
// the end of the block it lies in; Create refuses (null, with an error
// line) a section shorter than the bytes its version reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/nvm_formats.h"
#include "camera/nvm_records.h"
#include "yomble/object.h"

class CNVMParserSectionBase : public CObject {
 public:
  CNVMParserSectionBase(char const* name, CObject* parent, nvm::Block const& section)
      : CObject(name, parent), mSection(section) {}
  nvm::Block const& Section() const { return mSection; }
  uint8_t Version() const { return mSection.U8(0); }
  // Whether a section of a later block may replace one of this kind.
  virtual bool Valid() { return true; }
  // The section of `size` bytes at the start of `from`, or an invalid
  // block with "ERR: ... section <name> out of range".
  static nvm::Block FitSection(char const* name, nvm::Image const& from, size_t size);

 protected:
  // One "ERR: " line of this section (printed from debug level 10).
  void Error(char const* file, unsigned long line, char const* format, ...) const
      __attribute__((format(printf, 4, 5)));
  // The same, once in this section's life for each text: the getters are
  // asked every frame, and an unsupported module stays unsupported.
  void ErrorOnce(char const* file, unsigned long line, char const* format, ...) const
      __attribute__((format(printf, 4, 5)));
  nvm::Block mSection;

 private:
  mutable char const* mLogged[4] = {};
};

using tSectionCreate = CNVMParserSectionBase* (*)(char const* name, CObject* parent, nvm::Image const& section);

// One registry row.
struct sNVMParserListEntry {
  tSectionCreate Create;
  uint16_t moduleKey;  // every row: 0xFFFF
  uint8_t format;      // 1 "V", 2 "_H2V", 3 "_H3V"
  uint8_t version;
  uint32_t reserved;
};

struct sNVMParserList {
  sNVMParserListEntry const* rows;
  uint32_t count;
};

// The revision-4 lookup: the last row with the key, format and version,
// created with the parent's name and the tag; null (with its lines) for no
// row or a failed Create.
CNVMParserSectionBase* LookupSectionParser(CObject* parent, char const* tag, uint16_t moduleKey, uint8_t format,
                                           uint8_t version, sNVMParserList const& list, nvm::Image const& section);
// The revision-1 to -3 lookup: the first row of the version.
CNVMParserSectionBase* LookupByVersion(CObject* parent, char const* name, uint8_t version, sNVMParserList const& list,
                                       nvm::Image const& section);
// The character a lookup prints for a header format.
char FormatCharacter(uint8_t format);

// ---------------------------------------------------------------- bases

class CNVMParserBuildInfoBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t GetBuildInfoCameraProject() = 0;
  virtual uint32_t GetBuildInfoProjectVersion() = 0;
  virtual uint32_t GetBuildInfoIntegratorPlantCode() = 0;
  virtual uint32_t GetBuildInfoCameraBuild() = 0;
  virtual uint32_t GetBuildInfoConfigNumber() = 0;
  virtual uint32_t GetBuildInfoIRCF() = 0;
  virtual uint32_t GetBuildInfoSubstrate() = 0;
  virtual uint32_t GetBuildInfoSensor() = 0;
  virtual uint32_t GetBuildInfoActuator() = 0;
  virtual uint32_t GetBuildInfoLens() = 0;
  virtual uint32_t GetBuildInfoDriver() = 0;
  virtual uint32_t GetBuildInfoDorvaneSensor() = 0;
  virtual uint32_t GetBuildInfoAPS() = 0;
  virtual uint32_t GetBuildInfoFlex() = 0;
  virtual uint32_t GetBuildInfoStiffener() = 0;
  virtual uint32_t GetBuildInfoPPPYWW() = 0;
  virtual uint32_t GetBuildInfoDSSSS() = 0;
  virtual uint32_t GetBuildInfoEEEERX() = 0;
};

class CNVMParserColorAFCalBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t GetABSColorCal(uint16_t*, uint16_t*, uint16_t*, uint16_t*) = 0;
  virtual uint32_t GetAFLimits(uint16_t*, uint16_t*) = 0;
  virtual uint32_t GetAFPeakLimits(uint16_t*, uint16_t*, uint16_t*) = 0;
  // The position-sensing values of the section; answers GetAFPeakLimits.
  virtual uint32_t GetAPSCalFromColorAFCal(sApsCalData*) = 0;
  virtual void GetOISCalFromColorAFCal(sOisCalData*) = 0;
};

class CNVMParserColorShadingBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t GetLSC(uint8_t*) = 0;
  virtual uint32_t GetLSCRevision(uint8_t*) = 0;
};

class CNVMParserOverrideCalBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t GetColorCalOverride(uint16_t*, uint16_t*, uint16_t*, uint16_t*) = 0;
};

class CNVMParserColorReCalBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t GetDualColorReCalData(sDualColorReCalData*) = 0;
};

class CNVMParserAPSComCalBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t GetAPSCalData(sApsCalData*) = 0;
};

// Four angles in degrees and four values (the sections' half floats: the
// hall-to-drive ratios the conversions divide by).
struct AlignmentDetectParams {
  float angle[4];
  float value[4];
};
// One value per end stop: positive X, negative X, positive Y, negative Y.
struct QuadParams {
  float v[4];
};

class CNVMParserDorvaneCalBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  // Whether the hall axes lie swapped against the drive axes, their signs
  // and the two values kept.
  virtual void DetectHxBxAlignment(AlignmentDetectParams& p);
  virtual uint32_t GetOISCalData(sOisCalData*, float fudgeFactor) = 0;
  virtual uint32_t GetAPSCalData(sApsCalData*) = 0;
  void CheckHxSignFlip(float* out, float first, float second, bool applySign) const;
  void CheckHxSignFlip(int* out, int first, int second, bool applySign) const;
  // The four end stops (um x 256) from the hall readings at them.
  void ComputeHardStop(sOisCalData const* cal, uint8_t iterations, bool linear, int limit, float const* offsets,
                       QuadParams const* drive, QuadParams firstHall, QuadParams secondHall, QuadParams& out) const;
  uint8_t Swapped() const { return mSwapped; }
  int8_t Sign(int k) const { return mSign[k]; }
  float Kept(int k) const { return mKept[k]; }

 protected:
  uint8_t mSwapped = 0;
  int8_t mSign[2] = {0, 0};
  float mKept[2] = {0, 0};
};

class CNVMParserDorvaneReCalBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t GetOISCalData(sOisCalData*, CNVMParserDorvaneCalBase*) = 0;
  virtual uint32_t GetAPSCalData(sApsCalData*) = 0;
  virtual float GetFudgeFactor() const = 0;
};

class CNVMParserDistCalBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t ParseDistCalData(sDistortionCalData*) = 0;
  virtual uint32_t ParseDistChartData(sDistortionChartC3*, int) = 0;
  virtual uint32_t GetAPSCalData(sApsCalData*) = 0;
  void ModelNumberSet(uint8_t model) { mModel = model; }
  uint8_t ModelNumberGet() const { return mModel; }

 protected:
  uint8_t mModel = 0;
};

class CNVMParserExtCalBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  struct Coordinate3D {
    double x, y, z;
  };
  virtual uint32_t ParseExtBaseCalData(sExtBaseCalData*) = 0;
  virtual uint32_t GetAPSCalData(sApsCalData*) = 0;
  virtual uint8_t GetModelNumber() { return 0; }
  virtual void PrintData() {}
  virtual uint32_t GetSectionSize() { return 0; }
  // A pose into the firmware's convention by the module's model; 3.
  uint32_t CoordinateConvertByModel(uint8_t model, Coordinate3D& translation, Coordinate3D& rotationDegrees);
  static void Euler2Rot(Coordinate3D const& anglesRadians, double rotation[3][3]);
};

class CNVMParserDualBuildInfoBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t ParseDistCalData(sDistortionCalData*) = 0;
};

class CNVMParserFPDCBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t GetCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) = 0;
};

class CNVMParserMultiDPCTaggingBase : public CNVMParserSectionBase {
 public:
  using CNVMParserSectionBase::CNVMParserSectionBase;
  virtual uint32_t GetD50HermitDefectCount() = 0;
  virtual uint32_t GetDarkHermitDefectCount() = 0;
  virtual uint8_t* GetD50HermitDefecList(uint8_t* out) = 0;
  virtual uint8_t* GetDarkHermitDefecList(uint8_t* out) = 0;
};

// ---------------------------------------------------------------- registries

// Each kind's lists for header revisions 1, 2, 3 and 4. Kinds whose
// section classes are not held yet have empty lists.
enum eNvmSectionKind : uint32_t {
  kNvmBuildInfo,
  kNvmColorAFCal,
  kNvmOverrideCal,
  kNvmColorShading,
  kNvmAPSComCal,
  kNvmDorvaneCal,
  kNvmDorvaneReCal,
  kNvmColorReCal,
  kNvmDualBuildInfo,
  kNvmExtCal,
  kNvmDistCal,
  kNvmFPDC,
  kNvmMultiDPCTagging,
  kNvmOisZCal,
  kNvmKinds
};
// The list of a kind for header revision 1 to 4 (empty for others).
sNVMParserList NvmSectionList(eNvmSectionKind kind, int revision);
