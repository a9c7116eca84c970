# Compiler warnings for every Voxlark target (call voxlark_warnings(target)).
function(voxlark_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(MINGW)
      # WORKAROUND: GCC 12 warns falsely (-Wrestrict, GCC bug 105329) about "literal" + std::string
      # in mingw-w64's libstdc++.
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(VOXLARK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# WORKAROUND: with Ninja, CMake 3.25 does not re-run AUTOMOC when a re-glob adds a header
# with Q_OBJECT to an existing target (the moc step depends only on the headers it saw last
# time), so an incremental build after a pull can fail to link with missing vtables. When the
# target's source list changes, the moc step's timestamp is removed, which makes it run again.
function(voxlark_autogen_tracks_sources target)
  get_target_property(sources ${target} SOURCES)
  list(SORT sources)
  string(REPLACE ";" "\n" listing "${sources}")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
  set(previous "")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" previous)
  endif()
  if(NOT previous STREQUAL "${listing}")
    file(WRITE "${stamp}" "${listing}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
  endif()
endfunction()
