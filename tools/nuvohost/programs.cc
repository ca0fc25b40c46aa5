// nuvohost: programs (load, process, statistics size, unload), procedure
// calls and the media-bus endpoint's program server.
#include <cstdio>
#include <cstring>

#include "nuvo_runner.h"

namespace nuvohost {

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
  Need([&] { return s.WaitLogCount("[NuvoEngine] ", 1); }, "the engine's power-down on the image's log");
  printf("the engine since start-up (image log):\n");
  EngineLines(s, &engine);
  Show(s, "PROCEDURE_CALL priority 2, 288-byte statistics", CallRecord(call), sizeof(call));
  Need([&] { return s.WaitCallRecords(5); }, "the call's five records on IO_T2H");
  // The engine's four lines (power up, push, done, power down) come on the
  // image's log, which runs beside the back channel.
  Need([&] { return s.WaitLogCount("[NuvoEngine] ", engine + 4); }, "the engine's four lines of the call");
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
  // Started, then the watchdog's notification.
  Need([&] { return s.WaitCallRecords(first + 2); }, "the hung call's start and the watchdog's notification");
  s.HoldAccelerator(false);
  // The run ends: three debug events and done.
  Need([&] { return s.WaitCallRecords(first + 6); }, "the hung call's debug events and its end");
  Need([&] { return s.WaitLogCount("[NuvoEngine] ", engine + 5); }, "the engine's line of the hung call");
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
  Need([&] { return s.WaitCallRecords(before + 3); }, "the two hung calls' starts and the aborted one");
  Show(s, "TERMINATE_PROCESS 0 of program 0", Words(CDURLO_CMD_TERMINATE_PROCESS, 16, {{8, 0}, {12, 0}}), 16);
  Need([&] { return s.WaitCallRecords(before + 35); }, "the records of the 33 calls after the terminate");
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
  Need([&] { return s.WaitLogCount("[NuvoEngine] ", engine + 8); }, "the engine's eight lines of the 33 calls");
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
  Need([&] { return s.WaitLogCount("net: ", 8); }, "the program server's eight \"net: \" lines");
  for (auto const& l : s.LogLines({"net: "})) printf("  %s\n", l.c_str());
  Show(s, "STATS_BUFFER_SIZE_GET program 6 (slot 7)", Words(CDURLO_CMD_STATS_BUFFER_SIZE_GET, 40, {{8, 6}}), 40);
  Show(s, "UNLOAD_PROGRAM 6 (the server's)", Words(CDURLO_CMD_UNLOAD_PROGRAM, 12, {{8, 6}}), 12);
  Show(s, "IPC_ENDPOINT_UNSET of endpoint 0", Words(CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, {{8, 0}}), 36);
  Show(s, "STOP", Command(CDURLO_CMD_STOP, 8), 8);
  Show(s, "RESET while started", Command(CDURLO_CMD_RESET, 8), 8);
}

}  // namespace nuvohost
