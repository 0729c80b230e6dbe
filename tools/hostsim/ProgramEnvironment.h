// The little the host simulator needs from its process environment.
#pragma once

#include <optional>
#include <string>

namespace hostsim {

// The folder of the running executable; empty when it cannot be found.
std::string ExecutableDirectory();
// Sets a variable for this process and the libraries it loads afterwards.
void SetProcessVariable(const std::string& name, const std::string& value);
long ProcessId();
// A variable of this process; empty when it is not set.
std::optional<std::string> ProcessVariable(const std::string& name);

}  // namespace hostsim
