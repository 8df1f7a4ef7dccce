// tezgaro-pos: the register's desktop program.
#include "shell/shell.hpp"

int main(int argc, char** argv) { return tezgaro::shell::run(argc, argv); }
