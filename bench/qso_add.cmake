velt_bench(qso_add LIBS velt_app)
