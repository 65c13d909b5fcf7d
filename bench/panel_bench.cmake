# The panel over the panel tests' fakes, whose Q_OBJECT header is moc'd with the program.
set(panel_fakes ${CMAKE_SOURCE_DIR}/tests/panel/PanelFakes.h)
add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${panel_fakes})
set_target_properties(${name} PROPERTIES AUTOMOC ON)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/panel)
target_link_libraries(${name} PRIVATE tessaly_panel tessaly_bench_gui_main)
