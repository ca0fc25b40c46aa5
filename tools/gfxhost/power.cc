// gfxhost: the third boot's steps: idle power-down, performance control, counter
// sampling and the OS's sleep.
#include "session.h"

namespace gfxhost {

// Plays the third boot's steps, which steer power management through words in the host control
// block and print the state the firmware reports back. Those words outlast a step: the veto at
// +0x58a4 holds until it is cleared, and VetoedJob returns with it still set, so its caller has to
// lift it. PerfState and Ring only read memory for the transcript. Simulated time passes only
// while host_ runs, at 24000 ticks a millisecond.
void Session::PowerCycle() {
  Step("power management on: a compute job powers the GPU up, the idle check powers it down (trace 0x104, "
       "statistics 3 and 11) and the keep-awake timer holds the coprocessor up");
  World::Channel ch = w_.NewChannel(1, 0x91);
  const uint64_t word = w_.NewWord();
  Submit(ch, 3, 31, 0x61, w_.NewGroup(13, 1), word);
  host_.Kick(2);
  Note("stamp word " + Hex(Word(word)) + ", performance state " +
       std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)));
  Step("40 ms later the keep-awake timer ends (power event 9)");
  // 41 ms is one more than the timer's 40, so it has surely ended when this returns.
  host_.Settle(24000 * 41);
  Step("a kick while the GPU is off cancels the keep-awake timer (0x204) and powers it up");
  // The channel and stamp word are used again; the new value 0x62 in place of 0x61 is what tells
  // this completion from the first.
  Submit(ch, 3, 32, 0x62, w_.NewGroup(14, 1), word);
  host_.Kick(2);
  Note("stamp word " + Hex(Word(word)) + ", performance state " +
       std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)));
  Step("the host vetoes the power-down (+0x58a4): the idle GPU stays on, a background-only period begins "
       "(0x11a)");
  // The veto is in place before the job is submitted, so it already holds when the GPU falls idle.
  World::Set<uint32_t>(w_.host_control(), 0x58a4, 1);
  Submit(ch, 3, 33, 0x63, w_.NewGroup(15, 1), word);
  host_.Kick(2);
  Note("performance state " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)));
  World::Set<uint32_t>(w_.host_control(), 0x58a4, 0);
  // No work is submitted for this kick, so the state printed next comes from lifting the veto and
  // not from a job.
  host_.Kick(2);
  Note("the veto lifted: performance state " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)));
}

// The root holds the record's address as 64 bits at +0xe8. The pointer returned leads into the
// simulated memory itself, so reads through it see the firmware's latest values.
uint8_t* Session::PowerRecord() { return w_.At(World::Get<uint64_t>(w_.root(), 0xe8)); }

std::string Session::PerfState() {
  uint8_t* pr = PowerRecord();
  return "performance state " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)) + ", mode " +
         std::to_string(World::Get<uint32_t>(pr, 0xc)) + " (states " + std::to_string(World::Get<uint32_t>(pr, 0x2c)) +
         " and " + std::to_string(World::Get<uint32_t>(pr, 0x30)) + "), result " +
         std::to_string(World::Get<uint32_t>(pr, 0x50)) + ", energy " +
         std::to_string(World::Get<uint64_t>(w_.host_control(), 0x7a34));
}

// A compute job run with the host's veto on the power-down (the GPU
// stays on after it); its completion stamp word.
uint64_t Session::VetoedJob(uint32_t id, uint32_t row, uint32_t value, uint32_t group) {
  World::Set<uint32_t>(w_.host_control(), 0x58a4, 1);
  World::Channel ch = w_.NewChannel(1, id);
  const uint64_t word = w_.NewWord();
  Submit(ch, 3, row, value, w_.NewGroup(group, 1), word);
  host_.Kick(2);
  return word;
}

void Session::Performance() {
  Step("performance control every 10 ms (the GPU kept on by the host's veto): the host's request 250 dithers "
       "between states 2 and 3, 300 runs state 3, 60 is a duty cycle with the GPU off 40% of the period (its "
       "power-down drains the hardware queues first: queues 1, 0 and 2 held (0x407), their lanes stopped through "
       "the firmware queue (0x400, 0x401, 0x403 on queue 3))");
  // The job is there to power the GPU up; with the veto left on, it stays up for the requests
  // below.
  VetoedJob(0x93, 35, 0x65, 17);
  // A request counts 100 for each state: 300 is state 3, 250 lies between 2 and 3, and 60 is less
  // than state 1, so the GPU runs 60% of the period.
  for (uint32_t request : {250u, 300u, 60u}) {
    World::Set<uint32_t>(w_.host_control(), 0x5918, request);
    // One control period of 10 ms, so that the new request has been acted on before it is printed.
    host_.Settle(24000 * 10);
    Note("request " + std::to_string(request) + ": " + PerfState());
  }
  // The host pins state 1 again (request 100) for the steps that follow.
  World::Set<uint32_t>(w_.host_control(), 0x5918, 100);
  // Lifted only after request 100 is written, and both are in place before the time runs on, so
  // later steps start from state 1 without a veto.
  World::Set<uint32_t>(w_.host_control(), 0x58a4, 0);
  host_.Settle(24000 * 10);
  Note(PerfState());
}

// A compute item whose stream is a sampled region (begin and end) of
// its own work, and the end.
void Session::SampledJob(uint32_t id) {
  // The id sets the job's other numbers: id 1 gives channel 0xa1, row 41, value 1 and group 21.
  World::Channel ch = w_.NewChannel(1, 0xa0 + id);
  const uint64_t item = w_.NewWork(3, 40 + id, id, w_.NewGroup(20 + id, 1), w_.NewWord());
  // The region names its work item (compute: its size words at +0x264).
  World::Set<uint32_t>(w_.At(item), 0x264, 64);
  World::Set<uint32_t>(w_.At(item), 0x268, 16);
  // Streams are made of 32-bit words, so the item's address goes in as two halves, low first:
  // 0x600001000 becomes 0x1000 and 6.
  const uint32_t lo = static_cast<uint32_t>(item), hi = static_cast<uint32_t>(item >> 32);
  // The begin and end commands differ only in bit 31, set for the begin (0x88000020 against
  // 0x08000020). Both repeat the same id and item address, and the last word ends the stream.
  const uint64_t stream =
      w_.NewStream({32u | 1u << 31 | 1u << 27, id, 0x5a, lo, hi, 32u | 1u << 27, id, 0x5a, lo, hi, 0x40000017});
  // 44 bytes are the stream's 11 words; the length must change with the list above.
  w_.UseStream(3, item, stream, 44);
  w_.Append(ch, item);
  Announce(ch, 3, 40 + id);
  host_.Kick(2);
}

std::string Session::Ring(uint64_t ring) {
  std::string t;
  // Only the top 16 bits of each 64-bit word are shown: 0x1234000000000001 prints as 0x1234.
  for (uint32_t i = 0; i < 8; ++i) t.append(" ").append(Hex(World::Get<uint64_t>(w_.At(ring), 8 * i) >> 48));
  return "write offset " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x6e)) + ", word tops" + t;
}

void Session::Sampling() {
  Step("counter sampling in software: a ring of 8 words; each sampled region writes a record (4 header words, "
       "compute usage and a forced value) at its start and end; mode 2 overwrites, mode 3 drops a record that "
       "would cross the ring's end, mode 4 waits for the host's read offset");
  uint8_t* hc = w_.host_control();
  World::Set<uint32_t>(hc, 0x1052, 2);
  World::Set<uint32_t>(hc, 0x72 + 16, 4);  // kind 0, compute usage, slot 0
  World::Set<uint32_t>(hc, 0x92 + 16, 5);  // kind 0, forced, slot 1
  World::Set<uint8_t>(hc, 0x92 + 26, 1);
  // The id runs on across the modes, so no two sampled jobs share a channel id or row: modes 2 and
  // 3 use 1 and 2, mode 4 uses 3 and 4.
  uint32_t id = 1;
  for (uint8_t mode : {2, 3, 4}) {
    // Each mode gets new buffers, so the words printed for it cannot be left over from the mode
    // before.
    const uint64_t ring = w_.Alloc(64, 8), previous = w_.Alloc(16, 8);
    // The entry is built as bytes because its 64-bit addresses sit at offsets 4 and 20, which a
    // plain struct would pad. The lengths 64 and 16 have to match the two allocations above.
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
    // The ring entry, the mode entry and commands 8 and 6 go out in one publish, in the order they
    // were put.
    w_.Publish(3);
    host_.Kick(0);
    SampledJob(id++);
    Note("mode " + std::to_string(mode) + ": " + Ring(ring));
    if (mode == 4) {
      // A record takes 4 + 2 = 6 words, so a second does not fit in the ring of 8 until the first
      // is read. Moving the read offset up to the write offset marks all of it as read, and the
      // next job can write again.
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

void Session::OsSleep() {
  Step("OS deep sleep (state 8) with the GPU off, then the wake: the coprocessor-awake word, the next job runs");
  // The calls depend on each other: a failed sleep or wake is printed and ends the step, since the
  // job below needs an awake coprocessor.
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
void Session::OsSleepWhileOn() {
  Step("OS deep sleep while the GPU is on: the sleep asks the background thread for its idle check and waits "
       "until the GPU is off (the power thread then waits for the wake), the wake lets both go on");
  const uint64_t word = VetoedJob(0x94, 36, 0x66, 24);
  // A kick after this write could power the GPU down before the sleep is asked for, and the wait
  // this step is meant to show would not happen.
  World::Set<uint32_t>(w_.host_control(), 0x58a4, 0);
  Note("stamp word " + Hex(Word(word)) + ", performance state " +
       std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)) + "; the host lifts its veto, no kick");
  if (!host_.Sleep(0x201)) {
    Note("sleep failed: " + host_.error());
    return;
  }
  // Read before the wake, so these are the values left in memory while the coprocessor sleeps.
  Note("performance state " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a2c)) +
       ", coprocessor awake " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a24)));
  if (!host_.Wake()) {
    Note("wake failed: " + host_.error());
    return;
  }
  Note("coprocessor awake " + std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a24)));
}

}  // namespace gfxhost
