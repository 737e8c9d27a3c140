# The test suites of the Windows project, run under Wine through ctest
# (CMAKE_CROSSCOMPILING_EMULATOR, cmake/mingw-w64.cmake). The sources are
# the Linux build's own; what only Linux can run is skipped inside them with
# its reason (tests/support/windows_skips.h), and the files left out here
# say why below. The fixture makers (python3 with openpyxl and Pillow,
# ImageMagick, openssl) are the build machine's own programs, which
# tests/support/process.h starts through Wine (see run_process there).
find_package(GTest REQUIRED)
include(GoogleTest)

# As tests/support/CMakeLists.txt: the header-only helpers.
add_library(vantorix_test_support INTERFACE)
target_include_directories(vantorix_test_support INTERFACE ${VANTORIX_ROOT})
# ws2_32: the loopback servers' Winsock.
target_link_libraries(vantorix_test_support INTERFACE vantorix_core GTest::gtest ws2_32)
# _USE_MATH_DEFINES: M_PI, which MinGW's <cmath> gives only when asked.
target_compile_definitions(vantorix_test_support INTERFACE _USE_MATH_DEFINES
  VANTORIX_TEST_PYTHON="/usr/bin/python3"
  VANTORIX_TEST_SUPPORT_DIR="${VANTORIX_ROOT}/tests/support")
find_package(nlohmann_json REQUIRED)

# The loopback HTTP servers on cpp-httplib: its header-only form from the
# dependency cache (deps.sh httplib), HTTP only (no OpenSSL for Windows).
find_path(VANTORIX_HTTPLIB_INCLUDE httplib.h REQUIRED)
add_library(vantorix_test_http INTERFACE)
target_include_directories(vantorix_test_http INTERFACE ${VANTORIX_HTTPLIB_INCLUDE})
find_package(ZLIB REQUIRED)

# Workbooks made with openpyxl for the job's tests, and what openpyxl reads
# back from a saved one (tests/support/CMakeLists.txt).
add_library(vantorix_test_workbooks INTERFACE)
target_link_libraries(vantorix_test_workbooks INTERFACE nlohmann_json::nlohmann_json)
target_compile_definitions(vantorix_test_workbooks INTERFACE
  JOB_TEST_DIR="${VANTORIX_ROOT}/tests/job"
  READ_BACK_SCRIPT="${VANTORIX_ROOT}/tests/xlsx/read_back.py")
pkg_check_modules(TEST_LIBZIP REQUIRED IMPORTED_TARGET libzip)

# Every Windows has the user's Internet Settings, with ProxyEnable 0 where
# no proxy is set; a fresh Wine prefix lacks the key, and the program then
# logs that it could not read it. The tests run with the key as on Windows.
add_test(NAME windows_internet_settings
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} reg add
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"
    /v ProxyEnable /t REG_DWORD /d 0 /f)
set_tests_properties(windows_internet_settings PROPERTIES FIXTURES_SETUP internet_settings)

# windows_test(NAME SOURCES file... LIBS target... [DEFINES def...]
#              [DEPENDS target...] [TIMEOUT seconds] [WHOLE] [NO_MAIN]
#              [ENVIRONMENT var=value...]): one test program of sources from
# tests/<module>, discovered test by test under Wine (WHOLE: run once as one
# test, as its Linux counterpart is, and with ENVIRONMENT; NO_MAIN: the
# sources bring their own main()).
function(windows_test name)
  cmake_parse_arguments(T "WHOLE;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;DEFINES;DEPENDS;ENVIRONMENT"
    ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_NO_MAIN)
    set(main GTest::gtest)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} vantorix_test_support ${main})
  if(T_DEFINES)
    target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  # The code page the program runs with (utf8.manifest).
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/utf8_manifest.rc)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
      FIXTURES_REQUIRED internet_settings)
    if(T_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT ${T_TIMEOUT} FIXTURES_REQUIRED internet_settings)
  endif()
endfunction()

set(tests ${VANTORIX_ROOT}/tests)
# All of tests/core; the signature table's pictures come from Pillow and
# ImageMagick on the build machine.
windows_test(core_tests
  SOURCES ${tests}/core/log_test.cpp ${tests}/core/picture_signature_test.cpp
          ${tests}/core/run_mode_test.cpp ${tests}/core/text_test.cpp
  LIBS vantorix_core
  DEFINES SIGNATURE_PICTURES_SCRIPT="${tests}/core/make_signature_pictures.py")
# tests/imaging, without vips_runtime_test.cpp, which checks which of the
# module folders of Debian's libvips are opened: the Windows DLL has its
# loaders built in and no module folder (imaging/vips_runtime.cpp).
windows_test(imaging_tests
  SOURCES ${tests}/imaging/detect_image_type_test.cpp ${tests}/imaging/fit_size_test.cpp
          ${tests}/imaging/heap_policy_test.cpp ${tests}/imaging/jpeg_huffman_test.cpp
          ${tests}/imaging/lanczos_resize_test.cpp ${tests}/imaging/heic_test.cpp
          ${tests}/imaging/compress_image_test.cpp ${tests}/imaging/compress_alongside_test.cpp
          ${tests}/imaging/image_size_test.cpp ${tests}/imaging/workbook_picture_test.cpp
  LIBS vantorix_imaging PkgConfig::VIPS nlohmann_json::nlohmann_json
  # HEIC files of Debian's libheif tools, and the Linux build's copy of one.
  DEFINES USER_PICTURES_SCRIPT="${tests}/imaging/make_user_pictures.py"
          HEIC_FIXTURES_DIR="${tests}/imaging/data")

# All of tests/xlsx, with the fixture workbooks made at build time by
# openpyxl and xlsxwriter on the build machine, as tests/xlsx/CMakeLists.txt
# makes them.
set(XLSX_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/xlsx-fixtures)
set(XLSX_FIXTURE_SCRIPT ${tests}/support/make_workbook_fixtures.py)
set(XLSX_STRUCTURE_SCRIPT ${tests}/xlsx/make_structure_fixtures.py)
add_custom_command(
  OUTPUT ${XLSX_FIXTURE_DIR}/stamp
  COMMAND /usr/bin/python3 ${XLSX_FIXTURE_SCRIPT} ${XLSX_FIXTURE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${XLSX_FIXTURE_DIR}/stamp
  DEPENDS ${XLSX_FIXTURE_SCRIPT}
  COMMENT "Making the xlsx fixture workbooks")
add_custom_command(
  OUTPUT ${XLSX_FIXTURE_DIR}/structure.stamp
  COMMAND /usr/bin/python3 ${XLSX_STRUCTURE_SCRIPT} ${XLSX_FIXTURE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${XLSX_FIXTURE_DIR}/structure.stamp
  DEPENDS ${XLSX_STRUCTURE_SCRIPT}
  COMMENT "Making the xlsx fixture workbooks of unusual structure")
add_custom_target(xlsx_fixtures
  DEPENDS ${XLSX_FIXTURE_DIR}/stamp ${XLSX_FIXTURE_DIR}/structure.stamp)
windows_test(xlsx_tests
  SOURCES ${tests}/xlsx/column_test.cpp ${tests}/xlsx/detail_test.cpp ${tests}/xlsx/read_test.cpp
          ${tests}/xlsx/write_test.cpp ${tests}/xlsx/picture_test.cpp
          ${tests}/xlsx/bad_input_test.cpp ${tests}/xlsx/libreoffice_test.cpp
          ${tests}/xlsx/save_safety_test.cpp ${tests}/xlsx/shared_strings_test.cpp
          ${tests}/xlsx/sheet_list_test.cpp
  LIBS vantorix_xlsx nlohmann_json::nlohmann_json PkgConfig::TEST_LIBZIP
  DEFINES XLSX_TEST_DIR="${tests}/xlsx" XLSX_FIXTURE_DIR="${XLSX_FIXTURE_DIR}"
  DEPENDS xlsx_fixtures)

# All of tests/fetch. Skipped inside: HTTPS (certificates cannot be proven
# under Wine, and the hosts would need OpenSSL), HTTP/2 (not in the Windows
# libcurl), the full disk (a tmpfs), a file size limit (rlimit) and names
# held by symbolic links.
windows_test(fetch_tests
  SOURCES ${tests}/fetch/url_parts_test.cpp ${tests}/fetch/is_image_url_test.cpp
          ${tests}/fetch/proxy_config_test.cpp ${tests}/fetch/check_if_image_test.cpp
          ${tests}/fetch/download_image_test.cpp ${tests}/fetch/download_failure_test.cpp
          ${tests}/fetch/download_limits_test.cpp ${tests}/fetch/download_files_test.cpp
          ${tests}/fetch/proxy_use_test.cpp ${tests}/fetch/body_gate_test.cpp
          ${tests}/fetch/connection_pool_test.cpp
  LIBS vantorix_fetch vantorix_test_http ZLIB::ZLIB)

# All of tests/job, as tests/job/CMakeLists.txt groups it (the QThread's
# test with Qt in the cache). Skipped inside: names held by symbolic links,
# the full disk (a tmpfs) and the rename over the loaded workbook (see
# PORTING.md).
windows_test(job_tests
  SOURCES ${tests}/job/generate_filename_test.cpp ${tests}/job/place_picture_test.cpp
          ${tests}/job/process_xlsx_test.cpp ${tests}/job/job_files_test.cpp
          ${tests}/job/user_pictures_test.cpp ${tests}/job/download_kind_test.cpp
          ${tests}/job/read_ahead_test.cpp ${tests}/job/job_connections_test.cpp
  LIBS vantorix_job vantorix_test_http vantorix_test_workbooks ZLIB::ZLIB PkgConfig::VIPS)
# The tests of one job run against a misbehaving server share that run.
windows_test(job_fault_tests WHOLE
  SOURCES ${tests}/job/fault_run_test.cpp
  LIBS vantorix_job vantorix_test_workbooks ZLIB::ZLIB PkgConfig::VIPS
  TIMEOUT 300)
windows_test(parallel_job_tests
  SOURCES ${tests}/job/parallel_job_test.cpp
  LIBS vantorix_job vantorix_test_workbooks
  DEFINES VANTORIX_CLI="$<TARGET_FILE:vantorix-cli>"
  DEPENDS vantorix-cli
  TIMEOUT 600)
windows_test(job_producer_tests
  SOURCES ${tests}/job/other_producers_test.cpp
  LIBS vantorix_job vantorix_test_http vantorix_test_workbooks PkgConfig::VIPS
       PkgConfig::TEST_LIBZIP
  TIMEOUT 600)
windows_test(job_stop_tests
  SOURCES ${tests}/job/stop_test.cpp
  LIBS vantorix_job vantorix_test_http vantorix_test_workbooks PkgConfig::VIPS)
if(TARGET vantorix_job_thread)
  # Qt Core and the compiler's runtime it links to, in a folder of their
  # own that is on Wine's path for this test alone. Its one test runs whole.
  set(qt_dlls ${CMAKE_CURRENT_BINARY_DIR}/qt-dlls)
  set(runtime_dlls "")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND runtime_dlls ${found})
  endforeach()
  file(COPY ${VANTORIX_WINDOWS_PREFIX}/qt5/bin/Qt5Core.dll ${runtime_dlls}
    /usr/${VANTORIX_MINGW}/lib/libwinpthread-1.dll DESTINATION ${qt_dlls})
  windows_test(job_thread_tests NO_MAIN WHOLE
    SOURCES ${tests}/job/process_thread_test.cpp
    LIBS vantorix_job_thread vantorix_test_http vantorix_test_workbooks PkgConfig::VIPS
    DEFINES QT_NO_KEYWORDS
    ENVIRONMENT VANTORIX_WINE_DLL_DIR=${qt_dlls})
endif()

# tests/cli, as tests/cli/CMakeLists.txt groups it. Skipped inside: the
# terminal (a pseudo-terminal), the full disk (a tmpfs), symbolic links and
# POSIX signals; the Windows form of interrupt_test.cpp sends Ctrl-Break
# through the console.
windows_test(cli_tests
  SOURCES ${tests}/cli/cli_test.cpp ${tests}/cli/report_test.cpp ${tests}/cli/interrupt_test.cpp
          ${tests}/cli/progress_test.cpp
  LIBS vantorix_cli_options vantorix_job vantorix_test_http vantorix_test_workbooks
  DEFINES VANTORIX_CLI="$<TARGET_FILE:vantorix-cli>"
          VANTORIX_PROJECT_VERSION="${PROJECT_VERSION}"
          CLI_TEST_DIR="${tests}/cli"
  DEPENDS vantorix-cli
  TIMEOUT 300)
windows_test(cli_job_folder_tests
  SOURCES ${tests}/cli/job_folder_test.cpp
  LIBS vantorix_test_http vantorix_test_workbooks
  DEFINES VANTORIX_CLI="$<TARGET_FILE:vantorix-cli>"
  DEPENDS vantorix-cli
  TIMEOUT 600)
