// The capture's zoom and processing windows.
#include "camera/ic_windows.h"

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

void CICWindows::ZoomUpdate(sICZoomParam const& z) {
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
