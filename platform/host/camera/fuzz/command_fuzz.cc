// Host command records of any id, size and content sent to the camera
// image on "IO": each is answered exactly once, in its slot, with a status
// of 0, 1 or 2 (a record shorter than its header comes back as it went),
// and the image keeps answering. One image runs for the whole session.
//
// Input: byte 0 picks the id (high bit set: one of the ids below, written
// over the record's; clear: the record's own), bytes 1-2 the reply length
// the host asks, the rest is the record. The ids that stop the image
// (power-down, suspend) or make it wait on the host (the back-channel
// check) are sent as an unknown id instead.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"

namespace {

uint16_t const kIds[] = {
    CISP_CMD_START, CISP_CMD_STOP, CISP_CMD_RESET, CISP_CMD_CONFIG_GET, CISP_CMD_PRINT_ENABLE, CISP_CMD_BUILDINFO,
    CISP_CMD_MOVRA2_CLOCK_SET, CISP_CMD_FLICKER_FREQ_SET, CISP_CMD_CONFIG_GET_EXT, CISP_CMD_SPMI_READ,
    CISP_CMD_SPMI_WRITE, CISP_CMD_SET_ISP_SPMI_BASE, CISP_CMD_SET_DSID_CLR_REG_BASE, CISP_CMD_MULTICAM_SESSION_CREATE,
    CISP_CMD_MULTICAM_ZOOM, CISP_CMD_IPC_ENDPOINT_SET, CISP_CMD_IPC_ENDPOINT_UNSET, CISP_CMD_CH_MC_LUMBRE_ISP_INFO_SET,
    CISP_CMD_CH_I2C_READ, CISP_CMD_CH_START, CISP_CMD_CH_STOP, CISP_CMD_CH_RESET, CISP_CMD_CH_STANDBY,
    CISP_CMD_CH_AE_START, CISP_CMD_CH_SENSOR_NVM_GET, CISP_CMD_CH_FOCUS_POSITION_SET, CISP_CMD_CH_SENSOR_INSTALL,
    CISP_CMD_CH_CAMERA_CONFIG_SELECT, CISP_CMD_CH_BUFFER_RETURN, CISP_CMD_CH_FRAMEDONE_TIMEOUT, 0x5555,
    // The channel commands' tables.
    CISP_CMD_REG_FILE_LOAD, CISP_CMD_CH_CAMERA_CONFIG_GET, CISP_CMD_CH_INFO_GET, CISP_CMD_CH_MS_SYNC_SET,
    CISP_CMD_CH_SYSCFG_KEY_SET, CISP_CMD_CH_ISO_PARAMS_SET, CISP_CMD_CH_DEVICE_NVM_GET, CISP_CMD_CH_SENSOR_PUBLIC_KEY,
    CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, CISP_CMD_CH_AE_INTEGRATION_TABLE_SET,
    CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, CISP_CMD_CH_AE_STROBE_PARAM_SET,
    CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, CISP_CMD_VELMOR_CH_AWB_SCHEME_SET,
};
constexpr size_t kMaxRecord = 1200;

struct Session {
  // The transcript's last 512 lines are kept for a failure's report.
  Session() : host([this](std::string const& l) { tail[n++ % 512] = l; }) {
    std::string error;
    // The image runs on real time beside the fuzzer's other work (a loaded
    // machine may run ten others at once): an answer is waited for a
    // minute before it counts as missing.
    host::camera::CameraOptions options;
    options.patience = std::chrono::seconds(60);
    if (!host.Start(NB_IMAGE_DIR "/tovraisp", options, &error)) std::abort();
  }
  std::string tail[512];
  size_t n = 0;
  host::camera::CameraHost host;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static Session* session = new Session;
  if (size < 3 || size - 3 > kMaxRecord) return 0;
  uint16_t reply;
  std::memcpy(&reply, data + 1, 2);
  std::vector<uint8_t> record(data + 3, data + size);
  if (record.size() >= 8) {
    uint16_t id;
    std::memcpy(&id, record.data() + 4, 2);
    if (data[0] & 0x80) id = kIds[data[0] % (sizeof kIds / sizeof kIds[0])];
    if (id == CISP_CMD_POWER_DOWN || id == CISP_CMD_SUSPEND || id == CISP_CMD_SET_ISP_RPC_CHECK_CMD) id = 0x0022;
    std::memcpy(record.data() + 4, &id, 2);
  }
  uint32_t const asked = reply % (kMaxRecord + 64);
  std::string error;
  std::vector<host::camera::CommandReply> replies;
  // A missing, second or misplaced reply fails the send or the collect.
  if (!session->host.Send(record, asked, &error) || !session->host.Collect(&replies, &error) ||
      replies.size() != 1) {
    // The transcript's last lines show what led there.
    for (size_t i = session->n > 512 ? session->n - 512 : 0; i < session->n; ++i)
      std::fprintf(stderr, "%s", session->tail[i % 512].c_str());
    std::fprintf(stderr, "%s (record of %zu bytes, reply %u)\n", error.c_str(), record.size(), asked);
    std::abort();
  }
  if (record.size() >= 8 && asked >= 8 && replies[0].Status() > kCIspCmdStatusRejected) {
    std::fprintf(stderr, "status %u\n", replies[0].Status());
    std::abort();
  }
  return 0;
}
