// The detection filters' view of a frame's host metadata: node k of the
// block starts at the offset in word 5 + k, 0 meaning absent. A node is
// used only when it lies whole inside the block's plane (the offsets are
// the host's). The face-detection node 35 is written from a result record;
// the checksum node 47 keeps {xor-fold of the first 512 bytes, length} per
// node.
#pragma once

#include <cstdint>

#include "camera/fd/fw_detector_mt_postproc.h"
#include "camera/fd/fw_detector_od_postproc.h"
#include "camera/fd/fw_detector_records.h"

struct sICFrameMeta;

namespace dcn {

constexpr uint32_t kNodes = 62;
enum : uint32_t { kNodeFrame = 0, kNodeFdSummary = 28, kNodeFd = 35, kNodeFdDebug = 38, kNodeAttention = 40,
                  kNodeDepth = 44, kNodeCrc = 47 };
// The depth node's depth-valid byte.
constexpr uint32_t kDepthValidAt = 448;
constexpr uint32_t kFrameNodeChecked = 760, kFdSummarySize = 116, kFdNodeSize = 10032, kFdDebugSize = 148024,
                   kAttentionSize = 1788, kCrcSize = 248;
constexpr uint32_t kFdVersion = 16, kFdDebugVersion = 8;
// Node 35's output-path id: the face filter's channel start in system
// microseconds, which names the frame's debug files ("FD-%llu/...").
constexpr uint32_t kFdOutputPathAt = 9280;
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

constexpr uint32_t kAttnVersion = 20, kNodeAttnFace = 41, kNodeBiometric = 44;
enum : uint16_t { kAttnFlagWritten = 1, kAttnFlagEngaged = 2, kAttnFlagOccluded = 4, kAttnFlagBiometric = 16,
                  kAttnFlagSkipped = 32 };

// The frame's bracket mode from the capture's record at the start of the
// frame metadata plane (`size` bytes): the mode of a frame a bracketed
// capture holds, 255 for any other frame; 0xFFFFFFFF for a plane too short
// to hold the record.
uint32_t DcnFrameBracketMode(void const* plane, uint64_t size);
// The capture's record at the start of a frame metadata plane (`size`
// bytes); null without a plane or for one too short to hold the record.
sICFrameMeta const* DcnFrameRecord(void const* plane, uint64_t size);
// The packing of the frame's raw pixels: the packing the capture put in
// the record's output descriptor (0: bit-packed samples, any other value
// 16-bit samples); 0 without the record.
uint32_t DcnFramePackType(void const* plane, uint64_t size);
// The projector's sub-mode the capture put in the frame's record (0: the
// projector off, also without the record).
uint32_t DcnFrameProjectorSubMode(void const* plane, uint64_t size);
// Whether the depth filter computed depth for the frame: byte 448 of the
// host metadata's depth node (44), which the capture clears on each frame
// (false without the node).
bool DcnFrameDepthValid(CDcnHostMeta const& meta);

// One frame's view for the attention filter: the frame metadata (plane 0
// of buffer 1) and the host metadata (plane 0 of buffer 2) with their
// nodes, each bounded by its plane. The writers do nothing (0) when node 40
// is absent.
class CDcnHedrixMetaManager {
 public:
  void reset();
  // False when either plane is missing: "FD null meta data" for the frame
  // metadata's, the missing-metadata line with both planes for the host's.
  bool initialize(void const* frameMeta, uint64_t frameMetaSize, void* hostMeta, uint64_t hostMetaSize);
  bool getOneFace(fd::sCIspFwDetectorFace& face, uint32_t& index) const;
  uint32_t frameId() const;
  // Node 35's output-path id, all ones without node 35.
  uint64_t outputPathUUID() const;
  // The frame metadata plane (null until initialised).
  void const* sharedMeta() const { return frame_; }
  uint32_t bracketMode() const;  // 0xFFFFFFFF without frame metadata
  uint32_t packType() const;     // 0 without frame metadata
  uint8_t* attn() const;
  uint8_t* node(uint32_t k, uint32_t bytes) const { return meta_.Node(k, bytes); }
  CDcnHostMeta const& hostMeta() const { return meta_; }
  // Face record `index` of node 35 := the face's box, marked as refined.
  void updateFDWithLandmarkRegressor(fd::sCIspFwDetectorFace const& face, uint32_t index) const;
  int odWriteResult(fd::sCIspFwDetectorOdResults const* od) const;
  int attnWriteResult(fd::sCIspFwDetectorADResults const& ad, uint64_t status) const;
  // The face as region kind 2 of `channel` (a record with no region when
  // there is none), stamped with the frame's start of frame from the
  // capture's record; -1 without that record or face results.
  int roiAdd(uint32_t channel) const;

 private:
  uint8_t const* frame_ = nullptr;
  uint64_t frameSize_ = 0;
  CDcnHostMeta meta_{nullptr, 0};
};

// 0 when equal; -2 the eyes words and scores, -3 the landmarks, -4 the
// occlusion flag, -5 the occlusion grid (floats within 0.001 match).
int compareADResult(fd::sCIspFwDetectorADResults const& a, fd::sCIspFwDetectorADResults const& b);
// -1 the verdicts differ, -2 the scores (by 0.001 or more), else 0.
int compareODResult(fd::sCIspFwDetectorOdResults const& a, fd::sCIspFwDetectorOdResults const& b);
// Level 0 logs, level 1 prints, others nothing.
void LogFDResult(fd::sCIspFwDetectorFace const& face, int level);

// The host's test-value file "fdad_test_values.txt" (at most 1024 bytes):
// "//" lines open sections, named from their fourth character on and
// matched by prefix (others are passed over): "FD" (x y width height as integers, a score; the
// first line is the face), "ATTENTION" (the open score), "GLASS",
// "ANGLE" (four decimals), "LANDMARK" (seven lines of three), "OCCLUSION"
// (four region scores); at most 15 lines of 255 characters a section,
// fields one blank apart. The attention result only when every section
// met parses (FD lines are checked, their face is the face filter's).
constexpr char const* kTestValuesFile = "fdad_test_values.txt";
constexpr unsigned kTestValuesMax = 1024;
bool ParseDummyADResult(char const* text, size_t length, fd::sCIspFwDetectorADResults& result);
// The file from the host through the debug utility; false when there is
// none, it is too large or it does not parse.
bool getDummyADResult(fd::sCIspFwDetectorADResults& result);
// The face of the first line of the first "FD" section; false without one
// or when a section met does not parse.
bool ParseDummyFDResult(char const* text, size_t length, fd::sCIspFwDetectorFace& face);
bool getDummyFDResult(fd::sCIspFwDetectorFace& face);

}  // namespace dcn
