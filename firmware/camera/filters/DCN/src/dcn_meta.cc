#include "camera/dcn/dcn_meta.h"

#include <cstring>

#include "camera/linear_allocator.h"

namespace dcn {

namespace {

constexpr uint32_t kCrcWindow = 512;
constexpr uint32_t kHeaderBytes = 20 + 4 * kNodes;

template <class T>
T Get(uint8_t const* p, uint32_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
template <class T>
void Put(uint8_t* p, uint32_t at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}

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

}  // namespace dcn
