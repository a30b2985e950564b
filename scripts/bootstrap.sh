#!/usr/bin/env bash
# Installs what the build needs: Debian packages and the two font packages from the npm
# registry. `bootstrap.sh run` installs what building and running the program take (what
# `make run`, `make install` and `make deb` call); `bootstrap.sh test` (the default) adds the
# test, fuzzing, benchmark and packaging-check tools. Idempotent and quick when all is present.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
NEED="${1:-test}"

# Building and running the program.
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libimgui-dev libsdl2-dev libgl-dev libfreetype-dev
  libasio-dev libcurl4-openssl-dev libssl-dev libyaml-cpp-dev libre2-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libgtk-3-dev libabsl-dev
  libsimdjson-dev zlib1g-dev libzstd-dev liblz4-dev libsecret-1-dev
  fonts-inter
  dpkg-dev
)
# The tests (the log store's run a real server), the fuzz targets, the benchmarks and the checks
# of the package.
TEST_PACKAGES=(
  git libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
  openssl python3
  xvfb xauth xdotool imagemagick x11-utils
  desktop-file-utils lintian
  clickhouse-server
)

case "$NEED" in
  run) DEB_PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) DEB_PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: bootstrap.sh [run|test]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for pkg in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

# The machine image ships Node.js with npm; fall back to Debian's only where it does not.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Icon and monospace fonts come from the npm registry, pinned, into a folder of our own.
FONT_DIR="$ROOT/.deps/npm"
if [ ! -f "$FONT_DIR/node_modules/@phosphor-icons/web/src/regular/Phosphor.ttf" ] ||
   [ ! -f "$FONT_DIR/node_modules/@expo-google-fonts/roboto-mono/400Regular/RobotoMono_400Regular.ttf" ]; then
  echo "bootstrap: fetching font packages"
  mkdir -p "$FONT_DIR"
  (cd "$FONT_DIR" && npm install --no-audit --no-fund --no-save --loglevel=error \
     --prefix "$FONT_DIR" @phosphor-icons/web@2.1.2 @expo-google-fonts/roboto-mono@0.4.2)
fi
echo "bootstrap: ok"
