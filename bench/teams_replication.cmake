velt_bench(teams_replication LIBS velt_teams velt_adif velt_httpclient)
target_compile_definitions(bench_teams_replication PRIVATE VELT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
