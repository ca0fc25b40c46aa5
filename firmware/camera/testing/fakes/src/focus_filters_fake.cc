// Fakes of the focus filters: each call recorded (or served by a scripted
// filter), results and answers scripted.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/components.h"
#include "camera/fakes/focus_filters.h"
#include "camera/fakes/recorder.h"

using camera::fakes::AFFilter;
using camera::fakes::Arg;
using camera::fakes::ComponentCall;
using camera::fakes::PDAFFilter;
using camera::fakes::Recorder;

namespace {

std::string Flag(bool on) { return on ? "true" : "false"; }
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}
std::string Signed(int v) { return std::to_string(v); }

}  // namespace

uint64_t AFFilter::Value(char const* operation) const {
  return Recorder::Instance().Result(std::string(owner) + "::" + operation + ".value");
}

int AFFilter::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  int const r = ComponentCall(owner, tag, "PropertyRead", {Arg(c), Hex(property)});
  if (value) *value = static_cast<uint32_t>(Recorder::Instance().Result(std::string(owner) + "::PropertyRead." + Hex(property)));
  return r;
}
int AFFilter::PropertyWrite(unsigned long c, uint32_t property, uint32_t value, int timeout) {
  return ComponentCall(owner, tag, "PropertyWrite", {Arg(c), Hex(property), Arg(value), Signed(timeout)});
}
int AFFilter::ParamsSet(unsigned long c, eAFParams which, uint8_t const* data, uint32_t size, bool run) {
  uint32_t first = 0;
  if (data) std::memcpy(&first, data, size < 4 ? size : 4);
  return ComponentCall(owner, tag, "ParamsSet", {Arg(c), Arg(which), Arg(size), Hex(first), Flag(run)});
}
int AFFilter::ParamsGet(unsigned long c, eAFParams which, uint8_t* data, uint32_t size) {
  int const r = ComponentCall(owner, tag, "ParamsGet", {Arg(c), Arg(which), Arg(size)});
  if (data) std::memset(data, static_cast<int>(Value("ParamsGet")), size);
  return r;
}
int AFFilter::SearchPositionGet(unsigned long c, sAFSearchPositions* pos) {
  int const r = ComponentCall(owner, tag, "SearchPositionGet", {Arg(c), Arg(pos ? pos->capacity : 0)});
  if (pos) {
    uint64_t const n = Value("SearchPositionGet");
    pos->count = static_cast<uint16_t>(n < pos->capacity ? n : pos->capacity);
    for (uint16_t k = 0; k < pos->count; ++k) pos->positions[k] = static_cast<uint8_t>(100 + k);
  }
  return r;
}
int AFFilter::SearchPositionSet(unsigned long c, sAFSearchPositions const* pos, bool run) {
  std::string first = pos && pos->count ? Arg(pos->positions[0]) : "-";
  return ComponentCall(owner, tag, "SearchPositionSet", {Arg(c), Arg(pos ? pos->count : 0), first, Flag(run)});
}
int AFFilter::OneShot(unsigned long c, bool run) { return ComponentCall(owner, tag, "OneShot", {Arg(c), Flag(run)}); }
int AFFilter::UpdateSuspend(unsigned long c, bool run) {
  return ComponentCall(owner, tag, "UpdateSuspend", {Arg(c), Flag(run)});
}
int AFFilter::UpdateResume(unsigned long c, bool run) {
  return ComponentCall(owner, tag, "UpdateResume", {Arg(c), Flag(run)});
}
int AFFilter::WindowWeightGet(unsigned long c, uint8_t weights[16]) {
  int const r = ComponentCall(owner, tag, "WindowWeightGet", {Arg(c)});
  for (int k = 0; weights && k < 16; ++k) weights[k] = static_cast<uint8_t>(k + 1);
  return r;
}
int AFFilter::PeakPredictEnable(unsigned long c, bool on, bool run) {
  return ComponentCall(owner, tag, "PeakPredictEnable", {Arg(c), Flag(on), Flag(run)});
}
int AFFilter::ManualPositionSet(unsigned long c, uint32_t value, uint16_t position, bool run) {
  return ComponentCall(owner, tag, "ManualPositionSet", {Arg(c), Arg(value), Arg(position), Flag(run)});
}
int AFFilter::FocusNowHintPreFlashFWGet(unsigned long c, uint8_t hint[2]) {
  int const r = ComponentCall(owner, tag, "FocusNowHintPreFlashFWGet", {Arg(c), Arg(hint ? hint[1] : 0)});
  if (hint) hint[0] = static_cast<uint8_t>(Value("FocusNowHintPreFlashFWGet"));
  return r;
}
int AFFilter::FocusPosOverride(unsigned long c, uint16_t position, bool run) {
  return ComponentCall(owner, tag, "FocusPosOverride", {Arg(c), Arg(position), Flag(run)});
}
int AFFilter::PeakTrackingEnable(unsigned long c, bool on, bool run) {
  return ComponentCall(owner, tag, "PeakTrackingEnable", {Arg(c), Flag(on), Flag(run)});
}
int AFFilter::PeakTrackingStart(unsigned long c, uint32_t a, uint32_t b, bool run) {
  return ComponentCall(owner, tag, "PeakTrackingStart", {Arg(c), Arg(a), Arg(b), Flag(run)});
}
int AFFilter::FocusModeSet(unsigned long c, uint16_t mode, bool run) {
  return ComponentCall(owner, tag, "FocusModeSet", {Arg(c), Arg(mode), Flag(run)});
}
int AFFilter::FocusModeGet(unsigned long c, uint16_t* mode) {
  int const r = ComponentCall(owner, tag, "FocusModeGet", {Arg(c)});
  if (mode) *mode = static_cast<uint16_t>(Value("FocusModeGet"));
  return r;
}
int AFFilter::MatrixModeConfigSet(unsigned long c, uint32_t a, uint32_t b, uint16_t v, bool run) {
  return ComponentCall(owner, tag, "MatrixModeConfigSet", {Arg(c), Arg(a), Arg(b), Arg(v), Flag(run)});
}
int AFFilter::MatrixModeConfigGet(unsigned long c, uint32_t* a, uint32_t* b, uint16_t* v) {
  int const r = ComponentCall(owner, tag, "MatrixModeConfigGet", {Arg(c)});
  uint64_t const x = Value("MatrixModeConfigGet");
  if (a) *a = static_cast<uint32_t>(x);
  if (b) *b = static_cast<uint32_t>(x + 1);
  if (v) *v = static_cast<uint16_t>(x + 2);
  return r;
}
int AFFilter::MatrixModeDebugGet(unsigned long c, uint8_t* record, uint32_t length, uint32_t* word, uint16_t* half) {
  int const r = ComponentCall(owner, tag, "MatrixModeDebugGet", {Arg(c), Arg(length)});
  // The filter fills the areas from +12 up to its answer's two words.
  uint64_t const x = Value("MatrixModeDebugGet");
  if (record && length > 2708) std::memset(record + 12, static_cast<int>(x), 2708 - 12);
  if (word) *word = static_cast<uint32_t>(x);
  if (half) *half = static_cast<uint16_t>(x);
  return r;
}
int AFFilter::ScanHistoryGet(unsigned long c, uint32_t* count, uint16_t* positions, uint32_t positionCapacity,
                             uint8_t* history, uint32_t historyCapacity) {
  int const r = ComponentCall(owner, tag, "ScanHistoryGet", {Arg(c), Arg(positionCapacity), Arg(historyCapacity)});
  uint64_t const n = Value("ScanHistoryGet");
  if (count) *count = static_cast<uint32_t>(n < positionCapacity ? n : positionCapacity);
  for (uint32_t k = 0; positions && count && k < *count; ++k) positions[k] = static_cast<uint16_t>(k);
  if (history) std::memset(history, 0x5C, historyCapacity);
  return r;
}
int AFFilter::ContinuousFocusEnable(unsigned long c, uint8_t enable, uint8_t mode) {
  return ComponentCall(owner, tag, "ContinuousFocusEnable", {Arg(c), Arg(enable), Arg(mode)});
}
int AFFilter::PDAFEnable(unsigned long c, bool on) { return ComponentCall(owner, tag, "PDAFEnable", {Arg(c), Flag(on)}); }
int AFFilter::FocusHint(unsigned long c) { return ComponentCall(owner, tag, "FocusHint", {Arg(c)}); }

bool PDAFFilter::isEnabled(unsigned long c) { return ComponentCall(owner, tag, "isEnabled", {Arg(c)}) != 0; }
int PDAFFilter::control(unsigned long c, uint32_t value, uint8_t const data[kControlBytes]) {
  uint32_t first = 0;
  if (data) std::memcpy(&first, data, 4);
  return ComponentCall(owner, tag, "control", {Arg(c), Arg(value), Hex(first)});
}
int PDAFFilter::focusHint(unsigned long c) { return ComponentCall(owner, tag, "focusHint", {Arg(c)}); }
int PDAFFilter::setDebug(unsigned long c, uint32_t mask, bool set) {
  return ComponentCall(owner, tag, "setDebug", {Arg(c), Arg(mask), Flag(set)});
}
int PDAFFilter::PropertyWrite(unsigned long c, uint32_t property, uint32_t value, int timeout) {
  return ComponentCall(owner, tag, "PropertyWrite", {Arg(c), Hex(property), Arg(value), Signed(timeout)});
}
