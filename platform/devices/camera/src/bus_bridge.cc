/*
 * Plays a bridge from SPMI registers to I2C buses. Write and Read split a burst into bytes; the
 * byte that completes a queued command, or a control write that unblocks a queue, lets Run carry
 * the command out on the port's bus, and data read there waits in a read queue until the host pops
 * it. WriteByte, ReadByte, Run, FifoControl and Occupancy take no lock and rely on the caller
 * holding the mutex. Interrupt lines are gathered under that mutex and go to Fire once it is
 * released.
 */
#include "camera_devices/bus_bridge.h"

namespace camdev {

namespace {

constexpr uint8_t kCtrl = 0x00, kOccupancy = 0x11, kNack0 = 0x15, kNack1 = 0x16, kFifoCtrl = 0x17, kBusy = 0x19,
                  kLastId = 0x1A, kLastCommand = 0x1C, kDone = 0x1D, kError0 = 0x1F, kError1 = 0x20;
// Write and Read test for these four as one range, so the offsets have to stay adjacent.
constexpr uint8_t kLpCmdFifo = 0xE0, kHpCmdFifo = 0xE1, kLpReadFifo = 0xE2, kHpReadFifo = 0xE3;

}  // namespace

BusBridge::BusBridge(uint8_t revision, Raise raise) : revision_(revision), raise_(std::move(raise)) {}

void BusBridge::SetRaise(Raise raise) {
  std::lock_guard lock(mutex_);
  raise_ = std::move(raise);
}

// The callback is copied under the lock but called without it, so a handler may go straight back
// into Read or Write.
void BusBridge::Fire(std::vector<unsigned> const& lines) {
  Raise raise;
  {
    std::lock_guard lock(mutex_);
    raise = raise_;
  }
  if (raise)
    for (unsigned line : lines) raise(line);
}

isp::SpmiStatus BusBridge::Write(uint16_t address, uint8_t const* bytes, unsigned count) {
  std::vector<unsigned> lines;
  {
    std::lock_guard lock(mutex_);
    // The message is refused before a byte lands, and by its start address alone: a burst that
    // begins lower and runs across the refused address goes through.
    if (refusing_ && address == refused_) return isp::SpmiStatus::kNack;
    for (unsigned k = 0; k < count; ++k) {
      // The FIFOs keep their address while streamed.
      bool const fifo = address >= kPortBase && address < kPortBase + kPorts * kPortStride &&
                        (address & 0xFF) >= kLpCmdFifo && (address & 0xFF) <= kHpReadFifo;
      WriteByte(fifo ? address : static_cast<uint16_t>(address + k), bytes[k], lines);
    }
  }
  Fire(lines);
  return isp::SpmiStatus::kOk;
}

isp::SpmiStatus BusBridge::Read(uint16_t address, uint8_t* bytes, unsigned count) {
  std::lock_guard lock(mutex_);
  for (unsigned k = 0; k < count; ++k) {
    bool const fifo = address >= kPortBase && address < kPortBase + kPorts * kPortStride &&
                      (address & 0xFF) >= kLpCmdFifo && (address & 0xFF) <= kHpReadFifo;
    bytes[k] = ReadByte(fifo ? address : static_cast<uint16_t>(address + k));
  }
  return isp::SpmiStatus::kOk;
}

void BusBridge::WriteByte(uint16_t address, uint8_t value, std::vector<unsigned>& lines) {
  if (address == kEvent) {
    // Write one to clear: with 0x05 pending, writing 0x01 leaves 0x04.
    event_ &= static_cast<uint8_t>(~value);
    return;
  }
  if (address < kPortBase || address >= kPortBase + kPorts * kPortStride) return;
  unsigned const p = (address - kPortBase) / kPortStride;
  uint8_t const off = static_cast<uint8_t>(address & 0xFF);
  PortState& port = ports_[p];
  switch (off) {
    case kLpCmdFifo:
    case kHpCmdFifo: {
      unsigned const q = off == kHpCmdFifo ? 1 : 0;
      // A byte for a full queue is dropped and flagged in kError1, bit 0 for queue 0 and bit 1 for
      // queue 1.
      if (port.cmd[q].size() >= (q ? kHpCmdDepth : kLpCmdDepth)) {
        port.regs[kError1] |= static_cast<uint8_t>(1u << q);
        lines.push_back(kErrorLine + p);
        return;
      }
      port.cmd[q].push_back(value);
      Run(p, q, lines);
      break;
    }
    case kLpReadFifo:
    case kHpReadFifo: break;
    case kFifoCtrl:
      port.regs[off] = value;
      // Control comes before Run, so a queue restarted by this write carries on with its remaining
      // commands at once.
      FifoControl(p, value);
      for (unsigned q = 0; q < 2; ++q) Run(p, q, lines);
      break;
    case kCtrl:
      port.regs[off] = value;
      for (unsigned q = 0; q < 2; ++q) Run(p, q, lines);
      break;
    default: port.regs[off] = value; break;
  }
  // Recomputing the counts also undoes a host write to the occupancy registers, which the default
  // case has just stored.
  Occupancy(port);
}

uint8_t BusBridge::ReadByte(uint16_t address) {
  if (address == kEvent) return event_;
  if (address == kRevision) return revision_;
  if (address < kPortBase || address >= kPortBase + kPorts * kPortStride) return 0;
  unsigned const p = (address - kPortBase) / kPortStride;
  uint8_t const off = static_cast<uint8_t>(address & 0xFF);
  PortState& port = ports_[p];
  if (off == kLpReadFifo || off == kHpReadFifo) {
    auto& fifo = port.read[off == kHpReadFifo ? 1 : 0];
    if (fifo.empty()) return 0;
    uint8_t const v = fifo.front();
    fifo.pop_front();
    Occupancy(port);
    return v;
  }
  if (off == kBusy && port.busyReads) {
    --port.busyReads;
    return 1;
  }
  return port.regs[off];
}

void BusBridge::Occupancy(PortState& port) {
  auto clip = [](size_t n) { return static_cast<uint8_t>(n > 0xFF ? 0xFF : n); };
  port.regs[kOccupancy] = clip(port.cmd[0].size());
  port.regs[kOccupancy + 1] = clip(port.cmd[1].size());
  port.regs[kOccupancy + 2] = clip(port.read[0].size());
  port.regs[kOccupancy + 3] = clip(port.read[1].size());
}

void BusBridge::Run(unsigned p, unsigned q, std::vector<unsigned>& lines) {
  PortState& port = ports_[p];
  auto& fifo = port.cmd[q];
  while (!port.hold && !port.stopped[q] && port.regs[kCtrl] == 1 && fifo.size() >= 3) {
    uint8_t const header = fifo[0];
    // With Second() the count is the low six bits plus one: 0x03 means four bytes there and three
    // otherwise, so a write takes 7 or 6 queue bytes, while a read takes 3 either way.
    unsigned const count = Second() ? (fifo[1] & 0x3Fu) + 1 : fifo[1];
    bool const read = fifo[2] & 1;
    size_t const length = 3 + (read ? 0 : count);
    if (fifo.size() < length) break;
    Operation op;
    op.port = p;
    op.hp = q == 1;
    op.read = read;
    op.notify = header & 1;
    // Header 0x2D gives id 0x0B with Second() and 2 without; its bit 0 asks for the done
    // interrupt.
    op.id = static_cast<uint8_t>(Second() ? (header >> 2) & 0x3F : header >> 4);
    op.address = static_cast<uint8_t>(fifo[2] >> 1);
    bool ack = port.bus.Start(op.address, read);
    if (read) {
      for (unsigned k = 0; ack && k < count; ++k) op.bytes.push_back(port.bus.Read());
    } else {
      for (unsigned k = 0; ack && k < count; ++k) {
        op.bytes.push_back(fifo[3 + k]);
        ack = port.bus.Write(fifo[3 + k]);
      }
    }
    port.bus.Stop();
    op.nack = !ack;
    port.regs[kLastCommand] = static_cast<uint8_t>((op.id & 0x0F) | (q ? 0x80 : 0));
    operations_.push_back(op);
    if (!ack) {
      // The queue stops on the failing operation until its FIFO control.
      port.regs[kNack0] = 0x80;
      port.regs[kNack1] = static_cast<uint8_t>(op.id | (q ? 0x80 : 0));
      event_ |= static_cast<uint8_t>(1u << p);
      port.stopped[q] = true;
      lines.push_back(kNackLine);
      // Leaving before the erase keeps the failed command at the front, where the skip in
      // FifoControl finds it; the port's other queue is not stopped.
      break;
    }
    fifo.erase(fifo.begin(), fifo.begin() + static_cast<long>(length));
    if (read) {
      for (uint8_t b : op.bytes) {
        if (port.read[q].size() >= kReadDepth) {
          // Bits 2 and 3 mark read overflow. The rest of the data is lost, yet the command still
          // counts as finished below.
          port.regs[kError1] |= static_cast<uint8_t>(4u << q);
          lines.push_back(kErrorLine + p);
          break;
        }
        port.read[q].push_back(b);
      }
    }
    port.regs[kLastId + q] = op.id;
    if (op.notify) {
      port.regs[kDone + q] = 1;
      lines.push_back(q ? kHpDoneLine + p : kLpDoneLine + p);
    }
  }
  Occupancy(port);
}

// Bits 4 and 5 act on queue 0, bits 6 and 7 on queue 1: the lower of each pair restarts the
// command queue, the higher empties the read queue. Bit 3 turns the restart's skip of one command
// into a full clear, so 0x10 skips one command of queue 0 and 0x58 empties both command queues.
void BusBridge::FifoControl(unsigned p, uint8_t value) {
  PortState& port = ports_[p];
  port.control.push_back(value);
  bool const flush = value & 0x08;
  for (unsigned q = 0; q < 2; ++q) {
    if (value & (0x10u << (2 * q))) {
      auto& fifo = port.cmd[q];
      if (flush) {
        fifo.clear();
      } else if (fifo.size() >= 3) {
        // Skip the operation at the front.
        unsigned const count = Second() ? (fifo[1] & 0x3Fu) + 1 : fifo[1];
        size_t const length = 3 + ((fifo[2] & 1) ? 0 : count);
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<long>(length < fifo.size() ? length : fifo.size()));
      }
      port.stopped[q] = false;
    }
    if (value & (0x20u << (2 * q))) port.read[q].clear();
  }
  Occupancy(port);
}

void BusBridge::Hold(unsigned p, bool hold) {
  std::vector<unsigned> lines;
  {
    std::lock_guard lock(mutex_);
    ports_[p % kPorts].hold = hold;
    // Commands that piled up during the hold run now, without waiting for another write to the
    // port.
    if (!hold)
      for (unsigned q = 0; q < 2; ++q) Run(p % kPorts, q, lines);
  }
  Fire(lines);
}

void BusBridge::Busy(unsigned p, unsigned reads) {
  std::lock_guard lock(mutex_);
  ports_[p % kPorts].busyReads = reads;
}

void BusBridge::RaiseError(unsigned p, uint8_t error0, uint8_t error1) {
  {
    std::lock_guard lock(mutex_);
    ports_[p % kPorts].regs[kError0] |= error0;
    ports_[p % kPorts].regs[kError1] |= error1;
  }
  Fire({kErrorLine + p % kPorts});
}

// A bare store that does not call Run: setting kCtrl here does not by itself start a queued
// command.
void BusBridge::SetRegister(unsigned p, uint8_t offset, uint8_t value) {
  std::lock_guard lock(mutex_);
  ports_[p % kPorts].regs[offset] = value;
}

void BusBridge::SetEvent(uint8_t bits) {
  std::lock_guard lock(mutex_);
  event_ = bits;
}

void BusBridge::RefuseWrites(uint16_t address, bool refuse) {
  std::lock_guard lock(mutex_);
  refused_ = address;
  refusing_ = refuse;
}

uint8_t BusBridge::Register(unsigned p, uint8_t offset) const {
  std::lock_guard lock(mutex_);
  return ports_[p % kPorts].regs[offset];
}

std::vector<uint8_t> BusBridge::FifoControlWrites(unsigned p) const {
  std::lock_guard lock(mutex_);
  return ports_[p % kPorts].control;
}

std::vector<BusBridge::Operation> BusBridge::Operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

size_t BusBridge::CommandBytes(unsigned p, bool hp) const {
  std::lock_guard lock(mutex_);
  return ports_[p % kPorts].cmd[hp ? 1 : 0].size();
}

}  // namespace camdev
