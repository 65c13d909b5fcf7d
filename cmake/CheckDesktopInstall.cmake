cmake_minimum_required(VERSION 3.25)
# Installs the "desktop" component of the build in BUILD_DIR under a fresh prefix (holding a space,
# as a home folder may) and checks what the desktop's launcher reads: the entry named after the
# app id, running the installed program, the hicolor icons and the AppStream file, each passing
# its validator.
# In: BUILD_DIR, WORK_DIR.
set(prefix "${WORK_DIR}/install root")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component desktop --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(entry "${prefix}/share/applications/tessaly.desktop")
set(metainfo "${prefix}/share/metainfo/local.tessaly.app.metainfo.xml")
set(png "${prefix}/share/icons/hicolor/48x48/apps/tessaly.png")
foreach(file "${entry}" "${metainfo}" "${png}" "${prefix}/share/icons/hicolor/scalable/apps/tessaly.svg")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Not installed: ${file}")
  endif()
endforeach()

file(STRINGS "${entry}" lines)
foreach(expected "Exec=\"${prefix}/bin/tessaly\"" "Icon=tessaly" "Categories=AudioVideo;Audio;Mixer;")
  if(NOT expected IN_LIST lines)
    message(FATAL_ERROR "The entry lacks the line ${expected}; it holds:\n${lines}")
  endif()
endforeach()

# The PNG's header: width and height, 4 bytes each, from byte 16.
file(READ "${png}" size OFFSET 16 LIMIT 8 HEX)
if(NOT size STREQUAL "0000003000000030")
  message(FATAL_ERROR "The hicolor 48x48 icon is not 48 × 48 (header ${size})")
endif()

foreach(check "desktop-file-validate;${entry}" "appstreamcli;validate;--no-net;${metainfo}")
  list(GET check 0 tool)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "${tool} is missing: scripts/install-deps.sh installs it")
  endif()
  list(REMOVE_AT check 0)
  execute_process(COMMAND "${found_${tool}}" ${check} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${tool} refuses the installed file (${result}):\n${output}")
  endif()
  message(STATUS "${tool}: ${output}")
endforeach()
