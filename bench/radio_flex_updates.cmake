velt_bench(radio_flex_updates LIBS velt_radio)
