# Shared by the project's scripts: the Debian packages the build and the tests need, and the
# configure-and-build step. Source it; it defines functions only.

MORVANE_PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libcurl4-openssl-dev libzip-dev libdeflate-dev libcpp-httplib-dev zipcmp zipmerge ziptool
  libsodium-dev
  xvfb xauth xdotool x11-apps imagemagick
  fonts-dejavu-core zip unzip
  # The archive producers whose archives the extraction tests install.
  libarchive-tools p7zip-full fastjar python3
  # The Windows build (scripts/windows-libs.sh, scripts/test-windows.sh).
  fonts-wine autoconf automake libtool openssl
)

morvane_missing_packages() {
  local missing=() p
  for p in "${MORVANE_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

# Installs the packages above (and any named as arguments) that are not installed yet.
morvane_install_packages() {
  local missing
  missing=$(morvane_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing: $missing"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $missing
}

# Configures and builds the project into the folder given (extra CMake arguments after it).
morvane_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
