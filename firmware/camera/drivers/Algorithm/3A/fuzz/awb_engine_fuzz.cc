// The white-balance engine's host-facing inputs as a host could fill them:
// statistics records with any header (tile counts, offsets, block flags
// and sizes), any tiles and colour histogram, frame metadata of any
// values (a supplied white point included), the statistics configuration,
// every table setter with any count and contents, schemes, manual gains
// and temperatures, properties, flash state, frame rate and flicker
// results, with frames between them. Every input must end with the
// sanitizers quiet, the gains within 2048..65535, and no byte written
// outside the record or host section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/fuzz_input.h"
#include "camera/awb_engine.h"
#include "camera/fe_stats_header.h"

namespace {

using camera::fuzzing::Check;
using camera::fuzzing::Input;

constexpr size_t kGuard = 64;
// Rounds the header size up to the next multiple of 64, where the tiles begin. A header of 200
// bytes would give 263 / 64 = 4, so 256, and one of exactly 256 bytes stays at 256.
constexpr uint32_t kTileOffset = (sizeof(_FE_3A_Stats_Wendo) + 63) / 64 * 64;

}  // namespace

// All steps of an input work on one engine, so tables, schemes and manual values from earlier
// steps stay in force when a frame runs. Three of the thirteen case numbers are frames, to give
// the settings something to act on.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  Input in(data, size);
  auto* e = new CAWBAFEWendo("AWB00Dev", nullptr);
  // Record and host section each have their own guard and are reused by all frames. The guards are
  // compared once, after the last step.
  std::vector<uint8_t> rec(sAWBMetaData::kSize + kGuard, 0xA5), host(sCIspMetaDataSharedAWB::kSize + kGuard, 0xA5);
  for (int step = 0; step < 40 && in.Left(); ++step) {
    // Case and options share this byte. For example 0x4E is 78, and 78 % 13 = 0: a frame with an
    // arbitrary section offset (0x40), no metadata (0x08) and the host section (0x04).
    uint8_t const op = in.Take<uint8_t>();
    switch (op % 13) {
      case 0:
      case 1:
      case 2: {  // a frame
        uint32_t const x = in.Take<uint8_t>() % 48, y = in.Take<uint8_t>() % 40;
        uint32_t const extra = in.Take<uint16_t>() % 30000;
        // Holds exactly the x by y tiles, at most 47 x 39, and up to 29999 further bytes for the
        // blocks behind them. These can be too short for the blocks the flags announce.
        std::vector<uint8_t> stats(kTileOffset + 64u * x * y + extra, 0);
        auto* h = reinterpret_cast<_FE_3A_Stats_Wendo*>(stats.data());
        h->tilesX = static_cast<uint16_t>(x), h->tilesY = static_cast<uint16_t>(y);
        h->tileOffset = op & 0x80 ? in.Take<uint32_t>() : kTileOffset;
        // By default the first section begins right behind the last tile. With 0x40 it can point
        // anywhere.
        h->firstSectionOffset = op & 0x40 ? in.Take<uint32_t>() : kTileOffset + 64u * x * y;
        uint8_t const flags = in.Take<uint8_t>();
        // The shift binds tighter than the mask, so each field takes one bit of the byte, and any
        // mix of blocks can be switched on.
        h->rowSumsEnabled = flags & 1, h->colSumsEnabled = flags >> 1 & 1, h->colorHistEnabled = flags >> 2 & 1;
        h->histEnabled = flags >> 3 & 1, h->hist0BEnabled = flags >> 4 & 1, h->hist1Enabled = flags >> 5 & 1;
        // The block sizes are drawn without regard to the space left, so the engine must compare
        // them with the record size before it reads a block.
        h->rowSumHeight = in.Take<uint16_t>(), h->rowSumWidth = in.Take<uint16_t>();
        h->awbSize[0] = in.Take<uint32_t>(), h->awbSize[1] = in.Take<uint32_t>();
        uint8_t const level = in.Take<uint8_t>(), spread = in.Take<uint8_t>();
        for (size_t i = 0, t = kTileOffset; t + 64 <= stats.size() && i < x * y; ++i, t += 64) {
          uint32_t v[16];
          // With level 10 and spread 3, word 2 of tile 5 is 10 + (15 + 62) % 200 = 87, times 256 =
          // 22272.
          for (int k = 0; k < 12; ++k) v[k] = (level + (i * spread + k * 31) % 200) * 256u;
          // One tile in 13 gets four zeros in its last words, to exercise divisions by an empty
          // count. With spread 15 these are tiles 2, 15, 28 and so on.
          for (int k = 12; k < 16; ++k) v[k] = i % 13 == spread % 13 ? 0 : 256;
          std::memcpy(&stats[t], v, sizeof v);
        }
        // Goes over tiles and tail alike, so the blocks behind the tiles are not all zero. The
        // stride 97 shares no factor with 64, so the bytes land on different tile fields.
        for (size_t i = kTileOffset; i < stats.size(); i += 97) stats[i] = in.Take<uint8_t>();
        // With 0x20 the engine is told up to 1023 bytes less than the buffer holds.
        uint32_t const statsSize = static_cast<uint32_t>(stats.size()) - (op & 0x20 ? in.Take<uint16_t>() % 1024 : 0);
        // Null statistics need 0x08 clear and null metadata below needs it set, so a single frame
        // never lacks both.
        uint32_t const r = e->SetStats(op & 0x10 && !(op & 0x08) ? nullptr : h, statsSize);
        Check(r == 0 || r == kAWBFail);
        // Flash state and frame rate are set between the statistics and Process, so they are in
        // place when the frame is computed.
        e->SetFlashStateForHistAWB(in.Take<uint8_t>() & 1, in.Take<uint16_t>(), in.Take<uint16_t>(),
                                   in.Take<uint16_t>());
        e->SetFrameRateForHistAWB(in.Take<uint16_t>());
        sAWBFrameMeta m = in.Take<sAWBFrameMeta>();
        e->Process(op & 0x08 ? nullptr : &m);
        bool const withHost = op & 0x04;
        e->GetMetaData(reinterpret_cast<sAWBMetaData*>(rec.data()),
                       withHost ? reinterpret_cast<sCIspMetaDataSharedAWB*>(host.data()) : nullptr);
        // The range must hold after every frame, also when the statistics were refused or the
        // metadata was null.
        for (uint32_t g : e->mWBGain) Check(g >= 2048 && g <= 65535);
        std::vector<uint8_t> block(in.Take<uint16_t>() % 2048, 0);
        // The two words end at byte 52, so smaller blocks stay zero. They are passed on all the
        // same, an empty one included.
        if (block.size() >= 52) {
          // The offset runs to 65535 while the block has at most 2047 bytes, so many offsets point
          // outside it.
          uint32_t const count = in.Take<uint8_t>() % 16, offset = in.Take<uint16_t>();
          std::memcpy(block.data() + 16, &count, 4);
          std::memcpy(block.data() + 48, &offset, 4);
        }
        // Reads the record that GetMetaData filled just above, so it has to come after that call.
        uint32_t const w = e->GetHostMetaData4Reprocess(reinterpret_cast<sAWBMetaData*>(rec.data()), block.data(),
                                                        block.size());
        Check(w == 0 || w == kAWBFail);
        break;
      }
      case 3: {
        uint8_t const n = in.Take<uint8_t>() % 9;
        // Eight entries of 1026 bytes: a 16-bit lux value and 1024 bytes behind it. Entry 2, for
        // example, begins at byte 2052.
        std::vector<uint8_t> entries(1026u * 8);
        for (size_t i = 0; i < entries.size(); i += 61) entries[i] = in.Take<uint8_t>();
        for (size_t k = 0; k < 8; ++k) {
          uint16_t const lux = in.Take<uint16_t>();
          // Written after the sparse fill, so it replaces any byte that landed on the lux value.
          // The values are not sorted, and the table setter has to take or refuse them in any
          // order.
          std::memcpy(entries.data() + 1026 * k, &lux, 2);
        }
        uint32_t const r = e->SetHistogramWeight(n, op & 0x80 ? nullptr : entries.data());
        Check(r == 0 || r == kAWBFail);
        break;
      }
      case 4: {
        int16_t points[32][2];
        for (auto& p : points) p[0] = in.Take<int16_t>(), p[1] = in.Take<int16_t>();
        uint32_t const n = in.Take<uint8_t>() % 34;
        // The count can be 33 while the array has 32 points, so both setters must refuse it before
        // they read that far.
        uint32_t const r = op & 0x80 ? e->SetDaylightProjectionPoint(n, points) : e->SetProjectionPoint(n, points);
        Check(r == 0 || r == kAWBFail);
        uint16_t snow[8][2];
        for (auto& s : snow) s[0] = in.Take<uint16_t>(), s[1] = 0;
        e->SetSnowSceneProjectionPoint(in.Take<uint8_t>() % 9, snow);
        break;
      }
      case 5: {
        sAWBXToCCTEntry lut[10];
        for (auto& l : lut) l = in.Take<sAWBXToCCTEntry>();
        uint32_t const r = e->SetHistogramXToCCTLut(in.Take<uint8_t>() % 11, lut);
        Check(r == 0 || r == kAWBFail);
        break;
      }
      case 6: {
        sFEStatCSCConfig csc = in.Take<sFEStatCSCConfig>();
        sFEStatColorHistConfig ch = in.Take<sFEStatColorHistConfig>();
        // Both structures are drawn first, so the input advances by the same amount whichever
        // updates the bits select.
        if (op & 0x80) e->UpdateCSCConfig(&csc);
        if (op & 0x40) e->UpdateColorHistConfig(&ch);
        break;
      }
      case 7: {
        int16_t tint[7][4];
        for (auto& t : tint) t[0] = in.Take<int16_t>(), t[1] = in.Take<int16_t>(), t[2] = t[3] = 0;
        e->SetPostTintParam(in.Take<uint8_t>() % 8, tint);
        // One array feeds all six setters from overlapping positions, which saves input. Each must
        // stay within what is left of the 32 words: from v + 20 that is 12. A setter that reads
        // more needs a larger array here.
        uint16_t v[32];
        for (auto& x : v) x = in.Take<uint16_t>();
        e->SetMixLightingXLoc(v);
        e->SetTileStatsYThreshold(v + 3);
        e->SetRatioSpace2ndGainThreshold(v + 5);
        e->SetHistogramTrimFilterV(v + 7);
        e->SetHistogramTrimFilterH(v + 20);
        if (op & 0x80) e->SetHistogramTrimScaleProfile(v);
        break;
      }
      case 8: {
        uint32_t xs[9], ys[9];
        for (int i = 0; i < 9; ++i) xs[i] = in.Take<uint32_t>(), ys[i] = in.Take<uint32_t>();
        uint32_t const n = in.Take<uint8_t>() % 10;
        // Both tables take the same points, which are unsorted and can repeat an x value, so
        // interpolation has to cope with a span of zero. The count 0..9 fits the arrays.
        uint32_t const r = op & 0x80 ? e->SetCCMStrengthTuningTable(n, xs, ys) : e->SetLowLightWPBlending(n, xs, ys);
        Check(r == 0 || r == kAWBFail);
        e->SetCCMLuxClip(in.Take<uint16_t>());
        e->SetPFMixThreshold(in.Take<uint16_t>(), in.Take<uint16_t>());
        break;
      }
      case 9: {
        e->SetScheme(in.Take<uint8_t>() % 6);
        if (op & 0x80) e->MinimalReset();
        // 0x40 decides whether the call is made and 0x20 which way it goes. The state lasts, so
        // later frames can run while the engine is suspended.
        if (op & 0x40) e->Suspend(op & 0x20);
        e->SetManualWBGain(in.Take<uint16_t>(), in.Take<uint16_t>(), in.Take<uint16_t>(), in.Take<uint32_t>());
        e->SetManualCCT(in.Take<uint32_t>(), in.Take<uint32_t>());
        e->SetManualColorCalGain(in.Take<uint16_t>(), in.Take<uint16_t>());
        e->SetTemporalCoherenceFilter(op & 0x10);
        e->SetUnlockWPEnable(op & 0x08);
        break;
      }
      case 10: {
        uint32_t const id = 1020 + in.Take<uint8_t>() % 10;
        e->PropertyWrite(id, in.Take<uint32_t>());
        uint32_t v = 0;
        // Reads back the id just written. The value is not compared, so only a crash or a
        // sanitizer report counts.
        e->PropertyRead(id, &v);
        e->SensorCalBiasSet(in.Take<uint16_t>(), in.Take<uint16_t>(), in.Take<uint16_t>(), in.Take<uint16_t>());
        uint16_t cal[4] = {in.Take<uint16_t>(), in.Take<uint16_t>(), in.Take<uint16_t>(), in.Take<uint16_t>()};
        unsigned const channel = in.Take<uint8_t>() % 9;
        uint32_t const r = e->SensorCalBiasChannelSet(channel, cal);
        // Stricter than the other status checks: each valid channel must be accepted whatever the
        // calibration values are, and each number from kChannels up must be refused.
        Check((r == 0) == (channel < CAWBAFEWendo::kChannels));
        e->SetRgbColorspace(in.Take<uint8_t>() % 4);
        e->SetCCMDesatForSkinEnable(op & 0x80, in.Take<uint16_t>());
        break;
      }
      case 11: {  // a flash configuration of any contents, then a flash frame's projection
        // Without 0x80 the projection uses the configuration of an earlier step or the one the
        // engine started with.
        if (op & 0x80) {
          uint8_t record[sAWBFlashProjectionRecord::kBytes];
          for (uint8_t& b : record) b = in.Take<uint8_t>();
          e->SetFlashProjectionConfig(record);
        }
        sAWBLEDCalibration cal = in.Take<sAWBLEDCalibration>();
        // The fields are written directly because no frame runs in this case, so the projection
        // meets combinations that a frame need not produce.
        e->mFlashParam[0] = in.Take<uint16_t>(), e->mFlashParam[1] = in.Take<uint16_t>();
        e->mFlashParam[2] = in.Take<uint16_t>(), e->mSceneLux[1] = in.Take<uint16_t>();
        e->mFlashFrameMatched = op & 0x40 ? 1 : 0;
        // Raw bits can give NaN, infinities and negative numbers, and the limits below must hold
        // for these too.
        float const scale = in.Take<float>(), mix = in.Take<float>();
        e->ProjectFlashWP(scale, mix, in.Take<uint8_t>() % 14, cal);
        for (uint32_t g : e->mWBGain) Check(g >= 2048 && g <= 65535);
        for (uint32_t g : e->mLEDWPGain) Check(g >= 2048 && g <= 65535);
        // Only the upper limit is checked, so negative coefficients pass.
        for (int32_t m : e->mCCM) Check(m <= 16383);
        break;
      }
      default: {
        int v[2] = {in.Take<int>(), in.Take<int>()};
        e->SetFlickerDetectionResult(in.Take<uint8_t>() % 5, v, in.Take<int>(), in.Take<uint32_t>(), in.Take<uint32_t>(),
                                     in.Take<uint32_t>());
        // The confidence-like last argument is again a raw float, so NaN can reach the engine here
        // and stay for later frames.
        e->SetSceneClassificationHint(op & 0x80, in.Take<uint32_t>(), in.Take<float>());
        int32_t m1[9], m2[9];
        uint32_t k1, k2;
        e->GetCalibrationMatrix(&k1, &k2, m1, m2);
        break;
      }
    }
  }
  // The two guards start at kSize of their own record, so everything the engine may write is left
  // out of the comparison.
  for (size_t i = sAWBMetaData::kSize; i < rec.size(); ++i) Check(rec[i] == 0xA5);
  for (size_t i = sCIspMetaDataSharedAWB::kSize; i < host.size(); ++i) Check(host[i] == 0xA5);
  delete e;
  return 0;
}
