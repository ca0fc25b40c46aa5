// Frames per second of host time for a 1080p H.264 encode through the
// kodo2 image and the encoder block model: the host driver writes each
// frame's source into shared memory, posts the encode, waits for its 0xE05
// and collects the slices its CODED_DATA_HDR records. I frames are I_PCM
// (the whole picture copied through the model's entropy stage), P frames
// one skip run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/encoder/encoder_host.h"

namespace {

using namespace host::encoder;
using namespace davev;

constexpr uint32_t kWidth = 1920, kHeight = 1088;

struct Session {
  std::unique_ptr<EncoderHost> host;
  std::vector<uint8_t> source;
  std::string error;
  bool Start() {
    host = EncoderHost::Launch(NB_IMAGE_DIR "/kodo2", &error);
    if (!host || !host->Boot(&error)) return false;
    davev_syntax::H264SequenceHeaderParams sps;
    davev_syntax::H264PictureHeaderParams pps;
    MainProfileRecords(kWidth, kHeight, &sps, &pps);
    sps.level_idc = 40;
    sps.frame_cropping_flag = 1;
    sps.frame_crop_bottom_offset = 4;
    InitParams ip;
    ip.width = kWidth;
    ip.height = 1080;
    ip.intraOff = 1;
    ip.sps = &sps;
    ip.pps = &pps;
    ip.headerBuffer = host->HeaderBuffer();
    ip.headerBufferSize = EncoderHost::kHeaderBufferSize;
    EncoderHost::Ack ack;
    if (!host->Send(Config(7, kCodecH264, 1, ConfigParams{}), &ack) || !host->Wait(1)) return false;
    host->Completions();
    if (!host->Send(Init(7, kCodecH264, 2, ip), &ack) || !host->Wait(1)) return false;
    for (const Completion& c : host->Completions())
      if (c.error != kOk) return false;
    source.resize(size_t(kWidth) * kHeight * 3 / 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 + i / kWidth);
    return true;
  }
  // One frame; false when it did not complete with its slices.
  bool Frame(uint32_t number, uint32_t type) {
    AvcFrameBuffers b;
    if (!host->PutSource(source.data(), kWidth, kHeight, &b)) {
      error = "the source does not fit";
      return false;
    }
    const uint32_t header = host->CodedHeader(number);
    EncoderHost::Ack ack;
    if (!host->Send(Encode(7, kCodecH264, 100 + number, number, type, header, b), &ack)) {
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
    if (host->CodedSlices(header, b).empty()) {
      error = "no slices recorded";
      return false;
    }
    return true;
  }
};

void Encode1080p(benchmark::State& state, uint32_t type) {
  Session s;
  if (!s.Start()) {
    state.SkipWithError(("the image did not start: " + s.error).c_str());
    return;
  }
  if (!s.Frame(0, kFrameIdr)) {
    state.SkipWithError(("the IDR frame failed: " + s.error).c_str());
    return;
  }
  uint32_t n = 1;
  for (auto _ : state)
    if (!s.Frame(n++, type)) state.SkipWithError("a frame failed");
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Encode1080pIntraPcm(benchmark::State& state) { Encode1080p(state, kFrameI); }
void BM_Encode1080pSkipped(benchmark::State& state) { Encode1080p(state, kFrameP); }

BENCHMARK(BM_Encode1080pIntraPcm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode1080pSkipped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
