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
//   nbdiag [--help] [--list] [--step NAME[,NAME...]] [--image-dir DIR]
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <functional>
#include <string>

#include "host/host_driver.h"
#include "host/nimbra/diagnostics_host.h"
#include "runner.h"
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

// The image launched on the host's clock and booted (its buffers handed
// out, its reports added, its boot lines handed over) at the first step
// that needs it.
class Bench {
 public:
  void Use(std::string dir) { dir_ = std::move(dir); }
  // The session, or nullptr when the image did not start.
  Session* Booted() {
    if (!ready_ && !failed_) Boot();
    return ready_ ? session_.get() : nullptr;
  }
  // Closes the launched image: how it ended (HostDriver::Close; empty for
  // a clean exit or no launch).
  std::string Close() { return driver_ ? driver_->Close() : std::string(); }

 private:
  void Boot() {
    failed_ = true;
    std::string error;
    driver_ = HostDriver::LaunchOnHostClock(dir_ + "/nimbra-diag", &error);
    if (!driver_) return (void)fprintf(stderr, "nbdiag: %s\n", error.c_str());
    const uint32_t size = 0x118000;
    driver_->PatchParameter('R' << 24 | 'T' << 16 | 'S' << 8 | 'Z', &size, 4);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    session_ = std::make_unique<Session>(*driver_);
    printf("== boot: buffers handed out, reports added, boot lines handed over\n");
    driver_->Start();
    ready_ = session_->Pump([](uint32_t ep, uint64_t m) { return Is(ep, m, 0, uint64_t{11} << 52 | 32); });
    session_->ShowReports();
    failed_ = !ready_;
  }

  std::string dir_;
  std::unique_ptr<HostDriver> driver_;
  std::unique_ptr<Session> session_;
  bool ready_ = false, failed_ = false;
};

// A kdebug notice that records are ready.
bool Notice(uint32_t ep, uint64_t m) { return ep == 3 && (m >> 48) == 0x0304; }

// `events` trace events recorded a while later, then read from the ring.
bool Trace(Session& s, uint32_t events) {
  s.Pass(250);
  s.Send(6, uint64_t{2} << 32 | events, "diag: record " + std::to_string(events) + " trace events");
  const bool ok = s.Pump([](uint32_t ep, uint64_t) { return ep == 6; });
  s.diag().TraceReady();
  return ok && s.Pump(Notice);
}

bool Syslog(Session& s) {
  s.Step("syslog lines from a thread");
  s.Send(6, uint64_t{1} << 32 | 3, "diag: write 3 lines");
  return s.Pump([](uint32_t ep, uint64_t) { return ep == 6; });
}

bool MalformedAck(Session& s) {
  s.Step("a malformed acknowledgement (index 99) is logged, not trusted");
  s.Send(2, uint64_t{1} << 54 | 99, "syslog: acknowledge entry 99");
  return s.Pump([](uint32_t ep, uint64_t) { return ep == 2; });
}

bool KdebugRefused(Session& s) {
  s.Step("kdebug: a ring at an address with no memory behind it is refused and logged");
  s.Send(3, diag::KdebugHost::Message(1, 0x30000000), "kdebug: ring at 0x30000000");
  return s.Pump([](uint32_t ep, uint64_t) { return ep == 2; });
}

bool Kdebug(Session& s) {
  s.Step("kdebug: the image asks for host memory; a ring and a filter given, ready, records read and consumed");
  s.diag().DescribeTrace();
  bool ok = s.Pump([](uint32_t ep, uint64_t m) { return ep == 3 && (m >> 48) == 0x0301; });
  s.diag().TraceReady();
  ok = ok && s.Pump(Notice);
  ok = Trace(s, 4) && ok;
  return Trace(s, 1) && ok;
}

bool TraceClass(Session& s) {
  s.Step("kdebug: the host turns the class of \"channel activated\" off, then on");
  s.diag().SetTraceClass(0x81000010, false);
  const bool ok = Trace(s, 2);
  s.diag().SetTraceClass(0x81000010, true);
  return Trace(s, 1) && ok;
}

bool TraceReset(Session& s) {
  s.Step("kdebug: a reset starts the ring again at slot 0");
  s.diag().ResetTrace();
  s.diag().TraceReady();
  const bool ok = s.Pump(Notice);
  return Trace(s, 2) && ok;
}

bool IoReporting(Session& s) {
  s.Step("I/O reporting refresh, after 2000 us of work on the diag thread");
  s.Send(6, uint64_t{4} << 32 | 2000, "diag: work 2000 us, the last 500 with interrupts masked");
  bool ok = s.Pump([](uint32_t ep, uint64_t) { return ep == 6; });
  s.Send(4, uint64_t{1} << 54, "ioreporting: refresh");
  ok = ok && s.Pump([](uint32_t ep, uint64_t m) { return Is(ep, m, 4, 0x0040000000000000); });
  s.ShowReports();
  return ok;
}

bool MessageLog(Session& s) {
  s.Step("message log (command 64): the image runs on");
  s.Send(1, 64, "crash log: message log");
  const bool ok = s.Pump([](uint32_t ep, uint64_t) { return ep == 1; });
  s.ShowCrashLog();
  return ok;
}

bool Stop(Session& s) {
  s.Step("a stop: the crash log of an abort");
  s.Send(6, uint64_t{3} << 32 | 7, "diag: stop");
  const bool ok = s.Pump([](uint32_t ep, uint64_t) { return ep == 1; });
  s.ShowCrashLog();
  return ok;
}

const runner::Usage kUsage{
    "nbdiag",
    "Boots the nimbra-diag image behind the host link (the fixture: buffers handed out,\n"
    "reports added, boot lines handed over) and plays the host driver's side of its\n"
    "diagnostics, a table of steps printing a transcript. A step run alone runs after the\n"
    "steps whose results it uses (it says which).",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"}}};

std::vector<runner::Step> Steps(Bench& bench) {
  // `needs`: the step whose result a step stands on, run first when it is
  // picked alone (the kdebug ring the host handed over).
  const struct {
    const char* name;
    const char* what;
    bool (*step)(Session&);
    const char* needs;
  } rows[] = {
      {"syslog", "syslog lines from a thread", Syslog, nullptr},
      {"malformed-ack", "a malformed acknowledgement is logged, not trusted", MalformedAck, nullptr},
      {"kdebug-refused", "a kdebug ring where no memory is, refused", KdebugRefused, nullptr},
      {"kdebug", "the kdebug ring and filter the host gives, records read and consumed", Kdebug, nullptr},
      {"trace-class", "a trace class turned off, then on", TraceClass, "kdebug"},
      {"trace-reset", "a reset starts the ring again at slot 0", TraceReset, "kdebug"},
      {"ioreporting", "an I/O reporting refresh after work on the diag thread", IoReporting, nullptr},
      {"message-log", "a message log (command 64)", MessageLog, nullptr},
      {"stop", "a stop and the crash log of its abort", Stop, nullptr},
  };
  std::vector<runner::Step> steps;
  for (const auto& r : rows)
    steps.push_back({r.name, r.what,
                     [&bench, step = r.step] {
                       Session* s = bench.Booted();
                       return s != nullptr && step(*s);
                     },
                     r.needs != nullptr ? std::vector<std::string>{r.needs} : std::vector<std::string>{}});
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;  // boots nothing until a step needs it
  const std::vector<runner::Step> steps = Steps(bench);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  bench.Use(args.Value("--image-dir", NB_IMAGE_DIR));
  return runner::RunSteps(chosen) && runner::ImagesEnded({bench.Close()}) ? 0 : 1;
}
