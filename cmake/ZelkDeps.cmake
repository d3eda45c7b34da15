# Platform libraries, all from Debian packages that scripts/bootstrap installs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# zlib for its streaming inflate: input from outside is decoded in steps.
find_package(ZLIB REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(nlohmann_json 3 REQUIRED)
find_package(date REQUIRED)
find_package(TBB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Threads REQUIRED)

# BLAKE3: compiled from the reference C sources that librust-blake3-dev
# installs; nothing of it lives in this repository.
file(GLOB ZELK_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT ZELK_BLAKE3_DIRS)
list(GET ZELK_BLAKE3_DIRS -1 ZELK_BLAKE3_DIR)
if(NOT EXISTS "${ZELK_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 sources not found; run scripts/bootstrap (librust-blake3-dev)")
endif()
set(ZELK_BLAKE3_SOURCES ${ZELK_BLAKE3_DIR}/blake3.c ${ZELK_BLAKE3_DIR}/blake3_dispatch.c
    ${ZELK_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND ZELK_BLAKE3_SOURCES
       ${ZELK_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${ZELK_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
       ${ZELK_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${ZELK_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
else()
  set(ZELK_BLAKE3_DEFS BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
add_library(zelk_blake3_c STATIC ${ZELK_BLAKE3_SOURCES})
target_include_directories(zelk_blake3_c SYSTEM PUBLIC ${ZELK_BLAKE3_DIR})
target_compile_definitions(zelk_blake3_c PRIVATE ${ZELK_BLAKE3_DEFS})
set_target_properties(zelk_blake3_c PROPERTIES C_STANDARD 99)
