// The focus commands of the dual-stream controller: the 16 focus windows
// and their weights per channel, the face and floating windows of the
// statistics filter, focus now on one channel or a multi-camera group, and
// the windows drawn on the display overlay.
#include <cstring>

#include "camera/ds_controller_pluv.h"
#include "camera/ds_dispatch.h"
#include "yomble/logger.h"

using dsdispatch::Rd16;
using dsdispatch::Rd32;
using dsdispatch::Wr16;
using dsgeo::sNormRect;

namespace {

constexpr uint32_t kNoConfig = 0xFFFF;
constexpr uint32_t kWindowValid = 0x727, kGroupFocus = 0x72B;

sNormRect RectAt(uint8_t const* p) { return {Rd16(p), Rd16(p + 2), Rd16(p + 4), Rd16(p + 6)}; }
void RectTo(uint8_t* p, sNormRect const& n) {
  Wr16(p, n.x);
  Wr16(p + 2, n.y);
  Wr16(p + 4, n.width);
  Wr16(p + 6, n.height);
}

// What the statistics filter takes to set all focus windows at once.
struct sAFWindowsSet {
  sBTRect rect[16];
  uint8_t enable[16];
};
// The display overlay's node as this controller fills it.
struct sDisplayEntry {
  float x, y, width, height;
  int32_t colour;
};
struct sDisplayNode {
  uint64_t timeStamp;
  uint32_t zero;
  uint32_t count;
  sDisplayEntry entry[16];
};

}  // namespace

bool CDSControllerPluv::GroupAddressed(sDSCChannelInfo* r, uint32_t word) const {
  (void)r;
  return (word >> 31) || (multiBitEnable && msSyncEnabled);
}

uint32_t CDSControllerPluv::GroupWalk(unsigned long c) const {
  if (c >= 6 || c >= channelCount) return 0;
  uint8_t const role = channelGroup[c];
  if (role > 2) return 0;
  uint32_t mask = groupChannelMask[role];
  if (!mask) mask = boardId == 175 ? 0x11 : 0x3;
  uint32_t walk = 0;
  for (unsigned long k = 0; k < channelCount && k < 32; ++k)
    if (k != c && ((mask >> k) & 1u) && channels[k].setUp) walk |= 1u << k;
  return walk;
}

int CDSControllerPluv::AFWindowGet(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  unsigned long const c = r->channel;
  int32_t const index = static_cast<int32_t>(Rd32(q + 12));
  if (index < 0 || index > 15) return -1;
  if (r->selectedConfig == kNoConfig) {
    *d = 2;
    return 0;
  }
  sBTRect rect;
  int const status = static_cast<int>(ports->Receive("CFEStat", "AFWindowGet", {c, static_cast<uint64_t>(index)}, &rect, sizeof rect));
  if (pluv[c].secondaryStats && Other(c) < ChannelCount())
    ports->Receive("CFEStat", "AFWindowGet", {Other(c), static_cast<uint64_t>(index)}, &rect, sizeof rect);
  RectTo(q + 16, dsgeo::StatWindow2User(StatGeometry(c), rect));
  if (drawAFWindows) DrawAFWindows(r, 5, true);
  return status;
}

int CDSControllerPluv::WeightedWindowApplied(sDSCChannelInfo* r, int32_t index) {
  uint8_t weights[16];
  std::memcpy(weights, pluv[r->channel].afWeights, sizeof weights);
  return weights[index] ? ProcessAFWindowWeightSet(r, weights) : 0;
}

void CDSControllerPluv::FocusWindowDefault(sDSCChannelInfo* r) {
  sDSCChannelInfoPluv& p = pluv[r->channel];
  for (int i = 0; i < 16; ++i)
    if (p.afWeights[i] && p.afWindows[i].width && p.afWindows[i].height) return;
  p.afWindows[0] = sNormRect{50, 50, 900, 900};
  uint8_t weights[16] = {1};
  ProcessAFWindowWeightSet(r, weights);
}

int CDSControllerPluv::AFWindowSet(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  unsigned long const c = r->channel;
  int32_t const index = static_cast<int32_t>(Rd32(q + 12));
  // The table has 16 windows: an index past them is refused, nothing stored.
  if (index < 0 || index > 15) return -1;
  sNormRect const n = RectAt(q + 16);
  uint32_t const word = Rd32(q + 8);
  if (!GroupAddressed(r, word)) {
    if (!WindowParamsValidate(n.x, n.y, n.width, n.height) || r->selectedConfig == kNoConfig) {
      *d = 2;
      return 0;
    }
    pluv[c].afWindows[index] = n;
    WeightedWindowApplied(r, index);
    return 0;
  }
  auto const one = [&](unsigned long k) {
    sNormRect m = n;
    MapRefCamNormalizedRect2TargetCam(k, n, &m);
    if (!WindowParamsValidate(m.x, m.y, m.width, m.height) || channels[k].selectedConfig == kNoConfig) {
      if (k != c) Port("CAFVelmor", "PropertyWrite", {k, kWindowValid, 0, static_cast<uint64_t>(-1)});
      *d = 2;
      return;
    }
    Port("CAFVelmor", "PropertyWrite", {k, kWindowValid, 1, static_cast<uint64_t>(-1)});
    pluv[k].afWindows[index] = m;
    WeightedWindowApplied(&channels[k], index);
  };
  one(c);
  uint32_t const walk = GroupWalk(c);
  for (unsigned long k = 0; k < ChannelCount(); ++k)
    if ((walk >> k) & 1u) one(k);
  return 0;
}

int CDSControllerPluv::ProcessAFWindowWeightSet(sDSCChannelInfo* r, uint8_t const weights[16]) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  int const status = static_cast<int>(ports->Send("CAFVelmor", "WindowWeightSet", {c, 1}, weights, 16));
  sAFWindowsSet set{};
  dsgeo::sStatGeometry const g = StatGeometry(c);
  for (int i = 0; i < 16; ++i) {
    p.afWeights[i] = weights[i];
    sNormRect const& w = p.afWindows[i];
    if (w.width == 0 || w.height == 0) continue;
    set.rect[i] = dsgeo::MapNormalizedRawRect2Stat(g, w);
    set.enable[i] = weights[i] != 0;
    if (printEnabled)
      CLogger::Print("[%s] CH = 0x%x   AF Window Set [#%d: %u, %u, %u, %u] %s\n\n", Name(), static_cast<unsigned>(c), i,
                     set.rect[i].x, set.rect[i].y, set.rect[i].width, set.rect[i].height, dsdispatch::Failed(status));
  }
  ports->Send("CFEStat", "AFWindowsSet", {c, 1}, &set, sizeof set);
  if (Has("CPDAF", c) && Port("CPDAF", "isEnabled", {c})) {
    bool const flag = (p.frameRate >> 8) > 118 ? false : dataRateMode < 3;
    struct {
      sNormRect windows[16];
      uint8_t weights[16];
    } roi;
    std::memcpy(roi.windows, p.afWindows, sizeof roi.windows);
    std::memcpy(roi.weights, p.afWeights, sizeof roi.weights);
    return static_cast<int>(ports->Send("CPDAF", "setUserDefinedROI", {c, flag}, &roi, sizeof roi));
  }
  return status;
}

int CDSControllerPluv::DrawAFWindows(sDSCChannelInfo* r, int colour, bool fromStatistics) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  uint32_t const S = r->previewScaler == 0 ? 2 : r->previewScaler == 1 ? 3 : 5;
  uint32_t const T = r->previewScaler == 0 ? 6 : r->previewScaler == 1 ? 7 : 9;
  sDisplayNode node{};
  node.timeStamp = Port("CDSControllerBase", "IspTimeStampGet", {c});
  node.count = 16;
  uint32_t size0[2] = {};
  if (!fromStatistics) ports->Receive("CProcWindowService", "ProcWindowOutputSizeGet", {c, 0, 0}, size0, sizeof size0);
  for (int i = 0; i < 16; ++i) {
    sBTRect source;
    if (fromStatistics) {
      ports->Receive("CFEStat", "AFWindowGet", {c, static_cast<uint64_t>(i)}, &source, sizeof source);
    } else {
      sNormRect const& w = p.afWindows[i];
      auto const scale = [](uint32_t v, uint32_t size) {
        return static_cast<uint32_t>(static_cast<float>(v * size) / 1000.0f);
      };
      source = {scale(w.x, size0[0]), scale(w.y, size0[1]), scale(w.width, size0[0]), scale(w.height, size0[1])};
    }
    sBTRect mapped;
    ports->Receive("CProcWindowService", "MapAbsoluteRect",
                   {c, 0, T, source.x, source.y, source.width, source.height}, &mapped, sizeof mapped);
    uint32_t size[2] = {};
    ports->Receive("CProcWindowService", "ProcWindowOutputSizeGet", {c, S, 0}, size, sizeof size);
    sDisplayEntry& e = node.entry[i];
    e.colour = p.afWeights[i] == 0 ? 3 : i == 0 ? 4 : i == 15 ? 1 : colour;
    // An output of no size draws nothing (no division by zero).
    if (size[0] == 0 || size[1] == 0) continue;
    auto const norm = [](uint32_t v, uint32_t total) {
      return static_cast<uint32_t>(static_cast<float>(v) * 1000.0f / static_cast<float>(total));
    };
    uint32_t const nx = norm(mapped.x, size[0]), ny = norm(mapped.y, size[1]);
    uint32_t const nw = norm(mapped.width, size[0]), nh = norm(mapped.height, size[1]);
    if (nw == 0 || nh == 0) continue;
    e.x = static_cast<float>(nx / 1000.0);
    e.y = static_cast<float>(ny / 1000.0);
    e.width = static_cast<float>(nw / 1000.0);
    e.height = static_cast<float>(nh / 1000.0);
  }
  return static_cast<int>(ports->Send("CROIService", "DisplaySetNode", {c, 0}, &node, sizeof node));
}

int CDSControllerPluv::AFFaceWindowConfig(sDSCChannelInfo* r, uint8_t* q) {
  unsigned long const c = r->channel;
  uint16_t const index = Rd16(q + 12);
  uint16_t scale = Rd16(q + 14);
  if (scale == 0) {
    scale = 0x1000;
    Wr16(q + 14, scale);
  }
  Port("CFEStat", "AF4FDEnableSet", {c, index != 0xFFFF, 1});
  int status = static_cast<int>(Port("CFEStat", "AF4FDWindowSet", {c, index, scale, 1}));
  if (pluv[c].secondaryStats && Other(c) < ChannelCount())
    status |= static_cast<int>(Port("CFEStat", "AF4FDWindowSet", {Other(c), index, scale, 1}));
  pluv[c].afFaceWindow = index;
  if (printEnabled)
    CLogger::Print("[%s] CH = 0x%x   AF FD Config [win %u] [scale %d]\n", Name(), static_cast<unsigned>(c), index, scale);
  return status;
}

int CDSControllerPluv::AFFloatingConfig(sDSCChannelInfo* r, uint8_t* q) {
  unsigned long const c = r->channel;
  uint16_t const mask = Rd16(q + 12);
  int status = static_cast<int>(Port("CFEStat", "AFFloatingWindowSet", {c, mask, 1}));
  if (pluv[c].secondaryStats && Other(c) < ChannelCount())
    status |= static_cast<int>(Port("CFEStat", "AFFloatingWindowSet", {Other(c), mask, 1}));
  if (printEnabled) CLogger::Print("[%s] CH = 0x%x   AF Floating Config [mask %u]\n", Name(), static_cast<unsigned>(c), mask);
  return status;
}

int CDSControllerPluv::ProcessFocusNow(sDSCChannelInfo* r, uint8_t* q) {
  unsigned long const c = r->channel;
  if (!Has("CAFVelmor", c)) return 1;
  if (Rd32(q + 32) == 2) dsdispatch::Wr32(q + 32, 1);
  std::memcpy(pluv[c].lastFocusNow, q, 44);
  std::memcpy(r->commands.savedFocusNowCmd, q, sizeof r->commands.savedFocusNowCmd);  // the focus hint's mode
  bool const face = Rd32(q + 20) == 2;
  Port("CFEStat", "AF4FDEnableSet", {c, face, 1});
  if (pluv[c].secondaryStats && Other(c) < ChannelCount()) Port("CFEStat", "AF4FDEnableSet", {Other(c), face, 1});
  // No window of the host's weighted: the focus runs on the default one
  // (as a one-shot does).
  FocusWindowDefault(r);
  uint32_t const cf = Rd32(q + 24);
  uint8_t const enable[2] = {1, static_cast<uint8_t>(cf == 1 ? 1 : cf == 2 ? 2 : 0)};
  ports->Send("CAFVelmor", "ContinuousFocusEnable", {c}, enable, sizeof enable);
  // The phase detection takes part when asked and running.
  if (q[12] && Has("CPDAF", c) && Port("CPDAF", "isEnabled", {c})) ports->Send("CPDAF", "focusNow", {c}, q, 44);
  return static_cast<int>(ports->Send("CAFVelmor", "FocusNow", {c}, q, 44));
}

int CDSControllerPluv::FocusNow(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  unsigned long const c = r->channel;
  uint32_t const word = Rd32(q + 8);
  bool const group = GroupAddressed(r, word);
  auto const one = [&](unsigned long k) {
    sDSCChannelInfo* m = &channels[k];
    if (!m->setUp) return;
    if (m->selectedConfig == kNoConfig) {
      *d = 2;
      return;
    }
    Port("CAFVelmor", "PropertyWrite", {k, kGroupFocus, group ? 1u : 0u, static_cast<uint64_t>(-1)});
    ProcessFocusNow(m, q);
  };
  one(c);
  if (group) {
    uint32_t const walk = GroupWalk(c);
    for (unsigned long k = 0; k < ChannelCount(); ++k)
      if ((walk >> k) & 1u) one(k);
  }
  return 0;
}
