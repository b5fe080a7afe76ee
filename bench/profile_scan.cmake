velt_bench(profile_scan LIBS velt_desktop)
