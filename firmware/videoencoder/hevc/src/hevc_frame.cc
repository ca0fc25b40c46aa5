// The per-frame half of the HEVC controller: the frame's decisions and the
// pipe's programming at its start, the two transcode engines, then the
// rows stitched into the output buffer, every slice-segment header written
// with its entry points into the host's header buffers and the slice
// records into the frame's CODED_DATA_HDR.
#include <cstring>
#include <new>

#include "hevc_gpr.h"
#include "soc/access.h"
#include "videoencoder/coded_stats.h"
#include "videoencoder/common_controller.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/hevc_syntax.h"
#include "videoencoder/host_protocol.h"
#include "yomble/logger.h"

namespace davev_hevc {

using namespace davev;
using davev_syntax::kSliceMapRows;

namespace {

// The statistics dump of a frame's CODED_DATA_HDR (verbose bit 7) into the
// image's log.
void DebugStats(uint32_t header, davev_common::HostMemoryPort* host) {
  davev_common::DebugStats(header, host, [](void*, const char* line) { CLogger::Print("%s", line); }, nullptr);
}

using gpr::Write;
using gpr::Read;

// Rate control's slice type of a frame's slice header (a B frame's bits
// are a B frame's); a type past I counts as P.
davev_rc::SliceType RcSliceType(const HEVC_SLICE_HEADER_PARAMS& slice) {
  const uint32_t t = slice.slice_type;
  return t <= davev_rc::kSliceI ? davev_rc::SliceType(t) : davev_rc::kSliceP;
}

bool PutHost(davev_common::HostMemoryPort* host, uint32_t address, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  return host && host->CopyToHost(address + offset, bytes, 4);
}

// The pipe's register blocks this controller programs.
enum : uint32_t {
  kModeWord = 0x1110000,
  kFrameSize = 0x1110004,
  kCurrentRow = 0x1110108,
  kContextHeightRow = 0x111010C,
  kStartRow = 0x1110114,
  kContextHeight = 0x1110118,
  kContextSelect = 0x1110120,
  kUnitEnables = 0x1110138,
  kSlotWords = 0x131003C,  // + 4s
  kFetch = 0x1120180,      // + 0x40s: +0 control, +0xC luma, +0x10 stride
  kFetchChroma = 0x11203C0,
  kSourceLuma = 0x1120010,
  kSourceLumaStride = 0x1120014,
  kSourceChroma = 0x1120090,
  kSourceChromaStride = 0x1120094,
  kRecon = 0x1130240,  // +0xC luma, +0x10 stride
  kReconChroma = 0x1130300,
  kPipeEntropy = 0x11304C0,  // +0xC address, +0x10 size; the second at +0x40
  kSeb5 = 0x13C4000,
  kXcEntropy = 0x11209C0,  // the transcoder's input channels, the second at +0x40
  kCtuInfoIn = 0x1120B80,
  kCtuInfoOut = 0x11306C0,
  kTemp = 0x1130580,  // + 64e
  kEngine0 = 0x13F0200,
  kEngineStride = 0x400,
};
constexpr uint32_t kGo = 0x80000001;
constexpr uint32_t kFifoPolls = 100000;
constexpr uint32_t kEngineError = 1u << 24;

// Channel constants written every frame (the hardware's words).
const uint32_t kChannelConstants[][2] = {
    {0x1120004, 0xC0},       {0x1120008, 0xC0},       {0x1120084, 0xC00140},   {0x1120088, 0xC000C0},
    {0x1120A44, 0x3A00010},  {0x1120A48, 0x2B40003},  {0x1120A84, 0x3B00010},  {0x1120A88, 0x2B70006},
    {0x1120AC4, 0x3C00010},  {0x1120AC8, 0x2BD0008},  {0x1120B04, 0x3D00010},  {0x1120B08, 0x2C50003},
    {0x1130004, 8},          {0x1130008, 0x2D00006},  {0x1130304, 0x780070},   {0x1130308, 0x2F60028},
    {0x1130384, 0x1100008},  {0x1130388, 0x33C0003},  {0x1130604, 0x1A80008},  {0x1130608, 0x3630006},
    {0x1130644, 0x1B00010},  {0x1130648, 0x3690008},  {0x1130704, 0x1D00008},  {0x1130708, 0x3790003},
};

// The whole programming's further channel words (the hardware's): the
// entropy outputs and the pipe's other inputs, the reconstruction's
// channels, and for chroma and for a luma depth above 8 bits the chroma
// planes' ones.
const uint32_t kProgrammingConstants[][2] = {
    {0x11304C4, 0x1580010}, {0x11304C8, 0x34F0004}, {0x1130504, 0x1680010}, {0x1130508, 0x3530004},
    {0x1120104, 0x20000C0}, {0x1120108, 0x18000C0}, {0x113025C, 0x480014},  {0x1130260, 0x5C0014},
    {0x1130264, 0x700004},  {0x1130268, 0x740004},
};
const uint32_t kChromaConstants[][2] = {
    {0x1130344, 0xE80028}, {0x1130348, 0x31E001E}, {0x11203C8, 0x5A80064},
    {0x1120408, 0x60C0050}, {0x1120448, 0x65C003C}, {0x1120488, 0x698003C},
};
const uint32_t kDeepChromaConstants[][2] = {
    {0x11204C8, 0x6D40064}, {0x1120508, 0x7380050}, {0x1120548, 0x788003C}, {0x1120588, 0x7C4003C}};

uint32_t BitLength(uint32_t v) {
  uint32_t n = 0;
  while (n < 32 && (v >> n) != 0) ++n;
  return n;
}

// The transcoder's DMA channel words (the hardware's), written at every
// run: its two entropy inputs, the CTU information and the two engines'
// temporary outputs.
const uint32_t kTranscodeChannelConstants[][2] = {
    {0x11209C4, 0x03800010}, {0x1120A04, 0x03900010}, {0x11209C8, 0x02AC0004}, {0x1120A08, 0x02B00004},
    {0x1120B84, 0x03F00010}, {0x1120B88, 0x02CC0004}, {0x11306C4, 0x01C80008}, {0x11306C8, 0x03750004},
    {0x1130584, 0x01880010}, {0x1130588, 0x035B0004}, {0x11305C4, 0x01980010}, {0x11305C8, 0x035F0004},
};

// A P or B slice with temporal motion vectors: the pipe reads the
// reference's co-located records.
bool TemporalMvp(const HEVC_SLICE_HEADER_PARAMS& s) { return s.slice_type != 2 && s.slice_temporal_mvp_enabled_flag; }

// The slice number of CTU row r.
uint32_t SliceOf(const HEVC_SLICE_HEADER_PARAMS& s, uint32_t r) { return r < kSliceMapRows ? s.slices_map_rows[r] : 0; }

// One past the last row of the segment that starts at row r: the next row
// of another slice, or the next multiple of the rows per segment.
uint32_t SegmentEnd(const HEVC_SLICE_HEADER_PARAMS& s, uint32_t r, uint32_t rows, uint32_t perSegment) {
  uint32_t next = r + 1;
  while (next < rows && SliceOf(s, next) == SliceOf(s, r) && (perSegment == 0 || next % perSegment != 0)) ++next;
  return next;
}

}  // namespace

uint32_t ConvertRegions(const HevcRoiRecord* in, uint32_t count, uint32_t width, uint32_t height, HevcRoiRecord* kept,
                        HevcRoiBlocks* blocks) {
  uint32_t taken = 0;
  for (uint32_t i = 0; in && i < count && taken < kMaxRegions; ++i) {
    HevcRoiRecord r = in[i];
    if (r.iBase <= 0) continue;
    auto scale = [&](int32_t v, uint32_t size) { return int32_t(float(v) / float(r.iBase) * float(size) + 0.5f); };
    const int32_t x = scale(r.iX, width), y = scale(r.iY, height);
    const int32_t w = scale(r.iWidth, width), h = scale(r.iHeight, height);
    r.iX = x, r.iY = y, r.iWidth = w, r.iHeight = h;
    r.iConfidence *= 100;
    if (r.iConfidence <= 600) continue;
    HevcRoiBlocks b;
    b.iX0 = x >> 4;
    b.iY0 = y >> 4;
    b.iX1 = (x + w) >> 4;
    b.iY1 = (y + h) >> 4;
    b.iWidth = b.iX1 - b.iX0 + 1;
    b.iHeight = b.iY1 - b.iY0 + 1;
    kept[taken] = r;
    blocks[taken] = b;
    ++taken;
  }
  return taken;
}

uint32_t HevcCore::PipeStart(uint64_t gpr, uint8_t* encode, uint32_t context, davev_common::HostMemoryPort* host) {
  if (context > 1) return kBadParameter;
  HevcFrameState& f = frames_[context];
  f.status = CodeFrame(gpr, encode, context, host);
  if (f.status == kOk) return kOk;
  // A refused frame still runs the stages, coding nothing, and completes
  // with its status.
  f.outputSize = 0;
  static const uint32_t kPlainPipeGo[3] = {0x127A080, 0x129A080, 0x12BA080};
  for (uint32_t go : kPlainPipeGo) Write(gpr, go, 3);
  return f.status;
}

uint32_t HevcCore::CodeFrame(uint64_t gpr, uint8_t* encode, uint32_t context, davev_common::HostMemoryPort* host) {
  if (!encode || !ready_ || !host) return kBadParameter;
  if (p_.verbose) DebugEncode(context);
  // The look-ahead pass word, counted only for a client initialised with
  // a look-ahead depth (the same in every run of a frame).
  const uint32_t passType = p_.lookAheadPass ? Get32(encode, kHevcLookAheadPass) : 0;
  passSlot_ = passType == 2;
  lookAheadPassRcIndex_ = passType == 1;
  CLogger::Print("laDebug: ProcessPipeStart EncCommParams.lookAheadPassRcIndex %d\n", int(lookAheadPassRcIndex_));
  if (resume_.active && Get32(encode, kHevcFrameNumber) == resume_.frameNumber) return ContinueFrame(gpr, encode, context);
  resume_.active = false;
  frameDropStatus_ = false;
  HevcFrameState& f = frames_[context];
  std::memset(&f, 0, sizeof f);
  f.frameNumber = Get32(encode, kHevcFrameNumber);
  f.frameType = Get32(encode, kHevcFrameType);
  // The look-ahead pass marks no static areas.
  f.staticSel = lookAheadPassRcIndex_ ? 0 : p_.staticSel;
  f.rcClient = lookAheadPassRcIndex_;
  const uint32_t t = f.frameType;
  if (t != davev_rc::kFrameI && t != davev_rc::kFrameP && t != davev_rc::kFrameIdr && t != davev_rc::kFrameB &&
      t != davev_rc::kFrameRefB)
    return kBadParameter;
  // With the picture buffer in the image's hands, a P or B frame before any
  // intra frame has no picture to refer to.
  if (p_.rcFlag != 0 && !davev_rc::IsIntra(t) && !intraCoded_) return kBadParameter;
  // The reconstruction unit's FIFO is set up at the stream's first frame.
  if (f.frameNumber == 0 && !p_.mcpuControlOff) {
    if (uint32_t status = RcrFifoPush(gpr); status != kOk) return status;
  }
  // The slice map covers at most 256 CTU rows.
  if (p_.heightCtbs > kSliceMapRows) return kBadParameter;
  uint8_t* picture = encode + kHevcPicMgmt;
  f.pmWord1796 = Get32(picture, 1796);
  for (uint32_t k = 0; k < 3; ++k) f.pmBytes1792[k] = Get8(picture, 1792 + k);
  f.pmWord1804 = Get32(picture, 1804);
  f.pmByte1816 = Get8(picture, 1816);
  f.driverVariance = Get32(picture, kPmAverageVariance);
  for (uint32_t k = 0; k < 16; ++k) f.hostLow[k] = Get32(picture, kPmHostLowClasses + 4 * k);
  for (uint32_t k = 0; k < 8; ++k) f.hostHigh[k] = Get32(picture, kPmHostHighClasses + 4 * k);
  f.staticKind = Get32(picture, kPmStaticKind);
  f.staticMapGiven = Get32(picture, kPmStaticMapGiven);
  f.staticSecond = Get32(picture, kPmStaticSecond);
  f.staticLowerDelta = Get32(picture, kPmStaticLowerDelta);
  f.staticPercent = Get32(picture, kPmStaticPercent);
  // The co-located motion buffers of the channels, each only when it lies
  // whole in the shared memory.
  f.colocated = Get32(picture, kPmColocatedOut);
  static const char* const kColocatedNames[2] = {"output", "input"};
  uint32_t* colocated[2] = {&f.colocatedOut, &f.colocatedIn};
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t address = Get32(picture, k ? kPmColocatedIn : kPmColocatedOut);
    *colocated[k] = address && host->Shared(address, ColocatedBytes()) ? address : 0;
    if (address && !*colocated[k])
      CLogger::Print("PipeStart: co-located %s buffer 0x%08x outside the shared memory\n", kColocatedNames[k], address);
  }

  // The host's buffers must lie in the shared memory and hold the picture
  // at its offsets.
  const uint32_t lumaStride = Get32(picture, kPmSourceLumaStride), chromaStride = Get32(picture, kPmSourceChromaStride);
  const uint32_t offsets = SourceOffsets(picture), ox = offsets & 0xFFFF, oy = offsets >> 16;
  if (uint64_t(lumaStride) < uint64_t(p_.width) + ox || uint64_t(chromaStride) < uint64_t(p_.width) + ox ||
      !host->Shared(Get32(picture, kPmSourceLuma), uint64_t(lumaStride) * (uint64_t(p_.height) + oy)) ||
      !host->Shared(Get32(picture, kPmSourceChroma), uint64_t(chromaStride) * ((uint64_t(p_.height) + oy + 1) / 2)))
    return kBadParameter;
  const uint32_t index = Get32(picture, kPmOutputIndex);
  f.outputIndex = index;
  f.output = Get32(picture, kPmOutput);
  f.outputSize = Get8(picture, kPmOutputSizeGiven) ? Get32(picture, kPmOutputSize) : index < 5 ? p_.codedSize[index] : 0;
  f.codedHeader = Get32(encode, kHevcCodedHeaderAddress);
  if (f.outputSize == 0 || !host->Shared(f.output, f.outputSize) || !host->Shared(f.codedHeader, kCodedHeaderSize))
    return kBadParameter;
  // Each engine may use half of the output buffer.
  const uint32_t half = f.outputSize / 2;
  f.temporary[0] = Get32(picture, kPmTemporary0);
  f.temporary[1] = Get32(picture, kPmTemporary1);
  if (Get32(picture, kPmTemporarySize) < half || !host->Shared(f.temporary[0], half) ||
      !host->Shared(f.temporary[1], half))
    return kBadParameter;
  // The CTU-information buffer the engines share: 4 bytes per CTU column
  // of every row, when the host gives one.
  f.ctuInfo = Get32(picture, kPmCtuInfo);
  const uint32_t ctuStride = ((((p_.width + 31) >> 3) & ~3u) + 127) & ~127u;
  if (f.ctuInfo && !host->Shared(f.ctuInfo, uint64_t(ctuStride) * p_.heightCtbs)) return kBadParameter;
  const uint32_t e0 = p_.entropy[2 * context], e0Size = p_.entropySize[2 * context];
  if (e0Size < 32 + p_.widthCtbs * p_.heightCtbs || !host->Shared(e0, e0Size)) return kBadParameter;
  // The low-resolution stage (or without it the pipe's own low-resolution
  // unit) writes the frame's own quarter-resolution picture, which later
  // frames refer to: it lies whole in the shared memory, or the frame is
  // refused.
  {
    const uint32_t own = Get32(picture, kPmLowResOwn);
    if (own != 0 && !host->Shared(own, LowResPictureBytes())) return kBadParameter;
  }
  // The stage's result buffers as the pipe's input, each read from its
  // channel's alignment shift on: one not whole in the shared memory is not
  // given to its channel.
  uint32_t even = 0, odd = 0;
  DmaAlignment(p_.width, p_.height, &even, &odd, false);
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t address = Get32(picture, kPmLowResResults + 4 * k);
    const bool whole = address && host->Shared(address, uint64_t(k % 2 ? odd : even) + LowResResultBytes());
    f.lowResResults[k] = whole ? address : 0;
    if (address && !whole) CLogger::Print("PipeStart: low-resolution result buffer 0x%08x outside the shared memory\n", address);
  }

  // The neighbour buffers, n CTUs of 192 bytes (information) and of the
  // chroma format's size (pixels), n the CTUs of half the rows less one.
  static const char* const kNbrNames[2] = {"information", "pixel"};
  const uint32_t nbrBytes[2] = {p_.halfRowLumaOffset, p_.halfRowChromaOffset};
  uint32_t* nbr[2] = {&f.nbrInfo, &f.nbrPixels};
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t address = Get32(picture, k ? kPmNbrPixels : kPmNbrInfo);
    *nbr[k] = address && host->Shared(address, nbrBytes[k] ? nbrBytes[k] : 1) ? address : 0;
    if (address && !*nbr[k])
      CLogger::Print("PipeStart: neighbour %s buffer 0x%08x outside the shared memory\n", kNbrNames[k], address);
  }

  // The host's slice record (the part the flow controller copied) and the
  // slice's part of the reference-set record.
  HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  std::memset(&s, 0, sizeof s);
  std::memcpy(&s, encode + kOffPayload, davev_syntax::kSliceRecordHostPrefix);
  if (uint32_t status = CheckSlices(&s, &f, host); status != kOk) return status;
  // A slice naming a PPS the initialisation did not write would not decode
  // (a host that writes its own headers names its own).
  if (sps_.bFWCreatesHeader) {
    const uint32_t ids = p_.ppsIdCount == 0 ? 1 : p_.ppsIdCount;
    bool known = false;
    for (uint32_t i = 0; i < ids && i < kMaxPpsIds; ++i) known = known || p_.ppsIds[i] == s.slice_pic_parameter_set_id;
    if (!known) return kBadParameter;
  }
  if (p_.rcFlag == 0)
    std::memcpy(reinterpret_cast<uint8_t*>(&rps_) + kSliceRpsAt, encode + kHevcSliceRps, kSliceRpsBytes);
  else if (uint32_t status = DecideFrame(encode, context); status != kOk)
    return status;
  f.temporalId = uint16_t(s.TemporalId);
  f.poc = s.slice_pic_order_cnt_lsb;
  // The firmware data the pipe reads, when the initialisation's switch (its
  // firmware-override byte) or the picture's byte asks for it: 32 bytes a
  // CTU with the picture's, else 384; a buffer not in the shared memory
  // whole is not given to the channel.
  const bool pictureFwData = Get8(picture, kPmFwDataFlag) != 0;
  f.fwDataAsked = p_.fwOverride != 0 || pictureFwData;
  if (f.fwDataAsked) {
    f.fwDataRecord = pictureFwData ? 32 : 384;
    const uint32_t address = Get32(picture, kPmFwData);
    if (address && host->Shared(address, FwDataSize(f.fwDataRecord))) f.fwData = address;
    else if (address) CLogger::Print("PipeStart: firmware data 0x%08x outside the shared memory\n", address);
  }
  // Per-macroblock statistics (no kind is forced here) into the host's
  // buffer of 624 bytes a CTU; a buffer not in the shared memory whole is
  // not given to the channel.
  f.perMbStats = IsPerMbStatsLumaVarEnForCurFrame(f, false);
  if (f.perMbStats) {
    const uint32_t address = Get32(picture, kPmStatsDma);
    if (address && host->Shared(address, StatsDmaSize())) f.statsDma = address;
    else if (address) CLogger::Print("PipeStart: statistics buffer 0x%08x outside the shared memory\n", address);
  }
  // Frames split over both contexts run in the bands set at the
  // initialisation; otherwise the host gives each run's height.
  f.contextHeight = p_.copyFromOtherContext ? p_.contextHeightMbs : Get32(encode, kHevcContextControl);
  // Fixed-size slices are coded as such in a frame the pipe codes in one
  // run; in a frame in parts slices of whole rows follow their row map (a
  // resumed run starts a slice of its own) and others are refused.
  if (s.ctusPerSlice != 0) {
    const bool oneRun = RunHeight(f.startRow, f.contextHeight) / 2 >= p_.heightCtbs;
    if (!oneRun && f.ctusPerSlice != 0) return kBadParameter;
    if (oneRun) {
      f.ctusPerSlice = s.ctusPerSlice;
      f.rowsPerSegment = 0;
    }
  }

  // The slice's own set (one it codes itself) lies behind the SPS sets:
  // the host's is derived there (its derived values are not taken), the
  // firmware's is kept with the slice's part; a set index beyond the SPS
  // sets, or long-term entries beyond their counts, refuse the frame.
  davev_syntax::HEVC_RPS view(&rps_);
  const uint32_t own = rps_.num_short_term_ref_pic_sets;
  if (view.CheckSlice(sps_) != davev_syntax::kSyntaxOk || own > davev_syntax::kMaxShortTermSets) return kBadParameter;
  if (!rps_.short_term_ref_pic_set_sps_flag) {
    if (p_.rcFlag == 0) {
      rps_.sets[own] = rps_.slice_set;
      if (view.DeriveSet(own) != davev_syntax::kSyntaxOk) return kBadParameter;
    }
    rps_.slice_set = rps_.sets[own];
  }
  // The lists hold no more than the set's current pictures; a P or B frame
  // with none is coded intra (no -1 count reaches the header).
  view.updateNumPocTotalCurr();
  const int32_t most = int32_t(view.NumPocTotalCurr) - 1;
  if (s.slice_type != 2) {
    if (most < 0 || s.num_ref_idx_l0_active_minus1 < 0) {
      s.slice_type = 2;
      s.num_ref_idx_l0_active_minus1 = s.num_ref_idx_l1_active_minus1 = -1;
    } else {
      if (s.num_ref_idx_l0_active_minus1 > most) s.num_ref_idx_l0_active_minus1 = most;
      if (s.slice_type == 1) {
        if (s.num_ref_idx_l1_active_minus1 < 0) s.slice_type = 0;
        if (s.num_ref_idx_l1_active_minus1 > most) s.num_ref_idx_l1_active_minus1 = most;
      }
      if (s.slice_type == 0) s.num_ref_idx_l1_active_minus1 = -1;
      // With global motion and weighted prediction the low-resolution
      // stage estimated against one list-0 reference: so does the pipe.
      if (p_.lowResMeEnable && gmvWpEnable_ && s.num_ref_idx_l0_active_minus1 > 0) s.num_ref_idx_l0_active_minus1 = 0;
    }
  }
  std::memcpy(sliceRps_[context], reinterpret_cast<const uint8_t*>(&rps_) + kSliceRpsAt, kSliceRpsBytes);

  // One clamped QP for the header and the registers.
  int32_t qp = 26 + pps_.init_qp_minus26 + s.slice_qp_delta;
  const int32_t lowest = -int32_t(p_.qpBdOffset);
  if (qp < lowest) qp = lowest;
  if (qp > 51) qp = 51;
  s.slice_qp_delta = qp - 26 - pps_.init_qp_minus26;
  f.qp = uint32_t(qp + int32_t(p_.qpBdOffset));
  // The flags the decoder infers, so that the registers say the same.
  davev_syntax::ApplyEffectiveSliceFlags(&s, sps_, pps_);
  // The weights the low-resolution stage derived for the frame.
  if (p_.lowResMeEnable) ApplyLowResWeights(&s, f.frameNumber);

  // The references the pipe reads must lie in the shared memory.
  const uint32_t planeLuma = p_.width * p_.height, planeChroma = planeLuma / 2;
  const uint32_t n0 = s.slice_type == 2 ? 0 : uint32_t(s.num_ref_idx_l0_active_minus1 + 1);
  const uint32_t n1 = s.slice_type == 1 ? uint32_t(s.num_ref_idx_l1_active_minus1 + 1) : 0;
  // The second chroma planes of a picture deeper than 8 bits, each given
  // to its channel only when it lies whole in the shared memory.
  const bool secondPlane = p_.chromaFormat != 0 && sps_.bit_depth_luma_minus8 != 0;
  auto secondChroma = [&](uint32_t address) -> uint32_t {
    if (!secondPlane || address == 0) return 0;
    if (host->Shared(address, planeChroma / 4)) return address;
    CLogger::Print("PipeStart: second chroma plane 0x%08x outside the shared memory\n", address);
    return 0;
  };
  // The packed layout's msb plane to its end and its lsb plane too.
  auto packedWhole = [&](uint32_t msb, uint32_t lsb) {
    return !p_.packedLayout || (host->Shared(msb, p_.layoutOffset) && host->Shared(lsb, p_.layoutLsbPlane));
  };
  for (uint32_t list = 0; list < 2; ++list)
    for (uint32_t i = 0; i < (list ? n1 : n0) && i < 4; ++i) {
      const uint32_t base = list ? 1908 : 1828;
      if (!host->Shared(Get32(picture, base + 4 * i), planeLuma) ||
          !host->Shared(Get32(picture, base + 32 + 4 * i), planeChroma) ||
          !packedWhole(Get32(picture, base + 4 * i), Get32(picture, base + 16 + 4 * i)))
        return kBadParameter;
      const uint32_t lowRes = p_.lowResMeEnable ? 0 : Get32(picture, base + 64 + 4 * i);
      f.lowResRefs[list][i] = lowRes && host->Shared(lowRes, LowResPictureBytes()) ? lowRes : 0;
      f.secondChromaRefs[list][i] = secondChroma(Get32(picture, base + 48 + 4 * i));
    }
  if (!host->Shared(Get32(picture, 2036), planeLuma) || !host->Shared(Get32(picture, 2044), planeChroma) ||
      !packedWhole(Get32(picture, 2036), Get32(picture, 2040)))
    return kBadParameter;
  f.secondChromaRecon = secondChroma(Get32(picture, 2048));

  // Search range 6 needs four references: with fewer it becomes 0, and
  // the lists give one up (three list-0: two; two list-0 and one list-1:
  // one list-0; one list-0 and two list-1: one list-1).
  f.searchRange = p_.searchRange;
  if (p_.searchRange == 6 && n0 + n1 < 4) {
    f.searchRange = 0;
    if (n0 == 3) s.num_ref_idx_l0_active_minus1 = 1;
    if (n0 == 2 && n1 == 1) s.num_ref_idx_l0_active_minus1 = 0;
    if (n0 == 1 && n1 == 2) s.num_ref_idx_l1_active_minus1 = 0;
  }
  // The fast path: a P frame after a P frame with the same list-0 count and
  // configuration, the host and the start message allowing it, the stage
  // and search modes that change per frame off.
  // Without the low-resolution stage the frame's global-motion weighting
  // comes from its picture management; a frame that weights its
  // prediction programs the whole pipe.
  if (!p_.lowResMeEnable) gmvWpEnable_ = Get8(picture, kPmGmvWp) != 0;
  const uint32_t config = Get32(picture, kPmConfigWord);
  f.fastPath = !p_.mcpuControlOff && Get8(picture, kPmFastPath) && fastPathPermission_ != 0 &&
               t == davev_rc::kFrameP && previousType_ == t &&
               s.num_ref_idx_l0_active_minus1 == previousL0_ && !p_.lowResMeEnable && p_.searchRange != 7 &&
               !gmvWpEnable_ && config == previousConfig_;
  // The all-intra variant: in an all-intra stream a frame after one of the
  // same client keeps the pipe's set-up through the short reset (the whole
  // programming follows), unless the host's byte asks for the whole reset.
  // Not in the large intra-only mode: its low-resolution stage, parked,
  // leaves its enable on, and only the whole reset turns it off before the
  // pipe would read results never written.
  f.allIntraVariant = AllIntraVariant(picture);
  previousType_ = t;
  previousConfig_ = config;
  previousL0_ = s.num_ref_idx_l0_active_minus1;
  ProcessPipeReset(gpr, f.fastPath || f.allIntraVariant);
  if (f.fastPath)
    SetPipe4PFrame(gpr, picture, context);
  else
    SetPipe(gpr, picture, context);
  if (davev_rc::IsIntra(t)) intraCoded_ = true;
  return kOk;
}

bool HevcCore::AllIntraVariant(const uint8_t* picture) const {
  return p_.idrPeriod == 1 && !p_.largePicture && fastPathPermission_ != 0 &&
         Get8(picture, kPmAllIntraFullReset) == 0;
}

// The FIFO commands of the reconstruction unit, then a bounded wait for its
// ready bit: a unit that never gets ready fails the frame (0xEE0007).
uint32_t HevcCore::RcrFifoPush(uint64_t gpr) {
  CLogger::Print("+ CHEVCController::RcrFifoPush\n");
  static const uint32_t kWrites[][2] = {{0x137000C, 1}, {0x1370208, 2},          {0x13709F8, 11}, {0x1374304, 0},
                                        {0x13743B0, 0}, {0x13743B4, 0xF0000000}, {0x1370200, 1},  {0x136800C, 8}};
  for (const auto& w : kWrites) Write(gpr, w[0], w[1]);
  for (uint32_t n = 0; !(Read(gpr, 0x1368014) & 8); ++n) {
    if (n >= kFifoPolls) {
      CLogger::Print("RcrFifoPush: the FIFO did not get ready\n");
      return kTranscoderError;
    }
  }
  Write(gpr, 0x1368014, 0xFFFFFFFF);
  CLogger::Print("- CHEVCController::RcrFifoPush\n");
  return kOk;
}

// The next run of a frame switched out in its middle: its decisions, slice
// record and reference set as the last run had them (from the context
// that ran it). A restart at a band's end (a multiple of the context
// height, or no height given) or in a frame of slice segments (a rows per
// segment word of 1 or more, all-ones not) keeps the slice map whole; any
// other restart numbers the rows from the restart row on as a slice of its
// own, after the frame's slices.
uint32_t HevcCore::ContinueFrame(uint64_t gpr, uint8_t* encode, uint32_t context) {
  const uint32_t from = resume_.context;
  if (from != context) {
    frames_[context] = frames_[from];
    std::memcpy(&slice_[context], &slice_[from], sizeof slice_[context]);
    std::memcpy(sliceRps_[context], sliceRps_[from], kSliceRpsBytes);
  }
  HevcFrameState& f = frames_[context];
  HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  f.restart = true;
  f.startRow = resume_.nextRow;
  resume_.active = false;
  const uint32_t r = f.startRow / 2;
  const bool whole = f.contextHeight == 0 || f.startRow % f.contextHeight == 0 ||
                     (s.rowsPerSegment >= 1 && s.rowsPerSegment != 0xFFFFFFFFu);
  if (r >= p_.heightCtbs || (!whole && f.slices >= kSliceRecords)) return kBadParameter;
  CLogger::Print("restart frame contextID %d encode_row_init %d force_context_stop %d context_height_in_mb %d "
                 "picHeightInMb %d\n",
                 int(context), int(f.startRow), int(Get32(encode, kHevcContextControl + 4)), int(f.contextHeight),
                 int(p_.heightMbs));
  if (!whole) {
    for (uint32_t i = r; i < kSliceMapRows; ++i) s.slices_map_rows[i] = uint8_t(f.slices);
    ++f.slices;
  }
  f.fastPath = false;
  f.allIntraVariant = AllIntraVariant(encode + kHevcPicMgmt);
  ProcessPipeReset(gpr, f.allIntraVariant);
  SetPipe(gpr, encode + kHevcPicMgmt, context);
  return kOk;
}

uint32_t FixedSliceOfRow(uint32_t c, uint32_t widthCtbs, uint32_t heightCtbs, uint32_t row) {
  if (c == 0 || widthCtbs == 0 || row >= heightCtbs) return 0;
  return uint32_t(((uint64_t(row) + 1) * widthCtbs - 1) / c);
}

// The slices the pipe and the header writer follow. Fixed-size slices:
// with wavefront rows a slice that starts inside a CTU row ends in it;
// the map holds the slice of each row's last CTU; slices of whole rows
// also follow it as a row map. A map must start at 0 and count up by at
// most one from row to row; every slice needs its header buffer.
uint32_t HevcCore::CheckSlices(HEVC_SLICE_HEADER_PARAMS* s, HevcFrameState* f, davev_common::HostMemoryPort* host) {
  const uint32_t wc = p_.widthCtbs, hc = p_.heightCtbs;
  if (s->sliceHeaderBufferSize == 0) return kBadParameter;
  if (const uint32_t c = s->ctusPerSlice; c != 0) {
    const uint32_t total = wc * hc;
    const uint32_t count = c >= total ? 1 : (total + c - 1) / c;
    if (count > kSliceRecords) return kBadParameter;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t from = c * k, to = k + 1 == count ? total : from + c;
      if (from % wc != 0 && (to - 1) / wc != from / wc) return kBadParameter;
    }
    for (uint32_t r = 0; r < kSliceMapRows; ++r) s->slices_map_rows[r] = uint8_t(r < hc ? FixedSliceOfRow(c, wc, hc, r) : 0);
    if (c % wc != 0) {
      f->slices = count;
      f->ctusPerSlice = c;
      for (uint32_t k = 0; k < count; ++k)
        if (!host->Shared(s->sliceHeaderBuffer[k], s->sliceHeaderBufferSize)) return kBadParameter;
      return kOk;
    }
  }
  if (s->slices_map_rows[0] != 0) return kBadParameter;
  for (uint32_t r = 1; r < hc; ++r) {
    const uint32_t a = s->slices_map_rows[r - 1], b = s->slices_map_rows[r];
    if (b != a && b != a + 1) return kBadParameter;
  }
  f->slices = uint32_t(s->slices_map_rows[hc - 1]) + 1;
  // Segments within a slice only where the PPS allows dependent segments.
  f->rowsPerSegment = pps_.dependent_slice_segments_enabled_flag ? s->rowsPerSegment : 0;
  uint32_t segments = 0;
  for (uint32_t r = 0; r < hc; r = SegmentEnd(*s, r, hc, f->rowsPerSegment)) ++segments;
  if (segments > kSliceRecords) return kBadParameter;
  for (uint32_t k = 0; k < segments; ++k)
    if (!host->Shared(s->sliceHeaderBuffer[k], s->sliceHeaderBufferSize)) return kBadParameter;
  return kOk;
}

// With rate control on: the frame's POC, reference set, buffer and slice
// header as the controller decides them.
uint32_t HevcCore::DecideFrame(uint8_t* encode, uint32_t context) {
  if (!dpb_ || !sets_) return kBadParameter;
  dpb_->SelectPass(passSlot_);
  HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  HevcFrameState& f = frames_[context];
  HevcCommonParams& c = cp_;
  const uint16_t tid = p_.hierarchicalMode != 0 ? uint16_t(s.TemporalId) : 0;
  c.currentSlot = 0;
  c.frameInfo[0] = {f.frameNumber, f.frameType, tid, tid, f.frameNumber};
  c.fixedQpI = p_.fixedQp[0];
  c.fixedQpP = p_.fixedQp[1];
  c.fixedQpB = p_.fixedQp[2];
  c.rcFlag = p_.rcFlag;
  s.collocated_from_l0_flag = 1;
  KODO_HEVC_Update_POClsb_SliceType(&c, &s, p_.hierarchicalMode, int(p_.maxPicOrderCntLsb));
  const HevcReferenceSets::Frame fr{f.frameType, s.slice_type, tid, tid, 0, false};
  const uint32_t lsb = s.slice_pic_order_cnt_lsb;
  sets_->DerivePoc(fr, lsb, false);
  // An IDR signals no set: it restarts the POCs, and its distance from the
  // IDR before would choose a set of the table it does not use.
  if (f.frameType == davev_rc::kFrameIdr) {
    sets_->lastCraPoc = 0;
    craFrame_ = 0;
  } else if (p_.idrPeriod != 1) {
    sets_->SetRpsVars(fr, lsb, &rps_);
    if (!sets_->calc_rps(fr, lsb, &rps_, *dpb_)) return kBadParameter;
  }
  if (f.frameType == davev_rc::kFrameI) {
    sets_->lastCraPoc = sets_->PicOrderCntVal;
    craFrame_ = f.frameNumber;
    CLogger::Print("Update last CRA POC %d\n", int(sets_->PicOrderCntVal));
  }
  HevcFrameSettings fs{};
  fs.frameNumber = f.frameNumber;
  fs.frameType = f.frameType;
  davev_rc::FrameTiming(encode + kHevcFrameNumber, &fs.timeStamp, &fs.timeScale);
  fs.temporalId = fs.virtualTemporalId = tid;
  // The frame's pass is rate control's client for all of the frame: the
  // buffer's timing, thinning and reference indices run before its frame
  // record names the client, which then decides the frame's QP.
  if (rcReady_) rc_.SetCurrentClient(f.rcClient);
  CLogger::Print(" + CHEVCController::ProcessManageHevcDPB thread:%ld\n", Task());
  H265ManageDPBBufferParams p{};
  p.rateControl = rcReady_ ? &rc_ : nullptr;
  p.rcContext = f.rcClient;
  p.CurrentFrameSettings = &fs;
  p.referenceInfo = &c.references[0];
  p.picMgmt = encode + kHevcPicMgmt;
  p.picMgmtSize = kHevcPicMgmtBytes;
  p.idrPeriod = p_.idrPeriod;
  for (uint32_t k = 0; k < 8; ++k) p.refNumber[k] = &c.refNumber[k];
  sets_->FillDpbRequest(fr, &p);
  const uint32_t position = dpb_->ManageDPBBuffer(&p, false, nullptr);
  CLogger::Print(" - CHEVCController::ProcessManageDPB\n");
  if (position == kInvalid) return kBadParameter;
  f.nonReference = c.references[0].common.nonReference;
  // The QP once the buffer's decision has given rate control the frame's
  // record (its requested bit rate, quality reset and windows).
  const bool intra = davev_rc::IsIntra(f.frameType);
  const bool bFrame = f.frameType == davev_rc::kFrameB || f.frameType == davev_rc::kFrameRefB;
  uint32_t qp = intra ? p_.fixedQp[0] : bFrame ? p_.fixedQp[2] : p_.fixedQp[1];
  if (rcReady_ && p_.rcFlag == 1) {
    rc_.updateTempID(tid, tid);  // the hierarchical QP offsets read the frame's layer
    const int q = rc_.RateControl(!bFrame, intra ? davev_rc::kSliceI : bFrame ? davev_rc::kSliceB : davev_rc::kSliceP,
                                  pass_[f.rcClient & 1].codedFrames, f.frameNumber, intra, false, true, false);
    if (q >= 0 && q <= 51) qp = uint32_t(q);
  }
  c.rcQp = uint8_t(qp);
  // B frames before the last CRA in output order, coded after it, are its
  // leading pictures (RASL): a decoder that starts at the CRA drops them.
  if (KODO_HEVC_PrepareSliceHeader(&c, &sps_, &pps_, &s, 0, false, false, int(craFrame_)) != 0) return kBadParameter;
  s.slice_qp_delta = int32_t(qp) - 26 - pps_.init_qp_minus26;
  return kOk;
}

bool HevcCore::IsPerMbStatsLumaVarEnForCurFrame(const HevcFrameState& f, bool force) const {
  if (force) return true;
  const bool inter = !davev_rc::IsIntra(f.frameType);
  if (p_.statsSel[4]) return inter;
  if (!p_.statsSel[5]) return false;
  return !f.nonReference && inter;
}

void HevcCore::ProcessPipeReset(uint64_t gpr, bool fastPath) {
  CLogger::Print(" + DAVEVCommonController::ProcessPipeReset thread:%ld codec_type %d\n", Task(), int(kCodecHevc));
  Write(gpr, 0x1120120, 1024);
  Write(gpr, 0x1120020, 1024);
  Write(gpr, 0x11200A0, 1024);
  Write(gpr, 0x1050004, Read(gpr, 0x1050004) & ~(1u << 5));
  const uint32_t reset = Read(gpr, 0x1050000);
  Write(gpr, 0x1050000, reset | 1u << 4);
  Write(gpr, 0x1050000, reset & ~(1u << 4));
  if (fastPath) {
    // The previous frame's set-up stays.
    Write(gpr, kStartRow, 0);
    if (!p_.lowResMeEnable) {
      Write(gpr, 0x1050000, reset | 1u << 3);
      Write(gpr, 0x1050000, reset & ~(1u << 3));
    }
    CLogger::Print(" - DAVEVCommonController::ProcessPipeReset\n");
    return;
  }
  for (uint32_t a = 0x13305D4; a <= 0x13305E4; a += 4) Write(gpr, a, 0x100000);
  static const uint32_t kSearchWords[] = {0x1190110, 0x1190114, 0x1190150, 0x1190154, 0x1190190,
                                          0x1190194, 0x1190198, 0x119019C, 0x11901D0, 0x11901D4,
                                          0x11901D8, 0x11901DC, 0x1190250, 0x119025C, 0x1120080};
  for (uint32_t a : kSearchWords) Write(gpr, a, 0);
  // Every unit's slot words, the second instance's when it is programmed.
  for (uint32_t s = 0; s < 4; ++s) {
    static const uint32_t kUnits[] = {0x111000C, 0x119000C, 0x11E000C, 0x11E400C, 0x11E4118,
                                      0x11E800C, 0x117000C, 0x131003C, 0x133003C, 0x135003C,
                                      0x137003C, 0x139003C, 0x13D003C};
    for (uint32_t unit : kUnits) Write(gpr, unit + 4 * s, 0);
    if (p_.secondUnit) {
      Write(gpr, 0x11F000C + 4 * s, 0);
      Write(gpr, 0x11F4118 + 4 * s, 0);
    }
    Write(gpr, kFetch + 0x40 * s, 0x80000000);
    // The packed layout's descriptor is written only with that layout: a
    // session without it must not find one an earlier session left.
    Write(gpr, kFetch + 0x40 * s + 0x18, 0);
    Write(gpr, kFetchChroma + 0x40 * s, 0x80000000);
  }
  Write(gpr, kStartRow, 0);
  // The search unit the pipe runs itself starts from rest.
  if (!p_.lowResMeEnable) davev_common::ResetPipeSearch(gpr);
  if (p_.largePicture) {
    // The large intra-only mode: output channels parked, the search unit's
    // bit, the loop filter's and SAO unit's start words cleared (the loop
    // filter is not programmed in this mode).
    Write(gpr, 0x1130240, 0);
    if (p_.chromaFormat != 0) Write(gpr, 0x1130300, 0);
    Write(gpr, 0x1130000, 0);
    Write(gpr, kUnitEnables, Read(gpr, kUnitEnables) & ~2u);
    Write(gpr, 0x13B020C, 0);
    Write(gpr, 0x1390264, 0);
  }
  CLogger::Print(" - DAVEVCommonController::ProcessPipeReset\n");
}

// The pipe's PPS word for the slice's PPS: the chroma QP offsets of the
// PPS whose id the initialisation's nine-entry table lists (every PPS it
// wrote carries the record's offsets), none for an id it does not list.
uint32_t HevcCore::PictureWordFor(uint32_t ppsId) const {
  for (uint32_t i = 0; i < kMaxPpsIds; ++i)
    if (p_.ppsIds[i] != kUnsetPpsId && p_.ppsIds[i] == ppsId) return p_.pictureWord;
  return p_.pictureWord & ~0x1F1Fu;
}

void HevcCore::DmaAlignment(uint32_t width, uint32_t height, uint32_t* evenOffset, uint32_t* oddOffset, bool log) {
  const uint32_t wm = (width + 15) / 16 + 1, hm = (height + 15) / 16 + 1;
  const uint32_t b = ((wm >> 1) * 96 + 63) >> 6;
  const uint32_t even = b * (((hm >> 1) + 1) >> 1), odd = b * (hm >> 2);
  const uint32_t d = ((((wm >> 1) & 0xFFF) * 96 + 63) >> 6) & 0x7F;
  // The odd-alignment advice of the odd-numbered channels is indented by
  // one more blank than that of the even-numbered ones.
  auto one = [d, log](const char* which, const char* toOdd, uint32_t count) -> uint32_t {
    if (log) CLogger::Print("%s", which);
    if ((d == 0 ? count : count % d) == 0) {
      if (log) CLogger::Print("  PASS case.\n");
      return 0;
    }
    if (log)
      CLogger::Print("%s", count % 2 == 0
                               ? " HANG case. Program Base Address to an even 64B alignment (BaseAddr[6] == 0) to work around.\n"
                               : toOdd);
    return count % 2 ? 64 : 0;
  };
  *evenOffset = one("EVEN-NUMBERED DMA CHANNELS\n",
                    " HANG case. Program BaseAddr to an odd 64B alignment (BaseAddr[6] == 1) to work around.\n", even);
  *oddOffset = one("ODD-NUMBERED DMA CHANNELS\n",
                   "  HANG case. Program BaseAddr to an odd 64B alignment (BaseAddr[6] == 1) to work around.\n", odd);
}

void HevcCore::SetPipe(uint64_t gpr, const uint8_t* picture, uint32_t context) {
  CLogger::Print("+ CHEVCController::SetPipe\n");
  SelectContext(gpr, context);
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  const HevcFrameState& f = frames_[context];
  const uint32_t w = p_.width, h = p_.height, wm = (w + 15) / 16, hm = (h + 15) / 16;
  // The pipe's own unit on; without the low-resolution stage its unit's
  // word too.
  Write(gpr, 0x1110150, 1);
  if (!p_.lowResMeEnable) Write(gpr, 0x1150174, 1);
  for (const auto& c : kChannelConstants) Write(gpr, c[0], c[1]);
  for (const auto& c : kProgrammingConstants) Write(gpr, c[0], c[1]);
  if (p_.chromaFormat != 0) {
    for (const auto& c : kChromaConstants) Write(gpr, c[0], c[1]);
    if (sps_.bit_depth_luma_minus8 != 0)
      for (const auto& c : kDeepChromaConstants) Write(gpr, c[0], c[1]);
  }
  const uint32_t range = f.searchRange == 7 ? 0 : f.searchRange;
  Write(gpr, kModeWord, 1u | (sps_.bit_depth_luma_minus8 != 0) << 1 | (sps_.bit_depth_chroma_minus8 != 0) << 2 |
                            1u << 6 | (s.slice_type & 3) << 8 | (p_.chromaFormat & 3) << 10 | range << 12);
  const uint32_t size = (hm & 0x1FFF) << 16 | (wm & 0x1FFF);
  Write(gpr, kFrameSize, size);
  CLogger::Print("HEVC COMMON:: slice->num_ref_idx_l0_active_minus1 %d slice->num_ref_idx_l1_active_minus1 %d\n",
                 int(s.num_ref_idx_l0_active_minus1), int(s.num_ref_idx_l1_active_minus1));
  // The reference units take the frame size too (the second instance only
  // when the initialisation names it); without the low-resolution stage
  // the pipe sizes that unit's search as well.
  Write(gpr, 0x11E0004, size);
  if (p_.secondUnit) Write(gpr, 0x11F0004, size);
  if (!p_.lowResMeEnable) {
    Write(gpr, 0x1110008, (hm & 0x1FF) << 16 | (wm & 0x1FF));
    Write(gpr, 0x11E0008, size);
    if (p_.secondUnit) Write(gpr, 0x11F0008, size);
    Write(gpr, 0x115010C, size);
  }
  PerFrameRegisters(gpr, picture, context);
  if (p_.packedLayout) Write(gpr, 0x1120184, 254);
  CLogger::Print("HEVC COMMON:: search_range: %x\n", p_.searchRange);
  CLogger::Print("HEVC COMMON:: disable_skip_mode: %x\n", uint32_t(p_.disableSkip));
  CLogger::Print("HEVC COMMON:: disable_intra_mode: %x\n", uint32_t(p_.disableIntra));
  CLogger::Print("HEVC COMMON:: mode_8x8_transform: %x\n", p_.transform8x8Mode);
  // Without the controller's micro-controllers and without firmware data,
  // the input stage's bit 1.
  if (p_.mcpuControlOff && !f.fwDataAsked) Write(gpr, 0x1170270, Read(gpr, 0x1170270) | 2);

  // The configuration words.
  const uint32_t sliceWord = (s.dependent_slice_segment_flag & 1) | (s.slice_type & 3) << 1 |
                             (s.slice_temporal_mvp_enabled_flag & 1u) << 3 | (s.slice_sao_luma_flag & 1u) << 4 |
                             (s.slice_sao_chroma_flag & 1u) << 5 | (s.mvd_l1_zero_flag & 1u) << 6 |
                             (pps_.sign_data_hiding_enabled_flag & 1u) << 7 | (s.cabac_init_flag & 1u) << 8 |
                             (s.collocated_from_l0_flag & 1u) << 9;
  const bool readsColocated = TemporalMvp(s) && f.colocatedIn != 0;
  Write(gpr, 0x1310000, readsColocated << 1 | (p_.idrPeriod != 0) << 2 | (f.searchRange & 7) << 12);
  const uint32_t picSize = (hm & 0x1FFF) << 16 | (wm & 0x1FFF);
  Write(gpr, 0x1310004, picSize);
  CLogger::Print("HEVC PIPE:: PicSizeInMbs.all %x\n", picSize);
  const uint32_t bitDepth = (sps_.bit_depth_luma_minus8 & 15) | (sps_.bit_depth_chroma_minus8 & 15) << 4;
  Write(gpr, 0x1310008, bitDepth);
  CLogger::Print("HEVC PIPE:: BitDepth.all %x\n", bitDepth);
  CLogger::Print("HEVC PIPE:: sps->pic_width_in_luma_samples %d sps->pic_height_in_luma_samples %d\n",
                 int(sps_.pic_width_in_luma_samples), int(sps_.pic_height_in_luma_samples));
  CLogger::Print("HEVC PIPE:: sps->bit_depth_luma_minus8 %d sps->bit_depth_chroma_minus8 %d\n",
                 int(sps_.bit_depth_luma_minus8), int(sps_.bit_depth_chroma_minus8));
  Write(gpr, 0x131000C, p_.sequenceWord);
  CLogger::Print("HEVC PIPE:: SPS.all %x\n", p_.sequenceWord);
  const uint32_t pictureWord = PictureWordFor(s.slice_pic_parameter_set_id);
  Write(gpr, 0x1310010, pictureWord);
  CLogger::Print("HEVC PIPE:: PPS.all %x\n", pictureWord);
  // The six chroma QP offset list words, entry k of the Cb list and of the
  // Cr list; entries the PPS does not code are 0, as the decoder has none.
  const bool lists = pps_.pps_range_extension_flag && pps_.chroma_qp_offset_list_enabled_flag;
  for (uint32_t k = 0; k < 6; ++k) {
    const bool coded = lists && k <= pps_.chroma_qp_offset_list_len_minus1;
    Write(gpr, 0x1310014 + 4 * k,
          coded ? (uint32_t(pps_.cb_qp_offset_list[k]) & 0x1F) | (uint32_t(pps_.cr_qp_offset_list[k]) & 0x1F) << 8 : 0);
  }
  Write(gpr, 0x131002C, sliceWord);
  CLogger::Print("HEVC PIPE:: SliceHeader.all %x\n", sliceWord);
  Write(gpr, 0x1310030, (uint32_t(s.num_ref_idx_l0_active_minus1) & 15) |
                            (uint32_t(s.num_ref_idx_l1_active_minus1) & 15) << 4 | (s.collocated_ref_idx & 15) << 16);
  Start(gpr, context);
  CLogger::Print("- CHEVCController::SetPipe\n");
}

// The programming's context select (the go comes with the start); without
// the micro-controllers' control the transcoder's context bit follows it.
void HevcCore::SelectContext(uint64_t gpr, uint32_t context) {
  Write(gpr, kContextSelect, ContextSelect(context));
  if (p_.mcpuControlOff) Write(gpr, 0x1110128, (Read(gpr, 0x1110128) & ~2u) | (context & 1) << 1);
}

// The fast path: the configuration words, channel constants and weights
// of the last frame stay; only what changes from one P frame to the next
// is written.
void HevcCore::SetPipe4PFrame(uint64_t gpr, const uint8_t* picture, uint32_t context) {
  CLogger::Print("+ CHEVCController::setPipe4PFrame\n");
  SelectContext(gpr, context);
  PerFrameRegisters(gpr, picture, context);
  Start(gpr, context);
  CLogger::Print("- CHEVCController::setPipe4PFrame\n");
}

uint32_t HevcCore::RunHeight(uint32_t startRow, uint32_t contextHeight, uint32_t* asked) const {
  const uint32_t want = contextHeight ? contextHeight : p_.heightMbs;
  const uint32_t height = want < 8 ? 8 : want;
  if (asked) *asked = height;
  const uint32_t h1 = p_.heightMbs < height + startRow + 6 ? p_.heightMbs - startRow : height;
  return ((h1 < 8 ? 8 : h1) + 3) & ~3u;
}

// What every frame writes: reference slots and their fetch records, the
// QP words, rows, source, reconstruction and entropy channels, the
// low-resolution result channels, the Seb5 image.
void HevcCore::PerFrameRegisters(uint64_t gpr, const uint8_t* picture, uint32_t context) {
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  const HevcFrameState& f = frames_[context];
  const uint32_t w = p_.width, h = p_.height;
  // The low-resolution result channels, shifted where the DMA needs it.
  uint32_t even = 0, odd = 0;
  DmaAlignment(w, h, &even, &odd);
  const uint32_t resultSize = LowResResultBytes();
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t address = f.lowResResults[k];
    CLogger::Print("HEVC COMMON:: low_res_results_addr[%d]:%08x\n", int(k), address);
    if (address) Write(gpr, 0x11206CC + 0x40 * k, address + (k % 2 ? odd : even));
    Write(gpr, 0x11206D0 + 0x40 * k, resultSize);
    // The low-resolution statistics of this frame's slot (none without the stage).
    const uint32_t stat = p_.lowResMeEnable ? lrmeStats_[pipeFrames_ % 4][k] : 0;
    Write(gpr, 0x11206D4 + 4 * (context & 1) + 0x40 * k, stat);
    Write(gpr, 0x11206DC + 4 * (context & 1) + 0x40 * k, 0);
  }

  // Reference slots: list 0 in order, then list 1.
  const uint32_t n0 = s.slice_type == 2 ? 0 : uint32_t(s.num_ref_idx_l0_active_minus1 + 1);
  const uint32_t n1 = s.slice_type == 1 ? uint32_t(s.num_ref_idx_l1_active_minus1 + 1) : 0;
  // Search range 6 with two references in each list gives the lists
  // alternate slots (list 0 slots 0 and 2, list 1 slots 1 and 3).
  const bool alternate = f.searchRange == 6 && n0 == 2 && n1 == 2;
  uint32_t slot = 0;
  for (uint32_t list = 0; list < 2; ++list)
    for (uint32_t i = 0; i < (list ? n1 : n0) && slot < 4; ++i, ++slot) {
      const uint32_t at = alternate ? 2 * i + list : slot;
      const uint32_t base = list ? 1908 : 1828;
      const uint32_t word = 0x80000000u | 0x40000000u | i << 16 | list;
      Write(gpr, 0x11E000C + 4 * at, word);
      if (p_.secondUnit) Write(gpr, 0x11F000C + 4 * at, word);
      Write(gpr, kSlotWords + 4 * at, word);
      if (p_.lowResMeEnable)
        Write(gpr, 0x133003C + 4 * at, word);
      else
        Write(gpr, 0x1150114 + 4 * at, 0xC0000000);
      Write(gpr, 0x11E4118 + 4 * at, 0);
      Write(gpr, 0x1110134, 0xDD3FEC);
      Write(gpr, kFetch + 0x40 * at, 0x80000000u | (dmaAttributes_[1] & 0xFFu) << 16 | 0x10000000u);
      if (p_.packedLayout) {
        // The packed layout: the lsb and msb addresses, its stride, the
        // msb plane's end and the layout's descriptor.
        const uint32_t msb = Get32(picture, base + 4 * i);
        Write(gpr, kFetch + 0x40 * at + 0x8, Get32(picture, base + 16 + 4 * i));
        Write(gpr, kFetch + 0x40 * at + 0xC, p_.layoutStride);
        Write(gpr, kFetch + 0x40 * at + 0x10, msb);
        Write(gpr, kFetch + 0x40 * at + 0x14, msb + p_.layoutOffset);
        Write(gpr, kFetch + 0x40 * at + 0x18, 0x2000503);
      } else {
        Write(gpr, kFetch + 0x40 * at + 0xC, Get32(picture, base + 4 * i));
        Write(gpr, kFetch + 0x40 * at + 0x10, (w * 16 + 496) & ~0x1FFu);
      }
      // The chroma plane, and a luma depth above 8 bits its second plane.
      if (p_.chromaFormat != 0) {
        Write(gpr, kFetchChroma + 0x40 * at, 0x80000000u);
        Write(gpr, kFetchChroma + 0x40 * at + 0xC, Get32(picture, base + 32 + 4 * i));
        Write(gpr, kFetchChroma + 0x40 * at + 0x10, ChromaStride());
        if (sps_.bit_depth_luma_minus8 != 0) {
          Write(gpr, 0x11204CC + 0x40 * at, f.secondChromaRefs[list][i]);
          Write(gpr, 0x11204D0 + 0x40 * at, ChromaStride() / 4);
        }
      }
      if (!p_.lowResMeEnable) LowResFetch(gpr, at, f.lowResRefs[list][i], f.searchRange);
      CLogger::Print("HEVC COMMON:: encoder_ref_addr_luma_msb[%d][%d] = 0x%08x lsb = 0x%08x\n", int(list), int(i),
                     Get32(picture, base + 4 * i), Get32(picture, base + 16 + 4 * i));
      CLogger::Print("HEVC COMMON:: encoder_ref_addr_chroma_msb[%d][%d] = 0x%08x lsb = 0x%08x\n", int(list), int(i),
                     Get32(picture, base + 32 + 4 * i), Get32(picture, base + 48 + 4 * i));
      CLogger::Print("HEVC COMMON:: low_res_ref_addr_luma[%d][%d]:%08x\n", int(list), int(i),
                     Get32(picture, base + 64 + 4 * i));
    }
  // The wide search ranges fetch list 0's first reference in the next
  // channel too, when no other reference takes it.
  if (slot == 1 && n0 == 1 && (f.searchRange == 4 || f.searchRange == 5)) {
    const uint32_t first = p_.packedLayout ? 0x8 : 0xC, last = p_.packedLayout ? 0x18 : 0x10;
    for (uint32_t k = 0; k <= last; k += 4)
      if (k == 0 || k >= first) Write(gpr, kFetch + 0x40 + k, Read(gpr, kFetch + k));
  }
  // The references' result channels start; with no reference at all they
  // are parked.
  for (uint32_t k = 0; k < slot; ++k) {
    Write(gpr, 0x11206C0 + 0x80 * k, kGo);
    Write(gpr, 0x1120700 + 0x80 * k, kGo);
  }
  if (slot == 0)
    for (uint32_t k = 0; k < 8; ++k) Write(gpr, 0x11206C0 + 0x40 * k, 0);
  // The slots no reference uses are cleared in the units that take slot
  // words (the wide search ranges keep theirs).
  if (f.searchRange != 4 && f.searchRange != 5)
    for (uint32_t k = slot; k < 4; ++k) {
      Write(gpr, 0x11E000C + 4 * k, 0);
      if (p_.secondUnit) Write(gpr, 0x11F000C + 4 * k, 0);
      Write(gpr, kSlotWords + 4 * k, 0);
    }
  for (uint32_t k = 0; k < 4; ++k) Write(gpr, 0x111000C + 4 * k, Read(gpr, kSlotWords + 4 * k));
  // The second chroma planes' fetch flag words of slots 0 and 1.
  if (p_.chromaFormat != 0 && sps_.bit_depth_luma_minus8 != 0)
    for (uint32_t k = 0; k < 2; ++k) Write(gpr, 0x11204C0 + 0x40 * k, Read(gpr, kFetchChroma + 0x40 * k));
  Write(gpr, 0x1190268, (f.qp & 63) << 20 | (uint32_t(s.num_ref_idx_l0_active_minus1) & 15) << 4 |
                            (uint32_t(s.num_ref_idx_l1_active_minus1) & 15) << 8);
  Write(gpr, 0x1310038, f.qp & 63);

  // Rows: this run's from its start row, the context height as the pipe
  // counts it (a band left of fewer than six rows joins the run).
  HevcFrameState& run = frames_[context];
  const uint32_t init = run.startRow;
  uint32_t height = 0;
  const uint32_t h2 = RunHeight(init, run.contextHeight, &height);
  if (f.fastPath)
    CLogger::Print("HEVC COMMON:: Adjusting contextHeight in MBs new = %d old = %d\n", int(h2), int(height));
  else
    CLogger::Print("HEVC COMMON:: Adjusting contextHeight in MBs new = %d old = %d, init pos = %d \n", int(h2),
                   int(height), int(init));
  run.endCtbRow = init / 2 + h2 / 2 < p_.heightCtbs ? init / 2 + h2 / 2 : p_.heightCtbs;
  Write(gpr, kCurrentRow, init);
  Write(gpr, 0x1190108, init);
  Write(gpr, 0x11E0108, init);
  if (p_.secondUnit) Write(gpr, 0x11F0108, init);
  if (!p_.lowResMeEnable) Write(gpr, 0x1150104, init);
  Write(gpr, kContextHeightRow, h2 & 0x1FC);
  Write(gpr, 0x119010C, h2 & 0x1FC);
  Write(gpr, 0x11E010C, h2 & 0x1FC);
  if (p_.secondUnit) Write(gpr, 0x11F010C, h2 & 0x1FC);
  if (!p_.lowResMeEnable) Write(gpr, 0x1150108, h2 & 0x1FC);
  Write(gpr, kStartRow, init & 0xFFF);
  Write(gpr, kContextHeight, h2 & 0x1FFE);

  // Source, reconstruction, entropy output.
  CLogger::Print("HEVC COMMON:: encoder_addr_src_luma:%08x\n", Get32(picture, kPmSourceLuma));
  CLogger::Print("HEVC COMMON:: encoder_addr_src_chroma:%08x\n", Get32(picture, kPmSourceChroma));
  CLogger::Print("HEVC COMMON:: stride_source_luma:%d, stride_source_chroma:%d\n",
                 int(Get32(picture, kPmSourceLumaStride)), int(Get32(picture, kPmSourceChromaStride)));
  Write(gpr, kSourceLuma, Get32(picture, kPmSourceLuma));
  Write(gpr, kSourceLumaStride, Get32(picture, kPmSourceLumaStride));
  Write(gpr, 0x1120000, kGo);
  // The source's format bits (G from the initialisation's byte 0x2BF3 and
  // the picture's byte 1812, as the H.264 encoder forms them), its offsets
  // (the chroma's by the format: halved across for 4:2:2, both ways for
  // 4:2:0), the fetch attribute word; without the low-resolution stage the
  // pipe's own low-resolution source, started but in the large intra-only
  // mode.
  {
    const uint32_t G = p_.noCropCheck | uint32_t(Get8(picture, 1812)) << 8, offsets = SourceOffsets(picture);
    Write(gpr, 0x1120040, G & 3);
    Write(gpr, 0x1120140, G & 3);
    Write(gpr, 0x1120024, offsets);
    if (p_.chromaFormat != 0) {
      const uint32_t x = offsets & 0xFFFF, y = offsets >> 16;
      Write(gpr, kSourceChroma, Get32(picture, kPmSourceChroma));
      Write(gpr, kSourceChromaStride, Get32(picture, kPmSourceChromaStride));
      Write(gpr, 0x1120080, kGo);
      Write(gpr, 0x11200C0, G >> 2);
      Write(gpr, 0x11200A4, (p_.chromaFormat == 1 ? y / 2 : y) << 16 | (p_.chromaFormat == 3 ? x : x / 2));
    }
    const uint32_t attribute = uint32_t(p_.pixPck) << 16 | (p_.pixelFormat & 0xFF) << 8;
    Write(gpr, 0x112010C, attribute);
    Write(gpr, 0x112000C, attribute);
    Write(gpr, 0x112008C, attribute);
    if (!p_.lowResMeEnable) {
      LowResSource(gpr, picture, Get32(picture, kPmSourceLuma));
      if (!p_.largePicture) Write(gpr, 0x1120100, kGo);
    }
  }
  CLogger::Print("HEVC COMMON:: encoder_addr_dst_luma_msb= 0x%08x lsb = 0x%08x\n", Get32(picture, 2036),
                 Get32(picture, 2040));
  CLogger::Print("HEVC COMMON:: encoder_addr_dst_chroma_msb = 0x%08x lsb = 0x%08x\n", Get32(picture, 2044),
                 Get32(picture, 2048));
  // The large intra-only mode writes no reconstruction (no frame refers to
  // one): its channel takes the attribute alone and stays parked.
  if (p_.largePicture) {
    Write(gpr, kRecon, (dmaAttributes_[1] & 0xFFu) << 16);
  } else {
    Write(gpr, kRecon + 0xC, Get32(picture, 2036));
    if (p_.packedLayout) {
      // The packed layout: the lsb address and its stride, the msb plane's
      // end, a frame's first run the whole plane.
      Write(gpr, kRecon + 0x4, Get32(picture, 2040));
      Write(gpr, kRecon + 0x8, p_.layoutStride);
      Write(gpr, kRecon + 0x10, Get32(picture, 2036) + p_.layoutOffset);
      if (!frames_[context & 1].restart) {
        Write(gpr, kRecon + 0x14, 0);
        Write(gpr, kRecon + 0x18, p_.layoutOffset);
      }
    } else {
      Write(gpr, kRecon + 0x10, (w * 16 + 496) & ~0x1FFu);
    }
    // A resumed frame's reconstruction continues from the words the last
    // pipe completion left.
    if (frames_[context & 1].restart) {
      Write(gpr, kRecon + 0x14, reconWords_[0]);
      Write(gpr, kRecon + 0x18, reconWords_[1]);
    }
    Write(gpr, kRecon, kGo | (dmaAttributes_[1] & 0xFFu) << 16);
  }
  // The packed layout's descriptor, in the large intra-only mode too (0x503
  // with the whole programming, 0x103 on the fast path).
  if (p_.packedLayout) Write(gpr, 0x113026C, (f.fastPath ? 0x103u : 0x503u) | uint32_t(p_.layoutFormat) << 9);
  // The chroma plane, and a luma depth above 8 bits its second plane
  // (started only with its buffer).
  if (p_.chromaFormat != 0 && !p_.largePicture) {
    Write(gpr, kReconChroma + 0xC, Get32(picture, 2044));
    Write(gpr, kReconChroma + 0x10, ChromaStride());
    Write(gpr, kReconChroma, kGo);
    if (sps_.bit_depth_luma_minus8 != 0) {
      Write(gpr, kReconChroma + 0x4C, f.secondChromaRecon);
      Write(gpr, kReconChroma + 0x50, ChromaStride() / 4);
      Write(gpr, kReconChroma + 0x40, f.secondChromaRecon ? kGo : 0u);
    }
  }
  // Without the low-resolution stage the pipe's own low-resolution unit
  // writes the frame's quarter-resolution picture and statistics.
  if (!p_.lowResMeEnable) {
    CLogger::Print("HEVC COMMON:: low_res_scaled_luma_addr :%08x\n", Get32(picture, kPmLowResOwn));
    LowResOutput(gpr, Get32(picture, kPmLowResOwn), init, context);
  }
  // The co-located motion, read from the reference's records for a P or B
  // slice with temporal motion vectors and written into the frame's own;
  // a resumed run from the last CTU before its start row on.
  {
    const uint32_t bytes = ColocatedBytes(), row = f.startRow >> 1;
    const uint32_t o = f.restart && row > 0 ? row * p_.widthCtbs * 32 - 64 : 0;
    CLogger::Print("HEVC COMMON:: encoder_addr_src_colo:%08x\n", f.colocatedIn);
    if (TemporalMvp(s)) Write(gpr, 0x119025C, f.colocatedIn ? 2 : 0);
    if (TemporalMvp(s) && f.colocatedIn) {
      Write(gpr, 0x1120A4C, f.colocatedIn + o);
      Write(gpr, 0x1120A50, bytes - o);
      Write(gpr, 0x1120A40, kGo);
    } else {
      Write(gpr, 0x1120A40, 0);
    }
    for (uint32_t k = 0; k < 8; ++k) {
      Write(gpr, 0x11206C4 + 0x40 * k, 0x2C00010 + 0x100000 * k);
      Write(gpr, 0x11206C8 + 0x40 * k, 0x27C0004 + 0x40000 * k);
    }
    CLogger::Print("HEVC COMMON:: encoder_addr_dst_colo:%08x\n", f.colocated);
    if (f.colocatedOut) {
      Write(gpr, 0x113038C, f.colocatedOut + o);
      Write(gpr, 0x1130390, bytes - o);
      Write(gpr, 0x1130380, kGo);
      Write(gpr, 0x1130398, 0);
    } else {
      Write(gpr, 0x1130390, 64);
      Write(gpr, 0x1130380, 0);
    }
  }
  // The neighbour channels, read and written back from the same two
  // buffers, started for pictures taller than four macroblock rows (each
  // only with its buffer); a resumed run reads the half row before its
  // start row and writes from it (a resumed run starts at row 8 or later:
  // the context height is at least 8).
  CLogger::Print("HEVC COMMON:: encoder_addr_src_nbr_info:%08x\n", f.nbrInfo);
  CLogger::Print("HEVC COMMON:: encoder_addr_src_nbr_pixels:%08x\n", f.nbrPixels);
  CLogger::Print("HEVC COMMON:: encoder_addr_dst_nbr_info:%08x\n", f.nbrInfo);
  CLogger::Print("HEVC COMMON:: encoder_addr_dst_nbr_pixels:%08x\n", f.nbrPixels);
  {
    const uint32_t P = p_.widthCtbs, Z = p_.chromaSizeFactor, R = f.restart ? f.startRow >> 2 : 0;
    const uint32_t before = R - 1;
    Write(gpr, 0x1120A98, f.restart ? P * before * 192 : 0);
    Write(gpr, 0x1120A94, f.restart ? P * 192 : 0);
    Write(gpr, 0x1120AD8, f.restart ? Z * P * before : 0);
    Write(gpr, 0x1120AD4, f.restart ? Z * P : 0);
    Write(gpr, 0x1130618, f.restart ? P * R * 192 : 0);
    Write(gpr, 0x1130614, f.restart ? P * 192 : 0);
    Write(gpr, 0x1130658, f.restart ? R * P * Z : 0);
    Write(gpr, 0x1130654, f.restart ? Z * P : 0);
    Write(gpr, 0x1120A8C, f.nbrInfo);
    Write(gpr, 0x1120ACC, f.nbrPixels);
    Write(gpr, 0x113060C, f.nbrInfo);
    Write(gpr, 0x113064C, f.nbrPixels);
    Write(gpr, 0x1120A90, p_.halfRowLumaOffset);
    Write(gpr, 0x1120AD0, p_.halfRowChromaOffset);
    Write(gpr, 0x1130610, p_.halfRowLumaOffset);
    Write(gpr, 0x1130650, p_.halfRowChromaOffset);
    const bool tall = (h + 15) / 16 > 4;
    Write(gpr, 0x1120A80, tall && f.nbrInfo ? 0x90000001u : 0u);
    Write(gpr, 0x1120AC0, tall && f.nbrPixels ? kGo : 0u);
    Write(gpr, 0x1130600, tall && f.nbrInfo ? kGo : 0u);
    Write(gpr, 0x1130640, tall && f.nbrPixels ? kGo : 0u);
  }
  for (uint32_t k = 0; k < 2; ++k) {
    CLogger::Print("HEVC COMMON:: encoder_addr_entropy[%d][%d]:%08x\n", int(context), int(k),
                   p_.entropy[2 * context + k]);
    Write(gpr, kPipeEntropy + 0x40 * k + 0xC, p_.entropy[2 * context + k]);
    Write(gpr, kPipeEntropy + 0x40 * k + 0x10, p_.entropySize[2 * context + k]);
    Write(gpr, kPipeEntropy + 0x40 * k, kGo);
  }

  // The firmware-data and per-macroblock statistics channels, from the
  // run's first CTU row.
  if (f.fwData) {
    const uint32_t size = FwDataSize(f.fwDataRecord);
    const uint32_t address =
        f.fwData + (f.restart ? ((init + 1) >> 1) * f.fwDataRecord * ((p_.widthMbs + 1) >> 1) : 0);
    CLogger::Print("HEVC COMMON:: encoder_addr_fw_data sz:%08x struct size %d\n", size, f.fwDataRecord);
    Write(gpr, 0x1120B18, f.fwDataRecord);
    Write(gpr, 0x1120B0C, address);
    Write(gpr, 0x1120B10, size);
    Write(gpr, 0x1120B00, kGo);
  } else {
    Write(gpr, 0x1120B18, 1024);
    Write(gpr, 0x1120B10, 64);
    Write(gpr, 0x1120B00, 0);
  }
  if (f.statsDma) {
    const uint32_t address = f.statsDma + (f.restart ? ((init + 1) >> 1) * 624 * ((p_.widthMbs + 1) >> 1) : 0);
    CLogger::Print("HEVC COMMON:: stats_DMA_addr:%08x\n", address);
    CLogger::Print("HEVC COMMON:: statsDMABufferSz:%08x\n", StatsDmaSize());
    Write(gpr, 0x113070C, address);
    Write(gpr, 0x1130710, StatsDmaSize());
    Write(gpr, 0x1130700, kGo);
  } else {
    Write(gpr, 0x1130710, 64);
    Write(gpr, 0x1130700, 0);
  }

  // The syntax-element builder's picture size and slice map.
  Write(gpr, kSeb5 + 20, h / 8);
  Write(gpr, kSeb5 + 24, w / 8);
  Write(gpr, kSeb5 + 64, f.ctusPerSlice);
  Write(gpr, kSeb5 + 68, s.rowsPerSlice);
  Write(gpr, kSeb5 + 72, f.rowsPerSegment);
  Write(gpr, kSeb5 + 76, h2 & 0x1FFE);
  Write(gpr, kSeb5 + 80, init);
  Write(gpr, kSeb5 + 116, f.slices);
  if (f.slices >= 2)
    for (uint32_t i = 0; i < kSliceMapRows; i += 4) {
      uint32_t word;
      std::memcpy(&word, s.slices_map_rows + i, 4);
      Write(gpr, kSeb5 + 120 + i, word);
    }
}

void HevcCore::Start(uint64_t gpr, uint32_t context) {
  SetFwParams(gpr, context);
  if (p_.mcpuEnable) ConfigureMcpuImages(gpr, context);
  // The global vectors after the motion estimation's words clear them;
  // the slice's own weights unless the stage computed the frame's (the
  // fast path keeps the last frame's).
  const HevcFrameState& f = frames_[context];
  if (p_.lowResMeEnable) ProgramGlobalMotion(gpr, f.frameNumber);
  if (!f.fastPath && !(p_.lowResMeEnable && StageWeighted(f.frameNumber))) SliceWeights(gpr, context);
  // Without the low-resolution stage the pipe runs its search unit, except
  // in the large intra-only mode.
  uint32_t enables = Read(gpr, kUnitEnables) | 1u << 5;
  if (!p_.lowResMeEnable) enables = p_.largePicture ? enables & ~2u : enables | 2u;
  Write(gpr, kUnitEnables, enables);
  Write(gpr, 0x1350200, 3);
  Write(gpr, kContextSelect, ContextSelect(context) | 1);
  if (p_.mcpuEnable) {
    // Under `mcpuControlOff` the controller enables the six micro-controllers itself.
    if (p_.mcpuControlOff) {
      static const uint32_t kControls[] = {0x1188008, 0x1168008, 0x1328008, 0x1368008, 0x1388008, 0x13C8008};
      for (uint32_t a : kControls) Write(gpr, a, 1);
    }
  } else {
    ConfigureNoMcpus(gpr, context);
  }
  // A P or B slice starts the reference units (the second instance with
  // them when the initialisation names it).
  if (slice_[context & 1].slice_type != 2) {
    static const uint32_t kUnitBases[] = {0x11E0000, 0x11F0000};
    for (uint32_t b : kUnitBases) {
      if (b == 0x11F0000 && !p_.secondUnit) continue;
      Write(gpr, b + 0x104, 1);
      Write(gpr, b + 0x4110, 1);
      Write(gpr, b + 0x8110, 1);
    }
    for (uint32_t b : kUnitBases) {
      if (b == 0x11F0000 && !p_.secondUnit) continue;
      Write(gpr, b + 0x100, 3);
      Write(gpr, b + 0x4100, 3);
      Write(gpr, b + 0x8100, 3);
    }
  }
}

uint32_t HevcCore::TranscodeStart(uint64_t gpr, uint32_t context) {
  if (context > 1) return kBadParameter;
  const HevcFrameState& f = frames_[context];
  // The engines' reset: their byte counters start from 0.
  CLogger::Print(" + DAVEVCommonController::ProcessTranscodeReset thread:%ld codec_type %d\n", Task(),
                 int(kCodecHevc));
  const uint32_t reset = Read(gpr, 0x1050000);
  Write(gpr, 0x1050000, reset | 1u << 6);
  Write(gpr, 0x1050000, reset & ~(1u << 6));
  Write(gpr, 0x1050000, reset | 1u << 11);
  Write(gpr, 0x1050000, reset & ~(1u << 11));
  Write(gpr, kEngine0 + 0x20, 0);
  Write(gpr, kEngine0 + kEngineStride + 0x20, 0);
  CLogger::Print(" - DAVEVCommonController::ProcessTranscodeReset\n");
  if (f.status != kOk) {
    // Refused at its pipe start: the stage runs with no output.
    Write(gpr, 0x1130550, 0);
    Write(gpr, 0x12EA080, 3);
    return f.status;
  }
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  // A new frame starts its output at the buffer's start; a restarted one
  // continues at the next multiple of 64 bytes, the padding booked to the
  // slice before it.
  const bool resumed = f.restart && xc_.frameNumber == f.frameNumber;
  if (!resumed) {
    xc_ = HevcTranscodeState{f.frameNumber, 0, 0, 0, 0, 0, 0};
    CLogger::Print("set buffers contextID %d index %d pPicParams->sOutput.Coded 0x%08x "
                   "EncCommParams.bitstream_addr_dst[index] 0x%08x\n",
                   int(context), int(f.outputIndex), unsigned(f.output),
                   unsigned(f.outputIndex < 5 ? p_.coded[f.outputIndex] : 0));
  } else {
    const uint32_t aligned = (xc_.written + 63) & ~63u;
    xc_.padding = aligned - xc_.written;
    xc_.written = aligned;
    CLogger::Print("restart transcode contextID %d bitstreamAddr 0x%08x, bytes_to_be_removed: %d\n", int(context),
                   unsigned(f.output + xc_.written), int(xc_.padding));
  }
  // What both engines share: the CTU information and the entropy buffers.
  const uint32_t stride = ((((p_.width + 31) >> 3) & ~3u) + 127) & ~127u;
  static const uint32_t kCtuInfo[] = {kCtuInfoIn, kCtuInfoOut};
  // A resumed run's CTU information continues one picture row of CTU
  // records on; the channels keep their low six bits.
  const uint32_t resumeStride = resumed ? (4 * p_.widthCtbs + 127) & ~127u : 0;
  for (uint32_t b : kCtuInfo) {
    Write(gpr, b + 0xC, f.ctuInfo);
    Write(gpr, b + 0x10, stride);
    Write(gpr, b + 0x18, 0);
    Write(gpr, b, kGo);
    Write(gpr, b + 0x14, (resumeStride & ~0x3Fu) | (Read(gpr, b + 0x14) & 0x3F));
  }
  for (const auto& c : kTranscodeChannelConstants) Write(gpr, c[0], c[1]);
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t b = kXcEntropy + 0x40 * k;
    Write(gpr, b + 0xC, p_.entropy[2 * context + k]);
    Write(gpr, b + 0x10, p_.entropySize[2 * context + k]);
    CLogger::Print("HEVC:: encoder_addr_entropy[%d][%d]:%08x\n", int(context), int(k),
                   unsigned(p_.entropy[2 * context + k]));
    Write(gpr, b, kGo);
    Write(gpr, b + 0x1C + 4 * context, Read(gpr, b + 0x1C + 4 * context) & 0x3F);
  }
  Write(gpr, kUnitEnables, Read(gpr, kUnitEnables) | 1u << 6);
  // A resumed run at a segment start carries on from the entropy state
  // the frame's last run kept.
  const uint32_t restartRow = f.startRow / 2;
  if (f.restart && (f.rowsPerSegment == 0 || restartRow % f.rowsPerSegment == 0)) {
    Write(gpr, kEntropySliceWord, savedEntropy_[kEntropyStateWords]);
    for (uint32_t i = 0; i < kEntropyStateWords; ++i) Write(gpr, kEntropyState + 4 * i, savedEntropy_[i]);
  }
  const uint32_t qp = f.qp;
  for (uint32_t e = 0; e < 2; ++e) {
    const uint32_t b = kEngine0 + kEngineStride * e;
    Write(gpr, b + 0x328, 0);
    Write(gpr, b + 0x00C, ((p_.width + 15) / 16 & 0x1FFF) | ((p_.height + 15) / 16 & 0x1FFF) << 16);
    Write(gpr, b + 0x010, p_.sequenceWord);
    Write(gpr, b + 0x014, p_.pictureWord | uint32_t(pps_.entropy_coding_sync_enabled_flag & 1) << 31);
    Write(gpr, b + 0x024, (uint32_t(s.num_ref_idx_l0_active_minus1) & 15) |
                              (uint32_t(s.num_ref_idx_l1_active_minus1) & 15) << 4);
    Write(gpr, b + 0x028, (sps_.bit_depth_luma_minus8 & 15) | (sps_.bit_depth_chroma_minus8 & 15) << 4);
    const uint32_t t = kTemp + 64 * e;
    Write(gpr, t + 12, f.temporary[e]);
    Write(gpr, t + 16, f.outputSize / 2);
    Write(gpr, t + 36, 0);
    Write(gpr, t + 24, (f.outputSize / 52) & 0x7FFFFC0);
    Write(gpr, t, kGo);
    Write(gpr, b + 0x018, (f.startRow + 2 * e) & 0xFFF);
    if (e == 1) {
      uint32_t word = Read(gpr, b + 0x324) & ~0x01FFFF00u;
      word |= (s.slice_sao_luma_flag & 1u) << 8 | (s.slice_sao_chroma_flag & 1u) << 9 | (s.slice_type & 3) << 10 |
              (s.mvd_l1_zero_flag & 1u) << 12 | (qp & 63) << 13 | ((5 - s.five_minus_max_num_merge_cand) & 7) << 20 |
              (s.cabac_init_flag & 1u) << 23;
      if (s.rowsPerSlice == 1 || s.rowsPerSegment == 1) word |= 1u << 19;
      Write(gpr, b + 0x324, word);
    } else {
      Write(gpr, b + 0x324, Read(gpr, b + 0x324) | 1u << 19);
    }
    Write(gpr, b + 0x004, Read(gpr, b + 0x004) | 3u << 25);
    Write(gpr, b + 0x328, 0);
  }
  // The run's rows go to the stitching task as they are written, from
  // where the frame's output stands (a resumed run after its padding),
  // within the room the output buffer has left; the flags its interrupt
  // handlers set start clear. The task takes one size a row: rows that
  // fixed-size slices split are stitched after the run.
  taskStitching_ = stitchTask_ && pioFlags_ && pioWait_ && !p_.mcpuControlOff && f.endCtbRow > f.startRow / 2 &&
                   xc_.written <= f.outputSize && f.ctusPerSlice % p_.widthCtbs == 0;
  if (taskStitching_)
    for (volatile uint8_t& b : pioFlags_->flag) b = 0;
  Write(gpr, 0x1110128, (context & 1) << 1 | 1);
  Write(gpr, kEngine0, 3);
  Write(gpr, kEngine0 + kEngineStride, 3);
  CLogger::Print("HEVC:: XC SourceGo.all %d\n", 3);
  if (taskStitching_)
    stitchTask_->Start(f.output + xc_.written, f.temporary[0], f.temporary[1], f.endCtbRow - f.startRow / 2,
                       f.outputSize - xc_.written);
  return kOk;
}

uint32_t HevcCore::TranscodeDone(uint64_t gpr, uint32_t context, const uint32_t* sizes, uint32_t sizeCount,
                                 bool transcoderError, davev_common::HostMemoryPort* host) {
  HevcFrameState& f = frames_[context & 1];
  xcFrameDone_[context & 1] = true;
  // The stitching task's rows are in place (or it failed) before anything
  // reads the output.
  bool taskFailed = false;
  taskStitched_ = false;
  if (taskStitching_) {
    taskStitching_ = false;
    pioFellBack_ = false;
    taskFailed = stitchTask_->Wait();
    taskStitched_ = !taskFailed;
    if (taskStitched_) CLogger::Print("Stitched bitstreams during XC\n");
  }
  if (f.status != kOk) return f.status;  // refused at its pipe start: nothing coded
  const uint32_t first = f.startRow / 2, rows = f.endCtbRow - first;
  xcFrameDone_[context & 1] = f.endCtbRow == p_.heightCtbs;
  uint32_t status = kOk;
  const uint32_t bytes[2] = {Read(gpr, kEngine0 + 0x20), Read(gpr, kEngine0 + kEngineStride + 0x20)};
  const uint32_t done = (Read(gpr, kEngine0 + 0x284) + Read(gpr, kEngine0 + kEngineStride + 0x284)) & 0xFFFF;
  CLogger::Print("CHEVCController::ProcessHevcTranscodeDone:: Encoder %d frame_num %d size %d\n", int(context & 1),
                 int(f.frameNumber), int(bytes[0] + bytes[1]));
  CLogger::Print("ProcessHevcTranscodeDone currMbRow %d pic_height_in_mbs %d frame_done %d\n",
                 int(f.startRow + 2 * done), int(p_.heightMbs), int(xcFrameDone_[context & 1]));
  // Fixed-size slices: the sizes are the rows' parts; the rows' own sizes
  // come from them.
  const uint32_t* given = sizes;
  const uint32_t givenCount = sizeCount;
  if (f.ctusPerSlice != 0) {
    const bool parts = sizes && RowParts(sizes, sizeCount, first, rows, f);
    sizes = parts ? rowSizes_ : nullptr;
    sizeCount = parts ? rows : 0;
  }
  if (sizes && f.ctusPerSlice != 0) {
    // The slices' positions: where each one's first part starts.
    CLogger::Print("slice count %d\n", int(f.slices));
    const uint32_t total = p_.widthCtbs * p_.heightCtbs;
    uint32_t taken[2] = {0, 0};
    uint64_t at = 0;
    for (uint32_t k = 0; k < f.slices; ++k) {
      CLogger::Print("slice pos %d\n", int(at));
      const uint32_t to = k + 1 == f.slices ? total : f.ctusPerSlice * (k + 1);
      for (uint32_t ctb = f.ctusPerSlice * k; ctb < to; ctb = (ctb / p_.widthCtbs + 1) * p_.widthCtbs)
        at += NextRowPart(ctb / p_.widthCtbs, first, taken);
    }
  } else if (sizes && sizeCount == rows) {
    // The run's slice positions: where each slice segment's data starts.
    uint32_t segments = 0;
    for (uint32_t r = first; r < f.endCtbRow; r = SegmentEnd(slice_[context & 1], r, f.endCtbRow, f.rowsPerSegment))
      ++segments;
    CLogger::Print("slice count %d\n", int(segments));
    uint64_t at = 0;
    for (uint32_t r = first; r < f.endCtbRow;) {
      CLogger::Print("slice pos %d\n", int(at));
      const uint32_t next = SegmentEnd(slice_[context & 1], r, f.endCtbRow, f.rowsPerSegment);
      for (; r < next; ++r) at += sizes[r - first];
    }
  }
  if (given) {
    CLogger::Print("size count %d\n", int(givenCount));
    const uint32_t shown = f.ctusPerSlice != 0 ? rows + f.slices : rows;
    for (uint32_t i = 0; i < givenCount && i < shown; ++i) CLogger::Print("size %d\n", int(given[i]));
  }
  if (transcoderError || (Read(gpr, kEngine0 + 8) & kEngineError) || (Read(gpr, kEngine0 + kEngineStride + 8) & kEngineError))
    status = kTranscoderError;
  // One size per row, in picture order, adding up to each engine's bytes.
  if (done != rows || !sizes || sizeCount != rows) status = kTranscoderError;
  if (status == kOk) {
    uint64_t sum[2] = {0, 0};
    for (uint32_t r = 0; r < rows; ++r) sum[r & 1] += sizes[r];
    if (sum[0] != bytes[0] || sum[1] != bytes[1]) status = kTranscoderError;
  }
  // An engine that wrote beyond its half of the output buffer lost rows.
  if (status == kOk && (bytes[0] > f.outputSize / 2 || bytes[1] > f.outputSize / 2)) status = kOverflow;
  // The room left: the earlier runs' bytes and this run's padding count.
  uint64_t total = 0;
  for (uint32_t r = 0; status == kOk && r < rows; ++r) total += sizes[r];
  if (status == kOk && xc_.written + total > f.outputSize) {
    CLogger::Print("bitstream size overflow, buffer size: %d, bitstream size: %d\n", int(f.outputSize),
                   int(xc_.written + total));
    status = kOverflow;
  }
  if (status == kOk && taskFailed) {
    // The task cancelled its copies: the processor copies the rows.
    pioFellBack_ = true;
    status = CpuStitch(sizes, rows, f.output + xc_.written, f, host);
  } else if (status == kOk && !taskStitched_) {
    status = Stitch(gpr, sizes, rows, f.output + xc_.written, f, host);
  }
  if (status == kOk && xc_.padding && xc_.records > 0) {
    // The padding in front of this run ends the slice before it.
    const uint32_t record = f.codedHeader + kSliceRecordAt + kSliceRecordSize * (xc_.records - 1);
    uint8_t b[4] = {};
    uint32_t size = 0;
    if (host->CopyFromHost(record + kSliceSize, b, 4)) std::memcpy(&size, b, 4);
    PutHost(host, record, kSliceSize, size + xc_.padding);
    const uint8_t removed = uint8_t(xc_.padding);
    host->CopyToHost(record + kSliceRemoved, &removed, 1);
    xc_.padding = 0;
  }
  const uint32_t recordsBefore = xc_.records;
  if (status == kOk) status = WriteSliceHeadersHevc(gpr, sizes, first, f.endCtbRow, context & 1, host);
  if (status == kOk) {
    CLogger::Print("[last]: slice_count = %d, remove = %d\n", int(xc_.records), 0);
    CLogger::Print("slice count is:%d\n", int(xc_.records - recordsBefore));
    for (uint32_t k = recordsBefore; k < xc_.records; ++k)
      CLogger::Print("slice %d offset %d\n", int(k), int(sliceOffsets_[k - recordsBefore]));
    xc_.written += uint32_t(total);
  }
  PutHost(host, f.codedHeader, 64, p_.headerBits);
  PutHost(host, f.codedHeader, kCodedFrameNumber, f.frameNumber);
  PutHost(host, f.codedHeader, kCodedFrameType, f.frameType);
  PutHost(host, f.codedHeader, 80, f.nonReference);
  // Rate control counts the frame's bits; the stream's first IDR also the
  // parameter sets' payload (their lengths less the bits that are not). A
  // frame coded in several runs is counted once, after its last run, with
  // the bits and SATD sums of all its runs: its QP was decided once.
  // Each cabac_zero_word the frame's record asks the host to append is
  // three bytes of the stream.
  uint32_t zeroWords = 0;
  {
    uint8_t b[4] = {};
    if (host->CopyFromHost(f.codedHeader + kCodedZeroWords, b, 4)) std::memcpy(&zeroWords, b, 4);
  }
  xc_.bits += uint32_t(8 * (3 * uint64_t(zeroWords) + bytes[0] + bytes[1]));
  if (f.frameType == davev_rc::kFrameIdr && headerCharge_) {
    xc_.bits += p_.headerBits - (vps_.epc + sps_.epc + pps_.epc);
    headerCharge_ = false;
  }
  xc_.satdIntra += f.satdIntra;
  xc_.satdInter += f.satdInter;
  transcodeBits_ = xc_.bits;
  CLogger::Print("CHEVCController:: XCode bitsFromTranscode %d transcode_frame_num %d thisslicelen %d\n",
                 int(transcodeBits_), int(codedFrames_), int(headerBits_));
  // With the pipe's bits counted, a frame that may come in parts (split
  // over both contexts, or given a context height) says whether this run
  // finished it.
  if (p_.useCavlcBits && (p_.copyFromOtherContext || f.contextHeight != 0))
    CLogger::Print(f.endCtbRow == p_.heightCtbs ? "frame done!\n" : "frame not done!\n");
  {
    // The last CTU row finished and the slice it belongs to.
    const uint32_t row = f.startRow / 2 + done;
    CLogger::Print("xcode Done: currCtuRow = %d, curr_slice_number  = %d \n", int(row == 0 ? 0 : row - 1),
                   int(row == 0 ? 0 : SliceOf(slice_[context & 1], row - 1)));
  }
  if (p_.verbose & 0x80) DebugStats(f.codedHeader, host);
  if (f.endCtbRow != p_.heightCtbs) return status;
  if (rcReady_ && p_.rcFlag == 1) {
    rc_.SetCurrentClient(f.rcClient);  // the frame's bits go to its own pass's client
    davev_rc::sCRCStatPerFrame stats{};
    stats.bitsFromTranscode = transcodeBits_;
    stats.complexityA = xc_.satdIntra;
    stats.complexityB = xc_.satdInter;
    rc_.UpdateBits(f.frameNumber, davev_rc::kEngineTranscode, stats.bitsFromTranscode);
    CLogger::Print("CHEVCController:: XCode frame_num = %d rcStatsParam.bitsFromTranscode = %d\n", int(f.frameNumber),
                   int(stats.bitsFromTranscode));
    // Without `bUseCAVLCBits` the frame's bits go into the rate model here,
    // by the slice type as the frame's slice header has it (a B frame's
    // bits are a B frame's); with it the pipe's end accounted them and this
    // count replaces its estimate.
    if (!p_.useCavlcBits)
      rc_.Accumulate(RcSliceType(slice_[context & 1]), f.frameNumber, pass_[f.rcClient & 1].codedFrames, stats);
  }
  ++codedFrames_;
  ++pass_[f.rcClient & 1].codedFrames;
  return status;
}

bool HevcCore::RowParts(const uint32_t* sizes, uint32_t count, uint32_t first, uint32_t rows, const HevcFrameState& f) {
  // Fixed-size slices are coded in one run of the whole picture.
  if (first != 0 || rows != p_.heightCtbs || rows > kSliceMapRows) return false;
  // A row has one part, and one more for each slice that starts inside it.
  const uint32_t wc = p_.widthCtbs;
  uint32_t parts[2] = {0, 0};
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t n = 1;
    for (uint32_t k = 1; k < f.slices; ++k) {
      const uint32_t at = f.ctusPerSlice * k;
      if (at > (first + r) * wc && at < (first + r + 1) * wc) ++n;
    }
    parts[r & 1] += n;
  }
  if (count != parts[0] + parts[1] || count > sizeof rowParts_ / sizeof rowParts_[0]) return false;
  // The merge undone: engine 0's parts first, engine 1's after them.
  uint32_t i = 0, j = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const bool zero = i < parts[0] && (j >= parts[1] || k % 2 == 0);
    if (zero)
      rowParts_[i++] = sizes[k];
    else
      rowParts_[parts[0] + j++] = sizes[k];
  }
  rowPartCount_[0] = parts[0];
  rowPartCount_[1] = parts[1];
  uint32_t taken[2] = {0, 0};
  for (uint32_t r = 0; r < rows; ++r) rowSizes_[r] = 0;
  for (uint32_t k = 0; k < f.slices; ++k) {
    const uint32_t total = wc * p_.heightCtbs, to = k + 1 == f.slices ? total : f.ctusPerSlice * (k + 1);
    for (uint32_t ctb = f.ctusPerSlice * k; ctb < to; ctb = (ctb / wc + 1) * wc)
      rowSizes_[ctb / wc - first] += NextRowPart(ctb / wc, first, taken);
  }
  return true;
}

uint32_t HevcCore::NextRowPart(uint32_t row, uint32_t first, uint32_t taken[2]) const {
  const uint32_t e = (row - first) & 1;
  if (taken[e] >= rowPartCount_[e]) return 0;
  return rowParts_[(e ? rowPartCount_[0] : 0) + taken[e]++];
}

void HevcCore::SetPioStitching(_sStitchingFlagsType* flags, StitchWait* wait, uint32_t spins) {
  pioFlags_ = flags;
  pioWait_ = wait;
  pioSpins_ = spins;
}

// The rows into the output buffer in picture order, even rows from engine
// 0's buffer and odd rows from engine 1's: by PIO DMA when it is there,
// the processor copying after a DMA error.
uint32_t HevcCore::Stitch(uint64_t gpr, const uint32_t* sizes, uint32_t rows, uint32_t to, const HevcFrameState& f,
                          davev_common::HostMemoryPort* host) {
  pioFellBack_ = false;
  if (pioFlags_ && pioWait_ && !p_.mcpuControlOff) {
    bool failed = false;
    const uint32_t status = PioStitch(gpr, sizes, rows, to, f, &failed);
    if (!failed) return status;
    pioFellBack_ = true;
  }
  return CpuStitch(sizes, rows, to, f, host);
}

uint32_t HevcCore::PioStitch(uint64_t gpr, const uint32_t* sizes, uint32_t rows, uint32_t to, const HevcFrameState& f,
                             bool* failed) {
  volatile uint8_t* flag = pioFlags_->flag;
  flag[kFlagDmaError] = 0;
  flag[kFlagDmaDone] = 0;
  CLogger::Print("Start stitching bitstreams post XC\n");
  uint32_t at[2] = {f.temporary[0], f.temporary[1]};
  uint32_t spins = 0;
  uint32_t free = Read(gpr, pio_dma::kStatus) & 0x3F;
  for (uint32_t r = 0; r < rows && !flag[kFlagDmaError]; ++r) {
    while (free == 0 && !flag[kFlagDmaError]) {
      if (++spins > pioSpins_) break;
      pioWait_->Spin();
      free = Read(gpr, pio_dma::kStatus) & 0x3F;
    }
    if (free == 0 || flag[kFlagDmaError]) break;
    SetPIODMA(gpr, to, at[r & 1], sizes[r], r + 1 == rows);
    at[r & 1] += sizes[r];
    to += sizes[r];
    --free;
  }
  if (flag[kFlagDmaError]) CLogger::Print("PIODMA error IRQ received\n");
  while (!flag[kFlagDmaError] && !flag[kFlagDmaDone] && spins <= pioSpins_) {
    ++spins;
    pioWait_->Spin();
  }
  if (flag[kFlagDmaError]) {
    CLogger::Print("Received error signal\n");
    CancelPIODMA(gpr, *pioWait_, pioSpins_);
    *failed = true;
    return kOk;
  }
  if (!flag[kFlagDmaDone]) {
    // The copies did not finish in time: what they wrote cannot be trusted.
    CLogger::Print("PIO DMA stitch did not finish\n");
    CancelPIODMA(gpr, *pioWait_, pioSpins_);
    return kTranscoderError;
  }
  return kOk;
}

uint32_t HevcCore::CpuStitch(const uint32_t* sizes, uint32_t rows, uint32_t to, const HevcFrameState& f,
                             davev_common::HostMemoryPort* host) {
  uint32_t at[2] = {f.temporary[0], f.temporary[1]};
  uint8_t chunk[1024];
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t e = r & 1, n = sizes[r];
    for (uint32_t done = 0; done < n;) {
      const uint32_t part = n - done < sizeof chunk ? n - done : uint32_t(sizeof chunk);
      if (!host->CopyFromHost(at[e] + done, chunk, part) || !host->CopyToHost(to + done, chunk, part))
        return kTranscoderError;
      done += part;
    }
    at[e] += n;
    to += n;
  }
  return kOk;
}

// Every slice segment's header with the entry points the row sizes give,
// into the slice's header buffer; the slice records.
uint32_t HevcCore::WriteSliceHeadersHevc(uint64_t gpr, const uint32_t* sizes, uint32_t firstRow, uint32_t endRow,
                                         uint32_t context,
                                         davev_common::HostMemoryPort* host) {
  HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  const HevcFrameState& f = frames_[context];
  std::memcpy(reinterpret_cast<uint8_t*>(&rps_) + kSliceRpsAt, sliceRps_[context], kSliceRpsBytes);
  if (!rps_.short_term_ref_pic_set_sps_flag) rps_.sets[rps_.num_short_term_ref_pic_sets] = rps_.slice_set;
  davev_syntax::HEVC_RPS view(&rps_);
  view.updateNumPocTotalCurr();
  uint32_t index = xc_.records;
  headerBits_ = 0;
  uint32_t offset = 0;
  if (f.ctusPerSlice != 0) {
    // Fixed-size slices, each independent from its first CTU: its entry
    // points the parts of the rows it covers to their ends.
    const uint32_t wc = p_.widthCtbs, total = wc * p_.heightCtbs;
    uint32_t taken[2] = {0, 0};
    for (uint32_t k = 0; k < f.slices; ++k, ++index) {
      if (index >= kSliceRecords) return kBadParameter;
      const uint32_t from = f.ctusPerSlice * k, to = k + 1 == f.slices ? total : from + f.ctusPerSlice;
      uint32_t parts = 0, appended = 0, largest = 0, data = 0;
      for (uint32_t ctb = from; ctb < to; ++parts) {
        const uint32_t rowEnd = (ctb / wc + 1) * wc;
        const uint32_t size = NextRowPart(ctb / wc, firstRow, taken);
        data += size;
        if (rowEnd <= to && appended < davev_syntax::kEntryPoints) {
          s.entry_point_size[appended++] = size;
          if (size > largest) largest = size;
        }
        ctb = rowEnd;
      }
      s.num_entry_point_offsets = parts - 1;
      s.offset_len_minus1 = BitLength(largest);
      CLogger::Print("Pos: %d, numEntryPointOffsets: %d offset_len_minus1 %d\n", int(from),
                     int(s.num_entry_point_offsets), int(s.offset_len_minus1));
      for (uint32_t i = 0; i < s.num_entry_point_offsets; ++i)
        CLogger::Print("\t%d : %d\n", int(i), int(s.entry_point_size[i]));
      s.first_slice_segment_in_pic_flag = from == 0;
      s.dependent_slice_segment_flag = 0;
      s.slice_segment_address = from;
      if (uint32_t status = PutSliceHeader(context, index, data, &offset, &view, host); status != kOk) return status;
    }
  }
  for (uint32_t r = firstRow; f.ctusPerSlice == 0 && r < endRow; ++index) {
    if (index >= kSliceRecords) return kBadParameter;
    const uint32_t next = SegmentEnd(s, r, endRow, f.rowsPerSegment);
    const uint32_t* z = sizes + (r - firstRow);
    s.num_entry_point_offsets = next - r - 1;
    uint32_t largest = 0, data = z[next - r - 1];
    for (uint32_t i = 0; i + r + 1 < next; ++i) {
      s.entry_point_size[i] = z[i];
      data += z[i];
      if (z[i] - 1 > largest) largest = z[i] - 1;
    }
    // A largest offset of 0 still takes one bit.
    const uint32_t len = BitLength(largest);
    s.offset_len_minus1 = len == 0 ? 0 : len - 1;
    CLogger::Print("Row: %d, numEntryPointOffsets: %d offset_len_minus1 %d\n", int(r),
                   int(s.num_entry_point_offsets), int(s.offset_len_minus1));
    const uint32_t address = r * p_.widthCtbs;
    s.first_slice_segment_in_pic_flag = address == 0;
    // The engines start a slice at a resumed run's first row, whatever the
    // map says of the row above: its header is an independent one.
    s.dependent_slice_segment_flag =
        address != 0 && !(f.restart && r == firstRow) && SliceOf(s, r) == SliceOf(s, r - 1);
    s.slice_segment_address = address;
    if (uint32_t status = PutSliceHeader(context, index, data, &offset, &view, host); status != kOk) return status;
    // At a segment start the transcoder's entropy state is kept, for a run
    // that resumes the frame at such a row (a slice is one segment when
    // no rows per segment are given).
    if (f.rowsPerSegment == 0 || r % f.rowsPerSegment == 0) {
      for (uint32_t i = 0; i < kEntropyStateWords; ++i) savedEntropy_[i] = Read(gpr, kEntropyState + 4 * i);
      savedEntropy_[kEntropyStateWords] = Read(gpr, kEntropySliceWord);
    }
    r = next;
  }
  xc_.records = index;
  // A record of size 0 ends the list.
  if (index < kSliceRecords) PutHost(host, f.codedHeader, kSliceRecordAt + kSliceRecordSize * index, 0);
  return kOk;
}

uint32_t HevcCore::PutSliceHeader(uint32_t context, uint32_t index, uint32_t data, uint32_t* offset,
                                  davev_syntax::HEVC_RPS* view, davev_common::HostMemoryPort* host) {
  HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  const HevcFrameState& f = frames_[context];
  const uint32_t bits = davev_syntax::HEVC_Slice(&s).generateSliceHeaderInKF(sps_, pps_, view);
  if (bits == 0 || bits % 8 != 0) return kBadParameter;
  const uint32_t length = bits / 8;
  if (length > s.sliceHeaderBufferSize) return kOverflow;
  if (!host->CopyToHost(s.sliceHeaderBuffer[index], s.header, length)) return kBadParameter;
  CLogger::Print("copy slice header %d to 0x%08x size %d\n", int(index), unsigned(s.sliceHeaderBuffer[index]),
                 int(length));
  headerBits_ += bits - 32;
  // In data-rate-limit mode rate control counts the slice-segment
  // headers too (in whole bytes), as the stream carries them.
  if (IsDataRateLimitMode()) xc_.bits += 8 * length;
  if (index - xc_.records < kSliceRecords) sliceOffsets_[index - xc_.records] = *offset;
  *offset += data;
  const uint32_t record = kSliceRecordAt + kSliceRecordSize * index;
  PutHost(host, f.codedHeader, record + kSliceSize, data);
  PutHost(host, f.codedHeader, record + kSliceRemoved, 0);
  PutHost(host, f.codedHeader, record + kSliceHeaderAddress, s.sliceHeaderBuffer[index]);
  PutHost(host, f.codedHeader, record + kSliceHeaderLength, length);
  return kOk;
}

uint32_t HevcCore::ChromaStride() const { return (((p_.width + 31) >> 4) & ~1u) * (64u << (p_.chromaFormat & 3)); }

// A resumed run: the co-located records of the last CTU of the row before
// its start and of the first CTU of its start row change places. The
// buffer must lie whole in the shared memory and hold both records.
uint32_t HevcCore::ColocatedBytes() const { return (32 + ((p_.width + 16) & ~31u) * ((p_.height + 16) >> 5)) & ~63u; }

void HevcCore::StitchColocated(const HevcFrameState& f, davev_common::HostMemoryPort* host) {
  CLogger::Print("- CHEVCController::stitchColoData\n");
  const uint64_t size = ColocatedBytes();
  const uint64_t first = uint64_t(f.startRow / 2) * p_.widthCtbs;
  uint8_t records[64];
  if (first == 0 || 32 * (first + 1) > size || !host->Shared(f.colocated, size) ||
      !host->CopyFromHost(uint32_t(f.colocated + 32 * (first - 1)), records, sizeof records)) {
    CLogger::Print("stitchColoData: buffer 0x%08x of %u bytes does not hold CTU %u\n", unsigned(f.colocated),
                   unsigned(size), unsigned(first));
  } else {
    for (uint32_t k = 0; k < 32; ++k) {
      const uint8_t t = records[k];
      records[k] = records[32 + k];
      records[32 + k] = t;
    }
    host->CopyToHost(uint32_t(f.colocated + 32 * (first - 1)), records, sizeof records);
  }
  CLogger::Print("- CHEVCController::stitchColoData\n");
}

bool HevcCore::PipeDone(uint64_t gpr, uint32_t context, davev_common::HostMemoryPort* host) {
  HevcFrameState& f = frames_[context & 1];
  if (f.status != kOk || !host) return true;  // refused: the pipe did not run, nothing to report
  const uint32_t m = Read(gpr, 0x1120028) >> 16;
  const bool done = (m | 1) + 1 == p_.heightMbs;
  CLogger::Print("ProcessPipeDone currMbRow %d pic_height_in_mbs %d frame_done %d\n", int(m), int(p_.heightMbs),
                 int(done));
  reconWords_[0] = Read(gpr, kRecon + 0x14);
  reconWords_[1] = Read(gpr, kRecon + 0x18);
  CLogger::Print("+ CHEVCController::hevcCollectDataFromCpus pipe_context_id %d coded_data_hdr 0x%llx\n",
                 int(context & 1), static_cast<unsigned long long>(f.codedHeader));
  // The syntax-element builder's words, added into the frame's record.
  uint32_t seb5[30];
  for (uint32_t k = 0; k < 30; ++k) seb5[k] = Read(gpr, 0x13C4000 + 4 * k);
  // With static areas on, this client's state is what the block-SSD area
  // now holds.
  if (p_.staticSel != 0 && ssdLastClient_ && ssdLastBuffer_) {
    // A client that had the area without taking it over (its first frame
    // followed a frame of its own) gets its buffer now, so that the next
    // client's frame has somewhere to save the state.
    if (!blockSsd_) blockSsd_ = new (std::nothrow) uint8_t[kBlockSsdBytes]();
    *ssdLastClient_ = int32_t(p_.clientId);
    *ssdLastBuffer_ = blockSsd_;
  }
  // The rate model's complexity: the run's intra-coded luma and inter SATD sums.
  f.satdIntra = seb5[7];
  f.satdInter = seb5[8];
  static const uint32_t kSums[][2] = {{0, 9}, {4, 10}, {12, 15}, {20, 12}, {24, 11}, {32, 8}, {36, 7}, {52, 1}};
  for (const auto& a : kSums) {
    uint8_t b[4] = {};
    uint32_t v = 0;
    if (host->CopyFromHost(f.codedHeader + a[0], b, 4)) std::memcpy(&v, b, 4);
    PutHost(host, f.codedHeader, a[0], v + seb5[a[1]]);
  }
  // Variance per macroblock of the picture the pipe codes, whole 32-pixel
  // CTUs (guarded for an empty picture).
  HevcPassStats& ps = pass_[f.rcClient & 1];  // the frame's pass keeps its own sum
  ps.varianceSum += Read(gpr, 0x116400C);
  const uint32_t mbs = p_.widthMbs * p_.heightMbs;
  // Nothing here measures a frame's least and greatest variance: they keep
  // the values every fresh start gives them.
  CLogger::Print("VarSum %d VarMax %d VarMin %d\n", int(ps.varianceSum), 0, -1);
  PutHost(host, f.codedHeader, 172, mbs ? ps.varianceSum / mbs : 0);
  PutHost(host, f.codedHeader, 176, 0xFFFFFFFF);
  PutHost(host, f.codedHeader, 180, 0);
  CLogger::Print("Droppable P Measure: residualBits = %d, intraCount = %d\n", int(seb5[1]), int(seb5[9]));
  // With `bUseCAVLCBits` rate control counts the pipe's estimate of the
  // frame's bits (the syntax-element builder's first two words over the
  // frame's runs) rather than the transcoded ones.
  if (rcReady_ && p_.rcFlag != 0 && p_.useCavlcBits) {
    rc_.SetCurrentClient(f.rcClient);
    pipeCavlcBits_ += seb5[0] + seb5[1];
    rc_.UpdateBits(f.frameNumber, davev_rc::kEngineCavlc, pipeCavlcBits_);
    CLogger::Print("CHEVCController:: Pipe frame_num = %d rcStatsParam.bitsFromCAVLC = %d\n", int(f.frameNumber),
                   int(pipeCavlcBits_));
  }
  pipeSatd_[0] += seb5[7];
  pipeSatd_[1] += seb5[8];
  CLogger::Print("shareMemSeb5.SATDIntraCodedLumaSum=%x\n", unsigned(seb5[7]));
  PutHost(host, f.codedHeader, 64, p_.headerBits);
  PutHost(host, f.codedHeader, kCodedFrameNumber, f.frameNumber);
  PutHost(host, f.codedHeader, kCodedFrameType, f.frameType);
  PutHost(host, f.codedHeader, 80, f.nonReference);
  PutHost(host, f.codedHeader, 137452, f.temporalId);
  PutHost(host, f.codedHeader, 137456, f.poc);
  if (p_.verbose & 0x80) DebugStats(f.codedHeader, host);
  CLogger::Print("- CHEVCController::hevcCollectDataFromCpus\n");
  if (f.restart && f.colocated) StitchColocated(f, host);
  CLogger::Print(done ? "frame done!\n" : "frame not done!\n");
  // With `bUseCAVLCBits` rate control takes the frame's bits when its last
  // pipe run ends: the estimate over the frame's runs, with their SATD
  // sums, which the transcoded count replaces once it has come.
  if (done && rcReady_ && p_.rcFlag == 1 && p_.useCavlcBits) {
    CLogger::Print("+ DAVEVController::ProcessRateControlAccumulateBits\n");
    davev_rc::sCRCStatPerFrame stats{};
    stats.bitsFromCAVLC = pipeCavlcBits_;
    stats.complexityA = pipeSatd_[0];
    stats.complexityB = pipeSatd_[1];
    stats.passKind = 0;  // an estimate
    rc_.Accumulate(RcSliceType(slice_[context & 1]), f.frameNumber, ps.pipeFrames, stats);
    CLogger::Print("- DAVEVController::ProcessRateControlAccumulateBits\n");
  }
  {
    const uint32_t row = m >> 1;
    CLogger::Print("PipeDone: currCtuRow = %d, curr_slice_number = %d \n", int(row),
                   int(SliceOf(slice_[context & 1], row)));
  }
  if (done) {
    StaticAreasAtPipeDone(gpr, f, host);
    QpModulationAtPipeDone(gpr, f, seb5);
    // The frame's low-resolution statistics are used: its slot starts afresh.
    for (uint32_t& w : lrmeStats_[pipeFrames_ % 4]) w = 0;
    ++pipeFrames_;
    ++ps.pipeFrames;
    ps.lastVarianceSum = ps.varianceSum;
    ps.varianceSum = 0;
    pipeCavlcBits_ = 0;
    pipeSatd_[0] = pipeSatd_[1] = 0;
  } else {
    // The next run of this frame starts after the last CTU row done.
    resume_ = {true, f.frameNumber, context & 1, (m | 1) + 1};
  }
  return done;
}

bool HevcCore::IsDataRateLimitMode() const {
  return rcReady_ && p_.rcFlag != 0 && !p_.useCavlcBits && rc_.DataRateLimits();
}

void HevcCore::HandleDPBForFrameDrop(uint32_t context, davev_common::HostMemoryPort* host) {
  HevcFrameState& f = frames_[context & 1];
  const bool keyFrame = f.frameType == davev_rc::kFrameI || f.frameType == davev_rc::kFrameIdr;
  if (rcReady_) rc_.SetCurrentClient(f.rcClient);  // the drop mark of the frame's own pass
  if (p_.useFrameDrop && rcReady_ && !keyFrame && f.status == kOk && rc_.FrameDropped()) {
    f.frameType = davev_rc::kFrameDropped;
    PutHost(host, f.codedHeader, kCodedFrameType, davev_rc::kFrameDropped);
    frameDropStatus_ = true;
    if (dpb_) dpb_->DPBContextBookkeeping(true);
  } else {
    frameDropStatus_ = false;
    if (dpb_) dpb_->DPBContextBookkeeping(false);
  }
}

uint32_t HevcCore::LastSliceNumber(uint32_t context) const {
  const uint32_t end = frames_[context & 1].endCtbRow;
  return end == 0 ? 0 : SliceOf(slice_[context & 1], end - 1);
}

}  // namespace davev_hevc
