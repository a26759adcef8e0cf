// The sysop's powers over callers: mute, kick and ban. Commands of the sysop's keyboard (and of
// gbnet-monitor, whose keys are that keyboard's) only: a caller's line never reaches them.
#pragma once

namespace door::commands {

// MUTE <who> and UNMUTE <who>: the caller's words reach nobody until unmuted; he is told.
void muteCommand();
void unmuteCommand();
// KICK <who> <message>: the caller's session ends with the message; the others hear him leave.
void kickCommand();
// BAN <minutes> <name>: a new session under the name is refused (minutes 0: for good); a caller
// in the door under it is put out. UNBAN <name> lifts it, BANS lists the bans in force.
void banCommand();
void unbanCommand();
void listBans();

// The start of a session under a banned name: the caller is told, the sysop's log says so. True
// when the session must not go on.
bool refusedByBan(const char* chatName, const char* realName);
// The start of a session under a name the sysop muted: it starts muted, and the caller is told.
void keepStandingMute(const char* chatName);

}  // namespace door::commands
