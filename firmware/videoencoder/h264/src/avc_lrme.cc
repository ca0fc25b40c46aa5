// The H.264 controller's low-resolution motion-estimation stage: the unit's
// channels, bands of rows, result buffers, mode and cost words, its start,
// and its progress and statistics when it is done.
#include <cstring>

#include "soc/access.h"
#include "videoencoder/avc_init.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/host_protocol.h"

namespace davev_h264 {

using namespace davev;

namespace {

void Write(uint64_t gpr, uint32_t offset, uint32_t value) { soc::Write32(gpr + offset, value); }
uint32_t Read(uint64_t gpr, uint32_t offset) { return soc::Read32(gpr + offset); }

// References past this many are dropped by the program step in SetLRME, so a longer list from the
// host cannot reach registers beyond the fourth channel.
constexpr uint32_t kMaxListReferences = 4;  // the unit's list channels

}  // namespace

void AvcCore::Log(char const* format, ...) const {
  if (!log_) return;
  va_list args;
  va_start(args, format);
  log_(format, args);
  va_end(args);
}

// The stride rounds four bytes per pixel column up to 64 and then to 256, and there is one such
// line for every four macroblock rows, rounded up. For 1920 pixels and 68 rows that is 7680 * 17 =
// 130560 bytes. SetLRME repeats the stride formula for its registers, so the two must change
// together.
uint64_t AvcCore::LowResPictureBytes() const {
  const uint32_t S = ((((4 * p_.width + 60) & ~63u) + 192) & ~255u);
  return uint64_t(S) * ((p_.heightMbs + 3) / 4);
}

// The context is selected even when the low-resolution search is off or encode is null; everything
// else is then skipped.
void AvcCore::ProcessLRMEStart(uint64_t gpr, const uint8_t* encode, uint32_t lrmeContext, uint32_t pipeContext,
                               HostMemoryPort* host) {
  const uint32_t p = pipeContext & 1;
  Log(" + CAVCController::ProcessLRMEStart thread :%ld pipe_context_id %u\n", Task(), p);
  pipeContext_ = p;
  Write(gpr, 0x1110120, ContextSelect(p));
  if (p_.lowResMeEnable && encode) {
    // The byte is latched once and byteKept_ stops later frames from replacing it.
    if (!byteKept_) {
      keptByte_ = Get8(encode + kAvcPicMgmt, 1812);
      byteKept_ = 1;
    }
    lrmeContext_ = lrmeContext & 1;
    // A non-zero restart row, left by ProcessLRMEDone, marks this run as a later band of the same
    // frame. SetLRME reads the mark, so it is set before the call.
    lrmeRestart_[lrmeContext_] = lrmeRestartRow_ != 0;
    SetLRME(gpr, encode, 1, host);
  }
  Log(" - CAVCController::ProcessLRMEStart\n");
}

// Serves two callers. With fromStage set and the search enabled it programs the unit's own run,
// using lrmeContext_ and lrmeRestartRow_; otherwise it uses pipeContext_ and encodeStartRow_, and
// clears the statistics words instead of loading them.
void AvcCore::SetLRME(uint64_t gpr, const uint8_t* encode, uint32_t fromStage, HostMemoryPort* host) {
  if (!encode) return;
  Log("+ CAVCController::setLRME\n");
  // The unit reads and writes the host's buffers: one that does not lie in
  // the shared memory whole is not given to it (its channel gets 0).
  auto checked = [&](uint32_t address, uint64_t bytes) -> uint32_t {
    // Address 0 means no buffer and passes without a log line. With a null host no address can be
    // checked, so every non-zero one is refused.
    if (address == 0 || (host && host->Shared(address, bytes))) return address;
    Log("setLRME: buffer 0x%08x of %llu bytes outside the shared memory\n", address, (unsigned long long)bytes);
    return 0;
  };
  const bool stage = p_.lowResMeEnable && fromStage;
  const uint8_t* picture = encode + kAvcPicMgmt;
  const auto* slice = reinterpret_cast<const davev_syntax::H264SliceHeaderParams*>(encode + kOffPayload);
  const uint32_t type = Get32(encode, kAvcFrameType);
  const bool intra = davev_rc::IsIntra(type);
  const uint32_t sliceType = intra ? 2 : (type == davev_rc::kFrameB || type == davev_rc::kFrameRefB) ? 1 : 0;
  const uint32_t c = stage ? lrmeContext_ : pipeContext_;

  if (stage) {
    const uint32_t reset = Read(gpr, 0x1050000);
    // Bit 3 is raised and dropped again while the other bits keep the value just read.
    Write(gpr, 0x1050000, reset | 8);
    Write(gpr, 0x1050000, reset & ~8u);
    for (uint32_t i = 0; i < 4; ++i) Write(gpr, 0x1150114 + 4 * i, 0);
    for (uint32_t i = 0; i < 4; ++i) Write(gpr, 0x11205C0 + 0x40 * i, 0x80000000);
    for (uint32_t k = 0; k < 4; ++k) {
      Write(gpr, 0x1130040 + 0x80 * k, 0);
      Write(gpr, 0x1130080 + 0x80 * k, 0);
    }
    // A resumed band keeps the source and QP chosen by the frame's first band, so all bands of a
    // frame are searched on the same terms.
    if (!lrmeRestart_[c]) {
      lowResSource_ = checked(Get32(picture, kPmLowResOwn), LowResPictureBytes());
      // The QP the frame is coded with (fixed QPs): the cost scale's.
      passQp_ = intra ? p_.fixedQp[0] : p_.fixedQp[1];
    }
  }

  for (uint32_t k = 0; k < 8; ++k) {
    if (stage) {
      // The statistics sit in a ring of four frames: this run loads the slot of pipeFrames_, while
      // ProcessLRMEDone adds to the slot of lrmeFrames_.
      Write(gpr, 0x11206D4 + 0x40 * k + 4 * c, lrmeStats_[pipeFrames_ % 4][k]);
      Write(gpr, 0x11206DC + 0x40 * k + 4 * c, 0);
    } else {
      Write(gpr, 0x11206D4 + 0x40 * k + 4 * c, 0);
      Write(gpr, 0x11206DC + 0x40 * k + 4 * c, 0);
      Write(gpr, 0x1130054 + 0x40 * k + 4 * c, 0);
      Write(gpr, 0x113005C + 0x40 * k + 4 * c, 0);
    }
  }
  resultImages_[0] |= 0x80000000;
  resultImages_[1] |= 0x80000000;

  // References: list 0, then list 1 while fewer than two were programmed.
  const uint32_t width = p_.width, height = p_.height;
  const uint32_t S = ((((4 * width + 60) & ~63u) + 192) & ~255u);
  // The value is the last index, not a count: -1 makes the loop below run zero times for intra
  // frames, and a negative field is raised to 0 so that other frames program at least one
  // reference.
  const int32_t l0 = intra ? -1 : (slice->num_ref_idx_l0_active_minus1 < 0 ? 0 : slice->num_ref_idx_l0_active_minus1);
  const int32_t l1 = sliceType == 1 ? (slice->num_ref_idx_l1_active_minus1 < 0 ? 0 : slice->num_ref_idx_l1_active_minus1) : -1;
  uint32_t n = 0;
  // Takes the next free channel. A refused address still uses one up, with 0 as its address, so
  // later references keep their position. Channel 1, for example, has its address at 0x112060C and
  // its stride at 0x1120610.
  auto program = [&](uint32_t address) {
    if (n >= kMaxListReferences) return;
    if (n < 2) resultImages_[n] |= 1;
    Write(gpr, 0x11205C0 + 0x40 * n + 0xC, address);
    Write(gpr, 0x11205C0 + 0x40 * n + 0x10, S);
    for (uint32_t m = 0; m < 4; ++m) {
      Write(gpr, 0x1130040 + 0x100 * n + 0x40 * m, 0x80000001);
      Write(gpr, 0x1130040 + 0x100 * n + 0x40 * m + 0x2C, 0);
    }
    ++n;
  };
  const uint64_t lowResBytes = LowResPictureBytes();
  for (int32_t i = 0; i <= l0 && i < int32_t(kMaxListReferences); ++i)
    program(checked(Get32(picture, 1892 + 4 * uint32_t(i)), lowResBytes));
  // Keeps the list 0 share of the channels, because n goes on counting through list 1 and the
  // enable words below need the two apart.
  const uint32_t listZero = n;
  if (n < 2)
    for (int32_t j = 0; j <= l1 && j < int32_t(kMaxListReferences); ++j)
      program(checked(Get32(picture, 1972 + 4 * uint32_t(j)), lowResBytes));

  // The band of rows this run covers: from the unit's restart row, of the
  // height the frame's pipe runs will take, so that both stages take the
  // frame in the same number of runs.
  const uint32_t H = p_.heightMbs;
  const uint32_t startRow = stage ? lrmeRestartRow_ : encodeStartRow_;
  // The height is taken from the request only at row 0, where 0 asks for the whole frame; later
  // bands go on with the stored value.
  if (stage && startRow == 0) {
    const uint32_t asked = Get32(encode, kAvcContextControl);
    contextHeight_ = asked ? asked : H;
  }
  const uint32_t height4 = AdjustContextHeight(startRow);
  Write(gpr, 0x111010C, height4 & 0x1FE);
  Write(gpr, 0x1150108, height4 & 0x1FE);
  // Height goes in as macroblock rows rounded up, width as macroblocks rounded up to an even
  // number: 1920x1080 gives 68 and 120, so 0x00440078.
  Write(gpr, 0x115010C, (((height << 12) + 0xF000) & 0x1FFF0000) | (((width + 31) >> 4) & 0x1FFE));
  Write(gpr, 0x1110008, (p_.widthMbs & 0x1FF) | (H & 0x1FF) << 16);

  Write(gpr, 0x113005C + 4 * c, 0);
  for (uint32_t k = 0; k < 7; ++k) {
    Write(gpr, 0x1130054 + 0x40 * k + 4 * c, 0);
    Write(gpr, 0x113009C + 0x40 * k + 4 * c, 0);
  }

  static const uint32_t kFixed[][2] = {{0x11205C8, 0x0240000F}, {0x1120608, 0x024F000F}, {0x1120648, 0x025E000F},
                                       {0x1120688, 0x026D000F}, {0x1130004, 0x00000008}, {0x1130008, 0x02D00006}};
  for (const auto& f : kFixed) Write(gpr, f[0], f[1]);
  for (uint32_t k = 0; k < 8; ++k) {
    // The upper half steps by 8 here and by 4 in the next word: k = 7 gives 0x00400008 and
    // 0x02F20004.
    Write(gpr, 0x1130044 + 0x40 * k, 0x00080008 + 0x00080000 * k);
    Write(gpr, 0x1130048 + 0x40 * k, 0x02D60004 + 0x00040000 * k);
  }

  const uint32_t rs = LowResResultBytes();
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t address = checked(Get32(picture, kPmLowResResults + 4 * k), rs);
    if (address) Write(gpr, 0x113004C + 0x40 * k, address);
    Write(gpr, 0x1130050 + 0x40 * k, rs);
    Write(gpr, 0x1130064 + 0x40 * k, 0);
  }

  Write(gpr, 0x1110108, startRow);
  Write(gpr, 0x1150104, startRow);

  for (uint32_t i = 0; i < 2; ++i) Write(gpr, 0x11205C0 + 0x40 * i, resultImages_[i] | (dmaClass_ & 0xFF) << 16 | 0x80000000);
  uint32_t enabled = 0;
  for (uint32_t i = 0; i < listZero; ++i, ++enabled) Write(gpr, 0x1150114 + 4 * i, 0xC0000000);
  // One further channel is enabled for list 1 when list 0 has filled fewer than two.
  if (enabled < 2 && l1 >= 0) Write(gpr, 0x1150114 + 4 * enabled, 0xC0000000);

  const uint32_t searchRange = p_.searchRange & 7;
  const uint32_t tenBit = sps_.bit_depth_luma_minus8 != 0;
  // A B frame of 8 bits with the search enabled and range 2 gives 0x00021010.
  Write(gpr, 0x1110110, 0u | tenBit << 2 | (sliceType & 3) << 4 | uint32_t(p_.lowResMeEnable) << 12 | searchRange << 16);
  Write(gpr, 0x1150110, 0x100000 | searchRange << 16 | (sliceType & 3) << 4 | (p_.bitDepth == 10 ? 1 : 0));

  Write(gpr, 0x112010C, uint32_t(sourceFetchFlag_) << 16 | (p_.pixelFormat & 0xFF) << 8);
  // The source luma the unit reads: its stride for every row of the
  // picture's macroblock rows.
  const uint32_t sourceStride = Get32(picture, alternativeSource_ ? 2092u : uint32_t(kPmSourceLumaStride));
  // The size is computed in 64 bits, so a large stride cannot wrap and slip past the check.
  Write(gpr, 0x1120110, checked(Get32(picture, kPmSourceLuma), uint64_t(sourceStride) * 16 * p_.heightMbs));
  Write(gpr, 0x1120124, SourceOffsets(picture));
  Write(gpr, 0x1120114, sourceStride);
  if (alternativeSource_) {
    Write(gpr, 0x1120118, Get32(picture, 2088));
    Write(gpr, 0x112011C, Get32(picture, 2104) + Get32(picture, 2056));
    Write(gpr, 0x1120120, 0x80000000 | (Get8(picture, 2097) & 3) | (Get8(picture, 2096) & 1) << 8);
  }
  if (!p_.largePictureMode) Write(gpr, 0x1120100, 0x80000001);

  // One stride is skipped for every four macroblock rows, so a band from row 8 starts two strides
  // in. A source of 0 stays 0; adding the offset would turn it into a false address.
  Write(gpr, 0x113000C, lowResSource_ ? lowResSource_ + S * (startRow >> 2) : 0);
  Write(gpr, 0x1130018, 0);
  Write(gpr, 0x1130010, S);
  if (!p_.largePictureMode) Write(gpr, 0x1130000, 0x80000001 | (dmaClass_ & 0xFF) << 16);

  // The cost table starts at QP 12, so the clamp to 12..51 keeps the index within 0..39.
  const uint32_t q = passQp_ < 12 ? 12 : passQp_ > 51 ? 51 : passQp_;
  // Adding 512 before the shift by 10 rounds to nearest. The result is then packed in fields of 8,
  // 9 and 10 bits: L = 5 gives 0x000A0505.
  const uint32_t v = ((kAvcCostScale[q - 12] * lambda_[2]) & 0xFFFFFFF) + 512;
  const uint32_t L = v >> 10, L8 = L & 0xFF, L9 = L & 0x1FF, L10 = L & 0x3FF;
  Write(gpr, 0x1150134, L8 | L9 << 8 | L10 << 17);
  Write(gpr, 0x1150138, L8 | L9 << 8 | L10 << 17);
  // Bits 12 and up hold 11 * L8 + 8, the low bits L8 / 16 rounded: L8 = 20 gives 0x000E4001.
  const uint32_t w8 = ((L8 * 0xB000 + 0x8000) & 0x3FF000) | ((64 * L8 + 512) >> 10);
  const uint32_t w9 = ((L9 * 0xB000 + 0x8000) & 0x7FF000) | ((64 * L9 + 512) >> 10);
  const uint32_t w10 = ((L8 * 0xB000 + 0x8000) & 0xFFF000) | ((((v >> 4) & 0xFFC0) + 512) >> 10);
  Write(gpr, 0x1150144, w8);
  Write(gpr, 0x1150148, w8);
  Write(gpr, 0x1150154, w9);
  Write(gpr, 0x1150158, w9);
  Write(gpr, 0x1150164, w10);
  Write(gpr, 0x1150168, w10);

  Write(gpr, 0x1120104, 0x020000C0);
  Write(gpr, 0x1120108, 0x018000C0);
  if (stage)
    Write(gpr, 0x1110138, Read(gpr, 0x1110138) | 2);
  else
    lrmeContext_ = pipeContext_;
  // The start comes last, after every register of the run is written. A pipe run only configures,
  // and large-picture mode does not start the unit from here.
  if (fromStage && !p_.largePictureMode) StartLowResUnit(gpr);
  Log("- CAVCController::setLRME\n");
}

void AvcCore::StartLowResUnit(uint64_t gpr) {
  Write(gpr, 0x111011C, 1 | (lrmeContext_ & 1) << 1);
  Write(gpr, 0x1150100, 3);
}

// Reads how far the unit got and prepares the next band. The last row is that of the height
// rounded up to four: 45 rows end at 47, 68 rows at 67. With the search off only the answer is
// returned and no state moves.
bool AvcCore::ProcessLRMEDone(uint64_t gpr) {
  const uint32_t c = lrmeContext_;
  Log("+ CAVCommonController::ProcessLRMEDone thread:%ld, contextID:%u\n", Task(), c);
  const uint32_t row = Read(gpr, 0x1120128) >> 16;
  const bool done = row == ((p_.heightMbs + 3) & ~3u) - 1;
  if (!p_.lowResMeEnable) return done;
  Log("frame done : %u, currMbRow:%u, pic_height_in_mbs:%u\n ", uint32_t(done), row, p_.heightMbs);
  // Adds rather than stores, since a frame may take several bands.
  for (uint32_t k = 0; k < 8; ++k) lrmeStats_[lrmeFrames_ % 4][k] += Read(gpr, 0x1130054 + 4 * c + 0x40 * k);
  // The start of the band just finished must be saved before the restart row moves on.
  lrmeStartRow_[c] = lrmeRestartRow_;
  if (!done) {
    // Stopping at row 33 makes the next band start at 34, and the non-zero value tells
    // ProcessLRMEStart that it is a resumed one.
    lrmeRestartRow_ = row + 1;
  } else {
    ++lrmeFrames_;
    lrmeRestartRow_ = 0;
  }
  return done;
}

}  // namespace davev_h264
