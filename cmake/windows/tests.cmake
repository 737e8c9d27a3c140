# The test suites of the Windows project, run under Wine through ctest
# (CMAKE_CROSSCOMPILING_EMULATOR, cmake/mingw-w64.cmake). Only the test
# sources that need neither Qt nor tests/support/process.h (which starts
# fixture makers with fork) nor the loopback servers (cpp-httplib) are built
# yet; the others wait for Windows branches of those helpers (and
# run_mode_test.cpp for setenv and geteuid, which MinGW-w64 lacks).
find_package(GTest REQUIRED)
include(GoogleTest)

# As tests/support/CMakeLists.txt: the header-only helpers.
add_library(vantorix_test_support INTERFACE)
target_include_directories(vantorix_test_support INTERFACE ${VANTORIX_ROOT})
target_link_libraries(vantorix_test_support INTERFACE vantorix_core GTest::gtest)
target_compile_definitions(vantorix_test_support INTERFACE
  VANTORIX_TEST_PYTHON="/usr/bin/python3"
  VANTORIX_TEST_SUPPORT_DIR="${VANTORIX_ROOT}/tests/support")
find_package(nlohmann_json REQUIRED)

# windows_test(NAME SOURCES file... LIBS target...): one test program of
# sources from tests/<module>, discovered test by test under Wine.
function(windows_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vantorix_test_support GTest::gtest_main)
  # The code page the program runs with (utf8.manifest).
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/utf8_manifest.rc)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
endfunction()

set(tests ${VANTORIX_ROOT}/tests)
windows_test(core_tests
  SOURCES ${tests}/core/log_test.cpp ${tests}/core/text_test.cpp
  LIBS vantorix_core)
windows_test(imaging_tests
  SOURCES ${tests}/imaging/detect_image_type_test.cpp ${tests}/imaging/fit_size_test.cpp
          ${tests}/imaging/heap_policy_test.cpp ${tests}/imaging/heic_test.cpp
  LIBS vantorix_imaging PkgConfig::VIPS nlohmann_json::nlohmann_json)
# HEIC files of Debian's libheif tools, and the Linux build's copy of one.
target_compile_definitions(imaging_tests PRIVATE
  HEIC_FIXTURES_DIR="${tests}/imaging/data")
windows_test(xlsx_tests
  SOURCES ${tests}/xlsx/column_test.cpp ${tests}/xlsx/detail_test.cpp
  LIBS vantorix_xlsx nlohmann_json::nlohmann_json)
windows_test(fetch_tests
  SOURCES ${tests}/fetch/url_parts_test.cpp ${tests}/fetch/is_image_url_test.cpp
  LIBS vantorix_fetch)
