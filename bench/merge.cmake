velt_bench(merge LIBS velt_adif)
