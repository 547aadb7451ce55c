# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# Test programs run under Wine through CTest's emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOVA_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KOVA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KOVA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target's libraries, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KOVA_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(KOVA_WINE wine)
if(KOVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOVA_WINE})
endif()
