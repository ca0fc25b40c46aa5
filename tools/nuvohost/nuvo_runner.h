// nuvohost: the runner's steps on VelmorNuvoFW, one function a step, in
// files by subject (requests.cc, trace.cc, programs.cc, peer.cc); main.cc
// holds the table of steps and plays scenario files (nuvo_scenario.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/neural/nuvo_session.h"
#include "host/neural/program_fixture.h"

namespace nuvohost {

using host::neural::Command;
using host::neural::DescribeReply;
using host::neural::NuvoSession;
using host::neural::SetWord;
using host::neural::Word;

// A section's title.
void Title(char const* t);

// What a step waited for and never got: `wait` runs unless the step has
// already missed something (a later wait would only use up its patience
// too); when it fails, a line names `what` and the step fails. True when it
// came.
bool Need(std::function<bool()> const& wait, std::string const& what);
// Whether the step under way has missed a result; StartStep clears it.
bool Missed();
void StartStep();

// A host command: what it is, its id, size and reply capacity, and one
// parameter word.
struct Request {
  char const* what;
  uint16_t id;
  uint32_t size, cap;
  uint32_t offset = 0, value = 0;  // one parameter word
};

// Sends a command record of `size` bytes with a reply capacity of `cap`;
// its answer described, or "no answer".
std::string Answer(NuvoSession& s, std::vector<uint8_t>& r, uint32_t size, uint32_t cap);
// Sends a request (or a whole record) and prints its answer.
void Run(NuvoSession& s, Request const& st);
void Show(NuvoSession& s, char const* what, std::vector<uint8_t> r, uint32_t cap);
std::vector<uint8_t> LoadRecord(host::neural::ProgramImage const& im);
std::vector<uint8_t> Words(uint16_t id, uint32_t size, std::vector<std::pair<uint32_t, uint32_t>> const& words);

// The started image the steps run on: started (its start-up shown) at the
// first step that needs it.
class Bench {
 public:
  void Use(std::string dir) { dir_ = std::move(dir); }
  const std::string& dir() const { return dir_; }
  // The session, or nullptr when the image did not start.
  NuvoSession* Started();
  bool started() const { return started_; }
  NuvoSession& session() { return session_; }
  // Closes the started image: how it ended (NuvoSession::Close; empty for
  // a clean exit or no start).
  std::string Close() { return session_.Close(); }
  // The trace buffer's entries in shared memory (nullptr when it has none).
  uint8_t* trace() const { return trace_; }
  uint64_t trace_block() const { return trace_block_; }

 private:
  std::string dir_;
  NuvoSession session_;
  uint8_t* trace_ = nullptr;
  uint64_t trace_block_ = 0;
  bool started_ = false, failed_ = false;
};

// requests.cc
void Commands(NuvoSession& s);
void Malformed(NuvoSession& s);

// trace.cc
void TraceHeader(uint64_t tbuf, uint8_t* array);
void TracePoints(NuvoSession& s);
bool FileTest(NuvoSession& s);
void WrongAck(NuvoSession& s);
void TraceAfter(uint8_t* array);

// programs.cc
void Programs(NuvoSession& s);
void Calls(NuvoSession& s);
void Endpoint(NuvoSession& s);

// peer.cc: the camera's side over the media bus, images of its own; with
// `log`, the ring traffic and both images' logs as well.
bool PeerSection(std::string const& dir, bool log);

}  // namespace nuvohost
