/*
 * Fits the proximity scans into the scan windows announced by the Glimra side. Packets update the
 * session and the window; plan() then decides from the window's expected end, the session's period
 * and the scan budget whether to signal a scan at once, arm a timer or do nothing, and
 * overlapped() credits a finished scan to the budget. Session, window and budget are shared under
 * lock_, and the methods work on copies so that signalling and logging happen after the lock is
 * released.
 */
#include "prox/coex.h"

#include <cstring>

#include "Kavren/service.h"

namespace {

constexpr const char* kFile = "HeskerGlimraCoexManager";

uint64_t U64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

HeskerCoexSession HeskerCoexManager::session() const {
  KavrenLocked hold(&lock_);
  return session_;
}
HeskerCoexWindow HeskerCoexManager::window() const {
  KavrenLocked hold(&lock_);
  return window_;
}
HeskerCoexBudget HeskerCoexManager::budget() const {
  KavrenLocked hold(&lock_);
  return budget_;
}

// Accepts a 24-byte header followed by the payload. In the payload, byte 11 picks the event: 0 and
// 1 are session off and on, 2 and 3 window close and open. The result is true for these four codes
// even when the event itself is then ignored or refused.
bool HeskerCoexManager::packet(const uint8_t* data, uint64_t length, uint64_t now) {
  if (data == nullptr || length < 8) return false;
  uint32_t payload = 0;
  uint16_t type = 0;
  std::memcpy(&payload, data, 4);
  std::memcpy(&type, data + 6, 2);
  if (type != HESKER_COEX_PACKET_TYPE) {
    KAVREN_log(3, kFile, __LINE__, "Invalid packet type");
    return false;
  }
  // The payload must be there as well as announced.
  if (payload != HESKER_COEX_PAYLOAD || length < 24 + HESKER_COEX_PAYLOAD) {
    KAVREN_log(3, kFile, __LINE__, "Invalid Glimra packet size %u %lu", payload, (unsigned long)HESKER_COEX_PAYLOAD);
    return false;
  }
  const uint8_t* p = data + 24;
  const uint64_t time = U64(p);
  uint32_t value = 0;
  std::memcpy(&value, p + 12, 4);
  switch (p[11]) {
    case 0:
    case 1: sessionEvent(p[11] == 1, p[10], time, value, now); break;
    case 2:
    case 3: windowEvent(p[11] == 3, time, value, now); break;
    default: return false;
  }
  return true;
}

void HeskerCoexManager::sessionEvent(bool on, uint8_t type, uint64_t time, uint64_t period, uint64_t now) {
  HeskerCoexSession s = session();
  if (on) {
    // A repeated On is ignored only with an unchanged period; a new period restarts the session
    // and its budget.
    if (s.on && s.period == period) {
      KAVREN_log(1, kFile, __LINE__, "Glimra session state [%s] ignored @(%llu)", "On", (unsigned long long)time);
      return;
    }
    KAVREN_log(1, kFile, __LINE__, "Glimra session type [%d] period [T=%llu] On @(%llu)", type,
               (unsigned long long)period, (unsigned long long)time);
    if (type > 1) {
      KAVREN_log(3, kFile, __LINE__, "Invalid session type");
      return;
    }
    sessionOn_ = true;
    {
      KavrenLocked hold(&lock_);
      // The budget counts from the session's start but keeps its period, which plan() owns. The
      // window is marked closed, so planning waits for the next Open.
      budget_.start = now;
      budget_.done = 0;
      window_.open = 0;
      session_.on = 1;
      session_.type = type;
      session_.onTime = time;
      session_.period = period;
    }
    clearPending();
    signalNow();
    return;
  }
  if (!s.on) {
    KAVREN_log(1, kFile, __LINE__, "Glimra session state [%s] ignored @(%llu)", "Off", (unsigned long long)time);
    return;
  }
  KAVREN_log(1, kFile, __LINE__, "Glimra session type [%d] Off @(%llu)", s.type, (unsigned long long)time);
  sessionOn_ = false;
  {
    KavrenLocked hold(&lock_);
    session_.on = 0;
    session_.offTime = time;
  }
  clearPending();
  signalNow();  // the proximity service returns to its own schedule
}

// Acts only on a change of state; a second Open or Close is logged and leaves the window as it
// was.
void HeskerCoexManager::windowEvent(bool open, uint64_t time, uint64_t duration, uint64_t now) {
  const HeskerCoexWindow w = window();
  if (!open && w.open) {
    {
      KavrenLocked hold(&lock_);
      window_.open = 0;
      window_.closeTime = time;
    }
    clearPending();
    KAVREN_log(7, kFile, __LINE__, "Glimra scan window Close @(%llu)", (unsigned long long)time);
    return;
  }
  if (open && !w.open) {
    KAVREN_log(7, kFile, __LINE__, "Glimra scan window with duration [%llu] Open @(%llu)", (unsigned long long)duration,
               (unsigned long long)time);
    clearPending();
    HeskerCoexBudget b;
    {
      KavrenLocked hold(&lock_);
      window_.open = 1;
      window_.openTime = time;
      window_.expectedEnd = time + duration;
      b = budget_;
    }
    // Behind the budget with room for one scan: a scan at once. Before the
    // first plan has set the budget's period, the first scan is owed.
    const uint64_t owed = (b.period != 0 ? (now - b.start) / b.period : 0) + 1;
    // Compared as sums because the unsigned difference would wrap once the window's end has
    // passed.
    if (sessionOn_ && b.done < owed && time + duration >= now + scanDuration_ + kSetupMargin) signalNow();
    return;
  }
  KAVREN_log(3, kFile, __LINE__, "Invalid scan state [%s] received @(%llu)", open ? "Open" : "Close",
             (unsigned long long)time);
}

// A factor of 0.5, averaging 8 and repetition 99 give 0.5 * 6 * 2304 * 100 = 691200. Repetition
// 65535 wraps the count to 0, and the result is then 0, as it is for NaN or an absurdly large
// product.
uint64_t HeskerCoexManager::ScanDuration(float channel_factor, uint8_t averaging, uint16_t repetition) {
  const double samples = averaging == 1 ? 1024 : 2048;
  const double chirps = averaging == 1 ? 1024 : 256;
  const uint32_t count = (uint32_t(repetition) + 1) % 65536;
  const double us = double(channel_factor) * 6 * (samples + chirps) * count;
  return us > 0 && us < 1e12 ? uint64_t(us) : 0;
}

// Returns true when a scan was signalled or a timer armed, false when this window needs or fits
// none.
bool HeskerCoexManager::plan(uint64_t wanted_period, uint64_t scan_duration, uint64_t now) {
  HeskerCoexBudget b;
  HeskerCoexWindow w;
  HeskerCoexSession s;
  {
    KavrenLocked hold(&lock_);
    // A changed period makes the old count meaningless, so the budget starts again from now.
    if (budget_.period != wanted_period) budget_ = HeskerCoexBudget{wanted_period, now, 0, 0};
    b = budget_;
    w = window_;
    s = session_;
  }
  // Kept for windowEvent, which uses it to judge whether a scan fits a newly opened window.
  scanDuration_ = scan_duration;
  const uint64_t e = w.expectedEnd;
  const uint64_t c = b.period != 0 ? s.period / b.period : 0;
  if (!w.open || e < now) {
    KAVREN_log(7, kFile, __LINE__, "Current time too late");
    return false;
  }
  // c is 0 when either period is 0 or the session's is the shorter; testing it first also keeps
  // the division away from a zero period.
  if (c == 0 || b.done >= (e - b.start) / b.period) {
    KAVREN_log(7, kFile, __LINE__, "No need for another scan");
    return false;
  }
  // Must come before the subtraction below, which would otherwise wrap.
  if (e - now < scan_duration + kSetupMargin) {
    KAVREN_log(7, kFile, __LINE__, "No time to fit another scan");
    return false;
  }
  uint64_t i = 1, a = e - now - scan_duration - kSetupMargin;
  // Counts the scans that fit at the minimum spacing: a remainder of 2.5 spacings gives 3, exactly
  // one spacing gives 1.
  while (kMinScanSpacing < a) {
    ++i;
    a -= kMinScanSpacing;
  }
  const uint64_t n = i < c ? i : c;
  // U may come out below zero when the scans do not fit: then at once.
  const int64_t u = int64_t(e - now) - int64_t(kMinScanSpacing * (n - 1)) - int64_t(scan_duration);
  const int64_t r = int64_t((kSetupMargin + kScanGuard) * n);
  if (u < r) {
    signalNow();
    KAVREN_log(7, kFile, __LINE__, "Immediate scan : Remaining scans : [%d] Current scan dur : [%llu] Timer : [%llu]",
               int(n), (unsigned long long)scan_duration, (unsigned long long)(u > 0 ? u : 0));
    return true;
  }
  // The slack is split into n + 1 equal parts and the first is waited out: 30000 left with 2 scans
  // arms 10000.
  const uint64_t t = uint64_t(u - r) / (n + 1);
  arm(t);
  KAVREN_log(7, kFile, __LINE__, "Remaining scans : [%d] Current scan dur : [%llu] Timer : [%llu]", int(n),
             (unsigned long long)scan_duration, (unsigned long long)t);
  return true;
}

// True when the scan was not wholly inside the window. For a window from 1000 to 5000, a scan from
// 1200 to 4800 counts as done, one from 4000 to 5200 does not. Call it once per scan, since it
// advances the budget.
bool HeskerCoexManager::overlapped(uint64_t start, uint64_t finish) {
  KavrenLocked hold(&lock_);
  bool over;
  if (window_.open) {
    over = start < window_.openTime;
  } else {
    over = window_.closeTime != 0 && (start < window_.openTime || window_.closeTime < finish);
  }
  if (!over) ++budget_.done;
  return over;
}

// Packed without padding, hence the copies to odd offsets; the last field ends at byte 35.
void HeskerCoexManager::snapshot(uint8_t out[HESKER_COEX_SNAPSHOT_SIZE]) const {
  KavrenLocked hold(&lock_);
  out[0] = session_.on;
  out[1] = session_.type;
  out[2] = window_.open;
  std::memcpy(out + 3, &session_.onTime, 8);
  std::memcpy(out + 11, &session_.offTime, 8);
  std::memcpy(out + 19, &window_.openTime, 8);
  std::memcpy(out + 27, &window_.closeTime, 8);
}
