#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelvo::urls {

// The application workspace opens URLs in the application that owns their
// scheme. This stand-in records each request in order for a test to read.
class ApplicationWorkspace {
 public:
  struct OpenRequest {
    std::string url;
    bool sensitive = false;
    std::map<std::string, std::string> options;
  };

  static ApplicationWorkspace& defaultWorkspace();

  // Opens a URL that may carry secrets (the system never logs it).
  void openSensitiveURL(const std::string& url, const std::map<std::string, std::string>& options);

  const std::vector<OpenRequest>& requests() const { return requests_; }
  void reset() { requests_.clear(); }

 private:
  std::vector<OpenRequest> requests_;
};

}  // namespace kelvo::urls
