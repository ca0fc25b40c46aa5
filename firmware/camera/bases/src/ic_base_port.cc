// The capture calls of the channel controller and the flow graph: each goes
// to the port installed, which answers it or passes it on.
#include "camera/ic_base.h"

namespace {
CICBasePort* gPort = nullptr;
// Installed when no port is: it answers nothing.
CICBasePort gNone;
}  // namespace

CICBasePort* CICBase::PortSet(CICBasePort* port) {
  CICBasePort* const previous = gPort;
  gPort = port;
  return previous;
}

CICBasePort* CICBase::Port() { return gPort ? gPort : &gNone; }

int CICBase::HwInfoGet(unsigned long channel, sCICHwInfo* info, bool refresh) {
  return Port()->HwInfoGet(channel, info, refresh);
}
int CICBase::ConfigurationSet(unsigned long channel, unsigned int config, bool apply) {
  return Port()->ConfigurationSet(channel, config, apply);
}
int CICBase::ConfigurationGet(unsigned long channel, int config, sCICConfigurationGet* out, int context) {
  return Port()->ConfigurationGet(channel, config, out, context);
}
int CICBase::CaptureConfig(unsigned long channel, uint16_t width, uint16_t height, sBTRect const* crop,
                           uint16_t outWidth, uint16_t outHeight, bool apply) {
  return Port()->CaptureConfig(channel, width, height, crop, outWidth, outHeight, apply);
}
int CICBase::QudraFullResCaptureEnable(unsigned long channel, int mode) {
  return Port()->QudraFullResCaptureEnable(channel, mode);
}
int CICBase::InitExposureTimeSet(unsigned long channel, unsigned int microseconds, bool apply) {
  return Port()->InitExposureTimeSet(channel, microseconds, apply);
}
int CICBase::HighFPSAFConfig(unsigned long channel, bool on) { return Port()->HighFPSAFConfig(channel, on); }
int CICBase::FocusConfigGet(unsigned long channel, sCICFocusConfig* config) {
  return Port()->FocusConfigGet(channel, config);
}
int CICBase::FocusSoftLandingConfigSet(unsigned long channel, sCICFocusSoftLandingConfig const* config) {
  return Port()->FocusSoftLandingConfigSet(channel, config);
}
int CICBase::FocusSoftLandingConfigGet(unsigned long channel, sCICFocusSoftLandingConfig* config) {
  return Port()->FocusSoftLandingConfigGet(channel, config);
}
int CICBase::HighFPSAFRestoreAEEnable(unsigned long channel, bool restore) {
  return Port()->HighFPSAFRestoreAEEnable(channel, restore);
}
int CICBase::NativeFocusLimitsSet(unsigned long channel, uint16_t lower, uint16_t upper, bool apply) {
  return Port()->NativeFocusLimitsSet(channel, lower, upper, apply);
}
int CICBase::Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count, uint32_t* out,
                  unsigned outCount, uint8_t const* block, uint32_t blockSize) {
  return Port()->Call(channel, operation, args, count, out, outCount, block, blockSize);
}
int CICBase::LSCTableSourceSet(unsigned long channel, uint8_t source) {
  return Port()->LSCTableSourceSet(channel, source);
}
int CICBase::DistortionDataGet(unsigned long channel, uint8_t* calibration, uint8_t* parameters, uint8_t* extended) {
  return Port()->DistortionDataGet(channel, calibration, parameters, extended);
}
int CICBase::PowerSupplyInfoGet(unsigned long channel, sCICPowerSupplyInfo* info) {
  return Port()->PowerSupplyInfoGet(channel, info);
}
int CICBase::ProjectorTemperatureGet(unsigned long channel, float temperatures[7]) {
  return Port()->ProjectorTemperatureGet(channel, temperatures);
}
int CICBase::PreviewScalerSet(unsigned long channel, uint8_t scaler) {
  return Port()->PreviewScalerSet(channel, scaler);
}
int CICBase::StreamingModeSet(unsigned long channel, int mode, bool apply) {
  return Port()->StreamingModeSet(channel, mode, apply);
}
int CICBase::ProcWindowSizeSet(unsigned long channel, int window, sBTRect const* rect, sRectSize const* size) {
  return Port()->ProcWindowSizeSet(channel, window, rect, size);
}
int CICBase::SetfileInfoSet(unsigned long channel, uint32_t a, uint32_t b) {
  return Port()->SetfileInfoSet(channel, a, b);
}
int CICBase::PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) {
  return Port()->PropertyWrite(channel, property, value);
}
int CICBase::PropertyRead(unsigned long channel, uint32_t property, uint32_t* value) {
  return Port()->PropertyRead(channel, property, value);
}
int CICBase::SensorInfoGet(unsigned long channel, sCICSensorInfo* info) { return Port()->SensorInfoGet(channel, info); }
int CICBase::InfoGet(unsigned long channel, sCICInfo* info) { return Port()->InfoGet(channel, info); }
int CICBase::ConfigurationCurrentGet(unsigned long channel, unsigned int* config) {
  return Port()->ConfigurationCurrentGet(channel, config);
}
int CICBase::RegisterBankOpModeSet(unsigned long channel, int mode) {
  return Port()->RegisterBankOpModeSet(channel, mode);
}
int CICBase::StreamingStart(unsigned long channel) { return Port()->StreamingStart(channel); }
int CICBase::CaptureStart(unsigned long channel) { return Port()->CaptureStart(channel); }
int CICBase::PostStreamingStart(unsigned long channel) { return Port()->PostStreamingStart(channel); }
int CICBase::CaptureStop(unsigned long channel, int timeout) { return Port()->CaptureStop(channel, timeout); }
uint32_t CICBase::FrameTimeGet(unsigned long channel) { return Port()->FrameTimeGet(channel); }
int CICBase::SensorDataRateGet(unsigned long channel, uint64_t* rate) { return Port()->SensorDataRateGet(channel, rate); }
int CICBase::SensorBinningModeSupportGet(unsigned long channel, unsigned int config) {
  return Port()->SensorBinningModeSupportGet(channel, config);
}
int CICBase::ISOBaseGet(unsigned long channel, unsigned int config) { return Port()->ISOBaseGet(channel, config); }
int CICBase::ErrorCountGet(unsigned long channel, uint16_t source, uint32_t* count) {
  return Port()->ErrorCountGet(channel, source, count);
}
int CICBase::DeviceNVMGet(unsigned long channel, uint32_t device, uint8_t* data, uint32_t capacity, uint32_t* length) {
  return Port()->DeviceNVMGet(channel, device, data, capacity, length);
}
int CICBase::DeviceNVMReload(unsigned long channel, uint32_t device, uint64_t a, uint64_t b) {
  return Port()->DeviceNVMReload(channel, device, a, b);
}
int CICBase::ISOChareterizationSet(unsigned long channel, uint32_t index, uint32_t a, uint32_t b) {
  return Port()->ISOChareterizationSet(channel, index, a, b);
}
uint32_t CICBase::MetaDataSizeGet(unsigned long channel) { return Port()->MetaDataSizeGet(channel); }
bool CICBase::DevAccessAllowed(unsigned long channel, uint32_t address) {
  return Port()->DevAccessAllowed(channel, address);
}
int CICBase::CameraAlignmentCalSet(unsigned long channel, uint8_t const* data, uint32_t size) {
  return Port()->CameraAlignmentCalSet(channel, data, size);
}
int CICBase::CameraOisVideoExtendedStroke(unsigned long channel, bool on) {
  return Port()->CameraOisVideoExtendedStroke(channel, on);
}
int CICBase::ProjectorCalCurrentSet(unsigned long channel, uint16_t current) {
  return Port()->ProjectorCalCurrentSet(channel, current);
}
int CICBase::ProjectorSerialNumSet(unsigned long channel, int index, uint8_t const* data, uint32_t size) {
  return Port()->ProjectorSerialNumSet(channel, index, data, size);
}
int CICBase::LEDPerModuleCalibDataSet(unsigned long channel, uint8_t const* data, uint32_t size) {
  return Port()->LEDPerModuleCalibDataSet(channel, data, size);
}
int CICBase::ManualFrameRateSet(unsigned long channel, uint16_t rate, int mode, bool apply) {
  return Port()->ManualFrameRateSet(channel, rate, mode, apply);
}
int CICBase::TestPatternConfig(unsigned long channel, uint16_t a, uint16_t pattern, bool apply) {
  return Port()->TestPatternConfig(channel, a, pattern, apply);
}
int CICBase::WarmStartupSet(unsigned long channel, bool on, bool apply) {
  return Port()->WarmStartupSet(channel, on, apply);
}
int CICBase::SensorCustomSettingsSet(unsigned long channel, uint16_t count, uint8_t const* addresses,
                                     uint8_t const* values) {
  return Port()->SensorCustomSettingsSet(channel, count, addresses, values);
}
int CICBase::SensorTemperatureGet(unsigned long channel, int16_t* temperature) {
  return Port()->SensorTemperatureGet(channel, temperature);
}
int CICBase::SensorPerModuleLSCInfoGet(unsigned long channel, uint8_t* columns, uint8_t* rows, uint16_t* size) {
  return Port()->SensorPerModuleLSCInfoGet(channel, columns, rows, size);
}
int CICBase::SensorPerModuleLSCGet(unsigned long channel, uint8_t* valid, uint8_t* data, float* x, float* y) {
  return Port()->SensorPerModuleLSCGet(channel, valid, data, x, y);
}
int CICBase::SensorBLCUpdateSuspend(unsigned long channel) { return Port()->SensorBLCUpdateSuspend(channel); }
int CICBase::SensorBLCUpdateResume(unsigned long channel) { return Port()->SensorBLCUpdateResume(channel); }
int CICBase::SensorInstall(unsigned long channel, uint32_t sensor) { return Port()->SensorInstall(channel, sensor); }
int CICBase::SensorHdrRatioSet(unsigned long channel, uint16_t ratio) {
  return Port()->SensorHdrRatioSet(channel, ratio);
}
int CICBase::SensorBinningModeSet(unsigned long channel, uint32_t type) {
  return Port()->SensorBinningModeSet(channel, type);
}
int CICBase::SensorEnableSideband(unsigned long channel, uint8_t value, int mode) {
  return Port()->SensorEnableSideband(channel, value, mode);
}
int CICBase::CreateNewConfig(unsigned long channel, uint8_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e) {
  return Port()->CreateNewConfig(channel, a, b, c, d, e);
}
int CICBase::DynamicBLCEnable(unsigned long channel, bool on) { return Port()->DynamicBLCEnable(channel, on); }
int CICBase::DynamicBLCConfig(unsigned long channel, bool on, uint8_t setting) {
  return Port()->DynamicBLCConfig(channel, on, setting);
}
int CICBase::SensorBLCReadEnable(unsigned long channel, bool on) { return Port()->SensorBLCReadEnable(channel, on); }
int CICBase::SensorPowerOnCmd(unsigned long channel) { return Port()->SensorPowerOnCmd(channel); }
int CICBase::SensorPowerOffCmd(unsigned long channel) { return Port()->SensorPowerOffCmd(channel); }
int CICBase::SensorDefectTableGet(unsigned long channel, uint32_t selector, uint32_t* count, uint8_t* list,
                                  uint32_t capacity) {
  return Port()->SensorDefectTableGet(channel, selector, count, list, capacity);
}
int CICBase::SensorHsOutputLevelSet(unsigned long channel, uint16_t level) {
  return Port()->SensorHsOutputLevelSet(channel, level);
}
int CICBase::SensorPublicKey(unsigned long channel, bool read, uint8_t* key, uint32_t* keyLength, uint64_t value,
                             uint8_t* extra, uint32_t extraLength) {
  return Port()->SensorPublicKey(channel, read, key, keyLength, value, extra, extraLength);
}
int CICBase::SensorFPDCGet(unsigned long channel, uint8_t* record, uint32_t length) {
  return Port()->SensorFPDCGet(channel, record, length);
}
int CICBase::SensorStreamingStandby(unsigned long channel, uint8_t on) {
  return Port()->SensorStreamingStandby(channel, on);
}
int CICBase::WaitDeviceReady(unsigned long channel, uint32_t device) {
  return Port()->WaitDeviceReady(channel, device);
}
int CICBase::InitFrameRateSet(unsigned long channel, uint32_t rate) { return Port()->InitFrameRateSet(channel, rate); }
int CICBase::ManualAnalogGainSet(unsigned long channel, uint16_t gain, bool apply) {
  return Port()->ManualAnalogGainSet(channel, gain, apply);
}
int CICBase::ManualSensorDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) {
  return Port()->ManualSensorDigitalGainSet(channel, gain, apply);
}
int CICBase::ManualDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) {
  return Port()->ManualDigitalGainSet(channel, gain, apply);
}
int CICBase::ManualExposureTimeSet(unsigned long channel, uint32_t microseconds, bool apply) {
  return Port()->ManualExposureTimeSet(channel, microseconds, apply);
}
int CICBase::ManualExposureGainSet(unsigned long channel, uint32_t microseconds, uint16_t analog, uint16_t isp,
                                   uint16_t digital, uint32_t rate, uint32_t tag, bool apply) {
  return Port()->ManualExposureGainSet(channel, microseconds, analog, isp, digital, rate, tag, apply);
}
int CICBase::DoFlash(unsigned long channel, sCICFlashParam const* flash) { return Port()->DoFlash(channel, flash); }
int CICBase::SensorFrequencyGet(unsigned long channel, char const* operation, uint32_t index, uint64_t* value) {
  return Port()->SensorFrequencyGet(channel, operation, index, value);
}
int CICBase::SensorFrequencySet(unsigned long channel, char const* operation, uint32_t value) {
  return Port()->SensorFrequencySet(channel, operation, value);
}
int CICBase::SensorCurrentAgileFreqArraySet(unsigned long channel, uint8_t const* record, uint32_t length) {
  return Port()->SensorCurrentAgileFreqArraySet(channel, record, length);
}
int CICBase::CaptureNow(unsigned long channel, uint32_t options) { return Port()->CaptureNow(channel, options); }
int CICBase::CapturePrepare(unsigned long channel, int mode) { return Port()->CapturePrepare(channel, mode); }
int CICBase::QuadraFullResCaptureConfig(unsigned long channel, bool on) {
  return Port()->QuadraFullResCaptureConfig(channel, on);
}
int CICBase::MetaDataNVMEnable(unsigned long channel, bool on) { return Port()->MetaDataNVMEnable(channel, on); }
int CICBase::ReplaySifDMAEn(unsigned long channel, bool on) { return Port()->ReplaySifDMAEn(channel, on); }
int CICBase::Replay(unsigned long channel, char const* name, uint32_t a, bool loopBack, uint32_t option,
                    char const* second, class CBuffer* raw, class CBuffer* metadata) {
  return Port()->Replay(channel, name, a, loopBack, option, second, raw, metadata);
}
int CICBase::ReplayPixelFormatGet(unsigned long channel, uint8_t* format, uint8_t* pack, uint8_t* compression,
                                  uint8_t* companding) {
  return Port()->ReplayPixelFormatGet(channel, format, pack, compression, companding);
}
int CICBase::SensorInterfaceConfig(unsigned long channel, uint8_t format, uint8_t pack, uint8_t compression,
                                   uint8_t companding) {
  return Port()->SensorInterfaceConfig(channel, format, pack, compression, companding);
}

int CICBasePort::HwInfoGet(unsigned long channel, sCICHwInfo* info, bool refresh) {
  return next ? next->HwInfoGet(channel, info, refresh) : NoNext("HwInfoGet");
}
int CICBasePort::ConfigurationSet(unsigned long channel, unsigned int config, bool apply) {
  return next ? next->ConfigurationSet(channel, config, apply) : NoNext("ConfigurationSet");
}
int CICBasePort::ConfigurationGet(unsigned long channel, int config, sCICConfigurationGet* out, int context) {
  return next ? next->ConfigurationGet(channel, config, out, context) : NoNext("ConfigurationGet");
}
int CICBasePort::CaptureConfig(unsigned long channel, uint16_t width, uint16_t height, sBTRect const* crop,
                               uint16_t outWidth, uint16_t outHeight, bool apply) {
  return next ? next->CaptureConfig(channel, width, height, crop, outWidth, outHeight, apply) : NoNext("CaptureConfig");
}
int CICBasePort::QudraFullResCaptureEnable(unsigned long channel, int mode) {
  return next ? next->QudraFullResCaptureEnable(channel, mode) : NoNext("QudraFullResCaptureEnable");
}
int CICBasePort::InitExposureTimeSet(unsigned long channel, unsigned int microseconds, bool apply) {
  return next ? next->InitExposureTimeSet(channel, microseconds, apply) : NoNext("InitExposureTimeSet");
}
int CICBasePort::HighFPSAFConfig(unsigned long channel, bool on) {
  return next ? next->HighFPSAFConfig(channel, on) : NoNext("HighFPSAFConfig");
}
int CICBasePort::FocusConfigGet(unsigned long channel, sCICFocusConfig* config) {
  return next ? next->FocusConfigGet(channel, config) : NoNext("FocusConfigGet");
}
int CICBasePort::FocusSoftLandingConfigSet(unsigned long channel, sCICFocusSoftLandingConfig const* config) {
  return next ? next->FocusSoftLandingConfigSet(channel, config) : NoNext("FocusSoftLandingConfigSet");
}
int CICBasePort::FocusSoftLandingConfigGet(unsigned long channel, sCICFocusSoftLandingConfig* config) {
  return next ? next->FocusSoftLandingConfigGet(channel, config) : NoNext("FocusSoftLandingConfigGet");
}
int CICBasePort::HighFPSAFRestoreAEEnable(unsigned long channel, bool restore) {
  return next ? next->HighFPSAFRestoreAEEnable(channel, restore) : NoNext("HighFPSAFRestoreAEEnable");
}
int CICBasePort::NativeFocusLimitsSet(unsigned long channel, uint16_t lower, uint16_t upper, bool apply) {
  return next ? next->NativeFocusLimitsSet(channel, lower, upper, apply) : NoNext("NativeFocusLimitsSet");
}
int CICBasePort::Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count, uint32_t* out,
                      unsigned outCount, uint8_t const* block, uint32_t blockSize) {
  return next ? next->Call(channel, operation, args, count, out, outCount, block, blockSize) : NoNext(operation ? operation : "Call");
}
int CICBasePort::LSCTableSourceSet(unsigned long channel, uint8_t source) {
  return next ? next->LSCTableSourceSet(channel, source) : NoNext("LSCTableSourceSet");
}
int CICBasePort::DistortionDataGet(unsigned long channel, uint8_t* calibration, uint8_t* parameters,
                                   uint8_t* extended) {
  return next ? next->DistortionDataGet(channel, calibration, parameters, extended) : NoNext("DistortionDataGet");
}
int CICBasePort::PowerSupplyInfoGet(unsigned long channel, sCICPowerSupplyInfo* info) {
  return next ? next->PowerSupplyInfoGet(channel, info) : NoNext("PowerSupplyInfoGet");
}
int CICBasePort::ProjectorTemperatureGet(unsigned long channel, float temperatures[7]) {
  return next ? next->ProjectorTemperatureGet(channel, temperatures) : NoNext("ProjectorTemperatureGet");
}
int CICBasePort::PreviewScalerSet(unsigned long channel, uint8_t scaler) {
  return next ? next->PreviewScalerSet(channel, scaler) : NoNext("PreviewScalerSet");
}
int CICBasePort::StreamingModeSet(unsigned long channel, int mode, bool apply) {
  return next ? next->StreamingModeSet(channel, mode, apply) : NoNext("StreamingModeSet");
}
int CICBasePort::ProcWindowSizeSet(unsigned long channel, int window, sBTRect const* rect, sRectSize const* size) {
  return next ? next->ProcWindowSizeSet(channel, window, rect, size) : NoNext("ProcWindowSizeSet");
}
int CICBasePort::SetfileInfoSet(unsigned long channel, uint32_t a, uint32_t b) {
  return next ? next->SetfileInfoSet(channel, a, b) : NoNext("SetfileInfoSet");
}
int CICBasePort::PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) {
  return next ? next->PropertyWrite(channel, property, value) : NoNext("PropertyWrite");
}
int CICBasePort::PropertyRead(unsigned long channel, uint32_t property, uint32_t* value) {
  return next ? next->PropertyRead(channel, property, value) : NoNext("PropertyRead");
}
int CICBasePort::SensorInfoGet(unsigned long channel, sCICSensorInfo* info) {
  return next ? next->SensorInfoGet(channel, info) : NoNext("SensorInfoGet");
}
int CICBasePort::InfoGet(unsigned long channel, sCICInfo* info) {
  return next ? next->InfoGet(channel, info) : NoNext("InfoGet");
}
int CICBasePort::ConfigurationCurrentGet(unsigned long channel, unsigned int* config) {
  return next ? next->ConfigurationCurrentGet(channel, config) : NoNext("ConfigurationCurrentGet");
}
int CICBasePort::RegisterBankOpModeSet(unsigned long channel, int mode) {
  return next ? next->RegisterBankOpModeSet(channel, mode) : NoNext("RegisterBankOpModeSet");
}
int CICBasePort::StreamingStart(unsigned long channel) { return next ? next->StreamingStart(channel) : NoNext("StreamingStart"); }
int CICBasePort::CaptureStart(unsigned long channel) { return next ? next->CaptureStart(channel) : NoNext("CaptureStart"); }
int CICBasePort::PostStreamingStart(unsigned long channel) {
  return next ? next->PostStreamingStart(channel) : NoNext("PostStreamingStart");
}
int CICBasePort::CaptureStop(unsigned long channel, int timeout) {
  return next ? next->CaptureStop(channel, timeout) : NoNext("CaptureStop");
}
uint32_t CICBasePort::FrameTimeGet(unsigned long channel) { return next ? next->FrameTimeGet(channel) : NoNextValue("FrameTimeGet"); }
int CICBasePort::SensorDataRateGet(unsigned long channel, uint64_t* rate) {
  return next ? next->SensorDataRateGet(channel, rate) : NoNext("SensorDataRateGet");
}
int CICBasePort::SensorBinningModeSupportGet(unsigned long channel, unsigned int config) {
  return next ? next->SensorBinningModeSupportGet(channel, config) : NoNext("SensorBinningModeSupportGet");
}
int CICBasePort::ISOBaseGet(unsigned long channel, unsigned int config) {
  return next ? next->ISOBaseGet(channel, config) : NoNext("ISOBaseGet");
}
int CICBasePort::ErrorCountGet(unsigned long channel, uint16_t source, uint32_t* count) {
  return next ? next->ErrorCountGet(channel, source, count) : NoNext("ErrorCountGet");
}
int CICBasePort::DeviceNVMGet(unsigned long channel, uint32_t device, uint8_t* data, uint32_t capacity,
                              uint32_t* length) {
  return next ? next->DeviceNVMGet(channel, device, data, capacity, length) : NoNext("DeviceNVMGet");
}
int CICBasePort::DeviceNVMReload(unsigned long channel, uint32_t device, uint64_t a, uint64_t b) {
  return next ? next->DeviceNVMReload(channel, device, a, b) : NoNext("DeviceNVMReload");
}
int CICBasePort::ISOChareterizationSet(unsigned long channel, uint32_t index, uint32_t a, uint32_t b) {
  return next ? next->ISOChareterizationSet(channel, index, a, b) : NoNext("ISOChareterizationSet");
}
uint32_t CICBasePort::MetaDataSizeGet(unsigned long channel) { return next ? next->MetaDataSizeGet(channel) : NoNextValue("MetaDataSizeGet"); }
bool CICBasePort::DevAccessAllowed(unsigned long channel, uint32_t address) {
  return next ? next->DevAccessAllowed(channel, address) : NoNext("DevAccessAllowed") == 0;
}
int CICBasePort::CameraAlignmentCalSet(unsigned long channel, uint8_t const* data, uint32_t size) {
  return next ? next->CameraAlignmentCalSet(channel, data, size) : NoNext("CameraAlignmentCalSet");
}
int CICBasePort::CameraOisVideoExtendedStroke(unsigned long channel, bool on) {
  return next ? next->CameraOisVideoExtendedStroke(channel, on) : NoNext("CameraOisVideoExtendedStroke");
}
int CICBasePort::ProjectorCalCurrentSet(unsigned long channel, uint16_t current) {
  return next ? next->ProjectorCalCurrentSet(channel, current) : NoNext("ProjectorCalCurrentSet");
}
int CICBasePort::ProjectorSerialNumSet(unsigned long channel, int index, uint8_t const* data, uint32_t size) {
  return next ? next->ProjectorSerialNumSet(channel, index, data, size) : NoNext("ProjectorSerialNumSet");
}
int CICBasePort::LEDPerModuleCalibDataSet(unsigned long channel, uint8_t const* data, uint32_t size) {
  return next ? next->LEDPerModuleCalibDataSet(channel, data, size) : NoNext("LEDPerModuleCalibDataSet");
}
int CICBasePort::ManualFrameRateSet(unsigned long channel, uint16_t rate, int mode, bool apply) {
  return next ? next->ManualFrameRateSet(channel, rate, mode, apply) : NoNext("ManualFrameRateSet");
}
int CICBasePort::TestPatternConfig(unsigned long channel, uint16_t a, uint16_t pattern, bool apply) {
  return next ? next->TestPatternConfig(channel, a, pattern, apply) : NoNext("TestPatternConfig");
}
int CICBasePort::WarmStartupSet(unsigned long channel, bool on, bool apply) {
  return next ? next->WarmStartupSet(channel, on, apply) : NoNext("WarmStartupSet");
}
int CICBasePort::SensorCustomSettingsSet(unsigned long channel, uint16_t count, uint8_t const* addresses,
                                         uint8_t const* values) {
  return next ? next->SensorCustomSettingsSet(channel, count, addresses, values) : NoNext("SensorCustomSettingsSet");
}
int CICBasePort::SensorTemperatureGet(unsigned long channel, int16_t* temperature) {
  return next ? next->SensorTemperatureGet(channel, temperature) : NoNext("SensorTemperatureGet");
}
int CICBasePort::SensorPerModuleLSCInfoGet(unsigned long channel, uint8_t* columns, uint8_t* rows, uint16_t* size) {
  return next ? next->SensorPerModuleLSCInfoGet(channel, columns, rows, size) : NoNext("SensorPerModuleLSCInfoGet");
}
int CICBasePort::SensorPerModuleLSCGet(unsigned long channel, uint8_t* valid, uint8_t* data, float* x, float* y) {
  return next ? next->SensorPerModuleLSCGet(channel, valid, data, x, y) : NoNext("SensorPerModuleLSCGet");
}
int CICBasePort::SensorBLCUpdateSuspend(unsigned long channel) {
  return next ? next->SensorBLCUpdateSuspend(channel) : NoNext("SensorBLCUpdateSuspend");
}
int CICBasePort::SensorBLCUpdateResume(unsigned long channel) {
  return next ? next->SensorBLCUpdateResume(channel) : NoNext("SensorBLCUpdateResume");
}
int CICBasePort::SensorInstall(unsigned long channel, uint32_t sensor) {
  return next ? next->SensorInstall(channel, sensor) : NoNext("SensorInstall");
}
int CICBasePort::SensorHdrRatioSet(unsigned long channel, uint16_t ratio) {
  return next ? next->SensorHdrRatioSet(channel, ratio) : NoNext("SensorHdrRatioSet");
}
int CICBasePort::SensorBinningModeSet(unsigned long channel, uint32_t type) {
  return next ? next->SensorBinningModeSet(channel, type) : NoNext("SensorBinningModeSet");
}
int CICBasePort::SensorEnableSideband(unsigned long channel, uint8_t value, int mode) {
  return next ? next->SensorEnableSideband(channel, value, mode) : NoNext("SensorEnableSideband");
}
int CICBasePort::CreateNewConfig(unsigned long channel, uint8_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e) {
  return next ? next->CreateNewConfig(channel, a, b, c, d, e) : NoNext("CreateNewConfig");
}
int CICBasePort::DynamicBLCEnable(unsigned long channel, bool on) {
  return next ? next->DynamicBLCEnable(channel, on) : NoNext("DynamicBLCEnable");
}
int CICBasePort::DynamicBLCConfig(unsigned long channel, bool on, uint8_t setting) {
  return next ? next->DynamicBLCConfig(channel, on, setting) : NoNext("DynamicBLCConfig");
}
int CICBasePort::SensorBLCReadEnable(unsigned long channel, bool on) {
  return next ? next->SensorBLCReadEnable(channel, on) : NoNext("SensorBLCReadEnable");
}
int CICBasePort::SensorPowerOnCmd(unsigned long channel) { return next ? next->SensorPowerOnCmd(channel) : NoNext("SensorPowerOnCmd"); }
int CICBasePort::SensorPowerOffCmd(unsigned long channel) { return next ? next->SensorPowerOffCmd(channel) : NoNext("SensorPowerOffCmd"); }
int CICBasePort::SensorDefectTableGet(unsigned long channel, uint32_t selector, uint32_t* count, uint8_t* list,
                                      uint32_t capacity) {
  return next ? next->SensorDefectTableGet(channel, selector, count, list, capacity) : NoNext("SensorDefectTableGet");
}
int CICBasePort::SensorHsOutputLevelSet(unsigned long channel, uint16_t level) {
  return next ? next->SensorHsOutputLevelSet(channel, level) : NoNext("SensorHsOutputLevelSet");
}
int CICBasePort::SensorPublicKey(unsigned long channel, bool read, uint8_t* key, uint32_t* keyLength, uint64_t value,
                                 uint8_t* extra, uint32_t extraLength) {
  return next ? next->SensorPublicKey(channel, read, key, keyLength, value, extra, extraLength) : NoNext("SensorPublicKey");
}
int CICBasePort::SensorFPDCGet(unsigned long channel, uint8_t* record, uint32_t length) {
  return next ? next->SensorFPDCGet(channel, record, length) : NoNext("SensorFPDCGet");
}
int CICBasePort::SensorStreamingStandby(unsigned long channel, uint8_t on) {
  return next ? next->SensorStreamingStandby(channel, on) : NoNext("SensorStreamingStandby");
}
int CICBasePort::WaitDeviceReady(unsigned long channel, uint32_t device) {
  return next ? next->WaitDeviceReady(channel, device) : NoNext("WaitDeviceReady");
}
int CICBasePort::InitFrameRateSet(unsigned long channel, uint32_t rate) {
  return next ? next->InitFrameRateSet(channel, rate) : NoNext("InitFrameRateSet");
}
int CICBasePort::ManualAnalogGainSet(unsigned long channel, uint16_t gain, bool apply) {
  return next ? next->ManualAnalogGainSet(channel, gain, apply) : NoNext("ManualAnalogGainSet");
}
int CICBasePort::ManualSensorDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) {
  return next ? next->ManualSensorDigitalGainSet(channel, gain, apply) : NoNext("ManualSensorDigitalGainSet");
}
int CICBasePort::ManualDigitalGainSet(unsigned long channel, uint16_t gain, bool apply) {
  return next ? next->ManualDigitalGainSet(channel, gain, apply) : NoNext("ManualDigitalGainSet");
}
int CICBasePort::ManualExposureTimeSet(unsigned long channel, uint32_t microseconds, bool apply) {
  return next ? next->ManualExposureTimeSet(channel, microseconds, apply) : NoNext("ManualExposureTimeSet");
}
int CICBasePort::ManualExposureGainSet(unsigned long channel, uint32_t microseconds, uint16_t analog, uint16_t isp,
                                       uint16_t digital, uint32_t rate, uint32_t tag, bool apply) {
  return next ? next->ManualExposureGainSet(channel, microseconds, analog, isp, digital, rate, tag, apply) : NoNext("ManualExposureGainSet");
}
int CICBasePort::DoFlash(unsigned long channel, sCICFlashParam const* flash) {
  return next ? next->DoFlash(channel, flash) : NoNext("DoFlash");
}
int CICBasePort::SensorFrequencyGet(unsigned long channel, char const* operation, uint32_t index, uint64_t* value) {
  return next ? next->SensorFrequencyGet(channel, operation, index, value) : NoNext("SensorFrequencyGet");
}
int CICBasePort::SensorFrequencySet(unsigned long channel, char const* operation, uint32_t value) {
  return next ? next->SensorFrequencySet(channel, operation, value) : NoNext("SensorFrequencySet");
}
int CICBasePort::SensorCurrentAgileFreqArraySet(unsigned long channel, uint8_t const* record, uint32_t length) {
  return next ? next->SensorCurrentAgileFreqArraySet(channel, record, length) : NoNext("SensorCurrentAgileFreqArraySet");
}
int CICBasePort::CaptureNow(unsigned long channel, uint32_t options) {
  return next ? next->CaptureNow(channel, options) : NoNext("CaptureNow");
}
int CICBasePort::CapturePrepare(unsigned long channel, int mode) {
  return next ? next->CapturePrepare(channel, mode) : NoNext("CapturePrepare");
}
int CICBasePort::QuadraFullResCaptureConfig(unsigned long channel, bool on) {
  return next ? next->QuadraFullResCaptureConfig(channel, on) : NoNext("QuadraFullResCaptureConfig");
}
int CICBasePort::MetaDataNVMEnable(unsigned long channel, bool on) {
  return next ? next->MetaDataNVMEnable(channel, on) : NoNext("MetaDataNVMEnable");
}
int CICBasePort::ReplaySifDMAEn(unsigned long channel, bool on) {
  return next ? next->ReplaySifDMAEn(channel, on) : NoNext("ReplaySifDMAEn");
}
int CICBasePort::Replay(unsigned long channel, char const* name, uint32_t a, bool loopBack, uint32_t option,
                        char const* second, class CBuffer* raw, class CBuffer* metadata) {
  return next ? next->Replay(channel, name, a, loopBack, option, second, raw, metadata) : NoNext("Replay");
}
int CICBasePort::ReplayPixelFormatGet(unsigned long channel, uint8_t* format, uint8_t* pack, uint8_t* compression,
                                      uint8_t* companding) {
  return next ? next->ReplayPixelFormatGet(channel, format, pack, compression, companding) : NoNext("ReplayPixelFormatGet");
}
int CICBasePort::SensorInterfaceConfig(unsigned long channel, uint8_t format, uint8_t pack, uint8_t compression,
                                       uint8_t companding) {
  return next ? next->SensorInterfaceConfig(channel, format, pack, compression, companding) : NoNext("SensorInterfaceConfig");
}
