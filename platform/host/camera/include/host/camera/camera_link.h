// What the camera image adds to the framework image's host link.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace host::camera {

// The doorbell that powers the core on: a suspended image waits for it
// (the board's power block raises the restart line), so that it resumes
// in the contexts it suspended in.
constexpr uint32_t kPowerOnDoorbell = 0x2000;

// The image's command-line word that leaves a channel to the image's own
// sensor discovery: the chip `model`'s sensor model on camera bus `bus`,
// no stand-in sensor on `channel`; ",provisioned" after the model for a
// secure chip provisioned with its keys; ",interface=K" last for a chip
// whose frames reach sensor interface K (0-3) at its output size.
inline std::string DiscoverySensorArg(uint32_t channel, uint32_t bus, uint16_t model, bool provisioned = false,
                                      int32_t interface = -1) {
  std::string word = "--discovery-sensor=" + std::to_string(channel) + "," + std::to_string(bus) + ",";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04x", model);
  word += hex;
  if (provisioned) word += ",provisioned";
  if (interface >= 0) word += ",interface=" + std::to_string(interface);
  return word;
}
// The word's values; false when `word` is not such a word or a value is
// out of range (a channel past 7, a bus past `buses`, a model past 16 bits
// or 0, an interface past 3). `interface` is -1 without one.
inline bool DiscoverySensorParse(char const* word, uint32_t buses, uint32_t* channel, uint32_t* bus, uint16_t* model,
                                 bool* provisioned = nullptr, int32_t* interface = nullptr) {
  unsigned c = 0, b = 0, m = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--discovery-sensor=%u,%u,%x%n", &c, &b, &m, &end) != 3) return false;
  std::string rest = word + end;
  bool const secure = rest.rfind(",provisioned", 0) == 0;
  if (secure) rest.erase(0, 12);
  int32_t k = -1;
  if (!rest.empty()) {
    constexpr char kInterface[] = ",interface=";
    if (rest.size() != sizeof kInterface || rest.compare(0, sizeof kInterface - 1, kInterface) != 0 ||
        rest.back() < '0' || rest.back() > '3')
      return false;
    k = rest.back() - '0';
  }
  if (c > 7 || b >= buses || m == 0 || m > 0xFFFF) return false;
  *channel = c;
  *bus = b;
  *model = static_cast<uint16_t>(m);
  if (provisioned) *provisioned = secure;
  if (interface) *interface = k;
  return true;
}

// The image's command-line word that writes `bytes` over the module memory
// of the discovery model on camera bus `bus` from byte `offset` (over the
// model's own contents, before the image starts): the bytes in hex.
inline std::string DiscoveryMemoryArg(uint32_t bus, uint32_t offset, std::vector<uint8_t> const& bytes) {
  char head[64];
  std::snprintf(head, sizeof head, "--discovery-memory=%u,%u,", bus, offset);
  std::string word = head;
  static char const kHex[] = "0123456789abcdef";
  for (uint8_t b : bytes) word += {kHex[b >> 4], kHex[b & 15]};
  return word;
}
// The word's values; false when `word` is not such a word, the bus is past
// `buses`, or the bytes are none, more than 64 KiB or not whole hex pairs.
inline bool DiscoveryMemoryParse(char const* word, uint32_t buses, uint32_t* bus, uint32_t* offset,
                                 std::vector<uint8_t>* bytes) {
  unsigned b = 0, o = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--discovery-memory=%u,%u,%n", &b, &o, &end) != 2 || end == 0) return false;
  std::string const hex = word + end;
  if (b >= buses || hex.empty() || hex.size() % 2 || hex.size() > 2 * 65536) return false;
  auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::vector<uint8_t> out;
  for (size_t k = 0; k < hex.size(); k += 2) {
    int const hi = nibble(hex[k]), lo = nibble(hex[k + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  *bus = b;
  *offset = o;
  *bytes = std::move(out);
  return true;
}

// What the projector chip model of the image saw, read by the host over
// READ_REGISTER (the firmware never sees this block): the firings, those
// the chip's rules (permission, watchdog, limit codes, heat) forbade, the
// arm state (1 armed) and the last firing's current codes (0x4B, 0x4C,
// 0x4D in bytes 0-2).
struct ProjectorModelBlock {
  static constexpr uint64_t kBase = 0x22BAB0200ull, kSize = 0x20;
  static constexpr uint32_t kFirings = 0x00, kViolations = 0x04, kArmed = 0x08, kLastCodes = 0x0C;
};

// The image's command-line word that puts the flood and dot projector of
// the infrared camera (its driver chip and capacitance companion) on
// camera bus `bus`, its NTC readings following `ramp`: points of (virtual
// milliseconds since the image's start, degrees C), straight lines
// between them, the first before it and the last after.
struct NtcPoint {
  uint32_t ms = 0;
  double celsius = 25.0;
};
inline std::string ProjectorArg(uint32_t bus, std::vector<NtcPoint> const& ramp) {
  std::string word = "--projector=" + std::to_string(bus);
  for (NtcPoint const& p : ramp) {
    char point[48];
    std::snprintf(point, sizeof point, ",%u:%.3f", p.ms, p.celsius);
    word += point;
  }
  return word;
}
// The word's values; false when `word` is not such a word, the bus is past
// `buses`, a point is malformed, its time goes back, its temperature is
// outside -40..200 C, or there are more than 64 points.
inline bool ProjectorParse(char const* word, uint32_t buses, uint32_t* bus, std::vector<NtcPoint>* ramp) {
  unsigned b = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--projector=%u%n", &b, &end) != 1 || b >= buses) return false;
  std::vector<NtcPoint> points;
  char const* at = word + end;
  while (*at) {
    unsigned ms = 0;
    double c = 0;
    int n = 0;
    if (std::sscanf(at, ",%u:%lf%n", &ms, &c, &n) != 2 || n == 0) return false;
    if (!(c >= -40.0 && c <= 200.0) || (!points.empty() && ms < points.back().ms) || points.size() == 64) return false;
    points.push_back({ms, c});
    at += n;
  }
  *bus = b;
  *ramp = std::move(points);
  return true;
}

// What the LED flash chip model of the image saw, read by the host over
// READ_REGISTER (the firmware never sees this block): its firings (each an
// enable write that lights an LED: torch or pre-flash, or main flash),
// those its rules forbade, its enable register now (0x20 idle, 0x80 after
// a power-on reset), and the first torch and the first flash firing: the
// chip's word (enable << 16 | LED1 code << 8 | LED2 code) and when the
// LEDs came on and went off again, on the low 32 bits of the ISP time code
// (the clock of the frames' time stamps). The words of a firing that has
// not come are 0; `off` is 0 while the LEDs are still lit.
struct LedFlashModelBlock {
  static constexpr uint64_t kBase = 0x22BAB0700ull, kSize = 0x2C;
  static constexpr uint32_t kFirings = 0x00, kViolations = 0x04, kEnable = 0x08, kTorchFirings = 0x0C,
                            kFlashFirings = 0x10, kFirstTorch = 0x14, kFirstTorchOn = 0x18, kFirstTorchOff = 0x1C,
                            kFirstFlash = 0x20, kFirstFlashOn = 0x24, kFirstFlashOff = 0x28;
};

// The image's command-line word that puts the rear camera's LED flash chip
// (the two-LED kind at 0x63) of revision `revision` on camera bus `bus`,
// with its thermal fault set when `hot`.
inline std::string LedFlashArg(uint32_t bus, uint32_t revision, bool hot = false) {
  return "--led-flash=" + std::to_string(bus) + "," + std::to_string(revision) + (hot ? ",hot" : "");
}
// The word's bus, revision and thermal fault; false when `word` is not
// such a word, carries anything after it, the bus is past `buses` or the
// revision past 255.
inline bool LedFlashParse(char const* word, uint32_t buses, uint32_t* bus, uint32_t* revision, bool* hot) {
  unsigned b = 0, r = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--led-flash=%u,%u%n", &b, &r, &end) != 2 || b >= buses || r > 255) return false;
  bool const h = std::strcmp(word + end, ",hot") == 0;
  if (!h && word[end] != '\0') return false;
  *bus = b;
  *revision = r;
  *hot = h;
  return true;
}

// The image's command-line word that makes channel 0's scene one the
// lens sees sharp only at one height: each frame of the front end is the
// pattern blurred by a box of radius |lens - in focus| / spread, the lens
// being the height of the focus actuator's plant (micrometres from its
// neutral height, CameraImage::kFocusPlant), read when the frame is taken.
struct FocusScene {
  double inFocusUm = 0;  // the lens height at which the scene is sharp
  double spreadUm = 4;   // the distance that adds one to the radius
};
inline std::string FocusSceneArg(FocusScene const& s) {
  char word[80];
  std::snprintf(word, sizeof word, "--focus-scene=%.3f,%.3f", s.inFocusUm, s.spreadUm);
  return word;
}
// The word's values; false when `word` is not such a word, the in-focus
// height is outside -500..500 um or the spread outside 0.01..1000 um.
inline bool FocusSceneParse(char const* word, FocusScene* out) {
  double at = 0, spread = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--focus-scene=%lf,%lf%n", &at, &spread, &end) != 2 || word[end] != '\0') return false;
  if (!(at >= -500.0 && at <= 500.0) || !(spread >= 0.01 && spread <= 1000.0)) return false;
  *out = {at, spread};
  return true;
}

// The image's command-line word that gives channel `channel`'s module a
// second closed-loop focus actuator (the AD5844 channel 0 has) on camera
// bus `bus`, its lens a plant like channel 0's (CameraImage::kFocusPlant)
// and the module carrying the same position calibration. Board 196 wires
// channel 1's focus to bus 3.
inline std::string FocusPlantArg(uint32_t bus, uint32_t channel) {
  return "--focus-plant=" + std::to_string(bus) + "," + std::to_string(channel);
}
// The word's values; false when `word` is not such a word, the bus is 0
// (channel 0's actuator is there) or past `buses`, or the channel is 0 or
// past 3.
inline bool FocusPlantParse(char const* word, uint32_t buses, uint32_t* bus, uint32_t* channel) {
  unsigned b = 0, c = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--focus-plant=%u,%u%n", &b, &c, &end) != 2 || word[end] != '\0') return false;
  if (b == 0 || b >= buses || c == 0 || c > 3) return false;
  *bus = b;
  *channel = c;
  return true;
}

// The image's command-line word that gives the raw scalers' phase-pair
// outputs (their FPC planes) a disparity that follows channel 0's lens:
// each job's records carry the phase round((inFocus - lens) * phasePerUm),
// the lens being the height of the focus actuator's plant (micrometres
// from its neutral height, CameraImage::kFocusPlant) when the job ends,
// held to the record's 13 signed bits. Without the word the records say
// in focus (phase 0). Both scalers carry the same disparity.
struct PhaseScene {
  double inFocusUm = 0;    // the lens height at which the disparity is 0
  double phasePerUm = 1;   // record units per micrometre of defocus
  // The scene's depth across the frame: the in-focus height of a scaler's
  // first phase record lies half this below `inFocusUm`, its last one's
  // half above (0: a flat scene, every record the same disparity). Its own
  // word (PhaseTiltArg), given only when not 0.
  double tiltUm = 0;
};
inline std::string PhaseSceneArg(PhaseScene const& s) {
  char word[96];
  std::snprintf(word, sizeof word, "--phase-scene=%.3f,%.4f", s.inFocusUm, s.phasePerUm);
  return word;
}
// The word's values; false when `word` is not such a word, the in-focus
// height is outside -500..500 um or the scale outside -100..100 units/um.
inline bool PhaseSceneParse(char const* word, PhaseScene* out) {
  double at = 0, scale = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--phase-scene=%lf,%lf%n", &at, &scale, &end) != 2 || word[end] != '\0') return false;
  if (!(at >= -500.0 && at <= 500.0) || !(scale >= -100.0 && scale <= 100.0)) return false;
  *out = {at, scale};
  return true;
}

// The image's command-line word of the phase scene's tilt; false when
// `word` is not such a word or the tilt is outside -100..100 um.
inline std::string PhaseTiltArg(double tiltUm) {
  char word[48];
  std::snprintf(word, sizeof word, "--phase-tilt=%.3f", tiltUm);
  return word;
}
inline bool PhaseTiltParse(char const* word, double* out) {
  double tilt = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--phase-tilt=%lf%n", &tilt, &end) != 1 || word[end] != '\0') return false;
  if (!(tilt >= -100.0 && tilt <= 100.0)) return false;
  *out = tilt;
  return true;
}

// The image's command-line word that makes channel 0's scene a grey card
// under a light: each frame of the front end's interface 0 is the card as
// the sensor on camera bus 0 integrates it, every pixel of a Bayer colour
// (red at even x and y, blue at odd x and y, green between) the light's
// radiance (codes a line of exposure at unit gain) times the colour's
// share of the light, times the exposure lines and the analog gain the
// sensor latched for the frame (a gain written while a frame is taken
// lights that frame, exposure lines the next one: the chip latches lines
// a frame after a gain, as its driver expects), clipped to full scale
// (the pattern's bits). A light of equal shares is neutral; a warm one
// has more red than blue, a cool one more blue than red.
struct LightScene {
  double radiance = 0.25;  // codes a line of exposure at unit gain
  double red = 1.0, green = 1.0, blue = 1.0;
  // The card's size in pixels (the front end writes as much of it as its
  // output is programmed for): the pattern's 64 x 48 by default.
  uint32_t width = 64, height = 48;
  // Dark stripes across the card: from column `stripes` on, every second
  // band of `stripes` columns is black (0: a plain card; even, at most the
  // card's width).
  uint32_t stripes = 0;
};
inline std::string LightSceneArg(LightScene const& s) {
  char word[160];
  int const n = std::snprintf(word, sizeof word, "--light-scene=%.6f,%.4f,%.4f,%.4f,%u,%u", s.radiance, s.red, s.green,
                              s.blue, s.width, s.height);
  if (s.stripes && n > 0 && static_cast<size_t>(n) < sizeof word)
    std::snprintf(word + n, sizeof word - static_cast<size_t>(n), ",%u", s.stripes);
  return word;
}
// The word's values; false when `word` is not such a word, the radiance is
// outside 0.000001..1000, a share outside 0.01..100, the size is not
// even, at least 2 x 2 and at most 4224 x 3176 (the front end's largest),
// or the stripes are odd, 0 when given or wider than the card.
inline bool LightSceneParse(char const* word, LightScene* out) {
  double radiance = 0, red = 0, green = 0, blue = 0;
  unsigned width = 0, height = 0, stripes = 0;
  int end = 0;
  if (!word || std::sscanf(word, "--light-scene=%lf,%lf,%lf,%lf,%u,%u%n", &radiance, &red, &green, &blue, &width,
                           &height, &end) != 6)
    return false;
  // The stripes, when the word gives them.
  if (word[end] == ',') {
    int more = 0;
    if (std::sscanf(word + end, ",%u%n", &stripes, &more) != 1 || !stripes) return false;
    end += more;
  }
  if (word[end] != '\0') return false;
  if (!(radiance >= 0.000001 && radiance <= 1000.0)) return false;
  for (double share : {red, green, blue})
    if (!(share >= 0.01 && share <= 100.0)) return false;
  if (width < 2 || height < 2 || width > 4224 || height > 3176 || width % 2 || height % 2) return false;
  if (stripes % 2 || stripes > width) return false;
  *out = {radiance, red, green, blue, width, height, stripes};
  return true;
}

// The infrared camera's scene with faces the host places: each frame of
// the front end's interface `interface` is a `width` x `height` picture of
// `background`, with each face a rectangle of `level` (the interface's
// 16-bit codes as they are: the face filter reads a code of 8,160 or more
// as full scale) at its place in sensor pixels (cut at the picture's
// edges).
struct FaceScene {
  struct Face {
    uint32_t x = 0, y = 0, width = 0, height = 0;
  };
  uint32_t interface = 3;
  uint32_t width = 1104, height = 1312;
  uint32_t background = 640, level = 8160;
  std::vector<Face> faces{};
};
inline std::string FaceSceneArg(FaceScene const& s) {
  std::string word = "--face-scene=";
  auto add = [&word](uint32_t v, bool first = false) {
    if (!first) word += ',';
    word += std::to_string(v);
  };
  add(s.interface, true);
  add(s.width);
  add(s.height);
  add(s.background);
  add(s.level);
  for (FaceScene::Face const& f : s.faces) {
    add(f.x);
    add(f.y);
    add(f.width);
    add(f.height);
  }
  return word;
}
// The word's scene; false when `word` is not such a word, the interface is
// past 7, the picture's size is odd, below 16 or past 4096 a side, a level
// is past 65535, there are more than 16 faces, or a face is empty.
inline bool FaceSceneParse(char const* word, FaceScene* out) {
  if (!word || std::strncmp(word, "--face-scene=", 13) != 0) return false;
  std::vector<uint32_t> v;
  char const* c = word + 13;
  while (true) {
    if (*c < '0' || *c > '9') return false;
    uint64_t n = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
      n = n * 10 + static_cast<uint32_t>(*c - '0');
      if (n > 65535) return false;
    }
    v.push_back(static_cast<uint32_t>(n));
    if (*c == '\0') break;
    if (*c++ != ',') return false;
  }
  if (v.size() < 5 || (v.size() - 5) % 4 != 0 || (v.size() - 5) / 4 > 16) return false;
  FaceScene s;
  s.interface = v[0], s.width = v[1], s.height = v[2], s.background = v[3], s.level = v[4];
  if (s.interface > 7) return false;
  for (uint32_t side : {s.width, s.height})
    if (side < 16 || side > 4096 || side % 2) return false;
  for (size_t k = 5; k < v.size(); k += 4) {
    if (v[k + 2] == 0 || v[k + 3] == 0) return false;
    s.faces.push_back({v[k], v[k + 1], v[k + 2], v[k + 3]});
  }
  *out = s;
  return true;
}

// The image's command-line word that puts an object before the infrared
// camera's dot projector: at `distanceMm` from it, covering `coverage`
// percent of the dot field (a band of rows across the middle). The depth
// engine's jobs then find depth on the object where it lies at a distance
// the engine resolves (isp::DepthEngine::kNearestMm to kFarthestMm) and
// count those samples in bin 0 of its depth histogram; nearer (too close),
// farther, or covering nothing (no object), they find none. Without the
// word bin 0 is 0.
struct DepthScene {
  uint32_t distanceMm = 600;
  uint32_t coverage = 100;
};
inline std::string DepthSceneArg(DepthScene const& s) {
  return "--depth-scene=" + std::to_string(s.distanceMm) + "," + std::to_string(s.coverage);
}
// The host's bounds of a depth scene: a distance of 1 mm to 20 m, a
// coverage of at most 100 percent.
inline bool DepthSceneValid(uint32_t distanceMm, uint32_t coverage) {
  return distanceMm >= 1 && distanceMm <= 20000 && coverage <= 100;
}
// The word's scene; false when `word` is not such a word or a value is
// outside DepthSceneValid's bounds.
inline bool DepthSceneParse(char const* word, DepthScene* out) {
  unsigned distance = 0, coverage = 0;
  int end = 0;
  if (!word || std::strncmp(word, "--depth-scene=", 14) != 0) return false;
  for (char const* c = word + 14; *c; ++c)
    if ((*c < '0' || *c > '9') && *c != ',') return false;
  if (std::sscanf(word, "--depth-scene=%5u,%3u%n", &distance, &coverage, &end) != 2 || word[end] != '\0')
    return false;
  if (!DepthSceneValid(distance, coverage)) return false;
  *out = {distance, coverage};
  return true;
}

// The size of the picture every sensor interface of the image takes as
// its frames (`kCameraPattern`'s 64 x 48 when the host names none): the
// front end writes of it what the interface's output DMA is programmed
// for, so a larger picture feeds a channel configured for a larger frame.
// Its depth stays the default pattern's.
inline std::string PatternArg(uint32_t width, uint32_t height) {
  char word[64];
  std::snprintf(word, sizeof word, "--pattern=%u,%u", width, height);
  return word;
}
// The word's size; false when `word` is not such a word, or a side is odd,
// below 16 or past 4096 (the Bayer quads whole, the frame inside what the
// front end's size registers hold).
inline bool PatternParse(char const* word, uint32_t* width, uint32_t* height) {
  if (!word || std::strncmp(word, "--pattern=", 10) != 0) return false;
  uint32_t sides[2] = {0, 0};
  char const* c = word + 10;
  for (unsigned k = 0; k < 2; ++k) {
    if (k == 1 && *c++ != ',') return false;
    if (*c < '0' || *c > '9') return false;
    for (; *c >= '0' && *c <= '9'; ++c) {
      sides[k] = sides[k] * 10 + static_cast<uint32_t>(*c - '0');
      if (sides[k] > 4096) return false;
    }
  }
  if (*c != '\0') return false;
  for (uint32_t side : sides)
    if (side < 16 || side % 2) return false;
  *width = sides[0], *height = sides[1];
  return true;
}

// What the lit scene saw, read by the host over READ_REGISTER (the
// firmware never sees this block): the frames taken, the last one's
// exposure lines and analog gain (8.8) as the sensor's registers held
// them, and its red, green and blue levels (codes; the card's level, about
// which each pixel carries the sensor's noise). The host writes
// (WRITE_REGISTER) the light's level (kLevel, 8.8 of the radiance placed,
// 256 at the start; 0 or more than 0x10000, 256 times, is refused) and its
// colour: the red and the blue share (kRedShare, kBlueShare, in 1/4096 of
// the green's; the placed light's at the start; a share under 0.01 or past
// 100 times the green's is refused). The frames taken after a write are
// lit by the new light.
struct LightSceneBlock {
  static constexpr uint64_t kBase = 0x22BAB0500ull, kSize = 0x24;
  static constexpr uint32_t kFrames = 0x00, kLines = 0x04, kGain = 0x08, kGreen = 0x0C, kRed = 0x10, kBlue = 0x14,
                            kLevel = 0x18, kRedShare = 0x1C, kBlueShare = 0x20;
  static constexpr uint32_t kUnitLevel = 256, kMostLevel = 0x10000;
  static constexpr uint32_t kUnitShare = 4096, kLeastShare = 41, kMostShare = 409600;
};

// What the scene saw, read by the host over READ_REGISTER (the firmware
// never sees this block): the frames taken through it, the last one's
// lens height (signed nanometres from the neutral height) and box radius;
// and the height at which the scene is sharp (signed nanometres), which
// the host may move over WRITE_REGISTER while frames are taken (a value
// outside -500..500 um is refused and the scene stays where it was).
// The last word is the second focus plant's lens height now (FocusPlantArg;
// signed nanometres from its neutral height, 0 without one).
struct FocusSceneBlock {
  static constexpr uint64_t kBase = 0x22BAB0300ull, kSize = 0x14;
  static constexpr uint32_t kFrames = 0x00, kLensNm = 0x04, kRadius = 0x08, kInFocusNm = 0x0C, kPlantLensNm = 0x10;
};

// What the phase scene gave, read by the host over READ_REGISTER (the
// firmware never sees this block): the raw scalers' phase-pair outputs
// written with it, and the last one's lens height (signed nanometres from
// the neutral height) and phase (signed record units); then how many of
// interface 0's frames were exposed (the last one's lens height is the
// one the outputs answer for since).
struct PhaseSceneBlock {
  static constexpr uint64_t kBase = 0x22BAB0600ull, kSize = 0x10;
  static constexpr uint32_t kOutputs = 0x00, kLensNm = 0x04, kPhase = 0x08, kExposed = 0x0C;
};

// The depth scene as the host reads and moves it (READ_REGISTER /
// WRITE_REGISTER; the firmware never sees this block): the depth engine's
// jobs done with the scene and the last one's bin 0 (read only); the
// object's distance and coverage, which the host may change while frames
// are taken (the jobs that complete after it see the new scene). A write
// outside DepthSceneValid's bounds, or with no scene placed, is refused
// and the scene stays as it was.
struct DepthSceneBlock {
  static constexpr uint64_t kBase = 0x22BAB0C00ull, kSize = 0x10;
  static constexpr uint32_t kJobs = 0x00, kBin0 = 0x04, kDistanceMm = 0x08, kCoverage = 0x0C;
};

// What the ISP model's two PIO DMA engines refused, read by the host over
// READ_REGISTER (the firmware never sees this block): the ranges they were
// not given (memory outside the image's, registers outside the ISP) since
// the image started, and the low word of the address engine 1 refused last
// (engine 0's when engine 1 refused none; 0 when neither did). Then the
// host time the model spent on its own work since the image started
// (`isp::ModelTime`) in microseconds: in all (low and high words), and the
// low words of its parts (frames drawn and written by the front end with
// their statistics, engine jobs' pictures and statistics, PIO DMA
// transfers). The last word, which the host also writes, holds the
// sensor interfaces (bit k: interface k) whose sensors send no frame from
// their next go on, as a sensor whose link is lost (bits past the four
// interfaces are refused); 0 lets the frames come again.
struct IspModelBlock {
  static constexpr uint64_t kBase = 0x22BAB0400ull, kSize = 0x20;
  static constexpr uint32_t kPioViolations = 0x00, kLastViolation = 0x04, kModelMicrosLow = 0x08,
                            kModelMicrosHigh = 0x0C, kFrameMicros = 0x10, kJobMicros = 0x14, kPioDmaMicros = 0x18,
                            kHeldInterfaces = 0x1C;
};

// Channel 0's focus and stabilisation actuator (the closed-loop chip on
// bus 0) as the host scripts and reads it (READ_REGISTER / WRITE_REGISTER;
// the firmware never sees this block): kShutdown 1 puts the chip in thermal
// shutdown (its status bit set, neither coil driven, every sensor reading
// 0), 0 takes it out, any other value is refused; reads the state. Then,
// read only, the stage's axis positions and the lens's height (signed
// nanometres from their rest). kOscillation scripts an oscillation riding
// on the stage's X axis from now on: amplitude in um (1-200) in the low
// half, frequency in Hz (1-400) in the high half; 0 ends it; reads the word.
struct ActuatorModelBlock {
  static constexpr uint64_t kBase = 0x22BAB0900ull, kSize = 0x14;
  static constexpr uint32_t kShutdown = 0x00, kStageXNm = 0x04, kStageYNm = 0x08, kLensNm = 0x0C,
                            kOscillation = 0x10;
};

// Channel 0's module carries the stabiliser calibration with the
// oscillation detection on, and its stage's X axis stops at the detector's
// upper edge (CameraImage::StageDetectionPlace).
inline constexpr char kStageDetectionArg[] = "--stage-detection";

// Every sensor keeps streaming between its interface's gos: a frame the
// capture leaves un-armed (a standby frame) still passes the interface,
// its frame start and end raised, nothing written
// (CameraImage::FreeRunningSensorsPlace, isp::FrontEnd::SetFreeRunning).
inline constexpr char kFreeRunningSensorsArg[] = "--free-running-sensors";

}  // namespace host::camera
