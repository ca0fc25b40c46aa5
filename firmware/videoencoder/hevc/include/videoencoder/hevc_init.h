// The set-up half of the HEVC codec controller: defaults once per
// controller, then per initialisation command the parameter-set records
// copied from the command, the encoding parameters read and checked
// against what the pipe's two row engines can code, rate control and the
// decoded picture buffer set up, the VPS, SPS and PPSs (further PPS ids
// with the built-in scaling lists) written and copied into the host's
// header buffer, and the derived sizes and register images kept.
#pragma once

#include <cstdint>

#include "videoencoder/hevc_dpb.h"
#include "videoencoder/hevc_records.h"
#include "videoencoder/hevc_rps.h"
#include "videoencoder/host_memory.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/rate_control.h"

namespace davev_hevc {

using davev_syntax::HEVC_PICTURE_HEADER_PARAMS;
using davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS;
using davev_syntax::HEVC_VIDEO_HEADER_PARAMS;

inline constexpr uint32_t kMaxPpsIds = 9;

struct HevcParams {
  uint32_t clientId, verbose, hwVersion;
  uint8_t mcpuControlOff, mcpuEnable, lowResMeEnable;
  uint32_t lookAheadPass;
  uint32_t width, height, widthMbs, heightMbs, widthCtbs, heightCtbs;
  uint32_t chromaFormat, bitDepth, qpBdOffset, pixelFormat, chromaSizeFactor, inputBitDepth;
  uint32_t maxPicOrderCntLsb;
  uint8_t largePicture;
  uint32_t rowsPerSliceMapEntry;
  uint32_t rcFlag, idrPeriod, bFrames, lowDelay;
  uint32_t fixedQp[3];
  uint32_t staticSel;
  uint8_t qpModulation, qpModRefresh, flatArea, perceptual;
  uint32_t ppsIds[kMaxPpsIds], ppsIdCount;
  uint32_t headerBits;  // VPS + SPS + PPSs
  uint32_t numRefFrames;
  uint32_t hierarchicalMode;
  // Valid (cropped) picture.
  uint32_t validWidthMbs, validHeightMbs, validWidth8, validHeight8, validMbs;
  uint8_t cropPresent, cropFlags;
  // Transcoder register images.
  uint32_t picSizeWord, sequenceWord, pictureWord;
  uint32_t halfRowLumaOffset, halfRowChromaOffset;
};

class HevcCore {
 public:
  HevcCore();
  ~HevcCore();
  HevcCore(const HevcCore&) = delete;
  HevcCore& operator=(const HevcCore&) = delete;

  // Once per controller; later calls change nothing.
  void SetDefaultParameters();
  // 0xEE0000, 0xEE0005 (a parameter it cannot use: nothing is written to
  // the host) or 0xEE0003 (the header buffer is smaller than the headers:
  // nothing copied). `record` holds `size` bytes of the command.
  uint32_t InitEncodingParameters(const uint8_t* record, uint32_t size, uint32_t clientId, uint8_t mcpuControlOff,
                                  uint8_t mcpuEnable, uint32_t hwVersion, davev_common::HostMemoryPort* host);
  // Fills the PPS record's scaling-list data with the built-in lists.
  void GenerateScalingListDataPPS();
  void GetPicCropInfoFlag();
  // The encoder frame type of a frame the host left to the encoder.
  uint32_t DecideFrameType(uint32_t frameNumber);
  bool Ready() const { return ready_; }

  const HevcParams& Params() const { return p_; }
  const HEVC_VIDEO_HEADER_PARAMS& Vps() const { return vps_; }
  const HEVC_SEQUENCE_HEADER_PARAMS& Sps() const { return sps_; }
  const HEVC_PICTURE_HEADER_PARAMS& Pps() const { return pps_; }
  const HEVC_RPS_PARAMS& Rps() const { return rps_; }
  davev_rc::CRateControl& RateControl() { return rc_; }
  bool RateControlReady() const { return rcReady_; }
  H265VideoEncoderDPB* Dpb() const { return dpb_; }
  bool DefaultsSet() const { return defaultsSet_; }

 private:
  uint32_t CheckCodingTree() const;
  uint32_t SetUpRateControl(const uint8_t* r);
  uint32_t RcReferences() const;
  uint32_t SetUpDpb(const uint8_t* r);
  uint32_t Headers(const uint8_t* r, davev_common::HostMemoryPort* host);

  // Everything in place (the controller that holds this lives on the
  // system's heap; nothing is taken per initialisation but two scratch
  // blocks freed before it returns).
  HevcParams p_;
  HEVC_VIDEO_HEADER_PARAMS vps_;
  HEVC_SEQUENCE_HEADER_PARAMS sps_;
  HEVC_PICTURE_HEADER_PARAMS pps_;
  HEVC_RPS_PARAMS rps_;
  davev_rc::CRateControl rc_;
  bool rcReady_ = false;
  davev_rc::CFrameType frameType_;
  bool frameTypeReady_ = false;
  bool ready_ = false;  // the last initialisation succeeded
  alignas(H265VideoEncoderDPB) unsigned char dpbStorage_[sizeof(H265VideoEncoderDPB)];
  H265VideoEncoderDPB* dpb_ = nullptr;
  bool defaultsSet_ = false;
};

}  // namespace davev_hevc
