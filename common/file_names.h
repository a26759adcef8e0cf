#pragma once
// Names of the data files that the door and the preparation tools share.

inline constexpr char QUESTION_SOURCE_FILE[] = "GBNT!QST.TXT";
inline constexpr char QUESTION_TABLE_FILE[] = "GBNT!QST.DAT";
inline constexpr char ACTION_SOURCE_FILE[] = "GBNT!ACT.TXT";
inline constexpr char ACTION_TABLE_FILE[] = "GBNT!ACT.DAT";
inline constexpr char ANSWERS_FILE[] = "GBNT!NFO.GBD";
inline constexpr char ALIAS_FILE[] = "GBNT!ALS.GBD";
// The shared chat files of the node directory (layouts in common/shared_records.h).
inline constexpr char NODE_TABLE_FILE[] = "GBNT!USR.GBD";
inline constexpr char ROOM_FILE[] = "GBNT!CNF.GBD";
inline constexpr char LINE_FILE[] = "GBNT!LIN.GBD";
// Who is in each linked room on the other boards, written by gbnet-link, read by the doors.
inline constexpr char REMOTE_LIST_FILE[] = "GBNT!RMT.GBD";
