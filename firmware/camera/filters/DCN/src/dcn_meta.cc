#include "camera/dcn/dcn_meta.h"
#include "camera/dcn/dcn_bytes.h"

#include <cmath>
#include <cstring>

#include "camera/ic_meta_buffers.h"
#include "camera/linear_allocator.h"
#include "camera/roi_service.h"
#include "yomble/logger.h"

namespace dcn {

namespace {

constexpr uint32_t kCrcWindow = 512;
constexpr uint32_t kHeaderBytes = 20 + 4 * kNodes;


}  // namespace

uint8_t* CDcnHostMeta::Node(uint32_t k, uint32_t bytes) const {
  if (!block_ || k >= kNodes || size_ < 20 + 4 * kNodes) return nullptr;
  uint32_t const offset = Get<uint32_t>(block_, 20 + 4 * k);
  // A node starts past the block's header and offset table, so clearing
  // it cannot move the other nodes.
  if (offset < kHeaderBytes || offset % 4 != 0 || uint64_t{offset} + bytes > size_) return nullptr;
  return block_ + offset;
}

uint32_t CDcnHostMeta::FrameNumber() const { return block_ && size_ >= 16 ? Get<uint32_t>(block_, 12) : 0xFFFFFFFF; }

void CDcnHostMeta::UpdateCrcNode(uint32_t k, uint32_t n) const {
  uint8_t* const crc = Node(kNodeCrc, kCrcSize);
  uint8_t* const node = k < kNodes ? Node(k, n) : nullptr;
  if (!crc || !node) return;
  uint16_t const sum = static_cast<uint16_t>(CRC16Truncated(reinterpret_cast<uint32_t const*>(node), n, kCrcWindow));
  Put<uint16_t>(crc, 4 * k, sum);
  Put<uint16_t>(crc, 4 * k + 2, static_cast<uint16_t>(n < kCrcWindow ? n : kCrcWindow));
}

bool PrepareFdNodes(CDcnHostMeta const& meta, bool replay) {
  uint8_t* const fd = meta.Node(kNodeFd, kFdNodeSize);
  if (!fd) return false;
  if (replay) Put<uint16_t>(fd, 2, Get<uint16_t>(fd, 2) & ~1u);
  else std::memset(fd, 0, 9008);
  Put<uint16_t>(fd, 0, kFdVersion);
  if (uint8_t* const debug = meta.Node(kNodeFdDebug, kFdDebugSize)) {
    std::memset(debug, 0, kFdDebugSize);
    Put<uint16_t>(debug, 0, kFdDebugVersion);
  }
  return true;
}

void WriteFdResultsToMeta(CDcnHostMeta const& meta, fd::sCIspFwDetectorFDResults const& r, uint32_t status) {
  uint8_t* const fd = meta.Node(kNodeFd, kFdNodeSize);
  if (!fd) return;
  Put<uint32_t>(fd, 9264, status);
  uint32_t const first = (Get<uint32_t>(fd, 0) & ~0x3FFFFu) | 0x10010u | ((status & kFdStatusDepth) ? 0x20000u : 0);
  Put<uint32_t>(fd, 0, first);
  Put<uint32_t>(fd, 9268, 0);
  uint32_t const count = r.faceCount < fd::kMaxFaces ? r.faceCount : fd::kMaxFaces;
  Put<uint32_t>(fd, 9260, count);
  Put<uint16_t>(fd, 4, static_cast<uint16_t>(r.validFaceCount));
  std::memcpy(fd + 8968, r.postProcVersion, 8);
  std::memset(fd + 8988, 0, 19);
  std::memcpy(fd + 8988, fd::fwDetectorVersion(), 7);
  for (uint32_t k = 0; k < count; ++k) {
    fd::sCIspFwDetectorFace const& f = r.faces[k];
    uint8_t* const rec = fd + 8 + 44 * k;
    uint32_t const flags = (f.selected & 1u) | (f.orientation & 0xFu) << 1 | (f.newTrack & 1u) << 5;
    Put<uint32_t>(rec, 0, flags);
    float const values[9] = {f.pose[0], f.pose[1], f.pose[2], f.z, f.x, f.y, f.width, f.height, f.score};
    std::memcpy(rec + 4, values, sizeof values);
    uint8_t* const extra = fd + 712 + 516 * k;
    float const box[4] = {f.x, f.y, f.width, f.height};
    std::memcpy(extra + 4, box, sizeof box);
    extra[26] = 0;
  }
  // From selectThreshold to the end of the checkpoint.
  std::memcpy(fd + 9008, &r.selectThreshold, 116);
  if (meta.Node(kNodeCrc, kCrcSize)) {
    meta.UpdateCrcNode(kNodeFdSummary, kFdSummarySize);
    meta.UpdateCrcNode(kNodeFrame, kFrameNodeChecked);
    meta.UpdateCrcNode(kNodeFd, kFdNodeSize);
  }
}

bool GetOneFace(CDcnHostMeta const& meta, fd::sCIspFwDetectorFace& face, uint32_t& index) {
  uint8_t const* const fd = meta.Node(kNodeFd, kFdNodeSize);
  if (!fd || !(Get<uint16_t>(fd, 2) & 1)) return false;
  uint32_t const count = Get<uint32_t>(fd, 9260);
  for (uint32_t k = 0; k < count && k < fd::kMaxFaces; ++k) {
    uint8_t const* const rec = fd + 8 + 44 * k;
    uint32_t const flags = Get<uint32_t>(rec, 0);
    if (!(flags & 1)) continue;
    std::memset(&face, 0, sizeof face);
    face.pose[0] = Get<float>(rec, 4), face.pose[1] = Get<float>(rec, 8), face.pose[2] = Get<float>(rec, 12);
    face.z = Get<float>(rec, 16);
    face.x = Get<float>(rec, 20), face.y = Get<float>(rec, 24);
    face.width = Get<float>(rec, 28), face.height = Get<float>(rec, 32);
    face.score = Get<float>(rec, 36);
    face.orientation = flags >> 1 & 0xF;
    face.newTrack = flags >> 5 & 1;
    face.selected = 1;
    std::memcpy(face.unused40, rec + 40, 4);
    std::memcpy(face.unused48, fd + 712 + 516 * k, 4);
    index = k;
    return true;
  }
  return false;
}

char const* hedrixEngagementStatusStrRepFirstMatch(uint32_t s) {
  static char const* const names[] = {"NoFace", "Close", "TooFar", "PoseOfR", "NoAttn",
                                      "FaceOcc", "CamObs", "FaceFov", "3DObs"};
  if (s == 0) return "Success";
  for (uint32_t b = 0; b < 9; ++b)
    if (s >> b & 1) return names[b];
  return "N/A";
}

// --- The attention filter's view of a frame --------------------------------------------

void CDcnHedrixMetaManager::reset() {
  frame_ = nullptr;
  frameSize_ = 0;
  meta_ = CDcnHostMeta(nullptr, 0);
}

bool CDcnHedrixMetaManager::initialize(void const* frameMeta, uint64_t frameMetaSize, void* hostMeta,
                                       uint64_t hostMetaSize) {
  reset();
  if (!frameMeta) {
    CLogger::Print("FD null meta data\n");
    return false;
  }
  if (!hostMeta) {
    CLogger::Print("ROI: meta data missing: sMeta %p hMeta %p\n", frameMeta, hostMeta);
    return false;
  }
  frame_ = static_cast<uint8_t const*>(frameMeta);
  frameSize_ = frameMetaSize;
  meta_ = CDcnHostMeta(hostMeta, hostMetaSize);
  uint8_t* const fd = meta_.Node(kNodeFd, kFdNodeSize);
  uint8_t* const at = attn();
  if (!fd || !at)
    CLogger::Print("ROI: meta data missing: pFd %p pAttn %p\n", static_cast<void*>(fd), static_cast<void*>(at));
  return true;
}

bool CDcnHedrixMetaManager::getOneFace(fd::sCIspFwDetectorFace& face, uint32_t& index) const {
  return GetOneFace(meta_, face, index);
}

uint32_t CDcnHedrixMetaManager::frameId() const { return meta_.FrameNumber(); }

uint64_t CDcnHedrixMetaManager::outputPathUUID() const {
  uint8_t const* const fd = meta_.Node(kNodeFd, kFdNodeSize);
  return fd ? Get<uint64_t>(fd, kFdOutputPathAt) : ~uint64_t{0};
}

sICFrameMeta const* DcnFrameRecord(void const* plane, uint64_t size) {
  return plane && size >= sizeof(sICFrameMeta) ? static_cast<sICFrameMeta const*>(plane) : nullptr;
}

uint32_t DcnFrameBracketMode(void const* plane, uint64_t size) {
  sICFrameMeta const* const record = DcnFrameRecord(plane, size);
  return record ? ICFrameBracketMode(*record) : 0xFFFFFFFF;
}

uint32_t DcnFramePackType(void const* plane, uint64_t size) {
  sICFrameMeta const* const record = DcnFrameRecord(plane, size);
  return record ? ICFramePackType(*record) : 0;
}

uint32_t DcnFrameProjectorSubMode(void const* plane, uint64_t size) {
  sICFrameMeta const* const record = DcnFrameRecord(plane, size);
  return record ? record->projectorSubMode : 0;
}

bool DcnFrameDepthValid(CDcnHostMeta const& meta) {
  uint8_t const* const depth = meta.Node(kNodeDepth, kDepthValidAt + 1);
  return depth && depth[kDepthValidAt] != 0;
}

uint32_t CDcnHedrixMetaManager::bracketMode() const { return DcnFrameBracketMode(frame_, frameSize_); }

uint32_t CDcnHedrixMetaManager::packType() const { return DcnFramePackType(frame_, frameSize_); }

uint8_t* CDcnHedrixMetaManager::attn() const { return meta_.Node(kNodeAttention, kAttentionSize); }

void CDcnHedrixMetaManager::updateFDWithLandmarkRegressor(fd::sCIspFwDetectorFace const& face, uint32_t k) const {
  uint8_t* const fd = meta_.Node(kNodeFd, kFdNodeSize);
  if (!fd || k >= fd::kMaxFaces) return;
  Put<uint32_t>(fd, 9264, Get<uint32_t>(fd, 9264) | kFdStatusRegressed);
  float const box[4] = {face.x, face.y, face.width, face.height};
  std::memcpy(fd + 8 + 44 * k + 20, box, sizeof box);
  fd[712 + 516 * k + 26] = 1;
  meta_.UpdateCrcNode(kNodeFd, kFdNodeSize);
}

int CDcnHedrixMetaManager::odWriteResult(fd::sCIspFwDetectorOdResults const* od) const {
  uint8_t* const a = attn();
  if (!a) {
    CLogger::Print("AD: meta data not enabled\n");
    return 0;
  }
  if (!od) return 1;
  auto const* o = reinterpret_cast<uint8_t const*>(od);
  uint16_t const flags = Get<uint16_t>(a, 2);
  Put<uint16_t>(a, 2, static_cast<uint16_t>(od->occluded ? flags | kAttnFlagOccluded : flags & ~kAttnFlagOccluded));
  std::memcpy(a + 1196, o + 20, 4);
  std::memcpy(a + 1200, o + 24, 44);
  std::memcpy(a + 1244, o + 0, 8);
  std::memcpy(a + 1264, o + 8, 8);
  return 1;
}

int CDcnHedrixMetaManager::attnWriteResult(fd::sCIspFwDetectorADResults const& ad, uint64_t status) const {
  uint8_t* const a = attn();
  if (!a) {
    CLogger::Print("AD: meta data not enabled\n");
    return 0;
  }
  auto const* r = reinterpret_cast<uint8_t const*>(&ad);
  Put<uint16_t>(a, 0, static_cast<uint16_t>(kAttnVersion));
  uint16_t flags = static_cast<uint16_t>(Get<uint16_t>(a, 2) | kAttnFlagWritten);
  flags = static_cast<uint16_t>(ad.engaged ? flags | kAttnFlagEngaged : flags & ~kAttnFlagEngaged);
  Put<uint16_t>(a, 2, flags);
  Put<uint64_t>(a, 972, status);
  std::memcpy(a + 724, ad.name, 8);
  std::memset(a + 744, 0, 19);
  std::strncpy(reinterpret_cast<char*>(a + 744), fd::fwDetectorVersion(), 18);
  Put<uint32_t>(a, 4, ad.eyesRan);
  Put<uint32_t>(a, 8, ad.engagementStatus);
  // Bits 5-7 of node 0's word at +1268 hold the feedback code back.
  uint8_t const* const frameNode = meta_.Node(kNodeFrame, 1272);
  bool const quiet = frameNode && (Get<uint32_t>(frameNode, 1268) & 0xE0u);
  Put<uint32_t>(a, 1068, quiet ? 0u : ad.uxCode);
  std::memcpy(a + 1088, ad.uxState, sizeof ad.uxState);
  if (ad.eyesRan) {
    uint8_t const* const fd = meta_.Node(kNodeFd, kFdNodeSize);
    uint32_t const faces = fd ? Get<uint32_t>(fd, 9260) : 0;
    if (ad.faceIndex >= faces || ad.faceIndex >= fd::kMaxFaces) {
      // The last number is the projector's sub-mode the capture put in the
      // frame's record (-1 without the record).
      sICFrameMeta const* const record = DcnFrameRecord(frame_, frameSize_);
      CLogger::Print("\033[31m\"faceId %d, numOfFace %d frNbr %d %d\"\033[39m\n", static_cast<int>(ad.faceIndex),
                     static_cast<int>(faces), static_cast<int>(meta_.FrameNumber()),
                     record ? static_cast<int>(record->projectorSubMode) : -1);
    } else {
      uint32_t const faceFlags = (ad.eyesOpen ? 1u : 0u) | (ad.occluded ? 2u : 0u) | (ad.byte36 ? 4u : 0u) |
                                 (ad.eyesClosed ? 8u : 0u);
      Put<uint32_t>(a, 12, faceFlags);
      std::memcpy(a + 16, r + 32, 4);
      std::memcpy(a + 20, r + 168, 576);
      Put<uint32_t>(a, 596, ad.faceIndex);
      std::memcpy(a + 600, r + 40, 4);
      std::memcpy(a + 604, r + 20, 8);
      std::memcpy(a + 612, r + 64, 16);
      std::memcpy(a + 628, r + 80, 12);
      std::memcpy(a + 640, r + 92, 72);
      std::memcpy(a + 764, r + 780, 48);
      Put<uint32_t>(a, 980, ad.occlusionBits);
      std::memcpy(a + 984, r + 48, 16);
      if (uint8_t* const faceNode = meta_.Node(kNodeAttnFace, 4)) Put<uint16_t>(faceNode, 0, 10);
    }
  }
  uint32_t const frame = meta_.FrameNumber();
  CLogger::Print("fr %d fd %d ad %d ux %d z %.3f od (%d %.3f)\n", frame == 0xFFFFFFFF ? -1 : static_cast<int>(frame),
                 static_cast<int>(Get<uint32_t>(a, 4)), static_cast<int>(Get<uint32_t>(a, 8)),
                 static_cast<int>(Get<uint32_t>(a, 1068)), static_cast<double>(Get<float>(a, 1096)),
                 static_cast<int>(Get<uint32_t>(a, 1200)), static_cast<double>(Get<float>(a, 1196)));
  meta_.UpdateCrcNode(kNodeAttention, kAttentionSize);
  return 1;
}

int CDcnHedrixMetaManager::roiAdd(uint32_t channel) const {
  uint8_t const* const fd = meta_.Node(kNodeFd, kFdNodeSize);
  sICFrameMeta const* const record = DcnFrameRecord(frame_, frameSize_);
  if (!record || !fd) {
    CLogger::Print("Skip ROI pMetaData %p pFd %p\n", static_cast<void const*>(frame_), static_cast<void const*>(fd));
    return -1;
  }
  if (Get<uint16_t>(fd, 2) & 2) return -1;  // a depth frame
  if (!(Get<uint32_t>(fd, 9264) & kFdStatusRan)) {
    CLogger::Print("ROI: unfinished FD frames\n");
    return -1;
  }
  _sROIInfoNode node;
  std::memset(&node, 0, sizeof node);
  node.channelCheck = channel;
  node.channel = channel;
  node.timeStamp = record->startOfFrame;
  node.frame = meta_.FrameNumber();
  // The record names no main face: the face regions of the statistics
  // windows come from the face record, not from here.
  node.mainFace = 0xFFFFFFFF;
  uint32_t const faces = Get<uint32_t>(fd, 9260);
  for (uint32_t k = 0; k < faces && k < fd::kMaxFaces; ++k) {
    uint8_t const* const rec = fd + 8 + 44 * k;
    if (!(Get<uint32_t>(rec, 0) & 1)) continue;
    _sROIRegion& r = node.regions[node.count++];
    float const rect[4] = {Get<float>(rec, 20) / 1104.0f, Get<float>(rec, 24) / 1312.0f,
                           Get<float>(rec, 28) / 1104.0f, Get<float>(rec, 32) / 1312.0f};
    std::memcpy(r.rect, rect, sizeof rect);
    std::memcpy(r.rect2, rect, sizeof rect);
    r.label = meta_.FrameNumber();
    r.score = Get<float>(rec, 36);
    r.roll = Get<float>(rec, 12);
    r.pose[0] = Get<float>(rec, 4);
    r.pose[1] = Get<float>(rec, 8);
    r.z = Get<float>(rec, 16);
    r.valid = 1;
    // Usable: no attention result, or one that reports engagement.
    uint8_t const* const a = attn();
    uint16_t const flags = a ? Get<uint16_t>(a, 2) : 0;
    r.secondAllowed = !(flags & kAttnFlagWritten) || (flags & kAttnFlagEngaged) ? 1 : 0;
    r.cls = (flags & kAttnFlagWritten) ? 1 : 0;
    break;
  }
  if (CROIService::instance) CROIService::instance->AddROI(2, &node);
  return 0;
}

namespace {

bool Near(float a, float b) { return std::fabs(a - b) < 0.001f; }

}  // namespace

int compareADResult(fd::sCIspFwDetectorADResults const& a, fd::sCIspFwDetectorADResults const& b) {
  if (a.faceIndex != b.faceIndex || a.eyesOpen != b.eyesOpen || a.byte36 != b.byte36 || a.eyesClosed != b.eyesClosed ||
      !Near(a.eyesOpenScore, b.eyesOpenScore) || !Near(a.word40, b.word40) || !Near(a.eyesClosedScore, b.eyesClosedScore))
    return -2;
  for (uint32_t k = 0; k < 7; ++k)
    if (!Near(a.landmarks[k].x, b.landmarks[k].x) || !Near(a.landmarks[k].y, b.landmarks[k].y) ||
        !Near(a.landmarks[k].confidence, b.landmarks[k].confidence))
      return -3;
  if (a.occluded != b.occluded) return -4;
  for (uint32_t k = 0; k < 144; ++k)
    if (!Near(a.occlusionGrid[k], b.occlusionGrid[k])) return -5;
  return 0;
}

int compareODResult(fd::sCIspFwDetectorOdResults const& a, fd::sCIspFwDetectorOdResults const& b) {
  if (a.occluded != b.occluded) return -1;
  if (!Near(a.score, b.score)) return -2;
  return 0;
}

void LogFDResult(fd::sCIspFwDetectorFace const& f, int level) {
  if (level != 0 && level != 1) return;
  // Level 0 goes to the log output, level 1 to the print output.
  int (*const out)(char const*, ...) = level == 0 ? &CLogger::Log : &CLogger::Print;
  out("Face %c(%.1f %.1f %.1f %.1f) Score: %.3f\n", f.selected ? '*' : ' ', static_cast<double>(f.x),
      static_cast<double>(f.y), static_cast<double>(f.width), static_cast<double>(f.height),
      static_cast<double>(f.score));
  out("\t Pose (%.3f %.3f %.3f) Z %.3f\n", static_cast<double>(f.pose[0]), static_cast<double>(f.pose[1]),
      static_cast<double>(f.pose[2]), static_cast<double>(f.z));
}

}  // namespace dcn
