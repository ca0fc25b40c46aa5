// A thin generation class of the algorithm control, standing for the
// newest hardware generation until it is built: it hands out processing
// requests from a small pool (so a test can run it dry), records every
// operation the base calls as one line, and marks the channel's flows set
// up with the first request it submits. Its block configuration is empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/algo_control.h"

namespace camera::fakes {

class AlgoControlGeneration : public CAlgoControl {
 public:
  static constexpr unsigned kMaxRequests = 16;

  AlgoControlGeneration(char const* name, int priority, unsigned long queueDepth, unsigned long channels,
                        unsigned requests = 4);

  // Operations in call order ("Process ch=0 frame=3 pass=0 step=1" ...).
  std::vector<std::string> log;
  // What each "Process" and "Step" call saw: the frame's multi-pass and
  // step words, the channel's GDC switch and the frame's extra flags.
  struct sSeen {
    uint32_t multiPassInfo, stepWord;
    uint8_t gdcOn, flags;
  };
  std::vector<sSeen> seen;
  // Requests submitted to the flows, oldest first, with the frame and step
  // they were submitted for (a flow stand-in takes the request of a frame it
  // receives).
  struct sSubmitted {
    unsigned long ch;
    uint32_t frame, step, request;
    bool taken;
  };
  std::vector<sSubmitted> submitted;
  // The request of the oldest submission for (ch, frame, step) not taken
  // yet (marked taken), or 0xFFFF.
  uint32_t TakeRequest(unsigned long ch, uint32_t frame, uint32_t step);
  unsigned RequestsFree() const;
  // Returns of a request that was not out (a fault of the caller).
  unsigned doubleReturns = 0;
  unsigned statsFreed = 0;
  bool pyramidStep = false;
  // The window registers both statistics units answer with (none: the
  // window commands reach no registers).
  IAlgoStatWindowDriver* statWindows = nullptr;
  // The log lines that start with `prefix`.
  std::vector<std::string> Lines(std::string const& prefix) const;

 protected:
  void StatsBuffFree(unsigned long count, CBuffer** buffers) override;
  void ChannelInit(unsigned long ch) override;
  void ChannelStatProcess(unsigned long ch, CBuffer** buffers, sAlgoEntry* entry, sAlgoStatReturn const* x) override;
  void ChannelStatStillProcess(unsigned long ch, CBuffer** buffers, sAlgoEntry* entry,
                               sAlgoStatReturn const* x) override;
  bool SendReqToFlow(unsigned long ch, sAlgoEntry* entry) override;
  bool SendReqToStillFlow(unsigned long ch, sAlgoEntry* entry) override;
  void ReturnIspClientReq(unsigned long ch, uint32_t request) override;
  void CreateHWDriver(unsigned long ch) override;
  void ProcessingPipeInit(unsigned long ch) override;
  void EnableComponent(unsigned long ch, int component, bool enable) override;
  void SetComponentRegion(unsigned long ch, int component, sBTRect const* rect) override;
  void GetComponentRegion(unsigned long ch, int component, sBTRect* rect) override;
  void GetResource(unsigned long ch) override;
  void ChannelProcess(unsigned long ch, sAlgoEntry* entry) override;
  void ChannelMultiStepProcess(unsigned long ch, sAlgoEntry* entry) override;
  bool IsPyramidStepNeeded(sAlgoControlChDescr*, sAlgoFrameMeta*) override { return pyramidStep; }
  IAlgoStatWindowDriver* StatWindows(unsigned long, unsigned) override { return statWindows; }
  // "DenseTiles ch=0 set=1 12,4-80,52 bottom=40", "DenseMap ch=0 set=1
  // slot=0 28,16-64,40 5x3".
  void ConfigDenseAFTile(unsigned long ch, unsigned set, sAlgoTileRegion const& r, uint32_t bottom) override;
  void MapAFRoi2DenseAFTileGrid(unsigned long ch, unsigned set, uint16_t slot, sAlgoTileRegion* r, uint16_t columns,
                                uint16_t rows) override;

 private:
  void Record(char const* what, unsigned long ch, sAlgoEntry* entry);
  void Seen(unsigned long ch, sAlgoEntry* entry);
  unsigned requests;
  bool out[kMaxRequests] = {};
};

}  // namespace camera::fakes
