velt_bench(adif_read LIBS velt_adif)
