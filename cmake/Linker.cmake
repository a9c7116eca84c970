# The linker: lld where the compiler accepts it, since it links the test programs several times
# faster than GNU ld (a change to a library relinks every program on it). Not in the Windows
# cross build, whose mingw-w64 GCC links with its own GNU ld.
option(VOXLARK_USE_LLD "Link with lld when the compiler accepts -fuse-ld=lld" ON)
if(VOXLARK_USE_LLD AND NOT WIN32 AND NOT MSVC)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VOXLARK_HAVE_LLD)
  if(VOXLARK_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "Voxlark: lld not found (Debian package lld), linking with the default linker")
  endif()
endif()
