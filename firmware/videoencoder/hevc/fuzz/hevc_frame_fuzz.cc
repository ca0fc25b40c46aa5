// Encode records of any content through the HEVC controller's frame path
// and the encoder block model: the fuzzer's bytes patch the host's fields
// of a valid frame (slice map, segments, header buffers, slice fields,
// buffers and strides, references, frame type, context height, the
// low-resolution stage's pictures, result buffers and weights, the
// statistics and firmware-data buffers), the start message's words, the
// DMA attribute bytes and the row sizes the transcode reports; frames may
// go in parts. No crash, no undefined behaviour, nothing written outside
// the host's shared memory, every status one the controller answers with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/encoder_block.h"
#include "host/encoder/commands.h"
#include "host_buffer.h"
#include "soc/bus.h"
#include "videoencoder/hevc_init.h"

using namespace davev;
using davev_syntax::HEVC_SLICE_HEADER_PARAMS;

namespace {

constexpr uint64_t kWindow = 0x240000000;
constexpr uint32_t kShared = 0x2000000, kSharedSize = 0x280000;
constexpr uint32_t kW = 128, kH = 256;

struct Memory : davev_common_test::HostBuffer {
  Memory() : HostBuffer(kShared, kSharedSize) {}
  bool CopyToHost(uint32_t address, const uint8_t* data, uint32_t size) override {
    if (!At(address, size)) std::abort();  // a write the shared-range checks should have refused
    return HostBuffer::CopyToHost(address, data, size);
  }
};

// The host's fields a patch lands on: (offset in the encode record, width).
struct Field {
  uint32_t offset, width;
};
constexpr uint32_t kPm = kHevcPicMgmt;
#define SLICE(f) Field{uint32_t(kOffPayload + offsetof(HEVC_SLICE_HEADER_PARAMS, f)), uint32_t(sizeof(HEVC_SLICE_HEADER_PARAMS::f))}
const Field kFields[] = {
    SLICE(nal_unit_type), SLICE(slice_type), SLICE(slice_pic_order_cnt_lsb), SLICE(num_ref_idx_l0_active_minus1),
    SLICE(num_ref_idx_l1_active_minus1), SLICE(slice_qp_delta), SLICE(five_minus_max_num_merge_cand),
    SLICE(slice_sao_luma_flag), SLICE(slice_temporal_mvp_enabled_flag), SLICE(collocated_ref_idx),
    SLICE(rowsPerSegment), SLICE(ctusPerSlice), SLICE(sliceHeaderBufferSize), SLICE(TemporalId),
    SLICE(luma_log2_weight_denom), SLICE(delta_chroma_log2_weight_denom), SLICE(slice_pic_parameter_set_id),
    {kOffPayload + uint32_t(offsetof(HEVC_SLICE_HEADER_PARAMS, luma_weight_l0_flag)), 16},
    {kOffPayload + uint32_t(offsetof(HEVC_SLICE_HEADER_PARAMS, delta_luma_weight_l0)), 16},
    {kOffPayload + uint32_t(offsetof(HEVC_SLICE_HEADER_PARAMS, luma_offset_l0)), 16},
    {kOffPayload + uint32_t(offsetof(HEVC_SLICE_HEADER_PARAMS, luma_weight_l1_flag)), 16},
    {kOffPayload + uint32_t(offsetof(HEVC_SLICE_HEADER_PARAMS, slices_map_rows)), 8},
    {kOffPayload + uint32_t(offsetof(HEVC_SLICE_HEADER_PARAMS, sliceHeaderBuffer)), 4},
    {kPm + kPmSourceLuma, 4}, {kPm + kPmSourceLumaStride, 4}, {kPm + kPmSourceChroma, 4},
    {kPm + kPmOutput, 4}, {kPm + kPmOutputSize, 4}, {kPm + kPmOutputSizeGiven, 4},
    {kPm + kPmOutputIndex, 4}, {kPm + kPmTemporary0, 4}, {kPm + kPmTemporarySize, 4},
    {kPm + 1828, 4}, {kPm + 1860, 4}, {kPm + 2036, 4}, {kPm + kPmStatsDma, 4},
    {kPm + kPmFwData, 4}, {kPm + kPmFwDataFlag, 1},
    // The low-resolution stage: global motion and weighted prediction, the
    // frame's own quarter-resolution picture, the references' and its
    // result buffers.
    {kPm + kPmGmvWp, 1}, {kPm + kPmLowResOwn, 4}, {kPm + 1892, 4}, {kPm + 1896, 4}, {kPm + 1972, 4},
    {kPm + kPmLowResResults, 32},
    {kHevcFrameType, 4}, {kHevcFrameNumber, 4}, {kHevcCodedHeaderAddress, 4}, {kHevcContextControl, 4},
};
#undef SLICE

struct Reader : davev_common_test::FuzzBytes {
  void Patch(std::vector<uint8_t>& record, uint32_t count) {
    for (uint32_t i = 0; i < count && left > 0; ++i) {
      const Field& f = kFields[Take(1) % (sizeof kFields / sizeof kFields[0])];
      const uint32_t at = f.offset + (f.width > 4 ? Take(1) % f.width : 0);
      const uint32_t n = f.width > 4 ? 1 : f.width;
      const uint32_t v = Take(n);
      for (uint32_t k = 0; k < n; ++k) record[at + k] = uint8_t(v >> (8 * k));
    }
  }
};

bool Known(uint32_t status) {
  return status == kOk || status == kBadParameter || status == kOverflow || status == kTranscoderError;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{{data, size}};
  encoder::EncoderBlock block;
  soc::Bus bus;
  if (!bus.Attach(kWindow, block)) return 0;
  soc::Bus::Install(&bus);
  Memory memory;
  block.SetMemory([&memory](uint64_t a, uint64_t n) { return memory.At(a, n); });
  for (uint32_t i = 0; i < kW * kH * 3 / 2; ++i) memory.bytes[i] = uint8_t(i * 13 + i / 977);

  auto vps = std::make_unique<davev_syntax::HEVC_VIDEO_HEADER_PARAMS>();
  auto sps = std::make_unique<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS>();
  auto pps = std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>();
  auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
  host::encoder::HevcContractRecords(kW, kH, vps.get(), sps.get(), pps.get(), rps.get());
  host::encoder::HevcFirmwareSets(rps.get());
  host::encoder::InitParams ip;
  ip.width = kW;
  ip.height = kH;
  ip.rateControlMode = in.Take(1) % 3;
  // QP modulation with static areas (selections 0 to 3, and a refused 4).
  const uint32_t modulation = in.Take(1);
  ip.qpModulation = modulation & 1;
  ip.staticAreas = (modulation >> 1) % 5;
  // The low-resolution stage on or off, weighted prediction in the PPS, the
  // reference unit's second instance.
  const uint32_t stage = in.Take(1);
  ip.lowResMeEnable = (stage & 4) == 0;
  pps->weighted_pred_flag = stage & 1;
  pps->weighted_bipred_flag = (stage >> 1) & 1;
  ip.hevcVps = vps.get();
  ip.hevcSps = sps.get();
  ip.hevcPps = pps.get();
  ip.hevcRps = rps.get();
  ip.headerBuffer = kShared + 0x10000;
  ip.headerBufferSize = 0x1000;
  ip.reconBuffers = kShared + 0x100000;
  ip.reconStep = 0x40000;
  ip.entropyBuffers = kShared + 0xE0000;
  ip.entropySize = 0x1000;
  host::encoder::Record init = host::encoder::Init(9, kCodecHevc, 1, ip);
  init.bytes[kHevcSecondUnit] = (stage >> 3) & 1;  // the reference unit's second instance
  // The mode decision's tuning switch and skip mode, intra off in P and B.
  init.bytes[kHevcTuningSwitch] = (modulation >> 4) & 1;
  init.bytes[kHevcSkipMode] = uint8_t((stage >> 4) & 3);
  init.bytes[kHevcSkipSwitches + 1] = (stage >> 6) & 1;
  init.bytes[kHevcLambdaMod] = (modulation >> 5) & 1;  // no lambda registers
  init.bytes[kHevcVisible + 8] = uint8_t(modulation >> 6);  // a visible width of 0 to 3
  // Per-macroblock statistics of every P and B frame, or of the reference ones.
  init.bytes[kAvcFeatureBits] = (stage & 0x80) ? 0x10 : 0x20;
  init.bytes[kHevcFwOverride] = (stage >> 7) & 1;  // the firmware data the pipe reads
  auto core = std::make_unique<davev_hevc::HevcCore>();
  if (core->InitEncodingParameters(init.bytes.data(), init.Size(), 9, 0, 1, 0x00020005, &memory) != kOk) {
    soc::Bus::Install(nullptr);
    return 0;
  }
  // The DMA attribute bytes, and the block-SSD area's last client as
  // another client may have left it.
  core->SetDmaAttributes(stage, modulation);
  int32_t lastClient = (stage & 0x80) ? 3 : -1;
  void* lastBuffer = nullptr;
  core->SetBlockSsdOwner(&lastClient, &lastBuffer);
  for (uint32_t frame = 0; frame < 4 && in.left > 0; ++frame) {
    host::encoder::HevcFrameBuffers b;
    b.luma = kShared;
    b.lumaStride = kW;
    b.chroma = kShared + kW * kH;
    b.chromaStride = kW;
    b.output = kShared + 0x50000;
    b.outputSize = 0x40000;
    b.temporary[0] = kShared + 0x90000;
    b.temporary[1] = kShared + 0xB0000;
    b.temporarySize = 0x20000;
    b.headerBuffers = kShared + 0xD0000;
    b.headerBufferSize = 256;
    if (in.Take(1) & 1) b.sliceOfRow = {0, 0, 0, 1, 1, 2, 2, 2};
    b.rowsPerSegment = in.Take(1) % 4;
    b.contextHeight = in.Take(1) & 1 ? 8 : 0;
    static const uint32_t kTypes[] = {kFrameIdr, kFrameP, kFrameI, kFrameB, kFrameRefB, 99};
    host::encoder::Record r =
        host::encoder::Encode(9, kCodecHevc, frame, frame, kTypes[in.Take(1) % 6], kShared + 0x20000, b);
    // The frame's own quarter-resolution picture and the stage's result
    // buffers in the shared memory, so that the stage's picture buffer has
    // pictures to find; the references' as the host would give them.
    uint8_t* pm = r.bytes.data() + kPm;
    const uint32_t lowRes = kShared + 0x240000;  // behind the reconstruction buffers
    auto put = [pm](uint32_t offset, uint32_t v) { std::memcpy(pm + offset, &v, 4); };
    put(kPmLowResOwn, lowRes + 0x1000 * (frame & 3));
    if (frame) put(1892, lowRes + 0x1000 * ((frame - 1) & 3));
    for (uint32_t k = 0; k < 8; ++k) put(kPmLowResResults + 4 * k, lowRes + 0x10000 + 0x1000 * k);
    put(kPmStatsDma, lowRes + 0x20000);  // the per-macroblock statistics
    put(kPmFwData, lowRes + 0x28000);    // and the firmware data
    in.Patch(r.bytes, in.Take(1) % 6);
    // The start message's buffer index and fast-path permission.
    const uint32_t words = in.Take(1);
    core->SetStartWords(words & 1, (words >> 1) & 1);
    // The frame in as many runs as it takes (at most four), contexts alternating.
    for (uint32_t run = 0, ctx = frame & 1; run < 4; ++run, ctx ^= 1) {
      core->ProcessLRMEStart(kWindow, r.bytes.data(), ctx, &memory);
      core->ProcessLRMEDone(kWindow);
      const uint32_t pipe = core->PipeStart(kWindow, r.bytes.data(), ctx, &memory);
      if (!Known(pipe)) std::abort();
      core->PipeDone(kWindow, ctx, &memory);
      core->TranscodeStart(kWindow, ctx);
      std::vector<uint32_t> sizes;
      const auto a = block.HevcRowSizes(0), c = block.HevcRowSizes(1);
      for (size_t i = 0; i < a.size() || i < c.size(); ++i) {
        if (i < a.size()) sizes.push_back(a[i]);
        if (i < c.size()) sizes.push_back(c[i]);
      }
      if (in.Take(1) == 0xFF && !sizes.empty()) sizes[in.Take(1) % sizes.size()] = in.Take(2);
      const uint32_t status = core->TranscodeDone(kWindow, ctx, sizes.data(), uint32_t(sizes.size()), false, &memory);
      if (!Known(status)) std::abort();
      if (status != kOk || core->TranscodeFrameDone(ctx)) break;
    }
  }
  soc::Bus::Install(nullptr);
  return 0;
}
