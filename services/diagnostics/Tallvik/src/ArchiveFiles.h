// Gathering log files into one compressed archive in the diagnostics host's
// temporary directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tallvik {

// Adds every file (under its base name) to a new archive and writes it as a
// new temporary file named from `nameTemplate` plus a unique part and
// ".tar.gz". The file is created exclusively, so an existing file (or a link
// planted under the name) is never written through. Nothing, with `error`
// set and the reason logged, when a file cannot be read or the archive
// cannot be written.
std::optional<std::string> archiveFiles(const std::vector<std::string>& files, const std::string& nameTemplate,
                                        std::string* error);

}  // namespace tallvik
