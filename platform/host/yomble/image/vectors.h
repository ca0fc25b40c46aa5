// The exception vectors of the image on the simulated core: the IRQ entry
// builds the exception frame, counts the nesting and runs the interrupt
// manager's dispatcher (which leaves through the kernel's interrupt exit);
// every other exception, an FIQ among them (type 2), is fatal and reported
// through the handler slot.
#pragma once

namespace simcore {
class Core;
}

void YombleVectorsInstall(simcore::Core* core);
// The core line a restart raises; the IRQ entry takes it off.
constexpr unsigned kYombleRestartLine = 1;
