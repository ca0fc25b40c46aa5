// The image capture of a channel as the channel controller calls it: the
// sensor's hardware information and configurations, the capture's output
// set-up and its own properties. Every operation names the channel it acts
// on and returns 0 on success.
#pragma once

#include <cstdint>

// A rectangle in pixels.
struct sBTRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct sRectSize {
  uint16_t width = 0, height = 0;
};

// The hardware information of a channel's capture (the fields the channel
// controller reads).
struct sCICHwInfo {
  uint8_t sensorPresent = 0;
  uint8_t oisPresent = 0;
  uint8_t strobePresent = 0;
  uint32_t strobePeriod = 0;  // strobe period word
  uint32_t splitPdSize = 0;
  uint32_t sbsHwMode = 0;  // side-by-side hardware mode word
  uint16_t colorCalRatio[2] = {};
  uint8_t valid = 0;  // the record holds the hardware's answer
  uint32_t mode = 0;  // the hardware mode word (1: the depth-assisted exposure path)
};

// The sensor information of a channel as the flow graph caches it.
struct sCICSensorInfo {
  uint8_t present = 0;
  uint32_t reserved = 0;
  uint8_t afHistory = 0;
  uint8_t flagB = 0;
  uint32_t kind = 0;
  uint8_t flagD = 0;
};

// One configuration of the channel's sensor as the capture reports it.
struct sCICConfigurationGet {
  uint16_t lineLength = 0;   // pixel-clock counts per line
  uint32_t frameLength = 0;  // lines per frame at the maximum frame rate
  uint32_t pixelClock = 0;   // pixel-clock counts per second
  uint16_t rawSize[2] = {};
  uint16_t outputSize[2] = {};         // sensor output
  uint16_t captureOutputSize[2] = {};  // capture output
  uint8_t binningFactors[2] = {};
  uint16_t gainLimit = 0;
  uint16_t maxFrameRate = 0, minFrameRate = 0;  // 8.8 frames per second
  uint16_t configIndex = 0;
  uint32_t contextSwitchConfigNumber = 0xFFFF;
  uint8_t splitPdEnabled = 0, sifrEnabled = 0;
  uint16_t aeConfigIndex = 0;
  uint32_t fpcBufferSize = 0, afeBufferSize = 0;  // the capture's common FPC and AFE buffers
};

class CICBase {
 public:
  static int HwInfoGet(unsigned long channel, sCICHwInfo* info, bool refresh);
  static int ConfigurationSet(unsigned long channel, unsigned int config, bool apply);
  // `context` -1 for the configuration itself, 1-4 for its context-switch
  // configurations.
  static int ConfigurationGet(unsigned long channel, int config, sCICConfigurationGet* out, int context);
  static int CaptureConfig(unsigned long channel, uint16_t width, uint16_t height, sBTRect const* crop,
                           uint16_t outWidth, uint16_t outHeight, bool apply);
  static int QudraFullResCaptureEnable(unsigned long channel, int mode);
  static int InitExposureTimeSet(unsigned long channel, unsigned int microseconds, bool apply);
  static int HighFPSAFConfig(unsigned long channel, bool on);
  static int PreviewScalerSet(unsigned long channel, uint8_t scaler);
  static int StreamingModeSet(unsigned long channel, int mode, bool apply);
  static int ProcWindowSizeSet(unsigned long channel, int window, sBTRect const* rect, sRectSize const* size);
  // The identities of the set file loaded on the channel.
  static int SetfileInfoSet(unsigned long channel, uint32_t a, uint32_t b);
  static int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  static int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  // Streaming, as the flow graph drives it.
  static int SensorInfoGet(unsigned long channel, sCICSensorInfo* info);
  static int ConfigurationCurrentGet(unsigned long channel, unsigned int* config);
  static int RegisterBankOpModeSet(unsigned long channel, int mode);
  static int StreamingStart(unsigned long channel);
  static int PostStreamingStart(unsigned long channel);
  static int CaptureStop(unsigned long channel, int timeout);
  // The sensor's frame time in microseconds (0 without a sensor).
  static uint32_t FrameTimeGet(unsigned long channel);
};
