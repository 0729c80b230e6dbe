/*
 * Loads a plug-in library and resolves its entry points, turning a thrown std::exception into
 * stored text.
 */
#include "tests/support/LoadedPlugin.h"

#include <exception>
#include <utility>

LoadedPlugin::LoadedPlugin(std::string libraryPath) : path(std::move(libraryPath)) {
  try {
    library = hostsim::LoadedLibrary::Open(path);
    entry = hostsim::ResolvePluginEntryPoints(library);
    complete = true;
  } catch (const std::exception& e) {
    error = e.what();
  }
}

bool LoadedPlugin::Unload() {
  if (!library.IsOpen()) return false;
  library.Close();
  // Closing drops only this handle; another holder can keep the module mapped.
  return !hostsim::IsLibraryLoaded(path);
}
