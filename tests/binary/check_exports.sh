#!/usr/bin/env bash
# The plug-in exports the seven entry points and nothing else, and leaves the
# seven interop functions to the library it needs.
set -euo pipefail
vdd="$1"
expected="BeginDeviceInstantiation HostAPIVersion Initialise OnManualDeviceInstantiation PluginAPIVersion ProvideDeviceDefinitions Shutdown"
exported=$(nm -D --defined-only "$vdd" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
imported=$(nm -D --undefined-only "$vdd" | awk '{print $2}' | grep '^kavren_' | sort | tr '\n' ' ' | sed 's/ $//')
status=0
if [ "$exported" != "$expected" ]; then echo "exports: got [$exported], want [$expected]"; status=1; fi
want_imports="kavren_close kavren_configure kavren_infoRequest kavren_initialize kavren_pollData kavren_start kavren_stop"
if [ "$imported" != "$want_imports" ]; then echo "interop imports: got [$imported], want [$want_imports]"; status=1; fi
if ! readelf -d "$vdd" | grep -q 'NEEDED.*\[libKavrenAPI_Interop.so\]'; then echo "does not need libKavrenAPI_Interop.so"; status=1; fi
if ! readelf -d "$vdd" | grep -q 'RUNPATH.*\[\$ORIGIN\]'; then echo "run path is not \$ORIGIN"; status=1; fi
[ $status -eq 0 ] && echo "exports and imports as expected"
exit $status
