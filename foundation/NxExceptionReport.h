// Expected failures and the exception report.
#pragma once

#include <stdexcept>
#include <string>

// The base of expected failures (run, remote, database and volume errors):
// reported by their message alone, without the full report.
class SoftException : public std::runtime_error {
 public:
  explicit SoftException(const std::string& Message) : std::runtime_error(Message) {}
};
