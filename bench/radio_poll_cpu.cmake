velt_bench(radio_poll_cpu LIBS velt_radio)
