// GBNET!: the chat door started by the BBS for one caller on one node.
#include "door/session/session.h"

int main(int argc, char** argv) { return door::session::doorMain(argc, argv); }
