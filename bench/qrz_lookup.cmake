velt_bench(qrz_lookup LIBS velt_qrz)
