// What the two stream runs share (stream.cc, stream_hevc.cc): the
// stream the host assembles, a scratch folder and the image opened with
// the decoders it needs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/encoder/encoder_host.h"
#include "host/encoder/ffmpeg.h"
#include "scenario.h"

namespace kodo2host::streams {

using namespace host::encoder;
using namespace davev;

constexpr uint32_t kWidth = 160, kHeight = 96;
constexpr uint32_t kClient = 7;

// The first `n` bytes in hex.
std::string Hex(const std::vector<uint8_t>& b, size_t n);

class Stream {
 public:
  Stream(EncoderHost& host, std::string& out, std::string scratch)
      : host_(host), out_(out), scratch_(std::move(scratch)) {}

  template <typename... Args>
  void Line(const char* format, Args... args) {
    AppendLine(out_, format, args...);
  }
  bool Fail(const char* why) {
    Line("!! %s", why);
    return false;
  }
  // Sends and prints the completions that follow; the last one's status in *status.
  bool Do(const Record& r, size_t n, const char* what, uint32_t* status = nullptr) {
    Line("-> %s", what);
    EncoderHost::Ack ack;
    if (!host_.Send(r, &ack)) return Fail(host_.lastError().c_str());
    if (!host_.Wait(n)) return Fail("completions missing");
    for (const Completion& c : host_.Completions()) {
      Line("   <- %s", Describe(c).c_str());
      if (status) *status = c.error;
    }
    return true;
  }

  // One frame: its source into the host's buffer, the encode, its slices
  // appended to the stream. Frame types as the encoder numbers them.
  // With a context height the frame goes in bands of rows, one pipe run each.
  bool Frame(uint32_t index, uint32_t type, const ffmpeg::Picture& src, uint32_t mbsPerSlice = 0,
             uint32_t outputSize = 0, uint32_t* status = nullptr, const uint8_t* rowMap = nullptr,
             uint32_t client = kClient, uint32_t contextHeight = 0, const char* mapWhat = "three slices by the row map") {
    AvcFrameBuffers b;
    if (!host_.PutSource(src.yuv.data(), src.width, src.height, &b)) return Fail("source buffer");
    if (outputSize) b.outputSize = outputSize;
    b.contextHeight = contextHeight;
    const uint32_t header = host_.CodedHeader(index);
    Record r = Encode(client, kCodecH264, 100 + index, index - frameBase_, type, header, b);
    Put32(r.bytes.data(), kOffPayload + 0x698, mbsPerSlice);
    if (rowMap) std::memcpy(r.bytes.data() + kOffPayload + 0x598, rowMap, src.height / 16);
    static const char* const kType[] = {"I", "P", "B", "IDR", "?", "left to the encoder"};
    char what[128];
    std::snprintf(what, sizeof what, "AVC_ENCODE frame %u (%s)%s%s%s", index - frameBase_, type < 6 ? kType[type] : "?",
                  mbsPerSlice ? ", slices of two macroblock rows" : rowMap ? ", " : "", rowMap ? mapWhat : "",
                  contextHeight ? ", in bands of rows" : "");
    uint32_t s = kOk;
    if (!Do(r, 1, what, &s)) return false;
    if (status) *status = s;
    if (s != kOk) return true;
    const std::vector<uint8_t> slices = host_.CodedSlices(header, b);
    if (slices.empty()) return Fail("no slices recorded");
    uint32_t count = 0;
    std::string sizes;
    const uint8_t* h = host_.process().Memory(header, kCodedHeaderSize);
    for (uint32_t k = 0; k < 256 && Get32(h, 184 + 536 * k); ++k, ++count) {
      sizes += (k ? ", " : "") + std::to_string(Get32(h, 184 + 536 * k));
      if (const uint8_t removed = h[kSliceRecordAt + kSliceRecordSize * k + kSliceRemoved])
        sizes += " (" + std::to_string(removed) + " of them alignment)";
    }
    Line("   CODED_DATA_HDR: frame %u type %u non-reference %u, %u slice%s (%s bytes)", Get32(h, kCodedFrameNumber),
         Get32(h, kCodedFrameType), h[80], count, count == 1 ? "" : "s", sizes.c_str());
    stream_.insert(stream_.end(), slices.begin(), slices.end());
    headerBits_ = Get32(h, 64);
    return true;
  }
  // One HEVC frame: its source, the encode with its slice layout, its NAL
  // units (each segment's header, then its data) appended to the stream.
  // With a context height the frame goes in parts, `completions` of them.
  bool HevcFrame(uint32_t client, uint32_t index, uint32_t number, uint32_t type, const ffmpeg::Picture& src,
                 const std::vector<uint8_t>& sliceOfRow = {}, uint32_t rowsPerSegment = 0, uint32_t outputSize = 0,
                 uint32_t output = 0, uint32_t contextHeight = 0, uint32_t completions = 1) {
    HevcFrameBuffers b;
    if (!host_.PutHevcSource(src.yuv.data(), src.width, src.height, &b)) return Fail("source buffer");
    if (outputSize) b.outputSize = outputSize;
    if (output) b.output = output;
    b.sliceOfRow = sliceOfRow;
    b.rowsPerSegment = rowsPerSegment;
    b.contextHeight = contextHeight;
    b.lowRes = EncoderHost::HevcLowRes(number);
    const uint32_t header = host_.CodedHeader(index);
    static const char* const kType[] = {"I", "P", "B", "IDR"};
    char what[128];
    std::snprintf(what, sizeof what, "HEVC_ENCODE frame %u (%s)%s%s%s", number,
                  type < 4 ? kType[type] : type == kFrameDecide ? "to be typed" : "?",
                  sliceOfRow.empty() ? "" : ", two slices and a dependent segment",
                  output ? ", output outside the shared memory" : outputSize ? ", a small output buffer" : "",
                  contextHeight ? ", in parts" : "");
    uint32_t status = kOk;
    if (!Do(Encode(client, kCodecHevc, 200 + index, number, type, header, b), completions, what, &status))
      return false;
    if (status != kOk) return true;
    const std::vector<uint8_t> coded = host_.HevcCodedSlices(header, b);
    if (coded.empty()) return Fail("no slices recorded");
    const uint8_t* h = host_.process().Memory(header, kCodedHeaderSize);
    std::string segments;
    uint32_t count = 0;
    for (uint32_t k = 0; k < kSliceRecords && Get32(h, kSliceRecordAt + kSliceRecordSize * k); ++k, ++count) {
      const uint8_t* rec = h + kSliceRecordAt + kSliceRecordSize * k;
      segments += (k ? ", " : "") + std::to_string(Get32(rec, kSliceHeaderLength)) + "+" +
                  std::to_string(Get32(rec, kSliceSize));
      if (rec[kSliceRemoved]) segments += " (" + std::to_string(rec[kSliceRemoved]) + " of them padding)";
    }
    Line("   CODED_DATA_HDR: frame %u type %u, blocks intra %u skipped %u, %u slice segment%s (header+data bytes: %s)",
         Get32(h, kCodedFrameNumber), Get32(h, kCodedFrameType), Get32(h, 0), Get32(h, 12), count, count == 1 ? "" : "s",
         segments.c_str());
    stream_.insert(stream_.end(), coded.begin(), coded.end());
    headerBits_ = Get32(h, 64);
    return true;
  }
  // Both decoders give the pictures of `src` (each its source) from the
  // stream, without a message; the line says so.
  bool BothDecodeTo(const std::vector<ffmpeg::Picture>& src, const std::string& name) {
    const uint32_t w = src.front().width, h = src.front().height;
    std::string fl, dl;
    const auto f = ffmpeg::DecodeHevcStrict(stream_, w, h, scratch_ + name + "-ff", &fl);
    const auto d = ffmpeg::Dec265Decode(stream_, w, h, scratch_ + name + "-de", &dl);
    bool same = f.size() == src.size() && d.size() == src.size() && fl.empty() && dl.empty();
    for (size_t i = 0; same && i < src.size(); ++i) same = f[i].yuv == src[i].yuv && d[i].yuv == src[i].yuv;
    Line("ffmpeg and libde265: %zu and %zu frames, %s", f.size(), d.size(),
         same ? "each equal to its source in both" : "WRONG");
    if (!fl.empty()) Line("%s", fl.c_str());
    if (!dl.empty()) Line("%s", dl.c_str());
    return same;
  }
  uint32_t headerBits() const { return headerBits_; }
  std::vector<uint8_t>& stream() { return stream_; }
  // A new stream; its frames are numbered from `base` on (the host's
  // CODED_DATA_HDR slots and tags keep the index).
  void Restart(uint32_t base = 0) {
    stream_.clear();
    headerBits_ = 0;
    frameBase_ = base;
  }
  const std::string& scratch() const { return scratch_; }
  EncoderHost& host() { return host_; }

 private:
  EncoderHost& host_;
  std::string& out_;
  std::string scratch_;
  std::vector<uint8_t> stream_;
  uint32_t headerBits_ = 0;
  uint32_t frameBase_ = 0;
};

// A scratch folder removed at the end.
struct Scratch {
  std::string dir;
  Scratch() {
    char d[] = "/tmp/kodo2host-XXXXXX";
    if (mkdtemp(d)) dir = d;
  }
  ~Scratch() {
    if (!dir.empty()) ffmpeg::RunCommand("rm -rf " + dir);
  }
};

// Launches the image; with `decoders` (ffmpeg, and libde265 too when
// `hevc`), ten frames of ffmpeg's test source in *src, then boots it.
// Null (with the reason in the transcript) when something is missing.
std::unique_ptr<EncoderHost> Open(std::string const& image, std::string& out, const std::string& scratch, bool hevc,
                                  std::vector<ffmpeg::Picture>* src);

// A scratch folder (`name` its files' prefix), the image opened (Open),
// a `Run` of the stream's steps on it and `steps` running them; false
// when something is missing or a step fails.
template <typename Run>
bool OpenAndRun(std::string const& image, std::string& out, const char* name, bool hevc, bool (*steps)(Run&)) {
  Scratch dir;
  if (dir.dir.empty()) return false;
  const std::string scratch = dir.dir + name;
  std::vector<ffmpeg::Picture> src;
  auto host = Open(image, out, scratch, hevc, &src);
  if (!host) return false;
  Run run(*host, out, scratch, src);
  // The image closed after the stream: one that did not exit cleanly fails it.
  return steps(run) && runner::ImagesEnded({host->Close()}, "kodo2host");
}

}  // namespace kodo2host::streams
