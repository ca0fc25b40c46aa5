/*
 * Models a depth engine as a register block: start writes open a job, and its completion checks
 * the read buffers, fills the enabled write channels, updates counters and status, and drives the
 * interrupt line. The write handlers call Start, which schedules Complete on the core; Finish
 * completes a pending job at once. Powering off raises a generation number, so completions
 * scheduled earlier do nothing. Complete and SceneFill take no lock themselves: the mutex is held
 * by the scheduled callback or Finish.
 */
#include "isp/depth_engine.h"

#include <cstdio>
#include <cstring>

#include "simcore/core.h"

namespace isp {

namespace {

// Parallel to kStartRead: the index is the bit Start records in a job's starts, and Complete maps
// it back to a read channel.
constexpr uint32_t kStarts[] = {0x3C, 0x40, 0x48, 0x4C, 0x50};
// The read channel each start register begins.
constexpr unsigned kStartRead[] = {0, 1, 2, 3, 4};
constexpr uint32_t kReadAddress[] = {0x1E050, 0x1E078, 0x1E0C8, 0x1E0F0, 0x1E118};

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace

// Offset of a write channel's register block, 48 bytes a channel, with 0 and 1 swapped; channel 3
// is at 0x1F040 + 144 = 0x1F0D0. The result 0 means there is no such channel, and Complete skips
// it.
uint32_t DepthEngine::WriteBlock(unsigned channel) {
  switch (channel) {
    case 0: return 0x1F070;
    case 1: return 0x1F040;
    case 3: case 4: case 5: case 8: case 9: case 10: case 12: case 13: case 14: return 0x1F040 + 48 * channel;
    default: return 0;
  }
}

uint32_t DepthEngine::ReadAddressRegister(unsigned channel) { return channel < 5 ? kReadAddress[channel] : 0; }

DepthEngine::DepthEngine(uint64_t base, Line line) : RegisterBlock("depth-engine", base, kSize), line_(std::move(line)) {
  for (uint64_t o = 0; o < kSize; o += 4)
    OnWrite(o, [this](soc::Access& a) {
      if (powered_) Store(a);
    });
  for (unsigned k = 0; k < 5; ++k)
    OnWrite(kStarts[k], [this, k](soc::Access& a) {
      if (!powered_) return;
      // The value is stored before Start, and a write with bit 0 clear is stored without starting
      // anything.
      Store(a);
      if (a.Value() & 1) Start(k);
    });
  OnWrite(kDmaStatus, [this](soc::Access& a) {
    if (!powered_) return;
    // Writing ones clears those status bits; the line drops once none is left.
    SetReg<uint32_t>(kDmaStatus, Reg<uint32_t>(kDmaStatus) & ~static_cast<uint32_t>(a.Value()));
    UpdateLine();
  });
}

DepthEngine::~DepthEngine() = default;

void DepthEngine::Connect(simcore::Core* core) {
  std::lock_guard lock(mutex());
  core_ = core;
}

void DepthEngine::SetMemory(Memory memory) {
  std::lock_guard lock(mutex());
  memory_ = std::move(memory);
}

void DepthEngine::SetPowered(bool on) {
  std::lock_guard lock(mutex());
  if (powered_ == on) return;
  powered_ = on;
  if (on) return;
  // Registers do not survive power-off, and the zeroed status lets UpdateLine drop the line.
  // Recorded jobs, violations and test settings are kept.
  for (uint64_t o = 0; o < kSize; o += 4) SetReg<uint32_t>(o, 0);
  ++generation_;
  pending_ = false;
  current_ = Job{};
  UpdateLine();
}

bool DepthEngine::Powered() const {
  std::lock_guard lock(mutex());
  return powered_;
}

void DepthEngine::SetDelay(uint64_t ticks) {
  std::lock_guard lock(mutex());
  delay_ = ticks;
}

void DepthEngine::SetNeverDone(bool never) {
  std::lock_guard lock(mutex());
  never_ = never;
}

void DepthEngine::SetFixture(Fixture fixture) {
  std::lock_guard lock(mutex());
  fixture_ = std::move(fixture);
}

void DepthEngine::SetCounter(unsigned channel, uint32_t value) {
  std::lock_guard lock(mutex());
  if (channel >= kChannels) return;
  counters_[channel] = value;
  // A separate flag, so that a counter can also be forced to 0.
  counterSet_[channel] = true;
}

void DepthEngine::SetBin0(uint32_t value) {
  std::lock_guard lock(mutex());
  bin0_ = value;
}

void DepthEngine::SetScene(Scene scene) {
  std::lock_guard lock(mutex());
  if (scene.coverage > 100) scene.coverage = 100;
  scene_ = scene;
}

DepthEngine::Scene DepthEngine::GetScene() const {
  std::lock_guard lock(mutex());
  return scene_;
}

// Centres the covered rows in the picture; a scene not placed or out of range covers none. With
// 480 lines at 50 percent, n = (24000 + 50) / 100 = 240 and first = 120.
void DepthEngine::SceneRows(Scene const& scene, uint32_t lines, uint32_t* first, uint32_t* count) {
  bool const seen = scene.placed && scene.distanceMm >= kNearestMm && scene.distanceMm <= kFarthestMm;
  uint32_t const coverage = scene.coverage > 100 ? 100 : scene.coverage;
  uint32_t const n = seen ? static_cast<uint32_t>((uint64_t(lines) * coverage + 50) / 100) : 0;
  *count = n;
  *first = (lines - n) / 2;
}

uint32_t DepthEngine::SceneBin0(Scene const& scene, uint32_t width, uint32_t height) {
  uint32_t first = 0, rows = 0;
  SceneRows(scene, height, &first, &rows);
  return rows * width;
}

uint32_t DepthEngine::SceneJobs() const {
  std::lock_guard lock(mutex());
  return sceneJobs_;
}

uint32_t DepthEngine::LastBin0() const {
  std::lock_guard lock(mutex());
  return lastBin0_;
}

void DepthEngine::SceneFill(unsigned channel, uint8_t* out, uint32_t line, uint32_t width, uint32_t lines) const {
  if (channel != kDepthChannel && channel != kDxChannel && channel != kDyChannel) return;
  uint32_t first = 0, rows = 0;
  SceneRows(scene_, lines, &first, &rows);
  uint16_t value = 0;
  if (channel == kDepthChannel) value = static_cast<uint16_t>(scene_.distanceMm > 0xFFFF ? 0xFFFF : scene_.distanceMm);
  // Sixteen times the focal-baseline product over the distance, rounded to nearest by adding half
  // the divisor. The test keeps a zero distance from dividing; the kDyChannel value stays 0.
  if (channel == kDxChannel && scene_.distanceMm)
    value = static_cast<uint16_t>((16ull * kFocalBaselinePxMm + scene_.distanceMm / 2) / scene_.distanceMm);
  // Samples take two bytes, so a line shorter than the width bounds them and no row runs into the
  // next.
  uint32_t const samples = width < line / 2 ? width : line / 2;
  for (uint32_t y = 0; y < lines; ++y) {
    uint16_t const v = y >= first && y < first + rows ? value : 0;
    uint8_t* row = out + uint64_t(y) * line;
    for (uint32_t x = 0; x < samples; ++x) std::memcpy(row + 2 * x, &v, 2);
  }
}

std::vector<DepthEngine::Job> DepthEngine::Jobs() const {
  std::lock_guard lock(mutex());
  return jobs_;
}

unsigned DepthEngine::Started() const {
  std::lock_guard lock(mutex());
  return started_;
}

std::vector<std::string> DepthEngine::Violations() const {
  std::lock_guard lock(mutex());
  return violations_;
}

// Several start registers make up one job: the bit is noted first, and only the first start
// schedules a completion. Starts at 0x3C and 0x48 give starts = 5 and one job.
void DepthEngine::Start(unsigned bit) {
  current_.starts |= 1u << bit;
  if (pending_) return;  // the other start registers of the same job
  pending_ = true;
  ++started_;
  // Without a completion the job stays pending until Finish or power-off.
  if (never_ || !core_) return;
  unsigned const generation = generation_;
  core_->ScheduleAt(core_->Now() + delay_, [this, generation] {
    std::lock_guard lock(mutex());
    Complete(generation);
  });
}

void DepthEngine::Finish() {
  std::lock_guard lock(mutex());
  if (pending_) Complete(generation_);
}

void DepthEngine::Complete(unsigned generation) {
  // Drops a completion whose job was cut off by power-off or already ended by Finish.
  if (generation != generation_ || !pending_ || !powered_) return;
  pending_ = false;
  // The registers are read now, not at the start, so the job reflects their values at completion.
  Job job = current_;
  current_ = Job{};
  uint32_t readDone = 0;
  for (unsigned k = 0; k < 5; ++k) {
    if (!(job.starts >> k & 1)) continue;
    unsigned const ch = kStartRead[k];
    uint64_t const address = Reg<uint32_t>(kReadAddress[ch]) & ~63ull;
    uint32_t bytes = 0;
    // Only channels 0 and 1 have a size here; the others keep 0 bytes and are recorded without a
    // memory check.
    if (ch < 2) {
      uint32_t const size = Reg<uint32_t>(ch == 0 ? 0xB0 : 0xC4);
      uint32_t const line = Reg<uint32_t>(ch == 0 ? 0x1E054 : 0x1E07C) & 0x3FFFFFC0;
      bytes = line * (size >> 16);
    }
    if (bytes && !(memory_ && memory_(address, bytes)))
      violations_.push_back("read channel " + std::to_string(ch) + ": [" + Hex(address) + ", +" +
                            std::to_string(bytes) + ") is not memory");
    job.reads.push_back({ch, address, bytes});
    readDone |= 1u << ch;
  }
  uint32_t const enabled = Reg<uint32_t>(kWriteEnable) & 0xFFFF;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    uint32_t const block = WriteBlock(ch);
    // A channel needs both its bit in the enable mask and bit 0 of its own block.
    if (!block || !(enabled >> ch & 1) || !(Reg<uint32_t>(block) & 1)) continue;
    uint64_t const address = Reg<uint32_t>(block + 20) & ~63ull;
    uint32_t const line = Reg<uint32_t>(block + 24);
    uint32_t const geometry = Reg<uint32_t>(block + 32);
    uint32_t const width = geometry & 0x3FFF, lines = ch == 5 ? 1 : (geometry >> 16) & 0x7FF;
    uint64_t const bytes = uint64_t(line) * lines;
    job.writes.push_back({ch, address, line, width, lines});
    uint8_t* out = bytes && memory_ ? memory_(address, bytes) : nullptr;
    if (!out) {
      violations_.push_back("write channel " + std::to_string(ch) + ": [" + Hex(address) + ", +" +
                            std::to_string(bytes) + ") is not memory");
      continue;
    }
    // A fixture takes precedence over the scene; with neither, the buffer keeps its contents.
    if (fixture_)
      fixture_(ch, out, line, width, lines);
    else if (scene_.placed)
      SceneFill(ch, out, line, width, lines);
    // Reached only for channels whose memory was found; the count defaults to the lines written.
    SetReg<uint32_t>(kCounters + 8 * ch, (counterSet_[ch] ? counters_[ch] : lines) & 0x3FFFFF);
  }
  uint32_t bin0 = bin0_;
  if (scene_.placed) {
    uint32_t const size = Reg<uint32_t>(kOutputSize);
    // The register holds each dimension less one, so a field of 479 means 480.
    bin0 = SceneBin0(scene_, (size & 0x3FF) + 1, ((size >> 16) & 0x3FF) + 1);
    ++sceneJobs_;
  }
  lastBin0_ = bin0;
  SetReg<uint32_t>(kBin0, bin0);
  SetReg<uint32_t>(kReadDone, readDone);
  SetReg<uint32_t>(kDmaStatus, Reg<uint32_t>(kDmaStatus) | 1);
  jobs_.push_back(std::move(job));
  UpdateLine();
}

void DepthEngine::UpdateLine() {
  // The callback hears changes only: a second job finishing before the status is cleared gives no
  // new edge.
  bool const level = Reg<uint32_t>(kDmaStatus) != 0;
  if (level == level_) return;
  level_ = level;
  if (line_) line_(kLine, level);
}

}  // namespace isp
