// Who may use the exchange service's socket directory and the sockets in it: nodeweaver's and
// each door's monitor socket.
//
// Without a socket group only the processes of one user: the directory is that user's, mode
// 0700, and a peer (SO_PEERCRED) must be of that user. With a socket group (the configuration's
// socket_group: nodeweaver's option -S, else GBNET_SOCKET_GROUP, else the file's), the doors of
// several users share the service: the directory and its
// sockets belong to that group, modes 0770 and 0660, and a peer is accepted when it is of this
// user, is root, or belongs to the group (its group or one of its supplementary groups).
#pragma once

#include <sys/types.h>

#include <string>

struct SocketAccess {
    bool grouped = false;
    gid_t group = 0;
    std::string groupName;  // as it was given
};

// The environment variable that names the socket group (a group name or number).
inline constexpr char SOCKET_GROUP_VARIABLE[] = "GBNET_SOCKET_GROUP";

// The socket group named by `name` (empty: none). False with why when no such group exists.
bool socketAccessFor(const char* name, SocketAccess& access, std::string& error);
// The same from the configuration: its command line's socket_group, else GBNET_SOCKET_GROUP (read
// now, as tests change it), else the file's.
bool socketAccessConfigured(SocketAccess& access, std::string& error);

// Who may own a shared socket directory: the service insists on itself (or root, who made it for
// the service), since the doors trust the service of the directory's owner; a door takes the
// service's directory whoever owns it, as long as only the group may enter.
enum class DirectoryOwner { SelfOrRoot, Anyone };

// Makes the socket directory when it is missing and checks it: without a group a directory of
// this user with mode 0700; with one a directory of that group with mode 0770 (setgid and sticky
// bits allowed) and an owner as `owner` says. False with why (and how to fix it) otherwise.
bool prepareSocketDirectory(const char* dir, const SocketAccess& access, std::string& error,
                            DirectoryOwner owner = DirectoryOwner::SelfOrRoot);

// Gives a socket this process just bound its access: mode 0600 alone, 0660 and the group when
// grouped. False with why.
bool shareSocket(const char* path, const SocketAccess& access, std::string& error);

// Whether the peer of a connection accepted on such a socket may use it; its uid and pid (for a
// log line) when asked for.
bool peerAllowed(int fd, const SocketAccess& access, uid_t* uid = nullptr, pid_t* pid = nullptr);

// Whether the service that answers on fd may be trusted by a client: of this user, or, with a
// socket group, of the owner of the socket directory or root (a member of the group can put a
// socket there too, but it answers with the member's uid).
bool serviceTrusted(int fd, const char* dir, const SocketAccess& access);
