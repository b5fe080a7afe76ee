velt_bench(view_log LIBS velt_app)
