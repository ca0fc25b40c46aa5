// The system's keep-alive transaction: while one is open, the process is not
// ended as idle.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kelvo::services {

class KeepAliveTransaction {
 public:
  static std::shared_ptr<KeepAliveTransaction> open(std::string name);
  ~KeepAliveTransaction();
  KeepAliveTransaction(const KeepAliveTransaction&) = delete;
  KeepAliveTransaction& operator=(const KeepAliveTransaction&) = delete;
  const std::string& name() const { return name_; }

  // Names of the transactions open now, oldest first.
  static std::vector<std::string> openTransactions();

 private:
  explicit KeepAliveTransaction(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace kelvo::services
