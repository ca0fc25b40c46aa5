// gfxhost: the second boot's steps: a hung vertex job and a page fault, each
// recovered by the handshake.
#include "session.h"

namespace gfxhost {

// The recovery handshake: the host reads the report, resets the fault
// state and acknowledges.
void Session::Acknowledge() {
  // Both pointers go straight into the shared world memory, so the values read and written below
  // are the image's own fields, not copies.
  uint8_t* mq = w_.map_queue();
  uint8_t* fb = w_.fault_block();
  // This has to come before the writes below, which clear two of the values printed here: the
  // fault block's state at +0 and the map queue's +0x20.
  Note("fault block state " + std::to_string(World::Get<uint32_t>(fb, 0)) + ", data master " +
       std::to_string(World::Get<uint32_t>(fb, 0x2c)) + " (valid " + std::to_string(World::Get<uint32_t>(fb, 0x28)) +
       "), lane " + std::to_string(World::Get<uint32_t>(fb, 0x24)) + ", recoveries " +
       std::to_string(World::Get<uint32_t>(fb, 0x14)) + "; map queue +0x20 " +
       std::to_string(World::Get<uint32_t>(mq, 0x20)) + ", recovery stamp " + Hex(World::Get<uint64_t>(mq, 0x10)));
  Note("the host resets the fault state and acknowledges (+0x30)");
  // Both states are cleared before +0x30 is set, so the acknowledgement is never up while the old
  // fault state still stands.
  World::Set<uint32_t>(fb, 0, 0);
  World::Set<uint32_t>(mq, 0x20, 0);
  World::Set<uint32_t>(mq, 0x30, 1);
  host_.Settle();
}

// Uses a fresh channel and word, so a stamp left by the failed job can't be taken for this one's.
// It checks nothing itself: the two values go to the transcript.
void Session::NextJobRuns(uint32_t id, uint32_t row) {
  World::Channel ch = w_.NewChannel(1, id);
  const uint64_t word = w_.NewWord();
  Submit(ch, 3, row, 0x51, w_.NewGroup(row, 1), word);
  host_.Kick(2);
  Note("the next job: stream stamp " + Hex(Word(stream_stamp_)) + ", stamp word " + Hex(Word(word)));
}

void Session::Hang() {
  Step("a vertex job hangs: its signatures freeze, the progress check marks it stalled after 1 ms without a "
       "start (type 4, its output buffer cleared), the handshake, the scheduler initialised again, the next job "
       "runs");
  // Armed before the job is submitted and kicked.
  host_.Inject(host::gfx::GfxHost::kHangNext);
  World::Channel ch = w_.NewChannel(1, 0x81);
  const uint64_t word = w_.NewWord();
  // The job's output buffer: 0x2000 bytes of GPU memory from 0x7'0000'3000,
  // across two GPU pages (two pages of host memory the host wrote full).
  constexpr uint64_t kOutput = 0x7'0000'3000;
  // The buffer starts 0x3000 into the first page and ends 0x1000 into the second. The 0xab fill
  // makes a zero byte proof of clearing.
  const uint64_t pages = w_.Alloc(0x8000, 0x4000);
  std::memset(w_.At(pages), 0xab, 0x8000);
  w_.MapGpu(0, kOutput & ~uint64_t{0x3fff}, w_.PaOf(pages));
  w_.MapGpu(0, (kOutput & ~uint64_t{0x3fff}) + 0x4000, w_.PaOf(pages + 0x4000));
  const uint64_t item = Submit(ch, 0, 26, 0x9, w_.NewGroup(11, 1), word);
  // The output's address and size go into the work item after Submit returns it and before the
  // kick.
  World::Set<uint64_t>(w_.At(item), 0x454, kOutput);
  World::Set<uint32_t>(w_.At(item), 0x45c, 0x2000);
  host_.Kick(0);
  host_.Settle(24000 * 12);
  // Counts zero bytes in [from, to), as offsets into the two pages. A clear of exactly the buffer
  // prints 0, 8192 and 0.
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

void Session::PageFault() {
  Step("a vertex job's page fault (requestor 2): attributed to the vertex data master, type 4, the handshake, "
       "the next job runs");
  // The requestor number is or'ed into the injection code.
  host_.Inject(host::gfx::GfxHost::kPageFaultNext | 2);
  World::Channel ch = w_.NewChannel(1, 0x83);
  Submit(ch, 0, 28, 0xb, w_.NewGroup(12, 1), w_.NewWord());
  host_.Kick(0);
  Acknowledge();
  NextJobRuns(0x84, 29);
}

}  // namespace gfxhost
