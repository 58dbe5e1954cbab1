// Saves the command line, the configured temporary folder and the named
// environment variables on construction and puts them back on destruction,
// for tests that change them.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_markup.h"

class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::initializer_list<const char*> Names) {
    line_.push_back(CommandLineProgram());
    for (const std::string& P : CommandLineParams()) line_.push_back(P);
    tempFolder_ = ConfiguredTempFolder();
    for (const char* Name : Names) {
      const char* V = ::getenv(Name);
      vars_.push_back({Name, V != nullptr, V != nullptr ? V : ""});
    }
  }
  ~SavedEnvironment() {
    SetCommandLineArgs(line_);
    SetConfiguredTempFolder(tempFolder_);
    for (const SavedVar& V : vars_) {
      if (V.Present)
        ::setenv(V.Name.c_str(), V.Value.c_str(), 1);
      else
        ::unsetenv(V.Name.c_str());
    }
  }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  struct SavedVar {
    std::string Name;
    bool Present;
    std::string Value;
  };
  std::vector<std::string> line_;
  WideString tempFolder_;
  std::vector<SavedVar> vars_;
};
