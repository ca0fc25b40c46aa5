/*
 * Turns tracked boxes into network crops and the network's seven outputs into smile, blink and
 * eye-box values. Creation copies the built-in configuration into a node, computes the angle-bin
 * centres and allocates one float scratch buffer per output. For a frame, pre-processing enlarges
 * each box, builds its crop and records success in the caller's state; after the network has run,
 * post-processing rebuilds the buffer views, skips objects whose crop failed, converts quantised
 * outputs to floats and reduces them. Head pose and hidden eyes then decide which values survive.
 * The scratch buffers belong to the node and are reused from object to object, so one handle
 * cannot post-process two frames at once.
 */
#include "camera/zeraz/ac_attr_v1.h"

#include <cmath>
#include <cstring>

#include "ac_log.h"
#include "ac_alloc.h"
#include "bsp/heap.h"

namespace zeraz {

namespace {

// Initialisation is positional, so the values must follow the member order of the record; note
// that each maximum comes before its minimum.
constexpr AcAttrV1NodeConfig kDefault = {
    "1.7.3", 70, 60, 10, 90.0f, -90.0f, 180.0f, -180.0f, 45.0f, -45.0f, 28.0f, 20.0f, 1.1f, 128, 128, 4,
    {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {2, 3, 3, 4, 10, 10, 4}, {0, 0, 0, 0, 0, 0, 1},
    {0.063269f, 0.047911f, 0.061097f, 0.141597f, 0.253249f, 0.135982f, 0.003369f},
    {"conv2d_sm/convolution/q", "conv2d_lb/convolution/q", "conv2d_rb/convolution/q", "conv2d_pitch/convolution/q",
     "conv2d_yaw/convolution/q", "conv2d_roll/convolution/q", "conv2d_eye/convolution/q", ""},
    {"procedure_1", "procedure_2", "procedure_3", "procedure_4", "procedure_5", "procedure_6", "procedure_7",
     "procedure_8", "procedure_9", "procedure_10"},
};

// Caps the bins both where the centres are computed and where they are read, so the fixed-size
// tables cannot be overrun.
constexpr uint32_t kBins = 10;

// Reads the i-th value in row-major order, going through Row so that padding between rows is
// skipped. The view must hold floats and have at least one column. A three-class output of width 1
// has three rows, so value 2 is row 2, column 0.
float Value(BmBuffer const& v, uint32_t i) { return v.Row(i / v.cols)[i % v.cols]; }

uint32_t OutputStride(uint32_t type, uint32_t cols) { return fd::BmRoundUp64(fd::FormatSize(type) * cols); }

// ((p - t) / (1 - t)) x 100 + 0.5 truncated into 1..100, -1 below t.
int32_t Score(float p, float t) {
  if (p < t) return -1;
  // With t = 0.7, p = 0.85 lies halfway up the remaining range and scores 50. A p equal to t would
  // give 0 and is raised to 1, which keeps 0 free for values suppressed by pose or a hidden eye.
  int32_t const v = static_cast<int32_t>(((p - t) / (1.0f - t)) * 100.0f + 0.5f);
  return v < 1 ? 1 : (v > 100 ? 100 : v);
}

// Scales the box about its centre: x = 100 and width = 200 at scale 1.1 become x = 90 and width =
// 220. Both halves of the frame use it, so eye positions map back onto the same region that was
// cropped.
void Enlarge(AcV1Object const& o, float scale, float box[4]) {
  float const w = o.width * scale, h = o.height * scale;
  box[0] = o.x + (o.width - w) / 2;
  box[1] = o.y + (o.height - h) / 2;
  box[2] = w;
  box[3] = h;
}

}  // namespace

uint8_t const* const kAcAttrV1NodeConfigDefaultRawData = reinterpret_cast<uint8_t const*>(&kDefault);
uint32_t const kAcAttrV1NodeConfigDefaultRawData_len = sizeof(kDefault);

struct AcAttrV1Node {
  AcAttrV1NodeConfig config;
  float pitchCentres[kBins], yawCentres[kBins], rollCentres[kBins], rollCos[kBins], rollSin[kBins];
  // One buffer per output, sized from the configuration and overwritten for each object that has
  // quantised outputs.
  float* dequant[kAcAttrOutputs];

  int32_t init(AcAttrV1NodeState& state);
  void getParams(AcAttrV1Params& p) const;
  int32_t setUpNetBuffers(uint32_t objectCount, AcAttrV1NetBufferPointers const& ptr, AcAttrV1Params const& p,
                          AcAttrV1NetBuffers& views) const;
  int32_t postProcess(BmBuffer const* outputs, uint32_t outputCount, AcAttrV1NodeState const& state,
                      AcV1Object& object, uint32_t k);
  // Clearing the pointers makes a second call harmless, which the failure path of creation relies
  // on.
  void releaseBuffers() {
    for (float*& d : dequant) {
      _yombleFree(d);
      d = nullptr;
    }
  }
};

// The member must be called node because the allocation helpers assign and free it by that name.
// The node in turn owns the scratch buffers, so these have to be released before the handle is
// freed.
struct AcAttrV1Handle {
  AcAttrV1Node* node;
  AcAttrV1Params params;
  AcAttrV1NetBuffers netBuffers;
};

namespace {

int32_t CheckVersion(AcAttrV1NodeState const& s) {
  if (s.version == kAcAttrStateVersion) return kAcOk;
  AC_ERR("Incorrect attr node state version (%u vs %u)\n", s.version, kAcAttrStateVersion);
  return kAcBadState;
}

void Centres(float lo, float hi, uint32_t n, float* out) {
  if (n > kBins) n = kBins;
  // The range is split into equal bins and each centre sits half a step in. From -90 to 90 with
  // ten bins the step is 18 and the centres run from -81 to 81. Capping n first keeps the bins
  // spread over the whole range.
  float const step = (hi - lo) / static_cast<float>(n ? n : 1);
  for (uint32_t k = 0; k < n; ++k) out[k] = lo + step / 2 + static_cast<float>(k) * step;
}

}  // namespace

int32_t AcAttrV1Node::init(AcAttrV1NodeState& state) {
  if (int32_t const st = CheckVersion(state)) return st;
  // Frees the buffers of an earlier initialisation. On a new node the pointers are null because
  // the handle helper zeroes the memory.
  releaseBuffers();
  if (kAcAttrV1NodeConfigDefaultRawData_len != sizeof(AcAttrV1NodeConfig)) {
    AC_ERR("Incorrect kAcAttrV1NodeConfigDefaultRawData_len (expected %d, actual %d)\n",
           static_cast<int>(sizeof(AcAttrV1NodeConfig)), static_cast<int>(kAcAttrV1NodeConfigDefaultRawData_len));
    return kAcBadDefault;
  }
  std::memcpy(&config, kAcAttrV1NodeConfigDefaultRawData, sizeof(config));
  AcAttrV1NodeConfig const& c = config;
  Centres(c.pitchMin, c.pitchMax, c.outChannels[3], pitchCentres);
  Centres(c.yawMin, c.yawMax, c.outChannels[4], yawCentres);
  Centres(c.rollMin, c.rollMax, c.outChannels[5], rollCentres);
  for (uint32_t k = 0; k < kBins && k < c.outChannels[5]; ++k) {
    float const rad = rollCentres[k] * 3.1415927f / 180.0f;
    rollCos[k] = std::cos(rad);
    rollSin[k] = std::sin(rad);
  }
  for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
    uint32_t const n = c.outChannels[o] * c.outHeight[o] * c.outWidth[o];
    // At least one element is requested, so that an empty output is not mistaken for a failed
    // allocation.
    dequant[o] = static_cast<float*>(_yombleMalloc(sizeof(float) * (n ? n : 1)));
    if (!dequant[o]) {
      releaseBuffers();
      return kAcInvalid;
    }
  }
  return kAcOk;
}

void AcAttrV1Node::getParams(AcAttrV1Params& p) const {
  AcAttrV1NodeConfig const& c = config;
  std::memset(&p, 0, sizeof(p));
  p.smileThreshold = c.smileThreshold;
  p.blinkThreshold = c.blinkThreshold;
  p.inputWidth = c.inputWidth, p.inputHeight = c.inputHeight, p.inputChannels = c.inputChannels;
  // Sized for the full ten objects, so the caller can allocate once and keep the buffer whatever
  // the frame holds.
  p.inputBatchSize = fd::BmRoundUp64(c.inputChannels * c.inputWidth) * c.inputHeight * kAcV1MaxObjects;
  uint32_t sum = 0;
  for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
    p.outWidth[o] = c.outWidth[o], p.outHeight[o] = c.outHeight[o];
    p.outChannels[o] = c.outChannels[o], p.outType[o] = c.outType[o], p.outScale[o] = c.outScale[o];
    // Every channel row takes its own rounded stride. The default outputs are one element wide
    // with 36 channels in total; at 64 bytes a row that is 2304 bytes per object and 23040 for
    // ten.
    sum += c.outChannels[o] * c.outHeight[o] * OutputStride(c.outType[o], c.outWidth[o]);
  }
  p.outputBatchesSize = kAcV1MaxObjects * sum;
  std::memcpy(p.outName, c.outName, sizeof(p.outName));
  std::memcpy(p.procedureName, c.procedureName, sizeof(p.procedureName));
}

// Lays views over the caller's batch memory without copying. Both halves of a frame call it, and a
// failure may leave some of the views already written.
int32_t AcAttrV1Node::setUpNetBuffers(uint32_t objectCount, AcAttrV1NetBufferPointers const& ptr,
                                      AcAttrV1Params const& p, AcAttrV1NetBuffers& views) const {
  // The view arrays have ten entries, so the count is checked before anything is stored in them.
  if (objectCount > kAcV1MaxObjects) {
    AC_ERR("Too many objects (%d)!\n", static_cast<int>(objectCount));
    return kAcInvalid;
  }
  // The sizes are compared with the full batch of ten even when fewer objects are present.
  if (ptr.Input() == 0 || ptr.Output() == 0 || ptr.inputSize < p.inputBatchSize ||
      ptr.outputSize < p.outputBatchesSize)
    return kAcInvalid;
  auto* in = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ptr.Input()));
  auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ptr.Output()));
  uint32_t const cols = p.inputChannels * p.inputWidth, stride = fd::BmRoundUp64(cols);
  for (uint32_t k = 0; k < objectCount; ++k) {
    // Positions are computed in 64 bits so that the sum cannot wrap and slip past the size check.
    uint64_t const start = uint64_t{k} * stride * p.inputHeight;
    if (start + uint64_t{stride} * p.inputHeight > ptr.inputSize) {
      AC_ERR("Input batch buffer too small!\n");
      return kAcInvalid;
    }
    views.inputs[k] = BmBuffer::Of(in + start, p.inputHeight, cols, stride, fd::kFormatU8);
  }
  for (uint32_t k = 0; k < objectCount; ++k) {
    for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
      // Channels are stacked as rows. With the default ten yaw channels at 64 bytes each, object 3
      // starts 3 x 640 = 1920 bytes after the output's offset.
      uint32_t const rows = p.outHeight[o] * p.outChannels[o], ostride = OutputStride(p.outType[o], p.outWidth[o]);
      uint64_t const start = uint64_t{ptr.outputOffset[o]} + uint64_t{k} * ostride * rows;
      if (start + uint64_t{ostride} * rows > ptr.outputSize) {
        AC_ERR("Incorrect output offsets, or output batches buffer (%d) too small!\n",
               static_cast<int>(ptr.outputSize));
        return kAcInvalid;
      }
      views.outputs[k][o] = BmBuffer::Of(out + start, rows, p.outWidth[o], ostride, p.outType[o]);
    }
  }
  return kAcOk;
}

int32_t acAttrV1ReduceSmile(BmBuffer const& view, uint32_t smileThreshold) {
  // Subtracting the larger value before the exponentials keeps them at 1 or below, so large
  // network values cannot overflow and the sum is at least 1. Class 1 is the one scored.
  float const a0 = Value(view, 0), a1 = Value(view, 1), m = std::fmax(a0, a1);
  float const e0 = std::exp(a0 - m), e1 = std::exp(a1 - m);
  return Score(e1 / (e0 + e1), static_cast<float>(smileThreshold) / 100.0f);
}

int32_t acAttrV1ReduceBlink(BmBuffer const& view, uint32_t blinkThreshold, uint32_t hiddenThreshold, bool& hidden) {
  float const a[3] = {Value(view, 0), Value(view, 1), Value(view, 2)};
  float const m = std::fmax(a[0], std::fmax(a[1], a[2]));
  float const e[3] = {std::exp(a[0] - m), std::exp(a[1] - m), std::exp(a[2] - m)};
  float const sum = e[0] + e[1] + e[2];
  // Class 2 means the eye is hidden, and it is tested before the blink score. With the default 10
  // percent, a hidden probability of 0.11 wins even over a blink probability of 0.8.
  hidden = e[2] / sum > static_cast<float>(hiddenThreshold) / 100.0f;
  if (hidden) return 0;
  return Score(e[1] / sum, static_cast<float>(blinkThreshold) / 100.0f);
}

int32_t acAttrV1ReduceYaw(BmBuffer const& view, float const* centres, uint32_t n) {
  if (n > kBins) n = kBins;
  // With no bins there is nothing to average, and the angle is reported as 0.
  if (n == 0) return 0;
  float v[kBins];
  float m = Value(view, 0);
  // Stores the values while searching for the maximum, which the next loop subtracts for the same
  // overflow reason as in the smile score.
  for (uint32_t k = 0; k < n; ++k) m = std::fmax(m, v[k] = Value(view, k));
  float sum = 0.0f, angle = 0.0f;
  for (uint32_t k = 0; k < n; ++k) sum += (v[k] = std::exp(v[k] - m));
  // Weights each centre by its probability: 0.75 at 9 degrees and 0.25 at 27 degrees give 13.5,
  // which rounds to 14. Despite the name, pitch goes through here too.
  for (uint32_t k = 0; k < n; ++k) angle += v[k] / sum * centres[k];
  return static_cast<int32_t>(std::lround(angle));
}

// Fills one object from its seven outputs. k must be the index the object had in pre-processing,
// since it selects the crop flag.
int32_t AcAttrV1Node::postProcess(BmBuffer const* outputs, uint32_t outputCount, AcAttrV1NodeState const& state,
                                  AcV1Object& object, uint32_t k) {
  if (int32_t const st = CheckVersion(state)) return st;
  if (outputCount != kAcAttrOutputs) {
    AC_ERR("Incorrect number (%d) of net output buffers\n", static_cast<int>(outputCount));
    return kAcInvalid;
  }
  // An object without a crop has no meaningful network output. Its attributes are marked invalid,
  // its other fields stay as they were, and the frame goes on.
  if (k >= kAcV1MaxObjects || !state.cropOk[k]) {
    std::memset(object.attrValid, 0, sizeof(object.attrValid));
    return kAcOk;
  }
  AcAttrV1NodeConfig const& c = config;
  BmBuffer v[kAcAttrOutputs];
  for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
    BmBuffer const& src = outputs[o];
    // Float outputs are read in place; only quantised ones are copied into scratch memory.
    if (src.type == fd::kFormatFloat) {
      v[o] = src;
      continue;
    }
    if (src.type != fd::kFormatS8 && src.type != fd::kFormatU8) {
      AC_ERR("Unsupported network output data type\n");
      return kAcBadType;
    }
    uint32_t const room = c.outChannels[o] * c.outHeight[o] * c.outWidth[o];
    // Guards the scratch buffer, which was sized from the configuration and not from the view.
    if (uint64_t{src.rows} * src.cols > room) return kAcInvalid;
    v[o] = BmBuffer::Floats(dequant[o], src.rows, src.cols);
    for (uint32_t r = 0; r < src.rows; ++r)
      for (uint32_t col = 0; col < src.cols; ++col) {
        uint8_t const b = src.RowBytes(r)[col];
        // The type decides how the raw byte is read: 0xFF is -1 when signed and 255 when unsigned.
        // Conversion is a plain multiplication by the output's scale, with no zero point.
        float const stored = src.type == fd::kFormatS8 ? static_cast<float>(static_cast<int8_t>(b)) : static_cast<float>(b);
        v[o].Row(r)[col] = c.outScale[o] * stored;
      }
  }
  // Every reduction reads a fixed count of values from its output.
  uint32_t const need[kAcAttrOutputs] = {2, 3, 3, c.outChannels[3] < kBins ? c.outChannels[3] : kBins,
                                         c.outChannels[4] < kBins ? c.outChannels[4] : kBins, 0, 4};
  // Rejects views too short for the reductions below, and zero columns, by which Value would
  // divide. The roll output needs nothing because no reduction reads it.
  for (uint32_t o = 0; o < kAcAttrOutputs; ++o)
    if (need[o] && (v[o].cols == 0 || uint64_t{v[o].rows} * v[o].cols < need[o])) return kAcInvalid;
  // Validity is set before the gating, so a suppressed object still counts as valid and carries
  // zeros.
  std::memset(object.attrValid, 1, sizeof(object.attrValid));
  object.smile = acAttrV1ReduceSmile(v[0], c.smileThreshold);
  bool hidden0 = false, hidden1 = false;
  object.blink[0] = acAttrV1ReduceBlink(v[1], c.blinkThreshold, c.hiddenEyeThreshold, hidden0);
  object.blink[1] = acAttrV1ReduceBlink(v[2], c.blinkThreshold, c.hiddenEyeThreshold, hidden1);
  int32_t const pitch = acAttrV1ReduceYaw(v[3], pitchCentres, c.outChannels[3]);
  int32_t const yaw = acAttrV1ReduceYaw(v[4], yawCentres, c.outChannels[4]);
  // The comparison uses rounded angles and includes the limit: with a pitch limit of 20, an
  // estimate of 19.6 rounds to 20 and is already off.
  bool const poseOff = std::fabs(static_cast<float>(pitch)) >= c.pitchLimit ||
                       std::fabs(static_cast<float>(yaw)) >= c.yawLimit;
  // One hidden eye clears both blinks and both eye boxes, but the smile is kept unless the pose
  // itself is off.
  if (poseOff || hidden0 || hidden1) {
    object.blink[0] = object.blink[1] = 0;
    if (poseOff) object.smile = 0;
    std::memset(object.eyeBox, 0, sizeof(object.eyeBox));
    return kAcOk;
  }
  float e[4];
  // Eye positions are fractions of the crop; clamping keeps each centre inside it, and fmax turns
  // a NaN into 0.
  for (uint32_t i = 0; i < 4; ++i) e[i] = std::fmin(std::fmax(Value(v[6], i), 0.0f), 1.0f);
  float crop[4];
  // The object's box must still be the one pre-processing saw, or the fractions map onto the wrong
  // region.
  Enlarge(object, c.cropScale, crop);
  // These are half sides, so an unclipped eye box is a fifth of the crop: 44 wide in a crop of
  // 220. A centre on the crop's edge leaves only the inner half, 22.
  float const bw = crop[2] * 0.1f, bh = crop[3] * 0.1f;
  // The pairs are swapped: the first eye box takes values 2 and 3, the second takes 0 and 1.
  float const centre[2][2] = {{crop[0] + crop[2] * e[2], crop[1] + crop[3] * e[3]},
                              {crop[0] + crop[2] * e[0], crop[1] + crop[3] * e[1]}};
  for (uint32_t i = 0; i < 2; ++i) {
    float const x1 = std::fmax(centre[i][0] - bw, crop[0]), y1 = std::fmax(centre[i][1] - bh, crop[1]);
    float const x2 = std::fmin(centre[i][0] + bw, crop[0] + crop[2]), y2 = std::fmin(centre[i][1] + bh, crop[1] + crop[3]);
    object.eyeBox[i][0] = x1;
    object.eyeBox[i][1] = y1;
    object.eyeBox[i][2] = x2 - x1;
    object.eyeBox[i][3] = y2 - y1;
  }
  return kAcOk;
}

int32_t AcAttrV1Create(AcAttrV1Handle** handle, void const* creationArg, AcAttrV1NodeState* state) {
  if (!handle || !creationArg || !state) return kAcInvalid;
  AcAttrV1Handle* h = nullptr;
  AcAttrV1Node* node = nullptr;
  if (!AcNewHandle(h, node)) return kAcInvalid;
  // The version has to be stamped before init, which refuses a state record with any other value.
  state->version = kAcAttrStateVersion;
  if (int32_t const st = node->init(*state)) {
    node->releaseBuffers();
    AcFreeHandle(h);
    return st;
  }
  // The parameters are captured once here, and the caller's handle is written only after
  // everything has succeeded.
  node->getParams(h->params);
  *handle = h;
  return kAcOk;
}

int32_t AcAttrV1Destroy(AcAttrV1Handle* handle) {
  if (!handle || !handle->node) return kAcInvalid;
  // The buffers go first, because their pointers are lost once the node is freed.
  handle->node->releaseBuffers();
  AcFreeHandle(handle);
  return kAcOk;
}

int32_t AcAttrV1GetParams(AcAttrV1Handle* handle, AcAttrV1NodeState* state, AcAttrV1Params& params) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  params = handle->params;
  return kAcOk;
}

int32_t AcAttrV1PreProcess(AcAttrV1Handle* handle, AcAttrV1Control const& control, AcV1Result const& result,
                           AcAttrV1NodeState* state, AcAttrV1NetBufferPointers const& pointers,
                           AcAttrV1NetInputCropControls& crops, AcAttrV1NetBuffers& netBuffers) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  AcAttrV1Node& node = *handle->node;
  // Done first so that a refused object count or buffer leaves the crop flags and crop list
  // untouched.
  if (int32_t const st = node.setUpNetBuffers(result.objectCount, pointers, handle->params, netBuffers)) return st;
  if (int32_t const st = CheckVersion(*state)) return st;
  crops.count = result.objectCount;
  // Clears all ten flags, so slots used by an earlier, fuller frame do not look valid now.
  std::memset(state->cropOk, 0, sizeof(state->cropOk));
  AcAttrV1NodeConfig const& c = node.config;
  for (uint32_t k = 0; k < result.objectCount && k < kAcV1MaxObjects; ++k) {
    Enlarge(result.objects[k], c.cropScale, crops.cropBox[k]);
    float const* b = crops.cropBox[k];
    // A box that yields no crop configuration only clears its own flag; the call still succeeds
    // and post-processing skips that object.
    state->cropOk[k] = fd::acCropResizeGenerateConfig(control.netWidth, control.netHeight, control.pyramid,
                                                      c.inputWidth, c.inputHeight, b[0], b[1], b[2], b[3],
                                                      fd::kAcCropResizeOffsetMode, crops.crops[k])
                           ? 1
                           : 0;
  }
  return kAcOk;
}

int32_t AcAttrV1PostProcess(AcAttrV1Handle* handle, AcAttrV1Control const&, AcAttrV1NetBufferPointers const& pointers,
                            AcAttrV1NodeState* state, AcV1Result& result) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  AcAttrV1Node& node = *handle->node;
  // The views are rebuilt in the handle from the pointers given now, so the caller need not keep
  // those from pre-processing.
  if (int32_t const st = node.setUpNetBuffers(result.objectCount, pointers, handle->params, handle->netBuffers)) {
    AC_ERR("AcAttrV1Node::setUpNetBuffers failed!\n");
    return st;
  }
  for (uint32_t k = 0; k < result.objectCount; ++k) {
    // The first failing object ends the call. Objects before it keep their new values, and the
    // model is not registered.
    if (int32_t const st = node.postProcess(handle->netBuffers.outputs[k], kAcAttrOutputs, *state, result.objects[k], k)) {
      AC_ERR("AcAttrV1Node::postProcess() failed!\n");
      return st;
    }
  }
  // Registration comes last and its status is returned, so a full model list gives an error even
  // though the objects have already been updated.
  return AcV1RegisterModel(result, "attr", node.config.version);
}

}  // namespace zeraz
