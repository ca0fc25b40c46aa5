// "prox", the proximity detection service (HeskerService): its start-up on
// the transceiver, its settings and the host's feature reports (get and
// set by report id), the report descriptor, the module identification
// (property 62) and the hub clients' subscriptions (command 0x20).
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/i2c_service.h"
#include "prox/calibration.h"
#include "prox/coex.h"
#include "prox/detector.h"
#include "prox/reports.h"
#include "prox/transceiver.h"

inline constexpr uint32_t HESKER_DESCRIPTOR_SIZE = 66;
inline constexpr uint32_t HESKER_CLIENT_SLOTS = 4;
inline constexpr uint32_t HESKER_COMMAND_SUBSCRIBE = 0x20;

inline constexpr uint32_t HESKER_NOT_PERMITTED = 0xE00002C4;   // raw access outside standby
inline constexpr uint32_t HESKER_NOT_WRITABLE = 0xE00002CF;    // a protected register
inline constexpr uint32_t HESKER_ROOM_TOO_SMALL = 0xE00002E7;  // the descriptor's room
inline constexpr uint32_t HESKER_VALUE_TOO_SMALL = 0xE00002E8; // a report's room

// Status flags (report 0xF1).
inline constexpr uint16_t HESKER_STATUS_NOT_FOUND = 1u << 0;
inline constexpr uint16_t HESKER_STATUS_SELF_TEST = 1u << 1;
inline constexpr uint16_t HESKER_STATUS_TRIM_FAILED = 1u << 6;
inline constexpr uint16_t HESKER_STATUS_POWER_DOWN = 1u << 7;

// Bits of pendingUpdates.
inline constexpr uint16_t HESKER_UPDATE_ELEMENT_MASK = 1u << 0;
inline constexpr uint16_t HESKER_UPDATE_AVERAGING = 1u << 2;
inline constexpr uint16_t HESKER_UPDATE_CHANNEL = 1u << 4;
inline constexpr uint16_t HESKER_UPDATE_ELEMENT_CONFIG = 1u << 5;
inline constexpr uint16_t HESKER_UPDATE_GAIN = 1u << 6;

struct HeskerClientSlot {
  kavren_service_entry* client;
  uint8_t inUse;
  uint8_t subscriptions;  // bit 0 state events, bit 1 mode events
  uint8_t pending;
};

// The dummy face sensor (report 0x60): on its own run loop "dummy_glimra",
// made on first use, it announces a session to the coexistence manager and
// opens and closes its scan windows as a face sensor would.
class HeskerDummyFaceSensor {
 public:
  void set(HeskerCoexManager* coex, bool enable, uint8_t type, uint64_t period, uint64_t open_window);
  bool running() const { return loop_ != nullptr && !stopped_; }

 private:
  static void Fired(void* self, RunLoopEventSource* source);
  void arm(uint64_t after_us);
  RunLoop* loop_ = nullptr;
  TimerRunLoopEventSource timer_ = {};
  alignas(16) uint8_t stack_[1024] = {};
  HeskerCoexManager* coex_ = nullptr;
  bool stopped_ = true;
  bool open_ = false;
  uint8_t type_ = 0;
  uint64_t period_ = 0, window_ = 0, openTime_ = 0;
};

// On the transceiver's I2C handle: property 69 and commands 2 and 3 are
// the handle's shared handlers (command 3 under the raw-write rule of
// report 0xB2).
class HeskerService : public I2CDeviceService {
 public:
  HeskerService();

  // Start-up on the transceiver: the board's 'pxen' value (0: the board
  // has no transceiver), the bus, the pulse device of the trim.
  uint32_t startUp(uint32_t pxen, const kavren_i2c_bus* bus, KavrenStartable* pulse, uint32_t pulse_hz);

  // The board the image's init phase starts the service on.
  void setBoard(uint32_t pxen, const kavren_i2c_bus* bus, KavrenStartable* pulse, uint32_t pulse_hz) {
    pxen_ = pxen;
    bus_ = bus;
    pulse_ = pulse;
    pulseHz_ = pulse_hz;
  }
  // startUp on the board; only a board without the transceiver (or without
  // its bus) fails the row: a transceiver that is missing or fails its
  // self-test leaves the service answering with its status flags set.
  uint32_t init(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  // "aggregate-counters": the service keeps platform counters (a u32 1).
  uint32_t getNamedProperty(const char* name, void* output, uint64_t* output_length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  uint32_t requestA(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                    kavren_completion* completion) override;
  uint32_t requestB(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                    kavren_completion* completion) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

  // The feature reports, for in-image callers and tests: the value after
  // the id; *length in: the room, out: the length written with the id.
  uint32_t getReport(uint8_t id, uint8_t* output, uint64_t* length);
  uint32_t setReport(const uint8_t* input, uint64_t length);

  HeskerTransceiver& transceiver() { return device_; }
  const HeskerCalibrationValues& calibrationValues() const { return values_; }
  uint16_t statusFlags() const { return statusFlags_; }
  uint16_t pendingUpdates() const { return pendingUpdates_; }
  uint8_t requestedMode() const { return requestedMode_; }
  uint8_t mode() const { return mode_; }
  bool hostRequestPending() const { return hostRequestPending_; }
  uint8_t hostModeRequest() const { return hostModeRequest_; }
  const HeskerClientSlot* clients() const { return clients_; }
  uint32_t stateSubscribers() const;
  bool clientChangePending() const { return clientChangePending_; }
  uint8_t phase = 0;

  // The run loop "prox" (stack 4096, priority 14) and its two timers, the
  // scan timer and the coexistence timer; init makes them, start attaches
  // them. A service started by hand (startUp) calls runOn with the row its
  // input reports go out on.
  uint32_t start(RunLoop* loop) override;
  void runOn(kavren_service_entry* row);
  RunLoop* runLoop() const { return loop_; }
  // The step routine of both timers: while a scan runs, its readout once
  // its time is up (no data-ready line tells of its end); a pending mode
  // request or client change runs the scheduler; a due scan starts.
  void step();
  // Automatic transitions, the mode in force, the settings pushed into the
  // transceiver, periodic tuning and trim, the ECE choice and the next scan.
  void schedule();
  uint8_t previousMode() const { return previousMode_; }
  uint32_t scanCount() const { return scanCount_; }
  uint64_t scanStart() const { return scanStart_; }
  uint64_t scanFinish() const { return scanFinish_; }
  bool ece() const { return ece_; }
  bool adaptiveState() const { return adaptiveState_; }
  bool restartFlag() const { return detector_.restartRequest; }
  const HeskerDetector& detector() const { return detector_; }
  HeskerCoexManager& coex() { return coex_; }
  const HeskerElementSelection& selection() const { return selection_; }

  uint16_t detectionState() const { return state_; }
  int16_t range() const { return range_; }
  uint8_t sequence() const { return sequence_; }
  const HeskerScanValues& scanValues() const { return scan_; }
  const HeskerStateReport& stateReport() const { return stateReport_; }

 private:
  uint32_t subscribe(const uint8_t* input, uint64_t length, void* output, uint64_t* output_length);
  uint32_t addClient(kavren_service_entry* client, uint8_t bit);
  // The raw-write rule: only in standby (0xE00002C4), never over a
  // protected register (0xE00002CF).
  uint32_t rawWriteAllowed(uint32_t first, uint32_t count) const;
  // The status word's bits 16-22: adaptive mode (0x48), periodic fine
  // tuning (0x45), compensation (0x54), detector options (0xA0) non-zero,
  // ECE allowed (0x40), periodic trim (0x4C), the low byte of 0x4F non-zero.
  uint8_t settingFlags() const;
  void removeClient(kavren_service_entry* client, uint8_t bit);
  void announceMode(uint8_t mode);

  HeskerTransceiver device_;
  uint32_t pxen_ = 0;
  const kavren_i2c_bus* bus_ = nullptr;
  KavrenStartable* pulse_ = nullptr;
  uint32_t pulseHz_ = 0;
  HeskerCalibrationValues values_ = {};
  uint8_t block_[HESKER_CALIBRATION_BLOCK_SIZE] = {};
  bool ready_ = false;
  bool started_ = false;
  nbrk_lock stateLock_ = 0;
  nbrk_lock deviceLock_ = 0;
  nbrk_lock clientLock_ = 0;
  HeskerClientSlot clients_[HESKER_CLIENT_SLOTS] = {};
  uint8_t lastAnnouncedMode_ = 0xFF;
  bool clientChangePending_ = false;

  // Settings (feature reports).
  uint8_t eceAllowed_ = 1;          // 0x40
  uint16_t elementSelection_ = 1;   // 0x41: mode (low), manual value (high)
  uint8_t repetitionFull_[2] = {};  // 0x42 {shift, count}
  uint8_t repetitionEce_[2] = {0, 13};
  uint8_t channel_ = 3;             // 0x44
  uint8_t fineTuning_ = 1;          // 0x45
  uint8_t averagingSetting_ = 0;    // 0x46
  uint8_t elementConfig_[18] = {};  // 0x47
  uint8_t adaptive_ = 1;            // 0x48
  uint8_t trimming_ = 1;            // 0x4C
  uint16_t gain_ = 0;               // 0x4F
  uint8_t reportMask_ = 1;          // 0x51
  uint8_t everyScan_ = 0;           // 0x52
  uint8_t statusFormat_ = 0;        // 0x53
  uint8_t compensation_ = 1;        // 0x54
  uint8_t withhold_ = 0;            // 0x55
  uint8_t detectorOptions_ = 18;    // 0xA0
  uint8_t tracker_ = 1;             // 0xA4
  uint8_t windowFirst_ = 0, windowCount_ = 1;  // 0xB1
  uint8_t verbose_ = 0;             // 0xB5
  uint16_t stateOverride_ = 0;      // 0xB6
  uint8_t requestedMode_ = 1, mode_ = 1;
  uint8_t hostModeRequest_ = 0;
  bool hostRequestPending_ = false;
  uint16_t statusFlags_ = 0;
  uint16_t errors_[4] = {};
  uint16_t pendingUpdates_ = 0;
  uint8_t detectorRequests_ = 0;    // 0xA1, for the detector

  // The last scan.
  HeskerScanValues scan_ = {};
  uint64_t scanStart_ = 0;
  uint32_t scanCount_ = 0;
  uint8_t sequence_ = 0;
  uint16_t state_ = 0;
  int16_t range_ = HESKER_RANGE_NOTHING_NEAR;
  bool present_ = false;
  HeskerDetector detector_;
  // The detector's share of the last scan's reports (A0's fields, A2's
  // record), taken with the scan under stateLock_: a calibration the host
  // sets while they go out starts the detector afresh, and the reports
  // still say what that scan found.
  HeskerA0 detectorA0_ = {};
  uint8_t detectorRecord_[HESKER_DETECTOR_RECORD_SIZE] = {};
  HeskerCoexManager coex_;
  HeskerDummyFaceSensor dummyFaceSensor_;
  uint8_t coexSnapshot_[HESKER_COEX_SNAPSHOT_SIZE] = {};  // taken at each scan start, for A1
  static void FaceSensorData(void* self, kavren_service_entry* row, const void* header, uint64_t header_length,
                             const void* data, uint64_t length, uint32_t flags);
  HeskerElementSelection selection_;
  bool scanProcessed_ = false;
  bool adaptiveState_ = false;     // follows the detector's adaptive flag while 0x48 is on
  bool firstPacketScan_ = false;   // the first PKT scan after the host asked for PKT
  bool statisticPending_ = false;  // 0xA1 bit 0: distribution 26
  bool increment20_ = false;  // the automatic selection steps after a processed scan
  bool hostCalibration_ = false;
  float distance_ = 0;  // the corrected distance d of the last scan
  bool readoutOk_ = false;
  HeskerStateReport stateReport_;

  // The run loop.
  void beginScan();
  void finishScan(bool ok, uint64_t finish);
  void processScan(const HeskerScanValues& values);
  void sendA0(uint16_t state, int16_t range, const HeskerScanValues& values);
  void sendDiagnostics(const HeskerScanValues& values);
  void sendStateEvent(bool changed);
  void changeMode(uint8_t from, uint8_t to, bool host_asked);
  void armScanTimer(uint64_t after_us);
  void kick();  // a request from another thread: the scheduler runs soon
  // The platform counters, through the service's providers: operation 24
  // a distribution {key, value x 65536}, 23 an increment, 9 a flush.
  void counter(uint32_t operation, uint32_t key, float value);
  void sendPendingCounters();
  static void ScanFinished(void* self, bool ok, uint64_t time);
  static void TimerFired(void* self, RunLoopEventSource* source);
  RunLoop* loop_ = nullptr;
  TimerRunLoopEventSource scanTimer_ = {};
  TimerRunLoopEventSource coexTimer_ = {};
  alignas(16) uint8_t stack_[4096] = {};
  uint8_t previousMode_ = 1;
  uint8_t internalModeRequest_ = 0;
  bool internalRequestPending_ = false;
  bool discardNext_ = false;     // the first scan after scanning resumes
  bool trigger_ = false;         // the detector's trigger flag
  bool ece_ = false;
  bool forceA0_ = false;
  uint8_t hold_ = 2;             // TRIGGRD: 2 no hold, 1 held, 0 a full run
  uint64_t holdMark_ = 0;
  bool actTiming_ = false;
  uint64_t actEntered_ = 0;
  uint64_t scanFinish_ = 0;
  uint64_t lastFineTune_ = 0;
  uint64_t lastTrim_ = 0;
  uint8_t events_ = 0;           // status-word bits 24-31 since the last report
  uint16_t clientState_ = 0;
};
