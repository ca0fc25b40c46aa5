// yomblenimbrahost: the simulated host of the framework test image on the
// Nimbra OS. Starts the image in its own process, boots it through the
// framework's start-up handshake, prints its log as the host reads it from
// "TERMINAL" (the start-up report: "System Thread", MAIN), then sends
// records on "IO" and prints each answer, malformed ones included.
//
// The image's lines are printed at fixed points of the scenario, in the
// order the image wrote them, so the transcript is the same in every run.
//
//   yomblenimbrahost [--help] [--list] [--step NAME[,NAME...]]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "host/yomble/framework_process.h"
#include "nimbra_test_protocol.h"
#include "runner.h"

namespace {

using host::yomble::BootLayout;
using host::yomble::FrameworkProcess;
using namespace yomble::nimbra_test;

constexpr uint64_t kShared = 0x01000000;

class Log {
 public:
  void Add(std::string const& line) {
    std::lock_guard lock(mutex_);
    text_ += line;
    if (line.empty() || line.back() != '\n') text_ += "\n";
    changed_.notify_all();
  }
  // Waits (a real-time safety net against a hung image) until `what` was
  // logged or the image has ended (its end comes as a line too), then
  // prints what came since the last print.
  bool PrintThrough(FrameworkProcess const& image, std::string const& what) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return text_.find(what, printed_) != std::string::npos || image.gone();
    });
    const bool seen = text_.find(what, printed_) != std::string::npos;
    size_t end = text_.find(what, printed_);
    end = seen ? text_.find('\n', end) + 1 : text_.size();
    std::fputs(Indented(text_.substr(printed_, end - printed_)).c_str(), stdout);
    printed_ = end;
    return seen;
  }

 private:
  static std::string Indented(std::string const& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      out += "image| " + text.substr(at, nl - at) + "\n";
      at = nl + 1;
    }
    return out;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  size_t printed_ = 0;
};

bool Send(FrameworkProcess& image, Log& log, char const* what, void* record, uint32_t size, uint32_t code) {
  std::printf("host: IO %s (%u bytes)\n", what, size);
  if (!image.Command(record, size)) {
    std::printf("host: FAILED: no answer\n");
    return false;
  }
  auto const* words = static_cast<uint32_t const*>(record);
  std::printf("host: answered in place: status %u", size >= 8 ? words[1] : 0);
  if (size >= sizeof(sCommand)) {
    auto const* c = static_cast<sCommand const*>(record);
    std::printf(", value %u", c->value);
    if (code == kWhere) std::printf(", thread \"%s\"", c->text);
  }
  std::printf("\n");
  return log.PrintThrough(image, size < sizeof(sCommand) ? "refused" : "answered on");
}

// The image started and booted, its start-up report shown, at the first
// step that needs it.
class Bench {
 public:
  // Where the image is, before the first step.
  void Use(std::string dir) { dir_ = std::move(dir); }
  // The image, or nullptr when it did not start.
  FrameworkProcess* Started() {
    if (!ready_ && !failed_) Start();
    return ready_ ? image_.get() : nullptr;
  }
  Log& log() { return log_; }
  bool booted() const { return image_ != nullptr; }
  // Closes the started image: how it ended (FrameworkProcess::Close; empty
  // for a clean exit or no start).
  std::string Close() { return image_ ? image_->Close() : std::string(); }

 private:
  std::string dir_ = NB_IMAGE_DIR;
  void Start() {
    failed_ = true;
    std::string error;
    std::printf("host: starting the framework test image on Nimbra in its own process\n");
    image_ = FrameworkProcess::Launch(dir_ + "/yomble-nimbra", nullptr, kShared + 0x200000, 8 << 20, nullptr,
                                      &error);
    if (!image_) return (void)std::printf("host: FAILED: %s\n", error.c_str());
    image_->OnLine([this](std::string const& line) { log_.Add(line); });
    BootLayout layout;
    layout.block = kShared + 0x1000;
    layout.table = kShared + 0x10004;
    layout.tableRegion = 0x10000;
    layout.physicalBase = 0x40000000;
    layout.sharedBase = kShared;
    layout.sharedSize = 32 << 20;
    layout.boardId = 7;
    layout.args = {0x11, 0x22, 0x33};
    std::printf("host: boot block at %#llx, channel table at %#llx, board 7, 3 boot arguments\n",
                static_cast<unsigned long long>(layout.block), static_cast<unsigned long long>(layout.table));
    if (!image_->Boot(layout, &error)) {
      std::printf("host: FAILED: %s\n", error.c_str());
      image_.reset();
      return;
    }
    std::printf("host: start-up done, channels open; the image's log from TERMINAL:\n");
    ready_ = log_.PrintThrough(*image_, "NIMBRATEST: ready");
  }

  Log log_;
  std::unique_ptr<FrameworkProcess> image_;
  bool ready_ = false, failed_ = false;
};

bool Echo(FrameworkProcess& image, Log& log) {
  sCommand echo{kEcho, 99, 41, 0, {}};
  return Send(image, log, "echo 41", &echo, sizeof echo, kEcho) && echo.value == 42;
}

bool Where(FrameworkProcess& image, Log& log) {
  sCommand where{kWhere, 99, 0, 0, {}};
  return Send(image, log, "which thread answers", &where, sizeof where, kWhere);
}

bool Unknown(FrameworkProcess& image, Log& log) {
  sCommand unknown{77, 99, 0, 0, {}};
  return Send(image, log, "unknown command 77", &unknown, sizeof unknown, 77) && unknown.status == kStatusUnknown;
}

bool ShortRecord(FrameworkProcess& image, Log& log) {
  uint32_t shortRecord[2] = {kEcho, 99};
  return Send(image, log, "echo cut to 8 bytes", shortRecord, sizeof shortRecord, kEcho) &&
         shortRecord[1] == kStatusBadRecord;
}

bool EchoAgain(FrameworkProcess& image, Log& log) {
  sCommand again{kEcho, 99, 1, 0, {}};
  return Send(image, log, "echo 1 after the malformed ones", &again, sizeof again, kEcho) && again.value == 2;
}

const runner::Usage kUsage{
    "yomblenimbrahost",
    "The simulated host of the framework test image on the Nimbra OS: starts the image in\n"
    "its own process, boots it through the framework's start-up handshake (the fixture),\n"
    "prints its log from TERMINAL, then runs a table of steps sending records on IO and\n"
    "printing each answer, malformed ones included.",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"}}};

std::vector<runner::Step> Steps(Bench& bench) {
  const struct {
    const char* name;
    const char* what;
    bool (*step)(FrameworkProcess&, Log&);
  } rows[] = {
      {"echo", "echo 41, answered 42", Echo},
      {"where", "which thread answers", Where},
      {"unknown", "an unknown command, refused", Unknown},
      {"short-record", "an echo cut to 8 bytes, refused as a bad record", ShortRecord},
      {"echo-again", "an echo after the malformed ones", EchoAgain},
  };
  std::vector<runner::Step> steps;
  for (const auto& r : rows)
    steps.push_back({r.name, r.what, [&bench, step = r.step] {
                       FrameworkProcess* image = bench.Started();
                       return image != nullptr && step(*image, bench.log());
                     }});
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;  // starts nothing until a step needs it
  const std::vector<runner::Step> steps = Steps(bench);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  bench.Use(args.Value("--image-dir", NB_IMAGE_DIR));
  const bool ok = runner::RunSteps(chosen) && runner::ImagesEnded({bench.Close()});
  if (!bench.booted()) return 1;
  std::printf(ok ? "host: the scenario passed\n" : "host: FAILED\n");
  return ok ? 0 : 1;
}
