/*
 * Keeps in-memory images of the face detector's registers and copies them, section by section, to
 * and from two hardware banks with single-register reads and writes. Init allocates the shared
 * memory, builds the image pool and both bank objects, and then the default image, which is filled
 * from bank 0. A shadow constructed later starts as a copy of that default image. Destroy takes
 * this down in an order that lets the objects hand their buffers back before the pool goes.
 */
#include "camera/isp_fd_reg_config.h"

#include <cstring>

#include "camera/system_configurator.h"
#include "soc/access.h"
#include "yomble/rtxc/bundle.h"

namespace {

// Without a configurator the block counts as present, so accesses go ahead.
bool Absent() {
  CSystemConfigurator* c = CSystemConfigurator::instance;
  return c && !c->IsHWBlockSupported(0);
}

}  // namespace

CIspFDRegConfig* CIspFDRegConfig::pHWBank[2] = {nullptr, nullptr};
CIspFDRegConfig* CIspFDRegConfig::pDefaultHWRegValue = nullptr;
CPIODMA* CIspFDRegConfigWendo::pPioDma = nullptr;
CIspUUId* CIspFDRegConfigWendo::pUUId = nullptr;
uint64_t CIspFDRegConfigWendo::shareMemorySize = 0;
uint32_t CIspFDRegConfigWendo::memoryRegSize = 0;
CIspBufferPool* CIspFDRegConfigWendo::pRegPool = nullptr;
uint8_t* CIspFDRegConfigWendo::pSharedMemory = nullptr;
bool CIspFDRegConfigWendo::staticInit = false;
uint32_t CIspFDRegConfigWendo::generation = 0;
CBundle* CIspFDRegConfigWendo::pDumpBundle = nullptr;

bool CIspFDRegConfigWendo::Init(uint32_t n) {
  pPioDma = CPIODMA::pInstance;
  pUUId = CIspUUId::instance;
  uint64_t const bytes = CIspBufferPool::MemoryFor(n, kImageBytes);
  pSharedMemory = static_cast<uint8_t*>(IspSharedMalloc(bytes, kTagFdco));
  if (!pSharedMemory) return false;
  shareMemorySize = bytes;
  memoryRegSize = kImageBytes;
  std::memset(pSharedMemory, 0, bytes);
  pRegPool = new CIspBufferPool(pSharedMemory, n, kImageBytes, "IspFDWendoRegPool");
  ++generation;
  pDumpBundle = new CBundle(1, 1, 0, "FDConfig", 8);
  staticInit = true;
  pHWBank[0] = new CIspFDRegConfigWendo("DefaultFDWendoHWBank0", nullptr, 0, 1);
  pHWBank[1] = new CIspFDRegConfigWendo("DefaultFDWendoHWBank1", nullptr, 1, 1);
  // Bank 0 stands in as the default while the image is constructed, because the constructor copies
  // from pDefaultHWRegValue; that is how the live registers get into the image. The image takes a
  // pool buffer, so n must be at least 1.
  pDefaultHWRegValue = pHWBank[0];
  pDefaultHWRegValue = new CIspFDRegConfigWendo("DefaultFDWendoHWRegValue", nullptr, 0, 0);
  return true;
}

void CIspFDRegConfigWendo::Destroy() {
  // A default that is still bank 0 is deleted by the loop below; deleting it here too would free
  // it twice.
  if (pDefaultHWRegValue != pHWBank[0]) delete pDefaultHWRegValue;
  pDefaultHWRegValue = nullptr;
  for (auto& b : pHWBank) {
    delete b;
    b = nullptr;
  }
  staticInit = false;
  ++generation;
  // The pool goes after the objects above, whose destructors release buffers into it.
  delete pRegPool;
  pRegPool = nullptr;
  // The block goes back clean and with no line of it left in the cache.
  if (pSharedMemory) {
    soc::CacheMaintain(soc::CacheOp::kCleanInvalidate, reinterpret_cast<uint64_t>(pSharedMemory), shareMemorySize);
    IspSharedRelease(pSharedMemory, kTagFdco);
  }
  pSharedMemory = nullptr;
  shareMemorySize = 0;
  delete pDumpBundle;
  pDumpBundle = nullptr;
  pPioDma = nullptr;
  pUUId = nullptr;
}

CIspFDRegConfigWendo::CIspFDRegConfigWendo(char const* name, CObject* parent, uint32_t b, uint32_t hw)
    : CIspFDRegConfig(name, parent, b, hw) {
  sema = IspSemaTake();
  if (!isHWBank && pRegPool) {
    buffer = pRegPool->Get();
    image = reinterpret_cast<uint32_t*>(buffer->payload);
  }
  CIspUUId* const counter = pUUId ? pUUId : CIspUUId::instance;
  for (uint32_t s = 0; s < 4; ++s) sections[s] = {s, counter ? counter->New() : 0};
  if (!isHWBank && pDefaultHWRegValue)
    for (uint32_t s = 0; s < 4; ++s) CopySectionFrom(pDefaultHWRegValue, s, true, true, false);
}

CIspFDRegConfigWendo::~CIspFDRegConfigWendo() {
  if (buffer) buffer->Release();
  IspSemaGive(sema);
}

// byte is an offset into the image: Read(548, kResultLast, 1) fills image[137].
void CIspFDRegConfigWendo::Read(uint32_t byte, uint64_t address, uint32_t words) {
  for (uint32_t k = 0; k < words; ++k) image[byte / 4 + k] = soc::Read32(address + 4 * k);
}

void CIspFDRegConfigWendo::Write(uint32_t byte, uint64_t address, uint32_t words, uint32_t const* from) const {
  for (uint32_t k = 0; k < words; ++k) soc::Write32(address + 4 * k, from[byte / 4 + k]);
}

uint32_t CIspFDRegConfigWendo::CopySectionFrom(CIspFDRegConfig* source, uint32_t s, bool, bool, bool withResults) {
  auto* src = static_cast<CIspFDRegConfigWendo*>(source);
  if (!src || s > 3) return CIspHWRegConfigWendo::kFailed;
  // An absent block, and sections 2 and 3, which have records but copy no registers, report
  // success without touching anything.
  if (Absent() || s >= 2) return 0;
  if (!isHWBank && !src->isHWBank) {
    if (!image || !src->image) return CIspHWRegConfigWendo::kFailed;
    // Section 0 is the first 256 bytes, or 64 words; section 1 is the rest of the image.
    if (s == 0) std::memcpy(image, src->image, 256);
    else std::memcpy(image + 64, src->image + 64, kImageBytes - 256);
  } else if (!isHWBank && src->isHWBank) {
    if (!image) return CIspHWRegConfigWendo::kFailed;
    uint64_t const banked = bank ? 0x100 : 0, core = bank ? 0x1000 : 0;
    if (s == 0) {
      Read(0, kCommon, 64);
    } else {
      if (withResults) {
        Read(512, kResults, 9);
        Read(548, kResultLast, 1);
      }
      Read(552, kCore + core, 21);
      Read(636, kCoreTail + core, 3);
      Read(256, kBanked + banked, 64);
    }
  } else if (isHWBank && !src->isHWBank) {
    if (!src->image) return CIspHWRegConfigWendo::kFailed;
    uint64_t const banked = bank ? 0x100 : 0, core = bank ? 0x1000 : 0;
    if (s == 0) {
      Write(0, kCommon, 64, src->image);
    } else if (withResults) {
      // With results asked for, only the result registers and the bank selector are written; the
      // core and banked registers stay as they are.
      Write(512, kResults, 8, src->image);
      Write(548, kResultLast, 1, src->image);
      soc::Write32(kResultBank, bank == 1 ? 2 : 0);
    } else {
      Write(552, kCore + core, 21, src->image);
      Write(636, kCoreTail + core, 3, src->image);
      Write(256, kBanked + banked, 64, src->image);
    }
  }
  return 0;
}

void CIspFDRegConfigWendo::ResetSection(uint32_t s) {
  // The default image itself is left alone, as it has nothing to be reset from.
  if (!Absent() && pDefaultHWRegValue && pDefaultHWRegValue != this) CopySectionFrom(pDefaultHWRegValue, s, true, true, false);
}

void CIspFDRegConfigWendo::ReadResultFromHW(uint32_t, uint32_t) {
  if (Absent() || !image || isHWBank) return;
  Read(512, kResults, 9);
  Read(548, kResultLast, 1);
}
