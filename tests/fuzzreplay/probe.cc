// A fuzz target for the replay driver's own tests: an input that starts
// with "CRASH" ends the run with a failure, as a fuzzer's crash file would
// (an exit rather than an abort, so the test can expect it); any other says its
// size when it is the only input of its run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int inputs = 0;
  if (size >= 5 && std::memcmp(data, "CRASH", 5) == 0) std::exit(1);
  if (++inputs == 1) std::printf("input %zu bytes\n", size);
  return 0;
}
