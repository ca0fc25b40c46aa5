// The media-bus test image's user of the bus: a controller on "IO" that
// takes the host's endpoint commands (as the camera image does) and the
// commands that drive one end of the bus: register a SAP, allocate and
// announce shared buffers, ping, send a buffer, pass the last buffer
// received back to its owner, report, and free everything; and, when the
// image serves them, the commands of its framework services
// (yomble/rtxc/media_bus_commands.h has the records).
#pragma once

#include <cstdint>

#include "framework_services.h"
#include "yomble/rtxc/controller.h"
#include "yomble/rtxc/media_bus.h"

class CMediaBusClient : public CController {
 public:
  CMediaBusClient(char const* name, CObject* parent, int priority, CChannelManager* inbound,
                  unsigned long inboundIndex, CDMediaBusManager* bus, sFrameworkServices const* services = nullptr);
  ~CMediaBusClient() override;

  unsigned int CmdProcessor(void* message, unsigned int size, unsigned int* replySize) override;

 private:
  struct sBuffer {
    uint32_t record;
    uint32_t handle;
    void* address;
    uint32_t size;
  };
  static int OnBuffers(sCDMediaBusManagerRecvBufMsg* rec, unsigned int length, void* payload,
                       unsigned int payloadLength, void* context);
  uint32_t Run(uint32_t* words);
  uint32_t Allocate(uint32_t count, uint32_t size);
  uint32_t Send(uint32_t const* words);
  uint32_t SendBuffers(uint32_t* words);
  uint32_t PassBack(uint32_t const* words);
  uint32_t FreeAll();
  void Report(uint32_t* words);

  CDMediaBusManager* bus;
  sFrameworkServices const* services;
  RESOURCE lock = 0;  // the last receive, written in the bus's task
  sBuffer buffers[CDMediaBusManager::kRecords] = {};
  uint32_t bufferCount = 0;
  sCDMediaBusManagerRecvBufMsg last = {};
  char lastText[128] = {};
  uint32_t lastTextLength = 0;
  uint32_t received = 0;
};
