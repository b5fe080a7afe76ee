velt_bench(membership LIBS velt_membership)
