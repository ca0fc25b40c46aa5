// The channel controller ("MSC") as the camera controller calls it: the
// per-channel work behind the channel state machines (set-up, start, stop,
// tear-down, channel commands), the channel expansion of a record, the
// notifications the channels report, the multi-camera session, and the
// whole-controller steps of a start, a stop, a suspend and a resume. The
// camera controller creates it at power-on through its own
// ControllerCreate and deletes it through ControllerDelete.
#pragma once

#include <cstdint>

class CPipe;
class CNuvoClient;
struct yombleInterProcMsgBuff;

class CDSControllerBase {
 public:
  static constexpr unsigned long kMaxExpansion = 3;

  virtual ~CDSControllerBase() = default;

  // Whole controller.
  virtual int Setup(uint32_t startMask) = 0;
  virtual int Start() = 0;
  virtual int Stop() = 0;
  virtual int TearDown(uint32_t startMask) = 0;
  virtual int Reset() = 0;
  virtual int Resume() = 0;
  virtual void DMAInfo() = 0;
  virtual int Info() = 0;

  // Per channel.
  virtual void ChannelSensorInfoGet(unsigned long channel) = 0;
  virtual int ChannelHardwareSetup(unsigned long channel) = 0;
  virtual bool IsChannelSensorPresent(unsigned long channel) = 0;
  virtual int ChannelSetup(unsigned long channel) = 0;
  virtual int ChannelReset(unsigned long channel, int mode) = 0;
  virtual int ChannelStart(unsigned long channel) = 0;
  virtual int ChannelStop(unsigned long channel, bool standby) = 0;
  virtual int ChannelTearDown(unsigned long channel) = 0;
  virtual void NotificationPipeInstall(unsigned long channel, CPipe* pipe) = 0;

  // Runs one channel command of `length` bytes on the channel at offset 8;
  // 0, 1 (not accepted) or another failure code.
  virtual int ChannelCommand(uint8_t* record, uint32_t length, uint32_t* replyLength, uint32_t* disposition,
                             bool forced) = 0;
  // The channels a channel command is meant for (at most kMaxExpansion),
  // in the order they run; their number.
  virtual unsigned long MultiChannelCommandCheck(uint8_t const* record, uint32_t length, unsigned long* channels) = 0;

  virtual int NotificationAckProcess(unsigned long channel, int code) = 0;
  // The pool manager's look at a give of buffers before it goes to the
  // host: 0 lets it go, any other value keeps it back (its block freed).
  // This controller lets every give go.
  virtual int BuffersToHost(yombleInterProcMsgBuff const*) { return 0; }
  virtual void ContextSwitchNotificaiton(unsigned long channel, void const* payload) = 0;
  virtual int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) = 0;

  // The multi-camera session.
  virtual void SetMultiCamBit(unsigned long channel, uint32_t mask, bool on) = 0;
  virtual void EnableMultiCamSession(bool on, uint8_t const* record) = 0;
  // rates[c] for each channel c of `mask` (the caller's table holds an entry
  // for each); `channelCount` is the session's number of channels, kept
  // with the mask as the multi-camera count and mask.
  virtual void MaxDataRateGet(uint32_t mask, unsigned long channelCount, uint64_t* rates) = 0;
  virtual void ProcessMulitCamZoomCommand(uint8_t const* record, bool const* notStreaming) = 0;
  virtual int ProcessMultiCamSessionStatusCommand(uint8_t* record) = 0;
  virtual void SetPreviewFrameRate(uint32_t rate) = 0;
  virtual void SetStatsMaster(unsigned long channel, uint32_t mode) = 0;
  // The neural-accelerator client, or null.
  virtual CNuvoClient* NuvoClient() = 0;
  // Parks a channel's lens through the flow graph's lens controller: its
  // status, 0 when there is no lens controller.
  virtual unsigned int LensSuspend(unsigned long) { return 0; }

  bool printEnabled = false;
};
