velt_bench(award_replies LIBS velt_app)
