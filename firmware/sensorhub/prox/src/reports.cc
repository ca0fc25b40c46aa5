/*
 * Provides the mode-dependent rules and byte layouts that the scan loop relies on: how often a
 * mode scans, which detection state it reports and how status words and reports are packed. Most
 * functions work from their arguments alone, while the state report is the part that keeps running
 * totals. Multi-byte report fields are copied with memcpy, so they may sit at any offset.
 */
#include "prox/reports.h"

#include <cstring>

bool HeskerScanningMode(uint8_t mode) { return (mode >= 2 && mode <= 7) || mode == 15; }

uint32_t HeskerScanInterval(uint8_t mode, uint32_t state_subscribers) {
  if (!HeskerScanningMode(mode)) return 0;
  // A state subscriber overrides the mode's own pace: mode 6 goes from 333333 to 16667 us.
  if (state_subscribers != 0) return 16667;
  switch (mode) {
    case 2: return 50000;
    case 3: return 16667;
    case 4:
    case 5: return 13333;
    case 6: return 333333;
    default: return 16667;  // 7 and 15
  }
}

uint16_t HeskerDetectionState(uint8_t mode, bool present, uint16_t previous, uint16_t override_setting) {
  // A nonzero low byte switches the override on and the high byte is the state, so 0x1001 reports
  // 16 in every mode.
  if ((override_setting & 0xFF) != 0) return uint16_t(override_setting >> 8);
  if (mode == 5) return previous;
  if (!present) return 0;
  switch (mode) {
    case 2:
    case 6: return 2;
    case 3:
    case 4: return 1;
    case 7: return 16;
    default: return 0;
  }
}

bool HeskerSimplePresence(bool previous, float x0, bool ratio_flag) {
  // Between 1000 and 1500 the earlier answer stands, so noise cannot toggle it: 1200 after 1600
  // stays present, 1200 after 900 stays absent.
  if (ratio_flag || x0 < 1000.0f) return false;
  if (x0 > 1500.0f) return true;
  return previous;
}

uint32_t HeskerStatusWord(uint8_t format, uint8_t mode, uint8_t device_status, uint8_t setting_flags, uint8_t events,
                          const uint16_t errors[4]) {
  if (format == 1) {
    return uint32_t(errors[0] & 0xFF) | uint32_t(errors[1] & 0xFF) << 8 | uint32_t(errors[2] & 0xFF) << 16 |
           uint32_t(errors[3] & 0xFF) << 24;
  }
  // Mode 3, status 1, flags 0x10 and events 2 pack to 0x02100103.
  return uint32_t(mode) | uint32_t(device_status) << 8 | uint32_t(setting_flags & 0x7F) << 16 | uint32_t(events) << 24;
}

void HeskerReportHeader(uint8_t* out, uint8_t id, uint8_t sequence, uint32_t status, uint64_t scan_start) {
  out[0] = id;
  out[1] = sequence;
  out[2] = 0;
  out[3] = 0;
  std::memcpy(out + 4, &status, 4);
  std::memcpy(out + 8, &scan_start, 8);
}

void HeskerBuildA0(uint8_t* out, uint8_t sequence, uint32_t status, uint64_t scan_start, const HeskerA0& a0) {
  std::memset(out, 0, HESKER_A0_SIZE);
  HeskerReportHeader(out, 0xA0, sequence, status, scan_start);
  std::memcpy(out + 16, &a0.state, 2);
  std::memcpy(out + 18, &a0.range, 2);
  std::memcpy(out + 20, &a0.x2, 4);
  std::memcpy(out + 24, &a0.background, 4);
  std::memcpy(out + 28, &a0.rangeEstimate, 4);
  std::memcpy(out + 32, &a0.estimate, 4);
  std::memcpy(out + 36, &a0.tracked, 4);
  std::memcpy(out + 40, &a0.flags, 4);
  out[44] = a0.mode;
}

const char* const kHeskerStateNames[HESKER_REPORT_STATES] = {"OFF",     "ACT_ECE", "ACT_FULL", "LOW_ECE",
                                                            "LOW_FULL", "PKT_ECE", "PKT_FULL", "MON_ECE",
                                                            "MON_FULL", "TRIGGRD", "HIFREQ"};

bool HeskerStateReport::read(uint32_t index, uint64_t now, uint64_t* state_time, uint32_t* state_entries) {
  if (index >= HESKER_REPORT_STATES) return false;
  change(log.state, now);
  *state_time = log.records[index].time;
  *state_entries = log.records[index].entries;
  return true;
}

uint32_t HeskerStateIndex(uint8_t mode, bool ece) {
  // Full scans use the entry after their ECE one, so mode 2 gives 7 or 8; modes 4 and 5 have a
  // single entry.
  const uint32_t full = ece ? 0 : 1;
  switch (mode) {
    case 2: return 7 + full;
    case 3: return 1 + full;
    case 4: return 9;
    case 5: return 10;
    case 6: return 3 + full;
    case 7: return 5 + full;
    default: return 0;
  }
}
