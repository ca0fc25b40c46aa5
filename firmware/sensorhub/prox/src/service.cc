/*
 * Runs the proximity sensor as a service: it brings the transceiver up, answers host reports and
 * repeats scans on its own run loop. A scan passes from step and beginScan through the readout
 * completion to finishScan, processScan and schedule, which applies pending settings and mode
 * changes and then arms or starts the next scan. Many host writes only store a value and a pending
 * bit for schedule to consume. Host settings change under stateLock_, and subscriber slots under
 * clientLock_. startUp must succeed before start creates the loop, and handleCommand refuses work
 * until connected has run.
 */
#include "prox/service.h"

#include <cmath>
#include <cstring>

#include "Kavren/hubutil.h"
#include "Kavren/reports.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"

namespace {

constexpr const char* kFile = "HeskerService";

// The service's messages pass its own gate before the system log: levels
// up to 5, up to 7 (trace) while the host has verbose logging on (0xB5).
#define HESKER_LOG(level, ...)                                                  \
  do {                                                                          \
    if ((level) <= (verbose_ != 0 ? 7u : 5u)) KAVREN_log(level, kFile, __LINE__, __VA_ARGS__); \
  } while (0)

// Vendor page 0xFF00, usage 8, one application collection; then each input
// report as usage, report id, its size in bits and one input field.
constexpr uint8_t kDescriptor[HESKER_DESCRIPTOR_SIZE] = {
    0x06, 0x00, 0xFF, 0x95, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x0A, 0x08, 0x00, 0xA1, 0x01,  //
    0x09, 0xA0, 0x85, 0xA0, 0x76, 0x78, 0x01, 0x82, 0x22, 0x01,                                // A0 376
    0x09, 0xA2, 0x85, 0xA2, 0x76, 0x58, 0x04, 0x82, 0x22, 0x01,                                // A2 1112
    0x09, 0xA1, 0x85, 0xA1, 0x76, 0x18, 0x04, 0x82, 0x22, 0x01,                                // A1 1048
    0x09, 0xA3, 0x85, 0xA3, 0x76, 0x80, 0x01, 0x82, 0x22, 0x01,                                // A3 384
    0x09, 0xA4, 0x85, 0xA4, 0x76, 0x20, 0x01, 0x82, 0x22, 0x01,                                // A4 288
    0xC0};

// The status flag of a transceiver failure, by its code: a part that does
// not answer (bit 0), a failed self-test (bit 1), else `other`.
uint16_t FailureFlag(uint32_t status, uint16_t other) {
  if (status == HESKER_SELF_TEST_FAILED) return HESKER_STATUS_SELF_TEST;
  if (status == KAVREN_NO_DEVICE) return HESKER_STATUS_NOT_FOUND;
  return other;
}

bool HostMode(uint8_t mode) {
  // Modes 4 and 5 are refused because schedule enters them itself from presence and trigger; 8 to
  // 14 are refused as well.
  return mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 6 || mode == 7 || mode == 15;
}

// (shift, count): count << shift as 16 bits, at most 604 or exactly 65535.
bool RepetitionValid(const uint8_t* v) {
  // The shift is masked to 0..31 to keep it defined on 32 bits. Shift 2 with count 151 gives 604
  // and passes, while count 152 gives 608 and fails.
  const uint16_t r = uint16_t(uint32_t(v[1]) << (v[0] & 31));
  return r <= 604 || r == 65535;
}

}  // namespace

HeskerService::HeskerService() : I2CDeviceService(nullptr, "prox") {
  // The base class is constructed before device_, so it first gets a null device and receives the
  // bus here, once the member exists.
  setDevice(&device_.bus());
  values_ = HeskerBuiltInCalibration(0, 0);
}

// Checks board and bus before touching the part, then probes and initialises it, and derives the
// calibration last because that needs the element gains and strengths held by device_. Each early
// return leaves started_ false, which keeps start from creating the loop and makes kick do
// nothing. Failures of the part are recorded in statusFlags_; a bad board or bus is only logged.
uint32_t HeskerService::startUp(uint32_t pxen, const kavren_i2c_bus* bus, KavrenStartable* pulse,
                                uint32_t pulse_hz) {
  if (pxen == 0) {
    HESKER_LOG(3, "Board ID check failed, abort init");
    return KAVREN_ERROR;
  }
  HESKER_LOG(1, "Initializing Hesker!\n");
  if (bus == nullptr) {
    HESKER_LOG(3, "Failed to get I2C handle");
    return KAVREN_ERROR;
  }
  device_.attach(bus, nullptr, pulse, pulse_hz);
  device_.channel = channel_;
  // Brings lastAnnouncedMode_ in line with mode_, so a mode subscriber that arrives before any
  // host mode write still gets the mode in force in its reply.
  announceMode(mode_);
  if (device_.probe() != KAVREN_OK) {
    statusFlags_ |= HESKER_STATUS_NOT_FOUND;
    return KAVREN_NO_DEVICE;
  }
  const uint32_t st = device_.initialise();
  if (st != KAVREN_OK) {
    statusFlags_ |= FailureFlag(st, HESKER_STATUS_NOT_FOUND);
    return st;
  }
  // The built-in record's elements: the greedy choice with the manual value 4.
  const uint8_t mask = HeskerGreedyMask(device_.elementGain, 8, 4.0f, -1);
  // The constructor computed these values from a sum and mask of 0. They are replaced here with
  // the real element sum before detector_.init takes them. The flag set next stays until the
  // host's block is accepted through report 0xC0.
  values_ = HeskerBuiltInCalibration(HeskerElementSum(device_.elementGain, device_.elementStrength, mask), mask);
  statusFlags_ |= HESKER_STATUS_BUILT_IN_CALIBRATION;
  selection_.prime(device_.elementGain, device_.elementStrength, 1.0f);
  detector_.init(values_, NBRK_timebase_get_time());
  device_.configure();
  device_.fineTuning();
  // The periods of fine tuning and trim begin now.
  lastFineTune_ = lastTrim_ = NBRK_timebase_get_time();
  // The phases are 0 idle, 1 starting a scan, 2 waiting for its readout, 3 finishing, 4 scheduling
  // and 5 waiting for the next start. step acts in phases 2 and 5, or when a request is pending.
  phase = 0;
  started_ = true;
  return KAVREN_OK;
}

uint32_t HeskerService::init(RunLoop* loop) {
  const uint32_t base = KAVRENService::init(loop);
  if (base != KAVREN_OK) return base;
  const uint32_t st = startUp(pxen_, bus_, pulse_, pulseHz_);
  // startUp returns KAVREN_ERROR for a wrong board or a null bus, and that stops the service. A
  // part that does not answer is turned into KAVREN_OK, so the service stays up and the host can
  // read the reason through report 0xF1.
  return (st == KAVREN_ERROR) ? st : KAVREN_OK;
}

// Links the service to others once they can be looked up. The face sensor is optional: when no
// entry is found its callback is skipped, but a failed registration on a found entry asserts.
void HeskerService::connected(RunLoop* loop) {
  KAVRENService::connected(loop);
  // The face sensor's session and window events reach the coexistence
  // manager through its service's data.
  HESKER_LOG(1, "Setting up Glimra coex manager");
  kavren_service_entry* face = nullptr;
  if (KAVREN_service_find_by_name("ispglimra", &face) != 0 && face != nullptr) {
    static int key;
    const uint32_t st = KAVREN_service_register_data_callback(face, &FaceSensorData, this, &key);
    if (st != KAVREN_OK) KAVREN_assert_fail(kFile, __LINE__, st);
  }
  // The state report "prox" of "Lumbre Sensors": time and entries of each
  // of the 11 states the scheduler moves through.
  if (KAVREN_report_powerlog("prox", "Lumbre Sensors", "prox", &stateReport_.log, kHeskerStateNames,
                             HESKER_REPORT_STATES) != KAVREN_OK) {
    HESKER_LOG(3, "Couldn't register ioreporters");
  }
  // Set last, because handleCommand answers KAVREN_NOT_READY until then. A state report that could
  // not be registered is only logged and does not hold this back.
  ready_ = true;
}

void HeskerService::FaceSensorData(void* self, kavren_service_entry*, const void* header, uint64_t header_length,
                                   const void*, uint64_t length, uint32_t) {
  // The header and its payload lie together.
  if (header == nullptr || header_length != 24) return;
  // The length passed on covers header and payload, so 40 payload bytes make a packet of 64.
  static_cast<HeskerService*>(self)->coex_.packet(static_cast<const uint8_t*>(header), header_length + length,
                                                  NBRK_timebase_get_time());
}

// Key 62 gives the identification bytes and other keys go to the base class. output_length is the
// caller's capacity on entry and the number of bytes written on success; it is left alone when the
// room is too small.
uint32_t HeskerService::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key != 62) return I2CDeviceService::getProperty(key, output, output_length, client);
  if (output == nullptr || output_length == nullptr || *output_length < sizeof device_.identification) {
    return KAVREN_BAD_ARGUMENT;
  }
  std::memcpy(output, device_.identification, sizeof device_.identification);
  *output_length = sizeof device_.identification;
  return KAVREN_OK;
}

uint32_t HeskerService::getNamedProperty(const char* name, void* output, uint64_t* output_length, void* client) {
  // A null name is passed to the base class rather than compared, since strcmp needs a valid
  // string.
  if (name == nullptr || std::strcmp(name, "aggregate-counters") != 0)
    return I2CDeviceService::getNamedProperty(name, output, output_length, client);
  const uint32_t one = 1;
  if (output == nullptr || output_length == nullptr || *output_length < sizeof one) return KAVREN_BAD_ARGUMENT;
  std::memcpy(output, &one, sizeof one);
  *output_length = sizeof one;
  return KAVREN_OK;
}

uint32_t HeskerService::query(void* output, uint64_t capacity, uint64_t* output_length) {
  if (output == nullptr || capacity < sizeof kDescriptor) return HESKER_ROOM_TOO_SMALL;
  std::memcpy(output, kDescriptor, sizeof kDescriptor);
  // The written length is optional here, unlike in the property calls, because the capacity comes
  // as a separate argument.
  if (output_length != nullptr) *output_length = sizeof kDescriptor;
  return KAVREN_OK;
}

// The input is exactly one byte, the report id. output_length carries the room in and the size
// out, so it must not be null.
uint32_t HeskerService::requestA(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                                 kavren_completion*) {
  if (input == nullptr || input_length != 1 || output_length == nullptr) return KAVREN_BAD_ARGUMENT;
  return getReport(*static_cast<const uint8_t*>(input), static_cast<uint8_t*>(output), output_length);
}

// The input is the report id followed by its value. Nothing is returned but the status, so a given
// output length is set to 0 even when the write fails.
uint32_t HeskerService::requestB(const void* input, uint64_t input_length, void*, uint64_t* output_length,
                                 kavren_completion*) {
  const uint32_t st = setReport(static_cast<const uint8_t*>(input), input_length);
  if (output_length != nullptr) *output_length = 0;
  return st;
}

// Collects the value in a local buffer and copies it out at the end behind the id byte. Settings
// are answered under the state lock in the first switch; reports that read the part or its error
// records are answered under the device lock in the second. An id that neither knows gives
// KAVREN_UNSUPPORTED.
uint32_t HeskerService::getReport(uint8_t id, uint8_t* output, uint64_t* length) {
  uint8_t value[88] = {};
  uint32_t n = 0;
  auto u8 = [&](uint8_t v) {
    value[0] = v;
    n = 1;
  };
  auto u16 = [&](uint16_t v) {
    value[0] = uint8_t(v);
    value[1] = uint8_t(v >> 8);
    n = 2;
  };
  // The count is not checked here, so it must fit the 88 bytes of value.
  auto bytes = [&](const void* p, uint32_t count) {
    std::memcpy(value, p, count);
    n = count;
  };
  {
    KavrenLocked state(&stateLock_);
    switch (id) {
      case 0x40: u8(eceAllowed_); break;
      case 0x41: u16(elementSelection_); break;
      case 0x42: bytes(repetitionFull_, 2); break;
      case 0x43: bytes(repetitionEce_, 2); break;
      case 0x44: u8(channel_); break;
      case 0x45: u8(fineTuning_); break;
      case 0x46: u8(averagingSetting_); break;
      case 0x47: bytes(elementConfig_, 18); break;
      case 0x48: u8(adaptive_); break;
      case 0x49: u8(4); break;
      // value starts zeroed, so this report is 32 zero bytes.
      case 0x4A: n = 32; break;
      case 0x4B:
        for (int i = 0; i < 4; ++i) {
          const uint32_t v = 12800000;
          std::memcpy(value + 4 * i, &v, 4);
        }
        n = 16;
        break;
      case 0x4C: u8(trimming_); break;
      case 0x4D: u8(5); break;
      case 0x4E: {
        const uint8_t v[5] = {3, 2, 1, 0, 3};
        bytes(v, 5);
        break;
      }
      case 0x4F: u16(gain_); break;
      case 0x50: u8(requestedMode_); break;
      case 0x51: u8(reportMask_); break;
      case 0x52: u8(everyScan_); break;
      case 0x53: u8(statusFormat_); break;
      case 0x54: u8(compensation_); break;
      case 0x55: u8(withhold_); break;
      case 0x61:
        coex_.snapshot(value);
        n = HESKER_COEX_SNAPSHOT_SIZE;
        break;
      case 0xA0: u8(detectorOptions_); break;
      case 0xA2: bytes(detector_.table.distance, 40); break;
      case 0xA3: bytes(detector_.table.factor, 40); break;
      case 0xA4: u8(tracker_); break;
      // First register in the low byte, count in the high byte: a window of 4 registers from 0x10
      // reads back as the bytes 0x10, 0x04.
      case 0xB1: u16(uint16_t(windowFirst_ | (windowCount_ << 8))); break;
      case 0xB6: u16(stateOverride_); break;
      case 0xC1: bytes(&values_, sizeof values_); break;
      case 0xE0: {
        // Starts from 63 raw calibration bytes and then overwrites four floats with the values in
        // use: the current channel's signal scale at 4, and r3, r1 and r2 at 51, 55 and 59. The
        // last one ends exactly at byte 63.
        bytes(device_.calibration + 8, 63);
        const float scale = values_.signalScale[channel_ & 3];
        std::memcpy(value + 4, &scale, 4);
        std::memcpy(value + 51, &values_.r3, 4);
        std::memcpy(value + 55, &values_.r1, 4);
        std::memcpy(value + 59, &values_.r2, 4);
        break;
      }
      case 0xF0: {
        const uint32_t version = 84;
        std::memcpy(value, &version, 4);
        value[4] = 1;
        n = 6;
        break;
      }
      default: break;
    }
  }
  // A length of 0 means that the first switch did not know the id. A report added there must
  // therefore set n above 0, or its request falls through to this switch.
  if (n == 0) {
    KavrenLocked device(&deviceLock_);
    switch (id) {
      case 0xB2:
        // The room is checked before the bus is used, so a caller with too small a buffer causes
        // no register reads.
        if (*length < uint64_t(windowCount_) + 1) return HESKER_VALUE_TOO_SMALL;
        if (device_.readRegister(windowFirst_, value, windowCount_) != KAVREN_OK) return KAVREN_ERROR;
        n = windowCount_;
        break;
      case 0xC2: return *length < 4 ? HESKER_VALUE_TOO_SMALL : KAVREN_UNSUPPORTED;
      case 0xE1:
        // The identification is read from the part only in mode 1, where no scan runs, and not
        // while schedule is at work. Otherwise the host is told to try again.
        if (mode_ != 1 || phase == 4) return KAVREN_BUSY;
        if (device_.readIdentification() != KAVREN_OK) return KAVREN_ERROR;
        bytes(device_.identification, 17);
        break;
      case 0xF1: u16(statusFlags_); break;
      case 0xF2: bytes(errors_, 8); break;
      case 0xF3: u16(errors_[3]); break;
      default: return KAVREN_UNSUPPORTED;
    }
  }
  // The extra byte is the id in front of the value: a 2-byte setting needs room for 3.
  if (output == nullptr || *length < uint64_t(n) + 1) return HESKER_VALUE_TOO_SMALL;
  output[0] = id;
  std::memcpy(output + 1, value, n);
  *length = n + 1;
  return KAVREN_OK;
}

// Checks the exact length for the id first, so the cases below can read their value bytes without
// further bounds checks. Most cases only store the setting. Those that affect the transceiver also
// set a pendingUpdates_ bit, which schedule pushes on its next pass, so no bus traffic happens for
// them here.
uint32_t HeskerService::setReport(const uint8_t* input, uint64_t length) {
  if (input == nullptr || length == 0) return KAVREN_BAD_ARGUMENT;
  const uint8_t id = input[0];
  const uint8_t* v = input + 1;
  // The value's length with the id for every settable report.
  uint64_t want = 0;
  // An id needs an entry both here and in the switch that stores it. One missing here is refused
  // as unsupported before its value is looked at.
  switch (id) {
    case 0x40: case 0x44: case 0x45: case 0x46: case 0x48: case 0x4C: case 0x50: case 0x51: case 0x52:
    case 0x53: case 0x54: case 0x55: case 0xA0: case 0xA1: case 0xA4: case 0xB5:
      want = 2;
      break;
    case 0x41: case 0x42: case 0x43: case 0x4F: case 0xB1: case 0xB6: want = 3; break;
    case 0x47: want = 19; break;
    case 0x60: want = 5; break;
    case 0xB2: want = uint64_t(windowCount_) + 1; break;
    case 0xB4: want = 1; break;
    case 0xC0: want = HESKER_CALIBRATION_BLOCK_SIZE + 1; break;
    default: return KAVREN_UNSUPPORTED;
  }
  if (length != want) return KAVREN_BAD_ARGUMENT;

  if (id == 0xC0) {
    // The block is decoded into a local copy, so a rejected one leaves the working calibration,
    // the detector and block_ untouched and only adds its flags. An accepted one restarts the
    // detector on the new values and is kept raw in block_, from which processScan later reads a
    // reference.
    HeskerCalibrationValues values = {};
    uint16_t flags = 0;
    KavrenLocked state(&stateLock_);
    const uint32_t st =
        HeskerApplyCalibrationBlock(v, HESKER_CALIBRATION_BLOCK_SIZE, device_.elementGain, device_.elementStrength,
                                    &values, &flags);
    KavrenLocked device(&deviceLock_);
    if (st != KAVREN_OK) {
      statusFlags_ |= flags;
      return st;
    }
    std::memcpy(block_, v, sizeof block_);
    values_ = values;
    hostCalibration_ = true;
    detector_.init(values_, NBRK_timebase_get_time());
    statusFlags_ &= uint16_t(~(HESKER_STATUS_CALIBRATION_REJECTED | HESKER_STATUS_BUILT_IN_CALIBRATION |
                               HESKER_STATUS_CALIBRATION_CHECKSUM));
    return KAVREN_OK;
  }
  if (id == 0xB2) {
    KavrenLocked device(&deviceLock_);
    // The whole window is checked before the first byte is written, so one protected register
    // refuses the entire write.
    const uint32_t allowed = rawWriteAllowed(windowFirst_, windowCount_);
    if (allowed != KAVREN_OK) return allowed;
    return device_.writeRegister(windowFirst_, v, windowCount_) == KAVREN_OK ? KAVREN_OK : KAVREN_ERROR;
  }

  KavrenLocked state(&stateLock_);
  switch (id) {
    case 0x40: eceAllowed_ = v[0]; break;
    case 0x41: {
      if (v[0] > 4) return KAVREN_BAD_ARGUMENT;
      const uint8_t old_mode = uint8_t(elementSelection_);
      // The low byte picks the selection method, 0 to 4, and the high byte is its manual value:
      // the bytes 0, 4 store 0x0400, method 0 with value 4.
      elementSelection_ = uint16_t(v[0] | (v[1] << 8));
      pendingUpdates_ |= HESKER_UPDATE_ELEMENT_MASK;
      // The host's element configuration applies only to method 4, so the part needs a new one
      // just when that method is entered or left.
      if ((v[0] == 4) != (old_mode == 4)) pendingUpdates_ |= HESKER_UPDATE_ELEMENT_CONFIG;
      // The automatic selection starts again from its middle step at full scale.
      if (v[0] == 1) {
        KavrenLocked device(&deviceLock_);
        selection_.prime(device_.elementGain, device_.elementStrength, 1.0f);
      }
      break;
    }
    case 0x42:
    case 0x43:
      if (!RepetitionValid(v)) return KAVREN_BAD_ARGUMENT;
      std::memcpy(id == 0x42 ? repetitionFull_ : repetitionEce_, v, 2);
      break;
    case 0x44:
      if (v[0] > 3) return KAVREN_BAD_ARGUMENT;
      // Writing the channel already in use sets no update bit, so it causes no channel change and
      // no oscillator trim.
      if (v[0] != channel_) {
        channel_ = v[0];
        pendingUpdates_ |= HESKER_UPDATE_CHANNEL;
      }
      break;
    case 0x45: fineTuning_ = v[0]; break;
    case 0x46:
      averagingSetting_ = v[0];
      pendingUpdates_ |= HESKER_UPDATE_AVERAGING;
      break;
    case 0x47:
      std::memcpy(elementConfig_, v, 18);
      // With another method chosen the bytes are only stored; they reach the part when report 0x41
      // selects method 4.
      if (uint8_t(elementSelection_) == 4) pendingUpdates_ |= HESKER_UPDATE_ELEMENT_CONFIG;
      break;
    case 0x48:
      adaptive_ = v[0];
      // Mask, averaging and gain are all chosen differently under adaptive scanning, so schedule
      // has to push the three together.
      pendingUpdates_ |= HESKER_UPDATE_ELEMENT_MASK | HESKER_UPDATE_AVERAGING | HESKER_UPDATE_GAIN;
      break;
    case 0x4C: trimming_ = v[0]; break;
    case 0x4F:
      gain_ = uint16_t(v[0] | (v[1] << 8));
      pendingUpdates_ |= HESKER_UPDATE_GAIN;
      break;
    case 0x50:
      if (!HostMode(v[0])) return KAVREN_BAD_ARGUMENT;
      // Compared with the last requested mode and not with mode_, because the service may have
      // moved on by itself: after a request for 3 it may be in 4, and asking for 3 again changes
      // nothing.
      if (v[0] == requestedMode_) break;
      announceMode(v[0]);
      requestedMode_ = v[0];
      // Subscribers have already been told of the new mode at this point. The change itself is
      // left to schedule, and kick wakes the loop so that an idle service does not wait for a
      // timer that is not armed.
      if (v[0] != mode_) {
        hostModeRequest_ = v[0];
        hostRequestPending_ = true;
        kick();
      }
      break;
    case 0x51: reportMask_ = v[0]; break;
    case 0x52: everyScan_ = v[0]; break;
    case 0x53:
      if (v[0] > 1) return KAVREN_BAD_ARGUMENT;
      statusFormat_ = v[0];
      break;
    case 0x54: compensation_ = v[0]; break;
    case 0x55: withhold_ = v[0]; break;
    case 0x60: {
      // enable, session type, rate (Hz), open share (%).
      if (v[3] > 99) return KAVREN_ERROR;
      if (v[0] != 0 && v[2] == 0) return KAVREN_BAD_ARGUMENT;  // a period of 0 would never end
      // At 10 Hz with an open share of 30 the period is 100000 us and the window 30000 us. The
      // limit of 99 percent keeps the window shorter than the period.
      const uint64_t period = v[2] != 0 ? 1000000u / v[2] : 0;
      HESKER_LOG(1, "Glimra scan window : %llu, open window : %llu", (unsigned long long)period,
                 (unsigned long long)(period * v[3] / 100));
      HESKER_LOG(1, "%s : %s", "enable", v[0] != 0 ? "true" : "false");
      dummyFaceSensor_.set(&coex_, v[0] != 0, v[1], period, period * v[3] / 100);
      break;
    }
    case 0xA0: detectorOptions_ = v[0]; break;
    // Request bits add up until the next processed scan takes and clears them, so two writes
    // before that scan both count.
    case 0xA1: detectorRequests_ |= v[0]; break;
    case 0xA4: tracker_ = v[0]; break;
    case 0xB1:
      // The window lies within the 256 registers.
      if (v[1] < 1 || v[1] > 16 || uint32_t(v[0]) + v[1] > 256) return KAVREN_BAD_ARGUMENT;
      // The window must hold 1 to 16 registers: first 250 with count 6 ends at 256 and is
      // accepted, count 7 is refused. Reports 0xB2 rely on this for their length and for the room
      // in value.
      windowFirst_ = v[0];
      windowCount_ = v[1];
      break;
    case 0xB4: counter(9, 0, 0); break;
    case 0xB5: verbose_ = v[0]; break;
    case 0xB6: stateOverride_ = uint16_t(v[0] | (v[1] << 8)); break;
    default: return KAVREN_UNSUPPORTED;
  }
  return KAVREN_OK;
}

// Raw writes need the host to have asked for mode 1, so they cannot disturb a scanning mode it
// requested. Each register in the range is tested, not just the first.
uint32_t HeskerService::rawWriteAllowed(uint32_t first, uint32_t count) const {
  if (requestedMode_ != 1) return HESKER_NOT_PERMITTED;
  for (uint32_t r = first; r < first + count; ++r) {
    if (HeskerTransceiver::isProtectedRegister(r)) return HESKER_NOT_WRITABLE;
  }
  return KAVREN_OK;
}

// One bit for each setting that is switched on, in the order adaptive, fine tuning, compensation,
// detector options, ECE, trimming and gain. These fill bits 0 to 6, the seven that the status word
// keeps.
uint8_t HeskerService::settingFlags() const {
  return uint8_t((adaptive_ != 0 ? 0x01 : 0) | (fineTuning_ != 0 ? 0x02 : 0) | (compensation_ != 0 ? 0x04 : 0) |
                 (detectorOptions_ != 0 ? 0x08 : 0) | (eceAllowed_ != 0 ? 0x10 : 0) | (trimming_ != 0 ? 0x20 : 0) |
                 ((gain_ & 0xFF) != 0 ? 0x40 : 0));
}

uint32_t HeskerService::stateSubscribers() const {
  uint32_t n = 0;
  // Bit 0 of subscriptions stands for state events and bit 1 for mode events. Clients that want
  // only mode events are not counted and so do not keep the sensor scanning.
  for (const HeskerClientSlot& s : clients_) n += (s.inUse && (s.subscriptions & 1)) ? 1 : 0;
  return n;
}

uint32_t HeskerService::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                      uint64_t* output_length) {
  if (!ready_) {
    HESKER_LOG(3, "Hesker not ready yet!");
    return KAVREN_NOT_READY;
  }
  // A raw write through the base class must obey the same rules as report 0xB2, so it is checked
  // before being handed on. Byte 0 is taken as the first register and byte 2 as the count.
  if (operation == KAVREN_I2C_DEVICE_WRITE && input != nullptr && input_length >= 3) {
    const auto* in = static_cast<const uint8_t*>(input);
    KavrenLocked device(&deviceLock_);
    const uint32_t st = rawWriteAllowed(in[0], in[2] < KAVREN_I2C_DEVICE_MAX ? in[2] : KAVREN_I2C_DEVICE_MAX);
    if (st != KAVREN_OK) {
      if (output_length != nullptr) *output_length = 0;
      return st;
    }
  }
  if (operation != HESKER_COMMAND_SUBSCRIBE) {
    return I2CDeviceService::handleCommand(operation, input, input_length, output, output_length);
  }
  return subscribe(static_cast<const uint8_t*>(input), input_length, output, output_length);
}

// The input is the kind in byte 0 (0 state events, 1 mode events), the client handle in bytes 1 to
// 8 and on or off in byte 9. Unsubscribing returns KAVREN_OK even if the client held no slot.
uint32_t HeskerService::subscribe(const uint8_t* input, uint64_t length, void* output, uint64_t* output_length) {
  if (input == nullptr || length <= 8) return KAVREN_BAD_ARGUMENT;
  const uint8_t kind = input[0];
  if (kind > 1) return KAVREN_OK;  // other kinds are taken and ignored
  if (length < 10) return KAVREN_BAD_ARGUMENT;
  uint64_t handle = 0;
  // The handle starts at an odd offset, so it is copied out instead of being read through a cast
  // pointer.
  std::memcpy(&handle, input + 1, 8);
  // The handle must name a row of the image's service table: events are
  // written through it.
  uint32_t count = 0;
  kavren_service_entry* rows = KAVREN_service_table(&count);
  const uintptr_t first = reinterpret_cast<uintptr_t>(rows);
  // The address must lie in the table and fall on the start of a row; one that points into the
  // middle of a row fails the remainder test.
  if (rows == nullptr || handle < first || handle >= first + uint64_t(count) * sizeof *rows ||
      (handle - first) % sizeof *rows != 0) {
    return KAVREN_BAD_ARGUMENT;
  }
  kavren_service_entry* client = reinterpret_cast<kavren_service_entry*>(uintptr_t(handle));
  const bool on = input[9] != 0;
  const uint8_t bit = kind == 0 ? 1 : 2;
  if (!on) {
    removeClient(client, bit);
    return KAVREN_OK;
  }
  // Checked before the client is added, so a caller that cannot take the reply is not left
  // subscribed.
  if (kind == 1 && (output == nullptr || output_length == nullptr || *output_length < 2)) {
    HESKER_LOG(3, "Output buffer too small");
    return KAVREN_NO_MEMORY;
  }
  // Taken before addClient, because only the step from no state subscriber to one must wake the
  // scheduler.
  const uint32_t before = stateSubscribers();
  const uint32_t st = addClient(client, bit);
  if (st != KAVREN_OK) return st;
  if (kind == 1) {
    static_cast<uint8_t*>(output)[0] = 1;
    static_cast<uint8_t*>(output)[1] = lastAnnouncedMode_;
    *output_length = 2;
  }
  // The first state subscriber may find the sensor idle. The flag and the kick make schedule run,
  // which moves modes 0 and 1 to 7 and skips the wait for the current interval.
  if (kind == 0 && before == 0) {
    {
      KavrenLocked state(&stateLock_);
      clientChangePending_ = true;
    }
    kick();
  }
  return KAVREN_OK;
}

// A client has one slot for both kinds of events, so existing slots are searched before a free one
// is taken. Subscribing twice to the same kind gives KAVREN_ERROR, and a full table gives
// KAVREN_TOO_LONG.
uint32_t HeskerService::addClient(kavren_service_entry* client, uint8_t bit) {
  KavrenLocked lock(&clientLock_);
  HESKER_LOG(1, "Adding client : %s", client->name != nullptr ? client->name : "?");
  for (HeskerClientSlot& s : clients_) {
    if (s.inUse && s.client == client) {
      if (s.subscriptions & bit) return KAVREN_ERROR;
      s.subscriptions |= bit;
      // Marks the kind as owed, so a new state subscriber gets the next event even if the state
      // has not changed.
      s.pending |= bit;
      return KAVREN_OK;
    }
  }
  for (HeskerClientSlot& s : clients_) {
    if (!s.inUse) {
      s = HeskerClientSlot{client, 1, bit, bit};
      return KAVREN_OK;
    }
  }
  return KAVREN_TOO_LONG;
}

void HeskerService::removeClient(kavren_service_entry* client, uint8_t bit) {
  KavrenLocked lock(&clientLock_);
  HESKER_LOG(1, "Removing client : %s", client->name != nullptr ? client->name : "?");
  for (HeskerClientSlot& s : clients_) {
    if (s.inUse && s.client == client) {
      s.subscriptions = uint8_t(s.subscriptions & ~bit);
      s.pending = uint8_t(s.pending & ~bit);
      // The slot is freed only when neither kind is left; a client that drops state events keeps
      // its mode events.
      if (s.subscriptions == 0) s = HeskerClientSlot{};
    }
  }
}

// Tells mode subscribers of a mode the host asked for, or of the initial one. The moves schedule
// makes by itself do not come through here. A repeated mode is dropped before any slot is visited.
void HeskerService::announceMode(uint8_t mode) {
  if (mode == lastAnnouncedMode_) return;
  lastAnnouncedMode_ = mode;
  KavrenLocked lock(&clientLock_);
  const uint8_t event[2] = {1, mode};
  const uint64_t began = KAVREN_get_current_timestamp();
  bool sent = false;
  for (HeskerClientSlot& s : clients_) {
    if (s.inUse && (s.subscriptions & 2)) {
      KAVREN_service_write(s.client, event, sizeof event, nullptr);
      s.pending = uint8_t(s.pending & ~2);
      sent = true;
    }
  }
  if (sent) {
    HESKER_LOG(7, "Detection mode event dispatched to Lumbre clients, took %llu us",
               (unsigned long long)(KAVREN_get_current_timestamp() - began));
  }
}

// ---- The run loop ----

namespace {

// No data-ready line on this board: a scan's readout is taken this long
// after it started (the part's longest scan with these settings is 5 ms).
constexpr uint64_t kReadoutAfterUs = 6000;
// Least times between periodic fine tunings, 5 s, and between oscillator trims, 10 s. schedule
// checks them only while scanning, so they may run longer.
constexpr uint64_t kFineTunePeriodUs = 5000000;
constexpr uint64_t kTrimPeriodUs = 10000000;
// In mode 4 the detector gets a scan marked as not held at most once in this time.
constexpr uint64_t kTriggeredHoldUs = 100000;

bool NonScanning(uint8_t mode) { return !HeskerScanningMode(mode); }

// Transitions after which the detector starts again on FULL scans.
bool RestartsDetector(uint8_t from, uint8_t to) {
  // These are the modes that do not scan, so entering any scanning mode from them restarts the
  // detector.
  const bool idle = from == 0 || from == 1 || (from >= 8 && from <= 14);
  if (idle && HeskerScanningMode(to)) return true;
  // Going from 3 to 4, or from 4 back to 3, is not listed: the detector keeps its history while
  // presence comes and goes.
  switch (to) {
    case 2: return from == 3 || from == 4 || from == 6 || from == 7;
    case 3:
    case 15: return from == 6 || from == 7;
    case 4:
    case 5: return from == 7;
    case 6: return from == 2 || from == 3 || from == 4 || from == 7;
    default: return false;
  }
}

}  // namespace

uint32_t HeskerService::start(RunLoop* loop) {
  HESKER_LOG(1, "%s:", "start");
  // The loop is created only after a successful startUp, so without a working part there are no
  // timers and no scans.
  if (loop_ == nullptr && started_) runOn(row_);
  return KAVRENService::start(loop);
}

// May be called again: the row is always updated, but loop and timers are set up just once.
void HeskerService::runOn(kavren_service_entry* row) {
  row_ = row;
  if (loop_ != nullptr) return;
  loop_ = RunLoop::create("prox", stack_, sizeof stack_, 14);
  // Both timers end in step, so step must work out from the phase what is due and not from which
  // timer fired.
  TimerRunLoopEventSource::initTimer(&scanTimer_, &TimerFired, this);
  TimerRunLoopEventSource::initTimer(&coexTimer_, &TimerFired, this);
  RunLoop::addEventSource(loop_, &scanTimer_.source.base);
  RunLoop::addEventSource(loop_, &coexTimer_.source.base);
  // Hands the coexistence manager three operations on coexTimer_: forget a pending firing, fire
  // now and fire after a delay. The timer is stopped before its interval is changed and then
  // started again.
  coex_.attach(HeskerCoexTimer{
      [](void* c) { RunLoopEventSource::clearPending(&static_cast<HeskerService*>(c)->coexTimer_.source); },
      [](void* c) {
        HeskerService* self = static_cast<HeskerService*>(c);
        TimerRunLoopEventSource::stop(&self->coexTimer_);
        self->coexTimer_.interval = 0;
        TimerRunLoopEventSource::start(&self->coexTimer_);
      },
      [](void* c, uint64_t after_us) {
        HeskerService* self = static_cast<HeskerService*>(c);
        TimerRunLoopEventSource::stop(&self->coexTimer_);
        self->coexTimer_.interval = after_us;
        TimerRunLoopEventSource::start(&self->coexTimer_);
      },
      this});
}

void HeskerService::TimerFired(void* self, RunLoopEventSource*) { static_cast<HeskerService*>(self)->step(); }

// Sets the single next wake-up. Stopping first replaces an earlier deadline, so at most one is
// outstanding, and before the loop exists the call does nothing.
void HeskerService::armScanTimer(uint64_t after_us) {
  if (loop_ == nullptr) return;
  TimerRunLoopEventSource::stop(&scanTimer_);
  scanTimer_.interval = after_us;
  scanTimer_.periodic = false;
  TimerRunLoopEventSource::start(&scanTimer_);
}

void HeskerService::kick() {
  if (loop_ == nullptr || !started_) return;
  // A scan in flight ends in schedule anyway, and that picks up the pending request. Arming for 0
  // here would replace the readout deadline.
  if (HeskerScanningMode(mode_) && phase == 2) return;  // the scheduler runs after this scan
  armScanTimer(0);
}

void HeskerService::step() {
  if (phase == 2) {
    const uint64_t now = NBRK_timebase_get_time();
    // The coexistence timer can also bring control here while the part is still measuring. 2000 us
    // after the start, the timer is armed for the remaining 4000 us instead of reading early.
    if (now - scanStart_ < kReadoutAfterUs) {
      armScanTimer(kReadoutAfterUs - (now - scanStart_));
      return;
    }
    KavrenLocked device(&deviceLock_);
    device_.readout();  // its completion finishes the scan
    return;
  }
  bool pending = false;
  {
    KavrenLocked state(&stateLock_);
    pending = hostRequestPending_ || clientChangePending_;
  }
  if (pending) {
    // Requests come before a due scan, so a scan is not started in a mode the host has just left.
    schedule();
  } else if (phase == 5) {
    // During a face-sensor session scans start only inside its windows:
    // outside one the scheduler plans (and keeps the budget's period) instead.
    if (coex_.sessionOn() && !coex_.window().open) {
      schedule();
      return;
    }
    beginScan();
  }
}

// Starts one scan and arms the readout; the result arrives later through ScanFinished. The start
// time is taken before the part is started, since both the readout delay and the interval to the
// next scan are counted from it.
void HeskerService::beginScan() {
  phase = 1;
  if (!HeskerScanningMode(mode_)) {
    phase = 0;
    return;
  }
  KavrenLocked device(&deviceLock_);
  scanStart_ = NBRK_timebase_get_time();
  ++scanCount_;
  HESKER_LOG(7, "Hesker scan %u start = %llu", scanCount_, (unsigned long long)scanStart_);
  device_.setCompletion(&ScanFinished, this);
  // Kept from the start of the scan so that report 0xA1 shows the coexistence state the scan began
  // with, not the one at sending time.
  coex_.snapshot(coexSnapshot_);
  if (device_.startScan() != KAVREN_OK) {
    // Counted; the schedule is kept and the next timer run scans again.
    ++errors_[0];
    phase = 5;
    armScanTimer(HeskerScanInterval(mode_, stateSubscribers()));
    return;
  }
  phase = 2;
  armScanTimer(kReadoutAfterUs);
}

void HeskerService::ScanFinished(void* self, bool ok, uint64_t time) {
  static_cast<HeskerService*>(self)->finishScan(ok, time);
}

// Completes each scan that was read out and always ends in schedule, which keeps the loop going
// whether the scan was used, dropped or failed.
void HeskerService::finishScan(bool ok, uint64_t finish) {
  scanFinish_ = finish;
  phase = 3;
  HESKER_LOG(7, "Hesker scan %lu finish = %llu", (unsigned long)scanCount_,
             (unsigned long long)finish);
  HeskerScanValues values = {};
  {
    KavrenLocked device(&deviceLock_);
    errors_[1] = uint16_t(device_.badConditions);
    errors_[2] = uint16_t(device_.readOneFailures);
    // The low half of averagingWord is the count and the high half the exponent argument for the
    // derivation.
    const uint32_t n = device_.averagingWord & 0xFFFF, e = device_.averagingWord >> 16;
    if (ok && !HeskerDeriveScanValues(device_.w, device_.countA, device_.channelFactor[device_.channel & 3], n, e,
                                      device_.level, &values)) {
      ok = false;  // a readout that gives no usable values is not processed
    }
  }
  // A scan that overlapped the face sensor is dropped before processing. discardNext_ is left as
  // it is, so a first scan still due to be dropped after an idle mode is dropped in its
  // replacement.
  if (coex_.sessionOn() && coex_.overlapped(scanStart_, finish)) {
    HESKER_LOG(7, "Current scan @(%llu) overlapped with Glimra, discarding!",
               (unsigned long long)scanStart_);
    schedule();  // a scan in place of this one
    return;
  }
  // The flag is cleared even when the readout failed: one finished scan after leaving an idle mode
  // uses it up.
  if (ok && !discardNext_) processScan(values);
  discardNext_ = false;
  schedule();
}

// Turns one scan into presence, state and reports. The detector works under the state lock so that
// settings cannot change halfway; the sending comes after the lock is released, with 0xA0 first,
// then diagnostics, then subscriber events.
void HeskerService::processScan(const HeskerScanValues& raw) {
  uint16_t previous = 0;
  bool was_present = false;
  HeskerScanValues v = raw;
  {
    KavrenLocked state(&stateLock_);
    // Fine-tune compensation: the scaled values relative to the
    // calibration's fine-tuning value (or the part's own base).
    if (compensation_) {
      const uint8_t f0 = values_.referenceFineTune != 0
                             ? values_.referenceFineTune
                             : uint8_t(device_.calibration[40] + device_.fineTuneMinimum());
      // Each fine-tuning step above the reference counts for 2.07 percent: 10 steps give k =
      // 1.207, and X0 = 1207 becomes 1000. A k of 0 or less would flip or blow up the values, so
      // they are then left unscaled.
      const float k = (float(device_.fineTune) - float(f0)) * 0.0207f + 1;
      if (k > 0) {
        v.X0 /= k;
        v.X1 /= k;
        v.X2 /= k;
        v.X3 /= k;
        v.V /= k;
      }
    }
    scan_ = v;
    const uint32_t ch = device_.channel & 3;
    // The range offset is used only with a host calibration; with the built-in one it is taken as
    // 0.
    distance_ = HeskerCorrectedDistance(v.D, hostCalibration_ ? values_.rangeOffset[ch] : 0.0f, detectorOptions_, v.X0,
                                        values_.signalScale[ch], values_);
    HeskerDetectorInput in = {};
    in.X0 = v.X0;
    in.X1 = v.X1;
    in.X2 = v.X2;
    in.X3 = v.X3;
    in.V = v.V;
    in.level = device_.level;
    in.Ts = v.Ts;
    in.averaging = device_.averaging;
    in.distance = distance_;
    in.mode = mode_;
    // hold_ was set by the schedule pass before this scan.
    in.held = mode_ == 4 && hold_ == 1;
    in.tracker = tracker_ != 0;
    in.adaptiveScanning = adaptiveState_;
    in.resetSignalLimit = (detectorRequests_ & 2) != 0;
    in.scanStart = scanStart_;
    // Bit 0 asks for a detector restart and the two statistics that go with it, bit 1 for a reset
    // of the signal limit. All bits are cleared below, so a request acts on one scan.
    if (detectorRequests_ & 1) {
      detector_.restartRequest = true;
      statisticPending_ = true;
      increment20_ = true;
    }
    detectorRequests_ = 0;
    was_present = present_;
    present_ = detector_.scan(in);
    // Subscribers hear the simple presence in every mode.
    if (stateSubscribers() != 0 && mode_ != 7) detector_.simplePresence(in);
    detector_.attenuate(v.X0, device_.level > 0 ? v.V / device_.level : 0);
    detectorA0_.background = detector_.background;
    detectorA0_.rangeEstimate = detector_.range;
    detectorA0_.estimate = detector_.firstEstimate();
    detectorA0_.tracked = detector_.trackedLevel;
    detectorA0_.flags = detector_.flags;
    detector_.record(detectorRecord_, device_.level);
    trigger_ = detector_.trigger;
    previous = state_;
    // The earlier state is passed in because mode 5 keeps it, whatever presence this scan found.
    state_ = HeskerDetectionState(mode_, present_, previous, stateOverride_);
    range_ = int16_t(detector_.range);
  }
  (void)was_present;
  const bool changed = state_ != previous;
  if (changed) HESKER_LOG(1, "Detection state change = 0x%X", state_);
  // Without everyScan_ the report goes out only on a state change or when a host switch to mode 7
  // forced it. forceA0_ is cleared next even if the report mask held the report back.
  if ((reportMask_ & 1) && (changed || everyScan_ || forceA0_)) sendA0(state_, range_, v);
  forceA0_ = false;
  scanProcessed_ = true;
  // P4 against the calibration's reference, in percent.
  float p4_reference = 0;
  if (hostCalibration_) std::memcpy(&p4_reference, block_ + 132, 4);
  // Sent as a deviation, so 1100 against a reference of 1000 counts as 10. block_ holds a host
  // block only after one was accepted, and a zero or non-finite reference is skipped because it
  // cannot be divided by.
  if (p4_reference != 0 && std::isfinite(p4_reference)) counter(24, 27, v.P4x1000 / p4_reference * 100 - 100);
  if (firstPacketScan_ && mode_ == 7) {
    counter(24, 24, v.X0);
    firstPacketScan_ = false;
  }
  // Withholding concerns only the diagnostic reports of held scans in mode 4; 0xA0 and subscriber
  // events still go out.
  if (!(withhold_ && mode_ == 4 && hold_ == 1)) sendDiagnostics(v);
  if (stateSubscribers() != 0) {
    // Subscribers get the simple presence as 16 or 0, not the mode's own state number, though the
    // same override applies to both.
    const uint16_t client_state =
        (stateOverride_ & 0xFF) != 0 ? uint16_t(stateOverride_ >> 8) : uint16_t(detector_.simplePresent ? 16 : 0);
    const bool client_changed = client_state != clientState_;
    clientState_ = client_state;
    sendStateEvent(client_changed);
  }
  // Raised after all sending, so the reports and the event of one scan carry the same sequence
  // number.
  ++sequence_;
  sendPendingCounters();
}

// Sends one statistic to the first provider that supports the operation. Operation 24 carries a
// value, others a plain 1, and operation 9 goes out with no payload at all.
void HeskerService::counter(uint32_t operation, uint32_t key, float value) {
  uint8_t payload[8];
  const double scaled = double(value) * 65536.0;
  // The value is sent as fixed point with 16 fraction bits, so 1.5 becomes 98304. Values from
  // about 32768 upward, or below -32768, are clamped, because converting them to int32_t would be
  // undefined.
  const int32_t v = operation == 24 ? (scaled > 2147483647.0    ? INT32_MAX
                                       : scaled < -2147483648.0 ? INT32_MIN
                                                                : int32_t(scaled))
                                    : 1;
  std::memcpy(payload, &key, 4);
  std::memcpy(payload + 4, &v, 4);
  for (KavrenProvider* p = providers_; p != nullptr; p = p->next) {
    uint64_t length = 0;
    const uint32_t st = p->handleCommand(operation, payload, operation == 9 ? 0 : sizeof payload, nullptr, &length);
    // An unsupported operation moves on to the next provider; any other result, even a failure,
    // ends the search so that a statistic is not counted twice.
    if (st == KAVREN_UNSUPPORTED) continue;
    if (st != KAVREN_OK) HESKER_LOG(3, "Platform counter %u (key %u) failed: 0x%X", operation, key, st);
    return;
  }
}

// Sends what the detector gathered and then resets it. It runs once for each processed scan, so
// anything noted between them waits for the next one.
void HeskerService::sendPendingCounters() {
  HeskerDetectorCounters& c = detector_.counters;
  if (c.increment23) counter(23, 23, 1);
  if (c.increment21) counter(23, 21, 1);
  if (c.increment22) counter(23, 22, 1);
  if (increment20_) counter(23, 20, 1);
  static constexpr uint32_t kOrder[4] = {0, 2, 1, 3};  // keys 28, 30, 29, 31
  for (uint32_t i : kOrder) {
    if (c.distributionDue[i]) counter(24, 28 + i, float(c.distribution[i]));
  }
  c = HeskerDetectorCounters{};
  increment20_ = false;
}

namespace {

void PutF(uint8_t* out, uint32_t at, float v) { std::memcpy(out + at, &v, 4); }
void PutU32(uint8_t* out, uint32_t at, uint32_t v) { std::memcpy(out + at, &v, 4); }
void PutU16(uint8_t* out, uint32_t at, uint16_t v) { std::memcpy(out + at, &v, 2); }

}  // namespace

// Bits 1 to 4 of the report mask choose 0xA1 to 0xA4, built from the same scan and the same status
// word. Without a row to send on, or with none of the bits set, it returns before events_ is
// cleared.
void HeskerService::sendDiagnostics(const HeskerScanValues& v) {
  if (row_ == nullptr || (reportMask_ & 0x1E) == 0) return;
  const uint32_t status = HeskerStatusWord(statusFormat_, mode_, device_.status, settingFlags(), events_, errors_);
  events_ = 0;  // reported (also when 0xA0 is not sent)
  const float at = device_.level > 0 ? v.V / device_.level : 0;
  // The share left after lastZ. Report 0xA3 divides by it to undo the attenuation: 800 with lastZ
  // 0.2 gives 1000. When nothing is left, the undivided value is sent.
  const float keep = 1 - detector_.lastZ;
  auto send = [&](uint8_t* report, uint32_t size) {
    KAVREN_service_send_data(row_, 0, KAVREN_get_current_timestamp(), report, size);
  };
  if (reportMask_ & 2) {
    uint8_t r[HESKER_A1_SIZE] = {};
    HeskerReportHeader(r, 0xA1, sequence_, status, scanStart_);
    // Option bit 0x10 replaces this scan's corrected distance by the detector's range.
    PutF(r, 16, (detectorOptions_ & 0x10) ? detector_.range : distance_);
    PutF(r, 20, v.D);
    PutF(r, 24, v.X0);
    PutF(r, 28, v.X1);
    PutF(r, 32, v.X2);
    PutF(r, 36, v.X3);
    PutF(r, 40, v.V);
    r[44] = device_.levelLow;
    r[45] = device_.levelHigh;
    r[46] = device_.elementMask;
    r[47] = device_.fineTune;
    PutU32(r, 48, device_.repetition);
    // Clamped and not truncated, so a long time reads as 65535 instead of wrapping to a small
    // number.
    PutU16(r, 52, uint16_t(v.Ts > 65535 ? 65535 : v.Ts));
    PutU16(r, 54, uint16_t(device_.channelFrequency(device_.channel & 3) * 100));
    for (int i = 0; i < 6; ++i) PutU32(r, 56 + 4 * i, device_.w[i]);
    r[80] = device_.averaging;
    r[81] = uint8_t(device_.trim);
    r[82] = v.k;
    PutF(r, 84, detector_.lastCorrected);
    PutF(r, 88, v.P4x1000);
    PutF(r, 92, detector_.lastZ);
    std::memcpy(r + 96, coexSnapshot_, HESKER_COEX_SNAPSHOT_SIZE);
    // The snapshot starts at 96 and this byte follows it, so the snapshot may take up to 35 bytes
    // before the two collide.
    r[131] = uint8_t(stateSubscribers());
    send(r, sizeof r);
  }
  if (reportMask_ & 4) {
    uint8_t r[HESKER_A2_SIZE] = {};
    HeskerReportHeader(r, 0xA2, sequence_, status, scanStart_);
    std::memcpy(r + 16, detectorRecord_, sizeof detectorRecord_);
    send(r, sizeof r);
  }
  if (reportMask_ & 8) {
    uint8_t r[HESKER_A3_SIZE] = {};
    HeskerReportHeader(r, 0xA3, sequence_, status, scanStart_);
    PutF(r, 16, v.X0);
    PutF(r, 20, v.X1);
    PutF(r, 24, at);
    PutF(r, 28, detector_.lastCorrected);
    PutF(r, 32, keep > 0 ? v.X1 / keep : v.X1);
    PutF(r, 36, keep > 0 ? at / keep : at);
    PutF(r, 40, detector_.lastZ);
    PutF(r, 44, detector_.lastNormalised);
    r[48] = device_.levelLow;
    send(r, sizeof r);
  }
  if (reportMask_ & 16) {
    uint8_t r[HESKER_A4_SIZE] = {};
    HeskerReportHeader(r, 0xA4, sequence_, status, scanStart_);
    r[16] = uint8_t(elementSelection_) == 1 ? 1 : 0;
    r[17] = HeskerElementSelection::MaskOf(selection_.step);
    r[18] = selection_.step;
    r[19] = selection_.down ? 1 : 0;
    PutF(r, 20, selection_.limit);
    PutF(r, 24, selection_.target);
    PutF(r, 28, selection_.predicted);
    PutF(r, 32, selection_.scale);
    r[36] = selection_.adjusting ? 1 : 0;
    send(r, sizeof r);
  }
}

void HeskerService::sendA0(uint16_t state, int16_t range, const HeskerScanValues& values) {
  if (row_ == nullptr) return;
  // Starts from the detector values of the last processed scan and replaces state, range, X2 and
  // mode. changeMode can thus send a final report with no new scan.
  HeskerA0 a0 = detectorA0_;
  a0.state = state;
  a0.range = range;
  a0.x2 = values.X2;
  a0.mode = mode_;
  uint8_t report[HESKER_A0_SIZE];
  const uint32_t status = HeskerStatusWord(statusFormat_, mode_, device_.status, settingFlags(), events_, errors_);
  events_ = 0;
  HeskerBuildA0(report, sequence_, status, scanStart_, a0);
  KAVREN_service_send_data(row_, 0, KAVREN_get_current_timestamp(), report, sizeof report);
}

// Uses the 0xA0 layout moved up by one byte, behind a leading 0 that sets it apart from mode
// events, which start with 1. The call comes with each processed scan, but clients hear only of
// changes or of a first event still owed to them.
void HeskerService::sendStateEvent(bool changed) {
  uint8_t event[49] = {};
  event[1] = 0xA0;
  event[2] = sequence_;
  std::memcpy(event + 9, &scanStart_, 8);
  event[17] = uint8_t(clientState_);
  event[18] = uint8_t(clientState_ >> 8);
  const uint64_t began = KAVREN_get_current_timestamp();
  KavrenLocked lock(&clientLock_);
  bool sent = false;
  for (HeskerClientSlot& s : clients_) {
    if (!s.inUse || !(s.subscriptions & 1) || !(changed || (s.pending & 1))) continue;
    KAVREN_service_write(s.client, event, sizeof event, nullptr);
    s.pending = uint8_t(s.pending & ~1);
    sent = true;
  }
  if (sent) {
    HESKER_LOG(7, "Prox state event dispatched to Lumbre clients, took %llu us",
               (unsigned long long)(KAVREN_get_current_timestamp() - began));
  }
}

// Does the work of leaving one mode and entering another. It runs before schedule updates mode_,
// so a report sent from here still carries the old mode. Failures of the part are recorded in
// statusFlags_ and do not stop the change.
void HeskerService::changeMode(uint8_t from, uint8_t to, bool host_asked) {
  const uint64_t now = NBRK_timebase_get_time();
  if (to == 0) {
    KavrenLocked device(&deviceLock_);
    const uint32_t st = device_.powerDown();
    if (st != KAVREN_OK) statusFlags_ |= FailureFlag(st, HESKER_STATUS_POWER_DOWN);
    // No further scan will come to report the end of presence, so the cleared state is sent here
    // with the values of the last scan.
    if (state_ != 0) {
      state_ = 0;
      range_ = HESKER_RANGE_NOTHING_NEAR;
      if (reportMask_ & 1) sendA0(0, HESKER_RANGE_NOTHING_NEAR, scan_);
    }
  } else if (from == 0) {
    KavrenLocked device(&deviceLock_);
    const uint32_t st = device_.powerUp();
    if (st != KAVREN_OK) {
      statusFlags_ |= FailureFlag(st, HESKER_STATUS_NOT_FOUND);
    } else {
      // The part is configured and fine-tuned again after each power-up, and the fine-tuning
      // period starts over only if that worked.
      device_.configure();
      if (device_.fineTuning() == KAVREN_OK) lastFineTune_ = now;
    }
  }
  if (NonScanning(from) && HeskerScanningMode(to)) {
    // The first scan after a mode without scanning is thrown away and the element selection starts
    // afresh.
    discardNext_ = true;
    selection_.reset();
  } else if (HeskerScanningMode(from) && NonScanning(to)) {
    KavrenLocked state(&stateLock_);
    detector_.stopScanning();
    trigger_ = false;
    present_ = false;
    range_ = HESKER_RANGE_NOTHING_NEAR;
    // A start time of 0 tells schedule that there is no earlier scan to keep a distance from, so
    // the next scanning mode begins at once.
    scanStart_ = 0;
  }
  // Modes 4 and 5 are not remembered, so after 3, 4, 5, 4 the way back still leads to 3 and not to
  // one of the two passing modes.
  if (from != 4 && from != 5) previousMode_ = from;
  if (RestartsDetector(from, to)) detector_.restartRequest = true;
  // Timing starts only when mode 3 is entered from an idle or slower mode. A return from 4 does
  // not restart it, so the statistic measures the first approach.
  if (to == 3 && (NonScanning(from) || from == 6 || from == 7)) {
    actTiming_ = true;
    actEntered_ = now;
  }
  if (to == 4 && actTiming_) {
    actTiming_ = false;
    counter(24, 25, float(now - actEntered_) / 1000.0f);  // ms from ACT to TRIGGRD
  }
  if (to == 7) {
    actTiming_ = false;
    detector_.background = 0;
  }
  if (to == 0 && from == 4) hold_ = 2;
  // When a subscriber alone brings mode 7 about, neither the forced report nor the first-scan
  // statistic is sent.
  if (host_asked && to == 7) {
    forceA0_ = true;
    firstPacketScan_ = true;
  }
}

// Decides what happens next after each scan and after each request. The order matters: the mode is
// settled first, because mask, averaging, ECE choice and interval depend on it, and the settings
// are handed to the transceiver before the next scan starts.
void HeskerService::schedule() {
  phase = 4;
  // 1. Automatic transitions of the scanning modes the service steers.
  if (mode_ == 3 || mode_ == 4 || mode_ == 5 || mode_ == 6 || (mode_ >= 8 && mode_ <= 14)) {
    int8_t next = -1;
    // A trigger wins over presence. Without one, mode 5 falls to 4 if something is present, else
    // to previousMode_; mode 4 leaves when presence ends and mode 3 enters it when presence
    // begins. -1 means no transition.
    if (trigger_) {
      next = 5;
    } else if (mode_ == 5) {
      next = int8_t(present_ ? 4 : previousMode_);
    } else if (mode_ == 4) {
      if (!present_) next = int8_t(previousMode_);
    } else if (mode_ == 3) {
      if (present_) next = 4;
    }
    if (next >= 0 && uint8_t(next) != mode_) {
      KavrenLocked state(&stateLock_);
      internalModeRequest_ = uint8_t(next);
      internalRequestPending_ = true;
    }
  }
  // 2. The mode asked for. A mode the service entered itself (TRIGGRD,
  // HIFREQ) stands until a transition or the host moves it: falling back
  // to the host's mode on every quiet scan would leave TRIGGRD at once and
  // enter it again on the next presence.
  uint8_t next = mode_;
  bool host_asked = false;
  bool first_subscriber = false;
  {
    KavrenLocked state(&stateLock_);
    // The host's request comes before the service's own transition, and that before the standing
    // requested mode. All requests are cleared together, so a transition that loses is dropped and
    // decided anew from presence and trigger on a later pass.
    if (hostRequestPending_) {
      next = hostModeRequest_;
      host_asked = true;
    } else if (internalRequestPending_) {
      next = internalModeRequest_;
    } else if (mode_ != 4 && mode_ != 5) {
      next = requestedMode_;
    }
    hostRequestPending_ = false;
    internalRequestPending_ = false;
    first_subscriber = clientChangePending_;
    clientChangePending_ = false;
  }
  if (statisticPending_) {
    counter(24, 26, detector_.signal);
    statisticPending_ = false;
  }
  // 3. State subscribers keep scanning on.
  const uint32_t subscribers = stateSubscribers();
  // Even a host request for mode 0 or 1 ends in 7 while a state subscriber is left.
  if (subscribers != 0 && (next == 0 || next == 1)) next = 7;
  // 4. The change.
  const uint8_t old = mode_;
  const bool changed = next != old;
  if (changed) changeMode(old, next, host_asked);
  // 5. The mode in force; TRIGGRD runs the full detector at most every 100 ms.
  mode_ = next;
  const uint64_t now = NBRK_timebase_get_time();
  if (mode_ == 4) {
    // With scans every 13333 us, seven in a row come to 93331 us and stay held, and the eighth, at
    // 106664 us, is a full one again.
    if (now - holdMark_ >= kTriggeredHoldUs) {
      hold_ = 0;
      holdMark_ = now;
    } else {
      hold_ = 1;
    }
  }
  // 6. Adaptive scanning follows the detector's adaptive tracking while
  // the setting is on; a change starts the element selection again and
  // pushes the mask, averaging and gain.
  uint16_t updates = 0;
  {
    KavrenLocked state(&stateLock_);
    const bool adaptive = adaptive_ != 0 && detector_.adaptive;
    if (adaptive != adaptiveState_) {
      adaptiveState_ = adaptive;
      selection_.reset();
      pendingUpdates_ |= HESKER_UPDATE_ELEMENT_MASK | HESKER_UPDATE_AVERAGING | HESKER_UPDATE_GAIN;
    }
    // 7, 8. The settings pushed into the transceiver.
    updates = pendingUpdates_;
    // Taken and cleared under the state lock, so a setting written after this point keeps its bit
    // for the next pass.
    pendingUpdates_ = 0;
  }
  const bool scanning = HeskerScanningMode(mode_);
  {
    KavrenLocked device(&deviceLock_);
    // The method and its manual value are split here; methods 0, 2 and 3 use the manual value, as
    // a limit for the greedy choice or as the mask itself.
    const uint8_t selection = uint8_t(elementSelection_), manual = uint8_t(elementSelection_ >> 8);
    uint8_t mask = device_.elementMask;
    switch (selection) {
      case 0: mask = HeskerGreedyMask(device_.elementGain, 8, float(manual), -1); break;
      case 2: mask = manual; break;
      case 3: mask = HeskerGreedyMask(device_.elementGain, 5, float(manual), 4); break;
      case 4: mask = 255; break;
      default:
        // Automatic: the calibration's reference mask while the detector
        // tracks adaptively, else the step after the last processed scan.
        if (detector_.adaptive) {
          mask = values_.elementMask;
        } else if (scanProcessed_) {
          // The selection steps once for each processed scan. After a dropped or failed scan,
          // scan_ is old, so the present mask is kept.
          mask = selection_.next(scan_.X2, scan_.X3);
        }
        break;
    }
    scanProcessed_ = false;
    // An unchanged mask is pushed only when a setting asks for it, which avoids a needless update
    // on each pass.
    if (mask != device_.elementMask || (updates & HESKER_UPDATE_ELEMENT_MASK)) {
      device_.setPending(HESKER_PENDING_ELEMENT_MASK, mask);
    }
    if (updates & HESKER_UPDATE_ELEMENT_CONFIG) {
      device_.setElementConfiguration(uint8_t(elementSelection_) == 4 ? elementConfig_ : nullptr);
    }
    if (updates & HESKER_UPDATE_AVERAGING) {
      // Adaptive scanning always uses 1; without it the host chooses between 1, for setting value
      // 1, and 8 for any other value.
      device_.setPending(HESKER_PENDING_AVERAGING, (adaptiveState_ || averagingSetting_ == 1) ? 1 : 8);
    }
    if (updates & HESKER_UPDATE_GAIN) {
      // Low byte the setting's second byte, high byte its first; with
      // adaptive scanning on a kind-3 calibration, the calibration's gain
      // byte and the detector's adaptive flag.
      uint32_t gain = uint32_t((gain_ & 0xFF) << 8) | uint32_t(gain_ >> 8);
      if (adaptive_ != 0 && hostCalibration_ && values_.kind == 3) {
        gain = (detector_.adaptive ? 0x100u : 0u) | values_.gain;
      }
      device_.setPending(HESKER_PENDING_GAIN, gain);
    }
    // 9. Channel, periodic fine tuning and oscillator trim.
    bool trim_asked = false;
    if (scanning && (updates & HESKER_UPDATE_CHANNEL)) {
      device_.setPending(HESKER_PENDING_CHANNEL, channel_);
      trim_asked = trimming_ != 0;
    }
    // Fine tuning is put off while a trigger is active. lastFineTune_ moves only on success, so a
    // failed attempt is repeated on the next pass.
    if (scanning && fineTuning_ && !trigger_ && now - lastFineTune_ >= kFineTunePeriodUs) {
      if (device_.fineTuning() == KAVREN_OK) {
        lastFineTune_ = now;
        events_ |= 1;
      }
    }
    if (scanning && (trim_asked || (trimming_ && now - lastTrim_ >= kTrimPeriodUs))) {
      // Set before the trim is tried, so a failing trim is repeated after the full period and not
      // on each pass. A channel change trims at once when trimming is on.
      lastTrim_ = now;
      events_ |= 2;
      if (device_.oscillatorTrim() != KAVREN_OK) statusFlags_ |= HESKER_STATUS_TRIM_FAILED;
    }
    // 10. ECE or FULL, and its repetition setting.
    const bool capture_or_restart =
        (detector_.capturing() || detector_.restartRequest) && !(mode_ == 4 && hold_ == 1);
    // ECE is used only when it is allowed, the mode is not 7, no state subscriber is served
    // outside mode 15 and the detector is neither capturing nor restarting. Held scans in mode 4
    // do not count as capturing, so they may still use ECE.
    ece_ = !(subscribers != 0 && mode_ != 15) && mode_ != 7 && eceAllowed_ != 0 && !capture_or_restart;
    const uint8_t* rep = ece_ ? repetitionEce_ : repetitionFull_;
    // The pair is shift and count: 2 and 151 give a repetition of 604.
    device_.setPending(HESKER_PENDING_REPETITION, uint32_t(rep[1]) << (rep[0] & 31));
  }
  // Recorded once both mode and ECE choice are final, since the pair decides the state index.
  stateReport_.change(HeskerStateIndex(mode_, ece_), now);
  // 11. The next scan.
  if (!scanning) {
    // With the scan timer stopped, scanning resumes only when a request calls kick.
    phase = 0;
    if (loop_ != nullptr) TimerRunLoopEventSource::stop(&scanTimer_);
    return;
  }
  const uint64_t interval = HeskerScanInterval(mode_, subscribers);
  if (coex_.sessionOn()) {
    // Inside the face sensor's windows: the coexistence timer starts the scan.
    phase = 5;
    const uint16_t repetition = device_.repetition;
    // The manager is given the expected length of the scan so that it can place it inside a
    // window. Its timer then calls step, which starts the scan from phase 5.
    coex_.plan(interval, HeskerCoexManager::ScanDuration(device_.channelFactor[device_.channel & 3], device_.averaging,
                                                         repetition),
               now);
    return;
  }
  // The interval runs from start to start: 6500 us into a 50000 us interval, the timer is armed
  // for 43500 us. A mode change, a first subscriber or a missing earlier scan starts one at once.
  if (!changed && !first_subscriber && scanStart_ != 0 && now - scanStart_ < interval) {
    phase = 5;
    armScanTimer(interval - (now - scanStart_));
    return;
  }
  beginScan();
}

// Plays the face sensor's part by feeding session and window events to the same coexistence
// manager. Its loop is created on first use and kept, so later calls only change the session.
void HeskerDummyFaceSensor::set(HeskerCoexManager* coex, bool enable, uint8_t type, uint64_t period,
                                uint64_t open_window) {
  if (loop_ == nullptr) {
    loop_ = RunLoop::create("dummy_glimra", stack_, sizeof stack_, 14);
    TimerRunLoopEventSource::initTimer(&timer_, &Fired, this);
    RunLoop::addEventSource(loop_, &timer_.source.base);
  }
  coex_ = coex;
  if (!enable) {
    // A window that is still open is closed first, so the manager does not see a session end in
    // the middle of a window.
    stopped_ = true;  // the session ends at the next window close
    return;
  }
  stopped_ = false;
  type_ = type;
  period_ = period;
  window_ = open_window;
  const uint64_t now = NBRK_timebase_get_time();
  // The session is announced before the timer is armed, so the manager knows of it when the first
  // window event arrives.
  coex_->sessionEvent(true, type, now, period, now);
  arm(0);
}

void HeskerDummyFaceSensor::arm(uint64_t after_us) {
  TimerRunLoopEventSource::stop(&timer_);
  timer_.interval = after_us;
  timer_.periodic = false;
  TimerRunLoopEventSource::start(&timer_);
}

// Each firing flips between open and closed. Opening arms the timer for the window's length,
// closing for the rest of the period, or ends the session once it has been stopped.
void HeskerDummyFaceSensor::Fired(void* self, RunLoopEventSource*) {
  HeskerDummyFaceSensor* d = static_cast<HeskerDummyFaceSensor*>(self);
  const uint64_t now = NBRK_timebase_get_time();
  if (!d->open_) {
    d->open_ = true;
    d->openTime_ = now;
    d->coex_->windowEvent(true, now, d->window_, now);
    d->arm(d->window_);
    return;
  }
  d->open_ = false;
  d->coex_->windowEvent(false, now, 0, now);
  if (d->stopped_) {
    TimerRunLoopEventSource::cancel(&d->timer_);
    d->coex_->sessionEvent(false, 255, now, 0, now);
    return;
  }
  // Counted from the opening time, so a late firing does not stretch the period: with a period of
  // 100000 us, a window closed 30200 us after opening waits 69800 us. If the time has already
  // passed, 0 is used, since the unsigned difference would wrap.
  const uint64_t next = d->openTime_ + d->period_;
  d->arm(next > now ? next - now : 0);
}
