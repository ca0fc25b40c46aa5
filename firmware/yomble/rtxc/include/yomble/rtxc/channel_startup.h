// The channel steps of a framework image's start-up, in the order they run:
// the channel managers inside the boot handshake, before the table goes to
// the host; the channel look-up and the shared-memory manager once the host
// has acknowledged; then the logger's move to the host (the "TERMINAL"
// channel, or the host's log buffer when it gave a usable one).
#pragma once

#include <cstdint>

class CEnvironment;
class CObject;

// Installs the channel hooks, sets the shared window that every address
// the host hands over is checked against (the memory the host declared
// shared, within the image's shared window) and builds one manager per
// doorbell group of the table.
void YombleChannelsCreate(CObject* parent, uint64_t table, uint64_t sharedBase, uint64_t sharedSize, int priority);
// Installs the real path's look-up in the environment and creates the
// shared-memory manager on "SHAREDMALLOC".
void YombleChannelUsersCreate(CEnvironment* env);
// Binds the inter-processor logger to "TERMINAL" (before interrupts are
// enabled).
void YombleLoggerBind();
// Once interrupts are enabled: when the host gave a log buffer inside the
// shared window with entries of at least 8 bytes and room for two, moves
// the logger there; otherwise it stays on "TERMINAL" (logged).
void YombleLoggerSharedBufferBind(uint64_t logBase, uint64_t logSize, uint64_t entrySize);
