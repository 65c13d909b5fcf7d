# cmake -DSOURCE_DIR=<tree with src/> -DSUBSYSTEMS=<layer order, ;-separated> -P CheckLayering.cmake
#
# Dependencies point down: a file of src/<subsystem>/ may include headers of its own subsystem and
# of those listed before it in SUBSYSTEMS (the top CMakeLists' TESSALY_SUBSYSTEMS), never of one
# listed after it. A file belongs to the longest subsystem path that holds it, so src/handoff/core/
# is "handoff/core" and sits below the engine while src/handoff/ sits above it. Includes that name no
# subsystem (system headers, generated .moc files) are not checked.

if(NOT SOURCE_DIR OR NOT SUBSYSTEMS)
  message(FATAL_ERROR "CheckLayering.cmake needs SOURCE_DIR and SUBSYSTEMS")
endif()

# A ',' stands for ';' when the list comes through a test's command line.
string(REPLACE "," ";" SUBSYSTEMS "${SUBSYSTEMS}")
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Longest first, so that "handoff/core/" wins over "handoff/".
set(by_length ${SUBSYSTEMS})
list(SORT by_length COMPARE STRING ORDER DESCENDING)

# Sets <out> to the subsystem that <path> (relative to src/) lies in, or "" when none.
function(subsystem_of path out)
  set(found "")
  set(found_length 0)
  foreach(subsystem IN LISTS by_length)
    string(LENGTH "${subsystem}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${subsystem}/" AND length GREATER found_length)
      set(found ${subsystem})
      set(found_length ${length})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
set(violations "")
foreach(file IN LISTS files)
  subsystem_of("${file}" own)
  if(own STREQUAL "")
    continue()
  endif()
  list(FIND SUBSYSTEMS ${own} own_layer)
  file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
    subsystem_of("${included}" target)
    if(target STREQUAL "")
      continue()
    endif()
    list(FIND SUBSYSTEMS ${target} target_layer)
    if(target_layer GREATER own_layer)
      list(APPEND violations "src/${file} (${own}) includes ${included} (${target}, a higher layer)")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " listed)
  message(FATAL_ERROR "Includes against the layer order:\n  ${listed}")
endif()
list(LENGTH files count)
message(STATUS "Layering holds in ${count} files")
