velt_bench(http_requests LIBS velt_app Boost::boost)
