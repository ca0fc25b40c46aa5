/*
 * Holds the handles, state and network buffers of three algorithm stages, the detector, the
 * tracker and the attribute estimator, and wraps each library call in a method that stores and
 * returns its status. The constructor creates the stages and the destructor takes them down. In
 * between, the Start methods fetch parameters and batch sizes, the offset setters record where
 * outputs lie, and the pre- and post-process methods carry results through the shared pointer
 * sets. The tracker's state can also be copied out to a debug image and loaded back from one.
 */
#include "camera/zeraz/ac_container.h"

#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"

using namespace zeraz;

#define AC_CONTAINER_SOURCE "filters/ZERaz/anfd1/CAICamAlgoContainerAnfd1"
// Failures are reported only while the container's debug level allows.
#define AC_FAIL(...) \
  (debugLevel >= 10 ? CLogger::Error("ERR: ", AC_CONTAINER_SOURCE, __LINE__, __VA_ARGS__) : 0)

namespace {

// Raw memory from the heap, zeroed in place of running a constructor, so T must be usable as all
// zero bytes. The caller gets null when the heap is exhausted and gives the memory back with
// _yombleFree.
template <typename T>
T* NewZeroed() {
  auto* p = static_cast<T*>(_yombleMalloc(sizeof(T)));
  if (p) std::memset(static_cast<void*>(p), 0, sizeof(T));
  return p;
}

}  // namespace

AcV1AlgorithmContainer::AcV1AlgorithmContainer(bool detectEveryFrame_) {
  detStatus = AcDetV1Create(&det, &detCreationArg, &detState);
  if (detStatus) {
    AC_FAIL("AcDetV1Create failed (%d)!\n", detStatus);
    // The handle is cleared on failure so that the destructor does not destroy a detector that was
    // never made.
    det = nullptr;
  }
  trkState = NewZeroed<AcTrkV1NodeState>();
  trkNetBuffers = NewZeroed<AcTrkV1NetBuffers>();
  detectEveryFrame = detectEveryFrame_ ? 1 : 0;
  // The create call is reached only when both allocations succeeded; otherwise the status becomes
  // kAcInvalid and the failure branch below clears the handle.
  trkStatus = trkState && trkNetBuffers ? AcTrkV1Create(&trk, &detectEveryFrame, trkState) : kAcInvalid;
  // A stage that cannot be made leaves the container without it (its calls
  // answer -4); the filter goes on with the others.
  if (trkStatus) {
    AC_FAIL("AcTrkV1Create failed (%d)!\n", trkStatus);
    trk = nullptr;
  }
  attrState = NewZeroed<AcAttrV1NodeState>();
  attrNetBuffers = NewZeroed<AcAttrV1NetBuffers>();
  attrStatus = attrState && attrNetBuffers ? AcAttrV1Create(&attr, &attrCreationArg, attrState) : kAcInvalid;
  if (attrStatus) {
    AC_FAIL("AcAttrV1Create failed (%d)!\n", attrStatus);
    attr = nullptr;
  }
}

AcV1AlgorithmContainer::~AcV1AlgorithmContainer() {
  if (det) {
    if (int32_t const st = AcDetV1Destroy(det)) AC_FAIL("AcDetV1Destroy failed (%d)!\n", st);
  }
  if (trk) {
    if (int32_t const st = AcTrkV1Destroy(trk)) AC_FAIL("AcTrkV1Destroy failed (%d)!\n", st);
  }
  // An estimator StopAttr did not destroy goes with the container.
  if (attr) AcAttrV1Destroy(attr);
  // The memory goes last, after the handles that were created with it have been destroyed.
  _yombleFree(attrState);
  _yombleFree(attrNetBuffers);
  _yombleFree(trkState);
  _yombleFree(trkNetBuffers);
}

int32_t AcV1AlgorithmContainer::StartDet() {
  // The parameters are fetched before the start, and a failure here returns without starting the
  // detector.
  detStatus = AcDetV1GetParams(det, &detState, detParams);
  if (detStatus) {
    AC_FAIL("AcDetV1GetParams failed (%d)!\n", detStatus);
    return detStatus;
  }
  detStatus = AcDetV1Start(det, &detState);
  if (detStatus) AC_FAIL("AcDetV1Start failed (%d)!\n", detStatus);
  return detStatus;
}

int32_t AcV1AlgorithmContainer::StopDet() {
  detStatus = AcDetV1Stop(det, &detState);
  if (detStatus) AC_FAIL("AcDetV1Stop failed (%d)!\n", detStatus);
  return detStatus;
}

int32_t AcV1AlgorithmContainer::StartTrk() {
  trkStatus = AcTrkV1GetParams(trk, trkState, trkParams);
  if (trkStatus) {
    AC_FAIL("AcTrkV1GetParams failed (%d)!\n", trkStatus);
    return trkStatus;
  }
  // The batch sizes come from the tracker itself and must be in trkPointers before TrkPreProcess
  // and TrkPostProcess hand it on. trkParams is kept too, because TrkRestoreExtState checks track
  // counts against its maxResultCount; StartTrk therefore has to run before either use.
  trkPointers.batch[kAcTrkSearchInput].size = trkParams.searchBatchSize;
  trkPointers.batch[kAcTrkTemplateInput].size = trkParams.templateBatchSize;
  trkPointers.batch[kAcTrkKernelOutput].size = trkParams.kernelBatchSize;
  trkPointers.batch[kAcTrkScoreOutput].size = trkParams.scoreBatchSize;
  return RestartTrk();
}

// Stops the tracker and starts it again only if the stop succeeded, so a failed stop is what the
// caller sees. StartTrk ends here as well, which means a first start also goes through a stop.
int32_t AcV1AlgorithmContainer::RestartTrk() {
  trkStatus = AcTrkV1Stop(trk, trkState);
  if (trkStatus == kAcOk) trkStatus = AcTrkV1Start(trk, trkState);
  return trkStatus;
}

int32_t AcV1AlgorithmContainer::StopTrk() {
  trkStatus = AcTrkV1Stop(trk, trkState);
  if (trkStatus) AC_FAIL("AcTrkV1Stop failed (%d)!\n", trkStatus);
  return trkStatus;
}

// Only reads the estimator's batch sizes into attrPointers; there is no separate start call. On
// failure the sizes already held stay as they were.
int32_t AcV1AlgorithmContainer::StartAttr() {
  AcAttrV1Params p;
  attrStatus = AcAttrV1GetParams(attr, attrState, p);
  if (attrStatus == kAcOk) {
    attrPointers.inputSize = p.inputBatchSize;
    attrPointers.outputSize = p.outputBatchesSize;
  }
  return attrStatus;
}

int32_t AcV1AlgorithmContainer::StopAttr() {
  attrStatus = AcAttrV1Destroy(attr);
  if (attrStatus) AC_FAIL("AcStopAttr failed (%d)!\n", attrStatus);
  // Cleared even when the destroy failed, so the destructor will not destroy the handle a second
  // time. The estimator is created only in the constructor, so a container whose estimator was
  // stopped cannot start it again.
  attr = nullptr;
  return attrStatus;
}

int32_t AcV1AlgorithmContainer::SetOffset(sCIspSymbolBuffer const& symbols) {
  // Copies no more offsets than the symbol buffer names and the array can hold; entries past a
  // short buffer keep their earlier values.
  for (uint32_t k = 0; k < symbols.count && k < kAcDetOutputs; ++k) detOutputOffsets[k] = symbols.symbols[k].offset;
  return kAcOk;
}

int32_t AcV1AlgorithmContainer::AttrSetOffset(sCIspSymbolBuffer const& symbols) {
  for (uint32_t k = 0; k < kAcAttrOutputs; ++k) attrPointers.outputOffset[k] = symbols.symbols[k].offset;
  return kAcOk;
}

int32_t AcV1AlgorithmContainer::PostProcess(AcDetV1Control const& control, AcV1Result& result,
                                            sCIspSymbolBuffer const& symbols) {
  // The output address arrives as an integer and is turned into a pointer here. The offsets are
  // the ones SetOffset stored, not those in symbols, so SetOffset must have run for this output
  // layout first.
  detStatus = AcDetV1PostProcess(det, control,
                                 reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(symbols.address)),
                                 symbols.size, detOutputOffsets, symbols.count, &detState, result);
  if (detStatus) AC_FAIL("AcDetV1PostProcess failed (%d)!\n", detStatus);
  return detStatus;
}

int32_t AcV1AlgorithmContainer::TrkGetDetScheduleInfo(AcTrkV1DetScheduleInfo& info) {
  trkStatus = AcTrkV1GetDetScheduleInfo(trk, trkState, info);
  return trkStatus;
}

int32_t AcV1AlgorithmContainer::TrkPreProcess(AcTrkV1Control const& control, AcV1Result const& result,
                                              AcTrkV1NetInputCropControls& crops) {
  // The buffers are passed by reference below, so a failed allocation has to be caught before the
  // dereference.
  if (!trkNetBuffers) return trkStatus = kAcInvalid;
  trkStatus = AcTrkV1PreProcess(trk, control, result, trkState, trkPointers, crops, *trkNetBuffers);
  if (trkStatus) AC_FAIL("AcTrkV1PreProcess failed (%d)!\n", trkStatus);
  return trkStatus;
}

int32_t AcV1AlgorithmContainer::TrkPostProcess(AcTrkV1Control const& control, AcV1Result& result) {
  trkStatus = AcTrkV1PostProcess(trk, control, trkPointers, trkState, result);
  return trkStatus;
}

int32_t AcV1AlgorithmContainer::TrkSaveExtState(sCIspAnfdDebugTrkExtState* image) {
  if (!image) return kAcInvalid;
  trkStatus = AcTrkV1GetExtState(trk, trkState, &trkPointers, &trkExtState);
  if (trkStatus) {
    AC_FAIL("AcTrkV1GetExtState failed (%d)!\n", trkStatus);
    return trkStatus;
  }
  uint64_t total = 0;
  // The sizes are summed before anything is written, so an image is either filled with all regions
  // or left untouched. The 64-bit sum cannot wrap on 32-bit sizes.
  for (uint32_t k = 0; k < trkExtState.count; ++k) total += trkExtState.regions[k].size;
  // Regions the data area cannot hold are not saved.
  if (total > sCIspAnfdDebugTrkExtState::kDataSize) return kAcInvalid;
  std::memset(image, 0, 68);
  image->regionCount = trkExtState.count;
  uint32_t offset = 0;
  for (uint32_t k = 0; k < trkExtState.count; ++k) {
    AcTrkV1ExtRegion const& r = trkExtState.regions[k];
    // Regions are packed back to back: sizes of 100 and 50 bytes land at offsets 0 and 100.
    image->regions[k] = {offset, r.size};
    std::memcpy(image->data + offset,
                reinterpret_cast<void const*>(static_cast<uintptr_t>((uint64_t{r.addressHi} << 32) | r.addressLo)),
                r.size);
    offset += r.size;
  }
  return kAcOk;
}

// Takes the region sizes from the tracker and only the offsets from the image, so a size written
// in the image has no effect on how much is copied. All checks run before the first write to live
// state. The bounds on tracks use trkParams, which StartTrk fills.
int32_t AcV1AlgorithmContainer::TrkRestoreExtState(sCIspAnfdDebugTrkExtState const* image) {
  if (!image) return kAcInvalid;
  trkStatus = AcTrkV1GetExtState(trk, trkState, &trkPointers, &trkExtState);
  if (trkStatus) {
    AC_FAIL("AcTrkV1GetExtState failed (%d)!\n", trkStatus);
    return trkStatus;
  }
  // The image comes from the host: it must name as many regions as the
  // tracker has, each inside the data area, and the state it carries must
  // be one the tracker can run on; otherwise nothing is copied.
  if (image->regionCount != trkExtState.count) return kAcInvalid;
  for (uint32_t k = 0; k < trkExtState.count; ++k) {
    // Added in 64 bits: an offset of 0xFFFFFFF0 with a size of 0x20 would wrap to 0x10 in 32 bits
    // and pass the check.
    uint64_t const end = uint64_t{image->regions[k].offset} + trkExtState.regions[k].size;
    if (end > sCIspAnfdDebugTrkExtState::kDataSize) return kAcInvalid;
  }
  if (trkExtState.regions[0].size < sizeof(AcTrkV1NodeState)) return kAcInvalid;
  AcTrkV1NodeState s;
  // Region 0 is read as the tracker's node state. It is copied to a local first, so it can be
  // examined whatever its alignment and before the live state changes.
  std::memcpy(&s, image->data + image->regions[0].offset, sizeof(s));
  bool ok = s.version == kAcTrkStateVersion && (s.magic == kAcTrkMagicReady || s.magic == kAcTrkMagicPreProcessed) &&
            s.trackCount <= trkParams.maxResultCount && s.trackCount <= kAcV1MaxObjects;
  // Runs only once trackCount is known to be within bounds, since it indexes tracks. A slot of -1
  // is accepted along with the indices below kAcV1MaxObjects.
  for (uint32_t i = 0; ok && i < s.trackCount; ++i)
    ok = s.tracks[i].slot >= -1 && s.tracks[i].slot < static_cast<int32_t>(kAcV1MaxObjects);
  if (!ok) return kAcInvalid;
  for (uint32_t k = 0; k < trkExtState.count; ++k) {
    AcTrkV1ExtRegion const& r = trkExtState.regions[k];
    // The address is kept as two 32-bit halves. The high one is widened before the shift, because
    // shifting a 32-bit value by 32 is undefined; halves 0x1 and 0x2000 give 0x100002000.
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>((uint64_t{r.addressHi} << 32) | r.addressLo)),
                image->data + image->regions[k].offset, r.size);
  }
  return kAcOk;
}

int32_t AcV1AlgorithmContainer::AttrPreProcess(AcAttrV1Control const& control, AcV1Result const& result,
                                               AcAttrV1NetInputCropControls& crops) {
  if (!attrNetBuffers) return attrStatus = kAcInvalid;
  // The object count travels in attrPointers, which AttrPostProcess passes on again, so the two
  // calls belong to the same frame and in this order.
  attrPointers.objectCount = result.objectCount;
  attrStatus = AcAttrV1PreProcess(attr, control, result, attrState, attrPointers, crops, *attrNetBuffers);
  if (attrStatus) AC_FAIL("AcAttrV1PreProcess failed (%d)!\n", attrStatus);
  return attrStatus;
}

int32_t AcV1AlgorithmContainer::AttrPostProcess(AcAttrV1Control const& control, AcV1Result& result) {
  attrStatus = AcAttrV1PostProcess(attr, control, attrPointers, attrState, result);
  if (attrStatus) AC_FAIL("AcAttrV1PostProcess failed (%d)!\n", attrStatus);
  return attrStatus;
}
