// The capture fake's test side: the hardware information and the sensor
// configurations each channel's capture reports (CICBase::HwInfoGet and
// ConfigurationGet copy them out), and whether calls are also logged on the
// image's log as "CIC: Op(args)". Every call is recorded as
// "CICBase::Op(args)"; results are scripted by that name.
#pragma once

#include "camera/ic_base.h"

class CImageCaptureWendo;
class CImageFlow;

namespace camera::fakes {

struct Capture {
  static constexpr unsigned long kChannels = 6;
  static constexpr unsigned long kConfigs = 16;
  static bool echo;
  // The stand-in channel controller probes each channel's focus actuator
  // at its hardware set-up when set (`FocusDiscover`).
  static bool discoverFocus;
  static sCICHwInfo hwInfo[kChannels];
  // Configuration `config` of the channel (context -1).
  static sCICConfigurationGet configs[kChannels][kConfigs];
  // Context-switch configurations 1-4 of the channel (any config).
  static sCICConfigurationGet contexts[kChannels][5];
  static sCICSensorInfo sensorInfo[kChannels];
  static uint32_t frameTime[kChannels];  // microseconds
  static unsigned int current[kChannels];  // ConfigurationCurrentGet
  // The channels' capture filters (`FiltersFrom` takes the flow graph's;
  // null clears them and releases the focus actuators found): StreamingStart puts one frame on the filter's output
  // 0 ("ICOut"), its metadata record in a buffer of the filter's pool 4
  // and the host's metadata buffer of its pool 5; a frame without a host
  // buffer is not sent (counted in framesSkipped).
  static CImageCaptureWendo* filters[kChannels];
  static void FiltersFrom(CImageFlow const* flow);
  // With `discoverFocus`: the channel's focus actuator probed on its
  // capture (both factory lists) and attached to it, once a channel
  // start; released (detached and deleted) when the graph goes.
  static void FocusDiscover(unsigned long channel);
  static void FocusRelease(unsigned long channel);
  static uint64_t framesSent[kChannels];
  static uint64_t framesSkipped[kChannels];
  // With `stream` set, StreamingStart streams instead: the dummy sensor's
  // simulation core times the frames on the kernel's clock and a task of
  // the channel sends each one at its end, numbered from 0, until
  // CaptureStop, which stops the sensor (the frame it closes is sent) and
  // waits for the task. The host metadata is laid out as the capture lays
  // it out (header, frame number, the start-of-frame time code, the main
  // section's sensor and channel, the exposure section), when the buffer
  // holds the layout.
  static bool stream;
  static unsigned long streamConfig;  // the dummy's configuration row
  // With `cameraStream` set, StreamingStart starts the channel's camera
  // instead (the graph's capture, filters/IC) when it has raw buffers (the
  // host's, or the channel's own): a sensor of the stand-in's attached when it has none
  // (the dummy's answers, `rawWidth` x `rawHeight` at 30 frames a second,
  // no core: the front end times the frames after each go; released with
  // the filters), its configuration `streamConfig`; the front end writes
  // each frame into one of its raw buffers.
  // The camera's frames go to an adapter of the channel, which sends each
  // on "ICOut" with the frame history's record in slot 1 and the raw
  // buffer in slot 0 (counted in rawFrames); CaptureStop stops the camera.
  static bool cameraStream;
  static uint16_t rawWidth, rawHeight;
  // A raw line: 16 bits a pixel, 64-byte aligned.
  static uint32_t RawStride() { return (uint32_t{rawWidth} * 2 + 63) / 64 * 64; }
  static uint64_t rawFrames[kChannels];
  static void CameraSensorsRelease();
  // With `cameraStatistics` too, the camera's statistics messages reach the
  // channel's statistics filter through an adapter that adds the frame's
  // size, bank, data source and the capture's ready-to-arm semaphore (the
  // filter takes a frame only with them); a message its pipe refused is
  // counted.
  static bool cameraStatistics;
  static uint64_t statisticsRefused[kChannels];
  static bool Streaming(unsigned long channel);
  // What the sensor commands read: the temperature, the secure sensor's
  // key and its 8 extra bytes, the calibration memory (DeviceNVMGet copies
  // from it), the defect count. DevAccessAllowed is true unless its
  // scripted result is non-zero.
  static int16_t temperature[kChannels];
  static uint8_t key[CICBase::kPublicKeyMax];
  static uint32_t keyLength;
  static uint8_t keyExtra[8];
  static uint8_t nvm[256];
  static uint32_t nvmLength;
  static uint32_t defects;
  static void Reset();
};

}  // namespace camera::fakes
