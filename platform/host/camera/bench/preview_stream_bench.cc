// Host time of the processed-preview stream of a tiny frame: the camera
// image (with the tests' stand-in sensor, chip 0xBEEF, on each channel)
// under the camera host driver on board 196, scaler 0's 64 x 48 two-plane
// output configured before the start, 30 frames of the stand-in's
// pattern on a channel (argument: 1 channel, or channels 0 and 1 at once)
// from CH_START to every buffer back after CH_STOP and the buffer return,
// the host lending each buffer again as it comes back. Reported: frames a
// second of host time, and the share of it the ISP model spent on its own
// work (frames drawn and written, engine jobs' pictures and statistics, PIO
// DMA transfers: `isp::ModelTime`, read from the image's model block), in
// all and by part; the rest is the firmware, the host link and the host
// driver. The same for 640 x 480 previews of a 640 x 480 pattern.
//
// A long stream of the same previews (2,000 frames on one channel)
// reports the image process's resident memory after 100, 1,000 and 2,000
// frames, and what it grew by a frame over the second 1,000 (flat memory:
// 0; the first frames fill the image's heap, the models' bounded traces
// and the bus's cache log).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/camera_link.h"
#include "host/camera/pattern.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::ReturnedBuffer;
using host::camera::Word;

constexpr uint32_t kMetaSize = 20480, kLent = 8, kFrames = 30;

class Stream : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
 public:
  // Previews of `width` x `height`: the front end's pattern at that size
  // (the main job's default 64 x 48 one unless given), scaler 0's output
  // the same.
  explicit Stream(uint32_t width = 64, uint32_t height = 48, bool sizedPattern = false)
      : width(width), height(height), luma(width * height), previewSize(luma * 3 / 2), sizedPattern(sizedPattern) {}
  void TestBody() override {}

  // The image booted and started, `channels` channels configured for
  // processed previews with their buffers lent; false with `error`.
  bool Up(uint32_t channels) {
    host::camera::CameraOptions board = host::camera::testing::MainJobBoard(ISPHOST_FIXTURES);
    if (sizedPattern) {
      board.patternWidth = width;
      board.patternHeight = height;
    }
    if (!Boot(board)) return false;
    if (Command(Word(CISP_CMD_START, 0x31), 12).Status() != kCIspCmdStatusDone || !ChannelsSetUp(2))
      return Failed("the start");
    for (uint16_t c = 0; c < channels; ++c) {
      std::vector<uint8_t> sized = host::camera::testing::PoolConfig(0, kMetaSize, 0);
      Put<uint16_t>(&sized, 8, c);
      std::vector<uint8_t> output = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, c);
      Put<uint32_t>(&output, 12, width);
      Put<uint32_t>(&output, 16, height);
      for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, width);
      Put<uint32_t>(&output, 44, height);
      if (Command(sized, 156).Status() != kCIspCmdStatusDone || Status(output) != kCIspCmdStatusDone)
        return Failed("channel " + std::to_string(c) + "'s configuration");
      std::vector<uint64_t> metaTags, previewTags;
      for (uint32_t k = 0; k < kLent; ++k) {
        metaTags.push_back(0x100 * (c + 1) + k);
        previewTags.push_back(0x100 * (c + 1) + 0x10 + k);
      }
      std::vector<uint32_t> metas;
      std::vector<std::vector<uint32_t>> previews;
      if (!host->LendBlock(31 * c, metaTags, kMetaSize, &metas, &error) ||
          !host->LendPlanesBlock(31 * c + 1, previewTags, {luma, previewSize - luma}, &previews, &error))
        return false;
      lent += 2 * kLent;
    }
    this->channels = channels;
    return true;
  }

  // One stream of `count` frames a channel, start to every buffer back;
  // false with `error`. The first preview of the first stream is checked
  // to be the pattern processed (for the default pattern, the one the
  // reference draws); `seen` is called with the number of previews back so
  // far after each one.
  bool Frames(uint32_t count, uint64_t* frames, std::function<void(uint64_t)> const& seen = {}) {
    {
      std::lock_guard lock(mutex);
      transcript.clear();
    }
    for (uint16_t c = 0; c < channels; ++c)
      if (Command(Record(CISP_CMD_CH_START, 12, c), 12).Status() != kCIspCmdStatusDone) return Failed("a start");
    std::map<uint32_t, uint32_t> previews;
    uint64_t back = 0;
    auto done = [&] {
      for (uint16_t c = 0; c < channels; ++c)
        if (previews[c] < count) return false;
      return true;
    };
    while (!done()) {
      std::vector<ReturnedBuffer> returned;
      if (!host->TakeReturned(1, &returned, &error, true)) return false;
      for (ReturnedBuffer const& b : returned) {
        bool const preview = b.pool % 31 == 1;
        if (preview) {
          ++previews[b.pool / 31];
          if (seen) seen(++back);
          if (!checked && !sizedPattern) {
            uint8_t const* bytes = host->Memory(b.address, previewSize);
            if (!bytes || !host::camera::ProcessedPatternFrame(bytes, previewSize, width, height, 0, 4096))
              return Failed("a preview that is not the pattern processed");
            checked = true;
          }
        }
        bool const again = preview ? host->LendPlanes(b.pool, b.tag, {b.address, b.address + luma}, &error, true)
                                   : host->LendAgain(b.pool, b.tag, b.address, &error);
        if (!again) return false;
      }
    }
    for (uint16_t c = 0; c < channels; ++c)
      if (Command(Record(CISP_CMD_CH_STOP, 12, c), 12).Status() != kCIspCmdStatusDone || !ChannelStopped(c))
        return Failed("a stop");
    for (uint16_t c = 0; c < channels; ++c)
      if (Command(Record(CISP_CMD_CH_BUFFER_RETURN, 12, c), 12).Status() != kCIspCmdStatusDone)
        return Failed("a buffer return");
    // Every buffer back, kept for the next stream.
    std::vector<ReturnedBuffer> held;
    while (held.size() < lent)
      if (!host->TakeReturned(1, &held, &error, true)) return false;
    for (ReturnedBuffer const& b : held) {
      bool const again = b.pool % 31 == 1 ? host->LendPlanes(b.pool, b.tag, {b.address, b.address + luma}, &error, true)
                                          : host->LendAgain(b.pool, b.tag, b.address, &error);
      if (!again) return false;
    }
    for (auto const& [c, n] : previews) *frames += n;
    return true;
  }

  std::string const& Error() const { return error; }

  void Down() {
    if (host) Command(Word(CISP_CMD_STOP, 0), 12);
  }

  uint32_t ModelPart(uint32_t offset) { return host->IspModel(offset); }

  // The image process's resident memory in bytes (0 when it cannot be read).
  uint64_t ImageResident() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(host->image().driver().pid()));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    bool const read = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
    std::fclose(f);
    return read ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
  }

  uint64_t ModelMicros() {
    using host::camera::IspModelBlock;
    uint32_t high = host->IspModel(IspModelBlock::kModelMicrosHigh), low = 0;
    for (;;) {
      low = host->IspModel(IspModelBlock::kModelMicrosLow);
      uint32_t const again = host->IspModel(IspModelBlock::kModelMicrosHigh);
      if (again == high) break;
      high = again;
    }
    return uint64_t{high} << 32 | low;
  }

 private:
  bool Failed(std::string const& what) {
    error = what + (error.empty() ? "" : ": " + error);
    return false;
  }
  uint32_t const width, height, luma, previewSize;
  bool const sizedPattern;
  uint32_t channels = 0;
  size_t lent = 0;
  bool checked = false;
};

void Previews(benchmark::State& state, Stream& stream, uint32_t channels) {
  if (!stream.Up(channels)) {
    state.SkipWithError(stream.Error().c_str());
    return;
  }
  using host::camera::IspModelBlock;
  constexpr uint32_t kParts[3] = {IspModelBlock::kFrameMicros, IspModelBlock::kJobMicros, IspModelBlock::kPioDmaMicros};
  uint64_t frames = 0, model = 0, parts[3] = {};
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    uint64_t const modelBefore = stream.ModelMicros();
    uint32_t partsBefore[3];
    for (unsigned p = 0; p < 3; ++p) partsBefore[p] = stream.ModelPart(kParts[p]);
    auto const begin = std::chrono::steady_clock::now();
    if (!stream.Frames(kFrames, &frames)) {
      state.SkipWithError(stream.Error().c_str());
      break;
    }
    total += std::chrono::steady_clock::now() - begin;
    model += stream.ModelMicros() - modelBefore;
    for (unsigned p = 0; p < 3; ++p) parts[p] += static_cast<uint32_t>(stream.ModelPart(kParts[p]) - partsBefore[p]);
  }
  stream.Down();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  double const hostMicros = std::chrono::duration<double, std::micro>(total).count();
  auto share = [&](uint64_t micros) { return hostMicros > 0 ? static_cast<double>(micros) / hostMicros : 0; };
  state.counters["model share"] = share(model);
  state.counters["model frames"] = share(parts[0]);
  state.counters["model jobs"] = share(parts[1]);
  state.counters["model PIO DMA"] = share(parts[2]);
}

void ThirtyProcessedPreviews(benchmark::State& state) {
  Stream stream;
  Previews(state, stream, static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(ThirtyProcessedPreviews)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same at 640 x 480 on one channel: the front end's pattern at that
// size, processed previews of it.
void ThirtyProcessedPreviews640x480(benchmark::State& state) {
  Stream stream(640, 480, true);
  Previews(state, stream, 1);
}
BENCHMARK(ThirtyProcessedPreviews640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

void LongStreamMemory(benchmark::State& state) {
  constexpr uint32_t kLong = 2000, kSamples[3] = {100, 1000, kLong};
  Stream stream;
  if (!stream.Up(1)) {
    state.SkipWithError(stream.Error().c_str());
    return;
  }
  uint64_t frames = 0, resident[3] = {};
  for (auto _ : state) {
    if (!stream.Frames(kLong, &frames, [&](uint64_t back) {
          for (unsigned k = 0; k < 3; ++k)
            if (back == kSamples[k]) resident[k] = stream.ImageResident();
        })) {
      state.SkipWithError(stream.Error().c_str());
      break;
    }
  }
  stream.Down();
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  for (unsigned k = 0; k < 3; ++k)
    state.counters["MiB at " + std::to_string(kSamples[k])] = static_cast<double>(resident[k]) / kMiB;
  state.counters["B/frame 1000-2000"] =
      (static_cast<double>(resident[2]) - static_cast<double>(resident[1])) / (kSamples[2] - kSamples[1]);
}
BENCHMARK(LongStreamMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
