velt_bench(stats_round LIBS velt_app)
