# Compiler warnings for every Voxlark target (call voxlark_warnings(target)).
function(voxlark_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(VOXLARK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# WORKAROUND: with Ninja, CMake 3.25 does not re-run AUTOMOC when a re-glob adds a header
# with Q_OBJECT to an existing target, so an incremental build after a pull can fail to
# link (missing vtables). The list of the target's sources is written to a file that only
# changes when the list does, and AUTOMOC depends on that file.
function(voxlark_autogen_tracks_sources target)
  get_target_property(sources ${target} SOURCES)
  list(SORT sources)
  string(REPLACE ";" "\n" listing "${sources}")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
  file(CONFIGURE OUTPUT "${stamp}" CONTENT "${listing}\n")
  set_property(TARGET ${target} APPEND PROPERTY AUTOGEN_TARGET_DEPENDS "${stamp}")
endfunction()
