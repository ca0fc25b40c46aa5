#include "durlo/hw_state.h"

#include "bsp/heap.h"
#include "durlo/port.h"

namespace {
constexpr char kSource[] = "./durlo/nuvoEngine/common/CNuvoHWState";
}  // namespace

CNuvoHWState::CNuvoHWState(char const* name, CObject* parent, uint32_t nbrOfBanksIn, uint32_t nbrOfSectionsIn)
    : CObject(name, parent) {
  if (!DurloCheck(nbrOfBanksIn != 0, kSource, 0, "nbrOfBanksIn")) return;
  if (!DurloCheck(nbrOfSectionsIn != 0, kSource, 0, "nbrOfSectionsIn")) return;
  sectionState_ = static_cast<Entry*>(_yombleCalloc(nbrOfSectionsIn, sizeof(Entry)));
  if (!DurloCheck(sectionState_ != nullptr, kSource, 0, "__null != sectionState")) return;
  const uint64_t entries = uint64_t{nbrOfSectionsIn} * nbrOfBanksIn;
  bankState_ = entries <= 0xFFFFFFFFu ? static_cast<Entry*>(_yombleCalloc(entries, sizeof(Entry))) : nullptr;
  if (!DurloCheck(bankState_ != nullptr, kSource, 0, "__null != bankState")) return;
  banks_ = nbrOfBanksIn;
  sections_ = nbrOfSectionsIn;
  for (uint32_t s = 0; s < sections_; ++s) sectionState_[s] = {0, kUnknownTag};
  for (uint64_t i = 0; i < entries; ++i) bankState_[i] = {0, kUnknownTag};
  mutex_ = DurloMutexAcquire();
  DurloCheck(mutex_ != nullptr, kSource, 0, "mutex != (YOMBLEMUTEX) 0");
}

CNuvoHWState::~CNuvoHWState() {
  DurloMutexReturn(mutex_);
  _yombleFree(sectionState_);
  _yombleFree(bankState_);
}

int CNuvoHWState::Info() const {
  int n = CObject::Info();
  for (uint32_t s = 0; s < sections_; ++s)
    n += Outputter()("sectionState[%d] = %d\n", int(s), int(sectionState_[s].state));
  for (uint32_t s = 0; s < sections_; ++s)
    for (uint32_t b = 0; b < banks_; ++b)
      n += Outputter()("bankState[%d][%d] = %d\n", int(s), int(b), int(bankState_[s * banks_ + b].state));
  return n;
}
