velt_bench(generate_log)
