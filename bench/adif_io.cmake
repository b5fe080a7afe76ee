velt_bench(adif_io LIBS velt_adif)
