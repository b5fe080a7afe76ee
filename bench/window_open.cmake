velt_bench(window_open LIBS Boost::boost nlohmann_json::nlohmann_json Threads::Threads)
target_sources(bench_window_open PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration/server_fixture.cpp)
add_dependencies(bench_window_open veltlogger)
