// The host's side of Bexlor's endpoint 6 "bexlor_msg": a decoder for
// transcripts and a client that sets up the shared buffers (segment list,
// response buffer, device tables, performance buffer), writes shim
// configurations and buffer descriptors into the segment list and talks to
// the channels.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bexlor/protocol.h"
#include "host/decoder.h"
#include "host/host_driver.h"

namespace host::bexlor {

using ::bexlor::Message;

class Decoder : public MessageDecoder {
 public:
  std::string Describe(Direction direction, uint64_t payload) const override;
};

struct Segment {
  uint64_t address;
  uint32_t length;
};

class Client {
 public:
  static constexpr uint32_t kListEntries = 8192;  // 96 KB of segment list

  explicit Client(HostDriver& driver, std::chrono::milliseconds patience = HostDriver::kDefaultPatience)
      : driver_(driver), patience_(patience) {}

  // Told of every endpoint 6 message sent or taken.
  void SetObserver(std::function<void(Direction, uint64_t)> observer) { observer_ = std::move(observer); }

  // Allocates and announces the segment list, the response buffer (every
  // channel's 32 slots), the device address table (no moves) and the device
  // count table with `counts` (one per shim type), and the performance
  // buffer; every set-up must be acknowledged.
  bool SetUp(const std::vector<uint32_t>& counts);

  // Writes into the segment list; returns the entry index, or ~0 when the
  // list is full.
  uint32_t AddConfiguration(uint64_t mode, uint32_t fifo_size, uint32_t trigger, uint32_t limit);
  uint32_t AddDescriptor(const std::vector<Segment>& segments);

  // Sends a request; then awaits `replies` messages on endpoint 6 into *out.
  bool Request(Message request, size_t replies, std::vector<Message>* out);
  // One request, one reply of the given code.
  bool Expect(Message request, uint8_t code, Message* reply = nullptr);
  bool Await(Message* message);
  // The response slot of (channel, tag): start and completion times.
  bool Slot(uint32_t channel, uint8_t tag, uint64_t* start, uint64_t* end) const;
  // The performance snapshot (Perf request 16) read back.
  bool Snapshot(std::vector<uint8_t>* bytes);
  // Awaits messages until every (channel, tag) in `want` has its
  // completion (104); the completions go to *got.
  bool Completions(std::vector<std::pair<uint8_t, uint8_t>> want, std::vector<Message>* got);

  // Shared memory for a transfer: `size` bytes (a copy of `content` when
  // given) between kGuardBytes guard bytes on each side; the address of
  // the first byte.
  static constexpr uint8_t kGuard = 0xA5;
  static constexpr uint32_t kGuardBytes = 64;
  uint64_t Buffer(uint32_t size, const std::vector<uint8_t>* content = nullptr);
  // Whether the guard bytes around the buffer at `at` are as written.
  bool GuardsIntact(uint64_t at, uint32_t size) const;
  std::vector<uint8_t> Read(uint64_t at, uint32_t size) const;

  const std::string& error() const { return error_; }
  uint64_t perf_buffer() const { return perf_; }
  uint64_t segment_list() const { return list_; }

 private:
  bool Send(const Message& m);
  bool Set(uint8_t channel, uint8_t command, uint32_t arg);
  bool Fail(const std::string& why);
  uint32_t Reserve(uint32_t bytes);

  HostDriver& driver_;
  const std::chrono::milliseconds patience_;
  std::function<void(Direction, uint64_t)> observer_;
  uint64_t list_ = 0, responses_ = 0, addresses_ = 0, counts_ = 0, perf_ = 0;
  uint32_t next_entry_ = 0;
  std::string error_;
};

}  // namespace host::bexlor
