# Sources are collected by folder so that a new module needs no build edit:
# every .cpp under src/ outside src/ui and main.cpp is velmor_core, src/ui is velmor_ui.
function(velmor_glob out)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${ARGN})
  list(SORT _files)
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

function(velmor_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELMOR_WARNINGS})
endfunction()

# The headers nearly every file of ours parses (Boost.JSON alone is about two seconds a file),
# parsed once a target. GTK is added for the targets that draw.
set(VELMOR_COMMON_HEADERS
    <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <optional>
    <span> <string> <string_view> <utility> <variant> <vector> <boost/json.hpp> <fmt/format.h>)
function(velmor_precompile target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GTK" "" "")
  set(_headers ${VELMOR_COMMON_HEADERS})
  if(arg_GTK)
    list(APPEND _headers <gtk/gtk.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
  # GCC 12 loses the system-header mark of a precompiled libstdc++: the optimiser's false
  # array-bounds and stringop-overflow reports on std::string's operator+, silent without a
  # precompiled header, then fail our build. Unoptimised builds make no such reports.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds -Wno-stringop-overflow>)
  endif()
endfunction()

# Tests and benchmarks are built to be run rather than stepped through: line tables only, which
# keep their stack traces. BATCHED compiles a batch of files at a time, since the files of a suite
# share most of their headers and a batch parses them once. In a batch the files' own helpers
# share one scope: one whose name another file of the batch uses too gets a name of its own
# (a redefinition fails the build; an overload that takes all of another file's calls leaves
# that one unused, which -Wunused-function fails). VELMOR_UNITY=OFF compiles them one by one.
function(velmor_test_target target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "BATCHED" "" "")
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
  if(arg_BATCHED AND VELMOR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()
