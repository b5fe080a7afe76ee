velt_bench(rbn_feed LIBS velt_app)
