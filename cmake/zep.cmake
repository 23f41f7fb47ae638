# Shared build helpers.  Sources are collected per directory so that a new
# unit needs no build-file change.

set(ZEP_ROOT ${CMAKE_SOURCE_DIR})

# zep_sources(<var> <dir>...): the .cpp and .c files of the given directories.
function(zep_sources var)
  set(all)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${ZEP_ROOT}/${dir}/*.cpp ${ZEP_ROOT}/${dir}/*.c)
    list(APPEND all ${found})
  endforeach()
  list(SORT all)
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# zep_add_library(<name> DIRS <dir>... [LINK <lib>...]): one static library
# for one subsystem.  Headers are included from the repository root
# ("tests/support/capture.h"), from src/ ("platform/Path.h") and from
# standins/ ("win32/w32_drive.h").
function(zep_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINK" ${ARGN})
  zep_sources(srcs ${ARG_DIRS})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    set(kind PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(kind INTERFACE)
  endif()
  target_include_directories(${name} ${kind} ${ZEP_ROOT} ${ZEP_ROOT}/src ${ZEP_ROOT}/standins)
  if(ARG_LINK)
    target_link_libraries(${name} ${kind} ${ARG_LINK})
  endif()
endfunction()
