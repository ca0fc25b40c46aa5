// The AI camera's three object stages bound for one channel: their handles,
// state records, parameter copies and buffer descriptions side by side,
// each call forwarded with the right arguments and every failure logged; and
// the tracker's external state saved into and restored from one flat image.
#pragma once

#include <cstdint>

#include "camera/zeraz/ac_attr_v1.h"
#include "camera/zeraz/ac_det_v1.h"
#include "camera/zeraz/ac_trk_v1.h"

// One network output as the client describes it: its size at +32 and its
// offset from the output area at +36.
struct sCIspSymbol {
  uint8_t reserved[32];
  uint32_t size;
  uint32_t offset;
  uint8_t spare[16];
};
static_assert(sizeof(sCIspSymbol) == 56, "output symbol");

// A network's outputs: the area's address and size, the symbol count and
// room for the detector's 26 symbols (the attribute network uses 7).
struct sCIspSymbolBuffer {
  static constexpr uint32_t kCapacity = 26;
  uint64_t address;
  uint32_t size;
  uint32_t count;
  sCIspSymbol symbols[kCapacity];
};
static_assert(sizeof(sCIspSymbolBuffer) == 1472, "symbol description");

// The tracker's external state as one flat image: up to eight regions
// copied back to back into the data area at their offsets.
struct sCIspAnfdDebugTrkExtState {
  static constexpr uint32_t kDataSize = 368640;
  uint32_t regionCount;
  struct {
    uint32_t offset;
    uint32_t size;
  } regions[8];
  uint8_t data[kDataSize];
};
static_assert(sizeof(sCIspAnfdDebugTrkExtState) == 68 + 368640, "tracker state image");

class AcV1AlgorithmContainer {
 public:
  explicit AcV1AlgorithmContainer(bool detectEveryFrame);
  ~AcV1AlgorithmContainer();
  AcV1AlgorithmContainer(AcV1AlgorithmContainer const&) = delete;
  AcV1AlgorithmContainer& operator=(AcV1AlgorithmContainer const&) = delete;

  // Creation statuses (a stage that could not be made is absent: its calls
  // answer -4).
  int32_t DetStatus() const { return detStatus; }
  int32_t TrkStatus() const { return trkStatus; }
  int32_t AttrStatus() const { return attrStatus; }

  int32_t StartDet();
  int32_t StopDet();
  int32_t StartTrk();
  int32_t RestartTrk();
  int32_t StopTrk();
  int32_t StartAttr();
  int32_t StopAttr();
  int32_t SetOffset(sCIspSymbolBuffer const& symbols);
  int32_t AttrSetOffset(sCIspSymbolBuffer const& symbols);
  int32_t PostProcess(zeraz::AcDetV1Control const& control, zeraz::AcV1Result& result,
                      sCIspSymbolBuffer const& symbols);
  int32_t TrkGetDetScheduleInfo(zeraz::AcTrkV1DetScheduleInfo& info);
  int32_t TrkPreProcess(zeraz::AcTrkV1Control const& control, zeraz::AcV1Result const& result,
                        zeraz::AcTrkV1NetInputCropControls& crops);
  int32_t TrkPostProcess(zeraz::AcTrkV1Control const& control, zeraz::AcV1Result& result);
  int32_t TrkSaveExtState(sCIspAnfdDebugTrkExtState* image);
  int32_t TrkRestoreExtState(sCIspAnfdDebugTrkExtState const* image);
  int32_t AttrPreProcess(zeraz::AcAttrV1Control const& control, zeraz::AcV1Result const& result,
                         zeraz::AcAttrV1NetInputCropControls& crops);
  int32_t AttrPostProcess(zeraz::AcAttrV1Control const& control, zeraz::AcV1Result& result);

  // What the filter reads and fills.
  zeraz::AcDetV1Params const& DetParams() const { return detParams; }
  zeraz::AcTrkV1Params const& TrkParams() const { return trkParams; }
  zeraz::AcTrkV1NetBufferPointers& TrkPointers() { return trkPointers; }
  zeraz::AcTrkV1NetBuffers const& TrkNetBuffers() const { return *trkNetBuffers; }
  zeraz::AcTrkV1NodeState const& TrkState() const { return *trkState; }
  zeraz::AcAttrV1NetBufferPointers& AttrPointers() { return attrPointers; }
  zeraz::AcAttrV1NetBuffers const& AttrNetBuffers() const { return *attrNetBuffers; }
  uint32_t const* DetOutputOffsets() const { return detOutputOffsets; }

  int32_t debugLevel = 20;

 private:
  zeraz::AcDetV1Handle* det = nullptr;
  int detCreationArg = 0;
  int32_t detStatus = 0;
  zeraz::AcDetV1NodeState detState{};
  zeraz::AcDetV1Params detParams{};
  uint32_t detOutputOffsets[zeraz::kAcDetOutputs] = {};

  zeraz::AcTrkV1Handle* trk = nullptr;
  uint8_t detectEveryFrame = 0;
  int32_t trkStatus = 0;
  zeraz::AcTrkV1NodeState* trkState = nullptr;
  zeraz::AcTrkV1ExtState trkExtState{};
  zeraz::AcTrkV1NetBuffers* trkNetBuffers = nullptr;
  zeraz::AcTrkV1Params trkParams{};
  zeraz::AcTrkV1NetBufferPointers trkPointers{};

  zeraz::AcAttrV1Handle* attr = nullptr;
  int attrCreationArg = 0;
  int32_t attrStatus = 0;
  zeraz::AcAttrV1NodeState* attrState = nullptr;
  zeraz::AcAttrV1NetBuffers* attrNetBuffers = nullptr;
  zeraz::AcAttrV1NetBufferPointers attrPointers{};
};
