// The per-frame steps of the statistics windows that the generation's
// frame set-up calls for each unit: the white-balance window placement
// without margins, the floating AF window, the bracket capture's AF
// windows (saved at its start, programmed each frame, restored the frame
// after its last) and the face's white-balance windows.
#include <cstring>
#include <initializer_list>

#include "algo_control_log.h"
#include "algo_control_stat_header.h"
#include "camera/algo_control.h"

namespace {

using namespace algo_stat_header;

constexpr unsigned kAfWindows = 16;
constexpr uint32_t kHdrFloatIndex = 0x100, kHdrFloatSize = 0x104;

}  // namespace

void CAlgoControl::ConfigAWBWindow(unsigned long ch, unsigned set, unsigned index, sBTRect const& rect) {
  if (ch >= mChannelCount || set >= 2 || index >= 8) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  bool const crop = CropsInput(s);
  sBTRect const r = crop ? AdjustWindowForPreISPCrop(s, rect) : rect;
  uint32_t const fw = crop ? s.preIspCrop.width : s.inputW, fh = crop ? s.preIspCrop.height : s.inputH;
  uint32_t const wf = fw >> s.sx, hf = fh >> s.sy;
  // From here on, units are the decimated ones of the statistics. The origin rounds down to a
  // multiple of 4 and the size rounds up: with sx = 1, x = 101 becomes 48 and width 203 becomes
  // 104.
  uint32_t x = Down4(r.x >> s.sx), y = Down4(r.y >> s.sy);
  // A negative difference is a very large unsigned value: the other wins.
  uint32_t const w = Min(wf - x, Down4((r.width >> s.sx) + 3)), h = Min(hf - y, Down4((r.height >> s.sy) + 3));
  // Pulls a window that starts past the frame back inside: with wf = 480, w = 104 and x = 600, x
  // becomes 376.
  if (fw && fh) {
    x = Min(x, Down4(wf - w));
    y = Min(y, Down4(hf - h));
  }
  // An empty window leaves the driver and the header as they were.
  if (!w || !h) return;
  if (IAlgoStatWindowDriver* d = StatWindows(ch, set)) {
    d->AWBAEWindowCongfig(index, static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(x + w),
                          static_cast<uint16_t>(y + h));
    d->AWBAECongfig(index, true);
  }
  HdrWord(s, kHdrAWBSize + 4 * index, (h & 0xFFFF) | w << 16);
}

void CAlgoControl::ConfigAF4Floating(unsigned long ch, unsigned set, sBTRect const& rect) {
  if (ch >= mChannelCount || set >= 2) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  // An index of 16 or more means no floating window: the header says so with 0xFFFF and a zero
  // size, and no AF window changes.
  if (s.floatIndex >= kAfWindows) {
    HdrHalf(s, kHdrFloatIndex, 0xFFFF);
    HdrWord(s, kHdrFloatSize, 0);
    return;
  }
  unsigned const i = s.floatIndex;
  ConfigAFWindow(ch, set, i, rect);
  HdrHalf(s, kHdrFloatIndex, static_cast<uint16_t>(i));
  // This is the requested size, only decimated: 640x480 with both shifts at 1 is stored as width
  // 320, height 240.
  HdrWord(s, kHdrFloatSize, ((rect.height >> s.sy) & 0xFFFF) | (rect.width >> s.sx) << 16);
  bool const on = rect.width && rect.height;
  if (IAlgoStatWindowDriver* d = StatWindows(ch, set)) d->AFCongfig(i, on);
  HdrByte(s, kHdrAFOn + i, on);
}

void CAlgoControl::ConfigAFWindow4BracketCapture(unsigned long ch, unsigned set, sAlgoBracketFrame const& f) {
  if (ch >= mChannelCount || set >= 2) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  IAlgoStatWindowDriver* d = StatWindows(ch, set);
  // The capture's first frame saves the windows before the loop below overwrites them.
  if (f.active && !f.second) {
    for (unsigned i = 0; i < kAfWindows; ++i) {
      sBTRect v{};
      if (d) d->AFWindowGet(i, &v);
      // The switch state comes from the header, so a unit without one saves its windows as off.
      s.savedAF[i].enable = s.header && s.header[kHdrAFOn + i] != 0;
      // Back to input pixels, the inverse of the decimation and crop offset: x = 100 with sx = 1
      // and a crop at 64 gives 264. RestoreAFStatWindows can then hand the rectangle to
      // ConfigAFWindow like any other.
      s.savedAF[i].rect = {(v.x << s.sx) + s.preIspCrop.x, (v.y << s.sy) + s.preIspCrop.y, v.width << s.sx,
                           v.height << s.sy};
    }
  }
  // Runs on the call after the last frame, whether or not that frame is active, and returns
  // without programming bracket windows.
  if (s.bracketRestore) {
    for (sBTRect& r : s.bracketRect) r = {};
    s.bracketRestore = 0;
    RestoreAFStatWindows(ch, set);
    s.bracketConfigured = 0;
    return;
  }
  if (!f.active) return;
  for (unsigned i = 0; i < kAfWindows; ++i) {
    sBTRect const& r = s.bracketRect[i];
    ConfigAFWindow(ch, set, i, r);
    // An all-zero rectangle marks an unused window. Its size word is cleared after ConfigAFWindow,
    // so that the header shows no size for a window that is off.
    bool const on = r.x || r.y || r.width || r.height;
    if (!on) HdrWord(s, kHdrAFSize + 4 * i, 0);
    if (d) d->AFCongfig(i, on);
    HdrByte(s, kHdrAFOn + i, on);
  }
  // Restoring waits for the next call because this frame still uses its bracket windows.
  if (f.last) s.bracketRestore = 1;
}

void CAlgoControl::RestoreAFStatWindows(unsigned long ch, unsigned set) {
  if (ch >= mChannelCount || set >= 2) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  IAlgoStatWindowDriver* d = StatWindows(ch, set);
  for (unsigned i = 0; i < kAfWindows; ++i) {
    // Windows saved as off are placed again too, then switched off and given a zero size.
    ConfigAFWindow(ch, set, i, s.savedAF[i].rect);
    bool const on = s.savedAF[i].enable != 0;
    if (!on) HdrWord(s, kHdrAFSize + 4 * i, 0);
    if (d) d->AFCongfig(i, on);
    HdrByte(s, kHdrAFOn + i, on);
  }
}

void CAlgoControl::ConfigAWBWindow4FD(unsigned long ch, unsigned set) {
  if (ch >= mChannelCount || set >= 2) return;
  sAlgoStatSet& s = mChDescr[ch].stat[set];
  sBTRect const f = s.awbFaceRect;
  if (f.width && f.height) {
    // Windows 2 and 3 share the face's centre at 40% and 60% of its size. A 200x100 face at (300,
    // 200) has its centre at (400, 250), so window 2 is 80x40 at (360, 230) and window 3 is 120x60
    // at (340, 220).
    uint32_t const cx = f.x + (f.width >> 1), cy = f.y + (f.height >> 1);
    struct {
      float share;
      unsigned index;
    } const windows[] = {{0.4f, 2}, {0.6f, 3}};
    for (auto const& w : windows) {
      uint32_t const ww = static_cast<uint32_t>(static_cast<float>(f.width) * w.share);
      uint32_t const wh = static_cast<uint32_t>(static_cast<float>(f.height) * w.share);
      // A window whose size truncates to 0 is left as it was.
      if (ww && wh) ConfigAWBWindow(ch, set, w.index, {cx - (ww >> 1), cy - (wh >> 1), ww, wh});
    }
    return;
  }
  IAlgoStatWindowDriver* d = StatWindows(ch, set);
  for (unsigned i : {2u, 3u}) {
    if (d) {
      // Without a face, each window is switched off before it is moved to its resting place.
      d->AWBAECongfig(i, false);
      d->AWBAEWindowCongfig(i, 0, 0, 100, 100);
    }
    HdrWord(s, kHdrAWBSize + 4 * i, 0);
  }
}
