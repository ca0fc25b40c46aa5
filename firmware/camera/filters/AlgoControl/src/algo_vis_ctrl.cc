#include "camera/algo_vis_ctrl.h"

CAlgoVisCtrl::CAlgoVisCtrl(char const* name, CObject* parent, unsigned channel, IAlgoBESDriver* bes)
    : drv(name, parent, channel), bes(bes) {
  drv.SetEnabled(true);
}

uint32_t CAlgoVisCtrl::Process(sFrameInfo const& frame, void* buffer, uint32_t bytes, uint32_t* size,
                               IAlgoBESDriver::sGDCHeader const* header, IAlgoBESDriver::sGDCTable const* table) {
  *size = 0;
  if (!bes || !buffer) return 0;
  mesh = buffer, capacity = bytes, meshBytes = 0;
  // The scaler's input is the picture stabilisation crops from; its crop
  // (the input itself without one) the warp's input; its output the scaled size.
  uint16_t const cropW = frame.cropW ? frame.cropW : frame.inW, cropH = frame.cropH ? frame.cropH : frame.inH;
  _sVisProcessFrameInfo info{frame.inW,    frame.inH,     cropW,         cropH,         frame.outW, frame.outH,
                             frame.format, frame.chromaH, frame.chromaV, frame.extraLines, 0};
  // With the distortion combined, its description allows the part of the
  // corrected output that carries image.
  sVisGdc gdc{header, table, 0, 0};
  sBTRect valid{};
  if (header && table && bes->GDCValidRect(&valid)) gdc.width = valid.width, gdc.height = valid.height;
  uint32_t result = 0;
  drv.Process(host.base ? &host : nullptr, &meta, this, &info, nullptr, 0, &result, header && table ? &gdc : nullptr);
  *size = result == 0 ? meshBytes : 0;
  mesh = nullptr;
  return *size ? 1 : 0;
}

uint32_t CAlgoVisCtrl::SetWarperM3DmaBuffer(float const (*h)[9], uint32_t strips, uint32_t step, uint32_t inW,
                                            uint32_t inH, uint32_t outW, uint32_t outH) {
  return bes->SetWarperM3DmaBuffer(h, strips, step, inW, inH, outW, outH, mesh, capacity, &meshBytes);
}

uint32_t CAlgoVisCtrl::SetWarperGDCM3DmaBuffer(float const (*h)[9], uint32_t strips, uint32_t step, uint32_t inW,
                                               uint32_t inH, uint32_t outW, uint32_t outH, sVisGdc const& gdc) {
  return bes->SetWarperGDCM3DmaBuffer(h, strips, step, inW, inH, outW, outH,
                                      static_cast<IAlgoBESDriver::sGDCHeader const*>(gdc.header),
                                      static_cast<IAlgoBESDriver::sGDCTable const*>(gdc.table), mesh, capacity,
                                      &meshBytes);
}

bool CAlgoVisCtrl::SetOutputPictureSizeFormat(uint32_t outW, uint32_t outH, uint32_t inW, uint32_t inH,
                                              uint32_t value, uint32_t format, uint32_t chromaH, uint32_t chromaV) {
  bes->SetOutputPictureSizeFormat(inW, inH, outW, outH, value, format, chromaH, chromaV, 0, false, 0, 0, false);
  return true;
}

uint32_t CAlgoVisCtrl::SetupWarpConfig(uint32_t widthCode, uint32_t stripHeightCode) {
  // The strip-height code in the tap field, the width code in the line mode
  // field, on the warp scaler (0).
  uint32_t a[12] = {};
  a[3] = stripHeightCode;
  a[4] = widthCode;
  return bes->SetupWarpConfig(a);
}
