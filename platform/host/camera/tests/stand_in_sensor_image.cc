// A test image beside tovraisp, never an image of its own: the camera image
// (its main and top, image/main.cc and tovraisp_top.h) with the tests'
// stand-in sensor (camera/fakes/stand_in_sensor.h) on each streaming
// channel whose capture finds no sensor, for the host tests still built
// on a tiny frame (64 x 48 unless the host names the pattern's size), chip
// 0xBEEF, in place of a chip model on a bus.
#include "camera/fakes/stand_in_sensor.h"

namespace {

struct sStandInSensorInstall {
  sStandInSensorInstall() { camera::fakes::StandInSensorRegister(); }
} gStandInSensorInstall;

}  // namespace
