#include "dump.h"

int main(int argc, char** argv) { return diagstream::dump::run(argc, argv); }
