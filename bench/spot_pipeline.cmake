velt_bench(spot_pipeline LIBS velt_skimmer)
# Writes a generated "DX de" corpus: bench_dxde_gen LINES [SEED] > corpus.txt
add_executable(bench_dxde_gen ${CMAKE_CURRENT_SOURCE_DIR}/dxde_gen.cpp)
target_link_libraries(bench_dxde_gen PRIVATE velt_skimmer)
target_include_directories(bench_dxde_gen PRIVATE ${CMAKE_SOURCE_DIR}/bench)
