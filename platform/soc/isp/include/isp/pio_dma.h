// The ISP's programmed-I/O DMA engine: it runs a stream of packets from
// memory, writing ISP registers (or reading them back into memory), or
// copies memory to memory.
//
// Bus side (32-bit registers at the engine's base):
//   0x04 interrupt status (bit 0 a command completed, bit 1 a command was
//        stopped by a violation; writing ones clears), 0x08 interrupt
//        enable, 0x0C status (bits 0-5 the engine state, 2 at reset, 0
//        takes no command; bits 16-21 the completion count),
//   0x24-0x40 eight window bases (address >> 4; windows 0 and 1 are the
//        register banks of classic packets),
//   0x44/0x48 destination, 0x4C/0x50 source (low/high word),
//   0x54 command: bit 0 start, bits 1-3 operation (0 run packets, 1 read
//        back through packets, 2 copy memory), bit 4 interrupt on
//        completion, bits 8-29 packet words (ops 0 and 1), bits 10-29
//        copy words (op 2).
// Classic packet: header (bit 0 the offset advances, bits 2-17 offset,
// bits 18-29 words - 1, bits 30-31 window) and its data words. Generic
// packet: two 64-bit words (bits 0-2 = 7; 14/15 source/destination
// advance; 16/17 source/destination is a register; 18/21 that register is
// in bank 1; 24-59 source; 60-63 and the second word's low half the
// destination; its high half the length in bytes). A read-back runs the
// same packets the other way round: the register side is read and the
// memory side written; a classic packet's values go to the command's
// destination one after the other.
//
// Memory is reached only through the resolver the model is given: every
// range a command reads or writes is resolved whole before it is touched,
// and a range the resolver does not give (outside every buffer it knows,
// or an address with bit 32 set, the cached alias) stops the command with
// a violation recorded; nothing of the range is moved. Registers are
// reached through the register port (the ISP's front door, so a
// register's side effects happen as for a processor write).
//
// A command's data move at once when it is started; the completion (the
// count, status bit 0, the line) follows after the set delay on the
// virtual clock, or at once without a clock. Only commands with bit 4
// advance the count. Completions can be held by the test side.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "isp/register_block.h"

namespace simcore {
class Core;
}

namespace isp {

struct PioTrace {
  enum Kind : uint8_t { kCommand, kClassic, kGeneric };
  Kind kind;
  // kCommand: a = command word, b = source, c = destination.
  // kClassic: a = header, b = first register address, c = words.
  // kGeneric: a = first 64-bit word, b = source, c = destination, d = bytes
  //           (addresses as the packet gives them: register offsets with
  //           0x100000 added for bank 1, memory addresses as they are).
  uint64_t a = 0, b = 0, c = 0, d = 0;
};

struct PioViolation {
  uint64_t address = 0;
  uint64_t length = 0;
  std::string what;
};

class PioDma : public RegisterBlock {
 public:
  static constexpr uint64_t kIntStatus = 0x04, kIntEnable = 0x08, kStatus = 0x0C, kWindows = 0x24;
  static constexpr uint64_t kDstLow = 0x44, kDstHigh = 0x48, kSrcLow = 0x4C, kSrcHigh = 0x50, kCommand = 0x54;
  static constexpr uint64_t kRegisterBase = 0x22B800000ull, kBankStep = 0x100000;

  // Host memory for [address, address + length), or null when that range
  // is not memory the model was given.
  using Memory = std::function<uint8_t*(uint64_t address, uint64_t length)>;
  // A register access at a bus address (4 bytes); false when nothing is
  // there.
  using RegisterPort = std::function<bool(uint64_t address, uint32_t* value, bool write)>;
  using Line = std::function<void(unsigned line, bool asserted)>;

  PioDma(std::string name, uint64_t base, unsigned line, Line out);
  ~PioDma() override;

  void SetMemory(Memory memory);
  void SetRegisterPort(RegisterPort port);
  void Connect(simcore::Core* core);

  // Test side.
  void SetState(uint32_t state);          // status bits 0-5
  void SetDelay(uint64_t ticks);          // from start to completion
  void Hold(bool held);                   // completions wait for Release
  size_t Release(size_t count = SIZE_MAX);  // held completions done now
  size_t Pending() const;                 // completions not yet done
  uint32_t Count() const;                 // completed commands that asked for it (6-bit)
  // The newest kTraceLimit commands and packets, oldest first (a long
  // stream keeps its recent history, not all of it).
  static constexpr size_t kTraceLimit = 4096;
  std::vector<PioTrace> Trace() const;
  std::vector<PioViolation> Violations() const;
  void ClearTrace();

 private:
  struct Completion {
    bool interrupt;
    bool violated;
  };
  void Record(PioTrace const& t);
  void Start(uint32_t command);
  bool RunPackets(uint64_t source, uint64_t words, bool readback, uint64_t destination);
  bool Generic(uint64_t w0, uint64_t w1, bool readback);
  bool Copy(uint64_t source, uint64_t destination, uint64_t words);
  uint8_t* Resolve(uint64_t address, uint64_t length, char const* what);
  bool Register(uint64_t address, uint32_t* value, bool write);
  uint64_t Window(unsigned k) const;
  void Complete(Completion c);
  void UpdateLine();

  unsigned line_;
  Line out_;
  Memory memory_;
  RegisterPort port_;
  simcore::Core* core_ = nullptr;
  uint64_t delay_ = 0;
  bool held_ = false;
  bool level_ = false;
  uint32_t count_ = 0;
  std::deque<Completion> pending_;
  std::deque<PioTrace> trace_;
  std::vector<PioViolation> violations_;
};

}  // namespace isp
