// Replay driver for fuzz targets in ordinary (non-libFuzzer) builds: feeds
// every file of the seed folders given on the command line, then a fixed
// stream of pseudo-random inputs, some derived from the seeds by mutation.
// Deterministic, so a failure here reproduces with the same binary.
// "-rounds=N" sets how many generated inputs follow the seeds (20000), for
// targets whose every input is costly.
// A file given instead of a folder (a crash file a fuzzer kept) is run on
// its own, once, and nothing generated follows it. A path that is neither
// fails the run: a seed folder that went missing must not pass quietly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***);

namespace {
uint64_t g_state = 0x9E3779B97F4A7C15ull;
uint64_t Next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return g_state;
}

bool ReadInput(const std::filesystem::path& path, std::vector<std::vector<uint8_t>>* into) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
    return false;
  }
  into->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::vector<uint8_t>> seeds;
  std::vector<std::vector<uint8_t>> files;
  int rounds = 20000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-rounds=", 8) == 0) {
      rounds = std::atoi(argv[i] + 8);
      continue;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(argv[i], ec)) {
      if (!ReadInput(argv[i], &files)) return 1;
      continue;
    }
    if (!std::filesystem::is_directory(argv[i], ec)) {
      std::fprintf(stderr, "%s: no such seed folder or input file\n", argv[i]);
      return 1;
    }
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
      if (!entry.is_regular_file()) continue;
      if (!ReadInput(entry.path(), &seeds)) return 1;
    }
    if (ec) {
      std::fprintf(stderr, "%s: cannot be listed\n", argv[i]);
      return 1;
    }
  }
  if (!files.empty()) {
    for (const auto& f : files) LLVMFuzzerTestOneInput(f.data(), f.size());
    std::printf("ran %zu input file(s)\n", files.size());
    return 0;
  }
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::vector<uint8_t> buf;
  for (int round = 0; round < rounds; ++round) {
    if (!seeds.empty() && (round & 1)) {
      buf = seeds[Next() % seeds.size()];
      const int flips = 1 + static_cast<int>(Next() % 8);
      for (int f = 0; f < flips && !buf.empty(); ++f) buf[Next() % buf.size()] ^= static_cast<uint8_t>(Next());
      if (Next() % 4 == 0) buf.resize(Next() % (buf.size() + 1));
    } else {
      buf.resize(Next() % 512);
      for (auto& b : buf) b = static_cast<uint8_t>(Next());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("replayed %zu seeds and %d generated inputs\n", seeds.size(), rounds);
  return 0;
}
