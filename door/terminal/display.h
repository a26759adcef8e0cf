// Display files (.ANS / .ASC) with Continue paging.
#pragma once

namespace door::terminal {

// 1 when the file was opened and shown, 0 when it could not be.
int showDisplayFile(const char* baseName);

}  // namespace door::terminal
