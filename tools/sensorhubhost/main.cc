// sensorhubhost: boots VelmorKavrenFirmware, the sensor hub, under the
// simulated host driver and walks the host link end to end, a table of
// steps (the main job runs them all), every ring entry decoded; or plays a
// motion of the user's own (--motion FILE), or a scenario file of host
// commands and expected answers (--scenario FILE, hub_scenario.h).
//
//   sensorhubhost [--help] [--list] [--step NAME[,NAME...]] [--image-dir DIR]
//                 [--motion FILE] [--scenario FILE]
#include <iostream>
#include <memory>

#include "hub_runner.h"

namespace sensorhubhost {
namespace {

const runner::Usage kUsage{
    "sensorhubhost",
    "Boots VelmorKavrenFirmware, the sensor hub, under the simulated host driver and runs\n"
    "its steps in order, printing every ring entry decoded and a check line per result.\n"
    "Every step runs on a booted image whose services have announced themselves (the\n"
    "fixture); \"panic\" boots the image a second time. A step run alone runs after the\n"
    "steps whose results it uses (it says which).\n"
    "--motion and --scenario run instead of the steps; a bad file is refused with its\n"
    "line and what was wrong (exit 1).",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"},
     {"--motion", "FILE", "the board's motion chips play FILE; the attitude records' tilt and heading and the "
                          "step reports' elevation are checked against it"},
     {"--scenario", "FILE", "plays FILE's host commands and expected answers (hub_scenario.h)"}}};

// The booted image the steps run on: booted at the first step that needs
// it, its announcements taken; a second boot drops the first.
class Bench {
 public:
  // Where the image is and its arguments, before the first boot.
  void Use(std::string image_dir, std::vector<std::string> image_args) {
    image_dir_ = std::move(image_dir);
    image_args_ = std::move(image_args);
  }

  // The runner on the booted image, or nullptr when the boot failed.
  Runner* Booted() {
    if (runner_ == nullptr && !failed_) Boot();
    return runner_.get();
  }
  Runner* Reboot() {
    if (host_ != nullptr) {
      runner_.reset();
      host_.reset();
      Out("-- a second boot of the image");
    }
    failed_ = false;
    Boot();
    return runner_.get();
  }

  // Closes the booted image, if any: false, saying so, when it did not
  // exit cleanly. An image that died after the last answer the steps
  // waited for fails the run too.
  bool Close() { return host_ == nullptr || runner::ImagesEnded({host_->driver().Close()}); }

 private:
  void Boot() {
    syslog_ = std::make_unique<Syslog>();
    std::string error;
    host_ = SensorHubHost::Boot(
        image_dir_, &Out, [s = syslog_.get()](const std::string& l) { s->Take(l); }, &error, image_args_);
    if (host_ == nullptr) {
      Out("sensorhubhost: " + error);
      failed_ = true;
      return;
    }
    runner_ = std::make_unique<Runner>(*host_, *syslog_);
    if (!runner_->Announcements()) runner_.reset(), failed_ = true;
  }

  std::string image_dir_;
  std::vector<std::string> image_args_;
  std::unique_ptr<SensorHubHost> host_;
  std::unique_ptr<Runner> runner_;
  std::unique_ptr<Syslog> syslog_;
  bool failed_ = false;
};

// A step on the booted image; `needs` names the steps whose results it
// stands on (run first when it is picked alone).
runner::Step On(Bench& bench, const char* name, const char* what, bool (Runner::*step)(),
                std::vector<std::string> needs = {}) {
  return {name, what,
          [&bench, step] {
            Runner* r = bench.Booted();
            return r != nullptr && (r->*step)();
          },
          std::move(needs)};
}

std::vector<runner::Step> Steps(Bench& bench) {
  return {
      On(bench, "shared-endpoints", "a query and a property on shared endpoints, refusals", &Runner::SharedEndpoints),
      On(bench, "i2c", "register reads and writes on bus 0's slave through \"i2c\", refusals", &Runner::I2c),
      On(bench, "prox", "the proximity service: reports, a scripted target, coexistence, trims, counters",
         &Runner::Prox),
      On(bench, "als", "the light sensor: refusals, the host's calibration, reports in lux", &Runner::Als),
      On(bench, "wireless-charger", "the wireless-charging bridge: ids, descriptor, refusals, charger events",
         &Runner::WirelessCharger),
      // The tap's wake hint wakes the light sensor the als step calibrated.
      On(bench, "touch-wake", "the touch-wake bridge: descriptor, report 0x93, refusals, a tap",
         &Runner::TouchWake, {"als"}),
      On(bench, "profile", "the profile service's host buffer and its announcements", &Runner::Profile),
      On(bench, "sleep-and-wake", "an endpoint asleep, a report that wakes the host, the replay",
         &Runner::SleepAndWake),
      On(bench, "motion", "a second of motion samples checked against the board's scripted motion",
         &Runner::Motion),
      On(bench, "motion-service", "\"zvl\": ping, a burst of commands, Configure and its log",
         &Runner::MotionService),
      // Stands on the motion service as the motion-service step leaves it.
      On(bench, "bias-and-alarm", "the gyroscope bias on the host's temperature fit, an alarm",
         &Runner::BiasAndAlarm, {"motion-service"}),
      // Stands on the motion chips as the motion step leaves them.
      On(bench, "device-motion", "the attitude and heading records checked against the motion",
         &Runner::DeviceMotion, {"motion"}),
      On(bench, "orientation", "the orientation reports", &Runner::Orientation),
      On(bench, "gesture", "the gesture hints", &Runner::Gesture),
      // Stands on the motion service as the motion-service step leaves it.
      On(bench, "walk", "a 40-s walk classified, its steps counted", &Runner::Walk, {"motion-service"}),
      // Stands on the motion chips as the motion step leaves them.
      On(bench, "sample-buffers", "the motion library's sample buffers decoded", &Runner::SampleBuffers, {"motion"}),
      On(bench, "app", "the application service's banner, relays and scheduled wake", &Runner::App),
      On(bench, "plug-detect", "the projector module's plug detection", &Runner::PlugDetect),
      On(bench, "baseband", "the baseband link's wake, ping and sleep with the modem model", &Runner::Baseband),
      On(bench, "camera-link", "the face-sensor link's record in the camera's ring", &Runner::CameraLink),
      // The packets carry the board's turn the bias-and-alarm step leaves.
      On(bench, "stabilisation-link", "the stabilisation feed's motion packets in the camera's ring",
         &Runner::StabilisationLink, {"bias-and-alarm"}),
      On(bench, "voice-trigger", "a toy model loaded, started, waking the host; refusals; scripted audio",
         &Runner::VoiceTrigger),
      On(bench, "audio", "the audio pipeline: nodes, live records, history, the DSP's firmware, refusals",
         &Runner::Audio),
      On(bench, "watchdog", "the run-loop watchdog stops an image whose main loop no longer runs",
         &Runner::Watchdog),
      {"panic", "a second boot, stopped by a user panic",
       [&bench] {
         Runner* r = bench.Reboot();
         return r != nullptr && r->UserPanic();
       }},
  };
}

// --motion FILE: the board's motion chips play the file's trajectory
// (sensorhub::MotionTrajectory) and the host checks the attitude records
// and the elevation against it, instead of the steps.
int RunMotion(Bench& bench, const std::string& image_dir, const std::string& file) {
  std::string text, error;
  sensorhub::MotionTrajectory motion;
  if (!runner::ReadText(file, &text) || !motion.Parse(text, &error)) {
    Out("sensorhubhost: " + file + ": " + (error.empty() ? std::string("cannot be read") : error));
    return 1;
  }
  bench.Use(image_dir, {"--motion=" + file});
  Runner* r = bench.Booted();
  return r != nullptr && r->RunTrajectory(motion) && bench.Close() ? 0 : 1;
}

// --scenario FILE: the file's host commands, checked, instead of the steps.
int RunScenario(Bench& bench, const std::string& image_dir, const std::string& file) {
  std::string text, error;
  std::vector<HubStep> steps;
  if (!runner::ReadText(file, &text) || !ParseHubScenario(text, &steps, &error)) {
    Out("sensorhubhost: " + file + ": " + (error.empty() ? std::string("cannot be read") : error));
    return 1;
  }
  bench.Use(image_dir, {});
  Runner* r = bench.Booted();
  const bool ok = r != nullptr && r->Play(steps) && bench.Close();
  Out(std::string("sensorhubhost: scenario ") + (ok ? "completed" : "FAILED"));
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace sensorhubhost

int main(int argc, char** argv) {
  using namespace sensorhubhost;
  Bench bench;  // boots nothing until a step needs it
  const std::vector<runner::Step> steps = Steps(bench);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  const std::string image_dir = args.Value("--image-dir", NB_IMAGE_DIR);
  if (args.Has("--motion")) return RunMotion(bench, image_dir, args.Value("--motion", ""));
  if (args.Has("--scenario")) return RunScenario(bench, image_dir, args.Value("--scenario", ""));
  bench.Use(image_dir, {});
  return runner::RunSteps(chosen) && bench.Close() ? 0 : 1;
}
