#pragma once
// Word splitting and small text tests shared by the programs.

// Returns the start of the next blank-separated word. With a text it starts
// at the text; with nullptr it goes on where the previous call stopped. Only
// 0x20 counts as a blank: leading blanks are skipped, the word runs to the
// next blank or the end of the text. A blank that ends the word is overwritten
// with NUL and the saved position is set after it; otherwise the saved
// position is the end of the text. The word may be empty. The saved position
// is one per program.
char* nextWord(char* text);

// The saved position of nextWord: the rest of the text after the last word
// (an empty text before the first call).
char* nextWordPosition();

// Makes text the saved position, so that nextWord(nullptr) goes on there.
void setNextWordPosition(char* text);

// True when text begins with prefix, byte for byte (case matters). An empty
// prefix is a prefix of every text; a prefix longer than the text is not.
bool startsWith(const char* text, const char* prefix);

// Upper-cases text in place: "a".."z" become "A".."Z", every other byte
// (digits, punctuation, bytes above 0x7F) stays as it is.
void upperCaseText(char* text);
