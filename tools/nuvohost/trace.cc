// nuvohost: the fixture (the image started, its start-up shown) and the
// trace steps: the trace buffer in shared memory, the trace points the
// back channel posts, its file self-test and a wrong acknowledgement.
#include <cstdio>

#include "durlo/trace_format.h"
#include "nuvo_runner.h"

namespace nuvohost {

NuvoSession* Bench::Started() {
  if (started_ || failed_) return started_ ? &session_ : nullptr;
  NuvoSession& s = session_;
  std::string error;
  if (!s.Start(dir_ + "/VelmorNuvoFW", &error)) {
    fprintf(stderr, "nuvohost: %s\n", error.c_str());
    failed_ = true;
    return nullptr;
  }
  Title("start-up: MAIN builds the controller, which powers on to state 1");
  s.WaitLog("    No commands issued so far.");  // the controller's information ends the start-up
  for (auto const& l : s.LogLines({"Heap used", "  Streams", "  Controller =", "  Command log", "    "})) {
    printf("%s\n", l.c_str());
  }
  trace_block_ = s.SharedBlock(kTraceBufferTag);
  trace_ = trace_block_ != 0 ? s.Memory(trace_block_, 1024 * sizeof(sTraceBufferEntry)) : nullptr;
  started_ = true;
  return &s;
}

void TraceHeader(uint64_t tbuf, uint8_t* array) {
  Title("trace buffer header in shared memory ('TBUF')");
  printf("block at 0x%llx, 1024 entries of %zu bytes\n", static_cast<unsigned long long>(tbuf),
         sizeof(sTraceBufferEntry));
  for (auto const& e : host::neural::ReadTraceBuffer(array, 1024)) {
    printf("  #%u level %u: %s", e.sequence, e.level, e.text.c_str());
  }
}

void TracePoints(NuvoSession& s) {
  Title("trace points posted on IO_T2H (the host acknowledges each post)");
  // The points leave in posts of up to 64, 10 ms of the image's time after
  // the last point; how they group depends on the host's pace, so only the
  // points are shown, in the order they were made. The host waits for all
  // 45 points the commands above made (eleven before the programs, the two
  // endpoint unsets that reach the controller included; two per program
  // command), so what it prints does not depend on when the last post comes.
  if (!Need([&] { return s.WaitTracePoints(45); }, "the 45 trace points of the commands, malformed commands and programs"))
    return;
  for (auto const& t : s.TraceLines()) printf("  %s\n", t.substr(0, t.find(" at ")).c_str());
}

bool FileTest(NuvoSession& s) {
  Title("back-channel file self-test (100 rounds over five host files)");
  const size_t before = s.Records().size();
  Run(s, {"SET_DURLO_RPC_CHECK_CMD", CDURLO_CMD_SET_DURLO_RPC_CHECK_CMD, 12, 12, 8, 0x55});
  const bool passed = s.WaitLog("back-channel file test: passed");
  auto const records = s.Records();
  size_t info = 0, read = 0, write = 0;
  for (size_t i = before; i < records.size(); ++i) {
    info += records[i].find(": information ") != std::string::npos;
    read += records[i].find(": read ") != std::string::npos;
    write += records[i].find(": write ") != std::string::npos;
  }
  printf("test %s: %zu information, %zu read, %zu write requests served\n", passed ? "passed" : "FAILED", info, read,
         write);
  int shown = 0;
  for (size_t i = before; i < records.size() && shown < 3; ++i) {
    if (records[i].find("CDURLO_CMD_BACK_CHANNEL_RPC") == std::string::npos) continue;
    printf("  %s\n", records[i].substr(records[i].find(": ") + 2).c_str());
    ++shown;
  }
  int same = 0;
  for (char const* name : {"operationbuf.bin", "actionbuf.bin", "iobuf0.bin", "iobuf1.bin", "iobuf2.bin"}) {
    auto const* original = s.files().Find(name);
    auto const* copy = s.files().Find(std::string("ref99/") + name);
    same += original != nullptr && copy != nullptr && *original == *copy;
  }
  printf("ref99/: %d of 5 files written back byte for byte\n", same);
  return passed;
}

void WrongAck(NuvoSession& s) {
  Title("an acknowledgement at a wrong address is dropped");
  // The next trace post is answered at the start of shared memory.
  s.MisanswerNext(0x01000000);
  Run(s, {"START (two trace points)", CDURLO_CMD_START, 8, 8});
  Need([&] { return s.WaitLog(", dropped"); }, "the image's line saying it dropped the acknowledgement");
  for (auto const& l : s.LogLines({"ERR: "})) {
    if (l.find("dropped") != std::string::npos) printf("image: %s\n", l.substr(l.find(": ", 5) + 2).c_str());
  }
  Run(s, {"PING (still answering)", CDURLO_CMD_PING, 8, 8});
  printf("host protocol errors: %zu\n", s.ProtocolErrors());
}

void TraceAfter(uint8_t* array) {
  Title("trace buffer after the commands (the controller's lines at level 255)");
  auto const lines = host::neural::ReadTraceBuffer(array, 1024);
  printf("%zu lines\n", lines.size());
  for (size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i) {
    printf("  #%u level %u: %s", lines[i].sequence, lines[i].level, lines[i].text.c_str());
  }
}

}  // namespace nuvohost
