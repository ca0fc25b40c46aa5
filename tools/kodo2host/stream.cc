#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/encoder/encoder_host.h"
#include "host/encoder/ffmpeg.h"
#include "scenario.h"

namespace kodo2host {

namespace {

using namespace host::encoder;
using namespace davev;

constexpr uint32_t kWidth = 160, kHeight = 96;
constexpr uint32_t kClient = 7;

std::string Hex(const std::vector<uint8_t>& b, size_t n) {
  std::string s;
  for (size_t i = 0; i < b.size() && i < n; ++i) {
    char t[4];
    std::snprintf(t, sizeof t, "%02x", b[i]);
    s += (i ? " " : "") + std::string(t);
  }
  return s;
}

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
                                  std::vector<ffmpeg::Picture>* src) {
  std::string error;
  auto host = EncoderHost::Launch(image, &error);
  if (!host) {
    out += "!! " + error + "\n";
    return nullptr;
  }
  const char* missing = !ffmpeg::HaveFfmpeg()           ? "ffmpeg is not installed (scripts/setup.sh installs it)"
                        : hevc && !ffmpeg::HaveDec265() ? "libde265-dec265 is not installed (scripts/setup.sh installs it)"
                                                        : nullptr;
  if (!missing) {
    *src = ffmpeg::TestSource("testsrc", kWidth, kHeight, 10, scratch);
    if (src->size() != 10) missing = "ffmpeg's test source";
  }
  if (!missing && !host->Boot(&error)) missing = error.c_str();
  if (missing) {
    AppendLine(out, "!! %s", missing);
    return nullptr;
  }
  AppendLine(out, "boot: \"KODO\" serves \"IO\" and \"IO_T2H\"; source: ten %ux%u frames of ffmpeg's testsrc", kWidth,
             kHeight);
  return host;
}

// The records of the coding tree the encoder block codes, with the sets
// the image's GOP table indexes.
struct HevcRecords {
  davev_syntax::HEVC_VIDEO_HEADER_PARAMS vps;
  davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS sps;
  davev_syntax::HEVC_PICTURE_HEADER_PARAMS pps;
  std::unique_ptr<davev_syntax::HEVC_RPS_PARAMS> rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
  uint32_t width, height;
  HevcRecords(uint32_t w, uint32_t h) : width(w), height(h) {
    HevcContractRecords(w, h, &vps, &sps, &pps, rps.get());
    HevcFirmwareSets(rps.get());
  }
  void Into(InitParams* p) {
    p->width = width;
    p->height = height;
    p->hevcVps = &vps;
    p->hevcSps = &sps;
    p->hevcPps = &pps;
    p->hevcRps = rps.get();
  }
};

}  // namespace

bool RunStream(std::string const& image, std::string* transcript) {
  std::string& out = *transcript;
  Scratch dir;
  if (dir.dir.empty()) return false;
  const std::string scratch = dir.dir + "/stream";
  std::vector<ffmpeg::Picture> src;
  auto host = Open(image, out, scratch, false, &src);
  if (!host) return false;
  Stream s(*host, out, scratch);

  ConfigParams cp;
  davev_syntax::H264SequenceHeaderParams sps;
  davev_syntax::H264PictureHeaderParams pps;
  MainProfileRecords(kWidth, kHeight, &sps, &pps);
  InitParams ip;
  ip.width = kWidth;
  ip.height = kHeight;
  ip.rateControlMode = 2;
  ip.intraOff = 1;
  ip.sps = &sps;
  ip.pps = &pps;
  ip.headerBuffer = host->HeaderBuffer();
  ip.headerBufferSize = EncoderHost::kHeaderBufferSize;
  if (!s.Do(Config(kClient, kCodecH264, 1, cp), 1, "CONFIG client 7: micro-controllers on, stages overlapped") ||
      !s.Do(Init(kClient, kCodecH264, 2, ip), 1, "AVC_INIT: Main profile, CAVLC, fixed QPs, intra modes off (I_PCM)"))
    return false;
  // The group: IDR, P, P, I, P (slices of two rows), P, I (slices of two
  // rows), P, P, P.
  struct Step {
    uint32_t type, mbsPerSlice;
  } steps[10] = {{kFrameIdr, 0}, {kFrameP, 0}, {kFrameP, 0},  {kFrameI, 0}, {kFrameP, 20},
                 {kFrameP, 0},   {kFrameI, 20}, {kFrameP, 0}, {kFrameP, 0}, {kFrameP, 0}};
  for (uint32_t i = 0; i < 10; ++i)
    if (!s.Frame(i, steps[i].type, src[i], steps[i].mbsPerSlice)) return false;
  // The parameter sets first, as long as the CODED_DATA_HDRs say.
  const uint32_t headerBytes = s.headerBits() / 8;
  std::vector<uint8_t> header = host->ReadMemory(ip.headerBuffer, headerBytes);
  s.Line("   header buffer: SPS and PPS, %u bytes: %s", headerBytes, Hex(header, headerBytes).c_str());
  s.stream().insert(s.stream().begin(), header.begin(), header.end());

  std::string log;
  const std::vector<ffmpeg::Picture> decoded = ffmpeg::Decode(s.stream(), kWidth, kHeight, scratch, &log);
  s.Line("ffmpeg: the assembled stream (%zu bytes) decodes to %zu frames%s", s.stream().size(), decoded.size(),
         log.empty() ? ", without a message" : "; it said:");
  if (!log.empty()) s.Line("%s", log.c_str());
  if (decoded.size() != 10) return s.Fail("frames missing");
  uint32_t reference = 0;
  bool same = true;
  for (uint32_t i = 0; i < 10; ++i) {
    const bool intra = steps[i].type != kFrameP;
    const uint32_t want = intra ? i : reference;
    const bool equal = decoded[i].yuv == src[want].yuv;
    same = same && equal;
    s.Line("   frame %u: %s source frame %u%s", i, equal ? "equals" : "DIFFERS FROM", want,
           intra ? " (I_PCM)" : " (skipped: its reference)");
    if (intra) reference = i;
  }
  if (!same) return s.Fail("decoded frames differ");

  s.Line("# CAVLC header mode: the image writes each slice's header; a three-slice row map");
  {
    InitParams hm = ip;
    hm.cavlcHeaderMode = 1;
    hm.headerBuffer = host->HeaderBuffer();
    if (!s.Do(Config(8, kCodecH264, 50, cp), 1, "CONFIG client 8") ||
        !s.Do(Init(8, kCodecH264, 51, hm), 1, "AVC_INIT: CAVLC header mode"))
      return false;
    s.Restart();
    const uint8_t map[6] = {0, 0, 1, 1, 2, 2};
    const uint32_t types[4] = {kFrameIdr, kFrameP, kFrameI, kFrameP};
    for (uint32_t i = 0; i < 4; ++i)
      if (!s.Frame(20 + i, types[i], src[2 * i], 0, 0, nullptr, i < 2 ? map : nullptr, 8)) return false;
    std::vector<uint8_t> header2 = host->ReadMemory(hm.headerBuffer, s.headerBits() / 8);
    s.stream().insert(s.stream().begin(), header2.begin(), header2.end());
    std::string log2;
    const std::vector<ffmpeg::Picture> d2 = ffmpeg::Decode(s.stream(), kWidth, kHeight, scratch + "-header", &log2);
    s.Line("ffmpeg: %zu bytes decode to %zu frames%s", s.stream().size(), d2.size(),
           log2.empty() ? ", without a message" : "; it said:");
    if (!log2.empty()) s.Line("%s", log2.c_str());
    const uint32_t want[4] = {0, 0, 4, 4};
    bool same2 = d2.size() == 4;
    for (uint32_t i = 0; same2 && i < 4; ++i) {
      const bool equal = d2[i].yuv == src[want[i]].yuv;
      same2 = same2 && equal;
      s.Line("   frame %u: %s source frame %u", 20 + i, equal ? "equals" : "DIFFERS FROM", want[i]);
    }
    if (!same2) return s.Fail("decoded frames differ");
    if (!s.Do(Command(kCmdStop, 8, kCodecH264, 52), 1, "STOP client 8")) return false;
  }

  s.Line("# rate control on (1 Mbit/s, 30 fps): its QPs in the slice headers, the frames decode the same");
  {
    InitParams rc = ip;
    rc.rateControlMode = 1;
    rc.bitRate = 1000000;
    rc.headerBuffer = host->HeaderBuffer();
    if (!s.Do(Config(11, kCodecH264, 60, cp), 1, "CONFIG client 11") ||
        !s.Do(Init(11, kCodecH264, 61, rc), 1, "AVC_INIT: rate control on"))
      return false;
    s.Restart();
    const uint32_t types[6] = {kFrameIdr, kFrameP, kFrameP, kFrameI, kFrameP, kFrameP};
    for (uint32_t i = 0; i < 6; ++i)
      if (!s.Frame(30 + i, types[i], src[i], 0, 0, nullptr, nullptr, 11)) return false;
    std::vector<uint8_t> header3 = host->ReadMemory(rc.headerBuffer, s.headerBits() / 8);
    s.stream().insert(s.stream().begin(), header3.begin(), header3.end());
    std::string qps;
    int init = 26;
    for (const ffmpeg::TraceSection& t : ffmpeg::TraceHeaders(s.stream(), scratch + "-rc")) {
      if (t.title == "Picture Parameter Set") init = 26 + std::atoi(t.Value("pic_init_qp_minus26").c_str());
      if (t.title == "Slice Header") qps += (qps.empty() ? "" : " ") + std::to_string(init + std::atoi(t.Value("slice_qp_delta").c_str()));
    }
    s.Line("   slice QPs: %s", qps.c_str());
    // The rate control's lines reach the image's log through its
    // "RateControl" object, with the QP it gave the IDR.
    char given[32];
    std::snprintf(given, sizeof given, "got the qp:%08x\n", unsigned(std::atoi(qps.c_str())));
    const bool logged = host->WaitLog("+ CRateControl::RateControl: thread id:") && host->WaitLog(given);
    s.Line("   the image's log: the rate control's lines, \"got the qp:%08x\" for the IDR%s",
           unsigned(std::atoi(qps.c_str())), logged ? "" : " MISSING");
    std::string log3;
    const std::vector<ffmpeg::Picture> d3 = ffmpeg::Decode(s.stream(), kWidth, kHeight, scratch + "-rc", &log3);
    const uint32_t want[6] = {0, 0, 0, 3, 3, 3};
    bool same3 = d3.size() == 6 && log3.empty();
    for (uint32_t i = 0; same3 && i < 6; ++i) same3 = d3[i].yuv == src[want[i]].yuv;
    s.Line("ffmpeg: %zu frames, %s", d3.size(), same3 ? "I frames equal their source, P frames their reference" : "WRONG");
    if (!same3) return s.Fail("decoded frames differ");
    if (!s.Do(Command(kCmdStop, 11, kCodecH264, 62), 1, "STOP client 11")) return false;
  }

  s.Line("# frame types left to the encoder (type 5), an IDR every 4 frames");
  {
    InitParams typed = ip;
    typed.idrPeriod = 4;
    typed.headerBuffer = host->HeaderBuffer();
    if (!s.Do(Config(12, kCodecH264, 70, cp), 1, "CONFIG client 12") ||
        !s.Do(Init(12, kCodecH264, 71, typed), 1, "AVC_INIT: IDR period 4"))
      return false;
    s.Restart(40);
    for (uint32_t i = 0; i < 6; ++i)
      if (!s.Frame(40 + i, kFrameDecide, src[i], 0, 0, nullptr, nullptr, 12)) return false;
    std::vector<uint8_t> header4 = host->ReadMemory(typed.headerBuffer, s.headerBits() / 8);
    s.stream().insert(s.stream().begin(), header4.begin(), header4.end());
    std::string log4;
    const std::vector<ffmpeg::Picture> d4 = ffmpeg::Decode(s.stream(), kWidth, kHeight, scratch + "-typed", &log4);
    const uint32_t want[6] = {0, 0, 0, 0, 4, 4};
    bool same4 = d4.size() == 6 && log4.empty();
    for (uint32_t i = 0; same4 && i < 6; ++i) same4 = d4[i].yuv == src[want[i]].yuv;
    s.Line("ffmpeg: %zu frames, %s", d4.size(), same4 ? "each IDR equal to its source, each P to its reference" : "WRONG");
    if (!same4) return s.Fail("decoded frames differ");
    if (!s.Do(Command(kCmdStop, 12, kCodecH264, 72), 1, "STOP client 12")) return false;
  }

  s.Line("# B frames between two I frames: coded after their anchor, decoded as the average of both");
  {
    InitParams bp = ip;
    bp.headerBuffer = host->HeaderBuffer();
    if (!s.Do(Config(13, kCodecH264, 80, cp), 1, "CONFIG client 13") ||
        !s.Do(Init(13, kCodecH264, 81, bp), 1, "AVC_INIT"))
      return false;
    s.Restart(50);
    if (!s.Frame(50, kFrameIdr, src[0], 0, 0, nullptr, nullptr, 13)) return false;
    // Each frame its own output buffer and CODED_DATA_HDR: the B frames are
    // coded after their anchor. Skipped B frames read no source.
    struct Pending {
      uint32_t number, type, header;
      AvcFrameBuffers buffers;
    } pending[3];
    AvcFrameBuffers source;
    if (!host->PutSource(src[3].yuv.data(), kWidth, kHeight, &source)) return s.Fail("source buffer");
    for (uint32_t i = 0; i < 3; ++i) {
      Pending& p = pending[i];
      p.number = i + 1;
      p.type = i < 2 ? kFrameB : kFrameI;
      p.header = host->CodedHeader(2 + i);
      p.buffers = source;
      p.buffers.output = source.output + 0x100000 * i;
      p.buffers.outputSize = 0x100000;
    }
    for (uint32_t i = 0; i < 3; ++i) {
      const Pending& p = pending[i];
      char what[64];
      std::snprintf(what, sizeof what, "AVC_ENCODE frame %u (%s)%s", p.number, p.type == kFrameB ? "B" : "I",
                    p.type == kFrameB ? ": waits for its anchor" : ": the anchor, then the B frames");
      if (!s.Do(Encode(13, kCodecH264, 150 + p.number, p.number, p.type, p.header, p.buffers), i < 2 ? 0 : 3, what))
        return false;
    }
    // Coding order I3, B1, B2: the stream takes them in that order.
    const uint32_t order[3] = {2, 0, 1};
    for (uint32_t k : order) {
      const std::vector<uint8_t> slices = host->CodedSlices(pending[k].header, pending[k].buffers);
      if (slices.empty()) return s.Fail("no slices recorded");
      s.stream().insert(s.stream().end(), slices.begin(), slices.end());
    }
    std::vector<uint8_t> header5 = host->ReadMemory(bp.headerBuffer, s.headerBits() / 8);
    s.stream().insert(s.stream().begin(), header5.begin(), header5.end());
    std::string log5;
    const std::vector<ffmpeg::Picture> d5 = ffmpeg::Decode(s.stream(), kWidth, kHeight, scratch + "-b", &log5);
    std::vector<uint8_t> average(src[0].yuv.size());
    for (size_t i = 0; i < average.size(); ++i) average[i] = uint8_t((src[0].yuv[i] + src[3].yuv[i] + 1) >> 1);
    bool same5 = d5.size() == 4 && log5.empty() && d5[0].yuv == src[0].yuv && d5[1].yuv == average &&
                 d5[2].yuv == average && d5[3].yuv == src[3].yuv;
    s.Line("ffmpeg: %zu frames in display order, %s", d5.size(),
           same5 ? "I0, two B frames equal to the average of I0 and I3, I3" : "WRONG");
    if (!log5.empty()) s.Line("%s", log5.c_str());
    if (!same5) return s.Fail("decoded frames differ");
    if (!s.Do(Command(kCmdStop, 13, kCodecH264, 82), 1, "STOP client 13")) return false;
  }
  s.Line("# a 160x320 client whose frames go in bands of rows (context height 8: rows 0-7, then 8-19); the");
  s.Line("# same frames in one run, with two slices at the same rows, give the same stream once the host strips");
  s.Line("# the alignment bytes");
  {
    constexpr uint32_t kTall = 320;
    const std::vector<ffmpeg::Picture> tall = ffmpeg::TestSource("testsrc", kWidth, kTall, 3, scratch + "-tall");
    if (tall.size() != 3) return s.Fail("ffmpeg's test source");
    davev_syntax::H264SequenceHeaderParams tallSps;
    davev_syntax::H264PictureHeaderParams tallPps;
    MainProfileRecords(kWidth, kTall, &tallSps, &tallPps);
    InitParams ti = ip;
    ti.width = kWidth;
    ti.height = kTall;
    ti.sps = &tallSps;
    ti.pps = &tallPps;
    ti.headerBuffer = host->HeaderBuffer();
    const uint32_t types[3] = {kFrameIdr, kFrameP, kFrameI};
    uint8_t map[kTall / 16] = {};
    for (uint32_t r = 8; r < kTall / 16; ++r) map[r] = 1;
    std::vector<uint8_t> streams[2];
    for (uint32_t pass = 0; pass < 2; ++pass) {
      const uint32_t client = 14 + pass;
      char config[32];
      std::snprintf(config, sizeof config, "CONFIG client %u", client);
      if (!s.Do(Config(client, kCodecH264, 90 + 5 * pass, cp), 1, config) ||
          !s.Do(Init(client, kCodecH264, 91 + 5 * pass, ti), 1,
                pass == 0 ? "AVC_INIT: 160x320, frames in bands" : "AVC_INIT: 160x320, frames in one run"))
        return false;
      s.Restart(60 + 10 * pass);
      for (uint32_t i = 0; i < 3; ++i)
        if (!s.Frame(60 + 10 * pass + i, types[i], tall[i], 0, 0, nullptr, pass == 0 ? nullptr : map, client,
                     pass == 0 ? 8 : 0, "two slices by the row map"))
          return false;
      std::vector<uint8_t> header6 = host->ReadMemory(ti.headerBuffer, s.headerBits() / 8);
      s.stream().insert(s.stream().begin(), header6.begin(), header6.end());
      streams[pass] = s.stream();
      char stop[32];
      std::snprintf(stop, sizeof stop, "STOP client %u", client);
      if (!s.Do(Command(kCmdStop, client, kCodecH264, 92 + 5 * pass), 1, stop)) return false;
    }
    std::string log6;
    const std::vector<ffmpeg::Picture> d6 = ffmpeg::Decode(streams[0], kWidth, kTall, scratch + "-bands", &log6);
    const uint32_t want[3] = {0, 0, 2};
    bool same6 = d6.size() == 3 && log6.empty();
    for (uint32_t i = 0; same6 && i < 3; ++i) same6 = d6[i].yuv == tall[want[i]].yuv;
    s.Line("ffmpeg: the banded stream (%zu bytes) gives %zu frames, %s; %s", streams[0].size(), d6.size(),
           same6 ? "I frames equal their source, the P frame its reference" : "WRONG",
           streams[0] == streams[1] ? "the same bytes as the one-run stream" : "NOT the one-run stream");
    if (!log6.empty()) s.Line("%s", log6.c_str());
    if (!same6 || streams[0] != streams[1]) return s.Fail("banded frames differ");
  }
  s.Line("# two priorities: while the block holds its stages, client 16 (priority 0) sends an IDR and four P");
  s.Line("# frames, then client 17 (priority 5) an IDR and a P frame; released, the frame in flight ends first,");
  s.Line("# then the higher priority's frames, then the rest");
  {
    InitParams lo = ip, hi = ip;
    lo.headerBuffer = hi.headerBuffer = host->HeaderBuffer();
    hi.priority = 5;
    if (!s.Do(Config(16, kCodecH264, 100, cp), 1, "CONFIG client 16") ||
        !s.Do(Init(16, kCodecH264, 101, lo), 1, "AVC_INIT: priority 0") ||
        !s.Do(Config(17, kCodecH264, 102, cp), 1, "CONFIG client 17") ||
        !s.Do(Init(17, kCodecH264, 103, hi), 1, "AVC_INIT: priority 5"))
      return false;
    AvcFrameBuffers b;
    if (!host->PutSource(src[0].yuv.data(), kWidth, kHeight, &b)) return s.Fail("source buffer");
    if (!host->HoldStages(true)) return s.Fail("the block's hold register");
    struct Sent {
      uint32_t client, frame;
    } sent[7] = {{16, 0}, {16, 1}, {16, 2}, {16, 3}, {16, 4}, {17, 0}, {17, 1}};
    for (uint32_t k = 0; k < 7; ++k) {
      const Sent& e = sent[k];
      char what[64];
      std::snprintf(what, sizeof what, "AVC_ENCODE client %u frame %u (%s)", e.client, e.frame, e.frame ? "P" : "IDR");
      if (!s.Do(Encode(e.client, kCodecH264, 200 + k, e.frame, e.frame ? kFrameP : kFrameIdr, host->CodedHeader(20 + k), b),
                0, what))
        return false;
    }
    if (!host->HoldStages(false)) return s.Fail("the block's hold register");
    s.Line("   the block released:");
    if (!host->Wait(7)) return s.Fail("completions missing");
    for (const Completion& c : host->Completions()) s.Line("   <- %s", Describe(c).c_str());
    if (!s.Do(Command(kCmdStop, 16, kCodecH264, 104), 1, "STOP client 16") ||
        !s.Do(Command(kCmdStop, 17, kCodecH264, 105), 1, "STOP client 17"))
      return false;
  }
  s.Restart();  // client 7 again, its frames numbered as before

  s.Line("# the host's output buffer too small for an I frame, then the client goes on");
  uint32_t status = kOk;
  if (!s.Frame(10, kFrameI, src[0], 0, 1000, &status)) return false;
  if (!s.Frame(11, kFrameP, src[0])) return false;
  s.Line("# an output buffer outside the shared memory: refused, nothing written there, the client goes on");
  {
    AvcFrameBuffers b;
    if (!host->PutSource(src[0].yuv.data(), kWidth, kHeight, &b)) return s.Fail("source buffer");
    b.output = 0x7FF00000;
    uint32_t status = kOk;
    if (!s.Do(Encode(kClient, kCodecH264, 112, 12, kFrameP, host->CodedHeader(12), b), 1,
              "AVC_ENCODE frame 12 (P), output at 0x7ff00000", &status))
      return false;
  }
  if (!s.Frame(13, kFrameP, src[0])) return false;
  s.Line("# completion, flush, stop");
  if (!s.Do(Complete(kClient, kCodecH264, 20, 13, 0), 1, "COMPLETE frame 13") ||
      !s.Do(Flush(kClient, kCodecH264, 21), 1, "FLUSH with nothing in flight") ||
      !s.Do(Command(kCmdStop, kClient, kCodecH264, 22), 1, "STOP"))
    return false;
  s.Line("# a client without the micro-controllers: the transcoder gets no slice header");
  ConfigParams off = cp;
  off.mcpuEnable = 0;
  if (!s.Do(Config(9, kCodecH264, 30, off), 1, "CONFIG client 9: micro-controllers off") ||
      !s.Do(Init(9, kCodecH264, 31, ip), 1, "AVC_INIT"))
    return false;
  {
    AvcFrameBuffers b;
    if (!host->PutSource(src[0].yuv.data(), kWidth, kHeight, &b)) return s.Fail("source buffer");
    if (!s.Do(Encode(9, kCodecH264, 32, 0, kFrameIdr, host->CodedHeader(14), b), 1, "AVC_ENCODE frame 0 (IDR)"))
      return false;
  }
  s.Line("-> POWER_DOWN");
  if (!host->SendOnly(Command(kCmdPowerDown, 9, kCodecH264, 40))) return s.Fail("not sent");
  if (!host->WaitLog("kodo2: power down")) return s.Fail("the image did not shut down");
  s.Line("   the image shut down");
  return true;
}

// The HEVC stream: the image's VPS, SPS and PPS, then frames whose
// references, POCs and slice headers the image decides (rate control with
// fixed QPs), coded by the encoder block's pipe and two transcode engines,
// stitched and given their slice-segment headers with entry points; both
// decoders give every picture equal to its source.
bool RunHevcStream(std::string const& image, std::string* transcript) {
  constexpr uint32_t kClientHevc = 20;
  std::string& out = *transcript;
  Scratch dir;
  if (dir.dir.empty()) return false;
  const std::string scratch = dir.dir + "/hevc";
  std::vector<ffmpeg::Picture> src;
  auto host = Open(image, out, scratch, true, &src);
  if (!host) return false;
  Stream s(*host, out, scratch);

  HevcRecords records(kWidth, kHeight);
  InitParams ip;
  records.Into(&ip);
  ip.rateControlMode = 2;
  ip.fixedQp[0] = 30, ip.fixedQp[1] = 32, ip.fixedQp[2] = 34;
  ip.maxNumRefFrames = 2;
  ip.headerBuffer = host->HeaderBuffer();
  ip.headerBufferSize = EncoderHost::kHeaderBufferSize;
  EncoderHost::HevcBuffers(&ip);
  ConfigParams cp;
  if (!s.Do(Config(kClientHevc, kCodecHevc, 1, cp), 1, "CONFIG client 20 (HEVC): micro-controllers on") ||
      !s.Do(Init(kClientHevc, kCodecHevc, 2, ip), 1,
            "HEVC_INIT: CTB 32, PCM 8 to 32, wavefront rows, fixed QPs 30/32, the image's reference sets"))
    return false;
  // IDR P P I P P P I P P; frames 2 and 5 in two slices, the first of two
  // segments.
  const uint32_t types[10] = {kFrameIdr, kFrameP, kFrameP, kFrameI, kFrameP, kFrameP, kFrameP, kFrameI, kFrameP, kFrameP};
  const std::vector<uint8_t> twoSlices = {0, 0, 1};
  for (uint32_t i = 0; i < 10; ++i) {
    const bool split = i == 2 || i == 5;
    if (i == 8) {
      s.Line("-> the encoder block's next PIO DMA copy fails (the stitch falls back to the processor copy)");
      if (!host->FailNextDma()) return s.Fail("not sent");
    }
    if (!s.HevcFrame(kClientHevc, i, i, types[i], src[i], split ? twoSlices : std::vector<uint8_t>{}, split ? 1 : 0))
      return false;
    if (i == 0 && host->WaitLog("Stitched bitstreams during XC"))
      s.Line("   the image's log: \"Stitched bitstreams during XC\" (the stitching task's PIO DMA copies)");
    if (i == 8 && host->WaitLog("Issuing cancel dma command"))
      s.Line("   the image's log: \"Issuing cancel dma command\" (the task cancelled; the processor copied the rows)");
  }
  const uint32_t headerBytes = s.headerBits() / 8;
  std::vector<uint8_t> header = host->ReadMemory(ip.headerBuffer, headerBytes);
  s.Line("   header buffer: VPS, SPS and PPS, %u bytes: %s ...", headerBytes, Hex(header, 12).c_str());
  s.stream().insert(s.stream().begin(), header.begin(), header.end());

  std::string ffLog, deLog;
  const auto ff = ffmpeg::DecodeHevcStrict(s.stream(), kWidth, kHeight, scratch + "-ff", &ffLog);
  const auto de = ffmpeg::Dec265Decode(s.stream(), kWidth, kHeight, scratch + "-de", &deLog);
  s.Line("ffmpeg (slice threads, stopping at the first error): %zu bytes decode to %zu frames%s", s.stream().size(),
         ff.size(), ffLog.empty() ? ", without a message" : "; it said:");
  if (!ffLog.empty()) s.Line("%s", ffLog.c_str());
  s.Line("libde265: %zu frames%s", de.size(), deLog.empty() ? ", without a warning" : "; it said:");
  if (!deLog.empty()) s.Line("%s", deLog.c_str());
  if (ff.size() != 10 || de.size() != 10) return s.Fail("frames missing");
  bool same = true;
  for (uint32_t i = 0; i < 10; ++i) {
    const bool equal = ff[i].yuv == src[i].yuv && de[i].yuv == src[i].yuv;
    same = same && equal;
    s.Line("   frame %u: %s source frame %u in both", i, equal ? "equals" : "DIFFERS FROM", i);
  }
  if (!same) return s.Fail("decoded frames differ");

  // A further client: its configuration and initialisation (tags `tag`
  // and `tag` + 1), the header buffer afresh.
  auto newClient = [&](uint32_t client, uint32_t tag, InitParams p, const char* config, const char* init) {
    p.headerBuffer = host->HeaderBuffer();
    return s.Do(Config(client, kCodecHevc, tag, cp), 1, config) && s.Do(Init(client, kCodecHevc, tag + 1, p), 1, init);
  };
  s.Line("# a taller picture coded in two runs per frame (context height 8 rows of 16): the second run a slice of");
  s.Line("# its own from the restart row, its data at a multiple of 64 bytes, the padding ending the slice before");
  {
    constexpr uint32_t kTall = 320, kClientTall = 21;
    const std::vector<ffmpeg::Picture> tall = ffmpeg::TestSource("testsrc", kWidth, kTall, 3, scratch + "-tall");
    if (tall.size() != 3) return s.Fail("ffmpeg's test source");
    HevcRecords tallRecords(kWidth, kTall);
    InitParams ti = ip;
    tallRecords.Into(&ti);
    ti.perSliceNotify = 1;
    if (!newClient(kClientTall, 10, ti, "CONFIG client 21 (HEVC)", "HEVC_INIT: 160x320, a completion per part"))
      return false;
    s.Restart();
    for (uint32_t i = 0; i < 3; ++i)
      if (!s.HevcFrame(kClientTall, 20 + i, i, i == 0 ? kFrameIdr : kFrameP, tall[i], {}, 0, 0, 0, 8, 2)) return false;
    std::vector<uint8_t> th = host->ReadMemory(ti.headerBuffer, s.headerBits() / 8);
    s.stream().insert(s.stream().begin(), th.begin(), th.end());
    if (!s.BothDecodeTo(tall, "-tall")) return s.Fail("decoded frames differ");
    if (!s.Do(Command(kCmdStop, kClientTall, kCodecHevc, 12), 1, "STOP client 21")) return false;
  }
  s.Restart();

  // The host types the frames, then (a second client) leaves them to the
  // image's frame-type decider (type 5), which types them the same.
  for (const bool decide : {false, true}) {
  if (!decide) {
    s.Line("# B frames between their anchors, the image deciding references and POCs (fixed QPs): each B frame");
    s.Line("# coded after its later anchor, the earlier anchor in list 0 and the later one in list 1");
  } else {
    s.Line("# the same frames left to the image to type (type 5): its decider makes every second frame a B frame,");
    s.Line("# which waits for its anchor and is coded with both as before");
  }
  {
    const uint32_t kClientB = decide ? 25 : 23;
    HevcRecords bRecords(kWidth, kHeight);
    // The host's sets as the image's GOP table indexes them for one B
    // frame between anchors: a B frame at POC distance d from the IDR uses
    // set 3 (d 1), 5 (d 3) or 1, an anchor set d (up to 6) or 0.
    HevcGopSets(1, bRecords.rps.get());
    InitParams bi = ip;
    bRecords.Into(&bi);
    bi.bFrames = 1;
    if (!newClient(kClientB, decide ? 34 : 30, bi, decide ? "CONFIG client 25 (HEVC)" : "CONFIG client 23 (HEVC)",
                   decide ? "HEVC_INIT: one B frame between two anchors, frames typed by the image"
                          : "HEVC_INIT: one B frame between two anchors"))
      return false;
    s.Restart();
    if (!s.HevcFrame(kClientB, 40, 0, decide ? kFrameDecide : kFrameIdr, src[0])) return false;
    // Sent in display order: a B frame waits for its anchor, which comes
    // next; both complete then, the anchor first. Each frame has its own
    // source, output and slice-header buffers, since the B frame is coded
    // after the anchor was sent.
    for (uint32_t a = 2; a <= 6; a += 2) {
      struct Pending {
        uint32_t number, type, header;
        HevcFrameBuffers b;
      } pending[2] = {{a - 1, kFrameB, 0, {}}, {a, kFrameP, 0, {}}};
      for (uint32_t k = 0; k < 2; ++k) {
        Pending& p = pending[k];
        if (!host->PutHevcSource(src[p.number].yuv.data(), kWidth, kHeight, &p.b)) return s.Fail("source buffer");
        const uint32_t bytes = p.b.chroma - p.b.luma + p.b.chromaStride * (kHeight / 2);
        const uint32_t step = 0x40000 * (k + 1);
        uint8_t* from = host->process().Memory(p.b.luma, bytes);
        uint8_t* to = host->process().Memory(p.b.luma + step, bytes);
        if (!from || !to) return s.Fail("source buffer");
        std::memcpy(to, from, bytes);
        p.b.luma += step;
        p.b.chroma += step;
        p.b.output += step;
        p.b.outputSize = 0x40000;
        p.b.headerBuffers += 0x8000 * (k + 1);
        p.header = host->CodedHeader(41 + p.number);
      }
      for (uint32_t k = 0; k < 2; ++k) {
        const Pending& p = pending[k];
        char what[96];
        if (decide)
          std::snprintf(what, sizeof what, "HEVC_ENCODE frame %u (to be typed) %s", p.number,
                        k == 0 ? "typed B: waits for its anchor" : "typed P: the anchor, then the B frame");
        else
          std::snprintf(what, sizeof what, "HEVC_ENCODE frame %u %s", p.number,
                        k == 0 ? "(B): waits for its anchor" : "(P): the anchor, then the B frame");
        if (!s.Do(Encode(kClientB, kCodecHevc, 240 + p.number, p.number, decide ? kFrameDecide : p.type, p.header, p.b),
                  k == 0 ? 0 : 2, what))
          return false;
      }
      for (uint32_t k : {1u, 0u}) {
        const std::vector<uint8_t> coded = host->HevcCodedSlices(pending[k].header, pending[k].b);
        if (coded.empty()) return s.Fail("no slices recorded");
        const uint8_t* h = host->process().Memory(pending[k].header, kCodedHeaderSize);
        s.Line("   CODED_DATA_HDR: frame %u type %u, blocks intra %u skipped %u", Get32(h, kCodedFrameNumber),
               Get32(h, kCodedFrameType), Get32(h, 0), Get32(h, 12));
        s.stream().insert(s.stream().end(), coded.begin(), coded.end());
      }
    }
    std::vector<uint8_t> bh = host->ReadMemory(bi.headerBuffer, s.headerBits() / 8);
    s.stream().insert(s.stream().begin(), bh.begin(), bh.end());
    if (!s.BothDecodeTo({src.begin(), src.begin() + 7}, decide ? "-bd" : "-b")) return s.Fail("decoded frames differ");
    if (!s.Do(Command(kCmdStop, kClientB, kCodecHevc, decide ? 36 : 32), 1, decide ? "STOP client 25" : "STOP client 23"))
      return false;
  }
  s.Restart();
  }

  s.Line("# static areas (QP modulation, selection 2): the flags of frames 0, 2 and 4 go through the flag-buffer");
  s.Line("# queue to the task \"StaticAreaQpTask\"; reference frame 5 takes the group's map and lowers its QP");
  {
    constexpr uint32_t kClientStatic = 24;
    HevcRecords staticRecords(kWidth, kHeight);
    InitParams si = ip;
    staticRecords.Into(&si);
    si.qpModulation = 1;
    si.staticAreas = 2;
    if (!newClient(kClientStatic, 50, si, "CONFIG client 24 (HEVC)", "HEVC_INIT: QP modulation, static areas 2"))
      return false;
    s.Restart();
    // Each picture twice: the second one's CTUs are skipped, its blocks static.
    std::vector<ffmpeg::Picture> pictures;
    for (uint32_t i = 0; i < 8; ++i) pictures.push_back(src[i / 2]);
    for (uint32_t i = 0; i < 8; ++i) {
      if (!s.HevcFrame(kClientStatic, 60 + i, i, i == 0 ? kFrameIdr : kFrameP, pictures[i])) return false;
      if (i == 5 && host->WaitLog("IBDebug REFERENCE_LOWERDELTAQP SEND DOWN IB MAP"))
        s.Line("   the image's log: \"IBDebug REFERENCE_LOWERDELTAQP SEND DOWN IB MAP\" (the task's map of the group)");
    }
    std::vector<uint8_t> sh = host->ReadMemory(si.headerBuffer, s.headerBits() / 8);
    s.stream().insert(s.stream().begin(), sh.begin(), sh.end());
    if (!s.BothDecodeTo(pictures, "-static")) return s.Fail("decoded frames differ");
    if (!s.Do(Command(kCmdStop, kClientStatic, kCodecHevc, 52), 1, "STOP client 24")) return false;
  }
  s.Restart();

  s.Line("# a client that decides its frames itself (rate control off): its slice fields, the SPS set it names,");
  s.Line("# its two reconstruction buffers in turn as reference and output");
  {
    constexpr uint32_t kClientHost = 22;
    HevcRecords hostRecords(kWidth, kHeight);
    InitParams hi = ip;
    hostRecords.Into(&hi);
    hi.rateControlMode = 0;
    if (!newClient(kClientHost, 20, hi, "CONFIG client 22 (HEVC)", "HEVC_INIT: rate control off")) return false;
    s.Restart();
    const uint32_t plane = kWidth * kHeight;
    uint32_t headerBits = 0;
    const uint32_t buffers[2] = {uint32_t(EncoderHost::kHevcRecon), uint32_t(EncoderHost::kHevcRecon + EncoderHost::kHevcReconStep)};
    for (uint32_t i = 0; i < 5; ++i) {
      const bool intra = i == 0 || i == 3;
      HevcFrameBuffers b;
      if (!host->PutHevcSource(src[i].yuv.data(), kWidth, kHeight, &b)) return s.Fail("source buffer");
      const uint32_t header = host->CodedHeader(30 + i);
      Record r = Encode(kClientHost, kCodecHevc, 230 + i, i, i == 0 ? kFrameIdr : intra ? kFrameI : kFrameP, header, b);
      HevcHostPicture p;
      p.nalUnitType = i == 0 ? 20 : intra ? 21 : 1;
      p.sliceType = intra ? 2 : 0;
      p.poc = i;
      p.qpDelta = int32_t(i % 3) - 1;
      p.setIndex = 1;  // the previous picture
      if (!intra) {
        p.referenceLuma = buffers[(i - 1) % 2];
        p.referenceChroma = buffers[(i - 1) % 2] + plane;
      }
      p.reconLuma = buffers[i % 2];
      p.reconChroma = buffers[i % 2] + plane;
      PutHevcHostPicture(&r, p);
      char what[96];
      std::snprintf(what, sizeof what, "HEVC_ENCODE frame %u (%s), POC %u, QP delta %d, the host's buffers", i,
                    i == 0 ? "IDR" : intra ? "CRA" : "P", i, p.qpDelta);
      uint32_t status = kOk;
      if (!s.Do(r, 1, what, &status)) return false;
      if (status != kOk) return s.Fail("frame refused");
      const std::vector<uint8_t> coded = host->HevcCodedSlices(header, b);
      if (coded.empty()) return s.Fail("no slices recorded");
      s.stream().insert(s.stream().end(), coded.begin(), coded.end());
      headerBits = Get32(host->process().Memory(header, kCodedHeaderSize), 64);
    }
    std::vector<uint8_t> hh = host->ReadMemory(hi.headerBuffer, headerBits / 8);
    s.stream().insert(s.stream().begin(), hh.begin(), hh.end());
    if (!s.BothDecodeTo({src.begin(), src.begin() + 5}, "-host")) return s.Fail("decoded frames differ");
    if (!s.Do(Command(kCmdStop, kClientHost, kCodecHevc, 22), 1, "STOP client 22")) return false;
  }
  s.Restart();

  s.Line("# an output buffer too small for a PCM frame, one outside the shared memory; the client goes on");
  if (!s.HevcFrame(kClientHevc, 10, 10, kFrameI, src[0], {}, 0, 4096) ||
      !s.HevcFrame(kClientHevc, 11, 11, kFrameP, src[0], {}, 0, 0, 0x7FF00000) ||
      !s.HevcFrame(kClientHevc, 12, 12, kFrameI, src[0]))
    return false;
  s.Line("# a coded frame in flight when the host stops the client: the block holds its stages");
  {
    if (!host->HoldStages(true)) return s.Fail("the block's hold register");
    HevcFrameBuffers b;
    if (!host->PutHevcSource(src[1].yuv.data(), kWidth, kHeight, &b)) return s.Fail("source buffer");
    const uint32_t header = host->CodedHeader(13);
    if (!s.Do(Encode(kClientHevc, kCodecHevc, 213, 13, kFrameP, header, b), 0, "HEVC_ENCODE frame 13 (P), held") ||
        !s.Do(Command(kCmdStop, kClientHevc, kCodecHevc, 3), 2, "STOP: the frame in flight, then the stop"))
      return false;
    uint32_t frame = 0, type = 0;
    host->ReadCodedHeader(header, &frame, &type);
    s.Line("   CODED_DATA_HDR: frame %u, type %u", frame, type);
    if (!host->HoldStages(false)) return s.Fail("the block's hold register");
    s.Line("   the block released: its stages drain without the stopped client's controller");
  }
  s.Line("-> POWER_DOWN");
  if (!host->SendOnly(Command(kCmdPowerDown, kClientHevc, kCodecHevc, 4))) return s.Fail("not sent");
  if (!host->WaitLog("kodo2: power down")) return s.Fail("the image did not shut down");
  s.Line("   the image shut down");
  return true;
}

}  // namespace kodo2host
