// The accelerator services' port (durlo/port.h) over the framework: mutexes
// are framework resources, shared memory comes from the shared-memory
// manager, interrupt lines from the interrupt manager, and a failed check
// stops the image through the kernel's abort.
#pragma once

void DurloInstallFrameworkPort();
