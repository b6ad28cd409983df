// Keeps vl_test_support a valid library while it has no sources of its own.
