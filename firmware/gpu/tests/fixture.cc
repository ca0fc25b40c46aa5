/*
 * Builds a firmware over one aligned host buffer and drives it without real threads. The
 * constructor ties world, port and firmware to that buffer, and Boot must succeed before work is
 * published. Publish queues a job and runs its queue group, and EndWork then executes the streams
 * and the follow-up work.
 */
#include "fixture.h"

namespace gfx::test {

Gfx::Gfx() {
  base = static_cast<uint8_t*>(std::aligned_alloc(0x4000, host::gfx::World::kSize));
  host::gfx::Regions regions;
  for (uint32_t k : {0u, 3u, 8u, 10u, 12u}) {
    regions.pa[k] = 0x2'6000'0000ull + k * 0x100000;
    regions.size[k] = 0x20000;
  }
  world = std::make_unique<host::gfx::World>(base, kPa, reinterpret_cast<uint64_t>(base), regions);
  port = std::make_unique<FakePort>(base, kPa, host::gfx::World::kSize);
  port->init_message = world->InitMessage();
  fw = std::make_unique<Firmware>(port.get());
  // While the background side waits (a firmware-queue request), the
  // interrupt thread runs the command streams.
  port->on_wait = [this] {
    // A wait inside RunCommandStreams would call this hook again; the flag stops that recursion.
    if (in_streams_) return;
    in_streams_ = true;
    fw->RunCommandStreams();
    in_streams_ = false;
  };
}

Gfx::~Gfx() {
  // The world points into the buffer, so it must go before the free; member destructors would run
  // too late.
  fw.reset();
  world.reset();
  std::free(base);
}

bool Gfx::Boot() {
  if (!fw->ReceiveInitData() || !fw->MapHostRegions()) return false;
  fw->BootServices("Jan  1 2026 00:00:00");
  fw->SetReady();
  return true;
}

void Gfx::Run(uint32_t group) {
  fw->RunQueueGroup(group);
  // Power events go first, so group bits they post are served in the same round; 32 rounds bound
  // firmware that keeps reposting.
  for (int guard = 0; guard < 32; ++guard) {
    const uint32_t power = port->Take(3);
    for (uint32_t bit = 0; bit < 15; ++bit)
      if ((power >> bit) & 1) fw->PowerEvent(bit);
    const uint32_t bits = port->Take(0) & 0x7;
    if (bits == 0) break;
    for (uint32_t g : {1u, 0u, 2u})
      if ((bits >> g) & 1) fw->RunQueueGroup(g);
  }
}

uint64_t Gfx::Publish(uint32_t type, uint64_t stream, uint32_t bytes, uint32_t row, uint64_t word) {
  host::gfx::World::Channel ch = world->NewChannel(1, row);
  const uint64_t item = world->NewWork(type, row, 1, world->NewGroup(1, 1), word);
  world->UseStream(type, item, stream, bytes);
  world->Append(ch, item);
  // Type 0 maps to data master 0, type 3 to 2, others to 1.
  const uint32_t dm = type == 0 ? 0 : type == 3 ? 2 : 1;
  world->PutWork(dm, ch.va, ch.write, row, dm);
  world->Publish(dm);
  Run(dm);
  channel = ch;
  return item;
}

uint64_t Gfx::PublishWords(const std::vector<uint32_t>& words, uint64_t word) {
  return Publish(3, world->NewStream(words), static_cast<uint32_t>(4 * words.size()), 40,
                 word != 0 ? word : world->NewWord());
}

uint32_t Gfx::EndWork() {
  const uint32_t before = fw->streams_ended();
  fw->RunCommandStreams();
  // Counted before Run, whose waits can end further streams.
  const uint32_t n = fw->streams_ended() - before;
  Run(0);
  return n;
}

bool Gfx::Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace gfx::test
