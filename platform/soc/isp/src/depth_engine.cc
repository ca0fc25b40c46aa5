#include "isp/depth_engine.h"

#include <cstdio>
#include <cstring>

#include "simcore/core.h"

namespace isp {

namespace {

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
      Store(a);
      if (a.Value() & 1) Start(k);
    });
  OnWrite(kDmaStatus, [this](soc::Access& a) {
    if (!powered_) return;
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
  counterSet_[channel] = true;
}

void DepthEngine::SetBin0(uint32_t value) {
  std::lock_guard lock(mutex());
  bin0_ = value;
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

void DepthEngine::Start(unsigned bit) {
  current_.starts |= 1u << bit;
  if (pending_) return;  // the other start registers of the same job
  pending_ = true;
  ++started_;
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
  if (generation != generation_ || !pending_ || !powered_) return;
  pending_ = false;
  Job job = current_;
  current_ = Job{};
  uint32_t readDone = 0;
  for (unsigned k = 0; k < 5; ++k) {
    if (!(job.starts >> k & 1)) continue;
    unsigned const ch = kStartRead[k];
    uint64_t const address = Reg<uint32_t>(kReadAddress[ch]) & ~63ull;
    uint32_t bytes = 0;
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
    if (fixture_) fixture_(ch, out, line, width, lines);
    SetReg<uint32_t>(kCounters + 8 * ch, (counterSet_[ch] ? counters_[ch] : lines) & 0x3FFFFF);
  }
  SetReg<uint32_t>(kBin0, bin0_);
  SetReg<uint32_t>(kReadDone, readDone);
  SetReg<uint32_t>(kDmaStatus, Reg<uint32_t>(kDmaStatus) | 1);
  jobs_.push_back(std::move(job));
  UpdateLine();
}

void DepthEngine::UpdateLine() {
  bool const level = Reg<uint32_t>(kDmaStatus) != 0;
  if (level == level_) return;
  level_ = level;
  if (line_) line_(kLine, level);
}

}  // namespace isp
