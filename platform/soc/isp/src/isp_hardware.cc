#include "isp/isp_hardware.h"

#include "simcore/core.h"

namespace isp {

PipeBank::PipeBank(std::string name, uint64_t base, bool timeCode) : RegisterBlock(std::move(name), base, kPipeSize) {
  if (!timeCode) return;
  OnRead(kTimeCodeLow, [this](soc::Access& a) {
    uint64_t const code = TimeCode();
    latchedHigh_ = static_cast<uint32_t>(code >> 32);
    if (a.size >= 8) {
      a.SetValue(code);
    } else {
      a.SetValue(static_cast<uint32_t>(code));
    }
  });
  OnRead(kTimeCodeHigh, [this](soc::Access& a) { a.SetValue(latchedHigh_); });
  // The time code is the hardware's own: writes do not change it.
  OnWrite(kTimeCodeLow, [](soc::Access&) {});
  OnWrite(kTimeCodeHigh, [](soc::Access&) {});
}

void PipeBank::Connect(simcore::Core* core) {
  std::lock_guard lock(mutex());
  core_ = core;
}

uint64_t PipeBank::TimeCode() const {
  if (!core_) return 0;
  unsigned __int128 const ticks = core_->Now();
  return static_cast<uint64_t>(ticks * kTimeCodeHz / core_->frequency());
}

IspHardware::IspHardware(Line line, uint32_t timerClockHz, uint32_t version)
    : pipe0("isp-pipe0", kPipe0, true),
      pipe1("isp-pipe1", kPipe1, false),
      depth0("depth0", kDepth0, kDepthSize),
      depth1("depth1", kDepth1, kDepthSize),
      axi("axi", kAxi, kAxiSize),
      core64("isp-core64", kCore64, kCore64Size),
      pio0("pio-dma0", kPio0, kPioSize),
      pio1("pio-dma1", kPio1, kPioSize),
      timers(kTimers, timerClockHz, line),
      i2cBus{I2cBus(0), I2cBus(1), I2cBus(2), I2cBus(3)},
      spmi{SpmiBus(0), SpmiBus(1), SpmiBus(2)},
      line_(std::move(line)) {
  for (unsigned k = 0; k < 3; ++k)
    mipi[k] = std::make_unique<RegisterBlock>("mipi" + std::to_string(k), kMipi[k], kMipiSize);
  for (unsigned b = 0; b < kI2cBuses; ++b)
    i2c[b] = std::make_unique<I2cMaster>(b, kI2c0 + b * kI2cStride, i2cBus[b], line_);
  pipe0.Poke<uint32_t>(0, version);
  pipe1.Poke<uint32_t>(0, version);
  auto clock = [this] { return core_ ? core_->Now() : 0; };
  for (RegisterBlock* block : Blocks()) block->SetLog(&log_, clock);
}

IspHardware::~IspHardware() = default;

std::vector<RegisterBlock*> IspHardware::Blocks() {
  std::vector<RegisterBlock*> blocks = {&pipe0, &pipe1, &depth0, &depth1, &axi, &core64, &pio0, &pio1, &timers};
  for (auto& m : mipi) blocks.push_back(m.get());
  for (auto& m : i2c) blocks.push_back(m.get());
  return blocks;
}

RegisterBlock* IspHardware::BlockAt(uint64_t address) {
  for (RegisterBlock* block : Blocks())
    if (address >= block->base() && address - block->base() < block->size()) return block;
  return nullptr;
}

void IspHardware::Plug(uint64_t base, soc::Device& device) { plugged_.emplace_back(base, &device); }

bool IspHardware::Attach(soc::Bus& bus) {
  bool ok = true;
  for (RegisterBlock* block : Blocks())
    if (block != &timers) ok = bus.Attach(block->base(), *block) && ok;
  for (auto& [base, device] : plugged_) ok = bus.Attach(base, *device) && ok;
  return ok;
}

void IspHardware::Connect(simcore::Core* core) {
  core_ = core;
  pipe0.Connect(core);
  timers.Connect(core);
  for (auto& m : i2c) m->Connect(core);
}

}  // namespace isp
