#include "services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "host/yomble/bundle_reader.h"
#include "host/yomble/media_bus_commands.h"
#include "host/yomble/services_text.h"
#include "yomble/rtxc/buffer_exchange_format.h"

namespace mediabushost {

using host::yomble::FrameworkLink;
using host::yomble::SlotMessage;
using namespace host::yomble::mbus;
using namespace bufexchange;

namespace {

constexpr uint32_t kDebugRecord = 512;
constexpr uint32_t kRefused = 0xFFFFFFFF;
constexpr uint32_t kLoggerPool = 0x10000;
constexpr uint32_t kLoggerWord = 0x004C4F47;
constexpr uint32_t kOutsideWindow = 0xF0000000;  // beyond every image's shared window

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(v));
  return text;
}

std::string Answer(SlotMessage const& m) {
  char text[48];
  std::snprintf(text, sizeof text, "(%#x, %u, %#x)", m.address, m.size, m.argument);
  return text;
}

}  // namespace

bool Services::Fail(std::string const& what) {
  *why_ = std::string(1, name_) + ": " + what;
  return false;
}

void Services::Note(std::string const& line) { say_("host: " + std::string(1, name_) + " " + line + "\n"); }

size_t Services::LogSize() {
  size_t n = 0;
  image_.OnService([&](FrameworkLink& link) { n = link.Log().size(); });
  return n;
}

bool Services::Logged(std::string const& text, size_t from) {
  return image_.WaitUntil([&] {
    bool seen = false;
    image_.OnService([&](FrameworkLink& link) { seen = link.Log().find(text, from) != std::string::npos; });
    return seen;
  });
}

uint32_t Services::Allocate(uint32_t size) {
  uint64_t at = 0;
  image_.OnService([&](FrameworkLink& link) { at = link.Allocate(size); });
  return static_cast<uint32_t>(at);
}

bool Services::Started() {
  if (!Logged("SHAREDMALLOC " + Hex(kLoggerPool) + " bytes, word " + Hex(kLoggerWord) + " -> "))
    return Fail("the logger's pool was never asked for");
  if (!Logged("MBUS: ready\n")) return Fail("the image's log did not reach the host");
  size_t lines = 0;
  image_.OnService([&](FrameworkLink& link) {
    for (char c : link.Log()) lines += c == '\n';
  });
  Note("booted: the logger's synchronous pool of 65536 bytes (word 0x4c4f47) granted on SHAREDMALLOC, " +
      std::to_string(lines) + " log lines drained from TERMINAL");
  return true;
}

bool Services::DebugCommand(uint16_t id, uint32_t field12, uint32_t field16, uint32_t size,
                            std::vector<uint8_t>* record, uint32_t verbose) {
  record->assign(size, 0);
  if (size >= 20) {
    std::memcpy(record->data() + 4, &id, 2);
    std::memcpy(record->data() + 8, &verbose, 4);
    std::memcpy(record->data() + 12, &field12, 4);
    std::memcpy(record->data() + 16, &field16, 4);
  }
  SlotMessage reply;
  if (!image_.Exchange("DEBUG", record->data(), size, 0, &reply)) return Fail("no answer on DEBUG");
  char name[8];
  std::snprintf(name, sizeof name, "%#04x", id);
  Note("DEBUG " + std::string(name) + " in " + std::to_string(size) + " bytes -> " + Answer(reply) + " " +
      host::yomble::DescribeDebugRecord(record->data(), record->size()));
  return true;
}

namespace {

uint32_t Get32(std::vector<uint8_t> const& r, size_t at) {
  uint32_t v;
  std::memcpy(&v, r.data() + at, 4);
  return v;
}

uint16_t Status(std::vector<uint8_t> const& r) {
  uint16_t v;
  std::memcpy(&v, r.data() + 6, 2);
  return v;
}

}  // namespace

bool Services::Debug() {
  std::vector<uint8_t> root, env, child, info;
  if (!DebugCommand(0x04, 0, 0, kDebugRecord, &root)) return false;
  if (Status(root) != 0 || Get32(root, 12) == 0) return Fail("DEBUG 0x04 gave no root");
  // The image's objects live under its environment, a top-level object.
  if (!DebugCommand(0x1B, 0, 0, kDebugRecord, &env)) return false;
  if (Status(env) != 0 || Get32(env, 12) == 0) return Fail("DEBUG 0x1B gave no environment");
  if (!DebugCommand(0x07, Get32(env, 12), 0, kDebugRecord, &child)) return false;
  if (Status(child) != 0 || Get32(child, 20) == 0) return Fail("DEBUG 0x07 gave no child of the environment");
  if (!DebugCommand(0x09, Get32(child, 20), kDebugRecord - 20, kDebugRecord, &info)) return false;
  if (Status(info) != 0 || info[20] == 0) return Fail("DEBUG 0x09 wrote no report");
  return true;
}

bool Services::Command() {
  uint32_t r[kRecordSize / 4] = {kReport};
  SlotMessage reply;
  if (!image_.Command(r, kRecordSize, &reply) || r[1] != 0) return Fail("no answer to a report on IO");
  char line[200];
  std::snprintf(line, sizeof line,
                "IO report %#x answered in place: %s, endpoint state %u, %u buffer(s) held, %u request id(s) out",
                kReport, Answer(reply).c_str(), r[13], r[14], r[12]);
  Note(line);
  return true;
}

bool Services::Lend(uint32_t pool, uint32_t tag, uint32_t* plane) {
  *plane = Allocate(kFrameSize);
  SlotMessage reply;
  if (!*plane || !image_.Request("BUF_H2T", *plane, tag, pool, &reply)) return Fail("no answer on BUF_H2T");
  Note("BUF_H2T single buffer " + Hex(*plane) + ", tag " + Hex(tag) + ", pool " + std::to_string(pool) +
       " -> answered " + Answer(reply));
  return reply.argument == kAnswer || Fail("BUF_H2T answered without its answer mark");
}

bool Services::Frame(uint32_t pool, uint32_t bytes, uint32_t fill, uint32_t* w) {
  w[0] = kFrame;
  w[2] = pool;
  w[3] = bytes;
  w[4] = fill;
  size_t const from = LogSize();
  if (!image_.Command(w, kRecordSize) || w[1] != 0) return Fail("refused a frame");
  // The image's line about it comes first in the transcript.
  char line[96];
  std::snprintf(line, sizeof line, "SERVICES: frame of %u bytes in host buffer %#x of pool %u", bytes, w[5], pool);
  return Logged(line, from) || Fail("the frame was not logged");
}

bool Services::TakeT2H(uint32_t argument, SlotMessage* m, uint32_t const* answer) {
  if (!image_.Take("BUF_T2H", m)) return Fail("nothing came on BUF_T2H");
  uint8_t const* block = m->size == kBlockSize ? Memory(m->address, kBlockSize) : nullptr;
  Note("BUF_T2H " + Answer(*m) + ": " + host::yomble::DescribeExchangeBlock(block, block ? kBlockSize : 0, m->argument));
  if (m->argument != argument) return Fail("BUF_T2H came with argument " + Hex(m->argument));
  uint32_t const address = answer ? *answer : m->address;
  if (!image_.Answer("BUF_T2H", address, 0, 0)) return Fail("BUF_T2H could not be answered");
  Note("answers BUF_T2H with " + Hex(address));
  return true;
}

bool Services::Buffers() {
  uint32_t single;
  if (!Lend(kRecyclePoolId, 0x1234, &single)) return false;
  // The block form: three buffers for the frames pool and, second, an
  // empty descriptor.
  uint32_t const at = Allocate(kBlockSize);
  uint8_t* bytes = at ? Memory(at, kBlockSize) : nullptr;
  if (!bytes) return Fail("no host block for BUF_H2T");
  yombleInterProcBlock block{};
  block.message.count = 4;
  for (uint32_t i : {0u, 2u, 3u}) block.message.descriptors[i] = {{Allocate(kFrameSize)}, {}, 1, kFramesPoolId, 0x2000u + i};
  std::memcpy(bytes, &block, kBlockSize);
  SlotMessage reply;
  if (!image_.Request("BUF_H2T", at, kBlockSize, kBlockForm, &reply)) return Fail("no answer on BUF_H2T");
  Note("BUF_H2T block " + Hex(at) + " (" + host::yomble::DescribeExchangeBlock(bytes, kBlockSize, kBlockForm) +
       ") -> answered " + Answer(reply));
  if (reply.address != at || reply.argument != kAnswer) return Fail("BUF_H2T block answered wrongly");

  uint32_t w[kRecordSize / 4] = {};
  if (!Frame(kRecyclePoolId, 64, 0x33, w)) return false;
  SlotMessage none;
  bool delivered = false;
  image_.OnService([&](FrameworkLink& link) { delivered = link.Channel("BUF_T2H")->Take(&none); });
  Note("frame of 64 bytes in host buffer " + Hex(w[5]) + " of pool 6 -> recycled (" + std::to_string(w[6]) +
       " buffer(s) of pool 6 in flight, nothing on BUF_T2H)");
  if (delivered || w[6] != 1) return Fail("the frame of the recycling pool was not recycled");

  if (!Frame(kFramesPoolId, 100, 0x5A, w)) return false;
  uint32_t const plane = w[5];
  SlotMessage m;
  if (!TakeT2H(kDelivery, &m)) return false;
  uint8_t const* data = Memory(plane, 100);
  if (!data || std::count(data, data + 100, 0x5A) != 100) return Fail("the delivered frame lost its bytes");
  Note("reads host buffer " + Hex(plane) + ": 100 bytes of 0x5a");

  w[0] = kGiveFrames;
  w[2] = 2;
  w[3] = 7;
  w[7] = 6;
  std::memcpy(reinterpret_cast<char*>(w) + kTextOffset, "give 1", 6);
  if (!image_.Command(w, kRecordSize) || w[1] != 0) return Fail("refused the give");
  return TakeT2H(kGive | 7, &m);
}

bool Services::Dump() {
  uint32_t w[kRecordSize / 4] = {kDump};
  if (!image_.Command(w, kRecordSize) || w[1] != 0) return Fail("no dump bundle");
  host::yomble::Bundle bundle;
  std::string error;
  if (!host::yomble::ReadBundle(Memory(w[2], w[3]), w[3], &bundle, &error)) return Fail("dump bundle: " + error);
  Note("dump bundle 'DUMP' block " + Hex(w[2]) + ": \"" + bundle.name + "\", " + std::to_string(bundle.blockSize) +
      " bytes, " + std::to_string(bundle.files.size()) + " file(s)");
  bool bank = false;
  for (auto const& f : bundle.files) {
    std::string const text(f.bytes.begin(), f.bytes.end());
    std::string shown;
    for (char c : text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    Note("  " + f.path + " (" + std::to_string(f.bytes.size()) + " of " + std::to_string(f.size) + " bytes): \"" +
         shown + "\"");
    bank |= f.path == "isp/regs/bank0" && text == "CTRL=0x00000011\n";
  }
  return bank || Fail("the dump bundle lost its register bank");
}

// One host input that breaks the protocol: sent, its answer checked, and
// the image's error waited for in its log.
struct Services::Case {
  char const* what;
  std::function<bool(Services&, std::string* answer)> send;
  char const* error;  // in the image's log
};

bool Services::Malformed() {
  auto io = [](uint32_t command, uint32_t size) {
    return [=](Services& s, std::string* answer) {
      std::vector<uint32_t> r(size / 4 + 1);
      r[0] = command;
      if (!s.image_.Exchange("IO", r.data(), size, size)) return false;
      *answer = "result " + Hex(r[1]);
      return r[1] == kRefused;
    };
  };
  auto debug = [](uint16_t id, uint32_t handle, uint32_t size, uint16_t status) {
    return [=](Services& s, std::string* answer) {
      std::vector<uint8_t> r;
      if (!s.DebugCommand(id, handle, 0, size, &r, 1)) return false;
      *answer = "status " + std::to_string(Status(r));
      return Status(r) == status;
    };
  };
  auto single = [](uint32_t poolId, uint32_t plane) {
    return [=](Services& s, std::string* answer) {
      SlotMessage reply;
      if (!s.image_.Request("BUF_H2T", plane ? plane : s.Allocate(kFrameSize), 0x99, poolId, &reply)) return false;
      *answer = Answer(reply);
      return reply.argument == kAnswer;
    };
  };
  auto raw = [](char const* channel, uint32_t address, uint32_t size, uint32_t argument) {
    return [=](Services& s, std::string* answer) {
      SlotMessage reply;
      if (!s.image_.Request(channel, address, size, argument, &reply)) return false;
      *answer = Answer(reply);
      return true;
    };
  };
  auto block = [](uint32_t count, uint32_t poolId, uint32_t plane) {
    return [=](Services& s, std::string* answer) {
      uint32_t const at = s.Allocate(kBlockSize);
      uint8_t* bytes = at ? s.Memory(at, kBlockSize) : nullptr;
      if (!bytes) return false;
      yombleInterProcBlock b{};
      b.message.count = count;
      b.message.descriptors[0] = {{plane ? plane : s.Allocate(kFrameSize)}, {}, 1, poolId, 0x3000};
      std::memcpy(bytes, &b, kBlockSize);
      SlotMessage reply;
      if (!s.image_.Request("BUF_H2T", at, kBlockSize, kBlockForm, &reply)) return false;
      *answer = Answer(reply);
      return reply.address == at;
    };
  };
  // A delivery the host answers with `address` instead of its block's.
  auto wrongAnswer = [](uint32_t address) {
    return [=](Services& s, std::string* answer) {
      uint32_t plane, w[kRecordSize / 4] = {};
      SlotMessage m;
      if (!s.Lend(kFramesPoolId, 0x4000, &plane) || !s.Frame(kFramesPoolId, 64, 0x11, w) ||
          !s.TakeT2H(kDelivery, &m, &address))
        return false;
      *answer = "block " + Hex(m.address) + " stays with the host";
      return true;
    };
  };
  Case const cases[] = {
      {"IO record of 16 bytes", io(kReport, 16), "MBUS: command record of 16 bytes refused"},
      {"IO unknown command 0x7777", io(0x7777, kRecordSize), "MBUS: unknown command 0x7777"},
      {"IO record outside the shared window", raw("IO", kOutsideWindow, kRecordSize, kRecordSize),
       "command at 0xf0000000 (256 bytes) outside the shared window"},
      {"DEBUG unknown command 0x40", debug(0x40, 0, kDebugRecord, 2), ""},
      {"DEBUG 0x07 in a 32-byte record", debug(0x07, 0, 32, 1), "CMD = 7 - record of 32 bytes, 64 needed"},
      {"DEBUG 0x09 on handle 0x12345678", debug(0x09, 0x12345678, kDebugRecord, 1),
       "CMD = 9 - Wrong component handle : 0x12345678"},
      {"DEBUG record outside the shared window", raw("DEBUG", kOutsideWindow, kDebugRecord, 0),
       "record 0xf0000000 of 512 bytes outside the shared window"},
      {"BUF_H2T buffer for pool 99", single(99, 0), "buffer for pool id 99, which has no pool"},
      {"BUF_H2T buffer outside the shared window", single(kFramesPoolId, kOutsideWindow),
       "buffer 0xf0000000 outside the shared window"},
      {"BUF_H2T block of 9 descriptors", block(9, kFramesPoolId, 0), "with 9 descriptors"},
      {"BUF_H2T block for pool 40", block(1, 40, 0), "descriptors with a pool id out of range"},
      {"BUF_H2T block for pool 7, which has none", block(1, 7, 0), "descriptor for pool id 7, which has no pool"},
      {"BUF_H2T block lending a plane outside the window", block(1, kFramesPoolId, kOutsideWindow),
       "descriptors with a pool id out of range"},
      {"BUF_H2T block outside the shared window", raw("BUF_H2T", kOutsideWindow, kBlockSize, kBlockForm),
       "block 0xf0000000 outside the shared window"},
      {"BUF_T2H answered with an address that is no block", wrongAnswer(kOutsideWindow),
       "answer 0xf0000000 is not a block with the host"},
      {"BUF_T2H answered with 0", wrongAnswer(0), "the host answered a block with 0; it stays with the host"},
  };
  for (Case const& c : cases) {
    std::string answer;
    size_t const from = LogSize();
    Note("sends " + std::string(c.what));
    if (!c.send(*this, &answer)) return Fail(std::string(c.what) + ": not answered as it should (" + answer + ")");
    if (*c.error && !Logged(c.error, from)) return Fail(std::string(c.what) + ": no error from the image");
    Note("  -> " + answer + (*c.error ? std::string(", the image logs \"") + c.error + "\"" : std::string()));
  }
  // Still serving on every channel.
  uint32_t plane, w[kRecordSize / 4] = {};
  SlotMessage m;
  std::vector<uint8_t> root;
  if (!DebugCommand(0x04, 0, 0, kDebugRecord, &root) || Status(root) != 0 || !Command() ||
      !Lend(kFramesPoolId, 0x5000, &plane) || !Frame(kFramesPoolId, 32, 0x22, w) || !TakeT2H(kDelivery, &m))
    return Fail("stopped serving after the malformed input");
  Note("still answers DEBUG, IO, BUF_H2T and BUF_T2H after the malformed input");
  return true;
}

}  // namespace mediabushost
