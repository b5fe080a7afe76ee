velt_bench(radio_civ_scan LIBS velt_radio)
