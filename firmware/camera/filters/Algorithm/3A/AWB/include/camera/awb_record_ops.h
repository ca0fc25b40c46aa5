// The white-balance filter's commands that carry one of the channel
// controller's records (the controller's `RecordSet` calls, by operation
// name): each name's command id and the bytes its record holds. The image's
// channel components and the fakes kit's recorders post them through this
// one table, so a name always reaches the command it names.
#pragma once

#include <cstdint>

class CAWBVelmor;

struct sAWBRecordOp {
  char const* operation;
  uint32_t id;
  // The record's bytes; 0 for a record handed over in the caller's memory
  // (an entry list, `sAWBHostEntries`, of the bytes the caller gives).
  uint32_t size;
};

// The operation of that name; null for a name no command carries.
sAWBRecordOp const* AWBRecordOpFind(char const* operation);

// The record `data` (`size` bytes) posted to `awb` for channel `c` as the
// command `op` names (`run`: at once rather than at the next statistics; a
// record handed over in the caller's memory always runs at once): the
// filter's status, refused (`kAMFRefused`) without data or with fewer bytes
// than the command's record.
unsigned int AWBRecordPost(CAWBVelmor* awb, unsigned long c, sAWBRecordOp const& op, uint8_t const* data,
                           uint32_t size, bool run);
