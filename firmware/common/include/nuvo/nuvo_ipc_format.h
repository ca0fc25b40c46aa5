// The built-in program protocol between the camera firmware's
// neural-accelerator client and the accelerator's program server, carried
// as the sub-packet of media-bus buffer messages on endpoint 0, SAP 0.
// Little-endian; the layouts are the wire format both ends and the peer
// stand-ins read.
//
// A request's sub-packet is the header (48 bytes for describe, load and
// unload, 64 for a call); buffer 0 of every message is the program's
// 2,840-byte block in shared memory (description, then the context the
// server fills on load); a call's buffers 1-7 are the network's I/O
// buffers in description order. The server answers command c with c + 4,
// echoing the tag and the frame/context word.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvo {

constexpr uint32_t kPrograms = 16;
constexpr uint32_t kBlockSize = 2840;
constexpr uint32_t kDescriptionSize = 2704;
constexpr uint32_t kContextSize = 136;
constexpr uint32_t kIoRecords = 64;
constexpr uint32_t kIoRecordSize = 40;
constexpr uint32_t kMaxCallIo = 7;      // buffers 1-7 of a call
constexpr uint32_t kMaxBuffers = 8;     // of any message
constexpr uint32_t kHeaderSize = 48;
constexpr uint32_t kCallHeaderSize = 64;
constexpr uint32_t kMaxSubPacket = 68;  // what a reply may carry
constexpr uint32_t kCallParamSize = 232;

enum Command : uint16_t {
  kDescribe = 0,
  kLoad = 1,
  kUnload = 2,
  kCall = 3,
  kDescribed = 4,
  kLoaded = 5,
  kUnloaded = 6,
  kCallDone = 7,
};

enum IoKind : uint32_t { kIoInput = 0, kIoOutput = 1, kIoScratch = 2 };

// Client ids (the header's tag) of the detection filters.
constexpr uint32_t kTagFaceDetection = 0x66646972;  // "ridf"
constexpr uint32_t kTagAttention = 0x61646D74;      // "tmda"

struct sNuvoIpcHeader {
  uint16_t word0;
  uint16_t cmd;
  uint32_t tag;
  uint32_t size;
  uint8_t reserved0[28];
  uint32_t builtinProgramId;
  uint32_t frameContext;  // call: frame number (low 16 bits) | context index << 16
  uint8_t reserved1[8];
  uint32_t procedureId;
  uint32_t reserved2;
};
static_assert(sizeof(sNuvoIpcHeader) == 64, "call header");
static_assert(offsetof(sNuvoIpcHeader, builtinProgramId) == 40, "program id at +40");
static_assert(offsetof(sNuvoIpcHeader, frameContext) == 44, "frame and context at +44");

struct sNuvoIoRecord {
  uint8_t opaque0[8];
  uint32_t kind;
  uint8_t opaque1[8];
  uint32_t size;
  uint8_t opaque2[16];
};
static_assert(sizeof(sNuvoIoRecord) == kIoRecordSize, "I/O record");

struct sNuvoProgramDescription {
  uint32_t numIoBuffers;
  uint32_t zero;
  sNuvoIoRecord io[kIoRecords];
  uint32_t contractVersion;
  uint8_t reserved[132];
};
static_assert(sizeof(sNuvoProgramDescription) == kDescriptionSize, "description");
static_assert(offsetof(sNuvoProgramDescription, contractVersion) == 2568, "version at +2568");

struct sNuvoProgramContext {
  int32_t programId;
  int32_t processId;
  uint8_t opaque[128];
};
static_assert(sizeof(sNuvoProgramContext) == kContextSize, "context");

struct sNuvoProgramBlock {
  sNuvoProgramDescription description;
  sNuvoProgramContext context;
};
static_assert(sizeof(sNuvoProgramBlock) == kBlockSize, "program block");

// The record that carries a call's buffers to the client and its
// completion back to the caller's callback.
struct sNuvoIpcProgramCallParam {
  uint32_t count;
  uint64_t address[kMaxBuffers];
  uint64_t size[kMaxBuffers];
  uint32_t handle[kMaxBuffers];
  sNuvoIpcHeader header;
};
static_assert(sizeof(sNuvoIpcProgramCallParam) == kCallParamSize, "call record");

}  // namespace nuvo
