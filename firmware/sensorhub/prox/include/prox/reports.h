// The proximity service's report helpers: the scan interval of a mode, the
// detection state a mode reports, the simple presence of the PKT mode, the
// status word and the input reports' header and detection-state report A0.
#pragma once

#include <cstdint>

#include "Kavren/i2c.h"

inline constexpr uint32_t HESKER_REPORT_HEADER_SIZE = 16;
inline constexpr uint32_t HESKER_A0_SIZE = 48;
inline constexpr uint32_t HESKER_A1_SIZE = 132;
inline constexpr uint32_t HESKER_A2_SIZE = 140;
inline constexpr uint32_t HESKER_A3_SIZE = 49;
inline constexpr uint32_t HESKER_A4_SIZE = 37;
inline constexpr int16_t HESKER_RANGE_NOTHING_NEAR = 300;

// Microseconds between scans; 0 for a mode without scans. Subscribers
// force 16667 in every scanning mode.
uint32_t HeskerScanInterval(uint8_t mode, uint32_t state_subscribers);
// Modes 2 to 7 and 15 scan.
bool HeskerScanningMode(uint8_t mode);

// The state reported: the mode's value when present (0 when absent), kept
// in mode 5; an override whose low byte is set reports its high byte.
uint16_t HeskerDetectionState(uint8_t mode, bool present, uint16_t previous, uint16_t override_setting);

// The PKT mode's presence: set above 1500 with the background-ratio flag
// clear, cleared below 1000 or by the ratio flag.
bool HeskerSimplePresence(bool previous, float x0, bool ratio_flag);

// The status word. Format 0: bits 0-7 the mode, 8-15 the transceiver's
// status, 16-22 the setting flags, 24-31 the events; format 1: the low
// bytes of the four error counters.
uint32_t HeskerStatusWord(uint8_t format, uint8_t mode, uint8_t device_status, uint8_t setting_flags, uint8_t events,
                          const uint16_t errors[4]);

// The 16-byte header every input report begins with.
void HeskerReportHeader(uint8_t* out, uint8_t id, uint8_t sequence, uint32_t status, uint64_t scan_start);

struct HeskerA0 {
  uint16_t state;
  int16_t range;
  float x2, background, rangeEstimate, estimate, tracked;
  uint32_t flags;
  uint8_t mode;
};
void HeskerBuildA0(uint8_t* out, uint8_t sequence, uint32_t status, uint64_t scan_start, const HeskerA0& a0);

// The "prox" state report ("Lumbre Sensors"): the current state index, the
// time of the last change and, per state, the accumulated time and the
// number of entries.
inline constexpr uint32_t HESKER_REPORT_STATES = 11;
extern const char* const kHeskerStateNames[HESKER_REPORT_STATES];
struct HeskerStateReport {
  HeskerStateReport() { powerlog_init(&log, HESKER_REPORT_STATES); }
  // The time since the last change goes to the old state; a new index
  // counts one entry. An index past the table changes nothing.
  void change(uint32_t index, uint64_t now) { powerlog_set_state_at(&log, index, now); }
  // False for an index past the table; otherwise the time accounted up to
  // now first.
  bool read(uint32_t index, uint64_t now, uint64_t* state_time, uint32_t* state_entries);
  uint32_t current() const { return log.state; }
  // The host's state report reads the same record.
  powerlog log;
};
// The state of a mode and its ECE choice: 0 OFF, 1/2 ACT, 3/4 LOW, 5/6 PKT,
// 7/8 MON (ECE first), 9 TRIGGRD, 10 HIFREQ.
uint32_t HeskerStateIndex(uint8_t mode, bool ece);
