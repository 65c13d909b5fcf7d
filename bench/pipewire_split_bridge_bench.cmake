# A bridge split into a driver of the players' graph and a follower of the output's, against the
# bridge as the engine builds it and direct players, over the private PipeWire of the tests:
# needs their test player and level meter, so only where the tests are built.
if(TARGET tessaly_test_tone AND TARGET tessaly_test_pipewire_fixture)
  tessaly_add_benchmark(${name} LIBS tessaly_test_pipewire_fixture PkgConfig::PIPEWIRE)
  add_dependencies(${name} tessaly_test_tone)
  target_compile_definitions(${name} PRIVATE TESSALY_TEST_TONE="$<TARGET_FILE:tessaly_test_tone>")
endif()
