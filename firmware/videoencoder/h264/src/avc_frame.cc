// The per-frame half of the H.264 controller: references and slice header
// at the pipe start, the transcoder's output, the slice records at the end.
#include <cstring>

#include "soc/access.h"
#include "videoencoder/avc_init.h"
#include "videoencoder/bit_writer.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/h264_syntax.h"
#include "videoencoder/host_protocol.h"

namespace davev_h264 {

using namespace davev;

namespace {

constexpr uint32_t kPicMgmtSpan = 5688 - kAvcPicMgmt;  // up to the context-control record

void Write(uint64_t gpr, uint32_t offset, uint32_t value) { soc::Write32(gpr + offset, value); }

bool PutHost(HostMemoryPort* host, uint32_t address, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  return host && host->CopyToHost(address + offset, bytes, 4);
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
  FrameState& f = frames_[context];
  f.status = CodeFrame(gpr, encode, context, host);
  if (f.status == kOk) return kOk;
  // A refused frame still runs the stages, with no slice header and no
  // output, and completes with its status.
  f.output = f.outputSize = 0;
  Write(gpr, kShbBase + kShbBits, 0);
  static const uint32_t kPipeGo[3] = {0x127A080, 0x129A080, 0x12BA080};
  for (uint32_t go : kPipeGo) Write(gpr, go, 3);
  return f.status;
}

uint32_t AvcCore::CodeFrame(uint64_t gpr, uint8_t* encode, uint32_t context, HostMemoryPort* host) {
  if (!encode || !defaultsApplied_ || p_.widthMbs == 0) return kBadParameter;
  auto* slice = reinterpret_cast<davev_syntax::H264SliceHeaderParams*>(encode + kOffPayload);
  uint8_t* picture = encode + kAvcPicMgmt;
  FrameState& f = frames_[context];
  f.frameNumber = Get32(encode, kAvcFrameNumber);
  f.nonReference = 0;
  f.frameType = Get32(encode, kAvcFrameType);
  const uint32_t t = f.frameType;
  const bool bFrame = t == davev_rc::kFrameB || t == davev_rc::kFrameRefB;
  if (t != davev_rc::kFrameI && t != davev_rc::kFrameP && t != davev_rc::kFrameIdr && !bFrame) return kBadParameter;
  const bool idr = t == davev_rc::kFrameIdr, intra = davev_rc::IsIntra(t);

  // The host's buffers must lie in the memory it shares with the image and
  // hold the picture: the source planes at their strides, the output.
  const uint32_t lumaStride = Get32(picture, kPmSourceLumaStride), chromaStride = Get32(picture, kPmSourceChromaStride);
  const uint64_t rowBytes = 16ull * p_.widthMbs;
  if (lumaStride < rowBytes || chromaStride < rowBytes || !host ||
      !host->Shared(Get32(picture, kPmSourceLuma), uint64_t(lumaStride) * 16 * p_.heightMbs) ||
      !host->Shared(Get32(picture, kPmSourceChroma), uint64_t(chromaStride) * 8 * p_.heightMbs))
    return kBadParameter;
  const uint32_t index = Get32(picture, kPmOutputIndex);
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

  davev_dpb::ReferenceFrameInfoData refs{};
  if (dpb_[0]) {
    davev_dpb::DpbFrame frame{};
    frame.frameNumber = f.frameNumber;
    frame.frameType = t;
    frame.longTermToReplace = davev_dpb::kInvalid;
    if (bFrame) {
      // A B frame: list 0 and list 1 from the head; a plain B is not a
      // reference (a reference B is).
      dpb_[0]->ManageRequested(&frame, {t == davev_rc::kFrameB, 0, davev_dpb::kInvalid, 0}, &refs, int(p_.idrPeriod));
    } else {
      dpb_[0]->ManageDPBBuffer(p_.clientId, rcReady_ ? &rc_ : nullptr, &frame, &refs, int(p_.idrPeriod));
    }
    if (dpb_[0]->LastError()) return kBadParameter;
    dpb_[0]->setRefPointers(picture, kPicMgmtSpan, refs);
  }
  f.nonReference = refs.nonReference;

  // frame_num, idr_pic_id, the POC and the counts as the preparation
  // decides them; references and marking from the buffer.
  slices_.context = 0;  // the main pass (the look-ahead pass would be 1)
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
  const davev_syntax::SlicePerFrameFields per{t, uint8_t(qp), slot.poc, refs.nonReference};
  if (davev_syntax::prepareSliceHeaderForFW(&slices_, &pf, &h, &per, f.frameNumber % davev_syntax::kSliceSlots, 0) != 0)
    return kBadParameter;
  slices_.lastIdrPicId = h.idr_pic_id;
  slice->nal_unit_type = h.nal_unit_type;
  slice->IdrPicFlag = h.IdrPicFlag;
  slice->slice_type = int32_t(h.slice_type);
  slice->pic_parameter_set_id = pps_.pic_parameter_set_id;
  slice->idr_pic_id = h.idr_pic_id;
  slice->pic_order_cnt_lsb = h.pic_order_cnt_lsb;
  slice->num_ref_idx_l0_active_minus1 = h.num_ref_idx_l0_active_minus1;
  slice->num_ref_idx_l1_active_minus1 = h.num_ref_idx_l1_active_minus1;
  slice->slice_qp_delta = h.slice_qp_delta;
  slice->direct_spatial_mv_pred_flag = 1;  // skipped B macroblocks: spatial direct
  ApplyReferences(refs, idr, slice);
  if (!dpb_[0]) slice->frame_num = h.frame_num;

  davev_syntax::Slice writer(slice);
  const uint32_t bits = writer.generateSliceHeaderInKF(sps_, pps_);
  if (bits == 0) return kBadParameter;
  // Without the micro-controllers the entropy unit gets no slice header.
  if (!p_.mcpuEnable)
    Write(gpr, kShbBase + kShbBits, 0);
  else
    ConfigureMCPUs(gpr, encode, false);
  return StartPipe(gpr, picture, context);
}

uint32_t AvcCore::StartPipe(uint64_t gpr, const uint8_t* picture, uint32_t context) {
  Write(gpr, kRegPicSizeInMbs, p_.picSizeAll[context]);
  Write(gpr, kRegSourceLuma, Get32(picture, kPmSourceLuma));
  Write(gpr, kRegSourceLumaStride, Get32(picture, kPmSourceLumaStride));
  Write(gpr, kRegSourceChroma, Get32(picture, kPmSourceChroma));
  Write(gpr, kRegSourceChromaStride, Get32(picture, kPmSourceChromaStride));
  static const uint32_t kPipeGo[3] = {0x127A080, 0x129A080, 0x12BA080};
  for (uint32_t go : kPipeGo) Write(gpr, go, 3);
  return kOk;
}

uint32_t AvcCore::TranscodeStart(uint64_t gpr, uint32_t context) {
  if (context > 1) return kBadParameter;
  FrameState& f = frames_[context];
  // The pipe has finished this frame: its CAVLC unit holds the best intra
  // SATD sum (+80) and the SATD sum of the inter macroblocks it did not
  // skip (+88), the rate model's measure of the frame's complexity.
  f.satdIntra = soc::Read32(gpr + kCavlcSatdIntra);
  f.satdInter = soc::Read32(gpr + kCavlcSatdInter);
  Write(gpr, kRegTranscodeBytes, 0);
  Write(gpr, kRegTranscodeErrorCode, 0);
  Write(gpr, kRegOutputAddress, f.output);
  Write(gpr, kRegOutputSize, f.outputSize);
  Write(gpr, 0x12EA080, 3);
  return kOk;
}

uint32_t AvcCore::TranscodeDone(uint64_t gpr, uint32_t context, const uint32_t* positions, uint32_t count,
                                bool transcoderError, HostMemoryPort* host) {
  const FrameState& f = frames_[context & 1];
  if (f.status != kOk) return f.status;  // refused at its pipe start: nothing coded
  uint32_t status = kOk;
  // The error interrupt may be served after the done one, and its status
  // bit is cleared by the interrupt handler: the error code register keeps it.
  if (transcoderError || (soc::Read32(gpr + kRegTranscodeStatus) & (1u << 24)) ||
      soc::Read32(gpr + kRegTranscodeErrorCode) != 0)
    status = kTranscoderError;
  const uint32_t bytes = soc::Read32(gpr + kRegTranscodeBytes);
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
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t end = k + 1 < count ? positions[k + 1] : bytes;
    PutHost(host, h, kSliceRecordAt + kSliceRecordSize * k, end - positions[k]);
  }
  PutHost(host, h, 64, p_.headerBits);
  PutHost(host, h, kCodedFrameNumber, f.frameNumber);
  PutHost(host, h, kCodedFrameType, f.frameType);
  PutHost(host, h, 80, f.nonReference);
  if (bytes > f.outputSize && status == kOk) status = kOverflow;
  // Rate control counts the frame's bits (the parameter sets with the IDR).
  if (rcReady_ && p_.rcFlag == kRcOn) {
    davev_rc::sCRCStatPerFrame stats{};
    stats.bitsFromTranscode = 8 * bytes + (davev_rc::IsKey(f.frameType) ? p_.headerBits : 0);
    stats.complexityA = f.satdIntra;
    stats.complexityB = f.satdInter;
    rc_.UpdateBits(f.frameNumber, davev_rc::kEngineTranscode, stats.bitsFromTranscode);
    rc_.Accumulate(davev_rc::IsIntra(f.frameType) ? davev_rc::kSliceI : davev_rc::kSliceP, f.frameNumber, codedFrames_,
                   stats);
  }
  ++codedFrames_;
  ++pipeFrames_;
  return status;
}

}  // namespace davev_h264
