// Masks IRQs for the life of a scope and unmasks them at its end only if they
// were unmasked at its start, so scopes nest.
#pragma once

#include "bsp/arm.h"

class IrqsOff {
 public:
  IrqsOff() : wereOn_(ArmDisableInterrupts()) {}
  ~IrqsOff() {
    if (wereOn_) ArmEnableInterrupts();
  }
  IrqsOff(IrqsOff const&) = delete;
  IrqsOff& operator=(IrqsOff const&) = delete;

 private:
  int wereOn_;
};
