tessaly_add_benchmark(${name} LIBS tessaly_engine)
