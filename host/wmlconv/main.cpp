// main.cpp - the wmlconv program.
#include "cli.h"

int main(int argc, char **argv) { return wmlconv::RunCli(argc, argv); }
