// The sections a load record points at, and the limits the program layer
// holds them to. Every field is little-endian at the offset its
// static_assert names; the host driver builds the same sections.
#pragma once

#include <cstdint>

#include "durlo/cmd.h"
#include "durlo/td_drv.h"

constexpr uint32_t maxOperationPerProgram = 128;
constexpr uint32_t maxProcPerProgram = 128;
constexpr uint32_t kNuvoMaxGenericBuffers = 512;
constexpr uint32_t kNuvoBarsPerOperation = 8;
constexpr uint32_t kNuvoMaxGenericType = 5;
constexpr uint32_t kNuvoMaxOperationType = 3;
// Operations name TDs by 16-bit indices, so a program has at most this
// many TD properties.
constexpr uint32_t kNuvoMaxTdPerProgram = 0x10000;

// The shared-memory window, in the firmware's 32-bit view.
constexpr uint64_t kNuvoWindowBase = 0x01000000;
constexpr uint64_t kNuvoWindowEnd = 0xE0000000;

constexpr uint32_t kNuvoGenericBuffersOffset = 520;

struct sCDurloCmdProgramGenericSection {
  uint32_t version;  // 1
  uint32_t auxCount;  // at most 8
  uint8_t reserved[508];
  uint32_t totalBufferNbr;  // 1 to 512
  // sCDurloBufferDescriptor buffers[totalBufferNbr] follow at 520
};
static_assert(sizeof(sCDurloCmdProgramGenericSection) == kNuvoGenericBuffersOffset);

struct sCDurloCmdProgramTDProperty {
  uint32_t taskId;
  uint32_t offset;  // within the TD section
  uint32_t len;
  uint8_t reserved[36];
};
static_assert(sizeof(sCDurloCmdProgramTDProperty) == 48);

struct sCDurloCmdProgramBar {
  uint32_t barIndex;
  uint32_t bufIdx;
};

struct sCDurloCmdProgramOperationNUVOProperty {  // from offset 4 of the operation property
  uint16_t tdStart;
  uint16_t reserved0;
  uint16_t tdEnd;  // inclusive
  uint16_t limit8;  // at most 8, not otherwise read
  uint32_t barCount;
  sCDurloCmdProgramBar bars[kNuvoBarsPerOperation];
};

struct sCDurloCmdProgramOperationProperty {
  uint32_t type;  // 0 accelerator operation
  sCDurloCmdProgramOperationNUVOProperty nuvo;
};
static_assert(sizeof(sCDurloCmdProgramOperationProperty) == 80);

struct sCDurloCmdProgramProcedureProperty {
  uint32_t offset;  // of the procedure record within the section
  uint32_t size;
};

// The procedure record's fields the firmware reads.
constexpr uint32_t kNuvoProcTypeOffset = 4;
constexpr uint32_t kNuvoProcEventMaskOffset = 8;
constexpr uint32_t kNuvoProcRefOffset = 16;
constexpr uint32_t kNuvoProcRecordMin = 20;  // through the reference offset

// Section list headers: a u32 count, then the entries.
constexpr uint32_t kNuvoListHeader = 4;
constexpr uint32_t kNuvoTdPropEntry = 48;
constexpr uint32_t kNuvoOperationEntry = 80;
constexpr uint32_t kNuvoProcedureEntry = 8;
constexpr uint32_t kNuvoKernelPropEntry = 16;
