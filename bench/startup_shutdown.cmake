velt_bench(startup_shutdown LIBS Threads::Threads)
add_dependencies(bench_startup_shutdown veltlogger)
