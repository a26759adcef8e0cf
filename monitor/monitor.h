// gbnet-monitor's program, apart from main() so that tests can run it with faults injected.
#pragma once

// Runs gbnet-monitor with these arguments; returns its exit status.
int monitorMain(int argc, char** argv);
