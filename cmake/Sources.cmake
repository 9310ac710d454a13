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
