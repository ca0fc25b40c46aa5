/*
 * Simulates an I2C controller, the wire it drives and a register-mapped slave on that wire. Writes
 * to the command register queue entries, and one carrying STOP lets the queue run on the I2cBus,
 * where the addressed slave answers. The wire traffic happens at once, while completion, with its
 * status bits and interrupt level, is scheduled on the core after the time the transfer would
 * take. A generation number ties a completion to its transfer, so that a flush can cancel it.
 */
#include "isp/i2c.h"

#include "simcore/core.h"

namespace isp {

// --- Bus ------------------------------------------------------------------------

void I2cBus::Attach(uint8_t address, I2cSlave* slave) {
  std::lock_guard lock(mutex_);
  slaves_[address & 0x7F] = slave;
}

void I2cBus::Detach(uint8_t address) {
  std::lock_guard lock(mutex_);
  slaves_.erase(address & 0x7F);
}

bool I2cBus::Start(uint8_t address, bool read) {
  std::lock_guard lock(mutex_);
  auto it = slaves_.find(address & 0x7F);
  current_ = it == slaves_.end() ? nullptr : it->second;
  // A missing slave counts as a NACK. The attempt is recorded either way, and clearing current_
  // after a refusal makes later writes fail and reads return 0xFF until the next Start.
  bool const ack = current_ && current_->Start(read);
  transfers_.push_back({static_cast<uint8_t>(address & 0x7F), read, {}, !ack});
  if (!ack) current_ = nullptr;
  return ack;
}

bool I2cBus::Write(uint8_t byte) {
  std::lock_guard lock(mutex_);
  if (!current_ || transfers_.empty()) return false;
  transfers_.back().bytes.push_back(byte);
  bool const ack = current_->Write(byte);
  if (!ack) transfers_.back().nack = true;
  return ack;
}

uint8_t I2cBus::Read() {
  std::lock_guard lock(mutex_);
  // Nobody drives the bus: the lines stay high.
  if (!current_ || transfers_.empty()) return 0xFF;
  uint8_t const byte = current_->Read();
  transfers_.back().bytes.push_back(byte);
  return byte;
}

void I2cBus::Stop() {
  std::lock_guard lock(mutex_);
  if (current_) current_->Stop();
  current_ = nullptr;
}

std::vector<I2cTransfer> I2cBus::Transfers() const {
  std::lock_guard lock(mutex_);
  return transfers_;
}

void I2cBus::ClearTransfers() {
  std::lock_guard lock(mutex_);
  transfers_.clear();
}

// --- Register slave -------------------------------------------------------------------

I2cRegisterSlave::I2cRegisterSlave(unsigned addressBytes) : addressBytes_(addressBytes == 2 ? 2 : 1) {}

bool I2cRegisterSlave::Start(bool read) {
  std::lock_guard lock(mutex_);
  // Restarts the byte count, so the next written bytes are taken as the register address. pointer_
  // is kept: a read after a repeated start continues at the register just addressed.
  written_ = 0;
  if (read && refuseReadAt_ >= 0 && pointer_ == static_cast<uint32_t>(refuseReadAt_)) {
    refuseReadAt_ = -1;
    return false;
  }
  return !regs_.TakeRefusal();
}

bool I2cRegisterSlave::Write(uint8_t byte) {
  std::function<void(uint32_t, uint8_t)> fn;
  uint32_t reg = 0;
  {
    std::lock_guard lock(mutex_);
    unsigned const index = written_++;
    // The count includes address bytes: with a two-byte address, index 2 is the first data byte.
    // The refusal fires once and the byte is not stored.
    if (nackByte_ >= 0 && index == static_cast<unsigned>(nackByte_)) {
      nackByte_ = -1;
      return false;
    }
    if (index < addressBytes_) {
      // The first byte replaces the old pointer and a second shifts in below it: 0x12 then 0x34
      // gives 0x1234. Data bytes after that go to 0x1234, 0x1235 and so on.
      pointer_ = index == 0 ? byte : (pointer_ << 8) | byte;
      return true;
    }
    reg = pointer_++;
    regs_.Set(reg, byte);
    writes_.emplace_back(reg, byte);
    fn = onWrite_;
  }
  // Called after the slave's lock is released, so the callback can use this slave. The bus lock is
  // still held if the byte came through I2cBus::Write.
  if (fn) fn(reg, byte);
  return true;
}

uint8_t I2cRegisterSlave::Read() {
  std::lock_guard lock(mutex_);
  return regs_.Get(pointer_++);
}

void I2cRegisterSlave::Stop() {}

void I2cRegisterSlave::NackByte(unsigned index) {
  std::lock_guard lock(mutex_);
  nackByte_ = static_cast<int>(index);
}

void I2cRegisterSlave::RefuseReadAt(uint32_t reg) {
  std::lock_guard lock(mutex_);
  refuseReadAt_ = reg;
}

void I2cRegisterSlave::OnRegisterWrite(std::function<void(uint32_t, uint8_t)> fn) {
  std::lock_guard lock(mutex_);
  onWrite_ = std::move(fn);
}

std::vector<std::pair<uint32_t, uint8_t>> I2cRegisterSlave::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

// --- Master -------------------------------------------------------------------------

namespace {
constexpr uint64_t kCommand = 0x00, kReceive = 0x04, kLevels = 0x08, kState = 0x0C, kStatus = 0x14, kEnable = 0x18,
                   kControl = 0x1C;
constexpr uint32_t kEmpty = 1u << 8, kFlush = 0xF00, kDividerMask = 0xFF;
constexpr uint64_t kInputClockHz = 24000000;
}  // namespace

I2cMaster::I2cMaster(unsigned bus, uint64_t base, I2cBus& wire, Line line, WriteLog* log)
    : RegisterBlock("i2c" + std::to_string(bus), base, kSize, log), bus_(bus), wire_(wire), lineOut_(std::move(line)) {
  OnWrite(kCommand, [this](soc::Access& a) { Push(static_cast<uint32_t>(a.Value())); });
  OnRead(kReceive, [this](soc::Access& a) {
    if (received_.empty()) {
      a.SetValue(kEmpty);
      return;
    }
    a.SetValue(received_.front());
    received_.pop_front();
    if (received_.empty()) status_ &= ~kReceiveNotEmpty;
    Drive();
  });
  OnRead(kLevels, [this](soc::Access& a) {
    a.SetValue((static_cast<uint32_t>(commands_.size() & 0xFF) << 8) | (received_.size() & 0xFF));
  });
  OnRead(kState, [this](soc::Access& a) { a.SetValue(busy_ ? 1u << 28 : 0); });
  OnRead(kStatus, [this](soc::Access& a) { a.SetValue(Status()); });
  OnWrite(kStatus, [this](soc::Access& a) {
    // Writing a one clears that status bit, but the receive bit comes back as long as bytes remain
    // in the FIFO.
    status_ &= ~static_cast<uint32_t>(a.Value());
    if (!received_.empty()) status_ |= kReceiveNotEmpty;
    Drive();
  });
  OnWrite(kEnable, [this](soc::Access& a) {
    Store(a);
    Drive();
  });
  OnWrite(kControl, [this](soc::Access& a) {
    uint32_t const value = static_cast<uint32_t>(a.Value());
    if ((value & kFlush) == kFlush) {
      // Both FIFOs emptied and the transfer on the bus abandoned: its
      // completion never comes.
      commands_.clear();
      received_.clear();
      status_ &= ~kReceiveNotEmpty;
      if (busy_) {
        busy_ = false;
        // The completion already scheduled on the core carries the old number, so Complete drops
        // it.
        ++generation_;
      }
      Drive();
    }
    SetReg<uint32_t>(kControl, value & ~(kFlush & ~0x800u));
  });
}

void I2cMaster::Connect(simcore::Core* core) {
  std::lock_guard lock(mutex());
  core_ = core;
}

uint32_t I2cMaster::Status() const { return status_ | (sclLow_ ? 0 : kScl) | kSda; }

void I2cMaster::Push(uint32_t entry) {
  if (commands_.size() >= kFifoDepth) {
    // Full: the entry is lost, and so is the transfer. A STOP still ends
    // it, so that the FIFO drains.
    overflow_ = true;
    if (!(entry & kStop)) return;
    commands_.back() |= kStop;
  } else {
    commands_.push_back(entry);
  }
  if ((entry & kStop) && !busy_ && !sclLow_) Run();
}

// Runs the queued entries up to the first STOP on the bus.
void I2cMaster::Run() {
  unsigned entries = 0;
  uint32_t bits = kDone;
  bool failed = false;
  // An injected fault or an overflow fails the transfer before its START. The entries are still
  // popped up to the STOP, so the next transfer begins at its own first entry. One run uses up all
  // three flags, and a jam outranks a timeout.
  if (injectTimeout_ || injectJam_ || overflow_) {
    bits = kDone | (injectJam_ ? kJam : kTimeout);
    injectTimeout_ = injectJam_ = overflow_ = false;
    failed = true;
  }
  while (!commands_.empty()) {
    uint32_t const e = commands_.front();
    commands_.pop_front();
    ++entries;
    if (!failed) {
      if (e & kStart) {
        if (!wire_.Start(static_cast<uint8_t>((e & 0xFF) >> 1), e & 1)) failed = true;
      } else if (e & kReadCount) {
        for (uint32_t k = 0; k < (e & 0xFF); ++k) received_.push_back(wire_.Read());
      } else if (!wire_.Write(static_cast<uint8_t>(e & 0xFF))) {
        failed = true;
      }
      if (failed && !(bits & (kTimeout | kJam))) bits = kDone | kNack;
    }
    if (e & kStop) break;
  }
  wire_.Stop();
  busy_ = true;
  uint64_t const generation = ++generation_;
  uint32_t const divider = RegisterBlock::Reg<uint32_t>(kControl) & kDividerMask;
  // Without a core there is no time base, and a zero divider would divide by zero below, so the
  // transfer completes at once.
  if (!core_ || divider == 0) {
    Complete(bits, generation);
    return;
  }
  // 8 bit times per entry at 24 MHz / (divider x 16).
  uint64_t const busHz = kInputClockHz / (divider * 16);
  // A divider of 15 gives 100 kHz, so three entries take 24 bit times, or 240 microseconds, plus
  // the one-shot stretch.
  uint64_t const ticks = entries * 8 * core_->frequency() / busHz + stretch_;
  stretch_ = 0;
  core_->ScheduleAt(core_->Now() + ticks, [this, bits, generation] {
    std::lock_guard lock(mutex());
    Complete(bits, generation);
  });
}

void I2cMaster::Complete(uint32_t bits, uint64_t generation) {
  if (generation != generation_) return;
  busy_ = false;
  status_ |= bits;
  if (!received_.empty()) status_ |= kReceiveNotEmpty;
  Drive();
  // A transfer queued behind this one runs now.
  for (uint32_t e : commands_)
    if (e & kStop) {
      // Run pops from commands_, which invalidates this loop's iterator, so the loop must end
      // right after it.
      if (!sclLow_) Run();
      break;
    }
}

void I2cMaster::Drive() {
  // The pin levels are masked out: idle lines read high and would hold the interrupt up if
  // enabled. The callback hears of changes only.
  bool const level = (Status() & RegisterBlock::Reg<uint32_t>(kEnable) & ~(kSda | kScl)) != 0;
  if (level == line_) return;
  line_ = level;
  if (lineOut_) lineOut_(bus_, level);
}

void I2cMaster::InjectTimeout() {
  std::lock_guard lock(mutex());
  injectTimeout_ = true;
}

void I2cMaster::Stretch(uint64_t ticks) {
  std::lock_guard lock(mutex());
  stretch_ = ticks;
}
void I2cMaster::InjectJam() {
  std::lock_guard lock(mutex());
  injectJam_ = true;
}

// Holding SCL low keeps new transfers from starting but does not stop one already pending.
// Releasing it starts the first queued transfer that has its STOP.
void I2cMaster::HoldScl(bool low) {
  std::lock_guard lock(mutex());
  sclLow_ = low;
  if (!low && !busy_)
    for (uint32_t e : commands_)
      if (e & kStop) {
        Run();
        break;
      }
}

bool I2cMaster::LineAsserted() const {
  std::lock_guard lock(mutex());
  return line_;
}

}  // namespace isp
