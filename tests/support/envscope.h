#pragma once
// Sets an environment variable while it lives and puts back what it was (or its absence) afterwards.

#include <cstdlib>
#include <optional>
#include <string>

class TEnvScope {
public:
  TEnvScope(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~TEnvScope() {
    if (FOld)
      setenv(FName.c_str(), FOld->c_str(), 1);
    else
      unsetenv(FName.c_str());
  }
  TEnvScope(const TEnvScope&) = delete;
  TEnvScope& operator=(const TEnvScope&) = delete;

private:
  std::string FName;
  std::optional<std::string> FOld;
};
