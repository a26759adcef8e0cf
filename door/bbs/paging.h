// Paging other nodes through Remote Access's NODE<n>.RA files.
#pragma once

void pageCommand();
void sendPage(int node, const char* message);
void checkPages();
void showPageFile();
