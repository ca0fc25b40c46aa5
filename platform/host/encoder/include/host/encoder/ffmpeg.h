// ffmpeg as the encoder host driver's oracle: its test sources as raw
// 4:2:0 pictures, decoding an Annex B stream back to pictures, and its trace
// of the header fields. ffmpeg is installed by scripts/setup.sh.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host::encoder::ffmpeg {

using Bytes = std::vector<uint8_t>;

struct Picture {
  uint32_t width = 0, height = 0;
  Bytes yuv;  // 4:2:0 planar
  const uint8_t* Y() const { return yuv.data(); }
  const uint8_t* U() const { return yuv.data() + width * height; }
  const uint8_t* V() const { return U() + width * height / 4; }
};


bool RunCommand(const std::string& command, std::string* output = nullptr);
bool HaveFfmpeg();
bool WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);
std::vector<Picture> SplitFrames(const Bytes& raw, uint32_t width, uint32_t height);
// `count` frames of ffmpeg's test source `source` (testsrc, testsrc2,
// mandelbrot...); scratch files start with `scratch`.
std::vector<Picture> TestSource(const std::string& source, uint32_t width, uint32_t height, uint32_t count,
                                const std::string& scratch);
// Decodes an Annex B stream; the frames in output order, and ffmpeg's
// messages in *log (empty when it decoded without complaint). `format`
// names the stream's format when ffmpeg should not guess it ("hevc").
std::vector<Picture> Decode(const Bytes& stream, uint32_t width, uint32_t height, const std::string& scratch,
                            std::string* log, const std::string& format = "");
// An HEVC stream through ffmpeg's slice-threaded decoder (the one that uses
// the entry points), stopping at the first error: *log holds the messages,
// and no frames come back when it failed.
std::vector<Picture> DecodeHevcStrict(const Bytes& stream, uint32_t width, uint32_t height, const std::string& scratch,
                                      std::string* log);

// The second HEVC oracle: libde265's example decoder (`libde265-dec265`,
// package libde265-examples, installed by scripts/setup.sh). Its warnings
// in *log; no frames when it failed.
bool HaveDec265();
std::vector<Picture> Dec265Decode(const Bytes& stream, uint32_t width, uint32_t height, const std::string& scratch,
                                  std::string* log);
// True in the CI run (CI=true), where a missing decoder fails the tests
// rather than skipping them.
bool InCi();
// A scratch file's path in a directory of this process's own, removed when
// the process ends, so that test runs side by side never share a file.
std::string Scratch(const std::string& name);

// ffmpeg's trace of the header fields, one section per parameter set or
// slice header ("Sequence Parameter Set", "Slice Header", ...), each with
// its fields in order as name and value.
struct TraceSection {
  std::string title;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string Value(const std::string& name) const;
};
std::vector<TraceSection> TraceHeaders(const Bytes& stream, const std::string& scratch,
                                       const std::string& format = "");

}  // namespace host::encoder::ffmpeg
