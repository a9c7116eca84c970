# The compile definitions of every Windows unit of Voxlark: the Unicode Win32 API (wide
# entry points and strings), a lean <windows.h> without the min/max macros, Windows 10
# declarations. The Windows folders of the libraries (src/base/win32, src/platform/win32)
# and the Windows layer's own test build (tests/win32) take them from here.
set(VOXLARK_WIN32_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
