// isphost: what every step shares: the image's lines made the same on
// every run, and the records' helpers.
#include "isp_session.h"

namespace isphost {

// A global command with one u32 parameter at offset 8.
std::vector<uint8_t> Global(uint16_t id, uint32_t word, uint32_t size) {
  return host::camera::Word(id, word, size);
}

// The image's start-up report names a host address and the time the image
// was linked: neither goes into the transcript.
std::string Stable(std::string line) {
  if (line.find("Linked on :") != std::string::npos) return "| [print]   Linked on : (the image's link time)\n";
  // The host's shared-memory grants: the host's own record blocks come
  // from the same allocator in real time, so where a grant lands depends
  // on when the host's records come and go; its size and tag do not.
  size_t const granted = line.find("SHAREDMALLOC");
  size_t const arrow = line.find(" -> 0x");
  if (granted != std::string::npos && arrow != std::string::npos && arrow > granted)
    return line.substr(0, arrow) + " -> granted\n";
  size_t const tlb = line.find("[TLB base ");
  if (tlb != std::string::npos) line = line.substr(0, tlb) + "[TLB base: a host address]\n";
  // The controller stamps each command with the ISP time code, whose
  // clock runs on while the image waits for the host: the host's pace.
  size_t const stamp = line.find("[ISP: "), stampEnd = line.find(']', stamp);
  if (stamp != std::string::npos && stampEnd != std::string::npos)
    line = line.substr(0, stamp) + "[ISP: its time]" + line.substr(stampEnd + 1);
  // A capture stopped from standby gets no frame and ends its stop on its
  // frame-done time-out, which logs the sensor's last events and the
  // time-out on the image's clock: when the channel started on it is the
  // host's pace.
  for (std::string const& mark : {std::string("ts: ["), std::string("Aborting @")}) {
    size_t const at = line.find(mark);
    size_t const end = at == std::string::npos ? at : line.find_first_not_of("0123456789.", at + mark.size());
    if (at != std::string::npos && end != std::string::npos)
      line = line.substr(0, at + mark.size()) + "its time" + line.substr(end);
  }
  if (size_t const at = line.find("Frame done timeout! rvsync"), time = line.find(" @", at);
      at != std::string::npos && time != std::string::npos && line.find(" uS", time) != std::string::npos)
    line = line.substr(0, time) + " @its time" + line.substr(line.find(" uS", time));
  // The time profile's entries on the same clock: their times since the
  // profile's start are the image's, their time codes are not (nor the
  // first entry's step from the ring slot before it).
  if (line.find("  Profiling: start #") != std::string::npos) {
    size_t const open = line.find(" ("), end = line.find(" end #");
    size_t const open2 = line.find(" (", end), close2 = line.find(')', open2);
    if (open != std::string::npos && end != std::string::npos && open2 != std::string::npos && close2 != std::string::npos)
      line = line.substr(0, open) + line.substr(end, open2 - end) + line.substr(close2 + 1);
  }
  size_t const entry = line.find("EVT#"), at = line.find(" @ 0x", entry), diff = line.find(", diff:", at);
  if (entry != std::string::npos && at != std::string::npos && diff != std::string::npos) {
    line = line.substr(0, at) + line.substr(diff);
    size_t const delta = line.find(", delta:");
    if (line.compare(entry, 6, "EVT#0:") == 0 && delta != std::string::npos) line = line.substr(0, delta) + "\n";
  }
  return line;
}

CommandReply Reply(std::vector<uint8_t> const& record) {
  CommandReply r;
  r.record = record;
  return r;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace isphost
