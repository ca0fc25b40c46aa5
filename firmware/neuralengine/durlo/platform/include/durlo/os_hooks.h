// The hooks the image gives its OS.
//
// The crash-log printer: at the end of a crash-log capture it prints the
// crash for a person at the serial console, through `excPrintRtn`, which
// stays null (nothing printed) until the platform environment attaches a
// serial console and sets it to the image's printf.
//
// The boot hooks, which the OS's bootstrap calls on a cold boot before any
// other code (nimbra/config.h): the image's zero-filled memory (section
// "durlo_zerofill") and the kernel's page tables ("_nbrk_page_tables") are
// cleared, then its writable data ("durlo_data") gets its initial values
// from their read-only copy ("durlo_data_copy"). Sections the image does
// not have are left alone.
#pragma once

#include <cstdint>

#include "nimbra/status.h"

using DurloExcPrintFn = int (*)(const char* format, ...);
extern DurloExcPrintFn excPrintRtn;

// The OS's completion hook: the log itself is already complete, so this
// only prints it. Always 0. Runs with interrupts masked and never blocks.
nbrk_status_t NBRK_platform_crashlog_complete(void* crashLog, uint64_t size);

// Makes the printer the OS's completion hook (the image's main, after the
// crash log is set up). Calling it also links the boot hooks in.
void DurloInstallCrashPrinter();

// Clears the zero-filled memory and the page tables (the latter cleaned to
// the point of coherency); 1: the bootstrap need clear nothing.
extern "C" uint32_t NBRK_platform_clear_zerofill();
// Copies the writable data's initial values (as many bytes as both the
// section and its copy hold).
extern "C" void arm_copy_init_data();
