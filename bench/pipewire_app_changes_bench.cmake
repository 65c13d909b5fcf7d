# The app's own process over the private PipeWire of the tests, beside players starting and
# stopping: needs their test player, level meter and the app, so only where the tests are built.
if(TARGET tessaly_test_tone AND TARGET tessaly_test_pipewire_fixture AND TARGET tessaly)
  tessaly_add_benchmark(${name} LIBS tessaly_test_pipewire_fixture)
  add_dependencies(${name} tessaly_test_tone tessaly tessaly-handoff)
  target_compile_definitions(${name} PRIVATE TESSALY_TEST_TONE="$<TARGET_FILE:tessaly_test_tone>"
    TESSALY_APP_PROGRAM="$<TARGET_FILE:tessaly>")
endif()
