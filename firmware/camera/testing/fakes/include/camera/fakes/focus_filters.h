// Fakes of the focus filters the channel commands call
// (camera/focus_ports.h): every call recorded as "<owner>::Op(args)" (the
// owner given at construction: "CAFBase" for a channel's filter,
// "CAFVelmor" for the flow graph's, "CPDAF" for phase detection), its
// result scripted by that name, echoed as "<tag>: Op(args)" with
// Components::echo, and served by a scripted filter when one is installed
// for the owner. Getters answer the "<owner>::Op.value" script (record
// getters fill every byte with it); isEnabled answers
// "<owner>::isEnabled".
#pragma once

#include <cstdint>

#include "camera/focus_ports.h"

namespace camera::fakes {

class AFFilter : public CAFFilterPort {
 public:
  explicit AFFilter(char const* owner = "CAFBase", char const* tag = "AF") : owner(owner), tag(tag) {}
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

 private:
  uint64_t Value(char const* operation) const;
  char const* owner;
  char const* tag;
};

class PDAFFilter : public CPDAFPort {
 public:
  explicit PDAFFilter(char const* owner = "CPDAF", char const* tag = "PDAF") : owner(owner), tag(tag) {}
  bool isEnabled(unsigned long channel) override;
  int control(unsigned long channel, uint32_t value, uint8_t const data[kControlBytes]) override;
  int focusHint(unsigned long channel) override;
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value, int timeout) override;
  int setDebug(unsigned long channel, uint32_t mask, bool set) override;

 private:
  char const* owner;
  char const* tag;
};

}  // namespace camera::fakes
