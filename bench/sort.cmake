velt_bench(sort LIBS velt_model)
