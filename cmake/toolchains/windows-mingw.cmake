# Voxlark for Windows, cross-compiled on Debian with mingw-w64 against the libraries that
# scripts/setup-windows builds into a prefix outside the clone. The prefix comes from the
# cache variable or the environment variable VOXLARK_WINDOWS_PREFIX (scripts/setup-windows
# --print-prefix names it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The -posix variants: the default ones lack std::thread and std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT VOXLARK_WINDOWS_PREFIX AND DEFINED ENV{VOXLARK_WINDOWS_PREFIX})
  set(VOXLARK_WINDOWS_PREFIX "$ENV{VOXLARK_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again: hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOXLARK_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(VOXLARK_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${VOXLARK_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${VOXLARK_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's tools (moc, rcc, uic) run on the build machine: Debian's own Qt 6.4.2.
set(QT_HOST_PATH /usr CACHE PATH "Qt for the build machine")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Its CMake packages")

# pkg-config (PortAudio's portaudio-2.0.pc) reads the prefix's files only, never the build
# machine's.
if(VOXLARK_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${VOXLARK_WINDOWS_PREFIX}/lib/pkgconfig:${VOXLARK_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
