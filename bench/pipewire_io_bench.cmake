# The engine's IO block on PipeWire's data thread, with real players over the private PipeWire of
# the tests; needs their test player, so only where the tests are built.
if(TARGET tessaly_test_tone)
  tessaly_add_benchmark(${name} LIBS tessaly_platform_pipewire tessaly_engine)
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/pipewire/PrivatePipeWire.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/pipewire/MetadataClient.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/pipewire ${CMAKE_SOURCE_DIR}/tests)
  add_dependencies(${name} tessaly_test_tone)
  target_compile_definitions(${name} PRIVATE TESSALY_TEST_TONE="$<TARGET_FILE:tessaly_test_tone>")
endif()
