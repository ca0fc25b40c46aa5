/*
 * Gives the simulated core its three entry points, each of which builds a zeroed exception frame
 * on its own stack, fills in the few words known here and hands it to the dispatcher or the fatal
 * handler.
 */
#include "vectors.h"

#include "bsp/exceptions.h"
#include "rtxc/rtxc.h"
#include "simcore/core.h"
#include "yomble/rtxc/isr_manager.h"

namespace {

void IrqEntry(void* argument) {
  auto* core = static_cast<simcore::Core*>(argument);
  if (core->line_pending(kYombleRestartLine)) core->LowerLine(kYombleRestartLine);
  unsigned long frame[kExceptionFrameWords] = {};
  frame[kFrameSp] = reinterpret_cast<uintptr_t>(frame) - 16;
  isrcnt++;
  irqc(frame);
  isrcnt--;
}

// FIQ is masked from reset and never unmasked; one taken all the same is
// fatal, reported as type 2.
void FiqEntry(void*) {
  unsigned long frame[kExceptionFrameWords] = {};
  frame[kFrameSp] = reinterpret_cast<uintptr_t>(frame) - 16;
  CommonCExceptionHandler(2, frame);
}

simcore::ExceptionVerdict ExceptionEntry(void*, simcore::Exception const& e) {
  unsigned long frame[kExceptionFrameWords] = {};
  frame[kFrameSp] = reinterpret_cast<uintptr_t>(frame) - 16;
  // The class goes from bit 26 up, above the syndrome: class 1 with syndrome 5 gives 0x04000005.
  frame[kFrameEsr] = (static_cast<unsigned long>(e.exception_class) << 26) | e.syndrome;
  frame[kFrameFar] = e.fault_address;
  // An SError is reported as type 3, any other class as 0.
  const int type = e.exception_class == simcore::ExceptionClass::kSError ? 3 : 0;
  CommonCExceptionHandler(type, frame);
}

}  // namespace

void YombleVectorsInstall(simcore::Core* core) {
  // Only the IRQ entry uses its argument: it lowers the restart line on that core.
  core->SetInterruptEntry(IrqEntry, core);
  core->SetFiqEntry(FiqEntry, nullptr);
  core->SetExceptionEntry(ExceptionEntry, nullptr);
}
