#include "camera/motion_capture_base.h"

#include "yomble/logger.h"
#include "yomble/rtxc/message.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;

}  // namespace

// --- The base: command wrappers ---------------------------------------------------

CMotionCaptureBase::CMotionCaptureBase(char const* name, CObject* parent, int priority, unsigned long outputs)
    : CFilter(name, parent, priority, 1, outputs, 1) {
  pInstance = this;
}

CMotionCaptureBase::~CMotionCaptureBase() {
  if (pInstance == this) pInstance = nullptr;
}

uint32_t CMotionCaptureBase::Post(uint32_t code, uint64_t* args, unsigned long count) {
  sCIOObjectCmd record;
  CmdBuild(&record, CmdSequenceNext(), static_cast<int32_t>(code), static_cast<uint32_t>(count * sizeof(uint64_t)));
  for (unsigned long i = 0; i < count; ++i) record.ArgSet(i * sizeof(uint64_t), args[i]);
  if (Cmd(&record, -1) != 0) return kFail;
  for (unsigned long i = 0; i < count; ++i) args[i] = record.Arg(i * sizeof(uint64_t));
  return static_cast<uint32_t>(args[0]);
}

uint32_t CMotionCaptureBase::StartCapture() {
  uint64_t a[1] = {0};
  return Post(kCmdStart, a, 1);
}

uint32_t CMotionCaptureBase::StopCapture() {
  uint64_t a[1] = {0};
  return Post(kCmdStop, a, 1);
}

uint32_t CMotionCaptureBase::AccelerateSet(uint64_t time, int32_t x, int32_t y, int32_t z) {
  uint64_t a[5] = {0, time, uint64_t(uint32_t(x)), uint64_t(uint32_t(y)), uint64_t(uint32_t(z))};
  return Post(kCmdAccelerate, a, 5);
}

uint32_t CMotionCaptureBase::LUMBRERingBufferSet(uint64_t readerAddress, uint32_t readerSize, uint64_t writerAddress,
                                                 uint32_t writerSize, uint64_t doorbellAddress, uint32_t doorbellValue,
                                                 uint32_t endpoint) {
  uint64_t a[8] = {0, readerAddress, readerSize, writerAddress, writerSize, doorbellAddress, doorbellValue, endpoint};
  return Post(kCmdRingSet, a, 8);
}

uint32_t CMotionCaptureBase::LUMBRERingBufferReset() {
  uint64_t a[1] = {0};
  return Post(kCmdRingReset, a, 1);
}

uint32_t CMotionCaptureBase::motionDataRateSet(uint32_t* rate) {
  uint64_t a[2] = {0, rate ? *rate : 0};
  return Post(kCmdRateSet, a, 2);
}

uint32_t CMotionCaptureBase::motionDataRateGet(uint32_t* rate) {
  uint64_t a[2] = {0, 0};
  uint32_t const r = Post(kCmdRateGet, a, 2);
  if (r == 0 && rate) *rate = static_cast<uint32_t>(a[1]);
  return r;
}

uint32_t CMotionCaptureBase::MotionDataPostPause() {
  uint64_t a[2] = {0, 1};
  return Post(kCmdPostPause, a, 2);
}

uint32_t CMotionCaptureBase::MotionDataPostUnpause() {
  uint64_t a[2] = {0, 0};
  return Post(kCmdPostPause, a, 2);
}

uint32_t CMotionCaptureBase::PropertyRead(uint32_t property, uint32_t* value) {
  uint64_t a[3] = {0, property, value ? *value : 0};
  uint32_t const r = Post(kCmdPropertyRead, a, 3);
  if (r == 0 && value) *value = static_cast<uint32_t>(a[2]);
  return r;
}

uint32_t CMotionCaptureBase::PropertyWrite(uint32_t property, uint32_t value) {
  switch (property) {
    case 0x905: {
      uint8_t data = 0;
      int const r = SendI2CReadMsgToLUMBRE(0, 0, 0x33, static_cast<uint16_t>(value), 1, &data);
      CLogger::Print("SendI2CReadMsgToLUMBRE() return = %d, readData = %d\n", r, data);
      return 0;
    }
    case 0x906: {
      uint8_t const data = static_cast<uint8_t>(value);
      int const r = SendI2CWriteMsgToLUMBRE(0, 0, 0x33, 0x88, 1, &data);
      CLogger::Print("SendI2CWriteMsgToLUMBRE() return = %d, writeData = %d\n", r, data);
      return 0;
    }
    case 0x907: {
      int const r = SendGlimraCmdToLUMBRE(value == 1 ? 0 : 1);
      CLogger::Print(value == 1 ? "LUMBRE sub. hesker report. ret %x\n" : "LUMBRE unsub. hesker report. ret %x\n",
                     r);
      return 0;
    }
    case 0x908: {
      int const r = SendGlimraCmdToLUMBRE(value == 1 ? 2 : 3);
      CLogger::Print(value == 1 ? "LUMBRE sub. hesker detection mode. ret %x\n"
                                : "LUMBRE unsub. hesker detection mode. ret %x\n",
                     r);
      return 0;
    }
    case 0x909: {
      int const level = DbgLevelGet();
      DbgLevelSet(50);
      uint8_t data = 0;
      int r = SendI2CReadMsgToLUMBRE(0, 0, 0x33, static_cast<uint16_t>(value), 1, &data);
      CLogger::Print("SendI2CReadMsgToLUMBRE() return = %d, readData = %d\n", r, data);
      data = static_cast<uint8_t>(value);
      r = SendI2CWriteMsgToLUMBRE(0, 0, 0x33, 0x88, 1, &data);
      CLogger::Print("SendI2CWriteMsgToLUMBRE() return = %d, writeData = %d\n", r, data);
      DbgLevelSet(level);
      return 0;
    }
    case 0x90A: {
      uint32_t rate = value;
      int const r = SetMotionDataRate(&rate);
      CLogger::Print("SetMotionDataRate() return = %d, writeData = %d\n", r, value);
      return 0;
    }
    case 0x90B: {
      uint32_t rate = 0;
      int const r = GetMotionDataRate(&rate);
      CLogger::Print("GetMotionDataRate() return = %d, readData = %d\n", r, rate);
      return 0;
    }
    default: {
      uint64_t a[3] = {0, property, value};
      return Post(kCmdPropertyWrite, a, 3);
    }
  }
}

