// nuvohost: boots VelmorNuvoFW behind the host link and plays its host
// driver, printing a transcript: the controller's start-up and command log,
// the trace buffer's header read from shared memory, the host commands and
// their answers (malformed ones refused with a status), the trace points
// the back channel posts, the back channel's file self-test served from the
// host's file store, and an acknowledgement at a wrong address that the
// image drops; then the framework's media-bus test image as the camera's
// side, asking the program server over the media bus through the host's
// relay. Lines that carry the image's own pointers or times are left
// out, so the transcript is the same on every run.
//
//   nuvohost --image-dir DIR [--log]
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "durlo/trace_format.h"
#include "host/neural/nuvo_session.h"
#include "host/neural/program_fixture.h"
#include "host/yomble/media_bus_commands.h"
#include "soc/doorbell_registers.h"

namespace {

using host::neural::Command;
using host::neural::DescribeReply;
using host::neural::NuvoSession;
using host::neural::SetWord;
using host::neural::Word;

void Title(char const* t) { printf("== %s\n", t); }

struct Step {
  char const* what;
  uint16_t id;
  uint32_t size, cap;
  uint32_t offset = 0, value = 0;  // one parameter word
};

void Run(NuvoSession& s, Step const& st) {
  auto r = Command(st.id, st.size > 8 ? st.size : 8);
  if (st.offset != 0) SetWord(r, st.offset, st.value);
  if (!s.Command(r, st.size, st.cap)) {
    printf("%-44s no answer\n", st.what);
    return;
  }
  printf("%-44s %s\n", st.what, DescribeReply(r, st.cap).c_str());
}

void Show(NuvoSession& s, char const* what, std::vector<uint8_t> r, uint32_t cap) {
  const auto size = static_cast<uint32_t>(r.size());
  if (!s.Command(r, size, cap)) {
    printf("%-44s no answer\n", what);
    return;
  }
  printf("%-44s %s\n", what, DescribeReply(r, cap).c_str());
}

std::vector<uint8_t> LoadRecord(host::neural::ProgramImage const& im) {
  std::vector<uint8_t> r(sizeof(sCDurloCmdProgramLoad));
  memcpy(r.data(), &im.load, r.size());
  return r;
}

std::vector<uint8_t> Words(uint16_t id, uint32_t size, std::vector<std::pair<uint32_t, uint32_t>> const& words) {
  auto r = Command(id, size);
  for (auto const& [offset, value] : words) SetWord(r, offset, value);
  return r;
}

void Programs(NuvoSession& s) {
  Title("programs: load, process, statistics size, unload");
  using host::neural::ProgramFixture;
  auto p1 = s.Place(ProgramFixture::P1());
  printf("P1 placed in shared memory owned by the host (%zu bytes of sections)\n", p1.block.size());
  Show(s, "LOAD_PROGRAM P1", LoadRecord(p1), 376);
  const uint32_t td0 = p1.load.tdSection.buffer;
  if (uint8_t* td = s.Memory(td0, 128)) {
    uint32_t h[4];
    memcpy(h, td, 16);
    printf("  TD0 headers as the load patched them: %08x %08x %08x %08x\n", h[0], h[1], h[2], h[3]);
    memcpy(h, td + 64, 16);
    printf("  TD1 headers as the load patched them: %08x %08x %08x %08x\n", h[0], h[1], h[2], h[3]);
  }
  Show(s, "CREATE_PROCESS of program 0", Words(CDURLO_CMD_CREATE_PROCESS, 16, {{8, 0}}), 16);
  Show(s, "STATS_BUFFER_SIZE_GET program 0 (all events)", Words(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, {{8, 0}}), 40);
  Show(s, "STATS_BUFFER_SIZE_GET program 0, 3 events",
       Words(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, {{8, 0}, {24, 3}, {32, 1}}), 40);
  Show(s, "UNLOAD_PROGRAM 0 with its process", Words(CDURLO_CMD_UNLOAD_PROGRAM, 12, {{8, 0}}), 12);

  Title("malformed program commands: status 1, nothing changes");
  auto outside = p1;
  outside.load.genericSection.buffer = 0x00F00000;  // below the shared window
  Show(s, "LOAD_PROGRAM, generic section below the window", LoadRecord(outside), 376);
  auto bigTd = ProgramFixture::P1();
  auto broken = s.Place(bigTd);
  broken.SetWord(broken.tdProp, 0x10001);  // more TD properties than the section holds
  s.Write(broken.base, broken.block);
  Show(s, "LOAD_PROGRAM, 65,537 TD properties", LoadRecord(broken), 376);
  broken = s.Place(bigTd);
  broken.SetWord(broken.tdProp + 4 + 48 + 8, 12);  // TD1 of 12 bytes
  s.Write(broken.base, broken.block);
  Show(s, "LOAD_PROGRAM, a TD of 12 bytes", LoadRecord(broken), 376);
  broken = s.Place(bigTd);
  broken.SetWord(broken.procedure + 16 + 16, 0x1000);  // the procedure's reference past its record
  s.Write(broken.base, broken.block);
  Show(s, "LOAD_PROGRAM, a procedure reference past its record", LoadRecord(broken), 376);
  Show(s, "LOAD_PROGRAM, reply capacity 100", LoadRecord(p1), 100);
  Show(s, "CREATE_PROCESS of program 7 (not loaded)", Words(CDURLO_CMD_CREATE_PROCESS, 16, {{8, 7}}), 16);
  Show(s, "CREATE_PROCESS of program 300", Words(CDURLO_CMD_CREATE_PROCESS, 16, {{8, 300}}), 16);
  Show(s, "STATS_BUFFER_SIZE_GET program 300", Words(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, {{8, 300}}), 40);
  Show(s, "STATS_BUFFER_SIZE_GET program 1 (not loaded)", Words(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, {{8, 1}}),
       40);
  Show(s, "STATS_BUFFER_SIZE_GET, 0xFFFFFFFF events",
       Words(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, {{8, 0}, {24, 0xFFFFFFF0}, {32, 1}}), 40);
  Show(s, "TERMINATE_PROCESS 0 of program 1", Words(CDURLO_CMD_TERMINATE_PROCESS, 16, {{8, 1}, {12, 0}}), 16);
  Show(s, "TERMINATE_PROCESS 600 of program 0", Words(CDURLO_CMD_TERMINATE_PROCESS, 16, {{8, 0}, {12, 600}}), 16);
  Show(s, "UNLOAD_PROGRAM 999", Words(CDURLO_CMD_UNLOAD_PROGRAM, 12, {{8, 999}}), 12);
  Show(s, "UNLOAD_PROGRAM of 8 bytes", Words(CDURLO_CMD_UNLOAD_PROGRAM, 8, {}), 8);

  Title("programs: terminate, unload, the id handed out again");
  Show(s, "TERMINATE_PROCESS 0 of program 0", Words(CDURLO_CMD_TERMINATE_PROCESS, 16, {{8, 0}, {12, 0}}), 16);
  Show(s, "TERMINATE_PROCESS 0 again", Words(CDURLO_CMD_TERMINATE_PROCESS, 16, {{8, 0}, {12, 0}}), 16);
  Show(s, "UNLOAD_PROGRAM 0", Words(CDURLO_CMD_UNLOAD_PROGRAM, 12, {{8, 0}}), 12);
  Show(s, "UNLOAD_PROGRAM -1 (nothing to do)", Words(CDURLO_CMD_UNLOAD_PROGRAM, 12, {{8, 0xFFFFFFFF}}), 12);
  Show(s, "LOAD_PROGRAM P1 again", LoadRecord(p1), 376);
  Show(s, "UNLOAD_PROGRAM 0", Words(CDURLO_CMD_UNLOAD_PROGRAM, 12, {{8, 0}}), 12);
}

// The lines of the image's log that come from the engine loop.
void EngineLines(NuvoSession& s, size_t* seen) {
  std::string const log = s.Log();
  size_t at = 0, n = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const size_t tag = log.find("[NuvoEngine] ", at);
    if (tag != std::string::npos && tag < end && n++ >= *seen) printf("  %s\n", log.substr(tag + 13, end - tag - 13).c_str());
    at = end + 1;
  }
  *seen = n;
}

sCDurloCmdProcedureCall CallOf(host::neural::ProgramImage const& im, uint64_t uuid) {
  auto c = host::neural::CallFor(im, 0);
  c.programId = 0;
  c.processId = 0;
  c.priority = 2;
  c.uuid = uuid;
  return c;
}

std::vector<uint8_t> CallRecord(sCDurloCmdProcedureCall const& c) {
  std::vector<uint8_t> r(sizeof(c));
  memcpy(r.data(), &c, sizeof(c));
  return r;
}

void Calls(NuvoSession& s) {
  using host::neural::ProgramFixture;
  Title("procedure calls: P1 run on the accelerator model");
  Run(s, {"TRACE_ENABLE types 0 to 2", CDURLO_CMD_TRACE_ENABLE, 12, 12, 8, 7});
  auto p1 = s.Place(ProgramFixture::P1());
  Show(s, "LOAD_PROGRAM P1", LoadRecord(p1), 376);
  Show(s, "CREATE_PROCESS of program 0", Words(CDURLO_CMD_CREATE_PROCESS, 16, {{8, 0}}), 16);
  Show(s, "STATS_BUFFER_SIZE_GET program 0", Words(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, {{8, 0}}), 40);
  const uint32_t stats = s.Allocate(288);
  auto call = CallOf(p1, 0x5A5A0001);
  call.statsBuffer.valid = 1;
  call.statsBuffer.buffer = stats;
  call.statsBuffer.size = 288;
  size_t engine = 0;
  // SET_DURLO_PMU_BASE at the start had the engine power the accelerator down.
  s.WaitLogCount("[NuvoEngine] ", 1);
  printf("the engine since start-up (image log):\n");
  EngineLines(s, &engine);
  Show(s, "PROCEDURE_CALL priority 2, 288-byte statistics", CallRecord(call), sizeof(call));
  s.WaitCallRecords(5);
  // The engine's four lines (power up, push, done, power down) come on the
  // image's log, which runs beside the back channel.
  s.WaitLogCount("[NuvoEngine] ", engine + 4);
  printf("the engine (image log):\n");
  EngineLines(s, &engine);
  printf("IO_T2H:\n");
  for (auto const& r : s.CallRecords()) printf("  %s\n", r.c_str());
  if (uint8_t const* area = s.Memory(stats, 288)) {
    uint32_t w[12];
    memcpy(w, area, sizeof(w));
    printf("statistics: version 0x%04x, program %u process %u procedure %u, area at %u of %u bytes; "
           "%u entries fit, %u written, %u seen\n",
           w[0] & 0xFFFF, w[1], w[2], w[3], w[7], w[8], w[9], w[10], w[11]);
    for (uint32_t i = 0; i < w[10] && i < 12; ++i) {
      uint32_t e[3];
      memcpy(e, area + 48 + 20 * i, sizeof(e));
      printf("  [%2u] task %u network %u kind %u\n", i, e[0], e[1], e[2]);
    }
  }

  // The last TD had the model's test engine fill the output buffer.
  if (uint8_t const* out = s.Memory(call.buffers[1].buffer, 32)) {
    printf("output buffer (index %u): ", call.buffers[1].bufIdx);
    for (int i = 0; i < 20; ++i) printf("%02x", out[i]);
    printf("...\n");
  }

  Title("the watchdog (reset mode 1): a run that hangs for 2 s is reported");
  Show(s, "CH_PROPERTY_WRITE 0x1202 = 1 (reset mode)", Words(CDURLO_CMD_CH_PROPERTY_WRITE, 20, {{12, 0x1202}, {16, 1}}),
       20);
  s.HoldAccelerator(true);
  size_t first = s.CallRecords().size();
  Show(s, "PROCEDURE_CALL priority 2", CallRecord(CallOf(p1, 0x200)), sizeof(call));
  s.WaitCallRecords(first + 2);  // started, then the watchdog's notification
  s.HoldAccelerator(false);
  s.WaitCallRecords(first + 6);  // the run ends: three debug events and done
  s.WaitLogCount("[NuvoEngine] ", engine + 5);
  printf("IO_T2H:\n");
  for (auto const& r : s.CallRecords(first)) printf("  %s\n", r.c_str());
  printf("the engine (image log):\n");
  EngineLines(s, &engine);
  Show(s, "CH_PROPERTY_WRITE 0x1202 = 0", Words(CDURLO_CMD_CH_PROPERTY_WRITE, 20, {{12, 0x1202}, {16, 0}}), 20);

  Title("33 calls on one process while the accelerator hangs; terminate with calls in flight");
  s.HoldAccelerator(true);
  const size_t before = s.CallRecords().size();
  int queued = 0;
  for (uint32_t i = 0; i < 33; ++i) {
    auto c = CallRecord(CallOf(p1, 0x100 + i));
    queued += s.Command(c) && host::neural::Status(c) == 0;
  }
  printf("33 PROCEDURE_CALLs answered: %d queued (the answer means queued only)\n", queued);
  // Two calls start in queue 5 and hang; 30 wait for their slots; the
  // 33rd finds no TD copy left and is reported aborted.
  s.WaitCallRecords(before + 3);
  Show(s, "TERMINATE_PROCESS 0 of program 0", Words(CDURLO_CMD_TERMINATE_PROCESS, 16, {{8, 0}, {12, 0}}), 16);
  s.WaitCallRecords(before + 35);
  s.HoldAccelerator(false);
  auto const records = s.CallRecords(before);
  unsigned started = 0, aborted = 0, other = 0;
  std::string refusedFirst;
  for (auto const& r : records) {
    const bool start = r.find(" event 0") != std::string::npos, abort = r.find(" event 2") != std::string::npos;
    started += start;
    aborted += abort;
    other += !start && !abort;
  }
  printf("IO_T2H: %u started, %u aborted, %u other\n", started, aborted, other);
  // The calls' order of events depends on the image's tasks; each call's own is fixed.
  for (uint32_t uuid : {0x100u, 0x101u, 0x102u, 0x120u}) {
    char key[32];
    snprintf(key, sizeof(key), "uuid 0x%x ", uuid);
    printf("  uuid 0x%x:", uuid);
    for (auto const& r : records) {
      if (r.find(key) != std::string::npos) printf(" event %c", r.back());
    }
    printf("\n");
  }
  // Power up, two pushes, two aborts with their completions, power down.
  s.WaitLogCount("[NuvoEngine] ", engine + 8);
  printf("the engine (image log):\n");
  EngineLines(s, &engine);
  Show(s, "UNLOAD_PROGRAM 0", Words(CDURLO_CMD_UNLOAD_PROGRAM, 12, {{8, 0}}), 12);
  Show(s, "PING (still answering)", Command(CDURLO_CMD_PING, 8), 8);
}

void Endpoint(NuvoSession& s) {
  Title("media-bus endpoint 0: the program server installs its built-in programs");
  const uint32_t read = s.Allocate(0x4000), write = s.Allocate(0x4000);
  auto set = Words(CDURLO_CMD_IPC_ENDPOINT_SET, 36, {{8, 0}, {12, read}, {16, 0x4000}, {20, write}, {24, 0x4000},
                                                     {28, 8}, {32, 0}});
  auto overlap = set;
  SetWord(overlap, 20, read + 0x100);
  Show(s, "IPC_ENDPOINT_SET, rings overlapping", overlap, 36);
  auto small = set;
  SetWord(small, 16, 0x80);
  Show(s, "IPC_ENDPOINT_SET, a read ring of 128 bytes", small, 36);
  auto bell = set;
  SetWord(bell, 28, 0x1002);
  Show(s, "IPC_ENDPOINT_SET, doorbell outside its block", bell, 36);
  Show(s, "IPC_ENDPOINT_SET, two 16 KiB rings in shared memory", set, 36);
  Show(s, "IPC_ENDPOINT_SET again", set, 36);
  Show(s, "CH_PROPERTY_WRITE 0x0001 (the server's programs)", Words(CDURLO_CMD_CH_PROPERTY_WRITE, 20, {{12, 1}}), 20);
  s.WaitLogCount("net: ", 8);
  for (auto const& l : s.LogLines({"net: "})) printf("  %s\n", l.c_str());
  Show(s, "STATS_BUFFER_SIZE_GET program 6 (slot 7)", Words(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, {{8, 6}}), 40);
  Show(s, "UNLOAD_PROGRAM 6 (the server's)", Words(CDURLO_CMD_UNLOAD_PROGRAM, 12, {{8, 6}}), 12);
  Show(s, "IPC_ENDPOINT_UNSET of endpoint 0", Words(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, {{8, 0}}), 36);
  Show(s, "STOP", Command(CDURLO_CMD_STOP, 8), 8);
  Show(s, "RESET while started", Command(CDURLO_CMD_RESET, 8), 8);
}

// One request of the peer: the program server's header as the payload of
// a message whose buffers are the peer's slot block and `io` I/O buffers.
// Prints the reply's command and what the server wrote in the slot block.
struct PeerRequests {
  host::neural::NuvoPeer& peer;
  bool log = false;  // the ring traffic of each request
  size_t replies = 0;
  uint32_t slotBlock = 0;

  bool Ask(char const* what, uint16_t cmd, uint32_t slot, uint32_t procedure, uint32_t io) {
    namespace mbus = host::yomble::mbus;
    uint32_t r[mbus::kRecordSize / 4] = {mbus::kSendBuffers};
    r[2] = 0;  // SAP 0
    r[3] = 0;  // the slot block, then the I/O buffers
    r[4] = 1 + io;
    const uint32_t header = cmd == 3 ? 64 : 48;
    r[7] = header;
    uint8_t h[64] = {};
    memcpy(h + 2, &cmd, 2);
    const uint32_t tag = 0x7A600000 | cmd, words[] = {tag, header};
    memcpy(h + 4, words, 8);
    memcpy(h + 40, &slot, 4);
    memcpy(h + 56, &procedure, 4);
    memcpy(reinterpret_cast<uint8_t*>(r) + mbus::kTextOffset, h, header);
    const uint32_t rc = peer.Command(r);
    slotBlock = r[5];
    if (rc != 0 || !peer.WaitReceived(++replies)) {
      printf("%-44s no answer (%#x)\n", what, rc);
      return false;
    }
    uint32_t report[mbus::kRecordSize / 4] = {mbus::kReport};
    peer.Command(report);
    uint16_t replyCmd = 0;
    uint32_t replyTag = 0;
    memcpy(&replyCmd, reinterpret_cast<uint8_t*>(report) + mbus::kTextOffset + 2, 2);
    memcpy(&replyTag, reinterpret_cast<uint8_t*>(report) + mbus::kTextOffset + 4, 4);
    printf("%-44s reply %u (tag 0x%08x), %u buffers, %u header bytes\n", what, replyCmd, replyTag, report[4],
           report[7]);
    if (log) printf("%s", peer.Tap().c_str());
    return true;
  }
  void Description() {
    uint8_t const* s = peer.PeerMemory(slotBlock, 2840);
    if (s == nullptr) return;
    uint32_t n, version;
    memcpy(&n, s, 4);
    memcpy(&version, s + 2568, 4);
    printf("  description: %u buffers (indices", n);
    for (uint32_t i = 0; i < n && i < 8; ++i) {
      uint32_t idx;
      memcpy(&idx, s + 8 + 40 * i + 4, 4);
      printf(" %u", idx);
    }
    printf("), network version %u.%u.%u.%u\n", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF,
           version & 0xFF);
  }
  void Context() {
    uint8_t const* s = peer.PeerMemory(slotBlock, 2840);
    if (s == nullptr) return;
    int32_t ids[2];
    memcpy(ids, s + 2704, 8);
    printf("  context: program %d process %d\n", ids[0], ids[1]);
  }
};

// With `log`, the ring traffic and both images' logs as well.
bool PeerSection(std::string const& dir, bool log) {
  namespace mbus = host::yomble::mbus;
  using host::neural::NuvoPeer;
  Title("the camera's side over the media bus (the framework's media-bus test image as the peer)");
  NuvoPeer peer;
  std::string error;
  bool ok = peer.Create(&error);
  {
    NuvoSession nuvo;
    ok = ok && nuvo.Start(dir + "/VelmorNuvoFW", &error, peer.Memory(), peer.Handles());
    if (ok && !peer.Launch(dir + "/yomble-mediabus", nuvo, &error)) {
      error = "peer: " + error;
      ok = false;
    }
    if (!ok) {
      printf("  %s\n", error.c_str());
      if (log) printf("%s", nuvo.Log().c_str());
      peer.Stop();
      return false;
    }
    nuvo.WaitLog("    No commands issued so far.");
    Show(nuvo, "START", Command(CDURLO_CMD_START, 8), 8);
    Show(nuvo, "IPC_ENDPOINT_SET, rings in the peer memory",
         Words(CDURLO_CMD_IPC_ENDPOINT_SET, 36,
               {{8, 0}, {12, peer.NuvoReadRing()}, {16, uint32_t(NuvoPeer::kRingSize)}, {20, peer.NuvoWriteRing()},
                {24, uint32_t(NuvoPeer::kRingSize)}, {28, 4 * NuvoPeer::kNuvoDoorbell}, {32, 0}}),
         36);
    uint32_t r[mbus::kRecordSize / 4] = {mbus::kEndpointSet};
    const uint64_t doorbell = (soc::kDoorbellBase & ~soc::kDoorbellSelect) + 4 * NuvoPeer::kPeerDoorbell;
    r[2] = peer.NuvoWriteRing();
    r[3] = uint32_t(NuvoPeer::kRingSize);
    r[4] = peer.NuvoReadRing();
    r[5] = uint32_t(NuvoPeer::kRingSize);
    r[6] = uint32_t(doorbell);
    r[7] = uint32_t(doorbell >> 32);
    r[8] = 1;
    printf("%-44s %s\n", "peer: its endpoint set", peer.Command(r) == 0 ? "done" : "refused");
    uint32_t sap[mbus::kRecordSize / 4] = {mbus::kRegisterSap, 0, 0};
    printf("%-44s %s\n", "peer: SAP 0 registered", peer.Command(sap) == 0 ? "done" : "refused");
    uint32_t slot[mbus::kRecordSize / 4] = {mbus::kAllocate, 0, 1, 2840};
    uint32_t io[mbus::kRecordSize / 4] = {mbus::kAllocate, 0, 3, 256};
    printf("%-44s %s\n", "peer: a slot block and 3 buffers announced",
           peer.Command(slot) == 0 && peer.Command(io) == 0 ? "done" : "refused");
    // Each announced block was remapped into the image's view: its answers
    // (the last may still be on its way when the peer's command returns).
    {
      std::string tap;
      for (int wait = 0; wait < 2000; ++wait) {
        tap += peer.Tap();
        size_t answers = 0;
        for (size_t at = 0; (at = tap.find("nuvo -> peer: remap answer", at)) != std::string::npos; ++at) ++answers;
        if (answers >= 4) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::string sizes;
      int remapped = 0;
      for (size_t at = 0; (at = tap.find("nuvo -> peer: remap answer", at)) != std::string::npos; ++at) {
        const size_t line = tap.find('\n', at);
        const std::string l = tap.substr(at, line - at);
        if (l.find(", done)") == std::string::npos) continue;
        const size_t size = l.find(" size ");
        sizes += (remapped++ ? ", " : "") + l.substr(size + 6, l.find(' ', size + 6) - size - 6);
      }
      printf("  remapped by the image: %d blocks (%s bytes)\n", remapped, sizes.c_str());
    }
    PeerRequests ask{peer, log};
    ok = ask.Ask("describe slot 7", 0, 7, 0, 0);
    if (ok) ask.Description();
    ok = ok && ask.Ask("load slot 7", 1, 7, 0, 0);
    if (ok) ask.Context();
    ok = ok && ask.Ask("call procedure 3 of slot 7 (buffers 0, 7, 8)", 3, 7, 3, 3);
    ok = ok && ask.Ask("unload slot 7", 2, 7, 0, 0);
    if (ok) ask.Context();
    if (log) printf("---- nuvo\n%s---- peer\n%s", nuvo.Log().c_str(), peer.Log().c_str());
    Show(nuvo, "IPC_ENDPOINT_UNSET of endpoint 0", Words(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, {{8, 0}}), 36);
    Show(nuvo, "STOP", Command(CDURLO_CMD_STOP, 8), 8);
    Show(nuvo, "RESET", Command(CDURLO_CMD_RESET, 8), 8);
    // SUSPEND powers the core down with its context kept; the host starts
    // it again, the image resumes (power control and engine reset) and
    // only then answers.
    Show(nuvo, "SUSPEND", Command(CDURLO_CMD_SUSPEND, 8), 8);
    nuvo.WaitLog("[host] core started again");
    for (auto const& l : nuvo.LogLines({"core halted", "core started"})) printf("  host: %s\n", l.c_str());
    Show(nuvo, "PING after the wake-up", Command(CDURLO_CMD_PING, 8), 8);
    peer.Stop();  // the peer's service relays to this session
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--image-dir") && i + 1 < argc) dir = argv[++i];
    if (!strcmp(argv[i], "--log")) log = true;
  }
  NuvoSession s;
  std::string error;
  if (!s.Start(dir + "/VelmorNuvoFW", &error)) {
    fprintf(stderr, "nuvohost: %s\n", error.c_str());
    return 1;
  }

  Title("start-up: MAIN builds the controller, which powers on to state 1");
  s.WaitLog("    No commands issued so far.");  // the controller's information ends the start-up
  for (auto const& l : s.LogLines({"Heap used", "  Streams", "  Controller =", "  Command log", "    "})) {
    printf("%s\n", l.c_str());
  }

  Title("trace buffer header in shared memory ('TBUF')");
  const uint64_t tbuf = s.SharedBlock(kTraceBufferTag);
  uint8_t* array = tbuf != 0 ? s.Memory(tbuf, 1024 * sizeof(sTraceBufferEntry)) : nullptr;
  printf("block at 0x%llx, 1024 entries of %zu bytes\n", static_cast<unsigned long long>(tbuf),
         sizeof(sTraceBufferEntry));
  for (auto const& e : host::neural::ReadTraceBuffer(array, 1024)) {
    printf("  #%u level %u: %s", e.sequence, e.level, e.text.c_str());
  }

  Title("commands");
  const Step steps[] = {
      {"PRINT_ENABLE 1", CDURLO_CMD_PRINT_ENABLE, 12, 12, 8, 1},
      {"CONFIG_GET", CDURLO_CMD_CONFIG_GET, 16, 16},
      {"RESOURCE_INFO_GET", CDURLO_CMD_RESOURCE_INFO_GET, 28, 28},
      {"MCACHE_SIZE_GET", CDURLO_CMD_MCACHE_SIZE_GET, 12, 12},
      {"PING", CDURLO_CMD_PING, 8, 8},
      {"TRACE_ENABLE types 0 and 1", CDURLO_CMD_TRACE_ENABLE, 12, 12, 8, 3},
      {"RESET in state 1", CDURLO_CMD_RESET, 8, 8},
      {"STOP in state 1 (stays 1)", CDURLO_CMD_STOP, 8, 8},
      {"START (state 1 to 3)", CDURLO_CMD_START, 8, 8},
      {"RESET while started", CDURLO_CMD_RESET, 8, 8},
      {"START again", CDURLO_CMD_START, 8, 8},
      {"STOP (stays started)", CDURLO_CMD_STOP, 8, 8},
      {"DSID_SET 4", CDURLO_CMD_DSID_SET, 12, 12, 8, 4},
      {"PMU_BASE 0x28130000 (the platform PMU)", CDURLO_CMD_SET_DURLO_PMU_BASE, 12, 12, 8, 0x28130000},
      {"CH_PROPERTY_WRITE 0x2345 (unknown)", CDURLO_CMD_CH_PROPERTY_WRITE, 20, 20, 12, 0x2345},
      {"back-channel id 0x7000 as a command", CDURLO_CMD_BACK_CHANNEL_RPC, 8, 8},
  };
  for (Step const& st : steps) Run(s, st);

  Title("malformed commands: status 1, the image goes on");
  const Step bad[] = {
      {"CONFIG_GET of 12 bytes", CDURLO_CMD_CONFIG_GET, 12, 16},
      {"CONFIG_GET with a reply capacity of 8", CDURLO_CMD_CONFIG_GET, 16, 8},
      {"RESET of 12 bytes", CDURLO_CMD_RESET, 12, 12},
      {"SUSPEND of 12 bytes (the core stays up)", CDURLO_CMD_SUSPEND, 12, 12},
      {"BUILDINFO of 100 bytes", CDURLO_CMD_BUILDINFO, 100, 168},
      {"STATS_BUFFER_SIZE_GET of 24 bytes", CDURLO_CMD_STATS_BUFFER_SIZE_GET, 24, 40},
      {"PROCEDURE_CALL of 100 bytes", CDURLO_CMD_PROCEDURE_CALL, 100, 100},
      {"CREATE_PROCESS of program -1", CDURLO_CMD_CREATE_PROCESS, 16, 16, 8, 0xFFFFFFFF},
      {"IPC_ENDPOINT_SET with its rings at 0", CDURLO_CMD_IPC_ENDPOINT_SET, 36, 36},
      {"LOAD_PROGRAM without a program manager", CDURLO_CMD_LOAD_PROGRAM, 376, 376},
      {"PMU_BASE 0x12340000 (not the PMU)", CDURLO_CMD_SET_DURLO_PMU_BASE, 12, 12, 8, 0x12340000},
      {"PMU_BASE of 8 bytes", CDURLO_CMD_SET_DURLO_PMU_BASE, 8, 8},
      {"IPC_ENDPOINT_UNSET of endpoint 1", CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 36, 8, 1},
      {"IPC_ENDPOINT_UNSET of 20 bytes", CDURLO_CMD_IPC_ENDPOINT_UNSET, 20, 20},
      {"IPC_ENDPOINT_UNSET of endpoint 0 (media bus)", CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, 36},
      {"unknown id 0x4242", 0x4242, 8, 8},
      {"PING (still answering)", CDURLO_CMD_PING, 8, 8},
  };
  for (Step const& st : bad) Run(s, st);

  Programs(s);

  Title("trace points posted on IO_T2H (the host acknowledges each post)");
  // The points leave in posts of up to 64, 10 ms of the image's time after
  // the last point; how they group depends on the host's pace, so only the
  // points are shown, in the order they were made. The host waits for all
  // 45 points the commands above made (eleven before the programs, the two
  // endpoint unsets that reach the controller included; two per program
  // command), so what it prints does not depend on when the last post comes.
  if (!s.WaitTracePoints(45)) printf("  (fewer trace points than the commands made)\n");
  for (auto const& t : s.TraceLines()) printf("  %s\n", t.substr(0, t.find(" at ")).c_str());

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

  Title("an acknowledgement at a wrong address is dropped");
  // The next trace post is answered at the start of shared memory.
  s.MisanswerNext(0x01000000);
  Run(s, {"START (two trace points)", CDURLO_CMD_START, 8, 8});
  s.WaitLog(", dropped");
  for (auto const& l : s.LogLines({"ERR: "})) {
    if (l.find("dropped") != std::string::npos) printf("image: %s\n", l.substr(l.find(": ", 5) + 2).c_str());
  }
  Run(s, {"PING (still answering)", CDURLO_CMD_PING, 8, 8});
  printf("host protocol errors: %zu\n", s.ProtocolErrors());

  Title("trace buffer after the commands (the controller's lines at level 255)");
  auto const lines = host::neural::ReadTraceBuffer(array, 1024);
  printf("%zu lines\n", lines.size());
  for (size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i) {
    printf("  #%u level %u: %s", lines[i].sequence, lines[i].level, lines[i].text.c_str());
  }

  Calls(s);
  Endpoint(s);
  const bool peered = PeerSection(dir, log);

  if (log) printf("%s", s.Log().c_str());
  return passed && peered ? 0 : 1;
}
