// The tone-curve filter of one camera channel ("ToneCurve<n>"): once per
// frame the algorithm control hands it the frame's RGB histogram, the host
// metadata block and the frame's metadata; the driver turns them into a
// 256-entry curve, which goes back on output 0 with the host's tone-curve
// section (and, when asked, the host histogram). The HDR ratio search runs
// on the same histogram and sends its result on output 1.
//
// A fresh filter is update-suspended: it publishes nothing until resumed.
// Commands 9 and 10 carry addresses of the caller's records: they always
// run at once, and a table index past the five tables or a node count
// outside 1-8 is refused with nothing changed.
#pragma once

#include <cstdint>

#include "camera/afilter_base.h"
#include "camera/hdr_ratio.h"
#include "camera/tone_curve_drv.h"
#include "yomble/rtxc/message.h"

class CBuffer;
struct sMetaData;

// The tone curve's view of a frame's record (buffer 2 of a histogram
// message): the frame number, the sensor's HDR mode and ratio (256 when it
// is off or not given), the exposure loop's bias and the scene's lux from
// the capture's part; the rest from the tone curve's fields of the
// analysis part. False, with a zero view, without a record.
bool ToneCurveFrameMetaRead(sMetaData const* record, sToneCurveFrameMeta* out);

enum eToneCurveCommand : uint32_t {
  kToneCurveCmdCurveParamSet = 6,
  kToneCurveCmdCurveParamGet = 7,
  kToneCurveCmdManualControlSet = 8,
  kToneCurveCmdLuxAdaptationTableSet = 9,
  kToneCurveCmdLuxAdaptationTableGet = 10,
  kToneCurveCmdLuxScaleSet = 11,
  kToneCurveCmdLuxScaleGet = 12,
  kToneCurveCmdHistOutputEnable = 13,
  kToneCurveCmdLast = 13,
};

// Trace events of the filter (class 8, subclass 8).
constexpr uint32_t kTraceToneCurveCreated = 288;
constexpr uint32_t kTraceToneCurveBegin = 289;
constexpr uint32_t kTraceToneCurveEnd = 290;

class CToneCurve : public CAFilterBase {
 public:
  static constexpr unsigned long kStack = 1280;
  // The extra data of a curve message.
  struct sCurveExtra {
    uint16_t sequence;
    uint16_t unused;
    uint32_t one;    // 1
    uint32_t kind;   // 0x101
    uint32_t frame;
  };
  static_assert(sizeof(sCurveExtra) == 16, "curve message extra");

  CToneCurve(char const* name, CObject* parent, int priority);
  ~CToneCurve() override;

  unsigned int CurveParamSet(short black, short whiteWeight, short linearityWhite, short maxAdjustment,
                             short linearityBlack);
  unsigned int CurveParamGet(short* black, short* whiteWeight, short* linearityWhite, short* maxAdjustment,
                             short* linearityBlack);
  unsigned int LuxAdaptationTableSet(eToneCurveParam param, sToneCurveLuxAdapationTable const* table,
                                     sToneCurveLuxAdapationTableBias const* bias);
  unsigned int HistogramOutputEnable(bool on);

  CToneCurveDrv* Driver() const { return mpDrv; }
  CAEHdrExposureRatio* HdrRatio() const { return mpHdrRatio; }
  uint16_t CurveSequence() const { return mCurveSequence; }
  bool Spawned() const { return spawned; }

  int DbgLevelSet(int level) override;
  using CObject::Info;
  int Info() const override;

 protected:
  sCommand CommandFind(unsigned long id) override;
  void Started() override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;

 private:
  static unsigned int Handle(CAFilterBase* f, unsigned long id, unsigned long length, void* args);
  // BufferProcessor's steps 9 and 14.
  bool CurveUpdate(sToneCurveFrameInfo const& info, uint8_t const* hostTone, bool hostCurrent);
  void HostSections(uint8_t* o, sRGBHistStats const* hist, uint8_t* hostHist);
  unsigned int Command(unsigned long id, uint8_t* a);

  CToneCurveDrv* mpDrv = nullptr;
  CAEHdrExposureRatio* mpHdrRatio = nullptr;
  uint16_t mCurveSequence = 0;
  yombleMsg outMsg{};
  bool bSyncSequence = true;
  bool bReinitPending = false;
  bool bHistOutputEnable = false;
  bool bParamsByCommand = false;
  bool bFirstCurve = true;
  uint16_t mMinLux = 100;
  bool spawned = false;
};
