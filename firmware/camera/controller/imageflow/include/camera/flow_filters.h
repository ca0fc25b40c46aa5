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
// general processes (`CIspEngineAgentWendo`, IspEngine/agent).
#pragma once

#include "camera/ic_capture_wendo.h"
#include "camera/motion_capture.h"
