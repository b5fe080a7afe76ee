velt_bench(startup_shutdown LIBS Threads::Threads)
target_compile_definitions(bench_startup_shutdown PRIVATE VELT_BINARY="${CMAKE_BINARY_DIR}/veltlogger")
add_dependencies(bench_startup_shutdown veltlogger)
