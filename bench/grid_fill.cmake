velt_bench(grid_fill LIBS velt_lookup velt_adif)
