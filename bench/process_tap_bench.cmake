tessaly_add_benchmark(${name} LIBS tessaly_engine)
# Brings the engine up with the same set-up as the engine's start-up tests.
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
