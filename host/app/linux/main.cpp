/*
 * The Linux program's start, returning qor::run's exit code as the process's.
 */
#include "entry.hpp"

int main(int argc, char** argv) { return qor::run(argc, argv); }
