# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain (posix threads,
# which std::thread, std::mutex and Qt need). Used for the Windows prefix (Qt and the
# libraries) and for the project itself; KRNA_WIN_PREFIX names the prefix to search.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KRNA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KRNA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KRNA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KRNA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KRNA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KRNA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KRNA_WIN_PREFIX AND DEFINED ENV{KRNA_WIN_PREFIX})
  set(KRNA_WIN_PREFIX $ENV{KRNA_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${KRNA_MINGW_TRIPLE} ${KRNA_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only into the Windows prefix, never at the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${KRNA_WIN_PREFIX}/lib/pkgconfig:${KRNA_WIN_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# Tests run the .exe through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "")
