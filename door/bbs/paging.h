// Paging other nodes through Remote Access's NODE<n>.RA files.
#pragma once

#include <cstddef>

namespace door::bbs {

void pageCommand();
void sendPage(int node, const char* message);
void checkPages();
void showPageFile();

// The name this node gives its NODE<n>.RA while it shows it
// (semaphorePath + "GBNT!PAG." + node): a page written meanwhile goes into a
// new NODE<n>.RA and waits for the next check.
void pageClaimPath(char* path, std::size_t size);
// One page as it is written into a node message file.
void formatPage(char* out, std::size_t size, const char* sender, int senderNode, const char* message);

}  // namespace door::bbs
