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

