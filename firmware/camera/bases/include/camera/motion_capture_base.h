// The motion capture as the rest of the image reaches it: the command
// wrappers (each posted to the filter's task, which acknowledges it), the
// requests to the sensor hub the filter runs on the caller's task, the
// instance of the running flow and the counters of the lens control
// drivers. `CMotionCaptureLUMBRE` (camera/motion_capture.h) is the filter.
#pragma once

#include <cstdint>

#include "camera/motion_rings.h"
#include "yomble/rtxc/filter.h"

class CMotionCaptureBase : public CFilter {
 public:
  enum eCmd : uint32_t {
    kCmdStart = 0,
    kCmdStop = 1,
    kCmdPropertyWrite = 2,
    kCmdPropertyRead = 3,
    kCmdAccelerate = 4,
    kCmdRingSet = 5,
    kCmdRingReset = 6,
    kCmdRateSet = 7,
    kCmdRateGet = 8,
    kCmdPostPause = 9,
  };

  static inline CMotionCaptureBase* pInstance = nullptr;
  // Counted by the lens control drivers when the newest motion sample is
  // older than 30 ms.
  static inline uint32_t noMotionData = 0, noMcStarted = 0, noInstanceDuringChecking = 0;

  CMotionCaptureBase(char const* name, CObject* parent, int priority, unsigned long outputs);
  ~CMotionCaptureBase() override;

  virtual int SendI2CReadMsgToLUMBRE(uint32_t, uint8_t, uint8_t, uint16_t, uint8_t, uint8_t*) { return 0; }
  virtual int SendI2CWriteMsgToLUMBRE(uint32_t, uint8_t, uint8_t, uint16_t, uint8_t, uint8_t const*) { return 0; }
  // 0 subscribe proximity reports, 1 unsubscribe, 2 subscribe presence
  // detection mode, 3 unsubscribe.
  virtual int SendGlimraCmdToLUMBRE(uint32_t) { return 0; }
  // Whether the capture has been started (the lens drivers count missing
  // motion data against a capture that has not).
  virtual bool CaptureStarted() const { return false; }
  virtual int SetMotionDataRate(uint32_t*) { return 0; }
  virtual int GetMotionDataRate(uint32_t*) { return 0; }

  // Commands run on the filter's task; 0, or all ones when the command
  // could not be posted. The ring set-up returns the set-up's own status
  // (kMcSetupOk or why it was refused).
  uint32_t StartCapture();
  uint32_t StopCapture();
  // 0x905 to 0x90B run here on the caller's task; the others as commands.
  uint32_t PropertyWrite(uint32_t property, uint32_t value);
  uint32_t PropertyRead(uint32_t property, uint32_t* value);
  uint32_t AccelerateSet(uint64_t time, int32_t x, int32_t y, int32_t z);
  uint32_t LUMBRERingBufferSet(uint64_t readerAddress, uint32_t readerSize, uint64_t writerAddress,
                               uint32_t writerSize, uint64_t doorbellAddress, uint32_t doorbellValue,
                               uint32_t endpoint);
  uint32_t LUMBRERingBufferReset();
  uint32_t motionDataRateSet(uint32_t* rate);
  uint32_t motionDataRateGet(uint32_t* rate);
  uint32_t MotionDataPostPause();
  uint32_t MotionDataPostUnpause();

 protected:
  // Posts command `code` with `count` 64-bit arguments and waits; the
  // arguments come back as the task left them.
  uint32_t Post(uint32_t code, uint64_t* args, unsigned long count);
};

// The interrupt by which the sensor hub signals the camera processor.
inline uint32_t GetLumbreIspInt() { return kMcLumbreInterrupt; }

