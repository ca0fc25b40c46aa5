// A channel's flow as the algorithm control reaches it, over a frame
// flow's command processor (`CFlowBase`): each operation builds the flow's
// argument record (the channel, a reserved word, the command's own record)
// and answers the flow's status; a flow on a task of its own is reached
// by overriding `Cmd` (the record then goes to that task). The frame data of a steady-state frame
// reach this flow as its request-id command (the flow takes the request of
// the next job from it); the tile-distortion switch has no command in this
// flow and answers 0.
#pragma once

#include "camera/algo_control_types.h"
#include "camera/flow_base.h"

class CAlgoFlowCommandPort : public IAlgoControlFlow {
 public:
  explicit CAlgoFlowCommandPort(CFlowBase* flow) : flow(flow) {}

  void StopCTF(unsigned long ch, bool) override { Cmd(kFlowCmdStopCTF, ch, nullptr, 0); }
  void StopFlow(unsigned long ch) override { Cmd(kFlowCmdStop, ch, nullptr, 0); }
  void ExitFlow(unsigned long ch) override { Cmd(kFlowCmdExit, ch, nullptr, 0); }
  bool OutputStreamChangePending(unsigned long) override { return false; }

  unsigned SetupFlow(sFlowBaseSetupInfo const& s, unsigned long ch) override { return Rec(kFlowCmdSetup, ch, s); }
  unsigned StartFlow(sFlowBaseAlgDataInfo const& d, unsigned long ch) override;
  unsigned UpdateAlgData(sFlowBaseAlgDataInfo const& d, uint32_t, uint32_t* result, unsigned long ch) override;
  unsigned UpdateInputConfig(sFlowBaseInputConfig const& in, unsigned long ch) override {
    return Rec(kFlowCmdInputConfig, ch, in);
  }
  unsigned ConfigOutStream(uint32_t stream, sFlowBaseOutStrmConfig const& r, uint32_t count,
                           unsigned long ch) override;
  unsigned ConfigOutStreamSelect(uint32_t stream, uint32_t pass, unsigned long ch, bool on, bool apply) override {
    sFlowCmdStreamSelect const a{stream, pass, on, apply};
    return Rec(kFlowCmdStreamSelect, ch, a);
  }
  unsigned ConfigureMultiPassMultiStep(uint32_t pm, uint32_t pc, uint32_t sm, uint32_t sc, unsigned long ch) override {
    sFlowCmdMultiPass const a{pm, pc, sm, sc};
    return Rec(kFlowCmdMultiPass, ch, a);
  }
  unsigned SetHueMapDmaDstConfig(sFlowBaseHueMapDstConfig const& r, unsigned long ch) override {
    return Rec(kFlowCmdHueMapDst, ch, r);
  }
  unsigned StatsBufferConfig(sFlowBaseStatsBufferInfo const& r, uint32_t instance, unsigned long ch) override {
    sFlowCmdStatsBuffer const a{instance, r};
    return Rec(kFlowCmdStatsBuffer, ch, a);
  }
  unsigned FDProcBufferConfig(sFlowBaseFDProcBufferInfo const& r, unsigned long ch) override {
    return Rec(kFlowCmdFDProc, ch, r);
  }
  unsigned EnableOptionalPipeDst(uint32_t mask, unsigned long ch) override { return Rec(kFlowCmdOptionalDst, ch, mask); }
  unsigned SetVisProcDmaDstConfig(sFlowBaseVisProcDmaDstConfigInfo const& r, unsigned long ch) override {
    return Rec(kFlowCmdVisProcDst, ch, r);
  }
  unsigned SetPyramidConfig(sFlowBasePyramidConfig const& r, unsigned long ch) override {
    return Rec(kFlowCmdPyramid, ch, r);
  }
  unsigned EnableDma(uint32_t group, uint32_t index, bool on, unsigned long ch) override {
    sFlowCmdEnableDma const a{group, index, on};
    return Rec(kFlowCmdEnableDma, ch, a);
  }
  unsigned EnableBEIF(bool on, unsigned long ch) override {
    uint8_t const a = on;
    return Rec(kFlowCmdBEIF, ch, a);
  }
  unsigned StartCTF(uint32_t format, uint32_t pack, bool on, bool compress, uint16_t w, uint16_t h,
                    unsigned long ch) override {
    sFlowCmdStartCTF const a{format, pack, w, h, on, compress};
    return Rec(kFlowCmdStartCTF, ch, a);
  }
  unsigned EnableSyncOutput(bool on, unsigned long ch) override {
    uint8_t const a = on;
    return Rec(kFlowCmdSyncOutput, ch, a);
  }
  unsigned EnableTileGDC(bool, bool, unsigned long) override { return 0; }

 protected:
  // One command with its own record (the channel and the reserved word go
  // in front): the flow's answer, kFlowRefused without a flow or for a
  // record past the frame data's size.
  virtual unsigned Cmd(uint32_t code, unsigned long ch, void const* a, unsigned long length);

 private:
  template <class T>
  unsigned Rec(uint32_t code, unsigned long ch, T const& a) {
    return Cmd(code, ch, &a, sizeof a);
  }
  CFlowBase* flow;
};
