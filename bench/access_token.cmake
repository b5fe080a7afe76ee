velt_bench(access_token LIBS velt_app)
