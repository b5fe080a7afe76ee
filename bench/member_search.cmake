velt_bench(member_search LIBS velt_membership)
