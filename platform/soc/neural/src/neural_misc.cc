/*
 * Builds small register models on top of Device: a counter split into two 32-bit halves that
 * follows a clock or keeps values set by hand, a value that ignores writes beside a register that
 * counts resets, and plain blocks that install no hooks.
 */
#include "soc_neural/neural_misc.h"

namespace soc::neural {

TimeBase::TimeBase(uint32_t mhz) : Device("neural-timebase", 0x10008) {
  Poke<uint32_t>(kFrequency, mhz);
  OnRead(kCounterLow, [this](Access& a) {
    if (now_) a.SetValue(static_cast<uint32_t>(now_()));
  });
  OnRead(kCounterHigh, [this](Access& a) {
    if (now_) a.SetValue(static_cast<uint32_t>(now_() >> 32));
  });
}

TimeBase::~TimeBase() = default;

void TimeBase::SetCounter(uint64_t ticks) {
  Poke<uint32_t>(kCounterLow, static_cast<uint32_t>(ticks));
  Poke<uint32_t>(kCounterHigh, static_cast<uint32_t>(ticks >> 32));
}

ChipId::ChipId(uint32_t value) : Device("neural-chipid", 0x20) {
  Poke<uint32_t>(0, value);
  OnWrite(0, [](Access&) {});  // read-only
  // A reset counts when 0 is written directly after 4: the writes 4, 4, 0 count one, the writes 4,
  // 1, 0 none.
  OnWrite(kEngineReset, [this](Access& a) {
    Store(a);
    const uint32_t v = static_cast<uint32_t>(a.Value());
    if (resetHigh_ && v == 0) ++resets_;
    resetHigh_ = v == 4;
  });
}

ChipId::~ChipId() = default;

RegisterBlock::RegisterBlock() : Device("neural-registers", 3u << 20) {}
RegisterBlock::~RegisterBlock() = default;

RegisterStorage::RegisterStorage(std::string name, uint64_t size) : Device(std::move(name), size) {}
RegisterStorage::~RegisterStorage() = default;

StartRegister::StartRegister() : Device("neural-start", 8) {}
StartRegister::~StartRegister() = default;

}  // namespace soc::neural
