#include "camera/fd/fw_detector_fd_postproc.h"

#include <cstring>

#include "camera/fd/fw_detector_kernels.h"
#include "fd_log.h"

namespace fd {

namespace {

constexpr uint64_t kGruBytes = uint64_t{kFdGruParamFloats} * 4;               // 1,137,000
constexpr uint64_t kHeadBytes = uint64_t{kFdMaxChannels} * kFdHidden * 4;     // 294,000
constexpr uint64_t kBiasBytes = kFdMaxChannels * 4;                           // 1,176
constexpr uint64_t kTablesAt = kGruBytes + kHeadBytes + kBiasBytes;           // 1,432,176
// The scratch starts past the four tables and a 512-byte gap (1,433,840).
constexpr uint64_t kScratchAt = 1433840;
static_assert(kScratchAt + kFdScratchSize == kFdPostProcStateSize, "working memory layout");

FwDetectorBuffer View(uint8_t* p, uint32_t rows, uint32_t cols) {
  return FwDetectorBuffer::Floats(reinterpret_cast<float*>(p), rows, cols);
}

bool OcValid(FwDetectorOcStorage const& oc) { return oc.word0 == 0 && oc.version == 0x200; }

}  // namespace

bool FwDetectorFdPostProc::start(FwDetectorFdPostProcConfig const& c, FwDetectorOcStorage const& oc, uint8_t* mem,
                                 bool singleFrame, sCIspFwDetectorFdFov const& fov, uint32_t platformId) {
  started = false;
  if (platformId == 0) {
    FD_ERR("Unknown platform ID!\n");
    return false;
  }
  platform = platformId;
  std::memcpy(version, c.version, sizeof version);
  ocDisabled = c.ocDisabled;
  outputFormat = c.outputFormat;
  outputMin = c.outputMin;
  outputMax = c.outputMax;
  uint64_t t = 0;
  for (uint32_t n : c.channels) t += n;
  // The channel total sizes the heads' scratch; beyond 294 it would not fit.
  uint64_t const need = 334672 + 224 * t + FwDetectorFdDecoder::kScratchNeed;
  if (need > kFdScratchSize || t > kFdMaxChannels) {
    FD_ERR("Scratch buffer overrun!\n");
    return false;
  }
  total = static_cast<uint32_t>(t);
  std::memcpy(mem, c.gru, kGruBytes);
  std::memcpy(mem + kGruBytes, c.headWeights, kHeadBytes);
  std::memcpy(mem + kGruBytes + kHeadBytes, c.headBias, kBiasBytes);
  float const* tables[] = {c.pose0Bins, c.pose1Bins, c.rollBins, c.zBins};
  for (int i = 0; i < 4; ++i) std::memcpy(mem + kTablesAt + 288 * i, tables[i], 288);
  uint8_t* const g = mem;
  uint64_t const wi = 128 * 250 * 4, wu = 250 * 250 * 4, wb = 250 * 4;
  FwDetectorBuffer const wr = View(g, 128, 250), wz = View(g + wi, 128, 250), wc = View(g + 2 * wi, 128, 250);
  FwDetectorBuffer const ur = View(g + 3 * wi, 250, 250), uz = View(g + 3 * wi + wu, 250, 250),
                         uc = View(g + 3 * wi + 2 * wu, 250, 250);
  uint8_t* const b = g + 3 * wi + 3 * wu;
  FwDetectorBuffer const br = View(b, 1, 250), bz = View(b + wb, 1, 250), bc = View(b + 2 * wb, 1, 250);
  headWeights = View(mem + kGruBytes, total, kFdHidden);
  headBias = View(mem + kGruBytes + kHeadBytes, 1, total);
  uint8_t* const s = mem + kScratchAt;
  input = View(s, kFdRows, kFdCols * kFdFeatures);
  FwDetectorBuffer const gruScratch{reinterpret_cast<uintptr_t>(s + 28672), 1, 250000, 250000, kFormatU8, 1.0f, 0.0f};
  gruOut = View(s + 278672, kFdRows, kFdCols * kFdHidden);
  heads = View(s + 334672, kFdRows, kFdCols * total);
  FwDetectorBuffer const decoderScratch{reinterpret_cast<uintptr_t>(s + 334672 + 224 * t), 1,
                                        FwDetectorFdDecoder::kScratchNeed, FwDetectorFdDecoder::kScratchNeed,
                                        kFormatU8, 1.0f, 0.0f};
  if (!gru.start({kFdCols, kFdRows, 1}, wr, wz, wc, ur, uz, uc, br, bz, bc, gruScratch)) {
    FD_ERR("FD GRU start failed!\n");
    return false;
  }
  decoderConfig.imageWidth = c.imageWidth;
  decoderConfig.imageHeight = c.imageHeight;
  decoderConfig.netWidth = 216;
  decoderConfig.netHeight = 256;
  decoderConfig.selectThreshold = c.selectThreshold;
  decoderConfig.selectThresholdHighSensitivity = c.selectThresholdHighSensitivity;
  decoderConfig.candidateThreshold = c.candidateThreshold;
  decoderConfig.boxChannels = c.channels[0];
  decoderConfig.scoreChannels = c.channels[1];
  decoderConfig.pose0Bins = c.channels[2];
  decoderConfig.pose1Bins = c.channels[3];
  decoderConfig.rollBins = c.channels[4];
  decoderConfig.zBins = c.channels[5];
  auto table = [&](int i, uint32_t n) { return View(mem + kTablesAt + 288 * i, 1, n); };
  if (!decoder.start(decoderConfig, table(1, c.channels[3]), table(0, c.channels[2]), table(2, c.channels[4]),
                     table(3, c.channels[5]), decoderScratch, singleFrame, fov)) {
    FD_ERR("FD decoder start failed!\n");
    return false;
  }
  setOnlineCustomization(oc);
  started = true;
  return true;
}

void FwDetectorFdPostProc::setOnlineCustomization(FwDetectorOcStorage const& oc) {
  zScale = 1.0f;
  zOffset = 0.0f;
  if (ocDisabled == 0 && OcValid(oc)) {
    zScale = oc.zScale;
    zOffset = oc.zOffset;
  }
}

void FwDetectorFdPostProc::setSingleFrameMode(bool on) {
  if (on == decoder.SingleFrame()) return;
  decoder.setSingleFrameMode(on);
  decoder.DropTrack();
}

void FwDetectorFdPostProc::stop() {
  started = false;
  gruOut = heads = FwDetectorBuffer::Empty();
  gru = FwDetectorGru();
  decoder.ClearLists();
}

bool FwDetectorFdPostProc::process(FwDetectorBuffer out, uint64_t timeStamp, eCIspFwDetectorFdSensitivity sensitivity,
                                   sCIspFwDetectorFDResults& results) {
  results.selectThreshold = decoderConfig.selectThreshold;
  results.candidateThreshold = decoderConfig.candidateThreshold;
  results.singleFrameMode = decoder.SingleFrame();
  results.ocScale = zScale;
  results.ocOffset = zOffset;
  sCIspFwDetectorFdPostProcCheckpoint checkpoint;
  decoder.SaveCheckpoint(checkpoint);
  std::memcpy(&results.checkpoint, &checkpoint, sizeof checkpoint);
  std::memcpy(results.postProcVersion, version, sizeof version);
  if (!started) return false;
  if (outputFormat != kFormatU8) {
    FD_ERR("Unsupported net output pixel format (%d)!\n", static_cast<int>(outputFormat));
    return false;
  }
  if (out.format != kFormatU8) {
    FD_ERR("Unexpected net output pixel format (%d)!\n", static_cast<int>(out.format));
    return false;
  }
  // 1024 rows of at least 7 bytes: feature k of cell (r, c) at row 8k + r,
  // byte c.
  if (out.rows < kFdFeatures * kFdRows || out.cols < kFdCols || out.stride < kFdCols || out.data == 0) {
    FD_ERR("Unexpected net output size (%u x %u)!\n", out.rows, out.cols);
    return false;
  }
  float const scale = (outputMax - outputMin) / 255.0f, offset = outputMin;
  for (uint32_t r = 0; r < kFdRows; ++r) {
    float* row = input.Row(r);
    for (uint32_t c = 0; c < kFdCols; ++c)
      for (uint32_t k = 0; k < kFdFeatures; ++k)
        row[c * kFdFeatures + k] = scale * *static_cast<uint8_t const*>(out.At(8 * k + r, c)) + offset;
  }
  FwDetectorBuffer gruOutput = gruOut;
  if (!gru.process(input, &gruOutput)) {
    FD_ERR("GRU process failed!\n");
    return false;
  }
  float const* bias = headBias.Row(0);
  for (uint32_t r = 0; r < kFdRows; ++r)
    for (uint32_t c = 0; c < kFdCols; ++c) {
      float* y = heads.Row(r) + c * total;
      blaslite_lstm_sdot_arm64(kFdHidden, total, 1, headWeights.Row(0), gruOut.Row(r) + c * kFdHidden, y);
      for (uint32_t j = 0; j < total; ++j) y[j] += bias[j];
    }
  float used = results.selectThreshold;
  if (!decoder.process(&heads, timeStamp, sensitivity, results, used)) {
    FD_ERR("FD decoder failed!\n");
    return false;
  }
  results.selectThreshold = used;
  if (ocDisabled == 0)
    for (uint32_t i = 0; i < results.faceCount; ++i) results.faces[i].z = zOffset + zScale * results.faces[i].z;
  return true;
}

}  // namespace fd
