// A phase-detection channel's frame information, made from the frame's
// metadata record: identity, validity and flash state, the crop in sensor
// pixels, time, gains and light, the camera's orientation, and the
// statistics windows the filter chose.
#include <cmath>
#include <cstring>

#include "camera/motion_service.h"
#include "camera/noise_model.h"
#include "camera/pdaf_channel.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

namespace PDAF {

void Channel::makeFrameInfo(FrameMeta const& m, FrameInfo::AFE const* afe, FrameInfo::FPC const* fpc,
                            FrameInfo::ShiftMap const* shiftMap, FrameInfo& f) {
  f = {};
  f.camera = m.camera;
  f.frameNumber = m.frameNumber;
  f.syncWord = m.syncWord;
  f.binX = m.binX + 1u, f.binY = m.binY + 1u;
  // The lens sample of the frame is the metadata's own: the lens fields it
  // carries are the sample the capture took at the frame's exposure.
  f.valid = m.doNotUse[0] || m.doNotUse[1] ? 0 : m.flashSequence != 6;
  switch (m.flashSequence) {
    case 0: case 2: case 4:
      f.flashState = FLASH_PREFLASH;
      flashFocusLatch = flashFocusLatch || m.flashFocus;
      break;
    case 6:
      f.flashState = FLASH_STROBE;
      flashFocusLatch = 0;
      break;
    default:
      f.flashState = FLASH_OFF;
      flashFocusLatch = 0;
      break;
  }
  f.flashFocusCanStart = flashFocusLatch;
  int64_t const bx = sensor.binX, by = sensor.binY;
  int64_t const x = int64_t{sensor.x} + int64_t{m.crop.x} * bx, y = int64_t{sensor.y} + int64_t{m.crop.y} * by;
  int64_t const w = int64_t{m.crop.width} * bx, h = int64_t{m.crop.height} * by;
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
  };
  f.crop = Intersect({clamp32(x), clamp32(y), clamp32(w), clamp32(h)},
                     {sensor.x, sensor.y, sensor.width, sensor.height});
  uint32_t const freq = IspTimestampFrequency();
  f.timeMs = freq ? m.timeStamp * 1000u / freq : 0;
  f.sensorGain = (m.gain[0] / 256.0f) * (m.gain[1] / 256.0f);
  switch (m.afState) {
    case 1: f.method = METHOD_CBAF_ONESHOT; break;
    case 2: case 3: case 5: f.method = METHOD_CBAF_PEAKTRACKING; break;
    case 4: f.method = METHOD_PDAF; break;
    default: f.method = METHOD_NONE; break;
  }
  f.lensPos = m.lensPos, f.lensGoal = m.lensGoal, f.lensFlag = m.lensFlag, f.focusMapRequest = m.focusMapRequest;
  f.shiftMapPresent = m.shiftMapPresent, f.shiftMapSecond = m.shiftMapSecond;
  f.scaleX = static_cast<float>(m.scaleX) / 256.0f, f.scaleY = static_cast<float>(m.scaleY) / 256.0f;
  // The camera's noise model: its three coefficients (16.16); without the
  // service, or with a model of all zeros, the neutral model.
  f.noise[0] = 1.0f, f.noise[1] = 1.0f, f.noise[2] = 0.1f;
  if (!CNoiseModel::instance) {
    CLogger::Print("*WARNING*: PDAF noise model not found for channel %d\n", static_cast<int>(index));
  } else if (CNoiseModel::sSlot const* s = CNoiseModel::instance->SensorNoiseModelGet(m.camera)) {
    if (s->modelA.k || s->modelA.r8 || s->modelA.r1) {
      f.noise[0] = static_cast<float>(s->modelA.k) / 65536.0f;
      f.noise[1] = static_cast<float>(s->modelA.r8) / 65536.0f;
      f.noise[2] = static_cast<float>(s->modelA.r1) / 65536.0f;
    }
  }
  f.extraGain = m.extraGain && m.extraMultiplier
                    ? static_cast<float>(m.extraGain) * (static_cast<float>(m.extraMultiplier) / 65536.0f)
                    : 1.0f;
  f.exposureMs = static_cast<float>(m.exposureUs) / 1000.0f;
  f.lux = m.lux, f.sceneLevel = m.sceneLevel;
  _sVector3d g{};
  if (CMotionService::instance && CMotionService::instance->GetGravityByTs(0, &g, true) == 0) {
    float const v[3] = {g.x, g.y, g.z};
    for (int k = 0; k < 3; ++k) {
      float const c = std::isfinite(v[k]) ? (v[k] > 1 ? 1 : v[k] < -1 ? -1 : v[k]) : 0.0f;
      f.gravity[k] = std::acos(c) * 180.0f / 3.14159f;
    }
  }
  if (afe) f.afe = *afe;
  if (fpc) f.fpc = *fpc;
  if (shiftMap) f.shiftMap = *shiftMap;
}

}  // namespace PDAF
