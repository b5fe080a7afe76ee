velt_bench(radio_rigctld LIBS velt_radio)
