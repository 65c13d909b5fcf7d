# Built as the app-changes bench is: the app's own process over the tests' private PipeWire.
include(${CMAKE_CURRENT_SOURCE_DIR}/pipewire_app_changes_bench.cmake)
