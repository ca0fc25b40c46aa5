// The end-stop clamp of the closed-loop focus drivers: the servo's target
// held between a bottom and a top clamp that the driver learns while the
// loop runs.
//
// A first-order model of the lens, y = 0.7267 y' + 0.1367 (d' + d) from the
// drive d, follows the output. Once the output has stayed within one
// micrometre for the required count of samples, the residual (output - y)
// is weighed in; when it stays outside 3 um with a spread below 2 um the
// lens sits on a stop the model does not know: near the bottom (output
// below 50 um) the bottom clamp is learnt 10 um above it, near the top
// (above 150 um) the top clamp 10 um below it, each once until the mode is
// set again. A residual that wanders (spread of 2 um or more) extends the
// wait while extensions are left, else counts an event.
//
// Positions are 24.8 micrometres. Mode 0 passes the target unchanged;
// modes 1 and 2 clamp, mode 2 starting from wide clamps (-110 and 470 um)
// with both stops armed. The chips differ in a few rules, given at
// construction.
#pragma once

#include <cstdint>

namespace focus_common {

class EndStopClamp {
 public:
  struct Rules {
    // Mode 2's required sample count and extension base.
    uint16_t armedWindow;
    // The bottom is learnt only from a negative residual and the top only
    // from a positive one.
    bool signedResidual;
    // The largest learnt top above the bottom clamp (0: no bound); the top
    // must lie more than 110 um above the bottom in every case.
    int32_t topSpanMax;
    // The learnt stop is taken from the truncated residual (else the
    // residual as it is, the sum truncated).
    bool truncatedResidual;
  };

  static constexpr int32_t kTop = 115200, kBottom = -25600;             // 450 and -100 um
  static constexpr int32_t kArmedTop = 120320, kArmedBottom = -28160;  // 470 and -110 um

  explicit EndStopClamp(Rules const& r) : rules(r) {}

  // Stores the mode and prints the mode line; mode 2 arms both stops and
  // widens the clamps, mode 0 forgets the extensions made.
  void ModeSet(int mode);
  int Mode() const { return mode; }
  // The target z with the drive d of this sample: z itself in mode 0,
  // else z held between the clamps.
  int32_t Compute(int32_t z, int32_t drive);

  int32_t Bottom() const { return bottom; }
  int32_t Top() const { return top; }
  bool BottomArmed() const { return bottomArmed; }
  bool TopArmed() const { return topArmed; }
  uint16_t Events() const { return events; }
  uint16_t ExtensionsMade() const { return extensionsMade; }

 private:
  Rules rules;
  int mode = 0;
  int32_t bottom = kBottom, top = kTop;
  double model = 0.0, residual = 0.0, minimum = 0.0, maximum = 0.0;
  int32_t lastDrive = 0;
  int32_t out[2] = {};  // the last clamped position and the one before
  uint16_t settle = 0, required = 60, extensionBase = 60, extensionsAllowed = 0, extensionsMade = 0;
  bool bottomArmed = true, topArmed = true, inModel = false, inModelBefore = false;
  uint16_t events = 0;
};

// The rules of the AD5844, AD5843 and ROHM64305 (mode 2 waits 10 samples,
// signed residuals, no span bound) and of the AD5842 (60 samples, either
// sign, the top at most 410 um above the bottom, truncated residual).
inline constexpr EndStopClamp::Rules kSignedClampRules = {10, true, 0, false};
inline constexpr EndStopClamp::Rules kAd5842ClampRules = {60, false, 104959, true};

}  // namespace focus_common
