velt_bench(roster LIBS velt_roster nlohmann_json::nlohmann_json)
# The refresh benchmark starts the tests' roster stand-in.
target_compile_definitions(bench_roster PRIVATE VELT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
