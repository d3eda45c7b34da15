# Sourced by every script that builds (scripts/common.sh, scripts/tsan,
# scripts/fuzz): installs what is missing and puts the build tools first on
# PATH. Debian 12's own CMake is older than the build needs, so CMake, CTest
# and Ninja come from the interpreter's environment, where scripts/bootstrap
# installs them.
#   PYTHON  the interpreter whose environment holds the tools (default: the
#           virtual environment .venv/ in the checkout, made on first use);
#           set here to the interpreter's own path (not a shim or a bare
#           name), so every build that looks for Python names the same one
# Leaves the working directory at the root of the checkout, in ROOT.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"

# The Debian 12 packages of the clang the sanitizer and fuzzing builds use:
# the compiler and its sanitizer and libFuzzer runtimes. A script that sets
# USES_CLANG before sourcing this file has scripts/bootstrap install them
# with the rest when missing (the default build does not need them).
CLANG_PACKAGES=(clang-19 libclang-rt-19-dev)
scripts/bootstrap ${USES_CLANG:+"${CLANG_PACKAGES[@]}"}

python_paths="$("${PYTHON:-$ROOT/.venv/bin/python}" -c \
  'import sys, sysconfig; print(sys.executable); print(sysconfig.get_path("scripts"))')"
PYTHON="${python_paths%%$'\n'*}"
export PATH="${python_paths#*$'\n'}:$PATH"

# Paths relative to the checkout, so a fresh clone reuses the compiler cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1

# Fails at once, saying how to install them, when the clang these builds need
# is missing, or (with flags, such as -fsanitize=thread) cannot link a
# program built with those flags: a compiler without its sanitizer runtime.
require_clang() {
  local tool
  local hint="install them with: apt-get install ${CLANG_PACKAGES[*]} (Debian 12), or name another clang in CC and CXX"
  for tool in "$CC" "$CXX"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool not found: this build needs clang; $hint" >&2
      exit 1
    fi
  done
  if [ "$#" -gt 0 ] &&
    ! echo 'int main() { return 0; }' | "$CXX" "$@" -x c++ - -o /dev/null 2>/dev/null; then
    echo "$CXX cannot link a program built with $*: its runtime is missing; $hint" >&2
    exit 1
  fi
}
