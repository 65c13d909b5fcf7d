# The app's audio over a private PipeWire, built as the PipeWire suites build it: their fixture
# exists only where the tests are built.
if(NOT TARGET tessaly_test_pipewire_fixture)
  return()
endif()
tessaly_add_benchmark(${name} LIBS tessaly_app tessaly_platform_audio_system tessaly_test_pipewire_fixture)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/app ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(${name} tessaly_test_tone)
target_compile_definitions(${name} PRIVATE TESSALY_TEST_TONE="$<TARGET_FILE:tessaly_test_tone>")
