// Logical DMA: every memory interface of the ISP pipe (a block's input or
// output DMA) is programmed through a small object holding the buffer's
// geometry, format, address and compression, converted when a job is
// posted into the values of the DMA's register window. The DMAs are
// addressed by id (0-207; the register map gives each its window); the
// face detector has ten of its own that write their registers directly.
// A manager owns the DMAs of one engine user, makes them on first use,
// disables them by section, data source or destination, and collects their
// register values in a register action that the engine server applies to
// the hardware bank.
#pragma once

#include <cstdint>

#include "camera/isp_hw_reg_config.h"
#include "yomble/containers.h"
#include "yomble/object.h"

class CBundle;

struct _sRegActionPair {
  uint32_t offset;
  uint32_t value;
};

// The register values of one job: (register, value) pairs, or PIO packets
// in the packet buffer. A group of values that does not fit whole is not
// taken, and the action remembers it (a job with a dropped group must not
// run).
class CISPRegAction : public CObject {
 public:
  CISPRegAction(char const* name, CObject* parent, uint32_t maxActions, uint32_t word, uint32_t* packetBuffer,
                uint32_t packetBytes, bool pioMode);
  ~CISPRegAction() override;

  // Appends `count` pairs as one group; false (nothing appended) when they
  // do not all fit.
  bool AddGroup(_sRegActionPair const* pairs, uint32_t count);
  uint32_t AddContentsUisngPio(uint32_t offset, uint32_t* values, uint32_t count);
  uint32_t AddPioPacketForATable(uint32_t table, void* src, _eSrcTableElementSize size);
  void Reset();
  // File "Action" (kind 6) in `directory`: the pairs added so far, 8 bytes
  // each (offset, then value); nothing when the bundle has no room.
  void DumpAction(CBundle* bundle, uint32_t directory) const;
  static constexpr uint32_t kActionFileKind = 6;

  _sRegActionPair* actions;
  uint32_t maxActions;
  uint32_t actionCount = 0;
  uint32_t creatorWord;
  uint32_t* packets;
  uint32_t packetCapacity;
  uint32_t packetWords = 0;
  uint32_t tableState = 0;
  bool pioMode;
  bool dropped = false;  // a group did not fit since the last Reset
};

class CISPRegActionWendo : public CISPRegAction {
 public:
  static constexpr uint32_t kCompanding = 12;
  CISPRegActionWendo(char const* name, CObject* parent, uint32_t maxActions, uint32_t word, uint32_t* packetBuffer,
                     uint32_t packetBytes, bool pioMode, bool compandingList = true);
  // Companding requests: (register, 1) pairs kept apart.
  bool AddCompanding(uint32_t offset, uint32_t value);
  void TakeCmpnAction(CIspHWRegConfig* bank, _sRegActionPair* table);

  _sRegActionPair companding[kCompanding] = {};
  uint32_t compandingCount = 0;
  bool hasCompandingList;
};

struct _sCmpnDmaParameterCmpn {
  uint8_t bit1, bit0;
  uint32_t word1, word2;
  uint32_t curve[4];
};
struct _sCmpnDmaParameterComp {
  uint8_t value, flag;
};

class CISPLogicalDMA : public CObject {
 public:
  CISPLogicalDMA(char const* name, CObject* parent, uint16_t window);
  ~CISPLogicalDMA() override = default;
  virtual void SetEnable(bool enable) { enabled = enable; }

  uint32_t window;
  uint8_t burst = 1, enabled = 0;
  int32_t reserved = -1;
  uint8_t flagByte1 = 0, flagByte2 = 0, flagByte3 = 0;  // bits 18, 19, 17 of the control word
  uint16_t width = 640, height = 480, stride = 640;
  uint32_t x = 0, y = 0;
  uint16_t tailHigh = 0, tailLow = 0;
  uint16_t x2 = 0, y2 = 0, width2 = 0, height2 = 0;
  uint32_t size = 0;
  uint8_t mode0 = 0, mode1 = 0;
  uint32_t format = 0, formatFlag = 0;
  uint32_t d2High = 0, d2Low = 0, d1High = 0, d1Low = 0, d0 = 0;  // the default image's words
  uint64_t address = 0x80000000;
};

class CISPLogicalDMAWendo : public CISPLogicalDMA {
 public:
  static constexpr uint32_t kIds = 208;
  static constexpr uint32_t kPatchDma = 182;
  static constexpr uint32_t kNotConverted = 255;

  CISPLogicalDMAWendo(char const* name, CObject* parent, uint32_t id, bool compression);
  ~CISPLogicalDMAWendo() override;
  void SetEnable(bool enable) override;
  void GetDmaInfo(uint32_t& addressRegister, uint32_t& isRead) const;
  void SetupPatchDma(bool enable, uint64_t x, uint64_t y, uint64_t length, void* table, uint64_t tableBytes);
  void setCompEn(uint8_t on) { compression = on; }
  void DMACompTileModeConfig(uint8_t mode) { tileMode = mode <= 2 ? mode : 0; }
  void DMACompHdrModeConfig(uint8_t a, uint8_t b, uint8_t c) { hdrA = a, hdrB = b, hdrC = c; }
  void DMACompBfrConfig(uint64_t pitch, uint64_t headerSize, uint64_t dataAddress, uint64_t dataSize,
                        uint64_t continuation);
  void DMACmpnConfig(_sCmpnDmaParameterCmpn const* cmpn, _sCmpnDmaParameterComp const* comp);

  // The register values into `action`; false when a group was dropped.
  bool Convert2HWAction(CISPRegActionWendo* action) { return Convert(action, true); }
  bool Convert2HWActionComp(CISPRegActionWendo* action, uint32_t type, uint32_t reg);
  bool Convert2HWActionCmpn(CISPRegActionWendo* action, uint32_t reg);
  // An enabled DMA's buffer into a file "dma_%d" (height x stride bytes from
  // its address), tagged with id, stride, height, address register and
  // direction; a disabled DMA or a bundle without room writes nothing.
  void Dump(CBundle* bundle, uint32_t directory) const;
  // The registers Convert2HWAction would write, one line each as
  // "mem -32 $ISP_BANK_%d_ADDR+0x%x  0x%x ;\n" (bank, offset, value), for a
  // debugger's script; the DMA's own state (a curve still to write) stays.
  // false when a line did not fit the file.
  bool Dump2(CFile* file, bool bank);

  // The DMA's type from its window (0, 1, 2 reads; 4, 5, 6 writes; 255 a
  // companion block), and its section (the register map's).
  static uint32_t TypeOf(uint32_t id);

  uint32_t id, type, sizeShift, section;
  uint8_t compression = 0, compressionBufferValid = 0, tileMode = 0, hdrA = 0, hdrB = 0, hdrC = 0;
  uint64_t headerPitch = 0, headerSize = 0, dataAddress = 0, dataSize = 0, continuation = 0;
  uint8_t patchCapable = 0;
  uint32_t patchSlot = 0;
  uint8_t patchRequest = 0;
  uint32_t patchX = 0, patchY = 0, patchLength = 0;
  void* patchTable = nullptr;
  uint32_t patchTableBytes = 0;
  uint32_t wordA = 0, wordsB[2] = {}, companding[3] = {}, curve[5] = {};
  uint8_t companions = 0;  // bit 0 companding, bit 1 word A, bit 2 words B
  uint8_t curveDirty = 0;

 private:
  // `announce`: the patch set-up's log line (a dump stays silent).
  bool Convert(CISPRegActionWendo* action, bool announce);
  uint32_t Control() const;
  uint32_t DefaultAt(uint32_t offset) const;
};

class CISPLogicalFDDMAWendo : public CISPLogicalDMA {
 public:
  CISPLogicalFDDMAWendo(char const* name, CObject* parent, uint32_t id);
  void GetDmaInfo(uint32_t& addressRegister, uint32_t& isRead) const;
  void WriteToHW(uint32_t bank);
  uint32_t fdId;
};

class CISPLogicalDMAManagerWendo : public CObject {
 public:
  static constexpr uint32_t kPatchTag = 0x50444D41;  // 'PDMA'
  static constexpr uint32_t kActionPairs = 13312;
  static constexpr uint32_t kFdDmas = 10;

  CISPLogicalDMAManagerWendo(char const* name, CObject* parent);
  ~CISPLogicalDMAManagerWendo() override;

  // Null for an id past the last.
  CISPLogicalDMAWendo* GetDma(uint32_t id, bool compression);
  CISPLogicalFDDMAWendo* GetFDDma(uint32_t id);
  bool DisableAllDMABySection(uint32_t section);
  bool DisableAllDMABySource(uint32_t source);
  bool DisableAllDMAByDestination(uint32_t destination);
  // False when a group of values was dropped (the job must not run).
  bool Convert2HWActionForSection(uint32_t section);
  uint64_t GetWholeDMASizeBySection(uint32_t section);
  // The section's DMAs (those ever made) and the register action's pairs.
  void DumpDMABySection(uint32_t section, CBundle* bundle, uint32_t directory) const;
  void DumpAction(CBundle* bundle, uint32_t directory) const;

  // The DMAs of a section (companions left out), of a source and of a
  // destination (one or two sections).
  static uint32_t SectionDmas(uint32_t section, uint32_t const** ids);
  static uint32_t SourceSections(uint32_t source, uint32_t sections[2]);
  static uint32_t DestinationSections(uint32_t destination, uint32_t sections[2]);

  CISPLogicalDMAWendo* dmas[CISPLogicalDMAWendo::kIds] = {};
  // The DMA, made (disabled) when it was never used; its compression kept.
  CISPLogicalDMAWendo* GetDmaKeep(uint32_t id) { return dmas[id] ? dmas[id] : GetDma(id, false); }
  CISPRegActionWendo* action = nullptr;
  CISPLogicalFDDMAWendo* fdDmas[kFdDmas] = {};
  uint32_t* patchMemory = nullptr;
  uint32_t patchMemorySize = 0;
};
