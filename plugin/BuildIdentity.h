// The commit the plug-in was built from, apart from Version.h so that a new
// commit recompiles one file.
#pragma once

namespace KavrenVersion {
// Short commit id; "unknown" for a build outside a git checkout, ending in
// "+changes" for one from a checkout with uncommitted changes.
const char* BuildCommit() noexcept;
}  // namespace KavrenVersion
