// The records the frame flows exchange with the algorithm control, the
// flow graph and the ISP engine: the frame's extra information, the input
// and output-stream configurations, the command ids and their argument
// records, the job identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class CBuffer;

// What travels with a frame (40 bytes).
struct sFrameExtraInfo {
  uint32_t frame;
  uint32_t second;  // two u16: replaced for the sync record by the vision configuration's word
  uint32_t registerBank;
  uint32_t reserved0;
  uint64_t programmed;
  uint64_t reserved1;
  uint16_t reserved2;
  uint8_t captureMode;
  uint8_t groupCount;
  uint8_t channelMask;
  uint8_t flowType;  // 2: a still
  uint8_t flags;     // bit 0 retain, 3 MsMBNR, 4 no hue map
  uint8_t pass;      // pass index (low 4 bits) and step index (high 4 bits)
};
static_assert(sizeof(sFrameExtraInfo) == 40);

// The channel's input stream (56 bytes).
struct sFlowBaseRect {
  uint16_t x, y, width, height;
};
struct sFlowBaseInputConfig {
  uint16_t inX, inY, width, height;
  uint32_t dmaFmt, packType;
  uint32_t dataSrcOverride;  // 0xFF: none
  uint32_t reserved0, reserved1;
  uint8_t compressedIn, dualSource;
  uint16_t reserved2;
  sFlowBaseRect src0Rect, src1Rect;
  uint32_t reserved3;
  uint16_t clrOutWidth, clrOutHeight;
};
static_assert(sizeof(sFlowBaseInputConfig) == 56);

// One output stream (20 bytes). Flags: bit 0 interleaved, 1 to the frame
// output, 2-3 stream id, 4-5 scaler index, 6 compressed.
struct sFlowBaseOutStrmConfig {
  uint16_t x, y, width, height;
  uint32_t dmaFmt, pType;
  uint8_t unused, flags;
  uint16_t reserved;
  bool ToSink() const { return flags >> 1 & 1; }
  unsigned StrmId() const { return flags >> 2 & 3; }
  unsigned Scl() const { return flags >> 4 & 3; }
  bool Cmp() const { return flags >> 6 & 1; }
};
static_assert(sizeof(sFlowBaseOutStrmConfig) == 20);

// The set-up record (132 bytes as the algorithm control lays it out; the
// two pointers are carried as u64 words here).
struct sFlowBaseSetupInfo {
  sFlowBaseInputConfig input;
  uint32_t selection;
  uint32_t pplMode;
  uint8_t passCount;
  uint8_t streamCount;
  uint16_t reserved;
  uint32_t mpMode;
  uint64_t frameSignal;
  uint64_t engineClient;
  uint32_t dstEn;
  sFlowBaseOutStrmConfig streams[3];
};

enum eFlowBaseCmd : uint32_t {
  kFlowCmdSetup = 0,
  kFlowCmdStart = 1,
  kFlowCmdStop = 2,
  kFlowCmdExit = 3,
  kFlowCmdUpdateAlgData = 4,
  kFlowCmdRequestId = 5,
  kFlowCmdInputConfig = 6,
  kFlowCmdJobDone = 7,
  kFlowCmdEnableDma = 8,
  kFlowCmdStatsBuffer = 9,
  kFlowCmdStreamSelect = 10,
  kFlowCmdStreamConfig = 11,
  kFlowCmdSyncOutput = 12,
  kFlowCmdProperty = 13,
  kFlowCmdStartCTF = 14,
  kFlowCmdStopCTF = 15,
  kFlowCmdPyramid = 20,
  kFlowCmdFDProc = 25,
  kFlowCmdVisProcDst = 26,
  kFlowCmdHueMapDst = 27,
  kFlowCmdOptionalDst = 16,
  kFlowCmdBEIF = 17,
  kFlowCmdMultiPass = 18,
  kFlowCmdVioFactor = 21,
  kFlowCmdMsMbnr = 19,
  kFlowCmdTileGdc = 22,
  kFlowCmdReservedHook = 23,
  kFlowCmdStripConfig = 24,
};

// The strip configuration's record (command 24): 44 bytes after the
// header. The flows keep none of it.
constexpr uint32_t kFlowStripConfigSize = 44;

// A command that the flow refuses (malformed or out of range): nothing of
// it is applied.
constexpr unsigned long kFlowRefused = 0xFFFFFFFF;

// The statistics-buffer record (88 bytes): the buffer, its transfer, and
// six (offset, size) pairs of the sub-DMAs.
struct sFlowBaseStatsBufferInfo {
  uint64_t buffer;  // CBuffer*
  uint32_t stride;
  uint32_t reserved0;
  uint64_t address;
  uint32_t size;
  uint16_t height, width, x, y;
  struct {
    uint32_t offset, size;
  } pairs[6];
  uint32_t reserved1;
};
static_assert(sizeof(sFlowBaseStatsBufferInfo) == 88);

// The pyramid configuration (command 20): format, pack type, the input's
// width and height, and the bytes En, bChromaEn, Levels (at most 4).
struct sFlowBasePyramidConfig {
  uint32_t format, pack;
  uint16_t inWidth, inHeight;
  uint8_t en, chromaEn, levels, reserved;
};
// The multi-scale noise reduction's configuration (command 19, 68 bytes),
// as the flow reads it: the enables of levels 1 to 4 (bytes 1-4), six
// companding line counts (u16 from 6), six line sizes in bytes (u32 from
// 20), five row counts (u16 from 44) and the full read's row count (u16 at
// 64). Index 0 describes the RSM output, 1 to 4 the levels, 5 the full
// read.
struct sFlowBaseMsMbnrConfig {
  uint8_t bytes[68];
  bool LevelOn(unsigned level) const { return level >= 1 && level <= 4 && bytes[level] != 0; }
  uint16_t LineCount(unsigned k) const { return U16(6 + 2 * k); }
  uint32_t LineSize(unsigned k) const {
    uint32_t v;
    std::memcpy(&v, bytes + 20 + 4 * k, 4);
    return v;
  }
  uint16_t Rows(unsigned k) const { return k < 5 ? U16(44 + 2 * k) : U16(64); }

 private:
  uint16_t U16(unsigned at) const {
    uint16_t v;
    std::memcpy(&v, bytes + at, 2);
    return v;
  }
};
static_assert(sizeof(sFlowBaseMsMbnrConfig) == 68);
struct sFlowCmdStatsBuffer {
  uint64_t selector;
  sFlowBaseStatsBufferInfo info;
};

// Argument records after the u64 channel and the reserved u64.
struct sFlowCmdStart {
  uint16_t requestId, pass, unused;
  uint16_t reserved;
};
// The algorithm-data block (192 bytes) that the start and update commands
// carry behind their request record: seven buffers of the algorithm
// control with their transfers, the raw scalers' transfer sizes, the two
// HITH outputs' byte offsets in the HITH buffer and their sizes, and the
// second FPC pool flag. Buffers are the sender's handles (CBuffer*).
struct sFlowBaseAlgDataBlock {
  uint64_t buffer1, address1;  // Bayer block, DMA 74
  uint32_t size1;
  uint16_t height1, width1, x1, y1;
  uint32_t reserved0;
  uint64_t buffer2;  // colour block, DMA 133
  uint16_t height2, width2, x2, y2;
  uint64_t address2;
  uint32_t size2;
  uint32_t fpc0Size, fpc1Size, afe0Size, afe1Size, rsclStatsSize, buffer5Size, buffer6Size;
  uint64_t buffer3, address3;  // Bayer block, DMA 75
  uint32_t size3;
  uint16_t height3, width3, x3, y3;
  uint32_t reserved1;
  uint64_t buffer4;  // colour block, DMA 138
  uint32_t sizeWord4;
  uint16_t x4, y4;
  uint64_t buffer5, buffer6;  // raw scalers 0 and 1, DMAs 29 and 37
  uint32_t hithOffsetA, hithOffsetB;
  uint16_t hithSizeA, hithSizeB;
  uint16_t stride1, stride2, stride3, reserved2;
  uint64_t buffer7;  // back-end scaler, DMA 153
  uint32_t size7;
  uint8_t secondFpcPool;
  uint8_t reserved3[3];
};
static_assert(sizeof(sFlowBaseAlgDataBlock) == 192);
static_assert(offsetof(sFlowBaseAlgDataBlock, hithOffsetA) == 152 && offsetof(sFlowBaseAlgDataBlock, buffer7) == 176);

struct sFlowCmdRequestId {
  uint16_t requestId, reserved;
  uint32_t pass;
  uint32_t reply;
};
// The start record with its algorithm-data block, and the update's: the
// same with the skip/answer word behind the block.
struct sFlowCmdStartAlgData {
  sFlowCmdStart head;
  sFlowBaseAlgDataBlock block;
};
struct sFlowCmdUpdateAlgData {
  sFlowCmdStart head;
  sFlowBaseAlgDataBlock block;
  uint32_t answer;
  uint32_t reserved;
};
static_assert(offsetof(sFlowCmdUpdateAlgData, answer) == 200);
struct sFlowCmdEnableDma {
  uint32_t block, bit;
  uint8_t on;
};
struct sFlowCmdStreamSelect {
  uint32_t select, pass;
  uint8_t on, toSink;
};
struct sFlowCmdStreamConfig {
  uint32_t select;
  sFlowBaseOutStrmConfig configs[4];
  uint32_t count;
};
struct sFlowCmdProperty {
  uint32_t id, value;
};
struct sFlowCmdStartCTF {
  uint32_t format, pack;
  uint16_t a, b;  // the size word's halves
  uint8_t enableA, enableB;
};
struct sFlowCmdMultiPass {
  uint32_t mpMode, passes, msMode, steps;
};

// The job identifier: bits 28-31 flow, 24-27 channel, 8-23 the low 16 bits
// of the frame's sequence, 4-7 pass, 0-3 step.
constexpr uint32_t FlowJobId(uint32_t flow, uint32_t ch, uint32_t seq, uint32_t pass, uint32_t step) {
  return (flow & 0xF) << 28 | (ch & 0xF) << 24 | (seq & 0xFFFF) << 8 | (pass & 0xF) << 4 | (step & 0xF);
}
constexpr uint32_t FlowJobFlow(uint32_t id) { return id >> 28; }
constexpr uint32_t FlowJobChannel(uint32_t id) { return id >> 24 & 0xF; }
