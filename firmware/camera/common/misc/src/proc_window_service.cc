#include "camera/proc_window_service.h"

#include <cmath>
#include <cstring>

#include "camera/system_utilities.h"

CProcWindowService* CProcWindowService::instance = nullptr;

namespace {

using Entry = CProcWindowService::sProcWindowRectDatabase;

// x / y, or 0 for a zero divisor.
float Ratio(float x, float y) { return y != 0 ? x / y : 0; }

struct FRect {
  float x, y, w, h;
};

FRect F(sProcWindowRect const& r) { return {float(r.x), float(r.y), float(r.width), float(r.height)}; }

// r in the child of crop k and size s, placed in the parent.
FRect Through(FRect r, sProcWindowRect const& k, sProcWindowSize const& s, bool addPosition = true) {
  float const sx = Ratio(float(k.width), float(s.width)), sy = Ratio(float(k.height), float(s.height));
  return {(addPosition ? k.x : 0) + r.x * sx, (addPosition ? k.y : 0) + r.y * sy, r.w * sx, r.h * sy};
}

// The chain of crop 3-6 kinds into the raw frame (bits 3-6 and the later
// ones), after their own first steps.
FRect ToRawFromScaler(Entry const& e, FRect r) {
  sProcWindowRect const &a = e.crops[0], &b = e.crops[1], &c = e.crops[2];
  float const hf = e.horizontalDouble ? 2.0f : 1.0f;
  if (!e.bypass) {
    float const sx = Ratio(float(c.width), float(e.sizes[1].width)), sy = Ratio(float(c.height), float(e.sizes[1].height));
    r = {r.x * sx, r.y * sy, r.w * sx, r.h * sy};
  }
  return {hf * (r.x + c.x) + b.x + a.x, r.y + c.y + b.y + a.y, hf * r.w, r.h};
}

enum StepKind : uint8_t { kOffset, kThrough, kHorizontal, kScaler };
struct Step {
  StepKind kind;
  uint8_t crop, size;
  bool cut;  // an offset step that also cuts the size (domains 9 and 10)
};

}  // namespace

CProcWindowService::CProcWindowService(unsigned long channels_, unsigned long depth_)
    : channelCount(channels_), depth(depth_ ? depth_ : 1) {
  channels = new sChannel[channelCount];
  for (unsigned long c = 0; c < channelCount; ++c) channels[c].entries = new sProcWindowRectDatabase[depth];
  instance = this;
}

CProcWindowService::~CProcWindowService() {
  for (unsigned long c = 0; c < channelCount; ++c) delete[] channels[c].entries;
  delete[] channels;
  if (instance == this) instance = nullptr;
}

void CProcWindowService::FlushData(unsigned long c) {
  if (c >= channelCount) return;
  sChannel& ch = channels[c];
  for (unsigned long k = 0; k < depth; ++k) ch.entries[k] = sProcWindowRectDatabase{};
  ch.history = 0;
  ch.nextSlot = 0;
  ch.current = sProcWindowRectDatabase{};
}

void CProcWindowService::FsclEnableSet(unsigned long c, bool preview, bool still) {
  if (c >= channelCount) return;
  channels[c].current.scalerEnable = preview;
  channels[c].current.stillScalerEnable = still;
}
void CProcWindowService::SbsStillEnableSet(unsigned long c, bool on) {
  if (c < channelCount) channels[c].current.stillSbs = on;
}
void CProcWindowService::AuxSclCascadeEn(unsigned long c, bool on) {
  if (c < channelCount) channels[c].current.auxCascade = on;
}
void CProcWindowService::ISPInputCropSet(unsigned long c, sProcWindowRect const* crop) {
  if (c < channelCount && crop) channels[c].current.ispInputCrop = *crop;
}

CProcWindowService::sProcWindowRectDatabase* CProcWindowService::Lookup(unsigned long c, uint32_t frameId) const {
  sChannel& ch = channels[c];
  if (!ch.history) return &ch.current;
  unsigned long const newest = (ch.nextSlot + depth - 1) % depth;
  for (unsigned long k = 0; k < depth; ++k) {
    sProcWindowRectDatabase& e = ch.entries[(newest + depth - k) % depth];
    if (e.frameId == frameId) return &e;
  }
  int32_t const d = static_cast<int32_t>(ch.entries[newest].frameId - depth);
  return d < static_cast<int32_t>(frameId) ? &ch.entries[newest] : &ch.entries[ch.nextSlot];
}

CProcWindowService::sProcWindowRectDatabase const* CProcWindowService::Entry(unsigned long c, uint32_t frameId) const {
  return c < channelCount ? Lookup(c, frameId) : &empty;
}

void CProcWindowService::ProcWindowSet(unsigned long c, uint32_t frameId, sProcWindowRect const* crops,
                                       sProcWindowSize const* sizes, bool keepHistory, uint32_t cropMask,
                                       uint32_t sizeMask, uint32_t vision, uint32_t pde, bool bypass,
                                       bool horizontalDouble, bool setVision, bool setPde) {
  if (c >= channelCount || (cropMask && !crops) || (sizeMask && !sizes)) return;
  sChannel& ch = channels[c];
  if (ch.history && !keepHistory) return;
  sProcWindowRectDatabase* e = &ch.current;
  sProcWindowRectDatabase const* source = nullptr;  // merge mode's
  bool merge = false;
  if (keepHistory) {
    ch.history = 1;
    e = nullptr;
    for (unsigned long k = 0; k < depth && !e; ++k)
      if (ch.entries[k].frameId == frameId) e = &ch.entries[k];
    if (!e) {
      merge = true;
      e = &ch.entries[ch.nextSlot];
      source = frameId == 0 ? &ch.current : &ch.entries[(ch.nextSlot + depth - 1) % depth];
    }
  }
  // The frame id is written last, once the windows are in place, so that a
  // reader finding the frame finds its windows.
  sProcWindowRectDatabase next = *e;
  if (setVision) next.visionConfig = vision;
  if (setPde) next.pdeConfig = pde;
  next.bypass = bypass;
  next.horizontalDouble = horizontalDouble;
  next.stillSbs = ch.current.stillSbs;
  next.scalerEnable = ch.current.scalerEnable;
  next.stillScalerEnable = ch.current.stillScalerEnable;
  next.ispInputCrop = ch.current.ispInputCrop;
  next.auxCascade = ch.current.auxCascade;
  next.fullScaler = ChipIDGet() != 9;
  for (unsigned long k = 0; k < kCrops; ++k) {
    if ((cropMask >> k) & 1) {
      next.crops[k] = crops[k];
      if (k == 1) {
        next.crops[1].x += ch.current.ispInputCrop.x;
        next.crops[1].y += ch.current.ispInputCrop.y;
      }
      if (k == 6 || k == 7) next.sizes[k - 1] = {crops[k].width, crops[k].height};
    } else if (merge) {
      // The crop is the frame before's, and so is its normalised form: the
      // slot's own is that of the frame the ring overwrites.
      next.crops[k] = source->crops[k];
      next.normalized[k] = source->normalized[k];
    }
  }
  for (unsigned long k = 0; k < kSizes; ++k) {
    if ((sizeMask >> k) & 1) next.sizes[k] = sizes[k];
    else if (merge) next.sizes[k] = source->sizes[k];
  }
  UpdateNormalized(next, cropMask);
  next.frameId = e->frameId;
  *e = next;
  e->frameId = frameId;
  if (merge) ch.nextSlot = static_cast<uint16_t>((ch.nextSlot + 1) % depth);
}

void CProcWindowService::UpdateNormalized(sProcWindowRectDatabase& e, uint32_t mask) {
  float const W = float(e.sizes[0].width), H = float(e.sizes[0].height);
  auto const store = [&](unsigned long k, FRect r) {
    e.normalized[k] = {Ratio(r.x, W), Ratio(r.y, H), Ratio(r.w, W), Ratio(r.h, H)};
  };
  sProcWindowRect const &a = e.crops[0], &b = e.crops[1], &c = e.crops[2], &d0 = e.crops[3];
  float const hf = e.horizontalDouble ? 2.0f : 1.0f;
  if (mask & 1) store(0, F(a));
  if (mask & 2) store(1, {float(a.x + b.x), float(a.y + b.y), float(b.width), float(b.height)});
  if (mask & 4) store(2, {hf * c.x + b.x + a.x, float(c.y + b.y + a.y), hf * c.width, float(c.height)});
  for (unsigned long k = 3; k <= 6; ++k) {
    if (!((mask >> k) & 1)) continue;
    FRect r = F(e.crops[k]);
    if (k == 4 && e.auxCascade) r = Through(r, d0, e.sizes[2], false);
    store(k, ToRawFromScaler(e, r));
  }
  if (mask & (1u << 10)) {
    FRect r = F(e.crops[10]);
    if (e.pdeConfig != 1 && e.visionConfig != 0) r = Through(r, d0, e.sizes[2]);
    store(10, ToRawFromScaler(e, r));
  }
  if (mask & (1u << 11)) {
    FRect r = F(e.crops[11]);
    if (e.pdeConfig != 1) r = Through(r, e.crops[10], e.sizes[9]);
    if (e.visionConfig != 0) r = Through(r, d0, e.sizes[2]);
    store(11, ToRawFromScaler(e, r));
  }
  if (mask & (1u << 14)) store(14, ToRawFromScaler(e, Through(F(e.crops[14]), d0, e.sizes[2], false)));
}

sProcWindowSize const* CProcWindowService::ProcWindowOutputSizeGet(unsigned long c, unsigned long kind,
                                                                   uint32_t frameId) {
  if (c >= channelCount || kind >= kSizes) return &empty.sizes[0];
  return &Lookup(c, frameId)->sizes[kind];
}

sProcWindowRect const* CProcWindowService::ProcWindowAbsoluteCropGet(unsigned long c, unsigned long kind,
                                                                     uint32_t frameId) {
  if (c >= channelCount || kind >= kCrops) return &empty.crops[0];
  return &Lookup(c, frameId)->crops[kind];
}

void CProcWindowService::NormalizeRawRect(unsigned long c, sProcWindowRect const* in, sFloatRect* out,
                                          uint32_t frameId) {
  if (!in || !out) return;
  sProcWindowRectDatabase const* e = Entry(c, frameId);
  float const W = float(e->sizes[0].width), H = float(e->sizes[0].height);
  *out = {Ratio(float(in->x), W), Ratio(float(in->y), H), Ratio(float(in->width), W), Ratio(float(in->height), H)};
}

void CProcWindowService::MapAbsoluteRect(unsigned long c, unsigned from, unsigned to, sProcWindowRect const* in,
                                         sProcWindowRect* out, uint32_t frameId, bool still) {
  if (!in || !out) return;
  if (from == to) {
    *out = *in;
    return;
  }
  *out = sProcWindowRect{};
  if (c >= channelCount) return;
  sProcWindowRectDatabase const& e = *Lookup(c, frameId);
  bool const bypass = still ? e.stillSbs : e.bypass;
  bool const scaler = still ? e.stillScalerEnable : e.scalerEnable;
  sProcWindowRect const& a = e.crops[0];
  sProcWindowRect bPrime = e.crops[1];
  if (still) {
    bPrime = e.ispInputCrop;
    bPrime.width = e.ispInputCrop.width < a.width ? e.ispInputCrop.width : a.width;
    bPrime.height = e.ispInputCrop.height < a.height ? e.ispInputCrop.height : a.height;
  }
  float const hf = e.horizontalDouble ? 2.0f : 1.0f;
  bool empty_ = false;

  // Each domain's steps up to the raw frame, first step first.
  auto const path = [&](unsigned d, Step* steps) -> int {
    int n = 0;
    auto put = [&](Step s) { steps[n++] = s; };
    switch (d) {
      case 0: break;
      case 1: put({kOffset, 0, 0, false}); break;
      case 2: put({kOffset, 1, 0, false}); put({kOffset, 0, 0, false}); break;
      case 3: case 4: case 5:
        if (d != 3) put({kScaler, static_cast<uint8_t>(d), 0, false});
        put({kHorizontal, 0, 0, false}); put({kOffset, 1, 0, false}); put({kOffset, 0, 0, false});
        break;
      default: {
        if (d > 17 || d == 15) return -1;
        if (d == 6) put({kThrough, 3, 2, false});
        if (d == 7) {
          put({kThrough, 4, 3, false});
          if (e.auxCascade) put({kThrough, 3, 2, false});
        }
        if (d == 8) put({kThrough, 5, 4, false});
        if (d == 9) put({kOffset, 6, 0, true});
        if (d == 10) put({kOffset, 7, 0, true});
        if (d == 11) put({kThrough, 8, 7, false});
        if (d == 12) put({kThrough, 9, 8, false});
        if (d == 13) {
          put({kThrough, 10, 9, false});
          if (e.pdeConfig == 0 && e.visionConfig == 1) put({kThrough, 3, 2, false});
        }
        if (d == 14) {
          put({kThrough, 11, 10, false});
          if (e.pdeConfig != 1) put({kThrough, 10, 9, false});
          if (e.visionConfig == 1) put({kThrough, 3, 2, false});
        }
        if (d == 16 || d == 17) {
          if (d == 17) put({kThrough, 13, 12, false});
          put({kThrough, 12, 11, false});
          if (e.visionConfig == 1) put({kThrough, 3, 2, false});
        }
        put({kScaler, 5, 0, false}); put({kHorizontal, 0, 0, false}); put({kOffset, 1, 0, false});
        put({kOffset, 0, 0, false});
      }
    }
    return n;
  };
  auto const crop = [&](uint8_t k) -> sProcWindowRect const& { return k == 1 ? bPrime : e.crops[k]; };
  auto const scalerRatio = [&](float& sx, float& sy) {
    bool const scale = scaler && (!bypass || e.fullScaler);
    sx = scale ? Ratio(float(e.crops[2].width), float(e.sizes[1].width)) : 1;
    sy = scale ? Ratio(float(e.crops[2].height), float(e.sizes[1].height)) : 1;
    if (scale && (sx == 0 || sy == 0)) empty_ = true;
  };

  FRect r = F(*in);
  Step up[8], down[8];
  int const nUp = path(from, up), nDown = path(to, down);
  if (nUp < 0 || nDown < 0) return;
  for (int k = 0; k < nUp && !empty_; ++k) {
    Step const& s = up[k];
    if (s.kind == kOffset) {
      r.x += crop(s.crop).x;
      r.y += crop(s.crop).y;
    } else if (s.kind == kHorizontal) {
      r.x *= hf;
      r.w *= hf;
    } else if (s.kind == kThrough) {
      sProcWindowRect const& K = e.crops[s.crop];
      sProcWindowSize const& S = e.sizes[s.size];
      if (!S.width || !S.height) empty_ = true;
      else r = Through(r, K, S);
    } else {  // the scaler stage
      if (s.crop == 4 && bypass) r = {2 * r.x, 2 * r.y, 2 * r.w, 2 * r.h};
      if (scaler) {
        float sx, sy;
        scalerRatio(sx, sy);
        r = {e.crops[2].x + r.x * sx, e.crops[2].y + r.y * sy, r.w * sx, r.h * sy};
      }
    }
  }
  for (int k = nDown - 1; k >= 0 && !empty_; --k) {
    Step const& s = down[k];
    if (s.kind == kOffset) {
      sProcWindowRect const& K = crop(s.crop);
      r.x = std::fmax(r.x - K.x, 0.0f);
      r.y = std::fmax(r.y - K.y, 0.0f);
      if (s.cut) {
        r.w = std::fmin(r.w, float(K.width));
        r.h = std::fmin(r.h, float(K.height));
      }
    } else if (s.kind == kHorizontal) {
      if (e.horizontalDouble) {
        r.x /= 2;
        r.w /= 2;
      }
    } else if (s.kind == kThrough) {
      sProcWindowRect const& K = e.crops[s.crop];
      sProcWindowSize const& S = e.sizes[s.size];
      if (!K.width || !K.height) {
        empty_ = true;
        break;
      }
      r.x = std::fmax(r.x - K.x, 0.0f);
      r.y = std::fmax(r.y - K.y, 0.0f);
      if (r.x + r.w > K.width) r.w = std::fmax(K.width - r.x, 0.0f);
      if (r.y + r.h > K.height) r.h = std::fmax(K.height - r.y, 0.0f);
      float const sx = float(S.width) / K.width, sy = float(S.height) / K.height;
      r = {r.x * sx, r.y * sy, r.w * sx, r.h * sy};
    } else {
      if (scaler) {
        sProcWindowRect const& C = e.crops[2];
        r.x = std::fmax(r.x - C.x, 0.0f);
        r.y = std::fmax(r.y - C.y, 0.0f);
        r.w = std::fmin(r.w, float(C.width));
        r.h = std::fmin(r.h, float(C.height));
        float sx, sy;
        scalerRatio(sx, sy);
        if (!empty_ && sx != 0 && sy != 0) r = {r.x / sx, r.y / sy, r.w / sx, r.h / sy};
      }
      if (s.crop == 4 && bypass) r = {r.x / 2, r.y / 2, r.w / 2, r.h / 2};
    }
  }
  if (empty_) return;
  out->x = static_cast<int32_t>(std::lround(r.x));
  out->y = static_cast<int32_t>(std::lround(r.y));
  out->width = static_cast<uint32_t>(std::lround(std::fmax(r.w, 0.0f)));
  out->height = static_cast<uint32_t>(std::lround(std::fmax(r.h, 0.0f)));
}

void CProcWindowService::MapRawNormalizedRect(float z, sCIspRectNormalized const* in, sCIspRectNormalized* out) {
  if (!in || !out) return;
  *out = sCIspRectNormalized{};
  if (!(z > 0)) return;  // a zoom of 0 or less has no picture
  float const o = (1 - z) / 2;
  float left = (in->x / 1000.0f - o) / z, top = (in->y / 1000.0f - o) / z;
  float right = left + (in->width / 1000.0f) / z, bottom = top + (in->height / 1000.0f) / z;
  if (bottom < 0 || top > 1 || left > 1 || right < 0) return;
  left = std::fmax(left, 0.0f);
  top = std::fmax(top, 0.0f);
  right = std::fmin(right, 1.0f);
  bottom = std::fmin(bottom, 1.0f);
  *out = {static_cast<uint32_t>(left * 1000), static_cast<uint32_t>(top * 1000),
          static_cast<uint32_t>((right - left) * 1000), static_cast<uint32_t>((bottom - top) * 1000)};
}

void CProcWindowService::GetRelativeFOV(unsigned long a, unsigned long b, unsigned long kind, uint32_t fa,
                                        uint32_t fb, float z, float (*corners)[2]) {
  if (!corners) return;
  sFloatRect const P = kind < kCrops ? Entry(a, fa)->normalized[kind] : sFloatRect{};
  sFloatRect const Q = kind < kCrops ? Entry(b, fb)->normalized[kind] : sFloatRect{};
  float const o = (1 - z) / 2;
  float const x0 = o + P.x * z, y0 = o + P.y * z, x1 = x0 + P.w * z, y1 = y0 + P.h * z;
  float const xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  for (int k = 0; k < 4; ++k) {
    corners[k][0] = Ratio(xs[k] - Q.x, Q.w);
    corners[k][1] = Ratio(ys[k] - Q.y, Q.h);
  }
}
