// The ISP's serial camera-link (LPDP) receiver of the newest generation:
// up to four link ports share eight PHY lanes and feed four stream back
// ends. `CLPDPWendo` powers the channel's lanes up and down, programs the
// receivers' equalisation (fixed, adaptive, adaptive with a DFE variant),
// reads the adapted coefficients and the lanes' error counts back, and
// trains a channel's link from its board record: lane and back-end
// routing, the lane rate with its reference divider, the lane count, the
// link layer, the back end with the stream's resolution, and the
// side-band paths that carry a sensor's embedded data to memory.
//
// Blocks: port front end p at 0x22BC10000 + 0x40000 p (the driver's base is
// port 0's), back end b at 0x22BD30000 + 0x4000 b, routing 0x22BD50000,
// PHY control 0x22BD54000, PHY common 0x22BD58000, lane L at 0x22BD59000 +
// 0x800 L.
//
// Where the driver is stricter than the hardware needs: a lane number
// above 7, a port or back end above 3, a side-band index above 3 and a
// register list entry outside the receiver's window are skipped (nothing
// indexed or addressed with them); a channel without a board record is not
// trained (1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/device_driver.h"
#include "camera/side_band.h"

struct sConnectivity;

enum eCLPDPIntSrc : uint32_t { eCLPDPIntSrcAll = 0 };
enum eImageSensorSideBandDataType : int { eSideBandDataType0 = 0, eSideBandDataType1 = 1 };

// One register write of a sensor driver's list: offset from the driver's
// base, value.
struct sLPDPLaneConfig {
  uint32_t offset;
  uint32_t value;
};

// One stream selection of a side-band input.
struct sStreamIDSel {
  uint8_t index;
  uint8_t id;
  uint8_t enable;
};

// The receiver's base: its receiver current trim and the operations the
// host's commands reach.
class CLPDP : public CDeviceDriver {
 public:
  static constexpr uint32_t kMaxTuningValues = 64;
  static constexpr unsigned kLanes = 8;

  CLPDP(char const* name, CObject* parent, void* base);

  // The host's receiver tuning: the trim (1-15) from the first value.
  int ReceiverTuningSet(uint32_t const* values, uint32_t count);
  uint32_t ReceiverTrim() const { return iTrim; }
  virtual int PHYAdaptiveEqualization(uint16_t mode, uint32_t a, uint32_t b, uint32_t tap1, uint32_t tap2,
                                      uint32_t tap3, uint16_t dfeVariant, uint16_t unused) = 0;
  // The six coefficient arrays (A, B, taps 1-4) of eight lanes each.
  virtual int GetAdaptiveEqualizationCoefficients(uint32_t* a, uint32_t* b, uint32_t* tap1, uint32_t* tap2,
                                                  uint32_t* tap3, uint32_t* tap4) = 0;
  // The host command's form: six arrays of at least eight entries.
  int GetAdaptiveEqualizationCoefficients(int32_t* arrays[6]);

 protected:
  uint32_t iTrim = 0;
};

class CLPDPWendo : public CLPDP {
 public:
  static constexpr uint64_t kBase = 0x22BC10000ull, kPortStride = 0x40000, kFifthFrontEnd = 0x22BD10000ull;
  static constexpr uint64_t kBackEnd0 = 0x22BD30000ull, kBackEndStride = 0x4000, kRouting = 0x22BD50000ull,
                            kPhyControl = 0x22BD54000ull, kPowerControl = 0x22BD54028ull,
                            kPhyCommon = 0x22BD58000ull, kLane0 = 0x22BD59000ull, kLaneStride = 0x800;
  static constexpr uint64_t kWindow = 0x150000;  // the receiver's registers from kBase
  static constexpr unsigned kPorts = 4, kBackEnds = 4, kSideBands = 4;
  static constexpr int kNoLane = -1, kNoExtraLane = -2;
  static constexpr unsigned kResetPollTicks = 1000, kAckPollTicks = 1000;

  CLPDPWendo(char const* name, CObject* parent, void* base, int unused = 0);
  ~CLPDPWendo() override;

  int Reset() override;
  int Standby(bool) override { return 0; }
  int Init() { return 0; }

  // Routing and link layer.
  void sendWR(size_t count, sLPDPLaneConfig const* list);
  void BackEndSourceSelect(int backEnd, int port);
  void ExtraLaneSourceSelect(int lane, int port);
  void LaneCountProgram(int const lanes[8], int port);
  void LaneMapConfigure(int const lanes[8], int extraLane, int port, uint64_t rateBps);
  void LinkLayerReset(int port);
  void BackEndRouteSet(int port, int backEnd);
  void LinkPresetWrite(int port);
  void BEProgramming(int backEnd);
  void MainLinkProgramming(int backEnd);
  void AlpmConfig(int port, bool enable);
  void ResolSet(uint32_t width, uint32_t height);
  // The streaming sensor's link frequency in bit/s, kept for the link's
  // users (the capture stores it before it trains the link).
  void LinkFrequencySet(uint64_t frequency) { linkFrequency = frequency; }
  uint64_t LinkFrequency() const { return linkFrequency; }
  // The object's lines, then the links trained, the stream's resolution
  // and the link frequency.
  int Info() const override;

  // PHY.
  void DPRX_PHY_ErrorCounterEnable(int lane);
  void DPRX_PHY_ErrorCounterReset(int lane);
  uint32_t DPRX_PHY_ErrorCounterRead(int lane);
  void DPRX_PHY_PMU_REG1() {}
  void DPRX_PHY_Tunables(int const lanes[8]);
  void lpdprx_lane_eq_common_settings(int lane);
  void lpdprx_lane_eq_vm1_cva_dfe(int lane);
  void lpdprx_lane_eq_vm2_pca_dfe(int lane);
  void lpdprx_lane_eq_vm3_dfe(int lane);
  void lpdprx_lane_eq_vm7_cha_dfe(int lane);
  void lpdprx_lane_eq_vm5_pca_dfe_cva(int lane);
  void ReadAdaptationEqualizationCoefficients(int const lanes[8]);
  void InterruptEnable(eCLPDPIntSrc source);
  void InterruptDisable(eCLPDPIntSrc source);
  void FullLinkTrainingStatus() {}
  void EqualizationWorkaround() {}
  using CLPDP::GetAdaptiveEqualizationCoefficients;
  int GetAdaptiveEqualizationCoefficients(uint32_t* a, uint32_t* b, uint32_t* tap1, uint32_t* tap2, uint32_t* tap3,
                                          uint32_t* tap4) override;
  // 0; 2 when the PHY does not leave reset in time.
  int PowerOnOff(bool on, int channel, uint16_t unused);
  void InstallCallback() {}
  // 0, the power-up's error, or 1 without a board record.
  int LinkTraining(int channel, uint16_t arg, int unused);
  uint32_t ErrorCheck(int channel, uint16_t unused, int unused2);
  void PHYExternalFilterEnable(bool on) { externalFilter = on; }
  void PHYCheckEqualizationBypass(int channel);
  int PHYAdaptiveEqualization(uint16_t mode, uint32_t a, uint32_t b, uint32_t tap1, uint32_t tap2, uint32_t tap3,
                              uint16_t dfeVariant, uint16_t unused) override;

  // Side band (the channel's board record names its input and outputs).
  int SidebandDataConfigure(int channel, int unused, eImageSensorSideBandDataType type, uint16_t streamId,
                            bool enable);
  int SidebandDataConfigure(int channel, bool enable, eImageSensorSideBandDataType type, sStreamIDSel const* list,
                            int count);
  int SidebandDMAConfig(int channel, int unused, eImageSensorSideBandDataType type, uint64_t size, void* buffer,
                        uint32_t chain, uint32_t bandwidthA, uint32_t bandwidthB);
  int SidebandDMAEnable(int channel, eImageSensorSideBandDataType type, bool enable);
  int SidebandDataGo(int channel, int unused);

  // Report side.
  uint32_t EqMode() const { return eqMode; }
  uint32_t EqA() const { return eqA; }
  uint32_t EqB() const { return eqB; }
  uint32_t DfeVariant() const { return dfeVariant; }
  bool CaptureFlag() const { return capture; }
  bool BoardSettings() const { return boardSettings; }
  uint32_t TrainedLinks() const { return trainedLinks; }
  uint32_t Width() const { return width; }
  uint32_t Height() const { return height; }
  // Lane L's PMU register, its status (bit 24 acknowledge) and its third
  // PHY-control register.
  static uint64_t LanePmu(unsigned lane);
  static uint64_t LaneStatus(unsigned lane) { return lane < 5 ? LanePmu(lane) + 0x30 : LanePmu(lane) + 8; }
  static uint64_t LaneThird(unsigned lane) { return lane < 5 ? LanePmu(lane) + 0x14 : LanePmu(lane) + 4; }
  static uint64_t Lane(unsigned lane, uint64_t offset) { return kLane0 + kLaneStride * lane + offset; }
  static uint64_t FrontEnd(unsigned port) { return kBase + kPortStride * port; }
  static uint64_t BackEnd(unsigned backEnd) { return kBackEnd0 + kBackEndStride * backEnd; }
  static uint32_t Gray(uint32_t v) { return v ^ (v >> 1); }

 private:
  struct CLPDPFE {
    uint64_t block;
  };
  struct CLPDPBE {
    uint64_t block;
  };
  // A board record's used lanes (entries below 0 or above 7 are not).
  static bool Used(int lane) { return lane >= 0 && lane < static_cast<int>(kLanes); }
  void DfeVariantProgram(int lane, uint32_t adaptationMode);
  void Eq404(int lane);
  sConnectivity const* Record(int channel) const;
  CSideBandInDrvWendo* InputOf(sConnectivity const& c) const;
  CSideBandOutDrvWendo* OutputOf(sConnectivity const& c, eImageSensorSideBandDataType type) const;

  uint32_t eqMode = 1, eqA = 10, eqB = 12, tap[3] = {}, dfeVariant = 7;
  bool capture = false, boardSettings = true, externalFilter = false, coefficientLatch = true;
  uint32_t coefficients[6][kLanes] = {};
  uint32_t width = 1920, height = 1080;
  uint64_t linkFrequency = 0;
  uint64_t rateOverride = 0;
  uint32_t trainedLinks = 0;
  // The blocks' records, held in the driver.
  CLPDPFE frontEnds[5] = {};
  CLPDPBE backEnds[kBackEnds] = {};
  CSideBandInDrvWendo* sideBandIn[kSideBands] = {};
  CSideBandOutDrvWendo* sideBandOut[kSideBands] = {};
};
