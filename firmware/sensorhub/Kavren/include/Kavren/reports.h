// The hub's reports in the host's reporting buffer (the kernel's I/O
// reporting). Adding a report needs the buffer the host hands over, and
// each addition waits for the host's acknowledgement: a report asked for
// before the buffer is there is kept (its texts copied) and added when the
// buffer comes. The check and the keeping run under the reporting gate, so
// the buffer cannot arrive between them.
#pragma once

#include <cstdint>

#include "Kavren/i2c.h"
#include "nimbra/ioreporting.h"

inline constexpr uint32_t KAVREN_REPORTS_PENDING = 16;
inline constexpr uint32_t KAVREN_REPORT_NAMES = powerlog::kMaxStates;

// A report whose values come from a power-log tracker (time and entries
// per state), with its state names (cut to 8 characters).
uint32_t KAVREN_report_powerlog(const char* key, const char* group, const char* name, powerlog* log,
                                const char* const* names, uint32_t count);
// A histogram report (a value per named bucket).
uint32_t KAVREN_report_histogram(const char* key, const char* group, const char* name, nbrk_ioreport_histogram_fn value,
                                 void* argument, const char* const* names, uint32_t count);
// A simple report (one value, read when the host refreshes the buffer).
uint32_t KAVREN_report_simple(const char* key, const char* group, const char* name, nbrk_ioreport_simple_fn value,
                              void* argument);
// Reports kept for the buffer (tests); all forgotten at a cold boot.
uint32_t KAVREN_reports_pending();
void KAVREN_reports_reset();
