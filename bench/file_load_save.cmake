velt_bench(file_load_save LIBS velt_app)
