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
// The main job's own stream (28-tovraisp's step 7b): the camera image on
// board 196 with its IMX343 found on camera bus 0, configuration 8 (2112 x
// 1512, 10 bits, capped at 30 frames a second), on the host's clock; every
// frame's host metadata (read and checksummed), its 704 x 504 two-plane
// preview (checked against the pattern processed) and its raw image (16
// host buffers of each, 8 raw, lent again as they come back; every raw
// image checked whole against the pattern), 30 frames an iteration of one
// running stream. Reported: frames a second of host time, and each stage's
// share of it: the image's process (its CPU time: the firmware, the link
// and the ISP model), the ISP model alone (`isp::ModelTime`, its host
// time), the host's checks of what came back; and the host's process's
// CPU, checks included.
//
// A long stream of the same previews (2,000 frames on one channel)
// reports the image process's resident memory after 100, 1,000 and 2,000
// frames, and what it grew by a frame over the second 1,000 (flat memory:
// 0; the first frames fill the image's heap, the models' bounded traces
// and the bus's cache log).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/camera_link.h"
#include "host/camera/host_meta.h"
#include "host/camera/pattern.h"
#include "host/camera/preview_png.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::ReturnedBuffer;
using host::camera::Word;

constexpr uint32_t kMetaSize = 20480, kLent = 8, kFrames = 30;

// The ISP model's own host time so far, in microseconds (`isp::ModelTime`,
// read from the image's model block: its two words until they agree).
uint64_t ModelMicros(host::camera::CameraHost& host) {
  using host::camera::IspModelBlock;
  uint32_t high = host.IspModel(IspModelBlock::kModelMicrosHigh), low = 0;
  for (;;) {
    low = host.IspModel(IspModelBlock::kModelMicrosLow);
    uint32_t const again = host.IspModel(IspModelBlock::kModelMicrosHigh);
    if (again == high) break;
    high = again;
  }
  return uint64_t{high} << 32 | low;
}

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

  uint64_t ModelMicros() { return ::ModelMicros(*host); }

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

// The IMX343's stream of the main job, checks on (see the top).
class MainJobStream : public host::camera::testing::ImageTest {
 public:
  static constexpr uint32_t kPreviewWidth = 704, kPreviewHeight = 504;
  static constexpr uint32_t kLuma = kPreviewWidth * kPreviewHeight, kPreviewBytes = kLuma * 3 / 2;
  static constexpr uint32_t kRawStride = (2112 * 2 + 63) / 64 * 64, kRawBytes = kRawStride * 1512;
  static constexpr uint32_t kMeta = 0x5000, kLentEach = 16, kRawLent = 8;
  static constexpr uint16_t kMetaIndex = 0, kPreviewIndex = 1, kRawIndex = 3;
  void TestBody() override {}

  // The image booted on the host's clock, channel 0 configured and its
  // buffers lent, the stream started; false with `error`.
  bool Up() {
    host::camera::CameraOptions o = host::camera::testing::MainJobChips(ISPHOST_FIXTURES);
    o.hostClock = true;
    if (!Boot(o)) return Failed("the boot");
    if (Command(Word(CISP_CMD_START, 0x31), 12).Status() != kCIspCmdStatusDone || !ChannelsSetUp(2))
      return Failed("the start");
    std::vector<uint8_t> output = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0);
    Put<uint32_t>(&output, 12, kPreviewWidth);
    Put<uint32_t>(&output, 16, kPreviewHeight);
    for (uint32_t at : {28u, 32u, 36u}) Put<uint32_t>(&output, at, kPreviewWidth);
    Put<uint32_t>(&output, 44, kPreviewHeight);
    namespace t = host::camera::testing;
    for (auto const& pool : {t::PoolConfig(kMetaIndex, kMeta, 0), t::PoolConfig(kPreviewIndex, kPreviewBytes, kPreviewWidth),
                             t::PoolConfig(kRawIndex, kRawBytes, kRawStride)})
      if (Command(pool, 156).Status() != kCIspCmdStatusDone) return Failed("a pool's configuration");
    if (Status(output) != kCIspCmdStatusDone) return Failed("the output's configuration");
    for (std::vector<uint8_t> const& r : t::ChipConfigRecords(0))
      if (Status(r) != kCIspCmdStatusDone) return Failed("the configuration's choice");
    for (uint32_t k = 0; k < kLentEach; k += 8) {
      std::vector<uint64_t> metaTags, previewTags;
      for (uint32_t j = k; j < k + 8; ++j) {
        metaTags.push_back(0x400 + j);
        previewTags.push_back(0x500 + j);
      }
      std::vector<uint32_t> metas;
      std::vector<std::vector<uint32_t>> previews;
      if (!host->LendBlock(kMetaIndex, metaTags, kMeta, &metas, &error) ||
          !host->LendPlanesBlock(kPreviewIndex, previewTags, {kLuma, kPreviewBytes - kLuma}, &previews, &error))
        return false;
      for (uint32_t const a : metas) Clear(a, kMeta);
      for (auto const& planes : previews) Clear(planes[0], kPreviewBytes);
    }
    std::vector<uint64_t> rawTags;
    for (uint32_t j = 0; j < kRawLent; ++j) rawTags.push_back(0x580 + j);
    std::vector<uint32_t> raws;
    if (!host->LendBlock(kRawIndex, rawTags, kRawBytes, &raws, &error)) return false;
    for (uint32_t const a : raws) Clear(a, kRawBytes);
    if (Command(Record(CISP_CMD_CH_START), 12).Status() != kCIspCmdStatusDone) return Failed("the stream's start");
    return true;
  }

  // `count` more frames' metadata back, every buffer checked and lent
  // again; false with `error` (a raw image or preview that is not the
  // pattern's included). The host's checks' time is added to `checks`.
  bool Frames(uint32_t count, std::chrono::steady_clock::duration* checks) {
    uint32_t frames = 0;
    while (frames < count) {
      std::vector<ReturnedBuffer> back;
      if (!host->TakeReturned(1, &back, &error, true)) return false;
      auto const begin = std::chrono::steady_clock::now();
      std::optional<uint32_t> rawFrame;
      uint8_t const* preview = nullptr;
      for (ReturnedBuffer const& b : back) {
        uint32_t const index = b.pool % 31;
        if (b.pool / 31 != 0) return Failed("a buffer of another channel");
        if (index == kRawIndex) {
          uint8_t const* bytes = host->Memory(b.address, kRawBytes);
          camdev::PatternCheck const c = camdev::CheckPatternLines(host::camera::testing::kWidePattern, bytes,
                                                                   kRawStride, kRawBytes);
          if (!c.ok) return Failed("a raw image that is not the pattern: " + c.Describe());
          rawFrame = c.frame;
          ++raws;
        } else if (index == kPreviewIndex) {
          preview = host->Memory(b.address, kPreviewBytes);
          if (!preview) return Failed("a preview outside the host's memory");
        } else if (index == kMetaIndex) {
          uint8_t* bytes = host->Memory(b.address, kMeta);
          host::camera::HostMeta m;
          if (bytes && host::camera::ReadHostMeta(bytes, kMeta, &m) && m.sections) {
            checksum ^= host::camera::Crc32(bytes, kMeta);
            lastMeta = std::max(lastMeta, m.frame);
            ++frames;
          }
        }
      }
      // A preview that is all zero went with a frame that found it lent
      // again too late; one written is the pattern processed (its raw
      // image's frame when that came with it).
      if (preview && std::any_of(preview, preview + kPreviewBytes, [](uint8_t v) { return v != 0; })) {
        std::optional<uint32_t> const frame =
            rawFrame ? check.Frame(preview, kPreviewBytes, *rawFrame, *rawFrame)
                     : check.Frame(preview, kPreviewBytes, 0, lastMeta + 64);
        if (!frame) return Failed("a preview that is not the pattern processed");
        ++previews;
      }
      *checks += std::chrono::steady_clock::now() - begin;
      for (ReturnedBuffer const& b : back) {
        uint32_t const index = b.pool % 31;
        bool const again = index == kPreviewIndex
                               ? (Clear(b.address, kPreviewBytes),
                                  host->LendPlanes(b.pool, b.tag, {b.address, b.address + kLuma}, &error, true))
                               : (index == kMetaIndex ? Clear(b.address, kMeta) : void(),
                                  host->LendAgain(b.pool, b.tag, b.address, &error));
        if (!again) return false;
      }
    }
    return true;
  }

  void Down() {
    if (!host) return;
    Command(Record(CISP_CMD_CH_STOP), 12);
    Command(Word(CISP_CMD_STOP, 0), 12);
  }

  // The CPU time (user and system) of the image's process, and of this one.
  std::chrono::microseconds ImageCpu() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(host->image().driver().pid()));
    FILE* f = std::fopen(path, "r");
    if (!f) return {};
    char text[1024] = {};
    size_t const n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // Past the command's name in brackets: fields 3 on; utime and stime
    // are fields 14 and 15, in clock ticks.
    char const* at = std::strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    if (!at || std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
      return {};
    return std::chrono::microseconds((utime + stime) * 1'000'000 / static_cast<unsigned long long>(sysconf(_SC_CLK_TCK)));
  }
  static std::chrono::microseconds OwnCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return std::chrono::microseconds(int64_t{u.ru_utime.tv_sec + u.ru_stime.tv_sec} * 1'000'000 + u.ru_utime.tv_usec +
                                     u.ru_stime.tv_usec);
  }
  uint64_t ModelMicros() { return ::ModelMicros(*host); }
  std::string const& Error() const { return error; }
  uint64_t raws = 0, previews = 0;

 private:
  void Clear(uint32_t address, uint32_t size) {
    if (uint8_t* bytes = host->Memory(address, size)) std::memset(bytes, 0, size);
  }
  bool Failed(std::string const& what) {
    error = what + (error.empty() ? "" : ": " + error);
    return false;
  }
  host::camera::ProcessedPatternCheck const check{kPreviewWidth, kPreviewHeight, host::camera::testing::kWidePattern};
  uint32_t checksum = 0, lastMeta = 0;
};

void MainJobImx343Stream(benchmark::State& state) {
  MainJobStream stream;
  if (!stream.Up()) {
    state.SkipWithError(stream.Error().c_str());
    stream.Down();
    return;
  }
  // The stream's first frames (the image's heap and the models' first
  // use) before the first iteration.
  std::chrono::steady_clock::duration warm{}, checks{}, total{};
  if (!stream.Frames(kFrames, &warm)) {
    state.SkipWithError(stream.Error().c_str());
    stream.Down();
    return;
  }
  uint64_t const rawsBefore = stream.raws, previewsBefore = stream.previews;
  uint64_t frames = 0, model = 0;
  std::chrono::microseconds image{}, own{};
  for (auto _ : state) {
    uint64_t const modelBefore = stream.ModelMicros();
    std::chrono::microseconds const imageBefore = stream.ImageCpu(), ownBefore = MainJobStream::OwnCpu();
    auto const begin = std::chrono::steady_clock::now();
    if (!stream.Frames(kFrames, &checks)) {
      state.SkipWithError(stream.Error().c_str());
      break;
    }
    total += std::chrono::steady_clock::now() - begin;
    frames += kFrames;
    model += stream.ModelMicros() - modelBefore;
    image += stream.ImageCpu() - imageBefore;
    own += MainJobStream::OwnCpu() - ownBefore;
  }
  stream.Down();
  double const hostMicros = std::chrono::duration<double, std::micro>(total).count();
  auto share = [&](double micros) { return hostMicros > 0 ? micros / hostMicros : 0; };
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["image CPU share"] = share(static_cast<double>(image.count()));
  state.counters["model share"] = share(static_cast<double>(model));
  state.counters["checks share"] = share(std::chrono::duration<double, std::micro>(checks).count());
  state.counters["host CPU share"] = share(static_cast<double>(own.count()));
  state.counters["raw images"] = static_cast<double>(stream.raws - rawsBefore);
  state.counters["previews"] = static_cast<double>(stream.previews - previewsBefore);
}
BENCHMARK(MainJobImx343Stream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The host's checks alone, a returned buffer each: the CRC-32 of a host
// metadata buffer (20 KiB), the raw image of the main job's stream checked
// against the pattern (2112 x 1512, lines 4,224 bytes apart), its 704 x 504
// preview against the pattern processed (the check made once a stream).
void HostCheckCrc32(benchmark::State& state) {
  std::vector<uint8_t> bytes(MainJobStream::kMeta);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
  uint32_t crc = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crc = host::camera::Crc32(bytes.data(), bytes.size(), crc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(HostCheckCrc32);

void HostCheckRawImage(benchmark::State& state) {
  camdev::PatternGeometry const& g = host::camera::testing::kWidePattern;
  std::vector<uint16_t> pixels(size_t{g.width} * g.height);
  camdev::RenderPattern(g, 1234, pixels.data(), pixels.size());
  std::vector<uint8_t> raw(MainJobStream::kRawBytes);
  for (uint32_t y = 0; y < g.height; ++y)
    std::memcpy(&raw[size_t{y} * MainJobStream::kRawStride], &pixels[size_t{y} * g.width], size_t{g.width} * 2);
  for (auto _ : state) {
    camdev::PatternCheck const c = camdev::CheckPatternLines(g, raw.data(), MainJobStream::kRawStride, raw.size());
    if (!c.ok) state.SkipWithError("the raw image is not the pattern");
    benchmark::DoNotOptimize(c.frame);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size_t{g.width} * g.height * 2));
}
BENCHMARK(HostCheckRawImage)->Unit(benchmark::kMicrosecond);

void HostCheckPreview(benchmark::State& state) {
  host::camera::ProcessedPatternCheck const check(MainJobStream::kPreviewWidth, MainJobStream::kPreviewHeight,
                                                  host::camera::testing::kWidePattern);
  std::vector<uint8_t> const preview = host::camera::ProcessedPattern(
      1234, MainJobStream::kPreviewWidth, MainJobStream::kPreviewHeight, host::camera::testing::kWidePattern);
  for (auto _ : state) {
    std::optional<uint32_t> const frame = check.Frame(preview.data(), preview.size(), 1200, 1240);
    if (!frame) state.SkipWithError("the preview is not the pattern processed");
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(HostCheckPreview)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
