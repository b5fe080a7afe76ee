velt_bench(award_engine LIBS velt_awardengine)
