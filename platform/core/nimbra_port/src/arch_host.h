// The host implementation of the kernel's architecture seam.
#pragma once

#include "simcore/core.h"

namespace nimbra_port {

// Points the core's interrupt, FIQ and exception entries at the kernel's
// vectors, and forgets the per-CPU context of any earlier boot.
void InstallVectors(simcore::Core& core);

}  // namespace nimbra_port
