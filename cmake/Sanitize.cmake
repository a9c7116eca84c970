# VOXLARK_SANITIZE: every target of the build (program, libraries, tests, benchmarks) with
# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer. Undefined behaviour stops
# the program at the first report, so a test cannot pass over one. scripts/test --sanitize
# builds this into its own folder and runs the suite with the suppressions of
# tests/support/sanitizer/.
if(VOXLARK_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "VOXLARK_SANITIZE needs GCC or Clang")
  endif()
  set(VOXLARK_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                             -fno-omit-frame-pointer)
  add_compile_options(${VOXLARK_SANITIZE_FLAGS})
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(VOXLARK_SANITIZE=1)
endif()
