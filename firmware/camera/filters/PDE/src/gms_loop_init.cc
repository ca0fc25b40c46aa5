// The fit's work buffers from the image's shared memory.
#include "pde/gms_fit.h"
#include "yomble/rtxc/shared_memory.h"

namespace {
constexpr uint32_t kTagMisc = 0x4D495343;  // 'MISC'
double* gOwnResiduals = nullptr;
sUnpackedGMSPoint* gOwnSamples = nullptr;
}  // namespace

bool GMSLoopInit() {
  CSharedMemory* shm = CSharedMemory::instance;
  if (shm == nullptr) return false;
  if (gOwnResiduals == nullptr) {
    gOwnResiduals = static_cast<double*>(
        shm->Malloc(kGMSWorkSamples * sizeof(double), kTagMisc, nullptr, nullptr, 0, __FILE__, __LINE__));
  }
  if (gOwnSamples == nullptr) {
    gOwnSamples = static_cast<sUnpackedGMSPoint*>(
        shm->Malloc(kGMSWorkSamples * sizeof(sUnpackedGMSPoint), kTagMisc, nullptr, nullptr, 0, __FILE__, __LINE__));
  }
  bool ok = gOwnResiduals != nullptr && gOwnSamples != nullptr;
  GMSLoopUse(ok ? gOwnResiduals : nullptr, ok ? gOwnSamples : nullptr);
  return ok;
}

void GMSLoopDeInit() {
  CSharedMemory* shm = CSharedMemory::instance;
  if (shm != nullptr) {
    if (gOwnResiduals) shm->Free(gOwnResiduals, kTagMisc);
    if (gOwnSamples) shm->Free(gOwnSamples, kTagMisc);
  }
  gOwnResiduals = nullptr;
  gOwnSamples = nullptr;
  GMSLoopUse(nullptr, nullptr);
}
