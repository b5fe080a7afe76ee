velt_bench(journal_ops LIBS velt_app)
