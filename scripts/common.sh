# Sourced by scripts/example and scripts/test: installs what is missing and
# sets up the interpreter, the build tools (scripts/tools.sh) and the build
# tree they share.
#   PYTHON     the interpreter to build for and test with (default: the
#              virtual environment .venv/ in the checkout, made on first use)
#   BUILD_DIR  the build tree (default build/test)
#   JOBS       parallel compile jobs (default: one per core)
source "$(dirname "${BASH_SOURCE[0]}")/tools.sh"
BUILD="${BUILD_DIR:-build/test}"
JOBS="${JOBS:-$(nproc)}"

# The compilers CMake picks by default. Without them the module's build would
# take the ones the interpreter was built with (x86_64-linux-gnu-g++ for
# Debian's python3), so the tests' and the module's builds, and builds for
# different interpreters, would not share the compiler cache.
export CC="${CC:-cc}" CXX="${CXX:-c++}"

# Builds the module and installs it into PYTHON's environment. It is built in
# the test build tree with that tree's settings, so whichever of the module
# and the tests is built second reuses every object the first compiled. Extra
# CMake arguments (ZELK_CMAKE_ARGS, for example a sanitizer build) give the
# tests objects the module cannot use: the module is then built on its own.
install_module() {
  local shared_tree=()
  if [ -z "${ZELK_CMAKE_ARGS:-}" ]; then
    shared_tree=(
      --config-settings=build-dir="$BUILD"
      --config-settings=cmake.build-type=Zelk
      --config-settings=install.strip=true
      --config-settings=cmake.define.ZELK_BUILD_TESTS=ON
      --config-settings=cmake.define.ZELK_BUILD_BENCH=ON
    )
  fi
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" "$PYTHON" -m pip install -q --disable-pip-version-check \
    --no-build-isolation "${shared_tree[@]}" .
}

# Compiles the module in the shared build tree where everyone can see it: the
# first build takes minutes, and pip, which installs the module afterwards,
# shows nothing while it compiles. Ninja prints each step as [done/total].
# With extra CMake arguments the module is built on its own by pip instead.
build_module_visibly() {
  [ -z "${ZELK_CMAKE_ARGS:-}" ] || return 0
  echo "building the module in $BUILD with $JOBS jobs (the first build compiles" \
    "about 400 files: about 12 minutes on an idle 2-core machine, up to 30 on a" \
    "busy one; later builds take seconds)"
  cmake -S . -B "$BUILD" -G Ninja -DPython_EXECUTABLE="$PYTHON" >/dev/null
  cmake --build "$BUILD" -j "$JOBS" --target _native
}
