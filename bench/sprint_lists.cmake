velt_bench(sprint_lists LIBS velt_sprints)
