# Shared by the project's scripts: the Debian packages the build and the tests need, and the
# configure-and-build step. Source it; it defines functions only.

MORVANE_PACKAGES=(
  cmake g++ make pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libcurl4-openssl-dev libzip-dev libdeflate-dev libcpp-httplib-dev zipcmp zipmerge ziptool
  libsodium-dev
  xvfb xauth xdotool x11-apps imagemagick
  fonts-dejavu-core zip unzip
  # The archive producers whose archives the extraction tests install.
  libarchive-tools p7zip-full fastjar python3
  # The web server vendors deploy: the range requests are tested against it too (each test
  # starts one of its own on a free loopback port).
  nginx-light
  # The signing tool's test compares its signatures with openssl's.
  openssl
)

# What the Windows build adds: the cross compiler and zlib for it, what unpacks and builds
# Debian's source packages of the Windows libraries, Debian's Qt tools (moc, rcc, uic) for the
# cross-built Qt, and Wine with its fonts, which runs the Windows tests.
MORVANE_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64 libz-mingw-w64-dev
  dpkg-dev debian-archive-keyring qt6-base-dev-tools ninja-build autoconf automake libtool
  wine wine64 fonts-wine
)
# What the fuzzing adds: clang brings libFuzzer's runtime; llvm gives llvm-symbolizer for
# readable stacks.
MORVANE_FUZZ_PACKAGES=(clang llvm)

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
  # No service a package brings (nginx) is started by its installation: Debian's policy-rc.d
  # says no while the packages go in.
  local policy=/usr/sbin/policy-rc.d made_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy" \
      && made_policy=1
  fi
  local status=0
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $missing || status=$?
  [ -n "$made_policy" ] && $sudo rm -f "$policy"
  return "$status"
}

# The compiler cache shared by every build of the project on this machine (the Linux, sanitizer,
# fuzzing and Windows builds, and a fresh clone in another folder): ~/.cache/ccache, outside
# the work tree. Paths below the checkout are hashed relative to it. Depend mode: on a miss the
# compiler's own list of headers (-MD, which every build here passes) is what ccache records,
# so it never runs the preprocessor a second time; a cold build costs no more than without it.
morvane_ccache_env() {
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
}

# The CMake arguments that put ccache before the C and C++ compilers, when it is installed.
morvane_ccache_args() {
  command -v ccache >/dev/null 2>&1 || return 0
  echo "-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
}

# Configures and builds the project into the folder given (extra CMake arguments after it,
# then, after --, the targets; none: all of them).
morvane_build() {
  local dir=$1
  shift
  local args=() targets=()
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ "$#" -gt 0 ] && shift
  targets=("$@")
  morvane_ccache_env
  # shellcheck disable=SC2046
  cmake -S . -B "$dir" $(morvane_ccache_args) "${args[@]}" >/dev/null
  if [ "${#targets[@]}" -gt 0 ]; then
    cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$(nproc)"
  fi
}
