// The encoder host driver: boots the kodo2 image through the framework's
// host driver, keeps the command records in shared memory until their
// completions (the image refers to queued records), posts them on "IO"
// and matches each acknowledgement to its record by address, and takes
// every completion the image sends on "IO_T2H", handing its slot back at
// once (the image's flow controller waits for that before it goes on).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/encoder/board.h"
#include "host/encoder/commands.h"
#include "host/encoder/handshake.h"
#include "host/yomble/framework_process.h"

namespace host::encoder {

// The bytes one transcode engine writes for a frame at most: its CTU rows
// (engine 0 the even ones, (R + 1) / 2 of R) of PCM CTUs, 1,600 bytes each.
// Each engine may use half of the output buffer, so an output buffer holds
// any frame when it is twice that, and 64 bytes for a restarted run's
// padding.
uint64_t HevcEngineBytes(uint32_t width, uint32_t height);
uint64_t HevcOutputBytes(uint32_t width, uint32_t height);

// HEVC buffers laid out from the picture size (docs/video-encoder-host.md)
// for pictures the fixed areas of EncoderHost do not hold: in the shared
// memory behind the CODED_DATA_HDR slots, `slots` frames in flight (each
// its source, output, the engines' two temporary buffers and 64
// slice-segment headers), the five reconstructions, the eight entropy
// buffers and eight quarter-resolution pictures (a frame's by its number:
// its references' stay while it is coded).
struct HevcLayout {
  static constexpr uint32_t kLowResPictures = 8;
  uint32_t width = 0, height = 0, slots = 0;
  uint64_t slotBase = 0, slotSize = 0;
  uint32_t sourceSize = 0, outputSize = 0, temporarySize = 0, lowResSize = 0;
  uint64_t recon = 0, entropy = 0, lowRes = 0;
  uint32_t reconSize = 0, entropySize = 0;
  // False when the buffers do not fit the shared memory.
  bool Plan(uint32_t width, uint32_t height, uint32_t slots);
  // The initialisation's reconstruction and entropy buffers.
  void Into(InitParams* p) const;
  // Frame `frame`'s quarter-resolution picture.
  uint32_t LowRes(uint32_t frame) const;
};

class EncoderHost {
 public:
  // Shared memory the host keeps for its records and CODED_DATA_HDRs.
  static constexpr uint64_t kShared = 0x01000000;
  static constexpr uint64_t kHeap = kShared + 0x200000;  // the framework's requests
  static constexpr uint64_t kHeapSize = 8 << 20;
  static constexpr uint64_t kRecords = kShared + 0xC00000;
  static constexpr uint64_t kRecordSlot = 0x8000;
  static constexpr uint32_t kRecordSlots = 48;
  // A record beyond one slot (an HEVC initialisation) goes here.
  static constexpr uint64_t kLargeRecord = kShared + 0xE00000;
  static constexpr uint64_t kLargeRecordSize = 0x20000;
  static constexpr uint64_t kCodedHeaders = kShared + 0x1200000;
  static constexpr uint64_t kCodedHeaderSlot = 0x22000;
  static constexpr uint32_t kCodedHeaderSlots = 16;
  static constexpr uint64_t kHeaderBuffer = kShared + 0x1100000;  // SPS and PPS from the image
  static constexpr uint32_t kHeaderBufferSize = 0x1000;
  static constexpr uint64_t kSourceBuffer = kShared + 0x1500000;  // one frame's source
  static constexpr uint64_t kCodedBuffer = kShared + 0x1900000;   // one frame's coded slices
  static constexpr uint32_t kFrameBufferSize = 0x400000;
  // HEVC: the picture buffer's five reconstructions, the entropy buffers,
  // the slice header buffers and the transcode engines' temporary buffers
  // (an HEVC frame's output buffer is their size twice).
  static constexpr uint64_t kHevcRecon = kShared + 0x1D00000;
  static constexpr uint32_t kHevcReconStep = 0x40000;
  static constexpr uint64_t kHevcEntropy = kShared + 0x1E40000;
  static constexpr uint32_t kHevcEntropySize = 0x8000;
  static constexpr uint64_t kHevcSliceHeaders = kShared + 0x1E80000;
  static constexpr uint32_t kHevcSliceHeaderSize = 1024;
  static constexpr uint64_t kHevcTemporary = kShared + 0x1EC0000;
  static constexpr uint32_t kHevcTemporarySize = 0x80000;
  // The low-resolution stage's quarter-resolution pictures: eight slots,
  // a frame's by its number.
  static constexpr uint64_t kHevcLowRes = kShared + 0x1FC0000;
  static constexpr uint32_t kHevcLowResSlot = 0x8000;
  static uint32_t HevcLowRes(uint32_t frame) { return uint32_t(kHevcLowRes + kHevcLowResSlot * (frame % 8)); }

  static std::unique_ptr<EncoderHost> Launch(std::string const& executable, std::string* error);
  ~EncoderHost();

  // The encoder's start-up handshake (the host's region is its shared
  // memory), until the image's "KODO" runs.
  static EncoderBootLayout DefaultLayout();
  bool Boot(std::string* error);
  bool Boot(EncoderBootLayout const& layout, std::string* error);
  // What the image announced at the start of the handshake.
  EncoderAnnounce const& announce() const { return announce_; }

  struct Ack {
    uint32_t id = 0, tag = 0, size = 0;
    uint64_t address = 0;
  };
  // Writes the record into the next record slot and posts it with the
  // record's size as the acknowledgement's; waits for the acknowledgement
  // (completions that come meanwhile are kept). `size` overrides the size
  // posted (malformed records).
  bool Send(const Record& record, Ack* ack, uint32_t size = 0);
  // Posts without waiting for an acknowledgement (power down).
  bool SendOnly(const Record& record);
  // Waits until `n` completions have come since the last Completions().
  bool Wait(size_t n);
  std::vector<Completion> Completions();
  // Holds or releases the encoder block's stage completions (the image's
  // hold register).
  bool HoldStages(bool on);
  // Makes the encoder block's next PIO DMA copy fail.
  bool FailNextDma();
  // The host time the encoder block model spent coding so far, in
  // microseconds (wraps at 2^32); false when the image did not answer.
  bool ModelMicroseconds(uint32_t* us);
  // Acknowledgements that matched no record in flight.
  uint32_t StrayAcks() const { return stray_; }
  // Why the last Send failed.
  std::string const& lastError() const { return lastError_; }

  // The host address of CODED_DATA_HDR slot i, zeroed; and its frame
  // number and type words.
  uint32_t CodedHeader(uint32_t i);
  void ReadCodedHeader(uint32_t address, uint32_t* frame, uint32_t* type);

  // The host address of the header buffer, zeroed; and `size` bytes of
  // shared memory at `address` (empty outside it).
  uint32_t HeaderBuffer();
  std::vector<uint8_t> ReadMemory(uint64_t address, uint32_t size);
  // Writes a planar 4:2:0 picture into the source buffer (chroma as
  // interleaved Cb Cr) and gives the frame's buffers, the output buffer
  // zeroed; false when it does not fit.
  bool PutSource(const uint8_t* yuv, uint32_t width, uint32_t height, AvcFrameBuffers* buffers);
  // The frame's slices as the CODED_DATA_HDR at `codedHeader` records them
  // (each record's removed bytes taken off its end), from the output
  // buffer; empty when a record lies outside it.
  std::vector<uint8_t> CodedSlices(uint32_t codedHeader, const AvcFrameBuffers& buffers);
  // HEVC: the source as for H.264, the engines' temporary buffers and the
  // slice header buffers; the frame's NAL units (each slice segment's header
  // from its buffer, then its data); the reconstruction and entropy buffers
  // of an initialisation.
  bool PutHevcSource(const uint8_t* yuv, uint32_t width, uint32_t height, HevcFrameBuffers* buffers);
  // HEVC frames in flight at once (B frames wait for their anchor): frame
  // slot `slot` (below kHevcFrameSlots) has its own source, output, engines'
  // temporary and slice-header buffers. False when the picture does not fit
  // a slot.
  static constexpr uint32_t kHevcFrameSlots = 4;
  bool PutHevcSource(const uint8_t* yuv, uint32_t width, uint32_t height, uint32_t slot, HevcFrameBuffers* buffers);
  // The same in a layout planned from the picture size.
  bool PutHevcSource(const uint8_t* yuv, const HevcLayout& layout, uint32_t slot, HevcFrameBuffers* buffers);
  std::vector<uint8_t> HevcCodedSlices(uint32_t codedHeader, const HevcFrameBuffers& buffers);
  static void HevcBuffers(InitParams* p);

  std::string Log();
  // Waits until the image's log holds `text`.
  bool WaitLog(std::string const& text);
  yomble::FrameworkProcess& process() { return *process_; }
  // Ends the service and closes the image's link: how the image ended
  // (FrameworkProcess::Close: empty for a clean exit, else its end line).
  std::string Close() { return process_->Close(); }

 private:
  explicit EncoderHost(std::unique_ptr<yomble::FrameworkProcess> process);
  // One pass over the channels: completions taken and answered, replies on
  // "IO" matched. True when `ack` (if given) was found.
  bool Poll(Ack* ack);
  bool WaitFor(std::function<bool()> done);
  // A planar picture into the source at `source` (chroma interleaved) and
  // `room` bytes of output at `output`, zeroed; false when it does not fit.
  bool PutPicture(const uint8_t* yuv, uint32_t width, uint32_t height, uint64_t source, uint64_t output, uint32_t room,
                  AvcFrameBuffers* buffers);

  std::unique_ptr<yomble::FrameworkProcess> process_;
  CommandBook book_;
  uint32_t nextRecord_ = 0;
  std::deque<Completion> completions_;
  std::deque<Ack> acks_;
  uint32_t stray_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t doorbells_ = 0;
  std::string log_;
  EncoderAnnounce announce_;
  std::string lastError_;
};

}  // namespace host::encoder
