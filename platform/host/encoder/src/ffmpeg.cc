/*
 * Runs ffmpeg and libde265 as shell commands and turns what they leave behind into pictures,
 * messages or parsed header fields. A stream goes to a file named after the caller's scratch
 * prefix, the tool runs through RunCommand, and the raw yuv420p file it writes is read back and
 * cut into frames by SplitFrames. Scratch supplies prefixes inside one directory shared by the
 * whole process. Failures surface as false or an empty result rather than as exceptions.
 */
#include "host/encoder/ffmpeg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host::encoder::ffmpeg {
namespace {
// ffmpeg reads its standard input for key presses unless told not to: a
// runner's own input (a scenario piped to it, a terminal) would be eaten.
const std::string kFfmpeg = "ffmpeg -nostdin ";
}  // namespace

// The string goes through the shell, so quoting and PATH lookup apply, and stderr joins stdout
// because the tools print their diagnostics there. A program that isn't installed makes the shell
// exit with 127, which comes back as false. *output is filled on a non-zero exit too, so callers
// can show why a command failed.
bool RunCommand(const std::string& command, std::string* output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return false;
  char buf[512];
  std::string text;
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  // The pipe has been drained by now, so the child can't be stuck on a full pipe while pclose
  // waits for it.
  const int rc = pclose(p);
  if (output) *output = text;
  return rc == 0;
}

bool HaveFfmpeg() { return RunCommand("ffmpeg -version"); }

bool WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose flushes the buffered bytes and can fail on a full disk, so its result counts. It stands
  // first in the && so that the file is closed after a short write too.
  return std::fclose(f) == 0 && ok;
}

// A file that can't be opened and an empty file both give empty data, which SplitFrames turns into
// zero frames.
Bytes ReadFile(const std::string& path) {
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

std::vector<Picture> SplitFrames(const Bytes& raw, uint32_t width, uint32_t height) {
  std::vector<Picture> frames;
  // yuv420p holds a full luma plane and two quarter-size chroma planes: 64x48 takes 3072 + 2 * 768
  // = 4608 bytes. Widening before the product keeps it out of 32-bit arithmetic.
  const size_t size = size_t(width) * height * 3 / 2;
  // An incomplete frame at the end is dropped: 10000 bytes at 4608 a frame give two pictures, and
  // the last 784 bytes are ignored.
  for (size_t at = 0; at + size <= raw.size(); at += size) {
    Picture p;
    p.width = width;
    p.height = height;
    p.yuv.assign(raw.begin() + long(at), raw.begin() + long(at + size));
    frames.push_back(p);
  }
  return frames;
}

// `count` frames of ffmpeg's test source `source` (testsrc, testsrc2,
// mandelbrot...).
std::vector<Picture> TestSource(const std::string& source, uint32_t width, uint32_t height, uint32_t count,
                                       const std::string& scratch) {
  const std::string path = scratch + ".src.yuv";
  // The options are joined on with "=", so `source` has to be a bare filter name: "testsrc"
  // becomes testsrc=size=64x48:rate=30.
  const std::string cmd = kFfmpeg + "-v error -y -f lavfi -i " + source + "=size=" + std::to_string(width) + "x" +
                          std::to_string(height) + ":rate=30 -frames:v " + std::to_string(count) +
                          " -pix_fmt yuv420p -f rawvideo " + path;
  if (!RunCommand(cmd)) return {};
  return SplitFrames(ReadFile(path), width, height);
}

// Decodes an Annex B stream with ffmpeg; the frames in output order, and
// ffmpeg's messages in *log (empty when it decoded without complaint).
std::vector<Picture> Decode(const Bytes& stream, uint32_t width, uint32_t height, const std::string& scratch,
                                   std::string* log, const std::string& format) {
  const std::string in = scratch + (format.empty() ? ".264" : "." + format), out = scratch + ".dec.yuv";
  if (!WriteFile(in, stream)) return {};
  // Output left by an earlier run under the same prefix must go, or a decode that writes nothing
  // would return the old frames.
  std::remove(out.c_str());
  const std::string f = format.empty() ? "" : "-f " + format + " ";
  // The exit status is deliberately not consulted: frames written before an error are still
  // returned, and *log tells whether the decode was clean.
  RunCommand(kFfmpeg + "-v error -y " + f + "-i " + in + " -f rawvideo -pix_fmt yuv420p " + out, log);
  return SplitFrames(ReadFile(out), width, height);
}

std::vector<Picture> DecodeHevcStrict(const Bytes& stream, uint32_t width, uint32_t height, const std::string& scratch,
                                      std::string* log) {
  const std::string in = scratch + ".hevc", out = scratch + ".strict.yuv";
  if (!WriteFile(in, stream)) return {};
  std::remove(out.c_str());
  // Unlike Decode, an error here ends the run with a non-zero status, and the frames already
  // written are then withheld. The messages still reach *log.
  if (!RunCommand(kFfmpeg + "-v error -xerror -err_detect explode -threads 4 -thread_type slice -y -f hevc -i " + in +
                      " -f rawvideo -pix_fmt yuv420p " + out,
                  log))
    return {};
  return SplitFrames(ReadFile(out), width, height);
}

// `command -v` only looks the program up, without starting it.
bool HaveDec265() { return RunCommand("command -v libde265-dec265"); }

std::vector<Picture> Dec265Decode(const Bytes& stream, uint32_t width, uint32_t height, const std::string& scratch,
                                  std::string* log) {
  const std::string in = scratch + ".dec265.hevc", out = scratch + ".dec265.yuv";
  if (!WriteFile(in, stream)) return {};
  std::remove(out.c_str());
  std::string text;
  const bool ok = RunCommand("libde265-dec265 -q -o " + out + " " + in, &text);
  // Every warning the decoder prints counts as a failure.
  std::string warnings;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // "rror" matches both "Error" and "error" without a case-insensitive search.
    if (line.find("WARNING") != std::string::npos || line.find("rror") != std::string::npos) warnings += line + "\n";
    at = end + 1;
  }
  // Only the matching lines are handed on, so a non-zero exit without such a line returns no
  // frames and an empty log.
  if (log) *log = warnings;
  if (!ok || !warnings.empty()) return {};
  return SplitFrames(ReadFile(out), width, height);
}

// Only the exact value "true" counts; "1" or "True" does not.
bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::string Scratch(const std::string& name) {
  struct Dir {
    std::string path;
    Dir() {
      char pattern[] = "/tmp/videoencoder-test-XXXXXX";
      if (mkdtemp(pattern)) path = pattern;
    }
    ~Dir() {
      if (!path.empty()) RunCommand("rm -rf " + path);
    }
  };
  // Created on the first call and shared by later ones; the destructor removes the directory at
  // normal process exit. If mkdtemp fails the path stays empty, names fall back to /tmp itself,
  // and nothing is deleted.
  static Dir dir;
  return (dir.path.empty() ? std::string("/tmp") : dir.path) + "/" + name;
}

// The first field of that name wins when a section repeats it; "-" stands for a field that is
// absent.
std::string TraceSection::Value(const std::string& name) const {
  for (const auto& f : fields)
    if (f.first == name) return f.second;
  return "-";
}

std::vector<TraceSection> TraceHeaders(const Bytes& stream, const std::string& scratch, const std::string& format) {
  const std::string in = scratch + (format.empty() ? ".264" : "." + format);
  WriteFile(in, stream);
  std::string text;
  const std::string f = format.empty() ? "" : "-f " + format + " ";
  RunCommand(kFfmpeg + "-v trace " + f + "-i " + in + " -c copy -bsf:v trace_headers -f null - ", &text);
  std::vector<TraceSection> sections;
  size_t at = 0;
  bool packets = false;  // the extradata's copy of the parameter sets comes first: skipped
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t tag = line.find("[trace_headers @");
    if (tag == std::string::npos) continue;
    const std::string body = line.substr(line.find("] ", tag) + 2);
    if (body.rfind("Packet:", 0) == 0) packets = true;
    if (!packets || body.empty()) continue;
    // A body that starts with a digit is a field: position, name, bits, then " = " and the value.
    // "8 profile_idc 01100100 = 100" is stored as {"profile_idc", "100"}. Fields seen before the
    // first section are dropped, having nowhere to go.
    if (body[0] >= '0' && body[0] <= '9') {
      if (sections.empty()) continue;
      const size_t nameAt = body.find_first_not_of(' ', body.find(' '));
      const size_t nameEnd = body.find(' ', nameAt);
      const size_t eq = body.find(" = ");
      if (eq == std::string::npos) continue;
      sections.back().fields.emplace_back(body.substr(nameAt, nameEnd - nameAt), body.substr(eq + 3));
    } else if (body.find("Parameter Set") != std::string::npos || body == "Slice Header" ||
               body == "Slice Segment Header") {
      sections.push_back(TraceSection{body, {}});
    }
  }
  return sections;
}

}  // namespace host::encoder::ffmpeg
