// The host driver library's reading of a media-bus endpoint message (the
// payload of one ring message), as one line of text for transcripts: the
// command, request or answer, request id and sequence, and each kind's
// fields. A message that does not decode says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::yomble {

std::string DescribeMediaBusMessage(uint8_t const* bytes, size_t size);

}  // namespace host::yomble
