# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, for std::thread).
# The programs link statically, so the .exe files need no DLL beside them, and run under wine
# for the tests. zlib and the libraries that Debian has no mingw package of (libmpg123,
# GoogleTest, CLI11) come from the prefix that scripts/setup-windows.sh fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SDF_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SDF_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SDF_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SDF_MINGW_TRIPLET}-windres)
set(PKG_CONFIG_EXECUTABLE ${SDF_MINGW_TRIPLET}-pkg-config CACHE FILEPATH "")

get_filename_component(SDF_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(SDF_WINDOWS_DEPS "${SDF_SOURCE_ROOT}/build/windows-deps" CACHE PATH
    "Prefix of the cross-built libraries (scripts/setup-windows.sh)")

# The prefix first: its zlib is the one to link, not a mingw package's.
set(CMAKE_FIND_ROOT_PATH ${SDF_WINDOWS_DEPS} /usr/${SDF_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the cross prefix, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${SDF_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The programs link the static zlib (a consumer of the zip's libraries gets it from the package
# configuration whatever it sets here).
if(NOT DEFINED ZLIB_USE_STATIC_LIBS)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine runs the tests, through a wrapper that starts the wineserver first.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
