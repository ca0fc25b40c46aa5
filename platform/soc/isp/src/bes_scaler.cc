// Scaler 0's pass on an engine job (isp/bes.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "isp/bes.h"
#include "isp/front_end.h"

namespace isp {

namespace {

struct Plane {
  uint8_t* at = nullptr;  // the first sample
  uint32_t pitch = 0, width = 0, height = 0, bytes = 1;
};

uint32_t SampleBytes(uint32_t code) { return code == 17 || code == 21 ? 2 : 1; }

// A DMA window's plane: `extra` is 0 for a read window, 4 for a write
// window (its fields one word later). False when the DMA is off, empty or
// its lines do not lie wholly inside the memory.
// A window of `pairs` counts its width in chroma pairs (the pyramid's
// chroma levels); the plane's width is then twice as many samples.
bool Window(std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory, uint64_t window,
            uint64_t extra, bool chroma, Plane* p, bool pairs = false) {
  if (!(reg(window) & 1)) return false;
  uint32_t const control = reg(window + extra + 0x0C), address = reg(window + extra + 0x10);
  uint32_t const pitch = reg(window + extra + 0x14), offsets = reg(window + extra + 0x18);
  uint32_t const size = reg(window + extra + 0x1C);
  p->bytes = SampleBytes(control >> 8 & 0xFF);
  p->width = (size & 0x3FFF) * (pairs ? 2 : 1), p->height = size >> 16 & 0x3FFF;
  p->pitch = pitch;
  uint64_t const x = uint64_t{offsets & 0x1FFF} * (chroma ? 2 : 1), y = offsets >> 16 & 0x1FFF;
  uint64_t const line = uint64_t{p->width} * p->bytes;
  if (!p->width || !p->height || x + line > pitch) return false;
  uint64_t const start = uint64_t{address} + y * pitch + x;
  uint8_t* const base = memory ? memory(start, (p->height - 1ull) * pitch + line) : nullptr;
  if (!base) return false;
  p->at = base;
  return true;
}

uint32_t Sample(Plane const& p, uint32_t x, uint32_t y) {
  uint8_t const* s = p.at + uint64_t{y} * p.pitch + uint64_t{x} * p.bytes;
  return p.bytes == 2 ? uint32_t{s[0]} | uint32_t{s[1]} << 8 : s[0];
}

void Put(Plane const& p, uint32_t x, uint32_t y, uint32_t v, uint32_t fromBytes) {
  if (fromBytes == 1 && p.bytes == 2) v <<= 8;
  if (fromBytes == 2 && p.bytes == 1) v >>= 8;
  uint8_t* d = p.at + uint64_t{y} * p.pitch + uint64_t{x} * p.bytes;
  d[0] = static_cast<uint8_t>(v);
  if (p.bytes == 2) d[1] = static_cast<uint8_t>(v >> 8);
}

uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// A quad's luma and its chroma pair from its 8-bit red, green and blue.
uint8_t LumaOf(int32_t r, int32_t g, int32_t b) { return Clamp8(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8)); }
uint8_t CbOf(int32_t r, int32_t g, int32_t b) { return Clamp8(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8)); }
uint8_t CrOf(int32_t r, int32_t g, int32_t b) { return Clamp8(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8)); }

// A raw frame made YUV as the scaler takes it in: the luma plane w x h
// (each Bayer quad's luma on its four samples), the chroma plane w x h / 2
// (a quad's Cb, Cr pair on the half line of its pair of lines), w and h
// the frame's even width and height. Each sample is worked out where it
// is read, so a job that reads few of them (a small output) converts only
// those.
struct RawYuv {
  FrontEndFrame f;
  uint32_t w = 0, h = 0;
  // The quad whose top-left pixel is (x, y), x and y even: 8-bit red,
  // green (the greens' mean) and blue.
  void Quad(uint32_t x, uint32_t y, int32_t* r, int32_t* g, int32_t* b) const {
    auto at = [&](uint32_t px, uint32_t py) {
      return int32_t{std::min<uint16_t>(f.pixels[uint64_t{py} * f.width + px], 1023)} >> 2;
    };
    *r = at(x, y), *g = (at(x + 1, y) + at(x, y + 1) + 1) / 2, *b = at(x + 1, y + 1);
  }
  uint8_t Luma(uint32_t x, uint32_t y) const {
    int32_t r, g, b;
    Quad(x & ~1u, y & ~1u, &r, &g, &b);
    return LumaOf(r, g, b);
  }
  // Sample x of chroma line y: Cb at an even x, Cr at an odd one.
  uint8_t Chroma(uint32_t x, uint32_t y) const {
    int32_t r, g, b;
    Quad(x & ~1u, 2 * y, &r, &g, &b);
    return x & 1 ? CrOf(r, g, b) : CbOf(r, g, b);
  }
  // Plane k's size (0 luma, 1 chroma), one byte a sample, no memory.
  Plane Size(unsigned k) const { return {nullptr, w, w, k ? h / 2 : h, 1}; }
};

// The raw frame of a job's source; false when it has no frame of at
// least 2 x 2.
bool RawJobYuv(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory,
               RawYuv* p) {
  if (!JobRawFrame(source, reg, memory, &p->f) || p->f.width < 2 || p->f.height < 2) return false;
  p->w = p->f.width & ~1u, p->h = p->f.height & ~1u;
  return true;
}

// A raw job's picture whole (the pyramid reads every sample).
struct Picture {
  std::vector<uint8_t> luma, chroma;
  Plane planes[2];
};

bool RawJobPicture(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory,
                   Picture* p) {
  RawYuv yuv;
  if (!RawJobYuv(source, reg, memory, &yuv)) return false;
  uint32_t const w = yuv.w, h = yuv.h;
  p->luma.resize(uint64_t{w} * h);
  p->chroma.resize(uint64_t{w} * (h / 2));
  for (uint32_t y = 0; y < h; y += 2)
    for (uint32_t x = 0; x < w; x += 2) {
      int32_t r, g, b;
      yuv.Quad(x, y, &r, &g, &b);
      uint8_t const luma = LumaOf(r, g, b);
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) p->luma[uint64_t{y + dy} * w + x + dx] = luma;
      uint8_t* pair = &p->chroma[uint64_t{y / 2} * w + x];
      pair[0] = CbOf(r, g, b);
      pair[1] = CrOf(r, g, b);
    }
  p->planes[0] = {p->luma.data(), w, w, h, 1};
  p->planes[1] = {p->chroma.data(), w, w, h / 2, 1};
  return true;
}

// `out` filled from `in` (one plane) by the means of the blocks each
// output sample covers.
void Reduce(Plane const& in, Plane const& out) {
  for (uint32_t y = 0; y < out.height; ++y) {
    uint32_t const y0 = static_cast<uint32_t>(uint64_t{y} * in.height / out.height);
    uint32_t const y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * in.height / out.height));
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t const x0 = static_cast<uint32_t>(uint64_t{x} * in.width / out.width);
      uint32_t const x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * in.width / out.width));
      uint64_t sum = 0, n = 0;
      for (uint32_t sy = y0; sy < y1 && sy < in.height; ++sy)
        for (uint32_t sx = x0; sx < x1 && sx < in.width; ++sx) sum += Sample(in, sx, sy), ++n;
      Put(out, x, y, static_cast<uint32_t>(n ? (sum + n / 2) / n : 0), in.bytes);
    }
  }
}

}  // namespace

unsigned BesScalerJob(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory) {
  bool const raw = source >= 18 && source <= 21;
  if ((source != 37 && source != 38 && !raw) || !memory) return 0;
  uint64_t const stepX = reg(kBesStepX) & 0xFFFFFF, stepY = reg(kBesStepY) & 0xFFFFFF;
  // A scaler never given its steps writes nothing.
  if (!stepX || !stepY) return 0;
  // A raw job's input is its raw frame made YUV; it is read only when an
  // output is on.
  RawYuv yuv;
  if (raw && (!(reg(kBesOutputDma[0]) & 1) && !(reg(kBesOutputDma[1]) & 1))) return 0;
  if (raw && !RawJobYuv(source, reg, memory, &yuv)) return 0;
  unsigned written = 0;
  for (unsigned k = 0; k < 2; ++k) {
    Plane in, out;
    bool const chroma = k == 1;
    if (raw)
      in = yuv.Size(k);
    else if (!Window(reg, memory, kBesInputDma[k], 0, chroma, &in))
      continue;
    if (!Window(reg, memory, kBesOutputDma[k], 4, chroma, &out)) continue;
    auto sample = [&](uint32_t x, uint32_t y) {
      return !raw ? Sample(in, x, y) : chroma ? yuv.Chroma(x, y) : yuv.Luma(x, y);
    };
    for (uint32_t y = 0; y < out.height; ++y) {
      uint64_t const sy = (uint64_t{y} * stepY) >> 16;
      uint32_t const iy = static_cast<uint32_t>(sy < in.height ? sy : in.height - 1);
      for (uint32_t x = 0; x < out.width; ++x) {
        // A chroma pair (two samples) moves as one.
        uint32_t const unit = chroma ? x / 2 : x, part = chroma ? x % 2 : 0;
        uint64_t const su = (uint64_t{unit} * stepX) >> 16;
        uint64_t sx = chroma ? 2 * su + part : su;
        if (sx >= in.width) sx = chroma ? (in.width - 2 + part) % in.width : in.width - 1;
        Put(out, x, y, sample(static_cast<uint32_t>(sx), iy), in.bytes);
      }
    }
    ++written;
  }
  return written;
}

// `out` filled from `in`, both interleaved chroma (pairs of Cb, Cr), each
// output pair the means of the pairs its block covers, component by
// component.
void ReducePairs(Plane const& in, Plane const& out) {
  uint32_t const inPairs = in.width / 2, outPairs = out.width / 2;
  if (!inPairs || !in.height) return;
  for (uint32_t y = 0; y < out.height; ++y) {
    uint32_t const y0 = static_cast<uint32_t>(uint64_t{y} * in.height / out.height);
    uint32_t const y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * in.height / out.height));
    for (uint32_t x = 0; x < outPairs; ++x) {
      uint32_t const x0 = static_cast<uint32_t>(uint64_t{x} * inPairs / outPairs);
      uint32_t const x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * inPairs / outPairs));
      for (uint32_t k = 0; k < 2; ++k) {
        uint64_t sum = 0, n = 0;
        for (uint32_t sy = y0; sy < y1 && sy < in.height; ++sy)
          for (uint32_t sx = x0; sx < x1 && sx < inPairs; ++sx) sum += Sample(in, 2 * sx + k, sy), ++n;
        Put(out, 2 * x + k, y, static_cast<uint32_t>(n ? (sum + n / 2) / n : 0), in.bytes);
      }
    }
  }
}

unsigned BesPyramidJob(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory) {
  bool const raw = source >= 18 && source <= 21;
  if ((!raw && source != 39) || !memory) return 0;
  // The picture is made only when a level's DMA is on.
  bool any = false;
  for (uint64_t window : kBesPyramidDma) any = any || (reg(window) & 1);
  for (uint64_t window : kBesPyramidChromaDma) any = any || (reg(window) & 1);
  if (!any) return 0;
  Picture picture;
  Plane in, inChroma;
  bool chroma = false;
  if (raw) {
    if (!RawJobPicture(source, reg, memory, &picture)) return 0;
    in = picture.planes[0];
    inChroma = picture.planes[1];
    chroma = true;
  } else {
    if (!Window(reg, memory, kBesReadBackDma, 0, false, &in)) return 0;
    chroma = Window(reg, memory, kBesReadBackChromaDma, 0, true, &inChroma);
  }
  unsigned written = 0;
  for (uint64_t window : kBesPyramidDma) {
    Plane out;
    if (!Window(reg, memory, window, 4, false, &out)) continue;
    Reduce(in, out);
    ++written;
  }
  for (uint64_t window : kBesPyramidChromaDma) {
    Plane out;
    if (!chroma || !Window(reg, memory, window, 4, true, &out, true)) continue;
    ReducePairs(inChroma, out);
    ++written;
  }
  return written;
}

}  // namespace isp
