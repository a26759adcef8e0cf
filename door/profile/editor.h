// The /EDIT settings editor.
#pragma once

namespace door::profile {

void editCommand();

}  // namespace door::profile
