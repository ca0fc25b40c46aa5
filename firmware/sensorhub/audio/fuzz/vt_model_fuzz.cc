// The voice trigger's model check and engine over whatever the host loads:
// the input is the start of the 40960-byte configuration buffer (the rest
// zero, as a configure of fewer bytes leaves it). A model the check takes
// must build and run on audio without reading or writing outside the
// buffer (the sanitizers watch), and its state must stay well formed; a
// model it refuses must leave no engine. The seeds are the parts before the
// arena of three models made with platform/host/sensorhub's toy model
// generator (the default, cepstra with normalisation and context, a
// quantised network with a frame skip and a partial score).
#include <cstdint>
#include <cstring>

#include "audio/vt_engine.h"

namespace {
alignas(16) uint8_t g_buffer[40960];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > sizeof g_buffer) return 0;
  std::memset(g_buffer, 0, sizeof g_buffer);
  std::memcpy(g_buffer, data, size);
  lumbre::VtModel model;
  const bool accepted = lumbre::VtCheckModel(g_buffer, sizeof g_buffer, &model) == 0;
  static lumbre::VtDetector detector;
  detector.destroy();
  const uint32_t st = detector.init(g_buffer, sizeof g_buffer);
  if (!accepted && st == 0) __builtin_trap();
  if (st != 0) {
    int detected = 0;
    lumbre::VoiceTriggerEngineState s{};
    const int16_t one[1] = {0};
    if (detector.process(one, 1, &detected, &s) != -1) __builtin_trap();
    return 0;
  }
  // A second of audio from a tone that starts half-way, in 576-sample blocks.
  static int16_t audio[16000];
  for (uint32_t i = 0; i < 16000; ++i) audio[i] = static_cast<int16_t>(i < 8000 ? (i * 7919) % 9 - 4 : ((i % 16) < 8 ? 6000 : -6000));
  lumbre::VoiceTriggerEngineState s{};
  for (uint32_t at = 0; at < 16000; at += 576) {
    int detected = 0;
    const uint32_t n = 16000 - at < 576 ? 16000 - at : 576;
    if (detector.process(audio + at, static_cast<int32_t>(n), &detected, &s) != 0) __builtin_trap();
    if (s.zero != 0 || s.end < s.start || (detected != 0 && detected != 1)) __builtin_trap();
  }
  if (s.samples != 16000) __builtin_trap();
  return 0;
}
