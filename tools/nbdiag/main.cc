// nbdiag: boots the nimbra-diag image behind the host link and plays the
// host driver's side of its diagnostics, printing a transcript: the crash
// log's and I/O reporting's buffers at power-up, the syslog ring and its
// lines, the kdebug records read from the image's memory (with a filter
// and a reset), the ten platform reports, a message log, a malformed
// acknowledgement and a stop with its crash log.
//
//   nbdiag --image-dir DIR
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "host/nimbra/diagnostics.h"

namespace {

using host::Event;
using host::HostDriver;
namespace diag = host::nimbra;

constexpr uint64_t kSyslogEntries = 16, kSyslogText = 80;
constexpr uint64_t kBufferWordUnit4K = uint64_t{1} << 52;

uint64_t BufferWord(uint64_t physical, uint64_t size) {
  return physical | ((size + 0xFFF) / 0x1000) << 44 | kBufferWordUnit4K;
}
uint64_t BufferSize(uint64_t word) {
  const uint64_t units = (word >> 44) & 0xFF;
  return ((word >> 52) & 3) == 2 ? units << 20 : units << 12;
}

std::string Hex(uint64_t v) {
  char s[24];
  snprintf(s, sizeof s, "0x%016" PRIx64, v);
  return s;
}

class Session {
 public:
  explicit Session(HostDriver& d) : d_(d) {}

  void Send(uint32_t ep, uint64_t m, const std::string& what) {
    printf("host   > ep %u %s  %s\n", ep, Hex(m).c_str(), what.c_str());
    d_.SendMessage(ep, m);
  }

  // Answers the image's diagnostics requests until `done` holds for a
  // message (or the image goes quiet); false on silence.
  bool Pump(const std::function<bool(uint32_t, uint64_t)>& done) {
    for (;;) {
      std::optional<Event> e = d_.WaitMessage(std::chrono::milliseconds(5000));
      if (!e) {
        for (const Event& other : d_.TakeNonMessageEvents())
          if (other.type == Event::Type::kCoreState) printf("image  : core %s (%s)\n", host::CoreStateName(host::CoreState(other.value)), other.text.c_str());
        printf("image  : quiet\n");
        return false;
      }
      if (Handle(e->endpoint, e->payload) && done(e->endpoint, e->payload)) return true;
    }
  }

  void ShowCrashLog() {
    std::vector<uint8_t> bytes(crash_size_);
    d_.ReadShared(crash_, bytes.data(), bytes.size());
    diag::CrashLog log;
    std::string error;
    if (!diag::DecodeCrashLog(bytes.data(), bytes.size(), &log, &error)) {
      printf("host   : crash log unreadable: %s\n", error.c_str());
      return;
    }
    printf("%s", diag::FormatCrashLog(log).c_str());
  }

  void ShowReports() {
    std::vector<uint8_t> bytes(0x4000);
    d_.ReadShared(ior_, bytes.data(), bytes.size());
    diag::IoReportingBuffer b;
    std::string error;
    if (!diag::DecodeIoReporting(bytes.data(), bytes.size(), &b, &error)) {
      printf("host   : I/O reporting unreadable: %s\n", error.c_str());
      return;
    }
    printf("%s", diag::FormatIoReporting(b).c_str());
  }

  // Changes the filter bit of `code`'s class in the image's memory and
  // tells the image.
  void SetTraceClass(uint32_t code, bool on) {
    const uint64_t at = kdebug_.FilterByte(code);
    host::Reply r = d_.ReadMemoryRemote(at, 1);
    if (!r.ok() || r.data.size() != 1) {
      printf("host   : kdebug filter at %s not readable: %s\n", Hex(at).c_str(), r.error().c_str());
      return;
    }
    const uint8_t bit = diag::KdebugHost::FilterBit(code);
    const uint8_t byte = on ? r.data[0] | bit : r.data[0] & ~bit;
    d_.WriteMemoryRemote(at, &byte, 1);
    Send(3, diag::KdebugHost::FilterChanged(), std::string("kdebug: class of ") + Hex(code).substr(10) + (on ? " on" : " off"));
  }
  void ResetTrace() { Send(3, kdebug_.Reset(), "kdebug: reset the ring"); }

 private:
  // One message of the image, shown and answered; false when it was not
  // one of the diagnostics' (shown raw).
  bool Handle(uint32_t ep, uint64_t m) {
    switch (ep) {
      case 0: return Management(m);
      case 1:
        if ((m & ((uint64_t{1} << 44) - 1)) == 0) {
          crash_size_ = BufferSize(m);
          crash_ = *d_.AllocShared(crash_size_);
          Show(ep, m, "crash log: buffer of " + std::to_string(crash_size_) + " bytes wanted");
          Send(1, BufferWord(crash_, crash_size_), "crash log: buffer at " + Hex(crash_));
        } else {
          Show(ep, m, "crash log: log ready");
        }
        return true;
      case 2: return Syslog(m);
      case 3: return Kdebug(m);
      case 4: return IoReporting(m);
      default: Show(ep, m, "diag: done"); return true;
    }
  }

  void Show(uint32_t ep, uint64_t m, const std::string& what) { printf("image  > ep %u %s  %s\n", ep, Hex(m).c_str(), what.c_str()); }

  bool Management(uint64_t m) {
    const uint32_t type = m >> 52 & 0xF;
    if (type == 1) {
      Show(0, m, "mgmt: hello");
      Send(0, uint64_t{2} << 52 | 10u << 16, "mgmt: hello reply, version 10");
    } else if (type == 8) {
      Show(0, m, "mgmt: endpoint bitmap");
      Send(0, m, "mgmt: start them");
    } else if (type == 7) {
      Show(0, m, "mgmt: power state acknowledged");
      if (!ap_sent_) {
        ap_sent_ = true;
        Send(0, uint64_t{11} << 52 | 32, "mgmt: the host is awake (AP 16)");
      }
    } else if (type == 11) {
      Show(0, m, "mgmt: AP state acknowledged");
    } else {
      Show(0, m, "mgmt");
    }
    return true;
  }

  bool Syslog(uint64_t m) {
    const uint32_t kind = m >> 54 & 3;
    if (kind == 2) {
      Show(2, m, "syslog: ring of " + std::to_string(m & 0xFFFFFF) + " entries, text " + std::to_string(m >> 24 & 0xFFFFFF));
    } else if (kind == 0) {
      ring_ = *d_.AllocShared(0x1000);
      Show(2, m, "syslog: ring wanted");
      Send(2, ring_, "syslog: ring at " + Hex(ring_));
    } else {
      const uint32_t index = static_cast<uint32_t>(m);
      std::vector<uint8_t> bytes(kSyslogEntries * (32 + kSyslogText));
      d_.ReadShared(ring_, bytes.data(), bytes.size());
      diag::SyslogEntry e;
      const bool ok = diag::DecodeSyslogEntry(bytes.data(), bytes.size(), kSyslogEntries, kSyslogText, index, &e);
      Show(2, m, "syslog " + std::to_string(index) + ": " + (ok ? diag::FormatSyslogEntry(e) : "(out of the ring)"));
      d_.SendMessage(2, uint64_t{1} << 54 | index);
    }
    return true;
  }

  // The ring is read over the link after each notice; the records are
  // shown and consumed.
  bool Kdebug(uint64_t m) {
    Show(3, m, "kdebug: " + diag::FormatKdebugMessage(m));
    std::vector<diag::KdebugRecord> records;
    std::string error;
    const std::optional<uint64_t> answer = kdebug_.Take(m, &records, &error);
    if (!error.empty()) printf("host   : kdebug: %s\n", error.c_str());
    for (const diag::KdebugRecord& r : records) printf("  trace %s\n", diag::FormatKdebugRecord(r).c_str());
    if (answer) {
      const std::string read = std::to_string(records.size()) + (records.size() == 1 ? " record" : " records");
      Send(3, *answer, "kdebug: " + read + " read, consumed up to " + std::to_string(kdebug_.consumed()));
    }
    return true;
  }

  bool IoReporting(uint64_t m) {
    if (m == 0x0010400000000000) {
      ior_ = *d_.AllocShared(0x4000);
      Show(4, m, "ioreporting: buffer of 16384 bytes wanted");
      Send(4, BufferWord(ior_, 0x4000), "ioreporting: buffer at " + Hex(ior_));
    } else if (m == 0x00C0000000000000) {
      Show(4, m, "ioreporting: buffer initialised");
    } else if (m == 0x0080000000000000) {
      Show(4, m, "ioreporting: report added");
      d_.SendMessage(4, m);
    } else {
      Show(4, m, "ioreporting: refreshed");
    }
    return true;
  }

  HostDriver& d_;
  diag::KdebugHost kdebug_{[this](uint64_t physical, void* out, size_t length) {
    host::Reply r = d_.ReadMemoryRemote(physical, static_cast<uint32_t>(length));
    if (!r.ok() || r.data.size() != length) return false;
    memcpy(out, r.data.data(), length);
    return true;
  }};
  uint64_t crash_ = 0, crash_size_ = 0, ior_ = 0, ring_ = 0;
  bool ap_sent_ = false;
};

bool Is(uint32_t ep, uint64_t m, uint32_t want_ep, uint64_t want) { return ep == want_ep && m == want; }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--image-dir") dir = argv[i + 1];
  std::string error;
  std::unique_ptr<HostDriver> d = HostDriver::Launch(dir + "/nimbra-diag", &error);
  if (!d) {
    fprintf(stderr, "nbdiag: %s\n", error.c_str());
    return 1;
  }
  const uint32_t size = 0x118000;
  d->PatchParameter('R' << 24 | 'T' << 16 | 'S' << 8 | 'Z', &size, 4);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Session s(*d);
  printf("== boot: buffers handed out, reports added, boot lines handed over\n");
  d->Start();
  bool ok = s.Pump([](uint32_t ep, uint64_t m) { return Is(ep, m, 0, uint64_t{11} << 52 | 32); });
  s.ShowReports();
  printf("== syslog lines from a thread\n");
  s.Send(6, uint64_t{1} << 32 | 3, "diag: write 3 lines");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 6; });
  printf("== a malformed acknowledgement (index 99) is logged, not trusted\n");
  s.Send(2, uint64_t{1} << 54 | 99, "syslog: acknowledge entry 99");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 2; });
  printf("== kdebug: ring description, ready, records read from the image's memory and consumed\n");
  const auto notice = [](uint32_t ep, uint64_t m) { return ep == 3 && (m >> 48) == 0x0304; };
  const auto trace = [&](uint32_t events) {
    s.Send(6, uint64_t{2} << 32 | events, "diag: record " + std::to_string(events) + " trace events");
    ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 6; });
    s.Send(3, diag::KdebugHost::Ready(), "kdebug: host ready");
    ok = ok && s.Pump(notice);
  };
  s.Send(3, diag::KdebugHost::Describe(), "kdebug: describe the ring");
  ok = ok && s.Pump([](uint32_t ep, uint64_t m) { return ep == 3 && (m >> 48) == 0x0303; });
  s.Send(3, diag::KdebugHost::Ready(), "kdebug: host ready");
  ok = ok && s.Pump(notice);
  trace(4);
  printf("== kdebug: the host turns the class of \"channel activated\" off, then on\n");
  s.SetTraceClass(0x81000010, false);
  trace(2);
  s.SetTraceClass(0x81000010, true);
  trace(1);
  printf("== kdebug: a reset starts the ring again at slot 0\n");
  s.ResetTrace();
  s.Send(3, diag::KdebugHost::Ready(), "kdebug: host ready");
  ok = ok && s.Pump(notice);
  trace(2);
  printf("== I/O reporting refresh, after 2000 us of work on the diag thread\n");
  s.Send(6, uint64_t{4} << 32 | 2000, "diag: work 2000 us, the last 500 with interrupts masked");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 6; });
  s.Send(4, uint64_t{1} << 54, "ioreporting: refresh");
  ok = ok && s.Pump([](uint32_t ep, uint64_t m) { return Is(ep, m, 4, 0x0040000000000000); });
  s.ShowReports();
  printf("== message log (command 64): the image runs on\n");
  s.Send(1, 64, "crash log: message log");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 1; });
  s.ShowCrashLog();
  printf("== a stop: the crash log of an abort\n");
  s.Send(6, uint64_t{3} << 32 | 7, "diag: stop");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 1; });
  s.ShowCrashLog();
  return ok ? 0 : 1;
}
