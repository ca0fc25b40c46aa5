// The inter-processor token: one image-wide object through which the
// firmware and the host pass a token. `CIPSynchroReal` keeps the token in
// shared register 0: a giver waits until the register reads 0 and writes
// kToken, a taker waits for kToken and writes 0. Its construction (the
// last step of the channel start-up before register 3 is cleared) leaves
// register 0 at 0, so the host reads the channel table's address there
// before it acknowledges the boot.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/object.h"

class CIPSynchro : public CObject {
 public:
  // Takes a kernel semaphore, signalled once when the token starts free,
  // and becomes the instance.
  CIPSynchro(char const* name, CObject* parent, bool initiallyFree);
  // Clears the instance, waits on the semaphore and returns it.
  ~CIPSynchro() override;

  using CObject::Info;
  int Info() const override;
  virtual void TokenGet() = 0;
  virtual void TokenGive() = 0;

  static CIPSynchro* instance;

 protected:
  SEMA semaphore = 0;
};

class CIPSynchroReal : public CIPSynchro {
 public:
  static constexpr uint32_t kToken = 0x02030100;
  static constexpr unsigned kRegister = 0;

  CIPSynchroReal(char const* name, CObject* parent, bool initiallyFree);
  void TokenGet() override;
  void TokenGive() override;
};
