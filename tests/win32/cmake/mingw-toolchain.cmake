# Cross-compiling the Windows layer with mingw-w64 on Debian; ctest runs the programs in Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The -posix variants: the default ones lack std::thread and std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
find_program(VOXLARK_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VOXLARK_WINE})
# One self-contained .exe per program: no mingw runtime DLLs to find under Wine or Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
