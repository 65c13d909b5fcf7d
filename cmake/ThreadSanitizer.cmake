# Thread sanitizer builds only: every program links cmake/sanitizer/ThreadSanitizerClone.cpp, which
# starts QProcess's children as forked copies rather than on the parent's memory (the file says why).
# Included once every target exists. The definition of clone() must be in the program itself: a
# library would come after the sanitizer's runtime in the lookup order and never be called.

function(tessaly_programs_under directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  set(programs "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tessaly_programs_under(${subdirectory} below)
    list(APPEND programs ${below})
  endforeach()
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

add_library(tessaly_thread_sanitizer_clone OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer/ThreadSanitizerClone.cpp)
tessaly_programs_under(${CMAKE_SOURCE_DIR} programs)
foreach(program IN LISTS programs)
  target_sources(${program} PRIVATE $<TARGET_OBJECTS:tessaly_thread_sanitizer_clone>)
  add_dependencies(${program} tessaly_thread_sanitizer_clone)
endforeach()
