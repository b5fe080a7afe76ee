velt_bench(export_formats LIBS velt_export)
