// The lens controller and the camera power rails as the channel
// controller's commands call them.
//
// The lens controller (one for every channel; `CDSController::
// lensController`, null when the image has none) takes each operation by
// number with its integer arguments and answers up to four values, or
// fills / reads one calibration record whose bytes are the host's payload
// image. Every call waits until the lens controller has taken it and
// returns 0 or its status. The rails (`CDSController::rails`, null when
// the board has no power supply; the image sets one over its supply)
// switch a channel's lens-module rails for the calibrations that need
// them.
#pragma once

#include <cstdint>

enum eLCOp : uint8_t {
  kLCDynamicVoltageEnable,
  kLCDynamicVoltageMarginSet,
  kLCFocusPositionSet,
  kLCFocusGravityZOverride,
  kLCEnableAFRingingControlSet,
  kLCEnableAFRingingControlGet,
  kLCOisPositionSet,
  kLCOisPositionGet,
  kLCOisRunModeSet,
  kLCOisTemperatureGet,
  kLCOisRunModeGet,
  kLCOisActuatorSet,
  kLCOisBoostModeSet,
  kLCOisBoostModeGet,
  kLCOisEndstopGet,
  kLCOisActivePreviewLimit,
  kLCOisActuatorGet,
  kLCOisAFEOn,
  kLCApsPositionSet,
  kLCApsPositionGet,
  kLCApsDistanceSet,
  kLCApsDistanceGet,
  kLCApsRunModeSet,
  kLCApsRunModeGet,
  kLCApsRunModeInUseGet,
  kLCApsFocusOffsetOverwrite,
  kLCApsGetEFL,
  kLCApsActuatorSet,
  kLCApsActuatorGet,
  kLCApsRawOffset,
  kLCPWMModeSet,
  kLCAFSearchLimitsSet,
  kLCAPSClampingModeSet,
  kLCAPSClampingModeGet,
  kLCApsAFEOn,
  kLCApsOffsetCorrectionSchemeSet,
  kLCPflDacFitGet,
  kLCLensTemperatureGet,
  // The focus actuator brought back after its buffers came home idle.
  kLCRecover,
  // The channel's lens parked before the processor powers down.
  kLCSuspend,
  // Calibration records (`Record`).
  kLCApsFieldCalibration,
  kLCApsFieldCalibrationSet,
  kLCVuskIdentCalibration,
  kLCVuskIdentCalibrationSet,
  kLCAfIdentCalibration,
  kLCAfIdentCalibrationSet,
  kLCApsVuskIntrCalibration,
  kLCApsVuskIntrCalibrationSet,
  kLCVuskEndStopCalibration,
  kLCVuskEndStopCalibrationSet,
  kLCApsOffsetEstCalibrationGet,
  kLCApsOffsetEstCalibrationSet,
  kLCApsStartupCalibrationGet,
  // The host's recalibration record (`Record`: its bytes, read only).
  kLCApsReCalSet,
  kLCOpCount
};
// The operations' names ("OisRunModeSet", ...).
extern char const* const kLCOpNames[kLCOpCount];

class CLensControllerPort {
 public:
  static constexpr unsigned kMaxValues = 9;
  virtual ~CLensControllerPort() = default;
  virtual int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) = 0;
  // `count` arguments; up to `outCount` (at most kMaxValues) values back.
  virtual int Call(unsigned long channel, eLCOp op, int32_t const* args, unsigned count, uint32_t* out,
                   unsigned outCount) = 0;
  // A calibration record of `size` bytes: a getter fills it, a setter
  // reads it.
  virtual int Record(unsigned long channel, eLCOp op, uint8_t* record, uint32_t size) = 0;
  // A host metadata field of the channel's lens driver on or off (13 the
  // stabiliser's rows, 25 the focus servo's, 49-51 the statistics, 56 the
  // reduced rows; others ignored). Not waited for.
  virtual void HostMetaDataEnable(unsigned long channel, uint32_t field, bool on) = 0;
};

class CRailsPort {
 public:
  virtual ~CRailsPort() = default;
  virtual bool IsPowerOn(unsigned long channel, uint32_t rail) = 0;
  virtual int TurnOnPower(unsigned long channel, uint32_t rail) = 0;
  virtual int TurnOffPower(unsigned long channel, uint32_t rail) = 0;
};
