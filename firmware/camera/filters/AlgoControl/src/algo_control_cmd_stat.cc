// The statistics window commands: the AE, AWB and AF windows of a channel's
// two front-end statistics units. A window comes in full-resolution
// sensor-input pixels; it is kept as commanded, made relative to the unit's
// pre-ISP crop, decimated by the unit's shifts and programmed into the
// unit's window registers, with its size word and switch in the unit's
// statistics header (the header the frame carries). Reading a window back
// reverses the placement: shift left, then add the crop origin.
// A unit other than 0 or 1, a window index out of its range, a rectangle
// whose far edge does not fit in 32 bits or whose origin lies outside the
// unit's input frame (when the input size is known) is refused with a line
// and changes nothing.
#include <cstring>
#include <cmath>
#include <initializer_list>

#include "algo_control_log.h"
#include "algo_control_stat_header.h"
#include "camera/algo_control.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"

namespace {

using namespace algo_stat_header;

constexpr unsigned kAeWindows = 8, kAfWindows = 16;
// Header words of the face window: its AF window (u16), its size word, its
// origin and the AF window's programmed origin (u16 pairs) and size.
constexpr uint32_t kHdrFaceIndex = 0x0FA, kHdrFaceSize = 0x0FC, kHdrFaceOrigin = 0x110, kHdrFaceAFOrigin = 0x114,
                   kHdrFaceAFSize = 0x118;

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool HasCrop(sAlgoStatSet const& s) { return s.preIspCrop.width && s.preIspCrop.height; }

// A window read from the registers, back in full-resolution pixels.
sBTRect FullResolution(sAlgoStatSet const& s, sBTRect r) {
  return {(r.x << s.sx) + s.preIspCrop.x, (r.y << s.sy) + s.preIspCrop.y, r.width << s.sx, r.height << s.sy};
}

}  // namespace

// --- Posting operations ----------------------------------------------------------

namespace {

unsigned int PostWindow(CAlgoControl& algo, uint32_t id, unsigned long ch, uint8_t unit, int index,
                        sBTRect const* rect, bool on, bool flag, sBTRect* answer = nullptr) {
  sAlgoCmdStatWindow a{{ch, flag}, unit, on, 0, index, rect ? *rect : sBTRect{}};
  if (!answer) return algo.Post(id, &a, sizeof a);
  unsigned int const status = algo.Post(id, &a, sizeof a, &a, sizeof a);
  if (status == 0) *answer = a.rect;
  return status;
}

}  // namespace

unsigned int CAlgoControl::AEWindowSet(unsigned long ch, uint8_t unit, int index, sBTRect const* rect, bool flag) {
  if (!rect) return kAlgoControlRefused;
  return PostWindow(*this, kAlgoCmdAEWindowSet, ch, unit, index, rect, false, flag);
}
unsigned int CAlgoControl::AEWindowGet(unsigned long ch, uint8_t unit, int index, sBTRect* rect) {
  if (!rect) return kAlgoControlRefused;
  return PostWindow(*this, kAlgoCmdAEWindowGet, ch, unit, index, nullptr, false, true, rect);
}
unsigned int CAlgoControl::AEWindowEnable(unsigned long ch, uint8_t unit, int index, bool on, bool flag) {
  return PostWindow(*this, kAlgoCmdAEWindowEnable, ch, unit, index, nullptr, on, flag);
}
unsigned int CAlgoControl::AWBWindowSet(unsigned long ch, uint8_t unit, int index, sBTRect const* rect, bool flag) {
  if (!rect) return kAlgoControlRefused;
  return PostWindow(*this, kAlgoCmdAWBWindowSet, ch, unit, index, rect, false, flag);
}
unsigned int CAlgoControl::AWBWindowGet(unsigned long ch, uint8_t unit, int index, sBTRect* rect) {
  if (!rect) return kAlgoControlRefused;
  return PostWindow(*this, kAlgoCmdAWBWindowGet, ch, unit, index, nullptr, false, true, rect);
}
unsigned int CAlgoControl::AWBWindowEnable(unsigned long ch, uint8_t unit, int index, bool on, bool flag) {
  return PostWindow(*this, kAlgoCmdAWBWindowEnable, ch, unit, index, nullptr, on, flag);
}
unsigned int CAlgoControl::AFWindowSet(unsigned long ch, uint8_t unit, int index, sBTRect const* rect, bool flag) {
  if (!rect) return kAlgoControlRefused;
  return PostWindow(*this, kAlgoCmdAFWindowSet, ch, unit, index, rect, false, flag);
}
unsigned int CAlgoControl::AFWindowGet(unsigned long ch, uint8_t unit, int index, sBTRect* rect) {
  if (!rect) return kAlgoControlRefused;
  return PostWindow(*this, kAlgoCmdAFWindowGet, ch, unit, index, nullptr, false, true, rect);
}
unsigned int CAlgoControl::AFWindowEnable(unsigned long ch, uint8_t unit, int index, bool on, bool flag) {
  return PostWindow(*this, kAlgoCmdAFWindowEnable, ch, unit, index, nullptr, on, flag);
}
unsigned int CAlgoControl::AFWindowsSet(unsigned long ch, uint8_t unit, sAlgoAFWindowsSet const* windows, bool flag) {
  if (!windows) return kAlgoControlRefused;
  sAlgoCmdTable a{{ch, flag}, reinterpret_cast<uintptr_t>(windows), unit, 0, sizeof *windows, 0};
  return Post(kAlgoCmdAFWindowsSet, &a, sizeof a);
}
unsigned int CAlgoControl::StatInputSizeConfig(unsigned long ch, uint8_t unit, uint32_t width, uint32_t height) {
  sBTRect const size{0, 0, width, height};
  return PostWindow(*this, kAlgoCmdStatInputSizeConfig, ch, unit, 0, &size, false, true);
}

unsigned int CAlgoControl::StatConfigGet(unsigned long ch, uint8_t unit, uint64_t* totalSize, uint64_t* alignment) {
  if (!totalSize || !alignment) return kAlgoControlRefused;
  sAlgoCmdPair a{{ch, true}, unit, 0};
  unsigned int const status = Post(kAlgoCmdStatConfigGet, &a, sizeof a, &a, sizeof a);
  if (status == 0) {
    *totalSize = a.a;
    *alignment = a.b;
  }
  return status;
}

// --- Placement -------------------------------------------------------------------

sBTRect CAlgoControl::AdjustWindowForPreISPCrop(sAlgoStatSet const& s, sBTRect const& in) {
  int64_t const cw = s.preIspCrop.width, chh = s.preIspCrop.height;
  int64_t const dx = int64_t{in.x} - s.preIspCrop.x, dy = int64_t{in.y} - s.preIspCrop.y;
  int64_t const x = Clamp(dx, 0, cw - 8), y = Clamp(dy, 0, chh - 8);
  int64_t right = dx + in.width, bottom = dy + in.height;
  right = right < 8 ? 8 : right;
  bottom = bottom < 8 ? 8 : bottom;
  right = right > cw ? cw : right;
  bottom = bottom > chh ? chh : bottom;
  int64_t const w = right > x ? right - x : 0, h = bottom > y ? bottom - y : 0;
  return {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

namespace {

// Where an AF window lands in the unit's frame: origin, width, height;
// `r` is the window made crop-relative when the unit has a crop.
struct sAFWindowPlace {
  uint32_t x, y, w, h;
};
sAFWindowPlace PlaceAFWindow(sAlgoStatSet const& s, sBTRect const& r) {
  bool const crop = CropsInput(s);
  uint32_t const fw = crop ? s.preIspCrop.width : s.inputW, fh = crop ? s.preIspCrop.height : s.inputH;
  uint32_t const wf = fw >> s.sx, hf = fh >> s.sy;
  uint32_t const x = Down4(r.x >> s.sx), y0 = r.y >> s.sy;
  // A negative difference is a very large unsigned value: the other wins.
  uint32_t const w = Min(wf - x - 24, Down4((r.width >> s.sx) + 3));
  uint32_t const h = Min(hf - Down4(y0) - 8, Down4((r.height >> s.sy) + 3));
  uint32_t x1 = x < 12 ? 12 : x, y1 = y0 < 4 ? 4 : Down4(y0);
  if (fw && fh) {
    x1 = Min(x1, Down4(wf - w - 12));
    y1 = Min(y1, Down4(hf - h - 58));
  }
  return {x1, y1, w, h};
}

}  // namespace

void CAlgoControl::ConfigAFWindow(unsigned long ch, unsigned set, unsigned index, sBTRect const& rect) {
  if (ch >= mChannelCount || set >= 2 || index >= kAfWindows) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  sAFWindowPlace const p = PlaceAFWindow(s, CropsInput(s) ? AdjustWindowForPreISPCrop(s, rect) : rect);
  uint32_t const x1 = p.x, y1 = p.y, w = p.w, h = p.h;
  if (IAlgoStatWindowDriver* d = StatWindows(ch, set))
    d->AFWindowCongfig(index, static_cast<uint16_t>(x1), static_cast<uint16_t>(y1), static_cast<uint16_t>(x1 + w),
                       static_cast<uint16_t>(y1 + h));
  HdrWord(s, kHdrAFSize + 4 * index, (h & 0xFFFF) | w << 16);
  HdrWord(s, kHdrAFStartX + 4 * index, x1);
  HdrWord(s, kHdrAFStartY + 4 * index, y1);
}

namespace {

// The crop-and-scale window kept with its two values; in the header the
// scale factors 1.0 (16.16), the shifts and the scaled size.
void CropScaleSet(sAlgoStatSet& s, sBTRect const& r, uint16_t a, uint16_t b) {
  s.cropScale = r;
  s.cropScaleA = a;
  s.cropScaleB = b;
  s.cropScaleSet = 1;
  constexpr uint32_t kHdrScale = 0x3EFC, kHdrShifts = 0x0B6, kHdrCropScaleSize = 0x0C8;
  HdrWord(s, kHdrScale, 65536);
  HdrWord(s, kHdrScale + 4, 65536);
  HdrByte(s, kHdrShifts, s.sx);
  HdrByte(s, kHdrShifts + 1, s.sy);
  uint16_t const size[2] = {static_cast<uint16_t>(r.width >> s.sx), static_cast<uint16_t>(r.height >> s.sy)};
  if (s.header) std::memcpy(s.header + kHdrCropScaleSize, size, sizeof size);
}

}  // namespace

namespace {

// The focus tile region (component 15) inside the set's pre-ISP crop, in
// the statistics domain: its left and top, right and bottom edges, each
// rounded down to 4 (at least 8 pixels of the crop from its origin).
struct sAFTileBounds {
  uint32_t left, top, right, bottom;
};
sAFTileBounds AFTileBounds(sAlgoStatSet const& s) {
  sBTRect const& a = s.componentRegions[15];
  int64_t const dx = int64_t{a.x} - s.preIspCrop.x, dy = int64_t{a.y} - s.preIspCrop.y;
  uint32_t const x0 = Down4(static_cast<uint32_t>(dx < 0 ? 0 : dx) >> s.sx);
  uint32_t const y0 = Down4(static_cast<uint32_t>(dy < 0 ? 0 : dy) >> s.sy);
  int64_t r = dx + a.width, b = dy + a.height;
  r = r < 8 ? 8 : r;
  b = b < 8 ? 8 : b;
  if (s.preIspCrop.width && r > s.preIspCrop.width) r = s.preIspCrop.width;
  if (s.preIspCrop.height && b > s.preIspCrop.height) b = s.preIspCrop.height;
  return {x0, y0, Down4(static_cast<uint32_t>(r) >> s.sx), Down4(static_cast<uint32_t>(b) >> s.sy)};
}

}  // namespace

bool CAlgoControl::GetAdjustedPreISPCropInput(unsigned long ch, unsigned set, uint32_t* x, uint32_t* y, uint32_t* w,
                                              uint32_t* h) const {
  if (ch >= mChannelCount || set >= 2) return false;
  sAlgoStatSet const& s = mChDescr[ch].stat[set];
  sBTRect const& a = s.componentRegions[15];
  if (!a.width || !a.height) return false;
  sAFTileBounds const t = AFTileBounds(s);
  *x = t.left;
  *y = t.top;
  // A crop that ends before the region starts leaves it empty.
  *w = t.right > t.left ? t.right - t.left : 0;
  *h = t.bottom > t.top ? t.bottom - t.top : 0;
  return true;
}

namespace {

constexpr uint32_t kHdrAFTileMode = 0x21C;

void TileModes(sAlgoStatSet& s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t const w[4] = {a, b, c, d};
  for (unsigned i = 0; i < 4; ++i) HdrWord(s, kHdrAFTileMode + 4 * i, w[i]);
}

// The centre half of a region, each edge computed in single precision and
// truncated before the next is added.
sAlgoTileRegion Centre(sAlgoTileRegion const& f) {
  float const w = static_cast<float>(f.x1 - f.x0), h = static_cast<float>(f.y1 - f.y0);
  uint32_t const x = static_cast<uint32_t>(static_cast<float>(f.x0) + w / 4);
  uint32_t const y = static_cast<uint32_t>(static_cast<float>(f.y0) + h / 4);
  return {x, y, static_cast<uint32_t>(static_cast<float>(x) + w / 2), static_cast<uint32_t>(static_cast<float>(y) + h / 2)};
}

}  // namespace

void CAlgoControl::DenseAFTilesOver(unsigned long ch, unsigned set, sAlgoTileRegion const& full) {
  if (ch >= 2 || ch >= mChannelCount || set >= 2) return;
  sAlgoTileRegion centre = Centre(full);
  ConfigDenseAFTile(ch, set, full, centre.y1);
  MapAFRoi2DenseAFTileGrid(ch, set, 0, &centre, 5, 3);
  TileModes(mChDescr[ch].stat[set], 1, 0, 0, 0);
}

void CAlgoControl::UpdateAFWindow(unsigned long ch, sBTRect const& rect, unsigned index, unsigned set) {
  if (ch >= mChannelCount || set >= 2 || index >= kAfWindows) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  bool const noFace = std::memcmp(&s.faceRect, &s.faceReadBack, sizeof s.faceRect) == 0;
  s.afWindows[index] = rect;
  ConfigAFWindow(ch, set, index, rect);
  // The dense focus tiles of channels 0 and 1 follow the first window over
  // the focus tile region; the last window adds the windows' extent as
  // focus region 2.
  uint32_t x = 0, y = 0, w = 0, h = 0;
  if (ch < 2 && (index == 0 || (index == 15 && rect.width && rect.height)) &&
      GetAdjustedPreISPCropInput(ch, set, &x, &y, &w, &h) && w && h) {
    sAlgoTileRegion const full{x, y, x + w, y + h};
    if (index == 0) {
      DenseAFTilesOver(ch, set, full);
    } else {
      uint32_t size15 = 0, x0 = 0, y0 = 0, x15 = 0, y15 = 0;
      if (s.header) {
        std::memcpy(&x0, s.header + kHdrAFStartX, 4);
        std::memcpy(&y0, s.header + kHdrAFStartY, 4);
        std::memcpy(&x15, s.header + kHdrAFStartX + 4 * 15, 4);
        std::memcpy(&y15, s.header + kHdrAFStartY + 4 * 15, 4);
        std::memcpy(&size15, s.header + kHdrAFSize + 4 * 15, 4);
      }
      sAlgoTileRegion extent{x0, y0, x15 + (size15 >> 16), y15 + (size15 & 0xFFFF)};
      if (extent.x1 > extent.x0 && extent.y1 > extent.y0) {
        sAlgoTileRegion centre = Centre(full);
        if (extent.y1 > centre.y1) {
          ConfigDenseAFTile(ch, set, full, extent.y1);
          MapAFRoi2DenseAFTileGrid(ch, set, 0, &centre, 5, 3);
        }
        MapAFRoi2DenseAFTileGrid(ch, set, 2, &extent, 4, 4);
        TileModes(s, 1, 0, 1, 0);
      }
    }
  }
  IAlgoStatWindowDriver* drv = StatWindows(ch, set);
  sBTRect back{};
  if ((s.faceIndex == index || s.floatIndex == index) && drv) drv->AFWindowGet(index, &back);
  if (s.faceIndex == index) {
    s.faceReadBack = FullResolution(s, back);
    if (noFace) s.faceRect = s.faceReadBack;
  }
  if (s.floatIndex == index) s.floatRect = FullResolution(s, back);
}

// The face, floating and bracket windows, the crop-and-scale window and the
// face source. Fields of the block by command (sAlgoCmdStatConfig):
//   142 h0 AF window (below 16, or 0xFFFF: none), h1 the face's size factor;
//   143 h0, h1 the two values, w0-w3 the rectangle;  153 w4 window, w0-w3
//   the rectangle;  158 h0 the window mask;  161 b0 the switch;  170 none;
//   194 b0 override, w4 | w5 << 32 the channel;  195 answers in w4, w5.
unsigned int CAlgoControl::StatFocusWindowCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  sAlgoCmdStatConfig a;
  std::memcpy(&a, args, sizeof a);
  unsigned const cmd = static_cast<unsigned>(code);
  if (a.unit >= 2) {
    ALGO_CMD_ERR("command=%u: ch=%lu statistics unit %u out of range", cmd, ch, static_cast<unsigned>(a.unit));
    return kAlgoControlRefused;
  }
  sAlgoStatSet& s = d->stat[a.unit];
  sBTRect const r{a.w[0], a.w[1], a.w[2], a.w[3]};
  bool const rected = code == kAlgoCmdStatCropScaleWindowSet || code == kAlgoCmdAFWindow4BracketCaptureSet;
  if (rected) {
    bool const overflow = uint64_t{r.x} + r.width > 0xFFFFFFFFu || uint64_t{r.y} + r.height > 0xFFFFFFFFu;
    if (overflow || (s.inputW && s.inputH && (r.x >= s.inputW || r.y >= s.inputH))) {
      ALGO_CMD_ERR("command=%u: ch=%lu window (%u,%u,%u,%u) outside the unit's frame", cmd, ch, r.x, r.y, r.width,
                   r.height);
      return kAlgoControlRefused;
    }
  }
  IAlgoStatWindowDriver* drv = StatWindows(ch, a.unit);
  auto readBack = [&](unsigned i) {
    sBTRect v{};
    if (drv) drv->AFWindowGet(i, &v);
    return FullResolution(s, v);
  };
  switch (code) {
    case kAlgoCmdAF4FDWindowSet: {
      uint16_t const index = a.h[0];
      // The index later picks the window's header words: none past 15.
      if (index >= kAfWindows && index != 0xFFFF) {
        ALGO_CMD_ERR("command=%u: ch=%lu face window %u out of range", cmd, ch, static_cast<unsigned>(index));
        return kAlgoControlRefused;
      }
      s.faceIndex = index;
      s.faceScale = a.h[1];
      if (index != 0xFFFF && std::memcmp(&s.faceRect, &s.faceReadBack, sizeof s.faceRect) == 0)
        s.faceRect = s.faceReadBack = readBack(index);
      return 0;
    }
    case kAlgoCmdStatCropScaleWindowSet:
      CropScaleSet(s, r, a.h[0], a.h[1]);
      return 0;
    case kAlgoCmdAFWindow4BracketCaptureSet:
      if (a.w[4] >= kAfWindows) {
        ALGO_CMD_ERR("command=%u: ch=%lu bracket window %u out of range", cmd, ch, a.w[4]);
        return kAlgoControlRefused;
      }
      s.bracketRect[a.w[4]] = r;
      return 0;
    case kAlgoCmdAFFloatingWindowSet: {
      uint16_t const mask = a.h[0];
      s.floatIndex = mask ? static_cast<uint16_t>(__builtin_ctz(mask)) : 0xFFFF;
      if (s.floatIndex != 0xFFFF) s.floatRect = readBack(s.floatIndex);
      return 0;
    }
    case kAlgoCmdAF4FDEnableSet: {
      uint8_t const on = a.b[0] != 0;
      if (on != s.faceAFEnable) s.faceAFChanged = 1;
      s.faceAFEnable = on;
      return 0;
    }
    case kAlgoCmdAFWindow4BracketCaptureConfigured:
      s.bracketConfigured = 1;
      return 0;
    case kAlgoCmdAF4FDSourceSet: {
      uint64_t const source = a.w[4] | uint64_t{a.w[5]} << 32;
      // The faces are looked up by channel later: only the filter's own.
      if (source >= mChannelCount) {
        ALGO_CMD_ERR("command=%u: ch=%lu face source channel %llu out of range", cmd, ch,
                     static_cast<unsigned long long>(source));
        return kAlgoControlRefused;
      }
      s.faceSrcOverride = a.b[0] != 0;
      s.faceSrcChannel = source;
      return 0;
    }
    case kAlgoCmdAF4FDSourceGet:
      a.w[4] = static_cast<uint32_t>(s.faceSrcChannel);
      a.w[5] = static_cast<uint32_t>(s.faceSrcChannel >> 32);
      std::memcpy(args, &a, sizeof a);
      return 0;
    default:
      return kAlgoControlRefused;
  }
}

// --- The commands on the filter's task -------------------------------------------

unsigned int CAlgoControl::StatWindowCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  if (code == kAlgoCmdStatConfigGet) {
    sAlgoCmdPair p;
    std::memcpy(&p, args, sizeof p);
    if (p.a >= 2) {
      ALGO_CMD_ERR("command=%u: ch=%lu statistics unit %u out of range", static_cast<unsigned>(code), ch,
                   static_cast<unsigned>(p.a));
      return kAlgoControlRefused;
    }
    // The layout follows the unit's programming as it is now.
    p.a = StatLayoutFill(ch, p.a);
    p.b = 64;
    std::memcpy(args, &p, sizeof p);
    return 0;
  }
  if (code == kAlgoCmdAFWindowsSet) {
    sAlgoCmdTable t;
    uint8_t* table = CmdTable(code, ch, args, sizeof(sAlgoAFWindowsSet), &t);
    if (!table) return kAlgoControlRefused;
    if (t.a >= 2) {
      ALGO_CMD_ERR("command=%u: ch=%lu statistics unit %u out of range", static_cast<unsigned>(code), ch,
                   static_cast<unsigned>(t.a));
      return kAlgoControlRefused;
    }
    // The poster's record is copied before anything reads it.
    sAlgoAFWindowsSet w;
    std::memcpy(&w, table, sizeof w);
    sAlgoStatSet const& s = d->stat[t.a];
    for (sBTRect const& r : w.window) {
      bool const overflow = uint64_t{r.x} + r.width > 0xFFFFFFFFu || uint64_t{r.y} + r.height > 0xFFFFFFFFu;
      if (overflow || (s.inputW && s.inputH && (r.x >= s.inputW || r.y >= s.inputH))) {
        ALGO_CMD_ERR("command=%u: ch=%lu window (%u,%u,%u,%u) outside the unit's frame", static_cast<unsigned>(code),
                     ch, r.x, r.y, r.width, r.height);
        return kAlgoControlRefused;
      }
    }
    IAlgoStatWindowDriver* drv = StatWindows(ch, t.a);
    for (unsigned i = 0; i < kAfWindows; ++i) {
      UpdateAFWindow(ch, w.window[i], i, t.a);
      if (!w.enable[i]) HdrWord(d->stat[t.a], kHdrAFSize + 4 * i, 0);
      if (drv) drv->AFCongfig(i, w.enable[i] != 0);
      HdrByte(d->stat[t.a], kHdrAFOn + i, w.enable[i]);
    }
    return 0;
  }
  sAlgoCmdStatWindow a;
  std::memcpy(&a, args, sizeof a);
  bool const af = code == kAlgoCmdAFWindowSet || code == kAlgoCmdAFWindowGet || code == kAlgoCmdAFWindowEnable;
  bool const sized = code == kAlgoCmdStatInputSizeConfig;
  unsigned const limit = af ? kAfWindows : kAeWindows;
  if (a.unit >= 2 || (!sized && (a.index < 0 || static_cast<unsigned>(a.index) >= limit))) {
    ALGO_CMD_ERR("command=%u: ch=%lu statistics unit %u window %d out of range", static_cast<unsigned>(code), ch,
                 static_cast<unsigned>(a.unit), static_cast<int>(a.index));
    return kAlgoControlRefused;
  }
  sAlgoStatSet& s = d->stat[a.unit];
  unsigned const i = static_cast<unsigned>(a.index);
  sBTRect const r = a.rect;
  bool const setter = code == kAlgoCmdAEWindowSet || code == kAlgoCmdAWBWindowSet || code == kAlgoCmdAFWindowSet;
  if (setter) {
    bool const overflow = uint64_t{r.x} + r.width > 0xFFFFFFFFu || uint64_t{r.y} + r.height > 0xFFFFFFFFu;
    if (overflow || (s.inputW && s.inputH && (r.x >= s.inputW || r.y >= s.inputH))) {
      ALGO_CMD_ERR("command=%u: ch=%lu window (%u,%u,%u,%u) outside the unit's frame", static_cast<unsigned>(code), ch,
                   r.x, r.y, r.width, r.height);
      return kAlgoControlRefused;
    }
  }
  IAlgoStatWindowDriver* drv = StatWindows(ch, a.unit);
  switch (code) {
    case kAlgoCmdStatInputSizeConfig:
      if (r.width > 0xFFFF || r.height > 0xFFFF) {
        ALGO_CMD_ERR("command=%u: ch=%lu input size %ux%u out of range", static_cast<unsigned>(code), ch, r.width,
                     r.height);
        return kAlgoControlRefused;
      }
      s.inputW = static_cast<uint16_t>(r.width);
      s.inputH = static_cast<uint16_t>(r.height);
      s.preIspCrop = {0, 0, s.inputW, s.inputH};
      return 0;
    case kAlgoCmdAEWindowSet:
    case kAlgoCmdAWBWindowSet: {
      bool const ae = code == kAlgoCmdAEWindowSet;
      s.aeAwbWindows[i] = r;
      sBTRect v = r;
      if (CropsInput(s))
        v = AdjustWindowForPreISPCrop(s, r);
      uint32_t x = v.x >> s.sx, y = v.y >> s.sy, w = v.width >> s.sx, h = v.height >> s.sy;
      uint32_t x1 = (v.x + v.width) >> s.sx, y1 = (v.y + v.height) >> s.sy;
      if (ae) {
        // Clamped to the decimated frame (a multiple of 4); with no frame
        // size known the window goes as given.
        uint32_t const L = Down4((s.preIspCrop.width ? s.preIspCrop.width : s.inputW) >> s.sx);
        uint32_t const T = Down4((s.preIspCrop.height ? s.preIspCrop.height : s.inputH) >> s.sy);
        if (L) {
          x = Min(L - 4, x);
          if (x + w > L) w = L - x;
        }
        if (T) {
          y = Min(T - 4, y);
          if (y + h > T) h = T - y;
        }
        x1 = x + w;
        y1 = y + h;
      }
      HdrWord(s, (ae ? kHdrAESize : kHdrAWBSize) + 4 * i, (h & 0xFFFF) | w << 16);
      if (drv)
        drv->AWBAEWindowCongfig(i, static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(x1),
                                static_cast<uint16_t>(y1));
      return 0;
    }
    case kAlgoCmdAFWindowSet:
      UpdateAFWindow(ch, r, i, a.unit);
      return 0;
    case kAlgoCmdAEWindowEnable:
    case kAlgoCmdAWBWindowEnable:
    case kAlgoCmdAFWindowEnable: {
      bool const on = a.enable != 0;
      uint32_t const size = af ? kHdrAFSize : (code == kAlgoCmdAEWindowEnable ? kHdrAESize : kHdrAWBSize);
      uint32_t const flag = af ? kHdrAFOn : (code == kAlgoCmdAEWindowEnable ? kHdrAEOn : kHdrAWBOn);
      if (!on) HdrWord(s, size + 4 * i, 0);
      if (drv) {
        if (af)
          drv->AFCongfig(i, on);
        else
          drv->AWBAECongfig(i, on);
      }
      HdrByte(s, flag + i, on);
      return 0;
    }
    case kAlgoCmdAEWindowGet:
    case kAlgoCmdAWBWindowGet:
    case kAlgoCmdAFWindowGet: {
      sBTRect v{};
      if (drv) {
        if (af)
          drv->AFWindowGet(i, &v);
        else
          drv->AWBAEWindowGet(i, &v);
      }
      a.rect = FullResolution(s, v);
      std::memcpy(args, &a, sizeof a);
      return 0;
    }
    default:
      return kAlgoControlRefused;
  }
}

// --- Statistics components and the tile grids -------------------------------------
//
// A component's region comes in full-resolution pixels like a window: it
// is kept as commanded, made relative to the unit's pre-ISP crop (an
// origin left of or above the crop is 0, a far edge at least 8 and within
// the crop) and decimated, and the component's registers and header fields
// take it. A component past 15 or a unit past 1, a rectangle whose far
// edge does not fit in 32 bits or whose origin lies outside the unit's
// input frame (when it is known) is refused with a line and changes
// nothing.

namespace {

constexpr uint32_t kComponents = 16, kSwitchedComponents = 12, kSdecComponent = 13;
// Header fields the component commands keep.
constexpr uint32_t kHdrRowSumsOn = 0x0A8, kHdrRowSumHeight = 0x0AA, kHdrColorHistOn = 0x0AC, kHdrHistOn = 0x0AE,
                   kHdrHist1On = 0x0B4, kHdrTileOrigin = 0x0C4, kHdrThumbSize = 0x0CC, kHdrThumbOrigin = 0x0D0,
                   kHdrLocalHistSize = 0x0E8, kHdrLocalHistOn = 0x0EC, kHdrFpnsSize = 0x0F4,
                   kHdrRowSumWidth = 0x3FF4;

unsigned int PostComponent(CAlgoControl& algo, uint32_t id, unsigned long ch, uint8_t unit, uint32_t component,
                           bool on, uint16_t a, uint16_t b, sBTRect const* rect, bool flag, sBTRect* answer = nullptr) {
  sAlgoCmdStatComponent c{{ch, flag}, unit, on, a, b, 0, component, rect ? *rect : sBTRect{}};
  if (!answer) return algo.Post(id, &c, sizeof c);
  unsigned int const status = algo.Post(id, &c, sizeof c, &c, sizeof c);
  if (status == 0) *answer = c.rect;
  return status;
}

// The hardware region of a component: crop-relative, the far edges at
// least 8 and within the crop, decimated.
struct sRegion {
  uint32_t x0, y0, x1, y1;
};
sRegion HardwareRegion(sAlgoStatSet const& s, sBTRect const& r) {
  int64_t const cx = s.preIspCrop.x, cy = s.preIspCrop.y;
  int64_t x0 = int64_t{r.x} - cx, y0 = int64_t{r.y} - cy;
  int64_t x1 = int64_t{r.x} + r.width - cx, y1 = int64_t{r.y} + r.height - cy;
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 < 8 ? 8 : x1;
  y1 = y1 < 8 ? 8 : y1;
  if (HasCrop(s)) {
    x1 = x1 > s.preIspCrop.width ? s.preIspCrop.width : x1;
    y1 = y1 > s.preIspCrop.height ? s.preIspCrop.height : y1;
  }
  return {static_cast<uint32_t>(x0 >> s.sx), static_cast<uint32_t>(y0 >> s.sy), static_cast<uint32_t>(x1 >> s.sx),
          static_cast<uint32_t>(y1 >> s.sy)};
}

uint16_t U16(uint32_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); }

}  // namespace

unsigned int CAlgoControl::StatComponentEnable(unsigned long ch, uint8_t unit, uint32_t component, bool on, bool flag) {
  return PostComponent(*this, kAlgoCmdStatComponentEnable, ch, unit, component, on, 0, 0, nullptr, flag);
}
unsigned int CAlgoControl::StatComponentRegionSet(unsigned long ch, uint8_t unit, uint32_t component,
                                                  sBTRect const* rect, bool flag) {
  if (!rect) return kAlgoControlRefused;
  return PostComponent(*this, kAlgoCmdStatComponentRegionSet, ch, unit, component, false, 0, 0, rect, flag);
}
unsigned int CAlgoControl::StatComponentRegionGet(unsigned long ch, uint8_t unit, uint32_t component, sBTRect* rect) {
  if (!rect) return kAlgoControlRefused;
  return PostComponent(*this, kAlgoCmdStatComponentRegionGet, ch, unit, component, false, 0, 0, nullptr, true, rect);
}
unsigned int CAlgoControl::StatTileSetup(unsigned long ch, uint8_t unit, uint16_t a, uint16_t b, sBTRect const* rect) {
  if (!rect) return kAlgoControlRefused;
  return PostComponent(*this, kAlgoCmdStatTileSetup, ch, unit, 7, false, a, b, rect, true);
}
unsigned int CAlgoControl::StatTileIntervalSet(unsigned long ch, uint8_t unit, uint16_t a, uint16_t b, bool flag) {
  return PostComponent(*this, kAlgoCmdStatTileIntervalSet, ch, unit, 7, false, a, b, nullptr, flag);
}
unsigned int CAlgoControl::StatAFTileSetup(unsigned long ch, uint8_t unit, sBTRect const* rect) {
  if (!rect) return kAlgoControlRefused;
  return PostComponent(*this, kAlgoCmdStatAFTileSetup, ch, unit, 15, false, 0, 0, rect, true);
}

unsigned int CAlgoControl::StatComponentCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  sAlgoCmdStatComponent a;
  std::memcpy(&a, args, sizeof a);
  if (a.unit >= 2 || a.component >= kComponents) {
    ALGO_CMD_ERR("command=%u: ch=%lu statistics unit %u component %u out of range", static_cast<unsigned>(code), ch,
                 static_cast<unsigned>(a.unit), static_cast<unsigned>(a.component));
    return kAlgoControlRefused;
  }
  sAlgoStatSet& s = d->stat[a.unit];
  IAlgoStatWindowDriver* drv = StatWindows(ch, a.unit);
  unsigned const c = a.component;
  if (code == kAlgoCmdStatComponentEnable) {
    // The components past 12 and those without a switch take nothing.
    if (c > kSwitchedComponents || c == 7 || c == 9 || c == 11) return 0;
    bool const on = a.enable != 0;
    if (drv) drv->ComponentEnable(c, on);
    switch (c) {
      case 3: HdrHalf(s, kHdrColorHistOn, on); break;
      case 4: HdrHalf(s, kHdrRowSumsOn, on); break;
      case 5: HdrHalf(s, kHdrHistOn, on); break;
      case 6: HdrHalf(s, kHdrHist1On, on); break;
      case 10: HdrHalf(s, kHdrLocalHistOn, on); break;
      default: break;
    }
    return 0;
  }
  if (code == kAlgoCmdStatComponentRegionGet) {
    sBTRect v{};
    if (drv) drv->ComponentRegionGet(c, &v);
    if (c != kSdecComponent) v = {v.x << s.sx, v.y << s.sy, v.width << s.sx, v.height << s.sy};
    v.x += s.preIspCrop.x;
    v.y += s.preIspCrop.y;
    a.rect = v;
    std::memcpy(args, &a, sizeof a);
    return 0;
  }
  if (code == kAlgoCmdStatTileIntervalSet) {
    s.tileIntervalX = a.a;
    s.tileIntervalY = a.b;
    if (drv) drv->TileIntervalSet(static_cast<uint16_t>(a.b >> s.sy), static_cast<uint16_t>(a.a >> s.sx));
    return 0;
  }
  // The setters: the tile grid (component 7), the focus tile grid (15) or
  // any component's region.
  sBTRect const r = a.rect;
  bool const overflow = uint64_t{r.x} + r.width > 0xFFFFFFFFu || uint64_t{r.y} + r.height > 0xFFFFFFFFu;
  if (overflow || (s.inputW && s.inputH && (r.x >= s.inputW || r.y >= s.inputH))) {
    ALGO_CMD_ERR("command=%u: ch=%lu region (%u,%u,%u,%u) outside the unit's frame", static_cast<unsigned>(code), ch,
                 r.x, r.y, r.width, r.height);
    return kAlgoControlRefused;
  }
  if (code == kAlgoCmdStatTileSetup) {
    s.tileIntervalX = a.a;
    s.tileIntervalY = a.b;
    if (drv) drv->TileIntervalSet(static_cast<uint16_t>(a.b >> s.sy), static_cast<uint16_t>(a.a >> s.sx));
  }
  if (c == 0 || c == 12) return 0;
  s.componentRegions[c] = r;
  sRegion const m = HardwareRegion(s, r);
  uint32_t const sizeWord = U16(r.height >> s.sy) | uint32_t{U16(r.width >> s.sx)} << 16;
  switch (c) {
    case kSdecComponent:
      // The decoder's region is in full-resolution pixels, as commanded.
      if (drv) drv->ComponentRegionSet(c, U16(r.x), U16(r.y), U16(r.x + r.width), U16(r.y + r.height));
      return 0;
    case 14:
      return 0;
    case 15:
      // The dense focus tiles of channels 0 and 1 over the region.
      DenseAFTilesOver(ch, a.unit, {m.x0, m.y0, m.x1, m.y1});
      return 0;
    default:
      break;
  }
  if (drv) drv->ComponentRegionSet(c, U16(m.x0), U16(m.y0), U16(m.x1), U16(m.y1));
  switch (c) {
    case 4:
      HdrHalf(s, kHdrRowSumHeight, m.y1 > m.y0 ? m.y1 - m.y0 : 0);
      HdrHalf(s, kHdrRowSumWidth, m.x1 > m.x0 ? m.x1 - m.x0 : 0);
      break;
    case 7:
      StatHdrTileOffsetUpdate(ch, a.unit);
      break;
    case 9:
      HdrHalf(s, kHdrThumbOrigin, m.x0);
      HdrHalf(s, kHdrThumbOrigin + 2, m.y0);
      HdrWord(s, kHdrThumbSize, sizeWord);
      break;
    case 10: HdrWord(s, kHdrLocalHistSize, sizeWord); break;
    case 11: HdrWord(s, kHdrFpnsSize, sizeWord); break;
    default: break;
  }
  return 0;
}

void CAlgoControl::StatHdrTileOffsetUpdate(unsigned long ch, unsigned set) {
  if (ch >= mChannelCount || set >= 2) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  sBTRect tile{};
  if (IAlgoStatWindowDriver* drv = StatWindows(ch, set)) drv->ComponentRegionGet(7, &tile);
  HdrHalf(s, kHdrTileOrigin, tile.x);
  HdrHalf(s, kHdrTileOrigin + 2, tile.y);
}

// The combined zoom update, in order: the crop-and-scale window (as id
// 143), the tile intervals (kept; programmed decimated and rounded down to
// 4), the tile region (kept; its origin crop-relative, decimated and
// rounded down to 4, its far edges at the whole tiles that fit), the focus
// tile region (kept, with the dense focus tiles of channels 0 and 1), the
// colour histogram's region (crop-relative, decimated, far edges at least 8
// and within the crop, rounded down to 4) and the thumbnails: their
// down-sampling kept, the region's columns (width / down-sampling) even and
// at least 16, rows even and at least 2, ending within the decimated
// input. A unit past 1, a missing or short record, a rectangle past 32 bits
// or outside the input, a down-sampling or tile interval that is 0 in the
// unit's frame is refused with nothing changed.
unsigned int CAlgoControl::StatZoomUpdateCmd(uint8_t const* args, unsigned long ch, sAlgoControlChDescr* d) {
  sAlgoCmdStatConfig a;
  std::memcpy(&a, args, sizeof a);
  unsigned const cmd = kAlgoCmdStatZoomUpdate;
  if (a.unit >= 2) {
    ALGO_CMD_ERR("command=%u: ch=%lu statistics unit %u out of range", cmd, ch, static_cast<unsigned>(a.unit));
    return kAlgoControlRefused;
  }
  auto const* record = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(a.record));
  if (!record || a.length < sizeof(sAlgoStatZoomUpdate)) {
    ALGO_CMD_ERR("command=%u: ch=%lu record of %u bytes, %u needed", cmd, ch, record ? a.length : 0u,
                 static_cast<unsigned>(sizeof(sAlgoStatZoomUpdate)));
    return kAlgoControlRefused;
  }
  sAlgoStatZoomUpdate z;
  std::memcpy(&z, record, sizeof z);
  sAlgoStatSet& s = d->stat[a.unit];
  for (sBTRect const* r : {&z.cropScale, &z.tiles, &z.focusTiles, &z.colourHist, &z.thumbnail}) {
    bool const overflow = uint64_t{r->x} + r->width > 0xFFFFFFFFu || uint64_t{r->y} + r->height > 0xFFFFFFFFu;
    if (overflow || (s.inputW && s.inputH && (r->x >= s.inputW || r->y >= s.inputH))) {
      ALGO_CMD_ERR("command=%u: ch=%lu window (%u,%u,%u,%u) outside the unit's frame", cmd, ch, r->x, r->y, r->width,
                   r->height);
      return kAlgoControlRefused;
    }
  }
  uint32_t const ix = Down4(z.tileIntervalX >> s.sx), iy = Down4(z.tileIntervalY >> s.sy);
  uint32_t const dx = z.thumbDownX >> s.sx, dy = z.thumbDownY >> s.sy;
  if (!ix || !iy || !dx || !dy) {
    ALGO_CMD_ERR("command=%u: ch=%lu tile interval %ux%u or down-sampling %ux%u is 0 in the unit's frame", cmd, ch,
                 ix, iy, dx, dy);
    return kAlgoControlRefused;
  }
  IAlgoStatWindowDriver* drv = StatWindows(ch, a.unit);
  // 1. The crop-and-scale window.
  CropScaleSet(s, z.cropScale, z.cropScaleA, z.cropScaleB);
  // 2. The tile intervals.
  s.tileIntervalX = z.tileIntervalX;
  s.tileIntervalY = z.tileIntervalY;
  if (drv) drv->TileIntervalSet(static_cast<uint16_t>(iy), static_cast<uint16_t>(ix));
  // 3. The tile region: whole tiles from its origin.
  s.componentRegions[7] = z.tiles;
  sRegion const t = HardwareRegion(s, z.tiles);
  uint32_t const tx = Down4(t.x0), ty = Down4(t.y0);
  uint32_t const across = t.x1 > tx ? (t.x1 - tx) / ix : 0, down = t.y1 > ty ? (t.y1 - ty) / iy : 0;
  if (drv) drv->ComponentRegionSet(7, U16(tx), U16(ty), U16(tx + across * ix), U16(ty + down * iy));
  StatHdrTileOffsetUpdate(ch, a.unit);
  // 4, 5. The focus tile region and the dense focus tiles over it.
  s.componentRegions[15] = z.focusTiles;
  uint32_t fx = 0, fy = 0, fw = 0, fh = 0;
  if (GetAdjustedPreISPCropInput(ch, a.unit, &fx, &fy, &fw, &fh) && fw && fh)
    DenseAFTilesOver(ch, a.unit, {fx, fy, fx + fw, fy + fh});
  // 6. The colour histogram's region.
  s.componentRegions[3] = z.colourHist;
  sRegion const c = HardwareRegion(s, z.colourHist);
  if (drv) drv->ComponentRegionSet(3, U16(Down4(c.x0)), U16(Down4(c.y0)), U16(Down4(c.x1)), U16(Down4(c.y1)));
  // 7. The thumbnails.
  s.thumbDownsample[0] = z.thumbDownX;
  s.thumbDownsample[1] = z.thumbDownY;
  s.componentRegions[9] = z.thumbnail;
  sRegion const m = HardwareRegion(s, z.thumbnail);
  uint32_t columns = (z.thumbnail.width >> s.sx) / dx, rows = (z.thumbnail.height >> s.sy) / dy;
  columns = columns <= 16 ? 16 : columns & ~1u;
  rows = rows <= 2 ? 2 : rows & ~1u;
  uint32_t x1 = m.x0 + columns * dx, y1 = m.y0 + rows * dy;
  uint32_t const frameW = (HasCrop(s) ? s.preIspCrop.width : s.inputW) >> s.sx;
  uint32_t const frameH = (HasCrop(s) ? s.preIspCrop.height : s.inputH) >> s.sy;
  if (frameW && x1 > frameW) x1 = frameW;
  if (frameH && y1 > frameH) y1 = frameH;
  if (drv) {
    drv->ComponentRegionSet(9, U16(m.x0), U16(m.y0), U16(x1), U16(y1));
    drv->StatThumbnailDownsampleFactorSet(static_cast<uint16_t>(dx), static_cast<uint16_t>(dy));
  }
  HdrHalf(s, kHdrThumbOrigin, m.x0);
  HdrHalf(s, kHdrThumbOrigin + 2, m.y0);
  HdrWord(s, kHdrThumbSize, U16(y1 > m.y0 ? y1 - m.y0 : 0) | uint32_t{U16(x1 > m.x0 ? x1 - m.x0 : 0)} << 16);
  constexpr uint32_t kHdrThumbDown = 0x0E0;
  HdrHalf(s, kHdrThumbDown, dx);
  HdrHalf(s, kHdrThumbDown + 2, dy);
  return 0;
}

// --- The face windows ------------------------------------------------------------

namespace {

// The field-of-view ratio between the channel whose faces these are and
// the own channel (1.0 for a pair the table does not name).
float FaceRatio(uint64_t source, unsigned long own, float const (&fov)[4]) {
  struct {
    uint64_t source;
    unsigned long own;
    int a, b;  // fov[a] (x fov[b] when b >= 0)
  } const pairs[] = {{4, 1, 3, 1}, {4, 0, 3, -1}, {1, 4, 2, 0}, {1, 0, 0, -1}, {0, 4, 2, -1}, {0, 1, 1, -1}};
  for (auto const& p : pairs)
    if (p.source == source && p.own == own) return p.b >= 0 ? fov[p.a] * fov[p.b] : fov[p.a];
  return 1.0f;
}

// A normalised value in thousandths, truncated to 16 bits; a negative or
// not-a-number value gives 0 and one past the 32-bit range 0xFFFF (the
// conversion would be undefined).
uint32_t Thousandths(float v) {
  float const t = v * 1000.0f;
  if (!(t >= 0.0f)) return 0;
  return t >= 4294967296.0f ? 0xFFFFu : static_cast<uint16_t>(static_cast<uint32_t>(t));
}

}  // namespace

void CAlgoControl::FaceRecordRead(unsigned long faceChannel, unsigned long ch, uint32_t frame, sAlgoFaceFrame* f) {
  if (!f) return;
  f->haveRecord = 0;
  f->faceCount = 0;
  f->haveMainFace = 0;
  f->sourceChannel = faceChannel;
  CROIService const* roi = CROIService::instance;
  sROIMainFace face{};
  if (!roi || faceChannel >= CROIService::kChannels || roi->NewestMainFaceGet(static_cast<unsigned>(faceChannel), &face))
    return;
  f->haveRecord = 1;
  f->faceCount = face.count;
  f->haveMainFace = face.haveMain;
  for (unsigned i = 0; i < 4; ++i) f->face[i] = face.rect[i];
  f->procW = f->procH = 0;
  if (CProcWindowService* windows = CProcWindowService::instance)
    if (sProcWindowSize const* z = windows->ProcWindowOutputSizeGet(ch, 0, frame)) f->procW = z->width, f->procH = z->height;
}

void CAlgoControl::UpdateAFFD(unsigned long ch, unsigned set, sAlgoFaceFrame const& f) {
  if (ch >= mChannelCount || set >= 2 || !f.haveRecord) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  sAlgoStatSet& s = d.stat[set];
  if (!f.haveMainFace) {
    std::memset(s.faceNorm, 0, sizeof s.faceNorm);
    s.faceRect = s.faceReadBack;
    s.faceDiag = 0;
    s.faceSizeOK = 0;
    s.faceAFChanged = 0;
    return;
  }
  uint32_t q[4] = {};
  sBTRect face{};
  if (f.faceCount) {
    for (unsigned i = 0; i < 4; ++i) q[i] = Thousandths(f.face[i]);
    // A ratio the frame does not give (0) keeps the channel's.
    for (unsigned i = 0; i < 4; ++i)
      if (f.fovRatio[i] > 0 && std::isfinite(f.fovRatio[i])) d.fovRatio[i] = f.fovRatio[i];
    float const ratio = FaceRatio(f.sourceChannel, ch, d.fovRatio);
    if (f.sourceBit && ratio != 1.0f) {
      sCIspRectNormalized in{q[0], q[1], q[2], q[3]}, out;
      CProcWindowService::MapRawNormalizedRect(ratio, &in, &out);
      q[0] = out.x, q[1] = out.y, q[2] = out.width, q[3] = out.height;
    }
    uint64_t const W = f.procW, H = f.procH;
    auto px = [](uint64_t size, uint32_t t) { return static_cast<uint32_t>(size * t / 1000) & 0x7FFFFCu; };
    face = {px(W, q[0]), px(H, q[1]), px(W, q[2]), px(H, q[3])};
    face.width = face.width < 4 ? 4 : face.width;
    face.height = face.height < 4 ? 4 : face.height;
  }
  // The face-size hysteresis by the frame's mode.
  float const diag = std::sqrt(static_cast<float>(face.width) * static_cast<float>(face.width) +
                               static_cast<float>(face.height) * static_cast<float>(face.height));
  s.faceDiag = diag;
  float lo = 0, hi = 0;
  if (f.faceSizeMode == 1 || f.faceSizeMode == 2) lo = 582, hi = 614;
  if (f.faceSizeMode == 0) lo = 164, hi = 189;
  if (hi > 0) {
    if (diag <= lo) s.faceSizeOK = 0;
    if (diag >= hi && !s.faceSizeOK) s.faceSizeOK = 1;
  }
  // A face whose AF window would lie outside the focus tile region is not used.
  if (face.width && face.height && f.faceAFAllowed) {
    sAFWindowPlace const p = PlaceAFWindow(s, CropsInput(s) ? AdjustWindowForPreISPCrop(s, face) : face);
    sAFTileBounds const t = AFTileBounds(s);
    int64_t const left = t.left, top = t.top, right = t.right, bottom = t.bottom;
    int64_t const x1 = p.x, y1 = p.y, w1 = static_cast<int32_t>(p.w), h1 = static_cast<int32_t>(p.h);
    if (w1 < 1 || h1 < 1 || y1 >= bottom || y1 + h1 <= top || x1 + w1 <= left || x1 >= right) s.faceSizeOK = 0;
  }
  s.faceAFChanged = 0;
  if (f.faceCount && s.faceIndex != 0xFFFF && s.cropScaleSet && s.faceAFEnable && s.faceSizeOK) {
    std::memcpy(s.faceNorm, q, sizeof q);
    s.faceRect = face;
  } else {
    std::memset(s.faceNorm, 0, sizeof s.faceNorm);
    s.faceRect = s.faceReadBack;
  }
}

void CAlgoControl::ConfigAFWindow4FD(unsigned long ch, unsigned set, sAlgoFaceFrame* f) {
  if (ch >= mChannelCount || set >= 2 || !f) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  if (s.faceIndex >= kAfWindows) {
    HdrHalf(s, kHdrFaceIndex, 0xFFFF);
    HdrWord(s, kHdrFaceSize, 0);
    HdrWord(s, kHdrFaceOrigin, 0);
    HdrWord(s, kHdrFaceAFOrigin, 0);
    HdrWord(s, kHdrFaceAFSize, 0);
    return;
  }
  unsigned const i = s.faceIndex;
  ConfigAFWindow(ch, set, i, s.faceRect);
  uint32_t const faceSize = ((s.faceNorm[3] >> s.sy) & 0xFFFF) | (s.faceNorm[2] >> s.sx) << 16;
  HdrHalf(s, kHdrFaceIndex, static_cast<uint16_t>(i));
  HdrWord(s, kHdrFaceSize, faceSize);
  HdrHalf(s, kHdrFaceOrigin, static_cast<uint16_t>(s.faceNorm[0] >> s.sx));
  HdrHalf(s, kHdrFaceOrigin + 2, static_cast<uint16_t>(s.faceNorm[1] >> s.sy));
  uint32_t afSize = 0, ox = 0, oy = 0;
  if (s.header) {
    std::memcpy(&afSize, s.header + kHdrAFSize + 4 * i, 4);
    std::memcpy(&ox, s.header + kHdrAFStartX + 4 * i, 4);
    std::memcpy(&oy, s.header + kHdrAFStartY + 4 * i, 4);
  }
  uint32_t const programmed = faceSize ? afSize : 0;
  HdrWord(s, kHdrFaceAFSize, programmed);
  HdrHalf(s, kHdrFaceAFOrigin, static_cast<uint16_t>(ox));
  HdrHalf(s, kHdrFaceAFOrigin + 2, static_cast<uint16_t>(oy));
  if (ch > 1) return;
  uint32_t x = 0, y = 0, w = 0, h = 0;
  if (!GetAdjustedPreISPCropInput(ch, set, &x, &y, &w, &h)) x = y = w = h = 0;
  sAlgoTileRegion const full{x, y, x + w, y + h};
  sAlgoTileRegion centre = Centre(full);
  bool const noFace = std::memcmp(&s.faceRect, &s.faceReadBack, sizeof s.faceRect) == 0;
  if (noFace) {
    if (!f->denseGridFace) return;
    ConfigDenseAFTile(ch, set, full, centre.y1);
    MapAFRoi2DenseAFTileGrid(ch, set, 0, &centre, 5, 3);
    TileModes(s, 1, 0, 0, 0);
    f->denseGridFace = 0;
    return;
  }
  uint32_t const fx = ox & 0xFFFF, fy = oy & 0xFFFF;
  sAlgoTileRegion faceRegion{fx, fy, fx + (programmed >> 16), fy + (programmed & 0xFFFF)};
  ConfigDenseAFTile(ch, set, full, centre.y1 > faceRegion.y1 ? centre.y1 : faceRegion.y1);
  MapAFRoi2DenseAFTileGrid(ch, set, 0, &centre, 5, 3);
  MapAFRoi2DenseAFTileGrid(ch, set, 1, &faceRegion, 4, 4);
  TileModes(s, 1, 1, 0, 0);
  f->denseGridFace = 1;
}

void CAlgoControl::ProcessAWBFDInput(unsigned set, unsigned long metaChannel, sAlgoFaceFrame const& f) {
  // The service keeps the faces of channels 0-3.
  if (set >= 2 || metaChannel >= 4 || metaChannel >= mChannelCount || !f.haveRecord) return;
  sAlgoStatSet& s = mChDescr[metaChannel].stat[set];
  if (!f.faceCount || !s.cropScaleSet || !f.haveMainFace) {
    s.awbFaceRect = {};
    return;
  }
  float const fx = f.face[0], fy = f.face[1], fw = f.face[2], fh = f.face[3];
  // Past 1.0, below 0 or not a number: no face window (the pixel values
  // would be undefined or wrap).
  auto outside = [](float v) { return !(v >= 0.0f && v <= 1.0f); };
  if (outside(fx) || outside(fy) || outside(fw) || outside(fh)) {
    ALGO_ERR("Invalid face window from ROI service x %f y %f w %f h %f", static_cast<double>(fx),
             static_cast<double>(fy), static_cast<double>(fw), static_cast<double>(fh));
    return;
  }
  float const W = static_cast<float>(f.procW), H = static_cast<float>(f.procH);
  int64_t const w0 = static_cast<int64_t>(fw * W), h0 = static_cast<int64_t>(fh * H);
  int64_t const w = (w0 * s.faceScale) >> 12, h = (h0 * s.faceScale) >> 12;
  auto edge = [](int64_t start, int64_t grown) {
    // Floor of half the growth; the low 16 bits as a signed value, 0 when
    // negative.
    int64_t const half = grown >= 0 ? grown / 2 : -((-grown + 1) / 2);
    int16_t const v = static_cast<int16_t>(start - half);
    return static_cast<uint32_t>(v < 0 ? 0 : v);
  };
  uint32_t const x = edge(static_cast<int64_t>(fx * W), w - w0), y = edge(static_cast<int64_t>(fy * H), h - h0);
  uint32_t ww = static_cast<uint32_t>(w), wh = static_cast<uint32_t>(h);
  // The window ends within the processing window.
  if (uint64_t{x} + ww > f.procW) ww = f.procW > x ? f.procW - x : 0;
  if (uint64_t{y} + wh > f.procH) wh = f.procH > y ? f.procH - y : 0;
  s.awbFaceRect = {x, y, ww, wh};
}
