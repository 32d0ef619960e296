#pragma once
// Why a told file's bytes may not all be its own, in the user's words: one sentence, led by the file's name,
// for the list's hint and the save's finished message alike.

#include <string>

#include "engine/params.h"

// The reason the list marked the file for (damaged: POSSIBLY_DAMAGED, else DATA_GUESSED), then the deleted
// files it shares clusters with and the one their dates make likelier, where the reason names them.
std::string DoubtText(const std::string& name, TDoubtReason why, bool damaged, const TDoubtPeers* peers);
