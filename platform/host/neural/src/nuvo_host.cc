#include "host/neural/nuvo_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace host::neural {

namespace {

std::string Format(char const* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(char const* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  return line;
}

template <typename T>
T Get(uint8_t const* p, uint32_t offset) {
  T v;
  memcpy(&v, p + offset, sizeof(T));
  return v;
}

// The size of each back-channel record the image sends.
uint32_t RecordSize(uint16_t id) {
  switch (id) {
    case CDURLO_CMD_PROGRAM_EVENT:
      return sizeof(sCDurloProgramEvent);
    case CDURLO_CMD_DBG_EVENT:
      return sizeof(sCDurloDbgEvent);
    case CDURLO_CMD_CH_POWER_CONTROL:
      return sizeof(sCDurloPowerControl);
    case CDURLO_CMD_CH_RESET_NOTIFICATION:
      return sizeof(sCDurloResetNotification);
    case CDURLO_CMD_CH_ERROR_NOTIFICATION:
      return sizeof(sCDurloErrorNotification);
    case CDURLO_CMD_CH_SIGNPOST_NOTIFICATION_GROUP:
      return sizeof(sCDurloTracePost);
    case CDURLO_CMD_BACK_CHANNEL_RPC:
      return sizeof(sCDurloBackChannelRpc);
    default:
      return 0;
  }
}

}  // namespace

std::string CommandName(uint32_t id) {
  char const* name = GetString_eCDurloCmdID(id);
  return name != nullptr ? name : Format("0x%x", id);
}

std::vector<uint8_t> Command(uint16_t id, uint32_t size) {
  std::vector<uint8_t> r(std::max<uint32_t>(size, sizeof(sCDurloCmdHeader)), 0);
  memcpy(&r[4], &id, 2);
  return r;
}

void SetWord(std::vector<uint8_t>& record, uint32_t offset, uint32_t value) {
  if (offset + 4 <= record.size()) memcpy(&record[offset], &value, 4);
}

uint32_t Word(std::vector<uint8_t> const& record, uint32_t offset) {
  return offset + 4 <= record.size() ? Get<uint32_t>(record.data(), offset) : 0;
}

uint16_t Status(std::vector<uint8_t> const& record) {
  return record.size() >= 8 ? Get<uint16_t>(record.data(), 6) : 0xFFFF;
}

std::string DescribeReply(std::vector<uint8_t> const& r, uint32_t replySize) {
  if (r.size() < 8) return "a record without a header";
  const uint16_t id = Get<uint16_t>(r.data(), 4);
  std::string s = Format("%s status %u", CommandName(id).c_str(), Status(r));
  if (Status(r) != 0) return s;
  auto has = [&](uint32_t bytes) { return replySize >= bytes && r.size() >= bytes; };
  auto str = [&](uint32_t offset) { return std::string(reinterpret_cast<char const*>(&r[offset]), strnlen(reinterpret_cast<char const*>(&r[offset]), 32)); };
  switch (id) {
    case CDURLO_CMD_CONFIG_GET:
      if (has(16)) s += Format(": time stamps at %u Hz, %u channels", Word(r, 8), Word(r, 12));
      break;
    case CDURLO_CMD_PRINT_ENABLE:
      if (has(12)) s += Format(": printing was %s", Word(r, 8) ? "on" : "off");
      break;
    case CDURLO_CMD_BUILDINFO:
      if (has(168)) {
        s += ": platform \"" + str(8) + "\", release \"" + str(72) + "\", tool chain \"" + str(104) + "\" \"" +
             str(136) + "\"";
      }
      break;
    case CDURLO_CMD_RESOURCE_INFO_GET:
      if (has(28)) {
        s += Format(": %u programs, %u processes, %u calls per process, %u requests per priority, %u procedures per program",
                    Word(r, 8), Word(r, 12), Word(r, 16), Word(r, 20), Word(r, 24));
      }
      break;
    case CDURLO_CMD_MCACHE_SIZE_GET:
      if (has(12)) s += Format(": MCACHE 0x%x bytes", Word(r, 8));
      break;
    case CDURLO_CMD_STATS_BUFFER_SIZE_GET:
      if (has(16)) s += Format(": %u bytes", Word(r, 12));
      break;
    case CDURLO_CMD_LOAD_PROGRAM:
      if (has(372)) s += Format(": program %u", Word(r, 368));
      break;
    case CDURLO_CMD_CREATE_PROCESS:
      if (has(16)) s += Format(": process %u", Word(r, 12));
      break;
    default:
      break;
  }
  return s;
}

std::vector<uint8_t> const* FileStore::Find(std::string const& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

FileStore FileStore::RpcTestFiles() {
  static constexpr struct {
    char const* name;
    uint32_t size;
  } kFiles[] = {{"operationbuf.bin", 320},
                {"actionbuf.bin", 832},
                {"iobuf0.bin", 256000},
                {"iobuf1.bin", 1433600},
                {"iobuf2.bin", 200704}};
  FileStore store;
  uint32_t seed = 0x2545F491;
  for (auto const& f : kFiles) {
    std::vector<uint8_t> bytes(f.size);
    for (auto& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    store.Put(f.name, std::move(bytes));
  }
  return store;
}

BackChannelHost::Outcome BackChannelHost::Protocol(std::string what) {
  ++protocolErrors_;
  Outcome o;
  o.text = "protocol: " + what;
  return o;
}

BackChannelHost::Outcome BackChannelHost::Handle(uint32_t address, uint32_t size) {
  uint8_t* r = memory_(address, size);
  if (r == nullptr || size < sizeof(sCDurloT2HHeader)) {
    return Protocol(Format("back-channel record at 0x%x of %u bytes is not in shared memory", address, size));
  }
  const uint32_t tag = Get<uint32_t>(r, 0);
  const uint16_t id = Get<uint16_t>(r, 4);
  const uint32_t expect = RecordSize(id);
  if (expect == 0) return Protocol(Format("back-channel record of unknown id 0x%x", id));
  if (size != expect) return Protocol(Format("%s of %u bytes (%u expected)", CommandName(id).c_str(), size, expect));
  Outcome o;
  o.answer = true;
  o.id = id;
  std::string head = Format("%s tag 0x%08x", CommandName(id).c_str(), tag);
  switch (id) {
    case CDURLO_CMD_PROGRAM_EVENT: {
      auto const* e = reinterpret_cast<sCDurloProgramEvent const*>(r);
      o.text = head + Format(": uuid 0x%llx program %u process %u procedure %u event %u",
                             static_cast<unsigned long long>(e->uuid), e->programId, e->processId, e->procedureId,
                             e->event);
      break;
    }
    case CDURLO_CMD_DBG_EVENT: {
      auto const* e = reinterpret_cast<sCDurloDbgEvent const*>(r);
      o.text = head + Format(": uuid 0x%llx program %u process %u procedure %u debug 0x%08x extra 0x%x",
                             static_cast<unsigned long long>(e->uuid), e->programId, e->processId, e->procedureId,
                             e->debugWord, e->extra);
      break;
    }
    case CDURLO_CMD_CH_POWER_CONTROL:
      o.text = head + Format(": norm %u", Get<uint32_t>(r, 12) & 1);
      break;
    case CDURLO_CMD_CH_RESET_NOTIFICATION: {
      auto const* e = reinterpret_cast<sCDurloResetNotification const*>(r);
      o.text = head + Format(": start %u end %u, %u programs", e->bits & 1, (e->bits >> 1) & 1, e->count);
      for (uint32_t i = 0; i < e->count && i < kCDurloResetIds; ++i) o.text += Format(" %u", e->programIds[i]);
      if (e->count > kCDurloResetIds) o.text += " (count past the list)";
      break;
    }
    case CDURLO_CMD_CH_ERROR_NOTIFICATION:
      o.text = head + Format(": channel %u value 0x%llx", Get<uint32_t>(r, 8),
                             static_cast<unsigned long long>(Get<uint64_t>(r, 12)));
      break;
    case CDURLO_CMD_CH_SIGNPOST_NOTIFICATION_GROUP: {
      const uint32_t n = Get<uint32_t>(r, 12);
      if (n == 0 || n > kCDurloTracePointsPerPost) {
        // Returned all the same, so the image gets its share back.
        ++protocolErrors_;
        o.text = head + Format(": protocol: %u trace points (1 to 64)", n);
        break;
      }
      o.text = head + Format(": %u trace points", n);
      for (uint32_t i = 0; i < n; ++i) {
        auto const* e = reinterpret_cast<sCDurloTraceEntry const*>(r + 16 + i * sizeof(sCDurloTraceEntry));
        traceLines_.push_back(Format("type %u code %u: %u %u %u %u at %llu", e->codeType >> 8, e->codeType & 0xFF,
                                     e->a, e->b, e->c, e->d, static_cast<unsigned long long>(e->timeCode)));
        ++tracePoints_;
      }
      break;
    }
    case CDURLO_CMD_BACK_CHANNEL_RPC:
      o.text = head + ": " + File(r, address);
      break;
    default:
      break;
  }
  return o;
}

// Serves one file request; the buffer goes back whether or not it could be
// served, and a request that cannot is a protocol error.
std::string BackChannelHost::File(uint8_t* r, uint32_t) {
  auto const* rec = reinterpret_cast<sCDurloBackChannelRpc const*>(r);
  const uint32_t op = rec->operation;
  if (op < kCDurloFileInfo || op > kCDurloFileWrite) {
    ++protocolErrors_;
    return Format("protocol: file operation %u", op);
  }
  const uint32_t wanted = op == kCDurloFileInfo ? 1 : 2;
  if (rec->descriptors != wanted || rec->desc[0].size != sizeof(sCDurloFileBlock)) {
    ++protocolErrors_;
    return Format("protocol: %u descriptors, file block of %u bytes", rec->descriptors, rec->desc[0].size);
  }
  uint8_t* blockBytes = memory_(rec->desc[0].address, sizeof(sCDurloFileBlock));
  if (blockBytes == nullptr) {
    ++protocolErrors_;
    return Format("protocol: file block at 0x%llx is not in shared memory",
                  static_cast<unsigned long long>(rec->desc[0].address));
  }
  sCDurloFileBlock block;
  memcpy(&block, blockBytes, sizeof(block));
  if (block.nameLength == 0 || block.nameLength > kCDurloMaxFileName) {
    ++protocolErrors_;
    return Format("protocol: file name of %u bytes", block.nameLength);
  }
  const std::string name(block.path, strnlen(block.path, block.nameLength));
  std::vector<uint8_t> const* file = files_->Find(name);
  if (op == kCDurloFileInfo) {
    const uint32_t size = file != nullptr ? static_cast<uint32_t>(file->size()) : 0;
    memcpy(blockBytes + offsetof(sCDurloFileBlock, word0), &size, 4);
    return Format("information \"%s\": %s%u bytes", name.c_str(), file != nullptr ? "" : "no such file, ", size);
  }
  const uint32_t size = op == kCDurloFileRead ? block.word1 : block.word0;
  const uint32_t offset = op == kCDurloFileRead ? block.word0 : 0;
  if (rec->desc[1].size < size) {
    ++protocolErrors_;
    return Format("protocol: %u bytes into a buffer of %u", size, rec->desc[1].size);
  }
  uint8_t* data = memory_(rec->desc[1].address, size);
  if (data == nullptr) {
    ++protocolErrors_;
    return Format("protocol: data buffer at 0x%llx of %u bytes is not in shared memory",
                  static_cast<unsigned long long>(rec->desc[1].address), size);
  }
  if (op == kCDurloFileRead) {
    if (file == nullptr || uint64_t{offset} + size > file->size()) {
      ++protocolErrors_;
      return Format("protocol: read of %u bytes at %u from \"%s\" (%zu bytes)", size, offset, name.c_str(),
                    file != nullptr ? file->size() : size_t{0});
    }
    memcpy(data, file->data() + offset, size);
    return Format("read \"%s\": %u bytes at %u", name.c_str(), size, offset);
  }
  files_->Put(name, std::vector<uint8_t>(data, data + size));
  return Format("write \"%s\": %u bytes", name.c_str(), size);
}

std::vector<TraceLine> ReadTraceBuffer(uint8_t const* array, uint32_t count) {
  std::vector<TraceLine> lines;
  if (array == nullptr) return lines;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t const* e = array + size_t{i} * 144;
    const uint32_t state = Get<uint32_t>(e, 0);
    if ((state & 0x80000000u) == 0) continue;
    char const* text = reinterpret_cast<char const*>(e + 16);
    const size_t n = strnlen(text, 128);
    if (n == 128) continue;
    lines.push_back({state & 0xFFFF, Get<uint32_t>(e, 4), Get<uint64_t>(e, 8), std::string(text, n)});
  }
  if (lines.empty()) return lines;
  // Slot order is sequence order from the oldest surviving entry, which
  // follows the newest one: the slot after the largest step back.
  std::stable_sort(lines.begin(), lines.end(), [](TraceLine const& a, TraceLine const& b) {
    return a.sequence < b.sequence;
  });
  size_t start = 0;
  uint32_t gap = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const uint32_t next = lines[(i + 1) % lines.size()].sequence;
    const uint32_t step = (next - lines[i].sequence) & 0xFFFF;
    if (step > gap) {
      gap = step;
      start = (i + 1) % lines.size();
    }
  }
  std::rotate(lines.begin(), lines.begin() + static_cast<long>(start), lines.end());
  return lines;
}

}  // namespace host::neural
