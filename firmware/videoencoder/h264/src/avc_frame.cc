// The per-frame half of the H.264 controller: references and slice header
// at the pipe start, the transcoder's output, the slice records at the end.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "soc/access.h"
#include "videoencoder/avc_init.h"
#include "videoencoder/bit_writer.h"
#include "videoencoder/common_controller.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/h264_syntax.h"
#include "videoencoder/host_protocol.h"

namespace davev_h264 {

using namespace davev;

namespace {

constexpr uint32_t kPicMgmtSpan = 5688 - kAvcPicMgmt;  // up to the context-control record
constexpr uint32_t kPmSnrMode = 1816;                   // i32: the picture's SNR mode

void Write(uint64_t gpr, uint32_t offset, uint32_t value) { soc::Write32(gpr + offset, value); }

// The transcoder's neighbour data: 56 bytes a macroblock of one row, in
// whole 64-byte units.
uint32_t TranscodeNbrBytes(uint32_t widthMbs) { return (56 * widthMbs + 63) & ~63u; }

bool PutHost(HostMemoryPort* host, uint32_t address, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  return host && host->CopyToHost(address + offset, bytes, 4);
}

// A word of the host's record grown by `value` (the sums over a frame's runs).
void AddHost(HostMemoryPort* host, uint32_t address, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  if (!host || !host->CopyFromHost(address + offset, bytes, 4)) return;
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  PutHost(host, address, offset, word + value);
}

}  // namespace

void ApplyReferences(const davev_dpb::ReferenceFrameInfoData& r, bool idr, davev_syntax::H264SliceHeaderParams* s) {
  s->nal_ref_idc = r.nonReference ? 0 : 1;
  s->frame_num = r.currentFrameNum;
  s->long_term_reference_flag = idr ? r.long_term_reference_flag : 0;
  s->ref_pic_list_modification_flag_l0 = 0;
  uint32_t m = 0;
  if (r.reorderTypeA) {
    s->ref_pic_list_modification_flag_l0 = 1;
    if (r.reorderTypeA == davev_dpb::kRefShortTerm)
      s->modification[0][m++] = {0, uint16_t(r.reorderValueA), 0, 0};
    else
      s->modification[0][m++] = {2, 0, 0, r.reorderValueA};
    if (r.reorderTypeB) s->modification[0][m++] = {0, uint16_t(r.reorderValueB), 0, 0};
    s->modification[0][m] = {3, 0, 0, 0};
  }
  s->adaptive_ref_pic_marking_mode_flag = uint8_t(r.adaptive_ref_pic_marking_mode_flag);
  uint32_t k = 0;
  for (; k < 4 && r.mmco[k]; ++k) {
    davev_syntax::H264MarkingOperation& op = s->marking[k];
    op.memory_management_control_operation = r.mmco[k];
    op.difference_of_pic_nums_minus1 = r.difference_of_pic_nums_minus1;
    op.long_term_pic_num = r.long_term_pic_num;
    op.long_term_frame_idx = r.long_term_frame_idx;
    op.max_long_term_frame_idx_plus1 = r.max_long_term_frame_idx_plus1;
  }
  s->marking[k].memory_management_control_operation = 0;
}

uint32_t AvcCore::PipeStart(uint64_t gpr, uint8_t* encode, uint32_t context, HostMemoryPort* host) {
  if (context > 1) return kBadParameter;
  Log(" + CAVCController::ProcessPipeStart thread :%ld pipe_context_id %u\n", Task(), context);
  // The look-ahead pass word (1808): 1 names the look-ahead pass, whose
  // frames take that pass's picture buffer and frame numbers; a client
  // whose initialisation set up no look-ahead codes every frame in the
  // main pass.
  if (encode) {
    const uint32_t index = Get32(encode + kAvcPicMgmt, 1808) == 1;
    Log("laDebug: lookAheadPassRcIndex %u\n", index);
    if (!(resume_.active && Get32(encode, kAvcFrameNumber) == resume_.frameNumber))
      lookAheadPass_ = p_.lookAheadDepth >= 1 ? index : 0;
  }
  // The micro-controllers under their control are held over the reset.
  AvcMcpuPort* const mcpu = initialised_ && p_.mcpuEnable && !p_.mcpuControlOff ? mcpuPort_ : nullptr;
  if (mcpu) mcpu->WriteMCPUCtrl(0);
  ProcessPipeReset(gpr);
  if (mcpu) mcpu->WriteMCPUCtrl(3);
  FrameState& f = frames_[context];
  f.status = CodeFrame(gpr, encode, context, host);
  // What the transcoder of this run copies, whatever the next pipe start
  // writes meanwhile.
  for (uint32_t k = 0; k < 32; ++k) f.image[k] = soc::Read32(gpr + 0x120A000 + 4 * k);
  if (f.status == kOk) {
    // A programmed frame starts them, their images copied again when the
    // initialisation's byte 0x2B23 asks.
    if (mcpu) mcpu->Start(flags2b_[0x13]);
    Log(" - CAVCController::ProcesPipeStart\n");
    return kOk;
  }
  // A refused frame still runs the stages, with no slice header and no
  // output, and completes with its status.
  f.output = f.outputSize = 0;
  Write(gpr, kShbBase + kShbBits, 0);
  // Without the stage the frame's low-resolution stage ends with the unit
  // the pipe starts: here it reports the picture's rows alone (no source
  // read, nothing written).
  if (!p_.lowResMeEnable && !p_.largePictureMode) {
    Write(gpr, 0x1110008, (p_.widthMbs & 0x1FF) | (p_.heightMbs & 0x1FF) << 16);
    Write(gpr, 0x1150104, 0);
    Write(gpr, 0x1150108, 0);
    Write(gpr, 0x1120114, 0);
    lrmeContext_ = context & 1;
    StartLowResUnit(gpr);
  }
  static const uint32_t kPipeGo[3] = {0x127A080, 0x129A080, 0x12BA080};
  for (uint32_t go : kPipeGo) Write(gpr, go, 3);
  return f.status;
}

void AvcCore::ProcessPipeReset(uint64_t gpr) {
  Log(" + DAVEVCommonController::ProcessPipeReset thread:%ld codec_type %d\n", Task(), 0);
  for (uint32_t reg : {0x1120120u, 0x1120020u, 0x11200A0u}) Write(gpr, reg, 1024);
  const uint32_t reset = soc::Read32(gpr + 0x1050000);
  Write(gpr, 0x1050000, reset | 1u << 4);
  Write(gpr, 0x1050000, reset & ~(1u << 4));
  // The motion search's reference words.
  for (uint32_t reg : {0x1120080u, 0x1190110u, 0x1190114u, 0x1190150u, 0x1190154u, 0x1190190u, 0x1190194u, 0x1190198u,
                       0x119019Cu, 0x11901D0u, 0x11901D4u, 0x11901D8u, 0x11901DCu, 0x1190250u, 0x119025Cu})
    Write(gpr, reg, 0);
  // Every unit's four list entries.
  static const uint32_t kListEntries[] = {0x111000C, 0x127A020, 0x129A020, 0x120A020, 0x124A020,
                                          0x126A020, 0x128A020, 0x12AA020, 0x12BA020, 0x12DA020,
                                          0x12EA020, 0x119000C, 0x11E000C, 0x11E4118};
  for (uint32_t reg : kListEntries)
    for (uint32_t k = 0; k < 4; ++k) Write(gpr, reg + 4 * k, 0);
  if (SecondInterUnit())
    for (uint32_t reg : {0x11F000Cu, 0x11F4118u})
      for (uint32_t k = 0; k < 4; ++k) Write(gpr, reg + 4 * k, 0);
  for (uint32_t reg : {0x1120180u, 0x11201C0u, 0x1120200u, 0x1120240u, 0x11203C0u, 0x1120400u, 0x1120440u, 0x1120480u})
    Write(gpr, reg, 0x80000000);
  for (uint32_t k = 0; k < 23; ++k) Write(gpr, 0x126A0AC + 4 * k, 0x01000001);
  Write(gpr, 0x1110114, 0);
  if (!p_.lowResMeEnable) {
    davev_common::ResetPipeSearch(gpr);
    if (p_.largePictureMode) {
      if (p_.compressedReferences)
        Write(gpr, 0x113026C, 0x102 | uint32_t(reconFormat_) << 9);
      else
        Write(gpr, 0x1130240, 0);
      if (p_.chromaFormat != 0) Write(gpr, 0x1130300, 0);
      Write(gpr, 0x1120100, 0x80000000);
      Write(gpr, 0x1130000, 0);
      Write(gpr, 0x1110138, soc::Read32(gpr + 0x1110138) & ~2u);
      Write(gpr, 0x12BA090, 0);
    }
  }
  Log(" - CAVCommonController::ProcessPipeReset\n");
}

void AvcCore::ProcessTranscodeReset(uint64_t gpr) {
  Log(" + DAVEVCommonController::ProcessTranscodeReset thread:%ld codec_type %d\n", Task(), 0);
  const uint32_t reset = soc::Read32(gpr + 0x1050000);
  for (uint32_t bit : {5u, 10u}) {
    Write(gpr, 0x1050000, reset | 1u << bit);
    Write(gpr, 0x1050000, reset & ~(1u << bit));
  }
  Write(gpr, kRegTranscodeBytes, 0);
  Log(" - DAVEVCommonController::ProcessTranscodeReset\n");
}

uint32_t AvcCore::CodeFrame(uint64_t gpr, uint8_t* encode, uint32_t context, HostMemoryPort* host) {
  if (!encode || !initialised_ || p_.widthMbs == 0) return kBadParameter;
  if (resume_.active && Get32(encode, kAvcFrameNumber) == resume_.frameNumber)
    return ContinueFrame(gpr, encode, context, host);
  resume_.active = false;
  encodeStartRow_ = 0;
  auto* slice = reinterpret_cast<davev_syntax::H264SliceHeaderParams*>(encode + kOffPayload);
  uint8_t* picture = encode + kAvcPicMgmt;
  FrameState& f = frames_[context];
  f.restart = false;
  f.pass = lookAheadPass_;
  f.startRow = 0;
  f.pipeDone = false;
  f.cavlcBits = 0;
  f.pipeSatd[0] = f.pipeSatd[1] = 0;
  // The band of rows each run covers, from the context-control record (0:
  // the whole picture), and its force-stop byte.
  const uint32_t asked = Get32(encode, kAvcContextControl);
  contextHeight_ = asked ? asked : p_.heightMbs;
  f.forceStop = Get8(encode, kAvcContextControl + 4);
  // The co-located records, 64 bytes a macroblock: the output, and a B
  // slice's input; one not whole in the shared memory is not given to the
  // pipe.
  const uint64_t colocatedBytes = 64ull * p_.widthMbs * p_.heightMbs;
  f.colocated = Get32(picture, 2052);
  if (f.colocated && !(host && host->Shared(f.colocated, colocatedBytes))) f.colocated = 0;
  // The per-macroblock buffers, each checked whole for the picture.
  const uint64_t mbs = uint64_t(p_.widthMbs) * p_.heightMbs;
  auto whole = [&](uint32_t at, uint64_t bytes) { return at && host && host->Shared(at, bytes) ? at : 0u; };
  const uint32_t fwElement = (Get8(picture, kPmFwDataFlag) || !flag0024_) ? 16 : 384;
  f.fwData = f.fwDataBase = whole(Get32(picture, kPmFwData), fwElement * mbs);
  f.statsDma = whole(Get32(picture, kPmStatsDma), 432 * mbs);
  for (uint32_t k = 0; k < 2; ++k) f.mbRecords[k] = whole(mbRecords_[k], 16 * mbs);
  for (uint32_t k = 0; k < 8; ++k) f.lowResResults[k] = whole(Get32(picture, 2208 + 4 * k), LowResResultBytes());
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t at = Get32(picture, kPmEntropy + 4 * k);
    f.entropy[k] = at && host && host->Shared(at, p_.cavlcSize[k]) ? at : 0;
  }
  f.colocatedIn = Get32(picture, 1988);
  if (f.colocatedIn && !(host && host->Shared(f.colocatedIn, colocatedBytes))) f.colocatedIn = 0;
  // The neighbour rings: one row of macroblock information, and the pixel
  // ring of max(W x 1,024, 16,384) bytes; one not whole in the shared
  // memory is not given to its channels.
  const uint32_t info = Get32(picture, kPmNbrInfo), pixels = Get32(picture, kPmNbrPixels);
  f.nbrInfo = host && host->Shared(info, 64ull * p_.widthMbs) ? info : 0;
  f.nbrPixels = host && host->Shared(pixels, p_.mbRowStrideLarge) ? pixels : 0;
  f.xcNbr = whole(Get32(picture, kPmTranscodeNbr), TranscodeNbrBytes(p_.widthMbs));
  f.frameNumber = Get32(encode, kAvcFrameNumber);
  f.nonReference = 0;
  f.frameType = Get32(encode, kAvcFrameType);
  const uint32_t t = f.frameType;
  const bool bFrame = t == davev_rc::kFrameB || t == davev_rc::kFrameRefB;
  if (t != davev_rc::kFrameI && t != davev_rc::kFrameP && t != davev_rc::kFrameIdr && !bFrame) return kBadParameter;
  // A Baseline stream has no B slices.
  if (bFrame && p_.baseline) return kBadParameter;
  const bool idr = t == davev_rc::kFrameIdr, intra = davev_rc::IsIntra(t);
  // The low-resolution stage writes the frame's own quarter-resolution
  // picture, which later frames refer to: it lies whole in the shared
  // memory, or the frame is refused.
  if (p_.lowResMeEnable) {
    const uint32_t own = Get32(picture, kPmLowResOwn);
    if (own != 0 && !(host && host->Shared(own, LowResPictureBytes()))) return kBadParameter;
  }

  // The host's buffers must lie in the memory it shares with the image and
  // hold the picture: the source planes at the strides the pipe reads them
  // with, the output.
  const uint32_t lumaStride = SourceLumaStride(picture), chromaStride = SourceChromaStride(picture);
  // (Chroma 8 rows a macroblock row in 4:2:0, 16 in 4:2:2 and 4:4:4.)
  const uint64_t rowBytes = 16ull * p_.widthMbs;
  const uint32_t chromaRows = p_.chromaFormat >= 2 ? 16 : 8;
  if (lumaStride < rowBytes || chromaStride < rowBytes || !host ||
      !host->Shared(Get32(picture, kPmSourceLuma), uint64_t(lumaStride) * 16 * p_.heightMbs) ||
      !host->Shared(Get32(picture, kPmSourceChroma), uint64_t(chromaStride) * chromaRows * p_.heightMbs))
    return kBadParameter;
  const uint32_t index = Get32(picture, kPmOutputIndex);
  f.outputIndex = index;
  f.output = Get32(picture, kPmOutput);
  f.outputSize = Get32(picture, kPmOutputSizeGiven) ? Get32(picture, kPmOutputSize)
                 : index < 5                         ? p_.codedSize[index]
                                                     : 0;
  f.codedHeader = Get32(encode, kAvcCodedHeaderAddress);
  if (f.outputSize == 0 || !host->Shared(f.output, f.outputSize) || !host->Shared(f.codedHeader, kCodedHeaderSize))
    return kBadParameter;
  // The pipe's slice map (and the CAVLC unit's header entries) hold 16
  // slices; the row map's indices may only grow by one from row to row.
  if (slice->mbsPerSlice != 0) {
    if ((p_.widthMbs * p_.heightMbs + slice->mbsPerSlice - 1) / slice->mbsPerSlice > 16) return kBadParameter;
  } else {
    if (p_.heightMbs > 256 || slice->rowSlice[0] != 0) return kBadParameter;
    for (uint32_t r = 1; r < p_.heightMbs; ++r)
      if (slice->rowSlice[r] != slice->rowSlice[r - 1] && slice->rowSlice[r] != slice->rowSlice[r - 1] + 1)
        return kBadParameter;
    if (slice->rowSlice[p_.heightMbs - 1] >= 16) return kBadParameter;
  }

  // The frame's pass is rate control's client for all of the frame (the
  // picture buffer's frame record names it too; a B frame's makes none).
  if (rcReady_) rc_.SetCurrentClient(f.pass);
  davev_dpb::ReferenceFrameInfoData refs{};
  davev_dpb::H264VideoEncoderDPB* const dpb = dpb_[lookAheadPass_];
  if (dpb) {
    dpb->SelectPass(lookAheadPass_);
    Log(" + CAVCController::ProcessManageDPB thread:%ld\n", Task());
    davev_dpb::DpbFrame frame{};
    frame.frameNumber = f.frameNumber;
    frame.frameType = t;
    davev_rc::FrameTiming(picture + kPicMgmtFrameInfo, &frame.pts, &frame.timeScale);
    frame.longTermToReplace = davev_dpb::kInvalid;
    if (bFrame) {
      // A B frame: list 0 and list 1 from the head; a plain B is not a
      // reference (a reference B is).
      dpb->ManageRequested(&frame, {t == davev_rc::kFrameB, 0, davev_dpb::kInvalid, 0}, &refs, int(p_.idrPeriod));
    } else {
      dpb->ManageDPBBuffer(p_.clientId, rcReady_ ? &rc_ : nullptr, &frame, &refs, int(p_.idrPeriod));
    }
    Log(" - CAVCController::ProcessManageDPB\n");
    if (dpb->LastError()) return kBadParameter;
    dpb->setRefPointers(picture, kPicMgmtSpan, refs);
  }
  f.nonReference = refs.nonReference;
  // A frame that refers to others refers to reconstructions of the set the
  // initialisation gave: when none of its eight list entries is one of the
  // set's sixteen luma addresses (an entry left 0 matches an entry of the
  // set left 0) it is refused before the pipe is programmed.
  if (!intra) {
    bool found = false;
    for (uint32_t i = 0; i < 8 && !found; ++i) {
      const uint32_t luma = Get32(picture, i < 4 ? 1828 + 4 * i : 1908 + 4 * (i - 4));
      for (uint32_t k = 0; k < 16 && !found; ++k) found = luma == p_.recon[0][k];
    }
    if (!found) {
      Log("Reference buffers are not in recon buffers!\n");
      return kBadParameter;
    }
  }

  // frame_num, idr_pic_id, the POC and the counts as the preparation
  // decides them; references and marking from the buffer.
  slices_.context = lookAheadPass_;
  slices_.log2MaxFrameNum = sps_.log2_max_frame_num_minus4 + 4;
  davev_syntax::SliceSlot& slot = slices_.slots[f.frameNumber % davev_syntax::kSliceSlots];
  std::memset(&slot, 0, sizeof slot);
  slot.frameType = t;
  slot.poc = 2 * f.frameNumber;
  slot.nonReference = refs.nonReference;
  if (!intra) slot.list0[0] = &refs;
  if (bFrame) slot.list1[0] = &refs;
  davev_syntax::H264PictureFields pf{pps_.pic_init_qp_minus26, int32_t(pps_.num_ref_idx_l0_default_active_minus1),
                                     int32_t(pps_.num_ref_idx_l1_default_active_minus1)};
  davev_syntax::H264SliceFields h{};
  h.idr_pic_id = slices_.lastIdrPicId;
  // The frame's QP from rate control (its fixed QPs with flag 2), else the
  // fixed QPs of the initialisation.
  uint32_t qp = idr || intra ? p_.fixedQp[0] : bFrame ? p_.fixedQp[2] : p_.fixedQp[1];
  if (rcReady_) {
    const int q = rc_.RateControl(!refs.nonReference, intra ? davev_rc::kSliceI : bFrame ? davev_rc::kSliceB : davev_rc::kSliceP, codedFrames_,
                                  f.frameNumber, intra, false, true, false);
    if (q >= 0 && q <= 51) qp = uint32_t(q);
  }
  f.qp = qp;
  Log("=========== Qp = %u, init qpm26 = %d, slice_qp_delta = %d, rc flag = %u \n", qp, pps_.pic_init_qp_minus26,
      int32_t(qp) - pps_.pic_init_qp_minus26 - 26, p_.rcFlag);
  // The pass's QP before this frame is its previous QP.
  prevQp_[f.pass] = lastQp_[f.pass] ? lastQp_[f.pass] : qp;
  lastQp_[f.pass] = qp;
  const davev_syntax::SlicePerFrameFields per{t, uint8_t(qp), slot.poc, refs.nonReference};
  if (davev_syntax::prepareSliceHeaderForFW(&slices_, &pf, &h, &per, f.frameNumber % davev_syntax::kSliceSlots, 0) != 0)
    return kBadParameter;
  slices_.lastIdrPicId = h.idr_pic_id;
  slice->nal_unit_type = h.nal_unit_type;
  slice->IdrPicFlag = h.IdrPicFlag;
  slice->slice_type = int32_t(h.slice_type);
  f.sliceType = h.slice_type;
  slice->pic_parameter_set_id = pps_.pic_parameter_set_id;
  slice->idr_pic_id = h.idr_pic_id;
  slice->pic_order_cnt_lsb = h.pic_order_cnt_lsb;
  slice->num_ref_idx_l0_active_minus1 = h.num_ref_idx_l0_active_minus1;
  slice->num_ref_idx_l1_active_minus1 = h.num_ref_idx_l1_active_minus1;
  slice->slice_qp_delta = h.slice_qp_delta;
  slice->direct_spatial_mv_pred_flag = 1;  // skipped B macroblocks: spatial direct
  // The record's fifth temporal-direct scale factor as the preparation
  // sets it (255). A B slice with spatial direct (the only direct mode
  // coded here) hands the pipe the fifth alone, as list 1's first; the
  // others are 0.
  slice->scale[4] = uint16_t(h.scale[4]);
  std::memset(f.directScale, 0, sizeof f.directScale);
  if (h.slice_type == 1 && slice->direct_spatial_mv_pred_flag) f.directScale[4] = slice->scale[4];
  ApplyReferences(refs, idr, slice);
  if (!dpb) slice->frame_num = h.frame_num;
  // The references the pipe reads and the reconstruction it writes lie
  // whole in the shared memory: the luma plane, and the chroma plane of
  // the chroma format (its channels' stride a macroblock row: half the
  // luma plane in 4:2:0, all of it in 4:2:2, twice it in 4:4:4).
  const uint64_t plane = 256ull * p_.widthMbs * p_.heightMbs;
  const uint64_t chromaPlane = uint64_t(ChromaChannelStride()) * p_.heightMbs;
  const uint32_t reconLuma = Get32(picture, 2036), reconChroma = Get32(picture, 2044);
  if ((reconLuma && !host->Shared(reconLuma, plane)) ||
      (reconChroma && p_.chromaFormat != 0 && !host->Shared(reconChroma, chromaPlane)))
    return kBadParameter;
  for (uint32_t list = 0; list < 2; ++list) {
    const int32_t minus1 = list ? slice->num_ref_idx_l1_active_minus1 : slice->num_ref_idx_l0_active_minus1;
    const bool used = list ? bFrame : !intra;
    for (int32_t i = 0; used && i <= minus1 && i < 4; ++i) {
      const uint32_t base = list ? 1908 : 1828, luma = Get32(picture, base + 4 * i);
      const uint32_t chroma = Get32(picture, base + 32 + 4 * i);
      if ((luma && !host->Shared(luma, plane)) || (chroma && p_.chromaFormat != 0 && !host->Shared(chroma, chromaPlane)))
        return kBadParameter;
    }
  }

  davev_syntax::Slice writer(slice);
  const uint32_t bits = writer.generateSliceHeaderInKF(sps_, pps_);
  if (bits == 0) return kBadParameter;
  // Explicit bi-prediction whose weights of the selected entries (each
  // list's first) sum beyond what the pipe's bi-predicted modes hold
  // ([-128, 128], 127 at denominator 7): the B table's bi-predicted modes
  // (words 16 to 20 of every row) are switched off, for this frame and the
  // later ones.
  if (f.sliceType == 1 && pps_.weighted_bipred_idc == 1 && slice->num_ref_idx_l0_active_minus1 >= 0 &&
      slice->num_ref_idx_l1_active_minus1 >= 0) {
    auto beyond = [](int32_t sum, uint32_t denominator) { return sum < -128 || sum > (denominator == 7 ? 127 : 128); };
    bool limit = beyond(slice->luma_weight[0][0] + slice->luma_weight[1][0], slice->luma_log2_weight_denom);
    for (uint32_t k = 0; k < 2; ++k)
      limit = limit || beyond(slice->chroma_weight[0][0][k] + slice->chroma_weight[1][0][k], slice->chroma_log2_weight_denom);
    if (limit)
      for (auto& row : modeTable_[2])
        for (uint32_t w = 16; w <= 20; ++w) row[w] &= ~1u;
  }
  // SNR mode (picture word 1816): an I slice of mode 1 or more is coded
  // without the flat-area and extreme-luma QP lowering, one of mode 0 or
  // less with them as the initialisation set them; later P and B slices
  // keep what the last I slice chose.
  if (f.sliceType == 2) {
    const int32_t mode = int32_t(Get32(picture, kPmSnrMode));
    p_.flatArea = mode >= 1 ? 0 : snrFlatArea_;
    p_.extremeLuma = mode >= 1 ? 0 : snrExtremeLuma_;
    Log("SNRModeDebug AVC: F %u Mode %d FA %u EL %u\n", f.frameNumber, mode, uint32_t(p_.flatArea),
        uint32_t(p_.extremeLuma));
  }
  // The host's QP-modulation tables (picture words 1676 and 1644), taken
  // at a frame's first run when the picture gives them (word 1632) and the
  // initialisation accepts them (0x2C19); a frame without them keeps the
  // last ones taken.
  // The frame's own tuning block (picture word 168) when its byte 164 asks,
  // for every run of the frame.
  frameTuning_ = Get8(picture, 164) != 0;
  if (Get32(picture, 1632) != 0 && initFlags_[0x19] != 0) {
    std::memcpy(hostQpTables_, picture + 1676, 64);
    std::memcpy(hostQpTables_ + 64, picture + 1644, 32);
  }
  // Without the micro-controllers the entropy unit gets no slice header.
  if (!p_.mcpuEnable) {
    Log("+ CAVCController::ConfigureNoMCPUs\n");
    Write(gpr, kShbBase + kShbBits, 0);
    Log("- CAVCController::ConfigureNoMCPUs\n");
  } else
    ConfigureMCPUs(gpr, encode, false);
  return StartPipe(gpr, encode, context, host);
}

// The next run of a frame a run left unfinished: its references, QP and
// slice header as the first run decided them (the record keeps them), the
// rows from the restart row on, always a slice of their own.
uint32_t AvcCore::ContinueFrame(uint64_t gpr, uint8_t* encode, uint32_t context, HostMemoryPort* host) {
  const uint32_t from = resume_.context & 1;
  if (from != context) frames_[context] = frames_[from];
  resume_.active = false;
  FrameState& f = frames_[context];
  f.restart = true;
  f.startRow = encodeStartRow_;
  f.pipeDone = false;
  auto* slice = reinterpret_cast<davev_syntax::H264SliceHeaderParams*>(encode + kOffPayload);
  const uint32_t r = encodeStartRow_, H = p_.heightMbs;
  if (r == 0 || r >= H) return kBadParameter;
  Log("restart frame contextID %u encode_row_init %u force_context_stop %u context_height_in_mb %u picHeightInMb %u\n",
      context, r, uint32_t(f.forceStop), f.contextHeight, H);
  if (slice->mbsPerSlice == 0) {
    if (r < 256 && slice->rowSlice[r] == slice->rowSlice[r - 1]) {
      Log("insert a new slice @ %u for restart\n", r);
      for (uint32_t row = r; row < H && row < 256; ++row) ++slice->rowSlice[row];
    }
    // The pipe's slice map (and the header entries) hold 16 slices.
    if (slice->rowSlice[(H < 256 ? H : 256) - 1] >= 16) return kBadParameter;
  }
  if (!p_.mcpuEnable) {
    Log("+ CAVCController::ConfigureNoMCPUs\n");
    Write(gpr, kShbBase + kShbBits, 0);
    Log("- CAVCController::ConfigureNoMCPUs\n");
  } else {
    ConfigureMCPUs(gpr, encode, true);
  }
  return StartPipe(gpr, encode, context, host);
}

uint32_t AvcCore::AdjustContextHeight(uint32_t startRow) {
  const uint32_t H = p_.heightMbs;
  const uint32_t R = startRow < H ? H - startRow : 0;
  const uint32_t C = contextHeight_ ? contextHeight_ : H;
  // Unsigned: with fewer rows left than the height, R - C wraps and C stays.
  uint32_t height = ((R - C < 6 ? R : C) + 3) & ~3u;
  if (height < 6) height = 6;
  contextHeight_ = height;
  return height;
}

// The run's band: its start row and height into the pipe's units, the
// neighbour rings' offsets for the row above it, the reconstruction
// writer's position, and the picture words the transcoder copies.
void AvcCore::ProgramBand(uint64_t gpr, uint32_t context) {
  FrameState& f = frames_[context];
  const uint32_t W = p_.widthMbs, r = f.startRow;
  const uint32_t info = W * 64, pixels = W * 256;
  const uint32_t ring = p_.mbRowStrideLarge;
  // The place of group g (four rows) in a ring of `size` bytes: the group
  // before the first one (a run resumed above row 4) is the ring's last,
  // never a position before its start.
  auto place = [](int64_t g, uint32_t unit, uint32_t size) {
    if (size == 0) return 0u;
    const int64_t at = g * int64_t(unit) % int64_t(size);
    return uint32_t(at < 0 ? at + size : at);
  };
  if (f.restart) {
    const int64_t g = int64_t(r >> 2);
    Write(gpr, 0x1120A94, info);
    Write(gpr, 0x1120AD4, pixels);
    Write(gpr, 0x1120A98, place(g - 1, info, info));
    Write(gpr, 0x1120AD8, place(g - 1, pixels, ring));
    Write(gpr, 0x1130614, info);
    Write(gpr, 0x1130654, pixels);
    Write(gpr, 0x1130618, place(g, info, info));
    Write(gpr, 0x1130658, place(g, pixels, ring));
  } else {
    static const uint32_t kRings[8] = {0x1120A94, 0x1120AD4, 0x1120A98, 0x1120AD8,
                                       0x1130614, 0x1130654, 0x1130618, 0x1130658};
    for (uint32_t reg : kRings) Write(gpr, reg, 0);
  }
  Write(gpr, 0x1110108, r);
  Write(gpr, 0x1190108, r);
  Write(gpr, 0x11E0108, r);
  if (SecondInterUnit()) Write(gpr, 0x11F0108, r);
  Write(gpr, 0x1110114, r & 0xFFF);
  const uint32_t old = contextHeight_, height = AdjustContextHeight(r);
  Log("AVC COMMON:: Adjusting contextHeight new = %u old = %u\n", height, old);
  f.contextHeight = height;
  Write(gpr, 0x11902A0, 0);
  Write(gpr, 0x119010C, height & 0x1FE);
  Write(gpr, 0x11E010C, height & 0x1FE);
  if (SecondInterUnit()) Write(gpr, 0x11F010C, height & 0x1FE);
  Write(gpr, 0x1110118, height & 0x1FFE);
  if (p_.compressedReferences) {
    Write(gpr, 0x1130254, f.restart ? continuation_[0] : 0);
    if (f.restart) {
      Write(gpr, 0x1130258, continuation_[1]);
    } else {
      const uint32_t hm = p_.heightMbs % 4;
      const uint32_t q = ((p_.height >> 4) & ~3u) + (hm == 3 ? 4 : hm == 2 ? 5 : hm == 1 ? 3 : 0);
      Write(gpr, 0x1130258, p_.width * (sps_.bit_depth_luma_minus8 + 8) * q);
    }
  }
  Write(gpr, 0x120A008, (r & 0xFF) << 12);
  Write(gpr, 0x120A00C, (height & 0x1FE) << 16);
  Log("AVC PIPE:: ContextHeight %u\n", height);
}

// The channels' fixed descriptor words, the units' configuration words and
// the neighbour channels (the pipe's own set-up of every run).
void AvcCore::ConfigureChannels(uint64_t gpr, const uint8_t* picture, uint32_t context) {
  const FrameState& f = frames_[context];
  static const uint32_t kFixed[][2] = {
      {0x1120008, 0x000000C0}, {0x1120084, 0x00C00140}, {0x1120088, 0x00C000C0}, {0x1120A44, 0x03A00010},
      {0x1120A48, 0x02B40003}, {0x1120A84, 0x03B00010}, {0x1120A88, 0x02B70006}, {0x1120AC4, 0x03C00010},
      {0x1120AC8, 0x02BD0008}, {0x1120B04, 0x03D00010}, {0x1120B08, 0x02C50003}, {0x1130384, 0x01100008},
      {0x1130388, 0x033C0003}, {0x1130604, 0x01A80008}, {0x1130608, 0x03630006}, {0x1130644, 0x01B00010},
      {0x1130648, 0x03690008}, {0x1130704, 0x01D00008}, {0x1130708, 0x03790003}, {0x1130004, 0x00000008},
      {0x1130008, 0x02D00006}, {0x1130304, 0x00780070}, {0x1130308, 0x02F60028}};
  for (const auto& w : kFixed) Write(gpr, w[0], w[1]);
  Write(gpr, 0x1110150, 1);
  // The units' words: F the chroma format (monochrome as 4:2:0 with bit
  // 15), the codec (H.264 0).
  const uint32_t cf = sps_.chroma_format_idc;
  const uint32_t F = (cf != 0 ? (cf & 3) << 10 : 1u << 10) | uint32_t(cf == 0) << 15;
  const uint32_t range = p_.searchRange & 7, type = f.sliceType & 3, W = p_.widthMbs;
  Write(gpr, 0x1110000, F | uint32_t(W > 11) << 4 | uint32_t(sps_.bit_depth_luma_minus8 != 0) << 1 |
                            uint32_t(sps_.bit_depth_chroma_minus8 != 0) << 2 | type << 8 | range << 12 | 0x40);
  const uint32_t S = (((p_.height << 12) + 0xF000) & 0x1FFF0000) | (((p_.width + 15) >> 4) & 0x1FFF);
  Write(gpr, 0x11E0004, S);
  Write(gpr, 0x11E0008, S);
  if (SecondInterUnit()) {
    Write(gpr, 0x11F0004, S);
    Write(gpr, 0x11F0008, S);
  }
  Write(gpr, 0x1190000, F | type << 8 | (range == 7 ? 0 : range << 12) | 0x50);
  const uint32_t inter = F | range << 12 | (p_.bitDepth == 10 ? 0x51 : 0x50);
  Write(gpr, 0x11E0000, inter);
  if (SecondInterUnit()) Write(gpr, 0x11F0000, inter);
  Write(gpr, 0x1110134, 0x00DD3FEC);
  Write(gpr, 0x1120004, 0xC0);
  Write(gpr, 0x1120104, 0x020000C0);
  Write(gpr, 0x1120108, 0x018000C0);
  for (uint32_t k = 0; k < 8; ++k) {
    Write(gpr, 0x11206C4 + 0x40 * k, 0x02C00010 + 0x00100000 * k);
    Write(gpr, 0x11206C8 + 0x40 * k, 0x027C0004 + 0x00040000 * k);
  }
  // The reconstruction and reference channels' further words: the
  // compressed format's, and the chroma ones (10-bit video also its second
  // chroma pair).
  if (p_.compressedReferences) {
    Write(gpr, 0x1120184, 254);
    Write(gpr, 0x11201C4, 254);
  }
  static const uint32_t kRecon[][2] = {
      {0x113025C, 0x00480014}, {0x1130260, 0x005C0014}, {0x1130264, 0x00700004}, {0x1130268, 0x00740004}};
  for (const auto& w : kRecon) Write(gpr, w[0], w[1]);
  if (cf != 0) {
    Write(gpr, 0x11203C8, 0x05A80064);
    Write(gpr, 0x1120408, 0x060C0050);
    if (p_.bitDepth == 10) {
      Write(gpr, 0x11204C8, 0x06D40064);
      Write(gpr, 0x1120508, 0x07380050);
    }
  }
  Log("AVC COMMON:: search_range: %x\n", uint32_t(p_.searchRange));
  Log("AVC COMMON:: disable_skip_mode: %x\n", uint32_t(p_.disableSkipMode));
  Log("AVC COMMON:: disable_intra_mode: %x\n", uint32_t(p_.disableIntraMode));
  Log("AVC COMMON:: mode_8x8_transform: %x\n", p_.transform8x8Mode);
  // Without the micro-controllers' control, the picture's firmware data
  // off: the MbInput unit's switch.
  if (p_.mcpuControlOff && !flag0024_ && Get32(picture, kPmFwDataFlag) == 0)
    Write(gpr, 0x1170270, soc::Read32(gpr + 0x1170270) | 2);
  // The low-resolution stage's results as the pipe's input.
  for (uint32_t k = 0; k < 8; ++k) {
    Log("AVC COMMON:: low_res_results_saddr[%u]:%08x\n", k, Get32(picture, kPmLowResResults + 4 * k));
    if (f.lowResResults[k]) Write(gpr, 0x11206CC + 0x40 * k, f.lowResResults[k]);
    Write(gpr, 0x11206D0 + 0x40 * k, LowResResultBytes());
  }
  // Neighbour channels: the rows above the band in, the band's last row out.
  const uint32_t info = 64 * W, ring = p_.mbRowStrideLarge;
  Log("AVC COMMON:: encoder_addr_src_nbr_info:%08x\n", f.nbrInfo);
  Log("AVC COMMON:: encoder_addr_src_nbr_pixels:%08x\n", f.nbrPixels);
  Log("AVC COMMON:: encoder_addr_dst_nbr_info:%08x\n", f.nbrInfo);
  Log("AVC COMMON:: encoder_addr_dst_nbr_pixels:%08x\n", f.nbrPixels);
  Write(gpr, 0x1120A8C, f.nbrInfo);
  Write(gpr, 0x1120ACC, f.nbrPixels);
  Write(gpr, 0x1120A90, info);
  Write(gpr, 0x1120AD0, ring);
  Write(gpr, 0x113060C, f.nbrInfo);
  Write(gpr, 0x113064C, f.nbrPixels);
  Write(gpr, 0x1130610, info);
  Write(gpr, 0x1130650, ring);
  Write(gpr, 0x1130620, 0);
  Write(gpr, 0x1130660, 0);
  for (uint32_t channel : {0x1120A80u, 0x1130600u}) Write(gpr, channel, f.nbrInfo ? 0x80000001 : 0x80000000);
  for (uint32_t channel : {0x1120AC0u, 0x1130640u}) Write(gpr, channel, f.nbrPixels ? 0x80000001 : 0x80000000);
}

// The reference entries: list 0's references, then list 1's while fewer
// than two list-0 ones were programmed, entry n for the n-th. Each gets its
// entry word and channel images (the first two), the units' list entries,
// the temporal-direct and weighted-prediction words, its chroma channel and
// its low-resolution result channels; then the list count, the entry words
// and the reference channels' controls.
void AvcCore::ProgramReferences(uint64_t gpr, const uint8_t* picture, const davev_syntax::H264SliceHeaderParams& s,
                                uint32_t context) {
  FrameState& f = frames_[context];
  const uint32_t cf = sps_.chroma_format_idc;
  const uint32_t cls = f.sliceType == 2 ? 0 : f.sliceType == 0 ? 1 : 2;
  const uint32_t CO = CompressedChromaOffset(), CS = CompressedStride(), chromaStride = ChromaChannelStride();
  Log("AVC COMMON:: slice->num_ref_idx_l0_active_minus1 %d slice->num_ref_idx_l1_active_minus1 %d\n",
      s.num_ref_idx_l0_active_minus1, s.num_ref_idx_l1_active_minus1);
  uint32_t entry[2] = {0, 0}, luma[2] = {0x80000000, 0x80000000}, chroma[2] = {0x80000000, 0x80000000};
  auto count = [](int32_t minus1) { return minus1 < 0 ? 0u : minus1 > 3 ? 4u : uint32_t(minus1) + 1; };
  const uint32_t n0 = f.sliceType == 2 ? 0 : count(s.num_ref_idx_l0_active_minus1);
  const uint32_t n1 = f.sliceType == 1 ? count(s.num_ref_idx_l1_active_minus1) : 0;
  uint32_t n = 0;
  auto program = [&](uint32_t L, uint32_t index) {
    const uint32_t id = (index << 16 & 0xF0000) | 0xC0000000 | L;
    if (n < 2) {
      if (L == 1 && n0 > 0) {
        entry[n] = entry[0] | 1;
        luma[n] = luma[0];
        chroma[n] = chroma[0];
      } else {
        entry[n] = (entry[n] & 0x3FF0FFFE) | id;
      }
      luma[n] |= 1;
      chroma[n] |= 1;
    }
    Write(gpr, 0x120A020 + 4 * n, id);
    Write(gpr, 0x11E000C + 4 * n, id);
    Write(gpr, 0x11E4118 + 4 * n, 0);
    if (SecondInterUnit()) {
      Write(gpr, 0x11F000C + 4 * n, id);
      Write(gpr, 0x11F4118 + 4 * n, 0);
    }
    Write(gpr, 0x1190254, 0xFFFFFF);
    Write(gpr, (L ? 0x1190150 : 0x1190110) + 4 * (index & 3), f.directScale[4 * L + (index & 3)]);
    Write(gpr, 0x1190190 + 4 * n, 16);
    const uint32_t k = index < davev_syntax::kWeightEntries ? index : 0;
    auto pair = [](int32_t weight, int32_t offset) {
      return (uint32_t(weight) & 0xFF) | (uint32_t(offset) & 0xFF) << 16;
    };
    Write(gpr, 0x1190270 + 12 * n, pair(s.luma_weight[L][k], s.luma_offset[L][k]));
    Write(gpr, 0x1190274 + 12 * n, pair(s.chroma_weight[L][k][0], s.chroma_offset[L][k][0]));
    Write(gpr, 0x1190278 + 12 * n, pair(s.chroma_weight[L][k][1], s.chroma_offset[L][k][1]));
    const uint32_t base = L ? 1908 : 1828;
    Log("AVC COMMON:: encoder_ref_addr_luma_msb[%u][%u] = 0x%08x lsb = 0x%08x\n", L, index, Get32(picture, base + 4 * index),
        Get32(picture, base + 16 + 4 * index));
    Log("AVC COMMON:: encoder_ref_addr_chroma_msb[%u][%u] = 0x%08x lsb = 0x%08x\n", L, index,
        Get32(picture, base + 32 + 4 * index), Get32(picture, base + 48 + 4 * index));
    if (p_.compressedReferences) {
      const uint32_t high = Get32(picture, base + 4 * index), low = Get32(picture, base + 16 + 4 * index);
      Write(gpr, 0x1120188 + 0x40 * n, low);
      Write(gpr, 0x112018C + 0x40 * n, CS);
      Write(gpr, 0x1120190 + 0x40 * n, high);
      Write(gpr, 0x1120194 + 0x40 * n, high + CO);
      Write(gpr, 0x1120198 + 0x40 * n, L ? 0x02000103 : 0x02000503);
    }
    Write(gpr, 0x11203CC + 0x40 * n, Get32(picture, base + 32 + 4 * index));
    Write(gpr, 0x11203D0 + 0x40 * n, chromaStride);
    for (uint32_t m = 0; m < 4; ++m) Write(gpr, 0x11206C0 + 0x100 * n + 0x40 * m, 0x80000001);
    ++n;
  };
  for (uint32_t i = 0; i < n0 && n < 4; ++i) program(0, i);
  if (n0 < 2)
    for (uint32_t j = 0; j < n1 && n < 4; ++j) program(1, j);
  Write(gpr, 0x1190250, n0);
  for (uint32_t k = 0; k < 2 && k < n; ++k) Write(gpr, 0x111000C + 4 * k, entry[k]);
  // The two entry words as programmed, for the weights below and the
  // deblocking unit's references.
  f.entryWords[0] = n > 0 ? entry[0] : 0;
  f.entryWords[1] = n > 1 ? entry[1] : 0;
  // Explicit weighted prediction without the low-resolution stage: for
  // each of the two entry slots in use, the weights of the reference its
  // word names (list in bit 0, index in bits 16-19), its scale and the
  // SATD scale, into that slot's words.
  if (!p_.lowResMeEnable) {
    for (uint32_t t = 0; t < 2; ++t) {
      const uint32_t word = f.entryWords[t];
      if (!(word & 0x80000000)) continue;
      const uint32_t L = word & 1, x = (word >> 16) & 0xF;
      if (x >= davev_syntax::kWeightEntries) continue;
      const int32_t w = s.luma_weight[L][x], o = s.luma_offset[L][x];
      const uint32_t base = t ? 0x120A03C : 0x120A030;
      Write(gpr, base, (uint32_t(o) << 16 & 0xFF0000) | (uint32_t(w) & 0xFF));
      for (uint32_t k = 0; k < 2; ++k)
        Write(gpr, base + 4 + 4 * k,
              (uint32_t(s.chroma_weight[L][x][k]) & 0xFF) | (uint32_t(s.chroma_offset[L][x][k]) & 0xFF) << 16);
      const int32_t one = int32_t(1024u << (s.luma_log2_weight_denom & 7));
      const int32_t scale = w == 0 ? 1024 : w == -1 ? -one : one / w;
      Write(gpr, t ? 0x11904D4 : 0x11903D4, (uint32_t(-o) << 16 & 0xFF0000) | (uint32_t(scale) & 0x3FFF));
      const int16_t s16 = int16_t(scale);
      Write(gpr, t ? 0x126A090 : 0x126A08C, s16 == 0 ? 0 : uint32_t(0x40000 / s16));
    }
  }
  Write(gpr, 0x1120180, luma[0] | cls << 16 | 0x90000000);
  Write(gpr, 0x11201C0, luma[1] | cls << 16 | 0x90000000);
  if (cf != 0) {
    Write(gpr, 0x11203C0, chroma[0] | 0x80000000);
    Write(gpr, 0x1120400, chroma[1] | 0x80000000);
    if (p_.bitDepth == 10) {
      Write(gpr, 0x11204C0, chroma[0] | 0x80000000);
      Write(gpr, 0x1120500, chroma[1] | 0x80000000);
    }
  }
}

// The compressed format's chroma plane offset and stride, and the chroma
// channels' stride (0 for monochrome).
uint32_t AvcCore::CompressedChromaOffset() const {
  const uint32_t depth = sps_.bit_depth_luma_minus8 + 8;
  return ((((p_.widthMbs * depth * (2 * p_.heightMbs + 1)) & 0x1FFFFFF) << 4) + 511) & 0x3FFFFE00;
}
uint32_t AvcCore::CompressedStride() const { return (32 * p_.widthMbs + 127) & ~127u; }
uint32_t AvcCore::ChromaChannelStride() const {
  const uint32_t cf = sps_.chroma_format_idc;
  return cf == 0 ? 0 : (p_.width + 15) / 16 * (cf == 1 ? 128 : cf == 2 ? 256 : 512);
}

// The reconstruction output (none in the large-picture mode): the luma
// plane, compressed or at 256 bytes a macroblock row, and the chroma plane.
void AvcCore::ProgramReconstruction(uint64_t gpr, const uint8_t* picture, uint32_t context) {
  const FrameState& f = frames_[context];
  const uint32_t W = p_.widthMbs, cf = sps_.chroma_format_idc;
  const uint32_t cls = f.sliceType == 2 ? 0 : f.sliceType == 0 ? 1 : 2;
  const uint32_t high = Get32(picture, 2036), chroma = Get32(picture, 2044);
  Log("AVC COMMON:: encoder_addr_dst_luma_msb= 0x%08x lsb = 0x%08x\n", high, Get32(picture, 2040));
  Log("AVC COMMON:: encoder_addr_dst_chroma_msb = 0x%08x lsb = 0x%08x\n", chroma, Get32(picture, 2048));
  if (p_.largePictureMode) return;
  if (p_.compressedReferences) {
    Write(gpr, 0x1130244, Get32(picture, 2040));
    Write(gpr, 0x1130248, CompressedStride());
    Write(gpr, 0x1130240, (cls & 0xFF) << 16 | 0x80000001);
    Write(gpr, 0x113024C, high);
    Write(gpr, 0x1130250, high + CompressedChromaOffset());
    Write(gpr, 0x113026C, 0x503 | uint32_t(reconFormat_) << 9);
    if (cf != 0) {
      Write(gpr, 0x113030C, chroma);
      Write(gpr, 0x1130310, ChromaChannelStride());
      Write(gpr, 0x1130300, 0x80000001);
      Write(gpr, 0x1130344, 0x00E80028);
      Write(gpr, 0x1130348, 0x031E001E);
    }
    return;
  }
  Write(gpr, 0x1130244, high);
  Write(gpr, 0x1130248, 256 * W);
  Write(gpr, 0x1130240, (cls & 0xFF) << 16 | 0x80000001);
  if (cf != 0) {
    Write(gpr, 0x113030C, chroma);
    Write(gpr, 0x1130344, 0x01260028);
    Write(gpr, 0x1130348, 0x0488001E);
    Write(gpr, 0x1130310, 2 * W * p_.chromaStride);
    Write(gpr, 0x1130300, 1);
  }
}

// The QP and the lambdas of the units: nQuant the QP's quantiser step x 16,
// each lambda factor (in 1/1,024) times it, the motion search's second one
// clamped to each field's width.
void AvcCore::ProgramQpAndLambdas(uint64_t gpr, uint32_t qp) {
  const uint32_t q = qp < 12 ? 12 : qp > 51 ? 51 : qp;
  const uint32_t nQuant = 16u * kAvcCostScale[q - 12];
  Log("AVC COMMON:: QPY %u nQuant %u\n", qp, nQuant);
  for (uint32_t reg : {0x124A1C8u, 0x12DA08Cu, 0x12DA090u, 0x12DA094u, 0x12DA098u, 0x128A090u}) Write(gpr, reg, qp);
  Write(gpr, 0x124A1CC, nQuant);
  Write(gpr, 0x128A094, nQuant);
  auto scaled = [nQuant](uint32_t factor) { return uint32_t((512 + uint64_t(factor) * nQuant) >> 10); };
  const uint32_t A = scaled(lambda_[0]), B = scaled(lambda_[1]);
  for (uint32_t reg : {0x1190300u, 0x1190304u, 0x1190308u, 0x1190400u, 0x1190404u, 0x1190408u}) Write(gpr, reg, A);
  const uint32_t limits[4] = {16383, 4095, 1023, 255};
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t v = B < limits[k] ? B : limits[k];
    Write(gpr, 0x119030C + 4 * k, v);
    Write(gpr, 0x119040C + 4 * k, v);
  }
  static const uint32_t kConstants[][2] = {{0x119031C, 64},         {0x119041C, 64},         {0x1190320, 192},
                                           {0x1190324, 192},        {0x1190420, 192},        {0x1190424, 192},
                                           {0x1190328, 0x3FFFF},    {0x1190428, 0x3FFFF},    {0x119032C, 0x0100000C},
                                           {0x119042C, 0x0100000C}, {0x11903D0, 0x0010000A}, {0x11904D0, 0x0010000A},
                                           {0x11903DC, 0},          {0x11903E0, 0},          {0x11904DC, 0},
                                           {0x11904E0, 0}};
  for (const auto& w : kConstants) Write(gpr, w[0], w[1]);
  Write(gpr, 0x126A09C, scaled(word2C50_));
  Write(gpr, 0x126A0A0, scaled(lambda_[3]));
}

// The picture registers the units read (and the motion search's copies):
// the picture size, the SPS and PPS words, the slice's word (type, direct
// mode, list counts, weight denominators, QP) and its skip and direct
// switches.
void AvcCore::ProgramPictureWords(uint64_t gpr, const davev_syntax::H264SliceHeaderParams& s, uint32_t context) {
  const FrameState& f = frames_[context];
  const uint32_t c = context & 1;
  const bool bSlice = f.sliceType == 1, pSlice = f.sliceType == 0;
  const bool colocatedIn = bSlice && f.colocatedIn != 0;
  const uint32_t sliceWord = (f.sliceType & 3) | uint32_t(s.direct_spatial_mv_pred_flag & 1) << 2 |
                             (uint32_t(s.num_ref_idx_l0_active_minus1) & 15) << 4 |
                             (uint32_t(s.num_ref_idx_l1_active_minus1) & 15) << 8 | (s.luma_log2_weight_denom & 7u) << 12 |
                             (s.chroma_log2_weight_denom & 7u) << 16 | (f.qp & 0x3F) << 20;
  // Skipped macroblocks in P slices unless the initialisation disabled
  // them; direct ones in B slices.
  const uint32_t skipDirect = uint32_t(pSlice && !p_.disableSkipMode) | uint32_t(bSlice) << 1;
  Write(gpr, 0x120A000, uint32_t(p_.widthMbs > 11) | 4 | uint32_t(colocatedIn) << 1);
  Write(gpr, 0x120A004, p_.picSizeAll[c]);
  Log("AVC PIPE:: PicSizeInMbs.all %x\n", p_.picSizeAll[c]);
  Write(gpr, 0x120A010, p_.spsAll[c]);
  Log("AVC PIPE:: SPS.all %x\n", p_.spsAll[c]);
  // The chroma offsets of the slice's PPS: entry k of the picture record,
  // k the id's first place in the initialisation's list (entry 0 for an
  // id the list does not hold).
  uint32_t k = 0;
  while (k < 9 && ppsIds_[k] != s.pic_parameter_set_id) ++k;
  if (k == 9) k = 0;
  const uint8_t* record = reinterpret_cast<const uint8_t*>(&pps_);
  const uint32_t offset = Get32(record, offsetof(davev_syntax::H264PictureHeaderParams, chroma_qp_index_offset) + 4 * k);
  const uint32_t second =
      Get32(record, offsetof(davev_syntax::H264PictureHeaderParams, second_chroma_qp_index_offset) + 4 * k);
  const uint32_t ppsWord = (p_.ppsAll[c] & ~0x1F1Fu) | (offset & 0x1F) | (second & 0x1F) << 8;
  Write(gpr, 0x120A014, ppsWord);
  Log("AVC PIPE:: PPS.all %x\n", ppsWord);
  Write(gpr, 0x120A018, sliceWord);
  Log("AVC PIPE:: SliceHeader.all %x\n", sliceWord);
  Write(gpr, 0x120A01C, skipDirect);
  Log("AVC PIPE:: SkipDirectEnable %x\n", skipDirect);
  Write(gpr, 0x119025C, colocatedIn ? 2 : 0);
  Write(gpr, 0x1190268, sliceWord);
  Write(gpr, 0x1190258, 0x40000000);
  Write(gpr, 0x119026C, skipDirect);
  const uint32_t profile = sps_.profile_idc == 77 ? 16 : sps_.profile_idc == kBaselineProfile ? 0 : 32;
  Write(gpr, 0x1190260, profile | (sps_.direct_8x8_inference_flag & 1) << 3);
}

// The co-located channels from the run's first row on: a B slice reads
// its reference's records (a resumed run of a wide picture 1,280 bytes
// earlier, the rows stitchColoData reorders), every slice writes its own.
void AvcCore::ProgramColocated(uint64_t gpr, uint32_t context) {
  const FrameState& f = frames_[context];
  const uint32_t W = p_.widthMbs, total = 64 * W * p_.heightMbs, O = 64 * f.startRow * W;
  const bool in = f.sliceType == 1 && f.colocatedIn != 0;
  Log("AVC COMMON:: encoder_addr_src_colo:%08x\n", f.colocatedIn);
  if (in) {
    const uint32_t back = W > 11 && f.restart && O >= 1280 ? 1280 : 0;
    Write(gpr, 0x1120A4C, f.colocatedIn + O - back);
    Write(gpr, 0x1120A50, total - O + back);
  }
  Write(gpr, 0x1120A40, 0x80000000 | uint32_t(in));
  Log("AVC COMMON:: encoder_addr_dst_colo:%08x\n", f.colocated);
  Write(gpr, 0x1130398, 0);
  if (f.colocated) {
    Write(gpr, 0x113038C, f.colocated + O);
    Write(gpr, 0x1130390, total - O);
    Write(gpr, 0x1130380, 0x80000001);
  } else {
    Write(gpr, 0x1130390, 64);
    Write(gpr, 0x1130380, 0);
  }
}

// The deblocking unit: the slice's filter control, and for each list the
// reconstruction buffer that holds its first reference (15 for none or one
// that is no reconstruction buffer of the initialisation).
void AvcCore::ProgramDeblocking(uint64_t gpr, const uint8_t* picture, const davev_syntax::H264SliceHeaderParams& s,
                                uint32_t context) {
  const FrameState& f = frames_[context];
  // The reconstruction buffer of the reference an entry word names (list
  // in bit 0, index in bits 16-19), 15 for an unused word or a reference
  // that is no reconstruction of the initialisation.
  auto buffer = [&](uint32_t word) -> uint32_t {
    const uint32_t index = (word >> 16) & 0xF;
    if (!(word & 0x80000000) || index >= 4) return 15;
    const uint32_t luma = Get32(picture, (word & 1 ? 1908 : 1828) + 4 * index);
    for (uint32_t k = 0; luma != 0 && k < 16; ++k)
      if (p_.recon[0][k] == luma) return k;
    return 15;
  };
  const uint32_t list0 = buffer(f.entryWords[0]), list1 = buffer(f.entryWords[1]);
  const uint32_t control = (s.disable_deblocking_filter_idc & 3) | (uint32_t(s.slice_alpha_c0_offset_div2) & 15) << 16 |
                           (uint32_t(s.slice_beta_offset_div2) & 15) << 20;
  // The large-picture mode keeps the filter off, as its reset left it.
  if (!p_.largePictureMode) {
    Write(gpr, 0x12BA090, 1);
    Write(gpr, 0x12BA094, control);
  }
  const uint32_t words[][2] = {{0x12BA098, list0}, {0x12BA0A8, list0}, {0x12BA09C, list1},
                               {0x12BA0AC, list1}, {0x12BA0B8, 0},     {0x12BA0BC, 0}};
  for (const auto& w : words) Write(gpr, w[0], w[1]);
  Log("AVC PIPE:: DeblockControl.all %x\n", control);
}

// The intra and mode-decision words of the QP: the IntraEst triple with
// bit 0 of each word from the slice's intra record (I slices record 0, the
// others record 1), the slice class's row 17 beyond its first two words
// where it differs from 0x01000001, the ModeDecision pair with bit 0 from
// row 17's first two words.
void AvcCore::ProgramModeWords(uint64_t gpr, uint32_t qp, uint32_t sliceType) {
  const uint32_t q = qp < kQps ? qp : kQps - 1;
  const uint32_t record = sliceType == 2 ? 0 : 1, cls = sliceType == 2 ? 0 : sliceType == 0 ? 1 : 2;
  for (uint32_t w = 3; w-- > 0;)
    Write(gpr, 0x124A0D0 + 4 * w, (intraEstQp_[q][w] & ~1u) | (intraModes_[record][w] & 1));
  const uint32_t* row = modeTable_[cls][17];
  for (uint32_t k = 0; k + 2 < kModeWords; ++k)
    if (row[2 + k] != 0x01000001) Write(gpr, 0x126A0AC + 4 * k, row[2 + k]);
  for (uint32_t w = 0; w < 2; ++w) Write(gpr, 0x126A0A4 + 4 * w, (modeDecisionQp_[q][w] & ~1u) | (row[w] & 1));
}

// The register lists of the initialisation: the scaling lists, the 8x8
// transform mode, the skip bits, the slice's rounding offsets (I or P/B;
// entries 15 down to 2), the coefficient cancellation control and costs.
void AvcCore::ProgramRegisterLists(uint64_t gpr, uint32_t sliceType) {
  // (A list's unused tail has no register.)
  auto put = [gpr](const RegWrite& w) {
    if (w.offset) Write(gpr, w.offset, w.value);
  };
  for (const RegWrite& w : scaling_) put(w);
  Write(gpr, 0x128A088, p_.transform8x8Mode & 3);
  Write(gpr, 0x128A08C, p_.lumaSkip);
  Log("AVC PIPE:: AVC_RECONLCONFIG_SKIPMODE %x\n", uint32_t(p_.lumaSkip));
  Write(gpr, 0x12AA08C, p_.chromaSkip);
  Log("AVC PIPE:: AVC_RECONCCONFIG_SKIPMODE %x\n", uint32_t(p_.chromaSkip));
  const RegWrite* rounding = RoundingRegs(sliceType == 2);
  for (uint32_t i = kRoundingRegs; i-- > 1;) put(rounding[i]);
  for (const RegWrite& w : coeffCancel_) put(w);
}

// The entropy output channels of the four engines, each with the pipe
// context's buffer (and the initialisation's size); a buffer not whole in
// the shared memory is not given to its channel.
void AvcCore::ProgramEntropy(uint64_t gpr, uint32_t context) {
  const FrameState& f = frames_[context];
  const uint32_t c = context & 1;
  for (uint32_t e = 0; e < 4; ++e) {
    const uint32_t base = 0x11303C0 + 0x40 * e, at = f.entropy[2 * e + c];
    Log("AVC COMMON:: encoder_addr_entropy[%u][%u]:%08x\n", e, c, at);
    Write(gpr, base + 4, 0x01180010 + 0x00100000 * e);
    Write(gpr, base + 8, 0x033F0004 + 0x00040000 * e);
    for (uint32_t word : {10u, 5u, 7u}) Write(gpr, base + 4 * word, 0);
    Write(gpr, base + 12, at);
    Write(gpr, base + 16, at ? p_.cavlcSize[2 * e + c] : 0);
    Write(gpr, base, at ? 0x80000001 : 0x80000000);
    Write(gpr, 0x11208D4 + 0x40 * e + 4 * c, 0);
  }
}

// The per-macroblock firmware-data read channel and the statistics write
// channel. Without the init byte 0x0024 and the picture's byte 1804 the
// pipe reads and writes 16-byte macroblock records in the initialisation's
// two buffers in turn (init flag 0x2C1E), reading one frame's while it
// writes the next; otherwise it reads the picture's firmware data (16 or
// 384 bytes a macroblock). A run that resumes a frame starts at its row.
void AvcCore::ProgramMacroblockData(uint64_t gpr, const uint8_t* picture, uint32_t context) {
  FrameState& f = frames_[context];
  const uint32_t W = p_.widthMbs, mbs = W * p_.heightMbs, r = f.restart ? f.startRow : 0;
  const bool records = initFlags_[0x1E] != 0, odd = pipeFrames_ & 1;
  const bool pictureData = Get8(picture, kPmFwDataFlag) != 0;
  auto channel = [gpr](uint32_t base, uint32_t at, uint32_t size, bool on) {
    Write(gpr, base + 12, at);
    Write(gpr, base + 16, size);
    Write(gpr, base, on && at ? 0x80000001 : 0x80000000);
  };
  if (!flag0024_ && !pictureData) {
    if (records) {
      const uint32_t at = f.mbRecords[odd ? 1 : 0], size = (16 * mbs + 4095) & ~0xFFFu;
      Write(gpr, 0x1120B18, 16);
      Write(gpr, 0x1120B14, 0);
      Log("frame num = %u \n", f.frameNumber);
      Log("mbAddrFWData:%08x, mbAddrFWData sz:%08x\n", at ? at + 16 * r * W : 0, size);
      channel(0x1120B00, at ? at + 16 * r * W : 0, size, true);
    } else {
      Write(gpr, 0x1120B18, 1024);
      channel(0x1120B00, 0, 64, false);
    }
  } else {
    const uint32_t E = (pictureData || !flag0024_) ? 16 : 384;
    // Each run from the picture's address (a resumed run's from its start
    // row): advancing the last run's address again would skip the rows of
    // every earlier run once more.
    f.fwData = f.fwDataBase && f.restart ? f.fwDataBase + r * E * W : f.fwDataBase;
    Write(gpr, 0x1120B18, E);
    Log("AVC COMMON:: encoder_addr_fw_data:%08x\n", f.fwData);
    Log("AVC COMMON:: encoder_addr_fw_data sz:%08x\n", (E * mbs + 4095) & ~0xFFFu);
    channel(0x1120B00, f.fwData, (E * mbs + 4095) & ~0xFFFu, true);
  }
  Write(gpr, 0x113071C, 0);
  const bool perMb = ((featureBits_ >> 27) & 1) || ((featureBits_ >> 1) & 1);
  if (perMb) {
    Log("AVC COMMON:: stats_DMA_addr:%08x\n", f.statsDma ? f.statsDma + 432 * r * W : 0);
    Log("AVC COMMON:: statsDMABufferSz:%08x\n", (432 * mbs + 63) & ~63u);
    channel(0x1130700, f.statsDma ? f.statsDma + 432 * r * W : 0, (432 * mbs + 63) & ~63u, true);
  } else if (records) {
    const uint32_t at = f.mbRecords[odd ? 0 : 1];
    Log("statsDMAAddr:%08x, statsDMABufferSz:%08x\n", at ? at + 16 * r * W : 0, (16 * mbs + 4095) & ~0xFFFu);
    channel(0x1130700, at ? at + 16 * r * W : 0, (16 * mbs + 4095) & ~0xFFFu, true);
  } else {
    channel(0x1130700, 0, 64, false);
  }
}

// The source planes' strides: picture words 2092 and 2112 with the
// alternative source format (init byte 0x2BB4), else 2060 and 2068.
uint32_t AvcCore::SourceLumaStride(const uint8_t* picture) const {
  return Get32(picture, alternativeSource_ ? 2092u : uint32_t(kPmSourceLumaStride));
}
uint32_t AvcCore::SourceChromaStride(const uint8_t* picture) const {
  return Get32(picture, alternativeSource_ ? 2112u : uint32_t(kPmSourceChromaStride));
}

uint32_t AvcCore::LowResResultBytes() const {
  return (((p_.width + 15) / 16 * 24 + 63) & ~63u) * ((((p_.height + 15) / 16) + 3) / 4);
}

// The source's offset in its buffer, x in the low half and y in the high.
uint32_t AvcCore::SourceOffsets(const uint8_t* picture) {
  return ((Get32(picture, 2080) + Get16(picture, 2098)) & 0xFFFF) | (Get32(picture, 2084) + Get16(picture, 2100)) << 16;
}

// The source channels beyond their planes and strides: the format bits (G
// from the init byte 0x2BF3 and the picture's byte 1812), the offsets, the
// alternative format's words, the pixel format and the enables.
void AvcCore::ProgramSource(uint64_t gpr, const uint8_t* picture) {
  const uint32_t cf = sps_.chroma_format_idc;
  const uint32_t G = sourceFormat_ | uint32_t(Get8(picture, 1812)) << 8;
  Write(gpr, 0x1120040, G & 3);
  Write(gpr, 0x1120140, G & 3);
  if (cf != 0) Write(gpr, 0x11200C0, G >> 2);
  Write(gpr, 0x1120024, SourceOffsets(picture));
  if (cf != 0) {
    const uint32_t x0 = Get32(picture, 2080), y0 = Get32(picture, 2084);
    const uint32_t x = (cf == 3 ? x0 : x0 / 2) + Get16(picture, 2118), y = (cf == 1 ? y0 / 2 : y0) + Get16(picture, 2120);
    Write(gpr, 0x11200A4, y << 16 | (x & 0xFFFF));
  }
  if (alternativeSource_) {
    Write(gpr, 0x1120018, Get32(picture, 2088));
    Write(gpr, 0x112001C, Get32(picture, 2104) + Get32(picture, kPmSourceLuma));
    Write(gpr, 0x1120098, Get32(picture, 2108));
    Write(gpr, 0x112009C, Get32(picture, 2124) + Get32(picture, kPmSourceChroma));
    Write(gpr, 0x1120020, 0x80000100);
    Write(gpr, 0x11200A0, cf != 0 ? 0x80000500 : 1280);
  }
  Write(gpr, 0x1120000, 0x80000001);
  if (cf != 0) Write(gpr, 0x1120080, 0x80000001);
  const uint32_t format = uint32_t(sourceFetchFlag_) << 16 | (p_.pixelFormat & 0xFF) << 8;
  Write(gpr, 0x112000C, format);
  Write(gpr, 0x112008C, format);
}

uint32_t AvcCore::StartPipe(uint64_t gpr, const uint8_t* encode, uint32_t context, HostMemoryPort* host) {
  const uint8_t* picture = encode + kAvcPicMgmt;
  const auto& slice = *reinterpret_cast<const davev_syntax::H264SliceHeaderParams*>(encode + kOffPayload);
  Log("+ CAVCController::SetPipe\n");
  // The pipe context's select and the low-resolution unit's owner (set
  // again here: the stage's start may have run for the other context).
  const uint32_t p = context & 1;
  Write(gpr, 0x1110120, ContextSelect(p));
  ConfigureChannels(gpr, picture, context);
  ProgramReconstruction(gpr, picture, context);
  ProgramReferences(gpr, picture, slice, context);
  ProgramQpAndLambdas(gpr, frames_[context].qp);
  ProgramPictureWords(gpr, slice, context);
  ProgramColocated(gpr, context);
  ProgramEntropy(gpr, context);
  ProgramMacroblockData(gpr, picture, context);
  ProgramModeWords(gpr, frames_[context].qp, frames_[context].sliceType);
  ProgramRegisterLists(gpr, frames_[context].sliceType);
  ProgramDeblocking(gpr, picture, slice, context);
  const uint32_t heightBefore = contextHeight_;
  ProgramBand(gpr, context);
  Write(gpr, kRegPicSizeInMbs, p_.picSizeAll[context]);
  Write(gpr, kRegSourceLuma, Get32(picture, kPmSourceLuma));
  Write(gpr, kRegSourceLumaStride, SourceLumaStride(picture));
  Write(gpr, kRegSourceChroma, Get32(picture, kPmSourceChroma));
  Write(gpr, kRegSourceChromaStride, SourceChromaStride(picture));
  ProgramSource(gpr, picture);
  // The low-resolution unit's word: bit 2 for every run; without the stage
  // its output bit 1 too, cleared in the large-picture mode, where the
  // unit's input stays idle and its output channel takes the DMA class
  // alone. Otherwise, without the stage, the pipe programs the unit for
  // its own band and context and starts it with itself.
  const uint32_t lowRes = soc::Read32(gpr + 0x1110138);
  if (p_.lowResMeEnable) {
    Write(gpr, 0x1110138, lowRes | 4);
  } else {
    Write(gpr, 0x1110138, (p_.largePictureMode ? lowRes & ~2u : lowRes | 2) | 4);
    pipeContext_ = lrmeContext_ = p;
    if (p_.largePictureMode) {
      Write(gpr, 0x1120100, 0x80000000);
      Write(gpr, 0x1130000, (dmaClass_ & 0xFF) << 16);
    } else {
      // The unit's band is taken from the height the pipe's was taken
      // from, so that both cover the same rows.
      contextHeight_ = heightBefore;
      SetLRME(gpr, encode, 0, host);
    }
  }
  // The programming done: the context select again, with bit 0.
  Write(gpr, 0x1110120, ContextSelect(p) | 1);
  // The micro-controllers in use without their controller's control are
  // started here, each unit's control register (+0x08) set: MotionEst,
  // CAVLC, MbInput, IntraEst, ModeDecision, ReconLuma, ReconChroma.
  if (p_.mcpuEnable && p_.mcpuControlOff) {
    static const uint32_t kUnitControls[7] = {0x1188008, 0x12C8008, 0x1168008, 0x1242008,
                                              0x1262008, 0x1282008, 0x12A2008};
    for (uint32_t reg : kUnitControls) Write(gpr, reg, 1);
  }
  if (!p_.lowResMeEnable && !p_.largePictureMode) StartLowResUnit(gpr);
  static const uint32_t kPipeGo[3] = {0x127A080, 0x129A080, 0x12BA080};
  for (uint32_t go : kPipeGo) Write(gpr, go, 3);
  // Without the micro-controllers nothing else starts the motion search.
  if (!p_.mcpuControlOff && !p_.mcpuEnable) Write(gpr, 0x1190100, 3);
  // P and B slices also start the inter units: their inputs, then the go.
  if (frames_[context].sliceType != 2) {
    for (uint32_t reg : {0x11E0104u, 0x11E4110u, 0x11E8110u}) Write(gpr, reg, 1);
    if (SecondInterUnit())
      for (uint32_t reg : {0x11F4110u, 0x11F0104u, 0x11F8110u}) Write(gpr, reg, 1);
    for (uint32_t reg : {0x11E0100u, 0x11E4100u, 0x11E8100u}) Write(gpr, reg, 3);
    if (SecondInterUnit())
      for (uint32_t reg : {0x11F0100u, 0x11F4100u, 0x11F8100u}) Write(gpr, reg, 3);
  }
  Log("- CAVCController::SetPipe\n");
  return kOk;
}

void StitchColocated(uint8_t* records) {
  // The 24 records round the seam, 12 before and 12 after it, in the order
  // the resumed run's writer left them.
  static const uint8_t kOrder[24] = {12, 0, 1, 2, 13, 3, 4, 5, 14, 15, 6, 7, 16, 17, 8, 9, 18, 19, 20, 10, 21, 22, 23, 11};
  uint8_t source[24 * 64];
  std::memcpy(source, records, sizeof source);
  for (uint32_t k = 0; k < 24; ++k) std::memcpy(records + 64 * k, source + 64 * kOrder[k], 64);
}

bool AvcCore::PipeDone(uint64_t gpr, uint32_t context, HostMemoryPort* host) {
  FrameState& f = frames_[context & 1];
  Log("+ CAVCController::ProcessPipeDone thread:%ld, contextID:%u\n", Task(), context & 1);
  if (f.status != kOk) {  // refused: the pipe did not run, the frame ends here
    f.pipeDone = true;
    resume_.active = false;
    encodeStartRow_ = 0;
    Log("- CAVCController::ProcessPipeDone thread:%ld\n", Task());
    return true;
  }
  const uint32_t H = p_.heightMbs, W = p_.widthMbs;
  const uint32_t m = soc::Read32(gpr + 0x1120028) >> 16;
  // A row before the run's start, or past the picture, is no progress the
  // pipe can have made: the frame ends there rather than run again.
  const bool done = m + 1 >= H || m < f.startRow;
  f.pipeDone = done;
  continuation_[0] = soc::Read32(gpr + 0x1130254);
  continuation_[1] = soc::Read32(gpr + 0x1130258);
  Log("ProcessAvcPipeDone currMbRow %u pic_height_in_mbs %u frame_enc_state.frame_done %u\n", m, H, uint32_t(done));
  Log("+ CAVCController::CollectDataFromCpus pipe_context_id %u coded_data_hdr 0x%08llx, sz = %lu\n", context & 1,
      static_cast<unsigned long long>(f.codedHeader), static_cast<unsigned long>(kCodedHeaderSize));
  const uint32_t h = f.codedHeader;
  if (initFlags_[0x1E])
    for (uint32_t k = 0; k < 2; ++k) PutHost(host, h, 137436 + 4 * k, soc::Read32(gpr + 0x1164000 + 616 + 4 * k));
  varSum_[f.pass & 1] += soc::Read32(gpr + 0x1164000 + 272);
  // Nothing here measures a frame's least and greatest variance: they keep
  // the values every fresh pipe start gives them.
  Log("VarSum %u VarMax %d VarMin %d\n", varSum_[f.pass & 1], 0, -1);
  PutHost(host, h, 172, W * H != 0 ? varSum_[f.pass & 1] / (W * H) : 0);
  PutHost(host, h, 176, 0xFFFFFFFF);
  PutHost(host, h, 180, 0);
  if (p_.modeRestriction) {
    savedMvCount_ = soc::Read32(gpr + 0x1260F08);
    Log("Saved MV Count is %u\n", savedMvCount_);
  }
  // The bits the entropy unit counted, the frame's so far (the parameter
  // sets' with an IDR still to be charged): rate control's early count,
  // when the initialisation asks for it (0x2C21).
  if (rcReady_) {
    rc_.SetCurrentClient(f.pass);  // the frame's bits go to its own pass's client
    if (initFlags_[0x21]) {
      f.cavlcBits += soc::Read32(gpr + 0x12C4000 + 72) + soc::Read32(gpr + 0x12C4000 + 76);
      if (f.frameType == davev_rc::kFrameIdr && !f.restart && flat_.headerBitsToCharge) f.cavlcBits += p_.headerBits;
    }
    rc_.UpdateBits(f.frameNumber, davev_rc::kEngineCavlc, f.cavlcBits);
    Log("CAVCController:: Pipe frame_num = %u rcStatsParam.bitsFromCAVLC = %u\n", pipeFrames_, f.cavlcBits);
    f.pipeSatd[0] += soc::Read32(gpr + kCavlcSatdIntra);
    f.pipeSatd[1] += soc::Read32(gpr + kCavlcSatdInter);
  }
  // The ReconChroma unit's statistics, by the initialisation's feature bits.
  const uint32_t rc = 0x12A1000;
  if (featureBits_ & 4)
    for (uint32_t k = 0; k < 2; ++k) PutHost(host, h, 137400 + 4 * k, soc::Read32(gpr + rc + 124 + 4 * k));
  if (featureBits_ & 1)
    for (uint32_t k = 0; k < 22; ++k) AddHost(host, h, 84 + 4 * k, soc::Read32(gpr + rc + 28 + 4 * k));
  if (featureBits_ & 8)
    for (uint32_t k = 0; k < 4; ++k) PutHost(host, h, 137420 + 4 * k, soc::Read32(gpr + rc + 132 + 4 * k));
  // The entropy unit's counts and sums of the run, added to the frame's.
  static const uint8_t kCavlcSums[][2] = {{0, 92},   {4, 96},   {12, 128}, {20, 84},  {24, 80}, {28, 88},
                                          {32, 124}, {36, 120}, {52, 76},  {56, 104}, {60, 100}};
  for (const auto& s : kCavlcSums) AddHost(host, h, s[0], soc::Read32(gpr + 0x12C4000 + s[1]));
  PutHost(host, h, 64, p_.headerBits);
  PutHost(host, h, kCodedFrameNumber, f.frameNumber);
  PutHost(host, h, kCodedFrameType, f.frameType);
  PutHost(host, h, 80, f.nonReference);
  if (initFlags_[0x1E])
    for (uint32_t k = 0; k < 2; ++k) PutHost(host, h, 137444 + 4 * k, soc::Read32(gpr + 0x12C4000 + 1256 + 4 * k));
  if (done) QpAreasAtFrameDone(gpr, f, host);
  if (p_.verbose & 0x80) DebugStats(f.codedHeader, host);
  Log("- CAVCController::CollectDataFromCpus\n");
  // The frame's last 16-byte macroblock record is the entropy unit's own
  // (its registers 0x12C50D8 to 0x12C50E4), in the buffer the pipe wrote.
  if (initFlags_[0x1E]) {
    const uint32_t at = f.mbRecords[pipeFrames_ & 1 ? 0 : 1];
    if (at && W * H != 0)
      for (uint32_t k = 0; k < 4; ++k) PutHost(host, at, 16 * W * H - 16 + 4 * k, soc::Read32(gpr + 0x12C50D8 + 4 * k));
  }
  // A resumed run of a wide picture wrote the co-located records round
  // its first row out of order.
  if (f.restart && W > 11 && f.colocated && host) {
    Log("stitch colo data encode_row_init %u\n", f.startRow);
    Log("+ CAVCController::stitchColoDataAvc\n");
    const uint32_t at = f.colocated + 64 * (W * f.startRow - 12);
    uint8_t records[24 * 64];
    if (host->CopyFromHost(at, records, sizeof records)) {
      StitchColocated(records);
      host->CopyToHost(at, records, sizeof records);
    }
    Log("- CAVCController::stitchColoDataAvc\n");
  }
  if (done) {
    Log("frame done!\n");
    resume_.active = false;
    encodeStartRow_ = 0;
    prevVarSum_[f.pass & 1] = varSum_[f.pass & 1];
    varSum_[f.pass & 1] = 0;
  } else {
    Log("frame not done!\n");
    for (uint32_t i = 0; i < sizeof restartData_; i += 4) Put32(restartData_, i, soc::Read32(gpr + 0x1241768 + i));
    resume_ = {true, f.frameNumber, context & 1};
    encodeStartRow_ = m + 1;
  }
  // With 0x2C21 rate control takes the frame's bits at the pipe's end: the
  // entropy unit's count over the frame's runs, an estimate the
  // transcoder's count replaces two frames on. A frame is accounted once,
  // at its last run.
  if (done && rcReady_ && p_.rcFlag == kRcOn && initFlags_[0x21]) {
    Log("+ DAVEVCommonController::ProcessRateControlAccumulateBits\n");
    if (pps_.entropy_coding_mode_flag > 1) Log("wrong entropy_coding_mode_flag\n");
    davev_rc::sCRCStatPerFrame stats{};
    stats.bitsFromCAVLC = f.cavlcBits;
    stats.complexityA = f.pipeSatd[0];
    stats.complexityB = f.pipeSatd[1];
    stats.passKind = pps_.entropy_coding_mode_flag == 1 ? 2 : 0;
    rc_.Accumulate(davev_rc::IsIntra(f.frameType) ? davev_rc::kSliceI : davev_rc::kSliceP, f.frameNumber,
                   pipeAccounted_++, stats);
    Log("- DAVEVCommonController::ProcessRateControlAccumulateBits\n");
  }
  Log("- CAVCController::ProcessPipeDone thread:%ld\n", Task());
  return done;
}

uint32_t AvcCore::TranscodeStart(uint64_t gpr, uint32_t context) {
  if (context > 1) return kBadParameter;
  Log(" + CAVCController::ProcessTranscodeStart thread:%ld contextID %u\n", Task(), context);
  FrameState& f = frames_[context];
  // The pipe has finished this frame: its CAVLC unit holds the best intra
  // SATD sum (+80) and the SATD sum of the inter macroblocks it did not
  // skip (+88), the rate model's measure of the frame's complexity.
  f.satdIntra = soc::Read32(gpr + kCavlcSatdIntra);
  f.satdInter = soc::Read32(gpr + kCavlcSatdInter);
  // The transcoder's reset, its byte counter cleared.
  ProcessTranscodeReset(gpr);
  Write(gpr, kRegTranscodeErrorCode, 0);
  if (!f.restart || xc_.frameNumber != f.frameNumber) {
    xc_ = {};
    xc_.frameNumber = f.frameNumber;
    xc_.dst = f.output;
    Log("set buffers contextID %u index %u pPicParams->sOutput.Coded 0x%08x EncCommParams.bitstream_addr_dst[index] "
        "0x%08x\n",
        context, f.outputIndex, f.output, f.outputIndex < 5 ? p_.coded[f.outputIndex] : 0);
  } else {
    // A resumed run starts on a 64-byte boundary; the bytes skipped go to
    // the end of the slice before, for the host to remove.
    const uint32_t aligned = (xc_.dst + 63) & ~63u;
    xc_.bytesToRemove = aligned - xc_.dst;
    xc_.dst = aligned;
    Log("restart transcode contextID %u bitstreamAddr 0x%08x, bytes_to_be_removed: %u\n", context, xc_.dst,
        xc_.bytesToRemove);
  }
  xc_.bytesBooked = xc_.bytesToRemove;
  xc_.satdIntra += f.satdIntra;
  xc_.satdInter += f.satdInter;
  // The run may fill what is left of the buffer, not more.
  const uint32_t used = xc_.dst - f.output;
  SetTranscode(gpr, f, context, used < f.outputSize ? f.outputSize - used : 0);
  Log(" - CAVCController::ProcessTranscodeStart\n");
  return kOk;
}

void AvcCore::SetTranscode(uint64_t gpr, const FrameState& f, uint32_t c, uint32_t size) {
  Log("+ CAVCController::SetTranscode\n");
  const uint32_t W = p_.widthMbs;
  auto keepLow6 = [&](uint32_t reg, uint32_t high) { Write(gpr, reg, (soc::Read32(gpr + reg) & 0x3F) | high); };
  Write(gpr, 0x12EA108, 1);
  Write(gpr, 0x12EA10C, 1);
  static const uint32_t kFixed[][2] = {{0x1120B44, 0x03E00010}, {0x1120B48, 0x02C80004}, {0x1130544, 0x01780010},
                                       {0x1130548, 0x03570004}, {0x1130684, 0x01C00008}, {0x1130688, 0x03710004}};
  for (const auto& w : kFixed) Write(gpr, w[0], w[1]);
  // The picture registers of the run's pipe start.
  for (uint32_t k = 0; k < 32; ++k) Write(gpr, 0x12EA000 + 4 * k, f.image[k]);
  // Neighbour data: read at 0x1120B40, written at 0x1130680; a resumed run
  // starts one row of W macroblocks on.
  const uint32_t nbrBytes = TranscodeNbrBytes(W), nbrControl = f.xcNbr ? 0x80000001 : 0x80000000;
  Write(gpr, 0x1120B4C, f.xcNbr);
  Write(gpr, 0x1120B50, nbrBytes);
  Write(gpr, 0x1120B58, 0);
  Write(gpr, 0x1120B40, nbrControl);
  keepLow6(0x1120B54, 0);
  Write(gpr, 0x1130698, 0);
  const uint32_t resumed = f.restart ? W << 6 : 0;
  keepLow6(0x1120B54, resumed);
  keepLow6(0x1130694, resumed);
  Write(gpr, 0x113068C, f.xcNbr);
  Write(gpr, 0x1130690, nbrBytes);
  Write(gpr, 0x1130680, nbrControl);
  // The four entropy buffers of context c as the transcoder's input.
  for (uint32_t e = 0; e < 4; ++e) {
    const uint32_t B = 0x11208C0 + 0x40 * e, at = f.entropy[2 * e + c];
    Write(gpr, B + 4, 0x03400010 + 0x100000 * e);
    Write(gpr, B + 8, 0x029C0004 + 0x40000 * e);
    Log("AVC:: encoder_addr_entropy[%u][%u]:%08x\n", e, c, at);
    Write(gpr, B + 0xC, at);
    Write(gpr, B + 0x10, at ? p_.cavlcSize[2 * e + c] : 0);
    Write(gpr, B, at ? 0x80000001 : 0x80000000);
  }
  // The output: where this run writes and what it may fill.
  Log("AVC:: curr_bitstream_addr_dst:%08x\n", xc_.dst);
  Write(gpr, 0x1130564, 0);
  Write(gpr, kRegOutputAddress, xc_.dst);
  Write(gpr, kRegOutputSize, size);
  Write(gpr, 0x1130540, f.output ? 0x80000001 : 0x80000000);
  const uint32_t cabac = pps_.entropy_coding_mode_flag == 1 ? 1 : 0;
  if (!cabac) {
    // CAVLC uses no neighbour data.
    Write(gpr, 0x1120B40, soc::Read32(gpr + 0x1120B40) & ~1u);
    Write(gpr, 0x1130680, soc::Read32(gpr + 0x1130680) & ~1u);
  }
  Log("AVC:: enc_params->entropy_coding_mode %u\n", uint32_t(pps_.entropy_coding_mode_flag));
  for (uint32_t reg : {0x11208DCu, 0x112091Cu, 0x112095Cu, 0x112099Cu}) keepLow6(reg + 4 * c, 0);
  Write(gpr, 0x1110138, soc::Read32(gpr + 0x1110138) | 8);
  Write(gpr, 0x12EA090, cabac | 2);
  Write(gpr, 0x12EA088, soc::Read32(gpr + 0x12EA088) | 0x02000000);
  if (!p_.mcpuControlOff) {
    Write(gpr, 0x12EA108, 1);
    Write(gpr, 0x12EA10C, 1);
  }
  const uint32_t select = (soc::Read32(gpr + 0x1110124) & ~2u) | (c & 1) << 1;
  Write(gpr, 0x1110124, select);
  Write(gpr, 0x1110124, select | 1);
  Write(gpr, 0x12EA080, 3);
  Log("AVC:: Transcode SourceGo.all %u\n", 3u);
  Log("- CAVCController::SetTranscode\n");
}

uint32_t AvcCore::TranscodeDone(uint64_t gpr, uint32_t context, const uint32_t* positions, uint32_t count,
                                bool transcoderError, HostMemoryPort* host) {
  const FrameState& f = frames_[context & 1];
  Log("+ CAVCController::ProcessATranscodeDone thread:%ld, contextID %u\n", Task(), context & 1);
  if (f.status != kOk) {  // refused at its pipe start: nothing coded, the frame ends
    frames_[context & 1].transcodeDone = true;
    Log("- CAVCController::ProcessTranscodeDone thread:%ld\n", Task());
    return f.status;
  }
  uint32_t status = kOk;
  // The error interrupt may be served after the done one, and its status
  // bit is cleared by the interrupt handler: the error code register keeps it.
  if (transcoderError || (soc::Read32(gpr + kRegTranscodeStatus) & (1u << 24)) ||
      soc::Read32(gpr + kRegTranscodeErrorCode) != 0) {
    status = kTranscoderError;
    Log("CAVCController::ProcessAvcTranscodeDone: Transcode Error! code 0x%08x value 0x%08x\n",
        soc::Read32(gpr + kRegTranscodeErrorCode), soc::Read32(gpr + kRegTranscodeErrorCode + 4));
  }
  const uint32_t bytes = soc::Read32(gpr + kRegTranscodeBytes);
  Log("CAVCController::ProcessAvcTranscodeDone:: Encoder %u frame_num %u size %u\n", p_.clientId, codedFrames_, bytes);
  // Without the micro-controllers' control the positions are the
  // transcoder's own registers (count at 0x12EA0F8, from 0x12EA0B4), read
  // no further than the records hold.
  if (p_.mcpuControlOff) {
    uint32_t* own = ownPositions_;
    const uint32_t reported = soc::Read32(gpr + 0x12EA0F8);
    count = reported < kSliceRecords ? reported : kSliceRecords;
    for (uint32_t k = 0; k < count; ++k) own[k] = soc::Read32(gpr + 0x12EA0B4 + 4 * k);
    positions = own;
    if (reported > kSliceRecords) status = kTranscoderError;
  }
  // No position: one slice from the start. Positions must ascend within the
  // bytes written, and the slice records hold 256.
  static const uint32_t kStart[1] = {0};
  if (count == 0 || !positions) {
    positions = kStart;
    count = 1;
  }
  if (count > kSliceRecords) {
    count = kSliceRecords;
    status = kTranscoderError;
  }
  for (uint32_t k = 0; k < count; ++k)
    if ((k > 0 && positions[k] <= positions[k - 1]) || positions[k] > bytes) {
      count = k;
      status = kTranscoderError;
      break;
    }
  const uint32_t h = f.codedHeader;
  Log("+ CAVCController::CollectDataFromTranscodeAvc transcode_context_id %u coded_data_hdr 0x%08x\n", context & 1, h);
  auto record = [&](uint32_t slice, uint32_t size, uint8_t removed) {
    PutHost(host, h, kSliceRecordAt + kSliceRecordSize * slice, size);
    uint8_t b[4] = {};
    if (host && host->CopyFromHost(h + kSliceRecordAt + kSliceRecordSize * slice + kSliceRemoved, b, 4)) {
      b[0] = removed;
      host->CopyToHost(h + kSliceRecordAt + kSliceRecordSize * slice + kSliceRemoved, b, 4);
    }
  };
  // The alignment bytes in front of this run belong to the slice before.
  if (xc_.bytesToRemove && xc_.sliceCount > 0) {
    const uint32_t last = xc_.sliceCount - 1;
    record(last, xc_.lastSize + xc_.bytesToRemove, uint8_t(xc_.bytesToRemove));
  }
  xc_.bytesToRemove = 0;
  if (xc_.sliceCount + count > kSliceRecords) {
    count = kSliceRecords - xc_.sliceCount;
    status = kTranscoderError;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t end = k + 1 < count ? positions[k + 1] : bytes;
    xc_.lastSize = end - positions[k];
    record(xc_.sliceCount++, xc_.lastSize, 0);
    xc_.dst += xc_.lastSize;
  }
  Log("slice count is:%u\n", xc_.sliceCount);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t end = k + 1 < count ? positions[k + 1] : bytes;
    Log("slice %u offset %u\n", xc_.sliceCount - count + k, end - positions[k]);
  }
  PutHost(host, h, 64, p_.headerBits);
  PutHost(host, h, kCodedFrameNumber, f.frameNumber);
  PutHost(host, h, kCodedFrameType, f.frameType);
  PutHost(host, h, 80, f.nonReference);
  const uint64_t total = uint64_t(xc_.bytesEarlier) + xc_.bytesBooked + bytes;
  xc_.bytesEarlier += xc_.bytesBooked + bytes;
  xc_.bytesCoded += bytes;
  if (total > f.outputSize) {
    Log("bitstream size overflow, buffer size: %u, bitstream size: %u\n", f.outputSize, uint32_t(total));
    if (status == kOk) status = kOverflow;
  }
  FrameState& ended = frames_[context & 1];
  ended.transcodeDone = f.pipeDone;
  if (pps_.entropy_coding_mode_flag == 1) {
    // CABAC: the transcoder's row says when the frame is whole; then the
    // frame's bins may not exceed what its bytes allow (cabac_zero_words
    // make up the difference), with the raw macroblock size of the real
    // bit depths.
    const uint32_t row = soc::Read32(gpr + 0x12EA114) & 0xFFFF;
    ended.transcodeDone = row == p_.heightMbs;
    Log("ProcessAvcTranscodeDone currMbRow %u pic_height_in_mbs %u frame_done %u\n", row, p_.heightMbs,
        uint32_t(ended.transcodeDone));
    if (!binCheckOff_) {
      xc_.bins += soc::Read32(gpr + 0x12EA09C);
      if (ended.transcodeDone) {
        const uint32_t chroma = davev_common::MBChromaStride(sps_.chroma_format_idc, sps_.separate_colour_plane_flag);
        const uint32_t rawMbBits = 256 * (sps_.bit_depth_luma_minus8 + 8) + 2 * chroma * (sps_.bit_depth_chroma_minus8 + 8);
        const uint32_t max = xc_.bytesCoded * 32 / 3 + ((p_.widthMbs * p_.heightMbs * rawMbBits) >> 5);
        xc_.zeroWords = xc_.bins > max ? (xc_.bins - max) * 3 / 96 + 1 : 0;
        if (xc_.zeroWords) {
          Log("*** frame %u bin count violation %u max %u rawMbBits %u picSizeInMbs %u numBytes %u ***\n",
              f.frameNumber, xc_.bins, max, rawMbBits, p_.widthMbs * p_.heightMbs, xc_.bytesCoded);
          Log("*** bin count violation insert %u CABAZ zero words\n", xc_.zeroWords);
          PutHost(host, h, 68, xc_.zeroWords);
        }
      }
    }
  }
  // Rate control counts the frame's bits once it is whole (the parameter
  // sets with the IDR, the zero words the host appends as counted here).
  // A frame the host stops in bands: whether this run ended it.
  if (initFlags_[0x21] && f.forceStop) Log(ended.transcodeDone ? "frame done!\n" : "frame not done!\n");
  if (ended.transcodeDone) {
    if (rcReady_ && p_.rcFlag == kRcOn) {
      rc_.SetCurrentClient(f.pass);
      davev_rc::sCRCStatPerFrame stats{};
      stats.bitsFromTranscode =
          8 * (xc_.bytesCoded + 3 * xc_.zeroWords) + (davev_rc::IsKey(f.frameType) ? p_.headerBits : 0);
      stats.complexityA = xc_.satdIntra;
      stats.complexityB = xc_.satdInter;
      stats.passKind = pps_.entropy_coding_mode_flag == 1 ? 3 : 1;
      rc_.UpdateBits(f.frameNumber, davev_rc::kEngineTranscode, stats.bitsFromTranscode);
      Log("CAVCController:: XCode frame_num = %u rcStatsParam.bitsFromTranscode = %u\n", f.frameNumber,
          stats.bitsFromTranscode);
      // Without 0x2C21 the frame's bits go into the rate model here, by the
      // transcoder that counted them (the CAVLC or the CABAC one); with it
      // the pipe's end accounted them and this count corrects them.
      if (!initFlags_[0x21]) {
        Log("+ DAVEVCommonController::ProcessRateControlAccumulateBits\n");
        if (pps_.entropy_coding_mode_flag > 1) Log("wrong entropy_coding_mode_flag\n");
        rc_.Accumulate(davev_rc::IsIntra(f.frameType) ? davev_rc::kSliceI : davev_rc::kSliceP, f.frameNumber,
                       codedFrames_, stats);
        Log("- DAVEVCommonController::ProcessRateControlAccumulateBits\n");
      }
    }
    ++codedFrames_;
    ++pipeFrames_;
  }
  if (p_.verbose & 0x80) DebugStats(h, host);
  Log("- CAVCController::CollectDataFromTranscodeAvc\n");
  Log("- CAVCController::ProcessTranscodeDone thread:%ld\n", Task());
  return status;
}

}  // namespace davev_h264
