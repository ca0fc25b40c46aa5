// The 3A command processor as any sender could fill a command: any id,
// payload length, channel, run-now flag and reply room, with data messages
// of any length and first word between them (some of them triggers). Every
// input must end with the sanitizers quiet, every pool block either parked
// or free, a handler never given a payload shorter than the channel and the
// flag, and parked commands run in the order they were accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/ae_base.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Probe : public CAEBase {
 public:
  Probe() : CAEBase("AEFuzz", nullptr, 20, 3) {}
  unsigned long Command(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
    inCommand = true;
    unsigned long const r = CmdProcessor(code, length, capacity, args);
    inCommand = false;
    return r;
  }
  bool inCommand = false;  // handlers called now run at once
  void Data(unsigned long length, void* data) { DataProcessor(0, length, data); }
  std::vector<uint64_t> accepted, ran;  // parked commands by their tag
  unsigned failEvery = 0;

 protected:
  sCommand CommandFind(unsigned long id) override {
    if (id == kAECmdAGCSet || id > 99) return {};
    return {&Probe::Handle, id == kAECmdControlParamGet || id == kAECmdExpGainTableSet};
  }
  bool ChannelHasState(unsigned long ch) override { return ch != 1; }

 private:
  static unsigned int Handle(CAMFBase* f, unsigned long, unsigned long length, void* payload) {
    auto* self = static_cast<Probe*>(f);
    Check(length >= sAMFPayload::kFields && length <= CMsgQueue::kCmdData);
    auto* p = static_cast<uint8_t*>(payload);
    if (!self->inCommand) {
      Check(p[sAMFPayload::kRunNow] == 0);
      uint64_t tag = 0;
      std::memcpy(&tag, p + sAMFPayload::kFields, std::min<unsigned long>(8, length - sAMFPayload::kFields));
      self->ran.push_back(tag);
    }
    // Replies written over the payload as a handler may.
    std::memset(p + sAMFPayload::kFields, 0xEE, length - sAMFPayload::kFields);
    return self->failEvery && self->ran.size() % self->failEvery == 0 ? kAMFRefused : 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(4 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 1) return 0;
  auto* f = new Probe;
  f->failEvery = data[0] % 5;
  size_t at = 1;
  uint64_t tag = 1;
  for (int step = 0; step < 80 && at + 4 <= size; ++step) {
    uint8_t const op = data[at++];
    if (op % 4 == 0) {  // a data message
      uint32_t const length = data[at++] % 24;
      uint8_t message[24] = {};
      uint32_t const first = op & 0x10 ? CIOObject::kTriggerProbe : 0xFFFFFFFC ^ data[at];
      std::memcpy(message, &first, 4);
      bool const trigger = length == 16 && first == CIOObject::kTriggerProbe;
      unsigned long const before = f->Parked();
      f->Data(length, message);
      if (trigger) {
        Check(f->Parked() == 0);
      } else {
        Check(f->Parked() == before);
      }
      continue;
    }
    // A command: id, length, capacity, channel, flag, the tag as its first
    // field, then bytes of the input.
    uint32_t const id = op & 0x80 ? data[at++] : data[at++] % 100;
    unsigned long const length = data[at++] % (yombleMsg::kCmdArgs + 1);
    unsigned long const capacity = op & 0x40 ? yombleMsg::kCmdArgs : 0;
    uint8_t args[yombleMsg::kCmdArgs] = {};
    uint64_t const channel = op & 0x20 ? 0x80000000ull | data[at] % 4 : data[at] % 5;
    ++at;
    std::memcpy(args, &channel, 8);
    args[8] = op & 0x08 ? 1 : 0;
    std::memcpy(args + 9, &tag, 8);
    for (unsigned long i = 17; i < length && at < size; ++i) args[i] = data[at++];
    unsigned long const parked = f->Parked();
    unsigned long const r = f->Command(id, length, capacity, args);
    Check(r == 0 || r == kAMFRefused);
    if (f->Parked() == parked + 1) f->accepted.push_back(length >= 17 ? tag : 0);
    ++tag;
    Check(f->Parked() + f->PoolFree() == CAMFBase::kPoolBlocks);
  }
  uint8_t trigger[16] = {};
  uint32_t const word = CIOObject::kTriggerProbe;
  std::memcpy(trigger, &word, 4);
  f->Data(16, trigger);
  Check(f->Parked() == 0 && f->PoolFree() == CAMFBase::kPoolBlocks);
  // In posting order (tags of commands too short to carry one are 0 on
  // both sides, or what the reply room held).
  Check(f->ran.size() == f->accepted.size());
  for (size_t i = 0; i < f->ran.size(); ++i)
    if (f->accepted[i]) Check(f->ran[i] == f->accepted[i]);
  delete f;
  return 0;
}
