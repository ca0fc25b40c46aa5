#include "yomble/rtxc/ip_synchro.h"

#include "bsp/arm.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/pools.h"

CIPSynchro* CIPSynchro::instance;

CIPSynchro::CIPSynchro(char const* name, CObject* parent, bool initiallyFree) : CObject(name, parent) {
  if (CSemaphorePool::instance) semaphore = static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire());
  if (semaphore && initiallyFree) KS_signal(semaphore);
  instance = this;
}

CIPSynchro::~CIPSynchro() {
  if (instance == this) instance = nullptr;
  if (!semaphore) return;
  KS_wait(semaphore);
  if (CSemaphorePool::instance) CSemaphorePool::instance->ObjectReturn(semaphore);
}

int CIPSynchro::Info() const {
  return CObject::Info() + Outputter()("  semaphore = %#08x\n", static_cast<unsigned>(semaphore));
}

CIPSynchroReal::CIPSynchroReal(char const* name, CObject* parent, bool initiallyFree)
    : CIPSynchro(name, parent, initiallyFree) {
  if (CGPIOManager::instance) CGPIOManager::instance->Write(kRegister, 0);
}

void CIPSynchroReal::TokenGive() {
  CGPIOManager* regs = CGPIOManager::instance;
  if (!regs) return;
  while (regs->Read(kRegister) != 0) ArmPollPause();
  regs->Write(kRegister, kToken);
}

void CIPSynchroReal::TokenGet() {
  CGPIOManager* regs = CGPIOManager::instance;
  if (!regs) return;
  while (regs->Read(kRegister) != kToken) ArmPollPause();
  regs->Write(kRegister, 0);
}
