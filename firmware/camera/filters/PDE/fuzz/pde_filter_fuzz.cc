// Host commands, data files and deliveries of any content through the
// depth filter on the engine's model: every call must end in an answer,
// with the sanitizers quiet, the engine's DMA inside the memory it was
// given and every buffer back in its pool once the channels stop.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "pde_world.h"

namespace {

using namespace pde::testing;

struct Input {
  uint8_t const* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(Byte()) << (8 * k);
    return v;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n, 0);
    for (auto& b : v) b = Byte();
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(64 << 20);
  _yombleHeapInit(heap.data(), heap.size());
  Input in{data, size};
  PdeRig r(PdeWorld::Counts());
  PdeWorld w(r);
  bool good = true;
  r.Run([&] {
    w.Make();
    w.LoadAll();
    CPDEProc* p = w.pde;
    for (int op = 0; op < 12 && in.at < in.size; ++op) {
      switch (in.Byte() % 9) {
        case 0: {
          std::vector<uint8_t> reply(pde::kCalDataReplyBytes + 16);
          p->CalDataGet(in.Byte() % 5, reply.data(), in.Word() % uint32_t(reply.size() + 1));
          break;
        }
        case 1: {
          sPDEOutputConfig c{in.Word() % 6, uint16_t(in.Word()), uint16_t(in.Word()), in.Word()};
          p->OutputConfig(in.Byte() % 5, c);
          break;
        }
        case 2:
          p->PropertyWrite(3, 0x4000 + in.Byte() % 0x20, in.Word());
          break;
        case 3: {
          auto rec = in.Bytes(64);
          p->CalDataSet(3, rec.data(), in.Word() % 128);
          break;
        }
        case 4: {
          uint32_t const type = (in.Byte() & 1) ? 0x100 + in.Byte() : (in.Byte() & 1 ? 255 : 19);
          auto file = in.Bytes(64 + in.Byte());
          auto rec = w.LoadRecord(type, w.Place(file), uint32_t(file.size()) - (in.Byte() & 1));
          uint32_t (CPDEProc::*entry)(uint8_t const*, uint32_t) =
              type == 255 ? &CPDEProc::GlimraSetCalib : type == 19 ? &CPDEProc::GlimraSetSpotDB : &CPDEProc::GlimraSetRef;
          (p->*entry)(rec.data(), 24 - (in.Byte() & 1));
          break;
        }
        case 5: {
          Frame f;
          f.subMode = in.Byte() & 7;
          f.request = (in.Byte() & 1) ? 0xFFFFFFFF : in.Byte() % 4;
          f.kind = in.Byte() % 20;
          f.probe = in.Byte() % 3;
          f.format = in.Byte() % 4;
          f.pack = in.Byte() % 2;
          f.count = 1 + in.Byte() % 4;
          f.depthSection = in.Byte() & 1;
          f.reprocess = (in.Byte() & 7) == 0;
          f.reprocessW = uint16_t(in.Word());
          f.reprocessH = uint16_t(in.Word());
          w.Deliver(f, (in.Byte() & 1) ? 3 : 2);
          break;
        }
        case 6: {
          PdeWorld::Rear f;
          f.tag = in.Word();
          f.counter = uint16_t(in.Byte());
          f.multiPass = in.Byte() & 1;
          f.sections = in.Byte();
          w.DeliverRear(in.Byte() & 1, f);
          break;
        }
        case 7: {
          sPDE_GMSOutputConfig g{};
          auto raw = in.Bytes(sizeof g);
          std::memcpy(&g, raw.data(), sizeof g);
          w.Result(g, in.Byte() % 41);
          break;
        }
        case 8:
          p->EnableOutOfBoundDepth(in.Byte() % 3, in.Byte() & 1);
          break;
      }
      KS_delay(0, 1 + in.Byte() % 20);
    }
    KS_delay(0, 30);
    w.StopChannels();
    good = w.AllHome() && r.engine.Violations().empty();
    w.Destroy();
  });
  if (!good) __builtin_trap();
  return 0;
}
