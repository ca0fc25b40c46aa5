// The newest ISP generation's SPMI controller: the register interface the
// firmware drives over one SPMI bus (SpmiBus) and the routing registers of
// the configuration block.
//
// Register block (per master m = 0-3 at + 0x100 m for the queue and
// interrupt registers):
//   0x000 master select, 0x008 + 4 m queue reset, 0x028 master numbers,
//   0x040 external-interrupt enable, 0x050 + 4 i clock pause, 0x090 enable:
//     kept as written.
//   0x400 queue status: bit 9 request queue full, bits 16-22 response words
//     waiting, bit 24 response queue empty.
//   0x404 request FIFO: a command word, then the data words an extended
//     write carries (4 bytes each, little-endian). A complete request runs
//     on the bus at once; its response (header, then its read data in
//     words) goes into the response FIFO and raises vector 0xC0.
//   0x408 response FIFO (a read pops a word; 0 when empty).
//   0x420 + 4 i enable words, 0x460 + 4 i status words (write 1 to clear),
//     i = 0-8, vectors 32 i .. 32 i + 31. The interrupt line is asserted
//     while any enabled vector is pending.
//   0xD00 fault status (bits 16-18 words, bit 24 empty), 0xD04 fault FIFO.
//
// Response header: the request's command byte and slave (bits 8-11); a
// register read or write gives 0x60 / 0x40 | address. A request the bus
// refuses (no slave, NACK, a request the command cannot carry) gives no
// response but a fault word (type 1: the request's command, slave and
// 8-bit address, error 1 no slave, 2 NACK, 3 bad request) on fault vector
// 0xC5.
//
// Slaves' interrupt lines (RaiseExternal) set their vector's status bit.
//
// Test side: hold responses back and release them (a late response), the
// request queue shown full, faults queued by hand, the request words as
// the firmware wrote them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "isp/register_block.h"
#include "isp/spmi.h"

namespace isp {

// Where the platform's SPMI controllers sit: controller c's register block
// and the shared configuration block (routing register 0x34 + 4 c).
constexpr uint64_t kSpmiControllerBase = 0x22BAC0000ull, kSpmiControllerStride = 0x4000,
                   kSpmiControllerSize = 0x1000, kSpmiConfig = 0x22BACC000ull, kSpmiConfigSize = 0x100;

class SpmiController : public RegisterBlock {
 public:
  static constexpr unsigned kMasters = 4, kWords = 9, kVectors = 0x120;
  static constexpr unsigned kResponseVector = 0xC0, kFaultVector = 0xC5;
  using Line = std::function<void(bool asserted)>;

  SpmiController(unsigned index, SpmiBus& bus, Line line, WriteLog* log = nullptr);
  ~SpmiController() override;

  // Test side.
  void HoldResponses(bool hold);
  void ReleaseResponses();
  void SetRequestQueueFull(bool full);
  // A fault word (and an extension word when `extension` is set) on
  // `vector` of master 0.
  void QueueFault(uint32_t word, bool withExtension, uint32_t extension, unsigned vector);
  // A slave's interrupt line: line L raises vector L below 0xC0, L + 0x20
  // from 0xC0 on (master 0).
  void RaiseExternal(unsigned line);
  // The next response loses its data words (a broken FIFO).
  void TruncateNextResponse();
  std::vector<uint32_t> RequestWords() const;
  uint32_t EnableWord(unsigned master, unsigned i) const;
  uint32_t StatusWord(unsigned master, unsigned i) const;
  size_t ResponseWords(unsigned master) const;
  unsigned Resets(unsigned master) const;

 private:
  struct Master {
    std::vector<uint32_t> request;  // the words of the request being written
    std::deque<uint32_t> responses;
    std::deque<std::vector<uint32_t>> held;
    uint32_t enable[kWords] = {};
    uint32_t status[kWords] = {};
    unsigned resets = 0;
  };
  void Push(unsigned master, uint32_t word);
  void Run(unsigned master, std::vector<uint32_t> const& words);
  void Deliver(unsigned master, std::vector<uint32_t> const& words);
  void Raise(unsigned master, unsigned vector);
  void Update();

  SpmiBus& bus_;
  Line line_;
  mutable std::recursive_mutex mutex_;
  Master masters_[kMasters];
  std::deque<uint32_t> faults_;
  std::vector<uint32_t> words_;
  bool hold_ = false, full_ = false, truncate_ = false, level_ = false;
};

}  // namespace isp
