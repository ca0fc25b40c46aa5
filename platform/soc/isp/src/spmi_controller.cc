/*
 * Models an SPMI controller with request and response FIFOs for several masters. Words pushed into
 * a request FIFO collect until the command has all its data; Run then performs the bus transfer
 * and queues either a response or a fault word. Both raise a vector in the master's status words,
 * and one interrupt line follows the enabled vectors of all masters. Further methods hold,
 * truncate or inject results. The queues and vectors are guarded by mutex_, which the private
 * helpers Deliver, Raise and Update expect to be held already.
 */
#include "isp/spmi_controller.h"

namespace isp {

namespace {

constexpr uint64_t kQueueStatus = 0x400, kRequestFifo = 0x404, kResponseFifo = 0x408, kEnable = 0x420,
                   kStatus = 0x460, kReset = 0x008, kFaultStatus = 0xD00, kFaultFifo = 0xD04;

// Number of data bytes that follow the request word: command 0x03 has 4, 0x35 has 6, and commands
// without following data give 0.
unsigned DataBytes(uint32_t word) {
  uint32_t const cmd = word & 0xFF;
  if (cmd <= 0x0F) return (cmd & 0xF) + 1;                 // extended write
  if (cmd >= 0x30 && cmd <= 0x37) return (cmd & 0x7) + 1;  // extended-long write
  return 0;
}

// Packs an error code beside the request's address, slave and command. Request 0x00120340 refused
// by the slave (code 2) becomes 0x42120340.
uint32_t FaultWord(uint32_t request, SpmiStatus status) {
  uint32_t const error = status == SpmiStatus::kNoSlave ? 1 : status == SpmiStatus::kNack ? 2 : 3;
  return (1u << 30) | (error << 24) | (request & 0x00FF0000u) | (request & 0x0F00u) | (request & 0xFF);
}

}  // namespace

SpmiController::SpmiController(unsigned index, SpmiBus& bus, Line line, WriteLog* log)
    : RegisterBlock("spmi" + std::to_string(index), kSpmiControllerBase + kSpmiControllerStride * index,
                    kSpmiControllerSize, log),
      bus_(bus),
      line_(std::move(line)) {
  for (unsigned m = 0; m < kMasters; ++m) {
    uint64_t const at = 0x100ull * m;
    OnRead(at + kQueueStatus, [this, m](soc::Access& a) {
      std::lock_guard lock(mutex_);
      size_t const n = masters_[m].responses.size();
      // Bit 9 reports a full request queue, bits 16 to 22 the response words, capped at 127, and
      // bit 24 an empty queue. The full flag is only reported here; Push still accepts words.
      a.SetValue((full_ ? 1u << 9 : 0u) | (static_cast<uint32_t>(n > 0x7F ? 0x7F : n) << 16) |
                 (n == 0 ? 1u << 24 : 0u));
    });
    OnWrite(at + kRequestFifo, [this, m](soc::Access& a) { Push(m, static_cast<uint32_t>(a.Value())); });
    OnRead(at + kResponseFifo, [this, m](soc::Access& a) {
      std::lock_guard lock(mutex_);
      // An empty FIFO reads as 0.
      uint32_t v = 0;
      if (!masters_[m].responses.empty()) {
        v = masters_[m].responses.front();
        masters_[m].responses.pop_front();
      }
      a.SetValue(v);
    });
    OnWrite(kReset + 4ull * m, [this, m](soc::Access& a) {
      Store(a);
      std::lock_guard lock(mutex_);
      ++masters_[m].resets;
      // Drops a partly received command, so the next word is taken as a new header. Queued
      // responses stay.
      masters_[m].request.clear();
    });
    for (unsigned i = 0; i < kWords; ++i) {
      OnWrite(at + kEnable + 4 * i, [this, m, i](soc::Access& a) {
        Store(a);
        std::lock_guard lock(mutex_);
        masters_[m].enable[i] = static_cast<uint32_t>(a.Value());
        Update();
      });
      OnRead(at + kEnable + 4 * i, [this, m, i](soc::Access& a) {
        std::lock_guard lock(mutex_);
        a.SetValue(masters_[m].enable[i]);
      });
      OnWrite(at + kStatus + 4 * i, [this, m, i](soc::Access& a) {
        std::lock_guard lock(mutex_);
        // Writing ones clears the vectors.
        masters_[m].status[i] &= ~static_cast<uint32_t>(a.Value());
        Update();
        // Another vector still pending: the line is raised again, so that
        // its interrupt is taken as well.
        if (level_ && line_) line_(true);
      });
      OnRead(at + kStatus + 4 * i, [this, m, i](soc::Access& a) {
        std::lock_guard lock(mutex_);
        a.SetValue(masters_[m].status[i]);
      });
    }
  }
  OnRead(kFaultStatus, [this](soc::Access& a) {
    std::lock_guard lock(mutex_);
    size_t const n = faults_.size();
    // The fault count saturates at 7, though the queue may hold more.
    a.SetValue((static_cast<uint32_t>(n > 7 ? 7 : n) << 16) | (n == 0 ? 1u << 24 : 0u));
  });
  OnRead(kFaultFifo, [this](soc::Access& a) {
    std::lock_guard lock(mutex_);
    uint32_t v = 0;
    if (!faults_.empty()) {
      v = faults_.front();
      faults_.pop_front();
    }
    a.SetValue(v);
  });
}

SpmiController::~SpmiController() = default;

void SpmiController::Push(unsigned m, uint32_t word) {
  std::vector<uint32_t> complete;
  {
    std::lock_guard lock(mutex_);
    // Keeps every word received, including those a reset later discards.
    words_.push_back(word);
    auto& request = masters_[m].request;
    request.push_back(word);
    unsigned const bytes = DataBytes(request.front());
    // Waits for the header plus the data rounded up to words: 6 bytes need two data words, three
    // in all.
    if (request.size() < 1 + (bytes + 3) / 4) return;
    // Leaves the master's request empty, ready for the next command.
    complete.swap(request);
  }
  // Called after the lock is released, because Run takes it again once the bus transfer is over.
  Run(m, complete);
}

void SpmiController::Run(unsigned m, std::vector<uint32_t> const& words) {
  uint32_t const w = words.front(), cmd = w & 0xFF, slave = (w >> 8) & 0xF;
  uint8_t const addr8 = static_cast<uint8_t>(w >> 16);
  uint16_t const addr16 = static_cast<uint16_t>(w >> 16);
  uint8_t data[16] = {};
  unsigned const out = DataBytes(w);
  // Data bytes are packed lowest first, four to a word.
  for (unsigned k = 0; k < out; ++k) data[k] = static_cast<uint8_t>(words[1 + k / 4] >> (8 * (k % 4)));
  unsigned in = 0;
  uint32_t header = (w & 0xFF) | (slave << 8);
  SpmiStatus status = SpmiStatus::kOk;
  if (cmd <= 0x0F) {
    status = bus_.ExtWrite(slave, addr8, data, out);
  } else if (cmd >= 0x20 && cmd <= 0x2F) {
    in = (cmd & 0xF) + 1;
    status = bus_.ExtRead(slave, addr8, data, in);
  } else if (cmd >= 0x30 && cmd <= 0x37) {
    status = bus_.ExtLongWrite(slave, addr16, data, out);
  } else if (cmd >= 0x38 && cmd <= 0x3F) {
    in = (cmd & 0x7) + 1;
    status = bus_.ExtLongRead(slave, addr16, data, in);
  } else if (cmd >= 0x40 && cmd <= 0x5F) {
    // The register address comes from bits 16 to 20 of the request and the value from its top
    // byte, while the response header carries the address in its low bits. Request 0x5A030240
    // writes 0x5A to register 3 of slave 2 and answers 0x243.
    status = bus_.RegWrite(slave, addr8 & 0x1F, static_cast<uint8_t>(w >> 24));
    header = 0x40 | (addr8 & 0x1F) | (slave << 8);
  } else if (cmd >= 0x60 && cmd <= 0x7F) {
    in = 1;
    status = bus_.RegRead(slave, addr8 & 0x1F, data);
    header = 0x60 | (addr8 & 0x1F) | (slave << 8);
  } else if (cmd >= 0x80) {
    // The mask keeps the value within the seven bits that Reg0Write accepts.
    status = bus_.Reg0Write(slave, static_cast<uint8_t>((w >> 24) & 0x7F));
    header = 0x80 | (slave << 8);
  }
  std::lock_guard lock(mutex_);
  // A failed transfer gives a fault word and no response, and leaves a pending truncation for the
  // next success.
  if (status != SpmiStatus::kOk) {
    faults_.push_back(FaultWord(w, status));
    Raise(m, kFaultVector);
    return;
  }
  // Writes are answered with the header alone; reads add their bytes packed as in the request.
  std::vector<uint32_t> response{header};
  for (unsigned k = 0; k < in; k += 4) {
    uint32_t v = 0;
    for (unsigned b = 0; b < 4 && k + b < in; ++b) v |= uint32_t{data[k + b]} << (8 * b);
    response.push_back(v);
  }
  // Works once: the header survives and the data words are dropped. It comes before the hold, so a
  // held response is already cut.
  if (truncate_) {
    response.resize(1);
    truncate_ = false;
  }
  if (hold_) masters_[m].held.push_back(response);
  else Deliver(m, response);
}

void SpmiController::Deliver(unsigned m, std::vector<uint32_t> const& words) {
  for (uint32_t v : words) masters_[m].responses.push_back(v);
  // Raised after the words are queued, so an interrupt handler finds them.
  Raise(m, kResponseVector);
}

void SpmiController::Raise(unsigned m, unsigned vector) {
  // Vectors are spread over 32-bit words: vector 35 is bit 3 of word 1. The bit is latched even
  // when disabled, so enabling it later raises the line.
  masters_[m].status[vector / 32] |= 1u << (vector % 32);
  Update();
}

void SpmiController::Update() {
  bool level = false;
  for (Master const& master : masters_)
    for (unsigned i = 0; i < kWords; ++i) level = level || (master.status[i] & master.enable[i]) != 0;
  // Reports only changes; a new vector behind an already raised line makes no call from here.
  if (level == level_) return;
  level_ = level;
  if (line_) line_(level);
}

// Ending the hold does not deliver what is held; ReleaseResponses does.
void SpmiController::HoldResponses(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

void SpmiController::ReleaseResponses() {
  std::lock_guard lock(mutex_);
  for (unsigned m = 0; m < kMasters; ++m) {
    while (!masters_[m].held.empty()) {
      // Deliver reads the entry by reference, so it is removed only afterwards.
      Deliver(m, masters_[m].held.front());
      masters_[m].held.pop_front();
    }
  }
}

void SpmiController::SetRequestQueueFull(bool full) {
  std::lock_guard lock(mutex_);
  full_ = full;
}

// Queues a fault without any transfer. An out-of-range vector leaves the fault queued but raises
// nothing.
void SpmiController::QueueFault(uint32_t word, bool withExtension, uint32_t extension, unsigned vector) {
  std::lock_guard lock(mutex_);
  faults_.push_back(word);
  if (withExtension) faults_.push_back(extension);
  if (vector < kVectors) Raise(0, vector);
}

void SpmiController::RaiseExternal(unsigned line) {
  // Lines from kResponseVector up are shifted by 32, so they do not land on that vector. The range
  // check applies to the shifted number.
  unsigned const vector = line < kResponseVector ? line : line + 0x20;
  std::lock_guard lock(mutex_);
  if (vector < kVectors) Raise(0, vector);
}

void SpmiController::TruncateNextResponse() {
  std::lock_guard lock(mutex_);
  truncate_ = true;
}

std::vector<uint32_t> SpmiController::RequestWords() const {
  std::lock_guard lock(mutex_);
  return words_;
}

uint32_t SpmiController::EnableWord(unsigned m, unsigned i) const {
  std::lock_guard lock(mutex_);
  return m < kMasters && i < kWords ? masters_[m].enable[i] : 0;
}

uint32_t SpmiController::StatusWord(unsigned m, unsigned i) const {
  std::lock_guard lock(mutex_);
  return m < kMasters && i < kWords ? masters_[m].status[i] : 0;
}

size_t SpmiController::ResponseWords(unsigned m) const {
  std::lock_guard lock(mutex_);
  return m < kMasters ? masters_[m].responses.size() : 0;
}

unsigned SpmiController::Resets(unsigned m) const {
  std::lock_guard lock(mutex_);
  return m < kMasters ? masters_[m].resets : 0;
}

}  // namespace isp
