#include "videoencoder/mcpu.h"

#include <array>
#include <cstdarg>
#include <cstring>

#include "soc/access.h"
#include "yomble/logger.h"

namespace {

struct UnitRow {
  const char* name;
  const char* hook;
  uint64_t imem, dmem, control;
  unsigned irq;
  uint32_t imemSize, dmemSize;
  uint32_t imageSize[3];  // A, B, C; 0 none
};

const UnitRow kUnits[DAVEVPipeMcpuCore::kUnits] = {
    {"MCPU_MbInput", "MbInputISRManager", 0x1160000, 0x1164000, 0x1168000, 4, 0x3000, 0x4000, {5108, 5648, 4276}},
    {"MCPU_IntraEst", "IntraEstISRManager", 0x1240000, 0x1241000, 0x1242000, 5, 0x1000, 0x1000, {1018, 0, 0}},
    {"MCPU_MotionEst", "MotionEstISRManager", 0x1180000, 0x1184000, 0x1188000, 6, 0x2000, 0x3000, {1362, 6552, 1350}},
    {"MCPU_ModeDecision", "ModeDecisionISRManager", 0x1260000, 0x1261000, 0x1262000, 7, 0x1000, 0x1000, {1938, 0, 0}},
    {"MCPU_ReconLuma", "ReconLumaISRManager", 0x1280000, 0x1281000, 0x1282000, 8, 0x1000, 0x1000, {1298, 0, 0}},
    {"MCPU_ReconChroma", "ReconChromaISRManager", 0x12A0000, 0x12A1000, 0x12A2000, 9, 0x1000, 0x1000, {2684, 0, 0}},
    {"MCPU_CAVLC", "CAVLCISRManager", 0x12C0000, 0x12C4000, 0x12C8000, 13, 0x1000, 0x1000, {2580, 0, 0}},
    {"MCPU_Md5", "MD5ISRManager", 0x1320000, 0x1324000, 0x1328000, 18, 0x2000, 0x2000, {0, 5756, 0}},
    {"MCPU_Rcr5", "RCR5ISRManager", 0x1360000, 0x1364000, 0x1368000, 20, 0x1800, 0x2000, {0, 3988, 0}},
    {"MCPU_Bef5", "BEF5ISRManager", 0x1380000, 0x1384000, 0x1388000, 21, 0x1000, 0x1800, {0, 1344, 0}},
    {"MCPU_Seb5", "SEB5ISRManager", 0x13C0000, 0x13C4000, 0x13C8000, 22, 0x1800, 0x2000, {0, 2804, 0}},
};

// The program images are the micro-controllers' data; this system carries
// them as opaque bytes of their sizes.
constexpr uint32_t kLargestImage = 6552;
constexpr std::array<uint8_t, kLargestImage> Pattern(unsigned unit, unsigned slot) {
  std::array<uint8_t, kLargestImage> a{};
  for (uint32_t i = 0; i < kLargestImage; ++i) a[i] = static_cast<uint8_t>(i * 13 + unit * 7 + slot * 31 + 1);
  return a;
}
template <unsigned U, unsigned S>
struct Blob {
  static constexpr std::array<uint8_t, kLargestImage> data = Pattern(U, S);
};
template <unsigned U>
constexpr const uint8_t* BlobOf(unsigned s) {
  return s == 0 ? Blob<U, 0>::data.data() : s == 1 ? Blob<U, 1>::data.data() : Blob<U, 2>::data.data();
}
const uint8_t* ImageData(unsigned unit, unsigned slot) {
  switch (unit) {
    case 0: return BlobOf<0>(slot);
    case 1: return BlobOf<1>(slot);
    case 2: return BlobOf<2>(slot);
    case 3: return BlobOf<3>(slot);
    case 4: return BlobOf<4>(slot);
    case 5: return BlobOf<5>(slot);
    case 6: return BlobOf<6>(slot);
    case 7: return BlobOf<7>(slot);
    case 8: return BlobOf<8>(slot);
    case 9: return BlobOf<9>(slot);
    default: return BlobOf<10>(slot);
  }
}

bool H264Only(unsigned unit) { return unit == 1 || (unit >= 3 && unit <= 6); }

// A unit as the object tree shows it: its id, and no base address of its own
// (its registers are addressed in the encoder window).
class CMcpu final : public CObject {
 public:
  CMcpu(char const* name, CObject* parent, uint64_t id) : CObject(name, parent), id_(id) {}
  using CObject::Info;
  int Info() const override {
    int n = CObject::Info();
    if (base_) n += Outputter()("  Base addr: %p\n", reinterpret_cast<void*>(base_));
    if (id_ != 0xFFFFFFFF) n += Outputter()("  ID: %#08x\n", static_cast<uint32_t>(id_));
    return n;
  }

 private:
  uint64_t id_;
  uint64_t base_ = 0;
};

// A unit's interrupt hook, below its unit: the status register it clears.
class DAvevPipeMcpuISRManager final : public CObject {
 public:
  DAvevPipeMcpuISRManager(char const* name, CObject* parent, uint64_t status) : CObject(name, parent), status_(status) {}
  using CObject::Info;
  int Info() const override {
    return CObject::Info() + Outputter()("  IRQs address = %#08x\n", static_cast<uint32_t>(status_));
  }

 private:
  uint64_t status_;
};

}  // namespace

// ------------------------------------------------------------------- unit

McpuImage DAvevPipeMcpu::Image(unsigned unit, unsigned slot) {
  if (unit >= DAVEVPipeMcpuCore::kUnits || slot > kImageC || kUnits[unit].imageSize[slot] == 0)
    return McpuImage{0, 0, nullptr, 0};
  uint32_t unused = (unit == 0 || unit == 6 || unit == 7 || unit == 10) ? 1000 : 500;
  return McpuImage{0, kUnits[unit].imageSize[slot], ImageData(unit, slot), unused};
}

const char* DAvevPipeMcpu::name() const { return kUnits[unit_].name; }
const char* DAvevPipeMcpu::hookName() const { return kUnits[unit_].hook; }
unsigned DAvevPipeMcpu::irq() const { return kUnits[unit_].irq; }
uint64_t DAvevPipeMcpu::Control(uint32_t reg) const { return window_ + kUnits[unit_].control + reg; }
uint64_t DAvevPipeMcpu::statusRegister() const { return Control(kStatus); }

void DAvevPipeMcpu::Create(uint64_t window, unsigned unit, CObject* parent) {
  window_ = window;
  unit_ = unit;
  object_ = new CMcpu(name(), parent, unit);
  new DAvevPipeMcpuISRManager(hookName(), object_, statusRegister());
  loadedCodec_ = H264Only(unit) ? 1 : 0;
  loadedVariant_ = 0;
  reloadNeeded_ = false;
  loads_ = 0;
  present_ = true;
}

// Deleting the unit's object deletes its hook below it.
void DAvevPipeMcpu::Destroy() {
  delete object_;
  object_ = nullptr;
  present_ = false;
}

int DAvevPipeMcpu::Init() {
  reloadNeeded_ = true;
  soc::Write32(Control(kControl), 3);
  const UnitRow& row = kUnits[unit_];
  for (uint32_t i = 0; i < row.dmemSize / 4; ++i) soc::Write32(window_ + row.dmem + 4ull * i, 0);
  soc::Write32(Control(kClear0), 0);
  soc::Write32(Control(kClear1), 0);
  return 1;
}

int DAvevPipeMcpu::StartUnit(int isH264, int variant, int reload) {
  soc::Write32(Control(kClear0), 0);
  soc::Write32(Control(kClear1), 0);
  if (reload) {
    reloadNeeded_ = false;
    Copy(isH264, variant);
  } else if (unit_ != 0 && unit_ != 2 && !reloadNeeded_) {
    // Loaded already: only started.
  } else {
    LoadFirmwareImageDynamic(isH264, variant, false);
  }
  soc::Write32(Control(kControl), 1);
  return 1;
}

int DAvevPipeMcpu::LoadFirmwareImageDynamic(int isH264, int variant, bool force) {
  uint32_t codec = isH264 ? 1 : 0;
  if (!force && loadedCodec_ == codec && loadedVariant_ == static_cast<uint32_t>(variant) && !reloadNeeded_) return 1;
  reloadNeeded_ = false;
  Copy(isH264, variant);
  return 1;
}

// Copies the chosen image to instruction memory in whole words; the last
// word of an image whose size is not a multiple of 4 is completed with
// zeros rather than read past the image's end.
void DAvevPipeMcpu::Copy(int isH264, int variant) {
  loadedCodec_ = isH264 ? 1 : 0;
  loadedVariant_ = static_cast<uint32_t>(variant);
  unsigned slot = isH264 ? kImageA : (variant != 0 && (unit_ == 0 || unit_ == 2)) ? kImageC : kImageB;
  McpuImage image = Image(unit_, slot);
  if (!image.data) return;
  const uint64_t at = window_ + kUnits[unit_].imem + image.loadOffset;
  uint32_t whole = image.size / 4;
  for (uint32_t i = 0; i < whole; ++i) {
    uint32_t word;
    std::memcpy(&word, image.data + 4 * i, 4);
    soc::Write32(at + 4ull * i, word);
  }
  if (image.size % 4) {
    uint32_t word = 0;
    std::memcpy(&word, image.data + 4 * whole, image.size % 4);
    soc::Write32(at + 4ull * whole, word);
  }
  ++loads_;
}

int DAvevPipeMcpu::Start() {
  soc::Write32(Control(kControl), 14);
  return 1;
}

int DAvevPipeMcpu::Stop() {
  soc::Write32(Control(kControl), soc::Read32(Control(kControl)) | 14);
  return 1;
}

int DAvevPipeMcpu::WriteMCPUCtrl(uint32_t value) {
  soc::Write32(Control(kControl), value);
  return 1;
}

int DAvevPipeMcpu::Words(uint64_t offset, uint32_t length, void* buffer, bool write) {
  if (length % 4) CLogger::Print("len (= %d) is not 4 bytes aligned, we may miss some information ! \n", length);
  if (offset % 4) {
    CLogger::Print("Offset (= %d) is not 4 bytes aligned, we may miss some information ! \n",
                   static_cast<int>(offset));
    offset &= ~3ull;  // a register access must be aligned
  }
  uint8_t* b = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < length / 4; ++i) {
    uint32_t word;
    if (write) {
      std::memcpy(&word, b + 4 * i, 4);
      soc::Write32(window_ + offset + 4ull * i, word);
    } else {
      word = soc::Read32(window_ + offset + 4ull * i);
      std::memcpy(b + 4 * i, &word, 4);
    }
  }
  return 1;
}

int DAvevPipeMcpu::ReadDMem(uint64_t offset, uint32_t length, void* buffer) { return Words(offset, length, buffer, false); }
int DAvevPipeMcpu::ReadIMem(uint64_t offset, uint32_t length, void* buffer) { return Words(offset, length, buffer, false); }
int DAvevPipeMcpu::WriteDMem(uint64_t offset, const void* buffer, uint32_t length) {
  return Words(offset, length, const_cast<void*>(buffer), true);
}
int DAvevPipeMcpu::WriteIMem(uint64_t offset, const void* buffer, uint32_t length) {
  return Words(offset, length, const_cast<void*>(buffer), true);
}

// ------------------------------------------------------------- controller

DAVEVPipeMcpuCore::DAVEVPipeMcpuCore(uint64_t window, McpuPort& port, bool print, CObject* parent)
    : window_(window), port_(port), parent_(parent), print_(print) {}

DAVEVPipeMcpuCore::~DAVEVPipeMcpuCore() {
  for (unsigned u = 0; u < kUnits; ++u) DeleteUnit(u);
}

void DAVEVPipeMcpuCore::Trace(const char* format, ...) {
  if (!print_) return;
  va_list args;
  va_start(args, format);
  CLogger::VPrint(format, args);
  va_end(args);
}

void DAVEVPipeMcpuCore::CreateUnit(unsigned u) {
  if (units_[u].present()) return;
  units_[u].Create(window_, u, parent_);
  // The unit's interrupt hook: every pending bit cleared, then attached.
  soc::Write32(units_[u].statusRegister(), 0xFFFFFFFF);
  port_.AttachIrq(u, units_[u].irq());
  units_[u].Init();
}

void DAVEVPipeMcpuCore::DeleteUnit(unsigned u) {
  if (!units_[u].present()) return;
  port_.DetachIrq(u, units_[u].irq());
  soc::Write32(units_[u].statusRegister(), 0xFFFFFFFF);
  units_[u].Destroy();
}

int DAVEVPipeMcpuCore::Init(int isH264) {
  Trace("+ DAVEVPipeMcpuController::Init: thread id:%d\n", 0);
  McpuInit(isH264);
  Trace("- DAVEVPipeMcpuController::Init\n");
  return 0;
}

void DAVEVPipeMcpuCore::McpuInit(int isH264) {
  Trace("+ DAVEVPipeMcpuController::McpuInit start: thread id:%d\n", 0);
  if (isH264 && !h264_) {
    if (!hevc_) CreateUnit(0);
    CreateUnit(1);
    if (!hevc_) CreateUnit(2);
    for (unsigned u = 3; u <= 6; ++u) CreateUnit(u);
    h264_ = true;
  } else if (!isH264 && !hevc_) {
    if (!h264_) {
      CreateUnit(0);
      CreateUnit(2);
    }
    for (unsigned u = 7; u <= 10; ++u) CreateUnit(u);
    hevc_ = true;
  }
  Trace("- DAVEVPipeMcpuController::McpuInit done\n");
}

int DAVEVPipeMcpuCore::Start(int isH264, int variant, int reload) {
  Trace("+ DAVEVPipeMcpuController::Start: thread id:%d\n", 0);
  StartKodoPipe(isH264, variant, reload);
  Trace("- DAVEVPipeMcpuController::Start done\n");
  return 0;
}

void DAVEVPipeMcpuCore::StartKodoPipe(int isH264, int variant, int reload) {
  static const unsigned kH264[] = {0, 1, 2, 3, 4, 5, 6};
  static const unsigned kHevc[] = {0, 2, 7, 8, 9, 10};
  const unsigned* order = isH264 ? kH264 : kHevc;
  unsigned n = isH264 ? 7 : 6;
  for (unsigned i = 0; i < n; ++i)
    if (units_[order[i]].present()) units_[order[i]].StartUnit(isH264, variant, reload);
}

void DAVEVPipeMcpuCore::WriteMCPUCtrl(bool isH264, uint32_t value) {
  static const unsigned kH264[] = {0, 1, 2, 3, 4, 5, 6};
  static const unsigned kHevc[] = {0, 2, 7, 8, 9, 10};
  const unsigned* order = isH264 ? kH264 : kHevc;
  unsigned n = isH264 ? 7 : 6;
  for (unsigned i = 0; i < n; ++i)
    if (units_[order[i]].present()) units_[order[i]].WriteMCPUCtrl(value);
}

void DAVEVPipeMcpuCore::ResetStatePerActiveClients(uint32_t h264Clients, uint32_t hevcClients) {
  Trace("ResetStatePerActiveClients called with numAvcCLients = %d and numHevcClients = %d\n", h264Clients,
        hevcClients);
  if (h264Clients == 0 && hevcClients == 0) {
    DeleteUnit(0);
    DeleteUnit(2);
  }
  if (h264Clients == 0) {
    DeleteUnit(1);
    for (unsigned u = 3; u <= 6; ++u) DeleteUnit(u);
    h264_ = false;
  }
  if (hevcClients == 0) {
    for (unsigned u = 7; u <= 10; ++u) DeleteUnit(u);
    hevc_ = false;
  }
}

int DAVEVPipeMcpuCore::CmdProcessor(uint32_t code, const uint32_t* args, uint32_t words) {
  Trace(" DAVEVPipeMcpuController:: command received id=0x%08x\n", code);
  if (code == kCmdInit && args && words >= 2)
    McpuInit(static_cast<int>(args[1]));
  else if (code == kCmdStartPipe && args && words >= 4)
    StartKodoPipe(static_cast<int>(args[1]), static_cast<int>(args[2]), static_cast<int>(args[3]));
  else
    CLogger::Print("invalid kodo pipe mcpu command\n");
  return 0;
}

int DAVEVPipeMcpuCore::UnitIsr(unsigned u) {
  if (u >= kUnits || !units_[u].present()) return 1;
  const uint64_t status = units_[u].statusRegister();
  uint32_t s = soc::Read32(status);
  static const unsigned kBits[] = {8, 12};
  for (unsigned bit : kBits) {
    soc::Write32(status, (1u << bit) | s);
    port_.CountInterrupt();
    // Chain 8 is also unit 4's own interrupt number: a chain run from a
    // hook does not start another.
    if (!dispatching_) {
      dispatching_ = true;
      port_.RunChain(bit);
      dispatching_ = false;
    }
    if (bit == 8) soc::Read32(status + 0x18);
  }
  return 1;
}
