// The host driver library's reading of the framework services' messages,
// as one line of text for transcripts: a host-buffer exchange block (what
// "BUF_T2H" delivers or gives and what the host lends on "BUF_H2T") and a
// debug-agent record as the image answered it. Both come from shared
// memory and are read as untrusted: a message that does not decode says
// why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::yomble {

// The block of `size` bytes sent with slot argument `argument`.
std::string DescribeExchangeBlock(uint8_t const* bytes, size_t size, uint32_t argument);

// A debug-agent record of `size` bytes: its command, status and, for the
// object-tree commands, their answer fields; a text area's first line.
std::string DescribeDebugRecord(uint8_t const* bytes, size_t size);

}  // namespace host::yomble
