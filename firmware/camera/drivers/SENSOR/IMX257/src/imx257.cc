#include "camera/imx257.h"

#include <cstring>

#include "camera/bus_controllers.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

constexpr sCImageSensorConfig kConfig = {0x257, 1920, 1080, 0, 0, 0, 1, 1536, 256, 840, 2800, 14112000,
                                         0,     16,   3,    0, 0, 0, 0x00000012, 1};

struct VideoMode {
  uint16_t width, height;
  uint32_t line, frame;
};
constexpr VideoMode kModes[5] = {
    {640, 480, 13440, 1460}, {4032, 3024, 64512, 6048}, {3264, 2448, 39168, 2548},
    {2752, 1936, 65535, 6132}, {1920, 1080, 65535, 1620},
};

}  // namespace

#define R1(reg, value) {reg, value, 1}

CImageSensor* CImageSensorIMX257::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long) {
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  uint8_t id[2] = {};
  if (ProbeRead(bus, kAddress, 0x0000, id, 2) != 0 || (id[0] & 0x0F) != 2 || id[1] != 0x57) return nullptr;
  auto* chip = new CImageSensorIMX257(name, parent, bus, module);
  CLogger::Print("CImageSensorIMX257:is attached successfully.\n");
  return chip;
}

CImageSensorIMX257::CImageSensorIMX257(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false) {
  CLogger::Print("CImageSensorIMX257:start of constructor.\n");
  mDeviceAddress = kAddress;
  mLineLength = 3760;
  mFrameLength = 2905;
  mHdrRatioRequested = mHdrRatioInUse = 512;  // 2.0, 8.8
  mLinkFreqIndex = 0;
  mTestPatternCount = 1;
  mConfigCount = 1;
  mPixFreqCount = 1;
  NvmImageCreate(2048);
  CLogger::Print("CImageSensorIMX257:end of constructor.\n");
}

CImageSensorIMX257::~CImageSensorIMX257() = default;

void CImageSensorIMX257::WriteRuns(sRun const* runs, unsigned long n) {
  for (unsigned long k = 0; k < n; ++k)
    for (uint8_t i = 0; i < runs[k].count; ++i) RegOneByteUpdate(static_cast<uint16_t>(runs[k].reg + i), runs[k].value);
}

int CImageSensorIMX257::Reset() {
  mOwnStreaming = false;
  return 0;
}

int CImageSensorIMX257::Standby(bool) {
  RegOneByteUpdate(0x0100, 0x00);
  mOwnStreaming = false;
  return 0;
}

uint32_t CImageSensorIMX257::StreamingStart() {
  mOwnStreaming = true;
  RegOneByteUpdate(0x0100, 0x01);
  return 0;
}

uint32_t CImageSensorIMX257::StreamingStop() {
  uint32_t const s = RegOneByteUpdate(0x0100, 0x00);
  mOwnStreaming = false;
  return s;
}

uint32_t CImageSensorIMX257::SensorAnalogGainQuery(uint16_t& gain) {
  gain = 1;
  return 1;
}

sCImageSensorConfig const* CImageSensorIMX257::ConfigGet(unsigned long index) const {
  Outputter()("CImageSensorIMX257::config get %zu \n", static_cast<size_t>(index));
  return &kConfig;
}

uint32_t CImageSensorIMX257::TestPatternSet(uint32_t, bool) { return Flush(false, kSensorUpdateConfig); }

uint32_t CImageSensorIMX257::InfoGet(sCImageSensorInfo* info) const {
  return InfoRecordFill(info, kAddress, 400000, 1, 1, 1000000, 0x0180u << 16, nullptr);
}

// The auxiliary channel through the base's window routines (ready polls
// bounded at 1,001 reads, lengths 1 to 15), with this device's own lines.
uint32_t CImageSensorIMX257::imx257v_aux_read(uint32_t address, uint8_t length, uint8_t* out) {
  tOutputter const print = Outputter();
  print("    ->imx257v_aux_read end\n");
  print("    ->imx257v_is_aux_ready end\n");
  mAuxQuiet = true;
  uint32_t const s = LinkAuxRead(kAux, address, length, out);
  mAuxQuiet = false;
  if (mAuxFailure != kAuxOk || s == 0) print("    <-imx257v_is_aux_ready end with %d\n", mAuxReady);
  // A channel that never turns ready within the bounded polls is reported
  // as one that is not ready.
  if (mAuxFailure == kAuxNotReady || mAuxFailure == kAuxStuck) {
    print("imx257v: aux is not ready!\n");
  } else if (mAuxFailure == kAuxStatus) {
    print("imx257v: val1[0] = 0x%02x.\n", mAuxStatus[0]);
    print("imx257v: AUX read starting at dpcd address 0x%05x failed,  status (0x6184-0x6186) --- 0x%02x, 0x%02x, "
          "0x%02x.\n",
          address, mAuxStatus[0], mAuxStatus[1], mAuxStatus[2]);
  } else if (s == 0) {
    print("imx257v: val1[0] = 0x%02x.\n", mAuxStatus[0]);
    print("    <-imx257v_aux_read end\n");
  }
  if (s != 0) mAuxFailed = true;
  return s;
}

uint32_t CImageSensorIMX257::imx257v_aux_write(uint32_t address, uint8_t length, uint8_t const* data) {
  tOutputter const print = Outputter();
  print("    ->imx257v_is_aux_ready end\n");
  mAuxQuiet = true;
  uint32_t const s = LinkAuxWrite(kAux, address, length, data);
  mAuxQuiet = false;
  if (mAuxFailure != kAuxOk || s == 0) print("    <-imx257v_is_aux_ready end with %d\n", mAuxReady);
  if (mAuxFailure == kAuxNotReady || mAuxFailure == kAuxStuck)
    print("imx257v: aux is not ready!\n");
  else if (mAuxFailure == kAuxStatus)
    print("imx257v: AUX write %d bytes to dpcd address 0x%05x failed, status (0x6184-0x6186) --- 0x%02x, 0x%02x, "
          "0x%02x.\n",
          length, address, mAuxStatus[0], mAuxStatus[1], mAuxStatus[2]);
  if (s != 0) mAuxFailed = true;
  return s;
}

uint32_t CImageSensorIMX257::imx257v_aux_read_link_training_status(int print) {
  uint8_t lanes[6] = {};
  uint32_t const s = imx257v_aux_read(0x00202, 6, lanes);
  if (!print) return 0;
  if (s == 0) {
    Outputter()("Reading rx dpcd at addr(0x%05x):\t", 0x202);
    for (uint8_t b : lanes) Outputter()("0x%02x \n", b);
  } else {
    Outputter()("Failed in reading rx dpcd at addr (0x%05x)\n ", 0x202);
  }
  return 0;
}

void CImageSensorIMX257::FWUpgrade() {
  KS_delay(0, 3);
  uint8_t version[4] = {0x0A, 0x0A, 0x0A, 0x0A};
  for (uint16_t k = 0; k < 4; ++k) {
    uint8_t v = 0;
    if (RegRead(static_cast<uint16_t>(0x61C0 + k), &v, 1) == 0) version[k] = v;
  }
  Outputter()("imx257v: updating sensor fw: %lu words\n", 1ul);
  Outputter()("imx257v: current fw version: %02x-%02x-%02x-%02x\n", version[0], version[1], version[2], version[3]);
  Outputter()("imx257v: polling for fw update ready ... \n");
  bool ready = false;
  for (uint32_t k = 0; k < 10000 && !ready; ++k) {
    uint8_t v = 0;
    ready = RegRead(0x5A33, &v, 1) == 0 && (v & 1);
  }
  Outputter()(ready ? " ready!\n" : " error!\n");
  RegOneByteUpdate(0x7000, 0x00);
  RegOneByteUpdate(0x7001, 0x01);
  RegOneByteUpdate(0x7002, 0x00);
  Outputter()("imx257v: updating Instruction RAM ...\n");
  RegOneByteUpdate(0x7003, 0x00);
  Outputter()(".");
  for (uint16_t k = 0; k < 4; ++k) RegOneByteUpdate(static_cast<uint16_t>(0x7100 + k), 0x00);  // the one word, 0
}

void CImageSensorIMX257::imx257v_set_frame_timing_0() {
  Outputter()("    ->imx257v_set_frame_timing_0:\n");
  static constexpr sRun kRuns[] = {R1(0x0304, 0x02), R1(0x0306, 0x00), R1(0x0307, 0x3A), R1(0x0303, 0x01),
                                   R1(0x0301, 0x07), R1(0x0305, 0x0C), R1(0x030C, 0x02), R1(0x030D, 0xE0),
                                   R1(0x030B, 0x01), R1(0x0309, 0x0A), R1(0x015E, 0x0F), R1(0x015F, 0x10),
                                   R1(0x0157, 0x0F), R1(0x543D, 0x01), R1(0x543F, 0xFF)};
  WriteRuns(kRuns, sizeof kRuns / sizeof kRuns[0]);
  Outputter()("    <-imx257v_set_frame_timing_0 end\n");
}

void CImageSensorIMX257::imx257v_setup_video_dimension(videoMode_e mode) {
  Outputter()(" imx257v_setup_video_dimension:\n");
  VideoMode const& m = kModes[mode <= k1920x1080 ? mode : k1920x1080];
  Outputter()(" H:%d V:%d  L:%d  F:%d \n ", m.width, m.height, m.line, m.frame);
  sRun const runs[] = {R1(0x5430, static_cast<uint8_t>(m.height >> 8)), R1(0x5431, static_cast<uint8_t>(m.height)),
                       R1(0x5432, static_cast<uint8_t>(m.width >> 8)),  R1(0x5433, static_cast<uint8_t>(m.width)),
                       R1(0x016A, 0xFC),
                       R1(0x016B, 0x00),
                       R1(0x0165, static_cast<uint8_t>(m.frame >> 16)), R1(0x0166, static_cast<uint8_t>(m.frame >> 8)),
                       R1(0x0167, static_cast<uint8_t>(m.frame))};
  WriteRuns(runs, sizeof runs / sizeof runs[0]);
  imx257v_set_frame_timing_0();
  Outputter()(" imx257v_setup_video_dimension end\n");
}

void CImageSensorIMX257::imx257v_main_link_setup_sensor_streaming() {
  Outputter()("    ->imx257v_main_link_setup_sensor_streaming:\n");
  static constexpr sRun kRuns[] = {
      {0x855C, 0x1F, 20}, R1(0x8589, 0x80), R1(0x8594, 0x36), R1(0x8604, 0x35), R1(0x8605, 0x5F), R1(0x8606, 0x80),
      {0x8608, 0x3B, 3},  {0x860C, 0x32, 3}, R1(0x8610, 0x32), R1(0x8611, 0x2D), R1(0x8711, 0x01), R1(0x8719, 0x32),
      R1(0x871A, 0x51),   R1(0x8731, 0x1F), R1(0x8734, 0x25), R1(0x8735, 0x25), R1(0x8736, 0x1E), R1(0x8737, 0x1E),
      R1(0x873A, 0x00),   R1(0x8743, 0x04), R1(0x8748, 0x0E), R1(0x874A, 0x0D), R1(0x874E, 0x00), R1(0x8810, 0x01),
      R1(0x8811, 0xFF),   R1(0x8813, 0x00), R1(0x8A35, 0x1F), R1(0x8A71, 0x12), R1(0x8A72, 0x11), R1(0x8A79, 0x12),
      R1(0x8A7A, 0x11),   R1(0x8A81, 0x12), R1(0x8A82, 0x06), R1(0x8A85, 0xC4), R1(0x8A87, 0x31), R1(0x8A89, 0x12),
      R1(0x8A8A, 0x06),   R1(0x8A8D, 0xAB), R1(0x8A8F, 0x2A), R1(0x8A91, 0x12), R1(0x8A92, 0x0B), R1(0x8A99, 0x12),
      R1(0x8A9A, 0x0B),   R1(0x8AA1, 0x12), R1(0x8AA2, 0x12), R1(0x8AA9, 0x12), R1(0x8AAA, 0x12), R1(0x8AC5, 0x30),
      R1(0x8B48, 0x00),   R1(0x8B49, 0x00), R1(0x8B4B, 0x5A)};
  WriteRuns(kRuns, sizeof kRuns / sizeof kRuns[0]);
  Outputter()("    <-imx257v_main_link_setup_sensor_streaming end\n");
}

uint32_t CImageSensorIMX257::imx257v_setup_test_pattern(uint8_t p) {
  Outputter()("    ->imx257v_setup_test_pattern:\n");
  Outputter()("imx257v: setup test pattern 0x%02x\n", p);
  if (p == 0x21 || p == 0x23) {
    uint8_t const lanes = p == 0x23 ? 1 : 0;
    uint8_t const training[5] = {p, lanes, lanes, lanes, lanes};
    imx257v_aux_write(0x102, 5, training);
    uint8_t const level = p == 0x23 ? 0x03 : 0x01;
    sRun const runs[] = {R1(0x5509, 0x00), R1(0x5508, 0x0F), R1(0x5543, level), R1(0x5553, level),
                         R1(0x5563, level), R1(0x5573, level), R1(0x5544, 0x01), R1(0x5703, 0x00)};
    WriteRuns(runs, sizeof runs / sizeof runs[0]);
    imx257v_aux_read_link_training_status(1);
  } else if (p == 0) {
    static constexpr sRun kRuns[] = {R1(0x5307, 0x01), R1(0x5543, 0x00), R1(0x5553, 0x00), R1(0x5563, 0x00),
                                     R1(0x5573, 0x00), R1(0x5508, 0x00), R1(0x5544, 0x01)};
    WriteRuns(kRuns, sizeof kRuns / sizeof kRuns[0]);
    uint8_t const off = 0x00;
    imx257v_aux_write(0x102, 1, &off);
    imx257v_aux_read_link_training_status(1);
    RegOneByteUpdate(0x61A0, 0x01);
    RegOneByteUpdate(0x5A17, 0x80);
  }
  Outputter()("    <-imx257v_setup_test_pattern end\n");
  return 0;
}

// The link bring-up. Reads and writes that fail are logged and the
// sequence goes on (the receiver is told what it can be told); 0, or 1
// when an auxiliary transfer failed (the receiver never took the whole
// training, so the link is not reported as trained).
uint32_t CImageSensorIMX257::FullLinkTraining() {
  mAuxFailed = false;
  KS_delay(0, 100);
  static constexpr sRun kStart[] = {R1(0x6000, 0x00), R1(0x6010, 0x00), R1(0x9E10, 0x01)};
  WriteRuns(kStart, sizeof kStart / sizeof kStart[0]);
  FWUpgrade();
  static constexpr sRun kSource[] = {
      R1(0x031C, 0x01), R1(0x30EB, 0x05), R1(0x30EB, 0x0C), R1(0x300A, 0xFF), R1(0x300B, 0xFF), R1(0x30EB, 0x05),
      R1(0x30EB, 0x09), R1(0x50D7, 0x01), R1(0x9E96, 0x01), R1(0x9E97, 0x4E), R1(0x5A37, 0x00), R1(0x543E, 0x00),
      R1(0x6012, 0x00), {0x6014, 0x00, 4}, {0x6018, 0x0C, 4}, R1(0x601D, 0x01), R1(0x6028, 0x09), R1(0x6029, 0xC4),
      R1(0x602A, 0x00), R1(0x5510, 0x03), R1(0x5511, 0x01), R1(0x5512, 0x00), R1(0x5513, 0x02), R1(0x602C, 0x02),
      R1(0x6030, 0x40), R1(0x6031, 0x00), R1(0x6032, 0x40), R1(0x6033, 0x00), R1(0x6060, 0x00), R1(0x6065, 0x01),
      R1(0x6024, 0x01), R1(0x6911, 0x00), R1(0x6912, 0x00), R1(0x5110, 0x1F), R1(0x56C8, 0x00), R1(0x56C9, 0x32),
      R1(0x56CA, 0x00), R1(0x56CB, 0xC8), R1(0x6000, 0x01), R1(0x6010, 0x01),
      // Video-stream timing.
      R1(0x5408, 0x0B), R1(0x5409, 0xD0), R1(0x540A, 0x0F), R1(0x540B, 0xC0), R1(0x5414, 0x0E), R1(0x5415, 0x28),
      R1(0x5416, 0x11), R1(0x5417, 0x40), R1(0x5418, 0x00), R1(0x5419, 0x01), R1(0x541A, 0x01), R1(0x541B, 0x2C),
      R1(0x541F, 0x01), R1(0x5427, 0x01), R1(0x5420, 0x00), R1(0x5421, 0x01), R1(0x5422, 0x00), R1(0x5423, 0xA0),
      R1(0x540D, 0x01), R1(0x540E, 0x8F), R1(0x540F, 0x00), R1(0x5411, 0x00), R1(0x5412, 0x7C), R1(0x5413, 0xB0),
      R1(0x542B, 0x00), R1(0x542D, 0x48), R1(0x542F, 0x00)};
  WriteRuns(kSource, sizeof kSource / sizeof kSource[0]);
  imx257v_setup_video_dimension(k1920x1080);
  imx257v_main_link_setup_sensor_streaming();
  static constexpr sRun kOutput[] = {
      R1(0x5405, 0x82), R1(0x5407, 0x80), R1(0x5404, 0x01), R1(0x543A, 0x57), R1(0x543B, 0x54), R1(0x5514, 0x0F),
      R1(0x5518, 0x00), R1(0x5580, 0x01), R1(0x5306, 0x01), R1(0x5528, 0x00), R1(0x5529, 0x00), R1(0x5508, 0x00),
      R1(0x5303, 0x00), R1(0x530B, 0x02), R1(0x530F, 0x00), R1(0x5353, 0x01), R1(0x5767, 0x08), R1(0x5741, 0x00),
      R1(0x5745, 0x00), R1(0x5749, 0x00), R1(0x574D, 0x00), R1(0x570F, 0x00), R1(0x5713, 0x00), R1(0x5717, 0x00),
      R1(0x5723, 0x00), R1(0x5707, 0x00), R1(0x571F, 0x00), R1(0x5727, 0x00), R1(0x50E2, 0x07), R1(0x50E3, 0xFF),
      R1(0x571C, 0x01), R1(0x5703, 0x00)};
  WriteRuns(kOutput, sizeof kOutput / sizeof kOutput[0]);
  uint8_t caps[12] = {};
  if (imx257v_aux_read(0x00000, 12, caps) == 0) {
    Outputter()("*****imx257v: Succeeded in reading dpcd %d bytes at addr 0x%05x:\t", 12, 0);
    for (uint8_t b : caps) Outputter()("0x%x \n", b);
  } else {
    Outputter()("*****imx257v: Failed in reading dpcd at addr: 0x%05x ", 0);
  }
  Outputter()("    ->imx257v_setup_link_rate:\n");
  uint8_t const rate[2] = {0x06, 0x82};
  imx257v_aux_write(0x100, 2, rate);
  imx257v_aux_read_link_training_status(1);
  Outputter()("    <-imx257v_setup_link_rate end\n");
  imx257v_setup_test_pattern(0x21);
  imx257v_setup_test_pattern(0x23);
  imx257v_setup_test_pattern(0);
  return mAuxFailed ? 1 : 0;
}
