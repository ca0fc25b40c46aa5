// The white balance's face input and the face assist's skin-probability
// grid: a 16 x 16 grid over the statistics window whose cells fade by 8 a
// frame and grow where the inner part of a detected face covers them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/awb_engine.h"
#include "camera/fe_stats_header.h"

void CAWBAFEWendo::SetFaceData(sCIspFDProcDescr const* descr, sCIspFDProcFaceDescr const* faces) {
  if (!descr) return;
  mFDAssist.descr = *descr;
  uint32_t const accepted = descr->words[sCIspFDProcDescr::kCount];
  if (accepted == 0 || !faces) return;
  mFDAssist.window[0] = descr->words[sCIspFDProcDescr::kWidth];
  mFDAssist.window[1] = descr->words[sCIspFDProcDescr::kHeight];
  for (uint32_t i = 0; i < std::min<uint32_t>(accepted, kFDProcMaxFaces); ++i)
    mFDAssist.faces[i] = {faces[i].x, faces[i].y, faces[i].width, faces[i].height};
}

void CAWBAFEWendo::UpdateFDTileProbTable() {
  for (auto& row : mFDAssist.grid)
    for (uint8_t& cell : row) cell = cell > 8 ? static_cast<uint8_t>(cell - 8) : 0;
  uint32_t const n = std::min<uint32_t>(mFDAssist.descr.words[sCIspFDProcDescr::kCount], kFDProcMaxFaces);
  if (n == 0) {
    mFDAssist.updates = 0;
    return;
  }
  ++mFDAssist.updates;
  _FE_3A_Stats_Wendo const* h = mpStatsHdr;
  if (!h) return;
  // The statistics window and the faces' scale into it (16.16, less the
  // decimation).
  double const winX = h->tileOriginX, winY = h->tileOriginY;
  double const winW = static_cast<double>(h->tilesX) * h->tileWidth, winH = static_cast<double>(h->tilesY) * h->tileHeight;
  if (winW <= 0 || winH <= 0) return;
  auto scale = [](uint32_t s, uint8_t shift) { return shift < 32 ? static_cast<double>(s >> shift) / 65536.0 : 0.0; };
  double const sx = scale(h->scaleX, h->decimX), sy = scale(h->scaleY, h->decimY);
  double const cellW = winW / 16, cellH = winH / 16;
  uint32_t const primary = mFDAssist.descr.words[8];
  double const primaryArea =
      primary < n ? static_cast<double>(mFDAssist.faces[primary].width) * mFDAssist.faces[primary].height : 0;
  for (uint32_t i = 0; i < n; ++i) {
    auto const& f = mFDAssist.faces[i];
    double const area = static_cast<double>(f.width) * f.height;
    if (!(4 * area > primaryArea)) continue;
    // The face's box shrunk by a tenth on each side, in the window.
    double const x0 = (f.x + 0.1 * f.width) * sx - winX, y0 = (f.y + 0.1 * f.height) * sy - winY;
    double const x1 = x0 + 0.8 * f.width * sx, y1 = y0 + 0.8 * f.height * sy;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        double const ow = std::min(x1, (c + 1) * cellW) - std::max(x0, c * cellW);
        double const oh = std::min(y1, (r + 1) * cellH) - std::max(y0, r * cellH);
        if (ow <= 0 || oh <= 0) continue;
        long const add = std::lround(ow * oh / (cellW * cellH) * 40);
        mFDAssist.grid[r][c] = static_cast<uint8_t>(std::min<long>(mFDAssist.grid[r][c] + add, 255));
      }
  }
}
