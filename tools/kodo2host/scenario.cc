/*
 * Runs the encoder host protocol against one booted image and writes both sides of the exchange to
 * a text transcript. Protocol offers a table of named steps over a shared Impl; a step builds
 * records and passes them to Script, which sends them, checks the acknowledgements and prints the
 * completions. The first step to run boots the image, so Use has to name it before that. Clients
 * outlive the step that registers them: Client configures client 7, and InFlight stops it and
 * configures client 8, which the later H.264 steps use. Play sends a parsed scenario file through
 * the same Script.
 */
#include "scenario.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/encoder/encoder_host.h"

namespace kodo2host {

// Keeps at most 511 characters of the formatted text, then adds the newline, so a line that is cut
// still ends as a line.
void AppendLine(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
  out += "\n";
}

namespace {

using namespace host::encoder;
using namespace davev;

const char* CommandName(uint32_t id) {
  static const char* const kNames[] = {"id 0",   "CONFIG", "START",  "TRACE",    "AVC_INIT", "HEVC_INIT",
                                       "AVC_ENCODE", "HEVC_ENCODE", "FLUSH", "STOP", "COMPLETE", "POWER_DOWN"};
  // The id is the index into kNames, so the table's order is the protocol's numbering; 12 is the
  // first id past it.
  return id < 12 ? kNames[id] : "unknown id";
}

class Script {
 public:
  Script(EncoderHost& host, std::string& out) : host_(host), out_(out) {}

  // Sends, prints the acknowledgement and the `n` completions that follow.
  bool Do(const Record& r, size_t n, const char* note = nullptr, uint32_t size = 0) {
    // Passing means that the acknowledgement and `n` completions came. A completion's error is not
    // looked at, so a refusal counts like a success and shows only in the printed text. With `n` 0
    // the step does not insist on silence: whatever has come is still printed.
    return Send(r, note, size) && Await(n);
  }
  // Sends and prints the acknowledgement, which must be the record's own.
  bool Send(const Record& r, const char* note = nullptr, uint32_t size = 0) {
    // The id is read back from the record's bytes, so the printed line and the check of the
    // acknowledgement both follow what is really sent.
    uint32_t id = Get16(r.bytes.data(), kOffId);
    Line("-> %s client %u tag %u (%u bytes)%s%s", CommandName(id), Get32(r.bytes.data(), kOffClient),
         Get32(r.bytes.data(), kOffTag), size ? size : r.Size(), note ? ": " : "", note ? note : "");
    EncoderHost::Ack ack;
    // A `size` other than 0 replaces the record's own length, which is how HostErrors sends a
    // config as 40 bytes; 0 stands for r.Size().
    if (!host_.Send(r, &ack, size)) return Fail(host_.lastError().c_str());
    // Both id and tag must match, so two records of one kind are told apart by their tags.
    if (ack.id != id || ack.tag != Get32(r.bytes.data(), kOffTag)) return Fail("acknowledgement of another record");
    Line("   ack: its own record, %u bytes", ack.size);
    return true;
  }
  // Waits for `n` completions and prints every one that came; answers()
  // then holds their text.
  bool Await(size_t n) {
    if (!host_.Wait(n)) return Fail("completions missing");
    // Only the last wait's text is kept, and that is what a scenario's expect searches.
    answers_.clear();
    for (const Completion& c : host_.Completions()) {
      answers_ += Describe(c) + "\n";
      Line("   <- %s", Describe(c).c_str());
    }
    return true;
  }
  const std::string& answers() const { return answers_; }
  template <typename... Args>
  void Line(const char* format, Args... args) {
    AppendLine(out_, format, args...);
  }
  // Returns false so that a step can print its reason and end in one return statement.
  bool Fail(const char* why) {
    Line("!! %s", why);
    return false;
  }

 private:
  EncoderHost& host_;
  std::string& out_;
  std::string answers_;
};

}  // namespace

// The bytes of the header buffer up to the last non-zero one, in hex.
std::string HeaderHex(EncoderHost& host, uint32_t address, size_t* used) {
  // Trailing zeros are taken as unused buffer. That finds the headers' end because an H.264 or
  // HEVC parameter set closes with a stop bit, which makes its last byte non-zero: 68 ce 80 00 00
  // gives 3 bytes used. The search covers the first 256 bytes.
  const std::vector<uint8_t> headers = host.ReadMemory(address, 256);
  size_t n = headers.size();
  while (n > 0 && headers[n - 1] == 0) --n;
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", headers[i]);
    hex.append(i ? " " : "").append(b);
  }
  if (used) *used = n;
  return hex;
}

// An HEVC client's initialisation: the VPS, the SPS and the PPS in the
// header buffer, then initialisations the image refuses with the buffer
// untouched.
bool HevcHeaders(Script& s, EncoderHost& host, const ConfigParams& cp, const InitParams& ip) {
  s.Line("# HEVC headers: the image writes the VPS, the SPS and the PPS into the host's header buffer");
  auto vps = std::make_unique<davev_syntax::HEVC_VIDEO_HEADER_PARAMS>();
  auto sps = std::make_unique<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS>();
  auto pps = std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>();
  auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
  HevcContractRecords(320, 192, vps.get(), sps.get(), pps.get(), rps.get());
  // Works on a copy, so the header settings stay out of the InitParams the other steps share. The
  // copy points at the four records above, which must live until the last Init is built.
  InitParams hp = ip;
  hp.hevcVps = vps.get();
  hp.hevcSps = sps.get();
  hp.hevcPps = pps.get();
  hp.hevcRps = rps.get();
  hp.headerBuffer = host.HeaderBuffer();
  hp.headerBufferSize = EncoderHost::kHeaderBufferSize;
  EncoderHost::HevcBuffers(&hp);
  // Client 9 is configured for HEVC here, so this step leans on no client of an earlier one.
  if (!s.Do(Config(9, kCodecHevc, 120, cp), 1) ||
      !s.Do(Init(9, kCodecHevc, 121, hp), 1, "Main profile 320x192, wavefront rows, both create flags"))
    return false;
  size_t used = 0;
  s.Line("   header buffer: %s", HeaderHex(host, hp.headerBuffer, &used).c_str());
  InitParams small = hp, mixed = hp, tiled = hp, big = hp;
  small.headerBuffer = host.HeaderBuffer();
  // One byte less than the accepted headers took: 80 used would give 79, the largest size that
  // must still be refused.
  small.headerBufferSize = static_cast<uint32_t>(used) - 1;
  // Each variant changes one thing in a copy of the accepted records, so a refusal can only come
  // from that change. Here the PPS alone loses its create flag.
  auto ppsKept = std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>(*pps);
  ppsKept->bFWCreatesHeader = 0;
  mixed.hevcPps = ppsKept.get();
  auto ppsTiles = std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>(*pps);
  ppsTiles->tiles_enabled_flag = 1;
  tiled.hevcPps = ppsTiles.get();
  auto spsBig = std::make_unique<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS>(*sps);
  // The CTB's log2 size is the smallest coding block's plus this difference: with 8-sample blocks,
  // 3 + 3 = 6, which is 64 samples.
  spsBig->log2_diff_max_min_luma_coding_block_size = 3;
  big.hevcSps = spsBig.get();
  const bool ok = s.Do(Init(9, kCodecHevc, 122, small), 1, "header buffer one byte short") &&
                  s.Do(Init(9, kCodecHevc, 123, mixed), 1, "create flags disagree") &&
                  s.Do(Init(9, kCodecHevc, 124, tiled), 1, "tiles, which the two row engines do not code") &&
                  s.Do(Init(9, kCodecHevc, 125, big), 1, "a CTB of 64, not the pipe's 32");
  if (!ok) return false;
  // Four zero bytes count as untouched, so this needs the buffer's start to be zero before the
  // refusals. The result is only printed and does not fail the step.
  s.Line("   header buffer after the refusals: %s",
         host.ReadMemory(hp.headerBuffer, 4) == std::vector<uint8_t>(4, 0) ? "untouched" : "written");
  return true;
}
// The protocol's steps on one image, booted (the start-up handshake) at
// the first step; each step's lines go to the transcript.
struct Protocol::Impl {
  explicit Impl(std::string* transcript) : out(*transcript) {
    // Each Config record the steps and scenarios send carries this one cp_, so both cadences are
    // set once for them all.
    cp_.ioCadence = 0;
    cp_.ioT2hCadence = 0;
  }
  bool Booted() {
    // Boots on first use. failed_ stops a second try, so after a failed boot the later steps fail
    // at once without launching again.
    if (script_ == nullptr && !failed_) Boot();
    return script_ != nullptr;
  }
  void Boot() {
    std::string error;
    host_ = EncoderHost::Launch(image, &error);
    // Assumes failure until the handshake is done, so that both early returns below leave it set.
    failed_ = true;
    // There is no Script yet to print through, so the line goes to the transcript directly.
    if (host_ == nullptr) return AppendLine(out, "!! %s", error.c_str());
    script_ = std::make_unique<Script>(*host_, out);
    if (!host_->Boot(&error)) {
      script_->Fail(error.c_str());
      // Without a script Booted() reports false. host_ stays, so Close() can still end the
      // launched image.
      script_.reset();
      return;
    }
    failed_ = false;
    script_->Line("boot: start-up handshake done, \"KODO\" serves \"IO\" and \"IO_T2H\"");
  }
  bool Client();
  bool Frames();
  bool BFrames();
  bool TrailingB();
  bool IdleFlush();
  bool HostErrors();
  bool RingWrap();
  bool InFlight();
  bool RateControl();
  bool H264Headers();
  bool HevcHeaders();
  bool PowerDown();
  // A scenario file's steps (kodo2_scenario.h).
  bool Play(const std::vector<KodoStep>& steps);
  bool PlayStep(const KodoStep& st);
  Record ScenarioRecord(const KodoStep& st);

  std::string image;
  std::string& out;
  std::unique_ptr<EncoderHost> host_;
  // Holds a reference to *host_, so it is declared after it and destroyed before it.
  std::unique_ptr<Script> script_;
  ConfigParams cp_;
  // The steps change only copies of this, so each one starts from the same defaults whatever ran
  // before.
  InitParams ip_;
  bool failed_ = false;
};

bool Protocol::Impl::Client() {
  Script& s = *script_;
  const ConfigParams& cp = cp_;
  const InitParams& ip = ip_;
  s.Line("# a client: configuration, start, the traced command, initialisation");
  // The number after each record is how many completions it must bring: one each for the
  // configuration, the start and the initialisation, none for the trace.
  bool ok = s.Do(Config(7, kCodecH264, 1, cp), 1) && s.Do(Command(kCmdStart, 7, kCodecH264, 2), 1, "already exists") &&
            s.Do(Command(kCmdTrace, 7, kCodecH264, 3), 0, "traced only") && s.Do(Init(7, kCodecH264, 4, ip), 1);
  return ok;
}

bool Protocol::Impl::Frames() {
  Script& s = *script_;
  EncoderHost* host = host_.get();
  bool ok = true;
  s.Line("# ten frames through LRME, the pipe and the transcoder of the encoder block");
  // Frame 0 is the IDR with tag 100, and frames 1 to 9 are P with tags 101 to 109. Each is waited
  // for before the next is sent, so only one is in flight at a time.
  for (uint32_t f = 0; f < 10 && ok; ++f)
    ok = s.Do(Encode(7, kCodecH264, 100 + f, f, f == 0 ? kFrameIdr : kFrameP, host->CodedHeader(f)), 1);
  return ok;
}

bool Protocol::Impl::BFrames() {
  Script& s = *script_;
  EncoderHost* host = host_.get();
  bool ok = true;
  s.Line("# B frames wait for the anchor after them (rate control in the firmware): coded P12 B10 B11");
  // The two B frames bring nothing by themselves; the P frame then has to bring three completions,
  // its own and theirs. Header slots 0 to 2 are used again here.
  ok = s.Do(Encode(7, kCodecH264, 110, 10, kFrameB, host->CodedHeader(0)), 0, "waits") &&
       s.Do(Encode(7, kCodecH264, 111, 11, kFrameB, host->CodedHeader(1)), 0, "waits") &&
       s.Do(Encode(7, kCodecH264, 112, 12, kFrameP, host->CodedHeader(2)), 3, "its anchor");
  return ok;
}

bool Protocol::Impl::TrailingB() {
  Script& s = *script_;
  EncoderHost* host = host_.get();
  bool ok = true;
  s.Line("# a trailing B frame: the completion request makes it a P frame and is answered after it");
  // The first request brings two completions, frame 13's and its own. The second finds nothing
  // left to finish and brings only its own.
  ok = s.Do(Encode(7, kCodecH264, 113, 13, kFrameB, host->CodedHeader(3)), 0, "waits") &&
       s.Do(Complete(7, kCodecH264, 20, 13, 0), 2) && s.Do(Complete(7, kCodecH264, 21, 13, 0), 1, "nothing outstanding");
  return ok;
}

bool Protocol::Impl::IdleFlush() {
  Script& s = *script_;
  bool ok = true;
  s.Line("# a flush with nothing in flight");
  ok = s.Do(Flush(7, kCodecH264, 22), 1);
  return ok;
}

bool Protocol::Impl::HostErrors() {
  Script& s = *script_;
  EncoderHost* host = host_.get();
  const ConfigParams& cp = cp_;
  bool ok = true;
  s.Line("# what the host gets wrong");
  // Wrong clients, cut records and a bad queue are each answered with one completion. Ids 0 and
  // 12, on either side of the named 1 to 11, bring none, yet Send still requires their
  // acknowledgement.
  ok = s.Do(Encode(55, kCodecH264, 30, 0, kFrameP, host->CodedHeader(10)), 1, "client never configured") &&
       s.Do(Command(kCmdStop, 56, kCodecH264, 31), 1, "client never configured") &&
       s.Do(Config(7, kCodecH264, 32, cp), 1, "record cut short", 40) &&
       s.Do(Encode(7, kCodecH264, 33, 10, kFrameP, host->CodedHeader(11)), 1, "record cut short", 5000) &&
       s.Do(Complete(7, kCodecH264, 34, 9, 2), 1, "queue 2") && s.Do(Command(0, 7, kCodecH264, 35), 0, "id 0") &&
       s.Do(Command(12, 7, kCodecH264, 36), 0, "id 12");
  return ok;
}

bool Protocol::Impl::RingWrap() {
  Script& s = *script_;
  bool ok = true;
  s.Line("# the notification ring's 24 slots wrap");
  // Each flush, tags 40 to 51, must be answered before the next goes out, so a notification lost
  // at the wrap ends the loop at that flush.
  for (uint32_t i = 0; i < 12 && ok; ++i) ok = s.Do(Flush(7, kCodecH264, 40 + i), 1);
  return ok;
}

bool Protocol::Impl::InFlight() {
  Script& s = *script_;
  EncoderHost* host = host_.get();
  const ConfigParams& cp = cp_;
  const InitParams& ip = ip_;
  bool ok = true;
  s.Line("# frames in flight: the block holds its stages while the host flushes and stops");
  // The hold has to come before the first encode; otherwise frame 10 could finish before the flush
  // and the stop arrive.
  if (!host->HoldStages(true)) return s.Fail("the block's hold register");
  uint32_t h10 = host->CodedHeader(10), h11 = host->CodedHeader(11);
  // Four records are owed completions. The flush brings one, for queued frame 11, and the stop
  // brings the other three: frame 10, the flush and the stop itself.
  ok = s.Do(Encode(7, kCodecH264, 110, 10, kFrameP, h10), 0, "held in LRME") &&
       s.Do(Encode(7, kCodecH264, 111, 11, kFrameP, h11), 0, "queued behind it") &&
       s.Do(Flush(7, kCodecH264, 70), 1, "the queued frame at once, the one in flight marked") &&
       s.Do(Command(kCmdStop, 7, kCodecH264, 60), 3, "the frame in flight, its flush, the stop");
  if (!ok) return false;
  for (uint32_t a : {h10, h11}) {
    uint32_t frame = 0, type = 0;
    host->ReadCodedHeader(a, &frame, &type);
    s.Line("   CODED_DATA_HDR at %#x: frame %u, type %u", a, frame, type);
  }
  // Released only after the stop, so that frame 10's stages finish when client 7 is already gone.
  // Client 8 then codes an IDR through the same block, which shows that it still works.
  if (!host->HoldStages(false)) return s.Fail("the block's hold register");
  s.Line("   the block released: the stages drain without the deleted controller");
  // Client 8 stays configured for RateControl and H264Headers. The last record goes to the stopped
  // client 7 and must still be answered.
  ok = s.Do(Config(8, kCodecH264, 80, cp), 1, "the next client") && s.Do(Init(8, kCodecH264, 81, ip), 1) &&
       s.Do(Encode(8, kCodecH264, 82, 0, kFrameIdr, host->CodedHeader(13)), 1) &&
       s.Do(Encode(7, kCodecH264, 61, 0, kFrameP, host->CodedHeader(12)), 1, "client 7 after its stop");
  return ok;
}

bool Protocol::Impl::RateControl() {
  Script& s = *script_;
  EncoderHost* host = host_.get();
  const InitParams& ip = ip_;
  bool ok = true;
  s.Line("# rate control from the host's initialisation: parameters it cannot use are refused");
  InitParams rc = ip;
  rc.rateControlMode = 1;
  // Copied after the mode is set, so each variant asks for rate control and has one bad value of
  // its own. The rate and size in the accepted case's note come from InitParams' defaults.
  InitParams noRate = rc, tiny = rc, bounds = rc;
  noRate.bitRate = 0;
  tiny.width = 8;
  bounds.minQp = 40;
  bounds.maxQp = 20;
  // The good initialisation and frame 1 come last, to show that three refusals leave client 8 able
  // to code.
  ok = s.Do(Init(8, kCodecH264, 90, noRate), 1, "average bit rate 0") &&
       s.Do(Init(8, kCodecH264, 91, tiny), 1, "8 samples wide") &&
       s.Do(Init(8, kCodecH264, 92, bounds), 1, "minimum QP 40 above maximum 20") &&
       s.Do(Init(8, kCodecH264, 93, rc), 1, "1 Mbit/s at 30 fps, 320x192") &&
       s.Do(Encode(8, kCodecH264, 94, 1, kFrameP, host->CodedHeader(14)), 1, "the client goes on");
  return ok;
}

bool Protocol::Impl::H264Headers() {
  Script& s = *script_;
  EncoderHost* host = host_.get();
  const InitParams& ip = ip_;
  bool ok = true;
  s.Line("# H.264 headers: the image writes the SPS and the PPS into the host's header buffer");
  davev_syntax::H264SequenceHeaderParams sps;
  davev_syntax::H264PictureHeaderParams pps;
  MainProfileRecords(320, 192, &sps, &pps);
  InitParams hp = ip;
  // hp only points at these local records, so every Init made from it has to be built before the
  // function returns.
  hp.sps = &sps;
  hp.pps = &pps;
  hp.headerBuffer = host->HeaderBuffer();
  hp.headerBufferSize = EncoderHost::kHeaderBufferSize;
  if (!s.Do(Init(8, kCodecH264, 95, hp), 1, "Main profile 320x192, both create flags")) return false;
  size_t used = 0;
  s.Line("   header buffer: %s", HeaderHex(*host, hp.headerBuffer, &used).c_str());
  InitParams small = hp, mixed = hp, timing = hp;
  small.headerBuffer = host->HeaderBuffer();
  // One byte less than the accepted SPS and PPS took, as in the HEVC step.
  small.headerBufferSize = static_cast<uint32_t>(used) - 1;
  davev_syntax::H264PictureHeaderParams ppsKept = pps;
  ppsKept.createHeader = 0;
  mixed.pps = &ppsKept;
  davev_syntax::H264SequenceHeaderParams spsTimed = sps;
  // Both flags are needed: the timing fields are part of the VUI, so the timing flag means nothing
  // unless the VUI is present.
  spsTimed.vui_parameters_present_flag = spsTimed.timing_info_present_flag = 1;
  timing.sps = &spsTimed;
  ok = s.Do(Init(8, kCodecH264, 96, small), 1, "header buffer one byte short") &&
       s.Do(Init(8, kCodecH264, 97, mixed), 1, "create flags disagree") &&
       s.Do(Init(8, kCodecH264, 98, timing), 1, "VUI timing asked for, which the image does not write");
  if (!ok) return false;
  s.Line("   header buffer after the refusals: %s", host->ReadMemory(hp.headerBuffer, 4) == std::vector<uint8_t>(4, 0)
                                                        ? "untouched"
                                                        : "written");
  return true;
}

// The namespace is spelled out because the bare name would find this member instead of the
// function above.
bool Protocol::Impl::HevcHeaders() { return kodo2host::HevcHeaders(*script_, *host_, cp_, ip_); }

bool Protocol::Impl::PowerDown() {
  Script& s = *script_;
  EncoderHost* host = host_.get();
  s.Line("# power down");
  // Written by hand because SendOnly goes round Script::Send, which would fail for want of an
  // acknowledgement. The client, tag and size in this text must be kept in step with the record
  // below.
  s.Line("-> POWER_DOWN client 8 tag 62 (24 bytes)");
  if (!host->SendOnly(Command(kCmdPowerDown, 8, kCodecH264, 62))) return s.Fail("not sent");
  // With no acknowledgement to wait for, the image's log line is the sign that it shut down. No
  // step can use the image after this, which is why the table ends with it.
  if (!host->WaitLog("kodo2: power down")) return s.Fail("the image did not shut down");
  s.Line("   no acknowledgement; the image shut down");
  if (host->StrayAcks()) return s.Fail("acknowledgements of no record");
  return true;
}

Record Protocol::Impl::ScenarioRecord(const KodoStep& st) {
  // A bare record is sent to the default case whatever its id, so it never picks up configuration
  // or frame arguments. Start, trace and stop end there too, as they carry only client and tag.
  switch (st.op == KodoStep::Op::kBare ? 0 : st.id) {
    case kCmdConfig: return Config(st.client, kCodecH264, st.tag, cp_);
    case kCmdAvcInit: return Init(st.client, kCodecH264, st.tag, ip_);
    case kCmdAvcEncode:
      return Encode(st.client, kCodecH264, st.tag, st.frame, st.type, host_->CodedHeader(st.slot));
    case kCmdComplete: return Complete(st.client, kCodecH264, st.tag, st.frame, st.queue);
    case kCmdFlush: return Flush(st.client, kCodecH264, st.tag);
    default: return Command(st.id, st.client, kCodecH264, st.tag);
  }
}

bool Protocol::Impl::PlayStep(const KodoStep& st) {
  Script& s = *script_;
  switch (st.op) {
    case KodoStep::Op::kSend:
    // Returns once the record is acknowledged. Completions wait for a later completions line, so a
    // scenario can have several records in flight.
    case KodoStep::Op::kBare: return s.Send(ScenarioRecord(st));
    case KodoStep::Op::kCompletions: return s.Await(st.count);
    case KodoStep::Op::kExpect:
      // Searches the text of the last completions line only; before the first one there is nothing
      // to find.
      return s.answers().find(st.text) != std::string::npos ||
             s.Fail(("the completions do not hold '" + st.text + "'").c_str());
    case KodoStep::Op::kHold: return host_->HoldStages(st.count != 0) || s.Fail("the block's hold register");
  }
  return false;
}

bool Protocol::Impl::Play(const std::vector<KodoStep>& steps) {
  for (const KodoStep& st : steps)
    if (!PlayStep(st)) {
      // Names the scenario file's own line, after whatever reason the step printed.
      script_->Line("FAILED at line %d", st.line);
      return false;
    }
  return true;
}

Protocol::Protocol(std::string* transcript) : impl_(std::make_unique<Impl>(transcript)) {
  // `needs`: the step whose result a step stands on, run first when it is
  // picked alone (client 7, which the client step registers).
  struct Row {
    const char* name;
    const char* what;
    bool (Impl::*step)();
    const char* needs = nullptr;
  };
  // The rows are in running order, since Run takes them from top to bottom, and a name in `needs`
  // has to match a row's first column.
  static const Row kRows[] = {
      {"client", "a client: configuration, start, the traced command, initialisation", &Protocol::Impl::Client},
      {"frames", "ten frames through LRME, the pipe and the transcoder", &Protocol::Impl::Frames},
      {"b-frames", "B frames wait for the anchor after them", &Protocol::Impl::BFrames, "client"},
      {"trailing-b", "a trailing B frame made a P frame by the completion request", &Protocol::Impl::TrailingB, "client"},
      {"idle-flush", "a flush with nothing in flight", &Protocol::Impl::IdleFlush},
      {"host-errors", "what the host gets wrong", &Protocol::Impl::HostErrors},
      {"ring-wrap", "the notification ring's 24 slots wrap", &Protocol::Impl::RingWrap},
      {"in-flight", "frames in flight while the host flushes and stops", &Protocol::Impl::InFlight, "client"},
      {"rate-control", "rate control from the host's initialisation, refusals", &Protocol::Impl::RateControl},
      {"h264-headers", "the SPS and the PPS in the host's header buffer, refusals", &Protocol::Impl::H264Headers},
      {"hevc-headers", "the VPS, the SPS and the PPS in the header buffer, refusals", &Protocol::Impl::HevcHeaders},
      {"power-down", "power down: no acknowledgement, the image shuts down", &Protocol::Impl::PowerDown}
  };
  // Each step boots the image if none has yet, then calls its member. The lambdas keep `this`, so
  // the Protocol has to stay alive and in place while its steps are used.
  for (const Row& r : kRows)
    steps_.push_back({r.name, r.what, [this, step = r.step] { return impl_->Booted() && (impl_.get()->*step)(); },
                      r.needs != nullptr ? std::vector<std::string>{r.needs} : std::vector<std::string>{}});
}

// Defined here, where Impl is complete, because destroying the pointer to it needs the full type.
Protocol::~Protocol() = default;

// Takes effect only before the first step or Play, as the path is read once, at boot.
void Protocol::Use(const std::string& image) { impl_->image = image; }

bool Protocol::Play(const std::vector<KodoStep>& steps) { return impl_->Booted() && impl_->Play(steps); }

// Gives an empty string when no image was launched, as when no step ran.
std::string Protocol::Close() { return impl_->host_ != nullptr ? impl_->host_->Close() : std::string(); }

bool Run(std::string const& image, std::string* transcript) {
  Protocol protocol(transcript);
  protocol.Use(image);
  std::vector<const runner::Step*> all;
  // The pointers refer to the protocol's own steps, so it has to outlive the run.
  for (const runner::Step& s : protocol.steps()) all.push_back(&s);
  return runner::RunSteps(all);
}

}  // namespace kodo2host
