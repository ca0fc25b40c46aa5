// Adaptive lens shading: the colour part of the shading follows the
// scene's colour temperature. The first engine (method 1) reshapes plane 2
// of the adjusted profile by four radial-polynomial reference tables
// interpolated at the current CCT, which converges towards its target at a
// set speed. The second engine (method 2) chooses, from up to 63 measured
// profiles, the one that makes the statistics thumbnail's colour shading
// flattest, and multiplies planes 2 and 3 by its gain maps.
//
// Host and tuning tables are checked before they are taken: a refused
// table (false) changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/lsc_types.h"

enum eCIspALSMethod : uint32_t { kALSMethodPolynomial = 1, kALSMethodProfiles = 2 };

class CAdaptiveLS {
 public:
  static constexpr int kTables = 4;
  static constexpr uint32_t kDefaultCCT = 4000;

  CAdaptiveLS();
  virtual ~CAdaptiveLS();

  void SetEnable(bool on, uint32_t method);
  bool GetEnable() const { return enabled; }
  bool IsEnabled() const { return enabled; }
  uint32_t Method() const { return method; }
  void SetParamsFullImage(uint32_t width, uint32_t height);
  void SetParamsCroppedImage(sLSParamsCropped const* crop, sLensShadingProfile const* adjusted);
  bool SetCCTTableForALS(uint32_t count, uint32_t const* ccts);
  bool SetALSPolynomialTable(uint32_t index, uint32_t count, uint32_t cct, int64_t const* coeffs);
  bool GetALSPolynomialTable(uint32_t index, uint8_t* count, uint32_t* cct, int64_t* coeffs) const;
  void SetALSManualCCT(uint32_t enable, uint32_t cct) { givenEnable = enable, givenCCT = cct; }
  void SetALSCOperationMode(uint32_t m) { opMode = m; }
  void SetCCTFilter(uint32_t f) { cctFilter = f; }
  void SetCCTDeltaThres(uint32_t t) { deltaThreshold = t; }
  void SetCCTConvSpeed(uint32_t a, uint32_t b);
  void SetCCTLimits(uint32_t low, uint32_t high) { limitLow = low, limitHigh = high; }
  void EnableHalfALSC(bool on);
  void SuspendALSUpdates(bool on);
  // True when the tables must be applied; `*cct` in: the CCT in force,
  // out: the new one.
  bool UpdateT(sLsConfigMeta const* meta, uint32_t* cct);
  void UpdateALS(uint32_t cct, sLensShadingProfile* adjusted);

  virtual void getALS2state(sALS2state* out);
  virtual void SetCameraChannel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual bool prepareThumbnailGainMaps(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return false;
  }
  virtual void ApplyALS2(uint32_t, uint32_t, int, sLensShadingProfile*, float const*, float const*, uint8_t const*,
                         uint8_t const*, bool, bool) {}
  virtual void ApplyALS2BaseProfile(int, sLensShadingProfile*, bool, bool, bool) {}
  virtual bool ProfileSet(void const*, uint64_t) { return false; }
  virtual void getInvThumbMap() {}
  virtual void ALSFastmodeEnable(bool on);

  // The filter's hand-over to the second engine: a consistent thumbnail
  // seen on a frame whose metadata is `meta`.
  virtual void ConsistentThumbnail(sLSCFrameMeta const* meta);

  // Read-outs.
  uint32_t CurrentCCT() const { return currentCCT; }
  bool CCTSeen() const { return cctSeen; }
  bool UpdatePending() const { return updatePending; }
  uint32_t StepNumerator() const { return stepNum; }
  uint16_t ReferenceTable(int k, uint32_t r, uint32_t c) const { return tables[k][r][c]; }
  int32_t Distance(uint32_t r, uint32_t c) const { return distance[r][c]; }
  uint32_t ReferenceCCT(int k) const { return refCCT[k]; }
  bool FastMode() const { return fastMode; }
  bool Suspended() const { return suspended; }
  bool HalfMode() const { return half; }
  uint32_t TrackingState() const { return trackingState; }

 protected:
  void GenerateDistanceMap();
  void GenerateReferenceALSCTables(sLensShadingProfile const* p);

  bool enabled = false;
  uint32_t opMode = 0;
  uint32_t cctFilter = 0;
  uint32_t deltaThreshold = 0;
  uint32_t stepNum = 255, stepDen = 255;
  uint32_t halfW = 0, halfH = 0;
  uint32_t gOriginX = 0, gOriginY = 0, gRows = 0, gCols = 0, gStepX = 0, gStepY = 0;
  uint32_t refCCT[kTables] = {2000, 4000, 6000, 8000};
  int64_t poly[kTables][4];
  uint16_t tables[kTables][lsc::kMaxRows][lsc::kMaxCols] = {};
  int32_t distance[lsc::kMaxRows][lsc::kMaxCols] = {};
  bool updatePending = false;
  bool cctSeen = false;
  uint32_t currentCCT = kDefaultCCT;
  uint32_t givenEnable = 0, givenCCT = kDefaultCCT;
  uint8_t coeffCount = 4;
  bool half = false;
  uint32_t limitLow = 0, limitHigh = 0;
  bool suspended = false;
  uint32_t method = kALSMethodPolynomial;
  bool fastMode = false;
  uint32_t trackingState = 3;
  bool consistentSeen = false;
  sLSCFrameMeta consistentMeta{};
};

// --- the second engine -----------------------------------------------------------------

// A profile decomposition: each profile's gain map as a mean plus two
// weighted basis maps over the W x H grid.
#pragma pack(push, 2)
struct sALSDecomp {
  uint16_t mean[63];
  int16_t basisOffset;
  uint16_t basisScale;
  uint16_t basis[2][3185];
  int16_t coef[2][63];
  uint16_t coefScale;
};
// The host's profile record without its 16-byte command header.
struct sALS2Profiles {
  uint32_t threshold1, threshold2;
  uint16_t sceneLimit;
  uint16_t count;
  uint16_t listALength;
  uint16_t listA[63];
  uint16_t listBLength;
  uint16_t listB[63];
  sALSDecomp red;
  sALSDecomp blue;
  uint16_t gridX[65];
  uint16_t gridY[49];
  uint16_t W, H;
  uint16_t thumbCount;
  uint16_t pad;
  uint32_t coordA[63], coordB[63];
};
#pragma pack(pop)
static_assert(sizeof(sALSDecomp) == 13124, "decomposition");
static_assert(offsetof(sALS2Profiles, red) == 284 - 16 && offsetof(sALS2Profiles, blue) == 13408 - 16 &&
                  offsetof(sALS2Profiles, gridX) == 26532 - 16 && offsetof(sALS2Profiles, W) == 26760 - 16 &&
                  offsetof(sALS2Profiles, thumbCount) == 26764 - 16 && offsetof(sALS2Profiles, coordA) == 26768 - 16,
              "profile record fields");
static_assert(sizeof(sALS2Profiles) + 16 == 27272, "profile record");

// Checks a host profile record (with its 16-byte header) of `length`
// bytes: nullptr when it holds, else the reason.
char const* CheckALS2Profiles(void const* record, uint64_t length);
// The built-in set of a channel (0, or any other).
void BuiltInALS2Profiles(uint32_t channel, sALS2Profiles* out);

class CAdaptiveLS2 : public CAdaptiveLS {
 public:
  static constexpr int kProfiles = 63;
  static constexpr uint32_t kThumbCells = 768;

  CAdaptiveLS2();
  ~CAdaptiveLS2() override;

  // The host's record (27272 bytes with its header), checked and copied; a
  // refused record keeps the set in use.
  bool ProfileSet(void const* record, uint64_t length) override;
  void SetCameraChannel(uint32_t channel, uint32_t width, uint32_t height, uint32_t stepX, uint32_t stepY,
                        uint32_t cols, uint32_t rows) override;
  bool prepareThumbnailGainMaps(uint32_t srcW, uint32_t srcH, uint32_t cellW, uint32_t cellH, uint32_t shiftX,
                                uint32_t shiftY, uint32_t scaleX, uint32_t scaleY) override;
  void getInvThumbMap() override;
  void ApplyALS2(uint32_t a, uint32_t b, int index, sLensShadingProfile* adjusted, float const* redRatio,
                 float const* blueRatio, uint8_t const* redFlag, uint8_t const* blueFlag, bool raw,
                 bool normalised) override;
  void ApplyALS2BaseProfile(int index, sLensShadingProfile* base, bool raw, bool normalised, bool expand) override;
  void getALS2state(sALS2state* out) override;
  void ConsistentThumbnail(sLSCFrameMeta const* meta) override;

  // The gain of profile k at host grid cell i of the red (0) or blue (1)
  // decomposition, 32768 = 1.0.
  uint16_t ProfileGain(int plane, int k, uint32_t i) const;

  // Read-outs.
  sALS2Profiles const& Profiles() const { return *profiles; }
  bool HostProfiles() const { return hostProfiles; }
  uint32_t ThumbCols() const { return thumbCols; }
  uint32_t ThumbRows() const { return thumbRows; }
  float const* InvThumbRed() const { return invR; }
  float const* InvThumbBlue() const { return invB; }
  uint16_t ThumbGain(int plane, int k, uint32_t cell) const { return (plane ? thumbB : thumbR)[k * kThumbCells + cell]; }
  int CurrentProfile() const { return currentProfile; }
  uint32_t StartState() const { return startState; }
  uint32_t ListMode() const { return listMode; }
  float SceneA() const { return sceneA; }
  float SceneB() const { return sceneB; }
  float GainInForce(int plane, uint32_t i) const { return (plane ? inForceB : inForceR)[i]; }
  uint16_t Target(int plane, uint32_t i) const { return (plane ? targetB : targetR)[i]; }
  double Score(int k) const { return scores[k]; }

 private:
  void ResetGains();
  void ComputeTargets(int k);
  int Determine(float const* redRatio, float const* blueRatio, uint8_t const* redFlag, uint8_t const* blueFlag);
  double CandidateScore(int k, float const* redRatio, float const* blueRatio, uint8_t const* redFlag,
                        uint8_t const* blueFlag) const;
  void ApplyGains(sLensShadingProfile* p, bool useTargets, bool normalised, bool expand);

  sALS2Profiles* profiles = nullptr;
  bool hostProfiles = false;
  uint32_t channel = 0;
  uint32_t gridCols = 0, gridRows = 0, gridStepX = 0, gridStepY = 0;
  uint32_t thumbCols = 32, thumbRows = 24;
  uint32_t lastGeometry[8] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  int nextPrepared = 0;  // -1: all built
  float thumbStepX = 0, thumbStepY = 0;
  uint16_t* thumbR = nullptr;  // [63][768]
  uint16_t* thumbB = nullptr;
  float* invR = nullptr;  // [768]
  float* invB = nullptr;
  uint16_t targetR[lsc::kCells], targetB[lsc::kCells];
  float inForceR[lsc::kCells], inForceB[lsc::kCells];
  float sceneA = 0, sceneB = 0, chosenA = 0, chosenB = 0;
  uint32_t startState = 1;
  uint32_t listMode = 0;
  int nextCandidate = 0;
  bool determined = false;
  double scores[kProfiles] = {};
  int currentProfile = -1;
  int16_t history[16];
  uint32_t historyFrame[16] = {};
  uint32_t frameCounter = 0;
};
