// The algorithm control on the kernel fed whatever its peers and the host
// could send: frames with any metadata, flow type and slots, side inputs of
// any length, algorithm data of any request, commands of any id, channel
// and block, channels stopped and restarted, jobs completed in any order
// and dropped. After every input, once the channels are stopped and the
// flow has let its frames go, every processing request is back exactly
// once and every entry and buffer is home.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/algo_world.h"
#include "bsp/heap.h"
#include "camera/fuzz_input.h"

namespace {

using algo_testing::World;

// Any assertion of the world is a finding.
class AbortOnFailure : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(::testing::TestPartResult const& r) override {
    if (r.failed()) std::abort();
  }
};

using camera::fuzzing::Check;
// The seeds give words high byte first (`WordHighFirst`).
using camera::fuzzing::Reader;

void Run(Reader& in) {
  World w;
  unsigned long const channels = 1 + in.Byte() % 2;
  unsigned long const depth = 2 + in.Byte() % 3;
  unsigned const requests = 1 + in.Byte() % 4;
  w.Make(channels, depth, requests);
  for (unsigned long c = 0; c < channels; ++c) w.StartChannel(c);
  static sCIOObjectCmd noWait[64];
  unsigned noWaitUsed = 0;
  for (int step = 0; step < 48 && in.More(); ++step) {
    uint8_t const op = in.Byte();
    unsigned long const ch = in.Byte() % channels;
    sAlgoControlChDescr* d = w.D(ch);
    switch (op % 10) {
      case 0: {
        sAlgoFrameMeta m = World::PlainMeta(in.Byte());
        uint8_t const a = in.Byte(), b = in.Byte();
        m.kind = (a & 3) == 1 ? 5 : (a & 3) == 2 ? 6 : 0;
        m.tm.multiPassInfo = static_cast<uint32_t>(a >> 2 & 7) << 12 | static_cast<uint32_t>(a >> 5 & 1) << 16;
        m.triggered = b & 1;
        m.tm.hrOn = b >> 1 & 1;
        m.tm.sifrEnabled = b >> 2 & 1;
        m.tm.prevMS = b >> 3 & 1;
        m.pyramid = b >> 4 & 7;
        m.skipDepth = b >> 7;
        m.tm.syncTag = in.WordHighFirst();
        uint8_t const c = in.Byte();
        m.groupByte = c & 0xF;
        m.statsMaster = c >> 4 & 1;
        m.tm.channelId = c >> 5 & 3;
        uint8_t const flowType = in.Byte() % 4;
        uint32_t const slots = static_cast<uint32_t>(in.Byte()) << 1;
        w.Frame(ch, m, flowType, slots);
        break;
      }
      case 1:
        if (!w.flow->jobs.empty()) w.Complete(in.Byte() % w.flow->jobs.size(), in.Byte() & 0x101);
        break;
      case 2: {
        uint8_t extra[40];
        for (uint8_t& x : extra) x = in.Byte();
        w.Stats(ch, in.Byte() & 1, extra, in.Byte() % 41);
        break;
      }
      case 3: {
        uint8_t record[kAlgoAWBRecordSize] = {};
        unsigned long const pin = in.Byte() % kAlgoPinsPerPort;
        size_t const length = in.Byte() * 4u;
        for (size_t i = 0; i < 16; ++i) record[i] = in.Byte();
        uint8_t extra[40];
        for (uint8_t& x : extra) x = in.Byte();
        size_t const extraLength = in.Byte() % 41;
        // The frame input is the history's; a record there is a malformed frame.
        // The channels may hold the whole record store (LTM, aux, tone curve...).
        if (w.records->BufferInPoolGet() == 0) break;
        w.SideRecord(ch, pin, (length & 4) ? record : nullptr, length < sizeof record ? length : sizeof record, extra,
                     extraLength);
        break;
      }
      case 4: {
        static uint8_t table[2048];
        // Blocks up to 100 bytes: the back end's distortion queries take 96.
        uint8_t block[100];
        for (uint8_t& x : block) x = in.Byte();
        uint32_t id = in.Byte();
        // 172-235: the general ids and past the table; 128-191: the
        // statistics configuration and focus-window ids.
        if ((id & 0xC0) == 0x80) id = kAlgoCmdStatEnable + (id & 0x3F);
        else if (id & 0x80) id = 128 + (id & 0x3F);
        uint32_t const length = in.Byte() % 101;
        if ((id >= kAlgoCmdManualControlConfigWB && id <= kAlgoCmdBracketingTuningGet) ||
            id == kAlgoCmdDefectivePixelTableConfig || id == kAlgoCmdRNFRadialGainsInit || id == kAlgoCmdGammaMemAccess ||
            id == kAlgoCmdLsParamsFullImageSet || id == kAlgoCmdFlashLsParamsFullImageSet || id == kAlgoCmdALS2ProfileSet) {
          // Tables come from the posting task's own memory, never from the
          // host: a real table, its length at most what it holds.
          uint64_t const t = reinterpret_cast<uintptr_t>(table);
          std::memcpy(block + 16, &t, 8);
          uint32_t n;
          std::memcpy(&n, block + 32, 4);
          n %= sizeof table + 1;
          std::memcpy(block + 32, &n, 4);
        }
        bool const statBlock = id >= kAlgoCmdStatDPRConfig && id <= kAlgoCmdRawAvgModeEnable &&
                               id != kAlgoCmdStatComponentEnable && id != kAlgoCmdStatComponentRegionSet &&
                               id != kAlgoCmdStatComponentRegionGet && id != kAlgoCmdStatTileIntervalSet &&
                               id != kAlgoCmdStatConfigGet && id != kAlgoCmdStatInputSizeConfig &&
                               id != kAlgoCmdStatEnable;
        if (statBlock) {
          // The statistics commands' records are the poster's too.
          uint64_t const t = reinterpret_cast<uintptr_t>(table);
          std::memcpy(block + offsetof(sAlgoCmdStatConfig, record), &t, 8);
          uint32_t n;
          std::memcpy(&n, block + offsetof(sAlgoCmdStatConfig, length), 4);
          n %= sizeof table + 1;
          std::memcpy(block + offsetof(sAlgoCmdStatConfig, length), &n, 4);
        }
        if (id == kAlgoCmdDownstreamInit) {
          // The flows' pointers come from the graph, never from the host.
          uint64_t const link = reinterpret_cast<uintptr_t>(&w.link[ch]);
          std::memcpy(block + 16, &link, 8);
          std::memcpy(block + 24, &link, 8);
          std::memset(block + 32, 0, 8);
        }
        if (id == kAlgoCmdReProcessingGo || id == kAlgoCmdWaitOutputStreamChangeReady) {
          // Posted without waiting, as nothing of the world would answer a
          // held sender here.
          if (noWaitUsed < 64) {
            sCIOObjectCmd* r = &noWait[noWaitUsed++];
            CIOObject::CmdBuild(r, 0, static_cast<int32_t>(id), length);
            std::memcpy(r->msg.cmd.args, block, length);
            w.algo->Cmd(r, 0);
          }
        } else {
          w.algo->Post(id, block, length);
        }
        break;
      }
      case 5:
        if (w.algo->IsChannelStarted(ch))
          Check(w.algo->ChannelStop(ch, -1) == 0);
        else
          w.StartChannel(ch);
        break;
      case 6: {
        uint8_t const f = in.Byte();
        d->hostSteps = f & 1;
        d->autoStepsLeft = f >> 1 & 3;
        d->ltmCarriesToneCurve = f >> 3 & 1;
        d->bes.auxPyrEnable = f >> 4 & 1;
        d->kindMode[0] = f >> 5 & 1;
        d->gdcEnable[0] = d->gdcEnable2[0] = f >> 6 & 1;
        d->stat[0].statActive = f >> 7;
        w.algo->pyramidStep = f & 4;
        uint8_t const g = in.Byte();
        w.algo->DualSync().active = g & 1;
        w.algo->DualSync().masterKnown = g >> 1 & 1;
        w.algo->DualSync().masterChannel = g >> 2 & 7;  // a channel of the group, maybe none of this filter's
        break;
      }
      case 7:
        w.link[ch].pending = in.Byte() & 1;
        w.algo->OutputStreamChangeApplied();
        break;
      case 8: {
        // A trigger on a buffer of the record store (never a frame's own).
        uint8_t record[sizeof(sAlgoFrameMeta)] = {};
        if (w.records->BufferInPoolGet() == 0) break;
        w.SideRecord(ch, CALGOCONTROL_INPUT_TRIGGER, (op & 16) ? record : nullptr, sizeof record);
        break;
      }
      case 9: {
        // The frame's sizes, the pair's LTM and the host block from any
        // metadata, any flags and any block directory.
        sAlgoSizeInput si;
        sAlgoSizeMeta sm;
        sAlgoHostMetaSource hm;
        auto fill = [&in](void* p, size_t n) {
          uint8_t* b = static_cast<uint8_t*>(p);
          for (size_t i = 0; i < n; ++i) b[i] = in.Byte();
        };
        fill(&si, sizeof si);
        fill(&sm, sizeof sm);
        fill(&hm, sizeof hm);
        w.algo->ImageSizeSetup(ch, si, sm);
        sAlgoFOVCorners a, b;
        fill(&a, sizeof a);
        fill(&b, sizeof b);
        sAlgoLTMRect r{};
        AlgoSlavePreviewLTM(w.D(0)->sizes, d->sizes, a, b, &r);
        float z;
        fill(&z, sizeof z);
        sAlgoSlaveStillLTM st{};
        AlgoSlaveStillLTM(w.D(0)->sizes, d->sizes, z, static_cast<uint16_t>(in.WordHighFirst()),
                          static_cast<uint16_t>(in.WordHighFirst()), in.Byte() & 1, &st);
        AlgoPyrVioOutputSize(d->bes, in.WordHighFirst());
        // A block of 8 KiB whose directory words point anywhere.
        static uint8_t block[8192];
        std::memset(block, 0, sizeof block);
        for (unsigned k = 0; k < 62; ++k) {
          uint32_t const o = (in.Byte() & 1) ? in.WordHighFirst() % 9000 : 0;
          std::memcpy(block + AlgoHostSection(k), &o, 4);
        }
        hostmeta::CHostMetaView const v(block, sizeof block);
        w.algo->UpdateHostMetaData(ch, hm, sm, v, in.Byte() % 4, in.WordHighFirst(), in.Byte() & 1);
        // The pair's entry from this block into another (a master's block).
        static uint8_t master[4096];
        std::memset(master, 0, sizeof master);
        uint32_t const s34 = 272 + (in.Byte() & 0xFC);
        std::memcpy(master + AlgoHostSection(34), &s34, 4);
        std::memcpy(master + s34 + kAlgoHostModuleCount, &s34, in.Byte() & 1);  // any count
        w.algo->FillSlaveMetaData(hostmeta::CHostMetaView(master, sizeof master), v, in.Byte() % 4, ch);
        break;
      }
    }
  }
  for (unsigned long c = 0; c < channels; ++c)
    if (w.algo->IsChannelStarted(c)) Check(w.algo->ChannelStop(c, -1) == 0);
  for (auto& j : w.flow->jobs)
    for (unsigned long k = 0; k < j.count; ++k)
      if (j.buffers[k]) j.buffers[k]->Release(false, false);
  w.flow->jobs.clear();
  Check(w.algo->RequestsFree() == requests);
  Check(w.algo->StillOutstanding() == 0);
  Check(w.algo->doubleReturns == 0);
  Check(w.tm->Outstanding() == 0);
  Check(w.algo->EntryPool()->Count() == w.algo->EntryPool()->Capacity());
  Check(static_cast<unsigned long>(w.records->BufferInPoolGet()) == w.records->Capacity());
  Check(static_cast<unsigned long>(w.algo->StatHeaderPool()->BufferInPoolGet()) ==
        w.algo->StatHeaderPool()->Capacity());
  w.Destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
    return true;
  }();
  (void)once;
  if (size < 3) return 0;
  // A fresh heap each input: the kernel's tables of a harness live for the
  // process, as on the target, and nothing else outlives an input.
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h{true, yomble::testing::KernelCounts{16, 320, 8, 128, 64, 8, 16}};
  h.Run([&in] { Run(in); });
  return 0;
}
