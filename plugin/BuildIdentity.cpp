/*
 * Returns the commit id compiled in through KAVREN_BUILD_COMMIT, giving callers one function.
 */
#include "plugin/BuildIdentity.h"

#include "plugin/BuildCommit.h"

namespace KavrenVersion {

const char* BuildCommit() noexcept { return KAVREN_BUILD_COMMIT; }

}  // namespace KavrenVersion
