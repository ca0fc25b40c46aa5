// The kernel's own crash-log sections: "Cstr" (the stop message), "Cver"
// (build identifier and versions), "Ctim" (time-base counter), "Crg8" (the
// saved register frame) and "Ccst" (the call stack).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "nimbra/crashlog.h"
#include "nimbra/thread.h"

struct nbrk_crashlog_kernel_section {
  uint32_t tag;
  uint32_t value;
  nbrk_crashlog_handler_fn producer;
};

struct nbrk_crashlog_kernel_sections {
  const nbrk_crashlog_kernel_section* first;
  const nbrk_crashlog_kernel_section* last;
  const nbrk_crashlog_kernel_section* begin() const { return first; }
  const nbrk_crashlog_kernel_section* end() const { return last; }
};

nbrk_crashlog_kernel_sections _nbrk_crashlog_kernel_sections();
// The first capture's message, type and frame, for the sections.
void _nbrk_crashlog_set_message(uint32_t type, const void* frame, const char* format, va_list args);
uint64_t _nbrk_crashlog_frame_pc(const void* frame);
void _nbrk_crashlog_sections_reset();

