// The motion log's format strings. A record carries a format's offset in
// this table, never its text; the host decodes the records with the same
// table (this header is all it needs). The table begins at offset 0x131E
// with the empty string, which is what the ring's filler word names.
//
// New formats go at the end so that the offsets of the older ones stay.
#pragma once

#include <cstddef>
#include <cstdint>

// Turns one list of log messages into ids, texts and the offsets that link them. The list is
// expanded once into an enum and once into an array of texts, so an id's number is also the index
// of its text. A log call names an id; zvl_format_offset adds up the lengths of the texts before
// it, and zvl_format_text goes back from an offset by trying the ids in turn. No state is kept,
// and the functions can run at compile time. Changing a text's length moves the offset of each
// later entry, so writer and decoder must be built from the same list.
#define ZVL_FORMATS(X)                                                                                               \
  X(Empty, "")                                                                                                       \
  X(FindFailed, "KAVREN_service_find(%u, %u) failed.")                                                               \
  X(SetPropertyTrace, "SENSOR,Generic,ZVKAVRENServiceInterface{%x} setProperty %d = %d")                             \
  X(SetPropertyFailed, "KAVREN_service_set_property(%x, %d, ...) = %d.")                                             \
  X(GetPropertyFailed, "KAVREN_service_get_property(%x, %d, ...) = %d.")                                             \
  X(PressureBiasRefused, "Pressure bias refused: not a number")                                                     \
  X(RegisterFailed, "KAVREN_service_register_data_callback(%u, %u) = 0x%08x.")                                       \
  X(NoDovrent, "Cannot find dovrent.")                                                                               \
  X(InvalidSpeedPacket, "Invalid speed packet!")                                                                    \
  X(BasebandRegistration, "Baseband service registration failed: 0x%08x")                                           \
  X(ProcessCommand, "ZVKAVRENService::processCommand(%d, ..., %d, ..., *%d) [%08x %08x]")                            \
  X(NotReady, "ZVKAVRENService::processCommand() called when not ready.")                                            \
  X(BadCommand, "Received bad command. inBufferSize=%u")                                                             \
  X(CommandBufferFull, "Command buffer full.")                                                                       \
  X(Ping, "Ping %d")                                                                                                 \
  X(OverrideGpio, "OverrideGpio,enabled,%d,value,%02x")                                                              \
  X(SetAlarm, "SetAlarm clear=%d, trigger=%d, duration=%llu")                                                        \
  X(OnBodyParams, "OnBodyDetectionParams")                                                                           \
  X(PressureBiasFit,                                                                                                 \
    "PressureBiasFit fMedianTemperatureOffsetCoefficient=%f, fPressureMedToc_FactoryTemp=%f")                        \
  X(VisionCompassBias, "SENSOR,VisionCompassBias,CompassBias,%f,EstimatedBiasUncertainty,%f")                        \
  X(UnrecognizedCommand, "Unrecognized command 0x%02x")                                                              \
  X(Configure1,                                                                                                      \
    "Configure enableStepCounting=%u enableActivity=%u activityForceCodeTransition=%u "                             \
    "stepCountingForceCodeTransition=%u enableThreshold=%u enableOnBodyDetection=%u stickyISP=%u ISPMode=%u "       \
    "LogLevel=%d sendState=%u consumeBasebandSpeedInActivity=%u")                                                   \
  X(Configure2,                                                                                                      \
    "Configure fallStatsMode=%u fallStatsSensorRecordingActive=%u simulateEvent=%u "                                \
    "userStudyPressureDataCollection=%u detectorEnabled=%u lastReplyLumbreTimestamp=%llu")                          \
  X(BadConfiguration, "Bad configuration.")                                                                          \
  X(WakingAP, "Waking AP.  reason=%d")                                                                               \
  X(AlphaNotPositive, "%zu: alpha <= 0, matrix ! positive definite")                                                 \
  X(OnActivity, "onActivity: %08x")                                                                                  \
  X(OnStepCount, "onStepCount: %08x")                                                                                \
  X(StillOnAll, "SENSOR,GyroBiasEstimator-stillOnAll,maxVariance,%20.20f, maxDeltaBias,%20.20f")                     \
  X(BiasNotReady, "ZVEmbeddedBiasEstimation failed to be ready in %llu (us)")                                     \
  X(ShortAccelerometerEvent, "Accelerometer event of %u bytes dropped: %u needed")                                   \
  X(ReportTooLong, "Report type %u of %u bytes not sent: at most 232")                                               \
  X(InitializedDown, "initialized down,%u,q.x,%f,q.y,%f,q.z,%f,q.w,%f, withAvgGrav, %d")                             \
  X(InvalidInitialCovariance, "invalid initial covariance !(P > 0), using default")                                  \
  X(InitializeStateFailed, "initializeState failed")                                                                 \
  X(VectorsTooClose, "n and g are too close %f")                                                                     \
  X(KappaZero, "kappa zero!")                                                                                        \
  X(FactorNotPositive, "D(%zu) <= 0 non-positive definite matrix!")                                                  \
  X(TimeUpdateNotPositive, "D[%zu] <= 0, matrix ! positive definite")                                              \
  X(BiasColdStartBuilt, "ZVGyroBiasEstimator::ZVGyroBiasEstimator: cold start")                                      \
  X(BiasBuilt, "ZVGyroBiasEstimator::ZVGyroBiasEstimator: dbias.x,%.2e,.y,%.2e,.z,%.2e,P.x,%.2e,.y,%.2e,.z,%.2e")  \
  X(ZuptCheck,                                                                                                       \
    "SENSOR,GyroBiasEstimator,zupt,axis,%d,mean,%20.20f,variance,%20.20f,tbias,%20.20f,dbias,%20.20f,"              \
    "meancheck,%d,varcheck,%d,allowRelaxedMean,%d")                                                                \
  X(ZuptUpdate, "SENSOR,GyroBiasEstimator,axis,%d, variance,%20.20f, gain,%20.20f, residual, %20.20f, allStill, %d") \
  X(BiasConverged, "ZVGyroBiasEstimator::feedGyro: converged!")                                                     \
  X(BiasState,                                                                                                       \
    "SENSOR,GyroBiasEstimator,dbias.x,%.2e,.y,%.2e,.z,%.2e,tbias.x,%.2e,.y,%.2e,.z,%.2e,P.x,%.2e,.y,%.2e,.z,%.2e,"  \
    "converged,%u,ready,%u,worstcase,%u,timestamp,%lld")                                                            \
  X(BiasResetCold, "ZVGyroBiasEstimator::reset: cold start")                                                         \
  X(BiasResetWarm, "ZVGyroBiasEstimator::reset: warm start [%f < %f]")                                               \
  X(BiasResetValues, "ZVGyroBiasEstimator::reset: dbias.x,%.2e,.y,%.2e,.z,%.2e,P.x,%.2e,.y,%.2e,.z,%.2e")            \
  X(BiasFitReset, "ZVGyroBiasEstimator::ZVGyroBiasEstimator: biasFitReset")                                          \
  X(LinearTemperature, "SENSOR,GyroBiasEstimator,temperature,%f,bias.x,%f,.y,%f,.z,%f")                              \
  X(BinnedTemperature, "SENSOR,GyroBiasEstimator,temperature,%f,bias.x,%f,.y,%f,.z,%f,error,%f")                     \
  X(GyroBiasFit, "GyroBiasFit [%f %f %f] + [%f %f %f]")                                                              \
  X(GyroBiasFitDetail, "SENSOR,GyroBiasEstimator,slope.x,%f,.y,%f,.z,%f,intercept.x,%f,.y,%f,.z,%f,hours,%u")       \
  X(DynamicBiasDisabled, "disabling dynamic bias estimation!")                                                       \
  X(BatteryStatus, "SENSOR,GBE,battery status %u,%u")                                                                \
  X(CoexPossible, "[GBE] coex possible %d")                                                                          \
  X(InitializeNorth, "initialize north,%u,q.x,%f,q.y,%f,q.z,%f,q.w,%f")                                              \
  X(InitializeCourse, "initialize course,%u,q.x,%f,q.y,%f,q.z,%f,q.w,%f")                                            \
  X(LargeCourseCorrection, "CourseCorrection, large correction, deltaH, %.3f")                                       \
  X(InvalidRadius, "invalid radius, bailing!")                                                                       \
  X(SemidefiniteMatrix, "D[%zu] == 0, semidefinite matrix!")                                                        \
  X(ElevationBackwards, "fElevationBuffer timestamp did not move forward, timestamp, %llu")                          \
  X(StepHistoryBackwards, "fStepHistory timestamp did not move forward, timestamp, %llu")                            \
  X(InvalidTrigger, "Invalid trigger: %d")                                                                           \
  X(AlarmTriggered, "Alarm Triggered,trigger,%d")                                                                    \
  X(OisOverrideMode, "[OIS] override mode %u -> %u\n")                                                              \
  X(OisRate, "[OIS] rate,%u,cnt,%u,gyrointvl,%u,dorvaneintvl,%u,overrideintvl,%u,predictintval,%u")                 \
  X(OisStartStop, "[OIS] start/stop,%d")                                                                             \
  X(OisClients, "[OIS] clients updated,AP,%d->%d,Dorvane,%d->%d")                                                     \
  X(OisOverridingEnable, "[OIS] Overriding ISPEnable.  %u -> %u\n")                                                  \
  X(FsmTransition, "[FSM] %u,event,%u,transition,from,%u,to,%u")                                                    \
  X(DmFastPathOpen, "[ZVKAVRENDMService-%u] FastPath client open -> %u")                                             \
  X(DmFastPathClose, "[ZVKAVRENDMService-%u] FastPath client close -> %u")                                           \
  X(DmSetPropertyNotReady, "[ZVKAVRENDMService-%u] setProperty() called when not ready.")                            \
  X(DmPushSuspended, "[ZVKAVRENDMService-%u] Push suspended")                                                        \
  X(DmCommandNotReady, "[ZVKAVRENDMService-%u] processCommand() called when not ready.")                             \
  X(DmProcessingCommand, "[ZVKAVRENDMService-%u] Processing command 0x%02x")                                         \
  X(DmConfiguration,                                                                                                 \
    "[ZVKAVRENDMService-%u] Received configuration,alwaysOn,%d->%d,VisionCompassBiasCorrection,%d->%d")            \
  X(DmUnsupportedCommand, "[ZVKAVRENDMService-%u] Unsupported command 0x%02x")                                       \
  X(DmApplyConfiguration, "[ZVKAVRENDMService-%u] reportInterval,%u,enableAlwaysOn,%d,enableFastPath,%u")           \
  X(ProactiveOff, "[GBE] runProactiveBiasEstimator(): Enable->Off (0x%x,%u,%llu)")                                   \
  X(ProactiveOn, "[GBE] runProactiveBiasEstimator(), Off->Enable (%llu)")                                            \
  X(RelaxedMeanExit, "SENSOR,GyroBiasEstimator,exit relaxed mean mode")                                              \
  X(RelaxedMeanEnter, "SENSOR,GyroBiasEstimator,enter relaxed mean mode")                                             \
  X(ShortGyroscopeEvent, "Gyroscope event of %u bytes dropped: %u needed")                                         \
  X(DmProviderState, "[ZVKAVRENDMProvider] state,%d->%d,hasActiveMagnetometerClient,%d")                           \
  X(DmGyroEnabled, "[ZVKAVRENDMProvider] gyroEnabled,%d")                                                          \
  X(DmGyroInterval, "GyroInterval, GyroFreq, %.1f, rotationDecimation, %u, numSamplesForPartialGyroStats, %u")     \
  X(DmFindByNameFailed, "KAVREN_service_find_by_name() failed.")                                                 \
  X(ShortCompassEvent, "Compass event of %u bytes dropped: %u needed")                                             \
  X(DmZeroField, "zero magnitude raw field, ignoring.")                                                              \
  X(OrientationNoZvl, "[Orientation] Could not find zvl")                                                            \
  X(OrientationNoTtw, "[Orientation] Could not find ttw")                                                            \
  X(OrientationOn, "[Orientation] AP wants orientation on")                                                          \
  X(OrientationOff, "[Orientation] AP wants orientation off")                                                        \
  X(OrientationKeyboard, "[Orientation] Keyboard state %u from AP")                                                  \
  X(OrientationConfig, "[Orientation] Config form factor %u, seen cover %u")                                         \
  X(OrientationCached, "[Orientation] Sending cached orientation %u")                                                \
  X(OrientationPowerGyroOff, "[Orientation] Turning off gyro on endpoint power state change")                        \
  X(OrientationWake, "[Orientation] endpoint wake; resending %u")                                                    \
  X(OrientationEndpointOff, "[Orientation] endpoint off")                                                            \
  X(OrientationActivity, "[Orientation] Activity (%u), Orientation (%u)")                                            \
  X(OrientationAccelGap, "[Orientation] Accelerometer gap or out of order! seq %u, deltaInterval=%llu")              \
  X(OrientationNixed, "[Orientation] Nixed rotationAroundZ state.")                                                  \
  X(OrientationMagicAngle, "[Orientation] detectedMagicAngle.")                                                      \
  X(OrientationNotify, "[Orientation] Notify from, %u -> %u ")                                                       \
  X(OrientationUpdating, "[Orientation] updating orientation change %u")                                             \
  X(OrientationNotifyZvlFailed, "[Orientation] notify zvl failed %d")                                                \
  X(OrientationTouchWake, "[Orientation] TTW Gross,%u, Face,%u, Vertical,%u")                                        \
  X(OrientationNotifyTtwFailed, "[Orientation] notifyTTW failed %d")                                                 \
  X(OrientationGyroOff, "[Orientation] stationary; turning gyro off")                                                \
  X(OrientationGyroOn, "[Orientation] in motion; turning gyro on")                                                   \
  X(OrientationGyroGap, "[Orientation] Gyro gap or out of order! seq %u, deltaInterval=%llu")                        \
  X(OrientationTransient, "[Orientation] Transient!")                                                                \
  X(OrientationLikelyTransient, "[Orientation] Likely transient.")                                                   \
  X(OrientationRotating, "SENSOR,[Orientation],Rotating! Current max gyro rate %.3f")                                \
  X(ShortPressureEvent, "Pressure event of %u bytes dropped: %u needed")                                             \
  X(AccelBufferSampling, "Accel Buffer sampling,%d")                                                                 \
  X(GyroBufferSampling, "Gyro Buffer sampling,%d")                                                                   \
  X(PressureBufferSampling, "Pressure Buffer sampling,%d")                                                           \
  X(GestureControlMode, "[Gesture] Received Control Mode,%d,Options,%d")                                             \
  X(UnexpectedDataRate, "Unexpected data rate!\n")                                                                  \
  X(GestureNotify, "[Gesture] notify %hhu, mode %hhu, start %hhu, end %hhu")                                          \
  X(GestureAbortRotation, "[Gesture] pre-dectect aborted. Insufficient rotation. startPose, %hhu, endPose %hhu")      \
  X(GestureAbortDynamics,                                                                                            \
    "[Gesture] pre-dectect aborted. Likely too much dynamics. nonUnitAcc, %.1f, startPose, %hhu, endPose %hhu")       \
  X(GestureAbortPose,                                                                                                \
    "[Gesture] pre-detect aborted. Invalid view pose. startPose, %hhu, endPose, %hhu, endSwivel, %.1f")   \
  X(MotionClassification, "Motion classification at 128 samples at 50hz\n")                                       \
  X(UnsupportedSampleRate, "Unsupported sample rate")                                                              \
  X(ActivitySessionOverride, "ActivitySessionOverride,%d")                                                           \
  X(ClassifierBatteryStatus, "BatteryStatus connected=%d")                                                          \
  X(GpsSpeed, "GpsSpeed speed_mps=%f uncertainty=%f")                                                               \
  X(BluetoothConnected, "Bluetooth connected=%d disconnected=%d")                                                   \
  X(SimulateMotionState, "SimulateMotionState simEnabled=%d simValue=%02x")                                          \
  X(CompassReset, "Received command to reset compass calibration")                                                 \
  X(GeomagneticMagnitude, "fGeomagneticModelDataDispatcher,fMagnitude,%f")                                         \
  X(CompassCommandRefused, "Compass calibration command %u refused: unusable values")                               \
  X(CourseEnterVehicular, "CourseCorrection, Enter VehicularMounted")                                               \
  X(CourseEnter, "CourseCorrection, Enter courseMode. course_unc,%.2f,speed,%.2f,timestamp,%llu")                   \
  X(CourseExit, "CourseCorrection, exit course mode : ped %d vto %d cto %d state %d cal %d")                      \
  X(VisionBiasInactive, "[ZVKAVRENDMContainer] Ignoring vision compass bias received while inactive,bias,%f")     \
  X(OisNoDorvane, "[OIS] Cannot find dorvane.")                                                                      \
  X(OisDorvaneInterval, "[OIS] dorvane intvl %u --> %u") \
  X(BasebandGpioFailed, "setBasebandGpioMotion,context,0x%x,result,0x%08x")                                    \
  X(BasebandLinkConfig, "recvBBUartConfig,config,0x%02x,result,0x%08x")

// An id is a message's place in the list, counted from 0: Empty is 0, FindFailed 1,
// SetPropertyTrace 2. That number indexes kZvlFormatTexts and bounds the loops below; it is not
// the value a record carries, which is the offset. As a scoped enum it does not convert to or from
// an integer by itself, so a zvl_log call with level and format swapped fails to compile, and the
// functions below have to cast.
enum class ZvlFormat : uint32_t {
// Keeps the id and drops the text. The comma belongs to this macro because the list puts nothing
// between its entries; it also lets Count follow the last id directly.
#define ZVL_FORMAT_ID(id, text) id,
  // Count comes after the expansion and so equals the number of entries without being kept by
  // hand: an entry added at the end takes Count's old value and Count moves up by one. It is a
  // bound, not a message. It may be given to zvl_format_offset, which stops before reading a text
  // at that index, but it must not index kZvlFormatTexts, whose last element is at Count - 1.
  ZVL_FORMATS(ZVL_FORMAT_ID)
#undef ZVL_FORMAT_ID
      Count
};

// The same list in the same order as the enum, so the two cannot drift apart. Text split over
// several literals in an entry is joined into one string with one NUL. zvl_log never compares a
// text with its arguments: it counts words from the argument types alone. SetAlarm has %d, %d and
// %llu, so its call must pass two values of at most 32 bits and one of 64, 1 + 1 + 2 = 4 words.
// Changing a conversion's width here means changing the calls too, or the decoder reads the
// following words out of step.
inline constexpr const char* kZvlFormatTexts[] = {
#define ZVL_FORMAT_TEXT(id, text) text,
    ZVL_FORMATS(ZVL_FORMAT_TEXT)
#undef ZVL_FORMAT_TEXT
};

// Offset of the table's first string (the empty one the filler names).
inline constexpr uint32_t kZvlFormatBase = 0x131E;
// The ring's filler word: no argument, the empty string.
inline constexpr uint32_t kZvlFillerWord = kZvlFormatBase;

// Counts the bytes before the terminating NUL with a plain loop, because std::strlen is not usable
// in constant expressions by the standard, and the static_asserts at the end need this at compile
// time. The string must be non-null and terminated. Conversions count as they are spelt, not as
// they print: "Ping %d" is 7 bytes whatever number is logged, and an escape such as \n is one
// byte.
constexpr size_t zvl_text_length(const char* s) {
  // n is both the index being tested and the number of bytes already passed, so a string that
  // starts with its NUL gives 0 without entering the loop.
  size_t n = 0;
  while (s[n] != 0) ++n;
  // n now stands on the NUL, which is not counted. A caller that needs the space a string takes in
  // the table has to add 1 itself, as zvl_format_offset does.
  return n;
}

// Each string follows the previous one and its terminating NUL.
constexpr uint32_t zvl_format_offset(ZvlFormat f) {
  // The sum starts at the table's base, not at 0, so the result is ready to go into a header word
  // with nothing added later. For id 0 the loop does not run and the base itself is returned; the
  // first static_assert below relies on this.
  uint32_t offset = kZvlFormatBase;
  // Adds the texts before f and leaves out f's own, which gives the place where f starts. The + 1
  // is the NUL: FindFailed's text has 35 bytes, so SetPropertyTrace starts 36 above it. f must not
  // exceed Count, since a larger value cast to ZvlFormat would read past the array. Each call
  // walks the earlier texts byte by byte, so for an id known only at run time the cost grows with
  // its place in the list.
  for (uint32_t i = 0; i < static_cast<uint32_t>(f); ++i)
    offset += static_cast<uint32_t>(zvl_text_length(kZvlFormatTexts[i]) + 1);
  // Offsets rise strictly with the id, because even an empty text adds its NUL, so no two formats
  // share one. The offset fills the low 24 bits of a header word under the count of argument
  // words: a FindFailed record with two 32-bit arguments has the header 2 << 24 | offset. For
  // Count the result is the first offset after the last text's NUL, the end of the table.
  return offset;
}

// The text at an offset, or null when no format starts there.
constexpr const char* zvl_format_text(uint32_t offset) {
  // Stops before Count, because the end of the table is an offset where no text begins. Each pass
  // works out its offset again from the base, so the whole search costs about the square of the
  // table's size; that matters if it is called for many records in a row.
  for (uint32_t i = 0; i < static_cast<uint32_t>(ZvlFormat::Count); ++i) {
    // Only an exact start matches: FindFailed's offset finds its text, the same offset plus 1
    // falls inside that text and finds nothing. The first match is the only one, as offsets are
    // unique. The argument is the bare offset, so the count in the header's top 8 bits must be
    // masked off first (header & 0xFFFFFF); with a count of 2 left in, the value lies above every
    // offset in the table.
    if (zvl_format_offset(static_cast<ZvlFormat>(i)) == offset) return kZvlFormatTexts[i];
  }
  // Reached for a value below the base, inside a text or at or past the table's end, as can happen
  // when a record was written with a different list. Callers have to test for null before they use
  // the result as a string.
  return nullptr;
}

// Pins Empty to the first place in the list. An entry put before it would raise its offset by at
// least 1, and the build would stop here instead of leaving the filler word naming another
// message. The filler can equal a bare offset because its count of argument words is 0, which
// leaves the top 8 bits clear.
static_assert(zvl_format_offset(ZvlFormat::Empty) == kZvlFillerWord);
// Testing the end of the table is enough for each entry, since offsets only rise towards it. An
// offset of 1 << 24 (16777216) or more would run into the bits that hold the count of argument
// words, and a decoder would then take the wrong number of words for that record and lose its
// place in those that follow.
static_assert(zvl_format_offset(ZvlFormat::Count) < (1u << 24), "offsets fit the header's 24 bits");
