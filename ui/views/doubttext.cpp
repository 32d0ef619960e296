/*
 * Builds the one sentence that explains why a recovered file's bytes may not all be its own.
 * ReasonKey maps the reason, and for some reasons the damaged flag, to a language key. DoubtText
 * formats that key with the file's name. When peers are given, it adds a sentence naming the files
 * that share clusters with it, built by NameList. It then adds one more sentence saying whether
 * the file itself or a named peer is the likelier owner.
 */
#include "ui/views/doubttext.h"

#include "core/lang.h"

namespace {
// Only ChainLost and the fallback depend on damaged. An undamaged ChainLost uses the same guessed
// key as None.
const char* ReasonKey(TDoubtReason why, bool damaged) {
  switch (why) {
    case TDoubtReason::None: break;
    case TDoubtReason::KindMismatch: return "other_savefail_doubt_kind";
    case TDoubtReason::ChainLost: return damaged ? "other_savefail_doubt_chainlost" : "other_savefail_guessed";
    case TDoubtReason::SteppedOverLive: return "other_savefail_doubt_stepped";
    case TDoubtReason::NewerFileTook: return "other_savefail_doubt_newer";
    case TDoubtReason::StructureBroken: return "other_savefail_doubt_structure";
    case TDoubtReason::NotChecked: return "other_savefail_doubt_unchecked";
    case TDoubtReason::EndMissing: return "other_savefail_doubt_endmissing";
    case TDoubtReason::CutAtSizeLimit: return "other_savefail_doubt_sizelimit";
    case TDoubtReason::FirstClusterGuessed: return "other_savefail_doubt_firstcluster";
    case TDoubtReason::SharedNotItsKind: return "other_savefail_doubt_sharedkind";
    case TDoubtReason::OtherDeletedProven: return "other_savefail_doubt_otherproven";
    case TDoubtReason::FolderListingThere: return "other_savefail_doubt_listing";
    case TDoubtReason::SharedOrderUnknown: return "other_savefail_doubt_sharedorder";
    case TDoubtReason::SizeNotKnown: return "other_savefail_doubt_sizenotknown";
    case TDoubtReason::WrapsAtVolumeEnd: return "other_savefail_doubt_wraps";
    case TDoubtReason::PartsMissing: return "other_savefail_doubt_partsmissing";
    case TDoubtReason::PastDiskEnd: return "other_savefail_doubt_pastdisk";
    case TDoubtReason::PastVolumeEnd: return "other_savefail_doubt_pastvolume";
    case TDoubtReason::ChainLoops: return "other_savefail_doubt_chainloops";
    case TDoubtReason::ChainCrossed: return "other_savefail_doubt_chaincrossed";
    case TDoubtReason::LiveVolumeHolds: return "other_savefail_doubt_livevolume";
    case TDoubtReason::RunsIntoOtherFile: return "other_savefail_doubt_runsinto";
    case TDoubtReason::SizePastRuns: return "other_savefail_doubt_sizepastruns";
    case TDoubtReason::PartRecordsGone: return "other_savefail_doubt_recordsgone";
    case TDoubtReason::NameOfReusedRecord: return "other_savefail_doubt_nameused";
    case TDoubtReason::Unreadable: return "other_savefail_doubt_unreadable";
    case TDoubtReason::AnotherFileInside: return "other_savefail_doubt_anotherinside";
    case TDoubtReason::PointersLoop: return "other_savefail_doubt_pointersloop";
    case TDoubtReason::SizePastVolume: return "other_savefail_doubt_sizepastvolume";
    case TDoubtReason::SizeNotAsListed: return "other_savefail_doubt_sizelisted";
    case TDoubtReason::PointersIntoTables: return "other_savefail_doubt_pointerstables";
  }
  // Reached by None and by any value the switch does not name.
  return damaged ? "other_savefail_damaged" : "other_savefail_guessed";
}

// "A", "A and B", "A, B and C", with "and others" where more share them than are named.
std::string NameList(const TDoubtPeers& peers) {
  std::string list;
  // Trace for Names {A, B, C} with More false: i=0 gives "A", i=1 gives "A, B", and i=2 is last,
  // so it gives andlast("A, B", "C"). With More true no name counts as last, so every name is
  // joined by commas.
  for (size_t i = 0; i < peers.Names.size(); ++i) {
    const bool last = i + 1 == peers.Names.size() && !peers.More;
    list = i == 0 ? peers.Names[i] : last ? TrFmt("other_doubt_andlast", list, peers.Names[i]) : list + ", " + peers.Names[i];
  }
  // One name with More set still becomes andothers("A").
  return peers.More ? TrFmt("other_doubt_andothers", list) : list;
}
}  // namespace

std::string DoubtText(const std::string& name, TDoubtReason why, bool damaged, const TDoubtPeers* peers) {
  std::string text = TrFmt(ReasonKey(why, damaged), name);
  // A null or empty peers leaves only the reason sentence.
  if (!peers || peers->empty()) return text;
  text += " " + TrFmt("other_doubt_shareswith", NameList(*peers));
  // LikelierSelf is checked first, so a name in Likelier is ignored while it is set.
  if (peers->LikelierSelf)
    text += " " + Tr("other_doubt_likelierself");
  else if (!peers->Likelier.empty())
    text += " " + TrFmt("other_doubt_likelier", peers->Likelier);
  return text;
}
