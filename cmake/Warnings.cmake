# Our own scripts and CI make warnings errors (PICBOOT_WERROR=ON); distribution builds, with their
# own build types and compilers, must not fail on a warning. Qt and GoogleTest headers come in as
# system headers.
option(PICBOOT_WERROR "Treat compiler warnings as errors" OFF)

function(picboot_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
                                           -Woverloaded-virtual -Wcast-align)
  if(PICBOOT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 at -O3 sees overlapping copies inside std::string that cannot happen
    # (its bug 105329); the warning stays, as a warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
  # GoogleTest's parameterised-test macros trip -Wshadow; keep it for product code.
  get_target_property(type ${target} TYPE)
  if(NOT target MATCHES "^(test_|bench_|fuzz_)")
    target_compile_options(${target} PRIVATE -Wshadow -Wold-style-cast)
  endif()
endfunction()
