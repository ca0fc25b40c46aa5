// The decoded picture buffer of an HEVC stream: up to four short-term
// references kept as a list per look-ahead pass (most recent at the head,
// free entries behind, the last one the spare that takes the next
// reconstruction). Once per frame `ManageDPBBuffer` picks the frame's
// list-0 and list-1 references (by list position from rate control, or by
// POC from the reference picture set), names the reconstruction's buffer and
// files the frame. In POC mode the buffer keeps exactly the pictures the
// set names.
//
// The list links are entry indices, not pointers, so a context copied to
// its backup and back (a dropped frame) is the same list.
#pragma once

#include <cstdint>

#include "videoencoder/dpb.h"
#include "videoencoder/rate_control.h"

namespace davev_hevc {

inline constexpr uint32_t kHevcMaxRefs = 4;
inline constexpr uint32_t kHevcBuffers = kHevcMaxRefs + 1;
inline constexpr uint8_t kNoEntry = 0xFF;
inline constexpr uint32_t kNoPoc = 0xFFFFFFFF;
using davev_dpb::kInvalid;

struct HevcDpbEntry {
  uint8_t next, previous;  // kNoEntry at the ends
  uint32_t index;
  uint32_t filedFrameNumberFromIdr;
  uint32_t serial;  // shortTermSerial when filed: the refNumber
  uint32_t frameNumber;
  int32_t poc;  // -1: no picture
  uint16_t temporalId, virtualTemporalId;
  uint32_t referenceType;  // davev_dpb::ReferenceType
  uint32_t luma, chroma, word;
  uint32_t frameType;  // 13: no picture
};

struct HevcDpbContext {
  davev_dpb::PassBuffers buffers;
  HevcDpbEntry entries[kHevcBuffers];
  uint8_t head;
  uint32_t FrameNumberFromIDR;
  uint32_t headIndex;
  uint32_t longTermCount;
  uint32_t num_ref_frame;
  uint32_t shortTermSerial;
  uint32_t pingPongIndex;
};

// The slot's frame information as the buffer reads and fills it.
struct HevcFrameSettings {
  uint32_t frameNumber;
  uint32_t frameType;  // 0 I, 1 P, 2 B, 3 IDR, 8, 9, 11 reference B
  uint64_t timeStamp;
  uint32_t timeScale;
  uint16_t temporalId, virtualTemporalId;
  float windowSeconds[2];  // data-rate-limit windows, filled here
  float windowBits[2];
};

// What the update writes for the slot: the common record plus the eight
// reference identities (POCs in POC mode, frame numbers in index mode).
struct HevcReferenceInfo {
  davev_dpb::ReferenceFrameInfoData common;
  uint32_t identity[8];
  uint32_t longTermFlag;
};

// The rate-control update block of the encode command, as far as read.
inline constexpr uint32_t kRcUpdateBytes = 0x6FA;

struct H265ManageDPBBufferParams {
  davev_rc::CRateControl* rateControl;
  HevcFrameSettings* CurrentFrameSettings;
  uint8_t* rcUpdate;  // kRcUpdateBytes or none
  HevcReferenceInfo* referenceInfo;
  uint8_t* picMgmt;  // KODO_PICMGMT_PARAMS, picMgmtSize bytes
  uint32_t picMgmtSize;
  uint32_t* frameNumberOut;
  uint32_t* refNumber[8];  // list 0 positions 0..3, list 1 positions 0..3
  int* droppable;
  int32_t* firstReferenceDistance;
  uint32_t idrPeriod;
  uint32_t rcContext;
  uint32_t frameIndex;
  uint32_t rcWord;
  uint32_t pipeFrameCounter;
  uint32_t poc;
  int32_t pocL0[4], pocL1[4], pocKeep[4];  // -1 ends a list
};

class H265VideoEncoderDPB {
 public:
  // `dpbId` is the client the request check's warnings name.
  H265VideoEncoderDPB(uint32_t width, uint32_t height, uint32_t ignored, uint32_t dpbId, bool pingPong,
                      bool packedSamples, uint32_t bitDepth, bool pocMode);

  // Starts a pass's context: num_ref_frame + 1 buffers from `buffers`, all
  // free. 0, or davev_dpb::kLoadError (no buffers, more than four
  // references, a pass of 2 or more).
  uint32_t ProvideReferenceFrames(uint32_t numRefFrames, const davev_dpb::PassBuffers* buffers, uint32_t pass);
  void SelectPass(uint32_t pass);
  void DPBContextBookkeeping(bool restore);

  // The list position of the first list-0 reference (0 for intra frames),
  // or kInvalid (LastError()).
  uint32_t ManageDPBBuffer(H265ManageDPBBufferParams* params, bool lowResMeEnable, bool* ignoredFlags);
  // The low-resolution references' update: first the nearest earlier and
  // later pictures by frame number (their per-frame words, the stage's
  // low-resolution buffers, into list-0 and list-1 position 0; found[0]
  // and found[1] set when non-zero), then the update with only position 0
  // of each list.
  uint32_t ManageLrmeDPBBuffer(H265ManageDPBBufferParams* params, bool* found);
  // The per-frame word of the entry the last update filed the frame in
  // (for the low-resolution buffer: the frame's own quarter-resolution
  // picture, which later frames' searches report).
  void SetRecWord(uint32_t word);

  uint32_t getValidRefPocForP(uint32_t call, uint32_t currentPoc, uint32_t maxTemporalId, uint32_t* outTemporalId,
                              uint32_t firstDelta, uint32_t minPoc) const;
  uint32_t getValidRefPoc(uint32_t call, uint32_t direction, uint32_t currentPoc, uint32_t virtualTidLimit,
                          uint32_t* outVirtualTid, uint32_t temporalIdLimit, uint32_t* outTemporalId,
                          uint32_t firstDelta) const;

  // Whether a reference picture of POC `poc` is in the buffer.
  bool Holds(int32_t poc) const;
  uint32_t MaxFrames() const { return 4; }
  uint32_t MsbLumaSize() const { return msbLuma_; }
  // A frame buffer's msb-area and lsb-area luma plane sizes, unpacked or
  // packed; the packed layout's row stride.
  static void PlaneSizes(uint32_t width, uint32_t height, bool packedSamples, uint32_t bitDepth, uint32_t* msb,
                         uint32_t* lsb);
  static uint32_t PackedStride(uint32_t width) { return ((width >> 4) * 32 + 127) & ~127u; }
  uint32_t LsbLumaSize() const { return lsbLuma_; }
  bool PocMode() const { return pocMode_; }
  const HevcDpbContext& Context() const { return *ctx_; }
  const HevcDpbEntry* Rec() const { return rec_ == kNoEntry ? nullptr : &ctx_->entries[rec_]; }
  // The entry `steps` from the head, null beyond the list.
  const HevcDpbEntry* Walk(uint32_t steps) const;
  const char* LastError() const { return lastError_; }
  // Every message of the last update, in order (the firmware logger's lines).
  const char* Messages() const { return messages_; }

 private:
  uint32_t Update(H265ManageDPBBufferParams* params, bool lowResMeEnable, bool* found);
  void NearestPictures(uint32_t frameNumber, uint32_t frameType, HevcReferenceInfo* out, bool* found) const;
  void Reset(HevcDpbContext* c);
  void Unlink(uint8_t e);
  void InsertBefore(uint8_t e, uint8_t at);  // at kNoEntry: append
  uint8_t Tail() const;
  uint32_t StepsToPoc(int32_t poc) const;
  uint32_t Fail(const char* text);
  void Log(const char* text);
  void RateWindows(HevcFrameSettings* f, uint8_t* u);
  // Corrects a request the buffer cannot honour, with a warning line: a
  // non-reference intra frame stays a reference, a first list-0 position
  // beyond the references or the frames since the IDR becomes 0.
  bool SanityCheck(bool* nonReference, uint32_t* positions, const HevcFrameSettings& f);
  void Warn(uint32_t frame, const char* format, ...) __attribute__((format(printf, 3, 4)));

  uint32_t msbLuma_ = 0, lsbLuma_ = 0;
  uint32_t clientId_;  // in the warnings
  bool pingPong_;
  uint32_t pass_ = 0;
  HevcDpbContext passes_[davev_dpb::kPasses];
  HevcDpbContext backups_[davev_dpb::kPasses];
  HevcDpbContext* ctx_;
  HevcDpbContext* backup_;
  uint8_t rec_ = kNoEntry;
  uint32_t idrFrameNumber_ = 0;
  bool pocMode_;
  const char* lastError_ = nullptr;
  char messages_[512] = {};
};

}  // namespace davev_hevc
