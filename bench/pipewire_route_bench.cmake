# The way through the engine beside the direct one over the private PipeWire of the tests: needs
# their test player and latency probe, and the app for its cost, so only where the tests are built.
if(TARGET tessaly_test_tone AND TARGET tessaly_test_latency_probe AND TARGET tessaly_test_pipewire_fixture AND TARGET tessaly)
  tessaly_add_benchmark(${name} LIBS tessaly_test_pipewire_fixture tessaly_engine)
  add_dependencies(${name} tessaly_test_tone tessaly_test_latency_probe tessaly tessaly-handoff)
  target_compile_definitions(${name} PRIVATE TESSALY_TEST_TONE="$<TARGET_FILE:tessaly_test_tone>"
    TESSALY_TEST_LATENCY_PROBE="$<TARGET_FILE:tessaly_test_latency_probe>" TESSALY_APP_PROGRAM="$<TARGET_FILE:tessaly>")
endif()
