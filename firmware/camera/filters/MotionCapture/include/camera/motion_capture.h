// The motion-capture filter: the camera side of the exchange with the
// sensor hub over the rings of its three endpoints (0 motion data, 1
// control, 2 depth projector).
//
// The host announces each endpoint's rings (`LUMBRERingBufferSet`, checked
// by McCheckRingSetup before any ring is made); the reader rings' interrupt
// (line 103) signals the endpoint's semaphore and the filter's task reads
// the ring. Motion samples become `sMotionDataMeta` records that go to
// `CMotionService` and, while capture runs and posting is not paused, in a
// buffer of pool 0 to every bound output. A 3-second timer, restarted by
// every sample, counts silences.
//
// Requests (rate, I2C, projector commands and signals) run on the caller's
// task: each stream takes its sequence number under its own lock, writes
// under the writer ring's lock and waits on its reply semaphore, which the
// filter's task signals when a reply with the request's sequence and type
// arrives. A request made on the filter's own task reads the ring itself
// while it waits.
#pragma once

#include <cstdint>

#include "camera/motion_capture_base.h"
#include "camera/motion_pass.h"
#include "camera/motion_rings.h"
#include "camera/motion_signals.h"
#include "rtxc/rtxc.h"

class CIOPRingBuffer;

class CMotionCaptureLUMBRE : public CMotionCaptureBase, public CMotionCaptureSignals {
 public:
  static inline CMotionCaptureLUMBRE* instance = nullptr;
  static constexpr unsigned long kStack = 4096;
  static constexpr uint32_t kNoMotionMs = 3000;
  static constexpr int kRateTicks = 1000, kI2CReadTicks = 5, kI2CWriteTicks = 1000, kGlimraTicks = 5;

  // `outputs`: the flow's camera channels plus 4. `initWriterRings`: this
  // side lays out the writer rings' control blocks (the hub does otherwise).
  CMotionCaptureLUMBRE(char const* name, CObject* parent, int priority, unsigned long outputs = 8,
                       bool initWriterRings = false);
  ~CMotionCaptureLUMBRE() override;

  int SendI2CReadMsgToLUMBRE(uint32_t bus, uint8_t option, uint8_t address, uint16_t reg, uint8_t count,
                             uint8_t* data) override;
  // -1 for more than 128 bytes (the request's data field).
  int SendI2CWriteMsgToLUMBRE(uint32_t bus, uint8_t option, uint8_t address, uint16_t reg, uint8_t count,
                              uint8_t const* data) override;
  int SendGlimraCmdToLUMBRE(uint32_t command) override;
  int SetMotionDataRate(uint32_t* rate) override;
  int GetMotionDataRate(uint32_t* rate) override;
  // The projector state signal: 0 when written; -1 without a projector
  // writer ring or when the ring has no room.
  int SendGlimraMsgToLUMBRE(uint8_t id, uint8_t state, uint32_t value);
  int SendGlimraSignalToHesker(uint32_t id, uint32_t state, uint32_t value) override;
  int PresenceProjectorStart() override { return SendGlimraCmdToLUMBRE(0); }
  int PresenceProjectorStop() override { return SendGlimraCmdToLUMBRE(1); }

  using CObject::Info;
  int Info() const override;

  // For the interrupt path and tests.
  CIOPRingBuffer* Reader(uint32_t endpoint) const { return endpoint < kMcEndpoints ? readers[endpoint] : nullptr; }
  CIOPRingBuffer* Writer(uint32_t endpoint) const { return endpoint < kMcEndpoints ? writers[endpoint] : nullptr; }
  SEMA EndpointSemaphore(uint32_t endpoint) const { return endpoint < kMcEndpoints ? signals[endpoint] : 0; }
  bool Ready() const { return endpointReady; }

  sMcMotionEndpoint const& Motion() const { return motion; }
  sMcControlEndpoint const& Control() const { return control; }
  sMcGlimraEndpoint const& Glimra() const { return glimra; }
  uint32_t StartReceiving() const { return startReceiving; }
  bool CaptureStarted() const override { return startReceiving != 0; }
  uint32_t FailedSendReport(unsigned long output) const {
    return failedSendReport && output < OutputCount() ? failedSendReport[output] : 0;
  }
  uint32_t LogFlag() const { return logFlag; }
  bool PostPaused() const { return postPause; }
  sHeskerState const& LatestPresence() const { return latestPresence; }
  float const* HostAcceleration() const { return hostAcceleration; }
  uint32_t NoMotionTimeouts() const { return noMotionTimeouts; }
  uint32_t PostsMade() const { return postsMade; }

 protected:
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long replyLength, void* args) override;
  unsigned long SignalProcessor(long sema) override;

 private:
  enum { kSigMotion = 0, kSigControl = 1, kSigGlimra = 2, kSigNoMotion = 3, kSignals = 4 };
  enum { kReplyRateSet, kReplyRateGet, kReplyI2CRead, kReplyI2CWrite, kReplyGlimra, kReplies };
  enum {
    kLockRateSet,
    kLockRateGet,
    kLockI2CRead,
    kLockI2CWrite,
    kLockGlimraCmd,
    kLockGlimraMsg,
    kLockMotionWriter,
    kLockControlWriter,
    kLockGlimraWriter,
    kLocks
  };

  uint32_t RingSet(sMcRingSetup const& setup);
  void RingReset();
  void MotionPass();
  void ControlPass();
  void GlimraPass();
  void Output(sMotionDataMeta const& record);
  static void RecordSink(void* context, sMotionDataMeta const& record);
  static void PresenceSink(void* context, sHeskerState const& state);
  // Waits for `done` (set by the pass of `endpoint`) up to `ticks`: on the
  // reply semaphore, or, on the filter's own task, by reading the ring.
  bool WaitReply(int reply, uint32_t endpoint, bool const volatile* done, int ticks);
  bool OnOwnTask() const;
  uint32_t PropertyCommand(uint32_t property, uint32_t* value, bool write);
  int Rate(bool set, uint32_t* rate);
  int I2C(bool write, uint32_t bus, uint8_t option, uint8_t address, uint16_t reg, uint8_t count, uint8_t* data);

  CIOPRingBuffer* readers[kMcEndpoints] = {};
  CIOPRingBuffer* writers[kMcEndpoints] = {};
  // The set-up each endpoint's rings were made from (while it has rings).
  sMcRingSetup setups[kMcEndpoints] = {};
  SEMA signals[kSignals] = {};
  SEMA replies[kReplies] = {};
  RESOURCE locks[kLocks] = {};
  _clkblk* timer = nullptr;
  unsigned signalsTaken = 0;
  bool resourcesOk = false;
  bool endpointReady = false;
  bool initedWriteRinbBuffer;
  sMcMotionEndpoint motion;
  sMcControlEndpoint control;
  sMcGlimraEndpoint glimra;
  uint32_t startReceiving = 0;
  bool postPause = false;
  uint32_t* failedSendReport = nullptr;
  uint32_t logFlag = 0;
  uint64_t lastTsOfInputMotion = 0;
  float hostAcceleration[3] = {};
  sHeskerState latestPresence = {};
  uint16_t motionSequence = 0, controlSequence = 0, glimraCmdSequence = 0;
  uint32_t noMotionTimeouts = 0, postsMade = 0;
};
