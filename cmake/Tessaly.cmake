# With Ninja, automoc reruns for a target only when a file it already scanned changes: a header
# added to the folder reaches the target through the glob's re-check, but automoc never looks at it
# ("undefined reference to vtable"). So when a target's file list changes, its automoc stamp is
# removed and automoc runs again over the new list.
function(tessaly_autogen_follows_sources target)
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/${target}_files.txt)
  list(JOIN ARGN "\n" files)
  set(previous "")
  if(EXISTS ${listing})
    file(READ ${listing} previous)
  endif()
  if(NOT previous STREQUAL "${files}\n")
    file(WRITE ${listing} "${files}\n")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# tessaly_add_subsystem(<folder> [DEPS targets...])
# One static library per src/ folder, built from every source and header below it, sub-folders
# included, except a "core" sub-folder and any sub-folder with a CMakeLists.txt of its own (the
# helper roles of src/handoff/roles), which are libraries of their own (listing them here as well
# would put their objects, and their function-local statics, in two libraries). Headers are listed so that
# automoc scans every one of them, header-only QObjects included. A folder without sources yet gets
# an empty placeholder, so the target is STATIC from the start and never changes type when its first
# source arrives.
function(tessaly_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS LIST_DIRECTORIES false
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/core/")
  file(GLOB_RECURSE own_libraries CONFIGURE_DEPENDS LIST_DIRECTORIES false
    ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(library IN LISTS own_libraries)
    get_filename_component(library_dir ${library} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${library_dir}/")
  endforeach()
  set(target tessaly_${name})
  set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${target}_placeholder.cpp)
  file(CONFIGURE OUTPUT ${placeholder}
    CONTENT "// Keeps tessaly_${name} a static library while it has no sources of its own.\n")
  add_library(${target} STATIC ${sources} ${placeholder})
  tessaly_autogen_follows_sources(${target} ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# tessaly_add_test_suite(<folder> [GUI] [OWN_MAIN] [LIBS targets...])
# One test executable per tests/ folder, built from every source and header below it (headers
# listed so that automoc sees fakes declared in headers). A "helpers" sub-folder holds separate
# programs with their own main() and is left out, as is a sub-folder with a CMakeLists.txt of its own
# (a suite of its own); tests of a "core" library without one belong to the folder's suite. GUI
# suites get a QApplication (offscreen), others a QCoreApplication; OWN_MAIN suites bring a main().
function(tessaly_add_test_suite name)
  cmake_parse_arguments(ARG "GUI;OWN_MAIN" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS LIST_DIRECTORIES false
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/helpers/")
  file(GLOB_RECURSE own_suites CONFIGURE_DEPENDS LIST_DIRECTORIES false ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(suite IN LISTS own_suites)
    get_filename_component(suite_dir ${suite} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${suite_dir}/")
  endforeach()
  set(target tessaly_tests_${name})
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(NOT cpp_sources)
    return()
  endif()
  add_executable(${target} ${sources})
  tessaly_autogen_follows_sources(${target} ${sources})
  if(ARG_OWN_MAIN)
    # The suite brings its own main().
  elseif(ARG_GUI)
    target_link_libraries(${target} PRIVATE tessaly_test_main_gui)
  else()
    target_link_libraries(${target} PRIVATE tessaly_test_main_core)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} tessaly_test_support)
  # Fakes and harnesses at the suite's top are found from every sub-folder by their bare name.
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${target})
  # The simulated sound system, even on a desktop whose PipeWire answers; tests that want PipeWire
  # start a private one and say so.
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSALY_UNDER_TEST=1;TESSALY_AUDIO=simulated;TESSALY_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output"
    TIMEOUT 600)
endfunction()

# tessaly_add_language_renders(<suite> <gtest filter>)
# Runs the suite's render tests again in every language the app offers besides its source texts
# (renders under test-output/<language>/): every render is checked for cut texts and for texts left
# in Chinese (support/RenderSupport.h).
set(TESSALY_RENDER_LANGUAGES en zh-Hant ja ko de fr es it nl pt-BR sv da nb fi pl)
function(tessaly_add_language_renders suite filter)
  if(NOT TARGET tessaly_tests_${suite})
    return()
  endif()
  foreach(language IN LISTS TESSALY_RENDER_LANGUAGES)
    add_test(NAME ${suite}-renders-${language} COMMAND tessaly_tests_${suite} --gtest_filter=${filter})
    set_tests_properties(${suite}-renders-${language} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSALY_UNDER_TEST=1;TESSALY_AUDIO=simulated;TESSALY_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output;TESSALY_TEST_LANGUAGE=${language}"
      TIMEOUT 600)
  endforeach()
endfunction()

# tessaly_add_benchmark(<name> [LIBS targets...]) from bench/<name>.cpp
function(tessaly_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
