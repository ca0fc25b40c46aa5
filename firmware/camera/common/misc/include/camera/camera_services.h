// Camera services the controller calls on its global commands and around
// a suspend: the tunable manager, the power control service and the event
// loggers. Each instance pointer is null until its service exists.
#pragma once

#include <cstdint>

class TunableManager {
 public:
  // The manager, or null (no tunables on this chip).
  static TunableManager* GetInstance();
  void ReLoadAllTunables();
  // `count` 32-bit words read as (register offset, mask, value) triples,
  // or null.
  uint32_t const* GetTunableTable(uint32_t* count, int mode);
};

class CPowerControlService {
 public:
  static CPowerControlService* instance;
  void SetPMUBaseAddress(uint64_t address);
  void PowerServiceEnable(uint8_t enable);
  void Resume();
};

class EventLogger {
 public:
  static void ReportAll();
  static void Reset();
  static void ShowEventLoggerInfo(int number);
  static void ShowEventLoggerList();
  static void Start();
  static void Stop();
};
