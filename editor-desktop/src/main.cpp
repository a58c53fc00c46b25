/*
 * Program entry; passes the arguments to runApp and returns its exit code.
 */
#include "lib/app.h"

int main(int argc, char** argv) { return orbel::shell::runApp(argc, argv); }
