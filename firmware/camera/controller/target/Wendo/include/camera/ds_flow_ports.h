// The newest generation's controller ports over the image's own objects:
// the flow graph "Flow" (made and deleted on the controller's word), its
// channels' front-end statistics filters, the board configuration's ISP
// engine and the neural-accelerator client.
//
// "CImageFlow" operations go to the graph's operation of the same name
// with the arguments in order (a channel past the graph's last, or no
// graph, answers kFailed); a pool or pipe comes as its address. "CFEStat" operations are the statistics filter's
// commands on the channel named first (the filter's status; kFailed
// without a filter); a window or region travels as x, y, width, height and
// the apply flag last; the AE, AWB and AF window operations (set, switch,
// read), AFWindowsSet (the 272-byte window-set record by Send) and
// InputSizeConfig go through the channel's statistics configuration facade,
// to the algorithm control, the filter or both as the graph binds it (their
// statuses ORed); the focus filters' settings (AF2DFilterCoefSet and Get
// {channel, colour space, filter} with the nine s16 coefficients,
// AFHorzFiltCoefSet with its 16, AFHorzFiltEnableSet, SumModeSet and
// ThdSet) and ColorHistCapture (the next frame's 4096 u32 into the record
// received) are the filter's own. "CSystemConfiguratorWendo" makes and removes the ISP
// engine of the board's depth, "CNuvoClient" the client (when `nuvo` is
// set), "CSystemConfigurator" the board configuration's tunables
// (IspHPerfBlockInit {channel, front end 0, front end 1, dual}: the flags
// form's mode loaded into both pipes; LoadRawReprocessingTunables and
// UnloadRawReprocessingTunables {channel}: loading puts both pipes in the
// default mode; kFailed without a configuration), "CTunableManager" (there
// for channels 0-3 while the manager exists) InitRTDmaConfig {channel,
// disable}: the channel's real-time DMA reservations taken from the mode's
// defaults or given up, "CLSC" the channel's lens-shading filter's settings (kFailed
// without one; not its properties, which the channel controller writes
// to the filter itself), "CLTM" the channel's local tone mapping's set-up
// (InitParamsSet {channel, width, height, mode}, ParamsReset {channel,
// width, height}, UpdateSuspend and UpdateResume {channel, now},
// PropertyWrite {channel, id, value, time-out}: the filter's status,
// kFailed without one), "CToneCurve" the channel's tone curve's
// UpdateSuspend and UpdateResume {channel, now}, and PropertyWrite/PropertyRead {channel, id, value} of
// the face, attention, AI-camera and depth filters, the channel's vision
// resize (writes; its OutputFormatSet {channel, format} and OutputSizeSet
// {channel, width, height} too) and blur measure (a read answers the value; kFailed or 0
// without the filter); the depth filter's data files (GlimraSetRef,
// GlimraSetSpotDB, GlimraSetCalib: the host's load record by Send), its
// calibration (CalDataSet; CalDataGet replies into the record it is
// sent), output configuration (OutputConfig {channel, id, width,
// height, flags}) and out-of-bound depth switch (EnableOutOfBoundDepth
// {channel, on}); "CDPCVelmor" the channel's defect-pixel filter (kFailed
// without one): its value, count, threshold and maximum overrides and
// correction mode with the values in the filter's order (a value past its
// field's width refused, nothing posted), Start and Stop {channel};
// "CICBase" operations by name to the channel's capture (`CICBase::Call`:
// the arguments after the channel as words, a record as its block, a
// query's answer as words); "CFOD" the graph's finger-occlusion detector
// (Enable {channel, on}, EnableGet into one byte, SetSyncExposureRatio
// {the ratio's float bits}); "CVioProc" and "CVioProcWendo" the graph's
// visual-inertial odometry with the channel as its context (SetConfig
// {channel, type, size} with the list as the bytes sent, which must be
// `size`; SetParameters {channel, frame rate, threshold}; PropertyWrite;
// SetBlobSize, SetReserveSize, GetOutputSize (the size), SetEnable,
// isEnabled; kFailed without the filter, past the graph's channels or for
// what the filter refuses). "CAlgoControl" operations go to the graph's
// algorithm control for the channel named first (a channel past the
// graph's, or no control, answers kFailed), "CAlgoControlBayerProc",
// "CAlgoControlNoiClrProc" and "CAlgoControlBESProc" through the graph's
// proxy of that block to the same-named operation of the controls it maps
// the channel to (their statuses ORed; ComponentEnable with the proxy's
// component numbers): the arguments after the channel in the operation's
// order, a rectangle or the nine colour coefficients as the record sent
// (exactly its size), a query's reply into the record received
// (PropertyRead answers the value); a record of the wrong size, a reply
// that does not fit or a 16-bit value past 16 bits is refused (kFailed),
// nothing posted. OutputSizeSet also takes the controller's short form
// {channel, width, height, output}. The ports the channel commands reach a component through come as
// their address by `Receive(component, "Port")`: "CAFVelmor" and "CBlurM"
// the channel's focus filter and blur measure (channel first; 0 without
// one), "CLensController" the graph's lens controller, "CPowerSupply" the
// lens modules' rails on the board's power supply (none without one); the
// ports keep them for the graph's life. "CPowerSupply" TurnOnPower and
// TurnOffPower {channel, rail}, WaitHWReady and IsPowerOn {channel, rail}
// go to the board's power supply (kFailed without one). "CPDAF" is the
// graph's phase-detection filter (channels 0-3; kFailed without it or past
// them): isEnabled {channel} answers 1 or 0; PropertyWrite {channel, id,
// value} waits for the filter's status; PropertyRead {channel, id} by
// Receive answers the status with the stored value in a 4-byte record;
// focusNow {channel} sends the 44-byte focus-now record; setUserDefinedROI
// {channel, wait} the 16 AF windows (x, y, width, height as u16 in
// thousandths) and their 16 weights; setVisibleRect {channel, x, y, width,
// height, wait}; setMultiCamBehavior {behaviour}; SensorSetup {channel}
// configures the channel with the capture's sensor description of its
// configuration (nothing when the sensor has no phase-detect pixels); its
// port ("CPDAF" "Port") serves the channel commands. "CTuningParamService"
// is there for a channel (0-3) the image's tuning service holds a tuning
// object for: {channel, configuration} FlowTypeGet answers the third word
// of the object's ISP configuration block, BinningShiftsGet its first two
// (horizontal in bits 0-7, vertical in 8-15), SBSGet its side-by-side
// answer; ConnectionValueGet {channel, type} its EV-minus value and
// NoiseFilterKnobGet {channel} its default knob, MaxFesOriginGet
// {channel, configuration, sensor width, height, zoom} its crop limits
// (x | y << 16; 65535 each without tuning). AFStatConfigGet,
// StreamFlagsGet, SbsBlockGet and SbsDerivedGet answer 0 (a record of
// zeros), the controller's values without the service: the tuning gives
// no value for them. Any other component or operation is one this image has no object
// for: it is refused (kFailed) and a query's record is zeros; `Unserved`
// counts those calls. (The controller's CNoiseModel SensorNoiseModelSet
// {channel, sensor id, mode} with the 16-byte parameters reaches the noise
// model's slot of the channel; CDSControllerBase StatPixelOutputSrcConvert
// {host source} answers the statistics filter's source, the host's 1-9 less
// one (kFailed for any other); CDSControllerBase GetSensorConfigMode
// {channel, configuration} answers the channel's sensor configuration mode.)
#pragma once

#include <cstdint>

#include "camera/af_filter_port.h"
#include "camera/ds_ports.h"
#include "camera/lens_controller_port.h"
#include "camera/pdaf_filter_port.h"

class CAlgoControlFEStat;
class CBufferPoolDynamicManagerSynch;
class CDPCVelmor;
class CFEStatWendo;
class CImageFlowWendo;
class CNuvoClient;
class CSensorTuningParam;
class CVisionResizeFilterWendo;

class CDSFlowPorts : public CDSPorts {
 public:
  static constexpr uint64_t kFailed = 0xFFFFFFFFu;
  // The channels the tunable manager keeps real-time DMA reservations for.
  static constexpr unsigned long kTunableChannels = 4;

  // Ports that make the graph on "CImageFlow" Create with the pool
  // manager given (its host-lent pools' manager).
  explicit CDSFlowPorts(CBufferPoolDynamicManagerSynch* pools, bool nuvo = false);
  ~CDSFlowPorts() override;
  CDSFlowPorts(CDSFlowPorts const&) = delete;
  CDSFlowPorts& operator=(CDSFlowPorts const&) = delete;

  uint64_t Call(char const* component, char const* operation, std::initializer_list<uint64_t> args) override;
  uint64_t Send(char const* component, char const* operation, std::initializer_list<uint64_t> args, void const* data,
                uint32_t size) override;
  uint64_t Receive(char const* component, char const* operation, std::initializer_list<uint64_t> args, void* out,
                   uint32_t size) override;
  bool Has(char const* component, unsigned long channel) override;

  CImageFlowWendo* Flow() const { return flow; }
  CNuvoClient* Nuvo() const { return nuvoClient; }
  uint64_t Unserved() const { return unserved; }

  // Called with the graph just made and with null just before the graph
  // is deleted (the image's captures port takes the graph's captures).
  static void (*flowMade)(CImageFlowWendo* flow);
  // Called with the channel after the graph's hardware set-up of it (the
  // image finds the channel's focus actuator there).
  static void (*hardwareSetUp)(unsigned long channel);

 private:
  // The routes of Dispatch, one small function each.
  friend class CDSFlowRoutes;
  struct sArgs;
  uint64_t FlowCall(char const* operation, sArgs const& a);
  // The tuning-parameter service: the channel's tuning object (channels
  // 0-3) asked for the sensor configuration given second.
  static CSensorTuningParam* TuningOf(uint64_t channel);
  uint64_t Tuning(char const* operation, sArgs const& a, void* out, uint32_t size);
  uint64_t Configurator(char const* operation, sArgs const& a, void* out, uint32_t size);
  uint64_t FrontEndConfig(char const* operation, sArgs const& a);
  uint64_t Shading(char const* operation, sArgs const& a, void const* data, uint32_t dataSize);
  uint64_t VisionRadialGains(sArgs const& a, void const* data, uint32_t dataSize);
  uint64_t VisionInputCrop(sArgs const& a, void const* data, uint32_t dataSize);
  // The vision resizer of the channel a[0] names (null past the graph's
  // channels or on a channel without one).
  CVisionResizeFilterWendo* VisionResizer(sArgs const& a) const;
  uint64_t ToneMapping(char const* operation, sArgs const& a);
  static uint64_t LTMBlockSize(sArgs const& a, void* out, uint32_t size);
  uint64_t AlgoControlOp(char const* component, char const* operation, sArgs const& a, void const* data,
                         uint32_t dataSize, void* out, uint32_t size);
  uint64_t Property(char const* component, char const* operation, sArgs const& a);
  uint64_t Occlusion(char const* operation, sArgs const& a, void* out, uint32_t size);
  uint64_t Depth(char const* operation, sArgs const& a, void const* data, uint32_t dataSize);
  uint64_t Capture(char const* operation, sArgs const& a, void const* data, uint32_t dataSize, void* out,
                   uint32_t size);
  uint64_t Statistics(char const* operation, sArgs const& a, void const* data, uint32_t dataSize, void* out,
                      uint32_t size);
  uint64_t Dispatch(char const* component, char const* operation, sArgs const& a, void const* data, uint32_t dataSize,
                    void* out, uint32_t size);
  bool StatisticsSetUp(CFEStatWendo* filter, char const* operation, sArgs const& a, void const* data, uint32_t dataSize,
                       uint64_t* status);
  CFEStatWendo* StatisticsFilter(uint64_t channel) const;
  // The channel's defect-pixel filter (null without one) and its operations.
  CDPCVelmor* DefectFilter(uint64_t channel) const;
  uint64_t Defects(char const* operation, sArgs const& a, void const* data, uint32_t dataSize);
  // The graph's visual-inertial odometry ("CVioProc" commands, the
  // "CVioProcWendo" direct calls); the context is the channel.
  uint64_t Odometry(char const* operation, sArgs const& a, void const* data, uint32_t dataSize);
  // A window operation or the input size through the channel's facade:
  // true with its status when `operation` is one.
  bool WindowThroughFacade(CAlgoControlFEStat* facade, char const* operation, sArgs const& a, void const* data,
                           uint32_t dataSize, void* out, uint32_t size, uint64_t* status);

  CBufferPoolDynamicManagerSynch* pools;
  bool nuvo;
  void* PortOf(char const* component, uint64_t channel);
  static constexpr unsigned long kChannels = 8;
  struct sFocusPort : CAFVelmorPort {
    sFocusPort() : CAFVelmorPort(nullptr) {}
  };
  CImageFlowWendo* flow = nullptr;
  sFocusPort focus[kChannels];
  CBlurMFilterPort blur[kChannels];
  CLensControllerHostPort lens{nullptr};
  // The lens modules' rails: the board's power supply.
  struct sRails : CRailsPort {
    bool IsPowerOn(unsigned long channel, uint32_t rail) override;
    int TurnOnPower(unsigned long channel, uint32_t rail) override;
    int TurnOffPower(unsigned long channel, uint32_t rail) override;
  } rails;
  uint64_t Power(char const* operation, sArgs const& a);
  uint64_t PhaseDetection(char const* operation, sArgs const& a, void const* data, uint32_t dataSize, void* out,
                          uint32_t size);
  // The phase-detection filter's port: the graph's filter as it is at each
  // call (the graph makes it with its back end, after the controller took
  // the port); refused while there is none.
  struct sPdafPort : CPDAFPort {
    CDSFlowPorts* owner = nullptr;
    CPDAFFilterPort Now() const;
    bool isEnabled(unsigned long c) override { return Now().isEnabled(c); }
    int control(unsigned long c, uint32_t v, uint8_t const d[kControlBytes]) override { return Now().control(c, v, d); }
    int focusHint(unsigned long c) override { return Now().focusHint(c); }
    int PropertyWrite(unsigned long c, uint32_t p, uint32_t v, int t) override { return Now().PropertyWrite(c, p, v, t); }
    int setDebug(unsigned long c, uint32_t m, bool s) override { return Now().setDebug(c, m, s); }
  } pdafPort;
  // The graph's motion capture: its start and stop of the hub's records.
  uint64_t Motion(char const* operation, sArgs const& a);
  // The graph's lens controller: a channel's motion processing on or off.
  uint64_t Lens(char const* operation, sArgs const& a);
  // The channel's lens control driver: the data file's test script.
  uint64_t LensDriver(char const* operation, sArgs const& a);
  uint64_t Focus(char const* operation, sArgs const& a, void const* data, uint32_t dataSize, void* out, uint32_t size);
  // The frame history's channel settings (SlaveCameraProcessingConfig and
  // CaptureConfig {channel, mode}, LockLTM {channel, lock}), its
  // general-process sessions and the engine
  // agent's count of strip frames done.
  uint64_t GeneralProcess(char const* component, char const* operation, sArgs const& a, void const* data,
                          uint32_t dataSize, void* out, uint32_t size);
  CNuvoClient* nuvoClient = nullptr;
  bool engine = false;
  // The call being dispatched; one that reaches no object is counted and
  // logged ("PORTS: CFEStat BLCConfig: nothing serves it"), `answer` its
  // answer.
  struct sCalling {
    char const* component = "";
    char const* operation = "";
  } calling;
  uint64_t NothingServes(uint64_t answer = kFailed);
  uint64_t unserved = 0;
};
