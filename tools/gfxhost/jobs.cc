// gfxhost: the first boot's steps: the map queue, control commands, compute,
// vertex and pixel work, barriers, halted channels, parameter-buffer
// memory, trace drops, a bad stream and refused host input.
#include "session.h"

namespace gfxhost {

// Each method plays one step on the first boot: it lays out channels, stamp words and work items
// in the simulated memory through w_, puts them on a queue, kicks a group through host_ and prints
// what that memory then holds. The methods report and do not judge; main.cc fails a step when
// EndLine has something to say after it. Submit leaves stream_ and stream_stamp_ describing the
// latest submission, so a method that needs an earlier one copies it first. Refusals has to be the
// last step on this boot, because its final message stops the image.
void Session::MapQueue() {
  Step("map queue: a channel's page unmapped, its work refused, the page mapped again, its work run");
  w_.Alloc(0, 0x4000);  // the channel and its job on a page of their own
  World::Channel ch = w_.NewChannel(0, 0x11);
  const uint64_t word = w_.NewWord();
  w_.Append(ch, w_.NewWork(3, 30, 0x30, w_.NewGroup(1, 1), word));
  // Clearing the low 14 bits gives the start of the 16 KiB page that holds the channel: an address
  // ending in 0x5240 becomes one ending in 0x4000.
  const uint64_t page = ch.va & ~uint64_t{0x3fff};
  w_.PutMapRequest(page, 0, 1, 0);
  Announce(ch, 3, 30);
  host_.Kick(2);
  w_.PutMapRequest(page, w_.PaOf(page), 1, 3);
  // The item was appended once and is still in the channel, so only the announcement is repeated,
  // with the same type and row as the item.
  Announce(ch, 3, 30);
  // The kick group follows the type of work: 0 for vertex (type 0), 1 for pixel (type 1), 2 for
  // compute (type 3).
  host_.Kick(2);
  Note("map queue read index " +
       std::to_string(World::Get<uint32_t>(w_.At(World::Get<uint64_t>(w_.map_queue(), 0)), 0)) + ", stamp word " +
       Hex(Word(word)));
}

void Session::ControlCommands() {
  Step("control commands 12, 13 and 20");
  // The count is the last four bytes of the object: 128 + 4 = 132.
  const uint64_t object = w_.Alloc(132, 8);
  World::Set<uint32_t>(w_.At(object), 128, 1);
  w_.PutControl(12, 1, object, 7);
  w_.PutControl(13, 0);
  w_.PutControl(20);
  // One publish covers the three commands put before it, so they reach the control queue together.
  w_.Publish(3);
  host_.Kick(0);
  Note("counted object now " + std::to_string(World::Get<uint32_t>(w_.At(object), 128)) + ", busy word " +
       std::to_string(World::Get<uint32_t>(w_.host_control(), 0x7a20)));
}

void Session::ComputeJob() {
  Step("a compute job: slot published (0x403), its stream started (trace 7), the GPU's event (0x102 stage 3) "
       "resuming it, finished (trace 8), its stream stamp, the completion stamp and event record");
  World::Channel ch = w_.NewChannel(1, 0x21);
  const uint64_t group = w_.NewGroup(1, 1);
  const uint64_t word = w_.NewWord();
  // Arguments after the channel are type, stamp row, value, completion group and stamp word, so
  // the completion stamp should read 0x41.
  Submit(ch, 3, 70, 0x41, group, word);
  host_.Kick(2);
  Note("stream stamp " + Hex(Word(stream_stamp_)) + ", completion stamp " + Hex(Word(word)) + ", consumed index " +
       std::to_string(Word(ch.info)));
}

void Session::VertexToPixel() {
  Step("vertex then pixel work across channels: the pixel job waits on the vertex job's stamp");
  World::Channel geometry = w_.NewChannel(1, 0x25);
  World::Channel pixels = w_.NewChannel(1, 0x26);
  const uint64_t vword = w_.NewWord();
  const uint64_t pword = w_.NewWord();
  // The barrier goes into the channel ahead of the pixel job it holds back. It waits for vword to
  // reach 1 on row 21, which must match the row and value given to the vertex job below.
  w_.Append(pixels, w_.NewBarrier(vword, 1, 21, 0x5, false));
  Submit(pixels, 1, 22, 0x5, w_.NewGroup(6, 1), pword);
  // The vertex Submit below replaces stream_stamp_, so the pixel stream's stamp address is kept
  // here.
  const uint64_t pixel_stream = stream_stamp_;
  host_.Kick(1);
  Note("pixel stamp " + Hex(Word(pword)) + " (parked at the barrier)");
  Submit(geometry, 0, 21, 1, w_.NewGroup(7, 1), vword);
  const uint64_t vertex_stream = stream_stamp_;
  host_.Kick(0);
  Note("vertex stream stamp " + Hex(Word(vertex_stream)) + ", vertex stamp " + Hex(Word(vword)) +
       "; pixel stream stamp " + Hex(Word(pixel_stream)) + ", pixel stamp " + Hex(Word(pword)));
}

void Session::BadStream() {
  Step("a command stream the firmware refuses: a register write outside the GPU's window");
  World::Channel ch = w_.NewChannel(1, 0x27);
  const uint64_t word = w_.NewWord();
  const uint64_t item = w_.NewWork(3, 23, 1, w_.NewGroup(8, 1), word);
  // The first word works out as 0x30000000 | 0x200 | 4 = 0x30000204.
  const uint64_t stream = w_.NewStream({4 | 2u << 8 | 0x30000u << 12, 1, 0x40000017});
  // 12 is the stream's length in bytes, three 32-bit words. The item gets its stream before it is
  // appended and announced, so it is never queued without one.
  w_.UseStream(3, item, stream, 12);
  w_.Append(ch, item);
  Announce(ch, 3, 23);
  host_.Kick(2);
  Note("stamp word " + Hex(Word(word)) + " (no stamp)");
}

void Session::Barriers() {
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
  // Only the producer is submitted before this kick; the consumer's work was announced earlier and
  // is not announced again, so it has to resume from its parked row.
  host_.Kick(2);
  Note("producer stamp word " + Hex(Word(pword)) + ", consumer stamp word " + Hex(Word(cword)) +
       ", consumed indices " + std::to_string(Word(producer.info)) + " and " + std::to_string(Word(consumer.info)));

  Step("a soft barrier: retried until its stamp word reaches the target");
  World::Channel soft = w_.NewChannel(2, 0x41);
  const uint64_t gate = w_.NewWord(0);
  const uint64_t sword = w_.NewWord();
  // No job here stamps row 20 or this word. The barrier is met only by the host's own write of 1
  // further down.
  w_.Append(soft, w_.NewBarrier(gate, 1, 20, 7, true));
  Submit(soft, 0, 13, 7, w_.NewGroup(4, 1), sword);
  host_.Kick(0);
  Note("vertex stamp word " + Hex(Word(sword)) + " (waiting); the host writes 1 to the barrier's word");
  World::Set<uint32_t>(w_.At(gate), 0, 1);
  host_.Kick(0);
  Note("vertex stamp word " + Hex(Word(sword)));
}

void Session::HaltedChannel() {
  Step("a pixel item that needs the host: the channel halts (type 8)");
  World::Channel ch = w_.NewChannel(0, 0x51);
  const uint64_t word = w_.NewWord();
  const uint64_t item = w_.NewWork(1, 14, 9, w_.NewGroup(5, 1), word);
  // Both words are set before the item is appended, so the firmware cannot take the item without
  // them.
  World::Set<uint32_t>(w_.At(item), 0x80c, 4);
  World::Set<uint32_t>(w_.At(item), 0x818, 1);
  w_.Append(ch, item);
  Announce(ch, 1, 14);
  host_.Kick(1);
  Note("channel halted " + std::to_string(World::Get<uint32_t>(w_.At(ch.va), 0x80)) + ", stamp word " +
       Hex(Word(word)) + "; the host clears the halt and kicks");
  // Only the halt word is cleared: the item is neither appended nor announced again, so the stamp
  // printed next shows that the channel picked up where it stopped.
  World::Set<uint32_t>(w_.At(ch.va), 0x80, 0);
  host_.Kick(1);
  Note("stamp word " + Hex(Word(word)));
}

void Session::OutOfMemory() {
  Step("vertex work out of parameter-buffer memory: a memory request (type 7), command 11 adds a chunk, the "
       "lane resumes and the job ends");
  World::Channel ch = w_.NewChannel(1, 0x71);
  const uint64_t word = w_.NewWord();
  const uint64_t pb = w_.NewParameterBuffer(5, 0, 0x6'0000'0000);
  const uint64_t item = Submit(ch, 0, 24, 0x3, w_.NewGroup(10, 1), word);
  // The item and its stream are completed after Submit but before the kick; an earlier kick would
  // run the job without its buffer. The id 5 has to agree in the buffer, the item and the stream.
  w_.UseParameterBuffer(item, 5, pb, true);
  World::Set<uint32_t>(w_.At(stream_), 0x34, 5);  // the vertex start binds buffer 5
  // Set ahead of the kick, because it applies to the work that runs next.
  host_.Inject(host::gfx::GfxHost::kOutOfMemoryNext);
  host_.Kick(0);
  Note("stamp word " + Hex(Word(word)) + " (the lane waits); the host adds a chunk and answers (command 11)");
  // The chunk is linked in before command 11 is published, so the memory is there when the
  // firmware acts on the answer.
  w_.AddChunk(pb);
  w_.PutControl(11, 1, 0, 0);
  w_.Publish(3);
  host_.Kick(0);
  Note("buffer pages " + std::to_string(Word(pb + 0x20)) + ", requests " + std::to_string(Word(pb + 0x64)) +
       ", stream stamp " + Hex(Word(stream_stamp_)) + ", stamp word " + Hex(Word(word)));
}

void Session::AttachedBuffer() {
  Step("vertex work whose channel resets its parameter buffer first (type 6), then grows it (type 5)");
  World::Channel ch = w_.NewChannel(1, 0x73);
  const uint64_t pb = w_.NewParameterBuffer(6, 0, 0x6'1000'0000);
  w_.AddChunk(pb);
  w_.AddChunk(pb);
  const uint64_t first = w_.NewWord(), second = w_.NewWord();
  // The set-up item is appended before the job, so the channel reaches it first. Its last argument
  // equals the job's value, 5, just as the grow item below carries 6 for the second job.
  w_.Append(ch, w_.NewSetUpBuffer(0, 6, 0, 0, pb, 5));
  w_.UseParameterBuffer(Submit(ch, 0, 45, 0x5, w_.NewGroup(18, 1), first), 6, pb, false);
  host_.Kick(0);
  Note("buffer pages " + std::to_string(Word(pb + 0x20)) + ", consumed " + std::to_string(Word(pb + 0x28)) +
       ", bound row " + std::to_string(Word(pb + 0x0c)) + ", stamp word " + Hex(Word(first)));
  w_.AddChunk(pb);
  w_.Append(ch, w_.NewGrowBuffer(0, 6, pb, 6));
  // This job reuses row 45 with a higher value, and a stamp word of its own shows its completion
  // apart from the first one's.
  w_.UseParameterBuffer(Submit(ch, 0, 45, 0x6, w_.NewGroup(19, 1), second), 6, pb, false);
  host_.Kick(0);
  Note("buffer pages " + std::to_string(Word(pb + 0x20)) + ", consumed " + std::to_string(Word(pb + 0x28)) +
       ", stamp word " + Hex(Word(second)));
}

void Session::TraceDrops() {
  Step("the trace ring unread: 255 records, a bounded wait, drops counted, then the report");
  w_.HoldTrace(true);
  int kicks = 0;
  // The ring of 256 counts as full one slot short, so that full and empty differ: with the read
  // index at 10, it is full when the write index is (10 + 255) & 0xff = 9. The limit of 200 ends
  // the loop if that point is never reached.
  while (w_.WriteIndex(0x60) != ((w_.ReadIndex(0x60) + 255) & 0xff) && kicks < 200) {
    host_.driver().SendMessage(7, 3ull << 48);
    host_.Settle();
    ++kicks;
  }
  Note(std::to_string(kicks) + " kicks fill the ring; three more wait and drop");
  // 24000 ticks make a millisecond, so each of these kicks is given 12 ms, time for the bounded
  // wait to run out.
  for (int i = 0; i < 3; ++i) host_.Kick(0, 24000 * 12);
  w_.HoldTrace(false);
  const auto lines = w_.Drain();
  Note("the host reads " + std::to_string(lines.size()) + " trace records");
  host_.Kick(0);
}

void Session::Refusals() {
  Step("host input the firmware refuses or ignores");
  host_.Send(3ull << 48 | 3);  // kick index 3: ignored
  host_.Send(5ull << 48 | 0x1234);  // recovery request with the wrong stamp: ignored
  Note("fault block host request " + std::to_string(World::Get<uint32_t>(w_.fault_block(), 4)));
  World::Channel bad = w_.NewChannel(0, 0x61);
  World::Set<uint32_t>(w_.At(bad.info), 0x50, 0);  // a ring of no slots
  // Both bad channels are put before a single publish, so the firmware meets them one after the
  // other in the same queue.
  w_.PutWork(2, bad.va, 0, 1, 2);
  w_.PutWork(2, 0x40, 0, 1, 2);  // a channel in no mapped memory
  w_.Publish(2);
  w_.PutControl(3, 300);
  const uint64_t spent = w_.Alloc(132, 8);
  w_.PutControl(12, 0, spent, 0);  // its count is already 0
  w_.Publish(3);
  host_.Kick(2);
  Step("an endpoint 7 message of unknown type stops the image");
  // Nothing can run on this boot after the halt, so any new step for it belongs before this one.
  Note("core " + host_.SendAndAwaitHalt(9ull << 48));
}

}  // namespace gfxhost
