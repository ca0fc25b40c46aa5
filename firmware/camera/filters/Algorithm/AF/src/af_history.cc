// Per-object score histories: this frame's object tile scores stored at a
// history step, and entries moved from the direction-search histories or
// from the next step. The entry of object o, tile t at step p is
// p x 64 + 4 t + o; the per-object blur values use p x 4 + o. At most 16
// tiles of an object are stored or moved; an object above 3, a step past
// the buffer, or missing buffers leave every history unchanged.
#include "camera/af_engine.h"

namespace {
// Copies score entries between the current frame's arrays, the main histories of 256 steps and the
// direction-search histories of 64 steps. Store methods write the current object scores at a step,
// SaveJitter methods copy a step from the direction-search buffers to the same step of the main
// ones, and the other Save methods pull step p + 1 down to p. Each method checks its ranges and
// buffers before the first write, so a call takes effect for every filter or metric, or for none.
constexpr uint32_t kMainSteps = 256, kJitterSteps = 64;

template <typename T>
bool Present(T* const* slots, int count) {
  // One null slot rejects the whole set, which keeps the filters' histories from getting out of
  // step with each other.
  for (int i = 0; i < count; ++i)
    if (!slots[i]) return false;
  return true;
}
}  // namespace

void CAFAFE::StoreAFScoreHistoryPerObjAtSinglePos(uint16_t o, uint16_t p) {
  if (o >= kObjects || p >= kMainSteps || !Present(mpObjAFTileHistory, 10)) return;
  uint32_t const n = AFTileCount(o);
  // The source groups by object, the history by step and tile. Object 1, tile 2 at step 3 goes
  // from index 16 + 2 = 18 to 192 + 8 + 1 = 201.
  for (uint32_t t = 0; t < n; ++t)
    for (int f = 0; f < 10; ++f) mpObjAFTileHistory[f][p * 64 + 4 * t + o] = mObjAFTileScore[f][16 * o + t];
}

void CAFAFE::StoreJitterAFScoreHistoryPerObjAtSinglePos(uint16_t o, uint16_t p) {
  if (o >= kObjects || p >= kJitterSteps || !Present(mpJitterObjAFTileHistory, 10)) return;
  uint32_t const n = AFTileCount(o);
  for (uint32_t t = 0; t < n; ++t)
    for (int f = 0; f < 10; ++f) mpJitterObjAFTileHistory[f][p * 64 + 4 * t + o] = mObjAFTileScore[f][16 * o + t];
}

void CAFAFE::StoreBlurMScoreHistoryPerObjAtSinglePos(uint16_t o, uint16_t p) {
  // BlurLevelOk must hold before the blur tile count is used. Tile and object buffers are both
  // required, as both are written for the same step.
  if (o >= kObjects || p >= kMainSteps || !BlurLevelOk() || !Present(mpObjBlurMTileHistory, 4) ||
      !Present(mpObjBlurMHistory, 4))
    return;
  uint32_t const n = BlurTileCount(o);
  for (int m = 0; m < 4; ++m) {
    for (uint32_t t = 0; t < n; ++t) mpObjBlurMTileHistory[m][p * 64 + 4 * t + o] = mObjBlurMTileScore[m][16 * o + t];
    mpObjBlurMHistory[m][p * 4 + o] = mObjBlurMScore[m][o];
  }
}

void CAFAFE::StoreJitterBlurMScoreHistoryPerObjAtSinglePos(uint16_t o, uint16_t p) {
  if (o >= kObjects || p >= kJitterSteps || !BlurLevelOk() || !Present(mpJitterObjBlurMTileHistory, 4) ||
      !Present(mpJitterObjBlurMHistory, 4))
    return;
  uint32_t const n = BlurTileCount(o);
  for (int m = 0; m < 4; ++m) {
    for (uint32_t t = 0; t < n; ++t)
      mpJitterObjBlurMTileHistory[m][p * 64 + 4 * t + o] = mObjBlurMTileScore[m][16 * o + t];
    mpJitterObjBlurMHistory[m][p * 4 + o] = mObjBlurMScore[m][o];
  }
}

void CAFAFE::SaveJitterAFScoreHistoryPerObjAtSinglePos(uint16_t o, uint16_t p) {
  // Source and target share the index, so the step is held to the smaller, 64-step range although
  // the target has 256.
  if (o >= kObjects || p >= kJitterSteps || !Present(mpObjAFTileHistory, 10) || !Present(mpJitterObjAFTileHistory, 10))
    return;
  uint32_t const n = AFTileCount(o);
  for (uint32_t t = 0; t < n; ++t)
    for (int f = 0; f < 10; ++f) {
      uint32_t const i = p * 64 + 4 * t + o;
      mpObjAFTileHistory[f][i] = mpJitterObjAFTileHistory[f][i];
    }
}

void CAFAFE::SaveJitterBlurMScoreHistoryPerObjAtSinglePos(uint16_t o, uint16_t p) {
  if (o >= kObjects || p >= kJitterSteps || !BlurLevelOk() || !Present(mpObjBlurMTileHistory, 4) ||
      !Present(mpJitterObjBlurMTileHistory, 4) || !Present(mpObjBlurMHistory, 4) || !Present(mpJitterObjBlurMHistory, 4))
    return;
  uint32_t const n = BlurTileCount(o);
  for (int m = 0; m < 4; ++m) {
    for (uint32_t t = 0; t < n; ++t) {
      uint32_t const i = p * 64 + 4 * t + o;
      mpObjBlurMTileHistory[m][i] = mpJitterObjBlurMTileHistory[m][i];
    }
    mpObjBlurMHistory[m][p * 4 + o] = mpJitterObjBlurMHistory[m][p * 4 + o];
  }
}

void CAFAFE::SaveAFScoreHistoryPerObjAtSinglePos(uint16_t o, uint16_t p) {
  // Step p + 1 is read, so the highest step that can be filled is 254. The entry at p + 1 stays as
  // it was; to shift a run of steps down, call with ascending p, or later values overwrite entries
  // before they are moved.
  if (o >= kObjects || p + 1u >= kMainSteps || !Present(mpObjAFTileHistory, 10)) return;
  uint32_t const n = AFTileCount(o);
  for (uint32_t t = 0; t < n; ++t)
    for (int f = 0; f < 10; ++f)
      mpObjAFTileHistory[f][p * 64 + 4 * t + o] = mpObjAFTileHistory[f][(p + 1) * 64 + 4 * t + o];
}

void CAFAFE::SaveBlurMScoreHistoryPerObjAtSinglePos(uint16_t o, uint16_t p) {
  if (o >= kObjects || p + 1u >= kMainSteps || !BlurLevelOk() || !Present(mpObjBlurMTileHistory, 4) ||
      !Present(mpObjBlurMHistory, 4))
    return;
  uint32_t const n = BlurTileCount(o);
  for (int m = 0; m < 4; ++m) {
    for (uint32_t t = 0; t < n; ++t)
      mpObjBlurMTileHistory[m][p * 64 + 4 * t + o] = mpObjBlurMTileHistory[m][(p + 1) * 64 + 4 * t + o];
    // The object's own value moves along with its tiles, so both histories still describe the same
    // step.
    mpObjBlurMHistory[m][p * 4 + o] = mpObjBlurMHistory[m][(p + 1) * 4 + o];
  }
}
