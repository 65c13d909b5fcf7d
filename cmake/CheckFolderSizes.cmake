# cmake -DSOURCE_DIR=<tree with src/> [-DLIMIT=<files>] -P CheckFolderSizes.cmake
#
# No folder of src/ holds more than LIMIT files (35 unless told) directly: past about 30 a folder is
# grouped into sub-folders by concern, so that the tree shows the design.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckFolderSizes.cmake needs SOURCE_DIR")
endif()
if(NOT LIMIT)
  set(LIMIT 35)
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
set(folders "")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  list(APPEND folders "src/${folder}")
endforeach()
set(counted ${folders})
list(REMOVE_DUPLICATES counted)
set(oversized "")
foreach(folder IN LISTS counted)
  set(remaining ${folders})
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${folder}")
  list(FILTER remaining INCLUDE REGEX "^${pattern}$")
  list(LENGTH remaining count)
  if(count GREATER LIMIT)
    string(APPEND oversized "\n  ${folder} holds ${count} files")
  endif()
endforeach()
if(oversized)
  message(FATAL_ERROR "Folders over ${LIMIT} files (group them into sub-folders by concern):${oversized}")
endif()
