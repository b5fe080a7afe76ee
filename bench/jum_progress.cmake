velt_bench(jum_progress LIBS velt_jum velt_model)
