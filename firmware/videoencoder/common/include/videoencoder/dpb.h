// The decoded picture buffer of the encoder: the host's frame buffers kept
// as a doubly linked list per look-ahead pass, a reference index being the
// number of steps from the head (short-term references most recent first,
// then long-term ones, then the unused buffers). Once per frame
// `ManageDPBBuffer` takes the references rate control asks for, picks the
// buffer of the reconstructed frame, marks it (sliding window or long-term
// marking) and produces the list modification and memory-management values
// of the slice header; `setRefPointers` puts the buffer addresses into the
// frame's picture-management record.
//
// Picture numbers are H.264's: frame_num counts reference frames since the
// IDR modulo MaxFrameNum (2^log2MaxFrameNum), so the difference values the
// slice header carries are what a decoder derives.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "videoencoder/rate_control.h"

namespace davev_dpb {

inline constexpr uint32_t kMaxDpbSize = 16;
inline constexpr uint32_t kBuffers = kMaxDpbSize + 1;
inline constexpr uint32_t kPasses = 2;
inline constexpr uint32_t kFurtherAddresses = 11;
inline constexpr uint32_t kInvalid = 0xBAAAAAAD;
inline constexpr uint32_t kLoadError = 0xE00002BC;

enum ReferenceType : uint32_t { kRefInvalid = 0, kRefShortTerm = 1, kRefLongTerm = 2 };

// What a pass takes of the video parameters.
struct PassBuffers {
  uint64_t msb[kBuffers], lsb[kBuffers];
  uint64_t colocated[kBuffers];
  uint32_t word[kBuffers];
  uint32_t sets[2][8];
  uint64_t further[kFurtherAddresses];
};

struct FrameEntry {
  FrameEntry* next;
  FrameEntry* previous;
  uint32_t index;
  uint32_t frameNum;  // frame_num (short-term) or long-term index
  uint32_t streamFrameNumber;
  uint32_t referenceType;
  uint64_t msb, lsb;
  uint32_t word;
  uint32_t frameType;  // 13: none
};

struct PassBlock {
  PassBuffers buffers;
  FrameEntry entries[kBuffers];
  FrameEntry* head;
  uint32_t framesSinceIdr;
  uint32_t longTermCount;
  uint32_t numRefFrames;
  uint32_t shortTermCount;
  uint32_t frameNum;  // H.264 frame_num of the next frame
  uint32_t setSelector;
};

// The frame as the codec controller hands it (encoder frame types).
struct DpbFrame {
  uint32_t frameNumber;
  uint32_t frameType;  // 0 I, 1 P, 2 B, 3 IDR, 11 reference B
  uint64_t pts;
  uint32_t timeScale;
  uint8_t longTerm;                // asks for long-term marking
  uint32_t longTermToReplace;      // steps from the head, kInvalid: none
  uint8_t droppableP;
};

struct ReferenceFrameInfoData {
  uint8_t nonReference;
  uint64_t msb[8];  // list 0 entries 0 to 3, list 1 entries 0 to 3
  uint64_t lsb[8];
  uint32_t word[8];
  uint64_t recMsb, recLsb;
  uint32_t recWord;
  uint32_t frameNumL0a, frameNumL0b, frameNumL1;
  uint32_t currentFrameNum;  // frame_num of this frame's slice header
  uint32_t reorderTypeA, reorderValueA;  // 1 short-term (abs_diff_pic_num_minus1), 2 long-term (its index)
  uint32_t reorderTypeB, reorderValueB;
  uint32_t adaptive_ref_pic_marking_mode_flag;
  uint8_t long_term_reference_flag;  // IDR only
  uint8_t mmco[4];                   // 0-terminated
  uint32_t difference_of_pic_nums_minus1, long_term_pic_num, long_term_frame_idx, max_long_term_frame_idx_plus1;
  uint32_t sets[8];
};

// Warnings of the request check (bits of Warnings()).
enum DpbWarning : uint32_t {
  kWarnNonRefDropsReplacement = 1u << 0,
  kWarnNonRefDropsLongTerm = 1u << 1,
  kWarnIntraStaysReference = 1u << 2,
  kWarnIndexOutOfBound = 1u << 3,
  kWarnReplaceNotLongTerm = 1u << 4,
  kWarnReplaceOutOfBound = 1u << 5,
  kWarnReplaceTargetNotLongTerm = 1u << 6,
  kWarnNoLongTermSpace = 1u << 7,
};

// What rate control asks of a frame: no reference, the list-0 indices a and
// b and the list-1 index (kInvalid: none).
struct DpbRequest {
  bool nonReference;
  uint32_t a, b, l1;
};

uint32_t MaxDpbFrames(uint32_t width, uint32_t height, uint32_t level);

// The references' and the reconstructed frame's addresses into the
// picture-management record (`record`, `size` bytes; nothing written when it
// is shorter than the reference fields): chroma planes at the luma plane
// sizes, the co-located data of the pass's buffers, the further addresses.
bool SetRefPointers(uint8_t* record, uint32_t size, const ReferenceFrameInfoData& info, const PassBuffers& buffers,
                    uint32_t msbLuma, uint32_t lsbLuma);

class H264VideoEncoderDPB {
 public:
  H264VideoEncoderDPB(uint32_t width, uint32_t height, uint32_t profile, uint32_t level, uint32_t ignored,
                      uint32_t clientId, bool twoSets, bool compressed, uint32_t bitDepth);

  // 0, or kLoadError: no buffers, more frames than the level allows or than
  // 16, a pass of 2 or more.
  uint32_t ProvideReferenceFrames(uint32_t numRefFrames, const PassBuffers* buffers, uint32_t pass);
  // frame_num counts modulo 2^log2 (4 to 16).
  void SetLog2MaxFrameNum(uint32_t log2);
  void SelectPass(uint32_t pass);

  // Corrects invalid requests (Warnings()); false when the list is broken.
  bool DPBSanityCheck(bool* nonReference, bool* longTerm, uint32_t* indexL0a, uint32_t* indexL0b,
                      uint32_t* longTermToReplace, const DpbFrame& frame);
  // The list-0 index used, kInvalid after an error (LastError()).
  uint32_t ManageDPBBuffer(uint32_t clientIndex, davev_rc::CRateControl* rateControl, const DpbFrame* frame,
                           ReferenceFrameInfoData* out, int idrPeriod);
  // The same with the requests given (what ManageDPBBuffer asks rate
  // control for).
  uint32_t ManageRequested(const DpbFrame* frame, const DpbRequest& request, ReferenceFrameInfoData* out,
                           int idrPeriod);
  // The references' and the reconstructed frame's addresses into the
  // picture-management record (`record`, `size` bytes; nothing written when
  // it is shorter than the reference fields).
  bool setRefPointers(uint8_t* record, uint32_t size, const ReferenceFrameInfoData& info) const;

  uint32_t MaxFrames() const { return maxDpb_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  uint32_t ClientId() const { return clientId_; }
  uint32_t Profile() const { return profile_; }
  uint32_t Level() const { return level_; }
  uint32_t MsbLumaSize() const { return msbLuma_; }
  uint32_t LsbLumaSize() const { return lsbLuma_; }
  const PassBlock& Pass() const { return *current_; }
  uint32_t Warnings() const { return warnings_; }
  const char* LastError() const { return lastError_; }
  // Where the request check's warnings are printed (none: not printed).
  using LogOut = int (*)(char const* format, va_list args);
  void SetLog(LogOut out) { log_ = out; }

 private:
  void Rebuild(PassBlock* p);
  FrameEntry* Walk(uint32_t steps) const;
  FrameEntry* Tail() const;
  uint32_t ValidCount() const;
  FrameEntry* LastShortTerm() const;
  void Unlink(FrameEntry* e);
  void InsertBefore(FrameEntry* e, FrameEntry* at);  // at null: append
  void RemoveAsInvalid(FrameEntry* e);
  uint32_t PicNumDiffMinus1(uint32_t frameNum) const;
  FrameEntry* Requested(uint32_t steps) const;
  uint32_t Fail(char const* format, ...) __attribute__((format(printf, 2, 3)));
  // A request-check warning: its bit, and its line after the frame's
  // "WARNING" head, followed by a blank line.
  void Warn(uint32_t bit, uint32_t frame, char const* format, ...) __attribute__((format(printf, 4, 5)));
  void Print(char const* format, ...) const __attribute__((format(printf, 2, 3)));

  uint32_t maxDpb_;
  uint32_t width_, height_;
  uint32_t msbLuma_, lsbLuma_;
  uint32_t clientId_;
  uint32_t profile_, level_;
  bool twoSets_;
  uint32_t log2MaxFrameNum_ = 4;
  PassBlock passes_[kPasses];
  PassBlock* current_;
  uint32_t warnings_ = 0;
  const char* lastError_ = nullptr;
  LogOut log_ = nullptr;
};

}  // namespace davev_dpb
