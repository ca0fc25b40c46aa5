// sensorhubhost: the voice trigger and the always-on audio pipeline.
#include "hub_runner.h"

namespace sensorhubhost {

// The voice trigger on its endpoint (connection = its id): its banner
// and state, a toy model of our own loaded through host buffers, started,
// and the test harness's final event (type 197) 3 s later, which wakes
// the sleeping host with no audio at all. Then a table of refusals, and
// the audio service's data-client property refused to the host.
bool Runner::VoiceTrigger() {
  constexpr uint32_t kVt = 0x10000017, kAudio = 0x10000018;
  HubEndpoint& vt = E("lumbre-voicetrigger");
  uint32_t status;
  std::vector<uint8_t> out;
  Note("lumbre-voicetrigger: hello (0x21) gives the banner; property 1 is the state");
  // Command returning false ends the test at once, whereas an unexpected status just clears ok
  // through &=, which has no short-circuit, so the later checks still run and report.
  if (!Command("lumbre-voicetrigger", kVt, 0x21, {}, &status, &out)) return false;
  // The message is built whether or not the check passes, so it needs its own guard for an empty
  // reply. The && chain protects back(), and the conditional protects end() - 1. The last byte
  // must be the NUL, which the printed banner drops.
  bool ok = Check(status == 0 && !out.empty() && out.back() == 0,
                  "banner \"" + std::string(out.begin(), out.end() - (out.empty() ? 0 : 1)) + "\"");
  if (!Command("lumbre-voicetrigger", kVt, 10, U32s({1}), &status, &out)) return false;
  // The state comes back as one 32-bit word holding four characters, the first in the top byte:
  // 0x72 'r', 0x65 'e', 0x64 'd', 0x79 'y'.
  ok &= Check(status == 0 && out == U32s({0x72656479}), "state 'redy'");
  if (!Command("lumbre-voicetrigger", kVt, 0x23, {}, &status, &out)) return false;
  ok &= Check(status == 0xE00002D8, "start before a model: 0xE00002D8");
  Note("a toy model (filter-bank front end, one dense layer, a keyword and a filler) in host memory, loaded by "
       "configure (0x22) with host buffers, then start (0x23)");
  std::vector<uint8_t> model = vt_toy::ToyModel{}.Build();
  // The model's bytes travel in shared memory. The command carries just their address and size, so
  // the copy has to be in place before Send.
  const std::optional<uint64_t> at = host_.driver().AllocShared(model.size());
  if (!at) return Fail("no shared memory for the model");
  host_.driver().WriteShared(*at, model.data(), model.size());
  Out(Printf("host   : lumbre-voicetrigger conn %u command type 34 with host buffers: %zu bytes of model", kVt,
             model.size()));
  // The endpoint's tag is advanced and kept, because AwaitReply below finds the answer by it. The
  // sequence is a separate counter, advanced inside the Send call.
  const uint16_t tag = ++vt.tag;
  if (!host_.Send(vt, kVt, host::sensorhub::HostBuffersCommand(++vt.sequence, 0x22, tag, 0, 0, *at,
                                                               static_cast<uint32_t>(model.size()))))
    return Fail(host_.error());
  RingEntry reply;
  if (!host_.AwaitReply(vt, tag, &reply)) return Fail(host_.error());
  ShowEntries(vt, {reply});
  host::sensorhub::Buffer b;
  std::string error;
  // This reply was not fetched through Command, so its layers are opened here: the ring entry into
  // a buffer, the buffer's first sub-packet into status and output. The order of the && terms
  // keeps packets[0] from being read when there is none.
  ok &= Check(host::sensorhub::ParseBuffer(reply.payload, &b, &error) && !b.packets.empty() &&
                  host::sensorhub::ReplyOf(b.packets[0], &status, &out) && status == 0,
              "the model is taken");
  if (!Command("lumbre-voicetrigger", kVt, 0x23, {}, &status, &out)) return false;
  ok &= Check(status == 0, "running");
  if (!Command("lumbre-voicetrigger", kVt, 10, U32s({1}), &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({0x72756E6E}), "state 'runn'");
  Note("the test harness {0, 3}: a final event in 3 s; the host sleeps meanwhile and the event wakes it (reason 9)");
  // Two bytes of input: harness command 0, then the delay in seconds. The reply echoes the delay
  // as a 32-bit word. The refusal table below sends {1, 3} and a lone {0} to the same command.
  if (!Command("lumbre-voicetrigger", kVt, 0x25, {0, 3}, &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({3}), "armed for 3 s");
  // The endpoint has to be asleep before the clock moves, or the event would not find a sleeping
  // host to wake.
  if (!host_.SleepEndpoint(vt)) return Fail(host_.error());
  // Time is given in ticks, 24 to the microsecond: 3,000,000 us * 24 = 72,000,000 ticks, exactly
  // the 3 s armed above.
  host_.driver().PassTime(3000000ull * 24);
  host_.driver().AdvanceClock(0);
  uint64_t bell;
  // The wake is followed in order: the doorbell arrives, the forced-wake level is read, the
  // endpoint is woken, and then its ring is read for the event that caused it.
  if (!host_.AwaitMessage(vt, host::sensorhub::kDoorbell, &bell)) return Fail(host_.error());
  bool level;
  uint32_t asserts, releases;
  if (!host_.ForceWake(host::sensorhub::kApForceWake, &level, &asserts, &releases)) return Fail(host_.error());
  ok &= Check(level, "the application processor is forced awake");
  if (!host_.WakeEndpoint(vt)) return Fail(host_.error());
  std::vector<RingEntry> entries;
  if (!host_.TakeEntries(vt, 0, &entries)) return Fail(host_.error());
  ShowEntries(vt, entries);
  bool event = false;
  for (const RingEntry& r : entries) {
    host::sensorhub::Buffer eb;
    // Entries that don't parse or hold no packet are passed over rather than failed. If the event
    // itself were among them, event would stay false and the check after the loop would catch it.
    if (!host::sensorhub::ParseBuffer(r.payload, &eb, &error) || eb.packets.empty()) continue;
    const host::sensorhub::SubPacket& p = eb.packets[0];
    if (p.type != 197) continue;
    uint32_t state_length = 0;
    // The length field at +24 is read only from a payload of the full 156 bytes, so a short one is
    // never read past its end. Otherwise state_length stays 0 and cannot match 20.
    if (p.payload.size() == 156) std::memcpy(&state_length, p.payload.data() + 24, 4);
    event = p.payload.size() == 156 && p.tag == 1 && (p.flags & 0x8000) != 0 && state_length == 20;
  }
  ok &= Check(event, "one final event: type 197, number 1, 156 bytes with a 20-byte engine state, it woke the host");
  if (!Command("lumbre-voicetrigger", kVt, 10, U32s({7}), &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({1}), "final events sent: 1");
  Note("refused: each with its status, the state unchanged");
  // One refused request: the command type, its raw input, the status it must return and the label
  // printed with the check.
  struct Bad {
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
    const char* what;
  };
  std::vector<uint8_t> short_model = model;
  short_model.resize(47);
  // Types 4 and 10 set and read a property: the input starts with a 32-bit property number, and a
  // set adds the value after it. That is why {1, 0}, two bytes long, is too short to be a key. The
  // expected statuses differ from row to row, so a request refused for another reason than its
  // label's can show up as a mismatch.
  const std::vector<Bad> bad = {
      {0x22, {1, 2, 3}, 0xE00002D5, "configure while running"},
      {0x25, {1, 3}, 0xE00002C2, "harness test command 1"},
      {0x25, {0}, 0xE00002C2, "harness of one byte"},
      {0x26, {}, 0xE00002C7, "command 0x26"},
      {4, U32s({3, 1}), 0xE00002CF, "set property 3"},
      {4, U32s({9, 1}), 0xE00002C2, "set property 9"},
      {10, U32s({21}), 0xE00002C7, "property 21"},
      {10, {1, 0}, 0xE00002C2, "a property key of 2 bytes"},
  };
  for (const Bad& c : bad) {
    if (!Command("lumbre-voicetrigger", kVt, c.type, c.input, &status, &out)) return false;
    ok &= Check(status == c.status, Printf("%s: 0x%08X", c.what, c.status));
  }
  // The trigger must still be running here for a second reason: the scripted audio below is sent
  // through it with no new start.
  if (!Command("lumbre-voicetrigger", kVt, 10, U32s({1}), &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({0x72756E6E}), "still 'runn'");
  Note("lumbre-audio: the data client (property 106) is the image's own to set; the host is refused");
  if (!Command("lumbre-audio", kAudio, 4, U32s({106, 1, 0, 0x1234, 0}), &status, &out)) return false;
  ok &= Check(status == 0xE00002CF, "106 from the host: 0xE00002CF");
  if (!Command("lumbre-audio", kAudio, 10, U32s({109}), &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "109 into a reply's room (not its 32-byte record): 0xE00002C2");
  Note("lumbre-audio's own properties: its version (103) and banner (104); the node count (101) refused to the "
       "host, an unknown number (200) too");
  if (!Command("lumbre-audio", kAudio, 10, U32s({103}), &status, &out)) return false;
  // The expected value includes the terminating NUL, so the reply must be exactly five bytes.
  ok &= Check(status == 0 && out == std::vector<uint8_t>({'1', '4', '.', '5', 0}), "version 14.5");
  if (!Command("lumbre-audio", kAudio, 10, U32s({104}), &status, &out)) return false;
  ok &= Check(status == 0 && !out.empty(), "banner \"" + std::string(out.begin(), out.end() - (out.empty() ? 0 : 1)) + "\"");
  if (!Command("lumbre-audio", kAudio, 4, U32s({101, 16}), &status, &out)) return false;
  ok &= Check(status == 0xE00002CF, "101 from the host: 0xE00002CF");
  if (!Command("lumbre-audio", kAudio, 10, U32s({200}), &status, &out)) return false;
  ok &= Check(status == 0xE00002C7, "200: 0xE00002C7");
  Note("lumbre-audio stands in for the microphones (command 0x174, host buffers): 3 s of scripted audio with a "
       "1-kHz tone from 1.0 to 1.5 s, in 576-sample packets every 36 ms, through the voice trigger's toy model");
  // At 16,000 samples a second, 48000 samples are 3 s, and the tone fills samples 16000 to 24000,
  // which is 1.0 to 1.5 s.
  const std::vector<int16_t> audio = vt_toy::Script(48000, 16000, 24000);
  // Sizes here are in bytes, two to a sample: 48000 samples take 96,000 bytes.
  const std::optional<uint64_t> pcm = host_.driver().AllocShared(audio.size() * 2);
  if (!pcm) return Fail("no shared memory for the audio");
  host_.driver().WriteShared(*pcm, audio.data(), audio.size() * 2);
  HubEndpoint& ae = E("lumbre-audio");
  Out(Printf("host   : lumbre-audio conn %u command type 372 with host buffers: %zu samples", kAudio, audio.size()));
  // The tag and sequence come from the audio endpoint's own counters, and the reply is awaited
  // there. The detection it leads to arrives on the voice trigger's ring, read further down.
  const uint16_t feed_tag = ++ae.tag;
  if (!host_.Send(ae, kAudio, host::sensorhub::HostBuffersCommand(++ae.sequence, 0x174, feed_tag, 0, 0, *pcm,
                                                                  static_cast<uint32_t>(audio.size() * 2))))
    return Fail(host_.error());
  if (!host_.AwaitReply(ae, feed_tag, &reply)) return Fail(host_.error());
  ShowEntries(ae, {reply});
  // 32 steps of 100 ms make 3.2 s, a little more than the 3 s of audio, so the last packet is
  // played before the ring is read.
  for (int step = 0; step < 32; ++step) {
    host_.driver().PassTime(100000ull * 24);
    host_.driver().AdvanceClock(0);
  }
  // The vector still holds the harness's event, which must not be counted among the finals below.
  entries.clear();
  if (!host_.TakeEntries(vt, 0, &entries)) return Fail(host_.error());
  ShowEntries(vt, entries);
  int finals = 0;
  for (const RingEntry& r : entries) {
    host::sensorhub::Buffer eb;
    if (!host::sensorhub::ParseBuffer(r.payload, &eb, &error) || eb.packets.empty()) continue;
    const host::sensorhub::SubPacket& p = eb.packets[0];
    if (p.type != 197 || p.payload.size() != 156) continue;
    uint64_t sample_time = 0, length = 0;
    std::memcpy(&sample_time, p.payload.data() + 8, 8);
    std::memcpy(&length, p.payload.data() + 16, 8);
    ++finals;
    // The number is 2 because the harness's event was number 1 and the count runs on. Start plus
    // length is where the phrase ends, and it must fall between samples 15500 and 16700, around
    // the tone's start at 16000.
    ok &= Check(p.tag == 2 && sample_time + length > 15500 && sample_time + length < 16700,
                Printf("final event number %u: the phrase from sample %llu, %llu samples", p.tag,
                       static_cast<unsigned long long>(sample_time), static_cast<unsigned long long>(length)));
  }
  ok &= Check(finals == 1, "the tone detected once");
  if (!Command("lumbre-voicetrigger", kVt, 10, U32s({9}), &status, &out)) return false;
  // 48000 / 576 = 83.3, so 83 whole packets are processed. The 192 samples left over do not make
  // another.
  ok &= Check(status == 0 && out == U32s({83}), "83 audio messages processed");
  if (!Command("lumbre-voicetrigger", kVt, 10, U32s({18}), &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({0}), "none dropped");
  if (!Command("lumbre-audio", kAudio, 0x174, {1, 2, 3}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "three bytes of audio: 0xE00002C2");
  return ok;
}

// A command-32 sub-packet: the sub-command at +4, the total length at +28,
// the payload from +36.
std::vector<uint8_t> Runner::SubPacket(uint32_t code, const std::vector<uint8_t>& payload, int32_t extra) {
  // The header's other bytes stay zero; just the sub-command and the total are filled in.
  std::vector<uint8_t> b(36, 0);
  // extra changes the stated total but not the bytes sent, so a request can claim more than it
  // holds. With a 4-byte payload and extra 4, the total says 44 while the vector has 40 bytes.
  const uint32_t total = static_cast<uint32_t>(36 + payload.size() + extra);
  std::memcpy(b.data() + 4, &code, 4);
  std::memcpy(b.data() + 28, &total, 4);
  b.reserve(b.size() + payload.size());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Builds the input of command 37: 48 bytes with the chain's four-character id at +0, the wanted
// state at +20 and zeros elsewhere.
std::vector<uint8_t> Runner::PowerRequest(uint32_t chain, uint32_t state) {
  std::vector<uint8_t> r(48, 0);
  std::memcpy(r.data(), &chain, 4);
  std::memcpy(r.data() + 20, &state, 4);
  return r;
}

// Takes its vector by value, so the caller's copy is untouched. Audio uses it to make a 47-byte
// power request out of a 48-byte one; an n above the size would add zeros instead.
std::vector<uint8_t> Runner::Cut(std::vector<uint8_t> v, size_t n) {
  v.resize(n);
  return v;
}

// Turns an id into its four characters, top byte first: 0x6C706169 gives "lpai". Trailing spaces
// are kept, so 'in0 ' stays four long.
std::string Runner::Code4(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
  return s;
}

// The frames of a record (after its 20-byte prefix and 36-byte header)
// checked against the board's microphones from script frame `first`.
bool Runner::FramesAre(const uint8_t* samples, size_t frames, uint64_t first) {
  // A frame is four interleaved 16-bit channels, 8 bytes, so channel 2 of frame 3 is at byte 28.
  // The caller must supply at least 8 * frames bytes. With no frames the answer is true.
  for (size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < 4; ++c) {
      int16_t v;
      // Copied rather than read through an int16_t pointer, since the samples are at an arbitrary
      // offset in a byte buffer.
      std::memcpy(&v, samples + 8 * f + 2 * c, 2);
      if (v != sensorhub::BoardMicrophones(first + f, c)) return false;
    }
  return true;
}

// The script frame the first sample is (the saw repeats every 512 frames).
uint64_t Runner::FrameOf(const uint8_t* samples) {
  // Tries each position of one period against a single frame, so it reads 8 bytes. The result is a
  // position modulo 512, not an absolute frame number, and ~0 means that no position matched.
  for (uint64_t d = 0; d < 512; ++d)
    if (FramesAre(samples, 1, d)) return d;
  return ~0ull;
}

// The always-on audio pipeline through the host's commands: the nodes by
// index, the low-power chain to 'runn' (live records of the board's
// microphones), the history on the host's wake, the high-power chain to
// 'pwrd' (the DSP's firmware in its memory), and the refusals of the
// host's malformed or forbidden requests.
bool Runner::Audio() {
  constexpr uint32_t kAudio = 0x10000018, kVt = 0x10000017;
  HubEndpoint& ae = E("lumbre-audio");
  uint32_t status;
  std::vector<uint8_t> out;
  bool ok = true;
  Note("lumbre-audio: the pipeline's nodes by index (command 32, sub-command 0xC3000001); index 10 is past them");
  std::string ids;
  // Index 10 is asked on purpose. It is answered with the id 0xFFFFFFFF, printed as "none", which
  // proves that the list ends after ten nodes.
  for (uint32_t i = 0; i <= 10; ++i) {
    if (!Command("lumbre-audio", kAudio, 32, SubPacket(0xC3000001, U32s({i})), &status, &out)) return false;
    uint32_t id = 0;
    if (status == 0 && out.size() == 4) std::memcpy(&id, out.data(), 4);
    ids.append(i ? " " : "");
    if (id == 0xFFFFFFFF)
      ids.append("none");
    else
      ids.append("'").append(Code4(id)).append("'");
  }
  ok &= Check(ids == "'lpai' 'hpai' 'pdm0' 'in0 ' 'mbx0' 'drep' 'drfw' 'wemb' 'rms ' 'pdm1' none", "nodes " + ids);
  Note("the voice trigger reset (it keeps out of the microphones' audio), then command 37 {'lpai', 'runn'}: the "
       "chain walks pw0, pw1, pwrd, runn; the pump moves 448 frames at a time from the microphones");
  if (!Command("lumbre-voicetrigger", kVt, 0x24, {}, &status, &out)) return false;
  if (!Command("lumbre-audio", kAudio, 37, PowerRequest(0x6C706169, 0x72756E6E), &status, &out)) return false;
  ok &= Check(status == 0, "'lpai' running");
  // 2.1 s of audio, the host draining the endpoint's ring every 100 ms.
  std::vector<RingEntry> entries;
  size_t live = 0, good = 0, full = 0, frames_in_all = 0;
  // The frame expected next. ~0 marks that no record has been seen yet; the first one sets it.
  uint64_t next = ~0ull;
  std::string error;
  // Each 100 ms brings 1600 frames at 16 kHz, between three and four records of 448. Over 21 steps
  // that is 33600 frames or 75 full records, hence the floor of 70 in the check below.
  for (int step = 0; step < 21; ++step) {
    host_.driver().PassTime(100000ull * 24);
    host_.driver().AdvanceClock(0);
    std::vector<RingEntry> taken;
    if (!host_.TakeEntries(ae, 0, &taken)) return Fail(host_.error());
    entries.insert(entries.end(), taken.begin(), taken.end());
  }
  for (const RingEntry& r : entries) {
    host::sensorhub::Buffer b;
    if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) continue;
    for (const host::sensorhub::SubPacket& p : b.packets) {
      if (p.type != 238) continue;
      // Counted before the size is tested, so a record of a bad size raises live but not good and
      // fails the check that the two are equal.
      ++live;
      if (p.payload.size() < 56 || (p.payload.size() - 56) % 8 != 0) continue;
      // The samples start at +56, after the 20-byte prefix and the 36-byte header. A full record
      // is 56 + 448 * 8 = 3640 bytes.
      const size_t frames = (p.payload.size() - 56) / 8;
      full += p.payload.size() == 3640;
      uint32_t length, source, type, sequence, total;
      std::memcpy(&length, p.payload.data() + 16, 4);
      std::memcpy(&source, p.payload.data() + 20, 4);
      std::memcpy(&type, p.payload.data() + 24, 4);
      std::memcpy(&sequence, p.payload.data() + 28, 4);
      // This is the header's own total, at +28 within it, the same place SubPacket uses. It leaves
      // out the prefix, so it must be 20 less than the length at +16, which covers the whole
      // payload.
      std::memcpy(&total, p.payload.data() + 48, 4);
      const uint8_t* samples = p.payload.data() + 56;
      if (next == ~0ull) {
        // The stream may start anywhere in the pattern, so the first record's position is found
        // from its samples. From then on positions are computed, not searched for.
        next = FrameOf(samples);
        Out(Printf("host   : first live record: sequence %u, %u bytes, the microphones from their frame %llu (mod 512)",
                   sequence, length, static_cast<unsigned long long>(next)));
      }
      if (length == p.payload.size() && source == 0x696E3020 && type == 1 && total == length - 20 &&
          FramesAre(samples, frames, next))
        ++good;
      // Advanced whether or not the record matched. A lost or repeated stretch therefore makes the
      // records after it mismatch too, unless its length is a multiple of 512 frames.
      next += frames;
      frames_in_all += frames;
    }
  }
  ok &= Check(live >= 70 && good == live && full > 0,
              Printf("%zu live records (%zu of 3640 bytes: prefix, header, 448 frames of 4 channels), %zu frames "
                     "in all, the microphones' samples in order across them",
                     live, full, frames_in_all));
  Note("0xA4 then 0xA3 on endpoint 15: the wake sends the history (the newest 2 s, oldest first) into the historical "
       "ring");
  if (!host_.SleepEndpoint(ae) || !host_.WakeEndpoint(ae)) return Fail(host_.error());
  // Three steps of 1 ms let the history arrive while adding almost no new audio.
  for (int step = 0; step < 3; ++step) {
    host_.driver().PassTime(1000ull * 24);
    host_.driver().AdvanceClock(0);
  }
  std::vector<RingEntry> history;
  ok &= Check(ae.historical.Take(&history, &error), "the historical ring read");
  size_t history_bytes = 0;
  bool history_ok = false;
  for (const RingEntry& r : history) {
    host::sensorhub::Buffer b;
    if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) continue;
    for (const host::sensorhub::SubPacket& p : b.packets) {
      if (p.type != 238 || p.payload.size() < 20) continue;
      uint32_t length;
      std::memcpy(&length, p.payload.data() + 16, 4);
      // A history record has the 20-byte prefix but no 36-byte header, so its samples start at
      // +20. The full 2 s are 32000 frames of 8 bytes, 256,000 bytes.
      history_bytes = p.payload.size() - 20;
      const uint8_t* h = p.payload.data() + 20;
      // next is one past the last live frame, so the oldest of the history's frames must be next -
      // 32000, taken modulo 512 because FrameOf knows no more. For example, with next at 33600 the
      // history starts at frame 1600, which FrameOf reports as 64. Should the subtraction wrap,
      // the remainder is still right, since 512 divides 2^64.
      const size_t frames = history_bytes / 8;
      // The newest 2 s: the ring full, the last frame the last one received.
      history_ok = length == p.payload.size() && frames == 32000 && FramesAre(h, frames, FrameOf(h)) &&
                   FrameOf(h) == (next - frames) % 512;
    }
  }
  ok &= Check(history_ok, Printf("the history: %zu bytes, the microphones' samples in order", history_bytes));
  // Takes whatever the endpoint's ring gathered since the last live read. These entries are not
  // checked.
  entries.clear();
  if (!host_.TakeEntries(ae, 0, &entries)) return Fail(host_.error());
  if (!Command("lumbre-audio", kAudio, 37, PowerRequest(0x6C706169, 0x69646C65), &status, &out)) return false;
  ok &= Check(status == 0, "'lpai' back to idle");
  Note("command 37 {'hpai', 'pwrd'}: the DSP powered, clocked and loaded (the built-in image), the shim, the second "
       "microphone, the FIFOs and the route word; its memory read back with sub-command 0xC3000006");
  if (!Command("lumbre-audio", kAudio, 37, PowerRequest(0x68706169, 0x70777264), &status, &out)) return false;
  ok &= Check(status == 0, "'hpai' at 'pwrd'");
  // The words are the node 'drep', an address length of 8, a zero, the address 0x1000 in two
  // halves, low one first, and a size of 16. The reply is therefore four 32-bit words.
  if (!Command("lumbre-audio", kAudio, 32,
               SubPacket(0xC3000006, U32s({0x64726570, 0x00000008, 0, 0x1000, 0, 16})), &status, &out))
    return false;
  ok &= Check(status == 0 && out == U32s({0xD5900000, 0xD5900001, 0xD5900002, 0xD5900003}),
              "DSP memory at 0x1000: the image's code");
  Note("the host's malformed or forbidden requests, each refused with nothing changed");
  // One refused request, as in the voice trigger's table: its label, command type, input and the
  // exact status expected.
  struct Refused {
    const char* what;
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
  };
  // Sub-command 0xC3000005 sets a node's property: node, property number, data size, a zero, then
  // the data. The 'rms ' row states 8 bytes of data but carries 4. The window row asks for 8 bytes
  // at 0xFFFFFC, which would end at 0x1000004. The 35-byte row is one short of the 36-byte header.
  const Refused refused[] = {
      {"a sub-packet of 35 bytes", 32, std::vector<uint8_t>(35, 0), 0xE00002C2},
      {"a length past the input", 32, SubPacket(0xC3000001, U32s({0}), 4), 0xE00002C2},
      {"sub-command 0xC3000008", 32, SubPacket(0xC3000008, {}), 0xE00002C2},
      {"a device id without its index", 32, SubPacket(0xC3000001, {}), 0xE00002C2},
      {"the data client ('wemb' 202)", 32, SubPacket(0xC3000005, U32s({0x77656D62, 202, 16, 0, 1, 0, 2, 0})),
       0xE00002CF},
      {"the mailbox's payload bound", 32, SubPacket(0xC3000005, U32s({0x6D627830, 200, 4, 0, 9999})), 0xE00002CF},
      {"pdm0's channel count", 32, SubPacket(0xC3000005, U32s({0x70646D30, 205, 4, 0, 8})), 0xE00002CF},
      {"a channel control of no channel", 32,
       SubPacket(0xC3000005, U32s({0x696E3020, 201, 16, 0, 0xF, 0, 1, 0xF})), 0xE00002C2},
      {"a low-power record of 121 coefficients (too short)", 32,
       SubPacket(0xC3000005, U32s({0x70646D30, 200, 4, 0, 121})), 0xE00002C2},
      {"data past the payload", 32, SubPacket(0xC3000005, U32s({0x726D7320, 205, 8, 0, 1})), 0xE00002C2},
      {"the DSP's firmware from the host", 32, SubPacket(0xC3000005, U32s({0x64726677, 200, 4, 0, 0x67737766})),
       0xE00002CF},
      {"a register address of 3 bytes", 32, SubPacket(0xC3000006, U32s({0x64726570, 0x00000003, 0, 0, 4})),
       0xE00002C7},
      {"DSP memory past its window", 32,
       SubPacket(0xC3000006, U32s({0x64726570, 0x00000008, 0, 0xFFFFFC, 0, 8})), 0xE00002C2},
      {"an unaligned DSP address", 32, SubPacket(0xC3000006, U32s({0x64726570, 0x00000008, 0, 0x1002, 0, 4})),
       0xE00002C2},
      {"a power request of 47 bytes", 37, Cut(PowerRequest(0x68706169, 0x69646C65), 47), 0xE00002C2},
      {"a state without an ordinal", 37, PowerRequest(0x68706169, 0x7A7A7A7A), 0xE00002C2},
  };
  for (const Refused& r : refused) {
    if (!Command("lumbre-audio", kAudio, r.type, r.input, &status, &out)) return false;
    ok &= Check(status == r.status, Printf("%s: 0x%08X", r.what, r.status));
  }
  // The refusals ran with 'hpai' powered, two of them aimed at its state. That it still goes to
  // idle on request shows the chain goes on answering after them.
  if (!Command("lumbre-audio", kAudio, 37, PowerRequest(0x68706169, 0x69646C65), &status, &out)) return false;
  ok &= Check(status == 0, "'hpai' back to idle");
  return ok;
}

}  // namespace sensorhubhost
