// The neural-accelerator host driver's library: command records for "IO"
// and the text of their replies, the host's end of the back channel
// ("IO_T2H": every record decoded, file requests served from a file store,
// each returned exactly as it came), and the reader of the trace buffer the
// image keeps in shared memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "durlo/cmd.h"

namespace host::neural {

// The host's view of [physical, physical + length) of shared memory, or
// null when that range is not shared memory.
using Memory = std::function<uint8_t*(uint64_t physical, uint64_t length)>;

// A command record of `size` bytes (at least the header) with its id.
std::vector<uint8_t> Command(uint16_t id, uint32_t size);
void SetWord(std::vector<uint8_t>& record, uint32_t offset, uint32_t value);
uint32_t Word(std::vector<uint8_t> const& record, uint32_t offset);
uint16_t Status(std::vector<uint8_t> const& record);
// "NAME status S" and what the reply carries, for the transcript.
std::string DescribeReply(std::vector<uint8_t> const& record, uint32_t replySize);
// The name of an id, "0x%x" for one without a name.
std::string CommandName(uint32_t id);

// Files the host offers the image's back-channel requests.
class FileStore {
 public:
  void Put(std::string const& name, std::vector<uint8_t> bytes) { files_[name] = std::move(bytes); }
  std::vector<uint8_t> const* Find(std::string const& name) const;
  std::map<std::string, std::vector<uint8_t>> const& Files() const { return files_; }
  // The five files of the image's back-channel self-test, with a
  // deterministic pattern each.
  static FileStore RpcTestFiles();

 private:
  std::map<std::string, std::vector<uint8_t>> files_;
};

// The host's end of "IO_T2H".
class BackChannelHost {
 public:
  BackChannelHost(Memory memory, FileStore* files) : memory_(std::move(memory)), files_(files) {}

  struct Outcome {
    bool answer = false;  // return the buffer on the channel as it came
    uint16_t id = 0;
    std::string text;     // the record decoded, or the protocol error
  };
  // One message the image handed over: its buffer's address and size.
  Outcome Handle(uint32_t address, uint32_t size);

  size_t ProtocolErrors() const { return protocolErrors_; }
  uint64_t TracePoints() const { return tracePoints_; }
  // Trace posts' entries as they arrived, decoded.
  std::vector<std::string> const& TraceLines() const { return traceLines_; }
  bool quietTrace = false;  // keep trace posts out of Outcome::text details

 private:
  Outcome Protocol(std::string what);
  std::string File(uint8_t* record, uint32_t address);

  Memory memory_;
  FileStore* files_;
  size_t protocolErrors_ = 0;
  uint64_t tracePoints_ = 0;
  std::vector<std::string> traceLines_;
};

// One line of the trace buffer.
struct TraceLine {
  uint32_t sequence;  // the running index after the entry, modulo 65,536
  uint32_t level;
  uint64_t time;
  std::string text;
};
// The written entries of a trace buffer of `count` entries, oldest first
// (by sequence, the newest `count` kept). Entries whose state has no
// written bit or whose text has no terminator are skipped.
std::vector<TraceLine> ReadTraceBuffer(uint8_t const* array, uint32_t count);

}  // namespace host::neural
