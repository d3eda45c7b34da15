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
scripts/bootstrap

python_paths="$("${PYTHON:-$ROOT/.venv/bin/python}" -c \
  'import sys, sysconfig; print(sys.executable); print(sysconfig.get_path("scripts"))')"
PYTHON="${python_paths%%$'\n'*}"
export PATH="${python_paths#*$'\n'}:$PATH"

# Paths relative to the checkout, so a fresh clone reuses the compiler cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1

# Fails at once, naming the packages, when the clang the sanitizer and
# fuzzing builds need is missing (scripts/bootstrap leaves it out: the
# default build does not need it).
require_clang() {
  local tool
  for tool in "$CC" "$CXX"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool not found: this build needs clang (Debian 12 packages clang-19 and libclang-rt-19-dev)" >&2
      exit 1
    fi
  done
}
