velt_bench(config_save LIBS velt_config)
