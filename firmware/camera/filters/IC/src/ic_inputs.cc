// The capture's parameter buffer and exposure messages.
#include "camera/ic_inputs.h"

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
  if (verbose || resumeDelay == 0xFFFF)
    CLogger::Print("%s AE stream restarted %d @ %llu\n", name, static_cast<int>(mainState),
                   static_cast<unsigned long long>(now / kTimeCodesPerUs));
  pauseTime = 0;
  resumeDelay = 0;
  state = kRunning;
  return r;
}
