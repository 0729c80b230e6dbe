# Sourced by the project's scripts: makes sure the Debian packages a step
# needs are installed. As root it installs what is missing (apt-get update
# first); otherwise it prints the exact line to run and stops.

KAVREN_BUILD_PACKAGES="cmake ninja-build g++ binutils libboost-dev libboost-thread-dev libboost-chrono-dev libboost-program-options-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev"

kavren_need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    return 1
  fi
}
