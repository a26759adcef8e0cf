// gbnet-monitor: the sysop's console for every node (monitor/monitor.cpp).
#include "monitor/monitor.h"

int main(int argc, char** argv) { return monitorMain(argc, argv); }
