// The contrast focus filter (`CAFVelmor`, filters/Algorithm/AF) as the
// focus filter of the channel commands: each operation of the port is the
// filter's command of that number, posted and waited for through the
// filter's own wrapper, its arguments laid out as the filter's command
// table reads them. Set one as a channel's `afFilter` and `flowAF`.
#pragma once

#include "camera/focus_ports.h"

class CAFVelmor;
class CBlurM;

class CAFVelmorPort : public CAFFilterPort {
 public:
  explicit CAFVelmorPort(CAFVelmor* filter) : filter(filter) {}
  int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value) override;
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value, int timeout) override;
  int ParamsSet(unsigned long channel, eAFParams which, uint8_t const* data, uint32_t size, bool runNow) override;
  int ParamsGet(unsigned long channel, eAFParams which, uint8_t* data, uint32_t size) override;
  int SearchPositionGet(unsigned long channel, sAFSearchPositions* pos) override;
  int SearchPositionSet(unsigned long channel, sAFSearchPositions const* pos, bool runNow) override;
  int OneShot(unsigned long channel, bool runNow) override;
  int UpdateSuspend(unsigned long channel, bool runNow) override;
  int UpdateResume(unsigned long channel, bool runNow) override;
  int WindowWeightGet(unsigned long channel, uint8_t weights[16]) override;
  int PeakPredictEnable(unsigned long channel, bool on, bool runNow) override;
  int ManualPositionSet(unsigned long channel, uint32_t value, uint16_t position, bool runNow) override;
  int FocusNowHintPreFlashFWGet(unsigned long channel, uint8_t hint[2]) override;
  int FocusPosOverride(unsigned long channel, uint16_t position, bool runNow) override;
  int PeakTrackingEnable(unsigned long channel, bool on, bool runNow) override;
  int PeakTrackingStart(unsigned long channel, uint32_t a, uint32_t b, bool runNow) override;
  int FocusModeSet(unsigned long channel, uint16_t mode, bool runNow) override;
  int FocusModeGet(unsigned long channel, uint16_t* mode) override;
  int MatrixModeConfigSet(unsigned long channel, uint32_t a, uint32_t b, uint16_t c, bool runNow) override;
  int MatrixModeConfigGet(unsigned long channel, uint32_t* a, uint32_t* b, uint16_t* c) override;
  int MatrixModeDebugGet(unsigned long channel, uint8_t* record, uint32_t length, uint32_t* word,
                         uint16_t* half) override;
  int ScanHistoryGet(unsigned long channel, uint32_t* count, uint16_t* positions, uint32_t positionCapacity,
                     uint8_t* history, uint32_t historyCapacity) override;
  int ContinuousFocusEnable(unsigned long channel, uint8_t enable, uint8_t mode) override;
  int PDAFEnable(unsigned long channel, bool on) override;
  int FocusHint(unsigned long channel) override;

  // The matrix-mode debug areas of the host's record and their sizes; the
  // score history's size.
  static constexpr uint32_t kDebugAreas = 5;
  static uint32_t const kDebugAt[kDebugAreas], kDebugSize[kDebugAreas];
  static constexpr uint32_t kScoreHistorySize = 16 * 2052;

 private:
  int Post(uint32_t id, unsigned long channel, bool runNow, void const* args, unsigned long length,
           void* reply = nullptr, unsigned long replyLength = 0);
  CAFVelmor* filter;
};

// The blur measure (`CBlurM`) as a channel's `blurM`: its properties, each
// write waited for; -1 without the filter or when it refuses.
class CBlurMFilterPort : public CBlurMPort {
 public:
  explicit CBlurMFilterPort(CBlurM* filter = nullptr) : filter(filter) {}
  int PropertyWrite(uint32_t property, uint32_t value) override;
  int PropertyRead(uint32_t property, uint32_t* value) override;
  CBlurM* filter;
};
