// The encoder host driver's command records and completions: builders of
// the records the host writes into shared memory for "IO", the decoder of
// the completion records the image sends on "IO_T2H" (and their text for
// transcripts), and the book of commands in flight, which matches each
// acknowledgement to its command by the record's address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "videoencoder/h264_records.h"
#include "videoencoder/hevc_records.h"
#include "videoencoder/host_protocol.h"

namespace host::encoder {

// A command record: its bytes and the size posted with it.
struct Record {
  std::vector<uint8_t> bytes;
  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
};

struct ConfigParams {
  uint8_t mcpuControlOff = 0;
  uint8_t mcpuEnable = 1;
  uint8_t stageOverlap = 1;
  uint8_t lrmeSync = 1;
  uint32_t clockGatingRegister = 0;
  uint32_t ioCadence = 0;
  uint32_t ioT2hCadence = 0;
  uint8_t controllerSetting0 = 0;
  uint8_t controllerSetting1 = 0;
};

struct InitParams {
  uint32_t width = 320;
  uint32_t height = 192;
  uint8_t lowResMeEnable = 1;
  uint8_t perSliceNotify = 0;
  uint32_t idrPeriod = 30;
  uint32_t rateControlMode = 2;
  uint32_t bitRate = 1000000;
  uint32_t frameRate = 30;
  uint32_t targetFrameRate = 0;
  uint32_t minQp = 0;
  uint32_t maxQp = 51;
  uint8_t useCavlcBits = 1;
  // H.264: 1 clamps the minimum and the maximum QP into 14..48 (0x2C38,
  // 0x2C3C); 0 leaves them as given.
  uint32_t clampMinQp = 1, clampMaxQp = 1;
  int32_t priority = 0;
  uint32_t fixedQp[3] = {26, 26, 26};  // I, P, B
  uint8_t intraOff = 0;                // I slices as I_PCM
  uint32_t cavlcHeaderMode = 0;
  uint32_t headerBuffer = 0;  // host address of the SPS and PPS the image writes
  uint32_t headerBufferSize = 0;
  // H.264 header records (zero when absent).
  const davev_syntax::H264SequenceHeaderParams* sps = nullptr;
  const davev_syntax::H264PictureHeaderParams* pps = nullptr;
  // HEVC header records (zero when absent), the PPS ids and the reference
  // count of the decoded picture buffer.
  const davev_syntax::HEVC_VIDEO_HEADER_PARAMS* hevcVps = nullptr;
  const davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* hevcSps = nullptr;
  const davev_syntax::HEVC_PICTURE_HEADER_PARAMS* hevcPps = nullptr;
  const davev_syntax::HEVC_RPS_PARAMS* hevcRps = nullptr;
  uint32_t ppsIdCount = 1;
  uint32_t maxNumRefFrames = 2;
  uint32_t bFrames = 0;  // B frames between two anchors (the image's frame typing; HEVC its sets)
  uint8_t qpModulation = 0;  // QP modulation inside the frame (HEVC)
  uint32_t staticAreas = 0;  // static-area low-QP selection (HEVC, with QP modulation)
  // The five reconstruction buffers (the picture buffer's) and the eight
  // entropy buffers (two per pipe context) the HEVC pipe uses: first
  // address and step (none when 0).
  uint32_t reconBuffers = 0, reconStep = 0;
  uint32_t entropyBuffers = 0, entropySize = 0;
};

// Records of a Main-profile 4:2:0 CAVLC stream of width x height (whole
// macroblocks), POC type 0 (8-bit LSB), frame_num of 4 bits, four reference
// frames, deblocking control present, both create-header flags set.
void MainProfileRecords(uint32_t width, uint32_t height, davev_syntax::H264SequenceHeaderParams* sps,
                        davev_syntax::H264PictureHeaderParams* pps);

// HEVC records of the coding tree the encoder block codes: Main profile,
// level 3, 4:2:0, width x height (multiples of 8), CTB 32, minimum coding
// block 8, transform blocks 4 to 32, PCM 8 to 32, wavefront rows,
// dependent slice segments, deblocking off, 8-bit POC LSB, both
// create-header flags set, one short-term set (the previous picture).
void HevcContractRecords(uint32_t width, uint32_t height, davev_syntax::HEVC_VIDEO_HEADER_PARAMS* vps,
                         davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS* sps, davev_syntax::HEVC_PICTURE_HEADER_PARAMS* pps,
                         davev_syntax::HEVC_RPS_PARAMS* rps);

// The short-term sets the image's reference-set table indexes for P
// frames (GOP_M 1) with two references: the start-up set (POC 1) names the
// previous picture, the other three the two pictures before.
void HevcFirmwareSets(davev_syntax::HEVC_RPS_PARAMS* rps);
// The table the image's reference-set choice indexes with `bFrames` B
// frames between two anchors (GOP_M = bFrames + 1): none, the sets above;
// otherwise 3 GOP_M + 1 sets, set i for a picture at distance k = i mod
// GOP_M from the anchor before (k = (i + 1) mod 5 for four B frames): an
// anchor (k = 0) names that anchor (-GOP_M), a B frame both anchors (-k and
// +(GOP_M - k)). The image picks, for the POC distance d from the IDR, a
// set i with i mod GOP_M = d mod GOP_M (four B frames: i = (d - 1) mod 5).
void HevcGopSets(uint32_t bFrames, davev_syntax::HEVC_RPS_PARAMS* rps);

// The header of every record: id, status 0x5A5A (the image clears it),
// client, codec, tag; the record as long as the command's fields.
Record Command(uint32_t id, uint32_t client, uint32_t codec, uint32_t tag, uint32_t size = 0);
Record Config(uint32_t client, uint32_t codec, uint32_t tag, const ConfigParams& p);
Record Init(uint32_t client, uint32_t codec, uint32_t tag, const InitParams& p);
// frameType 5 leaves the decision to the firmware; codedHeader is the host
// address of the frame's CODED_DATA_HDR.
Record Encode(uint32_t client, uint32_t codec, uint32_t tag, uint32_t frame, uint32_t frameType,
              uint32_t codedHeader);
// The buffers of an H.264 frame the image codes: the source (luma, and
// chroma as interleaved Cb Cr) with their strides, and the output buffer.
struct AvcFrameBuffers {
  uint32_t luma = 0, lumaStride = 0, chroma = 0, chromaStride = 0;
  uint32_t output = 0, outputSize = 0;
  uint32_t contextHeight = 0;  // macroblock rows per pipe run (0: the picture)
};
Record Encode(uint32_t client, uint32_t codec, uint32_t tag, uint32_t frame, uint32_t frameType,
              uint32_t codedHeader, const AvcFrameBuffers& buffers);
// The buffers and slices of an HEVC frame the image codes: the source and
// output as for H.264, the two transcode engines' temporary buffers (each
// at least half the output size), the slice header buffers (slice segment
// k's at headerBuffers + k * headerBufferSize), the slice number of each
// CTU row (empty: one slice), the rows per slice segment (0: a slice is
// one segment) and the CTUs per slice (0: slices follow the row map).
struct HevcFrameBuffers : AvcFrameBuffers {
  uint32_t temporary[2] = {0, 0};
  uint32_t temporarySize = 0;
  uint32_t headerBuffers = 0, headerBufferSize = 0;
  std::vector<uint8_t> sliceOfRow;
  uint32_t rowsPerSegment = 0;
  uint32_t ctusPerSlice = 0;
  uint32_t lowRes = 0;  // the frame's own quarter-resolution picture for the low-resolution stage (0: none)
  // QP modulation: the frame's average block variance (0xFFFFFFFF: none,
  // the image keeps its own running mean).
  uint32_t averageVariance = 0xFFFFFFFF;
};
Record Encode(uint32_t client, uint32_t codec, uint32_t tag, uint32_t frame, uint32_t frameType,
              uint32_t codedHeader, const HevcFrameBuffers& buffers);
// What a host that decides its HEVC frames itself (rate-control flag 0)
// writes into the encode record: the slice's NAL unit type, slice type,
// POC LSB and QP delta, the SPS set the slice uses, list 0's first
// reference (0 for an I slice), list 1's for a B slice, and where the
// reconstruction goes (luma and chroma planes of the picture buffer's
// layout).
struct HevcHostPicture {
  uint32_t nalUnitType = 1, sliceType = 2, poc = 0;
  int32_t qpDelta = 0;
  uint32_t setIndex = 0;
  uint32_t referenceLuma = 0, referenceChroma = 0;
  uint32_t referenceLuma1 = 0, referenceChroma1 = 0;  // list 1's first, for a B slice
  uint32_t reconLuma = 0, reconChroma = 0;
};
void PutHevcHostPicture(Record* encode, const HevcHostPicture& p);

// A frame's slices as its CODED_DATA_HDR records them, from the output
// buffer at `output` (each record's removed bytes taken off its end); with
// `headers` (HEVC) each slice segment's header from its header buffer
// first. `memory` gives `size` bytes at a host address, or null; empty
// when a record points outside it.
using HostBytes = std::function<const uint8_t*(uint64_t address, uint32_t size)>;
std::vector<uint8_t> CodedSlices(const HostBytes& memory, uint32_t codedHeader, uint32_t output, bool headers);
Record Flush(uint32_t client, uint32_t codec, uint32_t tag, uint8_t mode = 0);
Record Complete(uint32_t client, uint32_t codec, uint32_t tag, uint32_t frame, uint32_t queue);

struct Completion {
  uint32_t code = 0;
  uint32_t client = 0;
  uint32_t tag = 0;
  uint32_t error = 0;
  uint32_t frame = 0;   // 0xE08: frame number; 0xE09: slice number
  uint32_t queue = 0;   // 0xE08
  uint32_t length = 0;  // the record's length as sent
};

// Decodes a completion record of `length` bytes; false with a reason when
// it is shorter than its code's record, or the code is unknown.
bool DecodeCompletion(const uint8_t* record, uint32_t length, Completion* out, std::string* error);
// "0xe05 client 7 tag 1000 ok" and the like.
std::string Describe(const Completion& c);
// The status word's name ("ok", "not queued", ...).
const char* StatusName(uint32_t status);

// Commands posted on "IO" and not yet acknowledged, by the address of the
// record in shared memory.
class CommandBook {
 public:
  void Posted(uint64_t address, uint32_t id, uint32_t tag);
  // The command acknowledged by a reply carrying `address`; false (and
  // nothing changes) when no command in flight has that record.
  bool Acknowledged(uint64_t address, uint32_t* id, uint32_t* tag);
  size_t Outstanding() const { return posted_.size(); }

 private:
  struct Entry {
    uint32_t id, tag;
  };
  std::map<uint64_t, Entry> posted_;
};

}  // namespace host::encoder
