#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelvo::urls {

// The application workspace opens URLs in the application that owns their
// scheme. This stand-in records each request in order; a test reads them
// back and can make the workspace refuse the next ones.
class ApplicationWorkspace {
 public:
  struct OpenRequest {
    std::string url;
    bool sensitive = false;
    std::map<std::string, std::string> options;
  };

  static ApplicationWorkspace& defaultWorkspace();

  // Opens a URL that may carry secrets (the system never logs it) and answers
  // whether an application took it.
  bool openSensitiveURL(const std::string& url, const std::map<std::string, std::string>& options);

  const std::vector<OpenRequest>& requests() const { return requests_; }
  void setAcceptsURLs(bool accepts) { accepts_ = accepts; }
  void reset();

 private:
  std::vector<OpenRequest> requests_;
  bool accepts_ = true;
};

}  // namespace kelvo::urls
