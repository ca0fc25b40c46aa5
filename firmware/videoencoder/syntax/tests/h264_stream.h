// Test streams: the parameter sets from the writers, slices whose data a
// simulated pipe can emit (I_PCM macroblocks, all-skip P and B), ffmpeg's
// test source as input and ffmpeg as the decoder that checks them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/encoder/commands.h"
#include "videoencoder/bit_writer.h"
#include "videoencoder/h264_records.h"
#include "videoencoder/h264_syntax.h"

namespace davev_syntax_test {

using Bytes = std::vector<uint8_t>;

struct Picture {
  uint32_t width = 0, height = 0;
  Bytes yuv;  // 4:2:0 planar
  const uint8_t* Y() const { return yuv.data(); }
  const uint8_t* U() const { return yuv.data() + width * height; }
  const uint8_t* V() const { return U() + width * height / 4; }
};

// A Main-profile 4:2:0 stream of width x height (multiples of 16), CAVLC,
// POC type 0, deblocking control present: the host driver's records, with a
// 6-bit POC LSB.
inline void DefaultRecords(uint32_t width, uint32_t height, davev_syntax::H264SequenceHeaderParams* sps,
                           davev_syntax::H264PictureHeaderParams* pps) {
  host::encoder::MainProfileRecords(width, height, sps, pps);
  sps->log2_max_pic_order_cnt_lsb_minus4 = 2;
}

inline void AppendWriter(Bytes* out, const davev_syntax::WriteBits& w) {
  out->insert(out->end(), w.Data(), w.Data() + w.ByteCount());
}

// One slice NAL unit: start code, NAL header, the slice header, then the
// macroblocks from `first` for `count` macroblocks: I_PCM copies of the
// picture, or one skip run. Returns false when the writer overflowed.
inline bool AppendSlice(Bytes* out, davev_syntax::H264SliceHeaderParams* rec,
                        const davev_syntax::H264SequenceHeaderParams& sps,
                        const davev_syntax::H264PictureHeaderParams& pps, uint32_t first, uint32_t count,
                        const Picture* pcm) {
  davev_syntax::WriteBits w(true);
  rec->first_mb_in_slice = first;
  w.nal_header(rec->nal_ref_idc, rec->nal_unit_type);
  davev_syntax::Slice slice(rec);
  if (slice.slice_header(&w, sps, pps, 0) == 0) return false;
  if (pcm) {
    const uint32_t mbw = pcm->width / 16;
    for (uint32_t mb = first; mb < first + count; ++mb) {
      const uint32_t x = (mb % mbw) * 16, y = (mb / mbw) * 16;
      w.write_ue(25);  // I_PCM; callers use PCM in I slices only
      w.align();
      for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c) w.write_u(pcm->Y()[(y + r) * pcm->width + x + c], 8);
      for (const uint8_t* plane : {pcm->U(), pcm->V()})
        for (uint32_t r = 0; r < 8; ++r)
          for (uint32_t c = 0; c < 8; ++c) w.write_u(plane[(y / 2 + r) * (pcm->width / 2) + x / 2 + c], 8);
    }
  } else {
    w.write_ue(count);
  }
  w.RbspTrailingBits(nullptr);
  if (w.Overflowed()) return false;
  AppendWriter(out, w);
  return true;
}

inline bool RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return false;
  char buf[512];
  std::string text;
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int rc = pclose(p);
  if (output) *output = text;
  return rc == 0;
}

inline bool HaveFfmpeg() { return RunCommand("ffmpeg -version"); }

inline bool WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

inline Bytes ReadFile(const std::string& path) {
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

inline std::vector<Picture> SplitFrames(const Bytes& raw, uint32_t width, uint32_t height) {
  std::vector<Picture> frames;
  const size_t size = size_t(width) * height * 3 / 2;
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
inline std::vector<Picture> TestSource(const std::string& source, uint32_t width, uint32_t height, uint32_t count,
                                       const std::string& scratch) {
  const std::string path = scratch + ".src.yuv";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source + "=size=" + std::to_string(width) + "x" +
                          std::to_string(height) + ":rate=30 -frames:v " + std::to_string(count) +
                          " -pix_fmt yuv420p -f rawvideo " + path;
  if (!RunCommand(cmd)) return {};
  return SplitFrames(ReadFile(path), width, height);
}

// Decodes an Annex B stream with ffmpeg; the frames in output order, and
// ffmpeg's messages in *log (empty when it decoded without complaint).
inline std::vector<Picture> Decode(const Bytes& stream, uint32_t width, uint32_t height, const std::string& scratch,
                                   std::string* log) {
  const std::string in = scratch + ".264", out = scratch + ".dec.yuv";
  if (!WriteFile(in, stream)) return {};
  std::remove(out.c_str());
  RunCommand("ffmpeg -v error -y -i " + in + " -f rawvideo -pix_fmt yuv420p " + out, log);
  return SplitFrames(ReadFile(out), width, height);
}

// ffmpeg's trace of the header fields, one section per parameter set or
// slice header ("Sequence Parameter Set", "Slice Header", ...), each with
// its fields in order as name and value.
struct TraceSection {
  std::string title;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string Value(const std::string& name) const {
    for (const auto& f : fields)
      if (f.first == name) return f.second;
    return "-";
  }
};

inline std::vector<TraceSection> TraceHeaders(const Bytes& stream, const std::string& scratch) {
  const std::string in = scratch + ".264";
  WriteFile(in, stream);
  std::string text;
  RunCommand("ffmpeg -v trace -i " + in + " -c copy -bsf:v trace_headers -f null - ", &text);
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
    if (body[0] >= '0' && body[0] <= '9') {
      if (sections.empty()) continue;
      const size_t nameAt = body.find_first_not_of(' ', body.find(' '));
      const size_t nameEnd = body.find(' ', nameAt);
      const size_t eq = body.find(" = ");
      if (eq == std::string::npos) continue;
      sections.back().fields.emplace_back(body.substr(nameAt, nameEnd - nameAt), body.substr(eq + 3));
    } else if (body.find("Parameter Set") != std::string::npos || body == "Slice Header") {
      sections.push_back(TraceSection{body, {}});
    }
  }
  return sections;
}

}  // namespace davev_syntax_test
