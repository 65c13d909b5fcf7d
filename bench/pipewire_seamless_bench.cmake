# Players joining and leaving over the private PipeWire of the tests, measured on its monitor;
# needs their test player and level meter, so only where the tests are built.
if(TARGET tessaly_test_tone AND TARGET tessaly_test_pipewire_fixture)
  tessaly_add_benchmark(${name} LIBS tessaly_test_pipewire_fixture tessaly_engine)
  add_dependencies(${name} tessaly_test_tone)
  target_compile_definitions(${name} PRIVATE TESSALY_TEST_TONE="$<TARGET_FILE:tessaly_test_tone>")
endif()
