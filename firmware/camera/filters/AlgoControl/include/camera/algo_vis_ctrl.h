// The channel's video stabilisation as the newest generation's algorithm
// control reaches it (`IAlgoVisCtrl`): the stabilisation control driver of
// the channel, whose warper calls go to the channel's back-end scaler port
// and build the frame's mesh in the buffer the filter hands over.
#pragma once

#include <cstdint>

#include "camera/algo_control_wendo_ports.h"
#include "camera/vis_ctrl_drv.h"

class CAlgoVisCtrl : public IAlgoVisCtrl, private IVisWarper {
 public:
  // Stabilisation is asked for whenever the filter calls: the driver is
  // enabled from the start.
  CAlgoVisCtrl(char const* name, CObject* parent, unsigned channel, IAlgoBESDriver* bes);
  ~CAlgoVisCtrl() override = default;

  // The mesh of one frame: 1 with its size, 0 (size 0) when none was built.
  uint32_t Process(sFrameInfo const& frame, void* mesh, uint32_t capacity, uint32_t* size,
                   IAlgoBESDriver::sGDCHeader const* header, IAlgoBESDriver::sGDCTable const* table) override;

  CVisCtrlDrv& Driver() { return drv; }
  // What the filter knows of the frame's timing and sensor mode (neutral
  // until set: a mode that never waits), and the host's records (absent
  // until set).
  void SetFrameMeta(sVisFrameMeta const& m) { meta = m; }
  void SetHostMeta(sVisHostMeta const& h) { host = h; }

 private:
  uint32_t SetWarperM3DmaBuffer(float const (*h)[9], uint32_t strips, uint32_t stripStep, uint32_t inW, uint32_t inH,
                                uint32_t outW, uint32_t outH) override;
  uint32_t SetWarperGDCM3DmaBuffer(float const (*h)[9], uint32_t strips, uint32_t stripStep, uint32_t inW,
                                   uint32_t inH, uint32_t outW, uint32_t outH, sVisGdc const& gdc) override;
  bool SetOutputPictureSizeFormat(uint32_t outW, uint32_t outH, uint32_t inW, uint32_t inH, uint32_t value,
                                  uint32_t format, uint32_t chromaH, uint32_t chromaV) override;
  uint32_t SetupWarpConfig(uint32_t widthCode, uint32_t stripHeightCode) override;

  CVisCtrlDrv drv;
  IAlgoBESDriver* bes;
  sVisFrameMeta meta{};
  sVisHostMeta host{};
  void* mesh = nullptr;
  uint32_t capacity = 0, meshBytes = 0;
};
