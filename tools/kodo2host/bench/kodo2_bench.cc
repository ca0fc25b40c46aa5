// Frames per second of host time through the kodo2 image and the encoder
// block model: the host driver writes each frame's source into shared
// memory, posts the encode, waits for its 0xE05 and collects the slices its
// CODED_DATA_HDR records. I frames are PCM (the whole picture copied
// through the model's stages), P frames of the same picture skipped. H.264
// at 1080p and 720p, HEVC at 720p (its buffers laid out from the picture
// size); `model_share` is the part of the host time the block model spent
// coding (its own account, read through the host link).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/encoder/encoder_host.h"

namespace {

using namespace host::encoder;
using namespace davev;

constexpr uint32_t kClient = 7;

struct Session {
  Session(uint32_t c, uint32_t w, uint32_t h) : codec(c), width(w), height(h) {}
  uint32_t codec, width, height, sourceHeight = 0;
  std::unique_ptr<EncoderHost> host;
  std::vector<uint8_t> source;
  HevcLayout layout;
  std::string error;

  // The H.264 records' picture is whole macroblocks, cropped to the height.
  bool Start() {
    host = EncoderHost::Launch(NB_IMAGE_DIR "/kodo2", &error);
    if (!host || !host->Boot(&error)) return false;
    InitParams ip;
    ip.width = width;
    ip.height = height;
    ip.headerBuffer = host->HeaderBuffer();
    ip.headerBufferSize = EncoderHost::kHeaderBufferSize;
    davev_syntax::H264SequenceHeaderParams sps;
    davev_syntax::H264PictureHeaderParams pps;
    davev_syntax::HEVC_VIDEO_HEADER_PARAMS hvps;
    auto hsps = std::make_unique<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS>();
    auto hpps = std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>();
    auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
    if (codec == kCodecH264) {
      const uint32_t coded = (height + 15) & ~15u;
      MainProfileRecords(width, coded, &sps, &pps);
      sps.level_idc = 40;
      sps.frame_cropping_flag = coded != height;
      sps.frame_crop_bottom_offset = (coded - height) / 2;
      ip.intraOff = 1;
      ip.sps = &sps;
      ip.pps = &pps;
    } else {
      HevcContractRecords(width, height, &hvps, hsps.get(), hpps.get(), rps.get());
      HevcFirmwareSets(rps.get());
      ip.hevcVps = &hvps;
      ip.hevcSps = hsps.get();
      ip.hevcPps = hpps.get();
      ip.hevcRps = rps.get();
      if (!layout.Plan(width, height, 1)) {
        error = "the picture's buffers do not fit the shared memory";
        return false;
      }
      layout.Into(&ip);
    }
    EncoderHost::Ack ack;
    if (!host->Send(Config(kClient, codec, 1, ConfigParams{}), &ack) || !host->Wait(1)) return false;
    host->Completions();
    if (!host->Send(Init(kClient, codec, 2, ip), &ack) || !host->Wait(1)) return false;
    for (const Completion& c : host->Completions())
      if (c.error != kOk) {
        error = Describe(c);
        return false;
      }
    // An H.264 source covers whole macroblock rows.
    sourceHeight = codec == kCodecH264 ? (height + 15) & ~15u : height;
    source.resize(size_t(width) * sourceHeight * 3 / 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 + i / width);
    return true;
  }
  // One frame; false when it did not complete with its slices.
  bool Frame(uint32_t number, uint32_t type) {
    const uint32_t header = host->CodedHeader(number);
    HevcFrameBuffers b;
    const bool put = codec == kCodecH264 ? host->PutSource(source.data(), width, sourceHeight, &b)
                                         : host->PutHevcSource(source.data(), layout, 0, &b);
    if (!put) {
      error = "the source does not fit";
      return false;
    }
    b.lowRes = codec == kCodecHevc ? layout.LowRes(number) : 0;
    const Record r = codec == kCodecH264 ? Encode(kClient, codec, 100 + number, number, type, header, AvcFrameBuffers(b))
                                         : Encode(kClient, codec, 100 + number, number, type, header, b);
    EncoderHost::Ack ack;
    if (!host->Send(r, &ack)) {
      error = host->lastError();
      return false;
    }
    if (!host->Wait(1)) {
      error = "no completion";
      return false;
    }
    for (const Completion& c : host->Completions())
      if (c.error != kOk) {
        error = Describe(c);
        return false;
      }
    const std::vector<uint8_t> slices =
        codec == kCodecH264 ? host->CodedSlices(header, b) : host->HevcCodedSlices(header, b);
    if (slices.empty()) {
      error = "no slices recorded";
      return false;
    }
    return true;
  }
};

void Run(benchmark::State& state, uint32_t codec, uint32_t width, uint32_t height, uint32_t type) {
  Session s(codec, width, height);
  if (!s.Start()) {
    state.SkipWithError(("the image did not start: " + s.error).c_str());
    return;
  }
  if (!s.Frame(0, kFrameIdr)) {
    state.SkipWithError(("the IDR frame failed: " + s.error).c_str());
    return;
  }
  uint32_t n = 1, modelBefore = 0, modelAfter = 0;
  const bool model = s.host->ModelMicroseconds(&modelBefore);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!s.Frame(n++, type)) state.SkipWithError(("a frame failed: " + s.error).c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (model && s.host->ModelMicroseconds(&modelAfter) && seconds > 0)
    state.counters["model_share"] = double(modelAfter - modelBefore) / 1e6 / seconds;
}

void BM_Encode1080pIntraPcm(benchmark::State& state) { Run(state, kCodecH264, 1920, 1080, kFrameI); }
void BM_Encode1080pSkipped(benchmark::State& state) { Run(state, kCodecH264, 1920, 1080, kFrameP); }
void BM_H264Encode720pIntraPcm(benchmark::State& state) { Run(state, kCodecH264, 1280, 720, kFrameI); }
void BM_H264Encode720pSkipped(benchmark::State& state) { Run(state, kCodecH264, 1280, 720, kFrameP); }
void BM_HevcEncode720pIntraPcm(benchmark::State& state) { Run(state, kCodecHevc, 1280, 720, kFrameI); }
void BM_HevcEncode720pSkipped(benchmark::State& state) { Run(state, kCodecHevc, 1280, 720, kFrameP); }

BENCHMARK(BM_Encode1080pIntraPcm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode1080pSkipped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H264Encode720pIntraPcm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H264Encode720pSkipped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HevcEncode720pIntraPcm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HevcEncode720pSkipped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
