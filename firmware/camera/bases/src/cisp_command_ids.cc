#include "camera/cisp_command.h"

sCIspCmdIdName const kCIspCmdIdTable[] = {
#define CISP_COMMAND_ID(id, name) {id, #name},
#include "cisp_command_ids.inc"
#undef CISP_COMMAND_ID
};

unsigned long const kCIspCmdIdCount = sizeof kCIspCmdIdTable / sizeof kCIspCmdIdTable[0];
static_assert(sizeof kCIspCmdIdTable / sizeof kCIspCmdIdTable[0] == CISP_COMMAND_ID_COUNT,
              "every row of the data file is in the table");

char const* GetString_eCIspCmdID(uint64_t id) {
  for (unsigned long i = 0; i < kCIspCmdIdCount; ++i)
    if (kCIspCmdIdTable[i].id == id) return kCIspCmdIdTable[i].name;
  return nullptr;
}

bool CIspCmdIsGlobal(uint32_t id) {
  if (!GetString_eCIspCmdID(id)) return false;
  if ((id >> 8) == 0x00) return id != CISP_CMD_REG_FILE_LOAD && id != 0x0017 && id != 0x0018;
  if (id == CISP_CMD_IPC_ENDPOINT_SET || id == CISP_CMD_IPC_ENDPOINT_UNSET) return true;
  if (id >= 0x4601 && id <= 0x4605) return true;
  if ((id >> 8) == 0x32) return true;
  if ((id >> 8) == 0x34) return id <= 0x3403;
  return false;
}

uint32_t CIspGlobalCmdExtent(uint32_t id) {
  switch (id) {
    case CISP_CMD_START: case CISP_CMD_STOP: case CISP_CMD_PRINT_ENABLE: case CISP_CMD_FRAME_COALESCE_FREQ_SET:
    case CISP_CMD_SET_ISP_RPC_CHECK_CMD: case CISP_CMD_RPC_ENABLE: case CISP_CMD_POWER_DEVICE_ON:
    case CISP_CMD_POWER_DEVICE_OFF: case CISP_CMD_TRACE_ENABLE: case CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE:
    case CISP_CMD_CH_MC_DATARATE_SET: case CISP_CMD_CH_MC_DATARATE_GET: case CISP_CMD_FLICKER_FREQ_SET: return 12;
    case CISP_CMD_FW_RUN_MODE: return 10;
    case CISP_CMD_ISP_CLOCK_SET: return 9;
    case CISP_CMD_CLOCK_SET: case CISP_CMD_SET_ISP_PMU_BASE: case CISP_CMD_PREVIEW_FRAME_RATE_SET:
    case CISP_CMD_STATS_MASTER_SET: case CISP_CMD_GET_BES_PARA: return 16;
    case CISP_CMD_MOVRA2_CLOCK_SET: return 24;
    case CISP_CMD_CONFIG_GET: case CISP_CMD_SPMI_READ: case CISP_CMD_SPMI_WRITE: case CISP_CMD_CH_MC_ACCELERATE_SET:
      return 28;
    case CISP_CMD_IPC_ENDPOINT_SET: case CISP_CMD_IPC_ENDPOINT_UNSET: return 36;
    case CISP_CMD_CH_MC_LUMBRE_ISP_ENDPOINT_INFO_SET: return 44;
    case CISP_CMD_PLATFORM_INFO: case CISP_CMD_PMP_CTRL_SET: return 48;
    case CISP_CMD_BUILDINFO: return 168;
    case CISP_CMD_CONFIG_GET_EXT: return 1056;
    case CISP_CMD_SET_ISP_SPMI_BASE: return 21;
    case CISP_CMD_MULTICAM_SESSION_CREATE: return 38;
    case CISP_CMD_MULTICAM_ZOOM: return 10;
    case CISP_CMD_SET_DSID_CLR_REG_BASE: return 40;
  }
  return kCIspCmdHeaderSize;
}
