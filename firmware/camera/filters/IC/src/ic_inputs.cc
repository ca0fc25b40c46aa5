// The capture's parameter buffer and exposure messages.
#include "camera/ic_inputs.h"

#include <algorithm>
#include <cstring>

#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"

CBuffer* CICParamHold::Arrive(CBuffer* incoming) {
  if (!incoming) {
    if (!held) return nullptr;  // nothing to use again
    held->Retain(false, false);  // stands for the message's own reference
    incoming = held;
  }
  incoming->Retain(false, false);
  if (held) {
    held->Release(false, false);
    if (doubleHold) held->Release(false, false);
  }
  held = incoming;
  doubleHold = true;
  return held;
}

void CICParamHold::Release() {
  if (held) {
    held->Release(false, false);
    if (doubleHold) held->Release(false, false);
  }
  held = nullptr;
  doubleHold = false;
}

int CICInitialExposureParse(void const* data, unsigned long length, sICInitialExposure* out) {
  uint32_t w[4];
  if (!data || !out || length < sizeof w) return -1;
  std::memcpy(w, data, sizeof w);
  out->given = true;
  out->analogGain = static_cast<uint16_t>(w[0] & 0xFFFF);
  out->strobeType = static_cast<uint8_t>((w[0] >> 16) & 0xFF);
  out->exposureUs = static_cast<uint16_t>(w[1] & 0xFFFF);
  out->frameRate = static_cast<uint16_t>(w[1] >> 16);
  out->words[0] = w[2];
  out->words[1] = w[3];
  out->mode = w[3] == 0 ? 3 : 6;
  return 0;
}

CICStreamPause::sResume CICStreamPause::Message(char const* name, uint32_t value, uint64_t now,
                                                uint32_t debugMask) {
  sResume r;
  bool verbose = (debugMask & 0x80000000u) != 0;
  if (value == 0) {
    if (state == kRunning) {
      state = kRequested;
      if (verbose) CLogger::Print("%s AE pause stream @ %llu\n", name, static_cast<unsigned long long>(now));
    }
    return r;
  }
  if (state != kPaused) {
    state = kRunning;  // the pause had not taken effect: nothing to restart
    return r;
  }
  uint64_t earliest = pauseTime + uint64_t{resumeDelay} * 600;
  if (pauseTime && now < earliest) {
    CLogger::Print("%s stream pause too short @ %llu - %llu, min %d uS\n", name,
                   static_cast<unsigned long long>(pauseTime / kTimeCodesPerUs),
                   static_cast<unsigned long long>(now / kTimeCodesPerUs), resumeDelay * 100);
    r.waitMs = static_cast<uint32_t>((earliest - now + 5400) / 6000);
    resumeDelay = 0xFFFF;
  }
  r.restart = true;
  if (pauseTime) r.pausedFor = now > pauseTime ? now - pauseTime : 0;
  CoolDownCount(now);
  if (verbose || resumeDelay == 0xFFFF)
    CLogger::Print("%s AE stream restarted %d @ %llu\n", name, static_cast<int>(mainState),
                   static_cast<unsigned long long>(now / kTimeCodesPerUs));
  pauseTime = 0;
  resumeDelay = 0;
  state = kRunning;
  return r;
}

CICStreamPause::sStep CICStreamPause::AtStartOfFrame(char const* name, uint64_t now, uint64_t sofUs,
                                                     uint32_t framePeriodUs, bool replay, uint32_t debugMask) {
  sStep step;
  bool verbose = (debugMask & 0x80000000u) != 0;
  if (state == kRunning) {
    step.restartWatchdog = !replay;
    return step;
  }
  if (state < 3) {
    state++;
    if (verbose)
      CLogger::Print("%s stream pause state %d @ %llu\n", name, state, static_cast<unsigned long long>(sofUs));
    return step;
  }
  step.stopWatchdog = true;
  step.standby = true;
  state = kPaused;
  pauseTime = now;
  uint32_t elapsed = static_cast<uint32_t>(now / kTimeCodesPerUs) - static_cast<uint32_t>(sofUs);
  uint64_t delay = resumeDelay * uint64_t{100};
  if (elapsed < 10000) {
    delay = uint64_t{framePeriodUs} + 1000 - elapsed;
  } else if (uint64_t{elapsed} + 1000 >= framePeriodUs) {
    CLogger::Print("a big delay(%d us) occured in stream pause!\n", static_cast<int>(elapsed));
  } else {
    delay = 2 * uint64_t{framePeriodUs} + 1000 - elapsed;
  }
  resumeDelay = static_cast<uint16_t>(std::min<uint64_t>(delay / 100, 0xFFFF));
  if (verbose)
    CLogger::Print("%s stream stopping %d @ %llu fl %d\n", name, static_cast<int>(mainState),
                   static_cast<unsigned long long>(sofUs), static_cast<int>(framePeriodUs));
  return step;
}

void CICStreamPause::CoolDownCount(uint64_t now) {
  if (!pauseTime) return;
  uint32_t elapsed = static_cast<uint32_t>(now) - static_cast<uint32_t>(pauseTime);
  unsigned long bucket = elapsed <= 600000 ? 0 : elapsed <= 1500000 ? 1 : elapsed > 2400000 ? 3 : 2;
  if (coolDown[bucket] < 0xFFFF) coolDown[bucket]++;
}

uint32_t CICFramePeriodUs(uint32_t frameRate) { return frameRate ? 256000000u / frameRate : 0; }

uint32_t CICWatchdogPeriodMs(uint32_t frames, uint32_t frameRate) {
  return frameRate ? frames * (256000u / frameRate) : 0;
}
