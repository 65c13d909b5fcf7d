tessaly_add_benchmark(${name} LIBS tessaly_browser tessaly_browser_core tessaly_bench_gui_main)
