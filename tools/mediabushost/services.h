// The framework services of one media-bus image over its host link, as a
// host driver brings them up and uses them: the start-up's logger pool and
// log, the debug agent on "DEBUG", a command answered in place on "IO",
// host buffers lent on "BUF_H2T" and coming back on "BUF_T2H", the dump
// bundle read back by the host driver library, and host input that breaks
// the protocol on each channel, answered with an error while the image
// keeps serving. Every message is decoded into the transcript.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/yomble/framework_process.h"
#include "scenario.h"

namespace mediabushost {

class Services {
 public:
  Services(host::yomble::FrameworkProcess& image, char name, Say const& say, std::string* why)
      : image_(image), name_(name), say_(say), why_(why) {}

  // The start-up: the logger's 65,536-byte pool granted and its log drained.
  bool Started();
  // DEBUG 0x04 (the root), 0x1B (the environment), 0x07 (the
  // environment's first child) and 0x09 (that child's report in the
  // record's text area).
  bool Debug();
  // A report on "IO", answered in its own record.
  bool Command();
  // Host buffers lent in both forms, a frame of the recycling pool put
  // back, a frame of the frames pool delivered and a give of two buffers.
  bool Buffers();
  // The dump bundle's block, read back by the host driver library.
  bool Dump();
  // Malformed input on "IO", "DEBUG", "BUF_H2T" and "BUF_T2H", each
  // answered (or refused) with the image's error, then the image still
  // answers on every channel.
  bool Malformed();

 private:
  struct Case;

  bool Fail(std::string const& what);
  void Note(std::string const& line);
  // Waits until the image's log holds `text` past its first `from` bytes.
  bool Logged(std::string const& text, size_t from = 0);
  size_t LogSize();
  uint32_t Allocate(uint32_t size);
  uint8_t* Memory(uint32_t address, uint32_t size) { return image_.Memory(address, size); }
  // A debug record of `size` bytes: the command, its first two fields and
  // its verbose flag, and the record as answered.
  bool DebugCommand(uint16_t id, uint32_t field12, uint32_t field16, uint32_t size, std::vector<uint8_t>* record,
                    uint32_t verbose = 0);
  // One host buffer lent to `pool` in the single form.
  bool Lend(uint32_t pool, uint32_t tag, uint32_t* plane);
  // A frame of `bytes` bytes of `fill` in a buffer of `pool`: the
  // command's answer words.
  bool Frame(uint32_t pool, uint32_t bytes, uint32_t fill, uint32_t* words);
  // The next message on "BUF_T2H", its block decoded; answered with its
  // own address, or with *answer.
  bool TakeT2H(uint32_t argument, host::yomble::SlotMessage* m, uint32_t const* answer = nullptr);

  host::yomble::FrameworkProcess& image_;
  char name_;
  Say const& say_;
  std::string* why_;
};

}  // namespace mediabushost
