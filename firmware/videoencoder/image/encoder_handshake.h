// The encoder image's start-up handshake with its host driver, on the four
// GPIO registers and IPI bit 0: the image announces its channels, maps the
// host's region, reads the host's boot record there, lays out the channel
// table where the record says and builds the channels, then hands the
// table's address back. The host then writes kReadyWord into GPIO 3.
#pragma once

#include <cstdint>

#include "videoencoder/host_protocol.h"
#include "yomble/rtxc/boot_handshake.h"

class CMMU;
class CObject;

namespace kodo {

using davev::kReadyWord;
using davev::kReadyRegister;

// The framework's handshake hook (sYombleNimbraSetup::handshake). Every
// address the host gives must lie in the memory it shares with the image:
// the region, the boot record with its words, the table with its size. One
// that does not stops the start-up.
int EncoderChannelCreate(CObject* parent, int priority, CMMU* mmu, unsigned long extraHeapWanted, bool hostFlag,
                         uint32_t* args, unsigned long capacity, sBootResult* out);

}  // namespace kodo
