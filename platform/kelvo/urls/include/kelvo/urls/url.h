#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::urls {

// Percent-encodes every byte outside the unreserved set (letters, digits,
// "-", ".", "_", "~"), so a value can never add a parameter, a fragment or a
// path segment to the URL it is put into. Upper-case hex digits.
std::string percentEncodeUnreserved(std::string_view value);

// Builds "scheme://host/path?name=value&..." from its parts. Query names and
// values are percent-encoded outside the unreserved set; scheme, host and
// path are the caller's constants and are used as they are.
struct URLComponents {
  std::string scheme;
  std::string host;
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> queryItems;

  std::string string() const;
};

}  // namespace kelvo::urls
