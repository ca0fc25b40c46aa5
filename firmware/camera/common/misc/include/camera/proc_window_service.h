// The geometry of each channel's image pipeline, frame by frame: where
// each crop window sits in its parent's pixels and how large each scaled
// output is. Writers record a frame's windows (ProcWindowSet); readers ask
// for a frame's crops and sizes by frame id, map rectangles between the
// pipeline's domains, normalise them to the raw frame and compare fields
// of view between channels. A channel keeps a history of the latest frames
// once it is asked to; before that one current entry serves every frame.
#pragma once

#include <cstdint>

struct sProcWindowRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};
struct sProcWindowSize {
  uint32_t width = 0, height = 0;
};
struct sFloatRect {
  float x = 0, y = 0, w = 0, h = 0;
};
// A rectangle in thousandths of the frame.
struct sCIspRectNormalized {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

class CProcWindowService {
 public:
  static constexpr unsigned long kCrops = 15, kSizes = 13, kDomains = 18;
  static CProcWindowService* instance;

  struct sProcWindowRectDatabase {
    uint32_t frameId = 0xFFFFFFFFu;
    sProcWindowRect crops[kCrops];
    sProcWindowSize sizes[kSizes];
    sFloatRect normalized[kCrops];
    uint32_t visionConfig = 0, pdeConfig = 0;
    uint8_t bypass = 0, stillSbs = 0, horizontalDouble = 0, fullScaler = 0, scalerEnable = 0,
            stillScalerEnable = 0;
    sProcWindowRect ispInputCrop;
    uint8_t auxCascade = 0;
  };

  CProcWindowService(unsigned long channels = 4, unsigned long depth = 32);
  ~CProcWindowService();

  void FlushData(unsigned long channel);
  void FsclEnableSet(unsigned long channel, bool preview, bool still);
  void SbsStillEnableSet(unsigned long channel, bool on);
  void AuxSclCascadeEn(unsigned long channel, bool on);
  void ISPInputCropSet(unsigned long channel, sProcWindowRect const* crop);

  // Records a frame's windows: crops and sizes whose mask bits are set
  // (the arrays hold 15 and 13 entries); a channel or null array the
  // service cannot take is ignored.
  void ProcWindowSet(unsigned long channel, uint32_t frameId, sProcWindowRect const* crops,
                     sProcWindowSize const* sizes, bool keepHistory, uint32_t cropMask, uint32_t sizeMask,
                     uint32_t vision, uint32_t pde, bool bypass, bool horizontalDouble, bool setVision, bool setPde);

  // The frame's entry by the look-up rule: the current entry without a
  // history; else the frame's, the newest for a frame newer than the
  // history, the oldest for one older. A channel or kind past the last
  // gets an empty entry.
  sProcWindowSize const* ProcWindowOutputSizeGet(unsigned long channel, unsigned long kind, uint32_t frameId);
  sProcWindowRect const* ProcWindowAbsoluteCropGet(unsigned long channel, unsigned long kind, uint32_t frameId);
  sProcWindowRectDatabase const* Entry(unsigned long channel, uint32_t frameId) const;
  void NormalizeRawRect(unsigned long channel, sProcWindowRect const* in, sFloatRect* out, uint32_t frameId);
  // Maps `in` from one domain (0-17; 15 is none) to another; a domain the
  // table has not, or a zero-sized window on the way, gives 0, 0, 0, 0.
  void MapAbsoluteRect(unsigned long channel, unsigned from, unsigned to, sProcWindowRect const* in,
                       sProcWindowRect* out, uint32_t frameId, bool still);
  static void MapRawNormalizedRect(float zoom, sCIspRectNormalized const* in, sCIspRectNormalized* out);
  void GetRelativeFOV(unsigned long a, unsigned long b, unsigned long kind, uint32_t frameA, uint32_t frameB,
                      float zoom, float (*corners)[2]);

 private:
  struct sChannel {
    uint8_t history = 0;
    uint16_t nextSlot = 0;
    sProcWindowRectDatabase current;
    sProcWindowRectDatabase* entries = nullptr;
  };
  sProcWindowRectDatabase* Lookup(unsigned long channel, uint32_t frameId) const;
  static void UpdateNormalized(sProcWindowRectDatabase& e, uint32_t mask);
  unsigned long channelCount, depth;
  sChannel* channels = nullptr;
  sProcWindowRectDatabase empty;
};
