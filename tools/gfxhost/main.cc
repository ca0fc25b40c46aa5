// gfxhost: boots gfx, the GPU control image, under the simulated host
// driver and plays the host's side: the init data and the banner, map
// requests (a channel refused while its page is unmapped, run once it is
// mapped again), control commands 12, 13 and 20, a compute job published into a
// hardware-queue slot (trace 0x403) and completed (its stamp written, an
// event record of type 1, the channel's consumed index), a hard barrier
// across channels that parks its row until the producer's channel comes
// and holds the consumer until the producer ends, a soft barrier retried
// until its stamp word reaches the target, a pixel item that halts its
// channel for the host (type 8), vertex work that runs out of its
// parameter buffer's memory (a memory request, type 7, answered with
// control command 11: a chunk added, the lane resumed), the trace ring left unread until records
// drop and the drop report, and host input the firmware refuses; the last
// message is of an unknown type, which stops the image. Every job runs
// its command stream on the GPU model: the start command, a wait for the
// data master's event (the GPU's interrupt resumes it), the finish naming
// the stream's stamp, the end; vertex work feeds pixel work on another
// channel through a hard barrier, and a stream with a register outside
// the GPU's window is refused. A second boot with the progress check
// every 1 ms runs a vertex job that hangs (its signatures frozen: the
// hang check marks it stalled, event record 4, the handshake, the
// scheduler initialised again, the next job runs) and one that page
// faults (attributed to the vertex data master, recovered the same way).
// A third boot with power management powers the idle GPU down after each
// job (the keep-awake timer then holds the coprocessor up for 40 ms), a
// host veto keeps it on while the performance controller runs the host's
// requests 250 (a dither between states 2 and 3), 300 (state 3) and 60 (a
// duty cycle), sampled regions write counter records into a sample ring
// of 8 words in modes 2 (overwritten), 3 (no record across the end) and 4
// (the host's read offset kept), and the coprocessor sleeps (state 8)
// with the GPU off and wakes to run the next job, then sleeps while the
// GPU is on (the sleep waits for the idle power-down) and wakes.
//
//   gfxhost [--image-dir DIR]
#include <cstdio>
#include <cstring>
#include <string>

#include "host/gfx_host.h"

namespace {

using host::gfx::Hex;
using host::gfx::World;

void Out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Step(const std::string& title) { Out("== " + title); }

class Session {
 public:
  explicit Session(host::gfx::GfxHost& host) : host_(host), w_(host.world()) {}

  void Note(const std::string& text) { Out("host   : " + text); }
  uint32_t Word(uint64_t va) { return World::Get<uint32_t>(w_.At(va), 0); }

  // A work command on `ch` whose command stream starts the data master,
  // waits for its event and finishes with a stream stamp (value + 0x100 at
  // a word of its own, in stream_stamp_), announced on its data master's
  // queue.
  uint64_t Submit(World::Channel& ch, uint32_t type, uint32_t row, uint32_t value, uint64_t group, uint64_t word) {
    const uint64_t item = w_.NewWork(type, row, value, group, word);
    stream_stamp_ = w_.NewWord();
    const World::StreamJob job = w_.JobStream(type, stream_stamp_, value + 0x100, 0x1000 + row);
    w_.UseStream(type, item, job.stream, job.bytes);
    stream_ = job.stream;
    w_.Append(ch, item);
    Announce(ch, type, row);
    return item;
  }
  void Announce(World::Channel& ch, uint32_t type, uint32_t row) {
    const uint32_t dm = type == 0 ? 0 : type == 3 ? 2 : 1;
    w_.PutWork(dm, ch.va, ch.write, row, dm);
    w_.Publish(dm);
  }

  void Boot() {
    Step("boot: init data, banner, the ready word");
    Note("firmware ready word " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a28)) +
         ", GPU register window at VA " + Hex(World::Get<uint64_t>(w_.config(), 0x1c0 + 3 * 24 + 8)));
  }

  void MapQueue() {
    Step("map queue: a channel's page unmapped, its work refused, the page mapped again, its work run");
    w_.Alloc(0, 0x4000);  // the channel and its job on a page of their own
    World::Channel ch = w_.NewChannel(0, 0x11);
    const uint64_t word = w_.NewWord();
    w_.Append(ch, w_.NewWork(3, 30, 0x30, w_.NewGroup(1, 1), word));
    const uint64_t page = ch.va & ~uint64_t{0x3fff};
    w_.PutMapRequest(page, 0, 1, 0);
    Announce(ch, 3, 30);
    host_.Kick(2);
    w_.PutMapRequest(page, w_.PaOf(page), 1, 3);
    Announce(ch, 3, 30);
    host_.Kick(2);
    Note("map queue read index " +
         std::to_string(World::Get<uint32_t>(w_.At(World::Get<uint64_t>(w_.map_queue(), 0)), 0)) + ", stamp word " +
         Hex(Word(word)));
  }

  void ControlCommands() {
    Step("control commands 12, 13 and 20");
    const uint64_t object = w_.Alloc(132, 8);
    World::Set<uint32_t>(w_.At(object), 128, 1);
    w_.PutControl(12, 1, object, 7);
    w_.PutControl(13, 0);
    w_.PutControl(20);
    w_.Publish(3);
    host_.Kick(0);
    Note("counted object now " + std::to_string(World::Get<uint32_t>(w_.At(object), 128)) + ", busy word " +
         std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a20)));
  }

  void ComputeJob() {
    Step("a compute job: slot published (0x403), its stream started (trace 7), the GPU's event (0x102 stage 3) "
         "resuming it, finished (trace 8), its stream stamp, the completion stamp and event record");
    World::Channel ch = w_.NewChannel(1, 0x21);
    const uint64_t group = w_.NewGroup(1, 1);
    const uint64_t word = w_.NewWord();
    Submit(ch, 3, 70, 0x41, group, word);
    host_.Kick(2);
    Note("stream stamp " + Hex(Word(stream_stamp_)) + ", completion stamp " + Hex(Word(word)) + ", consumed index " +
         std::to_string(Word(ch.info)));
  }

  void VertexToPixel() {
    Step("vertex then pixel work across channels: the pixel job waits on the vertex job's stamp");
    World::Channel geometry = w_.NewChannel(1, 0x25);
    World::Channel pixels = w_.NewChannel(1, 0x26);
    const uint64_t vword = w_.NewWord();
    const uint64_t pword = w_.NewWord();
    w_.Append(pixels, w_.NewBarrier(vword, 1, 21, 0x5, false));
    Submit(pixels, 1, 22, 0x5, w_.NewGroup(6, 1), pword);
    const uint64_t pixel_stream = stream_stamp_;
    host_.Kick(1);
    Note("pixel stamp " + Hex(Word(pword)) + " (parked at the barrier)");
    Submit(geometry, 0, 21, 1, w_.NewGroup(7, 1), vword);
    const uint64_t vertex_stream = stream_stamp_;
    host_.Kick(0);
    Note("vertex stream stamp " + Hex(Word(vertex_stream)) + ", vertex stamp " + Hex(Word(vword)) +
         "; pixel stream stamp " + Hex(Word(pixel_stream)) + ", pixel stamp " + Hex(Word(pword)));
  }

  void BadStream() {
    Step("a command stream the firmware refuses: a register write outside the GPU's window");
    World::Channel ch = w_.NewChannel(1, 0x27);
    const uint64_t word = w_.NewWord();
    const uint64_t item = w_.NewWork(3, 23, 1, w_.NewGroup(8, 1), word);
    const uint64_t stream = w_.NewStream({4 | 2u << 8 | 0x30000u << 12, 1, 0x40000017});
    w_.UseStream(3, item, stream, 12);
    w_.Append(ch, item);
    Announce(ch, 3, 23);
    host_.Kick(2);
    Note("stamp word " + Hex(Word(word)) + " (no stamp)");
  }

  void Barriers() {
    Step("a hard barrier: the consumer's row parks until the producer's channel comes");
    World::Channel consumer = w_.NewChannel(0, 0x31);
    World::Channel producer = w_.NewChannel(0, 0x32);
    const uint64_t pword = w_.NewWord();
    const uint64_t cword = w_.NewWord();
    w_.Append(consumer, w_.NewBarrier(pword, 1, 11, 0x10, false));
    Submit(consumer, 1, 12, 0x10, w_.NewGroup(2, 1), cword);
    host_.Kick(1);
    Note("consumer read index " + std::to_string(World::Get<uint32_t>(w_.At(consumer.va), 0x20)) +
         " (left at the barrier), stamp word " + Hex(Word(cword)));
    Step("the producer's channel: the producer runs first, then the consumer");
    Submit(producer, 3, 11, 1, w_.NewGroup(3, 1), pword);
    host_.Kick(2);
    Note("producer stamp word " + Hex(Word(pword)) + ", consumer stamp word " + Hex(Word(cword)) +
         ", consumed indices " + std::to_string(Word(producer.info)) + " and " + std::to_string(Word(consumer.info)));

    Step("a soft barrier: retried until its stamp word reaches the target");
    World::Channel soft = w_.NewChannel(2, 0x41);
    const uint64_t gate = w_.NewWord(0);
    const uint64_t sword = w_.NewWord();
    w_.Append(soft, w_.NewBarrier(gate, 1, 20, 7, true));
    Submit(soft, 0, 13, 7, w_.NewGroup(4, 1), sword);
    host_.Kick(0);
    Note("vertex stamp word " + Hex(Word(sword)) + " (waiting); the host writes 1 to the barrier's word");
    World::Set<uint32_t>(w_.At(gate), 0, 1);
    host_.Kick(0);
    Note("vertex stamp word " + Hex(Word(sword)));
  }

  void HaltedChannel() {
    Step("a pixel item that needs the host: the channel halts (type 8)");
    World::Channel ch = w_.NewChannel(0, 0x51);
    const uint64_t word = w_.NewWord();
    const uint64_t item = w_.NewWork(1, 14, 9, w_.NewGroup(5, 1), word);
    World::Set<uint32_t>(w_.At(item), 0x80c, 4);
    World::Set<uint32_t>(w_.At(item), 0x818, 1);
    w_.Append(ch, item);
    Announce(ch, 1, 14);
    host_.Kick(1);
    Note("channel halted " + std::to_string(World::Get<uint32_t>(w_.At(ch.va), 0x80)) + ", stamp word " +
         Hex(Word(word)) + "; the host clears the halt and kicks");
    World::Set<uint32_t>(w_.At(ch.va), 0x80, 0);
    host_.Kick(1);
    Note("stamp word " + Hex(Word(word)));
  }

  void OutOfMemory() {
    Step("vertex work out of parameter-buffer memory: a memory request (type 7), command 11 adds a chunk, the "
         "lane resumes and the job ends");
    World::Channel ch = w_.NewChannel(1, 0x71);
    const uint64_t word = w_.NewWord();
    const uint64_t pb = w_.NewParameterBuffer(5, 0, 0x6'0000'0000);
    const uint64_t item = Submit(ch, 0, 24, 0x3, w_.NewGroup(10, 1), word);
    w_.UseParameterBuffer(item, 5, pb, true);
    World::Set<uint32_t>(w_.At(stream_), 0x34, 5);  // the vertex start binds buffer 5
    host_.Inject(host::gfx::GfxHost::kOutOfMemoryNext);
    host_.Kick(0);
    Note("stamp word " + Hex(Word(word)) + " (the lane waits); the host adds a chunk and answers (command 11)");
    w_.AddChunk(pb);
    w_.PutControl(11, 1, 0, 0);
    w_.Publish(3);
    host_.Kick(0);
    Note("buffer pages " + std::to_string(Word(pb + 0x20)) + ", requests " + std::to_string(Word(pb + 0x64)) +
         ", stream stamp " + Hex(Word(stream_stamp_)) + ", stamp word " + Hex(Word(word)));
  }

  void AttachedBuffer() {
    Step("vertex work whose channel resets its parameter buffer first (type 6), then grows it (type 5)");
    World::Channel ch = w_.NewChannel(1, 0x73);
    const uint64_t pb = w_.NewParameterBuffer(6, 0, 0x6'1000'0000);
    w_.AddChunk(pb);
    w_.AddChunk(pb);
    const uint64_t first = w_.NewWord(), second = w_.NewWord();
    w_.Append(ch, w_.NewSetUpBuffer(0, 6, 0, 0, pb, 5));
    w_.UseParameterBuffer(Submit(ch, 0, 45, 0x5, w_.NewGroup(18, 1), first), 6, pb, false);
    host_.Kick(0);
    Note("buffer pages " + std::to_string(Word(pb + 0x20)) + ", consumed " + std::to_string(Word(pb + 0x28)) +
         ", bound row " + std::to_string(Word(pb + 0x0c)) + ", stamp word " + Hex(Word(first)));
    w_.AddChunk(pb);
    w_.Append(ch, w_.NewGrowBuffer(0, 6, pb, 6));
    w_.UseParameterBuffer(Submit(ch, 0, 45, 0x6, w_.NewGroup(19, 1), second), 6, pb, false);
    host_.Kick(0);
    Note("buffer pages " + std::to_string(Word(pb + 0x20)) + ", consumed " + std::to_string(Word(pb + 0x28)) +
         ", stamp word " + Hex(Word(second)));
  }

  // The recovery handshake: the host reads the report, resets the fault
  // state and acknowledges.
  void Acknowledge() {
    uint8_t* mq = w_.map_queue();
    uint8_t* fb = w_.fault_block();
    Note("fault block state " + std::to_string(World::Get<uint32_t>(fb, 0)) + ", data master " +
         std::to_string(World::Get<uint32_t>(fb, 0x2c)) + " (valid " + std::to_string(World::Get<uint32_t>(fb, 0x28)) +
         "), lane " + std::to_string(World::Get<uint32_t>(fb, 0x24)) + ", recoveries " +
         std::to_string(World::Get<uint32_t>(fb, 0x14)) + "; map queue +0x20 " +
         std::to_string(World::Get<uint32_t>(mq, 0x20)) + ", recovery stamp " + Hex(World::Get<uint64_t>(mq, 0x10)));
    Note("the host resets the fault state and acknowledges (+0x30)");
    World::Set<uint32_t>(fb, 0, 0);
    World::Set<uint32_t>(mq, 0x20, 0);
    World::Set<uint32_t>(mq, 0x30, 1);
    host_.Settle();
  }
  void NextJobRuns(uint32_t id, uint32_t row) {
    World::Channel ch = w_.NewChannel(1, id);
    const uint64_t word = w_.NewWord();
    Submit(ch, 3, row, 0x51, w_.NewGroup(row, 1), word);
    host_.Kick(2);
    Note("the next job: stream stamp " + Hex(Word(stream_stamp_)) + ", stamp word " + Hex(Word(word)));
  }

  void Hang() {
    Step("a vertex job hangs: its signatures freeze, the progress check marks it stalled after 1 ms without a "
         "start (type 4, its output buffer cleared), the handshake, the scheduler initialised again, the next job "
         "runs");
    host_.Inject(host::gfx::GfxHost::kHangNext);
    World::Channel ch = w_.NewChannel(1, 0x81);
    const uint64_t word = w_.NewWord();
    // The job's output buffer: 0x2000 bytes of GPU memory from 0x7'0000'3000,
    // across two GPU pages (two pages of host memory the host wrote full).
    constexpr uint64_t kOutput = 0x7'0000'3000;
    const uint64_t pages = w_.Alloc(0x8000, 0x4000);
    std::memset(w_.At(pages), 0xab, 0x8000);
    w_.MapGpu(0, kOutput & ~uint64_t{0x3fff}, w_.PaOf(pages));
    w_.MapGpu(0, (kOutput & ~uint64_t{0x3fff}) + 0x4000, w_.PaOf(pages + 0x4000));
    const uint64_t item = Submit(ch, 0, 26, 0x9, w_.NewGroup(11, 1), word);
    World::Set<uint64_t>(w_.At(item), 0x454, kOutput);
    World::Set<uint32_t>(w_.At(item), 0x45c, 0x2000);
    host_.Kick(0);
    host_.Settle(24000 * 12);
    auto zeroed = [&](uint64_t from, uint64_t to) {
      uint64_t n = 0;
      for (uint64_t at = from; at < to; ++at) n += w_.At(pages)[at] == 0 ? 1 : 0;
      return std::to_string(n);
    };
    Note("stamp word " + Hex(Word(word)) + " (the job never ended); work item " + Hex(item) +
         ", output bytes zeroed: " + zeroed(0, 0x3000) + " before it, " + zeroed(0x3000, 0x5000) + " of its " +
         std::to_string(0x2000) + ", " + zeroed(0x5000, 0x8000) + " after it");
    Acknowledge();
    NextJobRuns(0x82, 27);
  }

  void PageFault() {
    Step("a vertex job's page fault (requestor 2): attributed to the vertex data master, type 4, the handshake, "
         "the next job runs");
    host_.Inject(host::gfx::GfxHost::kPageFaultNext | 2);
    World::Channel ch = w_.NewChannel(1, 0x83);
    Submit(ch, 0, 28, 0xb, w_.NewGroup(12, 1), w_.NewWord());
    host_.Kick(0);
    Acknowledge();
    NextJobRuns(0x84, 29);
  }

  void PowerCycle() {
    Step("power management on: a compute job powers the GPU up, the idle check powers it down (trace 0x104, "
         "statistics 3 and 11) and the keep-awake timer holds the coprocessor up");
    World::Channel ch = w_.NewChannel(1, 0x91);
    const uint64_t word = w_.NewWord();
    Submit(ch, 3, 31, 0x61, w_.NewGroup(13, 1), word);
    host_.Kick(2);
    Note("stamp word " + Hex(Word(word)) + ", performance state " +
         std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)));
    Step("40 ms later the keep-awake timer ends (power event 9)");
    host_.Settle(24000 * 41);
    Step("a kick while the GPU is off cancels the keep-awake timer (0x204) and powers it up");
    Submit(ch, 3, 32, 0x62, w_.NewGroup(14, 1), word);
    host_.Kick(2);
    Note("stamp word " + Hex(Word(word)) + ", performance state " +
         std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)));
    Step("the host vetoes the power-down (+0x58a4): the idle GPU stays on, a background-only period begins "
         "(0x11a)");
    World::Set<uint32_t>(w_.host_control(), 0x58a4, 1);
    Submit(ch, 3, 33, 0x63, w_.NewGroup(15, 1), word);
    host_.Kick(2);
    Note("performance state " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)));
    World::Set<uint32_t>(w_.host_control(), 0x58a4, 0);
    host_.Kick(2);
    Note("the veto lifted: performance state " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)));
  }

  uint8_t* PowerRecord() { return w_.At(World::Get<uint64_t>(w_.root(), 0xe8)); }
  std::string PerfState() {
    uint8_t* pr = PowerRecord();
    return "performance state " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)) + ", mode " +
           std::to_string(World::Get<uint32_t>(pr, 0xc)) + " (states " + std::to_string(World::Get<uint32_t>(pr, 0x2c)) +
           " and " + std::to_string(World::Get<uint32_t>(pr, 0x30)) + "), result " +
           std::to_string(World::Get<uint32_t>(pr, 0x50)) + ", energy " +
           std::to_string(World::Get<uint64_t>(w_.host_control(), 0x7a34));
  }

  // A compute job run with the host's veto on the power-down (the GPU
  // stays on after it); its completion stamp word.
  uint64_t VetoedJob(uint32_t id, uint32_t row, uint32_t value, uint32_t group) {
    World::Set<uint32_t>(w_.host_control(), 0x58a4, 1);
    World::Channel ch = w_.NewChannel(1, id);
    const uint64_t word = w_.NewWord();
    Submit(ch, 3, row, value, w_.NewGroup(group, 1), word);
    host_.Kick(2);
    return word;
  }

  void Performance() {
    Step("performance control every 10 ms (the GPU kept on by the host's veto): the host's request 250 dithers "
         "between states 2 and 3, 300 runs state 3, 60 is a duty cycle with the GPU off 40% of the period (its "
         "power-down drains the hardware queues first: queues 1, 0 and 2 held (0x407), their lanes stopped through "
         "the firmware queue (0x400, 0x401, 0x403 on queue 3))");
    VetoedJob(0x93, 35, 0x65, 17);
    for (uint32_t request : {250u, 300u, 60u}) {
      World::Set<uint32_t>(w_.host_control(), 0x5918, request);
      host_.Settle(24000 * 10);
      Note("request " + std::to_string(request) + ": " + PerfState());
    }
    // The host pins state 1 again (request 100) for the steps that follow.
    World::Set<uint32_t>(w_.host_control(), 0x5918, 100);
    World::Set<uint32_t>(w_.host_control(), 0x58a4, 0);
    host_.Settle(24000 * 10);
    Note(PerfState());
  }

  // A compute item whose stream is a sampled region (begin and end) of
  // its own work, and the end.
  void SampledJob(uint32_t id) {
    World::Channel ch = w_.NewChannel(1, 0xa0 + id);
    const uint64_t item = w_.NewWork(3, 40 + id, id, w_.NewGroup(20 + id, 1), w_.NewWord());
    // The region names its work item (compute: its size words at +0x264).
    World::Set<uint32_t>(w_.At(item), 0x264, 64);
    World::Set<uint32_t>(w_.At(item), 0x268, 16);
    const uint32_t lo = static_cast<uint32_t>(item), hi = static_cast<uint32_t>(item >> 32);
    const uint64_t stream =
        w_.NewStream({32u | 1u << 31 | 1u << 27, id, 0x5a, lo, hi, 32u | 1u << 27, id, 0x5a, lo, hi, 0x40000017});
    w_.UseStream(3, item, stream, 44);
    w_.Append(ch, item);
    Announce(ch, 3, 40 + id);
    host_.Kick(2);
  }
  std::string Ring(uint64_t ring) {
    std::string t;
    for (uint32_t i = 0; i < 8; ++i) t += " " + Hex(World::Get<uint64_t>(w_.At(ring), 8 * i) >> 48);
    return "write offset " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x6e)) + ", word tops" + t;
  }

  void Sampling() {
    Step("counter sampling in software: a ring of 8 words; each sampled region writes a record (4 header words, "
         "compute usage and a forced value) at its start and end; mode 2 overwrites, mode 3 drops a record that "
         "would cross the ring's end, mode 4 waits for the host's read offset");
    uint8_t* hc = w_.host_control();
    World::Set<uint32_t>(hc, 0x1052, 2);
    World::Set<uint32_t>(hc, 0x72 + 16, 4);  // kind 0, compute usage, slot 0
    World::Set<uint32_t>(hc, 0x92 + 16, 5);  // kind 0, forced, slot 1
    World::Set<uint8_t>(hc, 0x92 + 26, 1);
    uint32_t id = 1;
    for (uint8_t mode : {2, 3, 4}) {
      const uint64_t ring = w_.Alloc(64, 8), previous = w_.Alloc(16, 8);
      uint8_t e[40] = {};
      World::Set<uint32_t>(e, 0, 4);
      World::Set<uint64_t>(e, 4, ring);
      World::Set<uint32_t>(e, 12, 64);
      World::Set<uint64_t>(e, 20, previous);
      World::Set<uint32_t>(e, 28, 16);
      w_.PutEntry(3, e);
      uint8_t m[40] = {};
      World::Set<uint32_t>(m, 0, 5);
      m[8] = mode;
      m[9] = 2;   // samples at the region's boundaries
      m[10] = 4;  // software sampling
      w_.PutEntry(3, m);
      w_.PutControl(8);
      w_.PutControl(6);
      w_.Publish(3);
      host_.Kick(0);
      SampledJob(id++);
      Note("mode " + std::to_string(mode) + ": " + Ring(ring));
      if (mode == 4) {
        World::Set<uint32_t>(hc, 0x6a, World::Get<uint32_t>(hc, 0x6e));
        Note("the host reads up to the write offset");
        SampledJob(id++);
        Note("mode 4: " + Ring(ring));
      }
    }
    w_.PutControl(7);
    w_.Publish(3);
    host_.Kick(0);
  }

  void OsSleep() {
    Step("OS deep sleep (state 8) with the GPU off, then the wake: the coprocessor-awake word, the next job runs");
    if (!host_.Sleep(0x201)) {
      Note("sleep failed: " + host_.error());
      return;
    }
    Note("coprocessor awake " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a24)));
    if (!host_.Wake()) {
      Note("wake failed: " + host_.error());
      return;
    }
    Note("coprocessor awake " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a24)));
    World::Channel ch = w_.NewChannel(1, 0x92);
    const uint64_t word = w_.NewWord();
    Submit(ch, 3, 34, 0x64, w_.NewGroup(16, 1), word);
    host_.Kick(2);
    Note("stamp word " + Hex(Word(word)));
  }

  // The GPU held on by the host's veto, which the host lifts with no kick:
  // the deep sleep asks for the idle check and waits for the power-off.
  void OsSleepWhileOn() {
    Step("OS deep sleep while the GPU is on: the sleep asks the background thread for its idle check and waits "
         "until the GPU is off (the power thread then waits for the wake), the wake lets both go on");
    const uint64_t word = VetoedJob(0x94, 36, 0x66, 24);
    World::Set<uint32_t>(w_.host_control(), 0x58a4, 0);
    Note("stamp word " + Hex(Word(word)) + ", performance state " +
         std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)) + "; the host lifts its veto, no kick");
    if (!host_.Sleep(0x201)) {
      Note("sleep failed: " + host_.error());
      return;
    }
    Note("performance state " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)) +
         ", coprocessor awake " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a24)));
    if (!host_.Wake()) {
      Note("wake failed: " + host_.error());
      return;
    }
    Note("coprocessor awake " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a24)));
  }

  void TraceDrops() {
    Step("the trace ring unread: 255 records, a bounded wait, drops counted, then the report");
    w_.HoldTrace(true);
    int kicks = 0;
    while (w_.WriteIndex(0x60) != ((w_.ReadIndex(0x60) + 255) & 0xff) && kicks < 200) {
      host_.driver().SendMessage(7, 3ull << 48);
      host_.Settle();
      ++kicks;
    }
    Note(std::to_string(kicks) + " kicks fill the ring; three more wait and drop");
    for (int i = 0; i < 3; ++i) host_.Kick(0, 24000 * 12);
    w_.HoldTrace(false);
    const auto lines = w_.Drain();
    Note("the host reads " + std::to_string(lines.size()) + " trace records");
    host_.Kick(0);
  }

  void Refusals() {
    Step("host input the firmware refuses or ignores");
    host_.Send(3ull << 48 | 3);  // kick index 3: ignored
    host_.Send(5ull << 48 | 0x1234);  // recovery request with the wrong stamp: ignored
    Note("fault block host request " + std::to_string(World::Get<uint32_t>(w_.fault_block(), 4)));
    World::Channel bad = w_.NewChannel(0, 0x61);
    World::Set<uint32_t>(w_.At(bad.info), 0x50, 0);  // a ring of no slots
    w_.PutWork(2, bad.va, 0, 1, 2);
    w_.PutWork(2, 0x40, 0, 1, 2);  // a channel in no mapped memory
    w_.Publish(2);
    w_.PutControl(3, 300);
    const uint64_t spent = w_.Alloc(132, 8);
    w_.PutControl(12, 0, spent, 0);  // its count is already 0
    w_.Publish(3);
    host_.Kick(2);
    Step("an endpoint 7 message of unknown type stops the image");
    Note("core " + host_.SendAndAwaitHalt(9ull << 48));
  }

 private:
  host::gfx::GfxHost& host_;
  World& w_;
  uint64_t stream_stamp_ = 0, stream_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string image_dir = NB_IMAGE_DIR;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--image-dir") == 0) image_dir = argv[i + 1];
  std::string error;
  Step("gfx: the GPU control image under the host driver");
  auto host = host::gfx::GfxHost::Boot(image_dir, &Out, &error);
  if (!host) {
    Out("boot failed: " + error);
    return 1;
  }
  Session s(*host);
  s.Boot();
  s.MapQueue();
  s.ControlCommands();
  s.ComputeJob();
  s.VertexToPixel();
  s.Barriers();
  s.HaltedChannel();
  s.OutOfMemory();
  s.AttachedBuffer();
  s.TraceDrops();
  s.BadStream();
  s.Refusals();

  Step("gfx booted again with the progress check every 1 ms and hang detection on");
  auto again = host::gfx::GfxHost::Boot(image_dir, &Out, &error, [](World& w) {
    World::Set<uint32_t>(w.config(), 0x328, 24000);  // the progress timer: 1 ms
    World::Set<uint32_t>(w.config(), 0x324, 1);      // the main check at every tick
    World::Set<uint32_t>(w.config(), 0x2fc, 1);      // hang detection
  });
  if (!again) {
    Out("boot failed: " + error);
    return 1;
  }
  Session r(*again);
  r.Boot();
  r.Hang();
  r.PageFault();

  Step("gfx booted again with power management and power gating on, idle power-down enabled");
  auto managed = host::gfx::GfxHost::Boot(image_dir, &Out, &error, [](World& w) {
    World::Set<uint32_t>(w.config(), 0x2f8, 1);         // power management enables
    World::Set<uint32_t>(w.config(), 0x300, 1);
    World::Set<uint32_t>(w.config(), 0x334, 1);         // power gating
    World::Set<uint32_t>(w.host_control(), 0x28, 1);    // idle power-down
    // Three performance states, their values and energy coefficients, the
    // controller every 10 ms aiming at 60% utilisation.
    World::Set<uint32_t>(w.config(), 0x3e0, 3);
    uint8_t* pr = w.At(World::Get<uint64_t>(w.root(), 0xe8));
    for (uint32_t i = 1; i <= 3; ++i) {
      World::Set<uint32_t>(w.config(), 0x3e8 + 4 * i, 400 * i);
      World::Set<float>(pr, 0x190 + 4 * i, 2.0f * static_cast<float>(i));
      World::Set<uint32_t>(w.config(), 0x568 + 4 * (i - 1), 30 * (i - 1));
    }
    World::Set<uint32_t>(pr, 0x4, 10);
    World::Set<uint32_t>(pr, 0x250, 1);
    World::Set<uint32_t>(pr, 0x7e8, 60);
    World::Set<float>(pr, 0x7f8, 0.5f);
    World::Set<float>(pr, 0x800, 0.5f);
    World::Set<float>(pr, 0x808, 0.1f);
    World::Set<float>(pr, 0x814, 3.0f);
    World::Set<float>(pr, 0x818, 0.5f);
    World::Set<float>(pr, 0x820, 100.0f);
    World::Set<uint32_t>(pr, 0x828, 300);
    // The host pins performance state 1 (request 100) outside the
    // performance step: the controller's catch-up after a power-up would
    // otherwise find no work in the periods the GPU was off and choose a
    // duty cycle.
    World::Set<uint32_t>(w.host_control(), 0x5918, 100);
    World::Set<uint32_t>(w.host_control(), 0, World::Get<uint32_t>(w.host_control(), 0) | 4);  // power traces
  });
  if (!managed) {
    Out("boot failed: " + error);
    return 1;
  }
  Session p(*managed);
  p.Boot();
  p.PowerCycle();
  p.Performance();
  p.Sampling();
  p.OsSleep();
  p.OsSleepWhileOn();
  return 0;
}
