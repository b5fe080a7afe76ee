velt_bench(roster LIBS velt_roster nlohmann_json::nlohmann_json)
