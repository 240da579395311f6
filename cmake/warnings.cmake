# Warning flags for GCC and clang.  Each option that silences a warning names
# the compiler versions and the false positives it is there for.
add_compile_options(-Wall -Wextra)
if(VELTRA_WERROR)
  add_compile_options(-Werror)
endif()

set(veltra_old_gcc FALSE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(veltra_old_gcc TRUE)
  # GCC 12 raises false -Wrestrict and -Wstringop-overflow warnings inside
  # std::string and std::vector in optimised builds (GCC bugs 105651, 106199).
  add_compile_options(-Wno-restrict -Wno-stringop-overflow)
endif()

# veltra_quiet_false_positives(TARGET): for test code only.  In optimised
# builds GCC 12 reports writes at fixed offsets into vectors as out of bounds
# (GCC bug 105762); AddressSanitizer checks the same accesses at run time.
function(veltra_quiet_false_positives target)
  if(veltra_old_gcc)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds>)
  endif()
endfunction()
