// What the camera image adds to the framework image's host link.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host::camera {

// The doorbell that powers the core on: a suspended image waits for it
// (the board's power block raises the restart line), so that it resumes
// in the contexts it suspended in.
constexpr uint32_t kPowerOnDoorbell = 0x2000;

// The image's command-line word that leaves a channel to the image's own
// sensor discovery: the chip `model`'s sensor model on camera bus `bus`,
// no stand-in sensor on `channel`; ",provisioned" after the model for a
// secure chip provisioned with its keys.
inline std::string DiscoverySensorArg(uint32_t channel, uint32_t bus, uint16_t model, bool provisioned = false) {
  char word[80];
  std::snprintf(word, sizeof word, "--discovery-sensor=%u,%u,0x%04x%s", channel, bus, model,
                provisioned ? ",provisioned" : "");
  return word;
}
// The word's values; false when `word` is not such a word or a value is
// out of range (a channel past 7, a bus past `buses`, a model past 16 bits
// or 0).
inline bool DiscoverySensorParse(char const* word, uint32_t buses, uint32_t* channel, uint32_t* bus, uint16_t* model,
                                 bool* provisioned = nullptr) {
  unsigned c = 0, b = 0, m = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--discovery-sensor=%u,%u,%x%n", &c, &b, &m, &end) != 3) return false;
  std::string const rest = word + end;
  if (!rest.empty() && rest != ",provisioned") return false;
  if (c > 7 || b >= buses || m == 0 || m > 0xFFFF) return false;
  *channel = c;
  *bus = b;
  *model = static_cast<uint16_t>(m);
  if (provisioned) *provisioned = !rest.empty();
  return true;
}

}  // namespace host::camera
