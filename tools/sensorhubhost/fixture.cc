// sensorhubhost: the fixture every step stands on: the transcript's lines, the host's
// commands and checks, the services' announcements, the shared endpoints,
// the profile buffer, sleep and wake, the watchdog and the user panic.
#include "hub_runner.h"

namespace sensorhubhost {

void Out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Printf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) {
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

void Runner::Note(const std::string& s) { Out("-- " + s); }

bool Runner::Fail(const std::string& why) {
  // Every failure gets a reason: one the host did not give is the image's
  // end, or said to be missing.
  std::string line = why;
  if (line.empty()) line = host_.driver().end_line();
  if (line.empty()) line = "a request to the image failed without a reason";
  Out("sensorhubhost: " + line);
  return false;
}

bool Runner::Check(bool ok, const std::string& what) {
  Out((ok ? "check  : " : "FAILED : ") + what);
  return ok;
}

HubEndpoint& Runner::E(const char* name) { return *host_.endpoint(name); }

void Runner::ShowEntries(const HubEndpoint& e, const std::vector<RingEntry>& entries) {
  for (const RingEntry& r : entries) Out("ring   : " + e.name + " " + host::sensorhub::DescribeEntry(r));
}

bool Runner::Command(const char* endpoint, uint32_t connection, uint16_t type, const std::vector<uint8_t>& input,
                     uint32_t* status, std::vector<uint8_t>* output) {
  HubEndpoint& e = E(endpoint);
  Out(Printf("host   : %s conn %u command type %u, input [%s]", e.name.c_str(), connection, type,
             host::sensorhub::Hex(input).c_str()));
  std::string line;
  if (!host_.Command(e, connection, type, input, status, output, &line)) return Fail(host_.error());
  Out("ring   : " + e.name + " " + line);
  return true;
}

uint32_t Runner::Id(const std::string& service) const {
  for (const auto& [name, id] : ids_) {
    if (name == service) return id;
  }
  return 0;
}

bool Runner::Announcements() {
  Note("every service connected to an endpoint announces itself (type 192), before the image is ready");
  if (!syslog_.ShowThrough(host_.driver(), "LUMBRE IS READY")) return Fail("the image never said it was ready");
  for (const auto& [n, e] : host_.endpoints()) {
    std::vector<RingEntry> entries;
    if (!host_.TakeEntries(*host_.endpoint(e.name), 0, &entries)) return Fail(host_.error());
    ShowEntries(e, entries);
    for (const RingEntry& r : entries) {
      host::sensorhub::Buffer b;
      std::string error;
      host::sensorhub::Announcement a;
      if (host::sensorhub::ParseBuffer(r.payload, &b, &error) && !b.packets.empty() &&
          host::sensorhub::AnnouncementOf(b.packets[0], &a))
        ids_.push_back({a.name, a.id});
    }
  }
  return Check(Id("compass") == 0x1000000E, "of the two compass rows only the higher-priority one started") &&
         Check(Id("KavrenApp") == 0x10000000, "ids are drawn in table order from 0x10000000");
}

bool Runner::SharedEndpoints() {
  uint32_t status;
  std::vector<uint8_t> out;
  Note("aggregate1 connection 2 is wakehint: a query (type 1) gives its 20-byte report descriptor");
  if (!Command("aggregate1", 2, 1, {}, &status, &out)) return false;
  bool ok = Check(status == 0 && out.size() == 20, "the descriptor");
  Note("als2's unit, property 48 (type 10), on its own endpoint, connection = its id");
  if (!Command("als2", Id("als2"), 10, U32s({48}), &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({6}), "als2 is unit 6");
  Note("an internal operation (259, start) as a host command is refused; a property read with a short key too");
  if (!Command("als2", Id("als2"), 259, {}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "refused as a bad argument");
  if (!Command("als2", Id("als2"), 10, {48, 0}, &status, &out)) return false;
  ok &= Check(status == 0xE00002C2, "a 2-byte key is a bad argument");
  return ok;
}

bool Runner::Profile() {
  HubEndpoint& p = E("profile");
  constexpr uint32_t kSize = 8192, kData = 48 * 40;
  const std::optional<uint64_t> at = host_.driver().AllocShared(kSize);
  if (!at) return Fail("no shared memory for the profile buffer");
  const uint32_t zero = 0;
  host_.driver().WriteShared(*at + 0, &zero, 4);
  host_.driver().WriteShared(*at + 64, &zero, 4);
  host_.driver().WriteShared(*at + 128, &kData, 4);
  Note("the profile service gets a host buffer (property 212) and is asked to flush (command 34)");
  uint32_t status;
  std::vector<uint8_t> out;
  std::vector<uint8_t> set = U32s({212, 1, kSize});
  const uint64_t pa = *at;
  set.insert(set.end(), reinterpret_cast<const uint8_t*>(&pa), reinterpret_cast<const uint8_t*>(&pa) + 8);
  if (!Command("profile", Id("profile"), 4, set, &status, &out)) return false;
  bool ok = Check(status == 0, "buffer attached");
  if (!Command("profile", Id("profile"), 10, U32s({212}), &status, &out)) return false;
  ok &= Check(status == 0 && out == U32s({1}), "property 212 reads 1");
  if (!Command("profile", Id("profile"), 34, {}, &status, &out)) return false;
  std::vector<RingEntry> entries;
  if (!host_.TakeEntries(p, 1, &entries)) return Fail(host_.error());
  ShowEntries(p, entries);
  uint32_t write = 0;
  host_.driver().ReadShared(*at + 64, &write, 4);
  std::vector<uint8_t> first(48);
  host_.driver().ReadShared(*at + 192, first.data(), 48);
  uint32_t id;
  std::memcpy(&id, first.data(), 4);
  ok &= Check(write == 48 && id == 0, "one record in the host buffer: the flush marker (id 0)");
  Note("a buffer whose data size the image cannot hold is not written; the records stay queued");
  const uint32_t huge = 0x100000;
  host_.driver().WriteShared(*at + 128, &huge, 4);
  if (!Command("profile", Id("profile"), 34, {}, &status, &out)) return false;
  if (!syslog_.ShowThrough(host_.driver(), "host buffer refused")) return Fail("no refusal logged");
  return ok;
}

bool Runner::SleepAndWake() {
  HubEndpoint& als = E("als");
  Note("als sleeps; a report with no flags is dropped, one that is storable and wakes (flags 3, wake reason 16) is "
       "stored and wakes the host");
  if (!host_.SleepEndpoint(als)) return Fail(host_.error());
  uint32_t status;
  std::vector<uint8_t> out;
  std::vector<uint8_t> dropped = U32s({0});
  for (char c : std::string("als")) dropped.push_back(static_cast<uint8_t>(c));
  dropped.push_back(0);
  std::vector<uint8_t> kept = dropped;
  dropped.insert(dropped.end(), {0xD0, 0x07});
  const uint32_t flags = 0x00100003;
  std::memcpy(kept.data(), &flags, 4);
  kept.insert(kept.end(), {0xE8, 0x03});
  if (!Command("misc", 0, 0x170, dropped, &status, &out)) return false;
  if (!Command("misc", 0, 0x170, kept, &status, &out)) return false;
  uint64_t bell;
  if (!host_.AwaitMessage(als, host::sensorhub::kDoorbell, &bell)) return Fail(host_.error());
  bool level;
  uint32_t asserts, releases;
  if (!host_.ForceWake(host::sensorhub::kApForceWake, &level, &asserts, &releases)) return Fail(host_.error());
  bool ok = Check(level && asserts == 1 && releases == 0, "the application processor is forced awake");
  Note("the host wakes: the stored report reaches the ring before the acknowledgement; the forced wake ends");
  if (!host_.WakeEndpoint(als)) return Fail(host_.error());
  std::vector<RingEntry> entries;
  if (!host_.TakeEntries(als, 0, &entries)) return Fail(host_.error());
  ShowEntries(als, entries);
  ok &= Check(entries.size() == 1, "the stored report was in the ring when the acknowledgement came");
  // The release follows the acknowledgement: a command answered after it
  // comes after the release too.
  if (!Command("als", Id("als"), 10, U32s({48}), &status, &out)) return false;
  if (!host_.ForceWake(host::sensorhub::kApForceWake, &level, &asserts, &releases)) return Fail(host_.error());
  ok &= Check(!level && asserts == 1 && releases == 1, "the forced wake is released");
  entries.clear();
  if (!host_.TakeEntries(als, 0, &entries)) return Fail(host_.error());
  ok &= Check(entries.empty(), "the report without flags was dropped");
  return ok;
}

bool Runner::UserPanic() {
  Note("a fresh image: KavrenApp's command 121 with a terminated text stops it with \"user panic: %s\"");
  HubEndpoint& misc = E("misc");
  const char text[] = "from the host";
  std::vector<uint8_t> input(text, text + sizeof text);
  Out(Printf("host   : misc conn 0 command type 121, input [%s]", host::sensorhub::Hex(input).c_str()));
  if (!host_.Send(misc, 0, host::sensorhub::CommandBuffer(++misc.sequence, 121, host_.NextTag(misc), input)))
    return Fail(host_.error());
  std::string reason;
  if (!host_.AwaitCore(host::CoreState::kHalted, &reason)) return Fail(host_.error());
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  Out("core   : halted: " + reason);
  return Check(reason.find("user panic: from the host") != std::string::npos, "stopped by the user panic");
}

bool Runner::Watchdog() {
  Note("KavrenApp blocks the main run loop; 200 ms of the image's clock later its watchdog has stopped it");
  HubEndpoint& misc = E("misc");
  const uint16_t tag = host_.NextTag(misc);
  if (!host_.Send(misc, 0, host::sensorhub::CommandBuffer(++misc.sequence, 0x172, tag, {}))) return Fail(host_.error());
  host_.driver().AdvanceClock(200000 * 24);  // two watchdog periods of the image's clock
  std::string reason;
  if (!host_.AwaitCore(host::CoreState::kHalted, &reason)) return Fail(host_.error());
  // The run loop's address is the image's own: shown as a name.
  reason = std::regex_replace(reason, std::regex("No pulse on (0x)?[0-9a-fA-F]+"), "No pulse on <main run loop>");
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  Out("core   : halted: " + reason);
  return Check(reason.find("No pulse on <main run loop>") != std::string::npos, "stopped by the watchdog");
}

}  // namespace sensorhubhost
