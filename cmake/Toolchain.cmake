find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

set(KESTRINE_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O2 reports impossible memcpy sizes inside std::string's inlined
  # concatenation and assignment (a known false positive of that release).
  list(APPEND KESTRINE_WARNINGS -Wno-stringop-overflow -Wno-array-bounds -Wno-restrict)
endif()
set(KESTRINE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

if(KESTRINE_SANITIZE)
  # GCC's flow analysis reports false uninitialised reads inside the standard
  # library (std::function in <regex>) once the sanitizers instrument it.
  add_compile_options(${KESTRINE_SANITIZER_FLAGS} -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

function(kestrine_target_defaults target)
  target_compile_options(${target} PRIVATE ${KESTRINE_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE kestrine_external)
  if(KESTRINE_PCH AND NOT target STREQUAL "kestrine_pch")
    target_precompile_headers(${target} REUSE_FROM kestrine_pch)
  endif()
endfunction()
