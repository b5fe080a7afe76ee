velt_bench(award_panel LIBS velt_awardengine)
