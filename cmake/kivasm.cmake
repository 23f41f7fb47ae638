# zep_kiv_library(<target> OUTPUT <lib.a> SOURCES <listing>...): assembles the
# listings with zep_kiv into one object library at build time (one module: a
# single-module library; several: an archive).  Relative paths are taken
# from the calling directory's source and binary directories.
function(zep_kiv_library target)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT OR NOT ARG_SOURCES)
    message(FATAL_ERROR "zep_kiv_library(${target}) needs OUTPUT and SOURCES")
  endif()
  set(output ${ARG_OUTPUT})
  if(NOT IS_ABSOLUTE ${output})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${output})
  endif()
  set(sources)
  foreach(src ${ARG_SOURCES})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    list(APPEND sources ${src})
  endforeach()
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:zep_kiv> -a -o ${output} ${sources}
    DEPENDS zep_kiv ${sources}
    COMMENT "Assembling ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
