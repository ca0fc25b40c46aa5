#include "pde/pde_drv.h"

#include <cstdint>
#include <cstring>

#include "camera/isp_engine.h"
#include "pde/glimra_regs.h"
#include "pde/regs_update_impl.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/shared_memory.h"

namespace pde::reg {

uint32_t WriteBlock(unsigned channel) {
  switch (channel) {
    case 0: return 0x1F070;
    case 1: return 0x1F040;
    case 3: case 4: case 5: case 8: case 9: case 10: case 12: case 13: case 14: return 0x1F040 + 48 * channel;
    default: return 0;
  }
}

uint32_t ReadAddress(unsigned channel) {
  constexpr uint32_t kAddress[] = {0x1E050, 0x1E078, 0x1E0C8, 0x1E0F0, 0x1E118};
  return channel < 5 ? kAddress[channel] : 0;
}

}  // namespace pde::reg

namespace {

using namespace pde;
constexpr uint32_t kTagMisc = 0x4D495343;  // 'MISC'
constexpr uint32_t kTagDepth = 0x46454450;  // 'FEDP'
CPDEDrv::SharedAlloc gAlloc = nullptr;
CPDEDrv::SharedFree gFree = nullptr;

// The size registers' encoding: bits 0-9 width - 1, bits 16-25 height - 1.
void SizeOf(uint32_t word, uint32_t* width, uint32_t* height) {
  *width = (word & 0x3FF) + 1;
  *height = ((word >> 16) & 0x3FF) + 1;
}

void SizeRule(PCEDepthConfig& c, uint16_t width, uint16_t height) {
  SetField<double>(c, cfg::kWorkWidth, width);
  SetField<double>(c, cfg::kWorkHeight, height);
  bool const wide = width != 0 && double(height) / double(width) < 1.5;
  SetField<uint16_t>(c, cfg::kRefWidth, wide ? 1748 : 1920);
  SetField<uint16_t>(c, cfg::kRefHeight, wide ? 1313 : 1080);
}

}  // namespace

CPDEDrv::CPDEDrv(char const* name, CObject* parent, void* base)
    : CDeviceDriver(name, parent, base), window(reinterpret_cast<uintptr_t>(base)) {
  regs = new RegsUpdate;
  std::memcpy(&config, RegsUpdate::GetDepthConfigPreset(DepthCfgPreset(1)), sizeof config);
  Reset();
  // One user of the ISP's hardware resources, when their service is there.
  if (CIspEngineServerWendo* server = CIspEngineServerWendo::pGlobalInstance) {
    hwUser = server->service.RegisterOneUser({kTagDepth, 0, 0, nullptr});
    if (hwUser != CIspHwResourceServiceWendo::kNone) hwServer = server;
  }
}

CPDEDrv::~CPDEDrv() {
  delete regs;
  // Given back only to the service it came from, and only while that is
  // still there.
  if (hwServer && hwServer == CIspEngineServerWendo::pGlobalInstance) hwServer->service.UnRegisterOneUser(hwUser);
}

void CPDEDrv::SetSharedMemory(SharedAlloc alloc, SharedFree free) {
  gAlloc = alloc;
  gFree = free;
}

void* CPDEDrv::allocateAligneddMem(size_t size, size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // The padded size must not wrap to a small block.
  if (size > SIZE_MAX - alignment - 8) return nullptr;
  unsigned long const total = size + alignment + 8;
  void* raw = nullptr;
  if (gAlloc) {
    raw = gAlloc(total);
  } else if (CSharedMemory* shm = CSharedMemory::instance) {
    raw = shm->Malloc(total, kTagMisc, nullptr, nullptr, 0, "CPDEDrvWendo", __LINE__);
  }
  if (!raw) return nullptr;
  uintptr_t const at = (reinterpret_cast<uintptr_t>(raw) + 8 + alignment - 1) & ~uintptr_t(alignment - 1);
  std::memcpy(reinterpret_cast<void*>(at - 8), &raw, sizeof raw);
  return reinterpret_cast<void*>(at);
}

void CPDEDrv::aligned_free(void* pointer) {
  if (!pointer) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<uint8_t*>(pointer) - 8, sizeof raw);
  if (gFree) {
    gFree(raw);
  } else if (CSharedMemory* shm = CSharedMemory::instance) {
    shm->Free(raw, kTagMisc);
  }
}

uint32_t CPDEDrv::Read(uint32_t offset) const { return soc::Read32(window + offset); }
void CPDEDrv::Write(uint32_t offset, uint32_t value) { soc::Write32(window + offset, value); }

void CPDEDrv::SetRMAChannel(unsigned channel, uint64_t address, uint32_t) {
  if (uint32_t const at = reg::ReadAddress(channel)) Write(at, uint32_t(address) & ~63u);
}

void CPDEDrv::SetRMAStride(unsigned channel, uint32_t lineLength) {
  if (channel < 2) Write(channel ? reg::kReadLine1 : reg::kReadLine0, lineLength & 0x3FFFFFC0);
}

void CPDEDrv::SetRMAChannelDR(unsigned channel, uint64_t address, uint32_t, uint32_t lineLength) {
  if (channel == 0) Write(reg::ReadAddress(0), uint32_t(address) & ~63u);
  uint32_t w = 0, h = 0;
  SizeOf(Read(reg::kOutputSize), &w, &h);
  Write(reg::kDoubleRateGeometry, (2 * h) << 16 | (w >> 1));
  Write(reg::kReadSize0, (2 * h) << 16 | ((w >> 1) << 2));
  Write(reg::kReadLine0, lineLength);
  Write(reg::kDoubleRateControl, 0);
  Write(reg::kReadMode0, (Read(reg::kReadMode0) & ~0xFu) | 13);
  Write(reg::kDoubleRate, 0x40000001);
}

void CPDEDrv::ResetWMAChannels() {
  Write(reg::kWriteEnable, 0);
  for (uint32_t k = 0; k < 3; ++k) Write(reg::kWriteEnable2 + 4 * k, 0);
}

void CPDEDrv::SetMaskBit(unsigned channel) {
  Write(reg::kWriteEnable, Read(reg::kWriteEnable) | 1u << channel);
  Write(reg::kWriteEnable2, Read(reg::kWriteEnable2) | 1u << channel);
}

void CPDEDrv::SetWMAChannel(unsigned channel, CBuffer* buffer, uint32_t headerOffset) {
  if (!buffer) return;
  SetWMAChannelBuffer(channel, buffer->Address(0), buffer->Stride(0), buffer->Size(0), headerOffset);
}

void CPDEDrv::SetWMAChannelBuffer(unsigned channel, uint64_t address, uint32_t lineLength, uint32_t size,
                                  uint32_t headerOffset) {
  uint32_t const block = reg::WriteBlock(channel);
  if (!address || !block) return;
  SetMaskBit(channel);
  Write(block, 1);
  Write(block + 20, uint32_t(address + headerOffset));
  uint32_t w = 0, h = 0;
  switch (channel) {
    case 5:
      Write(block + 24, size - 64);
      Write(block + 32, ((size / 8 - 8) & 0x3FFF) | 1u << 16);
      return;
    case 0: case 1: case 12: case 13: case 14:
      SizeOf(Read(reg::kInputSize), &w, &h);
      break;
    case 3: case 8: case 9: case 10:
      SizeOf(Read(reg::kOutputSize), &w, &h);
      break;
    default:  // channel 4: the address only
      return;
  }
  if (channel == 10 || channel == 14) w >>= 1;
  Write(block + 24, lineLength);
  Write(block + 32, (w & 0x3FFF) | (h & 0x7FF) << 16);
}

void CPDEDrv::SetWMAChannelBufferTiled(unsigned channel, uint64_t address, uint32_t, uint32_t, uint32_t headerOffset) {
  if (channel != 3) return;
  uint32_t const block = reg::WriteBlock(3);
  SetMaskBit(3);
  Write(reg::kTiled, Read(reg::kTiled) | 1);
  uint32_t w = 0, h = 0;
  SizeOf(Read(reg::kOutputSize), &w, &h);
  Write(block, 1);
  Write(block + 24, (w + 32) & 0x7C0);
  Write(block + 32, ((w >> 1) & 0x3FFF) | ((2 * h) & 0x7FF) << 16);
  Write(block + 20, uint32_t(address + headerOffset));
}

void CPDEDrv::setMemForOutputTileWma(unsigned channel, uint64_t address) {
  if (channel != 3 && channel != 4) return;
  uint32_t const block = reg::WriteBlock(channel);
  if (!(Read(block) & 1)) return;
  Write(block + 20, (uint32_t(address) & ~63u) | (Read(block + 20) & 63u));
}

void CPDEDrv::DMATrigger(uint32_t mask) {
  switch (mask) {
    case CPDE_RMA_PATH0: Write(reg::kStart0, 1); break;
    case CPDE_RMA_PATH1: Write(reg::kStart1, 1); break;
    case CPDE_RMA_BOTH:
      Write(reg::kStart0, 1);
      Write(reg::kStart1, 1);
      break;
    case CPDE_RMA_THREE:
      Write(reg::kStartA, 1);
      Write(reg::kStartB, 1);
      Write(reg::kStartC, 1);
      break;
    default: break;
  }
}

void CPDEDrv::DMAResetStatus() { Write(reg::kDmaStatus, 0xFFFFFFFF); }
void CPDEDrv::StoreRMADoneStatus() { rmaDone = Read(reg::kReadDone); }

uint32_t CPDEDrv::GetWMADataCounter(unsigned channel) {
  if (channel > 14) return 0;
  if (channel != 5 && !(Read(reg::kWriteEnable) & 0xFFFF & 1u << channel)) return 0;
  return Read(reg::kCounters + 8 * channel) & 0x3FFFFF;
}

bool CPDEDrv::SetInputFormat(uint32_t format, uint32_t packType, uint32_t lineLength) {
  int mode = 0;
  bool unpacked = false;
  if (format == 1 && packType == 1) mode = 10;
  else if (format == 1 && packType == 0) mode = 10, unpacked = true;
  else if (format == 3 && packType == 1) mode = 14;
  else if (format == 15 && packType == 1) mode = 12;
  else return false;
  if (regs) regs->SetPackMode(mode, unpacked, false, int(lineLength));
  return true;
}

void CPDEDrv::SetOutputFormatFP16(bool on) {
  if (regs) regs->SetFp16(on);
}

void CPDEDrv::CopyImage(bool targetOnly) {
  RegsUpdateImpl* impl = regs ? regs->Impl() : nullptr;
  if (!impl || !impl->regs) return;
  pde::CopyBlock const* blocks = nullptr;
  size_t const n = pde::GlimraCopyBlocks(targetOnly, &blocks);
  for (size_t b = 0; b < n; ++b)
    for (uint32_t at = 0; at < blocks[b].bytes; at += 4) {
      if (blocks[b].keepDriverWords && (at == 4 || at == 8)) continue;
      Write(blocks[b].offset + at, impl->regs->words[(blocks[b].offset + at) / 4]);
    }
}

int CPDEDrv::PrepareCfg(sCIspCmdChGlimraCalibration const* calibration, uint32_t preset, uint32_t variant,
                        uint16_t width, uint16_t height, bool, int16_t, int16_t, int16_t, int16_t) {
  if (!calibration || !Valid()) return -1;
  struct Row {
    int config;      // -1: keep the configuration
    int altConfig;   // for variants 1 and 2
    int fromConfig;  // byte 0x129, -1 untouched
    bool sizeRule;
  };
  static constexpr Row kRows[16] = {
      {1, 17, 1, false},  {10, 10, 0, false}, {2, 2, 1, false},   {8, 8, 0, true},   {0, 16, 1, false},
      {9, 9, 0, false},   {7, 7, 0, true},    {-1, -1, -1, false}, {-1, -1, -1, false}, {-1, -1, -1, false},
      {-1, -1, -1, false}, {-1, -1, -1, false}, {14, 14, -1, false}, {11, 11, -1, true}, {12, 12, 0, true},
      {13, 13, 0, true}};
  bool const alt = variant == 1 || variant == 2;
  if (preset < 16) {
    Row const& row = kRows[preset];
    int id = alt ? row.altConfig : row.config;
    if (preset == 12) id = height != 0 && double(width) / double(height) > 1.5 ? 15 : 14;
    if (id >= 0) std::memcpy(&config, RegsUpdate::GetDepthConfigPreset(DepthCfgPreset(id)), sizeof config);
    if (row.fromConfig >= 0) SetField<uint8_t>(config, cfg::kOutputFromConfig, uint8_t(row.fromConfig));
    if (preset == 12) {
      SetField<uint16_t>(config, cfg::kRefWidth, width);
      SetField<uint16_t>(config, cfg::kRefHeight, height);
      SetField<double>(config, cfg::kWorkWidth, width);
      SetField<double>(config, cfg::kWorkHeight, height);
    }
    if (row.sizeRule) SizeRule(config, width, height);
  }
  SetField<uint16_t>(config, cfg::kOutWidth, width);
  SetField<uint16_t>(config, cfg::kOutHeight, height);
  if (alt) {
    SetField<uint8_t>(config, cfg::kRampSelect, 1);
    SetField<double>(config, cfg::kPhaseOffset, variant == 1 ? -0.25 : 0.25);
  }
  int const status = regs->CreateRegistersList(*calibration, config);
  if (status < 0) return status;
  CopyImage(false);
  return status;
}

int CPDEDrv::SetDepthScaleCrop(sCIspCmdChGlimraCalibration const* calibration, uint32_t preset, uint16_t width,
                               uint16_t height, bool crop, int16_t cropX0, int16_t cropY0, int16_t cropX1,
                               int16_t cropY1) {
  if (preset == 1 || preset == 5) return 0;
  if (!calibration || !Valid()) return -1;
  static constexpr int kConfig[7] = {1, -1, 2, 8, 0, -1, 7};
  static constexpr uint8_t kFromConfig[7] = {1, 0, 1, 0, 1, 0, 0};
  if (preset <= 6) {
    std::memcpy(&config, RegsUpdate::GetDepthConfigPreset(DepthCfgPreset(kConfig[preset])), sizeof config);
    SetField<uint8_t>(config, cfg::kOutputFromConfig, kFromConfig[preset]);
    if (preset == 3 || preset == 6) SizeRule(config, width, height);
  }
  SetField<uint16_t>(config, cfg::kOutWidth, width);
  SetField<uint16_t>(config, cfg::kOutHeight, height);
  SetField<int16_t>(config, cfg::kCropX0, cropX0);
  SetField<int16_t>(config, cfg::kCropX1, cropX1);
  SetField<int16_t>(config, cfg::kCropY0, cropY0);
  SetField<int16_t>(config, cfg::kCropY1, cropY1);
  SetField<uint8_t>(config, cfg::kCropActive, crop ? 1 : 0);
  int const status = regs->UpdateRegistersForTargetCamera(*calibration, config);
  if (status < 0) return status;
  CopyImage(true);
  return status;
}

void CPDEDrv::GetNormalizedDxToCanoncialDisparity(double* offset, double* scale) {
  if (regs) regs->GetNormalizedDxToCanoncialDisparity(offset, scale);
}

void CPDEDrv::GetRgROI0(uint32_t* first, uint32_t* second) {
  *first = Read(reg::kRgRoi0);
  *second = Read(reg::kRgRoi1);
}

void CPDEDrv::GetRGSize(uint32_t* width, uint32_t* height) { SizeOf(Read(reg::kOutputSize), width, height); }

void CPDEDrv::GetRMASize(unsigned channel, uint32_t* width, uint32_t* height) {
  uint32_t word = 0;
  if (channel == 0) word = Read(reg::kReadSize0);
  if (channel == 1) word = Read(reg::kReadSize1);
  *width = word & 0xFFFF;
  *height = word >> 16;
}

uint32_t CPDEDrv::GetPSBDepthBin0() { return Read(reg::kBin0); }

void CPDEDrv::SetShiftParams() {
  if (regs) shift = regs->getShiftParams();
}
