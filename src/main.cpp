/*
 * Passes the command line to PendraApp::run, whose result becomes the exit code.
 */
#include "app/PendraApp.h"

int main(int argc, char* argv[])
{
    return pendra::PendraApp::run(argc, argv);
}
