// HEVC initialisation records of any content through the controller's
// initialisation, then frames of any type, POC and temporal id through the
// reference sets, the decoded picture buffer, the slice-header preparation
// and the header writer. The fuzzer's bytes patch a valid initialisation
// (the encoder block's contract records) and the frames. No crash, no
// undefined behaviour, nothing written to the host on a refusal or outside
// its shared memory, and every header written fits its record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/encoder/commands.h"
#include "host_buffer.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/hevc_rps.h"
#include "videoencoder/hevc_slice_prepare.h"
#include "videoencoder/hevc_syntax.h"

using namespace davev;
using namespace davev_hevc;

namespace {

constexpr uint32_t kShared = 0x2000000, kSharedSize = 0x10000;

struct Memory : davev_common_test::HostBuffer {
  Memory() : HostBuffer(kShared, kSharedSize) {}
};

using Reader = davev_common_test::FuzzBytes;

// Where patches go: the scalar fields and the four records' fields.
uint32_t PatchOffset(Reader& r) {
  static const uint32_t kStart[5] = {0, kHevcVpsRecord, kHevcSpsRecord, kHevcPpsRecord, kHevcRpsRecord};
  static const uint32_t kSpan[5] = {12844, 700, 7836, 9628, 26132};
  const uint32_t region = r.Take(1) % 5;
  return kStart[region] + r.Take(2) % kSpan[region];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  auto vps = std::make_unique<HEVC_VIDEO_HEADER_PARAMS>();
  auto sps = std::make_unique<HEVC_SEQUENCE_HEADER_PARAMS>();
  auto pps = std::make_unique<HEVC_PICTURE_HEADER_PARAMS>();
  auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
  host::encoder::HevcContractRecords(128, 96, vps.get(), sps.get(), pps.get(), rps.get());
  host::encoder::InitParams ip;
  ip.width = 128;
  ip.height = 96;
  ip.hevcVps = vps.get();
  ip.hevcSps = sps.get();
  ip.hevcPps = pps.get();
  ip.hevcRps = rps.get();
  ip.headerBuffer = kShared;
  ip.headerBufferSize = kSharedSize;
  std::vector<uint8_t> record = host::encoder::Init(1, kCodecHevc, 1, ip).bytes;
  const uint32_t patches = in.Take(1) % 32;
  for (uint32_t i = 0; i < patches && in.left > 0; ++i) record[PatchOffset(in)] = uint8_t(in.Take(1));

  Memory host;
  auto core = std::make_unique<HevcCore>();
  const uint32_t status =
      core->InitEncodingParameters(record.data(), uint32_t(record.size()), 1, 0, 1, 0, &host);
  if (status != kOk && status != kBadParameter && status != kHeaderBufferSmall) std::abort();
  if (status != kOk) {
    if (host.copies != 0) std::abort();  // a refused initialisation writes nothing
    return 0;
  }
  const HevcParams& p = core->Params();
  if (p.headerBits / 8 > kSharedSize) std::abort();

  // Frames: the controller's per-frame decisions on the records it kept.
  auto s = std::make_unique<HEVC_SEQUENCE_HEADER_PARAMS>(core->Sps());
  auto q = std::make_unique<HEVC_PICTURE_HEADER_PARAMS>(core->Pps());
  auto sets = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>(core->Rps());
  HevcReferenceSets::Settings st;
  st.gopM = 1 + in.Take(1) % 5;
  st.hierarchicalMode = in.Take(1) % 3;
  st.log2MaxPocLsb = s->log2_max_pic_order_cnt_lsb_minus4 + 4;
  HevcReferenceSets refs(st);
  H265VideoEncoderDPB dpb(128, 96, 0, 1, false, false, 8, true);
  davev_dpb::PassBuffers buffers{};
  for (uint32_t k = 0; k < davev_dpb::kBuffers; ++k) buffers.msb[k] = 0x100000 * (k + 1);
  if (dpb.ProvideReferenceFrames(in.Take(1) % 5, &buffers, 0) != 0) std::abort();
  auto cp = std::make_unique<HevcCommonParams>();
  std::memset(cp.get(), 0, sizeof *cp);
  auto slice = std::make_unique<HEVC_SLICE_HEADER_PARAMS>();
  static const uint32_t kTypes[] = {0, 1, 2, 3, 11, 7};
  for (uint32_t n = 0; n < 12 && in.left > 0; ++n) {
    const uint32_t type = n == 0 ? 3 : kTypes[in.Take(1) % 6];
    const uint32_t tag = in.Take(1);
    const uint16_t tid = uint16_t(in.Take(1) % 8);
    cp->currentSlot = in.Take(1) % 5;  // 4 is out of range
    const uint32_t slot = cp->currentSlot;
    if (slot < kFrameSlots) cp->frameInfo[slot] = {tag, type, tid, tid, tag};
    std::memset(slice.get(), 0, sizeof *slice);
    slice->collocated_from_l0_flag = 1;
    KODO_HEVC_Update_POClsb_SliceType(cp.get(), slice.get(), st.hierarchicalMode, int(refs.MaxPicOrderCntLsb));
    const HevcReferenceSets::Frame f{type, slice->slice_type, tid, tid, 0, in.Take(1) % 4 == 0};
    const uint32_t lsb = slice->slice_pic_order_cnt_lsb;
    refs.forcedRefPoc = int32_t(in.Take(1));
    refs.DerivePoc(f, lsb, false);
    refs.SetRpsVars(f, lsb, sets.get());
    refs.calc_rps(f, lsb, sets.get(), dpb);
    HevcFrameSettings fs{};
    fs.frameNumber = tag;
    fs.frameType = type;
    fs.temporalId = fs.virtualTemporalId = tid;
    H265ManageDPBBufferParams mp{};
    mp.CurrentFrameSettings = &fs;
    mp.referenceInfo = &cp->references[slot % kFrameSlots];
    for (uint32_t k = 0; k < 8; ++k) mp.refNumber[k] = &cp->refNumber[k];
    refs.FillDpbRequest(f, &mp);
    dpb.ManageDPBBuffer(&mp, false, nullptr);
    KODO_HEVC_PrepareSliceHeader(cp.get(), s.get(), q.get(), slice.get(), slot, false, false, int(in.Take(1)));
    // Some header fields as the host might leave them.
    const uint32_t fieldPatches = in.Take(1) % 8;
    for (uint32_t i = 0; i < fieldPatches && in.left > 0; ++i)
      reinterpret_cast<uint8_t*>(slice.get())[in.Take(2) % offsetof(HEVC_SLICE_HEADER_PARAMS, headerBits)] =
          uint8_t(in.Take(1));
    slice->num_entry_point_offsets = in.Take(1) % 4;
    for (uint32_t i = 0; i < 4; ++i) slice->entry_point_size[i] = 1 + in.Take(1);
    slice->offset_len_minus1 = 7;
    davev_syntax::HEVC_Slice writer(slice.get());
    davev_syntax::HEVC_RPS rp(sets.get());
    const uint32_t bits = writer.generateSliceHeaderInKF(*s, *q, &rp);
    if (bits > 8 * davev_syntax::kSliceHeaderBytes || bits % 8 != 0) std::abort();
    if (bits && (slice->header[0] != 0 || slice->header[3] != 1)) std::abort();
  }
  return 0;
}
