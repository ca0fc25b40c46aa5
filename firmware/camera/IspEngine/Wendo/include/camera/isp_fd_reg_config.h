// The face detector's register shadow: a fixed 648-byte image of the
// detector's registers in four sections (0: 64 common words; 1: 64 banked
// words, the result words, 21 + 3 banked words; 2 and 3: none), with two
// hardware-bank objects, a default image read from bank 0 and one shadow
// per engine request. Registers move word by word (no PIO). Nothing is
// copied while the detector (hardware block 0) is absent.
#pragma once

#include <cstdint>

#include "camera/isp_hw_reg_config.h"
#include "yomble/object.h"

class CIspFDRegConfig : public CObject {
 public:
  CIspFDRegConfig(char const* name, CObject* parent, uint32_t bank, uint32_t hardwareBank)
      : CObject(name, parent), isHWBank(hardwareBank), bank(bank) {}
  virtual uint32_t CopySectionFrom(CIspFDRegConfig* src, uint32_t section, bool, bool, bool withResults) = 0;
  virtual void ResetSection(uint32_t section) = 0;
  virtual void WritePipeSelToHW(uint32_t section, uint32_t bank) = 0;
  virtual void DumpSectionRegister(uint32_t section) = 0;
  virtual uint32_t CmpSectionFrom(CIspFDRegConfig* src, uint32_t section, bool all) = 0;
  virtual void Unnamed() {}

  static CIspFDRegConfig* pHWBank[2];
  static CIspFDRegConfig* pDefaultHWRegValue;
  uint32_t isHWBank;
  uint32_t bank;
};

class CIspFDRegConfigWendo : public CIspFDRegConfig {
 public:
  static constexpr uint32_t kImageBytes = 648;
  static constexpr uint32_t kTagFdco = 0x4644434F;  // 'FDCO'
  static constexpr uint64_t kCommon = 0x22BF80000ull, kBanked = 0x22BF80300ull;
  static constexpr uint64_t kResults = 0x22BF17000ull, kResultLast = 0x22BF17034ull, kResultBank = 0x22BF17030ull;
  static constexpr uint64_t kCore = 0x22BF1E000ull, kCoreTail = 0x22BF1E100ull;

  CIspFDRegConfigWendo(char const* name, CObject* parent, uint32_t bank, uint32_t hardwareBank);
  ~CIspFDRegConfigWendo() override;
  uint32_t CopySectionFrom(CIspFDRegConfig* src, uint32_t section, bool, bool, bool withResults) override;
  void ResetSection(uint32_t section) override;
  // The detector has no pipe selects, no dump walk and no comparison.
  void WritePipeSelToHW(uint32_t, uint32_t) override {}
  void DumpSectionRegister(uint32_t) override {}
  uint32_t CmpSectionFrom(CIspFDRegConfig*, uint32_t, bool) override { return 0; }
  void ReadResultFromHW(uint32_t section, uint32_t bank);
  static bool Init(uint32_t buffers);
  static void Destroy();

  struct sSectionRecord {
    uint32_t id, uuid;
  };

  uint32_t Word(uint32_t byte) const { return image && byte + 4 <= kImageBytes ? image[byte / 4] : 0; }
  uint32_t* image = nullptr;
  uint32_t imageSize = kImageBytes;
  sSectionRecord sections[4] = {};
  // Taken with its signal for the object's life.
  SEMA sema = 0;
  uint8_t lightFlag = 0;
  CIspBuffer* buffer = nullptr;
  // The first PIO engine and the uuid counter, taken by Init from the
  // register shadow's (made before), and cleared by Destroy.
  static CPIODMA* pPioDma;
  static CIspUUId* pUUId;
  // The shared block's bytes and each register buffer's.
  static uint64_t shareMemorySize;
  static uint32_t memoryRegSize;
  static CIspBufferPool* pRegPool;
  static uint8_t* pSharedMemory;
  static bool staticInit;
  // Counts every Init and Destroy: a shadow kept past its pool's Destroy
  // (an engine client deleted after the engine) sees it changed and gives
  // its buffer back to no pool.
  static uint32_t generation;
  // The detector's dump bundle "FDConfig" (one file), made by Init and
  // deleted by Destroy; nothing here writes into it yet.
  static CBundle* pDumpBundle;

 private:
  // The image's words and the hardware address of each, for one bank.
  void Read(uint32_t byte, uint64_t address, uint32_t words);
  void Write(uint32_t byte, uint64_t address, uint32_t words, uint32_t const* from) const;
};
