// The set-up half of the H.264 codec controller: defaults once per
// controller, then per initialisation command the encoding parameters read
// from the command record, checked, the header records copied, the SPS and
// PPS written and copied into the host's header buffer, rate control and
// the decoded picture buffers set up, and the register images and
// register-write tables the pipe programs at every frame prepared.
//
// The host's memory is reached only through a `HostMemoryPort`, so this
// logic runs the same in the image and in its tests.
#pragma once

#include <cstdint>

#include "videoencoder/dpb.h"
#include "videoencoder/h264_records.h"
#include "videoencoder/rate_control.h"

namespace davev_h264 {

enum RcFlag : uint32_t { kRcOff = 0, kRcOn = 1, kRcFixedQp = 2 };

class HostMemoryPort {
 public:
  // Copies `size` bytes to the host address; false when the range cannot
  // be mapped (nothing written).
  virtual bool CopyToHost(uint32_t hostAddress, const uint8_t* data, uint32_t size) = 0;

 protected:
  ~HostMemoryPort() = default;
};

struct RegWrite {
  uint32_t offset, value;
};

inline constexpr uint32_t kCoeffCancelRegs = 14 + 3 * 16 + 3 * 64;
inline constexpr uint32_t kRoundingRegs = 15;
inline constexpr uint32_t kScalingRegs = 7 * 16 + 7 * 64;
inline constexpr uint32_t kModeRows = 18, kModeWords = 25, kQps = 52;

struct AvcParams {
  uint32_t clientId, verbose, hwVersion;
  uint32_t chromaFormat, bitDepth, pixelFormat;
  uint32_t width, height, widthMbs, heightMbs;
  uint32_t visibleWidthMbs, visibleHeightMbs;
  uint8_t cropFlag, cropBits;
  uint32_t rcFlag;
  uint32_t fixedQp[3];
  uint16_t searchRange, skipMode, skipCoeffCancel, coeffCancelMode;
  uint32_t roundingMode, transform8x8Mode;
  uint8_t lumaSkip, chromaSkip;
  uint8_t lowResMeEnable, mcpuControlOff, mcpuEnable, largePictureMode, intraOff, cavlcHeaderMode;
  uint32_t staticSel;
  uint8_t lowerQp4Mb, flatArea, perceptual, extremeLuma;
  uint8_t staticRateOn, staticPhase, staticLayers;
  uint32_t staticPeriod, staticRowWords;
  uint8_t modeRestriction;
  uint32_t lookAheadDepth, idrPeriod, maxFrameNum;
  uint32_t headerBits;  // SPS + PPS
  uint32_t coded[5], codedSize[5], codedHeader[5];
  uint32_t recon[2][16];
  uint32_t cavlc[8], cavlcSize[8];
  uint32_t nbrInfo[2], nbrPixels[2], nbrData[2];
  uint32_t mbRowStride, mbRowStrideLarge, chromaStride;
  uint32_t spsAll[2], ppsAll[2], picSizeAll[2];
};

class AvcInitCore {
 public:
  AvcInitCore();
  ~AvcInitCore();
  AvcInitCore(const AvcInitCore&) = delete;
  AvcInitCore& operator=(const AvcInitCore&) = delete;

  // Once per controller; later calls change nothing.
  void SetDefaultParameters();
  // 0xEE0000, 0xEE0005 (a parameter it cannot use) or 0xEE0003 (the
  // header buffer is smaller than the SPS and the PPS). `record` holds
  // `size` bytes of the initialisation command.
  uint32_t InitEncodingParameters(const uint8_t* record, uint32_t size, uint32_t clientId, uint8_t mcpuControlOff,
                                  uint8_t mcpuEnable, uint32_t hwVersion, HostMemoryPort* host);

  const AvcParams& Params() const { return p_; }
  const davev_syntax::H264SequenceHeaderParams& Sps() const { return sps_; }
  const davev_syntax::H264PictureHeaderParams& Pps() const { return pps_; }
  davev_rc::CRateControl& RateControl() { return rc_; }
  bool RateControlReady() const { return rcReady_; }
  davev_dpb::H264VideoEncoderDPB* Dpb(uint32_t pass) const { return pass < 2 ? dpb_[pass] : nullptr; }

  const RegWrite* CoeffCancelRegs() const { return coeffCancel_; }
  const RegWrite* RoundingRegs(bool intra) const { return intra ? roundingI_ : roundingPB_; }
  const RegWrite* ScalingRegs() const { return scaling_; }
  uint32_t ModeTable(uint32_t cls, uint32_t row, uint32_t word) const { return modeTable_[cls][row][word]; }
  uint32_t ModeDecisionQp(uint32_t qp, uint32_t word) const { return modeDecisionQp_[qp][word]; }
  uint32_t IntraModes(bool intraClass, uint32_t word) const { return intraModes_[intraClass ? 0 : 1][word]; }

  // The tables' builders, public for the pipe and the tests.
  void InitCoeffCancelCostRegs(uint8_t coeffTable);
  void SetRoundingOffsetRegs(uint32_t mode, int valuesOnly);
  void InitScalingListRegs();
  void GetPicCropInfoFlag();

 private:
  uint32_t Headers(const uint8_t* record, HostMemoryPort* host);
  uint32_t SetUpRateControl(const uint8_t* record);
  uint32_t SetUpDpbs(const uint8_t* record);
  void ModeDecisionTables(const uint8_t* record);

  bool defaultsApplied_ = false;
  AvcParams p_{};
  davev_syntax::H264SequenceHeaderParams sps_{};
  davev_syntax::H264PictureHeaderParams pps_{};
  davev_rc::CRateControl rc_;
  bool rcReady_ = false;
  davev_dpb::H264VideoEncoderDPB* dpb_[2] = {};
  alignas(davev_dpb::H264VideoEncoderDPB) uint8_t dpbStorage_[2][sizeof(davev_dpb::H264VideoEncoderDPB)];
  RegWrite coeffCancel_[kCoeffCancelRegs] = {};
  RegWrite roundingI_[kRoundingRegs] = {}, roundingPB_[kRoundingRegs] = {};
  RegWrite scaling_[kScalingRegs] = {};
  uint32_t modeTable_[3][kModeRows][kModeWords] = {};
  uint32_t modeDecisionQp_[kQps][2] = {};
  uint32_t intraEstQp_[kQps][3] = {};
  uint32_t intraModes_[2][3] = {};
};

// The 4x4 and 8x8 zig-zag (frame) scans: raster position of scan entry k.
extern const uint8_t kZigZag4x4[16];
extern const uint8_t kZigZag8x8[64];

}  // namespace davev_h264
