# zelk_layer(NAME DEPS ...): a static library zelk_NAME from every .cpp below
# src/NAME. Files are globbed so that adding a source file needs no CMake
# edit. A folder without sources yet becomes an interface library.
function(zelk_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(srcs)
    add_library(zelk_${name} STATIC ${srcs})
    target_include_directories(zelk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zelk_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(zelk_${name} INTERFACE)
    target_include_directories(zelk_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zelk_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zelk_sanitizer_defaults(TARGET): in a ThreadSanitizer build, links into the
# program the sanitizer's built-in settings (tests/cpp/tsan_defaults.cpp),
# so that a plain run of it needs no environment.
function(zelk_sanitizer_defaults target)
  if(ZELK_SANITIZE_KIND STREQUAL "thread")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp/tsan_defaults.cpp)
  endif()
endfunction()

# zelk_test_folder(NAME LIBS ...): one GoogleTest binary test_NAME from every
# .cpp below tests/cpp/NAME. Suites named *Child are helpers that a test runs
# in a child process of the same binary; they are no tests of their own, so
# ctest does not list them.
function(zelk_test_folder name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/cpp/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp)
  target_link_libraries(test_${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  zelk_sanitizer_defaults(test_${name})
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-*Child.*"
                       PROPERTIES ENVIRONMENT "ZELK_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()

# zelk_bench_folder(NAME LIBS ...): one Google Benchmark binary bench_NAME
# from every .cpp below bench/NAME.
function(zelk_bench_folder name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(bench_${name} ${srcs})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
  zelk_sanitizer_defaults(bench_${name})
endfunction()
