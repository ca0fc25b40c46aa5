// The video encoder block as the encoder image sees it: one register window
// (the coprocessor's general-purpose register device) holding the common
// control block, the reset register, the low-resolution stage, the pipe,
// the H.264 transcoder and the two HEVC transcode engines, the PIO DMA
// engine and the eleven micro-controllers with their instruction and data
// memories and control blocks.
//
// Bus side: the registers the firmware programs keep what it writes; the
// status registers that the hardware sets clear by writing ones, and each
// drives its interrupt source as a level while an unacknowledged bit is set.
// The stage go-writes are counted. PIO DMA commands queue as the hardware's
// command entries do and run when the test side lets them.
//
// Test side: finish a stage (its done-status bit and interrupt), report
// transcoder slice positions and sizes, raise a transcoder error or a
// micro-controller interrupt, run queued DMA copies through a copy function
// (the test's memory), inject DMA errors, read the reset pulses.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "encoder/hevc_slice_data.h"
#include "soc/device.h"
#include "soc/interrupt.h"

namespace encoder {

inline constexpr uint64_t kWindowSize = 0x1400000;

// Registers (offsets in the window).
inline constexpr uint64_t kReset = 0x1050000;
inline constexpr uint64_t kVersion = 0x1110100;
inline constexpr uint32_t kVersionValue = 0x00020005;
inline constexpr uint64_t kDoneStatus = 0x111013C;
inline constexpr uint64_t kStopUnit01 = 0x1110130;
inline constexpr uint64_t kStopUnit2 = 0x111012C;
inline constexpr uint64_t kModeWord = 0x1110000;  // bit 0: the codec, 1 HEVC
inline constexpr uint64_t kLrmeContext = 0x111011C;
inline constexpr uint64_t kLrmeGo = 0x1150100;
inline constexpr uint64_t kPipeGo[3] = {0x127A080, 0x129A080, 0x12BA080};
inline constexpr uint64_t kTranscodeGo = 0x12EA080;
inline constexpr uint64_t kAvcTranscodeStatus = 0x12EA08C;
inline constexpr uint64_t kHevcEngineGo[2] = {0x13F0200, 0x13F0600};
inline constexpr uint64_t kHevcEngineStatus[2] = {0x13F0208, 0x13F0608};
inline constexpr uint64_t kHevcRowSizeCount[2] = {0x13F0480, 0x13F0880};
inline constexpr uint64_t kHevcRowSize[2] = {0x13F0280, 0x13F0680};
inline constexpr uint64_t kHevcBytesWritten[2] = {0x113059C, 0x11305DC};
inline constexpr uint64_t kDmaIrqStatus = 0x1060004;
inline constexpr uint64_t kDmaIrqEnable = 0x1060008;
inline constexpr uint64_t kDmaStatus = 0x106000C;
inline constexpr uint64_t kDmaDestination = 0x1060044;
inline constexpr uint64_t kDmaSource = 0x106004C;
inline constexpr uint64_t kDmaCommand = 0x1060054;
inline constexpr uint32_t kDmaEntries = 16;

// Done-status bits and the interrupt source each drives.
enum DoneBit : uint32_t {
  kDoneLrme = 1u << 1,       // source 15
  kDonePipe = 1u << 2,       // source 1
  kDoneTranscode = 1u << 3,  // source 3
  kDoneHevcPipe = 1u << 5,   // source 16
  kDoneHevcTranscode = 1u << 6,  // source 17
};

// Interrupt sources of the block (the framework's source numbers).
enum Source : unsigned {
  kSrcPipeDone = 1,
  kSrcTranscodeDone = 3,
  kSrcAvcTranscode = 14,
  kSrcLrmeDone = 15,
  kSrcHevcPipeDone = 16,
  kSrcHevcTranscodeDone = 17,
  kSrcHevcEngine0 = 23,
  kSrcHevcEngine1 = 25,
  kSrcHevcThreshold0 = 26,
  kSrcHevcThreshold1 = 27,
  kSrcDecompressionError = 29,
  kSrcPioDma = 32,
  kSources = 40,
};

// One micro-controller unit's place in the window.
struct McpuUnit {
  const char* name;
  uint64_t imem, dmem, control;
  unsigned irq;
  uint32_t imemSize, dmemSize;
};
extern const McpuUnit kMcpuUnits[11];
inline constexpr uint64_t kMcpuControl = 0x08;
inline constexpr uint64_t kMcpuStatus = 0x14;

struct DmaCopy {
  uint64_t destination, source;
  uint32_t length;
  bool interrupt;
};

class EncoderBlock : public soc::Device {
 public:
  EncoderBlock();
  ~EncoderBlock() override;

  soc::InterruptLine& line(unsigned source) { return lines_[source]; }

  // Stage completion: sets the done-status bit (its interrupt follows).
  void Finish(uint32_t doneBit);
  // The H.264 transcoder reports slice positions (status bit 25, source 14).
  void ReportAvcPositions(const std::vector<uint32_t>& positions);
  // A transcoder error: bit 24 of the H.264 status or of HEVC engine e.
  void RaiseAvcTranscodeError();
  // HEVC engine e reports positions (bit 25) and sizes (bit 26).
  void ReportHevc(unsigned engine, const std::vector<uint32_t>& positions, const std::vector<uint32_t>& sizes);
  void RaiseHevcEngineError(unsigned engine);
  // Sets status bits of micro-controller unit u (source of the unit).
  void RaiseMcpu(unsigned unit, uint32_t bits);

  // PIO DMA: the queued commands, and running up to `count` of them.
  using CopyFn = std::function<void(const DmaCopy&)>;
  void SetCopy(CopyFn copy);
  size_t DmaQueued() const;
  size_t RunDma(size_t count = SIZE_MAX);
  void InjectDmaError(unsigned bit);  // 1 to 4
  // The next copy that runs fails: not made, the error status (bit 2) set.
  void FailNextDma();
  // The reconstruction unit's FIFO: a command (8 to 0x136800C) sets its
  // ready bit (bit 3 of the Rcr5 status 0x1368014) at once unless held.
  void HoldRcrFifo(bool on);
  std::vector<DmaCopy> DmaDone() const;
  uint32_t DmaCancels() const;

  // The H.264 pipe and transcoder's view of memory: `size` bytes at a
  // physical address, or null. With it, each H.264 transcode run codes the
  // frame the pipe was set up for: the slice header from the entropy unit's
  // memory, then I_PCM macroblocks from the source for I slices and one skip
  // run for P and B slices, each slice a NAL unit with emulation prevention,
  // written to the output address up to its size; the byte counter holds
  // what the frame needed and the slice positions are reported. A run with
  // no slice header (length 0) sets the transcoder's error bit; a run with
  // no output buffer (size 0) codes nothing.
  // The H.264 pipe covers the band of macroblock rows from its start row
  // (0x1110114) of the context height (0x1110118; 0 to the last row): its
  // last row goes to 0x1120028 (bits 16 up), and IntraEst's restart data
  // (256 bytes at 0x1241768) and the reconstruction writer's position
  // (0x1130254, 0x1130258) say where it stopped; the entropy unit counts
  // the bits of the band's macroblocks as the transcoder codes them (+72 of
  // 0x12C4000 the macroblock headers, +76 the PCM samples; nothing for a
  // band it cannot code). The transcoder codes the
  // band its picture words name (0x12EA008 bits 12-19 the start row,
  // 0x12EA00C bits 16 up the height), every band a slice of its own.
  using MemoryFn = std::function<uint8_t*(uint64_t address, uint64_t size)>;
  void SetMemory(MemoryFn memory);
  // With the same memory, the HEVC pipe (started by bit 0 of 0x1110120
  // with the mode word's codec bit, bit 0 of 0x1110000, set) codes its
  // band of CTU rows: picture size from the Seb5 unit's memory
  // (+20 height, +24 width in 8-sample units), slice type from 0x131002C,
  // the source (0x1120010.., chroma interleaved Cb Cr; with explicit
  // weighted prediction, bit 0 of 0x1310034 for P and bit 1 for B slices,
  // the references weighted by their slots' 0x13100D8 words), the first valid
  // reference slot of each list (0x131003C + 4s, bit 31 valid, bit 0 list 1;
  // luma at the fetch record 0x1120180 + 0x40s + 0xC, chroma at 0x11203CC +
  // 0x40s), the band from 0x1110114 and 0x1110118 (16-row units). A CTU is
  // skipped where its prediction equals the source, else PCM; the
  // reconstruction goes to 0x113024C / 0x113030C (with the channel parked,
  // bit 0 of 0x1130240 clear, the block keeps it for the transcode of that
  // entropy buffer and writes none) and the decisions to the
  // entropy buffer at 0x11304CC (size 0x11304D0); the Seb5 unit's words
  // count the PCM (w9) and skipped (w15) 16x16 blocks and sum their SATD:
  // intra of every block (w7, w11), inter of the coded blocks of P and B
  // slices against their prediction (w8, w12); words 0 and 1 count the
  // bits of the band's CTUs as the transcode engines code them (w0 the
  // coding tree's syntax with its alignment and terminations, w1 the PCM
  // samples, which stand for the residual; slice segment headers and
  // emulation prevention not counted; nothing for a band it cannot code),
  // with the slice's QP (0x1310038), SAO and cabac_init flags (0x131002C
  // bits 4, 5, 8) and the merge candidates of engine 1's slice word (bits
  // 20-22 of 0x13F0924). Pictures, references and
  // reconstructions are planar in this model (luma, then Cb, then Cr at the
  // chroma address). The transcode engines (3 to 0x13F0600) code the band
  // the entropy buffer at 0x11209CC names from engine 0's start row (B+0x18)
  // with the slice word of engine 1 (0x13F0924) and the Seb5 slice map
  // (+72 rows per segment, +116 slices, +120 the map), or, when Seb5 +64
  // gives the CTUs per slice, in slices of that many CTUs from CTU 0 (the
  // last of the +116 slices to the picture's end), which may end inside a
  // CTU row: even CTU rows into engine 0's temporary buffer (0x1130580 +12
  // address, +16 size), odd rows into engine 1's (0x11305C0), one size for
  // each part of a row a slice covers (B+0x280 their count, B+0x284 the
  // rows, B+0x20 the bytes); the sizes are reported (bit 26) when the
  // stage finishes.
  // The low-resolution unit (go: 3 to 0x1150100) scales its band of the
  // source down by four, writes the quarter-resolution picture, counts its
  // luma histogram, compares it with slot 0's reference and runs the
  // global-motion detectors of slots 0 and 1 (RunLrme).
  std::vector<uint32_t> HevcRowSizes(unsigned engine) const;
  bool HevcPipeError() const;
  bool HevcTranscodeError() const;

  // Stand-alone hardware (an image's board): each stage finishes `delay`
  // ticks after its go, through `schedule` (the core's clock); a transcode
  // reports one slice at position 0 first. PIO DMA copies run the same way.
  using Schedule = std::function<void(uint64_t delay, std::function<void()> event)>;
  void RunOnItsOwn(Schedule schedule, uint64_t delay);
  // While held, stages that finish on their own wait; released, they
  // finish in the order they were due.
  void Hold(bool on);

  // What the firmware did.
  uint32_t LrmeGoes() const;
  uint32_t PipeGoes() const;
  uint32_t TranscodeGoes() const;
  uint32_t HevcPipeGoes() const;
  uint32_t HevcTranscodeGoes() const;
  std::string ResetLog() const;  // "+9 -9 +7 -7 +8 -8 " for pulses
  // Host time the model spent coding since it was made (its stages' work
  // and its DMA copies), in nanoseconds: what benchmarks count as the
  // model's share. Any thread may read it.
  uint64_t CodingNanoseconds() const { return codingNs_.load(std::memory_order_relaxed); }

 private:
  void Update();
  void W1C(uint64_t offset);
  void StageDue(uint32_t doneBit);
  void Dma(uint32_t command);
  void RunAvcPipe();
  void RunLrme();
  // A global-motion detector's counts over a frame's bands.
  struct Detector {
    int32_t sumX = 0, sumY = 0;
    uint32_t blocks = 0;
    uint32_t counts[81] = {};  // by vector, (y + 4) * 9 + x + 4 in quarter-resolution samples
  };
  void DetectMotion(const uint8_t* cur, uint32_t pitch, uint32_t curFrom, const uint8_t* ref, uint32_t refPitch,
                    uint32_t lw, uint32_t lh, uint32_t y0, uint32_t y1, Detector* d);
  Detector detectors_[2];
  void CodeAvcFrame();
  // The slices of the band of macroblock rows [firstRow, endRow) as the
  // transcoder codes them, appended to `out` (each slice's position in
  // `positions`), with the bits of their macroblocks: false when the band
  // cannot be coded (no slice header, no source).
  struct AvcBits {
    uint64_t header = 0, samples = 0;
  };
  bool CodeAvcBand(uint32_t firstRow, uint32_t endRow, std::vector<uint8_t>* out, std::vector<uint32_t>* positions,
                   AvcBits* counted);
  void CodeHevcPipe();
  // Slot s's reference luma address, as its fetch record's layout gives it.
  uint32_t FetchLuma(uint32_t s) const;
  void CodeHevcTranscode();
  // The CTU rows [first, end) of `picture` as the transcode engines code
  // them with `gen` (its picture started afresh at row 0): segments by the
  // Seb5 unit's slice map and rows per segment, or its slices of a fixed
  // number of CTUs, each part of a row a segment covers a substream (no
  // emulation prevention) in `parts`, in picture order, with the bits the
  // substreams hold: false when a segment cannot be coded.
  struct HevcBits {
    uint64_t header = 0, samples = 0;
  };
  struct HevcPart {
    uint32_t row;
    hevc::Bytes bytes;
  };
  bool CodeHevcBand(hevc::SliceDataGenerator* gen, hevc::SegmentParams p, uint32_t first, uint32_t end,
                    const hevc::Picture420& picture, const std::vector<hevc::CtuMode>& modes,
                    std::vector<HevcPart>* parts, HevcBits* counted);
  // The coder of a w x h picture kept in `gen` (made anew for another size).
  static hevc::SliceDataGenerator* HevcCoder(std::unique_ptr<hevc::SliceDataGenerator>* gen, uint32_t w, uint32_t h);
  // Runs `work`, adding its host time to the coding time.
  void Timed(const std::function<void()>& work);
  std::atomic<uint64_t> codingNs_{0};

  soc::InterruptLine lines_[kSources];
  std::deque<DmaCopy> dma_;
  std::vector<DmaCopy> dmaDone_;
  CopyFn copy_;
  MemoryFn memory_;
  std::vector<uint32_t> avcPositions_;
  bool avcError_ = false;
  uint32_t dmaCancels_ = 0;
  bool failNextDma_ = false;
  bool rcrFifoHeld_ = false;
  uint32_t lrmeGoes_ = 0, pipeGoes_ = 0, transcodeGoes_ = 0;
  uint32_t hevcPipeGoes_ = 0, hevcTranscodeGoes_ = 0;
  // The transcode engines' coder and the pipe's: a pipe band may run
  // before the transcode of the band (or frame) before it, and each keeps
  // its picture's neighbours and wavefront contexts from band to band.
  std::unique_ptr<hevc::SliceDataGenerator> hevcGen_, hevcPipeGen_;
  std::vector<uint32_t> hevcSizes_[2];
  // The pipe's reconstruction by entropy buffer while its write channel is
  // parked (planar, the picture's size).
  std::map<uint32_t, std::vector<uint8_t>> hevcOwnRecon_;
  std::vector<uint32_t> lrmeHistogram_ = std::vector<uint32_t>(256, 0);
  bool hevcPipeError_ = false, hevcXcError_ = false;
  uint32_t pipeArmed_ = 0;
  std::string resetLog_;
  Schedule schedule_;
  uint64_t delay_ = 0;
  bool held_ = false;
  std::vector<uint32_t> deferred_;
};

}  // namespace encoder
