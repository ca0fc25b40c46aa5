// The stand-in sensor of the tests whose channels stream without a sensor
// model on a bus: the dummy's answers, every configuration
// `Captures::rawWidth` x `Captures::rawHeight` at 30 frames a second
// (chip 0xBEEF), without a bus or a core of its own (the front end times
// the frames after each go). The image has none: a test registers it as
// the captures' `standInSensor` (a test's flow graph, a test image's top).
#pragma once

class CImageSensor;

namespace camera::fakes {

// A new stand-in sensor (the captures delete it with the graph).
CImageSensor* StandInSensorMake();
// `StandInSensorMake` registered as the captures' stand-in sensor.
void StandInSensorRegister();

}  // namespace camera::fakes
