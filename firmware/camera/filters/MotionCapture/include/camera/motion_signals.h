// The motion capture's window messages to the always-on presence-sensing
// processor: the capture filter's projector announces its pulse windows
// (open, stop armed, ended, closed) through the motion-capture object of
// the running graph, which writes each as a projector state signal (type
// 0xC4, 16-byte payload {u64 system time, u16 2, u8 window, u8 state, u32
// value}) on the depth-projector endpoint's writer ring.
#pragma once

#include <cstdint>

class CIOPRingBuffer;

class CMotionCaptureSignals {
 public:
  // The motion-capture object of the running graph (null when none); the
  // capture filter reaches it through this.
  static inline CMotionCaptureSignals* instance = nullptr;

  CMotionCaptureSignals() = default;
  CMotionCaptureSignals(CMotionCaptureSignals const&) = delete;
  CMotionCaptureSignals& operator=(CMotionCaptureSignals const&) = delete;
  virtual ~CMotionCaptureSignals() = default;

  // The depth-projector endpoint's writer ring, set up by the host's ring
  // set-up (null: the endpoint has no writer).
  void GlimraWriterSet(CIOPRingBuffer* writer) { glimraWriter = writer; }
  CIOPRingBuffer* GlimraWriter() const { return glimraWriter; }

  // The window message; id and state are cut to a byte each. 0 when
  // written; all ones (-1) without a writer ring or when the ring has no
  // room, so the projector treats the window as not announced.
  virtual int SendGlimraSignalToHesker(uint32_t id, uint32_t state, uint32_t value);
  // The projector's start and stop told to the presence-sensing processor
  // (its depth-projector commands 0 and 1: the in-pocket reports asked for
  // while the projector runs). The processor's answer, or -1 when nothing
  // could be sent; here, with no processor behind, -1.
  virtual int PresenceProjectorStart() { return -1; }
  virtual int PresenceProjectorStop() { return -1; }

  uint32_t glimraSignalsSent = 0;
  uint32_t glimraSignalsFailed = 0;

 private:
  CIOPRingBuffer* glimraWriter = nullptr;
  uint16_t glimraSequence = 0;
};
