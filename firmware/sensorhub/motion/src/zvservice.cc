// The motion service "zvl" (motion/zvservice.h).
#include "motion/zvservice.h"

#include <cstring>

#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "motion/zvmodules.h"

namespace {

// Lengths by command id - 1 (ids 1..64), the id byte included.
constexpr uint8_t kCommandLengths[64] = {
    5,  3, 16, 4, 24, 46, 0, 0, 3, 28, 3, 81, 14, 16, 5, 48,  // 1..16
    8,  13, 6, 1, 2,  246, 1, 1, 2, 2,  0, 2,  0,  13, 0, 49,  // 17..32
    1,  3, 17, 2, 29, 0,   0, 0, 0, 0,  0, 0,  0,  0,  0, 0,   // 33..48
    0,  0, 0,  0, 0,  0,   0, 0, 0, 0,  0, 0,  0,  0,  0, 3,   // 49..64
};

// The report descriptor: a vendor-defined input report of five bytes.
constexpr uint8_t kReportDescriptor[21] = {0x06, 0x0C, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x00, 0x15, 0x00,
                                           0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x05, 0x81, 0x02, 0xC0};

void Copy(uint8_t* report, size_t at, const uint8_t* record, size_t from, size_t n) {
  std::memcpy(report + at, record + from, n);
}

// -C[bias] / C[scale]; a zero scale gives 0 rather than a NaN or an
// infinity in the host's report.
float BiasComponent(const uint8_t* c, size_t bias, size_t scale) {
  // The bias is divided by its scale and negated: a bias of 10 with scale 2 gives -5.
  const float s = zv_field<float>(c, scale);
  if (s == 0.0f) return 0.0f;
  return -zv_field<float>(c, bias) / s;
}

ZVKAVRENService* Self(void* p) { return static_cast<ZVKAVRENService*>(p); }

// The report flags are set by the report actions on the main loop and
// cleared by Configure on the motion thread: changed atomically.
void SetFlag(uint8_t* flags, uint8_t bit) { __atomic_fetch_or(flags, bit, __ATOMIC_ACQ_REL); }
void ClearFlag(uint8_t* flags, uint8_t bit) { __atomic_fetch_and(flags, static_cast<uint8_t>(~bit), __ATOMIC_ACQ_REL); }

// The accelerometer report's fields, at these offsets of the event (its
// 24-byte header included).
constexpr uint64_t kAccelTimeAt = 10;
constexpr uint64_t kAccelStatusAt = 26;
// X, Y and Z are three 32-bit values in a row from 30, which end at 42, the length an event must
// have.
constexpr uint64_t kAccelXAt = 30;
constexpr uint64_t kAccelEventBytes = 42;

}  // namespace

// 0 means no such command. processCommand refuses empty input before it compares lengths, so an id
// with length 0 cannot be queued.
uint32_t zv_command_length(uint32_t id) { return id >= 1 && id <= 64 ? kCommandLengths[id - 1] : 0; }

// Checks a sample event and returns its start, or null when the caller should drop it. Another
// type is passed over silently, while a right type that is too short is logged. The offsets
// callers use count from the start of the header, not from the payload.
const uint8_t* zv_sensor_sample_event(const void* header, uint64_t header_length, uint16_t type, uint64_t needed,
                                      ZvlFormat too_short, bool indexed) {
  const auto* h = static_cast<const kavren_packet_header*>(header);
  // The length is tested before the type, so the type is not read from a header that is cut short.
  if (header == nullptr || header_length < sizeof(kavren_packet_header) || h->type != type) return nullptr;
  // The fields are read at fixed offsets: a shorter event is dropped.
  if (header_length < needed) {
    zvl_log(1, too_short, static_cast<uint32_t>(header_length), static_cast<uint32_t>(needed));
    return nullptr;
  }
  const auto* e = static_cast<const uint8_t*>(header);
  // With indexed set, the word at offset 26 must be 0 for the sample to count.
  return !indexed || zv_field<uint32_t>(e, kAccelStatusAt) == 0 ? e : nullptr;
}

uint32_t zv_answer_descriptor(void* output, uint64_t capacity, uint64_t* output_length, const uint8_t* descriptor,
                              uint64_t n) {
  // An output that is too small gets no partial copy, and its length is reported as 0.
  if (output == nullptr || capacity < n) {
    if (output_length != nullptr) *output_length = 0;
    return KAVREN_TOO_LONG;
  }
  std::memcpy(output, descriptor, n);
  if (output_length != nullptr) *output_length = n;
  return KAVREN_OK;
}

// The service interface ----------------------------------------------------------

bool ZVKAVRENServiceInterface::find(uint32_t type, uint32_t unit) {
  if (KAVREN_service_find(type, unit, &row) != 0) return true;
  // A failed lookup leaves a null row, which the other methods test before they take its id.
  row = nullptr;
  zvl_log(1, ZvlFormat::FindFailed, type, unit);
  return false;
}

uint32_t ZVKAVRENServiceInterface::setProperty(uint32_t key, uint32_t value, void* client) {
  // The service is named by its id, not its address: the host's text is
  // then the same from run to run.
  const uint32_t who = row != nullptr ? row->id : 0;
  zvl_log(2, ZvlFormat::SetPropertyTrace, who, key, value);
  const uint32_t st = KAVREN_service_set_property(row, key, &value, 4, client);
  if (st != KAVREN_OK) zvl_log(1, ZvlFormat::SetPropertyFailed, who, key, st);
  return st;
}

// Returns 0 on failure as well, so a caller cannot tell a missing property from one that is 0; the
// log can.
uint32_t ZVKAVRENServiceInterface::getProperty(uint32_t key, void* client) {
  // Starting from zero is what extends a shorter answer: one byte 5 written to the low byte reads
  // as 5 on a little-endian machine.
  uint32_t value = 0;
  uint64_t length = sizeof value;
  const uint32_t st = row != nullptr ? KAVREN_service_get_property(row, key, &value, &length, client) : KAVREN_NOT_FOUND;
  // A shorter answer (a flag byte) is its value zero-extended.
  if (st == KAVREN_OK && length >= 1 && length <= sizeof value) return value;
  zvl_log(1, ZvlFormat::GetPropertyFailed, row != nullptr ? row->id : 0, key, st);
  return 0;
}

bool zv_register_data_callback(ZVKAVRENServiceInterface* service, uint32_t type, uint32_t unit,
                               kavren_data_callback_fn callback, void* context) {
  // The row found here stays in the interface even when the registration below fails.
  if (!service->find(type, unit)) return false;
  const uint32_t st = KAVREN_service_register_data_callback(service->row, callback, context, context);
  if (st == KAVREN_OK) return true;
  zvl_log(1, ZvlFormat::RegisterFailed, type, unit, st);
  return false;
}

// Maps a wake reason to the code that wakeAP places from bit 16 of the send flags; a reason
// without a case of its own gets 0x21.
uint32_t zv_wake_code(uint32_t reason) {
  switch (reason) {
    case 1:
    case 6:
      return 0x05;
    case 4:
      return 0x06;
    case 9:
      return 0x1A;
    default:
      return 0x21;
  }
}

// Construction and start -----------------------------------------------------------

ZVKAVRENService::ZVKAVRENService() {
  zv_library_modules();
  configuration_[0] = 6;
  // configure() reads byte 10 as a signed log level, so 0xFF stands for -1.
  configuration_[10] = 0xFF;
  zv_set_field<uint16_t>(configuration_, 11, 900);
  const float minus_one = -1.0f;
  // The field holds a float's bits in an integer. Until the first elevation record arrives, step
  // reports carry this -1.0 and the 0x7FFF below.
  std::memcpy(&elevation_.u32_16, &minus_one, 4);
  elevation_.u16_24 = 0x7FFF;
  // Setup only ties a subscriber to its event; startMotion adds the action and the loop, and
  // activation comes there or from configure().
  zv_subscriber_setup(&activity_, zv_event(ZV_EVENT_ACTIVITY));
  zv_subscriber_setup(&basebandMotion_, zv_event(ZV_EVENT_BASEBAND_MOTION));
  zv_subscriber_setup(&stepCount_, zv_event(ZV_EVENT_STEP_COUNT));
  zv_subscriber_setup(&motionValue_, zv_event(ZV_EVENT_MOTION_VALUE));
  zv_subscriber_setup(&elevationSub_, zv_event(ZV_EVENT_ELEVATION));
  zv_subscriber_setup(&broadcastValues_, zv_event(ZV_EVENT_BROADCAST_VALUES));
  zv_subscriber_setup(&compassCalibration_, zv_event(ZV_EVENT_COMPASS_CALIBRATION));
  zv_subscriber_setup(&onBody_, zv_event(ZV_EVENT_ON_BODY));
}

void ZVKAVRENService::setIdentity(const char* version, const uint8_t boot[16]) {
  // The text is kept by pointer and read again at each identity report, so it must outlive the
  // service; the boot bytes are copied.
  version_ = version;
  std::memcpy(boot_, boot, 16);
}

// The table's services are found only once every row has started: the
// motion start runs in the connected phase.
void ZVKAVRENService::connected(RunLoop* loop) { startMotion(loop); }

uint32_t ZVKAVRENService::startMotion(RunLoop* loop) {
  // The service has two loops: this one, given by the caller, runs the host reports and sensor
  // calls, while runLoop_, with its own stack, runs the commands, the baseband motion state and
  // the modules.
  serviceLoop_ = loop;
  RunLoop::init(&runLoop_, "zvl", stack_, sizeof stack_, 11);
  if (!zv_register_data_callback(&accelService_, ZV_SENSOR_TYPE, ZV_ACCEL_UNIT, &relayAccelerometer, this))
    return KAVREN_OK;
  // Without the accelerometer or the gyroscope the start ends here. It still returns KAVREN_OK,
  // but bit 0 of serviceFlags_ stays clear and no module is started.
  if (!gyroService_.find(ZV_SENSOR_TYPE, ZV_GYRO_UNIT)) return KAVREN_OK;
  // This service is optional: a null entry makes setBasebandGpioMotion leave out its message.
  if (KAVREN_service_find_by_name("vrt", &dovrentService_) == 0) {
    dovrentService_ = nullptr;
    zvl_log(1, ZvlFormat::NoDovrent);
  }
  zv_event_add_observer(&accelDemand_, zv_event(ZV_EVENT_ACCELEROMETER), &updateAccelRate, this);
  RunLoop::addEventSource(loop, &accelDemand_.source.base);

  RunLoopEventSource::init(&commandSource_, &handleCommands, this);
  RunLoop::addEventSource(&runLoop_, &commandSource_.base);
  // The source is complete before the end of the start, since processCommand signals it for each
  // queued command.
  RunLoopEventSource::enable(&commandSource_, true);

  struct Subscription {
    ZVEventSubscriber* node;
    uint32_t (*action)(void*);
  };
  const Subscription configured[] = {
      {&activity_, &onActivity},
      {&stepCount_, &onStepCount},
      {&motionValue_, &onMotionValue},
      {&elevationSub_, &onElevation},
  };
  // These four are attached but not activated: configure() turns them on and off by the host's
  // bytes.
  for (const Subscription& s : configured) {
    zv_event_add_subscriber(s.node, s.action, this);
    RunLoop::addEventSource(loop, &s.node->source.base);
  }

  RunLoopEventSource::init(&logSource_, &drainLog, this);
  zvl_log_set_drain(&logSource_.base);
  RunLoop::addEventSource(loop, &logSource_.base);

  // The baseband's speed packets.
  kavren_service_entry* baseband = nullptr;
  // The baseband is optional too; without it there are no speed packets, and the start goes on.
  if (KAVREN_service_find_by_name("baseband", &baseband) != 0 && baseband != nullptr) {
    const uint32_t st = KAVREN_service_register_data_callback(baseband, &onSpeedPacket, this, this);
    if (st != KAVREN_OK) zvl_log(1, ZvlFormat::BasebandRegistration, st);
  }

  // The baseband link's motion-state subscriber lives on the motion loop.
  zv_event_add_subscriber(&basebandMotion_, &onBasebandMotion, this);
  RunLoop::addEventSource(&runLoop_, &basebandMotion_.source.base);
  zv_subscriber_activate(&basebandMotion_);
  {
    const uint64_t now = KAVREN_get_current_timestamp();
    // Byte 1 is the message's own length, 11, and bytes 2 to 9 are left for sendLinkData to fill
    // with the time.
    const uint8_t start[11] = {0x00, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    sendLinkData(start, sizeof start, now);
    // Forced, so the lines are driven to state 1 even though no motion record has arrived to
    // compare with.
    setBasebandGpioMotion(1, now, true);
  }

  const Subscription always[] = {
      {&broadcastValues_, &onBroadcastValues},
      {&compassCalibration_, &onCompassCalibration},
  };
  for (const Subscription& s : always) {
    zv_event_add_subscriber(s.node, s.action, this);
    RunLoop::addEventSource(loop, &s.node->source.base);
    // Unlike the configured ones, these two run from the start whatever the host configures.
    zv_subscriber_activate(s.node);
  }
  // Attached without activation; byte 6 of the configuration switches it.
  zv_event_add_subscriber(&onBody_, &onBodyState, this);
  RunLoop::addEventSource(loop, &onBody_.source.base);

  // The modules get the motion loop, the one that also runs handleCommands, so a module's
  // command() and its subscriber actions on that loop do not overlap.
  for (ZVModule* m = zv_module_list(); m != nullptr; m = m->next) m->start(&runLoop_, this);
  // Raised last, once the sources, the subscribers and the modules are in place.
  serviceFlags_ |= 1;
  return KAVREN_OK;
}

// Host commands ---------------------------------------------------------------------

uint32_t ZVKAVRENService::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                        uint64_t* output_length) {
  return processCommand(operation, input, input_length, output, output_length);
}

uint32_t ZVKAVRENService::processCommand(uint32_t operation, const void* input, uint64_t input_size, void*,
                                         uint64_t* output_size) {
  const auto* in = static_cast<const uint8_t*>(input);
  // The log shows the first eight input bytes as two words; a missing or shorter input leaves the
  // rest zero.
  uint8_t first[8] = {};
  if (in != nullptr) std::memcpy(first, in, input_size < 8 ? input_size : 8);
  zvl_log(1, ZvlFormat::ProcessCommand, operation, static_cast<uint32_t>(input_size),
          static_cast<uint32_t>(output_size != nullptr ? *output_size : 0), zv_field<uint32_t>(first, 0),
          zv_field<uint32_t>(first, 4));
  if (operation != ZV_OP_MOTION_COMMAND) return KAVREN_UNSUPPORTED;
  if (!ready()) {
    zvl_log(1, ZvlFormat::NotReady);
    return KAVREN_UNSUPPORTED;
  }
  // The order matters: in[0] is read only when there is at least one byte. The length must match
  // the table exactly, so handleOne can read the fields of a command without checking again.
  if (in == nullptr || input_size == 0 || input_size != zv_command_length(in[0])) {
    zvl_log(1, ZvlFormat::BadCommand, static_cast<uint32_t>(input_size));
    return KAVREN_UNSUPPORTED;
  }
  ZVLocked held(&commandLock_);
  // A full ring refuses the new command and leaves the queued ones as they are; the host can try
  // again on KAVREN_BUSY.
  if (commandRing_.header.count == ZV_COMMAND_SLOTS) {
    zvl_log(1, ZvlFormat::CommandBufferFull);
    return KAVREN_BUSY;
  }
  // The whole slot is written: the bytes past a command's length are
  // zero, never an earlier command's.
  uint8_t* slot = *zv_ring_at(&commandRing_, commandRing_.header.count);
  std::memset(slot, 0, ZV_COMMAND_SLOT_BYTES);
  // A slot must hold the longest entry of the length table, 246 bytes for id 22.
  std::memcpy(slot, in, input_size);
  ++commandRing_.header.count;
  // Signalled while the lock is held; handleCommands takes the same lock and so waits until the
  // slot is complete.
  RunLoopEventSource::signal(&commandSource_);
  if (output_size != nullptr) *output_size = 0;
  return KAVREN_OK;
}

uint32_t ZVKAVRENService::handleCommands(void* self) {
  // Drains the ring completely, because one wakeup may stand for several commands.
  ZVKAVRENService* s = Self(self);
  for (;;) {
    uint8_t command[ZV_COMMAND_SLOT_BYTES];
    {
      ZVLocked held(&s->commandLock_);
      if (s->commandRing_.header.count == 0) break;
      // The command is copied out and its slot freed under the lock, then run without it, so the
      // host can queue more while a slow command runs.
      std::memcpy(command, *zv_ring_at(&s->commandRing_, 0), sizeof command);
      const uint32_t next = s->commandRing_.header.head + 1u;
      // The head wraps by comparison: after slot ZV_COMMAND_SLOTS - 1 it returns to 0.
      s->commandRing_.header.head = static_cast<uint16_t>(next == ZV_COMMAND_SLOTS ? 0 : next);
      --s->commandRing_.header.count;
    }
    s->handleOne(command);
  }
  return 0;
}

// Runs a command on the motion loop: first the service's own part, then every module, including
// for the ids handled here.
void ZVKAVRENService::handleOne(uint8_t* command) {
  const uint32_t id = command[0];
  switch (id) {
    case 1: {
      zvl_log(1, ZvlFormat::Ping, zv_field<int32_t>(command, 1));
      uint8_t reply[8] = {1};
      // The host's four bytes come back unchanged, so it can match the reply to its ping.
      std::memcpy(reply + 1, command + 1, 4);
      sendData(reply, sizeof reply, 1, KAVREN_get_current_timestamp());
      break;
    }
    case 2:
      zvl_log(1, ZvlFormat::OverrideGpio, command[1], command[2]);
      // Byte 1 at 0 releases both overrides. Otherwise byte 2 picks one: 0 to 4 is a motion state,
      // 5 to 7 an auxiliary value, and anything larger changes neither.
      if (command[1] == 0) {
        applyGpioOverride(command);
        applyAuxOverride(command);
      } else if (command[2] <= 4) {
        applyGpioOverride(command);
      } else if (command[2] <= 7) {
        applyAuxOverride(command);
      }
      break;
    case 3:
      // The service just logs this one; what else happens is up to the modules below.
      zvl_log(1, ZvlFormat::SetAlarm, command[1], zv_field<uint32_t>(command, 4), zv_field<uint64_t>(command, 8));
      break;
    case 6:
      configure(command);
      break;
    case 12:
      zvl_log(1, ZvlFormat::OnBodyParams);
      // This event gets the command from byte 4 on, while the pressure and compass bias events get
      // it from the id byte, so their readers count offsets from there.
      zv_event_publish(zv_event(ZV_EVENT_ON_BODY_PARAMETERS), command + 4);
      break;
    case 14:
      zvl_log(1, ZvlFormat::PressureBiasFit, zv_field<float>(command, 4), zv_field<float>(command, 8));
      zv_event_publish(zv_event(ZV_EVENT_PRESSURE_BIAS), command);
      break;
    case 16:
      // The record is kept rather than sent; configure() sends it when the host asks for the held
      // reports.
      SetFlag(&reportFlags_, ZV_HELD_STATE_RECORD);
      std::memcpy(stateRecord_, command, sizeof stateRecord_);
      break;
    case 35:
      zvl_log(2, ZvlFormat::VisionCompassBias, static_cast<float>(zv_field<double>(command, 1)),
              static_cast<float>(zv_field<double>(command, 9)));
      zv_event_publish(zv_event(ZV_EVENT_COMPASS_BIAS), command);
      break;
    default:
      // An id that has a length but no case here is left to the modules without a log line.
      if (zv_command_length(id) == 0) zvl_log(1, ZvlFormat::UnrecognizedCommand, id);
      break;
  }
  // A module sees every command and must test the id byte itself, as the compass ring does for 23
  // and the rate tracker for 24.
  for (ZVModule* m = zv_module_list(); m != nullptr; m = m->next) m->command(command);
}

// Applies the host's configuration: subscribers first, then the sent flags, the log level and the
// stored copy, then the reports asked for. The flags must be settled before the stored copy is
// replaced, since they compare old with new.
void ZVKAVRENService::configure(const uint8_t* c) {
  zvl_log(1, ZvlFormat::Configure1, c[2], c[1], c[3], c[4], c[5], c[6], c[7], c[9], static_cast<int8_t>(c[10]),
          c[28], c[45]);
  zvl_log(1, ZvlFormat::Configure2, c[37], c[38], c[39], c[40], c[41], zv_field<uint64_t>(c, 29));
  // A nonzero byte 5 refuses the whole command before anything changes; the answer is an id 6 with
  // zeros.
  if (c[5] != 0) {
    zvl_log(1, ZvlFormat::BadConfiguration);
    const uint8_t report[8] = {6};
    sendData(report, sizeof report, 1, KAVREN_get_current_timestamp());
    return;
  }
  zv_subscriber_set(&activity_, c[1] != 0);
  // Byte 2 switches three subscribers together, because the step report also carries the elevation
  // values.
  zv_subscriber_set(&stepCount_, c[2] != 0);
  zv_subscriber_set(&motionValue_, c[2] != 0);
  zv_subscriber_set(&elevationSub_, c[2] != 0);
  zv_subscriber_set(&onBody_, c[6] != 0);
  // A report's flag clears only when its subscriber goes from off to on.
  if (configuration_[1] == 0 && c[1] != 0) ClearFlag(&reportFlags_, ZV_SENT_ACTIVITY);
  if (configuration_[2] == 0 && c[2] != 0) ClearFlag(&reportFlags_, ZV_SENT_STEPS);
  if (configuration_[6] == 0 && c[6] != 0) ClearFlag(&reportFlags_, ZV_SENT_ON_BODY);
  zvl_log_set_level(static_cast<int8_t>(c[10]));
  std::memcpy(configuration_, c, ZV_CONFIGURATION_BYTES);
  // Byte 28 asks for one round of reports, so it is not kept as a setting.
  configuration_[28] = 0;
  if (c[28] != 0) {
    sendIdentity();
    // One read of the flags decides for all the reports, although the send functions below set
    // flags themselves.
    const uint8_t held = __atomic_load_n(&reportFlags_, __ATOMIC_ACQUIRE);
    if ((held & ZV_SENT_ACTIVITY) != 0) sendActivityReport();
    if ((held & ZV_SENT_STEPS) != 0) {
      sendStepReport();
      sendMotionValue();
    }
    if ((held & ZV_HELD_STATE_RECORD) != 0) sendStateRecord();
    if ((held & ZV_SENT_ON_BODY) != 0) sendOnBodyReport();
  }
  // Subscribers get the command as the host sent it, byte 28 included, after the service's own
  // state has changed.
  zv_event_publish(zv_event(ZV_EVENT_CONFIGURE), c);
}

void ZVKAVRENService::sendIdentity() {
  uint8_t report[128] = {27};
  // A text of 200 characters is cut to 110, so the boot bytes stay at 112.
  const size_t n = zvl_text_length(version_);
  std::memcpy(report + 1, version_, n < 110 ? n : 110);  // the NUL stays within bytes 1..111
  std::memcpy(report + 112, boot_, 16);
  sendData(report, sizeof report, 1, KAVREN_get_current_timestamp());
}

void ZVKAVRENService::sendStateRecord() {
  uint8_t report[40] = {21, stateRecord_[1], stateRecord_[2], 0};
  // The report keeps bytes 1, 2 and 4 to 39 of the stored command.
  std::memcpy(report + 4, stateRecord_ + 4, 36);
  sendData(report, sizeof report, 1, KAVREN_get_current_timestamp());
}

// Properties, descriptor, buffers, power and rate -------------------------------------

uint32_t ZVKAVRENService::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key == 213 || key == 212) {
    const uint64_t need = key == 213 ? 4 : 1;
    // The length holds the caller's room going in and the size written coming out: 4 bytes for key
    // 213, 1 for key 212.
    if (output == nullptr || output_length == nullptr || *output_length < need) return KAVREN_TOO_LONG;
    if (key == 213) {
      std::memcpy(output, &property213_, 4);
    } else {
      *static_cast<uint8_t*>(output) = property212_;
    }
    *output_length = need;
    return KAVREN_OK;
  }
  return KAVRENService::getProperty(key, output, output_length, client);
}

uint32_t ZVKAVRENService::setProperty(uint32_t key, const void* value, uint64_t length, void*) {
  if (key == 214) {
    zv_event_publish(zv_event(ZV_EVENT_PROPERTY_214), value);
    return KAVREN_OK;
  }
  if (key != 212 && key != 213) return KAVREN_UNSUPPORTED;
  // Both keys are set with four bytes, although key 212 is read back as one.
  if (length != 4 || value == nullptr) return KAVREN_BAD_ARGUMENT;
  const uint32_t v = zv_field<uint32_t>(static_cast<const uint8_t*>(value), 0);
  if (key == 213) {
    property213_ = v;
  } else {
    // Any nonzero value is stored as 1.
    property212_ = v != 0 ? 1 : 0;
  }
  // Subscribers get both values whichever of the two changed, so they need not remember the other.
  const uint32_t pair[2] = {property212_, property213_};
  zv_event_publish(zv_event(ZV_EVENT_PROPERTY_212_213), pair);
  return KAVREN_OK;
}

uint32_t ZVKAVRENService::query(void* output, uint64_t capacity, uint64_t* output_length) {
  return getReportDescriptor(output, capacity, output_length);
}

uint32_t ZVKAVRENService::getReportDescriptor(void* output, uint64_t capacity, uint64_t* output_size) {
  return zv_answer_descriptor(output, capacity, output_size, kReportDescriptor, sizeof kReportDescriptor);
}

uint32_t ZVKAVRENService::write(uint32_t type, const void* data, uint64_t length, void*, kavren_hook_record* hook) {
  // The orientation service's notification: kind 2, the orientation in
  // both the buffer and the length argument.
  if (type == 2 && reinterpret_cast<uintptr_t>(data) == length) {
    orientation_ = static_cast<uint8_t>(length);
    return KAVREN_OK;
  }
  // The baseband's link configuration {'@', u16 configuration}, answered
  // through the completion.
  if (hook == nullptr || hook->hook == nullptr || !ready()) return KAVREN_ERROR;
  const auto* b = static_cast<const uint8_t*>(data);
  if (b == nullptr || length != 3 || b[0] != 0x40) return KAVREN_UNSUPPORTED;
  linkConfig_ = zv_field<uint16_t>(b, 1);
  // Two bits are defined, so 0 to 3 are accepted: bit 0 turns on the motion state messages, bit 1
  // the auxiliary ones.
  const uint32_t result = linkConfig_ > 3 ? KAVREN_BAD_ARGUMENT : KAVREN_OK;
  uint8_t reply[5] = {0, 0, 0, 0, 0x40};
  // The reply is the result in bytes 0 to 3 followed by the tag 0x40.
  std::memcpy(reply, &result, 4);
  hook->hook(hook->context, static_cast<uint32_t>(hook->reserved), reply, sizeof reply, (linkConfig_ & 1) != 0 ? 0 : 4);
  zvl_log(1, ZvlFormat::BasebandLinkConfig, linkConfig_, result);
  // The completion has been answered by now. The states in force, overridden or not, are then
  // sent, so a link that has just been configured does not wait for the next change.
  if (result == KAVREN_OK) {
    const uint64_t now = KAVREN_get_current_timestamp();
    setBasebandGpioMotion(gpioOverride_ ? gpioOverrideValue_ : gpioMotionState_, now, true);
    reportAuxState(auxOverride_ ? auxOverrideValue_ : auxState_, now);
  }
  return result;
}

// The baseband link ------------------------------------------------------------------------

uint32_t zv_baseband_motion_state(const uint8_t* record) {
  // A value below 1 at offset 12 gives state 1 whatever the code is, the same as an unlisted code.
  if (zv_field<int32_t>(record, 12) < 1) return 1;
  switch (zv_field<uint32_t>(record, 8)) {
    case 1:
    case 2:
      return 0;
    case 16:
    case 32:
    case 64:
    case 0x90040:
    case 0xA0040:
    case 0xB0010:
    case 0xC0010:
      return 2;
    case 12:
    case 0xD000C:
    case 0xE000C:
    case 0x100000:
      return 4;
    case 0x100:
    case 0x200:
    case 0x1000:
    case 0x2000:
    case 0x3000:
    case 0x4000:
    case 0x61000:
    case 0x71000:
    case 0x81000:
      return 3;
    default:
      return 1;
  }
}

// {0x00, length, u64 time, ...} on operation 244 to the row's own data
// callbacks, stamped now.
void ZVKAVRENService::sendLinkData(const uint8_t* bytes, uint32_t length, uint64_t time) {
  // Twelve bytes hold the longest message the callers build; a message must have at least ten, as
  // the time fills bytes 2 to 9.
  uint8_t r[12];
  std::memcpy(r, bytes, length);
  // Written after the copy, over the zeros the callers leave there. This is the time of the state
  // itself, while the delivery is stamped with the present.
  std::memcpy(r + 2, &time, 8);
  KAVREN_service_deliver_data(row_, ZV_OP_BASEBAND_DATA, ZV_BASEBAND_DATA_FLAGS, KAVREN_get_current_timestamp(), r,
                              length);
}

// Drives the radio lines, tells the link and passes the state on. Callers store the new state or
// override value before they call, because the check for a change reads the members and not the
// argument.
void ZVKAVRENService::setBasebandGpioMotion(uint32_t state, uint64_t time, bool force) {
  const uint32_t inForce = gpioOverride_ ? gpioOverrideValue_ : gpioMotionState_;
  // While an override holds, a new classifier state ends here, since the value in force is still
  // the one applied.
  if (!force && inForce == gpioApplied_) return;
  // The lines carry two bits: state 4 is driven as 1.
  const uint32_t bits = state == 4 ? 1 : state;
  if (radioLines_ != nullptr) {
    const uint32_t st = radioLines_(radioContext_, bits);
    if (st != 0) zvl_log(1, ZvlFormat::BasebandGpioFailed, bits, st);
  }
  if ((linkConfig_ & 1) != 0) {
    // The link gets the state unreduced: 4 goes out as 4 here, although the lines carry 1.
    const uint8_t report[12] = {0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, static_cast<uint8_t>(state)};
    sendLinkData(report, sizeof report, time);
  }
  gpioApplied_ = state;
  if (dovrentService_ != nullptr) {
    // This message carries the classifier's state even while an override drives the lines.
    const uint8_t message[5] = {static_cast<uint8_t>(gpioMotionState_), 0, 0, 0, 0};
    KAVREN_service_write(dovrentService_, message, sizeof message, this);
  }
}

void ZVKAVRENService::reportAuxState(uint8_t value, uint64_t time) {
  // Bit 1 of the link configuration gates this message, as bit 0 does the motion state.
  if ((linkConfig_ & 2) == 0) return;
  const uint8_t report[12] = {0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0x43, value};
  sendLinkData(report, sizeof report, time);
}

// Command 2's two halves: byte 1 enabled, byte 2 the value.
void ZVKAVRENService::applyGpioOverride(const uint8_t* command) {
  const bool enabled = command[1] != 0;
  gpioOverrideValue_ = command[2];
  const uint32_t state = enabled ? command[2] : gpioMotionState_;
  // Forced when the override is switched on or off. gpioOverride_ must still hold the old setting
  // here, so it is updated after the call.
  setBasebandGpioMotion(state, KAVREN_get_current_timestamp(), (gpioOverride_ != 0) != enabled);
  gpioOverride_ = enabled ? 1 : 0;
}

void ZVKAVRENService::applyAuxOverride(const uint8_t* command) {
  const bool enabled = command[1] != 0;
  // 6 becomes 0x81, 7 becomes 1, and any other value, such as 5, becomes 0.
  auxOverrideValue_ = command[2] == 6 ? 0x81 : command[2] == 7 ? 1 : 0;
  const uint8_t value = enabled ? auxOverrideValue_ : auxState_;
  // Sends on a change of the value or of the override's setting, so repeating the same command is
  // silent.
  if ((auxOverride_ != 0) != enabled || value != auxSent_) {
    reportAuxState(value, KAVREN_get_current_timestamp());
    auxSent_ = value;
  }
  auxOverride_ = enabled ? 1 : 0;
}

void ZVKAVRENService::setEndpointPower(SharedMemoryEndpoint*, uint32_t on) { setHostPower(on != 0); }

void ZVKAVRENService::setHostPower(bool on) {
  // wakeAP tests and changes the same state under this lock.
  ZVLocked held(&linkLock_);
  linkState_ = on ? ZV_LINK_ON : ZV_LINK_OFF;
}

void ZVKAVRENService::handleBroadcast(uint64_t a, uint64_t b, uint64_t c, void*) {
  // The broadcast's arguments are plain integers: here b is the address of the rate and c that of
  // the sender's entry.
  rateChanged(static_cast<uint32_t>(a), reinterpret_cast<const uint32_t*>(b),
              reinterpret_cast<kavren_service_entry*>(c));
}

void ZVKAVRENService::rateChanged(uint32_t kind, const uint32_t* rate, kavren_service_entry* sender) {
  // Broadcasts of other kinds or from other senders are ignored, so the interval published is the
  // gyroscope's.
  if (kind != 0 || rate == nullptr || sender == nullptr || sender != gyroService_.row) return;
  // Samples a second become microseconds: 200 gives 5,000. Zero is kept as 0, which avoids the
  // division and tells the rate tracker that the sensor stopped.
  const uint32_t interval = *rate == 0 ? 0 : 1000000u / *rate;
  zv_event_publish(zv_event(ZV_EVENT_RATE), &interval);
}

// Sending, waking, streaming --------------------------------------------------------------

uint32_t ZVKAVRENService::sendData(const void* buffer, uint32_t length, uint32_t flags, uint64_t timestamp) {
  // A report over the limit is logged with its id byte and dropped whole rather than cut.
  if (length > ZV_MAX_REPORT) {
    zvl_log(1, ZvlFormat::ReportTooLong, static_cast<const uint8_t*>(buffer)[0], length);
    return KAVREN_TOO_LONG;
  }
  KAVREN_service_send_data(row_, flags, timestamp, buffer, length);
  return KAVREN_OK;
}

void ZVKAVRENService::sendLogBatch(const uint8_t* batch, uint32_t length) {
  sendData(batch, length, 1, KAVREN_get_current_timestamp());
}

void ZVKAVRENService::wakeAP(uint32_t reason) {
  ZVLocked held(&linkLock_);
  // Test and change happen in one hold, so two callers cannot both ask. No further request goes
  // out until setHostPower reports the link off.
  if (linkState_ == ZV_LINK_WAKE_REQUESTED || linkState_ == ZV_LINK_ON) return;
  zvl_log(1, ZvlFormat::WakingAP, reason);
  linkState_ = ZV_LINK_WAKE_REQUESTED;
  const uint8_t report[8] = {8, static_cast<uint8_t>(reason)};
  // The code sits above the flag 2: reason 4 gives 0x06 and so flags of 0x60002.
  sendData(report, sizeof report, 2 | zv_wake_code(reason) << 16, KAVREN_get_current_timestamp());
}

bool ZVKAVRENService::isStreaming() {
  ZVLocked held(&linkLock_);
  return linkState_ == ZV_LINK_ON;
}

uint32_t ZVKAVRENService::drainLog(void* self) { return zvl_log_drain(Self(self)); }

// The accelerometer ----------------------------------------------------------------------

uint32_t ZVKAVRENService::updateAccelRate(void* self) {
  ZVKAVRENService* s = Self(self);
  // Runs on the service's loop when the demand changes; an interval of 0 is set once nobody
  // requests the samples.
  const bool wanted = zv_event_count_requesters(zv_event(ZV_EVENT_ACCELEROMETER)) != 0;
  s->accelService_.setProperty(0, wanted ? ZV_ACCEL_INTERVAL_US : 0);
  return 0;
}

void ZVKAVRENService::onSpeedPacket(void* context, kavren_service_entry*, const void* header, uint64_t header_length,
                                    const void* data, uint64_t length, uint32_t) {
  // The packet follows the sub-packet header, or is passed by reference.
  const auto* h = static_cast<const uint8_t*>(header);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t n = length;
  if (p == nullptr && h != nullptr && header_length >= sizeof(kavren_packet_header)) {
    p = h + sizeof(kavren_packet_header);
    n = header_length - sizeof(kavren_packet_header);
  }
  // Either way the packet is exactly five bytes: the tag 0x41 and four more.
  if (p == nullptr || n != 5 || p[0] != 0x41) {
    zvl_log(1, ZvlFormat::InvalidSpeedPacket);
    return;
  }
  uint8_t packet[5];
  std::memcpy(packet, p, 5);
  zv_event_publish(zv_event(ZV_EVENT_SPEED), packet);
  // The four bytes return to the host as an acknowledgement under id 0x21, after the subscribers
  // have had them.
  const uint8_t ack[8] = {0x21, packet[1], packet[2], packet[3], packet[4]};
  Self(context)->sendData(ack, sizeof ack, 1, KAVREN_get_current_timestamp());
}

void ZVKAVRENService::relayAccelerometer(void* context, kavren_service_entry*, const void* header,
                                         uint64_t header_length, const void*, uint64_t, uint32_t) {
  const uint8_t* e = zv_sensor_sample_event(header, header_length, ZV_OP_ACCEL_DATA, kAccelEventBytes,
                                            ZvlFormat::ShortAccelerometerEvent);
  if (e == nullptr) return;
  constexpr float kScale = 1.0f / 65536.0f;
  // Signed 16.16 fixed point again: a raw -65,536 becomes -1.0.
  const ZVAccelRecord record{static_cast<float>(zv_field<int32_t>(e, kAccelXAt)) * kScale,
                             static_cast<float>(zv_field<int32_t>(e, kAccelXAt + 4)) * kScale,
                             static_cast<float>(zv_field<int32_t>(e, kAccelXAt + 8)) * kScale,
                             zv_field<uint64_t>(e, kAccelTimeAt)};
  ZVKAVRENService* s = Self(context);
  ZVMotionEvent* event = zv_event(ZV_EVENT_ACCELEROMETER);
  // The append and the delivery share one hold of the lock, as in the other rings.
  ZVLocked held(&event->lock);
  zv_shared_ring_append(&s->relay_, record);
  zv_event_deliver_locked(event, &record);
}

// Host reports -----------------------------------------------------------------------------

uint32_t ZVKAVRENService::onActivity(void* self) {
  Self(self)->sendActivityReport();
  return 0;
}

// Sends the latest activity record, either because it changed or because configure() asked for it
// again, and then watches for the start and end of an active period.
void ZVKAVRENService::sendActivityReport() {
  uint8_t a[152];
  activity_.snapshot(a);
  const uint32_t code = zv_field<uint32_t>(a, 8);
  zvl_log(1, ZvlFormat::OnActivity, code);
  SetFlag(&reportFlags_, ZV_SENT_ACTIVITY);
  const uint64_t now = KAVREN_get_current_timestamp();
  // The fields are repacked without gaps over the 103 bytes, so each offset depends on the widths
  // before it.
  uint8_t r[103] = {3};
  r[1] = a[12];
  r[2] = a[16];
  r[3] = a[20];
  Copy(r, 4, a, 8, 4);
  r[8] = a[24];
  Copy(r, 9, a, 28, 2);
  r[11] = a[32];
  zv_set_field<uint32_t>(r, 12, activitySequence_);
  // The time of sending goes here; the record's own time follows at 24.
  zv_set_field<uint64_t>(r, 16, now);
  Copy(r, 24, a, 40, 8);
  Copy(r, 32, a, 48, 4);
  r[36] = a[56];
  r[37] = a[60];
  r[38] = a[140];
  r[39] = a[144];
  Copy(r, 40, a, 112, 16);
  Copy(r, 56, a, 128, 8);
  Copy(r, 64, a, 136, 4);
  Copy(r, 68, a, 68, 8);
  Copy(r, 76, a, 76, 4);
  Copy(r, 80, a, 88, 16);
  Copy(r, 96, a, 80, 4);
  r[100] = a[64];
  r[101] = a[104];
  r[102] = a[108];
  sendData(r, sizeof r, 1, now);
  ++activitySequence_;

  const uint8_t active = (code & 0x303) != 0 ? 1 : 0;
  // The flag keeps the last state, so a record sent again does not count as a transition.
  if (active == (activeFlag_ & 1)) return;
  if (active != 0) {
    // The orientation is kept from the start of the period, because it may have changed by the
    // time the period is reported.
    orientationAtStart_ = orientation_;
    lastTransitionTime_ = now;
  } else {
    // The end of a period sends its start and its duration: begun at 5,000,000 and ended at
    // 8,000,000, it reports 3,000,000.
    uint8_t t[18] = {42, orientationAtStart_};
    zv_set_field<uint64_t>(t, 2, lastTransitionTime_);
    zv_set_field<uint64_t>(t, 10, now - lastTransitionTime_);
    sendData(t, sizeof t, 1, now);
  }
  // Only bit 0 is replaced; the other bits of the flag byte stay.
  activeFlag_ = static_cast<uint8_t>((activeFlag_ & ~1u) | active);
}

uint32_t ZVKAVRENService::onStepCount(void* self) {
  Self(self)->sendStepReport();
  return 0;
}

void ZVKAVRENService::sendStepReport() {
  uint8_t s[72];
  stepCount_.snapshot(s);
  zvl_log(1, ZvlFormat::OnStepCount, zv_field<uint32_t>(s, 0));
  SetFlag(&reportFlags_, ZV_SENT_STEPS);
  const uint64_t now = KAVREN_get_current_timestamp();
  // Bytes 3 and 39 are not filled below and stay zero.
  uint8_t r[65] = {4};
  Copy(r, 1, s, 4, 2);
  Copy(r, 4, s, 0, 4);
  std::memcpy(r + 8, elevation_.head, 16);
  zv_set_field<uint32_t>(r, 24, stepSequence_);
  Copy(r, 28, s, 8, 8);
  const uint32_t s16 = zv_field<uint32_t>(s, 16);
  // A count that does not fit a byte is sent as 0 rather than cut: 300 would otherwise arrive as
  // 44.
  r[36] = s16 < 256 ? static_cast<uint8_t>(s16) : 0;
  Copy(r, 37, s, 20, 2);
  Copy(r, 40, s, 56, 4);
  const uint64_t since = zv_field<uint64_t>(s, 32);
  // A time of 0 means there is none, and no elapsed time is sent; otherwise the low 32 bits of the
  // difference go out.
  zv_set_field<uint32_t>(r, 44, since == 0 ? 0 : static_cast<uint32_t>(now - since));
  // The elevation fields are in a different order here than in their record, and several fall on
  // odd offsets, hence the field setter.
  r[48] = elevation_.u8_20;
  zv_set_field<uint16_t>(r, 49, elevation_.u16_22);
  zv_set_field<uint16_t>(r, 51, elevation_.u16_24);
  zv_set_field<uint32_t>(r, 53, elevation_.u32_16);
  zv_set_field<uint32_t>(r, 57, elevation_.u32_28);
  Copy(r, 61, s, 64, 4);
  sendData(r, sizeof r, 1, now);
  ++stepSequence_;
}

uint32_t ZVKAVRENService::onMotionValue(void* self) {
  Self(self)->sendMotionValue();
  return 0;
}

void ZVKAVRENService::sendMotionValue() {
  uint8_t v[2];
  motionValue_.snapshot(v);
  // A report goes out only when the code differs from the last one sent; a change of the second
  // byte alone sends nothing.
  if (v[0] == lastMotionCode_) return;
  const uint8_t r[8] = {28, v[0], v[1]};
  sendData(r, sizeof r, 1, KAVREN_get_current_timestamp());
  lastMotionCode_ = v[0];
}

uint32_t ZVKAVRENService::onBodyState(void* self) {
  Self(self)->sendOnBodyReport();
  return 0;
}

void ZVKAVRENService::sendOnBodyReport() {
  // Marks that there is something to send again when the host next asks in a configuration.
  SetFlag(&reportFlags_, ZV_SENT_ON_BODY);
  uint8_t b[8];
  onBody_.snapshot(b);
  const uint8_t r[8] = {13, b[0], b[4]};
  sendData(r, sizeof r, 1, KAVREN_get_current_timestamp());
}

// Keeps the record and sends nothing: the values travel with the next step report.
uint32_t ZVKAVRENService::onElevation(void* self) {
  ZVKAVRENService* s = Self(self);
  uint8_t e[32];
  s->elevationSub_.snapshot(e);
  std::memcpy(s->elevation_.head, e, 16);
  s->elevation_.u32_16 = zv_field<uint32_t>(e, 16);
  s->elevation_.u8_20 = e[20];
  s->elevation_.u16_22 = zv_field<uint16_t>(e, 22);
  s->elevation_.u16_24 = zv_field<uint16_t>(e, 24);
  s->elevation_.u32_28 = zv_field<uint32_t>(e, 28);
  return 0;
}

uint32_t ZVKAVRENService::onBroadcastValues(void* self) {
  uint8_t b[12];
  Self(self)->broadcastValues_.snapshot(b);
  uint32_t first = zv_field<uint32_t>(b, 0), second = zv_field<uint32_t>(b, 4), third = zv_field<uint32_t>(b, 8);
  // The addresses of three locals are passed, so a receiver has to read them during the broadcast;
  // they are gone when this returns.
  KAVREN_service_broadcast(4, reinterpret_cast<uintptr_t>(&first), reinterpret_cast<uintptr_t>(&second),
                           reinterpret_cast<uintptr_t>(&third), nullptr);
  return 0;
}

uint32_t ZVKAVRENService::onCompassCalibration(void* self) {
  ZVKAVRENService* s = Self(self);
  uint8_t c[128];
  s->compassCalibration_.snapshot(c);
  uint8_t r[77] = {24, c[33], c[96], c[32], c[98]};
  // Each bias is paired with its own scale; the scales lie 16 bytes apart, at 48, 64 and 80, and
  // are also sent as they are below.
  zv_set_field<float>(r, 5, BiasComponent(c, 84, 48));
  zv_set_field<float>(r, 9, BiasComponent(c, 88, 64));
  zv_set_field<float>(r, 13, BiasComponent(c, 92, 80));
  Copy(r, 17, c, 48, 4);
  Copy(r, 21, c, 64, 4);
  Copy(r, 25, c, 80, 4);
  Copy(r, 29, c, 36, 8);
  Copy(r, 37, c, 44, 4);
  Copy(r, 41, c, 0, 4);
  Copy(r, 45, c, 12, 4);
  // Byte 33, also sent as the report's byte 1, decides which of two record fields goes here:
  // offset 16 when it is 2, otherwise 20.
  Copy(r, 49, c, c[33] == 2 ? 16 : 20, 4);
  Copy(r, 53, c, 8, 4);
  Copy(r, 57, c, 28, 4);
  Copy(r, 61, c, 112, 16);
  s->sendData(r, sizeof r, 1, KAVREN_get_current_timestamp());
  return 0;
}

// The classifier's baseband motion record: the state it means, applied
// unless the host overrides it.
uint32_t ZVKAVRENService::onBasebandMotion(void* self) {
  ZVKAVRENService* s = Self(self);
  uint8_t r[112];
  s->basebandMotion_.snapshot(r);
  // Stored even while an override holds, so that releasing the override brings back the latest
  // state.
  s->gpioMotionState_ = zv_baseband_motion_state(r);
  // The link message carries the record's own time, from offset 40, rather than the time of
  // sending.
  s->setBasebandGpioMotion(s->gpioMotionState_, zv_field<uint64_t>(r, 40), false);
  return 0;
}
