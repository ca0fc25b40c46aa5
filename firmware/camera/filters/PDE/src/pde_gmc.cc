// GMC: the host's re-estimate of the projector-camera geometry from the
// engine's matched points, as a remote procedure that the filter never
// waits for. A helper task makes the call and signals the filter; the
// filter gives up after 2 s of kernel time (a failed call) and ignores an
// answer that comes later.
#include <cmath>
#include <cstring>

#include "bsp/cache.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "pde/frame_records.h"
#include "pde/pde_proc.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/message.h"

namespace {

using namespace pde;

uint32_t BackChannelSend(uint32_t code, uint32_t count, uint32_t const (*buffers)[3]) {
  CRPCClient* client = CRPCClient::instance;
  return client ? client->UserRequest(code, count, buffers) : 0xFFFFFFFF;
}

CPDEProc::GmcSend gSend = &BackChannelSend;

// Controller statuses the host gives for a run that may succeed at another
// rotation (a scan trigger).
bool ScanTrigger(double status) {
  for (int s : {-12, -11, -6, -5, -4, -3, -2, -1})
    if (status == double(s)) return true;
  return false;
}

}  // namespace

uint32_t pde::MicrosSince(uint64_t timeCode) {
  uint64_t const now = IspTimeCodeGet(), frequency = IspTimestampFrequency();
  if (!frequency || now <= timeCode) return 0;
  uint64_t const us = (now - timeCode) * 1000000ull / frequency;
  return us > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(us);
}

// The helper task: one request at a time, posted without waiting.
class CPDEGmcSender : public CFilter {
 public:
  explicit CPDEGmcSender(CPDEProc* owner) : CFilter("PDEGmc", owner, 60, 0, 0, 0), owner(owner) {
    // It only makes the blocking call: a small stack.
    spawned = Spawn(4096, 0, nullptr, false) == 0;
    if (spawned) Start();
  }
  bool Send(uint32_t generation, uint32_t count, uint32_t const (*buffers)[3]) {
    if (!spawned || busy) return false;
    busy = true;
    CmdBuild(&record, CmdSequenceNext(), 1, 24);
    record.ArgSet(0, generation);
    record.ArgSet(8, count);
    record.ArgSet(16, reinterpret_cast<uintptr_t>(buffers));
    if (Cmd(&record, 0) != 0) {
      busy = false;
      return false;
    }
    return true;
  }
  bool spawned = false;

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long, unsigned long, void* args) override {
    if (code != 1) return 0;
    uint64_t a[3];
    std::memcpy(a, args, sizeof a);
    auto const* buffers = reinterpret_cast<uint32_t const(*)[3]>(static_cast<uintptr_t>(a[2]));
    uint32_t const status = gSend ? gSend(kGmcOperation, uint32_t(a[1]), buffers) : 0xFFFFFFFF;
    busy = false;
    owner->GlimraGMCRPCDone(uint32_t(a[0]), status);
    return 0;
  }

 private:
  CPDEProc* owner;
  sCIOObjectCmd record{};
  volatile bool busy = false;
};

bool CPDEProc::GmcStart() {
  gmcSender = new CPDEGmcSender(this);
  return gmcSender->spawned;
}

void CPDEProc::GmcEnd() {
  if (!gmcSender) return;
  gmcSender->Stop();
  delete gmcSender;
  gmcSender = nullptr;
}

CPDEProc::Face CPDEProc::GlimraGetLastFace(bool fromColour) {
  lastFace = faceAge == 57005 ? Face{true, 424, 528, 256, 256, 400, false} : LookUpFace(fromColour);
  return lastFace;
}

// The newest entry by time (time stamp 0) of ROI index 1 on camera 2 for
// the colour camera, else of index 2 on the frame's ROI camera; its first
// face in pixels of that camera's raw frame (processing-window size 0 of
// the entry's frame) less the absolute crop of window 0, and of window 1
// too unless the frame's crop is marked applied, clamped at 0 and at the
// frame. Its age runs from the entry's time code to now.
CPDEProc::Face CPDEProc::LookUpFace(bool fromColour) const {
  Face const none{false, 0, 0, 0, 0, 0, fromColour};
  CROIService* roi = CROIService::instance;
  CProcWindowService* windows = CProcWindowService::instance;
  if (!roi || !windows) return none;
  FrameFields const m = FrameFieldsOf(inputs[irUseCase].buffers[1]);
  unsigned const camera = fromColour ? 2 : m.roiCamera;
  unsigned const index = fromColour ? 1 : 2;
  if (camera >= CROIService::kChannels) return none;
  uint64_t lower = 0, upper = 0;
  bool beyond = false;
  _sROIInfoNode node{};
  if (roi->GetIndexByTs(index, 0, lower, upper, beyond, camera) != 0 ||
      roi->GetByIndex(index, lower, &node, camera, false) != 0 || node.count == 0)
    return none;
  uint64_t const now = IspTimeCodeGet(), frequency = IspTimestampFrequency();
  uint64_t const ageUs = now > node.timeStamp && frequency ? (now - node.timeStamp) * 1000000ull / frequency : 0;
  if (ageUs > faceAge) return none;
  sProcWindowSize const size = *windows->ProcWindowOutputSizeGet(camera, 0, node.frame);
  sProcWindowRect const crop0 = *windows->ProcWindowAbsoluteCropGet(camera, 0, node.frame);
  sProcWindowRect const crop1 = *windows->ProcWindowAbsoluteCropGet(camera, 1, node.frame);
  bool const applied = m.cropApplied;
  // A fraction of `extent` in whole pixels, less `offset`, inside [0, extent].
  auto pixels = [](float fraction, uint32_t extent, int64_t offset) -> uint32_t {
    double const v = std::trunc(double(fraction) * extent) - double(offset);
    return !(v > 0) ? 0 : v > extent ? extent : uint32_t(v);
  };
  _sROIRegion const& f = node.regions[0];
  Face face{true,
            pixels(f.rect[0], size.width, int64_t(crop0.x) + (applied ? 0 : crop1.x)),
            pixels(f.rect[1], size.height, int64_t(crop0.y) + (applied ? 0 : crop1.y)),
            pixels(f.rect[2], size.width, 0),
            pixels(f.rect[3], size.height, 0),
            !(f.score > 0) ? 0u : f.score >= 4294967295.0f ? 0xFFFFFFFFu : uint32_t(f.score),
            fromColour};
  if (fromColour && face.width < 400) face.valid = false;
  return face;
}

void CPDEProc::GlimraGMCScanStep() {
  // Rotations of the scan (radians): about x, then z.
  static constexpr double kRot[15][2] = {{0, 0},          {-0.016, 0},      {0.016, 0},       {-0.008, 0},
                                         {0.008, 0},      {0, -0.015},      {0, 0.015},       {-0.016, -0.015},
                                         {-0.016, 0.015}, {0.016, -0.015},  {0.016, 0.015},   {-0.008, -0.015},
                                         {-0.008, 0.015}, {0.008, -0.015},  {0.008, 0.015}};
  constexpr uint32_t kRotation0 = 13008;
  if (gmcStep == 0) std::memcpy(savedRotation, calibration->bytes + kRotation0, sizeof savedRotation);
  if (gmcStep < 15) {
    double const x = kRot[gmcStep][0], z = kRot[gmcStep][1];
    double const cx = std::cos(x), sx = std::sin(x), cz = std::cos(z), sz = std::sin(z);
    // Rz(z) * Rx(x), row-major.
    double const r[9] = {cz, -sz * cx, sz * sx, sz, cz * cx, -cz * sx, 0.0, sx, cx};
    std::memcpy(calibration->bytes + kRotation0, r, sizeof r);
    CLogger::Print("PDE: GMC Scan Mode %d/%d (rotX=%f rotZ=%f)!\n", int(gmcStep), 15, x, z);
    ++gmcStep;
    gmcState = kGmcScan;
    scanActive = true;
    return;
  }
  CLogger::Print("PDE: GMC Scan Mode Failed!\n");
  gmcStep = 0;
  gmcState = kGmcIdle;
  scanActive = false;
  std::memcpy(calibration->bytes + kRotation0, savedRotation, sizeof savedRotation);
}

void CPDEProc::SetGmcSender(GmcSend send) { gSend = send ? send : &BackChannelSend; }

void CPDEProc::GlimraGMCRPCDone(uint32_t generation, uint32_t status) {
  gmcAnswerStatus = status;
  gmcAnswerGeneration = generation;
  KS_signal(SEMA(gmcSema));
}

bool CPDEProc::GlimraGMCRunPossible() const {
  bool const preset = currentPreset == 0 || currentPreset == 2 || currentPreset == 3 || currentPreset == 15;
  return preset && !gmcInFlight && gmcSender && gmcShared && gmcPoints && gmcHalf;
}

void CPDEProc::GlimraPostAeIr() {
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgData, 0, 16);
  uint64_t const words[2] = {1, 0};
  std::memcpy(m.data, words, sizeof words);
  unsigned long const channel = inputs[irUseCase].channel;
  if (OutputPipe(channel * kOutPins + CPDEPROC_OUTPUT_AEIR)) OutputPost(channel * kOutPins + CPDEPROC_OUTPUT_AEIR, &m, 0);
}

void CPDEProc::GlimraGMCRun() {
  OutputRefs const& o = outputs[irUseCase];
  if (!GlimraGMCRunPossible()) {
    gmcControllerStatus = -102.0;
    if (gmcState != kGmcScan) gmcState = kGmcRun;
    GlimraPostAeIr();
    return;
  }
  float const temperature = FrameFieldsOf(inputs[irUseCase].buffers[1]).temperature;
  uint32_t calFlag;
  if (gmcState == kGmcSecondKind) {
    gmcKind = 1;
    gmcStep = 0;
    calFlag = gmcFlags2 >> 1 & 1;
    if (uint8_t* s = DepthSection()) {
      uint16_t const preset = uint16_t(currentPreset + 1000 * presetVariant);
      std::memcpy(s + 12, &preset, 2);
    }
  } else {
    gmcKind = 0;
    calFlag = gmcFlags >> 1 & 1;
    gmcTemperature = temperature;
  }
  // The matched points: as many as the engine counted, at most 8000 and
  // what the point buffer holds.
  uint32_t n = drv->GetWMADataCounter(5);
  if (n > 8000) n = 8000;
  uint32_t const pointBytes = 8 * n + 64;
  View const points(o.outputs[kGmcPoints]);
  if (points.Has(0, pointBytes)) {
    std::memcpy(gmcPoints, points.Data(), pointBytes);
  } else {
    uint16_t const n16 = uint16_t(n);
    std::memcpy(gmcPoints, &n16, 2);
  }
  WriteBackDataCacheRange(gmcPoints, pointBytes);
  uint8_t* p = GmcParameters();
  std::memset(p, 0, kGmcParamBytes);
  if (!scanActive) {
    Face const face =
        GlimraGetLastFace(FrameFieldsOf(inputs[irUseCase].buffers[1]).colourTemperature != 0);
    p[388] = face.valid && !face.fromColour ? 1 : 0;
    uint32_t const box[4] = {face.x, face.y, face.width, face.height};
    std::memcpy(p + 392, box, sizeof box);
  }
  uint32_t const version = 4, kind = gmcKind, step = gmcStep;
  std::memcpy(p + 0, &version, 4);
  std::memcpy(p + 4, &refGroup, 4);
  std::memcpy(p + 8, drv->Config().bytes, sizeof drv->Config().bytes);
  std::memcpy(p + 408, &kind, 4);
  std::memcpy(p + 412, &step, 4);
  std::memcpy(p + 416, drv->GetShiftParams(), sizeof(ShiftParams));
  std::memcpy(gmcShared, calibration, kCalibrationBytes);
  WriteBackDataCacheRange(gmcShared, kCalibrationBytes + kGmcParamBytes);
  uint32_t count = 3;
  auto entry = [&](unsigned k, void const* address, uint32_t size, uint32_t flag) {
    gmcBuffers[k][0] = uint32_t(reinterpret_cast<uintptr_t>(address));
    gmcBuffers[k][1] = size;
    gmcBuffers[k][2] = flag;
  };
  entry(0, gmcPoints, pointBytes, 1);
  entry(1, gmcShared, kCalibrationBytes, calFlag);
  entry(2, p, kGmcParamBytes, 1);
  if (n <= 700) {
    for (auto [slot, work] : {std::pair<unsigned, uint8_t*>{kDx, dxWork}, {kDy, dyWork}}) {
      View const v(o.outputs[slot]);
      if (v.Valid()) std::memcpy(work, v.Data(), v.Size() < kRefBufferBytes ? v.Size() : kRefBufferBytes);
      WriteBackDataCacheRange(work, kRefBufferBytes);
    }
    WriteBackDataCacheRange(gmcHalf, kGmcHalfBytes);
    entry(3, dxWork, kRefBufferBytes, 1);
    entry(4, dyWork, kRefBufferBytes, 1);
    entry(5, gmcHalf, kGmcHalfBytes, 1);
    count = 6;
  }
  ++gmcGeneration;
  if (!gmcSender->Send(gmcGeneration, count, gmcBuffers)) {
    gmcControllerStatus = -100.0;
    GlimraPostAeIr();
    return;
  }
  gmcInFlight = true;
  if (gmcState != kGmcScan) gmcState = kGmcInFlight;
  if (gmcTimer) KS_start_timer(gmcTimer, TICKS(kGmcTimeoutMs), 0, SEMA(gmcTimeoutSema));
  gmcSendTime = IspTimeCodeGet();
  // The face the block carries, then the last face looked up (valid, from
  // the colour camera, its box); the time since the job started.
  CLogger::Print("PDE: GMC RPC v%d Sent! Face=%d(V:%d,C:%d, x:%d, y:%d, w:%d, h:%d) Temp=%f (%d uSec), T:%d\n", 4,
                 int(p[388]), lastFace.valid ? 1 : 0, lastFace.fromColour ? 1 : 0, int(lastFace.x), int(lastFace.y),
                 int(lastFace.width), int(lastFace.height), double(temperature), int(MicrosSince(jobStartTime)),
                 int(count));
}

void CPDEProc::GlimraGMCProcessResults(bool timedOut) {
  if (!gmcInFlight) return;
  if (!timedOut && gmcAnswerGeneration != gmcGeneration) return;  // an answer to a request given up
  // A use case forced by 0x4012 beyond the two known: its results are still
  // taken, no frame set is held for it.
  if (gmcUseCase > 1)
    CLogger::Print("ERR: PDE: unknown case: currGlimraUseCase %u, currFrontStereoState %u\n", gmcUseCase, frontState);
  gmcInFlight = false;
  if (gmcTimer) KS_stop_timer(gmcTimer);
  uint32_t const rpcStatus = timedOut ? 0xFFFFFFFF : gmcAnswerStatus;
  uint8_t const* p = GmcParameters();
  double status = 0.0;
  std::memcpy(&status, p + kGmcStatusAt, 8);
  CLogger::Print("PDE: Got GMC Results: RPCStatus=%d controllerStatus=%f (%d uSec)! T:%d UC:%u\n", int(rpcStatus),
                 timedOut ? -100.0 : status, int(MicrosSince(gmcSendTime)), 0, gmcUseCase);
  // A failed or unanswered call, or a status that is not a number.
  if (rpcStatus != 0 || !std::isfinite(status)) {
    gmcControllerStatus = -100.0;
    ++gmcFailures;
    gmcState = gmcFailures < 4 ? (gmcKind == 0 ? kGmcRun : kGmcSecondKind) : kGmcIdle;
  } else {
    gmcControllerStatus = status;
    std::memcpy(gmcKind == 0 ? gmcResults : gmcResults2, p + 444, kGmcResultBytes);
    auto const& proposed = *reinterpret_cast<sCIspCmdChGlimraCalibration const*>(gmcShared);
    uint32_t const keep = gmcKind == 0 ? (gmcFlags >> 1 & 1) : (gmcFlags2 >> 1 & 1);
    if (status == 0.0) {
      scanActive = false;
      // The host's calibration is taken only when it passes the checks.
      if (!keep) {
        if (ValidateCalibration(proposed)) {
          std::memcpy(calibration, &proposed, kCalibrationBytes);
        } else {
          CLogger::Print("ERR: PDE: PCE Calibration loading failed! (%x, %d != %lu)\n", 0u, int(kCalibrationBytes),
                         static_cast<unsigned long>(kCalibrationBytes));
        }
      }
      currentPreset = CPDE_REGS_NONE;
      gmcState = kGmcConverged;
      (gmcKind == 0 ? gmcResultState : gmcResultState2) = 1;
      // The infrared projector's run reports 1 unless a face wait runs.
      if (gmcKind == 1)
        gmcResultCode = 2;
      else if (!faceWait)
        gmcResultCode = 1;
    } else if (gmcKind == 1 || (!ScanTrigger(status) && !scanActive)) {
      gmcState = kGmcIdle;
      (gmcKind == 0 ? gmcResultState : gmcResultState2) = 2;
      gmcResultCode = gmcKind == 0 && faceWait ? 2 : 1;
    } else {
      // A scan trigger, or a scan in progress: the next rotation, with a
      // face to look at; without one, wait for a face.
      if (!lastFace.valid) {  // the face the run was sent with
        gmcState = kGmcIdle;
        faceWait = 30;
      } else {
        GlimraGMCScanStep();
      }
      currentPreset = CPDE_REGS_NONE;
      gmcResultState = uint16_t(gmcState);
      gmcTemperature = 99999.0f;
      // A scan given up (or a run left without a face to wait for) is a
      // finished run: 1, as a failure outside a scan.
      if (gmcState == kGmcIdle && !faceWait) gmcResultCode = 1;
    }
  }
  if ((gmcFlags & 1) && gmcState != kGmcScan) gmcState = kGmcRun;
  if (gmcFlags2 & 1) gmcState = kGmcSecondKind;
  GlimraPostAeIr();
  if (gmcUseCase == 1 && busy && currentUseCase == CPDE_USECASE_GLIMRA) {
    GlimraPostResults();
    FreeUseCase(CPDE_USECASE_GLIMRA);
  }
}
