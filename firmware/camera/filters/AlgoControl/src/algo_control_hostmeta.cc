// The host metadata the algorithm control writes for each frame, the
// paired cameras' module table, the gathering of a pair's blocks, the
// finger-occlusion result, the ISP clock request and the frame's output
// change mark.
#include <cstring>
#include <initializer_list>

#include "algo_control_log.h"
#include "camera/algo_control.h"
#include "camera/proc_window_service.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/environment.h"

using hostmeta::CHostMetaView;

namespace {

constexpr unsigned kManualWB = 0, kManualCCM = 1;  // the manual control types of WB and CCM

// T sets how many bytes are written, so callers name it explicitly; another type would spill into
// the next field or leave part of this one. The section number k is translated by AlgoHostSection
// first.
template <class T>
void Put(CHostMetaView const& v, unsigned k, uint32_t at, T value) {
  v.Write(AlgoHostSection(k), at, value);
}
// A null source clears the range. The section is asked for its full extent in 64 bits, so the sum
// cannot wrap, and when it is not available nothing is written.
void PutBytes(CHostMetaView const& v, unsigned k, uint32_t at, void const* src, uint32_t n) {
  if (uint8_t* p = v.Section(AlgoHostSection(k), uint64_t{at} + n)) {
    if (src) {
      std::memcpy(p + at, src, n);
    } else {
      std::memset(p + at, 0, n);
    }
  }
}
template <class T>
T Get(CHostMetaView const& v, unsigned k, uint32_t at) {
  // Zero is the value to expect when the field cannot be read.
  T x{};
  v.Read(AlgoHostSection(k), at, &x);
  return x;
}
// Eight bytes, with each value cut to 16 bits: 70000 would be stored as 4464.
void PutRect16(CHostMetaView const& v, unsigned k, uint32_t at, sBTRect const& r) {
  Put<uint16_t>(v, k, at, static_cast<uint16_t>(r.x));
  Put<uint16_t>(v, k, at + 2, static_cast<uint16_t>(r.y));
  Put<uint16_t>(v, k, at + 4, static_cast<uint16_t>(r.width));
  Put<uint16_t>(v, k, at + 6, static_cast<uint16_t>(r.height));
}
void PutRect32(CHostMetaView const& v, unsigned k, uint32_t at, sBTRect const& r) {
  Put<uint32_t>(v, k, at, r.x);
  Put<uint32_t>(v, k, at + 4, r.y);
  Put<uint32_t>(v, k, at + 8, r.width);
  Put<uint32_t>(v, k, at + 12, r.height);
}

sBTRect Map(unsigned long ch, unsigned from, unsigned to, sBTRect const& in, uint32_t frame, bool still) {
  return AlgoMapRect(ch, from, to, in, frame, still);
}

// Limits the size alone; the position stays, so the result may still reach past the crop.
sBTRect Limited(sBTRect r, sBTRect const& crop) {
  if (r.width > crop.width) r.width = crop.width;
  if (r.height > crop.height) r.height = crop.height;
  return r;
}

// A rectangle shrunk to 1/1.1 of its size about its centre.
sBTRect Shrunk(sBTRect const& r) {
  // Rounded to the nearest pixel. A rectangle of 1100 by 550 at 0, 0 becomes 1000 by 500 at 50,
  // 25.
  uint32_t const w = static_cast<uint32_t>(r.width / 1.1 + 0.5), h = static_cast<uint32_t>(r.height / 1.1 + 0.5);
  return {r.x + (r.width - w) / 2, r.y + (r.height - h) / 2, w, h};
}

}  // namespace

// Gives an empty rectangle while there is no window service. A negative origin becomes 0 without a
// change of size: x -8 with width 100 comes back as x 0 with width 100, since sBTRect is unsigned.
sBTRect AlgoMapRect(unsigned long ch, unsigned from, unsigned to, sBTRect const& in, uint32_t frame, bool still) {
  CProcWindowService* pw = CProcWindowService::instance;
  if (!pw) return {};
  sProcWindowRect const i{static_cast<int32_t>(in.x), static_cast<int32_t>(in.y), in.width, in.height};
  sProcWindowRect o;
  pw->MapAbsoluteRect(ch, from, to, &i, &o, frame, still);
  return {static_cast<uint32_t>(o.x < 0 ? 0 : o.x), static_cast<uint32_t>(o.y < 0 ? 0 : o.y), o.width, o.height};
}

namespace {

// 1. The input words, once.
void InputWords(CHostMetaView const& v, sAlgoHostMetaSource const& m) {
  // Starting at 1 makes a failed read look like words already written. The first word goes to
  // offset 428, the one tested, and is known not to be zero, so a later call on the same block
  // leaves the words alone.
  uint32_t first = 1;
  if (v.Read(AlgoHostSection(0), 428, &first) && first == 0 && m.inputInfo[0]) {
    static constexpr uint32_t kAt[11] = {428, 424, 420, 464, 456, 448, 452, 484, 488, 612, 616};
    for (unsigned i = 0; i < 11; ++i) {
      // The field at offset 456 is 16 bits wide, the others 32.
      if (i == 4) {
        Put<uint16_t>(v, 0, kAt[i], static_cast<uint16_t>(m.inputInfo[i]));
      } else {
        Put<uint32_t>(v, 0, kAt[i], m.inputInfo[i]);
      }
    }
  }
}

// 2. The raw path's raw, noise and lux sections.
void RawSections(CHostMetaView const& v, sAlgoControlChDescr const& d, sAlgoHostReport const& r,
                 sAlgoBlockState const& b, uint8_t kind) {
  Put<uint16_t>(v, 7, 80, r.rsclReport);
  // The block state holds bypass bits while the host field is an enable, hence the inversion here
  // and in the later sections.
  Put<uint8_t>(v, 7, 62, !b.rnfBypass);
  Put<uint8_t>(v, 7, 66, d.raw.rnfKnob);
  Put<uint8_t>(v, 7, 72, r.rnfB0);
  Put<uint8_t>(v, 7, 75, r.rnfB1);
  Put<uint16_t>(v, 7, 76, static_cast<uint16_t>(r.rnfW[0]));
  Put<uint16_t>(v, 7, 152, static_cast<uint16_t>(r.rnfW[1]));
  Put<uint16_t>(v, 7, 154, static_cast<uint16_t>(r.rnfW[2]));
  Put<uint16_t>(v, 7, 78, static_cast<uint16_t>(r.rnfW[3]));
  Put<uint32_t>(v, 7, 84, r.rnfW[4]);
  Put<uint16_t>(v, 7, 134, r.rnfH[0]);
  Put<uint16_t>(v, 7, 136, r.rnfH[1]);
  Put<uint16_t>(v, 7, 138, r.rnfH[2]);
  Put<uint32_t>(v, 7, 140, r.rnfW[5]);
  Put<uint32_t>(v, 7, 148, r.rnfW[6]);
  // The records of the use cases lie 16 bytes apart, at 244, 260 and so on.
  for (unsigned uc = 0; uc < kAlgoUseCases; ++uc)
    PutBytes(v, 7, 244 + 16 * uc, &d.knobs.mbnr[uc], sizeof d.knobs.mbnr[uc]);
  Put<uint8_t>(v, 7, 243, kind);
  Put<uint8_t>(v, 7, 130, r.procReportByte);
  Put<uint8_t>(v, 7, 131, static_cast<uint8_t>(r.procReportWord));
  Put<uint16_t>(v, 7, 168, d.raw.zeroBias);

  Put<uint8_t>(v, 9, 2, r.nfA);
  Put<uint8_t>(v, 9, 5, r.nfB);
  Put<uint16_t>(v, 9, 164, r.nfH[0]);
  Put<uint16_t>(v, 9, 166, r.nfH[1]);
  Put<uint16_t>(v, 9, 168, r.nfH[2]);
  Put<uint32_t>(v, 9, 172, r.nfW[0]);
  Put<uint32_t>(v, 9, 176, r.nfW[1]);
  Put<uint32_t>(v, 9, 180, r.nfW[2]);
  Put<uint16_t>(v, 9, 160, r.nfH[3]);
  Put<uint8_t>(v, 9, 162, d.clr.nfKnob);
  Put<uint8_t>(v, 9, 184, r.clrReport);

  Put<uint32_t>(v, 1, 4108, r.luxLevel);
  Put<uint32_t>(v, 1, 4112, r.luxScaleSet ? 1u : 0u);
  for (unsigned i = 0; i < 5; ++i) Put<uint16_t>(v, 1, 4118 + 2 * i, d.clr.luxSuspended[i]);
  Put<uint8_t>(v, 1, 4188, d.isStill);
}

// 2. The raw path's keypoint section.
void Keypoints(unsigned long ch, CHostMetaView const& v, sAlgoHostReport const& r, uint32_t extraFrame) {
  // Without the service or a window for this frame the size stays 0, and the fields are written
  // from that.
  uint32_t w = 0, h = 0;
  if (CProcWindowService* pw = CProcWindowService::instance) {
    sProcWindowSize const* sz = pw->ProcWindowOutputSizeGet(ch, 12, extraFrame);
    if (sz) w = sz->width, h = sz->height;
  }
  Put<uint32_t>(v, 27, 0, 1);
  Put<uint8_t>(v, 27, 4, r.keyEnable);
  PutBytes(v, 27, 24, nullptr, 65);
  Put<uint8_t>(v, 27, 104, r.keyBytes[0]);
  Put<uint8_t>(v, 27, 105, r.keyBytes[1]);
  Put<uint16_t>(v, 27, 170, r.keyA);
  Put<uint16_t>(v, 27, 172, r.keyB);
  Put<uint16_t>(v, 27, 178, r.keyC);
  Put<uint16_t>(v, 27, 180, r.keyD);
  // The margin comes off both sides and the rest is divided into cells, in signed 64 bits so that
  // a margin larger than the window does not wrap. Width 1920 with margin 10 and 19 cells gives
  // 1900 / 19 = 100. A cell count of 0 gives 0.
  int64_t const gw = int64_t{w} - 2 * int64_t{r.keyA}, gh = int64_t{h} - 2 * int64_t{r.keyB};
  Put<uint16_t>(v, 27, 174, static_cast<uint16_t>(r.keyC ? gw / r.keyC : 0));
  Put<uint16_t>(v, 27, 176, static_cast<uint16_t>(r.keyD ? gh / r.keyD : 0));
  Put<uint16_t>(v, 27, 158, 4);
  Put<uint16_t>(v, 27, 160, 4);
  Put<uint16_t>(v, 27, 166, static_cast<uint16_t>(w));
  Put<uint16_t>(v, 27, 162, static_cast<uint16_t>((int64_t{w} - 8) / 5));
  Put<uint16_t>(v, 27, 168, static_cast<uint16_t>(h));
  Put<uint16_t>(v, 27, 164, static_cast<uint16_t>((int64_t{h} - 8) / 5));
  PutRect32(v, 27, 8, Map(ch, 17, 1, {0, 0, w, h}, extraFrame, false));
  PutBytes(v, 27, 106, r.keyParams, sizeof r.keyParams);
}

// 3. The pair's finger-occlusion result, side-by-side, the focus pixels.
void PairResult(CHostMetaView const& v, sAlgoHostReport& r, sAlgoSizeMeta const& sm, sAlgoImageSizes const& s,
                sAlgoFODResult const& fod) {
  // A finger-occlusion result is written once for each channel of the pair: the pending mark, set
  // by FODDataProcess, is cleared here, and frames after it get zeros until new data come.
  if (r.fodPending && (sm.pairMode & 0x0E)) {
    float ratio;
    std::memcpy(&ratio, &fod.ratioBits, sizeof ratio);
    // Goes out with 16 fraction bits: 1.5 becomes 98304. The range is checked first because
    // converting an out-of-range or NaN value to an integer is undefined in C++.
    double const scaled = static_cast<double>(ratio) * 65536.0;
    bool const ok = scaled > -2147483648.0 && scaled < 2147483648.0;  // NaN too is not
    Put<uint32_t>(v, 0, 596, fod.value);
    Put<int32_t>(v, 0, 600, ok ? static_cast<int32_t>(scaled) : 0);
    Put<uint8_t>(v, 0, 604, fod.flag);
    r.fodPending = 0;
  } else {
    Put<uint32_t>(v, 0, 596, 0);
    Put<int32_t>(v, 0, 600, 0);
    Put<uint8_t>(v, 0, 604, 0);
  }
  Put<uint8_t>(v, 0, 605, s.msK);
  if (r.pdpInUse[1]) Put<uint8_t>(v, 0, 73, 1);
}

// 4. The raw section of every frame.
void EveryFrameRaw(CHostMetaView const& v, sAlgoControlChDescr const& d, sAlgoHostReport const& r,
                   sAlgoHostMetaSource const& m, sAlgoBlockState const& b, uint8_t kind) {
  Put<uint8_t>(v, 7, 63, b.dpcEnabled);
  Put<uint8_t>(v, 7, 160, b.fpcEnabled[0] || b.fpcEnabled[1]);
  // With neither unit in use the field keeps what it had.
  if (r.pdpInUse[0]) {
    Put<uint8_t>(v, 7, 163, !b.pdpBypass[0]);
  } else if (r.pdpInUse[1]) {
    Put<uint8_t>(v, 7, 163, !b.pdpBypass[1]);
  }
  Put<uint16_t>(v, 7, 112, m.gainPair[0]);
  Put<uint16_t>(v, 7, 114, m.gainPair[1]);
  // Slots 0, 1 and 3 of the four gains are reported; slot 2 is left out.
  static constexpr unsigned kGain[3] = {0, 1, 3};
  uint32_t const wbMode = d.general.manualMode[kManualWB];
  // Manual mode 0 reports the frame's own gains. Mode 2 has a second set, used for stills and
  // reprocessed frames, and any other mode reports the one manual set.
  uint16_t const* wb = wbMode == 2 ? (kind ? d.manual.wbAlt : d.manual.wb) : wbMode == 0 ? m.wbGains : d.manual.wb;
  for (unsigned i = 0; i < 3; ++i) {
    Put<uint16_t>(v, 7, 122 + 2 * i, m.levelsB[kGain[i]]);
    Put<uint16_t>(v, 7, 116 + 2 * i, wb[kGain[i]]);
    Put<uint16_t>(v, 7, 88 + 2 * i, m.levelsA[kGain[i]]);
  }
  Put<uint32_t>(v, 7, 156, m.statusWord);
  Put<uint8_t>(v, 7, 128, m.hrOn && (m.hrMode >> 8 & 15) != 1);
  Put<uint8_t>(v, 7, 69, 0);
  Put<uint8_t>(v, 7, 61, !b.ctfBypass);
  int16_t const* ccm = d.general.manualMode[kManualCCM] == 0 ? m.ccm : d.manual.ccm;
  for (unsigned i = 0; i < 9; ++i) Put<uint16_t>(v, 7, 94 + 2 * i, static_cast<uint16_t>(ccm[i]));
  // Sixteen words in four groups of four, whose places are not contiguous: group 1, word 2 is
  // procWords[6] and goes to 348 + 8 = 356.
  static constexpr uint32_t kWords[4] = {312, 348, 364, 380};
  for (unsigned g = 0; g < 4; ++g)
    for (unsigned i = 0; i < 4; ++i) Put<uint32_t>(v, 7, kWords[g] + 4 * i, m.procWords[4 * g + i]);
}

// 7. Colour (the frame number's offset aside).
void Colour(CHostMetaView const& v, sAlgoControlChDescr const& d, sAlgoHostMetaSource const& m,
            sAlgoHostReport const& r, sAlgoSizeMeta const& sm, sAlgoBlockState const& b, bool pairActive) {
  Put<uint32_t>(v, 8, 0, r.gainReport[0]);
  if (sm.clrOutMode == 1) {
    // Multiplied in 64 bits and shifted down by 16: three gains of 256 give 16777216, stored as
    // 256.
    uint64_t const p = uint64_t{m.gainTriple[0]} * m.gainTriple[1] * m.gainTriple[2];
    Put<uint16_t>(v, 8, 4, static_cast<uint16_t>(p >> 16));
    Put<uint16_t>(v, 8, 550, m.hrOn ? static_cast<uint16_t>(m.hrGain >> 4) : 256);
  } else {
    Put<uint16_t>(v, 8, 4, static_cast<uint16_t>(r.gainReport[1]));
    Put<uint16_t>(v, 8, 550, static_cast<uint16_t>(r.gainReport[2]));
  }
  for (unsigned i = 0; i < 16; ++i) {
    // Scaled and range-checked like the finger-occlusion ratio; a value that does not fit becomes
    // 0.
    double const t = static_cast<double>(r.ctfTuning[i]) * 65536.0;
    Put<int32_t>(v, 8, 576 + 4 * i, t > -2147483648.0 && t < 2147483648.0 ? static_cast<int32_t>(t) : 0);
  }
  PutBytes(v, 8, 6, r.colourTables, 18);
  PutBytes(v, 8, 24, r.colourTables + 18, 12);
  // For origin 5 these two flags are left untouched in frames 0 and 1.
  if (!(m.frameOrigin == 5 && sm.frame <= 1)) {
    Put<uint8_t>(v, 8, 552, b.ltmBypass ? 0 : b.ltcEnable);
    Put<uint8_t>(v, 8, 554, !b.clutBypass);
  }
  // A paired channel without a crop leaves this byte alone. FillSlaveMetaData copies the same byte
  // from the other channel's block.
  if (!pairActive || sm.cropActive) Put<uint8_t>(v, 8, 553, (d.clr.ctfCtrl >> 3 & 1) || r.toneCurveFlag);
  Put<uint8_t>(v, 8, 641, 0);
  Put<uint8_t>(v, 8, 640, r.ltmMetaFlag);
  Put<uint8_t>(v, 8, 568, static_cast<uint8_t>(m.reportIndex));
}

// 11. The LTM region and grid.
void LtmGrid(CHostMetaView const& v, sAlgoControlChDescr const& d, sAlgoHostReport const& r, sAlgoImageSizes const& s,
             sAlgoHostMetaSource const& m, bool still) {
  if (m.frameOrigin != 5) Put<uint16_t>(v, 19, 0, 0);
  // When the LTM metadata are off, the region and grid fields are left as they were, not cleared.
  if (r.ltmMetaOn) {
    Put<uint16_t>(v, 6, 0, s.ltmRegion.x0);
    Put<uint16_t>(v, 6, 2, s.ltmRegion.x1);
    Put<uint16_t>(v, 6, 4, s.ltmRegion.y0);
    Put<uint16_t>(v, 6, 6, s.ltmRegion.y1);
    Put<int32_t>(v, 6, 12, s.ltmGridInUse.grid0);
    Put<int32_t>(v, 6, 16, s.ltmGridInUse.grid1);
    Put<uint16_t>(v, 6, 8, s.ltmGridInUse.blockWidth);
    Put<uint16_t>(v, 6, 10, s.ltmGridInUse.blockHeight);
  }
  uint16_t bw = 0, bh = 0;
  // The block size is reported for stills and is 0 otherwise. It is shifted by msK, cut to 16 bits
  // and scaled by crop over output: 64 with a shift of 1, a crop of 4000 and an output of 2000
  // gives 128 * 2 = 256. An output size of 0 gives 0 and avoids the division.
  if (still) {
    unsigned const k = s.msK;
    uint32_t const ow = d.bes.outW[2], oh = d.bes.outH[2];
    bw = static_cast<uint16_t>(ow ? ((uint32_t{s.ltmGridInUse.blockWidth} << k) & 0xFFFF) * uint64_t{d.bes.scalerCrop[2].width} / ow : 0);
    bh = static_cast<uint16_t>(oh ? ((uint32_t{s.ltmGridInUse.blockHeight} << k) & 0xFFFF) * uint64_t{d.bes.scalerCrop[2].height} / oh : 0);
  }
  Put<uint16_t>(v, 19, 35878, bw);
  Put<uint16_t>(v, 19, 35880, bh);
}

// 13. Curves: the tone curve off the raw path, the gamma table on it.
void Curves(CHostMetaView const& v, sAlgoControlChDescr const& d, sAlgoHostReport const& r, sAlgoBlockState const& b,
            bool rawPath) {
  if (!rawPath) {
    CBuffer const* t = d.heldToneCurve;
    // The copy starts zeroed, so a short or absent buffer leaves zeros at the end. The 514 bytes
    // from 36 stop just before the field at 550 that Colour writes.
    uint8_t curve[514] = {};
    if (t && t->Data(0)) std::memcpy(curve, t->Data(0), t->Size(0) < sizeof curve ? t->Size(0) : sizeof curve);
    PutBytes(v, 8, 36, curve, sizeof curve);
  } else if (r.gammaValid && !b.gammaBypass) {
    PutBytes(v, 8, 36, r.gammaTable, sizeof r.gammaTable);
    Put<uint8_t>(v, 8, 555, r.gammaFlag);
  } else {
    PutBytes(v, 8, 36, nullptr, 514);
  }
}

// 14. Crops in the sensor's domain, by the processing mode.
void SensorCrops(unsigned long ch, CHostMetaView const& v, sAlgoHostReport const& r, sAlgoHostMetaSource const& m,
                 sAlgoSizeMeta const& sm, bool still) {
  // Mode 2 reports the crop as it stands. Mode 1 moves it by the sensor crop's origin and takes
  // the raw size. The others map the frame's crops between windows and limit their size to the
  // crop.
  if (r.camProcMode == 2) {
    PutRect16(v, 0, 652, sm.cropRect);
    PutRect16(v, 0, 676, sm.cropRect);
  } else if (r.camProcMode == 1) {
    sBTRect const c{sm.sensorCropRect.x + sm.cropRect.x, sm.sensorCropRect.y + sm.cropRect.y, sm.rawSize[0],
                    sm.rawSize[1]};
    PutRect16(v, 0, 652, c);
    PutRect16(v, 0, 676, c);
  } else {
    sBTRect a = m.frameCrop;
    // The margin taken off for VIS applies to the first rectangle of a preview; the second one and
    // stills keep their full size.
    if (r.visOn && !still) a = Shrunk(a);
    PutRect16(v, 0, 652, Limited(Map(ch, 5, 0, a, sm.frame, still), sm.cropRect));
    PutRect16(v, 0, 676, Limited(Map(ch, 5, 0, m.frameCrop2, sm.frame, still), sm.cropRect));
  }
}

// 15. Motion (x 10^6; the first x 10^3).
void Motion(CHostMetaView const& v, sAlgoHostMetaSource const& m) {
  auto micro = [](float f, double scale) {
    double const x = static_cast<double>(f) * scale;
    return x > -2147483648.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : 0;
  };
  Put<int32_t>(v, 30, 20, micro(m.motionData[0], 1000.0));
  static constexpr uint32_t kMotionAt[] = {76, 80, 52, 56, 24, 28, 32, 36, 40, 44, 48, 64, 68, 72};
  static constexpr unsigned kMotionSlot[] = {3, 4, 5, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  // The two tables run in parallel, so an entry added to one needs its partner in the other. Entry
  // 2, for instance, writes slot 5 to offset 52, and 0.25 goes out as 250000.
  for (unsigned i = 0; i < sizeof kMotionAt / sizeof kMotionAt[0]; ++i)
    Put<int32_t>(v, 30, kMotionAt[i], micro(m.motionData[kMotionSlot[i]], 1000000.0));
  uint16_t count;
  // Slot 9 is declared as a float but carries a 16-bit count in its bytes, so the bytes are
  // copied; a numeric conversion would give another value.
  std::memcpy(&count, &m.motionData[9], sizeof count);
  Put<uint16_t>(v, 30, 60, count);
}

// 16. The processing rectangle and the still crop's shift.
void ProcessingRect(unsigned long ch, CHostMetaView const& v, sAlgoImageSizes const& s, sAlgoSizeMeta const& sm,
                    bool still) {
  // A still's rectangle is moved by the crop's origin, while a preview's is mapped between
  // windows. Offsets 728 and 730 carry the size before that mapping.
  if (sm.clrOutMode == 2 || sm.clrOutMode == 3) {
    sBTRect const p = still ? sBTRect{s.procRect.x + sm.cropRect.x, s.procRect.y + sm.cropRect.y, s.procRect.width,
                                      s.procRect.height}
                            : Limited(Map(ch, 5, 0, s.procRect, sm.frame, false), sm.cropRect);
    PutRect16(v, 0, 716, p);
    Put<uint16_t>(v, 0, 728, static_cast<uint16_t>(s.procRect.width));
    Put<uint16_t>(v, 0, 730, static_cast<uint16_t>(s.procRect.height));
  } else {
    // Cleared explicitly, so values from an earlier use of the block are not taken for this
    // frame's.
    PutBytes(v, 0, 716, nullptr, 8);
    PutBytes(v, 0, 728, nullptr, 4);
  }
  Put<uint32_t>(v, 0, 724, 0);
  Put<uint32_t>(v, 0, 740, 0);
  if (still) {
    Put<uint16_t>(v, 0, 744, static_cast<uint16_t>(s.stillCropShift.width));
    Put<uint16_t>(v, 0, 746, static_cast<uint16_t>(s.stillCropShift.height));
    // The shift is added in 64 bits because dx and dy may be negative.
    PutRect16(v, 0, 732,
              {static_cast<uint32_t>(s.stillCropShift.dx + static_cast<int64_t>(sm.cropRect.x)),
               static_cast<uint32_t>(s.stillCropShift.dy + static_cast<int64_t>(sm.cropRect.y)),
               s.stillCropShift.width, s.stillCropShift.height});
  } else {
    Put<uint32_t>(v, 0, 744, 0);
    PutBytes(v, 0, 732, nullptr, 8);
  }
}

// 17. The rectangles of section 1 in the sensor's domain.
void Section1Rects(unsigned long ch, CHostMetaView const& v, sAlgoControlChDescr const& d, sAlgoHostReport const& r,
                   sAlgoImageSizes const& s, sAlgoSizeMeta const& sm, bool still) {
  // The LTM region in the sensor's domain, which bounds the three rectangles below.
  sBTRect const L = Map(ch, 4, 0,
                        {s.ltmRegion.x0, s.ltmRegion.y0, uint32_t{s.ltmRegion.x1} - s.ltmRegion.x0,
                         uint32_t{s.ltmRegion.y1} - s.ltmRegion.y0},
                        sm.frame, still);
  // For a still, the common part of its scaler crop and the frame's crop is found first and then
  // made relative to that crop's origin.
  sBTRect C = still ? AlgoFindCommonRect(d.bes.scalerCrop[2], sm.cropRect) : d.bes.scalerCrop[0];
  if (still) C.x -= sm.cropRect.x, C.y -= sm.cropRect.y;
  if (!still && r.visOn) C = Shrunk(C);
  // An empty clip rectangle counts as no clipping. The largest possible rectangle then stands in
  // for it, so the intersections below need no separate case.
  bool const clip = r.clipOn && r.clipRect.width && r.clipRect.height;
  sBTRect const K = clip ? Map(ch, 6, 0, r.clipRect, sm.frame, still) : sBTRect{0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  Put<uint8_t>(v, 1, 4189, r.clipOn);
  uint32_t gdc;
  // The bit pattern is copied, not a converted number.
  std::memcpy(&gdc, &r.maxGdcStrength, sizeof gdc);
  Put<uint32_t>(v, 1, 4276, gdc);
  sBTRect A{}, B{}, Cp{};
  // A still fills the first rectangle even with output 0 disabled. The rectangle of an output that
  // is off stays zero.
  if (d.bes.outEnable[0] || still) A = AlgoFindCommonRect(AlgoFindCommonRect(Map(ch, 5, 0, C, sm.frame, still), L), K);
  if (d.bes.outEnable[1]) B = AlgoFindCommonRect(AlgoFindCommonRect(Map(ch, 5, 0, d.bes.scalerCrop[1], sm.frame, still), L), K);
  // This one is bounded by the LTM region but not by the clip rectangle.
  if (d.clr.clrOutEnable) Cp = AlgoFindCommonRect(Map(ch, 5, 0, s.procRect, sm.frame, still), L);
  PutRect32(v, 1, 4192, Limited(A, sm.cropRect));
  PutRect32(v, 1, 4208, Limited(B, sm.cropRect));
  PutRect32(v, 1, 4224, Limited(Cp, sm.cropRect));
}

}  // namespace

// Fills one frame's host block from the channel's state and the frame's own values. It also
// changes the channel's report record: the pending finger-occlusion mark is used up and the
// frame-number offset updated, so calling it twice for a frame can give different results.
void CAlgoControl::UpdateHostMetaData(unsigned long ch, sAlgoHostMetaSource const& m, sAlgoSizeMeta const& sm,
                                      CHostMetaView const& v, uint8_t frameKind, uint32_t extraFrame, bool rawPath) {
  if (ch >= mChannelCount || !v.Valid()) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoHostReport& r = d.host;
  sAlgoImageSizes const& s = d.sizes;
  sAlgoBlockState b{};
  // Blocks start out as bypassed, so any that HostBlockState does not fill in is reported as off.
  b.rnfBypass = b.pdpBypass[0] = b.pdpBypass[1] = b.ctfBypass = b.ltmBypass = b.gammaBypass = b.clutBypass = 1;
  HostBlockState(ch, &b);
  // Reprocessing takes precedence: 2 for it, otherwise 1 for a still and 0 for a preview.
  uint8_t const kind = m.reprocessKind ? 2 : d.isStill;
  bool const still = d.isStill != 0;
  bool const pairActive = mDualSync.active && (mDualSync.channelMask >> ch & 1);

  InputWords(v, m);
  if (rawPath) {
    RawSections(v, d, r, b, kind);
    Keypoints(ch, v, r, extraFrame);
  }
  PairResult(v, r, sm, s, mFODResult);
  EveryFrameRaw(v, d, r, m, b, kind);
  // 5. Timing.
  Put<uint32_t>(v, 4, 148, m.timingWords[0]);
  Put<uint32_t>(v, 4, 152, m.timingWords[1]);
  Colour(v, d, m, r, sm, b, pairActive);
  if (sm.cropActive) {
    // The subtraction may wrap, and the signed cast makes it a negative offset: frame 5 with base
    // 8 is written as -3.
    r.frameNumberOffset = sm.frame - r.frameNumberBase;
    Put<int32_t>(v, 8, 564, static_cast<int32_t>(r.frameNumberOffset));
  } else {
    // A channel without a crop reports the offset kept by the pair's master, or its own while no
    // valid master is known.
    uint32_t const master = mDualSync.masterKnown && mDualSync.masterChannel < mChannelCount ? mDualSync.masterChannel : ch;
    Put<int32_t>(v, 8, 564, static_cast<int32_t>(mChDescr[master].host.frameNumberOffset));
  }
  // 8, 9.
  Put<uint16_t>(v, 54, 2, m.hrOn);
  if (frameKind == 2 || frameKind == 3) {
    uint16_t const cw = static_cast<uint16_t>(sm.cropRect.width), ch16 = static_cast<uint16_t>(sm.cropRect.height);
    Put<uint32_t>(v, 0, 404, 0);
    for (uint32_t at : {408u, 412u, 496u}) Put<uint16_t>(v, 0, at, cw);
    for (uint32_t at : {410u, 414u, 498u}) Put<uint16_t>(v, 0, at, ch16);
    Put<uint32_t>(v, 0, 492, 0);
  }
  // 10. Vision: the wide word above an aspect of 1.4 (compared in integers).
  Put<uint16_t>(v, 32, 0, static_cast<uint16_t>(r.visionReport[0]));
  // 1920 by 1080 gives 19200 against 15120 and is wide; 1440 by 1080 gives 14400 and is not.
  // Integers avoid rounding at the limit.
  bool const wide = uint32_t{d.bes.outW[0]} * 10 > uint32_t{d.bes.outH[0]} * 14;
  Put<uint16_t>(v, 32, 2, static_cast<uint16_t>(r.visionReport[wide ? 2 : 1]));
  PutBytes(v, 32, 1437700, r.visionTableValid ? r.visionTable : nullptr, sizeof r.visionTable);
  LtmGrid(v, d, r, s, m, still);
  // 12. Without LTM data of the frame the colour section's LTM bytes are cleared.
  if (!d.heldLTM || d.mp.mpMode == 3 || d.mp.mpMode == 4) PutBytes(v, 8, 642, nullptr, 66);
  Curves(v, d, r, b, rawPath);
  SensorCrops(ch, v, r, m, sm, still);
  Motion(v, m);
  ProcessingRect(ch, v, s, sm, still);
  Section1Rects(ch, v, d, r, s, sm, still);
  // 18.
  PutBytes(v, 58, 0, r.auxHostRecord, sizeof r.auxHostRecord);
}

// Adds a paired channel's values to the master's block: a few fields directly, the rest as a new
// row of the module table. It returns true once the row is written, but the direct copies stay
// even when the table has no room.
bool CAlgoControl::FillSlaveMetaData(CHostMetaView const& dst, CHostMetaView const& src, uint8_t frameKind,
                                     unsigned long ch) {
  if (!dst.Valid() || !src.Valid() || ch >= mChannelCount) return false;
  if (mDualSync.masterChannel != mDualSync.slaveChannel) {
    Put<uint16_t>(dst, 0, 40, Get<uint16_t>(src, 0, 40));
    Put<uint8_t>(dst, 0, 42, Get<uint8_t>(src, 0, 42));
    Put<uint32_t>(dst, 2, 16, Get<uint32_t>(src, 2, 16));
    Put<uint32_t>(dst, 2, 32, Get<uint32_t>(src, 2, 32));
  }
  if (dst.Section(AlgoHostSection(8), 554) && src.Section(AlgoHostSection(8), 554))
    Put<uint8_t>(dst, 8, 553, Get<uint8_t>(src, 8, 553));
  // The module table: at most three entries.
  uint8_t* t = dst.Section(AlgoHostSection(34), kAlgoHostModuleCount + 4);
  if (!t) return false;
  uint32_t n;
  // The count stands behind the rows and is read bytewise. It is checked before it is used as an
  // index, so a damaged count cannot place a row outside the table.
  std::memcpy(&n, t + kAlgoHostModuleCount, sizeof n);
  if (n >= kAlgoHostModules) {
    ALGO_ERR("ch=%lu: module table full (%u entries), not added", ch, static_cast<unsigned>(n));
    return false;
  }
  uint32_t const count = n + 1;
  std::memcpy(t + kAlgoHostModuleCount, &count, sizeof count);
  // The new row goes behind the existing ones and is cleared first, so the bytes not written below
  // read as zero.
  uint8_t* e = t + kAlgoHostModuleBytes * n;
  std::memset(e, 0, kAlgoHostModuleBytes);
  // Writes as many bytes as the value's type has, so the casts and Get types below fix the width
  // of each field.
  auto at = [e](uint32_t off, auto value) { std::memcpy(e + off, &value, sizeof value); };
  at(0, uint16_t{1});
  at(2, Get<uint16_t>(src, 0, 388));
  at(4, Get<uint32_t>(src, 0, 520));
  at(8, Get<uint32_t>(src, 0, 592));
  at(50, static_cast<uint8_t>(mChDescr[ch].stillReq == 0));
  at(398, static_cast<uint16_t>(ch));
  static constexpr uint32_t kS0[][2] = {{12, 360}, {16, 348}, {20, 352}, {24, 356}, {28, 420}, {32, 24},
                                        {36, 364}, {116, 524}, {120, 528}, {124, 612}, {128, 616}, {132, 428}};
  // Each pair is the offset in the row, then the offset in section 0 of the source.
  for (auto const& p : kS0) at(p[0], Get<uint32_t>(src, 0, p[1]));
  unsigned const o = frameKind == 2 ? 2 : 0;
  at(40, mChDescr[ch].bes.outW[o]);
  at(42, mChDescr[ch].bes.outH[o]);
  at(44, Get<uint16_t>(src, 2, 4));
  // Stored twice: in full at 400, and its low 16 bits at 46.
  uint32_t const ae = Get<uint32_t>(src, 2, 5252);
  at(400, ae);
  at(46, static_cast<uint16_t>(ae));
  at(48, Get<uint16_t>(src, 2, 8));
  at(52, Get<uint32_t>(src, 2, 0));
  at(56, Get<uint16_t>(src, 2, 1720));
  at(58, Get<uint16_t>(src, 2, 588));
  at(60, Get<uint32_t>(src, 2, 28));
  at(64, Get<uint32_t>(src, 2, 584));
  // Read from the destination on purpose of order: when master and slave differ, the copy near the
  // top has already put the source's value there.
  at(76, Get<uint32_t>(dst, 2, 16));
  at(51, Get<uint8_t>(src, 0, 40));
  at(68, Get<uint32_t>(src, 2, 36));
  at(72, Get<uint32_t>(src, 3, 2728));
  at(80, Get<uint16_t>(src, 3, 26));
  at(180, Get<uint32_t>(src, 3, 2748));
  at(84, Get<uint32_t>(src, 3, 2736));
  at(88, Get<uint32_t>(src, 3, 3360));
  src.CopyOut(AlgoHostSection(3), 3364, e + 92, 24, 24);
  return true;
}

// Collects a pair's blocks in the master's buffer. The master's frame opens a new round and takes
// a reference to its buffer; the other channels then add their rows, and the reference is dropped
// when the expected number has come.
void CAlgoControl::HostMetaGather(unsigned long ch, CBuffer* host, uint8_t pairMode, uint8_t frameKind) {
  if (ch >= mChannelCount || !(mDualSync.active && (mDualSync.channelMask >> ch & 1))) return;
  if (mDualSync.masterKnown && mDualSync.masterChannel == ch) {
    // A round that was never completed is dropped here, otherwise its buffer would stay
    // referenced.
    Release(mHeldHostMeta);
    mHeldMask = mHeldCount = 0;
    // The mask lets counts of 2 or more through, so a frame on its own opens no round.
    if ((pairMode & 0x0E) && host) {
      Retain(host);
      mHeldHostMeta = host;
      mHeldMask = 1u << ch;
      mHeldCount = 1;
    }
    return;
  }
  // A channel that comes before the master's frame, or a second time in one round, is ignored.
  if (!mHeldHostMeta || (mHeldMask >> ch & 1) || !host) return;
  CHostMetaView const dst(mHeldHostMeta->Data(0), mHeldHostMeta->Size(0));
  CHostMetaView const src(host->Data(0), host->Size(0));
  FillSlaveMetaData(dst, src, frameKind, ch);
  mHeldMask |= 1u << ch;
  // Counted even if no row could be added, so a full table does not keep the buffer held. With
  // pair mode 2, the master makes 1 and the next channel 2, which ends the round.
  if (++mHeldCount >= (pairMode & 15u)) {
    Release(mHeldHostMeta);
    mHeldMask = mHeldCount = 0;
  }
}

void CAlgoControl::FODDataProcess(unsigned long ch, unsigned long length, void const* data) {
  // The result is 9 bytes: u16, u32 ratio bits at 4, u8 at 8.
  if (!data || length < 9) {
    ALGO_ERR("ch=%lu: finger-occlusion data of %lu bytes, 9 needed", ch, length);
    return;
  }
  uint8_t const* p = static_cast<uint8_t const*>(data);
  std::memcpy(&mFODResult.value, p, 2);
  std::memcpy(&mFODResult.ratioBits, p + 4, 4);
  mFODResult.flag = p[8];
  // Each channel of an active pair gets its own mark, so each one reports the result once in its
  // next block. Without an active pair no channel is marked.
  for (unsigned long c = 0; c < mChannelCount; ++c)
    if (mDualSync.active && (mDualSync.channelMask >> c & 1)) mChDescr[c].host.fodPending = 1;
}

void CAlgoControl::ISPPowerControl() {
  unsigned int disabled = 0;
  // A non-zero boot argument 5 turns this control off; if it cannot be read, the control stays on.
  if (CEnvironment::instance && CEnvironment::instance->BootArg(5, &disabled) == 0 && disabled) return;
  // A locked clock is left at its present setting.
  if (!mClock || mClock->Locked()) return;
  // The count is shared by the channels, so the request for stills stays until none is outstanding
  // on any of them.
  if (mStillOutstanding) {
    mClock->Request(2);
  } else {
    mClock->RequestDefault();
  }
}

void CAlgoControl::OutputChangeConsume(unsigned long ch, uint32_t frame) {
  if (ch >= mChannelCount) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  // A configuration change is handed to one frame: the mark is cleared here and the frame's number
  // kept, so later frames do not report it again.
  if (!d.bes.configChanged) return;
  d.bes.configChanged = 0;
  d.outChangeFrame = frame;
  d.outChangeFlag = 1;
}

void CAlgoControl::PairFOVToHost(unsigned long ch, sAlgoSizeMeta const& sm, CHostMetaView const& v) {
  if (ch >= mChannelCount || !v.Valid()) return;
  bool const pairActive = mDualSync.active && (mDualSync.channelMask >> ch & 1);
  int16_t out[8] = {};
  CProcWindowService* pw = CProcWindowService::instance;
  // Other channels, and channel 0 without a pair or the service, write eight zeros.
  if (ch == 0 && pairActive && pw && mChannelCount > 1) {
    // Channel 1's field of view in channel 0's frame, in thousandths.
    float corners[4][2] = {};
    pw->GetRelativeFOV(1, 0, 2, mChDescr[1].sizes.procFrameId, mChDescr[0].sizes.procFrameId, sm.pairZoom[1],
                       corners);
    for (unsigned k = 0; k < 8; ++k) {
      double const t = static_cast<double>(corners[k / 2][k % 2]) * 1000.0;
      // Held within 16 bits before the cast: 0.5 becomes 500, 40.0 would be 40000 and becomes
      // 32767, and NaN, which is not equal to itself, becomes 0.
      out[k] = !(t == t) ? 0 : t >= 32767.0 ? 32767 : t <= -32768.0 ? -32768 : static_cast<int16_t>(t);
    }
  }
  PutBytes(v, 0, 564, out, sizeof out);
}
