# Installs the Debian 12 packages that building, testing and running need. Quiet when all are there.
# shellcheck source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zorvi_packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format git ca-certificates python3
  nlohmann-json3-dev libfmt-dev libasio-dev libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev libzip-dev libpugixml-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev nasm dpkg-dev bzip2 xz-utils
  wine wine64
  xvfb xauth openbox xdotool unzip zip chromium
  poppler-utils qpdf libtiff-tools imagemagick pngcheck libjpeg-turbo-progs python3-botocore
  curl libxml2-utils iproute2
  clang-16 libclang-rt-16-dev clang-tidy-16
)

install_packages() {
  local missing=()
  local p
  for p in "${zorvi_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # Node may come from another packaging that bundles npm; only a missing command asks for Debian's.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
  [ ${#missing[@]} -eq 0 ] && return 0
  say "Installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
