// Host input the accelerator image takes: command records of any size and
// reply capacity on "IO", and slots returned on "IO_T2H" at any address with
// any tag and id. Every record must be answered (or handed back) exactly
// once, and the back channel must neither lose nor double a buffer. The
// program commands reach the real program and call managers, over program
// P1 in a window of host memory (some loads and calls are P1's own records
// with fields of the input written over them).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "../durlo/program/tests/arena_window.h"
#include "durlo/call_manager.h"
#include "durlo/cmd.h"
#include "durlo/nuvo_cmd_processor.h"
#include "durlo/port.h"
#include "durlo/power_control.h"
#include "durlo/program_manager.h"
#include "durlo/rpc_client_core.h"
#include "host/neural/program_fixture.h"
#include "soc/bus.h"
#include "soc_neural/neural_misc.h"
#include "soc_neural/pmu.h"

namespace {

std::vector<uint8_t>& Shared() {
  static std::vector<uint8_t> memory(1 << 20);
  return memory;
}
size_t gNext = 0;
constexpr uint64_t kHostBase = 0x01000000;

void* SharedMalloc(size_t size, uint32_t, char const*, int) {
  size = (size + 255) & ~size_t{255};
  if (gNext + size > Shared().size()) return nullptr;
  void* p = Shared().data() + gNext;
  gNext += size;
  return p;
}
uint64_t HostAddress(void const* p) { return kHostBase + (static_cast<uint8_t const*>(p) - Shared().data()); }

struct Host : INuvoControllerHost {
  int posts = 0;
  int MainEvent(int) override { return 0; }
  int Post(void*, uint32_t) override {
    ++posts;
    return 0;
  }
  int WireShared(uint32_t, uint32_t) override { return 0; }
  int UnwireShared(uint32_t, uint32_t) override { return 0; }
  void Suspend() override {}
  void Shutdown() override { ++posts; }  // counts as the command's end
  void BuildString(int, char* out, uint32_t size) override { strncpy(out, "x", size); }
  void Pause(uint64_t) override {}
  void DebugTrap() override {}
  void RpcCheck() override {}
};

struct World {
  soc::Bus bus;
  soc::neural::TimeBase timebase;
  soc::neural::ChipId chip;
  soc::neural::StartRegister start;
  soc::neural::RegisterBlock registers;
  soc::neural::Pmu pmu;
  World() {
    static std::vector<uint8_t> heap(32 << 20);
    _yombleHeapInit(heap.data(), heap.size());
    bus.Attach(soc::neural::TimeBase::kBase, timebase);
    bus.Attach(soc::neural::ChipId::kBase, chip);
    bus.Attach(soc::neural::StartRegister::kBase, start);
    bus.Attach(soc::neural::RegisterBlock::kBase, registers);
    bus.Attach(soc::neural::Pmu::kBase, pmu);
    soc::Bus::Install(&bus);
    static int mutex;
    durloPort().mutexAcquire = [] { return static_cast<void*>(&mutex); };
    durloPort().sharedMalloc = &SharedMalloc;
    durloPort().hostAddress = &HostAddress;
  }
};

constexpr uint32_t kProgramBase = 0x02000000;

host::neural::ProgramImage& P1() {
  static host::neural::ProgramImage im = host::neural::LayOut(host::neural::ProgramFixture::P1(), kProgramBase);
  return im;
}

void Commands(uint8_t const* data, size_t size) {
  static Host host;
  // The power-control service is real: SET_DURLO_PMU_BASE reaches it; so
  // are the program manager (no engine: calls are refused after they were
  // queued) and the call manager (it hands calls on at once).
  static CPowerControlService* power = CPowerControlService::Create(kChipId12, kChipRev0, nullptr);
  static durlo::testing::ArenaWindow window(P1().block, kProgramBase);
  static CNuvoProgramManagerWendo* manager = new CNuvoProgramManagerWendo(window, nullptr, nullptr);
  static CNuvoCallManagerWendo* calls = new CNuvoCallManagerWendo(manager, 120);
  static CNuvoCmdProcessor processor("NUVO", &host, [] {
    CNuvoCmdProcessor::Services s{};
    s.power = power;
    s.prog = manager;
    s.call = calls;
    return s;
  }());
  if (size < 5) return;
  const uint32_t recordSize = (data[0] | data[1] << 8) % 3000;
  const uint32_t cap = data[2] | data[3] << 8;
  std::vector<uint8_t> record(recordSize + 8, 0);
  memcpy(record.data(), data + 5, size - 5 < recordSize ? size - 5 : recordSize);
  if (recordSize >= 8) {
    // Most inputs name a real id, so the handlers are reached.
    const uint64_t id = kCDurloCmdNames[data[4] % kCDurloCmdNameCount].id;
    if (data[4] < 0xF0) memcpy(&record[4], &id, 2);
    uint16_t given;
    memcpy(&given, &record[4], 2);
    // P1's own load or call record, the input's bytes from byte 5 on
    // written over its first words.
    if ((given == CDURLO_CMD_LOAD_PROGRAM || given == CDURLO_CMD_PROCEDURE_CALL) && (data[2] & 0x80)) {
      std::vector<uint8_t> own(given == CDURLO_CMD_LOAD_PROGRAM ? sizeof(sCDurloCmdProgramLoad)
                                                                  : sizeof(sCDurloCmdProcedureCall));
      if (given == CDURLO_CMD_LOAD_PROGRAM) {
        memcpy(own.data(), &P1().load, own.size());
      } else {
        const sCDurloCmdProcedureCall c = host::neural::CallFor(P1(), 0);
        memcpy(own.data(), &c, own.size());
      }
      const size_t keep = data[3] % 24;  // words of the input kept over the record, after the header
      for (size_t k = 0; k < keep && 8 + 4 * k + 4 <= own.size() && 5 + 4 * k + 4 <= size; ++k)
        memcpy(own.data() + 8 + 4 * k, data + 5 + 4 * k, 4);
      memcpy(own.data() + 4, &given, 2);
      const size_t n = own.size() < record.size() ? own.size() : record.size();
      memcpy(record.data(), own.data(), n);
    }
  }
  const int before = host.posts;
  processor.Process(record.data(), recordSize, cap);
  if (host.posts != before + 1) std::abort();
  if (calls->itemsInUse() != 0) std::abort();  // every call handed on and its item back
  uint32_t programs = 0, processes = 0;
  manager->UsedIds(&programs, &processes);
  if (programs > CNuvoProgramManagerWendo::maxProg || processes > CNuvoProgramManagerWendo::maxProc) std::abort();
}

void Acknowledgements(uint8_t const* data, size_t size) {
  gNext = 0;
  std::vector<uint8_t*> sent;
  auto send = [](void* self, void* buffer, uint32_t) {
    static_cast<std::vector<uint8_t*>*>(self)->push_back(static_cast<uint8_t*>(buffer));
    return 0;
  };
  CRPCClientCore core({&sent, send, nullptr});
  core.traceMask = ~uint64_t{0};
  for (size_t at = 0; at + 6 <= size; at += 6) {
    const uint8_t op = data[at];
    uint32_t word;
    memcpy(&word, data + at + 2, 4);
    switch (op % 5) {
      case 0:
        core.ProgramEvent(word, 0, 0, 0, 0, nullptr);
        break;
      case 1:
        if (!sent.empty()) core.Acknowledge(HostAddress(sent[data[at + 1] % sent.size()]));
        break;
      case 2:
        if (!sent.empty()) {
          // The host rewrites a returned record's tag or id before it acks.
          uint8_t* r = sent[data[at + 1] % sent.size()];
          memcpy(r + (data[at + 1] & 1 ? 0 : 4), &word, data[at + 1] & 1 ? 4 : 2);
          core.Acknowledge(HostAddress(r));
        }
        break;
      case 3:
        core.Acknowledge(kHostBase + word % (1 << 20));
        break;
      default:
        core.TracePoint(word & 3, 1, word, 0, 0, 0);
        if (data[at + 1] & 1) core.TracePost();
        break;
    }
    if (core.FreeBuffers() > 7 || core.Map().Outstanding() > 519) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static World world;
  if (size < 1) return 0;
  if (data[0] & 1) {
    Acknowledgements(data + 1, size - 1);
  } else {
    Commands(data + 1, size - 1);
  }
  return 0;
}
