# Players joining and leaving over the private PipeWire of the tests, measured on its monitor;
# needs their test players and level meter, so only where the tests are built.
if(TARGET tessaly_test_tone AND TARGET tessaly_test_latency_probe AND TARGET tessaly_test_pipewire_fixture)
  tessaly_add_benchmark(${name} LIBS tessaly_test_pipewire_fixture tessaly_engine)
  add_dependencies(${name} tessaly_test_tone tessaly_test_latency_probe)
  target_compile_definitions(${name} PRIVATE TESSALY_TEST_TONE="$<TARGET_FILE:tessaly_test_tone>"
    TESSALY_TEST_LATENCY_PROBE="$<TARGET_FILE:tessaly_test_latency_probe>")
endif()
