// The hub's register-sequence engine (scm.h).
#include "sensorhub/scm.h"

#include <cstring>
#include <mutex>

namespace sensorhub {

namespace {
constexpr uint64_t kType0 = 0x14, kType1 = 0x18;
constexpr uint64_t kControl = 0x00, kTimer = 0x1C, kParams = 0x20, kCommand = 0x28, kCount = 0x30, kRing = 0x34,
                   kEntry = 0x3C, kWrite = 0x40, kRead = 0x48, kRingSize = 0x50;
constexpr uint32_t kEnable = 1u << 0, kStopped = 1u << 1, kStart = 1u << 4, kIrq0 = 1u << 6, kIrq1 = 1u << 8,
                   kOverflow = 1u << 10, kFull = 1u << 11;
constexpr uint32_t kReset = 1u << 20;
}  // namespace

void SpiRegisterTarget::Select() {
  addressed_ = false;
  log.push_back(0x100);
}

uint8_t SpiRegisterTarget::Transfer(uint8_t out) {
  log.push_back(out);
  if (!addressed_) {
    addressed_ = true;
    reading_ = (out & 0x80) != 0;
    chip_->Start(false);
    chip_->Write(uint8_t(out & 0x7F));
    if (reading_) chip_->Start(true);
    return 0xFF;
  }
  if (reading_) return chip_->Read();
  chip_->Write(out);
  return 0xFF;
}

void SpiRegisterTarget::Deselect() {
  if (addressed_) chip_->Stop();
  addressed_ = false;
}

ScmEngine::ScmEngine(Memory memory, Clock clock, Scheduler schedule)
    : soc::Device("scm", kSize), memory_(std::move(memory)), clock_(std::move(clock)), schedule_(std::move(schedule)) {
  SetReg<uint32_t>(0x00, 1u << 4);  // idle
  OnRead(0x00, [this](soc::Access& a) { a.SetValue(Reg<uint32_t>(0x00) | (1u << 4)); });
  OnWrite(0x00, [this](soc::Access& a) {
    Store(a);
    // The companion's reset clears what it saw.
    if ((uint32_t(a.Value()) & 0x11000000u) == 0x11000000u && nacked_) {
      nacked_ = false;
      SetReg<uint32_t>(0x0C, Reg<uint32_t>(0x0C) & ~1u);
    }
    Evaluate();
  });
  for (uint64_t status : {kType0, kType1}) {
    OnWrite(status, [this, status](soc::Access& a) {
      SetReg<uint32_t>(status, Reg<uint32_t>(status) & ~uint32_t(a.Value()));
      Evaluate();
    });
  }
  for (uint32_t c = 0; c < kChannels; ++c) {
    const uint64_t base = Channel(c);
    OnRead(base + kControl, [this, base](soc::Access& a) {
      const uint32_t v = Reg<uint32_t>(base + kControl);
      a.SetValue((v & ~kStopped) | ((v & kEnable) == 0 ? kStopped : 0));
    });
    OnWrite(base + kControl, [this, base, c](soc::Access& a) {
      uint32_t v = uint32_t(a.Value());
      const bool start = (v & kStart) != 0;
      v &= ~kStart;
      SetReg<uint32_t>(base + kControl, v);
      if (start && (v & kEnable) != 0 && !stuck_) {
        SetReg<uint32_t>(base + kControl, v | kStart);
        Run(c);
        SetReg<uint32_t>(base + kControl, Reg<uint32_t>(base + kControl) & ~kStart);
      } else if (start && stuck_) {
        SetReg<uint32_t>(base + kControl, v | kStart);  // never finishes
      }
      Evaluate();
    });
    OnWrite(base + kRead, [this, base](soc::Access& a) {
      Store(a);  // entries read: room again
      SetReg<uint32_t>(base + kControl, Reg<uint32_t>(base + kControl) & ~kFull);
    });
    OnWrite(base + kTimer, [this, c](soc::Access& a) {
      Store(a);
      ++generation_[c];
      if ((uint32_t(a.Value()) & 0x80000000u) != 0) Arm(c);
    });
    OnWrite(base + kEntry, [this, base](soc::Access& a) {
      const uint32_t v = uint32_t(a.Value());
      SetReg<uint32_t>(base + kEntry, v & ~kReset);
      if ((v & kReset) != 0) {
        const uint64_t ring = uint64_t(Reg<uint32_t>(base + kRing)) | uint64_t(Reg<uint32_t>(base + kRing + 4)) << 32;
        SetReg<uint32_t>(base + kWrite, uint32_t(ring));
        SetReg<uint32_t>(base + kWrite + 4, uint32_t(ring >> 32));
        SetReg<uint32_t>(base + kControl, Reg<uint32_t>(base + kControl) & ~(kOverflow | kFull));
      }
    });
  }
}

void ScmEngine::AttachTarget(uint32_t channel, SpiTarget* target) {
  std::lock_guard lock(mutex());
  if (channel < kChannels) targets_[channel] = target;
}

void ScmEngine::SetStuck(bool stuck) {
  std::lock_guard lock(mutex());
  stuck_ = stuck;
}

uint32_t ScmEngine::runs(uint32_t channel) const {
  std::lock_guard lock(mutex());
  return channel < kChannels ? runs_[channel] : 0;
}

uint64_t ScmEngine::Address(uint64_t offset) const {
  return uint64_t(Reg<uint32_t>(offset)) | uint64_t(Reg<uint32_t>(offset + 4)) << 32;
}

void ScmEngine::Arm(uint32_t c) {
  const uint64_t base = Channel(c);
  const uint32_t timer = Reg<uint32_t>(base + kTimer);
  const uint64_t period = uint64_t(timer & 0x3FFFFFFF) + 1;
  const uint32_t generation = generation_[c];
  schedule_(clock_() + period, [this, c, generation] {
    std::lock_guard lock(mutex());
    if (generation != generation_[c]) return;
    const uint64_t b = Channel(c);
    if ((Reg<uint32_t>(b + kControl) & kEnable) != 0 && !stuck_) Run(c);
    Evaluate();
    Arm(c);
  });
}

std::vector<uint32_t> ScmI2cBus::Run(const uint32_t* words, uint32_t count, bool* nacked) {
  std::vector<uint32_t> answers;
  I2cSlave* slave = nullptr;
  if (nacked != nullptr) *nacked = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = words[i];
    log.push_back(w);
    if ((w & 0x100) != 0) {
      auto it = slaves_.find(uint8_t((w & 0xFF) >> 1));
      slave = it != slaves_.end() && it->second->Start((w & 1) != 0) ? it->second : nullptr;
      if (slave == nullptr && nack_absent_) {
        if (nacked != nullptr) *nacked = true;
        return answers;
      }
    } else if ((w & 0x400) != 0) {
      const uint32_t n = w & 0xFF;
      std::vector<uint8_t> bytes(n, 0xFF);
      if (slave != nullptr && n != 0) slave->ReadBurst(bytes.data(), n, (w & 0x200) != 0);
      for (uint8_t b : bytes) answers.push_back(b);
    } else if (slave != nullptr && !slave->Write(uint8_t(w))) {
      slave = nullptr;
    }
    if ((w & 0x200) != 0) {
      if (slave != nullptr) slave->Stop();
      slave = nullptr;
    }
  }
  return answers;
}

void ScmEngine::AttachI2c(uint32_t channel, ScmI2cBus* bus) {
  std::lock_guard lock(mutex());
  if (channel < kChannels) i2c_[channel] = bus;
}

void ScmEngine::Run(uint32_t c) {
  const uint64_t base = Channel(c);
  ++runs_[c];
  if (!Transfer(c)) return;
  // Done: the interrupts the channel asked for.
  const uint32_t control = Reg<uint32_t>(base + kControl);
  if ((control & kIrq0) != 0) SetReg<uint32_t>(kType0, Reg<uint32_t>(kType0) | (1u << (2 * c)));
  if ((control & kIrq1) != 0) SetReg<uint32_t>(kType1, Reg<uint32_t>(kType1) | (1u << (2 * c)));
}

bool ScmEngine::Transfer(uint32_t c) {
  const uint64_t base = Channel(c);
  const uint32_t count = Reg<uint32_t>(base + kCount) & 0xFFFFF;
  uint32_t* words = reinterpret_cast<uint32_t*>(memory_(Address(base + kCommand), uint64_t(count) * 4));
  if (words == nullptr) return true;
  uint32_t width = 1;
  if (const uint8_t* params = memory_(Address(base + kParams), 24)) {
    uint32_t flags;
    std::memcpy(&flags, params, 4);
    width = (flags & 0x10000) != 0 ? 4 : (flags & 0x8000) != 0 ? 2 : 1;
  }
  std::vector<uint32_t> answers(count, 0xFFFFFFFF);
  if (ScmI2cBus* bus = i2c_[c]) {
    bool nacked = false;
    answers = bus->Run(words, count, &nacked);
    if (nacked) {
      const uint64_t now = clock_();
      SetReg<uint32_t>(0x0C, Reg<uint32_t>(0x0C) | 1u);
      SetReg<uint32_t>(base + 0x14, uint32_t(now));
      SetReg<uint32_t>(base + 0x18, uint32_t(now >> 32));
      nacked_ = true;
      Evaluate();
      return false;
    }
  } else if (SpiTarget* t = targets_[c]) {
    t->Select();
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t in = 0;
      for (uint32_t b = width; b-- > 0;) in = (in << 8) | t->Transfer(uint8_t(words[i] >> (8 * b)));
      answers[i] = in;
    }
    t->Deselect();
  }
  // The answers into the ring, behind their time stamp.
  const uint32_t size = Reg<uint32_t>(base + kRingSize);
  const uint32_t entry = Reg<uint32_t>(base + kEntry) & 0xFFFFF;
  const uint64_t ring = Address(base + kRing);
  if (size == 0 || entry < 2 || entry > size || ring == 0) return true;
  uint32_t* cells = reinterpret_cast<uint32_t*>(memory_(ring, uint64_t(size) * 4));
  if (cells == nullptr) return true;
  const uint32_t w = uint32_t((Address(base + kWrite) - ring) / 4) % size;
  const uint32_t r = uint32_t((Address(base + kRead) - ring) / 4) % size;
  // Words written and not yet read (the read pointer names the last word
  // read); a full ring says so by its bit, where the pointers meet.
  uint32_t control = Reg<uint32_t>(base + kControl);
  const uint32_t used = (control & kFull) != 0 ? size : (w + size - r - 1) % size;
  if (used + entry > size) {
    SetReg<uint32_t>(base + kControl, control | kOverflow);
    return true;
  }
  const uint64_t now = clock_();
  cells[w] = uint32_t(now >> 32) & 0x3FFFFF;
  cells[(w + 1) % size] = uint32_t(now);
  for (uint32_t i = 0; i + 2 < entry; ++i) cells[(w + 2 + i) % size] = i < answers.size() ? answers[i] : 0;
  const uint64_t next = ring + uint64_t((w + entry) % size) * 4;
  SetReg<uint32_t>(base + kWrite, uint32_t(next));
  SetReg<uint32_t>(base + kWrite + 4, uint32_t(next >> 32));
  if (used + entry == size) control |= kFull;
  SetReg<uint32_t>(base + kControl, control);
  return true;
}

void ScmEngine::Evaluate() {
  irq0_.Set(Reg<uint32_t>(kType0) != 0);
  irq1_.Set(Reg<uint32_t>(kType1) != 0);
  companion_.Set(nacked_);
}

}  // namespace sensorhub
