// The H.264 stream end to end (RunStream), and what both stream runs share.
#include "stream.h"

#include <cstdio>
#include <cstring>

namespace kodo2host {
namespace streams {

// Stops at the shorter of `n` and the vector, so a large `n` simply gives the whole buffer and an
// empty vector gives an empty string. The bytes 0x00 0x67 come out as "00 67", with no space at
// either end.
std::string Hex(const std::vector<uint8_t>& b, size_t n) {
  std::string s;
  for (size_t i = 0; i < b.size() && i < n; ++i) {
    char t[4];
    std::snprintf(t, sizeof t, "%02x", b[i]);
    s.append(i ? " " : "").append(t);
  }
  return s;
}

// Launches the image; with `decoders` (ffmpeg, and libde265 too when
// `hevc`), ten frames of ffmpeg's test source in *src, then boots it.
// Null (with the reason in the transcript) when something is missing.
std::unique_ptr<EncoderHost> Open(std::string const& image, std::string& out, const std::string& scratch, bool hevc,
                                  std::vector<ffmpeg::Picture>* src) {
  // Outlives the checks below on purpose: when Boot fails, `missing` points into this string's
  // buffer, so the string must stay unchanged until the line is written.
  std::string error;
  auto host = EncoderHost::Launch(image, &error);
  if (!host) {
    out += "!! " + error + "\n";
    return nullptr;
  }
  // dec265 is asked for only on the HEVC run, so an H.264 run works on a machine that has ffmpeg
  // alone.
  const char* missing = !ffmpeg::HaveFfmpeg()           ? "ffmpeg is not installed (scripts/setup.sh installs it)"
                        : hevc && !ffmpeg::HaveDec265() ? "libde265-dec265 is not installed (scripts/setup.sh installs it)"
                                                        : nullptr;
  if (!missing) {
    *src = ffmpeg::TestSource("testsrc", kWidth, kHeight, 10, scratch);
    // The steps index this vector by fixed numbers up to 9, so a short source counts as missing
    // instead of being passed on.
    if (src->size() != 10) missing = "ffmpeg's test source";
  }
  // Boot comes last and only when nothing else is missing. A launched host that is not returned is
  // destroyed with the unique_ptr.
  if (!missing && !host->Boot(&error)) missing = error.c_str();
  if (missing) {
    AppendLine(out, "!! %s", missing);
    return nullptr;
  }
  AppendLine(out, "boot: \"KODO\" serves \"IO\" and \"IO_T2H\"; source: ten %ux%u frames of ffmpeg's testsrc", kWidth,
             kHeight);
  return host;
}

}  // namespace streams

using namespace streams;

namespace {

// The H.264 stream's steps on one booted image, in the order they run:
// each appends its lines and fails when something did not come back as
// the protocol says.
struct AvcRun {
  // `s` copies or reads `scratch_` before `scratch` moves from it, because members are initialised
  // in the order they are declared, not in the order of this list. Declaring `scratch` ahead of
  // `s` would hand the stream a moved-from string.
  AvcRun(EncoderHost& host_, std::string& out, std::string scratch_, const std::vector<ffmpeg::Picture>& src_)
      : host(&host_), s(host_, out, scratch_), scratch(std::move(scratch_)), src(src_) {
    MainProfileRecords(kWidth, kHeight, &sps, &pps);
    ip.width = kWidth;
    ip.height = kHeight;
    ip.rateControlMode = 2;
    ip.intraOff = 1;
    ip.sps = &sps;
    ip.pps = &pps;
    ip.headerBuffer = host->HeaderBuffer();
    ip.headerBufferSize = EncoderHost::kHeaderBufferSize;
  }
  bool Group();        // client 7's ten frames, decoded to their sources
  bool HeaderMode();   // the image writes each slice's header; a row map
  bool RateControl();  // its QPs in the slice headers
  bool TypedFrames();  // frame types left to the encoder
  bool BFrames();      // B frames between two I frames
  bool Bands();        // frames in bands of rows, the same stream as one run
  bool Priorities();   // two priorities while the block holds its stages
  bool HostErrors();   // output buffers too small and outside the shared memory
  bool Finish();       // completion, flush, stop, a client without the micro-controllers, power down

  EncoderHost* host;
  Stream s;
  const std::string scratch;
  // A reference, so the source frames must outlive the run.
  const std::vector<ffmpeg::Picture>& src;
  ConfigParams cp;
  // `ip` holds pointers to this record and the next, and so does each copy of `ip` that leaves
  // them alone. A copied or moved AvcRun would still point at the records of the old object.
  davev_syntax::H264SequenceHeaderParams sps;
  davev_syntax::H264PictureHeaderParams pps;
  InitParams ip;
};

}  // namespace

// Codes ten frames, puts the parameter sets in front of their slices, decodes the result and
// compares each frame. Client 7 is left running, because HostErrors goes on with it and only
// Finish stops it.
bool AvcRun::Group() {
  if (!s.Do(Config(kClient, kCodecH264, 1, cp), 1, "CONFIG client 7: micro-controllers on, stages overlapped") ||
      !s.Do(Init(kClient, kCodecH264, 2, ip), 1, "AVC_INIT: Main profile, CAVLC, fixed QPs, intra modes off (I_PCM)"))
    return false;
  // The group: IDR, P, P, I, P (slices of two rows), P, I (slices of two
  // rows), P, P, P.
  struct Step {
    // Zero leaves the frame undivided by this setting; 20 macroblocks are two rows, since a
    // 160-pixel row holds ten.
    uint32_t type, mbsPerSlice;
  } steps[10] = {{kFrameIdr, 0}, {kFrameP, 0}, {kFrameP, 0},  {kFrameI, 0}, {kFrameP, 20},
                 {kFrameP, 0},   {kFrameI, 20}, {kFrameP, 0}, {kFrameP, 0}, {kFrameP, 0}};
  // Every frame is fed its own source picture, P frames too, though a skipped P frame shows its
  // reference again when decoded.
  for (uint32_t i = 0; i < 10; ++i)
    if (!s.Frame(i, steps[i].type, src[i], steps[i].mbsPerSlice)) return false;
  // The parameter sets first, as long as the CODED_DATA_HDRs say.
  const uint32_t headerBytes = s.headerBits() / 8;
  std::vector<uint8_t> header = host->ReadMemory(ip.headerBuffer, headerBytes);
  s.Line("   header buffer: SPS and PPS, %u bytes: %s", headerBytes, Hex(header, headerBytes).c_str());
  // A decoder needs the SPS and PPS before the first slice, but their length is read only once the
  // frames are coded, so they are inserted at the front afterwards.
  s.stream().insert(s.stream().begin(), header.begin(), header.end());

  std::string log;
  const std::vector<ffmpeg::Picture> decoded = ffmpeg::Decode(s.stream(), kWidth, kHeight, scratch, &log);
  s.Line("ffmpeg: the assembled stream (%zu bytes) decodes to %zu frames%s", s.stream().size(), decoded.size(),
         log.empty() ? ", without a message" : "; it said:");
  if (!log.empty()) s.Line("%s", log.c_str());
  // Must come before the loop, which indexes ten decoded frames.
  if (decoded.size() != 10) return s.Fail("frames missing");
  // Index of the latest intra frame, which is what the P frames after it must look like. For the
  // types above, the expected sources are 0 0 0 3 3 3 6 6 6 6.
  uint32_t reference = 0;
  bool same = true;
  for (uint32_t i = 0; i < 10; ++i) {
    const bool intra = steps[i].type != kFrameP;
    const uint32_t want = intra ? i : reference;
    const bool equal = decoded[i].yuv == src[want].yuv;
    // Collects the verdict without leaving the loop, so the transcript lists all ten frames even
    // when an early one differs.
    same = same && equal;
    s.Line("   frame %u: %s source frame %u%s", i, equal ? "equals" : "DIFFERS FROM", want,
           intra ? " (I_PCM)" : " (skipped: its reference)");
    if (intra) reference = i;
  }
  if (!same) return s.Fail("decoded frames differ");
  return true;
}

// Runs a second client with its own copy of the init parameters, so `ip` stays as the later steps
// expect it.
bool AvcRun::HeaderMode() {
  s.Line("# CAVLC header mode: the image writes each slice's header; a three-slice row map");
  InitParams hm = ip;
  hm.cavlcHeaderMode = 1;
  hm.headerBuffer = host->HeaderBuffer();
  if (!s.Do(Config(8, kCodecH264, 50, cp), 1, "CONFIG client 8") ||
      !s.Do(Init(8, kCodecH264, 51, hm), 1, "AVC_INIT: CAVLC header mode"))
    return false;
  // The decode below must give exactly four frames, so the previous client's slices have to be
  // gone before this client's are gathered.
  s.Restart();
  // One entry per macroblock row, holding the number of its slice: six rows make three slices of
  // two rows. Only the first two frames use the map.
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
  // A wrong frame count skips the loop, so `d2` is not indexed past its end. The loop also ends at
  // the first frame that differs.
  bool same2 = d2.size() == 4;
  for (uint32_t i = 0; same2 && i < 4; ++i) {
    const bool equal = d2[i].yuv == src[want[i]].yuv;
    same2 = same2 && equal;
    s.Line("   frame %u: %s source frame %u", 20 + i, equal ? "equals" : "DIFFERS FROM", want[i]);
  }
  if (!same2) return s.Fail("decoded frames differ");
  if (!s.Do(Command(kCmdStop, 8, kCodecH264, 52), 1, "STOP client 8")) return false;
  return true;
}

// Checks that rate control changes the QPs written in the slice headers but not the pictures:
// I_PCM samples are not quantised and skipped macroblocks carry no residual.
bool AvcRun::RateControl() {
  s.Line("# rate control on (1 Mbit/s, 30 fps): its QPs in the slice headers, the frames decode the same");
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
  // A slice's QP is 26 plus pic_init_qp_minus26 from the PPS plus the slice's own slice_qp_delta.
  // With 4 and -2 that is 30 - 2 = 28. The PPS has to precede the slices in the trace, which the
  // insertion above ensures.
  int init = 26;
  for (const ffmpeg::TraceSection& t : ffmpeg::TraceHeaders(s.stream(), scratch + "-rc")) {
    if (t.title == "Picture Parameter Set") init = 26 + std::atoi(t.Value("pic_init_qp_minus26").c_str());
    if (t.title == "Slice Header")
      qps.append(qps.empty() ? "" : " ").append(std::to_string(init + std::atoi(t.Value("slice_qp_delta").c_str())));
  }
  s.Line("   slice QPs: %s", qps.c_str());
  // The rate control's lines reach the image's log through its
  // "RateControl" object, with the QP it gave the IDR.
  char given[32];
  // atoi stops at the first space, so this takes the first slice's QP, that of the IDR. A list
  // starting "28 30" gives "got the qp:0000001c".
  std::snprintf(given, sizeof given, "got the qp:%08x\n", unsigned(std::atoi(qps.c_str())));
  const bool logged = host->WaitLog("+ CRateControl::RateControl: thread id:") && host->WaitLog(given);
  s.Line("   the image's log: the rate control's lines, \"got the qp:%08x\" for the IDR%s",
         unsigned(std::atoi(qps.c_str())), logged ? "" : " MISSING");
  std::string log3;
  const std::vector<ffmpeg::Picture> d3 = ffmpeg::Decode(s.stream(), kWidth, kHeight, scratch + "-rc", &log3);
  const uint32_t want[6] = {0, 0, 0, 3, 3, 3};
  // Any message from ffmpeg fails this step as well, not only a wrong count or picture.
  bool same3 = d3.size() == 6 && log3.empty();
  for (uint32_t i = 0; same3 && i < 6; ++i) same3 = d3[i].yuv == src[want[i]].yuv;
  s.Line("ffmpeg: %zu frames, %s", d3.size(), same3 ? "I frames equal their source, P frames their reference" : "WRONG");
  if (!same3) return s.Fail("decoded frames differ");
  if (!s.Do(Command(kCmdStop, 11, kCodecH264, 62), 1, "STOP client 11")) return false;
  return true;
}

// The caller names no frame types, so the decoded pictures are what shows where the encoder placed
// its IDRs.
bool AvcRun::TypedFrames() {
  s.Line("# frame types left to the encoder (type 5), an IDR every 4 frames");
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
  // With a period of 4, frames 0 and 4 are IDRs. Frames 1 to 3 repeat source 0 and frame 5 repeats
  // source 4.
  const uint32_t want[6] = {0, 0, 0, 0, 4, 4};
  bool same4 = d4.size() == 6 && log4.empty();
  for (uint32_t i = 0; same4 && i < 6; ++i) same4 = d4[i].yuv == src[want[i]].yuv;
  s.Line("ffmpeg: %zu frames, %s", d4.size(), same4 ? "each IDR equal to its source, each P to its reference" : "WRONG");
  if (!same4) return s.Fail("decoded frames differ");
  if (!s.Do(Command(kCmdStop, 12, kCodecH264, 72), 1, "STOP client 12")) return false;
  return true;
}

// Sends B1, B2 and I3 in display order, then gathers them in coding order. It works below
// Stream::Frame for these three, because no B frame completes until the later anchor has been
// sent.
bool AvcRun::BFrames() {
  s.Line("# B frames between two I frames: coded after their anchor, decoded as the average of both");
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
  // One upload serves all three frames, since only the anchor's picture is read.
  if (!host->PutSource(src[3].yuv.data(), kWidth, kHeight, &source)) return s.Fail("source buffer");
  for (uint32_t i = 0; i < 3; ++i) {
    Pending& p = pending[i];
    p.number = i + 1;
    p.type = i < 2 ? kFrameB : kFrameI;
    p.header = host->CodedHeader(2 + i);
    p.buffers = source;
    // The outputs lie 0x100000 bytes apart, each exactly that long, so they do not overlap: the
    // third starts at +0x200000. All three are outstanding together and are read only after the
    // last has completed, so a shared buffer would lose slices.
    p.buffers.output = source.output + 0x100000 * i;
    p.buffers.outputSize = 0x100000;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    const Pending& p = pending[i];
    char what[64];
    std::snprintf(what, sizeof what, "AVC_ENCODE frame %u (%s)%s", p.number, p.type == kFrameB ? "B" : "I",
                  p.type == kFrameB ? ": waits for its anchor" : ": the anchor, then the B frames");
    // The B commands expect no completion. The anchor expects three, its own and those of the two
    // waiting B frames.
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
  // Bi-prediction with equal weights rounds halves up: samples 16 and 19 give (16 + 19 + 1) >> 1 =
  // 18. The sum is computed as int, so two bytes cannot overflow it.
  for (size_t i = 0; i < average.size(); ++i) average[i] = uint8_t((src[0].yuv[i] + src[3].yuv[i] + 1) >> 1);
  // The size test comes first and guards the four indexed frames. ffmpeg returns display order, so
  // the anchor is last here although it was coded second.
  bool same5 = d5.size() == 4 && log5.empty() && d5[0].yuv == src[0].yuv && d5[1].yuv == average &&
               d5[2].yuv == average && d5[3].yuv == src[3].yuv;
  s.Line("ffmpeg: %zu frames in display order, %s", d5.size(),
         same5 ? "I0, two B frames equal to the average of I0 and I3, I3" : "WRONG");
  if (!log5.empty()) s.Line("%s", log5.c_str());
  if (!same5) return s.Fail("decoded frames differ");
  if (!s.Do(Command(kCmdStop, 13, kCodecH264, 82), 1, "STOP client 13")) return false;
  return true;
}

// Codes the same three frames twice, once in bands and once whole, and requires identical bytes.
// Only the banded stream is decoded, since equality covers the other.
bool AvcRun::Bands() {
  s.Line("# a 160x320 client whose frames go in bands of rows (context height 8: rows 0-7, then 8-19); the");
  s.Line("# same frames in one run, with two slices at the same rows, give the same stream once the host strips");
  s.Line("# the alignment bytes");
  constexpr uint32_t kTall = 320;
  const std::vector<ffmpeg::Picture> tall = ffmpeg::TestSource("testsrc", kWidth, kTall, 3, scratch + "-tall");
  if (tall.size() != 3) return s.Fail("ffmpeg's test source");
  // `ti` points at these records, so they have to live through both passes. The shared ones
  // describe a picture of another height.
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
  // Twenty macroblock rows, 320 / 16. Rows 0 to 7 keep slice 0 and rows 8 to 19 get slice 1, the
  // same split the bands make, without which the two streams could not match.
  uint8_t map[kTall / 16] = {};
  for (uint32_t r = 8; r < kTall / 16; ++r) map[r] = 1;
  std::vector<uint8_t> streams[2];
  // Pass 0 is client 14 with frames from 60 and commands from 90; pass 1 is client 15 with frames
  // from 70 and commands from 95. The factors 10 and 5 keep the two ranges apart.
  for (uint32_t pass = 0; pass < 2; ++pass) {
    const uint32_t client = 14 + pass;
    char config[32];
    std::snprintf(config, sizeof config, "CONFIG client %u", client);
    if (!s.Do(Config(client, kCodecH264, 90 + 5 * pass, cp), 1, config) ||
        !s.Do(Init(client, kCodecH264, 91 + 5 * pass, ti), 1,
              pass == 0 ? "AVC_INIT: 160x320, frames in bands" : "AVC_INIT: 160x320, frames in one run"))
      return false;
    s.Restart(60 + 10 * pass);
    // The banded pass gives a height of 8 rows and no map; the other gives the map and a height of
    // 0.
    for (uint32_t i = 0; i < 3; ++i)
      if (!s.Frame(60 + 10 * pass + i, types[i], tall[i], 0, 0, nullptr, pass == 0 ? nullptr : map, client,
                   pass == 0 ? 8 : 0, "two slices by the row map"))
        return false;
    std::vector<uint8_t> header6 = host->ReadMemory(ti.headerBuffer, s.headerBits() / 8);
    s.stream().insert(s.stream().begin(), header6.begin(), header6.end());
    // Copied out because the next pass restarts the shared stream. The parameter sets are already
    // in front, so the comparison covers them too.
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
  return true;
}

// Queues seven frames from two clients while nothing can finish, then releases the block and
// prints the completions.
bool AvcRun::Priorities() {
  s.Line("# two priorities: while the block holds its stages, client 16 (priority 0) sends an IDR and four P");
  s.Line("# frames, then client 17 (priority 5) an IDR and a P frame; released, the frame in flight ends first,");
  s.Line("# then the higher priority's frames, then the rest");
  InitParams lo = ip, hi = ip;
  lo.headerBuffer = hi.headerBuffer = host->HeaderBuffer();
  hi.priority = 5;
  if (!s.Do(Config(16, kCodecH264, 100, cp), 1, "CONFIG client 16") ||
      !s.Do(Init(16, kCodecH264, 101, lo), 1, "AVC_INIT: priority 0") ||
      !s.Do(Config(17, kCodecH264, 102, cp), 1, "CONFIG client 17") ||
      !s.Do(Init(17, kCodecH264, 103, hi), 1, "AVC_INIT: priority 5"))
    return false;
  // All seven frames share this source and output buffer. That does no harm here, as the step
  // looks at completions and never reads the coded data.
  AvcFrameBuffers b;
  if (!host->PutSource(src[0].yuv.data(), kWidth, kHeight, &b)) return s.Fail("source buffer");
  // The hold must be in place before the first encode command, or a frame could complete while the
  // commands below expect none.
  if (!host->HoldStages(true)) return s.Fail("the block's hold register");
  struct Sent {
    uint32_t client, frame;
  } sent[7] = {{16, 0}, {16, 1}, {16, 2}, {16, 3}, {16, 4}, {17, 0}, {17, 1}};
  for (uint32_t k = 0; k < 7; ++k) {
    const Sent& e = sent[k];
    char what[64];
    // Each frame gets a coded header of its own, 20 to 26, although the buffers are shared.
    std::snprintf(what, sizeof what, "AVC_ENCODE client %u frame %u (%s)", e.client, e.frame, e.frame ? "P" : "IDR");
    if (!s.Do(Encode(e.client, kCodecH264, 200 + k, e.frame, e.frame ? kFrameP : kFrameIdr, host->CodedHeader(20 + k), b),
              0, what))
      return false;
  }
  if (!host->HoldStages(false)) return s.Fail("the block's hold register");
  s.Line("   the block released:");
  // All seven completions must be in before they are listed and before the STOP commands are sent.
  if (!host->Wait(7)) return s.Fail("completions missing");
  for (const Completion& c : host->Completions()) s.Line("   <- %s", Describe(c).c_str());
  if (!s.Do(Command(kCmdStop, 16, kCodecH264, 104), 1, "STOP client 16") ||
      !s.Do(Command(kCmdStop, 17, kCodecH264, 105), 1, "STOP client 17"))
    return false;
  return true;
}

// Takes up client 7 where Group left it, at frame 10, and follows each bad output buffer with a
// normal P frame to show that the client still works.
bool AvcRun::HostErrors() {
  s.Restart();  // client 7 again, its frames numbered as before
  s.Line("# the host's output buffer too small for an I frame, then the client goes on");
  uint32_t status = kOk;
  // An I_PCM macroblock holds 384 bytes of samples, so 1000 bytes do not have room for even three
  // of them.
  if (!s.Frame(10, kFrameI, src[0], 0, 1000, &status)) return false;
  if (!s.Frame(11, kFrameP, src[0])) return false;
  s.Line("# an output buffer outside the shared memory: refused, nothing written there, the client goes on");
  {
    AvcFrameBuffers b;
    if (!host->PutSource(src[0].yuv.data(), kWidth, kHeight, &b)) return s.Fail("source buffer");
    // Set after PutSource has filled in the buffers, so the source stays valid and the output
    // address alone is bad.
    b.output = 0x7FF00000;
    uint32_t status = kOk;
    // A refused frame is still answered, so one completion is expected here too.
    if (!s.Do(Encode(kClient, kCodecH264, 112, 12, kFrameP, host->CodedHeader(12), b), 1,
              "AVC_ENCODE frame 12 (P), output at 0x7ff00000", &status))
      return false;
  }
  // Finish asks for the completion of this frame by its number, 13, so a change here has to be
  // made there as well.
  if (!s.Frame(13, kFrameP, src[0])) return false;
  return true;
}

// Must be the last step, because it powers the image down. It also ends client 7, which Group
// opened.
bool AvcRun::Finish() {
  s.Line("# completion, flush, stop");
  if (!s.Do(Complete(kClient, kCodecH264, 20, 13, 0), 1, "COMPLETE frame 13") ||
      !s.Do(Flush(kClient, kCodecH264, 21), 1, "FLUSH with nothing in flight") ||
      !s.Do(Command(kCmdStop, kClient, kCodecH264, 22), 1, "STOP"))
    return false;
  s.Line("# a client without the micro-controllers: the transcoder gets no slice header");
  // A copy, so that `cp` keeps the micro-controllers on.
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
  // Sent without waiting for a completion; the image's log line is taken as the sign that the
  // command worked.
  if (!host->SendOnly(Command(kCmdPowerDown, 9, kCodecH264, 40))) return s.Fail("not sent");
  if (!host->WaitLog("kodo2: power down")) return s.Fail("the image did not shut down");
  s.Line("   the image shut down");
  return true;
}

// Calls the steps through member pointers and stops at the first that fails. Their order matters:
// HostErrors needs the client Group opened, and Finish ends the image. `transcript` is
// dereferenced at once and must not be null.
bool RunStream(std::string const& image, std::string* transcript) {
  return OpenAndRun<AvcRun>(image, *transcript, "/stream", false, [](AvcRun& run) {
    for (bool (AvcRun::*step)() : {&AvcRun::Group, &AvcRun::HeaderMode, &AvcRun::RateControl, &AvcRun::TypedFrames,
                                   &AvcRun::BFrames, &AvcRun::Bands, &AvcRun::Priorities, &AvcRun::HostErrors,
                                   &AvcRun::Finish})
      if (!(run.*step)()) return false;
    return true;
  });
}

}  // namespace kodo2host
