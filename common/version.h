#pragma once
// Version texts shown by the programs.

// The chat door and the BBS edition it names.
inline constexpr char GBNET_VERSION[] = "5.03.04";
inline constexpr char GBNET_EDITION[] = "Remote Access 2.x";

// The questionnaire compiler and the door version its tables serve.
inline constexpr char QST_TITLE[] = "Gabblenet! Questionaire Compiler Version 0.2";
inline constexpr char QST_FOR_VERSION[] = "5.03.01";

// The action table creator and the door version its tables serve.
inline constexpr char ACT_TITLE[] = "GBNT!ACT Action Creator Version 0.1";
inline constexpr char ACT_FOR_VERSION[] = "5.03";
