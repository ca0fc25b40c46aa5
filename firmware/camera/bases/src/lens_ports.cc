// The lens controller port's operation names (camera/lens_ports.h), which
// the port's callers and its servers log each call by.
#include "camera/lens_ports.h"

char const* const kLCOpNames[kLCOpCount] = {
    "DynamicVoltageEnable", "DynamicVoltageMarginSet", "FocusPositionSet", "FocusGravityZOverride",
    "EnableAFRingingControlSet", "EnableAFRingingControlGet", "OisPositionSet", "OisPositionGet", "OisRunModeSet",
    "OisTemperatureGet", "OisRunModeGet", "OisActuatorSet", "OisBoostModeSet", "OisBoostModeGet", "OisEndstopGet",
    "OisActivePreviewLimit", "OisActuatorGet", "OisAFEOn", "ApsPositionSet", "ApsPositionGet", "ApsDistanceSet",
    "ApsDistanceGet", "ApsRunModeSet", "ApsRunModeGet", "ApsRunModeInUseGet", "ApsFocusOffsetOverwrite", "ApsGetEFL",
    "ApsActuatorSet", "ApsActuatorGet", "ApsRawOffset", "PWMModeSet", "AFSearchLimitsSet", "APSClampingModeSet",
    "APSClampingModeGet", "ApsAFEOn", "ApsOffsetCorrectionSchemeSet", "PflDacFitGet", "LensTemperatureGet", "Recover", "Suspend",
    "ApsFieldCalibration", "ApsFieldCalibrationSet", "VuskIdentCalibration", "VuskIdentCalibrationSet",
    "AfIdentCalibration", "AfIdentCalibrationSet", "ApsVuskIntrCalibration", "ApsVuskIntrCalibrationSet",
    "VuskEndStopCalibration", "VuskEndStopCalibrationSet", "ApsOffsetEstCalibrationGet",
    "ApsOffsetEstCalibrationSet", "ApsStartupCalibrationGet", "ApsReCalSet",
};
