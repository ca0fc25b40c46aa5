// The local tone mapping of paired cameras: the secondary camera's LTM
// rectangle, block sizes and grid phases follow the master's grid through
// the relative field of view of the two cameras, so that both images get
// matching local curves.
#include <cmath>

#include "camera/algo_control.h"
#include "camera/proc_window_service.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

namespace {

bool Finite(double v) { return std::isfinite(v); }

// A value toward zero into 32 bits, held at the ends (NaN: 0).
int32_t I32(double v) {
  if (!(v == v)) return 0;
  // The limits are tested before the cast because converting an out-of-range double to int32_t is
  // undefined. Between them the cast truncates, so -2.7 becomes -2.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

// Needs b above zero and a + b - 1 within 32 bits. CeilDiv(1101, 11) is 1111 / 11 = 101.
uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// One axis of the slave's still rectangle: the slave's crop of length L at
// `origin`, the padded extent E around the master's crop (extent e0 at o0,
// padded start P), the reference phase g; the overflow case takes blocks
// of E / `blocks`.
void StillAxis(uint32_t L, int64_t origin, uint32_t E, uint32_t e0, int64_t P, int32_t o0, int32_t g,
               uint32_t blocks, uint32_t* start, uint32_t* extent, uint16_t* block, int32_t* grid) {
  // The caller holds the padding within the slave's crop, so this branch is reached only when the
  // projected master crop is itself larger. The whole crop is taken and the block size kept. The
  // phase is 16.16 fixed point, in blocks: an origin 20 pixels past o0 with 64-pixel blocks gives
  // 20480, plus the half block 32768, so 53248.
  if (L < E) {
    *start = 0;
    *extent = L;
    *grid = static_cast<int32_t>(((origin - o0) * 65536) / *block + 32768);
    return;
  }
  *extent = E;
  *start = P > origin ? static_cast<uint32_t>(P - origin) : 0;
  // The padding on one side, counted in blocks, moves the phase back by q. With E 1100, e0 1000,
  // block 100 and g 0, q is 0.5 and the phase -32768. Once the phase would reach -1 block or lower
  // it is pinned at -65536, and the block size becomes E / blocks rounded up so that the given
  // number of blocks still spans the extent.
  double const q = static_cast<uint16_t>((E - e0) / 2) / static_cast<double>(*block);
  if (g / 65536.0 + 1.0 <= q) {
    *grid = -65536;
    *block = static_cast<uint16_t>(CeilDiv(E, blocks));
  } else {
    *grid = I32((g / 65536.0 - q) * 65536.0);
  }
}

}  // namespace

// Pairs without camera 0 are chained through it by multiplying two ratios: master 1 with slave 2
// and p = {0.5, 2, 4, 0.25} gives 0.5 * 4 = 2.
float AlgoPairPreviewZoom(unsigned long master, unsigned long slave, float const (&p)[4]) {
  if (master == 0) return slave == 1 ? p[1] : p[2];
  if (master == 1) return slave != 0 ? p[0] * p[2] : p[0];
  return slave != 0 ? p[3] * p[1] : p[3];
}

// Corners are fractions of an image: b places the master's view in the slave's image and gives the
// rectangle and block sizes, while a places the slave's view in the master's image and gives the
// phases. On false, *out is left unwritten.
bool AlgoSlavePreviewLTM(sAlgoImageSizes const& master, sAlgoImageSizes const& slave, sAlgoFOVCorners const& a,
                         sAlgoFOVCorners const& b, sAlgoLTMRect* out) {
  double const W = slave.postFsclSize.width, H = slave.postFsclSize.height;
  double const bx = b.c[1][0] - b.c[0][0], by = b.c[2][1] - b.c[0][1];
  double const fw = bx * W, fh = by * H;
  if (!Finite(fw) || !Finite(fh) || !master.sizesValid) return false;
  int32_t const w = I32(fw), h = I32(fh);
  // A degenerate field of view, or a master the grid cannot be taken from.
  sAlgoLTMGrid const& mg = master.ltmGrid;
  if (w <= 0 || h <= 0 || !master.fsclOutSize.width || !master.fsclOutSize.height || !mg.blockWidth ||
      !mg.blockHeight)
    return false;
  double const tlx = b.c[0][0] * W, tly = b.c[0][1] * H;
  if (!Finite(tlx) || !Finite(tly)) return false;
  int64_t const x = tlx > 0 ? I32(tlx) : 0, y = tly > 0 ? I32(tly) : 0;
  // A field of view that starts past the image has nothing in it.
  if (x >= W || y >= H) return false;
  sAlgoLTMRect r{};
  r.x = static_cast<uint32_t>(x), r.y = static_cast<uint32_t>(y);
  // The sum is 64-bit, so it cannot overflow before the clip to the image: W 1000, x 300 and w 900
  // leave a width of 700.
  r.width = x + w <= W ? static_cast<uint32_t>(w) : static_cast<uint32_t>(W - x);
  r.height = y + h <= H ? static_cast<uint32_t>(h) : static_cast<uint32_t>(H - y);
  // Scaling by bx makes the master's view span as many blocks in the slave's output as in its own:
  // outputs of 960 and 1920, bx 0.5 and a master block of 100 give 25.
  double const bw = static_cast<double>(slave.fsclOutSize.width) / master.fsclOutSize.width * bx * mg.blockWidth;
  double const bh = static_cast<double>(slave.fsclOutSize.height) / master.fsclOutSize.height * by * mg.blockHeight;
  r.grid.blockWidth = static_cast<uint16_t>(I32(bw));
  r.grid.blockHeight = static_cast<uint16_t>(I32(bh));
  // The phases: the slave's origin in the master's blocks, when the slave
  // lies inside the master's field of view.
  double const ax = a.c[1][0] - a.c[0][0], ay = a.c[2][1] - a.c[0][1];
  r.grid.grid0 = mg.grid0;
  r.grid.grid1 = mg.grid1;
  if (ax <= 1.0) {
    // With px 150, a block of 100 and a master phase of 16384 (a quarter block), the result is 1.5
    // + 0.25 = 1.75 blocks, or 114688.
    double const px = I32(a.c[0][0] * master.postFsclSize.width);
    r.grid.grid0 = I32((px / mg.blockWidth + mg.grid0 / 65536.0) * 65536.0);
  }
  if (ay <= 1.0) {
    double const py = I32(a.c[0][1] * master.postFsclSize.height);
    r.grid.grid1 = I32((py / mg.blockHeight + mg.grid1 / 65536.0) * 65536.0);
  }
  *out = r;
  return true;
}

// Uses the zoom ratio alone, with both views taken as concentric, instead of field of view
// corners. On false, *out is left unwritten.
bool AlgoSlaveStillLTM(sAlgoImageSizes const& master, sAlgoImageSizes const& slave, float z, uint16_t pw,
                       uint16_t ph, bool slaveSbs, sAlgoSlaveStillLTM* out) {
  double const Mw = master.fullSize.width, Mh = master.fullSize.height;
  double const Sw = slave.fullSize.width, Sh = slave.fullSize.height;
  if (!(z > 0.0f) || !Finite(z) || Mw == 0 || Mh == 0) return false;
  // The slave sees the middle z of the master's frame, so a master fraction u maps to (u - o) / z:
  // with z 0.5, o is 0.25, and u 0.25, 0.5 and 0.75 map to 0, 0.5 and 1.
  double const o = (1.0 - z) / 2.0;
  sBTRect const& fc = master.fsclCrop;
  double const fx = Sw * (((static_cast<double>(master.sensorCropRect.x) + master.cropRect.x + fc.x) / Mw - o) / z);
  double const fy = Sh * (((static_cast<double>(master.sensorCropRect.y) + master.cropRect.y + fc.y) / Mh - o) / z);
  double const fw0 = fc.width / Mw / z * Sw, fh0 = fc.height / Mh / z * Sh;
  if (!Finite(fx) || !Finite(fy) || !Finite(fw0) || !Finite(fh0) || fw0 >= 4294967295.0 || fh0 >= 4294967295.0)
    return false;
  int32_t const x0 = I32(fx), y0 = I32(fy);
  uint32_t const w0 = static_cast<uint32_t>(fw0), h0 = static_cast<uint32_t>(fh0);
  // The padding, even and within the slave's crop.
  sBTRect const& snap = slave.cropRectSnapshot;
  uint32_t padW = (pw + 1u) & ~1u, padH = (ph + 1u) & ~1u;
  if (padW > snap.width) padW = snap.width;
  if (padH > snap.height) padH = snap.height;
  // The padding is a minimum extent, not an amount added: w0 1000 with padW 1100 grows to 1100 and
  // starts 50 pixels earlier, while w0 1200 stays as it is.
  uint32_t W = w0 > padW ? w0 : padW, H = h0 > padH ? h0 : padH;
  int64_t X = int64_t{x0} - static_cast<int64_t>((W - w0) / 2), Y = int64_t{y0} - static_cast<int64_t>((H - h0) / 2);
  if (X < 0) X = 0;
  if (Y < 0) Y = 0;
  unsigned const sbs = slaveSbs ? 1 : 0;
  uint32_t const d = slaveSbs ? 2 : 1;
  X >>= sbs, Y >>= sbs, W >>= sbs, H >>= sbs;
  sAlgoLTMGrid const g = AlgoLTMGridOf(fc.width / d, fc.height / d);
  double const bw = Sw / Mw * (g.blockWidth / z), bh = Sh / Mh * (g.blockHeight / z);
  // These bounds keep the uint16_t casts in range and the block sizes nonzero, which StillAxis
  // relies on when it divides by them.
  if (!Finite(bw) || !Finite(bh) || bw < 1.0 || bh < 1.0 || bw > 65535.0 || bh > 65535.0) return false;
  sAlgoSlaveStillLTM r{};
  r.blockWidth = static_cast<uint16_t>(bw);
  r.blockHeight = static_cast<uint16_t>(bh);
  StillAxis(snap.width >> sbs, snap.x >> sbs, W, w0, X, x0, g.grid0, 11, &r.rect.x, &r.rect.width, &r.blockWidth,
            &r.grid0);
  StillAxis(snap.height >> sbs, snap.y >> sbs, H, h0, Y, y0, g.grid1, 9, &r.rect.y, &r.rect.height, &r.blockHeight,
            &r.grid1);
  *out = r;
  return true;
}

void CAlgoControl::ComputeSlavePreviewLTMSizeGridInfo(unsigned long master, unsigned long slave,
                                                     sAlgoSizeMeta const& m) {
  if (master >= mChannelCount || slave >= mChannelCount) return;
  sAlgoImageSizes const& ms = mChDescr[master].sizes;
  sAlgoImageSizes& ss = mChDescr[slave].sizes;
  float const z = AlgoPairPreviewZoom(master, slave, m.pairZoom);
  sAlgoFOVCorners a = kAlgoIdentityFOV, b = kAlgoIdentityFOV;
  if (CProcWindowService* pw = CProcWindowService::instance) {
    // The reciprocal is tested too, since a tiny positive z can still overflow to infinity in 1 /
    // z.
    if (!(z > 0.0f) || !std::isfinite(1.0f / z)) {
      ss.ltmSlaveValid[0] = 0;
      return;
    }
    pw->GetRelativeFOV(slave, master, 2, ss.procFrameId, ms.procFrameId, z, a.c);
    // The same query in the other direction: channels and frame numbers swap places and the zoom
    // is inverted.
    pw->GetRelativeFOV(master, slave, 2, ms.procFrameId, ss.procFrameId, 1.0f / z, b.c);
  }
  // A failure clears only the flag and leaves the earlier ltmSlaveRect in place, so the flag has
  // to be read first.
  ss.ltmSlaveValid[0] = AlgoSlavePreviewLTM(ms, ss, a, b, &ss.ltmSlaveRect) ? 1 : 0;
}

void CAlgoControl::ComputeSlaveStillLTMSizeGridInfo(unsigned long master, unsigned long slave,
                                                   sAlgoSizeMeta const& m, sBTRect* rect, uint16_t* blockW,
                                                   uint16_t* blockH, int32_t* grid0, int32_t* grid1) {
  // Slaves 0-3 only: the pair's zoom relations name no other camera.
  if (master >= mChannelCount || slave >= mChannelCount || slave > 3 || !rect || !blockW || !blockH || !grid0 ||
      !grid1) {
    // The slave index may be what failed the test, so it is checked again before its flag is
    // cleared. The caller's outputs stay untouched on failure.
    if (slave < mChannelCount) mChDescr[slave].sizes.ltmSlaveValid[1] = 0;
    return;
  }
  sAlgoImageSizes& ss = mChDescr[slave].sizes;
  float const z = master == 0 ? m.pairZoom[1] : m.pairZoom[0];
  uint16_t pw = 0, ph = 0;
  FusionPadding(slave, m.paddingArgs, ss.tuningKey[mChDescr[slave].bes.outEnable[0] ? 0 : 1], &pw, &ph);
  sAlgoSlaveStillLTM r{};
  if (!AlgoSlaveStillLTM(mChDescr[master].sizes, ss, z, pw, ph, mChDescr[slave].sizes.msK != 0, &r)) {
    ss.ltmSlaveValid[1] = 0;
    return;
  }
  ss.ltmSlaveValid[1] = 1;
  *rect = r.rect;
  *blockW = r.blockWidth;
  *blockH = r.blockHeight;
  *grid0 = r.grid0;
  *grid1 = r.grid1;
}

void CAlgoControl::FusionPadding(unsigned long ch, uint16_t const (&args)[3], uint16_t key, uint16_t* pw,
                                 uint16_t* ph) {
  *pw = *ph = 0;
  // Without a service or a tuning object the padding stays zero, and AlgoSlaveStillLTM then keeps
  // the projected crop's own size.
  CTuningParamService const* s = CTuningParamService::instance;
  if (CSensorTuningParam* t = s ? s->TuningParam(ch) : nullptr)
    t->FusionPaddingRequirementGet(args[0], args[1], args[2], key, pw, ph);
}
