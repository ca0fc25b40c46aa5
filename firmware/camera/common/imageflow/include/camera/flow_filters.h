// The filters of a camera channel's flow graph as the flow graph calls
// them: every filter is an IO object with input pins fed by pipes, output
// pins that post to pipes and buffer-pool slots, addressed by (channel,
// port, pin) on the filters that serve several channels and by pin alone
// on the per-channel ones; started and stopped as a whole and per
// channel. The graph creates them, binds their pins, starts and stops
// them and deletes them; nothing here knows what a filter computes.
//
// The capture pairs (`CImageCaptureWendoDualPrime` / `...Front`, filters/IC/
// Wendo: two channels' `CImageCaptureWendo` cameras on one task each), the
// lens controller, the front-end statistics filter (`CFEStatWendo`, filters/FEStat), the frame
// history (`CTimeMachineFilter`, filters/TimeMachine), the colour and
// infrared auto exposure and the white balance (`CAEVelmor`, `CAEVelmorIR`,
// `CAWBVelmor`, filters/Algorithm/3A), the contrast focus
// (`CAFVelmor`, filters/Algorithm/AF), the tone curve (`CToneCurve`,
// filters/Algorithm/ToneCurve), the lens shading (`CLSC2`,
// filters/Algorithm/LSC), the phase-detection focus (`CPDAF`,
// filters/Algorithm/3A/pdaf), the depth filter (`CPDEProc`, filters/PDE),
// the sink (`CSyncSinkFilter`, filters/VFlow), the blur measure (`CBlurM`,
// filters/Algorithm/AF), the face detection and the attention detection
// (`CFDDcnProcWendo`, `CDcnAttnWendo`, filters/DCN),
// the depth histogram (`CDepthHistProc`, filters/Algorithm/DepthHist), the
// finger-occlusion detection (`FOD`, filters/Algorithm/FingerOcclusionDetection),
// the local tone mapping (`CLTMWendo`, filters/Algorithm/LTM), the keypoints
// (`CKeypointWendo`, filters/Algorithm/Keypoint), each channel's vision
// resize (`CVisionResizeFilterWendo`, filters/VisionProc) and the AI camera
// (`CAICamProcAnfd1`, filters/ZERaz), the motion capture (`CMotionCaptureLUMBRE`,
// filters/MotionCapture), the algorithm control (`CAlgoControlWendo`,
// filters/AlgoControl), the video and still flows (`CVideoFlowFilter`,
// filters/VFlow) and the visual-inertial odometry (`CVioFilterWendo`,
// filters/VIO) are the real filters, and the
// algorithm control's block proxies and statistics configuration facades are its real objects
// (`camera/flow_algo_blocks.h`, its links to the flows and the engine
// `camera/flow_algo_link.h`); each channel's ISP engine client is the engine's own
// (`CIspEngineClientWendo`, IspEngine/Wendo), and so is the engine agent of the host's
// general processes (`CIspEngineAgentWendo`, IspEngine/agent). The other filters' own code is written in their owners'
// folders; until it is, the camera's fakes (testing/fakes) implement these
// classes: each keeps its pins, records its starts, stops and named
// operations, and releases what reaches its pins.
#pragma once

#include <cstdint>

#include "camera/ic_capture_wendo.h"
#include "camera/motion_capture.h"
#include "yomble/rtxc/filter.h"

class CBuffer;
class CBufferPool;
class CPipe;

class CFlowFilter : public CMultiFilter {
 public:
  // The pin layout of a filter class.
  struct sShape {
    unsigned long channels, inPorts, inPins, outPorts, outPins, pools;
  };
  // Per-channel filters (one channel, one port).
  static constexpr sShape kSingle = {1, 1, 16, 1, 8, 4};
  // Filters serving every channel.
  static constexpr sShape kMulti = {6, 2, 14, 1, 18, 28};

  CFlowFilter(char const* name, CObject* parent, int priority, sShape const& shape, char const* kind, uint64_t a,
              uint64_t b, uint64_t c);
  ~CFlowFilter() override;

  // Binding null parts a pin: 0, or 0xFFFFFFFF for a pin outside the
  // filter's layout.
  unsigned int BindInput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindOutput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindBufferPool(unsigned long channel, unsigned long port, unsigned long pin, CBufferPool* pool);
  unsigned int BindInput(unsigned long pin, CPipe* pipe) { return BindInput(0, 0, pin, pipe); }
  unsigned int BindOutput(unsigned long pin, CPipe* pipe) { return BindOutput(0, 0, pin, pipe); }
  unsigned int BindBufferPool(unsigned long pin, CBufferPool* pool) { return BindBufferPool(0, 0, pin, pool); }

  unsigned int Start() override;
  unsigned int Stop() override;
  unsigned int ChannelStart(unsigned long channel);
  unsigned int ChannelStop(unsigned long channel, int timeout = 1500);
  bool ChannelIsStarted(unsigned long channel) const;
  // A filter's own operation the graph calls by name (resets, bank modes,
  // flushes, enables): recorded; its scripted result (0 by default).
  int Op(char const* operation, uint64_t a = 0, uint64_t b = 0);
  // A query answering a value (configurations, sizes, enables).
  uint64_t Query(char const* operation, uint64_t channel = 0);

  // What a pin holds now.
  CPipe* InputAt(unsigned long channel, unsigned long port, unsigned long pin) const;
  CPipe* OutputAt(unsigned long channel, unsigned long port, unsigned long pin) const;
  CBufferPool* PoolAt(unsigned long channel, unsigned long port, unsigned long pin) const;
  CPipe* InputAt(unsigned long pin) const { return InputAt(0, 0, pin); }
  CPipe* OutputAt(unsigned long pin) const { return OutputAt(0, 0, pin); }
  CBufferPool* PoolAt(unsigned long pin) const { return PoolAt(0, 0, pin); }
  char const* Kind() const { return kind; }
  bool Running() const { return running; }

  // What reached the filter's pins (every message is released at once).
  uint64_t FramesIn() const { return framesIn; }

 protected:
  void Record(char const* operation, uint64_t channel, int64_t a, bool withA) const;
  // Messages a real filter posted on an input pipe, on the fake's task.
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;

  sShape shape;
  char const* kind;
  bool running = false;
  uint8_t started[6] = {};
  uint64_t framesIn = 0;
};

// The filter classes the newest generation's graph creates; the
// constructor's arguments after the priority are the class's own.
#define CAMERA_FLOW_FILTER_CLASS(Class, Shape)                                                         \
  class Class : public CFlowFilter {                                                                  \
   public:                                                                                            \
    Class(char const* name, CObject* parent, int priority, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) \
        : CFlowFilter(name, parent, priority, Shape, #Class, a, b, c) {}                             \
  };

#undef CAMERA_FLOW_FILTER_CLASS
