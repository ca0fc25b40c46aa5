// cameraneuralhost --peer: the program server's stand-in played by the host
// on the camera image's clock: the link, the face filter's self-test, the
// stand-in's faults and the AI camera's enable.
#include "neural_runner.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "host/camera/peer_programs.h"
#include "host/camera/records.h"
#include "runner.h"

namespace cameraneuralhost {

namespace {

// The stand-in's requests from the `from`-th on, with their virtual times
// from the first of them.
void Requests(Run& run, size_t from) {
  // Indexed by the request's cmd, 0 to 3; a larger value prints as "?".
  static char const* const kNames[] = {"describe", "load", "unload", "call"};
  // With `from` equal to the size nothing is printed. Otherwise times count from request `from`:
  // requests at 5,000 and 5,250 us show as +0 and +250.
  auto const& q = run.host->peer()->Requests();
  for (size_t k = from; k < q.size(); ++k)
    std::printf("  stand-in: %s of program %u, tag 0x%08x, %u buffer(s), at +%llu us\n",
                q[k].cmd < 4 ? kNames[q[k].cmd] : "?", q[k].programId, q[k].tag, q[k].buffers,
                static_cast<unsigned long long>(q[k].atUs - q[from].atUs));
}

}  // namespace


int PeerScenario(Run& run, std::string const& dir) {
  using host::neural::ProgramPeer;
  run.peer = true;
  host::camera::CameraOptions options;
  options.programPeer = true;
  // A writable array, because mkdtemp replaces the X's in place; from then on `folder` holds the
  // real name, used for the fixture files and for the removal at the end.
  char folder[] = "/tmp/cameraneuralhost-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  options.fixtureFolder = folder;
  std::string error;
  std::printf("== the camera image on the host's clock, the program server's stand-in at the media bus's far end\n");
  if (!run.host->Start(dir + "/tovraisp", options, &error)) {
    std::printf("host: FAILED: %s\n", error.c_str());
    return 1;
  }
  ProgramPeer& peer = *run.host->peer();
  ProgramPeer::Program const face = host::camera::FacePeerProgram();
  peer.Script(0, face);
  std::fflush(stdout);

  std::printf("== the camera's endpoint 0 up: its accelerator client's program blocks\n");
  bool ok = run.Command("IPC_ENDPOINT_SET, rings in the shared memory", run.host->EndpointRecord(true)) == 0;
  ok = ok && run.host->WaitFor([&] { return peer.Remapped() == 16; });
  run.Follow();
  run.Traffic();
  ok = ok && run.Command("RPC_ENABLE", host::camera::Word(CISP_CMD_RPC_ENABLE, 1)) == 0;
  ok = ok && run.Command("START", host::camera::Record(CISP_CMD_START, 12)) == 0;

  auto logged = [&](char const* text) {
    // Guards run.camera against Say, which appends log lines under the same mutex.
    std::lock_guard lock(run.mutex);
    size_t n = 0;
    for (auto const& l : run.camera) n += l.find(text) != std::string::npos;
    return n;
  };
  std::printf("== the face filter's self-test: program 0 described, loaded and called; the stand-in drops\n"
              "   the first describe's reply, so the client times out and asks again\n");
  // What the camera logs while a run is answered may come to the host just
  // before or just after the answer: each run's lines are shown once its
  // last one came.
  auto ran = [&](char const* last, size_t before) {
    // Compares with a count taken before the run, since run.camera keeps the lines of every
    // earlier run: on the third self-test a test for more than 0 would hold at once. After a
    // failure there is no wait.
    ok = ok && run.host->WaitFor([&] { return logged(last) > before; });
  };
  // Set before the self-test is sent, so that the fault is in place when the first describe
  // arrives.
  peer.Inject(ProgramPeer::Fault::kDrop);
  // Marks where this run's requests begin; it is taken again before each run so that Requests
  // lists that run alone.
  size_t from = peer.Requests().size();
  size_t tests = logged("network test: ");
  ok = ok && SelfTest(run) == 0;
  ran("network test: ", tests);
  Requests(run, from);
  run.CameraLines();
  FILE* out = std::fopen((std::string(folder) + "/output.raw").c_str(), "rb");
  size_t bytes = 0, same = 0;
  // A byte counts as the same when it equals the program's output at that offset or, past the
  // output's end, when it is zero. With an output of 1,000 bytes, the other 64,536 of a
  // 65,536-byte file would have to be zero.
  for (int c; out && (c = std::fgetc(out)) != EOF; ++bytes)
    same += bytes < face.output.size() ? c == face.output[bytes] : c == 0;
  if (out) std::fclose(out);
  std::printf("  host file output.raw: %zu bytes, %zu of them the program's\n", bytes, same);
  // Both tests are needed: the first catches a missing or short file, the second wrong contents.
  ok = ok && bytes == 65536 && same == bytes;

  std::printf("== again (program 0 described and loaded already: a call alone), its reply 1 s late: the\n"
              "   buffers are kept until it comes\n");
  // The delay is in microseconds: 1,000,000 is the 1 s announced above.
  peer.Inject(ProgramPeer::Fault::kDelay, 1000000);
  from = peer.Requests().size();
  // This run is followed to its "Network done" line instead of "network test: ", with the earlier
  // count taken first as before.
  size_t const done = logged("Network done");
  ok = ok && SelfTest(run) == 0;
  ran("Network done", done);
  Requests(run, from);
  run.CameraLines();

  std::printf("== again, answered in time\n");
  from = peer.Requests().size();
  tests = logged("network test: ");
  ok = ok && SelfTest(run) == 0;
  ran("network test: ", tests);
  Requests(run, from);
  run.CameraLines();

  std::printf("== the AI camera's enable (0x1B0C on channel 0): its four networks described and loaded\n");
  using nuvo::kIoInput, nuvo::kIoOutput, nuvo::kIoScratch;
  // A row's buffers are scripted in the order listed, and that order differs: network 4 has its
  // scratch buffer last, the others have it first.
  struct Net {
    uint32_t id, version;
    std::vector<ProgramPeer::Io> io;
  } const nets[] = {{4, 0x01070002, {{kIoInput, 2432 * 448}, {kIoOutput, 0xC5180}, {kIoScratch, 4096}}},
                    {5, 0x01020000, {{kIoScratch, 4096}, {kIoInput, 81920}, {kIoOutput, 81920}}},
                    {6, 0x01020000, {{kIoScratch, 4096}, {kIoInput, 327680}, {kIoInput, 81920}, {kIoOutput, 7360}}},
                    {7, 0x01010703, {{kIoScratch, 4096}, {kIoInput, 655360}, {kIoOutput, 0x1A000}}}};
  for (Net const& n : nets) {
    ProgramPeer::Program p;
    p.version = n.version;
    p.io = n.io;
    p.programId = static_cast<int32_t>(n.id);
    // Gives each program a process number of its own: 24 for program 4 up to 27 for program 7.
    p.processId = 20 + static_cast<int32_t>(n.id);
    peer.Script(n.id, p);
  }
  // Laid out like the self-test's record, but for channel 0. The same bytes are sent twice below.
  std::vector<uint8_t> enable = host::camera::Record(CISP_CMD_CH_PROPERTY_WRITE, 20, 0);
  host::camera::Put<uint32_t>(&enable, 12, 0x1B0C);
  host::camera::Put<uint32_t>(&enable, 16, 1);
  from = peer.Requests().size();
  ok = ok && run.Command("CH_PROPERTY_WRITE 0x1B0C on channel 0", enable) == 0;
  Requests(run, from);
  from = peer.Requests().size();
  ok = ok && run.Command("CH_PROPERTY_WRITE 0x1B0C again (ready: nothing asked)", enable) == 0;
  Requests(run, from);
  // Status 0 alone would not show that the second enable was idle; the unchanged number of
  // requests does.
  ok = ok && peer.Requests().size() == from;

  std::printf("== the camera's endpoint down: the self-test's down callback, every block withdrawn\n");
  ok = ok && run.Command("STOP", host::camera::Record(CISP_CMD_STOP, 12)) == 0;
  // Follow collects what is still on the rings and the clear drops it, so the Traffic call below
  // shows what the unset caused.
  run.Follow();
  run.traffic.clear();
  ok = ok && run.Command("IPC_ENDPOINT_UNSET of endpoint 0", run.host->EndpointRecord(false)) == 0;
  ok = ok && run.host->WaitFor([&] { return peer.Remapped() == 0; });
  run.Follow();
  run.Traffic();
  std::printf("== malformed endpoint commands: status 1, nothing on the rings (the endpoint down)\n");
  run.Follow();
  // Emptied so that the number printed after the loop covers the malformed commands alone.
  run.traffic.clear();
  for (auto const& b : run.host->MalformedEndpointRecords()) run.Command(b.what.c_str(), b.record);
  run.Follow();
  std::printf("  %zu messages on the rings\n", run.traffic.size());

  for (auto const& e : peer.Errors()) std::printf("  stand-in: %s\n", e.c_str());
  ok = ok && peer.Errors().empty() && runner::ImagesEnded(run.host->Close());
  std::printf(ok ? "host: the scenario passed\n" : "host: FAILED\n");
  std::fflush(stdout);
  run.host.reset();
  // Removed after the host is gone. A failed removal gives exit status 1 even when the scenario
  // passed.
  std::string const rm = std::string("rm -rf ") + folder;
  if (std::system(rm.c_str()) != 0) return 1;
  return ok ? 0 : 1;
}

}  // namespace cameraneuralhost
