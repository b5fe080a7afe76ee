velt_bench(sprints LIBS velt_sprints)
