// Face results of the channels: every result goes on to the channel's face
// sink; a camera group's preview master also makes, for every other member,
// the result in that member's field of view and pixels, posts it on the
// member's sink and publishes it to the region-of-interest service, so the
// member's statistics windows and 3A filters see faces although only the
// master runs face detection.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {

constexpr unsigned kExtraBytes = 16;
constexpr unsigned kFacesIndex = 1;          // the region-of-interest kind of faces
constexpr unsigned kROIChannels = 4;         // the service keeps channels 0-3
constexpr unsigned long kNoPairChannel = 3;  // never given paired results
constexpr uint32_t kPairedFaceLargest = 32;  // head word 8
constexpr unsigned kFaceKindValid = 2, kFaceKindInvalid = 13;

// The bytes of a buffer's first plane a reader may take: its payload, held
// to the plane's size (a buffer without a payload offers its size).
uint32_t Readable(CBuffer const* b) {
  if (!b || !b->Data(0)) return 0;
  uint32_t const payload = b->Payload(0), size = b->Size(0);
  return payload && payload < size ? payload : size;
}

}  // namespace

bool CAlgoControl::GenerateSlaveFDResult(unsigned long master, unsigned long slave, CBuffer const* in, CBuffer* out,
                                         void const* extraIn, void* extraOut) {
  if (master >= mChannelCount || slave >= mChannelCount) return false;
  uint32_t const bytes = Readable(in);
  if (bytes < kFaceHead) {
    ALGO_ERR("ch=%lu: face result of %u bytes, no paired result for ch=%lu", master, bytes, slave);
    return false;
  }
  auto const* r = static_cast<uint8_t const*>(in->Data(0));
  // The count is the producer's: only the entries the buffer holds are read.
  uint32_t faces = LoadField<uint32_t>(r + 24);
  uint32_t const held = (bytes - kFaceHead) / kFaceEntry;
  if (faces > held) faces = held;
  if (faces > CROIService::kRegions) faces = CROIService::kRegions;

  // The zoom between the two fields of view, from the ratios of the channel
  // each pair names; any other pair has no common picture.
  struct Pair {
    unsigned long master, slave, of;
    int a, b;  // fovRatio[a] (x fovRatio[b] when b >= 0); a < 0: 1.0
  } static constexpr kPairs[] = {{4, 4, 0, -1, -1}, {4, 1, 1, 3, 1},   {4, 0, 0, 3, -1},
                                 {1, 4, 4, 0, 2},   {1, 1, 0, -1, -1}, {1, 0, 0, 0, -1},
                                 {0, 4, 4, 2, -1},  {0, 1, 1, 1, -1},  {0, 0, 0, -1, -1}};
  float ratio = 0;
  for (Pair const& p : kPairs) {
    if (p.master != master || p.slave != slave) continue;
    if (p.a < 0) {
      ratio = 1.0f;
    } else if (p.of < mChannelCount) {
      float const* fov = mChDescr[p.of].fovRatio;
      ratio = p.b >= 0 ? fov[p.a] * fov[p.b] : fov[p.a];
    }
  }

  uint32_t const frame = LoadField<uint32_t>(r + 4);
  uint64_t const stamp = LoadField<uint64_t>(r + 8);
  CProcWindowService* const windows = CProcWindowService::instance;
  sProcWindowSize size1{}, size0{};
  if (windows) {
    if (sProcWindowSize const* z = windows->ProcWindowOutputSizeGet(slave, 1, frame)) size1 = *z;
    if (sProcWindowSize const* z = windows->ProcWindowOutputSizeGet(slave, 0, frame)) size0 = *z;
  }
  uint8_t* const head = mSlaveFD;
  std::memset(head, 0, sizeof mSlaveFD);
  StoreField<uint32_t>(head + 0, LoadField<uint32_t>(r + 0));
  StoreField<uint32_t>(head + 4, frame);
  StoreField<uint64_t>(head + 8, stamp);
  StoreField<uint32_t>(head + 16, size1.width);
  StoreField<uint32_t>(head + 20, size1.height);
  StoreField<uint32_t>(head + 28, LoadField<uint32_t>(r + 28));
  StoreField<uint32_t>(head + kPairedFaceLargest, kNone);
  std::memcpy(head + 36, r + 36, 12);
  uint32_t xIn[4] = {};
  if (extraIn) std::memcpy(xIn, extraIn, kExtraBytes);
  uint32_t xOut[4] = {xIn[0], size1.width, size1.height, 0};

  // A slave above the service's channels is not published.
  CROIService* const roi = slave < kROIChannels ? CROIService::instance : nullptr;
  _sROIInfoNode node{};
  if (roi) {
    node.channelCheck = static_cast<uint32_t>(master);
    node.timeStamp = stamp;
    node.frame = frame;
    node.mainFace = kNone;
    node.channel = static_cast<uint32_t>(slave);
  }

  uint32_t written = 0;
  uint64_t largest = 0;
  for (uint32_t k = 0; k < faces && written < kPairedMax; ++k) {
    uint8_t const* e = r + kFaceHead + k * kFaceEntry;
    uint8_t* o = head + kPairedHead + written * kPairedEntry;
    sCIspRectNormalized mapped[3];
    for (unsigned j = 0; j < 3; ++j) {
      sCIspRectNormalized const raw{LoadField<uint16_t>(e + 8 * j), LoadField<uint16_t>(e + 8 * j + 2),
                                    LoadField<uint16_t>(e + 8 * j + 4), LoadField<uint16_t>(e + 8 * j + 6)};
      CProcWindowService::MapRawNormalizedRect(ratio, &raw, &mapped[j]);
    }
    // A face outside the slave's picture is left out; the next closes the gap.
    if (!mapped[0].width || !mapped[0].height) continue;
    bool const listed = roi && node.count < CROIService::kRegions;
    uint16_t const valid = LoadField<uint16_t>(e + 24);
    uint64_t const area = uint64_t{LoadField<uint16_t>(e + 4)} * LoadField<uint16_t>(e + 6);
    if (area > largest && valid) {
      StoreField<uint32_t>(head + kPairedFaceLargest, written);
      largest = area;
      if (listed) node.mainFace = node.count;
    }
    for (unsigned j = 0; j < 3; ++j) {
      sCIspRectNormalized const& m = mapped[j];
      StoreField<uint16_t>(o + 48 + 8 * j, static_cast<uint16_t>(m.x));
      StoreField<uint16_t>(o + 50 + 8 * j, static_cast<uint16_t>(m.y));
      StoreField<uint16_t>(o + 52 + 8 * j, static_cast<uint16_t>(m.width));
      StoreField<uint16_t>(o + 54 + 8 * j, static_cast<uint16_t>(m.height));
      auto px = [](uint32_t size, uint32_t t) { return static_cast<uint32_t>(uint64_t{size} * t / 1000); };
      sProcWindowRect const pixels{static_cast<int32_t>(px(size0.width, m.x)),
                                   static_cast<int32_t>(px(size0.height, m.y)), px(size0.width, m.width),
                                   px(size0.height, m.height)};
      sProcWindowRect domain6{};
      if (windows) windows->MapAbsoluteRect(slave, 0, 6, &pixels, &domain6, frame, false);
      StoreField<uint32_t>(o + 16 * j, static_cast<uint32_t>(domain6.x));
      StoreField<uint32_t>(o + 16 * j + 4, static_cast<uint32_t>(domain6.y));
      StoreField<uint32_t>(o + 16 * j + 8, domain6.width);
      StoreField<uint32_t>(o + 16 * j + 12, domain6.height);
    }
    StoreField<uint16_t>(o + 72, valid);
    StoreField<uint16_t>(o + 74, LoadField<uint16_t>(e + 26));
    std::memcpy(o + 76, e + 28, 28);
    if (listed) {
      _sROIRegion& g = node.regions[node.count++];
      g.label = LoadField<uint32_t>(e + 28 + 6 * 4);
      g.rect[0] = static_cast<float>(mapped[0].x) / 1000.0f;
      g.rect[1] = static_cast<float>(mapped[0].y) / 1000.0f;
      g.rect[2] = static_cast<float>(mapped[0].width) / 1000.0f;
      g.rect[3] = static_cast<float>(mapped[0].height) / 1000.0f;
      g.secondAllowed = 1;
      g.score = static_cast<float>(LoadField<uint32_t>(e + 28 + 5 * 4));
      g.cls = valid ? kFaceKindValid : kFaceKindInvalid;
      g.valid = static_cast<uint8_t>(valid);
    }
    ++written;
  }
  StoreField<uint32_t>(head + 24, written);
  xOut[3] = written;
  mChDescr[slave].latestFaceCount = written;
  // The service refuses a record not newer than its newest for the slave;
  // the posted result does not depend on it.
  if (roi) roi->AddROI(kFacesIndex, &node);
  if (extraOut) std::memcpy(extraOut, xOut, kExtraBytes);
  if (out) {
    uint32_t const need = kPairedEntries + written * kPairedEntry;
    if (!out->Data(0) || out->Size(0) < need) {
      ALGO_ERR("ch=%lu: paired face buffer of %u bytes, %u needed", slave, out->Data(0) ? out->Size(0) : 0, need);
      return false;
    }
    auto* dst = static_cast<uint8_t*>(out->Data(0));
    std::memcpy(dst, head, kPairedHead);
    std::memset(dst + kPairedHead, 0, kPairedEntries - kPairedHead);
    std::memcpy(dst + kPairedEntries, head + kPairedHead, written * kPairedEntry);
    out->PayloadSet(need);
  }
  return true;
}

void CAlgoControl::ProcInputFD(unsigned long ch, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                               void* extra) {
  CBuffer* in = count ? buffers[0] : nullptr;
  if (!in) return;
  sAlgoControlChDescr& d = mChDescr[ch];
  uint8_t xIn[kExtraBytes] = {};
  if (extra) std::memcpy(xIn, extra, extraLength < kExtraBytes ? extraLength : kExtraBytes);
  uint32_t const bytes = Readable(in);
  if (bytes >= kFaceHead) {
    uint32_t const faces = LoadField<uint32_t>(static_cast<uint8_t const*>(in->Data(0)) + 24);
    uint32_t const held = (bytes - kFaceHead) / kFaceEntry;
    d.latestFaceCount = faces < held ? faces : held;
  }
  yombleMsg msg{};
  // The pipe takes its own reference of the buffer.
  if (yombleMsg::Refs(&msg, 1, &in, kExtraBytes, xIn))
    OutputPost(ch * kAlgoOutPins + CALGOCONTROL_OUTPUT_FD_SINK, &msg, 0);
  if (!d.groupMember || !d.previewMaster) return;
  for (unsigned long c = 0; c < mChannelCount; ++c) {
    sAlgoControlChDescr const& p = mChDescr[c];
    if (c == kNoPairChannel || !p.groupMember || p.previewMaster) continue;
    CBufferPool* pool = Pool(c * kAlgoPoolsPerPort + kAlgoPoolPairedFaces);
    CBuffer* out = pool ? pool->Get(0) : nullptr;
    uint32_t xOut[4] = {};
    bool const made = GenerateSlaveFDResult(ch, c, in, out, xIn, xOut);
    if (!out) continue;
    if (made && p.faceOutputMode == 0 && yombleMsg::Refs(&msg, 1, &out, sizeof xOut, xOut))
      OutputPost(c * kAlgoOutPins + CALGOCONTROL_OUTPUT_FD_SINK, &msg, 0);
    out->Release(false, false);
  }
}
