// The front stereo use case: the front IR frame (channel 3) runs the IR
// job on the front records and waits in the adjacent store; the RGB frame
// (channel 2) then runs two engine passes (preset 13 into the tile buffer,
// then preset 14 or 15 against the stored IR frame), and the set goes out
// on the front output, merged into one disparity plane on boards whose
// word is 2.
#include <cstring>

#include "bsp/cache.h"
#include "pde/frame_records.h"
#include "pde/pde_proc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/isr_manager.h"

namespace {

using namespace pde;

constexpr uint32_t kFrontPixels = 602112, kFrontTileBytes = 301056, kInvalidDisparity = 8191;

}  // namespace

bool CPDEProc::FrontStereoHandleFrameIr() {
  InputRefs& in = inputs[CPDE_USECASE_FRONT_STEREO];
  uint8_t* section = View(in.buffers[2]).Section(meta::kDepthSection, kDepthSectionBytes);
  if (!in.buffers[0] || !View(in.buffers[1]).Valid() || !section) {
    CLogger::Print("ERR: PDE: No Metadata(%p) or HostMetaData(%p)! Skiping!\n", static_cast<void*>(in.buffers[1]),
                   static_cast<void*>(in.buffers[2]));
    return false;
  }
  uint32_t const id = kDepthSectionId;
  std::memcpy(section, &id, 4);
  frontState = 1;
  irUseCase = CPDE_USECASE_FRONT_STEREO;
  bool const started = GlimraHandleDelivery();
  irUseCase = started ? CPDE_USECASE_FRONT_STEREO : CPDE_USECASE_GLIMRA;
  if (!started) frontState = 0;
  return started;
}

bool CPDEProc::FrontStereoHandleFrameRGB() {
  // The RGB delivery is recorded in the rear record's slot of the input
  // table (its own use case's record holds the stored IR frame).
  InputRefs& rgb = inputs[CPDE_USECASE_SPLIT_PD];
  OutputRefs& o = outputs[CPDE_USECASE_FRONT_STEREO];
  if (frontState != 1 || !adjacent.buffers[0]) {
    CLogger::Print("WRN: PDE: front RGB frame without its IR frame\n");
    return false;
  }
  frontState = 2;
  if (rgb.extraLength > 37 && rgb.extra[37] == 2) return false;
  CBuffer* frame = rgb.buffers[0];
  uint64_t const pixels = uint64_t(o.width) * o.height;
  if (!o.enabled || !o.outputs[kAux] || !frame || pixels > kFrontPixels || !calibrationValid) {
    CLogger::Print("WRN: PDE: no front pass (output %u x %u, aux %s)\n", o.width, o.height,
                   o.outputs[kAux] ? "taken" : "none");
    return false;
  }
  if (!drv->SetInputFormat(1, 0, frame->Stride(0))) return false;
  if (!Prepare(calibration, CPDE_REGS_FRONT_RGB, o)) return false;
  drv->setMemForOutputTileWma(4, reinterpret_cast<uintptr_t>(frontTile));
  ReadBuffer(1, frame);
  SDoFCopyFrameToHostMeta(frame, rgb.buffers[2]);
  StartJob(kFrameFrontRgb, CPDE_RMA_PATH1);
  return true;
}

bool CPDEProc::FrontStereoHandleFrameFirstPassDone() {
  OutputRefs& o = outputs[CPDE_USECASE_FRONT_STEREO];
  CBuffer* ir = adjacent.buffers[0];
  drv->ResetWMAChannels();
  drv->SetInputFormat(3, 1, ir ? ir->Stride(0) : 0);
  View const rgbHost(inputs[CPDE_USECASE_SPLIT_PD].buffers[2]);
  uint8_t const* kindSection = rgbHost.Section(28, 20);
  uint32_t kindRequest = 0;
  if (kindSection) std::memcpy(&kindRequest, kindSection + 16, 4);
  uint32_t const preset = gmcState == kGmcSecondKind && kindRequest ? CPDE_REGS_FRONT_SECOND_GMC : CPDE_REGS_FRONT_SECOND;
  if (!Prepare(calibration, preset, o)) return false;
  drv->SetShiftParams();
  if (ir) {
    ReadBuffer(0, ir);
  }
  drv->SetRMAChannel(1, reinterpret_cast<uintptr_t>(frontTile), kFrontTileBytes);
  drv->SetWMAChannel(5, o.outputs[kGmcPoints], 64);
  drv->SetWMAChannel(8, o.outputs[kDx], 0);
  drv->SetWMAChannel(9, o.outputs[kDy], 0);
  if (gmcState == kGmcSecondKind && GlimraGMCRunPossible()) {
    if (!o.outputs[kGmcPoints])
      drv->SetWMAChannelBuffer(5, reinterpret_cast<uintptr_t>(gmcPoints), 0, kGmcPointBytes, 64);
    if (!o.outputs[kDx]) drv->SetWMAChannelBuffer(8, reinterpret_cast<uintptr_t>(dxWork), 1216, kRefBufferBytes, 0);
    if (!o.outputs[kDy]) drv->SetWMAChannelBuffer(9, reinterpret_cast<uintptr_t>(dyWork), 1216, kRefBufferBytes, 0);
    drv->SetWMAChannelBuffer(10, reinterpret_cast<uintptr_t>(gmcHalf), 448, kGmcHalfBytes, 0);
  }
  drv->SetWMAChannel(0, o.outputs[kAux], 0);
  StartJob(kFrameFrontSecond, CPDE_RMA_BOTH);
  return true;
}

void CPDEProc::FrontStereoEnd() {
  ReleaseAdjacent();
  ReleaseInputs(CPDE_USECASE_SPLIT_PD);
  frontState = 0;
  irUseCase = CPDE_USECASE_GLIMRA;
  FreeUseCase(CPDE_USECASE_FRONT_STEREO);
}

void CPDEProc::FrontStereoHandleFrameDoneMetaData(uint32_t bin0) {
  uint8_t* s = View(outputs[CPDE_USECASE_FRONT_STEREO].outputs[kHostMeta]).Section(meta::kDepthSection,
                                                                                    kDepthSectionBytes);
  if (!s) return;
  uint32_t const one = 1;
  std::memcpy(s + 364, &one, 4);
  std::memcpy(s + 368, &bin0, 4);
  PutGmcResults(s, 372, gmcResultState2, gmcResults2);
  ShiftParams const* p = drv->GetShiftParams();
  std::memcpy(s + 418, &p->firstShift, 2);
  std::memcpy(s + 420, &p->secondShift, 2);
  uint8_t words[28];
  std::memcpy(words, p, sizeof words);
  std::memcpy(s + 424, words + 4, 24);  // shift parameter words 1 to 6
}

void CPDEProc::FrontStereoHandleFrameSecondPassDone() {
  OutputRefs& o = outputs[CPDE_USECASE_FRONT_STEREO];
  if (View const points(o.outputs[kGmcPoints]); points.Has(0, 64)) {
    uint32_t n = drv->GetWMADataCounter(5);
    uint32_t const room = (points.Size() - 64) / 8;
    n = n > room ? room : n > 8000 ? 8000 : n;
    uint16_t const n16 = uint16_t(n);
    std::memcpy(points.Data(), &n16, 2);
  }
  if (gmcState == kGmcSecondKind) {
    // The second-kind GMC run on the front pair's points and planes.
    irUseCase = CPDE_USECASE_FRONT_STEREO;
    GlimraGMCRun();
    irUseCase = CPDE_USECASE_GLIMRA;
  }
  FrontStereoHandleFrameDoneMetaData(drv->GetPSBDepthBin0());
  if (boardWord != 2) {
    FrontStereoSaveResults();
    CBuffer* const post[7] = {o.outputs[kHostMeta], o.outputs[kDx],    o.outputs[kDy], o.outputs[kGmcPoints],
                              o.outputs[kIrOut],    o.outputs[kDepth], o.outputs[kAux]};
    PostFrame(CPDE_USECASE_FRONT_STEREO, post, 7);
    ++stereoFrames;
    return;
  }
  // Merged: invalid samples of the normalised disparity take the auxiliary
  // output's sample at the same place (both planes bounded by their
  // buffers).
  View const norm(o.outputs[kIrOut]), aux(o.outputs[kAux]);
  if (norm.Valid() && aux.Valid() && o.outputs[kIrOut]->Stride(0)) {
    uint32_t const rowWords = o.outputs[kIrOut]->Stride(0) / 2;
    uint32_t const limit = (norm.Size() < aux.Size() ? norm.Size() : aux.Size()) / 2;
    auto* n16 = reinterpret_cast<uint16_t*>(norm.Data());
    auto const* a16 = reinterpret_cast<uint16_t const*>(aux.Data());
    uint32_t const width = o.width / 8 * 8;
    for (uint32_t y = 0; y < o.height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint64_t const at = uint64_t(y) * rowWords + x;
        if (at < limit && n16[at] == kInvalidDisparity) n16[at] = a16[at];
      }
    WriteBackDataCacheRange(norm.Data(), norm.Size());
  }
  FrontStereoSaveResults();
  CBuffer* const post[6] = {o.outputs[kHostMeta], o.outputs[kDx],    o.outputs[kDy],
                            o.outputs[kGmcPoints], o.outputs[kIrOut], o.outputs[kDepth]};
  PostFrame(CPDE_USECASE_FRONT_STEREO, post, 6);
  ++stereoFrames;
}

// The pair's normalised disparity (bit 3) and the second pass's own
// (the auxiliary output, bit 13), named by the IR frame's sync tag; saved
// before the post hands the planes on.
void CPDEProc::FrontStereoSaveResults() {
  if (!(dumpMask & (1u << 3 | 1u << 13)) || !StereoDumpDue(dumpPeriod)) return;
  OutputRefs const& o = outputs[CPDE_USECASE_FRONT_STEREO];
  uint32_t const tag = FrameFieldsOf(adjacent.buffers[1]).syncWord & 0xFFFFFF;
  auto save = [&](uint32_t bit, char const* suffix, CBuffer const* b) {
    if ((dumpMask & bit) && b && b->Data(0)) SaveDebugFile("PDE-SDOF", tag, suffix, b->Data(0), b->Size(0));
  };
  save(1u << 3, "-NormDx.raw", o.outputs[kIrOut]);
  save(1u << 13, "-NormDx2.raw", o.outputs[kAux]);
}
