// The frame history's inputs as its callers could fill them: commands of
// any id, channel word and length; frames on any pin of any channel with
// metadata, host-metadata headers and extra records of any content;
// general-processing requests of any record; channel starts and stops.
// Every input must end with the sanitizers quiet and, once the channels
// are stopped and the filter is gone, every entry and buffer returned
// (but the request metadata each served general-processing request keeps
// for its rebuilt record when that record went out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/time_machine_quib.h"
#include "tm_world.h"

namespace {

using namespace tm_testing;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  TMWorld w;
  for (unsigned long ch = 0; ch < 2; ++ch) {
    w.HostMetaPool(ch, 3);
    w.StillMetaPool(ch, 3);
    w.Pool(ch, tmx::kPoolHueMap, 1, 64);
  }
  w.lateSemaphores.insert(1);
  unsigned served = 0;
  {
    CTimeMachineQuib tm("TM", 2, 4, 2, &w);
    tm.dbgLevel = 0;
    tm.ChannelStarted(0);
    tm.ChannelStarted(1);
    uint8_t const* p = data;
    uint8_t const* const end = data + size;
    auto take = [&](size_t n, void* out) -> size_t {
      if (!n) return 0;
      size_t const k = static_cast<size_t>(end - p) < n ? static_cast<size_t>(end - p) : n;
      std::memset(out, 0, n);
      std::memcpy(out, p, k);
      p += k;
      return k;
    };
    for (int step = 0; step < 48 && end - p >= 2; ++step) {
      uint8_t const op = *p++ % 5;
      if (op == 0) {
        uint8_t head[4];
        take(4, head);
        uint32_t const code = head[0] % 24;
        // The tuning command names the caller's own record.
        static timemachine::sCIspBracketingTuningInfo tuning{};
        uint64_t word = head[1] % 3 | uint64_t{head[2]} << 16 | (head[2] & 1 ? uint64_t{1} << 31 : 0);
        size_t const length = head[3] % 32 == 31 ? 1100 + 16 : head[3] % 64;
        std::vector<uint8_t> r(16 + length);
        std::memcpy(r.data(), &word, 8);
        take(length, r.data() + 16);
        if (code == tmx::kCmdBracketingTuning && r.size() >= 28) {
          take(sizeof tuning.count, &tuning.count);
          uint64_t const a = reinterpret_cast<uintptr_t>(&tuning);
          uint32_t const s = head[3] & 1 ? 1100 : head[3];
          std::memcpy(r.data() + 16, &a, 8);
          std::memcpy(r.data() + 24, &s, 4);
        }
        tm.CmdProcessor(code, r.data(), r.size() > 8 && head[3] & 0x80 ? r.size() - head[3] % 8 : r.size());
      } else if (op == 1 || op == 2) {
        // A frame on a pin of a channel (input index past the channels too).
        uint8_t head[4];
        take(4, head);
        uint64_t const in = head[0] % 14;
        Frame f(w, head[1]);
        take(sizeof(tmx::sTMFrameMeta) < 200 ? sizeof(tmx::sTMFrameMeta) : 200, reinterpret_cast<uint8_t*>(&f.m()));
        tmx::sTMFrameMeta& m = f.m();
        m.channelId = static_cast<uint8_t>(m.channelId % 3);
        m.afMetaReady %= 3;
        // Host-metadata headers of any word count and offsets.
        if (head[2] & 1) take(48, f.host->plane[0].data() + 16);
        if (head[2] & 2) f.slots[8] = C(w.Own(32));
        if (head[2] & 4) f.slots[7] = C(w.Own(32));
        if (head[2] & 8) f.slots[3] = C(w.HostMeta());
        unsigned long const count = head[3] % 12;
        std::vector<uint8_t> x(head[3] % 64);
        take(x.size(), x.data());
        // Buffers past the count are not the message's.
        for (unsigned long i = count; i < 10; ++i)
          if (f.slots[i]) {
            B(f.slots[i])->retains -= 1;
            f.slots[i] = nullptr;
          }
        CBuffer* slots[14] = {};
        std::memcpy(slots, f.slots, sizeof f.slots);
        tm.BufferProcessor(in, count, slots, x.size(), x.empty() ? nullptr : x.data());
      } else if (op == 3) {
        // A general-processing request.
        uint8_t head[3];
        take(3, head);
        Buf* image = w.Own(64);
        Buf* meta = w.Own(1024);
        Buf* extra = w.Own(64);
        Buf* record = w.Own(head[1] % 2 ? 512 : 40);
        take(head[0], meta->plane[0].data());
        take(record->plane[0].size() < 120 ? record->plane[0].size() : 120, record->plane[0].data());
        if (head[2] & 1 && record->plane[0].size() >= 96) {
          uint64_t const a = extra->address[0];
          std::memcpy(record->plane[0].data() + 56 + 32, &a, 8);
        }
        CBuffer* b[4] = {C(image), C(meta), C(extra), C(record)};
        tm.BufferProcessor(head[2] % 2 * 6 + tmx::kInGeneralProcess, 4, b, 0, nullptr);
      } else {
        uint8_t head[1];
        take(1, head);
        unsigned long const ch = head[0] % 3;
        if (head[0] & 0x10)
          tm.ChannelStopped(ch);
        else
          tm.ChannelStarted(ch);
      }
    }
    tm.ChannelStopped(0);
    tm.ChannelStopped(1);
    tm.Stopped();
    // Each general-processing job that went out keeps its request metadata.
    for (auto const& post : w.posts)
      served += post.pin == tmx::kOutStrip ||
                (post.pin == tmx::kOutFrame && post.Extra<sFrameExtraInfo>().flowType == 3);
    Check(tm.EntriesFree() == CTimeMachine::kEntries);
    Check(tm.SyncEntriesFree() == 4);
  }
  Check(w.Held() == static_cast<int>(served));
  return 0;
}
