#!/usr/bin/env bash
# Runs a command (a PipeWire test suite, the app) against PipeWire 1.4 and WirePlumber 0.5 from
# the private prefix that scripts/install-deps.sh unpacks: the test fixture starts its daemons and
# runs its tools from there (TESSALY_PIPEWIRE_PREFIX), and the command itself loads the prefix's
# client library, as on a desktop that ships them. --system-client keeps the system's library
# (0.3.65) for the command, against the 1.4 daemon.
set -euo pipefail
source "$(dirname "$0")/lib/pipewire-prefix.sh"
client=prefix
if [ "${1:-}" = "--system-client" ]; then
  client=system
  shift
fi
if [ ! -f "$pipewire_prefix/.unpacked" ]; then
  echo "PipeWire 1.4 is not unpacked in $pipewire_prefix: run scripts/install-deps.sh" >&2
  exit 1
fi
export TESSALY_PIPEWIRE_PREFIX="$pipewire_prefix"
[ "$client" = prefix ] && pipewire_prefix_client_env
exec "$@"
