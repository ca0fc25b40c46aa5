// sensorhubhost: the runner's steps on a booted VelmorKavrenFirmware, one
// function a step, in files by subject (fixture.cc, bus_sensors.cc,
// motion.cc, motion_service.cc, attitude.cc, app.cc, camera_links.cc,
// audio.cc); main.cc holds the table of steps.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/sensorhub_host.h"
#include "hub_scenario.h"
#include "runner.h"
#include "host/vt_toy_model.h"
#include "host/zvl_log.h"
#include "host/zvl_samples.h"
#include "sensorhub/audio_script.h"
#include "sensorhub/motion_sensors.h"

namespace sensorhubhost {

using host::sensorhub::HubEndpoint;
using host::sensorhub::RingEntry;
using host::sensorhub::SensorHubHost;

// A line of the transcript.
void Out(const std::string& line);
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Little-endian 32-bit words as bytes.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words);

// The image's syslog lines, kept until the scenario shows them: they come
// from the diagnostics' own thread.
class Syslog {
 public:
  void Take(const std::string& line) {
    const size_t at = line.find("syslog ");
    const size_t colon = at == std::string::npos ? at : line.find(": ", at);
    if (colon == std::string::npos || line.find("ring") != std::string::npos) return;
    std::lock_guard lock(mutex_);
    lines_.push_back(line.substr(colon + 2));
    changed_.notify_all();
  }
  // Waits for a line holding `text` (the driver serves the syslog while
  // it waits, on the image's clock), then prints every line so far.
  bool ShowThrough(host::HostDriver& driver, const std::string& text) {
    const auto arrived = [&] {
      std::lock_guard lock(mutex_);
      for (size_t i = shown_; i < lines_.size(); ++i) {
        if (lines_[i].find(text) != std::string::npos) return true;
      }
      return false;
    };
    const bool seen = driver.host_clock() ? driver.WaitUntil(arrived) : [&] {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, host::HostDriver::kDefaultPatience, [&] {
        for (size_t i = shown_; i < lines_.size(); ++i) {
          if (lines_[i].find(text) != std::string::npos) return true;
        }
        return false;
      });
    }();
    std::lock_guard lock(mutex_);
    while (shown_ < lines_.size()) {
      const std::string l = lines_[shown_++];
      Out("syslog : " + l);
      if (l.find(text) != std::string::npos) break;
    }
    return seen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  size_t shown_ = 0;
};

// The steps and what they share; each returns false when it failed.
class Runner {
 public:
  Runner(SensorHubHost& host, Syslog& syslog) : host_(host), syslog_(syslog) {}

  // play.cc: a scenario file of the user's own, after the announcements.
  bool Play(const std::vector<HubStep>& steps);
  bool PlayStep(const HubStep& step, uint32_t* status, std::vector<uint8_t>* output);

  // fixture.cc
  void Note(const std::string& s);
  bool Fail(const std::string& why);
  bool Check(bool ok, const std::string& what);
  HubEndpoint& E(const char* name);
  void ShowEntries(const HubEndpoint& e, const std::vector<RingEntry>& entries);
  bool Command(const char* endpoint, uint32_t connection, uint16_t type, const std::vector<uint8_t>& input,
               uint32_t* status, std::vector<uint8_t>* output);
  uint32_t Id(const std::string& service) const;
  bool Announcements();
  bool SharedEndpoints();
  bool Profile();
  bool SleepAndWake();
  bool UserPanic();
  bool Watchdog();

  // bus_sensors.cc
  static std::vector<uint8_t> I2cRequest(uint8_t bus, uint8_t address, uint16_t reg, uint8_t length,
                                         const std::vector<uint8_t>& data = {});
  bool I2c();
  bool Als();
  bool WirelessCharger();
  bool TouchWake();
  bool Prox();
  bool ProxScene(uint32_t id);
  bool ProxCoexistence(uint32_t id);
  bool AggregateCounters(uint32_t id);

  // motion.cc
  static std::string Fixed(int64_t v);
  bool StepAndTake(uint64_t microseconds, std::initializer_list<const char*> names,
                   const std::function<void(const char*, const host::sensorhub::SubPacket&)>& take);
  bool Stream(uint64_t microseconds, std::vector<host::sensorhub::AxisSample>* samples,
              std::vector<host::sensorhub::PressureSample>* pressures = nullptr);
  static std::vector<host::sensorhub::AxisSample> OfType(const std::vector<host::sensorhub::AxisSample>& all,
                                                         uint16_t type);
  void ShowSamples(const char* what, const std::vector<host::sensorhub::AxisSample>& s, uint64_t t0);
  static bool Near(int64_t v, double want, double tolerance);
  static bool Spaced(const std::vector<host::sensorhub::AxisSample>& s, uint64_t period, uint64_t slack);
  bool Motion();
  bool SampleBuffers();

  // motion_service.cc
  bool ZvlReports(uint64_t microseconds, std::vector<std::vector<uint8_t>>* reports);
  static std::vector<uint8_t> Ping(uint32_t value);
  bool MotionService();
  bool DeviceMotionReports(const char* endpoint, uint64_t microseconds, std::vector<host::sensorhub::SubPacket>* out,
                           host_sensorhub::ZvlBatchCollector* log);
  void ShowLog(const host_sensorhub::ZvlBatchCollector& log, const char* only);
  bool BiasAndAlarm();
  bool Walk();
  static std::vector<uint8_t> GestureHint(uint8_t code, uint64_t delay);
  bool Gesture();

  // attitude.cc
  bool RunTrajectory(const sensorhub::MotionTrajectory& motion);
  static double TiltError(const float* q);
  static double Turn(const float* q0, const float* q);
  static double Wrap(double degrees);
  bool DeviceMotion();
  bool HeadingDeviceMotion();
  bool Orientation();
  bool OrientationReports(uint64_t microseconds, std::vector<std::vector<uint8_t>>* reports);

  // app.cc
  bool App();
  bool PlugReports(size_t count, std::vector<uint8_t>* states);
  bool PlugDetect();
  bool Baseband();

  // camera_links.cc
  bool OpenCameraLink(uint32_t kind, uint64_t doorbell, uint32_t line, uint32_t size, uint64_t* ring,
                      std::vector<uint8_t>* descriptor, bool* ok);
  host::sensorhub::HostRing LinkRing(uint64_t ring, uint32_t size);
  bool CameraLink();
  bool StabilisationLink();

  // audio.cc
  bool VoiceTrigger();
  static std::vector<uint8_t> SubPacket(uint32_t code, const std::vector<uint8_t>& payload, int32_t extra = 0);
  static std::vector<uint8_t> PowerRequest(uint32_t chain, uint32_t state);
  static std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n);
  static std::string Code4(uint32_t v);
  static bool FramesAre(const uint8_t* samples, size_t frames, uint64_t first);
  static uint64_t FrameOf(const uint8_t* samples);
  bool Audio();

 private:
  static constexpr double kRateDps = 90.0;  // the motion the board's models play

  SensorHubHost& host_;
  Syslog& syslog_;
  std::vector<std::pair<std::string, uint32_t>> ids_;
};

}  // namespace sensorhubhost
