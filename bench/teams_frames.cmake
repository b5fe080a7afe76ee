velt_bench(teams_frames LIBS velt_teams)
