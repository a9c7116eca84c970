# VOXLARK_FUZZ: instruments every library for libFuzzer (with AddressSanitizer) and builds the
# fuzz programs of bench/fuzz.cmake. Needs clang; kept out of the normal build.
option(VOXLARK_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(VOXLARK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VOXLARK_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
  pkg_check_modules(FUZZ_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
