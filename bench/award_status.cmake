velt_bench(award_status LIBS velt_awards velt_skimmer)
