/*
 * Simulates the camera front end: it times sensor frames, writes the raw image and its statistics
 * to memory, and turns status bits into interrupt lines. A go arms an interface in Go, which
 * schedules Start and End on the core; End writes the frame, runs WriteUnit for the statistics
 * units fed and reports the source done. Jobs read from memory enter through JobStatistics and
 * share WriteUnit and RaiseUnitDone. The free functions compute statistics from a frame and a
 * register reader alone. One process-wide mutex guards the traces and the copies of tables read.
 */
#include "isp/front_end.h"
#include "isp/model_time.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "isp/isp_hardware.h"
#include "simcore/core.h"

namespace isp {
namespace {

struct LineRow {
  unsigned line;
  std::vector<std::array<uint64_t, 3>> sources;  // status, enable, mask
};

// Lines 32-83 of the front end with their sources (line 81, source done,
// is the engine's sources').
LineRow const kLines[] = {
    {32, {{0x010, 0x00C, 0x03FFFFFF}}},
    {33, {{0x354, 0x350, 0x00009F8F}}},
    {34, {{0x3B4, 0x3B0, 0x00009F8F}}},
    {35, {{0x410, 0x40C, 0x00009F8F}}},
    {36, {{0x428, 0x424, 0x00009F8F}}},
    {37, {{0x060, 0x05C, 0x01FFFFFF}}},
    {38, {{0x440, 0x43C, 0x000000FF}, {0x460, 0x45C, 0x0000001F}}},
    {39, {{0x448, 0x444, 0x000000FF}, {0x468, 0x464, 0x0000001F}}},
    {40, {{0x450, 0x44C, 0x000000FF}, {0x470, 0x46C, 0x0000001F}}},
    {41, {{0x458, 0x454, 0x000000FF}, {0x478, 0x474, 0x0000001F}}},
    {42, {{0x354, 0x350, 0x00006010}}},
    {43, {{0x3B4, 0x3B0, 0x00006010}}},
    {44, {{0x410, 0x40C, 0x00006010}}},
    {45, {{0x428, 0x424, 0x00006010}}},
    {46, {{0x354, 0x350, 0x00000060}}},
    {47, {{0x3B4, 0x3B0, 0x00000060}}},
    {48, {{0x410, 0x40C, 0x00000060}}},
    {49, {{0x428, 0x424, 0x00000060}}},
    {50, {{0x500, 0x4FC, 0x000000FF}, {0x080, 0x07C, 0x007E0000}}},
    {51, {{0x374, 0x370, 0x0000C000}}},
    {52, {{0x3D4, 0x3D0, 0x0000C000}}},
    {53, {{0x374, 0x370, 0xA0000000}}},
    {54, {{0x3D4, 0x3D0, 0xA0000000}}},
    {55, {{0x374, 0x370, 0x50000000}}},
    {56, {{0x3D4, 0x3D0, 0x50000000}}},
    {57, {{0x374, 0x370, 0x0F000000}}},
    {58, {{0x3D4, 0x3D0, 0x0F000000}}},
    {59, {{0x36C, 0x368, 0x00FF0000}}},
    {60, {{0x3CC, 0x3C8, 0x00FF0000}}},
    {61, {{0x36C, 0x368, 0x0000FFFF}}},
    {62, {{0x3CC, 0x3C8, 0x0000FFFF}}},
    {63, {{0x36C, 0x368, 0x04000000}}},
    {64, {{0x3CC, 0x3C8, 0x04000000}}},
    {65, {{0x36C, 0x368, 0x01000000}}},
    {66, {{0x3CC, 0x3C8, 0x01000000}}},
    {67, {{0x36C, 0x368, 0x02000000}}},
    {68, {{0x3CC, 0x3C8, 0x02000000}}},
    {69, {{0x374, 0x370, 0x00380000}}},
    {70, {{0x3D4, 0x3D0, 0x00380000}}},
    {71, {{0x374, 0x370, 0x00420000}}},
    {72, {{0x3D4, 0x3D0, 0x00420000}}},
    {73, {{0x374, 0x370, 0x00840000}}},
    {74, {{0x3D4, 0x3D0, 0x00840000}}},
    {75, {{0x37C, 0x378, 0x000000FF}}},
    {76, {{0x3DC, 0x3D8, 0x000000FF}}},
    {77, {{0x374, 0x370, 0x00010000}, {0x068, 0x064, 0x00000050}}},
    {78, {{0x3D4, 0x3D0, 0x00010000}, {0x068, 0x064, 0x000000A0}}},
    {79, {{0x070, 0x06C, 0x7FFFFFFF}, {0x080, 0x07C, 0x0001FFFF}}},
    {80, {{0x068, 0x064, 0x3FFFFF0F}}},
    {82, {{0x590, 0x58C, 0x000000FF}}},
    {83, {{0x078, 0x074, 0x0000000F}}},
};

// Offsets within a statistics unit's block; callers add kStatsBlock[unit]. The window registers
// lie 4 bytes apart, one per window.
constexpr uint64_t kAeWindowControl = 0x441C, kAeWindowStart = 0x443C, kAeWindowEnd = 0x445C,
                   kAfWindowControl = 0x4498, kAfWindowStart = 0x44D8, kAfWindowEnd = 0x4518,
                   kAfLow = 0x5000, kAfHigh = 0x5200, kAfValidCounts = 0x5F00;
// The result groups of the AE/AWB records' words 0-3, 4-7, ... 20-23.
constexpr uint64_t kAeResults[6] = {0x4A00, 0x4A80, 0x4B00, 0x4B80, 0x4D80, 0x4E00};
// This table and the two-entry ones below are indexed by statistics unit.
constexpr uint64_t kStatsBlock[2] = {0x1C000, 0x28000};
// Full offsets, not relative to a unit's block; Raise sets them in pipe 0, whichever bank holds
// the set-up.
constexpr uint64_t kWindowDone[2] = {0x36C, 0x3CC}, kOutputDone[2] = {0x374, 0x3D4};
constexpr uint64_t kStatsPipeDone = 0x068;
constexpr uint64_t kStatsDma[2] = {0x78968, 0x78BC8};
// The enable, address and size offsets from here to kKeypoints are relative to kStatsDma[unit].
constexpr uint64_t kMiscEnable = 0x108, kMiscAddress = 0x0FC, kMiscSize = 0x100;
constexpr uint64_t kRgbHistEnable = 0x178, kRgbHistAddress = 0x188, kRgbHistSize = 0x18C;
constexpr uint64_t kThumbEnable = 0x140, kThumbAddress = 0x150, kThumbSize = 0x154;
constexpr uint32_t kThumbnailDone = 1u << 23;
constexpr uint64_t kLocalHistEnable = 0x15C;
constexpr uint32_t kLocalHistDone = 1u << 22;
constexpr uint64_t kTileEnable = 0x0EC, kTileAddress = 0x118, kTileSize = 0x11C;
constexpr uint64_t kLtmThumb = 0x1A0, kLtmBlocks = 0x1AC, kLtmImage = 0x1B8, kLtmLut = 0x1D0, kKeypoints = 0x1E0;
// kLscBlock is relative to the unit's statistics block, while kLscDma holds full offsets to which
// the fields below are added.
constexpr uint64_t kLscBlock = 0xA30, kLscDma[2] = {0x781DC, 0x782AC};
constexpr uint64_t kLscDmaBase = 0x10, kLscDmaPitch = 0x14, kLscDmaOffset = 0x18, kLscDmaSize = 0x1C;
constexpr uint64_t kTimeCode = 0xD8;
// Bit numbers in an interface's status register, so uses shift 1 by them; the done constants above
// are masks already.
constexpr unsigned kFrameStart = 2, kFrameVsync = 3, kImageWritten = 4, kNotArmed = 10;
// Vision unit 0 (bank offset 0x5C000): its frame-size register, its
// pipe-0 resizer (+0x3B0) and the resizer's output DMA (+0x1D08C); fed by
// a go with destination 570 (bit 14), done on source 54's bit 2.
constexpr uint64_t kVisionUnit = 0x5C000, kVisionRes = kVisionUnit + 0x3B0, kVisionOut = kVisionUnit + 0x1D08C;
constexpr uint64_t kVisionStatus = 0x070;
constexpr uint32_t kVisionFed = 1u << 14, kVisionDone = 1u << 2;

// Shared by all FrontEnd objects and created on first use. It is not recursive, so code holding it
// must not call Raise, Events or anything else that locks it.
std::mutex& TraceMutex() {
  static std::mutex m;
  return m;
}

// The trace keeps the latest events of a long run (a test reads far fewer).
constexpr size_t kTraceLimit = 8192;
template <typename T>
void Keep(std::vector<T>& trace, T entry) {
  // Callers hold TraceMutex. At the limit the older half goes in one step, so the costly shift
  // happens once in 4096 entries: 8192 become 4096, then the new one is added. A reader must
  // therefore not rely on indices staying put.
  if (trace.size() >= kTraceLimit) trace.erase(trace.begin(), trace.begin() + kTraceLimit / 2);
  trace.push_back(std::move(entry));
}

}  // namespace

// Copies a job's raw frame out of memory, with the read DMA chosen by the source number. On
// failure it returns false before touching the frame, so the caller's value stays as it was.
bool JobRawFrame(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory,
                 FrontEndFrame* frame) {
  uint64_t const read = source == 19 ? 0x78130 : source == 20 ? 0x78178 : source == 21 ? 0x7819C : 0x780E8;
  if (!memory || !(reg(read) & 1)) return false;
  uint32_t const address = reg(read + 0x10), pitch = reg(read + 0x14), size = reg(read + 0x1C);
  uint32_t const width = size & 0x3FFF, height = size >> 16 & 0x3FFF;
  // The pitch is in bytes and a pixel takes two, so a width of 4000 needs a pitch of at least
  // 8000. This keeps each row copy within its own line of the buffer.
  if (!width || !height || pitch < 2 * width) return false;
  uint8_t const* in = memory(address, uint64_t{pitch} * height);
  if (!in) return false;
  frame->width = width, frame->height = height;
  frame->pixels.resize(uint64_t{width} * height);
  // The line padding is dropped: the statistics address a pixel as y * width + x, which needs
  // packed rows.
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(&frame->pixels[uint64_t{y} * width], in + uint64_t{y} * pitch, 2ull * width);
  return true;
}

// Sums the red, green and blue of the quads in a window, whose end is exclusive. The start is
// rounded down to even pixels to keep the Bayer phase: a window from 101 to 201 takes quads at
// 100, 102, up to 200, the last one whole.
AeAwbSums AeAwbWindowSums(FrontEndFrame const& frame, uint32_t start, uint32_t end) {
  AeAwbSums sums;
  uint32_t const x0 = start & 0x1FFF, y0 = start >> 16 & 0x1FFF;
  // The frame's size is rounded down to even, so the reads at x + 1 and y + 1 stay inside an
  // odd-sized frame.
  uint32_t const x1 = std::min(end & 0x1FFF, frame.width & ~1u), y1 = std::min(end >> 16 & 0x1FFF, frame.height & ~1u);
  if (frame.pixels.size() < uint64_t{frame.width} * frame.height) return sums;
  // Both greens are summed in full and halved once at the end; halving in each quad would lose a
  // half for every odd pair.
  uint64_t greens = 0;
  for (uint32_t y = y0 & ~1u; y < y1; y += 2)
    for (uint32_t x = x0 & ~1u; x < x1; x += 2) {
      auto at = [&](uint32_t dx, uint32_t dy) { return frame.pixels[uint64_t{y + dy} * frame.width + x + dx]; };
      sums.red += at(0, 0);
      greens += uint64_t{at(1, 0)} + at(0, 1);
      sums.blue += at(1, 1);
      ++sums.count;
    }
  sums.green = greens / 2;
  return sums;
}

// Measures sharpness as squared luma differences between neighbouring quads, to the right and
// below. Two neighbours with lumas 100 and 160 add 60 * 60 = 3600. Luma here is the plain sum of
// the quad's four pixels, not their mean.
AfSums AfWindowSums(FrontEndFrame const& frame, uint32_t start, uint32_t end) {
  AfSums sums;
  uint32_t const x0 = start & 0x1FFF & ~1u, y0 = start >> 16 & 0x1FFF & ~1u;
  uint32_t const x1 = std::min(end & 0x1FFF, frame.width & ~1u), y1 = std::min(end >> 16 & 0x1FFF, frame.height & ~1u);
  if (frame.pixels.size() < uint64_t{frame.width} * frame.height) return sums;
  auto luma = [&](uint32_t x, uint32_t y) {
    // Signed 64 bits, since the differences below may be negative.
    auto at = [&](uint32_t dx, uint32_t dy) { return int64_t{frame.pixels[uint64_t{y + dy} * frame.width + x + dx]}; };
    return at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1);
  };
  for (uint32_t y = y0; y < y1; y += 2)
    for (uint32_t x = x0; x < x1; x += 2) {
      int64_t const l = luma(x, y);
      sums.luma += static_cast<uint64_t>(l);
      ++sums.quads;
      // The last column and the last row have no partner inside the window, so they add luma but
      // no difference. A window one quad wide has a horizontal sum of 0.
      if (x + 2 < x1) {
        int64_t const d = luma(x + 2, y) - l;
        sums.horizontal += static_cast<uint64_t>(d * d);
      }
      if (y + 2 < y1) {
        int64_t const d = luma(x, y + 2) - l;
        sums.vertical += static_cast<uint64_t>(d * d);
      }
    }
  return sums;
}

namespace {

// Corners in pixels with the end exclusive, as the registers give them: they may be odd, reversed
// or outside the frame. The quad walkers round and clip them.
struct Rect {
  uint32_t x0, y0, x1, y1;
};
// Two words, start then end, with x in the low half and y in the high half, 13 bits each:
// 0x01000080 is x = 128, y = 256.
Rect RegionOf(std::function<uint32_t(uint64_t)> const& reg, uint64_t offset) {
  uint32_t const a = reg(offset), b = reg(offset + 4);
  return {a & 0x1FFF, a >> 16 & 0x1FFF, b & 0x1FFF, b >> 16 & 0x1FFF};
}

// Each Bayer quad with its top-left pixel in the region and inside the
// frame: (red, green (the greens' mean), blue).
template <typename F>
void ForQuads(FrontEndFrame const& frame, Rect r, F f) {
  // An empty or reversed region simply runs no loop. TileStatistics needs this walker because it
  // adds up a floating-point luma, which a weighted run does not promise to reproduce exactly.
  uint32_t const x1 = std::min(r.x1, frame.width & ~1u), y1 = std::min(r.y1, frame.height & ~1u);
  for (uint32_t y = r.y0 & ~1u; y < y1; y += 2)
    for (uint32_t x = r.x0 & ~1u; x < x1; x += 2) {
      auto at = [&](uint32_t dx, uint32_t dy) { return uint32_t{frame.pixels[uint64_t{y + dy} * frame.width + x + dx]}; };
      f(at(0, 0), (at(1, 0) + at(0, 1)) / 2, at(1, 1));
    }
}

// As ForQuads, but a run of pairs of lines that repeat the run's first
// pair (the same pixels under the region's quads) has its quads visited
// once, with the run's length: f(red, green, blue, weight). For statistics
// that add up each quad's integer share (counts, integer sums) this is the
// same as visiting every quad; a picture's lines often repeat.
template <typename F>
void ForQuadRuns(FrontEndFrame const& frame, Rect r, F f) {
  uint32_t const x0 = r.x0 & ~1u, x1 = std::min(r.x1, frame.width & ~1u), y1 = std::min(r.y1, frame.height & ~1u);
  // Must come before the byte count, whose unsigned subtraction would wrap for an empty region.
  if (x0 >= x1) return;
  // The pixels the quads of a line pair read: two columns a quad.
  size_t const bytes = sizeof(uint16_t) * 2 * ((x1 - x0 + 1) / 2);
  auto line = [&frame, x0](uint32_t y) { return &frame.pixels[uint64_t{y} * frame.width + x0]; };
  // Both lines of the pair are compared, always against the run's first pair, so a slow gradient
  // cannot drift along a run.
  auto repeats = [&](uint32_t y, uint32_t first) {
    return std::memcmp(line(y), line(first), bytes) == 0 && std::memcmp(line(y + 1), line(first + 1), bytes) == 0;
  };
  // The step is in the body because a run may cover several pairs: 8 equal lines are visited once
  // with weight 4, and y moves on by 8.
  for (uint32_t y = r.y0 & ~1u; y < y1;) {
    uint32_t next = y + 2, weight = 1;
    for (; next < y1 && repeats(next, y); next += 2) ++weight;
    for (uint32_t x = x0; x < x1; x += 2) {
      auto at = [&](uint32_t dx, uint32_t dy) { return uint32_t{frame.pixels[uint64_t{y + dy} * frame.width + x + dx]}; };
      f(at(0, 0), (at(1, 0) + at(0, 1)) / 2, at(1, 1), weight);
    }
    y = next;
  }
}

// The colour histogram's plane. A quad's luma Y is the weighted mean of
// its colours by the first colour matrix's luma row (0x4068-0x4070, signed
// 16 bits; the green alone when they sum to 0); its log-chroma a =
// 32 log2(R / Y) and c = 32 log2(B / Y) (values under 1 count as 1) are
// rotated by the second matrix's cosine and sine (0x40D8, 0x40E4, 2.12):
// u = (a cos - c sin) / 4096, v = (c cos + a sin) / 4096. With s = 256
// when luma threshold 0 (0x4198) exceeds 256, else 1, and the pair's
// offsets (0x412C, signed 16 bits each), the bin's column is zoomX / 65536
// (s u + offX) and its row zoomY / 65536 (s v + offY), zoomX and zoomY the
// 17-bit zoom words at 0x4220 and 0x4228, each clamped to 0..63. This is
// the plane the white-balance engine reads the histogram in, its 32 x 32
// window the bins 16 to 47 each way.
struct ColourPlane {
  // Raw register values held as doubles; the cosine and sine keep their scale of 4096 for 1.0,
  // which Bin divides out.
  double wR = 0, wG = 0, wB = 0, cos = 0, sin = 0, scale = 1, offX = 0, offY = 0, zoomX = 0, zoomY = 0;
  double Luma(uint32_t r, uint32_t g, uint32_t b) const {
    // Signed weights can cancel out, and the green then stands in to avoid a division by zero.
    double const w = wR + wG + wB;
    return w != 0 ? (wR * r + wG * g + wB * b) / w : g;
  }
  // Returns 64 * row + column, from 0 to 4095. A grey quad has a = c = 0, so its bin follows from
  // the offsets alone: with both zooms 65536 and both offsets 32 it is 64 * 32 + 32 = 2080. Red at
  // twice the luma gives a = 32.
  uint32_t Bin(uint32_t r, uint32_t g, uint32_t b) const {
    double const y = Luma(r, g, b);
    // Values under 1 are raised to 1, so a colour of 0 or a negative luma does not reach the
    // logarithm.
    auto l = [](double v) { return 32 * std::log2(std::max(v, 1.0)); };
    double const a = l(r) - l(y), c = l(b) - l(y);
    double const u = (a * cos - c * sin) / 4096, v = (c * cos + a * sin) / 4096;
    // Clamped before the conversion, because casting a negative double to an unsigned integer is
    // undefined. Quads off the plane pile up in its border bins.
    auto at = [](double z) { return static_cast<uint32_t>(std::clamp(std::floor(z), 0.0, 63.0)); };
    return 64 * at(zoomY / 65536 * (scale * v + offY)) + at(zoomX / 65536 * (scale * u + offX));
  }
};
ColourPlane ColourPlaneOf(std::function<uint32_t(uint64_t)> const& reg) {
  // Goes through int16_t to recover the sign, so 0xFFFF becomes -1 and not 65535.
  auto s16 = [](uint32_t v) { return static_cast<double>(static_cast<int16_t>(v & 0xFFFF)); };
  ColourPlane p;
  p.wR = s16(reg(0x4068)), p.wG = s16(reg(0x406C)), p.wB = s16(reg(0x4070));
  p.cos = s16(reg(0x40D8)), p.sin = s16(reg(0x40E4));
  p.scale = (reg(0x4198) & 0xFFFF) > 256 ? 256 : 1;
  uint32_t const pair = reg(0x412C);
  // One word holds both offsets, the column's in the low half.
  p.offX = s16(pair), p.offY = s16(pair >> 16);
  p.zoomX = reg(0x4220) & 0x1FFFF, p.zoomY = reg(0x4228) & 0x1FFFF;
  return p;
}

// The colour histogram of the quads in `r` (as ForQuads walks them) into
// `bins`; black quads are not counted. A quad's bin is worked out once for
// a run of repeated line pairs (its logarithms are the costly part).
void ColourHistogram(FrontEndFrame const& frame, Rect r, ColourPlane const& plane, std::vector<uint32_t>& bins) {
  // The bins need 4096 entries, the range of Bin. The histogram adds to what they hold, so callers
  // start from zeros.
  ForQuadRuns(frame, r, [&bins, &plane](uint32_t red, uint32_t g, uint32_t b, uint32_t weight) {
    if (red + g + b) bins[plane.Bin(red, g, b)] += weight;
  });
}

// Low byte first, whatever the host's byte order.
void AppendWord(std::vector<uint8_t>& out, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Builds one packed record stream in a fixed order: row means, column means, colour histogram, two
// RGB histograms, AE records, AF records. A part switched off takes no space, so the later ones
// move up, and a reader needs the same control registers to find them. The AE and AF parts are
// copied from result registers, so WriteAeAwb and WriteAf must have run first.
StatisticsOutput MiscStatistics(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg) {
  StatisticsOutput o;
  if (frame.pixels.size() < uint64_t{frame.width} * frame.height) return o;
  auto px = [&frame](uint32_t x, uint32_t y) { return uint32_t{frame.pixels[uint64_t{y} * frame.width + x]}; };
  // Brings a mean of 12-bit pixels to 8 bits, 4095 / 16 = 255, with larger ones held at 255. No
  // pixels gives 0, not a division by zero.
  auto mean = [](uint64_t sum, uint64_t n) { return static_cast<uint8_t>(n ? std::min<uint64_t>(sum / n / 16, 255) : 0); };
  uint32_t const sums = reg(0x448C);
  Rect const rows = RegionOf(reg, 0x4490);
  // The clipped ends limit what is summed, not how many bytes come out: one is written for each
  // row or column of the region.
  uint32_t const rx1 = std::min(rows.x1, frame.width), ry1 = std::min(rows.y1, frame.height);
  if (sums & 1) {
    for (uint32_t y = rows.y0; y < rows.y1; ++y) {
      uint64_t sum = 0, n = 0;
      // For a row below the frame the loop does not run, n stays 0 and the byte is 0.
      for (uint32_t x = rows.x0; y < ry1 && x < rx1; ++x, ++n) sum += px(x, y);
      o.bytes.push_back(mean(sum, n));
    }
  }
  if (sums & 2) {
    // The columns' sums in one pass down the frame's lines (a column's
    // pixels lie a line apart); columns outside the frame have none.
    uint32_t const cx1 = std::max(rows.x0, rx1);
    // The height the region shares with the frame, which is the pixel count of every column inside
    // it.
    uint64_t const n = ry1 > rows.y0 ? ry1 - rows.y0 : 0;
    // The max above keeps this difference from wrapping when the region starts right of the frame;
    // the vector is then empty.
    std::vector<uint64_t> columns(cx1 - rows.x0, 0);
    for (uint32_t y = rows.y0; y < ry1; ++y)
      for (uint32_t x = rows.x0; x < cx1; ++x) columns[x - rows.x0] += px(x, y);
    for (uint32_t x = rows.x0; x < rows.x1; ++x)
      o.bytes.push_back(x < cx1 ? mean(columns[x - rows.x0], n) : mean(0, 0));
  }
  // Rows and columns share one done bit.
  if (sums & 3) o.bits |= 1u << 31;
  if (reg(0x418C) & 1) {
    std::vector<uint32_t> bins(4096);
    ColourHistogram(frame, RegionOf(reg, 0x4190), ColourPlaneOf(reg), bins);
    for (uint32_t v : bins) AppendWord(o.bytes, v);
    o.bits |= 1u << 26;
  }
  // Each pair is a control register and its region. Both histograms have the same form and the
  // same done bit 24, so the bit alone does not tell which of them ran.
  for (auto [control, region] : {std::pair<uint64_t, uint64_t>{0x46EC, 0x4738}, {0x4748, 0x4794}}) {
    if (!(reg(control) & 1)) continue;
    std::vector<uint32_t> bins(3 * 256);
    ForQuadRuns(frame, RegionOf(reg, region), [&bins](uint32_t r, uint32_t g, uint32_t b, uint32_t weight) {
      bins[std::min(r / 16, 255u)] += weight;
      bins[256 + std::min(g / 16, 255u)] += weight;
      bins[512 + std::min(b / 16, 255u)] += weight;
    });
    for (uint32_t v : bins) AppendWord(o.bytes, v);
    o.bits |= 1u << 24;
  }
  bool records = false;
  for (unsigned w = 0; w < 8; ++w) {
    uint32_t const control = reg(kAeWindowControl + 4 * w);
    if (!(control >> 31)) continue;
    // Control bit 30 selects the long record of 24 words instead of 16. Word k lies in group k /
    // 4, 16 bytes a window: for w = 2 and k = 5 that is 0x4A80 + 32 + 4 = 0x4AA4.
    for (unsigned k = 0; k < (control >> 30 & 1 ? 24u : 16u); ++k)
      AppendWord(o.bytes, reg(kAeResults[k / 4] + 16 * w + 4 * (k % 4)));
    records = true;
  }
  for (unsigned w = 0; w < 16; ++w) {
    uint32_t const control = reg(kAfWindowControl + 4 * w);
    if (!(control >> 31)) continue;
    // A 64-bit sum goes out low word first, though its halves come from separate register groups.
    auto pair = [&](uint64_t low, uint64_t high) {
      AppendWord(o.bytes, reg(low));
      AppendWord(o.bytes, reg(high));
    };
    for (unsigned k = 0; k < 8; ++k) pair(kAfLow + 32 * w + 4 * k, kAfHigh + 32 * w + 4 * k);
    for (unsigned k = 0; k < 4; ++k) AppendWord(o.bytes, reg(0x5C00 + 0x40 * k + 4 * w));
    pair(0x5D00 + 8 * w, 0x5D80 + 8 * w);
    pair(0x5D04 + 8 * w, 0x5D84 + 8 * w);
    // These values have one 32-bit register each; the zero word fills the high half of a 64-bit
    // slot.
    for (uint64_t p : {0x5E00, 0x5E04, 0x5E80, 0x5E84}) {
      AppendWord(o.bytes, reg(p + 8 * w));
      AppendWord(o.bytes, 0);
    }
    // The three optional parts follow the fixed part in this order, each with its own control
    // bits, so the record's length differs from window to window.
    if (control >> 8 & 1)
      for (unsigned k = 0; k < 6; ++k) pair(0x5400 + 32 * w + 4 * k, 0x5600 + 32 * w + 4 * k);
    if (control >> 9 & 1)
      for (unsigned k = 0; k < 6; ++k) pair(0x5800 + 32 * w + 4 * k, 0x5A00 + 32 * w + 4 * k);
    if (control >> 10 & 3) {
      // The fifth and sixth words go out swapped, 20 before 16. The zero word below rounds the
      // seven counts up to eight words.
      for (uint64_t t : {0, 4, 8, 12, 20, 16, 24}) AppendWord(o.bytes, reg(0x5F00 + 28 * w + t));
      AppendWord(o.bytes, 0);
    }
    records = true;
  }
  // One bit covers both the AE and the AF records.
  if (records) o.bits |= 1u << 27;
  return o;
}

// Turns the line table into lookup lists, registers the bank write handlers and hooks into the
// sources. The sets matter because registers recur across rows: each offset gets a single handler.
FrontEnd::FrontEnd(IspHardware& hw, Line line) : hw_(hw), line_(std::move(line)) {
  std::set<uint64_t> statuses, enables;
  for (LineRow const& row : kLines) {
    std::vector<Source> sources;
    for (auto const& s : row.sources) {
      sources.push_back({s[0], s[1], static_cast<uint32_t>(s[2])});
      statuses.insert(s[0]);
      enables.insert(s[1]);
    }
    lines_.emplace_back(row.line, std::move(sources));
  }
  // Status bits are written one to clear; enables are kept; either changes
  // the lines.
  for (uint64_t offset : statuses)
    hw_.pipe0.OnBankWrite(offset, [this, offset](soc::Access& a) {
      // A status of 5 written with 4 becomes 1. Lines are worked out again at once, so clearing
      // the last enabled bit drops its line within the same write.
      hw_.pipe0.Poke<uint32_t>(offset, hw_.pipe0.Peek<uint32_t>(offset) & ~static_cast<uint32_t>(a.Value()));
      UpdateLines();
    });
  for (uint64_t offset : enables)
    hw_.pipe0.OnBankWrite(offset, [this, offset](soc::Access& a) {
      hw_.pipe0.Poke<uint32_t>(offset, static_cast<uint32_t>(a.Value()));
      UpdateLines();
    });
  hw_.sources.SetSensorGoHook([this](unsigned source, uint32_t go) { Go(source, go); });
  hw_.sources.SetJobStatisticsHook([this](unsigned source, uint32_t go) { JobStatistics(source, go); });
}

FrontEnd::~FrontEnd() {
  // The hooks hold this object's address, so they are removed before it goes.
  hw_.sources.SetSensorGoHook(nullptr);
  hw_.sources.SetJobStatisticsHook(nullptr);
}

void FrontEnd::Connect(simcore::Core* core) { core_ = core; }
void FrontEnd::SetMemory(PioDma::Memory memory) { memory_ = std::move(memory); }
void FrontEnd::SetLinkMode(unsigned k, LinkMode mode) {
  if (k < kInterfaces) interfaces_[k].mode = mode;
}
void FrontEnd::SetFrameSource(FrameSource source) { source_ = std::move(source); }
void FrontEnd::SetTiming(uint64_t startDelay, uint64_t readOut) {
  startDelay_ = startDelay;
  readOut_ = readOut;
}
void FrontEnd::SetFreeRunning(unsigned k, bool on) {
  if (k < kInterfaces) interfaces_[k].freeRunning = on;
}

// The callback also acts as the switch: an empty one turns free running off. FreeFrame asks it
// before each frame, so the stream can stop without another call here.
void FrontEnd::SetFreeRunning(unsigned k, std::function<bool()> streaming) {
  if (k >= kInterfaces) return;
  interfaces_[k].freeRunning = static_cast<bool>(streaming);
  interfaces_[k].streaming = std::move(streaming);
}
void FrontEnd::SetStatisticsHook(StatisticsHook hook) { statistics_ = std::move(hook); }
void FrontEnd::SetStatisticsBitsFilter(StatisticsBitsFilter filter) { bitsFilter_ = std::move(filter); }

// Without a core the time is 0, so trace entries can still be made.
uint64_t FrontEnd::Now() const { return core_ ? core_->Now() : 0; }

uint32_t FrontEnd::Reg(unsigned bank, uint64_t offset) const {
  return bank ? hw_.pipe1.Peek<uint32_t>(offset) : hw_.pipe0.Peek<uint32_t>(offset);
}

// Clears before it sets, so a bit named in both masks ends up set. It works on pipe 0 only.
void FrontEnd::SetRegBits(uint64_t offset, uint32_t set, uint32_t clear) {
  hw_.pipe0.Poke<uint32_t>(offset, (hw_.pipe0.Peek<uint32_t>(offset) & ~clear) | set);
}

// Sets status bits, records them and brings the lines up to date. Zero bits leave no trace entry.
void FrontEnd::Raise(uint64_t status, uint32_t bits) {
  if (!bits) return;
  SetRegBits(status, bits, 0);
  {
    // Held in a scope of its own, because UpdateLines calls out to the line callback, which could
    // then read the trace without a deadlock.
    std::lock_guard lock(TraceMutex());
    Keep(events_, FrontEndEvent{Now(), status, bits, "status"});
  }
  UpdateLines();
}

// Recomputes each line from the registers and reports only changes. A further status bit on a line
// already high is therefore seen in the register, not as a new edge.
void FrontEnd::UpdateLines() {
  for (auto const& [line, sources] : lines_) {
    bool level = false;
    for (Source const& s : sources)
      level |= (hw_.pipe0.Peek<uint32_t>(s.status) & hw_.pipe0.Peek<uint32_t>(s.enable) & s.mask) != 0;
    if (level == level_[line]) continue;
    level_[line] = level;
    if (line_) line_(line, level);
  }
}

void FrontEnd::Go(unsigned source, uint32_t value) {
  // Unsigned on purpose of the check below: a source number under kFirst wraps to a large value
  // and is rejected with those too high.
  unsigned const k = source - IspSources::kFirst;
  if (k >= kInterfaces) return;
  Interface& i = interfaces_[k];
  i.go = value;
  i.armed = true;
  // A newer go makes the callbacks scheduled for an older one stale; they compare this number when
  // they run.
  unsigned const generation = ++i.generation;
  // Without a core the interface stays armed, and frames can still be driven through FrameStart
  // and FrameEnd.
  if (!core_) return;
  if (i.mode == LinkMode::kFakeSynced) {
    // The sensor's core times the frame: the model writes it, its
    // statistics and source done within one period of the go.
    core_->ScheduleAt(Now() + startDelay_ + readOut_, [this, k, generation] {
      Interface& in = interfaces_[k];
      if (in.generation != generation || !in.armed) return;
      FrontEndFrame frame;
      {
        ModelTime const spent(ModelTime::kFrame);
        // A source that is missing or makes no picture still ends the job, with an empty frame, so
        // whoever waits for source done is not left hanging.
        if (!source_ || !source_(k, in.frame, &frame)) frame = {};
      }
      End(k, frame, true);
    });
  } else if (source_) {
    // Start comes after startDelay_ and End a further readOut_ later. With delays of 10 and 30, a
    // go at 100 starts at 110 and ends at 140.
    core_->ScheduleAt(Now() + startDelay_, [this, k, generation] {
      if (interfaces_[k].generation != generation) return;
      Start(k);
      core_->ScheduleAt(Now() + readOut_, [this, k, generation] {
        Interface& in = interfaces_[k];
        // The started flag is false when the frame was ended by another path in the meantime, so
        // it is not ended twice.
        if (in.generation != generation || !in.started) return;
        FrontEndFrame frame;
        bool made = false;
        {
          ModelTime const spent(ModelTime::kFrame);
          made = source_(k, in.frame, &frame);
        }
        // Here, unlike in the synced mode, a frame that was not made leaves the interface started,
        // without an end or a done.
        if (made) End(k, frame, false);
      });
    });
  }
}

void FrontEnd::FrameStart(unsigned k) {
  if (k < kInterfaces) Start(k);
}

void FrontEnd::FrameEnd(unsigned k, FrontEndFrame const& frame) {
  // A frame whose start found the interface unarmed is dropped whole: nothing is written and no
  // done follows.
  if (k < kInterfaces && interfaces_[k].started) End(k, frame, false);
}

void FrontEnd::Start(unsigned k) {
  Interface& i = interfaces_[k];
  // A sensor frame without a go only reports that it found nothing armed; started stays false,
  // which makes FrameEnd ignore the rest of it.
  if (!i.armed) {
    Raise(kSifStatus[k], 1u << kNotArmed);
    return;
  }
  i.started = true;
  // Read once and split, so both halves belong to the same moment. Interfaces lie 8 bytes apart:
  // interface 1 has 0xE0 and 0xE4.
  uint64_t const code = hw_.TimeCode();
  hw_.pipe0.Poke<uint32_t>(kTimeCode + 8 * k, static_cast<uint32_t>(code));
  hw_.pipe0.Poke<uint32_t>(kTimeCode + 8 * k + 4, static_cast<uint32_t>(code >> 32));
  SetRegBits(kBusySources, 1u << k, 0);
  SetRegBits(kBusyDestinations, 0x1F0, 0);
  Raise(kSifStatus[k], 1u << kFrameStart);
}

// Finishes a frame in a fixed order: vsync, image, statistics, vision unit, image-written bit,
// then source done. Memory is thus filled before the bits that announce it. A synced frame raises
// neither vsync nor image written.
void FrontEnd::End(unsigned k, FrontEndFrame const& frame, bool synced) {
  Interface& i = interfaces_[k];
  // Bit 1 of the go picks the register bank that holds this frame's set-up.
  unsigned const bank = i.go >> 1 & 1;
  if (!synced) Raise(kSifStatus[k], 1u << kFrameVsync);
  bool const dmaOn = Reg(bank, kSifDmaOut[k]) & 1;
  if (dmaOn) {
    ModelTime const spent(ModelTime::kFrame);
    WriteFrame(k, bank, frame);
  }
  // The go's destination bits (4-17 stand for 560-573): 564 / 566 feed
  // statistics unit 0, 565 / 567 unit 1.
  for (unsigned u = 0; u < 2; ++u) {
    // For unit 0 this tests bits 8 and 10, for unit 1 bits 9 and 11; either one is enough.
    bool const fed = i.go & (1u << (4 + 4 + u) | 1u << (4 + 6 + u));
    if (!fed) continue;
    uint32_t windows = 0, outputs = 0;
    {
      ModelTime const spent(ModelTime::kFrame);
      // A hook replaces the built-in statistics altogether and reports its own window and output
      // bits.
      if (statistics_) statistics_(k, bank, u, frame, &windows, &outputs);
      else outputs = WriteUnit(bank, u, frame);
    }
    RaiseUnitDone(bank, u, windows, outputs);
  }
  FeedVision(i.go, frame);
  // Three cases: 0 raises the image-written bit before source done, all ones suppresses it, and
  // any other value delays it by that many ticks after source done.
  uint64_t const imageAfter = i.imageAfterDone;
  if (!synced && dmaOn && !imageAfter) Raise(kSifStatus[k], 1u << kImageWritten);
  ++i.frame;
  // Cleared before SensorDone, so a go issued during that call would arm the next frame and not be
  // wiped here.
  i.armed = i.started = false;
  SetRegBits(kBusySources, 0, 1u << k);
  SetRegBits(kBusyDestinations, 0, 0x1F0);
  {
    std::lock_guard lock(TraceMutex());
    Keep(events_, FrontEndEvent{Now(), IspSources::kDone, 1u << k, "done"});
  }
  hw_.sources.SensorDone(IspSources::kFirst + k);
  if (!synced && dmaOn && imageAfter && imageAfter != ~uint64_t{0} && core_)
    core_->ScheduleAt(Now() + imageAfter, [this, k] { Raise(kSifStatus[k], 1u << kImageWritten); });
  if (!synced && i.freeRunning && source_ && core_) {
    // Taken after SensorDone, so it includes a go made by then; FreeFrame also stops when it finds
    // the interface armed.
    unsigned const generation = i.generation;
    core_->ScheduleAt(Now() + startDelay_, [this, k, generation] { FreeFrame(k, generation); });
  }
}

// Plays a streaming sensor between gos: start and vsync are raised but no image or statistics are
// written. It schedules itself again until a go arrives or the streaming callback says no.
void FrontEnd::FreeFrame(unsigned k, unsigned generation) {
  Interface& i = interfaces_[k];
  if (i.generation != generation || i.armed || (i.streaming && !i.streaming())) return;
  uint64_t const code = hw_.TimeCode();
  hw_.pipe0.Poke<uint32_t>(kTimeCode + 8 * k, static_cast<uint32_t>(code));
  hw_.pipe0.Poke<uint32_t>(kTimeCode + 8 * k + 4, static_cast<uint32_t>(code >> 32));
  // Both bits are raised together, since a free-running frame starts with nothing armed.
  Raise(kSifStatus[k], 1u << kFrameStart | 1u << kNotArmed);
  core_->ScheduleAt(Now() + readOut_, [this, k, generation] {
    Interface& in = interfaces_[k];
    if (in.generation != generation || in.armed) return;
    Raise(kSifStatus[k], 1u << kFrameVsync);
    // Frames that nobody took still count, so the next picture asked of the source has the number
    // the sensor has reached.
    ++in.frame;
    core_->ScheduleAt(Now() + startDelay_, [this, k, generation] { FreeFrame(k, generation); });
  });
}

// Runs one statistics unit over a frame and returns its output done bits. WriteAeAwb and WriteAf
// must stay ahead of WriteMisc, which copies the result registers they fill.
uint32_t FrontEnd::WriteUnit(unsigned bank, unsigned u, FrontEndFrame const& frame) {
  WriteAeAwb(bank, u, frame);
  WriteAf(bank, u, frame);
  uint32_t const outputs = WriteMisc(bank, u, frame);
  // Rebases offsets to this unit's block, so the statistics functions need not know the unit or
  // the bank.
  auto reg = [this, bank, u](uint64_t offset) { return Reg(bank, kStatsBlock[u] + offset); };
  WriteStatsDma(bank, kStatsDma[u] + kRgbHistEnable, kStatsDma[u] + kRgbHistAddress, kStatsDma[u] + kRgbHistSize,
                4, [&] { return RgbHistogram(frame, reg); }, "statistics unit " + std::to_string(u) + " RGB histogram");
  WriteStatsDma(bank, kStatsDma[u] + kThumbEnable, kStatsDma[u] + kThumbAddress, kStatsDma[u] + kThumbSize, 2,
                [&] { return ThumbnailCells(frame, reg); }, "statistics unit " + std::to_string(u) + " thumbnail");
  // An enabled thumbnail output ends with its done bit (23) among the
  // unit's output bits, as the window statistics end with bit 30; an
  // enabled local-histogram output with its bit 22.
  uint32_t const thumbnailDone = Reg(bank, kStatsDma[u] + kThumbEnable) & 1 ? kThumbnailDone : 0;
  uint32_t const localHistDone = Reg(bank, kStatsDma[u] + kLocalHistEnable) & 1 ? kLocalHistDone : 0;
  WriteStatsDma(bank, kStatsDma[u] + kTileEnable, kStatsDma[u] + kTileAddress, kStatsDma[u] + kTileSize, 4,
                [&] { return TileStatistics(frame, reg); }, "statistics unit " + std::to_string(u) + " tiles");
  // Tables are read as well as statistics written, so a test can see what the unit would have
  // fetched for this frame.
  ReadShadingTable(bank, u);
  // The LTM statistics are made once, and only when one of their three
  // outputs is on.
  std::optional<LtmStatistics> ltm;
  auto ltmOf = [&]() -> LtmStatistics const& {
    if (!ltm) ltm = LtmStatisticsOf(frame, reg);
    return *ltm;
  };
  std::string const unit = "statistics unit " + std::to_string(u);
  // The three outputs have consecutive enable, address and size registers. The size counts units
  // of 2 bytes for the first two and 4 bytes for the image histograms.
  WriteStatsDma(bank, kStatsDma[u] + kLtmThumb, kStatsDma[u] + kLtmThumb + 4, kStatsDma[u] + kLtmThumb + 8, 2,
                [&] { return ltmOf().thumbnail; }, unit + " LTM thumbnail");
  WriteStatsDma(bank, kStatsDma[u] + kLtmBlocks, kStatsDma[u] + kLtmBlocks + 4, kStatsDma[u] + kLtmBlocks + 8, 2,
                [&] { return ltmOf().blocks; }, unit + " LTM block histograms");
  WriteStatsDma(bank, kStatsDma[u] + kLtmImage, kStatsDma[u] + kLtmImage + 4, kStatsDma[u] + kLtmImage + 8, 4,
                [&] { return ltmOf().image; }, unit + " LTM image histograms");
  ReadLtmLut(bank, u);
  if (Reg(bank, kStatsDma[u] + kKeypoints) & 1) {
    KeypointSettings k;
    // Two 16-bit thresholds a word, the even one in the low half: j = 3 comes from the high half
    // of 0x6844.
    for (unsigned j = 0; j < 25; ++j) k.thresh[j] = static_cast<uint16_t>(reg(0x6840 + 4 * (j / 2)) >> (16 * (j % 2)));
    uint32_t const origin = reg(0x6874), size = reg(0x6878), shifts = reg(0x687C);
    k.startX = static_cast<uint16_t>(origin), k.startY = static_cast<uint16_t>(origin >> 16);
    k.blkX = static_cast<uint16_t>(size), k.blkY = static_cast<uint16_t>(size >> 16);
    // Five bits each, so neither shift can reach the width of a 32-bit value, which C++ leaves
    // undefined.
    k.responseShift = static_cast<uint8_t>(shifts & 31), k.keyOutShift = static_cast<uint8_t>(shifts >> 8 & 31);
    k.sequence = reg(0x6880);
    // A zero register means the full 4096 keypoints; a larger value is cut to that.
    k.capacity = reg(0x6884) ? std::min<uint32_t>(reg(0x6884), 4096) : 4096;
    WriteStatsDma(bank, kStatsDma[u] + kKeypoints, kStatsDma[u] + kKeypoints + 4, kStatsDma[u] + kKeypoints + 8, 4,
                  [&] { return KeypointOutputOf(frame, k); }, unit + " keypoints");
  }
  return outputs | thumbnailDone | localHistDone;
}

void FrontEnd::RaiseUnitDone(unsigned bank, unsigned u, uint32_t windows, uint32_t outputs) {
  if (!windows) {
    for (unsigned w = 0; w < 8; ++w)
      if (Reg(bank, kStatsBlock[u] + kAeWindowControl + 4 * w) >> 31) windows |= 1u << (16 + w);
    for (unsigned w = 0; w < 16; ++w)
      if (Reg(bank, kStatsBlock[u] + kAfWindowControl + 4 * w) >> 31) windows |= 1u << w;
  }
  // Added even when no output was written, so a waiter for the unit's end is served.
  outputs |= 1u << 30;
  uint32_t pipe = 1u << (6 + u);
  // Runs after the bits are complete and may change all three words; Raise then skips any word
  // left at 0.
  if (bitsFilter_) bitsFilter_(u, &windows, &outputs, &pipe);
  Raise(kWindowDone[u], windows);
  Raise(kOutputDone[u], outputs);
  Raise(kStatsPipeDone, pipe);
}

// Statistics for a job whose frame comes from memory, with the same go bits as a sensor frame. It
// signals no source done itself.
void FrontEnd::JobStatistics(unsigned source, uint32_t go) {
  unsigned const bank = go >> 1 & 1;
  bool const fed[2] = {(go & (1u << 8 | 1u << 10)) != 0, (go & (1u << 9 | 1u << 11)) != 0};
  if (!fed[0] && !fed[1] && !(go & kVisionFed)) return;
  FrontEndFrame frame;
  // If the read fails, the frame stays empty and no statistics unit is run or reported done.
  bool const read = JobRawFrame(source, [this, bank](uint64_t offset) { return Reg(bank, offset); }, memory_, &frame);
  // A unit that took the job's frame is done with it as with a sensor
  // frame: its window, output and pipe bits, before the job's source done.
  for (unsigned u = 0; read && u < 2; ++u)
    if (fed[u]) RaiseUnitDone(bank, u, 0, WriteUnit(bank, u, frame));
  // The vision unit is done with the job whether or not it had a picture.
  FeedVision(go, frame);
}

void FrontEnd::FeedVision(uint32_t go, FrontEndFrame const& frame) {
  if (!(go & kVisionFed)) return;
  {
    ModelTime const spent(ModelTime::kFrame);
    WriteVision(go >> 1 & 1, frame);
  }
  // Raised after WriteVision even if that wrote nothing, for instance with its output off or its
  // buffer unusable.
  Raise(kVisionStatus, kVisionDone);
}

// Scales the frame into the vision unit's buffer by picking the nearest lower source pixel,
// without filtering.
void FrontEnd::WriteVision(unsigned bank, FrontEndFrame const& frame) {
  if (!(Reg(bank, kVisionOut) & 1)) return;
  uint32_t const format = Reg(bank, kVisionOut + 0x10) >> 8 & 0xFF;
  uint64_t const base = Reg(bank, kVisionOut + 0x14) & ~0x3Full;
  uint64_t const stride = Reg(bank, kVisionOut + 0x18) & 0x3FFFFFC0;
  uint32_t const size = Reg(bank, kVisionOut + 0x20);
  uint32_t const width = size & 0x3FFF, height = size >> 16 & 0x3FFF;
  // Format 0 stores the low byte of a pixel; the other formats store two bytes, low byte first.
  unsigned const bytes = format == 0 ? 1 : 2;
  uint64_t const row = uint64_t{width} * bytes;
  // Rows longer than the stride would overlap. The zero tests also protect the height - 1 and
  // frameSize - 1 below from wrapping and the scaling from dividing by zero.
  if (!width || !height || row > stride || frame.pixels.size() < uint64_t{frame.width} * frame.height ||
      !frame.width || !frame.height)
    return;
  // The last row counts without its padding, so a buffer ending right after its last pixel is
  // accepted.
  uint64_t const length = stride * (height - 1) + row;
  uint8_t* out = memory_ ? memory_(base, length) : nullptr;
  if (!out) {
    std::lock_guard lock(TraceMutex());
    Keep(violations_, PioViolation{base, length, "vision unit 0 output DMA"});
    return;
  }
  // The resizer's start (1/8 pixel) and steps (16.16) over its source;
  // bypassed, the source's pixels one to one. Its source is the frame as
  // the pre-processing scaled it: a source pixel stands for frame.width /
  // source width of the frame's.
  bool const bypass = Reg(bank, kVisionRes) & 1;
  uint32_t const source = Reg(bank, kVisionRes + 0x04);
  // A source size of 0 means the frame's own size.
  uint64_t const srcW = source & 0x1FFF ? source & 0x1FFF : frame.width;
  uint64_t const srcH = source >> 16 & 0x1FFF ? source >> 16 & 0x1FFF : frame.height;
  // Shifting by 13 takes eighths of a pixel to 16.16: a start of 8 becomes 65536, one whole pixel.
  uint64_t const x0 = bypass ? 0 : uint64_t{Reg(bank, kVisionRes + 0x0C) & 0x1FFFF} << 13;
  uint64_t const y0 = bypass ? 0 : uint64_t{Reg(bank, kVisionRes + 0x10) & 0x1FFFF} << 13;
  uint64_t const stepX = bypass ? 0x10000 : Reg(bank, kVisionRes + 0x14) & 0x7FFFF;
  uint64_t const stepY = bypass ? 0x10000 : Reg(bank, kVisionRes + 0x18) & 0x7FFFF;
  // Maps a 16.16 source position to a frame pixel. With a source 1000 wide on a frame 4000 wide,
  // position 10.0 is 655360 * 4000 / (1000 << 16) = 40. Positions past the end repeat the last
  // pixel.
  auto at = [](uint64_t position, uint64_t sourceSize, uint32_t frameSize) {
    return static_cast<uint32_t>(std::min<uint64_t>(position * frameSize / (sourceSize << 16), frameSize - 1));
  };
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t const fy = at(y0 + y * stepY, srcH, frame.height);
    for (uint32_t x = 0; x < width; ++x) {
      uint16_t const p = frame.pixels[uint64_t{fy} * frame.width + at(x0 + x * stepX, srcW, frame.width)];
      uint8_t* o = out + y * stride + uint64_t{x} * bytes;
      o[0] = static_cast<uint8_t>(p);
      if (bytes == 2) o[1] = static_cast<uint8_t>(p >> 8);
    }
  }
  std::lock_guard lock(TraceMutex());
  Keep(events_, FrontEndEvent{Now(), base, static_cast<uint32_t>(length), "vision"});
}

void FrontEnd::SetImageAfterDone(unsigned k, uint64_t delay) {
  if (k < kInterfaces) interfaces_[k].imageAfterDone = delay;
}

// Fills the result registers of the enabled AE windows. The sums go to the second word of the
// first four groups, and the other words are written as 0, so nothing of an earlier frame remains
// there.
void FrontEnd::WriteAeAwb(unsigned bank, unsigned unit, FrontEndFrame const& frame) {
  PipeBank& regs = bank ? hw_.pipe1 : hw_.pipe0;
  uint64_t const block = kStatsBlock[unit];
  for (unsigned w = 0; w < 8; ++w) {
    if (!(Reg(bank, block + kAeWindowControl + 4 * w) >> 31)) continue;
    AeAwbSums const s = AeAwbWindowSums(frame, Reg(bank, block + kAeWindowStart + 4 * w),
                                        Reg(bank, block + kAeWindowEnd + 4 * w));
    uint32_t words[24] = {};
    words[1] = static_cast<uint32_t>(s.red);
    words[5] = static_cast<uint32_t>(s.green);
    words[9] = static_cast<uint32_t>(s.blue);
    // The number of quads, by which a reader can turn the three sums into means.
    words[13] = static_cast<uint32_t>(s.count);
    for (unsigned k = 0; k < 24; ++k) regs.Poke<uint32_t>(block + kAeResults[k / 4] + 16 * w + 4 * (k % 4), words[k]);
  }
}

// Fills the result registers of the enabled AF windows: eight 64-bit sums, of which slots 0, 4 and
// 5 hold luma, horizontal and vertical and the others 0. The low and high halves go to separate
// register groups.
void FrontEnd::WriteAf(unsigned bank, unsigned unit, FrontEndFrame const& frame) {
  PipeBank& regs = bank ? hw_.pipe1 : hw_.pipe0;
  uint64_t const block = kStatsBlock[unit];
  for (unsigned w = 0; w < 16; ++w) {
    if (!(Reg(bank, block + kAfWindowControl + 4 * w) >> 31)) continue;
    AfSums const s = AfWindowSums(frame, Reg(bank, block + kAfWindowStart + 4 * w),
                                  Reg(bank, block + kAfWindowEnd + 4 * w));
    uint64_t sums[8] = {};
    sums[0] = s.luma;
    sums[4] = s.horizontal;
    sums[5] = s.vertical;
    for (unsigned k = 0; k < 8; ++k) {
      regs.Poke<uint32_t>(block + kAfLow + 32 * w + 4 * k, static_cast<uint32_t>(sums[k]));
      regs.Poke<uint32_t>(block + kAfHigh + 32 * w + 4 * k, static_cast<uint32_t>(sums[k] >> 32));
    }
    // With valid-pixel counting on (control bits 10, 11) the window's
    // seven valid-quad counts: every quad summed is valid here.
    if (Reg(bank, block + kAfWindowControl + 4 * w) >> 10 & 3)
      for (unsigned k = 0; k < 7; ++k) regs.Poke<uint32_t>(block + kAfValidCounts + 28 * w + 4 * k, s.quads);
  }
}

// Sixteen words a tile, row by row: red four times, then green, luma, green, green, then blue and
// the quad count four times each. An invalid set-up gives an empty result, which WriteStatsDma
// does not write.
std::vector<uint8_t> TileStatistics(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg) {
  std::vector<uint8_t> out;
  if (frame.pixels.size() < uint64_t{frame.width} * frame.height) return out;
  Rect const region = RegionOf(reg, 0x4480);
  uint32_t const interval = reg(0x4488), across = interval & 0xFFF, down = interval >> 16 & 0xFFF;
  // A zero interval would make the loops below run forever, as their step would be 0.
  if (!across || !down || region.x1 <= region.x0 || region.y1 <= region.y0) return out;
  // Sums too large for a word stay at the maximum instead of wrapping.
  auto const saturated = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
  ColourPlane const plane = ColourPlaneOf(reg);
  for (uint32_t y = region.y0; y < region.y1; y += down)
    for (uint32_t x = region.x0; x < region.x1; x += across) {
      // The last tiles are cut at the region's edge: a region 250 wide at an interval of 100 gives
      // widths of 100, 100 and 50. Parts outside the frame add nothing, but the tile is still
      // written.
      Rect const tile{x, y, std::min(x + across, region.x1), std::min(y + down, region.y1)};
      uint64_t sums[4] = {};
      double luma = 0;
      ForQuads(frame, tile, [&](uint32_t r, uint32_t g, uint32_t b) {
        sums[0] += r, sums[1] += g, sums[2] += b, ++sums[3];
        luma += plane.Luma(r, g, b);
      });
      // Signed weights can make the luma sum negative, so it is clamped before the conversion; 0.5
      // rounds it to nearest.
      uint64_t const second[4] = {sums[1], static_cast<uint64_t>(std::clamp(luma, 0.0, 4294967295.0) + 0.5), sums[1],
                                  sums[1]};
      for (unsigned filter = 0; filter < 4; ++filter) AppendWord(out, saturated(sums[0]));
      for (uint64_t v : second) AppendWord(out, saturated(v));
      for (unsigned k = 2; k < 4; ++k)
        for (unsigned filter = 0; filter < 4; ++filter) AppendWord(out, saturated(sums[k]));
    }
  return out;
}

// Four histograms of 256 words, 4096 bytes in all: red, green, blue and luma. Luma is (r + 2g + b)
// / 4, and 12-bit values fall into steps of 16, with anything larger in bin 255.
std::vector<uint8_t> RgbHistogram(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg) {
  std::vector<uint8_t> out;
  if (frame.pixels.size() < uint64_t{frame.width} * frame.height) return out;
  std::vector<uint32_t> bins(4 * 256);
  ForQuadRuns(frame, RegionOf(reg, 0x4738), [&bins](uint32_t r, uint32_t g, uint32_t b, uint32_t weight) {
    bins[std::min(r / 16, 255u)] += weight;
    bins[256 + std::min(g / 16, 255u)] += weight;
    bins[512 + std::min(b / 16, 255u)] += weight;
    bins[768 + std::min((r + 2 * g + b) / 4 / 16, 255u)] += weight;
  });
  for (uint32_t v : bins) AppendWord(out, v);
  return out;
}

// Writes the mean of each enabled input for each cell, 16 bits a value, with cells in rows and the
// inputs together within a cell.
std::vector<uint8_t> ThumbnailCells(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg) {
  std::vector<uint8_t> out;
  if (frame.pixels.size() < uint64_t{frame.width} * frame.height) return out;
  uint32_t inputs[6];
  unsigned n = 0;
  for (unsigned t = 0; t < 6; ++t) {
    uint32_t const control = reg(0x6170 + 4 * t);
    // Packs the enabled slots together in register order, so a gap between slots leaves no gap in
    // the output.
    if (control & 1) inputs[n++] = control >> 8 & 7;
  }
  // The masks drop the lowest bit, so a cell is an even number of pixels and holds whole quads.
  uint32_t const down = reg(0x6194), cw = down & 0x1FFE, ch = down >> 16 & 0x1FFE;
  Rect const r = RegionOf(reg, 0x6188);
  // A zero cell size would keep the loops below from advancing.
  if (!n || !cw || !ch) return out;
  uint32_t const x1 = std::min(r.x1, frame.width), y1 = std::min(r.y1, frame.height);
  // Only whole cells are produced, unlike the tiles above: a clipped region of 1000 with cells of
  // 300 has cells at 0, 300 and 600, and the last 100 pixels go unused.
  for (uint32_t y = r.y0; y + ch <= y1; y += ch)
    for (uint32_t x = r.x0; x + cw <= x1; x += cw) {
      uint64_t sum[4] = {}, count = 0;
      // The weight is taken as 64 bits, so the products below are computed in 64 bits too.
      ForQuadRuns(frame, Rect{x, y, x + cw, y + ch}, [&](uint32_t red, uint32_t g, uint32_t b, uint64_t weight) {
        sum[0] += weight * red, sum[1] += weight * g, sum[2] += weight * b, sum[3] += weight * ((red + 2 * g + b) / 4);
        count += weight;
      });
      for (unsigned i = 0; i < n; ++i) {
        // Inputs 4 to 6 are the colour planes again, as the firmware's
        // statistics set-up selects them (red, green, blue and a fourth).
        uint32_t const input = inputs[i] >= 4 && inputs[i] < 7 ? inputs[i] - 4 : inputs[i];
        // Each mean on the statistics' 16-bit scale (x 16, as the LTM
        // thumbnail's), at most 65535.
        uint32_t const v = input < 4 && count ? static_cast<uint32_t>(std::min<uint64_t>(sum[input] / count * 16, 65535)) : 0;
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  return out;
}

// Makes three outputs from a grid of blocks: a thumbnail of 4 x 4 cells a block with five 16-bit
// means, a 64-bin luma histogram for each block, and four 256-bin histograms over the blocks
// together. An 8 x 6 grid gives 32 * 24 * 10 = 7680, 48 * 128 = 6144 and 4096 bytes.
LtmStatistics LtmStatisticsOf(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg) {
  LtmStatistics out;
  if (frame.pixels.size() < uint64_t{frame.width} * frame.height) return out;
  uint32_t const origin = reg(0x6800), block = reg(0x6804), counts = reg(0x6808);
  uint32_t const x0 = origin & 0x1FFF, y0 = origin >> 16 & 0x1FFF;
  uint32_t const bw = block & 0x1FFF, bh = block >> 16 & 0x1FFF;
  uint32_t const nx = counts & 0xF, ny = counts >> 8 & 0xF;
  // A grid outside these limits leaves all three outputs empty. The least block of 8 pixels makes
  // each cell at least 2 wide, one quad.
  if (!nx || !ny || nx > 8 || ny > 6 || bw < 8 || bh < 8) return out;
  auto put16 = [](std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  };
  uint32_t const cw = bw / 4, ch = bh / 4;
  for (uint32_t ty = 0; ty < 4 * ny; ++ty)
    for (uint32_t tx = 0; tx < 4 * nx; ++tx) {
      uint64_t sum[4] = {}, count = 0;
      Rect const cell{x0 + tx * cw, y0 + ty * ch, x0 + (tx + 1) * cw, y0 + (ty + 1) * ch};
      ForQuadRuns(frame, cell, [&](uint32_t r, uint32_t g, uint32_t b, uint64_t weight) {
        sum[0] += weight * ((r + 2 * g + b) / 4), sum[1] += weight * r, sum[2] += weight * g, sum[3] += weight * b;
        count += weight;
      });
      // The fifth value repeats the luma of the first. Means are multiplied by 16 to use the
      // 16-bit range: 4095 becomes 65520.
      for (unsigned i = 0; i < 5; ++i) {
        uint64_t const mean = count ? sum[i == 4 ? 0 : i] / count : 0;
        put16(out.thumbnail, static_cast<uint32_t>(std::min<uint64_t>(mean * 16, 65535)));
      }
    }
  std::vector<uint32_t> image(4 * 256);
  for (uint32_t by = 0; by < ny; ++by)
    for (uint32_t bx = 0; bx < nx; ++bx) {
      uint32_t bins[64] = {};
      Rect const r{x0 + bx * bw, y0 + by * bh, x0 + (bx + 1) * bw, y0 + (by + 1) * bh};
      ForQuadRuns(frame, r, [&](uint32_t red, uint32_t g, uint32_t b, uint32_t weight) {
        uint32_t const luma = (red + 2 * g + b) / 4;
        // Steps of 64 spread 12-bit luma over the 64 bins; the image histograms below use steps of
        // 16.
        bins[std::min(luma / 64, 63u)] += weight;
        image[std::min(red / 16, 255u)] += weight;
        image[256 + std::min(g / 16, 255u)] += weight;
        image[512 + std::min(b / 16, 255u)] += weight;
        image[768 + std::min(luma / 16, 255u)] += weight;
      });
      // Block counts are kept in 32 bits while adding and limited to 65535 on output, so a large
      // flat block does not wrap to a small count.
      for (uint32_t v : bins) put16(out.blocks, std::min(v, 65535u));
    }
  for (uint32_t v : image) AppendWord(out.image, v);
  return out;
}

// Finds corner-like peaks of luma in a 5 x 5 grid of blocks. The output is a 132-byte header, then
// one word a keypoint; when the frame or the grid is unusable the header is all zeros and nothing
// follows.
std::vector<uint8_t> KeypointOutputOf(FrontEndFrame const& frame, KeypointSettings const& k) {
  std::vector<uint8_t> out(132, 0);
  if (frame.pixels.size() < uint64_t{frame.width} * frame.height || !k.blkX || !k.blkY) return out;
  // The quads' luma over the grid.
  uint32_t const qx0 = k.startX / 2, qy0 = k.startY / 2;
  // The grid in quads, cut to what the frame holds beyond the start. A start outside the frame
  // gives 0 instead of a wrapped difference, and the loops then find nothing.
  uint32_t const qw = std::min<uint32_t>(5u * k.blkX / 2, frame.width / 2 > qx0 ? frame.width / 2 - qx0 : 0);
  uint32_t const qh = std::min<uint32_t>(5u * k.blkY / 2, frame.height / 2 > qy0 ? frame.height / 2 - qy0 : 0);
  std::vector<uint32_t> L(size_t{qw} * qh), R(size_t{qw} * qh, 0);
  for (uint32_t y = 0; y < qh; ++y)
    for (uint32_t x = 0; x < qw; ++x) {
      auto at = [&](uint32_t dx, uint32_t dy) {
        return uint32_t{frame.pixels[uint64_t{2 * (qy0 + y) + dy} * frame.width + 2 * (qx0 + x) + dx]};
      };
      uint32_t const g = (at(1, 0) + at(0, 1)) / 2;
      L[size_t{y} * qw + x] = (at(0, 0) + 2 * g + at(1, 1)) / 4;
    }
  auto l = [&](uint32_t x, uint32_t y) { return L[size_t{y} * qw + x]; };
  // Written as y + 1 < qh because qh - 1 would wrap for an empty grid. The outermost quads lack a
  // neighbour and keep a response of 0.
  for (uint32_t y = 1; y + 1 < qh; ++y)
    for (uint32_t x = 1; x + 1 < qw; ++x) {
      // Unsigned values need the larger one first. The response is the product of both gradients,
      // so a purely horizontal or vertical edge gives 0; dx = 200, dy = 100 and a shift of 4 give
      // 20000 >> 4 = 1250.
      uint64_t const dx = l(x + 1, y) > l(x - 1, y) ? l(x + 1, y) - l(x - 1, y) : l(x - 1, y) - l(x + 1, y);
      uint64_t const dy = l(x, y + 1) > l(x, y - 1) ? l(x, y + 1) - l(x, y - 1) : l(x, y - 1) - l(x, y + 1);
      R[size_t{y} * qw + x] = static_cast<uint32_t>(std::min<uint64_t>((dx * dy) >> k.responseShift, 0xFFFFFFFFu));
    }
  uint16_t counts[25] = {};
  std::vector<uint32_t> words;
  uint32_t clip = 0;
  for (uint32_t y = 1; y + 1 < qh; ++y)
    for (uint32_t x = 1; x + 1 < qw; ++x) {
      uint32_t const r = R[size_t{y} * qw + x];
      // Quad positions are doubled to pixels to find the block: with 64-pixel blocks, x = 40 and y
      // = 70 give bx = 1, by = 2, b = 11. The limit of 4 keeps b within the 25 thresholds.
      unsigned const bx = std::min(2 * x / k.blkX, 4u), by = std::min(2 * y / k.blkY, 4u), b = by * 5 + bx;
      // Strictly greater, so a quad with no response is dropped even at a threshold of 0.
      if (r <= k.thresh[b]) continue;
      // A peak has no larger neighbour among its eight. Equal neighbours do not rule each other
      // out, so a plateau yields several keypoints.
      bool peak = true;
      for (int dy = -1; dy <= 1 && peak; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && R[size_t{y + dy} * qw + x + dx] > r) peak = false;
      if (!peak) continue;
      // Peaks beyond the capacity are counted in clip alone, so the block counts add up to the
      // words written unless one has reached its 16-bit limit.
      if (words.size() >= k.capacity) {
        ++clip;
        continue;
      }
      counts[b] = static_cast<uint16_t>(std::min(counts[b] + 1, 65535));
      // Nine bits are left for the strength above bit 22, hence at most 511.
      uint32_t const mag = std::min<uint32_t>(r >> k.keyOutShift, 511);
      uint32_t const mean = (l(x - 1, y) + l(x + 1, y) + l(x, y - 1) + l(x, y + 1)) / 4;
      uint32_t const px = 2 * (qx0 + x), py = 2 * (qy0 + y);
      // From the lowest bit: x in 11 bits, y in 11, one bit for brighter than the four neighbours'
      // mean, then the strength. For x = 100, y = 50, brighter and strength 3 the word is
      // 0x1C19064.
      words.push_back((px & 0x7FF) | (py & 0x7FF) << 11 | (l(x, y) > mean ? 1u : 0u) << 22 | mag << 23);
    }
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  put32(4, clip);
  put32(8, static_cast<uint32_t>(words.size()));
  // The header is packed without gaps here: 25 counts take bytes 12 to 61 and 25 thresholds bytes
  // 62 to 111, so the geometry starts at 112.
  std::memcpy(out.data() + 12, counts, sizeof counts);
  std::memcpy(out.data() + 62, k.thresh, sizeof k.thresh);
  uint16_t const geometry[4] = {k.startX, k.startY, k.blkX, k.blkY};
  std::memcpy(out.data() + 112, geometry, sizeof geometry);
  out[120] = k.responseShift, out[121] = k.keyOutShift;
  put32(124, k.sequence);
  put32(128, 0);
  for (uint32_t w : words) AppendWord(out, w);
  return out;
}

// Reads the enabled local table row by row and keeps the latest copy for LtmLut. A failed read
// leaves the previous copy in place and records a violation.
void FrontEnd::ReadLtmLut(unsigned bank, unsigned unit) {
  uint64_t const at = kStatsDma[unit] + kLtmLut;
  if (!(Reg(bank, at) & 1)) return;
  LtmLutRead t;
  t.base = Reg(bank, at + 4) & ~0x3Full;
  t.rowBytes = Reg(bank, at + 8);
  uint32_t const shape = Reg(bank, at + 12);
  t.rows = shape >> 16 & 0xF, t.entries = shape & 0xFFF;
  if (!t.rows || !t.entries) return;
  // The last row counts only its entries, not its padding. Two rows of 100 entries at 256 bytes a
  // row need 256 + 200 = 456 bytes.
  uint64_t const length = uint64_t{t.rows - 1} * t.rowBytes + 2ull * t.entries;
  // Entries that do not fit in a row are reported like memory that cannot be reached, and memory
  // is not asked for.
  uint8_t const* from = memory_ && 2ull * t.entries <= t.rowBytes ? memory_(t.base, length) : nullptr;
  if (!from) {
    std::lock_guard lock(TraceMutex());
    Keep(violations_, PioViolation{t.base, length, "statistics unit " + std::to_string(unit) + " LTM local LUT"});
    return;
  }
  for (uint32_t r = 0; r < t.rows; ++r)
    for (uint32_t e = 0; e < t.entries; ++e) {
      uint64_t const a = uint64_t{r} * t.rowBytes + 2ull * e;
      t.values.push_back(static_cast<uint16_t>(from[a] | from[a + 1] << 8));
    }
  std::lock_guard lock(TraceMutex());
  // The running count comes from the previous copy, so it must be taken before that copy is
  // replaced.
  t.reads = ltmLut_[unit].reads + 1;
  uint64_t const base = t.base;
  ltmLut_[unit] = std::move(t);
  Keep(events_, FrontEndEvent{Now(), base, static_cast<uint32_t>(length), "table"});
}

LtmLutRead FrontEnd::LtmLut(unsigned unit) const {
  // The lock is held while the result is copied, so a reader does not see a half-replaced table.
  std::lock_guard lock(TraceMutex());
  return unit < 2 ? ltmLut_[unit] : LtmLutRead{};
}

// Common path of the optional outputs. The data is made only when the output is enabled and has
// room, since computing it walks the frame. Output is cut to the room: 1000 units of 4 bytes take
// 4000 of a 4096-byte histogram.
void FrontEnd::WriteStatsDma(unsigned bank, uint64_t enable, uint64_t address, uint64_t size, uint32_t unitBytes,
                             std::function<std::vector<uint8_t>()> const& make, std::string const& what) {
  if (!(Reg(bank, enable) & 1)) return;
  uint64_t const base = Reg(bank, address) & ~0x3Full;
  uint64_t const room = uint64_t{Reg(bank, size)} * unitBytes;
  if (!room) return;
  std::vector<uint8_t> const bytes = make();
  uint64_t const length = std::min<uint64_t>(bytes.size(), room);
  // Nothing to write is not a violation, so an output with an invalid set-up stays silent.
  if (!length) return;
  uint8_t* to = memory_ ? memory_(base, length) : nullptr;
  if (!to) {
    std::lock_guard lock(TraceMutex());
    Keep(violations_, PioViolation{base, length, what});
    return;
  }
  std::memcpy(to, bytes.data(), length);
  std::lock_guard lock(TraceMutex());
  Keep(events_, FrontEndEvent{Now(), base, static_cast<uint32_t>(length), "dma"});
}

// Reads the grid of shading gains, unless the block is bypassed or its DMA is off, and keeps it
// for ShadingTable.
void FrontEnd::ReadShadingTable(unsigned bank, unsigned unit) {
  if (Reg(bank, kStatsBlock[unit] + kLscBlock) & 1) return;  // bypassed
  uint64_t const dma = kLscDma[unit];
  if (!(Reg(bank, dma) & 1)) return;
  ShadingTableRead t;
  t.base = Reg(bank, dma + kLscDmaBase) & ~0x3Full;
  t.pitch = Reg(bank, dma + kLscDmaPitch) & 0x3FFFFFC0u;
  uint32_t const offset = Reg(bank, dma + kLscDmaOffset), size = Reg(bank, dma + kLscDmaSize);
  t.x = offset & 0x1FFF, t.y = offset >> 16 & 0x1FFF;
  t.width = size & 0x3FFF, t.height = size >> 16 & 0x3FFF;
  if (!t.width || !t.height) return;
  // Two table rows a grid row, four bytes a cell in each.
  uint64_t const first = t.base + 2ull * t.y * t.pitch + 4ull * t.x;
  // The first address skips whole grid rows, so y = 2 and x = 3 at a pitch of 128 lie 4 * 128 + 12
  // = 524 bytes in. A table 17 wide and 13 high then spans 25 * 128 + 68 = 3268 bytes.
  uint64_t const length = (2ull * t.height - 1) * t.pitch + 4ull * t.width;
  uint8_t const* from = memory_ && 4ull * t.width <= t.pitch ? memory_(first, length) : nullptr;
  if (!from) {
    std::lock_guard lock(TraceMutex());
    Keep(violations_, PioViolation{first, length, "statistics unit " + std::to_string(unit) + " shading table"});
    return;
  }
  auto u16 = [from](uint64_t at) { return static_cast<uint16_t>(from[at] | from[at + 1] << 8); };
  for (uint32_t r = 0; r < t.height; ++r)
    for (uint32_t c = 0; c < t.width; ++c) {
      // A cell's four gains are two 16-bit values in one table row and the two below them in the
      // next, hence the step of two pitches for each grid row.
      uint64_t const a = 2ull * r * t.pitch + 4ull * c, b = a + t.pitch;
      t.gains.push_back({u16(a), u16(a + 2), u16(b), u16(b + 2)});
    }
  std::lock_guard lock(TraceMutex());
  t.reads = shading_[unit].reads + 1;
  shading_[unit] = std::move(t);
  Keep(events_, FrontEndEvent{Now(), first, static_cast<uint32_t>(length), "table"});
}

ShadingTableRead FrontEnd::ShadingTable(unsigned unit) const {
  std::lock_guard lock(TraceMutex());
  return unit < 2 ? shading_[unit] : ShadingTableRead{};
}

// Writes the packed statistics stream and returns its done bits, or 0 when nothing reached memory.
// If the buffer is smaller than the stream, the tail is cut but the bits still name all the parts
// computed.
uint32_t FrontEnd::WriteMisc(unsigned bank, unsigned unit, FrontEndFrame const& frame) {
  uint64_t const dma = kStatsDma[unit];
  if (!(Reg(bank, dma + kMiscEnable) & 1)) return 0;
  uint64_t const block = kStatsBlock[unit];
  StatisticsOutput const out =
      MiscStatistics(frame, [this, bank, block](uint64_t offset) { return Reg(bank, block + offset); });
  uint64_t const base = Reg(bank, dma + kMiscAddress) & ~0x3Full;
  // The size register counts words, hence the factor of 4.
  uint64_t const length = std::min<uint64_t>(out.bytes.size(), uint64_t{Reg(bank, dma + kMiscSize)} * 4);
  if (!length) return 0;
  uint8_t* to = memory_ ? memory_(base, length) : nullptr;
  if (!to) {
    std::lock_guard lock(TraceMutex());
    Keep(violations_, PioViolation{base, length, "statistics unit " + std::to_string(unit) + " output 1"});
    return 0;
  }
  std::memcpy(to, out.bytes.data(), length);
  std::lock_guard lock(TraceMutex());
  Keep(events_, FrontEndEvent{Now(), base, static_cast<uint32_t>(length), "dma"});
  return out.bits;
}

// Writes the raw image to the interface's output buffer, clipped to the frame, the set size and
// the region.
void FrontEnd::WriteFrame(unsigned k, unsigned bank, FrontEndFrame const& frame) {
  uint64_t const dma = kSifDmaOut[k];
  uint32_t const format = Reg(bank, dma + 0x10) >> 8 & 0xFF;
  uint64_t const base = Reg(bank, dma + 0x14) & ~0x3Full;
  uint64_t const stride = Reg(bank, dma + 0x18) & 0xFFC0;
  uint32_t const size = Reg(bank, dma + 0x20);
  uint32_t const region = Reg(bank, dma + 0x30);
  uint32_t width = std::min<uint32_t>(size & 0x3FFF, frame.width);
  uint32_t height = std::min<uint32_t>(size >> 16 & 0x3FFF, frame.height);
  // A region field of 0 sets no limit in that direction.
  if (region & 0x3FFF) width = std::min<uint32_t>(width, region & 0x3FFF);
  if (region >> 16 & 0x3FFF) height = std::min<uint32_t>(height, region >> 16 & 0x3FFF);
  unsigned const bytes = format == 0 ? 1 : 2;
  // A row longer than the stride is cut to it, so lines do not overlap; a stride of 0 ends in no
  // write at all.
  uint64_t const row = std::min<uint64_t>(uint64_t{width} * bytes, stride);
  if (!width || !height || !row || frame.pixels.size() < uint64_t{frame.width} * frame.height) return;
  uint64_t const length = stride * (height - 1) + row;
  uint8_t* out = memory_ ? memory_(base, length) : nullptr;
  if (!out) {
    std::lock_guard lock(TraceMutex());
    Keep(violations_, PioViolation{base, length, "sensor interface " + std::to_string(k) + " output DMA"});
    return;
  }
  for (uint32_t y = 0; y < height; ++y) {
    // Steps by the frame's full width even when fewer pixels are written, so a clipped image keeps
    // its left part and does not skew.
    uint16_t const* const line = &frame.pixels[uint64_t{y} * frame.width];
    uint8_t* const to = out + y * stride;
    // The loop below gives the same bytes on any host, only slower.
    if (bytes == 2 && std::endian::native == std::endian::little) {
      // Two bytes a pixel, low byte first: the host's own layout of the
      // line (`row` is even: the stride is a multiple of 64).
      std::memcpy(to, line, row);
      continue;
    }
    for (uint64_t x = 0; x * bytes < row; ++x) {
      uint16_t const p = line[x];
      uint8_t* at = to + x * bytes;
      if (bytes == 1) {
        *at = static_cast<uint8_t>(p);
      } else {
        at[0] = static_cast<uint8_t>(p);
        at[1] = static_cast<uint8_t>(p >> 8);
      }
    }
  }
  // Counts images that reached memory; frames rejected above do not show in FramesWritten.
  ++interfaces_[k].written;
  std::lock_guard lock(TraceMutex());
  Keep(events_, FrontEndEvent{Now(), base, static_cast<uint32_t>(length), "dma"});
}

std::vector<FrontEndEvent> FrontEnd::Events() const {
  // Returns a copy made under the lock, so the caller can walk it while the simulation adds more.
  std::lock_guard lock(TraceMutex());
  return events_;
}

void FrontEnd::ClearEvents() {
  std::lock_guard lock(TraceMutex());
  events_.clear();
}

std::vector<PioViolation> FrontEnd::Violations() const {
  std::lock_guard lock(TraceMutex());
  return violations_;
}

// An interface number out of range reads as 0 frames.
uint32_t FrontEnd::FramesWritten(unsigned k) const { return k < kInterfaces ? interfaces_[k].written : 0; }

}  // namespace isp
