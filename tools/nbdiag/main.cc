// nbdiag: boots the nimbra-diag image behind the host link and plays the
// host driver's side of its diagnostics, printing a transcript: the crash
// log's and I/O reporting's buffers at power-up, the syslog ring and its
// lines, the kdebug ring and filter the host gives (a ring where no
// memory is refused), the records read from them (with a filter and a
// reset), the ten platform reports, a message log, a malformed
// acknowledgement and a stop with its crash log. The image's virtual
// clock moves on between the steps, so records, reports and crash logs
// carry the times of their steps.
//
//   nbdiag --image-dir DIR
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "host/host_driver.h"
#include "host/nimbra/diagnostics_host.h"
#include "simcore/time.h"

namespace {

using host::Event;
using host::HostDriver;
namespace diag = host::nimbra;

class Session {
 public:
  explicit Session(HostDriver& d) : d_(d), diag_(d, [](const std::string& line) { printf("%s\n", line.c_str()); }) {}

  diag::DiagnosticsHost& diag() { return diag_; }
  void Send(uint32_t ep, uint64_t m, const std::string& what) { diag_.Send(ep, m, what); }

  // A step of the transcript, a millisecond of the image's time after the
  // one before.
  void Step(const char* title) {
    printf("== %s\n", title);
    Pass(1000);
  }
  // Lets `us` microseconds of the image's virtual time pass (it moves only
  // when the host moves it, or the firmware waits for a deadline).
  void Pass(uint64_t us) {
    const host::Reply r = d_.PassTime(simcore::TicksFromMicroseconds(us));
    uint64_t now = 0;
    if (!r.ok() || r.data.size() != sizeof now) {
      printf("host   : the clock did not move: %s\n", r.error().c_str());
      return;
    }
    memcpy(&now, r.data.data(), sizeof now);
    printf("host   : %llu us pass; the image's clock reads %llu us\n", static_cast<unsigned long long>(us),
           static_cast<unsigned long long>(simcore::MicrosecondsFromTicks(now)));
  }

  // Answers the image's diagnostics requests until `done` holds for a
  // message (or the image goes quiet); false on silence.
  bool Pump(const std::function<bool(uint32_t, uint64_t)>& done) {
    for (;;) {
      std::optional<Event> e = d_.WaitMessage(std::chrono::milliseconds(5000));
      if (!e) {
        for (const Event& other : d_.TakeNonMessageEvents())
          if (other.type == Event::Type::kCoreState) printf("image  : core %s (%s)\n", host::CoreStateName(host::CoreState(other.value)), other.text.c_str());
        const std::string how = d_.exit_text();
        printf("image  : %s\n", d_.closed() ? ("the link closed" + (how.empty() ? "" : ": " + how)).c_str() : "quiet");
        return false;
      }
      if (e->endpoint == 0) {
        Management(e->payload);
      } else if (!diag_.Handle(e->endpoint, e->payload)) {
        diag_.Show(e->endpoint, e->payload, "diag: done");
      }
      if (done(e->endpoint, e->payload)) return true;
    }
  }

  void ShowCrashLog() {
    diag::CrashLog log;
    std::string error;
    if (!diag_.ReadCrashLog(&log, &error)) {
      printf("host   : crash log unreadable: %s\n", error.c_str());
      return;
    }
    printf("%s", diag::FormatCrashLog(log).c_str());
  }

  void ShowReports() {
    diag::IoReportingBuffer b;
    std::string error;
    if (!diag_.ReadReports(&b, &error)) {
      printf("host   : I/O reporting unreadable: %s\n", error.c_str());
      return;
    }
    printf("%s", diag::FormatIoReporting(b).c_str());
  }

 private:
  void Management(uint64_t m) {
    const uint32_t type = m >> 52 & 0xF;
    if (type == 1) {
      diag_.Show(0, m, "mgmt: hello");
      Send(0, uint64_t{2} << 52 | 10u << 16, "mgmt: hello reply, version 10");
    } else if (type == 8) {
      diag_.Show(0, m, "mgmt: endpoint bitmap");
      Send(0, m, "mgmt: start them");
    } else if (type == 7) {
      diag_.Show(0, m, "mgmt: power state acknowledged");
      if (!ap_sent_) {
        ap_sent_ = true;
        Send(0, uint64_t{11} << 52 | 32, "mgmt: the host is awake (AP 16)");
      }
    } else if (type == 11) {
      diag_.Show(0, m, "mgmt: AP state acknowledged");
    } else {
      diag_.Show(0, m, "mgmt");
    }
  }

  HostDriver& d_;
  diag::DiagnosticsHost diag_;
  bool ap_sent_ = false;
};

bool Is(uint32_t ep, uint64_t m, uint32_t want_ep, uint64_t want) { return ep == want_ep && m == want; }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--image-dir") dir = argv[i + 1];
  std::string error;
  std::unique_ptr<HostDriver> d = HostDriver::LaunchOnHostClock(dir + "/nimbra-diag", &error);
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
  s.Step("syslog lines from a thread");
  s.Send(6, uint64_t{1} << 32 | 3, "diag: write 3 lines");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 6; });
  s.Step("a malformed acknowledgement (index 99) is logged, not trusted");
  s.Send(2, uint64_t{1} << 54 | 99, "syslog: acknowledge entry 99");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 2; });
  s.Step("kdebug: a ring at an address with no memory behind it is refused and logged");
  s.Send(3, diag::KdebugHost::Message(1, 0x30000000), "kdebug: ring at 0x30000000");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 2; });
  s.Step("kdebug: the image asks for host memory; a ring and a filter given, ready, records read and consumed");
  const auto notice = [](uint32_t ep, uint64_t m) { return ep == 3 && (m >> 48) == 0x0304; };
  const auto trace = [&](uint32_t events) {
    s.Pass(250);
    s.Send(6, uint64_t{2} << 32 | events, "diag: record " + std::to_string(events) + " trace events");
    ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 6; });
    s.diag().TraceReady();
    ok = ok && s.Pump(notice);
  };
  s.diag().DescribeTrace();
  ok = ok && s.Pump([](uint32_t ep, uint64_t m) { return ep == 3 && (m >> 48) == 0x0301; });
  s.diag().TraceReady();
  ok = ok && s.Pump(notice);
  trace(4);
  trace(1);
  s.Step("kdebug: the host turns the class of \"channel activated\" off, then on");
  s.diag().SetTraceClass(0x81000010, false);
  trace(2);
  s.diag().SetTraceClass(0x81000010, true);
  trace(1);
  s.Step("kdebug: a reset starts the ring again at slot 0");
  s.diag().ResetTrace();
  s.diag().TraceReady();
  ok = ok && s.Pump(notice);
  trace(2);
  s.Step("I/O reporting refresh, after 2000 us of work on the diag thread");
  s.Send(6, uint64_t{4} << 32 | 2000, "diag: work 2000 us, the last 500 with interrupts masked");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 6; });
  s.Send(4, uint64_t{1} << 54, "ioreporting: refresh");
  ok = ok && s.Pump([](uint32_t ep, uint64_t m) { return Is(ep, m, 4, 0x0040000000000000); });
  s.ShowReports();
  s.Step("message log (command 64): the image runs on");
  s.Send(1, 64, "crash log: message log");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 1; });
  s.ShowCrashLog();
  s.Step("a stop: the crash log of an abort");
  s.Send(6, uint64_t{3} << 32 | 7, "diag: stop");
  ok = ok && s.Pump([](uint32_t ep, uint64_t) { return ep == 1; });
  s.ShowCrashLog();
  return ok ? 0 : 1;
}
