tessaly_add_benchmark(${name} LIBS tessaly_controller)
# Brings the engine up through the audio controller, with the same set-up as the controller's tests.
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
