#include "camera/roi_service.h"

#include <cstdio>
#include <cstring>

#include "camera/system_utilities.h"
#include "camera/service_lock.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/pools.h"

CROIService* CROIService::instance = nullptr;

namespace {

// Y, U, V of the overlay colours: six plain ones, a graded run, four greys.
struct Palette {
  uint8_t c[CROIService::kColours][3];
  Palette() {
    static constexpr uint8_t kPlain[6][3] = {{0, 0, 0},     {240, 240, 240}, {240, 0, 0},
                                             {240, 0, 240}, {240, 240, 0},   {240, 128, 128}};
    static constexpr uint8_t kGreys[4][3] = {{25, 128, 128}, {76, 128, 128}, {153, 128, 128}, {203, 128, 128}};
    std::memcpy(c, kPlain, sizeof kPlain);
    for (unsigned i = 6; i < CROIService::kColours - 4; ++i) {
      unsigned const k = i - 6;  // 36 steps around the chroma circle at rising luma
      c[i][0] = static_cast<uint8_t>(60 + 4 * k);
      c[i][1] = static_cast<uint8_t>(k < 18 ? 16 + 12 * k : 16 + 12 * (35 - k));
      c[i][2] = static_cast<uint8_t>(k < 18 ? 240 - 12 * k : 240 - 12 * (35 - k));
    }
    std::memcpy(c[CROIService::kColours - 4], kGreys, sizeof kGreys);
  }
};
Palette const kPalette;

// The overlay font, 61 glyphs ('#' inked): digits, punctuation, capitals,
// a small 'x' and the blank; other lower-case letters are drawn as capitals.
struct Glyph {
  char ch;
  uint8_t width, height;
  char const* bits;
};
constexpr Glyph kGlyphs[] = {
    {'0', 5, 7, " ### #   ##  ### # ###  ##   # ### "},
    {'1', 5, 7, "  #   ##    #    #    #    #   ### "},
    {'2', 5, 7, " ### #   #    #   #   #   #   #####"},
    {'3', 5, 7, "#####   #   #     #     ##   # ### "},
    {'4', 5, 7, "   #   ##  # # #  # #####   #    # "},
    {'5', 5, 7, "######    ####     #    ##   # ### "},
    {'6', 5, 7, "  ##  #   #    #### #   ##   # ### "},
    {'7', 5, 7, "#####    #   #   #   #    #    #   "},
    {'8', 5, 7, " ### #   ##   # ### #   ##   # ### "},
    {'9', 5, 7, " ### #   ##   # ####    #   #  ##  "},
    {'-', 4, 3, "    ####    "},
    {'+', 5, 5, "  #    #  #####  #    #  "},
    {'*', 5, 5, "# # # ### ##### ### # # #"},
    {'=', 4, 3, "####    ####"},
    {'_', 5, 1, "#####"},
    {'#', 5, 5, " # # ##### # # ##### # # "},
    {'.', 2, 2, "####"},
    {':', 2, 5, "##      ##"},
    {',', 2, 3, " # ## "},
    {'/', 5, 5, "    #   #   #   #   #    "},
    {'%', 5, 7, "##   ##  #   #   #   #   #  ##   ##"},
    {'!', 3, 7, " #  #  #  #  #     # "},
    {'\'', 2, 7, " # #          "},
    {'"', 3, 7, "# ## #               "},
    {'[', 3, 7, "####  #  #  #  #  ###"},
    {']', 3, 7, "###  #  #  #  #  ####"},
    {'{', 3, 7, " ## #  # #   #  #  ##"},
    {'}', 3, 7, "##  #  #   # #  # ## "},
    {'(', 3, 7, "  # # #  #  #   #   #"},
    {')', 3, 7, "#   #   #  #  # # #  "},
    {'?', 4, 7, " ## #  #   #  #   #       # "},
    {'>', 4, 7, "#    #    #    #  #  #  #   "},
    {'<', 4, 7, "   #  #  #  #    #    #    #"},
    {'A', 5, 7, " ### #   ##   #######   ##   ##   #"},
    {'B', 5, 7, "#### #   ##   ##### #   ##   ##### "},
    {'C', 5, 7, " ### #   ##    #    #    #   # ### "},
    {'D', 5, 7, "#### #   ##   ##   ##   ##   ##### "},
    {'E', 5, 7, "######    #    #### #    #    #####"},
    {'F', 5, 7, "######    #    #### #    #    #    "},
    {'G', 5, 7, " ### #   ##    # ####   ##   # ####"},
    {'H', 5, 7, "#   ##   ##   #######   ##   ##   #"},
    {'I', 3, 7, "### #  #  #  #  # ###"},
    {'J', 5, 7, "  ###   #    #    #    # #  #  ##  "},
    {'K', 5, 7, "#   ##  # # #  ##   # #  #  # #   #"},
    {'L', 5, 7, "#    #    #    #    #    #    #####"},
    {'M', 5, 7, "#   ### ### # ## # ##   ##   ##   #"},
    {'N', 5, 7, "#   ##   ###  ## # ##  ###   ##   #"},
    {'O', 5, 7, " ### #   ##   ##   ##   ##   # ### "},
    {'P', 5, 7, "#### #   ##   ##### #    #    #    "},
    {'Q', 5, 7, " ### #   ##   ##   ## # ##  #  ## #"},
    {'R', 5, 7, "#### #   ##   ##### # #  #  # #   #"},
    {'S', 5, 7, " #####    #     ###     #    ##### "},
    {'T', 5, 7, "#####  #    #    #    #    #    #  "},
    {'U', 5, 7, "#   ##   ##   ##   ##   ##   # ### "},
    {'V', 5, 7, "#   ##   ##   ##   ##   # # #   #  "},
    {'W', 5, 7, "#   ##   ##   ## # ## # ## # # # # "},
    {'X', 5, 7, "#   ##   # # #   #   # # #   ##   #"},
    {'Y', 5, 7, "#   ##   # # #   #    #    #    #  "},
    {'Z', 5, 7, "#####    #   #   #   #   #    #####"},
    {'x', 5, 5, "#   # # #   #   # # #   #"},
    {' ', 5, 0, ""},
};

constexpr bool GlyphsWellFormed() {
  for (Glyph const& g : kGlyphs) {
    unsigned n = 0;
    while (g.bits[n]) ++n;
    if (n != unsigned{g.width} * g.height) return false;
  }
  return sizeof kGlyphs / sizeof kGlyphs[0] == 61;
}
static_assert(GlyphsWellFormed(), "every glyph holds width x height pixels");

Glyph const* GlyphOf(char c) {
  if (c >= 'a' && c <= 'z' && c != 'x') c = static_cast<char>(c - 'a' + 'A');
  for (Glyph const& g : kGlyphs)
    if (g.ch == c) return &g;
  return nullptr;
}

// The drawing target: a two-plane image (luma, interleaved half-resolution
// chroma) or a packed one (Y U Y V per two pixels). Every write is clipped
// to the image and to the planes' sizes.
class Surface {
 public:
  Surface(CBuffer* b, uint32_t w, uint32_t h) : buffer(b), width(w), height(h) {
    luma = static_cast<uint8_t*>(b->Data(0));
    lumaStride = b->Stride(0);
    lumaSize = b->Size(0);
    if (b->Planes() >= 2) {
      chroma = static_cast<uint8_t*>(b->Data(1));
      chromaStride = b->Stride(1);
      chromaSize = b->Size(1);
    } else {
      packed = lumaStride >= 2 * uint64_t{w};
    }
  }
  ~Surface() { buffer->WriteBack(); }
  bool Usable() const { return luma != nullptr && width && height; }

  void Pixel(int64_t x, int64_t y, uint8_t const* c) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    if (packed) {
      uint64_t const at = uint64_t(y) * lumaStride + uint64_t(x) * 2, pair = uint64_t(y) * lumaStride + uint64_t(x & ~1ll) * 2;
      if (pair + 3 >= lumaSize) return;
      luma[at] = c[0];
      luma[pair + 1] = c[1];
      luma[pair + 3] = c[2];
      return;
    }
    uint64_t const at = uint64_t(y) * lumaStride + uint64_t(x);
    if (at < lumaSize) luma[at] = c[0];
    if (chroma) {
      uint64_t const pair = uint64_t(y / 2) * chromaStride + uint64_t(x / 2) * 2;
      if (pair + 1 < chromaSize) {
        chroma[pair] = c[1];
        chroma[pair + 1] = c[2];
      }
    }
  }
  void Block(int64_t x, int64_t y, int64_t w, int64_t h, uint8_t const* c) const {
    for (int64_t j = 0; j < h; ++j)
      for (int64_t i = 0; i < w; ++i) Pixel(x + i, y + j, c);
  }

  // A rectangle of fractions drawn as a frame 3 pixels thick; skipped when
  // it starts outside the image or within 4 pixels of its right or bottom
  // edge, cut to end 2 pixels before the edges.
  void Rect(float const* r, int32_t colour, int32_t xOffset, int32_t yOffset) const {
    float const fx = r[0] < 0 ? 0 : r[0], fy = r[1] < 0 ? 0 : r[1];
    if (!(fx < 1) || !(fy < 1) || !(r[2] > 0 && r[2] < 1) || !(r[3] > 0 && r[3] < 1)) return;
    int64_t const x = int64_t(fx * width) + xOffset, y = int64_t(fy * height) + yOffset;
    if (x < 0 || y < 0 || x > int64_t(width) - 4 || y > int64_t(height) - 4) return;
    int64_t w = int64_t(r[2] * width), h = int64_t(r[3] * height);
    if (x + w > int64_t(width) - 2) w = int64_t(width) - 2 - x;
    if (y + h > int64_t(height) - 2) h = int64_t(height) - 2 - y;
    Frame(x, y, w, h, colour);
  }
  // A frame 3 pixels thick around the pixel rectangle.
  void Frame(int64_t x, int64_t y, int64_t w, int64_t h, int32_t colour) const {
    uint8_t c[3];
    CROIService::Colour(colour, c);
    Block(x, y, w, 3, c);
    Block(x, y + h - 3, w, 3, c);
    Block(x, y, 3, h, c);
    Block(x + w - 3, y, 3, h, c);
  }

  void Text(char const* text, float fx, float fy, int64_t scale, int32_t colour, int32_t xOffset,
            int32_t yOffset) const {
    uint8_t c[3];
    CROIService::Colour(colour, c);
    int64_t x = int64_t((fx < 0 ? 0 : fx) * width) + xOffset;
    int64_t const y = int64_t((fy < 0 ? 0 : fy) * height) + yOffset;
    for (char const* p = text; *p; ++p) {
      Glyph const* g = GlyphOf(*p);
      if (!g) continue;
      if (x + int64_t(g->width) * scale > int64_t(width)) break;
      for (unsigned j = 0; j < g->height; ++j)
        for (unsigned i = 0; i < g->width; ++i)
          if (g->bits[j * g->width + i] != ' ' && g->bits[j * g->width + i] != '0')
            Block(x + i * scale, y + j * scale, scale, scale, c);
      x += (g->width + 1) * scale;
    }
  }

 private:
  CBuffer* buffer;
  uint32_t width, height;
  uint8_t* luma = nullptr;
  uint8_t* chroma = nullptr;
  uint64_t lumaStride = 0, chromaStride = 0, lumaSize = 0, chromaSize = 0;
  bool packed = false;
};

}  // namespace

void CROIService::Colour(int32_t index, uint8_t yuv[3]) {
  std::memcpy(yuv, kPalette.c[index >= 0 && unsigned(index) < kColours ? index : 0], 3);
}

CROIService::CROIService(char const* name, CObject* parent, uint32_t capacity, uint32_t margin)
    : CObject(name, parent) {
  for (auto& kind : rings)
    for (auto*& r : kind) r = new CHistoryRing<_sROIInfoNode>(capacity ? capacity : 35, margin ? margin : 5);
  lock = YombleLockCreate();
  instance = this;
}

CROIService::~CROIService() {
  if (lock) YombleLockDelete(lock);
  for (auto& kind : rings)
    for (auto* r : kind) delete r;
  if (instance == this) instance = nullptr;
}


int CROIService::AddROI(unsigned kind, _sROIInfoNode const* node) {
  if (kind >= kKinds || !node || node->channel >= kChannels || node->count > kRegions) return -1;
  CServiceLock l(lock);
  CHistoryRing<_sROIInfoNode>& r = *rings[kind][node->channel];
  if (!r.Empty() && node->timeStamp <= r.Newest()->timeStamp) return -1;
  r.Append(*node);
  return 0;
}

void CROIService::ResetROIByChannel(unsigned channel) {
  if (channel >= kChannels) return;
  CServiceLock l(lock);
  for (auto& kind : rings) kind[channel]->Reset();
}

int CROIService::NewestMainFaceGet(unsigned channel, sROIMainFace* out) const {
  constexpr unsigned kFaces = 1;
  if (channel >= kChannels || !out) return -1;
  CServiceLock l(lock);
  CHistoryRing<_sROIInfoNode> const& r = *rings[kFaces][channel];
  if (r.Empty()) return -1;
  _sROIInfoNode const& n = *r.Newest();
  *out = sROIMainFace{};
  out->count = n.count < kRegions ? n.count : kRegions;
  out->mainNamed = n.mainFace != 0xFFFFFFFFu;
  if (n.mainFace < out->count) {
    out->haveMain = 1;
    for (unsigned i = 0; i < 4; ++i) out->rect[i] = n.regions[n.mainFace].rect[i];
  }
  return 0;
}

int CROIService::GetByIndex(unsigned kind, uint64_t index, _sROIInfoNode* out, unsigned channel,
                            bool checkChannel) const {
  if (kind >= kKinds || channel >= kChannels || !out) return -1;
  CServiceLock l(lock);
  _sROIInfoNode const* n = rings[kind][channel]->At(index);
  if (!n || (checkChannel && n->channelCheck != channel)) return -1;
  *out = *n;
  return 0;
}

int CROIService::GetIndexByTs(unsigned kind, uint64_t ts, uint64_t& lower, uint64_t& upper, bool& beyondNewest,
                              unsigned channel) const {
  if (kind >= kKinds || channel >= kChannels) return -1;
  CServiceLock l(lock);
  return rings[kind][channel]->GetIndexByTs(ts, lower, upper, beyondNewest);
}

void CROIService::DrawEnable(unsigned kind, bool on) {
  if (kind < kKinds) settings = on ? settings | (1u << kind) : settings & ~(1u << kind);
}

void CROIService::DisplayEnable(unsigned display, bool on) {
  if (display < kDisplays) settings = on ? settings | (1u << (display + 8)) : settings & ~(1u << (display + 8));
}

int CROIService::DisplaySetNode(unsigned slot, unsigned display, sROIDisplayNode const& node) {
  if (slot >= kSlots || display >= kDisplays) return -1;
  CServiceLock l(lock);
  displays[display][slot] = node;
  return 0;
}

int CROIService::DisplayGetNode(unsigned slot, unsigned display, sROIDisplayNode* out) const {
  if (slot >= kSlots || display >= kDisplays || !out) return -1;
  CServiceLock l(lock);
  *out = displays[display][slot];
  return 0;
}

void CROIService::DrawLatestRect(unsigned kind, CBuffer* buffer, uint32_t width, uint32_t height, unsigned channel,
                                 uint32_t channelFilter_, int32_t xOffset, int32_t yOffset, int32_t frameFilter_) {
  if (kind >= kKinds || channel >= kChannels || !(settings & (1u << kind)) || !buffer) return;
  if ((channelFilter_ != 0 && channelFilter_ != channelFilter) || frameFilter_ != frameFilter) return;
  _sROIInfoNode node;
  {
    CServiceLock l(lock);
    _sROIInfoNode const* newest = rings[kind][channel]->Newest();
    if (!newest) return;
    node = *newest;
  }
  uint64_t const now = IspTimeCodeGet();
  if (now < node.timeStamp || (now - node.timeStamp) / 6000 >= 1000 || node.channel != channel) return;
  Surface const s(buffer, width, height);
  if (!s.Usable()) return;
  int64_t const scale = height + 120 < 480 ? 1 : (int64_t{height} + 120) / 240;
  unsigned const count = node.count < kRegions ? node.count : kRegions;
  for (unsigned k = 0; k < count; ++k) {
    _sROIRegion const& r = node.regions[k];
    if (r.score < -200.0f) continue;
    char label[15];
    std::snprintf(label, sizeof label, "F %u", r.label);
    s.Text(label, r.labelPos[0], r.labelPos[1], scale, r.cls, xOffset, yOffset);
    s.Rect(r.rect, r.cls, xOffset, yOffset);
    if (secondary && r.secondAllowed) s.Rect(r.rect2, r.cls, xOffset, yOffset);
  }
}

void CROIService::Display(unsigned display, unsigned slot, CBuffer* buffer, uint32_t width, uint32_t height,
                          uint32_t channelFilter_, int32_t xOffset, int32_t yOffset, int32_t frameFilter_) {
  if (display >= kDisplays || slot >= kSlots || !buffer || !(settings & (1u << (display + 8)))) return;
  if ((channelFilter_ != 0 && channelFilter_ != channelFilter) || frameFilter_ != frameFilter) return;
  sROIDisplayNode node;
  {
    CServiceLock l(lock);
    node = displays[display][slot];
  }
  uint64_t const now = IspTimeCodeGet();
  if (node.timeStamp == 0 || node.timeStamp > now || (now - node.timeStamp) / 6 > 999999) return;
  Surface const s(buffer, width, height);
  if (!s.Usable()) return;
  unsigned const count = node.count < kRects ? node.count : kRects;
  for (unsigned k = 0; k < count; ++k) {
    auto const& e = node.rects[k];
    if (e.width != 0 && e.height != 0) {
      float const r[4] = {e.x, e.y, e.width, e.height};
      s.Rect(r, e.colour, xOffset, yOffset);
    }
  }
}

void CROIService::DisplayAll(unsigned slot, CBuffer* buffer, uint32_t width, uint32_t height, uint32_t channelFilter_,
                             int32_t xOffset, int32_t yOffset, int32_t frameFilter_) {
  for (unsigned d = 0; d < kDisplays; ++d)
    Display(d, slot, buffer, width, height, channelFilter_, xOffset, yOffset, frameFilter_);
  SaliencyDisplay(slot, buffer, width, height, channelFilter_, xOffset, yOffset);
}

void CROIService::SaliencySettingsSet(bool enable, uint8_t zoom, uint8_t corner, uint8_t offset, int8_t aspect) {
  saliencySettings = (enable ? 1u : 0u) | (uint32_t{zoom & 0xFu} << 4);
  saliencyCorner = corner & 0xF;
  saliencyOffset = offset;
  saliencyAspect = aspect;
}

int CROIService::SaliencySetNode(unsigned slot, sROISaliencyNode const& node) {
  if (slot >= kSlots || uint32_t{node.width} * node.height > sROISaliencyNode::kMapBytes || node.boxCount > 2)
    return -1;
  CServiceLock l(lock);
  saliency[slot] = node;
  return 0;
}

int CROIService::SaliencyGetNode(unsigned slot, sROISaliencyNode* out) const {
  if (slot >= kSlots || !out) return -1;
  CServiceLock l(lock);
  *out = saliency[slot];
  return 0;
}

namespace {
// The blue-green-red ramp of a saliency value, as luma and chroma.
void Ramp(int v, uint8_t yuv[3]) {
  auto const clamp = [](int x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
  int const r = clamp(v < 192 ? 4 * (v - 96) : 4 * (288 - v));
  int const g = clamp(v < 128 ? 4 * (v - 32) : 4 * (224 - v));
  int const b = clamp(v < 64 ? 4 * (v + 32) : 4 * (160 - v));
  yuv[0] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  yuv[1] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  yuv[2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}
}  // namespace

void CROIService::SaliencyDisplay(unsigned slot, CBuffer* buffer, uint32_t width, uint32_t height,
                                  uint32_t channelFilter_, int32_t xOffset, int32_t yOffset) {
  if (slot >= kSlots || !buffer || !(saliencySettings & 1)) return;
  int64_t const r = saliencyAspect, w9 = int64_t{width} * 9, hr = (r < 0 ? -r : r) * int64_t{height};
  if (r > 0 ? w9 > hr : r < 0 ? w9 < hr : false) return;
  if (channelFilter_ != 0 && channelFilter_ != channelFilter) return;
  sROISaliencyNode node;
  {
    CServiceLock l(lock);
    node = saliency[slot];
  }
  uint64_t const now = IspTimeCodeGet();
  if (node.timeStamp == 0 || node.timeStamp > now || (now - node.timeStamp) / 6 > 999999 || !node.enable) return;
  Surface const s(buffer, width, height);
  if (!s.Usable()) return;
  unsigned const boxes = node.boxCount < 2 ? node.boxCount : 2;
  for (unsigned k = 0; k < boxes; ++k) s.Rect(node.boxes[k], 1, xOffset, yOffset);
  uint32_t const zoom = (saliencySettings >> 4) & 0xF, z = zoom ? 2 * zoom : 6;
  int64_t const mw = int64_t{node.width} * z, mh = int64_t{node.height} * z, off = saliencyOffset;
  if (uint32_t{node.width} * node.height > sROISaliencyNode::kMapBytes || mw == 0 || mh == 0) return;
  bool const right = saliencyCorner == 1 || saliencyCorner == 2, bottom = saliencyCorner == 2 || saliencyCorner == 3;
  int64_t const x0 = right ? int64_t{width} - off - mw : off, y0 = bottom ? int64_t{height} - off - mh : off;
  for (uint32_t j = 0; j < node.height; ++j)
    for (uint32_t i = 0; i < node.width; ++i) {
      uint8_t c[3];
      Ramp(node.map[j * node.width + i], c);
      s.Block(x0 + int64_t{i} * z, y0 + int64_t{j} * z, z, z, c);
    }
  for (unsigned k = 0; k < boxes; ++k) {
    float const* b = node.boxes[k];
    s.Frame(x0 + int64_t(b[0] * mw), y0 + int64_t(b[1] * mh), int64_t(b[2] * mw), int64_t(b[3] * mh), 1);
  }
}
