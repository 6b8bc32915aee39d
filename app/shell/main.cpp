/*
 * Passes the arguments to runProgram, whose result becomes the exit status.
 */
#include "shell/startup/program.h"

int main(int argc, char** argv) {
  return kestrine::runProgram(argc, argv);
}
