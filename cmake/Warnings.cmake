# Warnings are errors on our own targets only; Qt and GoogleTest headers come in as system headers.
function(picboot_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
                                           -Woverloaded-virtual -Wcast-align -Werror)
  # GoogleTest's parameterised-test macros trip -Wshadow; keep it for product code.
  get_target_property(type ${target} TYPE)
  if(NOT target MATCHES "^(test_|bench_|fuzz_)")
    target_compile_options(${target} PRIVATE -Wshadow -Wold-style-cast)
  endif()
endfunction()
