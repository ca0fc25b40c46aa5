// cameraneuralhost: the steps on the two images started together: the
// camera's endpoint up, down and up, malformed endpoint commands, the face
// filter's self-test, the endpoint down.
#include "neural_runner.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/camera/records.h"

namespace cameraneuralhost {

// The face filter's network self-test, 0x18b3 on channel 3: the back
// channel served while its reply is due (the filter writes "output.raw").
uint16_t SelfTest(Run& run) {
  std::vector<uint8_t> r = host::camera::Record(CISP_CMD_CH_PROPERTY_WRITE, 20, 3);
  // The two 32-bit words end exactly at the record's 20 bytes: the property at offset 12, then the
  // value 1 at offset 16.
  host::camera::Put<uint32_t>(&r, 12, 0x18b3);
  host::camera::Put<uint32_t>(&r, 16, 1);
  std::vector<host::camera::CommandReply> replies;
  std::string error;
  // Stands when the send or the collect fails or no reply comes, so a caller's test for 0 fails
  // too.
  uint16_t status = 0xFFFF;
  if (run.host->Send(r, 20, &error) && run.host->Collect(&replies, &error, true) && !replies.empty())
    status = replies[0].Status();
  std::printf("%-52s status %u\n", "CH_PROPERTY_WRITE 0x18b3 on channel 3 (self-test)", status);
  // Command waits for the count of answered lines to pass run.answered. This command went out
  // without Command, so the count is caught up here; a stale one would let the next Command take
  // this command's log line for its own.
  run.answered = run.Answered();
  return status;
}

bool EndpointUp(Run& run, Bench&) {
  std::printf("== the camera's endpoint 0 up: its accelerator client's program blocks\n");
  bool ok = run.Command("IPC_ENDPOINT_SET, rings in the shared memory", run.host->EndpointRecord(true)) == 0;
  // One remap answer for each of the 16 program blocks. Once ok is false the later commands and
  // waits are skipped, while the transcript lines still print.
  ok = ok && run.Until("neural: remap answer", 16);
  run.Traffic();
  ok = ok && run.Command("IPC_ENDPOINT_SET again (already running)", run.host->EndpointRecord(true)) == 0;
  run.Follow();
  run.Traffic();
  return ok;
}

bool EndpointDownAndUp(Run& run, Bench&) {
  std::printf("== the camera's endpoint down, and up again\n");
  bool ok = run.Command("IPC_ENDPOINT_UNSET of endpoint 0", run.host->EndpointRecord(false)) == 0;
  // Until counts in run.traffic, which the Traffic call after it prints and clears, so the wait
  // has to come first.
  ok = ok && run.Until("neural: unmap answer", 16);
  run.Traffic();
  return ok;
}

bool Malformed(Run& run, Bench&) {
  std::printf("== malformed endpoint commands: status 1, nothing on the rings\n");
  // Command prints each status for the transcript; the step's own result rests on the set that
  // follows.
  for (auto const& b : run.host->MalformedEndpointRecords()) run.Command(b.what.c_str(), b.record);
  run.Follow();
  std::printf("  %zu messages on the rings\n", run.traffic.size());
  bool ok = run.Command("IPC_ENDPOINT_SET", run.host->EndpointRecord(true)) == 0;
  ok = ok && run.Until("neural: remap answer", 16);
  run.Traffic();
  return ok;
}

bool FaceFilterSelfTest(Run& run, Bench& bench) {
  std::printf("== the face filter's self-test on the neural image: program 0 described, loaded and called\n");
  bool ok = run.Command("RPC_ENABLE", host::camera::Word(CISP_CMD_RPC_ENABLE, 1)) == 0;
  ok = ok && run.Command("START", host::camera::Record(CISP_CMD_START, 12)) == 0;
  run.Follow();
  // What START put on the rings is dropped, so the wait for three buffer messages below counts
  // from zero.
  run.traffic.clear();
  auto logged = [&](char const* text) {
    // Say appends to run.camera under the same mutex.
    std::lock_guard lock(run.mutex);
    size_t n = 0;
    for (auto const& l : run.camera) n += l.find(text) != std::string::npos;
    return n;
  };
  ok = ok && SelfTest(run) == 0;
  // The reply and the log line are waited for separately. More than 0 is enough here, as no other
  // step in the table runs the self-test.
  ok = ok && run.Wait([&] { return logged("network test: ") > 0; });
  ok = ok && run.Until("neural: buffer message to SAP 0", 3);
  run.CameraLines();
  run.Traffic();
  FILE* out = std::fopen((bench.folder() + "/output.raw").c_str(), "rb");
  // Stays 0 when the file could not be opened, which fails the size check below.
  size_t bytes = 0;
  while (out && std::fgetc(out) != EOF) ++bytes;
  if (out) std::fclose(out);
  std::printf("  host file output.raw: %zu bytes\n", bytes);
  ok = ok && bytes == 65536;  // program 0's output, the face network's 64 KiB
  ok = ok && run.Command("STOP", host::camera::Record(CISP_CMD_STOP, 12)) == 0;
  run.Follow();
  run.traffic.clear();
  return ok;
}

bool EndpointDown(Run& run, Bench&) {
  std::printf("== the camera's endpoint down: the self-test's down callback, every block withdrawn\n");
  bool ok = run.Command("IPC_ENDPOINT_UNSET of endpoint 0", run.host->EndpointRecord(false)) == 0;
  ok = ok && run.Until("neural: unmap answer", 16);
  run.Traffic();
  return ok;
}

}  // namespace cameraneuralhost
