#include "lib/run.hpp"

int main(int argc, char** argv) { return vl::bin_main_shim(argc, argv); }
