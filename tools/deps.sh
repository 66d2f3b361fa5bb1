# Installs the Debian packages the build and tests need, when missing.
# apt-get as root, sudo otherwise.
install_deps() {
  local pkgs=(cmake g++ make pkg-config libsdl2-dev libimgui-dev googletest libgtest-dev libbenchmark-dev sdcc
              xvfb x11-apps time clang libclang-rt-dev)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
