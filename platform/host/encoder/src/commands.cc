/*
 * Builds the records the host posts to the encoder image and takes apart what comes back.
 * Command() makes a zeroed record with the common header; the record builders start from it and
 * write payload fields by offset, so a payload field that is not set stays zero. The HEVC and
 * H.264 fillers produce header parameters that Init() copies into its record. PutHevcHostPicture()
 * edits a record that Encode() has already made. On the way back, DecodeCompletion() turns a note
 * into a Completion, CommandBook matches acknowledged addresses to posted commands, and
 * CodedSlices() gathers the stream from host memory.
 */
#include "host/encoder/commands.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace host::encoder {

using namespace davev;

// A size of 0 picks the command's minimum record size, or the bare header when MinimumRecordSize()
// gives 0 for the id. Any size below the header is raised to it, because the header fields are
// written unconditionally.
Record Command(uint32_t id, uint32_t client, uint32_t codec, uint32_t tag, uint32_t size) {
  if (size == 0) size = MinimumRecordSize(id) ? MinimumRecordSize(id) : kHeaderSize;
  if (size < kHeaderSize) size = kHeaderSize;
  Record r;
  r.bytes.assign(size, 0);
  uint8_t* b = r.bytes.data();
  Put16(b, kOffId, static_cast<uint16_t>(id));
  // The status starts as a pattern rather than zero, so a record whose status has not been written
  // yet does not look like one answered with 0.
  Put16(b, kOffStatus, 0x5A5A);
  Put32(b, kOffClient, client);
  Put32(b, kOffCodec, codec);
  Put32(b, kOffTag, tag);
  return r;
}

Record Config(uint32_t client, uint32_t codec, uint32_t tag, const ConfigParams& p) {
  Record r = Command(kCmdConfig, client, codec, tag);
  uint8_t* b = r.bytes.data();
  Put8(b, kCfgMcpuControlOff, p.mcpuControlOff);
  Put8(b, kCfgMcpuEnable, p.mcpuEnable);
  Put8(b, kCfgStageOverlap, p.stageOverlap);
  Put8(b, kCfgLrmeSync, p.lrmeSync);
  Put32(b, kCfgClockGatingRegister, p.clockGatingRegister);
  Put32(b, kCfgIoCadence, p.ioCadence);
  Put32(b, kCfgIoT2hCadence, p.ioT2hCadence);
  Put8(b, kCfgControllerSetting0, p.controllerSetting0);
  Put8(b, kCfgControllerSetting1, p.controllerSetting1);
  return r;
}

// One function serves both codecs, and any codec other than kCodecHevc takes the H.264 path. The
// fields down to kHevcBFrames are written for either codec, including those whose names carry the
// other codec's prefix. A null parameter record just skips its copy.
Record Init(uint32_t client, uint32_t codec, uint32_t tag, const InitParams& p) {
  bool hevc = codec == kCodecHevc;
  Record r = Command(hevc ? kCmdHevcInit : kCmdAvcInit, client, codec, tag);
  uint8_t* b = r.bytes.data();
  Put32(b, kInitWidth, p.width);
  Put32(b, kInitHeight, p.height);
  Put8(b, kInitLowResMeEnable, p.lowResMeEnable);
  Put8(b, kInitPerSliceNotify, p.perSliceNotify);
  Put32(b, kInitIdrPeriod, p.idrPeriod);
  Put32(b, kInitRateControlMode, p.rateControlMode);
  Put32(b, kInitBitRate, p.bitRate);
  Put32(b, kInitFrameRate, p.frameRate);
  Put32(b, kInitTargetFrameRate, p.targetFrameRate);
  Put32(b, kInitMinQp, p.minQp);
  Put32(b, kInitMaxQp, p.maxQp);
  Put8(b, kInitUseCavlcBits, p.useCavlcBits);
  Put32(b, hevc ? kInitHevcPriority : kInitAvcPriority, static_cast<uint32_t>(p.priority));
  Put32(b, kAvcFixedQpI, p.fixedQp[0]);
  Put32(b, kAvcFixedQpP, p.fixedQp[1]);
  Put32(b, kAvcFixedQpB, p.fixedQp[2]);
  Put32(b, kAvcHeaderBuffer, p.headerBuffer);
  Put32(b, kAvcHeaderBufferSize, p.headerBufferSize);
  Put32(b, kHevcBFrames, p.bFrames);
  if (!hevc) {
    Put8(b, kAvcIntraOff, p.intraOff);
    Put32(b, kAvcCavlcHeaderMode, p.cavlcHeaderMode);
    Put32(b, kAvcClampMinQp, p.clampMinQp);
    Put32(b, kAvcClampMaxQp, p.clampMaxQp);
    if (p.sps) std::memcpy(b + kAvcSequenceRecord, p.sps, sizeof *p.sps);
    if (p.pps) std::memcpy(b + kAvcPictureRecord, p.pps, sizeof *p.pps);
  } else {
    Put32(b, kHevcInputBitDepth, 8);
    Put32(b, kHevcMaxNumRefFrames, p.maxNumRefFrames);
    Put8(b, kAvcQpModulation, p.qpModulation);
    Put32(b, kAvcStaticSel, p.staticAreas);
    Put32(b, kHevcPpsIdCount, p.ppsIdCount);
    // The id list is filled with 0 to 8 whatever ppsIdCount says; the count is a separate field.
    for (uint32_t i = 0; i < 9; ++i) Put32(b, kHevcPpsIds + 4 * i, i);
    if (p.hevcVps) std::memcpy(b + kHevcVpsRecord, p.hevcVps, sizeof *p.hevcVps);
    if (p.hevcSps) std::memcpy(b + kHevcSpsRecord, p.hevcSps, sizeof *p.hevcSps);
    if (p.hevcPps) std::memcpy(b + kHevcPpsRecord, p.hevcPps, sizeof *p.hevcPps);
    if (p.hevcRps) std::memcpy(b + kHevcRpsRecord, p.hevcRps, sizeof *p.hevcRps);
    // Five buffer addresses, 8 bytes apart in the record and reconStep apart in memory: with
    // reconBuffers 0x100000 and reconStep 0x8000, k = 2 writes 0x110000 at kAvcReconSet0 + 16. A
    // base of 0 writes none. HevcLayout::Plan reserves the same five.
    for (uint32_t k = 0; p.reconBuffers && k < 5; ++k) Put32(b, kAvcReconSet0 + 8 * k, p.reconBuffers + k * p.reconStep);
    // Eight equal buffers laid end to end, with the addresses in one array and the size repeated
    // in a second one. HevcLayout::Plan reserves the same eight, so the two counts have to change
    // together.
    for (uint32_t k = 0; p.entropyBuffers && k < 8; ++k) {
      Put32(b, kAvcCavlc + 4 * k, p.entropyBuffers + k * p.entropySize);
      Put32(b, kAvcCavlcSize + 4 * k, p.entropySize);
    }
  }
  return r;
}

// All four records are cleared first, so each field not named below is zero, which for the
// minus-style fields means the smallest value: the bit depth, for instance, is 8.
void HevcContractRecords(uint32_t width, uint32_t height, davev_syntax::HEVC_VIDEO_HEADER_PARAMS* vps,
                         davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* sps, davev_syntax::HEVC_PICTURE_HEADER_PARAMS* pps,
                         davev_syntax::HEVC_RPS_PARAMS* rps) {
  std::memset(vps, 0, sizeof *vps);
  std::memset(sps, 0, sizeof *sps);
  std::memset(pps, 0, sizeof *pps);
  std::memset(rps, 0, sizeof *rps);
  // The VPS and the SPS both carry a profile, tier and level, and filling them through one lambda
  // keeps them equal. Profile 1 is Main, and its streams also declare compatibility with profile
  // 2. The level field holds 30 times the level, so 90 is level 3.
  auto mainProfile = [](davev_syntax::HevcProfileTierLevel* ptl) {
    ptl->general_profile_idc = 1;
    ptl->general_profile_compatibility_flag[1] = ptl->general_profile_compatibility_flag[2] = 1;
    ptl->general_source_flags[0] = 1;  // progressive
    ptl->general_source_flags[3] = 1;  // frame only
    ptl->general_level_idc = 90;
  };
  vps->vps_base_layer_internal_flag = vps->vps_base_layer_available_flag = 1;
  vps->vps_temporal_id_nesting_flag = 1;
  mainProfile(&vps->ptl);
  vps->vps_sub_layer_ordering_info_present_flag = 1;
  // Stored minus one, so 4 allows a decoded picture buffer of five pictures. The SPS below repeats
  // this value and the reorder depth of 2; change them in both places.
  vps->vps_max_dec_pic_buffering_minus1[0] = 4;
  vps->vps_max_num_reorder_pics[0] = 2;
  sps->sps_temporal_id_nesting_flag = 1;
  mainProfile(&sps->ptl);
  sps->chroma_format_idc = 1;
  sps->pic_width_in_luma_samples = width;
  sps->pic_height_in_luma_samples = height;
  // Rounded up to whole 32-sample CTBs: 1920 gives 60 columns, and 1080 gives 1111 / 32 = 34 rows,
  // the last one only partly covered by the picture.
  sps->PicWidthInCtbsY = (width + 31) / 32;
  sps->PicHeightInCtbsY = (height + 31) / 32;
  sps->log2_max_pic_order_cnt_lsb_minus4 = 4;
  sps->sps_sub_layer_ordering_info_present_flag = 1;
  sps->sps_max_dec_pic_buffering_minus1[0] = 4;
  sps->sps_max_num_reorder_pics[0] = 2;
  // The minimum coding block is 8 (its log2 field is left at zero), so a difference of 2 makes the
  // CTB 32, the size the CTB counts above divide by. Transforms run from 4 to 32 by the next
  // field, and PCM blocks from 8 to 32, so a whole CTB can be one PCM block.
  sps->log2_diff_max_min_luma_coding_block_size = 2;
  sps->log2_diff_max_min_luma_transform_block_size = 3;
  sps->max_transform_hierarchy_depth_inter = 1;
  sps->pcm_enabled_flag = 1;
  sps->pcm_sample_bit_depth_luma_minus1 = sps->pcm_sample_bit_depth_chroma_minus1 = 7;
  sps->log2_diff_max_min_pcm_luma_coding_block_size = 2;
  sps->pcm_loop_filter_disabled_flag = 1;
  sps->bFWCreatesHeader = 1;
  pps->dependent_slice_segments_enabled_flag = 1;
  // Wavefront coding: each CTB row starts its entropy coder from the state of the row above, which
  // is what lets rows be coded in parallel.
  pps->entropy_coding_sync_enabled_flag = 1;
  pps->pps_loop_filter_across_slices_enabled_flag = 1;
  pps->deblocking_filter_control_present_flag = 1;
  pps->pps_deblocking_filter_disabled_flag = 1;
  pps->bFWCreatesHeader = 1;
  rps->num_short_term_ref_pic_sets = 1;
  // delta_poc_s0_minus1 stays zero, so the single reference is the picture directly before the
  // current one in output order.
  rps->sets[0].num_negative_pics = 1;
  rps->sets[0].used_by_curr_pic_s0_flag[0] = 1;
}

// H.264 Main profile (77) at level 3 (30). Both records are cleared first, so
// entropy_coding_mode_flag stays 0, which selects CAVLC. The width and height must not be 0, since
// the macroblock counts below are stored minus one.
void MainProfileRecords(uint32_t width, uint32_t height, davev_syntax::H264SequenceHeaderParams* sps,
                        davev_syntax::H264PictureHeaderParams* pps) {
  std::memset(sps, 0, sizeof *sps);
  std::memset(pps, 0, sizeof *pps);
  sps->profile_idc = 77;
  sps->level_idc = 30;
  sps->chroma_format_idc = 1;
  sps->log2_max_frame_num_minus4 = 0;
  sps->pic_order_cnt_type = 0;
  // Eight bits of picture order count, so it wraps at 256, while frame_num above has four bits and
  // wraps at 16.
  sps->log2_max_pic_order_cnt_lsb_minus4 = 4;
  sps->max_num_ref_frames = 4;
  // Rounded up to whole macroblocks and stored minus one: 1920 gives 119, and 1080 gives 1095 / 16
  // - 1 = 67, that is 68 rows or 1088 lines.
  sps->pic_width_in_mbs_minus1 = (width + 15) / 16 - 1;
  sps->pic_height_in_map_units_minus1 = (height + 15) / 16 - 1;
  sps->frame_mbs_only_flag = 1;
  sps->direct_8x8_inference_flag = 1;
  sps->createHeader = 1;
  pps->deblocking_filter_control_present_flag = 1;
  pps->createHeader = 1;
}

// The common part of an encode record for either codec. The two overloads below call it and then
// add the buffers of their own codec, so they expect a matching codec value.
Record Encode(uint32_t client, uint32_t codec, uint32_t tag, uint32_t frame, uint32_t frameType,
              uint32_t codedHeader) {
  bool hevc = codec == kCodecHevc;
  Record r = Command(hevc ? kCmdHevcEncode : kCmdAvcEncode, client, codec, tag);
  uint8_t* b = r.bytes.data();
  Put32(b, hevc ? kHevcFrameNumber : kAvcFrameNumber, frame);
  Put32(b, hevc ? kHevcFrameType : kAvcFrameType, frameType);
  Put32(b, hevc ? kHevcCodedHeaderAddress : kAvcCodedHeaderAddress, codedHeader);
  return r;
}

Record Encode(uint32_t client, uint32_t codec, uint32_t tag, uint32_t frame, uint32_t frameType,
              uint32_t codedHeader, const AvcFrameBuffers& f) {
  Record r = Encode(client, codec, tag, frame, frameType, codedHeader);
  // The numeric offsets count from the picture block, while kAvcContextControl further down counts
  // from the start of the record; mixing the two bases would write into unrelated fields.
  uint8_t* picture = r.bytes.data() + kAvcPicMgmt;
  Put32(picture, 2056, f.luma);
  Put32(picture, 2060, f.lumaStride);
  Put32(picture, 2064, f.chroma);
  Put32(picture, 2068, f.chromaStride);
  Put32(picture, 2184, 1);  // the output size is given
  Put32(picture, 2192, f.output);
  Put32(picture, 2200, f.outputSize);
  Put32(r.bytes.data(), kAvcContextControl, f.contextHeight);
  return r;
}

// HevcFrameBuffers also converts to AvcFrameBuffers, but the exact match makes a call with HEVC
// buffers choose this overload. Picture fields are written relative to kHevcPicMgmt, and the slice
// fields through a struct laid over the payload.
Record Encode(uint32_t client, uint32_t codec, uint32_t tag, uint32_t frame, uint32_t frameType,
              uint32_t codedHeader, const HevcFrameBuffers& f) {
  Record r = Encode(client, codec, tag, frame, frameType, codedHeader);
  uint8_t* picture = r.bytes.data() + kHevcPicMgmt;
  Put32(picture, kPmSourceLuma, f.luma);
  Put32(picture, kPmSourceLumaStride, f.lumaStride);
  Put32(picture, kPmSourceChroma, f.chroma);
  Put32(picture, kPmSourceChromaStride, f.chromaStride);
  Put32(picture, kPmOutputSizeGiven, 1);
  Put32(picture, kPmOutput, f.output);
  Put32(picture, kPmOutputSize, f.outputSize);
  Put32(picture, kPmTemporary0, f.temporary[0]);
  Put32(picture, kPmTemporary1, f.temporary[1]);
  Put32(picture, kPmTemporarySize, f.temporarySize);
  if (f.lowRes) Put32(picture, kPmLowResOwn, f.lowRes);
  Put32(picture, kPmAverageVariance, f.averageVariance);
  Put32(r.bytes.data(), kHevcContextControl, f.contextHeight);
  // The slice record's host fields.
  auto* slice = reinterpret_cast<davev_syntax::HEVC_SLICE_HEADER_PARAMS*>(r.bytes.data() + kOffPayload);
  // Copies at most kSliceMapRows entries; rows beyond sliceOfRow's end keep the zero from
  // Command() and so belong to slice 0.
  for (size_t i = 0; i < f.sliceOfRow.size() && i < davev_syntax::kSliceMapRows; ++i)
    slice->slices_map_rows[i] = f.sliceOfRow[i];
  slice->rowsPerSegment = f.rowsPerSegment;
  slice->ctusPerSlice = f.ctusPerSlice;
  slice->sliceHeaderBufferSize = f.headerBufferSize;
  // Consecutive header buffers of equal size: with headerBuffers 0x2000 and headerBufferSize
  // 0x100, entry 3 is 0x2300. HevcCodedSlices() later accepts header reads only from the range
  // that starts at the same base.
  for (uint32_t k = 0; k < davev_syntax::kSliceMapRows; ++k)
    slice->sliceHeaderBuffer[k] = f.headerBuffers + k * f.headerBufferSize;
  slice->collocated_from_l0_flag = 1;
  return r;
}

// Walks the slice records of a coded header and joins the slices, each preceded by its separately
// stored header when `headers` is set. Memory is reached only through the callback, where null
// means the range may not be read. One refused range or an impossible record discards everything
// gathered so far and gives an empty vector, so a partial stream is not returned.
std::vector<uint8_t> CodedSlices(const HostBytes& memory, uint32_t codedHeader, uint32_t output, bool headers) {
  std::vector<uint8_t> out;
  const uint8_t* h = memory(codedHeader, kCodedHeaderSize);
  if (!h) return {};
  uint64_t at = output;
  for (uint32_t k = 0; k < kSliceRecords; ++k) {
    const uint8_t* rec = h + kSliceRecordAt + kSliceRecordSize * k;
    const uint32_t size = Get32(rec, kSliceSize);
    // A size of zero ends the list, so the coded header has to be cleared before it is used again;
    // EncoderHost::CodedHeader() does that.
    if (size == 0) break;
    const uint32_t removed = rec[kSliceRemoved], header = Get32(rec, kSliceHeaderAddress),
                   length = Get32(rec, kSliceHeaderLength);
    const uint8_t* hb = headers ? memory(header, length) : nullptr;
    const uint8_t* data = memory(at, size);
    if ((headers && !hb) || !data || removed > size) return {};
    if (headers) out.insert(out.end(), hb, hb + length);
    // The last `removed` bytes of a slice are dropped from the stream but still take up room in
    // the buffer. With size 100 and removed 3, 97 bytes are copied and the next slice is read 100
    // bytes further on.
    out.insert(out.end(), data, data + size - removed);
    at += size;
  }
  return out;
}

// Overwrites the slice and reference fields of an existing HEVC encode record in place, so it has
// to run after Encode(), and the record must have been built for HEVC.
void PutHevcHostPicture(Record* encode, const HevcHostPicture& p) {
  uint8_t* b = encode->bytes.data();
  auto* slice = reinterpret_cast<davev_syntax::HEVC_SLICE_HEADER_PARAMS*>(b + kOffPayload);
  slice->nal_unit_type = p.nalUnitType;
  slice->slice_type = p.sliceType;
  slice->slice_pic_order_cnt_lsb = p.poc;
  slice->slice_qp_delta = p.qpDelta;
  slice->num_ref_idx_l0_active_minus1 = p.sliceType == 2 ? -1 : 0;
  slice->num_ref_idx_l1_active_minus1 = p.sliceType == 1 ? 0 : -1;
  slice->collocated_from_l0_flag = 1;
  // The slice's part of the reference-set record: an SPS set by index.
  davev_syntax::HEVC_RPS_PARAMS part;
  std::memset(&part, 0, sizeof part);
  part.short_term_ref_pic_set_sps_flag = 1;
  part.short_term_ref_pic_set_idx = p.setIndex;
  // The record holds only the tail of HEVC_RPS_PARAMS, from this flag onwards. The whole struct is
  // built locally and its tail copied, so that the field offsets follow the struct. The flag of 1
  // makes the slice refer to SPS set setIndex rather than carry a set of its own.
  constexpr uint32_t kAt = offsetof(davev_syntax::HEVC_RPS_PARAMS, short_term_ref_pic_set_sps_flag);
  std::memcpy(b + kHevcSliceRps, reinterpret_cast<const uint8_t*>(&part) + kAt, sizeof part - kAt);
  uint8_t* picture = b + kHevcPicMgmt;
  Put32(picture, 1828, p.referenceLuma);
  Put32(picture, 1860, p.referenceChroma);
  Put32(picture, 1908, p.referenceLuma1);
  Put32(picture, 1940, p.referenceChroma1);
  Put32(picture, 2036, p.reconLuma);
  Put32(picture, 2044, p.reconChroma);
}

// Sets 0, 2 and 3 refer to two earlier pictures and set 1 to one. The distances are stored minus
// one and left at zero, so they mean one picture back and then one more. Entries of rps beyond the
// fourth set are left as they were.
void HevcFirmwareSets(davev_syntax::HEVC_RPS_PARAMS* rps) {
  rps->num_short_term_ref_pic_sets = 4;
  for (uint32_t i = 0; i < 4; ++i) {
    davev_syntax::HEVC_SHORT_TERM_RPS& e = rps->sets[i];
    std::memset(&e, 0, sizeof e);
    e.num_negative_pics = i == 1 ? 1 : 2;
    e.used_by_curr_pic_s0_flag[0] = e.used_by_curr_pic_s0_flag[1] = 1;
  }
}

// Builds reference sets for a GOP of m = bFrames + 1 pictures, where k is a picture's distance
// after the previous anchor. rps->sets must have room for 3 * m + 1 entries.
void HevcGopSets(uint32_t bFrames, davev_syntax::HEVC_RPS_PARAMS* rps) {
  if (bFrames == 0) {
    HevcFirmwareSets(rps);
    return;
  }
  const uint32_t m = bFrames + 1;
  rps->num_short_term_ref_pic_sets = 3 * m + 1;
  for (uint32_t i = 0; i <= 3 * m; ++i) {
    davev_syntax::HEVC_SHORT_TERM_RPS& e = rps->sets[i];
    std::memset(&e, 0, sizeof e);
    // The image chooses set (d - 1) mod 5 for four B frames, else a set
    // with i mod GOP_M = d mod GOP_M.
    const uint32_t k = m == 5 ? (i + 1) % m : i % m;
    e.num_negative_pics = 1;
    // With two B frames (m = 3), i = 4 gives k = 1: one picture back (stored as 0) and two ahead
    // (stored as 1). With four (m = 5), i = 4 gives k = 0, an anchor that refers five pictures
    // back.
    e.delta_poc_s0_minus1[0] = (k == 0 ? m : k) - 1;
    e.used_by_curr_pic_s0_flag[0] = 1;
    // An anchor has no later reference, so num_positive_pics keeps its zero.
    if (k == 0) continue;
    e.num_positive_pics = 1;
    e.delta_poc_s1_minus1[0] = m - k - 1;
    e.used_by_curr_pic_s1_flag[0] = 1;
  }
}

Record Flush(uint32_t client, uint32_t codec, uint32_t tag, uint8_t mode) {
  Record r = Command(kCmdFlush, client, codec, tag);
  Put8(r.bytes.data(), kFlushMode, mode);
  return r;
}

Record Complete(uint32_t client, uint32_t codec, uint32_t tag, uint32_t frame, uint32_t queue) {
  Record r = Command(kCmdComplete, client, codec, tag);
  Put32(r.bytes.data(), kCompleteFrame, frame);
  Put32(r.bytes.data(), kCompleteQueue, queue);
  return r;
}

// Each length is checked before the fields that need it are read, first for the common part and
// then per code. *out is written only on success, so a caller's old value survives a failure. Both
// `out` and `error` may be null.
bool DecodeCompletion(const uint8_t* record, uint32_t length, Completion* out, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!record || length < kNoteSize) return fail("shorter than a completion");
  Completion c;
  c.code = Get16(record, kNoteCode);
  c.client = Get32(record, kNoteClient);
  c.tag = Get32(record, kNoteTag);
  c.length = length;
  switch (c.code) {
    case kDoneComplete:
      if (length < kNoteCompleteSize) return fail("0xE08 shorter than 36 bytes");
      c.frame = Get32(record, kNoteCompleteFrame);
      c.queue = Get32(record, kNoteCompleteQueue);
      c.error = Get32(record, kNoteCompleteError);
      break;
    case kDoneSlice:
      if (length < kNoteSliceSize) return fail("0xE09 shorter than 32 bytes");
      // A slice note reuses the Completion fields: `error` takes the slice status and `frame` the
      // slice number. Describe() relies on this when it prints them.
      c.error = Get32(record, kNoteSliceStatus);
      c.frame = Get32(record, kNoteSliceNumber);
      break;
    case kDoneConfig: case kDoneStart: case kDoneInit: case kDoneFrame: case kDoneFlush: case kDoneStop:
      c.error = Get32(record, kNoteError);
      break;
    default: return fail("unknown completion code");
  }
  if (out) *out = c;
  return true;
}

const char* StatusName(uint32_t status) {
  switch (status) {
    case kOk: return "ok";
    case kNotQueued: return "not queued";
    case kNotRegistered: return "client not registered";
    case kHeaderBufferSmall: return "header buffer too small";
    case kOverflow: return "frame larger than its buffer";
    case kBadParameter: return "bad parameter";
    case kTranscoderError: return "transcoder error";
    default: return "unknown status";
  }
}

// The slice status is printed as a raw number, while the other codes go through StatusName().
// snprintf cuts a line that would not fit the buffer.
std::string Describe(const Completion& c) {
  char line[160];
  if (c.code == kDoneComplete)
    std::snprintf(line, sizeof line, "%#x client %u tag %u frame %u queue %u %s", c.code, c.client, c.tag, c.frame,
                  c.queue, StatusName(c.error));
  else if (c.code == kDoneSlice)
    std::snprintf(line, sizeof line, "%#x client %u tag %u slice %u status %#x", c.code, c.client, c.tag, c.frame,
                  c.error);
  else
    std::snprintf(line, sizeof line, "%#x client %u tag %u %s", c.code, c.client, c.tag, StatusName(c.error));
  return line;
}

// Keyed by address, so posting to a reused slot replaces whatever entry was still there.
void CommandBook::Posted(uint64_t address, uint32_t id, uint32_t tag) { posted_[address] = Entry{id, tag}; }

// Takes the entry out, so a second acknowledgement of the same address returns false unless the
// slot was posted again. On false, *id and *tag are untouched.
bool CommandBook::Acknowledged(uint64_t address, uint32_t* id, uint32_t* tag) {
  auto it = posted_.find(address);
  if (it == posted_.end()) return false;
  if (id) *id = it->second.id;
  if (tag) *tag = it->second.tag;
  posted_.erase(it);
  return true;
}

}  // namespace host::encoder
