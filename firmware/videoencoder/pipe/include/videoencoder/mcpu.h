// The encoder pipe's eleven micro-controllers: their place in the register
// window, their program images (opaque data), loading and starting them per
// frame, their control words, and which of them exist for the codecs that
// have clients. Units 0 to 6 serve H.264, units 0, 2 and 7 to 10 HEVC.
#pragma once

#include <cstdint>

#include "videoencoder/flow_core.h"
#include "yomble/object.h"

struct McpuImage {
  uint32_t loadOffset;
  uint32_t size;
  const uint8_t* data;  // null: the unit has no image in this slot
  uint32_t unused;
};

// What the unit objects need of the kernel: their interrupt attached to a
// routine, and the framework interrupt manager's second-level chains.
class McpuPort {
 public:
  virtual void AttachIrq(unsigned unit, unsigned irq) = 0;  // register and unmask
  virtual void DetachIrq(unsigned unit, unsigned irq) = 0;
  // Runs the handler chain kept for `chain` and counts the run.
  virtual void RunChain(unsigned chain) = 0;
  virtual void CountInterrupt() = 0;

 protected:
  ~McpuPort() = default;
};

class DAvevPipeMcpu {
 public:
  enum ImageSlot : unsigned { kImageA = 0, kImageB = 1, kImageC = 2 };
  static constexpr uint32_t kControl = 0x08, kClear0 = 0x0C, kClear1 = 0x10, kStatus = 0x14;

  // The unit and its interrupt hook become named objects below `parent`.
  void Create(uint64_t window, unsigned unit, CObject* parent);
  bool present() const { return present_; }
  unsigned unit() const { return unit_; }
  const char* name() const;
  const char* hookName() const;
  unsigned irq() const;
  uint64_t statusRegister() const;

  int Init();
  int StartUnit(int isH264, int variant, int reload);
  int LoadFirmwareImageDynamic(int isH264, int variant, bool force);
  int Start();
  int Stop();
  int WriteMCPUCtrl(uint32_t value);
  // Whole 32-bit words between the buffer and the window, from `offset` (an
  // address in the window).
  int ReadDMem(uint64_t offset, uint32_t length, void* buffer);
  int ReadIMem(uint64_t offset, uint32_t length, void* buffer);
  int WriteDMem(uint64_t offset, const void* buffer, uint32_t length);
  int WriteIMem(uint64_t offset, const void* buffer, uint32_t length);

  uint32_t loadedCodec() const { return loadedCodec_; }
  uint32_t loadedVariant() const { return loadedVariant_; }
  uint32_t loads() const { return loads_; }
  static McpuImage Image(unsigned unit, unsigned slot);

 private:
  friend class DAVEVPipeMcpuCore;
  void Destroy();
  void Copy(int isH264, int variant);
  uint64_t Control(uint32_t reg) const;
  int Words(uint64_t offset, uint32_t length, void* buffer, bool write);

  bool present_ = false;
  uint64_t window_ = 0;
  unsigned unit_ = 0;
  uint32_t loadedCodec_ = 0;  // 1 H.264, 0 HEVC
  uint32_t loadedVariant_ = 0;
  bool reloadNeeded_ = false;
  uint32_t loads_ = 0;
  CObject* object_ = nullptr;  // the unit in the object tree; its hook is below it
};

class DAVEVPipeMcpuCore final : public DAVEVPipeMcpuControllerOps {
 public:
  static constexpr unsigned kUnits = 11;
  enum Command : uint32_t { kCmdInit = 0x20000000, kCmdStartPipe = 0x20000001 };

  // The units are made below `parent` in the object tree.
  DAVEVPipeMcpuCore(uint64_t window, McpuPort& port, bool print, CObject* parent = nullptr);
  ~DAVEVPipeMcpuCore();

  int Init(int isH264) override;
  void ResetStatePerActiveClients(uint32_t h264Clients, uint32_t hevcClients) override;
  int Start(int isH264, int variant, int reload) override;
  void WriteMCPUCtrl(bool isH264, uint32_t value) override;
  // The controller's commands: `args` are the payload's 32-bit words.
  int CmdProcessor(uint32_t code, const uint32_t* args, uint32_t words);
  // The interrupt routine of unit `unit`.
  int UnitIsr(unsigned unit);

  DAvevPipeMcpu* unit(unsigned u) { return u < kUnits && units_[u].present() ? &units_[u] : nullptr; }
  bool h264Created() const { return h264_; }
  bool hevcCreated() const { return hevc_; }

 private:
  void McpuInit(int isH264);
  void StartKodoPipe(int isH264, int variant, int reload);
  void CreateUnit(unsigned u);
  void DeleteUnit(unsigned u);
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

  uint64_t window_;
  McpuPort& port_;
  CObject* parent_;
  bool print_;
  bool h264_ = false, hevc_ = false;
  bool dispatching_ = false;
  DAvevPipeMcpu units_[kUnits];
};
