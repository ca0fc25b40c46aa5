// The contrast focus filter behind the channel commands' focus port.
#include "camera/af_filter_port.h"

#include <cstring>

#include "camera/af_filter.h"
#include "camera/blurm_filter.h"

uint32_t const CAFVelmorPort::kDebugAt[kDebugAreas] = {12, 76, 92, 108, 148};
uint32_t const CAFVelmorPort::kDebugSize[kDebugAreas] = {64, 16, 16, 40, 2560};

namespace {
constexpr int kRefused = -1;
}  // namespace

int CAFVelmorPort::Post(uint32_t id, unsigned long c, bool runNow, void const* args, unsigned long length, void* reply,
                        unsigned long replyLength) {
  if (!filter) return kRefused;
  return static_cast<int>(filter->CmdPostAF(id, c, runNow, args, length, reply, replyLength));
}

int CAFVelmorPort::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  return filter ? static_cast<int>(filter->PropertyRead(c, property, value)) : kRefused;
}
// The filter's property writes always wait.
int CAFVelmorPort::PropertyWrite(unsigned long c, uint32_t property, uint32_t value, int) {
  return filter ? static_cast<int>(filter->PropertyWrite(c, property, value)) : kRefused;
}
int CAFVelmorPort::ParamsSet(unsigned long c, eAFParams which, uint8_t const* data, uint32_t size, bool runNow) {
  return Post(which, c, runNow, data, size);
}
int CAFVelmorPort::ParamsGet(unsigned long c, eAFParams which, uint8_t* data, uint32_t size) {
  return Post(static_cast<uint32_t>(which) + 1, c, true, data, size, data, size);
}
int CAFVelmorPort::SearchPositionGet(unsigned long c, sAFSearchPositions* pos) {
  if (!filter || !pos) return kRefused;
  // The record's count is the room; the filter gives back the count.
  sAFSearchPos record{pos->positions, pos->capacity, {}};
  int const status = static_cast<int>(filter->SearchPositionGet(c, &record));
  pos->count = status == 0 ? record.count : 0;
  return status;
}
int CAFVelmorPort::SearchPositionSet(unsigned long c, sAFSearchPositions const* pos, bool runNow) {
  if (!filter || !pos) return kRefused;
  sAFSearchPos const record{pos->positions, pos->count, {}};
  return static_cast<int>(filter->SearchPositionSet(c, &record, runNow));
}
int CAFVelmorPort::OneShot(unsigned long c, bool runNow) {
  return filter ? static_cast<int>(filter->OneShot(c, runNow)) : kRefused;
}
int CAFVelmorPort::UpdateSuspend(unsigned long c, bool runNow) {
  return Post(kAFCmdUpdateSuspend, c, runNow, nullptr, 0);
}
int CAFVelmorPort::UpdateResume(unsigned long c, bool runNow) { return Post(kAFCmdUpdateResume, c, runNow, nullptr, 0); }
int CAFVelmorPort::WindowWeightGet(unsigned long c, uint8_t weights[16]) {
  return Post(kAFCmdWindowWeightGet, c, true, weights, 16, weights, 16);
}
int CAFVelmorPort::PeakPredictEnable(unsigned long c, bool on, bool runNow) {
  uint32_t const v = on;
  return Post(kAFCmdPeakPredictEnable, c, runNow, &v, sizeof v);
}
int CAFVelmorPort::ManualPositionSet(unsigned long c, uint32_t value, uint16_t position, bool runNow) {
  return filter ? static_cast<int>(filter->ManualPositionSet(c, value, position, runNow)) : kRefused;
}
int CAFVelmorPort::FocusNowHintPreFlashFWGet(unsigned long c, uint8_t hint[2]) {
  return Post(kAFCmdPreFlashFocusGet, c, true, hint, 2, hint, 2);
}
int CAFVelmorPort::FocusPosOverride(unsigned long c, uint16_t position, bool runNow) {
  return Post(kAFCmdFocusPosOverride, c, runNow, &position, sizeof position);
}
int CAFVelmorPort::PeakTrackingEnable(unsigned long c, bool on, bool runNow) {
  uint8_t const v = on;
  return Post(kAFCmdPeakTrackingEnable, c, runNow, &v, sizeof v);
}
int CAFVelmorPort::PeakTrackingStart(unsigned long c, uint32_t a, uint32_t b, bool runNow) {
  uint32_t const v[2] = {a, b};
  return Post(kAFCmdPeakTrackingStart, c, runNow, v, sizeof v);
}
int CAFVelmorPort::FocusModeSet(unsigned long c, uint16_t mode, bool runNow) {
  return Post(kAFCmdFocusModeSet, c, runNow, &mode, sizeof mode);
}
int CAFVelmorPort::FocusModeGet(unsigned long c, uint16_t* mode) {
  uint16_t v = 0;
  int const status = Post(kAFCmdFocusModeGet, c, true, &v, sizeof v, &v, sizeof v);
  if (status == 0 && mode) *mode = v;
  return status;
}
// The matrix-mode configuration as the filter takes it: u32, u32, u16
// packed.
int CAFVelmorPort::MatrixModeConfigSet(unsigned long c, uint32_t a, uint32_t b, uint16_t v, bool runNow) {
  uint8_t packed[10];
  std::memcpy(packed, &a, 4);
  std::memcpy(packed + 4, &b, 4);
  std::memcpy(packed + 8, &v, 2);
  return Post(kAFCmdMatrixConfigSet, c, runNow, packed, sizeof packed);
}
int CAFVelmorPort::MatrixModeConfigGet(unsigned long c, uint32_t* a, uint32_t* b, uint16_t* v) {
  uint8_t packed[10] = {};
  int const status = Post(kAFCmdMatrixConfigGet, c, true, packed, sizeof packed, packed, sizeof packed);
  if (status != 0) return status;
  if (a) std::memcpy(a, packed, 4);
  if (b) std::memcpy(b, packed + 4, 4);
  if (v) std::memcpy(v, packed + 8, 2);
  return 0;
}
// The five areas' addresses, then the answer's u32 and u16 after them.
int CAFVelmorPort::MatrixModeDebugGet(unsigned long c, uint8_t* record, uint32_t length, uint32_t* word,
                                      uint16_t* half) {
  if (!record || length < kDebugAt[kDebugAreas - 1] + kDebugSize[kDebugAreas - 1]) return kRefused;
  uint8_t args[48] = {};
  for (uint32_t k = 0; k < kDebugAreas; ++k) {
    uint64_t const address = reinterpret_cast<uintptr_t>(record + kDebugAt[k]);
    std::memcpy(args + 8 * k, &address, 8);
  }
  int const status = Post(kAFCmdMatrixDebugGet, c, true, args, sizeof args, args, sizeof args);
  if (status == 0) {
    if (word) std::memcpy(word, args + 40, 4);
    if (half) std::memcpy(half, args + 44, 2);
  }
  return status;
}
int CAFVelmorPort::ScanHistoryGet(unsigned long c, uint32_t* count, uint16_t* positions, uint32_t positionCapacity,
                                  uint8_t* history, uint32_t historyCapacity) {
  // The filter writes 256 positions and the whole score history.
  if (!count || !positions || !history || positionCapacity < 256 || historyCapacity < kScoreHistorySize)
    return kRefused;
  uint64_t const args[3] = {reinterpret_cast<uintptr_t>(count), reinterpret_cast<uintptr_t>(positions),
                            reinterpret_cast<uintptr_t>(history)};
  return Post(kAFCmdScanHistoryGet, c, true, args, sizeof args);
}
int CAFVelmorPort::ContinuousFocusEnable(unsigned long c, uint8_t enable, uint8_t mode) {
  return filter ? static_cast<int>(filter->ContinuousFocusEnable(c, enable, mode)) : kRefused;
}
int CAFVelmorPort::PDAFEnable(unsigned long c, bool on) {
  uint8_t const v = on;
  return Post(kAFCmdPDAFEnable, c, true, &v, sizeof v);
}
int CAFVelmorPort::FocusHint(unsigned long c) { return Post(kAFCmdFocusHint, c, true, nullptr, 0); }

int CBlurMFilterPort::PropertyWrite(uint32_t property, uint32_t value) {
  return filter && filter->PropertyWrite(property, value, -1) == 0 ? 0 : kRefused;
}
int CBlurMFilterPort::PropertyRead(uint32_t property, uint32_t* value) {
  return filter && filter->PropertyRead(property, value) == 0 ? 0 : kRefused;
}
