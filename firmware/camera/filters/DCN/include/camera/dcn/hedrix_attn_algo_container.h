// The attention pipeline's algorithms in one object for the attention
// filter: the attention pre- and post-processing, the user feedback, the
// occlusion pre- and post-processing, their configurations, the network
// input views the pre-processing describes, and the reference data of the
// bit-perfect test (the built-in inputs and the expected outputs).
//
// HedrixAttnAlgoContainerEyeOc is the variant the filter builds: the simple
// pre-processing, the eyes post-processing, its built-in configurations and
// reference blocks, the check of the network outputs against the expected
// ones, and the network inputs and outputs written to host files.
//
// This image carries no trained attention network: the built-in
// configurations hold this camera's geometry (the 1104 x 1312 infrared
// frame, the 216 x 256 downsized image, 128 x 128 network inputs, the
// outputs' layouts) with neutral thresholds, and the reference blocks are
// zero (no test vectors are built in). An owner with the trained network's
// set gives it through UseConfigs / UseReferences.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/dcn/dcn_attn_control.h"
#include "camera/fd/fw_detector_buffer.h"
#include "camera/fd/fw_detector_mt_postproc.h"
#include "camera/fd/fw_detector_mt_preproc.h"
#include "camera/fd/fw_detector_od_postproc.h"
#include "camera/fd/fw_detector_ux_feedback.h"

class HedrixAttnAlgoContainer {
 public:
  static constexpr uint32_t kInputs = fd::kMaxNetInputs;
  // The reference blocks' lengths.
  static constexpr uint32_t kCropBytes = 32768;      // the face crop, 128 x 128 16-bit
  static constexpr uint32_t kGocBytes = 16384;       // the normalised crop, 128 x 128 8-bit
  static constexpr uint32_t kAttnOutBytes = 128;     // the attention network's output
  static constexpr uint32_t kLoOutBytes = 8192;      // the landmark/occlusion network's output
  static constexpr uint32_t kDepthBytes = 114688;    // the biometric depth image
  static constexpr uint32_t kOdInBytes = 16384;      // the occlusion network's input
  static constexpr uint32_t kOdOutBytes = 16384;     // the occlusion network's output

  struct Configs {
    fd::FwDetectorMtPreProcConfig const* pre;
    fd::FwDetectorMtPostProcConfig const* post;
    fd::FwDetectorUxFeedbackProcConfig const* ux;
    fd::FwDetectorOdPreProcConfig const* odPre;
    fd::FwDetectorOdPostProcConfig const* odPost;
  };
  // Each block holds at least its length above; null: none.
  struct References {
    uint8_t const* crop;
    uint8_t const* gocInput;
    uint8_t const* attnOutput;
    uint8_t const* loOutput;
    fd::sCIspFwDetectorADResults const* result;
    uint8_t const* depth;
    uint8_t const* odInput;
    uint8_t const* odOutput;
    fd::sCIspFwDetectorOdResults const* odResult;
  };

  // A zero-filled EyeOc container (null when the heap has no room).
  static HedrixAttnAlgoContainer* build();
  virtual ~HedrixAttnAlgoContainer();

  // 0 once every processor started and the input views are set; -1 when
  // the occlusion pre- or post-processing did not start (what was made
  // stays for deallocate). The attention and feedback processors' own
  // start results are not examined: they refuse their frames themselves.
  int initialize(uint32_t platform, sDcnAttnControlBlock const* control);
  // Deletes every processor made; always 0.
  int deallocate();

  virtual void platformInitialize() = 0;
  // The memory report's lines (hedrixMemCount); their total.
  virtual uint64_t memCount() const = 0;
  // Input view 0 := destination; size bytes from source into it.
  virtual void setNetInputs(uint8_t* destination, size_t size, fd::sCIspFwDetectorFace const& face,
                            uint8_t const* source) = 0;
  // The bytes of the two network outputs that differ from the expected
  // outputs (0: both match).
  virtual int verifyNetOutput(fd::FwDetectorMetaBuffer const& attnOutput, fd::FwDetectorMetaBuffer const& loOutput) = 0;
  virtual void saveNetIO(uint8_t const* attnOutput, uint8_t const* loOutput, uint8_t const* attnInput, uint64_t frame,
                         uint32_t index) = 0;

  // Sets other than the built-in ones, taken by the next initialize (a
  // null entry keeps the built-in one); references at once.
  void UseConfigs(Configs const& c) { overrides_ = c; }
  void UseReferences(References const& r) { refs_ = r; }

  fd::FwDetectorMtPreProc* preProc() const { return pre_; }
  fd::FwDetectorMtPostProc* postProc() const { return post_; }
  fd::FwDetectorUxFeedbackProc* uxFeedback() const { return ux_; }
  fd::FwDetectorOdPreProc* odPreProc() const { return odPre_; }
  fd::FwDetectorOdPostProc* odPostProc() const { return odPost_; }
  fd::FwDetectorAdPreProcParams const& preParams() const { return params_; }
  fd::FwDetectorBuffer const& input(uint32_t k) const { return inputs_[k < kInputs ? k : 0]; }
  fd::FwDetectorMetaBuffer const& attnOutputRecord() const { return attnOutput_; }
  Configs const& configs() const { return cfg_; }
  References const& references() const { return refs_; }

 protected:
  HedrixAttnAlgoContainer() = default;

  fd::FwDetectorMtPreProc* pre_ = nullptr;
  fd::FwDetectorMtPostProc* post_ = nullptr;
  Configs cfg_{};
  fd::FwDetectorBuffer inputs_[kInputs] = {};
  fd::FwDetectorMetaBuffer attnOutput_{};
  fd::FwDetectorMtPostProcState postState_{};
  fd::FwDetectorAdPreProcParams params_{};
  fd::FwDetectorOdPreProc* odPre_ = nullptr;
  fd::FwDetectorOdPostProc* odPost_ = nullptr;
  fd::FwDetectorUxFeedbackProc* ux_ = nullptr;
  References refs_{};
  Configs overrides_{};
};

class HedrixAttnAlgoContainerEyeOc : public HedrixAttnAlgoContainer {
 public:
  void platformInitialize() override;
  uint64_t memCount() const override;
  void setNetInputs(uint8_t* destination, size_t size, fd::sCIspFwDetectorFace const& face,
                    uint8_t const* source) override;
  int verifyNetOutput(fd::FwDetectorMetaBuffer const& attnOutput, fd::FwDetectorMetaBuffer const& loOutput) override;
  void saveNetIO(uint8_t const* attnOutput, uint8_t const* loOutput, uint8_t const* attnInput, uint64_t frame,
                 uint32_t index) override;
};
