velt_bench(sked_monitor LIBS velt_skimmer)
