velt_bench(file_browse LIBS velt_desktop)
