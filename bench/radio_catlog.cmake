velt_bench(radio_catlog LIBS velt_radio)
