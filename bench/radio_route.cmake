velt_bench(radio_route LIBS Boost::boost nlohmann_json::nlohmann_json Threads::Threads)
target_sources(bench_radio_route PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration/server_fixture.cpp)
add_dependencies(bench_radio_route veltlogger)
