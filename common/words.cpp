/*
 * Splits a text into blank-separated words in place and offers small ASCII helpers. The resume
 * point is shared by the whole program, so starting on a second text abandons the first unless its
 * position is saved and set again.
 */
#include "common/words.h"

namespace {

struct WordSplitter {
    char* rest = nullptr;  // where nextWord(nullptr) goes on
};

WordSplitter splitter;
char emptyText[1] = {'\0'};

}  // namespace

char* nextWord(char* text) {
    char* p = text != nullptr ? text : splitter.rest;
    if (p == nullptr) {
        // Callers may write through the returned pointer, so the shared empty text is emptied
        // again at each use.
        emptyText[0] = '\0';
        p = emptyText;
    }
    while (*p == ' ') ++p;
    char* word = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == ' ') {
        *p = '\0';
        // rest points into the caller's buffer, which must stay alive while later calls pass
        // nullptr.
        splitter.rest = p + 1;
    } else {
        // Staying on the NUL makes further calls return empty words.
        splitter.rest = p;
    }
    return word;
}

char* nextWordPosition() {
    if (splitter.rest != nullptr) return splitter.rest;
    emptyText[0] = '\0';
    return emptyText;
}

void setNextWordPosition(char* text) { splitter.rest = text; }

bool startsWith(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++prefix, ++text) {
        if (*text != *prefix) return false;  // also stops at the end of text
    }
    return true;
}

void upperCaseText(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}
