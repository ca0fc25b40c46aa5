// The calibration the image's camera modules carry in their memories, as
// the channels' focus and stabilisation actuators take it.
#pragma once

struct sApsCalData;
struct sOisCalData;

namespace camera::image {

// The position calibration of a closed-loop module whose lens sits 85 um
// above its stop at no current and moves 0.4 um a drive code (2.7293 um a
// milliampere at 6.8233 codes a milliampere), each Hall sensor 8 counts a
// micrometre in opposite directions (the East sensor's sign turned), a
// 70 Hz, Q 15 resonance, no sag, a 4 mm focal length at 25 degrees with
// the lens height 3.941 mm short of the image distance, and
// the scheduled observer (controller 8) as its servo's law.
sApsCalData const* ClosedLoopModuleCalibration();

// The stabiliser calibration of the same module, whose stage moves 0.1 um
// a drive code on each axis (X along the first drive and Hall axis, Y
// along the second, no coupling), each Hall sensor 8 counts a
// micrometre, no offsets: positions are 1/256 um, so 32 a Hall count and
// 25.6 a drive code. Its factory resonances are 75 Hz, Q 6 (X) and 95 Hz,
// Q 9 (Y), its hard stops +-94 um (X) and +-97 um (Y), and its law the
// axis law (controller 9).
sOisCalData const* StageModuleCalibration();

// The same stabiliser with its oscillation detection and dynamic stop
// buffer on (flags 0x40, 0x80), its contact stops at +-14000 (the
// detector's edges at +-17840, 69.69 um, with its band margin) and its
// hard stops at +-30000 (117 um, past the detector's 100 um activation).
sOisCalData const* DetectingStageModuleCalibration();

}  // namespace camera::image
