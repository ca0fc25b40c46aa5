// The ISP front end as its drivers see it: the interrupt status and enable
// registers of lines 32-83 (status bits are written one to clear, a line is
// asserted while any of its sources has status & enable & mask set, and
// status latches while disabled), and the four sensor interfaces, which
// take frames, write them through their output DMA and raise their bits.
//
// Line 81 (source done, 0x088 / 0x084) and the go registers are the
// engine's sources' (`IspSources`); a sensor interface's frame ends with its
// source done there.
//
// Each sensor interface has a link mode:
//  - synthetic: frames come from the sensor (`FrameStart` / `FrameEnd`, or
//    timed by the model after a go when a frame source is set): frame
//    start (bit 2, the interface's time code latched at 0xD8 + 8k, busy
//    bits) and the end in this order: bit 3, the pixels through the output
//    DMA of the bank the go chose, the statistics of the unit the go feeds
//    (a hook), 0x36C / 0x3CC, 0x374 / 0x3D4 (bit 30 always), 0x068 bit
//    6 + u, bit 4 when the output DMA is enabled, source done, go and busy
//    bits cleared. A frame start while the source is not armed raises bit
//    10 and nothing more.
//    An interface set free-running (a sensor that keeps streaming between
//    gos) gets its sensor's next frame when no go came by the time it
//    starts, `startDelay` after the last frame's end: the frame passes the
//    interface un-armed, its start raising bits 2 (the time code latched)
//    and 10, its end `readOut` later bit 3, with nothing written, no
//    statistics and no source done; one such frame follows another until
//    a go comes (a go during one drops its end). A frame start the sensor
//    side gives while the source is not armed raises bit 10 only.
//  - fake-synced: the sensor's own core signals the frames; on go the model
//    writes the frame, the statistics and their bits and source done after
//    the set delay, without bits 2, 3 and 4.
//
// The output DMA (destination engine at bank + 0x7862C / 0x78708 / 0x787E4
// / 0x788C0: control +0x00 bit 0, format +0x10 bits 8-15, base +0x14,
// stride +0x18 bits 6-15, size +0x20, region size +0x30) writes 8-bit
// pixels for RAW8 and 16-bit little-endian words for every other format,
// clipped to the programmed width and height, to the region's when one is
// set (width bits 0-13, height bits 16-29; 0: none) and to the stride;
// the whole range is
// resolved before a byte moves, and a range outside the memory the model
// was given (or with bit 32 set) writes nothing and is recorded. The
// test side keeps the latest 8192 events and violations of a long run.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isp/pio_dma.h"

namespace simcore {
class Core;
}

namespace isp {

class IspHardware;

struct FrontEndEvent {
  uint64_t time = 0;    // the core's counter
  uint64_t offset = 0;  // the status register (bank 0) or the DMA's base address
  uint32_t bits = 0;
  std::string what;     // "status", "dma", "done"
};

struct FrontEndFrame {
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> pixels;  // width x height, line by line
};

// A job's raw input frame, read where the read DMA of the job's source
// points (type-0 window: 0x780E8, or 0x78130 / 0x78178 / 0x7819C for
// sources 19 / 20 / 21; control +0x00 bit 0, address +0x10, pitch +0x14,
// width bits 0-13 and height bits 16-29 at +0x1C; two bytes a pixel,
// little-endian), through `reg` (the go's bank). False, and `frame`
// untouched, when the DMA is off, the size is empty, the pitch is under
// two bytes a pixel or the range is not wholly inside `memory`.
bool JobRawFrame(unsigned source, std::function<uint32_t(uint64_t)> const& reg, PioDma::Memory const& memory,
                 FrontEndFrame* frame);

// The AE/AWB sums of one window over the frame's Bayer quads (red at even
// x and y, blue at odd x and y, the two greens between) whose top-left
// pixel lies in [start, end) (x in bits 0-12, y in bits 16-28 of each
// word) and inside the frame: the red and blue sums, the green sum (both
// greens, halved), the number of quads.
struct AeAwbSums {
  uint64_t red = 0, green = 0, blue = 0, count = 0;
};
AeAwbSums AeAwbWindowSums(FrontEndFrame const& frame, uint32_t start, uint32_t end);

// The focus sums of one window over the same quads, with a quad's luma
// the sum of its four pixels: the luma sum, and the energies (sums of
// squared differences) between horizontally and vertically neighbouring
// quads both inside the window.
struct AfSums {
  uint64_t luma = 0, horizontal = 0, vertical = 0;
  // The Bayer quads summed (every quad's pixels count as valid).
  uint32_t quads = 0;
};
AfSums AfWindowSums(FrontEndFrame const& frame, uint32_t start, uint32_t end);

// The miscellaneous output (output 1) of a statistics block for a frame,
// from the block's registers (`reg` gives the word at a block offset, the
// AE/AWB and AF results already written):
//  - luma row sums when 0x448C bit 0: one byte per row of the row-sum
//    region (0x4490 / 0x4494), the row's mean pixel / 16 (at most 255, 0
//    for a row outside the frame); column sums when bit 1: one byte per
//    column, likewise;
//  - the colour histogram when 0x418C bit 0: 4096 u32 counts of the quads
//    of its region (0x4190 / 0x4194), bin 64 row + column in the plane of
//    the quad's log-chroma against its luma that the colour registers set
//    (front_end.cc, ColourPlane); black quads are not counted;
//  - the histogram (0x46EC bit 0, region 0x4738) and histogram 0B (0x4748
//    bit 0, region 0x4794): 3 x 256 u32 counts of red, green (the greens'
//    mean) and blue / 16 (at most 255) over the region's quads;
//  - the packed records: per enabled AE/AWB window its first 24 result
//    words (control bit 30) or 16; per enabled AF window the first 128
//    bytes of its record, then 48 more with the sum bit (8), 48 with the
//    sum-2 bit (9) and 32 with either count bit (10, 11).
// `bits` are the 0x374 bits of the parts present: 31 row or column sums,
// 27 packed records, 26 colour histogram, 24 histograms.
struct StatisticsOutput {
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
};
StatisticsOutput MiscStatistics(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg);

// The RGB histogram of a frame for the tone curve (4096 bytes): 256 u32
// bins each of red, green (the greens' mean), blue and luma ((r + 2g + b)
// / 4), each value / 16 (at most 255), over the quads of the histogram
// region (0x4738 / 0x473C).
std::vector<uint8_t> RgbHistogram(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg);
// The statistics thumbnail: cells of the downsample size (0x6194: x bits
// 0-12, y bits 16-28) over the thumbnail region (0x6188 / 0x618C) inside
// the frame, row by row; per cell one u16 per enabled thumbnail (0x6170 +
// 4t bit 0, t < 6, in that order), the mean over the cell's quads of its
// input (bits 8-10): 0 and 4 red, 1 and 5 green, 2 and 6 blue, 3 luma, 7 0;
// each mean x 16 (the statistics' 16-bit scale, as the LTM thumbnail's),
// at most 65535.
std::vector<uint8_t> ThumbnailCells(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg);

// The tile statistics of a frame: the tile region (0x4480: x0 bits 0-12,
// y0 bits 16-28; 0x4484: x1, y1 the same) cut into tiles of the tile
// interval (0x4488: across bits 0-11, down bits 16-27; the last column and
// row take what is left), row by row; per tile 64 bytes, four u32 each of
// red, green (the greens' mean), blue and the quad count, one for each of
// the four pixel filters (every quad passes each), over the quads of the
// tile inside the frame. The second filter's second sum is luma instead of
// green: the quads' luma by the first colour matrix's luma row
// (0x4068-0x4070, as the colour histogram takes it; the green alone when
// the weights sum to 0), rounded. Sums saturate at 2^32 - 1. An interval
// of 0 or an empty region: nothing.
std::vector<uint8_t> TileStatistics(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg);

// The LTM statistics of a frame over the LTM grid, from the model's own
// registers of the statistics block: 0x6800 the grid's origin (x bits
// 0-12, y bits 16-28), 0x6804 the block size (width bits 0-12, height bits
// 16-28), 0x6808 the blocks across (bits 0-3) and down (bits 8-11), at
// most 8 x 6. Each part lists its values over the quads inside the frame:
//  - the thumbnail: 4 x 4 cells a block (a quarter block each), row by row
//    over the grid, five u16 a cell: luma ((r + 2g + b) / 4), red, green,
//    blue and luma again, each mean x 16 (the 12-bit values on 16 bits);
//  - the block histograms: 64 u16 counts a block (saturating), the quads'
//    luma / 64, blocks row by row;
//  - the image histograms: 256 u32 counts each of red, green, blue and
//    luma / 16 (at most 255) over the grid.
struct LtmStatistics {
  std::vector<uint8_t> thumbnail, blocks, image;
};
LtmStatistics LtmStatisticsOf(FrontEndFrame const& frame, std::function<uint32_t(uint64_t offset)> const& reg);

// The vision pipe's keypoint detector on a frame, with the settings the
// algorithm control programmed: a 5 x 5 grid of blocks of blkX x blkY
// pixels from (startX, startY), each block's threshold, the response and
// key-output shifts, and the settings' sequence number. Over the quads of
// the grid (not on its edge), with L the quad's luma ((r + 2g + b) / 4):
// response = (|L(x+1) - L(x-1)| x |L(y+1) - L(y-1)|) >> responseShift; a
// quad whose response passes its block's threshold and is the largest of
// its 3 x 3 neighbours is a keypoint: magnitude min(511, response >>
// keyOutShift), sign set when L is above its four neighbours' mean, x and
// y its top-left pixel. At most `capacity` keypoints are kept, the others
// counted in clipCount. The output: the 132-byte head (u32 0, clipCount,
// keyCount, 25 u16 counts, 25 u16 thresholds, startX, startY, blkX, blkY,
// u8 responseShift, keyOutShift, display shift 0, 0, u32 sequence, u32
// keyOutOffset 0) then the keypoint words (x bits 0-10, y 11-21, sign 22,
// magnitude 23-31).
struct KeypointSettings {
  uint16_t thresh[25] = {};
  uint16_t startX = 0, startY = 0, blkX = 0, blkY = 0;
  uint8_t responseShift = 0, keyOutShift = 0;
  uint32_t sequence = 0;
  uint32_t capacity = 4096;
};
std::vector<uint8_t> KeypointOutputOf(FrontEndFrame const& frame, KeypointSettings const& settings);

// What a frame's LTM block read of its local LUT: `rows` rows of `entries`
// u16 at the row stride `rowBytes` from `base`.
struct LtmLutRead {
  uint64_t base = 0;
  uint32_t rowBytes = 0, rows = 0, entries = 0;
  std::vector<uint16_t> values;  // row by row, `entries` a row
  uint32_t reads = 0;
};

// What a frame's lens-shading block read of its table: the table DMA's
// window (in grid cells) at its base and row pitch, two table rows per
// grid row, four u16 gains per cell.
struct ShadingTableRead {
  uint64_t base = 0;
  uint32_t pitch = 0, x = 0, y = 0, width = 0, height = 0;
  std::vector<std::array<uint16_t, 4>> gains;  // row by row over the window
  uint32_t reads = 0;
};

class FrontEnd {
 public:
  using Line = std::function<void(unsigned line, bool asserted)>;
  enum class LinkMode { kSynthetic, kFakeSynced };
  // The frame interface k delivers next (frame number from 0).
  using FrameSource = std::function<bool(unsigned k, uint32_t frame, FrontEndFrame* out)>;
  // At a frame's end when the go fed statistics unit `unit` (0/1): writes
  // its results and outputs; returns the 0x36C and 0x374 bits to raise
  // (0: the model's own choice from the enabled windows). Without a hook
  // the model writes each enabled AE/AWB window's sums into the unit's
  // result registers of the go's bank (words 1, 5, 9 and 13 of the
  // window's record: red, green, blue, count; the others 0) and each
  // enabled AF window's sums 0 (luma), 4 and 5 (horizontal and vertical
  // energy), low words at 0x5000 + 32 w + 4 k, high words 0x200 above;
  // then, when the block's output 1 is enabled (statistics-DMA window
  // 0x78968 / 0x78BC8 + 0x108 bit 0), `MiscStatistics` through its DMA
  // (address +0x0FC bits 6-31, size +0x100 in words): cut to the size, and
  // nothing written (a violation recorded) when the range lies outside the
  // memory given.
  // Then, from the same window: the RGB histogram (+0x178 bit 0, address
  // +0x188, size +0x18C in words) and the thumbnail (+0x140 bit 0, address
  // +0x150, size +0x154 in u16) and the tile statistics (+0x0EC bit 0,
  // address +0x118, size +0x11C in words), each cut to its size; and the
  // lens-shading block (statistics block + 0xA30, bit 0 clear) reads its
  // table through its table DMA (0x781DC / 0x782AC: control +0x00 bit 0,
  // base +0x10, pitch +0x14 bits 6-29, window offset +0x18, size +0x1C, in
  // grid cells). Every range is resolved before a byte moves; one outside
  // the memory given moves nothing and is recorded.
  // The LTM statistics (`LtmStatisticsOf`) go through the model's own
  // registers of the same window: thumbnail +0x1A0 bit 0, address +0x1A4,
  // size +0x1A8 in u16; block histograms +0x1AC, +0x1B0, +0x1B4 in u16;
  // image histograms +0x1B8, +0x1BC, +0x1C0 in words. The LTM block reads
  // its local LUT when +0x1D0 bit 0: base +0x1D4, row stride +0x1D8 in
  // bytes, rows (bits 16-19) and entries a row (bits 0-11) +0x1DC.
  // The keypoint detector's output (`KeypointOutputOf`) goes through +0x1E0
  // bit 0, address +0x1E4, size +0x1E8 in words, with its settings in the
  // statistics block's own registers: thresholds 0x6840-0x6870 (two a
  // word, low half first), origin 0x6874 (x | y << 16), block size 0x6878
  // (w | h << 16), shifts 0x687C (response | key-output << 8), sequence
  // 0x6880, capacity 0x6884 (0: 4096).
  using StatisticsHook =
      std::function<void(unsigned k, unsigned bank, unsigned unit, FrontEndFrame const& frame, uint32_t* windowBits,
                         uint32_t* outputBits)>;

  static constexpr unsigned kInterfaces = 4;
  static constexpr uint64_t kSifStatus[kInterfaces] = {0x354, 0x3B4, 0x410, 0x428};
  static constexpr uint64_t kSifDmaOut[kInterfaces] = {0x7862C, 0x78708, 0x787E4, 0x788C0};
  static constexpr uint64_t kBusySources = 0x348, kBusyDestinations = 0x34C;

  // Hooks the front end's registers in both banks of `hw` (before Attach);
  // `line` raises the ISP's lines as the hardware's does. An engine job
  // (isp_hardware.h) whose go feeds a statistics unit (bits 8 / 10: unit
  // 0, 9 / 11: unit 1) gets that unit's statistics computed from its raw
  // frame (`JobRawFrame`) before its source is done, written by the same
  // writers as a sensor frame's (the model's own, not the statistics
  // hook), and the unit's status bits raised as at a sensor frame's end; a
  // job without a readable raw frame writes and raises nothing.
  // A sensor frame or job whose go names destination 570 (bit 14) feeds
  // vision unit 0 (0x5C000 of the go's bank): when the unit's resizer
  // output DMA (0x7908C: control +0x00 bit 0, format +0x10 bits 8-15, base
  // +0x14, stride +0x18 bits 6-29, size +0x20) is on, it writes the output
  // picture, each pixel the frame's sample under the resizer's position
  // (start +0x0C / +0x10 in 1/8 pixel, steps +0x14 / +0x18 in 16.16 over
  // its source size +0x04, which spans the whole frame; bypass +0x00 bit 0:
  // one to one), 1 byte a pixel for format 0, else 2; nothing written (a
  // violation recorded) outside the memory given. Then it raises bit 2 of
  // 0x070 (source 54, line 79) whether or not it wrote.
  FrontEnd(IspHardware& hw, Line line);
  ~FrontEnd();
  void Connect(simcore::Core* core);

  void SetMemory(PioDma::Memory memory);
  void SetLinkMode(unsigned k, LinkMode mode);
  void SetFrameSource(FrameSource source);
  // Synthetic frames timed by the model after a go: start after `startDelay`
  // ticks, end `readOut` ticks later; fake-synced frames are written
  // `startDelay + readOut` ticks after the go.
  void SetTiming(uint64_t startDelay, uint64_t readOut);
  // Interface k's sensor keeps streaming between gos (synthetic frames
  // timed by the model; see the link modes above). Off by default.
  void SetFreeRunning(unsigned k, bool on);
  // The same while `streaming` says the sensor streams (its stream
  // register): a frame started runs to its end, none starts after.
  void SetFreeRunning(unsigned k, std::function<bool()> streaming);
  void SetStatisticsHook(StatisticsHook hook);
  // Interface k's image-written bit comes `delay` ticks after its source
  // done instead of before it (0: before; ~0: never).
  void SetImageAfterDone(unsigned k, uint64_t delay);

  // The sensor's side (synthetic mode, frames timed by the sensor model).
  void FrameStart(unsigned k);
  void FrameEnd(unsigned k, FrontEndFrame const& frame);

  // Test side.
  // Before a fed frame's statistics bits are raised: `windows` (0x36C /
  // 0x3CC), `outputs` (0x374 / 0x3D4) and `pipe` (0x068) may be changed;
  // cleared bits are not raised (a test drops them, or raises them later
  // with InjectStatus, in any order).
  using StatisticsBitsFilter = std::function<void(unsigned unit, uint32_t* windows, uint32_t* outputs, uint32_t* pipe)>;
  void SetStatisticsBitsFilter(StatisticsBitsFilter filter);
  // Sets status bits of a bank-0 status register as the hardware does
  // (one to clear, the lines re-evaluated).
  void InjectStatus(uint64_t status, uint32_t bits) { Raise(status, bits); }
  std::vector<FrontEndEvent> Events() const;
  void ClearEvents();
  std::vector<PioViolation> Violations() const;
  uint32_t FramesWritten(unsigned k) const;
  // The last table the lens-shading block of statistics unit `unit` read.
  ShadingTableRead ShadingTable(unsigned unit) const;
  // The last local LUT the LTM block of statistics unit `unit` read.
  LtmLutRead LtmLut(unsigned unit) const;

 private:
  struct Source {
    uint64_t status, enable;
    uint32_t mask;
  };
  struct Interface {
    LinkMode mode = LinkMode::kSynthetic;
    uint32_t go = 0;  // the go word of the frame in flight
    bool armed = false, started = false;
    uint32_t frame = 0, written = 0;
    unsigned generation = 0;
    uint64_t imageAfterDone = 0;
    bool freeRunning = false;
    std::function<bool()> streaming;
  };
  // The free-running sensor's frame after a frame of go generation
  // `generation` ended, unless a go came since.
  void FreeFrame(unsigned k, unsigned generation);
  void Go(unsigned source, uint32_t value);
  void Start(unsigned k);
  void End(unsigned k, FrontEndFrame const& frame, bool synced);
  // A unit's results and outputs for a frame; the output-1 bits written.
  uint32_t WriteUnit(unsigned bank, unsigned unit, FrontEndFrame const& frame);
  // A fed unit's done bits: `windows` (0: the enabled AE/AWB and AF
  // windows), `outputs` with bit 30, the pipe bit, through the test's filter.
  void RaiseUnitDone(unsigned bank, unsigned unit, uint32_t windows, uint32_t outputs);
  void JobStatistics(unsigned source, uint32_t go);
  // A go naming destination 570 feeds vision unit 0 the frame: its output
  // picture written, then source 54's done bit.
  void FeedVision(uint32_t go, FrontEndFrame const& frame);
  void WriteVision(unsigned bank, FrontEndFrame const& frame);
  void Raise(uint64_t status, uint32_t bits);
  void UpdateLines();
  void WriteFrame(unsigned k, unsigned bank, FrontEndFrame const& frame);
  void WriteAeAwb(unsigned bank, unsigned unit, FrontEndFrame const& frame);
  void WriteAf(unsigned bank, unsigned unit, FrontEndFrame const& frame);
  uint32_t WriteMisc(unsigned bank, unsigned unit, FrontEndFrame const& frame);
  // The output's bytes are made (`make`) only when its DMA is on and has
  // room: a statistic nothing reads costs no host time.
  void WriteStatsDma(unsigned bank, uint64_t enable, uint64_t address, uint64_t size, uint32_t unitBytes,
                     std::function<std::vector<uint8_t>()> const& make, std::string const& what);
  void ReadShadingTable(unsigned bank, unsigned unit);
  void ReadLtmLut(unsigned bank, unsigned unit);
  uint32_t Reg(unsigned bank, uint64_t offset) const;
  void SetRegBits(uint64_t offset, uint32_t set, uint32_t clear);
  uint64_t Now() const;

  IspHardware& hw_;
  Line line_;
  simcore::Core* core_ = nullptr;
  PioDma::Memory memory_;
  FrameSource source_;
  StatisticsHook statistics_;
  StatisticsBitsFilter bitsFilter_;
  ShadingTableRead shading_[2];
  LtmLutRead ltmLut_[2];
  uint64_t startDelay_ = 0, readOut_ = 0;
  std::array<Interface, kInterfaces> interfaces_;
  std::vector<std::pair<unsigned, std::vector<Source>>> lines_;
  std::array<bool, 128> level_{};
  std::vector<FrontEndEvent> events_;
  std::vector<PioViolation> violations_;
};

}  // namespace isp
