# PipeWire 1.4 and WirePlumber 0.5 (Debian's bookworm-backports), unpacked into a private prefix
# beside the system's PipeWire 0.3 and WirePlumber 0.4, which stay as they are (sourced).
#
#   pipewire_prefix                 # the prefix's folder ($TESSALY_PIPEWIRE_PREFIX, else the cache's)
#   pipewire_prefix_packages        # what it is unpacked from
#   pipewire_prefix_fetch           # fetches and unpacks it unless it is there (scripts/install-deps.sh)
#   pipewire_prefix_client_env      # exports what makes a program load the prefix's client library
#   pipewire_prefix_daemon_assignments  # what makes the daemons and tools run from it (NAME=value lines)

pipewire_prefix=${TESSALY_PIPEWIRE_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaly/pipewire-1.4}
pipewire_prefix_suite=bookworm-backports
pipewire_prefix_packages=(
  pipewire pipewire-bin pipewire-pulse libpipewire-0.3-0 libpipewire-0.3-common libpipewire-0.3-modules
  libspa-0.2-modules wireplumber libwireplumber-0.5-0
)

pipewire_prefix_fetch() {
  local stamp="$pipewire_prefix/.unpacked"
  [ "$(cat "$stamp" 2>/dev/null)" = "${pipewire_prefix_packages[*]}" ] && return 0
  mkdir -p "$(dirname "$pipewire_prefix")"
  # Another checkout of the project may be fetching it at the same time.
  exec {lock}>"$pipewire_prefix.lock"
  flock "$lock"
  if [ "$(cat "$stamp" 2>/dev/null)" != "${pipewire_prefix_packages[*]}" ]; then
    local work
    work=$(mktemp -d "$pipewire_prefix.XXXXXX")
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/debs" "$work/prefix"
    echo "deb http://deb.debian.org/debian $pipewire_prefix_suite main" >"$work/apt/sources.list"
    # Apt's own lists and sources stay untouched: this suite is known to this download only.
    local apt=(-o Dir::Etc::sourcelist="$work/apt/sources.list" -o Dir::Etc::sourceparts=-
               -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o APT::Sandbox::User=root -qq)
    apt-get "${apt[@]}" update
    (cd "$work/debs" && apt-get "${apt[@]}" download \
       "${pipewire_prefix_packages[@]/%//$pipewire_prefix_suite}") || true
    local deb count=0
    for deb in "$work/debs"/*.deb; do
      dpkg-deb -x "$deb" "$work/prefix"
      count=$((count + 1))
    done
    if [ "$count" -ne "${#pipewire_prefix_packages[@]}" ]; then
      echo "PipeWire 1.4 from $pipewire_prefix_suite: $count of ${#pipewire_prefix_packages[@]} packages fetched" >&2
      rm -rf "$work"
      flock -u "$lock"
      return 1
    fi
    echo "${pipewire_prefix_packages[*]}" >"$work/prefix/.unpacked"
    rm -rf "$pipewire_prefix"
    mv "$work/prefix" "$pipewire_prefix"
    rm -rf "$work"
  fi
  flock -u "$lock"
}

pipewire_prefix_client_env() {
  local lib
  lib=$(dirname "$(ls -d "$pipewire_prefix"/usr/lib/*/libpipewire-0.3.so.0 | head -n 1)")
  export LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export SPA_PLUGIN_DIR="$lib/spa-0.2" PIPEWIRE_MODULE_DIR="$lib/pipewire-0.3"
  export PIPEWIRE_CONFIG_DIR="$pipewire_prefix/usr/share/pipewire"
}

# What the prefix's daemons and tools need to run from it, with its own plugins, modules, scripts
# and configuration rather than the system's (as the test fixture runs them): NAME=value lines.
pipewire_prefix_daemon_assignments() (
  pipewire_prefix_client_env
  local lib=${SPA_PLUGIN_DIR%/spa-0.2} name
  for name in LD_LIBRARY_PATH SPA_PLUGIN_DIR PIPEWIRE_MODULE_DIR PIPEWIRE_CONFIG_DIR; do echo "$name=${!name}"; done
  echo "PATH=$pipewire_prefix/usr/bin:$PATH"
  echo "SPA_DATA_DIR=$pipewire_prefix/usr/share/spa-0.2"
  echo "WIREPLUMBER_MODULE_DIR=$lib/wireplumber-0.5"
  echo "WIREPLUMBER_DATA_DIR=$pipewire_prefix/usr/share/wireplumber"
  echo "WIREPLUMBER_CONFIG_DIR=$pipewire_prefix/usr/share/wireplumber"
)
