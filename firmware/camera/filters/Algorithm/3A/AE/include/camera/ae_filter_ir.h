// The auto-exposure filter of the infrared camera that works with the face
// projector. It keeps the colour filter's frame road and state machine
// (use case 1: of four channels only the infrared channel has state) and
// adds its own engine (`CAEAFEIR`), the face-capture flows (`CAEIRFlow`:
// authentication, enrollment, attention, authentication with 3D coaching,
// started and stopped by the host), projector repeat sequences, and the
// data words to capture on the channel's output pipe (projector streaming,
// projector session, capture-start settings).
//
// Inputs of the infrared channel: pin 0 the statistics frame (the colour
// road), pin 1 the exposure ratio, pin 2 the GMC done notification, pin 3
// the face result (shared metadata with its face block). Outputs are 8944
// bytes: the colour record, then the infrared extension.
//
// Commands 40 (bracketing), 62 (flow start), 63 (flow stop) and 72
// (projector repeat sequence) are this filter's; every other id goes to
// the colour filter's table. A refused request answers 0xFFFFFFFF.
#pragma once

#include <cstdint>

#include "camera/ae_engine_ir.h"
#include "camera/ae_filter.h"
#include "camera/ae_ir_flow.h"

class CBuffer;
struct _clkblk;

class CAEVelmorIR : public CAEVelmor, private CAEIRFlowHost {
 public:
  // The task's stack: the infrared engine's frame step runs on it.
  static constexpr unsigned long kStackSize = 8192;
  static constexpr uint32_t kUseCase = 1;
  // Input pins of a channel.
  static constexpr unsigned long kPinFrame = 0, kPinRatio = 1, kPinGMCDone = 2, kPinFaces = 3;
  // Where the face input's shared metadata keeps its face block's offset,
  // and the block's layout.
  static constexpr uint32_t kFaceBlockOffsetAt = 160, kFaceCountAt = 4, kFaceEntriesAt = 8, kFaceEntrySize = 44,
                            kFaceEntriesMax = 16;
  // The motion coprocessor's command path (its commands 2 at a flow's
  // start and 3 at its stop): 0 sent, otherwise not. Without one the
  // commands are skipped.
  using GlimraSender = int (*)(void* context, uint32_t command);

  // The filter's task is made here, waiting on its timer's semaphore.
  CAEVelmorIR(char const* name, CObject* parent, int priority, unsigned long irChannel, uint32_t useCase);
  ~CAEVelmorIR() override;

  // The engine, the flow, the timer and the task were all made.
  bool Ready() const { return ready; }
  void SetGlimraSender(GlimraSender sender, void* context) { glimra = sender, glimraContext = context; }
  // The camera controller's channel start (`value` from the capture's
  // projector settings; half of it is the default exposure).
  void CaptureStartInit(unsigned long channel, unsigned int value) override;
  using CObject::Info;
  int Info() const override;

  // Views for the flow graph and tests.
  CAEIRFlow* Flow() const { return flow; }
  CAEAFEIR* EngineIR() const { return engine; }
  unsigned long IRChannel() const { return irChannel; }

 protected:
  sCommand CommandFind(unsigned long id) override;
  void Stopped() override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long SignalProcessor(long signal) override;

  bool RequestOutputBuffer(unsigned long ch) override;
  bool RunProcess(unsigned long ch, sAEFrameRecord const* meta, bool overrideLock, bool skip,
                  uint8_t captureType) override;
  void ProcessRepeatSequence(unsigned long ch, sAEFrameRecord const* meta, sCIspMetaDataSharedAE* host) override;
  // Faces come from input pin 3 instead.
  void ProcessFDInput(unsigned long, sAEFrameRecord const*) override {}
  void CounterReset(sCAERec* r) override;
  void PostExposureControlProcess(unsigned long ch, sAEFrameRecord const* meta, bool notProcessed) override;
  void PreExposureControlProcess(unsigned long ch, sAEFilterOutput* out) override;
  void EngineMetaData(unsigned long ch, sAEFrameRecord const* meta, sCIspMetaDataSharedAE* host) override;
  sAEMetaDataIRExt* IRExtension(unsigned long ch) override;
  // The face result on pin 3: the first flagged face of its face block.
  void ProcessFDInput(unsigned long ch, CBuffer* buffer);

 private:
  friend struct AEIRFilterCommands;

  // The flow's host.
  void DataWords(uint32_t const* words, unsigned count) override;
  int GlimraCommand(uint32_t command) override;
  void BracketingStart(sAEBracketingParams const& request) override;
  bool InBracketing() const override;
  void RepeatSequenceStart(sAEProjectorRepeatSequenceParams const& params) override;
  uint32_t OperationMode() const override;
  void TimerStart(uint32_t ms) override;
  void TimerStop() override;
  uint64_t TimeCode() override;

  sCAERec* IRRec() const { return irChannel < channelsN ? recs[irChannel] : nullptr; }
  // The frame's rate in 8.8 frames per second, from its lines.
  uint32_t FrameRate(sAEFrameRecord const* meta) const;

  unsigned long irChannel;
  CAEAFEIR* engine = nullptr;
  CAEIRFlow* flow = nullptr;
  _clkblk* flowTimer = nullptr;
  long timerSignal = 0;
  bool ready = false;
  GlimraSender glimra = nullptr;
  void* glimraContext = nullptr;
  sAEProjectorRepeatSequenceParams repeatParams{};
};
