// The crash-log printer the image gives its OS: at the end of a crash-log
// capture it prints the crash for a person at the serial console, through
// `excPrintRtn`, which stays null (nothing printed) until the platform
// environment attaches a serial console and sets it to the image's printf.
#pragma once

#include <cstdint>

#include "nimbra/status.h"

using DurloExcPrintFn = int (*)(const char* format, ...);
extern DurloExcPrintFn excPrintRtn;

// The OS's completion hook: the log itself is already complete, so this
// only prints it. Always 0. Runs with interrupts masked and never blocks.
nbrk_status_t NBRK_platform_crashlog_complete(void* crashLog, uint64_t size);

// Makes the printer the OS's completion hook (the image's main, after the
// crash log is set up).
void DurloInstallCrashPrinter();
