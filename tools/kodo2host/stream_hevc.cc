// The HEVC stream end to end (RunHevcStream).
#include <cstdio>
#include <cstring>

#include "stream.h"

namespace kodo2host {
namespace {

using namespace streams;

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

constexpr uint32_t kClientHevc = 20;

// The HEVC stream's steps on one booted image, in the order they run:
// each appends its lines and fails when something did not come back as
// the protocol says.
struct HevcRun {
  HevcRun(EncoderHost& host_, std::string& out, std::string scratch_, const std::vector<ffmpeg::Picture>& src_)
      : host(&host_), s(host_, out, scratch_), scratch(std::move(scratch_)), src(src_) {
    records.Into(&ip);
    ip.rateControlMode = 2;
    ip.fixedQp[0] = 30, ip.fixedQp[1] = 32, ip.fixedQp[2] = 34;
    ip.maxNumRefFrames = 2;
    ip.headerBuffer = host->HeaderBuffer();
    ip.headerBufferSize = EncoderHost::kHeaderBufferSize;
    EncoderHost::HevcBuffers(&ip);
  }
  // A further client: its configuration and initialisation (tags `tag`
  // and `tag` + 1), the header buffer afresh.
  bool NewClient(uint32_t client, uint32_t tag, InitParams p, const char* config, const char* init) {
    p.headerBuffer = host->HeaderBuffer();
    return s.Do(Config(client, kCodecHevc, tag, cp), 1, config) && s.Do(Init(client, kCodecHevc, tag + 1, p), 1, init);
  }
  bool Group();                 // client 20's ten frames, decoded to their sources by both decoders
  bool Tall();                  // a taller picture in two runs per frame
  bool BFrames(bool decide);    // B frames between their anchors, typed by the host or by the image
  bool AnchorPair(uint32_t client, uint32_t anchor, bool decide);  // a B frame and the anchor after it
  bool StaticAreas();           // QP modulation with static areas
  bool HostDecides();           // a client that decides its frames itself
  bool HostErrors();            // output buffers too small and outside the shared memory
  bool InFlight();              // a frame in flight when the host stops the client, power down

  EncoderHost* host;
  Stream s;
  const std::string scratch;
  const std::vector<ffmpeg::Picture>& src;
  HevcRecords records{kWidth, kHeight};
  InitParams ip;
  ConfigParams cp;
};

}  // namespace

bool HevcRun::Group() {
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
  return true;
}

bool HevcRun::Tall() {
  s.Line("# a taller picture coded in two runs per frame (context height 8 rows of 16): the second run a slice of");
  s.Line("# its own from the restart row, its data at a multiple of 64 bytes, the padding ending the slice before");
  constexpr uint32_t kTall = 320, kClientTall = 21;
  const std::vector<ffmpeg::Picture> tall = ffmpeg::TestSource("testsrc", kWidth, kTall, 3, scratch + "-tall");
  if (tall.size() != 3) return s.Fail("ffmpeg's test source");
  HevcRecords tallRecords(kWidth, kTall);
  InitParams ti = ip;
  tallRecords.Into(&ti);
  ti.perSliceNotify = 1;
  if (!NewClient(kClientTall, 10, ti, "CONFIG client 21 (HEVC)", "HEVC_INIT: 160x320, a completion per part"))
    return false;
  s.Restart();
  for (uint32_t i = 0; i < 3; ++i)
    if (!s.HevcFrame(kClientTall, 20 + i, i, i == 0 ? kFrameIdr : kFrameP, tall[i], {}, 0, 0, 0, 8, 2)) return false;
  std::vector<uint8_t> th = host->ReadMemory(ti.headerBuffer, s.headerBits() / 8);
  s.stream().insert(s.stream().begin(), th.begin(), th.end());
  if (!s.BothDecodeTo(tall, "-tall")) return s.Fail("decoded frames differ");
  if (!s.Do(Command(kCmdStop, kClientTall, kCodecHevc, 12), 1, "STOP client 21")) return false;
  s.Restart();
  return true;
}

// The host types the frames, or (a second client) leaves them to the
// image's frame-type decider (type 5), which types them the same.
bool HevcRun::BFrames(bool decide) {
  if (!decide) {
    s.Line("# B frames between their anchors, the image deciding references and POCs (fixed QPs): each B frame");
    s.Line("# coded after its later anchor, the earlier anchor in list 0 and the later one in list 1");
  } else {
    s.Line("# the same frames left to the image to type (type 5): its decider makes every second frame a B frame,");
    s.Line("# which waits for its anchor and is coded with both as before");
  }
  const uint32_t kClientB = decide ? 25 : 23;
  HevcRecords bRecords(kWidth, kHeight);
  // The host's sets as the image's GOP table indexes them for one B
  // frame between anchors: a B frame at POC distance d from the IDR uses
  // set 3 (d 1), 5 (d 3) or 1, an anchor set d (up to 6) or 0.
  HevcGopSets(1, bRecords.rps.get());
  InitParams bi = ip;
  bRecords.Into(&bi);
  bi.bFrames = 1;
  if (!NewClient(kClientB, decide ? 34 : 30, bi, decide ? "CONFIG client 25 (HEVC)" : "CONFIG client 23 (HEVC)",
                 decide ? "HEVC_INIT: one B frame between two anchors, frames typed by the image"
                        : "HEVC_INIT: one B frame between two anchors"))
    return false;
  s.Restart();
  if (!s.HevcFrame(kClientB, 40, 0, decide ? kFrameDecide : kFrameIdr, src[0])) return false;
  for (uint32_t anchor = 2; anchor <= 6; anchor += 2)
    if (!AnchorPair(kClientB, anchor, decide)) return false;
  std::vector<uint8_t> bh = host->ReadMemory(bi.headerBuffer, s.headerBits() / 8);
  s.stream().insert(s.stream().begin(), bh.begin(), bh.end());
  if (!s.BothDecodeTo({src.begin(), src.begin() + 7}, decide ? "-bd" : "-b")) return s.Fail("decoded frames differ");
  if (!s.Do(Command(kCmdStop, kClientB, kCodecHevc, decide ? 36 : 32), 1, decide ? "STOP client 25" : "STOP client 23"))
    return false;
  s.Restart();
  return true;
}

bool HevcRun::AnchorPair(uint32_t client, uint32_t anchor, bool decide) {
  // Sent in display order: a B frame waits for its anchor, which comes
  // next; both complete then, the anchor first. Each frame has its own
  // source, output and slice-header buffers, since the B frame is coded
  // after the anchor was sent.
  struct Pending {
    uint32_t number, type, header;
    HevcFrameBuffers b;
  } pending[2] = {{anchor - 1, kFrameB, 0, {}}, {anchor, kFrameP, 0, {}}};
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
    if (!s.Do(Encode(client, kCodecHevc, 240 + p.number, p.number, decide ? kFrameDecide : p.type, p.header, p.b),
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
  return true;
}

bool HevcRun::StaticAreas() {
  s.Line("# static areas (QP modulation, selection 2): the flags of frames 0, 2 and 4 go through the flag-buffer");
  s.Line("# queue to the task \"StaticAreaQpTask\"; reference frame 5 takes the group's map and lowers its QP");
  constexpr uint32_t kClientStatic = 24;
  HevcRecords staticRecords(kWidth, kHeight);
  InitParams si = ip;
  staticRecords.Into(&si);
  si.qpModulation = 1;
  si.staticAreas = 2;
  if (!NewClient(kClientStatic, 50, si, "CONFIG client 24 (HEVC)", "HEVC_INIT: QP modulation, static areas 2"))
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
  s.Restart();
  return true;
}

bool HevcRun::HostDecides() {
  s.Line("# a client that decides its frames itself (rate control off): its slice fields, the SPS set it names,");
  s.Line("# its two reconstruction buffers in turn as reference and output");
  constexpr uint32_t kClientHost = 22;
  HevcRecords hostRecords(kWidth, kHeight);
  InitParams hi = ip;
  hostRecords.Into(&hi);
  hi.rateControlMode = 0;
  if (!NewClient(kClientHost, 20, hi, "CONFIG client 22 (HEVC)", "HEVC_INIT: rate control off")) return false;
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
  s.Restart();
  return true;
}

bool HevcRun::HostErrors() {
  s.Line("# an output buffer too small for a PCM frame, one outside the shared memory; the client goes on");
  return s.HevcFrame(kClientHevc, 10, 10, kFrameI, src[0], {}, 0, 4096) &&
         s.HevcFrame(kClientHevc, 11, 11, kFrameP, src[0], {}, 0, 0, 0x7FF00000) &&
         s.HevcFrame(kClientHevc, 12, 12, kFrameI, src[0]);
}

bool HevcRun::InFlight() {
  s.Line("# a coded frame in flight when the host stops the client: the block holds its stages");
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
  s.Line("-> POWER_DOWN");
  if (!host->SendOnly(Command(kCmdPowerDown, kClientHevc, kCodecHevc, 4))) return s.Fail("not sent");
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
  return OpenAndRun<HevcRun>(image, *transcript, "/hevc", true, [](HevcRun& run) {
    return run.Group() && run.Tall() && run.BFrames(false) && run.BFrames(true) && run.StaticAreas() &&
           run.HostDecides() && run.HostErrors() && run.InFlight();
  });
}

}  // namespace kodo2host
