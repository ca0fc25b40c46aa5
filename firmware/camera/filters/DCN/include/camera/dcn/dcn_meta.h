// The detection filters' view of a frame's host metadata: node k of the
// block starts at the offset in word 5 + k, 0 meaning absent. A node is
// used only when it lies whole inside the block's plane (the offsets are
// the host's). The face-detection node 35 is written from a result record;
// the checksum node 47 keeps {xor-fold of the first 512 bytes, length} per
// node.
#pragma once

#include <cstdint>

#include "camera/fd/fw_detector_records.h"

namespace dcn {

constexpr uint32_t kNodes = 62;
enum : uint32_t { kNodeFrame = 0, kNodeFdSummary = 28, kNodeFd = 35, kNodeFdDebug = 38, kNodeAttention = 40,
                  kNodeCrc = 47 };
constexpr uint32_t kFrameNodeChecked = 760, kFdSummarySize = 116, kFdNodeSize = 10032, kFdDebugSize = 148024,
                   kAttentionSize = 1788, kCrcSize = 248;
constexpr uint32_t kFdVersion = 16, kFdDebugVersion = 8;
enum : uint32_t { kFdStatusRan = 1, kFdStatusDepth = 2, kFdStatusRegressed = 4 };

// One frame's host metadata block.
class CDcnHostMeta {
 public:
  CDcnHostMeta(void* block, uint64_t size) : block_(static_cast<uint8_t*>(block)), size_(size) {}
  // Node k if it holds `bytes` inside the block (and is word-aligned), else null.
  uint8_t* Node(uint32_t k, uint32_t bytes) const;
  uint32_t FrameNumber() const;
  // Entry k of node 47 := the checksum of n bytes of node k (nothing when
  // either node is absent).
  void UpdateCrcNode(uint32_t k, uint32_t n) const;

 private:
  uint8_t* block_;
  uint64_t size_;
};

// Node 35 and 38 at a frame's intake: node 35 cleared up to its results
// (only its valid flag on a replayed frame), version 16; node 38 cleared,
// version 8. False when node 35 is absent.
bool PrepareFdNodes(CDcnHostMeta const& meta, bool replay);

// The result record into node 35 with `status`, then the checksums of
// nodes 28, 0 and 35.
void WriteFdResultsToMeta(CDcnHostMeta const& meta, fd::sCIspFwDetectorFDResults const& r, uint32_t status);

// The first selected face of node 35, with its index; false when none.
bool GetOneFace(CDcnHostMeta const& meta, fd::sCIspFwDetectorFace& face, uint32_t& index);

char const* hedrixEngagementStatusStrRepFirstMatch(uint32_t status);

}  // namespace dcn
