# Which libraries a program linking some targets ends up with.
#
# Included: tessaly_write_link_closure(<file> <targets>...) writes, at configure time, every target
# and library reachable through INTERFACE_LINK_LIBRARIES (a static library's private dependencies
# appear there as $<LINK_ONLY:...>), one a line.
# Script mode: cmake -DCLOSURE=<file> -DFORBIDDEN=<regex> -P LinkClosure.cmake fails when a line of
# the file matches the regex.

if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS ${CLOSURE} closure)
  set(found "")
  foreach(item IN LISTS closure)
    if(item MATCHES "${FORBIDDEN}")
      list(APPEND found ${item})
    endif()
  endforeach()
  if(found)
    list(JOIN found ", " listed)
    message(FATAL_ERROR "${CLOSURE} reaches ${listed}")
  endif()
  list(LENGTH closure count)
  message(STATUS "${CLOSURE}: ${count} libraries, none matching ${FORBIDDEN}")
  return()
endif()

function(tessaly_write_link_closure file)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^\\$<" OR item IN_LIST seen)
      continue()  # other generator expressions name no library of ours
    endif()
    list(APPEND seen ${item})
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        list(APPEND pending ${aliased})
      endif()
      get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
      if(deps)
        list(APPEND pending ${deps})
      endif()
    endif()
  endwhile()
  list(SORT seen)
  list(JOIN seen "\n" lines)
  file(CONFIGURE OUTPUT ${file} CONTENT "${lines}\n")
endfunction()
