// The channels' captures as the image runs them: the flow graph's captures
// (`CImageCaptureWendo`) serve the capture calls (camera/ic_base.h) through
// the capture port (camera/ic_capture_port.h) while the graph lives; each
// channel's camera streams into its raw buffers, its outputs as the graph
// bound them (its frames on "ICOut" to the frame history with their record
// and the host's metadata, its statistics to the statistics filters); each
// channel's focus actuator is probed on its bus once the graph has set up
// the channel's hardware.
//
// A capture call no capture serves goes to the port behind: in the image,
// the port of the calls nothing serves, which counts each, logs it as
// "CIC: Op: nothing serves it" and refuses it (`CICBasePort::kNoPort`; 0
// for the sizes and times, false for the access check).
#pragma once

#include <cstdint>

class CICBasePort;
class CImageSensor;
class CImageCaptureWendo;
class CImageFlowWendo;
struct sApsCalData;
struct sOisCalData;

namespace camera::image {

// What a component call that reaches no object of the image answers: -1,
// refused, as the capture port refuses a call no capture serves
// (`CICBasePort::kNoPort`) and the controller's ports refuse theirs; the
// host sees it as its command's status. Each such call is counted and
// logged, so that what a board lacks is seen.
constexpr int kUnservedStatus = -1;
// One such call (`tag` its component's short name, "AE", "CIC", ...):
// counted, logged as "AE: Op: nothing serves it"; kUnservedStatus.
int Unserved(char const* tag, char const* operation);
// The calls that reached nothing since the image started.
uint64_t UnservedCalls();

struct Captures {
  static constexpr unsigned long kChannels = 6;
  // Each served call logged as "CIC: Op(channel, ...) served by BackWide:
  // status s".
  static bool echo;
  // The graph (`FiltersFrom`) and its captures (null clears them, releases
  // the focus actuators found and the stand-in sensors made).
  static CImageFlowWendo* graph;
  static CImageCaptureWendo* filters[kChannels];
  static void FiltersFrom(CImageFlowWendo* flow);
  // The captures in front of `behind` (the port each call a capture has no
  // command for goes on to; null: the port of the calls nothing serves), or
  // `behind` alone.
  static void CapturesInFront(bool on, CICBasePort* behind = nullptr);
  // The port of the capture calls nothing serves.
  static CICBasePort* NothingServes();

  // The channels' cameras stream (each into its raw buffers, the host's or
  // the channel's own) when set, in their configuration `streamConfig`
  // unless the host selected one. `rawWidth` x `rawHeight` is the size of
  // the sensor interfaces' picture, the size a stand-in sensor offers.
  static bool cameraStream;
  static uint16_t rawWidth, rawHeight;
  static unsigned long streamConfig;
  // What makes a stand-in sensor for a streaming channel whose capture
  // found none, once a channel (null, as in the image: none; the channel's
  // camera then has no sensor to stream). Only tests register one
  // (camera/fakes/stand_in_sensor.h); each made is deleted with the graph.
  using SensorMake = CImageSensor* (*)();
  static SensorMake standInSensor;
  // A raw line: 16 bits a pixel, 64-byte aligned.
  static uint32_t RawStride() { return (uint32_t{rawWidth} * 2 + 63) / 64 * 64; }
  // The channels (bit c: channel c) left to the capture's own discovery:
  // no stand-in sensor even when one is registered; their capture probes
  // the board's factory rows on its bus at power-on.
  static uint32_t discoveryChannels;
  // The configuration the host selected on a channel (-1: none yet), which
  // its stream starts with in place of `streamConfig`.
  static int32_t hostConfig[kChannels];
  static unsigned long StreamConfigOf(unsigned long channel);

  // With `discoverFocus`: the channel's focus actuator probed on its
  // capture (both factory lists) and attached to it, once a channel
  // start; released (detached and deleted) when the graph goes.
  static bool discoverFocus;
  static void FocusDiscover(unsigned long channel);
  static void FocusRelease(unsigned long channel);
  // The position and stabiliser calibration of the channel's camera module
  // (null: the module has none), handed to the actuator `FocusDiscover`
  // finds, as the module's memory gives them.
  static sApsCalData const* focusCalibration[kChannels];
  static sOisCalData const* stabiliserCalibration[kChannels];

  // Whether the channel's camera streams now (has raw buffers), its
  // stream's start and stop outside the port.
  static bool CameraStreams(unsigned long channel);
  static bool CameraStreamStart(unsigned long channel);
  static void CameraStreamStop(unsigned long channel, int timeout);
  static bool CameraStreaming(unsigned long channel);
  static void CameraSensorsRelease();
};

}  // namespace camera::image
