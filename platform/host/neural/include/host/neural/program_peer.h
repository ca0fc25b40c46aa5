// A stand-in for the neural accelerator's built-in program server, the
// camera firmware's peer on the media bus. It holds the far end of one
// endpoint: it reads the ring the camera writes, answers every transport
// message (remaps, unmaps, buffer messages), and serves describe, load,
// unload and call requests of the program protocol (nuvo/nuvo_ipc_format.h)
// from programs a test scripts: I/O records and contract version per
// program id, and the bytes a call writes into its first output buffer.
//
// Time is the caller's (virtual microseconds): a reply is due a set delay
// after its request and goes out on the first Poll at or after that time.
// Faults can be injected into the next reply: none at all, a late one, a
// wrong tag, program id, context word or command, an oversized sub-packet.
//
// Shared buffers are the ones the camera announces by remap; the resolver
// maps a handle to its bytes, as the host's shared memory does. Every
// field the camera sends is checked before it is used; what does not fit
// is recorded and not served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nuvo/nuvo_ipc_format.h"

namespace host::neural {

class ProgramPeer {
 public:
  using Resolve = std::function<uint8_t*(uint32_t handle, uint64_t* size)>;

  struct Io {
    uint32_t kind;
    uint32_t size;
  };
  struct Program {
    uint32_t version = 0;
    std::vector<Io> io;
    int32_t programId = 0, processId = 0;
    std::vector<uint8_t> output;  // written into the call's first output buffer
  };
  enum class Fault { kNone, kDrop, kDelay, kWrongTag, kWrongProgram, kWrongContext, kWrongCommand, kOversized };

  struct Request {
    uint16_t cmd;
    uint32_t tag, programId, frameContext, buffers;
    uint64_t atUs;
    std::vector<uint8_t> input;  // a call's first 16 bytes of buffer 1
    uint32_t procedure = 0;      // a call's procedure index (header +56)
  };

  ProgramPeer(uint8_t* fromCamera, size_t fromSize, uint8_t* toCamera, size_t toSize, Resolve resolve);

  void Script(uint32_t id, Program program) { programs_[id] = std::move(program); }
  // Applies to the next reply the peer makes (value: the delay in µs, the
  // wrong field's value, or the sub-packet's length).
  void Inject(Fault fault, uint32_t value = 0) { faults_.push_back({fault, value}); }
  uint64_t delayUs = 500;

  // Reads what the camera wrote, answers it and sends the replies due at
  // `nowUs`; true when something went onto the camera's ring (ring its
  // doorbell).
  bool Poll(uint64_t nowUs);
  // The earliest time a reply is due, or UINT64_MAX.
  uint64_t NextDue() const;

  std::vector<Request> const& Requests() const { return requests_; }
  std::vector<std::string> const& Errors() const { return errors_; }
  size_t Remapped() const { return remaps_.size(); }
  uint64_t RemappedSize(uint32_t handle) const;
  size_t Pending() const { return pending_.size(); }

 private:
  struct Injected {
    Fault fault;
    uint32_t value;
  };
  struct Reply {
    uint64_t dueUs;
    uint64_t order;
    std::vector<uint8_t> message;
  };
  void Serve(uint8_t const* bytes, uint32_t length, uint64_t nowUs);
  void ServeBufMsg(uint8_t const* bytes, uint32_t length, uint64_t nowUs);
  bool Answer(uint8_t const* header, uint16_t status);
  void Error(std::string text) { errors_.push_back(std::move(text)); }

  uint8_t* from_;
  size_t fromSize_;
  uint8_t* to_;
  size_t toSize_;
  Resolve resolve_;
  std::map<uint32_t, Program> programs_;
  std::map<uint32_t, uint64_t> remaps_;
  std::vector<Injected> faults_;
  std::vector<Reply> pending_;
  std::vector<Request> requests_;
  std::vector<std::string> errors_;
  uint64_t order_ = 0;
  uint32_t sequence_ = 0;
};

}  // namespace host::neural
