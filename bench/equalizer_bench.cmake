# The redraw cases show the editor over the equaliser suite's fake controller (a header with a
# QObject: listed so that automoc sees it).
tessaly_add_benchmark(${name} LIBS tessaly_engine tessaly_equalizer tessaly_bench_gui_main)
target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/equalizer/EqualizerFakes.h)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/equalizer ${CMAKE_SOURCE_DIR}/tests)
