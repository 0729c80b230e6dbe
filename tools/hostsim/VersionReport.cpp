/*
 * Prints the host simulator's version, then loads the plug-in and calls its version entry point to
 * learn which interop library comes with it. A standard exception on the way becomes a printed
 * line instead of ending the program.
 */
#include "tools/hostsim/VersionReport.h"

#include <exception>
#include <optional>

#include "plugin/BuildCommit.h"
#include "plugin/Version.h"
#include "tools/hostsim/LibraryLoader.h"
#include "tools/hostsim/PluginEntryPoints.h"
#include "tools/hostsim/SimulatorExtras.h"

namespace hostsim {

std::string HostSimulatorVersion() {
  return std::string("kavren_hostsim ") + KavrenVersion::kFullVersion + " (commit " + KAVREN_BUILD_COMMIT + ", " +
         KavrenVersion::kCompiler + ")";
}

void PrintVersions(const std::string& vddPath, std::ostream& out) {
  out << HostSimulatorVersion() << "\n";
  try {
    LoadedLibrary plugin = LoadedLibrary::Open(vddPath);
    // A plug-in that delay-loads its interop library brings it in at its first call.
    ResolvePluginEntryPoints(plugin).hostAPIVersion(1, 2);
    // Asked before the plug-in is closed, because only a library already in the process is found.
    // The version is a copy and doesn't depend on the library afterwards.
    const std::optional<std::string> simulator = LoadedSimulatorVersion();
    if (simulator) {
      out << "interop library: " << *simulator << "\n";
    } else {
      out << "interop library: " << InteropLibraryFileName() << ", not the simulator (it has no version to ask)\n";
    }
    plugin.Close();
  } catch (const std::exception& error) {
    out << "plug-in " << vddPath << " not loaded: " << error.what() << "\n";
  }
}

}  // namespace hostsim
