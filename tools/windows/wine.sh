#!/bin/sh
# Runs a Windows program under Wine, in whatever prefix WINEPREFIX names,
# with the kernel's address-space randomization off for it.
#
# Debian's Wine has no preloader, which would reserve the fixed addresses
# Wine needs before anything else is mapped. Without it the kernel's
# randomized heap start now and then lands on the page Wine maps at a fixed
# address (the shared user data), and Wine exits with status 1 before the
# program runs: "failed to map the shared user data: c0000018", shown only
# with Wine's error messages on (about one start in 6,000 here). Without
# randomization the heap begins right after the loader, far below that page.
# Windows code sees no difference: Wine places its modules itself.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R wine "$@"
fi
exec wine "$@"
