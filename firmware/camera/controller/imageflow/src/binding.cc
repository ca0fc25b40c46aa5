// Joining a channel's pipes and pools to its filters' pins, and parting
// them again; the controller's own pipes and host-lent pools; the
// switchable parts (statistics routing, AI camera, face detection).
#include <cstring>
#include <initializer_list>

#include "camera/image_flow.h"
#include "camera/video_flow_filter.h"
#include "camera/algo_control_wendo.h"
#include "camera/isp_engine_agent.h"
#include "camera/ae_filter.h"
#include "camera/ae_filter_ir.h"
#include "camera/dcn/dcn_attn_proc.h"
#include "camera/awb_filter.h"
#include "camera/pdaf_filter.h"
#include "camera/ic_capture_dual.h"
#include "camera/ic_capture_stub.h"
#include "camera/af_filter.h"
#include "camera/blurm_filter.h"
#include "camera/dcn/fd_dcn_proc.h"
#include "camera/sync_sink_filter.h"
#include "camera/lsc_filter.h"
#include "camera/time_machine_filter.h"
#include "pde/pde_proc.h"
#include "camera/tone_curve.h"
#include "camera/dpc_filter.h"
#include "camera/ltm_filter.h"
#include "camera/keypoint.h"
#include "camera/vision_resize_filter.h"
#include "camera/vio_filter.h"
#include "camera/zeraz/ai_cam_proc.h"
#include "camera/festat_filter.h"
#include "camera/fod.h"
#include "camera/lens_controller.h"
#include "yomble/rtxc/pipe.h"

namespace {
unsigned long Partner(unsigned long ch) { return ch == 0 ? 1 : 0; }
}  // namespace

// The last binding of a pin wins: PDAF in 0/0 ends on "AlgoOutFPCAFE",
// PDE in 0/0 on "VFlowTMRscl".
unsigned int CImageFlowWendo::ICInputBind(unsigned long ch, unsigned long pin, CPipe* pipe) {
  unsigned long local;
  if (CImageCaptureWendoPair* wrapper = WrapperOf(ch, &local)) return wrapper->BindInput(local, 0, pin, pipe);
  return CImageFlow::ICInputBind(ch, pin, pipe);
}

void CImageFlowWendo::Bind3AControlLoop(unsigned long ch) {
  CImageFlow::Bind3AControlLoop(ch);
  sImageFlowChannel& d = chDescr[ch];
  CPipe*** p = d.pipe;
  if (!depthChannelFlag && d.hAF) d.hAF->BindOutput(ch, 0, 1, nullptr);
  WithAE(d, [&](auto* f) {
    f->BindInput(ch, 0, 0, p[FILTER_FESTAT][0]);
    sCICHwInfo hw;
    if (CICBase::HwInfoGet(ch, &hw, false) == 0 && hw.valid && hw.mode == 1) f->BindInput(ch, 0, 2, p[FILTER_PDEPROC][4]);
  });
  if (d.hAF) d.hAF->BindInput(ch, 0, 0, p[FILTER_FESTAT][1]);
  if (d.hAWB) d.hAWB->BindInput(ch, 0, 0, p[FILTER_FESTAT][2]);
  if (pdaf) pdaf->BindInput(ch, 0, 0, p[FILTER_ALGOCONTROL][3]);
  if (d.hLSC) d.hLSC->BindInput(1, p[FILTER_FESTAT][5]);
  if (algoControl) {
    algoControl->BindInput(ch, 1, 11, p[FILTER_FOD][0]);
    algoControl->BindInput(ch, 1, 1, p[FILTER_AWB][1]);
  }
  // The finger-occlusion filter takes the channel's companion statistics
  // (the statistics filter's "Stat2FOD": a synchronised pair's frame, its
  // statistics and record) and gives its result on "FOD2Algo".
  if (hFOD && ch < kFODChannels) {
    hFOD->BindInput(ch, 0, 0, p[FILTER_FESTAT][6]);
    hFOD->BindOutput(ch, 0, 0, p[FILTER_FOD][0]);
  }
}

void CImageFlowWendo::BindFEStatPrimary(unsigned long ch) {
  sImageFlowChannel& d = chDescr[ch];
  CFEStatWendo* fes = chDescrWendo[ch].hFEStat;
  CPipe*** p = d.pipe;
  if (d.hIC) {
    d.hIC->BindOutput(ch, 0, 1, p[FILTER_IC][1]);
    d.hIC->BindBufferPool(ch, 0, 6, d.pool[FILTER_IC][6]);
  }
  if (fes) fes->BindInput(0, p[FILTER_IC][1]);
  if (d.hAWB) d.hAWB->BindInput(ch, 0, 0, p[FILTER_FESTAT][2]);
  if (fes)
    for (unsigned long k : {0ul, 1ul, 2ul, 4ul, 5ul, 3ul, 6ul}) fes->BindOutput(k, p[FILTER_FESTAT][k]);
  if (algoControl) algoControl->BindOutput(ch, 0, 6, p[FILTER_ALGOCONTROL][6]);
}

void CImageFlowWendo::BindFEStatSecondary(unsigned long ch, bool secondary, bool second) {
  if (ch >= channelCount || !chDescr[ch].pipe) return;
  sImageFlowChannel& d = chDescr[ch];
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  if (w.dualStat && !secondary && d.hIC) {
    d.hIC->BindOutput(ch, 0, 2, nullptr);
    d.hIC->BindBufferPool(ch, 0, 7, nullptr);
    if (d.hAWB) d.hAWB->BindInput(ch, 0, 1, nullptr);
  }
  w.dualStat = secondary;
  w.dualStatSecond = second;
  if (!secondary) {
    if (d.hIC) d.hIC->BindOutput(ch, 0, 2, nullptr);
    return;
  }
  unsigned long const p = Partner(ch);
  if (p >= channelCount || !chDescr[p].pool) return;
  sImageFlowChannel& pd = chDescr[p];
  CFEStatWendo* pfes = chDescrWendo[p].hFEStat;
  if (pd.hIC) {
    pd.hIC->BindOutput(p, 0, 1, nullptr);
    pd.hIC->BindBufferPool(p, 0, 6, nullptr);
  }
  if (pfes)
    for (unsigned long k : {0ul, 1ul, 4ul, 3ul}) pfes->BindOutput(k, nullptr);
  if (pd.hAWB) pd.hAWB->BindInput(p, 0, 0, nullptr);
  if (pfes) pfes->BindInput(0, d.pipe[FILTER_IC][2]);
  if (d.hIC) {
    d.hIC->BindOutput(ch, 0, 2, d.pipe[FILTER_IC][2]);
    d.hIC->BindBufferPool(ch, 0, 7, pd.pool[FILTER_IC][6]);
  }
}

void CImageFlowWendo::DualStatBindingReset(unsigned long ch) {
  unsigned long const p = Partner(ch);
  if (p >= channelCount) return;
  sImageFlowChannel& pd = chDescr[p];
  if (pd.hIC) {
    pd.hIC->BindOutput(p, 0, 2, nullptr);
    pd.hIC->BindBufferPool(p, 0, 7, nullptr);
  }
  if (pd.hAWB) pd.hAWB->BindInput(p, 0, 1, nullptr);
}

void CImageFlowWendo::BindFE(unsigned long ch) {
  sImageFlowChannel& d = chDescr[ch];
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  CPipe*** p = d.pipe;
  CBufferPool*** q = d.pool;
  if (w.hFEStat) {
    w.hFEStat->BindBufferPool(0, q[FILTER_FESTAT][0]);
    w.hFEStat->BindBufferPool(1, q[FILTER_FESTAT][1]);
  }
  BindFEStatPrimary(ch);
  // The capture's second statistics output has a consumer only with the
  // channel's secondary statistics (the partner's statistics filter):
  // without them it is parted, so that the capture never waits for a
  // filter that does not read it.
  if (!w.dualStat && d.hIC) d.hIC->BindOutput(ch, 0, 2, nullptr);
  if (CTimeMachineFilter* tm = timeMachine) {
    for (unsigned long k = 0; k <= 2; ++k) tm->BindBufferPool(ch, 0, k, q[FILTER_TIMEMACHINE][k]);
    tm->BindInput(ch, 0, 0, p[FILTER_IC][0]);
    tm->BindInput(ch, 0, 4, p[FILTER_VISRESIZE][0]);
    tm->BindInput(ch, 0, 5, p[FILTER_VISRESIZE][1]);
    tm->BindOutput(ch, 0, 0, p[FILTER_TIMEMACHINE][0]);
    tm->BindOutput(ch, 0, 4, p[FILTER_TIMEMACHINE][4]);
    tm->BindOutput(ch, 0, 1, p[FILTER_TIMEMACHINE][1]);
    tm->BindOutput(ch, 0, 5, p[FILTER_TIMEMACHINE][5]);
    tm->BindOutput(ch, 0, 6, p[FILTER_TIMEMACHINE][6]);
  }
  if (CPDEProc* pde = hPDEProc) {
    for (unsigned long k = 0; k <= 11; ++k) pde->BindBufferPool(ch, 0, k, q[FILTER_PDEPROC][k]);
    pde->BindInput(ch, 0, 0, p[FILTER_TIMEMACHINE][5]);
    pde->BindInput(ch, 0, 0, p[FILTER_VIDEOFLOW][3]);
    pde->BindOutput(ch, 0, 0, p[FILTER_PDEPROC][0]);
    pde->BindOutput(ch, 0, 1, p[FILTER_PDEPROC][1]);
    pde->BindOutput(ch, 0, 4, p[FILTER_PDEPROC][4]);
  }
  if (CAlgoControlWendo* algo = algoControl) {
    algo->BindInput(ch, 1, 6, p[FILTER_TIMEMACHINE][0]);
    algo->BindInput(ch, 0, 4, p[FILTER_VIDEOFLOW][1]);
    if (stillFlow) {
      algo->BindInput(ch, 0, 5, p[FILTER_STILLFLOW][1]);
      if (hPDEProc) hPDEProc->BindInput(ch, 0, 3, p[FILTER_STILLFLOW][3]);
    }
    algo->BindInput(ch, 1, 0, p[FILTER_TIMEMACHINE][2]);
    algo->BindInput(ch, 1, 2, p[FILTER_DPC][0]);
  }
  ICInputBind(ch, 9, p[FILTER_PDEPROC][1]);
  if (CAlgoControlWendo* algo = algoControl) {
    for (unsigned long k = 0; k <= 17; ++k) algo->BindOutput(ch, 0, k, p[FILTER_ALGOCONTROL][k]);
    for (unsigned long k = 0; k <= 4; ++k) algo->BindBufferPool(ch, 0, k, q[FILTER_ALGOCONTROL][k]);
  }
  if (CVideoFlowFilter* vf = videoFlow) {
    for (unsigned long k = 0; k <= 27; ++k) vf->BindBufferPool(ch, 0, k, q[FILTER_VIDEOFLOW][k]);
    vf->BindInput(ch, 0, 0, p[FILTER_ALGOCONTROL][1]);
    vf->BindInput(ch, 0, 1, p[FILTER_ISPENGINE][0]);
    vf->BindInput(ch, 0, 2, stillFlow ? p[FILTER_STILLFLOW][2] : nullptr);
    for (unsigned long k = 0; k <= 6; ++k) vf->BindOutput(ch, 0, k, p[FILTER_VIDEOFLOW][k]);
    vf->BindOutput(ch, 0, 5, nullptr);
  }
  if (CVideoFlowFilter* sf = stillFlow) {
    for (unsigned long k = 0; k <= 27; ++k) sf->BindBufferPool(ch, 0, k, q[FILTER_STILLFLOW][k]);
    sf->BindInput(ch, 0, 0, p[FILTER_ALGOCONTROL][5]);
    sf->BindInput(ch, 0, 1, p[FILTER_ISPENGINE][1]);
    for (unsigned long k = 0; k <= 6; ++k) sf->BindOutput(ch, 0, k, p[FILTER_STILLFLOW][k]);
    sf->BindOutput(ch, 0, 5, nullptr);
  }
  if (hUserAgent) {
    hUserAgent->BindInput(ch, 0, 0, p[FILTER_TIMEMACHINE][4]);
    hUserAgent->BindOutput(ch, 0, 0, p[FILTER_USERAGENT][0]);
  }
  if (CVisionResizeFilterWendo* vr = w.hVisionRes) {
    vr->BindInput(0, p[FILTER_IC][8]);
    for (unsigned long k = 0; k <= 2; ++k) vr->BindBufferPool(k, q[FILTER_VISRESIZE][k]);
    vr->BindOutput(0, p[FILTER_VISRESIZE][0]);
  }
}

void CImageFlowWendo::UnbindFE(unsigned long ch) {
  sImageFlowChannelWendo& w = chDescrWendo[ch];
  if (CFEStatWendo* fes = w.hFEStat) {
    fes->BindInput(0, nullptr);
    fes->BindBufferPool(0, nullptr);
    fes->BindBufferPool(1, nullptr);
    for (unsigned long k = 0; k <= 6; ++k) fes->BindOutput(k, nullptr);
  }
  if (CTimeMachineFilter* tm = timeMachine) {
    for (unsigned long k = 0; k <= 5; ++k) tm->BindInput(ch, 0, k, nullptr);
    for (unsigned long k = 0; k <= 2; ++k) tm->BindBufferPool(ch, 0, k, nullptr);
  }
  if (CAlgoControlWendo* algo = algoControl) {
    for (unsigned long k = 0; k <= 17; ++k) algo->BindOutput(ch, 0, k, nullptr);
    for (unsigned long k = 0; k <= 13; ++k) {
      algo->BindInput(ch, 0, k, nullptr);
      algo->BindInput(ch, 1, k, nullptr);
    }
    for (unsigned long k = 0; k <= 4; ++k) algo->BindBufferPool(ch, 0, k, nullptr);
  }
  for (CVideoFlowFilter* flow : {videoFlow, stillFlow}) {
    if (!flow) continue;
    for (unsigned long k = 0; k <= 6; ++k) flow->BindOutput(ch, 0, k, nullptr);
    for (unsigned long k = 0; k <= 2; ++k) flow->BindInput(ch, 0, k, nullptr);
    for (unsigned long k = 0; k <= 27; ++k) flow->BindBufferPool(ch, 0, k, nullptr);
  }
  if (hPDEProc)
    for (unsigned long k = 0; k <= 5; ++k) hPDEProc->BindInput(ch, 0, k, nullptr);
  if (hPDEProc)
    for (unsigned long k = 0; k <= 11; ++k) hPDEProc->BindBufferPool(ch, 0, k, nullptr);
  if (hUserAgent) {
    hUserAgent->BindInput(ch, 0, 0, nullptr);
    hUserAgent->BindOutput(ch, 0, 0, nullptr);
  }
  if (timeMachine)
    for (unsigned long k = 0; k <= 6; ++k) timeMachine->BindOutput(ch, 0, k, nullptr);
  if (CVisionResizeFilterWendo* vr = w.hVisionRes) {
    vr->BindInput(0, nullptr);
    for (unsigned long k = 0; k <= 2; ++k) vr->BindBufferPool(k, nullptr);
    vr->BindOutput(0, nullptr);
    vr->BindOutput(1, nullptr);
  }
  if (CFDDcnProcWendo* fd = hFDDcnProc) {
    fd->BindInput(ch, 0, 0, nullptr);
    fd->BindInput(ch, 0, 1, nullptr);
    fd->BindOutput(ch, 0, 0, nullptr);
    fd->BindOutput(ch, 0, 1, nullptr);
  }
  if (CDcnAttnWendo* ad = hADDcnProc) {
    ad->BindInput(ch, 0, 0, nullptr);
    ad->BindInput(ch, 0, 1, nullptr);
    ad->BindOutput(ch, 0, 0, nullptr);
    ad->BindOutput(ch, 0, 1, nullptr);
  }
  ICInputBind(ch, 9, nullptr);
}

void CImageFlowWendo::BindToneCurve(unsigned long ch) {
  sImageFlowChannel& d = chDescr[ch];
  CPipe*** p = d.pipe;
  if (algoControl) algoControl->BindOutput(ch, 0, 4, p[FILTER_ALGOCONTROL][4]);
  if (CToneCurve* tc = d.hGammaCurve) {
    tc->BindInput(0, p[FILTER_ALGOCONTROL][4]);
    tc->BindOutput(0, p[FILTER_GAMMACURVE][0]);
    tc->BindOutput(1, p[FILTER_GAMMACURVE][1]);
    tc->BindBufferPool(0, d.pool[FILTER_GAMMACURVE][0]);
  }
  if (algoControl) algoControl->BindInput(ch, 1, 3, p[FILTER_GAMMACURVE][0]);
}

void CImageFlowWendo::UnbindToneCurve(unsigned long ch) {
  if (CToneCurve* tc = chDescr[ch].hGammaCurve) {
    tc->BindInput(0, nullptr);
    tc->BindOutput(0, nullptr);
    tc->BindOutput(1, nullptr);
    tc->BindBufferPool(0, nullptr);
  }
}

void CImageFlowWendo::BindLTM(unsigned long ch) {
  sImageFlowChannel& d = chDescr[ch];
  if (CLTMWendo* ltm = d.hLTM) {
    ltm->BindInput(0, d.pipe[FILTER_FESTAT][4]);
    ltm->BindInput(1, d.pipe[FILTER_ALGOCONTROL][0]);
    ltm->BindOutput(0, d.pipe[FILTER_LTM][0]);
    // The filter's one output buffer a frame comes from its "ltmPool"
    // (the unbinding parts pool 0 as well).
    ltm->BindBufferPool(0, d.pool[FILTER_LTM][0]);
  }
  if (timeMachine) timeMachine->BindInput(ch, 0, 2, d.pipe[FILTER_LTM][0]);
}

void CImageFlowWendo::UnbindLTM(unsigned long ch) {
  if (CLTMWendo* ltm = chDescr[ch].hLTM) {
    ltm->BindInput(0, nullptr);
    ltm->BindInput(1, nullptr);
    ltm->BindOutput(0, nullptr);
    ltm->BindBufferPool(0, nullptr);
  }
}

void CImageFlowWendo::BindDpc(unsigned long ch) {
  sImageFlowChannel& d = chDescr[ch];
  if (CDPCVelmorQuib* dpc = d.hDpc) {
    dpc->BindInput(0, d.pipe[FILTER_ALGOCONTROL][2]);
    dpc->BindOutput(0, d.pipe[FILTER_DPC][0]);
    dpc->BindBufferPool(0, d.pool[FILTER_DPC][0]);
  }
}

void CImageFlowWendo::UnbindDpc(unsigned long ch) {
  if (CDPCVelmorQuib* dpc = chDescr[ch].hDpc) {
    dpc->BindInput(0, nullptr);
    dpc->BindOutput(0, nullptr);
    dpc->BindBufferPool(0, nullptr);
  }
}

void CImageFlowWendo::BindVision(unsigned long ch) {
  CPipe*** p = chDescr[ch].pipe;
  if (algoControl) {
    algoControl->BindOutput(ch, 0, 12, p[FILTER_ALGOCONTROL][12]);
    algoControl->BindOutput(ch, 0, 13, p[FILTER_ALGOCONTROL][13]);
    algoControl->BindOutput(ch, 0, 17, p[FILTER_ALGOCONTROL][17]);
    algoControl->BindInput(ch, 1, 12, p[FILTER_KEY][0]);
  }
  if (hPDEProc) hPDEProc->BindInput(ch, 0, 1, p[FILTER_VIDEOFLOW][2]);
  if (hKeypoint) {
    hKeypoint->BindInput(ch, 0, 0, p[FILTER_ALGOCONTROL][17]);
    hKeypoint->BindOutput(ch, 0, 0, p[FILTER_KEY][0]);
    hKeypoint->BindBufferPool(ch, 0, 0, chDescr[ch].pool[FILTER_KEY][0]);
  }
}

void CImageFlowWendo::UnbindVision(unsigned long ch) {
  if (algoControl)
    for (unsigned long k : {12ul, 13ul, 17ul}) algoControl->BindOutput(ch, 0, k, nullptr);
  if (hPDEProc) hPDEProc->BindInput(ch, 0, 1, nullptr);
  if (hKeypoint) {
    hKeypoint->BindInput(ch, 0, 0, nullptr);
    hKeypoint->BindOutput(ch, 0, 0, nullptr);
    hKeypoint->BindBufferPool(ch, 0, 0, nullptr);
  }
}

// The sink's input 4 takes the still flow's frames ("SFlowFrameOut"): a
// still goes to the host as it comes. Its input 5 takes the engine agent's
// results ("UserAgent2Sink"): a general-process request's buffers go back
// to the host through it.
void CImageFlowWendo::BindSink(unsigned long ch) {
  if (!sink) return;
  sink->BindInput(ch, 0, 0, chDescr[ch].pipe[FILTER_VIDEOFLOW][0]);
  sink->BindInput(ch, 0, 4, stillFlow ? chDescr[ch].pipe[FILTER_STILLFLOW][0] : nullptr);
  sink->BindInput(ch, 0, 5, chDescr[ch].pipe[FILTER_USERAGENT] ? chDescr[ch].pipe[FILTER_USERAGENT][0] : nullptr);
}

void CImageFlowWendo::UnbindSink(unsigned long ch) {
  if (!sink) return;
  for (unsigned long input : {0ul, 4ul, 5ul}) sink->BindInput(ch, 0, input, nullptr);
}

void CImageFlowWendo::BindZeRaz(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].pipe) return;
  chDescr[ch].zeRazBound = 1;
  if (!hZERazProc) return;
  hZERazProc->BindInput(ch, 0, 0, chDescr[ch].pipe[FILTER_VIDEOFLOW][4]);
  hZERazProc->BindOutput(ch, 0, 0, nullptr);
  CBufferPool** fd = chDescr[ch].pool[FILTER_BEFDPROC];
  hZERazProc->BindBufferPool(ch, 0, 0, fd ? fd[0] : nullptr);
}

void CImageFlowWendo::UnbindZeRaz(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].zeRazBound) return;
  chDescr[ch].zeRazBound = 0;
  if (!hZERazProc) return;
  hZERazProc->BindInput(ch, 0, 0, nullptr);
  hZERazProc->BindOutput(ch, 0, 0, nullptr);
  hZERazProc->BindBufferPool(ch, 0, 0, nullptr);
}

int CImageFlowWendo::Bind(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].pipe) return -1;
  sImageFlowChannel& d = chDescr[ch];
  CPipe*** p = d.pipe;
  Bind3AControlLoop(ch);
  BindFE(ch);
  BindToneCurve(ch);
  BindLTM(ch);
  BindDpc(ch);
  BindVision(ch);
  if (CBlurM* blur = chDescrWendo[ch].hBlurM) {
    if (d.hAF) d.hAF->BindInput(ch, 0, 3, p[FILTER_BLURM][0]);
    blur->BindInput(0, p[FILTER_VIDEOFLOW][6]);
    blur->BindOutput(0, p[FILTER_BLURM][0]);
  }
  BindSink(ch);
  if (ch < 4 && hLensController) {
    if (d.hIC) d.hIC->BindOutput(ch, 0, 9, p[FILTER_IC][9]);
    hLensController->BindInput(ch, 0, 0, p[FILTER_IC][9]);
    hLensController->BindInput(ch, 0, 3, p[FILTER_AF][1]);
    if (descrCommon && descrCommon->motionCaptureOutuPipe)
      hLensController->BindInput(ch, 0, 1, descrCommon->motionCaptureOutuPipe[channelCount + ch]);
  }
  return 0;
}

int CImageFlowWendo::Unbind(unsigned long ch) {
  if (ch >= channelCount || !chDescr[ch].pipe) return -1;
  sImageFlowChannel& d = chDescr[ch];
  UnbindSink(ch);
  UnbindFE(ch);
  UnbindZeRaz(ch);
  UnbindToneCurve(ch);
  UnbindLTM(ch);
  UnbindDpc(ch);
  UnbindVision(ch);
  if (CBlurM* blur = chDescrWendo[ch].hBlurM) {
    if (d.hAF) d.hAF->BindInput(ch, 0, 3, nullptr);
    blur->BindInput(0, nullptr);
    blur->BindOutput(0, nullptr);
  }
  Unbind3AControlLoop(ch);
  if (d.hLSC) d.hLSC->BindInput(1, nullptr);
  if (algoControl) {
    algoControl->BindInput(ch, 1, 11, nullptr);
    algoControl->BindInput(ch, 1, 1, nullptr);
  }
  if (hFOD && ch < kFODChannels) {
    hFOD->BindInput(ch, 0, 0, nullptr);
    hFOD->BindOutput(ch, 0, 0, nullptr);
  }
  if (ch < 4 && hLensController)
    for (unsigned long k : {1ul, 3ul, 0ul}) hLensController->BindInput(ch, 0, k, nullptr);
  return 0;
}

int CImageFlowWendo::BindDynamicBufferPool(unsigned long ch, unsigned long id, CBufferPool* pool) {
  if (ch >= channelCount || !chDescr[ch].pool) return 0;
  CBufferPool*** q = chDescr[ch].pool;
  auto put = [&](unsigned long slot, unsigned long entry) {
    if (q[slot] && entry < kPoolEntries[slot]) q[slot][entry] = pool;
  };
  bool const still = stillFlow != nullptr;
  switch (id) {
    case 1: put(FILTER_VIDEOFLOW, 0); break;
    case 2: put(FILTER_BEFDPROC, 0); break;
    case 4: put(FILTER_IC, 6); break;
    case 5: put(FILTER_STILLFLOW, 19); put(FILTER_VIDEOFLOW, 19); break;
    case 6: put(FILTER_VIDEOFLOW, 3); break;
    case 7: put(still ? FILTER_STILLFLOW : FILTER_VIDEOFLOW, 2); break;
    case 9: put(FILTER_VIDEOFLOW, 1); break;
    case 12: case 13: case 14: case 15: put(FILTER_PDEPROC, id - 12); break;
    case 16: put(FILTER_PDEPROC, 6); break;
    case 17: put(FILTER_PDEPROC, 4); break;
    case 18: case 25: break;
    case 19: put(still ? FILTER_STILLFLOW : FILTER_VIDEOFLOW, 5); break;
    case 20: put(still ? FILTER_STILLFLOW : FILTER_VIDEOFLOW, 4); break;
    case 21: put(FILTER_VISRESIZE, 2); break;
    case 22: if (still) put(FILTER_STILLFLOW, 25); break;
    case 23: if (still) put(FILTER_STILLFLOW, 26); break;
    case 24: put(FILTER_VIO, 0); break;
    case 28: put(FILTER_PDEPROC, 9); break;
    default: return CImageFlow::BindDynamicBufferPool(ch, id, pool);
  }
  return 0;
}

unsigned int CImageFlowWendo::BindInput(unsigned long ch, unsigned long input, CPipe* pipe) {
  if (ch >= channelCount) return 0;
  switch (input) {
    case 0: return CImageFlow::BindInput(ch, 0, pipe);
    case 2: return hUserAgent ? hUserAgent->BindInput(ch, 0, 0, pipe) : 0;
    case 3: return timeMachine ? timeMachine->BindInput(ch, 0, 1, pipe) : 0;
    case 4: return hUserAgent ? hUserAgent->BindInput(ch, 0, 1, pipe) : 0;
    default: return 0;
  }
}

unsigned int CImageFlowWendo::FDEnable(unsigned long ch, uint32_t mask) {
  if (ch >= channelCount || !chDescr[ch].pipe) return 0;
  sImageFlowChannel& d = chDescr[ch];
  if ((mask & 1) && !d.fdEnabled && d.fdAllowed) {
    d.fdEnabled = 1;
    if (d.hIC) d.hIC->FaceDetectionSet(true);
    if (fdActiveCnt == 0) AllocateFDMapPool();
    if (algoControl) algoControl->FDEnable(ch, true);
    fdActiveCnt++;
  }
  if ((mask & 2) && hPDEProc) {
    if (hFDDcnProc) hFDDcnProc->PropertyWrite(CFDDcnProcWendo::kChannel, 0x1808, 1);
    if (hADDcnProc) hADDcnProc->PropertyWrite(CDcnAttnWendo::kChannel, 0x1908, 1);
    hPDEProc->BindOutput(ch, 0, 2, d.pipe[FILTER_PDEPROC][2]);
    return hPDEProc->BindOutput(ch, 0, 3, d.pipe[FILTER_PDEPROC][3]);
  }
  return 0;
}

unsigned int CImageFlowWendo::FDDisable(unsigned long ch, uint32_t mask) {
  if (ch >= channelCount) return 0;
  sImageFlowChannel& d = chDescr[ch];
  if ((mask & 1) && d.fdEnabled) {
    d.fdEnabled = 0;
    if (d.hIC) d.hIC->FaceDetectionSet(false);
    if (algoControl) algoControl->FDEnable(ch, false);
    if (--fdActiveCnt == 0) FreeFDMapPool();
  }
  if ((mask & 2) && hPDEProc) {
    hPDEProc->BindOutput(ch, 0, 2, nullptr);
    return hPDEProc->BindOutput(ch, 0, 3, nullptr);
  }
  return 0;
}

// --- Flow connections between the rear channels -------------------------------

unsigned int CImageFlowWendo::MakeFlowConnection(unsigned long ch, int type, bool viaAlgo, bool still) {
  if (ch >= channelCount || !chDescr[ch].pipe) return 0;
  unsigned long const p = Partner(ch);
  bool const partner = p < channelCount && chDescr[p].pipe;
  sImageFlowChannel& d = chDescr[ch];
  CPipe*** pipes = d.pipe;
  CFEStatWendo* fes = chDescrWendo[ch].hFEStat;
  unsigned int status = 0;
  if (type == 2 && partner) {
    if (chDescr[p].hAWB) chDescr[p].hAWB->BindInput(p, 0, 0, nullptr);
    if (d.hAWB) status = d.hAWB->BindInput(ch, 0, 1, chDescr[p].pipe[FILTER_FESTAT][2]);
  } else if (type == 1 && partner) {
    CFEStatWendo* pfes = chDescrWendo[p].hFEStat;
    if (fes) fes->BindOutput(4, nullptr);
    if (pfes) status = pfes->BindOutput(4, pipes[FILTER_FESTAT][4]);
    if (fes) fes->BindOutput(3, nullptr);
    if (pfes) status = pfes->BindOutput(3, pipes[FILTER_FESTAT][3]);
  }
  if (algoControl) status = algoControl->BindInput(ch, 1, 6, pipes[FILTER_TIMEMACHINE][0]);
  if (!viaAlgo && !still) {
    if (fes) {
      fes->BindInput(0, pipes[FILTER_IC][1]);
      fes->BindBufferPool(0, d.pool[FILTER_FESTAT][0]);
    }
    if (videoFlow) videoFlow->BindBufferPool(ch, 0, 13, nullptr);
    WithAE(d, [&](auto* f) { f->BindInput(ch, 0, 0, pipes[FILTER_FESTAT][0]); });
    if (d.hAF) d.hAF->BindInput(ch, 0, 0, pipes[FILTER_FESTAT][1]);
    if (d.hAWB) d.hAWB->BindInput(ch, 0, 0, pipes[FILTER_FESTAT][2]);
    if (d.hLSC) status = d.hLSC->BindInput(1, pipes[FILTER_FESTAT][5]);
    if (!chDescrWendo[ch].dualStat) {
      if (d.hIC) status = d.hIC->BindOutput(ch, 0, 2, nullptr);
    } else if (partner) {
      if (d.hIC) d.hIC->BindOutput(ch, 0, 2, pipes[FILTER_IC][2]);
      if (chDescrWendo[p].hFEStat) status = chDescrWendo[p].hFEStat->BindInput(0, pipes[FILTER_IC][2]);
    }
  } else {
    if (fes) {
      fes->BindInput(0, nullptr);
      fes->BindBufferPool(0, nullptr);
    }
    if (videoFlow) videoFlow->BindBufferPool(ch, 0, 13, d.pool[FILTER_FESTAT][0]);
    WithAE(d, [&](auto* f) { f->BindInput(ch, 0, 0, pipes[FILTER_ALGOCONTROL][6]); });
    if (d.hAF) d.hAF->BindInput(ch, 0, 0, pipes[FILTER_ALGOCONTROL][7]);
    if (d.hAWB) d.hAWB->BindInput(ch, 0, 0, pipes[FILTER_ALGOCONTROL][9]);
    if (d.hLSC) status = d.hLSC->BindInput(1, pipes[FILTER_ALGOCONTROL][10]);
  }
  if (hFDDcnProc) {
    hFDDcnProc->BindInput(ch, 0, 0, still ? pipes[FILTER_ALGOCONTROL][16] : pipes[FILTER_TIMEMACHINE][6]);
    hFDDcnProc->BindInput(ch, 0, 1, pipes[FILTER_PDEPROC][2]);
    if (hADDcnProc) {
      hFDDcnProc->BindOutput(ch, 0, 0, pipes[FILTER_FDDCN][0]);
      hFDDcnProc->BindOutput(ch, 0, 1, pipes[FILTER_FDDCN][1]);
      hADDcnProc->BindInput(ch, 0, 0, pipes[FILTER_FDDCN][0]);
      hADDcnProc->BindInput(ch, 0, 1, pipes[FILTER_FDDCN][1]);
      hADDcnProc->BindOutput(ch, 0, 0, nullptr);
      hADDcnProc->BindOutput(ch, 0, 1, pipes[FILTER_ADDCN][1]);
      WithAE(d, [&](auto* f) { status = f->BindInput(ch, 0, 3, pipes[FILTER_ADDCN][1]); });
    } else {
      hFDDcnProc->BindOutput(ch, 0, 0, nullptr);
      status = hFDDcnProc->BindOutput(ch, 0, 1, nullptr);
    }
  }
  if (hPDEProc) status = hPDEProc->BindInput(ch, 0, 2, pipes[FILTER_HEDRIXDCN][0]);
  chDescrWendo[ch].flowConnectionType = type;
  return status;
}

unsigned int CImageFlowWendo::RestoreDefautFlowConnection(unsigned long ch, int type) {
  unsigned long const p = Partner(ch);
  if (ch >= channelCount || p >= channelCount || !chDescr[ch].pipe || !chDescr[p].pipe) return 0;
  unsigned int status = 0;
  if (type == 2) {
    if (chDescr[p].hAWB) chDescr[p].hAWB->BindInput(p, 0, 0, chDescr[p].pipe[FILTER_FESTAT][2]);
    if (chDescr[ch].hAWB) {
      chDescr[ch].hAWB->BindInput(ch, 0, 0, chDescr[ch].pipe[FILTER_FESTAT][2]);
      status = chDescr[ch].hAWB->BindInput(ch, 0, 1, nullptr);
    }
  } else if (type == 1) {
    if (CFEStatWendo* pfes = chDescrWendo[p].hFEStat) {
      pfes->BindOutput(4, nullptr);
      pfes->BindOutput(3, nullptr);
    }
    if (CFEStatWendo* fes = chDescrWendo[ch].hFEStat) {
      fes->BindOutput(4, chDescr[ch].pipe[FILTER_FESTAT][4]);
      status = fes->BindOutput(3, chDescr[ch].pipe[FILTER_FESTAT][3]);
    }
  }
  return status;
}

void CImageFlowWendo::BindVio(unsigned long ch) {
  if (!hVioProc || ch >= channelCount || !chDescr[ch].pipe) return;
  hVioProc->BindInput(ch, 0, 0, chDescr[ch].pipe[FILTER_VIDEOFLOW][5]);
  hVioProc->BindOutput(ch, 0, 0, chDescr[ch].pipe[FILTER_VIO][0]);
  hVioProc->BindBufferPool(ch, 0, 0, chDescr[ch].pool[FILTER_VIO][0]);
  // The blob reaches the host through the sink's VIO input (c x 8 + 6).
  if (sink) sink->BindInput(ch, 0, 6, chDescr[ch].pipe[FILTER_VIO][0]);
}

void CImageFlowWendo::UnbindVio(unsigned long ch) {
  if (!hVioProc || ch >= channelCount) return;
  hVioProc->BindInput(ch, 0, 0, nullptr);
  hVioProc->BindOutput(ch, 0, 0, nullptr);
  hVioProc->BindBufferPool(ch, 0, 0, nullptr);
  if (sink) sink->BindInput(ch, 0, 6, nullptr);
}

void CImageFlowWendo::BindVFlowOutputVio(unsigned long ch) {
  if (!hVioProc || !videoFlow || ch >= channelCount || !chDescr[ch].pipe) return;
  if (hVioProc->ContextEnabled(ch)) videoFlow->BindOutput(ch, 0, 5, chDescr[ch].pipe[FILTER_VIDEOFLOW][5]);
}

void CImageFlowWendo::UnbindVFlowOutputVio(unsigned long ch) {
  if (!hVioProc || !videoFlow || ch >= channelCount) return;
  if (hVioProc->ContextEnabled(ch)) videoFlow->BindOutput(ch, 0, 5, nullptr);
}

void CImageFlowWendo::MultiCamSesionStatusGet(uint8_t* status) {
  if (!status) return;
  for (unsigned long k = 0; k < kSessionStatusSize; ++k) status[k] = 0;
  CImageCaptureWendoPair* wrapper = hICDualPrime ? hICDualPrime : hICThird ? hICThird : hICDualFront;
  if (!wrapper) return;
  // The wrapper fills its whole record (seven entries); the host's holds
  // the first six.
  uint8_t whole[CImageCaptureWrapper::kSessionStatusSize] = {};
  static_assert(kSessionStatusSize <= sizeof whole, "the host's record is a part of the wrapper's");
  if (wrapper->SessionStatusGet(whole, sizeof whole) == 0) std::memcpy(status, whole, kSessionStatusSize);
}
