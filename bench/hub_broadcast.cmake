velt_bench(hub_broadcast LIBS velt_app)
