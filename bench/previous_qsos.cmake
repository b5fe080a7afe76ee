velt_bench(previous_qsos LIBS velt_membership velt_adif)
