// What the caller is told about what he sent himself.
#pragma once

namespace door::shown {

// Lines or keys of the caller went to nobody: he sent faster than the flood limits allow.
void tellSlowDown();
// He tried to send while the sysop has him muted.
void tellStillMuted();

}  // namespace door::shown
