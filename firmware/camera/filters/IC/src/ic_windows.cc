// The capture's zoom and processing windows.
#include "camera/ic_windows.h"

#include "camera/proc_window_service.h"

bool CICWindows::ProcWindowSizeSet(uint32_t k, sBTRect const* rect, sICWindowSize const* size) {
  if (k >= kWindows) return false;
  sWindow& w = windows[k];
  if (k >= 5) {
    if (rect) w.rect = *rect;
    return true;
  }
  if (rect) w.rect = *rect;
  if (!size) return true;
  w.size = *size;
  if (k >= 1 && k <= 3) w.derived[0] = w.derived[1] = sBTRect{0, 0, size->width, size->height};
  return true;
}

void CICWindows::ProcessZoomUpdate(sICZoomParam const& z) {
  mode = z.mode;
  if (z.whole) {
    pending = z;
    pendingWhole = true;
    return;
  }
  auto set = [this, &z](unsigned flag) {
    if (!z.flags[flag]) return false;
    pendingFlags[flag] = 1;
    return true;
  };
  if (set(0)) pending.rectA = z.rectA;
  if (set(1)) pending.rectB = z.rectB;
  if (set(2)) {
    pending.window0 = z.window0;
    pending.size0 = z.size0;
  }
  if (set(3))
    for (int k = 0; k < 3; ++k) {
      pending.windows13[k] = z.windows13[k];
      pending.derived13b[k] = z.derived13b[k];
    }
  if (set(4))
    for (int k = 0; k < 2; ++k) pending.windows56[k] = z.windows56[k];
  if (set(5)) {
    pending.window4 = z.window4;
    pending.size4 = z.size4;
  }
  // The sizes and first derived rectangles of windows 1 to 3 set no
  // pending flag of their own.
  if (z.flags[6])
    for (int k = 0; k < 3; ++k) pending.sizes13[k] = z.sizes13[k];
  if (z.flags[7])
    for (int k = 0; k < 3; ++k) pending.derived13[k] = z.derived13[k];
  for (int k = 0; k < 4; ++k) pending.state[k] = z.state[k];
  pending.zoomValue = z.zoomValue;
  pendingFlags[8] = z.flags[8];
}

void CICWindows::FullSizeScalerSet(sBTRect const& rect, uint16_t width, uint16_t height) {
  fscl = rect;
  sICWindowSize const size{width, height};
  ProcWindowSizeSet(0, &rect, &size);
}

bool CICWindows::PendingApply() {
  if (!pendingFlags[8]) return false;
  sICZoomParam const& z = pending;
  if (pendingFlags[0]) {
    rectA = z.rectA;
    if (rectA.width && rectA.height) {
      main = rectA;
      mainChanged = true;
    }
  }
  if (pendingFlags[1]) rectB = z.rectB;
  if (pendingFlags[2]) {
    windows[0].rect = z.window0;
    windows[0].size = z.size0;
  }
  if (pendingFlags[3])
    for (int k = 0; k < 3; ++k) {
      windows[1 + k].rect = z.windows13[k];
      windows[1 + k].derived[1] = z.derived13b[k];
    }
  if (pendingFlags[4])
    for (int k = 0; k < 2; ++k) windows[5 + k].rect = z.windows56[k];
  if (pendingFlags[5]) {
    windows[4].rect = z.window4;
    windows[4].size = z.size4;
  }
  if (pendingFlags[6])
    for (int k = 0; k < 3; ++k) windows[1 + k].size = z.sizes13[k];
  if (pendingFlags[7])
    for (int k = 0; k < 3; ++k) windows[1 + k].derived[0] = z.derived13[k];
  for (int k = 0; k < 4; ++k) zoomState[k] = z.state[k];
  for (uint8_t& f : pendingFlags) f = 0;
  return true;
}

void CICWindows::ProcWindowSets(sProcWindowRect* crops, sProcWindowSize* sizes, uint32_t* cropMask,
                                uint32_t* sizeMask) const {
  // A and B open the set, then the windows in the record's order.
  sBTRect const* const order[9] = {&rectA,           &rectB,           &windows[0].rect,
                                   &windows[1].rect, &windows[2].rect, &windows[3].rect,
                                   &windows[5].rect, &windows[6].rect, &windows[4].rect};
  for (unsigned k = 0; k < 9; ++k) {
    sBTRect const& r = *order[k];
    if (!r.width || !r.height) continue;
    crops[k] = {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height};
    *cropMask |= 1u << k;
  }
  unsigned const sizeEntries[5] = {1, 2, 3, 4, 7};
  for (unsigned k = 0; k < 5; ++k) {
    sICWindowSize const& s = windows[k].size;
    if (!s.width || !s.height) continue;
    sizes[sizeEntries[k]] = {s.width, s.height};
    *sizeMask |= 1u << sizeEntries[k];
  }
}
