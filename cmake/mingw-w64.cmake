# Cross build for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix) against the libraries that
# scripts/windows/deps.sh puts into its cache:
#
#   cmake -S cmake/windows -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The cache is VANTORIX_WINDOWS_CACHE (environment or -D), by default
# /var/cache/vantorix-windows. Programs built here run through Wine
# (scripts/windows/wine-run.sh), which ctest uses as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTORIX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTORIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTORIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTORIX_MINGW}-windres)

if(NOT VANTORIX_WINDOWS_CACHE)
  if(DEFINED ENV{VANTORIX_WINDOWS_CACHE})
    set(VANTORIX_WINDOWS_CACHE "$ENV{VANTORIX_WINDOWS_CACHE}")
  else()
    set(VANTORIX_WINDOWS_CACHE /var/cache/vantorix-windows)
  endif()
endif()
# try_compile projects read the toolchain file again; they get the same cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTORIX_WINDOWS_CACHE)
set(VANTORIX_WINDOWS_PREFIX ${VANTORIX_WINDOWS_CACHE}/prefix)

# Libraries and headers come from the cache and from the MinGW-w64 tree
# (the GCC runtime), never from the build machine's own.
set(CMAKE_FIND_ROOT_PATH ${VANTORIX_WINDOWS_PREFIX} /usr/${VANTORIX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Qt 5, when the cache has it, lives in a folder of its own there.
set(CMAKE_PREFIX_PATH ${VANTORIX_WINDOWS_PREFIX} ${VANTORIX_WINDOWS_PREFIX}/qt5)

# zlib is linked in (deps.sh puts only its static library into the prefix).
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config reads only the cache's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${VANTORIX_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The GCC runtime (libstdc++, libgcc, winpthread) is linked in, so a program
# needs no MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")

get_filename_component(VANTORIX_TOOLCHAIN_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${VANTORIX_TOOLCHAIN_ROOT}/scripts/windows/wine-run.sh)
