// Coexistence with the face sensor: while the face sensor runs a session
// it announces the windows in which the proximity transceiver may scan.
// The manager keeps the session, window and scan-budget records, plans the
// owed scans into each window, and tells the proximity service which
// finished scans were not wholly inside a window (they are discarded).
#pragma once

#include <cstdint>

#include "Kavren/hubutil.h"

inline constexpr uint16_t HESKER_COEX_PACKET_TYPE = 231;
inline constexpr uint32_t HESKER_COEX_PAYLOAD = 16;
inline constexpr uint32_t HESKER_COEX_SNAPSHOT_SIZE = 35;

struct HeskerCoexSession {
  uint8_t on, type, kept[6];
  uint64_t onTime, offTime, period;
};
struct HeskerCoexWindow {
  uint8_t open, kept[7];
  uint64_t openTime, closeTime, expectedEnd;
};
struct HeskerCoexBudget {
  uint64_t period, start;
  uint32_t done, kept;
};
static_assert(sizeof(HeskerCoexSession) == 32 && sizeof(HeskerCoexWindow) == 32 && sizeof(HeskerCoexBudget) == 24,
              "the shared records");

// What the manager does to the service's coexistence timer.
struct HeskerCoexTimer {
  void (*clearPending)(void* context);
  void (*signalNow)(void* context);
  void (*arm)(void* context, uint64_t after_us);
  void* context;
};

class HeskerCoexManager {
 public:
  static constexpr uint64_t kSetupMargin = 350;
  static constexpr uint64_t kScanGuard = 2000;
  static constexpr uint64_t kMinScanSpacing = 10300;

  void attach(const HeskerCoexTimer& timer) { timer_ = timer; }

  // A face-sensor data event: the 24-byte header (u32 payload length at
  // byte 0, u16 type at byte 6) and its 16-byte payload. False (nothing
  // changed) for a packet of another type or size, or too short.
  bool packet(const uint8_t* data, uint64_t length, uint64_t now);
  void sessionEvent(bool on, uint8_t type, uint64_t time, uint64_t period, uint64_t now);
  void windowEvent(bool open, uint64_t time, uint64_t duration, uint64_t now);

  // The estimate of one scan (us) from the channel factor, the averaging
  // (1 or 8) and the repetition setting in force.
  static uint64_t ScanDuration(float channel_factor, uint8_t averaging, uint16_t repetition);
  // Plans the next scan of the session into the window: arms or signals
  // the timer; false when no scan is planned.
  bool plan(uint64_t wanted_period, uint64_t scan_duration, uint64_t now);
  // A scan from start to finish: true when it was not wholly inside a
  // window (to be discarded); an accepted one counts in the budget.
  bool overlapped(uint64_t start, uint64_t finish);
  void snapshot(uint8_t out[HESKER_COEX_SNAPSHOT_SIZE]) const;

  bool sessionOn() const { return sessionOn_; }
  HeskerCoexSession session() const;
  HeskerCoexWindow window() const;
  HeskerCoexBudget budget() const;

 private:
  void clearPending() {
    if (timer_.clearPending != nullptr) timer_.clearPending(timer_.context);
  }
  void signalNow() {
    if (timer_.signalNow != nullptr) timer_.signalNow(timer_.context);
  }
  void arm(uint64_t us) {
    if (timer_.arm != nullptr) timer_.arm(timer_.context, us);
  }

  HeskerCoexTimer timer_ = {};
  volatile bool sessionOn_ = false;
  uint64_t scanDuration_ = 0;
  // Copied whole under the lock; read by both threads.
  HeskerCoexSession session_ = {0, 255, {}, 0, 0, 0};
  HeskerCoexWindow window_ = {};
  HeskerCoexBudget budget_ = {};
  mutable nbrk_lock lock_ = 0;
};
