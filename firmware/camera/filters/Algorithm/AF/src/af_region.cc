// The focus region and the AF windows in the raw and pyramid domains (see
// camera/af_region.h).
#include "camera/af_region.h"

#include <cstring>

#include "camera/af_records.h"
#include "camera/system_utilities.h"

namespace {

constexpr unsigned kRaw = 0, kScaledStats = 1, kStats = 2, kDisplay = 6, kPyramid = 12;
constexpr unsigned long kRawSize = 0, kDisplaySize = 2, kPyramidSize = 8;
constexpr unsigned kFocusDisplay = 2;

bool Same(sProcWindowRect const& a, sProcWindowRect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

// Undoes the statistics scaling by dividing by the factor, then maps the rectangle to the raw
// domain. With decimX 1 and no scaling the factor is 0.5, so x 100 becomes 200. The size word
// holds the width in its upper 16 bits and the height in its lower 16.
sProcWindowRect AFStatsWindowToRaw(CProcWindowService* pws, sAFRegionFrame const& f, int32_t x, int32_t y,
                                   uint32_t size, uint32_t frameId) {
  _FE_3A_Stats_Wendo const& h = *f.stats;
  // The mask keeps the shift below 32, where shifting a 32-bit value is defined.
  float fx = 1.0f / static_cast<float>(1u << (h.decimX & 31)), fy = 1.0f / static_cast<float>(1u << (h.decimY & 31));
  unsigned from = kStats;
  if (f.statsScaling) {
    from = kScaledStats;
    fx = static_cast<float>(h.scaleX) / 65536.0f * fx;
    fy = static_cast<float>(h.scaleY) / 65536.0f * fy;
  }
  // A scale of 0 counts as 1.
  if (!(fx > 0)) fx = 1.0f;
  if (!(fy > 0)) fy = 1.0f;
  // The added 0.5 makes the later cast to an integer round to nearest for values of 0 or more.
  auto conv = [](float v, float d) { return static_cast<double>(v / d) + 0.5; };
  sProcWindowRect in;
  in.x = static_cast<int32_t>(conv(static_cast<float>(x), fx));
  in.y = static_cast<int32_t>(conv(static_cast<float>(y), fy));
  double const w = conv(static_cast<float>(size >> 16), fx), hh = conv(static_cast<float>(size & 0xFFFF), fy);
  in.width = w > 0 ? static_cast<uint32_t>(w) : 0;
  in.height = hh > 0 ? static_cast<uint32_t>(hh) : 0;
  sProcWindowRect out;
  if (pws) pws->MapAbsoluteRect(f.channel & 0xFF, from, kRaw, &in, &out, frameId, false);
  return out;
}

// Entry 0 is the focus region, entry 1 the matrix window, and a face or floating window fills all
// three entries. Without one, entry 0 is the bounding box of the windows with weight.
void AFComputeFocusRoi(CProcWindowService* pws, sAFRegionFrame const& f, CAFAFE& engine, sAFRegionState& r) {
  if (!f.stats) return;
  _FE_3A_Stats_Wendo const& h = *f.stats;
  uint8_t weights[16];
  engine.GetWindowWeight(weights);
  // 0xFFFF marks a window index as unset, and a size of 0 also rules the window out.
  bool const floating = h.floatingWindow != 0xFFFF && h.floatingWindowSize != 0 && f.pdafStatus == 1 &&
                        (f.focusNowType == 1 || f.focusNowType == 2);
  bool const face = h.faceWindow != 0xFFFF && h.faceAFSize != 0;
  // The face window wins over the floating one. The test against 16 guards the indexing of
  // afStartX and afStartY below.
  if (face || (floating && h.floatingWindow < 16)) {
    sProcWindowRect const one =
        face ? AFStatsWindowToRaw(pws, f, h.faceAFOriginX, h.faceAFOriginY, h.faceAFSize, f.frameId)
             : AFStatsWindowToRaw(pws, f, static_cast<int32_t>(h.afStartX[h.floatingWindow]),
                                  static_cast<int32_t>(h.afStartY[h.floatingWindow]), h.floatingWindowSize, f.frameId);
    r.focusRoi[0] = r.focusRoi[1] = r.focusRoi[2] = one;
  } else {
    sProcWindowRect raw[16];
    uint32_t left = 0xFFFFFFFF, top = 0xFFFFFFFF, right = 0, bottom = 0;
    bool any = false;
    for (int i = 0; i < 16; ++i) {
      // Windows without weight are converted too, because the matrix window id may select one of
      // them for entry 1.
      raw[i] = AFStatsWindowToRaw(pws, f, static_cast<int32_t>(h.afStartX[i]), static_cast<int32_t>(h.afStartY[i]),
                                  h.afSize[i], f.frameId);
      if (!weights[i]) continue;
      any = true;
      uint32_t const x = static_cast<uint32_t>(raw[i].x), y = static_cast<uint32_t>(raw[i].y);
      if (x < left) left = x;
      if (y < top) top = y;
      if (x + raw[i].width > right) right = x + raw[i].width;
      if (y + raw[i].height > bottom) bottom = y + raw[i].height;
    }
    if (!any) {
      // No weighted window: no region, and the matrix window stays.
      r.focusRoi[0] = sProcWindowRect{};
    } else {
      // Windows at (100,100) of 50x50 and at (200,120) of 60x40 give left 100, top 100, right 260
      // and bottom 160, so a region of 160x60.
      r.focusRoi[0] = {static_cast<int32_t>(left), static_cast<int32_t>(top), right - left, bottom - top};
      // A region that moved resets the matrix window before its id is read below, so entry 1
      // follows the new region.
      if (!Same(r.focusRoi[0], r.prevFocusRoi)) engine.MatrixModeWindowIDReset();
    }
    int32_t const id = engine.MatrixModeWindowIDGet();
    r.focusRoi[1] = id >= 0 && id < 16 ? raw[id] : sProcWindowRect{};
    r.focusRoi[2] = sProcWindowRect{};
  }
  r.prevFocusRoi = r.focusRoi[0];
}

void AFUpdatePyrAFWin(CProcWindowService* pws, sAFRegionFrame const& f, uint8_t* shared, sAFRegionState& r) {
  if (!f.stats) return;
  _FE_3A_Stats_Wendo const& h = *f.stats;
  if (h.faceWindowSize != 0) {
    r.bAFWinGrid15 = r.bAFWinGrid16 = 0;
    r.bAFWinFace = h.faceWindow < 16;
  } else {
    r.bAFWinFace = 0;
    // Counts the windows in use apart from the floating one; exactly 15 or 16 of them mark a grid.
    int n = 0;
    for (int i = 0; i < 16; ++i)
      if (h.afSize[i] != 0 && i != h.floatingWindow) ++n;
    auto W = [&](int i) { return static_cast<int32_t>(h.afSize[i] >> 16); };
    auto H = [&](int i) { return static_cast<int32_t>(h.afSize[i] & 0xFFFF); };
    r.bAFWinGrid15 = n == 15;
    // Sixteen windows count as a grid when the last one also ends right of and below the first
    // one's origin.
    r.bAFWinGrid16 = n == 16 && static_cast<int32_t>(h.afStartX[15]) + W(15) > static_cast<int32_t>(h.afStartX[0]) &&
                     static_cast<int32_t>(h.afStartY[15]) + H(15) > static_cast<int32_t>(h.afStartY[0]);
  }
  sProcWindowSize const* raw = pws ? pws->ProcWindowOutputSizeGet(f.channel & 0xFF, kRawSize, 0) : nullptr;
  sProcWindowSize const* pyr = pws ? pws->ProcWindowOutputSizeGet(f.channel & 0xFF, kPyramidSize, 0) : nullptr;
  // A frame size of 0 gives empty rectangles.
  auto norm = [](int64_t v, uint32_t d) -> float {
    // Thousandths of the frame, cut and not rounded: x 480 in a frame 1920 wide gives 250.
    return d ? static_cast<float>(v) * 1000.0f / static_cast<float>(d) : 0.0f;
  };
  for (int i = 0; i < 16; ++i) {
    sProcWindowRect const rr =
        AFStatsWindowToRaw(pws, f, static_cast<int32_t>(h.afStartX[i]), static_cast<int32_t>(h.afStartY[i]), h.afSize[i], 0);
    uint32_t const Wr = raw ? raw->width : 0, Hr = raw ? raw->height : 0;
    int16_t const v[4] = {static_cast<int16_t>(norm(rr.x, Wr)), static_cast<int16_t>(norm(rr.y, Hr)),
                          static_cast<int16_t>(norm(rr.width, Wr)), static_cast<int16_t>(norm(rr.height, Hr))};
    bool const isFloating = i == h.floatingWindow;
    // A window that is floating, or whose width or height falls to 0 thousandths, is stored as all
    // zeros, so a reader meets no half-empty rectangle.
    for (int k = 0; k < 4; ++k) r.afWinNorm[i][k] = isFloating || v[2] == 0 || v[3] == 0 ? 0 : v[k];
    // The shared record takes the values before that filter, floating window included, as four
    // 16-bit words for each window.
    if (shared)
      for (int k = 0; k < 4; ++k) AFPut<int16_t>(shared, sAFSharedAF::kWindowRects + 8 * i + 2 * k, v[k]);
    // Cleared first, so that the early exits below leave an empty pyramid window and not the last
    // frame's.
    r.pyrX[i] = r.pyrY[i] = r.pyrW[i] = r.pyrH[i] = 0;
    if (isFloating || !f.blurMUsable || !pws) continue;
    sProcWindowRect p;
    pws->MapAbsoluteRect(f.channel & 0xFF, kRaw, kPyramid, &rr, &p, 0, false);
    uint32_t const Wp = pyr ? pyr->width : 0, Hp = pyr ? pyr->height : 0;
    uint16_t const pw = static_cast<uint16_t>(norm(p.width, Wp));
    if (!pw) continue;
    uint16_t const ph = static_cast<uint16_t>(norm(p.height, Hp));
    if (!ph) continue;
    r.pyrW[i] = pw, r.pyrH[i] = ph;
    r.pyrX[i] = static_cast<uint16_t>(norm(p.x, Wp)), r.pyrY[i] = static_cast<uint16_t>(norm(p.y, Hp));
  }
}

// Rounds to nearest, unlike the cut in AFUpdatePyrAFWin, and holds the result to 0-65535. With a
// zero frame size it returns false and leaves out untouched.
bool AFRawToThousandths(sProcWindowRect const& r, sProcWindowSize const& raw, uint16_t out[4]) {
  if (!raw.width || !raw.height) return false;
  float const W = static_cast<float>(raw.width), H = static_cast<float>(raw.height);
  float const v[4] = {static_cast<float>(r.x) * 1000.0f / W + 0.5f, static_cast<float>(r.y) * 1000.0f / H + 0.5f,
                      static_cast<float>(r.width) * 1000.0f / W + 0.5f, static_cast<float>(r.height) * 1000.0f / H + 0.5f};
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint16_t>(v[k] > 0 ? (v[k] < 65535.0f ? v[k] : 65535.0f) : 0);
  return true;
}

// Takes the rectangles from thousandths to raw pixels, then to display pixels, then to fractions
// of the display. The +500 rounds: 250 thousandths of a raw width of 4000 gives pixel 1000.
bool AFRecordFocusRoi(CProcWindowService* pws, CROIService* roi, unsigned long channel, uint32_t frameId,
                      sCIspRectNormalized const rects[3]) {
  if (!pws || !roi || !rects) return false;
  sROIDisplayNode node{};
  node.timeStamp = IspTimeStampGet(channel);
  sProcWindowSize const* raw = pws->ProcWindowOutputSizeGet(channel, kRawSize, frameId);
  sProcWindowSize const* shown = pws->ProcWindowOutputSizeGet(channel, kDisplaySize, 0);
  if (!raw || !shown || !raw->width || !raw->height || !shown->width || !shown->height) return false;
  uint64_t const W = raw->width, H = raw->height;
  static constexpr int32_t kColour[3] = {8, 13, 17};
  sProcWindowRect last{};
  for (int k = 0; k < 3 && node.count < CROIService::kRects; ++k) {
    sCIspRectNormalized const& n = rects[k];
    sProcWindowRect a;
    a.x = static_cast<int32_t>((W * n.x + 500) / 1000), a.y = static_cast<int32_t>((H * n.y + 500) / 1000);
    a.width = static_cast<uint32_t>((W * n.width + 500) / 1000);
    a.height = static_cast<uint32_t>((H * n.height + 500) / 1000);
    sProcWindowRect m;
    pws->MapAbsoluteRect(channel, kRaw, kDisplay, &a, &m, 0, false);
    // After a drawn 100x80 the substitute is 80x60. When the first rectangle is empty there is
    // nothing to inset, and it is skipped.
    if (!m.width || !m.height) {
      // Nothing to draw: the last one drawn, 10 pixels in on each side.
      m.x = last.x + 10, m.y = last.y + 10;
      m.width = last.width > 20 ? last.width - 20 : 0;
      m.height = last.height > 20 ? last.height - 20 : 0;
      if (!m.width || !m.height) continue;
    }
    // A substitute is remembered as well, so a second empty rectangle in a row nests inside the
    // first substitute.
    last = m;
    float const Wo = static_cast<float>(shown->width), Ho = static_cast<float>(shown->height);
    auto& e = node.rects[node.count++];
    e.x = static_cast<float>(m.x) / Wo, e.y = static_cast<float>(m.y) / Ho;
    e.width = static_cast<float>(m.width) / Wo, e.height = static_cast<float>(m.height) / Ho;
    // The colour follows k and not the node's count, so a skipped rectangle does not shift the
    // colours of those after it.
    e.colour = kColour[k];
  }
  roi->DisplaySetNode(static_cast<unsigned>(channel & 0xFF), kFocusDisplay, node);
  return true;
}
