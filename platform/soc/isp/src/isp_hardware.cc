/*
 * Assembles the register blocks of the simulated hardware and runs the jobs that software starts
 * through them. PipeBank adds indexed tables, access hooks and a power domain to a plain register
 * block. A write to a go register in pipe bank 0 reaches IspSources, which does a job's work on
 * DMA memory, sets its done bit and drives the interrupt line, at once or after a delay on the
 * core. IspHardware owns the blocks, attaches them to the bus and resolves register accesses made
 * by the PIO DMA engines. Extra devices must be plugged before Attach to reach the bus.
 */
#include "isp/isp_hardware.h"
#include "isp/model_time.h"

#include "isp/bes.h"

#include "isp/colour_statistics.h"

#include "simcore/core.h"

namespace isp {

PipeBank::PipeBank(std::string name, uint64_t base, bool timeCode) : RegisterBlock(std::move(name), base, kPipeSize) {
  if (!timeCode) return;
  // Reading the low half latches the high half, so two 32-bit reads describe one moment. If the
  // code is 0x1FFFFFFFF at the low read, the high read returns 1 even when the counter has since
  // moved to 0x200000000. The low half must be read first.
  HookRead(kTimeCodeLow, [this](soc::Access& a) {
    uint64_t const code = TimeCode();
    latchedHigh_ = static_cast<uint32_t>(code >> 32);
    if (a.size >= 8) {
      a.SetValue(code);
    } else {
      a.SetValue(static_cast<uint32_t>(code));
    }
  });
  HookRead(kTimeCodeHigh, [this](soc::Access& a) { a.SetValue(latchedHigh_); });
  // The time code is the hardware's own: writes do not change it.
  HookWrite(kTimeCodeLow, [](soc::Access&) {});
  HookWrite(kTimeCodeHigh, [](soc::Access&) {});
}

// Registers a table behind two words: control at port, data at port + 4. Entries stop at 0x10000
// because the index field has 16 bits. Asking again with the same shape succeeds and keeps the
// contents; another shape or an overlapping port pair is refused.
bool PipeBank::AddTable(uint32_t port, uint32_t entries, uint32_t components) {
  std::lock_guard lock(mutex());
  if (port % 4 || port + 8 > size() || !entries || !components || entries > 0x10000) return false;
  // The same table again (one the model has of its own) is the one there.
  auto const same = tables_.find(port);
  if (same != tables_.end()) return same->second.entries == entries && same->second.components == components;
  for (auto const& [other, t] : tables_)
    if (port + 8 > other && other + 8 > port) return false;
  Table& t = tables_[port];
  t.entries = entries;
  t.components = components;
  t.words.assign(uint64_t{entries} * components, 0);
  // Index in the low 16 bits, auto-increment in bit 16, component select in the top byte:
  // 0x02010005 means index 5, stepping, component 1. Selects 0 and 1 both reach component 0, so
  // the raw select is kept for reading back.
  HookWrite(port, [this, port](soc::Access& a) {
    Table& table = tables_[port];
    uint32_t const v = static_cast<uint32_t>(a.Value());
    table.index = (v & 0xFFFF) % table.entries;
    table.autoIncrement = v >> 16 & 1;
    uint32_t const c = v >> 24;
    table.select = c;
    table.component = c ? (c - 1) % table.components : 0;
  });
  HookRead(port, [this, port](soc::Access& a) {
    Table const& table = tables_[port];
    a.SetValue(table.index | uint32_t{table.autoIncrement} << 16 | table.select << 24);
  });
  auto step = [](Table& table) {
    if (table.autoIncrement) table.index = (table.index + 1) % table.entries;
  };
  HookWrite(port + 4, [this, port, step](soc::Access& a) {
    Table& table = tables_[port];
    // Components are stored one after another: component 1, index 5 of a 256-entry table is word
    // 261.
    table.words[uint64_t{table.component} * table.entries + table.index] = static_cast<uint32_t>(a.Value());
    step(table);
  });
  HookRead(port + 4, [this, port, step](soc::Access& a) {
    Table& table = tables_[port];
    a.SetValue(table.words[uint64_t{table.component} * table.entries + table.index]);
    step(table);
  });
  return true;
}

void PipeBank::ResetRange(uint32_t first, uint32_t size) {
  std::lock_guard lock(mutex());
  for (uint64_t o = first; o + 4 <= uint64_t{first} + size && o + 4 <= this->size(); o += 4) SetReg<uint32_t>(o, 0);
}

void PipeBank::ResetTable(uint32_t port) {
  std::lock_guard lock(mutex());
  auto const it = tables_.find(port);
  if (it == tables_.end()) return;
  std::fill(it->second.words.begin(), it->second.words.end(), 0u);
  it->second.index = 0;
}

void PipeBank::HookWrite(uint64_t offset, std::function<void(soc::Access&)> hook) {
  std::lock_guard lock(mutex());
  writeHooks_[offset] = std::move(hook);
  Gate(offset);
}

void PipeBank::HookRead(uint64_t offset, std::function<void(soc::Access&)> hook) {
  std::lock_guard lock(mutex());
  readHooks_[offset] = std::move(hook);
  Gate(offset);
}

// One dispatcher per hooked or domain register: refused while the domain is
// off, else the bank's hook or the plain store.
void PipeBank::Gate(uint64_t offset) {
  // The hook is looked up on access, not captured here, so hooks and domain ranges can be
  // registered in either order and a later hook replaces an earlier one.
  OnWrite(offset, [this, offset](soc::Access& a) {
    if (Refused(offset, true)) return;
    auto const it = writeHooks_.find(offset);
    if (it != writeHooks_.end()) {
      it->second(a);
    } else {
      Store(a);
    }
  });
  OnRead(offset, [this, offset](soc::Access& a) {
    if (Refused(offset, false)) {
      a.SetValue(uint32_t{0});
      return;
    }
    auto const it = readHooks_.find(offset);
    if (it != readHooks_.end()) it->second(a);
  });
}

// Returning true makes Gate drop the access, and a read then yields 0. Accesses outside the domain
// pass even while it is off.
bool PipeBank::Refused(uint64_t offset, bool write) {
  if (!domainOff_ || !domain_.count(offset)) return false;
  domainViolations_.push_back({base() + offset, 4,
                               write ? "register write while its power domain is off"
                                     : "register read while its power domain is off"});
  return true;
}

void PipeBank::AddDomainRange(uint32_t first, uint32_t size) {
  std::lock_guard lock(mutex());
  domainRanges_.emplace_back(first, size);
  // Rounds down to a word, so 4 bytes at 0x102 cover the words 0x100 and 0x104. A word that would
  // cross the bank's end is left out.
  for (uint64_t o = first & ~3u; o < uint64_t{first} + size && o + 4 <= this->size(); o += 4) {
    domain_.insert(o);
    Gate(o);
  }
}

void PipeBank::AddDomainTable(uint32_t port) {
  std::lock_guard lock(mutex());
  if (port % 4 || uint64_t{port} + 8 > size()) return;
  domainTables_.push_back(port);
  for (uint64_t o : {uint64_t{port}, uint64_t{port} + 4}) {
    domain_.insert(o);
    Gate(o);
  }
}

void PipeBank::SetDomainPowered(bool on) {
  std::lock_guard lock(mutex());
  if (!on) {
    // Contents are lost at power-off, not at power-on. Both reset calls take the bank's lock again
    // while it is held here, which relies on the mutex being recursive.
    for (auto const& [first, length] : domainRanges_) ResetRange(first, length);
    for (uint32_t port : domainTables_) ResetTable(port);
  }
  domainOff_ = !on;
}

std::vector<PioViolation> PipeBank::DomainViolations() const {
  std::lock_guard lock(mutex());
  return domainViolations_;
}

void IspSources::Attach(PipeBank* bank, PipeBank* bank1, simcore::Core** core,
                        std::function<void(unsigned, bool)> line) {
  bank_ = bank;
  bank1_ = bank1;
  // This points at the owner's core pointer, because the core is connected later; Go reads it when
  // a job starts. Attach must come before the setters, which lock bank_'s mutex.
  core_ = core;
  line_ = std::move(line);
}

void IspSources::SetMemory(PioDma::Memory memory) {
  std::lock_guard lock(bank_->mutex());
  memory_ = std::move(memory);
}

void IspSources::SetJobHook(JobHook hook) {
  std::lock_guard lock(bank_->mutex());
  hook_ = std::move(hook);
}

void IspSources::SetDelay(uint64_t ticks) {
  std::lock_guard lock(bank_->mutex());
  delay_ = ticks;
}

// A job source marked here still counts its jobs, but Go arranges no completion, so the job stays
// pending until Finish ends it.
void IspSources::SetNeverDone(unsigned source, bool never) {
  std::lock_guard lock(bank_->mutex());
  if (source <= kLast) never_[source] = never;
}

void IspSources::Finish(unsigned source) {
  std::lock_guard lock(bank_->mutex());
  if (source < kFirstJob || source > kLast || !(bank_->Reg<uint32_t>(kGo + 4 * (source - kFirst)) & 1)) return;
  // The new number makes a completion still waiting on the core stale, so the job is not finished
  // twice.
  ++generation_[source];
  Done(source, bank_->Reg<uint32_t>(kGo + 4 * (source - kFirst)), generation_[source]);
}

unsigned IspSources::Jobs(unsigned source) const {
  std::lock_guard lock(bank_->mutex());
  return source <= kLast ? jobs_[source] : 0;
}

void IspSources::SetSensorGoHook(SensorGoHook hook) {
  std::lock_guard lock(bank_->mutex());
  sensorGo_ = std::move(hook);
}

void IspSources::SetRsclPhase(RsclPhase phase) {
  std::lock_guard lock(bank_->mutex());
  rsclPhase_ = std::move(phase);
}

void IspSources::SetJobStatisticsHook(JobStatisticsHook hook) {
  std::lock_guard lock(bank_->mutex());
  jobStatistics_ = std::move(hook);
}

// Ends a source below kFirstJob. Go hands those to the sensor hook and schedules nothing for them.
void IspSources::SensorDone(unsigned source) {
  std::lock_guard lock(bank_->mutex());
  if (source < kFirst || source >= kFirstJob) return;
  bank_->SetReg<uint32_t>(kGo + 4 * (source - kFirst), 0);
  bank_->SetReg<uint32_t>(kDone, bank_->Reg<uint32_t>(kDone) | 1u << (source - kFirst));
  Update();
}

void IspSources::Go(unsigned source, uint32_t value) {
  if (!(value & 1)) return;
  if (source < kFirstJob) {
    if (sensorGo_) sensorGo_(source, value);
    return;
  }
  unsigned const job = jobs_[source]++;
  // A second go before completion supersedes the first: the older scheduled Done carries an older
  // number and returns early.
  unsigned const generation = ++generation_[source];
  if (never_[source]) return;
  simcore::Core* core = core_ ? *core_ : nullptr;
  if (core && delay_) {
    core->ScheduleAt(core->Now() + delay_, [this, source, job, value, generation] {
      std::lock_guard lock(bank_->mutex());
      (void)job;
      Done(source, value, generation);
    });
    return;
  }
  Done(source, value, generation);
}

void IspSources::Done(unsigned source, uint32_t value, unsigned generation) {
  if (generation != generation_[source]) return;  // the go was written again
  if (memory_) {
    ModelTime const spent(ModelTime::kJob);
    // Bank 0's lock is held here; bank 1 is read under its own.
    PipeBank* const bank1 = bank1_;
    PipeBank* const bank0 = bank_;
    // Bit 1 of the go value picks the bank: 3 uses the registers and histogram table of bank 1, 1
    // those of bank 0. Without a bank 1, bank 0 serves both.
    bool const second = (value >> 1 & 1) && bank1;
    auto const reg = [&](uint64_t offset) {
      if (offset + 4 > (second ? bank1 : bank0)->size()) return 0u;
      return second ? bank1->Peek<uint32_t>(offset) : bank0->Reg<uint32_t>(offset);
    };
    PipeBank* const job = second ? bank1 : bank0;
    ColourHithJob(source, reg, memory_, [job](uint32_t component, uint32_t index, uint32_t value) {
      job->SetTableWord(kGlobalHistTable, component, index, value);
    });
    // Scaler 0's pass writes its output picture, and the back end its luma
    // pyramid, before the job is done.
    BesScalerJob(source, reg, memory_);
    BesPyramidJob(source, reg, memory_);
    // The raw scalers' phase-detection outputs, before the job is done.
    RawScalerPdafJob(reg, memory_, rsclPhase_);
  }
  if (jobStatistics_) {
    ModelTime const spent(ModelTime::kJob);
    jobStatistics_(source, value);
  }
  if (hook_) hook_(source, jobs_[source] - 1, value);
  // The go bit drops and the done bit rises after the work and the hooks, so the output is in
  // place when software sees the interrupt.
  bank_->SetReg<uint32_t>(kGo + 4 * (source - kFirst), 0);
  bank_->SetReg<uint32_t>(kDone, bank_->Reg<uint32_t>(kDone) | 1u << (source - kFirst));
  Update();
}

// The line is a level: high while an enabled done bit stays set. The callback hears of changes
// only.
void IspSources::Update() {
  bool const level = (bank_->Reg<uint32_t>(kDone) & bank_->Reg<uint32_t>(kDoneEnable)) != 0;
  if (level == level_) return;
  level_ = level;
  if (line_) line_(kLine, level);
}

// The component counts from 0 here, unlike the select field, and the port's own index does not
// move. Anything out of range yields 0.
uint32_t PipeBank::TableWord(uint32_t port, uint32_t component, uint32_t index) const {
  std::lock_guard lock(mutex());
  auto const it = tables_.find(port);
  if (it == tables_.end() || component >= it->second.components || index >= it->second.entries) return 0;
  return it->second.words[uint64_t{component} * it->second.entries + index];
}

void PipeBank::SetTableWord(uint32_t port, uint32_t component, uint32_t index, uint32_t value) {
  std::lock_guard lock(mutex());
  auto const it = tables_.find(port);
  if (it == tables_.end() || component >= it->second.components || index >= it->second.entries) return;
  it->second.words[uint64_t{component} * it->second.entries + index] = value;
}

void PipeBank::Connect(simcore::Core* core) {
  std::lock_guard lock(mutex());
  core_ = core;
}

uint64_t PipeBank::TimeCode() const {
  if (!core_) return 0;
  // Multiplying before dividing keeps the precision that dividing first would lose, and 128 bits
  // leave room for a product that passes 64.
  unsigned __int128 const ticks = core_->Now();
  return static_cast<uint64_t>(ticks * kTimeCodeHz / core_->frequency());
}

// The visitor returns true to stop the walk and false to go on. Both built-in depth blocks drop
// out once a device is plugged at kDepth0.
template <typename Visit>
void IspHardware::ForEachBlock(Visit const& visit) {
  for (RegisterBlock* block : {&pipe0, &pipe1})
    if (visit(block)) return;
  if (!depthPlugged_)
    for (RegisterBlock* block : {&depth0, &depth1})
      if (visit(block)) return;
  for (RegisterBlock* block : {&axi, &core64, &faceDetector, &faceDetectorCore,
                               static_cast<RegisterBlock*>(&pio0), static_cast<RegisterBlock*>(&pio1),
                               static_cast<RegisterBlock*>(&timers)})
    if (visit(block)) return;
  for (auto& m : mipi)
    if (visit(m.get())) return;
  for (auto& m : i2c)
    if (visit(m.get())) return;
}

IspHardware::IspHardware(Line line, uint32_t timerClockHz, uint32_t version)
    : pipe0("isp-pipe0", kPipe0, true),
      pipe1("isp-pipe1", kPipe1, false),
      depth0("depth0", kDepth0, kDepthSize),
      depth1("depth1", kDepth1, kDepthSize),
      axi("axi", kAxi, kAxiSize),
      core64("isp-core64", kCore64, kCore64Size),
      faceDetector("face-detector", kFaceDetector, kFaceDetectorSize),
      faceDetectorCore("face-detector-core", kFaceDetectorCore, kFaceDetectorCoreSize),
      pio0("pio-dma0", kPio0, kPio0Line, line),
      pio1("pio-dma1", kPio1, kPio1Line, line),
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
  // The colour block's global histograms, which its jobs write.
  for (PipeBank* bank : {&pipe0, &pipe1}) bank->AddTable(kGlobalHistTable, kGlobalHistEntries, kGlobalHistComponents);
  // core_ is read at call time: the log is set up before Connect, so the time is 0 until a core is
  // there.
  auto clock = [this] { return core_ ? core_->Now() : 0; };
  ForEachBlock([&](RegisterBlock* block) {
    block->SetLog(&log_, clock);
    return false;
  });
  sources.Attach(&pipe0, &pipe1, &core_, line_);
  for (unsigned src = IspSources::kFirst; src <= IspSources::kLast; ++src)
    pipe0.OnBankWrite(IspSources::kGo + 4 * (src - IspSources::kFirst), [this, src](soc::Access& a) {
      // The go bit must be stored before Go runs: with no delay the job finishes inside that call
      // and clears it, and storing afterwards would leave it set. The register keeps bit 0 alone,
      // while Go gets the whole value.
      pipe0.SetReg<uint32_t>(a.offset, static_cast<uint32_t>(a.Value()) & 1);
      sources.Go(src, static_cast<uint32_t>(a.Value()));
    });
  // Writing ones acknowledges: done bits 0x6 with 0x2 written leave 0x4, and the line stays up if
  // that bit is enabled.
  pipe0.OnBankWrite(IspSources::kDone, [this](soc::Access& a) {
    pipe0.SetReg<uint32_t>(IspSources::kDone, pipe0.Reg<uint32_t>(IspSources::kDone) & ~static_cast<uint32_t>(a.Value()));
    sources.Update();
  });
  pipe0.OnBankWrite(IspSources::kDoneEnable, [this](soc::Access& a) {
    pipe0.SetReg<uint32_t>(IspSources::kDoneEnable, static_cast<uint32_t>(a.Value()));
    sources.Update();
  });
  for (PioDma* pio : {&pio0, &pio1})
    pio->SetRegisterPort([this](uint64_t address, uint32_t* value, bool write) {
      return RegisterAccess(address, value, write);
    });
}

void IspHardware::SetDmaMemory(PioDma::Memory memory) {
  pio0.SetMemory(memory);
  sources.SetMemory(memory);
  pio1.SetMemory(std::move(memory));
}

bool IspHardware::RegisterAccess(uint64_t address, uint32_t* value, bool write) {
  soc::Device* device = BlockAt(address);
  uint64_t base = device ? static_cast<RegisterBlock*>(device)->base() : 0;
  if (!device)
    for (auto& [at, plugged] : plugged_)
      if (address >= at && address - at < plugged->size()) {
        device = plugged;
        base = at;
      }
  // The address must be word-aligned and all four bytes must fit in the device; otherwise *value
  // is left untouched.
  if (!device || address % 4 || address - base + 4 > device->size()) return false;
  soc::Access a;
  a.offset = address - base;
  a.size = 4;
  if (write) {
    a.SetValue(*value);
    device->BusWrite(a);
  } else {
    device->BusRead(a);
    *value = static_cast<uint32_t>(a.Value());
  }
  return true;
}

IspHardware::~IspHardware() = default;

RegisterBlock* IspHardware::BlockAt(uint64_t address) {
  RegisterBlock* found = nullptr;
  ForEachBlock([&](RegisterBlock* block) {
    if (address >= block->base() && address - block->base() < block->size()) found = block;
    return found != nullptr;
  });
  return found;
}

// Keeps a pointer to the device, which must therefore outlive its use here.
void IspHardware::Plug(uint64_t base, soc::Device& device) {
  plugged_.emplace_back(base, &device);
  if (base == kDepth0) depthPlugged_ = true;
}

bool IspHardware::Attach(soc::Bus& bus) {
  bool ok = true;
  ForEachBlock([&](RegisterBlock* block) {
    // The attach call stands before "&& ok" so that one failure does not skip the remaining
    // blocks. The timers are not put on the bus, but BlockAt still finds them.
    if (block != &timers) ok = bus.Attach(block->base(), *block) && ok;
    return false;
  });
  for (auto& [base, device] : plugged_) ok = bus.Attach(base, *device) && ok;
  return ok;
}

void IspHardware::Connect(simcore::Core* core) {
  // The sources and the log clock read core_ itself, so this assignment connects them too. pipe1
  // has no time code and needs no core.
  core_ = core;
  pipe0.Connect(core);
  timers.Connect(core);
  pio0.Connect(core);
  pio1.Connect(core);
  for (auto& m : i2c) m->Connect(core);
}

}  // namespace isp
