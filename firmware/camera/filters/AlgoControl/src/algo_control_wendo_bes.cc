// The newest generation's back-end scaler set-up: the main scaler's crop,
// size and format for the frame's main output, the auxiliary scaler (the
// host's auxiliary stream, or the pyramid from the main image or the
// colour block's output), the pyramid levels, the warp line modes and the
// two scalers' routing. A replayed frame takes its geometry from the host
// metadata, clipped to the frame; a zero size from the host is refused.
#include <cstddef>
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control_wendo.h"
#include "camera/proc_window_service.h"

#undef ALGO_SOURCE
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

constexpr uint32_t kNoFormat = 0xFFFFFFFF;

uint32_t BesDmaFormat(uint32_t code) {
  static constexpr uint32_t kTable[7] = {16, 18, 17, 19, 20, 21, 5};
  return code < 7 ? kTable[code] : kNoFormat;
}

uint32_t PyramidSourceFormat(uint32_t clr) {
  switch (clr) {
    case 18:
    case 19: return 5;
    case 25: return 3;
    case 27: return 1;
    default: return 4;
  }
}

uint32_t ClrPyramidDma(uint32_t clr) {
  switch (clr) {
    case 0: return 20;
    case 1: return 16;
    case 18:
    case 19: return 21;
    case 25: return 19;
    case 26: return 17;
    case 27: return 18;
    default: return kNoFormat;
  }
}

bool Tiled(uint32_t format) { return format >= 4 && format <= 6; }

}  // namespace

// What BESSetup's steps share: the channel, its scaler driver, the
// frame's record and kind, the paths the frame takes, and what the main
// output leaves for the pyramid, the routing and the host's stream.
struct CAlgoControlWendo::sBESFrame {
  sAlgoWendoCh& w;
  IAlgoBESDriver* b;
  sAlgoFrameMetaWendo const& m;
  uint8_t kind;
  unsigned k;  // the output the main image takes: 2 for a still, else 0
  bool pathGDC, cascade, reducedTaps;
  uint32_t lineMode;
  bool replay = false;
  bool mainRan = false, pyramidFromOut1 = false;
  uint32_t dmaFormat = 16;
  uint32_t mainScaler = 0;
  sAlgoRect rect{};
  uint32_t outW = 0, outH = 0;
};

void CAlgoControlWendo::BESSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoBESDriver* b = w.bes;
  if (!b) return;
  sAlgoFrameMetaWendo const m = MetaOf(src);
  uint8_t const kind = FrameKind(x);
  uint32_t const lineWidth = w.besInWidth;
  unsigned const k = kind == 2 ? 2 : 0;
  bool const pathGDC = w.tileGDCEnable[w.inPass ? 1 : 0] != 0;
  bool const lastPass = !w.multiPass || w.passIndex + 1u == kPassCount[w.passMode];
  bool const cascade = (w.auxCascade == 1 || (w.auxCascade == 2 && pathGDC)) && lastPass;
  w.meshValid = 0;
  w.besInterleave = 0;
  uint32_t const lineMode = lineWidth <= 1024 ? 2 : lineWidth <= 2048 ? 1 : 0;
  w.besLineMode = static_cast<uint8_t>(lineMode);
  bool const reducedTaps = lineWidth > 2048 && w.frameTileGDC && w.gdcM3Mode;
  if (w.besBothOutputs && m.mdOutputMode == 4) w.outputEnable[1] = DecimationSlotReady(17, m.base.tm.frame, 1.0f, true);
  b->EnableScaler(true, 0);
  b->EnableScaler(true, 1);
  sBESFrame f{w, b, m, kind, k, pathGDC, cascade, reducedTaps, lineMode};

  // A replayed frame: the geometry the host recorded with it.
  f.replay = m.mdCaptureType == 5 || m.mdCaptureType == 6;
  if (f.replay && dst) BESReplayGeometry(ch, f, dst);

  f.mainScaler = k == 1 ? 1 : 0;
  if (kind != 3) {
    if (kind == 2 || w.outputEnable[k]) BESMainOutput(ch, f);
    BESPyramidFromMain(f);
    if (f.mainRan) BESMainRouting(f);
    if (w.outputEnable[1] && !f.replay) BESHostAuxOutput(ch, f);
    if (w.frameTileGDC && !pathGDC && m.mdFullFrameWarp) BESFullFrameWarp(ch, f);
    if (!w.outputEnable[1] && !pathGDC && w.genPyramid) BESPyramidFromColour(f);
    BESPyramidLevels(f);
  }
  BESWarpLines(f);
  BESMeshSetup(ch, src, dst, x);
  BESAuxRouting(f);
  // Whether the frame's pyramid goes out to the AI camera (the set-up
  // above may have dropped it), and the pyramid's window for the frame
  // (crop 9 and size 8 of the processing windows: the AI camera's output
  // size and its objects' mapping).
  uint8_t const out = w.genPyramid ? 1 : 0;
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, base.tm.pyramidOutEnable), &out, sizeof out);
  CProcWindowService* pw = CProcWindowService::instance;
  if (!w.genPyramid || !pw) return;
  sProcWindowRect crops[CProcWindowService::kCrops] = {};
  sProcWindowSize sizes[CProcWindowService::kSizes] = {};
  crops[9] = {w.pyrCrop.x, w.pyrCrop.y, w.pyrCrop.width, w.pyrCrop.height};
  sizes[8] = {w.pyrSource.width, w.pyrSource.height};
  pw->ProcWindowSet(ch, m.base.tm.frame, crops, sizes, true, 1u << 9, 1u << 8, 0, 0, false, false, false, false);
}

// The geometry the host recorded with a replayed frame: crops, output
// sizes, format and chroma siting of its scaler output section.
void CAlgoControlWendo::BESReplayGeometry(unsigned long ch, sBESFrame& f, CBuffer* dst) {
  sAlgoWendoCh& w = f.w;
  IAlgoBESDriver* const b = f.b;
  hostmeta::CHostMetaView const v(dst->Data(0), dst->Size(0));
  uint8_t const* so = v.Section(hostmeta::kScalerOutput);
  uint8_t const* fi = v.Section(hostmeta::kFrameInfo);
  if (so && fi && LoadField<uint16_t>(so + 2) == 4) {
    auto rect = [&](uint32_t at) {
      sAlgoRect r{LoadField<uint16_t>(fi + at), LoadField<uint16_t>(fi + at + 2), LoadField<uint16_t>(fi + at + 4), LoadField<uint16_t>(fi + at + 6)};
      // Clipped to the image entering the back end; a zero size stays 0
      // and produces no output.
      uint32_t const W = w.besInWidth, H = w.besInHeight;
      if (W && H) {
        if (static_cast<uint32_t>(r.x) >= W || static_cast<uint32_t>(r.y) >= H) r = {0, 0, 0, 0};
        if (r.width > W - r.x) r.width = W - r.x;
        if (r.height > H - r.y) r.height = H - r.y;
      }
      return r;
    };
    uint16_t const outW = LoadField<uint16_t>(so + 4), outH = LoadField<uint16_t>(so + 6);
    if (LoadField<uint32_t>(so + 0x1054) == 0 || LoadField<uint32_t>(so + 0x1058) == 0) {
      w.besCrop[0] = rect(fi[0x295] ? 0x1B4 : 0x34);
      w.besOutWidth[0] = outW;
      w.besOutHeight[0] = outH;
    } else {
      unsigned const j = w.inPass ? 2 : 0;
      w.besCrop[j] = rect(0x34);
      uint16_t const limW = LoadField<uint16_t>(fi + 0x1F0), limH = LoadField<uint16_t>(fi + 0x1F2);
      w.besOutWidth[j] = static_cast<uint16_t>(w.besCrop[j].width < limW ? w.besCrop[j].width : limW);
      w.besOutHeight[j] = static_cast<uint16_t>(w.besCrop[j].height < limH ? w.besCrop[j].height : limH);
    }
    w.besCrop[1] = rect(0x1B4);
    w.besOutExtraLines[0] = v.Version() >= 10 ? LoadField<uint16_t>(so + 0x1020) : 0;
    switch (LoadField<uint16_t>(so)) {
      case 0: w.besOutFormat[0] = 4; break;
      case 1: w.besOutFormat[0] = 0; break;
      case 18: w.besOutFormat[0] = 5; break;
      case 27: w.besOutFormat[0] = 1; break;
      default: break;
    }
    w.besChromaH[0] = so[0x102A];
    w.besChromaV[0] = so[0x102B];
    b->EnableScaler(false, 1);
  }
  HostRefusals(ch, v);
}

// The main output: its crop (a still's crop inside the scaler crop, the
// whole input for a crop no command set, the replayed output's own size),
// start, sizes and format.
void CAlgoControlWendo::BESMainOutput(unsigned long ch, sBESFrame& f) {
  sAlgoWendoCh& w = f.w;
  IAlgoBESDriver* const b = f.b;
  sAlgoFrameMetaWendo const& m = f.m;
  uint8_t const kind = f.kind;
  unsigned const k = f.k;
  uint32_t const mainScaler = f.mainScaler;
  bool const reducedTaps = f.reducedTaps;
  sAlgoRect& rect = f.rect;
  uint32_t& outW = f.outW;
  uint32_t& outH = f.outH;
  uint32_t& dmaFormat = f.dmaFormat;
  f.mainRan = true;
  sAlgoRect const& crop = w.besCrop[k];
  if (kind == 2 && (m.mdStillCropW != m.mdFrameWidth || m.mdStillCropH != m.mdFrameHeight)) {
    int64_t const x0 = m.mdStillCropX > crop.x ? m.mdStillCropX : crop.x;
    int64_t const y0 = m.mdStillCropY > crop.y ? m.mdStillCropY : crop.y;
    int64_t const x1a = static_cast<int64_t>(m.mdStillCropX) + m.mdStillCropW, x1b = static_cast<int64_t>(crop.x) + crop.width;
    int64_t const y1a = static_cast<int64_t>(m.mdStillCropY) + m.mdStillCropH, y1b = static_cast<int64_t>(crop.y) + crop.height;
    int64_t const x1 = x1a < x1b ? x1a : x1b, y1 = y1a < y1b ? y1a : y1b;
    uint32_t const iw = x1 > x0 ? static_cast<uint32_t>(x1 - x0) : 0, ih = y1 > y0 ? static_cast<uint32_t>(y1 - y0) : 0;
    rect = {static_cast<int32_t>(x0 - m.mdStillCropX), static_cast<int32_t>(y0 - m.mdStillCropY), iw, ih};
    outW = crop.width ? static_cast<uint32_t>(static_cast<uint64_t>(iw) * w.besOutWidth[2] / crop.width) : 0;
    outH = crop.height ? static_cast<uint32_t>(static_cast<uint64_t>(ih) * w.besOutHeight[2] / crop.height) : 0;
  } else if (!w.vioReplay) {
    // An output whose crop no command set (an empty crop) scales the
    // whole image entering the back end: an empty crop would program
    // no step and the output would never be written.
    rect = crop.width && crop.height ? crop : sAlgoRect{0, 0, w.besInWidth, w.besInHeight};
    outW = w.besOutWidth[k];
    outH = w.besOutHeight[k];
  } else {
    rect = {0, 0, w.besOutWidth[k], w.besOutHeight[k]};
    outW = w.besOutWidth[k];
    outH = w.besOutHeight[k];
  }
  w.besMainRect = rect;
  b->SetScalerCropStart(static_cast<uint32_t>(rect.x), static_cast<uint32_t>(rect.y), mainScaler);
  if (mainScaler == 0 && w.frameTileGDC) {
    UpdateGDCMetaInfo(ch, m, rect, outW, outH);
    dmaFormat = 20;
  }
  if (w.vioReplay) dmaFormat = BesDmaFormat(w.besOutFormat[k]);
  b->SetOutputPictureSizeFormat(rect.width, rect.height, outW, outH, w.besOutExtraLines[k], w.besOutFormat[k],
                                w.besChromaH[k], w.besChromaV[k], mainScaler, true, w.besSharpness, dmaFormat,
                                reducedTaps && mainScaler == 0);
}

// The auxiliary scaler for the pyramid only, from the main image (off
// when the host's stream or a still takes the scaler).
void CAlgoControlWendo::BESPyramidFromMain(sBESFrame& f) {
  sAlgoWendoCh& w = f.w;
  IAlgoBESDriver* const b = f.b;
  uint8_t const kind = f.kind;
  bool const cascade = f.cascade;
  sAlgoRect const& rect = f.rect;
  uint32_t const outW = f.outW, outH = f.outH, dmaFormat = f.dmaFormat;
  if (kind != 2 && w.genPyramid && !w.outputEnable[1]) {
    uint32_t cx = static_cast<uint32_t>(rect.x), cy = static_cast<uint32_t>(rect.y);
    uint32_t inW = rect.width, inH = rect.height, tW = outW, tH = outH;
    if (cascade) {
      cx = cy = 0;
      inW = outW;
      inH = outH;
    }
    if (w.clrProcOutActive) {
      sAlgoRect const& c = w.clrProcCrop[2];
      cx = static_cast<uint32_t>(c.x);
      cy = static_cast<uint32_t>(c.y);
      tW = c.width;
      tH = c.height;
      inW = w.besInWidth > 2 * cx ? w.besInWidth - 2 * cx : 0;
      inH = w.besInHeight > 2 * cy ? w.besInHeight - 2 * cy : 0;
    }
    b->SetScalerCropStart(cx, cy, 1);
    if (tW / 2 <= 2304) {
      if (tH < inH / 2 || tW < inW / 2) {
        tW = inW / 2;
        tH = inH / 2;
        ALGO_WRN("AuxScl can only downscale upto 4x!!");
      }
    } else {
      uint32_t const ratio = static_cast<uint32_t>(static_cast<uint64_t>(tW) * 65536 / 1920);
      tH = ratio ? static_cast<uint32_t>((static_cast<uint64_t>(tH) * 65536 / ratio) & ~1ull) : 0;
      tW = 1920;
    }
    uint32_t const auxW = (tW / 2) & ~1u, auxH = (tH / 2) & ~1u;
    b->SetOutputPictureSizeFormat(inW, inH, auxW, auxH, 0, w.besOutFormat[0], w.besChromaH[0], w.besChromaV[0], 1,
                                  true, w.besSharpness, dmaFormat, false);
    w.pyrSource = {BesDmaFormat(w.besOutFormat[0]), w.besOutLayout[0], static_cast<uint16_t>(2 * auxW),
                   static_cast<uint16_t>(2 * auxH)};
    w.pyrCrop = sAlgoRect{static_cast<int32_t>(cx), static_cast<int32_t>(cy), inW, inH};
    b->SetAuxSclPyrConfig(w.genPyramid, w.genPyramid && w.auxPyrChroma, w.auxPyrLevels ? w.auxPyrLevels - 1u : 0u);
  } else {
    b->SetAuxSclPyrConfig(false, false, 0);
  }
}

// Tiling and the main routing (through the warper, the replay's path or
// the colour block's output).
void CAlgoControlWendo::BESMainRouting(sBESFrame& f) {
  sAlgoWendoCh& w = f.w;
  IAlgoBESDriver* const b = f.b;
  unsigned const k = f.k;
  uint32_t const mainScaler = f.mainScaler;
  bool const tiled = Tiled(w.besOutFormat[k]);
  b->SetBesProcTileConfig(mainScaler, tiled, tiled, w.besOutTileFlag[mainScaler]);
  uint32_t const word = b->GetWarpConfig();
  if (w.vioReplay) {
    b->SetWarpConfig(word | 0x2004);
    w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 15, w.auxPyrFlag ? 27 : 38);
  } else if (!w.frameTileGDC) {
    b->SetWarpConfig((word & ~4u) | 0x2000);
    w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 15, 26);
  } else {
    b->SetWarpConfig((word & ~0x2000u) | 4);
    w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 15, 28);
    if (!w.clrProcOutActive) switch (w.besOutFormat[k]) {
        case 1: w.clrProcOutFormat = 1; break;
        case 3: w.clrProcOutFormat = 25; break;
        case 4: w.clrProcOutFormat = 0; break;
        case 5: w.clrProcOutFormat = 19; break;
        default: break;
      }
  }
}

// The host's auxiliary stream, and the pyramid from it when it scales
// down at least twice.
void CAlgoControlWendo::BESHostAuxOutput(unsigned long ch, sBESFrame& f) {
  sAlgoWendoCh& w = f.w;
  IAlgoBESDriver* const b = f.b;
  sAlgoFrameMetaWendo const& m = f.m;
  bool const mainRan = f.mainRan;
  uint32_t const dmaFormat = f.dmaFormat;
  sAlgoRect r = w.vioReplay ? sAlgoRect{0, 0, w.besOutWidth[1], w.besOutHeight[1]} : w.besCrop[1];
  b->SetScalerCropStart(static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), 1);
  uint32_t fmt = mainRan ? dmaFormat : 16;
  if (w.frameTileGDC && w.auxCascade != 0) fmt = 20;
  if (w.vioReplay) fmt = BesDmaFormat(w.besOutFormat[1]);
  uint32_t const ow = w.besOutWidth[1], oh = w.besOutHeight[1];
  b->SetOutputPictureSizeFormat(r.width, r.height, ow, oh, w.besOutExtraLines[1], w.besOutFormat[1],
                                w.besChromaH[1], w.besChromaV[1], 1, true, w.besSharpness, fmt, false);
  if (!w.auxPyrChroma || (2 * ow <= w.besCrop[1].width && 2 * oh <= w.besCrop[1].height)) {
    w.pyrSource = {BesDmaFormat(w.besOutFormat[1]), w.besOutLayout[1], static_cast<uint16_t>(ow),
                   static_cast<uint16_t>(oh)};
    w.pyrCrop = r;
    b->SetAuxSclPyrConfig(w.genPyramid, w.genPyramid && w.auxPyrChroma, w.genPyramid ? w.auxPyrLevels : 0u);
    f.pyramidFromOut1 = true;
  } else if (w.genPyramid) {
    CLogger::Error("WRN: ", ALGO_SOURCE, __LINE__, "PyramidEn=%d but less than 2x downscale is used,ch=%ld,frame=%d!",
                   1, static_cast<long>(ch), static_cast<int>(m.base.tm.frame));
    w.genPyramid = 0;
    b->SetAuxSclPyrConfig(false, false, 0);
  }
  bool const tiled = Tiled(w.besOutFormat[1]);
  b->SetBesProcTileConfig(1, tiled, tiled, w.besOutTileFlag[1]);
}

// The full-frame warp: the main scaler 1:1 over the whole input.
void CAlgoControlWendo::BESFullFrameWarp(unsigned long ch, sBESFrame& f) {
  sAlgoWendoCh& w = f.w;
  IAlgoBESDriver* const b = f.b;
  sAlgoFrameMetaWendo const& m = f.m;
  bool const reducedTaps = f.reducedTaps;
  bool const tiled = Tiled(w.besOutFormat[0]);
  uint32_t const fmt = tiled ? 20 : 18;
  b->SetScalerCropStart(0, 0, 0);
  b->SetOutputPictureSizeFormat(w.besInWidth, w.besInHeight, w.besInWidth, w.besInHeight, w.besOutExtraLines[0],
                                w.besOutFormat[0], w.besChromaH[0], w.besChromaV[0], 0, true, w.besSharpness, fmt,
                                reducedTaps);
  b->SetBesProcTileConfig(0, tiled, tiled, w.besOutTileFlag[0]);
  b->SetWarpConfig((b->GetWarpConfig() & ~0x2000u) | 4);
  w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 15, 28);
  UpdateGDCMetaInfo(ch, m, sAlgoRect{0, 0, w.besInWidth, w.besInHeight}, w.besInWidth, w.besInHeight);
}

// The pyramid from the colour block's output.
void CAlgoControlWendo::BESPyramidFromColour(sBESFrame& f) {
  sAlgoWendoCh& w = f.w;
  IAlgoBESDriver* const b = f.b;
  bool const reducedTaps = f.reducedTaps;
  // The colour block's output crop; one never set is the whole image
  // entering the back end.
  sAlgoRect c = w.clrProcCrop[2];
  if (!c.width || !c.height) c = sAlgoRect{0, 0, w.besInWidth, w.besInHeight};
  b->SetScalerCropStart(static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.y), 1);
  uint32_t const auxW = (c.width / 2) & ~1u, auxH = (c.height / 2) & ~1u;
  b->SetOutputPictureSizeFormat(c.width, c.height, auxW, auxH, 0, PyramidSourceFormat(w.clrProcOutFormat),
                                w.besChromaH[0], w.besChromaV[0], 1, true, w.besSharpness,
                                w.frameTileGDC ? 20 : 18, reducedTaps);
  w.pyrSource = {ClrPyramidDma(w.clrProcOutFormat),
                 w.clrProcOutFormat == 19 || w.clrProcOutFormat == 26 ? 0u : 1u, static_cast<uint16_t>(2 * auxW),
                 static_cast<uint16_t>(2 * auxH)};
  w.pyrCrop = c;
  b->SetAuxSclPyrConfig(w.genPyramid, w.genPyramid && w.auxPyrChroma, w.auxPyrLevels ? w.auxPyrLevels - 1u : 0u);
}

// The pyramid levels 1-4 (marks 0-3).
void CAlgoControlWendo::BESPyramidLevels(sBESFrame& f) {
  sAlgoWendoCh& w = f.w;
  unsigned const used = f.pyramidFromOut1 ? w.auxPyrLevels : (w.auxPyrLevels ? w.auxPyrLevels - 1u : 0u);
  // The levels' DMAs (the main enables 29-32 luma, 35-38 chroma).
  static constexpr unsigned kLumaDma[4] = {29, 30, 31, 32}, kChromaDma[4] = {35, 36, 37, 38};
  for (unsigned i = 1; i <= 4; ++i) {
    w.pyrLevelEnable[i - 1] = used >= i && w.genPyramid;
    w.pyrLevelChroma[i - 1] = w.pyrLevelEnable[i - 1] && w.auxPyrChroma;
    w.dmaEnable[kLumaDma[i - 1]] = w.pyrLevelEnable[i - 1];
    w.dmaEnable[kChromaDma[i - 1]] = w.pyrLevelChroma[i - 1];
  }
  // What the flow makes the pyramid of: the source the steps above chose,
  // its levels and chroma (the flow request's tail sends it with the
  // frame's enable).
  sFlowBasePyramidConfig& p = w.pyramidConfig;
  p = sFlowBasePyramidConfig{};
  if (!w.genPyramid) return;
  p.format = w.pyrSource.dmaFormat;
  p.pack = w.pyrSource.layout;
  p.inWidth = w.pyrSource.width;
  p.inHeight = w.pyrSource.height;
  p.chromaEn = w.auxPyrChroma;
  p.levels = w.auxPyrLevels;
}

// The warp line configuration of both scalers (every frame).
void CAlgoControlWendo::BESWarpLines(sBESFrame& f) {
  sAlgoWendoCh& w = f.w;
  IAlgoBESDriver* const b = f.b;
  uint32_t const lineMode = f.lineMode;
  bool const reducedTaps = f.reducedTaps;
  uint32_t a[12] = {};
  a[4] = lineMode;
  if (!w.frameTileGDC || w.vioReplay) {
    a[3] = 7;
    a[8] = 1;
  } else {
    a[3] = reducedTaps ? 2 : 7;
    a[10] = w.gdcM3Mode ? 3 : 1;
    a[11] = 1;
  }
  b->SetupWarpConfig(a);
  uint32_t aux[12] = {};
  aux[3] = 7;
  aux[4] = lineMode;
  aux[7] = 1;
  aux[8] = 1;
  b->SetupWarpConfig(aux);
}

// The auxiliary scaler's routing, last.
void CAlgoControlWendo::BESAuxRouting(sBESFrame& f) {
  sAlgoWendoCh& w = f.w;
  IAlgoBESDriver* const b = f.b;
  uint32_t const word = b->GetAuxSclConfig();
  if (w.vioReplay) {
    b->SetAuxSclConfig(word | 8);
    w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 14, 27);
  } else if (f.cascade) {
    b->SetAuxSclConfig(word | 8);
    w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 14, 47);
    b->SetSrcSize(w.besOutWidth[0], w.besOutHeight[0], 1);
  } else {
    b->SetAuxSclConfig(word & ~8u);
    w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 14, 26);
  }
}
