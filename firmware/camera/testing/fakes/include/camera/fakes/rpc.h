// The back-channel fake's no-wait user requests: the requests a caller
// queued wait until the test completes them, as the client's task would.
#pragma once

#include <cstdint>

namespace camera::fakes {

// Completes every waiting request with `result` (the host's result word,
// 0xFFFFFFFF for no answer in time), in the order they were queued; the
// number completed.
unsigned CompleteUserRequests(uint32_t result);
unsigned PendingUserRequests();
// The host lets go of every request completed without an answer (0xFFFFFFFF)
// whose caller asked to hear of it: their `late` runs, in order; the number.
unsigned LetGoUserRequests();

}  // namespace camera::fakes
