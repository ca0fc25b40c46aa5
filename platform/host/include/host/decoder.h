// Decoders of endpoint protocols, for transcripts and test assertions.
//
// Each protocol that travels over the mailbox (management, syslog, crash
// log, kdebug, I/O reporting, an image's own endpoints) gets a decoder that
// turns one message into a line of text; a DecoderSet picks the decoder by
// endpoint number and falls back to the raw words.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace host {

enum class Direction { kToImage, kToHost };

class MessageDecoder {
 public:
  virtual ~MessageDecoder() = default;
  // The message's meaning, without the endpoint (the set names it).
  virtual std::string Describe(Direction direction, uint64_t payload) const = 0;
};

class DecoderSet {
 public:
  void Add(uint32_t endpoint, std::string name, std::unique_ptr<MessageDecoder> decoder);
  // "<name> (ep N) <meaning>", or the raw payload for endpoints nobody decodes.
  std::string Describe(Direction direction, uint32_t endpoint, uint64_t payload) const;

 private:
  struct Entry {
    std::string name;
    std::unique_ptr<MessageDecoder> decoder;
  };
  std::map<uint32_t, Entry> entries_;
};

}  // namespace host
