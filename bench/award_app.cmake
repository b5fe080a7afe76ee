velt_bench(award_app LIBS velt_app)
