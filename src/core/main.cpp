/*
 * Hands the command line to Principal and returns its exit code.
 */
#include "core/inicio.h"

int main(int argc, char** argv) {
  return tarvex::Principal(argc, argv);
}
