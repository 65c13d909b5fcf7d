# Runs against the private PipeWire fixture of the tests, built in.
tessaly_add_benchmark(${name} LIBS tessaly_platform_pipewire)
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/pipewire/PrivatePipeWire.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/pipewire/MetadataClient.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/pipewire)
