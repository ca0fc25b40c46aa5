// The focus engine's inputs as the statistics hardware, the blur measure
// and the phase-detection filter could fill them: statistics records of
// any size with any header words (window sizes and enables, the face and
// floating windows, the quad mask, the section offsets, the object-tile
// header and corners, the tile section), blur outputs with any level,
// tile counts and values, phase-detection results with any values, and
// the engine's settings, manual moves, object-history steps and getters
// between them, and one-shot scans with any frame values (steps, frame
// rate, lens position, hint, scene) and flags. The record, the shared record and the debug record carry
// guard bytes that must stay untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/af_engine.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

bool Guarded(std::vector<uint8_t> const& v, size_t size) {
  for (size_t i = size; i < size + kGuard; ++i)
    if (v[i] != kGuardByte) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 8) return 0;
  auto* e = new CAFAFETovra("AFFuzz", nullptr);
  if (data[0] & 1) e->AllocateAFHistoryBuffers(1);
  // A statistics record: the header zeroed, then the input's bytes over
  // its focus fields and the sections behind it.
  size_t const statsSize = sizeof(_FE_3A_Stats_Wendo) + 16 * 252 + 64 * 148 + (data[1] << 6);
  std::vector<uint8_t> stats(statsSize, 0);
  std::vector<uint8_t> record(sAFMetaData::kSize + kGuard, kGuardByte), shared(sAFSharedAF::kSize + kGuard, kGuardByte),
      debug(sAFCbafDebug::kSize + kGuard, kGuardByte);
  auto* blur = new sAFBlurMOutput{};
  auto* pdaf = new sAFPdafResult{};
  static sAFFrameMeta scanMeta;
  uint32_t trackSpeed = 3, trackHint = 0;
  scanMeta = sAFFrameMeta{};
  size_t at = 2;
  auto take = [&](void* to, size_t n) {
    size_t const k = n < size - at ? n : size - at;
    std::memcpy(to, data + at, k);
    at += k;
  };
  for (int step = 0; step < 40 && at < size; ++step) {
    uint8_t const op = data[at++];
    switch (op % 10) {
      case 0: {  // header words: a u16 offset into the focus part of the header and 8 bytes
        if (size - at < 2) break;
        uint16_t const off = static_cast<uint16_t>((data[at] | data[at + 1] << 8) % 0x1000);
        at += 2;
        take(stats.data() + off, 8);
        break;
      }
      case 1: {  // section offsets and sizes in the header's tail, and any bytes of the sections
        static constexpr size_t kWords[] = {0x3F90, 0x3F94, 0x3FE0, 0x3FE4, 0x0A8, 0x0AC, 0x0AE, 0x3FF2, 0x3FF8, 0x0B4};
        uint32_t v = 0;
        take(&v, 4);
        uint32_t const which = v % 10;
        if (data[0] & 2) v = static_cast<uint32_t>(sizeof(_FE_3A_Stats_Wendo) + (v % 4096));
        std::memcpy(stats.data() + kWords[which], &v, 4);
        size_t const where = sizeof(_FE_3A_Stats_Wendo) + (op << 4) % (statsSize - sizeof(_FE_3A_Stats_Wendo));
        take(stats.data() + where, (statsSize - where) < 32 ? statsSize - where : 32);
        break;
      }
      case 2: {  // the blur output: level, tile counts, values, enables
        uint32_t level = 0;
        take(&level, 1);
        AFPut<uint32_t>(blur->bytes, sAFBlurMOutput::kUseLevel, level % 5);
        size_t const where = (op * 37u) % (sAFBlurMOutput::kSize - 16);
        take(blur->bytes + where, 16);
        e->SetBlurMStats(op & 0x10 ? blur : nullptr);
        break;
      }
      case 3: {
        size_t const where = (op * 131u) % (sAFPdafResult::kSize - 16);
        take(pdaf->bytes + where, 16);
        take(pdaf->bytes + sAFPdafResult::kConfidence, 12);
        e->UpdatePDAF(*pdaf);
        break;
      }
      case 4: {
        uint8_t w[16] = {};
        take(w, 16);
        e->SetWindowWeight(w);
        break;
      }
      case 5: {
        uint16_t pos = 0;
        take(&pos, 2);
        e->ManualPositionSet(op, pos, op & 0x20);
        e->FocusPosOverride(pos);
        e->FocusModeSet(op & 1);
        break;
      }
      case 6: {  // object histories at any object and step
        uint16_t o = 0, p = 0;
        take(&o, 1), take(&p, 2);
        o %= 6;
        e->StoreAFScoreHistoryPerObjAtSinglePos(o, p);
        e->StoreJitterAFScoreHistoryPerObjAtSinglePos(o, p);
        e->StoreBlurMScoreHistoryPerObjAtSinglePos(o, p);
        e->StoreJitterBlurMScoreHistoryPerObjAtSinglePos(o, p);
        e->SaveJitterAFScoreHistoryPerObjAtSinglePos(o, p);
        e->SaveJitterBlurMScoreHistoryPerObjAtSinglePos(o, p);
        e->SaveAFScoreHistoryPerObjAtSinglePos(o, p);
        e->SaveBlurMScoreHistoryPerObjAtSinglePos(o, p);
        break;
      }
      case 7:
        e->mContinuousOneShot = op & 1;
        e->mScanHistoryCount = op >> 4;
        if (op & 2) {  // a one-shot with any frame values: steps, rate, lens, hint, scene
          e->SingleAF(op & 4, true, true, true);
          take(&scanMeta.steps, sizeof scanMeta.steps);
          take(&scanMeta.frameRate, sizeof scanMeta.frameRate);
          take(&scanMeta.lensPosition, sizeof scanMeta.lensPosition);
          take(&scanMeta.focusHint, sizeof scanMeta.focusHint);
          take(&scanMeta.sceneWord, sizeof scanMeta.sceneWord);
          take(&scanMeta.frameTimeMs, sizeof scanMeta.frameTimeMs);
          e->FocusModeSet(op >> 7);
        } else if (op & 8) {  // peak tracking with any speed, hint and step scale
          e->PeakTrackingAFStart(op >> 6, op & 4);
          take(&trackSpeed, sizeof trackSpeed);
          take(&trackHint, sizeof trackHint);
          take(&scanMeta.stepScale, sizeof scanMeta.stepScale);
          take(&scanMeta.lensPosition, sizeof scanMeta.lensPosition);
        }
        break;
      default: {  // a frame
        uint64_t const given = op & 0x40 ? statsSize : statsSize - (op & 0x3F) * 97;
        e->SetStats(stats.data(), given, op & 0x80 ? stats.data() : nullptr, given);
        e->ComputeWeightedAFScore(op & 1 ? shared.data() : nullptr, nullptr, op & 2, op & 4 ? debug.data() : nullptr,
                                  op & 8, op & 0x10);
        if (e->IsOneShotFocusInProcess()) {
          e->ProcessSingleAF(op & 2, op & 0x20, op & 0x40, op & 0x80, op & 8, op & 0x10, op & 1, &scanMeta, op & 3);
          // A scan's positions and its result are lens positions.
          Check(e->mScanHistoryCount <= 256);
          if (e->OneShotState() == kAFOneShotEnded) Check(e->BestScanPos() <= 255);
        }
        if (e->IsPeakTrackingFocusInProcess()) {
          e->ProcessPeakTrackingAF(op & 1, op, op & 2, op & 0x40, op & 8, op & 0x10, &scanMeta, scanMeta.lensPosition,
                                   trackHint, trackSpeed, op & 0x80, op & 0x20);
          // The lens targets stay lens positions, the sweep and the history
          // inside their arrays.
          Check(e->BestScanPos() <= 255 && e->mJitterTargetPos <= 255);
          Check(e->mTrackHistoryCount <= 65 && e->mJitterPositionCount <= 64 && e->mScanHistoryCount <= 256);
          scanMeta.lensPosition = e->PeakTrackingState() == kAFPeakTrackingJitter ? e->mJitterTargetPos : e->BestScanPos();
        }
        if (op & 0x20) e->ProcessPDAF(pdaf);
        Check(e->PdafTargetPos() <= 255);
        e->ProcessManualPosition(op & 2);
        e->ProcessFollowPosition(op & 2);
        e->GetSingleAFRoiType();
        e->decideAFTile4FD(true);
        e->SetBlurMObjectIdForAf();
        switch (op >> 5) {
          case 0: e->GetMetaData(record.data(), shared.data(), true, true); break;
          case 1: e->GetPeakTrackingMetaData(record.data(), shared.data()); break;
          case 2: e->GetPDAFMetaData(record.data(), nullptr); break;
          default: e->GetManualPositionMetaData(record.data(), shared.data()); break;
        }
        Check(e->mNumWindows <= 16);
        break;
      }
    }
    Check(Guarded(record, sAFMetaData::kSize) && Guarded(shared, sAFSharedAF::kSize) &&
          Guarded(debug, sAFCbafDebug::kSize));
  }
  delete pdaf;
  delete blur;
  delete e;
  return 0;
}
