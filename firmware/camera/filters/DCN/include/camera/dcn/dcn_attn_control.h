// The attention filter's control block: what the host's properties set and
// what the filter and its algorithm container read from frame to frame
// (the defaults in brackets are the filter's at construction).
#pragma once

#include <cstdint>

#include "camera/fd/fw_detector_fd_postproc.h"
#include "camera/fd/fw_detector_mt_postproc.h"

struct sDcnAttnControlBlock {
  uint32_t outputMode;         // 0x1900
  uint8_t skipAttention;       // 0x1909, 0x18b0 bit 3
  uint8_t performanceTest;     // 0x1906: the networks run on even frames only
  uint8_t bitPerfectTest;      // 0x1910: outputs compared with the expected ones
  uint8_t bitPerfectInput;     // 0x1910: the built-in inputs replace the frame's
  uint8_t forceOcclusion;      // 0x1912
  uint8_t useBiometricFrames;  // 0x1911 [1]
  uint8_t fakeOutput;          // 0x1907, 0x18b0 bit 6
  uint8_t stopOnceEngaged;     // [1]
  uint8_t saveIntermediate;    // 0x190b, 0x18b0 bit 2
  uint8_t singleFrame;         // 0x18b0 bit 0 (the container's processors)
  uint8_t forceUsability;      // 0x18b0 bit 8
  uint8_t disablePdp;          // 0x1913, 0x18b0 bit 5: the crop's defect-pixel correction off
  uint8_t bypass;              // 0x18b0 bit 7
  uint8_t cropConfigured;      // set by each attention pre-processing
  uint8_t engaged;             // a result reported engagement
  uint8_t dummyValid;          // 0x18b2
  uint32_t cropFormat;         // 5 or 71, set by each attention pre-processing
  uint32_t flowType;           // 0x190c
  uint32_t retryType;          // 0x190a
  uint32_t framesReceived, framesPostProcessed;
  uint64_t postProcTime, networkTime;
  fd::FwDetectorOcStorage ocStorage;  // the attention post-processing's online customisation
  fd::sCIspFwDetectorADResults dummy;  // 0x18b2
};
